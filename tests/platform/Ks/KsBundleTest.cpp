/*
 * Loads a prebuilt plug-in bundle from a library domain in a temporary folder, then spoils copies
 * of it to check that loading is refused with the matching reason. BundleDomain points
 * VEXILO_LIBRARY_DOMAINS at that folder for each of its tests; install puts a copy there under a
 * chosen name, and a test may damage that copy before asking KsBundle for it. The tests outside
 * the fixture cover the framework's compiled-in resources and the main bundle's identifier. The
 * tests change environment variables of the whole process, so they must not run at the same time
 * within it.
 */
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/Ks/KsBundle.h"
#include "platform/Ks/KsFileManager.h"
#include "platform/Ks/KsLibraryDomains.h"
#include "platform/Ks/KsResources.h"
#include "tests/support/TestSupport.h"

namespace {

const std::string kBuiltBundle = std::string(VX_TEST_BINARY_DIR) + "/tests/plugins/TestBundle.plugin";

// A library domain in a temporary folder holding a copy of the test bundle under `name`.
class BundleDomain : public ::testing::Test {
protected:
    // The old value is saved before setenv overwrites it; a variable that was not set leaves
    // saved_ empty, and TearDown then unsets it. The domains must be in place before the folders
    // are asked for, or plugIns_ would not lie in the temporary folder.
    void SetUp() override {
        if (const char* old = std::getenv("VEXILO_LIBRARY_DOMAINS")) saved_ = old;
        setenv("VEXILO_LIBRARY_DOMAINS", (dir_.str() + "/user:" + dir_.str() + "/system").c_str(), 1);
        plugIns_ = KsLibraryDomains::folders("Graphics/Vexilo Plug-Ins").front();
        ASSERT_TRUE(KsFileManager::createDirectory(plugIns_, true, 0755));
    }
    void TearDown() override {
        saved_ ? setenv("VEXILO_LIBRARY_DOMAINS", saved_->c_str(), 1) : unsetenv("VEXILO_LIBRARY_DOMAINS");
    }
    // Copies the built bundle into the plug-in folder and answers the path of the copy. The
    // executable takes the bundle's name too: "Foreign" gives Foreign.plugin with Foreign.so
    // inside. A failed copy or move is recorded, but the path is returned all the same.
    std::string install(const std::string& name) {
        std::string to = plugIns_ + "/" + name + ".plugin";
        std::string error;
        EXPECT_TRUE(KsFileManager::copyItem(kBuiltBundle, to, &error)) << error;
        if (name != "TestBundle") {
            EXPECT_TRUE(KsFileManager::moveItem(to + "/TestBundle.so", to + "/" + name + ".so", &error)) << error;
        }
        // A folder that group or others may write to is refused at load, so the mode is fixed here
        // whatever the build tree had.
        chmod(to.c_str(), 0755);
        return to;
    }
    // Overwrites e_machine, the two bytes at offset 18 of the ELF header, after the 16
    // identification bytes and the two of e_type. The low byte goes first, as in a little-endian
    // file: EM_AARCH64 is 183, written as B7 00.
    static void patchMachine(const std::string& exe, uint16_t machine) {
        // Opening for reading as well as writing keeps the contents; writing alone would truncate
        // the file.
        std::fstream f(exe, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(18);
        char bytes[2] = {char(machine & 0xff), char(machine >> 8)};
        f.write(bytes, 2);
    }

    vxtest::TempDir dir_;
    std::string plugIns_;
    std::optional<std::string> saved_;
};

}  // namespace

TEST_F(BundleDomain, ABundleFoundInALibraryDomainLoadsAndItsPrincipalClassAnswers) {
    install("TestBundle");
    auto names = KsFileManager::contentsOfDirectory(plugIns_);
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 1u);
    EXPECT_EQ(KsPath::pathExtension(names->front()), "plugin");

    Ref<KsBundle> bundle = KsBundle::bundleWithPath(plugIns_ + "/" + names->front());
    ASSERT_TRUE(bundle);
    // A doubled or trailing slash still leads to the same bundle object, not to a second one for
    // the same folder.
    EXPECT_EQ(KsBundle::bundleWithPath(plugIns_ + "//" + names->front() + "/").get(), bundle.get());
    EXPECT_EQ(bundle->executableArchitectures(), (std::vector<uint16_t>{EM_X86_64}));
    std::string error;
    ASSERT_TRUE(bundle->preflight(&error)) << error;
    // Preflight reports whether the executable could be loaded, but does not load it.
    EXPECT_FALSE(bundle->isLoaded());
    ASSERT_TRUE(bundle->load(&error)) << error;
    EXPECT_TRUE(bundle->isLoaded());
    KsClass* principal = bundle->principalClass();
    ASSERT_NE(principal, nullptr);
    EXPECT_EQ(principal->name(), "TestBundleGreeter");
    Ref<KsObject> greeter = principal->createInstance();
    ASSERT_TRUE(greeter);
    EXPECT_EQ(greeter->description(), "Greetings from the test bundle");
    EXPECT_EQ(bundle->classNamed("TestBundleHelper"), KsClass::named("TestBundleHelper"));
    // The comparison above would also pass if both lookups answered null.
    EXPECT_NE(bundle->classNamed("TestBundleHelper"), nullptr);

    auto path = bundle->pathForResource("greeting", "txt");
    ASSERT_TRUE(path);
    EXPECT_EQ(vxtest::readFile(*path), "Hello, resources.\n");
    EXPECT_TRUE(bundle->dataForResource("greeting", "txt"));
    // Neither the name nor the subfolder may climb out of the resource folder with "..".
    EXPECT_FALSE(bundle->pathForResource("../Bundle", "plist"));
    EXPECT_FALSE(bundle->pathForResource("greeting", "txt", "../Resources"));
}

