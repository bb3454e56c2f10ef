// The programmable patch base (parameter descriptions, source handling, ports that follow the
// parameter lists, state, undo) through a small subclass whose "source" lists its parameters, and
// the mathematical expression patch.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <sstream>

#include "graph/GFConnection.h"
#include "image/VXImagePort.h"
#include "patches/programmable/VXExpression.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXScalarPorts.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/values/time/ValueCounterTestRig.h"
#include "tests/support/Exceptions.h"

// A programmable patch whose source "list" names its parameters, one per line: "<name> <type>
// <size>". A line "results" starts the result list; the text "null" answers no status and "fail"
// a failure that leaves the lists alone. Counts its compiles.
class ListedParameters : public VXProgrammablePatch {
    VX_PATCH_CLASS(ListedParameters, VXProgrammablePatch)
public:
    // "list" is declared as a state key, which saves the source with the patch. inputGain is a
    // fixed port, so the tests can check that generated ports come after it.
    static void describeClass(VXPatchClassBuilder& c) {
        c.stateKeys({"list"});
        c.port("inputGain", &ListedParameters::inputGain);
    }
    // This is the one accepted type; the source methods of the base raise for another name, and
    // isSourceType answers false.
    std::vector<std::string> sourceTypes() const override { return {"list"}; }
    // Answered from a field, so a test can choose the numbering of vector components before it
    // sets a source.
    int32_t indicesType() const override { return indices; }
    // There are three outcomes: no status, a status with "error" set, and an empty status for
    // success. Only the last one replaces the lists. For example, "a 3 1\nresults\nout 3 2" gives
    // the input "a" and the outputs "out_0" and "out_1".
    std::optional<KsDictionary> compileSourceOfType(const std::string& type) override {
        // Counted before the early returns, so the texts "null" and "fail" count as compiles too.
        ++compiles;
        const std::string text = sourceOfType(type);
        // Returning here leaves the lists of the previous text in place, just as "fail" does.
        if (text == "null") return std::nullopt;
        KsDictionary status;
        if (text == "fail") {
            status.set("error", true);
            return status;
        }
        Ref<GFList> parameters = GFList::list(), results = GFList::list();
        // A borrowed pointer to the list being filled; the two Refs above own the lists until the
        // function ends.
        GFList* into = parameters.get();
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            // From this line on, entries go to the result list; nothing switches back to the
            // parameters.
            if (line == "results") {
                into = results.get();
                continue;
            }
            std::istringstream fields(line);
            std::string name;
            int type = 0;
            uint64_t size = 0;
            // A line without all three fields is passed over, so the empty text ends with two
            // empty lists. Extraction stops at whitespace, so a name in this format cannot contain
            // a blank.
            if (!(fields >> name >> type >> size)) continue;
            // The type and size must suit each other, since infoWithType raises for a bad pair.
            // The object comes first and its key second.
            into->addObject(KsValue(Ref<KsObject>(VXParameterInfo::infoWithType(type, size))), KsValue(name));
        }
        // Both lists are set after each successful parse, even when empty, so a text that drops
        // its results also removes the old output ports.
        setParameterList(parameters.get());
        setResultList(results.get());
        return status;
    }

    VXNumberPort* inputGain = nullptr;
    int compiles = 0;
    int32_t indices = 0;
};
VX_REGISTER_PATCH_CLASS(ListedParameters)

namespace {

// The keys of a patch's input (or output) ports after its fixed ports.
std::vector<std::string> generatedKeys(const VXPatch* patch, bool inputs = true) {
    // Only custom ports are listed, in port order, so the result can be compared directly with the
    // order of the names in a source.
    std::vector<std::string> keys;
    for (GFPort* p : inputs ? patch->customInputPorts() : patch->customOutputPorts()) keys.push_back(*p->key());
    return keys;
}

// Gives no value when the port, its attributes or the name is missing. A test that expects no name
// must therefore check separately that the port exists.
std::optional<std::string> portName(const VXPatch* patch, const std::string& key) {
    GFPort* port = patch->portForKey(key);
    if (!port || !port->attributes()) return std::nullopt;
    const std::string* name = port->attributes()->findString("name");
    return name ? std::optional<std::string>(*name) : std::nullopt;
}

Ref<ListedParameters> listed(const std::string& source) {
    // Registration runs once per process, whichever test calls this first. The class must be known
    // to the registry before a composition file can create it by name.
    static std::once_flag registered;
    std::call_once(registered,
                   [] { VXPatchRegistry::patchManager()->registerNodeWithClass(ListedParameters::staticClass()); });
    Ref<ListedParameters> patch = GFNode::make<ListedParameters>();
    // Setting the source compiles it, so the returned patch already has its generated ports.
    patch->setSource(source, "list");
    return patch;
}

}  // namespace

// ---- parameter descriptions ----

