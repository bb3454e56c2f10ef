// Buffer-to-buffer transfers of the image manager: host copies, flips and clears, uploads, copies
// between textures and downloads, each compared pixel by pixel with the test image, and each
// leaving the OpenGL state of the contexts involved as it found it.
#include <gtest/gtest.h>

#include <cstring>

#include "graph/GFLog.h"
#include "image/VXImageManager.h"
#include "image/VXImageSurfaceBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "render/VXZGLContext.h"
#include "tests/image/ImageManagerGL.h"
#include "tests/image/ImageTestPixels.h"
#include "tests/support/GLStateSnapshot.h"
#include "tests/support/GLTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using vxtest::compareWithTestImage;
using vxtest::GLStateSnapshot;
using vxtest::makeTestImage;

class TransfersFixture : public vxtest::ImageManagerGL {
protected:
    // Runs `f` and expects the thread's context unchanged.
    template <class F>
    void expectStateKept(const char* what, F f) {
        GLStateSnapshot before(thread->ZGLContext());
        f();
        EXPECT_EQ(before.differencesFrom(GLStateSnapshot(thread->ZGLContext())), "") << what;
    }
};

std::vector<VXPixelFormat*> textureFormats() {
    std::vector<VXPixelFormat*> all;
    for (VXPixelFormat* f : VXPixelFormat::allPixelFormats())
        if (f->hasCompatibility(kVXPixelFormatCompatibility_OpenGL)) all.push_back(f);
    return all;
}

}  // namespace

// Upload, render (a copy between textures, straight and turned over) and download give back the
// exact bytes of every texture format, for both row orders of the source and both usual targets.
TEST_F(TransfersFixture, RoundTripsAreExactForEveryTextureFormat) {
    const uint64_t w = 8, h = 5;
    std::vector<VXPixelFormat*> formats = textureFormats();
    ASSERT_GE(formats.size(), 17u);
    bool ycbcr = thread->isExtensionSupported("GL_MESA_ycbcr_texture");
    for (VXPixelFormat* f : formats)
        for (uint32_t target : {uint32_t(GL_TEXTURE_2D), uint32_t(GL_TEXTURE_RECTANGLE)})
            for (bool flipped : {false, true}) {
                SCOPED_TRACE(f->name() + (target == GL_TEXTURE_2D ? " 2D" : " rectangle") +
                             (flipped ? " flipped" : ""));
                Ref<VXImagePixelBuffer> source = makeTestImage(f, w, h, flipped);
                ASSERT_TRUE(source);
                DyRect all = source->boundsRect();
                expectStateKept("round trip", [&] {
                    Ref<VXImageTextureBuffer> texture =
                        manager->createTextureBufferFromPixelBuffer(source.get(), target, all, nullptr);
                    if (!f->isSupportedOnContext(thread) || (f->openGLPixelFormat() == 0x85B9 && !ycbcr)) {
                        EXPECT_FALSE(texture) << "a format the context cannot hold";
                        return;
                    }
                    ASSERT_TRUE(texture);
                    EXPECT_EQ(texture->isFlipped(), !flipped);
                    Ref<VXImagePixelBuffer> back =
                        manager->createPixelBufferFromTextureBuffer(texture.get(), all, nullptr);
                    ASSERT_TRUE(back);
                    EXPECT_EQ(compareWithTestImage(back.get(), 0, 0, w, h), "");
                    if (!f->hasCompatibility(kVXPixelFormatCompatibility_GLContext)) {
                        EXPECT_FALSE(
                            manager->createTextureBufferFromTextureBuffer(texture.get(), target, all, false, nullptr));
                        return;
                    }
                    for (bool flip : {false, true}) {
                        Ref<VXImageTextureBuffer> rendered =
                            manager->createTextureBufferFromTextureBuffer(texture.get(), target, all, flip, nullptr);
                        ASSERT_TRUE(rendered);
                        EXPECT_EQ(rendered->isFlipped(), texture->isFlipped() != flip);
                        Ref<VXImagePixelBuffer> again =
                            manager->createPixelBufferFromTextureBuffer(rendered.get(), all, nullptr);
                        ASSERT_TRUE(again);
                        EXPECT_EQ(compareWithTestImage(again.get(), 0, 0, w, h), "") << "rendered, flip " << flip;
                    }
                });
            }
}

