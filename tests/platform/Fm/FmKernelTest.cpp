// The kernel language: signatures and messages of the front end and the GLSL compiler, and
// kernels applied to samplers against a CPU reference on the OpenGL path and the software path.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Fm/FmContext.h"
#include "platform/Fm/FmEnginePrivate.h"
#include "platform/Fm/FmKernel.h"
#include "platform/Fm/FmKernelLanguage.h"
#include "platform/Ks/core/KsFormat.h"
#include "tests/platform/Fm/FmTestSupport.h"
#include "tests/support/GLTestSupport.h"

namespace {

using namespace fmtest;

// Compiles `src` and hands back its log. When `kernels` is given it is overwritten, even with an
// empty list, so a test can pass the same vector again after a good source and still see that a
// bad one yields nothing.
std::vector<FmKernelMessage> logOf(const std::string& src, std::vector<Ref<FmKernel>>* kernels = nullptr) {
    std::vector<FmKernelMessage> log;
    std::vector<Ref<FmKernel>> k = FmKernel::kernelsWithString(src, &log);
    if (kernels) *kernels = k;
    return log;
}

// The first message that is not a function name.
const FmKernelMessage* firstMessage(const std::vector<FmKernelMessage>& log) {
    // A good source still logs its function names, so null here means there was no error or
    // warning. The answer points into `log`: the caller has to keep that vector in a variable
    // while it uses the message.
    for (const FmKernelMessage& m : log)
        if (m.type != FmKernelMessageType::FunctionName) return &m;
    return nullptr;
}

class FmKernelTest : public BothPaths {
protected:
    // Compiles a source the test expects to be good and answers its first kernel, or null when
    // there is none. A warning passes, since the check looks for an error in the first message
    // that is not a name. Callers assert on the result before applying it.
    Ref<FmKernel> kernel(const std::string& src) {
        std::vector<FmKernelMessage> log;
        std::vector<Ref<FmKernel>> k = FmKernel::kernelsWithString(src, &log);
        const FmKernelMessage* m = firstMessage(log);
        // The text after `<<` is evaluated only when the expectation fails, and then `m` is not
        // null, so reading its line and description is fine.
        EXPECT_FALSE(m && m->type == FmKernelMessageType::Error) << m->line << ": " << m->description;
        return k.empty() ? nullptr : k[0];
    }

