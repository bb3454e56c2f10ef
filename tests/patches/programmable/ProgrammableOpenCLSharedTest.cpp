// The shared text of kernel patches in one composition, on PoCL's CPU device: restoring shared-mode
// patches from a file (their kernels and the values of ports that only the parsed text makes), two
// compositions restored at once on two threads, the "SourceCodeDidUpdate" notification, patches
// moving between compositions, and the store forgetting roots that went away.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "patches/programmable/VXOpenCL.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "render/VXGraphicsContext.h"
#include "runtime/VXArray.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXContext.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXScalarPorts.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/streams/CLTestSupport.h"
#include "tests/support/GLTestSupport.h"

namespace {

// Three kernels; the third has a value argument whose port exists only once the text is parsed.
std::string sharedText(const std::string& tag) {
    // The kernels' order fixes their indices: add is 0, twice is 1 and offset is 2, and
    // savedComposition selects them by these numbers. The tag sits in a trailing comment, so two
    // tags give different texts with the same kernels. The final newline ends that comment;
    // without it, a kernel appended by a caller would become part of the comment.
    return "__kernel void add(__global const float *a, __global const float *b, __global float *c) {\n"
           "    int i = get_global_id(0);\n    c[i] = a[i] + b[i];\n}\n"
           "__kernel void twice(__global const float *x, __global float *y) {\n"
           "    int i = get_global_id(0);\n    y[i] = 2 * x[i];\n}\n"
           "__kernel void offset(__global const float *x, float by, __global float *y) {\n"
           "    int i = get_global_id(0);\n    y[i] = x[i] + by;\n}\n// " +
           tag + "\n";
}

// Copies the values into a one-row float array, so the vector may be a temporary, as it is in the
// calls below.
Ref<VXStream> floats(const std::vector<float>& values) {
    Ref<VXArray> array = VXArray::make(values.size(), 1, kVXArrayTypeFloat);
    std::memcpy(array->array(), values.data(), values.size() * sizeof(float));
    return VXStream::makeWithArray(array.get(), nullptr);
}

// Reads a structure port back as floats. A missing port, a port of another class, a value that is
// no stream or a stream without an array behind it all give an empty vector, so a comparison with
// expected numbers fails with a readable difference instead of a crash.
std::vector<float> valuesOf(VXPatch* patch, const std::string& key) {
    auto* port = ksCast<VXStructurePort>(patch->portForKey(key));
    auto* stream = port ? ksCast<VXStream>(port->structureValue()) : nullptr;
    VXArray* array = stream ? stream->sourceRepresentation().getIfObject<VXArray>() : nullptr;
    if (!array) return {};
    return std::vector<float>(array->data<float>(), array->data<float>() + array->count());
}

// A root patch holding two shared-mode kernel patches "one" (kernel "offset", by 2.5) and "two"
// (kernel "twice"), saved as a composition.
KsDictionary savedComposition(const std::string& text) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXOpenCL> one = GFNode::make<VXOpenCL>(std::string("sharedProgram"));
    Ref<VXOpenCL> two = GFNode::make<VXOpenCL>(std::string("sharedProgram"));
    // Both patches carry the same text before they join the root, so the composition holds one
    // text whichever patch comes first.
    for (VXOpenCL* p : {one.get(), two.get()}) p->setSource(text, "globalSourceCode");
    EXPECT_TRUE(root->addNode(one.get(), std::string("one")));
    EXPECT_TRUE(root->addNode(two.get(), std::string("two")));
    // The selection has to come before the lookup of "by", because only the kernel "offset" has
    // that argument and the port is made from its parameter list.
    one->setSelectedKernel(2);
    two->setSelectedKernel(1);
    auto* by = ksCast<VXNumberPort>(one->portForKey("by"));
    EXPECT_TRUE(by);
    // EXPECT_TRUE records a failure but does not return, and the ASSERT macros cannot be used in a
    // function that returns a value, so the null case needs its own guard.
    if (by) by->setDoubleValue(2.5);
    std::optional<KsDictionary> composition = VXPatchToComposition(root.get());
    EXPECT_TRUE(composition);
    // On failure the caller gets an empty dictionary; the failed expectation above is already
    // recorded against the test.
    return composition.value_or(KsDictionary());
}

