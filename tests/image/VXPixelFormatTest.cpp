/*
 * Pins the values each pixel format reports, then how formats are registered, looked up, compared
 * and fitted to colour spaces and row sizes. A table holds one row per format, and the first test
 * reads each format against its row; the later tests use the same getters and compare results by
 * pointer, since a getter keeps returning one instance. The format registry is shared by the whole
 * process and the registry test adds an entry to it. Checks elsewhere that list registry contents
 * therefore filter that entry out or look only at the leading entries.
 */
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "graph/GFLog.h"
#include "graph/VXColor.h"
#include "image/VXPixelFormat.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsException.h"
#include "render/VXZGLContext.h"

namespace {

using F = VXPixelFormat;

// One expected answer set per format. kRows fills the fields by position, so a field added or
// moved here shifts the values in each row, and many of the neighbouring integers would still
// compile. bw, bh and bits describe a block rather than a pixel: the 422 formats have a block 2
// pixels wide holding 32 bits, which is 16 bits per pixel.
struct Row {
    VXPixelFormat* (*get)();
    const char* name;
    int32_t model, type, alpha;
    uint64_t bw, bh, bits, mask;
    uint32_t glInternal, glFormat, glType;
    int32_t fm;
    uint32_t clOrder, clType;
    uint64_t bpc, bpp;
    uint32_t info, movie;
};

// Short names for the clOrder column; the line below does the same for clType. Rows without a CL
// format put 0 in both.
constexpr uint32_t R = 0x10B0, RGB = 0x10B4, RGBA = 0x10B5, BGRA = 0x10B6, ARGB = 0x10B7;
constexpr uint32_t U8 = 0x10D2, U16 = 0x10D3, HF = 0x10DD, FL = 0x10DE;

const Row kRows[] = {
    {F::pixelFormatRGB8, "RGB8", 2, 1, 1, 1, 1, 24, 0x65, GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, kFmFormatRGB8, RGB, U8, 8,
     24, 0x0, 24},
    {F::pixelFormatRGB16, "RGB16", 2, 1, 1, 1, 1, 48, 0x45, GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT, kFmFormatRGB16, RGB,
     U16, 16, 48, 0x1000, 0},
    {F::pixelFormatRGBh, "RGBh", 2, 2, 1, 1, 1, 48, 0x4, 0x881B, GL_RGB, 0x140B, 0, RGB, HF, 0, 0, 0x0, 0},
    {F::pixelFormatRGBf, "RGBf", 2, 2, 1, 1, 1, 96, 0x5, 0x8815, GL_RGB, GL_FLOAT, kFmFormatRGBf, RGB, FL, 32, 96,
     0x2100, 0},
    {F::pixelFormatXRGB8, "XRGB8", 2, 1, 1, 1, 1, 32, 0x7, GL_RGB8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8, 0, ARGB, U8, 8,
     32, 0x4006, 0},
    {F::pixelFormatBGRX8, "BGRX8", 2, 1, 1, 1, 1, 32, 0xf, GL_RGB8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 0, BGRA, U8,
     8, 32, 0x2006, 0},
    {F::pixelFormatRGBX8, "RGBX8", 2, 1, 1, 1, 1, 32, 0x207, GL_RGB8, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, 0, RGBA, U8,
     8, 32, 0x4005, 0},
    {F::pixelFormatARGB8, "ARGB8", 2, 1, 2, 1, 1, 32, 0xf7, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8, kFmFormatARGB8,
     ARGB, U8, 8, 32, 0x4002, 32},
    {F::pixelFormatBGRA8, "BGRA8", 2, 1, 2, 1, 1, 32, 0x17f, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
     kFmFormatBGRA8, BGRA, U8, 8, 32, 0x2002, 0x42475241},
    {F::pixelFormatRGBA8, "RGBA8", 2, 1, 2, 1, 1, 32, 0x367, GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV,
     kFmFormatRGBA8, RGBA, U8, 8, 32, 0x4001, 0x52474241},
    {F::pixelFormatRGBA16, "RGBA16", 2, 1, 2, 1, 1, 64, 0x3cf, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, kFmFormatRGBA16,
     RGBA, U16, 16, 64, 0x1001, 0},
    {F::pixelFormatRGBAh, "RGBAh", 2, 2, 2, 1, 1, 64, 0xc, 0x881A, GL_RGBA, 0x140B, 0, RGBA, HF, 0, 0, 0x0, 0},
    {F::pixelFormatRGBAf, "RGBAf", 2, 2, 2, 1, 1, 128, 0x3cf, 0x8814, GL_RGBA, GL_FLOAT, kFmFormatRGBAf, RGBA, FL, 32,
     128, 0x2101, 0},
    {F::pixelFormatI8, "I8", 1, 1, 1, 1, 1, 8, 0x167, GL_INTENSITY8, GL_LUMINANCE, GL_UNSIGNED_BYTE, kFmFormatI8, R, U8,
     8, 8, 0x0, 40},
    {F::pixelFormatI16, "I16", 1, 1, 1, 1, 1, 16, 0x147, GL_INTENSITY16, GL_LUMINANCE, GL_UNSIGNED_SHORT, kFmFormatI16,
     R, U16, 16, 16, 0x1000, 0},
    {F::pixelFormatIh, "Ih", 1, 2, 1, 1, 1, 16, 0x4, 0x881D, GL_LUMINANCE, 0x140B, 0, R, HF, 0, 0, 0x0, 0},
    {F::pixelFormatIf, "If", 1, 2, 1, 1, 1, 32, 0x147, 0x8817, GL_LUMINANCE, GL_FLOAT, kFmFormatIf, R, FL, 32, 32,
     0x2100, 0},
    {F::pixelFormatCMYK8, "CMYK8", 3, 1, 1, 1, 1, 32, 0x3, 0, 0, 0, 0, 0, 0, 8, 32, 0x4000, 0},
    {F::pixelFormatKYMC8, "KYMC8", 3, 1, 1, 1, 1, 32, 0x3, 0, 0, 0, 0, 0, 0, 8, 32, 0x2000, 0},
    {F::pixelFormatCMYK16, "CMYK16", 3, 1, 1, 1, 1, 64, 0x3, 0, 0, 0, 0, 0, 0, 16, 64, 0x1000, 0},
    {F::pixelFormatCMYKf, "CMYKf", 3, 2, 1, 1, 1, 128, 0x3, 0, 0, 0, 0, 0, 0, 32, 128, 0x2100, 0},
    {F::pixelFormat422YpCbCr8_709, "422YpCbCr8_709", 2, 1, 1, 2, 1, 32, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0x0, 0x32767579},
    {F::pixelFormat422YpCbCr8_601, "422YpCbCr8_601", 2, 1, 1, 2, 1, 32, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0x0, 0x32767579},
    {F::pixelFormatYUVS, "YUVS", 2, 1, 1, 2, 1, 32, 0x34, GL_RGB, 0x85B9, 0x85BB, 0, 0, 0, 0, 0, 0x0, 0x79757673},
    {F::pixelFormatM_I8, "M_I8", 1, 1, 1, 1, 1, 8, 0x67, GL_INTENSITY8, GL_LUMINANCE, GL_UNSIGNED_BYTE, kFmFormatI8, 0,
     0, 8, 8, 0x0, 40},
    {F::pixelFormatM_I16, "M_I16", 1, 1, 1, 1, 1, 16, 0x47, GL_INTENSITY16, GL_LUMINANCE, GL_UNSIGNED_SHORT,
     kFmFormatI16, 0, 0, 16, 16, 0x1000, 0},
    {F::pixelFormatM_Ih, "M_Ih", 1, 2, 1, 1, 1, 16, 0x4, 0x881D, GL_LUMINANCE, 0x140B, 0, 0, 0, 0, 0, 0x0, 0},
    {F::pixelFormatM_If, "M_If", 1, 2, 1, 1, 1, 32, 0x47, 0x8817, GL_LUMINANCE, GL_FLOAT, kFmFormatIf, 0, 0, 32, 32,
     0x2100, 0},
};

// Keeps the order of the input, because callers compare the result with ordered lists.
std::vector<std::string> names(const std::vector<VXPixelFormat*>& formats) {
    std::vector<std::string> out;
    for (VXPixelFormat* f : formats) out.push_back(f->name());
    return out;
}

// The same without the host hook's formats, which another test registers.
std::vector<std::string> standardNames(const std::vector<VXPixelFormat*>& formats) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "M_I8" is dropped, while a name with "M_" further in would stay.
    std::vector<std::string> out;
    for (const std::string& n : names(formats))
        if (n.rfind("M_", 0) != 0) out.push_back(n);
    return out;
}

}  // namespace

