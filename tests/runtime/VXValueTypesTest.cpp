/*
 * Checks how the runtime's value types behave at their edges: metadata on structures, domains
 * built from points, image and mesh ports, and arrays. The cases build objects through the public
 * factories and compare what the getters answer, or the text of an error caught by reasonOf.
 * TDataProvider stands between the two halves as a minimal image provider, which the image port
 * case registers so that data can become an image. Two cases look past return values: one races
 * threads on shared objects, the other measures the allocator.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "RuntimeTestSupport.h"
#include "image/VXImage.h"
#include "image/VXImagePort.h"
#include "image/VXRegion.h"
#include "runtime/VXDod.h"
#include "runtime/VXMesh.h"
#include "runtime/VXStructure.h"

namespace {

// The last argument picks the store: false is the static one, true the forwarded one. One key can
// hold both, so 1 answers the single lookup while 2 appears in the full dictionary.
TEST(Metadata, StaticWinsLookupForwardedWinsAll) {
    Ref<VXStructure> a = VXStructure::make(), b = VXStructure::make();
    a->setMetadata(KsValue(1), "k", false);
    a->setMetadata(KsValue(2), "k", true);
    EXPECT_EQ(*a->metadataForKey("k"), KsValue(1));
    EXPECT_EQ(*a->allMetadata().find("k"), KsValue(2));
    b->setMetadata(KsValue(9), "k", true);
    // Only a forwarded entry can give 2 here: it replaces the 9 that b held, and the static 1
    // stays behind with a.
    a->forwardMetadataToObject(b.get());
    EXPECT_EQ(*b->metadataForKey("k"), KsValue(2));
    // Setting a null value clears the static entry, which uncovers the forwarded 2 beneath it.
    a->setMetadata(KsValue(), "k", false);
    EXPECT_EQ(*a->metadataForKey("k"), KsValue(2));
    EXPECT_FALSE(a->metadataForKey(static_cast<const char*>(nullptr)));
    EXPECT_EQ(reasonOf([&] { a->removeMetadataForKey(nullptr); }),
              "-[VXStructure removeMetadataForKey:]: Argument \"key\" cannot be null");
}

TEST(Domains, BoundsPointsAndSharedDomains) {
    Ref<VXTypeInstance> d = VXDodCreate();
    EXPECT_TRUE(DyRectIsNull(VXDodGetBoundingRect(d.get())));
    VXDodAddPoint(3, 4, d.get());
    EXPECT_EQ(VXDodGetBoundingRect(d.get()), DyRectMake(3, 4, 0, 0));
    // A point added after the bounds were asked for shows in the next answer.
    VXDodAddPoint(150, 150, d.get());
    // The bounds grow to the outermost points: width 200 - 3 = 197 and height 250 - 4 = 246, with
    // (150, 150) inside.
    VXDodAddPoint(200, 250, d.get());
    EXPECT_EQ(VXDodGetBoundingRect(d.get()), DyRectMake(3, 4, 197, 246));
    // A point with a NaN coordinate is dropped, so the count stays at three.
    VXDodAddPoint(NAN, 1, d.get());
    EXPECT_EQ(VXDodGetPointCount(d.get()), 3u);
    // Twenty points on one diagonal all count, 3 + 20 = 23: adding alone never thins them out.
    for (int i = 0; i < 20; ++i) VXDodAddPoint(i, i, d.get());
    EXPECT_EQ(VXDodGetPointCount(d.get()), 23u);

    EXPECT_TRUE(DyRectIsInfinite(VXDodGetBoundingRect(VXDodCreateInfinite().get())));
    EXPECT_TRUE(DyRectIsNull(VXDodGetBoundingRect(VXDodCreateNull().get())));
    EXPECT_TRUE(DyRectIsNull(VXDodGetBoundingRect(nullptr)));
    EXPECT_EQ(VXDodCreateInfinite()->storageSize(), 0u);
    EXPECT_TRUE(VXDodIsNull(VXDodCreateNull().get()));
    EXPECT_FALSE(VXDodIsNull(VXDodCreateInfinite().get()));
    EXPECT_EQ(VXDodCreateInfinite()->className(), "VXDod");
}

TEST(Domains, ConvexHullContainment) {
    Ref<VXTypeInstance> d = VXDodCreate();
    // The first pair fixes the element type, so the others can be written as plain braces.
    for (auto [x, y] : {std::pair{0.0, 0.0}, {10.0, 0.0}, {10.0, 10.0}, {0.0, 10.0}, {5.0, 5.0}})
        VXDodAddPoint(x, y, d.get());
    EXPECT_TRUE(VXDodContainsPoint(d.get(), 5, 5));
    EXPECT_FALSE(VXDodContainsPoint(d.get(), 10, 5));  // the boundary is outside
    EXPECT_FALSE(VXDodContainsPoint(d.get(), 11, 5));
    // The containment queries above changed the stored points: five were added, and the inner (5,
    // 5) is gone.
    EXPECT_EQ(VXDodGetPointCount(d.get()), 4u);  // reduced to the hull
    EXPECT_TRUE(VXDodContainsPoint(VXDodCreateInfinite().get(), 1e9, 1e9));
    EXPECT_FALSE(VXDodContainsPoint(VXDodCreateNull().get(), 0, 0));
    Ref<VXTypeInstance> e = VXDodCreate();
    for (auto [x, y] : {std::pair{0.0, 0.0}, {10.0, 0.0}, {10.0, 10.0}, {0.0, 10.0}}) VXDodAddPoint(x, y, e.get());
    // Here the reduction is asked for directly; d got there through a query, and the two must
    // compare equal.
    VXDodMakeConvex(e.get());
    EXPECT_TRUE(d->isEqual(e.get()));
}

TEST(DomainsThreads, SharedObjectsAreMadeOnce) {
    std::vector<std::thread> threads;
    std::vector<VXTypeInstance*> seen(8);
    // Each thread writes its own element of a vector sized beforehand, so no lock is needed. Only
    // addresses are compared later, after every join.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = VXDodCreateInfinite().get(); });
    for (auto& t : threads) t.join();
    for (VXTypeInstance* p : seen) EXPECT_EQ(p, seen[0]);
    std::atomic<VXTypeID> slot{0};
    static const VXRuntimeClass cls = {"TType"};
    std::vector<VXTypeID> ids(8);
    threads.clear();
    // Eight threads race to register through one slot, and all must come back with the same id.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { ids[i] = VXTypeRegister(&slot, &cls); });
    for (auto& t : threads) t.join();
    for (VXTypeID id : ids) EXPECT_EQ(id, ids[0]);
    // This size is 2 to the power 32, which would become 0 if cut to 32 bits; it must be refused.
    EXPECT_FALSE(VXTypeCreateInstance_(nullptr, ids[0], 4294967296ull));
    EXPECT_EQ(VXTypeCreateInstance_(nullptr, ids[0], 8)->storageSize(), 8u);
}

// An image provider for data that starts with "IMG".
class TDataProvider : public VXImageProvider {
    KS_DECLARE_CLASS(TDataProvider)
public:
    // The checks run in this order for a reason: a source that is not data gives null, and the
    // three bytes are indexed only once the size is known to reach them.
    static bool compatible(const KsValue& source, VXMD5*) {
        const KsBytes* d = source.getIfData();
        return d && d->size() >= 3 && (*d)[0] == 'I' && (*d)[1] == 'M' && (*d)[2] == 'G';
    }
    static Ref<VXImageProvider> create(const KsValue&, const KsDictionary*) {
        return Ref<VXImageProvider>(makeRef<TDataProvider>());
    }
    // No pixels anywhere: an image on it cannot be encoded.
    Ref<VXRegion> domainOfDefinition() const override { return VXRegion::emptyRegion(); }
};
KS_DEFINE_CLASS(TDataProvider, VXImageProvider, nullptr)

TEST(ImagePorts, ImagesFromDataKeepTheirData) {
    // Static, because registration receives its address and outlasts this test body.
    static const VXImageProviderClassRecord ops{&TDataProvider::compatible, &TDataProvider::create};
    // The initializer runs once per process, so repeating the test does not register twice, which
    // raises the error checked below.
    static bool registered = [] {
        VXImageProvider::setClassRecord(TDataProvider::staticClass(), &ops);
        VXImage::registerImageProviderClass(TDataProvider::staticClass());
        return true;
    }();
    (void)registered;
    EXPECT_EQ(reasonOf([] { VXImage::registerImageProviderClass(TDataProvider::staticClass()); }),
              "+[VXImage registerImageProviderClass:]: \"TDataProvider\" is already registered");
    Ref<VXPatch> host = makeHost();
    auto* port = addInput<VXImagePort>(host.get(), "image");
    KsValue data = KsValue::data(KsBytes{'I', 'M', 'G', 1, 2});
    ASSERT_TRUE(port->setValue(data));
    ASSERT_TRUE(port->imageValue());
    EXPECT_EQ(*port->stateValue(), data);
    // Three bytes, so long enough, but the wrong ones for the provider.
    EXPECT_FALSE(port->setValue(KsValue::data(KsBytes{'P', 'N', 'G'})));
    EXPECT_TRUE(port->imageValue());  // a refused value changes nothing
    // A null state is accepted and clears the image; the saved data then brings it back.
    EXPECT_TRUE(port->setStateValue(KsValue()));
    EXPECT_FALSE(port->imageValue());
    EXPECT_TRUE(port->setStateValue(data));
    EXPECT_TRUE(port->imageValue());

    LogCapture log;
    // This image was not made from data, so the port has no bytes to hand back and must encode it.
    // That fails, leaving an empty state and a log entry.
    Ref<VXImage> plain = VXImage::makeWithProvider(makeRef<TDataProvider>().get(), nullptr);
    port->setImageValue(KsValue(plain));
    EXPECT_FALSE(port->stateValue());
    EXPECT_TRUE(log.containsText("Failed serializing image"));
}

TEST(MeshPorts, ModesAndValues) {
    EXPECT_FALSE(VXMesh::makeWithMode(13));
    EXPECT_FALSE(VXMesh::makeWithMode(-1));
    Ref<VXMesh> mesh = VXMesh::makeWithMode(VXMeshModeTriangles);
    Ref<VXPatch> host = makeHost();
    auto* port = addInput<VXMeshPort>(host.get(), "mesh");
    port->setMeshValue(KsValue(mesh));
    EXPECT_EQ(port->meshValue(), mesh.get());
    // The port refuses an instance of plain VXStructure even though it accepts that class by name
    // below.
    EXPECT_FALSE(port->setValue(KsValue(VXStructure::make())));
    EXPECT_EQ(port->valueClass(), "VXStream");
    EXPECT_TRUE(port->acceptValuesOfClass("VXStructure"));
}

TEST(Arrays, CountsAndStorage) {
    Ref<VXArray> a = VXArray::make(3, 2, kVXArrayTypeUInt32);
    EXPECT_EQ(a->byteSize(), 24u);
    a->data<uint32_t>()[5] = 7;
    // Growing from 3 to 5 elements of two values keeps index 5, the last old value, and zeroes up
    // to index 9.
    ASSERT_TRUE(a->setCount(5));
    EXPECT_EQ(a->data<uint32_t>()[5], 7u);
    EXPECT_EQ(a->data<uint32_t>()[9], 0u);
    EXPECT_FALSE(VXArray::make(1, 5, kVXArrayTypeFloat));
    EXPECT_FALSE(VXArray::make(1, 1, 13));
    // The byte size would overflow size_t, so creation must fail instead of allocating a wrapped,
    // smaller block.
    EXPECT_FALSE(VXArray::make(SIZE_MAX / 2, 4, kVXArrayTypeDouble));
}

// Replacing the storage frees the block the array owned: blocks this large are mapped on their
// own, so the mapped total shows every block still held.
TEST(Arrays, SetArrayFreesTheBlockItReplaces) {
    constexpr size_t count = size_t(16) << 20;  // bytes, elements of one byte
    Ref<VXArray> a = VXArray::make(count, 1, kVXArrayTypeUInt8);
    ASSERT_TRUE(a);
    // The baseline already includes the first block of 16 MiB.
    const size_t mapped = mallinfo2().hblkhd;
    if (mapped < count) GTEST_SKIP() << "the allocator keeps no statistics here (a sanitizer's leak check covers it)";
    for (int i = 0; i < 8; ++i) {
        void* block = std::malloc(count);
        ASSERT_TRUE(block);
        // The array takes over the block, so the test never frees it. With no old block freed, the
        // total would rise by 128 MiB; the check allows 8.
        a->setArray(block);
        EXPECT_EQ(a->array(), block);
    }
    EXPECT_LE(mallinfo2().hblkhd, mapped + count / 2) << "old blocks kept";
    // Memory the array was made on with a release callback goes back to the callback, once, as
    // the memory it was made on; the block that replaced it is the array's own.
    static char foreign[64];
    // Declared outside the inner scope because the callback writes to it and must find it alive
    // until b is gone.
    std::vector<void*> released;
    {
        Ref<VXArray> b = VXArray::makeWithBaseAddress(
            foreign, [](void* memory, void* info) { static_cast<std::vector<void*>*>(info)->push_back(memory); },
            &released, 64, 1, kVXArrayTypeUInt8);
        ASSERT_TRUE(b);
        b->setArray(std::malloc(64));
        EXPECT_TRUE(b->ownsArray());
    }
    // Read after b is destroyed, so a second call made by the destructor would show as an extra
    // entry.
    EXPECT_EQ(released, std::vector<void*>{foreign});
}

}  // namespace
