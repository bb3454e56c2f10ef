// The image kernel patch: kernel parameters as ports (with the sampler options), compile statuses,
// the argument cache, domains of definition, pixels through a sprite on llvmpipe, the state in a
// composition file, kernel source files, and the hook of advanced mode.
#include <gtest/gtest.h>

#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProvider_Filtrum.h"
#include "patches/programmable/VXImageKernel.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXSprite.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImageSource.h"
#include "runtime/VXScalarPorts.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/visual/VisualTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using vxtest::near;
using vxtest::VisualScene;

// The center parameter is multiplied by 0.0, so it counts as used without changing a pixel. A
// parameter the body never reads would bring the compiler's warning, and the first status case
// below expects this source to give neither an "error" entry nor a message.
const char* const kTintKernel = R"(// four kinds of parameters
kernel vec4 tint(sampler src, float amount, vec2 center, __color tint)
{
    vec4 c = sample(src, samplerCoord(src));
    return mix(c, c * tint, amount) + vec4(center, 0.0, 0.0) * 0.0;
}
)";

// Keeps the order in which the patch lists its ports, so the comparisons below check the order as
// well as the keys.
std::vector<std::string> portKeys(const VXPatch* patch) {
    std::vector<std::string> keys;
    for (GFPort* p : patch->customInputPorts()) keys.push_back(*p->key());
    return keys;
}

// A w×h image of one colour (8-bit, opaque) in a colour space.
Ref<VXImage> solidImage(int w, int h, uint8_t r, uint8_t g, uint8_t b, DyColorSpace* space = nullptr) {
    // A null space goes straight to the buffer. Tests that compare pixels pass the context's own
    // space, so that the bytes written here can be expected back on screen.
    Ref<VXImagePixelBuffer> buffer =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), size_t(w), size_t(h), nullptr);
    EXPECT_TRUE(buffer && buffer->beginUpdateBufferColorSpace(false, space));
    auto* p = static_cast<uint8_t*>(buffer->baseAddress());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are found through bytesPerRow rather than w * 4, because a buffer may pad its
            // rows. The bytes run blue, green, red, alpha to match the BGRA8 format asked for
            // above.
            uint8_t* px = p + size_t(y) * buffer->bytesPerRow() + size_t(x) * 4;
            px[0] = b, px[1] = g, px[2] = r, px[3] = 255;
        }
    // The update has to be closed before the image is made from the buffer, since the pixels are
    // complete only then.
    buffer->endUpdateBuffer(true);
    return VXImage::makeWithImageBuffer(buffer.get(), nullptr);
}

// The crop gives the colour image a finite extent, which is what the domain tests measure. It
// carries no pixel buffer, so an extent set here reaches the kernel without any rounding to a
// pixel size.
Ref<VXImage> filterImage(const DyRect& extent) {
    Ref<FmColor> red = FmColor::make(1, 0, 0, 1);
    Ref<FmImage> image = FmImage::makeWithColor(red.get())->imageByCroppingToRect(extent);
    return VXImageCreateWithFmImage(image.get(), nullptr);
}

// The lookup answers the general port type, while setValue and _setUpdated are called on VXPort,
// hence the cast. There are two overloads because kernelPatch hands out a Ref and VisualScene::add
// a plain pointer.
VXPort* port(const Ref<VXImageKernel>& patch, const char* key) { return ksCast<VXPort>(patch->portForKey(key)); }
VXPort* port(VXImageKernel* patch, const char* key) { return ksCast<VXPort>(patch->portForKey(key)); }

// Setting the source compiles it at once and makes the ports. No graphics context is needed for
// that, so the port, status and state tests work without the fixture; only the tests that run the
// patch use it.
Ref<VXImageKernel> kernelPatch(const std::string& source) {
    Ref<VXImageKernel> patch = GFNode::make<VXImageKernel>();
    patch->setSource(source, "sourceCode");
    return patch;
}

// Answers null when the patch has no output image, which is a normal result of a run and not only
// of a failed one.
FmImage* outputFmImage(const VXImageKernel* patch) {
    VXImage* image = patch->outputImage->imageValue();
    return image ? VXImageFmImageRepresentation(image).get() : nullptr;
}

