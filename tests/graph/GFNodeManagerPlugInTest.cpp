/*
 * Installs copies of built bundles into temporary library domains, loads them through a node
 * manager and judges the outcome by the registered names and the log lines. The fixture points an
 * environment variable at three folders, and `folder` and `install` build paths under them, so the
 * paths in the expected messages match the real ones. Loading limits, the host identifier and the
 * debugging level belong to the whole process and are put back after each fixture test. Skipped
 * bundles are reported at debug level while refused ones go to the normal log, which is why the
 * tests keep two captures. The last test needs no plug-in code and reads attribute files from a
 * bare bundle folder.
 */
#include <gtest/gtest.h>

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "GraphTestSupport.h"
#include "graph/GFNodeClassDescription.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/files/KsBundle.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/files/KsLibraryDomains.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "tests/support/TestSupport.h"

namespace {

// Ends in a slash because bundle names are appended to it directly.
const std::string kBuilt = std::string(VX_TEST_BINARY_DIR) + "/tests/plugins/";
const char* const kPlugIns = "Graphics/Vexilo Plug-Ins";

// A readable property list without the GFPlugIn key, so a bundle carrying it is refused for not
// being a plug-in and not for a damaged file.
const char* const kNotAPlugInInfo =
    "<plist version=\"1.0\"><dict><key>KsBundleIdentifier</key><string>org.example.x</string></dict></plist>";

// `host` goes into the XML unescaped, so it must not contain characters such as `<` or `&`.
std::string exclusiveInfo(const std::string& host) {
    return "<plist version=\"1.0\"><dict><key>GFPlugIn</key><true/><key>GFPlugInExclusiveHosts</key><array><string>" +
           host + "</string></array></dict></plist>";
}

// Temporary user, local and system library domains, debugging level 2 (registries), and the
// loading limits and host identifier put back afterwards.
class PlugInDomains : public ::testing::Test {
protected:
    void SetUp() override {
        // The optional keeps "was not set" apart from "was set to an empty text", and TearDown
        // needs that difference to restore the variable.
        if (const char* old = std::getenv("VEXILO_LIBRARY_DOMAINS")) saved_ = old;
        std::string root = dir_.str();
        // Has to happen before `folders()` is called below, which would otherwise answer the
        // machine's real library folders. The order is user, local, system.
        setenv("VEXILO_LIBRARY_DOMAINS", (root + "/user:" + root + "/local:" + root + "/system").c_str(), 1);
        for (const std::string& f : KsLibraryDomains::folders(kPlugIns))
            ASSERT_TRUE(KsFileManager::createDirectory(f, true, 0755));
        GFLogResetForTesting();
        GFLogSetDefaultForTesting("GFDebuggingLevel", KsValue(2));
        GFDebuggingLevel();  // decided (and announced) before the tests capture the log
    }
    void TearDown() override {
        saved_ ? setenv("VEXILO_LIBRARY_DOMAINS", saved_->c_str(), 1) : unsetenv("VEXILO_LIBRARY_DOMAINS");
        KsUserDefaults::standard().removeValue(GFPlugInLoadingKey);
        GFNodeManager::setPlugInLoading(GFPlugInLoading::All);
        KsBundle::setMainBundleIdentifier("");
        GFLogResetForTesting();
    }
    std::string folder(const std::string& domain) const { return dir_.str() + "/" + domain + "/" + kPlugIns; }
    // Copies a built bundle into a domain's plug-in folder as `item`; `info` replaces Bundle.plist.
    std::string install(const std::string& built, const std::string& domain, const std::string& item,
                        const std::string& info = "") {
        std::string to = folder(domain) + "/" + item;
        std::string error;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return the path.
        EXPECT_TRUE(KsFileManager::copyItem(kBuilt + built + ".plugin", to, &error)) << error;
        // The executable must carry the bundle's own name. Installing GraphPlugIn as
        // "Foreign.plugin" gives "Foreign.so", so the copied "GraphPlugIn.so" is renamed.
        std::string exe = KsString::deletingPathExtension(item) + ".so";
        if (exe != built + ".so") {
            EXPECT_TRUE(KsFileManager::moveItem(to + "/" + built + ".so", to + "/" + exe, &error)) << error;
        }
        if (!info.empty()) vxtest::writeFile(to + "/Bundle.plist", info);
        // Sets the folder's mode outright, so that it does not depend on the umask or on the build
        // tree.
        chmod(to.c_str(), 0755);
        return to;
    }

