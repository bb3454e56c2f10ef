#pragma once
// The mesh value that mesh ports carry: a primitive mode, five component streams, sixteen
// texture images, a point size or a volume size, an optional transformation and, for meshes
// made from 3-D files, a wrapped engine geometry whose streams and textures are produced on first
// request by the layers that own streams and images. Meshes are immutable once made (only those
// caches fill in later) and are not archived.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/core/TVXGeometry.h"
#include "runtime/VXObject.h"

enum VXMeshMode : int32_t {
    VXMeshModeTriangleStrip = 0,
    VXMeshModeLineStrip = 1,
    VXMeshModePointSprites = 2,
    VXMeshModeVolume = 3,
    VXMeshModeTriangles = 4,
    VXMeshModeTriangleFan = 5,
    VXMeshModeQuads = 6,
    VXMeshModeQuadStrip = 7,
    VXMeshModePolygon = 8,
    VXMeshModePoints = 9,
    VXMeshModeLines = 10,
    VXMeshModeLineLoop = 11,
    VXMeshModeEngineGeometry = 12,
};

enum VXMeshComponent : int32_t {
    VXMeshComponentVertices = 0,
    VXMeshComponentColors = 1,
    VXMeshComponentNormals = 2,
    VXMeshComponentIndices = 3,
    VXMeshComponentTexCoords = 4,
    VXMeshComponentTexture0 = 5,
    VXMeshComponentPointSize = 21,
    VXMeshComponentVolumeWidth = 22,
    VXMeshComponentVolumeHeight = 23,
    VXMeshComponentVolumeDepth = 24,
    VXMeshComponentSourceGeometry = 25,
};

// The vocabularies meshes share with OpenGL, the 3-D engine and typed arrays.
// The OpenGL primitive of modes 0..11 (point sprites are drawn as points); 0 for any other.
constexpr uint32_t GLModeFromMeshMode(int32_t mode) {
    constexpr uint32_t modes[] = {5, 3, 0x8861, 5, 4, 6, 7, 8, 9, 0, 1, 2};
    return mode >= 0 && mode < 12 ? modes[mode] : 0;
}
// The engine mesh-source semantic of components 0..4: vertex, colour, normal, none (indices),
// texture coordinate; 8 (none) for any other.
constexpr uint32_t TVXSemanticFromComponentType(int32_t component) {
    constexpr uint32_t semantics[] = {0, 2, 1, 8, 3};
    return component >= 0 && component < 5 ? semantics[component] : 8;
}
// Array types of the platform number types: float → float, double and the 64-bit graphics float
// → double, index and integer → none (0), as is any other.
constexpr int32_t VXArrayTypeFromRfNumberType(int64_t numberType) {
    switch (numberType) {
        case 12: return 10;
        case 13:
        case 16: return 11;
        default: return 0;
    }
}
constexpr int64_t RfNumberTypeFromVXArrayType(int32_t type) { return type == 10 ? 12 : type == 11 ? 13 : 0; }

// {minimum x, y, z; maximum x, y, z}.
struct VXMeshBoundingBox {
    double min[3];
    double max[3];
};

// One replacement: a value and the component code it goes to.
using VXMeshPair = std::pair<KsValue, int32_t>;

class VXMesh : public VXObject {
    KS_DECLARE_CLASS(VXMesh)
public:
    static constexpr size_t kComponentCount = 5;
    static constexpr size_t kTextureCount = 16;
    static constexpr int32_t kModeCount = 13;

    // `initWithMode:`: null for a mode of 13 or more (negative modes included).
    static Ref<VXMesh> makeWithMode(int32_t mode);
    // `initWithMode:streamsAndTypes:`: null for a bad mode, no pairs or an absent first value, and
    // for a code outside 0..25. Values are stored as given: wrapping structures into streams and
    // the point-sprite texture rule belong to the callers above (patches/mesh/VXMeshValues.h).
    static Ref<VXMesh> makeWithModeAndPairs(int32_t mode, const std::vector<VXMeshPair>& pairs);
    // `initWithMesh:byReplacingStreamsAndTypes:`: null for an absent mesh or a bad code.
    static Ref<VXMesh> makeWithMeshReplacing(const VXMesh* mesh, const std::vector<VXMeshPair>& pairs);
    static Ref<VXMesh> makeWithMesh(const VXMesh* mesh) { return makeWithMeshReplacing(mesh, {}); }
    static Ref<VXMesh> makeWithGeometry(TVXGeometry* geometry);

    int32_t mode() const { return mode_; }
    // Component 0..4 (vertices, colours, normals, indices, texture coordinates) as stored, or null.
    const KsValue& component(size_t index) const { return components_[index]; }
    // Texture 0..15 as stored (images, held by their base so that meshes stay below images).
    KsObject* texture(size_t index) const { return textures_[index].get(); }
    TVXGeometry* sourceGeometry() const { return sourceGeometry_.get(); }

    float pointSize() const { return size_.pointSize; }
    uint64_t volumeWidth() const { return size_.volume[0]; }
    uint64_t volumeHeight() const { return size_.volume[1]; }
    uint64_t volumeDepth() const { return size_.volume[2]; }

    // The engine mesh's box through the transformation (all eight corners), computed on first
    // request; none for a mesh without source geometry and once vertices were replaced.
    std::optional<VXMeshBoundingBox> boundingBox();
    void setTransformation(const double* matrix16);
    const std::optional<std::array<double, 16>>& transformation() const { return transformation_; }
    bool flipCulling() const { return (flags_ & 1) != 0; }
    void setFlipCulling(bool flip) { flags_ = flip ? (flags_ | 1) : (flags_ & ~uint64_t(1)); }

    // Bit t: component or texture with code t was replaced (mode 12) / already produced from the
    // source geometry.
    uint64_t dirtyBits() const { return dirty_; }
    uint64_t updatedBits() const { return updated_; }
    bool isComponentSettled(int32_t code) const { return ((dirty_ | updated_) >> code) & 1; }
    // The caches of an engine-geometry mesh, filled by the stream and image layers.
    void _fillComponent(int32_t code, const KsValue& value);
    void _fillTexture(size_t index, Ref<KsObject> image);
    void _setTexture(size_t index, Ref<KsObject> image) { textures_[index] = std::move(image); }
    // The engine-side form (built by the mesh patches' bridge), kept for the mesh's life.
    KsObject* _engineMesh() const { return engineMesh_.get(); }
    void _setEngineMesh(Ref<KsObject> mesh) { engineMesh_ = std::move(mesh); }

    std::string description() const override;

protected:
    ~VXMesh() override;
    VXMesh();

private:
    enum class BoxState { Absent, None, Computed };
    bool apply(const KsValue& value, int32_t code, bool replacing);

    int32_t mode_ = 0;
    std::array<KsValue, kComponentCount> components_;
    std::array<Ref<KsObject>, kTextureCount> textures_;
    Ref<TVXGeometry> sourceGeometry_;
    Ref<KsObject> engineMesh_;
    // The point size shares its storage with the first bytes of the volume width.
    union {
        float pointSize;
        uint64_t volume[3];
    } size_ = {};
    BoxState boxState_ = BoxState::Absent;
    VXMeshBoundingBox box_ = {};
    std::optional<std::array<double, 16>> transformation_;
    uint64_t flags_ = 0;
    uint64_t dirty_ = 0;
    uint64_t updated_ = 0;
};
