// The stream manager on PoCL and llvmpipe: one manager per OpenGL context, streams sharing
// providers, host data becoming a memory object, a host array, a buffer object and a 3-D
// texture with the right contents, the provider, representation and device caches, the pools, the
// three conversion stages, the switches of the user defaults, and purging.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include "graph/GFList.h"
#include "image/VXCache.h"
#include "image/VXPixelFormat.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/ZGL/ZGL.h"
#include "render/VXGraphicsContext.h"
#include "render/VXResourcePool.h"
#include "render/VXZGLContext.h"
#include "runtime/VXArray.h"
#include "runtime/VXStructure.h"
#include "streams/VXArrayBufferObject.h"
#include "streams/VXArrayTexture3D.h"
#include "streams/VXCLContext.h"
#include "streams/VXMemObject.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"
#include "streams/VXStreamProvider_VXArray.h"
#include "streams/VXStreamProvider_VXMemObject.h"
#include "tests/streams/CLTestSupport.h"
#include "tests/support/GLTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

// Makes a host array from a flat list: 8 values with an element size of 2 give 4 elements. The
// type must have the size of T, and the number of values must be a multiple of the element size,
// since the copy takes every value while the array has room for whole elements only.
template <class T>
Ref<VXArray> arrayOf(const std::vector<T>& values, uint32_t elementSize, int32_t type, bool complete = true) {
    Ref<VXArray> a = VXArray::make(values.size() / elementSize, elementSize, type);
    std::memcpy(a->array(), values.data(), values.size() * sizeof(T));
    // An empty begin and end of an update marks the array as complete. The memory object made over
    // it is then read-only, which the test of the host data representations checks through the
    // flags.
    if (complete) {
        a->beginUpdateArray();
        a->endUpdateArray();
    }
    return a;
}

// Reads an array back as a flat list of count × element size values. T must match the type of the
// array. A null array or one without memory gives an empty list, so a failed conversion shows as a
// mismatch instead of a crash.
template <class T>
std::vector<T> valuesOf(VXArray* a) {
    if (!a || !a->array()) return {};
    const T* p = static_cast<const T*>(a->array());
    return std::vector<T>(p, p + a->count() * a->elementSize());
}

// Consecutive values, so that a lost, repeated or shifted element changes the result: iota(8, 3)
// is 3 to 10 and iota(32, 0.5f) is 0.5 to 31.5. They are all exact in a float, which allows
// comparison with ==.
std::vector<float> iota(size_t n, float first = 1) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// The first counter in the block is the number of entries, stored as a double and copied out
// because the bytes carry no type. A missing cache gives -1, which fails both checks in the purge
// test, so it cannot pass for an empty one.
double entries(VXCache* cache) {
    if (!cache) return -1;
    KsBytes counters = cache->performanceCounters();
    double count = 0;
    std::memcpy(&count, counters.data(), sizeof count);
    return count;
}

// One manager for the suite, so that the conversion kernels are built once.
class StreamManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The last argument 0 keeps a driver already chosen in the environment. It must be set
        // before the first context is made, as the driver is picked then.
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        // Without a display both references stay null, and SetUp then fails every test of the
        // suite instead of this function crashing.
        if (ZGLDisplayFailureReason()) return;
        root() = VXZGLContext::createUniqueContextWithOptions(nullptr);
        if (root()) shared() = VXStreamManager::copyManagerWithOpenGLContext(root().get());
    }
    // The manager goes before the context it was made on. Clearing both here also keeps their
    // release from waiting for the destruction of statics at exit.
    static void TearDownTestSuite() {
        shared() = nullptr;
        root() = nullptr;
    }
    // Returned by reference so that the suite's setup and teardown can assign it. The static
    // inside is made on first use, which avoids any dependence on the order of global
    // construction.
    static Ref<VXZGLContext>& root() {
        static Ref<VXZGLContext> r;
        return r;
    }
    // Owns the suite's manager. Its caches and counters carry over from test to test, so tests
    // that use it compare counters with a value taken beforehand, not with zero.
    static Ref<VXStreamManager>& shared() {
        static Ref<VXStreamManager> m;
        return m;
    }
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        std::vector<cl_device_id> cpus;
        VX_ASSERT_CL_DEVICES(cpus);
        // A plain pointer is enough, because shared() holds the manager until the suite ends.
        manager = shared().get();
        ASSERT_TRUE(manager);
    }
    // A manager of its own, made with the user defaults set as given.
    static Ref<VXStreamManager> managerWithDefaults(const std::vector<std::string>& keys, Ref<VXZGLContext>* context) {
        // The keys are true only while the manager is made and are removed right after, so
        // managers made by other tests do not see them. This works for switches that a manager
        // reads while it is being made; one that is read later would already be gone.
        for (const std::string& key : keys) KsUserDefaults::standard().setValue(key, KsValue(true));
        *context = VXZGLContext::createUniqueContextWithOptions(nullptr);
        Ref<VXStreamManager> made = VXStreamManager::makeWithOpenGLContext(context->get());
        for (const std::string& key : keys) KsUserDefaults::standard().removeValue(key);
        return made;
    }
    // Goes through a stream, so the provider is the one the manager keeps for this source. The
    // stream ends with this function, while the returned reference keeps the provider alive. The
    // result is null when no stream can be made.
    Ref<VXStreamProvider> providerOf(VXArray* array) {
        Ref<VXStream> stream = manager->createStreamWithSource(KsValue(Ref<KsObject>(array)), nullptr);
        return stream ? Ref<VXStreamProvider>(stream->provider()) : nullptr;
    }
    VXStreamManager* manager = nullptr;
};

