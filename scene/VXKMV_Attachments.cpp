/*
 * Geometry bounds and skinner access are implemented here, next to helpers for typed values and
 * animation targets. The bounds and skinner methods first test their engine reference and without
 * it answer null, false or 0, or do nothing. Bounds, skeleton access and copying hold a
 * VXKMV_SceneLocker on the wrapper's scene while they call the engine.
 */
#include "scene/VXKMV_Attachments.h"

#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXValue.h"
#include "platform/Rf/RfArray.h"
#include "scene/VXKMV_Node.h"
#include "scene/VXKMV_Transaction.h"

KS_DEFINE_CLASS(VXKMV_Skinner, VXKMV_EntityWrapper, nullptr)

const void* VXKMV_ValueBytesOfType(RfTypeRef arguments, TVXBaseType type) {
    // The pointer leads into the value's own storage, so the value must stay alive while it is
    // used. A different type or an empty value gives null, so callers never read bytes of the
    // wrong layout.
    auto* value = TVXObjectCast<TVXValue>(arguments);
    if (!value || TVXValueGetType(value) != type || TVXValueGetCount(value) < 1) return nullptr;
    return TVXValueGetBytes(value);
}

Ref<TVXAnimationTarget> VXKMV_AnimationTargetWithValue(const KsObject* object) {
    return TVXAnimationTargetCreate(object, nullptr, kTVXBaseTypeNone, kTVXTypeSemanticValue);
}

const char* VXKMV_Geometry::keyForNodeAttributes() const { return kTVXGeometryKey; }

bool VXKMV_Geometry::getBoundingBoxMin(TVXVector3* min, TVXVector3* max) {
    if (!geometryRef()) return false;
    VXKMV_SceneLocker hold(sceneRef());
    return TVXGetBoundingBox(geometryRef(), false, min, max);
}

bool VXKMV_Geometry::getBoundingSphereCenter(TVXVector3* center, double* radius) {
    if (!geometryRef()) return false;
    VXKMV_SceneLocker hold(sceneRef());
    // Filled locally so that center and radius change only on success.
    TVXSphere s{};
    if (!TVXGetBoundingSphere(geometryRef(), false, &s)) return false;
    *center = s.center;
    *radius = s.radius;
    return true;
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

bool VXKMV_Skinner::setSkeleton(VXKMV_Node* skeleton) {
    if (!skinnerRef()) return false;
    // Pending transaction work is flushed before the lock is taken and the skeleton replaced.
    VXKMV_Transaction::flush();
    VXKMV_SceneLocker hold(sceneRef());
    if (!skeleton || !skeleton->nodeRef()) {
        TVXSkinnerSetSkeleton(skinnerRef(), nullptr);
        return true;
    }
    // Matching by node names is a fallback, tried only if the first transposition fails.
    return TVXSkinnerTransposeSkeleton(skinnerRef(), skeleton->nodeRef()) ||
           TVXSkinnerTransposeSkeletonUsingNodeNames(skinnerRef(), skeleton->nodeRef());
}

int32_t VXKMV_Skinner::countOfJoints() const {
    RfArrayRef joints = skinnerRef() ? TVXSkinnerGetJoints(skinnerRef()) : nullptr;
    return joints ? static_cast<int32_t>(RfArrayGetCount(joints)) : 0;
}

Ref<VXKMV_Node> VXKMV_Skinner::objectInJointsAtIndex(uint64_t index) const {
    RfArrayRef joints = skinnerRef() ? TVXSkinnerGetJoints(skinnerRef()) : nullptr;
    // index is unsigned, so one comparison covers the range: with 3 joints, index 3 already gives
    // null.
    if (!joints || index >= static_cast<uint64_t>(RfArrayGetCount(joints))) return nullptr;
    auto* joint =
        static_cast<TVXNode*>(const_cast<KsObject*>(RfArrayGetObjectAtIndex(joints, static_cast<RfIndex>(index))));
    return VXKMV_Node::nodeWithNodeRef(joint);
}

Ref<VXKMV_Geometry> VXKMV_Skinner::skinGeometry() const {
    TVXSkin* skin = skinnerRef() ? TVXSkinnerGetSkin(skinnerRef()) : nullptr;
    TVXGeometry* base = skin ? TVXSkinGetBaseGeometry(skin) : nullptr;
    return base ? VXKMV_Geometry::geometryWithGeometryRef(base) : nullptr;
}

// A null wrapper is passed on as a null base geometry. Without a skin the call does nothing.
void VXKMV_Skinner::setSkinGeometry(VXKMV_Geometry* geometry) {
    TVXSkin* skin = skinnerRef() ? TVXSkinnerGetSkin(skinnerRef()) : nullptr;
    if (skin) TVXSkinSetBaseGeometry(skin, geometry ? geometry->geometryRef() : nullptr);
}

Ref<VXKMV_Skinner> VXKMV_Skinner::copy() const {
    if (!skinnerRef()) return nullptr;
    VXKMV_SceneLocker hold(sceneRef());
    // The temporary from TVXSkinnerCreateCopy lasts until the end of this statement, so the
    // wrapper has to take its own reference inside makeWithRef.
    Ref<VXKMV_Skinner> s = makeWithRef(TVXSkinnerCreateCopy(skinnerRef()).get());
    // Gives the copy the same scene, so that its own calls lock that scene too.
    if (s) s->setSceneRef(sceneRef());
    return s;
}
