/*
 * Loads plug-in bundles from a temporary library domain and checks what they answer and why a bad
 * one is refused. BundleDomain points VEXILO_LIBRARY_DOMAINS at its own folder; a test then
 * installs a copy of the built test bundle, often spoils it, opens it with bundleWithPath and
 * calls load. Refusals are judged by error code and by a piece of the message. The last two tests
 * cover the framework bundle, whose resources are compiled in, and the main bundle's identifier.
 * Environment variables are process-wide, so whatever a test changes it must put back or clear.
 */
#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "platform/Ks/core/KsString.h"
#include "platform/Ks/files/KsBundle.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/files/KsLibraryDomains.h"
#include "platform/Ks/files/KsResources.h"
#include "tests/support/TestSupport.h"

namespace {

// Gives an empty text for a null error, so that a failure message can stream it without a check of
// its own.
std::string text(const Ref<KsError>& e) { return e ? e->localizedDescription() : std::string(); }

const std::string kBuiltBundle = std::string(VX_TEST_BINARY_DIR) + "/tests/plugins/TestBundle.plugin";

// A library domain in a temporary folder holding a copy of the test bundle under `name`.
class BundleDomain : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("VEXILO_LIBRARY_DOMAINS")) saved_ = old;
        // Must come before the folders are asked for, since the first folder returned is then the
        // one below the user entry of this list.
        setenv("VEXILO_LIBRARY_DOMAINS", (dir_.str() + "/user:" + dir_.str() + "/system").c_str(), 1);
        plugIns_ = KsLibraryDomains::folders("Graphics/Vexilo Plug-Ins").front();
        ASSERT_TRUE(KsFileManager::createDirectory(plugIns_, true, 0755));
    }
    void TearDown() override {
        // An empty saved_ means the variable was not set at all, which differs from set to an
        // empty text, so it is unset again.
        saved_ ? setenv("VEXILO_LIBRARY_DOMAINS", saved_->c_str(), 1) : unsetenv("VEXILO_LIBRARY_DOMAINS");
    }
    std::string install(const std::string& name) {
        std::string to = plugIns_ + "/" + name + ".plugin";
        std::string error;
        EXPECT_TRUE(KsFileManager::copyItem(kBuiltBundle, to, &error)) << error;
        // The copied executable is still called TestBundle.so. Renaming it after the folder lets
        // several copies stand side by side, each with its own executable: install("Foreign")
        // gives Foreign.plugin/Foreign.so.
        if (name != "TestBundle") {
            EXPECT_TRUE(KsFileManager::moveItem(to + "/TestBundle.so", to + "/" + name + ".so", &error)) << error;
        }
        // A bundle folder that group or others can write to is refused, so the mode is set here
        // and does not depend on what the copy was given.
        chmod(to.c_str(), 0755);
        return to;
    }
    static void patchMachine(const std::string& exe, uint16_t machine) {
        // Opening for both reading and writing keeps the contents; opening for writing alone would
        // empty the file.
        std::fstream f(exe, std::ios::in | std::ios::out | std::ios::binary);
        // In an ELF header the machine field follows 16 identification bytes and a 2-byte type,
        // which puts it at offset 18.
        f.seekp(18);
        // Low byte first, as in a little-endian ELF file: EM_AARCH64 is 183, written as b7 00.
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
    EXPECT_EQ(KsString::pathExtension(names->front()), "plugin");

    Ref<KsBundle> bundle = KsBundle::bundleWithPath(plugIns_ + "/" + names->front());
    ASSERT_TRUE(bundle);
    // The same bundle object comes back for another spelling of the path, here with a doubled and
    // a trailing slash, so one folder does not end up as two bundles.
    EXPECT_EQ(KsBundle::bundleWithPath(plugIns_ + "//" + names->front() + "/").get(), bundle.get());
    EXPECT_EQ(bundle->executableArchitectures(), (std::vector<uint16_t>{EM_X86_64}));
    Ref<KsError> error;
    ASSERT_TRUE(bundle->preflight(&error)) << text(error);
    // Preflight only tells whether a load could work; the executable must still count as not
    // loaded after it.
    EXPECT_FALSE(bundle->isLoaded());
    ASSERT_TRUE(bundle->load(&error)) << text(error);
    EXPECT_TRUE(bundle->isLoaded());
    KsClass* principal = bundle->principalClass();
    ASSERT_NE(principal, nullptr);
    EXPECT_EQ(principal->name(), "TestBundleGreeter");
    Ref<KsObject> greeter = principal->createInstance();
    ASSERT_TRUE(greeter);
    EXPECT_EQ(greeter->description(), "Greetings from the test bundle");
    EXPECT_EQ(bundle->classNamed("TestBundleHelper"), KsClass::named("TestBundleHelper"));
    // Needed beside the comparison above, which would also hold if both lookups returned null.
    EXPECT_NE(bundle->classNamed("TestBundleHelper"), nullptr);

    auto path = bundle->pathForResource("greeting", "txt");
    ASSERT_TRUE(path);
    EXPECT_EQ(vxtest::readFile(*path), "Hello, resources.\n");
    EXPECT_TRUE(bundle->dataForResource("greeting", "txt"));
    // Neither the name nor the subfolder may climb out with "..". The second path would lead back
    // into the resources folder and is refused all the same, so the parts are judged and not where
    // they end up.
    EXPECT_FALSE(bundle->pathForResource("../Bundle", "plist"));
    EXPECT_FALSE(bundle->pathForResource("greeting", "txt", "../Resources"));

    // The information property list.
    EXPECT_EQ(bundle->bundleIdentifier(), std::string("org.vexilo.tests.TestBundle"));
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("GFPlugIn"), KsValue(true));
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("KsBundleVersion"), KsValue("1.0"));
    EXPECT_FALSE(bundle->objectForInfoDictionaryKey("Missing"));
    EXPECT_FALSE(bundle->infoDictionaryError());
    EXPECT_EQ(KsBundle::bundleWithIdentifier("org.vexilo.tests.TestBundle"), bundle.get());

    // The code of the loaded executable belongs to the bundle; the library's to the framework.
    void* handle = dlopen(bundle->executablePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD returns a handle only for a library that is already in the process, so a handle
    // here shows that load() really mapped this file.
    ASSERT_NE(handle, nullptr);
    // The loader knows the executable by its real path, so that it finds helper libraries beside it.
    Dl_info loaded;
    ASSERT_TRUE(dladdr(dlsym(handle, KsBundleEntryPointName), &loaded));
    EXPECT_EQ(std::string(loaded.dli_fname), KsFileManager::resolvingSymlinks(bundle->executablePath()));
    EXPECT_EQ(KsBundle::bundleContainingAddress(dlsym(handle, KsBundleEntryPointName)), bundle.get());
    // Even with RTLD_NOLOAD the dlopen call added one to the library's count, which this gives
    // back.
    dlclose(handle);
    EXPECT_EQ(KsBundle::bundleContainingAddress(reinterpret_cast<void*>(&KsBundle::frameworkBundle)),
              KsBundle::frameworkBundle());
    EXPECT_EQ(KsBundle::bundleContainingAddress(nullptr), nullptr);
}

