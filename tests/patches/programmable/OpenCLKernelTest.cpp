// The OpenCL kernel patch on PoCL's CPU device: the function list and the signature parser with the
// ports they make, work sizes, builds through the program cache (one per text and device within
// this binary), buffer and value arguments of a run, the information strings, the shared text of
// a composition and safe mode.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "patches/programmable/VXOpenCL.h"
#include "platform/Ks/core/KsKeyValueObserving.h"
#include "render/VXGraphicsContext.h"
#include "runtime/VXArray.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXContext.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXScalarPorts.h"
#include "streams/VXCLContext.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/streams/CLTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

// Both `const` pointers become the input ports "a" and "b", and the plain `__global` pointer
// becomes the output port "c". Tests that need a text of their own, such as those counting builds,
// append a comment or a second kernel to this one.
const char* const kAdd =
    "__kernel void add(__global const float *a, __global const float *b, __global float *c)\n"
    "{\n"
    "    int i = get_global_id(0);\n"
    "    c[i] = a[i] + b[i];\n"
    "}\n";

// A null list gives an empty vector. Each key is dereferenced as a string without a check, so the
// list must hold string keys.
std::vector<std::string> keysOf(const GFList* list) {
    std::vector<std::string> keys;
    for (size_t i = 0; list && i < list->count(); ++i) keys.push_back(*list->keyAtIndex(i).getIfString());
    return keys;
}

std::vector<std::string> customKeys(const std::vector<GFPort*>& ports) {
    std::vector<std::string> keys;
    for (GFPort* p : ports) keys.push_back(*p->key());
    return keys;
}

// The element count is `values.size() / components`, but the copy covers every value, so the size
// has to be a multiple of `components`. With 16 values, one component makes 16 elements and four
// components would make 4.
Ref<VXStream> floatStream(const std::vector<float>& values, uint32_t components = 1) {
    Ref<VXArray> array = VXArray::make(values.size() / components, components, kVXArrayTypeFloat);
    std::memcpy(array->array(), values.data(), values.size() * sizeof(float));
    return VXStream::makeWithArray(array.get(), nullptr);
}

// Copies the numbers out of the port's stream, so the result stays valid when a later run replaces
// the stream. An empty vector stands for "no stream" or "not backed by an array". `elementSize()`
// counts the values in an element here, not bytes: 4 elements of float4 give 16 values. `T` is not
// checked against the array's type, so the caller must name the type the kernel wrote.
template <class T>
std::vector<T> valuesOf(VXStructurePort* port) {
    auto* stream = ksCast<VXStream>(port->structureValue());
    if (!stream) return {};
    VXArray* array = stream->sourceRepresentation().getIfObject<VXArray>();
    if (!array) return {};
    const T* data = static_cast<const T*>(array->array());
    return std::vector<T>(data, data + array->count() * array->elementSize());
}

// googletest builds a new fixture for each test, so every test gets its own root patch and
// context. What outlives a test is held statically: the build cache, its build counter, and the
// test switches of `VXOpenCL`. Tests that touch those take a unique text or restore the switch.
class OpenCLKernel : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<cl_device_id> devices;
        VX_ASSERT_CL_DEVICES(devices);
        // A fatal failure here skips the test body, so tests can dereference the shared context
        // without checking it again.
        ASSERT_TRUE(VXOpenCLKernelContext());
    }
    // A patch with `source` in a root patch, set up on a plain context.
    Ref<VXOpenCL> start(const std::string& source, const GFIdentifier& identifier = std::nullopt) {
        Ref<VXOpenCL> patch = GFNode::make<VXOpenCL>(identifier);
        // The identifier decides the mode: a patch made without one keeps its own text under
        // "sourceCode", while one made with an identifier takes the text shared by the composition
        // under "globalSourceCode". The text is set before the patch joins the root, so its
        // kernels and ports are ready once this helper returns, without a run.
        patch->setSource(source, patch->useLocalKernel() ? "sourceCode" : "globalSourceCode");
        // This has to be an EXPECT: the ASSERT macros return without a value, which a function
        // returning a patch does not allow.
        EXPECT_TRUE(root->addSubpatch(patch.get()));
        return patch;
    }
    // A failing ASSERT leaves just this helper; the calling test goes on and fails at its next
    // check.
    void run() { ASSERT_TRUE(context->startRenderingPatch(root.get(), nullptr)); }
    void TearDown() override {
        // Only the root is stopped, and only through this fixture's context. A test that renders
        // another patch or uses another context has to stop it itself.
        if (root && root->isRendering()) context->stopRenderingPatch(root.get());
    }
    // A port of another class gives null, and most callers use the result directly, so the key has
    // to name a buffer argument of the selected kernel.
    VXStructurePort* structure(VXPatch* patch, const std::string& key) {
        return ksCast<VXStructurePort>(patch->portForKey(key));
    }
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXContext> context = makeRef<VXContext>();
};

}  // namespace

TEST(OpenCLKernelSource, FunctionsAndKernelsAreListedWithTheLineOfTheirParenthesis) {
    const std::string source =
        "// helpers\n"
        "\n"
        "__constant float table[2] = {1, 2};\n"
        "struct pair { float a; float b; };\n"
        "// was: float twice(int x)\n"
        "float twice(float x)\n"
        "{ return 2 * x; }\n"
        "__kernel void first(__global float *out) { out[0] = twice(1); }\n"
        "\n"
        "__kernel\nvoid second(int n) { if (n) { } }\n";
    std::vector<VXOpenCL::FunctionEntry> functions, kernels;
    VXOpenCL::parseFunctionsAndKernels(source, &functions, &kernels);
    using E = VXOpenCL::FunctionEntry;
    // The structure is listed under its tag; the constant array and the commented header are not.
    EXPECT_EQ(functions, (std::vector<E>{{"pair", 3}, {"twice", 5}}));
    EXPECT_EQ(kernels, (std::vector<E>{{"first", 7}, {"second", 10}}));
}

