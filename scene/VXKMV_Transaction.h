#pragma once
// The object layer's face of the engine's transactions. A change made through a wrapper is posted
// as a command of the calling thread's current transaction and reaches the engine when the queue
// is flushed: by the run-loop observer of the posting thread at the end of its loop cycle, by the
// commit of the outermost explicit transaction of the process, by an explicit flush, or at once
// in immediate mode. An explicit transaction left open on any thread holds back its commands and
// every command posted after them, from every thread, until it is committed.

#include <cstdint>
#include <functional>
#include <string>

#include "engine/transactions/TVXTransaction.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ly/LyAnimation.h"

class VXKMV_Transaction : public KsObject {
    KS_DECLARE_CLASS(VXKMV_Transaction)
public:
    static void begin();
    // Every commit follows a begin on the same thread: the implicit transaction is never committed.
    static void commit();
    static void flush();
    static void lock();
    static void unlock();
    static double animationDuration();
    static void setAnimationDuration(double seconds);
    static Ref<LyMediaTimingFunction> animationTimingFunction();
    static void setAnimationTimingFunction(const LyMediaTimingFunction* function);
    static bool disableActions();
    static void setDisableActions(bool flag);
    static void setCompletionBlock(std::function<void()> block);
    static RfTypeRef valueForKey(const std::string& key);
    static void setValue(RfTypeRef value, const std::string& key);
    static void enableImmediateMode(bool flag);
    static bool immediateMode();
    // Queues a command: `object` is the posting wrapper, whose engine object the command keeps as
    // the start of `keyPath` (the engine's path of the changed value, for implicit animation).
    static void postCommandWithContext(RfTypeRef context, KsObject* object, uint64_t commandID, RfTypeRef arguments,
                                       const char* keyPath, bool canCollapse, TVXCommandApply applyFunction);
    // The same for a wrapper whose engine object is given, with the key path as an engine string.
    static void postCommand(RfTypeRef context, KsObject* object, RfTypeRef engineObject, uint64_t commandID,
                            RfTypeRef arguments, RfTypeRef keyPath, bool canCollapse, TVXCommandApply applyFunction);
    // Transactions open on this thread above the implicit one.
    static int64_t currentState();
    // The one shared instance of the scripting bridge, kept for the life of the process.
    static VXKMV_Transaction* jsInstance();

    // The scripting bridge's instance forms. A string names a timing function of the compositor.
    void setAnimationTimingFunctionNamed(const std::string& name);
    static const std::vector<std::string>& propertyKeys();
    static int baseTypeForProperty(const std::string& key);
    static bool isSelectorExcludedFromWebScript(const std::string& selector);

private:
    VXKMV_Transaction() = default;
};
