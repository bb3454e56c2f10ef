/*
 * Patches that read values out of an image, pass an image on with a colour matching mark, or place
 * a box within the context's bounds. Most of the work is in the pixel reader, which keeps a small
 * tile of converted pixels between executions so that nearby reads need no new request to the
 * image manager. The others compute their outputs afresh from the input ports on each execution.
 * Where a missing or infinite image leaves nothing to measure, the origin and size outputs are
 * zero.
 */
#include "patches/values/gl/VXImageInfoPatches.h"

#include <cmath>
#include <cstring>

#include "graph/GFException.h"
#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXPixelFormat.h"
#include "image/VXRegion.h"
#include "patches/values/gl/VXValueImageSupport.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsFormat.h"
#include "render/VXGraphicsContext.h"
#include "runtime/VXStructure.h"

VX_REGISTER_PATCH_CLASS(VXImagePixel)
VX_REGISTER_PATCH_CLASS(VXImageInfo)
VX_REGISTER_PATCH_CLASS(VXImageOrigin)
VX_REGISTER_PATCH_CLASS(VXImageColorMatchingProperties)
VX_REGISTER_PATCH_CLASS(VXAnchorPosition)

namespace {

// Side of a cached tile, in pixels.
constexpr double kTile = 32;

// Turns a null object into an empty value, so callers can pass on the result of a failed creation
// directly.
KsValue objectValue(KsObject* object) { return object ? KsValue(Ref<KsObject>(object)) : KsValue(); }

bool isGraphicsContext(VXContext* context) { return ksCast<VXGraphicsContext>(context) != nullptr; }

}  // namespace

// ---- pixel ----

bool VXImagePixel::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // Three choices, 0 to 2, matching the three branches that pick a colour space in execute.
    inputColorSpace->setMaxIndexValue(2);
    return true;
}

bool VXImagePixel::setup(VXContext* context) {
    if (!isGraphicsContext(context)) return false;
    // Kept as a member from here until cleanup, so that execute can hand the same options to every
    // tile request.
    _options = KsDictionary{{"imageManager.hint.cachingMode", KsValue(int64_t(1))}};
    return true;
}

void VXImagePixel::cleanup(VXContext* context) {
    _options.reset();
    _tileBuffer = nullptr;
    tileImage_ = nullptr;
    VXPatch::cleanup(context);
}

void VXImagePixel::receiveMessage(const KsValue&, const std::string& name, const KsDictionary*) {
    if (name == "graphicsContext.colorspaceDidChange") setNeedsExecution();
}

