/*
 * Collects property changes as commands, groups them in nested per-thread transactions, and
 * applies them in batches. A command is tagged with its thread's current transaction and appended
 * to one shared queue; a commit appends an end marker and flushes once no begun transaction is
 * open on any thread, and a run loop observer flushes otherwise. The flush takes the queue over,
 * turns each command into an implicit animation or a direct apply call, and then tests the
 * committed transactions for completion. A transaction completes when it has been flushed, its
 * animations have ended and its children are gone.
 */
#include "engine/transactions/TVXTransaction.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/animation/TVXModelDescription.h"
#include "engine/animation/TVXSimpleAnimation.h"
#include "platform/Ks/core/KsDate.h"
#include "platform/Ks/runloop/KsDispatchQueue.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"

const char* const kTVXSceneDidUpdateNotification = "kTVXSceneDidUpdateNotification";
const char* const kTVXSystemTimeBasedAnimationStarted = "systemTimeBasedAnimationStarted";

namespace {

using Command = TVXCommand;
using Transaction = TVXTransaction;

// Drops the references taken in the two create functions and in TVXCommandSetTransaction. A queued
// command therefore keeps its transaction alive until the flush is done with it.
void commandFinalize(RfTypeRef object) {
    auto* c = TVXSelf<Command>(object);
    TVXRelease(c->context);
    TVXRelease(c->object);
    TVXRelease(c->target);
    TVXRelease(c->targetObject);
    TVXRelease(c->keyPath);
    TVXRelease(c->arguments);
    TVXRelease(c->transaction);
}
Ref<RfString> commandDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXCommand>"); }
Ref<RfString> commandDebugDescription(RfTypeRef object) { return commandDescription(object, nullptr); }
const TVXTypeRecord kCommandClass = {
    0, "TVXCommand", nullptr, nullptr, commandFinalize, nullptr, nullptr, commandDescription, commandDebugDescription};

void queueFinalize(RfTypeRef object) {
    auto* q = TVXSelf<TVXCommandQueue>(object);
    // The cursor is a borrowed pointer to a command in the list, so it is cleared rather than
    // released.
    q->cursor = nullptr;
    TVXRelease(q->list);
}
Ref<RfString> queueDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXCommandQueue>"); }
Ref<RfString> queueDebugDescription(RfTypeRef object) { return queueDescription(object, nullptr); }
const TVXTypeRecord kQueueClass = {
    0, "TVXCommandQueue", nullptr, nullptr, queueFinalize, nullptr, nullptr, queueDescription, queueDebugDescription};

// Parent and child refer to each other while the child is listed; testCompletion undoes both
// links. A completion block still present here is destroyed without being run.
void transactionFinalize(RfTypeRef object) {
    auto* t = TVXSelf<Transaction>(object);
    TVXRelease(t->timingFunction);
    TVXRelease(t->values);
    TVXRelease(t->children);
    TVXRelease(t->parent);
    delete t->completion;
}
Ref<RfString> transactionDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXTransaction>"); }
Ref<RfString> transactionDebugDescription(RfTypeRef object) { return transactionDescription(object, nullptr); }
const TVXTypeRecord kTransactionClass = {0,       "TVXTransaction",       nullptr,
                                         nullptr, transactionFinalize,    nullptr,
                                         nullptr, transactionDescription, transactionDebugDescription};

// The process-wide state. Lock order: flush lock, then scene locks, then the queue lock.
struct Global {
    std::mutex queueLock;
    Ref<TVXCommandQueue> queue;  // its list under the queue lock
    // Recursive because code run during a flush can need it again on the same thread, as
    // TVXTransactionAddAnimationNode does when a new play reaches it through the hook.
    std::recursive_mutex flushLock;
    int64_t openCount = 0;  // under the queue lock
    // Written at the start of a flush pass and read without a lock, hence atomic.
    std::atomic<double> atomicTime{0};
};

// Whether this thread is inside a flush pass. Only the thread holding the flush lock is, so the
// mark is its own: a thread that builds animations meanwhile reads its own (unset) mark, not the
// flusher's.
thread_local bool performingFlush = false;

// Declared ahead of its body because hookTime calls global(), which in turn installs the hooks.
TVXFloat hookTime();
void hookAddNode(TVXAnimationNode* node) { TVXTransactionAddAnimationNode(node); }
const TVXAnimationTransactionHooks kHooks = {hookTime, hookAddNode};

// Built once, on first use by whichever thread comes first, and not deleted, so it stays usable
// while threads and statics are torn down. Creating it also installs the animation hooks.
Global& global() {
    static Global* g = [] {
        auto* made = new Global;
        made->queue = TVXCommandQueueCreate();
        TVXAnimationManagerSetTransactionHooks(&kHooks);
        return made;
    }();
    return *g;
}

// New plays start at the time of the flush pass that makes them, else now.
TVXFloat hookTime() {
    Global& g = global();
    return performingFlush ? g.atomicTime.load() : KsDateNow().seconds;
}

struct ThreadRecord {
    std::vector<Ref<Transaction>> stack;
    Ref<KsRunLoopObserver> observer;
    ~ThreadRecord() {
        // The observer's callback holds a raw pointer to this record, so it must stop firing when
        // the record goes.
        if (observer) observer->invalidate();
    }
};
thread_local std::unique_ptr<ThreadRecord> tRecord;

Ref<Transaction> makeTransaction(double duration) {
    Ref<Transaction> t = TVXTypeCreateInstance<TVXTransactionBody>(TVXTransactionGetTypeID());
    if (t) t->duration = duration;
    return t;
}

ThreadRecord& record() {
    // Makes sure the hooks are installed before this thread has a transaction that animations
    // could join.
    global();
    if (tRecord) return *tRecord;
    tRecord = std::make_unique<ThreadRecord>();
    // The bottom of the stack is an implicit transaction that is not begun by a caller. Its
    // duration of 0 makes commands added outside a begin/commit pair apply directly, without
    // animation, unless the duration is changed.
    Ref<Transaction> implicit = makeTransaction(0);
    implicit->implicit = 1;
    tRecord->stack.push_back(implicit);
    ThreadRecord* mine = tRecord.get();
    tRecord->observer = makeRef<KsRunLoopObserver>(KsRunLoopBeforeWaiting | KsRunLoopExit, true, 2000000,
                                                   [mine](KsRunLoopObserver* observer, KsRunLoopActivity) {
                                                       // Comparing with the thread's present record first
                                                       // avoids reading through the captured pointer once
                                                       // that record has been replaced or destroyed.
                                                       if (tRecord.get() == mine && observer == mine->observer.get())
                                                           TVXTransactionFlush();
                                                   });
    KsRunLoop& loop = KsRunLoop::current();
    loop.addObserver(tRecord->observer, KsRunLoopCommonModes);
    const std::string mode = loop.currentMode();
    // If the loop is already running in a mode of its own, the common modes may not include it,
    // and the observer would not fire until that mode ends.
    if (!mode.empty() && mode != KsDefaultRunLoopMode) loop.addObserver(tRecord->observer, mode);
    return *tRecord;
}

// The stack is not empty here: record() puts the implicit transaction at the bottom, and
// TVXTransactionCommit refuses to pop the last entry. The pointer is borrowed from the stack.
Transaction* current() { return record().stack.back().get(); }

void removeChild(Transaction* parent, Transaction* child) {
    const RfIndex n = parent->children ? RfArrayGetCount(parent->children) : 0;
    // With no children the index is -1 as well, so an absent list and an unlisted child are
    // reported alike.
    const RfIndex i = n ? RfArrayGetFirstIndexOfValue(parent->children, 0, n, child) : -1;
    if (i < 0) {
        TVX_LOG_ERROR("TVXTransactionRemoveChild - inconsistency");
        return;
    }
    RfArrayRemoveValueAtIndex(parent->children, i);
}

// Under the flush lock.
void testCompletion(Transaction* t) {
    // Called whenever one of these conditions may have changed; the call that finds them all met
    // does the work. A flushed transaction with 2 running animations returns here when the first
    // ends and goes on when the second does.
    if (!t->flushed || t->pendingAnimationCount > 0 || (t->children && RfArrayGetCount(t->children) > 0)) return;
    if (t->completion) {
        // Once: the block leaves the transaction when it is handed to the main queue.
        std::function<void()> block = std::move(*t->completion);
        delete t->completion;
        t->completion = nullptr;
        // Queued rather than called, because the flush lock is held here and the block may run
        // arbitrary code.
        if (block) KsDispatchQueue::main().async(std::move(block));
    }
    Ref<Transaction> parent(t->parent);
    if (!parent) return;
    // Removing the child from the list can drop the last other reference to it, and its fields are
    // still used below.
    Ref<Transaction> keep(t);
    removeChild(parent.get(), t);
    TVXRelease(t->parent);
    t->parent = nullptr;
    // Completion climbs the tree: the last child to finish lets the parent be tested, which
    // returns at once if the parent has not been flushed yet.
    if (!parent->children || RfArrayGetCount(parent->children) == 0) testCompletion(parent.get());
}

// The queue operations without the lock.
bool queueIsEmpty(TVXCommandQueue* q) { return TVXListGetCount(q->list) == 0; }
void queueAppend(TVXCommandQueue* q, Command* c) { TVXListAddLinkableObjectLast(q->list, c); }
Command* queueFirst(TVXCommandQueue* q) { return static_cast<Command*>(TVXListGetLinkableObjectAtIndex(q->list, 0)); }
// Moves every command of `from`, in order, in front of those of `to`; both cursors are dropped.
void queueTransfer(TVXCommandQueue* from, TVXCommandQueue* to) {
    TVXListTransferObjects(from->list, to->list);
    from->cursor = nullptr;
    to->cursor = nullptr;
}

// The queue lock, held when the queue is the shared one.
std::unique_lock<std::mutex> lockFor(TVXCommandQueue* q) {
    Global& g = global();
    // For a private queue the returned lock is empty and costs nothing. The queue lock is not
    // recursive, so code already holding it must use the unlocked queue helpers instead of the
    // public functions.
    return q == g.queue.get() ? std::unique_lock<std::mutex>(g.queueLock) : std::unique_lock<std::mutex>();
}

void appendToQueue(Command* command) {
    Global& g = global();
    std::lock_guard<std::mutex> hold(g.queueLock);
    queueAppend(g.queue.get(), command);
}

// Takes a finished implicit animation out of the manager. The key is the string perform()
// registered it under, and the owner is the one it set on the animation.
bool implicitDidStop(TVXAnimationRef animation, TVXAnimationManagerRef manager, RfTypeRef key) {
    const std::string* text = RfStringGetText(key);
    if (auto* m = TVXObjectCast<TVXAnimationManager>(manager); m && text)
        TVXAnimationManagerRemoveAnimationForKey(m, TVXAnimationGetOwner(animation), text->c_str());
    return true;
}
void implicitDidStopCallback(TVXAnimationRef animation, bool, TVXAnimationManagerRef manager, RfTypeRef key) {
    implicitDidStop(animation, manager, key);
}

// Derives the key from the address of the animated value, so a value has one transition key per
// address and a new transition on it replaces the previous one.
std::string transitionKey(const void* address) {
    char text[64];
    std::snprintf(text, sizeof text, "transition-%p", address);
    return text;
}

// Applies one command; answers whether it made an implicit animation.
bool perform(Command* c, double duration, TVXTimingFunction* timing, TVXAnimationManager* manager) {
    TVXAnimationTarget* target = c->target;
    Ref<TVXAnimationTarget> resolved;
    // Commands made with a key path carry no target; the path is resolved now, against the object
    // as it is at flush time. The local reference keeps the resulting target alive until this
    // function returns.
    if (!target && manager && c->targetObject && c->keyPath && c->arguments) {
        const std::string* path = RfStringGetText(c->keyPath);
        Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(c->targetObject, path ? path->c_str() : "", false);
        resolved = d ? TVXAnimationTargetCreateWithModelDescription(d.get()) : nullptr;
        if (!resolved) {
            TVX_LOG_ERROR("invalid keypath: %@ sent to object %@", c->keyPath, c->targetObject);
            // Answering false hands the command back to the flush, which then calls its apply
            // function if it has one.
            return false;
        }
        target = resolved.get();
    }
    // A command whose context is not a scene has no manager and leaves here, to be applied
    // directly.
    if (!manager || !target || !c->arguments || !target->valueAddress) return false;
    const std::string key = transitionKey(target->valueAddress);
    auto* value = TVXObjectCast<TVXValue>(c->arguments);
    RfTypeRef owner = target->object;
    if (duration > 0) {
        if (!TVX_ASSERT_TEXT("TVXValueGetTypeID() == RfGetTypeID(value)", value, "%s",
                             "bad value for implicit animation"))
            duration = 0;
    }
    // A value whose type differs from the target's is not animated; it takes the immediate path
    // below.
    if (duration > 0 && value && TVXValueGetType(value) == target->baseType) {
        Ref<TVXSimpleAnimation> a = TVXSimpleAnimationCreate();
        TVXAnimationSetIsSceneTimeBased(a.get(), false);
        TVXSimpleAnimationSetEndValue(a.get(), value);
        TVXAnimationGetAnimationCallbacks(a.get())->didStop = implicitDidStopCallback;
        TVXAnimationSetOwner(a.get(), owner);
        // The manager is brought to the time of this pass and its animations are applied, so that
        // the memory read next holds the value currently on show. That must come before the old
        // transition is removed: if a fade from 0 to 1 has reached 0.4 and a command asks for 0,
        // the new one starts at 0.4 and doesn't jump.
        TVXAnimationManagerSetSystemTime(manager, global().atomicTime.load());
        TVXAnimationManagerApplyAnimationsForTarget(manager, target);
        Ref<TVXValue> start = TVXValueCreate(TVXValueGetType(value), TVXValueGetCount(value));
        TVXPrepareValue(owner, target->valueAddress);
        // The value shown now, read at the target's own size.
        if (start && TVXValueGetLength(start.get()) == TVXSizeOfBaseType(TVXBaseType(target->baseType)))
            TVXValueInitFrom(start.get(), target->valueAddress);
        TVXSimpleAnimationSetStartValue(a.get(), start.get());
        TVXAnimationSetDuration(a.get(), duration);
        TVXAnimationSetTimingFunction(a.get(), timing);
        TVXAnimationManagerRemoveAnimationForKey(manager, owner, key.c_str());
        TVXAnimationManagerAddAnimationForKey(manager, a.get(), target, owner, key.c_str());
        // The end value also becomes the initial value of the target's animation stack, since the
        // apply function is not called for an animated command.
        TVXAnimationManagerUpdateStackInitialValueForTarget(manager, target, value);
        return true;
    }
    // An earlier transition on this value is removed first, as it would otherwise go on driving
    // the value after the direct change.
    TVXAnimationManagerRemoveAnimationForKey(manager, owner, key.c_str());
    if (value) TVXAnimationManagerUpdateStackInitialValueForTarget(manager, target, value);
    return false;
}

}  // namespace

