#pragma once
// A suite of toolkit windows on a private Xvfb server, driven by xdotool: the server lives for the
// suite, each test runs with an application on the x11 backend. Skips without Xvfb or xdotool.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/KsApp/KsApplication.h"
#include "tests/support/X11TestSupport.h"

namespace vxtest {

class X11ToolkitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new XvfbServer();
        setenv("VEXILO_UI_BACKEND", "x11", 1);
    }
    static void TearDownTestSuite() {
        unsetenv("VEXILO_UI_BACKEND");
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_->skipReason().empty()) GTEST_SKIP() << server_->skipReason();
        if (!onPath("xdotool")) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps.sh installs it)";
        KsApplication::setShared(makeRef<KsApplication>("x11"));
    }
    void TearDown() override { KsApplication::setShared(nullptr); }
    static inline XvfbServer* server_ = nullptr;
};

}  // namespace vxtest
