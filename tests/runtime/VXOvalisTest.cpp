/*
 * Covers what a host gets from VXOvalis: digests of patches and structures, size scaling, image
 * transforms and port lookups. Digest tests work without the hook and, where the exact value
 * matters, rebuild it from nested MD5 steps. Scaling and transform tests call VXOvalis(), make
 * their objects, and then clear the four global hook pointers: the objects keep what they were
 * given when made, while later ones get nothing. Making objects between those two steps is
 * therefore essential.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "EngineTestSupport.h"
#include "runtime/VXOvalis.h"
#include "runtime/VXStructure.h"

namespace {

// Joins two 16-byte digests into 32 bytes and hashes them. The order counts, so the expected
// values below must nest their arguments in the same order as the digest code.
VXMD5 H(const VXMD5& a, const VXMD5& b) {
    uint8_t bytes[32];
    memcpy(bytes, a.bytes, 16);
    memcpy(bytes + 16, b.bytes, 16);
    return VXMD5WithBytes(bytes, 32);
}

// Time 0 and no arguments serve as the standard call; another test shows that neither changes the
// result.
VXMD5 digest(const VXPatch* p) { return VXPatchMD5WithTime(p, 0, KsDictionary()); }

// A processor with one more input that the host's digest must not see.
Ref<EIncrement> incrementWithIgnoredInput() {
    // The ignoreForMD5 attribute on the port is what keeps its value out of the digest.
    Ref<EIncrement> p = makePatch<EIncrement>();
    EXPECT_TRUE(p->createInputWithPortClass(VXNumberPort::staticClass(), std::string("inputNoise"),
                                            KsDictionary{{"ignoreForMD5", true}}));
    return p;
}

}  // namespace

TEST(Ovalis, DigestsFollowInputValuesButNotIgnoredPorts) {
    Ref<EIncrement> a = incrementWithIgnoredInput(), b = incrementWithIgnoredInput();
    a->inputValue->setDoubleValue(3);
    b->inputValue->setDoubleValue(3);
    EXPECT_EQ(digest(a.get()), digest(b.get()));
    // Kept as the reference: changing the ignored port must give it again, changing inputValue
    // from 3 to 4 must not.
    const VXMD5 before = digest(a.get());
    static_cast<VXNumberPort*>(a->portForKey("inputNoise"))->setDoubleValue(99);
    EXPECT_EQ(digest(a.get()), before);
    a->inputValue->setDoubleValue(4);
    EXPECT_NE(digest(a.get()), before);
    // The time and arguments never enter a digest.
    EXPECT_EQ(VXPatchMD5WithTime(a.get(), 7, KsDictionary{{"x", 1}}), digest(a.get()));
}

TEST(Ovalis, AConnectedInputFollowsTheUpstreamPatch) {
    Ref<VXPatch> root = makePatch<VXPatch>();
    Ref<EIncrement> up = makePatch<EIncrement>(), down = makePatch<EIncrement>();
    ASSERT_TRUE(root->addSubpatch(up.get()));
    ASSERT_TRUE(root->addSubpatch(down.get()));
    ASSERT_TRUE(root->createConnectionFromPort(up->outputValue, down->inputValue));
    const VXMD5 before = digest(down.get());
    down->inputValue->setDoubleValue(50);  // overridden by the link: no change
    EXPECT_EQ(digest(down.get()), before);
    // The link makes the digest of down include that of up, so a new value on up shows through
    // without touching down.
    up->inputValue->setDoubleValue(5);
    EXPECT_NE(digest(down.get()), before);
}

TEST(Ovalis, APatchWithoutInputsDigestsItsClassAndIdentifier) {
    Ref<EConstant> constant = makePatch<EConstant>();
    ASSERT_TRUE(constant->inputPorts().empty());
    // With no inputs to add, the result is one step: the class name's digest first, then the
    // identifier's.
    EXPECT_EQ(digest(constant.get()),
              H(VXMD5WithString("EConstant"), VXMD5WithString(constant->identifier().value_or(""))));
}

TEST(Ovalis, LinkCyclesEndTheDigest) {
    Ref<VXPatch> root = makePatch<VXPatch>();
    Ref<EIncrement> a = makePatch<EIncrement>(), b = makePatch<EIncrement>();
    ASSERT_TRUE(root->addSubpatch(a.get()));
    ASSERT_TRUE(root->addSubpatch(b.get()));
    ASSERT_TRUE(root->createConnectionFromPort(a->outputValue, b->inputValue));
    ASSERT_TRUE(root->createConnectionFromPort(b->outputValue, a->inputValue));
    // a reads b and b reads a, so a walk that did not notice a patch already being digested would
    // recurse without end.
    const VXMD5 d = digest(a.get());
    // The second call must give the same value, so the cycle handling may leave nothing behind
    // that alters a later digest.
    EXPECT_EQ(digest(a.get()), d);
    // Meeting a again inside its own digest contributes the null digest.
    const VXMD5 class_ = H(VXMD5WithString("EIncrement"), VXMD5WithString(a->identifier().value_or("")));
    const VXMD5 classB = H(VXMD5WithString("EIncrement"), VXMD5WithString(b->identifier().value_or("")));
    const VXMD5 kIn = VXMD5WithString("inputValue"), kOut = VXMD5WithString("outputValue");
    // Built from the inside out. The input of b leads to outputValue of a, which is already in
    // progress, so the null digest takes its place; the digest of b then enters that of a through
    // outputValue of b in the same way.
    const VXMD5 bDigest = H(classB, H(kIn, H(kOut, kVXNullMD5)));
    EXPECT_EQ(d, H(class_, H(kIn, H(kOut, bDigest))));
}

TEST(Ovalis, StructureMembersWithKeysTakeALongerStep) {
    Ref<VXStructure> keyed = makeRef<VXStructure>();
    keyed->initWithDictionary(KsDictionary{{"k", 1.5}});
    Ref<VXStructure> plain = makeRef<VXStructure>();
    plain->initWithArray(KsArray{KsValue(1.5)});
    const VXMD5 m = VXMD5WithObject(KsValue(1.5)), k = VXMD5WithString("k");
    uint8_t bytes[48];
    // The keyed step hashes 48 bytes: the running digest, which starts as the null digest, then
    // the member's, then the key's. The array member has no key and takes the 32-byte step H(null,
    // member).
    memcpy(bytes, kVXNullMD5.bytes, 16);
    memcpy(bytes + 16, m.bytes, 16);
    memcpy(bytes + 32, k.bytes, 16);
    EXPECT_EQ(VXStructureMD5WithTime(keyed.get(), 0, KsDictionary()), VXMD5WithBytes(bytes, 48));
    EXPECT_EQ(VXStructureMD5WithTime(plain.get(), 0, KsDictionary()), H(kVXNullMD5, m));
}

TEST(Ovalis, SizeLikeNumbersScaleWithTheContext) {
    // Must be made before VXOvalis() is called, so that it lacks the context extension that would
    // hold a scale.
    Ref<VXContext> early = makeRef<VXContext>();
    VXOvalis();
    Ref<VXContext> context = makeRef<VXContext>();
    // Also made while the hook is installed, which gives it the transform checked at the end of
    // the test.
    Ref<VXPatch> host = makePatch<VXPatch>();
    // Clearing the pointers here does not strip context and host of their extensions; it only
    // stops later objects from getting one.
    VXPatchExtensionClass = nullptr;
    VXContextExtensionClass = nullptr;
    VXPatchPreExecutionFunction = nullptr;
    VXPatchPostExecutionFunction = nullptr;
    VXContextSetScale(context.get(), 2.0);
    VXContextSetScale(early.get(), 2.0);  // made before the hook: no extension, no effect
    // With scale 2, kinds 5 and 3 turn 3.0 into 6.0 while kind 4 stays 3.0. Without a context, or
    // with one that has no extension, even kind 5 stays 3.0.
    struct Case {
        int64_t kind;
        VXContext* context;
        double expected;
    } cases[] = {{5, context.get(), 6.0},
                 {3, context.get(), 6.0},
                 {4, context.get(), 3.0},
                 {5, nullptr, 3.0},
                 {5, early.get(), 3.0}};
    int n = 0;
    for (const Case& c : cases) {
        // The ports all go on one patch, so the counter gives each its own key: inputSize0,
        // inputSize1 and so on.
        auto* port = static_cast<VXNumberPort*>(host->createInputWithPortClass(
            VXNumberPort::staticClass(), "inputSize" + std::to_string(n++), KsDictionary{{"kind", c.kind}}));
        ASSERT_TRUE(port);
        port->setDoubleValue(3.0);
        EXPECT_EQ(VXNumberPortDoubleValueInContext(port, c.context), c.expected) << c.kind;
    }
    // A patch made with the hook has an identity transform it sets itself.
    ASSERT_TRUE(VXPatchGetTransform(host.get()));
    EXPECT_TRUE(VXPatchSetsTransform(host.get()));
    // This patch is made after the pointers were cleared, so it has no transform at all.
    EXPECT_FALSE(VXPatchGetTransform(makePatch<VXPatch>().get()));
    // A patch counts as being inside itself, while null as the macro gives false.
    EXPECT_TRUE(VXPatchIsInMacro(host.get(), host.get()));
    EXPECT_FALSE(VXPatchIsInMacro(host.get(), nullptr));
}

namespace {

// Patches made with the hook installed, with image inputs and outputs of their own.
struct ImageChain {
    // The hook has to be in place before the first makePatch, since a patch gets its transform
    // when it is made. The pointers are cleared once all five patches exist, so nothing leaks into
    // other tests.
    ImageChain() {
        VXOvalis();
        root = makePatch<VXPatch>();
        for (auto* p : {&a, &b, &c, &lone}) {
            *p = makePatch<VXPatch>();
            EXPECT_TRUE(root->addSubpatch(p->get()));
        }
        VXPatchExtensionClass = nullptr;
        VXContextExtensionClass = nullptr;
        VXPatchPreExecutionFunction = nullptr;
        VXPatchPostExecutionFunction = nullptr;
    }
    // Looks the image port class up by name and adds a port of it, as an input or an output, under
    // the given key.
    static VXPort* image(VXPatch* p, bool input, const std::string& key) {
        KsClass* cls = KsClass::named("VXImagePort");
        return input ? p->createInputWithPortClass(cls, key, std::nullopt)
                     : p->createOutputWithPortClass(cls, key, std::nullopt);
    }
    // Reuses the outputImage port if the source already has one, but makes a new input for each
    // call. A patch linked to twice therefore needs a different input key each time.
    void link(VXPatch* from, VXPatch* to, const std::string& in) {
        VXPort* out = static_cast<VXPort*>(from->portForKey("outputImage"));
        if (!out) out = image(from, false, "outputImage");
        ASSERT_TRUE(root->createConnectionFromPort(out, image(to, true, in)));
    }
    Ref<VXPatch> root, a, b, c, lone;
};

// translation(0, 0) also serves as the identity matrix in the tests below.
VXMatrix translation(double x, double y) {
    VXMatrix m;
    VXMatrix_Clear(&m);
    VXMatrix_SetTranslation(&m, x, y, 0);
    return m;
}

// Compares bytes, without tolerance: even 0.0 and -0.0 would differ, so expected matrices are made
// with the same matrix functions.
bool same(const VXMatrix& x, const VXMatrix& y) { return memcmp(x.m, y.m, sizeof x.m) == 0; }

}  // namespace

TEST(Ovalis, TransformsAccumulateAlongImageLinks) {
    ImageChain g;
    *VXPatchGetTransform(g.a.get()) = translation(1, 0);
    *VXPatchGetTransform(g.b.get()) = translation(0, 2);
    g.link(g.a.get(), g.b.get(), "inputImage");
    g.link(g.b.get(), g.c.get(), "inputImage");
    ASSERT_EQ(VXPatchGetNumberOfInputImagePorts(g.c.get()), 1u);

    VXMatrix m;
    // From a patch to itself the last argument decides the answer: true includes the patch's own
    // transform and gives (1, 0), false leaves it out and gives the identity.
    ASSERT_TRUE(VXPatchGetMatrixFromPatch(g.a.get(), g.a.get(), &m, nullptr, true));
    EXPECT_TRUE(same(m, translation(1, 0)));
    ASSERT_TRUE(VXPatchGetMatrixFromPatch(g.a.get(), g.a.get(), &m, nullptr, false));
    EXPECT_TRUE(same(m, translation(0, 0)));

    VXMatrix expected;
    const VXMatrix ta = translation(1, 0), tb = translation(0, 2);
    // The path from a to c passes a and b, so their two moves combine to (1, 2). c was given no
    // move of its own.
    VXMatrix_ConcatenateWithMatrix(&tb, &ta, &expected);
    ASSERT_TRUE(VXPatchGetMatrixFromPatch(g.a.get(), g.c.get(), &m, nullptr, true));
    EXPECT_TRUE(same(m, expected));
    // No link leads from lone to c, so there is no matrix to give and the call returns false.
    EXPECT_FALSE(VXPatchGetMatrixFromPatch(g.lone.get(), g.c.get(), &m, nullptr, true));

    // The post-execution hook's answer: identity, and the patch no longer sets its transform.
    EXPECT_TRUE(VXPatchGetMatrix(g.b.get(), VXPatchGetTransform(g.b.get())));
    // The call above was handed the patch's own matrix as its destination, so the answer has
    // replaced the (0, 2) set at the start.
    EXPECT_TRUE(same(*VXPatchGetTransform(g.b.get()), translation(0, 0)));
    EXPECT_FALSE(VXPatchSetsTransform(g.b.get()));
}

TEST(Ovalis, ATransformPathAroundALinkCycleEnds) {
    ImageChain g;
    // b and c now feed each other, and a is not linked to either.
    g.link(g.b.get(), g.c.get(), "inputImage");
    g.link(g.c.get(), g.b.get(), "inputImage");
    VXMatrix m;
    // The search can only go round b and c. It has to stop at a patch it has met before and report
    // that there is no path.
    EXPECT_FALSE(VXPatchGetMatrixFromPatch(g.a.get(), g.c.get(), &m, nullptr, true));
    // inputImage of b is already taken by the cycle, so a comes in through a second input. The
    // search must still try it after the other input led back into the cycle.
    g.link(g.a.get(), g.b.get(), "inputOther");
    EXPECT_TRUE(VXPatchGetMatrixFromPatch(g.a.get(), g.c.get(), &m, nullptr, true));
}

// The host reaches inputs by number and follows a link to the port that makes the value, through
// the published port of a macro.
TEST(Ovalis, InputsByNumberAndConnectedOriginalPorts) {
    Ref<VXPatch> root = makePatch<VXPatch>(), macro = makePatch<VXPatch>();
    Ref<EIncrement> inner = makePatch<EIncrement>(), down = makePatch<EIncrement>(), plain = makePatch<EIncrement>();
    ASSERT_TRUE(root->addSubpatch(macro.get()) && root->addSubpatch(down.get()) && root->addSubpatch(plain.get()));
    ASSERT_TRUE(macro->addSubpatch(inner.get()));
    // Publishing gives macro a port of its own that stands for the output of inner. down is linked
    // to that port, not to inner directly.
    auto* published = static_cast<VXPort*>(macro->publishPort(inner->outputValue));
    ASSERT_TRUE(published);
    ASSERT_TRUE(root->createConnectionFromPort(published, down->inputValue));
    ASSERT_TRUE(root->createConnectionFromPort(down->outputValue, plain->inputValue));

    const std::vector<GFPort*> inputs = down->inputPorts();
    ASSERT_EQ(VXPatchGetNumberOfInputPorts(down.get()), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(VXPatchGetNthInputPort(down.get(), i), inputs[i]) << i;
    // Valid numbers run from 0 to the count minus one; the count itself already gives null. A null
    // patch has no inputs, so its count is 0 and its port 0 is null.
    EXPECT_EQ(VXPatchGetNthInputPort(down.get(), inputs.size()), nullptr);
    EXPECT_EQ(VXPatchGetNumberOfInputPorts(nullptr), 0u);
    EXPECT_EQ(VXPatchGetNthInputPort(nullptr, 0), nullptr);

    // In the first case the link ends at the published port, and the lookup goes on to the output
    // of inner behind it. An input without a link, or no port at all, gives null.
    struct Case {
        const char* name;
        VXPort* port;
        VXPort* connectedOriginal;
    } cases[] = {
        {"through a published port", down->inputValue, inner->outputValue},
        {"a plain link", plain->inputValue, down->outputValue},
        {"not connected", inner->inputValue, nullptr},
        {"none", nullptr, nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(VXPortGetConnectedOriginalPort(c.port), c.connectedOriginal) << c.name;
    EXPECT_EQ(VXPortFindOriginalPort(published), inner->outputValue);
    // A port that stands for no other is its own original.
    EXPECT_EQ(VXPortFindOriginalPort(inner->outputValue), inner->outputValue);
    EXPECT_EQ(VXPortFindOriginalPort(nullptr), nullptr);
}
