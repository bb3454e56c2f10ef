#pragma once
// The mesh value that mesh ports carry: a primitive mode, five component streams, sixteen
// texture images and an optional transformation. Meshes are immutable once made and are not
// archived.

#include <array>
#include <cstdint>
#include <optional>

#include "runtime/VXObject.h"

class VXImage;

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

class VXMesh : public VXObject {
    KS_DECLARE_CLASS(VXMesh)
public:
    static constexpr size_t kComponentCount = 5;
    static constexpr size_t kTextureCount = 16;

    // `initWithMode:`: null for a mode of 13 or more (negative modes included).
    static Ref<VXMesh> makeWithMode(int32_t mode);

    int32_t mode() const { return mode_; }
    // Component 0..4 (vertices, colours, normals, indices, texture coordinates), or null.
    const KsValue& component(size_t index) const { return components_[index]; }
    const std::optional<std::array<double, 16>>& transformation() const { return transformation_; }

protected:
    ~VXMesh() override;
    VXMesh();

private:
    int32_t mode_ = 0;
    std::array<KsValue, kComponentCount> components_;
    // Texture images (VXImage), held by their base so that meshes stay below the image layer.
    std::array<Ref<KsObject>, kTextureCount> textures_;
    std::optional<std::array<double, 16>> transformation_;
    [[maybe_unused]] uint64_t flags_ = 0;
};