// The checks are EXPECTs inside a loop, so one wrong value doesn't hide the others, and the trace
// adds the format's name to each failure message.
TEST(VXPixelFormat, EveryFormatAnswersItsRowOfTheTable) {
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        VXPixelFormat* f = r.get();
        // The rest of the tests compare formats by address, which works only if a second call
        // returns the same object.
        EXPECT_EQ(f, r.get()) << "one shared instance";
        EXPECT_EQ(f->name(), r.name);
        EXPECT_EQ(f->className(), std::string("VXPixelFormat_") + r.name);
        EXPECT_EQ(f->description(), std::string("Internal_") + r.name);
        EXPECT_EQ(f->pixelColorModel(), r.model);
        EXPECT_EQ(f->pixelType(), r.type);
        EXPECT_EQ(f->pixelAlpha(), r.alpha);
        EXPECT_EQ(f->pixelBlockWidth(), r.bw);
        EXPECT_EQ(f->pixelBlockHeight(), r.bh);
        EXPECT_EQ(f->bitsPerBlock(), r.bits);
        EXPECT_EQ(f->compatibilities(), r.mask);
        EXPECT_EQ(f->openGLInternalFormat(), r.glInternal);
        EXPECT_EQ(f->openGLPixelFormat(), r.glFormat);
        EXPECT_EQ(f->openGLPixelType(), r.glType);
        EXPECT_EQ(f->FmFormat(), r.fm);
        EXPECT_TRUE(CLFormatEqualsCLFormat(f->CLFormat(), VXCLFormat{r.clOrder, r.clType}));
        EXPECT_EQ(f->DyBitsPerComponent(), r.bpc);
        EXPECT_EQ(f->DyBitsPerPixel(), r.bpp);
        EXPECT_EQ(f->DyBitmapInfo(), r.info);
        EXPECT_EQ(f->MvPixelFormat(), r.movie);
        // The sample count follows from the model (1, 3 or 4) plus one when there is alpha. RGBA8
        // gives 3 + 1 = 4, but XRGB8 gives 3 although it also takes 32 bits, because its padding
        // byte isn't a sample.
        EXPECT_EQ(f->pixelSamples(), uint64_t(r.model == 1 ? 1 : r.model == 2 ? 3 : 4) + (r.alpha != 1));
    }
    // The loop only checks for equality, so a comparison that returned true for everything would
    // pass it. This line needs a false answer.
    EXPECT_FALSE(CLFormatEqualsCLFormat(VXPixelFormat::pixelFormatRGBA8()->CLFormat(), kCLFormatNull));
}

