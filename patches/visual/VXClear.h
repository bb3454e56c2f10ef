#pragma once
// Clears the colour buffer (to the premultiplied input colour), the depth buffer (to 1) or both,
// and puts the context's clear colour and depth clear value back afterwards.
#include "render/VXRenderingPatch.h"
#include "runtime/VXScalarPorts.h"

class VXClear : public VXRenderingPatch {
    VX_PATCH_CLASS(VXClear, VXRenderingPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXClearUI");
        c.executionMode(kVXExecutionModeConsumer);
        c.safe();
        c.port("inputColor", &VXClear::inputColor);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool allowsScissors(VXContext*) override { return true; }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    bool clearsColorBuffer() const { return clearsColor_; }
    bool clearsDepthBuffer() const { return clearsDepth_; }
    void setClearsColorBuffer(bool on);
    void setClearsDepthBuffer(bool on);
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    VXColorPort* inputColor = nullptr;

private:
    bool clearsColor_ = true;
    bool clearsDepth_ = true;
};
