/*
 * Plays animations on values in memory. Adding an animation wraps it in a node and puts that node
 * on the stack of the value it drives, found by address; a group becomes a tree of nodes whose
 * channels land on such stacks. Applying blends the nodes of a stack from bottom to top over a
 * saved base value, writes the result to the target and queues notifications, which are delivered
 * only when the callbacks are triggered. Removing the last node of a stack writes the base value
 * back. Plays are also filed per object and key, for lookup, replacement and writing to a library.
 */
#include "engine/animation/TVXAnimationManager.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/animation/TVXAnimationGroup.h"
#include "engine/animation/TVXKeyframeController.h"
#include "engine/animation/TVXModelDescription.h"
#include "engine/animation/TVXSimpleAnimation.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXScene.h"
#include "platform/Ks/core/KsDate.h"

// Delivery compares these names by pointer, not by text. Records must be queued with these very
// constants; an equal string from elsewhere would end in the unknown-type branch.
const char* const kTVXAnimationCallbackDidStart = "didStart";
const char* const kTVXAnimationCallbackDidStop = "didStop";
const char* const kTVXAnimationCallbackDidApply = "didApply";
const char* const kTVXAnimationCallbackDidComplete = "didComplete";

namespace {

// A notification waiting for delivery. It retains the node and the stack because both may have
// left the manager by the time it is delivered, and a committing completion still needs the
// stack's base value and target.
struct Record {
    Ref<TVXAnimationNode> node;
    const char* name;
    // Its meaning follows the name: the evaluation fraction for didApply, 1 or -1 for a finished
    // or an interrupted didStop, and 0 for the other two.
    TVXFloat time;
    Ref<TVXAnimationStack> stack;
};

// The plays filed for one object. The map that holds these entries is keyed by plain pointer, so
// the retained root keeps that address from being reused while the entry exists.
struct RootEntry {
    Ref<KsObject> root;
    Ref<RfDictionary> keys;  // key string → top-level node
};

}  // namespace

// All that a manager knows, owned by it and deleted in managerFinalize.
struct TVXAnimationManagerState {
    std::vector<Ref<TVXAnimationStack>> stacks;
    // Plain pointers into the stacks owned by the vector above. The two containers must change
    // together, as they do in addNode and TVXAnimationManagerRemoveAnimationNode.
    std::unordered_map<const void*, TVXAnimationStack*> byAddress;
    std::map<RfTypeRef, RootEntry> perObject;
    // Top nodes of added groups. They drive no value and stand in no stack, so
    // TVXAnimationManagerApply has to update them separately for their start and completion to be
    // noticed.
    std::vector<Ref<TVXAnimationNode>> groupNodes;
    std::vector<Record> queue;
    // While muted is set, values are computed but no notification may be queued. With fixedClock
    // set, the system time stays at the last value it was given.
    bool applying = false, muted = false, fixedClock = false;
    TVXFloat sceneTime = 0, systemTime = 0;
    std::recursive_mutex lock;
    // Numbers of nodes standing in stacks, by clock. addNode adds and removal subtracts, and both
    // ask the animation which clock it uses, so that setting must be the same at both moments for
    // the counts to come back to zero.
    int32_t systemCount = 0, sceneCount = 0;
};

