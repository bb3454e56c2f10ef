// The registry: bundles found in a library folder of the test's own, validated with their log
// lines, registered without loading their code, loaded at the first patch, refused in safe mode.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/files/KsBundle.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/files/KsLibraryDomains.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "plugin/VXPlugInKit.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXScalarPorts.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace {

// The bundle built along with the tests. It is only a template: install copies it for each case,
// so the built one stays unchanged.
const std::string kBuilt = std::string(VX_TEST_BINARY_DIR) + "/tests/plugins/SamplePlugIns.plugin";
// A library that install can put in the place of the bundle's own code, for a bundle whose code
// cannot be loaded.
const std::string kNoEntry = std::string(VX_TEST_BINARY_DIR) + "/tests/plugins/NoEntry.so";

// One library tree for the whole suite: the registry lives as long as the process.
class PlugInFolder : public ::testing::Test {
protected:
    // Null until the first set-up, and so also the mark that the set-up was done.
    static inline vxtest::TempDir* dir = nullptr;
    static inline std::string folder;
    // The lines of the scan are kept for the whole suite, because the scan runs once in the set-up
    // and the tests look at it later.
    static inline std::vector<std::string> logLines;
    static inline std::vector<std::string> debugLines;
    // Starts as true, so that a set-up cut short by a failed assertion makes the test of late code
    // loading fail instead of pass.
    static inline bool loadedAfterScan = true;
    static inline std::map<std::string, bool> answers;

    // Returns void because a fatal gtest assertion returns from the function it stands in. For the
    // same reason install, which returns a path, uses EXPECT.
    static void writeInfo(const std::string& bundle, const KsDictionary& info) {
        std::optional<KsBytes> data =
            KsPropertyListSerialization::dataWithPropertyList(KsValue(info), KsPropertyListFormat::XML);
        ASSERT_TRUE(data);
        vxtest::writeFile(bundle + "/Bundle.plist", std::string(data->begin(), data->end()));
    }
    // A copy of the sample bundle under `name`, with the classes listed and extra keys.
    static std::string install(const std::string& name, const KsValue& classes, KsDictionary extra = {},
                               const std::string& executable = "") {
        std::string to = folder + "/" + name;
        std::string error;
        EXPECT_TRUE(KsFileManager::copyItem(kBuilt, to, &error)) << error;
        // Fixes the mode whatever the copy or the umask made of it: a bundle that others may write
        // to is skipped by the scan.
        chmod(to.c_str(), 0755);
        if (!executable.empty()) {
            // Swaps the code but keeps the file name, so the KsExecutable entry below is right in
            // both cases.
            std::remove((to + "/SamplePlugIns.so").c_str());
            EXPECT_TRUE(KsFileManager::copyItem(executable, to + "/SamplePlugIns.so", &error)) << error;
            chmod((to + "/SamplePlugIns.so").c_str(), 0755);
        }
        // The folder name goes into the identifier, which keeps the copies apart although they
        // share the same code.
        KsDictionary info{{"KsBundleIdentifier", KsValue("org.vexilo.tests." + name)},
                          {"KsExecutable", KsValue("SamplePlugIns.so")}};
        // A null value leaves the key out altogether, while an empty list writes it without names.
        // "Unlisted.plugin" and "Empty.plugin" need this difference, though both are refused with
        // the same message.
        if (!classes.isNull()) info.set("VXPlugInClasses", classes);
        // Applied last, so an extra key replaces an entry of the same name set above.
        for (const auto& [k, v] : extra) info.set(k, v);
        writeInfo(to, info);
        return to;
    }
    static KsValue list(std::initializer_list<const char*> names) {
        KsArray a;
        for (const char* n : names) a.push_back(KsValue(n));
        return KsValue(a);
    }

