#pragma once
// Animation nodes, stacks and the manager that plays them. A node is one play of an animation on
// a target (its timing state, weight and flags); a stack holds the nodes that drive one value
// address, bottom (first added) to top; the manager keeps the animations clients added under a
// key of a root object, one stack per animated address, the scene and system clocks, and the
// queue of client callbacks that an apply fills and a trigger fires.
//
// Applying and triggering, adding and removing are serialised by the callers (under the scene's
// lock); the manager's own lock guards only the exchange of the callback queue, and callbacks run
// outside it, so that they may call back into the manager.

#include <cstdint>
#include <vector>

#include "engine/animation/TVXAnimation.h"
#include "engine/animation/TVXAnimationTarget.h"
#include "engine/core/TVXValue.h"

struct TVXAnimationManagerState;  // the tables of a manager
struct TVXAnimationStackBody;
using TVXAnimationStack = RfInstanceOf<TVXAnimationStackBody>;

enum TVXAnimationNodeFlags : uint16_t {
    kTVXAnimationNodeStarted = 1u << 0,
    kTVXAnimationNodeDidStartSent = 1u << 1,
    kTVXAnimationNodeActiveForBlending = 1u << 2,
};

struct TVXAnimationNodeBody {
    RfTypeRef animation;       // retained
    RfTypeRef key;             // retained string, or null
    TVXAnimationStack* stack;  // not retained
    TVXFloat transactionTime;
    TVXFloat weight;
    TVXFloat evaluationFraction;
    uint16_t flags;
    TVXAnimationPlayState play;  // start, pause, completion and the cached timing
    RfTypeRef completionItem;    // retained
    void (*completion)(RfTypeRef node);
    RfArray* children;                                  // the members of a group's play, retained, or null
    RfInstanceOf<struct TVXAnimationNodeBody>* parent;  // the group's play above, not retained
};
using TVXAnimationNode = RfInstanceOf<TVXAnimationNodeBody>;

struct TVXAnimationStackBody {
    RfArray* nodes;              // retained nodes, bottom to top, or null
    TVXAnimationTarget* target;  // retained
    TVXValue* baseValue;
    TVXValue* outputValue;
    TVXValue* beforeValue;
    TVXValue* evaluatedValue;
};

struct TVXAnimationManagerBody {
    TVXAnimationManagerState* state;  // owned
};
using TVXAnimationManager = RfInstanceOf<TVXAnimationManagerBody>;

extern const char* const kTVXAnimationCallbackDidStart;
extern const char* const kTVXAnimationCallbackDidStop;
extern const char* const kTVXAnimationCallbackDidApply;
extern const char* const kTVXAnimationCallbackDidComplete;

RfTypeID TVXAnimationNodeGetTypeID();
// A node playing the animation, created at the given transaction time (the wall-clock time of the
// transaction the node belongs to).
Ref<TVXAnimationNode> TVXAnimationNodeCreate(RfTypeRef animation, RfTypeRef key, TVXFloat transactionTime);
Ref<TVXAnimationNode> TVXAnimationNodeCreateWithAnimationAndAddToAnimationManager(TVXAnimationManager* manager,
                                                                                  RfTypeRef animation,
                                                                                  TVXAnimationTarget* target,
                                                                                  RfTypeRef key);
// A new tree playing the group (its channels on their targets, added to the manager, and its
// sub-groups), the key on its top node. The tree is not stored under the key.
Ref<TVXAnimationNode> TVXAnimationNodeCreateWithAnimationGroupAndAddToAnimationManager(TVXAnimationManager* manager,
                                                                                       RfTypeRef group, RfTypeRef root,
                                                                                       RfTypeRef key);
