/*
 * Adds shadows, transparency layers, gradients, pattern fills and PDF pages on top of cairo. The
 * setters only record shadow and pattern in the context's DyColorState; dyDrawShadowOfPath and
 * setFillSource read them back when something is drawn. Gradients and shadings both become a cairo
 * linear pattern that paintAxial paints over the clip. paintAxial and the end of a layer open a
 * DyOperation, which syncs the caller's bytes before and after; dyDrawShadowOfPath opens none, so
 * its pixels reach those bytes only through an operation around it. Layers must nest with the
 * saved graphics states, and PDF pages are begun, ended and finally closed on one vector context.
 */
#include "platform/Dy/DyEffects.h"

#include <cairo-pdf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/Dy/DyContextPrivate.h"
#include "platform/Dy/DyPixelLayout.h"

KS_DEFINE_CLASS(DyGradient, KsObject, nullptr)
KS_DEFINE_CLASS(DyShading, KsObject, nullptr)

namespace {

// NaN and both infinities become 0, because std::clamp would pass NaN through; so 2.5 gives 1, but
// infinity gives 0.
double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

// A box in device pixels, y down. Corners may be inverted, which stands for an empty box.
struct DeviceBox {
    double x0, y0, x1, y1;
    // Negated comparisons make a box with a NaN edge count as empty too.
    bool empty() const { return !(x1 > x0 && y1 > y0); }
};

// All four corners are transformed, since under rotation any of them can be the extreme: a unit
// square turned by 45 degrees gets a box about 1.41 wide.
DeviceBox userToDevice(cairo_t* cr, double x1, double y1, double x2, double y2) {
    double xs[4] = {x1, x2, x1, x2}, ys[4] = {y1, y1, y2, y2};
    DeviceBox b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (int i = 0; i < 4; ++i) {
        cairo_user_to_device(cr, &xs[i], &ys[i]);
        b.x0 = std::min(b.x0, xs[i]);
        b.y0 = std::min(b.y0, ys[i]);
        b.x1 = std::max(b.x1, xs[i]);
        b.y1 = std::max(b.y1, ys[i]);
    }
    return b;
}

// Disjoint boxes give an inverted result, such as 0..10 with 20..30 giving 20..10, so callers test
// empty() before using the size.
DeviceBox intersect(DeviceBox a, DeviceBox b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// One box pass of radius r over `count` samples `step` apart, through a scratch line.
void boxPass(uint8_t* p, size_t count, size_t step, int r, std::vector<uint32_t>& line) {
    // The samples are copied out first because the results overwrite them in place while the
    // sliding window still needs the old values.
    line.resize(count);
    for (size_t i = 0; i < count; ++i) line[i] = p[i * step];
    const long n = long(count), w = 2 * r + 1;
    uint32_t sum = 0;
    // Samples outside the line count as 0, so coverage fades out at the mask's edges. The sum then
    // slides along, dropping one sample and adding one per step, which makes the cost independent
    // of r.
    for (long i = -r; i <= r; ++i) sum += (i >= 0 && i < n) ? line[size_t(i)] : 0;
    for (long i = 0; i < n; ++i) {
        // Adding half the window rounds to nearest. With r = 1, the samples 0 0 255 0 0 become 0
        // 85 85 85 0.
        p[size_t(i) * step] = uint8_t((sum + uint32_t(w) / 2) / uint32_t(w));
        long out = i - r, in = i + r + 1;
        if (out >= 0) sum -= line[size_t(out)];
        if (in < n) sum += line[size_t(in)];
    }
}

// Three box passes each way approximate a Gaussian whose standard deviation is about r.
void blurA8(unsigned char* data, int width, int height, int stride, int r) {
    // Each pass spreads coverage by r pixels, so three passes reach 3r; the padding in
    // dyDrawShadowOfPath relies on this.
    if (r <= 0) return;
    std::vector<uint32_t> line;
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < height; ++y) boxPass(data + size_t(y) * size_t(stride), size_t(width), 1, r, line);
        for (int x = 0; x < width; ++x) boxPass(data + x, size_t(height), size_t(stride), r, line);
    }
}

}  // namespace

