/*
 * Checks that calls on an object reach the functions its type registered for a protocol, and that
 * they answer neutrally when there is no table. Making the first probe registers two full sets of
 * tables, of which the first must win. The functions mark their results and recorded calls with
 * the number of their set, so a result tells which one ran. The main test runs a list of
 * dispatchers against expected texts matched by position, and it must come before any other test
 * that makes a probe, since it first checks that the type conforms to nothing. The remaining tests
 * cover copying, scene references and the introspection of containers.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/TVXList.h"
#include "engine/foundation/TVXProtocols.h"
#include "engine/math/TVXMathTypes.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

// Engine types of the tests: one whose first instance registers a table of every protocol (then
// tries a second set), and one that never registers any.
struct ProbeBody {
    int64_t value;
    // Held as a bare pointer: setScene stores it without retaining, so the test has to keep the
    // scene object alive while it is compared.
    RfTypeRef sceneID;
    // Starts at zero with the rest of the body and goes up once for each call of the sceneChanged
    // entry, which shows whether a set was passed on or skipped.
    int sceneDidChangeCalls;
};
using Probe = RfInstanceOf<ProbeBody>;

// Receives the tagged names from the functions of both table sets, in call order. It outlives a
// single test, so whoever checks it must clear it first.
std::vector<std::string> gCalls;

// The set number is a template argument, so sets 1 and 2 consist of different functions with
// different answers. A child count of 11 comes from set 1, while 12 would mean that the second
// registration had replaced the first.
template <int Which>
struct Tables {
    // For example, tag("add") in set 1 gives "add1".
    static std::string tag(const char* entry) { return std::string(entry) + std::to_string(Which); }
    static bool init(RfTypeRef, const KsValue*, const KsDictionary*, Ref<KsError>*) {
        gCalls.push_back(tag("init"));
        return true;
    }
    static KsValue copy(RfTypeRef, TVXLibraryRef, const KsDictionary*, Ref<KsError>*) { return KsValue(Which); }
    // The answer is the same in both sets, so it shows that a table was reached but not which one.
    // The same goes for yes below.
    static bool finalizeReading(RfTypeRef, TVXLibraryRef, const KsValue*, Ref<KsError>*) { return true; }
    static void fill(RfTypeRef, TVXLibraryRef, const KsDictionary*) { gCalls.push_back(tag("fill")); }
    static void setValue(RfTypeRef, void*, const void*, size_t) { gCalls.push_back(tag("setValue")); }
    static void prepare(RfTypeRef, void*) { gCalls.push_back(tag("prepare")); }
    static KsValue variables(RfTypeRef) { return KsArray{KsValue(Which)}; }
    // Null is also the answer without a table, so this dispatcher's case expects "null" in both
    // columns.
    static RfArrayRef children(RfTypeRef) { return nullptr; }
    static void add(RfTypeRef, RfTypeRef) { gCalls.push_back(tag("add")); }
    static void insert(RfTypeRef, RfTypeRef, RfIndex) { gCalls.push_back(tag("insert")); }
    static void replace(RfTypeRef, RfTypeRef, RfIndex) { gCalls.push_back(tag("replace")); }
    static RfIndex count(RfTypeRef) { return 10 + Which; }
    // Answering the node itself gives the test a non-null object it can recognise without making a
    // real child. The functions parent and search do the same.
    static RfTypeRef childAt(RfTypeRef node, RfIndex) { return node; }
    static RfTypeRef parent(RfTypeRef node) { return node; }
    static void removeFromParent(RfTypeRef) { gCalls.push_back(tag("remove")); }
    // The set number goes into the x of both corners, and the test reads back that of the minimum.
    static bool box(RfTypeRef, bool, TVXVector3* mn, TVXVector3* mx) {
        *mn = {double(Which), 0, 0};
        *mx = {double(Which), 1, 1};
        return true;
    }
    static bool sphere(RfTypeRef, bool, TVXSphere* s) {
        s->radius = Which;
        return true;
    }
    static RfIndex mask(RfTypeRef) { return 100 + Which; }
    static bool yes(RfTypeRef) { return true; }
    static void setup(RfTypeRef, void*, void*, void*) { gCalls.push_back(tag("setup")); }
    // Adds the set number to the time, so a result proves both that the time was passed through
    // and which set answered: 40 gives 41 in set 1.
    static RfIndex eval(RfTypeRef, void*, void*, void*, double time) { return static_cast<RfIndex>(time) + Which; }
    static void cleanup(RfTypeRef) { gCalls.push_back(tag("cleanup")); }
    static void willChange(RfTypeRef, const void*) { gCalls.push_back(tag("willChange")); }
    static void didChange(RfTypeRef, const void*) { gCalls.push_back(tag("didChange")); }
    // Views the object as a Probe without checking its type. That holds because these tables are
    // registered for the probe type alone.
    static RfTypeRef getScene(RfTypeRef o) { return TVXSelf<Probe>(o)->sceneID; }
    static void setScene(RfTypeRef o, RfTypeRef scene) { TVXSelf<Probe>(o)->sceneID = scene; }
    static void sceneChanged(RfTypeRef o) { ++TVXSelf<Probe>(o)->sceneDidChangeCalls; }
    static RfTypeRef search(RfTypeRef o, RfTypeRef) { return o; }

    // The tables have static storage because registration takes their addresses and they are used
    // long after registerAll returns. The entries are matched to the table's fields by position,
    // so their order matters: functions of the same signature, such as add1's add and the two uses
    // of yes, could be swapped without a compile error.
    static constexpr TVXSerializableTable serializable = {init, copy, finalizeReading, fill};
    static constexpr TVXAnimatableTable animatable = {setValue, prepare};
    static constexpr TVXIntrospectableTable introspectable = {variables};
    static constexpr TVXTreeTable tree = {children, add, insert, replace, count, childAt, parent, removeFromParent};
    static constexpr TVXBoundingVolumesTable volumes = {box, sphere};
    static constexpr TVXFXDeformerTable deformer = {mask, yes, yes, setup, eval, cleanup};
    static constexpr TVXKVOTable kvo = {willChange, didChange};
    static constexpr TVXSceneLinkTable sceneLink = {getScene, setScene, sceneChanged};
    static constexpr TVXSearchByIDTable searchByID = {search};

    // Covers the nine protocols that the main test expects to find under the numbers 0 to 8. A
    // protocol added to that range needs a table and a call here too.
    static void registerAll(RfTypeID id) {
        TVXRegisterSerializableProtocol(id, &serializable);
        TVXRegisterAnimatableProtocol(id, &animatable);
        TVXRegisterIntrospectableProtocol(id, &introspectable);
        TVXRegisterTreeProtocol(id, &tree);
        TVXRegisterBoundingVolumesProtocol(id, &volumes);
        TVXRegisterFXDeformerProtocol(id, &deformer);
        TVXRegisterKVOProtocol(id, &kvo);
        TVXRegisterSceneLinkProtocol(id, &sceneLink);
        TVXRegisterSearchByIDProtocol(id, &searchByID);
    }
};

const TVXTypeRecord kProbeClass = {0,      "TVXTestProtocolProbe", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr};
const TVXTypeRecord kPlainClass = {0, "TVXTestPlain", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

RfTypeID probeType() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kProbeClass);
}

// No tables are ever registered for this type, so its instances show what the dispatchers do by
// default.
RfTypeID plainType() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kPlainClass);
}

// Makes the instance first and registers afterwards. This works because tables belong to the type,
// not to the instance, so the object made here finds them when it is returned.
Ref<Probe> probeCreate() {
    Ref<Probe> p = TVXTypeCreateInstance<ProbeBody>(probeType());
    static std::once_flag once;
    // Runs once in the program however many tests make probes. Set 1 has to go first, as the
    // expected answers are those of the first registration.
    std::call_once(once, [] {
        Tables<1>::registerAll(probeType());
        // A later registration for the same type changes nothing.
        Tables<2>::registerAll(probeType());
    });
    return p;
}

// Every dispatcher, answering what it gave as text, so that one table of cases covers them all.
struct Dispatch {
    // Used in failure messages only. The expected answers are found by position, not by this name.
    const char* name;
    std::function<std::string(RfTypeRef)> call;
};

// The order here must be the same as that of the cases in the test below. An entry added or moved
// in one list has to be added or moved in the other.
std::vector<Dispatch> dispatchers() {
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    // Turns an object into a text that does not depend on its address, so "self" can stand in a
    // fixed table of expected answers.
    auto object = [](RfTypeRef o, RfTypeRef self) { return std::string(!o ? "null" : o == self ? "self" : "other"); };
    return {
        {"TVXInitWithPropertyList",
         [=](RfTypeRef o) { return flag(TVXInitWithPropertyList(o, nullptr, nullptr, nullptr)); }},
        {"TVXCopyPropertyList",
         [](RfTypeRef o) { return TVXCopyPropertyList(o, nullptr, nullptr, nullptr).description(); }},
        {"TVXFinalizeDeserialization",
         [=](RfTypeRef o) { return flag(TVXFinalizeDeserialization(o, nullptr, nullptr, nullptr)); }},
        {"TVXCopyInstanceVariables", [](RfTypeRef o) { return TVXCopyInstanceVariables(o).description(); }},
        {"TVXTreeGetChildNodes", [](RfTypeRef o) { return std::string(TVXTreeGetChildNodes(o) ? "array" : "null"); }},
        {"TVXTreeGetChildNodesCount", [](RfTypeRef o) { return std::to_string(TVXTreeGetChildNodesCount(o)); }},
        {"TVXTreeGetChildNodeAtIndex", [=](RfTypeRef o) { return object(TVXTreeGetChildNodeAtIndex(o, 0), o); }},
        {"TVXTreeGetParent", [=](RfTypeRef o) { return object(TVXTreeGetParent(o), o); }},
        {"TVXGetBoundingBox",
         [=](RfTypeRef o) {
             // The corners start at -9, a value that no table writes. An answer of "false -9"
             // therefore shows that the dispatcher left them untouched, where a zero would mean it
             // had cleared them.
             TVXVector3 mn{-9, -9, -9}, mx{-9, -9, -9};
             bool ok = TVXGetBoundingBox(o, true, &mn, &mx);
             return flag(ok) + " " + std::to_string(static_cast<int>(mn.x));
         }},
        {"TVXGetBoundingSphere",
         [=](RfTypeRef o) {
             TVXSphere s{-9, {0, 0, 0}};
             bool ok = TVXGetBoundingSphere(o, false, &s);
             // Cast to int so that the text is "1" and not "1.000000".
             return flag(ok) + " " + std::to_string(static_cast<int>(s.radius));
         }},
        {"TVXFXDeformerGetChannelMask", [](RfTypeRef o) { return std::to_string(TVXFXDeformerGetChannelMask(o)); }},
        {"TVXFXDeformerIsEnabled", [=](RfTypeRef o) { return flag(TVXFXDeformerIsEnabled(o)); }},
        {"TVXFXDeformerIsUpToDate", [=](RfTypeRef o) { return flag(TVXFXDeformerIsUpToDate(o)); }},
        {"TVXFXDeformerEval",
         [](RfTypeRef o) { return std::to_string(TVXFXDeformerEval(o, nullptr, nullptr, nullptr, 40)); }},
        {"TVXGetSceneID", [=](RfTypeRef o) { return object(TVXGetSceneID(o), o); }},
        {"TVXSearchByID", [=](RfTypeRef o) { return object(TVXSearchByID(o, o), o); }},
        // Those without an answer record their calls.
        {"entries without an answer",
         [](RfTypeRef o) {
             // Needed because earlier dispatchers record as well: TVXInitWithPropertyList on a
             // probe leaves "init1" behind, which would otherwise lead this text.
             gCalls.clear();
             TVXFillLibraryForSerialization(o, nullptr, nullptr);
             TVXPrepareValue(o, nullptr);
             TVXTreeAddChildNode(o, o);
             TVXTreeInsertChildNodeAtIndex(o, o, 0);
             TVXTreeReplaceChildNodeAtIndex(o, o, 0);
             TVXTreeRemoveFromParentNode(o);
             TVXFXDeformerSetup(o, nullptr, nullptr, nullptr);
             TVXFXDeformerCleanup(o);
             TVXValueWillChange(o, nullptr);
             TVXValueDidChange(o, nullptr);
             std::string calls;
             // Leaves a space after the last name too, which the expected text has to include.
             for (const std::string& c : gCalls) calls += c + " ";
             return calls;
         }},
    };
}

}  // namespace

TEST(ProtocolTables, DispatchersAnswerNeutrallyWithoutATableAndTheFirstTableAfterTwoRegistrations) {
    struct Case {
        const char* neutral;
        const char* first;  // the answers of Tables<1>, never Tables<2>
    };
    // Most answers in the second column follow from the set number 1: the count is 10 + 1, the
    // mask 100 + 1 and the evaluation 40 + 1. The scene identifier is "null" even with a table,
    // because a new probe's sceneID is still zero.
    const Case cases[] = {
        {"false", "true"},
        {"(null)", "1"},
        {"false", "true"},
        {"(null)", "(\n    1\n)"},
        {"null", "null"},
        {"0", "11"},
        {"null", "self"},
        {"null", "self"},
        {"false -9", "true 1"},
        {"false -9", "true 1"},
        {"0", "101"},
        {"false", "true"},
        {"false", "true"},
        {"0", "41"},
        {"null", "null"},
        {"null", "self"},
        {"", "fill1 prepare1 add1 insert1 replace1 remove1 setup1 cleanup1 willChange1 didChange1 "},
    };
    std::vector<Dispatch> all = dispatchers();
    // The loops below index both lists with one counter, so a difference in length must stop the
    // test here.
    ASSERT_EQ(std::size(cases), all.size());
    // Before any instance of the probe type exists it conforms to nothing.
    for (uint32_t p = 0; p <= 8; ++p) EXPECT_FALSE(TVXTypeConformsToProtocol(probeType(), p)) << p;
    Ref<RfInstance> plain = TVXTypeCreateInstance_(kRfAllocatorDefault, plainType(), 8);
    // A list is an engine type with tables of its own making or none, and it has to answer like
    // the plain object.
    Ref<TVXList> list = TVXListCreate();
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].call(nullptr), cases[i].neutral) << all[i].name << " of null";
        EXPECT_EQ(all[i].call(plain.get()), cases[i].neutral) << all[i].name << " without a table";
        EXPECT_EQ(all[i].call(list.get()), cases[i].neutral) << all[i].name << " of a list";
    }
    // This first probe registers the tables, so the same type that conformed to nothing above now
    // conforms to all nine protocols.
    Ref<Probe> probe = probeCreate();
    for (uint32_t p = 0; p <= 8; ++p) EXPECT_TRUE(TVXTypeConformsToProtocol(probeType(), p)) << p;
    EXPECT_FALSE(TVXTypeConformsToProtocol(probeType(), 9));
    // Numbers past the last protocol, up to the largest possible, must be answered with false and
    // not used to look up a table.
    EXPECT_FALSE(TVXTypeConformsToProtocol(probeType(), UINT32_MAX));
    EXPECT_FALSE(TVXTypeConformsToProtocol(plainType(), kTVXProtocolTree));
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].call(probe.get()), cases[i].first) << all[i].name;
}

TEST(ProtocolTables, SetValueWithoutATableCopiesTheBytes) {
    Ref<RfInstance> plain = TVXTypeCreateInstance_(kRfAllocatorDefault, plainType(), 8);
    double destination[3] = {0, 0, 0};
    const double source[3] = {1.5, 2.5, 3.5};
    // The size is in bytes. Two doubles are copied, and the third element keeps its 0 to show that
    // the copy stops there.
    TVXSetValue(plain.get(), destination, source, 2 * sizeof(double));
    EXPECT_EQ(destination[0], 1.5);
    EXPECT_EQ(destination[1], 2.5);
    EXPECT_EQ(destination[2], 0.0);
    // The source is now the 3.5, which would appear in the first element if anything were written.
    TVXSetValue(nullptr, destination, source + 2, sizeof(double));
    EXPECT_EQ(destination[0], 1.5) << "nothing for a null object";
    Ref<Probe> probe = probeCreate();
    gCalls.clear();
    // The probe's setValue entry records its call and writes nothing, so the destination keeping
    // 1.5 shows that the default copy is not made in addition.
    TVXSetValue(probe.get(), destination, source + 2, sizeof(double));
    EXPECT_EQ(gCalls, std::vector<std::string>{"setValue1"});
    EXPECT_EQ(destination[0], 1.5) << "the table's entry does the writing";
}

TEST(ProtocolTables, SettingTheSceneIdentifierItAlreadyHasCallsNothing) {
    Ref<Probe> probe = probeCreate();
    // Two separate objects with the same text, needed below to tell a comparison by reference from
    // one by value.
    Ref<RfString> scene = RfStringCreateWithText("scene"), other = RfStringCreateWithText("scene");
    TVXSetSceneID(probe.get(), scene.get());
    EXPECT_EQ(probe->sceneID, scene.get());
    EXPECT_EQ(probe->sceneDidChangeCalls, 1);
    // The dispatcher compares with the current identifier first, so neither the setter nor the
    // change notice runs and the count stays at 1.
    TVXSetSceneID(probe.get(), scene.get());
    EXPECT_EQ(probe->sceneDidChangeCalls, 1);
    // Another reference counts as another identifier, equal or not.
    TVXSetSceneID(probe.get(), other.get());
    EXPECT_EQ(probe->sceneID, other.get());
    EXPECT_EQ(probe->sceneDidChangeCalls, 2);
    TVXSetSceneID(nullptr, scene.get());
}

TEST(ProtocolTables, ArraysAndDictionariesDescribeTheirElements) {
    TVXRegisterFoundationAsIntrospectable();
    // Called a second time to check that repeating the registration does no harm.
    TVXRegisterFoundationAsIntrospectable();
    EXPECT_TRUE(TVXTypeConformsToProtocol(RfArrayGetTypeID(), kTVXProtocolIntrospectable));
    Ref<RfArray> empty = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    Ref<RfDictionary> emptyDictionary = RfDictionaryCreateMutable(
        kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks, &kRfTypeDictionaryValueCallBacks);
    // Both containers are checked while still empty, before the test fills them. An empty
    // container gives an empty array, which differs from the null value given for an object
    // without a table.
    EXPECT_EQ(TVXCopyInstanceVariables(empty.get()), KsValue(KsArray{}));
    EXPECT_EQ(TVXCopyInstanceVariables(emptyDictionary.get()), KsValue(KsArray{}));

    Ref<RfString> a = RfStringCreateWithText("a"), b = RfStringCreateWithText("b");
    RfArrayAppendValue(empty.get(), a.get());
    RfArrayAppendValue(empty.get(), b.get());
    KsValue variables = TVXCopyInstanceVariables(empty.get());
    ASSERT_EQ(variables.getIfArray()->size(), 2u);
    // An array's elements are described under their index, so the second one is named "1", and its
    // address is that of the stored object.
    const KsDictionary* second = (*variables.getIfArray())[1].getIfDictionary();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(*second->findString("name"), "1");
    EXPECT_EQ(second->findInt("type"), kTVXBaseTypePointer);
    EXPECT_EQ(second->findInt("semantic"), kTVXTypeSemanticObject);
    EXPECT_EQ(TVXInstanceVariableDescriptionGetAddress((*variables.getIfArray())[1]), b.get());

    // The key b goes in before a, and its value is a. The first description must therefore be
    // named "b" and carry the address of a, which also tells keys from values.
    RfDictionarySetValue(emptyDictionary.get(), b.get(), a.get());
    RfDictionarySetValue(emptyDictionary.get(), a.get(), b.get());
    variables = TVXCopyInstanceVariables(emptyDictionary.get());
    ASSERT_EQ(variables.getIfArray()->size(), 2u);
    EXPECT_EQ(*(*variables.getIfArray())[0].getIfDictionary()->findString("name"), "b") << "in enumeration order";
    EXPECT_EQ(TVXInstanceVariableDescriptionGetAddress((*variables.getIfArray())[0]), a.get());
    // A description without an address entry gives null.
    EXPECT_EQ(TVXInstanceVariableDescriptionGetAddress(KsValue(KsDictionary{})), nullptr);
}
