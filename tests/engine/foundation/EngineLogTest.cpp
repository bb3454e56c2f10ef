/*
 * Checks what the engine's log and assertion macros write, which switches turn them on, and how
 * boolean preferences are read. Most tests create an EngineLog first and compare the captured
 * lines with exact text, so prefixes and punctuation count too. The warning and debug switches are
 * read once and then kept, so tests that depend on them call ranInChildProcess before anything
 * else. Crashes are examined in death tests, because TVXCrash ends the process.
 */
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/foundation/TVXLog.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "tests/engine/EngineTestSupport.h"

using vxtest::EngineLog;

namespace probe {

// The check of one engine function, as its source writes it.
void TVXEntityGetName(const void* entity) { TVX_CHECK_ARGUMENT(entity); }

}  // namespace probe

namespace {

// The macro puts the text of its condition into the logged line, so renaming a parameter here
// changes the message expected further down. Its value is the truth of the condition.
bool checkedSum(int count, int readStride, int read_length) {
    return TVX_ASSERT(count * readStride <= read_length, "Not enough room for the specified count & stride to read");
}

}  // namespace

TEST(EngineLog, ErrorsAreLoggedAndWarningsAndDebugMessagesAreOffByDefault) {
    if (vxtest::ranInChildProcess("")) return;
    EngineLog log;
    EXPECT_FALSE(TVXShouldLogWarn());
    EXPECT_FALSE(TVXShouldLog());
    // All three messages are sent, but only the error may show up. The other two must vanish
    // without leaving an empty line.
    TVX_LOG_ERROR("first %d", 1);
    TVX_LOG_WARNING("second %d", 2);
    TVX_LOG_DEBUG("third %d", 3);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kemova: error, first 1"});
}

TEST(EngineLog, SwitchesOnCarryTheirPrefixes) {
    if (vxtest::ranInChildProcess("TVXEnableLogging=YES TVXEnableDebugLogging=1")) return;
    EngineLog log;
    // %@ takes a KsValue and prints its description. The debug line below carries only the
    // program's prefix, with no word for its level.
    TVX_LOG_ERROR("e %@", KsValue("x"));
    TVX_LOG_WARNING("w %s", "y");
    TVX_LOG_DEBUG("d %.1f", 2.5);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Kemova: error, e x", "Kemova: warning, w y", "Kemova: d 2.5"}));
}

TEST(EngineLog, SwitchesAreReadOnceAndLaterChangesAreNotSeen) {
    if (vxtest::ranInChildProcess("")) return;
    KsUserDefaults& defaults = KsUserDefaults::standard();
    // Both values must be set before the first question about a switch, since that first answer is
    // the one that is kept.
    defaults.setValue("TVXEnableLogging", KsValue(2));
    defaults.setValue("TVXEnableDebugLogging", KsValue(0));
    EXPECT_TRUE(TVXShouldLogWarn()) << "an integer other than 0 is on";
    EXPECT_FALSE(TVXShouldLog());
    // Both settings are now turned round, yet the answers below stay as they were.
    defaults.setValue("TVXEnableLogging", KsValue(false));
    defaults.setValue("TVXEnableDebugLogging", KsValue(true));
    EXPECT_TRUE(TVXShouldLogWarn());
    EXPECT_FALSE(TVXShouldLog());
    defaults.removeAllValues();
}

TEST(EngineLog, PreferencesReadBooleansThenIntegersElseTheDefault) {
    KsUserDefaults& defaults = KsUserDefaults::standard();
    struct Case {
        KsValue value;
        bool defaultValue;
        // Integers count as on unless they are 0, so -1 gives true. Strings are not interpreted:
        // "YES" with a default of false gives false, and "1" gives true only because its default
        // is true.
        bool expected;
    } cases[] = {
        {KsValue(true), false, true}, {KsValue(false), true, false},    {KsValue(2), false, true},
        {KsValue(0), true, false},    {KsValue(-1), false, true},       {KsValue("YES"), false, false},
        {KsValue("1"), true, true},   {KsValue(KsArray{}), true, true},
    };
    for (const Case& c : cases) {
        defaults.setValue("TVXTestPreference", c.value);
        EXPECT_EQ(TVXAppPreferencesBooleanValueForKey("TVXTestPreference", c.defaultValue), c.expected)
            << c.value.description();
        // Both functions must agree on each value.
        EXPECT_EQ(TVXPreferencesBooleanValueForKey("TVXTestPreference", c.defaultValue), c.expected);
    }
    // With the key gone, the default decides again.
    defaults.removeValue("TVXTestPreference");
    EXPECT_TRUE(TVXAppPreferencesBooleanValueForKey("TVXTestPreference", true));
    EXPECT_FALSE(TVXAppPreferencesBooleanValueForKey(nullptr, false));
}

