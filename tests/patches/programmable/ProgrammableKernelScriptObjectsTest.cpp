// The script objects of the image kernel's advanced mode: every message and behaviour of Vec,
// Image, Shape, AffineTransform, ImageAccumulator, kernel objects, Filter and Log, and kernels
// applied by a script and rendered on the software path.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patches/programmable/VXKernelScriptFilter.h"
#include "patches/programmable/VXKernelScriptObjects.h"
#include "platform/Fm/FmContext.h"
#include "platform/Fm/FmFilter.h"
#include "platform/Fm/FmSampler.h"

namespace {

// Width and height differ, so a mix-up of the two axes shows in the extents. They are also small
// enough that the colour steps below stay within a byte: 8 × 28 = 224 and 6 × 40 = 240.
constexpr int kW = 9, kH = 7;

// Stands in for the patch that owns the scripts. scriptLog is const in the interface, so the list
// of messages has to be mutable. The safe flag is read through the shared pointer, so a test can
// change it after the globals have been installed.
struct Host : VXKernelScriptHost {
    bool safe = false;
    mutable std::vector<std::string> logged;
    bool scriptInSafeMode() const override { return safe; }
    void scriptLog(const std::string& message) const override { logged.push_back(message); }
};

// A 9 × 7 image whose pixels differ (opaque; red grows with x, green with y).
Ref<FmImage> testImage() {
    auto bytes = std::make_shared<KsBytes>(size_t(kW * kH * 4));
    for (int r = 0; r < kH; ++r) {
        for (int x = 0; x < kW; ++x) {
            uint8_t* p = bytes->data() + (r * kW + x) * 4;
            p[0] = uint8_t(x * 28);
            // Rows are stored from the top while y counts from the bottom, so the row number is
            // turned round: r = 6 is y = 0 and gets green 0, and r = 0 is y = 6 and gets 240.
            // Without this, the render of a part of the image would be compared with the wrong
            // row.
            p[1] = uint8_t((kH - 1 - r) * 40);
            p[2] = 90;
            p[3] = 255;
        }
    }
    return FmImage::makeWithBitmapData(bytes, kW * 4, DySizeMake(kW, kH), kFmFormatRGBA8, nullptr);
}

// All tests share one bitmap context, made at the first call. The result is tightly packed with
// four bytes for each pixel, so pixel n starts at byte 4n. The zeroed buffer means a failed render
// gives transparent black and not random bytes.
std::vector<uint8_t> render(const FmImage* image, const DyRect& rect) {
    static Ref<FmContext> context = FmContext::makeBitmapContext(nullptr);
    std::vector<uint8_t> px(size_t(rect.size.width * rect.size.height * 4), 0);
    EXPECT_TRUE(context &&
                context->render(image, px.data(), size_t(rect.size.width) * 4, rect, kFmFormatRGBA8, nullptr));
    return px;
}

// Each kernel serves a different check. k scales all four components, so an amount of 0 erases. v
// has a vector and a colour, for matching sizes and classes. shift reads two pixels to the right
// of where it writes, so the area it needs from its source is not the area it fills.
const char* const kKernels =
    "kernel vec4 k(sampler src, float amount) { return sample(src, samplerCoord(src)) * amount; }\n"
    "kernel vec4 v(sampler s, vec2 c, __color t) { return sample(s, samplerCoord(s)) * t + vec4(c, 0.0, 0.0); }\n"
    "kernel vec4 shift(sampler s) { return sample(s, samplerCoord(s) + vec2(2.0, 0.0)); }\n";

// The rectangle of a Vec, and a few helpers the tables use.
const char* const kPrelude =
    "function r(v) { return [v.x, v.y, v.width, v.height].join(','); }\n"
    "function p(v) { return [Math.round(v.x * 1000) / 1000, Math.round(v.y * 1000) / 1000].join(','); }\n"
    "function ex(s) { return r(k.apply(s, null, img, 1).extent); }\n";

class KernelScriptObjectsTest : public ::testing::Test {
protected:
    // Objects are built in the order in which they need each other: the context group, a context
    // in it, the filter on the group, then the globals that refer to host and filter. The prelude
    // comes last, but its functions look up k and img only when they are called.
    void SetUp() override {
        host = std::make_shared<Host>();
        group = EsContextGroup::create();
        context = EsContext::create(group);
        ASSERT_TRUE(context);
        // The filter gets the group and not the context. It takes part later, when an image is
        // rendered and the region-of-interest functions of the scripts have to be called.
        filter = std::make_shared<VXFilter>(host, group);
        VXKernelScriptObjects::installGlobals(*context, host, filter);
        std::vector<FmKernelMessage> log;
        kernels = FmKernel::kernelsWithString(kKernels, &log);
        // The count is asserted and not just expected, because a kernel that failed to compile
        // would otherwise surface in every table as an undefined name.
        ASSERT_EQ(kernels.size(), 3u);
        EsObject global = context->globalObject();
        for (const Ref<FmKernel>& kernel : kernels) {
            // Each kernel becomes a global under its own name, which is how the scripts below come
            // to write k.apply, v.apply and shift.apply.
            global.set(kernel->name(), VXKernelScriptObjects::makeKernel(*context, kernel));
        }
        // With this false, apply does not try a region-of-interest function itself. The tests that
        // want a failing function to pass unnoticed until rendering depend on it.
        global.set("editingPass", EsValue::boolean(false));
        global.set("img", VXKernelScriptObjects::makeImage(*context, KsDictionary{{"image", testImage()}}));
        EsValue exception;
        context->evaluate(kPrelude, "prelude.js", 1, &exception);
        ASSERT_TRUE(exception.isUndefined()) << context->toString(exception);
    }

