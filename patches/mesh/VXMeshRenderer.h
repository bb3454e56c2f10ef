#pragma once
// Draws a mesh value: placed by position, rotation and per-axis scale, tinted by a colour, with
// its component streams as OpenGL vertex arrays, a volume mesh by ray casting, or, for a mesh
// that wraps an engine geometry, through the 3-D engine on its fixed pipeline. Index streams of any integer width are
// widened to 32 bits and checked against the vertex count before the draw.
#include <array>

#include "engine/renderer/TVXEngineContext.h"
#include "patches/common/VXVisualSupport.h"
#include "patches/mesh/VXMeshPorts.h"
#include "patches/mesh/VXMeshVolume.h"
#include "render/VXImagePortCache.h"
#include "render/VXOpenGLPorts.h"
#include "render/VXRenderingPatch.h"
#include "runtime/VXMesh.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXScalarPorts.h"
#include "streams/VXArrayBufferObject.h"
#include "streams/VXStream.h"

class VXMeshRenderer : public VXRenderingPatch {
    VX_PATCH_CLASS(VXMeshRenderer, VXRenderingPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorNibName("VXMeshRendererUI");
        c.executionMode(kVXExecutionModeConsumer);
        c.safe();
        c.stateVersion(1);
        c.stateKeys({"wireframe"});
        c.port("inputX", &VXMeshRenderer::inputX);
        c.port("inputY", &VXMeshRenderer::inputY);
        c.port("inputZ", &VXMeshRenderer::inputZ);
        c.port("inputRX", &VXMeshRenderer::inputRX);
        c.port("inputRY", &VXMeshRenderer::inputRY);
        c.port("inputRZ", &VXMeshRenderer::inputRZ);
        c.port("inputWidth", &VXMeshRenderer::inputWidth);
        c.port("inputHeight", &VXMeshRenderer::inputHeight);
        c.port("inputDepth", &VXMeshRenderer::inputDepth);
        c.port("inputColor", &VXMeshRenderer::inputColor);
        c.port("inputMesh", &VXMeshRenderer::inputMesh);
        c.port("inputBlending", &VXMeshRenderer::inputBlending);
        c.port("inputZBuffer", &VXMeshRenderer::inputZBuffer);
        c.port("inputCulling", &VXMeshRenderer::inputCulling);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool allowsScissors(VXContext*) override { return true; }
    // Dragged in the viewer through its position, rotation about Z and scale; a horizontal
    // scale also scales the depth.
    bool allowsInteraction() const override { return true; }
    DyPoint position() const override { return DyPoint{inputX->doubleValue(), inputY->doubleValue()}; }
    void setPosition(const DyPoint& point) override {
        inputX->setDoubleValue(point.x);
        inputY->setDoubleValue(point.y);
    }
    double rotation() const override { return inputRZ->doubleValue(); }
    void setRotation(double degrees) override { inputRZ->setDoubleValue(degrees); }
    double scaleX() const override { return inputWidth->doubleValue(); }
    void setScaleX(double value) override {
        inputWidth->setDoubleValue(value);
        inputDepth->setDoubleValue(value);
    }
    double scaleY() const override { return inputHeight->doubleValue(); }
    void setScaleY(double value) override { inputHeight->setDoubleValue(value); }
    double depth() const override { return inputZ->doubleValue(); }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    Ref<VXTypeInstance> createDodForContext(VXContext* context) override;

    bool wireframe() const { return wireframe_; }
    void setWireframe(bool wireframe) { wireframe_ = wireframe; }

    VXNumberPort *inputX = nullptr, *inputY = nullptr, *inputZ = nullptr;
    VXNumberPort *inputRX = nullptr, *inputRY = nullptr, *inputRZ = nullptr;
    VXNumberPort *inputWidth = nullptr, *inputHeight = nullptr, *inputDepth = nullptr;
    VXOpenGLPort_Color* inputColor = nullptr;
    VXMeshPort* inputMesh = nullptr;
    VXOpenGLPort_KemovaBlending* inputBlending = nullptr;
    VXOpenGLPort_ZBuffer* inputZBuffer = nullptr;
    VXOpenGLPort_KemovaCulling* inputCulling = nullptr;

protected:
    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;

private:
    VXMatrix placement() const;
    // Whether the mesh or the colour differs from those the colours were last multiplied for.
    bool colorsChanged(VXMesh* mesh, double red, double green, double blue, double alpha);
    // The colours multiplied by the library's "colorMultiply" composition, or null.
    Ref<VXStream> multiplyColors(VXContext* context, VXStream* colors, double red, double green, double blue,
                                 double alpha);
    // `tint`: the colour modulating the materials, or null.
    bool drawEngineMesh(VXContext* context, VXMesh* mesh, ZGLContextObj platform, const VXMatrix& placed,
                        const float* tint);
    // The engine context that draws mode-12 meshes, made for the platform context it serves.
    Ref<TVXEngineContext> engine_;
    ZGLContextObj engineGL_ = nullptr;
    bool wireframe_ = false;
    VXMeshVolume volume_;
    // The texture of texture 0, kept while the image stays the same.
    Ref<VXImagePort_Cache> texture_;
    // The multiplied colours in a GPU buffer, kept while the mesh and the colour stay the same.
    Ref<VXArrayBufferObject> colors_;
    Ref<VXMesh> lastColored_;
    std::array<double, 4> lastColor_ = {};
    // For engine meshes with colours: the mesh drawn in place of the input (its colours
    // multiplied), kept while the mesh and the colour stay the same.
    Ref<VXMesh> savedMesh_;
    // In buffer mode: the checked 32-bit indices of `indexSource_` in an element buffer, uploaded
    // again only for another index stream or vertex count.
    Ref<VXArrayBufferObject> indexBuffer_;
    Ref<VXStream> indexSource_;
    uint64_t indexVertexCount_ = 0;
};
