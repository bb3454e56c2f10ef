// The texture cache of OpenGL image ports, on llvmpipe: which requests keep the texture, the
// per-iteration slots inside iterators, the mapping of images onto bounded textures, and a
// processor composition's output image drawn into the destination.
#include <gtest/gtest.h>

#include <cstring>

#include "RenderTestSupport.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXRegion.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyImage.h"
#include "render/VXImagePortCache.h"
#include "render/VXRenderer.h"
#include "runtime/VXIteration.h"
#include "tests/support/Exceptions.h"
#include "tests/support/FixturePatches.h"
#include "tests/support/GLStateSnapshot.h"
#include "tests/support/LogCapture.h"

namespace {

using vxtest::pixelOf;

// The texture targets the tests ask for. Mipmaps are requested with k2D only, since rectangle
// textures cannot have them.
constexpr uint32_t kRect = 0x84F5, k2D = 0x0DE1;

// A BGRA8 image whose left half is `left` and right half `right` (B, G, R, A), its bottom row
// darker by `bottomShade` so that the row order shows.
Ref<VXImage> twoColourImage(uint64_t w, uint64_t h, const uint8_t left[4], const uint8_t right[4],
                            uint8_t bottomShade = 0) {
    Ref<VXImagePixelBuffer> b = VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), w, h, nullptr);
    Ref<DyColorSpace> rgb = DyColorSpaceCreateDeviceRGB();
    // Callers must check for null, which means that the buffer could not be made or its pixels not
    // opened for writing.
    if (!b || !b->beginUpdatePixels(false, rgb.get())) return nullptr;
    for (uint64_t row = 0; row < h; ++row) {
        auto* p = static_cast<uint8_t*>(b->baseAddressForSkippedRows(row, 0));
        for (uint64_t x = 0; x < w; ++x) {
            // The left half is w / 2 rounded down, so a width of 5 would give 2 columns on the
            // left and 3 on the right.
            std::memcpy(p + x * 4, x < w / 2 ? left : right, 4);
            // Only the blue byte is lowered, and it wraps around: a shade of 200 turns 255 into 55
            // but 0 into 56. Tests therefore look for the dark row in the blue half.
            if (row == h - 1) p[x * 4] = uint8_t(p[x * 4] - bottomShade);
        }
    }
    // Writing has to be closed before the buffer becomes the provider of an image.
    b->endUpdatePixels();
    return VXImage::makeWithImageBuffer(b.get(), nullptr);
}

const uint8_t kRed[4] = {0, 0, 255, 255}, kBlue[4] = {255, 0, 0, 255}, kGreen[4] = {0, 255, 0, 255};

// Provides a 64 by 48 off-screen renderer with its context, a port cache that belongs to no patch,
// and an 8 by 4 image, red on the left and blue on the right.
class PortCache : public ::testing::Test {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        vxtest::registerRenderTestPatches();
        root = GFNode::make<FlatRoot>();
        Ref<RImageSource> child = GFNode::make<RImageSource>();
        ASSERT_TRUE(root->addSubpatch(child.get()));
        // A plain pointer is enough, because the root keeps its subpatch alive after `child` goes
        // out of scope.
        patch = child.get();
        renderer = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 64, 48, nullptr, root.get());
        ASSERT_TRUE(renderer);
        context = renderer->renderingContext();
        manager = context->imageManager();
        // Turns on the counters that the tests read through _cacheProfileInfo.
        manager->_setProfileCache(true);
        cache = VXImagePort_Cache::makeWithPatch(nullptr);
        image = twoColourImage(8, 4, kRed, kBlue);
        ASSERT_TRUE(image);
    }
    // One bind and unbind, as a port does around its patch; answers the texture bound.
    VXImageTextureBuffer* frame(VXImagePort_Cache* c, VXImage* i, const DyRect& bounds = DyRectMake(0, 0, 0, 0),
                                const VXAffineTransform* t = VXImagePort_Cache::kAnyTransformation,
                                uint32_t target = kRect, uint64_t levels = 0) {
        // The image has to be handed over first, since binding works on the image the cache holds
        // at that moment.
        c->updateWithImage(i);
        // Nothing was bound in this case, so there is nothing to unbind.
        if (!c->setOnOpenGLContext(context, 0x84C0, bounds, t, target, levels, nullptr)) return nullptr;
        // The pointer is borrowed from the cache. A test that compares it after the cache has
        // moved on holds a Ref, as a freed address could be reused and make two textures look the
        // same.
        VXImageTextureBuffer* bound = c->_texture();
        c->unsetOnOpenGLContext(context, 0x84C0);
        return bound;
    }
    // The texture's pixels top row first, as B, G, R, A of pixel (x, y).
    std::vector<int> texel(VXImageTextureBuffer* t, uint64_t x, uint64_t y) {
        KsDictionary unflipped{{"imageManager.imageBuffer.flippedState", KsValue(int64_t(1))}};
        Ref<VXImagePixelBuffer> p = manager->createPixelBufferFromImageBuffer(t, DyRectMake(0, 0, 0, 0), &unflipped);
        // An empty vector makes the caller's comparison fail instead of reading through null.
        if (!p) return {};
        const auto* row = static_cast<const uint8_t*>(p->baseAddressForSkippedRows(y, x));
        return {row[0], row[1], row[2], row[3]};
    }
    ZGLContextObj platform() { return vxtest::platformContextOf(context); }

    // Members are destroyed in reverse order, so the image and the cache with its textures go
    // before the renderer, and the root goes last.
    Ref<VXPatch> root;
    VXPatch* patch = nullptr;
    Ref<VXRenderer> renderer;
    VXOpenGLContext* context = nullptr;
    VXImageManager* manager = nullptr;
    Ref<VXImagePort_Cache> cache;
    Ref<VXImage> image;
};

}  // namespace

