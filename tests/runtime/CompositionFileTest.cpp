/*
 * Checks the way between a composition dictionary and its file or bytes, and the small helpers
 * beside it. Python's plistlib writes what the runtime reads and reads what the runtime writes, so
 * a mistake that reader and writer share would still show. Content that is not a composition
 * dictionary must give an empty result, and the two failures whose text is checked must also reach
 * the log. The last test works on a safe mode counter that outlives it, so it has to leave the
 * level as it found it.
 */
#include <gtest/gtest.h>

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "runtime/VXCompositionFile.h"
#include "tests/runtime/CompositionTestSupport.h"

namespace {

// Writes a binary and an XML composition with python's plistlib.
const char* const kWriteFixtures = R"PY(
import plistlib, sys
folder = sys.argv[1]
composition = {
    "rootPatch": {"class": "VXPatch", "state": {"nodes": []}},
    "frameworkVersion": "0.1.0",
    "name": "Fixture",
    "description": "made by plistlib",
    "protocols": ["org.vexilo.framework.protocol.image-filter"],
    "inputParameters": {"amount": 0.5},
    "thumbnailData": b"\x00\x01\x02",
    ".location": "/nowhere",
}
with open(folder + "/fixture.vxc", "wb") as f:
    plistlib.dump(composition, f, fmt=plistlib.FMT_BINARY)
with open(folder + "/fixture.XML", "wb") as f:
    plistlib.dump(composition, f, fmt=plistlib.FMT_XML)
with open(folder + "/array.vxc", "wb") as f:
    plistlib.dump([1, 2], f, fmt=plistlib.FMT_BINARY)
)PY";

// Reads a file back with plistlib and prints its sorted top-level keys.
const char* const kPrintKeys = R"PY(
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    value = plistlib.load(f)
print(",".join(sorted(value.keys())))
)PY";

TEST(CompositionFile, CompositionFileTest) {
    // The extension is compared without regard to case and must end the last path component: "vxc"
    // alone has no extension, and in "/a.vxc/b" it belongs to a folder. A missing path is answered
    // with false.
    struct Case {
        std::optional<std::string> path;
        bool expected;
    } cases[] = {
        {"/a/b.vxc", true}, {"b.VXC", true}, {"c.xml", true},     {"C.XmL", true},
        {"d.plist", false}, {"vxc", false},  {"/a.vxc/b", false}, {std::nullopt, false},
    };
    for (const Case& c : cases) EXPECT_EQ(VXFileIsComposition(c.path), c.expected) << (c.path ? *c.path : "(null)");
}

TEST(CompositionFile, ReadsFilesWrittenByPlistlibInBothEncodings) {
    vxtest::TempDir dir;
    ASSERT_EQ(vxtest::runPython(kWriteFixtures, dir.str()), 0);
    for (const char* name : {"/fixture.vxc", "/fixture.XML"}) {
        std::optional<KsDictionary> c = VXCompositionFromFile(dir.str() + name);
        ASSERT_TRUE(c) << name;
        EXPECT_EQ(*c->findString("name"), "Fixture");
        EXPECT_EQ(c->findDict("inputParameters")->findDouble("amount"), 0.5);
        EXPECT_EQ(*c->findString("frameworkVersion"), "0.1.0");
        EXPECT_TRUE(VXCompositionCompliesToProtocol(&*c, "org.vexilo.framework.protocol.image-filter"));
        EXPECT_FALSE(VXCompositionCompliesToProtocol(&*c, "org.vexilo.framework.protocol.screensaver"));
    }
}

TEST(CompositionFile, RejectsWhatIsNotACompositionDictionary) {
    vxtest::TempDir dir;
    ASSERT_EQ(vxtest::runPython(kWriteFixtures, dir.str()), 0);
    LogCapture log;
    // A readable property list whose top level is an array, so it fails on its kind and not on its
    // encoding.
    EXPECT_FALSE(VXCompositionFromFile(dir.str() + "/array.vxc"));
    EXPECT_TRUE(log.containsText("The composition appears to be invalid"));

    vxtest::writeFile(dir.str() + "/text.vxc", "this is not a property list");
    EXPECT_FALSE(VXCompositionFromFile(dir.str() + "/text.vxc"));
    EXPECT_TRUE(log.containsText("KsPropertyListSerialization failed with error: \""));

    std::string bytes = vxtest::readFile(dir.str() + "/fixture.vxc");
    // A binary property list ends with the trailer that says where its objects lie. Half of the
    // file keeps the right first bytes but has lost that trailer.
    vxtest::writeFile(dir.str() + "/truncated.vxc", bytes.substr(0, bytes.size() / 2));
    EXPECT_FALSE(VXCompositionFromFile(dir.str() + "/truncated.vxc"));
    EXPECT_FALSE(VXCompositionFromFile(dir.str() + "/missing.vxc"));
    EXPECT_FALSE(VXCompositionFromFile(dir.str() + "/fixture.plist"));
    EXPECT_FALSE(VXCompositionFromData(nullptr));
}

