/*
 * Drives VXImageLoader from encoded bytes, restored state or a file on disk to the image or
 * structure at its output port, and checks the log whenever a step is refused. Small synthetic
 * pages go through encode(), so that sizes and colours are known in advance, and the anonymous
 * helpers read whichever of the two output ports exists at the time. Some tests change a loader
 * while it renders and look at the port straight away, others start and stop a context themselves.
 * The byte limit that some of them lower is set through a static method, not on a loader, so it
 * must be put back before the next test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VisualHostSupport.h"
#include "image/VXImagePort.h"
#include "image/VXProvider_Drawry.h"
#include "patches/visual/VXImageLoader.h"
#include "platform/Ks/core/KsString.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXStructure.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/values/time/ValueCounterTestRig.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

using vxhost::encode;
using vxhost::firstPixel;
using vxhost::Page;
using vxhost::RGBA;
using vxtest::LogCapture;

namespace {

// Page i is i + 2 pixels wide, one high and of its own colour, so size and colour both show which
// page came out. Tests below compute with these widths: at four bytes a pixel the pages decode to
// 8, 12 and 16 bytes.
const std::vector<Page> kThreePages = {{2, 1, {255, 0, 0, 255}}, {3, 1, {0, 255, 0, 255}}, {4, 1, {0, 0, 255, 255}}};

// Gives null both when the port does not exist, as in all-images mode, and when it exists but
// holds no image. A test that cares which of the two it is has to ask portForKey() itself.
VXImage* imageOf(VXImageLoader* loader) {
    auto* port = dynamic_cast<VXImagePort*>(loader->portForKey("outputImage"));
    return port ? port->imageValue() : nullptr;
}
// The counterpart for all-images mode, with the same two reasons for null: no such port, or no
// structure in it.
VXStructure* imagesOf(VXImageLoader* loader) {
    auto* port = dynamic_cast<VXStructurePort*>(loader->portForKey("outputImages"));
    return port ? port->structureValue() : nullptr;
}
// A member that is not an image gives -1, which no image width equals, so a wrong type fails the
// comparison instead of dereferencing null.
double widthOf(const KsValue& v) {
    auto* image = v.getIfObject<VXImage>();
    return image ? image->bounds().size.width : -1;
}

}  // namespace

TEST(VisualHostImageLoader, DecodesTheFirstImageOrEveryPageInOrderAndSwapsItsOutput) {
    ValueRig rig;
    auto* loader = rig.add<VXImageLoader>();
    loader->setImageData(encode(kThreePages));
    // The mode alone decides which port exists, so this holds before a frame has run. The two
    // ports are never there together.
    EXPECT_TRUE(loader->portForKey("outputImage"));
    EXPECT_FALSE(loader->portForKey("outputImages"));
    rig.frame(0);
    ASSERT_TRUE(imageOf(loader));
    EXPECT_EQ(imageOf(loader)->bounds().size.width, 2);
    EXPECT_EQ(firstPixel(imageOf(loader)), (RGBA{255, 0, 0, 255}));

    // Swapped while rendering: the new port is filled at once.
    loader->setAllImages(true);
    // No frame runs between the switch and these checks. The old port is gone after
    // setAllImages(), so ports are looked up again by key instead of being kept in a variable
    // across the call.
    EXPECT_FALSE(loader->portForKey("outputImage"));
    VXStructure* images = imagesOf(loader);
    ASSERT_TRUE(images);
    ASSERT_EQ(images->count(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(widthOf(images->memberAtIndex(i)), double(i + 2)) << i;
        EXPECT_EQ(firstPixel(images->memberAtIndex(i).getIfObject<VXImage>()), kThreePages[i].color) << i;
    }
    loader->setAllImages(false);
    EXPECT_FALSE(loader->portForKey("outputImages"));
    ASSERT_TRUE(imageOf(loader));
    EXPECT_EQ(imageOf(loader)->bounds().size.width, 2);

    // New data replaces the image; no data empties the output.
    loader->setImageData(encode({{5, 2, {9, 9, 9, 255}}}));
    ASSERT_TRUE(imageOf(loader));
    EXPECT_EQ(imageOf(loader)->bounds().size.width, 5);
    // Clearing the data while rendering takes effect at once too: the 5 pixel wide image is gone
    // without another frame.
    loader->setImageData(std::nullopt);
    EXPECT_FALSE(imageOf(loader));
}

TEST(VisualHostImageLoader, UndecodableDataFailsSetupWithAClearMessage) {
    // The fixture only has to declare a huge size. Stopping on an empty read keeps a missing file
    // from showing up later as a wrong decoder message.
    const std::string huge = vxtest::readFile(vxtest::fixturePath("visual-host/huge.png"));
    ASSERT_FALSE(huge.empty());
    KsBytes truncated = encode({{8, 8, {1, 2, 3, 255}}});
    // Half of the bytes still begin like a PNG, so the decoder recognises the type and fails on
    // the missing rest. That is a different reason from the one for data of no known type.
    truncated.resize(truncated.size() / 2);
    struct Case {
        const char* name;
        KsBytes data;
        std::string reason;  // the decoder's
    } cases[] = {
        {"not an image", KsBytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'},
         "The data is not an image of a known type."},
        {"truncated", truncated, "The PNG data is corrupt: the file is truncated."},
        {"100000 x 100000 declared", KsBytes(huge.begin(), huge.end()),
         "The image's declared size 100000 x 100000 exceeds the limit."},
    };
    for (const Case& c : cases) {
        // Both modes must fail in the same way, with the same text. Each pass makes its own log,
        // loader and context, so a message or state left by one case cannot satisfy the next.
        for (bool all : {false, true}) {
            LogCapture log;
            Ref<VXImageLoader> loader = GFNode::make<VXImageLoader>();
            loader->setAllImages(all);
            loader->setImageData(c.data);
            Ref<VXContext> context = makeRef<VXContext>();
            // The loader is itself the patch being started, so its failed setup is the direct
            // result of the call.
            EXPECT_FALSE(context->startRenderingPatch(loader.get(), nullptr)) << c.name << " " << all;
            EXPECT_TRUE(log.containsText("Failed creating image(s) from data: " + c.reason))
                << testing::PrintToString(log.lines());
            // Both helpers are asked in either mode: one finds its port without a value, the other
            // finds no port, and both give null.
            EXPECT_FALSE(imageOf(loader.get()));
            EXPECT_FALSE(imagesOf(loader.get()));
        }
    }
}

// The loaders of one context share one limit on what their images decode to: the loader that
// would go beyond gives no image and says why, and what a loader lets go of is free again.
TEST(VisualHostImageLoader, TheImagesOfAContextKeepWithinOneLimit) {
    // The destructor takes the lowered limit away again even when an ASSERT leaves the test early.
    // Without it the small value would reach later tests, and the one on the default limit would
    // fail.
    struct Limit {
        // This comes to 160 bytes. A 4 x 4 image at four bytes a pixel takes 64, so two take 128
        // and fit, while three would take 192.
        Limit() { VXImageLoader::setCompositionImageBytesForTesting(4 * 4 * 4 * 5 / 2); }
        ~Limit() { VXImageLoader::setCompositionImageBytesForTesting(0); }
    } limit;  // two images of 4 x 4 pixels, not three
    for (bool all : {false, true}) {
        SCOPED_TRACE(all);
        LogCapture log;
        ValueRig rig;
        std::vector<VXImageLoader*> loaders;
        for (int i = 0; i < 3; ++i) {
            loaders.push_back(rig.add<VXImageLoader>());
            loaders.back()->setAllImages(all);
            // The index goes into the red channel, so the three loaders hold different files of
            // equal decoded size.
            loaders.back()->setImageData(encode({{4, 4, {uint8_t(i), 2, 3, 255}}}));
        }
        // Two images are charged, 128 bytes in all, and the remaining one would bring the sum to
        // 192. One refusal is enough to fail the start of the whole tree, and it is logged once.
        EXPECT_FALSE(rig.context->startRenderingPatch(rig.root.get(), nullptr));
        EXPECT_EQ(log.countContaining("the images of this composition would decode to more than"), 1u);
        // Stopping is needed although the start failed. The next start succeeds only if nothing
        // charged in the failed attempt is still counted, as 128 old bytes would leave room for no
        // further image.
        rig.context->stopRenderingPatch(rig.root.get());

        // One loader fewer: the others load, and a new image for one of them stays within the limit.
        loaders[2]->setImageData(std::nullopt);
        ASSERT_TRUE(rig.context->startRenderingPatch(rig.root.get(), nullptr));
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(all ? imagesOf(loaders[size_t(i)]) != nullptr : imageOf(loaders[size_t(i)]) != nullptr) << i;
        // Loaders 0 and 1 hold 128 bytes here. The new image fits only if the one it replaces no
        // longer counts, because 128 + 64 would be beyond 160.
        loaders[0]->setImageData(encode({{4, 4, {9, 9, 9, 255}}}));
        EXPECT_TRUE(all ? imagesOf(loaders[0]) != nullptr : imageOf(loaders[0]) != nullptr);
        // Giving up the data returns 64 bytes, which loader 2 then takes while rendering goes on.
        loaders[0]->setImageData(std::nullopt);
        loaders[2]->setImageData(encode({{4, 4, {7, 7, 7, 255}}}));
        EXPECT_TRUE(all ? imagesOf(loaders[2]) != nullptr : imageOf(loaders[2]) != nullptr);
        // Loaders 1 and 2 now hold 128 bytes, so loader 0 is refused this time. It ends without an
        // image, and the log count rises from one to two.
        loaders[0]->setImageData(encode({{4, 4, {8, 8, 8, 255}}}));
        EXPECT_FALSE(all ? imagesOf(loaders[0]) != nullptr : imageOf(loaders[0]) != nullptr);
        EXPECT_EQ(log.countContaining("the images of this composition would decode to more than"), 2u);
    }
}

// By default the images of a context may decode to a third of 2 GiB, as the pipeline holds each
// about three times: one image declaring 16384 x 16384 pixels (1 GiB decoded) is refused before it
// decodes, one of 8192 x 8192 is charged and goes on to decode (these files hold one pixel's data).
TEST(VisualHostImageLoader, TheDefaultLimitLeavesRoomForWhatThePipelineHolds) {
    // Writes side low byte first in four places, as two width and height pairs that agree. For
    // 16384, which is 0x4000, each place gets 0x00 and then 0x40.
    auto gif = [](uint16_t side) {
        KsBytes b = {'G',
                     'I',
                     'F',
                     '8',
                     '9',
                     'a',
                     uint8_t(side),
                     uint8_t(side >> 8),
                     uint8_t(side),
                     uint8_t(side >> 8),
                     0x80,
                     0,
                     0,
                     0,
                     0,
                     0,
                     0xff,
                     0xff,
                     0xff,
                     0x2c,
                     0,
                     0,
                     0,
                     0,
                     uint8_t(side),
                     uint8_t(side >> 8),
                     uint8_t(side),
                     uint8_t(side >> 8),
                     0,
                     2,
                     2,
                     0x44,
                     1,
                     0,
                     0x3b};
        return b;
    };
    struct Case {
        uint16_t side;
        bool refused;
    } cases[] = {{16384, true}, {8192, false}};
    for (const Case& c : cases) {
        LogCapture log;
        ValueRig rig;
        auto* loader = rig.add<VXImageLoader>();
        loader->setImageData(gif(c.side));
        // The result is not checked, since neither file yields an image. Only the log tells a
        // refusal before decoding from a failure in it.
        rig.context->startRenderingPatch(rig.root.get(), nullptr);
        // 16384 x 16384 x 4 bytes are 1024 MiB, and a third of 2048 MiB rounds down to 682. The
        // 8192 file needs 256 MiB and passes the limit.
        EXPECT_EQ(log.countContaining("Image of 1024 MiB refused: the images of this composition would decode to "
                                      "more than 682 MiB"),
                  c.refused ? 1u : 0u)
            << c.side << testing::PrintToString(log.lines());
        // Just one of the two messages may appear: the refused file never reaches the decoder, and
        // the other fails there because its pixel data is far too short for its size.
        EXPECT_EQ(log.containsText("Failed creating image(s) from data"), !c.refused) << c.side;
        EXPECT_FALSE(imageOf(loader));
        rig.context->stopRenderingPatch(rig.root.get());
    }
}

// The frames of one file together keep within the limit of one image (here lowered): the frames
// that would go beyond are left out with a log line, and the first always comes.
TEST(VisualHostImageLoader, TheFramesOfOneFileKeepWithinOneLimit) {
    const KsBytes pages = encode(kThreePages);  // 8, 12 and 16 bytes decoded
    // The limit is inclusive: 36 holds 8 + 12 + 16 and 20 holds 8 + 12, while one byte less drops
    // a frame each time. With 1 even the first frame is too large, yet it is still delivered.
    struct Case {
        uint64_t maxBytes;
        size_t frames;
    } cases[] = {{36, 3}, {35, 2}, {20, 2}, {19, 1}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxBytes);
        LogCapture log;
        std::optional<std::vector<Ref<VXImage>>> images = VXImageCreateAllImagesFromData(pages, nullptr, c.maxBytes);
        ASSERT_TRUE(images);
        ASSERT_EQ(images->size(), c.frames);
        for (size_t i = 0; i < c.frames; ++i) EXPECT_EQ((*images)[i]->bounds().size.width, double(i + 2));
        EXPECT_EQ(log.containsText("left out: its frames would decode to more than"), c.frames < 3);
    }
    // With true the declared sizes of all the frames are added up, with false only the first
    // counts. Data of no known type gives no number at all, rather than zero.
    EXPECT_EQ(VXImageDeclaredDecodedBytes(pages, true), 36u);
    EXPECT_EQ(VXImageDeclaredDecodedBytes(pages, false), 8u);
    EXPECT_FALSE(VXImageDeclaredDecodedBytes(KsBytes{'n', 'o', 'n', 'e'}, true));
}

TEST(VisualHostImageLoader, FillsTransparencyWithWhiteAndMarksItsImages) {
    ValueRig rig;
    auto* loader = rig.add<VXImageLoader>();
    loader->setImageData(encode({{2, 2, {0, 0, 0, 0}}}));
    rig.frame(0);
    EXPECT_EQ(firstPixel(imageOf(loader))[3], 0);
    EXPECT_FALSE(imageOf(loader)->metadataForKey("disableColorMatching"));
    // Changing the flag while rendering makes the image anew at once. The fully transparent black
    // pixel then comes out as opaque white, as nothing of its own colour covers the background.
    loader->setFillBackground(true);
    EXPECT_EQ(firstPixel(imageOf(loader)), (RGBA{255, 255, 255, 255}));

    // The mark is present only while correction is off. With correction on the key is missing
    // altogether, not stored as false.
    loader->setColorCorrection(false);
    std::optional<KsValue> marked = imageOf(loader)->metadataForKey("disableColorMatching");
    ASSERT_TRUE(marked);
    EXPECT_TRUE(marked->boolValue());
    // Forwarded: a copy of the image keeps the mark.
    Ref<VXImage> moved = imageOf(loader)->createTranslatedImage(3, 0);
    EXPECT_TRUE(moved->metadataForKey("disableColorMatching"));
}

TEST(VisualHostImageLoader, RestoredStateDecidesColourCorrectionAndTextureHints) {
    // Without a colorCorrection key the image decides: grey turns correction off, colour leaves it
    // on. A key that is present wins over the image, as the "grey, key on" row shows. Only the
    // GL_TEXTURE_2D target becomes a hint, and another target leaves none.
    struct Case {
        const char* name;
        KsDictionary extra;
        bool gray;
        bool correction;
        std::optional<int64_t> target, levels;
    } cases[] = {
        {"colour, no key", {}, false, true, {}, {}},
        {"grey, no key", {}, true, false, {}, {}},
        {"grey, key on", {{"colorCorrection", true}}, true, true, {}, {}},
        {"colour, key off", {{"colorCorrection", false}}, false, false, {}, {}},
        {"2-D target, levels", {{"target", "GL_TEXTURE_2D"}, {"mipmapLevels", int64_t(3)}}, false, true, 0x0DE1, 3},
        {"other target", {{"target", "GL_TEXTURE_RECTANGLE_EXT"}}, false, true, {}, {}},
    };
    for (const Case& c : cases) {
        KsDictionary state = c.extra;
        const std::string gray = vxtest::readFile(vxtest::fixturePath("visual-host/gray.png"));
        ASSERT_FALSE(gray.empty());
        state.set("imageData",
                  KsValue::data(c.gray ? KsBytes(gray.begin(), gray.end()) : encode({{2, 2, {200, 100, 50, 255}}})));
        Ref<VXImageLoader> loader = GFNode::make<VXImageLoader>();
        ASSERT_TRUE(loader->setState(state)) << c.name;
        EXPECT_EQ(loader->colorCorrection(), c.correction) << c.name;
        Ref<VXContext> context = makeRef<VXContext>();
        ASSERT_TRUE(context->startRenderingPatch(loader.get(), nullptr)) << c.name;
        VXImage* image = imageOf(loader.get());
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->metadataForKey("disableColorMatching").has_value(), !c.correction) << c.name;
        std::optional<KsValue> target = image->metadataForKey("textureTarget");
        std::optional<KsValue> levels = image->metadataForKey("textureLevels");
        // A missing hint and an expected empty value both become nullopt, so one comparison covers
        // presence and number.
        EXPECT_EQ(target ? std::optional<int64_t>(target->integerValue()) : std::nullopt, c.target) << c.name;
        EXPECT_EQ(levels ? std::optional<int64_t>(levels->integerValue()) : std::nullopt, c.levels) << c.name;
        context->stopRenderingPatch(loader.get());
        // The hints are read, never written back.
        EXPECT_FALSE(loader->state()->find("target")) << c.name;
    }
}

TEST(VisualHostImageLoader, SavesItsBytesPathAndFlagsThroughAFile) {
    vxtest::TempDir dir;
    const std::string home = KsString::expandingTildeInPath("~");
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXImageLoader> loader = GFNode::make<VXImageLoader>();
    ASSERT_TRUE(root->addSubpatch(loader.get()));
    const KsBytes data = encode(kThreePages);
    loader->setImageData(data);
    // The path is given in full but read back with a tilde, so the saved form does not name the
    // home directory of the machine.
    loader->setImagePath(home + "/Pictures/pages.tiff");
    loader->setAllImages(true);
    loader->setFillBackground(true);
    loader->setColorCorrection(false);
    EXPECT_EQ(loader->sourcePath(), std::optional<std::string>("~/Pictures/pages.tiff"));

    Ref<VXPatch> loaded = vxtest::throughFile(root.get());
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->subpatches().size(), 1u);
    auto* back = ksCast<VXImageLoader>(loaded->subpatches()[0]);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->imageData(), std::optional<KsBytes>(data));
    EXPECT_EQ(back->sourcePath(), std::optional<std::string>("~/Pictures/pages.tiff"));
    EXPECT_TRUE(back->allImages());
    EXPECT_TRUE(back->fillBackground());
    EXPECT_FALSE(back->colorCorrection());
    // Restoring the flag has to rebuild the ports as well, or connections to outputImages would
    // find nothing to attach to.
    EXPECT_TRUE(back->portForKey("outputImages"));
    EXPECT_FALSE(back->portForKey("outputImage"));
    // Saving the loaded tree again must give the same XML, which also catches settings that are
    // not compared one by one above.
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(loaded.get())), vxtest::asXML(VXPatchToComposition(root.get())));
}

TEST(VisualHostImageLoader, MadeFromADroppedFileOnlyForImageExtensions) {
    vxtest::TempDir dir;
    const std::string png = dir.str() + "/Sunset.PNG";
    vxtest::writeFile(png, vxhost::asString(encode({{3, 2, {1, 2, 3, 255}}})));
    vxtest::writeFile(dir.str() + "/empty.png", "");
    vxtest::writeFile(dir.str() + "/notes.txt", "text");
    struct Case {
        std::string path;
        // The rows separate the reasons for refusal: a wrong extension on a readable file, a right
        // extension on an empty file, a file that does not exist, and a path with no extension.
        bool accepted;
    } cases[] = {{png, true},
                 {dir.str() + "/notes.txt", false},
                 {dir.str() + "/empty.png", false},
                 {dir.str() + "/missing.png", false},
                 {dir.str() + "/noextension", false}};
    for (const Case& c : cases) {
        Ref<VXImageLoader> loader = VXImageLoader::instantiateWithFile(c.path);
        EXPECT_EQ(bool(loader), c.accepted) << c.path;
    }
    // Only the path is judged here, with letter case ignored. The extension has to belong to the
    // last component, so a directory called x.png does not count.
    EXPECT_TRUE(VXImageLoader::canInstantiateWithFile("/x/y.JpG"));
    EXPECT_FALSE(VXImageLoader::canInstantiateWithFile("/x.png/y"));
    Ref<VXImageLoader> loader = VXImageLoader::instantiateWithFile(png);
    ASSERT_TRUE(loader);
    EXPECT_EQ(loader->userInfo().findString("name") ? *loader->userInfo().findString("name") : "", "Sunset");
    EXPECT_EQ(loader->sourcePath(), std::optional<std::string>(KsString::abbreviatingWithTildeInPath(png)));
    ASSERT_TRUE(loader->imageData());
    // The loader keeps the bytes of the file as they are and does not encode them again.
    EXPECT_EQ(vxhost::asString(*loader->imageData()), vxtest::readFile(png));
}

TEST(VisualHostImageLoader, ReloadsOnlyAFileChosenInThisSession) {
    vxtest::TempDir dir;
    const std::string chosen = dir.str() + "/chosen.png";
    const std::string secret = dir.str() + "/secret.png";
    vxtest::writeFile(chosen, vxhost::asString(encode({{1, 1, {1, 1, 1, 255}}})));
    vxtest::writeFile(secret, vxhost::asString(encode({{2, 1, {2, 2, 2, 255}}})));

    Ref<VXImageLoader> loader = GFNode::make<VXImageLoader>();
    loader->setImagePath(chosen);
    // The file changes after it was chosen, from 1 to 7 pixels wide, so matching bytes prove that
    // the reload read the disk again.
    vxtest::writeFile(chosen, vxhost::asString(encode({{7, 1, {7, 7, 7, 255}}})));
    EXPECT_TRUE(loader->reloadDataFromPath());
    ASSERT_TRUE(loader->imageData());
    EXPECT_EQ(vxhost::asString(*loader->imageData()), vxtest::readFile(chosen));
    std::filesystem::remove(chosen);
    // The result says whether reloading was allowed, not whether the read worked: it is true with
    // the file gone, and the data is then emptied.
    EXPECT_TRUE(loader->reloadDataFromPath());
    EXPECT_FALSE(loader->imageData()) << "an unreadable file empties the data";

    // A path that arrived in a composition file is shown, not read.
    const KsBytes embedded = encode({{4, 1, {4, 4, 4, 255}}});
    Ref<VXImageLoader> restored = GFNode::make<VXImageLoader>();
    // The file at this path exists and can be read, so the refusal below comes from where the path
    // came from, not from a failed read. The embedded image must survive it.
    ASSERT_TRUE(restored->setState(KsDictionary{{"imagePath", secret}, {"imageData", KsValue::data(embedded)}}));
    LogCapture log;
    EXPECT_FALSE(restored->reloadDataFromPath());
    EXPECT_EQ(restored->imageData(), std::optional<KsBytes>(embedded));
    EXPECT_TRUE(log.containsText("the path comes from the composition file")) << testing::PrintToString(log.lines());
    // Choosing the file again allows it.
    restored->setImagePath(secret);
    EXPECT_TRUE(restored->reloadDataFromPath());
    EXPECT_EQ(vxhost::asString(*restored->imageData()), vxtest::readFile(secret));
}