// One row convention for partial reads: off-centre rectangles (and one reaching outside) read from
// uploaded and rendered textures of either row order give the same pixels as the source image.
TEST_F(TransfersFixture, PartialDownloadsAreExactForUploadedAndRenderedTextures) {
    const int64_t w = 13, h = 11;
    VXPixelFormat* f = VXPixelFormat::pixelFormatBGRA8();
    const DyRect rects[] = {DyRectMake(3, 2, 5, 4), DyRectMake(1, 6, 9, 3), DyRectMake(7, 0, 4, 11),
                            DyRectMake(0, 0, 13, 11), DyRectMake(-2, 8, 6, 5)};
    for (bool flipped : {false, true}) {
        Ref<VXImagePixelBuffer> source = makeTestImage(f, w, h, flipped);
        Ref<VXImageTextureBuffer> uploaded =
            manager->createTextureBufferFromPixelBuffer(source.get(), GL_TEXTURE_2D, source->boundsRect(), nullptr);
        ASSERT_TRUE(uploaded);
        struct Source {
            const char* kind;
            Ref<VXImageTextureBuffer> texture;
        } textures[] = {
            {"uploaded", uploaded},
            {"rendered", manager->createTextureBufferFromTextureBuffer(uploaded.get(), GL_TEXTURE_2D,
                                                                       source->boundsRect(), false, nullptr)},
            {"rendered turned over", manager->createTextureBufferFromTextureBuffer(
                                         uploaded.get(), GL_TEXTURE_2D, source->boundsRect(), true, nullptr)},
        };
        for (const Source& s : textures) {
            ASSERT_TRUE(s.texture) << s.kind;
            for (const DyRect& r : rects) {
                SCOPED_TRACE(std::string(s.kind) + (flipped ? " from flipped" : "") + " at " +
                             std::to_string(r.origin.x) + "," + std::to_string(r.origin.y));
                expectStateKept("partial download", [&] {
                    Ref<VXImagePixelBuffer> part =
                        manager->createPixelBufferFromTextureBuffer(s.texture.get(), r, nullptr);
                    ASSERT_TRUE(part);
                    EXPECT_EQ(part->pixelsWide(), uint64_t(r.size.width));
                    EXPECT_EQ(part->pixelsHigh(), uint64_t(r.size.height));
                    EXPECT_EQ(compareWithTestImage(part.get(), int64_t(r.origin.x), int64_t(r.origin.y), w, h), "");
                });
            }
        }
        // The texture-level read counts rows the same way whether the texture was rendered or not.
        Ref<VXImageTextureBuffer> same = textures[1].texture;
        ASSERT_EQ(same->isFlipped(), uploaded->isFlipped());
        std::vector<uint8_t> a(5 * 4 * 4), b(5 * 4 * 4);
        ASSERT_TRUE(uploaded->downloadTextureWithBounds(DyRectMake(3, 2, 5, 4), a.data(), 5 * 4));
        ASSERT_TRUE(same->downloadTextureWithBounds(DyRectMake(3, 2, 5, 4), b.data(), 5 * 4));
        EXPECT_EQ(a, b);
        // Near-integral rectangles are read as the integral one.
        std::vector<uint8_t> c(10 * 10 * 4), d(10 * 10 * 4);
        ASSERT_TRUE(same->downloadTextureWithBounds(DyRectMake(0.002, 0.002, 9.996, 9.996), c.data(), 10 * 4));
        ASSERT_TRUE(same->downloadTextureWithBounds(DyRectMake(0, 0, 10, 10), d.data(), 10 * 4));
        EXPECT_EQ(c, d);
    }
}

// Copies in host memory: inside and across the source's edges, with and without turning over, from
// both row orders; the parts outside the source are cleared, and turning over twice gives back the
// first buffer's rows.
TEST_F(TransfersFixture, HostCopiesFlipAndClearOutsideTheSource) {
    const int64_t w = 9, h = 7;
    VXPixelFormat* f = VXPixelFormat::pixelFormatRGBA8();
    const DyRect rects[] = {DyRectMake(1, 1, 5, 4), DyRectMake(3, 0, 6, 7), DyRectMake(-3, 4, 8, 6),
                            DyRectMake(-1, -1, 11, 9)};
    for (bool flipped : {false, true})
        for (const DyRect& r : rects)
            for (bool flip : {false, true}) {
                SCOPED_TRACE(std::to_string(r.origin.x) + "," + std::to_string(r.origin.y) +
                             (flipped ? " flipped" : "") + (flip ? " turned" : ""));
                Ref<VXImagePixelBuffer> source = makeTestImage(f, w, h, flipped);
                Ref<VXImagePixelBuffer> copy =
                    manager->createPixelBufferFromPixelBuffer(source.get(), r, flip, nullptr);
                ASSERT_TRUE(copy);
                EXPECT_EQ(copy->isFlipped(), flipped != flip);
                EXPECT_EQ(compareWithTestImage(copy.get(), int64_t(r.origin.x), int64_t(r.origin.y), w, h), "");
                Ref<VXImageSurfaceBuffer> surface =
                    manager->createSurfaceBufferFromPixelBuffer(source.get(), r, flip, nullptr);
                ASSERT_TRUE(surface);
                EXPECT_EQ(compareWithTestImage(surface.get(), int64_t(r.origin.x), int64_t(r.origin.y), w, h), "");
                if (flip) {
                    Ref<VXImagePixelBuffer> back =
                        manager->createPixelBufferFromPixelBuffer(copy.get(), copy->boundsRect(), true, nullptr);
                    ASSERT_TRUE(back);
                    EXPECT_EQ(back->isFlipped(), flipped);
                    for (uint64_t row = 0; row < back->pixelsHigh(); ++row)
                        EXPECT_EQ(std::memcmp(back->baseAddressForSkippedRows(row, 0),
                                              manager->createPixelBufferFromPixelBuffer(source.get(), r, false, nullptr)
                                                  ->baseAddressForSkippedRows(row, 0),
                                              f->packedBytesPerRowForWidth(back->pixelsWide())),
                                  0);
                }
            }
}

