/*
 * Feeds the published outputs of the enclosing patch back into it, one frame late. For each such
 * output it keeps an output of the same key and an "Initial_" input that supplies the first value.
 * _stateUpdated brings these pairs in step with the parent, driven by notifications, setup and
 * execute. execute stores what the published outputs hold and delivers what the current iteration
 * left before. values_ holds one list per iteration, frames_ the frame in which an iteration last
 * ran, and components_ the number of mirrored outputs.
 */
#include "patches/values/flow/VXRecursor.h"

#include <algorithm>

#include "graph/GFLog.h"
#include "image/VXImagePort.h"
#include "patches/common/VXPerIteration.h"
#include "patches/values/flow/VXPortTypes.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "render/VXInteractionPort.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatchRenderingInfo.h"
#include "runtime/VXPort.h"

VX_REGISTER_PATCH_CLASS(VXRecursor)

namespace {

constexpr const char* kSavedPortsKey = "savedPorts";
// Stamp of an iteration that has not run.
constexpr uint32_t kNever = 0xFFFFFFFFu;

std::string initialKey(const std::string& key) { return "Initial_" + key; }
std::string initialName(const std::string& name) { return "Initial " + name; }

// The display name of a port: its user-info "name", else its attribute "name", else empty.
// The name a published output shows: its user-info "name", else empty.
std::string publishedName(const GFPort* port) {
    const KsDictionary* info = port->_userInfo();
    const std::string* name = info ? info->findString("name") : nullptr;
    return name ? *name : std::string();
}

std::string displayName(const GFPort* port) {
    if (const KsDictionary* info = port->_userInfo())
        if (const std::string* name = info->findString("name")) return *name;
    if (std::optional<KsDictionary> attributes = port->attributes())
        if (const std::string* name = attributes->findString("name")) return *name;
    return {};
}

// Writes to the user info, which displayName reads before the attributes, so this name wins over
// the one the port was made with.
void setDisplayName(GFPort* port, const std::string& name) { port->userInfo().set("name", name); }

GFPort* findPort(const std::vector<GFPort*>& ports, const std::string& key, size_t* index = nullptr) {
    for (size_t k = 0; k < ports.size(); ++k)
        if (ports[k]->key() == key) {
            if (index) *index = k;
            return ports[k];
        }
    return nullptr;
}

bool isVirtualKind(const VXPort* port) { return port->isKindOf(VXVirtualPort::staticClass()); }

// Virtual ports are read and written through their raw value, other kinds through the ordinary
// one; setValueOf makes the same choice.
KsValue valueOf(const VXPort* port) {
    return isVirtualKind(port) ? static_cast<const VXVirtualPort*>(port)->rawValue() : port->value();
}

void setValueOf(VXPort* port, const KsValue& value) {
    if (isVirtualKind(port))
        static_cast<VXVirtualPort*>(port)->setRawValue(value);
    else
        port->setValue(value);
}

}  // namespace

// The observer blocks capture this, so they must be gone before the object is. The flags cover
// both phases: waiting for the load, and watching the parent.
VXRecursor::~VXRecursor() {
    if (observingLoad_ || initialized_) KsNotificationCenter::defaultCenter().removeObserver(this);
}

bool VXRecursor::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // Watching the parent starts only when loading has finished. The observer names no object, so
    // listenToNotification does the filtering.
    KsNotificationCenter::defaultCenter().addObserver(
        this, std::string(GFStateDidFinishLoadingNotification), nullptr,
        [this](const KsNotification& n) { listenToNotification(n.object()); });
    observingLoad_ = true;
    return true;
}

// Reduces the root port's class to one of nine plain classes, the first in the list that it
// derives from. Interaction ports are turned away before that search. Null means that the port is
// not mirrored.
KsClass* VXRecursor::_PortClass(const GFPort* port) {
    if (!port) return nullptr;
    const KsClass* cls = port->_rootPort()->ksClass();
    if (cls->isSubclassOf(VXInteractionPort::staticClass())) return nullptr;
    for (KsClass* mirrored : {VXNumberPort::staticClass(), VXIndexPort::staticClass(), VXBooleanPort::staticClass(),
                              VXColorPort::staticClass(), VXStringPort::staticClass(), VXImagePort::staticClass(),
                              VXMeshPort::staticClass(), VXStructurePort::staticClass(), VXVirtualPort::staticClass()})
        if (cls->isSubclassOf(mirrored)) return mirrored;
    return nullptr;
}

