/*
 * Builds a default camera that fits a scene, scales scene content by a factor, averages vertex
 * positions, gathers a node's world rotation, makes a reproducible noise image and finds library
 * images by URL. Scaling fans out from a node to its transform, mesh, light and camera, so that
 * positions, sizes and depth ranges change together. The node traversals use an explicit stack
 * instead of recursion. The barycentre functions all rest on one helper that adds to a running
 * sum, which lets several meshes be averaged as one set of vertices.
 */
#include "engine/utilities/TVXSceneUtilities.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/math/TVXVector.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyContext.h"

namespace {

TVXVector3 add(TVXVector3 a, TVXVector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
TVXVector3 sub(TVXVector3 a, TVXVector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
TVXVector3 mul(TVXVector3 a, TVXFloat s) { return {a.x * s, a.y * s, a.z * s}; }

TVXMatrix4x4 translation(TVXVector3 t) {
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeTranslation(&m, &t);
    return m;
}

// Applies a first and b second, so chains read from left to right and a parent's matrix belongs on
// the right.
TVXMatrix4x4 then(const TVXMatrix4x4& a, const TVXMatrix4x4& b) {
    TVXMatrix4x4 out;
    TVXMatrix4x4Mult(&a, &b, &out);
    return out;
}

// The values of a source as up to four components each.
std::vector<TVXVector4> valuesOf(TVXMeshSource* source) {
    std::vector<TVXVector4> out;
    const int64_t components = VXTVX_MeshSourceGetComponentsCountPerValue(source);
    for (int64_t i = 0, n = VXTVX_MeshSourceGetCount(source); i < n; ++i) {
        // Components the source lacks stay zero, including the fourth of a three-component
        // position.
        TVXVector4 v = {0, 0, 0, 0};
        if (components >= 4) {
            TVXMeshSourceGetValueAtIndexAsVector4(source, &v, i);
        } else if (components == 3) {
            TVXVector3 three;
            TVXMeshSourceGetValueAtIndexAsVector3(source, &three, i);
            v = {three.x, three.y, three.z, 0};
        } else if (components == 2) {
            TVXVector2 two;
            TVXMeshSourceGetValueAtIndexAsVector2(source, &two, i);
            v = {two.x, two.y, 0, 0};
        }
        out.push_back(v);
    }
    return out;
}

// The sum of the first vertex source's positions and their number.
int64_t sumVertices(TVXMesh* mesh, TVXVector3* sum) {
    // Adds to the caller's sum instead of overwriting it, so the caller must start it at zero. A
    // missing mesh or vertex source adds nothing and counts as 0.
    TVXMeshSource* vertices = mesh ? TVXMeshGetVertexes(mesh) : nullptr;
    if (!vertices) return 0;
    const std::vector<TVXVector4> values = valuesOf(vertices);
    for (const TVXVector4& v : values) *sum = add(*sum, {v.x, v.y, v.z});
    return int64_t(values.size());
}

TVXMesh* meshOfNode(TVXNode* node) {
    auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey));
    return geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr;
}

// Keeps just the rotation of an affine matrix, dropping translation and scale. A matrix that
// cannot be decomposed counts as no rotation.
TVXMatrix4x4 rotationOf(const TVXMatrix4x4* m) {
    TVXQuaternion q;
    TVXMatrix4x4 r;
    if (TVXMatrix4x4GetAffineTransforms(m, nullptr, &q, nullptr))
        TVXMatrix4x4MakeRotation(&r, &q);
    else
        TVXMatrix4x4MakeIdentity(&r);
    return r;
}

}  // namespace

