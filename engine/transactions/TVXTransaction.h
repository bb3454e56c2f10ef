#pragma once
// Commands and transactions. Changes of engine values are posted as commands into one
// process-wide queue, each tagged with the transaction current on the posting thread.
// Transactions nest per thread above an implicit one, which a run-loop observer commits when the
// thread's loop is about to wait (hosts without a loop call TVXTransactionFlush once per frame).
// A flush applies the commands in queue order with their scenes locked; a command of a
// transaction with a duration becomes an implicit animation of the value. A transaction completes
// once flushed, without pending animations and children; its completion block then runs on the
// main queue, once.
//
// Lock order, everywhere in the project: the flush lock (TVXTransactionLock) before any scene
// lock, then the queue lock; never a scene lock first and then the flush lock.
//
// A command names the value it changes by a key path on an engine object (resolved when it is
// flushed), or directly by an animation target; the animation key of its implicit animation is
// "transition-%p" of the value's address.

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/animation/TVXTimingFunction.h"
#include "engine/core/TVXScene.h"
#include "engine/foundation/TVXList.h"

struct TVXTransactionBody;
using TVXTransaction = RfInstanceOf<TVXTransactionBody>;

using TVXCommandApply = void (*)(RfTypeRef object, uint64_t identifier, RfTypeRef arguments, double duration);

struct TVXCommandBody {
    TVXLinkableBody link;        // its place in a command queue
    RfTypeRef context;           // the scene, retained, or null
    RfTypeRef object;            // retained: the apply function's first argument
    TVXAnimationTarget* target;  // retained, or null
    RfTypeRef targetObject;      // retained, or null: the engine object the key path starts at
    RfTypeRef keyPath;           // retained string, or null
    uint64_t identifier;
    RfTypeRef arguments;  // retained; for an animatable change the new value as a TVXValue
    uint8_t canCollapse;
    uint8_t endOfTransaction;
    TVXTransaction* transaction;  // retained
    TVXCommandApply apply;
};
using TVXCommand = RfInstanceOf<TVXCommandBody>;

struct TVXCommandQueueBody {
    TVXList* list;       // owned: the commands in queue order
    TVXCommand* cursor;  // the current command, not retained, or null
};
using TVXCommandQueue = RfInstanceOf<TVXCommandQueueBody>;

struct TVXTransactionBody {
    uint8_t disableActions;
    RfDictionary* values;               // retained, or null until the first value
    TVXTimingFunction* timingFunction;  // retained, or null for the default one
    double duration;                    // 0.25 for explicit transactions, 0 for the implicit one
    int64_t pendingAnimationCount;
    uint8_t flushed;
    uint8_t mute;
    uint8_t implicit;
    uint8_t committed;
    RfArray* children;                  // retained, or null
    TVXTransaction* parent;             // retained, or null
    std::function<void()>* completion;  // owned, or null
};

RfTypeID TVXCommandGetTypeID();
Ref<TVXCommand> TVXCommandCreate(RfTypeRef context, RfTypeRef object, TVXAnimationTarget* target, uint64_t identifier,
                                 RfTypeRef arguments, bool canCollapse, TVXCommandApply apply);
Ref<TVXCommand> TVXCommandCreateWithKeyPath(RfTypeRef context, RfTypeRef object, RfTypeRef targetObject,
                                            uint64_t identifier, RfTypeRef arguments, const char* keyPath,
                                            bool canCollapse, TVXCommandApply apply);
void TVXCommandSetTransaction(TVXCommand* command, TVXTransaction* transaction);
TVXTransaction* TVXCommandGetTransaction(TVXCommand* command);

RfTypeID TVXCommandQueueGetTypeID();
Ref<TVXCommandQueue> TVXCommandQueueCreate();
// The one queue of every thread's commands, made on first use. Its list is guarded by the queue
// lock, which the queue functions take when they are given this queue.
TVXCommandQueue* TVXCommandQueueGetSharedInstance();
// The list retains the command; a command already in a queue is refused with an assertion.
void TVXCommandQueueAppendCommand(TVXCommandQueue* queue, TVXCommand* command);
bool TVXCommandQueueIsEmpty(TVXCommandQueue* queue);
// The cursor goes to the first command, or to none in an empty queue.
void TVXCommandQueueSeekToFirstCommand(TVXCommandQueue* queue);
TVXCommand* TVXCommandQueueGetCurrentCommand(TVXCommandQueue* queue);

RfTypeID TVXTransactionGetTypeID();
// Queues a command for the calling thread's current transaction.
void TVXTransactionAddCommand(TVXCommand* command);

void TVXTransactionBegin();
void TVXTransactionCommit();
void TVXTransactionFlush();
void TVXTransactionLock();
void TVXTransactionUnlock();
TVXTransaction* TVXTransactionGet();
int64_t TVXTransactionGetCurrentDepth();
double TVXTransactionGetAtomicTime();
void TVXTransactionSetDuration(double seconds);
double TVXTransactionGetDuration();
void TVXTransactionSetTimingFunction(TVXTimingFunction* function);
TVXTimingFunction* TVXTransactionGetTimingFunction();
void TVXTransactionSetDisableActions(bool flag);
bool TVXTransactionGetDisableActions();
void TVXTransactionSetMuteMode(bool flag);
bool TVXTransactionGetMuteMode();
void TVXTransactionSetCompletionBlock(std::function<void()> block);
// A copy of the current transaction's block (empty without one).
std::function<void()> TVXTransactionGetCompletionBlock();
// The calling thread's open transactions, the implicit one first and the current one last.
const std::vector<Ref<TVXTransaction>>& TVXTransactionGetStack();
// The current transaction's free key-value store.
void TVXTransactionSetValue(const char* key, RfTypeRef value);
RfTypeRef TVXTransactionGetValue(const char* key);

void TVXTransactionAddAnimationNode(TVXAnimationNode* node);
void TVXTransactionAnimationDidComplete(RfTypeRef node);

extern const char* const kTVXSceneDidUpdateNotification;
extern const char* const kTVXSystemTimeBasedAnimationStarted;