    vxtest::TempDir dir_;
    std::optional<std::string> saved_;
};

}  // namespace

// The one test that loads the graph plug-in's code: a second copy of it would be a second module.
TEST_F(PlugInDomains, APlugInRegistersItsNodesWithAttributesFromItsOwnBundle) {
    KsBundle::setMainBundleIdentifier("org.example.host");
    install("GraphPlugIn", "user", "GraphPlugIn.plugin");
    // Limited to one host, the very identifier set as the main bundle's above, so the exclusive
    // list lets it through.
    std::string system = install("GraphPlugIn", "system", "GraphPlugIn.plugin", exclusiveInfo("org.example.host"));
    Ref<GFNodeManager> m = GFNodeManager::makeWithNamespace("test.plugins.load");

    // Limited to the system domain: the user folder is not even scanned.
    KsUserDefaults::standard().setValue(GFPlugInLoadingKey, KsValue("system"));
    LogCapture debug(LogCapture::Debug);
    // Stays in place for the whole test: skipping and limiting are debug matters, so the normal
    // log must still be empty at the end.
    LogCapture log;
    m->loadPlugInsInLibrary(kPlugIns, {"plugin"});
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    EXPECT_EQ(debug.countContaining("Scanning \"" + folder("user")), 0u);
    EXPECT_EQ(debug.countContaining("Scanning \"" + folder("system") + "\" for plug-ins..."), 1u);
    EXPECT_EQ(debug.countContaining("Loaded plug-in code from \"" + system + "/GraphPlugIn.so\""), 1u);
    EXPECT_EQ(debug.countContaining("Successfully loaded plug-in at path \"" + system + "\""), 1u);

    ASSERT_TRUE(m->isNodeRegisteredWithName("TestPlugInNode"));
    ASSERT_TRUE(m->isNodeRegisteredWithName("TestPlugInNode:variant"));
    Ref<GFNode> node = m->instantiateNodeWithNameInManager("TestPlugInNode");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->className(), "TestPlugInNode");
    // Compared by address, which works because asking for a bundle by the same path answers the
    // same object.
    EXPECT_EQ(node->nodeClassDescription()->nodeClassBundle(), KsBundle::bundleWithPath(system).get());
    // Attributes come from the plug-in's Resources/TestPlugInNode.xml. It varies by identifier,
    // so only the listed identifier has attributes, merged over the class's.
    EXPECT_FALSE(m->nodeAttributesWithName("TestPlugInNode"));
    auto variant = m->nodeAttributesWithName("TestPlugInNode:variant");
    ASSERT_TRUE(variant);
    EXPECT_EQ(*variant, (KsDictionary{{"name", "Plug-in Variant"}, {"description", "A node from a plug-in bundle."}}));
    Ref<GFNode> variantNode = m->instantiateNodeWithNameInManager("TestPlugInNode:variant");
    ASSERT_TRUE(variantNode);
    GFPort* port = variantNode->portForKey("inputValue");
    ASSERT_TRUE(port && port->attributes());
    EXPECT_EQ(*port->attributes()->findString("name"), "Value");
    EXPECT_FALSE(node->portForKey("inputValue")->attributes());

    // Loading the same bundle again registers nothing new and loads no code.
    debug.clear();
    // Success is still reported for a bundle that is loaded already. The line about plug-in code
    // tells a real load from a repeated one.
    m->loadPlugInAtPath(system);
    EXPECT_EQ(debug.countContaining("Loaded plug-in code"), 0u);
    EXPECT_EQ(debug.countContaining("Successfully loaded plug-in"), 1u);

    // Outside the system domain, even through a link placed inside it, nothing loads.
    std::string link = folder("system") + "/Linked.plugin";
    // The link lies in the system folder but leads to the user's copy. The domain is judged by
    // where the bundle really is, while the message names the path that was asked for.
    ASSERT_EQ(symlink((folder("user") + "/GraphPlugIn.plugin").c_str(), link.c_str()), 0);
    for (const std::string& path : {folder("user") + "/GraphPlugIn.plugin", link}) {
        debug.clear();
        m->loadPlugInAtPath(path);
        EXPECT_EQ(debug.countContaining("Skipping plug-in at path \"" + path +
                                        "\" (plug-in loading is limited to the system domain)"),
                  1u);
        EXPECT_FALSE(KsBundle::bundleWithPath(path)->isLoaded());
    }
    // Off: not even the system domain.
    KsUserDefaults::standard().setValue(GFPlugInLoadingKey, KsValue("none"));
    debug.clear();
    // With loading off, the folder scan stops before its first "Scanning" line, while a direct
    // request by path still leaves a line saying why it was skipped.
    m->loadPlugInsInLibrary(kPlugIns, {});
    m->loadPlugInAtPath(system);
    EXPECT_EQ(debug.countContaining("Scanning"), 0u);
    EXPECT_EQ(debug.countContaining("Skipping plug-in at path \"" + system + "\" (plug-in loading is off)"), 1u);
    EXPECT_EQ(debug.countContaining("Successfully loaded"), 0u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PlugInDomains, TheStricterOfTheHostsAndTheDefaultsLimitApplies) {
    struct Case {
        GFPlugInLoading host;
        // `nullopt` means the setting is absent, which leaves the host's limit as it is. Upper and
        // lower case do not matter: "System" and "NONE" are understood.
        std::optional<std::string> setting;
        GFPlugInLoading expected;
    } cases[] = {
        {GFPlugInLoading::All, std::nullopt, GFPlugInLoading::All},
        {GFPlugInLoading::All, "all", GFPlugInLoading::All},
        {GFPlugInLoading::All, "System", GFPlugInLoading::SystemDomain},
        {GFPlugInLoading::All, "NONE", GFPlugInLoading::None},
        {GFPlugInLoading::SystemDomain, "all", GFPlugInLoading::SystemDomain},
        {GFPlugInLoading::SystemDomain, "none", GFPlugInLoading::None},
        {GFPlugInLoading::None, "all", GFPlugInLoading::None},
        {GFPlugInLoading::None, std::nullopt, GFPlugInLoading::None},
        {GFPlugInLoading::All, "sytem", GFPlugInLoading::None},  // a typo fails closed
    };
    LogCapture log;
    for (const Case& c : cases) {
        GFNodeManager::setPlugInLoading(c.host);
        // The setting outlives a row, so a row without one has to remove it or it would be judged
        // by its predecessor's value.
        if (c.setting)
            KsUserDefaults::standard().setValue(GFPlugInLoadingKey, KsValue(*c.setting));
        else
            KsUserDefaults::standard().removeValue(GFPlugInLoadingKey);
        EXPECT_EQ(GFNodeManager::plugInLoading(), c.expected) << c.setting.value_or("(none)");
    }
    // The environment reaches the same setting.
    KsUserDefaults::standard().removeValue(GFPlugInLoadingKey);
    GFNodeManager::setPlugInLoading(GFPlugInLoading::All);
    setenv(GFPlugInLoadingKey, "system", 1);
    EXPECT_EQ(GFNodeManager::plugInLoading(), GFPlugInLoading::SystemDomain);
    unsetenv(GFPlugInLoadingKey);
    // The limit is worked out anew on each call, so removing the variable takes effect at once.
    EXPECT_EQ(GFNodeManager::plugInLoading(), GFPlugInLoading::All);
}