TEST(OpenCLKernelSource, SignaturesGiveTypedPortsOrAParseError) {
    // One argument list with the port keys expected on each side, in order. When `error` is set,
    // the two key lists are not looked at.
    struct Case {
        const char* signature;
        std::vector<std::string> inputs, outputs;
        const char* error;  // null for success
    };
    // A float4 value spreads over four ports, `_X` to `_W`, while a `__local` pointer gets a port
    // for its size, since the host has no contents to give it. `inputData` lacks `const` and is
    // still expected among the inputs, where `result`, declared the same way, is an output.
    // Spacing matters too: a blank before the comma or a tab after the type is a parse error.
    const Case cases[] = {
        {"__global const float *a, __global const float *b, __global float *c", {"a", "b"}, {"c"}, nullptr},
        {"__global float *inputData, __global float *result", {"inputData"}, {"result"}, nullptr},
        {"float4 v, int n, bool on, short s", {"v_X", "v_Y", "v_Z", "v_W", "n", "on", "s"}, {}, nullptr},
        {"__global unsigned char *bytes, unsigned int count", {"count"}, {"bytes"}, nullptr},
        {"__local float *scratch, __global float *out", {"scratch-Input-Argument-Dim"}, {"out"}, nullptr},
        // A "*" standing alone makes a value of the element type.
        {"float * a", {"a"}, {}, nullptr},
        {"__global float* a", {}, {"a"}, nullptr},
        {"", {}, {}, nullptr},
        {"int a , int b", {}, {}, "Error parsing kernel arguments"},
        {"int\ta", {}, {}, "Error parsing kernel arguments"},
        {"double d", {}, {}, "Error parsing kernel arguments"},
        {"size_t n", {}, {}, "Error parsing kernel arguments"},
        {"int a, float a", {}, {}, "Error parsing kernel arguments"},
        // Wider vectors would key two ports alike.
        {"float8 v", {}, {}, "Error parsing kernel arguments"},
        {"__global float16 *v", {}, {}, "Error parsing kernel arguments"},
        // A width of more digits than any number holds is no width either.
        {"float99999999999999999999999 v", {}, {}, "Error parsing kernel arguments"},
        {"__global int184467440737095516160 *v", {}, {}, "Error parsing kernel arguments"},
    };
    // One patch parses all the cases in turn, so each successful parse must also clear away the
    // ports of the case before. The empty signature shows it: it follows a case that made the
    // output "a" and expects no ports at all.
    Ref<VXOpenCL> patch = GFNode::make<VXOpenCL>();
    for (const Case& c : cases) {
        const std::string source = std::string("__kernel void k(") + c.signature + ") { }\n";
        KsDictionary status = patch->_parseKernel(source, "k");
        if (c.error) {
            EXPECT_EQ(status.findString("message") ? *status.findString("message") : "", c.error) << c.signature;
            // A status without the "error" flag counts as false here, so a message alone is not
            // enough to pass.
            EXPECT_TRUE(status.findBool("error").value_or(false)) << c.signature;
            continue;
        }
        // Success is an empty dictionary, not one with "error" set to false.
        EXPECT_TRUE(status.empty()) << c.signature;
        EXPECT_EQ(customKeys(patch->flattenedParameterPorts()), c.inputs) << c.signature;
        EXPECT_EQ(customKeys(patch->flattenedResultPorts()), c.outputs) << c.signature;
    }
    // Port classes follow the element types.
    ASSERT_TRUE(
        patch->_parseKernel("__kernel void k(float4 v, int n, bool on, short s, __global float *o) {}", "k").empty());
    EXPECT_TRUE(ksCast<VXNumberPort>(patch->portForKey("v_W")));
    EXPECT_TRUE(ksCast<VXIndexPort>(patch->portForKey("n")));
    EXPECT_TRUE(ksCast<VXBooleanPort>(patch->portForKey("on")));
    // A short gets a number port rather than an index port, so it can be handed fractions and
    // negative values. ValueArgumentsConvertByType checks how those are brought into range.
    EXPECT_TRUE(ksCast<VXNumberPort>(patch->portForKey("s")));
    EXPECT_TRUE(ksCast<VXStructurePort>(patch->portForKey("o")));
    // "void" is taken out of the name before comparing, so such a kernel is never found.
    KsDictionary missing = patch->_parseKernel("__kernel void voidless(int a) {}", "voidless");
    // With "void" removed, "voidless" shrinks to "less", which no longer equals the name asked
    // for.
    EXPECT_EQ(*missing.findString("message"), "Could not find kernel");
}

TEST(OpenCLKernelSource, AnArgumentThatChangesSidesKeepsOneKey) {
    Ref<VXOpenCL> patch = GFNode::make<VXOpenCL>();
    ASSERT_TRUE(patch->_parseKernel("__kernel void k(__global const float *x, __global float *y) {}", "k").empty());
    // The second signature swaps the `const`, so "x" turns from input to output and "y" the other
    // way. The lists below hold exactly one key each, so the port on the former side has to be
    // gone and the new one must take the plain key, without a suffix.
    ASSERT_TRUE(patch->_parseKernel("__kernel void k(__global float *x, __global const float *y) {}", "k").empty());
    EXPECT_EQ(customKeys(patch->flattenedParameterPorts()), std::vector<std::string>{"y"});
    EXPECT_EQ(customKeys(patch->flattenedResultPorts()), std::vector<std::string>{"x"});
}

TEST(OpenCLKernelSource, OptionPortsComeFirstAndAreNamedFromTheClassTexts) {
    Ref<VXOpenCL> patch = GFNode::make<VXOpenCL>();
    // With the automatic sizes off, the user supplies them: this switch brings in the Local-Dim
    // and Global-Dim ports, and the next one a size port for each output buffer.
    patch->setAutomaticThreadDimensions(false);
    patch->setAutomaticOutputDimensions(false);
    ASSERT_TRUE(patch->_parseKernel("__kernel void k(__global const float *a, __global float *out) {}", "k").empty());
    // `parameterList()` names a group of ports once, so "Global-Dim" stands for its X, Y and Z
    // ports. The thread sizes come before the arguments of the kernel and the output size after
    // them.
    EXPECT_EQ(keysOf(patch->parameterList()),
              (std::vector<std::string>{"Local-Dim", "Global-Dim", "a", "out-Argument-Dim"}));
    // A missing port gives "none" and a port without a name gives an empty string, so a failure
    // below tells the two apart.
    auto name = [&](const std::string& key) {
        GFPort* port = patch->portForKey(key);
        if (!port) return std::string("none");
        std::optional<KsDictionary> attributes = port->attributes();
        const std::string* text = attributes ? attributes->findString("name") : nullptr;
        return text ? *text : std::string();
    };
    EXPECT_EQ(name("Global-Dim_Y"), "Global Size (Y)");
    EXPECT_EQ(name("Local-Dim_Z"), "Local Size (Z)");
    // The size port of a plain buffer has no axis in its key, yet its shown name carries "(X)".
    EXPECT_EQ(name("out-Argument-Dim"), "out Size (X)");
}

TEST(OpenCLKernelWorkSizes, DivisorSearchAndAutomaticSizes) {
    // Despite its name this is not the greatest common divisor, which would be 16 for 720 and 256.
    // The result has to divide the first number and stay within the second: 720 = 5 * 144 and 144
    // <= 256. It need not be the largest such number either, as 240 would fit too, so these values
    // pin down the search itself.
    EXPECT_EQ(VXOpenCL::_GCD(720, 256), 144u);
    EXPECT_EQ(VXOpenCL::_GCD(100, 16), 4u);
    EXPECT_EQ(VXOpenCL::_GCD(96, 64), 32u);
    EXPECT_EQ(VXOpenCL::_GCD(0, 64), 1u) << "a zero size divides nothing";
    // `kUnset` marks a size nobody gave. It differs from 0, which can arrive as a real value, as
    // in the last case of the table.
    constexpr uint64_t U = VXOpenCL::kUnset;
    const std::array<uint64_t, 3> none{U, U, U};
    // `count` is the length of a buffer, `width`, `height` and `depth` are those of an image, and
    // `W` is the largest number of work items in a group. `global` and `local` are the sizes set
    // by hand.
    struct Case {
        uint64_t count, width, height, depth;
        bool automatic;
        std::array<uint64_t, 3> global, local;
        uint64_t W;
        std::array<uint64_t, 3> wantGlobal, wantLocal;
        uint32_t globalCount, localCount;
    };
    // Each local size divides its global size, and the product over the axes stays within W: 1920
    // x 1080 gets 64 x 4 = 256 items, with 1920 / 64 = 30 and 1080 / 4 = 270 groups. Sizes given
    // by hand are kept, as 8 x 8 is, while a local size of 0 asks for a search, so 100 gets 20.
    // Unused axes come out as 0 and are left out of the counts; with nothing set at all, both
    // counts are 0.
    const Case cases[] = {
        {1000, U, U, U, true, none, none, 256, {1000, 0, 0}, {40, 0, 0}, 1, 1},
        {U, 1920, 1080, U, true, none, none, 256, {1920, 1080, 0}, {64, 4, 0}, 2, 2},
        {U, 512, 512, U, true, none, none, 256, {512, 512, 0}, {16, 16, 0}, 2, 2},
        {U, 100, 100, 100, true, none, none, 256, {100, 100, 100}, {4, 4, 4}, 3, 3},
        {U, U, U, U, false, {100, 0, 0}, {0, 0, 0}, 256, {100, 0, 0}, {20, 0, 0}, 1, 1},
        {U, U, U, U, false, {64, 64, 0}, {8, 8, 0}, 256, {64, 64, 0}, {8, 8, 0}, 2, 2},
        {1000, U, U, U, true, none, none, 1, {1000, 0, 0}, {1, 0, 0}, 1, 1},
        {U, U, U, U, true, none, none, 256, {0, 0, 0}, {0, 0, 0}, 0, 0},
        // A zero height counts as unset instead of dividing by zero.
        {U, 640, 0, U, true, none, none, 256, {640, 0, 0}, {128, 0, 0}, 1, 1},
    };
    for (const Case& c : cases) {
        VXOpenCL::WorkSizes s =
            VXOpenCL::computeWorkSizes(c.count, c.width, c.height, c.depth, c.automatic, c.global, c.local, c.W);
        EXPECT_EQ(s.global, c.wantGlobal) << c.count << " " << c.width << " W " << c.W;
        EXPECT_EQ(s.local, c.wantLocal) << c.count << " " << c.width << " W " << c.W;
        EXPECT_EQ(s.globalCount, c.globalCount);
        EXPECT_EQ(s.localCount, c.localCount);
    }
}

