#pragma once
// The wrappers of what hangs on a node: lights, cameras, geometries, skinners and morphers. Here
// they hold only what nodes need of them (finding the one model wrapper of an engine object,
// presentation instances, the scene they belong to, the geometry's attribute key and volumes, the
// skinner's skeleton, copies of skinners and morphers); their own properties are built on top.

#include <string>
#include <vector>

#include "engine/animation/TVXAnimationTarget.h"
#include "engine/core/TVXCamera.h"
#include "engine/core/TVXColor.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXValue.h"
#include "engine/math/TVXMathTypes.h"
#include "engine/utilities/TVXSkinner.h"
#include "platform/Dy/DyColor.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "scene/VXKMV_Animatable.h"
#include "scene/VXKMV_BoundingVolume.h"
#include "scene/VXKMV_GeometrySource.h"
#include "scene/VXKMV_ScriptSelectors.h"
#include "scene/VXKMV_Wrapper.h"

class VXKMV_Node;

// The bytes of an engine value argument when it holds one value of the type, else null: an apply
// function reads no more than the value holds.
const void* VXKMV_ValueBytesOfType(RfTypeRef arguments, TVXBaseType type);
// A target on the wrapper itself, without a value: what an empty key path names.
Ref<TVXAnimationTarget> VXKMV_AnimationTargetWithValue(const KsObject* object);

// Find-or-create, creation and presentation for a wrapper class over one engine type.
template <class Self, class Engine>
class VXKMV_SimpleWrapper : public VXKMV_EntityWrapper {
public:
    // The model wrapper of the engine object: the live one, else a new one.
    static Ref<Self> withRef(Engine* object) {
        if (!object) return nullptr;
        if (Ref<Self> w = VXKMV_CopyWrapper<Self>(object)) return w;
        return makeWithRef(object);
    }
    // A new model wrapper (the attribute points at it from now on).
    static Ref<Self> makeWithRef(Engine* object) { return Ref<Self>::adopt(new Self(object, false)); }
    static Ref<Self> makePresentationWithRef(Engine* object) { return Ref<Self>::adopt(new Self(object, true)); }
    Ref<Self> presentation() const { return makePresentationWithRef(ref()); }
    Engine* ref() const { return static_cast<Engine*>(const_cast<KsObject*>(RfObject())); }

protected:
    VXKMV_SimpleWrapper(Engine* object, bool presentation) : VXKMV_EntityWrapper(object, presentation) {
        if (!presentation) _syncEntityModel();
    }
};

class VXKMV_Light : public VXKMV_SimpleWrapper<VXKMV_Light, TVXLight>, public VXKMV_Animatable {
    KS_DECLARE_CLASS(VXKMV_Light)
public:
    ~VXKMV_Light() override;
    // Moves the animations to the new scene.
    void setSceneRef(TVXScene* scene) override;
    Ref<TVXAnimationTarget> animationTargetForKey(const std::string& keyPath) override { return targetForKey(keyPath); }
    VXKMV_EntityWrapper* animatableWrapper() override { return this; }
    static Ref<VXKMV_Light> light() { return makeWithRef(TVXLightCreate().get()); }
    static Ref<VXKMV_Light> lightWithLightRef(TVXLight* light) { return withRef(light); }
    Ref<VXKMV_Light> presentationLight() const;
    TVXLight* lightRef() const { return ref(); }