// An executable that needs a library of its own finds it beside itself wherever the bundle is.
TEST_F(BundleDomain, AnExecutableFindsTheLibrariesBesideIt) {
    // install() copies only the test bundle, so the copy and the folder mode are done by hand
    // here.
    const std::string to = plugIns_ + "/HelperBundle.plugin";
    std::string error;
    ASSERT_TRUE(KsFileManager::copyItem(VX_TEST_BINARY_DIR "/tests/plugins/HelperBundle.plugin", to, &error)) << error;
    chmod(to.c_str(), 0755);
    Ref<KsBundle> bundle = KsBundle::bundleWithPath(to);
    ASSERT_TRUE(bundle);
    Ref<KsError> failure;
    ASSERT_TRUE(bundle->load(&failure)) << text(failure);
    ASSERT_TRUE(bundle->principalClass());
    Ref<KsObject> greeter = bundle->principalClass()->createInstance();
    ASSERT_TRUE(greeter);
    EXPECT_EQ(greeter->description(), "Greetings from beside the bundle");
}

TEST_F(BundleDomain, StringTablesAnswerTheirTextsOrTheDefault) {
    Ref<KsBundle> bundle = KsBundle::bundleWithPath(install("Strings"));
    ASSERT_TRUE(bundle);
    // A key found in the table gives its text; otherwise the value passed in is returned, and if
    // that is empty the key itself. An empty table name means Localizable. So "Hello" with "x" in
    // Panel gives "x", as Panel has no such key, while a table named by a path counts as absent
    // and gives "Hello".
    struct Case {
        const char* key;
        const char* value;
        const char* table;
        const char* expected;
    } cases[] = {
        {"Hello", "", "", "Hello from the table"}, {"Hello", "", "Localizable", "Hello from the table"},
        {"Missing", "Fallback", "", "Fallback"},   {"Missing", "", "", "Missing"},
        {"Title", "", "Panel", "Panel title"},     {"Hello", "x", "Panel", "x"},
        {"Hello", "", "NoSuchTable", "Hello"},     {"Hello", "", "../Resources/Localizable", "Hello"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bundle->localizedStringForKey(c.key, c.value, c.table), c.expected) << c.key << " in " << c.table;
}

TEST_F(BundleDomain, TheInformationPropertyListNamesTheExecutable) {
    std::string path = install("Named");
    std::string error;
    // With no Named.so left, only the KsExecutable entry can lead to the code.
    ASSERT_TRUE(KsFileManager::moveItem(path + "/Named.so", path + "/Code.so", &error)) << error;
    // Replaces the whole property list, which is why the bundle has no identifier below.
    vxtest::writeFile(path + "/Bundle.plist",
                      "<plist version=\"1.0\"><dict><key>KsExecutable</key><string>Code.so</string></dict></plist>");
    Ref<KsBundle> bundle = KsBundle::bundleWithPath(path);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->executablePath(), path + "/Code.so");
    EXPECT_FALSE(bundle->bundleIdentifier());
    Ref<KsError> loadError;
    EXPECT_TRUE(bundle->load(&loadError)) << text(loadError);

    // Each of these bundles can be opened and only load() reports the trouble. The first two lists
    // are readable but give KsExecutable a value that is no plain file name; the last two cannot
    // serve as an information dictionary at all.
    struct Case {
        std::string name;
        std::string info;
        int64_t code;
        std::string reason;
    } cases[] = {
        {"Escaping", "<plist><dict><key>KsExecutable</key><string>../Escaping.so</string></dict></plist>",
         KsBundleErrorNoExecutable, "not a plain file name"},
        {"NotText", "<plist><dict><key>KsExecutable</key><integer>3</integer></dict></plist>",
         KsBundleErrorNoExecutable, "not a plain file name"},
        {"Malformed", "<plist><dict><key>KsExecutable</string></dict></plist>", KsBundleErrorInvalidInfo,
         "cannot be read"},
        {"NotADictionary", "<plist><array/></plist>", KsBundleErrorInvalidInfo, "it is not a dictionary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = install(c.name);
        vxtest::writeFile(p + "/Bundle.plist", c.info);
        Ref<KsBundle> b = KsBundle::bundleWithPath(p);
        ASSERT_TRUE(b);
        Ref<KsError> e;
        EXPECT_FALSE(b->load(&e));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->domain(), KsBundleErrorDomain);
        EXPECT_EQ(e->code(), c.code);
        EXPECT_NE(text(e).find(c.reason), std::string::npos) << text(e);
        // An unusable list leaves the dictionary empty and keeps its error, so a caller can tell
        // it from a list that has no entries.
        if (c.code == KsBundleErrorInvalidInfo) {
            EXPECT_TRUE(b->infoDictionary().empty());
            EXPECT_TRUE(b->infoDictionaryError());
        }
    }
}