TEST_F(OpenCLKernel, AddKernelSumsThousandElementsAndShowsItsSizes) {
    Ref<VXOpenCL> patch = start(kAdd);
    EXPECT_TRUE(patch->hasKernel());
    // The names are ready before rendering starts, because setting the text already parsed and
    // built it.
    EXPECT_EQ(patch->kernelNames(), std::vector<std::string>{"add"});
    EXPECT_EQ(customKeys(patch->flattenedParameterPorts()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(customKeys(patch->flattenedResultPorts()), std::vector<std::string>{"c"});
    patch->setSettingsVisible(true);
    run();
    std::vector<float> a(1000), b(1000);
    // Both inputs change with the index, so an element read from the wrong place shows in the sum.
    // All the values and sums are whole numbers or halves, which a float holds exactly.
    for (int i = 0; i < 1000; ++i) {
        a[size_t(i)] = float(i) * 0.5f;
        b[size_t(i)] = float(1000 - i);
    }
    // Without both inputs the run waits, successfully, and makes nothing.
    structure(patch.get(), "a")->setStructureValue(KsValue(Ref<KsObject>(floatStream(a))));
    // Waiting for an input is not a failure: `execute` returns true, and the empty output port is
    // the one sign that no kernel ran.
    EXPECT_TRUE(patch->execute(context.get(), 0, KsDictionary()));
    EXPECT_FALSE(structure(patch.get(), "c")->structureValue());
    structure(patch.get(), "b")->setStructureValue(KsValue(Ref<KsObject>(floatStream(b))));
    ASSERT_TRUE(patch->execute(context.get(), 0, KsDictionary()));
    std::vector<float> c = valuesOf<float>(structure(patch.get(), "c"));
    ASSERT_EQ(c.size(), 1000u);
    for (size_t i = 0; i < c.size(); ++i) ASSERT_FLOAT_EQ(c[i], a[i] + b[i]) << i;
    // The local size depends on the device the test meets, so the expected one is computed from
    // that device's limit instead of being written down. This checks that the patch uses and shows
    // the computed size; the search itself is checked in DivisorSearchAndAutomaticSizes.
    VXOpenCL::WorkSizes expected =
        VXOpenCL::computeWorkSizes(1000, VXOpenCL::kUnset, VXOpenCL::kUnset, VXOpenCL::kUnset, true, {}, {},
                                   VXOpenCLKernelContext()->deviceMaxWorkGroupSize());
    EXPECT_EQ(patch->globalWorkSizeString(), "Global Size: 1000, 0, 0");
    EXPECT_EQ(patch->localWorkSizeString(), "Local Size: " + std::to_string(expected.local[0]) + ", 0, 0");
    EXPECT_EQ(patch->inputArgumentsInfoString(),
              "0: Buffer, Count = 1000, Component Count = 1, Type = Float\n"
              "1: Buffer, Count = 1000, Component Count = 1, Type = Float\n");
    // Inputs and outputs are numbered separately from 0, so "c", the third argument of the kernel,
    // is output 0.
    EXPECT_EQ(patch->outputArgumentsInfoString(), "0: Buffer, Count = 1000, Component Count = 1, Type = Float\n");
    EXPECT_NE(patch->computeDeviceString(), "Device: Unknown");
    // A changed input is read again.
    b[7] = 100;
    structure(patch.get(), "b")->setStructureValue(KsValue(Ref<KsObject>(floatStream(b))));
    ASSERT_TRUE(patch->execute(context.get(), 0, KsDictionary()));
    // a[7] is 3.5, so the new b[7] gives 3.5 + 100 = 103.5, where the first run gave 3.5 + 993 =
    // 996.5. A buffer kept from that run would show the old sum.
    EXPECT_FLOAT_EQ(valuesOf<float>(structure(patch.get(), "c"))[7], 103.5f);
}

// A run binds only the arguments that changed; every new kernel (a restart, another selected
// kernel) and every new buffer (another input size) still gets all of its arguments, values too.
TEST_F(OpenCLKernel, ArgumentsReachEveryNewKernelAndBuffer) {
    // Kernels are numbered in the order of the text: `add` is 0 and selected at first, `offset` is
    // 1. They share the names "a" and "c" but differ in the second argument, a buffer in one and a
    // plain value in the other.
    Ref<VXOpenCL> patch = start(std::string(kAdd) +
                                "__kernel void offset(__global const float *a, float by, __global float *c) {\n"
                                "    int i = get_global_id(0);\n    c[i] = a[i] + by;\n}\n");
    run();
    auto ramp = [](size_t n) {
        std::vector<float> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = float(i);
        return v;
    };
    // Stopping and starting again leaves the values on the ports alone. None of them counts as
    // changed in the next frame, yet the new kernel has no arguments bound.
    auto restart = [&] {
        context->stopRenderingPatch(root.get());
        run();
    };
    // Each frame's output against a[i] + `plus`(i) over `count` elements.
    auto expectFrame = [&](size_t count, const std::function<float(size_t)>& plus, const char* what) {
        ASSERT_TRUE(patch->execute(context.get(), 0, KsDictionary())) << what;
        std::vector<float> c = valuesOf<float>(structure(patch.get(), "c"));
        ASSERT_EQ(c.size(), count) << what;
        for (size_t i = 0; i < count; ++i) ASSERT_FLOAT_EQ(c[i], float(i) + plus(i)) << what << " at " << i;
    };
    structure(patch.get(), "a")->setStructureValue(KsValue(Ref<KsObject>(floatStream(ramp(8)))));
    structure(patch.get(), "b")->setStructureValue(KsValue(Ref<KsObject>(floatStream(std::vector<float>(8, 10)))));
    expectFrame(
        8, [](size_t) { return 10.f; }, "first frame");
    // No port was set since the last frame, so the arguments bound then must still hold.
    expectFrame(
        8, [](size_t) { return 10.f; }, "unchanged frame");
    restart();
    expectFrame(
        8, [](size_t) { return 10.f; }, "after a restart");
    // Going from 8 to 16 elements needs larger buffers, the output's included, and "c" must be
    // bound to the new one although its port was not touched. With a ramp on both inputs the sum
    // is i + i.
    structure(patch.get(), "a")->setStructureValue(KsValue(Ref<KsObject>(floatStream(ramp(16)))));
    structure(patch.get(), "b")->setStructureValue(KsValue(Ref<KsObject>(floatStream(ramp(16)))));
    expectFrame(
        16, [](size_t i) { return float(i); }, "inputs of another size");

    // The ports follow the signature of the selected kernel, so "by" can be looked up only after
    // this call.
    patch->setSelectedKernel(1);
    ASSERT_EQ(patch->kernelName(), "offset");
    structure(patch.get(), "a")->setStructureValue(KsValue(Ref<KsObject>(floatStream(ramp(16)))));
    ksCast<VXNumberPort>(patch->portForKey("by"))->setDoubleValue(2.5);
    expectFrame(
        16, [](size_t) { return 2.5f; }, "the other kernel");
    // Just the value changes here; the input buffer and the output buffer stay as they were bound.
    ksCast<VXNumberPort>(patch->portForKey("by"))->setDoubleValue(-1);
    expectFrame(
        16, [](size_t) { return -1.f; }, "a new value");
    // Comparing values alone would skip "by" here, since it is still -1, and leave the new kernel
    // without its second argument.
    restart();
    expectFrame(
        16, [](size_t) { return -1.f; }, "an unchanged value after a restart");
}

// A run that fails logs its sizes and the arguments it had bound.
TEST_F(OpenCLKernel, AFailedRunLogsItsSizesAndArguments) {
    Ref<VXOpenCL> patch = start(kAdd);
    // This adds the Global-Dim and Local-Dim ports at once, so they can be set below without
    // parsing the text again.
    patch->setAutomaticThreadDimensions(false);
    run();
    structure(patch.get(), "a")->setStructureValue(KsValue(Ref<KsObject>(floatStream(std::vector<float>(64, 1)))));
    structure(patch.get(), "b")->setStructureValue(KsValue(Ref<KsObject>(floatStream(std::vector<float>(64, 2)))));
    ksCast<VXIndexPort>(patch->portForKey("Global-Dim_X"))->setIndexValue(64);
    // More work items in a group than in the whole run: the device refuses it.
    ksCast<VXIndexPort>(patch->portForKey("Local-Dim_X"))->setIndexValue(1 << 20);
    // Capturing starts after the setup, so the lines checked below come from the failing run.
    LogCapture log;
    EXPECT_FALSE(patch->execute(context.get(), 0, KsDictionary()));
    // Only X was set on either side, so one dimension counts, which is the 1 in parentheses. 1 <<
    // 20 is 1048576, far above the 64 items of the run.
    EXPECT_TRUE(log.containsText("Global Dim (1) = 64, 0, 0\nLocal Dim (1) = 1048576, 0, 0\n")) << log.lines().size();
    // The output is described with its 64 elements as well, so its buffer had been made and sized
    // before the device refused the run.
    EXPECT_TRUE(
        log.contains("Input Arguments: 0: Buffer, Count = 64, Component Count = 1, Type = Float\n"
                     "1: Buffer, Count = 64, Component Count = 1, Type = Float\n\n"
                     "Output Arguments: 0: Buffer, Count = 64, Component Count = 1, Type = Float\n \n"));
    EXPECT_FALSE(structure(patch.get(), "c")->structureValue()) << "a failed run publishes nothing";
}

// A kernel that writes 64 elements past its output fails the run with a line instead of writing
// into memory it does not own; the patch runs a sound kernel afterwards.
TEST_F(OpenCLKernel, WritingPastTheOutputFailsTheRun) {
    // The output has as many elements as "a", 64, so item i writes its proper place i and also i +
    // 64, which covers 64 to 127. The run can notice this only by looking behind the output after
    // the kernel has finished.
    Ref<VXOpenCL> patch = start(
        "__kernel void over(__global const float *a, __global float *out) {\n"
        "    int i = get_global_id(0);\n    out[i] = a[i];\n    out[i + 64] = 7.0f;\n}\n");
    run();
    structure(patch.get(), "a")->setStructureValue(KsValue(Ref<KsObject>(floatStream(std::vector<float>(64, 1)))));
    LogCapture log;
    EXPECT_FALSE(patch->execute(context.get(), 0, KsDictionary()));
    EXPECT_TRUE(log.containsText("The kernel wrote past the end of output 0 (64 values)"))
        << ::testing::PrintToString(log.lines());
    EXPECT_FALSE(structure(patch.get(), "out")->structureValue());
    // The new text keeps the kernel's name and signature and is set while the patch is rendering.
    // There is no restart and "a" is not set again, so the patch has to build the new kernel and
    // bind its input without help: 1 * 3 = 3.
    patch->setSource(
        "__kernel void over(__global const float *a, __global float *out) {\n"
        "    int i = get_global_id(0);\n    out[i] = a[i] * 3.0f;\n}\n",
        patch->useLocalKernel() ? "sourceCode" : "globalSourceCode");
    ASSERT_TRUE(patch->execute(context.get(), 0, KsDictionary()));
    EXPECT_EQ(valuesOf<float>(structure(patch.get(), "out")), std::vector<float>(64, 3));
}

// The output buffer and its guard serve frame after frame: a kernel that writes past its output
// only on some frames fails exactly those, whatever ran before, and the frames after compute.
TEST_F(OpenCLKernel, WritingPastTheOutputIsCaughtOnAnyFrameOfAReusedBuffer) {
    Ref<VXOpenCL> patch = start(
        "__kernel void over(__global const float *a, int past, __global float *out) {\n"
        "    int i = get_global_id(0);\n    out[i] = a[i] * 2.0f;\n    if (past) out[i + 64] = 7.0f;\n}\n");
    ASSERT_TRUE(patch->hasKernel());
    run();
    // The input is set once, before the loop. Between frames just the value of "past" changes, so
    // nothing asks for a buffer of another size.
    structure(patch.get(), "a")->setStructureValue(KsValue(Ref<KsObject>(floatStream(std::vector<float>(64, 1)))));
    auto* past = ksCast<VXIndexPort>(patch->portForKey("past"));
    ASSERT_TRUE(past);
    // The order covers each pair of neighbours: sound after sound, overrun after sound, sound
    // after overrun and overrun after overrun. The fourth frame matters most: the 7.0 written
    // behind the output by the third must be cleared from the guard, or this sound frame would be
    // reported too.
    for (int overruns : {0, 0, 1, 0, 1, 1, 0}) {
        past->setIndexValue(uint64_t(overruns));
        // A new capture for each frame keeps the line of an earlier overrun from counting for this
        // one.
        LogCapture log;
        const bool ok = patch->execute(context.get(), 0, KsDictionary());
        EXPECT_EQ(ok, !overruns) << ::testing::PrintToString(log.lines());
        EXPECT_EQ(log.containsText("The kernel wrote past the end of output 0"), bool(overruns));
        if (!overruns) {
            EXPECT_EQ(valuesOf<float>(structure(patch.get(), "out")), std::vector<float>(64, 2));
        }
    }
}

// A device that cannot tell a kernel's work-group size gets groups of one item, with a line, and
// the run still computes.
TEST_F(OpenCLKernel, AFailingWorkGroupQueryRunsGroupsOfOne) {
    // The switch is static and would reach later tests. The destructor turns it off on every way
    // out, including an ASSERT that returns early. It is set before the patch is made, so every
    // query made for its kernel fails.
    struct Fault {
        Fault() { VXOpenCL::setWorkGroupQueryFailsForTesting(true); }
        ~Fault() { VXOpenCL::setWorkGroupQueryFailsForTesting(false); }
    } fault;
    Ref<VXOpenCL> patch = start(kAdd);
    patch->setSettingsVisible(true);
    run();
    structure(patch.get(), "a")->setStructureValue(KsValue(Ref<KsObject>(floatStream(std::vector<float>(96, 1)))));
    structure(patch.get(), "b")->setStructureValue(KsValue(Ref<KsObject>(floatStream(std::vector<float>(96, 2)))));
    LogCapture log;
    ASSERT_TRUE(patch->execute(context.get(), 0, KsDictionary()));
    EXPECT_TRUE(log.containsText("work-group size could not be read")) << ::testing::PrintToString(log.lines());
    // Without a known limit, one item per group is the size any device can run. The global size is
    // not affected, so all 96 sums are still computed.
    EXPECT_EQ(patch->localWorkSizeString(), "Local Size: 1, 0, 0");
    EXPECT_EQ(valuesOf<float>(structure(patch.get(), "c")), std::vector<float>(96, 3));
}

// A kernel that never ends fails its run once the time limit (shortened here) has passed, with a
// line; a new queue serves the next run while the endless one is left to itself.
TEST_F(OpenCLKernel, AnEndlessKernelFailsTheRunAtTheTimeLimit) {
    // The limit is static as well, so the destructor gives it back even when an ASSERT leaves the
    // test early.
    struct Limit {
        Limit() { VXOpenCL::setKernelTimeLimitForTesting(0.5); }
        ~Limit() { VXOpenCL::setKernelTimeLimitForTesting(0); }
    } limit;
    // "a" holds 1, so the condition `a[0] >= 0` stays true and the loop has no other way out.
    Ref<VXOpenCL> patch = start(
        "__kernel void spin(__global const float *a, __global float *out) {\n"
        "    int i = get_global_id(0);\n    float x = a[i];\n"
        "    while (a[0] >= 0.0f) { x = x * 0.5f + 1.0f; out[i] = x; }\n}\n");
    // Choosing the sizes by hand allows a run of a single work item, which keeps the endless work
    // to one item.
    patch->setAutomaticThreadDimensions(false);
    run();
    structure(patch.get(), "a")->setStructureValue(KsValue(Ref<KsObject>(floatStream(std::vector<float>(1, 1)))));
    ksCast<VXIndexPort>(patch->portForKey("Global-Dim_X"))->setIndexValue(1);
    LogCapture log;
    // From here on the name `start` means this time and hides the fixture's helper. The steady
    // clock is not moved by changes of the system time.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(patch->execute(context.get(), 0, KsDictionary()));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The bound is far above the limit of 0.5 seconds to leave room for a slow machine. It only
    // has to tell a run that gave up from one that kept waiting.
    EXPECT_LT(took, 30) << "the run waited for the endless kernel";
    EXPECT_TRUE(log.containsText("The kernel ran longer than 0.5 seconds and was abandoned"))
        << ::testing::PrintToString(log.lines());
    EXPECT_FALSE(structure(patch.get(), "out")->structureValue());

    patch->setSource(
        "__kernel void spin(__global const float *a, __global float *out) {\n"
        "    int i = get_global_id(0);\n    out[i] = a[i] * 3.0f;\n}\n",
        patch->useLocalKernel() ? "sourceCode" : "globalSourceCode");
    // The endless kernel may still occupy the device at this point, so this run succeeds only if
    // it does not queue up behind it.
    ASSERT_TRUE(patch->execute(context.get(), 0, KsDictionary()));
    EXPECT_EQ(valuesOf<float>(structure(patch.get(), "out")), std::vector<float>(1, 3));
}

// A run that outlasts the wait's first, polling phase is waited for to its end: the values read
// back are the finished ones, whether the run ends while the wait polls or after it went to sleep.
TEST_F(OpenCLKernel, ARunLongerThanTheFirstPollsDeliversItsFinishedValues) {
    // The loop x = x / 2 + 1 goes 1, 1.5, 1.75 and on towards 2, and the first input value sets
    // the number of steps. One step gives exactly 1 and millions give 2, so the result tells how
    // far the kernel got, and adding i tells the elements apart.
    Ref<VXOpenCL> patch = start(
        "__kernel void settle(__global const float *a, __global float *out) {\n"
        "    int i = get_global_id(0);\n    float x = 0.0f;\n"
        "    for (int k = 0; k < (int)a[0]; ++k) x = x * 0.5f + 1.0f;\n    out[i] = x + (float)i;\n}\n");
    run();
    // 4e6 is a whole number a float holds exactly, so the cast in the kernel gives the same count.
    // The short run comes first and yields 1 + i; values left over from it would fail the second
    // pass, which expects 2 + i.
    for (float steps : {1.0f, 4e6f}) {
        structure(patch.get(), "a")
            ->setStructureValue(KsValue(Ref<KsObject>(floatStream(std::vector<float>(64, steps)))));
        ASSERT_TRUE(patch->execute(context.get(), 0, KsDictionary()));
        const std::vector<float> out = valuesOf<float>(structure(patch.get(), "out"));
        ASSERT_EQ(out.size(), 64u);
        for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], (steps == 1 ? 1.0f : 2.0f) + float(i)) << i;
    }
}