TEST_F(PortCache, AnUnchangedImageKeepsOneTextureAcrossTenFrames) {
    vxtest::GLStateSnapshot before(platform());
    VXImageTextureBuffer* first = frame(cache.get(), image.get());
    ASSERT_TRUE(first);
    // Counted after the first bind, which may create what it needs; the nine that follow must add
    // nothing.
    const uint64_t made = manager->_cacheProfileInfo()->creations;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(frame(cache.get(), image.get()), first) << "frame " << i + 2;
    EXPECT_EQ(manager->_cacheProfileInfo()->creations, made) << "no request reached the manager's caches";
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(platform())), "") << "bind and unbind restore GL state";
    EXPECT_EQ(first->pixelsWide(), 8u);
    EXPECT_EQ(texel(first, 0, 0), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(texel(first, 7, 3), (std::vector<int>{255, 0, 0, 255}));
}

TEST_F(PortCache, WhatKeepsAndWhatDropsTheTexture) {
    Ref<VXImageTextureBuffer> first(frame(cache.get(), image.get()));
    ASSERT_TRUE(first);
    Ref<VXImage> copy = VXImage::makeWithImage(image.get());
    EXPECT_EQ(frame(cache.get(), copy.get()), first.get()) << "a new image from the same provider";
    // kAnyTransformation accepts whatever the cached texture was made with, while null insists on
    // none. Both fit here because the first request used none.
    EXPECT_EQ(frame(cache.get(), copy.get(), DyRectMake(0, 0, 0, 0), nullptr), first.get())
        << "no transformation, and none was used";
    Ref<VXImage> moved = copy->createTranslatedImage(3, 0);
    Ref<VXImageTextureBuffer> second(frame(cache.get(), moved.get()));
    EXPECT_NE(second.get(), first.get()) << "a moved image of the same provider needs a new texture";
    Ref<VXImage> other = twoColourImage(8, 4, kGreen, kGreen);
    Ref<VXImageTextureBuffer> third(frame(cache.get(), other.get()));
    EXPECT_NE(third.get(), second.get()) << "another provider";
    EXPECT_EQ(texel(third.get(), 0, 0), (std::vector<int>{0, 255, 0, 255}));
    // A height of 3.999 instead of 4 already counts as different bounds; there is no tolerance.
    EXPECT_NE(frame(cache.get(), other.get(), DyRectMake(0, 0, 8, 3.999)), third.get()) << "other bounds";
    // Goes back to the default bounds without mipmaps, which gives the mipmapped request below a
    // fresh texture to differ from.
    Ref<VXImageTextureBuffer> plain(frame(cache.get(), other.get()));
    Ref<VXImageTextureBuffer> mipmapped(
        frame(cache.get(), other.get(), DyRectMake(0, 0, 0, 0), VXImagePort_Cache::kAnyTransformation, k2D, 4));
    ASSERT_TRUE(mipmapped);
    EXPECT_NE(mipmapped.get(), plain.get());
    EXPECT_GT(mipmapped->levels(), 0u);
    // The number of levels need not match: a request for 2 is served by the texture made for 4.
    // Only the change between some and none, as in the next check, forces a new one.
    EXPECT_EQ(frame(cache.get(), other.get(), DyRectMake(0, 0, 0, 0), VXImagePort_Cache::kAnyTransformation, k2D, 2),
              mipmapped.get())
        << "mipmaps asked and present";
    EXPECT_NE(frame(cache.get(), other.get(), DyRectMake(0, 0, 0, 0), VXImagePort_Cache::kAnyTransformation, k2D, 0),
              mipmapped.get())
        << "switching to no mipmaps";
}

