#pragma once
// A macro that draws its subpatches under an extra model-view transformation: the geometry is
// scaled about its own zero point, turned about an origin point, then translated. It touches no
// other OpenGL state except normalisation of normals while a scale other than 1 is in force, and it
// puts the model-view matrix (and the context's record of it) back bit for bit.
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXOpenGLContext;

class VXCamera : public VXPatch {
    VX_PATCH_CLASS(VXCamera, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.allowsSubpatches(true);
        c.executionMode(kVXExecutionModeConsumer);
        c.optimizedExecution(true);
        c.safe();
        c.port("inputOriginX", &VXCamera::inputOriginX);
        c.port("inputOriginY", &VXCamera::inputOriginY);
        c.port("inputOriginZ", &VXCamera::inputOriginZ);
        c.port("inputRotateX", &VXCamera::inputRotateX);
        c.port("inputRotateY", &VXCamera::inputRotateY);
        c.port("inputRotateZ", &VXCamera::inputRotateZ);
        c.port("inputTranslateX", &VXCamera::inputTranslateX);
        c.port("inputTranslateY", &VXCamera::inputTranslateY);
        c.port("inputTranslateZ", &VXCamera::inputTranslateZ);
        c.port("inputScaleX", &VXCamera::inputScaleX);
        c.port("inputScaleY", &VXCamera::inputScaleY);
        c.port("inputScaleZ", &VXCamera::inputScaleZ);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    double nextExecutionTimeForSubpatches(VXContext* context, double time, const KsDictionary& arguments) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXNumberPort* inputOriginX = nullptr;
    VXNumberPort* inputOriginY = nullptr;
    VXNumberPort* inputOriginZ = nullptr;
    VXNumberPort* inputRotateX = nullptr;
    VXNumberPort* inputRotateY = nullptr;
    VXNumberPort* inputRotateZ = nullptr;
    VXNumberPort* inputTranslateX = nullptr;
    VXNumberPort* inputTranslateY = nullptr;
    VXNumberPort* inputTranslateZ = nullptr;
    VXNumberPort* inputScaleX = nullptr;
    VXNumberPort* inputScaleY = nullptr;
    VXNumberPort* inputScaleZ = nullptr;

private:
    // Reads the current model-view matrix into `saved`, loads the transformed one into OpenGL and
    // the context's record; answers whether a scale other than 1 is part of it.
    bool loadTransformation(VXOpenGLContext* context, double saved[16]) const;
};