TEST_F(OpenCLKernel, VectorElementsCountAsTheirComponents) {
    Ref<VXOpenCL> patch = start(
        "__kernel void scale(__global const float4 *v, __global float4 *out) {\n"
        "    int i = get_global_id(0);\n    out[i] = v[i] * 2.0f;\n}\n");
    run();
    std::vector<float> v(16);
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(i);
    // The stream deliberately has single floats although the kernel takes float4. The run must
    // divide by four and start 4 items; 16 items would read and write far past both buffers.
    structure(patch.get(), "v")->setStructureValue(KsValue(Ref<KsObject>(floatStream(v, 1))));
    ASSERT_TRUE(patch->execute(context.get(), 0, KsDictionary()));
    std::vector<float> out = valuesOf<float>(structure(patch.get(), "out"));
    ASSERT_EQ(out.size(), 16u) << "16 single values make 4 float4 elements";
    for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], 2 * v[i]);
}

TEST_F(OpenCLKernel, ValueArgumentsConvertByType) {
    // The kernel does not read `inputSlots`: its 5 elements are there to give the run its size and
    // so the output its 5 places. Every work item writes the same five values, so their order does
    // not matter. `as_int` keeps the bits of the float instead of converting its value.
    Ref<VXOpenCL> patch = start(
        "__kernel void pack(__global const int *inputSlots, char c, long l, short s, ushort u, float f,\n"
        "                   __global long *out) {\n"
        "    out[0] = c; out[1] = l; out[2] = s; out[3] = u; out[4] = as_int(f);\n}\n");
    ASSERT_TRUE(patch->hasKernel());
    run();
    structure(patch.get(), "inputSlots")
        ->setStructureValue(
            KsValue(Ref<KsObject>(VXStream::makeWithArray(VXArray::make(5, 1, kVXArrayTypeSInt32).get(), nullptr))));
    // 300 is 256 + 44, so a char keeps 44.
    ksCast<VXIndexPort>(patch->portForKey("c"))->setIndexValue(300);
    // This value needs more than 32 bits; cut to 32 it would arrive as 5.
    ksCast<VXIndexPort>(patch->portForKey("l"))->setIndexValue((uint64_t(1) << 40) + 5);
    ksCast<VXNumberPort>(patch->portForKey("f"))->setDoubleValue(0.1);
    // The port holds the double 0.1, which has no exact float. The bits expected are those of the
    // nearest float, so the argument has to be narrowed to 4 bytes and not copied as the start of
    // a double.
    float tenth = 0.1f;
    int32_t tenthBits = 0;
    std::memcpy(&tenthBits, &tenth, 4);
    // Short and unsigned short values truncate toward zero and saturate; NaN gives 0.
    struct Case {
        double s, u;
        int64_t wantS, wantU;
    };
    const Case cases[] = {{-5.7, 7.9, -5, 7}, {70000, 70000, 32767, 65535}, {-70000, -3, -32768, 0}, {NAN, NAN, 0, 0}};
    for (const Case& c : cases) {
        ksCast<VXNumberPort>(patch->portForKey("s"))->setDoubleValue(c.s);
        ksCast<VXNumberPort>(patch->portForKey("u"))->setDoubleValue(c.u);
        ASSERT_TRUE(patch->execute(context.get(), 0, KsDictionary()));
        std::vector<int64_t> out = valuesOf<int64_t>(structure(patch.get(), "out"));
        ASSERT_EQ(out.size(), 5u);
        EXPECT_EQ(out[0], 44) << "the low 8 bits of 300";
        EXPECT_EQ(out[1], (int64_t(1) << 40) + 5);
        EXPECT_EQ(out[2], c.wantS) << c.s;
        EXPECT_EQ(out[3], c.wantU) << c.u;
        EXPECT_EQ(out[4], tenthBits);
    }
}