RfTypeID TVXCommandGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    // The linkable flag matters because the queue's list links the commands themselves.
    return TVXTypeRegister(&slot, &kCommandClass, kTVXTypeIsLinkable);
}

RfTypeID TVXCommandQueueGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kQueueClass);
}

Ref<TVXCommandQueue> TVXCommandQueueCreate() {
    Ref<TVXCommandQueue> q = TVXTypeCreateInstance<TVXCommandQueueBody>(TVXCommandQueueGetTypeID());
    if (!q) return nullptr;
    // The queue takes over the list's reference, and queueFinalize gives it back. Without a list
    // the queue is useless, so creation fails as a whole.
    q->list = TVXListCreate().leak();
    return q->list ? q : nullptr;
}

TVXCommandQueue* TVXCommandQueueGetSharedInstance() { return global().queue.get(); }

void TVXCommandQueueAppendCommand(TVXCommandQueue* q, TVXCommand* command) {
    if (!TVX_CHECK_ARGUMENT(q) || !TVX_CHECK_ARGUMENT(command)) return;
    std::unique_lock<std::mutex> hold = lockFor(q);
    queueAppend(q, command);
}

bool TVXCommandQueueIsEmpty(TVXCommandQueue* q) {
    if (!TVX_CHECK_ARGUMENT(q)) return true;
    std::unique_lock<std::mutex> hold = lockFor(q);
    return queueIsEmpty(q);
}

