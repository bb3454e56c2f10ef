#pragma once
// Counts an image's pixels into one histogram per channel: structures of 256 numbers, each the
// share of the pixels in its bin (so that a histogram adds up to 1). Grey images give one
// histogram, set on all four outputs; colour images one per channel. Pixels are read through the
// image manager as 8-bit values (bins 0 to 255) or as floats (256 bins over 0 to 1).
#include <array>
#include <cstdint>

#include "image/VXImagePort.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"

class VXImagePixelBuffer;

class VXImageHistogram : public VXPatch {
    VX_PATCH_CLASS(VXImageHistogram, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.port("inputImage", &VXImageHistogram::inputImage);
        c.port("outputRedHistogram", &VXImageHistogram::outputRedHistogram);
        c.port("outputGreenHistogram", &VXImageHistogram::outputGreenHistogram);
        c.port("outputBlueHistogram", &VXImageHistogram::outputBlueHistogram);
        c.port("outputAlphaHistogram", &VXImageHistogram::outputAlphaHistogram);
    }
    // Only in a graphics context.
    bool setup(VXContext* context) override;
    // False, with the outputs left as they were, when the image has no readable format or its
    // pixels cannot be read.
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    using Counts = std::array<uint64_t, 256>;
    // The counts of a buffer of one of the four working formats (I8, If, ARGB8, RGBAf), in the
    // order of its channels (alpha, red, green, blue for ARGB8; red, green, blue, alpha for
    // RGBAf; one for grey). Float values fall into bin floor(v × 256), those from 1 up into bin
    // 255, and those below 0 (or not numbers) into bin 0. False for another format.
    static bool countPixels(const VXImagePixelBuffer* buffer, Counts* counts, int* channels);

    VXImagePort* inputImage = nullptr;
    VXStructurePort *outputRedHistogram = nullptr, *outputGreenHistogram = nullptr;
    VXStructurePort *outputBlueHistogram = nullptr, *outputAlphaHistogram = nullptr;
};