TEST_F(OpenCLKernel, LocalMemoryDefaultsToOneElementPerWorkItemOfAGroup) {
    // Each item stores its value in the group's memory and, after the barrier, reads the one at
    // the mirrored place. Without the barrier an item could read a place its neighbour has not
    // filled yet. `tmp` needs one float per item of the group, as item 0 reads the last place, n -
    // 1.
    Ref<VXOpenCL> patch = start(
        "__kernel void rev(__global const float *inputValues, __local float *tmp, __global float *out) {\n"
        "    int l = get_local_id(0), n = get_local_size(0), g = get_group_id(0);\n"
        "    tmp[l] = inputValues[g * n + l];\n"
        "    barrier(CLK_LOCAL_MEM_FENCE);\n"
        "    out[g * n + l] = tmp[n - 1 - l];\n}\n");
    // The size port exists but is left unset, so the run has to choose the size of the local
    // memory.
    ASSERT_TRUE(patch->portForKey("tmp-Input-Argument-Dim"));
    run();
    std::vector<float> v(64);
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(i);
    structure(patch.get(), "inputValues")->setStructureValue(KsValue(Ref<KsObject>(floatStream(v))));
    ASSERT_TRUE(patch->execute(context.get(), 0, KsDictionary()));
    std::vector<float> out = valuesOf<float>(structure(patch.get(), "out"));
    ASSERT_EQ(out.size(), 64u);
    // One group of 64 (the whole buffer): the buffer reversed.
    for (size_t i = 0; i < 64; ++i) EXPECT_FLOAT_EQ(out[i], float(63 - i)) << i;
}

