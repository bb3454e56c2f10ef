#pragma once
// What a node class declares: its member ports (inherited ones first, then its own in declaration
// order) and its attributes, read lazily from the class attribute file "<Class>.xml" among the
// resources of the bundle that holds the class (the library's compiled-in resources for its own
// classes, a plug-in's Resources folder for the plug-in's) and merged over the superclass's, with
// per-identifier variations under ".identifiers".

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "graph/GFList.h"
#include "graph/GFNode.h"
#include "platform/Ks/core/KsClassObject.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class KsBundle;

class GFNodeClassDescription : public KsObject {
    KS_DECLARE_CLASS(GFNodeClassDescription)
public:
    GFNodeClassDescription();

    // Builds the member port lists of `nodeClass`.
    virtual void initWithNodeClass(KsClass* nodeClass);

    KsClass* nodeClass() const { return class_; }
    // Key -> port class (a KsClassObject value), or null when the class has none.
    GFList* ivarInputPorts() const { return inputs_.get(); }
    GFList* ivarOutputPorts() const { return outputs_.get(); }
    // Stores a created member port in its member.
    void storeIvarPort(const std::string& key, GFNode* node, GFPort* port) const;
    static KsClass* portClassOf(const KsValue& entry) { return KsClassObject::classOf(entry); }

    std::optional<KsDictionary> xmlAttributes() const;
    std::optional<KsDictionary> xmlAttributesForNodeIdentifier(const GFIdentifier& identifier) const;
    std::optional<KsDictionary> attributesForNodeIdentifier(const GFIdentifier& identifier) const;
    std::optional<KsDictionary> attributesForInputPort(const std::string& key, const GFIdentifier& identifier) const;
    std::optional<KsDictionary> attributesForOutputPort(const std::string& key, const GFIdentifier& identifier) const;
    void _initializeAttributes() const;
    // The arguments that create each member input or output port of a node with `identifier`, in
    // the order of ivarInputPorts() or ivarOutputPorts(): the port's class under "class" and its
    // attributes, when it has some, under "attributes". Made once per identifier, with attributes
    // loaded and without; the answer stays valid as long as the description.
    const std::vector<KsDictionary>& ivarPortArguments(bool input, const GFIdentifier& identifier) const;
    // How many argument lists ivarPortArguments keeps.
    size_t _ivarPortArgumentsCount() const {
        std::lock_guard<std::mutex> guard(ivarArgumentsLock_);
        return ivarArguments_.size();
    }

    // The bundle that holds the class's code (see GFNodeClassDefine): a plug-in's, the host's, or
    // the library's own for classes defined without a code address.
    KsBundle* nodeClassBundle() const;
    // The resource "<className>.xml" of a bundle read as a property-list dictionary; none when it
    // is missing or is not a readable dictionary (the reason goes to the debug sink).
    static std::optional<KsDictionary> attributeFileInBundle(const KsBundle* bundle, const std::string& className);

protected:
    ~GFNodeClassDescription() override;
    // The class's own attribute file as a dictionary, or none. By default the resource
    // "<Class>.xml" of the class's bundle.
    virtual std::optional<KsDictionary> _attributeFile() const;

private:
    bool loadsAttributes() const;

    KsClass* class_ = nullptr;
    mutable std::recursive_mutex mutex_;
    Ref<GFList> inputs_;
    Ref<GFList> outputs_;
    std::vector<GFPortDeclarations::Entry> stores_;
    mutable std::atomic<bool> attributesInitialized_{false};
    mutable std::optional<KsDictionary> attributes_;
    mutable std::optional<KsDictionary> identifierAttributes_;
    struct IvarPortArguments {
        std::vector<KsDictionary> inputs, outputs;
    };
    mutable std::mutex ivarArgumentsLock_;
    // By identifier and by whether attributes were loaded; entries are never removed.
    mutable std::map<std::pair<GFIdentifier, bool>, IvarPortArguments> ivarArguments_;
    // The entries of no identifier, without and with attributes, once made.
    mutable std::atomic<const IvarPortArguments*> plainIvarArguments_[2] = {nullptr, nullptr};
};

// The process-wide table from node class to description.
class KsBundle;

class GFNodeClassDescriptionRegistry {
public:
    static void registerClassDescription(GFNodeClassDescription* description, KsClass* aClass);
    static GFNodeClassDescription* classDescriptionForClass(const KsClass* aClass);
};

// Merges `other` into `into`: nested dictionaries present on both sides merge key by key down to
// `maxDepth` levels; every other value of `other` replaces the receiver's.
namespace detail {
void mergeEntries(KsDictionary& into, const KsDictionary& other, unsigned maxDepth);
}