// The filter also guarantees a key and a class, which is why callers dereference key() without
// testing it. Without a parent the list is empty.
std::vector<GFPort*> VXRecursor::mirroredOutputs() const {
    std::vector<GFPort*> result;
    VXPatch* parent = parentPatch();
    if (!parent) return result;
    for (GFPort* port : parent->outputPorts())
        if ((port->_flags() & GFPort::kPublishedPort) && port->key() && _PortClass(port)) result.push_back(port);
    return result;
}

void VXRecursor::listenToNotification(const KsObject* object) {
    if (initialized_) return;
    // Only the outermost patch counts: a nested patch that finishes loading leaves the recursor
    // waiting.
    const VXPatch* root = this;
    while (VXPatch* parent = root->parentPatch()) root = parent;
    if (object == root) initNotifications();
}

// True for the parent, a port of the parent, or another node directly inside it. The recursor is
// excluded as a node, so its own changes do not start an update.
bool VXRecursor::concernsParent(const KsObject* object) const {
    const VXPatch* parent = parentPatch();
    if (!parent || !object) return false;
    if (object == parent) return true;
    if (const auto* port = ksCast<GFPort>(object)) return port->node() == parent;
    if (const auto* node = ksCast<GFNode>(object)) return node != this && node->graph() == parent;
    return false;
}

// Swaps the load observer for the two that follow the parent. Both callers test initialized_
// first, so the observers are added once.
void VXRecursor::initNotifications() {
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    center.removeObserver(this, std::string(GFStateDidFinishLoadingNotification));
    observingLoad_ = false;
    auto update = [this](const KsNotification& n) {
        if (!updating_ && concernsParent(n.object())) _stateUpdated();
    };
    center.addObserver(this, std::string(GFStateDidChangeNotification), nullptr, update);
    center.addObserver(this, std::string(GFPortsLayoutDidChangeNotification), nullptr, update);
    initialized_ = true;
}

void VXRecursor::_stateUpdated() {
    const std::vector<GFPort*> mirrored = mirroredOutputs();
    const size_t n = mirrored.size();
    // Stored values are kept by position, so a new number of outputs makes the old lists
    // meaningless and they are dropped.
    if (n != components_) {
        values_.clear();
        components_ = n;
    }
    // Making and deleting ports below can send notifications that lead back here; the flag stops
    // that recursion. setState sets it too, to keep its ports from being matched against the
    // parent while it builds them.
    if (updating_) return;
    updating_ = true;
    pauseNotifications();
    KsScopeExit done([this] {
        resumeNotifications();
        updating_ = false;
    });

    for (size_t m = 0; m < n; ++m) {
        GFPort* p = mirrored[m];
        const std::string key = *p->key();
        const std::string name = publishedName(p);
        KsClass* cls = _PortClass(p);
        // Fetched again for each output, because the previous round may have created, moved or
        // deleted ports.
        std::vector<GFPort*> own = customOutputPorts();
        size_t at = 0;
        GFPort* o = findPort(own, key, &at);
        if (o && o->ksClass() != cls) {
            // The published output changed its class under the same key: made again below.
            removeMirror(key);
            o = nullptr;
        }
        if (o && at != m) {
            // Output m pairs with input position m + 1: the first mirrored output sits at 0 and
            // its initial input at 1.
            setOutputOrder(m, key);
            if (findPort(customInputPorts(), initialKey(key))) setInputOrder(m + 1, initialKey(key));
        } else if (o) {
            if (!name.empty() && name != displayName(o)) {
                setDisplayName(o, name);
                if (GFPort* initial = findPort(customInputPorts(), initialKey(key)))
                    setDisplayName(initial, initialName(name));
            }
        } else if (_isPortKeyInUse(key) || _isPortKeyInUse(initialKey(key))) {
            debugMessage("Published output \"%@\" clashes with a port of the recursor: not mirrored", key);
        } else {
            const std::string shown = name.empty() ? key : name;
            KsDictionary attributes;
            attributes.set("name", shown);
            createOutputWithPortClass(cls, key, attributes, nullptr, m);
            KsDictionary initialAttributes;
            initialAttributes.set("name", initialName(shown));
            createInputWithPortClass(cls, initialKey(key), initialAttributes, nullptr, m + 1);
        }
    }

    // Outputs whose published output is gone, from the last one backwards.
    for (std::vector<GFPort*> own = customOutputPorts(); own.size() > n; own = customOutputPorts()) {
        GFPort* stale = nullptr;
        for (auto it = own.rbegin(); it != own.rend() && !stale; ++it)
            if (!findPort(mirrored, *(*it)->key())) stale = *it;
        if (!stale) break;
        // A copy, because the key has to outlive the port that removeMirror deletes.
        const std::string key = *stale->key();
        removeMirror(key);
    }
}