    // String(result), or "throws " and the exception's text.
    std::string eval(const std::string& source) {
        // An exception that stays undefined means that the script ran through. Everything is
        // evaluated in the one context of the fixture, so variables a script declares with var are
        // still there in the next call.
        EsValue exception;
        EsValue v = context->evaluate(source, "case.js", 1, &exception);
        return exception.isUndefined() ? context->toString(v) : "throws " + context->toString(exception);
    }

    struct Case {
        const char* source;
        const char* expected;
    };
    // Cases are expectations and not assertions, so one wrong message does not hide the rows after
    // it. They run in the order written and share their global variables.
    void check(std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            EXPECT_EQ(eval(c.source), c.expected) << c.source;
        }
    }

    std::shared_ptr<Host> host;
    std::shared_ptr<EsContextGroup> group;
    std::shared_ptr<EsContext> context;
    std::shared_ptr<VXFilter> filter;
    std::vector<Ref<FmKernel>> kernels;
};

TEST_F(KernelScriptObjectsTest, Vec) {
    // z, b, index 2 and width are names for the third component, and w, a, index 3 and height for
    // the fourth. Reading or setting one that a shorter vector lacks raises an error and does not
    // give undefined. Object.keys still lists every name whatever the length. Vec(a) copies:
    // changing a.x to 9 afterwards leaves b at 3.
    check({
        {"Vec(1, 2).x + ',' + Vec(1, 2).y", "1,2"},
        {"Vec(1, 2).z", "throws Error: Can not get z: no such property for vector"},
        {"Vec(1, 2)[2]", "throws Error: Can not get 2: no such property for vector"},
        {"Vec(5)", "throws Error: Incorrect argument: not a vector"},
        {"Vec()", "throws Error: Incorrect number of arguments for vector"},
        {"Vec(1, 2, 3, 4, 5)", "throws Error: Incorrect number of arguments for vector"},
        {"Vec(1, 'a')", "throws Error: Incorrect arguments for vector"},
        {"var v = Vec(1, 2, 3, 4); [v.width, v.height, v.z, v.w, v.b, v.a, v[2], v[3]].join()", "3,4,3,4,3,4,3,4"},
        {"var v = Vec(1, 2, 3, 4); [v.x, v.r, v[0], v.y, v.g, v[1]].join()", "1,1,1,2,2,2"},
        {"var v = Vec(1, 2); v.x = 'a'", "throws Error: Accepts only numbers"},
        {"var v = Vec(1, 2); v.z = 3", "throws Error: Can not set z: no such property for vector"},
        {"var v = Vec(1, 2); v.y = 7; v.g", "7"},
        {"var a = Vec(3, 4); var b = Vec(a); a.x = 9; b.x + ',' + b.y", "3,4"},
        {"new Vec(1, 2, 3).z", "3"},
        {"Object.keys(Vec(1, 2)).join()", "x,y,z,w,r,g,b,a,0,1,2,3,width,height"},
    });
}

