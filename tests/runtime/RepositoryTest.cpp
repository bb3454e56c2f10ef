/*
 * Builds composition repositories over temporary library folders and checks what they catalogue,
 * cache, filter and announce. One Environment per process owns the user, local, system and cache
 * folders; the environment variables must point at them before a repository is made. The
 * Repository fixture does that, empties the folders for each test and by default turns automatic
 * updates off. WatchedRepository leaves updates on and counts notifications, which the thread
 * tests receive by running the main run loop while they wait.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "graph/VXLocalization.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/files/KsBundle.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionRepository.h"
#include "runtime/VXProxyPort.h"
#include "tests/runtime/CompositionTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// Library domains and a caches folder of their own, for the whole process: the display order
// and the host identifier are read once.
struct Environment {
    vxtest::TempDir root;
    std::string user, local, system, caches;
    Environment() {
        user = root.str() + "/user";
        local = root.str() + "/local";
        system = root.str() + "/system";
        caches = root.str() + "/caches";
        for (const std::string& d : {user, local, system}) KsFileManager::createDirectory(d + "/Compositions", true);
        // Puts "b" before "a", against the alphabet, so that the sorting test can tell this order
        // from a plain sort by identifier.
        KsBytes order =
            *KsPropertyListSerialization::dataWithPropertyList(KsValue(KsArray{"b", "a"}), KsPropertyListFormat::XML);
        KsFileManager::writeAtomically(system + "/Compositions/DefaultOrder.plist", order);
        // Translates "Glow" to "Lueur". The file lies in the system domain, and a system
        // composition named "Glow" is expected to show the translation.
        KsBytes localization = *KsPropertyListSerialization::dataWithPropertyList(
            KsValue(KsDictionary{{"nameTable", KsDictionary{{"_LOCALIZABLE_", KsDictionary{{"Glow", "Lueur"}}}}}}),
            KsPropertyListFormat::XML);
        KsFileManager::createDirectory(system + "/Compositions/.Localization.bundle/Resources", true);
        KsFileManager::writeAtomically(system + "/Compositions/.Localization.bundle/Resources/Localizable.plist",
                                       localization);
        // This identifier returns in two places: in the cache's file name and in the
        // "excludedHosts" entry of the query test.
        KsBundle::setMainBundleIdentifier("org.vexilo.tests.host");
    }
};

// Removes just the files recognised as compositions, so the display order and the localization
// bundle, written once per process, survive the cleaning between tests. A folder that can't be
// listed counts as empty.
void removeCompositions(const std::string& folder) {
    std::vector<std::string> names = KsFileManager::contentsOfDirectory(folder).value_or(std::vector<std::string>());
    for (const std::string& name : names)
        if (VXFileIsComposition(name)) KsFileManager::removeItem(folder + "/" + name);
}

Environment& environment() {
    // Allocated once and never deleted, so the folders and paths remain valid for every test until
    // the process ends.
    static Environment* e = new Environment;
    return *e;
}

// Writes a composition through a temporary file and a rename, as editors save.
void writeComposition(const std::string& path, const KsDictionary& composition) {
    // The temporary file lies outside the Compositions folders, so a scan or a watcher never meets
    // a half-written composition; it appears there complete, in one step. An ASSERT in this helper
    // leaves the helper only, not the test that called it.
    std::string temporary = environment().root.str() + "/pending.vxc";
    ASSERT_TRUE(VXCompositionToFile(&composition, temporary));
    ASSERT_TRUE(KsFileManager::moveItem(temporary, path));
}

// The extra entries are set last, so they can replace the name, the protocols or the root patch as
// well as add new keys.
KsDictionary compositionNamed(const std::string& name, KsArray protocols = {}, KsDictionary extra = {}) {
    KsDictionary c{{"rootPatch", KsDictionary{{"class", "VXPatch"}}}, {"name", name}, {"protocols", protocols}};
    for (const auto& [k, v] : extra) c.set(k, v);
    return c;
}

// Keeps the order of the list, which the sorting test relies on. A composition without an
// identifier appears as "(null)" instead of being dropped.
std::vector<std::string> identifiers(const VXCompositionRepository::Compositions& list) {
    std::vector<std::string> out;
    for (const Ref<VXComposition>& c : list) out.push_back(c->identifier().value_or("(null)"));
    return out;
}

class Repository : public ::testing::Test {
protected:
    void SetUp() override {
        vxtest::registerCompositionTestPatches();
        Environment& e = environment();
        setenv("VEXILO_LIBRARY_DOMAINS", (e.user + ":" + e.local + ":" + e.system).c_str(), 1);
        setenv("XDG_CACHE_HOME", e.caches.c_str(), 1);
        // Comes after the domains are set, so that strings are looked up in the test folders and
        // not in what was loaded before.
        GetLocalizedStringResetForTesting();
        for (const std::string& d : {e.user, e.local, e.system}) removeCompositions(d + "/Compositions");
        // Without this a new repository could start from the cache that an earlier test left
        // behind.
        KsFileManager::removeItem(e.caches);
    }
    void TearDown() override {
        unsetenv("VEXILO_LIBRARY_DOMAINS");
        unsetenv("XDG_CACHE_HOME");
        // Follows the removal of the variables, so that text from the test domains does not stay
        // in use.
        GetLocalizedStringResetForTesting();
    }
    Environment& env() { return environment(); }
    // A dictionary passed in replaces the default as a whole, so callers with options of their own
    // must repeat "noAutoUpdate" to keep updates off.
    Ref<VXCompositionRepository> make(KsDictionary options = {{"noAutoUpdate", true}}) {
        return VXCompositionRepository::makeForTesting(options);
    }
};

// Five compositions give four identifiers. The identifier is the file name in lower case without
// its extension, with a slash in front for the system domain. The user's Glow.xml and the local
// glow.vxc both come to "glow", and the user's wins because its domain is listed first. The system
// files become "/blur" and "/glow" and so don't collide with the user's.
TEST_F(Repository, CataloguesFoldersWithIdentifiersByDomain) {
    writeComposition(env().user + "/Compositions/Blur.vxc", compositionNamed("User Blur"));
    writeComposition(env().system + "/Compositions/Blur.vxc", compositionNamed("System Blur"));
    writeComposition(env().user + "/Compositions/Glow.xml", compositionNamed("User Glow"));
    writeComposition(env().local + "/Compositions/glow.vxc", compositionNamed("Local Glow"));
    writeComposition(env().system + "/Compositions/Glow.vxc", compositionNamed("Glow"));
    vxtest::writeFile(env().user + "/Compositions/readme.txt", "ignored");
    Ref<VXCompositionRepository> repository = make();
    std::vector<std::string> ids = identifiers(repository->allCompositions());
    // The order of the catalogue is not under test here. Sorted, the slash comes before the
    // letters.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"/blur", "/glow", "blur", "glow"}));
    Ref<VXComposition> glow = repository->compositionWithIdentifier(std::string("glow"));
    ASSERT_TRUE(glow);
    EXPECT_EQ(*glow->attributes()->findString("name"), "User Glow");
    EXPECT_EQ(glow->filePath(), env().user + "/Compositions/Glow.xml");
    Ref<VXComposition> builtIn = repository->compositionWithIdentifier(std::string("/glow"));
    EXPECT_EQ(*builtIn->attributes()->findString("name"), "Lueur");
    EXPECT_EQ(builtIn->attributes()->findBool(VXCompositionAttributeBuiltInKey), true);
    EXPECT_EQ(*builtIn->attributes()->findString(VXCompositionAttributeSourceKey), "File");
    // A missing identifier is a caller's error and throws, whereas an identifier that is not in
    // the catalogue just gives null.
    EXPECT_THROW(repository->compositionWithIdentifier(std::nullopt), KsException);
    EXPECT_NE(repository->description().find("| compositions = 4>"), std::string::npos);
}

TEST_F(Repository, LeavesOutCompositionFilesOthersCouldChange) {
    std::string folder = env().user + "/Compositions";
    writeComposition(folder + "/kept.vxc", compositionNamed("Kept"));
    writeComposition(folder + "/open.vxc", compositionNamed("Open"));
    // Without the right to hand a file to another user there is no foreign file to leave out.
    const bool foreign = vxtest::canGiveFilesAway();
    if (foreign) {
        writeComposition(folder + "/foreign.vxc", compositionNamed("Foreign"));
        // Ownership and modes are changed after writing, because writeComposition puts a new file
        // in place each time.
        ASSERT_EQ(chown((folder + "/foreign.vxc").c_str(), vxtest::kStrangerUid, 0), 0);
    }
    ASSERT_EQ(chmod((folder + "/open.vxc").c_str(), 0666), 0);
    Ref<VXCompositionRepository> repository = make();
    // The list is the same with and without the foreign file, so this check holds whether or not
    // the owner could be changed.
    EXPECT_EQ(identifiers(repository->allCompositions()), (std::vector<std::string>{"kept"}));
    // A cached entry is dropped once its file is no longer safe.
    ASSERT_EQ(chmod((folder + "/kept.vxc").c_str(), 0666), 0);
    // A second repository is made while the cache of the first exists, so "kept" must be dropped
    // although it was catalogued a moment ago.
    EXPECT_TRUE(identifiers(make()->allCompositions()).empty());
    // A folder open to others gives nothing at all.
    ASSERT_EQ(chmod((folder + "/kept.vxc").c_str(), 0644), 0);
    // The file has its good mode back by now, so the folder's mode alone must empty the catalogue.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    EXPECT_TRUE(identifiers(make()->allCompositions()).empty());
    // Later tests share this folder, so its mode has to be restored. The check below also shows
    // that the file returns once the folder is in order.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(identifiers(make()->allCompositions()), (std::vector<std::string>{"kept"}));
    if (!foreign) GTEST_SKIP() << vxtest::casesNeedingRoot({"foreign.vxc"});
}

TEST_F(Repository, WritesAndReadsItsCacheOnlyForItsOwnFolders) {
    writeComposition(env().user + "/Compositions/A.vxc", compositionNamed("A"));
    std::string cache;
    {
        // The inner block releases this repository before its cache is read and replaced; only the
        // path is kept.
        Ref<VXCompositionRepository> first = make();
        cache = first->cachePath();
    }
    ASSERT_EQ(KsString::lastPathComponent(cache), "VXCompositionRepository-org.vexilo.tests.host.cache");
    std::optional<KsBytes> bytes = KsFileManager::readFile(cache);
    ASSERT_TRUE(bytes);
    std::optional<KsValue> root = KsKeyedUnarchiver::unarchiveObjectWithData(*bytes, {VXComposition::staticClass()});
    ASSERT_TRUE(root && root->getIfDictionary());
    // The forged cache below must carry the same number, or it would be ignored before its entries
    // were looked at.
    EXPECT_EQ(root->getIfDictionary()->findInt("version"), 13);
    ASSERT_EQ(root->getIfDictionary()->findArray("compositions")->size(), 1u);

    // A cache entry is taken as it stands when its file is unchanged; one naming a file outside
    // the folders is never taken.
    std::string a = env().user + "/Compositions/A.vxc";
    std::string outside = env().root.str() + "/Elsewhere.vxc";
    writeComposition(outside, compositionNamed("Elsewhere"));
    // Builds an entry without opening the composition. The timestamp is taken from the real file,
    // so the entry looks unchanged, while the name is free to differ from the one in the file.
    auto entry = [](const std::string& identifier, const std::string& path, const std::string& name) {
        VXComposition::Fields f;
        f.identifier = identifier;
        f.backing = KsValue(path);
        f.attributes = KsDictionary{{"name", name}};
        f.protocols = KsArray();
        f.inputKeys = KsArray();
        f.outputKeys = KsArray();
        f.timestamp = KsFileManager::modificationDate(path)->seconds;
        f.stateOK = true;
        return KsValue(VXComposition::_makeWithFields(f));
    };
    // Version and localization both match the current state, which leaves the entries themselves
    // to decide what is accepted.
    KsDictionary forged{{"version", 13},
                        {"localization", *GetLocalizedString(std::nullopt, false)},
                        {"compositions", KsArray{entry("a", a, "From Cache"), entry("elsewhere", outside, "Forged")}}};
    ASSERT_TRUE(KsFileManager::writeAtomically(cache, *KsKeyedArchiver::archivedDataWithRootObject(KsValue(forged))));
    Ref<VXCompositionRepository> second = make();
    // The file says "A", so "From Cache" can only have come from the cache entry.
    EXPECT_EQ(*second->compositionWithIdentifier(std::string("a"))->attributes()->findString("name"), "From Cache");
    // Its timestamp matches its file too, so the location outside the library folders is what
    // rules it out.
    EXPECT_FALSE(second->compositionWithIdentifier(std::string("elsewhere")));

    // Another version is ignored and the catalogue is read from the folders again.
    forged.set("version", 12);
    // Writes the same entries with only the version changed. The third repository must then report
    // "A", the name in the file, and not "From Cache".
    ASSERT_TRUE(KsFileManager::writeAtomically(cache, *KsKeyedArchiver::archivedDataWithRootObject(KsValue(forged))));
    Ref<VXCompositionRepository> third = make();
    EXPECT_EQ(*third->compositionWithIdentifier(std::string("a"))->attributes()->findString("name"), "A");
}

TEST_F(Repository, QueriesByProtocolAttributesAndHostAndSortsByDisplayOrder) {
    KsArray filter{VXCompositionProtocolImageFilter};
    writeComposition(env().user + "/Compositions/a.vxc", compositionNamed("Zeta", filter));
    writeComposition(env().user + "/Compositions/b.vxc", compositionNamed("Yankee", filter));
    writeComposition(env().user + "/Compositions/c.vxc", compositionNamed("alpha", filter));
    writeComposition(env().user + "/Compositions/d.vxc", compositionNamed("Beta", filter));
    writeComposition(env().user + "/Compositions/hidden.vxc",
                     compositionNamed("Hidden", filter, KsDictionary{{"orvanePrivate", true}}));
    writeComposition(
        env().user + "/Compositions/excluded.vxc",
        compositionNamed("Excluded", filter, KsDictionary{{"excludedHosts", KsArray{"org.vexilo.tests.host"}}}));
    writeComposition(
        env().user + "/Compositions/other.vxc",
        compositionNamed("Other", KsArray{VXCompositionProtocolScreenSaver}, KsDictionary{{"category", "Utility"}}));
    Ref<VXCompositionRepository> repository = make();
    // All seven files are catalogued, the private and the excluded one among them; leaving those
    // out is the work of the queries.
    EXPECT_EQ(repository->allCompositions().size(), 7u);

    VXCompositionRepository::SortDescriptors sort = VXCompositionRepository::defaultSortDescriptors();
    // Neither "hidden" nor "excluded" is returned, though both have the protocol. "b" and "a" come
    // first, as the display order lists them, although their names are Yankee and Zeta. The other
    // two follow by name without regard to case: "alpha" before "Beta", where a comparison of
    // bytes would put the capital B first.
    EXPECT_EQ(identifiers(repository->compositionsWithProtocols(filter, std::nullopt, &sort)),
              (std::vector<std::string>{"b", "a", "c", "d"}));
    // Asking for the private attribute explicitly brings the private composition back, and it
    // alone matches.
    EXPECT_EQ(identifiers(repository->compositionsWithProtocols(filter, KsDictionary{{"orvanePrivate", true}})),
              std::vector<std::string>{"hidden"});
    EXPECT_EQ(identifiers(repository->compositionsWithProtocols(std::nullopt, KsDictionary{{"category", "Utility"}})),
              std::vector<std::string>{"other"});
    // An unknown protocol gives an empty result here, whereas doesPatchConformToProtocol throws
    // for one.
    EXPECT_TRUE(repository->compositionsWithProtocols(KsArray{"unknown.protocol"}, std::nullopt).empty());
}

// A refused composition stays in the catalogue. It keeps its attributes, so it can still be shown
// by name, but its input keys are empty.
TEST_F(Repository, SkipsWhatSafeModeOrTheRequiredProtocolRefuses) {
    KsDictionary unsafe = compositionNamed("Unsafe");
    KsDictionary unsafeNode{{"class", "CTUnsafe"}, {"key", "u"}};
    KsDictionary unsafeState{{"nodes", KsArray{KsValue(unsafeNode)}}};
    // Replaces the plain root patch from compositionNamed with one whose state contains a CTUnsafe
    // node, which is what safe mode has to find.
    unsafe.set("rootPatch", KsDictionary{{"class", "VXPatch"}, {"state", unsafeState}});
    writeComposition(env().user + "/Compositions/unsafe.vxc", unsafe);
    writeComposition(env().user + "/Compositions/filter.vxc",
                     compositionNamed("F", KsArray{VXCompositionProtocolImageFilter}));
    Ref<VXCompositionRepository> safe = make(KsDictionary{{"noAutoUpdate", true}, {"safeMode", true}});
    Ref<VXComposition> skipped = safe->compositionWithIdentifier(std::string("unsafe"));
    ASSERT_TRUE(skipped);
    // Reads through the optional, so the keys must be present and empty, not absent.
    EXPECT_TRUE(skipped->inputKeys()->empty());
    EXPECT_EQ(*skipped->attributes()->findString("name"), "Unsafe");

    // Safe mode is off this time. unsafe.vxc declares no protocols and filter.vxc declares the
    // required one, so the two must be treated differently.
    Ref<VXCompositionRepository> required =
        make(KsDictionary{{"noAutoUpdate", true}, {"requiredProtocol", VXCompositionProtocolImageFilter}});
    EXPECT_TRUE(required->compositionWithIdentifier(std::string("unsafe"))->inputKeys()->empty());
    EXPECT_TRUE(required->compositionWithIdentifier(std::string("filter")));
}

TEST_F(Repository, ProtocolsAndConformance) {
    Ref<VXCompositionRepository> repository = make();
    EXPECT_EQ(repository->registeredProtocols().size(), 8u);
    std::optional<KsDictionary> filter =
        repository->descriptionForProtocol(std::string(VXCompositionProtocolImageFilter));
    ASSERT_TRUE(filter);
    EXPECT_EQ(*filter->findString("name"), "Image Filter");
    try {
        repository->registerProtocol(std::string(VXCompositionProtocolImageFilter), KsDictionary());
        // Reached only if registering a protocol for the second time did not throw.
        ADD_FAILURE();
    } catch (const KsException& e) {
        EXPECT_NE(
            e.reason().find("There is already a registered protocol \"org.vexilo.framework.protocol.image-filter\""),
            std::string::npos);
    }
    EXPECT_THROW(repository->registerProtocol(std::string(), KsDictionary()), KsException);

    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<CTProcessor> p = GFNode::make<CTProcessor>();
    root->addNode(p.get(), std::string("p"));
    // Conformance is judged by the ports of the root, so the inner ports are published under the
    // very keys that the protocol names.
    root->createProxyPortWithOriginalPort(p->inputImage, std::string(VXCompositionInputImageKey));
    root->createProxyPortWithOriginalPort(p->outputImage, std::string(VXCompositionOutputImageKey));
    // The optional X, Y and preview-mode inputs are absent: still an image filter.
    EXPECT_TRUE(repository->doesPatchConformToProtocol(root.get(), VXCompositionProtocolImageFilter));
    // The same root fails another protocol, which shows that the answer depends on the protocol
    // asked for.
    EXPECT_FALSE(repository->doesPatchConformToProtocol(root.get(), VXCompositionProtocolGraphicTransition));
    // A present optional port must be of the listed class.
    root->createProxyPortWithOriginalPort(p->inputLabel, std::string(VXCompositionInputXKey));
    // The check ran successfully on this root before the label port was published under the X key.
    // An optional port may be missing, but a wrong one turns the answer around.
    EXPECT_FALSE(repository->doesPatchConformToProtocol(root.get(), VXCompositionProtocolImageFilter));
    EXPECT_THROW(repository->doesPatchConformToProtocol(root.get(), "no.such.protocol"), KsException);
    EXPECT_THROW(repository->doesPatchConformToProtocol(nullptr, VXCompositionProtocolImageFilter), KsException);
}

// A repository over the test domains whose update notifications are counted; the domains, the
// observer and the repository go away with it.
struct WatchedRepository {
    explicit WatchedRepository(double updateDelay) : e(environment()) {
        setenv("VEXILO_LIBRARY_DOMAINS", (e.user + ":" + e.local + ":" + e.system).c_str(), 1);
        setenv("XDG_CACHE_HOME", e.caches.c_str(), 1);
        vxtest::registerCompositionTestPatches();
        removeCompositions(e.user + "/Compositions");
        // Made after the variables are set and the folder is emptied, so that it watches the test
        // folders and old files cause no updates. The options are empty, which leaves automatic
        // updates on.
        repository = VXCompositionRepository::makeForTesting(KsDictionary());
        repository->setUpdateDelayForTesting(updateDelay);
        // Registers for this repository alone, so updates of another one are not counted. The
        // callback holds a pointer to this object, which must therefore stay where it is until the
        // destructor removes the observer.
        KsNotificationCenter::defaultCenter().addObserver(
            &token, std::string(VXCompositionRepositoryDidUpdateNotification), repository.get(),
            [this](const KsNotification&) { ++notifications; });
    }
    ~WatchedRepository() {
        // The observer is removed before the repository is released, so no notification can reach
        // an object that is being destroyed.
        KsNotificationCenter::defaultCenter().removeObserver(&token);
        repository.reset();
        unsetenv("VEXILO_LIBRARY_DOMAINS");
        unsetenv("XDG_CACHE_HOME");
    }
    Environment& e;
    Ref<VXCompositionRepository> repository;
    std::atomic<int> notifications{0};
    // Its address identifies the observer when it is added and removed; the value is never used.
    int token = 0;
};

TEST(RepositoryThreads, NoticesEveryChangeToItsFolders) {
    WatchedRepository watched(0.1);
    Environment& e = watched.e;
    Ref<VXCompositionRepository>& repository = watched.repository;
    std::atomic<int>& notifications = watched.notifications;
    auto waitFor = [&](int count) {
        return vxtest::eventually([&] {
            // Notifications arrive through the main run loop, so it has to be run during the wait
            // or the count would never rise.
            KsRunLoop::main().runUntilIdle();
            // Accepts more than the count asked for, since one change may be announced more than
            // once.
            return notifications.load() >= count;
        });
    };
    writeComposition(e.user + "/Compositions/first.vxc", compositionNamed("First"));
    // Waits for the first update before writing the second file, so that the two changes are not
    // gathered into one scan.
    ASSERT_TRUE(waitFor(1));
    EXPECT_TRUE(repository->compositionWithIdentifier(std::string("first")));
    writeComposition(e.user + "/Compositions/second.vxc", compositionNamed("Second"));
    ASSERT_TRUE(waitFor(2));
    EXPECT_TRUE(repository->compositionWithIdentifier(std::string("second")));
}

// A suite of its own, so that it runs in a process where no earlier repository watched the folders.
TEST(RepositoryBurstThreads, ABurstOfChangesIsScannedOnceTheFoldersAreQuiet) {
    // A second of quiet, twenty times the pause between the changes below.
    const auto quiet = std::chrono::milliseconds(1000);
    // The delay is given in seconds, so the 1000 ms are converted to 1.0.
    WatchedRepository watched(std::chrono::duration<double>(quiet).count());
    Environment& e = watched.e;
    Ref<VXCompositionRepository>& repository = watched.repository;
    std::atomic<int>& notifications = watched.notifications;
    // A change every 50 ms for a second: an update that started at the first change would
    // announce itself long before the last one. A loaded machine can stall between two changes
    // for longer than the quiet time, and then an update in the middle of the burst is right.
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastChange;
    Clock::duration longestPause{};
    for (int i = 0; i < 20; ++i) {
        const Clock::time_point before = Clock::now();
        // Measures from the end of one write to the start of the next. The first round has no
        // earlier change, so it is left out.
        if (i > 0) longestPause = std::max(longestPause, before - lastChange);
        writeComposition(e.user + "/Compositions/burst" + std::to_string(i) + ".vxc", compositionNamed("Burst"));
        lastChange = Clock::now();
        // Gives an update that began too early the chance to be counted during the burst, instead
        // of only after it.
        KsRunLoop::main().runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    KsRunLoop::main().runUntilIdle();
    // The limit is half the quiet time, 500 ms, which leaves a margin: the usual pause is about 50
    // ms, and an update is due only after 1000.
    const bool burstStalled = longestPause >= quiet / 2;
    if (!burstStalled) {
        EXPECT_EQ(notifications.load(), 0);
    }
    // Remembered because a stalled burst may already have been announced; the wait below then
    // needs one notification more than that.
    const int duringBurst = notifications.load();
    vxtest::eventually([&] {
        KsRunLoop::main().runUntilIdle();
        return notifications.load() > duringBurst;
    });
    if (!burstStalled) {
        // Twenty files and one announcement. The exact count is required only if the burst ran
        // without a stall.
        EXPECT_EQ(notifications.load(), 1);
    }
    EXPECT_GT(notifications.load(), duringBurst);
    // Holds with or without a stall: the last update may not come before the folders have been
    // quiet for the full second.
    EXPECT_GE(Clock::now() - lastChange, quiet);
    // One scan has to pick up the whole burst, not just the file whose change set it off.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(repository->compositionWithIdentifier("burst" + std::to_string(i))) << i;
    removeCompositions(e.user + "/Compositions");
}

}  // namespace