// Either half of a pair may be missing, so both are looked up before deletion.
void VXRecursor::removeMirror(const std::string& key) {
    if (findPort(customInputPorts(), initialKey(key))) deleteInputForKey(initialKey(key));
    if (findPort(customOutputPorts(), key)) deleteOutputForKey(key);
}

// Starts the observers if no load notification has done so, and matches the ports before the first
// execution.
bool VXRecursor::setup(VXContext* context) {
    if (!initialized_) initNotifications();
    _stateUpdated();
    return VXPatch::setup(context);
}

void VXRecursor::cleanup(VXContext* context) {
    // With values and stamps gone, the next run begins like a first one and falls back on the
    // initial values.
    values_.clear();
    frames_.clear();
    VXPatch::cleanup(context);
}

bool VXRecursor::execute(VXContext* context, double time, const KsDictionary&) {
    const bool initializing = inputInitialize->booleanValue() || time == 0;
    std::vector<GFPort*> mirrored = mirroredOutputs();

    // Between a layout change and its notification a mirrored output can lack its port: the
    // ports are brought in step, and an output still missing is left out of this frame.
    bool inStep = mirrored.size() == components_;
    const std::vector<GFPort*> own = customOutputPorts();
    // In step means an own output of the same key and class for each published one, not merely an
    // equal count.
    for (size_t m = 0; inStep && m < mirrored.size(); ++m) {
        GFPort* o = findPort(own, *mirrored[m]->key());
        inStep = o && o->ksClass() == _PortClass(mirrored[m]);
    }
    if (!inStep) {
        debugMessage("Recursor ports out of step with the macro's published outputs: updated");
        _stateUpdated();
        mirrored = mirroredOutputs();
    }

    // The iteration whose result the published outputs hold: the latest one run in this frame,
    // else the latest run in the previous frame. The recursor keeps its own stamps, which a
    // change of the iteration count leaves as they are.
    const uint64_t i = VXCurrentIteration(context);
    VXIterationManager* manager = context ? context->iterationManager() : nullptr;
    const uint64_t c = std::max<uint64_t>(manager ? manager->totalCount : 1, 1);
    const uint32_t frame = _renderingInfo() ? static_cast<uint32_t>(_renderingInfo()->frameID) : 0;
    // Makes room for entry i, which is stamped further down.
    VXIterationEntry(frames_, i, kNever);
    auto stampOf = [&](uint64_t k) { return k < frames_.size() ? frames_[k] : kNever; };
    // Stays i when neither search finds another iteration, as with a single iteration: its own
    // last result is then what the published outputs hold.
    uint64_t j = i;
    bool found = false;
    // Looks from i - 1 down to 0 for an iteration already run in this frame. With 3 iterations in
    // frame 5, iteration 2 finds iteration 1.
    for (uint64_t k = i; k-- > 0 && !found;)
        if (stampOf(k) == frame) j = k, found = true;
    // Looks from c - 1 down to i + 1 for one run in the previous frame: iteration 0 of 3 finds
    // iteration 2. Frame 0 is left out because 0 - 1 wraps to kNever and would match iterations
    // that have not run.
    if (frame != 0)
        for (uint64_t k = c; k-- > i + 1 && !found;)
            if (stampOf(k) == frame - 1) j = k, found = true;
    frames_[i] = frame;

    // Room for both entries is made before the references are taken, since growing values_ later
    // would invalidate them.
    VXIterationEntry(values_, std::max(i, j));
    std::vector<KsValue>& held = values_[j];
    std::vector<KsValue>& mine = values_[i];
    held.resize(components_);
    mine.resize(components_);

    const std::vector<GFPort*> outputs = customOutputPorts();
    const std::vector<GFPort*> inputs = customInputPorts();
    for (size_t m = 0; m < mirrored.size() && m < components_; ++m) {
        const std::string key = *mirrored[m]->key();
        auto* o = static_cast<VXPort*>(findPort(outputs, key));
        if (!o || o->ksClass() != _PortClass(mirrored[m])) {
            debugMessage("Recursor output \"%@\" has no port yet: skipped for this frame", key);
            continue;
        }
        // Store before delivering. With one iteration held and mine are the same list, so the
        // value just read is delivered at once. With three, iteration 0 in frame 5 stores the
        // result of iteration 2 from frame 4 and delivers its own, which iteration 1 stored in
        // frame 4.
        held[m] = valueOf(static_cast<VXPort*>(mirrored[m]->_rootPort()));
        auto* initial = static_cast<VXPort*>(findPort(inputs, initialKey(key)));
        // An iteration that holds nothing yet (a first frame after time 0, or one added when the
        // count grew) delivers its initial value.
        if ((initializing || mine[m].isNull()) && initial)
            setValueOf(o, valueOf(initial));
        else
            setValueOf(o, mine[m]);
    }
    return true;
}