TEST_F(StreamManagerTest, OneManagerPerOpenGLContextUntilPurged) {
    // A context of its own, so purging its manager leaves the suite's manager untouched.
    Ref<VXZGLContext> context = root()->createMinimalSharedContext();
    Ref<VXStreamManager> first = VXStreamManager::copyManagerWithOpenGLContext(context.get());
    ASSERT_TRUE(first);
    EXPECT_TRUE(VXStreamManager::isUsingOpenCL());
    EXPECT_EQ(VXStreamManager::copyManagerWithOpenGLContext(context.get()), first);
    EXPECT_NE(VXStreamManager::copyManagerWithOpenGLContext(root().get()), first);
    // Purging also takes the manager off the list, so the next request for the same context has to
    // make a new one.
    first->purgeResources();
    Ref<VXStreamManager> second = VXStreamManager::copyManagerWithOpenGLContext(context.get());
    ASSERT_TRUE(second);
    // The old manager is still held by first, so its address cannot be reused and the comparison
    // is meaningful.
    EXPECT_NE(second, first);
    // Keep the suite's manager the one the list answers for its context.
    VXStreamManager::_releaseStreamManagerCache();
}

TEST_F(StreamManagerTest, AGraphicsContextReachesTheManagerOfItsImageManager) {
    Ref<VXGraphicsContext> context = VXGraphicsContext::makeWithOptions(nullptr);
    ASSERT_TRUE(context);
    // The graphics context answers a more general type, so the cast also proves that the manager
    // is the OpenCL one.
    auto* streams = dynamic_cast<VXStreamManager*>(context->streamManager());
    ASSERT_TRUE(streams);
    EXPECT_EQ(context->streamManager(), streams);
    // Both routes, from the graphics context and from its image manager, must end at one object;
    // otherwise each would fill its own caches.
    EXPECT_EQ(VXStreamManager::copyManagerWithImageManager(context->imageManager()).get(), streams);
}

TEST_F(StreamManagerTest, StreamsOfOneSourceShareAProviderPerOptions) {
    Ref<VXArray> array = arrayOf(iota(8), 2, kVXArrayTypeFloat);
    const KsValue source{Ref<KsObject>(array)};
    // The suite's manager has counted hits from other tests, so only the increase from here is
    // checked.
    const uint64_t hits = manager->statistics().providerHits;
    Ref<VXStream> a = manager->createStreamWithSource(source, nullptr);
    Ref<VXStream> b = manager->createStreamWithSource(source, nullptr);
    KsDictionary options;
    options.set("some.option", KsValue(int64_t(1)));
    // The options are part of what identifies a provider: the same array with another option must
    // not get the provider made without it.
    Ref<VXStream> c = manager->createStreamWithSource(source, &options);
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->provider(), b->provider());
    EXPECT_NE(c->provider(), a->provider());
    // Of the three requests only the second hits: the first makes the provider, and the third asks
    // with other options.
    EXPECT_EQ(manager->statistics().providerHits, hits + 1);
    // An empty value and a string are not sources, and the answer is a null stream rather than an
    // exception.
    EXPECT_FALSE(manager->createStreamWithSource(KsValue(), nullptr));
    EXPECT_FALSE(manager->createStreamWithSource(KsValue(std::string("text")), nullptr));
}

TEST_F(StreamManagerTest, HostDataBecomesEveryRepresentationWithItsContents) {
    // 32 values, seen as 8 elements of 4 in every request below, so no conversion of shape or type
    // takes part.
    const std::vector<float> values = iota(32, 0.5f);
    Ref<VXArray> array = arrayOf(values, 4, kVXArrayTypeFloat);
    Ref<VXStreamProvider> provider = providerOf(array.get());
    ASSERT_TRUE(provider);

    // An OpenCL buffer over the host memory, read-only since the array is complete.
    Ref<VXArrayMemObject> memory =
        manager->createArrayMemObjectFromProvider(provider.get(), 8, 4, kVXArrayTypeFloat, nullptr);
    ASSERT_TRUE(memory);
    // CL_MEM_USE_HOST_PTR means the buffer is made over the array's own memory, which is why its
    // array is the source object itself.
    EXPECT_EQ(memory->flags(), uint64_t(CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR));
    EXPECT_EQ(memory->array().get(), array.get());
    // Taken after the first request, so that only the repeated one can raise it.
    const uint64_t cacheHits = manager->statistics().deviceCacheHits;
    EXPECT_EQ(manager->createArrayMemObjectFromProvider(provider.get(), 8, 4, kVXArrayTypeFloat, nullptr), memory);
    EXPECT_EQ(manager->statistics().deviceCacheHits, cacheHits + 1);

    // A host array: the source itself.
    Ref<KsObject> host =
        manager->createRepresentationFromProvider(provider.get(), "VXArray", 8, 4, kVXArrayTypeFloat, nullptr);
    // The shape and type match the source, so nothing is copied and the identical object comes
    // back.
    EXPECT_EQ(host.get(), array.get());

    // A buffer object holding the values, served from the representation cache the second time.
    const uint64_t hits = manager->statistics().representationHits;
    Ref<KsObject> made = manager->createRepresentationFromProvider(provider.get(), "VXArrayBufferObject", 8, 4,
                                                                   kVXArrayTypeFloat, nullptr);
    auto* buffer = dynamic_cast<VXArrayBufferObject*>(made.get());
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->target(), uint32_t(GL_ARRAY_BUFFER));
    EXPECT_EQ(buffer->count(), 8u);
    EXPECT_EQ(valuesOf<float>(buffer), values);
    // Identity shows that no second buffer object was made; the counter below shows that it was
    // the representation cache that answered.
    EXPECT_EQ(manager->createRepresentationFromProvider(provider.get(), "VXArrayBufferObject", 8, 4, kVXArrayTypeFloat,
                                                        nullptr),
              made);
    EXPECT_EQ(manager->statistics().representationHits, hits + 1);

    // A 3-D texture of 2 × 2 × 2 texels, read back from OpenGL.
    KsDictionary sizes;
    // The three sizes come from the options, because count and element size alone do not tell how
    // the elements are laid out. 2 × 2 × 2 = 8 texels take the 8 elements, with 4 floats for each
    // RGBA texel.
    for (const char* key : {"texture3D.width", "texture3D.height", "texture3D.depth"})
        sizes.set(key, KsValue(int64_t(2)));
    Ref<KsObject> volume =
        manager->createRepresentationFromProvider(provider.get(), "VXArrayTexture3D", 8, 4, kVXArrayTypeFloat, &sizes);
    auto* texture = dynamic_cast<VXArrayTexture3D*>(volume.get());
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->depth(), 2u);
    // A texture name means something only in contexts that share objects, so the texture is read
    // through a context sharing with the suite's.
    VXZGLContext* gl = root()->minimalSharedContextForCurrentThread();
    // Filled with -1, which is not among the values, so texels that were never read back would
    // show.
    std::vector<float> texels(32, -1);
    // The context is locked for the whole group of calls, since the binding and the read must not
    // be mixed with calls from another thread.
    ZGLLockContext(gl->ZGLContext());
    // The earlier binding is saved and put back, so that the test leaves the state of the shared
    // context as it was.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &previous);
    glBindTexture(GL_TEXTURE_3D, texture->name());
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_3D, GLuint(previous));
    ZGLUnlockContext(gl->ZGLContext());
    EXPECT_EQ(texels, values);
}

