/*
 * Checks nodes and their class descriptions: how member ports and generated ports get their keys,
 * how notifications pause, how state is saved, restored and copied, how undo works and how
 * attributes reach ports. The small node classes at the top take their attributes from
 * TDescription::file, which a test fills before it makes nodes of them. At creation a node's ports
 * get the attributes for its identifier, if the class loads attributes at that moment.
 * TDescription::file and gToggledLoads are shared by the tests here, so a test that depends on one
 * sets it itself and does not count on what an earlier test left.
 */
#include <gtest/gtest.h>

#include "GraphTestSupport.h"
#include "graph/GFNodeClassDescription.h"
#include "platform/Ks/core/KsUndoManager.h"

namespace {

// Keeps the order of the ports, so comparisons check order as well as content. Each port must have
// a key, because the result of key() is dereferenced.
std::vector<std::string> keysOf(const std::vector<GFPort*>& ports) {
    std::vector<std::string> keys;
    for (GFPort* p : ports) keys.push_back(*p->key());
    return keys;
}

// A description whose class attribute file is given in the test.
class TDescription : public GFNodeClassDescription {
    KS_DECLARE_CLASS(TDescription)
public:
    static KsDictionary file;

protected:
    std::optional<KsDictionary> _attributeFile() const override {
        // The node class's name decides who has a file. TAttributedChild is not listed, so its
        // attributes have to come from its superclass.
        if (nodeClass()->name() == "TAttributed" || nodeClass()->name() == "TToggled") return file;
        return std::nullopt;
    }
};
KS_DEFINE_CLASS(TDescription, GFNodeClassDescription, ksFactory<TDescription>())
KsDictionary TDescription::file;

class TAttributed : public GFNode {
    GF_NODE_CLASS(TAttributed, GFNode)
public:
    static void describeClass(GFNodeClassBuilder& c) {
        c.port("inputColor", &TAttributed::inputColor);
        c.descriptionClass(&TDescription::staticClass);
    }
    GFPort* inputColor = nullptr;
};
GF_REGISTER_NODE_CLASS(TAttributed)

class TAttributedChild : public TAttributed {
    GF_NODE_CLASS(TAttributedChild, TAttributed)
};
GF_REGISTER_NODE_CLASS(TAttributedChild)

// Loads its attributes only while `loading` says so.
bool gToggledLoads = false;
class TToggled : public GFNode {
    GF_NODE_CLASS(TToggled, GFNode)
public:
    static void describeClass(GFNodeClassBuilder& c) {
        c.port("inputColor", &TToggled::inputColor);
        c.port("outputColor", &TToggled::outputColor);
        c.descriptionClass(&TDescription::staticClass);
        // The condition is asked again as nodes are made, not settled once for the class, so
        // changing gToggledLoads affects the next node.
        c.loadsAttributes([] { return gToggledLoads; });
    }
    GFPort* inputColor = nullptr;
    GFPort* outputColor = nullptr;
};
GF_REGISTER_NODE_CLASS(TToggled)

}  // namespace

TEST(GFNode, MemberPortsComeInheritedFirstAndAreStoredInTheirMembers) {
    Ref<TSub> node = GFNode::make<TSub>();
    ASSERT_TRUE(node);
    EXPECT_EQ(keysOf(node->inputPorts()), (std::vector<std::string>{"inputValue", "inputExtra"}));
    EXPECT_EQ(keysOf(node->outputPorts()), (std::vector<std::string>{"outputResult"}));
    EXPECT_EQ(node->inputValue, node->portForKey("inputValue"));
    EXPECT_EQ(node->inputExtra, node->portForKey("inputExtra"));
    EXPECT_EQ(node->input, nullptr);
    EXPECT_TRUE(node->inputValue->_flags() & GFPort::kIvarPort);
    // Direction is relative to the node asked: -1 for one of its inputs, 1 for one of its outputs
    // and 0 for a port it does not have, as the last check of this test shows.
    EXPECT_EQ(node->directionForPort(node->inputValue), -1);
    EXPECT_EQ(node->directionForPort(node->outputResult), 1);
    Ref<TPlain> plain = GFNode::make<TPlain>();
    EXPECT_TRUE(plain->inputPorts().empty());
    EXPECT_EQ(plain->nodeClassDescription()->ivarInputPorts(), nullptr);
    EXPECT_EQ(plain->directionForPort(node->inputValue), 0);
}

