/*
 * Tests the renderer from construction to snapshot, mostly by drawing a small patch graph off
 * screen and comparing pixels. A typical test adds patches to the fixture's root, makes a renderer
 * for it, calls renderAtTime and then reads the surface through one of the snapshot types, whose
 * byte order and row order differ. Others cover the typed reading and setting of published ports,
 * the sharing of contexts between renderers, and the GL state left behind after a frame. Changes
 * to a port show in the next rendered frame, so the render must come before the snapshot.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include "platform/Fm/FmContext.h"
#include "platform/Fm/FmImage.h"
#include "platform/Fy/FyImageBuffer.h"
#include "platform/Fy/FyOpenGL.h"

#include "RenderTestSupport.h"
#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImagePort.h"
#include "image/VXPixelFormat.h"
#include "image/VXRegion.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyImage.h"
#include "platform/Dy/DyPixelLayout.h"
#include "platform/Fm/FmBase.h"
#include "platform/KsApp/KsBitmapImageRep.h"
#include "platform/KsApp/KsImage.h"
#include "platform/ZGL/ZGLPrivate.h"
#include "render/VXRenderer.h"
#include "runtime/VXComposition.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStructure.h"
#include "tests/support/Exceptions.h"
#include "tests/support/FixturePatches.h"
#include "tests/support/GLStateSnapshot.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace {

using vxtest::pixelOf;

// The root patch and add<>() come from the base class. Tests fill the root first and then hand it
// to a renderer.
class Renderer : public vxtest::RootPatch {
protected:
    Ref<DyImage> snapshot(VXRenderer* r) {
        Ref<KsObject> o = r->createSnapshotImageOfType("DyImage");
        return ksCast<DyImage>(o);
    }
};

// An off-screen renderer of a composition makes two OpenGL contexts, the first frame included:
// the root (the display's probe context) and the renderer's own, which shares with it; the image
// manager learns its budgets without contexts of its own. Counted in a fresh process, where no
// context was made before.
TEST(RendererContexts, AnOffScreenRenderMakesTwoContexts) {
    // This style starts the test binary anew for the child process, which runs the test again up
    // to the exit statement. A plain fork would inherit any contexts that earlier tests had made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The last argument of 0 keeps a driver already chosen in the environment.
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    if (const char* reason = ZGLDisplayFailureReason()) GTEST_SKIP() << "no OpenGL through EGL: " << reason;
    const std::string file = std::string(VX_TEST_SOURCE_DIR) + "/examples/lfo-sprite.vxc";
    // The child's exit status carries the count back, as its memory is not visible here. Status
    // 100 stands for a failed load or render and so cannot be mistaken for a count of 2.
    auto twoContexts = [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 2; };
    EXPECT_EXIT(
        {
            Ref<VXComposition> composition = VXComposition::compositionWithFile(file);
            Ref<VXPatch> root = composition ? composition->patch() : nullptr;
            Ref<VXRenderer> r =
                root ? VXRenderer::makeOffScreenWithPixelFormat(nullptr, 64, 48, nullptr, root.get()) : nullptr;
            if (!r || !r->renderAtTime(0, nullptr) || !r->renderAtTime(0.5, nullptr)) std::exit(100);
            std::exit(int(detail::zgl::contextsCreated()));
        },
        twoContexts, "");
}

// A published colour input takes the colour from text in each of its forms, the one --info lists
// among them, and draws the same picture with each; the saved default draws its own colour.
TEST_F(Renderer, APublishedColourInputTakesEachTextForm) {
    Ref<VXComposition> composition =
        VXComposition::compositionWithFile(std::string(VX_TEST_SOURCE_DIR) + "/examples/lfo-sprite.vxc");
    Ref<VXPatch> sprite = composition ? composition->patch() : nullptr;
    ASSERT_TRUE(sprite);
    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 64, 48, nullptr, sprite.get());
    ASSERT_TRUE(r);
    auto* color = ksCast<VXPort>(sprite->portForKey("color"));
    ASSERT_TRUE(color);
    // The lambda holds r by reference, so after r is replaced further down it draws with the new
    // renderer. The colour port still belongs to the first sprite, which is harmless there because
    // that call passes no text.
    auto draw = [&](const char* text) {
        // Null text leaves the input alone, which shows the colour that was loaded with the
        // composition.
        if (text) {
            std::optional<KsValue> value = color->valueFromText(text);
            EXPECT_TRUE(value && r->setValueForInputKey(*value, "color")) << text;
        }
        EXPECT_TRUE(r->renderAtTime(0, nullptr));
        Ref<DyImage> image = snapshot(r.get());
        // An empty vector is unequal to any four-byte pixel, so a missing snapshot fails the
        // caller's comparison instead of crashing.
        if (!image) return std::vector<int>{};
        return pixelOf(image.get(), 32, 24);  // the sprite sits in the middle at time 0
    };
    // The default of {1, 0.6, 0, 1} gives a green byte of 0.6 * 255 = 153.
    const std::vector<int> orange{0, 153, 255, 255}, blue{255, 0, 0, 255};  // B, G, R, A in memory
    EXPECT_EQ(draw(nullptr), orange) << "the saved colour";
    // The forms with three components or six hex digits leave alpha out and must still come out
    // opaque, like the others.
    for (const char* text : {"{0, 0, 1, 1}", "0,0,1,1", "0 0 1 1", "0, 0, 1", "#0000ff", "#0000ffff"})
        EXPECT_EQ(draw(text), blue) << text;
    EXPECT_EQ(draw("{1, 0.6, 0, 1}"), orange) << "what --info lists gives the default back";
    // Colour names are not among the accepted forms, and the result is then empty.
    EXPECT_FALSE(color->valueFromText("blue"));

    // A colour from text is saved with the input values and read back from the file.
    ASSERT_TRUE(r->setValueForInputKey(*color->valueFromText("#0000ff"), "color"));
    std::optional<KsDictionary> file =
        VXCompositionFromFile(std::string(VX_TEST_SOURCE_DIR) + "/examples/lfo-sprite.vxc");
    ASSERT_TRUE(file);
    // The renderer's current input values replace the ones in the loaded dictionary, so the file
    // written next carries blue where the original had orange.
    file->set(VXCompositionInputParametersKey, r->propertyListFromInputValues());
    vxtest::TempDir dir;
    ASSERT_TRUE(VXCompositionToFile(&*file, dir.str() + "/blue.vxc"));
    Ref<VXComposition> saved = VXComposition::compositionWithFile(dir.str() + "/blue.vxc");
    Ref<VXPatch> blueSprite = saved ? saved->patch() : nullptr;
    ASSERT_TRUE(blueSprite);
    // Assigning to r releases the first renderer and points the draw lambda at the reloaded
    // composition.
    r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 64, 48, nullptr, blueSprite.get());
    ASSERT_TRUE(r);
    EXPECT_EQ(draw(nullptr), blue);
}

TEST_F(Renderer, OffScreenSnapshotHoldsTheClearedPixelsTopRowFirst) {
    auto* clear = add<RClear>();
    clear->inputColor->setRGBA(1, 0, 0, 1);
    clear->inputTopColor->setRGBA(0, 0, 1, 1);
    // Three rows at the top take the second colour, so rows 0 to 2 are blue and rows 3 to 47 red.
    // A picture stored upside down would put blue at the end.
    clear->inputTopRows->setIndexValue(3);
    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 64, 48, nullptr, root.get());
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->renderAtTime(0, nullptr));
    Ref<DyImage> image = snapshot(r.get());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 64u);
    EXPECT_EQ(image->height(), 48u);
    EXPECT_EQ(image->bytesPerRow(), 256u);
    const std::vector<int> blue{255, 0, 0, 255}, red{0, 0, 255, 255};  // B, G, R, A in memory
    // The rows checked are the first and last of each colour, which would catch an error of one
    // row at the border.
    for (size_t y : {0u, 2u}) EXPECT_EQ(pixelOf(image.get(), 10, y), blue) << "row " << y;
    for (size_t y : {3u, 47u}) EXPECT_EQ(pixelOf(image.get(), 63, y), red) << "row " << y;

    // A new colour shows in the next frame.
    clear->inputColor->setRGBA(0, 1, 0, 1);
    ASSERT_TRUE(r->renderAtTime(1, nullptr));
    // Row 47 lies below the three top rows, so it shows the main colour, now green.
    EXPECT_EQ(pixelOf(snapshot(r.get()).get(), 0, 47), (std::vector<int>{0, 255, 0, 255}));
}

// A frame returns only once the frame before it is drawn, so that a host rendering faster than the
// rasteriser draws does not queue frame after frame in it.
TEST_F(Renderer, AFrameReturnsOnceTheFrameBeforeItIsDrawn) {
    // This patch makes its first frame slow to draw and leaves a GL fence behind it, which tells
    // whether the drawing has finished.
    auto* heavy = add<RHeavyFirstFrame>();
    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 512, 512, nullptr, root.get());
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->renderAtTime(0, nullptr));
    ASSERT_TRUE(heavy->fence);
    // The second call has to wait for the first frame's work. Nothing else between here and the
    // query waits for it.
    ASSERT_TRUE(r->renderAtTime(1, nullptr));
    ZGLContextObj c = vxtest::platformContextOf(r->renderingContext());
    ZGLLockContext(c);
    GLint status = 0;
    // This asks for the fence's state without waiting on it. A waiting call would let the first
    // frame finish and hide the very thing being tested.
    glGetSynciv(static_cast<GLsync>(heavy->fence), GL_SYNC_STATUS, 1, nullptr, &status);
    // The fence belongs to the GL context, so it is deleted while the context is still locked and
    // current.
    glDeleteSync(static_cast<GLsync>(heavy->fence));
    ZGLUnlockContext(c);
    EXPECT_EQ(status, GL_SIGNALED) << "the first frame was still being drawn when the second returned";
}

TEST_F(Renderer, SnapshotOfAnUnevenWidthHoldsEveryPixelAndZeroRowPadding) {
    // Ten pixels fill 40 bytes of each 64-byte row; the snapshot's bytes are made without a fill, so
    // a block of stale bytes of the same size is freed just before to show any byte left unwritten.
    auto* clear = add<RClear>();
    clear->inputColor->setRGBA(1, 0, 0, 1);
    clear->inputTopColor->setRGBA(0, 0, 1, 1);
    clear->inputTopRows->setIndexValue(2);
    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 10, 6, nullptr, root.get());
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->renderAtTime(0, nullptr));
    {
        // 6 rows of 64 bytes are 384, the size the snapshot will ask for. The closing brace frees
        // the block, and the snapshot must follow directly, or another allocation could take the
        // stale memory first.
        KsBytes stale = KsBytesMakeUninitialized(6 * 64);
        // The filler differs from 0 and 255, the byte values expected in the picture and its
        // padding, so a leftover byte stands out in either.
        std::fill(stale.begin(), stale.end(), uint8_t(0xAB));
    }
    Ref<DyImage> image = snapshot(r.get());
    ASSERT_TRUE(image);
    ASSERT_EQ(image->bytesPerRow(), 64u);
    const KsBytes& bytes = image->pixels();
    ASSERT_GE(bytes.size(), 6u * 64);
    const std::vector<int> blue{255, 0, 0, 255}, red{0, 0, 255, 255};  // B, G, R, A in memory
    for (size_t y = 0; y < 6; ++y) {
        // Each pixel is compared, including columns 8 and 9, which lie past the last multiple of
        // eight.
        for (size_t x = 0; x < 10; ++x) ASSERT_EQ(pixelOf(image.get(), x, y), y < 2 ? blue : red) << x << "," << y;
        // The picture ends at byte 10 * 4 = 40, and the remaining 24 bytes of the row must have
        // been written as zeros.
        for (size_t i = 40; i < 64; ++i) ASSERT_EQ(bytes[y * 64 + i], 0) << "padding byte " << i << " of row " << y;
    }
}

TEST_F(Renderer, PixelBufferSnapshotsHoldARGBTopRowFirst) {
    auto* clear = add<RClear>();
    clear->inputColor->setRGBA(1, 0, 0, 1);
    clear->inputTopColor->setRGBA(0, 0, 1, 1);
    clear->inputTopRows->setIndexValue(2);
    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 16, 8, nullptr, root.get());
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->renderAtTime(0, nullptr));
    Ref<FyPixelBuffer> frame = ksCast<FyPixelBuffer>(r->createSnapshotImageOfType("FyPixelBuffer"));
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->isFlipped()) << "top row first";
    EXPECT_EQ(frame->pixelFormatType(), kFyPixelFormat32ARGB);
    EXPECT_EQ(frame->width(), 16u);
    EXPECT_EQ(frame->height(), 8u);
    EXPECT_TRUE(frame->colorSpace());
    // The base address is read between lock and unlock, so the lambda below may be called only in
    // that stretch.
    ASSERT_TRUE(frame->lockBaseAddress(0));
    auto at = [&](size_t x, size_t y) {
        // Rows may be padded, so the offset uses the buffer's own bytes per row and not width * 4.
        const uint8_t* p = static_cast<const uint8_t*>(frame->baseAddress()) + y * frame->bytesPerRow() + x * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(3, 0), (std::vector<int>{255, 0, 0, 255}));  // A, R, G, B: the blue top rows
    // The last pixel of the last row, red in A, R, G, B order.
    EXPECT_EQ(at(15, 7), (std::vector<int>{255, 255, 0, 0}));
    frame->unlockBaseAddress(0);

    // A filter image holds the same picture: rendered back, its top row is blue.
    Ref<FmImage> filterImage = ksCast<FmImage>(r->createSnapshotImageOfType("FmImage"));
    ASSERT_TRUE(filterImage);
    Ref<FmContext> bitmap = FmContext::makeBitmapContext(nullptr);
    // Rows are packed here, 16 * 4 bytes each, and the same stride is passed to the render call.
    // The buffer must hold 8 of them, 512 bytes.
    std::vector<uint8_t> rgba(16 * 8 * 4);
    ASSERT_TRUE(
        bitmap->render(filterImage.get(), rgba.data(), 16 * 4, DyRectMake(0, 0, 16, 8), kFmFormatRGBA8, nullptr));
    EXPECT_EQ((std::vector<int>{rgba[0], rgba[1], rgba[2], rgba[3]}), (std::vector<int>{0, 0, 255, 255}));
    // Row 7 starts at byte 7 * 16 * 4 = 448 and lies below the two blue rows, so it is red.
    const uint8_t* lastRow = rgba.data() + 7 * 16 * 4;
    EXPECT_EQ((std::vector<int>{lastRow[0], lastRow[1], lastRow[2], lastRow[3]}), (std::vector<int>{255, 0, 0, 255}));

    // An OpenGL frame holds the same picture, rows in GL order (its first row is the bottom).
    Ref<FyOpenGLBuffer> gl = ksCast<FyOpenGLBuffer>(r->createSnapshotImageOfType("FyOpenGLBuffer"));
    ASSERT_TRUE(gl);
    EXPECT_EQ(gl->width(), 16u);
    EXPECT_FALSE(gl->isFlipped());
    // The GL buffer is copied into a pixel buffer so that its bytes can be read in memory. The
    // copy keeps the row order.
    Ref<FyPixelBuffer> back = FyPixelBufferCreateFromFyImageBufferRef(gl.get());
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->lockBaseAddress(0));
    const uint8_t* bottom = static_cast<const uint8_t*>(back->baseAddress());
    // With the bottom row first, the top of the picture is the last row in memory, 7 rows on. Its
    // blue shows that the picture is not turned over, merely stored the other way.
    const uint8_t* top = bottom + 7 * back->bytesPerRow();
    EXPECT_EQ((std::vector<int>{top[0], top[1], top[2], top[3]}), (std::vector<int>{255, 0, 0, 255}));  // B, G, R, A
    EXPECT_EQ((std::vector<int>{bottom[0], bottom[1], bottom[2], bottom[3]}), (std::vector<int>{0, 0, 255, 255}));
    back->unlockBaseAddress(0);
}

TEST_F(Renderer, PrerenderRendersOnceInPrecompilationMode) {
    auto* clear = add<RClear>();
    clear->inputColor->setRGBA(1, 1, 0, 1);
    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 4, 4, nullptr, root.get());
    ASSERT_TRUE(r);
    vxtest::LogCapture log;
    // A width of 0 is refused with a log line before the accepted size is tried. The answer is
    // false and nothing is raised.
    EXPECT_FALSE(r->prerenderAtTime(0, DySize{0, 10}, nullptr));
    EXPECT_TRUE(log.containsText(": Invalid size for image precompilation"));
    EXPECT_TRUE(r->prerenderAtTime(0, DySize{4, 4}, nullptr));
    // The patch records the flags it was drawn with. Bit 2 marks precompilation and must be set
    // during the draw.
    EXPECT_EQ(clear->flagsSeen & 2, 2u);
    EXPECT_EQ(root->renderingFlags() & 2, 0u) << "the flag is cleared again";
    // Although it is a precompilation, the frame really is drawn: yellow reads as 0, 255, 255, 255
    // in B, G, R, A order.
    EXPECT_EQ(pixelOf(snapshot(r.get()).get(), 0, 0), (std::vector<int>{0, 255, 255, 255}));
}

TEST_F(Renderer, AnOutputImagePortWithoutImageClearsToTransparentBlack) {
    auto* source = add<RImageSource>();
    // The root publishes the image under the context's output image key, which makes the renderer
    // draw that image after the patches have run.
    ASSERT_TRUE(root->createProxyPortWithOriginalPort(source->outputImage, std::string("_protocolOutput_Image")));
    // A processor composition (no consumer): the frame starts red, then the output is drawn.
    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 4, 4, nullptr, root.get());
    ASSERT_TRUE(r);
    const double red[4] = {1, 0, 0, 1};
    r->renderingContext()->setBackgroundColor(red, 0, false);
    // Mode 1 fills the frame with the background colour at the start, so the red must be
    // overwritten for the next check to pass.
    r->renderingContext()->setEraseBackground(1);
    ASSERT_TRUE(r->renderAtTime(0, nullptr));
    // All four bytes are zero, alpha included: a missing image clears the frame and does not leave
    // the red background.
    EXPECT_EQ(pixelOf(snapshot(r.get()).get(), 1, 1), (std::vector<int>{0, 0, 0, 0}));
    ZGLContextObj c = vxtest::platformContextOf(r->renderingContext());
    GLfloat kept[4];
    ZGLLockContext(c);
    // The transparent clear needs its own clear colour in GL, and the earlier red must be put back
    // afterwards.
    glGetFloatv(GL_COLOR_CLEAR_VALUE, kept);
    ZGLUnlockContext(c);
    EXPECT_EQ((std::vector<float>(kept, kept + 4)), (std::vector<float>{1, 0, 0, 1})) << "the clear colour stays";

    // Without the output key the erased frame stays.
    r->renderingContext()->setOutputImageKey(std::nullopt);
    ASSERT_TRUE(r->renderAtTime(1, nullptr));
    // With no key there is no output step, so the red from the erase is what remains.
    EXPECT_EQ(pixelOf(snapshot(r.get()).get(), 1, 1), (std::vector<int>{0, 0, 255, 255}));
}

// The simplest image source: a domain and a colour space, but no pixels to upload in any form.
class RBareProvider : public VXImageProvider {
    KS_DECLARE_CLASS(RBareProvider)
public:
    RBareProvider() = default;
    // The region is the same 4 by 4 as the renderer made in the test that uses it.
    Ref<VXRegion> domainOfDefinition() const override { return VXRegion::regionWithRect(DyRectMake(0, 0, 4, 4)); }
    // The pointer is borrowed from space_ and is good for as long as the provider lives.
    DyColorSpace* colorSpace() const override { return space_.get(); }
    bool hasAlpha() const override { return true; }

private:
    Ref<DyColorSpace> space_ = DyColorSpaceCreateDeviceRGB();
};
KS_DEFINE_CLASS(RBareProvider, VXImageProvider, nullptr)

TEST_F(Renderer, AChangedOutputImageAsksForAFrameNow) {
    // The fixture's root is replaced before any patch is added, because add<>() places patches in
    // the current root.
    root = GFNode::make<FlatRoot>();
    auto* source = add<RImageSource>();
    ASSERT_TRUE(root->createProxyPortWithOriginalPort(source->outputImage, std::string("_protocolOutput_Image")));
    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 4, 4, nullptr, root.get());
    ASSERT_TRUE(r);
    // Rendering once settles the initial state, so the query that follows sees an output without
    // changes.
    ASSERT_TRUE(r->renderAtTime(0, nullptr));
    EXPECT_NE(r->renderingTimeForTime(1, nullptr), 1.0) << "an unchanged output asks for no frame now";
    Ref<VXImage> image = makeRef<RBareProvider>()->createImageWithOptions(nullptr);
    ASSERT_TRUE(image);
    source->outputImage->setImageValue(KsValue(Ref<KsObject>(image)));
    // An answer equal to the time asked about means that a frame is wanted at once.
    EXPECT_EQ(r->renderingTimeForTime(2, nullptr), 2.0) << "the output changed: a frame is needed now";
    // No frame is rendered between this query and the previous one, so asking is itself what uses
    // up the change.
    EXPECT_NE(r->renderingTimeForTime(3, nullptr), 3.0) << "once";
    // Such an image has no texture: the frame reports it instead of drawing nothing silently.
    vxtest::LogCapture log;
    // A lost output image makes the whole frame report false, and the reason goes to the log.
    EXPECT_FALSE(r->renderAtTime(3, nullptr));
    EXPECT_TRUE(log.containsText("Failed creating texture from image"));
}

TEST_F(Renderer, AnOutputOfAnotherKindUnderTheImageKeyIsRefused) {
    auto* clear = add<RImageSource>();
    // Publishing a number under the image key is accepted, and the renderer is still created. The
    // kind of port is checked when a rendering time is requested.
    ASSERT_TRUE(root->createProxyPortWithOriginalPort(clear->outputNumber, std::string("_protocolOutput_Image")));
    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 4, 4, nullptr, root.get());
    ASSERT_TRUE(r);
    EXPECT_NE(reasonOf([&] { r->renderingTimeForTime(0, nullptr); }).find("has the wrong type"), std::string::npos);
}

TEST_F(Renderer, SnapshotRowsAreRoundedUpToSixtyFourBytes) {
    struct Case {
        double width;
        size_t bytesPerRow;
    };
    // At 4 bytes a pixel, a width of 100 needs 400 bytes and gets 448, 16 fits 64 exactly, 17
    // needs 68 and gets 128, and 1 is raised from 4 to 64.
    for (const Case& c : {Case{100, 448}, Case{16, 64}, Case{17, 128}, Case{1, 64}}) {
        auto* clear = add<RClear>();
        clear->inputColor->setRGBA(1, 1, 1, 1);
        Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, c.width, 4, nullptr, root.get());
        ASSERT_TRUE(r);
        ASSERT_TRUE(r->renderAtTime(0, nullptr));
        Ref<DyImage> image = snapshot(r.get());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->bytesPerRow(), c.bytesPerRow) << c.width;
        // The last pixel of the bottom row would come out wrong if the padded row length were
        // mixed up with the width.
        EXPECT_EQ(pixelOf(image.get(), size_t(c.width) - 1, 3), (std::vector<int>{255, 255, 255, 255}));
        // The renderer goes first, then the patch it was drawing, so the next round starts with an
        // empty root and a renderer of its own.
        r = nullptr;
        root->removeSubpatch(clear);
    }
}

TEST_F(Renderer, OffScreenFramebufferHasADepthBuffer) {
    // Without a depth buffer, or with the depth test ineffective, the quad drawn last would cover
    // the other and the pixel would be blue.
    add<RDepthQuads>();
    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 8, 8, nullptr, root.get());
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->renderAtTime(0, nullptr));
    // The nearer red quad hides the blue one drawn after it.
    EXPECT_EQ(pixelOf(snapshot(r.get()).get(), 4, 4), (std::vector<int>{0, 0, 255, 255}));
}

TEST_F(Renderer, FloatSurfacesGiveFloatImagesAndNeverEightBitBuffers) {
    auto* clear = add<RClear>();
    clear->inputColor->setRGBA(0.25, 0.5, 0.75, 1);
    Ref<VXRenderer> r =
        VXRenderer::makeOffScreenWithPixelFormat(VXPixelFormat::pixelFormatRGBAf(), 8, 4, nullptr, root.get());
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->renderAtTime(0, nullptr));
    Ref<DyImage> image = snapshot(r.get());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bitsPerComponent(), 32u);
    EXPECT_EQ(image->bitsPerPixel(), 128u);
    // A pixel has four 32-bit floats, 16 bytes, so 8 of them fill 128 bytes, already a multiple of
    // 64.
    EXPECT_EQ(image->bytesPerRow(), 128u);
    const float* p = reinterpret_cast<const float*>(image->pixels().data());
    // The components are in R, G, B, A order here, unlike the 8-bit images. The values are exact
    // in binary, so plain equality works.
    EXPECT_EQ((std::vector<float>{p[0], p[1], p[2], p[3]}), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));

    vxtest::LogCapture log;
    // An 8-bit buffer would lose precision, so the request gives null and a log line, not a
    // converted picture.
    EXPECT_FALSE(r->createSnapshotImageOfType("FyPixelBuffer"));
    EXPECT_TRUE(log.containsText("Cannot capture a floating-point surface as \"FyPixelBuffer\""));
}

TEST_F(Renderer, UnknownTypesAreRefusedWithALogLine) {
    add<RClear>();
    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 4, 4, nullptr, root.get());
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->renderAtTime(0, nullptr));
    // KsImageRep is refused like a made-up name, although KsBitmapImageRep is a type the renderer
    // does offer.
    for (const char* type : {"Bogus", "KsImageRep"}) {
        // A new capture for each pass keeps the line logged for one type from counting for the
        // next.
        vxtest::LogCapture log;
        EXPECT_FALSE(r->createSnapshotImageOfType(type)) << type;
        EXPECT_TRUE(log.contains(std::string("Unsupported image type \"") + type + "\"")) << type;
    }
}

// Toolkit snapshots: A, R, G, B bytes (or RGBA floats) top row first, in a bitmap of the surface's
// size; the image holds that bitmap as its only representation.
TEST_F(Renderer, ToolkitSnapshotsHoldTheRenderedPixels) {
    auto* clear = add<RClear>();
    clear->inputColor->setRGBA(1, 0, 0, 1);
    clear->inputTopColor->setRGBA(0, 0, 1, 1);
    clear->inputTopRows->setIndexValue(2);
    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 10, 6, nullptr, root.get());
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->renderAtTime(0, nullptr));
    // Reads the four bytes in memory order, which is A, R, G, B for this bitmap, and uses the
    // padded row length of 64 and not 40.
    auto pixel = [](const KsBitmapImageRep* rep, size_t x, size_t y) {
        const uint8_t* p = rep->bitmapData() + y * rep->bytesPerRow() + x * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    Ref<KsBitmapImageRep> rep(ksCast<KsBitmapImageRep>(r->createSnapshotImageOfType("KsBitmapImageRep")));
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->pixelsWide(), 10u);
    EXPECT_EQ(rep->pixelsHigh(), 6u);
    EXPECT_EQ(rep->bitsPerSample(), 8u);
    EXPECT_EQ(rep->samplesPerPixel(), 4u);
    EXPECT_TRUE(rep->hasAlpha());
    EXPECT_EQ(rep->bitmapFormat(), uint32_t(KsAlphaFirstBitmapFormat));
    EXPECT_EQ(rep->bytesPerRow(), 64u);
    EXPECT_EQ(rep->bitsPerPixel(), 32u);
    // The renderer's colour space is the generic RGB one, which has a name.
    EXPECT_EQ(rep->colorSpaceName(), kKsCalibratedRGBColorSpace);
    // The name is enough to identify the space, so no profile is attached. A later test covers a
    // space without a name.
    EXPECT_TRUE(rep->valueForProperty(kKsImageColorProfileData).isNull());
    EXPECT_EQ(pixel(rep.get(), 9, 0), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(rep.get(), 0, 5), (std::vector<int>{255, 255, 0, 0}));

    KsObject* kept = r->snapshotImage();
    auto* image = ksCast<KsImage>(kept);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size().width, 10);
    EXPECT_EQ(image->size().height, 6);
    ASSERT_EQ(image->representations().size(), 1u);
    auto* inImage = ksCast<KsBitmapImageRep>(image->representations()[0].get());
    ASSERT_TRUE(inImage);
    // Rows 1 and 2 lie on either side of the border between the two blue rows and the red ones.
    EXPECT_EQ(pixel(inImage, 3, 1), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(inImage, 3, 2), (std::vector<int>{255, 255, 0, 0}));
    // Through its 2-D form the image reads as the colours drawn.
    Ref<DyImage> drawn = image->createDyImageForProposedRect(nullptr);
    ASSERT_TRUE(drawn);
    KsBytes rgba;
    bool hasAlpha = false;
    ASSERT_TRUE(DyImageCopyRGBA8(drawn.get(), rgba, &hasAlpha));
    const auto rgbaAt = [&](size_t x, size_t y) {
        // The copied bytes have no row padding, so a pixel is found at (y * 10 + x) * 4, with 10
        // the image's width.
        const uint8_t* p = rgba.data() + (y * 10 + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // The same two pixels as in the bitmap, now in R, G, B, A order: the alpha-first layout was
    // taken into account by the conversion.
    EXPECT_EQ(rgbaAt(3, 1), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(rgbaAt(3, 2), (std::vector<int>{255, 0, 0, 255}));
}

TEST_F(Renderer, FloatSurfacesGiveFloatToolkitBitmaps) {
    auto* clear = add<RClear>();
    clear->inputColor->setRGBA(0.25, 0.5, 0.75, 1);
    Ref<VXRenderer> r =
        VXRenderer::makeOffScreenWithPixelFormat(VXPixelFormat::pixelFormatRGBAf(), 8, 4, nullptr, root.get());
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->renderAtTime(0, nullptr));
    Ref<KsBitmapImageRep> rep(ksCast<KsBitmapImageRep>(r->createSnapshotImageOfType("KsBitmapImageRep")));
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->bitsPerSample(), 32u);
    EXPECT_EQ(rep->bitsPerPixel(), 128u);
    EXPECT_EQ(rep->bytesPerRow(), 128u);
    // The alpha-first flag is absent, so alpha is the last component of a float bitmap.
    EXPECT_EQ(rep->bitmapFormat(), uint32_t(KsFloatingPointSamplesBitmapFormat));
    // The offset is 3 * 128 + 7 * 16 = 496, the last pixel of 512 bytes, so the whole bitmap has
    // to be filled.
    const float* p = reinterpret_cast<const float*>(rep->bitmapData() + 3 * rep->bytesPerRow() + 7 * 16);
    EXPECT_EQ((std::vector<float>{p[0], p[1], p[2], p[3]}), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
}

TEST_F(Renderer, ToolkitSnapshotsCarryTheProfileOfAnUnnamedSpaceOrFail) {
    add<RClear>();
    // A space made from video parameters passes the renderer's check on colour spaces but has no
    // name that a bitmap could use.
    Ref<DyColorSpace> video = DyColorSpaceCreateWithVideoParameters(
        DyVideoPrimaries::ITU_R_709, DyVideoTransferFunction::ITU_R_709, DyVideoMatrix::ITU_R_709);
    ASSERT_TRUE(video);
    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 4, 4, video.get(), root.get());
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->renderAtTime(0, nullptr));
    Ref<KsBitmapImageRep> rep(ksCast<KsBitmapImageRep>(r->createSnapshotImageOfType("KsBitmapImageRep")));
    ASSERT_TRUE(rep);
    // The name falls back to the calibrated RGB one, and the attached ICC data is what tells the
    // real space.
    EXPECT_EQ(rep->colorSpaceName(), kKsCalibratedRGBColorSpace);
    const KsValue icc = rep->valueForProperty(kKsImageColorProfileData);
    ASSERT_TRUE(icc.isData());
    EXPECT_EQ(*icc.getIfData(), video->iccData());

    // A space that has neither a name nor a profile.
    Ref<DyColorSpace> bare =
        makeRef<DyColorSpace>(DyColorSpace::Kind::Profile, DyColorSpaceModel::RGB, "bare", nullptr);
    vxtest::LogCapture log;
    // The space is handed straight to the context, which allows a space other than the renderer's
    // own to be used for the snapshot. With no profile to attach, the call gives null instead of a
    // wrongly labelled image.
    EXPECT_FALSE(r->renderingContext()->openGLContext()->createSnapshotImageOfType("KsImage", bare.get()));
    EXPECT_TRUE(log.containsText("Failed extracting ICC profile data from colorspace"));
}

TEST_F(Renderer, ArgumentsAreChecked) {
    struct Case {
        // Each call is stored and run later, and captures the locals by reference, so the colour
        // spaces have to outlive the table.
        std::function<void()> call;
        std::string reason;
    };
    Ref<DyColorSpace> device = DyColorSpaceCreateDeviceRGB();
    Ref<DyColorSpace> gray = DyColorSpaceCreateDeviceGray();
    // One rule covers two refusals: the gray space fails its first half, the model, and the device
    // RGB space its second, the type.
    const std::string colorSpaceRule =
        "Argument \"colorSpace\" does not verify \"(DyColorSpaceGetModel(colorSpace) == kDyColorSpaceModelRGB) && "
        "(DyColorSpaceGetType(colorSpace) != kDyColorSpaceDeviceRGB)\"";
    const std::vector<Case> cases = {
        {[&] { VXRenderer::makeOffScreenWithPixelFormat(nullptr, -1, 4, nullptr, root.get()); },
         "Argument \"size\" does not verify \"(size.width >= 0) && (size.height >= 0)\""},
        {[&] { VXRenderer::makeOffScreenWithPixelFormat(nullptr, 4, 4, nullptr, nullptr); },
         "Argument \"patch\" cannot be null"},
        {[&] { VXRenderer::makeOffScreenWithPixelFormat(nullptr, 4, 4, device.get(), root.get()); }, colorSpaceRule},
        {[&] { VXRenderer::makeOffScreenWithPixelFormat(nullptr, 4, 4, gray.get(), root.get()); }, colorSpaceRule},
        {[&] { VXRenderer::makeWithRenderingContext(nullptr, root.get()); }, "Argument \"context\" cannot be null"},
    };
    // The reason is searched for the rule's text, so the part of the message that names the method
    // is not compared.
    for (const Case& c : cases) EXPECT_NE(reasonOf(c.call).find(c.reason), std::string::npos) << c.reason;

    // Zero is the lowest size the rule lets through, as it tests for >= 0.
    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 0, 0, nullptr, root.get());
    ASSERT_TRUE(r) << "a size of 0 passes the check";
    EXPECT_NE(reasonOf([&] { r->valueForOutputKey("nothing"); }).find("There is no output port with key \"nothing\""),
              std::string::npos);
}

// Typed reads give each kind of port in the types it has, and nothing in any other type; an empty
// type reads the plain value.
TEST_F(Renderer, TypedReadsConvertEachKindOfPort) {
    // The ports are created on the root by class and key, and the class asked for is what makes
    // the static casts valid. A failed creation gives null, which the assertion after the last
    // port catches.
    auto* number = static_cast<VXNumberPort*>(
        root->createInputWithPortClass(VXNumberPort::staticClass(), std::string("inputNumber"), std::nullopt));
    auto* flag = static_cast<VXBooleanPort*>(
        root->createInputWithPortClass(VXBooleanPort::staticClass(), std::string("inputFlag"), std::nullopt));
    auto* text = static_cast<VXStringPort*>(
        root->createInputWithPortClass(VXStringPort::staticClass(), std::string("inputText"), std::nullopt));
    auto* colour = static_cast<VXColorPort*>(
        root->createInputWithPortClass(VXColorPort::staticClass(), std::string("inputColour"), std::nullopt));
    auto* structure = static_cast<VXStructurePort*>(
        root->createInputWithPortClass(VXStructurePort::staticClass(), std::string("inputList"), std::nullopt));
    auto* image = static_cast<VXImagePort*>(
        root->createInputWithPortClass(VXImagePort::staticClass(), std::string("inputImage"), std::nullopt));
    auto* result = static_cast<VXNumberPort*>(
        root->createOutputWithPortClass(VXNumberPort::staticClass(), std::string("outputNumber"), std::nullopt));
    ASSERT_TRUE(number && flag && text && colour && structure && image && result);
    number->setDoubleValue(2.5);
    flag->setBooleanValue(true);
    text->setStringValue("abc");
    colour->setRGBA(0.25, 0.5, 0.75, 1);
    structure->setStructureValue(KsValue(VXStructure::makeWithArray(KsArray{KsValue(1.0), KsValue("two")})));
    Ref<VXImagePixelBuffer> pixels =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), 2, 2, nullptr);
    // The pixels may be written between beginUpdateBuffer and endUpdateBuffer, and the image is
    // made once the update is closed.
    ASSERT_TRUE(pixels && pixels->beginUpdateBuffer(false));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            uint8_t* p = static_cast<uint8_t*>(pixels->baseAddress()) + y * pixels->bytesPerRow() + x * 4;
            // Opaque red in B, G, R, A order, the format the buffer was made with.
            p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
        }
    pixels->endUpdateBuffer(true);
    Ref<VXImage> red = VXImage::makeWithImageBuffer(pixels.get(), nullptr);
    ASSERT_TRUE(red);
    image->setImageValue(KsValue(Ref<KsObject>(red)));

    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 4, 4, nullptr, root.get());
    ASSERT_TRUE(r);
    result->setDoubleValue(7);
    EXPECT_EQ(r->valueForInputKeyOfType("inputNumber", "KsNumber").doubleValue(), 2.5);
    // A boolean has no type of its own here: it reads as a number, 1 for true.
    EXPECT_EQ(r->valueForInputKeyOfType("inputFlag", "KsNumber").doubleValue(), 1);
    EXPECT_EQ(*r->valueForInputKeyOfType("inputText", "KsString").getIfString(), "abc");
    EXPECT_EQ(r->valueForOutputKeyOfType("outputNumber", "KsNumber").doubleValue(), 7);
    // Both sides read the same port, so the empty type must give what the untyped call gives.
    EXPECT_EQ(r->valueForInputKeyOfType("inputNumber", ""), r->valueForInputKey("inputNumber"));
    const KsValue fm = r->valueForInputKeyOfType("inputColour", "FmColor");
    ASSERT_TRUE(fm.getIfObject<FmColor>());
    EXPECT_EQ(fm.getIfObject<FmColor>()->green(), 0.5);
    // The converted colour is placed in the renderer's colour space, compared here by identity.
    EXPECT_EQ(fm.getIfObject<FmColor>()->colorSpace(), r->renderingContext()->colorSpace());
    const KsValue array = r->valueForInputKeyOfType("inputList", "KsArray");
    ASSERT_TRUE(array.getIfArray());
    // The structure was built from an array and comes back with the same elements in the same
    // order. It can be read as a dictionary as well.
    EXPECT_EQ(*array.getIfArray(), (KsArray{KsValue(1.0), KsValue("two")}));
    EXPECT_TRUE(r->valueForInputKeyOfType("inputList", "KsDictionary").getIfDictionary());
    // Asking for the port's own type hands back the very object that was set, not a copy.
    EXPECT_EQ(r->valueForInputKeyOfType("inputImage", "VXImage").getIfObject(), red.get());
    // Asking for a 2-D image converts: the result has the source's 2 pixels of width but the
    // context's colour space.
    const KsValue drawn = r->valueForInputKeyOfType("inputImage", "DyImage");
    auto* dy = drawn.getIfObject<DyImage>();
    ASSERT_TRUE(dy);
    EXPECT_EQ(dy->width(), 2u);
    EXPECT_EQ(dy->colorSpace(), r->renderingContext()->colorSpace());
    // Types that are not the port's, or are unknown.
    const std::pair<const char*, const char*> refused[] = {{"inputNumber", "KsString"}, {"inputText", "KsNumber"},
                                                           {"inputColour", "KsNumber"}, {"inputList", "KsString"},
                                                           {"inputImage", "KsNumber"},  {"inputImage", "Bogus"},
                                                           {"inputNumber", "Bogus"},    {"inputColour", "VXImage"}};
    // A type that does not fit gives a null value without raising, whereas an unknown key raises,
    // as the checks below show.
    for (auto [key, type] : refused) EXPECT_TRUE(r->valueForInputKeyOfType(key, type).isNull()) << key << " " << type;
    EXPECT_NE(reasonOf([&] {
                  r->valueForInputKeyOfType("nothing", "KsNumber");
              }).find("There is no input port with key \"nothing\""),
              std::string::npos);
    EXPECT_NE(reasonOf([&] {
                  r->valueForOutputKeyOfType("nothing", "KsNumber");
              }).find("There is no output port with key \"nothing\""),
              std::string::npos);
}

// The deprecated time call says so once and answers as the current one; a renderer is never made
// plainly.
TEST_F(Renderer, DeprecatedTimeAndPlainConstruction) {
    add<RClear>();
    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 4, 4, nullptr, root.get());
    ASSERT_TRUE(r);
    {
        vxtest::LogCapture log;
        // The results are compared with the current call at the same time, for two times, so the
        // old call must pass its argument through.
        EXPECT_EQ(r->nextRecommendedRenderingTimeForTime(3, nullptr), r->renderingTimeForTime(3, nullptr));
        EXPECT_EQ(r->nextRecommendedRenderingTimeForTime(4, nullptr), r->renderingTimeForTime(4, nullptr));
        // Two deprecated calls leave one line between them.
        EXPECT_EQ(log.countContaining("-[VXRenderer nextRecommendedRenderingTimeForTime:arguments:]"), 1u);
    }
    // Making a renderer without arguments raises, and the message is compared in full.
    EXPECT_EQ(reasonOf([] { VXRenderer::make(); }), "+[VXRenderer init]: Function not implemented");
}

TEST_F(Renderer, RenderersOnOnePlatformContextShareTheRenderingContext) {
    // The wrapper holds the platform context that all renderers in this test are made on, so it
    // has to stay alive to the end.
    Ref<VXZGLContext> wrapper = VXZGLContext::copyGlobalRootContext();
    ASSERT_TRUE(wrapper);
    Ref<VXPatch> second = GFNode::make<VXPatch>();
    Ref<VXRenderer> a =
        VXRenderer::makeWithZGLContext(wrapper->ZGLContext(), wrapper->ZGLPixelFormat(), nullptr, root.get());
    Ref<VXRenderer> b =
        VXRenderer::makeWithZGLContext(wrapper->ZGLContext(), wrapper->ZGLPixelFormat(), nullptr, second.get());
    ASSERT_TRUE(a && b);
    // The platform context and colour space agree, so the second renderer finds the first one's
    // rendering context although its patch is different.
    ASSERT_EQ(a->renderingContext(), b->renderingContext());
    // This reference keeps the context alive after its renderers are gone. Without it the address
    // could be reused, and the last comparison would prove nothing.
    Ref<VXOpenGLContext> shared(a->renderingContext());
    EXPECT_EQ(VXRenderer::rendererCountForContext(shared.get()), 2u);
    Ref<VXPatch> third = GFNode::make<VXPatch>();
    Ref<VXRenderer> c = VXRenderer::makeWithZGLContext(wrapper->ZGLContext(), wrapper->ZGLPixelFormat(),
                                                       VXGetIndexedColorSpace(8), third.get());
    ASSERT_TRUE(c);
    EXPECT_NE(c->renderingContext(), shared.get()) << "another colour space, another context";
    a = nullptr;
    // The count drops as each renderer is released, from 2 to 1 and then to 0, although the
    // context itself still exists.
    EXPECT_EQ(VXRenderer::rendererCountForContext(shared.get()), 1u);
    b = nullptr;
    EXPECT_EQ(VXRenderer::rendererCountForContext(shared.get()), 0u);
    Ref<VXPatch> fourth = GFNode::make<VXPatch>();
    Ref<VXRenderer> d =
        VXRenderer::makeWithZGLContext(wrapper->ZGLContext(), wrapper->ZGLPixelFormat(), nullptr, fourth.get());
    ASSERT_TRUE(d);
    // At a count of 0 the context can no longer be found for sharing, so the same platform context
    // and colour space now lead to a new one.
    EXPECT_NE(d->renderingContext(), shared.get()) << "the released context left the registry";
}

TEST_F(Renderer, WithoutDrawableComputesOutputsAndTakesNoSnapshots) {
    // A patch that draws makes the composition a consumer, which needs a surface to draw into. A
    // renderer made from the composition alone has none and raises.
    Ref<VXPatch> consumer = GFNode::make<RClear>();
    std::optional<KsDictionary> consumerFile = VXPatchToComposition(consumer.get());
    ASSERT_TRUE(consumerFile);
    Ref<VXComposition> consumerComposition = VXComposition::initWithComposition(&*consumerFile);
    ASSERT_TRUE(consumerComposition);
    EXPECT_EQ(reasonOf([&] { VXRenderer::makeWithComposition(consumerComposition.get(), nullptr); }),
              "+[VXRenderer initWithComposition:colorSpace:]: Inconsistent state");

    // The fixture's root is still empty, so its composition has nothing that draws and is
    // accepted.
    std::optional<KsDictionary> file = VXPatchToComposition(root.get());
    ASSERT_TRUE(file);
    Ref<VXComposition> composition = VXComposition::initWithComposition(&*file);
    ASSERT_TRUE(composition);
    Ref<VXRenderer> r = VXRenderer::makeWithComposition(composition.get(), nullptr);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->renderAtTime(0, nullptr));
    // Rendering works without a surface, but there are no pixels to capture, so the snapshot is
    // null.
    EXPECT_FALSE(r->createSnapshotImageOfType("DyImage"));
}

// Setting an input answers whether it was set, for an unknown key too; reading one that is not
// published raises.
TEST_F(Renderer, SettingAnInputAnswersFalseForAnUnknownKeyOrARefusedValue) {
    // The composition is written by hand as dictionaries: one iterator node, with its count input
    // published on the root under the key "iterations".
    KsDictionary loop{{"class", "VXIterator"}, {"key", "loop"}};
    KsDictionary published{{"key", "iterations"}, {"node", "loop"}, {"port", "inputCount"}};
    KsDictionary state{{"nodes", KsArray{KsValue(loop)}}, {"publishedInputPorts", KsArray{KsValue(published)}}};
    KsDictionary file{{"rootPatch", KsDictionary{{"class", "VXPatch"}, {"state", state}}}};
    Ref<VXComposition> composition = VXComposition::initWithComposition(&file);
    ASSERT_TRUE(composition);
    Ref<VXRenderer> r = VXRenderer::makeWithComposition(composition.get(), nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->inputKeys(), (KsArray{KsValue("iterations")}));
    EXPECT_TRUE(r->setValueForInputKey(KsValue(5), "iterations"));
    EXPECT_EQ(r->valueForInputKey("iterations"), KsValue(5));
    // The three cases are an unknown key, an empty key, and a known key with an array where a
    // number is needed.
    struct Case {
        KsValue value;
        std::string key;
    } refused[] = {{KsValue(1.0), "nothing"}, {KsValue(1.0), ""}, {KsValue(KsArray{KsValue(1)}), "iterations"}};
    for (const Case& c : refused) {
        // Starting from true means that the false checked below must come from the call, which
        // also has to return without raising.
        bool answer = true;
        EXPECT_EQ(reasonOf([&] { answer = r->setValueForInputKey(c.value, c.key); }), "(nothing raised)") << c.key;
        EXPECT_FALSE(answer) << c.key;
    }
    // The value of 5 set earlier is still there after the refused array.
    EXPECT_EQ(r->valueForInputKey("iterations"), KsValue(5)) << "a refused value changes nothing";
    // Reading is stricter than setting: the same unknown key that merely gave false above raises
    // here.
    EXPECT_NE(reasonOf([&] { r->valueForInputKey("nothing"); }).find("There is no input port with key \"nothing\""),
              std::string::npos);
}

TEST_F(Renderer, RenderStatePortsApplyTheirStateAndLeaveTheContextAsFound) {
    auto* states = add<RStates>();
    states->inputBlending->setIndexValue(2);
    states->inputDepth->setIndexValue(2);
    states->inputCulling->setIndexValue(1);
    states->inputColor->setRGBA(1, 1, 1, 0.5);
    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 8, 8, nullptr, root.get());
    ASSERT_TRUE(r);
    ZGLContextObj c = vxtest::platformContextOf(r->renderingContext());
    // Taken before the first frame, so the comparison covers all that the state ports set and undo
    // while rendering.
    vxtest::GLStateSnapshot before(c);
    ASSERT_TRUE(r->renderAtTime(0, nullptr));
    // The patch notes the GL state it sees while drawing. White with alpha 0.5 arrives as 0.50 in
    // all four components, because the colour is multiplied by its alpha.
    EXPECT_EQ(states->seen, (std::vector<std::string>{KsFormat("blend 1 %#x %#x alpha test 1", GL_ONE, GL_ONE),
                                                      KsFormat("depth 1 mask 0 func %#x", GL_LEQUAL),
                                                      KsFormat("cull 1 %#x", GL_BACK), "color 0.50 0.50 0.50 0.50"}));
    // The current colour is the one state the colour port does not restore.
    ZGLLockContext(c);
    // The colour is set to white by hand, so the one difference that is expected does not appear
    // in the comparison.
    glColor4f(1, 1, 1, 1);
    ZGLUnlockContext(c);
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(c)), "");

    // Index 0 touches nothing: the patch sees the context's own state.
    states->inputBlending->setIndexValue(0);
    states->inputDepth->setIndexValue(0);
    states->inputCulling->setIndexValue(0);
    ASSERT_TRUE(r->renderAtTime(1, nullptr));
    // The list is filled anew for each frame, so index 0 holds the second frame's entry: blending
    // off with the factors GL_ONE and GL_ZERO.
    EXPECT_EQ(states->seen[0], KsFormat("blend 0 %#x %#x alpha test 0", GL_ONE, GL_ZERO));
    // Index 2 had tested depth without writing it, mask 0. With index 0 the test is off and the
    // mask is back at 1.
    EXPECT_EQ(states->seen[1], KsFormat("depth 0 mask 1 func %#x", GL_LESS));
    EXPECT_EQ(states->seen[2], KsFormat("cull 0 %#x", GL_BACK));
}

}  // namespace
