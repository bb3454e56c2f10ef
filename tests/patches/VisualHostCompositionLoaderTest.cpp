/*
 * Checks a patch that loads a composition from a path or URL and runs it inside its own graph,
 * passing values through mirrored ports. Most tests write a small pass-through composition into a
 * temporary directory, give the loader matching "in" and "out" mirrors, set its path and render a
 * frame; a number that comes out unchanged proves that loading, mapping and execution all worked.
 * LoaderRig must have its mirrors before through() is called, because that method uses both ports
 * unchecked. Other tests cover failed loads, the cache shared within one context, safe mode,
 * self-nesting and saving.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "PatchTestSupport.h"
#include "ServiceTestSupport.h"
#include "patches/values/VXSplitter.h"
#include "patches/visual/VXPatchRenderer.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXScalarPorts.h"
#include "tests/runtime/LoopbackHTTPServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

using vxtest::LogCapture;

namespace {

// A composition whose root publishes a number input "in" that it hands to its number output "out".
KsDictionary passThrough() {
    // The splitter gets its number class before its ports are published, so the proxies "in" and
    // "out" are made from the ports as they are after that change.
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXSplitter> s = GFNode::make<VXSplitter>();
    EXPECT_TRUE(root->addSubpatch(s.get()));
    s->setPortClass(VXNumberPort::staticClass());
    EXPECT_TRUE(root->createProxyPortWithOriginalPort(s->inputPort(), std::string("in")));
    EXPECT_TRUE(root->createProxyPortWithOriginalPort(s->outputPort(), std::string("out")));
    std::optional<KsDictionary> c = VXPatchToComposition(root.get());
    EXPECT_TRUE(c);
    // The failed expectation above does not stop the function, so an empty dictionary is returned
    // instead of reading an empty optional.
    return c ? *c : KsDictionary();
}

std::string write(const vxtest::TempDir& dir, const std::string& name, const KsDictionary& composition) {
    std::string path = dir.str() + "/" + name;
    EXPECT_TRUE(VXCompositionToFile(&composition, path));
    return path;
}

// One rendering graph with a loader in it and a clock that moves on by a sixtieth of a second for
// each value sent through.
struct LoaderRig {
    LoaderRig() { loader = rig.add<VXPatchRenderer>(); }
    // Mirrors "in" and "out" and probes the output, so the loader runs every frame.
    void mirror() {
        ASSERT_TRUE(loader->_addInput(VXNumberPort::staticClass(), "in"));
        ASSERT_TRUE(loader->_addOutput(VXNumberPort::staticClass(), "out"));
        rig.probe(loader->portForKey("out"));
    }
    // Sets the input, renders one frame and reads the output of that same frame. Both ports must
    // already exist as number ports, since the casts are unchecked.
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
    // The path was set just before, so this single frame has to load the file, map the mirrors and
    // run the loaded root.
    EXPECT_EQ(r.through(4.5), 4.5);
    ASSERT_TRUE(r.loader->compositionPatch());
    EXPECT_EQ(r.through(-2), -2);
    EXPECT_TRUE(r.loader->mappedPortForKey("in"));

    // Mirrors that do not match the loaded root by side or by family map to nothing.
    EXPECT_FALSE(r.loader->_addInput(VXNumberPort::staticClass(), "out"));  // key in use
    // Both mirrors go first to free their keys. They come back mismatched: "out" as an input
    // although the root publishes it as an output, and "in" as a string although the root has a
    // number there.
    r.loader->_removeOutputForKey("out");
    r.loader->_removeInputForKey("in");
    EXPECT_FALSE(r.loader->portForKey("out"));
    EXPECT_TRUE(r.loader->_addInput(VXNumberPort::staticClass(), "out"));
    EXPECT_TRUE(r.loader->_addInput(VXStringPort::staticClass(), "in"));
    EXPECT_FALSE(r.loader->mappedPortForKey("out"));
    EXPECT_FALSE(r.loader->mappedPortForKey("in"));
    r.loader->_removeInputForKey("out");
    r.loader->_removeInputForKey("in");
    // Matching mirrors again, which the remaining frames need because through() reads both ports
    // as numbers.
    r.mirror();
    // The key "other" is free here, so these two refusals come from the class alone: the bare
    // VXPort class and a null class make no mirror.
    EXPECT_FALSE(r.loader->_addInput(VXPort::staticClass(), "other"));
    EXPECT_FALSE(r.loader->_addInput(nullptr, "other"));

    // The same path again keeps the loaded root; an empty one unloads it.
    VXPatch* loaded = r.loader->compositionPatch();
    // A separate string with equal text, so the loader is assigned a path again without its
    // content changing. The unchanged root pointer shows that nothing was rebuilt.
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
    // Three ways to fail: a file that is not there, a file whose content is no composition, and a
    // text that is neither an existing path nor a URL.
    for (std::string location : {dir.str() + "/missing.vxc", dir.str() + "/bad.vxc", std::string("nowhere-id")}) {
        // Declared before the rig, so the capture is in place for the load and outlives the
        // loader.
        LogCapture log;
        LoaderRig r;
        r.mirror();
        r.loader->inputPath->setStringValue(location);
        // The input holds 3, but with no root to map to, the mirrored output stays at 0.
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
    // Added to the same graph and so to the same context, which is where the cache lives. Its path
    // stays unset until the first loader has read the file.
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
    // Renders the frame in which the second loader loads, while the first keeps receiving 7.
    r.through(7);
    ASSERT_TRUE(second->compositionPatch());
    // Sharing stops at the parsed dictionary. With a root of its own, the second loader can answer
    // 8 while the first one runs with 7.
    EXPECT_NE(second->compositionPatch(), r.loader->compositionPatch());
    EXPECT_EQ(static_cast<VXNumberPort*>(second->portForKey("out"))->doubleValue(), 8);
    // The cache is a dictionary in the context's user info under the loader's key. It is looked at
    // while both loaders still hold their compositions.
    const KsDictionary* cache = r.rig.context->userInfo().findDict(VXPatchRenderer::kCacheKey);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->size(), 2u);

    // Cleanup takes the entries away with the last loader.
    r.rig.context->stopRenderingPatch(r.rig.root.get());
    EXPECT_FALSE(r.rig.context->userInfo().find(VXPatchRenderer::kCacheKey));
}

TEST(VisualHostCompositionLoader, RemoteCompositionsAlwaysBuildInSafeMode) {
    LoopbackHTTPServer server;
    KsDictionary composition = passThrough();
    std::optional<KsBytes> data = VXCompositionToData(&composition);
    ASSERT_TRUE(data);
    server.set("/pass.vxc", LoopbackHTTPServer::ok({std::string(data->begin(), data->end())}, true));
    vxtest::TempDir dir;
    // The same composition is offered over HTTP and from disk, so the location is the one thing
    // that differs between the two cases.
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
        // A missing option counts as false, so the file case passes whether the option is absent
        // or set to false.
        EXPECT_EQ(options.findBool(VXCompositionEnableSafeModeOption).value_or(false), c.safe) << c.location;
        EXPECT_TRUE(options.find(VXCompositionURLOption)) << c.location;
    }
}

TEST(VisualHostCompositionLoader, ACompositionLoadingItselfNestsTwoLevelsDeep) {
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/self.vxc";
    {
        Ref<VXPatch> root = GFNode::make<VXPatch>();
        Ref<VXPatchRenderer> inner = GFNode::make<VXPatchRenderer>();
        ASSERT_TRUE(root->addSubpatch(inner.get()));
        // The inner loader is given the path before the file exists. The root is then written to
        // that very path, which makes the file refer to itself.
        inner->inputPath->setStringValue(path);
        write(dir, "self.vxc", *VXPatchToComposition(root.get()));
    }
    LogCapture log;
    LoaderRig r;
    r.loader->inputPath->setStringValue(path);
    // Two frames are rendered before the nesting is examined, so that the inner loaders have had
    // their executions.
    r.rig.frame(0);
    r.rig.frame(1);
    // The chain is: the outer loader holds level 1, whose loader1 holds a second root, whose
    // loader2 stays empty. Following it through the first subpatch works because the root has just
    // that one.
    VXPatch* level1 = r.loader->compositionPatch();
    ASSERT_TRUE(level1);
    auto* loader1 = ksCast<VXPatchRenderer>(level1->subpatches().at(0));
    ASSERT_TRUE(loader1 && loader1->compositionPatch());
    auto* loader2 = ksCast<VXPatchRenderer>(loader1->compositionPatch()->subpatches().at(0));
    ASSERT_TRUE(loader2);
    EXPECT_FALSE(loader2->compositionPatch());
    // One message after two frames: the refused load is not reported again in the next frame.
    EXPECT_EQ(log.countContaining("Maximum recursion level reached"), 1u);
}

TEST(VisualHostCompositionLoader, ModesAndMirrorsSaveThroughAFile) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXPatchRenderer> p = GFNode::make<VXPatchRenderer>();
    ASSERT_TRUE(root->addSubpatch(p.get()));
    p->setExecutionMode(kVXExecutionModeProvider);
    p->setHasTimebase(false);
    ASSERT_TRUE(p->_addInput(VXNumberPort::staticClass(), "in"));
    // The quotation marks belong to the key, so saving has to carry them through the XML
    // unchanged.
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
    // Saving the loaded graph again must give the same text as the original, which also covers
    // settings that are not compared one by one above.
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(loaded.get())), vxtest::asXML(VXPatchToComposition(root.get())));

    // A consumer has no outputs; a mode outside the three is ignored.
    back->setExecutionMode(kVXExecutionModeConsumer);
    EXPECT_EQ(back->outputCount(), 0u);
    EXPECT_FALSE(back->_addOutput(VXNumberPort::staticClass(), "out"));
    // 7 is not an execution mode, so the consumer mode and the two inputs stay as they were.
    back->setExecutionMode(7);
    EXPECT_EQ(back->executionMode(), kVXExecutionModeConsumer);
    EXPECT_EQ(back->inputCount(), 2u);

    // Replacing the list keeps what stays and drops the rest, the first entry included.
    KsArray only;
    // An entry has the form compositionInputs() returns: the port's class name and its key. The
    // list names the string input alone, so "in", which was added first, has to go.
    KsDictionary entry;
    entry.set("class", KsValue(std::string("VXStringPort")));
    entry.set("name", KsValue(std::string("\"name\"")));
    only.push_back(KsValue(entry));
    back->setCompositionInputs(only);
    EXPECT_EQ(back->compositionInputs(), only);
    EXPECT_FALSE(back->portForKey("in"));
}
