/*
 * Wraps the drawing of subpatches in changed render state: each execute notes the current state,
 * sets its own from the input ports, runs the subpatches and then puts the noted values back, even
 * when the subpatches failed. The colour mask and the fog change OpenGL directly, under a lock
 * that is held for the change and again for the restore, but not while the subpatches run. The
 * projection changes a value on the context object instead and needs no lock here. In all three
 * classes setup decides whether the context can be used before execute relies on it.
 */
#include "patches/visual/VXEnvironmentPatches.h"

#include <cstring>

#include "patches/common/VXVisualSupport.h"
#include "render/VXZGLContext.h"

VX_REGISTER_PATCH_CLASS(VXColorMask)
VX_REGISTER_PATCH_CLASS(VXProjection)
VX_REGISTER_PATCH_CLASS(VXFog)

namespace {

#ifndef GL_FOG_DISTANCE_MODE_NV
#define GL_FOG_DISTANCE_MODE_NV 0x855A
#define GL_EYE_RADIAL_NV 0x855B
#define GL_EYE_PLANE_ABSOLUTE_NV 0x855C
#endif

// Walks the indexed extension list and compares whole names, so a name that is only a prefix of
// another does not match. It needs a current GL context, which is why setup calls it under the
// lock. If the count query fails, count stays 0 and the answer is false.
bool hasExtension(const char* name) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const auto* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
        if (e && std::strcmp(e, name) == 0) return true;
    }
    return false;
}

}  // namespace

bool VXColorMask::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    for (VXBooleanPort* p : {inputRed, inputGreen, inputBlue, inputAlpha}) p->setBooleanValue(true);
    return true;
}

bool VXColorMask::setup(VXContext* context) { return ksCast<VXOpenGLContext>(context) != nullptr; }

bool VXColorMask::execute(VXContext* context, double time, const KsDictionary& arguments) {
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return false;
    GLboolean saved[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    {
        VXVisualGLLock lock(platform);
        glGetBooleanv(GL_COLOR_WRITEMASK, saved);
        // The ports replace the mask in force and are not combined with it. With red off in an
        // outer mask and on in an inner one, red is written inside the inner patch and is off
        // again after it.
        glColorMask(inputRed->booleanValue(), inputGreen->booleanValue(), inputBlue->booleanValue(),
                    inputAlpha->booleanValue());
    }
    const bool ok = executeSubpatches(time, arguments);
    {
        VXVisualGLLock lock(platform);
        glColorMask(saved[0], saved[1], saved[2], saved[3]);
    }
    // The mask is back in place before this point whatever the subpatches answered; GL errors are
    // checked only when they succeeded.
    return ok && VXPatchCheckForGLError(this);
}

bool VXProjection::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputFieldOfView->setMinDoubleValue(0);
    inputFieldOfView->setMaxDoubleValue(180);
    inputFieldOfView->setDoubleValue(60);
    return true;
}

bool VXProjection::setup(VXContext* context) { return ksCast<VXOpenGLContext>(context) != nullptr; }

bool VXProjection::execute(VXContext* context, double time, const KsDictionary& arguments) {
    auto* gl = ksCast<VXOpenGLContext>(context);
    if (!gl) return false;
    const float saved = gl->fieldOfView();
    gl->setFieldOfView(float(inputFieldOfView->doubleValue()));
    bool ok = false;
    // If no local context can be opened, the subpatches are skipped and the result is false, but
    // the field of view is still restored below.
    if (beginLocalContext()) {
        ok = executeSubpatches(time, arguments);
        endLocalContext();
    }
    gl->setFieldOfView(saved);
    return ok;
}

bool VXFog::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputType->setMaxIndexValue(2);
    inputColor->setRGBA(1, 1, 1, 1);
    inputDensity->setMinDoubleValue(0);
    inputDensity->setMaxDoubleValue(1);
    inputDensity->setDoubleValue(0.1);
    inputStart->setMinDoubleValue(0);
    inputEnd->setMinDoubleValue(0);
    inputEnd->setDoubleValue(50);
    inputQuality->setMaxIndexValue(1);
    inputQuality->setIndexValue(1);
    inputMode->setMaxIndexValue(2);
    return true;
}

bool VXFog::setup(VXContext* context) {
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return false;
    {
        VXVisualGLLock lock(platform);
        // Looked up once per setup and kept, so execute does not walk the extension list on every
        // frame. A missing extension does not make setup fail.
        modeSupported_ = hasExtension("GL_NV_fog_distance");
    }
    if (!modeSupported_)
        logMessage("Extension \"GL_NV_fog_distance\" is not supported: \"Distance Mode\" setting will have no effect");
    return true;
}

bool VXFog::execute(VXContext* context, double time, const KsDictionary& arguments) {
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return false;
    GLint savedMode = 0;
    {
        VXVisualGLLock lock(platform);
        // Must be matched by the glPopAttrib after the subpatches, so nothing between the two may
        // return early.
        glPushAttrib(GL_FOG_BIT);
        glEnable(GL_FOG);
        switch (inputType->indexValue()) {
            case 0:
                // Linear fog fades evenly from start to end: with 0 and 50, an object at distance
                // 25 keeps half of its own colour.
                glFogi(GL_FOG_MODE, GL_LINEAR);
                glFogf(GL_FOG_START, GLfloat(inputStart->doubleValue()));
                glFogf(GL_FOG_END, GLfloat(inputEnd->doubleValue()));
                break;
            case 1:
                glFogi(GL_FOG_MODE, GL_EXP);
                glFogf(GL_FOG_DENSITY, GLfloat(inputDensity->doubleValue()));
                break;
            default:
                glFogi(GL_FOG_MODE, GL_EXP2);
                glFogf(GL_FOG_DENSITY, GLfloat(inputDensity->doubleValue()));
                break;
        }
        double r, g, b, a;
        inputColor->getRGBA(&r, &g, &b, &a);
        // The colour is premultiplied by its alpha: white with alpha 0.5 becomes 0.5 in all four
        // components.
        const GLfloat color[4] = {GLfloat(r * a), GLfloat(g * a), GLfloat(b * a), GLfloat(a)};
        glFogfv(GL_FOG_COLOR, color);
        glHint(GL_FOG_HINT, inputQuality->indexValue() == 0 ? GL_FASTEST : GL_NICEST);
        if (modeSupported_) {
            glGetIntegerv(GL_FOG_DISTANCE_MODE_NV, &savedMode);
            // Indexed by the mode port, with a clamp that keeps the index inside the array. For a
            // point at (3, 0, -4) in eye space the modes measure 4, -4 and 5.
            const GLint modes[3] = {GL_EYE_PLANE_ABSOLUTE_NV, GL_EYE_PLANE, GL_EYE_RADIAL_NV};
            glFogi(GL_FOG_DISTANCE_MODE_NV, modes[std::min<uint64_t>(inputMode->indexValue(), 2)]);
        }
    }
    const bool ok = executeSubpatches(time, arguments);
    {
        VXVisualGLLock lock(platform);
        if (modeSupported_) glFogi(GL_FOG_DISTANCE_MODE_NV, savedMode);
        glPopAttrib();
    }
    return ok && VXPatchCheckForGLError(this);
}
