// The image kernel patch in advanced mode with the script engine: the generated main, its ports,
// main's answers at execution, runaway scripts, and the state through a composition file.
#include <chrono>

#include <gtest/gtest.h>

#include "image/VXImage.h"
#include "image/VXProvider_Filtrum.h"
#include "patches/programmable/VXImageKernel.h"
#include "patches/programmable/VXImageKernelScript.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Fm/FmContext.h"
#include "runtime/VXScalarPorts.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/visual/VisualTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace {

using vxtest::VisualScene;

const char* const kGainKernel =
    "kernel vec4 gain(sampler src, float amount)\n"
    "{\n    return sample(src, samplerCoord(src)) * amount;\n}\n";

// Keys come back in port order, so comparing two lists checks the order of the inputs as well as
// their names.
std::vector<std::string> portKeys(const VXPatch* patch) {
    std::vector<std::string> keys;
    for (GFPort* p : patch->customInputPorts()) keys.push_back(*p->key());
    return keys;
}

// Callers use the result without a null check, so the key must name a port that the patch's
// current sources declare.
VXPort* port(VXImageKernel* patch, const char* key) { return ksCast<VXPort>(patch->portForKey(key)); }

// Cropping gives the image a known extent, which lets a test compare the extent of main's result
// with exact numbers.
Ref<VXImage> redImage(const DyRect& extent) {
    Ref<FmColor> red = FmColor::make(1, 0, 0, 1);
    Ref<FmImage> image = FmImage::makeWithColor(red.get())->imageByCroppingToRect(extent);
    return VXImageCreateWithFmImage(image.get(), nullptr);
}

// Null means that the output port holds no image. The tests use this to tell a cleared output from
// one that kept its earlier picture.
FmImage* outputFmImage(const VXImageKernel* patch) {
    VXImage* image = patch->outputImage->imageValue();
    return image ? VXImageFmImageRepresentation(image).get() : nullptr;
}

class KernelScriptPatch : public ::testing::Test {
protected:
    // The script engine is installed before a test makes its patch, because the patches here need
    // it as soon as advanced mode is switched on. The scene is rendered once so that each test
    // starts from a working context.
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        VXImageKernelScript::install();
        context = scene.context();
        ASSERT_TRUE(scene.render());
    }
    // The order matters. Switching advanced mode on generates a main from the kernel source
    // already set, so the caller's text goes in last and takes the place of the generated one.
    Ref<VXImageKernel> advancedPatch(const std::string& main) {
        Ref<VXImageKernel> patch = GFNode::make<VXImageKernel>();
        patch->setSource(kGainKernel, "sourceCode");
        patch->setAdvancedMode(true);
        patch->setSource(main, "main");
        return patch;
    }
    // Runs one frame at time 0 without arguments. False means that the frame failed, for example
    // because main raised an error or gave a value that is not an image.
    bool run(VXImageKernel* patch) { return patch->execute(context, 0, KsDictionary()); }
    // A new value on an input, marked as the engine marks a changed input.
    void setInput(VXImageKernel* patch, const char* key, const KsValue& value) {
        // Clearing the flag on every input first leaves the named one as the single input marked
        // as changed for the next run.
        for (GFPort* p : patch->customInputPorts()) ksCast<VXPort>(p)->_setUpdated(false);
        port(patch, key)->setValue(value);
        port(patch, key)->_setUpdated(true);
    }

    VisualScene scene{64, 48};
    // Borrowed from the scene in SetUp, so it is valid only as long as the scene member lives.
    VXOpenGLContext* context = nullptr;
};

TEST(KernelScriptEngine, InstallsItselfWhenClassesAreLookedUp) {
    // This test does not use the fixture, so it never calls install() itself. The class lookup has
    // to come first, since the engine is expected to be in place as a result of it.
    ASSERT_NE(KsClass::named("VXImageKernel"), nullptr);
    EXPECT_EQ(VXImageKernel::scriptEngine(), &VXImageKernelScript::shared());
}