// Works in device space: finds where the shadow can land, renders just the needed part of the
// shape into an A8 mask, blurs it, and paints the shadow colour through the mask at the offset.
// The result depends on the current path, matrix, clip and pen settings of the cairo context.
void dyDrawShadowOfPath(DyContextPrivate* d, bool fill, bool evenOdd, bool stroke) {
    cairo_t* cr = d->cr;
    const DyColorState& s = d->state;
    double ex[4] = {0, 0, 0, 0};
    bool any = false;
    auto add = [&](double a, double b, double c, double e) {
        // Empty extents are skipped, as cairo reports them as zeros and they would stretch the
        // union to the origin.
        if (!(c > a && e > b)) return;
        if (!any) {
            ex[0] = a, ex[1] = b, ex[2] = c, ex[3] = e;
        } else {
            ex[0] = std::min(ex[0], a), ex[1] = std::min(ex[1], b), ex[2] = std::max(ex[2], c),
            ex[3] = std::max(ex[3], e);
        }
        any = true;
    };
    double a, b, c, e;
    if (fill) {
        cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        cairo_fill_extents(cr, &a, &b, &c, &e);
        add(a, b, c, e);
    }
    if (stroke) {
        cairo_stroke_extents(cr, &a, &b, &c, &e);
        add(a, b, c, e);
    }
    if (!any) return;
    const double blur = std::isfinite(s.shadowBlur) ? std::max(0.0, s.shadowBlur) : 0.0;
    // The blur is capped at 512, so r is at most 256. A blur of 8 gives r = 4, and 5 gives 3,
    // because lround rounds halves away from zero.
    const int r = int(std::lround(std::min(blur, 512.0) / 2));
    // The pad covers the 3r reach of the blur plus a pixel for antialiasing. The y offset changes
    // sign because base space has y up and device space y down.
    const double pad = 3.0 * r + 1, ox = s.shadowOffset[0], oy = -s.shadowOffset[1];
    DeviceBox shape = userToDevice(cr, ex[0], ex[1], ex[2], ex[3]);
    // With r = 4 the pad is 13, so a shape spanning x 100 to 200 with an offset of 10 casts a
    // shadow within 97 to 223.
    DeviceBox cast{shape.x0 - pad + ox, shape.y0 - pad + oy, shape.x1 + pad + ox, shape.y1 + pad + oy};
    double cx0, cy0, cx1, cy1;
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    DeviceBox target = intersect(cast, userToDevice(cr, cx0, cy0, cx1, cy1));
    if (target.empty()) return;
    // The mask covers the part of the shape whose blurred shadow reaches the target.
    DeviceBox source{std::floor(target.x0 - ox - pad), std::floor(target.y0 - oy - pad),
                     std::ceil(target.x1 - ox + pad), std::ceil(target.y1 - oy + pad)};
    // Limiting the mask to the padded shape saves memory when the clip is large. Continuing the
    // example with a clip ending at x = 150, the target is 97 to 150 and the mask spans 87 to 153.
    source = intersect(source, DeviceBox{std::floor(shape.x0 - pad), std::floor(shape.y0 - pad),
                                         std::ceil(shape.x1 + pad), std::ceil(shape.y1 + pad)});
    if (source.empty()) return;
    const int w = int(source.x1 - source.x0), h = int(source.y1 - source.y0);
    // The mask takes about one byte per pixel, so this bounds it near 64 MiB; a larger one is
    // given up and the shape gets no shadow.
    if (w <= 0 || h <= 0 || double(w) * double(h) > 64.0 * 1024 * 1024) return;
    cairo_matrix_t user, shift, combined;
    cairo_get_matrix(cr, &user);
    cairo_matrix_init_translate(&shift, -source.x0, -source.y0);
    // User space to mask pixels: the current matrix first, then the shift that puts the mask's
    // corner at 0, 0.
    cairo_matrix_multiply(&combined, &user, &shift);
    cairo_path_t* path = cairo_copy_path(cr);
    // Shapes repeat (every node of a canvas casts the same shadow): blurred masks are kept per shape
    // as it lies in its mask, with everything else that changes the mask.
    std::vector<double> key = {double(w), double(h), double(r), double(fill), double(evenOdd), double(stroke)};
    if (stroke) {
        key.push_back(cairo_get_line_width(cr));
        key.push_back(double(cairo_get_line_cap(cr)));
        key.push_back(double(cairo_get_line_join(cr)));
        key.push_back(cairo_get_miter_limit(cr));
        // The pen is shaped by the matrix, so its scale and rotation belong in the key. The
        // translation is left out because it already shows in the transformed points.
        key.insert(key.end(), {user.xx, user.yx, user.xy, user.yy});
        if (int dashes = cairo_get_dash_count(cr); dashes > 0) {
            std::vector<double> lengths(static_cast<size_t>(dashes), 0.0);
            double offset = 0;
            cairo_get_dash(cr, lengths.data(), &offset);
            key.insert(key.end(), lengths.begin(), lengths.end());
            key.push_back(offset);
        }
    }
    key.push_back(double(cairo_get_antialias(cr)));
    for (int i = 0; path && path->status == CAIRO_STATUS_SUCCESS && i < path->num_data;
         i += path->data[i].header.length) {
        // An element's header length counts the header itself, so its points sit at 1 to length -
        // 1. As the mask's corner is a whole pixel, a shape moved by whole pixels can give the
        // same key. Colour and offset are absent because they are applied only when the mask is
        // painted.
        const cairo_path_data_t& header = path->data[i];
        key.push_back(double(header.header.type));
        for (int k = 1; k < header.header.length; ++k) {
            double x = path->data[i + k].point.x, y = path->data[i + k].point.y;
            cairo_matrix_transform_point(&combined, &x, &y);
            key.push_back(x);
            key.push_back(y);
        }
    }
    // Owns one cairo reference per stored mask, which drop() and the destructor release.
    struct Masks : std::map<std::vector<double>, cairo_surface_t*> {
        void drop() {
            for (auto& entry : *this) cairo_surface_destroy(entry.second);
            clear();
        }
        ~Masks() { drop(); }
    };
    // One cache per thread, so it needs no lock; it is released when the thread ends.
    thread_local Masks masks;
    cairo_surface_t* mask = nullptr;
    if (auto it = masks.find(key); it != masks.end()) {
        // The extra reference lets the final destroy treat cached and new masks alike.
        mask = cairo_surface_reference(it->second);
    } else {
        mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
        if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(mask);
            cairo_path_destroy(path);
            return;
        }
        cairo_t* m = cairo_create(mask);
        // The copied path is in user coordinates, so the combined matrix must be set before it is
        // appended. The pen settings below also depend on that matrix.
        cairo_set_matrix(m, &combined);
        cairo_append_path(m, path);
        cairo_set_source_rgba(m, 0, 0, 0, 1);
        cairo_set_antialias(m, cairo_get_antialias(cr));
        if (fill) {
            cairo_set_fill_rule(m, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            // Preserving the path lets the stroke follow on it; the two coverages merge in one
            // mask, so the shadow does not double where they overlap.
            cairo_fill_preserve(m);
        }
        if (stroke) {
            cairo_set_line_width(m, cairo_get_line_width(cr));
            cairo_set_line_cap(m, cairo_get_line_cap(cr));
            cairo_set_line_join(m, cairo_get_line_join(cr));
            cairo_set_miter_limit(m, cairo_get_miter_limit(cr));
            int dashes = cairo_get_dash_count(cr);
            if (dashes > 0) {
                std::vector<double> lengths(static_cast<size_t>(dashes), 0.0);
                double offset = 0;
                cairo_get_dash(cr, lengths.data(), &offset);
                cairo_set_dash(m, lengths.data(), dashes, offset);
            }
            cairo_stroke_preserve(m);
        }
        cairo_destroy(m);
        // The flush is needed before the blur touches the bytes directly, and the mark afterwards
        // tells cairo that they changed.
        cairo_surface_flush(mask);
        blurA8(cairo_image_surface_get_data(mask), w, h, cairo_image_surface_get_stride(mask), r);
        cairo_surface_mark_dirty(mask);
        // A full cache is emptied at once instead of tracking use. The mask in hand is not in it
        // yet, so it survives.
        if (masks.size() >= 64) masks.drop();
        masks.emplace(std::move(key), cairo_surface_reference(mask));
    }
    cairo_path_destroy(path);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_rgba(cr, s.shadowColor[0], s.shadowColor[1], s.shadowColor[2],
                          clamp01(s.shadowColor[3] * s.alpha));
    // The path is not part of what cairo_save keeps. It is copied and put back under the same
    // identity matrix, so its points return to the same device position for whoever draws the
    // shape next.
    cairo_path_t* kept = cairo_copy_path(cr);
    cairo_new_path(cr);
    cairo_mask_surface(cr, mask, source.x0 + ox, source.y0 + oy);
    cairo_append_path(cr, kept);
    cairo_path_destroy(kept);
    cairo_restore(cr);
    cairo_surface_destroy(mask);
}

