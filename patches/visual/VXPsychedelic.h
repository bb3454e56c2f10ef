#pragma once
// A background that fills the whole rendering area with an image drawn four times, mirrored about
// the centre lines, its texture coordinates turning with time. It first clears the depth buffer
// (unless told not to).
#include "patches/common/VXOpenGLPort_Image.h"
#include "render/VXOpenGLPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXPsychedelic : public VXPatch {
    VX_PATCH_CLASS(VXPsychedelic, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXPsychedelicUI");
        c.executionMode(kVXExecutionModeConsumer);
        c.timeMode(kVXTimeModeTimebase);
        c.safe();
        c.port("inputImage", &VXPsychedelic::inputImage);
        c.port("inputColor", &VXPsychedelic::inputColor);
        c.port("inputSpeed", &VXPsychedelic::inputSpeed);
        c.port("inputScale", &VXPsychedelic::inputScale);
        c.port("inputBlending", &VXPsychedelic::inputBlending);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    bool clearsDepthBuffer() const { return clearDepthBuffer_; }
    void setClearsDepthBuffer(bool on);
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    VXOpenGLPort_Image* inputImage = nullptr;
    VXOpenGLPort_Color* inputColor = nullptr;
    VXNumberPort* inputSpeed = nullptr;
    VXNumberPort* inputScale = nullptr;
    VXOpenGLPort_Blending* inputBlending = nullptr;

private:
    bool clearDepthBuffer_ = true;
};
