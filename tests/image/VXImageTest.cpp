/*
 * Tests image values, the providers behind them, the class registries and the image port, using
 * small local providers whose domain is a fixed rectangle or infinite. An image pairs a provider
 * with a transformation, a domain and metadata. Copies compose the transformation and keep the
 * provider, while crops put a wrapping provider around it. The registries, their timestamp and the
 * provider identifier counter are shared by the whole process, so the checks compare against
 * values read or set at the start of a test. Class records have to be attached before a class is
 * registered, and refused calls are checked by the text of the exception they raise.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "graph/GFLog.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImagePort.h"
#include "image/VXPixelFormat.h"
#include "image/VXRegion.h"
#include "platform/Ks/core/KsException.h"
#include "tests/image/ImageTestPixels.h"
#include "tests/support/Exceptions.h"
#include "tests/support/LogCapture.h"

namespace {

// A provider with a fixed domain, counting how often it is asked for it.
class TRectProvider : public VXImageProvider {
    KS_DECLARE_CLASS(TRectProvider)
public:
    static Ref<TRectProvider> make(const DyRect& domain) {
        Ref<TRectProvider> p = Ref<TRectProvider>::adopt(new TRectProvider());
        p->domain_ = VXRegion::regionWithRect(domain);
        return p;
    }
    // Builds the provider whose domain has no rectangle, for the cases where bounds must raise and
    // where a crop is what makes the image finite.
    static Ref<TRectProvider> makeInfinite() {
        Ref<TRectProvider> p = Ref<TRectProvider>::adopt(new TRectProvider());
        p->domain_ = VXRegion::infiniteRegion();
        return p;
    }
    // Counts every call before answering, so a test can tell a domain the image remembered from
    // one it asked for again.
    Ref<VXRegion> domainOfDefinition() const override {
        ++asked;
        return domain_;
    }
    // Mutable because the counting happens inside a const method.
    mutable int asked = 0;

private:
    Ref<VXRegion> domain_;
};
KS_DEFINE_CLASS(TRectProvider, VXImageProvider, nullptr)

// Overrides colour matching alone.
class TMatchingProvider : public VXImageProvider {
    KS_DECLARE_CLASS(TMatchingProvider)
public:
    bool supportsColorMatching() const override { return true; }
};
KS_DEFINE_CLASS(TMatchingProvider, VXImageProvider, nullptr)

DyRect R(double x, double y, double w, double h) { return DyRectMake(x, y, w, h); }

// The ASSERT stops this helper on a null transformation before the fields are read, but it returns
// to the caller, which carries on with its own checks. The fields are compared with gtest's
// few-ulp tolerance, not bit for bit.
void expectTransform(const VXAffineTransform* t, const VXAffineTransform& want) {
    ASSERT_TRUE(t);
    EXPECT_DOUBLE_EQ(t->m11, want.m11);
    EXPECT_DOUBLE_EQ(t->m12, want.m12);
    EXPECT_DOUBLE_EQ(t->m21, want.m21);
    EXPECT_DOUBLE_EQ(t->m22, want.m22);
    EXPECT_DOUBLE_EQ(t->tX, want.tX);
    EXPECT_DOUBLE_EQ(t->tY, want.tY);
}

// The provider's temporary Ref ends with this statement, so the returned image must hold a
// reference of its own for the provider to live on.
Ref<VXImage> rectImage(const DyRect& domain) {
    return VXImage::makeWithProvider(TRectProvider::make(domain).get(), nullptr);
}

TEST(ImageValue, CopiesComposeTransformationsAndMoveDomains) {
    Ref<VXImage> image = rectImage(R(0, 0, 10, 20));
    EXPECT_FALSE(image->transformation());
    image->setMetadata(KsValue("kept"), "forwarded", true);
    image->setMetadata(KsValue("own"), "static", false);

    // The new step is applied after those already there: x becomes (x + 5) * 2 = 2x + 10, hence tX
    // 10. The domain 0..10 by 0..20 moves to 10..30 by 0..40. With the steps the other way round
    // tX would be 5.
    Ref<VXImage> moved = image->createTranslatedImage(5, 0)->createScaledImage(2, 2);
    expectTransform(moved->transformation(), {2, 0, 0, 2, 10, 0});
    EXPECT_EQ(moved->bounds(), R(10, 0, 20, 40));
    // Copies share the provider object. The last argument of setMetadata decides what follows: the
    // entry set with true is on the copy, the one set with false stays behind.
    EXPECT_EQ(moved->provider(), image->provider());
    EXPECT_EQ(moved->metadataForKey("forwarded"), KsValue("kept"));
    EXPECT_FALSE(moved->metadataForKey("static"));

    // 90° about (10, 10) takes (20, 10) to (10, 20).
    Ref<VXImage> turned = image->createRotatedImage(90, 10, 10);
    DyPoint p = turned->transformation()->apply({20, 10});
    EXPECT_NEAR(p.x, 10, 1e-12);
    EXPECT_NEAR(p.y, 20, 1e-12);
    // The turn maps (x, y) to (20 - y, x), so the 10 by 20 domain becomes 20 wide and 10 high,
    // still at the origin.
    EXPECT_EQ(turned->bounds(), R(0, 0, 20, 10));

    // Scaling about a centre c adds c - s * c to each axis: 10 - 2 * 10 = -10 and 20 - 3 * 20 =
    // -40. The centre itself stays where it is.
    Ref<VXImage> scaledAbout = image->createScaledImage(2, 3, 10, 20);
    expectTransform(scaledAbout->transformation(), {2, 0, 0, 3, -10, -40});
    EXPECT_EQ(scaledAbout->bounds(), R(-10, -40, 20, 60));

    VXAffineTransform shear{1, 0, 1, 1, 0, 0};
    Ref<VXImage> sheared = moved->createTransformedImage(&shear);
    expectTransform(sheared->transformation(), VXAffineTransform::concat({2, 0, 0, 2, 10, 0}, shear));

    // Copies that change nothing are the receiver.
    EXPECT_EQ(image->createTranslatedImage(0, 0), image);
    EXPECT_EQ(image->createScaledImage(1, 1), image);
    EXPECT_EQ(image->createScaledImage(1, 1, 3, 4), image);
    EXPECT_EQ(image->createRotatedImage(0), image);
    EXPECT_EQ(image->createRotatedImage(0, 3, 4), image);
    EXPECT_EQ(image->createTransformedImage(nullptr), image);
    // A centre of (0, 0) is the plain form, which still scales.
    expectTransform(image->createScaledImage(2, 2, 0, 0)->transformation(), {2, 0, 0, 2, 0, 0});
}

TEST(ImageValue, DomainIsAskedOnceAndOptionsGiveDomainAndTransformation) {
    Ref<TRectProvider> provider = TRectProvider::make(R(0, 0, 4, 4));
    Ref<VXImage> image = VXImage::makeWithProvider(provider.get(), nullptr);
    // Making the image must not ask for the domain. The first bounds call does, and the two calls
    // after it are answered from what the image kept, so the count stops at 1.
    EXPECT_EQ(provider->asked, 0);
    EXPECT_EQ(image->bounds(), R(0, 0, 4, 4));
    EXPECT_FALSE(image->isInfinite());
    (void)image->domainOfDefinition();
    EXPECT_EQ(provider->asked, 1);

    // A domain given in the options replaces the provider's, which is why the count is still 1
    // afterwards. It is taken as already transformed: the translation by (7, 8) does not shift the
    // bounds away from (1, 2, 3, 4).
    KsDictionary options{{kVXImageOptionDomainOfDefinition, KsValue(VXRegion::regionWithRect(R(1, 2, 3, 4)))},
                         {kVXImageOptionTransformation, VXAffineTransformValue({1, 0, 0, 1, 7, 8})}};
    Ref<VXImage> given = VXImage::makeWithProvider(provider.get(), &options);
    EXPECT_EQ(given->bounds(), R(1, 2, 3, 4));
    expectTransform(given->transformation(), {1, 0, 0, 1, 7, 8});
    EXPECT_EQ(provider->asked, 1);
    Ref<VXImage> copy = VXImage::makeWithImage(given.get());
    EXPECT_EQ(copy->bounds(), R(1, 2, 3, 4));
    expectTransform(copy->transformation(), {1, 0, 0, 1, 7, 8});

    // An infinite domain has no rectangle to report, so bounds raises. Callers that may meet such
    // images need to check isInfinite first.
    Ref<VXImage> infinite = VXImage::makeWithProvider(TRectProvider::makeInfinite().get(), nullptr);
    EXPECT_TRUE(infinite->isInfinite());
    EXPECT_EQ(reasonOf([&] { (void)infinite->bounds(); }), "-[VXRegion bounds]: Inconsistent state");

    EXPECT_EQ(reasonOf([] { VXImage::makeWithProvider(nullptr, nullptr); }),
              "+[VXImage initWithProvider:options:]: Argument \"provider\" cannot be null");
    EXPECT_EQ(reasonOf([] { VXImage::makeWithImage(nullptr); }),
              "+[VXImage initWithImage:]: Argument \"image\" cannot be null");
    // This provider leaves the domain method at its default, which raises. Creation still
    // succeeds, because the domain is looked up late, and the failure appears at the first bounds
    // call.
    Ref<VXImage> noDomain = VXImage::makeWithProvider(makeRef<TMatchingProvider>().get(), nullptr);
    EXPECT_NE(reasonOf([&] { (void)noDomain->bounds(); }).find("Function not implemented"), std::string::npos);
}

TEST(ImageValue, CropsSnapAndKeepOrDropTheImage) {
    struct Case {
        DyRect crop;
        DyRect bounds;  // of the result; the null rectangle for no image
    };
    Ref<VXImage> image = rectImage(R(-50, -50, 100, 100));
    // Edges at 0.001 and 9.999 land on 0 and 10, and 0.5..1.5 widens to 0..2. A crop reaching past
    // the domain is cut to it: 40..140 against -50..50 leaves 40..50. No image comes back for a
    // zero width, for a width of 0.002, which closes up instead of widening to a full pixel, or
    // for a crop wholly outside the domain.
    for (const Case& c : {Case{R(0.001, 0.001, 9.998, 9.998), R(0, 0, 10, 10)}, Case{R(0.5, 0, 1, 1), R(0, 0, 2, 1)},
                          Case{R(40, 40, 100, 100), R(40, 40, 10, 10)}, Case{R(0, 0, 0, 5), DyRectNull()},
                          Case{R(0, 0, 0.002, 5), DyRectNull()}, Case{R(60, 0, 5, 5), DyRectNull()}}) {
        SCOPED_TRACE(KsStringFromRect(c.crop));
        Ref<VXImage> cropped = image->createCroppedImage(c.crop);
        if (DyRectIsNull(c.bounds)) {
            EXPECT_FALSE(cropped);
            continue;
        }
        ASSERT_TRUE(cropped);
        EXPECT_EQ(cropped->bounds(), c.bounds);
    }
    // A crop that covers the whole domain changes nothing and gives back the receiver, with no
    // wrapper.
    EXPECT_EQ(image->createCroppedImage(R(-60, -60, 200, 200)), image);

    Ref<VXImage> infinite = VXImage::makeWithProvider(TRectProvider::makeInfinite().get(), nullptr);
    // No finite rectangle covers an infinite domain, so even a crop this large has to produce a
    // new image, now with bounds.
    Ref<VXImage> cut = infinite->createCroppedImage(R(-1e9, -1e9, 2e9, 2e9));
    ASSERT_TRUE(cut);
    EXPECT_NE(cut, infinite);
    EXPECT_EQ(cut->bounds(), R(-1e9, -1e9, 2e9, 2e9));
}

TEST(ImageValue, CroppedTwiceAndTransformedReportsItsDomains) {
    Ref<VXImage> image = rectImage(R(0, 0, 100, 50));
    image->setMetadata(KsValue(1), "tag", true);
    Ref<VXImage> moved = image->createTranslatedImage(10, 0);  // (10, 0, 100, 50)

    Ref<VXImage> first = moved->createCroppedImage(R(20, 0, 50, 50));
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->transformation());  // the cropped provider applies it
    EXPECT_EQ(first->bounds(), R(20, 0, 50, 50));
    EXPECT_EQ(first->metadataForKey("tag"), KsValue(1));
    auto* wrapper = ksCast<VXCroppedImageProvider>(first->provider());
    ASSERT_TRUE(wrapper);
    // The wrapper refers to the uncropped provider and carries the translation itself. The cropped
    // image must therefore report no transformation, or the shift would be applied twice.
    EXPECT_EQ(wrapper->originalProvider(), image->provider());
    expectTransform(wrapper->transformation(), VXAffineTransform::translation(10, 0));

    // A second crop with no transformation between merges into one wrapper.
    Ref<VXImage> second = first->createCroppedImage(R(30, 10, 100, 100));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->bounds(), R(30, 10, 40, 40));
    auto* merged = ksCast<VXCroppedImageProvider>(second->provider());
    ASSERT_TRUE(merged);
    // The merged wrapper points at the base provider and not at the first wrapper, so repeated
    // crops do not build a chain. It has to take over the first wrapper's translation as well.
    EXPECT_EQ(merged->originalProvider(), image->provider());
    EXPECT_EQ(merged->croppingRect(), R(30, 10, 40, 40));
    expectTransform(merged->transformation(), VXAffineTransform::translation(10, 0));

    // A transformation after the crops starts a new one on the cropped image.
    Ref<VXImage> turned = second->createScaledImage(2, 1)->createTranslatedImage(5, 5);
    expectTransform(turned->transformation(), {2, 0, 0, 1, 5, 5});
    // Horizontally 30..70 doubles to 60..140 and moves to 65..145, while vertically 10..50 moves
    // to 15..55.
    EXPECT_EQ(turned->bounds(), R(65, 15, 80, 40));
    EXPECT_EQ(turned->provider(), second->provider());

    // ... so a crop after it wraps again, keeping that transformation in the new wrapper.
    Ref<VXImage> third = turned->createCroppedImage(R(0, 0, 100, 30));
    ASSERT_TRUE(third);
    // The domain 65..145 by 15..55 cut by 0..100 by 0..30 leaves 65..100 by 15..30, so 35 by 15.
    EXPECT_EQ(third->bounds(), R(65, 15, 35, 15));
    auto* outer = ksCast<VXCroppedImageProvider>(third->provider());
    ASSERT_TRUE(outer);
    // With a transformation between the crops the rectangles lie in different coordinate spaces
    // and cannot be merged, so the outer wrapper holds the earlier wrapper as its provider.
    EXPECT_EQ(outer->originalProvider(), second->provider());
    expectTransform(outer->transformation(), {2, 0, 0, 1, 5, 5});
    EXPECT_EQ(third->metadataForKey("tag"), KsValue(1));
}

TEST(ImageProvider, IdentifiersAreSixtyFourBitAndMakeTheDigest) {
    // The counter is raised before it is handed out, so the next provider gets 0xFFFFFFFF and the
    // one after it 0x100000000. The exact values hold as long as no other provider is made between
    // this call and the two below, in this order.
    detail::VXImageProviderSetIdentifierCounterForTesting(0xFFFFFFFEull);
    Ref<TMatchingProvider> a = makeRef<TMatchingProvider>();
    Ref<TMatchingProvider> b = makeRef<TMatchingProvider>();
    EXPECT_EQ(a->identifier(), 0xFFFFFFFFull);
    EXPECT_EQ(b->identifier(), 0x100000000ull);  // past 32 bits, no wrap to an earlier value
    VXMD5 digest = b->providerMD5();
    // The default digest is not a hash: it is the identifier's eight bytes, lowest first, followed
    // by eight zeros. For 0x100000000 the single set byte is therefore at index 4.
    const uint8_t want[16] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(digest.bytes, want, 16), 0);
    EXPECT_NE(a->providerMD5(), b->providerMD5());

    // Colour matching alone turns on transformation and cropping through the defaults.
    EXPECT_TRUE(a->supportsCropping());
    EXPECT_TRUE(a->supportsTransformation());
    // A provider that overrides none of these methods shows the defaults: no cropping, no
    // optimized provider and no pixel formats, while asking for the colour space raises.
    Ref<TRectProvider> plain = TRectProvider::make(R(0, 0, 1, 1));
    EXPECT_FALSE(plain->supportsCropping());
    EXPECT_NE(reasonOf([&] { (void)plain->colorSpace(); }).find("Function not implemented"), std::string::npos);
    EXPECT_FALSE(plain->createOptimizedProviderWithTransformation(nullptr, R(0, 0, 1, 1)));
    EXPECT_TRUE(plain->supportedPixelBufferFormatsForManager(nullptr).empty());
}

TEST(ImageProvider, CroppedProviderAnswersForItsExactClassOnly) {
    Ref<VXCroppedImageProvider> cropped =
        VXCroppedImageProvider::make(TRectProvider::make(R(0, 0, 8, 8)).get(), nullptr, R(2, 2, 10, 10));
    EXPECT_TRUE(cropped->supportsCropping() && cropped->supportsTransformation() && cropped->supportsColorMatching());
    EXPECT_EQ(cropped->supportedPixelBufferFormatsForManager(nullptr), VXPixelFormat::allPixelFormats());
    // Comparing vectors fixes the order of the targets as well as which ones are present.
    EXPECT_EQ(cropped->supportedTextureBufferTargetsForManager(nullptr),
              (std::vector<uint32_t>{0x84F5, 0x0DE1, 0x0DE0}));
    // The wrapper reports the crop cut to the wrapped domain: 2..12 against 0..8 leaves 2..8 on
    // both axes.
    EXPECT_EQ(cropped->domainOfDefinition()->bounds(), R(2, 2, 6, 6));
    VXAffineTransform t = VXAffineTransform::translation(1, 1);
    // The wrapped provider keeps the default, which offers no optimized version, and the wrapper
    // then offers none either.
    EXPECT_FALSE(cropped->createOptimizedProviderWithTransformation(&t, R(0, 0, 4, 4)));
    EXPECT_EQ(reasonOf([] { VXCroppedImageProvider::make(nullptr, nullptr, R(0, 0, 1, 1)); }),
              "-[VXCroppedImageProvider initWithProvider:transformation:croppingRect:]: Argument \"provider\" cannot "
              "be null");
}

// Provider classes for the registry: each accepts a one-word list whose word starts with its letter
// (plain strings are the text provider's).
template <class Self, char Letter>
class TLetterProvider : public VXImageProvider {
public:
    // A source of another kind, a list of another length or a non-string element leaves s null and
    // is refused, as is an empty word. The digest argument is left untouched.
    static bool compatible(const KsValue& source, VXMD5*) {
        const KsArray* words = source.getIfArray();
        const std::string* s = words && words->size() == 1 ? (*words)[0].getIfString() : nullptr;
        return s && !s->empty() && (*s)[0] == Letter;
    }
    static Ref<VXImageProvider> create(const KsValue&, const KsDictionary*) {
        // Counting here shows whether a provider was really built, as opposed to a source merely
        // being looked at.
        ++made;
        return Ref<VXImageProvider>(Ref<Self>::adopt(new Self()));
    }
    // Each Self gives its own instantiation and so its own counter, even for two classes that
    // accept the same letter.
    static inline int made = 0;
};
class TProviderA : public TLetterProvider<TProviderA, 'a'> {
    KS_DECLARE_CLASS(TProviderA)
};
// Shares the letter 'a' with the class above on purpose, so that registration order alone decides
// which of the two makes the provider.
class TProviderAB : public TLetterProvider<TProviderAB, 'a'> {
    KS_DECLARE_CLASS(TProviderAB)
};
class TNotAProvider : public KsObject {
    KS_DECLARE_CLASS(TNotAProvider)
};
// The parent named here is VXImageProvider because the template in between declares no runtime
// class of its own.
KS_DEFINE_CLASS(TProviderA, VXImageProvider, nullptr)
KS_DEFINE_CLASS(TProviderAB, VXImageProvider, nullptr)
KS_DEFINE_CLASS(TNotAProvider, KsObject, nullptr)

class TExporter : public VXImageExporter {
    KS_DECLARE_CLASS(TExporter)
public:
    // Creates no exporter. The registration test needs a function to put in the record, not a
    // working export.
    static Ref<VXImageExporter> forManager(VXImageManager*) { return nullptr; }
};
KS_DEFINE_CLASS(TExporter, VXImageExporter, nullptr)

TEST(ImageRegistries, ClassesAreTriedInRegistrationOrderAndUnknownNamesAreSkipped) {
    // Static, so the addresses handed to the classes stay valid after this test ends, when both
    // classes are still registered.
    static const VXImageProviderClassRecord a{&TProviderA::compatible, &TProviderA::create};
    static const VXImageProviderClassRecord ab{&TProviderAB::compatible, &TProviderAB::create};
    VXImageProvider::setClassRecord(TProviderA::staticClass(), &a);
    VXImageProvider::setClassRecord(TProviderAB::staticClass(), &ab);

    // The list may already hold other classes, so later checks are relative to this copy. The
    // buffer provider is expected to come first.
    std::vector<KsClass*> before = VXImage::imageProviderClasses();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before[0], VXImageBufferProvider::staticClass());

    GFLogResetForTesting();
    // The debugging level is raised for the skip message to be logged, then unset and reset after
    // the block so that later tests do not inherit it.
    GFLogSetDefaultForTesting("GFDebuggingLevel", KsValue(2));
    (void)GFDebuggingLevel();
    {
        LogCapture log(LogCapture::Debug);
        // The order is the reverse of the declarations, so a registry that sorted or kept its own
        // order would fail. The unknown name sits in the middle to show that the names after it
        // are still handled.
        VXImage::registerImageProviderClassesNamed({"TProviderAB", "TNoSuchProviderClass", "TProviderA"});
        EXPECT_TRUE(
            log.contains("VXImage: no class named \"TNoSuchProviderClass\" to register as an image "
                         "provider; skipped"))
            << ::testing::PrintToString(log.lines());
    }
    GFLogSetDefaultForTesting("GFDebuggingLevel", std::nullopt);
    GFLogResetForTesting();
    std::vector<KsClass*> after = VXImage::imageProviderClasses();
    ASSERT_EQ(after.size(), before.size() + 2);
    EXPECT_EQ(after[after.size() - 2], TProviderAB::staticClass());
    EXPECT_EQ(after.back(), TProviderA::staticClass());
    // Named registration leaves classes already registered where they are.
    VXImage::registerImageProviderClassesNamed({"TProviderA"});
    EXPECT_EQ(VXImage::imageProviderClasses(), after);

    // Both accept "almond": the one registered first makes the provider, every time.
    for (int i = 0; i < 3; ++i) {
        Ref<VXImage> image = VXImage::createImageWithSource(KsValue(KsArray{KsValue("almond")}), nullptr);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->provider()->ksClass(), TProviderAB::staticClass());
    }
    // No registered class accepts this word, so there is no image and nothing is raised.
    EXPECT_FALSE(VXImage::createImageWithSource(KsValue(KsArray{KsValue("pear")}), nullptr));
    // The counters are read just before an empty value is tried, to show that neither class is
    // asked to build a provider from it.
    int made = TProviderA::made + TProviderAB::made;
    EXPECT_FALSE(VXImage::createImageWithSource(KsValue(), nullptr));
    EXPECT_EQ(TProviderA::made + TProviderAB::made, made);

    // Registering a class directly is stricter than by name: a second registration raises, where
    // the named form passes over it quietly.
    EXPECT_EQ(reasonOf([] { VXImage::registerImageProviderClass(TProviderA::staticClass()); }),
              "+[VXImage registerImageProviderClass:]: \"TProviderA\" is already registered");
    const std::string contract =
        "+[VXImage registerImageProviderClass:]: Argument \"aClass\" does not verify \"[aClass "
        "conformsToProtocol:@protocol(VXImageProvider)]\"";
    EXPECT_EQ(reasonOf([] { VXImage::registerImageProviderClass(TNotAProvider::staticClass()); }), contract);
    // A name that resolves to a class outside the contract still raises.
    EXPECT_EQ(reasonOf([] { VXImage::registerImageProviderClassesNamed({"TNotAProvider"}); }), contract);
    // Deriving from VXImageProvider is not enough. This class has had no class record set, so it
    // is refused like one that is no provider at all.
    EXPECT_EQ(reasonOf([] { VXImage::registerImageProviderClass(TRectProvider::staticClass()); }), contract);
}

TEST(ImageRegistries, ExporterRegistrationsRaiseTheTimestamp) {
    // Kept as a starting value, since exporters registered earlier have already raised the
    // timestamp. The steps below expect it to rise by one for a successful registration and to
    // stay put for a refused one.
    uint64_t stamp = VXImage::imageExporterRegistryTimestamp();
    EXPECT_EQ(reasonOf([] { VXImage::registerImageExporterClass(TExporter::staticClass()); }),
              "+[VXImage registerImageExporterClass:]: Argument \"aClass\" does not verify \"[aClass "
              "conformsToProtocol:@protocol(VXImageExporter)]\"");
    EXPECT_EQ(VXImage::imageExporterRegistryTimestamp(), stamp);
    static const VXImageExporterClassRecord record{&TExporter::forManager};
    // Attaching the record is what makes the class acceptable: the same registration was refused a
    // few lines above without it.
    TExporter::staticClass()->setExtension(&record);
    VXImage::registerImageExporterClass(TExporter::staticClass());
    EXPECT_EQ(VXImage::imageExporterRegistryTimestamp(), stamp + 1);
    EXPECT_EQ(VXImage::imageExporterClasses().back(), TExporter::staticClass());
    EXPECT_EQ(reasonOf([] { VXImage::registerImageExporterClass(TExporter::staticClass()); }),
              "+[VXImage registerImageExporterClass:]: \"TExporter\" is already registered");
    EXPECT_EQ(VXImage::imageExporterRegistryTimestamp(), stamp + 1);
}

TEST(ImageBufferProvider, WrapsInitialisedBuffersAndCutsTheirPixels) {
    VXPixelFormat* format = VXPixelFormat::pixelFormatRGBA8();
    Ref<VXImagePixelBuffer> buffer = vxtest::makeTestImage(format, 64, 32, false);
    ASSERT_TRUE(buffer);
    // The origin option moves the image's domain to (10, 20) while its size still comes from the
    // buffer. The image made later without options starts at (0, 0).
    KsDictionary origin{{"imageBuffer.origin", KsValue::point(10, 20)}};
    Ref<VXImage> image = VXImage::makeWithImageBuffer(buffer.get(), &origin);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bounds(), R(10, 20, 64, 32));
    auto* provider = ksCast<VXImageBufferProvider>(image->provider());
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->imageBuffer(), buffer.get());
    EXPECT_EQ(provider->nativePixelFormat(), format);
    EXPECT_EQ(provider->nativeTextureTarget(), 0u);
    EXPECT_TRUE(provider->hasAlpha());
    EXPECT_TRUE(provider->supportsCropping());
    // The provider can cut out a part but not transform it, and it offers the buffer's own format
    // and no other.
    EXPECT_FALSE(provider->supportsTransformation());
    EXPECT_EQ(provider->sourceRepresentationType(), "VXImageBuffer");
    EXPECT_EQ(provider->supportedPixelBufferFormatsForManager(nullptr), std::vector<VXPixelFormat*>{format});

    VXMD5 digest{};
    EXPECT_TRUE(VXImageBufferProvider::isCompatibleWithSource(KsValue(buffer), &digest));
    // The digest covers the eight bytes of the buffer's identifier and not its pixels, so it says
    // which buffer this is, not what it shows.
    uint64_t id = buffer->identifier();
    EXPECT_EQ(digest, VXMD5WithBytes(&id, sizeof id));
    EXPECT_FALSE(VXImageBufferProvider::isCompatibleWithSource(KsValue("no"), &digest));

    // Made from the buffer as a source, through the registry.
    Ref<VXImage> fromSource = VXImage::createImageWithSource(KsValue(buffer), nullptr);
    ASSERT_TRUE(fromSource);
    EXPECT_EQ(fromSource->bounds(), R(0, 0, 64, 32));

    // No OpenGL context is given, as cutting pixels out of a memory buffer in its own format does
    // not need one here.
    Ref<VXImageManager> manager = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    // The rectangle counts from the buffer's first pixel and ignores the origin option: pixel (0,
    // 0) of the part must equal pixel (3, 4) of the buffer, not one offset by (10, 20).
    Ref<VXImagePixelBuffer> part =
        provider->createPixelBufferForManager(manager.get(), format, nullptr, R(3, 4, 5, 6), nullptr, nullptr);
    ASSERT_TRUE(part);
    ASSERT_EQ(part->pixelsWide(), 5u);
    ASSERT_EQ(part->pixelsHigh(), 6u);
    // Rows are looked up one at a time through imageRow, so the check does not assume how far
    // apart they lie in memory. Each pixel is four bytes in this format.
    for (uint64_t y = 0; y < 6; ++y)
        for (uint64_t x = 0; x < 5; ++x)
            ASSERT_EQ(std::memcmp(vxtest::imageRow(part.get(), y) + x * 4,
                                  vxtest::pixelBytes(format, x + 3, y + 4).data(), 4),
                      0)
                << x << "," << y;

    // The two failures differ: a null buffer quietly gives no image, while a buffer that exists
    // but has not been filled yet raises.
    EXPECT_FALSE(VXImage::makeWithImageBuffer(nullptr, nullptr));
    Ref<VXImagePixelBuffer> fresh = VXImagePixelBuffer::makeWithFormat(format, 4, 4, nullptr);
    EXPECT_EQ(reasonOf([&] { VXImageBufferProvider::make(fresh.get(), nullptr); }),
              "+[VXImageBufferProvider initWithVXImageBuffer:options:]: Argument \"buffer\" does not verify "
              "\"[buffer status] >= kVXImageBufferStatus_Initialized\"");
}

TEST(ImageValue, HelpersAndDescription) {
    VXAffineTransform identity;
    // A missing transformation is not the same as the identity. It compares equal to another
    // missing one and, as checked below, to one whose fields are all zero.
    EXPECT_FALSE(VXEqualTransformations(nullptr, &identity));
    EXPECT_TRUE(VXEqualTransformations(nullptr, nullptr));
    VXAffineTransform zero{0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(VXEqualTransformations(nullptr, &zero));
    // NaN is unequal to itself, so a transformation holding one does not even equal itself through
    // the same pointer. A shortcut on equal addresses would break this.
    VXAffineTransform nan{std::numeric_limits<double>::quiet_NaN(), 0, 0, 1, 0, 0};
    EXPECT_FALSE(VXEqualTransformations(&nan, &nan));
    VXAffineTransform t{1, 2, 3, 4, 5.5, -6};
    EXPECT_EQ(VXStringFromTransformation(&t), "[[1.000000,2.000000][3.000000,4.000000][5.500000,-6.000000]]");
    EXPECT_EQ(VXStringFromTransformation(nullptr), "");
    std::optional<VXAffineTransform> back = VXAffineTransformFromValue(VXAffineTransformValue(t));
    ASSERT_TRUE(back);
    EXPECT_TRUE(VXEqualTransformations(&*back, &t));
    // A value of another kind gives an empty optional and does not raise.
    EXPECT_FALSE(VXAffineTransformFromValue(KsValue::rect(0, 0, 1, 1)));

    Ref<VXImage> image = rectImage(R(0, 0, 2, 2))->createTranslatedImage(1, 0);
    std::string text = image->description();
    // Searching backwards from position 0 can match nothing but the start of the text, so this is
    // a prefix check. Object addresses change from run to run, which is why fixed pieces are
    // compared and not the whole description.
    EXPECT_EQ(text.rfind("<VXImage = 0x", 0), 0u) << text;
    EXPECT_NE(text.find("| transform = [[1.000000,0.000000][0.000000,1.000000][1.000000,0.000000]] |"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("| provider = <TRectProvider = 0x"), std::string::npos) << text;
}

TEST(ImageValue, EqualValuesCompareProviderBoundsTransformationAndMetadata) {
    Ref<TRectProvider> provider = TRectProvider::make(R(0, 0, 8, 8));
    Ref<VXImage> a = VXImage::makeWithProvider(provider.get(), nullptr);
    Ref<VXImage> b = VXImage::makeWithProvider(provider.get(), nullptr);
    EXPECT_TRUE(VXImage::equalValues(a.get(), b.get()));
    EXPECT_TRUE(VXImage::equalValues(a->createTranslatedImage(1, 2).get(), b->createTranslatedImage(1, 2).get()));
    EXPECT_FALSE(VXImage::equalValues(a->createTranslatedImage(1, 2).get(), b->createTranslatedImage(1, 3).get()));
    // The same bounds through different transformations, or the identity against none.
    VXAffineTransform flip{-1, 0, 0, 1, 8, 0}, identity;
    // The flip maps x to 8 - x and so takes 0..8 onto itself. Both images have the same bounds,
    // and the transformation alone tells them apart.
    EXPECT_FALSE(VXImage::equalValues(a->createTransformedImage(&flip).get(), b.get()));
    EXPECT_FALSE(VXImage::equalValues(a->createTransformedImage(&identity).get(), b.get()));
    // Other bounds with no transformation: given domains.
    KsDictionary smaller{{kVXImageOptionDomainOfDefinition, KsValue(VXRegion::regionWithRect(R(0, 0, 4, 4)))}};
    EXPECT_FALSE(VXImage::equalValues(VXImage::makeWithProvider(provider.get(), &smaller).get(), b.get()));
    // Providers are compared as objects: a second provider with the same rectangle makes a
    // different image.
    EXPECT_FALSE(VXImage::equalValues(rectImage(R(0, 0, 8, 8)).get(), b.get()));
    // Metadata counts in the comparison even when it is marked as not forwarded to copies.
    b->setMetadata(KsValue(1), "m", false);
    EXPECT_FALSE(VXImage::equalValues(a.get(), b.get()));
    EXPECT_FALSE(VXImage::equalValues(a.get(), nullptr));
}

TEST(ImagePort, CarriesImagesMadeFromBuffers) {
    Ref<VXImagePixelBuffer> buffer = vxtest::makeTestImage(VXPixelFormat::pixelFormatBGRA8(), 7, 3, true);
    ASSERT_TRUE(buffer);
    Ref<VXImagePort> port = makeRef<VXImagePort>();
    // The port accepts the bare buffer and makes an image around it. The checks below expect the
    // full 7 by 3 bounds and the very same buffer object, so the pixels are not copied.
    ASSERT_TRUE(port->setValue(KsValue(buffer)));
    ASSERT_TRUE(port->imageValue());
    EXPECT_EQ(port->imageValue()->bounds(), R(0, 0, 7, 3));
    EXPECT_EQ(ksCast<VXImageBufferProvider>(port->imageValue()->provider())->imageBuffer(), buffer.get());
}

}  // namespace