// Falls back to the plain fill colour when there is no pattern, its pixels cannot be had, or the
// tile surface fails, so a source is set on each route.
void DyContextPrivate::setFillSource() {
    if (!state.fillPattern) {
        setSource(state.fill);
        return;
    }
    std::vector<uint32_t> argb;
    const DyImage* image = state.fillPattern.get();
    if (!DyImageCopyARGB32(image, matchProfile, argb)) {
        setSource(state.fill);
        return;
    }
    int iw = int(image->width()), ih = int(image->height());
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, iw, ih);
    if (cairo_surface_status(tile) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(tile);
        setSource(state.fill);
        return;
    }
    cairo_surface_flush(tile);
    unsigned char* pixels = cairo_image_surface_get_data(tile);
    int stride = cairo_image_surface_get_stride(tile);
    // Copied row by row because cairo chooses the stride of the tile.
    for (int y = 0; y < ih; ++y)
        std::memcpy(pixels + size_t(y) * size_t(stride), &argb[size_t(y * iw)], size_t(iw) * 4);
    cairo_surface_mark_dirty(tile);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tile);
    // The pattern holds its own reference to the tile.
    cairo_surface_destroy(tile);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    // User space to base space, then base space (y up, tiles from the phase) to the tile's pixels.
    cairo_matrix_t user, baseInverse = base, toBase, toTile, combined;
    // A cairo pattern matrix maps user space to the pattern, and the source is fixed to the matrix
    // in effect when it is set. Going through base space therefore keeps the tiles in place
    // however user space is scaled or moved.
    cairo_get_matrix(cr, &user);
    cairo_matrix_invert(&baseInverse);
    cairo_matrix_multiply(&toBase, &user, &baseInverse);
    // Flips y so the image's bottom edge sits at the phase. With a phase y of 5 and a 16 pixel
    // high image, base y 5 maps to tile row 16 and base y 21 to row 0.
    cairo_matrix_init(&toTile, 1, 0, 0, -1, -state.patternPhase.x, state.patternPhase.y + ih);
    cairo_matrix_multiply(&combined, &toBase, &toTile);
    cairo_pattern_set_matrix(pattern, &combined);
    cairo_set_source(cr, pattern);
    cairo_pattern_destroy(pattern);
}