    // "ambient", "directional", "omni", "spot" or "rim" (engine codes 0 to 4). Another string
    // becomes the model type and leaves the engine's as it is.
    std::optional<std::string> type() const;
    void setType(const std::optional<std::string>& type);
    // Model instances answer the colour objects they were given.
    Ref<DyColor> color() const;
    void setColor(DyColor* color);
    Ref<DyColor> shadowColor() const;
    void setShadowColor(DyColor* color);
    bool castsShadow() const;
    void setCastsShadow(bool flag);
    // The shadow soften factor, single precision in the engine.
    double shadowRadius() const;
    void setShadowRadius(double radius);
    double zNear() const;
    void setZNear(double value);
    double zFar() const;
    void setZFar(double value);
    // Through the attribute keys.
    double attenuationStart() const;
    void setAttenuationStart(double value);
    double attenuationEnd() const;
    void setAttenuationEnd(double value);
    double attenuationFalloffExponent() const;
    void setAttenuationFalloffExponent(double value);
    double spotInnerAngle() const;
    void setSpotInnerAngle(double value);
    double spotOuterAngle() const;
    void setSpotOuterAngle(double value);
    double spotFalloffExponent() const;
    void setSpotFalloffExponent(double value);
    // The "VXKMV_Light..." attribute keys; other keys are ignored and answer null.
    void setAttribute(const KsValue& value, const std::string& key);
    KsValue attributeForKey(const std::string& key) const;

    void _syncModel();
    Ref<VXKMV_Light> copy() const;
    std::string description() const override;
    Ref<TVXAnimationTarget> targetForKey(const std::string& keyPath);
    static void applyCommand(RfTypeRef object, uint64_t commandID, RfTypeRef arguments, double duration);

    static const std::vector<std::string>& propertyKeys();
    static int baseTypeForProperty(const std::string& key);
    // The class name of an object-valued property; empty for the others.
    static std::string typeForProperty(const std::string& key);
    VXKMV_DECLARE_SCRIPT_SELECTORS

private:
    friend class VXKMV_SimpleWrapper<VXKMV_Light, TVXLight>;
    VXKMV_Light(TVXLight* light, bool presentation);
    void postValue(uint64_t commandID, TVXBaseType type, const void* bytes, const char* keyPath);
    void setFloatAttribute(int slot, float value, uint64_t commandID, const char* keyPath);

    std::optional<std::string> type_;
    Ref<DyColor> color_;
    Ref<DyColor> shadowColor_;
    bool castsShadow_ = false;
    float softenFactor_ = 3;
    double zNear_ = 0, zFar_ = 0;
    float fresnelExponent_ = 1;
    TVXVector3 fresnelBias_{0, 0, 0};
    TVXVector3 fresnelDirection_{0, 0, 1};
    float attenuations_[6] = {0, 0, 2, 0, 45, 1};
};

// An engine colour value (base type 13) of the colour's red, green, blue and alpha, or null.
Ref<TVXValue> TVXValueFromColor(const DyColor* color);
// A device RGB colour of the engine colour.
Ref<DyColor> VXKMV_ColorWithTVXColor4(const TVXColor4& color);

class VXKMV_Camera : public VXKMV_SimpleWrapper<VXKMV_Camera, TVXCamera>, public VXKMV_Animatable {
    KS_DECLARE_CLASS(VXKMV_Camera)
public:
    ~VXKMV_Camera() override;
    // Moves the animations to the new scene.
    void setSceneRef(TVXScene* scene) override;
    Ref<TVXAnimationTarget> animationTargetForKey(const std::string& keyPath) override { return targetForKey(keyPath); }
    VXKMV_EntityWrapper* animatableWrapper() override { return this; }
    static Ref<VXKMV_Camera> camera() { return makeWithRef(TVXCameraCreate().get()); }
    static Ref<VXKMV_Camera> cameraWithCameraRef(TVXCamera* camera) { return withRef(camera); }
    Ref<VXKMV_Camera> presentationCamera() const { return presentation(); }
    TVXCamera* cameraRef() const { return ref(); }

    // Fields of view in degrees (0: not given), magnifications as half extents, near and far along
    // the view direction. Setters post commands 0 to 8 (table order) with the property's engine key
    // path, except the orthographic flag, which has none.
    double xFov() const;
    void setXFov(double value);
    double yFov() const;
    void setYFov(double value);
    double xMag() const;
    void setXMag(double value);
    double yMag() const;
    void setYMag(double value);
    double zNear() const;
    // 0 is refused with a log; negative values are taken.
    void setZNear(double value);
    double zFar() const;
    void setZFar(double value);
    double focalDistance() const;
    void setFocalDistance(double value);
    double aperture() const;
    void setAperture(double value);
    bool usesOrthographicProjection() const;
    void setUsesOrthographicProjection(bool flag);
    // Model instances: from the model values (60 degrees when no field of view is given);
    // presentation instances: the engine's matrix. The identity when there is none.
    TVXMatrix4x4 projectionTransform() const;