TEST_F(KernelScriptObjectsTest, ImageAndShape) {
    // A Shape does not show its extent, so ex uses the shape as the domain of k and reads the
    // extent of the resulting image. In the inset by 1.7 the edges lie at 1.7 and 8.3 and come out
    // as 1 and 9, hence a size of 8. Operations answer a new shape: after s.translate(5, 5), s
    // itself is still at the origin. An extra argument to rotate is ignored.
    check({
        {"r(img.extent)", "0,0,9,7"},
        {"ex(img.definition)", "0,0,9,7"},
        {"img.width", "throws Error: No such property for image"},
        {"ex(Shape(0, 0, 10, 10).inset(1.7, 1.7))", "1,1,8,8"},
        {"ex(Shape(0, 0, 10, 10).inset(-2, 0))", "-2,0,14,10"},
        {"ex(Shape(0, 0, 2, 2).union(Shape(4, 4, 2, 2)))", "0,0,6,6"},
        {"ex(Shape(0, 0, 4, 4).intersect(Shape(2, 2, 4, 4)))", "2,2,2,2"},
        {"ex(Shape(0, 0, 2, 2).translate(5, 1))", "5,1,2,2"},
        {"ex(Shape(1, 1, 2, 2).scale(2, 3))", "2,3,4,6"},
        {"ex(Shape(1, 1, 2, 2).rotate(0, 'extra'))", "1,1,2,2"},
        {"var s = Shape(0, 0, 2, 2); s.translate(5, 5); ex(Shape(s))", "0,0,2,2"},
        {"Shape(0, 0, 10)", "throws Error: Shape requires 4 arguments or one shape"},
        {"Shape(0, 0, 10, 'a')", "throws Error: Incorrect arguments: Shape only accepts numbers"},
        {"Shape(5)", "throws Error: Incorrect argument: not a shape"},
        {"Shape(0, 0, 1, 1).union(5)", "throws Error: Bad argument for \"union\": requires one Shape"},
        {"Shape(0, 0, 1, 1).intersect()", "throws Error: Bad argument for \"intersect\": requires one Shape"},
        {"Shape(0, 0, 1, 1).inset(1)", "throws Error: Bad arguments for \"inset\": requires 2 numbers"},
        {"Shape(0, 0, 1, 1).translate(1, 'a')", "throws Error: Bad arguments for \"translate\": requires 2 numbers"},
        {"Shape(0, 0, 1, 1).scale()", "throws Error: Bad arguments for \"scale\": requires 2 numbers"},
        {"Shape(0, 0, 1, 1).rotate('a')", "throws Error: Bad arguments for rotate: requires 1 number (angle)"},
        {"Shape(0, 0, 1, 1).extent", "throws Error: extent: no such property for Shape"},
    });
}

TEST_F(KernelScriptObjectsTest, AffineTransform) {
    // In scale(2).translate(1, 2) the point (0, 0) is moved to (1, 2) and then doubled to (2, 4);
    // the other order gives (1, 2). appendTransform puts the argument after the receiver, so (1,
    // 1) goes to (2, 2) and then (3, 2). prependTransform puts it before, so (2, 1) becomes (4,
    // 2). Setting transformStruct replaces the whole matrix: fields that are missing or are no
    // numbers become 0, so the earlier translation by 3, 4 is lost.
    check({
        {"p(AffineTransform().translate(5, 0).transformPoint(Vec(1, 1)))", "6,1"},
        {"p(AffineTransform().translate(5, 0).transformSize(Vec(1, 1)))", "1,1"},
        {"p(AffineTransform().scale(2).transformPoint(Vec(1, 1)))", "2,2"},
        {"p(AffineTransform().scale(2, 3).transformPoint(Vec(1, 1, 7)))", "2,3"},
        // Each operation comes first, before the receiver's own mapping.
        {"p(AffineTransform().translate(1, 2).scale(2).transformPoint(Vec(0, 0)))", "1,2"},
        {"p(AffineTransform().scale(2).translate(1, 2).transformPoint(Vec(0, 0)))", "2,4"},
        {"p(AffineTransform().rotateByDegrees(90).transformPoint(Vec(1, 0)))", "0,1"},
        {"p(AffineTransform().rotateByRadians(Math.PI).transformPoint(Vec(1, 0)))", "-1,0"},
        {"p(AffineTransform().scale(2).appendTransform(AffineTransform().translate(1, 0)).transformPoint(Vec(1, 1)))",
         "3,2"},
        {"p(AffineTransform().scale(2).prependTransform(AffineTransform().translate(1, 0)).transformPoint(Vec(1, 1)))",
         "4,2"},
        {"p(AffineTransform().scale(2).translate(1, 1).invert().transformPoint(Vec(4, 4)))", "1,1"},
        {"var t = AffineTransform().scale(3); t.translate(1, 1); p(AffineTransform(t).transformPoint(Vec(1, 1)))",
         "3,3"},
        {"JSON.stringify(AffineTransform().transformStruct)",
         "{\"m11\":1,\"m12\":0,\"m21\":0,\"m22\":1,\"tX\":0,\"tY\":0}"},
        {"var t = AffineTransform().translate(3, 4); t.transformStruct = {m11: 2, m22: 3, tX: 'a'};"
         "JSON.stringify(t.transformStruct)",
         "{\"m11\":2,\"m12\":0,\"m21\":0,\"m22\":3,\"tX\":0,\"tY\":0}"},
        {"AffineTransform().transformStruct = 5",
         "throws Error: Can't set \"transformStruct\" property: requires an object"},
        {"AffineTransform(1)",
         "throws Error: Incorrect arguments for Affine Transform constructor: takes 0 arguments or one Affine "
         "Transform"},
        {"AffineTransform().scale('a')", "throws Error: Bad argument for \"scale\": requires one or two numbers"},
        {"AffineTransform().scale(1, 2, 3)", "throws Error: Bad argument for \"scale\": requires one or two numbers"},
        {"AffineTransform().translate(1)", "throws Error: Bad argument for \"translate\": requires 2 numbers"},
        {"AffineTransform().rotateByRadians()", "throws Error: Bad argument for \"rotate\": requires one number"},
        {"AffineTransform().rotateByDegrees('a')", "throws Error: Bad argument for \"rotate\": requires one number"},
        {"AffineTransform().appendTransform(Vec(1, 2))",
         "throws Error: Bad argument for \"appendTransform and prependTransform\": requires one Transform"},
        {"AffineTransform().prependTransform()",
         "throws Error: Bad argument for \"appendTransform and prependTransform\": requires one Transform"},
        {"AffineTransform().invert(1)", "throws Error: \"invert\": can not take any argument"},
        {"AffineTransform().transformPoint(5)",
         "throws Error: Bad argument for \"transform\": requires one vector of size bigger or equal to 2"},
        {"AffineTransform().transformSize(Vec(1, 2), 3)",
         "throws Error: Bad argument for \"transform\": requires one vector of size bigger or equal to 2"},
        {"AffineTransform().foo", "throws Error: foo: no such property for Affine Transform"},
        {"AffineTransform().foo = 1", "throws Error: Can not set foo: no such property for Affine Transform"},
    });
}