void DyContextSetShadow(DyContext* context, DySize offset, double blur) {
    Ref<DyColor> color = DyColor::makeRGB(0, 0, 0, 1.0 / 3);
    DyContextSetShadowWithColor(context, offset, blur, color.get());
}

void DyContextSetShadowWithColor(DyContext* context, DySize offset, double blur, const DyColor* color) {
    if (!context) return;
    DyColorState& s = context->d->state;
    // A null colour leaves alpha 0, which hasShadow() reads as no shadow.
    double rgba[4] = {0, 0, 0, 0};
    if (color) color->getRGBA(rgba);
    // One non-finite number switches the whole shadow off, as the colour is zeroed along with the
    // offset and blur.
    bool finite = std::isfinite(offset.width) && std::isfinite(offset.height) && std::isfinite(blur);
    s.shadowOffset[0] = finite ? offset.width : 0;
    s.shadowOffset[1] = finite ? offset.height : 0;
    s.shadowBlur = finite ? std::max(0.0, blur) : 0;
    for (int i = 0; i < 4; ++i) s.shadowColor[i] = finite ? clamp01(rgba[i]) : 0;
}

void DyContextBeginTransparencyLayer(DyContext* context, const KsDictionary*) {
    if (!context) return;
    DyContextPrivate* d = context->d;
    // Saved before alpha and shadow are changed, so that the restore at the end brings back the
    // outer values.
    DyContextSaveGState(context);
    d->layerAlphas.push_back(d->state.alpha);
    d->state.alpha = 1;
    d->state.shadowColor[3] = 0;
    // From here cairo draws into a separate group, and the context's own surface stays unchanged
    // until the layer ends.
    cairo_push_group(d->cr);
}

