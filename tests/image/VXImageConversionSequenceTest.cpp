/*
 * The tests cover how a chain of converters is chosen, applied and cached when an image buffer has
 * to change format, region, orientation or kind of memory. Fake converters that only declare their
 * abilities let the planner be tested on its costs alone, while the real registered converters are
 * used where pixels are compared. The image manager ties the parts together: it builds its
 * converters from a registry shared by the process, guards their steps between threads, and looks
 * in its conversion cache before planning. Tests that change the registry or the log settings put
 * them back, as later tests rely on the defaults.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <thread>

#include "graph/GFLog.h"
#include "graph/VXColor.h"
#include "image/VXConverter_Drawry.h"
#include "image/VXImage.h"
#include "image/VXImageBufferConverter.h"
#include "image/VXImageConversionSequence.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "tests/image/ImageTestPixels.h"
#include "tests/support/Exceptions.h"
#include "tests/support/LogCapture.h"

namespace {

using F = VXPixelFormat;
using Formats = std::map<VXPixelFormat*, std::vector<VXPixelFormat*>>;

// A converter that only declares formats and capabilities.
class TFakeConverter : public VXImageBufferConverter {
    KS_DECLARE_CLASS(TFakeConverter)
public:
    // Each map goes from a source format to the formats that can be made from it, one map for host
    // memory and one for textures. Cropping is off unless asked for, so a plan with a crop needs a
    // converter that declares it.
    TFakeConverter(VXImageManager* m, Formats pixels, Formats textures, bool crops = false)
        : VXImageBufferConverter(m), pixels_(std::move(pixels)), textures_(std::move(textures)), crops_(crops) {}
    bool supportsCropping() const override { return crops_; }
    std::vector<VXPixelFormat*> supportedPixelBufferFormatsForFormat(VXPixelFormat* f) const override {
        // A format missing from the map yields an empty list, which tells the planner that this
        // converter cannot start from it.
        auto it = pixels_.find(f);
        return it == pixels_.end() ? std::vector<VXPixelFormat*>{} : it->second;
    }
    std::vector<VXPixelFormat*> supportedTextureBufferFormatsForFormat(VXPixelFormat* f) const override {
        auto it = textures_.find(f);
        return it == textures_.end() ? std::vector<VXPixelFormat*>{} : it->second;
    }

private:
    Formats pixels_, textures_;
    bool crops_;
};
KS_DEFINE_CLASS(TFakeConverter, VXImageBufferConverter, nullptr)

// A basic converter that can upload without an OpenGL context.
class TFakeBasic : public VXBasicImageBufferConverter {
    KS_DECLARE_CLASS(TFakeBasic)
public:
    explicit TFakeBasic(VXImageManager* m) : VXBasicImageBufferConverter(m) {}
    // Answering with the same format for whatever is asked makes this converter an uploader only:
    // it can change where the pixels live but not what they look like.
    std::vector<VXPixelFormat*> supportedTextureBufferFormatsForFormat(VXPixelFormat* f) const override { return {f}; }
};
KS_DEFINE_CLASS(TFakeBasic, VXBasicImageBufferConverter, nullptr)

constexpr uint32_t kRect = 0x84F5;

// Describes one expected step. The converter is compared by address, so two fakes of the same
// class are told apart, and a target of 0 stands for a result in host memory.
struct StepWant {
    const VXImageBufferConverter* converter;
    VXPixelFormat* format;
    uint32_t target;
    bool transforms;
};

TEST(ConversionPlanning, PicksTheCheapestChains) {
    Ref<VXImageManager> m = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    // D: RGBA8 → RGBAf at once; P then Q: the same in two format changes.
    Ref<TFakeConverter> d =
        makeRef<TFakeConverter>(m.get(), Formats{{F::pixelFormatRGBA8(), {F::pixelFormatRGBAf()}}}, Formats{});
    Ref<TFakeConverter> p =
        makeRef<TFakeConverter>(m.get(), Formats{{F::pixelFormatRGBA8(), {F::pixelFormatRGBA16()}}}, Formats{});
    Ref<TFakeConverter> q =
        makeRef<TFakeConverter>(m.get(), Formats{{F::pixelFormatRGBA16(), {F::pixelFormatRGBAf()}}}, Formats{});
    // C crops within any of these formats.
    Ref<TFakeConverter> c = makeRef<TFakeConverter>(
        m.get(),
        Formats{{F::pixelFormatRGBA8(), {F::pixelFormatRGBA8()}}, {F::pixelFormatRGBAf(), {F::pixelFormatRGBAf()}}},
        Formats{}, true);
    // U makes BGRA8 from RGBA8 in host memory or as a texture; B uploads.
    Ref<TFakeConverter> u = makeRef<TFakeConverter>(m.get(), Formats{{F::pixelFormatRGBA8(), {F::pixelFormatBGRA8()}}},
                                                    Formats{{F::pixelFormatRGBA8(), {F::pixelFormatBGRA8()}}});
    Ref<TFakeBasic> b = makeRef<TFakeBasic>(m.get());
    using List = std::vector<Ref<VXImageBufferConverter>>;
    // Builds the list in the order given, which lets a case put the best converter last and show
    // that cost decides before order does.
    auto L = [](std::initializer_list<VXImageBufferConverter*> cs) {
        List l;
        for (VXImageBufferConverter* x : cs) l.push_back(Ref<VXImageBufferConverter>(x));
        return l;
    };

    // The software flag keeps format changes in host memory, though the basic converter may still
    // upload at the end. A transformation of 1 asks for a crop and 0 for none.
    struct Case {
        const char* name;
        List converters;
        bool software;
        uint32_t dstTarget;
        VXPixelFormat *from, *to;
        int32_t transformation;
        std::vector<StepWant> want;  // empty: no chain
    };
    // For the crop case the sums are 10 + 50 = 60 when cropping first against 50 + 10 + 1 = 61
    // when cropping last. In the last case there is no chain at all: P gets no further than RGBA16
    // and C never changes a format, so RGBAf is out of reach.
    const Case cases[] = {
        // One format change (50) beats two (100), whatever the order of the converters.
        {"direct",
         L({p.get(), q.get(), d.get()}),
         true,
         0,
         F::pixelFormatRGBA8(),
         F::pixelFormatRGBAf(),
         0,
         {{d.get(), F::pixelFormatRGBAf(), 0, false}}},
        {"two steps",
         L({p.get(), q.get()}),
         true,
         0,
         F::pixelFormatRGBA8(),
         F::pixelFormatRGBAf(),
         0,
         {{p.get(), F::pixelFormatRGBA16(), 0, false}, {q.get(), F::pixelFormatRGBAf(), 0, false}}},
        // Cropping first (10 + 50) beats converting first, where the put-off crop costs one more.
        {"crop early",
         L({d.get(), c.get()}),
         true,
         0,
         F::pixelFormatRGBA8(),
         F::pixelFormatRGBAf(),
         1,
         {{c.get(), F::pixelFormatRGBA8(), 0, true}, {d.get(), F::pixelFormatRGBAf(), 0, false}}},
        // Host memory only: convert, then let the basic converter upload (50 + 20).
        {"software upload",
         L({b.get(), u.get()}),
         true,
         kRect,
         F::pixelFormatRGBA8(),
         F::pixelFormatBGRA8(),
         0,
         {{u.get(), F::pixelFormatBGRA8(), 0, false}, {b.get(), F::pixelFormatBGRA8(), kRect, false}}},
        // Allowed textures: converting straight into one costs the same (50 + 20) and wins the tie.
        {"accelerated tie",
         L({b.get(), u.get()}),
         false,
         kRect,
         F::pixelFormatRGBA8(),
         F::pixelFormatBGRA8(),
         0,
         {{u.get(), F::pixelFormatBGRA8(), kRect, false}}},
        {"none", L({p.get(), c.get()}), false, 0, F::pixelFormatRGBA8(), F::pixelFormatRGBAf(), 0, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Ref<VXImageConversionSequence> s = VXImageConversionSequence::make(
            k.converters, k.software, 0, k.from, nullptr, k.dstTarget, k.to, nullptr, k.transformation);
        // An empty list of wanted steps means that planning must answer null and not a sequence
        // without steps.
        if (k.want.empty()) {
            EXPECT_FALSE(s);
            continue;
        }
        ASSERT_TRUE(s);
        // The size is asserted before the loop, because the indexing below would otherwise run
        // past a shorter sequence.
        ASSERT_EQ(s->steps().size(), k.want.size()) << s->description();
        for (size_t i = 0; i < k.want.size(); ++i) {
            EXPECT_EQ(s->steps()[i].converter.get(), k.want[i].converter) << i;
            EXPECT_EQ(s->steps()[i].format, k.want[i].format) << i;
            EXPECT_EQ(s->steps()[i].target, k.want[i].target) << i;
            EXPECT_EQ(s->steps()[i].appliesTransformation, k.want[i].transforms) << i;
        }
    }
}

TEST(ConversionPlanning, XRGBGoesThroughItsConverterAndApplies) {
    Ref<VXImageManager> m = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    std::vector<Ref<VXImageBufferConverter>> converters = m->_converters();
    // These are instances made from the registry's classes, not fakes, so the chosen step can
    // afterwards be applied to real pixels.
    ASSERT_GE(converters.size(), 3u);
    EXPECT_EQ(m->_converters(), converters);  // kept while the registry does not change
    Ref<VXImageConversionSequence> s = VXImageConversionSequence::make(converters, true, 0, F::pixelFormatXRGB8(),
                                                                       nullptr, 0, F::pixelFormatARGB8(), nullptr, 0);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->steps().size(), 1u);
    // The step is identified by its runtime class, since the instance was created by the manager
    // and the test has no pointer of its own to compare.
    EXPECT_TRUE(ksCast<VXConverter_XRGB>(s->steps()[0].converter.get()));
    EXPECT_NE(s->description().find("\n\tStep (1):\n\t\tConverter: <VXConverter_XRGB = 0x"), std::string::npos);

    Ref<VXImagePixelBuffer> source = vxtest::makeTestImage(F::pixelFormatXRGB8(), 8, 4, false);
    // A cost that differs from the expected result shows that the output's cost is worked out
    // afresh: 8 x 4 = 32 pixels read in one step, with nothing added for the 3.
    source->setCost(3);
    Ref<VXImageBuffer> out = s->applyWithManager(m.get(), source.get(), nullptr, source->boundsRect(), nullptr);
    auto* pixels = ksCast<VXImagePixelBuffer>(out.get());
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->pixelFormat(), F::pixelFormatARGB8());
    EXPECT_EQ(pixels->cost(), 32);  // the pixels read by the chain
    // ARGB8 keeps alpha in the first byte of a pixel, so offset 4 * 3 is the alpha of the fourth
    // pixel. It must be 255, as the source format has no alpha to carry over.
    EXPECT_EQ(vxtest::imageRow(pixels, 2)[4 * 3], 255);

    // 4:2:2 to BGRA8 takes the 4:2:2 converter.
    Ref<VXImageConversionSequence> video = VXImageConversionSequence::make(
        converters, true, 0, F::pixelFormat422YpCbCr8_709(), nullptr, 0, F::pixelFormatBGRA8(), nullptr, 1);
    ASSERT_TRUE(video);
    // One step is enough even with a crop requested, because this converter applies the
    // transformation while it changes the format.
    ASSERT_EQ(video->steps().size(), 1u);
    EXPECT_TRUE(ksCast<VXConverter_YUV422>(video->steps()[0].converter.get()));
    EXPECT_TRUE(video->steps()[0].appliesTransformation);
}

// A converter class outside the default registry.
class TRegisteredConverter : public VXImageBufferConverter {
    KS_DECLARE_CLASS(TRegisteredConverter)
public:
    explicit TRegisteredConverter(VXImageManager* m) : VXImageBufferConverter(m) {}
    // The registry knows classes, not objects, so it needs a function with this signature to
    // create an instance for each manager. The test hands it over through the class record.
    static Ref<VXImageBufferConverter> make(VXImageManager* m) {
        return Ref<VXImageBufferConverter>(makeRef<TRegisteredConverter>(m));
    }
};
// The class starts without a record, which the registry test uses to provoke the refusal before
// attaching one.
KS_DEFINE_CLASS(TRegisteredConverter, VXImageBufferConverter, nullptr)

TEST(ConversionPlanning, RegistryKeepsPriorityOrder) {
    std::vector<KsClass*> classes = VXImageManager::imageBufferConverterClasses();
    ASSERT_GE(classes.size(), 3u);
    EXPECT_EQ(classes[0], VXBasicImageBufferConverter::staticClass());
    // Equal priorities: the later registration first.
    EXPECT_EQ(classes[1], VXConverter_YUV422::staticClass());
    EXPECT_EQ(classes[2], VXConverter_XRGB::staticClass());
    EXPECT_EQ(VXImageManager::priorityForBufferConverterClass(VXConverter_XRGB::staticClass()), 1.0f);

    // The timestamp moves by one with each successful change of the registry and stays put on a
    // refused one. Comparing it lets a manager notice that its converter instances are out of
    // date.
    uint64_t stamp = VXImageManager::imageBufferConverterTimestamp();
    KsClass* cls = TRegisteredConverter::staticClass();
    const std::string contract =
        "+[VXImageManager registerImageBufferConverterClass:priority:]: Argument \"aClass\" does not verify "
        "\"[aClass conformsToProtocol:@protocol(VXImageBufferConverter)]\"";
    // Without a record there is no way to create instances, so registration fails as if the class
    // did not conform to the converter protocol.
    EXPECT_EQ(reasonOf([&] { VXImageManager::registerImageBufferConverterClass(cls, 0); }), contract);
    // The record is static because the class object, which is given its address, lives on after
    // this test.
    static const VXImageBufferConverterClassRecord record{&TRegisteredConverter::make};
    cls->setExtension(&record);
    EXPECT_EQ(reasonOf([&] { VXImageManager::unregisterBufferConverterClass(cls); }),
              "+[VXImageManager unregisterBufferConverterClass:]: \"TRegisteredConverter\" is not a registered class");
    EXPECT_EQ(VXImageManager::imageBufferConverterTimestamp(), stamp);

    Ref<VXImageManager> m = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    std::vector<Ref<VXImageBufferConverter>> before = m->_converters();
    // An infinite priority places the class ahead of the basic converter, which otherwise comes
    // first.
    VXImageManager::registerImageBufferConverterClass(cls, std::numeric_limits<float>::infinity());
    EXPECT_EQ(VXImageManager::imageBufferConverterTimestamp(), stamp + 1);
    EXPECT_EQ(VXImageManager::imageBufferConverterClasses()[0], cls);  // before the basic converter
    // A different priority does not turn a second registration into an update: it is refused, and
    // the old priority and the timestamp stay. To change a priority, the class has to be
    // unregistered first.
    EXPECT_EQ(reasonOf([&] { VXImageManager::registerImageBufferConverterClass(cls, -5); }),
              "+[VXImageManager registerImageBufferConverterClass:priority:]: \"TRegisteredConverter\" is already "
              "registered");
    EXPECT_EQ(VXImageManager::imageBufferConverterTimestamp(), stamp + 1);
    // The manager rebuilds its instances, keeping those it had.
    std::vector<Ref<VXImageBufferConverter>> after = m->_converters();
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_TRUE(ksCast<TRegisteredConverter>(after[0].get()));
    // The old instances move up by one place but remain the same objects, so whatever state a
    // converter holds survives a change of the registry.
    EXPECT_EQ(after[1], before[0]);

    // Besides cleaning up, this shows the way back: the manager drops the extra instance and
    // returns to exactly the list it had before.
    VXImageManager::unregisterBufferConverterClass(cls);
    EXPECT_EQ(VXImageManager::imageBufferConverterTimestamp(), stamp + 2);
    EXPECT_EQ(m->_converters(), before);
    EXPECT_EQ(reasonOf([] { VXImageManager::priorityForBufferConverterClass(nullptr); }),
              "+[VXImageManager priorityForBufferConverterClass:]: Argument \"aClass\" cannot be null");
}

// Steps are guarded per converter class and counted per thread. The main thread goes two deep, so
// a single end call is not enough to let the other thread in.
TEST(ConversionPlanning, OneStepOfAClassAtATimeReentrantOnItsThread) {
    Ref<VXImageManager> m = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    KsClass* cls = VXConverter_XRGB::staticClass();
    m->_beginConverterStep(cls);
    m->_beginConverterStep(cls);  // a converter calling back into its manager does not wait for itself
    // Atomic because one thread writes the flag while the other may be reading it, with no common
    // lock around the two accesses.
    std::atomic<bool> entered{false};
    std::thread other([&] {
        m->_beginConverterStep(cls);
        entered = true;
        m->_endConverterStep(cls);
    });
    m->_endConverterStep(cls);
    // The pause gives the other thread time to reach its begin call and, if the guard let go too
    // early, to set the flag before it is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered);                                      // still held once
    m->_beginConverterStep(VXConverter_YUV422::staticClass());  // another class is free
    m->_endConverterStep(VXConverter_YUV422::staticClass());
    // This second end call brings the count to zero and wakes the waiting thread. It has to come
    // before the join, which would otherwise wait for ever.
    m->_endConverterStep(cls);
    other.join();
    EXPECT_TRUE(entered);
}

}  // namespace

namespace {

// One request combines a crop, a change of byte order and a change of orientation. The second half
// covers a request for which no chain exists, and the last check a colour space that does not fit
// the target format.
TEST(ComplexConversion, PlansConvertsAndOrientsItsResult) {
    Ref<VXImageManager> m = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    Ref<VXImagePixelBuffer> source = vxtest::makeTestImage(F::pixelFormatRGBA8(), 12, 6, false);
    // The source in the generic RGB space (kept: none of these converters matches colours).
    DyColorSpace* rgb = F::pixelFormatRGBA8()->defaultColorSpace();
    ASSERT_TRUE(source->beginUpdatePixels(false, rgb));
    source->endUpdatePixels();
    // A state of -1 asks for a flipped result. The source is made unflipped, so the conversion has
    // to turn the rows over.
    KsDictionary flipped{{"imageManager.imageBuffer.flippedState", KsValue(-1)}};
    Ref<VXImageBuffer> out = m->_createImageBufferFromImageBuffer(source.get(), F::pixelFormatBGRA8(), 0, nullptr,
                                                                  DyRectMake(2, 1, 5, 4), rgb, &flipped);
    auto* pixels = ksCast<VXImagePixelBuffer>(out.get());
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->pixelFormat(), F::pixelFormatBGRA8());
    EXPECT_TRUE(pixels->isFlipped());  // turned over as asked
    ASSERT_EQ(pixels->pixelsWide(), 5u);
    for (uint64_t y = 0; y < 4; ++y)
        for (uint64_t x = 0; x < 5; ++x) {
            // The rectangle starts at (2, 1), so output pixel (0, 0) must match source pixel (2,
            // 1). The expected bytes are swapped from RGBA to BGRA by taking indices 2, 1, 0, 3.
            // Rows are fetched through the helper, which allows for the orientation.
            std::vector<uint8_t> rgba = vxtest::pixelBytes(F::pixelFormatRGBA8(), x + 2, y + 1);
            const uint8_t* got = vxtest::imageRow(pixels, y) + 4 * x;
            ASSERT_EQ(std::vector<uint8_t>(got, got + 4), (std::vector<uint8_t>{rgba[2], rgba[1], rgba[0], rgba[3]}));
        }

    // No chain: one error line with every placeholder filled, and nothing cached.
    GFLogResetForTesting();
    GFLogSetDefaultForTesting("GFLogErrors", KsValue(true));
    LogCapture log;
    // (Only the 2-D drawing converter makes CMYK: it is taken out of the registry meanwhile.)
    KsClass* drawry = VXConverter_Drawry::staticClass();
    // The priority has to be read before the class is removed, as it is needed to register the
    // class again.
    float drawryPriority = VXImageManager::priorityForBufferConverterClass(drawry);
    VXImageManager::unregisterBufferConverterClass(drawry);
    // A failed ASSERT leaves the function early, so the class is put back by a scope guard and not
    // by a call at the end. Otherwise later tests would run without this converter.
    auto restore = KsScopeExit([&] { VXImageManager::registerImageBufferConverterClass(drawry, drawryPriority); });
    EXPECT_FALSE(m->_createImageBufferFromImageBuffer(source.get(), F::pixelFormatCMYK8(), 0, nullptr, {},
                                                      F::pixelFormatCMYK8()->defaultColorSpace(), nullptr));
    ASSERT_EQ(log.countContaining("Unable to create conversion sequence"), 1u) << ::testing::PrintToString(log.lines());
    std::string line;
    for (const std::string& l : log.lines())
        if (l.find("Unable to create") != std::string::npos) line = l;
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the line begins with the text.
    EXPECT_EQ(line.rfind("<ERROR> <VXImageManager = 0x", 0), 0u) << line;
    EXPECT_NE(line.find("Unable to create conversion sequence [(null) - "), std::string::npos) << line;
    EXPECT_NE(line.find("] with \"None\" transform\n"), std::string::npos) << line;
    EXPECT_EQ(line.back(), '\n');  // the last placeholder is empty text
    GFLogSetDefaultForTesting("GFLogErrors", std::nullopt);
    GFLogResetForTesting();

    EXPECT_EQ(reasonOf([&] {
                  // I8 holds grey values while the colour space passed is RGB. Such a mismatch is
                  // an error by the caller and raises, unlike a missing chain, which is logged and
                  // answered with null.
                  m->_createImageBufferFromImageBuffer(source.get(), F::pixelFormatI8(), 0, nullptr, {}, rgb, nullptr);
              }).find("Inconsistent state") != std::string::npos,
              true);
}

}  // namespace

namespace {

// A region that the region entry points made of a source answers the complex conversion asking
// for it in the same format and colour space, or gives the pixels of a rectangle inside it; a
// request with a transformation is not answered with untransformed pixels.
TEST(ComplexConversion, RegionsAlreadyMadeAnswerFromTheConversionCache) {
    Ref<VXImageManager> m = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    // Opaque, so that drawing keeps every byte.
    Ref<VXImagePixelBuffer> source = vxtest::makeTestImage(F::pixelFormatRGBA8(), 12, 6, false);
    DyColorSpace* rgb = F::pixelFormatRGBA8()->defaultColorSpace();
    ASSERT_TRUE(source->beginUpdatePixels(false, rgb));
    // The cast is needed because the helper returns read-only rows. Writing happens between the
    // begin and end calls, as the buffer's contents may be changed only during an update.
    for (uint64_t y = 0; y < 6; ++y)
        for (uint64_t x = 0; x < 12; ++x) const_cast<uint8_t*>(vxtest::imageRow(source.get(), y))[4 * x + 3] = 255;
    source->endUpdatePixels();
    // Gives the expected source pixel with the same forced alpha, so that it can be compared byte
    // for byte.
    auto opaque = [](uint64_t x, uint64_t y) {
        std::vector<uint8_t> p = vxtest::pixelBytes(F::pixelFormatRGBA8(), x, y);
        p[3] = 255;
        return p;
    };
    // Besides being the reference for the comparisons, this call leaves its result in the
    // conversion cache, where the requests below are meant to find it.
    Ref<VXImagePixelBuffer> region = m->createPixelBufferFromImageBuffer(source.get(), DyRectMake(2, 1, 6, 4), nullptr);
    ASSERT_TRUE(region);
    // Compares a whole buffer with the source, starting at (x0, y0). The step dx is 1 for a plain
    // copy and -1 for a mirrored one, in which columns are read from right to left.
    auto expectSource = [&](VXImageBuffer* b, int64_t x0, int64_t y0, int64_t dx) {
        auto* pixels = ksCast<VXImagePixelBuffer>(b);
        ASSERT_TRUE(pixels);
        for (uint64_t y = 0; y < pixels->pixelsHigh(); ++y)
            for (uint64_t x = 0; x < pixels->pixelsWide(); ++x) {
                const uint8_t* got = vxtest::imageRow(pixels, y) + 4 * x;
                ASSERT_EQ(std::vector<uint8_t>(got, got + 4), opaque(uint64_t(x0 + dx * int64_t(x)), uint64_t(y0) + y))
                    << x << "," << y;
            }
    };

    Ref<VXImageBuffer> same = m->_createImageBufferFromImageBuffer(source.get(), F::pixelFormatRGBA8(), 0, nullptr,
                                                                   DyRectMake(2, 1, 6, 4), rgb, nullptr);
    // The same object must come back, not an equal copy, which proves that nothing was converted
    // again.
    EXPECT_EQ(same.get(), static_cast<VXImageBuffer*>(region.get()));
    // This rectangle lies within the region already made, spanning columns 3 to 6 of its 2 to 7
    // and rows 2 to 3 of its 1 to 4. Size and pixels are checked, but not which object is
    // returned.
    Ref<VXImageBuffer> inner = m->_createImageBufferFromImageBuffer(source.get(), F::pixelFormatRGBA8(), 0, nullptr,
                                                                    DyRectMake(3, 2, 4, 2), rgb, nullptr);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->pixelsWide(), 4u);
    expectSource(inner.get(), 3, 2, 1);
    // A caching mode of -1 turns the look-up off, so the same request must now produce a new
    // buffer.
    KsDictionary uncached{{"imageManager.hint.cachingMode", KsValue(-1)}};
    Ref<VXImageBuffer> fresh = m->_createImageBufferFromImageBuffer(source.get(), F::pixelFormatRGBA8(), 0, nullptr,
                                                                    DyRectMake(2, 1, 6, 4), rgb, &uncached);
    EXPECT_NE(fresh.get(), static_cast<VXImageBuffer*>(region.get())) << "no look-up without caching";
    // A mirror onto the same rectangle: the region's pixels reversed, not the region.
    const VXAffineTransform mirror{-1, 0, 0, 1, 10, 0};
    // The transform maps x to 10 - x, which sends columns 2 to 7 onto themselves in reverse:
    // output column 2 shows source column 10 - 2 - 1 = 7. Since the rectangle equals the cached
    // one, only the transform can tell the two requests apart.
    Ref<VXImageBuffer> mirrored = m->_createImageBufferFromImageBuffer(source.get(), F::pixelFormatRGBA8(), 0, &mirror,
                                                                       DyRectMake(2, 1, 6, 4), rgb, nullptr);
    ASSERT_TRUE(mirrored);
    EXPECT_NE(mirrored.get(), static_cast<VXImageBuffer*>(region.get()));
    expectSource(mirrored.get(), 7, 1, -1);
}

}  // namespace

namespace {

// At debugging levels 8 and 2 the complex path says so, and a made sequence is described, with
// the colour spaces by name.
TEST(ComplexConversion, DebugLinesNameThePathTheSequenceAndTheColourSpaces) {
    Ref<VXImageManager> m = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    Ref<VXImagePixelBuffer> source = vxtest::makeTestImage(F::pixelFormatRGBA8(), 6, 4, false);
    DyColorSpace* rgb = F::pixelFormatRGBA8()->defaultColorSpace();
    ASSERT_TRUE(source->beginUpdatePixels(false, rgb));
    source->endUpdatePixels();
    // With caching on, a later case could be answered from the result of an earlier one, and the
    // line about a created sequence would never be logged.
    const KsDictionary uncached{{"imageManager.hint.cachingMode", KsValue(int64_t(-1))}};
    // The absent texts matter as much as the present ones: they show that each level turns on its
    // own message without the other's.
    struct Case {
        int level;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {8, {"Falling off fast imaging path with complex conversion of ", "applying "}, {"Created conversion"}},
        {2, {"Created conversion sequence\n[(null) - ", "GenericRGB", "] with \"Crop\" transform\n"}, {"Falling off"}},
        {0, {}, {"Falling off", "Created conversion"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        GFLogResetForTesting();
        GFLogSetDefaultForTesting("GFDebuggingLevel", KsValue(c.level));
        (void)GFDebuggingLevel();
        // Capturing starts after the level has been set and read once, so the log holds just what
        // the conversion itself writes.
        LogCapture log(LogCapture::Debug);
        EXPECT_TRUE(m->_createImageBufferFromImageBuffer(source.get(), F::pixelFormatBGRA8(), 0, nullptr,
                                                         DyRectMake(1, 1, 4, 2), rgb, &uncached));
        // The captured lines are joined because some of the wanted texts contain line breaks and
        // would be missed by a search line by line.
        std::string all;
        for (const std::string& l : log.lines()) all += l + "\n";
        for (const std::string& text : c.present) EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
        for (const std::string& text : c.absent) EXPECT_EQ(all.find(text), std::string::npos) << text << "\n" << all;
    }
    GFLogSetDefaultForTesting("GFDebuggingLevel", std::nullopt);
    GFLogResetForTesting();

    // A newly created device space is not one of the indexed spaces, so its name includes its
    // address; the indexed ones have fixed names, and null gives an empty string.
    Ref<DyColorSpace> device = DyColorSpaceCreateDeviceRGB();
    const std::pair<DyColorSpace*, std::string> names[] = {{VXGetIndexedColorSpace(2), "GenericRGB"},
                                                           {VXGetIndexedColorSpace(8), "LinearRGB"},
                                                           {VXGetIndexedColorSpace(11), "709"},
                                                           {VXGetIndexedColorSpace(1), "GenericGray"},
                                                           {nullptr, ""}};
    for (const auto& [space, name] : names) EXPECT_EQ(VXStringFromColorSpace(space), name);
    EXPECT_EQ(VXStringFromColorSpace(device.get()),
              KsFormat("Device RGB <%p>", static_cast<const void*>(device.get())));
}

// The scoring functions rate how well a cached buffer fits a request, from 0 for useless to 1 for
// a perfect match. They are called directly with a hand-made buffer, so no cache or manager is
// involved.
TEST(ConversionCacheScoring, RectangleTargetAndOrientation) {
    Ref<VXImagePixelBuffer> flipped = vxtest::makeTestImage(F::pixelFormatRGBA8(), 8, 6, true);
    Ref<DyColorSpace> space = DyColorSpaceCreateDeviceRGB();
    ASSERT_TRUE(flipped->beginUpdatePixels(true, space.get()));
    flipped->endUpdatePixels();
    // Digest 3: the buffer's origin (2, 3).
    VXMD5 digests[4] = {};
    const double origin[2] = {2, 3};
    // The digest slot carries the raw bytes of two doubles and not a hash: 2 x 8 bytes fill the 16
    // bytes of an MD5 exactly. With the size of 8 x 6 the buffer therefore stands for the
    // rectangle (2, 3, 8, 6).
    std::memcpy(digests[3].bytes, origin, sizeof origin);
    struct Case {
        DyRect rect;
        VXPixelFormat* format;
        uint32_t target;
        int64_t flippedState;
        float basic, complex;
    };
    // The expected scores add up. Containing the request gives 0 in the basic function and 0.5 in
    // the complex one, the exact rectangle adds 0.5 or 0.2, and a fitting target and orientation
    // together add 0.5 or 0.3. An exact rectangle with the wrong target and orientation thus
    // scores 0.5 and 0.5 + 0.2 = 0.7.
    for (const Case& c : {
             Case{DyRectMake(2, 3, 8, 6), F::pixelFormatRGBA8(), 0, 0, 1.0f, 1.0f},       // the same in every respect
             Case{DyRectMake(3, 4, 2, 2), F::pixelFormatRGBA8(), 0, -1, 0.5f, 0.8f},      // contains the request
             Case{DyRectMake(3, 4, 2, 2), F::pixelFormatRGBA8(), 0x84F5, 1, 0.0f, 0.5f},  // no bonus: basic leaves it
             Case{DyRectMake(2, 3, 8, 6), F::pixelFormatRGBA8(), 1, 1, 0.5f, 0.7f},       // a texture asked for
             Case{DyRectMake(0, 0, 4, 4), F::pixelFormatRGBA8(), 0, 0, 0.0f, 0.0f},       // not contained
             Case{DyRectMake(2, 3, 8, 6), F::pixelFormatBGRA8(), 0, 0, 0.0f, 0.0f},       // another format
         }) {
        SCOPED_TRACE(KsStringFromRect(c.rect));
        VXConversionRequest q{c.rect, c.format, c.target, space.get(), c.flippedState, {}};
        EXPECT_FLOAT_EQ(VXBasicConversionCacheFunction(flipped.get(), digests, &q, nullptr), c.basic);
        EXPECT_FLOAT_EQ(VXComplexConversionCacheFunction(flipped.get(), digests, &q, nullptr), c.complex);
        if (c.complex > 0) {
            // On a match the request also receives the rectangle the buffer really covers, which
            // may be larger than the one asked for. A caller needs it to cut out the right part.
            EXPECT_EQ(q.found, DyRectMake(2, 3, 8, 6));
        }
    }
    // An equal colour space that is another object: the basic function takes it, the complex one not.
    Ref<DyColorSpace> equal = DyColorSpaceCreateDeviceRGB();
    // The two spaces must be separate objects, or the comparison by identity in the complex
    // function could not be told from the comparison by value in the basic one.
    ASSERT_NE(equal.get(), space.get());
    VXConversionRequest q{DyRectMake(2, 3, 8, 6), F::pixelFormatRGBA8(), 0, equal.get(), 0, {}};
    EXPECT_FLOAT_EQ(VXBasicConversionCacheFunction(flipped.get(), digests, &q, nullptr), 1.0f);
    EXPECT_EQ(VXComplexConversionCacheFunction(flipped.get(), digests, &q, nullptr), 0.0f);
}

}  // namespace
