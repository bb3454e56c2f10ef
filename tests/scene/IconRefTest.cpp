/*
 * Checks how a file path becomes an icon and then a picture, first against a theme written into a
 * temporary directory and then against whatever the machine has installed. The first test points
 * the XDG data variables at its own directories before it asks for an icon, so the lookup depends
 * only on files it wrote. The second test leaves the environment alone and skips itself when there
 * is no theme or no folder picture.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImageDestination.h"
#include "scene/VXKMV_IconRef.h"
#include "scene/VXKMV_ImageUtilities.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace vxtest;

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
public:
    // Keeps the pointer and not a copy of the name, so the name must outlive the object; the
    // string literals used here do. The old value is copied, because changing the environment can
    // invalidate what getenv returned.
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    // A variable that was unset before is removed again and not left as an empty string.
    ~ScopedEnvironment() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A theme of one opaque blue picture of `side` pixels under the generic document's name.
void writeTheme(const std::filesystem::path& icons, int side) {
    // A side of 256 gives hicolor/256x256/mimetypes under the icons directory.
    const std::filesystem::path folder =
        icons / "hicolor" / (std::to_string(side) + "x" + std::to_string(side)) / "mimetypes";
    std::filesystem::create_directories(folder);
    Ref<DyContext> c = VXKMV_CreateDyBitmapContextWithSize(side, side);
    auto* p = static_cast<uint8_t*>(DyBitmapContextGetData(c.get()));
    // Indexes the bitmap as one run of four-byte pixels, which relies on rows of exactly side * 4
    // bytes.
    for (int i = 0; i < side * side; ++i) p[i * 4 + 2] = 255, p[i * 4 + 3] = 255;
    Ref<DyImage> image = DyBitmapContextCreateImage(c.get());
    Ref<DyImageDestination> d =
        DyImageDestinationCreateWithPath((folder / "text-x-generic.png").string(), kDyImageTypePNG, 1);
    DyImageDestinationAddImage(d.get(), image.get());
    // A fatal assertion in a helper returns from the helper only; the calling test carries on.
    ASSERT_TRUE(DyImageDestinationFinalize(d.get()));
}

class IconRefTest : public SceneTest {};

}  // namespace

TEST_F(IconRefTest, AFileShowsTheThemesPictureOfItsTypeAtTheSizeAsked) {
    TempDir dir;
    writeTheme(dir.path() / "home" / "icons", 256);
    // An empty system directory keeps the machine's installed themes out of the lookup, which the
    // failing cases below depend on.
    std::filesystem::create_directories(dir.path() / "system");
    ScopedEnvironment home("XDG_DATA_HOME", (dir.path() / "home").string());
    ScopedEnvironment system("XDG_DATA_DIRS", (dir.path() / "system").string());
    const std::string file = (dir.path() / "notes.txt").string();
    writeFile(file, "a few words\n");

    // Starts at a value other than 0, so the check proves that success writes the status.
    int32_t status = 1;
    Ref<VXKMV_IconRef> icon = VXKMV_CreateIconRefFromPath(file, &status);
    ASSERT_TRUE(icon);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(VXKMV_SizeOfIcon(icon.get()), 256);

    struct Case {
        double width, height;
        size_t expectedSide;
    };
    // A size of 0 × 0 asks for the icon's own size, here 256. The 300 case is larger than the only
    // stored picture, so it has to be scaled up.
    for (const Case& c : {Case{0, 0, 256}, Case{64, 64, 64}, Case{300, 300, 300}}) {
        SCOPED_TRACE(c.width);
        Ref<DyImage> image = VXKMV_DyImageFromIconRef(icon.get(), c.width, c.height);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), c.expectedSide);
        EXPECT_EQ(image->height(), c.expectedSide);
        const uint8_t* centre =
            image->pixels().data() + (c.expectedSide / 2) * image->bytesPerRow() + (c.expectedSide / 2) * 4;
        EXPECT_EQ(centre[2], 255) << "blue";
        EXPECT_EQ(centre[3], 255) << "opaque";
    }
    Ref<DyImage> fromPath = VXKMV_IconImageFromPath(file, 32, 32);
    ASSERT_TRUE(fromPath);
    EXPECT_EQ(fromPath->width(), 32u);

    // A missing file, or a type without any picture in the themes, gives nil with the status.
    status = 0;
    EXPECT_FALSE(VXKMV_CreateIconRefFromPath((dir.path() / "missing.txt").string(), &status));
    EXPECT_EQ(status, -ENOENT);
    EXPECT_FALSE(VXKMV_IconImageFromPath((dir.path() / "missing.txt").string(), 32, 32));
    // The directory exists, but the theme holds only the generic document, so the status is the
    // same as for a missing file.
    EXPECT_FALSE(VXKMV_CreateIconRefFromPath(dir.path().string(), &status)) << "no folder picture here";
    EXPECT_EQ(status, -ENOENT);
    EXPECT_FALSE(VXKMV_DyImageFromIconRef(nullptr, 0, 0));
    EXPECT_EQ(VXKMV_SizeOfIcon(nullptr), 128);
}

TEST_F(IconRefTest, TheInstalledThemeAnswersFoldersAndDocuments) {
    if (!std::filesystem::exists("/usr/share/icons/Adwaita") && !std::filesystem::exists("/usr/share/icons/hicolor"))
        GTEST_SKIP() << "no icon theme installed";
    TempDir dir;
    int32_t status = 1;
    Ref<VXKMV_IconRef> folder = VXKMV_CreateIconRefFromPath(dir.str(), &status);
    if (!folder) GTEST_SKIP() << "the installed themes have no folder picture";
    EXPECT_EQ(status, 0);
    // The path of the first file in the icon's map must mention a folder, whichever theme supplied
    // it.
    EXPECT_NE(folder->files().begin()->second.find("folder"), std::string::npos);
    Ref<DyImage> image = VXKMV_DyImageFromIconRef(folder.get(), 0, 0);
    ASSERT_TRUE(image);
    EXPECT_EQ(int(image->width()), VXKMV_SizeOfIcon(folder.get()));
}
