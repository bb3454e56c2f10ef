/*
 * Checks the text that the import log writes, the switches that turn its levels on, and what
 * assertions and crashes leave behind. Most tests open a SystemLog, call the macros or functions,
 * and compare the captured lines with the full expected text. The switches are cached per process,
 * so a test that depends on their first reading runs in a child process, and one that changes
 * preferences resets the cache. The crash test checks its buffers from a signal handler, because
 * the process does not survive the call.
 */
#include <csignal>
#include <cstdarg>
#include <string>

#include <gtest/gtest.h>

#include "platform/Ks/files/KsUserDefaults.h"
#include "sceneio/core/TVXIOLog.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"

using vxtest::SystemLog;

namespace {

// Gives the functions that take a va_list something to read: the variable arguments are collected
// here and handed on. The list is valid only between va_start and va_end, so f is called in
// between.
void logv(void (*f)(const char*, int, const char*, const char*, va_list), const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    f(__FILE__, __LINE__, __func__, format, arguments);
    va_end(arguments);
}

}  // namespace

TEST(ImportLog, ErrorsAreAlwaysWrittenAndTheOtherLevelsAreOffByDefault) {
    // The defaults can be seen only where no switch has been read yet, hence the separate process.
    // When the call reports true, the checks are left to that process.
    if (vxtest::rerunInChildProcess("")) return;
    SystemLog log;
    EXPECT_FALSE(TVXIOShouldLogWarn());
    EXPECT_FALSE(TVXIOShouldLog());
    TVXIO_LOG_ERROR("mesh %s has %d sources", "g", 3);
    TVXIO_LOG_WARNING("not %s", "written");
    TVXIO_LOG_DEBUG("nor %s", "this");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kemova IO: error, mesh g has 3 sources"});
}

TEST(ImportLog, EachSwitchCarriesItsPrefixAndIsReadOncePerProcess) {
    // Both switches must be set before anything reads them, so they are given to the child at its
    // start. One is written as a number and the other as a word, and both must count as on.
    if (vxtest::rerunInChildProcess("TVXIOEnableLogging=1 TVXIOEnableDebugLogging=YES")) return;
    SystemLog log;
    TVXIO_LOG_WARNING("w %@", KsValue("x"));
    TVXIO_LOG_DEBUG("d %.1f", 1.5);
    // Later changes are not seen: each switch was read at its first query.
    KsUserDefaults::standard().setValue("TVXIOEnableLogging", KsValue(false));
    // The preference now says false, but the warning still appears because the cached value is
    // used.
    TVXIO_LOG_WARNING("still");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Kemova IO: warning, w x", "Kemova IO: d 1.5", "Kemova IO: warning, still"}));
    KsUserDefaults::standard().removeValue("TVXIOEnableLogging");
}

// The key is tried with each kind of value. Any integer but 0 counts as true, 7 included, and a
// text that is neither boolean nor integer yields the default passed in.
TEST(ImportLog, PreferencesAreBooleansElseIntegersElseTheDefault) {
    KsUserDefaults& defaults = KsUserDefaults::standard();
    struct Case {
        KsValue value;
        bool defaultValue;
        bool expected;
    } cases[] = {
        {KsValue(true), false, true}, {KsValue(false), true, false}, {KsValue(1), false, true},
        {KsValue(0), true, false},    {KsValue(7), false, true},     {KsValue("text"), true, true},
    };
    for (const Case& c : cases) {
        defaults.setValue("TVXIOEnableLogging", c.value);
        EXPECT_EQ(TVXIOAppPreferencesBooleanValueForKey("TVXIOEnableLogging", c.defaultValue), c.expected)
            << c.value.description();
        // The function above reads the preference on each call, while the switch keeps its first
        // answer. Without the reset, the comparison below would test the value of an earlier case.
        TVXIOResetLogSwitchesForTesting();
        EXPECT_EQ(TVXIOShouldLogWarn(), TVXIOAppPreferencesBooleanValueForKey("TVXIOEnableLogging", false));
    }
    defaults.removeValue("TVXIOEnableLogging");
    TVXIOResetLogSwitchesForTesting();
    EXPECT_FALSE(TVXIOShouldLogWarn());
}

