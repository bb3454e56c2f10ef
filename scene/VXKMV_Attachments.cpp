#include "scene/VXKMV_Attachments.h"

#include "engine/core/TVXNodeAttributes.h"
#include "scene/VXKMV_Node.h"

KS_DEFINE_CLASS(VXKMV_Light, VXKMV_EntityWrapper, nullptr)
KS_DEFINE_CLASS(VXKMV_Camera, VXKMV_EntityWrapper, nullptr)
KS_DEFINE_CLASS(VXKMV_Geometry, VXKMV_EntityWrapper, nullptr)
KS_DEFINE_CLASS(VXKMV_Morpher, VXKMV_EntityWrapper, nullptr)
KS_DEFINE_CLASS(VXKMV_Skinner, VXKMV_EntityWrapper, nullptr)

const char* VXKMV_Geometry::keyForNodeAttributes() const { return kTVXGeometryKey; }

bool VXKMV_Geometry::getBoundingBoxMin(TVXVector3* min, TVXVector3* max) {
    if (!geometryRef()) return false;
    VXKMV_SceneLocker hold(sceneRef());
    return TVXGetBoundingBox(geometryRef(), false, min, max);
}

bool VXKMV_Geometry::getBoundingSphereCenter(TVXVector3* center, double* radius) {
    if (!geometryRef()) return false;
    VXKMV_SceneLocker hold(sceneRef());
    TVXSphere s{};
    if (!TVXGetBoundingSphere(geometryRef(), false, &s)) return false;
    *center = s.center;
    *radius = s.radius;
    return true;
}

Ref<VXKMV_Morpher> VXKMV_Morpher::copy() const {
    if (!morpherRef()) return nullptr;
    VXKMV_SceneLocker hold(sceneRef());
    Ref<VXKMV_Morpher> m = makeWithRef(TVXMorpherCreateCopy(morpherRef()).get());
    if (m) m->setSceneRef(sceneRef());
    return m;
}

Ref<VXKMV_Node> VXKMV_Skinner::skeleton() const {
    if (!skinnerRef()) return nullptr;
    TVXNode* node = nullptr;
    {
        VXKMV_SceneLocker hold(sceneRef());
        node = TVXSkinnerGetSkeleton(skinnerRef());
    }
    return VXKMV_Node::nodeWithNodeRef(node);
}

void VXKMV_Skinner::setSkeleton(VXKMV_Node* skeleton) {
    if (!skinnerRef()) return;
    VXKMV_SceneLocker hold(sceneRef());
    TVXSkinnerSetSkeleton(skinnerRef(), skeleton ? skeleton->nodeRef() : nullptr);
}

Ref<VXKMV_Skinner> VXKMV_Skinner::copy() const {
    if (!skinnerRef()) return nullptr;
    VXKMV_SceneLocker hold(sceneRef());
    Ref<VXKMV_Skinner> s = makeWithRef(TVXSkinnerCreateCopy(skinnerRef()).get());
    if (s) s->setSceneRef(sceneRef());
    return s;
}
