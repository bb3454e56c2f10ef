/*
 * Gathers what a node class offers, its input and output ports and its attributes, and finds the
 * result again by class. Ports are collected once, in initWithNodeClass, which copies them from
 * the superclass's registered description, so a superclass has to be registered before its
 * subclasses are built. Attributes wait until they are asked for: they start from the
 * superclass's, take the class's own file on top and are split per identifier. ivarPortArguments
 * joins ports and attributes into cached argument lists. Registry, attributes and argument cache
 * each have their own lock, and atomics let finished data be read without one.
 */
#include "graph/GFNodeClassDescription.h"

#include <iterator>
#include <map>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/files/KsBundle.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"

KS_DEFINE_CLASS(GFNodeClassDescription, KsObject, ksFactory<GFNodeClassDescription>())
KS_REGISTER_CLASS(GFNodeClassDescription)

namespace {

// Allocated once and never freed: the table's references keep registered descriptions alive until
// the process ends, so the raw pointers handed out stay valid.
std::map<const KsClass*, Ref<GFNodeClassDescription>>& registry() {
    static auto* table = new std::map<const KsClass*, Ref<GFNodeClassDescription>>;
    return *table;
}

std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}

// At least one character must follow the prefix: "inputImage" is an input, while "input" alone,
// five characters long, is neither an input nor an output.
bool isInputName(const std::string& name) { return name.size() >= 6 && name.compare(0, 5, "input") == 0; }
bool isOutputName(const std::string& name) { return name.size() >= 7 && name.compare(0, 6, "output") == 0; }

}  // namespace

namespace detail {

// Each level of nesting uses up one unit of depth, and at 0 whole values are replaced. With {a:
// {x: 1, y: 2}} in `into` and {a: {y: 3}} in `other`, depth 0 leaves {a: {y: 3}}, while depth 1
// gives {a: {x: 1, y: 3}}.
void mergeEntries(KsDictionary& into, const KsDictionary& other, unsigned maxDepth) {
    for (const auto& [key, value] : other) {
        const KsValue* mine = into.find(key);
        if (maxDepth && mine && mine->isDictionary() && value.isDictionary()) {
            // find gives read-only access, so the nested dictionary is merged in a copy and then
            // put back under its key.
            KsDictionary merged = *mine->getIfDictionary();
            mergeEntries(merged, *value.getIfDictionary(), maxDepth - 1);
            into.set(key, merged);
        } else {
            into.set(key, value);
        }
    }
}

}  // namespace detail

void GFNodeClassDescriptionRegistry::registerClassDescription(GFNodeClassDescription* description, KsClass* aClass) {
    static const char* const kSel = "registerClassDescription:forClass:";
    KsClass* self = GFNodeClassDescription::staticClass();
    if (!description)
        GFThrowException(self, kSel, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "description",
                         "[description isKindOfClass:[GFNodeClassDescription class]]");
    if (!aClass) GFThrowException(self, kSel, KsGenericException, "Argument \"%s\" cannot be null", "aClass");
    std::lock_guard<std::mutex> guard(registryLock());
    auto& table = registry();
    // A second registration is refused instead of replacing the first: threads keep the pointers
    // they found in slots that nothing here clears, so a replaced description would go on being
    // returned.
    if (table.count(aClass))
        GFThrowException(self, kSel, KsGenericException, "\"%@\" already has a class description", aClass->name());
    table.emplace(aClass, Ref<GFNodeClassDescription>(description));
}

