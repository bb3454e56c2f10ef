/*
 * Draws OpenGL content with predictable results and reads back state and pixels, so that tests can
 * tell how a renderer ran their patches. The drawing methods hold the platform context's lock
 * while they issue GL calls, and draw into whatever viewport the caller has set. What they observe
 * goes into public members that a test reads after rendering, while drawn colours are checked
 * through a snapshot image.
 */
#include "RenderTestSupport.h"

#include <mutex>
#include "platform/Dy/DyImage.h"

#include "platform/Ks/core/KsFormat.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXPatchRenderingInfo.h"

VX_REGISTER_PATCH_CLASS(RClear)
VX_REGISTER_PATCH_CLASS(RDepthQuads)
VX_REGISTER_PATCH_CLASS(RHeavyFirstFrame)
VX_REGISTER_PATCH_CLASS(RStates)
VX_REGISTER_PATCH_CLASS(RListener)
VX_REGISTER_PATCH_CLASS(RImageSource)

namespace {

// Keeps the handle it locked, so that the destructor unlocks that same context on every way out of
// the scope.
class Lock {
public:
    explicit Lock(VXContext* context) : c_(vxtest::platformContextOf(ksCast<VXOpenGLContext>(context))) {
        ZGLLockContext(c_);
    }
    ~Lock() { ZGLUnlockContext(c_); }

private:
    ZGLContextObj c_;
};

}  // namespace

bool RClear::execute(VXContext* context, double, const KsDictionary&) {
    flagsSeen = _renderingInfo() ? _renderingInfo()->flags : 0;
    Lock lock(context);
    double r, g, b, a;
    inputColor->getRGBA(&r, &g, &b, &a);
    glClearColor(GLfloat(r), GLfloat(g), GLfloat(b), GLfloat(a));
    glClear(GL_COLOR_BUFFER_BIT);
    const GLint rows = GLint(inputTopRows->indexValue());
    if (rows > 0) {
        GLint vp[4];
        glGetIntegerv(GL_VIEWPORT, vp);
        const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        GLint box[4];
        glGetIntegerv(GL_SCISSOR_BOX, box);
        // glClear ignores the viewport but obeys the scissor box, and GL counts rows from the
        // bottom: with a 64 by 48 viewport at the origin and 10 rows, the box starts at y 38.
        glEnable(GL_SCISSOR_TEST);
        glScissor(vp[0], vp[1] + vp[3] - rows, vp[2], rows);
        inputTopColor->getRGBA(&r, &g, &b, &a);
        glClearColor(GLfloat(r), GLfloat(g), GLfloat(b), GLfloat(a));
        glClear(GL_COLOR_BUFFER_BIT);
        glScissor(box[0], box[1], box[2], box[3]);
        if (!scissor) glDisable(GL_SCISSOR_TEST);
    }
    return true;
}

bool RHeavyFirstFrame::execute(VXContext* context, double, const KsDictionary&) {
    // A set fence marks the heavy frame as done, so later calls leave before taking the lock.
    if (fence) return true;
    Lock lock(context);
    vxtest::IdentityMatrices identity;
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBegin(GL_QUADS);
    glColor4f(0.01f, 0.01f, 0.01f, 0.01f);
    for (int i = 0; i < 100; ++i) glVertex2f(-1, -1), glVertex2f(1, -1), glVertex2f(1, 1), glVertex2f(-1, 1);
    glEnd();
    glDisable(GL_BLEND);
    identity.pop();
    // Issued after the quads, so it signals only once the GPU has finished them.
    fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    return true;
}

bool RDepthQuads::execute(VXContext* context, double, const KsDictionary&) {
    Lock lock(context);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    vxtest::IdentityMatrices identity;
    glBegin(GL_QUADS);
    glColor4f(1, 0, 0, 1);
    // With identity matrices and the default depth range, z -0.5 lands at depth 0.25 and 0.5 at
    // 0.75, so blue fails GL_LESS against red. Without a depth buffer the test passes and blue
    // covers red.
    for (float z : {-0.5f}) {
        glVertex3f(-1, -1, z), glVertex3f(1, -1, z), glVertex3f(1, 1, z), glVertex3f(-1, 1, z);
    }
    glColor4f(0, 0, 1, 1);
    for (float z : {0.5f}) {
        glVertex3f(-1, -1, z), glVertex3f(1, -1, z), glVertex3f(1, 1, z), glVertex3f(-1, 1, z);
    }
    glEnd();
    identity.pop();
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glColor4f(1, 1, 1, 1);
    return true;
}

bool RStates::execute(VXContext* context, double, const KsDictionary&) {
    Lock lock(context);
    GLint src = 0, dst = 0, mask = 0, cull = 0, func = 0;
    glGetIntegerv(GL_BLEND_SRC, &src);
    glGetIntegerv(GL_BLEND_DST, &dst);
    glGetIntegerv(GL_DEPTH_WRITEMASK, &mask);
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    glGetIntegerv(GL_CULL_FACE_MODE, &cull);
    GLfloat c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    seen = {KsFormat("blend %i %#x %#x alpha test %i", int(glIsEnabled(GL_BLEND)), src, dst,
                     int(glIsEnabled(GL_ALPHA_TEST))),
            KsFormat("depth %i mask %i func %#x", int(glIsEnabled(GL_DEPTH_TEST)), mask, func),
            KsFormat("cull %i %#x", int(glIsEnabled(GL_CULL_FACE)), cull),
            KsFormat("color %.2f %.2f %.2f %.2f", c[0], c[1], c[2], c[3])};
    return true;
}

namespace vxtest {

void registerRenderTestPatches() {
    static std::once_flag once;
    std::call_once(once, [] {
        VXNodeManager* registry = VXPatchRegistry::patchManager();
        registry->registerNodeWithClass(RClear::staticClass());
        registry->registerNodeWithClass(RDepthQuads::staticClass());
        registry->registerNodeWithClass(RStates::staticClass());
    });
}

std::vector<int> pixelOf(const DyImage* image, size_t x, size_t y) {
    // Rows may be padded, hence bytesPerRow: at 256 bytes a row, pixel (2, 1) starts at byte 264.
    // Neither x nor y is range-checked.
    const uint8_t* p = image->pixels().data() + y * image->bytesPerRow() + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace vxtest