namespace {

// Shared by all managers and stored as a bare pointer, so the table it points to must outlive its
// use.
std::atomic<const TVXAnimationTransactionHooks*> gHooks{nullptr};

// The node stored under the key for the root, or null.
RfTypeRef storedForKey(TVXAnimationManagerState* state, RfTypeRef root, const char* key) {
    // A lookup with find, not with the index operator, so that asking about an unknown object
    // leaves no empty entry behind.
    auto it = state->perObject.find(root);
    if (it == state->perObject.end() || !it->second.keys) return nullptr;
    return static_cast<RfTypeRef>(RfDictionaryGetValueForStringKey(it->second.keys.get(), key));
}

// Creates the entry and its dictionary on first use. Callers remove an earlier play under the same
// key beforehand, because overwriting the value here would leave the old node in its stack.
void storeForKey(TVXAnimationManagerState* state, RfTypeRef root, const char* key, TVXAnimationNode* node) {
    RootEntry& entry = state->perObject[root];
    if (!entry.root) entry.root = Ref<KsObject>(const_cast<KsObject*>(root));
    if (!entry.keys)
        entry.keys =
            RfDictionaryCreateMutable(nullptr, 0, &kRfTypeDictionaryKeyCallBacks, &kRfTypeDictionaryValueCallBacks);
    RfDictionarySetValue(entry.keys.get(), RfStringCreateWithText(key).get(), node);
}

// The keys of the root's dictionary, in its order.
std::vector<std::string> keysOf(const RootEntry& entry) {
    // The texts are copied out, so a caller can remove keys, and even lose the whole entry, while
    // it walks the result.
    std::vector<std::string> keys;
    const RfIndex n = entry.keys ? RfDictionaryGetCount(entry.keys.get()) : 0;
    std::vector<const void*> names(size_t(n), nullptr);
    if (n) RfDictionaryGetKeysAndValues(entry.keys.get(), names.data(), nullptr);
    for (const void* name : names)
        if (const std::string* text = RfStringGetText(static_cast<RfTypeRef>(name))) keys.push_back(*text);
    return keys;
}

// The start moment for new nodes: the hook's time if one is installed, otherwise the current date
// in seconds.
TVXFloat transactionTime() {
    const TVXAnimationTransactionHooks* hooks = gHooks.load();
    return hooks && hooks->transactionTime ? hooks->transactionTime() : KsDateNow().seconds;
}

using Node = TVXAnimationNode;
using Stack = TVXAnimationStack;
using Manager = TVXAnimationManager;

// Retains the new object of a field and releases the old one.
template <class T>
void assignRetained(T*& field, T* value) {
    if (field == value) return;
    // The order matters when the old object holds the last other reference to the new one.
    TVXRetain(value);
    TVXRelease(field);
    field = value;
}

// Children can outlive their parent, since a stack or a queued notification may retain them. Their
// links to the parent are plain pointers and have to be cleared before this node goes.
void nodeFinalize(RfTypeRef object) {
    auto* n = TVXSelf<Node>(object);
    for (RfIndex i = 0, count = n->children ? RfArrayGetCount(n->children) : 0; i < count; ++i)
        if (auto* child = TVXObjectCast<Node>(RfArrayGetObjectAtIndex(n->children, i))) {
            child->parent = nullptr;
            // This pointer leads into the play state stored inside the dying node, so clearing
            // child->parent alone would leave the timing code with a dangling address.
            child->play.parent = nullptr;
        }
    TVXRelease(n->children);
    n->children = nullptr;
    TVXRelease(n->animation);
    TVXRelease(n->key);
    TVXRelease(n->completionItem);
    n->animation = n->key = n->completionItem = nullptr;
}
Ref<RfString> nodeDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXAnimationNode>"); }
Ref<RfString> nodeDebugDescription(RfTypeRef object) { return nodeDescription(object, nullptr); }
const TVXTypeRecord kNodeClass = {
    0, "TVXAnimationNode", nullptr, nullptr, nodeFinalize, nullptr, nullptr, nodeDescription, nodeDebugDescription};

// Nodes point back to their stack without retaining it. Those still listed get a null stack here,
// which is also how other code recognizes a node that is in no stack.
void stackFinalize(RfTypeRef object) {
    auto* s = TVXSelf<Stack>(object);
    for (RfIndex i = 0, n = s->nodes ? RfArrayGetCount(s->nodes) : 0; i < n; ++i)
        if (auto* node = TVXObjectCast<Node>(RfArrayGetObjectAtIndex(s->nodes, i))) node->stack = nullptr;
    TVXRelease(s->nodes);
    TVXRelease(s->target);
    for (TVXValue** v : {&s->baseValue, &s->outputValue, &s->beforeValue, &s->evaluatedValue}) {
        TVXRelease(*v);
        *v = nullptr;
    }
    s->nodes = nullptr;
    s->target = nullptr;
}
Ref<RfString> stackDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXAnimationStack>"); }
Ref<RfString> stackDebugDescription(RfTypeRef object) { return stackDescription(object, nullptr); }
const TVXTypeRecord kStackClass = {
    0, "TVXAnimationStack", nullptr, nullptr, stackFinalize, nullptr, nullptr, stackDescription, stackDebugDescription};

void managerFinalize(RfTypeRef object) {
    auto* m = TVXSelf<Manager>(object);
    // Deleting the state drops stacks, nodes and undelivered notifications. No base value is
    // written back and no callback runs: animated values keep what the last apply wrote.
    delete m->state;
    m->state = nullptr;
}
Ref<RfString> managerDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXAnimationManager>"); }
Ref<RfString> managerDebugDescription(RfTypeRef object) { return managerDescription(object, nullptr); }
const TVXTypeRecord kManagerClass = {0,       "TVXAnimationManager", nullptr,
                                     nullptr, managerFinalize,       nullptr,
                                     nullptr, managerDescription,    managerDebugDescription};

bool sceneTimed(RfTypeRef animation) { return TVXAnimationGetIsSceneTimeBased(animation); }

// Picks the stored time to evaluate a node with. Both times are plain fields of the state, so
// nodes on the same clock see the same moment throughout an apply.
TVXFloat clockOf(TVXAnimationManagerState& m, Node* n) { return sceneTimed(n->animation) ? m.sceneTime : m.systemTime; }

// Only records the notification; client code runs later, in TVXAnimationManagerTriggerCallbacks.
// That keeps handlers out of the blending loops.
void queue(TVXAnimationManagerState& m, Node* node, Stack* stack, const char* name, TVXFloat time) {
    TVX_ASSERT(!m.muted, "%s", "_TVXAnimationManagerAppendCallback triggered while animation manager is muted");
    m.queue.push_back({Ref<Node>(node), name, time, Ref<Stack>(stack)});
}

// Queues the end of a play, at most once per node: completionHandled also stops a later removal
// from reporting it again. didComplete goes in before didStop and is delivered in that order. The
// result tells whether anything was queued.
bool complete(TVXAnimationManagerState& m, Node* node, Stack* stack, bool finished) {
    if (m.muted || node->play.completionHandled) return false;
    node->play.completionHandled = true;
    queue(m, node, stack, kTVXAnimationCallbackDidComplete, 0);
    queue(m, node, stack, kTVXAnimationCallbackDidStop, finished ? 1 : -1);
    return true;
}

// Brings one node up to the current time: starts it if needed, decides whether it takes part in
// blending, and queues its start and completion. The stack is only passed on to the notifications
// and is null for group nodes.
void updateNode(TVXAnimationManagerState& m, Node* n, Stack* s) {
    // Starts the node and its ancestors up to the first one already started. A channel's timing
    // depends on its group, and group nodes are updated after the stacks, so without this climb
    // the first evaluation would use a group without a start time.
    for (Node* x = n; x && !(x->flags & kTVXAnimationNodeStarted); x = x->parent) {
        x->flags |= kTVXAnimationNodeStarted;
        const TVXFloat begin = TVXAnimationGetBeginTime(x->animation);
        // With a begin time of 0.5 and a transaction time of 100, a system-timed play starts at
        // 100.5, while a scene-timed one starts at 0.5 on the scene's clock.
        x->play.startTime = sceneTimed(x->animation) ? begin : begin + x->transactionTime;
    }
    // A paused node leaves here with its active flag and evaluation fraction unchanged, so it goes
    // on contributing the value it had when it was paused.
    if (n->play.paused) return;
    bool active = false, completed = false;
    TVXAnimationPlayStateGetContentTimeForTime(&n->play, clockOf(m, n), nullptr, &completed, &active);
    // Recomputed at each update that gets this far, in both directions, so an animation becomes
    // active again if its clock moves back into its range.
    n->flags = active ? uint16_t(n->flags | kTVXAnimationNodeActiveForBlending)
                      : uint16_t(n->flags & ~kTVXAnimationNodeActiveForBlending);
    if (!active) return;
    n->evaluationFraction = TVXAnimationPlayStateGetEvaluationFraction(&n->play);
    // A muted pass stops before the flag below is set. didStart is therefore not lost, but queued
    // by the next pass that is not muted.
    if (m.muted) return;
    if (!(n->flags & kTVXAnimationNodeDidStartSent)) {
        n->flags |= kTVXAnimationNodeDidStartSent;
        if (TVXAnimationGetAnimationCallbacks(n->animation)->didStart) queue(m, n, s, kTVXAnimationCallbackDidStart, 0);
    }
    // Scene-timed plays do not complete by running out, because the scene time is set from outside
    // and may be moved back. They are reported as stopped when they are removed.
    if (completed && !sceneTimed(n->animation)) complete(m, n, s, true);
}

Node* nodeAt(Stack* s, RfIndex i) { return TVXObjectCast<Node>(RfArrayGetObjectAtIndex(s->nodes, i)); }

// The nodes of a stack as the blend began, retained: an evaluation may call out to code that
// removes nodes, and then the stack's own array shrinks under the walk. Most stacks hold a few.
class NodeSnapshot {
public:
    // Up to 4 nodes fit in the inline array; with 5 the heap vector is sized for all 5. It must be
    // sized before the first slot is written, because slot chooses the storage by whether the
    // vector is empty.
    explicit NodeSnapshot(Stack* s) : count_(s->nodes ? RfArrayGetCount(s->nodes) : 0) {
        if (count_ > RfIndex(std::size(inline_))) heap_.resize(size_t(count_));
        for (RfIndex i = 0; i < count_; ++i) slot(i) = Ref<Node>(nodeAt(s, i));
    }
    RfIndex count() const { return count_; }
    // The node at i, or null once it has left the stack.
    Node* at(RfIndex i, Stack* s) {
        // The retained reference keeps the pointer valid after a removal; removal clears the
        // node's stack, which is what the comparison detects.
        Node* node = slot(i).get();
        return node->stack == s ? node : nullptr;
    }

private:
    Ref<Node>& slot(RfIndex i) { return heap_.empty() ? inline_[i] : heap_[size_t(i)]; }
    RfIndex count_;
    Ref<Node> inline_[4];
    std::vector<Ref<Node>> heap_;
};

// A stack loses its last node only when it is removed from the manager.
bool stackRemoved(Stack* s) { return !s->nodes || RfArrayGetCount(s->nodes) == 0; }

// Blends one stack and writes the result to its target. It looks down from the newest node for the
// topmost one that fully covers the rest, then evaluates upward from there. Returns whether an
// animation produced a value.
bool applyStack(TVXAnimationManagerState& m, Stack* s) {
    // A stack removed while others were blended is skipped: its value was restored, and may have
    // been set since.
    if (stackRemoved(s)) return false;
    // An evaluation may lead to the removal of this very stack. The reference keeps it, and the
    // target it retains, alive for the reads after the loop.
    Ref<Stack> keep(s);
    TVXAnimationTarget* target = s->target;
    const size_t length = TVXSizeOfBaseType(TVXBaseType(target->baseType));
    Ref<TVXValue> output(s->outputValue);
    void* out = TVXValueGetBytes(output.get());
    TVXKeyFrameInterpolator blend =
        TVXKeyFrameInterpolatorForType(TVXBaseType(target->baseType), TVXTypeSemantic(target->typeSemantic));
    bool applied = false;
    NodeSnapshot nodes(s);
    const RfIndex n = nodes.count();
    // A type without an interpolator skips the whole blend, and its target receives the base value
    // below.
    if (n > 0 && blend) {
        RfIndex lowest = 0;
        // For nodes A, B and C with weights 1, 1 and 0.5, C does not cover what is below it but B
        // does, so lowest becomes 1. If nothing covers, lowest stays 0 and the blend starts at the
        // bottom.
        for (RfIndex j = n - 1; j >= 0; --j) {
            Node* node = nodes.at(j, s);
            if (!node) continue;
            updateNode(m, node, s);
            if (node->flags & kTVXAnimationNodeActiveForBlending) {
                node->weight = TVXAnimationPlayStateGetWeightAtTime(&node->play, node->play.lastTime);
                // Full weight is not enough: an additive animation builds on the value below it,
                // so the nodes underneath still have to be evaluated.
                if (node->weight == 1 && !TVXAnimationGetAdditive(node->animation)) {
                    lowest = j;
                    break;
                }
            }
        }
        // Covered nodes are not evaluated, but they still have to start and complete on time. In
        // the example above this loop updates A alone.
        for (RfIndex j = lowest - 1; j >= 0; --j)
            if (Node* node = nodes.at(j, s)) updateNode(m, node, s);
        bool firstWrite = true;
        for (RfIndex j = lowest; j < n; ++j) {
            Node* node = nodes.at(j, s);
            if (!node) continue;
            const TVXFloat w = node->weight;
            // The output buffer belongs to the stack and still holds the previous pass's result.
            // Until a node has produced a value, the base value is copied in, so that animations
            // reading the current value do not build on their own last result.
            if ((TVXAnimationNeedsCurrentValue(node->animation) || w < 1) && firstWrite)
                std::memcpy(out, TVXValueGetBytes(s->baseValue), length);
            // The animation evaluates in place over the output, so what lies below it has to be
            // saved first for the partial blend.
            if (w < 1) std::memcpy(TVXValueGetBytes(s->beforeValue), out, length);
            if (node->flags & kTVXAnimationNodeActiveForBlending) {
                // Once true, applied stays true for the rest of the stack, even if a later
                // animation yields nothing.
                if (TVXAnimationEvaluate(node->animation, false, out, node->evaluationFraction)) applied = true;
                if (!m.muted && TVXAnimationGetAnimationCallbacks(node->animation)->didApply)
                    queue(m, node, s, kTVXAnimationCallbackDidApply, node->evaluationFraction);
            }
            // Mixes the value below with the new one by the node's weight: if B left 10 and C
            // evaluates to 20 at weight 0.5, a linear interpolator leaves 15 in the output.
            if (applied && w < 1) {
                std::memcpy(TVXValueGetBytes(s->evaluatedValue), out, length);
                blend(TVXValueGetBytes(s->beforeValue), TVXValueGetBytes(s->evaluatedValue), 0, nullptr, nullptr, false,
                      out, w);
            }
            if (applied) firstWrite = false;
        }
    }
    // Removing the last node during evaluation has already restored the value. Writing now would
    // put an animated value back with no stack left to undo it.
    if (stackRemoved(s)) return false;
    // Every write is sized from the target's own type.
    TVXSetValue(target->object, target->valueAddress, applied ? out : TVXValueGetBytes(s->baseValue), length);
    return applied;
}

// Stacks are found by the address of the value, not by target object, so two targets made
// separately for the same value share one stack. A null target finds none.
Stack* stackFor(TVXAnimationManagerState& m, TVXAnimationTarget* target) {
    auto it = target ? m.byAddress.find(target->valueAddress) : m.byAddress.end();
    return it == m.byAddress.end() ? nullptr : it->second;
}

// Puts a node on the stack of its target's value, making the stack if this is the first node
// there. The checks and the animation's setup come first, so a failure leaves the stacks and
// counts as they were.
bool addNode(Manager* manager, Node* node, TVXAnimationTarget* target) {
    TVXAnimationManagerState& m = *manager->state;
    if (!target || !target->valueAddress || !TVXAnimationSetup(node->animation, manager, target)) {
        TVX_LOG_WARNING("fail to setup the animation - won't be added to the animation stack");
        return false;
    }
    Stack* s = stackFor(m, target);
    if (!s) {
        const TVXBaseType type = TVXBaseType(target->baseType);
        Ref<Stack> stack = TVXAnimationStackCreate();
        Ref<TVXValue> base = TVXValueCreate(type, 1);
        if (!stack || !base) return false;
        stack->target = TVXRetain(target);
        // The base value is read once, when the stack is made and before an animation has written
        // to the address. Later nodes on the same value reuse it, so removing them all brings back
        // the value from before the first one.
        TVXPrepareValue(target->object, target->valueAddress);
        TVXValueInitFrom(base.get(), target->valueAddress);
        stack->baseValue = base.leak();
        stack->outputValue = TVXValueCreate(type, 1).leak();
        stack->beforeValue = TVXValueCreate(type, 1).leak();
        stack->evaluatedValue = TVXValueCreate(type, 1).leak();
        m.stacks.push_back(stack);
        m.byAddress[target->valueAddress] = stack.get();
        s = stack.get();
    }
    (sceneTimed(node->animation) ? m.sceneCount : m.systemCount) += 1;
    // Appending puts the newest node on top: applyStack blends by rising index, so a later
    // animation at full weight covers the earlier ones.
    TVXAnimationStackAppendAnimationNode(s, node, manager);
    return true;
}

// The parent's array retains the child, while the two links back are plain pointers; retaining
// both ways would form a cycle. The play states are linked too, so that timing can follow the
// tree. Callers make sure the child has no parent yet.
void link(Node* parent, Node* child) {
    if (!parent->children) parent->children = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks).leak();
    RfArrayAppendValue(parent->children, child);
    child->parent = parent;
    child->play.parent = &parent->play;
}