TEST_F(BundleDomain, AnExecutableForAnotherArchitectureIsRefusedWithTheReason) {
    std::string path = install("Foreign");
    patchMachine(path + "/Foreign.so", EM_AARCH64);
    Ref<KsBundle> bundle = KsBundle::bundleWithPath(path);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->executableArchitectures(), (std::vector<uint16_t>{EM_AARCH64}));
    std::string error;
    EXPECT_FALSE(bundle->preflight(&error));
    EXPECT_NE(error.find("does not contain code for the running processor architecture"), std::string::npos) << error;
    std::string loadError;
    EXPECT_FALSE(bundle->load(&loadError));
    // Load gives the same reason as preflight, so a caller may show either one.
    EXPECT_EQ(loadError, error);
    EXPECT_FALSE(bundle->isLoaded());
    EXPECT_EQ(bundle->principalClass(), nullptr);
}

TEST_F(BundleDomain, UnsafeOrBrokenExecutablesAreRefused) {
    // Each case spoils one thing in its own fresh copy, and the load error must contain the
    // reason.
    struct Case {
        std::string name;
        std::function<void(const std::string& bundle, const std::string& exe)> spoil;
        std::string reason;
    } cases[] = {
        {"Writable", [](auto&, auto& exe) { chmod(exe.c_str(), 0777); }, "writable by group or others"},
        {"OpenFolder", [](auto& b, auto&) { chmod(b.c_str(), 0777); }, "writable by group or others"},
        {"Text", [](auto&, auto& exe) { vxtest::writeFile(exe, "#!/bin/sh\n"); }, "is not an ELF file"},
        {"Missing", [](auto&, auto& exe) { unlink(exe.c_str()); }, "does not exist"},
        {"NoEntry",
         [](auto&, auto& exe) {
             // This case needs a genuine ELF library for the running machine that lacks the entry
             // point, so that the earlier checks pass. dladdr names the file that holds cos; the
             // cast picks the double overload.
             Dl_info info;
             ASSERT_TRUE(dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&std::cos)), &info));
             unlink(exe.c_str());
             ASSERT_TRUE(KsFileManager::copyItem(info.dli_fname, exe));
         },
         "does not export VexiloBundleRegisterClasses"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = install(c.name);
        c.spoil(path, path + "/" + c.name + ".so");
        Ref<KsBundle> bundle = KsBundle::bundleWithPath(path);
        // Even a spoiled bundle yields an object; the refusal comes from load. Only a path with
        // nothing there, as after the loop, yields none.
        ASSERT_TRUE(bundle);
        std::string error;
        EXPECT_FALSE(bundle->load(&error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        chmod(path.c_str(), 0755);
    }
    EXPECT_FALSE(KsBundle::bundleWithPath(dir_.str() + "/none"));
}

TEST(KsBundle, TheFrameworkBundleServesCompiledInResourcesAsDataAndAsFiles) {
    vxtest::TempDir caches;
    std::optional<std::string> saved;
    if (const char* old = std::getenv("XDG_CACHE_HOME")) saved = old;
    // Set before any resource path is asked for, so that the files are written below the temporary
    // folder and not in the user's cache.
    setenv("XDG_CACHE_HOME", caches.str().c_str(), 1);
    KsBundle* framework = KsBundle::frameworkBundle();
    EXPECT_EQ(framework->bundleIdentifier(), std::string("org.vexilo.framework"));
    EXPECT_EQ(KsBundle::bundleWithIdentifier("org.vexilo.framework"), framework);
    auto data = framework->dataForResource("Bundle", "plist");
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), KsResources::contents(*KsResources::find("Bundle.plist")));
    auto path = framework->pathForResource("Bundle", "plist");
    ASSERT_TRUE(path);
    // rfind with position 0 tests for a prefix: it answers 0 only if the path starts with this
    // text.
    EXPECT_EQ(path->rfind(caches.str() + "/vexilo/", 0), 0u) << *path;
    EXPECT_EQ(vxtest::readFile(*path), std::string(data->begin(), data->end()));
    // A damaged copy on disk is written again.
    vxtest::writeFile(*path, "garbage");
    EXPECT_EQ(framework->pathForResource("Bundle", "plist"), path);
    EXPECT_EQ(vxtest::readFile(*path), std::string(data->begin(), data->end()));
    EXPECT_FALSE(framework->pathForResource("Missing", "xml"));
    EXPECT_FALSE(framework->dataForResource("Bundle", "plist", ".."));
    saved ? setenv("XDG_CACHE_HOME", saved->c_str(), 1) : unsetenv("XDG_CACHE_HOME");
}

TEST(KsBundle, TheMainBundleIdentifierComesFromTheHostOrTheEnvironment) {
    KsBundle* main = KsBundle::mainBundle();
    // The bundle object was obtained before the variable was set, so the identifier has to be
    // looked up at each call. Once the variable is gone there is no identifier, provided no
    // earlier test in the process left one set.
    setenv("VEXILO_HOST_BUNDLE_ID", "org.example.host", 1);
    EXPECT_EQ(main->bundleIdentifier(), std::string("org.example.host"));
    EXPECT_EQ(KsBundle::bundleWithIdentifier("org.example.host"), main);
    unsetenv("VEXILO_HOST_BUNDLE_ID");
    EXPECT_FALSE(main->bundleIdentifier());
    KsBundle::setMainBundleIdentifier("org.example.other");
    EXPECT_EQ(main->bundleIdentifier(), std::string("org.example.other"));
    KsBundle::setMainBundleIdentifier("");
    EXPECT_FALSE(main->bundleIdentifier());
}