bool VXImagePixel::execute(VXContext* context, double, const KsDictionary&) {
    auto* graphics = ksCast<VXGraphicsContext>(context);
    if (!graphics) return false;
    VXImage* image = inputImage->imageValue();
    const uint64_t space = inputColorSpace->indexValue();
    // Coordinates that are not numbers lie outside every image.
    const double x = std::round(inputPixelX->doubleValue()), y = std::round(inputPixelY->doubleValue());
    const bool finitePoint = std::isfinite(x) && std::isfinite(y);
    // The right and top limits are excluded, so adjoining tiles never both claim a pixel. It reads
    // _tileBounds, which means something only while there is a tile buffer; the caller checks for
    // that first.
    auto inTile = [&] {
        return x >= _tileBounds.origin.x && x < _tileBounds.origin.x + _tileBounds.size.width &&
               y >= _tileBounds.origin.y && y < _tileBounds.origin.y + _tileBounds.size.height;
    };
    // The tile can serve again only if neither port was updated and both the image and the colour
    // space choice are the ones it was made for.
    const bool same = !inputImage->wasUpdated() && !inputColorSpace->wasUpdated() && tileImage_.get() == image &&
                      tileColorSpace_ == space;
    if (!(same && _tileBuffer && finitePoint && inTile())) {
        // Cleared before anything else, so a point outside the image, or a request that fails,
        // leaves no pixels of an earlier tile to be read.
        _tileBuffer = nullptr;
        tileImage_ = image;
        tileColorSpace_ = space;
        if (image && finitePoint) {
            // An infinite image has no usable bounds, so it skips both the outside test and the
            // clipping of the tile.
            const bool finite = !image->isInfinite();
            const DyRect bounds = finite ? image->bounds() : DyRect{};
            const bool outside = finite && !(x >= bounds.origin.x && x < bounds.origin.x + bounds.size.width &&
                                             y >= bounds.origin.y && y < bounds.origin.y + bounds.size.height);
            if (!outside) {
                // floor, unlike truncation, also places negative coordinates correctly: the point
                // (70, -5) falls in the tile that starts at (64, -32).
                DyRect tile = DyRectMake(kTile * std::floor(x / kTile), kTile * std::floor(y / kTile), kTile, kTile);
                // Clipped to the image, an edge tile can be smaller than 32: an image spanning x
                // from 0 to 80 leaves the tile at 64 only 16 wide. The point was found inside the
                // bounds, so it stays inside the clipped tile.
                if (finite) tile = DyRectIntersection(tile, bounds);
                VXImageProvider* provider = image->provider();
                // Float images are read as floats, so their values are not squeezed into 8 bits;
                // other formats, or none, go through 8 bits per channel.
                VXPixelFormat* native = provider->nativePixelFormat();
                VXPixelFormat* format = native && native->pixelType() == kVXPixelType_Float
                                            ? VXPixelFormat::pixelFormatRGBAf()
                                            : VXPixelFormat::pixelFormatBGRA8();
                DyColorSpace* colorSpace = nullptr;
                if (space == 0) {
                    DyColorSpace* own = provider->colorSpace();
                    // The provider's own colour space is used only if it is an RGB one, because
                    // both pixel formats requested here hold red, green and blue.
                    colorSpace = own && own->model() == DyColorSpaceModel::RGB ? own : VXGetIndexedColorSpace(2);
                } else if (space == 1) {
                    colorSpace = VXGetIndexedColorSpace(8);
                } else {
                    colorSpace = graphics->colorSpace();
                }
                _tileBuffer = VXValueImagePixelBuffer(graphics->imageManager(), image, format, tile, colorSpace,
                                                      _options ? &*_options : nullptr);
                if (!_tileBuffer) return false;
                // Stored only once the buffer exists, so that the bounds and the buffer always
                // describe the same tile.
                _tileBounds = tile;
            }
        }
    }

    // Stays at transparent black when there is no tile: no image, a point outside it or a
    // coordinate that is not finite.
    float c[4] = {0, 0, 0, 0};
    if (_tileBuffer) {
        const double dx = x - _tileBounds.origin.x, dy = y - _tileBounds.origin.y;
        const auto width = double(_tileBuffer->pixelsWide()), height = double(_tileBuffer->pixelsHigh());
        // The buffer the manager gave may be smaller than the tile asked for.
        if (dx >= 0 && dy >= 0 && dx < width && dy < height) {
            const auto column = uint64_t(dx);
            // Image y grows upward, so in an unflipped buffer the bottom row comes last: with 32
            // rows, dy = 0 reads row 31.
            const uint64_t row = _tileBuffer->isFlipped() ? uint64_t(dy) : uint64_t(height) - 1 - uint64_t(dy);
            const void* pixel = _tileBuffer->baseAddressForSkippedRows(row, column);
            VXPixelFormat* format = _tileBuffer->pixelFormat();
            if (format == VXPixelFormat::pixelFormatBGRA8()) {
                uint32_t word;
                // Copied rather than read through a cast pointer, which avoids alignment and
                // aliasing trouble. On a little-endian machine the bytes B, G, R, A load with blue
                // lowest, so 00 80 FF FF becomes 0xFFFF8000: red 1, green about 0.502, blue 0,
                // alpha 1.
                std::memcpy(&word, pixel, 4);
                c[0] = float((word >> 16) & 0xFF) / 255;
                c[1] = float((word >> 8) & 0xFF) / 255;
                c[2] = float(word & 0xFF) / 255;
                c[3] = float(word >> 24) / 255;
            } else if (format == VXPixelFormat::pixelFormatRGBAf()) {
                // Four floats already in the order red, green, blue, alpha; they are passed on
                // without clamping.
                std::memcpy(c, pixel, sizeof c);
            } else {
                // Reached only if the buffer's format is neither of the two requested above, as
                // formats are compared by pointer.
                GFThrowException(this, "execute:time:arguments:", KsInternalInconsistencyException,
                                 "Inconsistent state");
            }
        }
    }
    outputRed->setDoubleValue(c[0]);
    outputGreen->setDoubleValue(c[1]);
    outputBlue->setDoubleValue(c[2]);
    outputAlpha->setDoubleValue(c[3]);
    return true;
}