void triggerNow(Manager* manager) { TVXAnimationManagerTriggerCallbacks(manager); }

// A node writes its animation's property list; nothing is read back from it.
bool nodeInit(RfTypeRef, const KsValue*, const KsDictionary*, Ref<KsError>*) { return true; }
KsValue nodeCopy(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>* error) {
    auto* n = TVXSelf<Node>(object);
    return n->animation ? TVXCopyPropertyList(n->animation, library, options, error) : KsValue();
}
bool nodeFinish(RfTypeRef, TVXLibraryRef, const KsValue*, Ref<KsError>*) { return true; }
void nodeFill(RfTypeRef, TVXLibraryRef, const KsDictionary*) {}
const TVXSerializableTable kNodeSerializable = {nodeInit, nodeCopy, nodeFinish, nodeFill};

// A simple animation is written with where it plays: the owner of its key and the key path its
// target was resolved from. One whose target was made from an address, or whose values hold
// objects, is entered without a placement: a reader cannot play it again, which the log says.
void placeSimple(Node* node, RfTypeRef owner, const std::string& key) {
    TVXAnimationTarget* target = node->stack ? node->stack->target : nullptr;
    RfTypeRef root = target ? TVXAnimationTargetGetKeyPathRoot(target) : nullptr;
    RfTypeRef path = target ? TVXAnimationTargetGetKeyPath(target) : nullptr;
    // The cast is valid only because managerFill has compared the animation's type before calling.
    if (!root || !path || TVXSelf<TVXSimpleAnimation>(node->animation)->retainsValues) {
        TVX_LOG_WARNING(
            "the simple animation \"%s\" is written without what it plays on: its target has no key "
            "path or its values hold objects",
            key.c_str());
        // Clears a placement left by an earlier fill, which would otherwise name an owner and path
        // that no longer hold.
        TVXSimpleAnimationSetPlacement(node->animation, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    TVXSimpleAnimationSetPlacement(node->animation, owner, root, path, RfStringCreateWithText(key).get());
}

// The manager is no part of a document itself; filling a library adds the animations it plays per
// object, so a scene's animations are written with it.
bool managerInit(RfTypeRef, const KsValue*, const KsDictionary*, Ref<KsError>*) { return true; }
KsValue managerCopy(RfTypeRef, TVXLibraryRef, const KsDictionary*, Ref<KsError>*) { return {}; }
bool managerFinish(RfTypeRef, TVXLibraryRef, const KsValue*, Ref<KsError>*) { return true; }
void managerFill(RfTypeRef object, TVXLibraryRef library, const KsDictionary*) {
    TVXAnimationManagerState* state = TVXSelf<Manager>(object)->state;
    if (!state) return;
    std::lock_guard<std::recursive_mutex> hold(state->lock);
    // The map is ordered by object address, so the order in which animations reach the library can
    // differ between runs.
    for (const auto& [owner, entry] : state->perObject)
        for (const std::string& key : keysOf(entry))
            if (auto* node = TVXObjectCast<Node>(storedForKey(state, owner, key.c_str())); node && node->animation) {
                // The placement is set on the animation before the library receives it, so that it
                // is there when the entry is written.
                if (RfGetTypeID(node->animation) == TVXSimpleAnimationGetTypeID()) placeSimple(node, owner, key);
                TVXLibraryAddEntry(library, node->animation);
            }
}
const TVXSerializableTable kManagerSerializable = {managerInit, managerCopy, managerFinish, managerFill};

}  // namespace

RfTypeID TVXAnimationNodeGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kNodeClass);
}

Ref<TVXAnimationNode> TVXAnimationNodeCreate(RfTypeRef animation, RfTypeRef key, TVXFloat transactionTime) {
    // Objects that are not animations are refused here, which lets the rest of the code call the
    // animation functions on a node without testing the type again.
    if (!TVXTypeIsAnimation(animation)) {
        TVX_CHECK_ARGUMENT(nullptr);
        return nullptr;
    }
    Ref<Node> n = TVXTypeCreateInstance<TVXAnimationNodeBody>(TVXAnimationNodeGetTypeID());
    if (!n) return nullptr;
    static std::once_flag protocols;
    std::call_once(protocols, [] { TVXRegisterSerializableProtocol(TVXAnimationNodeGetTypeID(), &kNodeSerializable); });
    n->animation = TVXRetain(animation);
    n->key = TVXRetain(key);
    n->transactionTime = transactionTime;
    // The play state borrows this pointer; the node's own reference keeps it valid. The two must
    // be changed together, as TVXAnimationNodeSetAnimation does.
    n->play.animation = animation;
    // Marks the play state as having no cached timing yet. Resuming from a pause uses the same
    // value to discard the cache.
    n->play.lastTime = kTVXAnimationForever;
    return n;
}

