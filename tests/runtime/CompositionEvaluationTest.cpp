// Compositions read from files, started on a context without a drawing surface and rendered at
// given times: published inputs set and published outputs read between frames.
#include <gtest/gtest.h>

#include <mutex>

#include "image/VXImage.h"
#include "runtime/VXComposition.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionRepository.h"
#include "runtime/VXCompositionTree.h"
#include "runtime/VXContext.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXStructure.h"
#include "tests/runtime/CompositionTestSupport.h"

// A processor on the parent's timebase: output = input + patch time.
class CEAdder : public VXPatch {
    VX_PATCH_CLASS(CEAdder, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        // This declaration is what ties the patch to time. The chain composition holds no other
        // class that declares a time mode, and it is expected to report itself as time-dependent.
        c.timeMode(kVXTimeModeTimebase);
        c.safe();
        // The string given with each port is the key that saved compositions use in "sourcePort",
        // "destinationPort" and "port", so a port renamed here must be renamed in the Python
        // scripts too.
        c.port("inputValue", &CEAdder::inputValue);
        c.port("outputValue", &CEAdder::outputValue);
    }
    bool execute(VXContext*, double time, const KsDictionary&) override {
        outputValue->setDoubleValue(inputValue->doubleValue() + time);
        return true;
    }
    // Null in a freshly constructed object. execute dereferences both without a check, so the
    // ports registered in describeClass must have been attached before the first run.
    VXNumberPort* inputValue = nullptr;
    VXNumberPort* outputValue = nullptr;
};

// A processor without a time of its own: output = input × factor.
class CEScale : public VXPatch {
    VX_PATCH_CLASS(CEScale, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputValue", &CEScale::inputValue);
        c.port("inputFactor", &CEScale::inputFactor);
        c.port("outputValue", &CEScale::outputValue);
    }
    bool execute(VXContext*, double, const KsDictionary&) override {
        // Counted on each call, so a test can compare the number before and after a frame and tell
        // whether the patch really ran, which an unchanged output alone would not show.
        ++runs;
        outputValue->setDoubleValue(inputValue->doubleValue() * inputFactor->doubleValue());
        return true;
    }
    int runs = 0;
    VXNumberPort* inputValue = nullptr;
    VXNumberPort* inputFactor = nullptr;
    VXNumberPort* outputValue = nullptr;
};

// A provider: output = the number of its runs.
class CESource : public VXPatch {
    VX_PATCH_CLASS(CESource, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        // The mode matters more here than the number produced: a macro that publishes a provider's
        // output is expected to have the idle timebase, while one that keeps it inside has none.
        c.executionMode(kVXExecutionModeProvider);
        c.safe();
        c.port("outputValue", &CESource::outputValue);
    }
    bool execute(VXContext*, double, const KsDictionary&) override {
        outputValue->setDoubleValue(outputValue->doubleValue() + 1);
        return true;
    }
    VXNumberPort* outputValue = nullptr;
};

// A consumer of a structure.
class CEList : public VXPatch {
    VX_PATCH_CLASS(CEList, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputStructure", &CEList::inputStructure);
    }
    VXStructurePort* inputStructure = nullptr;
};

VX_REGISTER_PATCH_CLASS(CEList)
VX_REGISTER_PATCH_CLASS(CEAdder)
VX_REGISTER_PATCH_CLASS(CEScale)
VX_REGISTER_PATCH_CLASS(CESource)

namespace {

// Each test of the fixture calls this from SetUp, but the registry belongs to the whole process,
// so the once flag lets only the first call register the classes.
void registerEvaluationPatches() {
    static std::once_flag once;
    std::call_once(once, [] {
        vxtest::registerCompositionTestPatches();
        VXNodeManager* registry = VXPatchRegistry::patchManager();
        registry->registerNodeWithClass(CEAdder::staticClass());
        registry->registerNodeWithClass(CEScale::staticClass());
        registry->registerNodeWithClass(CESource::staticClass());
        registry->registerNodeWithClass(CEList::staticClass());
    });
}

// adder (amount + time) -> scale (× factor); "sum" and "scaled" published, in both encodings.
const char* const kWriteChain = R"PY(
import plistlib, sys
folder = sys.argv[1]
composition = {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [{"class": "CEAdder", "key": "adder", "state": {}},
                  {"class": "CEScale", "key": "scale", "state": {}}],
        "connections": {"connection_1": {"sourceNode": "adder", "sourcePort": "outputValue",
                                         "destinationNode": "scale", "destinationPort": "inputValue"}},
        "publishedInputPorts": [{"key": "amount", "node": "adder", "port": "inputValue"},
                                {"key": "factor", "node": "scale", "port": "inputFactor"}],
        "publishedOutputPorts": [{"key": "sum", "node": "adder", "port": "outputValue"},
                                 {"key": "scaled", "node": "scale", "port": "outputValue"}],
    }},
    "frameworkVersion": "0.1.0",
    "inputParameters": {"amount": 1.0, "factor": 2.0},
}
with open(folder + "/chain.vxc", "wb") as f:
    plistlib.dump(composition, f, fmt=plistlib.FMT_BINARY)
