/*
 * Groups layer changes on each thread into nested transactions and starts their animations when
 * the outermost one commits. Frames form a per-thread stack: begin() pushes one, commit() pops it,
 * and a setter used with none open creates an implicit frame. Layers with pending animations
 * collect in one list per thread, resolved when the stack empties. An implicit frame is closed by
 * flush(), which the run loop observer calls, or by the next begin().
 */
#include "platform/Ly/LyTransaction.h"

#include <vector>

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ly/LyLayer.h"
#include "platform/Ly/LyTransactionPrivate.h"

namespace {

// The settings of one transaction. The delegate is a plain pointer, not retained, so it must
// outlive its use.
struct Frame {
    bool implicit = false;
    bool disableActions = false;
    double duration = 0.25;
    Ref<LyMediaTimingFunction> timing;
    LyAnimationDelegate* delegate = nullptr;
    std::map<std::string, KsValue> values;
};

// Each thread has its own, so no locking is needed. `pending` belongs to the whole stack, not to
// one frame, and its references keep the layers alive until the commit.
struct ThreadState {
    std::vector<Frame> frames;
    std::vector<Ref<LyLayer>> pending;
    Ref<KsRunLoopObserver> observer;
};

ThreadState& state() {
    static thread_local ThreadState s;
    return s;
}

// The value set by the innermost LyImplicitFrom on this thread, or null. It is borrowed, not
// copied.
thread_local const KsValue* tImplicitFrom = nullptr;

void commitTopFrame() {
    ThreadState& s = state();
    // The frame is popped before any animation is resolved, so code run from there sees this
    // transaction as closed.
    Frame top = std::move(s.frames.back());
    s.frames.pop_back();
    // An inner commit only discards its settings; its layers stay pending for the outermost one.
    if (!s.frames.empty()) return;
    // The outermost commit: what was added meanwhile begins now. Layers added while this runs (by
    // delegates) wait for the next transaction.
    std::vector<Ref<LyLayer>> layers = std::move(s.pending);
    s.pending.clear();
    for (const Ref<LyLayer>& l : layers) l->resolvePendingAnimations(l->currentLocalTime());
}

// For setters: opens an implicit frame if there is none. The reference is good only until the
// stack next changes.
Frame& topFrame() {
    ThreadState& s = state();
    if (s.frames.empty()) {
        Frame f;
        f.implicit = true;
        s.frames.push_back(std::move(f));
        // Commits before the thread's run loop sleeps; a thread whose loop never runs commits at
        // the next flush or explicit begin.
        if (!s.observer) {
            s.observer =
                makeRef<KsRunLoopObserver>(KsRunLoopBeforeWaiting, true, 2000000,
                                           [](KsRunLoopObserver*, KsRunLoopActivity) { LyTransaction::flush(); });
            KsRunLoop::current().addObserver(s.observer, KsRunLoopCommonModes);
        }
    }
    return s.frames.back();
}

// For getters: null when no transaction is open, so reading a setting never opens one.
const Frame* currentFrame() {
    ThreadState& s = state();
    return s.frames.empty() ? nullptr : &s.frames.back();
}

}  // namespace

void LyTransaction::begin() {
    ThreadState& s = state();
    // The implicit transaction holds changes made before: they commit first, on their own.
    if (s.frames.size() == 1 && s.frames.back().implicit) commitTopFrame();
    Frame f;
    // Settings are copied, so changes made inside do not reach the outer frame. Entries in
    // `values` are not carried over.
    if (const Frame* outer = currentFrame()) {
        f.disableActions = outer->disableActions;
        f.duration = outer->duration;
        f.timing = outer->timing;
        f.delegate = outer->delegate;
    }
    s.frames.push_back(std::move(f));
}

void LyTransaction::commit() {
    ThreadState& s = state();
    // An implicit frame has no begin() to match, so committing it explicitly throws as well.
    if (s.frames.empty() || s.frames.back().implicit)
        throw KsException(KsInternalInconsistencyException, "LyTransaction commit without a matching begin");
    commitTopFrame();
}

void LyTransaction::flush() {
    ThreadState& s = state();
    // Does nothing inside an explicit transaction, whose changes wait for its own commit.
    if (s.frames.size() == 1 && s.frames.back().implicit) commitTopFrame();
}

// Counts an implicit frame too.
size_t LyTransaction::depth() { return state().frames.size(); }

bool LyTransaction::disableActions() {
    const Frame* f = currentFrame();
    return f && f->disableActions;
}
void LyTransaction::setDisableActions(bool disable) { topFrame().disableActions = disable; }

double LyTransaction::animationDuration() {
    const Frame* f = currentFrame();
    return f ? f->duration : 0.25;
}
void LyTransaction::setAnimationDuration(double seconds) {
    // Negative and NaN durations are ignored and open no transaction; zero is accepted.
    if (seconds >= 0) topFrame().duration = seconds;
}

LyMediaTimingFunction* LyTransaction::animationTimingFunction() {
    const Frame* f = currentFrame();
    return f ? f->timing.get() : nullptr;
}
void LyTransaction::setAnimationTimingFunction(Ref<LyMediaTimingFunction> function) {
    topFrame().timing = std::move(function);
}

LyAnimationDelegate* LyTransaction::animationDelegate() {
    const Frame* f = currentFrame();
    return f ? f->delegate : nullptr;
}
void LyTransaction::setAnimationDelegate(LyAnimationDelegate* delegate) { topFrame().delegate = delegate; }

KsValue LyTransaction::valueForKey(const std::string& key) {
    if (key == "disableActions") return KsValue(disableActions());
    if (key == "animationDuration") return KsValue(animationDuration());
    if (key == "animationTimingFunction") {
        LyMediaTimingFunction* f = animationTimingFunction();
        return f ? KsValue(Ref<LyMediaTimingFunction>(f)) : KsValue();
    }
    // Other keys are looked up in the innermost frame only; one not set there gives an empty
    // value, even if an outer frame has it.
    const Frame* f = currentFrame();
    if (!f) return KsValue();
    auto it = f->values.find(key);
    return it != f->values.end() ? it->second : KsValue();
}

void LyTransaction::setValueForKey(const KsValue& value, const std::string& key) {
    if (key == "disableActions")
        setDisableActions(value.boolValue());
    else if (key == "animationDuration")
        setAnimationDuration(value.doubleValue());
    else if (key == "animationTimingFunction")
        setAnimationTimingFunction(Ref<LyMediaTimingFunction>(value.getIfObject<LyMediaTimingFunction>()));
    else
        topFrame().values[key] = value;
}

namespace detail {

void lyTransactionAddPendingLayer(LyLayer* layer) {
    // Called for its side effect: without an open frame, no commit would come to resolve the
    // layer.
    topFrame();
    state().pending.emplace_back(layer);
}

// `from` must outlive this object, as only its address is kept. Scopes nest: the destructor puts
// back the previous value, so they must end in reverse order.
LyImplicitFrom::LyImplicitFrom(const KsValue& from) : saved_(tImplicitFrom) { tImplicitFrom = &from; }
LyImplicitFrom::~LyImplicitFrom() { tImplicitFrom = saved_; }

KsValue lyImplicitFromValue(const std::string& key, const LyLayer* layer) {
    // While a LyImplicitFrom is in force its value is returned whatever the key; otherwise the
    // layer's current value is.
    if (tImplicitFrom) return *tImplicitFrom;
    return layer->valueForKey(key);
}

}  // namespace detail