TEST(VXPixelFormat, ContextsFindFormatsByNameOnceAnyFormatIsUsed) {
    // The result is dropped on purpose: the call counts as the first use of a format, and it has
    // to come before the context is created.
    VXPixelFormat::pixelFormatRGBAh();
    // The resolver of OpenGL contexts answers the registered formats; a context without a
    // rendering format answers none.
    auto context = VXZGLContext::softwareContextForFormat(VXPixelFormat::pixelFormatRGBA8());
    // Must be an ASSERT, since the context is dereferenced below.
    ASSERT_TRUE(context);
    EXPECT_TRUE(VXPixelFormat::pixelFormatRGBA8()->isSupportedOnContext(context.get()));
    // CMYK8 and the 422 format have zeros in the GL columns of the table, so there is nothing a
    // context could support.
    EXPECT_FALSE(VXPixelFormat::pixelFormatCMYK8()->isSupportedOnContext(context.get()));
    EXPECT_FALSE(VXPixelFormat::pixelFormat422YpCbCr8_709()->isSupportedOnContext(context.get()));
    // Float and 16-bit support depend on the renderer the test runs on, so the expectation is read
    // from the context instead of being fixed.
    EXPECT_EQ(VXPixelFormat::pixelFormatRGBAf()->isSupportedOnContext(context.get()), context->isFloatSupported());
    EXPECT_EQ(VXPixelFormat::pixelFormatRGBA16()->isSupportedOnContext(context.get()), context->is16BitSupported());
    // A null context is a valid argument and means unsupported.
    EXPECT_FALSE(VXPixelFormat::pixelFormatRGBA8()->isSupportedOnContext(nullptr));
}

