#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageSurfaceBuffer.h"
#include "image/VXPixelFormat.h"
#include "render/VXZGLContext.h"
#include "tests/support/Exceptions.h"

namespace {

using F = VXPixelFormat;

// Asks for a buffer, lets it go back to the pool and answers its address.
const void* releasedPixelBuffer(VXImageManager* m, VXPixelFormat* f, uint64_t w, uint64_t h, const KsDictionary* o) {
    Ref<VXImagePixelBuffer> b = m->createPixelBufferWithFormat(f, w, h, o);
    return b.get();
}

TEST(ImageManagerPools, ReleasedBuffersComeBackForTheSameKey) {
    Ref<VXImageManager> m = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    Ref<VXImagePixelBuffer> first = m->createPixelBufferWithFormat(F::pixelFormatRGBA8(), 16, 16, nullptr);
    ASSERT_TRUE(first);
    const void* address = first.get();
    uint64_t identifier = first->identifier();
    first.reset();

    // Hints do not split the key.
    KsDictionary hints{{"imageManager.hint.cachingMode", KsValue(0)},
                       {"imageManager.imageBuffer.flippedState", KsValue(1)}};
    Ref<VXImagePixelBuffer> again = m->createPixelBufferWithFormat(F::pixelFormatRGBA8(), 16, 16, &hints);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.get(), address);
    EXPECT_NE(again->identifier(), identifier);  // new contents, new identifier
    // In use: another request gets another buffer.
    Ref<VXImagePixelBuffer> other = m->createPixelBufferWithFormat(F::pixelFormatRGBA8(), 16, 16, nullptr);
    EXPECT_NE(other.get(), address);
    again.reset();
    other.reset();

    // Another format, size or option set does not match.
    EXPECT_NE(releasedPixelBuffer(m.get(), F::pixelFormatBGRA8(), 16, 16, nullptr), address);
    EXPECT_NE(releasedPixelBuffer(m.get(), F::pixelFormatRGBA8(), 8, 8, nullptr), address);
    KsDictionary other_options{{"x", KsValue(1)}};
    EXPECT_NE(releasedPixelBuffer(m.get(), F::pixelFormatRGBA8(), 16, 16, &other_options), address);

    // A larger pooled buffer answers a smaller request only when dimensions are relaxed.
    KsDictionary relaxed{{"imageManager.imageBuffer.relaxedDimensions", KsValue(true)}};
    Ref<VXImagePixelBuffer> big = m->createPixelBufferWithFormat(F::pixelFormatI8(), 32, 32, nullptr);
    const void* bigAddress = big.get();
    big.reset();
    Ref<VXImagePixelBuffer> exact = m->createPixelBufferWithFormat(F::pixelFormatI8(), 20, 20, nullptr);
    EXPECT_NE(exact.get(), bigAddress);
    Ref<VXImagePixelBuffer> loose = m->createPixelBufferWithFormat(F::pixelFormatI8(), 20, 20, &relaxed);
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose.get(), bigAddress);
    EXPECT_EQ(loose->pixelsWide(), 32u);
}