with open(folder + "/chain.xml", "wb") as f:
    plistlib.dump(composition, f, fmt=plistlib.FMT_XML)
)PY";

// Reads a published output of the root as a double. Neither the port nor the cast is checked, so
// the key must be one the composition publishes.
double output(VXPatch* root, const char* key) { return ksCast<VXPort>(root->portForKey(key))->value().doubleValue(); }

class CompositionEvaluation : public ::testing::Test {
protected:
    void SetUp() override { registerEvaluationPatches(); }
    vxtest::TempDir dir;
};

// Follows an array through a save: it is set on a published structure input, saved with the graph,
// and must come back from the composition's default parameters as a VXStructure object, not as a
// plain array.
TEST_F(CompositionEvaluation, DefaultInputParametersGiveObjectPortsTheirObject) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<CEList> list = GFNode::make<CEList>();
    root->addNode(list.get(), std::string("list"));
    // Publishing puts the inner input on the root under the key "items". The same key leads to the
    // port on the next line and to its value in the saved parameters.
    root->createProxyPortWithOriginalPort(list->inputStructure, std::string("items"));
    ASSERT_TRUE(ksCast<VXPort>(root->portForKey("items"))->setValue(KsValue(KsArray{"a", "b"})));
    std::optional<KsDictionary> saved = VXPatchToComposition(root.get());
    ASSERT_TRUE(saved);
    Ref<VXComposition> composition = VXComposition::initWithComposition(&*saved);
    ASSERT_TRUE(composition);
    std::optional<KsDictionary> defaults = composition->defaultInputParameters();
    ASSERT_TRUE(defaults);
    const KsValue* items = defaults->find("items");
    ASSERT_TRUE(items);
    VXStructure* structure = items->getIfObject<VXStructure>();
    ASSERT_NE(structure, nullptr) << items->description();
    EXPECT_EQ(structure->count(), 2u);
    EXPECT_EQ(structure->memberAtIndex(1), KsValue("b"));
}

