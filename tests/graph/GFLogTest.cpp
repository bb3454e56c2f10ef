/*
 * Checks where log messages end up by replacing both destinations: the fixture captures system log
 * lines into `entries`, and `collect` appends callback messages to a vector owned by the test. The
 * debugging level, the switches and the callbacks are shared by the whole process, so the fixture
 * resets them before and after a test body. The order inside a test matters: a default has to be
 * set before the first call that reads it, because that call fixes the decision until the next
 * reset. The tests then compare the captured lines in order of arrival, including the announcement
 * lines that such a decision writes.
 */
#include <thread>

#include <gtest/gtest.h>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "platform/Sys/SysLog.h"

namespace {

class Named : public KsObject {
public:
    std::string description() const override { return "<Named node>"; }
};

// One callback call as it arrived. The sender is a borrowed pointer that the tests compare by
// address, so it must not be followed once the node is gone.
struct Received {
    const KsObject* sender;
    std::string message;
    void* reference;
};

// A plain function pointer cannot capture anything, so the destination travels in `reference`. The
// cast is unchecked: whoever installs this callback must pass the address of a
// `std::vector<Received>` that outlives its use.
void collect(const KsObject* sender, const std::string& message, void* reference) {
    static_cast<std::vector<Received>*>(reference)->push_back({sender, message, reference});
}

// Each test starts undecided, with no callbacks and the system log captured.
class GFLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        GFLogResetForTesting();
        GFSetLogMessageCallback(nullptr, nullptr);
        GFSetDebugMessageCallback(nullptr, nullptr);
        // The lambda holds `this`, so the capture has to be removed before the fixture is
        // destroyed; TearDown does that first.
        SysLogSetCaptureForTesting([this](SysLogLevel level, const std::string& text) {
            entries.push_back({level, text});
        });
    }
    void TearDown() override {
        SysLogSetCaptureForTesting(nullptr);
        GFSetLogMessageCallback(nullptr, nullptr);
        GFSetDebugMessageCallback(nullptr, nullptr);
        GFLogResetForTesting();
    }
    // Drops the levels and keeps the order, so one comparison covers the number, sequence and
    // wording of the lines. Levels are checked through `entries`.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (auto& e : entries) out.push_back(e.second);
        return out;
    }
    std::vector<std::pair<SysLogLevel, std::string>> entries;
};

using Texts = std::vector<std::string>;

}  // namespace

TEST_F(GFLogTest, WithoutCallbacksMessagesGoToTheSystemLog) {
    // An explicit level of 0 writes no announcement, which leaves the expected list to the
    // messages themselves.
    GFLogSetDefaultForTesting("GFDebuggingLevel", KsValue(0));
    GFLog("value %i of %@", 3, std::string("x"));
    Named node;
    GFLogSink(&node, "two\nlines");
    GFLog("%s", "");       // formats to nothing: dropped
    GFLogSink(&node, "");  // dropped as well
    // Four calls leave two entries. The "*** " prefix belongs to the system log path: callbacks
    // receive the bare text, as the callback test below shows.
    EXPECT_EQ(texts(), (Texts{"*** value 3 of x", "*** Message from <Named node>:\ntwo\nlines"}));
    EXPECT_EQ(entries[0].first, SysLogLevel::Notice);
}

// A message that begins by naming its level is written at that level, its text as it is.
TEST_F(GFLogTest, MessagesThatNameTheirLevelAreWrittenAtIt) {
    GFLogSetDefaultForTesting("GFDebuggingLevel", KsValue(0));
    // The level word counts when it is in upper case and opens the message, either in angle
    // brackets or followed by a colon. Other messages fall back to Notice.
    const std::pair<const char*, SysLogLevel> cases[] = {
        {"<ERROR> Could not load composition \"a.vxc\": no root patch", SysLogLevel::Error},
        {"ERROR: out of memory", SysLogLevel::Error},
        {"<WARNING> a port of an unknown type", SysLogLevel::Warning},
        {"WARNING: The API \"f\" is deprecated", SysLogLevel::Warning},
        {"a message naming <ERROR> further on", SysLogLevel::Notice},
        {"error: lower case is text", SysLogLevel::Notice},
    };
    for (const auto& [message, level] : cases) {
        entries.clear();
        // The message is passed as an argument, so its own characters are not read as format
        // directives.
        GFLog("%s", message);
        // This has to be an ASSERT, since `entries[0]` is read next and would be out of range for
        // an empty list.
        ASSERT_EQ(entries.size(), 1u) << message;
        EXPECT_EQ(entries[0].first, level) << message;
        EXPECT_EQ(entries[0].second, std::string("*** ") + message);
    }
    entries.clear();
    Named node;
    // A sink line starts with the sender's description, so the level must be taken from the
    // message before the two are joined. Looking at the finished line would give Notice.
    GFLogSink(&node, "<ERROR> from a node");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, SysLogLevel::Error);
}