TEST(GFNode, PortKeysAndProtection) {
    Ref<TPlain> node = GFNode::make<TPlain>();
    node->createInputPortWithArguments({}, std::string("inputPort_1"));
    node->createOutputPortWithArguments({}, std::string("inputPort_2"));
    // Numbers 1 and 2 are both taken, the second by an output port, so the generated input key is
    // "inputPort_3": keys are unique over the whole node.
    EXPECT_EQ(*node->createInputPortWithArguments({}, std::nullopt)->key(), "inputPort_3");
    EXPECT_NE(reasonOf([&] {
                  node->createInputPortWithArguments({}, std::string("inputPort_2"));
              }).find("Key \"inputPort_2\" is already in use by node <TPlain = "),
              std::string::npos);
    EXPECT_EQ(reasonOf([&] { node->deleteInputPortForKey("nope"); }),
              "-[TPlain deleteInputPortForKey:]: There is no input port with key \"nope\"");
    Ref<TNode> t = GFNode::make<TNode>();
    EXPECT_NE(reasonOf([&] { t->deleteInputPortForKey("inputValue"); }).find(" is protected"), std::string::npos);
    EXPECT_EQ(t->customInputPorts().size(), 0u);
    t->createInputPortWithArguments({}, std::nullopt);
    EXPECT_EQ(keysOf(t->customInputPorts()), (std::vector<std::string>{"inputPort_1"}));
    // The position counts over all input ports, so a custom port can be moved ahead of a member
    // port.
    t->setInputPortOrder(0, "inputPort_1");
    EXPECT_EQ(keysOf(t->inputPorts()), (std::vector<std::string>{"inputPort_1", "inputValue"}));
}

TEST(GFNode, GeneratedPortKeysTakeTheFirstFreeNumberAmongManyPorts) {
    // Each step names the port it makes (input or output, generated or given) and the key it gets.
    constexpr int kMany = 20000;
    Ref<TPlain> node = GFNode::make<TPlain>();
    // With 20000 ports in each direction, a search that began at 1 for every new key would make
    // about 200 million tries per direction, so slow key generation shows in the running time.
    for (int i = 1; i <= kMany; ++i) {
        ASSERT_EQ(*node->createInputPortWithArguments({}, std::nullopt)->key(), "inputPort_" + std::to_string(i));
        ASSERT_EQ(*node->createOutputPortWithArguments({}, std::nullopt)->key(), "outputPort_" + std::to_string(i));
    }
    const std::string next = std::to_string(kMany + 1), after = std::to_string(kMany + 2);
    node->deleteInputPortForKey("inputPort_7");
    node->deleteOutputPortForKey("outputPort_3");
    struct Step {
        bool input;
        std::optional<std::string> given;
        std::string key;
    };
    // The steps build on each other, with next at 20001 and after at 20002. The inputs first reuse
    // 7, then take 20001; the output given "inputPort_20002" blocks that number, so the following
    // input gets 20003. Outputs count separately: 3, then 20001.
    const Step steps[] = {
        {true, std::nullopt, "inputPort_7"},  // a deleted port's number is free again
        {false, std::nullopt, "outputPort_3"},
        {true, std::nullopt, "inputPort_" + next},
        {false, "inputPort_" + after, "inputPort_" + after},  // keys are unique across both directions
        {true, std::nullopt, "inputPort_" + std::to_string(kMany + 3)},
        {false, std::nullopt, "outputPort_" + next},
    };
    for (const Step& step : steps) {
        GFPort* port = step.input ? node->createInputPortWithArguments({}, step.given)
                                  : node->createOutputPortWithArguments({}, step.given);
        EXPECT_EQ(*port->key(), step.key);
    }
    EXPECT_EQ(node->inputPorts().size(), size_t(kMany + 2));
    EXPECT_EQ(node->outputPorts().size(), size_t(kMany + 2));
}