class OpenCLSharedKernels : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on an
    // OpenCL device and on the shared kernel context.
    void SetUp() override {
        std::vector<cl_device_id> devices;
        VX_ASSERT_CL_DEVICES(devices);
        ASSERT_TRUE(VXOpenCLKernelContext());
    }
    // GoogleTest builds a new fixture for each test, so no rendering state of this context carries
    // over from one test to the next.
    Ref<VXContext> context = makeRef<VXContext>();
};

}  // namespace

TEST_F(OpenCLSharedKernels, APatchRestoresItsTextKernelAndValuesFromAFile) {
    const std::string text = sharedText("restored");
    KsDictionary composition = savedComposition(text);
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/shared.vxc";
    ASSERT_TRUE(VXCompositionToFile(&composition, path));
    std::optional<KsDictionary> loaded = VXCompositionFromFile(path);
    ASSERT_TRUE(loaded);
    bool ok = false;
    Ref<VXPatch> root = VXPatchFromComposition(&*loaded, &ok);
    ASSERT_TRUE(ok && root);
    auto* one = ksCast<VXOpenCL>(root->nodeForKey("one"));
    auto* two = ksCast<VXOpenCL>(root->nodeForKey("two"));
    ASSERT_TRUE(one && two);
    // These checks come before rendering starts: restoring alone must parse the text, since the
    // kernel names and the port "by" exist only after that.
    EXPECT_FALSE(one->useLocalKernel());
    EXPECT_EQ(one->kernelName(), "offset");
    EXPECT_EQ(two->kernelName(), "twice");
    ASSERT_TRUE(ksCast<VXNumberPort>(one->portForKey("by")));
    EXPECT_DOUBLE_EQ(ksCast<VXNumberPort>(one->portForKey("by"))->doubleValue(), 2.5);

    ASSERT_TRUE(context->startRenderingPatch(root.get(), nullptr));
    EXPECT_EQ(VXOpenCL::sourceForComposition(root.get()), text);
    EXPECT_EQ(VXOpenCL::kernelNamesForComposition(root.get()), (std::vector<std::string>{"add", "twice", "offset"}));
    for (VXOpenCL* p : {one, two})
        ksCast<VXStructurePort>(p->portForKey("x"))->setStructureValue(KsValue(Ref<KsObject>(floats({1, 2, 3}))));
    ASSERT_TRUE(one->execute(context.get(), 0, KsDictionary()));
    ASSERT_TRUE(two->execute(context.get(), 0, KsDictionary()));
    // "offset" gives 1 + 2.5 = 3.5 and so on, "twice" gives 2 * 1 = 2 and so on. All these values
    // are exact in a float, so plain equality is enough.
    EXPECT_EQ(valuesOf(one, "y"), (std::vector<float>{3.5f, 4.5f, 5.5f}));
    EXPECT_EQ(valuesOf(two, "y"), (std::vector<float>{2, 4, 6}));
    // Saving again keeps what was restored.
    std::optional<KsDictionary> state = one->state();
    ASSERT_TRUE(state);
    // A missing key is compared as the empty text, which differs from the expected one, so the
    // null pointer is not dereferenced.
    EXPECT_EQ(state->findString("globalSourceCode") ? *state->findString("globalSourceCode") : "", text);
    context->stopRenderingPatch(root.get());
}

