// The provider image cache: how a rendered buffer scores against a request, and how the cache keeps
// the image and representation caches in step with the buffers it holds.
#include <gtest/gtest.h>

#include <cstring>

#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProviderImageCache.h"

namespace {

// The digest holds the two coordinates as raw doubles, 2 × 8 = 16 bytes, which fill it exactly.
// They are copied, not hashed, so the origin can be read back out of the key: the score function
// returns a found rectangle at (10, 10) although the buffer was created with just a width and a
// height.
VXMD5 originKey(double x, double y) {
    VXMD5 d = kVXNullMD5;
    const double o[2] = {x, y};
    std::memcpy(d.bytes, o, sizeof o);
    return d;
}

// Orientation is set by opening and closing an empty update, since creation takes no such
// argument. A buffer comes back even if the update could not begin, so callers that check for null
// learn that it was allocated, not that it has the orientation asked for.
Ref<VXImagePixelBuffer> pixels(uint64_t w, uint64_t h, bool flipped) {
    Ref<VXImagePixelBuffer> b = VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), w, h, nullptr);
    if (b && b->beginUpdatePixels(flipped, nullptr)) b->endUpdatePixels();
    return b;
}

// A provider image cache entry: screen, provider, parameters, origin, target.
struct Entry {
    VXMD5 key[5];
};
// The provider digest is made from the number's eight bytes, as in providerKey() below. The two
// must stay alike, or a buffer added here would match no entry in the image and representation
// caches. The null last digest marks a pixel buffer rather than a texture.
Entry entryFor(uint64_t provider, double x, double y) {
    return {{kVXNullMD5, VXMD5WithBytes(&provider, 8), kVXNullMD5, originKey(x, y), kVXNullMD5}};
}

}  // namespace

