/*
 * Checks the file side of scene import: how text becomes numbers, how an image reference becomes a
 * file or a refusal, and how image bytes reach the engine. The tests that touch files build their
 * own temporary folder, fill it step by step and compare what the import functions return with
 * what lies on disk. Two settings belong to the process and not to a test, the limit on decoded
 * image bytes and the file decryption callbacks. The tests that change them set them again at
 * their end, so a new early exit there would carry the setting into later tests.
 */
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXFileLoading.h"
#include "engine/core/TVXImage.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/core/TVXIOFiles.h"
#include "sceneio/core/TVXIOOptions.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace sceneiofiles {

Ref<KsURL> fileURL(const fs::path& path) { return KsURL::fileURLWithPath(path.string()); }

// Gives a missing URL a printable form, so that found and refused references compare as plain
// strings and a failure shows the path.
std::string resolved(const Ref<KsURL>& url) { return url ? url->path() : std::string("(none)"); }

}  // namespace sceneiofiles

using namespace sceneiofiles;

// A separator closes a field even when the field is empty, and an empty field reads as 0. So "
// 1.5\t-2e3\n4" with a count of 3 gives 0, 1.5 and -2000, and the 4 is not reached.
TEST(SceneIOFiles, FloatVectorsSplitAtEverySeparator) {
    struct Case {
        const char* text;
        size_t count;
        bool ok;
        std::vector<float> values;
    };
    const Case cases[] = {
        {"1.5\t-2e3\n4", 3, true, {1.5f, -2000, 4}},
        {" 1.5\t-2e3\n4", 3, true, {0, 1.5f, -2000}},
        {"1  2", 3, true, {1, 0, 2}},
        {"7 8", 3, false, {7, 8, -1}},
        {"1 2 3", 0, false, {-1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The -1 fill shows which slots were written. "7 8" with a count of 3 reports failure yet
        // leaves 7 and 8 in place, and a count of 0 reports failure and writes nothing.
        std::vector<float> out(3, -1);
        EXPECT_EQ(TVXIOReadFloatVectorFromCString(c.text, out.data(), c.count), c.ok);
        EXPECT_EQ(out, c.values);
    }
}

TEST(SceneIOFiles, CopyingToAnEndCharacterStaysInsideTheDestination) {
    char small[4];
    // The result is the length of the text up to the end character, not what was stored: 6 for
    // "abcdef", although a 4 byte buffer keeps "abc" and its terminator. A caller can detect
    // truncation by comparing the result with the buffer size.
    EXPECT_EQ(strCpyToEndChar(small, sizeof small, "abcdef", '#'), 6u);
    EXPECT_STREQ(small, "abc");
    char wide[16];
    strCpyToEndChar(wide, sizeof wide, "ab#cd", '#');
    EXPECT_STREQ(wide, "ab");
}

// Files appear from the least preferred place to the most preferred, so each new file has to win
// over those already there. Creating them in another order would let a wrong ranking pass.
TEST(SceneIOFiles, ReferencesResolveByPreferredExtensionThenAssetFolders) {
    vxtest::TempDir dir;
    const fs::path doc = dir.path() / "doc", a = dir.path() / "A", b = dir.path() / "B";
    for (const fs::path& p : {doc, a, b}) fs::create_directory(p);
    Ref<KsURL> reference = fileURL(doc / "stone.tga");
    const std::vector<std::string> extensions = {"dds", "png"};
    // The lambda looks at the disk anew on each call; the reference, folders and extensions stay
    // the same, so only the files and the override explain a changed answer.
    auto resolve = [&](bool override) {
        return resolved(
            TVXIOCopyURLForInitialURL(reference.get(), {fileURL(a), fileURL(b)}, extensions, {}, {}, override));
    };
    EXPECT_EQ(resolve(false), "(none)");
    vxtest::writeFile((b / "stone.tga").string(), "b");
    // Folder A is searched too but holds no such file, so the search goes on to B.
    EXPECT_EQ(resolve(false), (b / "stone.tga").string());
    vxtest::writeFile((doc / "stone.tga").string(), "t");
    EXPECT_EQ(resolve(false), (doc / "stone.tga").string());
    vxtest::writeFile((doc / "stone.png").string(), "p");
    EXPECT_EQ(resolve(false), (doc / "stone.png").string());
    vxtest::writeFile((doc / "stone.dds").string(), "d");
    // Both stone.dds and stone.png now lie beside the document, and "dds" wins because it comes
    // first in the extension list.
    EXPECT_EQ(resolve(false), (doc / "stone.dds").string());
    // The override skips the referenced place even though the file is there.
    EXPECT_EQ(resolve(true), (b / "stone.tga").string());
    // A folder is not a file.
    fs::create_directory(a / "dir.png");
    // The only thing called dir.png is a directory in A, so a bare existence check would wrongly
    // return it.
    EXPECT_EQ(resolved(TVXIOCopyURLForInitialURL(fileURL(doc / "dir.png").get(), {fileURL(a)}, {}, {}, {}, false)),
              "(none)");
}

TEST(SceneIOFiles, FolderPermissionsCompareCanonicalPathsByWholeComponents) {
    vxtest::TempDir dir;
    // "Sys" is a leading part of the text "System", so comparing paths as plain strings would
    // treat the second folder as inside the first.
    const fs::path sys = dir.path() / "Sys", system = dir.path() / "System", link = dir.path() / "link";
    fs::create_directory(sys);
    fs::create_directory(system);
    fs::create_directory_symlink(sys, link);
    vxtest::writeFile((sys / "f.png").string(), "x");
    vxtest::writeFile((system / "f.png").string(), "x");
    struct Case {
        const char* name;
        fs::path file;
        // An empty list sets no condition: the first case is allowed with nothing in allow, and
        // the last with nothing in deny.
        std::vector<std::string> allow, deny;
        bool allowed;
    };
    // Links and dot segments appear on the side of the file and on the side of the folder, so both
    // have to be made canonical before they are compared. For example, System/../Sys/f.png becomes
    // Sys/f.png, which lies in the denied folder.
    const std::vector<Case> cases = {
        {"a sibling whose name starts alike is not inside", system / "f.png", {}, {sys.string()}, true},
        {"the folder itself denies", sys / "f.png", {}, {sys.string()}, false},
        {"a deny folder behind a link still denies", sys / "f.png", {}, {link.string()}, false},
        {"a file reached through a link is denied", link / "f.png", {}, {sys.string()}, false},
        {"dot segments do not escape the deny", system / ".." / "Sys" / "f.png", {}, {sys.string()}, false},
        {"outside the allow list", system / "f.png", {sys.string()}, {}, false},
        {"inside the allow list", link / "f.png", {sys.string()}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TVXIOCheckURLPermissions(fileURL(c.file).get(), c.allow, c.deny), c.allowed);
    }
}

TEST(SceneIOFiles, SafeModeKeepsImagesInsideTheAssetFoldersAndNetworkImagesNeedLeave) {
    vxtest::LoopbackHTTPServer server;
    server.set("/tex.png", vxtest::LoopbackHTTPServer::ok({"png bytes"}, true));
    vxtest::TempDir dir;
    const fs::path assets = dir.path() / "assets", outside = dir.path() / "outside";
    fs::create_directory(assets);
    fs::create_directory(outside);
    vxtest::writeFile((assets / "in.png").string(), "x");
    // The files hold a single "x", which is no image format. Creating an image therefore must not
    // depend on decoding, and the results below speak of access alone.
    vxtest::writeFile((outside / "secret.png").string(), "x");
    struct Mode {
        const char* name;
        bool safe, network;
    };
    // Safe mode outranks the network option: the third mode asks for both and still expects no
    // request to the server.
    for (const Mode& mode : {Mode{"default", false, false}, Mode{"safe", true, false},
                             Mode{"safe with network asked for", true, true}, Mode{"network", false, true}}) {
        SCOPED_TRACE(mode.name);
        // One server serves all modes and its request list keeps growing, so each mode counts from
        // where the last one ended.
        const size_t requestsBefore = server.requests().size();
        Ref<RfDictionary> options = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                              &kRfTypeDictionaryValueCallBacks);
        Ref<RfArray> folders = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
        // Only the assets folder is listed; the outside folder is reachable solely because default
        // mode does not confine file references.
        RfArrayAppendValue(folders.get(), fileURL(assets).get());
        options->set(RfStringCreateWithText(kTVXIOSceneSourceAssetDirectoryURLs).get(), folders.get());
        options->set(RfStringCreateWithText(kTVXIOSceneSourceUseSafeMode).get(), RfBooleanGetShared(mode.safe));
        options->set(RfStringCreateWithText(kTVXIOSceneSourceAllowNetworkAssets).get(),
                     RfBooleanGetShared(mode.network));
        auto image = [&](const std::string& text) {
            Ref<KsURL> url = KsURL::URLWithString(text);
            return TVXIOCreateImageFromURLAndCacheIfNeeded(url.get(), options.get());
        };
        EXPECT_TRUE(image(fileURL(assets / "in.png")->absoluteString()));
        // An absolute reference and a climbing one outside the asset folders.
        EXPECT_EQ(bool(image(fileURL(outside / "secret.png")->absoluteString())), !mode.safe);
        // The text of this URL starts with the asset folder, so it tells a check of the resolved
        // place from a check of the prefix.
        EXPECT_EQ(bool(image(fileURL(assets)->absoluteString() + "/../outside/secret.png")), !mode.safe);
        // A device file is never an image.
        EXPECT_FALSE(image("file:///dev/null"));
        const bool fetches = mode.network && !mode.safe;
        Ref<KsObject> downloaded = image(server.url("/tex.png"));
        EXPECT_EQ(bool(downloaded), fetches);
        EXPECT_FALSE(image(server.url("/missing.png")));
        // The image that is there: a status request, then the fetch; the missing one: the status
        // request alone.
        EXPECT_EQ(server.requests().size() - requestsBefore, fetches ? 3u : 0u);
        // The download is null in the modes that do not fetch. Where it exists, its data must
        // equal the served body byte for byte.
        if (downloaded) {
            RfTypeRef data = VXTVX_ImageGetData(static_cast<TVXImage*>(downloaded.get()));
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(RfDataGetBytePtr(data)),
                                  static_cast<size_t>(RfDataGetLength(data))),
                      "png bytes");
        }
    }
}