// ---- info ----

bool VXImageInfo::execute(VXContext*, double, const KsDictionary&) {
    VXImage* image = inputImage->imageValue();
    // Each output is reset, so nothing from an earlier image lingers after the input is emptied.
    // This counts as success.
    if (!image) {
        outputSourceRepresentation->setStringValue("");
        for (VXNumberPort* p : {outputPixelsOriginX, outputPixelsOriginY, outputPixelsSizeH, outputPixelsSizeV})
            p->setDoubleValue(0);
        outputDomainOfDefinition->setImageValue(KsValue());
        outputColorSpace->setStringValue("");
        outputHasAlpha->setBooleanValue(false);
        outputTransformation->setStringValue("");
        outputStaticMetadata->setStructureValue(KsValue());
        outputForwardMetadata->setStructureValue(KsValue());
        return true;
    }
    VXImageProvider* provider = image->provider();
    outputSourceRepresentation->setStringValue(provider->sourceRepresentationType());
    // An infinite image reports a zero rectangle, the same four numbers as no image at all.
    const DyRect bounds = image->isInfinite() ? DyRectMake(0, 0, 0, 0) : image->bounds();
    outputPixelsOriginX->setDoubleValue(bounds.origin.x);
    outputPixelsOriginY->setDoubleValue(bounds.origin.y);
    outputPixelsSizeH->setDoubleValue(bounds.size.width);
    outputPixelsSizeV->setDoubleValue(bounds.size.height);

    Ref<VXImage> domain;
    Ref<VXRegion> region = image->domainOfDefinition();
    // Both a missing region and a region without a pixel representation leave domain null, and the
    // output then receives an empty value.
    if (Ref<VXImagePixelBuffer> mask = region ? region->pixelBufferRepresentation() : nullptr) {
        const DyRect where = region->bounds();
        // The buffer alone carries no position, so the region's origin is passed along to place
        // the mask where the region lies.
        const KsDictionary options{{"imageBuffer.origin", KsValue::point(where.origin.x, where.origin.y)}};
        domain = VXImage::makeWithImageBuffer(mask.get(), &options);
        // The mask holds coverage rather than colour, so it is marked to be left out of colour
        // matching.
        if (domain) domain->setMetadata(KsValue(true), "disableColorMatching", true);
    }
    outputDomainOfDefinition->setImageValue(objectValue(domain.get()));
    outputColorSpace->setStringValue(VXStringFromColorSpace(provider->colorSpace()));
    outputHasAlpha->setBooleanValue(provider->hasAlpha());
    outputTransformation->setStringValue(VXStringFromTransformation(image->transformation()));
    Ref<VXStructure> own = VXStructure::makeWithDictionary(image->allStaticMetadata());
    Ref<VXStructure> forwarded = VXStructure::makeWithDictionary(image->allForwardedMetadata());
    outputStaticMetadata->setStructureValue(objectValue(own.get()));
    outputForwardMetadata->setStructureValue(objectValue(forwarded.get()));
    return true;
}

// ---- origin ----

bool VXImageOrigin::setup(VXContext* context) { return isGraphicsContext(context); }