GFNodeClassDescription* GFNodeClassDescriptionRegistry::classDescriptionForClass(const KsClass* aClass) {
    // A description never leaves the table once registered: each thread keeps the last ones it
    // found, by class, and asks the table only for others.
    struct Found {
        const KsClass* nodeClass;
        GFNodeClassDescription* description;
    };
    thread_local Found found[16] = {};
    // The low four address bits are dropped before choosing one of 16 slots: 0x1000 gives 256 and
    // slot 0, 0x1010 gives 257 and slot 1. 0x1100 gives 272 and slot 0 again; such classes merely
    // evict each other, because the stored class is compared before the slot is used.
    Found& slot = found[(reinterpret_cast<uintptr_t>(aClass) >> 4) % std::size(found)];
    if (aClass && slot.nodeClass == aClass) return slot.description;
    std::lock_guard<std::mutex> guard(registryLock());
    auto it = registry().find(aClass);
    // A miss is not remembered, so a class registered later is found by the next call.
    if (it == registry().end()) return nullptr;
    slot = {aClass, it->second.get()};
    return it->second.get();
}

GFNodeClassDescription::GFNodeClassDescription() = default;
GFNodeClassDescription::~GFNodeClassDescription() = default;

void GFNodeClassDescription::initWithNodeClass(KsClass* nodeClass) {
    class_ = nodeClass;
    inputs_ = makeRef<GFList>();
    outputs_ = makeRef<GFList>();
    if (nodeClass->superclass()) {
        // The direct superclass is enough, because its lists were filled in the same way from its
        // own superclass. Without a registered description at this moment, its ports are left out
        // and are not added later.
        if (GFNodeClassDescription* super =
                GFNodeClassDescriptionRegistry::classDescriptionForClass(nodeClass->superclass())) {
            if (super->inputs_) inputs_->addEntriesFromList(super->inputs_.get());
            if (super->outputs_) outputs_->addEntriesFromList(super->outputs_.get());
            stores_ = super->stores_;
        }
    }
    // Only the class's own record: a class without one declares no ports of its own.
    if (const GFNodeClassRecord* record = nodeClass->ownExtension<GFNodeClassRecord>()) {
        for (const auto& entry : record->ownPorts.entries()) {
            // The check comes before the name is looked at, so an entry of the wrong class throws
            // even if its name would have it skipped.
            if (!entry.portClass || !entry.portClass->isSubclassOf(GFPort::staticClass()))
                GFThrowException(this, "initWithNodeClass:", KsGenericException,
                                 "ivar \"%s\" of class \"%@\" is not a subclass of GFPort", entry.name.c_str(),
                                 nodeClass->name());
            GFList* list = isInputName(entry.name)    ? inputs_.get()
                           : isOutputName(entry.name) ? outputs_.get()
                                                      : nullptr;
            // A port named neither way is left out of stores_ too, so storeIvarPort throws for its
            // name.
            if (!list) continue;
            list->addObject(KsClassObject::valueOf(entry.portClass), KsValue(entry.name));
            stores_.push_back(entry);
        }
    }
    // Accessors report "no ports" as null, so an empty list is dropped; readers of inputs_ and
    // outputs_ have to test for null.
    if (!inputs_->count()) inputs_.reset();
    if (!outputs_->count()) outputs_.reset();
}

void GFNodeClassDescription::storeIvarPort(const std::string& key, GFNode* node, GFPort* port) const {
    // Searched from the back, where the class's own entries follow the inherited ones, so a port
    // redeclared by a subclass is stored through the subclass's entry.
    for (auto it = stores_.rbegin(); it != stores_.rend(); ++it)
        if (it->name == key) {
            it->store(node, port);
            return;
        }
    GFThrowException(this, "initWithIdentifier:", KsGenericException, "ivar \"%s\" not found", key.c_str());
}

bool GFNodeClassDescription::loadsAttributes() const {
    const GFNodeClassRecord* record = GFNodeClassRecord::of(class_);
    if (!record || !record->shouldLoadAttributes()) return false;
    // The acquire load pairs with the release store that ends _initializeAttributes: a thread that
    // sees true also sees the filled dictionaries and needs no lock.
    if (!attributesInitialized_.load(std::memory_order_acquire)) _initializeAttributes();
    return true;
}