// Cut-outs share the memory of a pixel buffer when their first pixel is cache-line aligned at an
// even x, copy otherwise, and always copy out of a surface, whose memory is only valid while locked
// (and whose rectangles start where they are, not at the corner).
TEST_F(TransfersFixture, CutOutsShareAlignedPixelMemoryButNeverASurfaces) {
    VXPixelFormat* f = VXPixelFormat::pixelFormatBGRA8();
    const int64_t w = 64, h = 6;
    Ref<VXImagePixelBuffer> source = makeTestImage(f, w, h, false);
    auto* begin = static_cast<uint8_t*>(source->baseAddress());
    auto* end = begin + source->bytesPerRow() * h;
    auto inSource = [&](VXImagePixelBuffer* b) {
        auto* p = static_cast<uint8_t*>(b->baseAddress());
        return p >= begin && p < end;
    };
    uint64_t line = detail::VXCacheLineSize();
    double alignedX = double(line / 4 % 2 == 0 ? line / 4 : 2 * line / 4);
    Ref<VXImagePixelBuffer> shared =
        manager->createPixelBufferFromPixelBuffer(source.get(), DyRectMake(alignedX, 1, 8, 3), false, nullptr);
    ASSERT_TRUE(shared);
    EXPECT_TRUE(inSource(shared.get()));
    EXPECT_EQ(compareWithTestImage(shared.get(), int64_t(alignedX), 1, w, h), "");
    Ref<VXImagePixelBuffer> odd =
        manager->createPixelBufferFromPixelBuffer(source.get(), DyRectMake(alignedX + 1, 1, 8, 3), false, nullptr);
    ASSERT_TRUE(odd);
    EXPECT_FALSE(inSource(odd.get()));
    EXPECT_EQ(compareWithTestImage(odd.get(), int64_t(alignedX) + 1, 1, w, h), "");

    Ref<VXImageSurfaceBuffer> surface =
        manager->createSurfaceBufferFromPixelBuffer(source.get(), source->boundsRect(), false, nullptr);
    ASSERT_TRUE(surface);
    ASSERT_TRUE(surface->beginUpdatePixels(surface->isFlipped(), nullptr));
    auto* sBegin = static_cast<uint8_t*>(surface->baseAddress());
    auto* sEnd = sBegin + surface->bytesPerRow() * h;
    surface->endUpdatePixels();
    for (double x : {0.0, alignedX, 3.0}) {
        Ref<VXImagePixelBuffer> cut =
            manager->createPixelBufferFromPixelBuffer(surface.get(), DyRectMake(x, 2, 6, 3), false, nullptr);
        ASSERT_TRUE(cut);
        auto* p = static_cast<uint8_t*>(cut->baseAddress());
        EXPECT_FALSE(p >= sBegin && p < sEnd) << "x " << x;
        EXPECT_EQ(compareWithTestImage(cut.get(), int64_t(x), 2, w, h), "") << "x " << x;
    }
}

