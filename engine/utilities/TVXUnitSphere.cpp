// The unit sphere of the debug shapes, on its own so that a sphere primitive can take its place.
#include <cmath>
#include <vector>

#include "engine/core/TVXMeshSource.h"
#include "engine/utilities/TVXMeshHelpers.h"

Ref<TVXGeometry> TVXCreateUnitSphere() {
    // Sixteen meridians and fifteen parallels between the poles, as lines.
    constexpr int kSegments = 16;
    std::vector<float> positions;
    for (int ring = 0; ring <= kSegments; ++ring) {
        const double polar = M_PI * ring / kSegments;
        for (int step = 0; step < kSegments; ++step) {
            const double azimuth = 2 * M_PI * step / kSegments;
            positions.insert(positions.end(), {float(std::sin(polar) * std::cos(azimuth)), float(std::cos(polar)),
                                               float(std::sin(polar) * std::sin(azimuth))});
        }
    }
    std::vector<uint32_t> lines;
    auto at = [](int ring, int step) { return uint32_t(ring * kSegments + (step % kSegments)); };
    for (int ring = 0; ring < kSegments; ++ring)
        for (int step = 0; step < kSegments; ++step) {
            lines.insert(lines.end(), {at(ring, step), at(ring + 1, step)});
            if (ring > 0) lines.insert(lines.end(), {at(ring, step), at(ring, step + 1)});
        }
    Ref<RfData> data = RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(positions.data()),
                                    RfIndex(positions.size() * sizeof(float)));
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), VXTVX_MeshSourceCreate(data.get(), kTVXMeshSourceSemanticVertex,
                                                           int64_t(positions.size() / 3), 3, kRfNumberFloat32Type)
                                        .get());
    TVXMeshAppendElement(mesh.get(), TVXMeshElementCreateWithIndices(kTVXMeshElementTypeLines, lines.data(),
                                                                     lines.size(), uint32_t(lines.size() / 2), false)
                                         .get());
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
    TVXGeometryAppendMaterial(geometry.get(), TVXCreateDebugShapeMaterial().get());
    return geometry;
}
