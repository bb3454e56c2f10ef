/*
 * Checks how nodes and ports get their display names, how proxy port keys and search keywords are
 * made from typed text, and what the bundled interface tables, profile lists and keyword lists
 * contain. Two small patch classes registered here supply nodes with and without a name attribute.
 * The naming tests build nodes through the class registry and set user info on some of them; the
 * resource tests read data shipped with the framework and the programmable patch classes. Most
 * checks run over a table of inputs and expected answers, so a new case is usually a new row.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>

#include "editor/model/GFNames.h"
#include "graph/GFNode.h"
#include "graph/VXLocalization.h"
#include "patches/programmable/VXProgrammablePatch.h"
#include "platform/Ks/files/KsBundle.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"
#include "tests/support/Exceptions.h"

// A class without a name attribute, and one whose attributes name it "Blur".
class Foo : public VXPatch {
    VX_PATCH_CLASS(Foo, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder&) {}
};
VX_REGISTER_PATCH_CLASS(Foo)

class TNamedBlur : public VXPatch {
    VX_PATCH_CLASS(TNamedBlur, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        // The callback ignores both the class and the identifier, so a node of this class gets the
        // attribute name "Blur" whichever identifier it was made with.
        c.attributes([](KsClass*, const GFIdentifier&) -> std::optional<KsDictionary> {
            return KsDictionary{{"name", KsValue("Blur")}};
        });
    }
};
VX_REGISTER_PATCH_CLASS(TNamedBlur)

namespace {

using Words = std::vector<std::string>;

// Builds the node through GFNode::newWithIdentifier rather than a constructor, because the
// identifier is part of what the naming functions report. The result can be null, so the table
// loop below asserts on it before use.
Ref<VXPatch> patchOf(KsClass* cls, const GFIdentifier& identifier) {
    return ksCast<VXPatch>(GFNode::newWithIdentifier(cls, identifier));
}

TEST(GFNames, NodesAndPortsAreNamedFromUserInfoAttributesAndIdentity) {
    Ref<VXPatch> named = patchOf(TNamedBlur::staticClass(), "gaussian");
    // User info belongs to this one node. The second row of the table uses the same class and
    // identifier without it and falls back to "Blur".
    named->userInfo().set("name", "Blur 2");
    // The rows go down the order of precedence: user info, then the class attributes, then the
    // class name with the identifier in parentheses, then the bare class name when there is no
    // identifier. The className column ignores both kinds of given name, which is why the first
    // two rows share it.
    const struct {
        Ref<VXPatch> node;
        const char* name;
        const char* className;
    } cases[] = {
        {named, "Blur 2", "TNamedBlur (gaussian)"},
        {patchOf(TNamedBlur::staticClass(), "gaussian"), "Blur", "TNamedBlur (gaussian)"},
        {patchOf(Foo::staticClass(), "gaussian"), "Foo (gaussian)", "Foo (gaussian)"},
        {patchOf(Foo::staticClass(), std::nullopt), "Foo", "Foo"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.node);
        EXPECT_EQ(GFNameForNode(c.node.get()), c.name);
        EXPECT_EQ(ClassNameForNode(c.node.get()), c.className);
    }

    Ref<VXPatch> p = patchOf(Foo::staticClass(), std::nullopt);
    // Ports follow the same order as nodes, but the last resort is the port's key: the bare port
    // has neither user info nor attributes and answers "outputBare".
    GFPort* bare = p->createOutputWithPortClass(VXNumberPort::staticClass(), "outputBare", std::nullopt);
    GFPort* declared = p->createOutputWithPortClass(VXNumberPort::staticClass(), "outputDeclared",
                                                    KsDictionary{{"name", KsValue("Declared")}});
    GFPort* renamed = p->createOutputWithPortClass(VXNumberPort::staticClass(), "outputRenamed",
                                                   KsDictionary{{"name", KsValue("Declared")}});
    // The port declares "Declared" as well, so this shows that user info wins over the attributes
    // instead of merely filling a gap.
    renamed->userInfo().set("name", "Renamed");
    EXPECT_EQ(GFNameForPort(bare), "outputBare");
    EXPECT_EQ(GFNameForPort(declared), "Declared");
    EXPECT_EQ(GFNameForPort(renamed), "Renamed");
}

TEST(GFNames, ProxyPortKeysFromTypedNamesAreFree) {
    Ref<VXPatch> p = patchOf(Foo::staticClass(), std::nullopt);
    p->createInputWithPortClass(VXNumberPort::staticClass(), "Input_Image", std::nullopt);
    // The second taken key sits on an output while the first is on an input. A new key has to be
    // free among both: "Input Image" becomes "Input_Image", which is taken, then "Input_Image_1",
    // also taken, and ends as "Input_Image_2".
    p->createOutputWithPortClass(VXNumberPort::staticClass(), "Input_Image_1", std::nullopt);
    EXPECT_EQ(GFUniqueProxyPortKeyFromName(p.get(), "Input Image"), "Input_Image_2");
    // The run " (" between the words turns into a single underscore, and the ")!" at the end
    // leaves nothing behind.
    EXPECT_EQ(GFUniqueProxyPortKeyFromName(p.get(), "Fresh (Name)!"), "Fresh_Name");
    // With no usable character left there is no key at all, and the caller gets nullopt instead of
    // an empty string.
    EXPECT_EQ(GFUniqueProxyPortKeyFromName(p.get(), "?!*"), std::nullopt);
}

TEST(GFNames, SearchStringsGiveKeywordsMatchedIgnoringCase) {
    // Only spaces separate keywords, so the tab in the last row stays inside "a\tb". Repeats are
    // dropped without regard to case and the first spelling is kept: "Blur  blur" gives just
    // "Blur". Text without a keyword gives nullopt, not an empty list.
    const struct {
        const char* text;
        std::optional<Words> keywords;
    } cases[] = {
        {"  Blur  blur Gaussian ", Words{"Blur", "Gaussian"}},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"noise NOISE Noise", Words{"noise"}},
        {"a\tb c", Words{"a\tb", "c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(GFKeywordsFromSearchString(c.text), c.keywords) << c.text;

    const Words strings = {"Gaussian Blur", "Image filter"};
    // Each keyword has to occur in at least one of the strings, but not all in the same one:
    // "blur" is found in the first and "FILTER" in the second. Adding "noise", found in neither,
    // fails the whole filter. Keywords are matched as substrings, so "ian bl" matches across the
    // space in "Gaussian Blur".
    const struct {
        Words keywords;
        bool matches;
    } filters[] = {
        {{}, true},
        {{"blur", "FILTER"}, true},
        {{"blur", "FILTER", "noise"}, false},
        {{"ian bl"}, true},
    };
    for (const auto& f : filters) EXPECT_EQ(GFFilterStringsWithKeywords(strings, f.keywords), f.matches);
    // Without strings no keyword can be found, yet an empty keyword list still passes, because
    // nothing is asked for.
    EXPECT_FALSE(GFFilterStringsWithKeywords({}, {"blur"}));
    EXPECT_TRUE(GFFilterStringsWithKeywords({}, {}));
}

TEST(GFNames, InterfaceTablesAnswerTheirKeysAndAMissingKeyAsItself) {
    const char* const graphKeys[] = {"NodeMenu_EditSubgraph",
                                     "NodeMenu_PublishedInputs",
                                     "NodeMenu_PublishedOutputs",
                                     "NodeMenu_SelectDownstream",
                                     "NodeMenu_DeselectDownstream",
                                     "NodeMenu_SelectUpstream",
                                     "NodeMenu_DeselectUpstream",
                                     "Tooltip_Name",
                                     "Tooltip_Class",
                                     "Inspector_Title",
                                     "Browser_RootGraphName",
                                     "GraphMenu_AddSubgraph",
                                     "GraphMenu_EditParent",
                                     "GraphMenu_AddNote",
                                     "GraphMenu_ZoomToFit",
                                     "GraphMenu_FitSelection",
                                     "NoteMenu_Edit",
                                     "NoteMenu_SetColor",
                                     "NoteMenu_Color_Yellow",
                                     "NoteMenu_Color_Red",
                                     "NoteMenu_Color_Green",
                                     "NoteMenu_Color_Blue",
                                     "NoteMenu_Color_Gray",
                                     "NoteMenu_Delete",
                                     "PasteboardFailure_Title",
                                     "PasteboardFailure_Message",
                                     "PasteboardFailure_Button",
                                     "Note_Default",
                                     "Path_RootGraphName"};
    for (const char* key : graphKeys) {
        std::optional<std::string> text = GFLocalizedStringUI(key);
        ASSERT_TRUE(text);
        // A lookup that fails returns the key itself, so comparing the text with its key is what
        // tells a present entry from an absent one.
        EXPECT_NE(*text, key);
        EXPECT_FALSE(text->empty());
    }
    EXPECT_EQ(GFLocalizedStringUI("NodeMenu_EditSubgraph"), "Edit Subgraph");
    EXPECT_EQ(GFLocalizedStringUI("No_Such_Key"), "No_Such_Key");
    // The patch editor's table is another one.
    EXPECT_EQ(GFLocalizedStringUI("PatchMenu_Timebase"), "PatchMenu_Timebase");
    EXPECT_EQ(VXLocalizedStringUI("PatchMenu_Timebase"), "Timebase");
    EXPECT_EQ(VXLocalizedStringUI("NodeMenu_EditSubgraph"), "NodeMenu_EditSubgraph");
}

TEST(GFNames, ProfilePropertyListsNameTheirChannelsAndCaches) {
    KsBundle* bundle = KsBundle::bundleWithIdentifier(KsFrameworkBundleIdentifier);
    ASSERT_TRUE(bundle);
    // Gives nullopt when the bundle has no such resource, so a missing property list fails the
    // assertion after the call instead of being parsed.
    auto load = [&](const char* name) -> std::optional<KsValue> {
        std::optional<KsBytes> data = bundle->dataForResource(name, "plist");
        if (!data) return std::nullopt;
        return KsPropertyListSerialization::propertyListWithData(*data, KsPropertyListMutability::Immutable);
    };
    std::optional<KsValue> patch = load("VXPatchPerformanceCounters");
    ASSERT_TRUE(patch && patch->getIfArray());
    // The sizes are pinned here and below: adding or removing an entry in one of these property
    // lists means changing the number with it.
    EXPECT_EQ(patch->getIfArray()->size(), 9u);
    std::optional<KsValue> manager = load("VXImageManagerPerformanceCounters");
    ASSERT_TRUE(manager && manager->getIfDictionary());
    const KsArray* counters = manager->getIfDictionary()->findArray("PerformanceCounters");
    const KsArray* ages = manager->getIfDictionary()->findArray("AgeStatistics");
    ASSERT_TRUE(counters && ages);
    EXPECT_EQ(counters->size(), 25u);
    EXPECT_EQ(ages->size(), 5u);
    // The pointers in this list were all asserted non-null above; the loop dereferences them
    // without another check.
    for (const KsArray* list : {patch->getIfArray(), counters, ages})
        for (const KsValue& name : *list) EXPECT_TRUE(name.getIfString() && !name.getIfString()->empty());
}

// Every programmable patch class carries keyword lists for its source views: one for all its
// source types, or one per type; each entry a readable colour and a run of keywords.
TEST(GFNames, ProgrammablePatchClassesCarryKeywordListsForTheirSources) {
    for (const char* name : {"VXGLSLShader", "VXImageKernel", "VXExpression", "VXOpenCL"}) {
        // The messages below name only the source type, so the trace adds which class failed.
        SCOPED_TRACE(name);
        KsClass* cls = KsClass::named(name);
        ASSERT_TRUE(cls);
        // Without an identifier the attributes are those of the class as such; the patch made
        // below has none either.
        std::optional<KsDictionary> attributes = GFNode::xmlAttributesWithIdentifier(cls, std::nullopt);
        const KsValue* keywords = attributes ? attributes->find("_sourceKeywords") : nullptr;
        ASSERT_TRUE(keywords);
        Ref<VXProgrammablePatch> patch = ksCast<VXProgrammablePatch>(GFNode::newWithIdentifier(cls, std::nullopt));
        ASSERT_TRUE(patch);
        for (const std::string& type : patch->sourceTypes()) {
            // A dictionary holds one list per source type and is looked up by type; anything else
            // is taken as the one list shared by every type. A type absent from the dictionary
            // gives null and fails the next assertion.
            const KsValue* lists = keywords->getIfDictionary() ? keywords->getIfDictionary()->find(type) : keywords;
            ASSERT_TRUE(lists && lists->getIfArray()) << type;
            ASSERT_FALSE(lists->getIfArray()->empty()) << type;
            for (const KsValue& entry : *lists->getIfArray()) {
                const KsDictionary* d = entry.getIfDictionary();
                ASSERT_TRUE(d && d->findString("color") && d->findString("list")) << type;
                const std::array<double, 4> c = ColorFromString(*d->findString("color"));
                // Reading the colour and writing it back must reproduce the text exactly, so a
                // list has to spell its colours the way StringFromColor does, not just in some
                // form that can be parsed.
                EXPECT_EQ(StringFromColor(c[0], c[1], c[2], c[3]), *d->findString("color")) << type;
                std::istringstream words(*d->findString("list"));
                // Counts the words separated by whitespace; the empty braces stand for the
                // end-of-stream iterator.
                EXPECT_GE(std::distance(std::istream_iterator<std::string>(words), {}), 4) << type;
            }
        }
    }
}

}  // namespace