// Places the camera in front of the scene's bounding box, looking at its centre, then sets the
// depth range from the distances to the box. The node is returned without being attached to the
// scene. Null when the root is missing or has no bounding box.
Ref<TVXNode> TVXCreateDefaultCameraNode(TVXScene* scene, bool framing) {
    if (!TVX_CHECK_ARGUMENT(scene)) return nullptr;
    TVXNode* root = VXTVX_SceneGetRootNode(scene);
    TVXVector3 lo, hi;
    if (!root || !TVXGetBoundingBox(root, true, &lo, &hi)) return nullptr;
    if (framing) {
        // Grows the box by a tenth of its size on each side: an extent from 0 to 10 becomes -1 to
        // 11.
        const TVXVector3 margin = mul(sub(hi, lo), 0.1);
        lo = sub(lo, margin);
        hi = add(hi, margin);
    }
    // Multiplied in at the end, it makes the node's matrix relative to the root, so that as a
    // child of the root the camera lands at the computed place. A root matrix without an inverse
    // is treated as identity.
    TVXMatrix4x4 inverseRoot;
    if (!TVXMatrix4x4Invert(TVXTransformsGetMatrix(TVXNodeGetTransform(root)), &inverseRoot))
        TVXMatrix4x4MakeIdentity(&inverseRoot);

    Ref<TVXNode> node = TVXNodeCreate();
    Ref<TVXCamera> camera = TVXCameraCreate();
    TVXNodeSetAttribute(node.get(), kTVXCameraKey, camera.get());
    TVXNodeSetName(node.get(), RfStringCreateWithText("default camera").get());
    TVXProjectionInfos* projection = TVXCameraGetProjectionInfosPtr(camera.get());
    TVXProjectionInfosSetYFov(projection, 45);

    const TVXVector3 center = mul(add(lo, hi), 0.5);
    TVXVector3 up;
    TVXSceneGetUpAxis(scene, &up);
    // Must come before zUp is worked out: a zero axis has x and y equal to zero and would pass for
    // a z-up scene.
    if (up.x == 0 && up.y == 0 && up.z == 0) up = {0, 1, 0};
    const TVXVector3 half = mul(sub(hi, lo), 0.5);
    // The factor is 1 / tan(22.5°), half of the 45° field of view set above: it is the distance at
    // which a half extent just fills half the view.
    const TVXVector3 reach = mul(half, 2.414213562373095);
    const bool zUp = up.x == 0 && up.y == 0;
    // The depth half extent is added so that the distance counts from the face nearest the camera.
    // For a box of side 2 at the origin with y up, the eye sits at z = 2.414 + 1 = 3.414.
    TVXVector3 eye = center;
    if (zUp)
        eye.y -= std::max(reach.z, reach.x) + half.y;
    else
        eye.z += std::max(reach.y, reach.x) + half.z;

    TVXMatrix4x4 view, cameraMatrix;
    TVXMatrix4x4MakeLookAt(&view, &eye, &center, &up);
    // The look-at matrix takes the world to the camera, while a node's matrix places the camera in
    // the world, hence the inverse.
    if (!TVXMatrix4x4Invert(&view, &cameraMatrix)) TVXMatrix4x4MakeIdentity(&cameraMatrix);
    if (framing) {
        // Both choices tilt by 22.5° about x and turn by 45° about the vertical axis, which is z
        // in a z-up scene and y otherwise.
        const TVXVector3 angles =
            up.y == 0 && up.z != 0 ? TVXVector3{-M_PI / 8, 0, M_PI / 4} : TVXVector3{-M_PI / 8, M_PI / 4, 0};
        TVXMatrix4x4 orbit;
        TVXMatrix4x4MakeEulerRotation(&orbit, &angles);
        // Moving the centre to the origin, rotating and moving back swings the camera around the
        // centre, so its distance to it does not change.
        cameraMatrix = then(then(then(cameraMatrix, translation(mul(center, -1))), orbit), translation(center));
    }
    cameraMatrix = then(cameraMatrix, inverseRoot);
    TVXTransformsSetTransformMatrix(TVXNodeGetTransform(node.get()), &cameraMatrix);

    TVXVector3 reference = center;
    if (zUp)
        reference.y = lo.y;
    else
        reference.z = lo.z;
    TVXFloat zNear = TVXVector3Distance(&eye, &reference);
    TVXFloat zFar = TVXVector3Distance(&eye, &hi);
    if (zNear != 0 && zFar != 0) {
        const float ratio = static_cast<float>(zFar / zNear);
        // Spreads the two planes by the same factor until far / near is 250; a larger ratio is
        // left alone. With a ratio of 2.5, s is 0.1: near shrinks to a tenth and far grows
        // tenfold, giving 2.5 × 100 = 250. Equal or zero distances would otherwise leave a poor
        // range, and zeros are kept out by the test above.
        if (ratio < 250) {
            const float s = std::sqrt(ratio / 250.0f);
            zNear *= s;
            zFar /= s;
        }
    }
    TVXProjectionInfosSetZFar(projection, zFar);
    TVXProjectionInfosSetZNear(projection, zNear);
    return node;
}

