/*
 * Checks file operations, library folders, path text functions and compiled-in resources, mostly
 * against real files in a temporary folder. ScopedEnv pins HOME and the related variables where a
 * result depends on them. The path tests state KsString's rules as tables and then create files
 * through oddly written paths to see that the file manager lands in the same places. The last
 * tests decide which folders, links and files are trusted, by owner, mode and the folders above;
 * cases that need another user's files are skipped where they cannot be made.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "platform/Ks/core/KsString.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/files/KsLibraryDomains.h"
#include "platform/Ks/files/KsResources.h"
#include "tests/support/TestSupport.h"

namespace {

// Sets an environment variable for the life of the object, restoring the old value after.
class ScopedEnv {
public:
    // A null value removes the variable for the time being, which lets a test reach the built-in
    // defaults.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied into a string because setenv may invalidate the text that getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(KsFileManager, AtomicWriteReplacesWholeAndLeavesNoTemporaryFiles) {
    vxtest::TempDir dir;
    std::string path = dir.str() + "/cache.bin";
    std::string error;
    ASSERT_TRUE(KsFileManager::writeAtomically(path, KsBytes{1, 2, 3}, 0600, &error)) << error;
    ASSERT_TRUE(KsFileManager::writeAtomically(path, KsBytes{9}, 0600, &error)) << error;
    // The shorter second write leaves nothing of the first: the result is {9} and not {9, 2, 3}.
    EXPECT_EQ(KsFileManager::readFile(path), (KsBytes{9}));
    auto names = KsFileManager::contentsOfDirectory(dir.str());
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"cache.bin"}));
    EXPECT_EQ(KsFileManager::attributesOfItem(path)->mode, 0600u);
    // A folder that does not exist fails with the path in the reason and creates nothing.
    EXPECT_FALSE(KsFileManager::writeAtomically(dir.str() + "/none/x", KsBytes{1}, 0644, &error));
    EXPECT_NE(error.find("/none/x"), std::string::npos);
}

TEST(KsFileManager, AtomicWritesRemoveTheStaleTemporaryFilesOfInterruptedOnes) {
    vxtest::TempDir dir;
    std::string path = dir.str() + "/cache.bin";
    // A leftover is removed only if its name is a dot, the target's name, a dot and six
    // characters, and it is old enough. Of the three kept at 7200 seconds, one has a longer
    // ending, one belongs to other.bin and one lacks the leading dot. The file aged 10 seconds
    // fits by name but is too young.
    struct Case {
        std::string name;
        int ageSeconds;
        bool removed;
    } cases[] = {
        {".cache.bin.a1B2c3", 7200, true},  // left by an interrupted write
        {".cache.bin.d4E5f6", 10, false},   // perhaps another write under way
        {".cache.bin.long-name", 7200, false}, {".other.bin.a1B2c3", 7200, false}, {"cache.bin.a1B2c3", 7200, false},
    };
    for (const Case& c : cases) {
        vxtest::writeFile(dir.str() + "/" + c.name, "partial");
        // The times are set by hand after writing, since a new file would otherwise carry the
        // current time and count as young.
        timespec times[2] = {{time(nullptr) - c.ageSeconds, 0}, {time(nullptr) - c.ageSeconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir.str() + "/" + c.name).c_str(), times, 0), 0);
    }
    ASSERT_TRUE(KsFileManager::writeAtomically(path, KsBytes{1}, 0600));
    for (const Case& c : cases) EXPECT_EQ(!KsFileManager::fileExists(dir.str() + "/" + c.name), c.removed) << c.name;
    EXPECT_TRUE(KsFileManager::fileExists(path));
}

TEST(KsFileManager, AtomicWritesListAFolderOnceAndCleanEachNameOnItsFirstWrite) {
    vxtest::TempDir dir;
    // Leaves a file as an interrupted write would, dated two hours back so that its age never
    // protects it.
    auto leave = [&](const std::string& name) {
        vxtest::writeFile(dir.str() + "/" + name, "partial");
        timespec times[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir.str() + "/" + name).c_str(), times, 0), 0);
    };
    leave(".frame-0.png.a1B2c3");
    leave(".frame-1.png.x9Y8z7");
    // The first write into this folder lists it, removes the leftover of frame-0.png and leaves
    // the one of frame-1.png for that name's own first write.
    ASSERT_TRUE(KsFileManager::writeAtomically(dir.str() + "/frame-0.png", KsBytes{0}));
    EXPECT_FALSE(KsFileManager::fileExists(dir.str() + "/.frame-0.png.a1B2c3"));
    EXPECT_TRUE(KsFileManager::fileExists(dir.str() + "/.frame-1.png.x9Y8z7"));  // not its name
    // Left after the folder was listed: the listing is not repeated for each write.
    leave(".frame-2.png.q1W2e3");
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(
            KsFileManager::writeAtomically(dir.str() + "/frame-" + std::to_string(i) + ".png", KsBytes{uint8_t(i)}));
    EXPECT_FALSE(KsFileManager::fileExists(dir.str() + "/.frame-1.png.x9Y8z7"));
    // Still there although frame-2.png has been written: it appeared after the only listing, so
    // the write did not know of it. The leftover of frame-1.png was in that listing and went.
    EXPECT_TRUE(KsFileManager::fileExists(dir.str() + "/.frame-2.png.q1W2e3"));
    for (int i = 0; i <= 3; ++i)
        EXPECT_EQ(KsFileManager::readFile(dir.str() + "/frame-" + std::to_string(i) + ".png"), (KsBytes{uint8_t(i)}));
}

TEST(KsFileManager, ReadsWholeFilesWhateverSizeTheyClaim) {
    vxtest::TempDir dir;
    // Larger than one read: every byte in order.
    std::string large(200001, '\0');
    // The first term alone repeats every 256 bytes, so the shifted one adds 1 for each further
    // 512. Bytes 0 and 512 come out as 0 and 1, and a block read twice or out of order shows.
    for (size_t i = 0; i < large.size(); ++i) large[i] = char(i * 31 + (i >> 9));
    vxtest::writeFile(dir.str() + "/large", large);
    std::optional<KsBytes> bytes = KsFileManager::readFile(dir.str() + "/large");
    ASSERT_TRUE(bytes);
    // Compared inside EXPECT_TRUE so that a failure does not print both texts of 200001 bytes.
    EXPECT_TRUE(std::string(bytes->begin(), bytes->end()) == large);
    // A file that claims no size but holds text, read in full.
    std::optional<KsBytes> status = KsFileManager::readFile("/proc/self/status");
    ASSERT_TRUE(status);
    const std::string text(status->begin(), status->end());
    EXPECT_EQ(text.rfind("Name:", 0), 0u);
    EXPECT_EQ(text.back(), '\n');
}

TEST(KsFileManager, ReadsAreBoundedAndRefuseWhatTheyAreToldTo) {
    vxtest::TempDir dir;
    std::string file = dir.str() + "/f", link = dir.str() + "/l";
    vxtest::writeFile(file, "0123456789");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    std::string error;
    EXPECT_FALSE(KsFileManager::readFile(file, {.maxBytes = 9}, &error));
    EXPECT_NE(error.find("too large"), std::string::npos);
    // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9, and the file is
    // refused whole, not cut short.
    EXPECT_EQ(KsFileManager::readFile(file, {.maxBytes = 10})->size(), 10u);
    // The same link is read on the next line without the option, so it is the link that is refused
    // and not its target.
    EXPECT_FALSE(KsFileManager::readFile(link, {.noFollow = true}));
    EXPECT_TRUE(KsFileManager::readFile(link));
    EXPECT_FALSE(KsFileManager::readFile(dir.str(), {}, &error));
    EXPECT_FALSE(KsFileManager::readFile(dir.str() + "/missing"));
}

TEST(KsFileManager, ListingsAttributesAndFolderOperations) {
    vxtest::TempDir dir;
    ASSERT_TRUE(KsFileManager::createDirectory(dir.str() + "/a/b/c"));
    EXPECT_TRUE(KsFileManager::createDirectory(dir.str() + "/a/b"));  // existing folder: fine
    vxtest::writeFile(dir.str() + "/a/z", "z");
    vxtest::writeFile(dir.str() + "/a/m", "m");
    // z is a file, so no folder can be made below it; an existing folder, by contrast, counts as
    // success.
    EXPECT_FALSE(KsFileManager::createDirectory(dir.str() + "/a/z/q"));
    auto sorted = KsFileManager::contentsOfDirectory(dir.str() + "/a", KsDirectoryOrder::ByName);
    EXPECT_EQ(*sorted, (std::vector<std::string>{"b", "m", "z"}));
    // Without ByName the order is not promised, so only the number of entries is checked.
    EXPECT_EQ(KsFileManager::contentsOfDirectory(dir.str() + "/a")->size(), 3u);
    EXPECT_FALSE(KsFileManager::contentsOfDirectory(dir.str() + "/nothing"));

    struct stat st;
    ASSERT_EQ(stat((dir.str() + "/a/z").c_str(), &st), 0);
    auto date = KsFileManager::modificationDate(dir.str() + "/a/z");
    ASSERT_TRUE(date);
    // The date counts from a point 978307200 seconds after the start of Unix time, so a file time
    // of 978307300 would give 100. The tolerance covers the fraction of a second that st_mtime
    // leaves out.
    EXPECT_NEAR(date->seconds, double(st.st_mtime) - 978307200.0, 1.0);
    bool isDir = false;
    EXPECT_TRUE(KsFileManager::fileExists(dir.str() + "/a/b", &isDir));
    EXPECT_TRUE(isDir);

    ASSERT_TRUE(KsFileManager::copyItem(dir.str() + "/a", dir.str() + "/copy"));
    EXPECT_EQ(vxtest::readFile(dir.str() + "/copy/m"), "m");
    ASSERT_TRUE(KsFileManager::moveItem(dir.str() + "/copy", dir.str() + "/moved"));
    // c is an empty folder two levels down, so its presence shows that the copy went through the
    // whole tree and kept folders without files.
    EXPECT_TRUE(KsFileManager::fileExists(dir.str() + "/moved/b/c"));
    ASSERT_TRUE(KsFileManager::removeItem(dir.str() + "/moved"));
    EXPECT_FALSE(KsFileManager::fileExists(dir.str() + "/moved"));
    // Removing what is not there is reported as a failure, not passed over.
    EXPECT_FALSE(KsFileManager::removeItem(dir.str() + "/moved"));
}

TEST(KsFileManager, UserFoldersFollowTheEnvironment) {
    ScopedEnv home("HOME", "/home/tester");
    {
        // The variable replaces ~/.cache as the base and "vexilo" is still added below it; config
        // has no variable here and falls back to the home folder.
        ScopedEnv cache("XDG_CACHE_HOME", "/var/cache/t");
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(KsFileManager::cachesDirectory(), "/var/cache/t/vexilo");
        EXPECT_EQ(KsFileManager::configDirectory(), "/home/tester/.config/vexilo");
    }
    ScopedEnv cache("XDG_CACHE_HOME", nullptr);
    EXPECT_EQ(KsFileManager::cachesDirectory(), "/home/tester/.cache/vexilo");
    {
        ScopedEnv domains("VEXILO_LIBRARY_DOMAINS", nullptr);
        EXPECT_EQ(KsLibraryDomains::folders("Compositions"),
                  (std::vector<std::string>{"/home/tester/.local/share/vexilo/Compositions",
                                            "/usr/local/share/vexilo/Compositions", "/usr/share/vexilo/Compositions"}));
    }
    // The tilde is expanded and the empty entry between the two colons is dropped. The listed
    // folders are used as they stand, without the "vexilo" that the defaults have.
    ScopedEnv domains("VEXILO_LIBRARY_DOMAINS", "~/lib::/opt/v");
    EXPECT_EQ(KsLibraryDomains::folders(), (std::vector<std::string>{"/home/tester/lib", "/opt/v"}));
    // The user's folder is the first in the list, so the order of the entries matters.
    EXPECT_EQ(KsLibraryDomains::userFolder(), "/home/tester/lib");
}

TEST(KsPath, TextFunctions) {
    ScopedEnv home("HOME", "/home/tester");
    // Only the standard column resolves "." and "..". For "/a/./b/../c" it gives "/a/c", while
    // removing the last component just cuts the text to "/a/./b/..". A leading dot starts no
    // extension, so ".hidden" stays whole.
    struct Case {
        std::string in, last, ext, noLast, noExt, standard;
    } cases[] = {
        {"/a/b/file.txt", "file.txt", "txt", "/a/b", "/a/b/file", "/a/b/file.txt"},
        {"/a/b/", "b", "", "/a", "/a/b", "/a/b"},
        {"x.plugin", "x.plugin", "plugin", "", "x", "x.plugin"},
        {"/", "/", "", "/", "/", "/"},
        {"/a/./b/../c", "c", "", "/a/./b/..", "/a/./b/../c", "/a/c"},
        {"~/Compositions", "Compositions", "", "~", "~/Compositions", "/home/tester/Compositions"},
        {".hidden", ".hidden", "", "", ".hidden", ".hidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(KsString::lastPathComponent(c.in), c.last);
        EXPECT_EQ(KsString::pathExtension(c.in), c.ext);
        EXPECT_EQ(KsString::deletingLastPathComponent(c.in), c.noLast);
        EXPECT_EQ(KsString::deletingPathExtension(c.in), c.noExt);
        EXPECT_EQ(KsString::standardizingPath(c.in), c.standard);
    }
    // The slashes on both sides of the join become one.
    EXPECT_EQ(KsString::appendingPathComponent("/a/", "/b"), "/a/b");
    EXPECT_EQ(KsString::appendingPathComponent("/", "b"), "/b");
    EXPECT_EQ(KsString::appendingPathExtension("/a/b", "vxc"), "/a/b.vxc");
    EXPECT_EQ(KsString::abbreviatingWithTildeInPath("/home/tester/x"), "~/x");
    // The home folder must match as whole components; a plain prefix test would wrongly give "~x".
    EXPECT_EQ(KsString::abbreviatingWithTildeInPath("/home/testerx"), "/home/testerx");
    EXPECT_EQ(KsString::pathComponents("/a//b"), (std::vector<std::string>{"/", "a", "b"}));
}

// The file manager's path names follow KsString's rules exactly, including the edges where the
// two used to differ (relative "..", repeated slashes, trailing slashes, empty paths): the rules at
// those edges, then the folders and files the file manager makes where those rules put them.
TEST(KsPath, SameRulesAsStringPathFunctions) {
    // The trailing slash is deliberate: expanding "~/x/" must still give "/home/tester/x" with no
    // doubled slash in it.
    ScopedEnv home("HOME", "/home/tester/");
    using Parts = std::vector<std::string>;
    // One row holds the answer of seven functions for one input. Standardizing lets ".." cancel a
    // component before it and keeps what is left over in a relative path, so "a/../../b" becomes
    // "../b" and "a/.." becomes ".". The other functions work on the text: they keep "..", and a
    // trailing slash shows up as a last component "/".
    struct Rules {
        std::string in, standard, expanded, abbreviated;
        Parts components;
        std::string noLast, withExtension, withComponent;
    } rules[] = {
        {"", "", "", "", {}, "", "", "c"},
        {"a/..", ".", "a/..", "a/..", {"a", ".."}, "a", "a/...x", "a/../c"},
        {"a//b", "a/b", "a//b", "a//b", {"a", "b"}, "a", "a//b.x", "a//b/c"},
        {"/a/b/", "/a/b", "/a/b/", "/a/b/", {"/", "a", "b", "/"}, "/a", "/a/b.x", "/a/b/c"},
        {"a/../../b",
         "../b",
         "a/../../b",
         "a/../../b",
         {"a", "..", "..", "b"},
         "a/../..",
         "a/../../b.x",
         "a/../../b/c"},
        {"/", "/", "/", "/", {"/"}, "/", "/", "/c"},
        {"~", "/home/tester", "/home/tester", "~", {"~"}, "", "~.x", "~/c"},
        {"~/x/", "/home/tester/x", "/home/tester/x", "~/x/", {"~", "x", "/"}, "~", "~/x.x", "~/x/c"},
        {"/x.", "/x.", "/x.", "/x.", {"/", "x."}, "/", "/x..x", "/x./c"},
        {".a", ".a", ".a", ".a", {".a"}, "", ".a.x", ".a/c"},
        {"a.b/", "a.b", "a.b/", "a.b/", {"a.b", "/"}, "", "a.b.x", "a.b/c"},
        {"//a//b.c//", "/a/b.c", "//a//b.c//", "//a//b.c//", {"/", "a", "b.c", "/"}, "//a", "//a//b.c.x", "//a//b.c/c"},
        {"/home/tester",
         "/home/tester",
         "/home/tester",
         "~",
         {"/", "home", "tester"},
         "/home",
         "/home/tester.x",
         "/home/tester/c"},
        {"/home/tester/x",
         "/home/tester/x",
         "/home/tester/x",
         "~/x",
         {"/", "home", "tester", "x"},
         "/home/tester",
         "/home/tester/x.x",
         "/home/tester/x/c"},
        {"~no_such_user_here/y",
         "~no_such_user_here/y",
         "~no_such_user_here/y",
         "~no_such_user_here/y",
         {"~no_such_user_here", "y"},
         "~no_such_user_here",
         "~no_such_user_here/y.x",
         "~no_such_user_here/y/c"},
    };
    for (const Rules& r : rules) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(KsString::standardizingPath(r.in), r.standard);
        EXPECT_EQ(KsString::expandingTildeInPath(r.in), r.expanded);
        EXPECT_EQ(KsString::abbreviatingWithTildeInPath(r.in), r.abbreviated);
        EXPECT_EQ(KsString::pathComponents(r.in), r.components);
        EXPECT_EQ(KsString::deletingLastPathComponent(r.in), r.noLast);
        // Trailing slashes go before the extension is added, so "/a/b/" gives "/a/b.x". The root
        // and the empty path have no name to extend and come back unchanged.
        EXPECT_EQ(KsString::appendingPathExtension(r.in, "x"), r.withExtension);
        // The slash after c is dropped in every row; joined to an empty path the result is just
        // "c", not "/c".
        EXPECT_EQ(KsString::appendingPathComponent(r.in, "c/"), r.withComponent);
    }
    struct Case {
        std::string in, standard, noLast;
    } cases[] = {
        {"a/..", ".", "a"},
        {"a//b", "a/b", "a"},
        {"", "", ""},
        {"~/x/", "/home/tester/x", "~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(KsString::standardizingPath(c.in), c.standard);
        EXPECT_EQ(KsString::deletingLastPathComponent(c.in), c.noLast);
    }
    EXPECT_EQ(KsString::pathComponents("/a/"), (std::vector<std::string>{"/", "a", "/"}));
    EXPECT_EQ(KsString::appendingPathExtension("/", "vxc"), "/");
    EXPECT_EQ(KsString::expandingTildeInPath("~"), "/home/tester");
    EXPECT_EQ(KsString::abbreviatingWithTildeInPath("/home/tester"), "~");

    vxtest::TempDir dir;
    for (const char* tail : {"/a//b/", "/c/./d", "/e/f/../g", "/h//i//"}) {
        SCOPED_TRACE(tail);
        const std::string path = dir.str() + tail;
        // Worked out from the text alone and then used to look for what the file manager made from
        // the raw path, so any difference in the rules shows as a file that is not there.
        const std::string standard = KsString::standardizingPath(path);
        std::string error;
        ASSERT_TRUE(KsFileManager::createDirectory(path, true, 0755, &error)) << error;
        bool isDirectory = false;
        EXPECT_TRUE(KsFileManager::fileExists(standard, &isDirectory) && isDirectory) << standard;
        ASSERT_TRUE(KsFileManager::writeAtomically(path + "/f.txt", KsBytes{7}, 0644, &error)) << error;
        EXPECT_EQ(KsFileManager::readFile(standard + "/f.txt"), (KsBytes{7}));
        // A single entry shows two things: the file arrived in the standard folder and no
        // temporary file stayed behind.
        EXPECT_EQ(KsFileManager::contentsOfDirectory(standard), (std::vector<std::string>{"f.txt"}))
            << "the temporary file went where the file went";
    }
    // The folder f exists too, because the path "/e/f/../g" is created component by component, not
    // shortened to "/e/g" first.
    EXPECT_EQ(KsFileManager::contentsOfDirectory(dir.str() + "/e", KsDirectoryOrder::ByName),
              (std::vector<std::string>{"f", "g"}));
}

TEST(KsResources, CompiledInFilesAreFoundByRelativePathOnly) {
    const KsResourceEntry* info = KsResources::find("Bundle.plist");
    ASSERT_NE(info, nullptr);
    std::string onDisk = vxtest::readFile(std::string(VX_TEST_SOURCE_DIR) + "/resources/Bundle.plist");
    EXPECT_EQ(KsResources::contents(*info), onDisk);
    // A zero byte follows the contents and is not counted in size, so the bytes can also be read
    // as a C string.
    EXPECT_EQ(info->bytes[info->size], 0);
    // Names are matched exactly as written: nothing resolves "./" or "..", and case counts, so
    // "bundle.plist" is not found.
    for (const char* bad :
         {"", "/Bundle.plist", "./Bundle.plist", "x/../Bundle.plist", "CMakeLists.txt", "bundle.plist"})
        EXPECT_EQ(KsResources::find(bad), nullptr) << bad;
    // An empty folder name stands for the top level here, whereas find() gives nothing for an
    // empty path.
    auto top = KsResources::pathsIn("");
    EXPECT_NE(std::find(top.begin(), top.end(), "Bundle.plist"), top.end());
    EXPECT_TRUE(std::is_sorted(top.begin(), top.end()));
}

namespace {

// Another user's id, to which the tests hand folders and files where they may (as root).
constexpr uid_t kStranger = vxtest::kStrangerUid;

}  // namespace

TEST(KsFileManager, TrustedFoldersBelongToTheUserOrRootAndOnlyStickyOnesAboveAreOpenToOthers) {
    vxtest::TempDir dir;
    const uid_t me = getuid();
    // strictLevels says how many folders, counted upwards from the one asked about, must be closed
    // to others even when sticky. With 1 a sticky folder above at 01777 passes; with 2 it is
    // refused. A stranger as owner is refused at either level, whatever the mode.
    struct Case {
        const char* name;
        mode_t above, folder;
        uid_t aboveOwner, folderOwner;
        unsigned strictLevels;
        bool trusted;
        const char* reason;
    } cases[] = {
        {"closed", 0755, 0755, me, me, 1, true, ""},
        {"open folder", 0755, 0777, me, me, 1, false, "writable by group or others"},
        {"group folder", 0755, 0775, me, me, 1, false, "writable by group or others"},
        {"sticky folder", 0755, 01777, me, me, 1, false, "writable by group or others"},
        {"open above", 0777, 0755, me, me, 1, false, "writable by group or others"},
        {"sticky above", 01777, 0755, me, me, 1, true, ""},
        {"sticky above, two strict", 01777, 0755, me, me, 2, false, "writable by group or others"},
        {"stranger's folder", 0755, 0755, me, kStranger, 1, false, "owned by another user"},
        {"stranger above", 0755, 0755, kStranger, me, 1, false, "owned by another user"},
        {"stranger's sticky above", 01777, 0755, kStranger, me, 1, false, "owned by another user"},
    };
    int n = 0;
    std::vector<std::string> leftOut;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.aboveOwner == kStranger || c.folderOwner == kStranger) && !vxtest::canGiveFilesAway()) {
            leftOut.push_back(c.name);
            continue;
        }
        // Each case gets its own numbered pair of folders, so that modes and owners of one do not
        // affect the next.
        std::string above = dir.str() + "/" + std::to_string(n++);
        std::string folder = above + "/plug-ins";
        ASSERT_TRUE(KsFileManager::createDirectory(folder));
        // Set with chmod because the mode given when a folder is created is cut down by the umask,
        // which would turn 0777 into something stricter.
        ASSERT_EQ(chmod(folder.c_str(), c.folder), 0);
        ASSERT_EQ(chmod(above.c_str(), c.above), 0);
        // A group of -1 leaves the group as it is, so only the owner varies between the cases.
        ASSERT_EQ(chown(folder.c_str(), c.folderOwner, gid_t(-1)), 0);
        ASSERT_EQ(chown(above.c_str(), c.aboveOwner, gid_t(-1)), 0);
        std::string error;
        EXPECT_EQ(KsFileManager::isTrustedFolder(folder, c.strictLevels, &error), c.trusted) << error;
        // Trusted cases have an empty reason, which find() meets at position 0, so this line
        // checks only the refusals.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // A link is judged by what it leads to, and a file by its folders too.
        std::string link = dir.str() + "/link" + std::to_string(n);
        ASSERT_EQ(symlink(folder.c_str(), link.c_str()), 0);
        EXPECT_EQ(KsFileManager::isTrustedFolder(link, c.strictLevels), c.trusted);
        vxtest::writeFile(folder + "/a.vxc", "x");
        // The file itself is closed to others, so the answers below depend on its folders alone.
        chmod((folder + "/a.vxc").c_str(), 0644);
        // isTrustedFile takes no number of levels, so its answer is compared only in the rows that
        // ask for one.
        if (c.strictLevels == 1) {
            EXPECT_EQ(KsFileManager::isTrustedFile(folder + "/a.vxc"), c.trusted);
            EXPECT_EQ(KsFileManager::readFile(folder + "/a.vxc", {.trustedOnly = true}).has_value(), c.trusted);
        }
    }
    if (!leftOut.empty()) GTEST_SKIP() << vxtest::casesNeedingRoot(leftOut);
}

// A link is only as trusted as the folder holding it: placed in a folder others can write to
// (even a sticky one, as /tmp is), or owned by another user, it could name any folder, so the
// folders it names are refused through it; links on the way to a link's target count alike.
TEST(KsFileManager, LinksToTrustedFoldersAreTrustedOnlyFromFoldersNobodyElseWrites) {
    vxtest::TempDir dir;
    const std::string real = dir.str() + "/real/plug-ins";
    ASSERT_TRUE(KsFileManager::createDirectory(real));
    const std::string open = dir.str() + "/open", closed = dir.str() + "/closed";
    ASSERT_TRUE(KsFileManager::createDirectory(open));
    ASSERT_TRUE(KsFileManager::createDirectory(closed));
    ASSERT_EQ(chmod(open.c_str(), 01777), 0);
    // The target passes when named directly, so any refusal below comes from the link used to
    // reach it.
    ASSERT_TRUE(KsFileManager::isTrustedFolder(real, 2));
    // The order matters: the link open/c made by the third case is part of the targets of the
    // fourth and fifth. In the fifth, c leads to real/plug-ins, ".." to real, and "plug-ins" back
    // to the same folder, so the path ends well but still passes through the open link.
    struct Case {
        const char* name;
        std::string link, target;
        bool trusted;
        bool stranger = false;  // the link is handed to another user
    } cases[] = {
        {"a link in a closed folder", closed + "/a", real, true},
        {"a relative link in a closed folder", closed + "/b", "../real/plug-ins", true},
        {"a link in a sticky open folder", open + "/c", real, false},
        {"a closed link to a link in an open folder", closed + "/d", open + "/c", false},
        {"a closed link to a folder below an open link", closed + "/e", open + "/c/../plug-ins", false},
        {"a stranger's link in a closed folder", closed + "/f", real, false, true},
    };
    std::vector<std::string> leftOut;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stranger && !vxtest::canGiveFilesAway()) {
            leftOut.push_back(c.name);
            continue;
        }
        ASSERT_EQ(symlink(c.target.c_str(), c.link.c_str()), 0);
        if (c.stranger) {
            // lchown changes the link; chown would follow it and hand over the real folder, which
            // would spoil the other cases.
            ASSERT_EQ(lchown(c.link.c_str(), kStranger, gid_t(-1)), 0);
        }
        std::string error;
        EXPECT_EQ(KsFileManager::isTrustedFolder(c.link, 2, &error), c.trusted) << error;
        if (!c.trusted) {
            // The message must blame the link, as the folder it leads to would be accepted.
            EXPECT_NE(error.find("it is a symbolic link"), std::string::npos) << error;
        }
        vxtest::writeFile(real + "/x.vxc", "x");
        chmod((real + "/x.vxc").c_str(), 0644);
        // A file reached through the link shares the link's fate, though the file has a closed
        // mode and lies in a trusted folder.
        EXPECT_EQ(KsFileManager::isTrustedFile(c.link + "/x.vxc"), c.trusted);
    }
    if (!leftOut.empty()) GTEST_SKIP() << vxtest::casesNeedingRoot(leftOut);
}

TEST(KsFileManager, TrustedFilesAreRegularNoLinksAndWritableOnlyByTheirOwner) {
    vxtest::TempDir dir;
    // Each case makes one kind of item at the path it is given. The folder around them is the
    // same, so the item alone decides. Being read-only does no harm; write permission for the
    // group is enough for a refusal.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool trusted;
        const char* reason;
    } cases[] = {
        {"plain",
         [](const std::string& p) {
             vxtest::writeFile(p, "x");
             chmod(p.c_str(), 0644);
         },
         true, ""},
        {"read-only",
         [](const std::string& p) {
             vxtest::writeFile(p, "x");
             chmod(p.c_str(), 0400);
         },
         true, ""},
        {"open",
         [](const std::string& p) {
             vxtest::writeFile(p, "x");
             chmod(p.c_str(), 0666);
         },
         false, "writable by group or others"},
        {"group",
         [](const std::string& p) {
             vxtest::writeFile(p, "x");
             chmod(p.c_str(), 0664);
         },
         false, "writable by group or others"},
        {"stranger's",
         [](const std::string& p) {
             vxtest::writeFile(p, "x");
             chmod(p.c_str(), 0644);
             ASSERT_EQ(chown(p.c_str(), kStranger, 0), 0);
         },
         false, "owned by another user"},
        {"link",
         [&dir](const std::string& p) {
             // The target would be accepted under its own name; the case fails because the last
             // part of the path is a link.
             vxtest::writeFile(dir.str() + "/target", "x");
             chmod((dir.str() + "/target").c_str(), 0644);
             ASSERT_EQ(symlink((dir.str() + "/target").c_str(), p.c_str()), 0);
         },
         false, "symbolic link"},
        {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, false, "not a regular file"},
        {"folder", [](const std::string& p) { ASSERT_TRUE(KsFileManager::createDirectory(p)); }, false,
         "not a regular file"},
        {"missing", [](const std::string&) {}, false, "No such file"},
    };
    std::vector<std::string> leftOut;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.str() + "/" + c.name;
        if (std::string(c.name) == "stranger's" && !vxtest::canGiveFilesAway()) {
            leftOut.push_back(c.name);
            continue;
        }
        c.make(path);
        std::string error;
        // On success the caller owns the descriptor and must close it. For the FIFO the call has
        // to return without waiting for a writer, or the test would hang here.
        int fd = KsFileManager::openTrusted(path, &error);
        EXPECT_EQ(fd >= 0, c.trusted) << error;
        if (fd >= 0) close(fd);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        std::string readError;
        EXPECT_EQ(KsFileManager::readFile(path, {.trustedOnly = true}, &readError).has_value(), c.trusted);
        // Reading with trustedOnly gives the same text as openTrusted, so both report a refusal
        // alike, and for trusted files neither differs from the other.
        EXPECT_EQ(readError, error);
    }
    if (!leftOut.empty()) GTEST_SKIP() << vxtest::casesNeedingRoot(leftOut);
}