    static void SetUpTestSuite() {
        // The registry keeps its entries for the life of the process, so a second set-up would
        // only meet its own bundles as duplicates.
        if (dir) return;
        dir = new vxtest::TempDir();
        // Must come before the folders are asked for, so that the lookup finds the temporary tree
        // and not the plug-ins installed on the machine.
        setenv("VEXILO_LIBRARY_DOMAINS", (dir->str() + "/user:" + dir->str() + "/system").c_str(), 1);
        folder = KsLibraryDomains::folders("Graphics/Vexilo Plug-Ins").front();
        ASSERT_TRUE(KsFileManager::createDirectory(folder, true, 0755));
        // The patch registry exists before the scan, as in a host that loaded a composition.
        VXPatchRegistry::patchManager();

        install("Sample.plugin", list({"SampleScale", "SampleCounter"}));
        // Shares one class with "Sample.plugin" and adds one, so a single bundle yields both a
        // duplicate and a registration. The capital extension shows that case does not matter.
        install("Again.PLUGIN", list({"SampleScale", "SampleAgain"}));
        install("Dup.plugin", list({"SampleCounter"}));
        install("Empty.plugin", list({}));
        install("Unlisted.plugin", KsValue());
        install("Excluded.plugin", list({"SampleExcluded"}),
                KsDictionary{{"VXPlugInExclusiveHosts", list({"org.example.nobody"})}});
        std::string open = install("Open.plugin", list({"SampleOpen"}));
        // Has to follow install, which sets 0755.
        chmod(open.c_str(), 0777);
        // The scan goes by the names listed in the bundle and loads no code, so this class is
        // registered and fails only when a patch of it is made. The same holds for
        // "NoCode.plugin".
        install("Missing.plugin", list({"NoSuchPlugInClass"}));
        install("NoCode.plugin", list({"SampleNoCode"}), {}, kNoEntry);
        install("Other.bundle", list({"SampleOther"}));
        vxtest::writeFile(folder + "/notes.txt", "not a bundle");

        GFLogResetForTesting();
        // Turns on the debug lines, among them the ones about scanning, successful loading and
        // excluded hosts.
        GFLogSetDefaultForTesting("GFDebuggingLevel", KsValue(2));
        {
            // The captures end with this block, so the lines written by the loads below do not mix
            // with those of the scan.
            LogCapture log;
            LogCapture debug(LogCapture::Debug);
            VXPlugIn::loadAndRegisterAllPlugIns();
            logLines = log.lines();
            debugLines = debug.lines();
        }
        GFLogResetForTesting();
        // Asked right after the scan, before any test can make a patch and so load the code.
        Ref<KsBundle> sample = KsBundle::bundleWithPath(folder + "/Sample.plugin");
        loadedAfterScan = sample && sample->isLoaded();
        // Each load here follows the scan, so the first three bundles bring only classes that are
        // already known.
        for (const char* name : {"Sample.plugin", "Again.PLUGIN", "Dup.plugin", "Other.bundle"})
            answers[name] = VXPlugIn::loadPlugInAtPath(folder + "/" + name);
    }

