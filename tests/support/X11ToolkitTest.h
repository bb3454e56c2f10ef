#pragma once
// Suites on a private Xvfb server, driven by xdotool: the server lives for the suite. Tests skip
// without Xvfb or xdotool.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/KsApp/KsApplication.h"
#include "tests/support/X11TestSupport.h"

namespace vxtest {

// A suite on a private Xvfb server that lives for the suite, for tests that drive programs or
// windows with xdotool.
class X11ServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new XvfbServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // Why a test of the suite cannot run here; empty when it can.
    static std::string x11SkipReason() {
        if (!server_->skipReason().empty()) return server_->skipReason();
        if (!onPath("xdotool")) return "xdotool is not installed (scripts/install-deps.sh installs it)";
        return {};
    }
    static inline XvfbServer* server_ = nullptr;
};

// Each test runs with an application on the x11 backend.
class X11ToolkitTest : public X11ServerTest {
protected:
    static void SetUpTestSuite() {
        X11ServerTest::SetUpTestSuite();
        setenv("VEXILO_UI_BACKEND", "x11", 1);
    }
    static void TearDownTestSuite() {
        unsetenv("VEXILO_UI_BACKEND");
        X11ServerTest::TearDownTestSuite();
    }
    void SetUp() override {
        if (std::string why = x11SkipReason(); !why.empty()) GTEST_SKIP() << why;
        KsApplication::setShared(makeRef<KsApplication>("x11"));
    }
    void TearDown() override { KsApplication::setShared(nullptr); }
};

}  // namespace vxtest
