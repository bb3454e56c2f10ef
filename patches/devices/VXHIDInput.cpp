#include "patches/devices/VXHIDInput.h"

#include <strings.h>
#include <algorithm>

#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "platform/Hid/HidNames.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "runtime/VXPort.h"

VX_REGISTER_PATCH_CLASS(VXHIDInput)

namespace {

constexpr size_t kQueueDepth = 16;
constexpr size_t kDrainBatch = 64;

int64_t number(const KsDictionary& d, const char* key, int64_t missing = 0) {
    const KsValue* v = d.find(key);
    return v && v->isNumeric() ? v->integerValue() : missing;
}

std::string cookieKey(uint32_t cookie) { return std::to_string(cookie); }

std::vector<VXHIDInput::DeviceEntry>& sharedList() {
    static std::vector<VXHIDInput::DeviceEntry> list;
    return list;
}
bool& sharedListBuilt() {
    static bool built = false;
    return built;
}

std::optional<KsDictionary> usageTables() {
    std::optional<KsDictionary> attributes = GFNode::xmlAttributesWithIdentifier(VXHIDInput::staticClass(), {});
    if (!attributes) return std::nullopt;
    if (const KsDictionary* tables = attributes->findDict("_usageTables")) return *tables;
    return std::nullopt;
}

int compareNames(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return strcasecmp(a.value_or("").c_str(), b.value_or("").c_str());
}

std::vector<VXHIDInput::DeviceEntry> buildList() {
    std::vector<VXHIDInput::DeviceEntry> list;
    const std::optional<KsDictionary> tables = usageTables();
    const KsDictionary* t = tables ? &*tables : nullptr;
    Ref<HidBackend> backend = HidCopyBackend();
    for (const Ref<HidDevice>& device : backend ? backend->copyDevices() : std::vector<Ref<HidDevice>>()) {
        std::optional<KsArray> elements = device->copyElements();
        if (!elements) continue;
        const KsDictionary p = device->properties();
        VXHIDInput::DeviceEntry entry;
        entry.deviceID = HidDeviceID(p);
        if (std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.deviceID == entry.deviceID; }))
            continue;
        if (const std::string* s = p.findString("Product")) entry.product = *s;
        if (const std::string* s = p.findString("Manufacturer")) entry.manufacturer = *s;
        for (const KsValue& item : *elements) {
            const KsDictionary* e = item.getIfDictionary();
            if (!e) continue;
            const int64_t type = number(*e, "Type");
            if (type < 1 || type > 4 || number(*e, "Usage") == 0xFFFF || e->contains("DuplicateIndex")) continue;
            const uint32_t cookie = uint32_t(number(*e, "ElementCookie"));
            if (std::any_of(entry.elements.begin(), entry.elements.end(),
                            [&](const auto& x) { return x.first == cookie; })) {
                GFLog("%@: Duplicate cookie key \"%@\" for device \"%@\"", std::string("VXHIDInput"), cookieKey(cookie),
                      entry.product.value_or(""));
                continue;
            }
            entry.elements.emplace_back(cookie, HidElementDisplayName(*e, t));
        }
        const uint32_t page = uint32_t(uint16_t(number(p, "PrimaryUsagePage")));
        entry.primaryUsagePage = HidUsagePageDisplayName(page, t);
        entry.primaryUsage = HidUsageDisplayName(page, uint32_t(uint16_t(number(p, "PrimaryUsage"))), t);
        list.push_back(std::move(entry));
    }
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        if (int c = compareNames(a.product, b.product)) return c < 0;
        if (int c = compareNames(a.primaryUsagePage, b.primaryUsagePage)) return c < 0;
        return compareNames(a.primaryUsage, b.primaryUsage) < 0;
    });
    return list;
}

}  // namespace

