/*
 * Passes transaction calls on to the engine and turns changes made on wrappers into engine
 * commands. The static methods keep no state of their own except the immediate mode flag, which is
 * shared by all threads. Both post methods build a command, add it to the current transaction and,
 * in immediate mode, flush at once. The last methods describe the class to the scripting bridge.
 */
#include "scene/VXKMV_Transaction.h"

#include <atomic>

#include "scene/VXKMV_KitUtilities.h"
#include "scene/VXKMV_Wrapper.h"

KS_DEFINE_CLASS(VXKMV_Transaction, KsObject, nullptr)

namespace {
// Relaxed access is enough because the flag guards no other data; a thread that sees a change late
// only flushes a little sooner or later.
std::atomic<bool> gImmediateMode{false};
}

void VXKMV_Transaction::begin() { TVXTransactionBegin(); }
void VXKMV_Transaction::commit() { TVXTransactionCommit(); }
void VXKMV_Transaction::flush() { TVXTransactionFlush(); }
void VXKMV_Transaction::lock() { TVXTransactionLock(); }
void VXKMV_Transaction::unlock() { TVXTransactionUnlock(); }
double VXKMV_Transaction::animationDuration() { return TVXTransactionGetDuration(); }
void VXKMV_Transaction::setAnimationDuration(double seconds) { TVXTransactionSetDuration(seconds); }

Ref<LyMediaTimingFunction> VXKMV_Transaction::animationTimingFunction() {
    // The engine stores its own kind of timing function, so getter and setter convert in opposite
    // directions. Callers should not expect the getter to return the very object they set.
    return LyMediaTimingFunctionFromKMVTimingFunction(TVXTransactionGetTimingFunction());
}

void VXKMV_Transaction::setAnimationTimingFunction(const LyMediaTimingFunction* function) {
    Ref<TVXTimingFunction> f = VXKMV_TimingFunctionFromLyMediaTimingFunction(function);
    TVXTransactionSetTimingFunction(f.get());
}

bool VXKMV_Transaction::disableActions() { return TVXTransactionGetDisableActions(); }
void VXKMV_Transaction::setDisableActions(bool flag) { TVXTransactionSetDisableActions(flag); }
void VXKMV_Transaction::setCompletionBlock(std::function<void()> block) {
    TVXTransactionSetCompletionBlock(std::move(block));
}
RfTypeRef VXKMV_Transaction::valueForKey(const std::string& key) { return TVXTransactionGetValue(key.c_str()); }
void VXKMV_Transaction::setValue(RfTypeRef value, const std::string& key) {
    TVXTransactionSetValue(key.c_str(), value);
}
void VXKMV_Transaction::enableImmediateMode(bool flag) { gImmediateMode.store(flag, std::memory_order_relaxed); }
bool VXKMV_Transaction::immediateMode() { return gImmediateMode.load(std::memory_order_relaxed); }

void VXKMV_Transaction::postCommandWithContext(RfTypeRef context, KsObject* object, uint64_t commandID,
                                               RfTypeRef arguments, const char* keyPath, bool canCollapse,
                                               TVXCommandApply applyFunction) {
    auto* wrapper = dynamic_cast<VXKMV_EntityWrapper*>(object);
    // An object that is not an entity wrapper still gets its command, only without an engine
    // object for the key path to start from.
    Ref<TVXCommand> c = TVXCommandCreateWithKeyPath(context, object, wrapper ? wrapper->RfObject() : nullptr, commandID,
                                                    arguments, keyPath, canCollapse, applyFunction);
    if (c) TVXTransactionAddCommand(c.get());
    // The flush comes after the command is added, so the change just posted is part of it. It runs
    // even when no command could be created.
    if (immediateMode()) flush();
}

void VXKMV_Transaction::postCommand(RfTypeRef context, KsObject* object, RfTypeRef engineObject, uint64_t commandID,
                                    RfTypeRef arguments, RfTypeRef keyPath, bool canCollapse,
                                    TVXCommandApply applyFunction) {
    Ref<TVXCommand> c = TVXCommandCreate(context, object, nullptr, commandID, arguments, canCollapse, applyFunction);
    if (c) {
        // The command is created without a target, and both fields are filled in before it joins
        // the queue, as it may be applied any time after that. Each field takes a reference of its
        // own, so the caller may release its objects after the call.
        c->targetObject = TVXRetain(engineObject);
        c->keyPath = TVXRetain(keyPath);
        TVXTransactionAddCommand(c.get());
    }
    if (immediateMode()) flush();
}

int64_t VXKMV_Transaction::currentState() { return TVXTransactionGetCurrentDepth(); }

VXKMV_Transaction* VXKMV_Transaction::jsInstance() {
    // Created on first use, which the language makes thread-safe, and never deleted, so no
    // destructor runs at exit.
    static VXKMV_Transaction* shared = new VXKMV_Transaction;
    return shared;
}

void VXKMV_Transaction::setAnimationTimingFunctionNamed(const std::string& name) {
    Ref<LyMediaTimingFunction> f = LyMediaTimingFunction::functionWithName(name);
    setAnimationTimingFunction(f.get());
}

const std::vector<std::string>& VXKMV_Transaction::propertyKeys() {
    static const std::vector<std::string> keys = {"animationDuration", "animationTimingFunction", "disableActions"};
    return keys;
}

int VXKMV_Transaction::baseTypeForProperty(const std::string& key) {
    // The keys here must match propertyKeys: a property added there without a case here answers 0,
    // like an unknown key.
    if (key == "animationDuration") return 6;
    if (key == "disableActions") return 3;
    if (key == "animationTimingFunction") return 5;
    return 0;
}

bool VXKMV_Transaction::isSelectorExcludedFromWebScript(const std::string& selector) {
    // The answer is true for exclusion, so "flush" gives false and "setCompletionBlock" gives
    // true. A new scriptable method has to be added to this list.
    return !(selector == "begin" || selector == "commit" || selector == "flush" || selector == "lock" ||
             selector == "unlock");
}