    void _syncModel();
    Ref<VXKMV_Camera> copy() const;
    std::string description() const override;
    Ref<TVXAnimationTarget> targetForKey(const std::string& keyPath);
    static void applyCommand(RfTypeRef object, uint64_t commandID, RfTypeRef arguments, double duration);

    static const std::vector<std::string>& propertyKeys();
    static int baseTypeForProperty(const std::string& key);
    // The class name of an object-valued property; empty for the others.
    static std::string typeForProperty(const std::string& key);
    VXKMV_DECLARE_SCRIPT_SELECTORS

private:
    friend class VXKMV_SimpleWrapper<VXKMV_Camera, TVXCamera>;
    VXKMV_Camera(TVXCamera* camera, bool presentation);
    void postDouble(uint64_t commandID, double value);
    template <class F>
    auto readEngine(F&& read) const {
        VXKMV_SceneLocker hold(sceneRef());
        return read(cameraRef());
    }

    bool ortho_ = false;
    double xFov_ = 0, yFov_ = 0, xMag_ = 1, yMag_ = 1, zNear_ = 1, zFar_ = 100, focalDistance_ = 0, aperture_ = 0;
};

class VXKMV_Geometry;
class VXKMV_Material;

// The edge-antialiasing options of a geometry's mesh. Every setter tells the geometry it belongs
// to, which posts the options (geometry command 3); a copy belongs to none.
class VXKMV_EdgeAntialiasingOptions : public KsObject {
    KS_DECLARE_CLASS(VXKMV_EdgeAntialiasingOptions)
public:
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool flag);
    bool debugMode() const { return debugMode_; }
    void setDebugMode(bool flag);
    double trimFactor() const { return trimFactor_; }
    void setTrimFactor(double value);
    double minimumEdgeLength() const { return minimumEdgeLength_; }
    void setMinimumEdgeLength(double value);
    double minimumEdgeAngle() const { return minimumEdgeAngle_; }
    void setMinimumEdgeAngle(double value);
    double minimumTriangleArea() const { return minimumTriangleArea_; }
    void setMinimumTriangleArea(double value);
    void setParent(VXKMV_Geometry* geometry);
    Ref<VXKMV_EdgeAntialiasingOptions> copy() const;

private:
    void changed();
    WeakRef<VXKMV_Geometry> parent_;
    bool enabled_ = false;
    double trimFactor_ = 0, minimumEdgeLength_ = 0, minimumEdgeAngle_ = 0, minimumTriangleArea_ = 0;
    bool debugMode_ = false;
};