TEST_F(StreamManagerTest, RepresentationsOfOneProductButOtherShapesAreKeptApart) {
    Ref<VXArray> array = arrayOf(iota(12), 1, kVXArrayTypeFloat);
    Ref<VXStreamProvider> provider = providerOf(array.get());
    ASSERT_TRUE(provider);
    struct Case {
        uint64_t count;
        uint32_t elementSize;
    } cases[] = {{6, 2}, {3, 4}, {6, 2}, {3, 4}};
    for (const Case& c : cases) {
        Ref<KsObject> made = manager->createRepresentationFromProvider(provider.get(), "VXArray", c.count,
                                                                       c.elementSize, kVXArrayTypeFloat, nullptr);
        auto* host = dynamic_cast<VXArray*>(made.get());
        ASSERT_TRUE(host);
        EXPECT_EQ(host->count(), c.count);
        EXPECT_EQ(host->elementSize(), c.elementSize);
        // The contents are the same flat list in both shapes; only the division into elements
        // differs.
        EXPECT_EQ(valuesOf<float>(host), iota(12));
    }
    // The shared source keeps its own shape.
    EXPECT_EQ(array->count(), 12u);
    EXPECT_EQ(array->elementSize(), 1u);
    // Handing out reshaped arrays must not change the source, or a later request would start from
    // the wrong shape.
    EXPECT_EQ(provider->elementSize(), 1u);
}