TEST_F(KernelScriptObjectsTest, ImageAccumulator) {
    // Format names must match exactly, so 'argb8' is refused just like an unknown name. The
    // arguments are checked by position, and the number of arguments has its own message.
    check({
        {"var a = ImageAccumulator(Vec(0, 0, 4, 4), 'RGBAf'); a.format + ':' + r(a.extent)", "RGBAf:0,0,4,4"},
        {"ImageAccumulator(Vec(1, 2, 4, 4), 'ARGB8').format", "ARGB8"},
        {"ImageAccumulator(Vec(1, 2, 4, 4), 'RGBA16').format", "RGBA16"},
        {"r(ImageAccumulator(Vec(1, 2, 4, 4), 'RGBA16').image.extent)", "1,2,4,4"},
        // A Vec of fewer than four components is no extent and no dirty rectangle.
        {"ImageAccumulator(Vec(0, 0, 4), 'ARGB8')", "throws Error: Argument 1 is incorrect, it should be a Vec"},
        {"ImageAccumulator(5, 'ARGB8')", "throws Error: Argument 1 is incorrect, it should be a Vec"},
        {"ImageAccumulator(Vec(0, 0, 4, 4), 'argb8')",
         "throws Error: Argument 2 is incorrect, it should be \"ARGB8\", \"RGBA16\" or \"RGBAf\""},
        {"ImageAccumulator(Vec(0, 0, 4, 4), 'RGBA14')",
         "throws Error: Argument 2 is incorrect, it should be \"ARGB8\", \"RGBA16\" or \"RGBAf\""},
        {"ImageAccumulator(Vec(0, 0, 4, 4))", "throws Error: Incorrect number of arguments"},
        {"ImageAccumulator(Vec(0, 0, 4, 4), 'ARGB8').setImage(5)", "throws Error: Argument 1 incorrect"},
        {"ImageAccumulator(Vec(0, 0, 4, 4), 'ARGB8').setImage(img, Vec(0, 0, 1))",
         "throws Error: Argument 2 incorrect"},
        {"ImageAccumulator(Vec(0, 0, 4, 4), 'ARGB8').setImage()", "throws Error: Incorrect number of arguments"},
        {"typeof ImageAccumulator(Vec(0, 0, 4, 4), 'ARGB8').setImage(img, Vec(0, 0, 2, 2))", "undefined"},
        {"ImageAccumulator(Vec(0, 0, 4, 4), 'ARGB8').pixels",
         "throws Error: pixels: Bad property for ImageAccumulator"},
    });
    // The accumulator's image holds what was painted, and later paints do not change it.
    EsValue exception;
    // The first paint has no rectangle and fills the whole extent. The second paints an erased
    // image, since the amount is 0, into the left two of four columns. The image is taken once
    // before and once after it, so the two can be compared.
    EsValue images = context->evaluate(
        "var acc = ImageAccumulator(Vec(0, 0, 4, 3), 'RGBAf'); acc.setImage(img); var first = acc.image;"
        "acc.setImage(k.apply(null, null, img, 0), Vec(0, 0, 2, 3)); [first, acc.image]",
        "acc.js", 1, &exception);
    ASSERT_TRUE(exception.isUndefined()) << context->toString(exception);
    // Gets one image out of the script's array. The Ref takes a share in the image before the
    // converted dictionary goes away at the end of the lambda.
    auto image = [&](int i) {
        KsValue d = VXKernelScriptObjects::convertToFm(images.objectValue().get(std::to_string(i)));
        return Ref<FmImage>(d.getIfDictionary()->find("image")->getIfObject<FmImage>());
    };
    DyRect area{{0, 0}, {4, 3}};
    std::vector<uint8_t> source = render(testImage().get(), area);
    std::vector<uint8_t> first = render(image(0).get(), area);
    std::vector<uint8_t> second = render(image(1).get(), area);
    for (size_t i = 0; i < source.size(); ++i) {
        EXPECT_NEAR(first[i], source[i], 1) << i;
        // Byte i belongs to pixel i / 4, and its column is the remainder by the width of 4: byte 9
        // is in pixel 2, column 2, which the second paint does not touch. In columns 0 and 1 all
        // four channels are 0, alpha included.
        size_t x = (i / 4) % 4;
        // Comparing the first image too is what proves that it is a snapshot. If it shared the
        // accumulator's storage, its left half would be erased as well.
        EXPECT_NEAR(second[i], x < 2 ? 0 : source[i], 1) << i;
    }
}

