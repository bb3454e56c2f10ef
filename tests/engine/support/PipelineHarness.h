#pragma once
// An engine context over a 16 × 16 off-screen drawable, every matrix the identity, a root node and
// its observing pipeline, drawn frame by frame as the node-tree entry does: the fixed-function back
// end, or the programmable one when a test asks for it. Fixtures derive from it and call `setUp`
// and `tearDown` from their own.

#include <gtest/gtest.h>

#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXEngineRendering.h"
#include "engine/renderer/TVXRendererElementState.h"
#include "tests/engine/support/OffscreenGL.h"

namespace vxtest {

class PipelineHarness {
protected:
    void setUp(bool fixedFunction = true) {
        ASSERT_TRUE(gl_.ready()) << gl_.failure();
        KsDictionary options{{"forceFixedPipeline", KsValue(fixedFunction)}};
        e_ = VXTVX_EngineContextCreateWithOptions(&options);
        VXTVX_EngineContextSetGLContext(e_.get(), gl_.context());
        rc_ = e_->rendererContext;
        TVXRendererContextSetRenderer(rc_, fixedFunction ? kTVXRendererFixedFunction : kTVXRendererProgrammable);
        TVXMatrix4x4 identity;
        TVXMatrix4x4MakeIdentity(&identity);
        for (int32_t kind : {kTVXMatrixProjection, kTVXMatrixView, kTVXMatrixModel})
            TVXRendererContextSetMatrix4x4(rc_, kind, &identity);
        TVXRendererContextExtractFrustum(rc_);
        root_ = TVXNodeCreate();
        p_ = TVXEngineContextGetEnginePipelineForNode(e_.get(), root_.get(), true, true);
        state_ = TVXRendererElementStateCreate();
        gl_.bindDrawable();
    }
    void tearDown() {
        if (gl_.ready()) {
            EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
        }
    }
    // Clears to blue, applies the recorded changes, walks the tree and draws it.
    void drawFrame() {
        gl_.clear(0, 0, 1, 1);
        TVXEngineIterationContext c{p_, e_.get(), rc_, kTVXFrustumIntersecting, false, false};
        TVXEnginePipelineApplyNotificationQueue(p_);
        TVXRenderTreeIterateTree(root_.get(), false, &c);
        TVXEnginePipelineProcess(&c, state_.get());
    }

    OffscreenGL gl_{16, 16};
    Ref<TVXEngineContext> e_;
    TVXRendererContext* rc_ = nullptr;
    Ref<TVXNode> root_;
    TVXEnginePipeline* p_ = nullptr;
    Ref<TVXRendererElementState> state_;
};

}  // namespace vxtest
