/*
 * Render-state ports that change one part of the fixed-function OpenGL state for drawing and put
 * it back afterwards. A set method reads the port's index, locks the context, saves the current
 * values in the port's fields and applies its own; the matching unset writes them back. `applied_`
 * links the two: zero means there is nothing to restore. A port holds one set of saved values, so
 * each set needs its unset before the next set. The colour port is simpler: it sets the current
 * colour and saves nothing.
 */
#include "render/VXOpenGLPorts.h"

#include "platform/ZGL/ZGL.h"
#include "render/VXOpenGLContext.h"
#include "render/VXZGLContext.h"

KS_DEFINE_CLASS(VXOpenGLPort_Blending, VXIndexPort, ksFactory<VXOpenGLPort_Blending>())
KS_REGISTER_CLASS(VXOpenGLPort_Blending)
KS_DEFINE_CLASS(VXOpenGLPort_ZBuffer, VXIndexPort, ksFactory<VXOpenGLPort_ZBuffer>())
KS_REGISTER_CLASS(VXOpenGLPort_ZBuffer)
KS_DEFINE_CLASS(VXOpenGLPort_Culling, VXIndexPort, ksFactory<VXOpenGLPort_Culling>())
KS_REGISTER_CLASS(VXOpenGLPort_Culling)
KS_DEFINE_CLASS(VXOpenGLPort_Color, VXColorPort, ksFactory<VXOpenGLPort_Color>())
KS_REGISTER_CLASS(VXOpenGLPort_Color)

VXOpenGLPort::~VXOpenGLPort() = default;

namespace {

// The platform context of the consumer's OpenGL context, locked for the lifetime of the guard;
// null (and nothing to do) on any other context.
class PortLock {
public:
    // GL calls name no context and act on the one current on the thread, so that must be the
    // context locked here.
    explicit PortLock(VXContext* context) {
        auto* gl = ksCast<VXOpenGLContext>(context);
        c_ = gl && gl->openGLContext() ? gl->openGLContext()->ZGLContext() : nullptr;
        if (c_) ZGLLockContext(c_);
    }
    ~PortLock() {
        if (c_) ZGLUnlockContext(c_);
    }
    // A copy would unlock the same context a second time.
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;
    explicit operator bool() const { return c_ != nullptr; }

private:
    ZGLContextObj c_ = nullptr;
};

GLint getInteger(GLenum name) {
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
}

}  // namespace

// ---- blending ----

VXOpenGLPort_Blending::VXOpenGLPort_Blending() {
    setMaxIndexValue(2);
    _setFlags(kVXPortFlagRenderState);
}

// Index 1 draws over, index 2 adds. Half-transparent red, premultiplied to (0.5, 0, 0, 0.5), on
// opaque blue gives (0.5, 0, 0.5) with 1 and (0.5, 0, 1) with 2.
void VXOpenGLPort_Blending::setOnOpenGLContext(VXContext* context) {
    applied_ = 0;
    const uint64_t index = indexValue();
    if (index == 0) return;
    PortLock lock(context);
    if (!lock) return;
    // Recorded only once the lock is held, so unset never restores values that were not saved.
    applied_ = index;
    enabled_ = glIsEnabled(GL_BLEND);
    if (!enabled_) glEnable(GL_BLEND);
    sourceFunction_ = getInteger(GL_BLEND_SRC);
    destFunction_ = getInteger(GL_BLEND_DST);
    // Colours are premultiplied by alpha.
    glBlendFunc(GL_ONE, index == 1 ? GL_ONE_MINUS_SRC_ALPHA : GL_ONE);
    testingEnabled_ = glIsEnabled(GL_ALPHA_TEST);
    if (!testingEnabled_) glEnable(GL_ALPHA_TEST);
    alphaFunc_ = getInteger(GL_ALPHA_TEST_FUNC);
    glGetDoublev(GL_ALPHA_TEST_REF, &alphaRef_);
    // Fragments with alpha of 0.01 or less are dropped before the depth test, so they leave no
    // depth behind either.
    glAlphaFunc(GL_GREATER, 0.01f);
}

