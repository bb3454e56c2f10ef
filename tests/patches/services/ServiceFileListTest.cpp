/*
 * Checks how files on disk become lists on patch outputs, by folder scan and by free-text search.
 * The scanner tests fill a temporary folder, render a ScannerRig until the signal output goes
 * true, and read the file list in that same frame. The search tests point an environment variable
 * at a temporary folder and run DsQuery directly, then VXFindola through frames. Both patches are
 * also checked for what they output when nothing is found or the input is unusable, and the
 * scanner for saving and loading its state.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ServiceTestSupport.h"
#include "patches/services/VXFileListPatches.h"
#include "platform/Ds/DsQuery.h"
#include "platform/Ks/url/KsURL.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

using vxtest::memberKeys;
using vxtest::memberStrings;
using vxtest::renderUntil;
using vxtest::TempDir;
using vxtest::writeFile;

namespace {

using Names = std::vector<std::string>;

// A scanner rendered with probes on both outputs, so that it is pulled at every frame.
struct ScannerRig {
    // The three kinds of answer from nextScan() matter to the tests: "(none)" means no signal
    // came, "(no structure)" a signal without a list, and an empty result a signal with an empty
    // list.
    ValueRig rig;
    VXDirectoryScanner* scanner = rig.add<VXDirectoryScanner>();
    ValueProbe* files = rig.probe(scanner->outputFiles);
    ValueProbe* signal = rig.probe(scanner->outputSignal);
    double t = 0;
    int deliveries = 0;

    // Renders until the next delivery; answers the names then, or "(none)" when none came.
    Names nextScan() {
        bool got = renderUntil(rig, t, [&] { return scanner->outputSignal->booleanValue(); });
        if (!got) return {"(none)"};
        ++deliveries;
        VXStructure* s = scanner->outputFiles->structureValue();
        return s ? memberStrings(s, "name") : Names{"(no structure)"};
    }
    // Renders `n` frames and answers how many delivered a scan.
    int framesDelivering(int n) {
        // Each frame moves the rendered time by 1/60 but also sleeps 5 ms of real time, so that
        // work running beside the frames can finish and an unwanted scan has a chance to show. Ten
        // frames give it at least 50 ms.
        int count = 0;
        for (int i = 0; i < n; ++i) {
            rig.frame(t);
            t += 1.0 / 60;
            count += scanner->outputSignal->booleanValue();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return count;
    }
};

// The set holds files for modes 0, 1 and 2, an upper-case extension, a text file that none of the
// tested modes lists, and one image in "sub" that only a recursive scan of the top folder finds.
void makeFolder(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "sub");
    for (const char* f : {"a.png", "b.JPG", "c.txt", "d.mov", "e.vxc", "sub/f.jpeg"})
        writeFile((dir / f).string(), "x");
}

}  // namespace

TEST(ServiceFolderScanner, ListsTheFilesOfTheModeInOneFrameSignal) {
    TempDir dir;
    makeFolder(dir.path());
    struct Case {
        int32_t mode;
        bool recursive;
        Names names;
    } cases[] = {
        {0, false, {"a.png", "b.JPG"}}, {0, true, {"a.png", "b.JPG", "f.jpeg"}}, {1, false, {"d.mov"}},
        {2, false, {"e.vxc"}},          {7, false, {"a.png", "b.JPG"}},  // an unknown mode is mode 0
    };
    for (const Case& c : cases) {
        // A new rig for each case makes every result a first scan, with nothing left over from the
        // case before.
        ScannerRig r;
        r.scanner->setFileMode(c.mode);
        r.scanner->setRecursive(c.recursive);
        r.scanner->inputPath->setStringValue(dir.str());
        EXPECT_EQ(r.nextScan(), c.names) << "mode " << c.mode << " recursive " << c.recursive;
        EXPECT_EQ(r.framesDelivering(5), 0) << "the signal lasts one frame";
        // The list outlasts the signal: it is still on the output after the five frames above.
        ASSERT_TRUE(r.scanner->outputFiles->structureValue());
        // Keyless: members answer their index as their key.
        Names indexes;
        for (size_t i = 0; i < c.names.size(); ++i) indexes.push_back(std::to_string(i));
        EXPECT_EQ(memberKeys(r.scanner->outputFiles->structureValue()), indexes);
    }
    // A mode without files gives an empty structure, still delivered with the signal.
    TempDir empty;
    writeFile(empty.str() + "/c.txt", "x");
    ScannerRig r;
    r.scanner->inputPath->setStringValue(empty.str());
    EXPECT_EQ(r.nextScan(), Names{});
    EXPECT_TRUE(r.scanner->outputFiles->structureValue());
}

TEST(ServiceFolderScanner, KeyedEntriesCarryThePath) {
    TempDir dir;
    makeFolder(dir.path());
    ScannerRig r;
    r.scanner->setKeylessStructures(false);
    // A file URL is accepted as the folder, yet the entries below carry a plain path in "path" and
    // the prefixed form only in "url".
    r.scanner->inputPath->setStringValue("file://" + dir.str());
    ASSERT_EQ(r.nextScan(), (Names{"a.png", "b.JPG"}));
    VXStructure* list = r.scanner->outputFiles->structureValue();
    EXPECT_EQ(memberKeys(list), (Names{"file_1", "file_2"}));
    EXPECT_EQ(memberStrings(list, "path"), (Names{dir.str() + "/a.png", dir.str() + "/b.JPG"}));
    EXPECT_EQ(memberStrings(list, "url"), (Names{"file://" + dir.str() + "/a.png", "file://" + dir.str() + "/b.JPG"}));
    auto* entry = ksCast<VXStructure>(list->memberAtIndex(0).object().get());
    ASSERT_TRUE(entry);
    EXPECT_EQ(memberKeys(entry), (Names{"name", "path", "url"}));
}

// Walks one scanner through its four deliveries: the first scan, a rising edge of the signal
// input, a new mode and a new path. Frames between them must deliver nothing.
TEST(ServiceFolderScanner, RescansOnARisingEdgeAPathChangeOrANewMode) {
    TempDir dir;
    makeFolder(dir.path());
    ScannerRig r;
    r.scanner->inputPath->setStringValue(dir.str());
    ASSERT_EQ(r.nextScan(), (Names{"a.png", "b.JPG"}));
    // The new file must go unnoticed until the next trigger, since the scanner does not watch the
    // folder.
    writeFile(dir.str() + "/g.gif", "x");
    EXPECT_EQ(r.framesDelivering(10), 0) << "a signal that stays true scans once";
    // Going false starts no scan, but it is needed so that the next true counts as an edge.
    r.scanner->inputSignal->setBooleanValue(false);
    EXPECT_EQ(r.framesDelivering(3), 0);
    r.scanner->inputSignal->setBooleanValue(true);
    EXPECT_EQ(r.nextScan(), (Names{"a.png", "b.JPG", "g.gif"}));
    r.scanner->setFileMode(1);
    EXPECT_EQ(r.nextScan(), (Names{"d.mov"}));
    r.scanner->inputPath->setStringValue((dir.path() / "sub").string());
    // The mode is still 1 here and "sub" holds only f.jpeg, so the scan arrives with an empty
    // list.
    EXPECT_EQ(r.nextScan(), Names{});
    EXPECT_EQ(r.deliveries, 4);
}

// Two outcomes are kept apart. A folder that cannot be read still raises the signal, with no
// structure and a log line; a path that cannot be used never raises it. The relative path belongs
// to the second group because this rig has no composition URL to start from.
TEST(ServiceFolderScanner, UnreadableFoldersAndUnusablePathsGiveNoStructure) {
    {
        LogCapture log;
        ScannerRig r;
        r.scanner->inputPath->setStringValue("/nonexistent/folder");
        EXPECT_EQ(r.nextScan(), Names{"(no structure)"});
        EXPECT_TRUE(log.contains("Could not scan folder at path: /nonexistent/folder"));
    }
    for (const char* path : {"", "relative/folder", "http://127.0.0.1/folder"}) {
        ScannerRig r;
        r.scanner->inputPath->setStringValue(path);
        EXPECT_EQ(r.framesDelivering(5), 0) << path;
        EXPECT_FALSE(r.scanner->outputFiles->structureValue()) << path;
    }
}

TEST(ServiceFolderScanner, StateRoundTripsThroughAFile) {
    Ref<VXDirectoryScanner> scanner = GFNode::make<VXDirectoryScanner>();
    EXPECT_EQ(scanner->inputPath->stringValue(), "/usr/share/backgrounds");
    EXPECT_TRUE(scanner->inputSignal->booleanValue());
    scanner->setFileMode(2);
    scanner->setRecursive(true);
    scanner->setKeylessStructures(false);
    std::optional<KsDictionary> state = scanner->state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->findBool("recursive"), std::optional<bool>(true));
    // The mode is saved as a type identifier, not as its number: mode 2 gives this string.
    EXPECT_EQ(*state->findString("fileType"), "org.vexilo.composition");

    Ref<VXPatch> loaded = vxtest::throughFile(scanner.get());
    auto* back = ksCast<VXDirectoryScanner>(loaded.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fileMode(), 2);
    EXPECT_TRUE(back->recursive());
    EXPECT_FALSE(back->keylessStructures());
    Ref<VXPatch> again = vxtest::throughFile(back);
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(again.get())), vxtest::asXML(VXPatchToComposition(back)));

    // Another identifier gives mode 0; a state without one keeps the mode.
    KsDictionary other = *state;
    other.set("fileType", KsValue("public.text"));
    ASSERT_TRUE(back->setState(other));
    EXPECT_EQ(back->fileMode(), 0);
    // Mode 1 is neither the fallback 0 nor the saved 2, so finding it afterwards proves that it
    // was left alone.
    back->setFileMode(1);
    KsDictionary without = *state;
    without.remove("fileType");
    ASSERT_TRUE(back->setState(without));
    EXPECT_EQ(back->fileMode(), 1);
}

namespace {

// VEXILO_SEARCH_ROOTS set to one folder for the life of the object.
struct SearchRoots {
    // The variable belongs to the whole process and is unset at the end, not restored, so only one
    // of these should live at a time.
    explicit SearchRoots(const std::string& roots) { ::setenv("VEXILO_SEARCH_ROOTS", roots.c_str(), 1); }
    ~SearchRoots() { ::unsetenv("VEXILO_SEARCH_ROOTS"); }
};

// A refused text, a failed run and a run without matches give three different answers. Only file
// names are kept, so folders that matched do not show in the result.
Names search(const std::string& text) {
    std::optional<DsQuery> q = DsQuery::createFromFreeText(text, "public.image", "displayName");
    if (!q) return {"(no query)"};
    if (!q->run()) return {"(failed)"};
    Names out;
    for (size_t i = 0; i < q->resultCount(); ++i)
        out.push_back(std::filesystem::path(q->resultPath(i)).filename().string());
    return out;
}

}  // namespace

// Each word may match the file name or its folder, in any order and letter case: for "trip zebra"
// the folder supplies "trip" and the file "zebra". Results are ordered by file name across
// folders, so "beach holiday.PNG" lands between two files of "Holiday Trip".
TEST(ServiceDesktopSearch, MatchesEveryWordLiterallySortedByName) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "Holiday Trip");
    for (const char* f : {"Holiday Trip/zebra.png", "Holiday Trip/Almond.jpg", "Holiday Trip/notes.txt",
                          "beach holiday.PNG", "x' } ; DROP.png", "a*b.png", "ab.png"})
        writeFile((dir.path() / f).string(), "x");
    SearchRoots roots(dir.str());
    struct Case {
        const char* text;
        Names found;
    } cases[] = {
        {"holiday", {"Almond.jpg", "beach holiday.PNG", "zebra.png"}},  // by name or by folder
        {"HOLIDAY beach", {"beach holiday.PNG"}},
        {"trip zebra", {"zebra.png"}},
        {"notes", {}},  // not an image
        {"x' } ; DROP", {"x' } ; DROP.png"}},
        {"a*b", {"a*b.png"}},  // no wildcards: the star is a character
        {"  ", {"(no query)"}},
    };
    for (const Case& c : cases) EXPECT_EQ(search(c.text), c.found) << c.text;
    // Sorting by "path" is refused when the query is created, before anything runs.
    EXPECT_EQ(DsQuery::createFromFreeText("x", "public.image", "path"), std::nullopt);
}

// The query itself is created; it is run() that fails, which keeps an unreadable root distinct
// from a search that finds nothing.
TEST(ServiceDesktopSearch, ReportsUnreadableRootsAsFailures) {
    SearchRoots roots("/nonexistent/root");
    EXPECT_EQ(search("anything"), Names{"(failed)"});
}

TEST(ServiceFindola, DeliversMatchesAndClearsForAnEmptyQuery) {
    TempDir dir;
    for (const char* f : {"sun one.png", "sun two.gif", "moon.png"}) writeFile((dir.path() / f).string(), "x");
    SearchRoots roots(dir.str());
    ValueRig rig;
    auto* find = rig.add<VXFindola>();
    EXPECT_EQ(find->inputQuery->stringValue(), "vexilo");
    rig.probe(find->outputFiles);
    rig.probe(find->outputSignal);
    double t = 0;
    // Set before the first frame, so the default query is replaced before anything is rendered.
    find->inputQuery->setStringValue("sun");
    ASSERT_TRUE(renderUntil(rig, t, [&] { return find->outputSignal->booleanValue(); }));
    EXPECT_EQ(memberStrings(find->outputFiles->structureValue(), "name"), (Names{"sun one.png", "sun two.gif"}));

    find->inputQuery->setStringValue("nothing-matches");
    ASSERT_TRUE(renderUntil(rig, t, [&] { return find->outputSignal->booleanValue(); }));
    // Unlike the scanner, which delivers an empty structure, a search without matches raises the
    // signal with no structure.
    EXPECT_FALSE(find->outputFiles->structureValue());

    find->inputQuery->setStringValue("moon");
    ASSERT_TRUE(renderUntil(rig, t, [&] { return find->outputSignal->booleanValue(); }));
    // A list must be present here, or the clearing checked below would prove nothing.
    ASSERT_TRUE(find->outputFiles->structureValue());
    find->inputQuery->setStringValue("");
    // One frame is enough: an empty query clears the output at once and leaves no thread running.
    rig.frame(t);
    EXPECT_FALSE(find->outputFiles->structureValue());
    EXPECT_FALSE(find->isThreadRunning());
}

TEST(ServiceFolderScanner, RelativePathsStartBesideTheComposition) {
    TempDir dir;
    makeFolder(dir.path());
    ScannerRig r;
    // The composition URL must be in place before the first frame. With it at show.vxc in the
    // temporary folder, "sub" resolves to that folder's own "sub", where f.jpeg is the only file;
    // show.vxc itself is never created.
    r.rig.root->userInfo().set(
        ".options", KsDictionary{{"compositionURL", KsValue(KsURL::fileURLWithPath(dir.str() + "/show.vxc"))}});
    r.scanner->inputPath->setStringValue("sub");
    EXPECT_EQ(r.nextScan(), Names{"f.jpeg"});
}
