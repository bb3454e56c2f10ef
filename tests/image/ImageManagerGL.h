#pragma once
// The fixture of the image tests that need OpenGL: an image manager over a unique context on the
// software rasteriser, and the context of the test's thread. A fixture made with `keepsState`
// also checks that the thread context's OpenGL state is as the test found it.
#include <memory>

#include <gtest/gtest.h>

#include "image/VXImageManager.h"
#include "render/VXZGLContext.h"
#include "tests/support/GLStateSnapshot.h"
#include "tests/support/GLTestSupport.h"

namespace vxtest {

class ImageManagerGL : public ::testing::Test {
protected:
    explicit ImageManagerGL(bool keepsState = false) : keepsState_(keepsState) {}

    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        root = VXZGLContext::createUniqueContextWithOptions(nullptr);
        ASSERT_TRUE(root);
        manager = VXImageManager::makeWithOpenGLContext(root.get(), nullptr);
        prepare(manager.get());
        thread = manager->openGLContextForCurrentThread();
        ASSERT_TRUE(thread);
        if (keepsState_) before_ = std::make_unique<GLStateSnapshot>(thread->ZGLContext());
    }
    void TearDown() override {
        if (before_) {
            EXPECT_EQ(before_->differencesFrom(GLStateSnapshot(thread->ZGLContext())), "");
        }
    }
    // Settings of the manager made before the thread's context is.
    virtual void prepare(VXImageManager*) {}

    Ref<VXZGLContext> root;
    Ref<VXImageManager> manager;
    VXZGLContext* thread = nullptr;

private:
    bool keepsState_;
    std::unique_ptr<GLStateSnapshot> before_;
};

}  // namespace vxtest