TEST_F(GFLogTest, CallbacksReplaceTheSystemLogAndGettersReportThem) {
    // Two vectors, so that a message delivered to the wrong callback changes both counts.
    std::vector<Received> logs, debugs;
    GFSetLogMessageCallback(collect, &logs);
    GFSetDebugMessageCallback(collect, &debugs);
    GFLogSetDefaultForTesting("GFDebuggingLevel", KsValue(2));
    Named node;
    GFLogSink(&node, "from node");
    GFDebug("debug %i", 7);
    GFDebugSink(nullptr, "");
    ASSERT_EQ(logs.size(), 2u);  // the node's message, then the level announcement of the first GFDebug
    EXPECT_EQ(logs[0].sender, &node);
    EXPECT_EQ(logs[0].message, "from node");
    // The announcement goes to the log callback although a debug call triggered it. The empty
    // debug message sent after it is dropped, which leaves one entry in `debugs`.
    EXPECT_EQ(logs[1].message, "<<< Vexilo debugging level set to 2 >>>");
    ASSERT_EQ(debugs.size(), 1u);
    EXPECT_EQ(debugs[0].message, "debug 7");
    EXPECT_EQ(debugs[0].sender, nullptr);
    EXPECT_TRUE(entries.empty());

    GFLogMessageCallback cb = nullptr;
    void* ref = nullptr;
    GFGetLogMessageCallback(&cb, &ref);
    EXPECT_EQ(cb, &collect);
    EXPECT_EQ(ref, &logs);
    // Either out pointer may be null when the caller wants just the other value.
    GFGetDebugMessageCallback(nullptr, &ref);
    EXPECT_EQ(ref, &debugs);
    GFGetLogMessageCallback(nullptr, nullptr);  // does nothing
    GFSetLogMessageCallback(nullptr, nullptr);
    GFLog("back to the log");
    EXPECT_EQ(texts(), (Texts{"*** back to the log"}));
}

TEST_F(GFLogTest, DebuggingLevelIsReadOnceAndGatesDebugOutput) {
    struct Case {
        // `nullopt` stands for a default that is not set. Negative numbers end up as 0, and text
        // is converted: "256" gives 256.
        std::optional<KsValue> value;
        int64_t level;
        Texts announced;
    } cases[] = {
        {std::nullopt, 0, {}},
        {KsValue(0), 0, {}},
        {KsValue(-5), 0, {}},
        {KsValue(3), 3, {"*** <<< Vexilo debugging level set to 3 >>>"}},
        {KsValue("256"), 256, {"*** <<< Vexilo debugging level set to 256 >>>"}},
    };
    for (const Case& c : cases) {
        // Forgets the level decided for the previous row. Without this, the first row's 0 would
        // stand for the rest of the table.
        GFLogResetForTesting();
        entries.clear();
        GFLogSetDefaultForTesting("GFDebuggingLevel", c.value);
        EXPECT_EQ(GFDebuggingLevel(), c.level);
        EXPECT_EQ(texts(), c.announced);
        GFLogSetDefaultForTesting("GFDebuggingLevel", KsValue(8));  // later changes have no effect
        EXPECT_EQ(GFDebuggingLevel(), c.level);
        entries.clear();
        GFDebug("shown %i", 1);
        EXPECT_EQ(texts(), c.level ? Texts{"*** shown 1"} : Texts{});
        if (c.level) {
            EXPECT_EQ(entries[0].first, SysLogLevel::Debug);
        }
    }
}

TEST_F(GFLogTest, DisabledDebugOutputFormatsNothing) {
    struct Probe : KsObject {
        // `description()` is const, so the counter must be mutable to record calls.
        mutable int described = 0;
        std::string description() const override { return ++described, "probe"; }
    } probe;
    GFLogSetDefaultForTesting("GFDebuggingLevel", KsValue(0));
    // Formatting `%@` would call `description()`. A count of 0 therefore shows that the level is
    // tested before the arguments are formatted, not just before the line is written.
    GFDebug("%@", &probe);
    EXPECT_EQ(probe.described, 0);
    EXPECT_TRUE(entries.empty());
}