    // Compares `rect` of the image with the reference on both paths (±1 per 8-bit channel).
    void expectPixels(const char* what, const FmImage* image, const DyRect& rect,
                      const std::function<Px(int, int)>& reference) {
        // A fatal assertion here returns from this helper alone; the calling test goes on with its
        // next step.
        ASSERT_TRUE(image) << what;
        // `rect` has to be in whole pixels, because fractions would be cut off here and again at
        // the origin below.
        int w = int(rect.size.width), h = int(rect.size.height);
        for (FmContext* context : {gpu_.get(), bitmap_.get()}) {
            std::vector<uint8_t> px(size_t(w * h * 4), 0);
            ASSERT_TRUE(context->render(image, px.data(), size_t(w) * 4, rect, kFmFormatRGBA8, nullptr)) << what;
            int bad = 0;
            // Three bad pixels per context are enough to show a pattern without flooding the
            // output. The count starts anew for the second context, so a failure on one path does
            // not hide the other.
            for (int j = 0; j < h && bad < 3; ++j)
                for (int i = 0; i < w && bad < 3; ++i) {
                    // The buffer holds the top row first while y counts upwards. For a rect of
                    // origin (-3, -2) and size 15 x 11, row j = 0 is y = -2 + 11 - 1 = 8 and row j
                    // = 10 is y = -2.
                    int x = int(rect.origin.x) + i, y = int(rect.origin.y) + h - 1 - j;
                    Px want = reference(x, y);
                    for (int k = 0; k < 4; ++k) {
                        // The reference is rounded as an 8-bit channel would be: 0.5 becomes 127.5
                        // and then 128, so 127, 128 and 129 are accepted.
                        int expected = int(std::lround(std::clamp(want[k], 0.0, 1.0) * 255));
                        int got = px[size_t((j * w + i) * 4 + k)];
                        if (std::abs(got - expected) > 1) {
                            ADD_FAILURE() << what << " on " << context->description() << " at (" << x << ", " << y
                                          << ") channel " << k << ": " << got << " want " << expected;
                            // Leaving the channel loop after the first mismatch makes `bad` count
                            // pixels, not channels.
                            ++bad;
                            break;
                        }
                    }
                }
        }
    }
};

TEST(FmKernelLanguage, SignaturesBecomeParametersInSourceOrder) {
    std::vector<Ref<FmKernel>> kernels;
    std::vector<FmKernelMessage> log = logOf(R"(// two kernels and a helper
vec4 tinted(sampler s, __color c) { return sample(s, samplerCoord(s)) * c; }
kernel vec4 first(sampler src, float amount, vec2 centre, __color tint, vec3 v3, vec4 v4)
{
    return tinted(src, tint) * amount + vec4(centre, v3.x, v4.w);
}
/* a comment
   over lines */ kernel vec4 second(const in sampler a, sampler b, mat2 m) {
    return sample(a, m * destCoord()) + sample(b, destCoord());
}
)",
                                             &kernels);
    // The size is asserted, not just expected, because the lines below index into the vector.
    ASSERT_EQ(kernels.size(), 2u);
    EXPECT_EQ(kernels[0]->name(), "first");
    EXPECT_EQ(kernels[1]->name(), "second");
    // `size` is how many numbers a vector or matrix takes, so mat2 has 4. It is 0 for samplers,
    // plain numbers and colours: `__color` becomes FmColor with no size, where vec4 becomes
    // FmVector with 4.
    struct Want {
        const char* name;
        const char* cls;
        int size;
    };
    std::vector<Want> first = {{"src", "FmSampler", 0}, {"amount", "KsNumber", 0}, {"centre", "FmVector", 2},
                               {"tint", "FmColor", 0},  {"v3", "FmVector", 3},     {"v4", "FmVector", 4}};
    std::vector<Want> second = {{"a", "FmSampler", 0}, {"b", "FmSampler", 0}, {"m", "FmMatrix", 4}};
    // The pairs hold pointers, so nothing is copied and `want` has to be dereferenced. The count
    // is asserted first to keep the index valid in both lists.
    for (auto [kernel, want] : {std::pair{kernels[0].get(), &first}, std::pair{kernels[1].get(), &second}}) {
        ASSERT_EQ(kernel->parameters().size(), want->size()) << kernel->name();
        for (size_t i = 0; i < want->size(); ++i) {
            const FmKernelParameter& p = kernel->parameters()[i];
            EXPECT_EQ(p.name, (*want)[i].name);
            EXPECT_EQ(p.className, (*want)[i].cls) << p.name;
            EXPECT_EQ(p.vectorSize, (*want)[i].size) << p.name;
        }
    }
    EXPECT_EQ(kernels[1]->samplerCount(), 2);
    // The dictionaries carry the size only for vectors and matrices.
    KsArray dicts = kernels[0]->parameterDictionaries();
    // One dictionary per parameter in source order, so index 2 is `centre` and index 0 is the
    // sampler `src`.
    ASSERT_EQ(dicts.size(), 6u);
    EXPECT_EQ(*dicts[2].getIfDictionary()->findString(kFmKernelParameterName), "centre");
    EXPECT_EQ(*dicts[2].getIfDictionary()->findString(kFmAttributeClass), "FmVector");
    EXPECT_EQ(dicts[2].getIfDictionary()->findDouble(kFmVectorSize), 2.0);
    EXPECT_FALSE(dicts[0].getIfDictionary()->contains(kFmVectorSize));
    // One function-name entry per kernel, at its line, and nothing else.
    std::vector<FmKernelMessage> names = {{FmKernelMessageType::FunctionName, 3, "first"},
                                          {FmKernelMessageType::FunctionName, 8, "second"}};
    // Comparing the whole log also proves that the helper `tinted` gets no entry and that no
    // warning was raised.
    EXPECT_EQ(log, names);
}

