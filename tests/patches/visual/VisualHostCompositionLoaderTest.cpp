#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "patches/services/VXInfoPatches.h"
#include "patches/values/flow/VXSplitter.h"
#include "patches/visual/VXPatchRenderer.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/url/KsURL.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionRepository.h"
#include "runtime/VXScalarPorts.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/services/ServiceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/TestSupport.h"

using vxtest::LogCapture;
using vxtest::LoopbackHTTPServer;

namespace {

// A composition whose root publishes a number input "in" that it hands to its number output "out".
KsDictionary passThrough() {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXSplitter> s = GFNode::make<VXSplitter>();
    EXPECT_TRUE(root->addSubpatch(s.get()));
    s->setPortClass(VXNumberPort::staticClass());
    EXPECT_TRUE(root->createProxyPortWithOriginalPort(s->inputPort(), std::string("in")));
    EXPECT_TRUE(root->createProxyPortWithOriginalPort(s->outputPort(), std::string("out")));
    std::optional<KsDictionary> c = VXPatchToComposition(root.get());
    EXPECT_TRUE(c);
    return c ? *c : KsDictionary();
}

std::string write(const vxtest::TempDir& dir, const std::string& name, const KsDictionary& composition) {
    std::string path = dir.str() + "/" + name;
    EXPECT_TRUE(VXCompositionToFile(&composition, path));
    return path;
}

// The loader's limit for remote loads, shortened for the life of the object.
struct RemoteTimeLimit {
    explicit RemoteTimeLimit(double seconds) { VXPatchRenderer::setRemoteCompositionTimeLimitForTesting(seconds); }
    ~RemoteTimeLimit() { VXPatchRenderer::setRemoteCompositionTimeLimitForTesting(0); }
};

struct LoaderRig {
    LoaderRig() { loader = rig.add<VXPatchRenderer>(); }
    // Mirrors "in" and "out" and probes the output, so the loader runs every frame.
    void mirror() {
        ASSERT_TRUE(loader->_addInput(VXNumberPort::staticClass(), "in"));
        ASSERT_TRUE(loader->_addOutput(VXNumberPort::staticClass(), "out"));
        rig.probe(loader->portForKey("out"));
    }
    double through(double value) {
        static_cast<VXNumberPort*>(loader->portForKey("in"))->setDoubleValue(value);
        rig.frame(t);
        t += 1.0 / 60;
        return static_cast<VXNumberPort*>(loader->portForKey("out"))->doubleValue();
    }
    ValueRig rig;
    VXPatchRenderer* loader = nullptr;
    double t = 0;
};

}  // namespace

TEST(VisualHostCompositionLoader, RunsAFileCompositionAndMirrorsItsPublishedPorts) {
    vxtest::TempDir dir;
    const std::string path = write(dir, "pass.vxc", passThrough());
    LoaderRig r;
    r.mirror();
    r.loader->inputPath->setStringValue(path);
    EXPECT_EQ(r.through(4.5), 4.5);
    ASSERT_TRUE(r.loader->compositionPatch());
    EXPECT_EQ(r.through(-2), -2);
    EXPECT_TRUE(r.loader->mappedPortForKey("in"));

    // Mirrors that do not match the loaded root by side or by family map to nothing.
    EXPECT_FALSE(r.loader->_addInput(VXNumberPort::staticClass(), "out"));  // key in use
    r.loader->_removeOutputForKey("out");
    r.loader->_removeInputForKey("in");
    EXPECT_FALSE(r.loader->portForKey("out"));
    EXPECT_TRUE(r.loader->_addInput(VXNumberPort::staticClass(), "out"));
    EXPECT_TRUE(r.loader->_addInput(VXStringPort::staticClass(), "in"));
    EXPECT_FALSE(r.loader->mappedPortForKey("out"));
    EXPECT_FALSE(r.loader->mappedPortForKey("in"));
    r.loader->_removeInputForKey("out");
    r.loader->_removeInputForKey("in");
    r.mirror();
    EXPECT_FALSE(r.loader->_addInput(VXPort::staticClass(), "other"));
    EXPECT_FALSE(r.loader->_addInput(nullptr, "other"));

    // The same path again keeps the loaded root; an empty one unloads it.
    VXPatch* loaded = r.loader->compositionPatch();
    r.loader->inputPath->setStringValue(std::string(path));
    r.through(1);
    EXPECT_EQ(r.loader->compositionPatch(), loaded);
    r.loader->inputPath->setStringValue("");
    r.through(1);
    EXPECT_FALSE(r.loader->compositionPatch());
}

