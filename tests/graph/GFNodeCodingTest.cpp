/*
 * Takes nodes, ports, connections and graphs through both of their saved forms and checks what
 * comes back. The first form is the state dictionary from `state()`, in which user info is
 * embedded as an archive of its own; the second is a keyed archive of the node object, which
 * carries identifier and state. Failures behave differently by direction: user info that cannot be
 * written makes that object's `state()` fail, while user info that cannot be read is logged and
 * dropped and the restore still succeeds. Two small classes provoke these failures, one that can
 * be coded but is not permitted and one that cannot be coded.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "GraphTestSupport.h"
#include "platform/Ks/core/KsDate.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/plist/KsArchiver.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "tests/support/TestSupport.h"

namespace {

// A codable class that user info must never instantiate.
class TCoded : public KsObject, public KsCoding {
    KS_DECLARE_CLASS(TCoded)
public:
    // Static because a decoded instance would be made inside the unarchiver, where the test has no
    // handle on it.
    static std::atomic<int> decoded;
    // Writes no content, since the class name in the archive is enough to provoke the refusal.
    void encodeWithCoder(KsCoder&) const override {}
    // Counts before returning itself, so even a decode whose result is later thrown away leaves a
    // trace in `decoded`.
    Ref<KsObject> initWithCoder(KsCoder&) override {
        ++decoded;
        return Ref<KsObject>(this);
    }
};
std::atomic<int> TCoded::decoded{0};

// An object that cannot be archived at all.
class TOpaque : public KsObject {
    KS_DECLARE_CLASS(TOpaque)
};

// Silences the unarchivers' own failure lines for the duration of a test.
struct QuietUnarchiver {
    // The failure logger is static and shared by the whole process. Tying it to a scope takes it
    // away again even when a failed ASSERT leaves the test early.
    QuietUnarchiver() {
        KsKeyedUnarchiver::setFailureLogger([](const std::string&) {});
    }
    ~QuietUnarchiver() { KsKeyedUnarchiver::setFailureLogger(nullptr); }
};

}  // namespace

KS_DEFINE_CLASS(TCoded, KsObject, ksFactory<TCoded>())
KS_DEFINE_CLASS(TOpaque, KsObject, ksFactory<TOpaque>())

TEST(GFUserInfoArchive, UserInfoSurvivesAFileExactlyOnNodesPortsAndConnections) {
    testManager();
    // The values are picked to show up a lossy round trip. 18446744073709551615 is the largest
    // unsigned 64-bit number and does not fit a signed one, and -3 is stored as an 8-bit type. 0.5
    // and 12.25 are exact in binary, so plain equality is a fair test for them.
    KsDictionary info{{"name", "Node"},
                      {"big", KsValue(uint64_t(18446744073709551615ull), KsNumberType::UInt64)},
                      {"half", KsValue(0.5f)},
                      {"small", KsValue(int64_t(-3), KsNumberType::SInt8)},
                      {"when", KsValue::date(12.25)},
                      {"blob", KsValue::data(KsBytes{0, 1, 2, 255})},
                      {"list", KsValue(KsArray{KsValue(1), KsValue("a"), KsValue(KsDictionary{{"k", true}})})},
                      {"none", KsValue::null()}};
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    Ref<TNode> a = GFNode::make<TNode>();
    Ref<TSub> b = GFNode::make<TSub>();
    graph->addNode(a.get());
    graph->addNode(b.get());
    a->userInfo() = info;
    // Set on the node after `info` was copied in, so `info` remains the expected result. Keys that
    // start with a dot stay out of the saved user info.
    a->userInfo().set(".private", "not saved");
    a->inputValue->userInfo().set("name", "Port");
    graph->createConnectionFromPort(a->outputResult, b->inputExtra)->userInfo().set("weight", KsValue(2.0));

    std::optional<KsDictionary> state = graph->state();
    ASSERT_TRUE(state);
    // The state goes through a binary property list and a real file instead of straight into
    // `setState`, so the number types and raw bytes have to survive serialization as well.
    auto bytes = KsPropertyListSerialization::dataWithPropertyList(KsValue(*state), KsPropertyListFormat::Binary);
    ASSERT_TRUE(bytes);
    vxtest::TempDir dir;
    std::string file = dir.str() + "/state.plist";
    ASSERT_TRUE(KsFileManager::writeAtomically(file, *bytes));
    auto read = KsFileManager::readFile(file);
    ASSERT_TRUE(read);
    auto value = KsPropertyListSerialization::propertyListWithData(*read, KsPropertyListMutability::Immutable);
    ASSERT_TRUE(value && value->isDictionary());

    Ref<GFGraph> restored = GFNode::make<GFGraph>();
    LogCapture log;
    ASSERT_TRUE(restored->setState(*value->getIfDictionary()));
    // The text after `<<` is evaluated just when the expectation fails, and then the list has a
    // line, so `front()` is not called on an empty list.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    GFNode* ra = restored->nodeForKey("TNode_1");
    ASSERT_TRUE(ra && ra->_userInfo());
    EXPECT_EQ(*ra->_userInfo(), info);
    // Equal numbers may be held in different types, so the stored types are compared separately
    // from the values.
    for (const char* key : {"big", "half", "small"})
        EXPECT_EQ(ra->_userInfo()->find(key)->numberType(), info.find(key)->numberType()) << key;
    EXPECT_EQ(*ra->portForKey("inputValue")->_userInfo()->findString("name"), "Port");
    ASSERT_EQ(restored->connections().size(), 1u);
    EXPECT_EQ(*restored->connections()[0]->_userInfo(), (KsDictionary{{"weight", KsValue(2.0)}}));
}

TEST(GFUserInfoArchive, ArchivesNamingOtherClassesOrMalformedOnesRestoreNoUserInfo) {
    QuietUnarchiver quiet;
    // A well-formed archive of a dictionary, so the refusal has to come from the class check on
    // `payload` and not from trouble reading the data.
    auto withObject = KsArchiver::archivedDataWithRootObject(
        KsValue(KsDictionary{{"name", "x"}, {"payload", KsValue(makeRef<TCoded>())}}));
    ASSERT_TRUE(withObject);
    auto notADictionary = KsArchiver::archivedDataWithRootObject(KsValue(KsArray{KsValue(1)}));
    ASSERT_TRUE(notADictionary);
    struct Case {
        const char* name;
        KsBytes data;
        // The first two reasons tell the causes apart. The last is just the common prefix, because
        // the wording for unreadable bytes is left open.
        const char* reason;
    } cases[] = {
        {"foreign class", *withObject, "is not allowed"},
        {"not a dictionary", *notADictionary, "does not hold a dictionary"},
        {"garbage", KsBytes{'n', 'o', 'p', 'e'}, "Could not unarchive user info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KsDictionary state{{"userInfo", KsValue::data(c.data)}};
        Ref<TNode> node = GFNode::make<TNode>();
        // Earlier user info must not survive a failed restore: it is replaced by nothing, not
        // kept.
        node->userInfo().set("old", 1);
        LogCapture log;
        EXPECT_TRUE(node->setState(state));
        // `_userInfo()` can answer null, which tells "none" from "empty". `userInfo()` returns a
        // dictionary to write to and could not show the difference.
        EXPECT_EQ(node->_userInfo(), nullptr);
        EXPECT_TRUE(node->inputValue->setState(state));
        EXPECT_EQ(node->inputValue->_userInfo(), nullptr);
        // One line from the node and one from its port, as both were given the same bad data.
        EXPECT_EQ(log.lines().size(), 2u);
        EXPECT_TRUE(log.countContaining("Could not unarchive user info: "));
        EXPECT_TRUE(log.countContaining(c.reason)) << ::testing::PrintToString(log.lines());
    }
    EXPECT_EQ(TCoded::decoded.load(), 0);
}

TEST(GFUserInfoArchive, UserInfoThatCannotBeArchivedFailsTheSave) {
    testManager();
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    Ref<TNode> node = GFNode::make<TNode>();
    graph->addNode(node.get());
    node->userInfo().set("thing", KsValue(makeRef<TOpaque>()));
    LogCapture log;
    // The failure spreads upwards: one bad value in a node's user info stops the node's state, the
    // state of the graph holding it, and a copy of the node.
    EXPECT_FALSE(node->state());
    EXPECT_FALSE(graph->state());
    EXPECT_FALSE(node->copy());
    EXPECT_TRUE(log.countContaining("Could not archive user info: "));
    // The node's own user info has to be good again before the port is tried; otherwise
    // `node->state()` would fail for the earlier reason.
    node->userInfo().remove("thing");
    node->outputResult->userInfo().set("thing", KsValue(makeRef<TOpaque>()));
    log.clear();
    EXPECT_FALSE(node->outputResult->state());
    // A port without a state leaves the node's member-port states out, with the reason logged.
    ASSERT_TRUE(node->state());
    EXPECT_FALSE(node->state()->contains("ivarOutputPortStates"));
    EXPECT_TRUE(log.countContaining("Could not archive user info: "));
}

TEST(GFNodeCoding, NodesArchiveByKeyAndComeBackWithIdentifierAndState) {
    testManager();
    Ref<TPlain> plain = GFNode::make<TPlain>(std::string("v"));
    plain->userInfo().set("name", "Plain");
    auto data = KsKeyedArchiver::archivedDataWithRootObject(KsValue(plain));
    ASSERT_TRUE(data);
    // The allowed list names the base class, and that admits its subclasses: the archive holds a
    // TPlain, and further down a TSub and a GFGraph.
    auto root = KsKeyedUnarchiver::unarchiveObjectWithData(*data, {GFNode::staticClass()});
    ASSERT_TRUE(root);
    auto* decoded = root->getIfObject<GFNode>();
    ASSERT_TRUE(decoded);
    EXPECT_NE(decoded, plain.get());
    EXPECT_EQ(decoded->className(), "TPlain");
    EXPECT_EQ(decoded->identifier(), std::string("v"));
    EXPECT_EQ(*decoded->_userInfo(), (KsDictionary{{"name", "Plain"}}));

    // A node made from a registry name is archived by that name and made through the registry.
    Ref<TNode> named = GFNode::make<TNode>();
    // The archive records this name in place of the object's real class, so a TNode goes in and a
    // TSub comes out.
    named->userInfo().set(".className", "TSub");
    named->inputValue->userInfo().set("name", "Kept");
    data = KsKeyedArchiver::archivedDataWithRootObject(KsValue(named));
    ASSERT_TRUE(data);
    root = KsKeyedUnarchiver::unarchiveObjectWithData(*data, {GFNode::staticClass()});
    ASSERT_TRUE(root && root->getIfObject<GFNode>());
    EXPECT_EQ(root->getIfObject<GFNode>()->className(), "TSub");
    EXPECT_EQ(*root->getIfObject<GFNode>()->portForKey("inputValue")->_userInfo()->findString("name"), "Kept");

    // Graphs come back with their nodes.
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    // The temporary reference ends with this statement, so the node lives on through the graph's
    // own reference.
    graph->addNode(GFNode::make<TNode>().get());
    data = KsKeyedArchiver::archivedDataWithRootObject(KsValue(graph));
    ASSERT_TRUE(data);
    root = KsKeyedUnarchiver::unarchiveObjectWithData(*data, {GFNode::staticClass()});
    ASSERT_TRUE(root && root->getIfObject<GFGraph>());
    EXPECT_EQ(root->getIfObject<GFGraph>()->nodes().size(), 1u);
}

TEST(GFNodeCoding, DecodingRefusesWhatTheArchiveMayNotMake) {
    testManager();
    QuietUnarchiver quiet;
    Ref<TNode> unknown = GFNode::make<TNode>();
    // Encoding does not look the name up, so the archive is made without complaint and the refusal
    // comes when it is decoded.
    unknown->userInfo().set(".className", "NoSuchNode");
    Ref<TPlain> plain = GFNode::make<TPlain>();
    struct Case {
        const char* name;
        KsValue root;
        // An empty list admits no node class, so even a plain TPlain is refused.
        std::vector<const KsClass*> allowed;
        const char* reason;
    } cases[] = {
        {"class outside the list", KsValue(plain), {}, "is not allowed"},
        {"unregistered name", KsValue(unknown), {GFNode::staticClass()}, "no node is registered under the name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = KsKeyedArchiver::archivedDataWithRootObject(c.root);
        ASSERT_TRUE(data);
        Ref<KsError> error;
        EXPECT_FALSE(KsKeyedUnarchiver::unarchiveObjectWithData(*data, c.allowed, &error));
        ASSERT_TRUE(error);
        EXPECT_NE(error->localizedDescription().find(c.reason), std::string::npos) << error->localizedDescription();
    }

    // A state that does not restore is logged; the node is still answered.
    Ref<KsKeyedArchiver> archiver = makeRef<KsKeyedArchiver>();
    archiver->encodeObject(KsValue("v"), "identifier");
    // Written by hand because `state()` would not produce it: the state of port `inputValue` is
    // the number 3 where a dictionary belongs.
    archiver->encodeObject(KsValue(KsDictionary{{"ivarInputPortStates", KsDictionary{{"inputValue", 3}}}}), "state");
    Ref<KsKeyedUnarchiver> unarchiver = KsKeyedUnarchiver::make(*archiver->encodedData());
    ASSERT_TRUE(unarchiver);
    // Created bare with `makeRef`, since `initWithCoder` does the initialization that
    // `GFNode::make` would otherwise have done.
    Ref<TPlain> target = makeRef<TPlain>();
    LogCapture log;
    Ref<KsObject> result = target->initWithCoder(*unarchiver);
    EXPECT_EQ(result.get(), target.get());
    // The identifier is restored even though the state beside it could not be applied.
    EXPECT_EQ(target->identifier(), std::string("v"));

    // Only keyed coders.
    EXPECT_EQ(reasonOf([&] { KsArchiver::archivedDataWithRootObject(KsValue(plain)); }),
              "-[TPlain encodeWithCoder:]: Only supports KsKeyedArchiver coders");
    // The archive itself is valid and holds the number 1, so the refusal below is about the kind
    // of coder and not its content.
    Ref<KsUnarchiver> sequential = KsUnarchiver::make(*KsArchiver::archivedDataWithRootObject(KsValue(1)));
    ASSERT_TRUE(sequential);
    EXPECT_EQ(reasonOf([&] { makeRef<TPlain>()->initWithCoder(*sequential); }),
              "-[TPlain initWithCoder:]: Only supports KsKeyedUnarchiver decoders");
}

TEST(GFNodeCoding, TemplatesThatCannotBeArchivedAreNotRegistered) {
    // A namespace of its own keeps these registrations apart from those of other tests.
    Ref<GFNodeManager> m = GFNodeManager::makeWithNamespace("test.coding.templates");
    Ref<TNode> node = GFNode::make<TNode>();
    node->userInfo().set("thing", KsValue(makeRef<TOpaque>()));
    LogCapture log;
    // Registering archives the template at once, so an unarchivable value shows up here and not
    // when a node is first made from it.
    m->registerNode(node.get(), "Opaque");
    EXPECT_FALSE(m->isNodeRegisteredWithName("Opaque"));
    EXPECT_TRUE(log.countContaining(": Could not archive node \"<TNode = "));
    // The template's info is the keyed archive itself.
    node->userInfo().remove("thing");
    m->registerNode(node.get(), "Plain");
    // The checks inside the block run just for "Plain". Without this flag the test would pass if
    // that name were not enumerated.
    bool seen = false;
    m->enumerateNodesUsingBlock([&](const std::string& name, KsClass*, const KsValue& info, const auto&) {
        if (name != "Plain") return;
        seen = true;
        // A failed ASSERT inside the lambda leaves the lambda and not the test, which is another
        // reason to check `seen` afterwards.
        ASSERT_TRUE(info.getIfData());
        EXPECT_TRUE(KsKeyedUnarchiver::unarchiveObjectWithData(*info.getIfData(), {TNode::staticClass()}));
    });
    EXPECT_TRUE(seen);
}