void TVXApplyScaleFactorOnScene(TVXScene* scene, TVXFloat factor) {
    if (!TVX_CHECK_ARGUMENT(scene)) return;
    if (TVXNode* root = VXTVX_SceneGetRootNode(scene)) TVXApplyScaleFactorOnNode(root, true, factor);
}

// Scales each node's position and pivot along with its contents, leaving rotation and scale alone,
// so the layout keeps its proportions. A null node does nothing.
void TVXApplyScaleFactorOnNode(TVXNode* node, bool recursive, TVXFloat factor) {
    std::vector<TVXNode*> pending;
    if (node) pending.push_back(node);
    while (!pending.empty()) {
        TVXNode* n = pending.back();
        pending.pop_back();
        TVXTransforms* transforms = TVXNodeGetTransform(n);
        const TVXVector3 position = mul(*TVXTransformsGetPosition(transforms), factor);
        TVXTransformsSetPosition(transforms, &position);
        if (const TVXVector3* pivot = TVXTransformsGetPivotPosition(transforms);
            pivot && (pivot->x != 0 || pivot->y != 0 || pivot->z != 0)) {
            const TVXVector3 scaled = mul(*pivot, factor);
            TVXTransformsSetPivotPosition(transforms, &scaled);
        }
        if (auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(n, kTVXGeometryKey)))
            TVXApplyScaleFactorOnMesh(geometry, factor);
        if (auto* light = TVXObjectCast<TVXLight>(TVXNodeGetAttribute(n, kTVXLightKey)))
            TVXApplyScaleFactorOnLight(light, factor);
        if (auto* camera = TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(n, kTVXCameraKey)))
            TVXApplyScaleFactorOnCamera(camera, factor);
        // Children are pushed last to first, so the stack hands them back in their own order.
        if (recursive)
            for (RfIndex i = TVXNodeGetChildNodesCount(n); i-- > 0;)
                pending.push_back(TVXNodeGetChildNodeAtIndex(n, i));
    }
}

void TVXApplyScaleFactorOnMesh(TVXGeometry* geometry, TVXFloat factor) {
    if (!TVX_CHECK_ARGUMENT(geometry)) return;
    if (TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry)) TVXApplyScaleFactorOnGeometry(mesh, factor);
}

// Rewrites the first vertex source as 32-bit floats, whatever its component type was, keeping the
// value count. Normals need no change, since a uniform positive factor does not turn them.
void TVXApplyScaleFactorOnGeometry(TVXMesh* mesh, TVXFloat factor) {
    if (!TVX_CHECK_ARGUMENT(mesh)) return;
    TVXMeshSource* vertices = TVXMeshGetVertexes(mesh);
    if (!vertices) return;
    const int64_t components = std::clamp<int64_t>(VXTVX_MeshSourceGetComponentsCountPerValue(vertices), 1, 4);
    std::vector<float> scaled;
    for (const TVXVector4& v : valuesOf(vertices)) {
        const TVXFloat c[4] = {v.x, v.y, v.z, v.w};
        // A fourth (homogeneous) component stays as it is.
        for (int64_t k = 0; k < components; ++k) scaled.push_back(static_cast<float>(k < 3 ? c[k] * factor : c[k]));
    }
    Ref<RfData> data = RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(scaled.data()),
                                    RfIndex(scaled.size() * sizeof(float)));
    Ref<TVXMeshSource> replacement = VXTVX_MeshSourceCreate(
        data.get(), kTVXMeshSourceSemanticVertex, VXTVX_MeshSourceGetCount(vertices), components, kRfNumberFloat32Type);
    // The old source stays in place if the replacement could not be created.
    if (replacement) TVXMeshSetSourceWithInputSet(mesh, replacement.get(), 0);
}