TEST_F(PortCache, AnExplicitTransformationOntoARectangleIsUsedAsGiven) {
    // The 8 by 4 image doubled fills the 16 by 8 bounds, so texel (15, 7) comes from image pixel
    // (7, 3), which is blue.
    const VXAffineTransform scale = VXAffineTransform::scale(2, 2);
    VXImageTextureBuffer* t = frame(cache.get(), image.get(), DyRectMake(0, 0, 16, 8), &scale);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixelsWide(), 16u);
    EXPECT_EQ(t->pixelsHigh(), 8u);
    EXPECT_EQ(texel(t, 15, 7), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(frame(cache.get(), image.get(), DyRectMake(0, 0, 16, 8), &scale), t);
    // A separate object with equal values, which shows that transformations are compared by
    // content and not by address.
    const VXAffineTransform same = VXAffineTransform::scale(2, 2);
    EXPECT_EQ(frame(cache.get(), image.get(), DyRectMake(0, 0, 16, 8), &same), t) << "an equal transformation";
}

TEST_F(PortCache, InsideAnIteratorEachIterationKeepsItsTexture) {
    // Made for a patch, unlike the fixture's cache, so that it can follow the iterations. The test
    // plays the iterator itself by setting totalCount and currentIndex on the context's manager.
    Ref<VXImagePort_Cache> nested = VXImagePort_Cache::makeWithPatch(patch);
    VXIterationManager* iterations = context->iterationManager();
    ASSERT_TRUE(iterations);
    iterations->totalCount = 5;
    std::vector<Ref<VXImage>> images;
    for (int i = 0; i < 5; ++i) {
        // Blue runs through 0, 40, 80, 120 and 160, so no two iterations share a picture.
        const uint8_t shade[4] = {uint8_t(40 * i), 0, 0, 255};
        images.push_back(twoColourImage(4, 4, shade, shade));
    }
    // Holding the references keeps all five textures alive, which makes the address comparisons
    // below reliable.
    std::vector<Ref<VXImageTextureBuffer>> made;
    for (uint32_t i = 0; i < 5; ++i) {
        iterations->currentIndex = i;
        made.emplace_back(frame(nested.get(), images[i].get()));
        ASSERT_TRUE(made.back());
    }
    // Slot i belongs to iteration i, and at least one slot exists beyond the five.
    EXPECT_GE(nested->_slotCount(), 6u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(nested->_textureInSlot(i), made[i].get()) << i;
    // The next frame: iteration 2 makes a new texture, the others keep theirs.
    iterations->currentIndex = 2;
    const uint8_t white[4] = {255, 255, 255, 255};
    Ref<VXImage> changed = twoColourImage(4, 4, white, white);
    VXImageTextureBuffer* replaced = frame(nested.get(), changed.get());
    EXPECT_EQ(nested->_textureInSlot(2), replaced);
    EXPECT_EQ(nested->_textureInSlot(1), made[1].get());
    EXPECT_EQ(nested->_textureInSlot(3), made[3].get());
    // A null image clears every slot, not just that of the current iteration 2.
    nested->updateWithImage(nullptr);
    for (size_t i = 0; i < nested->_slotCount(); ++i) EXPECT_FALSE(nested->_textureInSlot(i)) << i;
    // The iteration manager belongs to the context, so it must not be left in the middle of an
    // iteration.
    iterations->totalCount = 0;
    iterations->currentIndex = 0;
}

TEST_F(PortCache, AnInfiniteImageBindsNothingAndLogsNothing) {
    Ref<VXImage> infinite = VXImage::makeWithImage(image.get());
    KsDictionary options{{kVXImageOptionDomainOfDefinition, KsValue(Ref<KsObject>(VXRegion::infiniteRegion()))}};
    infinite = VXImage::makeWithProvider(image->provider(), &options);
    ASSERT_TRUE(infinite->isInfinite());
    // Capturing starts after the image is built, so only lines logged by the bind attempt would
    // count.
    vxtest::LogCapture log;
    EXPECT_FALSE(frame(cache.get(), infinite.get()));
    EXPECT_TRUE(log.lines().empty());
}

// Fitting an image into a texture of bounded size.
TEST(TextureMapping, BoundsLargerThanTheTextureAreScaledIntoIt) {
    Ref<VXImage> image = twoColourImage(4, 4, kRed, kBlue);
    ASSERT_TRUE(image);
    struct Case {
        DyRect bounds;
        uint64_t maxSize;
        DyRect out;
        bool own;  // the image's own transformation (none here) comes back
    } cases[] = {
        {DyRectMake(0, 0, 4096, 1024), 2048, DyRectMake(0, 0, 2048, 512), false},
        {DyRectMake(100, 50, 300, 200), 1000, DyRectMake(100, 50, 300, 200), true},
        {DyRectMake(10, 10, 3000, 1000), 1000, DyRectMake(0, 0, 1000, 333), false},
        {DyRectMake(0, 0, 0, 0), 2, DyRectMake(0, 0, 2, 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxSize);
        DyRect out{};
        std::optional<VXAffineTransform> t =
            VXOpenGLContext::_providerTransformationForImage(image.get(), c.bounds, kRect, c.maxSize, &out);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(t.has_value(), !c.own);
        // Without a transformation there is no mapping to check.
        if (!t) continue;
        // The bounds fill the texture exactly.
        const DyRect b = DyRectIsEmpty(c.bounds) ? image->bounds() : c.bounds;
        const DyRect mapped = t->applyToRect(b);
        EXPECT_NEAR(mapped.origin.x, 0, 1e-9);
        EXPECT_NEAR(mapped.origin.y, 0, 1e-9);
        EXPECT_NEAR(mapped.size.width, c.out.size.width, 1e-9);
        EXPECT_NEAR(mapped.size.height, c.out.size.height, 1e-9);
    }
    DyRect out{};
    std::optional<VXAffineTransform> a =
        VXOpenGLContext::_providerTransformationForImage(image.get(), DyRectMake(0, 0, 4, 4), k2D, 2, &out);
    std::optional<VXAffineTransform> b =
        VXOpenGLContext::_providerTransformationForImage(image.get(), DyRectMake(0, 0, 4, 4), kRect, 2, &out);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(VXEqualTransformations(&*a, &*b)) << "the target changes nothing";
    EXPECT_NE(reasonOf([&] {
                  VXOpenGLContext::_providerTransformationForImage(image.get(), {}, kRect, 2, nullptr);
              }).find("outBounds"),
              std::string::npos);
}

// A processor composition's output image is drawn over the whole destination, top row first.
TEST_F(PortCache, AProcessorsOutputImageIsDrawn) {
    Ref<VXPatch> processor = GFNode::make<FlatRoot>();
    Ref<RImageSource> source = GFNode::make<RImageSource>();
    ASSERT_TRUE(processor->addSubpatch(source.get()));
    // Publishes the inner output on the root under the name through which the renderer finds the
    // picture to draw.
    ASSERT_TRUE(processor->createProxyPortWithOriginalPort(source->outputImage, std::string("_protocolOutput_Image")));
    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 64, 48, nullptr, processor.get());
    ASSERT_TRUE(r);
    // As large as the destination, so image pixels and snapshot pixels correspond one to one.
    Ref<VXImage> picture = twoColourImage(64, 48, kRed, kBlue, 200);
    source->outputImage->setImageValue(KsValue(Ref<KsObject>(picture)));
    ZGLContextObj c = vxtest::platformContextOf(r->renderingContext());
    vxtest::GLStateSnapshot before(c);
    ASSERT_TRUE(r->renderAtTime(0, nullptr));
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(c)), "");
    Ref<DyImage> shot = ksCast<DyImage>(r->createSnapshotImageOfType("DyImage"));
    ASSERT_TRUE(shot);
    EXPECT_EQ(pixelOf(shot.get(), 2, 2), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(pixelOf(shot.get(), 60, 2), (std::vector<int>{255, 0, 0, 255}));
    // 255 - 200 = 55. Drawn upside down, the dark row would be at the top and this pixel would
    // read 255.
    EXPECT_EQ(pixelOf(shot.get(), 60, 47), (std::vector<int>{55, 0, 0, 255})) << "the darker row is the bottom one";
    // A larger image is scaled to the destination.
    picture = twoColourImage(256, 96, kBlue, kRed);
    source->outputImage->setImageValue(KsValue(Ref<KsObject>(picture)));
    ASSERT_TRUE(r->renderAtTime(1, nullptr));
    shot = ksCast<DyImage>(r->createSnapshotImageOfType("DyImage"));
    EXPECT_EQ(pixelOf(shot.get(), 10, 20), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(pixelOf(shot.get(), 54, 20), (std::vector<int>{0, 0, 255, 255}));
}

TEST_F(PortCache, MipmapLevelsAreCappedByTheTextureSize) {
    Ref<VXImage> wide = twoColourImage(64, 16, kRed, kBlue);
    struct Case {
        uint64_t asked, made;
    } cases[] = {{10, 6}, {3, 3}, {1, 1}};
    for (const Case& c : cases) {
        // Each case needs its own cache, because a mipmapped texture already present would answer
        // the next request whatever its number of levels.
        Ref<VXImagePort_Cache> fresh = VXImagePort_Cache::makeWithPatch(nullptr);
        VXImageTextureBuffer* t =
            frame(fresh.get(), wide.get(), DyRectMake(0, 0, 0, 0), VXImagePort_Cache::kAnyTransformation, k2D, c.asked);
        ASSERT_TRUE(t) << c.asked;
        EXPECT_EQ(t->levels(), c.made) << c.asked;
    }
}
