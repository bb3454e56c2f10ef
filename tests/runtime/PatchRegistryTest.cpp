/*
 * Checks how patch classes are listed, created by name and described, and how composition files in
 * a folder become patches. The fixture registers the test classes before each test and afterwards
 * drops the preference and resets the registry, both of which are shared by the process. The
 * folder tests write a real composition and run a table of cases whose spoil callback changes the
 * file or its folder, either before loading, where registration must fail, or after it, where
 * creation must fail. The last tests look at class descriptions and count how often a class is
 * asked for its state keys.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <functional>

#include "graph/GFNodeManager.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXPatchClassDescription.h"
#include "runtime/VXPatchRegistry.h"
#include "tests/runtime/CompositionTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

class PatchRegistry : public ::testing::Test {
protected:
    void SetUp() override { vxtest::registerCompositionTestPatches(); }
    // The preference goes first, so that nothing rebuilt after the reset can see the value a test
    // had set.
    void TearDown() override {
        KsUserDefaults::standard().removeValue("VXShowPrivatePatches");
        VXPatchRegistryResetForTesting();
    }
};

TEST_F(PatchRegistry, ListsInTableOrderAndHidesPrivatePatches) {
    KsUserDefaults::standard().setValue("VXShowPrivatePatches", false);
    // The reset follows the change of preference, so that the listing below is made under the new
    // value; the second half of the test repeats the same order.
    VXPatchRegistryResetForTesting();
    std::vector<std::string> shown = VXPatchRegistry::patchNames();
    EXPECT_FALSE(contains(shown, "VXPatch"));
    EXPECT_TRUE(contains(shown, "CTProcessor"));

    KsUserDefaults::standard().setValue("VXShowPrivatePatches", true);
    VXPatchRegistryResetForTesting();
    std::vector<std::string> all = VXPatchRegistry::patchNames();
    // Stops here on an empty list, because front() needs at least one element.
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), "VXPatch");  // the first entry of the built-in table
    EXPECT_TRUE(VXPatchRegistry::patchManager()->isNodePrivateWithName("VXPatch"));
    EXPECT_FALSE(VXPatchRegistry::patchManager()->isNodePrivateWithName("CTProcessor"));
    // Registration order is listing order: built-ins first, then the tests' classes.
    auto position = [&](const std::string& n) { return std::find(all.begin(), all.end(), n) - all.begin(); };
    // find returns the end for an absent name, which makes its position the size of the list. If
    // CTProcessor were missing, the second comparison would fail, since no position is greater
    // than that.
    EXPECT_LT(position("VXPatch"), position("CTProcessor"));
    EXPECT_LT(position("CTProcessor"), position("CTUnsafe"));
}

TEST_F(PatchRegistry, CreatesByNameAndLogsMissingNames) {
    Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName("CTProcessor");
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->className(), "CTProcessor");
    // Capturing begins after the successful creation, so the text looked for comes from the failed
    // one.
    LogCapture log;
    EXPECT_FALSE(VXPatchRegistry::createPatchWithName("NoSuchPatch"));
    EXPECT_TRUE(log.containsText(": Patch with name \"NoSuchPatch\" is missing"));
}

// Derives from GFNode and not from VXPatch, so the patch manager would refuse it and another
// manager has to hold it.
class CTHeldElsewhere : public GFNode {
    GF_NODE_CLASS(CTHeldElsewhere, GFNode)
};
GF_REGISTER_NODE_CLASS(CTHeldElsewhere)

// A search across managers makes a node another manager holds without the patch manager logging
// it as missing; a name nobody holds is still logged.
TEST_F(PatchRegistry, ANameHeldByAnotherManagerIsNotLoggedAsMissing) {
    // Gets the patch manager before the searches, so that it is there to take part in them.
    ASSERT_TRUE(VXPatchRegistry::patchManager());
    // Static, so the manager stays alive for the process and its class is registered once even if
    // the test is repeated.
    static Ref<GFNodeManager> other = [] {
        Ref<GFNodeManager> m = GFNodeManager::makeWithNamespace("PatchRegistryTest.other");
        m->registerNodeWithClass(CTHeldElsewhere::staticClass());
        return m;
    }();
    LogCapture log;
    Ref<GFNode> node = GFNodeManager::instantiateNodeWithName("CTHeldElsewhere");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->className(), "CTHeldElsewhere");
    EXPECT_TRUE(GFNodeManager::instantiateNodeWithClassName("CTHeldElsewhere", std::nullopt));
    EXPECT_TRUE(GFNodeManager::instantiateNodeWithName("CTProcessor"));
    // The streamed part is evaluated only when the expectation fails, that is when there is at
    // least one line, so front() has something to return.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    // Has to come after the check for an empty log, because this lookup writes to the same
    // capture.
    EXPECT_FALSE(GFNodeManager::instantiateNodeWithName("NoSuchPatch"));
    EXPECT_TRUE(log.containsText(": Patch with name \"NoSuchPatch\" is missing"));
}

TEST_F(PatchRegistry, RegistrationChecksItsArguments) {
    VXNodeManager* registry = VXPatchRegistry::patchManager();
    // Pairs a call that must throw with the exact reason expected: a class that is no VXPatch, an
    // empty identifier, and a node object that is no VXPatch.
    struct Case {
        std::function<void()> call;
        std::string reason;
    } cases[] = {
        {[&] { registry->registerNodeWithClass(GFNode::staticClass()); },
         "-[VXNodeManager registerNodeWithClass:identifier:isPrivate:]: Argument \"aClass\" does not verify "
         "\"[aClass isSubclassOfClass:[VXPatch class]]\""},
        {[&] { registry->registerNodeWithClass(CTProcessor::staticClass(), std::string()); },
         "-[VXNodeManager registerNodeWithClass:identifier:isPrivate:]: String argument \"identifier\" cannot be "
         "empty"},
        {[&] {
             Ref<GFNode> node = GFNode::make<GFNode>();
             registry->registerNode(node.get(), "template");
         },
         "-[VXNodeManager registerNode:withName:]: Argument \"node\" does not verify \"[node isKindOfClass:[VXPatch "
         "class]]\""},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            // Reached when the call returns normally. ADD_FAILURE is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "no exception for " << c.reason;
        } catch (const KsException& e) {
            EXPECT_EQ(e.reason(), c.reason);
        }
    }
}

// Every built-in patch the library lists comes with its attribute file: a name and a description
// to show in the editor's library and the tools' listings, and a name for each of its ports, those
// its code makes among them (the canvas and the parameter panels would show the bare key).
TEST_F(PatchRegistry, EveryListedBuiltInPatchHasANameADescriptionAndNamedPorts) {
    size_t listed = 0;
    for (const std::string& name : VXPatchRegistry::patchNames()) {
        // rfind with position 0 can match only at the start: "VXPatch" gives 0 and is kept,
        // "CTProcessor" gives npos and is skipped.
        if (name.rfind("VX", 0) != 0) continue;  // the tests' own classes
        ++listed;
        std::optional<KsDictionary> attributes = VXPatchRegistry::patchAttributesWithName(name);
        ASSERT_TRUE(attributes) << name;
        // Both are kept as optionals, so that an absent entry fails the expectations below instead
        // of being dereferenced.
        const std::optional<KsValue> shown = attributes->get("name"), description = attributes->get("description");
        EXPECT_TRUE(shown && shown->isString() && !shown->stringValue().empty()) << name;
        EXPECT_TRUE(description && description->isString() && !description->stringValue().empty()) << name;
        Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName(name);
        ASSERT_TRUE(patch) << name;
        // Inputs and outputs are joined in one list, so that the same naming rule is applied to
        // both.
        std::vector<GFPort*> ports = patch->inputPorts();
        const std::vector<GFPort*> outputs = patch->outputPorts();
        ports.insert(ports.end(), outputs.begin(), outputs.end());
        for (GFPort* port : ports) {
            // A port without a key becomes the empty string, which has neither prefix and is
            // passed over on the next line.
            const std::string key = port->key().value_or("");
            if (key.rfind("input", 0) != 0 && key.rfind("output", 0) != 0) continue;  // the system's own ports
            const std::optional<KsDictionary> portAttributes = port->attributes();
            const std::optional<KsValue> portName = portAttributes ? portAttributes->get("name") : std::nullopt;
            // A name equal to the key counts as missing: a port "inputImage" named "inputImage"
            // fails, because the user would still be shown the bare key.
            EXPECT_TRUE(portName && portName->isString() && portName->stringValue() != key) << name << "." << key;
        }
    }
    // Keeps the test from passing on an empty or badly shortened list, where the loop would have
    // checked little or nothing.
    EXPECT_GT(listed, 100u);
}

// Compares the whole dictionary, so an additional entry fails the test just as a missing private
// flag does.
TEST_F(PatchRegistry, PrivateAttributesOfAClassWithoutAttributes) {
    std::optional<KsDictionary> attributes =
        VXPatchRegistry::_privateAttributesWithIdentifier(CTUnsafe::staticClass(), std::nullopt);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(*attributes, (KsDictionary{{"orvanePrivate", true}}));
}

// Follows one file from disk to a working patch. "Glow Effect.vxc" is registered as "/glow
// effect": a slash, then the file name in lower case without its extension. The attributes keep
// the readable "Glow Effect" and the full path, and the patch made from it carries both names in
// its user info.
TEST_F(PatchRegistry, CompositionFilesInAFolderBecomePatches) {
    vxtest::TempDir dir;
    Ref<VXPatch> root = vxtest::makePassThroughRoot();
    std::optional<KsDictionary> composition = VXPatchToComposition(root.get());
    ASSERT_TRUE(composition);
    // Set on the dictionary before it is written, so that the file itself carries the category. It
    // comes back behind "- Custom", which loading puts in front.
    composition->set("categories", KsArray{"Numbers"});
    ASSERT_TRUE(VXCompositionToFile(&*composition, dir.str() + "/Glow Effect.vxc"));
    vxtest::writeFile(dir.str() + "/notes.txt", "not a patch");
    VXPatchRegistry::loadPlugInsInFolder(dir.str());

    VXNodeManager* registry = VXPatchRegistry::patchManager();
    EXPECT_TRUE(registry->isNodeRegisteredWithName("/glow effect"));
    EXPECT_FALSE(registry->isNodeRegisteredWithName("/notes"));
    std::optional<KsDictionary> attributes = VXPatchRegistry::patchAttributesWithName("/glow effect");
    ASSERT_TRUE(attributes);
    EXPECT_EQ(*attributes->findString("name"), "Glow Effect");
    EXPECT_EQ(*attributes->findArray("categories"), (KsArray{"- Custom", "Numbers"}));
    EXPECT_EQ(*attributes->findString("path"), dir.str() + "/Glow Effect.vxc");

    Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName("/glow effect");
    ASSERT_TRUE(patch);
    EXPECT_EQ(*patch->_userInfo()->findString(".className"), "/glow effect");
    EXPECT_EQ(*patch->_userInfo()->findString(".customizedName"), "Glow Effect");
    // A port of the composition's root, which shows that the patch has the file's content and not
    // just its name.
    EXPECT_TRUE(patch->portForKey("amount"));
    std::vector<std::string> names = VXPatchRegistry::patchNames();
    EXPECT_TRUE(contains(names, "/glow effect"));
}

TEST_F(PatchRegistry, CompositionFilesOthersCouldChangeAreNotPatches) {
    vxtest::TempDir dir;
    std::optional<KsDictionary> composition = VXPatchToComposition(vxtest::makePassThroughRoot().get());
    ASSERT_TRUE(composition);
    // spoil runs after the file is written and before the folder is loaded, and registered tells
    // whether the file must then be known. "kept" changes nothing and proves that the setup works
    // by itself. Mode 0666 lets everyone write the file; 01777 lets everyone write the folder, and
    // its sticky bit does not make it acceptable.
    struct Case {
        const char* name;
        std::function<void(const std::string& folder, const std::string& file)> spoil;
        bool registered;
    } cases[] = {
        {"kept", [](auto&, auto&) {}, true},
        {"open file", [](auto&, auto& file) { chmod(file.c_str(), 0666); }, false},
        {"stranger's file", [](auto&, auto& file) { ASSERT_EQ(chown(file.c_str(), vxtest::kStrangerUid, 0), 0); },
         false},
        {"open folder", [](auto& folder, auto&) { chmod(folder.c_str(), 01777); }, false},
        {"stranger's folder", [](auto& folder, auto&) { ASSERT_EQ(chown(folder.c_str(), vxtest::kStrangerUid, 0), 0); },
         false},
        {"linked file",
         [](auto& folder, auto& file) {
             // The real file stays in the same folder with its owner and mode, and a link takes
             // over its name. The link is therefore the one thing that can cause the refusal.
             ASSERT_EQ(rename(file.c_str(), (folder + "/elsewhere").c_str()), 0);
             ASSERT_EQ(symlink((folder + "/elsewhere").c_str(), file.c_str()), 0);
         },
         false},
    };
    std::vector<std::string> leftOut;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Changing a file's owner needs a privilege that the test process may lack. Such cases are
        // noted by name and passed over, while the others still run.
        if (std::string(c.name).rfind("stranger's", 0) == 0 && !vxtest::canGiveFilesAway()) {
            leftOut.push_back(c.name);
            continue;
        }
        // Each case has a folder and a file name of its own, because registrations add up in one
        // registry during the test: "open file" gives "/open file effect", which no other case can
        // have registered.
        std::string folder = dir.str() + "/" + c.name;
        ASSERT_TRUE(KsFileManager::createDirectory(folder));
        std::string file = folder + "/" + c.name + " effect.vxc";
        ASSERT_TRUE(VXCompositionToFile(&*composition, file));
        c.spoil(folder, file);
        VXPatchRegistry::loadPlugInsInFolder(folder);
        EXPECT_EQ(VXPatchRegistry::patchManager()->isNodeRegisteredWithName(std::string("/") + c.name + " effect"),
                  c.registered);
    }
    // GTEST_SKIP returns from the test, so it has to wait until the cases that can run have been
    // checked.
    if (!leftOut.empty()) GTEST_SKIP() << vxtest::casesNeedingRoot(leftOut);
}

// A file registered while it was trusted is checked again on the descriptor it is read through
// when the patch is made.
TEST_F(PatchRegistry, ACompositionFileSpoiledAfterRegistrationMakesNoPatch) {
    vxtest::TempDir dir;
    std::optional<KsDictionary> composition = VXPatchToComposition(vxtest::makePassThroughRoot().get());
    ASSERT_TRUE(composition);
    // No expected result is stored here: each case is registered first, then spoiled, and must
    // yield no patch.
    struct Case {
        const char* name;
        std::function<void(const std::string& folder, const std::string& file)> spoil;
    } cases[] = {
        {"opened later", [](auto&, auto& file) { chmod(file.c_str(), 0666); }},
        {"linked later",
         [](auto& folder, auto& file) {
             ASSERT_EQ(rename(file.c_str(), (folder + "/elsewhere").c_str()), 0);
             ASSERT_EQ(symlink((folder + "/elsewhere").c_str(), file.c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = dir.str() + "/" + c.name;
        ASSERT_TRUE(KsFileManager::createDirectory(folder));
        std::string file = folder + "/" + c.name + " effect.vxc";
        ASSERT_TRUE(VXCompositionToFile(&*composition, file));
        VXPatchRegistry::loadPlugInsInFolder(folder);
        std::string name = std::string("/") + c.name + " effect";
        // Without this check a file that never got registered would also produce no patch, and the
        // test would pass for the wrong reason.
        ASSERT_TRUE(VXPatchRegistry::patchManager()->isNodeRegisteredWithName(name));
        c.spoil(folder, file);
        // Starts after loading and spoiling, so that the message must come from the attempt to
        // create the patch.
        vxtest::LogCapture log;
        EXPECT_FALSE(VXPatchRegistry::createPatchWithName(name));
        EXPECT_TRUE(log.containsText("Skipping composition at path"));
    }
}

}  // namespace

namespace {

class CTCountedKeys : public VXPatch {
    VX_PATCH_CLASS(CTCountedKeys, VXPatch)
public:
    // The count sits in a static function because the stateKeys callback below captures nothing
    // and has no instance to count on.
    static int& calls() {
        static int n = 0;
        return n;
    }
    static void describeClass(VXPatchClassBuilder& c) {
        c.allowsSubpatches(true);
        // The answer reveals the question: no identifier gives "plain", "none" gives no keys at
        // all, and any other identifier is returned as the single key. A description that mixed up
        // its stored answers would be noticed.
        c.stateKeys([](const GFIdentifier& identifier) -> std::optional<std::vector<std::string>> {
            ++calls();
            if (identifier && *identifier == "none") return std::nullopt;
            return std::vector<std::string>{identifier ? *identifier : "plain"};
        });
    }
};

}  // namespace

VX_REGISTER_PATCH_CLASS(CTCountedKeys)

TEST(PatchClassDescription, AsksTheClassOncePerIdentifier) {
    // Built by hand instead of taken from a patch, so that it has no answers stored from earlier
    // use.
    Ref<VXPatchClassDescription> description = makeRef<VXPatchClassDescription>();
    description->initWithNodeClass(CTCountedKeys::staticClass());
    // The counter belongs to the process, so the test measures the difference from here on.
    int before = CTCountedKeys::calls();
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(description->stateKeysForIdentifier(std::nullopt), std::vector<std::string>{"plain"});
        EXPECT_EQ(description->stateKeysForIdentifier(std::string("a")), std::vector<std::string>{"a"});
        EXPECT_FALSE(description->stateKeysForIdentifier(std::string("none")));
    }
    // Two rounds of three lookups make six calls but only three questions to the class. The
    // missing answer for "none" has to be remembered as well: asking again for it in the second
    // round would make the difference 4.
    EXPECT_EQ(CTCountedKeys::calls() - before, 3);
}

TEST(PatchClassDescription, PatchesAreDescribedByThePatchDescriptionClass) {
    Ref<VXPatch> patch = GFNode::make<VXPatch>();
    ASSERT_TRUE(patch->nodeClassDescription());
    EXPECT_TRUE(patch->nodeClassDescription()->isKindOf(VXPatchClassDescription::staticClass()));
}
