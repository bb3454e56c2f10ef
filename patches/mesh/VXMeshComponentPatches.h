#pragma once
// The small patches that edit or read mesh values without drawing: a component setter and getter
// (one stream chosen from a menu), a texture getter and setter (texture 0..15) and a transform
// that puts a 3-D transformation on a mesh. Each outputs a new mesh (or its input unchanged),
// never changing the mesh it was given.
#include "image/VXImagePort.h"
#include "patches/mesh/VXMeshPorts.h"
#include "runtime/VXMesh.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXMeshPropertySetter : public VXPatch {
    VX_PATCH_CLASS(VXMeshPropertySetter, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.safe();
        c.stateVersion(1);
        c.port("inputMesh", &VXMeshPropertySetter::inputMesh);
        c.port("inputValue", &VXMeshPropertySetter::inputValue);
        c.port("outputMesh", &VXMeshPropertySetter::outputMesh);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    // The state also holds the menu input's.
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;
    // The custom index input "_inputProperty": the component code, with the attribute list's
    // "_propertyMenu" as its menu.
    VXIndexPort* inputProperty() const;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void _forwardRenderingFlag() override;
    VXMeshPort* inputMesh = nullptr;
    VXStructurePort* inputValue = nullptr;
    VXMeshPort* outputMesh = nullptr;
};

// Gives vertices and normals of a transformed mesh transformed, through the library's own
// compositions.
class VXMeshPropertyGetter : public VXPatch {
    VX_PATCH_CLASS(VXMeshPropertyGetter, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.safe();
        c.stateVersion(1);
        c.port("inputMesh", &VXMeshPropertyGetter::inputMesh);
        c.port("outputValue", &VXMeshPropertyGetter::outputValue);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    // The state also holds the menu input's.
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;
    // The custom index input "_inputProperty": the component code, with the attribute list's
    // "_propertyMenu" as its menu.
    VXIndexPort* inputProperty() const;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void _forwardRenderingFlag() override;
    VXMeshPort* inputMesh = nullptr;
    VXStructurePort* outputValue = nullptr;
};

class VXMeshMaterialGetter : public VXPatch {
    VX_PATCH_CLASS(VXMeshMaterialGetter, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.safe();
        c.port("inputMesh", &VXMeshMaterialGetter::inputMesh);
        c.port("inputIndex", &VXMeshMaterialGetter::inputIndex);
        c.port("outputImage", &VXMeshMaterialGetter::outputImage);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void _forwardRenderingFlag() override;
    VXMeshPort* inputMesh = nullptr;
    VXIndexPort* inputIndex = nullptr;
    VXImagePort* outputImage = nullptr;
};

class VXMeshMaterialSetter : public VXPatch {
    VX_PATCH_CLASS(VXMeshMaterialSetter, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.safe();
        c.port("inputMesh", &VXMeshMaterialSetter::inputMesh);
        c.port("inputIndex", &VXMeshMaterialSetter::inputIndex);
        c.port("inputImage", &VXMeshMaterialSetter::inputImage);
        c.port("outputMesh", &VXMeshMaterialSetter::outputMesh);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void _forwardRenderingFlag() override;
    VXMeshPort* inputMesh = nullptr;
    VXIndexPort* inputIndex = nullptr;
    VXImagePort* inputImage = nullptr;
    VXMeshPort* outputMesh = nullptr;
};

class VXMeshTransform : public VXPatch {
    VX_PATCH_CLASS(VXMeshTransform, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.safe();
        c.port("inputMesh", &VXMeshTransform::inputMesh);
        c.port("inputTransform_OriginX", &VXMeshTransform::originX);
        c.port("inputTransform_OriginY", &VXMeshTransform::originY);
        c.port("inputTransform_OriginZ", &VXMeshTransform::originZ);
        c.port("inputTransform_ScaleX", &VXMeshTransform::scaleX);
        c.port("inputTransform_ScaleY", &VXMeshTransform::scaleY);
        c.port("inputTransform_ScaleZ", &VXMeshTransform::scaleZ);
        c.port("inputTransform_RotateX", &VXMeshTransform::rotateX);
        c.port("inputTransform_RotateY", &VXMeshTransform::rotateY);
        c.port("inputTransform_RotateZ", &VXMeshTransform::rotateZ);
        c.port("inputTransform_TranslateX", &VXMeshTransform::translateX);
        c.port("inputTransform_TranslateY", &VXMeshTransform::translateY);
        c.port("inputTransform_TranslateZ", &VXMeshTransform::translateZ);
        c.port("outputMesh", &VXMeshTransform::outputMesh);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void _forwardRenderingFlag() override;
    VXMeshPort* inputMesh = nullptr;
    VXNumberPort *originX = nullptr, *originY = nullptr, *originZ = nullptr;
    VXNumberPort *scaleX = nullptr, *scaleY = nullptr, *scaleZ = nullptr;
    VXNumberPort *rotateX = nullptr, *rotateY = nullptr, *rotateZ = nullptr;
    VXNumberPort *translateX = nullptr, *translateY = nullptr, *translateZ = nullptr;
    VXMeshPort* outputMesh = nullptr;
};