TEST(GFNode, PausedNotificationsCoalesceAndDisabledOnesAreDropped) {
    Ref<TPlain> node = GFNode::make<TPlain>();
    NotificationRecorder recorder;
    node->pauseNotifications();
    // Pauses nest: after two of them the first resume posts nothing, and the second posts one
    // notification for the three updates.
    node->pauseNotifications();
    for (int i = 0; i < 3; ++i) node->stateUpdated();
    node->resumeNotifications();
    EXPECT_EQ(recorder.count(GFStateDidChangeNotification), 0u);
    node->resumeNotifications();
    EXPECT_EQ(recorder.count(GFStateDidChangeNotification, node.get()), 1u);

    node->disableNotifications();
    node->pauseNotifications();  // does nothing while disabled
    node->stateUpdated();
    node->enableNotifications();
    node->stateUpdated();  // not paused: posted at once
    EXPECT_EQ(recorder.count(GFStateDidChangeNotification, node.get()), 2u);
}

TEST(GFNode, KeyFromName) {
    struct Case {
        const char* name;
        std::optional<std::string> key;
    };
    // In "My Port #2" the second space and the sign after it leave a single underscore; a name
    // with nothing usable in it gives no key, and one that is already a key comes back unchanged.
    for (Case c : {Case{"My Port #2", "My_Port_2"}, Case{"#!?", std::nullopt}, Case{"a_b", "a_b"}})
        EXPECT_EQ(GFNode::_keyFromName(c.name), c.key) << c.name;
}

TEST(GFNode, StateKeepsPublicUserInfoAndHonoursFlags) {
    Ref<TNode> node = GFNode::make<TNode>();
    // A key that begins with a dot is private: it stays in the node but is not saved, and with
    // nothing else in the user info the whole "userInfo" entry is left out.
    node->userInfo().set(".private", 1);
    EXPECT_FALSE(node->state()->contains("userInfo"));
    node->userInfo().set("name", "N");
    node->inputValue->userInfo().set("name", "P");
    KsDictionary state = *node->state();
    ASSERT_TRUE(state.contains("userInfo"));
    ASSERT_TRUE(state.findDict("ivarInputPortStates"));

    Ref<TNode> restored = GFNode::make<TNode>();
    EXPECT_TRUE(restored->setState(state));
    EXPECT_EQ(*restored->_userInfo(), (KsDictionary{{"name", "N"}}));
    EXPECT_EQ(*restored->inputValue->_userInfo()->findString("name"), "P");

    Ref<TNode> guarded = GFNode::make<TNode>();
    // The flag has to be set before the state is loaded. It holds back the user info of the node
    // and of its member port, yet the restore still counts as a success.
    guarded->_setFlags(GFNode::kUserInfoNotRestored);
    EXPECT_TRUE(guarded->setState(state));
    EXPECT_EQ(guarded->_userInfo(), nullptr);
    EXPECT_EQ(guarded->inputValue->_userInfo(), nullptr);

    Ref<TPlain> versioned = GFNode::make<TPlain>(std::string("v"));
    EXPECT_EQ(GFNode::versionFromState(*versioned->state()), 3u);
    Ref<GFNode> copy = node->copy();
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy->_userInfo()->findString("name"), "N");
}

