#pragma once
// Transactions group layer changes per thread. They nest; the settings of the innermost one apply
// to the implicit animations made inside it, and the animations added anywhere in the outermost
// one begin together when it commits. A change made outside any transaction opens the thread's
// implicit transaction, which commits before the thread's run loop next waits, or at `flush`.

#include <string>

#include "platform/Ks/core/KsValue.h"
#include "platform/Ly/LyAnimation.h"

class LyTransaction {
public:
    static void begin();
    // Raises KsInternalInconsistencyException without a transaction begun by `begin`.
    static void commit();
    // Commits the implicit transaction when there is one and no explicit one is open.
    static void flush();

    // The innermost transaction's settings (the defaults when none is open).
    static bool disableActions();
    static void setDisableActions(bool disable);
    // 0.25 s by default.
    static double animationDuration();
    static void setAnimationDuration(double seconds);
    // Null: the "default" timing function.
    static LyMediaTimingFunction* animationTimingFunction();
    static void setAnimationTimingFunction(Ref<LyMediaTimingFunction> function);
    // Hears the start and stop of the implicit animations made in the transaction; not retained.
    static LyAnimationDelegate* animationDelegate();
    static void setAnimationDelegate(LyAnimationDelegate* delegate);
    // "disableActions", "animationDuration", "animationTimingFunction"; others are kept as given.
    static KsValue valueForKey(const std::string& key);
    static void setValueForKey(const KsValue& value, const std::string& key);

    // How deep the calling thread's transactions are nested (the implicit one counts).
    static size_t depth();
};
