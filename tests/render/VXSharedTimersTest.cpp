/*
 * Drives VXSharedTimers, which puts clients of nearly equal frequency on one run loop timer and
 * calls them in table order when it fires. A test adds clients, pumps the main loop for the firing
 * that is due at once, then advances the test clock and pumps again. Clients append their names to
 * a log, so firing order can be compared with an expected list. Many cases change the client table
 * from inside a tick, where a removal moves the last entry into the freed slot.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include "tests/support/Exceptions.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include "graph/GFLog.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/runloop/KsTimer.h"
#include "render/VXSharedTimers.h"

namespace {

// A timer client that records its ticks in a shared log and may act from inside a tick.
class Client : public KsObject {
public:
    Client(std::string name, std::vector<std::string>* log, int* deaths = nullptr)
        : name(std::move(name)), log(log), deaths(deaths) {}
    ~Client() override {
        if (deaths) ++*deaths;
    }
    void tick() {
        ++ticks;
        if (log) log->push_back(name);
        // A copy, so that the action may clear itself.
        if (auto action = onTick) action(this);
        // Touches the object after whatever the tick did (removing itself included).
        ++ticksCompleted;
    }
    void other() {
        if (log) log->push_back(name + ".other");
    }
    std::string name;
    std::vector<std::string>* log;
    int* deaths;
    int ticks = 0;
    // Stays behind ticks when onTick throws, because the increment after the action is then
    // skipped.
    int ticksCompleted = 0;
    std::function<void(Client*)> onTick;
};

// Timers go on the calling thread's loop; the tests run on the main thread, so that is the main
// loop, pumped without sleeping while a test clock stands still between steps.
class VXSharedTimersTest : public ::testing::Test {
protected:
    // pump runs the main loop, so timers scheduled from another thread would not fire here. A
    // fatal failure in SetUp keeps the test body from running.
    void SetUp() override { ASSERT_EQ(&KsRunLoop::current(), &KsRunLoop::main()); }

    // Fires whatever is due on the main loop in `mode`.
    static void pump(const std::string& mode = KsDefaultRunLoopMode) { KsRunLoop::main().runUntilIdle(mode); }
    void advance(double seconds) { clock.advance(seconds); }

    Ref<Client> client(const std::string& name, int* deaths = nullptr) { return makeRef<Client>(name, &log, deaths); }

    // Declared before the timers, so it is constructed first and outlives them.
    KsTestClock clock{1000.0, 5000.0};
    Ref<VXSharedTimers> timers = makeRef<VXSharedTimers>();
    std::vector<std::string> log;
};

using Log = std::vector<std::string>;
// One 60 Hz period plus a microsecond, so that rounding cannot leave a timer just short of due.
// Two of these steps also cover the 1/30 s period of a 30 Hz timer.
constexpr double kTick = 1.0 / 60 + 1e-6;

// The reason of a generic exception that `f` raises.
template <class F>
std::string genericReasonOf(F&& f) {
    std::string name;
    std::string reason = vxtest::reasonOf(f, &name);
    // When nothing was raised there is no name to check; the marker goes back to the caller, whose
    // comparison then reports it.
    if (reason != "(nothing raised)") {
        EXPECT_EQ(name, KsGenericException);
    }
    return reason;
}

}  // namespace

TEST_F(VXSharedTimersTest, ClientsWithinFivePercentShareATimerOfSixteen) {
    struct Case {
        std::vector<float> frequencies;
        std::vector<uint64_t> clientsPerTimer;
    };
    // The 5 % band lies around the interval of the new client. For 62 Hz it runs from 0.01532 to
    // 0.01694 s and takes in the 0.01667 s of the 60 Hz timer; for 64 Hz it ends at 0.01641 s, so
    // a second timer is made. In the case 60, 64, 62 the last client would fit both timers and
    // joins the first. A seventeenth client at the same rate opens a new timer, since a table
    // holds sixteen.
    const Case cases[] = {
        {{60, 62}, {2}},
        {{60, 64}, {1, 1}},
        // 1/60 is exactly 0.95 x 1/57 and 1.05 x 1/63: both bounds are in.
        {{60, 57}, {2}},
        {{60, 63}, {2}},
        {{60, 56}, {1, 1}},
        // The first timer in list order that fits takes the client.
        {{60, 64, 62}, {2, 1}},
        {{30, 60, 31}, {2, 1}},
        {std::vector<float>(17, 60.0f), {16, 1}},
        {std::vector<float>(33, 60.0f), {16, 16, 1}},
    };
    for (const Case& c : cases) {
        auto set = makeRef<VXSharedTimers>();
        std::vector<Ref<Client>> clients;
        for (float f : c.frequencies) {
            clients.push_back(client(KsFormat("%.0f", f)));
            set->addClient(clients.back().get(), &Client::tick, f);
        }
        ASSERT_EQ(set->timerCount(), c.clientsPerTimer.size()) << c.frequencies.size() << " clients";
        for (size_t i = 0; i < c.clientsPerTimer.size(); ++i)
            EXPECT_EQ(set->clientCountAtIndex(i), c.clientsPerTimer[i]) << "timer " << i;
        // Each timer runs at the rate of the client that made it.
        EXPECT_DOUBLE_EQ(set->timerAtIndex(0)->interval(), 1.0 / c.frequencies[0]);
        // One reference is in the vector, the other belongs to the set.
        EXPECT_EQ(clients[0]->retainCount(), 2u);
    }
    // An index past the end gives null or 0 rather than an error.
    EXPECT_EQ(timers->timerAtIndex(0), nullptr);
    EXPECT_EQ(timers->clientCountAtIndex(0), 0u);
}

TEST_F(VXSharedTimersTest, ATimerIsScheduledInTheDefaultEventTrackingAndModalPanelModes) {
    auto a = client("a");
    timers->addClient(a.get(), &Client::tick, 60);
    Ref<KsTimer> timer = timers->timerAtIndex(0);
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->repeats());
    for (const char* mode : {KsDefaultRunLoopMode, KsEventTrackingRunLoopMode, KsModalPanelRunLoopMode})
        EXPECT_TRUE(KsRunLoop::main().containsTimer(timer, mode)) << mode;
    EXPECT_FALSE(KsRunLoop::main().containsTimer(timer, "VXSynchronousURLConnectionDelegateMode"));

    std::string d = timers->description();
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(d.rfind(KsFormat("<VXSharedTimers = %p | timers = ", static_cast<const void*>(timers.get())), 0), 0u)
        << d;
    EXPECT_NE(d.find(timer->description()), std::string::npos) << d;
}

TEST_F(VXSharedTimersTest, BadArgumentsRaise) {
    auto a = client("a");
    const std::string add = "-[VXSharedTimers addClient:selector:frequency:]: ";
    EXPECT_EQ(genericReasonOf([&] { timers->addClient(static_cast<Client*>(nullptr), &Client::tick, 60); }),
              add + "Argument \"object\" cannot be null");
    EXPECT_EQ(genericReasonOf([&] { timers->addClient(a.get(), nullptr, 60); }),
              add + "Argument \"selector\" cannot be null");
    // NaN compares false with everything, so it fails "frequency > 0.0" just as zero and negative
    // values do.
    for (float f : {0.0f, -60.0f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(genericReasonOf([&] { timers->addClient(a.get(), &Client::tick, f); }),
                  add + "Argument \"frequency\" does not verify \"frequency > 0.0\"")
            << f;
    EXPECT_EQ(genericReasonOf([&] { timers->removeClient(nullptr); }),
              "-[VXSharedTimers removeClient:selector:]: Argument \"object\" cannot be null");
    // The rejected calls left neither a timer nor a reference to the client.
    EXPECT_EQ(timers->timerCount(), 0u);
    EXPECT_EQ(a->retainCount(), 1u);
}

TEST_F(VXSharedTimersTest, ClientsFireAtTheirTimersRatesThroughTheRunLoop) {
    auto a = client("a"), b = client("b"), slow = client("slow");
    timers->addClient(a.get(), &Client::tick, 60);
    timers->addClient(b.get(), &Client::tick, 62);
    timers->addClient(slow.get(), &Client::tick, 30);
    // The first firing is at once.
    pump();
    EXPECT_EQ(log, (Log{"a", "b", "slow"}));
    pump();
    EXPECT_EQ(log.size(), 3u);
    advance(kTick);
    pump();
    EXPECT_EQ(log, (Log{"a", "b", "slow", "a", "b"}));
    advance(kTick);
    pump(KsEventTrackingRunLoopMode);
    EXPECT_EQ(a->ticks, 3);
    // Two steps make 0.033335 s, just over the slow timer's period of 0.033333 s, so it fires for
    // the second time here.
    EXPECT_EQ(slow->ticks, 2);
    advance(kTick);
    pump(KsModalPanelRunLoopMode);
    EXPECT_EQ(a->ticks, 4);
    advance(kTick);
    pump("VXSynchronousURLConnectionDelegateMode");
    // The timers are due again but not scheduled in this mode, so the count stands still.
    EXPECT_EQ(a->ticks, 4);
}

TEST_F(VXSharedTimersTest, RemovalBySelectorOrForAllEntriesAndTheLastClientTakesTheTimer) {
    int deaths = 0;
    auto a = client("a", &deaths), b = client("b", &deaths), c = client("c", &deaths);
    // The 60 Hz table becomes a.tick, a.other, b.tick, c.tick, and the 10 Hz entry gets a timer of
    // its own. Removing a with its tick selector later takes the entry out of both tables: the
    // first becomes c, a.other, b, the second is empty and loses its timer.
    timers->addClient(a.get(), &Client::tick, 60);
    timers->addClient(a.get(), &Client::other, 60);
    timers->addClient(b.get(), &Client::tick, 60);
    timers->addClient(c.get(), &Client::tick, 60);
    timers->addClient(a.get(), &Client::tick, 10);
    ASSERT_EQ(timers->timerCount(), 2u);
    // These references keep the timers alive after the set has dropped them, so that isValid can
    // still be asked.
    Ref<KsTimer> fast = timers->timerAtIndex(0), slow = timers->timerAtIndex(1);

    // The last entry of a table moves into the freed slot: c now fires first.
    timers->removeClient(a.get(), &Client::tick);
    EXPECT_EQ(timers->timerCount(), 1u);
    EXPECT_FALSE(slow->isValid());
    EXPECT_FALSE(KsRunLoop::main().containsTimer(slow, KsDefaultRunLoopMode));
    EXPECT_EQ(timers->clientCountAtIndex(0), 3u);
    pump();
    EXPECT_EQ(log, (Log{"c", "a.other", "b"}));
    EXPECT_EQ(a->retainCount(), 2u);

    // Removing a client that is not there changes nothing.
    timers->removeClient(a.get(), &Client::tick);
    EXPECT_EQ(timers->clientCountAtIndex(0), 3u);
    // Without a selector, whatever entries the client has left are removed, here a.other as well.
    timers->removeClient(b.get());
    timers->removeClient(a.get());
    EXPECT_EQ(a->retainCount(), 1u);
    EXPECT_EQ(b->retainCount(), 1u);
    EXPECT_TRUE(fast->isValid());
    timers->removeClient(c.get(), &Client::tick);
    EXPECT_EQ(timers->timerCount(), 0u);
    EXPECT_FALSE(fast->isValid());
    EXPECT_EQ(c->retainCount(), 1u);
    advance(kTick);
    pump();
    EXPECT_EQ(log.size(), 3u);

    // The set releases its clients when it goes away.
    auto d = client("d", &deaths);
    timers->addClient(d.get(), &Client::tick, 60);
    d.reset();
    EXPECT_EQ(deaths, 0);
    timers.reset();
    EXPECT_EQ(deaths, 1);
    advance(kTick);
    pump();
    EXPECT_EQ(log.size(), 3u);
}

TEST_F(VXSharedTimersTest, TheOnlyClientRemovingItselfDuringItsTickStopsTheTimer) {
    int deaths = 0;
    Ref<KsTimer> timer;
    {
        auto a = client("a", &deaths);
        a->onTick = [this](Client* self) { timers->removeClient(self); };
        timers->addClient(a.get(), &Client::tick, 60);
        timer = timers->timerAtIndex(0);
    }
    // Only the table holds the client: it lives through its tick and goes away after it.
    pump();
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(log, (Log{"a"}));
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(timers->timerCount(), 0u);
    advance(kTick);
    pump();
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(VXSharedTimersTest, RemovalsOfOthersDuringAFiringAreSafe) {
    struct Case {
        const char* what;
        // Who acts, and whom it removes (in order), from the clients "a", "b", "c", "d".
        std::string actor;
        std::vector<std::string> removes;
        Log firstFiring;
        Log secondFiring;
    };
    // Each removal moves the last entry, so the order of removes matters. Take b removing a from
    // a, b, c, d: d moves to slot 0, which the firing has passed, and the table is d, b, c. The
    // firing makes up for d first and then goes on to c, which logs a, b, d, c; the next firing
    // follows the new table.
    const Case cases[] = {
        {"the first removes later ones", "a", {"c", "b"}, {"a", "d"}, {"a", "d"}},
        {"the first removes everyone, itself last", "a", {"b", "c", "d", "a"}, {"a"}, {}},
        {"the first removes everyone, itself first", "a", {"a", "b", "c", "d"}, {"a"}, {}},
        {"the last removes everyone else", "d", {"a", "b", "c"}, {"a", "b", "c", "d"}, {"d"}},
        // The last entry moves into a freed slot the firing has passed: it still gets its tick.
        {"a middle one removes an earlier one", "b", {"a"}, {"a", "b", "d", "c"}, {"d", "b", "c"}},
        {"a middle one removes itself", "b", {"b"}, {"a", "b", "d", "c"}, {"a", "d", "c"}},
        {"a later one removes two earlier ones", "c", {"a", "b"}, {"a", "b", "c", "d"}, {"d", "c"}},
        {"a middle one removes itself and the last", "b", {"b", "d"}, {"a", "b", "c"}, {"a", "c"}},
        {"a middle one removes a later and an earlier one", "b", {"c", "a"}, {"a", "b", "d"}, {"d", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int deaths = 0;
        auto set = makeRef<VXSharedTimers>();
        {
            std::vector<Ref<Client>> clients;
            for (const char* name : {"a", "b", "c", "d"}) {
                clients.push_back(client(name, &deaths));
                set->addClient(clients.back().get(), &Client::tick, 60);
            }
            for (auto& cl : clients) {
                if (cl->name != c.actor) continue;
                // Raw pointers: once removed, only the table held the others.
                std::vector<Client*> victims;
                for (const std::string& n : c.removes)
                    for (auto& v : clients)
                        if (v->name == n) victims.push_back(v.get());
                cl->onTick = [set = set.get(), victims](Client* self) {
                    // Clearing the action makes the second firing a plain one; run again, it would
                    // use pointers to victims already destroyed. The closure now running is the
                    // copy made in tick, so victims stays valid after this line.
                    self->onTick = nullptr;
                    for (Client* v : victims) set->removeClient(v);
                };
            }
        }
        log.clear();
        pump();
        EXPECT_EQ(log, c.firstFiring);
        // The removed clients are gone as soon as the firing ends, without waiting for the set.
        EXPECT_EQ(deaths, static_cast<int>(c.removes.size()));
        log.clear();
        advance(kTick);
        pump();
        EXPECT_EQ(log, c.secondFiring);
        EXPECT_EQ(set->timerCount(), c.secondFiring.empty() ? 0u : 1u);
        set.reset();
        // The survivors die with the set, and a total of four shows that no client was leaked or
        // destroyed twice.
        EXPECT_EQ(deaths, 4);
    }
}

TEST_F(VXSharedTimersTest, AClientAddedDuringAFiringToTheSameTimerTicksInThatFiring) {
    auto a = client("a"), late = client("late");
    a->onTick = [&](Client* self) {
        self->onTick = nullptr;
        // 61 Hz is within the band of the 60 Hz timer, so the entry joins the table being fired,
        // and the firing runs on to the entry added behind a.
        timers->addClient(late.get(), &Client::tick, 61);
    };
    timers->addClient(a.get(), &Client::tick, 60);
    pump();
    EXPECT_EQ(log, (Log{"a", "late"}));
    EXPECT_EQ(timers->timerCount(), 1u);
}

TEST_F(VXSharedTimersTest, AClientReaddingItselfDuringItsTickWaitsForTheNextFiring) {
    // Removed and added again within the 5 % band: the entry goes back into the same table.
    auto a = client("a"), b = client("b"), c = client("c");
    b->onTick = [&](Client* self) {
        timers->removeClient(self);
        timers->addClient(self, &Client::tick, 61);
    };
    timers->addClient(a.get(), &Client::tick, 60);
    timers->addClient(b.get(), &Client::tick, 60);
    timers->addClient(c.get(), &Client::tick, 60);
    pump();
    // Removing b moves c into slot 1, and adding b again puts it last: a, c, b. The firing still
    // reaches c but does not tick b twice, although a newly added client would get its tick.
    EXPECT_EQ(log, (Log{"a", "b", "c"}));
    log.clear();
    advance(kTick);
    pump();
    EXPECT_EQ(log, (Log{"a", "c", "b"}));
    EXPECT_EQ(timers->clientCountAtIndex(0), 3u);
}

TEST_F(VXSharedTimersTest, AnExceptionOfAClientIsLoggedAndTheOthersStillRun) {
    LogCapture lines;
    auto a = client("a"), b = client("b"), c = client("c");
    a->onTick = [](Client*) { KsException::raise(KsGenericException, "tick %i failed", 1); };
    b->onTick = [](Client*) { throw std::runtime_error("out of range"); };
    timers->addClient(a.get(), &Client::tick, 60);
    timers->addClient(b.get(), &Client::tick, 60);
    timers->addClient(c.get(), &Client::tick, 60);
    pump();
    EXPECT_EQ(log, (Log{"a", "b", "c"}));
    // Both kinds of exception are caught per client: a KsException is logged with its reason, a
    // standard one with its what() text.
    EXPECT_EQ(lines.lines(), (Log{"EXCEPTION IGNORED: tick 1 failed", "EXCEPTION IGNORED: out of range"}));
    EXPECT_EQ(a->ticksCompleted, 0);
    EXPECT_EQ(c->ticksCompleted, 1);
    // A client that throws is not removed for it; the timer stays as well.
    EXPECT_EQ(timers->timerCount(), 1u);
}

TEST_F(VXSharedTimersTest, TheSharedInstanceDrivesClientsOnTheMainLoop) {
    VXSharedTimers* shared = VXSharedTimers::sharedTimers();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(VXSharedTimers::sharedTimers(), shared);
    // The shared instance outlives single tests and may already have timers, so counts are
    // compared with this value.
    const size_t before = shared->timerCount();
    auto a = client("a"), b = client("b");
    shared->addClient(a.get(), &Client::tick, 60);
    shared->addClient(b.get(), &Client::tick, 62);
    EXPECT_EQ(shared->timerCount(), before + 1);
    pump();
    advance(kTick);
    pump();
    EXPECT_EQ(log, (Log{"a", "b", "a", "b"}));
    // The shared set would otherwise keep the clients beyond the test, and their ticks would write
    // to a log that went away with the fixture.
    shared->removeClient(a.get());
    shared->removeClient(b.get());
    EXPECT_EQ(shared->timerCount(), before);
    EXPECT_EQ(a->retainCount(), 1u);
}

TEST(VXSharedTimersThreads, TheSharedInstanceIsMadeOnce) {
    std::vector<VXSharedTimers*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector that no longer grows, so no lock is needed;
    // the values are read after the joins.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = VXSharedTimers::sharedTimers(); });
    for (auto& t : threads) t.join();
    for (VXSharedTimers* s : seen) EXPECT_EQ(s, VXSharedTimers::sharedTimers());
}