RfTypeRef TVXAnimationNodeGetAnimation(TVXAnimationNode* node);
// Another animation (refused unless it is one); the node's timing follows it.
void TVXAnimationNodeSetAnimation(TVXAnimationNode* node, RfTypeRef animation);
void TVXAnimationNodeSetKey(TVXAnimationNode* node, RfTypeRef key);
RfTypeRef TVXAnimationNodeGetKey(TVXAnimationNode* node);
void TVXAnimationNodeSetStartTime(TVXAnimationNode* node, TVXFloat time);
TVXFloat TVXAnimationNodeGetTransactionStartTime(TVXAnimationNode* node);
// The evaluation fraction: the last content time over the duration.
void TVXAnimationNodeSetCurrentEvaluationTime(TVXAnimationNode* node, TVXFloat fraction);
TVXFloat TVXAnimationNodeGetCurrentEvaluationTime(TVXAnimationNode* node);
void TVXAnimationNodeSetPaused(TVXAnimationNode* node, bool paused);
bool TVXAnimationNodeGetPaused(TVXAnimationNode* node);
void TVXAnimationNodeSetPauseTime(TVXAnimationNode* node, TVXFloat time);
TVXFloat TVXAnimationNodeGetPauseTime(TVXAnimationNode* node);
void TVXAnimationNodeSetCompletionItem(TVXAnimationNode* node, RfTypeRef item);
RfTypeRef TVXAnimationNodeGetCompletionItem(TVXAnimationNode* node);
using TVXAnimationNodeCompletion = void (*)(RfTypeRef node);
// The slot of the completion callback, filled in place.
TVXAnimationNodeCompletion* TVXAnimationNodeGetCompletionCallback(TVXAnimationNode* node);
TVXAnimationNode* TVXAnimationNodeGetParent(TVXAnimationNode* node);
// Appends the child and becomes its parent; a child with a parent already, or one that holds the
// node, is refused with a log line.
void TVXAnimationNodeAddChild(TVXAnimationNode* node, TVXAnimationNode* child);
RfIndex TVXAnimationNodeGetChildCount(TVXAnimationNode* node);
TVXAnimationNode* TVXAnimationNodeGetChildAtIndex(TVXAnimationNode* node, RfIndex index);
TVXAnimationStack* TVXAnimationNodeGetStack(TVXAnimationNode* node);
TVXFloat TVXAnimationNodeGetContentTimeForTime(TVXAnimationNode* node, TVXFloat t, bool* reversed, bool* completed,
                                               bool* active);
TVXFloat TVXAnimationNodeGetWeightAtTime(TVXAnimationNode* node, TVXFloat t);
TVXFloat TVXAnimationNodeGetStartTime(TVXAnimationNode* node);
bool TVXAnimationNodeIsPaused(TVXAnimationNode* node);
void TVXAnimationNodeSetCompletion(TVXAnimationNode* node, RfTypeRef item, void (*callback)(RfTypeRef node));

RfTypeID TVXAnimationStackGetTypeID();
Ref<TVXAnimationStack> TVXAnimationStackCreate();
TVXAnimationTarget* TVXAnimationStackGetTarget(TVXAnimationStack* stack);
void TVXAnimationStackSetTarget(TVXAnimationStack* stack, TVXAnimationTarget* target);
// Sets the node's stack and puts it on top. The manager's counts are its own business: nodes
// played by a manager are added through it.
void TVXAnimationStackAppendAnimationNode(TVXAnimationStack* stack, TVXAnimationNode* node,
                                          TVXAnimationManager* manager);
// Clears the node's stack and removes it; an index outside the stack changes nothing.
void TVXAnimationStackRemoveAnimationAtIndex(TVXAnimationStack* stack, RfIndex index);
// The first index of the node, or -1.
RfIndex TVXAnimationStackGetIndexOfAnimationNode(TVXAnimationStack* stack, TVXAnimationNode* node);
// The nodes' animations bottom to top, or null for a stack without nodes.
Ref<RfArray> TVXAnimationStackCopyAnimations(TVXAnimationStack* stack);
RfArrayRef TVXAnimationStackGetAnimationNodes(TVXAnimationStack* stack);
int64_t TVXAnimationStackGetAnimationCount(TVXAnimationStack* stack);
bool TVXAnimationStackIsEmpty(TVXAnimationStack* stack);
TVXValue* TVXAnimationStackGetBaseValue(TVXAnimationStack* stack);
// The smallest begin time and largest end of its scene-time animations; false when it has none.
bool TVXAnimationStackGetSceneTimeRange(TVXAnimationStack* stack, TVXFloat* start, TVXFloat* end);

// What the layer of transactions supplies, installed once by it: the time of the current
// transaction (when new plays of system-time animations start) and the tie of a system-time play,
// added under a key, to the current transaction. Without them plays start at the wall-clock time.
struct TVXAnimationTransactionHooks {
    TVXFloat (*transactionTime)();
    void (*addAnimationNode)(TVXAnimationNode* node);
};
void TVXAnimationManagerSetTransactionHooks(const TVXAnimationTransactionHooks* hooks);

RfTypeID TVXAnimationManagerGetTypeID();
Ref<TVXAnimationManager> TVXAnimationManagerCreate();
// One manager for the process, made on the first call.
TVXAnimationManager* TVXAnimationManagerGetSharedInstance();
// Installs the manager as the one every new scene makes (once; later calls change nothing), and
// the animation kinds of libraries (TVXAnimationGroupInstallLibraryKinds).
void TVXAnimationManagerInstallSceneFactory();

// Removes what the key held on the root, then plays the animation on the target.
void TVXAnimationManagerAddAnimationForKey(TVXAnimationManager* manager, RfTypeRef animation,
                                           TVXAnimationTarget* target, RfTypeRef root, const char* key);
// Plays the group as a tree: its channels on their targets and its sub-groups, every member timed
// by its group. A channel's own target is used as it is; a channel's path is resolved on the root
// object at each add and the target lives in the play tree, so that the same group added on
// another object drives that object (the channel does not keep the first object's target).
void TVXAnimationManagerAddAnimationGroupForKey(TVXAnimationManager* manager, RfTypeRef group, RfTypeRef root,
                                                const char* key);