void TVXCommandQueueSeekToFirstCommand(TVXCommandQueue* q) {
    if (!TVX_CHECK_ARGUMENT(q)) return;
    std::unique_lock<std::mutex> hold = lockFor(q);
    // Removing a command from the list does not move the cursor, so a loop that removes commands
    // has to seek again before reading it.
    q->cursor = queueFirst(q);
}

TVXCommand* TVXCommandQueueGetCurrentCommand(TVXCommandQueue* q) {
    if (!TVX_CHECK_ARGUMENT(q)) return nullptr;
    std::unique_lock<std::mutex> hold = lockFor(q);
    // The pointer is borrowed and the lock ends with this call; on the shared queue a flush on
    // another thread may take the command meanwhile.
    return q->cursor;
}

RfTypeID TVXTransactionGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTransactionClass);
}

Ref<TVXCommand> TVXCommandCreate(RfTypeRef context, RfTypeRef object, TVXAnimationTarget* target, uint64_t identifier,
                                 RfTypeRef arguments, bool canCollapse, TVXCommandApply apply) {
    Ref<Command> c = TVXTypeCreateInstance<TVXCommandBody>(TVXCommandGetTypeID());
    if (!c) return nullptr;
    // The objects are retained because the command may be applied much later and on another
    // thread. An end marker passes null for them.
    c->context = TVXRetain(context);
    c->object = TVXRetain(object);
    c->target = TVXRetain(target);
    c->identifier = identifier;
    c->arguments = TVXRetain(arguments);
    c->canCollapse = canCollapse;
    c->apply = apply;
    return c;
}