TEST(ProgrammableBase, ParameterDescriptionsKeepTheirInvariants) {
    // An empty reason means that the pair is accepted. The rows cover two rules: the type lies
    // from 0 up to but not including kVXProgrammableNumTypes, and the size is 0 for the skip type
    // and positive for the others.
    struct Case {
        int32_t type;
        uint64_t size;
        std::string reason;
    } cases[] = {
        {kVXProgrammableType_Number, 1, ""},
        {kVXProgrammableType_Number, 4, ""},
        {kVXProgrammableType_Skip, 0, ""},
        {kVXProgrammableType_Virtual, 1, ""},
        {-1, 1, "Argument \"aType\" does not verify \"(aType >= 0) && (aType < kVXProgrammableNumTypes)\""},
        {kVXProgrammableNumTypes, 1,
         "Argument \"aType\" does not verify \"(aType >= 0) && (aType < kVXProgrammableNumTypes)\""},
        {kVXProgrammableType_Skip, 1,
         "Argument \"aSize\" does not verify \"((aSize > 0) && (aType != kVXProgrammableType_Skip)) || ((aSize == 0) "
         "&& (aType == kVXProgrammableType_Skip))\""},
        {kVXProgrammableType_Color, 0,
         "Argument \"aSize\" does not verify \"((aSize > 0) && (aType != kVXProgrammableType_Skip)) || ((aSize == 0) "
         "&& (aType == kVXProgrammableType_Skip))\""},
    };
    for (const Case& c : cases) {
        // reasonOf answers "(nothing raised)" when the call completes, which is why accepted rows
        // compare with that text while the others search for a part of the message.
        std::string reason = reasonOf([&] { VXParameterInfo::infoWithType(c.type, c.size); });
        if (c.reason.empty())
            EXPECT_EQ(reason, "(nothing raised)") << c.type << " " << c.size;
        else
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
    EXPECT_EQ(VXParameterInfo::skipParameter(), VXParameterInfo::skipParameter());
    EXPECT_EQ(VXParameterInfo::skipParameter()->type(), kVXProgrammableType_Skip);
}

TEST(ProgrammableBase, DescriptionsAreEqualOnlyForTheSameClassTypeAndSize) {
    // The three comparisons change nothing, then only the size, then only the type, so a
    // comparison that ignored one of them would fail here.
    Ref<VXParameterInfo> number = VXParameterInfo::infoWithType(3, 2);
    EXPECT_TRUE(number->isEqualTo(VXParameterInfo::infoWithType(3, 2).get()));
    EXPECT_FALSE(number->isEqualTo(VXParameterInfo::infoWithType(3, 3).get()));
    EXPECT_FALSE(number->isEqualTo(VXParameterInfo::infoWithType(2, 2).get()));
}

TEST(ProgrammableBase, PortKeysAcceptOnlyLettersDigitsBlanksHyphensAndUnderscores) {
    // The rule is about characters and not about length, so the empty key passes.
    for (const char* good : {"", "pos", "Tint Color", "a-b_c 9", "ABCxyz0123456789"}) {
        std::string key = good;
        EXPECT_TRUE(VXProgrammablePatch::isKeyValid(&key)) << good;
    }
    // A blank means the space character alone, so a tab is refused, as are the two bytes that
    // encode an accented letter in UTF-8.
    for (const char* bad : {"a.b", "caf\xC3\xA9", "a[0]", "x/y", "tab\there", "$t", "a:b"}) {
        std::string key = bad;
        EXPECT_FALSE(VXProgrammablePatch::isKeyValid(&key)) << bad;
    }
    // A null key is refused, unlike the empty one.
    EXPECT_FALSE(VXProgrammablePatch::isKeyValid(nullptr));
}

TEST(ProgrammableBase, EachTypeHasItsPortClass) {
    Ref<ListedParameters> patch = GFNode::make<ListedParameters>();
    struct Case {
        int32_t type;
        KsClass* cls;
    } cases[] = {
        {kVXProgrammableType_Skip, nullptr},
        {kVXProgrammableType_Boolean, VXBooleanPort::staticClass()},
        {kVXProgrammableType_Index, VXIndexPort::staticClass()},
        {kVXProgrammableType_Number, VXNumberPort::staticClass()},
        {kVXProgrammableType_Color, VXColorPort::staticClass()},
        {kVXProgrammableType_String, VXStringPort::staticClass()},
        {kVXProgrammableType_Image, VXImagePort::staticClass()},
        {kVXProgrammableType_Structure, VXStructurePort::staticClass()},
        {kVXProgrammableType_Virtual, VXVirtualPort::staticClass()},
    };
    for (const Case& c : cases) {
        // The skip type is 0 and must have size 0, while the other types need a positive size;
        // with any other pairing infoWithType would raise before the port class is asked for.
        Ref<VXParameterInfo> info = VXParameterInfo::infoWithType(c.type, c.type ? 1 : 0);
        // For the skip type the answer is a null class, meaning that no port is made. A null
        // description is different: it raises, as checked below.
        EXPECT_EQ(patch->portClassFromParameterInfo(info.get()), c.cls) << c.type;
    }
    EXPECT_NE(reasonOf([&] { patch->portClassFromParameterInfo(nullptr); }).find("Argument \"info\" cannot be null"),
              std::string::npos);
}

// ---- the contract of the base ----

TEST(ProgrammableBase, TheBaseIsAbstractAndChecksSourceTypes) {
    std::string reason = reasonOf([] { GFNode::make<VXProgrammablePatch>(); });
    EXPECT_NE(reason.find("\"VXProgrammablePatch\" is an abstract class that cannot be instantiated"),
              std::string::npos)
        << reason;
    Ref<ListedParameters> patch = GFNode::make<ListedParameters>();
    // The text is compared literally, so the wording of the message, brackets included, is part of
    // what callers of the base may rely on.
    const std::string check = "Argument \"type\" does not verify \"[[[self class] sourceTypes] containsObject:type]\"";
    EXPECT_NE(reasonOf([&] { patch->sourceOfType("fragmentShader"); }).find(check), std::string::npos);
    EXPECT_NE(reasonOf([&] { patch->setSource("a 3 1", "other"); }).find(check), std::string::npos);
    EXPECT_NE(reasonOf([&] { patch->recompileSourceOfType("other"); }).find(check), std::string::npos);
    EXPECT_NE(reasonOf([&] { patch->compileStatusForSourceOfType("other"); }).find(check), std::string::npos);
    // isSourceType lets a caller ask first: an unknown type gives false where the four calls above
    // raise.
    EXPECT_TRUE(patch->isSourceType("list"));
    EXPECT_FALSE(patch->isSourceType("other"));
}

TEST(ProgrammableBase, OnlyAChangedTextCompilesAndAnAbsentStatusIsRemoved) {
    // The count is 1 after the helper returns, so making the patch does not compile; only setting
    // the source does. It then stays at 1 for the same text, goes to 2 for the forced recompile
    // and to 3 for "null".
    Ref<ListedParameters> patch = listed("a 3 1");
    EXPECT_EQ(patch->compiles, 1);
    ASSERT_TRUE(patch->compileStatusForSourceOfType("list"));
    size_t changes = 0;
    // The observer is added after the first source is set and listens to this patch alone, so
    // changes counts only what the calls below cause.
    Ref<KsObject> observer = KsNotificationCenter::defaultCenter().addObserverForName(
        GFStateDidChangeNotification, patch.get(), [&](const KsNotification&) { ++changes; });
    patch->setSource("a 3 1", "list");
    EXPECT_EQ(patch->compiles, 1) << "the same text does not compile again";
    EXPECT_EQ(changes, 0u) << "nor does it mark the state as changed";
    patch->recompileSourceOfType("list");
    EXPECT_EQ(patch->compiles, 2);
    patch->setSource("null", "list");
    EXPECT_EQ(patch->compiles, 3);
    // The earlier compile had left a status, so an absent one must erase the old entry and not
    // merely leave it there.
    EXPECT_FALSE(patch->compileStatusForSourceOfType("list"));
    EXPECT_GT(changes, 0u);
    KsNotificationCenter::defaultCenter().removeObserver(observer.get());
    // A null text is the empty text.
    patch->setSource(std::nullopt, "list");
    EXPECT_EQ(patch->sourceOfType("list"), "");
    // The "null" compile left the parameter "a" in place, so the missing ports show that the empty
    // text really was compiled.
    EXPECT_TRUE(generatedKeys(patch.get()).empty());
}

TEST(ProgrammableBase, VectorComponentsAreKeyedAndLabelledByTheIndicesType) {
    // Each row gives the indices type, then the keys and the labels for a vector of three. Types 0
    // and 1 differ only in the first number; type 2 uses letters. For type 1 the first component
    // has the key "pos_1" and the label "pos [1]".
    struct Case {
        int32_t indices;
        std::vector<std::string> keys;
        std::vector<std::string> names;
    } cases[] = {
        {0, {"pos_0", "pos_1", "pos_2"}, {"pos [0]", "pos [1]", "pos [2]"}},
        {1, {"pos_1", "pos_2", "pos_3"}, {"pos [1]", "pos [2]", "pos [3]"}},
        {2, {"pos_X", "pos_Y", "pos_Z"}, {"pos (X)", "pos (Y)", "pos (Z)"}},
    };
    for (const Case& c : cases) {
        Ref<ListedParameters> patch = GFNode::make<ListedParameters>();
        // This has to come before the source, because the component keys are made when the lists
        // are set.
        patch->indices = c.indices;
        patch->setSource("pos 3 3\nscale 3 1", "list");
        // A parameter of size 1 keeps its plain name as its key, without a suffix, whatever the
        // indices type.
        std::vector<std::string> want = c.keys;
        want.push_back("scale");
        EXPECT_EQ(generatedKeys(patch.get()), want) << c.indices;
        for (size_t i = 0; i < c.keys.size(); ++i) EXPECT_EQ(portName(patch.get(), c.keys[i]), c.names[i]);
        EXPECT_FALSE(portName(patch.get(), "scale")) << "a scalar gets no name from the base";
    }
    Ref<ListedParameters> patch = GFNode::make<ListedParameters>();
    patch->indices = 2;
    // Components are counted from 0, so 3 is W, the last letter. A higher index such as 5 stays at
    // W.
    EXPECT_EQ(patch->componentKey("v", 3), "v_W");
    EXPECT_EQ(patch->componentKey("v", 5), "v_W");
    // Indices type 3 is not one of the known kinds. The error appears only when a vector needs
    // component keys, hence the size of 2.
    patch->indices = 3;
    EXPECT_NE(reasonOf([&] { patch->setSource("v 3 2", "list"); }).find("Inconsistent state"), std::string::npos);
}

TEST(ProgrammableBase, UnchangedParametersKeepTheirPortsAndFollowTheNewOrder) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<ListedParameters> patch = listed("a 3 1\nb 1 1\nc 3 2");
    Ref<ListedParameters> source = listed("results\nout 3 1\nflag 1 1");
    ASSERT_TRUE(root->addSubpatch(patch.get()));
    ASSERT_TRUE(root->addSubpatch(source.get()));
    // The raw pointers are kept to compare identity later: a port that was removed and made again
    // under the same key would lose its links and its value.
    GFPort* a = patch->portForKey("a");
    GFPort* b = patch->portForKey("b");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(root->createConnectionFromPort(source->portForKey("out"), a));
    ASSERT_TRUE(root->createConnectionFromPort(source->portForKey("flag"), b));
    // This value is the mark for the vector: it must still be on the second component after the
    // parameters move.
    static_cast<VXNumberPort*>(patch->portForKey("c_1"))->setDoubleValue(4);

    // b and a swap places; c, a vector, moves behind a skip entry, which gets no port.
    EXPECT_TRUE(patch->setParameterList([] {
        // The lambda returns a temporary Ref that lives until the end of the whole expression, so
        // the borrowed pointer stays valid during the call.
        Ref<GFList> list = GFList::list();
        list->addObject(KsValue(Ref<KsObject>(VXParameterInfo::infoWithType(1, 1))), KsValue("b"));
        list->addObject(KsValue(Ref<KsObject>(VXParameterInfo::skipParameter())), KsValue("hidden"));
        list->addObject(KsValue(Ref<KsObject>(VXParameterInfo::infoWithType(3, 1))), KsValue("a"));
        list->addObject(KsValue(Ref<KsObject>(VXParameterInfo::infoWithType(3, 2))), KsValue("c"));
        return list;
    }()
                                            .get()));
    EXPECT_EQ(patch->portForKey("a"), a);
    EXPECT_EQ(patch->portForKey("b"), b);
    EXPECT_EQ(generatedKeys(patch.get()), (std::vector<std::string>{"b", "a", "c_0", "c_1"}));
    // The declared input and the system inputs stay in front.
    std::vector<GFPort*> inputs = patch->inputPorts();
    // The four generated ports b, a, c_0 and c_1 close the input list, so b is fourth from the end
    // and the declared input stands just before it.
    EXPECT_EQ(inputs[inputs.size() - 4], b);
    EXPECT_EQ(*inputs[inputs.size() - 5]->key(), "inputGain");
    EXPECT_EQ(root->connections().size(), 2u);
    EXPECT_DOUBLE_EQ(static_cast<VXNumberPort*>(patch->portForKey("c_1"))->doubleValue(), 4);
    // The lists and their port arrays stay parallel, the skip entry holding no port.
    ASSERT_EQ(patch->parameterList()->count(), 4u);
    ASSERT_EQ(patch->parameterPorts().size(), 4u);
    // The arrays follow the list entry by entry: index 0 is b with one port, 1 is the skip entry
    // with none, 2 is a, and 3 is c with two. Leaving out the empty array would shift the ports of
    // the entries after it.
    EXPECT_TRUE(patch->parameterPorts()[1].empty());
    EXPECT_EQ(patch->parameterPorts()[0][0].get(), b);
    EXPECT_EQ(patch->parameterPorts()[3].size(), 2u);
    // A copy is passed, so the answer must come from comparing contents and not from finding the
    // same list object.
    EXPECT_FALSE(patch->setParameterList(patch->parameterList()->copy().get())) << "nothing changes";

    // A number becoming a vector loses its port and its link; the new components are new ports.
    patch->setSource("b 1 1\na 3 2\nc 3 2", "list");
    EXPECT_EQ(patch->portForKey("a"), nullptr);
    EXPECT_EQ(patch->portForKey("b"), b);
    EXPECT_EQ(generatedKeys(patch.get()), (std::vector<std::string>{"b", "a_0", "a_1", "c_0", "c_1"}));
    EXPECT_EQ(root->connections().size(), 1u);
    EXPECT_EQ(root->connections()[0]->destinationPort(), b);
    // Only the connection was removed at the other end; the source patch keeps its output "out"
    // although nothing is linked to it now.
    EXPECT_EQ(generatedKeys(source.get(), false), (std::vector<std::string>{"out", "flag"}));

    // A failed compile leaves everything as it was.
    patch->setSource("fail", "list");
    EXPECT_EQ(patch->portForKey("b"), b);
    // The five are b, a_0, a_1, c_0 and c_1 from the last text that compiled.
    EXPECT_EQ(generatedKeys(patch.get()).size(), 5u);
    // A name that cannot key a port is a programming error of the subclass.
    EXPECT_NE(reasonOf([&] { patch->setSource("bad.name 3 1", "list"); }).find("Inconsistent state"),
              std::string::npos);
}