// Resolves the group's paths in the scene and adds it on the deepest node that holds every
// object the paths name by identifier ("/id..."), or on the scene's root node when they name
// objects that are not nodes or none at all.
void TVXAnimationManagerAddAnimationGroupToSceneForKey(TVXAnimationManager* manager, RfTypeRef group, RfTypeRef scene,
                                                       const char* key);
// The same with the library the scene was read into: a leading "/id" names the library's entry of
// that unique identifier, then of that document identifier, before the object found below the root.
void TVXAnimationManagerAddAnimationGroupToSceneForKey(TVXAnimationManager* manager, RfTypeRef group, RfTypeRef scene,
                                                       TVXLibraryRef library, const char* key);
void TVXAnimationManagerRemoveAnimationForKey(TVXAnimationManager* manager, RfTypeRef root, const char* key);
// The same, silent, then the node's completion callback (once).
void TVXAnimationManagerExecRemoveAnimation(TVXAnimationManager* manager, RfTypeRef root, const char* key);
void TVXAnimationManagerRemoveAnimationsForObject(TVXAnimationManager* manager, RfTypeRef root);
void TVXAnimationManagerRemoveAnimationNode(TVXAnimationManager* manager, TVXAnimationNode* node, bool silent);
void TVXAnimationManagerPauseAnimationForKey(TVXAnimationManager* manager, RfTypeRef root, const char* key, bool pause);
void TVXAnimationManagerPauseAnimationNode(TVXAnimationManager* manager, TVXAnimationNode* node, bool pause);

RfTypeRef TVXAnimationManagerGetAnimationForKey(TVXAnimationManager* manager, RfTypeRef root, const char* key);
// The root's dictionary of key strings to the top-level animation nodes added under them, or null
// when nothing plays on the root. It belongs to the manager and changes with adds and removals.
RfDictionaryRef TVXAnimationManagerGetAnimationsForObject(TVXAnimationManager* manager, RfTypeRef root);
TVXAnimationNode* TVXAnimationManagerGetAnimationNodeForKey(TVXAnimationManager* manager, RfTypeRef root,
                                                            const char* key);
TVXAnimationStack* TVXAnimationManagerGetStackWithTarget(TVXAnimationManager* manager, TVXAnimationTarget* target);
int64_t TVXAnimationManagerGetCountOfAnimationsWithTarget(TVXAnimationManager* manager, TVXAnimationTarget* target);
bool TVXAnimationManagerIsEmpty(TVXAnimationManager* manager);
// The stacks in creation order: the manager's own list, which adds and removals change, and a new
// array of them.
const std::vector<Ref<TVXAnimationStack>>& TVXAnimationManagerGetStacks(TVXAnimationManager* manager);
Ref<RfArray> TVXAnimationManagerCopyStacks(TVXAnimationManager* manager);
// The stacks that drive an instance variable of the object, in instance-variable order; null,
// with a warning, for an object that does not describe its instance variables.
Ref<RfArray> TVXAnimationManagerCopyStacksWithModelTarget(TVXAnimationManager* manager, RfTypeRef object);
bool TVXAnimationManagerContainsSystemTimeBasedAnimation(TVXAnimationManager* manager);
bool TVXAnimationManagerContainsSceneTimeBasedAnimation(TVXAnimationManager* manager);
bool TVXAnimationManagerGetSceneTimeRange(TVXAnimationManager* manager, TVXFloat* start, TVXFloat* end);

TVXFloat TVXAnimationManagerGetSceneTime(TVXAnimationManager* manager);
void TVXAnimationManagerSetSceneTime(TVXAnimationManager* manager, TVXFloat time);
TVXFloat TVXAnimationManagerGetSystemTime(TVXAnimationManager* manager);
void TVXAnimationManagerSetSystemTime(TVXAnimationManager* manager, TVXFloat time);
// The system clock becomes the wall-clock time, unless a fixed clock was set for it.
void TVXAnimationManagerUpdateSystemTime(TVXAnimationManager* manager);
// Keeps the system clock at its set value through applies (for callers that drive it).
void TVXAnimationManagerSetSystemClockFixed(TVXAnimationManager* manager, bool fixed);

// Advances every play to the clocks, blends the stacks into their targets and queues callbacks;
// true when any stack wrote an animated value.
bool TVXAnimationManagerApply(TVXAnimationManager* manager);
bool TVXAnimationManagerApplyAnimationsForTarget(TVXAnimationManager* manager, TVXAnimationTarget* target);
void TVXAnimationManagerTriggerCallbacks(TVXAnimationManager* manager);
void TVXAnimationManagerUpdateStackInitialValueForTarget(TVXAnimationManager* manager, TVXAnimationTarget* target,
                                                         TVXValue* value);