TEST_F(StreamManagerTest, ConversionsRunOnlyTheStagesTheyNeed) {
    const std::vector<int32_t> ints = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Six elements of two integers: {1, 2}, {3, 4} and so on up to {11, 12}.
    Ref<VXArray> source = arrayOf(ints, 2, kVXArrayTypeSInt32);
    Ref<VXStreamProvider> provider = providerOf(source.get());
    ASSERT_TRUE(provider);
    struct Case {
        uint64_t count;
        uint32_t elementSize;
        std::vector<std::string> stages;
        std::vector<float> values;
    } cases[] = {
        {4, 3, {"arrayConvertToFloat", "arrayElementSizeConverter"}, {1, 2, 0, 3, 4, 0, 5, 6, 0, 7, 8, 0}},
        {12, 1, {"arrayConvertToFloat"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {2, 8, {"arrayConvertToFloat", "arrayElementSizeConverter"}, {1, 2, 0, 0, 0, 0, 0, 0, 3, 4, 0, 0, 0, 0, 0, 0}},
        {16,
         1,
         {"arrayConvertToFloat", "arrayElementSizeConverter"},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0}},
        // Asked again, the cached result answers without running anything.
        {4, 3, {}, {1, 2, 0, 3, 4, 0, 5, 6, 0, 7, 8, 0}},
    };
    // How the results follow from the 6 × 2 source: for 4 × 3, each of the first four elements
    // gets a 0 as third component, and the last two elements are dropped. For 12 × 1 the number of
    // values is unchanged, so only the type is converted. For 16 × 1 the values run on flat and
    // four zeros fill the end.
    for (const Case& c : cases) {
        // The list of stages grows over the life of the manager, so its length is noted and only
        // the part added by this request is compared.
        const size_t before = manager->conversionStagesForTesting().size();
        Ref<VXArrayMemObject> converted = manager->createArrayMemObjectFromProvider(
            provider.get(), c.count, c.elementSize, kVXArrayTypeFloat, nullptr);
        ASSERT_TRUE(converted) << c.count << " x " << c.elementSize;
        std::vector<std::string> stages = manager->conversionStagesForTesting();
        EXPECT_EQ(std::vector<std::string>(stages.begin() + long(before), stages.end()), c.stages);
        EXPECT_EQ(converted->count(), c.count);
        EXPECT_EQ(converted->elementSize(), c.elementSize);
        EXPECT_EQ(converted->type(), kVXArrayTypeFloat);
        // Reads the result back into host memory, so the check covers what the kernels wrote and
        // not just the description of the object.
        Ref<VXArray> read = converted->array();
        EXPECT_EQ(valuesOf<float>(read.get()), c.values);
    }
    // Floats to 16-bit integers saturate, round toward zero and make NaN 0.
    Ref<VXArray> reals = arrayOf(std::vector<float>{1.7f, -2.9f, 3e10f, NAN}, 1, kVXArrayTypeFloat);
    Ref<VXStreamProvider> realProvider = providerOf(reals.get());
    // The source is already float and keeps its shape, so a single stage is expected. 3e10 is
    // beyond the 16-bit range and becomes 32767, and -2.9 becomes -2, not -3.
    const size_t before = manager->conversionStagesForTesting().size();
    Ref<VXArrayMemObject> shorts =
        manager->createArrayMemObjectFromProvider(realProvider.get(), 4, 1, kVXArrayTypeSInt16, nullptr);
    ASSERT_TRUE(shorts);
    EXPECT_EQ(manager->conversionStagesForTesting().size(), before + 1);
    EXPECT_EQ(manager->conversionStagesForTesting().back(), "arrayConvertFromFloat");
    EXPECT_EQ(valuesOf<int16_t>(shorts->array().get()), (std::vector<int16_t>{1, -2, 32767, 0}));
}

TEST_F(StreamManagerTest, FreshObjectsComeBackThroughThePool) {
    Ref<VXZGLContext> context;
    // A manager of its own starts with an empty pool and counters at zero, so the numbers below
    // are absolute. The default makes it log each miss.
    Ref<VXStreamManager> own = managerWithDefaults({"VXLogCLPoolMisses"}, &context);
    ASSERT_TRUE(own);
    vxtest::LogCapture log;
    cl_mem first = nullptr;
    {
        // Both objects are alive at once inside this block, so the second request cannot be met
        // with the first object and counts as another miss. When the block ends, both are free for
        // the pool to give out again.
        Ref<VXArrayMemObject> m = own->createArrayMemObjectWithCount(16, 4, kVXArrayTypeFloat, false, nullptr);
        ASSERT_TRUE(m);
        // The bare handle is kept for comparison only and does not keep the memory object alive.
        first = m->stream();
        // While in use it is not handed out again.
        Ref<VXArrayMemObject> other = own->createArrayMemObjectWithCount(16, 4, kVXArrayTypeFloat, false, nullptr);
        ASSERT_TRUE(other);
        EXPECT_NE(other->stream(), first);
    }
    EXPECT_EQ(log.countContaining("No match in pool for VXArrayMemObject with Count = 16, Component Count = 4, "
                                  "Type = Float"),
              2u);
    Ref<VXArrayMemObject> again = own->createArrayMemObjectWithCount(16, 4, kVXArrayTypeFloat, false, nullptr);
    ASSERT_TRUE(again);
    // The third request of the same shape is the single hit, the misses stay at the two from the
    // block, and a hit adds nothing to the log.
    EXPECT_EQ(own->statistics().poolHits, 1u);
    EXPECT_EQ(own->statistics().poolMisses, 2u);
    EXPECT_EQ(log.countContaining("No match in pool"), 2u);
    // A 3-D image is another kind of object, so the free arrays in the pool cannot serve it and a
    // miss of its own is logged.
    Ref<VXImage3DMemObject> volume =
        own->createImage3DMemObjectWithPixelsWide(2, 2, 2, 4, kVXArrayTypeFloat, false, nullptr);
    EXPECT_TRUE(volume);
    EXPECT_TRUE(log.containsText("No match in pool for VXImage3DMemObject with Pixels Wide = 2"));
}

TEST_F(StreamManagerTest, DisabledCachingKeepsNothing) {
    Ref<VXZGLContext> context;
    Ref<VXStreamManager> own = managerWithDefaults({"VXDisableCLCaching"}, &context);
    ASSERT_TRUE(own);
    // With caching off, the stores do not exist at all, so the accessors give null. Code that uses
    // them has to allow for that.
    EXPECT_EQ(own->_providerCache(), nullptr);
    EXPECT_EQ(own->_representationCache(), nullptr);
    EXPECT_EQ(own->_cacheForDevice(own->bestDevice()), nullptr);
    EXPECT_EQ(own->_poolForDevice(own->bestDevice()), nullptr);
    Ref<VXArray> array = arrayOf(iota(8), 2, kVXArrayTypeFloat);
    const KsValue source{Ref<KsObject>(array)};
    Ref<VXStream> a = own->createStreamWithSource(source, nullptr);
    Ref<VXStream> b = own->createStreamWithSource(source, nullptr);
    ASSERT_TRUE(a && b);
    // Without a provider cache, each stream on the same array gets a provider of its own; compare
    // the test where streams share one.
    EXPECT_NE(a->provider(), b->provider());
    Ref<VXArrayMemObject> m1 = own->createArrayMemObjectFromProvider(a->provider(), 4, 2, kVXArrayTypeFloat, nullptr);
    Ref<VXArrayMemObject> m2 = own->createArrayMemObjectFromProvider(a->provider(), 4, 2, kVXArrayTypeFloat, nullptr);
    ASSERT_TRUE(m1 && m2);
    // Both results are held at the same time, so different addresses do mean two objects.
    EXPECT_NE(m1, m2);
    Ref<KsObject> r1 =
        own->createRepresentationFromProvider(a->provider(), "VXArrayBufferObject", 4, 2, kVXArrayTypeFloat, nullptr);
    Ref<KsObject> r2 =
        own->createRepresentationFromProvider(a->provider(), "VXArrayBufferObject", 4, 2, kVXArrayTypeFloat, nullptr);
    ASSERT_TRUE(r1 && r2);
    EXPECT_NE(r1, r2);
    const VXStreamManager::Statistics& s = own->statistics();
    // The counters are unsigned and this manager is new, so a sum of 0 means that none of the four
    // stores reported a hit.
    EXPECT_EQ(s.providerHits + s.representationHits + s.deviceCacheHits + s.poolHits, 0u);
}

TEST_F(StreamManagerTest, PurgingEmptiesEveryStore) {
    // A separate context gives a separate manager, so the purge does not empty the stores of the
    // suite's manager.
    Ref<VXZGLContext> context = root()->createMinimalSharedContext();
    Ref<VXStreamManager> own = VXStreamManager::copyManagerWithOpenGLContext(context.get());
    ASSERT_TRUE(own);
    Ref<VXArray> array = arrayOf(iota(8), 2, kVXArrayTypeFloat);
    // The next requests put something into each store: the stream a provider, the conversion call
    // a device cache entry, the buffer object a representation, and the fresh object, released as
    // soon as it is checked, a pool entry.
    Ref<VXStream> stream = own->createStreamWithSource(KsValue(Ref<KsObject>(array)), nullptr);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(own->createArrayMemObjectFromProvider(stream->provider(), 4, 2, kVXArrayTypeFloat, nullptr));
    ASSERT_TRUE(own->createRepresentationFromProvider(stream->provider(), "VXArrayBufferObject", 4, 2,
                                                      kVXArrayTypeFloat, nullptr));
    ASSERT_TRUE(own->createArrayMemObjectWithCount(5, 1, kVXArrayTypeFloat, false, nullptr));
    // These pointers belong to the manager, which own keeps alive. They are used again after the
    // purge, so purging has to empty the stores without replacing them.
    VXCache* stores[] = {own->_providerCache(), own->_representationCache(), own->_cacheForDevice(own->bestDevice()),
                         own->_poolForDevice(own->bestDevice())};
    // At least 1 also rules out the -1 that entries() gives for a missing cache.
    for (VXCache* store : stores) EXPECT_GE(entries(store), 1.0);
    own->purgeResources();
    for (VXCache* store : stores) EXPECT_EQ(entries(store), 0.0);
    // The purged manager still exists through own but is no longer the one listed for its context.
    EXPECT_NE(VXStreamManager::copyManagerWithOpenGLContext(context.get()), own);
    VXStreamManager::_releaseStreamManagerCache();
}

TEST_F(StreamManagerTest, RequestsThatCannotBeMetAnswerNone) {
    Ref<VXArray> array = arrayOf(iota(8), 4, kVXArrayTypeFloat);
    Ref<VXStreamProvider> provider = providerOf(array.get());
    KsDictionary attach;
    attach.set("streamManager.attachToOpenGL", KsValue(true));
    // The case depends on this: the exception is expected because attaching to OpenGL is asked of
    // a manager that does not use attachments.
    ASSERT_FALSE(manager->_useOpenGLAttachments());
    try {
        manager->createArrayMemObjectFromProvider(provider.get(), 2, 4, kVXArrayTypeFloat, &attach);
        // Reached only when the call returns normally. An exception of another type is not caught
        // below, and gtest reports it as a failure.
        ADD_FAILURE() << "no exception";
    } catch (const KsException& e) {
        EXPECT_NE(std::string(e.reason()).find("Inconsistent state"), std::string::npos);
    }
    // A 3-D image needs all three sizes.
    Ref<VXArrayMemObject> memory =
        manager->createArrayMemObjectFromProvider(provider.get(), 2, 4, kVXArrayTypeFloat, nullptr);
    // Wraps the memory object in a provider, so that the 3-D image is made from OpenCL memory and
    // not from the host array.
    Ref<VXStreamProvider_VXMemObject> wrapped = VXStreamProvider_VXMemObject::makeWithMemObject(memory.get(), nullptr);
    KsDictionary sizes;
    sizes.set("texture3D.width", KsValue(int64_t(2)));
    sizes.set("texture3D.height", KsValue(int64_t(1)));
    // Width and height are set but depth is missing; the answer is null, not an exception and not
    // an assumed depth of 1.
    EXPECT_FALSE(manager->createImage3DMemObjectFromProvider(wrapped.get(), &sizes));
    sizes.set("texture3D.depth", KsValue(int64_t(1)));
    Ref<VXImage3DMemObject> volume = manager->createImage3DMemObjectFromProvider(wrapped.get(), &sizes);
    ASSERT_TRUE(volume);
    // 2 × 1 × 1 gives two texels of four floats, exactly the eight values of the source.
    EXPECT_EQ(valuesOf<float>(volume->array().get()), iota(8));
}

TEST_F(StreamManagerTest, ListsBecomeFloatRowsOfTheirWidestMember) {
    // Builds one member of a list, a structure of numbers whose length decides how wide its row
    // is.
    auto structure = [](std::vector<double> v) {
        KsArray members;
        for (double x : v) members.push_back(KsValue(x));
        return KsValue(Ref<KsObject>(VXStructure::makeWithMembers(members)));
    };
    struct Case {
        KsArray members;
        uint32_t elementSize;
        std::vector<float> values;
    } cases[] = {
        {{structure({1, 2}), structure({3, 4, 5}), structure({6})}, 3, {1, 2, 0, 3, 4, 5, 6, 0, 0}},
        {{KsValue(std::string("text")), KsValue(2.5)}, 1, {0, 2.5f}},
    };
    // In the first case the widest member has three numbers, so {1, 2} becomes 1, 2, 0 and {6}
    // becomes 6, 0, 0. In the second, a plain number is a row of one component, and text, having
    // no number, becomes 0.
    for (const Case& c : cases) {
        Ref<VXStructure> list = VXStructure::makeWithMembers(c.members);
        Ref<VXStreamProvider_VXArray> provider = VXStreamProvider_VXArray::makeWithList(list->_list(), nullptr);
        ASSERT_TRUE(provider);
        EXPECT_EQ(provider->elementSize(), c.elementSize);
        EXPECT_EQ(provider->type(), kVXArrayTypeFloat);
        // The shape is taken from the provider itself, so the rows are read as they were built,
        // with no change of element size in between.
        Ref<VXArrayMemObject> memory = manager->createArrayMemObjectFromProvider(
            provider.get(), provider->count(), provider->elementSize(), kVXArrayTypeFloat, nullptr);
        ASSERT_TRUE(memory);
        EXPECT_EQ(valuesOf<float>(memory->array().get()), c.values);
    }
    // An empty list has no rows to make.
    Ref<VXStructure> empty = VXStructure::makeWithMembers(KsArray());
    Ref<VXStreamProvider_VXArray> none = VXStreamProvider_VXArray::makeWithList(empty->_list(), nullptr);
    ASSERT_TRUE(none);
    // The provider of an empty list can be made, and it is the request for its data that answers
    // null, even though the request itself names four elements.
    EXPECT_FALSE(none->createArrayMemObjectForManager(manager, 4, 1, kVXArrayTypeFloat, nullptr));
}

TEST_F(StreamManagerTest, ProvidersHandOutViewsAndNeverReshapeTheirSource) {
    // A host array of 12 floats asked for 3 elements of 4.
    Ref<VXArray> array = arrayOf(iota(12), 1, kVXArrayTypeFloat);
    // The providers are called directly here, without the manager's caches and conversion stages,
    // so the results show what a provider can do alone.
    Ref<VXStreamProvider_VXArray> hostProvider = VXStreamProvider_VXArray::makeWithArray(array.get(), nullptr);
    Ref<VXArrayMemObject> cut = hostProvider->createArrayMemObjectForManager(manager, 3, 4, kVXArrayTypeFloat, nullptr);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->count(), 3u);
    EXPECT_EQ(cut->elementSize(), 4u);
    // The same address means that the cut is a view of the source's memory: 3 elements of 4 over
    // the same 12 floats.
    EXPECT_EQ(cut->array()->array(), array->array());
    EXPECT_EQ(array->elementSize(), 1u);
    EXPECT_EQ(array->count(), 12u);

    // A memory object of 100 elements of 4 floats.
    Ref<VXArrayMemObject> wide =
        VXArrayMemObject::makeWithContext(manager->openCLContext(), 100, 4, kVXArrayTypeFloat, nullptr);
    Ref<VXStreamProvider_VXMemObject> provider = VXStreamProvider_VXMemObject::makeWithMemObject(wide.get(), nullptr);
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->sourceRepresentationType(), std::string("VXArrayMemObject"));
    // 100 × 4 floats asked for as 400 × 1: the number of values is equal, so a second object over
    // the same OpenCL memory is enough, and the original keeps its count.
    Ref<VXArrayMemObject> flat = provider->createArrayMemObjectForManager(manager, 400, 1, kVXArrayTypeFloat, nullptr);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->stream(), wide->stream());
    EXPECT_EQ(flat->count(), 400u);
    EXPECT_EQ(wide->count(), 100u);
    EXPECT_EQ(provider->count(), 100u);
    // A request in the source's own shape and type gets the object itself, with no view around it.
    EXPECT_EQ(provider->createArrayMemObjectForManager(manager, 100, 4, kVXArrayTypeFloat, nullptr), wide);
    // A provider does not convert types. A null answer leaves that to the manager, whose
    // conversion stages are tested above.
    EXPECT_FALSE(provider->createArrayMemObjectForManager(manager, 100, 4, kVXArrayTypeSInt32, nullptr));
    EXPECT_FALSE(provider->createImage2DMemObjectForManager(manager, nullptr, nullptr));

    // Images: a 2-D one answers itself for any format, never an array; depths.
    Ref<VXImage2DMemObject> flatImage =
        VXImage2DMemObject::makeWithContext(manager->openCLContext(), VXPixelFormat::pixelFormatRGBA8(), 4, 2, nullptr);
    Ref<VXStreamProvider_VXMemObject> imageProvider =
        VXStreamProvider_VXMemObject::makeWithMemObject(flatImage.get(), nullptr);
    // The image is RGBA8 but float pixels are asked for. It is handed out unconverted, so a caller
    // has to look at the format of what it receives.
    EXPECT_EQ(imageProvider->createImage2DMemObjectForManager(manager, VXPixelFormat::pixelFormatRGBAf(), nullptr),
              flatImage);
    // Refused although 8 elements of 4 bytes would describe exactly the 4 × 2 pixels of this
    // image.
    EXPECT_FALSE(imageProvider->createArrayMemObjectForManager(manager, 8, 4, kVXArrayTypeUInt8, nullptr));
    EXPECT_EQ(imageProvider->pixelsDeep(), 1u);
    // An image counts its pixels as elements: 4 × 2 = 8 here, and 8 × 8 × 8 = 512 for the cube
    // below.
    EXPECT_EQ(imageProvider->count(), 8u);
    Ref<VXImage3DMemObject> cube =
        VXImage3DMemObject::makeWithContext(manager->openCLContext(), 8, 8, 8, 4, kVXArrayTypeFloat, nullptr);
    Ref<VXStreamProvider_VXMemObject> cubeProvider =
        VXStreamProvider_VXMemObject::makeWithMemObject(cube.get(), nullptr);
    EXPECT_EQ(cubeProvider->count(), 512u);
    EXPECT_EQ(cubeProvider->pixelsDeep(), 8u);
    EXPECT_EQ(cubeProvider->sourceRepresentationType(), std::string("VXImage3DMemObject"));
}

