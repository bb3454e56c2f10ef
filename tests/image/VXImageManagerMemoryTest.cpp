// The image manager's cache policy: the machine's memory, budgets shared between the managers of a
// renderer, the passes that shrink caches to their share and tune their ages, purging, the
// statistics, and managers with another cache class or none.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImageManagerMemory.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXProviderImageCache.h"
#include "tests/image/FakeProvider.h"
#include "tests/image/ImageManagerGL.h"
#include "tests/support/Exceptions.h"
#include "tests/support/LogCapture.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// Sets the host budget for the managers a test makes, and forgets it afterwards.
class HostBudget {
public:
    explicit HostBudget(double bytes) { detail::VXSetMaximumAvailableMemoryForTesting(0, bytes); }
    ~HostBudget() { detail::VXSetMaximumAvailableMemoryForTesting(0, 0); }
};

Ref<VXImageManager> hostManager(const KsDictionary* options = nullptr) {
    return VXImageManager::makeWithOpenGLContext(nullptr, options);
}

Ref<FakeProvider> makeProvider() { return Ref<FakeProvider>::adopt(new FakeProvider()); }

}  // namespace

TEST(MachineMemory, MeminfoTextIsReadAndAFailedReadFallsBack) {
    uint64_t physical = 0, wired = 0;
    EXPECT_TRUE(detail::VXParseMemoryStatistics(
        "MemTotal:       16000000 kB\nMemFree: 10 kB\nUnevictable:        1000 kB\nMlocked: 900 kB\n"
        "SUnreclaim:       24 kB\n",
        &physical, &wired));
    EXPECT_EQ(physical, 16000000ull * 1024);
    EXPECT_EQ(wired, 1024ull * 1024) << "unevictable (mlocked included) and unreclaimable slab";
    for (const char* bad : {"", "MemTotal: 100 kB\n", "Unevictable: 1 kB\n", "MemTotal: 99999999999999999999 kB\n"})
        EXPECT_FALSE(detail::VXParseMemoryStatistics(bad, &physical, &wired)) << bad;

    ASSERT_TRUE(detail::VXGetMemoryStatistics(&physical, &wired)) << "this machine's /proc/meminfo";
    EXPECT_GT(physical, wired);
    const double budget = detail::VXComputeHostMemoryBudget();
    EXPECT_GT(budget, 0);
    EXPECT_LE(budget, double(physical) / 3.0);

    detail::VXSetMemoryInfoPathForTesting("/nonexistent/meminfo");
    vxtest::LogCapture log;
    const double fallback = detail::VXComputeHostMemoryBudget();
    detail::VXSetMemoryInfoPathForTesting("/proc/meminfo");
    EXPECT_EQ(fallback, 256 * kMiB) << "a failed query logs and goes on with a fixed budget";
    EXPECT_TRUE(log.containsText("Failed reading the machine's memory"));
}

// Managers on one renderer share its budget in proportion to what they declared.
TEST(MemoryBudgets, SharesFollowTheDeclarations) {
    HostBudget budget(1000 * kMiB);
    ASSERT_EQ(detail::VXRequestedMemoryForRenderer(0), 0.0) << "no other manager declared host memory";
    Ref<VXImageManager> a = hostManager(), b = hostManager();
    const double B = VXImageManager::_maximumAvailableMemoryForRendererID(0);
    EXPECT_EQ(B, 1000 * kMiB);
    EXPECT_DOUBLE_EQ(a->availableMemoryForRequestedMemory(100 * kMiB, 0, 0), B) << "alone, the whole budget";
    EXPECT_DOUBLE_EQ(b->availableMemoryForRequestedMemory(300 * kMiB, 0, 0), B * 3 / 4);
    EXPECT_DOUBLE_EQ(a->availableMemoryForRequestedMemory(-1, 0, 0), B / 4) << "a negative request only reads";
    EXPECT_EQ(detail::VXRequestedMemoryForRenderer(0), 400 * kMiB);
    EXPECT_DOUBLE_EQ(a->availableMemoryForRequestedMemory(200 * kMiB, 0, 0), B * 2 / 5) << "a new declaration replaces";
    b = nullptr;
    EXPECT_EQ(detail::VXRequestedMemoryForRenderer(0), 200 * kMiB) << "a destroyed manager withdraws";
    EXPECT_DOUBLE_EQ(a->availableMemoryForRequestedMemory(-1, 0, 0), B);
    EXPECT_NE(reasonOf([&] { a->availableMemoryForRequestedMemory(1, 2, 0); }).find("Inconsistent state"),
              std::string::npos);
    a = nullptr;
    EXPECT_EQ(detail::VXRequestedMemoryForRenderer(0), 0.0);
}