TEST_F(GFLogTest, SwitchesFollowTheLevelOrTheirOwnDefaults) {
    struct Case {
        int level;
        // With level 0 each switch follows its own default, and an unset one is off. A level above
        // 0 turns both on even against an explicit false, as the row with level 3 shows.
        std::optional<KsValue> warnings, errors;
        bool warn, err;
        Texts logged;
    } cases[] = {
        {0, std::nullopt, std::nullopt, false, false, {}},
        {0, std::nullopt, KsValue(true), false, true, {"*** <<< Vexilo is logging errors >>>"}},
        {0, KsValue("YES"), KsValue(false), true, false, {"*** <<< Vexilo is logging warnings >>>"}},
        {3,
         KsValue(false),
         KsValue(false),
         true,
         true,
         {"*** <<< Vexilo debugging level set to 3 >>>", "*** <<< Vexilo is logging warnings >>>",
          "*** <<< Vexilo is logging errors >>>"}},
        {256,
         std::nullopt,
         std::nullopt,
         true,
         true,
         {"*** <<< Vexilo debugging level set to 256 >>>", "*** <<< Vexilo is logging warnings >>>",
          "*** <<< Vexilo is logging errors >>>"}},
    };
    for (const Case& c : cases) {
        GFLogResetForTesting();
        entries.clear();
        GFLogSetDefaultForTesting("GFDebuggingLevel", KsValue(c.level));
        GFLogSetDefaultForTesting("GFLogWarnings", c.warnings);
        GFLogSetDefaultForTesting("GFLogErrors", c.errors);
        // The call order fixes the order of the announcements: asking for warnings first decides
        // the level, then the warnings switch, and the errors switch follows with the next call.
        EXPECT_EQ(GFLogWarnings(), c.warn) << c.level;
        EXPECT_EQ(GFLogErrors(), c.err) << c.level;
        EXPECT_EQ(GFLogWarnings(), c.warn);  // decided once: announced once
        EXPECT_EQ(GFLogErrors(), c.err);
        EXPECT_EQ(texts(), c.logged) << c.level;
    }
}

TEST_F(GFLogTest, DeprecatedEntryPointsAreReportedOncePerName) {
    static const char* const first = "-[GFNodeManager nodeInstanceWithName:]";
    static const char* const second = "VXOldFunction";
    GFLogSetDefaultForTesting("GFDebuggingLevel", KsValue(0));
    for (int i = 0; i < 3; ++i) NotifyDeprecatedAPI(first);
    NotifyDeprecatedAPI(second);
    EXPECT_EQ(texts(), (Texts{"*** WARNING: The API \"-[GFNodeManager nodeInstanceWithName:]\" is deprecated",
                              "*** WARNING: The API \"VXOldFunction\" is deprecated"}));

    // The reset also clears the record of names already reported; otherwise `first` would stay
    // silent in this second half.
    GFLogResetForTesting();
    entries.clear();
    GFLogSetDefaultForTesting("GFDebuggingLevel", KsValue(1));
    NotifyDeprecatedAPI(first);
    NotifyDeprecatedAPI(first);
    ASSERT_EQ(entries.size(), 2u);  // the level announcement, then one notice
    // `rfind` with position 0 is a starts-with test. What follows the opening parenthesis depends
    // on the call path, so it is not compared.
    EXPECT_EQ(entries[1].second.rfind("*** WARNING: Use of deprecated API \"-[GFNodeManager nodeInstanceWithName:]\" "
                                      "called from:\n(",
                                      0),
              0u);
}

class GFLogThreads : public GFLogTest {};

TEST_F(GFLogThreads, ThreadsLogConcurrentlyAndDecideOnce) {
    GFLogSetDefaultForTesting("GFDebuggingLevel", KsValue(4));
    std::vector<std::thread> threads;
    // `t` is captured by value because the loop goes on changing it while the threads run. Eight
    // threads with 50 lines each give the 400 expected below.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                GFDebuggingLevel();
                GFLogWarnings();
                GFLog("thread %i line %i", t, i);
            }
        });
    // `entries` may be read once the writers have finished, so the joins must come before
    // `texts()`.
    for (auto& th : threads) th.join();
    size_t announcements = 0, lines = 0;
    for (auto& text : texts()) {
        if (text.find("<<<") != std::string::npos)
            ++announcements;
        else
            ++lines;
    }
    // One announcement for the level and one for the warnings switch, whichever thread gets there
    // first. The errors switch is not asked for, so it adds none.
    EXPECT_EQ(announcements, 2u);
    EXPECT_EQ(lines, 400u);
}