// The region routines: buffers that already fit are handed back, others are turned over, cut or
// moved between host memory and textures as asked.
TEST_F(TransfersFixture, RegionRoutinesAnswerTheRequestedKindAndOrientation) {
    VXPixelFormat* f = VXPixelFormat::pixelFormatBGRA8();
    const int64_t w = 10, h = 6;
    Ref<VXImagePixelBuffer> source = makeTestImage(f, w, h, false);
    DyRect all = source->boundsRect();
    EXPECT_EQ(manager->_createPixelBufferFromImageBuffer(source.get(), all, false, 1, nullptr), source);
    EXPECT_EQ(manager->_createPixelBufferFromImageBuffer(source.get(), all, false, 0, nullptr), source);
    Ref<VXImagePixelBuffer> turned = manager->_createPixelBufferFromImageBuffer(source.get(), all, false, -1, nullptr);
    ASSERT_TRUE(turned);
    EXPECT_TRUE(turned->isFlipped());
    EXPECT_EQ(compareWithTestImage(turned.get(), 0, 0, w, h), "");

    expectStateKept("texture regions", [&] {
        // An unflipped pixel buffer asked for as an unflipped texture is turned over before the upload.
        Ref<VXImageTextureBuffer> upright =
            manager->_createTextureBufferFromImageBuffer(source.get(), 0, all, false, 1, nullptr);
        ASSERT_TRUE(upright);
        EXPECT_FALSE(upright->isFlipped());
        EXPECT_EQ(upright->target(), uint32_t(GL_TEXTURE_RECTANGLE));
        EXPECT_EQ(compareWithTestImage(manager->createPixelBufferFromTextureBuffer(upright.get(), all, nullptr).get(),
                                       0, 0, w, h),
                  "");
        EXPECT_EQ(manager->_createTextureBufferFromImageBuffer(upright.get(), 0, all, false, 0, nullptr), upright);
        Ref<VXImageTextureBuffer> cut = manager->_createTextureBufferFromImageBuffer(
            upright.get(), GL_TEXTURE_2D, DyRectMake(2, 1, 5, 4), true, -1, nullptr);
        ASSERT_TRUE(cut);
        EXPECT_TRUE(cut->isFlipped());
        EXPECT_EQ(
            compareWithTestImage(
                manager->createPixelBufferFromTextureBuffer(cut.get(), cut->boundsRect(), nullptr).get(), 2, 1, w, h),
            "");
        Ref<VXImagePixelBuffer> back =
            manager->_createPixelBufferFromImageBuffer(cut.get(), DyRectMake(1, 1, 3, 2), true, 1, nullptr);
        ASSERT_TRUE(back);
        EXPECT_FALSE(back->isFlipped());
        EXPECT_EQ(compareWithTestImage(back.get(), 3, 2, w, h), "");
    });
}

