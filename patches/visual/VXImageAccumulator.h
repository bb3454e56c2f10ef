#pragma once
// Keeps an image accumulator of the filter layer across frames: each execution may paint the input
// image into it, over the whole buffer or only inside a dirty rectangle, and the buffer's current
// contents are the output image. The buffer has the size of the size inputs (0: the context's
// frame) and one of four formats; it is made again when either changes, keeping its contents.
#include <cstdint>

#include "image/VXImagePort.h"
#include "platform/Fm/FmImageAccumulator.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXImageAccumulator : public VXPatch {
    VX_PATCH_CLASS(VXImageAccumulator, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXImageAccumulatorUI");
        c.executionMode(kVXExecutionModeProcessor);
        c.safe();
        c.stateVersion(1);
        c.port("inputWidth", &VXImageAccumulator::inputWidth);
        c.port("inputHeight", &VXImageAccumulator::inputHeight);
        c.port("inputAccumulate", &VXImageAccumulator::inputAccumulate);
        c.port("inputImage", &VXImageAccumulator::inputImage);
        c.port("inputDirtyOriginX", &VXImageAccumulator::inputDirtyOriginX);
        c.port("inputDirtyOriginY", &VXImageAccumulator::inputDirtyOriginY);
        c.port("inputDirtyWidth", &VXImageAccumulator::inputDirtyWidth);
        c.port("inputDirtyHeight", &VXImageAccumulator::inputDirtyHeight);
        c.port("outputImage", &VXImageAccumulator::outputImage);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    // Only in a graphics context; makes the buffer.
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    void receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) override;
    // Every frame while continuous, otherwise none: the argument is not used.
    void updateTimebase(int32_t timebase) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    // 0 (the 14-bit format), kFmFormatARGB8, kFmFormatRGBA16 or kFmFormatRGBAf; other values are 0.
    uint32_t accumulatorFormat() const { return format_; }
    void setAccumulatorFormat(uint32_t format);
    bool isContinuous() const { return continuous_; }
    void setIsContinuous(bool continuous);
    const FmImageAccumulator* accumulator() const { return accumulator_.get(); }

    // Makes the shared transparent image fail to be made, so that the failure path can be tested.
    static void setFailInitialImageForTesting(bool fail);

    VXIndexPort *inputWidth = nullptr, *inputHeight = nullptr;  // pixels; 0: the context's frame
    VXBooleanPort* inputAccumulate = nullptr;
    VXImagePort* inputImage = nullptr;
    VXNumberPort *inputDirtyOriginX = nullptr, *inputDirtyOriginY = nullptr;
    VXNumberPort *inputDirtyWidth = nullptr, *inputDirtyHeight = nullptr;  // empty: the whole buffer
    VXImagePort* outputImage = nullptr;

private:
    // Makes the buffer match the size and format; false (logged) when it cannot be made.
    bool updateBuffer(VXContext* context);

    uint32_t format_ = 0;
    bool continuous_ = false;
    Ref<FmImageAccumulator> accumulator_;
    uint32_t textureTarget_ = 0;  // 0 or GL_TEXTURE_2D, from the state only
    uint64_t mipmapLevels_ = 0;   // from the state only
};