TEST(VXPixelFormat, TheRegistryListsTheStandardFormatsInOrderAndAddsEachOnce) {
    std::vector<std::string> standard = {
        "RGB8",   "RGB16",          "RGBh",           "RGBf", "XRGB8", "BGRX8", "RGBX8", "ARGB8", "BGRA8", "RGBA8",
        "RGBA16", "RGBAh",          "RGBAf",          "I8",   "I16",   "Ih",    "If",    "CMYK8", "KYMC8", "CMYK16",
        "CMYKf",  "422YpCbCr8_709", "422YpCbCr8_601", "YUVS"};
    std::vector<std::string> all = names(VXPixelFormat::allPixelFormats());
    // Guards the begin() + 24 below, which would run past the end of a shorter list. Only the
    // first 24 entries are compared, as formats registered later come after them.
    ASSERT_GE(all.size(), standard.size());
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 24), standard);
    // Has to run before the registrations further down. It also shows that calling the M_I8
    // getter, as the table test does, doesn't register the format.
    EXPECT_EQ(VXPixelFormat::pixelFormatWithName("M_I8"), nullptr) << "not registered until the host hook";
    {
        // Error logging is forced on for this block, so the message is produced whatever the
        // user's defaults are, and the override is taken away again at the end.
        GFLogResetForTesting();
        GFLogSetDefaultForTesting("GFLogErrors", KsValue(true));
        std::vector<std::string> lines;
        // The lambda captures nothing, so it can be passed as a plain function pointer; the vector
        // travels through the void* argument instead.
        GFSetLogMessageCallback([](const KsObject*, const std::string& m,
                                   void* l) { static_cast<std::vector<std::string>*>(l)->push_back(m); },
                                &lines);
        EXPECT_EQ(VXPixelFormat::pixelFormatWithName("RGBA9"), nullptr);
        // The callback holds a pointer to the local vector, so it's removed before the ASSERT
        // below can leave the function.
        GFSetLogMessageCallback(nullptr, nullptr);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "<ERROR> Unknown pixel format \"RGBA9\"");
        GFLogSetDefaultForTesting("GFLogErrors", std::nullopt);
        GFLogResetForTesting();
    }
    EXPECT_EQ(VXPixelFormat::pixelFormatWithName("BGRA8"), VXPixelFormat::pixelFormatBGRA8());

    // A registration empties the per-mask cache: the new format shows at once.
    auto before = VXPixelFormat::pixelFormatsWithCompatibility(kVXPixelFormatCompatibility_Movra);
    // The query above has already filled the cache for this mask, without which a stale entry
    // couldn't show up later. Its result is held as a copy, so its size stays the old one after
    // the registration.
    size_t count = VXPixelFormat::allPixelFormats().size();
    VXPixelFormat::registerPixelFormat(VXPixelFormat::pixelFormatM_I8());
    VXPixelFormat::registerPixelFormat(VXPixelFormat::pixelFormatM_I8());
    // Two registrations of the same format add one entry.
    EXPECT_EQ(VXPixelFormat::allPixelFormats().size(), count + 1);
    auto after = VXPixelFormat::pixelFormatsWithCompatibility(kVXPixelFormatCompatibility_Movra);
    EXPECT_EQ(after.size(), before.size() + 1);
    // New formats go to the end, which is what keeps the standard ones in the leading positions.
    EXPECT_EQ(after.back(), VXPixelFormat::pixelFormatM_I8());
    EXPECT_EQ(VXPixelFormat::pixelFormatWithName("M_I8"), VXPixelFormat::pixelFormatM_I8());
}

