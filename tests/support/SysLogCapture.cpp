/*
 * Collects system log texts through a testing hook, under a mutex since the queries may run beside
 * the logging. The rerun helper builds a shell command that starts this same executable with a
 * filter for the current test, and turns the child's result into expectations of the parent's
 * test.
 */
#include "tests/support/SysLogCapture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/Sys/SysLog.h"
#include "tests/support/TestSupport.h"

namespace vxtest {

SysLogCapture::SysLogCapture() {
    SysLogSetCaptureForTesting([this](KsLogLevel, const std::string& text) {
        std::lock_guard<std::mutex> hold(lock_);
        lines_.push_back(text);
    });
}

// The hook's function holds a pointer to this object, so it is replaced before the members go. An
// earlier capture is not put back, so captures do not nest.
SysLogCapture::~SysLogCapture() { SysLogSetCaptureForTesting({}); }

std::vector<std::string> SysLogCapture::lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
}

bool SysLogCapture::contains(const std::string& line) const {
    for (const std::string& l : lines())
        if (l == line) return true;
    return false;
}

size_t SysLogCapture::countContaining(const std::string& text) const {
    size_t n = 0;
    for (const std::string& l : lines())
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

void SysLogCapture::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.clear();
}

bool rerunInChildProcess(const char* marker, const std::vector<std::string>& unset, const std::string& environment) {
    if (getenv(marker)) return false;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // No defaults file of the user's takes part.
    TempDir config;
    std::string command = "env";
    for (const std::string& name : unset) command += " -u " + name;
    // The parent's pid is spelled out because /proc/self/exe would name env by the time it is
    // resolved. The parent waits in pclose(), so the entry stays valid.
    command += std::string(" ") + marker + "=1 XDG_CONFIG_HOME=" + config.str() + " " + environment + " /proc/" +
               std::to_string(getpid()) + "/exe --gtest_filter='" + test->test_suite_name() + "." + test->name() +
               "' 2>&1";
    FILE* child = popen(command.c_str(), "r");
    EXPECT_NE(child, nullptr);
    // Still true after a failure, so that the caller does not run the test body in this process.
    if (!child) return true;
    std::string output;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, child)) output.append(buffer, n);
    EXPECT_EQ(pclose(child), 0) << output;
    // A zero status is not enough: a run whose filter matches nothing, or whose test is skipped,
    // can end with it too.
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    return true;
}

}  // namespace vxtest