std::vector<VXHIDInput::DeviceEntry> VXHIDInput::deviceIDList(bool rebuild) {
    GFNodeManager::lock();
    KsScopeExit unlock([] { GFNodeManager::unlock(); });
    if (rebuild || !sharedListBuilt()) {
        sharedList() = buildList();
        sharedListBuilt() = true;
    }
    return sharedList();
}

std::optional<std::vector<std::pair<uint32_t, std::string>>> VXHIDInput::allElementsForDeviceID(const std::string& id) {
    for (const DeviceEntry& e : deviceIDList(false))
        if (e.deviceID == id) return e.elements;
    return std::nullopt;
}

void VXHIDInput::defineProperties() {
    static const bool defined = [] {
        KsPropertyAccessor id, elements, exclusive;
        id.get = [](const KsObject& o) {
            const auto& v = static_cast<const VXHIDInput&>(o).deviceID();
            return v ? KsValue(*v) : KsValue();
        };
        id.set = [](KsObject& o, const KsValue& v) {
            const std::string* s = v.getIfString();
            static_cast<VXHIDInput&>(o).setDeviceID(s ? std::optional<std::string>(*s) : std::nullopt);
        };
        id.setNil = [](KsObject& o) { static_cast<VXHIDInput&>(o).setDeviceID(std::nullopt); };
        elements.get = [](const KsObject& o) {
            KsArray a;
            for (uint32_t c : static_cast<const VXHIDInput&>(o).deviceElements()) a.push_back(KsValue(int64_t(c)));
            return KsValue(std::move(a));
        };
        elements.set = [](KsObject& o, const KsValue& v) {
            const KsArray* a = v.getIfArray();
            if (!a) return static_cast<VXHIDInput&>(o).setDeviceElements(std::nullopt);
            std::vector<uint32_t> cookies;
            for (const KsValue& c : *a)
                if (c.isNumeric() && c.integerValue() > 0 && c.integerValue() <= UINT32_MAX)
                    cookies.push_back(uint32_t(c.integerValue()));
            static_cast<VXHIDInput&>(o).setDeviceElements(cookies);
        };
        elements.setNil = [](KsObject& o) { static_cast<VXHIDInput&>(o).setDeviceElements(std::nullopt); };
        exclusive.get = [](const KsObject& o) { return KsValue(static_cast<const VXHIDInput&>(o).exclusiveAccess()); };
        exclusive.set = [](KsObject& o, const KsValue& v) {
            static_cast<VXHIDInput&>(o).setExclusiveAccess(v.boolValue());
        };
        exclusive.setNil = [](KsObject& o) { static_cast<VXHIDInput&>(o).setExclusiveAccess(false); };
        KsProperties<VXHIDInput>(VXHIDInput::staticClass())
            .add("deviceID", id)
            .add("deviceElements", elements)
            .add("exclusiveAccess", exclusive);
        return true;
    }();
    (void)defined;
}

bool VXHIDInput::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    return VXRunLoopPatch::initWithIdentifier(identifier);
}

VXHIDInput::~VXHIDInput() = default;

VXNumberPort* VXHIDInput::elementPort(uint32_t cookie) const {
    for (const auto& [c, port] : elementPorts_)
        if (c == cookie) return port;
    return nullptr;
}

std::vector<uint32_t> VXHIDInput::deviceElements() const {
    std::vector<uint32_t> cookies;
    for (const auto& entry : elementPorts_) cookies.push_back(entry.first);
    return cookies;
}

void VXHIDInput::onRunLoop(void (VXHIDInput::*work)()) {
    performSelectorOnRunloop([this, work](const KsValue&) { (this->*work)(); }, KsValue(), true);
}

void VXHIDInput::reopen() {
    if (!running_) return;
    onRunLoop(&VXHIDInput::_cleanUp);
    onRunLoop(&VXHIDInput::_setUp);
}

void VXHIDInput::setDeviceID(const std::optional<std::string>& id) {
    deviceID_ = id;
    setDeviceElements(std::nullopt);
    std::optional<std::string> name;
    if (id) {
        name = *id;
        for (const DeviceEntry& e : deviceIDList(false))
            if (e.deviceID == *id && e.product) name = *e.product;
    }
    setCustomizedName(name);
}

