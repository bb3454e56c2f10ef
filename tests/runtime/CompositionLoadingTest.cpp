/*
 * Turns compositions into patch graphs and back. A file or bytes become a dictionary,
 * VXPatchFromComposition makes the root patch from it and then restores input values, and
 * VXPatchToComposition takes the reverse way. A load answers through the returned root, the ok
 * flag and the log: a partial load gives a root with ok false, a refused one gives no root. Tests
 * share the patch registry and the safe mode level of the process, so a test that registers files
 * uses names of its own, and loads must leave the level as they found it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Sys/SysLog.h"
#include "runtime/VXComposition.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionRepository.h"
#include "runtime/VXCompositionTree.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXProxyPort.h"
#include "tests/runtime/CompositionTestSupport.h"

namespace {

// A composition with one processor whose input and output are published, in both encodings.
const char* const kWritePassThrough = R"PY(
import plistlib, sys
folder = sys.argv[1]
composition = {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [{"class": "CTProcessor", "key": "processor", "state": {}}],
        "publishedInputPorts": [{"key": "amount", "node": "processor", "port": "inputValue"},
                                {"key": "label", "node": "processor", "port": "inputLabel"}],
        "publishedOutputPorts": [{"key": "result", "node": "processor", "port": "outputValue"}],
    }},
    "frameworkVersion": "0.1.0",
    "inputParameters": {"amount": 2.5, "label": "hello"},
    "portAttributes": {"amount": {"name": "Amount"}},
    "protocols": ["org.vexilo.framework.protocol.graphic-animation"],
}
with open(folder + "/pass.vxc", "wb") as f:
    plistlib.dump(composition, f, fmt=plistlib.FMT_BINARY)
with open(folder + "/pass.xml", "wb") as f:
    plistlib.dump(composition, f, fmt=plistlib.FMT_XML)
)PY";

// Macro patches nested `depth` levels deep, the innermost holding `leaf`.
const char* const kWriteNested = R"PY(
import plistlib, sys
sys.setrecursionlimit(100000)
path, depth, leaf = sys.argv[1], int(sys.argv[2]), sys.argv[3]
state = {"nodes": [{"class": leaf, "key": "leaf"}]}
for i in range(depth):
    state = {"nodes": [{"class": "CTMacro", "key": "m%d" % i, "state": state}]}
with open(path, "wb") as f:
    plistlib.dump({"rootPatch": {"class": "VXPatch", "state": state}}, f, fmt=plistlib.FMT_BINARY)
)PY";

VXPort* inputForKey(VXPatch* patch, const std::string& key) { return ksCast<VXPort>(patch->portForKey(key)); }

// SetUp runs before each test, so the shared classes such as CTProcessor can be named by string in
// every composition, and each test has a TempDir of its own.
class CompositionLoading : public ::testing::Test {
protected:
    void SetUp() override { vxtest::registerCompositionTestPatches(); }
    vxtest::TempDir dir;
};

TEST_F(CompositionLoading, PlistlibFilesLoadWithTheirInputValues) {
    ASSERT_EQ(vxtest::runPython(kWritePassThrough, dir.str()), 0);
    for (const char* name : {"/pass.vxc", "/pass.xml"}) {
        std::optional<KsDictionary> composition = VXCompositionFromFile(dir.str() + name);
        ASSERT_TRUE(composition) << name;
        // Starts false, so a true value can only have been written by the load.
        bool ok = false;
        Ref<VXPatch> root = VXPatchFromComposition(&*composition, &ok);
        ASSERT_TRUE(root) << name;
        EXPECT_TRUE(ok);
        ASSERT_NE(inputForKey(root.get(), "amount"), nullptr);
        EXPECT_EQ(inputForKey(root.get(), "amount")->value(), KsValue(2.5));
        EXPECT_EQ(inputForKey(root.get(), "label")->value(), KsValue("hello"));
        EXPECT_EQ(InputKeysFromComposition(root.get()), (KsArray{"amount", "label"}));
        EXPECT_EQ(OutputKeysFromComposition(root.get()), KsArray{"result"});
        // Saved port attributes become the user info of the run-time published port.
        EXPECT_EQ(*root->portForKey("amount")->_userInfo()->findString("name"), "Amount");
    }
}

TEST_F(CompositionLoading, CompositionObjectFromFileAndFromData) {
    ASSERT_EQ(vxtest::runPython(kWritePassThrough, dir.str()), 0);
    Ref<VXComposition> fromFile = VXComposition::compositionWithFile(dir.str() + "/pass.vxc");
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->inputKeys(), (KsArray{"amount", "label"}));
    EXPECT_EQ(fromFile->outputKeys(), KsArray{"result"});
    EXPECT_EQ(fromFile->protocols(), KsArray{"org.vexilo.framework.protocol.graphic-animation"});
    std::optional<KsDictionary> attributes = fromFile->attributes();
    ASSERT_TRUE(attributes);
    // The file holds no "name", so the composition takes the one of its file without the
    // extension: "/pass.vxc" gives "pass".
    EXPECT_EQ(*attributes->findString("name"), "pass");
    EXPECT_EQ(*attributes->findString(VXCompositionAttributeSourceKey), "File");
    const KsDictionary* amount = attributes->findDict("amount");
    ASSERT_TRUE(amount);
    // The type is found from the port behind the key, while the display name comes from the file's
    // "portAttributes".
    EXPECT_EQ(*amount->findString(VXPortAttributeTypeKey), VXPortTypeNumber);
    EXPECT_EQ(*amount->findString(VXPortAttributeNameKey), "Amount");
    EXPECT_EQ(*attributes->findDict("label")->findString(VXPortAttributeTypeKey), VXPortTypeString);
    EXPECT_EQ(fromFile->filePath(), dir.str() + "/pass.vxc");
    EXPECT_EQ(fromFile->copy(), fromFile);
    EXPECT_EQ(fromFile->defaultInputParameters()->findDouble("amount"), 2.5);
    // Each call makes a root of its own, so two users of one composition do not share a graph.
    Ref<VXPatch> a = fromFile->patch(), b = fromFile->patch();
    EXPECT_TRUE(a && b && a != b);

    KsBytes data;
    std::string bytes = vxtest::readFile(dir.str() + "/pass.vxc");
    // These are the bytes of the same file, but no path comes with them, so the name and the file
    // path must both be missing and the source is "Data".
    data.assign(bytes.begin(), bytes.end());
    Ref<VXComposition> fromData = VXComposition::compositionWithData(&data);
    ASSERT_TRUE(fromData->attributes());
    EXPECT_FALSE(fromData->attributes()->contains("name"));
    EXPECT_EQ(*fromData->attributes()->findString(VXCompositionAttributeSourceKey), "Data");
    EXPECT_FALSE(fromData->filePath());
    EXPECT_NE(fromData->description().find("backing = \"<KsData>\""), std::string::npos);

    // A missing path gives an empty result, while an empty path or null data is a wrong call and
    // throws.
    EXPECT_FALSE(VXComposition::compositionWithFile(std::nullopt));
    EXPECT_THROW(VXComposition::compositionWithFile(std::string()), KsException);
    EXPECT_THROW(VXComposition::compositionWithData(nullptr), KsException);
    LogCapture log;
    // A file that cannot be read still gives a composition object, here dereferenced without a
    // check. The failure shows in its empty attributes and patch and in the log.
    Ref<VXComposition> broken = VXComposition::compositionWithFile(dir.str() + "/missing.vxc");
    EXPECT_FALSE(broken->attributes());
    EXPECT_FALSE(broken->patch());
    EXPECT_TRUE(log.contains("\"" + dir.str() + "/missing.vxc\": Failed loading composition"))
        << testing::PrintToString(log.lines());
}

// A load that fails is written to the system log as an error that names the file, or says the
// composition came as data, and carries no address.
TEST_F(CompositionLoading, LoadFailuresAreErrorsThatNameTheComposition) {
    std::vector<std::pair<SysLogLevel, std::string>> entries;
    // Takes away any log callback, because the lines are expected in the system log, where the
    // capture set next listens.
    GFSetLogMessageCallback(nullptr, nullptr);
    SysLogSetCaptureForTesting([&](SysLogLevel level, const std::string& text) { entries.push_back({level, text}); });
    // The capture writes into "entries" by reference. Declared after it, this guard runs first on
    // the way out and takes the capture away before the vector is gone, whatever way the test
    // ends.
    KsScopeExit release([] { SysLogSetCaptureForTesting(nullptr); });
    const std::string missing = dir.str() + "/missing.vxc";
    KsDictionary noRoot{{"frameworkVersion", "0.1.0"}};
    // The path key is what makes a message name a file: "noRoot" lacks it and is reported as given
    // as data.
    KsDictionary atPath{{"rootPatch", KsDictionary{{"class", 7}}}, {VXCompositionPathKey, dir.str() + "/a.vxc"}};
    struct Case {
        const char* name;
        std::function<void()> load;
        std::string line;
    } cases[] = {
        {"a missing file", [&] { EXPECT_FALSE(VXComposition::compositionWithFile(missing)->patch()); },
         "*** \"" + missing + "\": Failed loading composition"},
        {"data without a root patch", [&] { EXPECT_FALSE(VXPatchFromComposition(&noRoot, nullptr)); },
         "*** Could not load composition given as data: it has no root patch (\"rootPatch\")"},
        {"a file whose root patch names no class", [&] { EXPECT_FALSE(VXPatchFromComposition(&atPath, nullptr)); },
         "*** Could not load composition \"" + dir.str() +
             "/a.vxc\": its root patch has a \"class\" that is not a "
             "class name (7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entries.clear();
        c.load();
        bool found = false;
        for (const auto& [level, text] : entries) {
            // Each line written during the load is checked for a pointer or a missing name, not
            // only the line being looked for.
            EXPECT_EQ(text.find("0x"), std::string::npos) << text;
            EXPECT_EQ(text.find("(null)"), std::string::npos) << text;
            if (text == c.line) {
                found = true;
                EXPECT_EQ(level, SysLogLevel::Error);
            }
        }
        std::string seen;
        for (const auto& entry : entries) seen += "\n" + entry.second;
        EXPECT_TRUE(found) << c.line << "\nwritten:" << seen;
    }
}

// Saved input values that their inputs refuse: the load goes on, and the message names the
// composition and the inputs.
TEST_F(CompositionLoading, RefusedInputParametersNameTheirInputs) {
    ASSERT_EQ(vxtest::runPython(kWritePassThrough, dir.str()), 0);
    std::optional<KsDictionary> composition = VXCompositionFromFile(dir.str() + "/pass.vxc");
    ASSERT_TRUE(composition);
    struct Case {
        KsDictionary parameters;
        std::string reason;  // empty: all accepted
    } cases[] = {
        {{{"amount", KsArray{1, 2}}}, "the input \"amount\" refuses its saved value"},
        {{{"amount", KsArray{1}}, {"label", KsDictionary{{"a", 1}}}},
         "the inputs \"amount\" and \"label\" refuse their saved values"},
        {{{"amount", 4.0}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // A copy is changed, so each case starts from the contents of the file and not from those
        // of the case before.
        KsDictionary changed = *composition;
        changed.set("inputParameters", c.parameters);
        changed.set(VXCompositionPathKey, dir.str() + "/pass.vxc");
        LogCapture log;
        bool ok = false;
        Ref<VXPatch> root = VXPatchFromComposition(&changed, &ok);
        ASSERT_TRUE(root);
        // A refused value costs the load its ok, but not its root. With an empty reason both
        // checks turn round: ok is true and the line must be absent.
        EXPECT_EQ(ok, c.reason.empty());
        const std::string line =
            "Input parameters restoration failed on composition \"" + dir.str() + "/pass.vxc\": " + c.reason;
        EXPECT_EQ(log.contains(line), !c.reason.empty()) << testing::PrintToString(log.lines());
    }
}

TEST_F(CompositionLoading, SaveReadBackAndCompare) {
    CTProcessor* processor = nullptr;
    Ref<VXPatch> root = vxtest::makePassThroughRoot(&processor);
    processor->inputValue->setDoubleValue(7.25);
    processor->inputLabel->setValue(KsValue("text"));
    root->portForKey("amount")->userInfo().set("name", "Amount");
    // A key that begins with a dot is private on a port as well, so the saved attributes of
    // "amount" hold the name alone.
    root->portForKey("amount")->userInfo().set(".private", "never saved");
    std::optional<KsDictionary> saved = VXPatchToComposition(root.get());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->findDict("inputParameters")->findDouble("amount"), 7.25);
    EXPECT_EQ(*saved->findDict("portAttributes")->findDict("amount"), (KsDictionary{{"name", "Amount"}}));
    saved->set(".VXCompositionPath", "/somewhere.vxc");
    for (const char* name : {"/saved.vxc", "/saved.xml"}) {
        ASSERT_TRUE(VXCompositionToFile(&*saved, dir.str() + name));
        std::optional<KsDictionary> back = VXCompositionFromFile(dir.str() + name);
        ASSERT_TRUE(back);
        back->remove(".VXCompositionPath");
        // Path notes are taken off both sides: the saved dictionary has one set above, and the one
        // read back may hold the path of its own file.
        KsDictionary expected = *saved;
        expected.remove(".VXCompositionPath");
        EXPECT_EQ(*back, expected) << name;
        bool ok = false;
        Ref<VXPatch> loaded = VXPatchFromComposition(&*back, &ok);
        ASSERT_TRUE(loaded && ok);
        std::optional<KsDictionary> again = VXPatchToComposition(loaded.get());
        EXPECT_EQ(again->findDict("rootPatch")->findDict("state")->findArray("nodes")->size(), 1u);
        EXPECT_EQ(*again->findDict("inputParameters"), *expected.findDict("inputParameters"));
    }
}

// A root patch with nothing of its own in its state (no subpatches, no state keys) still gets its
// input values back, from a file and from the composition itself.
TEST_F(CompositionLoading, ARootWithoutStateKeepsItsInputValues) {
    // Here the root itself owns the inputs, so there is no subpatch and nothing is published.
    Ref<CTSink> root = GFNode::make<CTSink>();
    root->inputValue->setDoubleValue(7.25);
    root->inputLabel->setValue(KsValue("text"));
    std::optional<KsDictionary> saved = VXPatchToComposition(root.get());
    ASSERT_TRUE(saved);
    // The entry is missing altogether, so a loader that restored the input values only along with
    // the state would lose them.
    EXPECT_FALSE(saved->findDict("rootPatch")->contains("state"));
    ASSERT_TRUE(VXCompositionToFile(&*saved, dir.str() + "/plain.vxc"));
    std::optional<KsDictionary> fromFile = VXCompositionFromFile(dir.str() + "/plain.vxc");
    ASSERT_TRUE(fromFile);
    for (const KsDictionary* composition : {&*saved, &*fromFile}) {
        bool ok = false;
        Ref<VXPatch> loaded = VXPatchFromComposition(composition, &ok);
        auto* back = ksCast<CTSink>(loaded.get());
        ASSERT_TRUE(back && ok);
        EXPECT_EQ(back->inputValue->doubleValue(), 7.25);
        EXPECT_EQ(back->inputLabel->stringValue(), "text");
    }
}

TEST_F(CompositionLoading, InputParametersSkipLinkedAndSystemInputsAndReportRefusals) {
    CTProcessor* processor = nullptr;
    Ref<VXPatch> root = vxtest::makePassThroughRoot(&processor);
    Ref<CTProcessor> upstream = GFNode::make<CTProcessor>();
    root->addNode(upstream.get(), std::string("upstream"));
    // A linked input gets its value from upstream at run time, so a saved value would be of no
    // use; "label" is not linked and must be there.
    root->createConnectionFromPort(upstream->outputValue, processor->inputValue);
    KsDictionary values = VXSavePatchInputParameters(root.get());
    EXPECT_FALSE(values.contains("amount"));  // linked
    EXPECT_TRUE(values.contains("label"));
    for (const auto& [key, value] : values) EXPECT_FALSE(key.rfind("_enable", 0) == 0) << key;

    // The same pointer is passed again, so from here on "processor" is the one in "plain" and no
    // longer the linked one above.
    Ref<VXPatch> plain = vxtest::makePassThroughRoot(&processor);
    VXProxyPort* image =
        static_cast<VXProxyPort*>(plain->createProxyPortWithOriginalPort(processor->inputImage, std::string("image")));
    ASSERT_TRUE(image);
    // One refused value makes the answer false but does not stop the others: the string for the
    // image input is refused, and amount still becomes 3.
    EXPECT_FALSE(VXRestorePatchInputParameters(plain.get(), KsDictionary{{"amount", 3.0}, {"image", "not an image"}}));
    EXPECT_EQ(processor->inputValue->doubleValue(), 3.0);
    EXPECT_TRUE(VXRestorePatchInputParameters(plain.get(), KsDictionary()));
}

TEST_F(CompositionLoading, SafeModeRefusesUnsafeClasses) {
    std::string path = dir.str() + "/unsafe.vxc";
    // The script reads three arguments from this one string: the path, the depth and the class of
    // the leaf. Depth 2 gives the root, then m1, then m0, and the leaf inside that.
    ASSERT_EQ(vxtest::runPython(kWriteNested, path + " 2 CTUnsafe"), 0);
    std::optional<KsDictionary> composition = VXCompositionFromFile(path);
    ASSERT_TRUE(composition);
    const KsDictionary* state = composition->findDict("rootPatch")->findDict("state");
    EXPECT_FALSE(isCompositionSafe(state));

    LogCapture log;
    // Starts true, so false must come from the load: the refused class makes the load partial, and
    // there is still a root.
    bool ok = true;
    KsDictionary options{{"enableSafeMode", true}};
    unsigned before = SafeModeLevel();
    Ref<VXPatch> root = VXPatchFromCompositionWithOptions(&*composition, &options, &ok);
    ASSERT_TRUE(root);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.containsText("Patch class \"CTUnsafe\" is not allowed in safe mode"));
    // Safe mode is entered for the length of the load only. A level left raised would carry over
    // to every later load in the process.
    EXPECT_EQ(SafeModeLevel(), before);
    // The options stay on the root under a private key. They hold more than was passed in: the
    // caller gave no "resourceURLDelegate".
    const KsDictionary* kept = root->_userInfo()->findDict(".options");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->findBool("enableSafeMode"), true);
    EXPECT_TRUE(kept->contains("resourceURLDelegate"));

    // Outside safe mode the same file loads completely.
    ok = false;
    EXPECT_TRUE(VXPatchFromComposition(&*composition, &ok) && ok);
}

TEST_F(CompositionLoading, SafetyCheckReadsEveryDepthAndBoundsIt) {
    struct Case {
        KsDictionary state;
        bool safe;
    };
    // Builds a saved node record as a file would hold it. All records share the key "k", which is
    // enough because these states are only checked and never loaded.
    auto node = [](const char* cls, std::optional<KsDictionary> sub = std::nullopt) {
        KsDictionary record{{"class", cls}, {"key", "k"}};
        if (sub) record.set("state", *sub);
        return KsValue(record);
    };
    // Despite its name this state holds only a CTProcessor; the class that makes a state unsafe is
    // in "withUnsafe".
    KsDictionary unsafeInside{{"nodes", KsArray{node("CTProcessor")}}};
    KsDictionary withUnsafe{{"nodes", KsArray{node("CTUnsafe")}}};
    // A class that nobody registered does not make a state unsafe. The last two cases hold the
    // same macros in both orders, so the walk has to go into every sibling and cannot settle on
    // the first or the last.
    Case cases[] = {
        {KsDictionary(), true},
        {KsDictionary{{"nodes", KsArray{node("CTProcessor"), node("NoSuchClass")}}}, true},
        {KsDictionary{{"nodes", KsArray{node("CTMacro", unsafeInside), node("CTMacro", withUnsafe)}}}, false},
        {KsDictionary{{"nodes", KsArray{node("CTMacro", withUnsafe), node("CTMacro", unsafeInside)}}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(isCompositionSafe(&c.state), c.safe) << KsValue(c.state).description();
    KsDictionary deep{{"nodes", KsArray{node("CTProcessor")}}};
    for (int i = 0; i < 300; ++i) deep = KsDictionary{{"nodes", KsArray{node("CTMacro", deep)}}};
    // No unsafe class is in there, yet 300 levels are answered with false: beyond its depth bound
    // the check refuses instead of recursing on.
    EXPECT_FALSE(isCompositionSafe(&deep));
}

TEST_F(CompositionLoading, HostileNestingFailsToLoadWithAMessage) {
    // Too deep for the property-list reader already.
    std::string path = dir.str() + "/deep.vxc";
    ASSERT_EQ(vxtest::runPython(kWriteNested, path + " 2000 CTProcessor"), 0);
    LogCapture log;
    EXPECT_FALSE(VXCompositionFromFile(path));
    EXPECT_TRUE(log.containsText("KsPropertyListSerialization failed with error: \""));
    // Too deep for the loader, in memory.
    KsDictionary deep{{"nodes", KsArray{KsDictionary{{"class", "CTProcessor"}, {"key", "leaf"}}}}};
    // Built in memory, the nesting passes by the reader and meets the loader's own bound: 300
    // levels against the 256 of the message.
    for (int i = 0; i < 300; ++i)
        deep = KsDictionary{{"nodes", KsArray{KsDictionary{{"class", "CTMacro"}, {"key", "m"}, {"state", deep}}}}};
    KsDictionary composition{{"rootPatch", KsDictionary{{"class", "VXPatch"}, {"state", deep}}}};
    EXPECT_FALSE(VXPatchFromComposition(&composition));
    EXPECT_TRUE(log.containsText("macro patches are nested more than 256 levels deep"));
    std::string shallow = dir.str() + "/shallow.vxc";
    // A depth well within both bounds loads completely, so what was refused above is the depth and
    // not the macros themselves.
    ASSERT_EQ(vxtest::runPython(kWriteNested, shallow + " 100 CTProcessor"), 0);
    std::optional<KsDictionary> shallowComposition = VXCompositionFromFile(shallow);
    ASSERT_TRUE(shallowComposition);
    bool ok = false;
    EXPECT_TRUE(VXPatchFromComposition(&*shallowComposition, &ok));
    EXPECT_TRUE(ok);
}

TEST_F(CompositionLoading, RootMustBeAPatchAndExceptionsAreContained) {
    // The manager is leaked and kept in a static, so GFNode stays registered for the rest of the
    // process and a repeated run does not register it twice. It makes GFNode a known class that is
    // no patch.
    static GFNodeManager* other = nullptr;
    if (!other) {
        other = GFNodeManager::makeWithNamespace("org.vexilo.tests.compositions").leak();
        other->registerNodeWithClass(GFNode::staticClass());
    }
    LogCapture log;
    KsDictionary notAPatch{{"rootPatch", KsDictionary{{"class", "GFNode"}}}};
    bool ok = false;
    EXPECT_FALSE(VXPatchFromComposition(&notAPatch, &ok));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.containsText("Could not create patch of class \"GFNode\" with identifier \"(null)\""));

    KsDictionary noRoot{{"name", "x"}};
    // Set to true so that an untouched flag can be told from one written with false.
    ok = true;
    EXPECT_FALSE(VXPatchFromComposition(&noRoot, &ok));
    EXPECT_TRUE(ok);  // untouched: no root patch was made

    // Compared after the load: the exception is swallowed with a log line, and the half-made
    // object has to be destroyed on the way.
    int live = CTThrower::liveCount();
    KsDictionary throwing{{"rootPatch", KsDictionary{{"class", "CTThrower"}, {"state", KsDictionary{{"x", 1}}}}}};
    unsigned before = SafeModeLevel();
    // The load runs with safe mode on, so the level must also be lowered on the path the exception
    // takes.
    KsDictionary safe{{"enableSafeMode", true}};
    EXPECT_FALSE(VXPatchFromCompositionWithOptions(&throwing, &safe, nullptr));
    EXPECT_TRUE(log.containsText("EXCEPTION IGNORED: "));
    EXPECT_EQ(CTThrower::liveCount(), live);
    EXPECT_EQ(SafeModeLevel(), before);
}

// A root patch whose state holds `count` nodes of each class in `classes`.
KsDictionary rootUsing(const std::vector<std::string>& classes, int count) {
    // Keys begin with the number of nodes so far, so they never repeat across classes: two classes
    // with a count of 2 give n0_0, n1_1, n2_0 and n3_1.
    KsArray nodes;
    for (const std::string& cls : classes)
        for (int i = 0; i < count; ++i)
            nodes.push_back(KsDictionary{{"class", cls}, {"key", KsFormat("n%zu_%i", nodes.size(), i)}});
    return KsDictionary{{"class", "VXPatch"}, {"state", KsDictionary{{"nodes", nodes}}}};
}

// Virtual patches /v0 … /v<levels>: /v0 is one processor, each other one uses the one below it
// `uses` times; the root uses the top one once.
KsDictionary unfolding(int levels, int uses) {
    // The processors number uses to the power of levels. unfolding(2, 2) has the root use /v2
    // once, /v2 use /v1 twice and each /v1 use /v0 twice, which makes 1 × 2 × 2 = 4 processors out
    // of three small entries.
    KsDictionary virtualPatches{{"/v0", KsDictionary{{"rootPatch", rootUsing({"CTProcessor"}, 1)}}}};
    for (int k = 1; k <= levels; ++k)
        virtualPatches.set(KsFormat("/v%i", k),
                           KsDictionary{{"rootPatch", rootUsing({KsFormat("/v%i", k - 1)}, uses)}});
    return KsDictionary{{"rootPatch", rootUsing({KsFormat("/v%i", levels)}, 1)}, {"virtualPatches", virtualPatches}};
}

size_t processorsIn(VXPatch* patch) {
    size_t n = patch->className() == "CTProcessor";
    for (VXPatch* sub : patch->subpatches()) n += processorsIn(sub);
    return n;
}

TEST_F(CompositionLoading, LoadsThatWouldGrowBeyondTheLimitsFailAsAWhole) {
    // Only the outer shape is taken from here; both entries are replaced below. Each use of
    // "/heavy" brings a note of 1 << 20 bytes, or 1 MiB, so 300 uses come to about 300 MiB and
    // pass 256 MiB, while the number of patches stays far below 50000.
    KsDictionary heavy = unfolding(0, 1);
    heavy.set("virtualPatches", KsDictionary{{"/heavy", KsDictionary{{"rootPatch", rootUsing({"CTProcessor"}, 1)},
                                                                     {"notes", std::string(1 << 20, 'x')}}}});
    heavy.set("rootPatch", rootUsing({"/heavy"}, 300));
    struct Case {
        const char* name;
        KsDictionary composition;
        std::string failure;  // empty: loads completely
        size_t processors;
        bool safe = false;  // an untrusted load, held to the fixed limits
    };
    // A local load goes as far as the machine's memory allows.
    const VXCompositionLoadLimits local = VXCompositionLocalLoadLimits();
    // The limits of a local load depend on the machine but may not fall below the fixed ones.
    EXPECT_GE(local.patches, kVXMaxCompositionLoadPatches);
    EXPECT_GE(local.bytes, kVXMaxCompositionLoadBytes);
    // Twenty levels used twice ask for 2^20 = 1048576 processors against 50000, and 26 levels for
    // 2^26 = 67108864 against the local limit. With one use per level no count grows, so 40 levels
    // fail on depth alone and 30 still give the single processor. Eight levels used twice give 2^8
    // = 256.
    const Case cases[] = {
        {"each virtual patch used twice, 20 levels, in safe mode", unfolding(20, 2),
         "it would create more than 50000 patches", 0, true},
        {"each virtual patch used twice, 26 levels", unfolding(26, 2),
         KsFormat("it would create more than %zu patches", local.patches), 0},
        {"each virtual patch used once, 40 levels", unfolding(40, 1),
         "compositions are nested more than 32 levels deep", 0},
        {"a large virtual patch used 300 times, in safe mode", heavy, "it would restore more than 256 MiB of state", 0,
         true},
        {"each virtual patch used twice, 8 levels", unfolding(8, 2), "", 256},
        {"each virtual patch used once, 30 levels", unfolding(30, 1), "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file itself stays small whatever it unfolds into.
        std::optional<KsBytes> data = VXCompositionToData(&c.composition);
        ASSERT_TRUE(data);
        std::optional<KsDictionary> read = VXCompositionFromData(&*data);
        ASSERT_TRUE(read);
        LogCapture log;
        bool ok = false;
        // The option is given in each case, so a local load is one with safe mode set to false,
        // not one without options.
        const KsDictionary options{{VXCompositionEnableSafeModeOption, c.safe}};
        Ref<VXPatch> root = VXPatchFromCompositionWithOptions(&*read, &options, &ok);
        if (!c.failure.empty()) {
            // A load over a limit leaves nothing behind: no partial root, only the reason in the
            // log.
            EXPECT_FALSE(root);
            EXPECT_TRUE(log.containsText(std::string("Could not load composition given as data: ") + c.failure));
        } else {
            ASSERT_TRUE(root);
            EXPECT_TRUE(ok);
            EXPECT_EQ(processorsIn(root.get()), c.processors);
        }
    }
}

TEST_F(CompositionLoading, CompositionFilePatchesCountAgainstTheLimitsOfTheLoadThatUsesThem) {
    // Files in a plug-in folder: /limitsfile0 is one processor, each other one uses the one below
    // it ten times, so /limitsfile6 would make a million patches and /limitsfile7 ten million;
    // /limitsself uses itself twice.
    for (int k = 0; k <= 7; ++k) {
        KsDictionary c{
            {"rootPatch", k == 0 ? rootUsing({"CTProcessor"}, 1) : rootUsing({KsFormat("/limitsfile%i", k - 1)}, 10)}};
        std::string path = dir.str() + KsFormat("/limitsfile%i.vxc", k);
        ASSERT_TRUE(VXCompositionToFile(&c, path));
        // Files are written and registered from the bottom up, so the class name each one uses is
        // already known by the time it is registered itself.
        VXPatchRegistry::loadPlugInAtPath(path);
    }
    // Unlike an embedded virtual patch that uses itself, which is refused outright, a file that
    // does so is stopped by the nesting limit.
    KsDictionary self{{"rootPatch", rootUsing({"/limitsself"}, 2)}};
    ASSERT_TRUE(VXCompositionToFile(&self, dir.str() + "/limitsself.vxc"));
    VXPatchRegistry::loadPlugInAtPath(dir.str() + "/limitsself.vxc");
    struct Case {
        const char* used;
        std::string failure;  // empty: loads completely
        bool safe = false;
    };
    // /limitsfile2 stands for 10 × 10 = 100 processors, which is the number counted below.
    // /limitsfile6 is run in safe mode, where 50000 is the limit whatever the machine.
    const Case cases[] = {
        {"/limitsfile6", "it would create more than 50000 patches", true},
        {"/limitsfile7", KsFormat("it would create more than %zu patches", VXCompositionLocalLoadLimits().patches)},
        {"/limitsself", "compositions are nested more than 32 levels deep"},
        {"/limitsfile2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.used);
        KsDictionary composition{{"rootPatch", rootUsing({c.used}, 1)}};
        LogCapture log;
        bool ok = false;
        const KsDictionary options{{VXCompositionEnableSafeModeOption, c.safe}};
        Ref<VXPatch> root = VXPatchFromCompositionWithOptions(&composition, &options, &ok);
        if (!c.failure.empty()) {
            EXPECT_FALSE(root);
            EXPECT_TRUE(log.containsText(std::string("Could not load composition given as data: ") + c.failure));
        } else {
            ASSERT_TRUE(root);
            EXPECT_TRUE(ok);
            EXPECT_EQ(processorsIn(root.get()), 100u);
        }
    }
}

TEST_F(CompositionLoading, EachCompositionFileIsReadOncePerLoad) {
    // /readsfile0 is one processor and each other one uses the one below it ten times: one load of
    // /readsfile2 uses /readsfile0 a hundred times.
    auto write = [&](int k, int processors) {
        // The number of processors matters only for file 0; the others just hold ten uses of the
        // file below.
        KsDictionary c{{"rootPatch", k == 0 ? rootUsing({"CTProcessor"}, processors)
                                            : rootUsing({KsFormat("/readsfile%i", k - 1)}, 10)}};
        std::string path = dir.str() + KsFormat("/readsfile%i.vxc", k);
        EXPECT_TRUE(VXCompositionToFile(&c, path));
        return path;
    };
    std::vector<std::string> paths;
    for (int k = 0; k <= 2; ++k) {
        paths.push_back(write(k, 1));
        VXPatchRegistry::loadPlugInAtPath(paths.back());
    }
    GFLogResetForTesting();
    GFLogSetDefaultForTesting("GFDebuggingLevel", KsValue(1));
    GFDebuggingLevel();
    // Puts the log settings back however the test ends; a failing assertion leaves the function
    // early.
    KsScopeExit reset([] { GFLogResetForTesting(); });
    KsDictionary composition{{"rootPatch", rootUsing({"/readsfile2"}, 1)}};
    // A file changed between loads is read as it is now: nothing is kept from one load to the next.
    for (size_t processors : {1, 2}) {
        SCOPED_TRACE(processors);
        // Only the file's contents change. It is not registered again, so the second pass shows
        // 200 processors only if the load itself reads the file.
        write(0, int(processors));
        // Made anew in each pass, so the count below covers one load: one line for each of the
        // three files, though /readsfile0 is used a hundred times.
        LogCapture debug(LogCapture::Debug);
        bool ok = false;
        Ref<VXPatch> root = VXPatchFromComposition(&composition, &ok);
        ASSERT_TRUE(root);
        EXPECT_TRUE(ok);
        EXPECT_EQ(processorsIn(root.get()), 100 * processors);
        for (const std::string& path : paths)
            EXPECT_EQ(debug.countContaining("Creating composition from file \"" + path + "\""), 1u) << path;
    }
}

TEST_F(CompositionLoading, MissingOrMalformedRootPatchesSayWhatIsWrong) {
    struct Case {
        const char* name;
        KsDictionary composition;
        const char* message;
    };
    // None of these carries a path, which is why each message says "given as data". The second
    // text stops short of the type named after it.
    const Case cases[] = {
        {"no root patch", KsDictionary{{"name", "x"}}, "it has no root patch (\"rootPatch\")"},
        {"root patch of the wrong type", KsDictionary{{"rootPatch", "VXPatch"}},
         "its root patch (\"rootPatch\") is a "},
        {"no class", KsDictionary{{"rootPatch", KsDictionary{{"state", KsDictionary{}}}}},
         "its root patch has no \"class\""},
        {"class of the wrong type", KsDictionary{{"rootPatch", KsDictionary{{"class", 7}}}},
         "its root patch has a \"class\" that is not a class name (7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        bool ok = true;
        EXPECT_FALSE(VXPatchFromComposition(&c.composition, &ok));
        EXPECT_TRUE(ok);  // untouched: no root patch was made
        EXPECT_TRUE(log.containsText(std::string("Could not load composition given as data: ") + c.message));
    }
}

TEST_F(CompositionLoading, EmbeddedVirtualPatchesBelongToTheirOwnComposition) {
    auto flattenedWith = [](const char* cls) { return KsDictionary{{"rootPatch", KsDictionary{{"class", cls}}}}; };
    auto embedding = [&](const char* cls) {
        KsDictionary node{{"class", "/shared"}, {"key", "v"}};
        KsDictionary state{{"nodes", KsArray{KsValue(node)}}};
        KsDictionary root{{"class", "VXPatch"}, {"state", state}};
        KsDictionary virtualPatches{{"/shared", flattenedWith(cls)}};
        return KsDictionary{{"rootPatch", root}, {"virtualPatches", virtualPatches}};
    };
    // Both compositions define "/shared", each with another class. A lookup by name alone would
    // give the second load the class of the first.
    KsDictionary first = embedding("CTMacro"), second = embedding("VXPatch");
    Ref<VXPatch> a = VXPatchFromComposition(&first);
    Ref<VXPatch> b = VXPatchFromComposition(&second);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->subpatches().size(), 1u);
    ASSERT_EQ(b->subpatches().size(), 1u);
    EXPECT_EQ(a->subpatches()[0]->className(), "CTMacro");
    EXPECT_EQ(b->subpatches()[0]->className(), "VXPatch");
    EXPECT_EQ(*a->subpatches()[0]->_userInfo()->findString(".className"), "/shared");
    // The first registration stays for compositions that do not carry their own.
    EXPECT_TRUE(VXPatchRegistry::patchManager()->isNodeRegisteredWithName("/shared"));
    // The order of the two loads decides this: "first" was loaded before "second", so its CTMacro
    // is what the name stands for outside any composition.
    EXPECT_EQ(VXPatchRegistry::createPatchWithName("/shared")->className(), "CTMacro");

    // A flattened save stands without virtual patches, while a plain one has to carry the
    // definition of "/shared" with it.
    std::optional<KsDictionary> plain = VXPatchToComposition(a.get());
    std::optional<KsDictionary> flat = VXPatchToFlattenedComposition(a.get());
    ASSERT_TRUE(plain && flat);
    EXPECT_TRUE(plain->contains("virtualPatches"));
    EXPECT_FALSE(flat->contains("virtualPatches"));

    // A composition that loads itself as its own virtual patch is refused before anything is made.
    KsDictionary loop = embedding("VXPatch");
    KsDictionary selfish{{"rootPatch", KsDictionary{{"class", "/loop"}}}};
    loop.set("virtualPatches", KsDictionary{{"/loop", selfish}});
    // The root uses "/loop", and the definition of "/loop" has "/loop" as the class of its root as
    // well, so making it could never come to an end.
    loop.set("rootPatch", KsDictionary{{"class", "/loop"}, {"state", KsDictionary{{"nodes", KsArray{}}}}});
    LogCapture log;
    EXPECT_FALSE(VXPatchFromComposition(&loop));
    EXPECT_TRUE(log.containsText("Could not load composition given as data: the virtual patch \"/loop\" uses itself"));
}

}  // namespace

namespace {

TEST(CompositionVersions, OldCompositionsWithPublishedPortsLoadAttributes) {
    vxtest::registerCompositionTestPatches();
    GFLogResetForTesting();
    GFLogSetDefaultForTesting("GFLogWarnings", KsValue(true));
    // A composition without a version is handled like "100": its attributes are loaded by force
    // and a warning says so. All four still load.
    struct Case {
        std::optional<std::string> version;
        bool forced;
    } cases[] = {{std::nullopt, true}, {"100", true}, {"85", false}, {"9", false}};
    for (const Case& c : cases) {
        KsDictionary node{{"class", "CTProcessor"}, {"key", "p"}};
        KsDictionary published{{"key", "in"}, {"node", "p"}, {"port", "inputValue"}};
        KsDictionary state{{"nodes", KsArray{KsValue(node)}}, {"publishedInputPorts", KsArray{KsValue(published)}}};
        KsDictionary composition{{"rootPatch", KsDictionary{{"class", "VXPatch"}, {"state", state}}}};
        if (c.version) composition.set("frameworkVersion", *c.version);
        LogCapture log;
        EXPECT_TRUE(VXPatchFromComposition(&composition));
        EXPECT_EQ(log.containsText("<WARNING> Force loading attributes for composition"), c.forced)
            << (c.version ? *c.version : "(none)");
    }
    // Reached on every run, as the loop uses expectations that do not return. Without it the
    // changed warning default would stay for later tests.
    GFLogResetForTesting();
}

}  // namespace

namespace {

// A part of the composition of another kind than a dictionary loads nothing and says so; the rest
// loads, and the load answers that it is partial.
TEST(CompositionLoadingErrors, PartsOfTheWrongKindMakeAPartialLoad) {
    const KsDictionary root{{"class", "VXPatch"}};
    const struct Case {
        KsDictionary composition;
        const char* line;
    } cases[] = {
        {{{"rootPatch", KsDictionary{{"class", "VXPatch"}, {"state", "nodes"}}}},
         "its root patch's \"state\" is a string, not a dictionary"},
        {{{"rootPatch", root}, {"inputParameters", KsArray{1}}},
         "its \"inputParameters\" is an array, not a dictionary"},
        {{{"rootPatch", root}, {"portAttributes", 2}}, "its \"portAttributes\" is a number, not a dictionary"},
        {{{"rootPatch", root}, {"virtualPatches", true}}, "its \"virtualPatches\" is a boolean, not a dictionary"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // Starts true, so false must come from the load. The log line is counted rather than
        // looked for, since one wrong part is to be reported once.
        bool ok = true;
        Ref<VXPatch> loaded = VXPatchFromComposition(&c.composition, &ok);
        EXPECT_TRUE(loaded) << c.line;
        EXPECT_FALSE(ok) << c.line;
        EXPECT_EQ(log.countContaining(c.line), 1u) << c.line;
    }
}

// The picker offers the samples that declare themselves graphic animations, each by its preview:
// every one of them draws.
TEST(CompositionSamples, EveryGraphicAnimationSampleDraws) {
    // Counts the samples that were checked, so the test cannot pass by finding none.
    size_t animations = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VX_TEST_SOURCE_DIR) + "/examples")) {
        if (entry.path().extension() != ".vxc") continue;
        Ref<VXComposition> sample = VXComposition::compositionWithFile(entry.path().string());
        ASSERT_TRUE(sample) << entry.path();
        const KsArray protocols = sample->protocols().value_or(KsArray());
        if (std::find(protocols.begin(), protocols.end(), KsValue(VXCompositionProtocolGraphicAnimation)) ==
            protocols.end())
            continue;
        ++animations;
        std::optional<KsDictionary> attributes = sample->attributes();
        ASSERT_TRUE(attributes) << entry.path();
        // Compared with true as a value, so a missing attribute fails like a false one.
        EXPECT_EQ(attributes->get(VXCompositionAttributeHasConsumersKey), KsValue(true))
            << entry.path().filename() << " is offered as a graphic animation but draws nothing";
    }
    EXPECT_GT(animations, 0u);
}

// A composition loaded and saved unedited saves the same bytes at every later round: the
// attributes a file gives its published ports are saved with the file's attributes, never again
// as the ports' own user info. Every sample composition, and a user's own entry beside them.
TEST(CompositionSaving, FilesAreStableFromTheirFirstSave) {
    // One round: load into a graph, save the graph, encode it. The ok flag is not asked for, so a
    // partial load is taken as well; the result is empty when there is no root or no save.
    auto save = [](const KsDictionary& composition) -> std::optional<KsBytes> {
        Ref<VXPatch> root = VXPatchFromComposition(&composition);
        if (!root) return std::nullopt;
        std::optional<KsDictionary> saved = VXPatchToComposition(root.get());
        return saved ? VXCompositionToData(&*saved) : std::nullopt;
    };
    // The first save is never compared with the input, which may differ from it in form; from then
    // on each save has to equal the one before byte for byte. An assertion that fails here returns
    // from the lambda only, so the other samples are still run.
    auto rounds = [&](const KsDictionary& composition, const std::string& name) {
        std::optional<KsBytes> first = save(composition);
        ASSERT_TRUE(first) << name;
        std::optional<KsDictionary> again = VXCompositionFromData(&*first);
        ASSERT_TRUE(again) << name;
        std::optional<KsBytes> second = save(*again);
        ASSERT_TRUE(second) << name;
        EXPECT_TRUE(*first == *second) << name << " changed on its second save";
        std::optional<KsDictionary> third = VXCompositionFromData(&*second);
        ASSERT_TRUE(third) << name;
        std::optional<KsBytes> last = save(*third);
        ASSERT_TRUE(last) << name;
        EXPECT_TRUE(*second == *last) << name << " changed on its third save";
    };
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VX_TEST_SOURCE_DIR) + "/examples")) {
        if (entry.path().extension() != ".vxc") continue;
        std::optional<KsDictionary> file = VXCompositionFromFile(entry.path().string());
        ASSERT_TRUE(file) << entry.path();
        rounds(*file, entry.path().filename().string());
    }

    // A published port whose user info the user changed keeps the change, and keeps it stable.
    KsDictionary published{{"key", "count"}, {"node", "loop"}, {"port", "inputCount"}};
    KsDictionary state{{"nodes", KsArray{KsValue(KsDictionary{{"class", "VXIterator"}, {"key", "loop"}})}},
                       {"publishedInputPorts", KsArray{KsValue(published)}}};
    KsDictionary composition{{"rootPatch", KsDictionary{{"class", "VXPatch"}, {"state", state}}},
                             {"frameworkVersion", "0.1.0"},
                             {"portAttributes", KsDictionary{{"count", KsDictionary{{"name", "Count"}}}}}};
    Ref<VXPatch> root = VXPatchFromComposition(&composition);
    ASSERT_TRUE(root);
    GFPort* port = root->portForKey("count");
    ASSERT_TRUE(port);
    ASSERT_TRUE(port->_userInfo() && port->_userInfo()->findString("name"));
    EXPECT_EQ(*port->_userInfo()->findString("name"), "Count");  // hosts see the file's attributes
    // Changed on the port after loading, so port and file now give different names: "Loops" and
    // "Count".
    port->userInfo().set("name", "Loops");
    std::optional<KsDictionary> edited = VXPatchToComposition(root.get());
    ASSERT_TRUE(edited);
    rounds(*edited, "an edited published port");
    Ref<VXPatch> reloaded = VXPatchFromComposition(&*edited);
    ASSERT_TRUE(reloaded);
    // After saving and loading again the user's name has to win over the one the file gave.
    const KsDictionary* info = reloaded->portForKey("count")->_userInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(*info->findString("name"), "Loops");
}

}  // namespace
