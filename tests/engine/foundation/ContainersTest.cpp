/*
 * Exercises the engine's linked list, its stack and its tree walk, mostly through tables of cases
 * whose outcome is compared as text. List tests link nodes named A, B, C and so on, while
 * makeNodes keeps one reference to each, so a retain count of 2 means linked and 1 means free. One
 * call to names reads a list by index and along both link directions, so one comparison covers
 * contents and links. The walk tests build a tree of a type registered here and pass a Walk as
 * callback data, which both steers the callbacks' answers and collects their trace.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/TVXList.h"
#include "engine/foundation/TVXNodeIteration.h"
#include "engine/foundation/TVXStack.h"
#include "tests/engine/EngineTestSupport.h"

using vxtest::EngineLog;

namespace {

// Owns one reference per node for the length of a test. Nodes that a list has released therefore
// stay alive, and their retain counts can still be read. The index operator lends a plain pointer
// without adding a reference.
struct Nodes {
    std::vector<Ref<TVXListNode>> all;
    RfInstance* operator[](size_t i) const { return all[i].get(); }
};

// Node i is named 'A' + i, so n[0] is A and n[3] is D. Names must stay one letter long, because
// the tests take the length of an expected string as the object count.
Nodes makeNodes(size_t n) {
    Nodes nodes;
    for (size_t i = 0; i < n; ++i) {
        nodes.all.push_back(TVXListNodeCreate());
        Ref<RfString> name = RfStringCreateWithText(std::string(1, char('A' + i)));
        // The node retains its value, so the string outlives the local reference that goes at the
        // end of each turn.
        TVXListNodeSetValue(nodes.all.back().get(), name.get());
    }
    return nodes;
}

std::string names(TVXList* list) {
    std::string out;
    // The look-ups by index also move the list's cursor, so a test that inspects the cursor has to
    // do so before it calls names.
    for (RfIndex i = 0; i < TVXListGetCount(list); ++i) {
        auto* node = static_cast<TVXListNode*>(TVXListGetLinkableObjectAtIndex(list, i));
        out += *RfStringGetText(TVXListNodeGetValue(node));
    }
    // The links agree with the index look-ups, both ways.
    std::string forward, backward;
    for (RfInstance* o = list->head; o; o = static_cast<TVXLinkableBody*>(o->body())->next)
        forward += *RfStringGetText(TVXListNodeGetValue(static_cast<TVXListNode*>(o)));
    // Walks from tail to head but inserts at the front, so C, B, A comes out as "ABC" and can be
    // compared with the same text. Only the first character of each name is taken.
    for (RfInstance* o = list->tail; o; o = static_cast<TVXLinkableBody*>(o->body())->previous)
        backward.insert(backward.begin(), RfStringGetText(TVXListNodeGetValue(static_cast<TVXListNode*>(o)))->at(0));
    EXPECT_EQ(forward, out);
    EXPECT_EQ(backward, out);
    return out;
}

}  // namespace

TEST(Lists, EditsKeepOrderCountsAndReferences) {
    // Each case starts from A, B, C added last.
    struct Case {
        const char* name;
        std::function<void(TVXList*, const Nodes&)> edit;
        // Gives order, membership and count at once: "DABC" means four objects, D at the head and
        // all four nodes linked.
        const char* expected;
    } cases[] = {
        {"as added", [](TVXList*, const Nodes&) {}, "ABC"},
        {"add first", [](TVXList* l, const Nodes& n) { TVXListAddLinkableObjectFirst(l, n[3]); }, "DABC"},
        {"move the tail first", [](TVXList* l, const Nodes& n) { TVXListMoveLinkableObjectFirst(l, n[2]); }, "CAB"},
        {"move the middle first", [](TVXList* l, const Nodes& n) { TVXListMoveLinkableObjectFirst(l, n[1]); }, "BAC"},
        {"move the head first", [](TVXList* l, const Nodes& n) { TVXListMoveLinkableObjectFirst(l, n[0]); }, "ABC"},
        {"remove the middle", [](TVXList* l, const Nodes& n) { TVXListRemoveLinkableObject(l, n[1]); }, "AC"},
        {"remove the head", [](TVXList* l, const Nodes& n) { TVXListRemoveLinkableObject(l, n[0]); }, "BC"},
        {"remove the tail", [](TVXList* l, const Nodes& n) { TVXListRemoveLinkableObject(l, n[2]); }, "AB"},
        {"remove an unlinked one", [](TVXList* l, const Nodes& n) { TVXListRemoveLinkableObject(l, n[3]); }, "ABC"},
        {"remove all", [](TVXList* l, const Nodes&) { TVXListRemoveAllObjects(l); }, ""},
        {"add one already linked", [](TVXList* l, const Nodes& n) { TVXListAddLinkableObjectLast(l, n[0]); }, "ABC"},
    };
    for (const Case& c : cases) {
        // Three of the four nodes are linked below. The fourth, D, stays free for the cases that
        // add a new node or remove one that is not in the list.
        Nodes n = makeNodes(4);
        Ref<TVXList> list = TVXListCreate();
        for (size_t i = 0; i < 3; ++i) TVXListAddLinkableObjectLast(list.get(), n[i]);
        // Look up first, so that every edit meets a cursor.
        TVXListGetLinkableObjectAtIndex(list.get(), 1);
        c.edit(list.get(), n);
        EXPECT_EQ(names(list.get()), c.expected) << c.name;
        EXPECT_EQ(TVXListGetCount(list.get()), static_cast<RfIndex>(std::string(c.expected).size())) << c.name;
        for (size_t i = 0; i < 4; ++i) {
            // Maps a node back to its letter: for "AC", i = 1 looks for 'B', finds none, and so
            // expects a count of 1 and a cleared linked flag.
            const bool inList = std::string(c.expected).find(char('A' + i)) != std::string::npos;
            // One reference belongs to n and the second to the list. Adding a node that is already
            // linked must not take a third.
            EXPECT_EQ(RfGetRetainCount(n[i]), inList ? 2 : 1) << c.name << ": node " << i;
            EXPECT_EQ(static_cast<TVXLinkableBody*>(n[i]->body())->linked, inList ? 1 : 0) << c.name;
        }
        // Drops the only reference to the list, which must then release the nodes it still links.
        list = nullptr;
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(RfGetRetainCount(n[i]), 1) << "the list let go of node " << i;
    }
}

TEST(Lists, IndexLookupsWalkFromTheNearestStartAndTheCursor) {
    Nodes n = makeNodes(6);
    Ref<TVXList> list = TVXListCreate();
    for (size_t i = 0; i < 6; ++i) TVXListAddLinkableObjectLast(list.get(), n[i]);
    struct Step {
        RfIndex index;
        // The order covers different starting points: 2 lies just after the cursor, 5 is the tail,
        // 4 lies just before the cursor, 0 is the head, and the second 3 is the cursor itself.
        // Only the answer and the cursor left behind are checked, not the number of links
        // followed.
        size_t expected;
    } steps[] = {{1, 1}, {2, 2}, {5, 5}, {4, 4}, {0, 0}, {3, 3}, {3, 3}};
    for (const Step& s : steps) {
        EXPECT_EQ(TVXListGetLinkableObjectAtIndex(list.get(), s.index), n[s.expected]) << s.index;
        EXPECT_EQ(list->cursorIndex, static_cast<uint64_t>(s.index));
        EXPECT_EQ(list->cursorObject, n[s.expected]);
    }
    // Six objects have the indexes 0 to 5, so 6 is the first one past the end. Indexes out of
    // range on either side answer null.
    EXPECT_EQ(TVXListGetLinkableObjectAtIndex(list.get(), 6), nullptr);
    EXPECT_EQ(TVXListGetLinkableObjectAtIndex(list.get(), -1), nullptr);
    EXPECT_EQ(TVXListGetLastLinkableObject(list.get()), n[5]);
    // Changes that move indexes drop the cursor.
    TVXListMoveLinkableObjectFirst(list.get(), n[5]);
    EXPECT_EQ(list->cursorIndex, kTVXListNoCursor);
    EXPECT_EQ(list->cursorObject, nullptr);
    // With F moved to the front the order is F, A, B, C, D, E, so index 1 is now n[0]. These
    // look-ups also set a cursor again, which the removal below needs in order to show that it
    // drops one.
    EXPECT_EQ(TVXListGetLinkableObjectAtIndex(list.get(), 0), n[5]);
    EXPECT_EQ(TVXListGetLinkableObjectAtIndex(list.get(), 1), n[0]);
    TVXListRemoveLinkableObject(list.get(), n[2]);
    EXPECT_EQ(list->cursorIndex, kTVXListNoCursor);
    EXPECT_EQ(names(list.get()), "FABDE");
}

TEST(Lists, TransfersMoveEveryObjectInFrontWithoutCountChanges) {
    Nodes n = makeNodes(5);
    Ref<TVXList> a = TVXListCreate(), b = TVXListCreate();
    TVXListAddLinkableObjectLast(a.get(), n[0]);
    TVXListAddLinkableObjectLast(a.get(), n[1]);
    for (size_t i = 2; i < 5; ++i) TVXListAddLinkableObjectLast(b.get(), n[i]);
    // Leaves a cursor at index 2, on E, before two objects arrive in front. If the transfer kept
    // it, index 2 would still answer E, where C now stands.
    TVXListGetLinkableObjectAtIndex(b.get(), 2);
    TVXListTransferObjects(a.get(), b.get());
    EXPECT_EQ(names(b.get()), "ABCDE");
    EXPECT_EQ(TVXListGetCount(a.get()), 0);
    EXPECT_EQ(a->head, nullptr);
    EXPECT_EQ(a->tail, nullptr);
    // The source's reference passes to the destination, so each count stays at 2: one for n and
    // one for the list that holds the node now.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(RfGetRetainCount(n[i]), 2);
    // Into an empty list, and from an empty one.
    Ref<TVXList> c = TVXListCreate();
    TVXListTransferObjects(b.get(), c.get());
    EXPECT_EQ(names(c.get()), "ABCDE");
    // The transfer above emptied b, so this one has nothing to move and must leave c as it was.
    TVXListTransferObjects(b.get(), c.get());
    EXPECT_EQ(names(c.get()), "ABCDE");
    // The description gives the addresses of the list, its head and its tail, so the expected text
    // is built from the live pointers.
    EXPECT_EQ(c->description(), "<TVXList " + KsFormat("%p", static_cast<const void*>(c.get())) + ": head " +
                                    KsFormat("%p", static_cast<const void*>(n[0])) + ", tail " +
                                    KsFormat("%p", static_cast<const void*>(n[4])) + ", 5 objects>");
}

TEST(Lists, ObjectsThatAreNotLinkableAreRefused) {
    EngineLog log;
    Ref<TVXList> list = TVXListCreate(), other = TVXListCreate();
    // A list is an instance but not a linkable one. The add is refused with one logged line, and
    // the count stays 0.
    TVXListAddLinkableObjectLast(list.get(), other.get());
    EXPECT_EQ(TVXListGetCount(list.get()), 0);
    EXPECT_EQ(log.countContaining("object is not linkable"), 1u);
    // Link fields written into a body of another type could overwrite what it holds, so the head
    // is checked as well as the count.
    EXPECT_EQ(other->head, nullptr) << "the other list's body is untouched";
    TVXListAddLinkableObjectLast(nullptr, other.get());
    EXPECT_EQ(log.countContaining("Assertion failure (list) - null argument"), 1u);
}

TEST(Lists, NodesHoldTheirValue) {
    Ref<TVXListNode> node = TVXListNodeCreate();
    EXPECT_EQ(TVXListNodeGetValue(node.get()), nullptr);
    Ref<RfString> a = RfStringCreateWithText("a"), b = RfStringCreateWithText("b");
    TVXListNodeSetValue(node.get(), a.get());
    // Setting the value a node already holds must leave the count balanced: one reference for a
    // and one for the node, not a third.
    TVXListNodeSetValue(node.get(), a.get());
    EXPECT_EQ(RfGetRetainCount(a.get()), 2);
    TVXListNodeSetValue(node.get(), b.get());
    EXPECT_EQ(RfGetRetainCount(a.get()), 1);
    // Replacing a value releases the old one, as the check on a shows. The value still held goes
    // together with the node.
    node = nullptr;
    EXPECT_EQ(RfGetRetainCount(b.get()), 1);
}

TEST(Stacks, GrowWhenFullAndKeepSlotValuesAcrossPopAndPush) {
    struct Case {
        uint32_t capacity;
        uint32_t pushes;
        // The level has a slot of its own, so the capacity must stay above the number of pushes.
        // With 64 slots, 63 pushes fit and the 64th doubles the room to 128. From 0, five pushes
        // grow it through 2 and 4 to 8, while 2000 grows by 1024 to 3024.
        uint32_t capacityAfter;
    } cases[] = {
        {64, 63, 64}, {64, 64, 128}, {2000, 2000, 3024}, {0, 1, 2}, {1, 1, 2}, {0, 5, 8},
    };
    for (const Case& c : cases) {
        Ref<TVXStack> stack = TVXStackCreate(c.capacity, &kRfTypeStackCallBacks, 8);
        for (uint32_t i = 0; i < c.pushes; ++i) TVXStackPush(stack.get());
        EXPECT_EQ(TVXStackGetCount(stack.get()), c.pushes);
        EXPECT_EQ(stack->capacity, c.capacityAfter) << c.capacity << " after " << c.pushes;
        // Every slot up to the level can be written and read.
        Ref<RfString> value = RfStringCreateWithText("top");
        TVXStackSetValue(stack.get(), value.get());
        EXPECT_EQ(TVXStackGetValue(stack.get()), value.get());
    }
    Ref<TVXStack> stack = TVXStackCreate(4, &kRfTypeStackCallBacks, 8);
    Ref<RfString> x = RfStringCreateWithText("x"), y = RfStringCreateWithText("y");
    // The slot at level 0 can be used before any push, and it reads null until a value is set.
    EXPECT_EQ(TVXStackGetValue(stack.get()), nullptr);
    TVXStackPush(stack.get());
    TVXStackSetValue(stack.get(), x.get());
    TVXStackPop(stack.get());
    EXPECT_EQ(RfGetRetainCount(x.get()), 2) << "the slot left keeps its value";
    // Pushing does not clear the slot it enters, so x is back on top. A caller that needs a fresh
    // value must set one after each push.
    TVXStackPush(stack.get());
    EXPECT_EQ(TVXStackGetValue(stack.get()), x.get());
    TVXStackSetValue(stack.get(), y.get());
    EXPECT_EQ(RfGetRetainCount(x.get()), 1);
    // Unlike a pop, a reset releases the values and clears their slots: y falls back to one
    // reference, and the push below finds null where y was.
    TVXStackReset(stack.get());
    EXPECT_EQ(TVXStackGetCount(stack.get()), 0u);
    EXPECT_EQ(RfGetRetainCount(y.get()), 1);
    TVXStackPush(stack.get());
    EXPECT_EQ(TVXStackGetValue(stack.get()), nullptr);

    EngineLog log;
    Ref<TVXStack> fresh = TVXStackCreate(2, nullptr, 8);
    // A pop at level 0 is logged and ignored, so the count stays 0 instead of wrapping round.
    TVXStackPop(fresh.get());
    EXPECT_EQ(TVXStackGetCount(fresh.get()), 0u);
    EXPECT_EQ(log.countContaining("Assertion failure (stack->_currentLevel != 0) - Stack Pop error"), 1u);
    // Without callbacks values are not retained.
    TVXStackSetValue(fresh.get(), x.get());
    EXPECT_EQ(RfGetRetainCount(x.get()), 1);
    fresh = nullptr;
    stack = TVXStackCreate(2, &kRfTypeStackCallBacks, 8);
    TVXStackSetValue(stack.get(), x.get());
    stack = nullptr;
    EXPECT_EQ(RfGetRetainCount(x.get()), 1) << "a stack releases its values when it goes";
}

TEST(Stacks, GrowingWarnsOnceWhenWarningsAreOn) {
    // The log switches are read once and then kept, so warnings have to be on before the process
    // first asks. The body therefore runs in a process started with the setting.
    if (vxtest::ranInChildProcess("TVXEnableLogging=1")) return;
    EngineLog log;
    Ref<TVXStack> stack = TVXStackCreate(64, &kRfTypeStackCallBacks, 8);
    // One hundred pushes from a capacity of 64 cause a single growth, to 128 at the 64th push, and
    // so a single warning. With 128 pushes or more the stack would have to grow again.
    for (int i = 0; i < 100; ++i) TVXStackPush(stack.get());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kemova: warning, TVXStackPush - maximum capacity reached - will "
                                                    "try to grow"});
}

namespace {

// A tree for the walks: objects of a type whose Tree table answers the children held in the body.
struct TreeBody {
    char name;
    // An owned reference kept as a plain pointer: node creates the array, and treeFinalize
    // releases it.
    RfArray* children;
};
using TreeNode = RfInstanceOf<TreeBody>;

RfArrayRef treeChildren(RfTypeRef node) { return TVXSelf<TreeNode>(node)->children; }
void treeFinalize(RfTypeRef node) { TVXRelease(TVXSelf<TreeNode>(node)->children); }
const TVXTypeRecord kTreeClass = {0,       "TVXTestTreeNode", nullptr, nullptr, treeFinalize,
                                  nullptr, nullptr,           nullptr, nullptr};
const TVXTreeTable kTreeTable = {treeChildren, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

RfTypeID treeType() {
    // The slot is static, so every call registers through the same one and gets the same type.
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTreeClass);
}

// Builds a tree from the leaves up, since the children are arguments and must exist before their
// parent. The array retains them, so the caller's references may go afterwards.
Ref<TreeNode> node(char name, std::vector<Ref<TreeNode>> children = {}) {
    Ref<TreeNode> n = TVXTypeCreateInstance<TreeBody>(treeType());
    static std::once_flag once;
    // The table belongs to the type, not to one node, so it is registered a single time. That
    // happens while the first node is made, before a walk can ask for children.
    std::call_once(once, [] { TVXRegisterTreeProtocol(treeType(), &kTreeTable); });
    n->name = name;
    // leak gives up the Ref's ownership without releasing, so the creation reference moves to the
    // plain field.
    n->children = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks).leak();
    for (const auto& c : children) RfArrayAppendValue(n->children, c.get());
    return n;
}

// Both input and output of a walk. No node is named 0, so a stop name left at 0 never matches.
struct Walk {
    std::string trace;
    std::string skip;    // names whose will-visit answers 2
    char stopAt = 0;     // the name whose visit answers 3
    char didStopAt = 0;  // the name whose did-visit answers 3
    int32_t didVisitAnswer = 0;
};

int32_t willVisit(RfTypeRef n, void* data) {
    auto* w = static_cast<Walk*>(data);
    char name = TVXSelf<TreeNode>(n)->name;
    w->trace += std::string("<") + name;
    // An answer of 2 leaves out the node's own visit as well as its children: with B in skip the
    // trace has "<B" but no B, C or D.
    return w->skip.find(name) != std::string::npos ? 2 : 0;
}
int32_t visit(RfTypeRef n, void* data) {
    auto* w = static_cast<Walk*>(data);
    char name = TVXSelf<TreeNode>(n)->name;
    w->trace += name;
    return name == w->stopAt ? 3 : 0;
}
int32_t didVisit(RfTypeRef n, void* data) {
    auto* w = static_cast<Walk*>(data);
    char name = TVXSelf<TreeNode>(n)->name;
    w->trace += std::string(">") + name;
    // The stop answer for the chosen node goes before the general answer. The trace is written
    // first, so the stopping node shows up in it.
    return name == w->didStopAt ? 3 : w->didVisitAnswer;
}

}  // namespace

TEST(NodeIteration, WalksVisitPreOrderOrPostOrderAndObeyTheirCodes) {
    //      A
    //    B   E
    //   C D    F
    Ref<TreeNode> root = node('A', {node('B', {node('C'), node('D')}), node('E', {node('F')})});
    // The traces show where did-visit falls. In pre-order a node gets will-visit, visit, its
    // children, then did-visit. In post-order the children come after will-visit, then did-visit,
    // and the node's own visit is last. That is why a stop by C's did-visit in post-order gives
    // ">C>B>A" without one plain letter.
    struct Case {
        const char* name;
        TVXNodeIterationCallbacks callbacks;
        bool postOrder;
        std::string skip;
        char stopAt;
        int32_t result;
        const char* trace;
        // Stands last with a default, so that only the rows that stop in did-visit need to name
        // it.
        char didStopAt = 0;
    } cases[] = {
        {"visit, pre-order", {nullptr, visit, nullptr}, false, "", 0, 0, "ABCDEF"},
        {"visit, post-order", {nullptr, visit, nullptr}, true, "", 0, 0, "CDBFEA"},
        {"all three, pre-order", {willVisit, visit, didVisit}, false, "", 0, 0, "<AA<BB<CC>C<DD>D>B<EE<FF>F>E>A"},
        {"all three, post-order", {willVisit, visit, didVisit}, true, "", 0, 0, "<A<B<C>CC<D>DD>BB<E<F>FF>EE>AA"},
        {"skip B's children", {willVisit, visit, nullptr}, false, "B", 0, 0, "<AA<B<EE<FF"},
        {"skip B's children, post-order", {willVisit, visit, nullptr}, true, "B", 0, 0, "<A<B<E<FFEA"},
        // A node's own 3 only skips its children when did-visit answers for it.
        {"stop at C, did-visit goes on", {nullptr, visit, didVisit}, false, "", 'C', 0, "ABC>CD>D>BEF>F>E>A"},
        {"stop at C without did-visit", {nullptr, visit, nullptr}, false, "", 'C', 3, "ABC"},
        // A child's 3 ends the walk after the did-visits of its ancestors.
        {"did-visit of C stops", {nullptr, visit, didVisit}, false, "", 0, 3, "ABC>C>B>A", 'C'},
        {"did-visit of C stops, post-order", {nullptr, visit, didVisit}, true, "", 0, 3, ">C>B>A", 'C'},
        {"stop at E, post-order", {nullptr, visit, nullptr}, true, "", 'E', 3, "CDBFE"},
        {"nothing", {nullptr, nullptr, nullptr}, false, "", 0, 0, ""},
    };
    for (const Case& c : cases) {
        // A new Walk for each case, because the trace only ever grows.
        Walk w;
        w.skip = c.skip;
        w.stopAt = c.stopAt;
        w.didStopAt = c.didStopAt;
        EXPECT_EQ(TVXNodeIterateTree(root.get(), &c.callbacks, c.postOrder, &w), c.result) << c.name;
        EXPECT_EQ(w.trace, c.trace) << c.name;
    }
    // A did-visit answer is passed on.
    Walk w;
    // 7 is neither of the codes 2 and 3 used above, and it comes back as the result of the whole
    // walk.
    w.didVisitAnswer = 7;
    TVXNodeIterationCallbacks onlyDid = {nullptr, nullptr, didVisit};
    EXPECT_EQ(TVXNodeIterateTree(root.get(), &onlyDid, false, &w), 7);
    EngineLog log;
    // Refused calls answer 0, just like a walk that ran to its end. Only the logged line tells
    // them apart.
    EXPECT_EQ(TVXNodeIterateTree(nullptr, &onlyDid, false, &w), 0);
    EXPECT_EQ(TVXNodeIterateTree(root.get(), nullptr, false, &w), 0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Kemova: error, TVXNodeIterateTree : null node",
                                                     "Kemova: error, TVXNodeIterateTree : no callbacks"}));
    // An object without a Tree table is a leaf.
    Ref<TVXList> leaf = TVXListCreate();
    // Counts the visit and multiplies by 0, so the callback answers 0 whatever the count has
    // become. Its data is a plain integer here, not a Walk.
    TVXNodeIterationCallbacks count = {nullptr, [](RfTypeRef, void* n) { return ++*static_cast<int32_t*>(n) * 0; },
                                       nullptr};
    int32_t visits = 0;
    EXPECT_EQ(TVXNodeIterateTree(leaf.get(), &count, true, &visits), 0);
    EXPECT_EQ(visits, 1);
}
