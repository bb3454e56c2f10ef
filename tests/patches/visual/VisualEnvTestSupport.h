#pragma once
// What the environment patch tests share: a consumer that records, each time it runs, the
// model-view matrix OpenGL holds, the context's record of it and a few enable flags, and that can
// be told to fail.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "graph/VXMath.h"
#include "patches/common/VXVisualSupport.h"
#include "runtime/VXPatch.h"

class EnvProbe : public VXPatch {
    VX_PATCH_CLASS(EnvProbe, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) { c.executionMode(kVXExecutionModeConsumer); }
    struct Record {
        VXMatrix gl{};
        VXMatrix cached{};
        bool normalize = false;
        bool rescaleNormal = false;
        bool lighting = false;
    };
    bool execute(VXContext* context, double, const KsDictionary&) override {
        ZGLContextObj platform = VXVisualPlatformContext(context);
        if (!platform) return false;
        Record r;
        {
            VXVisualGLLock lock(platform);
            glGetDoublev(GL_MODELVIEW_MATRIX, r.gl.m);
            r.normalize = glIsEnabled(GL_NORMALIZE);
            r.rescaleNormal = glIsEnabled(GL_RESCALE_NORMAL);
            r.lighting = glIsEnabled(GL_LIGHTING);
        }
        std::memcpy(r.cached.m, ksCast<VXOpenGLContext>(context)->matrices().modelView, sizeof r.cached.m);
        records.push_back(r);
        return !fails;
    }
    std::vector<Record> records;
    bool fails = false;
};

namespace vxtest {

// Where `m` takes the point p, relative to `base` (base⁻¹ · m · p).
inline std::array<double, 3> placeOf(const VXMatrix& base, const VXMatrix& m, std::array<double, 3> p) {
    VXMatrix inverse, relative;
    VXMatrix_Invert(&base, &inverse);
    VXMatrix_MultiplyByMatrix(&m, &inverse, &relative);
    VXVector in{p[0], p[1], p[2]}, out{};
    VXMatrix_TransformVector(&relative, &in, &out);
    return {out.x, out.y, out.z};
}

}  // namespace vxtest