KsBundle* GFNodeClassDescription::nodeClassBundle() const {
    // The class's own record is used, not an inherited one, whose code address could lie in the
    // superclass's bundle and lead to the wrong resources.
    const GFNodeClassRecord* own = class_ ? class_->ownExtension<GFNodeClassRecord>() : nullptr;
    const void* code = own ? own->code : nullptr;
    KsBundle* bundle = code ? KsBundle::bundleContainingAddress(code) : nullptr;
    return bundle ? bundle : KsBundle::frameworkBundle();
}

std::optional<KsDictionary> GFNodeClassDescription::attributeFileInBundle(const KsBundle* bundle,
                                                                          const std::string& className) {
    if (!bundle) return std::nullopt;
    auto bytes = bundle->dataForResource(className, "xml");
    if (!bytes) return std::nullopt;
    Ref<KsError> error;
    auto value =
        KsPropertyListSerialization::propertyListWithData(*bytes, KsPropertyListMutability::Immutable, nullptr, &error);
    if (value && value->isDictionary()) return *value->getIfDictionary();
    GFDebug("Ignoring the attribute file of class \"%@\" in %@: %@", className, bundle->bundlePath(),
            value ? std::string("it is not a dictionary") : error->localizedDescription());
    return std::nullopt;
}

std::optional<KsDictionary> GFNodeClassDescription::_attributeFile() const {
    return attributeFileInBundle(nodeClassBundle(), class_->name());
}

void GFNodeClassDescription::_initializeAttributes() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Another thread may have finished while this one waited. The mutex already orders the memory,
    // so a relaxed load is enough.
    if (attributesInitialized_.load(std::memory_order_relaxed)) return;
    KsDictionary result;
    identifierAttributes_.reset();
    // Going through xmlAttributes makes the superclass load its own attributes first, and so on up
    // the chain. `result` is still empty, so merging at depth 0 amounts to a copy.
    if (class_->superclass())
        if (GFNodeClassDescription* super =
                GFNodeClassDescriptionRegistry::classDescriptionForClass(class_->superclass()))
            if (auto inherited = super->xmlAttributes()) detail::mergeEntries(result, *inherited, 0);
    // Merged in depth, so the file need only name what differs: inherited {nodeAttributes: {a: 1,
    // b: 2}} with {nodeAttributes: {b: 3}} in the file gives {nodeAttributes: {a: 1, b: 3}}.
    if (auto file = _attributeFile()) detail::mergeEntries(result, *file, 1024);
    if (const KsDictionary* identifiers = result.findDict(".identifiers")) {
        KsDictionary perIdentifier;
        for (const auto& [identifier, value] : *identifiers) {
            // Each variation starts from the common attributes, without the table of variations
            // itself, and lays its own on top. An identifier whose value is not a dictionary gets
            // the common ones unchanged.
            KsDictionary variant = result;
            variant.remove(".identifiers");
            if (const KsDictionary* d = value.getIfDictionary()) detail::mergeEntries(variant, *d, 1024);
            perIdentifier.set(identifier, variant);
        }
        if (!perIdentifier.empty()) identifierAttributes_ = perIdentifier;
    }
    if (!result.empty()) attributes_ = result;
    // Has to come last: once the flag is set, readers skip the mutex and read both dictionaries
    // directly.
    attributesInitialized_.store(true, std::memory_order_release);
}

std::optional<KsDictionary> GFNodeClassDescription::xmlAttributes() const {
    if (!loadsAttributes()) return std::nullopt;
    return attributes_;
}

std::optional<KsDictionary> GFNodeClassDescription::xmlAttributesForNodeIdentifier(
    const GFIdentifier& identifier) const {
    if (!loadsAttributes()) return std::nullopt;
    // When the class has variations, an absent or unknown identifier gets nothing, not the common
    // attributes. Without variations the identifier makes no difference.
    if (identifierAttributes_) {
        if (!identifier) return std::nullopt;
        if (const KsDictionary* d = identifierAttributes_->findDict(*identifier)) return *d;
        return std::nullopt;
    }
    return attributes_;
}