TEST(VXPixelFormat, CompatibilityQueriesMatchAnyBitOrEveryBit) {
    // One shared bit is enough here: RGBh with mask 0x4 qualifies for 0x5. In the loop below both
    // bits must be set, so RGBh drops out and RGBf with 0x5 stays.
    for (VXPixelFormat* f : VXPixelFormat::pixelFormatsWithCompatibility(0x5)) EXPECT_TRUE(f->compatibilities() & 0x5);
    for (VXPixelFormat* f : VXPixelFormat::pixelFormatsWithCompatibilities(0x5, 0, 0, 0))
        EXPECT_EQ(f->compatibilities() & 0x5, 0x5u);
    // The expected list can be worked out from the mask column: CMYK8 is out because 0x3 & 0x5 is
    // 0x1, and YUVS because 0x34 & 0x5 is 0x4. M_I8 (0x67) would qualify once the registry test
    // has run, hence standardNames.
    EXPECT_EQ(standardNames(VXPixelFormat::pixelFormatsWithCompatibilities(0x5, 0, 0, 0)),
              (std::vector<std::string>{"RGB8", "RGB16", "RGBf", "XRGB8", "BGRX8", "RGBX8", "ARGB8", "BGRA8", "RGBA8",
                                        "RGBA16", "RGBAf", "I8", "I16", "If"}));
    // A zero argument places no condition, so here only the model and the type select.
    EXPECT_EQ(standardNames(VXPixelFormat::pixelFormatsWithCompatibilities(0, kVXPixelColorModel_Intensity, 0,
                                                                           kVXPixelType_Float)),
              (std::vector<std::string>{"Ih", "If"}));
    // Zero is refused in the any-bit query, where no format could match it, though the query above
    // accepts it as its mask.
    EXPECT_THROW(VXPixelFormat::pixelFormatsWithCompatibility(0), KsException);
}

TEST(VXPixelFormat, DistancesFollowTheTables) {
    // Distance depends on which format is the receiver: RGB8 to I8 is 73, I8 to RGB8 only 9. The
    // XRGB8 case compares bits per sample, 32 / 3 against 8: 2.667 squared is 7.111, divided by 64
    // is 0.111, plus 1 gives 1.111. The 32.0 keeps the division from truncating to 10.
    struct Case {
        VXPixelFormat* receiver;
        VXPixelFormat* other;
        double distance;
    } cases[] = {
        {F::pixelFormatRGBA8(), F::pixelFormatRGBA8(), 0},
        {F::pixelFormatRGBA8(), F::pixelFormatBGRA8(), 1},
        {F::pixelFormatRGBA8(), F::pixelFormatRGBAf(), 3},
        {F::pixelFormatRGBA8(), F::pixelFormatRGBA16(), 2},
        {F::pixelFormatRGBA8(), F::pixelFormatRGB8(), 17},
        {F::pixelFormatRGBA8(), F::pixelFormatCMYK8(), 25},
        {F::pixelFormatRGB8(), F::pixelFormatI8(), 73},
        {F::pixelFormatI8(), F::pixelFormatRGB8(), 9},
        {F::pixelFormatRGB8(), F::pixelFormatXRGB8(), 1 + (32.0 / 3 - 8) * (32.0 / 3 - 8) / 64},
    };
    // The XRGB8 distance isn't an exact binary fraction, so the comparison allows for rounding in
    // the last places.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(c.receiver->compareWithPixelFormat(c.other), c.distance) << c.other->name();
    EXPECT_THROW(F::pixelFormatRGB8()->compareWithPixelFormat(nullptr), KsException);
}