// Shapes inside are drawn at alpha 1 and the group is painted once with the saved alpha. At 0.5,
// two overlapping opaque shapes both show at 0.5, where drawing them singly would give 0.75 in the
// overlap.
void DyContextEndTransparencyLayer(DyContext* context) {
    if (!context || context->d->layerAlphas.empty()) return;
    DyOperation op(context);
    DyContextPrivate* d = op.d;
    // The group was pushed after the state was saved, so it has to be popped before the state is
    // restored.
    cairo_pattern_t* group = cairo_pop_group(d->cr);
    double alpha = d->layerAlphas.back();
    d->layerAlphas.pop_back();
    DyContextRestoreGState(context);
    cairo_save(d->cr);
    cairo_set_source(d->cr, group);
    cairo_paint_with_alpha(d->cr, alpha);
    cairo_restore(d->cr);
    cairo_pattern_destroy(group);
}

Ref<DyGradient> DyGradientCreateWithColorComponents(DyColorSpace* space, const double* components,
                                                    const double* locations, size_t count) {
    if (!space || !components || count == 0) return nullptr;
    // One more than the space's components, for alpha: in an RGB space the third colour starts at
    // components[8]. The caller must supply count times n values.
    size_t n = space->numberOfComponents() + 1;
    Ref<DyGradient> gradient = makeRef<DyGradient>();
    for (size_t i = 0; i < count; ++i) {
        std::vector<double> values(components + i * n, components + (i + 1) * n);
        for (double v : values)
            if (!std::isfinite(v)) return nullptr;
        // Three colours fall at 0, 0.5 and 1; a single one is put at 0, which avoids dividing by
        // zero.
        double location = locations ? locations[i] : (count == 1 ? 0 : double(i) / double(count - 1));
        if (!std::isfinite(location)) return nullptr;
        Ref<DyColor> color = DyColor::make(space, values);
        if (!color) return nullptr;
        DyGradient::Stop stop{clamp01(location), {}};
        color->getRGBA(stop.rgba);
        gradient->stops.push_back(stop);
    }
    // Stability matters: two stops at the same location keep the caller's order, which decides the
    // sides of a hard colour edge.
    std::stable_sort(gradient->stops.begin(), gradient->stops.end(),
                     [](const DyGradient::Stop& x, const DyGradient::Stop& y) { return x.location < y.location; });
    return gradient;
}

namespace {

// Paints `pattern` (a linear gradient along start → end) over the clip, limited to the side of the
// axis the extension flags leave open.
void paintAxial(DyContext* context, cairo_pattern_t* pattern, DyPoint start, DyPoint end, bool before, bool after) {
    // The context must not be null, as op.d is used unchecked; both callers test it first.
    DyOperation op(context);
    cairo_t* cr = op.d->cr;
    double dx = end.x - start.x, dy = end.y - start.y, length = std::hypot(dx, dy);
    // An axis without length has no direction, so nothing is painted.
    if (!(length > 0) || !std::isfinite(length)) return;
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    // Clipping consumes the current path, so the caller's path is copied here and put back once
    // the matrix is restored.
    cairo_path_t* kept = cairo_copy_path(cr);
    cairo_save(cr);
    if (!before || !after) {
        // A band across the axis: everything between the ends, and beyond an end when it extends.
        const double far = 1e5;
        cairo_new_path(cr);
        cairo_save(cr);
        cairo_translate(cr, start.x, start.y);
        // Turns the x axis onto the gradient's axis. From (10, 10) to (10, 60) it is a quarter
        // turn, and the band runs from 0 to 50 along it.
        cairo_rotate(cr, std::atan2(dy, dx));
        double x0 = before ? -far : 0, x1 = after ? far : length;
        cairo_rectangle(cr, x0, -far, x1 - x0, 2 * far);
        // Returns to the caller's matrix, in which the pattern's end points are given; the band
        // already in the path is not moved by this.
        cairo_restore(cr);
        cairo_clip(cr);
    }
    cairo_set_source(cr, pattern);
    cairo_paint_with_alpha(cr, op.d->state.alpha);
    cairo_restore(cr);
    cairo_new_path(cr);
    if (kept) {
        if (kept->status == CAIRO_STATUS_SUCCESS) cairo_append_path(cr, kept);
        cairo_path_destroy(kept);
    }
}

}  // namespace