class ImageKernel : public ::testing::Test {
protected:
    // The scene is rendered once before the test body, so a test can call setup and execute on the
    // context directly. A failed assertion here makes gtest skip the body, so no test goes on with
    // a context that could not render.
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        context = scene.context();
        ASSERT_TRUE(scene.render());
    }
    // Executes the patch by hand, outside the scene's render. Nothing marks the changed inputs on
    // this path, so once an argument cache exists a test must call _setUpdated on each port it
    // changes, or the old argument would be used again.
    bool run(VXImageKernel* patch) { return patch->execute(context, 0, KsDictionary()); }

    VisualScene scene{64, 48};
    VXOpenGLContext* context = nullptr;
};

}  // namespace

TEST(ImageKernelPorts, TheMainKernelsParametersBecomePortsWithOptionsLimitedToOne) {
    Ref<VXImageKernel> patch = kernelPatch(kTintKernel);
    // Ports follow the order of the parameters. The vec2 gives two number ports, center_X and
    // center_Y, so four parameters become five ports.
    EXPECT_EQ(portKeys(patch.get()), (std::vector<std::string>{"src", "amount", "center_X", "center_Y", "tint"}));
    EXPECT_TRUE(ksCast<VXImagePort>(patch->portForKey("src")));
    EXPECT_TRUE(ksCast<VXNumberPort>(patch->portForKey("amount")));
    EXPECT_TRUE(ksCast<VXNumberPort>(patch->portForKey("center_Y")));
    EXPECT_TRUE(ksCast<VXColorPort>(patch->portForKey("tint")));
    EXPECT_EQ(patch->mainKernel()->name(), "tint");
    // The pointer is kept to compare identity after the port list has been rebuilt. A port made
    // anew under the same key would lose its value and its connections.
    GFPort* amount = patch->portForKey("amount");

    // Each sampler's two option ports come directly behind the sampler's own port, not at the end
    // of the list.
    patch->setShowSamplerOptions(true);
    EXPECT_EQ(portKeys(patch.get()), (std::vector<std::string>{"src", "src-WrapMode", "src-FilterMode", "amount",
                                                               "center_X", "center_Y", "tint"}));
    EXPECT_EQ(patch->portForKey("amount"), amount) << "unchanged parameters keep their ports";
    struct Option {
        const char* key;
        const char* name;
        const char* firstItem;
    };
    for (Option o : {Option{"src-WrapMode", "src Wrap Mode", "Black Outside"},
                     Option{"src-FilterMode", "src Filter Mode", "Linear"}}) {
        auto* port = ksCast<VXIndexPort>(patch->portForKey(o.key));
        ASSERT_TRUE(port) << o.key;
        // The menu has two items, so the valid indices are 0 and 1. Setting 5 must be limited to 1
        // and not be refused or stored as it is.
        EXPECT_EQ(port->maxIndexValue(), 1u);
        port->setIndexValue(5);
        EXPECT_EQ(port->indexValue(), 1u);
        std::optional<KsDictionary> attributes = port->attributes();
        ASSERT_TRUE(attributes) << o.key;
        EXPECT_EQ(*attributes->findString("name"), o.name);
        const KsArray* menu = attributes->findArray("menu");
        ASSERT_TRUE(menu && menu->size() == 2) << o.key;
        EXPECT_EQ(*(*menu)[0].getIfString(), o.firstItem);
    }
    patch->setShowSamplerOptions(false);
    EXPECT_EQ(portKeys(patch.get()), (std::vector<std::string>{"src", "amount", "center_X", "center_Y", "tint"}));
}