TEST(VXPixelFormat, ClosestAndFindPreferExactMatchesThenTheSmallestDistance) {
    double d = 0;
    // With nothing to choose from, the result is null and the distance is set to -1, a value no
    // real distance in the table above takes.
    EXPECT_EQ(F::pixelFormatRGBA8()->closestPixelFormat({}, &d), nullptr);
    EXPECT_EQ(d, -1);
    EXPECT_EQ(F::pixelFormatRGBA8()->closestPixelFormat({F::pixelFormatRGB8(), F::pixelFormatRGBA8()}, &d),
              F::pixelFormatRGBA8());
    // The exact match wins although it's second in the list.
    EXPECT_EQ(d, 0);
    // BGRA8 and ARGB8 tie at 1: the earlier wins.
    EXPECT_EQ(F::pixelFormatRGBA8()->closestPixelFormat(
                  {F::pixelFormatRGB8(), F::pixelFormatBGRA8(), F::pixelFormatARGB8()}, &d),
              F::pixelFormatBGRA8());
    // RGB8 comes first in that list but lies at distance 17, so position decides only between
    // equals.
    EXPECT_EQ(d, 1);

    // The arguments of findPixelFormat are the candidates, an optional colour space and the wanted
    // formats. An empty wanted list yields null even when there are candidates.
    std::vector<VXPixelFormat*> candidates = {F::pixelFormatBGRA8(), F::pixelFormatRGB8(), F::pixelFormatRGBA8()};
    EXPECT_EQ(F::findPixelFormat(&candidates, nullptr, {}), nullptr);
    EXPECT_EQ(F::findPixelFormat(&candidates, nullptr, {F::pixelFormatRGBA8()}), F::pixelFormatRGBA8());
    // An exact match without alpha gives way to a later exact match with alpha.
    EXPECT_EQ(F::findPixelFormat(&candidates, nullptr, {F::pixelFormatRGB8(), F::pixelFormatRGBA8()}),
              F::pixelFormatRGBA8());
    // With the order reversed, the match with alpha is found first and a later one without alpha
    // doesn't replace it.
    EXPECT_EQ(F::findPixelFormat(&candidates, nullptr, {F::pixelFormatRGBA8(), F::pixelFormatRGB8()}),
              F::pixelFormatRGBA8());
    // Inexact: the smallest distance over all wanted formats.
    EXPECT_EQ(F::findPixelFormat(&candidates, nullptr, {F::pixelFormatRGBAf()}), F::pixelFormatBGRA8());
    // Colour spaces rule out candidates of another model.
    std::vector<VXPixelFormat*> mixed = {F::pixelFormatI8(), F::pixelFormatRGBA8()};
    // I8 would be an exact match, but the space with index 2 excludes it and leaves RGBA8.
    EXPECT_EQ(F::findPixelFormat(&mixed, VXGetIndexedColorSpace(2), {F::pixelFormatI8()}), F::pixelFormatRGBA8());
    // A null candidate list isn't an empty one: a format is still found, and it keeps the float
    // type of the wanted RGBAf while taking the model of the space.
    EXPECT_EQ(F::findPixelFormat(nullptr, VXGetIndexedColorSpace(1), {F::pixelFormatRGBAf()}), F::pixelFormatIf());
}

TEST(VXPixelFormat, DefaultFallbacksFollowTheColourSpaceModel) {
    // These own the colour spaces. The cases below store bare pointers from get(), so the owners
    // must live until the loop has finished.
    auto rgb = DyColorSpaceCreateDeviceRGB(), grey = DyColorSpaceCreateDeviceGray(),
         cmyk = DyColorSpaceCreateDeviceCMYK();
    struct Case {
        VXPixelFormat* format;
        DyColorSpace* space;
        VXPixelFormat* expected;
    } cases[] = {
        {F::pixelFormatRGB16(), rgb.get(), F::pixelFormatRGB8()},
        {F::pixelFormatRGBAh(), rgb.get(), F::pixelFormatRGBAf()},
        {F::pixelFormatRGBh(), rgb.get(), F::pixelFormatRGBf()},
        {F::pixelFormatI8(), rgb.get(), F::pixelFormatBGRA8()},
        {F::pixelFormatRGBA8(), grey.get(), F::pixelFormatI8()},
        {F::pixelFormatRGBAf(), grey.get(), F::pixelFormatIf()},
        {F::pixelFormatRGB8(), cmyk.get(), F::pixelFormatCMYK8()},
        {F::pixelFormatIh(), cmyk.get(), F::pixelFormatCMYKf()},
    };
    // The space decides the model and the format decides the type: integer formats fall back to 8
    // bits and both float kinds to the full float format. RGBAh in RGB becomes RGBAf, while Ih in
    // CMYK becomes CMYKf. I8 in RGB gets BGRA8, which has alpha though I8 has none.
    for (const Case& c : cases)
        EXPECT_EQ(F::defaultClosestPixelFormat(c.format, c.space), c.expected) << c.format->name();
    // Compared by address, so the default must be the shared indexed instance. Here the index
    // equals the model number in the table: 1 for I16, 3 for KYMC8.
    EXPECT_EQ(F::pixelFormatI16()->defaultColorSpace(), VXGetIndexedColorSpace(1));
    EXPECT_EQ(F::pixelFormatKYMC8()->defaultColorSpace(), VXGetIndexedColorSpace(3));
    // A space is valid when its model fits the format; a grey space is refused for RGBA8 even
    // though the grey value could be spread over the channels.
    EXPECT_TRUE(F::pixelFormatCMYK8()->isValidColorSpace(cmyk.get()));
    EXPECT_FALSE(F::pixelFormatRGBA8()->isValidColorSpace(grey.get()));
}

