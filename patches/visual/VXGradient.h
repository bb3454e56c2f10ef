#pragma once
// A background that fills the whole rendering area with a gradient of 2 to 128 colour stops in
// one of four directions, after clearing the depth buffer (unless told not to) so that what comes
// after it is not hidden.
#include <vector>

#include "render/VXOpenGLPorts.h"
#include "render/VXRenderingPatch.h"
#include "runtime/VXScalarPorts.h"

class VXGradient : public VXRenderingPatch {
    VX_PATCH_CLASS(VXGradient, VXRenderingPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorNibName("VXGradientUI");
        c.executionMode(kVXExecutionModeConsumer);
        c.safe();
        c.stateVersion(1);
        c.stateKeys({"numberOfPoints", "clearDepthBuffer"});
        c.port("inputDirection", &VXGradient::inputDirection);
        c.port("inputBlending", &VXGradient::inputBlending);
    }
    static constexpr uint64_t kMinPoints = 2, kMaxPoints = 128;

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool allowsScissors(VXContext*) override { return true; }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    uint64_t numberOfPoints() const { return colorPorts_.size(); }
    // Clamped to 2 ... 128; stops are added or removed at the end.
    void setNumberOfPoints(uint64_t count);
    bool clearDepthBuffer() const { return clearDepthBuffer_; }
    void setClearDepthBuffer(bool on);
    // "inputColor<k>" for k = 1 ... N, and "inputPosition<k>" for k = 2 ... N - 1.
    VXOpenGLPort_Color* colorPort(uint64_t k) const { return colorPorts_.at(k - 1); }
    VXNumberPort* positionPort(uint64_t k) const { return positionPorts_.at(k - 2); }

    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;
    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;

    VXIndexPort* inputDirection = nullptr;
    VXOpenGLPort_Blending* inputBlending = nullptr;

private:
    std::vector<GFPort*> stopPorts() const;

    bool clearDepthBuffer_ = true;
    std::vector<VXOpenGLPort_Color*> colorPorts_;
    std::vector<VXNumberPort*> positionPorts_;
};
