/*
 * Opens a receiver, collects its button presses as bits and hands them to the output ports. setup,
 * cleanup and a change of exclusive access send their work to the run-loop thread, where _setUp
 * tries the devices in turn and ties the queue's descriptor to _processEvents. Results cross to
 * the executing thread through two atomics: the run loop ORs presses into buttons_, execute swaps
 * them for zero, and available_ tells whether a source is attached.
 */
#include "patches/devices/VXOrvaneRemote.h"

VX_REGISTER_PATCH_CLASS(VXOrvaneRemote)

namespace {

constexpr const char* kExclusiveKey = "exclusiveAccess";
constexpr size_t kQueueDepth = 8;
constexpr size_t kDrainBatch = 64;

// Page 12 with id 0xCD gives 0x000C00CD, so the same id on two pages never collides.
uint32_t usage(uint32_t page, uint32_t id) { return page << 16 | id; }

// A missing or non-numeric entry gives -1, which each of the range tests in _setUp rejects.
int64_t number(const KsDictionary& d, const char* key) {
    const KsValue* v = d.find(key);
    return v && v->isNumeric() ? v->integerValue() : -1;
}

}  // namespace

void VXOrvaneRemote::defineProperties() {
    // The static initialiser runs once, so the property is added to the class a single time
    // however many patches are made.
    static const bool defined = [] {
        KsPropertyAccessor exclusive;
        exclusive.get = [](const KsObject& o) {
            return KsValue(static_cast<const VXOrvaneRemote&>(o).exclusiveAccess());
        };
        exclusive.set = [](KsObject& o, const KsValue& v) {
            static_cast<VXOrvaneRemote&>(o).setExclusiveAccess(v.boolValue());
        };
        exclusive.setNil = [](KsObject& o) { static_cast<VXOrvaneRemote&>(o).setExclusiveAccess(false); };
        KsProperties<VXOrvaneRemote>(VXOrvaneRemote::staticClass()).add(kExclusiveKey, exclusive);
        return true;
    }();
    (void)defined;
}

bool VXOrvaneRemote::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    return VXRunLoopPatch::initWithIdentifier(identifier);
}

VXOrvaneRemote::~VXOrvaneRemote() = default;

// The bit's position is the index of its port in execute's outputs: 0x89 on page 1 gives 16, bit
// 4, the play signal.
uint8_t VXOrvaneRemote::buttonBit(uint32_t u) {
    if (u == usage(1, 0x8C)) return 1;
    if (u == usage(1, 0x8D)) return 2;
    if (u == usage(1, 0x8B)) return 4;
    if (u == usage(1, 0x8A)) return 8;
    if (u == usage(1, 0x89) || u == usage(12, 0xCD)) return 16;
    if (u == usage(1, 0x86)) return 32;
    if (u == usage(12, 0x41)) return 64;
    return 0;
}

// The lambda holds a bare this, which relies on the wait: the patch must outlive the posted work.
void VXOrvaneRemote::onRunLoop(void (VXOrvaneRemote::*work)()) {
    performSelectorOnRunloop([this, work](const KsValue&) { (this->*work)(); }, KsValue(), true);
}

// The flag is stored first because _setUp reads it. While the patch is not running that is all,
// and the next setup applies it.
void VXOrvaneRemote::setExclusiveAccess(bool exclusive) {
    exclusive_ = exclusive;
    if (!running_) return;
    onRunLoop(&VXOrvaneRemote::_cleanUp);
    onRunLoop(&VXOrvaneRemote::_setUp);
}

void VXOrvaneRemote::_setUp() {
    // A composition in safe mode cannot take the receiver away from other programs.
    const bool seize = exclusive_ && !inSafeMode();
    Ref<HidBackend> backend = HidCopyRemoteBackend();
    for (const Ref<HidDevice>& device : backend ? backend->copyDevices() : std::vector<Ref<HidDevice>>()) {
        std::optional<KsArray> elements = device->copyElements();
        if (!elements || !device->open(seize, nullptr)) continue;
        Ref<HidQueue> queue = makeRef<HidQueue>(device, kQueueDepth);
        std::unordered_map<uint32_t, uint32_t> cookies;
        for (const KsValue& item : *elements) {
            const KsDictionary* e = item.getIfDictionary();
            if (!e) continue;
            const int64_t type = number(*e, "Type"), u = number(*e, "Usage");
            const int64_t page = number(*e, "UsagePage"), cookie = number(*e, "ElementCookie");
            // Past this test no value is negative, so the unsigned casts below keep it unchanged.
            if (type < 1 || type > 4 || u < 0 || u == 0xFFFF || page < 0 || cookie <= 0) continue;
            cookies[uint32_t(cookie)] = usage(uint32_t(page), uint32_t(u));
            queue->addElement(uint32_t(cookie));
        }
        if (!queue->start()) {
            // This device did open, so it must be closed before the next one is tried; the members
            // are still untouched.
            device->close();
            continue;
        }
        device_ = device;
        queue_ = queue;
        cookies_ = std::move(cookies);
        source_ = makeRef<KsRunLoopSource>(queue->fd(), KsRunLoopSource::Read,
                                           [this](KsRunLoopSource*, uint32_t) { _processEvents(); });
        runLoop().addSource(source_, KsDefaultRunLoopMode);
        break;
    }
    // Presses left from an earlier opening are dropped.
    buttons_.store(0);
    available_.store(source_ != nullptr);
}

// Goes from the reader down to the device: no callback may find a stopped queue, and the queue
// stops before its device closes. Each step tests its own pointer, so a second call does no harm.
void VXOrvaneRemote::_cleanUp() {
    if (source_) {
        source_->invalidate();
        source_ = nullptr;
    }
    if (queue_) {
        queue_->stop();
        queue_ = nullptr;
    }
    cookies_.clear();
    if (device_) {
        device_->close();
        device_ = nullptr;
    }
    available_.store(false);
}

void VXOrvaneRemote::_processEvents() {
    if (!queue_) return;
    // A bounded batch per callback: what is left keeps the queue readable.
    for (size_t n = 0; n < kDrainBatch; ++n) {
        std::optional<HidEvent> e = queue_->nextEvent();
        if (!e) break;
        auto it = cookies_.find(e->cookie);
        if (it == cookies_.end() || e->value == 0) continue;  // releases are no presses
        // A usage that is no button adds 0. Up and play before one execution make 1 | 16 = 17.
        buttons_.fetch_or(buttonBit(it->second));
    }
}

bool VXOrvaneRemote::setup(VXContext* context) {
    if (!VXRunLoopPatch::setup(context)) return false;
    // A missing receiver is no failure here; outputAvailable shows it.
    running_ = true;
    onRunLoop(&VXOrvaneRemote::_setUp);
    return true;
}

bool VXOrvaneRemote::execute(VXContext*, double, const KsDictionary&) {
    const bool available = available_.load();
    outputAvailable->setBooleanValue(available);
    // Reading and clearing are one atomic step; with a separate load and store, a press arriving
    // in between would be lost.
    const uint8_t bits = available ? buttons_.exchange(0) : 0;
    VXBooleanPort* outputs[] = {outputUpSignal,   outputDownSignal, outputPreviousSignal, outputNextSignal,
                                outputPlaySignal, outputMenuSignal, outputSelectSignal};
    for (size_t k = 0; k < 7; ++k) outputs[k]->setBooleanValue(bits & (1u << k));
    return true;
}

void VXOrvaneRemote::cleanup(VXContext* context) {
    if (running_) onRunLoop(&VXOrvaneRemote::_cleanUp);
    running_ = false;
    VXRunLoopPatch::cleanup(context);
}
