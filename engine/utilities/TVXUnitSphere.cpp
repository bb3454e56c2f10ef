// The unit sphere of the debug shapes: a sphere primitive drawn as lines (16 segments, radius 1, a
// full turn), so that it takes its mesh from the shared cache and every helper that takes a node's
// geometry takes it.
#include "engine/math/TVXMatrix4x4.h"
#include "engine/primitives/TVXParametricGeometry.h"
#include "engine/primitives/TVXPrimitiveShapes.h"
#include "engine/utilities/TVXMeshHelpers.h"

Ref<TVXGeometry> TVXCreateUnitSphere() {
    Ref<TVXParametricGeometry> sphere = TVXParametricGeometryCreate(nullptr, &kTVXSphereCallBacks);
    if (!sphere) return nullptr;
    TVXParametricGeometrySetStringValue(sphere.get(), kTVXPrimitiveSphereType, kTVXPrimitiveTypeSphere);
    TVXParametricGeometrySetFloatValue(sphere.get(), kTVXPrimitiveRadius, 1);
    TVXParametricGeometrySetFloatValue(sphere.get(), kTVXPrimitiveRadialSpan, 1);
    TVXParametricGeometrySetIntValue(sphere.get(), kTVXPrimitiveSphereSegments, 16);
    TVXParametricGeometrySetIntValue(sphere.get(), kTVXPrimitiveType, kTVXMeshElementTypeLines);
    TVXMatrix4x4 identity;
    TVXMatrix4x4MakeIdentity(&identity);
    TVXParametricGeometrySetTransformValue(sphere.get(), &identity);
    TVXGeometry* geometry = TVXParametricGeometryAsGeometry(sphere.get());
    TVXGeometryRemoveAllMaterialsAndBindInfo(geometry);
    TVXGeometryAppendMaterial(geometry, TVXCreateDebugShapeMaterial().get());
    return Ref<TVXGeometry>(geometry);
}