// Port states are saved under each port's own key, whatever the order the ports are given in,
// across both directions; a port of another node has no key here and is left out.
TEST(GFNode, PortStatesAreSavedUnderTheirOwnKeysInAnyOrder) {
    Ref<TPlain> node = GFNode::make<TPlain>();
    std::vector<GFPort*> in;
    for (int i = 0; i < 3; ++i) in.push_back(node->createInputPortWithArguments({}, std::nullopt));
    GFPort* out = node->createOutputPortWithArguments({}, std::string("result"));
    Ref<TPlain> other = GFNode::make<TPlain>();
    GFPort* stranger = other->createInputPortWithArguments({}, std::string("inputPort_9"));
    // Each port carries its own key as its name, so a state filed under the wrong key is noticed
    // after the restore.
    for (GFPort* p : {in[0], in[1], in[2], out, stranger}) p->userInfo().set("name", *p->key());

    // The lists vary the order, leave ports out, repeat one and mix in the foreign one. The third
    // should save two entries: in[1] once, in[0], and nothing for the stranger.
    const std::vector<std::vector<GFPort*>> orders = {
        {in[0], in[1], in[2], out}, {in[2], out, in[0]}, {in[1], stranger, in[1], in[0]}, {out, in[2], in[1]}};
    for (const std::vector<GFPort*>& ports : orders) {
        KsDictionary state;
        ASSERT_TRUE(node->saveCustomInputPortStates(ports, state));
        const KsDictionary* saved = state.findDict("customInputPortStates");
        ASSERT_TRUE(saved);
        // Restored into a node of the same ports, each port gets the user info saved from its namesake.
        Ref<TPlain> copy = GFNode::make<TPlain>();
        for (int i = 0; i < 3; ++i) copy->createInputPortWithArguments({}, std::nullopt);
        copy->createOutputPortWithArguments({}, std::string("result"));
        ASSERT_TRUE(copy->restoreCustomInputPortStates(copy->inputPorts(), state));
        // The call that saves takes input and output ports together and files them in one
        // dictionary, so the same entries are offered again under the key for outputs. Entries
        // without a matching port in the list, and ports without an entry, do not fail a restore.
        ASSERT_TRUE(
            copy->restoreCustomOutputPortStates(copy->outputPorts(), KsDictionary{{"customOutputPortStates", *saved}}));
        for (const auto& [key, value] : *saved) {
            GFPort* restored = copy->portForKey(key);
            ASSERT_TRUE(restored && restored->_userInfo()) << key;
            EXPECT_EQ(*restored->_userInfo()->findString("name"), key);
        }
        EXPECT_FALSE(saved->contains("inputPort_9"));
        size_t distinct = 0;
        // The comparison adds 1 for a port that is listed at all, however often, so repeats do not
        // raise the expected size; the foreign port is not asked about.
        for (GFPort* p : {in[0], in[1], in[2], out}) distinct += std::count(ports.begin(), ports.end(), p) > 0;
        EXPECT_EQ(saved->size(), distinct);
    }
}

// Saved port states of another kind than dictionaries restore nothing: each says so and fails the
// restore, which goes on with the rest.
TEST(GFNode, PortStatesOfAnotherKindFailTheRestore) {
    const struct Case {
        const char* name;
        KsDictionary state;
        const char* line;
    } cases[] = {
        {"states",
         {{"ivarInputPortStates", "inputValue"}},
         "Cannot load \"ivarInputPortStates\": it is not a dictionary"},
        {"entry",
         {{"ivarInputPortStates", KsDictionary{{"inputValue", 3}}}},
         "State restoration failed on port \"inputValue\""},
        {"custom",
         {{"customInputPortStates", KsArray{}}},
         "Cannot load \"customInputPortStates\": it is not a dictionary"},
    };
    for (const Case& c : cases) {
        Ref<TNode> node = GFNode::make<TNode>();
        LogCapture log;
        const bool ok = std::string(c.name) == "custom"
                            ? node->restoreCustomInputPortStates({node->inputValue}, c.state)
                            : node->setState(c.state);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(log.countContaining(c.line), 1u) << c.name;
    }
}