TEST_F(KernelScriptObjectsTest, KernelObjects) {
    // Two ways of counting appear in the messages. "Cannot be null" counts the arguments of apply,
    // where the kernel's own begin at 3, so a bad amount is argument 4. "Doesn't match prototype"
    // counts the kernel's parameters, where the same amount is argument 2. A string converts to
    // nothing and so falls under the first. For the domain, null means infinite but undefined is
    // an error.
    check({
        {"k.apply(null, null, img)", "throws Error: Incorrect number of arguments for kernel"},
        {"k.apply(5, null, img, 1)", "throws Error: Argument 1 should be a rectangle, a shape, or null (infinite DOD)"},
        {"k.apply(undefined, null, img, 1)",
         "throws Error: Argument 1 should be a rectangle, a shape, or null (infinite DOD)"},
        {"k.apply(Vec(0, 0, 1), null, img, 1)",
         "throws Error: Argument 1 should be a rectangle, a shape, or null (infinite DOD)"},
        {"k.apply(null, null, img, 'a')", "throws Error: Argument 4 cannot be null"},
        {"k.apply(null, null, undefined, 1)", "throws Error: Argument 3 cannot be null"},
        {"k.apply(null, null, 1, 1)", "throws Error: Argument 1 doesn't match prototype: should be an image"},
        {"k.apply(null, null, img, Vec(1, 2))", "throws Error: Argument 2 doesn't match prototype: should be a number"},
        {"v.apply(null, null, img, Vec(1, 2, 3), Vec(1, 1, 1, 1))",
         "throws Error: Argument 2 doesn't match prototype: Should be vector/array of dimension 2"},
        {"v.apply(null, null, img, Vec(1, 2), Vec(1, 1))",
         "throws Error: Argument 3 doesn't match prototype: Should be a color"},
        {"r(v.apply(img.definition, null, img, Vec(1, 2), Vec(1, 1, 1, 1)).extent)", "0,0,9,7"},
        {"r(k.apply(Vec(1, 1, 3, 3), null, img, 1).extent)", "1,1,3,3"},
        {"k.apply(null, null, img, 1).extent.width > 1e300", "true"},
        {"k.foo", "throws Error: foo: no such function"},
        {"k.foo = 1", "throws Error: foo: no such settable property"},
        {"k.ROIHandler = 5", "throws Error: ROIHandler must be a function"},
        {"k.ROIHandler = null", "throws Error: ROIHandler must be a function"},
    });
}

TEST_F(KernelScriptObjectsTest, KernelsRenderWithTheirArguments) {
    // amount 0.5 halves every premultiplied component.
    EsValue exception;
    EsValue half = context->evaluate("k.apply(img.definition, null, img, 0.5)", "apply.js", 1, &exception);
    ASSERT_TRUE(exception.isUndefined()) << context->toString(exception);
    // The dictionary owns the image, and render is given a plain pointer into it, so d has to stay
    // alive across the call.
    KsValue d = VXKernelScriptObjects::convertToFm(half);
    DyRect area{{0, 0}, {kW, kH}};
    std::vector<uint8_t> got = render(d.getIfDictionary()->find("image")->getIfObject<FmImage>(), area);
    std::vector<uint8_t> source = render(testImage().get(), area);
    for (size_t i = 0; i < got.size(); ++i) {
        // Alpha is halved too: 255 becomes 127.5, which can be stored as 127 or 128. The tolerance
        // of 1.5 allows for that and for one more step of rounding in the render.
        EXPECT_NEAR(got[i], source[i] * 0.5, 1.5) << i;
    }
}

