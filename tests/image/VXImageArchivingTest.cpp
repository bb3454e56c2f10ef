// Archiving images: a keyed archive round-trips the pixels, keeps the file an image was read from,
// and archives that are not images give no image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "image/VXImage.h"
#include "image/VXImageArchiving.h"
#include "image/VXImageExporter.h"
#include "image/VXImageManager.h"
#include "image/VXImagePort.h"
#include "image/VXProvider_Drawry.h"
#include "platform/Dy/DyPixelLayout.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "tests/platform/Dy/DyTestImages.h"

namespace {

// With VX_FUZZ_SEED_DIR set, the archives the tests make are kept there as seeds of the archive
// fuzz target (fuzz/corpus/image_archive).
void keepSeed(const std::string& name, const KsBytes& archive) {
    if (const char* dir = std::getenv("VX_FUZZ_SEED_DIR"))
        std::ofstream(std::string(dir) + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
}

KsBytes rgbaOf(const VXImage* image) {
    Ref<VXImageManager> m = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    Ref<DyImage> out = VXImageCreateDyImage(image, m.get(), nullptr);
    KsBytes rgba;
    bool alpha = false;
    if (out) DyImageCopyRGBA8(out.get(), rgba, &alpha);
    return rgba;
}

TEST(ImageArchiving, ArchivesRoundTripThePixels) {
    KsBytes pattern = dytest::pattern(7, 5, true);
    Ref<DyImage> source = dytest::rgbaImage(7, 5, pattern, true);
    struct Case {
        const char* name;
        Ref<VXImage> image;
    } cases[] = {
        {"2-D image (encoded as PNG)", VXImageCreateWithDyImage(source.get(), nullptr)},
        {"translated",
         VXImage::makeWithData(dytest::encode(kDyImageTypeTIFF, {source}), nullptr)->createTranslatedImage(2, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.image);
        std::optional<KsBytes> archive = VXImageArchivedData(c.image.get());
        ASSERT_TRUE(archive);
        keepSeed(std::string("roundtrip_") + (&c == cases ? "png" : "tiff"), *archive);
        Ref<VXImage> back = VXImageUnarchive(*archive);
        ASSERT_TRUE(back);
        EXPECT_NE(back.get(), c.image.get());
        EXPECT_EQ(rgbaOf(back.get()), rgbaOf(c.image.get()));
        EXPECT_EQ(rgbaOf(back.get()).size(), pattern.size());
    }
}

TEST(ImageArchiving, TheFileAnImageWasReadFromIsArchivedAsItIs) {
    KsBytes jpeg = dytest::encode(kDyImageTypeJPEG, {dytest::rgbaImage(8, 8, dytest::pattern(8, 8, false), false)});
    Ref<VXImage> image = VXImage::makeWithData(jpeg, nullptr);
    ASSERT_TRUE(image);
    image->setMetadata(KsValue::data(jpeg), kVXImageMetadataRawData, false);
    std::optional<KsBytes> archive = VXImageArchivedData(image.get());
    ASSERT_TRUE(archive);
    keepSeed("raw_jpeg", *archive);
    // The JPEG bytes are in the archive unchanged (a PNG re-encoding would not contain them).
    EXPECT_NE(std::search(archive->begin(), archive->end(), jpeg.begin(), jpeg.end()), archive->end());
    Ref<VXImage> back = VXImageUnarchive(*archive);
    ASSERT_TRUE(back);
    EXPECT_EQ(rgbaOf(back.get()), rgbaOf(image.get()));
}

TEST(ImageArchiving, ArchivesOfOtherThingsGiveNoImage) {
    // Bytes that are no image file inside an otherwise valid image archive.
    Ref<VXImage> image = VXImage::makeWithData(
        dytest::encode(kDyImageTypePNG, {dytest::rgbaImage(2, 2, dytest::pattern(2, 2, false), false)}), nullptr);
    image->setMetadata(KsValue::data(KsBytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}),
                       kVXImageMetadataRawData, false);
    std::optional<KsBytes> archive = VXImageArchivedData(image.get());
    ASSERT_TRUE(archive);
    keepSeed("not_an_image", *archive);
    EXPECT_FALSE(VXImageUnarchive(*archive));
    // A PNG header claiming a huge image is refused by the reader's limits.
    image->setMetadata(KsValue::data(dytest::pngHeaderClaiming(100000, 100000)), kVXImageMetadataRawData, false);
    EXPECT_FALSE(VXImageUnarchive(*VXImageArchivedData(image.get())));
    // An archive whose root is a string, and bytes that are no archive.
    EXPECT_FALSE(VXImageUnarchive(*KsKeyedArchiver::archivedDataWithRootObject(KsValue("image"))));
    EXPECT_FALSE(VXImageUnarchive(KsBytes{1, 2, 3, 4}));
}

// An image port saves an image that kept no file as encoded image data, which loads back as the
// same pixels.
TEST(ImageArchiving, PortsSaveImagesWithoutAFileAsImageData) {
    Ref<VXImagePort> port = makeRef<VXImagePort>();
    Ref<VXImage> image =
        VXImageCreateWithDyImage(dytest::rgbaImage(5, 3, dytest::pattern(5, 3, false), false).get(), nullptr);
    port->setImageValue(KsValue(image));
    std::optional<KsValue> state = port->stateValue();
    ASSERT_TRUE(state && state->isData());
    Ref<VXImagePort> restored = makeRef<VXImagePort>();
    ASSERT_TRUE(restored->setStateValue(*state));
    ASSERT_TRUE(restored->imageValue());
    EXPECT_EQ(rgbaOf(restored->imageValue()), rgbaOf(image.get()));
}

}  // namespace