Ref<TVXAnimationNode> TVXAnimationNodeCreateWithAnimationAndAddToAnimationManager(TVXAnimationManager* manager,
                                                                                  RfTypeRef animation,
                                                                                  TVXAnimationTarget* target,
                                                                                  RfTypeRef key) {
    if (!TVX_CHECK_ARGUMENT(manager)) return nullptr;
    Ref<Node> n = TVXAnimationNodeCreate(animation, key, transactionTime());
    // The result is not checked: when the setup fails, the node is still returned, with a null
    // stack. Callers can tell the two cases apart with TVXAnimationNodeGetStack.
    if (n) addNode(manager, n.get(), target);
    return n;
}

RfTypeRef TVXAnimationNodeGetAnimation(TVXAnimationNode* n) { return TVX_CHECK_ARGUMENT(n) ? n->animation : nullptr; }
TVXAnimationStack* TVXAnimationNodeGetStack(TVXAnimationNode* n) { return TVX_CHECK_ARGUMENT(n) ? n->stack : nullptr; }
TVXFloat TVXAnimationNodeGetContentTimeForTime(TVXAnimationNode* n, TVXFloat t, bool* reversed, bool* completed,
                                               bool* active) {
    return TVX_CHECK_ARGUMENT(n) ? TVXAnimationPlayStateGetContentTimeForTime(&n->play, t, reversed, completed, active)
                                 : 0;
}
TVXFloat TVXAnimationNodeGetWeightAtTime(TVXAnimationNode* n, TVXFloat t) {
    return TVX_CHECK_ARGUMENT(n) ? TVXAnimationPlayStateGetWeightAtTime(&n->play, t) : 0;
}
TVXFloat TVXAnimationNodeGetStartTime(TVXAnimationNode* n) { return TVX_CHECK_ARGUMENT(n) ? n->play.startTime : 0; }
bool TVXAnimationNodeIsPaused(TVXAnimationNode* n) { return TVX_CHECK_ARGUMENT(n) && n->play.paused; }
// The callback is called with the node, either when didComplete is delivered or directly by an
// exec removal, and completionHandled keeps it to one of the two. The item is only retained for
// the callback's use.
void TVXAnimationNodeSetCompletion(TVXAnimationNode* n, RfTypeRef item, void (*callback)(RfTypeRef)) {
    if (!TVX_CHECK_ARGUMENT(n)) return;
    assignRetained(n->completionItem, item);
    n->completion = callback;
}

void TVXAnimationNodeSetAnimation(TVXAnimationNode* n, RfTypeRef animation) {
    if (!TVX_CHECK_ARGUMENT(n) || n->animation == animation) return;
    if (animation && !TVXTypeIsAnimation(animation)) {
        TVX_CHECK_ARGUMENT(nullptr);
        return;
    }
    assignRetained(n->animation, animation);
    n->play.animation = animation;
}
void TVXAnimationNodeSetKey(TVXAnimationNode* n, RfTypeRef key) {
    if (TVX_CHECK_ARGUMENT(n)) assignRetained(n->key, key);
}
RfTypeRef TVXAnimationNodeGetKey(TVXAnimationNode* n) { return TVX_CHECK_ARGUMENT(n) ? n->key : nullptr; }
// Lasts only if the node has already started: the first update of a new node computes the start
// time anew and overwrites what was set here.
void TVXAnimationNodeSetStartTime(TVXAnimationNode* n, TVXFloat t) {
    if (TVX_CHECK_ARGUMENT(n)) n->play.startTime = t;
}
TVXFloat TVXAnimationNodeGetTransactionStartTime(TVXAnimationNode* n) {
    return TVX_CHECK_ARGUMENT(n) ? n->transactionTime : 0;
}
void TVXAnimationNodeSetCurrentEvaluationTime(TVXAnimationNode* n, TVXFloat fraction) {
    if (TVX_CHECK_ARGUMENT(n)) n->evaluationFraction = fraction;
}
TVXFloat TVXAnimationNodeGetCurrentEvaluationTime(TVXAnimationNode* n) {
    return TVX_CHECK_ARGUMENT(n) ? n->evaluationFraction : 0;
}
// Changes the flag alone. TVXAnimationManagerPauseAnimationNode also records the pause time and
// shifts the start, without which a resumed play jumps ahead by the length of the pause.
void TVXAnimationNodeSetPaused(TVXAnimationNode* n, bool paused) {
    if (TVX_CHECK_ARGUMENT(n)) n->play.paused = paused;
}
bool TVXAnimationNodeGetPaused(TVXAnimationNode* n) { return TVXAnimationNodeIsPaused(n); }
void TVXAnimationNodeSetPauseTime(TVXAnimationNode* n, TVXFloat t) {
    if (TVX_CHECK_ARGUMENT(n)) n->play.pauseTime = t;
}
TVXFloat TVXAnimationNodeGetPauseTime(TVXAnimationNode* n) { return TVX_CHECK_ARGUMENT(n) ? n->play.pauseTime : 0; }
void TVXAnimationNodeSetCompletionItem(TVXAnimationNode* n, RfTypeRef item) {
    if (TVX_CHECK_ARGUMENT(n)) assignRetained(n->completionItem, item);
}
RfTypeRef TVXAnimationNodeGetCompletionItem(TVXAnimationNode* n) {
    return TVX_CHECK_ARGUMENT(n) ? n->completionItem : nullptr;
}
// Gives the address of the field, so the callback can be replaced through it. The pointer is valid
// only as long as the node.
TVXAnimationNodeCompletion* TVXAnimationNodeGetCompletionCallback(TVXAnimationNode* n) {
    return TVX_CHECK_ARGUMENT(n) ? &n->completion : nullptr;
}
TVXAnimationNode* TVXAnimationNodeGetParent(TVXAnimationNode* n) { return TVX_CHECK_ARGUMENT(n) ? n->parent : nullptr; }
void TVXAnimationNodeAddChild(TVXAnimationNode* n, TVXAnimationNode* child) {
    if (!TVX_CHECK_ARGUMENT(n) || !TVX_CHECK_ARGUMENT(child)) return;
    // A node below itself would be timed by itself, and its removal would never end.
    for (Node* x = n; x; x = x->parent)
        if (x == child) {
            TVX_LOG_ERROR("TVXAnimationNodeAddChild: a node cannot be its own descendant");
            return;
        }
    // link overwrites the child's parent pointer, so a second parent would leave the child listed
    // under the first one while being timed by the other.
    if (child->parent) {
        TVX_LOG_ERROR("TVXAnimationNodeAddChild: the node already has a parent");
        return;
    }
    link(n, child);
}
RfIndex TVXAnimationNodeGetChildCount(TVXAnimationNode* n) {
    return TVX_CHECK_ARGUMENT(n) && n->children ? RfArrayGetCount(n->children) : 0;
}
TVXAnimationNode* TVXAnimationNodeGetChildAtIndex(TVXAnimationNode* n, RfIndex index) {
    if (!TVX_CHECK_ARGUMENT(n) || !n->children || index < 0 || index >= RfArrayGetCount(n->children)) return nullptr;
    return TVXObjectCast<Node>(RfArrayGetObjectAtIndex(n->children, index));
}