TEST(ProgrammableBase, SourcesAndGeneratedPortsSurviveACompositionFile) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<ListedParameters> patch = listed("speed 3 1\ntint 4 1\nresults\nout 3 2");
    // The explicit key is what lets the patch be found again in the loaded root.
    ASSERT_TRUE(root->addNode(patch.get(), std::string("listed")));
    static_cast<VXNumberPort*>(patch->portForKey("speed"))->setDoubleValue(2.5);
    static_cast<VXColorPort*>(patch->portForKey("tint"))->setRGBA(0.25, 0.5, 0.75, 1);
    Ref<VXPatch> loaded = vxtest::throughFile(root.get());
    ASSERT_TRUE(loaded);
    auto* copy = ksCast<ListedParameters>(loaded->subpatchForKey("listed"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->sourceOfType("list"), patch->sourceOfType("list"));
    // "speed" exists only once the source has been compiled, so loading must restore the source
    // before it applies the saved port values; in the other order the 2.5 would have no port to go
    // to.
    EXPECT_DOUBLE_EQ(static_cast<VXNumberPort*>(copy->portForKey("speed"))->doubleValue(), 2.5);
    double r, g, b, a;
    static_cast<VXColorPort*>(copy->portForKey("tint"))->getRGBA(&r, &g, &b, &a);
    EXPECT_DOUBLE_EQ(g, 0.5);
    EXPECT_EQ(generatedKeys(copy, false), (std::vector<std::string>{"out_0", "out_1"}));
    // Saving the loaded root must give the same XML as saving the original, which also covers
    // state that is not checked one by one here.
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(loaded.get())), vxtest::asXML(VXPatchToComposition(root.get())));
    // The source is saved under its type, once, beside the generated ports' values.
    std::optional<KsDictionary> state = patch->state();
    ASSERT_TRUE(state);
    EXPECT_EQ(*state->findString("list"), patch->sourceOfType("list"));
    // Values of generated ports are kept in dictionaries of their own, apart from the source, with
    // the port key as the name.
    ASSERT_TRUE(state->findDict("customInputPortStates"));
    EXPECT_TRUE(state->findDict("customInputPortStates")->contains("speed"));
    EXPECT_TRUE(state->findDict("customOutputPortStates"));

    // A state without the source sets the empty text, which compiles to no ports.
    Ref<ListedParameters> other = listed("x 3 1");
    const int before = other->compiles;
    // A missing source is not skipped: setState still stores the empty text and compiles it once,
    // and that is what takes away the port "x".
    EXPECT_TRUE(other->setState(KsDictionary()));
    EXPECT_EQ(other->compiles, before + 1);
    EXPECT_EQ(other->sourceOfType("list"), "");
    EXPECT_TRUE(generatedKeys(other.get()).empty());
}

