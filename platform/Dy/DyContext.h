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

class DyContext : public KsObject {
    KS_DECLARE_CLASS(DyContext)
public:
    explicit DyContext(DyContextPrivate* d) : d(d) {}
    ~DyContext() override;
    DyContextPrivate* d;
};

// Null when the layout is not one of the above, the size exceeds the limits or `bytesPerRow` is
// too small. With null `data` the context allocates cleared memory (and `bytesPerRow` 0 picks one).
Ref<DyContext> DyBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                     size_t bytesPerRow, DyColorSpace* space, uint32_t bitmapInfo);
void* DyBitmapContextGetData(const DyContext* context);
size_t DyBitmapContextGetWidth(const DyContext* context);
size_t DyBitmapContextGetHeight(const DyContext* context);
size_t DyBitmapContextGetBytesPerRow(const DyContext* context);
size_t DyBitmapContextGetBitsPerComponent(const DyContext* context);
size_t DyBitmapContextGetBitsPerPixel(const DyContext* context);
uint32_t DyBitmapContextGetBitmapInfo(const DyContext* context);
DyColorSpace* DyBitmapContextGetColorSpace(const DyContext* context);
// An image of the current pixels (a copy).
Ref<DyImage> DyBitmapContextCreateImage(DyContext* context);

void DyContextSaveGState(DyContext* context);
void DyContextRestoreGState(DyContext* context);

void DyContextTranslateCTM(DyContext* context, double tx, double ty);
void DyContextScaleCTM(DyContext* context, double sx, double sy);
void DyContextRotateCTM(DyContext* context, double angle);
void DyContextConcatCTM(DyContext* context, const DyAffineTransform& transform);
// User space to the context's base space (pixels, origin bottom left).
DyAffineTransform DyContextGetCTM(const DyContext* context);

void DyContextClipToRect(DyContext* context, DyRect rect);
DyRect DyContextGetClipBoundingBox(const DyContext* context);

// Colours in the context's model are written as given; grey colours become equal RGB, CMYK colours
// go through the generic CMYK profile.
void DyContextSetRGBFillColor(DyContext* context, double r, double g, double b, double a);
void DyContextSetGrayFillColor(DyContext* context, double gray, double a);
void DyContextSetCMYKFillColor(DyContext* context, double c, double m, double y, double k, double a);
void DyContextSetRGBStrokeColor(DyContext* context, double r, double g, double b, double a);
void DyContextSetGrayStrokeColor(DyContext* context, double gray, double a);
void DyContextSetAlpha(DyContext* context, double alpha);
void DyContextSetLineWidth(DyContext* context, double width);
void DyContextSetLineCap(DyContext* context, DyLineCap cap);
void DyContextSetLineJoin(DyContext* context, DyLineJoin join);
void DyContextSetMiterLimit(DyContext* context, double limit);
void DyContextSetLineDash(DyContext* context, double phase, const double* lengths, size_t count);
void DyContextSetShouldAntialias(DyContext* context, bool antialias);
void DyContextSetInterpolationQuality(DyContext* context, DyInterpolationQuality quality);

void DyContextFillRect(DyContext* context, DyRect rect);
void DyContextStrokeRect(DyContext* context, DyRect rect);
// Makes the rectangle transparent (black in layouts without alpha).
void DyContextClearRect(DyContext* context, DyRect rect);

// The current path (not part of the saved state).
void DyContextBeginPath(DyContext* context);
void DyContextAddPath(DyContext* context, const DyPath* path);
void DyContextAddRect(DyContext* context, DyRect rect);
void DyContextFillPath(DyContext* context);
void DyContextEOFillPath(DyContext* context);
void DyContextStrokePath(DyContext* context);
void DyContextDrawPath(DyContext* context, DyPathDrawingMode mode);
// Intersects the clip with the current path (non-zero or even-odd) and empties the path.
void DyContextClip(DyContext* context);
void DyContextEOClip(DyContext* context);

// The image scaled into the rectangle, upright, its colours matched to the context's space.
void DyContextDrawImage(DyContext* context, DyRect rect, const DyImage* image);
// The page (numbered from 1) at its own size with the crop box's corner at the origin.
bool DyContextDrawPDFPage(DyContext* context, const DyPDFDocument* document, size_t pageNumber);