void TVXApplyScaleFactorOnLight(TVXLight* light, TVXFloat factor) {
    if (!TVX_CHECK_ARGUMENT(light)) return;
    TVXLightSetZNear(light, TVXLightGetZNear(light) * factor);
    TVXLightSetZFar(light, TVXLightGetZFar(light) * factor);
}

// Only lengths are scaled: focal depth and the two clipping planes. The field of view is an angle
// and stays.
void TVXApplyScaleFactorOnCamera(TVXCamera* camera, TVXFloat factor) {
    if (!TVX_CHECK_ARGUMENT(camera)) return;
    TVXCameraSetFocalDepth(camera, TVXCameraGetFocalDepth(camera) * factor);
    TVXProjectionInfos* p = TVXCameraGetProjectionInfosPtr(camera);
    TVXProjectionInfosSetZNear(p, TVXProjectionInfosGetZNear(p) * factor);
    TVXProjectionInfosSetZFar(p, TVXProjectionInfosGetZFar(p) * factor);
}

// The plain mean of the first vertex source's positions, so densely tessellated areas pull it
// towards them. Without vertices the result is zero and the return false, which tells it apart
// from a real mean at the origin.
bool TVXMeshBarycenter(TVXMesh* mesh, TVXVector3* out) {
    if (!TVX_CHECK_ARGUMENT(out)) return false;
    TVXVector3 sum = {0, 0, 0};
    const int64_t count = sumVertices(mesh, &sum);
    *out = count ? mul(sum, 1.0 / TVXFloat(count)) : TVXVector3{0, 0, 0};
    return count > 0;
}

bool TVXGeometryBarycenter(TVXGeometry* geometry, TVXVector3* out) {
    if (!TVX_CHECK_ARGUMENT(geometry) || !TVX_CHECK_ARGUMENT(out)) return false;
    TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry);
    if (!mesh) {
        *out = {0, 0, 0};
        return false;
    }
    return TVXMeshBarycenter(mesh, out);
}

// Weighs by vertex, not by mesh: one mesh of 3 vertices summing to x = 3 and another of 1 vertex
// at x = 5 give 8 / 4 = 2. Positions are used as the meshes store them, with no node transform
// applied.
bool TVXNodeBarycenter(TVXNode* node, bool recursive, TVXVector3* out) {
    if (!TVX_CHECK_ARGUMENT(node) || !TVX_CHECK_ARGUMENT(out)) return false;
    TVXVector3 sum = {0, 0, 0};
    int64_t count = 0;
    std::vector<TVXNode*> pending{node};
    while (!pending.empty()) {
        TVXNode* n = pending.back();
        pending.pop_back();
        count += sumVertices(meshOfNode(n), &sum);
        if (recursive)
            for (RfIndex i = 0, c = TVXNodeGetChildNodesCount(n); i < c; ++i)
                pending.push_back(TVXNodeGetChildNodeAtIndex(n, i));
    }
    *out = count ? mul(sum, 1.0 / TVXFloat(count)) : TVXVector3{0, 0, 0};
    return count > 0;
}

Ref<TVXTransforms> TVXNodeCopyWorldRotationTransforms(TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(node)) return nullptr;
    TVXMatrix4x4 rotation = rotationOf(TVXTransformsGetMatrix(TVXNodeGetTransform(node)));
    // Climbs to the root, putting each ancestor's rotation on the right. Scale is stripped at
    // every level rather than from the finished product, so an uneven scale above a rotated node
    // cannot skew the result.
    for (TVXNode* a = TVXNodeGetParent(node); a; a = TVXNodeGetParent(a))
        rotation = then(rotation, rotationOf(TVXTransformsGetMatrix(TVXNodeGetTransform(a))));
    Ref<TVXTransforms> transforms = TVXTransformsCreate();
    TVXTransformsSetTransformMatrix(transforms.get(), &rotation);
    return transforms;
}

