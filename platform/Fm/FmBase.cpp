/*
 * Supplies the shared pieces of the image filter code: key strings, pixel sizes, vector and colour
 * objects, filter shapes and affine arithmetic. A shape is either infinite or a list of rectangles
 * read as their union, and an empty list covers nothing. Shape operations leave their operands
 * alone and return a new shape, in general through makeWithRects, which drops empty rectangles and
 * standardises the others. Transforming a shape relies on the affine helpers at the end.
 */
#include "platform/Fm/FmBase.h"

#include <algorithm>
#include <cmath>

#include "platform/Fm/FmImage.h"
#include "platform/Ks/core/KsFormat.h"

const char* const kFmAttributeFilterName = "FmAttributeFilterName";
const char* const kFmAttributeFilterDisplayName = "FmAttributeFilterDisplayName";
const char* const kFmAttributeFilterCategories = "FmAttributeFilterCategories";
const char* const kFmAttributeClass = "FmAttributeClass";
const char* const kFmAttributeType = "FmAttributeType";
const char* const kFmAttributeDefault = "FmAttributeDefault";
const char* const kFmAttributeMin = "FmAttributeMin";
const char* const kFmAttributeMax = "FmAttributeMax";
const char* const kFmAttributeSliderMin = "FmAttributeSliderMin";
const char* const kFmAttributeSliderMax = "FmAttributeSliderMax";
const char* const kFmAttributeDisplayName = "FmAttributeDisplayName";
const char* const kFmAttributeDescription = "FmAttributeDescription";
const char* const kFmAttributeTypeAngle = "FmAttributeTypeAngle";
const char* const kFmAttributeTypeBoolean = "FmAttributeTypeBoolean";
const char* const kFmAttributeTypeDistance = "FmAttributeTypeDistance";
const char* const kFmAttributeTypeOffset = "FmAttributeTypeOffset";
const char* const kFmAttributeTypeOpaqueColor = "FmAttributeTypeOpaqueColor";
const char* const kFmAttributeTypePosition = "FmAttributeTypePosition";
const char* const kFmAttributeTypePosition3 = "FmAttributeTypePosition3";
const char* const kFmAttributeTypeRectangle = "FmAttributeTypeRectangle";
const char* const kFmAttributeTypeScalar = "FmAttributeTypeScalar";
const char* const kFmAttributeTypeTime = "FmAttributeTypeTime";
const char* const kFmCategoryCompositeOperation = "FmCategoryCompositeOperation";
const char* const kFmCategoryGenerator = "FmCategoryGenerator";
const char* const kFmCategoryGradient = "FmCategoryGradient";
const char* const kFmCategoryTransition = "FmCategoryTransition";
const char* const kFmCategoryPrivate = "FmCategoryPrivate";
const char* const kFmContextOutputColorSpace = "FmContextOutputColorSpace";
const char* const kFmContextWorkingColorSpace = "FmContextWorkingColorSpace";
const char* const kFmContextQuality = "FmContextQuality";
const char* const kFmContextWorkingFormat = "FmContextWorkingFormat";
const char* const kFmContextUseSoftwareRenderer = "FmContextUseSoftwareRenderer";
const char* const kFmImageFlipped = "FmImageFlipped";

// Sizes are channels times bytes per channel, without padding: RGBf is 3 x 4 = 12. An unknown
// format answers 0, so test the result before dividing by it.
size_t FmFormatBytesPerPixel(int32_t format) {
    switch (format) {
        case kFmFormatRGB8: return 3;
        case kFmFormatRGB16: return 6;
        case kFmFormatRGBf: return 12;
        case kFmFormatARGB8:
        case kFmFormatBGRA8:
        case kFmFormatRGBA8: return 4;
        case kFmFormatRGBA16:
        case kFmFormatRGBA14: return 8;
        case kFmFormatRGBAf: return 16;
        case kFmFormatI8: return 1;
        case kFmFormatI16: return 2;
        case kFmFormatIf: return 4;
        default: return 0;
    }
}

KS_DEFINE_CLASS(FmVector, KsObject, nullptr)
KS_DEFINE_CLASS(FmColor, KsObject, nullptr)
KS_DEFINE_CLASS(FmFilterShape, KsObject, nullptr)