TEST(GFNode, UndoableValuesAndDisplayNames) {
    Ref<TNode> node = GFNode::make<TNode>();
    Ref<KsUndoManager> undo = makeRef<KsUndoManager>();
    node->setUndoManager(undo.get());
    EXPECT_EQ(GFNameForNode(node.get()), "TNode");
    node->setUndoableValue(KsValue("Mine"), "userInfo.name", true);
    // The path starts with a port's key, so the value lands in that port's user info and not in
    // the node's.
    node->setUndoableValue(KsValue("In"), "inputValue.userInfo.name", false);
    EXPECT_EQ(GFNameForNode(node.get()), "Mine");
    // Each undoable change is a step of its own, undone newest first: this takes back the port's
    // name and the next undo the node's.
    undo->undo();
    EXPECT_EQ(node->inputValue->_userInfo()->find("name"), nullptr);
    undo->undo();
    EXPECT_EQ(GFNameForNode(node.get()), "TNode");
    undo->redo();
    EXPECT_EQ(GFNameForNode(node.get()), "Mine");
    EXPECT_EQ(reasonOf([&] { node->setUndoableValue(KsValue(1), "", false); }),
              "-[TNode setUndoableValue:forKeyPath:updatesState:]: String argument \"path\" cannot be empty");
    // Without a name in the user info, the display name is the class name, followed by the
    // identifier in brackets if there is one.
    EXPECT_EQ(GFNameForNode(GFNode::make<TPlain>(std::string("x")).get()), "TPlain (x)");
    EXPECT_EQ(reasonOf([] { GFNode::make<TPlain>(std::string()); }),
              "-[TPlain initWithIdentifier:]: String argument \"identifier\" cannot be empty");
}

// The arguments of member ports are made once per identifier and per loading of attributes: each
// node gets the ones of its own identifier and of whether attributes load as it is made.
TEST(GFNodeClassDescription, MemberPortsTakeTheAttributesOfTheirIdentifierAndOfTheLoadingThen) {
    // With variations by identifier, a node without one has no attributes.
    TDescription::file = KsDictionary{
        {"inputAttributes", KsDictionary{{"inputColor", KsDictionary{{"name", "Color"}}}}},
        {"outputAttributes", KsDictionary{{"outputColor", KsDictionary{{"name", "Out"}}}}},
        {".identifiers",
         KsDictionary{
             {"a", KsDictionary{}},
             {"b", KsDictionary{{"inputAttributes", KsDictionary{{"inputColor", KsDictionary{{"name", "B"}}}}}}}}}};
    // The result "-" stands for a port without attributes or without a name in them. The optional
    // is kept in a local variable because the pointer found points into it.
    auto nameOf = [](const GFPort* port) {
        std::optional<KsDictionary> attributes = port->attributes();
        const std::string* name = attributes ? attributes->findString("name") : nullptr;
        return name ? *name : std::string("-");
    };
    struct Case {
        bool loads;
        GFIdentifier identifier;
        const char* input;
        const char* output;
    };
    // The order matters: loading and identifiers alternate and repeat, so arguments kept for one
    // pair and handed out for another would show. "a" varies nothing and keeps "Color" and "Out";
    // "b" replaces the input's name only; "z" and no identifier find nothing even while loading.
    const Case cases[] = {
        {false, std::string("a"), "-", "-"},      {true, std::string("a"), "Color", "Out"},
        {false, std::string("a"), "-", "-"},      {true, std::string("b"), "B", "Out"},
        {true, std::string("a"), "Color", "Out"}, {false, std::string("b"), "-", "-"},
        {true, std::string("b"), "B", "Out"},     {true, std::nullopt, "-", "-"},
        {false, std::nullopt, "-", "-"},          {true, std::string("z"), "-", "-"},
    };
    for (const Case& c : cases) {
        gToggledLoads = c.loads;
        Ref<TToggled> node = GFNode::make<TToggled>(c.identifier);
        ASSERT_TRUE(node);
        std::string label = std::string(c.loads ? "loading" : "not loading") + " " + c.identifier.value_or("none");
        EXPECT_EQ(nameOf(node->inputColor), c.input) << label;
        EXPECT_EQ(nameOf(node->outputColor), c.output) << label;
        const KsDictionary arguments = node->argumentsForIvarPortWithKey("inputColor");
        EXPECT_EQ(arguments.find("attributes") != nullptr, std::string(c.input) != "-") << label;
        EXPECT_EQ(GFNodeClassDescription::portClassOf(*arguments.find("class")), GFPort::staticClass()) << label;
    }
    // Identifiers the attributes do not name share the lists of no identifier: files giving their
    // nodes ever new identifiers do not grow the table.
    gToggledLoads = true;
    const GFNodeClassDescription* description = GFNode::make<TToggled>(std::string("a"))->nodeClassDescription();
    // Taken after the cases above have filled the table, so 300 more nodes with unknown
    // identifiers must add nothing.
    const size_t kept = description->_ivarPortArgumentsCount();
    for (int i = 0; i < 300; ++i) {
        Ref<TToggled> node = GFNode::make<TToggled>("unnamed" + std::to_string(i));
        EXPECT_EQ(nameOf(node->inputColor), "-");
    }
    EXPECT_EQ(description->_ivarPortArgumentsCount(), kept);
    // Puts the flag back to its initial value, so that other tests do not see the class loading.
    gToggledLoads = false;
}