TEST(VisualHostCompositionLoader, LoadFailuresAreLoggedAndLeaveTheLoaderEmpty) {
    vxtest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "junk");
    {
        FILE* f = fopen((dir.str() + "/bad.vxc").c_str(), "w");
        fputs("not a composition", f);
        fclose(f);
    }
    for (std::string location : {dir.str() + "/missing.vxc", dir.str() + "/bad.vxc", std::string("nowhere-id")}) {
        LogCapture log;
        LoaderRig r;
        r.mirror();
        r.loader->inputPath->setStringValue(location);
        EXPECT_EQ(r.through(3), 0) << location;
        EXPECT_FALSE(r.loader->compositionPatch()) << location;
        EXPECT_TRUE(log.containsText("Composition loading at")) << location;
    }
}

TEST(VisualHostCompositionLoader, LoadersOfOneContextShareTheParsedFile) {
    vxtest::TempDir dir;
    const std::string path = write(dir, "pass.vxc", passThrough());
    LoaderRig r;
    r.mirror();
    auto* second = r.rig.add<VXPatchRenderer>();
    ASSERT_TRUE(second->_addInput(VXNumberPort::staticClass(), "in"));
    ASSERT_TRUE(second->_addOutput(VXNumberPort::staticClass(), "out"));
    r.rig.probe(second->portForKey("out"));
    r.loader->inputPath->setStringValue(path);
    EXPECT_EQ(r.through(7), 7);
    // Gone from disk: the second loader builds its own root from the first one's dictionary.
    std::filesystem::remove(path);
    second->inputPath->setStringValue(path);
    static_cast<VXNumberPort*>(second->portForKey("in"))->setDoubleValue(8);
    r.through(7);
    ASSERT_TRUE(second->compositionPatch());
    EXPECT_NE(second->compositionPatch(), r.loader->compositionPatch());
    EXPECT_EQ(static_cast<VXNumberPort*>(second->portForKey("out"))->doubleValue(), 8);
    std::optional<VXPatchRenderer::SharedLoads> shared = VXPatchRenderer::sharedLoadsOfContext(r.rig.context.get());
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->loaders, 2u);
    EXPECT_EQ(shared->compositions, 1u);
    EXPECT_EQ(shared->reads, 1u);
    EXPECT_EQ(shared->roots, 2u);
    EXPECT_EQ(shared->patches, 4u) << "two roots of one splitter each";

    // The first loader unloads: its root's patches leave the account, the file stays for the second.
    r.loader->inputPath->setStringValue("");
    r.through(7);
    shared = VXPatchRenderer::sharedLoadsOfContext(r.rig.context.get());
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->compositions, 1u);
    EXPECT_EQ(shared->roots, 1u);
    EXPECT_EQ(shared->patches, 2u);

    // Cleanup takes the entries away with the last loader.
    r.rig.context->stopRenderingPatch(r.rig.root.get());
    EXPECT_FALSE(VXPatchRenderer::sharedLoadsOfContext(r.rig.context.get()));
    EXPECT_FALSE(r.rig.context->userInfo().find(VXPatchRenderer::kCacheKey));
}

// The information patches of a context keep a table of their own beside the loaders'.
TEST(VisualHostCompositionLoader, LoadersAndInformationPatchesShareAContext) {
    vxtest::TempDir dir;
    const std::string path = write(dir, "pass.vxc", passThrough());
    LoaderRig r;
    r.mirror();
    auto* info = r.rig.add<VXPatchInfo>();
    r.rig.probe(info->outputInputList);
    info->inputPath->setStringValue(path);
    r.loader->inputPath->setStringValue(path);
    EXPECT_EQ(r.through(3), 3);
    ASSERT_TRUE(info->outputInputList->structureValue());
    EXPECT_EQ(info->outputInputList->structureValue()->count(), 1u);
    r.rig.context->stopRenderingPatch(r.rig.root.get());
    EXPECT_FALSE(r.rig.context->userInfo().find(VXPatchRenderer::kCacheKey));
    EXPECT_FALSE(r.rig.context->userInfo().find(VXPatchInfo::kCompositionCacheKey));
}