std::optional<KsDictionary> GFNodeClassDescription::attributesForNodeIdentifier(const GFIdentifier& identifier) const {
    auto all = xmlAttributesForNodeIdentifier(identifier);
    if (!all) return std::nullopt;
    if (const KsDictionary* d = all->findDict("nodeAttributes")) return *d;
    return std::nullopt;
}

std::optional<KsDictionary> GFNodeClassDescription::attributesForInputPort(const std::string& key,
                                                                           const GFIdentifier& identifier) const {
    auto all = xmlAttributesForNodeIdentifier(identifier);
    if (!all) return std::nullopt;
    if (const KsDictionary* ports = all->findDict("inputAttributes"))
        if (const KsDictionary* d = ports->findDict(key)) return *d;
    return std::nullopt;
}

const std::vector<KsDictionary>& GFNodeClassDescription::ivarPortArguments(bool input,
                                                                           const GFIdentifier& identifier) const {
    // Whether attributes load is decided per call (a thread may turn loading off), so it keys the
    // cache along with the identifier.
    const bool loads = loadsAttributes();
    // An identifier the attributes have no variation for gets what no identifier gets (see
    // xmlAttributesForNodeIdentifier): the table holds at most the identifiers the class's
    // attributes name, whatever identifiers the files a process loads give its nodes.
    const bool named = loads && identifier && identifierAttributes_ && identifierAttributes_->findDict(*identifier);
    const GFIdentifier keyed = named ? identifier : std::nullopt;
    // Nodes without an identifier of their own, the most, find theirs without the lock.
    if (!keyed)
        if (const IvarPortArguments* plain = plainIvarArguments_[loads].load(std::memory_order_acquire))
            return input ? plain->inputs : plain->outputs;
    std::pair<GFIdentifier, bool> key(keyed, loads);
    {
        std::lock_guard<std::mutex> guard(ivarArgumentsLock_);
        auto it = ivarArguments_.find(key);
        if (it != ivarArguments_.end()) return input ? it->second.inputs : it->second.outputs;
    }
    // Made outside the lock: attributes may be read from files first.
    IvarPortArguments made;
    for (bool in : {true, false}) {
        const GFList* list = in ? inputs_.get() : outputs_.get();
        std::vector<KsDictionary>& arguments = in ? made.inputs : made.outputs;
        const size_t n = list ? list->count() : 0;
        arguments.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            // The keys are the port names that initWithNodeClass added as strings, so the result
            // can be dereferenced untested.
            const std::string& portKey = *list->_keys()[i].getIfString();
            std::optional<KsDictionary> attributes =
                in ? attributesForInputPort(portKey, keyed) : attributesForOutputPort(portKey, keyed);
            // Filled in key order ("attributes" sorts before "class").
            KsDictionary entry;
            entry.reserve(attributes ? 2 : 1);
            if (attributes) entry.appendInOrder("attributes").second = std::move(*attributes);
            entry.appendInOrder("class").second = list->_values()[i];
            arguments.push_back(std::move(entry));
        }
    }
    std::lock_guard<std::mutex> guard(ivarArgumentsLock_);
    // Two threads may have built the same entry; try_emplace keeps the first and both return that
    // one. Map nodes stay in place when others are inserted, so the reference and the pointer
    // published below remain usable after the lock is released.
    const IvarPortArguments& stored = ivarArguments_.try_emplace(std::move(key), std::move(made)).first->second;
    if (!keyed) plainIvarArguments_[loads].store(&stored, std::memory_order_release);
    return input ? stored.inputs : stored.outputs;
}

std::optional<KsDictionary> GFNodeClassDescription::attributesForOutputPort(const std::string& key,
                                                                            const GFIdentifier& identifier) const {
    auto all = xmlAttributesForNodeIdentifier(identifier);
    if (!all) return std::nullopt;
    if (const KsDictionary* ports = all->findDict("outputAttributes"))
        if (const KsDictionary* d = ports->findDict(key)) return *d;
    return std::nullopt;
}