TEST(CompositionFile, WritingLeavesPrivateKeysOutInBothEncodings) {
    vxtest::TempDir dir;
    // Keys that begin with a dot are kept in memory only. Two of them are there, and neither may
    // reach a file or the bytes.
    KsDictionary composition{{"rootPatch", KsDictionary{{"class", "VXPatch"}}},
                             {"name", "Saved"},
                             {".VXCompositionPath", "/x.vxc"},
                             {".location", "/y"}};
    for (const char* name : {"/out.vxc", "/out.xml"}) {
        ASSERT_TRUE(VXCompositionToFile(&composition, dir.str() + name)) << name;
        std::string keys;
        ASSERT_EQ(vxtest::runPython(kPrintKeys, dir.str() + name, &keys), 0);
        EXPECT_EQ(keys, "name,rootPatch\n") << name;
        std::optional<KsDictionary> back = VXCompositionFromFile(dir.str() + name);
        ASSERT_TRUE(back);
        KsDictionary expected = composition;
        expected.remove(".VXCompositionPath");
        expected.remove(".location");
        // The reader may note the path it read from under this key. The file was just shown to
        // lack it, so it is dropped before the contents are compared.
        back->remove(".VXCompositionPath");
        EXPECT_EQ(*back, expected);
    }
    std::optional<KsBytes> data = VXCompositionToData(&composition);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->begin() + 8), "bplist00");
    EXPECT_EQ(VXCompositionFromData(&*data)->contains(".location"), false);

    // The extension is refused before anything is created, so the failed call leaves no empty file
    // behind.
    EXPECT_FALSE(VXCompositionToFile(&composition, dir.str() + "/out.plist"));
    EXPECT_FALSE(KsFileManager::fileExists(dir.str() + "/out.plist"));
    EXPECT_FALSE(VXCompositionToFile(nullptr, dir.str() + "/null.vxc"));
    EXPECT_FALSE(VXCompositionToData(nullptr));
}

TEST(CompositionFile, InformationAndDescriptiveAttributes) {
    KsDictionary composition{{"rootPatch", KsDictionary{}},
                             {"inputParameters", KsDictionary{}},
                             {"portAttributes", KsDictionary{}},
                             {".location", "/l"},
                             {"name", "N"},
                             {"protocols", KsArray{"p"}},
                             {"frameworkVersion", "1"},
                             {"excludedHosts", KsArray{"h"}}};
    std::optional<KsDictionary> info = VXInfoFromComposition(&composition);
    ASSERT_TRUE(info);
    // The graph, the input values, the port attributes and the dotted key are left out, and the
    // rest comes sorted by key.
    EXPECT_EQ(info->keys(), (std::vector<std::string>{"excludedHosts", "frameworkVersion", "name", "protocols"}));
    EXPECT_EQ(VXDescriptiveAttributesFromComposition(composition).keys(), std::vector<std::string>{"name"});
    KsDictionary bare{{"rootPatch", KsDictionary{}}, {".VXCompositionPath", "/p"}};
    // Nothing is left of this one, and the answer is then no dictionary at all, not an empty one.
    EXPECT_FALSE(VXInfoFromComposition(&bare));
}

TEST(CompositionFile, PathHelpersAndSafeModeCounter) {
    EXPECT_FALSE(VXStateFromPath(std::string()));
    EXPECT_EQ(VXStateFromPath(std::string("/a")), "/a");
    EXPECT_EQ(VXPathFromState(KsValue("/b")), KsValue("/b"));
    EXPECT_EQ(VXResolveAliasPath("/c"), "/c");

    unsigned before = SafeModeLevel();
    EnterSafeMode();
    EnterSafeMode();
    EXPECT_EQ(SafeModeLevel(), before + 2);
    ExitSafeMode();
    ExitSafeMode();
    EXPECT_EQ(SafeModeLevel(), before);
    try {
        // One exit more than there were entries. It can only throw while the counter stands at
        // zero, so "before" has to be 0 and no earlier test in the process may leave safe mode
        // entered.
        ExitSafeMode();
        FAIL() << "no exception";
    } catch (const KsException& e) {
        EXPECT_EQ(e.name(), KsInternalInconsistencyException);
        EXPECT_EQ(e.reason(), "_ExitSafeMode() called too many times");
    }
    EXPECT_FALSE(VXFrameworkVersionString().empty());
}

}  // namespace