// The shared text runs on the OpenCL context of whichever rendering context plays the
// composition: on a graphics context's own stream manager as well as on the shared context,
// one after the other, each kernel gives its results.
TEST_F(OpenCLSharedKernels, TheSharedTextRunsOnEachOpenCLContextThatPlaysIt) {
    VX_ASSERT_GL_AVAILABLE();
    const std::string text = sharedText("two contexts");
    KsDictionary composition = savedComposition(text);
    Ref<VXGraphicsContext> graphics = VXGraphicsContext::makeWithOptions(nullptr);
    ASSERT_TRUE(graphics);
    auto* manager = dynamic_cast<VXStreamManager*>(graphics->streamManager());
    ASSERT_TRUE(manager && manager->openCLContext());
    // If both were the same OpenCL context, the two passes of the loop would prove nothing about
    // moving to another one.
    ASSERT_NE(manager->openCLContext(), VXOpenCLKernelContext()) << "the test needs a second OpenCL context";
    // Each pass restores a new root from the same saved dictionary, so the second context gets its
    // own patches and not those already run on the first. The casts give the braced list a single
    // element type.
    for (VXContext* player : {static_cast<VXContext*>(context.get()), static_cast<VXContext*>(graphics.get())}) {
        bool ok = false;
        Ref<VXPatch> root = VXPatchFromComposition(&composition, &ok);
        ASSERT_TRUE(ok && root);
        auto* one = ksCast<VXOpenCL>(root->nodeForKey("one"));
        auto* two = ksCast<VXOpenCL>(root->nodeForKey("two"));
        ASSERT_TRUE(one && two);
        ASSERT_TRUE(player->startRenderingPatch(root.get(), nullptr));
        for (VXOpenCL* p : {one, two})
            ksCast<VXStructurePort>(p->portForKey("x"))->setStructureValue(KsValue(Ref<KsObject>(floats({1, 2, 3}))));
        EXPECT_TRUE(one->execute(player, 0, KsDictionary()));
        EXPECT_TRUE(two->execute(player, 0, KsDictionary()));
        EXPECT_EQ(valuesOf(one, "y"), (std::vector<float>{3.5f, 4.5f, 5.5f}));
        EXPECT_EQ(valuesOf(two, "y"), (std::vector<float>{2, 4, 6}));
        // Rendering stops while the root is still alive; the root is released at the end of this
        // pass.
        player->stopRenderingPatch(root.get());
    }
}

// Restoring never meets another composition's text, whichever thread restores first.
// Cases that run frames or draws on several threads, which the thread sanitizer run selects.
using OpenCLSharedKernelsThreads = OpenCLSharedKernels;

// The alias gives these cases a test suite name of their own, which a filter can select, while
// they share the fixture's set-up.
TEST_F(OpenCLSharedKernelsThreads, TwoCompositionsRestoredOnTwoThreadsKeepTheirOwnTexts) {
    // The second text has a fourth kernel, so the number of kernel names, 3 or 4, also shows which
    // text a patch has parsed.
    const std::string texts[2] = {sharedText("first"), sharedText("second") + "__kernel void extra(int n) { }\n"};
    // Both dictionaries are built before a thread starts; afterwards each thread uses only the
    // entry at its own index, so the arrays need no lock.
    KsDictionary saved[2] = {savedComposition(texts[0]), savedComposition(texts[1])};
    Ref<VXPatch> roots[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread([&, t] {
            // From the second round on, the assignment also releases the root of the round before,
            // so restoring on one thread can overlap with a release on the other.
            for (int round = 0; round < 3; ++round) {
                bool ok = false;
                roots[t] = VXPatchFromComposition(&saved[t], &ok);
            }
        });
    // Joining comes before the assertions, because a fatal one returns from the test and
    // destroying a thread that is still joinable ends the process.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        ASSERT_TRUE(roots[t]);
        for (const char* key : {"one", "two"}) {
            auto* patch = ksCast<VXOpenCL>(roots[t]->nodeForKey(key));
            ASSERT_TRUE(patch);
            EXPECT_EQ(patch->sourceOfType("globalSourceCode"), texts[t]);
            EXPECT_EQ(patch->kernelNames().size(), t == 0 ? 3u : 4u);
        }
        EXPECT_EQ(ksCast<VXOpenCL>(roots[t]->nodeForKey("one"))->kernelName(), "offset");
    }
}

