// The unit sphere of the debug shapes, on its own so that a sphere primitive can take its place.
// It is the sphere primitive's mesh (16 segments, radius 1, a full turn, as lines) on a plain
// geometry, so that everything that takes a node's geometry takes it.
#include "engine/primitives/TVXPrimitiveShapes.h"
#include "engine/utilities/TVXMeshHelpers.h"

Ref<TVXGeometry> TVXCreateUnitSphere() {
    Ref<TVXMesh> mesh = VXTVX_MeshCreateSphere(kTVXMeshElementTypeLines, 16, kTVXPrimitiveTypeSphere, 1, 1);
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
    TVXGeometryAppendMaterial(geometry.get(), TVXCreateDebugShapeMaterial().get());
    return geometry;
}