Ref<TVXCommand> TVXCommandCreateWithKeyPath(RfTypeRef context, RfTypeRef object, RfTypeRef targetObject,
                                            uint64_t identifier, RfTypeRef arguments, const char* keyPath,
                                            bool canCollapse, TVXCommandApply apply) {
    // The target stays null, which is what makes perform() resolve the key path when the command
    // is applied.
    Ref<Command> c = TVXCommandCreate(context, object, nullptr, identifier, arguments, canCollapse, apply);
    if (!c) return nullptr;
    c->targetObject = TVXRetain(targetObject);
    c->keyPath = keyPath ? RfStringCreateWithText(keyPath).leak() : nullptr;
    return c;
}

void TVXCommandSetTransaction(TVXCommand* c, TVXTransaction* t) {
    if (!TVX_CHECK_ARGUMENT(c) || c->transaction == t) return;
    // Retained before the old one is released, in case the old transaction holds the last
    // reference to the new one.
    TVXRetain(t);
    TVXRelease(c->transaction);
    c->transaction = t;
}
TVXTransaction* TVXCommandGetTransaction(TVXCommand* c) { return TVX_CHECK_ARGUMENT(c) ? c->transaction : nullptr; }

void TVXTransactionAddCommand(TVXCommand* command) {
    if (!TVX_CHECK_ARGUMENT(command)) return;
    // The tag must be set before the append: once queued, the command can be taken by a flush on
    // another thread, which reads the transaction.
    TVXCommandSetTransaction(command, current());
    appendToQueue(command);
}