void VXHIDInput::setDeviceElements(const std::optional<std::vector<uint32_t>>& cookies) {
    {
        GFGraphLockScope lock(this);
        pauseNotifications();
        KsScopeExit resume([this] { resumeNotifications(); });
        // Records point at the ports: none is deleted while the run-loop thread may use it.
        std::lock_guard<std::mutex> hold(recordsLock_);
        records_.clear();
        auto wanted = [&](uint32_t c) {
            return cookies && std::find(cookies->begin(), cookies->end(), c) != cookies->end();
        };
        for (size_t k = elementPorts_.size(); k-- > 0;)
            if (!wanted(elementPorts_[k].first)) {
                deleteOutputForKey(cookieKey(elementPorts_[k].first));
                elementPorts_.erase(elementPorts_.begin() + long(k));
            }
        if (cookies) {
            std::optional<std::vector<std::pair<uint32_t, std::string>>> names;
            if (deviceID_) names = allElementsForDeviceID(*deviceID_);
            std::vector<std::pair<uint32_t, VXNumberPort*>> ordered;
            for (uint32_t c : *cookies) {
                if (std::any_of(ordered.begin(), ordered.end(), [&](const auto& e) { return e.first == c; })) continue;
                VXNumberPort* port = elementPort(c);
                if (!port) {
                    std::string name = "<" + cookieKey(c) + ">";
                    if (names)
                        for (const auto& [cookie, n] : *names)
                            if (cookie == c) name = n;
                    KsDictionary attributes;
                    attributes.set("name", name);
                    port = ksCast<VXNumberPort>(
                        createOutputWithPortClass(VXNumberPort::staticClass(), cookieKey(c), attributes));
                }
                if (port) ordered.emplace_back(c, port);
            }
            elementPorts_ = std::move(ordered);
            for (size_t k = 0; k < elementPorts_.size(); ++k) setOutputOrder(k + 1, cookieKey(elementPorts_[k].first));
        }
    }
    reopen();
}

void VXHIDInput::setExclusiveAccess(bool exclusive) {
    exclusive_ = exclusive;
    reopen();
}

void VXHIDInput::_setUp() {
    Ref<HidBackend> backend = HidCopyBackend();
    if (backend && backend != backend_) {
        if (monitor_) monitor_->invalidate();
        monitor_ = nullptr;
        backend_ = backend;
        if (backend->monitorFD() >= 0) {
            backend->readChanges();  // what happened before the device is opened does not count
            monitor_ = makeRef<KsRunLoopSource>(backend->monitorFD(), KsRunLoopSource::Read,
                                                [this](KsRunLoopSource*, uint32_t) {
                                                    if (backend_ && backend_->readChanges()) reset_.store(true);
                                                });
            runLoop().addSource(monitor_, KsDefaultRunLoopMode);
        }
    }
    std::lock_guard<std::mutex> hold(recordsLock_);
    for (const Ref<HidDevice>& device : backend&& deviceID_ ? backend->copyDevices() : std::vector<Ref<HidDevice>>()) {
        if (HidDeviceID(device->properties()) != *deviceID_) continue;
        std::optional<KsArray> elements = device->copyElements();
        if (!elements || !device->open(exclusive_, nullptr)) continue;
        Ref<HidQueue> queue = makeRef<HidQueue>(device, kQueueDepth);
        std::unordered_map<uint32_t, Record> records;
        for (const KsValue& item : *elements) {
            const KsDictionary* e = item.getIfDictionary();
            if (!e) continue;
            const uint32_t cookie = uint32_t(number(*e, "ElementCookie"));
            VXNumberPort* port = elementPort(cookie);
            if (!port) continue;
            Record r{port};
            r.min = int32_t(number(*e, "Min"));
            r.max = int32_t(number(*e, "Max"));
            const KsValue* relative = e->find("IsRelative");
            r.relative = relative && relative->boolValue();
            records.emplace(cookie, r);
            queue->addElement(cookie);
        }
        if (!queue->start()) {
            device->close();
            continue;
        }
        for (auto& [cookie, r] : records) r.value = r.relative ? 0 : device->currentValue(cookie).value_or(0);
        device_ = device;
        queue_ = queue;
        records_ = std::move(records);
        source_ = makeRef<KsRunLoopSource>(queue->fd(), KsRunLoopSource::Read,
                                           [this](KsRunLoopSource*, uint32_t) { _processEvents(); });
        runLoop().addSource(source_, KsDefaultRunLoopMode);
        break;
    }
    available_ = source_ != nullptr;
    zeroed_ = false;
}