    // Compares whole lines; a line that merely contains the text does not count.
    static bool logged(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static std::string path(const std::string& name) { return folder + "/" + name; }
};

TEST_F(PlugInFolder, ScanLogsEachRefusedBundleWithItsReason) {
    // Pairs each line with the log it belongs to: refusals are ordinary lines, while successes and
    // the excluded host are debug lines.
    struct Case {
        const std::vector<std::string>* lines;
        std::string line;
    };
    const Case cases[] = {
        {&debugLines, "VXPlugIn: Scanning \"" + folder + "\" for plug-ins..."},
        {&debugLines,
         "VXPlugIn: Successfully loaded plug-in \"SampleScale\" at path \"" + path("Sample.plugin") + "\""},
        {&debugLines, "VXPlugIn: Successfully loaded plug-in \"SampleAgain\" at path \"" + path("Again.PLUGIN") + "\""},
        {&logLines, "VXPlugIn: There is already a VXPlugIn registered for class \"SampleScale\""},
        {&logLines, "VXPlugIn: Bundle at path \"" + path("Empty.plugin") + "\" is not a valid Vexilo plug-in"},
        {&logLines, "VXPlugIn: Bundle at path \"" + path("Unlisted.plugin") + "\" is not a valid Vexilo plug-in"},
        {&debugLines, "VXPlugIn: Skipping plug-in at path \"" + path("Excluded.plugin") + "\" (excluded host)"},
    };
    for (const Case& c : cases) EXPECT_TRUE(logged(*c.lines, c.line)) << c.line;
    // Bundles in a folder others may write are skipped, with the reason.
    bool open = std::any_of(logLines.begin(), logLines.end(), [](const std::string& l) {
        // Only the beginning is compared, because the details of the permissions follow the
        // opening bracket.
        return l.rfind("VXPlugIn: Skipping plug-in at path \"" + path("Open.plugin") + "\" (unsafe permissions: ", 0) ==
               0;
    });
    EXPECT_TRUE(open);
    // Other extensions are passed over without a word.
    for (const std::string& l : logLines) {
        EXPECT_EQ(l.find("Other.bundle"), std::string::npos) << l;
        EXPECT_EQ(l.find("notes.txt"), std::string::npos) << l;
    }
    // A plug-in patch is registered under "VXPlugInPatch:" followed by its class name.
    EXPECT_TRUE(VXPatchRegistry::patchManager()->isNodeRegisteredWithName("VXPlugInPatch:SampleScale"));
    for (const char* refused : {"SampleExcluded", "SampleOpen", "SampleOther"})
        EXPECT_FALSE(VXPatchRegistry::patchManager()->isNodeRegisteredWithName(std::string("VXPlugInPatch:") + refused))
            << refused;
}

TEST_F(PlugInFolder, LoadAnswersWhetherABundleRegisteredAnything) {
    EXPECT_FALSE(answers["Sample.plugin"]) << "loading it again registers nothing new";
    EXPECT_FALSE(answers["Dup.plugin"]) << "its only class was registered by another bundle";
    EXPECT_FALSE(answers["Other.bundle"]);
    // One known class and one new one: a single new registration is enough for the answer true.
    std::string later = install("Later.plugin", list({"SampleCounter", "SampleLater"}));
    EXPECT_TRUE(VXPlugIn::loadPlugInAtPath(later)) << "another class of it was new";
}

TEST_F(PlugInFolder, CodeLoadsAtTheFirstPatchAndPortsComeFromTheBundlesClass) {
    EXPECT_FALSE(loadedAfterScan) << "the scan read the information only";
    // Must be there before the patch is made. The line about the code is expected from that call,
    // so no earlier test may have loaded the code of "Sample.plugin".
    LogCapture log;
    Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName("VXPlugInPatch:SampleScale");
    ASSERT_TRUE(patch);
    EXPECT_TRUE(KsBundle::bundleWithPath(path("Sample.plugin"))->isLoaded());
    EXPECT_TRUE(
        log.containsText("VXPlugIn: Loaded plug-in code at path \"" + path("Sample.plugin") + "/SamplePlugIns.so\""));
    auto* factor = dynamic_cast<VXNumberPort*>(patch->portForKey("inputFactor"));
    ASSERT_TRUE(factor);
    // The default declared by the class inside the bundle, so the ports can only have come from
    // its loaded code.
    EXPECT_EQ(factor->doubleValue(), 2.0);
    dynamic_cast<VXNumberPort*>(patch->portForKey("inputValue"))->setDoubleValue(3);
    Ref<VXPlugInPatch> host = ksCast<VXPlugInPatch>(patch);
    host->plugIn()->setValueForKey(KsValue(0.5), "offset");
    ASSERT_TRUE(patch->execute(nullptr, 0, KsDictionary()));
    // 3 * 2 + 0.5 = 6.5: the input value times the default factor, plus the offset setting.
    EXPECT_EQ(dynamic_cast<VXNumberPort*>(patch->portForKey("outputValue"))->doubleValue(), 6.5);
}

TEST_F(PlugInFolder, AttributesCarryThePlugInCategoryAndResolvedExamples) {
    KsDictionary a = VXPlugInPatch::plugInAttributesWithIdentifier(std::string("SampleScale"));
    EXPECT_EQ(a.get("name"), KsValue("Sample Scale"));
    // The common plug-in category is put before "Numeric".
    EXPECT_EQ(a.get("categories"), list({"- PlugIn", "Numeric"}));
    // A relative example is resolved against the Resources folder of the bundle; an absolute path
    // is kept as it is.
    EXPECT_EQ(a.get("examples"),
              KsValue(KsArray{KsValue(path("Sample.plugin") + "/Resources/Scale.vxc"), KsValue("/abs/Other.vxc")}));
    KsDictionary counter = VXPlugInPatch::plugInAttributesWithIdentifier(std::string("SampleCounter"));
    // A class that gives no name is shown by its class name in angle brackets.
    EXPECT_EQ(counter.get("name"), KsValue("<SampleCounter>"));
    EXPECT_EQ(VXPlugInPatch::plugInExecutionModeWithIdentifier(std::string("SampleCounter")), kVXExecutionModeProvider);
    EXPECT_EQ(VXPlugInPatch::plugInTimeModeWithIdentifier(std::string("SampleCounter")), kVXTimeModeTimebase);
}

TEST_F(PlugInFolder, ClassesThatCannotLoadMakeNoPatchAndSayWhy) {
    struct Case {
        const char* className;
        std::string line;
    };
    const Case cases[] = {
        {"NoSuchPlugInClass",
         "Cannot load class \"NoSuchPlugInClass\" from Vexilo plug-in at path \"" + path("Missing.plugin") + "\""},
        {"SampleNoCode", "Cannot load plug-in code at path \"" + path("NoCode.plugin") + "\" ("},
    };
    for (const Case& c : cases) {
        LogCapture log;
        Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName(std::string("VXPlugInPatch:") + c.className);
        EXPECT_FALSE(patch) << c.className;
        // Searches for part of a line, since the loader's own message follows the opening bracket
        // in the second case.
        EXPECT_TRUE(log.containsText(c.line)) << c.line;
        // The entry is gone: the class is not looked for again.
        EXPECT_FALSE(VXPlugIn::classForPlugInIdentifier(c.className));
        KsDictionary a = VXPlugInPatch::plugInAttributesWithIdentifier(std::string(c.className));
        // The name is missing too, as there is no class left to take it from.
        EXPECT_EQ(a.size(), 2u) << "only the categories and examples";
    }
}

TEST_F(PlugInFolder, NoScanWhilePlugInLoadingIsOff) {
    install("Quiet.plugin", list({"SampleQuiet"}));
    GFNodeManager::setPlugInLoading(GFPlugInLoading::None);
    VXPlugIn::loadAndRegisterAllPlugIns();
    // Plug-in loading is a setting of the whole process, so it is turned on again before the
    // check; the second scan needs it as well.
    GFNodeManager::setPlugInLoading(GFPlugInLoading::All);
    EXPECT_FALSE(VXPatchRegistry::patchManager()->isNodeRegisteredWithName("VXPlugInPatch:SampleQuiet"));
    LogCapture quiet;  // the bundles seen before are reported again as duplicates
    VXPlugIn::loadAndRegisterAllPlugIns();
    // The same bundle is found now, so it was the setting and not the bundle that kept it out
    // before.
    EXPECT_TRUE(VXPatchRegistry::patchManager()->isNodeRegisteredWithName("VXPlugInPatch:SampleQuiet"));
}

TEST_F(PlugInFolder, SafeModeRefusesPlugInPatches) {
    // Raised and lowered around the one call, before any check, so that no later test runs in safe
    // mode.
    VXPatch::_safeModeCounter()++;
    Ref<VXPatch> refused = VXPatchRegistry::createPatchWithName("VXPlugInPatch:SampleScale");
    VXPatch::_safeModeCounter()--;
    EXPECT_FALSE(refused);
    // The same name works again, so the refusal left the registration in place.
    EXPECT_TRUE(VXPatchRegistry::createPatchWithName("VXPlugInPatch:SampleScale"));
}

TEST_F(PlugInFolder, HostClassesRegisterOnceAndMustBePlugIns) {
    LogCapture log;
    // Registering a known class is only logged, while a class that is no plug-in raises.
    VXPlugIn::registerPlugInClass(VXPlugIn::classForPlugInIdentifier("SampleScale"));
    EXPECT_TRUE(log.contains("There is already a VXPlugIn registered for class \"SampleScale\""));
    try {
        VXPlugIn::registerPlugInClass(VXNumberPort::staticClass());
        // Reached only if nothing was raised, which would otherwise pass unnoticed.
        ADD_FAILURE() << "a class that is no plug-in was registered";
    } catch (const KsException& e) {
        EXPECT_EQ(std::string(e.reason()),
                  "+[VXPlugIn registerPlugInClass:]: Argument \"aClass\" does not verify \"[aClass "
                  "isSubclassOfClass:[VXPlugIn class]]\"");
    }
    try {
        // The base class serves for deriving only; making an instance of it through its class
        // object raises.
        VXPlugIn::staticClass()->createInstance();
        ADD_FAILURE() << "the base class was made";
    } catch (const KsException& e) {
        EXPECT_EQ(std::string(e.reason()),
                  "+[VXPlugIn alloc]: \"VXPlugIn\" is an abstract class that cannot be instantiated");
    }
}

}  // namespace