TEST(ProgrammableBase, KeyValueAccessToASourceIsUndoneWithItsParameterLists) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<KsUndoManager> undo = makeRef<KsUndoManager>();
    root->setUndoManager(undo.get());
    Ref<ListedParameters> patch = listed("a 3 1\nb 3 1");
    Ref<ListedParameters> source = listed("results\nout 3 1");
    ASSERT_TRUE(root->addSubpatch(patch.get()));
    ASSERT_TRUE(root->addSubpatch(source.get()));
    ASSERT_TRUE(root->createConnectionFromPort(source->portForKey("out"), patch->portForKey("a")));
    // Adding the patches and connecting them can register undo actions as well; clearing them
    // leaves only the edits below to be undone.
    undo->removeAllActions();

    EXPECT_EQ(patch->valueForKey("list"), KsValue("a 3 1\nb 3 1"));
    // The group joins all that the edit causes, namely the text, the parameter lists and the lost
    // connection, so that one undo brings everything back.
    undo->beginUndoGrouping();
    // The new text drops "a", keeps "b" and adds "c". The only connection ended at "a", so none is
    // left.
    patch->setValueForKey(KsValue("b 3 1\nc 1 1"), "list");
    undo->endUndoGrouping();
    EXPECT_EQ(generatedKeys(patch.get()), (std::vector<std::string>{"b", "c"}));
    EXPECT_TRUE(root->connections().empty());

    undo->undo();
    EXPECT_EQ(patch->sourceOfType("list"), "a 3 1\nb 3 1");
    EXPECT_EQ(generatedKeys(patch.get()), (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(patch->parameterList()->count(), 2u);
    // The order comes back too: "a" is first again, although "b" led the list after the edit.
    EXPECT_EQ(patch->parameterList()->keyAtIndex(0), KsValue("a"));
    ASSERT_EQ(root->connections().size(), 1u);
    // The port is looked up again instead of being compared with an old pointer; what matters is
    // that the restored connection ends at the port which now has this key.
    EXPECT_EQ(root->connections()[0]->destinationPort(), patch->portForKey("a"));

    // A failing compile registers no list restore: undoing it only puts the text back.
    undo->beginUndoGrouping();
    patch->setValueForKey(KsValue("fail"), "list");
    undo->endUndoGrouping();
    undo->undo();
    EXPECT_EQ(patch->sourceOfType("list"), "a 3 1\nb 3 1");
    EXPECT_EQ(generatedKeys(patch.get()), (std::vector<std::string>{"a", "b"}));
}

// ---- the mathematical expression patch ----

namespace {

// The formula is compiled as it is set, so its variables already have ports when the patch is
// returned.
Ref<VXExpression> expression(const std::string& formula) {
    Ref<VXExpression> patch = GFNode::make<VXExpression>();
    patch->setSource(formula, "expression");
    return patch;
}

// Sets the named inputs, runs the patch once and reads the result. The keys must name existing
// number ports, since the cast is not checked. Inputs left out keep their values, which later
// tests use to read restored or retained ones. The context is null because a formula draws
// nothing.
double evaluate(VXExpression* patch, std::vector<std::pair<std::string, double>> inputs = {}) {
    for (auto& [key, value] : inputs) static_cast<VXNumberPort*>(patch->portForKey(key))->setDoubleValue(value);
    EXPECT_TRUE(patch->execute(nullptr, 0, KsDictionary()));
    return patch->outputResult->doubleValue();
}

}  // namespace

TEST(ProgrammableExpression, VariablesBecomeNumberInputsInTheOrderOfTheFormula) {
    // The first row gives sin(90°) + 3 * 2 = 7, and the second has the same variables in the other
    // order. In the third, ^ is a power and pi a constant, so there are no inputs. The last gives
    // 3 * 4 - 2 = 10 and shows that names may hold digits and underscores and that case counts.
    struct Case {
        std::string formula;
        std::vector<std::string> inputs;
        std::vector<std::pair<std::string, double>> values;
        double result;
    } cases[] = {
        // The trigonometric functions take degrees.
        {"sin(x) + y*2", {"x", "y"}, {{"x", 90}, {"y", 3}}, 7},
        {"y*2 + sin(x)", {"y", "x"}, {{"x", 0}, {"y", 1.5}}, 3},
        {"2^10 - pi*0", {}, {}, 1024},
        {"Tint Level * 2", {}, {}, 0},
        {"speed_2 * Rate9 - rate", {"speed_2", "Rate9", "rate"}, {{"speed_2", 3}, {"Rate9", 4}, {"rate", 2}}, 10},
    };
    for (const Case& c : cases) {
        Ref<VXExpression> patch = expression(c.formula);
        std::optional<KsDictionary> status = patch->compileStatusForSourceOfType("expression");
        ASSERT_TRUE(status);
        // This row is the only one that must fail, so its inputs and result are not used.
        if (c.formula == "Tint Level * 2") {
            EXPECT_TRUE(status->findBool("error").value_or(false)) << "a blank between names does not parse";
            continue;
        }
        // Success is an empty status, not a missing one.
        EXPECT_TRUE(status->empty()) << c.formula << ": " << vxtest::asXML(*status);
        // Fatal, because evaluate looks the ports up by these keys and uses them without a check.
        ASSERT_EQ(generatedKeys(patch.get()), c.inputs) << c.formula;
        for (GFPort* p : patch->customInputPorts()) EXPECT_TRUE(ksCast<VXNumberPort>(p));
        EXPECT_EQ(generatedKeys(patch.get(), false), std::vector<std::string>{}) << "the result is the only output";
        // The tolerance covers the rounding of the sine and of the change from degrees.
        EXPECT_NEAR(evaluate(patch.get(), c.values), c.result, 1e-12) << c.formula;
    }
    // A domain error at run time is NaN, not a failure.
    Ref<VXExpression> root = expression("sqrt(v)");
    // The square root of -1 gives NaN, while execute still reports success inside evaluate.
    EXPECT_TRUE(std::isnan(evaluate(root.get(), {{"v", -1}})));
}

TEST(ProgrammableExpression, AFormulaEditKeepsTheInputsItStillNames) {
    ValueRig rig;
    auto* patch = rig.add<VXExpression>();
    auto* source = rig.add<VXExpression>();
    patch->setSource("a + b", "expression");
    source->setSource("5", "expression");
    GFPort* b = patch->portForKey("b");
    // The link is made before the edit, so it survives only if the port object of "b" does.
    rig.link(source->outputResult, b);
    patch->setSource("b + c", "expression");
    EXPECT_EQ(patch->portForKey("b"), b);
    EXPECT_EQ(patch->portForKey("a"), nullptr);
    EXPECT_EQ(generatedKeys(patch), (std::vector<std::string>{"b", "c"}));
    ASSERT_EQ(rig.root->connections().size(), 1u);
    EXPECT_EQ(rig.root->connections()[0]->destinationPort(), b);
    // Evaluated through the graph: b takes the upstream 5.
    static_cast<VXNumberPort*>(patch->portForKey("c"))->setDoubleValue(1);
    ValueProbe* probe = rig.probe(patch->outputResult);
    // The probe makes the graph evaluate: upstream gives 5 for b, and c is 1, so the sum is 6.
    rig.frame(0);
    EXPECT_DOUBLE_EQ(probe->last(), 6);
}

TEST(ProgrammableExpression, AFailedCompileKeepsThePortsAndGivesZero) {
    // An empty message means that only the error flag is checked. The names with a dot, a dollar
    // sign or brackets cannot be port keys, and outputResult is already the key of the patch's own
    // output. The last two rows pass the limits: 1500 nested parentheses against 1000, and 40001
    // characters against 32768.
    struct Case {
        std::string formula;
        std::string message;
    } cases[] = {
        {"x.y + 1", "Cannot use variable with name \"x.y\""},
        {"a + $t", "Cannot use variable with name \"$t\""},
        {"a[1] * 2", "Cannot use variable with name \"a[1]\""},
        {"outputResult * 2", "Cannot use variable with name \"outputResult\""},
        {"(a + ", ""},
        {"", ""},
        {std::string(1500, '(') + "a" + std::string(1500, ')'),
         "Syntax Error: the formula nests more than 1000 levels deep"},
        {std::string(40000, ' ') + "a", "Syntax Error: the formula is longer than 32768 characters"},
    };
    for (const Case& c : cases) {
        // Only the first 16 characters go into the trace, since two of the formulas run to
        // thousands of characters.
        SCOPED_TRACE(c.formula.substr(0, 16));
        Ref<VXExpression> patch = expression("a * b");
        GFPort* a = patch->portForKey("a");
        // A good formula runs first, so the patch has ports to keep and a result of 6 that the
        // failed compile must not leave standing.
        EXPECT_DOUBLE_EQ(evaluate(patch.get(), {{"a", 2}, {"b", 3}}), 6);
        patch->setSource(c.formula, "expression");
        std::optional<KsDictionary> status = patch->compileStatusForSourceOfType("expression");
        ASSERT_TRUE(status);
        EXPECT_EQ(status->findBool("error"), std::optional<bool>(true)) << c.formula;
        const std::string* message = status->findString("message");
        if (!c.message.empty()) {
            ASSERT_TRUE(message) << c.formula;
            EXPECT_EQ(*message, c.message);
        }
        // No evaluator remains after a failure, so the old formula cannot go on giving results
        // under the new text.
        EXPECT_EQ(patch->evaluator(), nullptr);
        EXPECT_EQ(patch->portForKey("a"), a) << c.formula;
        EXPECT_EQ(generatedKeys(patch.get()), (std::vector<std::string>{"a", "b"}));
        // The inputs still hold 2 and 3, so the 0 does not come from their product; execute
        // succeeds and writes zero for lack of an evaluator.
        EXPECT_EQ(evaluate(patch.get()), 0) << c.formula;
    }
}

TEST(ProgrammableExpression, TheFormulaNamesThePatchUnlessTheUserDid) {
    Ref<VXExpression> patch = expression("x * 2");
    EXPECT_EQ(GFNameForNode(patch.get()), "\"x * 2\"");
    patch->setSource("x * 3\n+ 1", "expression");
    // Only the first line of a formula goes into the name, and the ellipsis marks that more
    // follows. The quotes are part of the name.
    EXPECT_EQ(GFNameForNode(patch.get()), "\"x * 3\u2026\"");
    EXPECT_EQ(generatedKeys(patch.get()), std::vector<std::string>{"x"});
    // A name in the user info takes precedence over the formula, and the next edit does not
    // overwrite it.
    patch->userInfo().set("name", "Scaler");
    patch->setSource("x * 4", "expression");
    EXPECT_EQ(GFNameForNode(patch.get()), "Scaler");
    // A new patch starts from the class's default formula, compiled.
    Ref<VXExpression> fresh = GFNode::make<VXExpression>();
    EXPECT_EQ(fresh->sourceOfType("expression"), "a * x + b");
    // The inputs follow the first appearance in the formula, hence a, x, b and not alphabetical
    // order.
    EXPECT_EQ(generatedKeys(fresh.get()), (std::vector<std::string>{"a", "x", "b"}));
    EXPECT_EQ(GFNameForNode(fresh.get()), "\"a * x + b\"");
}

TEST(ProgrammableExpression, TheFormulaAndItsInputsSurviveACompositionFile) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXExpression> patch = expression("width * height / 2");
    ASSERT_TRUE(root->addNode(patch.get(), std::string("area")));
    static_cast<VXNumberPort*>(patch->portForKey("width"))->setDoubleValue(3);
    static_cast<VXNumberPort*>(patch->portForKey("height"))->setDoubleValue(5);
    Ref<VXPatch> loaded = vxtest::throughFile(root.get());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(loaded.get())), vxtest::asXML(VXPatchToComposition(root.get())));
    auto* copy = ksCast<VXExpression>(loaded->subpatchForKey("area"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->sourceOfType("expression"), "width * height / 2");
    EXPECT_EQ(GFNameForNode(copy), "\"width * height / 2\"");
    // No inputs are passed, so the values come from the file: 3 * 5 / 2 = 7.5.
    EXPECT_DOUBLE_EQ(evaluate(copy), 7.5);
    EXPECT_TRUE(patch->patchRecord()->isSafe());
    EXPECT_FALSE(patch->allowsSubpatches());
}