TEST_F(PlugInDomains, BundlesThatCannotOrMayNotLoadAreLoggedOrSkippedAndTheScanGoesOn) {
    KsBundle::setMainBundleIdentifier("org.example.host");
    std::string user = folder("user"), system = folder("system");
    install("GraphPlugIn", "user", "NotAPlugIn.plugin", kNotAPlugInInfo);
    // Extensions are compared without regard to case, so this bundle is examined and refused like
    // the one before it.
    install("GraphPlugIn", "user", "Upper.PLUGIN", kNotAPlugInInfo);
    // The same content as NotAPlugIn, but its extension is not in the list given to the scan, so
    // it must leave no line at all.
    install("GraphPlugIn", "user", "Ignored.bundle", kNotAPlugInInfo);
    install("GraphPlugIn", "user", "Excluded.plugin", exclusiveInfo("org.example.other"));
    // Its code loads, and the refusal comes afterwards, when its principal class turns out not to
    // conform to the protocol.
    install("TestBundle", "user", "Greeter.plugin");
    std::string writable = install("GraphPlugIn", "user", "Writable.plugin");
    // Gives group and others write permission on the executable, which is the ground for refusal
    // expected below.
    chmod((writable + "/Writable.so").c_str(), 0777);
    // Has an accepted extension but is a file and not a folder, so creating the bundle already
    // fails.
    vxtest::writeFile(user + "/loose.vxc", "not a folder");
    vxtest::writeFile(user + "/notes.txt", "skipped");
    for (const char* domain : {"user", "system"}) {
        std::string foreign = install("GraphPlugIn", domain, "Foreign.plugin");
        // Opened for reading and writing so that the rest of the file is kept; opening for writing
        // alone would empty it.
        std::fstream f(foreign + "/Foreign.so", std::ios::in | std::ios::out | std::ios::binary);
        // Offset 18 is the machine field of an ELF header, after 16 identification bytes and the
        // 2-byte file type. It is written low byte first, so EM_AARCH64, which is 183, becomes the
        // bytes 0xB7 and 0x00. The stream closes at the end of the loop body, so the change is on
        // disk before the scan.
        f.seekp(18);
        const char machine[2] = {char(EM_AARCH64 & 0xff), char(EM_AARCH64 >> 8)};
        f.write(machine, 2);
    }

    Ref<GFNodeManager> m = GFNodeManager::makeWithNamespace("test.plugins.refused");
    // The manager's description opens its log lines, so it is needed to compare whole lines.
    std::string self = m->description();
    LogCapture log;
    LogCapture debug(LogCapture::Debug);
    m->loadPlugInsInLibrary(kPlugIns, {"plugin", "vxc"});

    std::vector<std::string> expected = {
        self + ": Bundle at path \"" + user + "/NotAPlugIn.plugin\" is not a valid Dizar Edovozazad plug-in",
        self + ": Bundle at path \"" + user + "/Upper.PLUGIN\" is not a valid Dizar Edovozazad plug-in",
        self + ": Principal class \"TestBundleGreeter\" from bundle at path \"" + user +
            "/Greeter.plugin\" does not conform to <GFPlugInRegistration> protocol",
        self + ": Could not create bundle at path \"" + user + "/loose.vxc\"",
    };
    for (const std::string& line : expected) EXPECT_TRUE(log.contains(line)) << line;
    auto logged = [&](const std::string& text) { return log.countContaining(text); };
    EXPECT_EQ(logged("Could not load bundle at path \"" + writable + "\" (Refusing \"" + writable +
                     "/Writable.so\": it is writable by group or others or owned by another user)"),
              1u);
    // A foreign architecture is an error in the user domain and a quiet skip in the system domain.
    EXPECT_EQ(
        logged("Could not load bundle at path \"" + user + "/Foreign.plugin\" (The bundle's executable \"" + user +
               "/Foreign.plugin/Foreign.so\" does not contain code for the running processor architecture"),
        1u);
    EXPECT_EQ(logged(system + "/Foreign.plugin"), 0u);
    EXPECT_EQ(
        debug.countContaining("Skipping plug-in at path \"" + system + "/Foreign.plugin\" (invalid architecture)"), 1u);
    EXPECT_EQ(logged("Excluded.plugin"), 0u);
    EXPECT_EQ(debug.countContaining("Skipping plug-in at path \"" + user + "/Excluded.plugin\" (excluded host)"), 1u);
    EXPECT_EQ(logged("Ignored.bundle") + logged("notes.txt"), 0u);
    // Four lines are matched in full above, and two more are counted by content, the writable
    // executable and the foreign one in the user domain. Together they make six, so an extra
    // message fails the test.
    EXPECT_EQ(log.lines().size(), expected.size() + 2) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(debug.countContaining("Loaded plug-in code"), 1u);  // the greeter's, whose class does not conform
    // A refused bundle must not leave half of its work behind, so no name may be registered.
    EXPECT_TRUE(m->nodeNames().empty());

    // Without a host identifier an exclusive plug-in is skipped too.
    KsBundle::setMainBundleIdentifier("");
    unsetenv("VEXILO_HOST_BUNDLE_ID");
    debug.clear();
    m->loadPlugInAtPath(user + "/Excluded.plugin");
    EXPECT_EQ(debug.countContaining("(excluded host)"), 1u);
    // An empty path is the caller's mistake and raises an exception, unlike a bad bundle, which is
    // just logged.
    EXPECT_EQ(reasonOf([&] { m->loadPlugInAtPath(""); }),
              "-[GFNodeManager loadPlugInAtPath:]: String argument \"path\" cannot be empty");
}