TEST_F(BundleDomain, AnExecutableForAnotherArchitectureIsRefusedWithTheReason) {
    std::string path = install("Foreign");
    // Only the machine field changes. The file is otherwise the working test executable, so the
    // refusal can have no other cause.
    patchMachine(path + "/Foreign.so", EM_AARCH64);
    Ref<KsBundle> bundle = KsBundle::bundleWithPath(path);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->executableArchitectures(), (std::vector<uint16_t>{EM_AARCH64}));
    Ref<KsError> error;
    EXPECT_FALSE(bundle->preflight(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), KsBundleErrorArchitectureMismatch);
    EXPECT_NE(text(error).find("does not contain code for the running processor architecture"), std::string::npos)
        << text(error);
    Ref<KsError> loadError;
    EXPECT_FALSE(bundle->load(&loadError));
    // Loading must explain itself in the same words as preflight, whichever of the two a caller
    // tries first.
    EXPECT_EQ(text(loadError), text(error));
    EXPECT_FALSE(bundle->isLoaded());
    EXPECT_EQ(bundle->principalClass(), nullptr);
}

// Each case spoils one thing in a fresh copy of a working bundle, so the expected reason is the
// only one that applies. The table covers modes, owners, links, files that are no ELF file or are
// absent, and libraries without the entry point.
TEST_F(BundleDomain, UnsafeOrBrokenExecutablesAreRefused) {
    struct Case {
        std::string name;
        // Gets the bundle's folder and the path of its executable, and changes the files on disk
        // before the bundle is opened.
        std::function<void(const std::string& bundle, const std::string& exe)> spoil;
        std::string reason;
        int64_t code;
        bool stranger = false;  // hands a file to another user
    } cases[] = {
        {"Writable", [](auto&, auto& exe) { chmod(exe.c_str(), 0777); }, "writable by group or others",
         KsBundleErrorUnsafePermissions},
        {"OpenFolder", [](auto& b, auto&) { chmod(b.c_str(), 0777); }, "writable by group or others",
         KsBundleErrorUnsafePermissions},
        // The property list that names the executable is held to the executable's rule.
        {"WritableInfo", [](auto& b, auto&) { chmod((b + "/Bundle.plist").c_str(), 0666); },
         "writable by group or others", KsBundleErrorUnsafePermissions},
        {"ForeignInfo",
         [](auto& b, auto&) { ASSERT_EQ(chown((b + "/Bundle.plist").c_str(), vxtest::kStrangerUid, 0), 0); },
         "owned by another user", KsBundleErrorUnsafePermissions, true},
        {"ForeignExecutable", [](auto&, auto& exe) { ASSERT_EQ(chown(exe.c_str(), vxtest::kStrangerUid, 0), 0); },
         "owned by another user", KsBundleErrorUnsafePermissions, true},
        {"ForeignBundle", [](auto& b, auto&) { ASSERT_EQ(chown(b.c_str(), vxtest::kStrangerUid, 0), 0); },
         "owned by another user", KsBundleErrorUnsafePermissions, true},
        // The folder of plug-ins holding the bundle is checked as strictly as the bundle.
        {"OpenPlugInFolder", [](auto& b, auto&) { chmod(KsString::deletingLastPathComponent(b).c_str(), 01777); },
         "writable by group or others", KsBundleErrorUnsafePermissions},
        {"LinkedExecutable",
         [](auto& b, auto& exe) {
             // The real file stays inside the bundle with its mode and owner unchanged, so the
             // link itself is the only ground for refusal.
             std::string real = b + "/Real.so";
             ASSERT_EQ(rename(exe.c_str(), real.c_str()), 0);
             ASSERT_EQ(symlink(real.c_str(), exe.c_str()), 0);
         },
         "is a symbolic link", KsBundleErrorUnsafePermissions},
        {"Text", [](auto&, auto& exe) { vxtest::writeFile(exe, "#!/bin/sh\n"); }, "is not an ELF file",
         KsBundleErrorNotLoadable},
        {"Missing", [](auto&, auto& exe) { unlink(exe.c_str()); }, "does not exist", KsBundleErrorNoExecutable},
        // Opening a FIFO for reading waits for a writer: the check must not.
        {"Fifo",
         [](auto&, auto& exe) {
             unlink(exe.c_str());
             ASSERT_EQ(mkfifo(exe.c_str(), 0755), 0);
         },
         "is not an ELF file", KsBundleErrorNotLoadable},
        {"NoEntry",
         [](auto&, auto& exe) {
             // The file that holds cos is a genuine shared library for this machine, so it passes
             // the earlier checks and fails only for want of the entry point. The cast picks the
             // double overload, without which the address would be ambiguous.
             Dl_info info;
             ASSERT_TRUE(dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&std::cos)), &info));
             unlink(exe.c_str());
             ASSERT_TRUE(KsFileManager::copyItem(info.dli_fname, exe));
         },
         "does not export VexiloBundleRegisterClasses", KsBundleErrorNoEntryPoint},
        // Code that registers a class as it loads and is unloaded again for want of an entry
        // point: the class must not be defined from it later (checked after the loop).
        {"RegistersWithoutEntry",
         [](auto&, auto& exe) {
             unlink(exe.c_str());
             ASSERT_TRUE(KsFileManager::copyItem(VX_TEST_BINARY_DIR "/tests/plugins/NoEntry.so", exe));
         },
         "does not export VexiloBundleRegisterClasses", KsBundleErrorNoEntryPoint},
    };
    std::vector<std::string> leftOut;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a file to another user takes rights that an ordinary user lacks. Such cases are
        // noted and passed over so that the others still run.
        if (c.stranger && !vxtest::canGiveFilesAway()) {
            leftOut.push_back(c.name);
            continue;
        }
        std::string path = install(c.name);
        c.spoil(path, path + "/" + c.name + ".so");
        Ref<KsBundle> bundle = KsBundle::bundleWithPath(path);
        // Opening succeeds for all the cases, even with the executable gone; what is wrong comes
        // out at load().
        ASSERT_TRUE(bundle);
        Ref<KsError> error;
        EXPECT_FALSE(bundle->load(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        // The code alone would not do, as several cases share KsBundleErrorUnsafePermissions and
        // differ only in the message.
        EXPECT_NE(text(error).find(c.reason), std::string::npos) << text(error);
        chmod(path.c_str(), 0755);
        chown(path.c_str(), 0, 0);
        // The cases share this folder. Left at 01777 by OpenPlugInFolder, it would get
        // LinkedExecutable refused as writable by others and not for its link.
        chmod(plugIns_.c_str(), 0755);
    }
    // Looked up after the loop, when the library that registered the class has been loaded and
    // refused; a class still defined would point at code that is gone.
    EXPECT_EQ(KsClass::named("TNoEntryClass"), nullptr);
    EXPECT_FALSE(KsBundle::bundleWithPath(dir_.str() + "/none"));
    // The skip comes last, so the cases that did run have reported their failures, and the message
    // names those left out.
    if (!leftOut.empty()) GTEST_SKIP() << vxtest::casesNeedingRoot(leftOut);
}