// An upload is kept in the texture pool: the same pixel buffer uploaded again to the same target
// and screen with the same options goes into the same texture, when that texture is free, and is
// counted once; while the texture is in use and neither it nor the buffer changed, it is handed
// out again without an upload; the performance counters and the resource list show the pool.
TEST_F(TransfersFixture, UploadsAreKeptAndReusedByBufferTargetAndOptions) {
    manager->_setProfileCache(true);
    const uint64_t w = 8, h = 5;
    Ref<VXImagePixelBuffer> source = makeTestImage(VXPixelFormat::pixelFormatBGRA8(), w, h, false);
    ASSERT_TRUE(source);
    const DyRect all = source->boundsRect();
    auto upload = [&](VXImagePixelBuffer* from, uint32_t target, const KsDictionary* options) {
        Ref<VXImageTextureBuffer> t = manager->createTextureBufferFromPixelBuffer(from, target, all, options);
        EXPECT_TRUE(t);
        if (!t) return t;
        Ref<VXImagePixelBuffer> back = manager->createPixelBufferFromTextureBuffer(t.get(), all, nullptr);
        EXPECT_TRUE(back && compareWithTestImage(back.get(), 0, 0, w, h).empty()) << "the upload holds the pixels";
        return t;
    };
    auto pooled = [&] {
        double c[25];
        std::optional<KsBytes> bytes = manager->performanceCountersForVirtualScreen(thread->virtualScreen(), true);
        EXPECT_TRUE(bytes && bytes->size() == sizeof c);
        if (!bytes || bytes->size() != sizeof c) return std::pair<double, double>{-1, -1};
        std::memcpy(c, bytes->data(), sizeof c);
        return std::pair<double, double>{c[9], c[10]};
    };
    const uint64_t creations = manager->_cacheProfileInfo()->creations;
    Ref<VXImageTextureBuffer> first = upload(source.get(), GL_TEXTURE_RECTANGLE, nullptr);
    ASSERT_TRUE(first);
    const VXImageTextureBuffer* kept = first.get();
    const double bytes = double(first->byteSize());
    EXPECT_EQ(pooled(), (std::pair<double, double>{1, bytes}));
    const std::string list = manager->listResources().value_or("");
    EXPECT_EQ(list.find("Textures \n"), std::string::npos) << "the textures section lists the upload:\n" << list;
    first = nullptr;

    Ref<VXImageTextureBuffer> again = upload(source.get(), GL_TEXTURE_RECTANGLE, nullptr);
    EXPECT_EQ(again.get(), kept) << "the free texture is uploaded into again";
    EXPECT_EQ(manager->_cacheProfileInfo()->creations, creations + 1);
    EXPECT_EQ(pooled(), (std::pair<double, double>{1, bytes}));

    const uint64_t updates = again->updateCount();
    const uint32_t name = again->name();
    Ref<VXImageTextureBuffer> same = upload(source.get(), GL_TEXTURE_RECTANGLE, nullptr);
    EXPECT_EQ(same.get(), kept) << "the upload in use is handed out again";
    EXPECT_EQ(same->name(), name);
    EXPECT_EQ(same->updateCount(), updates) << "nothing was uploaded";
    EXPECT_EQ(manager->_cacheProfileInfo()->creations, creations + 1);
    EXPECT_EQ(pooled(), (std::pair<double, double>{1, bytes}));
    same = nullptr;
    // Drawn into, the texture no longer holds the upload.
    ASSERT_TRUE(again->beginRenderTexture(true, nullptr, thread->virtualScreen()));
    again->endRenderTexture();

    // Each of these gets a texture of its own: the kept one is in use, or the key differs.
    Ref<VXImagePixelBuffer> copy = makeTestImage(VXPixelFormat::pixelFormatBGRA8(), w, h, false);
    const KsDictionary uncached{{"imageManager.hint.cachingMode", KsValue(int64_t(-1))}};
    const KsDictionary lookOnly{{"imageManager.hint.cachingMode", KsValue(int64_t(1))}};
    struct Case {
        const char* name;
        VXImagePixelBuffer* from;
        uint32_t target;
        const KsDictionary* options;
        double pooledAfter;
    } cases[] = {
        {"in use and drawn into", source.get(), GL_TEXTURE_RECTANGLE, nullptr, 2},
        {"another target", source.get(), GL_TEXTURE_2D, nullptr, 3},
        {"another buffer with the same pixels", copy.get(), GL_TEXTURE_RECTANGLE, nullptr, 4},
        {"no caching", source.get(), GL_TEXTURE_RECTANGLE, &uncached, 4},
        {"looked up only", copy.get(), GL_TEXTURE_2D, &lookOnly, 4},
    };
    std::vector<Ref<VXImageTextureBuffer>> held;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<VXImageTextureBuffer> t = upload(c.from, c.target, c.options);
        ASSERT_TRUE(t);
        EXPECT_NE(t.get(), kept);
        for (const Ref<VXImageTextureBuffer>& other : held) EXPECT_NE(t.get(), other.get());
        EXPECT_EQ(pooled().first, c.pooledAfter);
        held.push_back(t);
    }
    // The upload of another buffer in use, handed out while the buffer is unchanged, not once the
    // buffer was updated again.
    EXPECT_EQ(upload(copy.get(), GL_TEXTURE_RECTANGLE, nullptr), held[2]);
    ASSERT_TRUE(copy->beginUpdatePixels(false, copy->colorSpace()));
    copy->endUpdatePixels();
    Ref<VXImageTextureBuffer> updated = upload(copy.get(), GL_TEXTURE_RECTANGLE, nullptr);
    EXPECT_NE(updated, held[2]);
    updated = nullptr;
    again = nullptr;
    held.clear();
    manager->purgeResources();
    EXPECT_EQ(pooled(), (std::pair<double, double>{0, 0})) << "a purge empties the pool";
}

// A manager made on a context that is not its own root context says so when warnings are on.
TEST_F(TransfersFixture, AManagerOnANonRootContextWarns) {
    ASSERT_TRUE(thread->rootContext());
    ASSERT_NE(thread->rootContext(), thread) << "the thread's context is a shared one";
    for (const bool warnings : {false, true}) {
        SCOPED_TRACE(warnings);
        GFLogResetForTesting();
        GFLogSetDefaultForTesting("GFLogWarnings", KsValue(warnings));
        vxtest::LogCapture log;
        EXPECT_TRUE(VXImageManager::makeWithOpenGLContext(thread, nullptr));
        EXPECT_TRUE(VXImageManager::makeWithOpenGLContext(thread->rootContext(), nullptr));
        EXPECT_EQ(log.countContaining("<WARNING> VXImageManager: Creating with non-root VXZGLContext: "),
                  warnings ? 1u : 0u);
    }
    GFLogSetDefaultForTesting("GFLogWarnings", std::nullopt);
    GFLogResetForTesting();
}
