#pragma once
// Drawing consumers and helpers of the rendering suites.
#include <string>
#include <vector>

#include "image/VXImagePort.h"
#include "platform/Dy/DyImage.h"
#include "render/VXOpenGLContext.h"
#include "render/VXOpenGLPorts.h"
#include "render/VXRenderingPatch.h"
#include "render/VXZGLContext.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"
#include "tests/support/GLTestSupport.h"

// Clears the surface to `inputColor`, then the top `inputTopRows` rows to `inputTopColor`.
class RClear : public VXRenderingPatch {
    VX_PATCH_CLASS(RClear, VXRenderingPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.port("inputColor", &RClear::inputColor);
        c.port("inputTopColor", &RClear::inputTopColor);
        c.port("inputTopRows", &RClear::inputTopRows);
    }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    VXColorPort* inputColor = nullptr;
    VXColorPort* inputTopColor = nullptr;
    VXIndexPort* inputTopRows = nullptr;
    uint32_t flagsSeen = 0;  // the root's rendering flags at the last execution
};

// Draws a red quad at depth -0.5, then a blue one at +0.5 over the whole viewport, depth-tested:
// red shows only where there is a depth buffer.
class RDepthQuads : public VXRenderingPatch {
    VX_PATCH_CLASS(RDepthQuads, VXRenderingPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) { c.executionMode(kVXExecutionModeConsumer); }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
};

// On its first execution, draws 100 blended quads over the viewport and sets `fence` (a GLsync,
// deleted by the test) after them; later executions draw nothing.
class RHeavyFirstFrame : public VXRenderingPatch {
    VX_PATCH_CLASS(RHeavyFirstFrame, VXRenderingPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) { c.executionMode(kVXExecutionModeConsumer); }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void* fence = nullptr;
};

// A consumer with the four render-state ports; it records the GL state it runs in.
class RStates : public VXRenderingPatch {
    VX_PATCH_CLASS(RStates, VXRenderingPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.port("inputBlending", &RStates::inputBlending);
        c.port("inputDepth", &RStates::inputDepth);
        c.port("inputCulling", &RStates::inputCulling);
        c.port("inputColor", &RStates::inputColor);
    }
    bool automaticStateSet(VXContext*) override { return true; }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    VXOpenGLPort_Blending* inputBlending = nullptr;
    VXOpenGLPort_ZBuffer* inputDepth = nullptr;
    VXOpenGLPort_Culling* inputCulling = nullptr;
    VXOpenGLPort_Color* inputColor = nullptr;
    // What execute saw, one line per state.
    std::vector<std::string> seen;
};

// A processor with an image output that holds no image, and a number output.
class RImageSource : public VXPatch {
    VX_PATCH_CLASS(RImageSource, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.allowsSubpatches(true);
        c.timeMode(kVXTimeModeNone);
        c.port("outputImage", &RImageSource::outputImage);
        c.port("outputNumber", &RImageSource::outputNumber);
    }
    VXImagePort* outputImage = nullptr;
    VXNumberPort* outputNumber = nullptr;
};

// A patch that records the render-state messages it receives.
class RListener : public VXPatch {
    VX_PATCH_CLASS(RListener, VXPatch)
    static void describeClass(VXPatchClassBuilder& c) { c.allowsSubpatches(true); }

public:
    void receiveMessage(const KsValue&, const std::string& name, const KsDictionary*) override {
        messages.push_back(name);
    }
    std::vector<std::string> messages;
};

namespace vxtest {

// The platform context of a rendering context.
inline ZGLContextObj platformContextOf(VXOpenGLContext* context) { return context->openGLContext()->ZGLContext(); }

// Registers the patches above by name, once.
void registerRenderTestPatches();

// Pixel (x, y) of a snapshot counted from the top row, as B, G, R, A bytes.
std::vector<int> pixelOf(const DyImage* image, size_t x, size_t y);

// A fixture with an empty root patch that the test fills with the patches above (and others).
class RootPatch : public ::testing::Test {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        registerRenderTestPatches();
        root = GFNode::make<VXPatch>();
    }
    // A new patch of class T, added to the root.
    template <class T>
    T* add() {
        Ref<T> p = GFNode::make<T>();
        EXPECT_TRUE(root->addSubpatch(p.get()));
        return p.get();
    }
    Ref<VXPatch> root;
};

}  // namespace vxtest
