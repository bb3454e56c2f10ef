#pragma once
// Measures the rate at which it is drawn, on the host clock, and draws the number with a small
// built-in bitmap font in a black box at the lower left of the viewport (upper left when the
// context is flipped). Mode 0 shows a smoothed rate, 1 the frames counted over each second, 2 the
// rate of the slowest frame of the last second.
#include <cstdint>
#include <string>

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXFPSDisplay : public VXPatch {
    VX_PATCH_CLASS(VXFPSDisplay, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.safe();
        c.port("inputMode", &VXFPSDisplay::inputMode);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    void enable(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    float fps() const { return fps_; }
    // The text drawn at the last execution.
    const std::string& text() const { return text_; }
    // The text for a rate: one decimal, cut after 15 characters (its drawing buffer).
    static std::string textForRate(float fps);

    VXIndexPort* inputMode = nullptr;

private:
    void measure();

    uint64_t frameCount_ = 0;
    float fps_ = 0;
    float fpsMin_ = 0;
    double lastTime_ = 0;
    double fpsTime_ = 0;
    std::string text_;
};