RfTypeID TVXAnimationStackGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kStackClass);
}
// Returns a stack without target, nodes or value buffers. addNode supplies the target and the four
// values before it hands the stack to the manager.
Ref<TVXAnimationStack> TVXAnimationStackCreate() {
    return TVXTypeCreateInstance<TVXAnimationStackBody>(TVXAnimationStackGetTypeID());
}
TVXAnimationTarget* TVXAnimationStackGetTarget(TVXAnimationStack* s) {
    return TVX_CHECK_ARGUMENT(s) ? s->target : nullptr;
}
RfArrayRef TVXAnimationStackGetAnimationNodes(TVXAnimationStack* s) {
    return TVX_CHECK_ARGUMENT(s) ? s->nodes : nullptr;
}
// Changes only the reference. The value buffers and the manager's address table still belong to
// the earlier target.
void TVXAnimationStackSetTarget(TVXAnimationStack* s, TVXAnimationTarget* target) {
    if (TVX_CHECK_ARGUMENT(s)) assignRetained(s->target, target);
}
// Links node and stack but leaves the manager's clock counts alone; addNode has raised them before
// it calls this.
void TVXAnimationStackAppendAnimationNode(TVXAnimationStack* s, TVXAnimationNode* node, TVXAnimationManager*) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(node)) return;
    if (!s->nodes) s->nodes = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks).leak();
    node->stack = s;
    RfArrayAppendValue(s->nodes, node);
}
void TVXAnimationStackRemoveAnimationAtIndex(TVXAnimationStack* s, RfIndex index) {
    if (!TVX_CHECK_ARGUMENT(s) || !s->nodes || index < 0 || index >= RfArrayGetCount(s->nodes)) return;
    // Has to come before the removal, because the array may hold the last reference to the node.
    nodeAt(s, index)->stack = nullptr;
    // Does not restore the base value even if the stack is now empty. That, and the manager's
    // bookkeeping, is done by TVXAnimationManagerRemoveAnimationNode.
    RfArrayRemoveValueAtIndex(s->nodes, index);
}
RfIndex TVXAnimationStackGetIndexOfAnimationNode(TVXAnimationStack* s, TVXAnimationNode* node) {
    if (!TVX_CHECK_ARGUMENT(s) || !s->nodes) return -1;
    return RfArrayGetFirstIndexOfValue(s->nodes, 0, RfArrayGetCount(s->nodes), node);
}
Ref<RfArray> TVXAnimationStackCopyAnimations(TVXAnimationStack* s) {
    const RfIndex n = TVXAnimationStackGetAnimationCount(s);
    // An empty stack, like a null one, gives null and not an empty array.
    if (n == 0) return nullptr;
    Ref<RfArray> animations = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    for (RfIndex i = 0; i < n; ++i) RfArrayAppendValue(animations.get(), nodeAt(s, i)->animation);
    return animations;
}
int64_t TVXAnimationStackGetAnimationCount(TVXAnimationStack* s) {
    return TVX_CHECK_ARGUMENT(s) && s->nodes ? RfArrayGetCount(s->nodes) : 0;
}
bool TVXAnimationStackIsEmpty(TVXAnimationStack* s) { return TVXAnimationStackGetAnimationCount(s) == 0; }
TVXValue* TVXAnimationStackGetBaseValue(TVXAnimationStack* s) { return TVX_CHECK_ARGUMENT(s) ? s->baseValue : nullptr; }
bool TVXAnimationStackGetSceneTimeRange(TVXAnimationStack* s, TVXFloat* start, TVXFloat* end) {
    if (!TVX_CHECK_ARGUMENT(s)) return false;
    bool found = false;
    // The bounds start inverted, so the first scene-timed animation sets both. When there is none,
    // the function returns false and leaves the caller's variables untouched.
    TVXFloat lo = kTVXAnimationForever, hi = -kTVXAnimationForever;
    for (RfIndex i = 0, n = s->nodes ? RfArrayGetCount(s->nodes) : 0; i < n; ++i) {
        RfTypeRef a = nodeAt(s, i)->animation;
        if (!sceneTimed(a)) continue;
        found = true;
        const TVXFloat b = TVXAnimationGetBeginTime(a);
        lo = std::min(lo, b);
        hi = std::max(hi, b + TVXAnimationGetSpeed(a) * TVXAnimationGetDuration(a));
    }
    if (!found) return false;
    if (start) *start = lo;
    if (end) *end = hi;
    return true;
}

RfTypeID TVXAnimationManagerGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kManagerClass);
}

Ref<TVXAnimationManager> TVXAnimationManagerCreate() {
    Ref<Manager> m = TVXTypeCreateInstance<TVXAnimationManagerBody>(TVXAnimationManagerGetTypeID());
    if (!m) return nullptr;
    m->state = new TVXAnimationManagerState;
    static std::once_flag protocols;
    std::call_once(protocols,
                   [] { TVXRegisterSerializableProtocol(TVXAnimationManagerGetTypeID(), &kManagerSerializable); });
    return m;
}

// The reference is leaked on purpose of lifetime: the shared manager is made on first use and is
// not released by this code again.
TVXAnimationManager* TVXAnimationManagerGetSharedInstance() {
    static TVXAnimationManager* shared = TVXAnimationManagerCreate().leak();
    return shared;
}

// Gives scenes a way to create managers without depending on this code. The factory is set once,
// however often this is called.
void TVXAnimationManagerInstallSceneFactory() {
    TVXAnimationGroupInstallLibraryKinds();
    static std::once_flag once;
    std::call_once(
        once, [] { TVXSceneSetAnimationManagerFactory([] { return Ref<KsObject>(TVXAnimationManagerCreate()); }); });
}

void TVXAnimationManagerAddAnimationForKey(TVXAnimationManager* manager, RfTypeRef animation,
                                           TVXAnimationTarget* target, RfTypeRef root, const char* key) {
    if (!TVX_CHECK_ARGUMENT(manager) || !TVX_CHECK_ARGUMENT(root) || !TVX_CHECK_ARGUMENT(key) ||
        !TVX_CHECK_ARGUMENT(animation))
        return;
    // Replaces whatever plays under the key. Removing first matters for the value too: if the old
    // play was the last on it, the base value is restored before the new stack reads its own. The
    // old play's callbacks are delivered during this call.
    TVXAnimationManagerRemoveAnimationForKey(manager, root, key);
    Ref<RfString> name = RfStringCreateWithText(key);
    Ref<Node> node =
        TVXAnimationNodeCreateWithAnimationAndAddToAnimationManager(manager, animation, target, name.get());
    if (!node) return;
    // A node whose setup failed is filed as well. It has no stack, and the removal code copes with
    // that.
    storeForKey(manager->state, root, key, node.get());
    const TVXAnimationTransactionHooks* hooks = gHooks.load();
    // Only system-timed plays are announced to the transaction; scene-timed ones follow a clock
    // that transactions do not drive here.
    if (!sceneTimed(animation) && hooks && hooks->addAnimationNode) hooks->addAnimationNode(node.get());
}

void TVXAnimationManagerSetTransactionHooks(const TVXAnimationTransactionHooks* hooks) { gHooks.store(hooks); }

TVXAnimationNode* TVXAnimationManagerGetAnimationNodeForKey(TVXAnimationManager* manager, RfTypeRef root,
                                                            const char* key) {
    if (!TVX_CHECK_ARGUMENT(manager) || !root || !key) return nullptr;
    return TVXObjectCast<Node>(storedForKey(manager->state, root, key));
}

// Returns the live dictionary from key to node. It disappears with the object's last key, so
// retain it to keep it longer.
RfDictionaryRef TVXAnimationManagerGetAnimationsForObject(TVXAnimationManager* manager, RfTypeRef root) {
    if (!TVX_CHECK_ARGUMENT(manager) || !root) return nullptr;
    auto it = manager->state->perObject.find(root);
    return it == manager->state->perObject.end() ? nullptr : it->second.keys.get();
}

RfTypeRef TVXAnimationManagerGetAnimationForKey(TVXAnimationManager* manager, RfTypeRef root, const char* key) {
    TVXAnimationNode* n = TVXAnimationManagerGetAnimationNodeForKey(manager, root, key);
    return n ? n->animation : nullptr;
}