// A memory pass cuts the caches to the share, dearest buffers kept; an empty pass divides nothing.
TEST(MemoryBudgets, APassEvictsBySizeAndAgeTuningEvictsByAge) {
    Ref<FakeProvider> provider = makeProvider();
    Ref<DyColorSpace> rgb = DyColorSpaceCreateDeviceRGB();
    const uint64_t each = 64 * 16;  // one 16 × 16 BGRA8 buffer
    HostBudget budget(double(4 * each));
    Ref<VXImageManager> manager = hostManager();
    manager->optimizeCaches();  // nothing held: each limit becomes the smallest, one byte
    EXPECT_EQ(manager->pixelBufferPool()->maximumSize(), 1u);

    for (int i = 0; i < 8; ++i) {
        provider->domain = DyRectMake(16.0 * i, 0, 16, 16);
        provider->cost = double(i);
        ASSERT_TRUE(manager->createPixelBufferFromProvider(provider.get(), VXPixelFormat::pixelFormatBGRA8(), nullptr,
                                                           DyRectMake(16.0 * i, 0, 16, 16), rgb.get(), nullptr));
    }
    VXCache* cache = manager->providerImageCache();
    ASSERT_EQ(cache->totalSize(), double(8 * each));
    manager->optimizeCaches();
    // Over the limit the cheapest entry goes and the others' memory becomes purgeable: what is
    // still held for sure fits the share.
    Ref<VXCache> held = cache->subcacheUsingFilteringFunction(VXPurgeableFilterFunction, nullptr, nullptr);
    EXPECT_LE(held->totalSize(), double(4 * each));
    EXPECT_EQ(cache->totalSize(), double(7 * each));
    auto asked = [&](int i) {
        provider->domain = DyRectMake(16.0 * i, 0, 16, 16);
        const size_t before = provider->requests.size();
        EXPECT_TRUE(manager->createPixelBufferFromProvider(provider.get(), VXPixelFormat::pixelFormatBGRA8(), nullptr,
                                                           DyRectMake(16.0 * i, 0, 16, 16), rgb.get(), nullptr));
        return provider->requests.size() > before;
    };
    EXPECT_FALSE(asked(7)) << "the dearest stays";
    EXPECT_TRUE(asked(0)) << "the cheapest went first";
    EXPECT_EQ(cache->maximumAge(), 0.03) << "no lookups yet: the shortest age";

    // Without lookups every entry grows old past the tuned age and goes.
    for (int i = 0; i < 100 && cache->totalSize() > 0; ++i) manager->optimizeCaches();
    EXPECT_EQ(cache->totalSize(), 0.0);
}

TEST(MemoryBudgets, PurgingEmptiesEveryCache) {
    Ref<FakeProvider> provider = makeProvider();
    Ref<DyColorSpace> rgb = DyColorSpaceCreateDeviceRGB();
    Ref<VXImageManager> manager = hostManager();
    Ref<VXImage> image = manager->createImageWithSource(
        KsValue(Ref<KsObject>(provider->render(nullptr, DyRectMake(0, 0, 4, 4), rgb.get()).get())), nullptr);
    ASSERT_TRUE(image);
    ASSERT_TRUE(manager->createPixelBufferFromProvider(provider.get(), nullptr, nullptr, DyRectMake(0, 0, 4, 4),
                                                       rgb.get(), nullptr));
    EXPECT_FALSE(manager->imageCache()->isEmpty());
    EXPECT_FALSE(manager->providerImageCache()->isEmpty());
    // The last client to leave empties the caches.
    Ref<KsObject> one = makeProvider(), two = makeProvider();
    manager->registerClient(one.get());
    manager->registerClient(two.get());
    manager->unregisterClient(one.get());
    EXPECT_EQ(manager->registeredClients(), std::vector<KsObject*>{two.get()});
    EXPECT_FALSE(manager->providerImageCache()->isEmpty());
    manager->unregisterClient(two.get());
    EXPECT_TRUE(manager->imageCache()->isEmpty());
    EXPECT_TRUE(manager->providerImageCache()->isEmpty());
    manager->purgeResources();
    std::optional<std::string> list = manager->listResources();
    ASSERT_TRUE(list);
    for (const char* part : {"Providers ", "\nRepresentations ", "\nConversions ", "\nSequence ", "\nImage ",
                             "\n\nTextures ", "\nTexture buffers ", "\nPixel buffers "})
        EXPECT_NE(list->find(part), std::string::npos) << part;
    EXPECT_TRUE(manager->ageStatisticsForIndex(3));
    EXPECT_NE(reasonOf([&] { manager->ageStatisticsForIndex(5); }).find("Inconsistent state"), std::string::npos);
}

// A cache class of the host's: no statistics, no tuning, but the image cache still forgets.
class ForeignCache : public VXCache {
    KS_DECLARE_CLASS(ForeignCache)
public:
    ForeignCache() : VXCache(0, 0, 0) {}
};
KS_DEFINE_CLASS(ForeignCache, VXCache, ksFactory<ForeignCache>())