TVXRandomGenerator::TVXRandomGenerator(uint32_t seed) {
    // The seeding of the C library: a multiplicative congruential start, then 310 values dropped.
    int32_t word = seed == 0 ? 1 : int32_t(seed);
    state_[0] = uint32_t(word);
    for (int i = 1; i < 31; ++i) {
        // Computes 16807 · word mod 2147483647 without overflowing 32 bits, by splitting word at
        // 127773 = 2147483647 / 16807, with remainder 2836. From 1 the next words are 16807 and
        // 282475249.
        const int32_t hi = word / 127773, lo = word % 127773;
        word = 16807 * lo - 2836 * hi;
        if (word < 0) word += 2147483647;
        state_[i] = uint32_t(word);
    }
    for (int i = 0; i < 310; ++i) next();
}

int32_t TVXRandomGenerator::next() {
    // An additive lagged generator: the word at front_ absorbs the one at rear_, wrapping as
    // unsigned arithmetic does. Both positions advance together, so their distance around the 31
    // words never changes.
    state_[front_] += state_[rear_];
    // The lowest bit is dropped, leaving a value from 0 to 2147483647 that is never negative.
    const int32_t result = int32_t(state_[front_] >> 1);
    front_ = (front_ + 1) % 31;
    rear_ = (rear_ + 1) % 31;
    return result;
}

Ref<TVXImage> TVXCreateRandomImageWithSize(uint32_t width, uint32_t height) {
    // Beyond this the picture is no noise texture but an allocation a caller did not mean.
    constexpr uint64_t kLargest = uint64_t(1) << 28;
    const uint64_t bytes = uint64_t(width) * height * 4;
    // The limit is inclusive: 8192 x 8192 at 4 bytes per pixel is exactly 2^28 bytes and still
    // passes.
    if (width == 0 || height == 0 || bytes > kLargest) {
        TVX_LOG_ERROR("TVXCreateRandomImageWithSize: no picture of %d x %d", int64_t(width), int64_t(height));
        return nullptr;
    }
    std::vector<uint8_t> pixels(bytes);
    // The fixed seed makes the bytes the same on every call, so two images of equal size hold
    // equal noise.
    TVXRandomGenerator generator(0);
    for (uint8_t& byte : pixels) {
        const float x = static_cast<float>(generator.next() / 2147483647.0);
        const float scaled = x * 255;
        byte = scaled < 255 ? uint8_t(scaled) : 127;
    }
    Ref<DyColorSpace> space = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
    if (!space) return nullptr;
    Ref<DyContext> context = DyBitmapContextCreate(pixels.data(), width, height, 8, size_t(width) * 4, space.get(),
                                                   kDyImageAlphaPremultipliedLast);
    if (!context) return nullptr;
    Ref<DyImage> image = DyBitmapContextCreateImage(context.get());
    return image ? TVXImageCreateWithDyImage(image.get()) : nullptr;
}

TVXImage* TVXLibraryGetImageWithURL(TVXLibraryRef library, const KsURL* url) {
    if (!TVX_CHECK_ARGUMENT(library) || !TVX_CHECK_ARGUMENT(url)) return nullptr;
    RfIndex count = 0;
    RfTypeRef* images = TVXLibraryCopyEntriesWithKind(library, TVXImageGetTypeID(), &count);
    TVXImage* found = nullptr;
    for (RfIndex i = 0; i < count; ++i) {
        auto* image = TVXObjectCast<TVXImage>(images[i]);
        const KsURL* own = image ? TVXImageGetURL(image) : nullptr;
        // The loop does not stop at a match, so when several images share the URL the last one
        // listed is returned. Images without a URL are passed over.
        if (own && own->isEqual(url)) found = image;
    }
    // Only the array of entries is freed here; the image found is handed back without taking a
    // reference for the caller.
    TVXFree(images);
    return found;
}

bool TVXLibraryContainsImageWithURL(TVXLibraryRef library, const KsURL* url) {
    return TVXLibraryGetImageWithURL(library, url) != nullptr;
}
