#pragma once
// Loads another composition (a repository identifier, a file path or a URL on "inputPath") and
// runs its root patch inside the host composition as a consumer, a provider or a processor. A
// chosen set of the loaded root's published inputs and outputs is mirrored as ports of this patch
// and copied across every frame.
//
// Loaded compositions nest at most two deep below the top composition. The loaders of one
// rendering context (its root and all that root loads, at every depth) share the parsed
// composition files, by URL, and one account of what their loads create, held to the limits of a
// single composition load (patches and bytes of state). A composition read from
// anywhere but a local file (http, https) is always built in safe mode, whatever the mode of the
// host composition, so downloaded compositions never run unsafe patches.

#include <string>
#include <utility>
#include <vector>

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXCompositionRepository;

class VXPatchRenderer : public VXPatch {
    VX_PATCH_CLASS(VXPatchRenderer, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXPatchRendererUI");
        c.timeMode(kVXTimeModeTimebase);
        c.safe();
        c.stateKeys({"executionMode", "compositionInputs", "compositionOutputs", "hasTimebase"});
        c.port("inputPath", &VXPatchRenderer::inputPath);
    }
    static void defineProperties();
    // The rendering context's user-info entry the loaders share.
    static constexpr const char* kCacheKey = ".VXCompositionLoaders";
    // What the loaders of a context share, for diagnostics and tests.
    struct SharedLoads {
        size_t loaders = 0;       // set up in the context
        size_t compositions = 0;  // parsed compositions held, one per URL
        size_t reads = 0;         // compositions read and parsed since the first loader was set up
        size_t roots = 0;         // loaded roots running
        size_t patches = 0;       // what the running loaded roots created
        size_t bytes = 0;
    };
    // Nothing when no loader is set up in the context.
    static std::optional<SharedLoads> sharedLoadsOfContext(VXContext* context);

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    int32_t _checkExecutionMode() const override { return compositionMode_; }
    void updateTimebase(int32_t timebase) override;

    int32_t executionMode() const { return compositionMode_; }
    void setExecutionMode(int32_t mode);
    bool hasTimebase() const { return hasTimebase_; }
    void setHasTimebase(bool on);
    // {"class": port class name, "name": key}, one per mirrored port in order.
    KsArray compositionInputs() const;
    void setCompositionInputs(const KsArray& inputs);
    KsArray compositionOutputs() const;
    void setCompositionOutputs(const KsArray& outputs);
    size_t inputCount() const { return inputs_.size(); }
    size_t outputCount() const { return outputs_.size(); }
    VXPort* _inputAtIndex(size_t i) const { return i < inputs_.size() ? inputs_[i].first : nullptr; }
    VXPort* _outputAtIndex(size_t i) const { return i < outputs_.size() ? outputs_[i].first : nullptr; }
    // The loaded root's port a mirrored port copies to or from, or null.
    VXPort* mappedPortForKey(const std::string& key) const;
    bool _addInput(KsClass* portClass, const std::string& key);
    bool _addOutput(KsClass* portClass, const std::string& key);
    void _removeInputForKey(const std::string& key);
    void _removeOutputForKey(const std::string& key);

    // The root patch of the loaded composition, or null.
    VXPatch* compositionPatch() const { return compositionPatch_.get(); }

    // Takes the mode and the mirrored ports a protocol describes: consumer when the protocol
    // allows consumers, else processor; its required then optional inputs; and for the image
    // filter, mesh filter and feed visualiser protocols its outputs. A protocol the repository
    // does not know changes nothing.
    void autoconfigureWithProtocol(const std::string& protocol);
    // Takes the mode and the (non-system) ports of a patch, keeping the mirrored ports that match
    // one of its ports by key and family, and the values of its inputs. A null patch raises.
    void autoconfigureWithPatch(VXPatch* patch);
    // The repository that identifiers are looked up in; null restores the shared one (tests).
    static void setCompositionRepositoryForTesting(VXCompositionRepository* repository);
    // The seconds a remote composition's load may take (5); 0 restores that.
    static void setRemoteCompositionTimeLimitForTesting(double seconds);

    bool setup(VXContext* context) override;
    void enable(VXContext* context) override;
    void disable(VXContext* context) override;
    void cleanup(VXContext* context) override;
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void _invalidateDodForSubpatches() override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    VXStringPort* inputPath = nullptr;

private:
    using Mirror = std::pair<VXPort*, VXPort*>;  // own port, loaded root's port or null
    void setComposition(const std::string& location, VXContext* context);
    void unloadComposition();
    void remap(std::vector<Mirror>& mirrors, bool inputs);
    bool addMirror(KsClass* portClass, const std::string& key, bool input);
    static KsArray describe(const std::vector<Mirror>& mirrors);
    void setMirrors(const KsArray& wanted, bool inputs);
    bool restoreMirrors(const KsValue* entries, bool inputs);

    int32_t compositionMode_ = kVXExecutionModeProcessor;
    bool hasTimebase_ = true;
    bool usingOpenGLContext_ = false;
    bool hasLocation_ = false;
    std::string location_;
    std::vector<Mirror> inputs_;
    std::vector<Mirror> outputs_;
    Ref<VXPatch> compositionPatch_;
    std::optional<KsDictionary> attributes_;
    VXContext* context_ = nullptr;
};