TEST(ImageKernelStatus, CompileStatusesAndTheirMessages) {
    struct Case {
        // Each case replaces a working tint kernel by this source, so the table describes what an
        // edit does to a patch that already has ports and a kernel.
        const char* source;
        std::optional<bool> error;  // absent: no "error" entry
        int line;
        const char* message;  // null: no "message" entry
        // Checked only when true. A false here makes no claim, because a successful compile may
        // well give different ports.
        bool portsKept;
    };
    const Case cases[] = {
        {kTintKernel, std::nullopt, 0, nullptr, false},
        // The compiler's first error, its first letter raised, at its line; the ports stay.
        {"kernel vec4 k(sampler s, float f)\n{\n    return sample(s, destCoord()) * g;\n}\n", true, 3, "`g' undeclared",
         true},
        {"kernel vec3 k(sampler s) { return vec3(1.0); }", true, 1, "Kernel k must answer vec4, not vec3", true},
        // A warning is not an error: the kernel's parameters become the ports.
        {"kernel vec4 k(sampler s,\n float unused) { return sample(s, destCoord()); }", false, 1,
         "Parameter unused of kernel k is not used", false},
        // A parameter kind the patch has no port for.
        {"kernel vec4 k(sampler s, mat2 m) { return sample(s, m * destCoord()); }", true, 0,
         "< Kernel parameters are "
         "invalid >",
         true},
        // An empty source after a kernel: the kernel goes.
        {"", true, 0, "< Kernel parameters are invalid >", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Ref<VXImageKernel> patch = kernelPatch(kTintKernel);
        std::vector<std::string> before = portKeys(patch.get());
        patch->setSource(std::string(c.source), "sourceCode");
        std::optional<KsDictionary> status = patch->compileStatusForSourceOfType("sourceCode");
        ASSERT_TRUE(status);
        // Both sides are optionals, so an absent entry and an entry of false are told apart: no
        // entry means a compile without remarks, false means a warning. The line below compares
        // with a plain number, so there the entry must be present even when it is 0.
        EXPECT_EQ(status->findBool("error"), c.error);
        EXPECT_EQ(status->findInt("line"), c.line);
        const std::string* message = status->findString("message");
        EXPECT_EQ(message != nullptr, c.message != nullptr);
        if (message && c.message) {
            EXPECT_EQ(*message, c.message);
        }
        // After a failed compile the ports stay although the kernel is gone. Values and
        // connections therefore survive while a source is being edited through broken states.
        if (c.portsKept) {
            EXPECT_EQ(portKeys(patch.get()), before);
        }
        // An absent entry counts as success here, just like false. Only a real error has to leave
        // the patch without a main kernel.
        if (c.error.value_or(false)) {
            EXPECT_FALSE(patch->mainKernel());
        }
    }
    // An empty source when no kernel was there: a failure without a message.
    Ref<VXImageKernel> patch = kernelPatch("kernel vec3 k() { return vec3(0.0); }");
    // The vec3 kernel above did not compile, so there is no kernel left to lose. This is the
    // difference from the last case of the table, where the tint kernel was present and the same
    // empty source does give a message.
    patch->setSource(std::string(), "sourceCode");
    std::optional<KsDictionary> status = patch->compileStatusForSourceOfType("sourceCode");
    EXPECT_EQ(status->findBool("error"), true);
    EXPECT_EQ(status->findInt("line"), 0);
    EXPECT_FALSE(status->contains("message"));
}

// argumentRebuilds is a running total that is never reset, so the expected numbers add up through
// the test: 4 for the first frame, 5 after the number, 6 after the vector, still 6 after an idle
// frame, and 10 once the dropped list has been made again.
TEST_F(ImageKernel, OnlyChangedInputsRebuildTheirArguments) {
    Ref<VXImageKernel> patch = kernelPatch(kTintKernel);
    ASSERT_TRUE(patch->setup(context));
    // One frame: the given ports changed (as the engine marks them when it pulls the inputs).
    auto frame = [&](std::vector<std::pair<const char*, KsValue>> changes) {
        // The flags of all ports are cleared first, as a mark left by the previous frame would
        // make its argument count as changed again and spoil the totals.
        for (GFPort* p : patch->customInputPorts()) ksCast<VXPort>(p)->_setUpdated(false);
        for (auto& [key, value] : changes) {
            auto* port = ksCast<VXPort>(patch->portForKey(key));
            EXPECT_TRUE(port && port->setValue(value)) << key;
            port->_setUpdated(true);
        }
        return run(patch.get());
    };
    ASSERT_TRUE(frame({{"src", KsValue(solidImage(4, 4, 200, 100, 50))}}));
    ASSERT_TRUE(patch->argumentCache());
    // There is one entry for each kernel parameter, not for each port: src, amount, center and
    // tint make four, while the patch has five ports.
    EXPECT_EQ(patch->argumentCache()->size(), 4u);
    EXPECT_EQ(patch->argumentRebuilds(), 4u) << "the first frame makes every entry";
    // Only the address matters here. If the next frame made the sampler again, the entry would
    // hold another object and the comparison below would fail.
    const FmSampler* sampler = (*patch->argumentCache())[0].getIfObject<FmSampler>();
    ASSERT_TRUE(sampler);
    ASSERT_TRUE(frame({{"amount", KsValue(0.5)}}));
    EXPECT_EQ(patch->argumentRebuilds(), 5u) << "only the number";
    EXPECT_EQ((*patch->argumentCache())[0].getIfObject<FmSampler>(), sampler) << "the sampler is reused";
    EXPECT_EQ((*patch->argumentCache())[1], KsValue(0.5));
    // A vector is one entry, made again when either component changes.
    ASSERT_TRUE(frame({{"center_Y", KsValue(2.0)}}));
    EXPECT_EQ(patch->argumentRebuilds(), 6u);
    // Only center_Y was marked, yet the entry holds both components. The vector is read again from
    // both ports, and center_X still has its 0.
    EXPECT_EQ((*patch->argumentCache())[2].getIfObject<FmVector>()->values(), (std::vector<double>{0, 2}));
    ASSERT_TRUE(frame({}));
    EXPECT_EQ(patch->argumentRebuilds(), 6u) << "an unchanged frame makes nothing";
    // A colour-space change of the context, a clean-up or new ports drop the whole list.
    patch->receiveMessage(KsValue(), "graphicsContext.colorspaceDidChange", nullptr);
    // Dropping the list matters because entries are otherwise kept as long as their ports are
    // unmarked. Arguments made for the old colour space would stay in use.
    EXPECT_FALSE(patch->argumentCache());
    ASSERT_TRUE(frame({}));
    // No port was marked, but an absent list makes all four entries necessary: 6 + 4 = 10.
    EXPECT_EQ(patch->argumentRebuilds(), 10u);
    patch->setShowSamplerOptions(true);
    EXPECT_FALSE(patch->argumentCache());
    ASSERT_TRUE(frame({}));
    EXPECT_EQ(patch->argumentCache()->size(), 4u) << "no entries for the option ports";
    // The option ports make the sampler again with their modes.
    ASSERT_TRUE(frame({{"src-WrapMode", KsValue(1)}, {"src-FilterMode", KsValue(1)}}));
    // Index 1 is the second menu item of each option: Clamp instead of Black Outside, and Nearest
    // instead of Linear. Marking only the option ports is enough to have the sampler entry made
    // again, although src itself did not change.
    const FmSampler* clamped = (*patch->argumentCache())[0].getIfObject<FmSampler>();
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->wrapMode(), FmWrapMode::Clamp);
    EXPECT_EQ(clamped->filterMode(), FmFilterMode::Nearest);
    patch->cleanup(context);
    EXPECT_FALSE(patch->argumentCache());
}