void TVXTransactionBegin() {
    Transaction* parent = current();
    // A begun transaction starts with a duration of 0.25 seconds. Only the mute flag is inherited
    // below; duration, timing function and disabled actions of the parent do not carry over.
    Ref<Transaction> t = makeTransaction(0.25);
    if (!t) return;
    t->mute = parent->mute;
    Global& g = global();
    {
        // The parent's list of children needs the flush lock because testCompletion can edit it
        // from another thread when an animation ends.
        std::lock_guard<std::recursive_mutex> hold(g.flushLock);
        t->parent = TVXRetain(parent);
        if (!parent->children) parent->children = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks).leak();
        RfArrayAppendValue(parent->children, t.get());
    }
    record().stack.push_back(t);
    std::lock_guard<std::mutex> hold(g.queueLock);
    // Counts begun transactions over all threads, while the stack is the thread's own.
    ++g.openCount;
}

void TVXTransactionCommit() {
    // Holds the transaction past the pop at the end.
    Ref<Transaction> t(current());
    if (t->committed) {
        TVX_LOG_ERROR("TVXTransactionCommit - transaction already committed");
        return;
    }
    // Set before the marker is queued, since a flush stops at a command whose begun transaction is
    // not committed.
    t->committed = 1;
    // The marker follows the transaction's commands in the queue, so when a flush reaches it the
    // commands posted before it have been dealt with.
    Ref<Command> marker = TVXCommandCreate(nullptr, nullptr, nullptr, 0, nullptr, false, nullptr);
    marker->endOfTransaction = 1;
    TVXCommandSetTransaction(marker.get(), t.get());
    appendToQueue(marker.get());
    Global& g = global();
    int64_t open = 0;
    {
        std::lock_guard<std::mutex> hold(g.queueLock);
        // The implicit transaction was not counted by TVXTransactionBegin, so it must not be
        // subtracted here.
        if (!t->implicit) {
            if (g.openCount == 0)
                TVX_LOG_ERROR(
                    "TVXTransactionCommit - invalid transaction count - probably too many [transaction commit]");
            else
                --g.openCount;
        }
        open = g.openCount;
    }
    // Nested or concurrent transactions share one flush: with two open, the first commit leaves 1
    // and returns, the second leaves 0 and flushes. The pop comes after the flush because plays
    // created in it join current(), which has to be this transaction for its completion to wait
    // for them.
    if (open == 0) TVXTransactionFlush();
    ThreadRecord& r = record();
    if (TVX_ASSERT_TEXT("(count >= 2)", r.stack.size() >= 2, "%s", "Error in TVXTransactionPop -> stack empty"))
        r.stack.pop_back();
}

