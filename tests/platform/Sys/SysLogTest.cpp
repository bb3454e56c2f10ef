/*
 * Checks the path of a log entry: the message is escaped to a single line, prefixed with program
 * name, process ID and level, then filtered and sent on as the environment asks. Output is
 * observed in three ways: by pointing standard error at a file, by a capture callback that takes
 * the place of the output, and by running this test binary again as a child with switches in its
 * environment.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Sys/SysLog.h"
#include "tests/support/TestSupport.h"

TEST(KsLog, EscapesControlCharactersSoThatOneMessageIsOneLine) {
    // The backslash is doubled so that a literal backslash and n in a message can't be mistaken
    // for an escaped newline. UTF-8 bytes pass unchanged.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain text", "plain text"},     {"two\nlines", "two\\nlines"},           {"tab\tcr\r", "tab\\tcr\\r"},
        {"esc\x1b[31m", "esc\\x1b[31m"},  {std::string("nul\0x", 5), "nul\\x00x"}, {"del\x7f", "del\\x7f"},
        {"back\\slash", "back\\\\slash"}, {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases) EXPECT_EQ(KsLogEscape(c.in), c.out) << c.in;
}

TEST(SysLog, WritesOneEscapedLinePerEntryToStandardError) {
    vxtest::TempDir dir;
    std::string path = dir.str() + "/err.txt";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Keeps a second descriptor for the real standard error, to be put back after the two writes.
    // No assertion stands in between, since an early return would leave the process writing to the
    // file.
    int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    SysLog(SysLogLevel::Notice, "*** first\nsecond");
    // A debug entry appears only at the lowest minimum level, so the test relies on an environment
    // that doesn't raise it.
    SysLog(SysLogLevel::Debug, "third");
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(fd);
    std::string text = vxtest::readFile(path);
    std::string prefix = std::string(program_invocation_short_name) + "[" + std::to_string(getpid()) + "] ";
    EXPECT_EQ(text, prefix + "notice: *** first\\nsecond\n" + prefix + "debug: third\n");
}

TEST(KsLog, DestinationAndLevelFollowTheEnvironment) {
    using D = KsLogDestination;
    using L = KsLogLevel;
    // A null stands for an unset variable. Names match in either case, as "SysLog" and "ERROR"
    // show.
    struct Case {
        const char* log;
        const char* level;
        D destination;
        L minimum;
    } cases[] = {
        {nullptr, nullptr, D::StandardError, L::Debug},
        {"stderr", "debug", D::StandardError, L::Debug},
        {"syslog", "info", D::Syslog, L::Info},
        {"none", "warning", D::None, L::Warning},
        {"SysLog", "ERROR", D::Syslog, L::Error},
        {"elsewhere", "loud", D::StandardError, L::Debug},  // unknown values keep the defaults
        {"", "", D::StandardError, L::Debug},
    };
    for (const Case& c : cases) {
        KsLogSettings s = KsLogSettingsFromEnvironmentForTesting(c.log, c.level);
        EXPECT_EQ(s.destination, c.destination) << (c.log ? c.log : "null");
        EXPECT_EQ(s.minimum, c.minimum) << (c.level ? c.level : "null");
    }
    EXPECT_EQ(KsLogLineForTesting("host", 42, L::Warning, "a\nb"), "host[42] warning: a\\nb\n");
    EXPECT_EQ(KsLogLineForTesting("host", 7, L::Error, ""), "host[7] error: \n");
}

TEST(SysLog, CaptureReceivesEntriesUnescapedAndReplacesTheOutput) {
    std::vector<std::pair<SysLogLevel, std::string>> seen;
    SysLogSetCaptureForTesting([&](SysLogLevel level, const std::string& text) { seen.emplace_back(level, text); });
    SysLog(SysLogLevel::Warning, "a\nb");
    // Removed before the assertions, because the callback refers to the local vector and a failed
    // ASSERT returns at once.
    SysLogSetCaptureForTesting(nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, SysLogLevel::Warning);
    EXPECT_EQ(seen[0].second, "a\nb");
}

// Run as its own process by the test below, with the switches in its environment.
TEST(KsLog, ChildWritesOneEntryPerLevel) {
    if (!getenv("VX_LOG_CHILD")) GTEST_SKIP() << "runs inside LevelAndDestinationSwitchesFilterTheOutput";
    for (KsLogLevel l :
         {KsLogLevel::Debug, KsLogLevel::Info, KsLogLevel::Notice, KsLogLevel::Warning, KsLogLevel::Error})
        KsLogWrite(l, std::string("entry ") + KsLogLevelName(l));
}

TEST(KsLog, LevelAndDestinationSwitchesFilterTheOutput) {
    struct Case {
        std::string environment;
        std::string levels;  // the levels of the entries written to standard error
    } cases[] = {
        {"", "debug info notice warning error"},
        {"VEXILO_LOG_LEVEL=info", "info notice warning error"},
        {"VEXILO_LOG_LEVEL=warning", "warning error"},
        {"VEXILO_LOG=stderr VEXILO_LOG_LEVEL=Error", "error"},
        {"VEXILO_LOG_LEVEL=debug", "debug info notice warning error"},
        {"VEXILO_LOG=none", ""},
        {"VEXILO_LOG=none VEXILO_LOG_LEVEL=debug", ""},
    };
    vxtest::TempDir dir;
    for (const Case& c : cases) {
        std::string err = dir.str() + "/err";
        // env first removes inherited switches, so the child sees just those of the case. The path
        // names this process by its ID because /proc/self would mean the process that opens it.
        // The child's test report on standard output is dropped.
        int status = vxtest::runCommand("env -u VEXILO_LOG -u VEXILO_LOG_LEVEL VX_LOG_CHILD=1 " + c.environment +
                                        " /proc/" + std::to_string(getpid()) +
                                        "/exe --gtest_filter=KsLog.ChildWritesOneEntryPerLevel >/dev/null 2>" + err);
        ASSERT_EQ(status, 0) << c.environment;
        std::string levels;
        std::string text = vxtest::readFile(err);
        // Collects the level between "] " and ": entry ": a line "name[12] info: entry info" adds
        // "info". Levels are joined by spaces in the order written.
        for (size_t at = 0; (at = text.find("] ", at)) != std::string::npos; at += 2) {
            size_t colon = text.find(": entry ", at);
            if (colon == std::string::npos) break;
            levels += (levels.empty() ? "" : " ") + text.substr(at + 2, colon - at - 2);
        }
        EXPECT_EQ(levels, c.levels) << c.environment << ": " << text;
    }
}