TEST_F(KernelScriptPatch, AdvancedModeGeneratesMainWithTheKernelsPorts) {
    Ref<VXImageKernel> patch = GFNode::make<VXImageKernel>();
    patch->setSource(kGainKernel, "sourceCode");
    // Taken before the switch to advanced mode, so that the check below can show that the
    // generated main declares the same inputs in the same order as the kernel alone.
    std::vector<std::string> standard = portKeys(patch.get());
    patch->setAdvancedMode(true);
    const std::string& main = patch->sourceOfType("main");
    EXPECT_NE(main.find("The function main receives"), std::string::npos);
    // The sampler parameter turns into __image and the float into __number. With a single image,
    // its own definition serves as the domain passed to apply.
    EXPECT_NE(main.find("function __image main(__image src, __number amount) {\n"
                        "      return gain.apply(src.definition, null, src, amount);\n}"),
              std::string::npos)
        << main;
    EXPECT_EQ(portKeys(patch.get()), standard);
    EXPECT_TRUE(patch->jsSyntaxOK());
    // The script's result is the kernel's.
    ASSERT_TRUE(patch->setup(context));
    port(patch.get(), "src")->setValue(KsValue(redImage(DyRectMake(0, 0, 4, 4))));
    port(patch.get(), "amount")->setValue(KsValue(0.5));
    ASSERT_TRUE(run(patch.get()));
    FmImage* out = outputFmImage(patch.get());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->extent(), DyRectMake(0, 0, 4, 4));
    Ref<FmContext> bitmap = FmContext::makeBitmapContext(nullptr);
    // Room for 2 × 2 pixels of 4 bytes, at 8 bytes a row. The rectangle starts at (1, 1), inside
    // the 4 × 4 image, so no edge pixel is read.
    std::vector<uint8_t> px(16, 0);
    ASSERT_TRUE(bitmap->render(out, px.data(), 8, DyRectMake(1, 1, 2, 2), kFmFormatRGBA8, nullptr));
    for (int i = 0; i < 4; ++i) {
        // Full red is 255, and 255 * 0.5 = 127.5, hence 128 with a tolerance of 2. The alpha byte
        // at offset 3 is halved in the same way.
        EXPECT_NEAR(px[size_t(i * 4)], 128, 2) << i;
        EXPECT_NEAR(px[size_t(i * 4 + 3)], 128, 2) << i;
    }
}

TEST_F(KernelScriptPatch, StatusesOfMain) {
    struct Case {
        const char* main;
        bool syntaxOK;
        const char* message;
        double line;
    } cases[] = {
        {"", false, "", 0},
        {"function __image main(__image s) {\n  return null;\n}", true, "", 0},
        {"function main(__image s) { return null; }", false, "Incorrect or missing \"main\" function", 0},
        {"function __image main(__image s) {\n  return null\n  +;\n}", false, "SyntaxError", 3},
    };
    for (const Case& c : cases) {
        Ref<VXImageKernel> patch = advancedPatch(c.main);
        std::optional<KsDictionary> status = patch->compileStatusForSourceOfType("main");
        ASSERT_TRUE(status) << c.main;
        EXPECT_EQ(patch->jsSyntaxOK(), c.syntaxOK) << c.main;
        // rfind with position 0 finds the text only at the very start, so this is a prefix check.
        // An empty expected message accepts any text.
        EXPECT_EQ(status->findString("message")->rfind(c.message, 0), 0u) << *status->findString("message");
        // A status without a line becomes -1 and fails, since every row expects 0 or more.
        EXPECT_EQ(status->findDouble("line").value_or(-1), c.line) << c.main;
    }
    // An empty main makes no image.
    Ref<VXImageKernel> patch = advancedPatch("");
    ASSERT_TRUE(patch->setup(context));
    // The run succeeds although an empty main does not count as good syntax: having no script is
    // not an error at execution.
    ASSERT_TRUE(run(patch.get()));
    EXPECT_FALSE(patch->outputImage->imageValue());
}

TEST_F(KernelScriptPatch, MainsAnswerDecidesTheOutput) {
    // One script covers all the answers, so that each run shows what becomes of the output left by
    // the run before. The endless loop is reached only with mode 4, so it does not stop the script
    // from compiling.
    Ref<VXImageKernel> patch = advancedPatch(
        "function __image main(__image s, __index mode) {\n"
        "  if (mode == 1) return null;\n"
        "  if (mode == 2) return undefined;\n"
        "  if (mode == 3) return 7;\n"
        "  if (mode == 4) { while (true) {} }\n"
        "  return gain.apply(Vec(0, 0, 2, 2), null, s, 1);\n}");
    ASSERT_TRUE(patch->jsSyntaxOK());
    EXPECT_EQ(portKeys(patch.get()), (std::vector<std::string>{"s", "mode"}));
    EXPECT_NE(port(patch.get(), "s")->_flags() & kVXPortFlagRenderingUse, 0u) << "image inputs come as textures";
    EXPECT_EQ(port(patch.get(), "mode")->_flags() & kVXPortFlagRenderingUse, 0u);
    ASSERT_TRUE(patch->setup(context));
    // The mode input has no value yet, and main falls through to its last return.
    port(patch.get(), "s")->setValue(KsValue(redImage(DyRectMake(0, 0, 4, 4))));
    ASSERT_TRUE(run(patch.get()));
    ASSERT_TRUE(outputFmImage(patch.get()));
    // The extent follows the domain given to apply, Vec(0, 0, 2, 2), and not the 4 × 4 source.
    EXPECT_EQ(outputFmImage(patch.get())->extent(), DyRectMake(0, 0, 2, 2));
    setInput(patch.get(), "mode", KsValue(2));  // undefined: the previous image stays
    ASSERT_TRUE(run(patch.get()));
    EXPECT_TRUE(outputFmImage(patch.get()));
    // Started only now, so the counts below cover just the failing runs that follow.
    LogCapture log;
    setInput(patch.get(), "mode", KsValue(3));  // not an image: the run fails, the image stays
    EXPECT_FALSE(run(patch.get()));
    EXPECT_TRUE(outputFmImage(patch.get()));
    EXPECT_TRUE(log.contains("Error executing main function")) << testing::PrintToString(log.lines());
    setInput(patch.get(), "mode", KsValue(4));  // an endless loop is stopped by the frame budget
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(run(patch.get()));
    // Five seconds is a generous bound that shows the loop was stopped, not the length of the
    // budget itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Each failing frame says why in the log.
    EXPECT_EQ(log.countContaining("Script execution time limit exceeded"), 1u) << testing::PrintToString(log.lines());
    // Nothing has changed since the last run and mode is still 4, so the script runs into the
    // limit again and adds a second line.
    EXPECT_FALSE(run(patch.get()));
    EXPECT_EQ(log.countContaining("Script execution time limit exceeded"), 2u);
    // After three failed runs the patch still works, and null now removes the image that the
    // failures had left in place.
    setInput(patch.get(), "mode", KsValue(1));  // null: no image
    ASSERT_TRUE(run(patch.get()));
    EXPECT_FALSE(patch->outputImage->imageValue());
}