TEST(CacheClasses, AnotherClassGetsAgeLimitsAndNoStatistics) {
    ASSERT_TRUE(ForeignCache::staticClass());  // defines the class, so that its name resolves
    KsDictionary options{{"imageManager.cache.class", KsValue(std::string("ForeignCache"))}};
    Ref<VXImageManager> manager = hostManager(&options);
    EXPECT_FALSE(manager->usesDefaultCacheClass());
    ASSERT_TRUE(ksCast<ForeignCache>(manager->imageCache()));
    EXPECT_FALSE(manager->listResources());
    EXPECT_FALSE(manager->ageStatisticsForIndex(0));

    Ref<FakeProvider> provider = makeProvider();
    Ref<DyColorSpace> rgb = DyColorSpaceCreateDeviceRGB();
    Ref<VXImagePixelBuffer> source = provider->render(nullptr, DyRectMake(0, 0, 4, 4), rgb.get());
    ASSERT_TRUE(manager->createImageWithSource(KsValue(Ref<KsObject>(source.get())), nullptr));
    EXPECT_FALSE(manager->imageCache()->isEmpty());
    for (int i = 0; i < 200 && !manager->imageCache()->isEmpty(); ++i) manager->reclaimResources();
    EXPECT_TRUE(manager->imageCache()->isEmpty()) << "sources are not kept for ever";

    KsDictionary wrong{{"imageManager.cache.class", KsValue(std::string("VXImage"))}};
    EXPECT_NE(reasonOf([&] { hostManager(&wrong); }).find("does not implement VXCache protocol"), std::string::npos);
}

TEST(CacheClasses, CachingOffComputesEveryRequestAfresh) {
    KsDictionary off{{"imageManager.cache.class", KsValue()}};
    Ref<VXImageManager> manager = hostManager(&off);
    EXPECT_FALSE(manager->providerImageCache());
    Ref<FakeProvider> provider = makeProvider();
    Ref<DyColorSpace> rgb = DyColorSpaceCreateDeviceRGB();
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(manager->createPixelBufferFromProvider(provider.get(), nullptr, nullptr, DyRectMake(1, 1, 5, 5),
                                                           rgb.get(), nullptr));
    EXPECT_EQ(provider->requests.size(), 2u);
    manager->reclaimResources();
    manager->purgeResources();
    EXPECT_FALSE(manager->performanceCountersForVirtualScreen(0, true));
}

// Frames of a generator: a new image each frame in a buffer from the pool (or a buffer of its own
// that goes away), drawn as a texture. Entries keyed by the identifier of contents that are gone
// can never be found again and leave after the frame, whatever the hit ratio makes of the ages;
// the entries of a source that is still held are found again.
using GeneratedFrames = vxtest::ImageManagerGL;

TEST_F(GeneratedFrames, EntriesOfRetiredContentsLeaveAfterEachFrame) {
    const KsDictionary unpooled{{"imageManager.hint.cachingMode", KsValue(int64_t(-1))}};
    const struct {
        const char* name;
        const KsDictionary* options;
    } cases[] = {{"pooled buffer", nullptr}, {"buffer of its own", &unpooled}};
    Ref<DyColorSpace> rgb = DyColorSpaceCreateDeviceRGB();
    auto frame = [&](const KsDictionary* options, uint8_t shade) -> Ref<VXImagePixelBuffer> {
        Ref<VXImagePixelBuffer> pixels =
            manager->createPixelBufferWithFormat(VXPixelFormat::pixelFormatARGB8(), 16, 16, options);
        if (!pixels || !pixels->beginUpdatePixels(false, rgb.get())) return nullptr;
        std::memset(pixels->baseAddress(), shade, pixels->bytesPerRow() * 16);
        pixels->endUpdatePixels();
        return pixels;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager->purgeResources();
        Ref<VXImagePixelBuffer> kept = frame(c.options, 7);
        ASSERT_TRUE(kept);
        Ref<VXImageTextureBuffer> keptTexture =
            manager->createTextureBufferFromImageBuffer(kept.get(), GL_TEXTURE_2D, DyRect{}, nullptr);
        ASSERT_TRUE(keptTexture);
        keptTexture.reset();
        for (int i = 0; i < 300; ++i) {
            Ref<VXImagePixelBuffer> pixels = frame(c.options, uint8_t(i));
            ASSERT_TRUE(pixels);
            ASSERT_TRUE(manager->createTextureBufferFromImageBuffer(pixels.get(), GL_TEXTURE_2D, DyRect{}, nullptr));
            pixels.reset();
            manager->reclaimResources();
        }
        // The held source's upload, and at most the last frame's while its buffer waits in the pool.
        EXPECT_LE(manager->conversionCache()->_resourceCount(), 2u);
        EXPECT_LE(manager->texturePool()->_resourceCount(), 2u);
        manager->_setProfileCache(true);
        EXPECT_TRUE(manager->createTextureBufferFromImageBuffer(kept.get(), GL_TEXTURE_2D, DyRect{}, nullptr));
        EXPECT_EQ(manager->_cacheProfileInfo()->creations, 0u) << "the held source's texture is found again";
        manager->_setProfileCache(false);
    }
}
