#pragma once
// The image-filter layer's values: bitmap formats, attribute and context keys, vectors, colours,
// filter shapes and samplers. Images are y-up: (0, 0) is the bottom-left corner of the bottom row.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyPath.h"
#include "platform/Fm/FmFormat.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class FmImage;

// Attribute dictionary keys and values.
extern const char* const kFmAttributeFilterName;         // "FmAttributeFilterName"
extern const char* const kFmAttributeFilterDisplayName;  // "FmAttributeFilterDisplayName"
extern const char* const kFmAttributeFilterCategories;   // "FmAttributeFilterCategories"
extern const char* const kFmAttributeClass;              // "FmAttributeClass"
extern const char* const kFmAttributeType;               // "FmAttributeType"
extern const char* const kFmAttributeDefault;            // "FmAttributeDefault"
extern const char* const kFmAttributeMin;                // "FmAttributeMin"
extern const char* const kFmAttributeMax;                // "FmAttributeMax"
extern const char* const kFmAttributeSliderMin;          // "FmAttributeSliderMin"
extern const char* const kFmAttributeSliderMax;          // "FmAttributeSliderMax"
extern const char* const kFmAttributeDisplayName;        // "FmAttributeDisplayName"
extern const char* const kFmAttributeDescription;        // "FmAttributeDescription"
extern const char* const kFmAttributeTypeAngle;          // "FmAttributeTypeAngle"
extern const char* const kFmAttributeTypeBoolean;        // "FmAttributeTypeBoolean"
extern const char* const kFmAttributeTypeDistance;       // "FmAttributeTypeDistance"
extern const char* const kFmAttributeTypeOffset;         // "FmAttributeTypeOffset"
extern const char* const kFmAttributeTypeOpaqueColor;    // "FmAttributeTypeOpaqueColor"
extern const char* const kFmAttributeTypePosition;       // "FmAttributeTypePosition"
extern const char* const kFmAttributeTypePosition3;      // "FmAttributeTypePosition3"
extern const char* const kFmAttributeTypeRectangle;      // "FmAttributeTypeRectangle"
extern const char* const kFmAttributeTypeScalar;         // "FmAttributeTypeScalar"
extern const char* const kFmAttributeTypeTime;           // "FmAttributeTypeTime"
// Categories.
extern const char* const kFmCategoryCompositeOperation;  // "FmCategoryCompositeOperation"
extern const char* const kFmCategoryGenerator;           // "FmCategoryGenerator"
extern const char* const kFmCategoryGradient;            // "FmCategoryGradient"
extern const char* const kFmCategoryTransition;          // "FmCategoryTransition"
extern const char* const kFmCategoryPrivate;             // "FmCategoryPrivate"
// Context options.
extern const char* const kFmContextOutputColorSpace;     // "FmContextOutputColorSpace", a colour space or null
extern const char* const kFmContextWorkingColorSpace;    // "FmContextWorkingColorSpace"
extern const char* const kFmContextQuality;              // "FmContextQuality", a number
extern const char* const kFmContextWorkingFormat;        // "FmContextWorkingFormat", a format number
extern const char* const kFmContextUseSoftwareRenderer;  // "FmContextUseSoftwareRenderer", a boolean
// Image options.
extern const char* const kFmImageFlipped;  // "FmImageFlipped": provider tiles counted from the bottom

// A vector of numbers (1 to 4 components for filters; longer ones carry lists such as transforms).
class FmVector : public KsObject {
    KS_DECLARE_CLASS(FmVector)
public:
    static Ref<FmVector> make(std::vector<double> values) { return makeRef<FmVector>(std::move(values)); }
    static Ref<FmVector> make(double x, double y) { return make({x, y}); }
    static Ref<FmVector> make(double x, double y, double z, double w) { return make({x, y, z, w}); }
    static Ref<FmVector> makeWithRect(const DyRect& r) {
        return make({r.origin.x, r.origin.y, r.size.width, r.size.height});
    }
    size_t count() const { return v_.size(); }
    // 0 past the end.
    double valueAtIndex(size_t i) const { return i < v_.size() ? v_[i] : 0.0; }
    double X() const { return valueAtIndex(0); }
    double Y() const { return valueAtIndex(1); }
    double Z() const { return valueAtIndex(2); }
    double W() const { return valueAtIndex(3); }
    const std::vector<double>& values() const { return v_; }
    bool isEqual(const KsObject* other) const override;
    std::string description() const override;
    explicit FmVector(std::vector<double> v) : v_(std::move(v)) {}

protected:
    ~FmVector() override = default;

private:
    std::vector<double> v_;
};

// A colour: red, green, blue, alpha (not premultiplied) in a colour space (null: the working space).
class FmColor : public KsObject {
    KS_DECLARE_CLASS(FmColor)
public:
    static Ref<FmColor> make(double r, double g, double b, double a = 1.0, DyColorSpace* space = nullptr) {
        return makeRef<FmColor>(r, g, b, a, space);
    }
    double red() const { return c_[0]; }
    double green() const { return c_[1]; }
    double blue() const { return c_[2]; }
    double alpha() const { return c_[3]; }
    const double* components() const { return c_; }
    DyColorSpace* colorSpace() const { return space_.get(); }
    bool isEqual(const KsObject* other) const override;
    std::string description() const override;
    FmColor(double r, double g, double b, double a, DyColorSpace* space) : c_{r, g, b, a}, space_(space) {}

protected:
    ~FmColor() override = default;

private:
    double c_[4];
    Ref<DyColorSpace> space_;
};

// The part of the plane where an image is defined: a union of rectangles, or infinite.
class FmFilterShape : public KsObject {
    KS_DECLARE_CLASS(FmFilterShape)
public:
    static Ref<FmFilterShape> makeWithRect(const DyRect& r);
    static Ref<FmFilterShape> makeWithRects(std::vector<DyRect> rects);
    static Ref<FmFilterShape> infinite();
    bool isInfinite() const { return infinite_; }
    // Null for the infinite shape.
    const std::vector<DyRect>* region() const { return infinite_ ? nullptr : &rects_; }
    DyRect extent() const;
    Ref<FmFilterShape> unionWith(const FmFilterShape* other) const;
    Ref<FmFilterShape> intersectWith(const FmFilterShape* other) const;
    Ref<FmFilterShape> intersectWithRect(const DyRect& r) const;
    // Grows (positive) or shrinks each rectangle by whole units.
    Ref<FmFilterShape> insetByX(int dx, int dy) const;
    // Each rectangle mapped to its bounding box.
    Ref<FmFilterShape> transformBy(const DyAffineTransform& t) const;
    bool isRectangle() const { return !infinite_ && rects_.size() == 1; }
    std::string description() const override;
    FmFilterShape(bool infinite, std::vector<DyRect> rects) : infinite_(infinite), rects_(std::move(rects)) {}

protected:
    ~FmFilterShape() override = default;

private:
    bool infinite_;
    std::vector<DyRect> rects_;
};

// Affine helpers on the 2-D transform record (a, b, c, d, tx, ty: x' = a·x + c·y + tx).
DyAffineTransform FmAffineConcat(const DyAffineTransform& first, const DyAffineTransform& then);
bool FmAffineInvert(const DyAffineTransform& t, DyAffineTransform* out);
DyRect FmAffineApplyToRect(const DyAffineTransform& t, const DyRect& r);