class VXKMV_Geometry : public VXKMV_SimpleWrapper<VXKMV_Geometry, TVXGeometry>,
                       public VXKMV_BoundingVolume,
                       public VXKMV_Animatable {
    KS_DECLARE_CLASS(VXKMV_Geometry)
public:
    ~VXKMV_Geometry() override;
    void setSceneRef(TVXScene* scene) override;
    // An empty path names the geometry itself; its other animatable paths are its materials'.
    Ref<TVXAnimationTarget> targetForKey(const std::string& keyPath);
    Ref<TVXAnimationTarget> animationTargetForKey(const std::string& keyPath) override { return targetForKey(keyPath); }
    VXKMV_EntityWrapper* animatableWrapper() override { return this; }
    // Made on first use from the mesh's settings (trim factor 1 without any), without posting.
    Ref<VXKMV_EdgeAntialiasingOptions> edgeAntialiasing();
    void edgeAntialiasingDidChange();
    // A new model wrapper on a copy of the engine geometry, in no scene, with this one's
    // animations.
    Ref<VXKMV_Geometry> copy() const;
    // Flushes the queued commands first, so that none meant for the old engine geometry reaches
    // the new one.
    void setGeometryRef(TVXGeometry* geometry);
    // Commands 0 to 2 edit materials; 3 carries the edge-antialiasing options.
    static void applyCommand(RfTypeRef object, uint64_t commandID, RfTypeRef arguments, double duration);
    static Ref<VXKMV_Geometry> geometry() { return makeWithRef(VXTVX_GeometryCreate().get()); }
    static Ref<VXKMV_Geometry> geometryWithGeometryRef(TVXGeometry* geometry) { return withRef(geometry); }
    Ref<VXKMV_Geometry> presentationGeometry() const { return presentation(); }
    TVXGeometry* geometryRef() const { return ref(); }
    // The node attribute a geometry hangs under.
    const char* keyForNodeAttributes() const;
    static const std::vector<std::string>& propertyKeys();
    static int baseTypeForProperty(const std::string& key);
    // The class name of an object-valued property; empty for the others.
    static std::string typeForProperty(const std::string& key);
    VXKMV_DECLARE_SCRIPT_SELECTORS

    // A geometry whose mesh holds the engine objects of the sources and elements, in order. A
    // source or element whose engine object cannot be made is left out, and so is an element
    // that uses a vertex beyond the smallest source (each logged): the engine is never handed
    // indices past its vertex data.
    static Ref<VXKMV_Geometry> geometryWithSources(const std::vector<Ref<VXKMV_GeometrySource>>& sources,
                                                   const std::vector<Ref<VXKMV_GeometryElement>>& elements);
    // The sources of the semantic (an unknown name counts as the vertex semantic), in the
    // engine's order; empty when there is none.
    std::vector<Ref<VXKMV_GeometrySource>> geometrySourcesForSemantic(const std::string& semantic) const;
    // Logs its deprecation on every call.
    Ref<VXKMV_GeometrySource> geometrySourceForSemantic(const std::string& semantic) const;
    int64_t geometryElementCount() const;
    // Null for an index not below the count.
    Ref<VXKMV_GeometryElement> geometryElementAtIndex(int64_t index) const;
    // The type of element 0 (0 without one); the setter writes every element at once.
    int32_t primitiveType() const;
    void setPrimitiveType(int32_t type);
    std::string geometryDescription() const;
    std::string description() const override;
    // The engine's volumes of the geometry, under the scene lock.
    bool getBoundingBoxMin(TVXVector3* min, TVXVector3* max) override;
    bool getBoundingSphereCenter(TVXVector3* center, double* radius) override;

    // The materials in order, mirroring the engine geometry's; a presentation instance answers
    // their presentation materials. Edits change the list at once and the engine through
    // commands 0 (insert), 1 (remove) and 2 (replace).
    std::vector<Ref<VXKMV_Material>> materials();
    void insertMaterial(VXKMV_Material* material, uint64_t index);
    void removeMaterialAtIndex(uint64_t index);
    void replaceMaterialAtIndex(uint64_t index, VXKMV_Material* material);
    // An absent material changes nothing.
    void removeMaterial(VXKMV_Material* material);
    void removeAllMaterials();
    void setMaterials(const std::vector<Ref<VXKMV_Material>>& materials);
    Ref<VXKMV_Material> firstMaterial();
    // Replaces the first material, or inserts one into an empty list.
    void setFirstMaterial(VXKMV_Material* material);
    Ref<VXKMV_Material> materialWithName(const std::string& name);
    // "firstMaterial" or "materials[N]", then optionally "." and the rest of the path.
    bool parseKeyPath(const std::string& path, Ref<VXKMV_Material>* destination, std::optional<std::string>* rest);

private:
    friend class VXKMV_SimpleWrapper<VXKMV_Geometry, TVXGeometry>;
    VXKMV_Geometry(TVXGeometry* geometry, bool presentation);
    std::vector<Ref<VXKMV_Material>>& expandedMaterials();
    Ref<VXKMV_EdgeAntialiasingOptions> edgeAntialiasing_;
    std::optional<std::vector<Ref<VXKMV_Material>>> materials_;
};

