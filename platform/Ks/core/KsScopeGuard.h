#pragma once
// Scope guards: run a callable when a scope ends. `KsScopeExit` runs it however the scope ends;
// `KsScopeFailure` only when the scope is left by an exception (the usual "undo what was done so
// far" of a multi-step operation), and `KsScopeSuccess` only when it is left normally. Each can be
// dismissed. Use them instead of catch-and-rethrow blocks and ad-hoc restore structs:
//
//     graph->pauseNotifications();
//     KsScopeExit resume([&] { graph->resumeNotifications(); });

#include <exception>
#include <type_traits>
#include <utility>

namespace detail {

enum class KsScopeWhen { Always, OnFailure, OnSuccess };

template <KsScopeWhen When, class F>
class KsScopeGuardBase {
public:
    explicit KsScopeGuardBase(F f) noexcept(std::is_nothrow_move_constructible_v<F>)
        : f_(std::move(f)), exceptions_(When == KsScopeWhen::Always ? 0 : std::uncaught_exceptions()) {}
    KsScopeGuardBase(KsScopeGuardBase&& o) noexcept(std::is_nothrow_move_constructible_v<F>)
        : f_(std::move(o.f_)), exceptions_(o.exceptions_), active_(std::exchange(o.active_, false)) {}
    KsScopeGuardBase(const KsScopeGuardBase&) = delete;
    KsScopeGuardBase& operator=(const KsScopeGuardBase&) = delete;
    KsScopeGuardBase& operator=(KsScopeGuardBase&&) = delete;

    // A failure guard runs while an exception unwinds, so its callable must not throw; an exit or
    // success guard may throw only when no other exception is in flight.
    ~KsScopeGuardBase() noexcept(When == KsScopeWhen::OnFailure) {
        if (!active_) return;
        // An exit guard never asks how the scope ended: it costs nothing more than the call.
        if constexpr (When == KsScopeWhen::Always) {
            f_();
        } else {
            bool failing = std::uncaught_exceptions() > exceptions_;
            if ((When == KsScopeWhen::OnFailure) == failing) f_();
        }
    }

    // The callable will not run.
    void dismiss() noexcept { active_ = false; }

private:
    F f_;
    int exceptions_;
    bool active_ = true;
};

}  // namespace detail

template <class F>
class KsScopeExit : public detail::KsScopeGuardBase<detail::KsScopeWhen::Always, F> {
    using detail::KsScopeGuardBase<detail::KsScopeWhen::Always, F>::KsScopeGuardBase;
};
template <class F>
class KsScopeFailure : public detail::KsScopeGuardBase<detail::KsScopeWhen::OnFailure, F> {
    using detail::KsScopeGuardBase<detail::KsScopeWhen::OnFailure, F>::KsScopeGuardBase;
};
template <class F>
class KsScopeSuccess : public detail::KsScopeGuardBase<detail::KsScopeWhen::OnSuccess, F> {
    using detail::KsScopeGuardBase<detail::KsScopeWhen::OnSuccess, F>::KsScopeGuardBase;
};

template <class F>
KsScopeExit(F) -> KsScopeExit<F>;
template <class F>
KsScopeFailure(F) -> KsScopeFailure<F>;
template <class F>
KsScopeSuccess(F) -> KsScopeSuccess<F>;
