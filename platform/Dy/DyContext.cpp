/*
 * Creates bitmap drawing contexts and draws rectangles, paths, images and PDF pages into them with
 * cairo. Creation picks a cairo surface laid either straight over the bitmap's bytes or over a
 * 32-bit working array, then flips the axes so that y points up. State lives in two places: cairo
 * holds the transform, clip, line settings and current path, while colours, alpha and
 * interpolation quality sit in the private state, so save and restore move both together. Drawing
 * calls hold an Operation while they paint and set their source just beforehand. Those that need a
 * path of their own run inside withOwnPath, which keeps the caller's unfinished path intact.
 */
#include "platform/Dy/DyContext.h"

#include <cairo.h>
#include <lcms2.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/Dy/DyContextCairoPrivate.h"
#include "platform/Dy/DyContextPrivate.h"
#include "platform/Dy/DyPathCairoPrivate.h"
#include "platform/Dy/DyPixelLayout.h"

KS_DEFINE_CLASS(DyContext, KsObject, nullptr)

namespace {

using Operation = DyOperation;

// Runs `f` with an empty current path and restores the caller's path after.
template <class F>
void withOwnPath(cairo_t* cr, F f) {
    // The path is copied because cairo_save does not cover it. The copy is in user-space
    // coordinates, so `f` must leave the transform as it found it, or the path comes back
    // displaced.
    cairo_path_t* saved = cairo_copy_path(cr);
    cairo_new_path(cr);
    f();
    // `f` may leave segments behind, which would otherwise be joined to the restored path.
    cairo_new_path(cr);
    if (saved) {
        // Appending a path whose copy failed would put the cairo context itself into a lasting
        // error state.
        if (saved->status == CAIRO_STATUS_SUCCESS) cairo_append_path(cr, saved);
        cairo_path_destroy(saved);
    }
}

// Refuses null rectangles and those with a NaN or infinite member. Zero width or height passes, so
// code that scales by the size has to test for it separately.
bool rectUsable(const DyRect& r) {
    return !DyRectIsNull(r) && std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

}  // namespace

// The context owns its private object, so one DyContextPrivate must not be given to two contexts.
DyContext::~DyContext() { delete d; }

// Works in three stages: check the layout, fill in the private object, then choose the surface and
// set the base transform. Any refusal answers null.
Ref<DyContext> DyBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                     size_t bytesPerRow, DyColorSpace* space, uint32_t bitmapInfo) {
    // Comes first because the size products and the int casts further down do no range checks of
    // their own.
    if (!DyImageSizeAllowed(width, height)) return nullptr;
    int model;
    if (!space) {
        // Without a colour space the bitmap can only be a mask, so any alpha setting other than
        // alpha-only is refused.
        if ((bitmapInfo & kDyBitmapAlphaInfoMask) != kDyImageAlphaOnly) return nullptr;
        model = 0;
    } else {
        switch (space->model()) {
            case DyColorSpaceModel::Monochrome: model = 1; break;
            case DyColorSpaceModel::RGB: model = 3; break;
            case DyColorSpaceModel::CMYK: model = 4; break;
            default: return nullptr;
        }
    }
    DyPixelLayout layout;
    // `model` is the number of colour components, 0 meaning alpha-only. A skipped fourth byte
    // counts as a channel just as real alpha does: RGB with NoneSkipFirst gives 3 + 1 = 4
    // channels, or 32 bits a pixel at 8 bits each.
    size_t channels = size_t(model) + ((bitmapInfo & kDyBitmapAlphaInfoMask) != kDyImageAlphaNone ? 1 : 0);
    if (model == 0) channels = 1;
    if (!DyPixelLayoutMake(bitsPerComponent, channels * bitsPerComponent, bitmapInfo, model, &layout)) return nullptr;
    // An alpha-only bitmap is drawn in place as CAIRO_FORMAT_A8, which has exactly 8 bits a pixel.
    if (model == 0 && bitsPerComponent != 8) return nullptr;
    size_t minRow = width * layout.bytesPerPixel;
    // Rounds the row up to a multiple of 16 bytes: 5 pixels of 4 bytes need 20, and (20 + 15) / 16
    // * 16 gives 32. For caller memory a zero stays zero and fails the next check.
    if (bytesPerRow == 0 && !data) bytesPerRow = (minRow + 15) / 16 * 16;
    if (bytesPerRow < minRow) return nullptr;

    auto* d = new DyContextPrivate;
    // The context takes over `d` at once, so the early returns below release everything gathered
    // so far.
    Ref<DyContext> context = makeRef<DyContext>(d);
    d->width = width;
    d->height = height;
    d->bitsPerComponent = bitsPerComponent;
    d->bitsPerPixel = layout.bytesPerPixel * 8;
    d->bytesPerRow = bytesPerRow;
    d->bitmapInfo = bitmapInfo;
    d->space = Ref<DyColorSpace>(space);
    d->layout = layout;
    d->model = model;
    if (data) {
        // Caller memory is used where it lies, not copied, so it must stay valid as long as the
        // context draws.
        d->data = static_cast<uint8_t*>(data);
    } else {
        d->own = zeroedArray<uint8_t>(bytesPerRow * height);
        d->data = d->own.get();
    }
    uint32_t alpha = bitmapInfo & kDyBitmapAlphaInfoMask, order = bitmapInfo & kDyBitmapByteOrderMask;
    // Cairo wants a stride that is a multiple of 4 and reads these formats as 32-bit words. A
    // 100-pixel row with a stride of 402 therefore goes through the working array, although its
    // pixel layout would fit.
    bool aligned = bytesPerRow % 4 == 0 && reinterpret_cast<uintptr_t>(d->data) % 4 == 0;
    cairo_format_t format = CAIRO_FORMAT_INVALID;
    if (model == 3 && bitsPerComponent == 8 && order == kDyBitmapByteOrder32Little && aligned) {
        if (alpha == kDyImageAlphaPremultipliedFirst) format = CAIRO_FORMAT_ARGB32;
        if (alpha == kDyImageAlphaNoneSkipFirst) format = CAIRO_FORMAT_RGB24;
    }
    if (model == 0) format = CAIRO_FORMAT_A8;
    if (format != CAIRO_FORMAT_INVALID) {
        d->direct = true;
        d->surface = cairo_image_surface_create_for_data(d->data, format, int(width), int(height), int(bytesPerRow));
    } else {
        // Without alpha the working surface is RGB24, whose unused byte cairo ignores, so such a
        // bitmap cannot become translucent.
        d->opaque = !layout.extraIsAlpha;
        d->working = zeroedArray<uint32_t>(width * height);
        d->surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(d->working.get()),
                                                         d->opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                                         int(width), int(height), int(width * 4));
        if (model == 4) {
            // A device CMYK space has no profile to convert with, so the generic CMYK space
            // supplies one. A space with its own profile is used directly.
            if (space->kind() != DyColorSpace::Kind::Profile)
                d->cmyk = DyColorSpaceCreateWithName(kDyColorSpaceGenericCMYK);
            else
                d->cmyk = Ref<DyColorSpace>(space);
            cmsHPROFILE srgb = cmsCreate_sRGBProfile();
            auto* profile = d->cmyk ? static_cast<cmsHPROFILE>(d->cmyk->profile()) : nullptr;
            if (profile && srgb) {
                // Both directions are needed: the working pixels are RGB while the bitmap's are
                // CMYK. If either transform is missing, creation fails.
                d->toCMYK = cmsCreateTransform(srgb, TYPE_RGB_FLT, profile, TYPE_CMYK_FLT, INTENT_PERCEPTUAL, 0);
                d->fromCMYK = cmsCreateTransform(profile, TYPE_CMYK_FLT, srgb, TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0);
            }
            // A Little CMS transform does not need its profiles once it is made, so the temporary
            // sRGB profile can be closed here.
            if (srgb) cmsCloseProfile(srgb);
            if (!d->toCMYK || !d->fromCMYK) return nullptr;
        }
    }
    // Cairo reports a refused stride or size through the status of a non-null error surface, so a
    // null test would miss it.
    if (cairo_surface_status(d->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
    // Set only for an RGB space with a profile other than the generic one; image drawing then
    // matches colours to it. The handle is borrowed from the space, which `d->space` holds.
    if (model == 3 && space->kind() == DyColorSpace::Kind::Profile && space->name() != kDyColorSpaceGenericRGB)
        d->matchProfile = space->profile();
    d->cr = cairo_create(d->surface);
    // Maps user y to height - y. In a bitmap 100 pixels high, user (10, 0) lands on the bottom
    // edge at surface (10, 100), and user (10, 100) on the top edge at (10, 0).
    cairo_matrix_init(&d->base, 1, 0, 0, -1, 0, double(height));
    cairo_set_matrix(d->cr, &d->base);
    return context;
}

// The live pixels, not a copy: the caller's memory or the context's own array. This and the
// getters below answer null or 0 for a null context.
void* DyBitmapContextGetData(const DyContext* c) { return c ? c->d->data : nullptr; }
size_t DyBitmapContextGetWidth(const DyContext* c) { return c ? c->d->width : 0; }
size_t DyBitmapContextGetHeight(const DyContext* c) { return c ? c->d->height : 0; }
size_t DyBitmapContextGetBytesPerRow(const DyContext* c) { return c ? c->d->bytesPerRow : 0; }
size_t DyBitmapContextGetBitsPerComponent(const DyContext* c) { return c ? c->d->bitsPerComponent : 0; }
size_t DyBitmapContextGetBitsPerPixel(const DyContext* c) { return c ? c->d->bitsPerPixel : 0; }
uint32_t DyBitmapContextGetBitmapInfo(const DyContext* c) { return c ? c->d->bitmapInfo : 0; }
DyColorSpace* DyBitmapContextGetColorSpace(const DyContext* c) { return c ? c->d->space.get() : nullptr; }

// Copies from the bitmap bytes, not from the cairo surface, so the image has the context's own
// layout even when drawing goes through the working array.
Ref<DyImage> DyBitmapContextCreateImage(DyContext* c) {
    if (!c) return nullptr;
    DyContextPrivate* d = c->d;
    // Cairo may hold back drawing, so it must be flushed before the bytes are read directly.
    cairo_surface_flush(d->surface);
    size_t rowBytes = d->width * d->layout.bytesPerPixel;
    KsBytes pixels(rowBytes * d->height);
    // Row padding is dropped: with 5 pixels of 4 bytes in a 32-byte row, 20 bytes of each row are
    // kept.
    for (size_t y = 0; y < d->height; ++y) std::memcpy(&pixels[y * rowBytes], d->data + y * d->bytesPerRow, rowBytes);
    return DyImageCreate(d->width, d->height, d->bitsPerComponent, d->bitsPerPixel, rowBytes, d->space.get(),
                         d->bitmapInfo, std::move(pixels));
}

// Pushes cairo's state and the private state as a pair; the two stacks must stay equally deep.
void DyContextSaveGState(DyContext* c) {
    if (!c) return;
    cairo_save(c->d->cr);
    c->d->stack.push_back(c->d->state);
}

void DyContextRestoreGState(DyContext* c) {
    // An unmatched restore is ignored, because cairo_restore without a save would leave the cairo
    // context in an error state and stop later drawing.
    if (!c || c->d->stack.empty()) return;
    cairo_restore(c->d->cr);
    c->d->state = c->d->stack.back();
    c->d->stack.pop_back();
}

void DyContextTranslateCTM(DyContext* c, double tx, double ty) {
    if (c && std::isfinite(tx) && std::isfinite(ty)) cairo_translate(c->d->cr, tx, ty);
}

// A zero factor is ignored because it would make the matrix singular, which cairo treats as an
// error.
void DyContextScaleCTM(DyContext* c, double sx, double sy) {
    if (c && std::isfinite(sx) && std::isfinite(sy) && sx != 0 && sy != 0) cairo_scale(c->d->cr, sx, sy);
}

void DyContextRotateCTM(DyContext* c, double angle) {
    if (c && std::isfinite(angle)) cairo_rotate(c->d->cr, angle);
}

void DyContextConcatCTM(DyContext* c, const DyAffineTransform& t) {
    if (!c) return;
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    // cairo_matrix_invert overwrites its argument, so the test runs on a copy.
    cairo_matrix_t probe = m;
    if (cairo_matrix_invert(&probe) != CAIRO_STATUS_SUCCESS) return;  // a singular matrix would stop cairo
    cairo_transform(c->d->cr, &m);
}

DyAffineTransform DyContextGetCTM(const DyContext* c) {
    if (!c) return {};
    cairo_matrix_t m, inverse = c->d->base, r;
    cairo_get_matrix(c->d->cr, &m);
    cairo_matrix_invert(&inverse);
    // Applies the current matrix and then undoes the base flip. At height 100, after translating
    // by (10, 20), cairo holds an offset of (10, 80) and a y scale of -1; the result is the offset
    // (10, 20) with a y scale of 1.
    cairo_matrix_multiply(&r, &m, &inverse);
    return DyAffineTransformMake(r.xx, r.yx, r.xy, r.yy, r.x0, r.y0);
}

void DyContextClipToRect(DyContext* c, DyRect rect) {
    if (!c) return;
    rect = DyRectStandardize(rect);
    cairo_t* cr = c->d->cr;
    withOwnPath(cr, [&] {
        // An unusable rectangle adds nothing, and clipping to an empty path leaves an empty clip.
        // Later drawing is then hidden until a restore, rather than left unclipped.
        if (rectUsable(rect)) cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
        cairo_clip(cr);
    });
}

DyRect DyContextGetClipBoundingBox(const DyContext* c) {
    if (!c) return DyRectNull();
    double x1, y1, x2, y2;
    // The extents are in user space, so under a rotation this is the box around the clip, not its
    // exact shape. An empty clip gives the null rectangle.
    cairo_clip_extents(c->d->cr, &x1, &y1, &x2, &y2);
    if (x2 <= x1 || y2 <= y1) return DyRectNull();
    return DyRectMake(x1, y1, x2 - x1, y2 - y1);
}

namespace {
void setColor(double out[4], double r, double g, double b, double a) {
    // Out-of-range values go to the nearer end, but NaN and both infinities become 0: 1.5 gives 1,
    // while infinity gives 0. For alpha that means fully transparent.
    auto clamp = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    out[0] = clamp(r);
    out[1] = clamp(g);
    out[2] = clamp(b);
    out[3] = clamp(a);
}
}  // namespace

void DyContextSetRGBFillColor(DyContext* c, double r, double g, double b, double a) {
    if (!c) return;
    // A plain colour replaces an earlier pattern fill, so each fill colour setter clears the
    // pattern too.
    c->d->state.fillPattern = nullptr;
    setColor(c->d->state.fill, r, g, b, a);
}
void DyContextSetGrayFillColor(DyContext* c, double gray, double a) {
    if (!c) return;
    c->d->state.fillPattern = nullptr;
    setColor(c->d->state.fill, gray, gray, gray, a);
}
void DyContextSetCMYKFillColor(DyContext* c, double cy, double m, double y, double k, double a) {
    if (!c) return;
    double rgb[3];
    auto clamp = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    // The inks are converted once, here, and the state keeps just RGB. They are clamped first so
    // the conversion gets values from 0 to 1; setColor then clamps its result.
    c->d->rgbOfCMYK(clamp(cy), clamp(m), clamp(y), clamp(k), rgb);
    c->d->state.fillPattern = nullptr;
    setColor(c->d->state.fill, rgb[0], rgb[1], rgb[2], a);
}
void DyContextSetRGBStrokeColor(DyContext* c, double r, double g, double b, double a) {
    if (c) setColor(c->d->state.stroke, r, g, b, a);
}
void DyContextSetGrayStrokeColor(DyContext* c, double gray, double a) {
    if (c) setColor(c->d->state.stroke, gray, gray, gray, a);
}
void DyContextSetAlpha(DyContext* c, double alpha) {
    // Kept apart from the alpha of the colours. A non-finite value falls back to opaque here,
    // unlike a colour's alpha, which falls to 0.
    if (c) c->d->state.alpha = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
}
void DyContextSetLineWidth(DyContext* c, double width) {
    if (c && std::isfinite(width) && width >= 0) cairo_set_line_width(c->d->cr, width);
}
void DyContextSetLineCap(DyContext* c, DyLineCap cap) {
    if (!c) return;
    cairo_set_line_cap(c->d->cr, cap == DyLineCap::Round    ? CAIRO_LINE_CAP_ROUND
                                 : cap == DyLineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                            : CAIRO_LINE_CAP_BUTT);
}
void DyContextSetLineJoin(DyContext* c, DyLineJoin join) {
    if (!c) return;
    cairo_set_line_join(c->d->cr, join == DyLineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                                  : join == DyLineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                              : CAIRO_LINE_JOIN_MITER);
}
void DyContextSetMiterLimit(DyContext* c, double limit) {
    if (c && std::isfinite(limit) && limit >= 1) cairo_set_miter_limit(c->d->cr, limit);
}
void DyContextSetLineDash(DyContext* c, double phase, const double* lengths, size_t count) {
    if (!c) return;
    std::vector<double> dashes;
    bool positive = false;
    for (size_t i = 0; lengths && i < count; ++i) {
        // One bad length leaves the previous dash pattern in force, since nothing has reached
        // cairo yet: {4, -1} changes nothing.
        if (!std::isfinite(lengths[i]) || lengths[i] < 0) return;
        positive = positive || lengths[i] > 0;
        dashes.push_back(lengths[i]);
    }
    // Cairo raises an error when all the lengths are zero, so {0, 0} is turned into no dashes, a
    // solid line. Null lengths end the same way, while {3, 0} is passed on.
    if (!positive) dashes.clear();
    cairo_set_dash(c->d->cr, dashes.data(), int(dashes.size()), std::isfinite(phase) ? phase : 0);
}
void DyContextSetShouldAntialias(DyContext* c, bool antialias) {
    if (c) cairo_set_antialias(c->d->cr, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}
void DyContextSetInterpolationQuality(DyContext* c, DyInterpolationQuality quality) {
    if (c) c->d->state.quality = quality;
}

// Lends the cairo context to `draw`, with the plain fill colour as source. The path, transform,
// clip and other cairo settings it changes are undone afterwards.
void dyContextDrawWithCairo(DyContext* c, const std::function<void(void*)>& draw) {
    Operation op(c);
    if (!op || !draw) return;
    cairo_t* cr = op.d->cr;
    withOwnPath(cr, [&] {
        // The save sits inside withOwnPath so that the transform is back before the caller's path
        // is appended again.
        cairo_save(cr);
        op.d->setSource(op.d->state.fill);
        draw(cr);
        cairo_restore(cr);
    });
}

namespace {
// Adds the standardised rectangle as the only path and lets `paint` fill, stroke or clear it.
template <typename Paint>
void paintRect(DyContext* c, DyRect rect, Paint paint) {
    rect = DyRectStandardize(rect);
    Operation op(c);
    if (!op || !rectUsable(rect)) return;
    cairo_t* cr = op.d->cr;
    withOwnPath(cr, [&] {
        cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
        paint(op, cr);
    });
}
}  // namespace

void DyContextFillRect(DyContext* c, DyRect rect) {
    paintRect(c, rect, [](Operation& op, cairo_t* cr) {
        // The shadow goes down first so that the fill covers it. The flags are fill, even-odd and
        // stroke, in the order DyContextDrawPath passes them.
        if (op.d->state.hasShadow()) dyDrawShadowOfPath(op.d, true, false, false);
        op.d->setFillSource();
        cairo_fill(cr);
    });
}

void DyContextStrokeRect(DyContext* c, DyRect rect) {
    paintRect(c, rect, [](Operation& op, cairo_t* cr) {
        op.d->setSource(op.d->state.stroke);
        cairo_stroke(cr);
    });
}

void DyContextClearRect(DyContext* c, DyRect rect) {
    paintRect(c, rect, [](Operation&, cairo_t* cr) {
        cairo_save(cr);
        // CLEAR erases whatever the source colour is, within the clip. The save and restore keep
        // the operator from affecting later drawing.
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_fill(cr);
        cairo_restore(cr);
    });
}

void DyContextBeginPath(DyContext* c) {
    if (c) cairo_new_path(c->d->cr);
}
// Cairo transforms points as they are added, so later changes to the transform do not move what is
// already in the path.
void DyContextAddPath(DyContext* c, const DyPath* path) {
    if (c && path) dyPathAppendToCairo(path, c->d->cr);
}
void DyContextAddRect(DyContext* c, DyRect rect) {
    rect = DyRectStandardize(rect);
    // An unusable rectangle leaves the current path as it was, whereas DyContextClipToRect turns
    // one into an empty clip.
    if (c && rectUsable(rect))
        cairo_rectangle(c->d->cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
}

// Paints the current path itself and uses it up. The fill comes before the stroke so that the
// inner half of the line stays visible.
void DyContextDrawPath(DyContext* c, DyPathDrawingMode mode) {
    Operation op(c);
    if (!op) return;
    cairo_t* cr = op.d->cr;
    // Every mode but Stroke fills. EOFillStroke, for example, sets all three flags: fill, stroke
    // and even-odd.
    bool fill = mode != DyPathDrawingMode::Stroke, stroke = mode == DyPathDrawingMode::Stroke ||
                                                            mode == DyPathDrawingMode::FillStroke ||
                                                            mode == DyPathDrawingMode::EOFillStroke;
    bool evenOdd = mode == DyPathDrawingMode::EOFill || mode == DyPathDrawingMode::EOFillStroke;
    if (op.d->state.hasShadow()) dyDrawShadowOfPath(op.d, fill, evenOdd, stroke);
    if (fill) {
        cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        op.d->setFillSource();
        // The preserving calls keep the path for the stroke that may follow; the final
        // cairo_new_path empties it in all modes.
        cairo_fill_preserve(cr);
    }
    if (stroke) {
        op.d->setSource(op.d->state.stroke);
        cairo_stroke_preserve(cr);
    }
    cairo_new_path(cr);
}

void DyContextFillPath(DyContext* c) { DyContextDrawPath(c, DyPathDrawingMode::Fill); }
void DyContextEOFillPath(DyContext* c) { DyContextDrawPath(c, DyPathDrawingMode::EOFill); }
void DyContextStrokePath(DyContext* c) { DyContextDrawPath(c, DyPathDrawingMode::Stroke); }

void DyContextClip(DyContext* c) {
    if (!c) return;
    // Cairo clips by its current fill rule, which an earlier even-odd fill or clip may have left
    // behind, so it is set each time.
    cairo_set_fill_rule(c->d->cr, CAIRO_FILL_RULE_WINDING);
    cairo_clip(c->d->cr);
}

void DyContextEOClip(DyContext* c) {
    if (!c) return;
    cairo_set_fill_rule(c->d->cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(c->d->cr);
}

namespace {

// The cairo format an image's own pixels are in, when they can be drawn as they are: 8-bit RGB of
// the device or generic space in the host's 32-bit words, premultiplied or opaque, drawn into a
// context that matches no profile. Otherwise CAIRO_FORMAT_INVALID, and the pixels are converted.
cairo_format_t nativeFormatOf(const DyImage* image, const void* matchProfile) {
    // Cairo's 32-bit formats are words in host byte order, so little-endian image words match them
    // only on a little-endian host.
    if (matchProfile || std::endian::native != std::endian::little) return CAIRO_FORMAT_INVALID;
    const DyColorSpace* space = image->colorSpace();
    if (!space || space->model() != DyColorSpaceModel::RGB ||
        (space->kind() != DyColorSpace::Kind::DeviceRGB && space->name() != kDyColorSpaceGenericRGB))
        return CAIRO_FORMAT_INVALID;
    const uint32_t info = image->bitmapInfo();
    if (image->bitsPerComponent() != 8 || image->bitsPerPixel() != 32 ||
        (info & kDyBitmapByteOrderMask) != kDyBitmapByteOrder32Little)
        return CAIRO_FORMAT_INVALID;
    const size_t stride = image->bytesPerRow();
    // Cairo will read stride * height bytes as aligned words, so the buffer must hold that many
    // and both the stride and the start must be multiples of 4.
    if (stride % 4 != 0 || stride < image->width() * 4 || image->pixels().size() < stride * image->height() ||
        reinterpret_cast<uintptr_t>(image->pixels().data()) % 4 != 0)
        return CAIRO_FORMAT_INVALID;
    switch (info & kDyBitmapAlphaInfoMask) {
        case kDyImageAlphaPremultipliedFirst: return CAIRO_FORMAT_ARGB32;
        case kDyImageAlphaNoneSkipFirst: return CAIRO_FORMAT_RGB24;
        // Alpha that is not premultiplied ends up here too: cairo's ARGB32 expects premultiplied
        // colour, so such pixels need converting.
        default: return CAIRO_FORMAT_INVALID;
    }
}

}  // namespace

namespace {

// Paints `source` (iw x ih pixels) into `rect` with the context's alpha and interpolation.
void paintSurfaceInRect(DyContext* c, DyRect rect, cairo_surface_t* source, int iw, int ih) {
    // The operation is not tested, and iw and ih are divisors. Callers must pass a non-null
    // context, a standardised rectangle of non-zero size and non-zero pixel counts.
    Operation op(c);
    cairo_t* cr = op.d->cr;
    withOwnPath(cr, [&] {
        cairo_save(cr);
        // Moves the origin to the rectangle's top edge and turns y downwards, as image rows run. A
        // 200 x 100 image in the rectangle (10, 20, 50, 50) is moved to (10, 70) and scaled by
        // 0.25 and -0.5, so its first row starts at y 70 and its last ends at y 20.
        cairo_translate(cr, rect.origin.x, rect.origin.y + rect.size.height);
        cairo_scale(cr, rect.size.width / iw, -rect.size.height / ih);
        cairo_rectangle(cr, 0, 0, iw, ih);
        // Works together with the PAD extend below: padding repeats the border pixels so that
        // filtering does not fade the edges into transparency, and the clip stops that padding
        // from covering the rest of the bitmap.
        cairo_clip(cr);
        cairo_set_source_surface(cr, source, 0, 0);
        cairo_pattern_t* pattern = cairo_get_source(cr);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        // Default and Medium both keep this filter.
        cairo_filter_t filter = CAIRO_FILTER_GOOD;
        switch (op.d->state.quality) {
            case DyInterpolationQuality::None: filter = CAIRO_FILTER_NEAREST; break;
            case DyInterpolationQuality::Low: filter = CAIRO_FILTER_BILINEAR; break;
            case DyInterpolationQuality::High: filter = CAIRO_FILTER_BEST; break;
            default: break;
        }
        cairo_pattern_set_filter(pattern, filter);
        cairo_paint_with_alpha(cr, op.d->state.alpha);
        // Also puts back the earlier source, so the cairo context no longer refers to `source`
        // when the caller releases it.
        cairo_restore(cr);
    });
}

}  // namespace

void DyContextDrawImage(DyContext* c, DyRect rect, const DyImage* image) {
    rect = DyRectStandardize(rect);
    // A zero size would scale by zero and give cairo a singular matrix.
    if (!c || !image || !rectUsable(rect) || rect.size.width == 0 || rect.size.height == 0) return;
    int iw = int(image->width()), ih = int(image->height());
    // Pixels cairo reads as they are are composited straight from the image (cairo only reads a
    // source surface); others are converted to premultiplied ARGB first.
    std::vector<uint32_t> argb;
    cairo_surface_t* source = nullptr;
    if (const cairo_format_t native = nativeFormatOf(image, c->d->matchProfile); native != CAIRO_FORMAT_INVALID) {
        source = cairo_image_surface_create_for_data(const_cast<unsigned char*>(image->pixels().data()), native, iw, ih,
                                                     int(image->bytesPerRow()));
    } else {
        if (!DyImageCopyARGB32(image, c->d->matchProfile, argb)) return;
        // This surface borrows the vector's memory, so `argb` is declared outside the branch and
        // outlives the surface.
        source = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(argb.data()), CAIRO_FORMAT_ARGB32,
                                                     iw, ih, iw * 4);
    }
    paintSurfaceInRect(c, rect, source, iw, ih);
    cairo_surface_destroy(source);
}

// Paints another context's surface without an intermediate image. False means nothing was painted
// and the pair does not qualify for this route; true means it was handled, including a zero-size
// rectangle, where there is nothing to paint.
bool dyDrawBitmapContextInRect(DyContext* c, DyRect rect, DyContext* bitmap) {
    rect = DyRectStandardize(rect);
    if (!c || !bitmap || bitmap == c || !rectUsable(rect)) return false;
    DyContextPrivate* b = bitmap->d;
    // Only pixels cairo already draws in as they are (8-bit premultiplied ARGB or RGB without
    // alpha, in a plain RGB space, into a context that matches no profile): the same pixels the
    // copy as an image would paint.
    if (!b->direct || b->model != 3 || c->d->matchProfile || std::endian::native != std::endian::little) return false;
    const DyColorSpace* space = b->space.get();
    if (!space || (space->kind() != DyColorSpace::Kind::DeviceRGB && space->name() != kDyColorSpaceGenericRGB))
        return false;
    const cairo_format_t format = cairo_image_surface_get_format(b->surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return false;
    if (rect.size.width == 0 || rect.size.height == 0) return true;
    // Finishes the bitmap's pending drawing before its surface is read as a source.
    cairo_surface_flush(b->surface);
    paintSurfaceInRect(c, rect, b->surface, int(b->width), int(b->height));
    return true;
}

bool DyContextDrawPDFPage(DyContext* c, const DyPDFDocument* document, size_t pageNumber) {
    DyRect box = DyPDFDocumentGetCropBox(document, pageNumber);
    if (!c || DyRectIsNull(box)) return false;
    Operation op(c);
    cairo_t* cr = op.d->cr;
    bool ok = false;
    withOwnPath(cr, [&] {
        cairo_save(cr);
        // Gives the renderer a y-down space starting at the page's top edge: for a crop box 792
        // high, its y 0 falls at user y 792 and its y 792 at user y 0.
        cairo_translate(cr, 0, box.size.height);
        cairo_scale(cr, 1, -1);
        ok = DyPDFDocumentRenderPage(document, pageNumber, cr);
        cairo_restore(cr);
    });
    return ok;
}