namespace {

// Targets resolved for the channels of one add; they live in the play tree, not in the channels.
using ResolvedTargets = std::map<const TVXAnimationChannel*, Ref<TVXAnimationTarget>>;

// Makes the node of a group, then one child per playable channel and one subtree per sub-group.
// Channel nodes go straight onto their stacks; filing the tree under a key and in groupNodes is
// left to addGroup.
Ref<Node> buildGroupTree(Manager* manager, TVXAnimationGroup* group, RfTypeRef root, bool sceneTime, RfTypeRef key,
                         const ResolvedTargets& resolved) {
    Ref<Node> node = TVXAnimationNodeCreate(group, key, transactionTime());
    if (!node) return nullptr;
    for (RfIndex i = 0, n = TVXAnimationGroupGetAnimationChannelsCount(group); i < n; ++i) {
        TVXAnimationChannel* channel = TVXAnimationGroupGetAnimationChannelAtIndex(group, i);
        if (!channel || !channel->animation) continue;
        // A target set on the channel is used as it is; a path is resolved for this add only, so
        // that the group added on another object drives that object's values.
        Ref<TVXAnimationTarget> target(channel->target);
        // Three sources are tried in order: the channel's own target, the one resolved for this
        // add, and last the path looked up from the root.
        if (!target) {
            auto found = resolved.find(channel);
            if (found != resolved.end()) {
                target = found->second;
            } else if (const std::string* path = RfStringGetText(channel->targetPath)) {
                Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(root, path->c_str(), false);
                target = d ? TVXAnimationTargetCreateWithModelDescription(d.get()) : nullptr;
            }
        }
        // The group's clock is imposed on its members. It must be set before addNode runs, which
        // counts the node under the clock it reads from the animation.
        TVXAnimationSetIsSceneTimeBased(channel->animation, sceneTime);
        Ref<Node> child = TVXAnimationNodeCreate(channel->animation, nullptr, node->transactionTime);
        if (!child) continue;
        link(node.get(), child.get());
        // A child without a target stays in the tree but enters no stack, so it is never
        // evaluated. One bad path thus does not keep the rest of the group from playing.
        if (target) addNode(manager, child.get(), target.get());
    }
    for (RfIndex i = 0, n = TVXAnimationGroupGetSubGroupsCount(group); i < n; ++i) {
        TVXAnimationGroup* sub = TVXAnimationGroupGetSubGroupAtIndex(group, i);
        TVXAnimationSetIsSceneTimeBased(sub, sceneTime);
        // Sub-groups get no key: only the top node of the tree can be looked up and removed by
        // name.
        if (Ref<Node> subtree = buildGroupTree(manager, sub, root, sceneTime, nullptr, resolved))
            link(node.get(), subtree.get());
    }
    return node;
}

// The deepest common ancestor of a and b; the chain holds the first node met and its ancestors,
// deepest first.
TVXNode* commonAncestor(TVXNode* a, TVXNode* b, std::vector<TVXNode*>& chain) {
    if (a == b) return a;
    // The first call has no ancestor to compare with. It records the path from that node to the
    // root, and later calls measure against this chain.
    if (chain.empty()) {
        for (TVXNode* x = b; x; x = TVXNodeGetParent(x)) chain.push_back(x);
        return b;
    }
    const auto indexOf = [&](TVXNode* x) { return std::find(chain.begin(), chain.end(), x) - chain.begin(); };
    for (TVXNode* x = b; x; x = TVXNodeGetParent(x)) {
        if (x == a) return a;
        const auto at = indexOf(x);
        // A larger index is nearer the root. With the chain finger, hand, arm, root and a =
        // finger, an elbow under arm meets the chain at 2, above index 0, so arm is returned. If
        // hand follows, it is met at 1, but arm at 2 is higher and stays.
        if (at < std::ptrdiff_t(chain.size())) return indexOf(a) > at ? a : x;
    }
    TVX_LOG_ERROR("_resolveAnimationGroupTargets - can't find common ancessor");
    // After nodes without a common ancestor the result stays null: null is not in the chain, so
    // its index counts as the highest in later calls. The caller then falls back to the scene's
    // root node.
    return nullptr;
}

// Reduces the root components of a group's paths to one object. Nodes are folded into their common
// ancestor; as soon as something else appears, only identity counts, and a differing component
// sets marked, which ends the folding. A material seen twice gives that material, a node followed
// by a material gives marked.
struct Fold {
    RfTypeRef common = nullptr;
    bool nodesOnly = true, marked = false;
    std::vector<TVXNode*> chain;
    void add(RfTypeRef component) {
        if (!component || marked) return;
        auto* node = TVXObjectCast<TVXNode>(component);
        if (nodesOnly && node) {
            common = commonAncestor(TVXObjectCast<TVXNode>(common), node, chain);
            return;
        }
        nodesOnly = false;
        if (common && component != common) marked = true;
        common = component;
    }
};

// Walks the whole group once for two results: the fold that decides where the play is filed, and a
// target for each path that could be resolved from the scene's root.
void resolveTargets(TVXAnimationGroup* group, TVXNode* sceneRoot, TVXLibraryRef library, Fold& fold,
                    ResolvedTargets& resolved) {
    for (RfIndex i = 0, n = TVXAnimationGroupGetAnimationChannelsCount(group); i < n; ++i) {
        TVXAnimationChannel* channel = TVXAnimationGroupGetAnimationChannelAtIndex(group, i);
        const std::string* path = channel ? RfStringGetText(channel->targetPath) : nullptr;
        if (!path) continue;
        Ref<RfArray> components = TVXCreatePathComponentsFromString(path->c_str());
        bool named = false;
        fold.add(TVXModelDescriptionResolveRootComponentInPath(components.get(), sceneRoot, library, &named));
        Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtSplittedPath(sceneRoot, components.get(), library, false);
        // Paths that fail here are simply left out of the map. buildGroupTree then tries them
        // again from the root chosen for the group.
        if (Ref<TVXAnimationTarget> t = d ? TVXAnimationTargetCreateWithModelDescription(d.get()) : nullptr)
            resolved[channel] = t;
    }
    for (RfIndex i = 0, n = TVXAnimationGroupGetSubGroupsCount(group); i < n; ++i)
        resolveTargets(TVXAnimationGroupGetSubGroupAtIndex(group, i), sceneRoot, library, fold, resolved);
}

}  // namespace

namespace {
void addGroup(TVXAnimationManager* manager, RfTypeRef groupObject, RfTypeRef root, const char* key,
              const ResolvedTargets& resolved);
}  // namespace

Ref<TVXAnimationNode> TVXAnimationNodeCreateWithAnimationGroupAndAddToAnimationManager(TVXAnimationManager* manager,
                                                                                       RfTypeRef groupObject,
                                                                                       RfTypeRef root, RfTypeRef key) {
    auto* group = TVXObjectCast<TVXAnimationGroup>(groupObject);
    if (!TVX_CHECK_ARGUMENT(manager) || !TVX_CHECK_ARGUMENT(group) || !TVX_CHECK_ARGUMENT(root)) return nullptr;
    // Only builds the tree: it is neither filed under the key nor listed in groupNodes. Apply
    // therefore does not update the group node itself, and the caller must hold the returned
    // reference to keep it.
    return buildGroupTree(manager, group, root, sceneTimed(group), key, ResolvedTargets());
}

void TVXAnimationManagerAddAnimationGroupForKey(TVXAnimationManager* manager, RfTypeRef groupObject, RfTypeRef root,
                                                const char* key) {
    addGroup(manager, groupObject, root, key, ResolvedTargets());
}

namespace {
void addGroup(TVXAnimationManager* manager, RfTypeRef groupObject, RfTypeRef root, const char* key,
              const ResolvedTargets& resolved) {
    auto* group = TVXObjectCast<TVXAnimationGroup>(groupObject);
    if (!TVX_CHECK_ARGUMENT(manager) || !TVX_CHECK_ARGUMENT(group) || !TVX_CHECK_ARGUMENT(root) ||
        !TVX_CHECK_ARGUMENT(key))
        return;
    // As with single animations, the old play goes first, so that the new stacks read restored
    // values and not animated ones.
    TVXAnimationManagerRemoveAnimationForKey(manager, root, key);
    Ref<RfString> name = RfStringCreateWithText(key);
    Ref<Node> node = buildGroupTree(manager, group, root, sceneTimed(group), name.get(), resolved);
    if (!node) return;
    storeForKey(manager->state, root, key, node.get());
    // Only the top node is listed; the nodes of sub-groups are reached through it when the play is
    // removed.
    manager->state->groupNodes.push_back(node);
    const TVXAnimationTransactionHooks* hooks = gHooks.load();
    if (!sceneTimed(group) && hooks && hooks->addAnimationNode) hooks->addAnimationNode(node.get());
}
}  // namespace

void TVXAnimationManagerAddAnimationGroupToSceneForKey(TVXAnimationManager* manager, RfTypeRef groupObject,
                                                       RfTypeRef sceneObject, const char* key) {
    TVXAnimationManagerAddAnimationGroupToSceneForKey(manager, groupObject, sceneObject, nullptr, key);
}

void TVXAnimationManagerAddAnimationGroupToSceneForKey(TVXAnimationManager* manager, RfTypeRef groupObject,
                                                       RfTypeRef sceneObject, TVXLibraryRef library, const char* key) {
    auto* group = TVXObjectCast<TVXAnimationGroup>(groupObject);
    auto* scene = TVXObjectCast<TVXScene>(sceneObject);
    if (!TVX_CHECK_ARGUMENT(manager) || !TVX_CHECK_ARGUMENT(group) || !TVX_CHECK_ARGUMENT(scene)) return;
    TVXNode* sceneRoot = VXTVX_SceneGetRootNode(scene);
    if (!sceneRoot) return;
    Fold fold;
    ResolvedTargets resolved;
    // Resolving before the add lets paths refer to the library and to the whole scene, whatever
    // node the group ends up filed under.
    resolveTargets(group, sceneRoot, library, fold, resolved);
    // The play is filed under the common ancestor if the paths agree on one. Finding or removing
    // it by key needs that same node, which need not be the scene's root.
    RfTypeRef root = !fold.marked && fold.common ? fold.common : sceneRoot;
    // A non-node common root keys the group on the scene's root node.
    if (!TVXObjectCast<TVXNode>(root)) root = sceneRoot;
    addGroup(manager, group, root, key, resolved);
}