TEST_F(KernelScriptPatch, AdvancedStateThroughACompositionFile) {
    // A __vec2 parameter has no port of its own but is split into two, at_X and at_Y, as the key
    // check further down shows.
    const std::string main = "function __image main(__image s, __vec2 at) {\n  return s;\n}";
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXImageKernel> patch = advancedPatch(main);
    ASSERT_TRUE(root->addSubpatch(patch.get()));
    ASSERT_TRUE(patch->jsSyntaxOK());
    Ref<VXPatch> loaded = vxtest::throughFile(root.get());
    ASSERT_TRUE(loaded);
    // Points into the loaded composition, which must stay alive while the copy is used. It stays
    // null if no kernel patch came back from the file.
    VXImageKernel* copy = nullptr;
    for (VXPatch* p : loaded->subpatches())
        if (auto* k = ksCast<VXImageKernel>(p)) copy = k;
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->advancedMode());
    EXPECT_EQ(copy->sourceOfType("main"), main);
    EXPECT_TRUE(copy->jsSyntaxOK());
    EXPECT_EQ(portKeys(copy), (std::vector<std::string>{"s", "at_X", "at_Y"}));
    // Comparing the whole state also catches a difference in an entry that the checks above do not
    // look at.
    EXPECT_EQ(*copy->state(), *patch->state());
}

// The example composition (written by python's plistlib) renders through the command-line
// renderer: its script blurs the picture and tints it with the kernel.
TEST(KernelScriptFile, TheExampleRendersThroughTheCommandLine) {
    vxtest::TempDir dir;
    const std::string png = dir.str() + "/script.png";
    std::string out;
    // The command's output is collected only to explain a failure, such as an exit code other than
    // 0.
    ASSERT_EQ(
        vxtest::runCommand(std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render --strict " + VX_TEST_SOURCE_DIR +
                               "/examples/image-kernel-script.vxc --size 64x64 --output " + png,
                           &out),
        0)
        << out;
    const std::string bytes = vxtest::readFile(png);
    Ref<DyImageSource> source = DyImageSourceCreateWithData(KsBytes(bytes.begin(), bytes.end()));
    ASSERT_TRUE(source);
    Ref<DyImage> image = DyImageSourceCreateImageAtIndex(source.get(), 0);
    ASSERT_TRUE(image);
    // Drawing into a bitmap of known layout makes the checks independent of how the PNG stores its
    // pixels: red, green, blue, alpha, one byte each, 64 * 4 = 256 bytes a row.
    Ref<DyContext> canvas =
        DyBitmapContextCreate(nullptr, 64, 64, 8, 64 * 4, DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB).get(),
                              kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big);
    DyContextDrawImage(canvas.get(), DyRectMake(0, 0, 64, 64), image.get());
    auto* p = static_cast<const uint8_t*>(DyBitmapContextGetData(canvas.get()));
    // For example, at(16, 32, 0) reads byte 32 * 256 + 16 * 4 + 0 = 8256, the red of that pixel.
    auto at = [&](int x, int y, int c) { return int(p[y * 256 + x * 4 + c]); };
    // Left: red, halved by the kernel; right: the blue kept, the green halved.
    EXPECT_GT(at(16, 32, 0), 120);
    // Columns 16 and 48 lie in the middle of each half, far from the seam at 32, so the blur
    // should hardly affect them. The ranges are wide because only the tint matters here.
    EXPECT_LT(at(16, 32, 0), 235);
    EXPECT_LT(at(16, 32, 2), 30);
    EXPECT_GT(at(48, 32, 2), 220);
    EXPECT_LT(at(48, 32, 1), 60);
    EXPECT_LT(at(48, 32, 0), 30);
    // The blur mixes the halves at the seam.
    EXPECT_GT(at(32, 32, 2), 30);
    EXPECT_GT(at(31, 32, 0), 30);
}

}  // namespace