TEST_F(OpenCLKernel, CompileStatusesCarryTheBuildLineAndTheWarningForNoKernel) {
    Ref<VXOpenCL> patch = start("float helper(float x) { return x; }\n");
    std::optional<KsDictionary> status = patch->compileStatusForSourceOfType("sourceCode");
    ASSERT_TRUE(status);
    // The optional itself is compared with false, so a status without the flag fails too. A text
    // without a kernel is a warning: it has a message, but it is no error.
    EXPECT_EQ(status->findBool("error"), false);
    EXPECT_EQ(*status->findString("message"), "No kernel found: please check kernel syntax.");
    EXPECT_EQ(patch->functionNames(), std::vector<std::string>{"helper"});

    LogCapture log;
    patch->setSource("__kernel void broken(__global float *o)\n{\n    o[0] = undefined_name;\n}\n", "sourceCode");
    status = patch->compileStatusForSourceOfType("sourceCode");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->findBool("error"), true);
    // This line number counts from one, as compilers do: the faulty statement is on the third line
    // of the text. The function list counts from zero instead.
    EXPECT_EQ(status->findInt("line"), 3) << (status->findString("message") ? *status->findString("message") : "");
    // The signature is well formed and would parse; it is the failed build that leaves the patch
    // without a kernel.
    EXPECT_FALSE(patch->hasKernel());
    EXPECT_TRUE(log.containsText("CL Compile failure: "));
}

TEST_F(OpenCLKernel, AnUnchangedTextIsBuiltOncePerDevice) {
    // The trailing comment makes the text unique in this binary, so no other test can have put it
    // into the cache before.
    const std::string source = std::string(kAdd) + "// built once\n";
    Ref<VXOpenCL> first = start(source);
    // The count is taken after the first patch has built the text. The second patch and an
    // explicit recompile must then both be served from the cache.
    const uint64_t builds = VXCLContext::programBuildsForTesting();
    Ref<VXOpenCL> second = start(source);
    first->recompileSourceOfType("sourceCode");
    EXPECT_EQ(VXCLContext::programBuildsForTesting(), builds);
    EXPECT_TRUE(second->hasKernel());
}

TEST_F(OpenCLKernel, SharedModePatchesShareOneTextAndOneBuildAndStayIdle) {
    const std::string text = std::string(kAdd) +
                             "__kernel void twice(__global const float *x, __global float *y) {\n"
                             "    int i = get_global_id(0);\n    y[i] = 2 * x[i];\n}\n// shared\n";
    // Passing an identifier puts the patch in shared mode. The second patch is made with the same
    // one and gets no text of its own, so whatever it shows has come from the composition.
    Ref<VXOpenCL> one = start(text, std::string("sharedProgram"));
    Ref<VXOpenCL> two = GFNode::make<VXOpenCL>(std::string("sharedProgram"));
    ASSERT_TRUE(root->addSubpatch(two.get()));
    EXPECT_FALSE(one->useLocalKernel());
    const uint64_t before = VXCLContext::programBuildsForTesting();
    run();
    EXPECT_EQ(VXOpenCL::sourceForComposition(root.get()), text);
    EXPECT_EQ(two->sourceOfType("globalSourceCode"), text) << "the text reaches every shared-mode patch";
    EXPECT_EQ(VXOpenCL::kernelNamesForComposition(root.get()), (std::vector<std::string>{"add", "twice"}));
    // At most one build is allowed rather than exactly one, as the text may have been built
    // already when the first patch received it.
    EXPECT_LE(VXCLContext::programBuildsForTesting() - before, 1u);
    two->setSelectedKernel(1);
    EXPECT_EQ(two->kernelName(), "twice");
    EXPECT_EQ(customKeys(two->flattenedParameterPorts()), std::vector<std::string>{"x"});
    structure(two.get(), "x")->setStructureValue(KsValue(Ref<KsObject>(floatStream({1, 2, 3}))));
    // The count is read again after the selection, so the comparison below covers the frames
    // alone.
    const uint64_t built = VXCLContext::programBuildsForTesting();
    for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(two->execute(context.get(), frame, KsDictionary()));
    EXPECT_EQ(valuesOf<float>(structure(two.get(), "y")), (std::vector<float>{2, 4, 6}));
    EXPECT_EQ(VXCLContext::programBuildsForTesting(), built) << "frames compile nothing";

    // A new text through the store reaches both patches.
    const std::string changed = text + "// changed\n";
    // Storing the text and parsing it are separate calls, and the patches are checked after both.
    // The added comment leaves the order of the kernels alone, so index 1 still means `twice`.
    VXOpenCL::setSourceForComposition(changed, root.get());
    VXOpenCL::parseFunctionsForComposition(root.get());
    EXPECT_EQ(one->sourceOfType("globalSourceCode"), changed);
    EXPECT_EQ(two->sourceOfType("globalSourceCode"), changed);
    EXPECT_EQ(two->kernelName(), "twice") << "the selection survives";

    // The order matters: rendering stops first, then the patches leave the root, and last the test
    // drops its own references, which would otherwise keep them alive. Only then can the entry of
    // the composition be expected to be gone.
    context->stopRenderingPatch(root.get());
    root->removeSubpatch(one.get());
    root->removeSubpatch(two.get());
    one = nullptr;
    two = nullptr;
    EXPECT_EQ(VXOpenCL::sourceForComposition(root.get()), "") << "the composition's entry goes with its patches";
}