TEST_F(CompositionEvaluation, PublishedInputsAndOutputsAcrossFrames) {
    ASSERT_EQ(vxtest::runPython(kWriteChain, dir.str()), 0);
    for (const char* name : {"/chain.vxc", "/chain.xml"}) {
        SCOPED_TRACE(name);
        Ref<VXComposition> composition = VXComposition::compositionWithFile(dir.str() + name);
        ASSERT_TRUE(composition);
        EXPECT_EQ(composition->inputKeys(), (KsArray{"amount", "factor"}));
        // The comparison includes the order: "sum" comes before "scaled" as in the file's
        // published list, where sorting would put "scaled" first.
        EXPECT_EQ(composition->outputKeys(), (KsArray{"sum", "scaled"}));
        EXPECT_EQ(composition->attributes()->findBool(VXCompositionAttributeIsTimeDependentKey), true);
        EXPECT_EQ(*composition->defaultInputParameters(), (KsDictionary{{"amount", 1.0}, {"factor", 2.0}}));

        Ref<VXPatch> root = composition->patch();
        ASSERT_TRUE(root);
        Ref<VXContext> context = makeRef<VXContext>();
        // Starting must succeed before any frame: the root is rendered directly below, and after
        // the stop at the end the context refuses it.
        ASSERT_TRUE(context->startRenderingPatch(root.get(), nullptr));
        // The saved input values, then values set between frames.
        struct Frame {
            double time;
            // An empty value leaves the input as the frame before left it, so the rows depend on
            // their order and cannot be shuffled or run alone.
            std::optional<double> amount, factor;
            double sum, scaled;
        } frames[] = {
            {0, {}, {}, 1, 2},    {0.5, {}, {}, 1.5, 3}, {0.5, 4.0, {}, 4.5, 9},
            {2, {}, 10.0, 6, 60}, {3, -3.0, 0.5, 0, 0},
        };
        // The fourth frame sets only the factor: amount is still 4 from the frame before, so at
        // time 2 the sum is 4 + 2 = 6 and the scaled value 6 × 10 = 60. The fifth sets both: -3 +
        // 3 = 0, and 0 × 0.5 = 0.
        for (const Frame& f : frames) {
            if (f.amount) {
                ASSERT_TRUE(ksCast<VXPort>(root->portForKey("amount"))->setValue(KsValue(*f.amount)));
            }
            if (f.factor) {
                ASSERT_TRUE(ksCast<VXPort>(root->portForKey("factor"))->setValue(KsValue(*f.factor)));
            }
            ASSERT_TRUE(root->render(f.time, KsDictionary())) << f.time;
            EXPECT_DOUBLE_EQ(output(root.get(), "sum"), f.sum) << f.time;
            EXPECT_DOUBLE_EQ(output(root.get(), "scaled"), f.scaled) << f.time;
        }
        // The scale runs only when one of its inputs changed.
        auto* scale = ksCast<CEScale>(root->subpatchForKey("scale"));
        ASSERT_TRUE(scale);
        int runs = scale->runs;
        // Renders time 3 a second time. The adder gives 0 again and the factor is untouched, so
        // the scale sees no changed input and its count must stay where the loop left it.
        ASSERT_TRUE(root->render(3, KsDictionary()));
        EXPECT_EQ(scale->runs, runs);
        context->stopRenderingPatch(root.get());
        EXPECT_FALSE(root->isRendering());
        EXPECT_TRUE(context->renderingPatches().empty());
        // A stopped root renders nothing and keeps its last outputs.
        EXPECT_FALSE(context->renderPatch(root.get(), 4, KsDictionary()));
        // The 0 is from the frame at time 3. Had the refused frame at time 4 run, the adder would
        // have given -3 + 4 = 1.
        EXPECT_DOUBLE_EQ(output(root.get(), "sum"), 0);
    }
}

// Macros with providers and time-based processors, used and unused; every patch's timebase after
// the restore must equal the one of the same graph built edit by edit.
const char* const kWriteTimebases = R"PY(
import plistlib, sys
def macro(key, nodes, published_out=(), connections=None):
    state = {"nodes": nodes}
    if published_out:
        state["publishedOutputPorts"] = [{"key": k, "node": n, "port": p} for k, n, p in published_out]
    if connections:
        state["connections"] = connections
    return {"class": "VXPatch", "key": key, "state": state}
def leaf(cls, key):
    return {"class": cls, "key": key, "state": {}}
root = {"class": "VXPatch", "state": {
    "nodes": [
        leaf("CEAdder", "unused"),
        macro("timed", [leaf("CEAdder", "adder")], [("out", "adder", "outputValue")]),
        macro("idle", [leaf("CESource", "source")], [("out", "source", "outputValue")]),
        macro("hidden", [leaf("CESource", "source")]),
        macro("linked", [leaf("CEAdder", "adder"), leaf("CEScale", "scale")], [("out", "scale", "outputValue")],
              {"connection_1": {"sourceNode": "adder", "sourcePort": "outputValue",
                                "destinationNode": "scale", "destinationPort": "inputValue"}}),
        macro("nested", [macro("inner", [leaf("CESource", "source")], [("out", "source", "outputValue")])],
              [("out", "inner", "out")]),
        {"class": "VXPatch", "key": "drawn", "state": {
            "nodes": [leaf("CEScale", "scale"), leaf("CTConsumer", "sink")],
            "publishedInputPorts": [{"key": "factor", "node": "scale", "port": "inputFactor"}]}},
    ],
    "publishedOutputPorts": [{"key": "idle", "node": "idle", "port": "out"}],
}}
with open(sys.argv[1], "wb") as f:
    plistlib.dump({"rootPatch": root}, f, fmt=plistlib.FMT_BINARY)
)PY";