TEST_F(OpenCLSharedKernels, SetupPostsSourceCodeDidUpdateAndJoinsTheComposition) {
    const std::string text = sharedText("posted");
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXOpenCL> shared = GFNode::make<VXOpenCL>(std::string("sharedProgram"));
    shared->setSource(text, "globalSourceCode");
    // A patch switched to the shared text before its set-up only records the mode.
    Ref<VXOpenCL> switched = GFNode::make<VXOpenCL>();
    switched->setUseLocalKernel(false);
    Ref<VXOpenCL> own = GFNode::make<VXOpenCL>();
    for (VXOpenCL* p : {shared.get(), switched.get(), own.get()}) ASSERT_TRUE(root->addSubpatch(p));
    std::vector<const KsObject*> posted;
    int token = 0;
    // The address of token serves as the observer's identity for the later removal. The null
    // object accepts posts from any sender, so a post by the patch "own" would be counted too.
    KsNotificationCenter::defaultCenter().addObserver(&token, std::string(VXOpenCL::kSourceCodeDidUpdateNotification),
                                                      nullptr,
                                                      [&](const KsNotification& n) { posted.push_back(n.object()); });
    ASSERT_TRUE(context->startRenderingPatch(root.get(), nullptr));
    // Removed right after the first start, so the later start of the other composition adds
    // nothing to the list, and the handler does not outlive the vector it captures by reference.
    KsNotificationCenter::defaultCenter().removeObserver(&token);
    // Three patches were set up, but "own" stays in its local mode and posts nothing, which leaves
    // two.
    EXPECT_EQ(posted.size(), 2u) << "one per shared-mode patch";
    EXPECT_NE(std::find(posted.begin(), posted.end(), shared.get()), posted.end());
    EXPECT_NE(std::find(posted.begin(), posted.end(), switched.get()), posted.end());
    EXPECT_EQ(switched->sourceOfType("globalSourceCode"), text) << "it joined the composition at set-up";
    EXPECT_EQ(switched->kernelNames(), (std::vector<std::string>{"add", "twice", "offset"}));
    context->stopRenderingPatch(root.get());

    // Moved into another composition, a patch leaves the first one: its texts no longer reach it.
    root->removeSubpatch(switched.get());
    Ref<VXPatch> other = GFNode::make<VXPatch>();
    ASSERT_TRUE(other->addSubpatch(switched.get()));
    ASSERT_TRUE(context->startRenderingPatch(other.get(), nullptr));
    const std::string changed = text + "// changed\n";
    // Storing the text and parsing it are separate calls; the patches are checked after both. Only
    // "shared" is still in this root, so only it may see the changed text.
    VXOpenCL::setSourceForComposition(changed, root.get());
    VXOpenCL::parseFunctionsForComposition(root.get());
    EXPECT_EQ(shared->sourceOfType("globalSourceCode"), changed);
    EXPECT_EQ(switched->sourceOfType("globalSourceCode"), text);
    EXPECT_EQ(VXOpenCL::sourceForComposition(other.get()), text) << "it brought its text along";
    context->stopRenderingPatch(other.get());
}

TEST_F(OpenCLSharedKernels, TheStoreForgetsReleasedAndVanishedRoots) {
    Ref<VXPatch> kept = GFNode::make<VXPatch>();
    VXOpenCL::setSourceForComposition("__kernel void a(int n) { }\n", kept.get());
    // The names are available straight after the text is stored, without a call to
    // parseFunctionsForComposition here.
    EXPECT_EQ(VXOpenCL::kernelNamesForComposition(kept.get()), std::vector<std::string>{"a"});
    VXOpenCL::releaseCompositions(kept.get());
    // The root is still alive at this point, so the empty answer comes from releaseCompositions
    // and not from the root's end.
    EXPECT_EQ(VXOpenCL::sourceForComposition(kept.get()), "");

    // A root that went away leaves nothing for a root made at its address.
    Ref<VXPatch> gone = GFNode::make<VXPatch>();
    const VXPatch* address = gone.get();
    VXOpenCL::setSourceForComposition("__kernel void b(int n) { }\n", address);
    EXPECT_EQ(VXOpenCL::sourceForComposition(address), "__kernel void b(int n) { }\n");
    // This drops the test's only reference to the root. From here on the address just names the
    // place where it was, and the store must answer for it as for a root it has never met.
    gone = nullptr;
    EXPECT_EQ(VXOpenCL::sourceForComposition(address), "");
    EXPECT_TRUE(VXOpenCL::kernelNamesForComposition(address).empty());
}