TEST(VXPixelFormat, RowSizesAndBoundsCountWholeBlocks) {
    VXPixelFormat* yuv = F::pixelFormat422YpCbCr8_601();
    // Three pixels need two blocks of 2, and two blocks of 32 bits are 8 bytes. Rounding after the
    // multiplication would give 6.
    EXPECT_EQ(yuv->packedBytesPerRowForWidth(3), 8u);
    EXPECT_EQ(F::pixelFormatRGB8()->packedBytesPerRowForWidth(10), 30u);
    // The width is fine here, but the origin falls in the middle of a block. The next line has the
    // opposite case.
    EXPECT_FALSE(yuv->areValidBounds(DyRectMake(1, 0, 2, 1)));
    EXPECT_FALSE(yuv->areValidBounds(DyRectMake(0, 0, 3, 1)));
    EXPECT_TRUE(yuv->areValidBounds(DyRectMake(0, 0, 2, 1)));
    // Zero is a multiple of the block width but still isn't a valid width.
    EXPECT_FALSE(yuv->isValidWidth(0));
    EXPECT_FALSE(yuv->isValidWidth(5));
    // Blocks are one pixel high, so an odd height is allowed.
    EXPECT_TRUE(yuv->isValidHeight(5));
    // Only the validity of the corrected rectangle is required, not its exact value. The inputs
    // cover an odd origin, a width below one pixel and a negative origin.
    for (DyRect r : {DyRectMake(1, 0, 3, 1), DyRectMake(3, 2, 0.5, 1), DyRectMake(-3, 0, 1, 2)})
        EXPECT_TRUE(yuv->areValidBounds(yuv->validateBounds(r)));
    // With 1 by 1 blocks these whole-pixel bounds are already valid and must come back unchanged.
    EXPECT_EQ(F::pixelFormatRGB8()->validateBounds(DyRectMake(1, 0, 3, 1)), DyRectMake(1, 0, 3, 1));

    // Rows padded to the cache line, or to line × pixel size when the line is no multiple of it.
    struct Case {
        // 64 isn't a multiple of 3, so rows of 3-byte pixels are padded to multiples of 192: 30
        // becomes 192 and 300 becomes 384. With 4-byte pixels the unit stays 64, so 40 becomes 64
        // and 128 is left alone. A line size of 0 in the last case is treated as 64.
        uint64_t packed, bytesPerPixel, line, expected;
    } cases[] = {{30, 3, 64, 192}, {192, 3, 64, 192}, {300, 3, 64, 384},
                 {40, 4, 64, 64},  {128, 4, 64, 128}, {10, 1, 0, 64}};
    for (const Case& c : cases)
        EXPECT_EQ(detail::VXOptimalBytesPerRow(c.packed, c.bytesPerPixel, c.line), c.expected) << c.packed;
    // The expectation uses this machine's own line size, so the check doesn't depend on the
    // hardware.
    EXPECT_EQ(F::pixelFormatRGB8()->optimalBytesPerRowForWidth(10),
              detail::VXOptimalBytesPerRow(30, 3, detail::VXCacheLineSize()));
    // A system that answers 0 (or fails) for the cache line gives 64.
    EXPECT_EQ(detail::VXCacheLineSizeFrom(0, 0), 64u);
    // The second value is used only when the first isn't positive. The next line shows that a
    // positive first value wins even when it's the smaller one.
    EXPECT_EQ(detail::VXCacheLineSizeFrom(-1, 128), 128u);
    EXPECT_EQ(detail::VXCacheLineSizeFrom(32, 128), 32u);
}
