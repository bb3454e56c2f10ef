/*
 * Clears whichever of the colour and depth buffers are switched on, under the context lock. Each
 * clear value is read before it is changed and put back after the single glClear call. The two
 * switches are saved with the patch's state and come back through their setters, so a restored
 * change is reported like any other.
 */
#include "patches/visual/VXClear.h"

#include "patches/common/VXVisualSupport.h"

VX_REGISTER_PATCH_CLASS(VXClear)

bool VXClear::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXRenderingPatch::initWithIdentifier(identifier)) return false;
    inputColor->setRGBA(0, 0, 0, 0);
    return true;
}

bool VXClear::setup(VXContext* context) { return ksCast<VXOpenGLContext>(context) != nullptr; }

void VXClear::setClearsColorBuffer(bool on) {
    if (on == clearsColor_) return;
    clearsColor_ = on;
    stateUpdated();
}

void VXClear::setClearsDepthBuffer(bool on) {
    if (on == clearsDepth_) return;
    clearsDepth_ = on;
    stateUpdated();
}

std::optional<KsDictionary> VXClear::state() const {
    std::optional<KsDictionary> state = VXRenderingPatch::state();
    if (!state) return state;
    state->set("clearColorBuffer", KsValue(clearsColor_));
    state->set("clearDepthBuffer", KsValue(clearsDepth_));
    return state;
}

bool VXClear::setState(const KsDictionary& state) {
    const bool ok = VXRenderingPatch::setState(state);
    // A missing key leaves its switch as it was.
    if (std::optional<bool> on = state.findBool("clearColorBuffer")) setClearsColorBuffer(*on);
    if (std::optional<bool> on = state.findBool("clearDepthBuffer")) setClearsDepthBuffer(*on);
    return ok;
}

bool VXClear::execute(VXContext* context, double, const KsDictionary&) {
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return false;
    {
        VXVisualGLLock lock(platform);
        GLbitfield mask = 0;
        GLfloat savedColor[4] = {};
        GLdouble savedDepth = 1;
        if (clearsColor_) {
            glGetFloatv(GL_COLOR_CLEAR_VALUE, savedColor);
            double r, g, b, a;
            inputColor->getRGBA(&r, &g, &b, &a);
            // The colour is premultiplied: (1, 0.5, 0) with alpha 0.5 clears to (0.5, 0.25, 0,
            // 0.5).
            glClearColor(GLfloat(r * a), GLfloat(g * a), GLfloat(b * a), GLfloat(a));
            mask |= GL_COLOR_BUFFER_BIT;
        }
        if (clearsDepth_) {
            glGetDoublev(GL_DEPTH_CLEAR_VALUE, &savedDepth);
            glClearDepth(1.0);
            mask |= GL_DEPTH_BUFFER_BIT;
        }
        // With both switches off the mask is 0 and this call clears nothing. The saved values may
        // be put back only after it, since glClear uses the values in force when it is called.
        glClear(mask);
        if (clearsDepth_) glClearDepth(savedDepth);
        if (clearsColor_) glClearColor(savedColor[0], savedColor[1], savedColor[2], savedColor[3]);
    }
    return VXPatchCheckForGLError(this);
}