// Answers with the time it was asked about, so it does not put off execution to a later time.
double VXRecursor::nextExecutionTime(VXContext*, double time, const KsDictionary&) { return time; }

std::optional<KsDictionary> VXRecursor::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    // One entry per output: class name, key, and attributes with the displayed name written in.
    // The order of the entries is the order of the outputs. setState rebuilds the pairs from this
    // list without asking the parent.
    KsArray saved;
    for (GFPort* port : customOutputPorts()) {
        KsArray entry;
        entry.push_back(KsValue(StringFromPortClass(port->ksClass())));
        entry.push_back(KsValue(*port->key()));
        KsDictionary attributes = port->attributes().value_or(KsDictionary());
        attributes.set("name", displayName(port));
        entry.push_back(KsValue(attributes));
        saved.push_back(KsValue(std::move(entry)));
    }
    state->set(kSavedPortsKey, KsValue(std::move(saved)));
    if (!saveCustomInputPortStates(customInputPorts(), *state)) return std::nullopt;
    return state;
}

bool VXRecursor::setState(const KsDictionary& state) {
    if (const KsArray* saved = state.findArray(kSavedPortsKey)) {
        updating_ = true;
        KsScopeExit done([this] { updating_ = false; });
        // Position for the next pair. It advances only when an output is kept or made, so skipped
        // entries leave no gap: of three entries with an unusable second, the third lands at 1.
        size_t m = 0;
        for (const KsValue& item : *saved) {
            const KsArray* entry = item.getIfArray();
            // Class name and key are required, the attributes are optional; malformed entries are
            // passed over and the rest still load.
            if (!entry || entry->size() < 2) continue;
            const std::string* className = (*entry)[0].getIfString();
            const std::string* key = (*entry)[1].getIfString();
            if (!className || !key || key->empty()) continue;
            KsClass* cls = VXValuePortClassFromString(*className, this);
            if (!cls) continue;
            std::optional<KsDictionary> attributes;
            if (entry->size() > 2)
                if (const KsDictionary* d = (*entry)[2].getIfDictionary()) attributes = *d;
            // An output of the same key and class is moved, not made again, so its links survive.
            // A different class means the pair is removed and rebuilt.
            if (GFPort* existing = findPort(customOutputPorts(), *key)) {
                if (existing->ksClass() == cls) {
                    setOutputOrder(m, *key);
                    if (findPort(customInputPorts(), initialKey(*key))) setInputOrder(m + 1, initialKey(*key));
                    ++m;
                    continue;
                }
                removeMirror(*key);
            }
            if (_isPortKeyInUse(*key) || _isPortKeyInUse(initialKey(*key))) {
                logMessage("Saved port \"%@\" clashes with a port of the recursor: skipped", *key);
                continue;
            }
            if (!createOutputWithPortClass(cls, *key, attributes, nullptr, m)) continue;
            // The initial input shares the output's attributes except for the name: "Colour"
            // becomes "Initial Colour", and the key serves when no name was saved.
            KsDictionary initialAttributes = attributes.value_or(KsDictionary());
            const std::string* name = initialAttributes.findString("name");
            initialAttributes.set("name", initialName(name ? *name : *key));
            createInputWithPortClass(cls, initialKey(*key), initialAttributes, nullptr, m + 1);
            ++m;
        }
    }
    // Comes after the ports are built, because the input states restored last need the "Initial_"
    // inputs to exist.
    if (!VXPatch::setState(state)) return false;
    return restoreCustomInputPortStates(customInputPorts(), state);
}