// Each case holds one fault, and its first message other than a function name must have the right
// type, line and wording. `text` is a fragment, so the rest of a description may change freely.
TEST(FmKernelLanguage, MessagesCarryTheLineTheyReferTo) {
    struct Case {
        const char* source;
        FmKernelMessageType type;
        int line;
        const char* text;  // part of the description
    };
    using T = FmKernelMessageType;
    const Case cases[] = {
        // From the GLSL compiler, mapped back through the translation.
        {"kernel vec4 k(sampler s)\n{\n    vec4 c = sample(s, destCoord());\n    return c * y;\n}\n", T::Error, 4,
         "`y' undeclared"},
        {"/* one\ntwo\nthree */\nkernel vec4 k() {\n  return vec3(1.0);\n}\n", T::Error, 5, "return"},
        {"#define SHIFT(p) sample(s, (p) + vec2(1.0))\nkernel vec4 k(sampler s) {\n  return SHIFT(destCoord()) "
         "+ q;\n}\n",
         T::Error, 3, "`q' undeclared"},
        // From the front end.
        {"kernel vec3 k(sampler s) { return vec3(0.0); }", T::Error, 1, "must answer vec4"},
        {"\nkernel vec4 k(int n) { return vec4(n); }", T::Error, 2, "no parameter of type int"},
        {"kernel vec4 k(float a,\n float a) { return vec4(a); }", T::Error, 2, "declared twice"},
        {"kernel vec4 k(out float a) { return vec4(a); }", T::Error, 1, "inputs only"},
        {"kernel vec4 k() { return vec4(0.0); }\nkernel vec4 k() { return vec4(1.0); }", T::Error, 2, "defined twice"},
        {"kernel vec4 sample() { return vec4(0.0); }", T::Error, 1, "name of the kernel language"},
        {"vec4 f() { return vec4(0.0); }", T::Error, 0, "no kernel"},
        {"", T::Error, 0, "no kernel"},
        {"kernel vec4 k() {\n return vec4(0.0);\n", T::Error, 1, "not closed"},
        {"kernel vec4 k() { return vec4(0.0); }\n}", T::Error, 2, "unexpected '}'"},
        {"kernel vec4 k() { /* open\n\n return vec4(0.0); }", T::Error, 1, "unterminated comment"},
        {"#version 130\nkernel vec4 k() { return vec4(0.0); }", T::Error, 1, "#version"},
        {"kernel vec4 k() {\n #line 40\n return vec4(0.0); }", T::Error, 2, "#line"},
        {"kernel vec4 k() { float fmU = 1.0; return vec4(fmU); }", T::Error, 1, "reserved"},
        {"kernel vec4 k() { float a__b = 1.0; return vec4(a__b); }", T::Error, 1, "reserved"},
        {"kernel vec4 k() {\n return vec4(\"x\"); }", T::Error, 2, "unexpected character '\"'"},
        {"kernel vec4 k() { return vec4(0.0); } kernel", T::Error, 1, "ends inside"},
        {"vec4 f() { kernel vec4 g() { return vec4(0.0); } }", T::Error, 1, "must begin a function"},
        {"kernel vec4 k(sampler a, sampler b, sampler c, sampler d, sampler e, sampler f, sampler g, sampler h, "
         "sampler i) { return sample(a, destCoord()); }",
         T::Error, 1, "more than 8 samplers"},
        {"kernel vec4 k(mat4 a, mat4 b, mat4 c, mat4 d, float e) { return a[0] + b[0] + c[0] + d[0] + e; }", T::Error,
         1, "more than 64 numbers"},
        // A warning leaves the kernel usable.
        {"kernel vec4 k(sampler s,\n float unused) {\n return sample(s, destCoord());\n}", T::Warning, 1,
         "unused of kernel k is not used"},
    };
    for (const Case& c : cases) {
        std::vector<Ref<FmKernel>> kernels;
        std::vector<FmKernelMessage> log = logOf(c.source, &kernels);
        const FmKernelMessage* m = firstMessage(log);
        ASSERT_TRUE(m) << c.source;
        EXPECT_EQ(m->type, c.type) << c.source << "\n-> " << m->description;
        EXPECT_EQ(m->line, c.line) << c.source << "\n-> " << m->description;
        EXPECT_NE(m->description.find(c.text), std::string::npos) << c.source << "\n-> " << m->description;
        // An error empties the whole result, even when the source also holds a good kernel, as in
        // the case with a stray '}' after it. A warning leaves the kernel in place.
        EXPECT_EQ(kernels.empty(), c.type == T::Error) << c.source;
    }
}

// Kernels the GLSL compiler would overflow its stack or memory on are refused with their line, and
// the process goes on.
TEST(FmKernelLanguage, SourcesTheCompilerCannotSurviveAreRefused) {
    std::string sum = "kernel vec4 k(float u)\n{\n    return vec4(u";
    for (int i = 0; i < 20000; ++i) sum += " + u";
    sum += ");\n}\n";
    std::string bomb = "#define A0 u\n";
    for (int i = 1; i <= 40; ++i) bomb += KsFormat("#define A%d A%d A%d\n", i, i - 1, i - 1);
    bomb += "kernel vec4 k(float u) {\n    return vec4(A40);\n}\n";
    const std::pair<std::string, int> cases[] = {{sum, 3}, {bomb, 43}};
    for (const auto& [source, line] : cases) {
        std::vector<Ref<FmKernel>> kernels;
        std::vector<FmKernelMessage> log = logOf(source, &kernels);
        const FmKernelMessage* m = firstMessage(log);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->type, FmKernelMessageType::Error) << m->description;
        EXPECT_EQ(m->line, line) << m->description;
        // The wording matters here, because `u u` is no valid expression and would be an error
        // anyway. This fragment tells a refusal from an ordinary compiler message.
        EXPECT_NE(m->description.find("the kernel is refused"), std::string::npos) << m->description;
        EXPECT_TRUE(kernels.empty());
    }
}

// A source of many kernels is checked by the compiler once, not once per kernel (which cost the
// square of its length); an error still carries the line of the kernel it is in.
TEST(FmKernelLanguage, ASourceOfManyKernelsIsCheckedOnce) {
    std::string source;
    for (int i = 0; i < 300; ++i)
        source += KsFormat("kernel vec4 k%d(sampler s) { return sample(s, destCoord()) * %d.0; }\n", i, i);
    // The counter is compared as a difference, so compiles made by earlier tests do not disturb
    // the result.
    uint64_t before = detail::FmKernelValidationCompilesForTesting();
    std::vector<Ref<FmKernel>> kernels;
    std::vector<FmKernelMessage> log = logOf(source, &kernels);
    EXPECT_EQ(detail::FmKernelValidationCompilesForTesting() - before, 1u);
    EXPECT_EQ(kernels.size(), 300u);
    EXPECT_FALSE(firstMessage(log)) << firstMessage(log)->description;

    std::string broken = source;
    // The whole line is matched so that k250 alone is changed. The text has to follow the format
    // in the loop above: if it were not found, `replace` would throw std::out_of_range. The new
    // text has no line break, so the lines after it keep their numbers.
    const std::string at = "kernel vec4 k250(sampler s) { return sample(s, destCoord()) * 250.0; }";
    broken.replace(broken.find(at), at.size(), "kernel vec4 k250(sampler s) { return sample(s, destCoord()) * y; }");
    before = detail::FmKernelValidationCompilesForTesting();
    log = logOf(broken, &kernels);
    // Finding which kernel holds the error must not cost a further compile either.
    EXPECT_EQ(detail::FmKernelValidationCompilesForTesting() - before, 1u);
    const FmKernelMessage* m = firstMessage(log);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, FmKernelMessageType::Error);
    EXPECT_EQ(m->line, 251) << m->description;
    EXPECT_TRUE(kernels.empty());
}

