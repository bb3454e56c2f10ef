#pragma once
// The wrappers of what hangs on a node: lights, cameras, geometries, skinners and morphers. Here
// they hold only what nodes need of them (finding the one model wrapper of an engine object,
// presentation instances, the scene they belong to, the geometry's attribute key and volumes, the
// skinner's skeleton, copies of skinners and morphers); their own properties are built on top.

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXMorph.h"
#include "engine/math/TVXMathTypes.h"
#include "engine/utilities/TVXSkinner.h"
#include "scene/VXKMV_BoundingVolume.h"
#include "scene/VXKMV_Wrapper.h"

class VXKMV_Node;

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

class VXKMV_Light : public VXKMV_SimpleWrapper<VXKMV_Light, TVXLight> {
    KS_DECLARE_CLASS(VXKMV_Light)
public:
    static Ref<VXKMV_Light> light() { return makeWithRef(TVXLightCreate().get()); }
    static Ref<VXKMV_Light> lightWithLightRef(TVXLight* light) { return withRef(light); }
    Ref<VXKMV_Light> presentationLight() const { return presentation(); }
    TVXLight* lightRef() const { return ref(); }

private:
    friend class VXKMV_SimpleWrapper<VXKMV_Light, TVXLight>;
    using VXKMV_SimpleWrapper::VXKMV_SimpleWrapper;
};

class VXKMV_Camera : public VXKMV_SimpleWrapper<VXKMV_Camera, TVXCamera> {
    KS_DECLARE_CLASS(VXKMV_Camera)
public:
    static Ref<VXKMV_Camera> camera() { return makeWithRef(TVXCameraCreate().get()); }
    static Ref<VXKMV_Camera> cameraWithCameraRef(TVXCamera* camera) { return withRef(camera); }
    Ref<VXKMV_Camera> presentationCamera() const { return presentation(); }
    TVXCamera* cameraRef() const { return ref(); }

private:
    friend class VXKMV_SimpleWrapper<VXKMV_Camera, TVXCamera>;
    using VXKMV_SimpleWrapper::VXKMV_SimpleWrapper;
};

class VXKMV_Geometry : public VXKMV_SimpleWrapper<VXKMV_Geometry, TVXGeometry>, public VXKMV_BoundingVolume {
    KS_DECLARE_CLASS(VXKMV_Geometry)
public:
    static Ref<VXKMV_Geometry> geometry() { return makeWithRef(VXTVX_GeometryCreate().get()); }
    static Ref<VXKMV_Geometry> geometryWithGeometryRef(TVXGeometry* geometry) { return withRef(geometry); }
    Ref<VXKMV_Geometry> presentationGeometry() const { return presentation(); }
    TVXGeometry* geometryRef() const { return ref(); }
    // The node attribute a geometry hangs under.
    const char* keyForNodeAttributes() const;
    // The engine's volumes of the geometry, under the scene lock.
    bool getBoundingBoxMin(TVXVector3* min, TVXVector3* max) override;
    bool getBoundingSphereCenter(TVXVector3* center, double* radius) override;

private:
    friend class VXKMV_SimpleWrapper<VXKMV_Geometry, TVXGeometry>;
    using VXKMV_SimpleWrapper::VXKMV_SimpleWrapper;
};

class VXKMV_Morpher : public VXKMV_SimpleWrapper<VXKMV_Morpher, TVXMorpher> {
    KS_DECLARE_CLASS(VXKMV_Morpher)
public:
    static Ref<VXKMV_Morpher> morpher() { return makeWithRef(TVXMorpherCreate().get()); }
    static Ref<VXKMV_Morpher> morpherWithMorpherRef(TVXMorpher* morpher) { return withRef(morpher); }
    Ref<VXKMV_Morpher> presentationMorpher() const { return presentation(); }
    TVXMorpher* morpherRef() const { return ref(); }
    // A new morpher on a copy of the engine morpher.
    Ref<VXKMV_Morpher> copy() const;

private:
    friend class VXKMV_SimpleWrapper<VXKMV_Morpher, TVXMorpher>;
    using VXKMV_SimpleWrapper::VXKMV_SimpleWrapper;
};

// Skinners have no presentation form: nodes answer the model wrapper everywhere.
class VXKMV_Skinner : public VXKMV_SimpleWrapper<VXKMV_Skinner, TVXSkinner> {
    KS_DECLARE_CLASS(VXKMV_Skinner)
public:
    static Ref<VXKMV_Skinner> skinnerWithSkinnerRef(TVXSkinner* skinner) { return withRef(skinner); }
    TVXSkinner* skinnerRef() const { return ref(); }
    // The wrapper of the engine skeleton node, or null.
    Ref<VXKMV_Node> skeleton() const;
    // Sets the engine skeleton at once, under the scene lock.
    void setSkeleton(VXKMV_Node* skeleton);
    // A new skinner on a copy of the engine skinner.
    Ref<VXKMV_Skinner> copy() const;

private:
    friend class VXKMV_SimpleWrapper<VXKMV_Skinner, TVXSkinner>;
    using VXKMV_SimpleWrapper::VXKMV_SimpleWrapper;
};