// The region-of-interest function decides what of the sampler is rendered; when it fails the
// destination rectangle is used, as without a function.
TEST_F(KernelScriptObjectsTest, RegionOfInterestFunctions) {
    // One row of four pixels is enough, because the kernel shifts along x only. Its sources are
    // columns 2 to 5, which lie inside the image's nine.
    DyRect area{{0, 0}, {4, 1}};
    // Runs the setup, applies shift with an infinite domain and renders the result. The handler is
    // installed on the kernel object, which is a global, so it stays until the next setup replaces
    // it. The apply must not raise even when the handler is faulty, because editingPass is false.
    auto shifted = [&](const std::string& setup) {
        EsValue exception;
        EsValue v = context->evaluate(setup + "; shift.apply(null, 'info', img)", "roi.js", 1, &exception);
        EXPECT_TRUE(exception.isUndefined()) << setup << ": " << context->toString(exception);
        KsValue d = VXKernelScriptObjects::convertToFm(v);
        return render(d.getIfDictionary()->find("image")->getIfObject<FmImage>(), area);
    };
    std::vector<uint8_t> source = render(testImage().get(), DyRect{{0, 0}, {kW, 1}});
    // The handler moves the rectangle by the same 2 pixels as the kernel's sample, so everything
    // the kernel reads has been rendered. It also collects its third argument, to show that the
    // second argument of apply is passed through to it.
    std::vector<uint8_t> right = shifted(
        "var seen = []; shift.ROIHandler = function (i, r, info) { seen.push(info);"
        "return Vec(r.x + 2, r.y, r.width, r.height); }");
    for (int x = 0; x < 4; ++x) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(right[size_t(x * 4 + c)], source[size_t((x + 2) * 4 + c)], 1) << x;
        }
    }
    // This has to be asked after the rendering, since the render is what needs the region.
    EXPECT_EQ(eval("seen.length > 0 && seen[0]"), "info");
    // A vector of three components is itself a failure, so this picture is what the destination
    // rectangle alone gives. The other failing handlers are compared with it.
    std::vector<uint8_t> fallback = shifted("shift.ROIHandler = function () { return Vec(0, 0, 1); }");
    for (const char* failing :
         {"shift.ROIHandler = function () { return 5; }", "shift.ROIHandler = function () { throw new Error('no'); }",
          "shift.ROIHandler = function () { while (true) {} }"}) {
        // The endless loop belongs to the list as well. The engine has to stop it by itself, and
        // the interrupted function then counts as one that failed.
        EXPECT_EQ(shifted(failing), fallback) << failing;
    }
    // The direct answers of the callback.
    struct Case {
        const char* function;
        const char* raised;
    } cases[] = {
        {"function () { return 5; }", "ROIHandler must return a Vector"},
        {"function () { return Vec(1, 2, 3); }", "ROIHandler returned a vector of size < 4"},
        {"function () { throw 1; }", "Error executing ROI function"},
        {"function (i, r) { return Vec(r.x - 1, i, 3, 4); }", ""},
    };
    for (const Case& c : cases) {
        // The parentheses make the text an expression. Without them the script would begin with a
        // function declaration that has no name, which is a syntax error.
        EsValue fn = context->evaluate(std::string("(") + c.function + ")", "roi.js");
        std::string raised;
        DyRect dest{{5, 6}, {7, 8}};
        DyRect got = filter->callROIFunction(fn, 0, dest, EsValue(), &raised);
        EXPECT_EQ(raised, c.raised) << c.function;
        // An empty message stands for success. After a failure the destination, with its origin at
        // 5, must come back; the last function moves the origin to 5 - 1 = 4 and answers a height
        // of 4.
        if (*c.raised != '\0') {
            EXPECT_EQ(got.origin.x, 5) << c.function;
        } else {
            EXPECT_EQ(got.origin.x, 4);
            EXPECT_EQ(got.size.height, 4);
        }
    }
    // Without user information the destination comes back untouched.
    DyRect dest{{1, 2}, {3, 4}};
    // A null user information means that there is no function to call, so roiHandler has nothing
    // to ask and hands back the rectangle it was given.
    EXPECT_EQ(filter->roiHandler(0, dest, KsValue()).origin.x, 1);
    // In the editing pass, apply tries the function once and raises its failure.
    context->globalObject().set("editingPass", EsValue::boolean(true));
    // The same function passed silently in the loop above, where its failure only led to the
    // fallback. Here the error reaches whoever is writing the script, at the call of apply.
    EXPECT_EQ(eval("shift.ROIHandler = function () { return 5; }; shift.apply(null, null, img)"),
              "throws Error: ROIHandler must return a Vector");
    EXPECT_EQ(eval("shift.ROIHandler = function (i, r) { return r; }; typeof shift.apply(null, null, img)"), "object");
}