bool VXImageOrigin::execute(VXContext*, double, const KsDictionary&) {
    VXImage* image = inputImage->imageValue();
    // A missing image and an infinite one both give the origin (0, 0).
    const DyRect bounds = image && !image->isInfinite() ? image->bounds() : DyRectMake(0, 0, 0, 0);
    outputPixelsOriginX->setDoubleValue(bounds.origin.x);
    outputPixelsOriginY->setDoubleValue(bounds.origin.y);
    return true;
}

// ---- colour matching ----

bool VXImageColorMatchingProperties::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputColorMatching->setMaxIndexValue(2);
    return true;
}

bool VXImageColorMatchingProperties::execute(VXContext*, double, const KsDictionary&) {
    VXImage* image = inputImage->imageValue();
    if (!image) {
        outputImage->setImageValue(KsValue());
        return true;
    }
    // The mark goes on an image made from the input, not on the input object itself, which other
    // patches may be using.
    Ref<VXImage> marked = VXImage::makeWithImage(image);
    if (!marked) return false;
    const uint64_t mode = inputColorMatching->indexValue();
    // The key is a negative one: mode 1 writes false, asking for matching, and mode 2 writes true,
    // turning it off. Mode 0 writes nothing.
    if (mode == 1) marked->setMetadata(KsValue(false), "disableColorMatching", true);
    if (mode == 2) marked->setMetadata(KsValue(true), "disableColorMatching", true);
    outputImage->setImageValue(objectValue(marked.get()));
    return true;
}

// ---- anchor position ----

bool VXAnchorPosition::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputMode->setMaxIndexValue(8);
    // The nine modes run row by row from the top left, so 4 is the very centre.
    inputMode->setIndexValue(4);
    return true;
}

bool VXAnchorPosition::setup(VXContext* context) { return isGraphicsContext(context); }

void VXAnchorPosition::receiveMessage(const KsValue&, const std::string& name, const KsDictionary*) {
    // A change of bounds does not come in through a port, so the patch has to ask for execution
    // itself.
    if (name == "graphicsContext.boundsDidChange") setNeedsExecution();
}

// Returns the centre of a w × h box set against an edge, a corner or the middle of b, with x and y
// as margins measured inward. In the middle column x and w play no part, nor do y and h in the
// middle row.
DyPoint VXAnchorPosition::anchoredCentre(uint64_t mode, const DyRect& b, double x, double y, double w, double h) {
    // Mode 5, for instance, gives column 2 and row 1, the middle of the right edge.
    const uint64_t column = mode % 3, row = mode / 3;  // left, centre, right; top, middle, bottom
    // With bounds from x = -1 and 2 wide, a margin of 0.1 and a box 0.4 wide, the left column
    // gives -0.7 and the right column 0.7.
    const double cx = column == 0   ? b.origin.x + x + w / 2
                      : column == 1 ? b.origin.x + b.size.width / 2
                                    : b.origin.x + b.size.width - x - w / 2;
    // y grows upward, so the top row measures down from origin plus height: bounds from -0.75 and
    // 1.5 high, a margin of 0.1 and a box 0.2 high give 0.55.
    const double cy = row == 0   ? b.origin.y + b.size.height - y - h / 2
                      : row == 1 ? b.origin.y + b.size.height / 2
                                 : b.origin.y + y + h / 2;
    return {cx, cy};
}

bool VXAnchorPosition::execute(VXContext* context, double, const KsDictionary&) {
    auto* graphics = ksCast<VXGraphicsContext>(context);
    const DyRect bounds = graphics ? graphics->bounds() : DyRectMake(0, 0, 0, 0);
    // Holding the mode at 8 keeps the row at 2 or less.
    const DyPoint p = anchoredCentre(std::min<uint64_t>(inputMode->indexValue(), 8), bounds, inputX->doubleValue(),
                                     inputY->doubleValue(), inputWidth->doubleValue(), inputHeight->doubleValue());
    outputX->setDoubleValue(p.x);
    outputY->setDoubleValue(p.y);
    return true;
}