// Each pass takes its own kernel and what it calls, not the whole source: a thousand one-line
// kernels make a thousand small passes, and what every pass shares is there once per pass.
TEST(FmKernelLanguage, APassHoldsItsKernelAndWhatItCalls) {
    std::string source = "#define GAIN 2.0\nfloat gain(float x) { return x * GAIN; }\n";
    constexpr int n = 1000;
    for (int i = 0; i < n; ++i)
        source += KsFormat("kernel vec4 k%d(sampler s) { return sample(s, destCoord()) * %s; }\n", i,
                           i % 2 ? "gain(1.0)" : "0.5");
    detail::FmKernelTranslation t = detail::FmTranslateKernelSource(source);
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.kernels.size(), size_t(n));
    size_t total = 0;
    // The first and last kernels, the second and one from the middle. Odd ones call `gain` and
    // even ones do not, so both kinds are covered.
    for (int i : {0, 1, 500, 999}) {
        SCOPED_TRACE(i);
        const std::string body = t.passBody(size_t(i));
        // The text in `helpers` is taken off, so `total` measures what a pass adds for its own
        // kernel.
        total += body.size() - t.helpers.size();
        // The leading space and the bracket make the search exact: " k1(" does not match k10 or
        // k100.
        EXPECT_NE(body.find(KsFormat(" k%d(", i)), std::string::npos);
        // Pass 0 is searched for k1 and the others for k0, so the name looked for is not the
        // pass's own.
        EXPECT_EQ(body.find(KsFormat(" k%d(", i == 0 ? 1 : 0)), std::string::npos) << "another kernel came along";
        // The macro is expected in every pass looked at, also in those of kernels 0 and 500, which
        // do not use it.
        EXPECT_NE(body.find("#define GAIN"), std::string::npos);
        // Searching for the return type with the name finds the definition; the call `gain(1.0)`
        // alone would not match.
        EXPECT_EQ(body.find("float gain(") != std::string::npos, i % 2 == 1) << "the helper goes where it is called";
        // Lines keep their numbers: the kernel's line is announced before it.
        EXPECT_NE(body.find(KsFormat("#line %d\n vec4 k%d(", i + 2, i)), std::string::npos) << body;
    }
    // About 200 characters for each of the four passes. A kernel line is some 70 characters long,
    // so one pass that carried all thousand kernels would go far beyond the 800 allowed.
    EXPECT_LT(total, 4u * 200u) << "a pass holds more than its kernel";

    // The source is still checked once, and its kernels answer.
    uint64_t before = detail::FmKernelValidationCompilesForTesting();
    std::vector<Ref<FmKernel>> kernels;
    std::vector<FmKernelMessage> log = logOf(source, &kernels);
    EXPECT_EQ(detail::FmKernelValidationCompilesForTesting() - before, 1u);
    EXPECT_EQ(kernels.size(), size_t(n));
    EXPECT_FALSE(firstMessage(log)) << firstMessage(log)->description;
}

TEST(FmKernelLanguage, CompilerLogLinesAreReadInBothForms) {
    std::vector<FmKernelMessage> m = detail::FmKernelMessagesFromCompilerLog(
        "0:3(12): error: `y' undeclared\n0:3(12): error: `y' undeclared\nERROR: 0:2: 'x' : undeclared\n"
        "0:90(1): warning: far away\nnot a message\n",
        10);
    std::vector<FmKernelMessage> want = {{FmKernelMessageType::Error, 3, "`y' undeclared"},
                                         {FmKernelMessageType::Error, 2, "'x' : undeclared"},
                                         {FmKernelMessageType::Warning, 0, "far away"}};
    EXPECT_EQ(m, want);
}