namespace {

// Writes a binary property list with two nodes: the output of "wave" feeds the variable w, while a
// and b take their values from customInputPortStates. Port b is also published under its own key,
// which lets the command line set it, and the result is published as "result". Rounding w * 10
// removes the tiny error of the sine, so the printed numbers are whole.
const char* const kWriteFormula = R"PY(
import plistlib, sys
nodes = [
    {"class": "VXLFO", "key": "wave", "state": {"ivarInputPortStates": {
        "inputPeriod": {"value": 2.0}, "inputAmplitude": {"value": 1.0}, "inputOffset": {"value": 0.0}}}},
    {"class": "VXExpression", "key": "formula", "state": {"expression": "round(w * 10) + a * b",
        "customInputPortStates": {"a": {"value": 3.0}, "b": {"value": 1.0}}}},
]
connections = {"connection_1": {"sourceNode": "wave", "sourcePort": "outputValue",
                                "destinationNode": "formula", "destinationPort": "w"}}
composition = {"rootPatch": {"class": "VXPatch", "state": {"nodes": nodes, "connections": connections,
    "publishedInputPorts": [{"key": "b", "node": "formula", "port": "b"}],
    "publishedOutputPorts": [{"key": "result", "node": "formula", "port": "outputResult"}]}},
    "frameworkVersion": "0.1.0"}
with open(sys.argv[1] + "/formula.vxc", "wb") as f:
    plistlib.dump(composition, f, fmt=plistlib.FMT_BINARY)
)PY";

}  // namespace