TEST_F(OpenCLKernel, ADeviceIndexPastTheListIsClampedWithALogLine) {
    Ref<VXOpenCL> patch = start(kAdd);
    patch->setUseBestDevice(false);
    patch->setDeviceIndex(7);
    // The port to choose a device appears once the best device is no longer picked automatically.
    EXPECT_TRUE(patch->portForKey("Custom-Device"));
    // Capturing begins after `setDeviceIndex`, so the line has to come from the start of
    // rendering: the index is checked there and then corrected to the last device.
    LogCapture log;
    run();
    EXPECT_EQ(patch->deviceIndex(), VXOpenCLKernelContext()->deviceCount() - 1);
    EXPECT_TRUE(log.containsText("device 7 does not exist"));
    EXPECT_TRUE(patch->hasKernel());
}

TEST_F(OpenCLKernel, TheClassIsUnsafeAndRefusedInSafeMode) {
    EXPECT_FALSE(VXPatchClassRecord::of(VXOpenCL::staticClass())->isSafe());
    LogCapture log;
    // A composition opened in safe mode cannot make the patch...
    KsDictionary composition{
        {"rootPatch",
         KsDictionary{{"class", "VXPatch"},
                      {"state", KsDictionary{{"nodes", KsArray{KsDictionary{{"class", "VXOpenCL"}, {"key", "k"}}}}}}}}};
    KsDictionary safe{{"enableSafeMode", true}};
    Ref<VXPatch> loaded = VXPatchFromCompositionWithOptions(&composition, &safe, nullptr);
    // Either outcome passes: no patch at all, or a root without the node "k".
    EXPECT_FALSE(loaded && loaded->nodeForKey("k"));
    EXPECT_TRUE(log.containsText("Patch class \"VXOpenCL\" is not allowed in safe mode"));
    // ...and one made before does not start in a composition that runs in safe mode.
    Ref<VXOpenCL> patch = start(kAdd);
    // The options are set after `start`, so the patch could be made and built normally first. This
    // reaches the second check, the one at the start of rendering, with the same options the
    // loader received above.
    root->userInfo().set(".options", safe);
    EXPECT_FALSE(context->startRenderingPatch(root.get(), nullptr));
    EXPECT_TRUE(log.contains("Patch class \"VXOpenCL\" is not allowed in safe mode."));
}

TEST_F(OpenCLKernel, TooManyArgumentsStopEveryRun) {
    std::string signature;
    // Builds "int v0, int v1" and so on up to v40. The separator is a comma followed by a blank,
    // as the parser refuses a blank before the comma.
    for (int i = 0; i < 41; ++i) signature += (i ? ", int v" : "int v") + std::to_string(i);
    Ref<VXOpenCL> patch = start("__kernel void many(" + signature + ") { }\n");
    // The parser and the build accept all 41 arguments; the limit applies when the patch runs.
    ASSERT_TRUE(patch->hasKernel());
    run();
    LogCapture log;
    EXPECT_FALSE(patch->execute(context.get(), 0, KsDictionary()));
    EXPECT_FALSE(patch->execute(context.get(), 1, KsDictionary()));
    // Two runs give two lines, so the refusal is repeated on each run and not remembered after the
    // first.
    EXPECT_EQ(log.countContaining("Too many arguments"), 2u);
}

// Cases that run frames or draws on several threads, which the thread sanitizer run selects.
using OpenCLKernelThreads = OpenCLKernel;

TEST_F(OpenCLKernelThreads, StringsAreReadSafelyWhileFramesRunThreads) {
    Ref<VXOpenCL> patch = start(kAdd);
    patch->setSettingsVisible(true);
    run();
    std::vector<float> a(256, 1.f);
    structure(patch.get(), "a")->setStructureValue(KsValue(Ref<KsObject>(floatStream(a))));
    structure(patch.get(), "b")->setStructureValue(KsValue(Ref<KsObject>(floatStream(a))));
    std::atomic<bool> done{false};
    // The reader asks for the strings as fast as it can while the main thread replaces them.
    // Non-empty text is a weak check by itself; the point is to have reads and writes overlap.
    std::thread reader([&] {
        while (!done.load()) {
            std::string text =
                patch->outputArgumentsInfoString() + patch->globalWorkSizeString() + patch->sampleString();
            ASSERT_FALSE(text.empty());
        }
    });
    for (int frame = 0; frame < 20; ++frame) {
        // The request comes halfway, so strings are read both before and after it, and ten runs
        // remain to take the sample.
        if (frame == 10) patch->setSampleKernel(true);
        ASSERT_TRUE(patch->execute(context.get(), frame, KsDictionary()));
    }
    done = true;
    // After the join the main thread is the only one left, and the strings below are those of the
    // last frame.
    reader.join();
    EXPECT_NE(patch->sampleString(), "Unknown msec") << "the sample was taken";
    EXPECT_EQ(patch->globalWorkSizeString(), "Global Size: 256, 0, 0");
}