bool FmVector::isEqual(const KsObject* other) const {
    auto* o = ksCast<FmVector>(const_cast<KsObject*>(other));
    return o && o->v_ == v_;
}

std::string FmVector::description() const {
    std::string s = "[";
    // A space goes before each element but the first: 1 and 0.5 give "[1 0.5]". %g keeps six
    // significant digits, so the text is no exact copy of the values.
    for (size_t i = 0; i < v_.size(); ++i) s += (i ? " " : "") + KsFormat("%g", v_[i]);
    return s + "]";
}

bool FmColor::isEqual(const KsObject* other) const {
    auto* o = ksCast<FmColor>(const_cast<KsObject*>(other));
    // Components compare exactly, without tolerance.
    if (!o || !std::equal(c_, c_ + 4, o->c_)) return false;
    // With a colour space missing on either side, the colours are equal only if both lack one;
    // this also keeps null out of the comparison below.
    if (!space_ || !o->space_) return space_.get() == o->space_.get();
    return DyColorSpaceEqualToColorSpace(space_.get(), o->space_.get());
}

std::string FmColor::description() const { return KsFormat("(%g %g %g %g)", c_[0], c_[1], c_[2], c_[3]); }

// --- shapes --------------------------------------------------------------------------------------

Ref<FmFilterShape> FmFilterShape::makeWithRect(const DyRect& r) {
    // Tested first, because an infinite shape is marked by its flag and carries no rectangles.
    if (DyRectIsInfinite(r)) return infinite();
    std::vector<DyRect> rects;
    if (!DyRectIsEmpty(r)) rects.push_back(DyRectStandardize(r));
    return makeRef<FmFilterShape>(false, std::move(rects));
}

// One infinite rectangle makes the whole union infinite. Overlapping rectangles are kept as they
// come, neither merged nor cut, so adding up their areas may count a region twice.
Ref<FmFilterShape> FmFilterShape::makeWithRects(std::vector<DyRect> rects) {
    std::vector<DyRect> kept;
    for (const DyRect& r : rects) {
        if (DyRectIsInfinite(r)) return infinite();
        if (!DyRectIsEmpty(r)) kept.push_back(DyRectStandardize(r));
    }
    return makeRef<FmFilterShape>(false, std::move(kept));
}

Ref<FmFilterShape> FmFilterShape::infinite() { return makeRef<FmFilterShape>(true, std::vector<DyRect>{}); }

DyRect FmFilterShape::extent() const {
    if (infinite_) return DyRectInfinite();
    // Starts from the null rectangle rather than a zero one, which could pull the origin into the
    // bounds. The extent also covers gaps: (10,10,5,5) and (20,10,5,5) give (10,10,15,5). An empty
    // shape answers null.
    DyRect e = DyRectNull();
    for (const DyRect& r : rects_) e = DyRectUnion(e, r);
    return e;
}

Ref<FmFilterShape> FmFilterShape::unionWith(const FmFilterShape* other) const {
    // A null `other` counts as an empty shape. The inner test reads (infinite_ || other): when
    // this shape is finite, a non-null `other` can only have got here by being infinite, so the
    // union is infinite; otherwise the result is a copy of this shape.
    if (infinite_ || !other || other->infinite_) return infinite_ || other ? infinite() : makeWithRects(rects_);
    std::vector<DyRect> all = rects_;
    all.insert(all.end(), other->rects_.begin(), other->rects_.end());
    return makeWithRects(std::move(all));
}

Ref<FmFilterShape> FmFilterShape::intersectWith(const FmFilterShape* other) const {
    // Null counts as empty here too, so the result is empty even when this shape is infinite.
    if (!other) return makeWithRects({});
    // Infinity is neutral for intersection: the result copies the other operand, including its
    // infinite flag.
    if (infinite_) return makeRef<FmFilterShape>(other->infinite_, other->rects_);
    if (other->infinite_) return makeRef<FmFilterShape>(false, rects_);
    std::vector<DyRect> out;
    // The intersection of two unions is the union of all pairwise intersections: 2 and 3
    // rectangles give 6 candidates, and makeWithRects drops the empty ones.
    for (const DyRect& a : rects_)
        for (const DyRect& b : other->rects_) out.push_back(DyRectIntersection(a, b));
    return makeWithRects(std::move(out));
}