namespace {

// A GIF of one black pixel's data whose screen and image declare `width` × `height`.
std::string gifDeclaring(uint16_t width, uint16_t height) {
    // GIF stores its sizes low byte first, so 16384, which is 0x4000, becomes the bytes 00 40.
    auto le = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    // The pieces carry explicit lengths because they contain zero bytes; built from a bare
    // pointer, a string would end at the first zero.
    return "GIF89a" + le(width) + le(height) + std::string("\x80\x00\x00\x00\x00\x00\xff\xff\xff", 9) +
           std::string("\x2c\x00\x00\x00\x00", 5) + le(width) + le(height) +
           std::string("\x00\x02\x02\x44\x01\x00\x3b", 7);
}

}  // namespace

// Scene textures draw on the engine's account of decoded images: a texture declaring more than it
// holds is refused before anything of its size is allocated, with its line, and one that fits
// beside the others decodes once an earlier one gives its pixels back.
TEST(SceneIOFiles, SceneTexturesBeyondTheDecodedImageAccountAreRefusedBeforeTheyDecode) {
    vxtest::TempDir dir;
    const fs::path folder(dir.str());
    // Counted as three copies of four bytes per pixel, 16384 x 16384 needs 3072 MiB, which is over
    // the 2048 MiB limit although the file itself is tiny.
    vxtest::writeFile((folder / "huge.gif").string(), gifDeclaring(16384, 16384));
    vxtest::writeFile((folder / "small.gif").string(), gifDeclaring(1, 1));
    Ref<RfDictionary> options = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                          &kRfTypeDictionaryValueCallBacks);
    options->set(RfStringCreateWithText(kTVXIOSceneSourcePreloadImages).get(), kRfBooleanTrue);
    auto load = [&](const char* name) {
        Ref<KsObject> made = TVXIOCreateImageFromURLAndCacheIfNeeded(fileURL(folder / name).get(), options.get());
        return Ref<TVXImage>(static_cast<TVXImage*>(made.get()));
    };
    {
        // The block ends the references to both images before the limit is lowered, so the test
        // itself no longer holds their pixels then.
        vxtest::SystemLog log;
        Ref<TVXImage> huge = load("huge.gif");
        // The image object is made even though its pixels will be refused; the refusal shows as a
        // null bitmap and a log line.
        ASSERT_NE(huge, nullptr);
        EXPECT_EQ(TVXImageCopyBitmap(huge.get(), true), nullptr);
        EXPECT_TRUE(
            log.contains("Kemova: error, Image of 16384 x 16384 pixels refused: the images of the scenes would "
                         "hold more than 2048 MiB decoded"));
        // A refused image must not use up the account, so a small one still decodes right after
        // it.
        Ref<TVXImage> small = load("small.gif");
        ASSERT_NE(small, nullptr);
        ASSERT_NE(TVXImageCopyBitmap(small.get(), false), nullptr);
        EXPECT_EQ(DyBitmapContextGetWidth(TVXImageCopyBitmap(small.get(), false).get()), 1u);
    }
    // Room for one small texture (three copies of its 4 bytes) but not two.
    TVXImageSetDecodedBytesLimitForTesting(3 * 4 + 5);
    {
        vxtest::SystemLog log;
        Ref<TVXImage> first = load("small.gif");
        EXPECT_NE(TVXImageCopyBitmap(first.get(), false), nullptr);
        Ref<TVXImage> second = load("small.gif");
        // The first image holds 12 of the 17 bytes, and the 5 left are fewer than the 12 the
        // second needs. The first reference has to stay alive here, or there would be nothing to
        // compete with.
        EXPECT_EQ(TVXImageCopyBitmap(second.get(), true), nullptr);
        // One line in total, across both loads and both bitmap requests.
        EXPECT_EQ(log.countContaining("Image of 1 x 1 pixels refused"), 1u);
        TVXImageReleaseBitmapCache(first.get());
        // The earlier refusal is not remembered: the same object decodes once the 12 bytes are
        // returned.
        EXPECT_NE(TVXImageCopyBitmap(second.get(), true), nullptr);
    }
    // No object owns the limit, so without this call later tests in the process would run with 17
    // bytes.
    TVXImageSetDecodedBytesLimitForTesting(0);
}