void VXOpenGLPort_Blending::unsetOnOpenGLContext(VXContext* context) {
    if (applied_ == 0) return;
    applied_ = 0;
    PortLock lock(context);
    if (!lock) return;
    glBlendFunc(GLenum(sourceFunction_), GLenum(destFunction_));
    if (!enabled_) glDisable(GL_BLEND);
    glAlphaFunc(GLenum(alphaFunc_), GLfloat(alphaRef_));
    if (!testingEnabled_) glDisable(GL_ALPHA_TEST);
}

// ---- depth ----

VXOpenGLPort_ZBuffer::VXOpenGLPort_ZBuffer() {
    setMaxIndexValue(2);
    _setFlags(kVXPortFlagRenderState);
}

// Index 1 tests and writes depth; index 2 only tests, so what it draws does not hide later
// drawing.
void VXOpenGLPort_ZBuffer::setOnOpenGLContext(VXContext* context) {
    applied_ = 0;
    const uint64_t index = indexValue();
    if (index == 0) return;
    PortLock lock(context);
    if (!lock) return;
    applied_ = index;
    enabled_ = glIsEnabled(GL_DEPTH_TEST);
    // OpenGL writes no depth while the test is off, whatever the mask says.
    if (!enabled_) glEnable(GL_DEPTH_TEST);
    function_ = getInteger(GL_DEPTH_FUNC);
    glDepthFunc(GL_LEQUAL);
    GLboolean mask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    mask_ = mask;
    glDepthMask(index == 1 ? GL_TRUE : GL_FALSE);
}

void VXOpenGLPort_ZBuffer::unsetOnOpenGLContext(VXContext* context) {
    if (applied_ == 0) return;
    applied_ = 0;
    PortLock lock(context);
    if (!lock) return;
    glDepthMask(GLboolean(mask_));
    glDepthFunc(GLenum(function_));
    if (!enabled_) glDisable(GL_DEPTH_TEST);
}

// ---- culling ----

VXOpenGLPort_Culling::VXOpenGLPort_Culling() {
    setMaxIndexValue(2);
    _setFlags(kVXPortFlagRenderState);
}

// Index 1 drops back faces, index 2 front faces. Which winding counts as front is left as the
// context has it.
void VXOpenGLPort_Culling::setOnOpenGLContext(VXContext* context) {
    applied_ = 0;
    const uint64_t index = indexValue();
    if (index != 1 && index != 2) return;
    PortLock lock(context);
    if (!lock) return;
    applied_ = index;
    enabled_ = glIsEnabled(GL_CULL_FACE);
    if (!enabled_) glEnable(GL_CULL_FACE);
    mode_ = getInteger(GL_CULL_FACE_MODE);
    glCullFace(index == 1 ? GL_BACK : GL_FRONT);
}

void VXOpenGLPort_Culling::unsetOnOpenGLContext(VXContext* context) {
    if (applied_ == 0) return;
    applied_ = 0;
    PortLock lock(context);
    if (!lock) return;
    glCullFace(GLenum(mode_));
    if (!enabled_) glDisable(GL_CULL_FACE);
}

// ---- colour ----

VXOpenGLPort_Color::VXOpenGLPort_Color() { _setFlags(kVXPortFlagRenderState); }

void VXOpenGLPort_Color::setOnOpenGLContext(VXContext* context) { setPrimaryOnOpenGLContext(context); }

void VXOpenGLPort_Color::setPrimaryOnOpenGLContext(VXContext* context) {
    PortLock lock(context);
    if (!lock) return;
    double r, g, b, a;
    getRGBA(&r, &g, &b, &a);
    // Premultiplied to suit the blending port's GL_ONE source factor: (1, 0.5, 0, 0.5) becomes
    // (0.5, 0.25, 0, 0.5).
    glColor4f(GLfloat(r * a), GLfloat(g * a), GLfloat(b * a), GLfloat(a));
}