class VXKMV_Morpher : public VXKMV_SimpleWrapper<VXKMV_Morpher, TVXMorpher>, public VXKMV_Animatable {
    KS_DECLARE_CLASS(VXKMV_Morpher)
public:
    ~VXKMV_Morpher() override;
    // Moves the animations to the new scene.
    void setSceneRef(TVXScene* scene) override;
    Ref<TVXAnimationTarget> animationTargetForKey(const std::string& keyPath) override { return targetForKey(keyPath); }
    VXKMV_EntityWrapper* animatableWrapper() override { return this; }
    static Ref<VXKMV_Morpher> morpher() { return makeWithRef(TVXMorpherCreate().get()); }
    static Ref<VXKMV_Morpher> morpherWithMorpherRef(TVXMorpher* morpher) { return withRef(morpher); }
    Ref<VXKMV_Morpher> presentationMorpher() const { return presentation(); }
    TVXMorpher* morpherRef() const { return ref(); }
    // A new morpher on a copy of the engine morpher, which shares the engine morph (so later
    // weight changes through either reach the same weights), with this one's weights and flag.
    Ref<VXKMV_Morpher> copy() const;

    // Command i + 1 with the key path "weight.i"; an index beyond the model weights (those of the
    // targets present when the wrapper read the engine) does nothing.
    void setWeight(double weight, uint64_t index);
    // 0 for an index out of range.
    double weightAtIndex(uint64_t index) const;
    // Command 0: morphing type 0 (normalised) for true, 1 (relative) for false.
    void setNormalizeWeights(bool flag);
    bool normalizeWeights() const;
    size_t countOfWeights() const { return weights_.size(); }

    void _syncModel();
    std::string description() const override;
    Ref<TVXAnimationTarget> targetForKey(const std::string& keyPath);
    static void applyCommand(RfTypeRef object, uint64_t commandID, RfTypeRef arguments, double duration);

    void _jsSetWeight(double weight, double index) {
        setWeight(static_cast<float>(weight), static_cast<uint32_t>(index));
    }
    double _jsWeightAtIndex(double index) const { return weightAtIndex(static_cast<uint32_t>(index)); }
    static const std::vector<std::string>& propertyKeys();
    static int baseTypeForProperty(const std::string& key);
    static std::string webScriptNameForSelector(const std::string& selector);

private:
    friend class VXKMV_SimpleWrapper<VXKMV_Morpher, TVXMorpher>;
    VXKMV_Morpher(TVXMorpher* morpher, bool presentation);

    bool normalized_ = false;
    std::vector<float> weights_;
};

// Skinners have no presentation form: nodes answer the model wrapper everywhere.
class VXKMV_Skinner : public VXKMV_SimpleWrapper<VXKMV_Skinner, TVXSkinner> {
    KS_DECLARE_CLASS(VXKMV_Skinner)
public:
    static Ref<VXKMV_Skinner> skinnerWithSkinnerRef(TVXSkinner* skinner) { return withRef(skinner); }
    TVXSkinner* skinnerRef() const { return ref(); }
    // The wrapper of the engine skeleton node, or null.
    Ref<VXKMV_Node> skeleton() const;
    // Flushes the queued commands (a clone just made must be in the engine), then, under the scene
    // lock, rebinds the skinner to the skeleton as a clone of its own (each joint to its
    // counterpart), else by joint names; null clears the skeleton. Whether it was bound.
    bool setSkeleton(VXKMV_Node* skeleton);
    int32_t countOfJoints() const;
    // The wrapper of the joint, null for an index not below the count.
    Ref<VXKMV_Node> objectInJointsAtIndex(uint64_t index) const;
    // The skin's base geometry; set at once.
    Ref<VXKMV_Geometry> skinGeometry() const;
    void setSkinGeometry(VXKMV_Geometry* geometry);
    // A new skinner on a copy of the engine skinner.
    Ref<VXKMV_Skinner> copy() const;

private:
    friend class VXKMV_SimpleWrapper<VXKMV_Skinner, TVXSkinner>;
    using VXKMV_SimpleWrapper::VXKMV_SimpleWrapper;
};