TEST(VisualHostCompositionLoader, RemoteCompositionsAlwaysBuildInSafeMode) {
    LoopbackHTTPServer server;
    KsDictionary composition = passThrough();
    std::optional<KsBytes> data = VXCompositionToData(&composition);
    ASSERT_TRUE(data);
    server.set("/pass.vxc", LoopbackHTTPServer::ok({std::string(data->begin(), data->end())}, true));
    vxtest::TempDir dir;
    const std::string path = write(dir, "pass.vxc", composition);
    struct Case {
        std::string location;
        bool safe;
    } cases[] = {{server.url("/pass.vxc"), true}, {path, false}};
    for (const Case& c : cases) {
        LoaderRig r;
        r.mirror();
        r.loader->inputPath->setStringValue(c.location);
        EXPECT_EQ(r.through(5), 5) << c.location;
        ASSERT_TRUE(r.loader->compositionPatch()) << c.location;
        KsDictionary options = r.loader->compositionPatch()->resourceOptions();
        EXPECT_EQ(options.findBool(VXCompositionEnableSafeModeOption).value_or(false), c.safe) << c.location;
        EXPECT_TRUE(options.find(VXCompositionURLOption)) << c.location;
    }
}

TEST(VisualHostCompositionLoader, ARemotePeerThatStallsFailsTheLoadWithinSeconds) {
    // The answer sends its first half, then nothing for far longer than the loader waits (it
    // would arrive whole after the pause); the loader's limit is shortened for the test.
    constexpr double kLimit = 0.5;
    RemoteTimeLimit limit(kLimit);
    LoopbackHTTPServer server;
    KsDictionary composition = passThrough();
    std::optional<KsBytes> data = VXCompositionToData(&composition);
    ASSERT_TRUE(data);
    const std::string text(data->begin(), data->end());
    server.set("/stall.vxc",
               LoopbackHTTPServer::ok({text.substr(0, text.size() / 2), text.substr(text.size() / 2)}, true, 20000));
    LoaderRig r;
    r.mirror();
    r.loader->inputPath->setStringValue(server.url("/stall.vxc"));
    const auto start = std::chrono::steady_clock::now();
    r.through(5);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(r.loader->compositionPatch());
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/stall.vxc"}));
    // The loader's clock rounds its waits a little, so only half the limit is certain.
    EXPECT_GE(took, kLimit / 2) << "the load gave up long before its limit";
    EXPECT_LT(took, 10) << "the load waited for the stalled peer";
}

TEST(VisualHostCompositionLoader, ACompositionLoadingItselfNestsTwoLevelsDeep) {
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/self.vxc";
    {
        Ref<VXPatch> root = GFNode::make<VXPatch>();
        Ref<VXPatchRenderer> inner = GFNode::make<VXPatchRenderer>();
        ASSERT_TRUE(root->addSubpatch(inner.get()));
        inner->inputPath->setStringValue(path);
        write(dir, "self.vxc", *VXPatchToComposition(root.get()));
    }
    LogCapture log;
    LoaderRig r;
    r.loader->inputPath->setStringValue(path);
    r.rig.frame(0);
    r.rig.frame(1);
    VXPatch* level1 = r.loader->compositionPatch();
    ASSERT_TRUE(level1);
    auto* loader1 = ksCast<VXPatchRenderer>(level1->subpatches().at(0));
    ASSERT_TRUE(loader1 && loader1->compositionPatch());
    auto* loader2 = ksCast<VXPatchRenderer>(loader1->compositionPatch()->subpatches().at(0));
    ASSERT_TRUE(loader2);
    EXPECT_FALSE(loader2->compositionPatch());
    EXPECT_EQ(log.countContaining("Maximum recursion level reached"), 1u);
}

