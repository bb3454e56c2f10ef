/*
 * Covers the helper compositions that are registered under an identifier and run inside a
 * renderer's context. A lookup loads the composition, starts its patch in the given context and
 * hands back the same patch next time; rendering it sets its published inputs first and then draws
 * into that context. The tests also check that a helper's life is bounded by the context it was
 * started in.
 */
#include <gtest/gtest.h>

#include "RenderTestSupport.h"
#include "platform/Dy/DyImage.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "render/VXProcessor.h"
#include "render/VXRenderer.h"
#include "runtime/VXComposition.h"
#include "runtime/VXCompositionFile.h"
#include "tests/support/LogCapture.h"

namespace {

// A helper graph that clears to a published colour.
Ref<VXComposition> clearComposition() {
    // The graph is built live and then turned into a dictionary, since a composition is made from
    // the file form. Publishing the input as "color" gives the key that the rendering test sets.
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<RClear> clear = GFNode::make<RClear>();
    EXPECT_TRUE(root->addNode(clear.get(), std::string("clear")));
    EXPECT_TRUE(root->createProxyPortWithOriginalPort(clear->inputColor, std::string("color")));
    std::optional<KsDictionary> file = VXPatchToComposition(root.get());
    EXPECT_TRUE(file);
    return VXComposition::initWithComposition(&*file);
}

class Processor : public ::testing::Test {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        vxtest::registerRenderTestPatches();
        // The registration outlives a single test, while SetUp runs before each of them, so the
        // static flag keeps it to one per process.
        static bool registered = false;
        if (!registered) VXProcessorRegisterComposition("testClear", clearComposition().get());
        registered = true;
    }
    Ref<VXRenderer> offScreen() {
        Ref<VXPatch> root = GFNode::make<VXPatch>();
        return VXRenderer::makeOffScreenWithPixelFormat(nullptr, 8, 8, nullptr, root.get());
    }
};

TEST_F(Processor, OnePatchPerContextAndIdentifier) {
    Ref<VXRenderer> a = offScreen(), b = offScreen();
    ASSERT_TRUE(a && b);
    Ref<VXPatch> first = VXProcessorGetPatch(a->renderingContext(), "testClear");
    ASSERT_TRUE(first);
    EXPECT_EQ(VXProcessorGetPatch(a->renderingContext(), "testClear"), first);
    Ref<VXPatch> second = VXProcessorGetPatch(b->renderingContext(), "testClear");
    ASSERT_TRUE(second);
    // Patches are kept per context: the same identifier in another renderer gives a separate
    // instance, bound to that renderer's context.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->renderingContext(), b->renderingContext());
}

TEST_F(Processor, AFailedLookupLogsAndLeavesTheNextOneWorking) {
    Ref<VXRenderer> r = offScreen();
    ASSERT_TRUE(r);
    vxtest::LogCapture log;
    EXPECT_FALSE(VXProcessorGetPatch(r->renderingContext(), "noSuchHelper"));
    EXPECT_TRUE(log.contains("Could not load composition for identifier noSuchHelper"));
    EXPECT_TRUE(VXProcessorGetPatch(r->renderingContext(), "testClear"));
}

TEST_F(Processor, RenderingKeepsTheContextsSettingsAndDraws) {
    Ref<VXRenderer> r = offScreen();
    ASSERT_TRUE(r);
    VXOpenGLContext* context = r->renderingContext();
    // These two settings are ones that drawing a helper could disturb. They are set before the
    // lookup and read again after the render to show that they survive.
    context->setEraseBackground(2);
    context->setResetMatrices(false);
    Ref<VXPatch> helper = VXProcessorGetPatch(context, "testClear");
    ASSERT_TRUE(helper);
    ASSERT_TRUE(VXRestorePatchInputParameters(
        helper.get(),
        KsDictionary{{"color", KsDictionary{{"red", 0.0}, {"green", 0.0}, {"blue", 1.0}, {"alpha", 1.0}}}}));
    ASSERT_TRUE(VXProcessorRenderPatch(helper.get()));
    EXPECT_EQ(context->eraseBackground(), 2);
    EXPECT_FALSE(context->resetMatrices());
    EXPECT_EQ(context->outputImageKey(), std::optional<std::string>("_protocolOutput_Image"));
    Ref<DyImage> image = ksCast<DyImage>(r->createSnapshotImageOfType("DyImage"));
    ASSERT_TRUE(image);
    // Blue reads as 255, 0, 0, 255 because the snapshot's bytes are in B, G, R, A order.
    EXPECT_EQ(vxtest::pixelOf(image.get(), 3, 3), (std::vector<int>{255, 0, 0, 255}));
}

TEST_F(Processor, HelperPatchesDoNotKeepTheirContextAlive) {
    WeakRef<VXOpenGLContext> context;
    // Declared outside the block so that the helper outlives its renderer. If it held a strong
    // reference to the context, the weak one would not expire.
    Ref<VXPatch> helper;
    {
        Ref<VXRenderer> r = offScreen();
        ASSERT_TRUE(r);
        context = WeakRef<VXOpenGLContext>(r->renderingContext());
        helper = VXProcessorGetPatch(r->renderingContext(), "testClear");
        ASSERT_TRUE(helper && helper->isRendering());
    }
    EXPECT_FALSE(helper->isRendering()) << "the helper was stopped with its renderer";
    EXPECT_TRUE(context.expired()) << "and the context released";

    Ref<VXRenderer> again = offScreen();
    ASSERT_TRUE(again);
    again->renderingContext()->invalidate();
    EXPECT_EQ(VXProcessorGetPatch(again->renderingContext(), "testClear"), nullptr)
        << "an invalid context starts nothing";
}

}  // namespace