void TVXTransactionFlush() {
    Global& g = global();
    std::unique_lock<std::recursive_mutex> flushing(g.flushLock);
    // The lock is recursive, so a nested flush on the same thread, say from an apply function,
    // gets this far. It returns and leaves its commands to the flush in progress.
    if (performingFlush) return;
    // Scenes stay locked from their first command until the passes are over.
    std::vector<Ref<TVXScene>> locked;
    std::vector<Ref<Transaction>> committed;
    // Keeps the commands taken from the queue until the function returns, so that dropping them
    // cannot free their objects while the flush and scene locks are held.
    std::vector<Ref<Command>> alive;
    std::vector<Ref<TVXScene>> updated;
    std::vector<std::pair<Ref<TVXScene>, Ref<TVXAnimationManager>>> started;
    bool notify = false;
    // Applying commands can post new ones; the second pass picks those up. The limit keeps
    // commands that repost themselves from looping forever, and what is left waits for a later
    // flush.
    for (int pass = 0; pass < 2; ++pass) {
        // The shared queue is taken over whole, so that posting threads wait only for the move.
        Ref<TVXCommandQueue> work = TVXCommandQueueCreate();
        if (!work) break;
        {
            std::lock_guard<std::mutex> hold(g.queueLock);
            if (queueIsEmpty(g.queue.get())) break;
            performingFlush = true;
            // One time for the whole pass, so that the animations it creates start together.
            g.atomicTime.store(KsDateNow().seconds);
            queueTransfer(g.queue.get(), work.get());
        }
        bool waiting = false;
        // Both paths that continue the loop remove the first command, so seeking to the first
        // again moves on to the next.
        for (TVXCommandQueueSeekToFirstCommand(work.get()); work->cursor;
             TVXCommandQueueSeekToFirstCommand(work.get())) {
            Ref<Command> c(work->cursor);
            Transaction* t = c->transaction;
            if (c->endOfTransaction) {
                if (t) committed.emplace_back(t);
                alive.push_back(c);
                TVXListRemoveLinkableObject(work->list, c.get());
                continue;
            }
            if (t && !t->committed && !t->implicit) {
                // An open transaction on another thread: its commands and every later one wait.
                std::lock_guard<std::mutex> hold(g.queueLock);
                // Goes back in front of commands posted since the takeover, which keeps the order.
                // If A is open and the rest is A1, B1 while C1 has just arrived, the shared queue
                // becomes A1, B1, C1.
                queueTransfer(work.get(), g.queue.get());
                waiting = true;
                break;
            }
            // Read at flush time, so the transaction's final duration applies to its earlier
            // commands too.
            const double duration = !t || t->disableActions ? 0 : t->duration;
            TVXTimingFunction* timing =
                t && t->timingFunction ? t->timingFunction : TVXTimingFunctionGetDefaultFunction();
            alive.push_back(c);
            TVXListRemoveLinkableObject(work->list, c.get());
            auto* scene = TVXObjectCast<TVXScene>(c->context);
            TVXAnimationManager* manager = nullptr;
            bool hadSystemTime = false;
            if (scene) {
                bool already = false;
                for (const auto& s : locked) already |= s.get() == scene;
                if (!already) {
                    // Locked once per flush, however many commands name the scene.
                    TVXSceneLock(scene);
                    locked.emplace_back(scene);
                }
                manager = TVXObjectCast<TVXAnimationManager>(TVXSceneGetAnimationManager(scene));
                // Noted before the command is applied, to detect the change from none to some. If
                // the first of two commands starts such an animation, the second finds it there
                // and the scene's manager is listed once.
                hadSystemTime = manager && TVXAnimationManagerContainsSystemTimeBasedAnimation(manager);
            }
            const bool animated = perform(c.get(), duration, timing, manager);
            // An animated command skips its apply function, because the animation drives the value
            // from here on.
            if (!animated && c->apply) c->apply(c->object, c->identifier, c->arguments, duration);
            if (scene && !(t && t->mute)) {
                notify = true;
                bool listed = false;
                for (const auto& s : updated) listed |= s.get() == scene;
                if (!listed) updated.emplace_back(scene);
            }
            if (manager && !hadSystemTime && TVXAnimationManagerContainsSystemTimeBasedAnimation(manager))
                started.emplace_back(Ref<TVXScene>(scene), Ref<TVXAnimationManager>(manager));
        }
        // Another pass would take the same commands back and stop at the same open transaction.
        if (waiting) break;
        if (pass == 1 && !TVXCommandQueueIsEmpty(g.queue.get()))
            TVX_LOG_WARNING("TVXTransactionFlush: command queue still not empty after 2 passes");
    }
    performingFlush = false;
    for (const Ref<Transaction>& t : committed) {
        // Done while the flush lock is still held, as testCompletion requires. An inner
        // transaction is committed before its outer one and so comes first: it leaves the parent's
        // list, and the parent, flushed next, can complete in the same loop.
        t->flushed = 1;
        testCompletion(t.get());
    }
    // The flush gives up its own hold on this lock and on the scenes before posting, so observers
    // don't run under them.
    flushing.unlock();
    for (const Ref<TVXScene>& s : locked) TVXSceneUnlock(s.get());
    if (notify)
        for (const Ref<TVXScene>& s : updated)
            KsNotificationCenter::defaultCenter().post(kTVXSceneDidUpdateNotification, s.get());
    for (auto& [scene, manager] : started)
        KsNotificationCenter::defaultCenter().post(kTVXSystemTimeBasedAnimationStarted, manager.get());
}