namespace {

// Writes a composition of `loaders` loaders of the file itself beside `others` splitters.
std::string writeSelfLoaders(const vxtest::TempDir& dir, size_t loaders, size_t others) {
    const std::string path = dir.str() + "/self.vxc";
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    for (size_t i = 0; i < loaders; ++i) {
        Ref<VXPatchRenderer> inner = GFNode::make<VXPatchRenderer>();
        EXPECT_TRUE(root->addSubpatch(inner.get()));
        inner->inputPath->setStringValue(path);
    }
    for (size_t i = 0; i < others; ++i) EXPECT_TRUE(root->addSubpatch(GFNode::make<VXSplitter>().get()));
    write(dir, "self.vxc", *VXPatchToComposition(root.get()));
    return path;
}

}  // namespace

// The file of 32 loaders of itself, at the top: 32 roots, then 32 each below them, whose loaders
// stop at the nesting guard. The file is read once, and the table grows by one entry per loader.
TEST(VisualHostCompositionLoader, SelfLoadersFanOutOverOneReadOfTheFile) {
    vxtest::TempDir dir;
    constexpr size_t n = 32;
    const std::string path = writeSelfLoaders(dir, n, 0);
    EXPECT_LT(std::filesystem::file_size(path), 4096u);
    LogCapture log;
    ValueRig rig;
    for (size_t i = 0; i < n; ++i) rig.add<VXPatchRenderer>()->inputPath->setStringValue(path);
    rig.frame(0);
    std::optional<VXPatchRenderer::SharedLoads> shared = VXPatchRenderer::sharedLoadsOfContext(rig.context.get());
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->reads, 1u);
    EXPECT_EQ(shared->compositions, 1u);
    EXPECT_EQ(shared->roots, n + n * n);
    EXPECT_EQ(shared->loaders, n + n * n + n * n * n);
    EXPECT_EQ(shared->patches, (n + n * n) * (n + 1));
    EXPECT_EQ(log.countContaining("Maximum recursion level reached"), n * n * n);
    rig.context->stopRenderingPatch(rig.root.get());
    EXPECT_FALSE(VXPatchRenderer::sharedLoadsOfContext(rig.context.get()));
}

// Two loaders of the file itself beside 17,000 splitters: each load keeps within the patch limit,
// but the three loads together would not, so the last is refused and says why.
TEST(VisualHostCompositionLoader, OneLimitHoldsForARootAndEverythingItLoads) {
    vxtest::TempDir dir;
    const std::string path = writeSelfLoaders(dir, 2, 17000);
    LogCapture log;
    LoaderRig r;
    r.mirror();  // so that the loader runs every frame
    r.loader->inputPath->setStringValue(path);
    r.rig.frame(0);
    VXPatch* level1 = r.loader->compositionPatch();
    ASSERT_TRUE(level1);
    size_t loaded = 0;
    for (size_t i = 0; i < 2; ++i) {
        auto* inner = ksCast<VXPatchRenderer>(level1->subpatches().at(i));
        ASSERT_TRUE(inner);
        loaded += inner->compositionPatch() != nullptr;
    }
    EXPECT_EQ(loaded, 1u);
    EXPECT_GE(log.countContaining("it would create more than 50000 patches"), 1u);
    std::optional<VXPatchRenderer::SharedLoads> shared = VXPatchRenderer::sharedLoadsOfContext(r.rig.context.get());
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->roots, 2u);
    EXPECT_LE(shared->patches, kVXMaxCompositionLoadPatches);

    // Unloading the first level gives everything back: the file loads again in full.
    r.loader->inputPath->setStringValue("");
    r.rig.frame(1);
    shared = VXPatchRenderer::sharedLoadsOfContext(r.rig.context.get());
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->roots, 0u);
    EXPECT_EQ(shared->patches, 0u);
    EXPECT_EQ(shared->bytes, 0u);
    r.loader->inputPath->setStringValue(path);
    r.rig.frame(2);
    shared = VXPatchRenderer::sharedLoadsOfContext(r.rig.context.get());
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->roots, 2u);
}