namespace {

// Common part of the two removals by key. With exec false, the removal queues and delivers the
// stop notifications; with exec true it is silent, and only the node's completion callback is
// called, at the end.
void removeForKey(TVXAnimationManager* manager, RfTypeRef root, const char* key, bool exec) {
    if (!TVX_CHECK_ARGUMENT(manager) || !root || !key) return;
    auto& table = manager->state->perObject;
    RfTypeRef stored = storedForKey(manager->state, root, key);
    if (!stored) return;
    // Retained because the dictionary's reference may go during the removal, while the node is
    // still needed for its completion callback.
    Ref<Node> node(TVXObjectCast<Node>(stored));
    if (!TVX_ASSERT_TEXT("TVXAnimationNodeGetTypeID() == RfGetTypeID(node)", node, "%s",
                         "inconsistency in _TVXAnimationManagerRemoveAnimationForKey"))
        return;
    TVXAnimationManagerRemoveAnimationNode(manager, node.get(), exec);
    // The removal's callbacks may have changed the tables.
    auto it = table.find(root);
    if (it != table.end() && it->second.keys) {
        RfDictionaryRemoveValue(it->second.keys.get(), RfStringCreateWithText(key).get());
        // Erasing the entry with its last key also releases the object, which would otherwise be
        // kept alive by a manager that plays nothing on it.
        if (RfDictionaryGetCount(it->second.keys.get()) == 0) table.erase(it);
    }
    if (exec && node->completion && !node->play.completionHandled) {
        // Set before the call, so that a callback which removes the node again does not run twice.
        node->play.completionHandled = true;
        node->completion(node.get());
    }
}

}  // namespace

void TVXAnimationManagerRemoveAnimationForKey(TVXAnimationManager* manager, RfTypeRef root, const char* key) {
    removeForKey(manager, root, key, false);
}
void TVXAnimationManagerExecRemoveAnimation(TVXAnimationManager* manager, RfTypeRef root, const char* key) {
    removeForKey(manager, root, key, true);
}

void TVXAnimationManagerRemoveAnimationsForObject(TVXAnimationManager* manager, RfTypeRef root) {
    if (!TVX_CHECK_ARGUMENT(manager) || !root) return;
    auto it = manager->state->perObject.find(root);
    if (it == manager->state->perObject.end()) return;
    // Works from copied keys because the last removal erases the entry that the iterator points
    // to.
    for (const std::string& k : keysOf(it->second)) TVXAnimationManagerRemoveAnimationForKey(manager, root, k.c_str());
}

// Takes a node and its descendants out of their stacks and restores values that have no animation
// left. Filing by key is not touched; removeForKey sees to that.
void TVXAnimationManagerRemoveAnimationNode(TVXAnimationManager* manager, TVXAnimationNode* node, bool silent) {
    if (!TVX_CHECK_ARGUMENT(manager) || !TVX_CHECK_ARGUMENT(node)) return;
    TVXAnimationManagerState& m = *manager->state;
    // The stack or the group list may hold the last reference, and both are edited below.
    Ref<Node> keep(node);
    if (!silent) {
        TVX_ASSERT(!m.applying, "%s",
                   "Inconsistency in _TVXAnimationManagerRemoveAnimationNode: triggered while applying animations");
        // Delivery must come before the stack is taken down. For an animation that commits when
        // done, didComplete makes the current value the new base value, and the restore further
        // down then writes that one instead of the old. Other notifications still waiting in the
        // queue go out at this point too.
        if (complete(m, node, node->stack, false)) triggerNow(manager);
    }
    if (!node->parent)
        m.groupNodes.erase(std::remove_if(m.groupNodes.begin(), m.groupNodes.end(),
                                          [&](const Ref<Node>& x) { return x.get() == node; }),
                           m.groupNodes.end());
    for (RfIndex i = 0, n = node->children ? RfArrayGetCount(node->children) : 0; i < n; ++i)
        if (auto* child = TVXObjectCast<Node>(RfArrayGetObjectAtIndex(node->children, i)))
            TVXAnimationManagerRemoveAnimationNode(manager, child, silent);
    // Read only now, because a callback above may already have removed the node. Group nodes and
    // nodes without a target leave here as well.
    Stack* s = node->stack;
    if (!s || !s->nodes) return;
    const RfIndex index = RfArrayGetFirstIndexOfValue(s->nodes, 0, RfArrayGetCount(s->nodes), node);
    if (index < 0) return;
    (sceneTimed(node->animation) ? m.sceneCount : m.systemCount) -= 1;
    TVXAnimationStackRemoveAnimationAtIndex(s, index);
    // With nodes remaining, the value is left as it is; the next apply blends it again without
    // this node.
    if (RfArrayGetCount(s->nodes) > 0) return;
    TVXAnimationTarget* target = s->target;
    TVXSetValue(target->object, target->valueAddress, TVXValueGetBytes(s->baseValue),
                TVXSizeOfBaseType(TVXBaseType(target->baseType)));
    // Has to precede the erase from the vector: that may free the stack, and with it the target
    // whose address is used here.
    m.byAddress.erase(target->valueAddress);
    m.stacks.erase(std::remove_if(m.stacks.begin(), m.stacks.end(), [&](const Ref<Stack>& x) { return x.get() == s; }),
                   m.stacks.end());
}

void TVXAnimationManagerPauseAnimationNode(TVXAnimationManager* manager, TVXAnimationNode* node, bool pause) {
    // Asking for the current state changes nothing, so a second pause does not move the pause
    // time.
    if (!TVX_CHECK_ARGUMENT(manager) || !TVX_CHECK_ARGUMENT(node) || node->play.paused == pause) return;
    node->play.paused = pause;
    // The manager's stored time, not the present moment, so the pause lines up with the last
    // evaluated state.
    const TVXFloat now = clockOf(*manager->state, node);
    // Resuming moves the start by the length of the pause: started at 10, paused at 14 and resumed
    // at 20 gives 20 + 10 - 14 = 16, and the play goes on 4 after its start, where it stopped.
    if (pause)
        node->play.pauseTime = now;
    else
        node->play.startTime = now + node->play.startTime - node->play.pauseTime;
    // The cached timing belongs to the old start.
    node->play.lastTime = kTVXAnimationForever;
}

void TVXAnimationManagerPauseAnimationForKey(TVXAnimationManager* manager, RfTypeRef root, const char* key,
                                             bool pause) {
    if (TVXAnimationNode* n = TVXAnimationManagerGetAnimationNodeForKey(manager, root, key))
        TVXAnimationManagerPauseAnimationNode(manager, n, pause);
}

TVXAnimationStack* TVXAnimationManagerGetStackWithTarget(TVXAnimationManager* manager, TVXAnimationTarget* target) {
    return TVX_CHECK_ARGUMENT(manager) ? stackFor(*manager->state, target) : nullptr;
}
int64_t TVXAnimationManagerGetCountOfAnimationsWithTarget(TVXAnimationManager* manager, TVXAnimationTarget* target) {
    Stack* s = TVXAnimationManagerGetStackWithTarget(manager, target);
    return s ? TVXAnimationStackGetAnimationCount(s) : 0;
}
// Looks at stacks only: a group in which no channel found a target leaves the manager empty. A
// null manager also counts as empty.
bool TVXAnimationManagerIsEmpty(TVXAnimationManager* manager) {
    return !TVX_CHECK_ARGUMENT(manager) || manager->state->stacks.empty();
}
// A reference to the live list, which adding or removing animations changes. Use
// TVXAnimationManagerCopyStacks to keep the stacks while doing either.
const std::vector<Ref<TVXAnimationStack>>& TVXAnimationManagerGetStacks(TVXAnimationManager* manager) {
    static const std::vector<Ref<TVXAnimationStack>> none;
    return TVX_CHECK_ARGUMENT(manager) ? manager->state->stacks : none;
}

Ref<RfArray> TVXAnimationManagerCopyStacks(TVXAnimationManager* manager) {
    if (!TVX_CHECK_ARGUMENT(manager)) return nullptr;
    Ref<RfArray> stacks = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    for (const Ref<Stack>& s : manager->state->stacks) RfArrayAppendValue(stacks.get(), s.get());
    return stacks;
}

