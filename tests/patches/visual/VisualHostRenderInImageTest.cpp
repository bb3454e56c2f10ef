/*
 * Renders small scenes in which VXRenderInImage draws its subpatches into a texture, then reads
 * back both the view and that texture. A probe inside the patch records the geometry its
 * subpatches see, and another beside it pulls the published image through a connection and keeps
 * it for the test. ImageScene bundles that arrangement and can make the patch run again without
 * changing the texture size. The remaining tests need no scene: they cover saved state, including
 * older keys, and the digest that tells whether anything inside the patch was edited.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "VisualTestSupport.h"
#include "image/VXImage.h"
#include "image/VXImageProvider.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXRenderInImage.h"
#include "render/VXOpenGLContext.h"
#include "runtime/VXOvalis.h"
#include "tests/patches/PatchTestSupport.h"

using vxtest::near;
using vxtest::RGBA;
using vxtest::VisualScene;

namespace {

// A consumer that notes the frame and bounds it is drawn with.
class GeometryProbe : public VXPatch {
    VX_PATCH_CLASS(GeometryProbe, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) { c.executionMode(kVXExecutionModeConsumer); }
    bool execute(VXContext* context, double, const KsDictionary&) override {
        // Frame and bounds are known only to an OpenGL context. With another kind the probe fails
        // instead of recording nothing unnoticed.
        auto* gl = ksCast<VXOpenGLContext>(context);
        if (!gl) return false;
        // Both vectors grow together, so the last entries of the two belong to the same run.
        frames.push_back(gl->frame());
        bounds.push_back(gl->bounds());
        return true;
    }
    std::vector<DyRect> frames, bounds;
};

// A consumer that pulls an image and keeps it.
class ImageProbe : public VXPatch {
    VX_PATCH_CLASS(ImageProbe, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.port("inputImage", &ImageProbe::inputImage);
    }
    bool execute(VXContext*, double, const KsDictionary&) override {
        // The reference keeps the image alive after the patch publishes its next one. It also
        // makes pointer comparisons between frames meaningful, since a live image's address cannot
        // be taken by a new one.
        image = Ref<VXImage>(inputImage->imageValue());
        return true;
    }
    VXImagePort* inputImage = nullptr;
    Ref<VXImage> image;
};

}  // namespace

VX_REGISTER_PATCH_CLASS(GeometryProbe)
VX_REGISTER_PATCH_CLASS(ImageProbe)

namespace {

// The texture behind a rendered image, read back as RGBA bytes of its first texture row.
RGBA texturePixel(const VXImage* image, size_t x, size_t y) {
    // Each cast may fail, and null is passed on to the single check below. The result is then all
    // -1, or all -2 if the download fails; real bytes are 0 to 255, so a failed test shows which
    // step went wrong.
    auto* provider = image ? ksCast<VXImageBufferProvider>(image->provider()) : nullptr;
    auto* texture = provider ? ksCast<VXImageTextureBuffer>(provider->imageBuffer()) : nullptr;
    if (!texture) return {-1, -1, -1, -1};
    std::vector<uint8_t> row(4);
    if (!texture->_downloadTextureWithBounds(DyRectMake(double(x), double(y), 1, 1), VXPixelFormat::pixelFormatBGRA8(),
                                             row.data(), 4))
        return {-2, -2, -2, -2};
    // The download is in BGRA order, so the first and third bytes change places.
    return {row[2], row[1], row[0], row[3]};
}

}  // namespace

// A scene with a render-in-image patch whose image a probe takes.
struct ImageScene {
    // Failure to connect is reported with EXPECT because the ASSERT macros return from the
    // function, which a constructor does not allow.
    explicit ImageScene(int w = 40, int h = 20) : scene(w, h) {
        rii = scene.add<VXRenderInImage>();
        taker = scene.add<ImageProbe>();
        EXPECT_TRUE(scene.root->createConnectionFromPort(rii->outputImage, taker->inputImage));
    }
    VXClear* addClear(double r, double g, double b, double a = 1) {
        // The clear is added beneath the render-in-image patch, so it paints the texture and not
        // the view.
        auto* clear = scene.add<VXClear>(rii);
        clear->inputColor->setRGBA(r, g, b, a);
        return clear;
    }
    RGBA at(size_t x, size_t y) const { return texturePixel(taker->image.get(), x, y); }
    // A frame in which the patch runs again: its width input moves between 0 (the frame's width)
    // and the frame's width, so the texture size stays.
    bool rerender(double t) {
        // With a 40 pixel wide frame the input goes 0, 40, 0 and so on, and each of these means 40
        // pixels. A texture of another size could not show whether the previous picture is kept.
        rii->inputWidth->setIndexValue(rii->inputWidth->indexValue() ? 0
                                                                     : uint64_t(scene.context()->frame().size.width));
        return scene.render(t);
    }
    VisualScene scene;
    VXRenderInImage* rii = nullptr;
    ImageProbe* taker = nullptr;
};

TEST(VisualHostRenderInImage, SubpatchesDrawIntoTheImageNotTheView) {
    VisualScene scene(40, 20);
    auto* back = scene.add<VXClear>();
    back->inputColor->setRGBA(0, 0, 1, 1);
    auto* rii = scene.add<VXRenderInImage>();
    // The red clear sits inside a patch that comes after the blue one, so if it reached the view,
    // the pixel checked below would be red.
    auto* inner = scene.add<VXClear>(rii);
    inner->inputColor->setRGBA(1, 0, 0, 1);
    auto* probe = scene.add<GeometryProbe>(rii);
    auto* taker = scene.add<ImageProbe>();
    ASSERT_TRUE(scene.root->createConnectionFromPort(rii->outputImage, taker->inputImage));
    ASSERT_TRUE(scene.render(0));
    EXPECT_TRUE(near(scene.pixel(20, 10), RGBA{0, 0, 255, 255})) << "the view keeps its own clear";
    {
        // The view's OpenGL state is as it was found.
        vxtest::GLStateSnapshot before(scene.platform());
        ASSERT_TRUE(scene.render(0.5));
        EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
    }
    VXImage* image = taker->image.get();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bounds().size.width, 40);
    EXPECT_EQ(image->bounds().size.height, 20);
    EXPECT_TRUE(near(texturePixel(image, 5, 5), RGBA{255, 0, 0, 255}));
    EXPECT_EQ(rii->renderFormat(), VXPixelFormat::pixelFormatBGRA8());
    ASSERT_FALSE(probe->bounds.empty());
    // Subpatches see bounds from -1 to 1 across, with the height following the shape of the image:
    // 2 x 20 / 40 = 1, so y starts at -0.5.
    EXPECT_EQ(probe->frames.back().size.width, 40);
    EXPECT_EQ(probe->bounds.back().origin.x, -1);
    EXPECT_EQ(probe->bounds.back().origin.y, -0.5);
    EXPECT_EQ(probe->bounds.back().size.width, 2);
    EXPECT_EQ(probe->bounds.back().size.height, 1);
    // The host's geometry is back after the patch.
    EXPECT_EQ(scene.context()->frame().size.width, 40);
    EXPECT_EQ(scene.context()->bounds().size.height, 1);
    // Also when the image's size, and so the subpatches' geometry, is not the view's.
    const DyRect hostFrame = scene.context()->frame(), hostBounds = scene.context()->bounds();
    // An image of 10 x 30 gives subpatches a height of 2 x 30 / 10 = 6. The host's rectangles were
    // noted just before and must come back unchanged, which equal sizes could not have shown.
    rii->inputWidth->setIndexValue(10);
    rii->inputHeight->setIndexValue(30);
    ASSERT_TRUE(scene.render(1));
    EXPECT_EQ(probe->frames.back().size.width, 10);
    EXPECT_EQ(probe->bounds.back().size.height, 6);
    EXPECT_EQ(scene.context()->frame(), hostFrame);
    EXPECT_EQ(scene.context()->bounds(), hostBounds);
}

TEST(VisualHostRenderInImage, FeedbackStartsCleanThenKeepsThePreviousPicture) {
    ImageScene s;
    // The flag is negative: false turns feedback on.
    s.rii->setNoFeedback(false);
    ASSERT_TRUE(s.scene.render(0));
    EXPECT_TRUE(near(s.at(3, 3), RGBA{0, 0, 0, 0})) << "the first frame starts cleared";
    VXClear* red = s.addClear(1, 0, 0);
    ASSERT_TRUE(s.scene.render(0.1));
    EXPECT_TRUE(near(s.at(3, 3), RGBA{255, 0, 0, 255}));
    ASSERT_TRUE(red->_enableInput());
    // With the only clear switched off, red in later frames can come from nowhere but the previous
    // picture.
    red->_enableInput()->setBooleanValue(false);
    Ref<VXImage> first = s.taker->image;
    ASSERT_TRUE(s.rerender(0.2));
    EXPECT_NE(s.taker->image.get(), first.get()) << "a new image each frame";
    EXPECT_TRUE(near(s.at(3, 3), RGBA{255, 0, 0, 255})) << "the previous picture is drawn first";
    // A second pass without drawing shows that the picture is handed on from frame to frame, not
    // just once. The pixel checked is in another part of the image.
    ASSERT_TRUE(s.rerender(0.3));
    EXPECT_TRUE(near(s.at(30, 15), RGBA{255, 0, 0, 255}));
}

TEST(VisualHostRenderInImage, SafeModeWithoutFeedbackClearsEveryFrame) {
    ImageScene s;
    // Safe mode is read from the options in the root patch's user info, so it is set there and
    // before the first frame.
    s.scene.root->userInfo().set(".options", KsDictionary{{"enableSafeMode", true}});
    VXClear* red = s.addClear(1, 0, 0);
    ASSERT_TRUE(s.scene.render(0));
    EXPECT_TRUE(near(s.at(3, 3), RGBA{255, 0, 0, 255}));
    ASSERT_TRUE(red->_enableInput());
    red->_enableInput()->setBooleanValue(false);
    // Red was drawn in the first frame only. Each later image must be new and fully transparent,
    // which rules out both a reused image and old texture contents.
    for (double t : {0.1, 0.2, 0.3}) {
        Ref<VXImage> before = s.taker->image;
        ASSERT_TRUE(s.rerender(t));
        EXPECT_NE(s.taker->image.get(), before.get()) << t;
        EXPECT_TRUE(near(s.at(3, 3), RGBA{0, 0, 0, 0})) << t;
    }
}

TEST(VisualHostRenderInImage, SizesFormatsAndColourMatching) {
    ImageScene s;
    s.addClear(0, 1, 0);
    s.rii->inputWidth->setIndexValue(16);
    s.rii->inputHeight->setIndexValue(0);
    s.rii->inputTarget->setIndexValue(1);
    // The chosen format and the one rendered in are separate: pixelFormat() goes on reporting
    // RGBA8 while renderFormat() gives BGRA8.
    s.rii->setPixelFormat(VXPixelFormat::pixelFormatRGBA8());
    EXPECT_EQ(s.rii->pixelFormat(), VXPixelFormat::pixelFormatRGBA8());
    ASSERT_TRUE(s.scene.render(0));
    ASSERT_TRUE(s.taker->image);
    EXPECT_EQ(s.taker->image->bounds().size.width, 16);
    EXPECT_EQ(s.taker->image->bounds().size.height, 20) << "a zero height takes the frame's";
    EXPECT_EQ(s.rii->renderFormat(), VXPixelFormat::pixelFormatBGRA8()) << "RGBA8 renders in BGRA8";
    EXPECT_TRUE(near(s.at(8, 8), RGBA{0, 255, 0, 255}));
    EXPECT_FALSE(s.taker->image->metadataForKey("disableColorMatching"));

    s.rii->setColorCorrection(false);
    // A plain render is enough here: changing colour correction makes the patch publish a new
    // image, now with the mark, though no input has changed.
    ASSERT_TRUE(s.scene.render(0.1));
    ASSERT_TRUE(s.taker->image);
    std::optional<KsValue> mark = s.taker->image->metadataForKey("disableColorMatching");
    ASSERT_TRUE(mark);
    EXPECT_TRUE(mark->boolValue());

    // Only the three kept formats stay chosen.
    s.rii->setPixelFormat(VXPixelFormat::pixelFormatBGRA8());
    EXPECT_EQ(s.rii->pixelFormat(), nullptr);

    // Render off: nothing new is published.
    s.rii->inputRender->setBooleanValue(false);
    Ref<VXImage> before = s.taker->image;
    ASSERT_TRUE(s.scene.render(0.2));
    EXPECT_EQ(s.taker->image.get(), before.get());
}

TEST(VisualHostRenderInImage, SavesItsSettingsAndReadsOlderTargetKeys) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXRenderInImage> rii = GFNode::make<VXRenderInImage>();
    ASSERT_TRUE(root->addSubpatch(rii.get()));
    rii->setPixelFormat(VXPixelFormat::pixelFormatRGBAf());
    rii->setNoDepthBuffer(true);
    rii->setNoFeedback(false);
    rii->setColorCorrection(false);
    // The ports are the source of the older keys checked below: index 1 is saved as GL_TEXTURE_2D,
    // and the level count is derived from the size and the mipmap input.
    rii->inputTarget->setIndexValue(1);
    rii->inputMipmaps->setBooleanValue(true);
    rii->inputWidth->setIndexValue(100);
    rii->inputHeight->setIndexValue(30);
    std::optional<KsDictionary> state = rii->state();
    ASSERT_TRUE(state);
    EXPECT_EQ(*state->findString("target"), "GL_TEXTURE_2D");
    // The larger side decides: 2^6 = 64 is below 100 and 2^7 = 128 is the first power to reach it.
    // The height of 30 alone would need only 5.
    EXPECT_EQ(state->find("mipmapLevels")->integerValue(), 7) << "2^7 >= 100";
    Ref<VXPatch> loaded = vxtest::throughFile(root.get());
    ASSERT_TRUE(loaded);
    auto* back = ksCast<VXRenderInImage>(loaded->subpatches().at(0));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixelFormat(), VXPixelFormat::pixelFormatRGBAf());
    EXPECT_TRUE(back->noDepthBuffer());
    EXPECT_FALSE(back->noFeedback());
    EXPECT_FALSE(back->colorCorrection());
    EXPECT_EQ(back->inputWidth->indexValue(), 100u);
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(loaded.get())), vxtest::asXML(VXPatchToComposition(root.get())));

    // Older keys fill the ports: GL_TEXTURE_2D becomes target 1, and a level count turns mipmaps
    // on. A saved port value wins over them, as in the second row, where target stays 0. Missing
    // noFeedback and colorCorrection keys read as false and true.
    struct Case {
        KsDictionary state;
        uint64_t target, width;
        bool mipmaps, feedbackOff, correction;
    } cases[] = {
        {{{"target", "GL_TEXTURE_2D"}, {"width", int64_t(64)}, {"mipmapLevels", int64_t(6)}}, 1, 64, true, false, true},
        {{{"target", "GL_TEXTURE_2D"},
          {"ivarInputPortStates", KsDictionary{{"inputTarget", KsDictionary{{"value", int64_t(0)}}}}}},
         0,
         0,
         false,
         false,
         true},
        {{{"target", "GL_TEXTURE_RECTANGLE_EXT"}, {"noFeedback", true}, {"colorCorrection", false}},
         0,
         0,
         false,
         true,
         false},
    };
    for (const Case& c : cases) {
        Ref<VXRenderInImage> restored = GFNode::make<VXRenderInImage>();
        ASSERT_TRUE(restored->setState(c.state));
        EXPECT_EQ(restored->inputTarget->indexValue(), c.target);
        EXPECT_EQ(restored->inputWidth->indexValue(), c.width);
        EXPECT_EQ(restored->inputMipmaps->booleanValue(), c.mipmaps);
        EXPECT_EQ(restored->noFeedback(), c.feedbackOff);
        EXPECT_EQ(restored->colorCorrection(), c.correction);
    }
}

namespace {

// A host caching frames by the effects digest sees an edit inside a render-in-image patch: its
// subpatches' state is part of its digest, in their order, and a plain macro's is not.
TEST(VisualRenderInImageDigest, EditsInsideChangeTheDigest) {
    Ref<VXRenderInImage> rii = GFNode::make<VXRenderInImage>();
    Ref<VXClear> clear = GFNode::make<VXClear>();
    ASSERT_TRUE(rii->addSubpatch(clear.get()));
    // Only the colour differs between the two digests, so a change can come only from the
    // subpatch's state.
    clear->inputColor->setRGBA(1, 0, 0, 1);
    const VXMD5 before = VXPatchMD5WithTime(rii.get(), 0, KsDictionary());
    clear->inputColor->setRGBA(0, 1, 0, 1);
    const VXMD5 edited = VXPatchMD5WithTime(rii.get(), 0, KsDictionary());
    EXPECT_NE(edited, before);
    EXPECT_EQ(VXPatchMD5WithTime(rii.get(), 5, KsDictionary{{"x", 1}}), edited) << "time and arguments stay out";
    // The digest is the patch's own followed by each subpatch's.
    Ref<VXClear> second = GFNode::make<VXClear>();
    ASSERT_TRUE(rii->addSubpatch(second.get()));
    // An empty patch of the same class stands in for the outer patch's own part. That holds only
    // while the settings of rii are left untouched in this test.
    Ref<VXRenderInImage> bare = GFNode::make<VXRenderInImage>();
    // Joins two 16-byte digests in order and hashes the 32 bytes, so H(a, b) and H(b, a) differ.
    auto H = [](const VXMD5& a, const VXMD5& b) {
        uint8_t bytes[32];
        std::memcpy(bytes, a.bytes, 16);
        std::memcpy(bytes + 16, b.bytes, 16);
        return VXMD5WithBytes(bytes, 32);
    };
    const VXMD5 own = VXPatchMD5WithTime(bare.get(), 0, KsDictionary());
    // The subpatches are folded in one after the other, starting from the patch's own digest.
    // Swapping the two, or hashing all three at once, would give another value.
    EXPECT_EQ(VXPatchMD5WithTime(rii.get(), 0, KsDictionary()),
              H(H(own, VXPatchMD5WithTime(clear.get(), 0, KsDictionary())),
                VXPatchMD5WithTime(second.get(), 0, KsDictionary())));
    // A plain macro draws nothing of its own: its subpatches stay out.
    Ref<VXPatch> macro = GFNode::make<VXPatch>();
    Ref<VXClear> inside = GFNode::make<VXClear>();
    ASSERT_TRUE(macro->addSubpatch(inside.get()));
    const VXMD5 macroBefore = VXPatchMD5WithTime(macro.get(), 0, KsDictionary());
    inside->inputColor->setRGBA(0, 0, 1, 1);
    // The same kind of edit that changed the digest above must leave this one equal. To notice it,
    // a caller has to take the digest of the subpatch itself.
    EXPECT_EQ(VXPatchMD5WithTime(macro.get(), 0, KsDictionary()), macroBefore);
}

}  // namespace