TEST(VisualHostCompositionLoader, ModesAndMirrorsSaveThroughAFile) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXPatchRenderer> p = GFNode::make<VXPatchRenderer>();
    ASSERT_TRUE(root->addSubpatch(p.get()));
    p->setExecutionMode(kVXExecutionModeProvider);
    p->setHasTimebase(false);
    ASSERT_TRUE(p->_addInput(VXNumberPort::staticClass(), "in"));
    ASSERT_TRUE(p->_addInput(VXStringPort::staticClass(), "\"name\""));
    ASSERT_TRUE(p->_addOutput(VXNumberPort::staticClass(), "out"));
    static_cast<VXNumberPort*>(p->portForKey("in"))->setDoubleValue(2.5);
    Ref<VXPatch> loaded = vxtest::throughFile(root.get());
    ASSERT_TRUE(loaded);
    auto* back = ksCast<VXPatchRenderer>(loaded->subpatches().at(0));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->executionMode(), kVXExecutionModeProvider);
    EXPECT_FALSE(back->hasTimebase());
    EXPECT_EQ(back->compositionInputs(), p->compositionInputs());
    EXPECT_EQ(back->compositionOutputs(), p->compositionOutputs());
    EXPECT_EQ(static_cast<VXNumberPort*>(back->portForKey("in"))->doubleValue(), 2.5);
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(loaded.get())), vxtest::asXML(VXPatchToComposition(root.get())));

    // A consumer has no outputs; a mode outside the three is ignored.
    back->setExecutionMode(kVXExecutionModeConsumer);
    EXPECT_EQ(back->outputCount(), 0u);
    EXPECT_FALSE(back->_addOutput(VXNumberPort::staticClass(), "out"));
    back->setExecutionMode(7);
    EXPECT_EQ(back->executionMode(), kVXExecutionModeConsumer);
    EXPECT_EQ(back->inputCount(), 2u);

    // Replacing the list keeps what stays and drops the rest, the first entry included.
    KsArray only;
    KsDictionary entry;
    entry.set("class", KsValue(std::string("VXStringPort")));
    entry.set("name", KsValue(std::string("\"name\"")));
    only.push_back(KsValue(entry));
    back->setCompositionInputs(only);
    EXPECT_EQ(back->compositionInputs(), only);
    EXPECT_FALSE(back->portForKey("in"));
}

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;  // class, key

Entries entriesOf(const KsArray& list) {
    Entries out;
    for (const KsValue& v : list) {
        const KsDictionary* d = v.getIfDictionary();
        out.emplace_back(d && d->findString("class") ? *d->findString("class") : "",
                         d && d->findString("name") ? *d->findString("name") : "");
    }
    return out;
}

// A repository over library domains of the test's own, used by every loader while it lives.
struct TestRepository {
    TestRepository() {
        for (const char* d : {"/user", "/local", "/system"})
            std::filesystem::create_directories(dir.str() + d + "/Compositions");
        setenv("VEXILO_LIBRARY_DOMAINS", (dir.str() + "/user:" + dir.str() + "/local:" + dir.str() + "/system").c_str(),
               1);
        setenv("XDG_CACHE_HOME", (dir.str() + "/caches").c_str(), 1);
    }
    VXCompositionRepository* make() {
        repository = VXCompositionRepository::makeForTesting(KsDictionary{{"noAutoUpdate", true}});
        VXPatchRenderer::setCompositionRepositoryForTesting(repository.get());
        return repository.get();
    }
    ~TestRepository() {
        VXPatchRenderer::setCompositionRepositoryForTesting(nullptr);
        unsetenv("VEXILO_LIBRARY_DOMAINS");
        unsetenv("XDG_CACHE_HOME");
    }
    vxtest::TempDir dir;
    Ref<VXCompositionRepository> repository;
};

}  // namespace