Ref<RfArray> TVXAnimationManagerCopyStacksWithModelTarget(TVXAnimationManager* manager, RfTypeRef object) {
    if (!TVX_CHECK_ARGUMENT(manager) || !TVX_CHECK_ARGUMENT(object)) return nullptr;
    if (!TVXGetIntrospectableTable(object)) {
        TVX_LOG_WARNING(
            "TVXAnimationManagerCopyStacksWithModelTarget - animatabel  object doesn't implement the ivar "
            "introspection "
            "protocol");
        return nullptr;
    }
    KsValue variables = TVXCopyInstanceVariables(object);
    Ref<RfArray> stacks = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    if (const KsArray* list = variables.getIfArray())
        for (const KsValue& description : *list) {
            // Matches by address, so only values stored directly in the listed instance variables
            // are found; an animated value inside an object they point to has another address.
            auto it = manager->state->byAddress.find(TVXInstanceVariableDescriptionGetAddress(description));
            if (it != manager->state->byAddress.end()) RfArrayAppendValue(stacks.get(), it->second);
        }
    return stacks;
}

bool TVXAnimationManagerContainsSystemTimeBasedAnimation(TVXAnimationManager* manager) {
    return TVX_CHECK_ARGUMENT(manager) && manager->state->systemCount > 0;
}
bool TVXAnimationManagerContainsSceneTimeBasedAnimation(TVXAnimationManager* manager) {
    return TVX_CHECK_ARGUMENT(manager) && manager->state->sceneCount > 0;
}
// Joins the ranges of the stacks: 1 to 4 and 3 to 9 give 1 to 9. Stacks without scene-timed
// animations are passed over, and if that is all of them the outputs stay unset and the result is
// false.
bool TVXAnimationManagerGetSceneTimeRange(TVXAnimationManager* manager, TVXFloat* start, TVXFloat* end) {
    if (!TVX_CHECK_ARGUMENT(manager)) return false;
    bool found = false;
    TVXFloat lo = kTVXAnimationForever, hi = -kTVXAnimationForever;
    for (const Ref<Stack>& s : manager->state->stacks) {
        TVXFloat a, b;
        if (!TVXAnimationStackGetSceneTimeRange(s.get(), &a, &b)) continue;
        found = true;
        lo = std::min(lo, a);
        hi = std::max(hi, b);
    }
    if (!found) return false;
    if (start) *start = lo;
    if (end) *end = hi;
    return true;
}

TVXFloat TVXAnimationManagerGetSceneTime(TVXAnimationManager* m) {
    return TVX_CHECK_ARGUMENT(m) ? m->state->sceneTime : 0;
}
void TVXAnimationManagerSetSceneTime(TVXAnimationManager* m, TVXFloat t) {
    if (TVX_CHECK_ARGUMENT(m)) m->state->sceneTime = t;
}
TVXFloat TVXAnimationManagerGetSystemTime(TVXAnimationManager* m) {
    return TVX_CHECK_ARGUMENT(m) ? m->state->systemTime : 0;
}
// Lasts only until the next apply unless the clock is fixed, since applying refreshes the system
// time.
void TVXAnimationManagerSetSystemTime(TVXAnimationManager* m, TVXFloat t) {
    if (TVX_CHECK_ARGUMENT(m)) m->state->systemTime = t;
}
void TVXAnimationManagerUpdateSystemTime(TVXAnimationManager* m) {
    if (TVX_CHECK_ARGUMENT(m) && !m->state->fixedClock) m->state->systemTime = KsDateNow().seconds;
}
void TVXAnimationManagerSetSystemClockFixed(TVXAnimationManager* m, bool fixed) {
    if (TVX_CHECK_ARGUMENT(m)) m->state->fixedClock = fixed;
}

// Evaluates all stacks and then the group nodes for one moment. Notifications are only queued, so
// the caller has to follow with TVXAnimationManagerTriggerCallbacks. Returns whether an animation
// produced a value.
bool TVXAnimationManagerApply(TVXAnimationManager* manager) {
    if (!TVX_CHECK_ARGUMENT(manager)) return false;
    TVXAnimationManagerState& m = *manager->state;
    m.applying = true;
    // The clock is read once, before the first stack, so that animations started together stay in
    // step within the pass.
    TVXAnimationManagerUpdateSystemTime(manager);
    bool applied = false;
    // A copy: a stack may go while the others are blended.
    const std::vector<Ref<Stack>> stacks = m.stacks;
    // The compound assignment evaluates its right side each time, so no stack is skipped once one
    // has applied.
    for (const Ref<Stack>& s : stacks) applied |= applyStack(m, s.get());
    const std::vector<Ref<Node>> groups = m.groupNodes;
    for (const Ref<Node>& g : groups) {
        // A group removed meanwhile has left the set.
        if (std::none_of(m.groupNodes.begin(), m.groupNodes.end(),
                         [&](const Ref<Node>& x) { return x.get() == g.get(); }))
            continue;
        // By now the channels may have started this node already, through the climb in updateNode;
        // this call still handles its didStart and completion.
        updateNode(m, g.get(), nullptr);
        if ((g->flags & kTVXAnimationNodeActiveForBlending) && !m.muted &&
            TVXAnimationGetAnimationCallbacks(g->animation)->didApply)
            queue(m, g.get(), nullptr, kTVXAnimationCallbackDidApply, g->evaluationFraction);
    }
    m.applying = false;
    return applied;
}

// Brings a single value up to date, outside the regular pass. It uses the stored times without
// refreshing them and is muted, so the notifications are left for the next full apply.
bool TVXAnimationManagerApplyAnimationsForTarget(TVXAnimationManager* manager, TVXAnimationTarget* target) {
    if (!TVX_CHECK_ARGUMENT(manager)) return false;
    TVXAnimationManagerState& m = *manager->state;
    // Retained for the same reason as in a full apply: blending may remove the stack.
    Ref<Stack> s(stackFor(m, target));
    if (!s) return false;
    m.applying = m.muted = true;
    const bool applied = applyStack(m, s.get());
    m.applying = m.muted = false;
    return applied;
}

// Delivers the queued notifications in the order they were queued. Handlers may add and remove
// animations, and this may be entered again from a removal.
void TVXAnimationManagerTriggerCallbacks(TVXAnimationManager* manager) {
    if (!TVX_CHECK_ARGUMENT(manager)) return;
    TVXAnimationManagerState& m = *manager->state;
    TVX_ASSERT(!m.muted, "%s", "_TVXAnimationManagerAppendCallback triggered while animation manager is muted");
    std::vector<Record> records;
    {
        std::lock_guard<std::recursive_mutex> hold(m.lock);
        // The queue is emptied before the first handler runs. Notifications queued by a handler go
        // to the next delivery, and a nested call finds only new ones, so none is delivered twice.
        // The lock is released before client code runs.
        records.swap(m.queue);
    }
    for (const Record& r : records) {
        Node* node = r.node.get();
        // Kept for the duration of the handlers, which may exchange the node's animation.
        Ref<KsObject> animation(const_cast<KsObject*>(node->animation));
        TVXAnimationCallbacks* callbacks = TVXAnimationGetAnimationCallbacks(node->animation);
        if (r.name == kTVXAnimationCallbackDidComplete) {
            // Makes the value reached at the end the base value, so that removing the node leaves
            // it in place. The stack comes from the record because the node may no longer be in
            // one; group nodes have none and nothing to commit.
            if (TVXAnimationGetCommitWhenDone(node->animation) && r.stack) {
                TVXAnimationTarget* target = r.stack->target;
                TVXValueInitFrom(r.stack->baseValue, target->valueAddress);
            }
            if (node->completion) node->completion(node);
        } else if (r.name == kTVXAnimationCallbackDidStart) {
            if (callbacks->didStart) callbacks->didStart(node->animation);
        } else if (r.name == kTVXAnimationCallbackDidStop) {
            if (callbacks->didStop) callbacks->didStop(node->animation, r.time > 0, manager, node->key);
        } else if (r.name == kTVXAnimationCallbackDidApply) {
            if (callbacks->didApply) callbacks->didApply(node->animation, r.time);
        } else {
            TVX_LOG_ERROR("unknown callback type in TVXAnimationManagerTriggerCallbacks");
        }
    }
}

// Changes the value that lies under the animations, for instance when a new model value is set
// while one plays. The target itself is not written here; the change shows in the next blend that
// uses the base value, or when the last animation goes.
void TVXAnimationManagerUpdateStackInitialValueForTarget(TVXAnimationManager* manager, TVXAnimationTarget* target,
                                                         TVXValue* value) {
    if (!TVX_CHECK_ARGUMENT(manager) || !TVX_CHECK_ARGUMENT(value)) return;
    Stack* s = stackFor(*manager->state, target);
    if (!s) return;
    // The copy below is given no length, so a value of another size must be refused before it.
    if (!TVX_ASSERT(TVXValueGetLength(value) == TVXValueGetLength(s->baseValue), "%s",
                    "inconsistent value in TVXAnimationManagerUpdateStackInitialValueForTarget"))
        return;
    TVXValueInitFrom(s->baseValue, TVXValueGetBytes(value));
}