void VXHIDInput::_cleanUp() {
    std::lock_guard<std::mutex> hold(recordsLock_);
    if (source_) {
        source_->invalidate();
        source_ = nullptr;
    }
    if (queue_) {
        queue_->stop();
        queue_ = nullptr;
    }
    records_.clear();
    if (device_) {
        device_->close();
        device_ = nullptr;
    }
    available_ = false;
    zeroed_ = false;
}

void VXHIDInput::_processEvents() {
    std::lock_guard<std::mutex> hold(recordsLock_);
    if (!queue_) return;
    // The latest event of an element wins; changes of a relative element are not summed. One
    // callback takes a bounded batch, so that a device that never stops cannot hold the lock (and
    // the run loop) for good; what is left keeps the queue readable.
    for (size_t n = 0; n < kDrainBatch; ++n) {
        std::optional<HidEvent> e = queue_->nextEvent();
        if (!e) break;
        auto it = records_.find(e->cookie);
        if (it != records_.end()) it->second.value = e->value;
    }
}

bool VXHIDInput::setup(VXContext* context) {
    if (!VXRunLoopPatch::setup(context)) return false;
    reset_.store(false);
    running_ = true;
    onRunLoop(&VXHIDInput::_setUp);
    return true;
}

bool VXHIDInput::execute(VXContext*, double, const KsDictionary&) {
    if (reset_.exchange(false)) {
        onRunLoop(&VXHIDInput::_cleanUp);
        onRunLoop(&VXHIDInput::_setUp);
    }
    std::lock_guard<std::mutex> hold(recordsLock_);
    outputAvailable->setBooleanValue(available_);
    if (!available_) {
        if (!zeroed_)
            for (const auto& entry : elementPorts_) entry.second->setDoubleValue(0);
        zeroed_ = true;
        return true;
    }
    for (auto& [cookie, r] : records_) {
        r.port->setDoubleValue((double(r.value) - double(r.min)) / (double(r.max) - double(r.min)));
        if (r.relative) r.value = 0;
    }
    return true;
}

void VXHIDInput::cleanup(VXContext* context) {
    if (running_) {
        onRunLoop(&VXHIDInput::_cleanUp);
        performSelectorOnRunloop(
            [this](const KsValue&) {
                if (monitor_) monitor_->invalidate();
                monitor_ = nullptr;
                backend_ = nullptr;
            },
            KsValue(), true);
    }
    running_ = false;
    VXRunLoopPatch::cleanup(context);
}

std::optional<KsDictionary> VXHIDInput::state() const {
    std::optional<KsDictionary> state = VXRunLoopPatch::state();
    if (!state) return std::nullopt;
    std::vector<GFPort*> ports;
    for (const auto& entry : elementPorts_) ports.push_back(entry.second);
    if (!saveCustomOutputPortStates(ports, *state)) return std::nullopt;
    return state;
}

bool VXHIDInput::setState(const KsDictionary& state) {
    if (!VXRunLoopPatch::setState(state)) return false;
    std::vector<GFPort*> ports;
    for (const auto& entry : elementPorts_) ports.push_back(entry.second);
    return restoreCustomOutputPortStates(ports, state);
}
