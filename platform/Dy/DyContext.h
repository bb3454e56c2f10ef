#pragma once
// Bitmap drawing contexts over caller or own memory, in every layout of the pixel formats: 8-bit
// RGB orders with or without (premultiplied) alpha, 16-bit and float RGBA, grey (8, 16, float),
// CMYK and KYMC (8, 16, float) and 8-bit alpha.
//
// Premultiplied BGRA and BGRX in 32-bit little-endian words and 8-bit alpha are drawn in place.
// Every other layout is drawn into an 8-bit working copy in the context's model (RGB for RGB and
// grey, converted through Little CMS for CMYK) and the changed pixels are written back after every
// operation, so the caller's bytes are always current; bytes the caller changed are read back
// before the next one.
//
// User space has its origin at the bottom left, y up, one unit a pixel.

#include <cstdint>
#include <vector>

#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyImage.h"
#include "platform/Dy/DyPDFDocument.h"
#include "platform/Dy/DyPath.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"

enum class DyInterpolationQuality : int { Default = 0, None = 1, Low = 2, High = 3, Medium = 4 };
enum class DyLineCap : int { Butt = 0, Round = 1, Square = 2 };
enum class DyLineJoin : int { Miter = 0, Round = 1, Bevel = 2 };
enum class DyPathDrawingMode : int { Fill = 0, EOFill = 1, Stroke = 2, FillStroke = 3, EOFillStroke = 4 };

class DyContextPrivate;

class VX_EXPORT DyContext : public KsObject {
    KS_DECLARE_CLASS(DyContext)
public:
    explicit DyContext(DyContextPrivate* d) : d(d) {}
    ~DyContext() override;
    DyContextPrivate* d;
};

// Null when the layout is not one of the above, the size exceeds the limits or `bytesPerRow` is
// too small. With null `data` the context allocates cleared memory (and `bytesPerRow` 0 picks one).
VX_EXPORT Ref<DyContext> DyBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                               size_t bytesPerRow, DyColorSpace* space, uint32_t bitmapInfo);
VX_EXPORT void* DyBitmapContextGetData(const DyContext* context);
VX_EXPORT size_t DyBitmapContextGetWidth(const DyContext* context);
VX_EXPORT size_t DyBitmapContextGetHeight(const DyContext* context);
VX_EXPORT size_t DyBitmapContextGetBytesPerRow(const DyContext* context);
VX_EXPORT size_t DyBitmapContextGetBitsPerComponent(const DyContext* context);
VX_EXPORT size_t DyBitmapContextGetBitsPerPixel(const DyContext* context);
VX_EXPORT uint32_t DyBitmapContextGetBitmapInfo(const DyContext* context);
VX_EXPORT DyColorSpace* DyBitmapContextGetColorSpace(const DyContext* context);
// An image of the current pixels (a copy).
VX_EXPORT Ref<DyImage> DyBitmapContextCreateImage(DyContext* context);

VX_EXPORT void DyContextSaveGState(DyContext* context);
VX_EXPORT void DyContextRestoreGState(DyContext* context);

VX_EXPORT void DyContextTranslateCTM(DyContext* context, double tx, double ty);
VX_EXPORT void DyContextScaleCTM(DyContext* context, double sx, double sy);
VX_EXPORT void DyContextRotateCTM(DyContext* context, double angle);
VX_EXPORT void DyContextConcatCTM(DyContext* context, const DyAffineTransform& transform);
// User space to the context's base space (pixels, origin bottom left).
VX_EXPORT DyAffineTransform DyContextGetCTM(const DyContext* context);

VX_EXPORT void DyContextClipToRect(DyContext* context, DyRect rect);
VX_EXPORT DyRect DyContextGetClipBoundingBox(const DyContext* context);

// Colours in the context's model are written as given; grey colours become equal RGB, CMYK colours
// go through the generic CMYK profile.
VX_EXPORT void DyContextSetRGBFillColor(DyContext* context, double r, double g, double b, double a);
VX_EXPORT void DyContextSetGrayFillColor(DyContext* context, double gray, double a);
VX_EXPORT void DyContextSetCMYKFillColor(DyContext* context, double c, double m, double y, double k, double a);
VX_EXPORT void DyContextSetRGBStrokeColor(DyContext* context, double r, double g, double b, double a);
VX_EXPORT void DyContextSetGrayStrokeColor(DyContext* context, double gray, double a);
VX_EXPORT void DyContextSetAlpha(DyContext* context, double alpha);
VX_EXPORT void DyContextSetLineWidth(DyContext* context, double width);
VX_EXPORT void DyContextSetLineCap(DyContext* context, DyLineCap cap);
VX_EXPORT void DyContextSetLineJoin(DyContext* context, DyLineJoin join);
VX_EXPORT void DyContextSetMiterLimit(DyContext* context, double limit);
VX_EXPORT void DyContextSetLineDash(DyContext* context, double phase, const double* lengths, size_t count);
VX_EXPORT void DyContextSetShouldAntialias(DyContext* context, bool antialias);
VX_EXPORT void DyContextSetInterpolationQuality(DyContext* context, DyInterpolationQuality quality);

VX_EXPORT void DyContextFillRect(DyContext* context, DyRect rect);
VX_EXPORT void DyContextStrokeRect(DyContext* context, DyRect rect);
// Makes the rectangle transparent (black in layouts without alpha).
VX_EXPORT void DyContextClearRect(DyContext* context, DyRect rect);

// The current path (not part of the saved state).
VX_EXPORT void DyContextBeginPath(DyContext* context);
VX_EXPORT void DyContextAddPath(DyContext* context, const DyPath* path);
VX_EXPORT void DyContextAddRect(DyContext* context, DyRect rect);
VX_EXPORT void DyContextFillPath(DyContext* context);
VX_EXPORT void DyContextEOFillPath(DyContext* context);
VX_EXPORT void DyContextStrokePath(DyContext* context);
VX_EXPORT void DyContextDrawPath(DyContext* context, DyPathDrawingMode mode);
// Intersects the clip with the current path (non-zero or even-odd) and empties the path.
VX_EXPORT void DyContextClip(DyContext* context);
VX_EXPORT void DyContextEOClip(DyContext* context);

// The image scaled into the rectangle, upright, its colours matched to the context's space.
VX_EXPORT void DyContextDrawImage(DyContext* context, DyRect rect, const DyImage* image);
// The page (numbered from 1) at its own size with the crop box's corner at the origin.
VX_EXPORT bool DyContextDrawPDFPage(DyContext* context, const DyPDFDocument* document, size_t pageNumber);
