/*
 * Draws the subpatches once per copy, moving the modelview matrix before each run and putting it
 * back afterwards. The inputs are read once, so all copies share the same values; each copy then
 * gets an eased progress, a matrix built under the GL lock, and a run of the subpatches outside
 * that lock. The GL matrix and the context's own copy in matrices().modelView change together,
 * because each pass takes its starting matrix from that copy.
 */
#include "patches/visual/VXReplicator.h"

#include <cstring>

#include "patches/common/VXVisualSupport.h"

VX_REGISTER_PATCH_CLASS(VXReplicator)

bool VXReplicator::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputCopies->setIndexValue(8);
    inputScale->setMinDoubleValue(0);
    inputScale->setDoubleValue(1);
    inputOriginZ->setDoubleValue(1);
    inputRotationY->setDoubleValue(315);
    return true;
}

bool VXReplicator::setup(VXContext* context) { return ksCast<VXOpenGLContext>(context) != nullptr; }

bool VXReplicator::execute(VXContext* context, double time, const KsDictionary& arguments) {
    const uint64_t copies = inputCopies->indexValue();
    const float scale = float(inputScale->doubleValue());
    const float q[3] = {float(inputOrientationX->doubleValue()), float(inputOrientationY->doubleValue()),
                        float(inputOrientationZ->doubleValue())};
    const float o[3] = {float(inputOriginX->doubleValue()), float(inputOriginY->doubleValue()),
                        float(inputOriginZ->doubleValue())};
    const float r[3] = {float(inputRotationX->doubleValue()), float(inputRotationY->doubleValue()),
                        float(inputRotationZ->doubleValue())};
    const float t[3] = {float(inputTranslationX->doubleValue()), float(inputTranslationY->doubleValue()),
                        float(inputTranslationZ->doubleValue())};
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return false;
    auto* gl = ksCast<VXOpenGLContext>(context);
    for (uint64_t i = 0; i < copies; ++i) {
        // With 5 copies f takes 0, 0.25, 0.5, 0.75 and 1. A single copy would divide by zero, so
        // it sits at 0.5.
        const double f = copies > 1 ? double(i) / double(copies - 1) : 0.5;
        const float e = float(inputInterpolation->interpolate(f));
        double saved[16];
        bool rescaled = false;
        {
            VXVisualGLLock lock(platform);
            glMatrixMode(GL_MODELVIEW);
            std::memcpy(saved, gl->matrices().modelView, sizeof saved);
            const float te[3] = {t[0] * e, t[1] * e, t[2] * e};
            // GL multiplies on the right, so a vertex is scaled first, then passes the orientation
            // and origin matrix, then the rotation, and is translated last. Reordering these calls
            // changes the path of the copies.
            if (te[0] != 0 || te[1] != 0 || te[2] != 0) glTranslated(te[0], te[1], te[2]);
            const float re[3] = {r[0] * e, r[1] * e, r[2] * e};
            VXMatrix m;
            if (re[0] != 0 || re[1] != 0 || re[2] != 0) {
                VXGLMakeTransformationMatrix(&m, re[0], re[1], re[2], 0, 0, 0);
                glMultMatrixd(m.m);
            }
            VXGLMakeTransformationMatrix(&m, q[0] * e, q[1] * e, q[2] * e, o[0], o[1], o[2]);
            glMultMatrixd(m.m);
            // Runs from 1 at e = 0 to the full scale at e = 1: a scale of 3 at e = 0.5 gives 2.
            const float k = e * (scale - 1) + 1;
            if (k != 1) {
                glScaled(k, k, k);
                // Records whether this pass turned the setting on, so the restore leaves it alone
                // if it was already enabled.
                rescaled = !glIsEnabled(GL_RESCALE_NORMAL);
                if (rescaled) glEnable(GL_RESCALE_NORMAL);
            }
            glGetDoublev(GL_MODELVIEW_MATRIX, gl->matrices().modelView);
        }
        invalidateDodForSubpatches();
        const bool ok = executeSubpatches(time, arguments);
        if (ok && renderingManager()) {
            _invalidateDodForSubpatches();
            renderingManager()->_nextFrame();
        }
        {
            // A failing copy still leaves the matrix and normal rescaling as they were.
            VXVisualGLLock lock(platform);
            if (rescaled) glDisable(GL_RESCALE_NORMAL);
            glMatrixMode(GL_MODELVIEW);
            glLoadMatrixd(saved);
            std::memcpy(gl->matrices().modelView, saved, sizeof saved);
        }
        if (!ok) return false;
    }
    return VXPatchCheckForGLError(this);
}