// The sharing is seen through the name of the pass that `apply` makes. It must be equal for equal
// sources although the kernel objects differ.
TEST(FmKernelLanguage, EqualSourcesShareOneProgram) {
    const char* src = "kernel vec4 k(sampler s) { return sample(s, destCoord()).bgra; }";
    std::vector<Ref<FmKernel>> a = FmKernel::kernelsWithString(src, nullptr);
    std::vector<Ref<FmKernel>> b = FmKernel::kernelsWithString(src, nullptr);
    // Differs from the first source in the swizzle alone. The kernel is again called k, so the
    // pass name cannot rest on the function name.
    std::vector<Ref<FmKernel>> c =
        FmKernel::kernelsWithString("kernel vec4 k(sampler s) { return sample(s, destCoord()).gbra; }", nullptr);
    ASSERT_TRUE(a.size() == 1 && b.size() == 1 && c.size() == 1);
    EXPECT_NE(a[0].get(), b[0].get());  // new objects: callbacks set on one stay on it
    Ref<FmImage> image = bitmapOf(source);
    // Nothing is rendered, so any image will do. It is passed as it is, since a sampler argument
    // also accepts an FmImage.
    auto pass = [&](FmKernel* k) { return k->apply({KsValue(image)}, {})->pass()->name; };
    EXPECT_EQ(pass(a[0].get()), pass(b[0].get()));
    EXPECT_NE(pass(a[0].get()), pass(c[0].get()));
}

// `apply` reports a bad argument by answering null and filling `error`, with the position counted
// from 1 and the parameter's name.
TEST(FmKernelLanguage, ArgumentsThatDoNotFitAreRefused) {
    std::vector<Ref<FmKernel>> k = FmKernel::kernelsWithString(
        "kernel vec4 k(sampler s, float f, vec3 v, __color c) { return sample(s, destCoord()) * f + vec4(v, 1.0) * "
        "c; }",
        nullptr);
    ASSERT_EQ(k.size(), 1u);
    Ref<FmImage> image = bitmapOf(source);
    // One fitting value per parameter. Each failing case drops one or swaps one for a wrong kind,
    // so there is a single thing for the message to name.
    KsValue s(image), f(0.5), v(FmVector::make({1, 2, 3})), c(FmColor::make(1, 0, 0));
    struct Case {
        std::vector<KsValue> args;
        const char* error;  // null: applies
    };
    // The second case shows the looser matches: an FmSampler where the first passes an image, and
    // a vector of four numbers as a colour. A vector of two is no colour, and neither is an empty
    // value.
    const Case cases[] = {
        {{s, f, v, c}, nullptr},
        {{KsValue(FmSampler::make(image.get(), FmWrapMode::Clamp)), f, v, KsValue(FmVector::make(1, 0, 0, 1))},
         nullptr},
        {{s, f, v}, "takes 4 arguments, not 3"},
        {{f, f, v, c}, "argument 1 (s) should be a sampler"},
        {{s, KsValue("x"), v, c}, "argument 2 (f) should be a number"},
        {{s, f, KsValue(FmVector::make(1, 2)), c}, "argument 3 (v) should be a vector of 3 numbers"},
        {{s, f, v, KsValue(FmVector::make(1, 2))}, "argument 4 (c) should be a colour"},
        {{s, f, v, KsValue()}, "argument 4 (c) should be a colour"},
    };
    for (const Case& t : cases) {
        // Declared inside the loop so that a message from one case cannot satisfy the next.
        std::string error;
        Ref<FmImage> out = k[0]->apply(t.args, {}, &error);
        if (!t.error) {
            EXPECT_TRUE(out) << error;
        } else {
            EXPECT_FALSE(out);
            EXPECT_NE(error.find(t.error), std::string::npos) << error;
        }
    }
}

// The wrap mode decides the domain. Clamping gives a colour at every point, so the domain is
// infinite, while black outside leaves the extent of the image.
TEST(FmSampler, OptionsAndDomains) {
    Ref<FmImage> image = bitmapOf(source);
    KsDictionary clampNearest;
    clampNearest.set(kFmSamplerWrapMode, kFmSamplerWrapClamp);
    clampNearest.set(kFmSamplerFilterMode, kFmSamplerFilterNearest);
    Ref<FmSampler> s = FmSampler::makeWithOptions(image.get(), &clampNearest);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->wrapMode(), FmWrapMode::Clamp);
    EXPECT_EQ(s->filterMode(), FmFilterMode::Nearest);
    EXPECT_EQ(s->options(), clampNearest);
    EXPECT_TRUE(s->domain()->isInfinite());
    // Without options the sampler is black outside and linear.
    Ref<FmSampler> plain = FmSampler::makeWithOptions(image.get(), nullptr);
    EXPECT_EQ(plain->wrapMode(), FmWrapMode::Black);
    EXPECT_EQ(plain->filterMode(), FmFilterMode::Linear);
    EXPECT_EQ(plain->domain()->extent(), DyRectMake(0, 0, kW, kH));
    // An unknown value makes the sampler fail instead of falling back to the default.
    KsDictionary bad;
    bad.set(kFmSamplerWrapMode, "repeat");
    EXPECT_FALSE(FmSampler::makeWithOptions(image.get(), &bad));
    EXPECT_FALSE(FmSampler::makeWithOptions(nullptr, nullptr));
    // An empty image has nothing to clamp to.
    Ref<FmSampler> empty = FmSampler::make(FmImage::emptyImage().get(), FmWrapMode::Clamp);
    EXPECT_FALSE(empty->domain()->isInfinite());
    EXPECT_TRUE(empty->domain()->region()->empty());
}