Ref<FmFilterShape> FmFilterShape::intersectWithRect(const DyRect& r) const {
    // `s` owns the shape while intersectWith reads it through a raw pointer.
    Ref<FmFilterShape> s = makeWithRect(r);
    return intersectWith(s.get());
}

Ref<FmFilterShape> FmFilterShape::insetByX(int dx, int dy) const {
    if (infinite_) return infinite();
    std::vector<DyRect> out;
    for (const DyRect& r : rects_) out.push_back(DyRectInset(r, -dx, -dy));
    return makeWithRects(std::move(out));
}

Ref<FmFilterShape> FmFilterShape::transformBy(const DyAffineTransform& t) const {
    if (infinite_) return infinite();
    std::vector<DyRect> out;
    // Each rectangle becomes the bounding box of its transformed corners, so a rotation can
    // enlarge the shape: a 10 x 10 square turned by 45 degrees covers about 14.14 x 14.14. Turning
    // it back does not restore the original.
    for (const DyRect& r : rects_) out.push_back(FmAffineApplyToRect(t, r));
    return makeWithRects(std::move(out));
}

std::string FmFilterShape::description() const {
    if (infinite_) return "<FmFilterShape: infinite>";
    std::string s = "<FmFilterShape:";
    for (const DyRect& r : rects_) s += " " + KsStringFromRect(r);
    return s + ">";
}

// --- affine helpers ------------------------------------------------------------------------------

DyAffineTransform FmAffineConcat(const DyAffineTransform& f, const DyAffineTransform& t) {
    // Applies `f` first, then `t`; the order matters. With `f` moving by 10 in x and `t` scaling
    // by 2, tx is 10 * 2 = 20; the other way round it is 10.
    return DyAffineTransform{f.a * t.a + f.b * t.c, f.a * t.b + f.b * t.d,          f.c * t.a + f.d * t.c,
                             f.c * t.b + f.d * t.d, f.tx * t.a + f.ty * t.c + t.tx, f.tx * t.b + f.ty * t.d + t.ty};
}

bool FmAffineInvert(const DyAffineTransform& t, DyAffineTransform* out) {
    double det = t.a * t.d - t.b * t.c;
    // A failed inversion leaves `*out` untouched, so callers must check the answer. Only an exact
    // zero is refused: a tiny determinant passes and gives very large coefficients.
    if (!std::isfinite(det) || det == 0) return false;
    // The translation is undone through the inverted linear part: for x' = 2x + 10, a is 0.5 and
    // tx is -(0.5 * 10) = -5. The result is complete before it is assigned, so `out` may point at
    // `t` itself.
    double a = t.d / det, b = -t.b / det, c = -t.c / det, d = t.a / det;
    *out = DyAffineTransform{a, b, c, d, -(a * t.tx + c * t.ty), -(b * t.tx + d * t.ty)};
    return true;
}

DyRect FmAffineApplyToRect(const DyAffineTransform& t, const DyRect& r0) {
    // Null and infinite rectangles are special values, not real extents; corner arithmetic would
    // destroy their meaning, so they pass through unchanged.
    if (DyRectIsNull(r0)) return r0;
    if (DyRectIsInfinite(r0)) return r0;
    DyRect r = DyRectStandardize(r0);
    // All four corners are needed, as a rotation changes which ones are outermost. With a=0, b=1,
    // c=-1, d=0 a point (x,y) goes to (-y,x), so (0,0,4,2) becomes (-2,0,2,4).
    DyPoint c[4] = {{r.origin.x, r.origin.y},
                    {r.origin.x + r.size.width, r.origin.y},
                    {r.origin.x, r.origin.y + r.size.height},
                    {r.origin.x + r.size.width, r.origin.y + r.size.height}};
    // Inverted infinities let the first corner set all four bounds.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (DyPoint p : c) {
        DyPoint q = DyPointApplyAffineTransform(p, t);
        x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    return DyRectMake(x0, y0, x1 - x0, y1 - y0);
}