TEST_F(ImageKernel, TheDomainIsTheUnionOfTheInputsOrInfinite) {
    Ref<VXImageKernel> patch =
        kernelPatch("kernel vec4 k(sampler a, sampler b) { return sample(a, destCoord()) + sample(b, destCoord()); }");
    // The two inputs are set without marking them. That is enough for the first run, since no
    // cache exists yet and every argument is made.
    ASSERT_TRUE(patch->setup(context));
    port(patch, "a")->setValue(KsValue(filterImage(DyRectMake(0, 0, 10, 10))));
    port(patch, "b")->setValue(KsValue(filterImage(DyRectMake(20, 5, 10, 10))));
    ASSERT_TRUE(run(patch.get()));
    ASSERT_TRUE(outputFmImage(patch.get()));
    // The first image covers 0 to 10 in both directions, the second 20 to 30 across and 5 to 15
    // up. The smallest rectangle around both is 30 wide and 15 high, with the gap between them
    // included.
    EXPECT_EQ(outputFmImage(patch.get())->extent(), DyRectMake(0, 0, 30, 15));
    // No input is marked before the next run, so the choice of domain has to take effect even when
    // every argument comes from the cache.
    patch->setAutomaticDOD(false);
    ASSERT_TRUE(run(patch.get()));
    EXPECT_TRUE(outputFmImage(patch.get())->isInfinite());
    // An unconnected image is the empty image: with the automatic domain and no other image
    // there is nothing to show.
    patch->setAutomaticDOD(true);
    for (const char* key : {"a", "b"}) {
        ksCast<VXImagePort>(port(patch, key))->setImageValue(KsValue());
        port(patch, key)->_setUpdated(true);  // as the engine marks a changed input
    }
    // Having nothing to show is no failure: execute still answers true, and only the output image
    // is absent.
    ASSERT_TRUE(run(patch.get()));
    EXPECT_FALSE(patch->outputImage->imageValue());
    ASSERT_TRUE(patch->argumentCache());
    // The entry is a sampler on an image of the Empty kind and not a null value, so the argument
    // list keeps its full length for an unconnected input.
    EXPECT_EQ((*patch->argumentCache())[0].getIfObject<FmSampler>()->image()->kind(), FmImage::Kind::Empty);
}