TEST_F(FmKernelTest, KernelsMatchTheirReferenceOnBothPaths) {
    Ref<FmImage> a = bitmapOf(source), b = bitmapOf(second);
    // Used where a case needs a certain wrap or filter mode; the others pass the image itself.
    auto sampler = [](FmImage* i, FmWrapMode w, FmFilterMode f) { return KsValue(FmSampler::make(i, w, f)); };
    // `around` covers x from -3 to 11 and y from -2 to 8, so the cases that use it also check what
    // is read beyond each edge of the 9 x 7 image.
    const DyRect image = DyRectMake(0, 0, kW, kH), around = DyRectMake(-3, -2, kW + 6, kH + 4);
    auto definition = [](const DyRect& r) { return FmKernelApplyOptions{FmFilterShape::makeWithRect(r), KsValue()}; };
    // `reference` gets whole pixel coordinates with y counting from the bottom, and answers
    // premultiplied RGBA.
    struct Case {
        const char* name;
        const char* source;
        std::vector<KsValue> args;
        FmKernelApplyOptions options;
        DyRect rect;
        std::function<Px(int, int)> reference;
    };
    // `destCoord()` is the centre of a pixel, so each reference adds 0.5 to x and y first. In the
    // linear cases the shift of (0.5, -0.25) then reads at (x + 1.0, y + 0.25), halfway between
    // columns x and x + 1 and three quarters of the way from row y - 1 to row y. The matrix case
    // swaps x and y, so it is drawn on a square of kH, where both swapped coordinates stay inside
    // the image.
    std::vector<Case> cases = {
        {"identity",
         "kernel vec4 k(sampler s) { return sample(s, samplerCoord(s)); }",
         {KsValue(a)},
         {},
         image,
         source},
        {"linear between pixels, black outside",
         "kernel vec4 k(sampler s) { return sample(s, destCoord() + vec2(0.5, -0.25)); }",
         {sampler(a.get(), FmWrapMode::Black, FmFilterMode::Linear)},
         definition(around),
         around,
         [](int x, int y) { return bilinear(x + 1.0, y + 0.25, false); }},
        {"linear, clamped to the edge",
         "kernel vec4 k(sampler s) { return sample(s, destCoord() + vec2(0.5, -0.25)); }",
         {sampler(a.get(), FmWrapMode::Clamp, FmFilterMode::Linear)},
         definition(around),
         around,
         [](int x, int y) { return bilinear(x + 1.0, y + 0.25, true); }},
        {"nearest, clamped to the edge",
         "kernel vec4 k(sampler s) { return sample(s, destCoord() + vec2(0.7, -0.6)); }",
         {sampler(a.get(), FmWrapMode::Clamp, FmFilterMode::Nearest)},
         definition(around),
         around,
         [](int x, int y) {
             // 0.5 + 0.7 gives x + 1.2 and 0.5 - 0.6 gives y - 0.1, so the pixel read is (x + 1, y
             // - 1). The index is clamped after the floor: at x = 8 column 9 becomes 8, and at y =
             // 0 row -1 becomes 0.
             return source(std::clamp(int(std::floor(x + 1.2)), 0, kW - 1),
                           std::clamp(int(std::floor(y - 0.1)), 0, kH - 1));
         }},
        {"helpers through a prototype, a macro and a constant, beside another kernel",
         "vec4 scaleBy(vec4 c, float f);\n"
         "const float kHalf = 0.5;\n"
         "float unused(float x) { return x * 3.0; }\n"
         "float halve(float x) { return x * kHalf; }\n"
         "#define SCALE(c) scaleBy(c, halve(1.0))\n"
         "kernel vec4 k(sampler s) { return SCALE(sample(s, destCoord())); }\n"
         "kernel vec4 other(sampler s) { return vec4(unused(1.0)); }\n"
         "vec4 scaleBy(vec4 c, float f) { return c * f; }\n",
         {KsValue(a)},
         {},
         image,
         [](int x, int y) {
             Px p = source(x, y);
             // `halve(1.0)` is 0.5 and it scales alpha together with the colours, as the kernel
             // multiplies the whole vec4.
             for (double& c : p) c *= 0.5;
             return p;
         }},
        {"colour and number",
         "kernel vec4 k(sampler s, __color c, float t) { return mix(sample(s, destCoord()), c, t); }",
         {KsValue(a), KsValue(FmColor::make(0.2, 0.4, 0.8, 0.5)), KsValue(0.25)},
         {},
         image,
         [](int x, int y) {
             // A colour reaches the kernel premultiplied: (0.2, 0.4, 0.8) at alpha 0.5 arrives as
             // (0.1, 0.2, 0.4, 0.5).
             Px s = source(x, y), c = {0.1, 0.2, 0.4, 0.5};
             Px r;
             for (int i = 0; i < 4; ++i) r[i] = s[i] * 0.75 + c[i] * 0.25;
             return r;
         }},
        {"vector and compare",
         "kernel vec4 k(vec2 edge, __color left, __color right) {\n"
         "    vec2 d = destCoord() - edge;\n"
         "    return compare(vec4(d.x), left, right) * compare(vec2(d.y), vec2(1.0), vec2(0.5)).x;\n}",
         {KsValue(FmVector::make(4, 3)), KsValue(FmColor::make(1, 0, 0, 1)), KsValue(FmColor::make(0, 0, 1, 1))},
         definition(image),
         image,
         [](int x, int y) {
             // `compare(x, a, b)` gives a where x is below 0 and b elsewhere. With the edge at (4,
             // 3), row 2 gives 2.5 - 3 = -0.5 and so 1.0, while row 3 gives 0.5 and so the factor
             // 0.5.
             double f = (y + 0.5 - 3 < 0) ? 1.0 : 0.5;
             return (x + 0.5 - 4 < 0) ? Px{f, 0, 0, f} : Px{0, 0, f, f};
         }},
        {"two samplers",
         "kernel vec4 k(sampler a, sampler b) { return sample(a, destCoord()) * sample(b, destCoord()).a; }",
         {KsValue(a), KsValue(b)},
         {},
         image,
         [](int x, int y) {
             Px s = source(x, y);
             // The second pattern's alpha is 0.6 in even columns and 1 in odd ones, so the factor
             // changes from pixel to pixel.
             double t = second(x, y)[3];
             return Px{s[0] * t, s[1] * t, s[2] * t, s[3] * t};
         }},
        {"an empty image reads as transparent",
         "kernel vec4 k(sampler e, sampler s) { return sample(e, destCoord()) + vec4(0.0, 0.0, 0.0, 0.25) + "
         "sample(s, destCoord()) * 0.0; }",
         {KsValue(FmImage::emptyImage()), KsValue(a)},
         definition(image),
         image,
         [](int, int) {
             // The empty image adds nothing and the other sampler is multiplied by zero, so what
             // remains is the constant alpha of 0.25.
             return Px{0, 0, 0, 0.25};
         }},
        {"unpremultiply, change, premultiply",
         "kernel vec4 k(sampler s) { vec4 c = unpremultiply(sample(s, destCoord()));\n"
         "  return premultiply(vec4(c.r, 1.0 - c.g, c.b * 0.5, c.a)); }",
         {KsValue(a)},
         {},
         image,
         [](int x, int y) {
             Px s = source(x, y);
             // Pixel (3, 2) has alpha 0. The reference must not divide by it, and the kernel has
             // to give transparent black there too.
             if (s[3] <= 0) return Px{0, 0, 0, 0};
             return Px{s[0], (1 - s[1] / s[3]) * s[3], s[2] * 0.5, s[3]};
         }},
        {"sampler geometry",
         "kernel vec4 k(sampler s) {\n"
         "  vec4 e = samplerExtent(s);\n"
         "  vec2 t = (samplerTransform(s, destCoord()) - samplerOrigin(s)) / samplerSize(s);\n"
         "  return vec4(t, e.z / 16.0, 1.0) * compare(-e.w, 1.0, 0.0); }",
         {KsValue(a)},
         definition(image),
         image,
         [](int x, int y) {
             // The extent is 9 wide, so blue is 9 / 16. The transformed position divided by the
             // size runs from 0 to 1 across the image, sampled at pixel centres. The `compare` in
             // the kernel gives 1 for a positive height; otherwise the whole pixel would be zero.
             return Px{(x + 0.5) / kW, (y + 0.5) / kH, kW / 16.0, 1};
         }},
        {"matrix",
         "kernel vec4 k(sampler s, mat2 m) { return sample(s, m * destCoord()); }",
         {sampler(a.get(), FmWrapMode::Black, FmFilterMode::Nearest), KsValue(FmVector::make({0, 1, 1, 0}))},
         definition(DyRectMake(0, 0, kH, kH)),
         DyRectMake(0, 0, kH, kH),
         [](int x, int y) { return source(y, x); }},
    };
    // A kernel that does not compile or apply ends the test at that case, while wrong pixels are
    // reported and the next case still runs.
    for (const Case& c : cases) {
        Ref<FmKernel> k = kernel(c.source);
        ASSERT_TRUE(k) << c.name;
        std::string error;
        Ref<FmImage> out = k->apply(c.args, c.options, &error);
        ASSERT_TRUE(out) << c.name << ": " << error;
        expectPixels(c.name, out.get(), c.rect, c.reference);
    }
}