TEST_F(KernelScriptObjectsTest, FilterLookupAndApplication) {
    // A filter is found by its full name or by the short one, without the prefix and with a small
    // first letter. Arguments are counted from 1 in every message, as a filter call has no domain
    // or user information in front. Values that convert to nothing, such as null or a string, are
    // reported before the classes are compared. The function found can be kept and called again
    // with other arguments.
    check({
        {"typeof Filter.gaussianBlur", "function"},
        {"typeof Filter.FmGaussianBlur", "function"},
        {"Filter.x", "throws Error: x: no such filter"},
        {"Filter.noSuchThing", "throws Error: noSuchThing: no such filter"},
        {"Filter.gaussianBlur(img)", "throws Error: Incorrect number of arguments for filter"},
        {"Filter.gaussianBlur(null, 2, 0)", "throws Error: Argument 1 null or invalid"},
        {"Filter.gaussianBlur(img, 'a', 0)", "throws Error: Argument 2 null or invalid"},
        {"Filter.gaussianBlur(2, 2, 0)", "throws Error: Argument 1 doesn't match prototype: should be an image"},
        {"Filter.gaussianBlur(img, Vec(1, 2), 0)",
         "throws Error: Argument 2 doesn't match prototype: should be a number"},
        {"r(Filter.gaussianBlur(img, 2, 1).extent)", "0,0,9,7"},
        {"var f = Filter.gaussianBlur; f(img, 1, 1); r(f(img, 3, 1).extent)", "0,0,9,7"},
    });
    // The blur of a flat image is the same flat image.
    EsValue exception;
    Ref<FmColor> colour = FmColor::make(0.2, 0.4, 0.6, 1.0);
    // The colour image has no bounds of its own, so the script first passes it through k with an 8
    // × 8 shape and an amount of 1. The blur then gets a bounded image with unchanged colours.
    Ref<FmImage> flatImage = FmImage::makeWithColor(colour.get());
    context->globalObject().set("flat", VXKernelScriptObjects::makeImage(*context, KsDictionary{{"image", flatImage}}));
    EsValue blurred = context->evaluate("Filter.gaussianBlur(k.apply(Shape(0, 0, 8, 8), null, flat, 1), 1, 1)", "b.js",
                                        1, &exception);
    ASSERT_TRUE(exception.isUndefined()) << context->toString(exception);
    KsValue d = VXKernelScriptObjects::convertToFm(blurred);
    std::vector<uint8_t> px =
        render(d.getIfDictionary()->find("image")->getIfObject<FmImage>(), DyRect{{3, 3}, {2, 2}});
    // The 2 × 2 area at (3, 3) keeps three pixels to each side of the 8 × 8 shape, so the blur's
    // treatment of the edges does not reach into the comparison.
    std::vector<uint8_t> flat = render(flatImage.get(), DyRect{{3, 3}, {2, 2}});
    for (size_t i = 0; i < px.size(); ++i) {
        EXPECT_NEAR(px[i], flat[i], 2) << i;
    }
}

TEST_F(KernelScriptObjectsTest, SafeModeReachesOnlySafeFilters) {
    // Registers a filter made for this test, so the result does not depend on which of the
    // built-in filters carry the flag. Its output is the empty image, which is why the extent has
    // a width of 0.
    FmFilterDescription unsafe;
    unsafe.name = "FmScriptTestUnsafe";
    unsafe.attributes = KsDictionary{{kFmAttributeFilterName, "FmScriptTestUnsafe"}};
    unsafe.safe = false;
    unsafe.output = [](const FmFilter&) { return FmImage::emptyImage(); };
    FmFilter::registerFilter(unsafe);
    EXPECT_EQ(eval("Filter.FmScriptTestUnsafe().extent.width"), "0");
    EXPECT_EQ(eval("typeof Filter.scriptTestUnsafe"), "function");
    // The flag is changed after the same names have already been looked up with success. Each
    // lookup must ask the host again, as a remembered answer would let the filter through.
    host->safe = true;
    // The message is the same as for a name that does not exist, and both forms of the name are
    // refused.
    EXPECT_EQ(eval("Filter.FmScriptTestUnsafe"), "throws Error: FmScriptTestUnsafe: no such filter");
    EXPECT_EQ(eval("Filter.scriptTestUnsafe"), "throws Error: scriptTestUnsafe: no such filter");
    EXPECT_EQ(eval("typeof Filter.gaussianBlur"), "function");
}