TEST(GFNodeClassDescription, AttributeFilesAreReadFromTheBundleThatHoldsTheClass) {
    // The library's own classes (and these test classes, linked with it) use its resources.
    EXPECT_EQ(GFNode::make<TNode>()->nodeClassDescription()->nodeClassBundle(), KsBundle::frameworkBundle());
    EXPECT_FALSE(GFNodeClassDescription::attributeFileInBundle(KsBundle::frameworkBundle(), "TNode"));

    vxtest::TempDir dir;
    std::string path = dir.str() + "/Attributes.plugin";
    // A folder with Resources is enough here: no Bundle.plist and no executable are needed to read
    // an attribute file.
    ASSERT_TRUE(KsFileManager::createDirectory(path + "/Resources"));
    Ref<KsBundle> bundle = KsBundle::bundleWithPath(path);
    struct Case {
        const char* file;
        // Null means that no file is written. "Broken" leaves its dictionary unclosed, while
        // "Listed" is well formed but has an array at its root. For "Good" the whole root
        // dictionary is returned, not just the part under nodeAttributes.
        const char* contents;
        std::optional<KsDictionary> expected;
    } cases[] = {
        {"Good", "<plist><dict><key>nodeAttributes</key><dict><key>name</key><string>G</string></dict></dict></plist>",
         KsDictionary{{"nodeAttributes", KsDictionary{{"name", "G"}}}}},
        {"Broken", "<plist><dict><key>nodeAttributes</key></plist>", std::nullopt},
        {"Listed", "<plist><array><string>x</string></array></plist>", std::nullopt},
        {"Missing", nullptr, std::nullopt},
    };
    GFLogResetForTesting();
    // Level 1 is enough for the debug lines counted below. This test has no fixture, so it sets
    // the level and resets it itself.
    GFLogSetDefaultForTesting("GFDebuggingLevel", KsValue(1));
    LogCapture debug(LogCapture::Debug);
    for (const Case& c : cases) {
        if (c.contents) vxtest::writeFile(path + "/Resources/" + c.file + ".xml", c.contents);
        EXPECT_EQ(GFNodeClassDescription::attributeFileInBundle(bundle.get(), c.file), c.expected) << c.file;
    }
    // "Broken" and "Listed" account for the two lines. A missing file is an ordinary case and
    // passes without one.
    EXPECT_EQ(debug.countContaining("Ignoring the attribute file of class"), 2u);
    GFLogResetForTesting();
}