TEST_F(FmKernelTest, DefinitionAndRegionOfInterest) {
    Ref<FmImage> a = bitmapOf(source);
    Ref<FmKernel> k = kernel("kernel vec4 k(sampler s) { return sample(s, destCoord() + vec2(4.0, 0.0)); }");
    ASSERT_TRUE(k);
    // Nearest filtering makes each read hit exactly one source pixel, and black wrapping makes a
    // read outside show as transparent.
    KsValue nearest(FmSampler::make(a.get(), FmWrapMode::Black, FmFilterMode::Nearest));
    // The definition bounds the result.
    FmKernelApplyOptions options{FmFilterShape::makeWithRect(DyRectMake(0, 0, 5, kH)), KsValue("info")};
    EXPECT_EQ(k->apply({nearest}, options)->extent(), DyRectMake(0, 0, 5, kH));
    // Without a definition the result is infinite, although the sampler's own domain is just the
    // image.
    EXPECT_TRUE(k->apply({nearest}, {})->isInfinite());
    // Without a callback the kernel reads where it draws: 4 pixels to the right lie outside.
    const DyRect left = DyRectMake(0, 0, 5, kH);
    // The destination covers columns 0 to 4, and so does the region read. Column 0 finds source
    // column 4 inside it, but column 1 wants column 5 and gets transparent black, though the image
    // has that pixel.
    expectPixels("no callback", k->apply({nearest}, options).get(), left, [](int x, int y) {
        return x + 4 < 5 ? source(x + 4, y) : Px{0, 0, 0, 0};
    });
    // The callback widens what is read; it sees the sampler index and the user information.
    std::atomic<int> calls{0}, badInfo{0};
    k->setROICallback([&](int index, const DyRect& dest, const KsValue& info) {
        ++calls;
        if (index != 0 || info != KsValue("info")) ++badInfo;
        // For destination columns 0 to 4 this asks for 4 to 8, exactly what the kernel reads, so
        // all five columns now come out right.
        return DyRectOffset(dest, 4, 0);
    });
    EXPECT_TRUE(k->hasROICallback());
    expectPixels("callback", k->apply({nearest}, options).get(), left, [](int x, int y) { return source(x + 4, y); });
    // Without this check a callback that was not called at all would leave `badInfo` at 0 and
    // pass.
    EXPECT_GT(calls.load(), 0);
    EXPECT_EQ(badInfo.load(), 0);
    // A callback that fails, or answers nothing usable, reads where the destination is.
    for (auto answer :
         {std::function<DyRect()>([]() -> DyRect { throw 1; }), std::function<DyRect()>([] { return DyRectNull(); }),
          std::function<DyRect()>([] { return DyRectMake(NAN, 0, 1, 1); })}) {
        // `answer` is captured by value, so the callback does not depend on the loop variable. The
        // three answers are a thrown int, which is no std::exception, a null rect and a rect with
        // a NaN origin.
        k->setROICallback([answer](int, const DyRect&, const KsValue&) { return answer(); });
        expectPixels("fallback", k->apply({nearest}, options).get(), left, [](int x, int y) {
            return x + 4 < 5 ? source(x + 4, y) : Px{0, 0, 0, 0};
        });
    }
    // A region away from the image renders nothing of it: reads give transparent black.
    Ref<FmKernel> here = kernel("kernel vec4 k(sampler s) { return sample(s, destCoord()); }");
    here->setROICallback([](int, const DyRect&, const KsValue&) { return DyRectMake(100, 100, 2, 2); });
    expectPixels("region away", here->apply({nearest}, options).get(), left, [](int, int) { return Px{0, 0, 0, 0}; });
    k->setROICallback(nullptr);
    EXPECT_FALSE(k->hasROICallback());
}

}  // namespace

