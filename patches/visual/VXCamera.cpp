/*
 * Places a scale, rotation and translation in front of the current model-view matrix while the
 * subpatches run, both when they are asked for their next execution time and when they draw. Both
 * passes follow one order: copy the context's record, let loadTransformation save OpenGL's matrix
 * and load the new one, run the subpatches, then restore both matrices. The context lock is held
 * around the OpenGL calls and released while the subpatches run.
 */
#include "patches/visual/VXCamera.h"

#include <cstring>

#include "patches/common/VXVisualSupport.h"

VX_REGISTER_PATCH_CLASS(VXCamera)

namespace {

// OpenGL's matrix and the context's record of it, each put back as it was: in the evaluation
// phase the record may hold a matrix that OpenGL does not (yet) have.
struct SavedModelView {
    double gl[16];
    double recorded[16];
};

void restoreModelView(VXOpenGLContext* context, const SavedModelView& saved) {
    // Subpatches have run since the matrix was loaded and may have selected another matrix mode,
    // so the mode is set again first.
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(saved.gl);
    std::memcpy(context->matrices().modelView, saved.recorded, sizeof saved.recorded);
}

}  // namespace

bool VXCamera::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputScaleX->setDoubleValue(1);
    inputScaleY->setDoubleValue(1);
    inputScaleZ->setDoubleValue(1);
    return true;
}

bool VXCamera::setup(VXContext* context) { return ksCast<VXOpenGLContext>(context) != nullptr; }

bool VXCamera::loadTransformation(VXOpenGLContext* context, double saved[16]) const {
    // Origin and scale are narrowed to float before they are compared, so a scale of 1.00000001
    // becomes exactly 1 and counts as no scale.
    const float ox = float(inputOriginX->doubleValue()), oy = float(inputOriginY->doubleValue()),
                oz = float(inputOriginZ->doubleValue());
    const float sx = float(inputScaleX->doubleValue()), sy = float(inputScaleY->doubleValue()),
                sz = float(inputScaleZ->doubleValue());
    glMatrixMode(GL_MODELVIEW);
    glGetDoublev(GL_MODELVIEW_MATRIX, saved);
    VXMatrix current, a, working;
    std::memcpy(current.m, saved, sizeof current.m);
    VXGLMakeTransformationMatrix(&a, inputRotateX->doubleValue(), inputRotateY->doubleValue(),
                                 inputRotateZ->doubleValue(), double(ox) + inputTranslateX->doubleValue(),
                                 double(oy) + inputTranslateY->doubleValue(),
                                 double(oz) + inputTranslateZ->doubleValue());
    // The left factor reaches the vertices first, so each later product puts its step ahead of the
    // earlier ones: origin shift, scale, rotation, translation, then the enclosing matrix.
    VXMatrix_MultiplyByMatrix(&a, &current, &working);
    // A NaN compares unequal, so it counts as a scale and as an origin.
    const bool scaled = !(sx == 1) || !(sy == 1) || !(sz == 1);
    if (scaled) {
        VXMatrix s;
        VXMatrix_SetScale(&s, sx, sy, sz);
        VXMatrix_MultiplyByMatrix(&s, &working, &working);
    }
    if (!(ox == 0) || !(oy == 0) || !(oz == 0)) {
        // With origin 2 and scale 4 the shift is -0.5: a vertex at 0.5 moves to 0, which scale and
        // rotation leave alone, and ends at 2 plus the translation. A scale of 0 gets no shift, as
        // the division would yield an infinity or NaN that spoils the matrix.
        auto back = [](float o, float s) { return s == 0 ? 0.0 : -double(o) / double(s); };
        VXMatrix t;
        VXMatrix_SetTranslation(&t, back(ox, sx), back(oy, sy), back(oz, sz));
        VXMatrix_MultiplyByMatrix(&t, &working, &working);
    }
    glLoadMatrixd(working.m);
    std::memcpy(context->matrices().modelView, working.m, sizeof working.m);
    return scaled;
}

double VXCamera::nextExecutionTimeForSubpatches(VXContext* context, double time, const KsDictionary& arguments) {
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return 0;
    auto* gl = ksCast<VXOpenGLContext>(context);
    SavedModelView saved;
    // The record has to be copied before loadTransformation, which overwrites it.
    std::memcpy(saved.recorded, gl->matrices().modelView, sizeof saved.recorded);
    {
        VXVisualGLLock lock(platform);
        loadTransformation(gl, saved.gl);
    }
    // The subpatches' domains were found under the transformation of an earlier frame.
    invalidateDodForSubpatches();
    const double next = VXPatch::nextExecutionTimeForSubpatches(context, time, arguments);
    VXVisualGLLock lock(platform);
    restoreModelView(gl, saved);
    return next;
}

bool VXCamera::execute(VXContext* context, double time, const KsDictionary& arguments) {
    if (subpatches().empty()) return true;
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return false;
    auto* gl = ksCast<VXOpenGLContext>(context);
    SavedModelView saved;
    std::memcpy(saved.recorded, gl->matrices().modelView, sizeof saved.recorded);
    bool scaled = false;
    GLboolean normalizing = GL_FALSE;
    {
        VXVisualGLLock lock(platform);
        scaled = loadTransformation(gl, saved.gl);
        // Scaling changes the length of transformed normals, which would alter lighting;
        // normalisation brings them back to unit length.
        if (scaled) {
            // A camera inside a scaled one finds normalisation on and leaves it on.
            normalizing = glIsEnabled(GL_NORMALIZE);
            if (!normalizing) glEnable(GL_NORMALIZE);
        }
    }
    // The result is kept rather than returned at once, so the state is also restored when a
    // subpatch fails.
    const bool ok = executeSubpatches(time, arguments);
    {
        VXVisualGLLock lock(platform);
        if (scaled && !normalizing) glDisable(GL_NORMALIZE);
        restoreModelView(gl, saved);
    }
    return ok && VXPatchCheckForGLError(this);
}