TEST_F(ImageKernel, AKernelFiltersASpritesImageOnScreen) {
    // The black background makes a wrong result visible, because a sprite that did not draw would
    // leave 0, 0, 0 at the pixels read below.
    scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
    auto* patch = scene.add<VXImageKernel>();
    auto* sprite = scene.add<VXSprite>();
    // At this size the sprite also covers the pixel at (2, 2), so the corner is checked along with
    // the centre at (32, 24).
    sprite->inputWidth->setDoubleValue(2);
    sprite->inputHeight->setDoubleValue(2);
    // The default kernel multiplies the image by the colour: magenta keeps red and blue.
    EXPECT_EQ(portKeys(patch), (std::vector<std::string>{"image", "color"}));
    // An image in the context's colour space comes back with its own colours.
    port(patch, "image")->setValue(KsValue(solidImage(8, 8, 200, 100, 50, context->colorSpace())));
    // Multiplied by (1, 0, 1), the source colour 200, 100, 50 becomes 200, 0, 50. Green is the
    // channel that would show a colour that never reached the kernel.
    ksCast<VXColorPort>(patch->portForKey("color"))->setRGBA(1, 0, 1, 1);
    ASSERT_TRUE(scene.root->createConnectionFromPort(patch->outputImage, sprite->inputImage));
    ASSERT_TRUE(scene.render());
    EXPECT_TRUE(near(scene.pixel(32, 24), {200, 0, 50, 255}, 2));
    EXPECT_TRUE(near(scene.pixel(2, 2), {200, 0, 50, 255}, 2));
    // A kernel of two samplers after an edit: the ports follow, and so do the pixels.
    patch->setSource(std::string("kernel vec4 flip(sampler image, __color color) {\n"
                                 "    vec4 c = sample(image, destCoord());\n"
                                 "    return vec4(c.b, c.g, c.r, c.a) * color;\n}\n"),
                     "sourceCode");
    // The new kernel reuses the names image and color, so the values and the connection from
    // before must still apply. It swaps red and blue first, giving 50, 100, 200, and the
    // multiplication then removes green: 50, 0, 200.
    ASSERT_TRUE(scene.render());
    EXPECT_TRUE(near(scene.pixel(32, 24), {50, 0, 200, 255}, 2));
}

