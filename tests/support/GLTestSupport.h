#pragma once
// Helpers of the suites that draw: every OpenGL test runs on Mesa's software rasteriser through
// the surfaceless EGL platform, and fails with the reason when EGL cannot come up.
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/ZGL/ZGL.h"

namespace vxtest {

// Asserts (fatally, in the calling test) that the process EGL display is up.
#define VX_ASSERT_GL_AVAILABLE()                                                             \
    do {                                                                                     \
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);                                             \
        const char* vxReason = ZGLDisplayFailureReason();                                    \
        ASSERT_EQ(vxReason, nullptr) << "OpenGL through EGL is not available: " << vxReason; \
    } while (0)

// Sets identity projection and model-view matrices, and restores both on pop() or at the end of
// its scope.
class IdentityMatrices {
public:
    IdentityMatrices() {
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
    }
    ~IdentityMatrices() { pop(); }
    void pop() {
        if (popped_) return;
        popped_ = true;
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
    }

private:
    bool popped_ = false;
};

}  // namespace vxtest