TEST(GFNodeClassDescription, AttributesMergeOverTheSuperclassAndVaryByIdentifier) {
    TDescription::file = KsDictionary{
        {"nodeAttributes", KsDictionary{{"name", "X"}, {"description", "D"}}},
        {"inputAttributes", KsDictionary{{"inputColor", KsDictionary{{"name", "Color"}}}}},
        {".identifiers", KsDictionary{{"a", KsDictionary{{"nodeAttributes", KsDictionary{{"name", "A"}}}}}}}};
    auto a = GFNode::attributesWithIdentifier(TAttributed::staticClass(), std::string("a"));
    ASSERT_TRUE(a);
    // The variation for "a" is merged over the common part: its name replaces "X", while "D"
    // remains because the variation does not mention it.
    EXPECT_EQ(*a, (KsDictionary{{"name", "A"}, {"description", "D"}}));
    // Once a file lists identifiers, one it does not list, or none at all, gets no attributes
    // instead of the common part.
    EXPECT_FALSE(GFNode::attributesWithIdentifier(TAttributed::staticClass(), std::string("b")));
    EXPECT_FALSE(GFNode::attributesWithIdentifier(TAttributed::staticClass(), std::nullopt));
    // The port gets its attributes for the node's identifier at creation.
    Ref<TAttributed> node = GFNode::make<TAttributed>(std::string("a"));
    ASSERT_TRUE(node->inputColor->attributes());
    EXPECT_EQ(*node->inputColor->attributes()->findString("name"), "Color");
    // A subclass without a file answers the superclass's attributes.
    auto inherited = GFNode::attributesWithIdentifier(TAttributedChild::staticClass(), std::string("a"));
    ASSERT_TRUE(inherited);
    EXPECT_EQ(*inherited->findString("name"), "A");
    // A class can have one description. TAttributed already got its own by being used above, so
    // registering another raises.
    EXPECT_EQ(reasonOf([] {
                  GFNodeClassDescriptionRegistry::registerClassDescription(makeRef<GFNodeClassDescription>().get(),
                                                                           TAttributed::staticClass());
              }),
              "+[GFNodeClassDescription registerClassDescription:forClass:]: \"TAttributed\" already has a class "
              "description");
}
