#pragma once
// Scene-level routines: a camera node that frames a whole scene, a uniform rescaling of a scene,
// barycentres of meshes and node trees, a node's world rotation, a reproducible noise image and
// lookups of images by URL in a scene library. None of them locks: they run on the thread that
// owns the scene.

#include <cstdint>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXScene.h"

// A new node named "default camera" with a 45-degree camera looking at the centre of the root's
// box from the side opposite the up axis' usual view (+z, or −y for a z-up scene), with its
// clipping range around the box; with `framing`, the box is widened by a tenth on every side and
// the camera orbits to a three-quarter view. The node's matrix is meant for a child of the root.
// Null when the root has no box.
Ref<TVXNode> TVXCreateDefaultCameraNode(TVXScene* scene, bool framing);

// Positions (and pivot positions that are set), the first vertex source of each geometry's mesh,
// and the clipping ranges of lights and cameras (and cameras' focal depths), times the factor. A
// mesh shared by several nodes is scaled once per node.
void TVXApplyScaleFactorOnScene(TVXScene* scene, TVXFloat factor);
void TVXApplyScaleFactorOnNode(TVXNode* node, bool recursive, TVXFloat factor);
void TVXApplyScaleFactorOnMesh(TVXGeometry* geometry, TVXFloat factor);
// The first vertex source replaced at input set 0 by an immutable copy scaled by the factor.
void TVXApplyScaleFactorOnGeometry(TVXMesh* mesh, TVXFloat factor);
void TVXApplyScaleFactorOnLight(TVXLight* light, TVXFloat factor);
void TVXApplyScaleFactorOnCamera(TVXCamera* camera, TVXFloat factor);

// The mean of the first vertex source's values; false, with the point zero, without vertices.
bool TVXMeshBarycenter(TVXMesh* mesh, TVXVector3* out);
bool TVXGeometryBarycenter(TVXGeometry* geometry, TVXVector3* out);
// Over the node's geometry and, when recursive, every geometry below it, each vertex counted once
// in its own mesh's coordinates (no transforms applied).
bool TVXNodeBarycenter(TVXNode* node, bool recursive, TVXVector3* out);

// Transforms whose matrix is the rotation of the node's and its ancestors' matrices.
Ref<TVXTransforms> TVXNodeCopyWorldRotationTransforms(TVXNode* node);

// The same noise picture on every call: width × height RGBA bytes from a generator of its own
// (the C library's additive feedback generator, seeded with 0), so that no other user of the
// process-wide generator is disturbed. Null for an empty or oversized picture.
Ref<TVXImage> TVXCreateRandomImageWithSize(uint32_t width, uint32_t height);

// The last image entry of the library whose URL equals the URL, or null.
TVXImage* TVXLibraryGetImageWithURL(TVXLibraryRef library, const KsURL* url);
bool TVXLibraryContainsImageWithURL(TVXLibraryRef library, const KsURL* url);

// The generator behind the noise image, for its tests: the C library's random() sequence after
// srandom(seed), with a state of its own.
class TVXRandomGenerator {
public:
    explicit TVXRandomGenerator(uint32_t seed);
    // 31 random bits.
    int32_t next();

private:
    uint32_t state_[31];
    int front_ = 3, rear_ = 0;
};