// Builds one graph twice, by loading a file and by adding nodes, links and published ports one
// after another. Both are compared with a table of expected timebases as well as with each other,
// so an error common to the two ways still shows.
TEST_F(CompositionEvaluation, TimebasesAfterLoadingMatchTheEditedGraph) {
    std::string path = dir.str() + "/timebases.vxc";
    ASSERT_EQ(vxtest::runPython(kWriteTimebases, path), 0);
    std::optional<KsDictionary> composition = VXCompositionFromFile(path);
    ASSERT_TRUE(composition);
    bool ok = false;
    Ref<VXPatch> loaded = VXPatchFromComposition(&*composition, &ok);
    ASSERT_TRUE(loaded && ok);

    // The same graph, edit by edit.
    Ref<VXPatch> built = GFNode::make<VXPatch>();
    // Callers pass a pointer out of a temporary Ref that ends with their statement. The returned
    // pointer stays usable only because the parent keeps the node it was given.
    auto add = [](VXPatch* into, VXPatch* patch, const char* key) {
        EXPECT_TRUE(into->addNode(patch, std::string(key)));
        return patch;
    };
    auto macro = [&](VXPatch* into, const char* key) { return add(into, GFNode::make<VXPatch>().get(), key); };
    add(built.get(), GFNode::make<CEAdder>().get(), "unused");
    VXPatch* timed = macro(built.get(), "timed");
    auto* adder = static_cast<CEAdder*>(add(timed, GFNode::make<CEAdder>().get(), "adder"));
    timed->createProxyPortWithOriginalPort(adder->outputValue, std::string("out"));
    VXPatch* idle = macro(built.get(), "idle");
    auto* source = static_cast<CESource*>(add(idle, GFNode::make<CESource>().get(), "source"));
    // Kept because the root publishes this proxy port again at the end, giving a chain of two
    // published ports above the source's output.
    GFPort* idleOut = idle->createProxyPortWithOriginalPort(source->outputValue, std::string("out"));
    add(macro(built.get(), "hidden"), GFNode::make<CESource>().get(), "source");
    VXPatch* linked = macro(built.get(), "linked");
    auto* linkedAdder = static_cast<CEAdder*>(add(linked, GFNode::make<CEAdder>().get(), "adder"));
    auto* scale = static_cast<CEScale*>(add(linked, GFNode::make<CEScale>().get(), "scale"));
    // The published output belongs to the scale, which has no time of its own. Only this link
    // makes the macro depend on time, and the expected table therefore gives it the parent's
    // timebase.
    ASSERT_TRUE(linked->createConnectionFromPort(linkedAdder->outputValue, scale->inputValue));
    linked->createProxyPortWithOriginalPort(scale->outputValue, std::string("out"));
    VXPatch* nested = macro(built.get(), "nested");
    VXPatch* inner = macro(nested, "inner");
    auto* innerSource = static_cast<CESource*>(add(inner, GFNode::make<CESource>().get(), "source"));
    GFPort* innerOut = inner->createProxyPortWithOriginalPort(innerSource->outputValue, std::string("out"));
    // Publishes a port that is itself a published port of "inner", so the provider has to show
    // through two macros.
    nested->createProxyPortWithOriginalPort(innerOut, std::string("out"));
    VXPatch* drawn = macro(built.get(), "drawn");
    auto* drawnScale = static_cast<CEScale*>(add(drawn, GFNode::make<CEScale>().get(), "scale"));
    add(drawn, GFNode::make<CTConsumer>().get(), "sink");
    drawn->createProxyPortWithOriginalPort(drawnScale->inputFactor, std::string("factor"));
    built->createProxyPortWithOriginalPort(idleOut, std::string("idle"));

    // A path is a list of subpatch keys joined by dots, and the empty path is the root itself.
    // "idle" and "hidden" hold the same source and differ only in the published output, which is
    // what separates kVXTimebaseIdle from kVXTimebaseNone.
    struct Expected {
        const char* path;
        int32_t timebase;
    } expected[] = {
        {"", kVXTimebaseIdle},       {"unused", kVXTimebaseParent},     {"timed", kVXTimebaseParent},
        {"idle", kVXTimebaseIdle},   {"hidden", kVXTimebaseNone},       {"linked", kVXTimebaseParent},
        {"nested", kVXTimebaseIdle}, {"nested.inner", kVXTimebaseIdle}, {"drawn", kVXTimebaseNone},
    };
    auto inputKeys = [](VXPatch* p) {
        std::vector<std::string> keys;
        for (GFPort* port : p->inputPorts()) keys.push_back(port->key().value_or(""));
        return keys;
    };
    // Walks one key per turn. For "nested.inner" the first dot is at 6, so "nested" is looked up
    // and the search goes on at 7; no further dot is found, "inner" is looked up, and the position
    // becomes the length 12, which ends the loop. An unknown key gives null and also ends it.
    auto find = [](VXPatch* root, const std::string& path) -> VXPatch* {
        VXPatch* p = root;
        size_t at = 0;
        while (p && at < path.size()) {
            size_t dot = path.find('.', at);
            p = p->subpatchForKey(path.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
            at = dot == std::string::npos ? path.size() : dot + 1;
        }
        return p;
    };
    for (const Expected& e : expected) {
        VXPatch* a = find(loaded.get(), e.path);
        VXPatch* b = find(built.get(), e.path);
        ASSERT_TRUE(a && b) << e.path;
        EXPECT_EQ(a->timebase(), e.timebase) << "loaded " << e.path;
        EXPECT_EQ(b->timebase(), e.timebase) << "built " << e.path;
        EXPECT_EQ(a->_executionMode(), b->_executionMode()) << e.path;
        EXPECT_EQ(inputKeys(a), inputKeys(b)) << e.path;
    }
    VXPatch* loadedDrawn = find(loaded.get(), "drawn");
    EXPECT_TRUE(loadedDrawn->isConsumer());
    // The file publishes only "factor"; "_enable" is not in its list and is an input of the
    // macro's own, placed before the published one. A macro with a consumer inside is a consumer,
    // and so is the root above it.
    EXPECT_EQ(inputKeys(loadedDrawn), (std::vector<std::string>{"_enable", "factor"}));
    EXPECT_EQ(loaded->_executionMode(), kVXExecutionModeConsumer);
}

}  // namespace