// An exporter whose export of a type asks the manager for another export of the same type.
class NestingExporter : public VXStreamExporter {
    KS_DECLARE_CLASS(NestingExporter)
public:
    // The manager finds the exporter by this type name, which no other exporter in this test uses.
    std::vector<std::string> supportedRepresentationTypes() const override { return {"NestedTestRepresentation"}; }
    Ref<KsObject> createRepresentationOfType(const std::string& type, VXStreamProvider* provider, uint64_t count,
                                             uint32_t elementSize, int32_t elementType,
                                             const KsDictionary* options) override {
        auto* manager = dynamic_cast<VXStreamManager*>(streamManager());
        // Each nested request lowers the count by one, so a request for 3 asks for 2, which asks
        // for 1, where the recursion ends. The differing counts also make them three separate
        // requests, not one waiting for its own result.
        if (count > 1)
            return manager->createRepresentationFromProvider(provider, type, count - 1, elementSize, elementType,
                                                             options);
        // The contents do not matter to the test, so a plain object stands for the finished
        // export.
        return makeRef<KsObject>();
    }
};
KS_DEFINE_CLASS(NestingExporter, VXStreamExporter, ksFactory<NestingExporter>())

class StreamManagerThreads : public StreamManagerTest {};

TEST_F(StreamManagerThreads, AnExportMayNestAnotherOfItsTypeOnItsThread) {
    // Registration lasts for the whole process, so the flag keeps a repeated run of this test from
    // registering the class again.
    static bool registered = false;
    if (!registered) VXStream::registerStreamExporterClass(NestingExporter::staticClass());
    registered = true;
    Ref<VXArray> array = arrayOf(iota(4), 1, kVXArrayTypeFloat);
    Ref<VXStreamProvider> provider = providerOf(array.get());
    // Shared between the test and the thread: if the export never returns, the test ends first,
    // and the promise must still exist for the thread.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> answered = done->get_future();
    // The thread gets its own reference to the manager, since the fixture's pointer does not own
    // it.
    Ref<VXStreamManager> hold(manager);
    // Everything is captured by value, so the thread depends on nothing on the stack of the test.
    // It is detached because joining a stuck thread would hang the whole run.
    std::thread([hold, provider, done] {
        Ref<KsObject> made = hold->createRepresentationFromProvider(provider.get(), "NestedTestRepresentation", 3, 1,
                                                                    kVXArrayTypeFloat, nullptr);
        done->set_value(made != nullptr);
    }).detach();
    // A manager that made an export wait for another of its type would wait here for itself. The
    // time limit turns that deadlock into a failure with a message.
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the nested export waits";
    EXPECT_TRUE(answered.get());
}