TEST(KsBundle, TheFrameworkBundleServesCompiledInResourcesAsDataAndAsFiles) {
    vxtest::TempDir caches;
    std::optional<std::string> saved;
    if (const char* old = std::getenv("XDG_CACHE_HOME")) saved = old;
    // Set before a resource path is asked for, so that the files written out land in the temporary
    // folder and not in the user's own cache.
    setenv("XDG_CACHE_HOME", caches.str().c_str(), 1);
    KsBundle* framework = KsBundle::frameworkBundle();
    EXPECT_EQ(framework->bundleIdentifier(), std::string("org.vexilo.framework"));
    EXPECT_EQ(KsBundle::bundleWithIdentifier("org.vexilo.framework"), framework);
    EXPECT_EQ(framework->objectForInfoDictionaryKey(KsBundleVersionKey), KsValue("0.1.0"));
    ASSERT_NE(framework->infoDictionary().findString(KsBundleIdentifierKey), nullptr);
    EXPECT_EQ(*framework->infoDictionary().findString(KsBundleIdentifierKey), "org.vexilo.framework");
    Ref<KsError> error;
    // The framework bundle has no executable of its own, so loading it fails with the same code as
    // a plug-in whose file is absent.
    EXPECT_FALSE(framework->load(&error));
    EXPECT_EQ(error->code(), KsBundleErrorNoExecutable);
    auto data = framework->dataForResource("Bundle", "plist");
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), KsResources::contents(*KsResources::find("Bundle.plist")));
    auto path = framework->pathForResource("Bundle", "plist");
    ASSERT_TRUE(path);
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    EXPECT_EQ(path->rfind(caches.str() + "/vexilo/", 0), 0u) << *path;
    EXPECT_EQ(vxtest::readFile(*path), std::string(data->begin(), data->end()));
    // A damaged copy on disk is written again.
    vxtest::writeFile(*path, "garbage");
    // Asking again compares or rewrites the copy but must give the same path, so a path handed out
    // earlier stays good.
    EXPECT_EQ(framework->pathForResource("Bundle", "plist"), path);
    EXPECT_EQ(vxtest::readFile(*path), std::string(data->begin(), data->end()));
    EXPECT_FALSE(framework->pathForResource("Missing", "xml"));
    EXPECT_FALSE(framework->dataForResource("Bundle", "plist", ".."));
    saved ? setenv("XDG_CACHE_HOME", saved->c_str(), 1) : unsetenv("XDG_CACHE_HOME");
}

TEST(KsBundle, TheMainBundleIdentifierComesFromTheHostOrTheEnvironment) {
    KsBundle* main = KsBundle::mainBundle();
    // The environment is consulted at each call: the identifier appears as soon as the variable is
    // set and goes when it is unset, although main was obtained before either.
    setenv("VEXILO_HOST_BUNDLE_ID", "org.example.host", 1);
    EXPECT_EQ(main->bundleIdentifier(), std::string("org.example.host"));
    EXPECT_EQ(KsBundle::bundleWithIdentifier("org.example.host"), main);
    unsetenv("VEXILO_HOST_BUNDLE_ID");
    EXPECT_FALSE(main->bundleIdentifier());
    KsBundle::setMainBundleIdentifier("org.example.other");
    EXPECT_EQ(main->bundleIdentifier(), std::string("org.example.other"));
    // An empty identifier clears the one set before, which also leaves the process as the test
    // found it.
    KsBundle::setMainBundleIdentifier("");
    EXPECT_FALSE(main->bundleIdentifier());
}
