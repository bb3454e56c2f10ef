/*
 * Tests a subtree against a plane by carrying the plane into each node's local space, so vertices
 * are read as stored and never transformed. The camera test builds its plane from the camera
 * node's world matrix and runs the same recursion.
 */
#include "scene/VXKMV_Visibility.h"

#include <cmath>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/math/TVXMatrix4x4.h"
#include "scene/VXKMV_Node.h"

namespace {

// Vectors are rows multiplied from the left, so the translation sits in elements 12 to 14. It is
// left out here because a direction must not move with the node.
TVXVector3 rotate(const TVXMatrix4x4& m, const TVXVector3& v) {
    return {v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8], v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9],
            v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10]};
}

TVXVector3 transformPoint(const TVXMatrix4x4& m, const TVXVector3& v) {
    const TVXVector3 r = rotate(m, v);
    return {r.x + m.m[12], r.y + m.m[13], r.z + m.m[14]};
}

}  // namespace

bool VXKMV_NodeIsInFrontOfPlane(TVXNode* node, const TVXVector3& direction, const TVXVector3& point) {
    if (!node) return true;
    TVXMatrix4x4 inverse;
    TVXMatrix4x4MakeIdentity(&inverse);
    if (TVXTransforms* t = TVXNodeGetTransform(node)) {
        const TVXMatrix4x4* local = TVXTransformsGetMatrix(t);
        // A local matrix that cannot be inverted flattens the subtree: nothing of it is in front.
        if (local && !TVXMatrix4x4Invert(local, &inverse)) return false;
    }
    // For a node moved by -5 along z, a plane through the origin facing -z gets the local point z
    // = 5. A vertex at local z = 0 then gives (0 - 5) * -1 = 5 and is in front; one at local z = 5
    // gives 0 and fails.
    const TVXVector3 p = transformPoint(inverse, point);
    const TVXVector3 d = rotate(inverse, direction);
    auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey));
    TVXMesh* mesh = geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr;
    if (TVXMeshSource* positions =
            mesh ? VXTVX_MeshGetSourceWithSemanticAndInputSet(mesh, kTVXMeshSourceSemanticVertex, 0) : nullptr) {
        for (int64_t i = 0, n = VXTVX_MeshSourceGetCount(positions); i < n; ++i) {
            TVXVector3 v;
            if (!TVXMeshSourceGetValueAtIndexAsVector3(positions, &v, i)) continue;
            if ((v.x - p.x) * d.x + (v.y - p.y) * d.y + (v.z - p.z) * d.z <= 0) return false;
        }
    }
    // The children get the plane already in this node's space, since each removes only its own
    // local matrix. A null or empty child passes.
    for (RfIndex i = 0, n = TVXNodeGetChildNodesCount(node); i < n; ++i)
        if (!VXKMV_NodeIsInFrontOfPlane(TVXNodeGetChildNodeAtIndex(node, i), d, p)) return false;
    return true;
}

bool VXKMV_NodeCameraIsViewingTheObject(VXKMV_Node* cameraNode, VXKMV_Node* node) {
    TVXMatrix4x4 world;
    if (cameraNode)
        world = cameraNode->worldTransform();
    else
        TVXMatrix4x4MakeZero(&world);
    TVXVector3 front;
    TVXCameraGetFrontDirection(&front);
    TVXVector3 d = rotate(world, front);
    const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Without a camera node the zero matrix leaves the direction at zero, and this test avoids
    // dividing by it. Every vertex product is then 0, so any subtree with readable vertices is
    // reported as not viewed.
    if (length > 0) d = {d.x / length, d.y / length, d.z / length};
    const TVXVector3 p{world.m[12], world.m[13], world.m[14]};
    return VXKMV_NodeIsInFrontOfPlane(node ? node->nodeRef() : nullptr, d, p);
}