TEST_F(StreamManagerTest, AStreamOnAMemoryObjectReadsItsMembers) {
    Ref<VXArray> ints = arrayOf(std::vector<int32_t>{4, 5, 6, 7}, 2, kVXArrayTypeSInt32);
    // The type conversion makes a new memory object, so the stream below reads OpenCL memory and
    // not the host array of integers.
    Ref<VXArrayMemObject> converted =
        manager->createArrayMemObjectFromProvider(providerOf(ints.get()).get(), 2, 2, kVXArrayTypeFloat, nullptr);
    ASSERT_TRUE(converted);
    Ref<VXStream> stream = manager->createStreamWithSource(KsValue(Ref<KsObject>(converted)), nullptr);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->count(), 2u);
    // With two components per element, a member is a structure and not a plain number. Member 1 is
    // the second pair, 6 and 7, which also shows that the index counts elements, not single
    // values.
    auto* second = stream->memberAtIndex(1).getIfObject<VXStructure>();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->memberAtIndex(0).doubleValue(), 6.0);
    EXPECT_EQ(second->memberAtIndex(1).doubleValue(), 7.0);
}

}  // namespace

namespace {

// With OpenCL sharing OpenGL buffers (here through the copying stand-in), results that go to
// OpenGL are computed straight into buffer objects.
TEST_F(StreamManagerTest, SharedBuffersReceiveCopiesAndConversions) {
    // Set before the manager is made, so that it finds sharing available when it starts.
    setenv("VEXILO_EMULATE_CL_GL_SHARING", "1", 1);
    // The destructor removes the variable however the test ends, including the early return of a
    // failed ASSERT. Otherwise later managers would also start with sharing.
    struct Unset {
        ~Unset() { unsetenv("VEXILO_EMULATE_CL_GL_SHARING"); }
    } unset;
    Ref<VXZGLContext> context;
    // No defaults are needed; this is used to get a new manager, since the suite's was made
    // without the variable.
    Ref<VXStreamManager> own = managerWithDefaults({}, &context);
    ASSERT_TRUE(own);
    ASSERT_TRUE(own->_useOpenGLAttachments());
    // Only buffers are shared in this mode, so textures must not be taken for shared ones.
    EXPECT_FALSE(own->_sharesTextures());

    // The fourth argument asks for an object attached to OpenGL, which has a buffer object behind
    // it instead of plain OpenCL memory.
    Ref<VXArrayMemObject> fresh = own->createArrayMemObjectWithCount(4, 2, kVXArrayTypeFloat, true, nullptr);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->attached());
    EXPECT_EQ(fresh->backingKind(), VXMemObjectBacking::BufferObject);