TEST(SceneIOFiles, LastPathComponentFallsBackToAWindowsPathInTheHost) {
    EXPECT_EQ(TVXIOCopyLastPathComponent(KsURL::URLWithString("file:///a/b/c.png").get()), "c.png");
    // Percent decoding turns the host into C:\dir\wood.jpg, while the URL's own path is a bare
    // slash with no name in it. The name is then what follows the last backslash.
    EXPECT_EQ(TVXIOCopyLastPathComponent(KsURL::URLWithString("file://C%3A%5Cdir%5Cwood.jpg/").get()), "wood.jpg");
}

TEST(SceneIOFiles, AxisRotationsAndMatrixFlips) {
    double q[4];
    // The angle is in degrees and the real part comes last: 90 about z gives the sine and cosine
    // of 45 degrees, both the square root of 0.5, in q[2] and q[3].
    GetRotationFromAxisRot(q, 0, 0, 1, 90);
    EXPECT_NEAR(q[2], std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(q[3], std::sqrt(0.5), 1e-12);
    EXPECT_EQ(q[0], 0);
    double m[16];
    // Each element holds its own index, so a value tells where it came from. The flip is a
    // transpose in place: index 11 is row 2, column 3, and receives 14 from row 3, column 2.
    for (int i = 0; i < 16; ++i) m[i] = i;
    TVXIOFlipColladaMatrix(m);
    EXPECT_EQ(m[1], 4);
    EXPECT_EQ(m[4], 1);
    EXPECT_EQ(m[11], 14);
    EXPECT_EQ(m[15], 15);
}

TEST(SceneIOFiles, AHostHookSuppliesTheFilesItChooses) {
    vxtest::TempDir dir;
    const fs::path real = dir.path() / "real.txt";
    vxtest::writeFile(real.string(), "disk");
    struct Hook {
        // Answering false leaves the file to the ordinary read from disk, which is why real.txt
        // keeps its content.
        static bool wants(const KsURL* url, void*) { return url->lastPathComponent() != "real.txt"; }
        static Ref<RfData> content(const KsURL* url, void* info) {
            // A null result for a file the hook asked for has to surface as an error.
            if (url->lastPathComponent() == "none.txt") return nullptr;
            const std::string& text = *static_cast<std::string*>(info);
            return RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(text.data()),
                                static_cast<RfIndex>(text.size()));
        }
    };
    // The hook receives this string by address, so it must outlive the registration.
    std::string supplied = "hook";
    const TVXFileDecryptionCallbacks callbacks{Hook::wants, Hook::content};
    TVXSetFileDecryptionCallbacks(&callbacks, &supplied);
    auto read = [&](const char* name) {
        Ref<KsError> error;
        Ref<RfData> data = TVXCreateDataWithContentOfURL(fileURL(dir.path() / name).get(), &error);
        // Tells a failure that sets an error from one that returns nothing silently.
        return data ? std::string(reinterpret_cast<const char*>(RfDataGetBytePtr(data.get())),
                                  static_cast<size_t>(RfDataGetLength(data.get())))
                    : std::string(error ? "error" : "(none)");
    };
    EXPECT_EQ(read("real.txt"), "disk");
    EXPECT_EQ(read("virtual.txt"), "hook");
    EXPECT_EQ(read("none.txt"), "error");
    void* info = nullptr;
    EXPECT_EQ(TVXGetFileDecryptionCallbacks(&info).wants, &Hook::wants);
    EXPECT_EQ(info, &supplied);
    TVXSetFileDecryptionCallbacks(nullptr, nullptr);
    // With the hook gone the name is looked up on disk, where no such file was written.
    EXPECT_EQ(read("virtual.txt"), "error");
    EXPECT_FALSE(TVXGetFileDecryptionCallbacks().wants);
}

TEST(SceneIOFiles, IdentifiersAndExtensions) {
    const std::string a = *RfStringGetText(TVXIOCreateRandomIdentifier().get());
    const std::string b = *RfStringGetText(TVXIOCreateRandomIdentifier().get());
    EXPECT_EQ(a.size(), 36u);
    // The text has 36 characters with a hyphen after the first eight, as in the usual written form
    // of a UUID.
    EXPECT_EQ(a[8], '-');
    EXPECT_NE(a, b);
    struct Case {
        const char* path;
        const char* changed;
    };
    // Only a dot inside the last component, and not at its start, begins an extension. So the dot
    // in the folder "a.d" and the one in ".hidden" stay, and "c.x.tga" loses just ".tga".
    for (const Case& c : {Case{"/a/b.tga", "/a/b.png"}, Case{"/a/b", "/a/b.png"}, Case{"/a.d/b", "/a.d/b.png"},
                          Case{"/a/.hidden", "/a/.hidden.png"}, Case{"c.x.tga", "c.x.png"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(TVXIOCopyFilePathByChangingExtension(c.path, "png"), c.changed);
    }
}