TEST(EngineLog, AssertionsLogOneLineInTheirFormatAndReturn) {
    EngineLog log;
    probe::TVXEntityGetName(nullptr);
    // Stops the test if the count is wrong, because the next line reads element 0.
    ASSERT_EQ(log.lines().size(), 1u);
    const std::string line = log.lines()[0];
    // rfind with position 0 tests for a prefix. The line is checked in two pieces because the
    // directory part of the file path depends on how the test is built.
    EXPECT_EQ(line.rfind("Kemova: error, Assertion failure (entity) - null argument - file:", 0), 0u) << line;
    EXPECT_NE(line.find("EngineLogTest.cpp function:TVXEntityGetName"), std::string::npos) << line;
    log.clear();
    // 4 * 8 is 32, more than 16, so this call fails and logs. 2 * 8 is exactly 16, which still
    // fits, so one line is expected in all.
    EXPECT_FALSE(checkedSum(4, 8, 16));
    EXPECT_TRUE(checkedSum(2, 8, 16));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("Assertion failure (count * readStride <= read_length) - Not enough room for the "
                                  "specified count & stride to read - file:"),
              std::string::npos);
}

TEST(EngineLog, TheEngineNamesItsSourceFilesBelowTheSourceTree) {
    // An engine source passes its own path; the build writes it relative to the tree.
    EngineLog log;
    // The 12 passed here does not appear in the logged line, while the file and the function do.
    TVXRaiseAssert("condition", "engine/core/TVXEntity.cpp", "TVXEntityGetName", 12, "null argument");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kemova: error, Assertion failure (condition) - null argument - "
                                                    "file:engine/core/TVXEntity.cpp function:TVXEntityGetName"});
}

TEST(EngineLog, DescriptionsAreCutToTheLimit) {
    EngineLog log;
    const std::string big(10000, 'x');
    TVX_LOG_ERROR("data %@ and %s", KsValue(big), big.c_str());
    ASSERT_EQ(log.lines().size(), 1u);
    const std::string line = log.lines()[0];
    // The description is cut, the C string is not.
    const std::string prefix = "Kemova: error, data ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u);
    // Finding the dots exactly this far in shows that the cut falls on the limit and not before or
    // after it.
    EXPECT_EQ(line.find("... and "), prefix.size() + kTVXLogDescriptionLimit);
    EXPECT_EQ(line.size(), prefix.size() + kTVXLogDescriptionLimit + std::string("... and ").size() + big.size());
    // A multi-byte character on the limit is not split.
    std::string accents;
    while (accents.size() < kTVXLogDescriptionLimit + 10) accents += "\xc3\xa9";
    const KsFormatArg one[] = {KsFormatArg(KsValue(accents))};
    EXPECT_EQ(TVXFormatLogMessageArgs("%@", one, 1), accents.substr(0, kTVXLogDescriptionLimit) + "...");
    // Widths and '*' arguments do not shift which argument is described.
    const KsFormatArg four[] = {KsFormatArg(3), KsFormatArg(7), KsFormatArg(KsValue("v")), KsFormatArg(1.0)};
    EXPECT_EQ(TVXFormatLogMessageArgs("%*d|%@|%%|%.2f", four, 4), "  7|v|%|1.00");
}

TEST(EngineLog, CrashFillsTheReportBuffersAndAborts) {
    // The handler replaces the abort's usual end: it writes both report buffers to standard error,
    // where the death test matches them. The expected text is a regular expression, hence the
    // escaped brackets.
    EXPECT_DEATH(
        {
            std::signal(SIGABRT, [](int) {
                ssize_t ignored = write(STDERR_FILENO, gTVXCrashReporterInfo, strlen(gTVXCrashReporterInfo));
                ignored = write(STDERR_FILENO, gTVXCrashReporterSignature, strlen(gTVXCrashReporterSignature));
                (void)ignored;
                // Leaves at once, so that control does not return from the handler into abort.
                _exit(1);
            });
            TVXCrash("engine/core/TVXNode.cpp", "TVXNodeAddChildNode", 42, "no parent");
        },
        "Assertion failure in TVXNodeAddChildNode \\(engine/core/TVXNode.cpp:42\\): no parent\n"
        "\\[Kemova\\] TVXNodeAddChildNode no parent");
    // A message of 2000 characters does not fit the signature buffer. A measured length of 511
    // shows that the text is cut and still ends with a terminator.
    EXPECT_DEATH(
        {
            std::signal(SIGABRT, [](int) {
                ssize_t ignored = write(STDERR_FILENO, "length ", 7);
                std::string n = std::to_string(strlen(gTVXCrashReporterSignature));
                ignored = write(STDERR_FILENO, n.data(), n.size());
                (void)ignored;
                _exit(1);
            });
            TVXCrash("f", "g", 1, std::string(2000, 'm').c_str());
        },
        "length 511");
}