void DyContextDrawLinearGradient(DyContext* context, const DyGradient* gradient, DyPoint start, DyPoint end,
                                 uint32_t options) {
    if (!context || !gradient || gradient->stops.empty()) return;
    cairo_pattern_t* pattern = cairo_pattern_create_linear(start.x, start.y, end.x, end.y);
    for (const DyGradient::Stop& s : gradient->stops)
        cairo_pattern_add_color_stop_rgba(pattern, s.location, s.rgba[0], s.rgba[1], s.rgba[2], s.rgba[3]);
    paintAxial(context, pattern, start, end, options & kDyGradientDrawsBeforeStartLocation,
               options & kDyGradientDrawsAfterEndLocation);
    cairo_pattern_destroy(pattern);
}

Ref<DyShading> DyShadingCreateAxial(DyPoint start, DyPoint end, DyShading::Function function, bool extendStart,
                                    bool extendEnd) {
    if (!function) return nullptr;
    Ref<DyShading> shading = makeRef<DyShading>();
    shading->start = start;
    shading->end = end;
    shading->function = std::move(function);
    shading->extendStart = extendStart;
    shading->extendEnd = extendEnd;
    return shading;
}

void DyContextDrawShading(DyContext* context, const DyShading* shading) {
    if (!context || !shading || !shading->function) return;
    cairo_pattern_t* pattern =
        cairo_pattern_create_linear(shading->start.x, shading->start.y, shading->end.x, shading->end.y);
    for (size_t i = 0; i < kDyShadingSamples; ++i) {
        // Dividing by one less than the count puts samples on both ends, t = 0 and t = 1. Alpha
        // starts at 1, so a function that sets only the colour paints opaque.
        double t = double(i) / double(kDyShadingSamples - 1), rgba[4] = {0, 0, 0, 1};
        shading->function(t, rgba);
        cairo_pattern_add_color_stop_rgba(pattern, t, clamp01(rgba[0]), clamp01(rgba[1]), clamp01(rgba[2]),
                                          clamp01(rgba[3]));
    }
    paintAxial(context, pattern, shading->start, shading->end, shading->extendStart, shading->extendEnd);
    cairo_pattern_destroy(pattern);
}

void DyContextSetFillPatternImage(DyContext* context, const DyImage* image, DySize phase) {
    if (!context) return;
    DyColorState& s = context->d->state;
    // An image without pixels counts as none, so setFillSource does not build an empty tile.
    s.fillPattern =
        image && image->width() > 0 && image->height() > 0 ? Ref<DyImage>(const_cast<DyImage*>(image)) : nullptr;
    s.patternPhase =
        DyPoint{std::isfinite(phase.width) ? phase.width : 0, std::isfinite(phase.height) ? phase.height : 0};
}

Ref<DyContext> DyPDFContextCreateWithPath(const std::string& path, DyRect box) {
    // Only the size of the box is used further on.
    box = DyRectStandardize(box);
    double w = box.size.width, h = box.size.height;
    if (!(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0) || path.empty()) return nullptr;
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), w, h);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    auto* d = new DyContextPrivate;
    Ref<DyContext> context = makeRef<DyContext>(d);
    d->width = size_t(std::ceil(w));
    d->height = size_t(std::ceil(h));
    d->space = DyColorSpaceCreateDeviceRGB();
    d->model = 3;
    d->direct = true;
    // Makes DyOperation skip its pixel syncing, which matters because this context has no pixel
    // buffers.
    d->vector = true;
    d->surface = surface;
    d->cr = cairo_create(surface);
    // Puts the origin at the bottom left: on a page 800 high, user y 0 lands at cairo's 800 and y
    // 800 at 0.
    cairo_matrix_init(&d->base, 1, 0, 0, -1, 0, h);
    cairo_set_matrix(d->cr, &d->base);
    return context;
}

void DyPDFContextBeginPage(DyContext* context) {
    if (!context || !context->d->vector) return;
    // Undoes matrix changes left over from the previous page; the other drawing state carries
    // over.
    cairo_set_matrix(context->d->cr, &context->d->base);
}

void DyPDFContextEndPage(DyContext* context) {
    if (context && context->d->vector) cairo_show_page(context->d->cr);
}

void DyPDFContextClose(DyContext* context) {
    // Finishing writes out the document but frees no reference; the surface is still released by
    // the destructor of DyContextPrivate.
    if (context && context->d->vector) cairo_surface_finish(context->d->surface);
}

bool DyContextIsPDFContext(const DyContext* context) { return context && context->d->vector; }