// Holds off flushes on other threads. The lock is recursive, so the holder can still commit and
// flush; each call needs an unlock on the same thread.
void TVXTransactionLock() { global().flushLock.lock(); }
void TVXTransactionUnlock() { global().flushLock.unlock(); }
TVXTransaction* TVXTransactionGet() { return current(); }
// The implicit transaction does not count: 0 outside a begun transaction, 1 after one begin.
int64_t TVXTransactionGetCurrentDepth() { return int64_t(record().stack.size()) - 1; }
double TVXTransactionGetAtomicTime() { return global().atomicTime.load(); }
// Outside a begun transaction this changes the thread's implicit one, which stays on the stack, so
// the setting lasts until it is changed again.
void TVXTransactionSetDuration(double seconds) { current()->duration = seconds; }
double TVXTransactionGetDuration() { return current()->duration; }
void TVXTransactionSetTimingFunction(TVXTimingFunction* function) {
    Transaction* t = current();
    // A null function is allowed and makes the flush use the default one.
    if (t->timingFunction == function) return;
    TVXRetain(function);
    TVXRelease(t->timingFunction);
    t->timingFunction = function;
}
TVXTimingFunction* TVXTransactionGetTimingFunction() { return current()->timingFunction; }
void TVXTransactionSetDisableActions(bool flag) { current()->disableActions = flag; }
bool TVXTransactionGetDisableActions() { return current()->disableActions; }
void TVXTransactionSetMuteMode(bool flag) { current()->mute = flag; }
bool TVXTransactionGetMuteMode() { return current()->mute; }
void TVXTransactionSetCompletionBlock(std::function<void()> block) {
    Transaction* t = current();
    delete t->completion;
    // An earlier block is discarded without being run, and an empty one just clears it.
    t->completion = block ? new std::function<void()>(std::move(block)) : nullptr;
}
std::function<void()> TVXTransactionGetCompletionBlock() {
    Transaction* t = current();
    // Hands out a copy; it is empty once testCompletion has moved the block to the main queue.
    return t->completion ? *t->completion : std::function<void()>();
}
// Refers to the calling thread's live stack, so a later begin or commit on that thread changes
// what the caller sees and can invalidate its iterators.
const std::vector<Ref<TVXTransaction>>& TVXTransactionGetStack() { return record().stack; }