    const std::vector<float> values = iota(8, 3);
    Ref<VXArray> array = arrayOf(values, 2, kVXArrayTypeFloat);
    Ref<VXStream> stream = own->createStreamWithSource(KsValue(Ref<KsObject>(array)), nullptr);
    // The source is host memory of the right type and shape, so this covers the plain copy. The
    // conversion follows with the integers.
    Ref<KsObject> made = own->createRepresentationFromProvider(stream->provider(), "VXArrayBufferObject", 4, 2,
                                                               kVXArrayTypeFloat, nullptr);
    auto* buffer = dynamic_cast<VXArrayBufferObject*>(made.get());
    ASSERT_TRUE(buffer);
    EXPECT_EQ(valuesOf<float>(buffer), values);

    Ref<VXArray> ints = arrayOf(std::vector<int32_t>{1, 2, 3, 4}, 1, kVXArrayTypeSInt32);
    Ref<VXStream> intStream = own->createStreamWithSource(KsValue(Ref<KsObject>(ints)), nullptr);
    KsDictionary attach;
    // The same option raises an exception on a manager without attachments; here it is allowed.
    attach.set("streamManager.attachToOpenGL", KsValue(true));
    Ref<VXArrayMemObject> converted =
        own->createArrayMemObjectFromProvider(intStream->provider(), 4, 1, kVXArrayTypeFloat, &attach);
    ASSERT_TRUE(converted);
    EXPECT_TRUE(converted->attached());
    // The array behind the result is the buffer object itself, so reading it shows what the
    // kernels wrote for OpenGL.
    auto* glBuffer = dynamic_cast<VXArrayBufferObject*>(converted->array().get());
    ASSERT_TRUE(glBuffer);
    EXPECT_EQ(valuesOf<float>(glBuffer), (std::vector<float>{1, 2, 3, 4}));
}

}  // namespace

