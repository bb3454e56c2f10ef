#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/Ks/core/KsScopeGuard.h"

namespace {

// Runs `body` inside a scope holding one guard of each kind, each appending its letter to `trace`.
template <class Body>
std::string guardTrace(Body body, bool dismissAll = false) {
    std::string trace;
    try {
        KsScopeExit exit([&] { trace += "E"; });
        KsScopeFailure failure([&] { trace += "F"; });
        KsScopeSuccess success([&] { trace += "S"; });
        if (dismissAll) {
            exit.dismiss();
            failure.dismiss();
            success.dismiss();
        }
        body();
    } catch (const std::runtime_error&) {
        trace += "!";
    }
    return trace;
}

TEST(KsScopeGuard, RunsTheGuardsThatMatchHowTheScopeEnds) {
    // Guards run in reverse order of declaration.
    EXPECT_EQ(guardTrace([] {}), "SE");
    EXPECT_EQ(guardTrace([] { throw std::runtime_error("x"); }), "FE!");
    EXPECT_EQ(guardTrace([] {}, true), "");
    EXPECT_EQ(guardTrace([] { throw std::runtime_error("x"); }, true), "!");
}

TEST(KsScopeGuard, AGuardMadeWhileUnwindingSeesOnlyNewExceptions) {
    // A destructor running during unwinding that opens its own scope: that scope ends normally.
    std::string trace;
    struct Unwinder {
        std::string* trace;
        ~Unwinder() {
            KsScopeSuccess success([this] { *trace += "s"; });
            KsScopeFailure failure([this] { *trace += "f"; });
        }
    };
    try {
        Unwinder u{&trace};
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(trace, "s");
}

TEST(KsScopeGuard, AnExitGuardThatThrowsOnANormalEndPassesTheExceptionOn) {
    // The undo half of a will/did pair may raise (an observer); on a normal exit that reaches the caller.
    auto raisingExit = [] { KsScopeExit announce([] { throw std::runtime_error("observer"); }); };
    auto raisingSuccess = [] { KsScopeSuccess announce([] { throw std::runtime_error("observer"); }); };
    EXPECT_THROW(raisingExit(), std::runtime_error);
    EXPECT_THROW(raisingSuccess(), std::runtime_error);
}

TEST(KsScopeGuard, AMovedGuardRunsOnce) {
    int runs = 0;
    {
        KsScopeExit a([&] { ++runs; });
        KsScopeExit b(std::move(a));
    }
    EXPECT_EQ(runs, 1);
}

}  // namespace