void TVXTransactionSetValue(const char* key, RfTypeRef value) {
    if (!TVX_CHECK_ARGUMENT(key)) return;
    Transaction* t = current();
    if (!t->values)
        t->values =
            RfDictionaryCreateMutable(nullptr, 0, &kRfTypeDictionaryKeyCallBacks, &kRfTypeDictionaryValueCallBacks)
                .leak();
    Ref<RfString> k = RfStringCreateWithText(key);
    // A null value removes the key instead of storing an entry.
    if (value)
        RfDictionarySetValue(t->values, k.get(), value);
    else
        RfDictionaryRemoveValue(t->values, k.get());
}

RfTypeRef TVXTransactionGetValue(const char* key) {
    Transaction* t = current();
    // Looks in the current transaction alone; values set on a parent are not found from a nested
    // one.
    if (!key || !t->values) return nullptr;
    return static_cast<RfTypeRef>(RfDictionaryGetValueForStringKey(t->values, key));
}

void TVXTransactionAddAnimationNode(TVXAnimationNode* node) {
    if (!TVX_CHECK_ARGUMENT(node)) return;
    Transaction* t = current();
    // Covers both the link and the count, so an animation ending on another thread can't be
    // counted down before it has been counted up.
    std::lock_guard<std::recursive_mutex> hold(global().flushLock);
    TVXAnimationNodeSetCompletion(node, t, TVXTransactionAnimationDidComplete);
    ++t->pendingAnimationCount;
}

void TVXTransactionAnimationDidComplete(RfTypeRef object) {
    auto* node = TVXObjectCast<TVXAnimationNode>(object);
    if (!TVX_CHECK_ARGUMENT(node)) return;
    std::lock_guard<std::recursive_mutex> hold(global().flushLock);
    // Holds the transaction through testCompletion and past the unlinking of the node below.
    Ref<Transaction> t(TVXObjectCast<Transaction>(node->completionItem));
    if (t) {
        if (TVX_ASSERT_TEXT("t->pendingAnimationCount>0", t->pendingAnimationCount > 0, "%s",
                            "TVXTransactionAnimationDidComplete inconsistent animation count"))
            --t->pendingAnimationCount;
        // If the last animation ends before the transaction is flushed, this test returns early
        // and the flush completes the transaction instead.
        if (t->pendingAnimationCount == 0) testCompletion(t.get());
    }
    // Unlinks the node so that it isn't counted down a second time.
    TVXAnimationNodeSetCompletion(node, nullptr, nullptr);
}