TEST(ImageManagerPools, CachingModesAndBufferKinds) {
    Ref<VXImageManager> m = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    auto withMode = [](int mode) { return KsDictionary{{"imageManager.hint.cachingMode", KsValue(mode)}}; };
    KsDictionary find = withMode(1), pool = withMode(2), none = withMode(-1);

    // Mode 1 finds but does not pool what it makes; mode -1 neither finds nor pools; mode 2 never
    // finds but pools. (Pooled buffers stay alive in the pool, so their addresses identify them.)
    EXPECT_TRUE(m->createPixelBufferWithFormat(F::pixelFormatRGBAf(), 4, 4, &find)->caches().empty());
    const void* pooled = releasedPixelBuffer(m.get(), F::pixelFormatRGBAf(), 4, 4, nullptr);
    EXPECT_EQ(releasedPixelBuffer(m.get(), F::pixelFormatRGBAf(), 4, 4, &find), pooled);
    Ref<VXImagePixelBuffer> uncached = m->createPixelBufferWithFormat(F::pixelFormatRGBAf(), 4, 4, &none);
    EXPECT_NE(uncached.get(), pooled);
    EXPECT_TRUE(uncached->caches().empty());
    Ref<VXImagePixelBuffer> fresh = m->createPixelBufferWithFormat(F::pixelFormatRGBAf(), 4, 4, &pool);
    EXPECT_NE(fresh.get(), pooled);
    EXPECT_EQ(fresh->caches().size(), 1u);

    // A surface request never gets a plain pixel buffer of the same key, nor the other way round.
    const void* plain = releasedPixelBuffer(m.get(), F::pixelFormatBGRA8(), 8, 4, nullptr);
    Ref<VXImageSurfaceBuffer> surface = m->createSurfaceBufferWithFormat(F::pixelFormatBGRA8(), 8, 4, nullptr);
    ASSERT_TRUE(surface);
    EXPECT_NE(static_cast<const void*>(surface.get()), plain);
    const void* surfaceAddress = surface.get();
    surface.reset();
    Ref<VXImagePixelBuffer> pixels = m->createPixelBufferWithFormat(F::pixelFormatBGRA8(), 8, 4, nullptr);
    EXPECT_EQ(static_cast<const void*>(pixels.get()), plain);
    pixels.reset();
    Ref<VXImageSurfaceBuffer> surfaceAgain = m->createSurfaceBufferWithFormat(F::pixelFormatBGRA8(), 8, 4, nullptr);
    EXPECT_EQ(static_cast<const void*>(surfaceAgain.get()), surfaceAddress);

    EXPECT_FALSE(m->createPixelBufferWithFormat(F::pixelFormatBGRA8(), 0, 4, nullptr));
}

}  // namespace

namespace {

TEST(ImageManagerSharing, OneManagerPerShareGroupAndOptionSet) {
    Ref<VXZGLContext> root = VXZGLContext::createUniqueContextWithOptions(nullptr);
    ASSERT_TRUE(root);
    KsDictionary a{{"imageManager.hint.quality", KsValue(1)}};
    Ref<VXImageManager> first = VXImageManager::createUniqueImageManagerForContext(root.get(), &a);
    Ref<VXImageManager> second = VXImageManager::createUniqueImageManagerForContext(root.get(), &a);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->openGLContext(), root.get());
    Ref<VXImageManager> other = VXImageManager::createUniqueImageManagerForContext(root.get(), nullptr);
    EXPECT_NE(other, first);
    EXPECT_EQ(VXImageManager::createUniqueImageManagerForContext(root.get(), nullptr), other);
    // Only the manager's own keys count: other domains are dropped from its options and a request
    // that differs in them alone shares the manager.
    KsDictionary mixed{{"imageManager.hint.quality", KsValue(1)},
                       {"zglContext.maxTextureSize", KsValue(64)},
                       {"imageManagerX", KsValue(2)}};
    EXPECT_EQ(VXImageManager::createUniqueImageManagerForContext(root.get(), &mixed), first);
    EXPECT_EQ(first->options(), a);
    Ref<VXImageManager> made = VXImageManager::makeWithOpenGLContext(nullptr, &mixed);
    EXPECT_EQ(made->options(), a);
    KsDictionary foreign{{"zglContext.maxTextureSize", KsValue(64)}};
    EXPECT_EQ(VXImageManager::createUniqueImageManagerForContext(root.get(), &foreign), other);
    EXPECT_EQ(reasonOf([] { VXImageManager::createUniqueImageManagerForContext(nullptr, nullptr); }),
              "+[VXImageManager createUniqueImageManagerForVXZGLContext:options:]: Argument \"context\" cannot be "
              "null");

    // Managers released on some threads while others ask for them: a manager on its way out is never
    // handed out (checked under the address sanitizer), and each answer is a live manager.
    first.reset();
    second.reset();
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                Ref<VXImageManager> m = VXImageManager::createUniqueImageManagerForContext(root.get(), &a);
                if (m && m->openGLContext() == root.get() && m->options() == a) ++answered;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(answered, 1200);
}

}  // namespace