namespace {

// Kernels compiled, applied and rendered on several threads at once, each with its own bitmap
// context: equal sources share one compile, and every thread gets its own right pixels.
TEST(FmKernelThreads, CompilesAndRendersOnSeveralThreadsAtOnce) {
    VX_ASSERT_GL_AVAILABLE();
    Ref<FmImage> a = bitmapOf(source);
    // The threads share this counter, so it is atomic. A thread that fails adds to it and returns,
    // and the one expectation after the joins reports the outcome.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Two threads share a source, two have their own.
            double gain = t < 2 ? 0.5 : 0.25 * t;
            // The gain is written into the source text, so equal gains make equal sources. Two
            // decimals hold 0.5 and 0.75 exactly, so the kernel and the reference below multiply
            // by the same number.
            std::string src = KsFormat("kernel vec4 k(sampler s) { return sample(s, destCoord()) * %.2f; }", gain);
            std::vector<Ref<FmKernel>> k = FmKernel::kernelsWithString(src, nullptr);
            Ref<FmContext> bitmap = FmContext::makeBitmapContext(nullptr);
            if (k.size() != 1 || !bitmap) {
                ++wrong;
                return;
            }
            Ref<FmImage> out = k[0]->apply({KsValue(a)}, {FmFilterShape::makeWithRect(DyRectMake(0, 0, kW, kH)), {}});
            std::vector<uint8_t> px(size_t(kW * kH * 4));
            if (!out || !bitmap->render(out.get(), px.data(), size_t(kW) * 4, DyRectMake(0, 0, kW, kH), kFmFormatRGBA8,
                                        nullptr)) {
                ++wrong;
                return;
            }
            for (int j = 0; j < kH; ++j)
                for (int i = 0; i < kW; ++i)
                    for (int c = 0; c < 4; ++c) {
                        // The same flip as in `expectPixels`: row j of the buffer is y = kH - 1 -
                        // j. No clamp is needed, as the source values are within 0 to 1 and the
                        // gain is below 1.
                        int want = int(std::lround(source(i, kH - 1 - j)[size_t(c)] * gain * 255));
                        if (std::abs(px[size_t((j * kW + i) * 4 + c)] - want) > 1) ++wrong;
                    }
        });
    // The threads hold `a` and `wrong` by reference, so they must be joined before the counter is
    // read and before this function returns.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