TEST_F(KernelScriptObjectsTest, LogWritesOneEscapedLine) {
    struct Case {
        // The text passes through two readers: '\\n' in C++ is \n for the script, which makes a
        // real line break of it. In the expected column '\\n' is a backslash and an n, so the log
        // has to write control characters as visible escapes and one call can never make two
        // lines.
        const char* source;
        const char* logged;  // null: nothing
    } cases[] = {
        {"Log(Vec(1, 2))", "X= 1.000000 Y= 2.000000"},
        {"Log(Vec(1, 2, 3))", "X= 1.000000 Y= 2.000000 Z= 3.000000"},
        {"Log(Vec(1, 2, 3, 4))", "X= 1.000000 Y= 2.000000 Z= 3.000000 W= 4.000000"},
        {"Log(2.5)", "2.500000"},
        {"Log('plain')", "plain"},
        {"Log('two\\nlines\\r\\u001b[31m')", "two\\nlines\\r\\x1b[31m"},
        {"Log({})", "Log(): incorrect argument"},
        {"Log(true)", "Log(): incorrect argument"},
        {"Log(AffineTransform())", "{m11 = 1, m12 = 0, m21 = 0, m22 = 1, tX = 0, tY = 0}"},
        {"Log(1, 2)", nullptr},
        {"Log()", nullptr},
    };
    for (const Case& c : cases) {
        // Emptied before each call, so the comparison sees the messages of this case only.
        host->logged.clear();
        EXPECT_EQ(eval(c.source), "undefined") << c.source;
        // A wrong number of arguments is passed over in silence, while a single argument of the
        // wrong kind leaves a message. Neither raises an error, so a Log call cannot stop a
        // script.
        if (c.logged == nullptr) {
            EXPECT_TRUE(host->logged.empty()) << c.source;
        } else {
            EXPECT_EQ(host->logged, std::vector<std::string>{c.logged}) << c.source;
        }
    }
    host->logged.clear();
    eval("Log(Shape(0, 0, 2, 2))");
    ASSERT_EQ(host->logged.size(), 1u);
    // The wording for a shape is left open; the test only asks that a shape is accepted as an
    // argument.
    EXPECT_NE(host->logged[0], "Log(): incorrect argument");
}

TEST_F(KernelScriptObjectsTest, ConversionsForTheFramework) {
    // Evaluates without asking for an exception, as these sources are expected to run through.
    auto fm = [&](const char* source) { return VXKernelScriptObjects::convertToFm(context->evaluate(source, "c.js")); };
    EXPECT_EQ(fm("3").doubleValue(), 3);
    EXPECT_EQ(fm("Vec(1, 2)").getIfObject<FmVector>()->values(), (std::vector<double>{1, 2}));
    // Kept in a variable because t points into it. The pointer would not outlive a temporary.
    const KsValue transform = fm("AffineTransform().translate(2, 3)");
    auto* t = transform.getIfObject<FmVector>();
    ASSERT_NE(t, nullptr);
    // The matrix becomes a vector of six in the order m11, m12, m21, m22, tX, tY, so the
    // translation by 2 and 3 stands at the end.
    EXPECT_EQ(t->values(), (std::vector<double>{1, 0, 0, 1, 2, 3}));
    EXPECT_TRUE(fm("img").isDictionary());
    // Strings and plain objects become null and not an error. The callers turn that into their
    // "cannot be null" and "null or invalid" messages.
    EXPECT_TRUE(fm("'text'").isNull());
    EXPECT_TRUE(fm("({})").isNull());
    // Matching against parameter descriptions, by class and vector size rules.
    std::vector<KsDictionary> rect{
        KsDictionary{{kFmAttributeClass, "FmVector"}, {kFmAttributeType, kFmAttributeTypeRectangle}}};
    // No answer means a match; otherwise the text of the first mismatch comes back. A rectangle is
    // a vector of four, so this one passes and the vector of two below does not.
    EXPECT_FALSE(VXKernelScriptObjects::matchArguments({KsValue(FmVector::make(0, 0, 1, 1))}, rect));
    EXPECT_EQ(*VXKernelScriptObjects::matchArguments({KsValue(FmVector::make(0, 0))}, rect),
              "Argument 1 doesn't match prototype: Should be vector/array of dimension 0");
    std::vector<KsDictionary> other{KsDictionary{{kFmAttributeClass, "KsNumber"}},
                                    KsDictionary{{kFmAttributeClass, "FmMatrix"}}};
    // The number in front matches its description, so the message is about argument 2. A class the
    // matcher does not know is refused whatever the value is.
    EXPECT_EQ(*VXKernelScriptObjects::matchArguments({KsValue(1.0), KsValue(1.0)}, other),
              "Argument 2 doesn't match prototype: Unknown parameter class for kernel");
    // No arguments against no descriptions is a match, as for a kernel without parameters.
    EXPECT_FALSE(VXKernelScriptObjects::matchArguments({}, {}));
}

}  // namespace
