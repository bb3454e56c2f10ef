#pragma once
// Builds a mesh value from structures and images: vertices always, and by mode colours,
// normals, indices, texture coordinates, a texture and a point size or line width, or in volume
// mode a volume structure with its slice sizes. The inputs are reshaped when the mode changes;
// the mode and the point-size input's state are saved with the patch.
#include "image/VXImagePort.h"
#include "runtime/VXMesh.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXMeshCreator : public VXPatch {
    VX_PATCH_CLASS(VXMeshCreator, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorNibName("VXMeshCreatorUI");
        c.executionMode(kVXExecutionModeProcessor);
        c.safe();
        c.stateVersion(1);
        c.stateKeys({"mode"});
        c.port("inputVertices", &VXMeshCreator::inputVertices);
        c.port("outputMesh", &VXMeshCreator::outputMesh);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;
    void _forwardRenderingFlag() override;

    int32_t mode() const { return mode_; }
    void setMode(int32_t mode);

    // The mode-dependent inputs, null while the mode has none.
    VXStructurePort* inputColors() const { return structureInput("inputColors"); }
    VXStructurePort* inputNormals() const { return structureInput("inputNormals"); }
    VXStructurePort* inputIndices() const { return structureInput("inputIndices"); }
    VXStructurePort* inputTexcoords() const { return structureInput("inputTexcoords"); }
    VXStructurePort* inputVolume() const { return structureInput("inputVolume"); }
    VXImagePort* inputTexture() const;
    VXNumberPort* inputPointSize() const;
    VXIndexPort* inputSlice(int axis) const;

    VXStructurePort* inputVertices = nullptr;
    VXMeshPort* outputMesh = nullptr;

protected:
    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;

private:
    VXStructurePort* structureInput(const char* key) const;
    VXPort* createInput(KsClass* portClass, const char* key, const char* attributesKey);
    void removeInput(const char* key);
    void reshape(int32_t mode);

    int32_t mode_ = -1;
};