// A repository identifier loads the catalogue's composition, whose root knows its file's URL.
TEST(VisualHostCompositionLoader, LoadsACompositionOfTheRepositoryByIdentifier) {
    TestRepository test;
    write(test.dir, "user/Compositions/Pass.vxc", passThrough());
    VXCompositionRepository* repository = test.make();
    ASSERT_TRUE(repository->compositionWithIdentifier(std::string("pass")));
    LoaderRig r;
    r.mirror();
    r.loader->inputPath->setStringValue("pass");
    EXPECT_EQ(r.through(6.25), 6.25);
    ASSERT_TRUE(r.loader->compositionPatch());
    KsDictionary options = r.loader->compositionPatch()->resourceOptions();
    const KsValue* url = options.find(VXCompositionURLOption);
    ASSERT_TRUE(url && url->getIfObject<KsURL>());
    EXPECT_EQ(url->getIfObject<KsURL>()->path(), test.dir.str() + "/user/Compositions/Pass.vxc");
    EXPECT_FALSE(options.findBool(VXCompositionEnableSafeModeOption).value_or(false));
}

// A protocol sets the mode (consumer when it allows consumers), the inputs it lists (required,
// then optional, each by key) and, for the filter and feed protocols only, the outputs; the pace
// and audio-peak inputs take values from 0 to 1. A protocol nobody registered changes nothing.
TEST(VisualHostCompositionLoader, AutoconfiguresFromAProtocol) {
    TestRepository test;
    VXCompositionRepository* repository = test.make();
    repository->registerProtocol(
        std::string("org.vexilo.test.plain"),
        KsDictionary{{"allowConsumers", false}, {"requiredInputKeys", KsDictionary{{"level", "VXNumberPort"}}}});
    struct Case {
        const char* protocol;
        int32_t mode;
        Entries inputs;
        std::optional<Entries> outputs;  // none: kept as they were
    } cases[] = {
        {VXCompositionProtocolImageFilter,
         kVXExecutionModeProcessor,
         {{"VXPixmorphPort", VXCompositionInputImageKey},
          {"VXBooleanPort", VXCompositionInputPreviewModeKey},
          {"VXNumberPort", VXCompositionInputXKey},
          {"VXNumberPort", VXCompositionInputYKey}},
         Entries{{"VXPixmorphPort", VXCompositionOutputImageKey}}},
        {VXCompositionProtocolMusicVisualizer,
         kVXExecutionModeConsumer,
         {{"VXNumberPort", VXCompositionInputAudioPeakKey},
          {"VXStructurePort", VXCompositionInputAudioSpectrumKey},
          {"VXStructurePort", VXCompositionInputTrackInfoKey},
          {"VXNumberPort", VXCompositionInputTrackPositionKey},
          {"VXBooleanPort", VXCompositionInputTrackSignalKey}},
         Entries{}},
        {"org.vexilo.test.plain", kVXExecutionModeProcessor, {{"VXNumberPort", "level"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        Ref<VXPatchRenderer> p = GFNode::make<VXPatchRenderer>();
        p->setExecutionMode(kVXExecutionModeProvider);
        ASSERT_TRUE(p->_addInput(VXNumberPort::staticClass(), "old"));
        ASSERT_TRUE(p->_addOutput(VXNumberPort::staticClass(), "kept"));
        p->autoconfigureWithProtocol(c.protocol);
        EXPECT_EQ(p->executionMode(), c.mode);
        EXPECT_EQ(entriesOf(p->compositionInputs()), c.inputs);
        EXPECT_EQ(entriesOf(p->compositionOutputs()), c.outputs.value_or(Entries{{"VXNumberPort", "kept"}}));
        for (size_t i = 0; i < p->inputCount(); ++i) EXPECT_TRUE(p->_inputAtIndex(i)->key());
    }
    Ref<VXPatchRenderer> p = GFNode::make<VXPatchRenderer>();
    p->autoconfigureWithProtocol("org.vexilo.test.unknown");
    EXPECT_EQ(p->executionMode(), kVXExecutionModeProcessor);
    EXPECT_EQ(p->inputCount(), 0u);

    // The range of the pace and audio-peak inputs, however they are added.
    struct Range {
        const char* key;
        double min, max;
    } ranges[] = {{VXCompositionInputPaceKey, 0, 1},
                  {VXCompositionInputAudioPeakKey, 0, 1},
                  {VXCompositionInputXKey, NAN, NAN}};  // unbounded
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.key);
        ASSERT_TRUE(p->_addInput(VXNumberPort::staticClass(), r.key));
        auto* port = static_cast<VXNumberPort*>(p->portForKey(r.key));
        auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
        EXPECT_PRED2(same, port->minDoubleValue(), r.min);
        EXPECT_PRED2(same, port->maxDoubleValue(), r.max);
        port->setDoubleValue(5);
        EXPECT_EQ(port->doubleValue(), std::isnan(r.max) ? 5.0 : r.max);
    }
}

// A patch gives its mode and its ports: mirrors of keys it lacks go (the first one included), a
// mirror of another family is replaced, matching ones stay, and the inputs take its values.
TEST(VisualHostCompositionLoader, AutoconfiguresFromAPatch) {
    Ref<VXPatch> model = GFNode::make<VXPatch>();
    Ref<VXSplitter> number = GFNode::make<VXSplitter>(), text = GFNode::make<VXSplitter>();
    ASSERT_TRUE(model->addSubpatch(number.get()));
    ASSERT_TRUE(model->addSubpatch(text.get()));
    number->setPortClass(VXNumberPort::staticClass());
    text->setPortClass(VXStringPort::staticClass());
    ASSERT_TRUE(model->createProxyPortWithOriginalPort(number->inputPort(), std::string("a")));
    ASSERT_TRUE(model->createProxyPortWithOriginalPort(text->inputPort(), std::string("b")));
    ASSERT_TRUE(model->createProxyPortWithOriginalPort(number->outputPort(), std::string("c")));
    ASSERT_TRUE(number->inputPort()->setValue(KsValue(3.5)));
    ASSERT_TRUE(text->inputPort()->setValue(KsValue("hello")));

    Ref<VXPatchRenderer> p = GFNode::make<VXPatchRenderer>();
    ASSERT_TRUE(p->_addInput(VXNumberPort::staticClass(), "gone"));
    ASSERT_TRUE(p->_addInput(VXStringPort::staticClass(), "a"));
    ASSERT_TRUE(p->_addInput(VXStringPort::staticClass(), "b"));
    ASSERT_TRUE(p->_addOutput(VXNumberPort::staticClass(), "other"));
    VXPort* kept = p->_inputAtIndex(2);
    p->autoconfigureWithPatch(model.get());
    EXPECT_EQ(p->executionMode(), model->_executionMode());
    EXPECT_EQ(entriesOf(p->compositionInputs()), (Entries{{"VXStringPort", "b"}, {"VXNumberPort", "a"}}));
    EXPECT_EQ(entriesOf(p->compositionOutputs()), (Entries{{"VXNumberPort", "c"}}));
    EXPECT_EQ(p->portForKey("b"), kept);
    EXPECT_EQ(static_cast<VXNumberPort*>(p->portForKey("a"))->doubleValue(), 3.5);
    EXPECT_EQ(static_cast<VXStringPort*>(p->portForKey("b"))->stringValue(), "hello");
    EXPECT_THROW(p->autoconfigureWithPatch(nullptr), KsException);

    // A list naming a key with another class replaces its port.
    KsArray list;
    list.push_back(KsValue(KsDictionary{{"class", "VXBooleanPort"}, {"name", "a"}}));
    p->setCompositionInputs(list);
    EXPECT_EQ(entriesOf(p->compositionInputs()), (Entries{{"VXBooleanPort", "a"}}));
}

// The example composition (written by python's plistlib) runs iterations.vxc beside it through
// the command-line renderer, which gives the file's location to relative paths; the mirrored
// input takes the value set on the published input.
TEST(VisualHostCompositionLoaderFile, TheExampleRunsItsNeighbourThroughTheCommandLine) {
    struct Case {
        const char* set;
        const char* want;
    } cases[] = {{"", "\"outputs\": {\"lastIndex\": 4, \"lastPosition\": 1}"},
                 {"--set iterations=8 ", "\"outputs\": {\"lastIndex\": 7, \"lastPosition\": 1}"}};
    for (const Case& c : cases) {
        std::string out;
        ASSERT_EQ(vxtest::runCommand(std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render --strict --json " + c.set +
                                         VX_TEST_SOURCE_DIR + "/examples/composition-loader.vxc",
                                     &out),
                  0)
            << out;
        EXPECT_NE(out.find(c.want), std::string::npos) << out;
    }
}