// Repeated requests for a provider's memory object find what the device cache holds at that time:
// an object added after the first look, each shape its own object, nothing once the cache is
// purged, and the same again after requests for many other providers.
TEST_F(StreamManagerTest, RepeatedMemoryObjectRequestsFollowTheDeviceCache) {
    Ref<VXArray> array = arrayOf(iota(32, 0.5f), 4, kVXArrayTypeFloat);
    Ref<VXStreamProvider> provider = providerOf(array.get());
    ASSERT_TRUE(provider);
    // The type and options stay fixed, so requests differ only in provider and shape.
    auto ask = [&](VXStreamProvider* p, uint64_t count, uint32_t size) {
        return manager->createArrayMemObjectFromProvider(p, count, size, kVXArrayTypeFloat, nullptr);
    };
    Ref<VXArrayMemObject> first = ask(provider.get(), 8, 4);
    ASSERT_TRUE(first);
    EXPECT_EQ(ask(provider.get(), 8, 4), first);
    // 16 × 2 covers the same 32 floats as 8 × 4, so a lookup by provider or by size in bytes alone
    // would wrongly answer with the first object.
    Ref<VXArrayMemObject> other = ask(provider.get(), 16, 2);
    ASSERT_TRUE(other);
    EXPECT_NE(other, first);
    EXPECT_EQ(other->elementSize(), 2u);
    EXPECT_EQ(ask(provider.get(), 16, 2), other);
    Ref<VXArrayMemObject> fewer = ask(provider.get(), 4, 4);
    ASSERT_TRUE(fewer);
    EXPECT_EQ(fewer->count(), 4u);
    // Asked again after two other shapes, to show that newer entries have not replaced the older
    // one.
    EXPECT_EQ(ask(provider.get(), 8, 4), first);

    // The arrays and providers are kept until the end of the test, so their addresses stay
    // distinct and none of the 40 can be mistaken for another.
    std::vector<Ref<VXArray>> arrays;
    std::vector<Ref<VXStreamProvider>> providers;
    for (int i = 0; i < 40; ++i) {
        arrays.push_back(arrayOf(iota(8, float(i)), 2, kVXArrayTypeFloat));
        providers.push_back(providerOf(arrays.back().get()));
        ASSERT_TRUE(ask(providers.back().get(), 4, 2));
    }
    // Any quick lookup in front of the device cache may have dropped this provider by now, but the
    // answer must still be the same object.
    EXPECT_EQ(ask(provider.get(), 8, 4), first);

    // Empties the stores of the suite's own manager. shared() still holds it, so later tests go on
    // using it and fill the caches afresh.
    manager->purgeResources();
    Ref<VXArrayMemObject> after = ask(provider.get(), 8, 4);
    ASSERT_TRUE(after);
    // The old object is still held by first, so a new address proves that a new object was made
    // and no stale entry answered.
    EXPECT_NE(after, first);
    EXPECT_EQ(ask(provider.get(), 8, 4), after);
}

// A stream hands its data to a manager itself: the manager's own objects for the stream's provider,
// the changed members of a stream whose members were changed, and a raise without a manager.
TEST_F(StreamManagerTest, AStreamMakesItsObjectsThroughAManager) {
    const std::vector<float> values = iota(8);
    Ref<VXArray> array = arrayOf(values, 4, kVXArrayTypeFloat);
    Ref<VXStream> stream = manager->createStreamWithSource(KsValue(Ref<KsObject>(array)), nullptr);
    ASSERT_TRUE(stream);
    Ref<VXArrayMemObject> memory = stream->createArrayMemObjectForManager(manager, 2, 4, kVXArrayTypeFloat, nullptr);
    ASSERT_TRUE(memory);
    // Equal because both ways lead to the same cache entry: the stream passes its provider to the
    // manager and makes nothing of its own.
    EXPECT_EQ(memory, manager->createArrayMemObjectFromProvider(stream->provider(), 2, 4, kVXArrayTypeFloat, nullptr));
    EXPECT_EQ(valuesOf<float>(memory->array().get()), values);
    EXPECT_EQ(stream->createRepresentationOfType("VXArray", manager, 2, 4, kVXArrayTypeFloat, nullptr).get(),
              array.get());

    Ref<VXStream> changed = VXStream::makeWithStructure(
        VXStructure::makeWithMembers(KsArray{KsValue(1.0), KsValue(2.0), KsValue(3.0)}).get());
    // Replacing a member separates the stream from whatever it was made from. It then has no
    // provider, and the data has to be gathered from the members, giving 1, 7, 3.
    changed->replaceMemberAtIndex(1, KsValue(7.0));
    ASSERT_FALSE(changed->provider());
    Ref<VXArrayMemObject> members = changed->createArrayMemObjectForManager(manager, 3, 1, kVXArrayTypeFloat, nullptr);
    ASSERT_TRUE(members);
    EXPECT_EQ(valuesOf<float>(members->array().get()), (std::vector<float>{1, 7, 3}));

    // Each entry pairs a call without a manager with the selector that its message must name, so
    // that a method reporting another method's name is caught.
    struct Case {
        const char* selector;
        std::function<void()> call;
    } cases[] = {
        {"createArrayMemObjectForManager:withCount:elementSize:type:options:",
         [&] { stream->createArrayMemObjectForManager(nullptr, 2, 4, kVXArrayTypeFloat, nullptr); }},
        {"createImage2DMemObjectForManager:withFormat:options:",
         [&] { stream->createImage2DMemObjectForManager(nullptr, VXPixelFormat::pixelFormatRGBAf(), nullptr); }},
        {"createImage3DMemObjectForManager:options:",
         [&] { stream->createImage3DMemObjectForManager(nullptr, nullptr); }},
        {"createRepresentationOfType:forManager:withCount:elementSize:type:options:",
         [&] { stream->createRepresentationOfType("VXArray", nullptr, 2, 4, kVXArrayTypeFloat, nullptr); }},
    };
    for (const Case& c : cases) {
        // The exception is caught inside the loop, so one failing method does not keep the others
        // from being checked.
        try {
            c.call();
            ADD_FAILURE() << c.selector << " without a manager did not raise";
        } catch (const KsException& e) {
            EXPECT_NE(std::string(e.reason()).find("Argument \"manager\" cannot be null"), std::string::npos)
                << c.selector << ": " << e.reason();
            EXPECT_NE(std::string(e.reason()).find(c.selector), std::string::npos) << e.reason();
        }
    }
}