TEST(ImageKernelState, SettingsSourcesAndValuesSurviveAFile) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXImageKernel> patch = kernelPatch(kTintKernel);
    ASSERT_TRUE(root->addSubpatch(patch.get()));
    // This has to come before src-FilterMode is set below, because the port exists only while the
    // sampler options are shown. Loading depends on the same thing: the setting and the source
    // must be in place before the port values can find their ports.
    patch->setShowSamplerOptions(true);
    patch->setAutomaticDOD(false);
    port(patch, "amount")->setValue(KsValue(0.25));
    port(patch, "center_X")->setValue(KsValue(3.0));
    port(patch, "src-FilterMode")->setValue(KsValue(1));
    ksCast<VXColorPort>(patch->portForKey("tint"))->setRGBA(0.5, 0.25, 1, 1);
    KsDictionary state = *patch->state();
    EXPECT_EQ(state.findBool("showSamplerOptions"), true);
    EXPECT_EQ(state.findBool("automaticDOD"), false);
    EXPECT_EQ(state.findBool("advancedMode"), false);
    Ref<VXPatch> loaded = vxtest::throughFile(root.get());
    ASSERT_TRUE(loaded);
    // Points into the loaded composition, which stays alive through its Ref until the end of the
    // test.
    VXImageKernel* copy = nullptr;
    for (VXPatch* p : loaded->subpatches())
        if (auto* k = ksCast<VXImageKernel>(p)) copy = k;
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->sourceOfType("sourceCode"), kTintKernel);
    EXPECT_TRUE(copy->showSamplerOptions());
    EXPECT_FALSE(copy->automaticDOD());
    EXPECT_EQ(portKeys(copy), portKeys(patch.get()));
    EXPECT_DOUBLE_EQ(ksCast<VXNumberPort>(copy->portForKey("amount"))->doubleValue(), 0.25);
    EXPECT_DOUBLE_EQ(ksCast<VXNumberPort>(copy->portForKey("center_X"))->doubleValue(), 3.0);
    EXPECT_EQ(ksCast<VXIndexPort>(copy->portForKey("src-FilterMode"))->indexValue(), 1u);
    // The limit is checked as well as the value, because a loaded option port must be as
    // restricted as one made by the setter.
    EXPECT_EQ(ksCast<VXIndexPort>(copy->portForKey("src-FilterMode"))->maxIndexValue(), 1u);
    EXPECT_DOUBLE_EQ(ksCast<VXColorPort>(copy->portForKey("tint"))->greenComponent(), 0.25);
    // Saving and loading a second time must give the same composition text. A setting that changed
    // a little on every save would pass the single checks above but fail here.
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(vxtest::throughFile(loaded.get()).get())),
              vxtest::asXML(VXPatchToComposition(loaded.get())));
}

