#pragma once
// Reads a 3-D scene file named by a path and outputs its geometry as meshes: one mesh that
// flattens the whole node tree (by default scaled into a unit box centred on the origin), or a
// structure of every geometry's mesh keyed by geometry name. It loads again only when the path
// changes; a composition in safe mode loads with strict conformance, so that a document's
// programs are never run.
#include "runtime/VXMesh.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXTrivoxLoader : public VXPatch {
    VX_PATCH_CLASS(VXTrivoxLoader, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProvider);
        c.safe();
        c.stateVersion(1);
        c.stateKeys({"allMeshes", "normalize"});
        c.inspectorClass("VXTrivoxLoaderUI");
        c.port("inputPath", &VXTrivoxLoader::inputPath);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    void setMeshPath(const std::string& path);
    bool allMeshes() const { return allMeshes_; }
    void setAllMeshes(bool on);
    bool normalize() const { return normalize_; }
    void setNormalize(bool on);
    VXPort* outputPort() const;

    static bool canInstantiateWithFile(const std::string& path);
    static Ref<VXTrivoxLoader> instantiateWithFile(const std::string& path);

    VXStringPort* inputPath = nullptr;

protected:
    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;

private:
    void createOutputPort();
    void setOutput(const KsValue& value);
    // Answers whether the load went through; a missing file is not a failure.
    bool load();
    // The mesh scaled into a unit box centred on the origin; without a box the mesh itself,
    // logged.
    Ref<VXMesh> normalized(const VXMesh* mesh) const;
    // Logs why a loaded model draws nothing: it has no primitives, or only fully transparent
    // materials.
    void logWhyNothingDraws(TVXGeometry* geometry, const std::string& path);

    bool allMeshes_ = false;
    bool normalize_ = true;
};
