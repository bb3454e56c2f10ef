#pragma once
// A flat rectangle cut into a grid of cells, drawn as one triangle strip that snakes across the
// rows with texture coordinates, white colour and a normal facing +z: the tessellated plane that
// shaders and lighting around it deform or light per vertex. Grids of up to 100 cells go out in
// immediate mode every frame; larger ones are built once into an interleaved client-side array
// (s, t, x, y per vertex) that survives frames in which only the transformation or the render
// states change, and are drawn with one call.
#include <cstddef>
#include <memory>

#include "platform/ZGL/ZGL.h"
#include "render/VXOpenGLPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXGrid : public VXPatch {
    VX_PATCH_CLASS(VXGrid, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.safe();
        c.port("inputX", &VXGrid::inputX);
        c.port("inputY", &VXGrid::inputY);
        c.port("inputZ", &VXGrid::inputZ);
        c.port("inputRX", &VXGrid::inputRX);
        c.port("inputRY", &VXGrid::inputRY);
        c.port("inputRZ", &VXGrid::inputRZ);
        c.port("inputWidth", &VXGrid::inputWidth);
        c.port("inputHeight", &VXGrid::inputHeight);
        c.port("inputWidthResolution", &VXGrid::inputWidthResolution);
        c.port("inputHeightResolution", &VXGrid::inputHeightResolution);
        c.port("inputBlending", &VXGrid::inputBlending);
        c.port("inputZBuffer", &VXGrid::inputZBuffer);
        c.port("inputCulling", &VXGrid::inputCulling);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    // The vertices of a grid of `wr` × `hr` cells covering `width` × `height`, in drawing order,
    // four floats each (s, t, x, y): hr × (2 × wr + 2) records, none when either count is 0.
    static std::unique_ptr<float[]> makeVertices(uint64_t wr, uint64_t hr, float width, float height);
    static size_t vertexCount(uint64_t wr, uint64_t hr) { return wr && hr ? size_t(hr) * (2 * size_t(wr) + 2) : 0; }
    // The cached array, or null while the grid goes out in immediate mode.
    const float* gridArray() const { return gridArray_.get(); }

    VXNumberPort *inputX = nullptr, *inputY = nullptr, *inputZ = nullptr;
    VXNumberPort *inputRX = nullptr, *inputRY = nullptr, *inputRZ = nullptr;
    VXNumberPort* inputWidth = nullptr;
    VXNumberPort* inputHeight = nullptr;
    VXIndexPort* inputWidthResolution = nullptr;
    VXIndexPort* inputHeightResolution = nullptr;
    VXOpenGLPort_Blending* inputBlending = nullptr;
    VXOpenGLPort_ZBuffer* inputZBuffer = nullptr;
    VXOpenGLPort_Culling* inputCulling = nullptr;

private:
    // Immediate mode, one glBegin/glEnd pair; nothing when either resolution is 0.
    void _drawGrid(ZGLContextObj context);
    void drawArray();

    std::unique_ptr<float[]> gridArray_;
};