TEST(ProgrammableExpression, AFileFromPlistlibEvaluatesTheFormulaThroughTheRenderer) {
    vxtest::TempDir dir;
    vxtest::writeFile(dir.str() + "/write.py", kWriteFormula);
    // The script takes the target directory as its argument. The test needs python3 on the path;
    // plistlib belongs to its standard library.
    ASSERT_EQ(vxtest::runCommand("python3 " + dir.str() + "/write.py " + dir.str()), 0);
    const std::string file = dir.str() + "/formula.vxc";
    const std::string tool = std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render";
    // The range 0:1:0.5 is start, end and step, with the end included, so it makes three frames: 0
    // + 3, 10 + 3 and 0 + 3. In the second row b replaces the saved value: 10 + 3 * -2 = 4.
    struct Case {
        std::string arguments;
        std::string frames;
    } cases[] = {
        // The LFO's sine of period 2 s: 0, 1 and 0 at 0, 0.5 and 1 s; a × b = 3 × 1.
        {"--json --times 0:1:0.5",
         "{\"outputs\": {\"result\": 3}, \"time\": 0}, {\"outputs\": {\"result\": 13}, "
         "\"time\": 0.5}, {\"outputs\": {\"result\": 3}, \"time\": 1}"},
        {"--json --time 0.5 --set b=-2", "{\"outputs\": {\"result\": 4}, \"time\": 0.5}"},
    };
    for (const Case& c : cases) {
        std::string out;
        // The tool's error stream is thrown away, so messages printed there cannot mix with the
        // JSON.
        EXPECT_EQ(vxtest::runCommand(tool + " " + c.arguments + " " + file + " 2>/dev/null", &out), 0) << c.arguments;
        // The whole output is compared as text, so key order, spacing and the closing newline
        // count as well as the numbers.
        EXPECT_EQ(out, "{\"file\": \"" + file + "\", \"frames\": [" + c.frames + "]}\n") << c.arguments;
    }
}
