#pragma once
// Volume meshes drawn by ray casting on the GPU: the back faces of the mesh's bounding shape are
// rendered into a texture recording where each ray leaves the volume, the front faces then walk
// each ray through a 3-D texture of the voxels, and the result is composited over the context
// with premultiplied blending. The renderer owns one of these per patch; the program is shared
// by the process.
#include <cstdint>
#include <functional>

#include "image/VXImageTextureBuffer.h"
#include "runtime/VXMesh.h"

class VXOpenGLContext;
class VXStreamManager;

class VXMeshVolume {
public:
    // The side of the square render targets: the largest dimension rounded up to a power of two,
    // or the power of two above it when that is 64 or less; never above `maxSize`.
    static uint64_t renderTargetSize(uint64_t width, uint64_t height, uint64_t depth, uint64_t maxSize);
    struct Parameters {
        float stepSize;
        int stepCount;
        float ratios[3];
    };
    // The ray parameters of a volume of that many voxels (all dimensions above 0).
    static Parameters parameters(uint64_t width, uint64_t height, uint64_t depth);

    // Draws the volume mesh, with `drawGeometry` drawing its bounding shape from the arrays bound
    // (vertices, and the volume coordinates as texture coordinates and colours). False, logged
    // through `log`, for a volume with a dimension of 0, without a program, or when the render
    // targets or the 3-D texture cannot be made; OpenGL state is as it was either way.
    bool draw(VXOpenGLContext* context, VXMesh* mesh, VXStreamManager* manager,
              const std::function<void()>& drawGeometry, const std::function<void(const std::string&)>& log);

private:
    bool prepareTargets(VXOpenGLContext* context, uint64_t size);
    Ref<VXImageTextureBuffer> backFaces_;
    Ref<VXImageTextureBuffer> volumeTexture_;
};
