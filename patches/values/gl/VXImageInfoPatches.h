/*
 * Declares five processor patches whose ports are plain member pointers, tied to their names in
 * describeClass(), and whose results leave through output ports in execute(). Four of them declare
 * no fields besides their ports, so nothing in these classes carries over from one run to the
 * next. VXImagePixel is the exception: it holds a tile of pixels together with the image and
 * colour space the tile came from, and those fields have to change together. VXAnchorPosition puts
 * its geometry in a static function that takes the bounds, mode, offsets and size as arguments, so
 * it can be called without a patch or a context.
 */
#pragma once
// Patches that read facts about images and about the rendering destination: the colour of one
// pixel of an image (fetched in small cached tiles), what an image is made of, the origin of its
// pixels, a mark for or against colour matching, and where an object of a given size lies when
// anchored to one of nine points of the rendering bounds. Images stay lazy: only the pixel reader
// asks the image manager for pixels.
#include <optional>
#include <string>

#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImagePort.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class DyColorSpace;

// Keeps one tile between executions, so that reading neighbouring pixels need not fetch again. The
// tile answers only for the image and colour space recorded beside it and only inside its
// rectangle; a change to any of these calls for a new one.
class VXImagePixel : public VXPatch {
    VX_PATCH_CLASS(VXImagePixel, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        // The other four classes here also call c.safe(); this one does not.
        c.executionMode(kVXExecutionModeProcessor);
        // Ties a port name to the member that will point at the port. The members start as null,
        // so no method may use one before the port has been put in place.
        c.port("inputImage", &VXImagePixel::inputImage);
        c.port("inputPixelX", &VXImagePixel::inputPixelX);
        c.port("inputPixelY", &VXImagePixel::inputPixelY);
        c.port("inputColorSpace", &VXImagePixel::inputColorSpace);
        c.port("outputRed", &VXImagePixel::outputRed);
        c.port("outputGreen", &VXImagePixel::outputGreen);
        c.port("outputBlue", &VXImagePixel::outputBlue);
        c.port("outputAlpha", &VXImagePixel::outputAlpha);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    void receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    // The cached tile's pixel rectangle, or nothing.
    std::optional<DyRect> tileBounds() const { return _tileBuffer ? std::optional<DyRect>(_tileBounds) : std::nullopt; }

    VXImagePort* inputImage = nullptr;
    VXNumberPort *inputPixelX = nullptr, *inputPixelY = nullptr;
    VXIndexPort* inputColorSpace = nullptr;
    VXNumberPort *outputRed = nullptr, *outputGreen = nullptr, *outputBlue = nullptr, *outputAlpha = nullptr;

private:
    // Also serves as the validity flag of the whole cache: tileBounds() tests this reference and
    // nothing else, so dropping the buffer is enough to make the tile disappear for callers.
    Ref<VXImagePixelBuffer> _tileBuffer;
    // Has a meaning only while _tileBuffer is set. The initial zero rectangle is not a mark for
    // "no tile", and an old rectangle may stay here after the buffer is gone.
    DyRect _tileBounds{};
    // Optional, so that "no options made yet" stays distinct from an empty dictionary.
    std::optional<KsDictionary> _options;
    // What the tile was made from.
    Ref<VXImage> tileImage_;
    // A plain number, so unlike tileImage_ it keeps no object alive; it can only be compared.
    uint64_t tileColorSpace_ = 0;
};

// Has no setup, cleanup or fields of its own: whatever it puts out is worked out within a single
// execute() from the image at the input.
class VXImageInfo : public VXPatch {
    VX_PATCH_CLASS(VXImageInfo, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.safe();
        c.port("inputImage", &VXImageInfo::inputImage);
        c.port("outputSourceRepresentation", &VXImageInfo::outputSourceRepresentation);
        c.port("outputPixelsOriginX", &VXImageInfo::outputPixelsOriginX);
        c.port("outputPixelsOriginY", &VXImageInfo::outputPixelsOriginY);
        c.port("outputPixelsSizeH", &VXImageInfo::outputPixelsSizeH);
        c.port("outputPixelsSizeV", &VXImageInfo::outputPixelsSizeV);
        // The domain leaves through an image port, whereas the pixel origin and size leave as four
        // separate numbers.
        c.port("outputDomainOfDefinition", &VXImageInfo::outputDomainOfDefinition);
        c.port("outputColorSpace", &VXImageInfo::outputColorSpace);
        c.port("outputHasAlpha", &VXImageInfo::outputHasAlpha);
        c.port("outputTransformation", &VXImageInfo::outputTransformation);
        c.port("outputStaticMetadata", &VXImageInfo::outputStaticMetadata);
        c.port("outputForwardMetadata", &VXImageInfo::outputForwardMetadata);
    }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXImagePort* inputImage = nullptr;
    VXStringPort* outputSourceRepresentation = nullptr;
    VXNumberPort *outputPixelsOriginX = nullptr, *outputPixelsOriginY = nullptr;
    VXNumberPort *outputPixelsSizeH = nullptr, *outputPixelsSizeV = nullptr;
    VXImagePort* outputDomainOfDefinition = nullptr;
    VXStringPort* outputColorSpace = nullptr;
    VXBooleanPort* outputHasAlpha = nullptr;
    // Carries text, not a matrix: a patch downstream can show it but would have to parse it to
    // calculate with it.
    VXStringPort* outputTransformation = nullptr;
    VXStructurePort *outputStaticMetadata = nullptr, *outputForwardMetadata = nullptr;
};

// Offers the two origin ports of VXImageInfo under the same names, without the other facts. It
// overrides setup() as well, which VXImageInfo does not.
class VXImageOrigin : public VXPatch {
    VX_PATCH_CLASS(VXImageOrigin, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.safe();
        c.port("inputImage", &VXImageOrigin::inputImage);
        c.port("outputPixelsOriginX", &VXImageOrigin::outputPixelsOriginX);
        c.port("outputPixelsOriginY", &VXImageOrigin::outputPixelsOriginY);
    }
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXImagePort* inputImage = nullptr;
    VXNumberPort *outputPixelsOriginX = nullptr, *outputPixelsOriginY = nullptr;
};

// Takes an image in and gives an image out, with the choice made by an index port, so it can sit
// in the middle of an image chain.
class VXImageColorMatchingProperties : public VXPatch {
    VX_PATCH_CLASS(VXImageColorMatchingProperties, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.safe();
        c.port("inputImage", &VXImageColorMatchingProperties::inputImage);
        c.port("inputColorMatching", &VXImageColorMatchingProperties::inputColorMatching);
        c.port("outputImage", &VXImageColorMatchingProperties::outputImage);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXImagePort* inputImage = nullptr;
    VXIndexPort* inputColorMatching = nullptr;
    VXImagePort* outputImage = nullptr;
};

// Works from numbers alone and has no image port; the rectangle it anchors to has to come from the
// context.
class VXAnchorPosition : public VXPatch {
    VX_PATCH_CLASS(VXAnchorPosition, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProcessor);
        c.safe();
        c.port("inputMode", &VXAnchorPosition::inputMode);
        c.port("inputX", &VXAnchorPosition::inputX);
        c.port("inputY", &VXAnchorPosition::inputY);
        c.port("inputWidth", &VXAnchorPosition::inputWidth);
        c.port("inputHeight", &VXAnchorPosition::inputHeight);
        c.port("outputX", &VXAnchorPosition::outputX);
        c.port("outputY", &VXAnchorPosition::outputY);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    void receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    // The centre of a `width` × `height` object anchored by `mode` in `bounds`, `x` and `y` away from
    // the anchored edges.
    static DyPoint anchoredCentre(uint64_t mode, const DyRect& bounds, double x, double y, double width, double height);

    VXIndexPort* inputMode = nullptr;
    VXNumberPort *inputX = nullptr, *inputY = nullptr;
    // The size is needed because the result is a centre, not a corner. With zero offset, an object
    // 0.4 wide held at a left edge of -1 has its centre at -1 + 0.2 = -0.8.
    VXNumberPort *inputWidth = nullptr, *inputHeight = nullptr;
    VXNumberPort *outputX = nullptr, *outputY = nullptr;
};
