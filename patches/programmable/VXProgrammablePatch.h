#pragma once
// The base of patches that run source text typed by the composition's author (GLSL shaders,
// formulas, kernels). A subclass names its source types and compiles one source at a time; the
// base keeps the texts and the compile status of each type, turns the parameter and result lists
// a compile produces into input and output ports, and saves and restores the sources with the
// values of those ports.
//
// A recompile keeps the ports of every parameter whose name and description did not change, so
// their connections and values survive editing; the ports follow the order of the new list, after
// the ports the class declares and the system ports.
//
// Compile status dictionaries (one per source type; the subclass makes them): "error" (a Boolean:
// true for a failure, false for a warning, absent for success), "message" (the text to show) and
// "line" (the source line it refers to; 0 or absent for none). An empty dictionary is success
// with nothing to say.
//
// Subclasses list their source types in sourceTypes() and, for key-value access and undo of
// source edits, declare the same names as their state keys in describeClass; the sources are
// saved by state() itself, not as serialized state keys.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "graph/GFList.h"
#include "patches/programmable/VXParameterInfo.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPort.h"

// The ports of one parameter: none (a description without a port class), one (a scalar) or one
// per component (a vector), in component order.
using VXProgrammablePorts = std::vector<Ref<VXPort>>;

class VXProgrammablePatch : public VXPatch {
    VX_PATCH_CLASS(VXProgrammablePatch, VXPatch)
    static void describeClass(VXPatchClassBuilder& c) { c.allowsSubpatches(true); }

public:
    // ---- class contract (answered per class; subclasses override) ----
    // The source types; the base raises "Function not implemented".
    virtual std::vector<std::string> sourceTypes() const;
    // How the ports of vector components are keyed and labelled: 0 "name_0" / "name [0]", 1 the
    // same counted from 1, 2 "name_X" / "name (X)" (W for every component from the fourth on).
    virtual int32_t indicesType() const { return 0; }
    // The port class for a description: the class of its programmable type, null for the skip
    // type. A null description raises the argument exception for "info".
    virtual KsClass* portClassFromParameterInfo(const VXParameterInfo* info) const;
    // Compiles the stored text of `type`, updates the parameter and result lists and answers the
    // compile status (or nothing, which removes the stored status). The base raises "Function not
    // implemented".
    virtual std::optional<KsDictionary> compileSourceOfType(const std::string& type);
    // The attributes of the port of component `index` of a parameter or result: a "name" label for
    // vectors, nothing for scalars.
    virtual std::optional<KsDictionary> attributesForParameterPortWithInfo(const VXParameterInfo* info,
                                                                           const std::string& name, uint64_t index);
    virtual std::optional<KsDictionary> attributesForResultPortWithInfo(const VXParameterInfo* info,
                                                                        const std::string& name, uint64_t index);
    // Whether a name may key a generated port: only letters of the basic Latin alphabet, digits,
    // "-", "_" and the blank (the empty string too); null is refused.
    static bool isKeyValid(const std::string* key);
    // The key and the label of the port of component `index` of `name` under an indices type;
    // other indices types raise "Inconsistent state".
    std::string componentKey(const std::string& name, uint64_t index) const;
    std::string componentLabel(const std::string& name, uint64_t index) const;
    // Whether `key` names no port of the patch but those the parameter and result lists made (a
    // declared port, a system port or a published port takes its key for itself).
    bool isPortKeyFree(const std::string& key) const;

    // ---- sources ----
    // Sets the default sources of the class attribute file's "_sourceTemplates" (each compiled).
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    // The stored text of a type (empty when none was set).
    std::string sourceOfType(const std::string& type) const;
    // The stored text, or null for a type whose source was never set.
    const std::string* storedSourceOfType(const std::string& type) const;
    // Stores and compiles a text (null counts as empty) when it differs from the stored one; asks
    // a rendering patch for execution in any case.
    virtual void setSource(const std::optional<std::string>& source, const std::string& type);
    // Compiles the stored text again (under the graph lock) and stores its status.
    void recompileSourceOfType(const std::string& type);
    std::optional<KsDictionary> compileStatusForSourceOfType(const std::string& type) const;
    bool isSourceType(const std::string& type) const;

    // ---- parameters and results ----
    GFList* parameterList() const { return parameterTypes_.get(); }
    GFList* resultList() const { return resultTypes_.get(); }
    const std::vector<VXProgrammablePorts>& parameterPorts() const { return parameterPorts_; }
    const std::vector<VXProgrammablePorts>& resultPorts() const { return resultPorts_; }
    // All generated ports in list order.
    std::vector<GFPort*> flattenedParameterPorts() const;
    std::vector<GFPort*> flattenedResultPorts() const;
    // Bring a list (name -> VXParameterInfo) and its ports in line with `list`: answers whether
    // anything changed. A null list counts as empty.
    bool setParameterList(const GFList* list);
    bool setResultList(const GFList* list);

    // ---- key-value coding, state ----
    // A source type reads and sets its text; a set is undoable together with the parameter and
    // result lists it replaced.
    KsValue valueForUndefinedKey(const std::string& key) const override;
    void setValueForUndefinedKey(const KsValue& value, const std::string& key) override;
    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;
    // The base state with the non-empty sources under their types and the values of the generated
    // ports; restoring sets every source (missing ones empty) and then the port values.
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

protected:
    ~VXProgrammablePatch() override;

private:
    void checkSourceType(const std::string& type, const char* selector) const;
    bool updateList(bool input, const GFList* list);
    VXProgrammablePorts createPorts(bool input, const VXParameterInfo* info, const std::string& name);

    std::map<std::string, std::string> sources_;
    std::map<std::string, KsDictionary> compileStatus_;
    Ref<GFList> parameterTypes_ = GFList::list();
    std::vector<VXProgrammablePorts> parameterPorts_;
    Ref<GFList> resultTypes_ = GFList::list();
    std::vector<VXProgrammablePorts> resultPorts_;
};