// Observers hear of rebuilt kernel lists and of shown strings that changed: sizes only when they
// differ, the input description when an input was read again, the output description on every
// run, and a sample from its request to the run that takes it.
TEST_F(OpenCLKernel, ChangesOfListsAndShownStringsAreAnnounced) {
    // With the prior option a change is announced twice, before and after it happens, and the two
    // are counted apart. That makes a change that has begun but not ended visible: `prior` is
    // ahead of `after`.
    struct Counter : KsKeyValueObserver {
        std::map<std::string, int> prior, after;
        void observeValueForKeyPath(const std::string& key, KsObject*, const KsKeyValueChange& change, void*) override {
            ++(change.isPrior ? prior : after)[key];
        }
    } counter;
    Ref<VXOpenCL> patch = start(kAdd);
    const char* const keys[] = {"kernelNames",
                                "functionNames",
                                "globalWorkSizeString",
                                "localWorkSizeString",
                                "inputArgumentsInfoString",
                                "outputArgumentsInfoString",
                                "sampleString"};
    // The observers are added after `start`, so the lists built for the first text are not
    // counted.
    for (const char* key : keys) patch->addObserver(&counter, key, KsKeyValueObservingOptionPrior, nullptr);
    patch->setSource(std::string(kAdd) + "// announced\n", "sourceCode");
    // The new text has the same kernel and function names as before, and yet each list is
    // announced once, because it was rebuilt.
    EXPECT_EQ(counter.after["kernelNames"], 1);
    EXPECT_EQ(counter.after["functionNames"], 1);
    patch->setSettingsVisible(true);
    run();
    structure(patch.get(), "a")->setStructureValue(KsValue(Ref<KsObject>(floatStream({1, 2, 3, 4}))));
    structure(patch.get(), "b")->setStructureValue(KsValue(Ref<KsObject>(floatStream({1, 1, 1, 1}))));
    // The expected numbers are totals since the observers were added, as the counter is not reset
    // between frames. `output` therefore grows by one in each frame, while `global` and `local`
    // stay at 1.
    struct Frame {
        bool newInput, sample;
        int global, local, input, output, sampled;
    };
    const Frame frames[] = {
        {false, false, 1, 1, 1, 1, 0},  // the first run shows everything
        {false, false, 1, 1, 1, 2, 0},  // the same sizes and inputs again
        {true, false, 1, 1, 2, 3, 0},   // an input read again
        {false, true, 1, 1, 2, 4, 1},   // a sample taken
    };
    for (const Frame& f : frames) {
        if (f.newInput)
            structure(patch.get(), "b")->setStructureValue(KsValue(Ref<KsObject>(floatStream({2, 2, 2, 2}))));
        if (f.sample) {
            // The request announces the coming change, and the run that takes the sample closes
            // it; until then the second half must not arrive.
            patch->setSampleKernel(true);
            EXPECT_EQ(counter.prior["sampleString"], 1) << "the request opens the change";
            EXPECT_EQ(counter.after["sampleString"], 0);
        }
        ASSERT_TRUE(patch->execute(context.get(), 0, KsDictionary()));
        EXPECT_EQ(counter.after["globalWorkSizeString"], f.global);
        EXPECT_EQ(counter.after["localWorkSizeString"], f.local);
        EXPECT_EQ(counter.after["inputArgumentsInfoString"], f.input);
        EXPECT_EQ(counter.after["outputArgumentsInfoString"], f.output);
        EXPECT_EQ(counter.after["sampleString"], f.sampled);
    }
    EXPECT_NE(patch->sampleString(), "Unknown msec");
    // The root still holds the patch when the counter goes out of scope at the end of this test,
    // so the observers have to be removed here.
    for (const char* key : keys) patch->removeObserver(&counter, key);
}

TEST_F(OpenCLKernel, ACompositionAddsThroughItsPublishedPortsAndKeepsItsStateThroughAFile) {
    const std::string source = std::string(kAdd) +
                               "__kernel void offset(__global const float *a, float by, __global float *c) {\n"
                               "    int i = get_global_id(0);\n    c[i] = a[i] + by;\n}\n";
    // The root publishes "a" and "b" of the kernel patch as its own inputs and "c" as its output.
    // These ports exist only once the kernel's text has been parsed, so loading must restore the
    // state of the node before it links the published ports.
    KsDictionary composition{
        {"rootPatch",
         KsDictionary{
             {"class", "VXPatch"},
             {"state",
              KsDictionary{
                  {"nodes",
                   KsArray{KsDictionary{
                       {"class", "VXOpenCL"}, {"key", "kernel"}, {"state", KsDictionary{{"sourceCode", source}}}}}},
                  {"publishedInputPorts", KsArray{KsDictionary{{"key", "a"}, {"node", "kernel"}, {"port", "a"}},
                                                  KsDictionary{{"key", "b"}, {"node", "kernel"}, {"port", "b"}}}},
                  {"publishedOutputPorts", KsArray{KsDictionary{{"key", "c"}, {"node", "kernel"}, {"port", "c"}}}}}}}}};
    bool ok = false;
    Ref<VXPatch> loaded = VXPatchFromComposition(&composition, &ok);
    ASSERT_TRUE(ok && loaded);
    auto* kernel = ksCast<VXOpenCL>(loaded->nodeForKey("kernel"));
    ASSERT_TRUE(kernel);
    EXPECT_EQ(kernel->kernelNames(), (std::vector<std::string>{"add", "offset"}));
    ASSERT_TRUE(context->startRenderingPatch(loaded.get(), nullptr));
    std::vector<float> a(1000), b(1000);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = float(i);
        b[i] = float(2 * i);
    }
    // The values are set on the published ports of the root, not on the kernel patch, so they must
    // be passed on before it runs: i + 2i = 3i.
    ksCast<VXPort>(loaded->portForKey("a"))->setValue(KsValue(Ref<KsObject>(floatStream(a))));
    ksCast<VXPort>(loaded->portForKey("b"))->setValue(KsValue(Ref<KsObject>(floatStream(b))));
    ASSERT_TRUE(loaded->render(0, KsDictionary()));
    auto* c = ksCast<VXStructurePort>(kernel->portForKey("c"));
    std::vector<float> sum = valuesOf<float>(c);
    ASSERT_EQ(sum.size(), 1000u);
    for (size_t i = 0; i < sum.size(); ++i) ASSERT_FLOAT_EQ(sum[i], 3.f * float(i)) << i;
    // `TearDown` looks after the fixture's own root only, so this patch is stopped here.
    context->stopRenderingPatch(loaded.get());

    // The second kernel with its value saved and read back.
    kernel->setSelectedKernel(1);
    ksCast<VXNumberPort>(kernel->portForKey("by"))->setDoubleValue(2.5);
    // `restored` is a plain pointer into `copy`, which has to stay alive for the rest of the test.
    Ref<VXPatch> copy = vxtest::throughFile(kernel);
    auto* restored = ksCast<VXOpenCL>(copy.get());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->sourceOfType("sourceCode"), source);
    EXPECT_EQ(restored->selectedKernel(), 1u);
    EXPECT_EQ(restored->kernelName(), "offset");
    // "by" belongs to the second kernel. Its port exists, and can take back its value, only if the
    // selection was restored before the port values.
    ASSERT_TRUE(ksCast<VXNumberPort>(restored->portForKey("by")));
    EXPECT_DOUBLE_EQ(ksCast<VXNumberPort>(restored->portForKey("by"))->doubleValue(), 2.5);
    std::optional<KsDictionary> state = restored->state();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->contains("globalWorkSizeString")) << "shown strings are not saved";
}

TEST_F(OpenCLKernel, AGraphicsContextComputesOnItsStreamManagersContext) {
    Ref<VXGraphicsContext> graphics = VXGraphicsContext::makeWithOptions(nullptr);
    ASSERT_TRUE(graphics);
    auto* manager = dynamic_cast<VXStreamManager*>(graphics->streamManager());
    ASSERT_TRUE(manager && manager->openCLContext());
    // If the two contexts were the same, the rest of the test would pass without showing anything.
    // OpenCL objects of one context cannot be used on a queue of another, so a kernel left on the
    // shared context would make the run fail.
    ASSERT_NE(manager->openCLContext()->context(), VXOpenCLKernelContext()->context())
        << "the patch compiled on the shared context first";
    Ref<VXOpenCL> patch = start(kAdd);
    // The program was built for the shared context when the text was set; starting on the graphics
    // context has to provide a kernel for the other one.
    ASSERT_TRUE(graphics->startRenderingPatch(root.get(), nullptr));
    // Buffers, queue and kernel all come from the manager's context, which a run needs.
    structure(patch.get(), "a")->setStructureValue(KsValue(Ref<KsObject>(floatStream({1, 2, 3, 4}))));
    structure(patch.get(), "b")->setStructureValue(KsValue(Ref<KsObject>(floatStream({10, 20, 30, 40}))));
    EXPECT_TRUE(patch->execute(graphics.get(), 0, KsDictionary()));
    EXPECT_EQ(valuesOf<float>(structure(patch.get(), "c")), (std::vector<float>{11, 22, 33, 44}));
    // The root was started by `graphics`, while `TearDown` would stop it through the fixture's
    // plain context, so it is stopped here.
    graphics->stopRenderingPatch(root.get());
}