TEST(ImportLog, AssertionsNameExpressionMessageFileAndFunctionAndLetTheCallerGoOn) {
    SystemLog log;
    bool reached = false;
    const int answer =
        TVXIORaiseAssert("count > 0", "sceneio/conditioners/Deindexer.cpp", "execute", 42, "no %s", "geometry");
    reached = true;
    EXPECT_TRUE(reached);
    // The return value 0 lets an assertion stand inside a condition, as TVXIO_ASSERT does further
    // down.
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kemova IO: error, Assertion failure (count > 0) - no geometry - "
                                                    "file:sceneio/conditioners/Deindexer.cpp function:execute"});
    log.clear();
    EXPECT_FALSE(TVXIO_ASSERT(1 + 1 == 3, "arithmetic"));
    ASSERT_EQ(log.lines().size(), 1u);
    // The macro names this file as the compiler was given it: relative to the build folder or absolute.
    const std::string line = log.lines()[0];
    // rfind with position 0 matches only at the start of the line. The path after "file:" depends
    // on the build, so it is checked separately.
    EXPECT_EQ(line.rfind("Kemova IO: error, Assertion failure (1 + 1 == 3) - arithmetic - file:", 0), 0u) << line;
    EXPECT_NE(line.find("tests/sceneio/ImportLogTest.cpp function:TestBody"), std::string::npos) << line;
    EXPECT_EQ(line.find("file:../"), std::string::npos) << "the build folder's \"../\" is dropped";
    EXPECT_EQ(log.lines()[0].find(":42"), std::string::npos) << "the line is not written";
}

TEST(ImportLog, ArgumentListFormsWriteTheirPrefixes) {
    SystemLog log;
    logv(TVXIOLogvErr, "a %d", 1);
    logv(TVXIOLogvWarn, "b %s", "two");
    logv(TVXIOLogv, "c %03d", 3);
    logv(TVXIOLogv, nullptr);
    // Four calls give three lines: a null format writes nothing, not even the prefix.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Kemova IO: error, a 1", "Kemova IO: warning, b two", "Kemova IO: c 003"}));
}

// The text contains printf conversions and must come out character by character. Used as a format,
// each of them would ask for an argument that was not passed.
TEST(ImportLog, DocumentTextsAreArgumentsNeverFormats) {
    SystemLog log;
    const std::string hostile = "%s%s%n%@";
    TVXIO_LOG_ERROR("Vertices %s: index out of bounds", hostile);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kemova IO: error, Vertices %s%s%n%@: index out of bounds"});
}

TEST(ImportLogDeathTest, CrashFillsTheReportBuffersAndEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, whose failed expectations would not reach this one.
    // The handler therefore turns its checks into the exit code, 3 if both buffers are right and 4
    // if not. The message of 600 characters is longer than the buffers hold, so each must end up
    // cut to 511.
    EXPECT_EXIT(
        {
            const std::string message(600, 'm');
            std::signal(SIGABRT, [](int) {
                // The buffers as the crash reporter would read them.
                const bool info =
                    std::string(gTVXIOCrashReporterInfo).rfind("Assertion failure in f (file.cpp:7): m", 0) == 0 &&
                    std::string(gTVXIOCrashReporterInfo).size() == 511;
                const bool signature = std::string(gTVXIOCrashReporterSignature).rfind("[Kemova] f mmm", 0) == 0 &&
                                       std::string(gTVXIOCrashReporterSignature).size() == 511;
                // _Exit ends the process inside the handler, before abort can end it by the
                // signal, which would not count as an exit with a code.
                std::_Exit(info && signature ? 3 : 4);
            });
            TVXIOCrash("file.cpp", "f", 7, message.c_str());
        },
        ::testing::ExitedWithCode(3), "");
}