namespace {

class CEImageProvider : public VXImageProvider {
    KS_DECLARE_CLASS(CEImageProvider)
};
KS_DEFINE_CLASS(CEImageProvider, VXImageProvider, nullptr)

TEST(CompositionIdentity, PassesItsInputImageThroughUnchanged) {
    // A composition made by init has the same input and output keys as the graph of the shared
    // one, yet it is not the identity composition: the answer must depend on the object, not on
    // its keys.
    Ref<VXComposition> made = VXComposition::init();
    EXPECT_EQ(made->identifier(), std::string());
    EXPECT_EQ(made->protocols(), KsArray{VXCompositionProtocolImageFilter});
    EXPECT_EQ(made->inputKeys(), KsArray{"_protocolInput_Image"});
    EXPECT_EQ(made->outputKeys(), KsArray{"_protocolOutput_Image"});
    EXPECT_EQ(made->attributes(), (KsDictionary{{"name", "Original"}}));
    EXPECT_FALSE(VXComposition::isCompositionIdentity(made.get()));
    VXComposition* shared = VXComposition::identityComposition();
    EXPECT_EQ(shared, VXComposition::identityComposition());
    EXPECT_TRUE(VXComposition::isCompositionIdentity(shared));
    EXPECT_FALSE(VXComposition::isCompositionIdentity(nullptr));

    Ref<VXPatch> root = shared->patch();
    ASSERT_TRUE(root);
    EXPECT_NE(root, shared->patch());  // a new graph on every call
    EXPECT_EQ(InputKeysFromComposition(root.get()), KsArray{"_protocolInput_Image"});
    EXPECT_EQ(OutputKeysFromComposition(root.get()), KsArray{"_protocolOutput_Image"});
    Ref<VXImage> image = VXImage::makeWithProvider(makeRef<CEImageProvider>().get(), nullptr);
    ASSERT_TRUE(image);
    Ref<VXContext> context = makeRef<VXContext>();
    ASSERT_TRUE(context->startRenderingPatch(root.get(), nullptr));
    auto* input = ksCast<VXPort>(root->portForKey("_protocolInput_Image"));
    auto* output = ksCast<VXPort>(root->portForKey("_protocolOutput_Image"));
    ASSERT_TRUE(input && output);
    ASSERT_TRUE(input->setValue(KsValue(Ref<KsObject>(image.get()))));
    ASSERT_TRUE(root->render(0, KsDictionary()));
    // Compares pointers: the output has to hold the very image that was set, not a copy with equal
    // contents.
    EXPECT_EQ(output->value().getIfObject(), image.get());
    context->stopRenderingPatch(root.get());
}

}  // namespace