TEST(ImageKernelFiles, KernelFilesOfAnyCaseMakePatches) {
    // The test creates none of these files, so the answer rests on the path. The extension is
    // compared without regard to case, and it must belong to the last component: a folder named
    // x.fmkernel does not count.
    EXPECT_TRUE(VXImageKernel::canInstantiateWithFile("/x/Blur.FMKERNEL"));
    EXPECT_TRUE(VXImageKernel::canInstantiateWithFile("a.fmKernel"));
    EXPECT_FALSE(VXImageKernel::canInstantiateWithFile("/x.fmkernel/y"));
    EXPECT_FALSE(VXImageKernel::canInstantiateWithFile("kernel.txt"));
    vxtest::TempDir dir;
    const std::string kernel = "kernel vec4 k(sampler s) { return sample(s, destCoord()); }\n";
    struct Case {
        const char* file;
        // A std::string and not a C string, because the UTF-16 case contains zero bytes that would
        // end a C string after its first character.
        std::string bytes;
        bool made;
    };
    // FF FE is the byte order mark of little-endian UTF-16. Each ASCII character then takes two
    // bytes, itself and a zero. The zero is added as a string of length one, since appending the
    // literal "\0" would add nothing.
    std::string utf16 = "\xFF\xFE";
    for (char c : kernel) utf16 += std::string(1, c) + std::string(1, '\0');
    // The first three files hold the same text in different encodings and must all give the plain
    // source without a byte order mark. The last two show that a right extension with no text is
    // not enough, and neither is a valid kernel under another extension.
    const Case cases[] = {
        {"Shift.FMKERNEL", kernel, true}, {"marked.fmkernel", "\xEF\xBB\xBF" + kernel, true},
        {"wide.fmkernel", utf16, true},   {"empty.fmkernel", "", false},
        {"other.txt", kernel, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.str() + "/" + c.file;
        vxtest::writeFile(path, c.bytes);
        Ref<VXImageKernel> patch = VXImageKernel::instantiateWithFile(path);
        EXPECT_EQ(patch != nullptr, c.made);
        if (!patch) continue;
        EXPECT_EQ(patch->sourceOfType("sourceCode"), kernel);
        EXPECT_EQ(portKeys(patch.get()), (std::vector<std::string>{"s"}));
        // The patch takes the file's name up to the dot, with its case kept: Shift.FMKERNEL gives
        // "Shift".
        EXPECT_EQ(*patch->userInfo().findString("name"), std::string(c.file).substr(0, std::string(c.file).find('.')));
    }
    EXPECT_FALSE(VXImageKernel::instantiateWithFile(dir.str() + "/missing.fmkernel"));
    // Bytes that are not UTF-8 read as Latin-1.
    EXPECT_EQ(VXImageKernel::textOfFileData(KsBytes{'/', '/', 0xE9}), "//\xC3\xA9");
}

namespace {

// A script engine standing in for the scripted side: main takes an image and a number and answers
// the image; every call is counted.
class FakeScriptEngine : public VXImageKernelScriptEngine {
public:
    // The ports of advanced mode come from setMainParameters, so a compile that did not call it
    // would leave the patch without the image, gain and mode ports. The empty dictionary is a
    // status without an error, and kernelsSeen records that the kernels were already compiled when
    // main was.
    KsDictionary compileMain(VXImageKernel& patch, const std::string& source) override {
        ++compiles;
        lastSource = source;
        kernelsSeen = patch.kernels().size();
        patch.setMainParameters({{"image", "__image"}, {"gain", "__number"}, {"mode", "__index"}});
        patch.setJSSyntaxOK(true);
        return KsDictionary();
    }
    // hasResult is true even when no image was found, so the patch can tell a main that answered
    // nothing visible from one that gave no answer. The image sits inside a dictionary, next to
    // its sampler options.
    Result runMain(VXImageKernel&, VXContext*, const std::vector<KsValue>& arguments) override {
        ++runs;
        lastArguments = arguments;
        Result r;
        r.hasResult = true;
        if (const KsDictionary* d = arguments.empty() ? nullptr : arguments[0].getIfDictionary())
            r.image = Ref<FmImage>(d->find("image")->getIfObject<FmImage>());
        return r;
    }
    std::string generateMain(VXImageKernel&, const FmKernel& kernel) override {
        return "function main() { /* " + kernel.name() + " */ }";
    }
    int compiles = 0, runs = 0;
    size_t kernelsSeen = 0;
    std::string lastSource;
    std::vector<KsValue> lastArguments;
};

}  // namespace

TEST_F(ImageKernel, AdvancedModeRunsThroughTheInstalledScriptEngine) {
    // Without an engine advanced mode makes nothing (the process's own engine steps aside).
    VXImageKernelScriptEngine* installed = VXImageKernel::scriptEngine();
    // The engine belongs to the class and not to one patch, so this changes every patch that is
    // run from here on.
    VXImageKernel::setScriptEngine(nullptr);
    {
        Ref<VXImageKernel> patch = kernelPatch(kTintKernel);
        patch->setAdvancedMode(true);
        patch->recompileSourceOfType("main");
        EXPECT_EQ(patch->compileStatusForSourceOfType("main")->findBool("error"), true);
        // Even after the failed compile the run itself succeeds; it only leaves the output empty,
        // as with an empty domain in standard mode.
        ASSERT_TRUE(run(patch.get()));
        EXPECT_FALSE(patch->outputImage->imageValue());
    }
    FakeScriptEngine engine;
    VXImageKernel::setScriptEngine(&engine);
    Ref<VXImageKernel> patch = kernelPatch(kTintKernel);
    // Turned on before advanced mode, so that the ports made by the first compile of main already
    // include the option ports of the image.
    patch->setShowSamplerOptions(true);
    patch->setAdvancedMode(true);
    // An empty main is generated from the main kernel after the class's preamble; its compile
    // gives the ports.
    EXPECT_NE(patch->sourceOfType("main").find("function main() { /* tint */ }"), std::string::npos);
    EXPECT_NE(patch->sourceOfType("main").find("The function main receives"), std::string::npos);
    EXPECT_EQ(engine.kernelsSeen, 1u);
    EXPECT_EQ(portKeys(patch.get()),
              (std::vector<std::string>{"image", "image-WrapMode", "image-FilterMode", "gain", "mode"}));
    EXPECT_EQ(ksCast<VXIndexPort>(patch->portForKey("mode"))->maxIndexValue(), 1u) << "sampler options limit all";
    // Either source recompiles the other once.
    int compiles = engine.compiles;
    patch->setSource(std::string(kTintKernel) + "\n", "sourceCode");
    // Exactly one more compile: the edited kernel source brings main up to date, and compiling
    // main must not start the kernel source over again.
    EXPECT_EQ(engine.compiles, compiles + 1);
    ASSERT_TRUE(patch->setup(context));
    port(patch, "image")->setValue(KsValue(filterImage(DyRectMake(0, 0, 4, 4))));
    port(patch, "image-WrapMode")->setValue(KsValue(1));
    ASSERT_TRUE(run(patch.get()));
    EXPECT_EQ(engine.runs, 1);
    // Five ports give three arguments. The two option ports are folded into the options of the
    // image's dictionary and are not passed by themselves.
    ASSERT_EQ(engine.lastArguments.size(), 3u);
    const KsDictionary* image = engine.lastArguments[0].getIfDictionary();
    ASSERT_TRUE(image && image->find("image")->getIfObject<FmImage>());
    EXPECT_EQ(*image->findDict("options")->findString(kFmSamplerWrapMode), kFmSamplerWrapClamp);
    ASSERT_TRUE(outputFmImage(patch.get()));
    EXPECT_EQ(outputFmImage(patch.get())->extent(), DyRectMake(0, 0, 4, 4));
    // Back to standard mode: the kernel's ports again.
    patch->setAdvancedMode(false);
    // The option ports are present because showSamplerOptions is a setting of the patch that both
    // modes share.
    EXPECT_EQ(portKeys(patch.get()), (std::vector<std::string>{"src", "src-WrapMode", "src-FilterMode", "amount",
                                                               "center_X", "center_Y", "tint"}));
    VXImageKernel::setScriptEngine(installed);
}

// The example composition (written by python's plistlib) renders through the command-line
// renderer: the kernel swaps red and blue of the embedded image and fades it out from the centre.
TEST(ImageKernelFile, TheExampleRendersThroughTheCommandLine) {
    vxtest::TempDir dir;
    const std::string png = dir.str() + "/kernel.png";
    std::string out;
    // The program's own output is printed when its exit status is not 0, which is the only hint at
    // why the composition failed to load or render.
    ASSERT_EQ(vxtest::runCommand(std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render --strict " +
                                     VX_TEST_SOURCE_DIR + "/examples/image-kernel.vxc --size 64x64 --output " + png,
                                 &out),
              0)
        << out;
    const std::string bytes = vxtest::readFile(png);
    Ref<DyImageSource> source = DyImageSourceCreateWithData(KsBytes(bytes.begin(), bytes.end()));
    ASSERT_TRUE(source);
    Ref<DyImage> image = DyImageSourceCreateImageAtIndex(source.get(), 0);
    ASSERT_TRUE(image);
    Ref<DyContext> canvas =
        DyBitmapContextCreate(nullptr, 64, 64, 8, 64 * 4, DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB).get(),
                              kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big);
    // The picture is drawn into a bitmap of known layout, so the reads below do not depend on how
    // the file stores its pixels. A row is 64 × 4 = 256 bytes, the factor used in the lambda.
    DyContextDrawImage(canvas.get(), DyRectMake(0, 0, 64, 64), image.get());
    auto* p = static_cast<const uint8_t*>(DyBitmapContextGetData(canvas.get()));
    auto at = [&](int x, int y) {
        // Alpha is set to 255 and not read, so the comparisons concern the three colour channels
        // only.
        return vxtest::RGBA{p[y * 256 + x * 4], p[y * 256 + x * 4 + 1], p[y * 256 + x * 4 + 2], 255};
    };
    // Red became blue on the left, green stays on the right; both bright near the centre.
    EXPECT_TRUE(near(at(28, 32), {0, 0, 255, 255}, 12));
    // This point lies about 4 pixels from the centre. With the fall-off noted below, (4 / 40)² =
    // 0.01 is lost, which leaves about 252 of 255 and is well within the tolerance of 12.
    EXPECT_TRUE(near(at(36, 32), {0, 255, 0, 255}, 12));
    // Faded out at the corners down to the clear colour.
    EXPECT_TRUE(near(at(1, 1), at(62, 62), 1));
    // The left corner is tested in blue and the right one in green, each in the channel that is
    // bright on its side.
    EXPECT_LT(at(1, 1)[2], 40);
    EXPECT_LT(at(62, 1)[1], 40);
    // Half way out, half faded: darker than the centre, brighter than the corner.
    vxtest::RGBA mid = at(8, 32);  // 24 pixels out of 40: kept 1 - 0.36
    EXPECT_LT(mid[2], at(28, 32)[2]);
    // 0.64 of 255 is about 163, so 120 leaves room for rounding and for the filtering of the
    // embedded image.
    EXPECT_GT(mid[2], 120);
}