// Scores of a pixel buffer at (10, 10) of 8 × 8: equal or containing rectangles, targets and
// orientations as the request asks. An exact match scores 1.0; a containing buffer at most 0.5.
TEST(ProviderImageCacheScore, FollowsRectangleTargetAndOrientation) {
    Ref<VXImagePixelBuffer> unflipped = pixels(8, 8, false), flipped = pixels(8, 8, true);
    ASSERT_TRUE(unflipped && flipped);
    const Entry e = entryFor(1, 10, 10);
    struct Case {
        const char* what;
        DyRect rect;
        // Zero asks for a pixel buffer; a nonzero value asks for a texture.
        uint32_t target;
        // 0 accepts either orientation, 1 wants an unflipped buffer and -1 a flipped one.
        int64_t flippedState;
        // When true, a buffer of the other kind is refused outright: the same texture request
        // falls from 0.7 to 0.
        bool sameKind;
        bool useFlipped;
        // Zero means no match. In these cases a wrong orientation costs 0.2 (1.0 to 0.8, 0.5 to
        // 0.3) and the wrong kind 0.3 (1.0 to 0.7).
        float score;
    } cases[] = {
        {"exact", DyRectMake(10, 10, 8, 8), 0, 0, false, false, 1.0f},
        {"exact, wants unflipped", DyRectMake(10, 10, 8, 8), 0, 1, false, false, 1.0f},
        {"exact, wrong orientation", DyRectMake(10, 10, 8, 8), 0, -1, false, false, 0.8f},
        {"contains, acceptable orientation", DyRectMake(12, 12, 4, 4), 0, 0, false, false, 0.5f},
        {"contains, flipped as wanted", DyRectMake(12, 12, 4, 4), 0, -1, false, true, 0.5f},
        {"contains, wrong orientation", DyRectMake(12, 12, 4, 4), 0, 1, false, true, 0.3f},
        {"exact, texture asked", DyRectMake(10, 10, 8, 8), 0x84F5, 0, false, false, 0.7f},
        {"texture asked, same kind only", DyRectMake(10, 10, 8, 8), 0x84F5, 0, true, false, 0.0f},
        {"sticks out", DyRectMake(9, 10, 8, 8), 0, 0, false, false, 0.0f},
        {"elsewhere", DyRectMake(40, 40, 2, 2), 0, 0, false, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh request for each case keeps a rectangle found in an earlier case from satisfying
        // the check below.
        VXProviderImageRequest q;
        q.rect = c.rect;
        q.target = c.target;
        q.flippedState = c.flippedState;
        q.sameKind = c.sameKind;
        VXImagePixelBuffer* b = c.useFlipped ? flipped.get() : unflipped.get();
        EXPECT_FLOAT_EQ(VXProviderImageCacheFunction(b, e.key, &q, nullptr), c.score);
        // The rectangle found is the buffer's whole area, not the part requested: asking for (12,
        // 12, 4, 4) still reports (10, 10, 8, 8). It is checked for matches alone.
        if (c.score > 0) {
            EXPECT_EQ(q.found, DyRectMake(10, 10, 8, 8)) << "the found rectangle is written back";
        }
    }
}

TEST(ProviderImageCacheScore, FilterFunctionsSelectByKindScreenAndPurgeability) {
    Ref<VXImagePixelBuffer> b = pixels(2, 2, false);
    uint64_t screen = 3, other = 4;
    // The null target in the last place makes this a pixel buffer's key, and the null screen in
    // the first ties it to no particular screen.
    const VXMD5 pixelKey[5] = {kVXNullMD5, kVXNullMD5, kVXNullMD5, kVXNullMD5, kVXNullMD5};
    const uint32_t target = 0x0DE1;
    const VXMD5 textureKey[5] = {VXVirtualScreenMD5(3), kVXNullMD5, kVXNullMD5, kVXNullMD5, VXMD5WithBytes(&target, 4)};
    EXPECT_EQ(VXTextureBufferFilterFunction(b.get(), pixelKey, nullptr, nullptr), 0.0f);
    EXPECT_EQ(VXTextureBufferFilterFunction(b.get(), textureKey, nullptr, nullptr), 1.0f);
    EXPECT_EQ(VXVirtualScreenFilterFunction(b.get(), pixelKey, &other, nullptr), 1.0f) << "pixels are on every screen";
    EXPECT_EQ(VXVirtualScreenFilterFunction(b.get(), textureKey, &screen, nullptr), 1.0f);
    EXPECT_EQ(VXVirtualScreenFilterFunction(b.get(), textureKey, &other, nullptr), 0.0f);
    EXPECT_EQ(VXPurgeableFilterFunction(b.get(), pixelKey, nullptr, nullptr), 1.0f);
    // The key is the same before and after, so the change from 1 to 0 can come just from the
    // buffer's own purgeable state.
    ASSERT_TRUE(b->setPurgeable(true));
    EXPECT_EQ(VXPurgeableFilterFunction(b.get(), pixelKey, nullptr, nullptr), 0.0f);
    EXPECT_EQ(kVXTrueMD5.bytes[15], 1);
    EXPECT_EQ(kVXFalseMD5, kVXNullMD5);
}

// The image cache keys its entries (source, options, flag, provider); the representation cache
// (provider, parameters, flag).
class ProviderImageCacheCoupling : public ::testing::Test {
protected:
    // The two plain caches are made first because the provider cache receives them through its
    // options. Its limit of 1 << 30 is far above the few tiny buffers added here, so the tests
    // start a collection by hand when they want one.
    void SetUp() override {
        images = VXCache::makeWithMaximumSize(0, 0, nullptr);
        representations = VXCache::makeWithMaximumSize(0, 0, nullptr);
        KsDictionary o{{"trackedResources", KsValue(true)},
                       {"imageCache", KsValue(Ref<KsObject>(images.get()))},
                       {"representationCache", KsValue(Ref<KsObject>(representations.get()))}};
        cache = VXProviderImageCache::makeWithMaximumSize(1 << 30, 0, &o);
        // If the option were not taken up, the later counts would say nothing about the coupling.
        ASSERT_EQ(cache->imageCache(), images.get());
    }
    VXMD5 providerKey(uint64_t p) { return VXMD5WithBytes(&p, 8); }
    // The flag at index 2 starts false and the provider sits at index 3. Adding a buffer for that
    // provider to the provider cache is what turns the flag true.
    void addImageEntry(uint64_t p, uint64_t source) {
        const VXMD5 key[4] = {VXMD5WithBytes(&source, 8), kVXNullMD5, kVXFalseMD5, providerKey(p)};
        images->addResource(KsArrayValueHolder(), 64, 0, key, 4);
    }
    // Here the provider comes first, but the flag is again at index 2, so flagged() takes the same
    // index for both caches.
    void addRepresentation(uint64_t p) {
        const VXMD5 key[3] = {providerKey(p), kVXNullMD5, kVXFalseMD5};
        representations->addResource(KsArrayValueHolder(), 1, 0, key, 3);
    }
    // A distinct resource for each entry.
    KsObject* KsArrayValueHolder() {
        // The returned pointer is raw, so the fixture's list owns the buffer. Keeping them all
        // alive also rules out two entries sharing an address.
        held.push_back(pixels(1, 1, false));
        return held.back().get();
    }
    // Counts the entries whose digest at the given key position is the true flag, by way of a
    // filtered view of the cache.
    size_t flagged(VXCache* c, uint64_t index) {
        const VXMD5 t = kVXTrueMD5;
        return count(c->subcacheMatchingMd5List(&t, &index, 1).get());
    }
    size_t count(VXCache* c) {
        // No list at all counts as zero, the same as an empty one.
        std::optional<std::vector<Ref<KsObject>>> all = c->copyAllResources();
        return all ? all->size() : 0;
    }

    Ref<VXCache> images, representations;
    Ref<VXProviderImageCache> cache;
    std::vector<Ref<VXImagePixelBuffer>> held;
};

// Provider 7 has entries in both caches and later two buffers; provider 8 has an image entry and
// no buffer. Provider 8's entry must stay unflagged and outlive provider 7's, which is the one
// image entry left at the end.
TEST_F(ProviderImageCacheCoupling, ABufferFlagsItsProvidersEntriesAndTheLastOneTakesThemAlong) {
    addImageEntry(7, 100);
    addRepresentation(7);
    addImageEntry(8, 200);
    EXPECT_EQ(flagged(images.get(), 2), 0u);
    Ref<VXImagePixelBuffer> first = pixels(4, 4, false), second = pixels(4, 4, false);
    Entry e = entryFor(7, 0, 0);
    cache->addResource(first.get(), double(first->byteSize()), 1, e.key, 5);
    EXPECT_EQ(flagged(images.get(), 2), 1u) << "only provider 7's image entry";
    EXPECT_EQ(flagged(representations.get(), 2), 1u);
    // Another origin gives a second key for the same provider, so this buffer is added beside the
    // first.
    e = entryFor(7, 4, 0);
    cache->addResource(second.get(), double(second->byteSize()), 1, e.key, 5);

    cache->removeResource(first.get());
    EXPECT_EQ(count(images.get()), 2u) << "one of two buffers gone: the entries stay";
    EXPECT_EQ(count(representations.get()), 1u);
    cache->removeResource(second.get());
    EXPECT_EQ(count(images.get()), 1u) << "the last buffer of provider 7 takes its entries along";
    EXPECT_EQ(count(representations.get()), 0u);
}

TEST_F(ProviderImageCacheCoupling, RunningShortOfRoomDropsEntriesWhoseProviderNeverRendered) {
    addImageEntry(7, 100);
    addImageEntry(8, 200);
    addRepresentation(8);
    Ref<VXImagePixelBuffer> b = pixels(4, 4, false);
    Entry e = entryFor(7, 0, 0);
    cache->addResource(b.get(), double(b->byteSize()), 1, e.key, 5);
    // Called directly, because one 4 × 4 buffer does not come near the size limit. Entries with a
    // true flag survive and the others go.
    cache->_collectResourcesForSize();
    EXPECT_EQ(count(images.get()), 1u) << "provider 8 never got a buffer";
    EXPECT_EQ(count(representations.get()), 0u);
    EXPECT_EQ(flagged(images.get(), 2), 1u);
}

// A removal made on a filtered view has to reach the image cache just as one made on the provider
// cache itself does.
TEST_F(ProviderImageCacheCoupling, RemovalThroughAViewKeepsTheCachesInStep) {
    addImageEntry(9, 300);
    Ref<VXImagePixelBuffer> b = pixels(4, 4, false);
    Entry e = entryFor(9, 0, 0);
    cache->addResource(b.get(), double(b->byteSize()), 1, e.key, 5);
    // Index 4 is the target in the five-part key, and a null digest there selects the pixel
    // buffers.
    const uint64_t four = 4;
    Ref<VXCache> pixelEntries = cache->subcacheMatchingMd5List(&kVXNullMD5, &four, 1);
    EXPECT_TRUE(ksCast<VXProviderImageCache>(pixelEntries.get())) << "views are of the same class";
    pixelEntries->removeAllResources();
    EXPECT_EQ(count(images.get()), 0u);
}
