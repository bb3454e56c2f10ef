/*
 * Draws the background as four textured quadrants that meet at the centre of the area, with
 * texture coordinates turned by an angle taken from the time. The angle is computed afresh in
 * execute() from the speed and the time, so no rotation is stored between frames. Depth clear
 * value, model view matrix and port settings are each put back after use. The depth buffer option
 * is the one setting kept in the saved state.
 */
#include "patches/visual/VXPsychedelic.h"

#include <cmath>

#include "patches/common/VXVisualSupport.h"

VX_REGISTER_PATCH_CLASS(VXPsychedelic)

bool VXPsychedelic::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputSpeed->setDoubleValue(0.1);
    inputScale->setMinDoubleValue(0);
    inputScale->setDoubleValue(1);
    return true;
}

// The cast fails for any context that is not an OpenGL one, which lets execute() use the cast
// result without a check.
bool VXPsychedelic::setup(VXContext* context) { return ksCast<VXOpenGLContext>(context) != nullptr; }

void VXPsychedelic::setClearsDepthBuffer(bool on) {
    if (on == clearDepthBuffer_) return;
    clearDepthBuffer_ = on;
    stateUpdated();
}

std::optional<KsDictionary> VXPsychedelic::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (state) state->set("clearDepthBuffer", KsValue(clearDepthBuffer_));
    return state;
}

// A state without the key leaves the current setting as it is.
bool VXPsychedelic::setState(const KsDictionary& state) {
    const bool ok = VXPatch::setState(state);
    if (std::optional<bool> on = state.findBool("clearDepthBuffer")) setClearsDepthBuffer(*on);
    return ok;
}

bool VXPsychedelic::execute(VXContext* context, double time, const KsDictionary&) {
    auto* gl = ksCast<VXOpenGLContext>(context);
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return false;
    const DyRect bounds = gl->fullBounds();
    const float x = float(bounds.origin.x), y = float(bounds.origin.y), w = float(bounds.size.width),
                h = float(bounds.size.height);
    const double angle = 2 * M_PI * inputSpeed->doubleValue() * time;
    const float c = float(std::cos(angle)), s = float(std::sin(angle)), k = float(inputScale->doubleValue());
    // These are the corners of a unit square turned by the angle and divided by the scale. At
    // angle 0 and scale 1 they are (0,0), (0,1), (1,0) and (1,1); scale 2 halves them, so the
    // image looks twice as large.
    const GLfloat t00[2] = {0, 0}, t01[2] = {-s / k, c / k}, t10[2] = {c / k, s / k},
                  t11[2] = {(c - s) / k, (s + c) / k};
    const float xm = x + w / 2, ym = y + h / 2;
    VXVisualGLLock lock(platform);
    if (clearDepthBuffer_) {
        // The clear value is global GL state, so it is saved and put back for whoever clears next.
        GLdouble saved = 1;
        glGetDoublev(GL_DEPTH_CLEAR_VALUE, &saved);
        glClearDepth(1.0);
        glClear(GL_DEPTH_BUFFER_BIT);
        glClearDepth(saved);
    }
    double savedModelView[16];
    VXVisualPushModelView(gl, savedModelView);
    glLoadIdentity();
    // Copies the identity into the context's own record, so that it agrees with GL while the ports
    // are set.
    glGetDoublev(GL_MODELVIEW_MATRIX, gl->matrices().modelView);
    glNormal3f(0, 0, 1);
    inputColor->setOnOpenGLContext(context);
    inputImage->setOnOpenGLContext(context);
    inputBlending->setOnOpenGLContext(context);
    // Four strips of four vertices; each quadrant starts the texture at the centre of the area.
    const GLfloat vertices[32] = {xm, ym, xm, y + h, x + w, ym, x + w, y + h,  //
                                  x,  ym, x,  y + h, xm,    ym, xm,    y + h,  //
                                  xm, y,  xm, ym,    x + w, y,  x + w, ym,     //
                                  x,  y,  x,  ym,    xm,    y,  xm,    ym};
    // One entry per vertex above. Vertices shared by two quadrants get the same coordinates, which
    // gives the mirroring without seams: the centre is t00 in all four strips.
    const GLfloat* order[16] = {t00, t01, t10, t11, t10, t11, t00, t01, t01, t00, t11, t10, t11, t10, t01, t00};
    GLfloat coordinates[32];
    for (int v = 0; v < 16; ++v) {
        coordinates[2 * v] = order[v][0];
        coordinates[2 * v + 1] = order[v][1];
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    glTexCoordPointer(2, GL_FLOAT, 0, coordinates);
    for (int quadrant = 0; quadrant < 4; ++quadrant) glDrawArrays(GL_TRIANGLE_STRIP, 4 * quadrant, 4);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    // The arrays live on this stack frame, so GL must not keep pointers to them.
    glVertexPointer(4, GL_FLOAT, 0, nullptr);
    glTexCoordPointer(4, GL_FLOAT, 0, nullptr);
    inputBlending->unsetOnOpenGLContext(context);
    inputImage->unsetOnOpenGLContext(context);
    inputColor->unsetOnOpenGLContext(context);
    VXVisualPopModelView(gl, savedModelView);
    return VXPatchCheckForGLError(this);
}
