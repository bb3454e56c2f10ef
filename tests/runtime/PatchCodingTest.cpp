/*
 * Sends patches through the keyed archiver and back, and through copy(), and compares their input
 * values with the ones set before. roundTrip does the archiving and decoding, PublishingMacro
 * builds a macro whose inner input was set through a published port, and innerInputOf reads that
 * input back from whatever macro a decode or a copy returned. The other test gives the coding
 * methods sequential coders and malformed parameters, and expects an exception reason or a
 * KsError.
 */
#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "platform/Ks/plist/KsArchiver.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"

namespace {

// Archives "inputParameters" as a string instead of a dictionary.
class TBadParameters : public VXPatch {
    VX_PATCH_CLASS(TBadParameters, VXPatch)
    static void describeClass(VXPatchClassBuilder& c) { c.allowsSubpatches(true); }

public:
    // Starts from GFGraph's encoding and not VXPatch's, so the string below is what a decoder
    // finds under "inputParameters".
    void encodeWithCoder(KsCoder& coder) const override {
        GFGraph::encodeWithCoder(coder);
        coder.encodeObject(KsValue("not a dictionary"), "inputParameters");
    }
};
VX_REGISTER_PATCH_CLASS(TBadParameters)

Ref<VXPatch> roundTrip(VXPatch* patch, Ref<KsError>* error = nullptr) {
    std::optional<KsBytes> data = KsKeyedArchiver::archivedDataWithRootObject(KsValue(Ref<KsObject>(patch)));
    EXPECT_TRUE(data);
    // EXPECT_TRUE does not leave the function, so this return keeps the next line from
    // dereferencing an empty optional.
    if (!data) return nullptr;
    // A failed decode gives no value; the caller then gets a null reference, and the cause in
    // error if it passed one.
    std::optional<KsValue> decoded = KsKeyedUnarchiver::unarchiveObjectWithData(*data, {VXPatch::staticClass()}, error);
    if (!decoded) return nullptr;
    return Ref<VXPatch>(decoded->getIfObject<VXPatch>());
}

// A macro holding a processor whose input is published as "in" and set to 7 through it.
struct PublishingMacro {
    Ref<VXPatch> macro = makeHost();
    Ref<TProcessor> inner = GFNode::make<TProcessor>();
    PublishingMacro() {
        runtimeTestManager();
        EXPECT_TRUE(macro->addSubpatch(inner.get()));
        GFPort* published = macro->createProxyPortWithOriginalPort(inner->inputValue, std::string("in"));
        EXPECT_NE(published, nullptr);
        static_cast<VXPort*>(published)->setValue(KsValue(7.0));
    }
};

// Gives -1 for a null macro, for any number of subpatches but one and for a subpatch of another
// class, so a comparison with 7 fails instead of crashing.
double innerInputOf(VXPatch* macro) {
    std::vector<VXPatch*> subpatches = macro ? macro->subpatches() : std::vector<VXPatch*>{};
    auto* inner = subpatches.size() == 1 ? ksCast<TProcessor>(subpatches[0]) : nullptr;
    return inner ? inner->inputValue->doubleValue() : -1;
}

}  // namespace

TEST(PatchCoding, ArchivesCarryTheInputValuesThatTheStateLeavesOut) {
    // A top-level patch saves no input values in its state; its archive still restores them.
    auto patch = GFNode::make<TProcessor>();
    patch->inputValue->setDoubleValue(4.5);
    ASSERT_FALSE(patch->state()->findDict("ivarInputPortStates"));
    Ref<VXPatch> decoded = roundTrip(patch.get());
    auto* processor = ksCast<TProcessor>(decoded.get());
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(processor->inputValue->doubleValue(), 4.5);

    // A published input of a macro.
    PublishingMacro m;
    Ref<VXPatch> macro = roundTrip(m.macro.get());
    ASSERT_TRUE(macro);
    EXPECT_EQ(innerInputOf(macro.get()), 7.0);
    auto* published = ksCast<VXPort>(macro->portForKey("in"));
    ASSERT_NE(published, nullptr);
    EXPECT_EQ(published->value(), KsValue(7.0));
}

TEST(PatchCoding, OnlyKeyedCodersAndWellFormedParametersAreAccepted) {
    auto patch = GFNode::make<TProcessor>();
    EXPECT_EQ(reasonOf([&] { KsArchiver::archivedDataWithRootObject(KsValue(Ref<KsObject>(patch))); }),
              "-[TProcessor encodeWithCoder:]: Only supports KsKeyedArchiver coders");
    // Archiving the plain number 1 involves no patch, so the sequential archiver accepts it and
    // yields a real decoder to pass on.
    Ref<KsUnarchiver> sequential = KsUnarchiver::make(*KsArchiver::archivedDataWithRootObject(KsValue(1)));
    ASSERT_TRUE(sequential);
    EXPECT_EQ(reasonOf([&] { makeRef<TProcessor>()->initWithCoder(*sequential); }),
              "-[TProcessor initWithCoder:]: Only supports KsKeyedUnarchiver decoders");

    // Parameters that are not a dictionary fail the decode instead of being applied.
    KsKeyedUnarchiver::setFailureLogger([](const std::string&) {});
    Ref<KsError> error;
    auto bad = GFNode::make<TBadParameters>();
    EXPECT_FALSE(roundTrip(bad.get(), &error));
    // The logger is static and would otherwise stay silenced for later tests.
    KsKeyedUnarchiver::setFailureLogger(nullptr);
    EXPECT_TRUE(error);
}

TEST(PatchCoding, CopiesTakeTheInputParametersAndShareTheLoadOptions) {
    auto patch = GFNode::make<TProcessor>();
    patch->inputValue->setDoubleValue(2.5);
    // An object with an identity of its own, so that sharing can be told from an equal copy.
    auto options = makeRef<KsValueObject>(KsValue("options"));
    patch->userInfo().set(".options", KsValue(Ref<KsObject>(options)));
    Ref<GFNode> copied = patch->copy();
    auto* copy = ksCast<TProcessor>(copied.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, patch.get());
    EXPECT_EQ(copy->inputValue->doubleValue(), 2.5);
    const KsValue* copiedOptions = copy->_userInfo() ? copy->_userInfo()->find(".options") : nullptr;
    ASSERT_NE(copiedOptions, nullptr);
    // Compares pointers: the copy must hold the very same options object.
    EXPECT_EQ(copiedOptions->getIfObject(), options.get());

    PublishingMacro m;
    Ref<GFNode> macroCopy = m.macro->copy();
    EXPECT_EQ(innerInputOf(ksCast<VXPatch>(macroCopy.get())), 7.0);
}
