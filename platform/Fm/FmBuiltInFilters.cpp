// Our own filters: GLSL passes of the engine, each with its attribute dictionary.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <tuple>

#include "platform/Fm/FmEnginePrivate.h"
#include "platform/Fm/FmFilter.h"

namespace {

// Builds the catalogue of built-in image filters and hands each one to FmFilter as a description
// with an output function. Small helpers make Input records, which add() turns into key lists and
// attribute entries, while pass() wraps a GLSL body in a shared spec. When a filter runs, its
// output function reads the current input values, packs them into a flat float list and asks
// FmImage for a new image made from the pass. The shader reads that list by position as fmU, so
// the push order in the C++ and the indices in the GLSL must change together.
struct Input {
    std::string key;
    std::string cls;
    const char* type;
    KsValue def, min, max, sliderMin, sliderMax;
    std::string displayName, description;
    int since = 0;  // the first compatibility version that has the input
};

// Works on its own copy, so it can wrap any of the builders below inside an input list. An input
// left unwrapped keeps 0, which add() takes to mean there is no version limit to record.
Input since(int version, Input input) {
    input.since = version;
    return input;
}

// The type is null and the default and range values stay empty: an image input has no default,
// which is why the output functions test for a missing image first.
Input image(const std::string& key, const std::string& name, const std::string& description = {}) {
    return Input{key, "FmImage", nullptr, {}, {}, {}, {}, {}, name, description};
}
Input number(const std::string& key, const char* type, double def, double min, double max, double smin, double smax,
             const std::string& name, const std::string& description) {
    return Input{key, "KsNumber", type, def, min, max, smin, smax, name, description};
}
// Declared as a number with the range false to true, so output functions read it through
// numberValue and compare with 0.
Input boolean(const std::string& key, bool def, const std::string& name, const std::string& description) {
    return Input{key, "KsNumber", kFmAttributeTypeBoolean, def, false, true, {}, {}, name, description};
}
Input vector(const std::string& key, const char* type, std::vector<double> def, const std::string& name,
             const std::string& description) {
    return Input{key, "FmVector", type, KsValue(FmVector::make(std::move(def))), {}, {}, {}, {}, name, description};
}
Input color(const std::string& key, const char* type, double r, double g, double b, double a, const std::string& name,
            const std::string& description) {
    return Input{key, "FmColor", type, KsValue(FmColor::make(r, g, b, a)), {}, {}, {}, {}, name, description};
}

// Turns one filter's inputs into its description and registers it. The keys go into d.keys in the
// order given here. Filter-level attributes and per-input attributes share one map, so an input
// key must not equal one of the attribute names or it would replace that entry.
void add(const std::string& name, const std::string& displayName, std::vector<std::string> categories,
         std::vector<Input> inputs, int version, std::function<Ref<FmImage>(const FmFilter&)> output) {
    FmFilterDescription d;
    d.name = name;
    d.version = version;
    KsDictionary::Map m;
    m[kFmAttributeFilterName] = name;
    m[kFmAttributeFilterDisplayName] = displayName;
    KsArray cats;
    for (const std::string& c : categories) cats.push_back(c);
    m[kFmAttributeFilterCategories] = cats;
    for (const Input& i : inputs) {
        d.keys.push_back(i.key);
        // Versions above 0 alone are recorded; for example inputSharpness of FmLineScreen gets 1,
        // and the other inputs get no entry.
        if (i.since > 0) d.keySince[i.key] = i.since;
        m[i.key] = detail::FmInputAttributes(i.cls, i.type, i.def, i.min, i.max, i.sliderMin, i.sliderMax,
                                             i.displayName, i.description);
    }
    d.attributes = KsDictionary(std::move(m));
    d.output = std::move(output);
    FmFilter::registerFilter(std::move(d));
}

// The spec is const and held by shared pointer, so one spec can serve every image made from it.
// inputs must match the number of images later given to makeWithPass and the samplers the body
// uses. roi maps an output rectangle to the input area needed for it; it is left empty for passes
// that read just the pixel they write.
std::shared_ptr<const FmPassSpec> pass(std::string name, std::string body, int inputs,
                                       std::function<DyRect(int, const DyRect&, const std::vector<float>&)> roi = {}) {
    auto p = std::make_shared<FmPassSpec>();
    p->name = std::move(name);
    p->body = std::move(body);
    p->inputs = inputs;
    p->roi = std::move(roi);
    return p;
}

// Infinite is tested first, so it wins even over a null extent. A null extent adds nothing and the
// other one is returned as it is; two null extents give null. For example (0, 0, 100, 50) and (50,
// 0, 100, 50) give (0, 0, 150, 50).
DyRect unionExtent(const FmImage* a, const FmImage* b) {
    if (a->isInfinite() || b->isInfinite()) return DyRectInfinite();
    if (DyRectIsNull(a->extent())) return b->extent();
    if (DyRectIsNull(b->extent())) return a->extent();
    return DyRectUnion(a->extent(), b->extent());
}

// Appends exactly four floats, alpha included, even where the shader ignores alpha. Whatever is
// pushed next therefore sits four slots later: in FmColorMonochrome the colour fills fmU[0] to
// fmU[3] and the intensity is fmU[4].
void pushColor(std::vector<float>& u, const FmColor* c) {
    float lin[4];
    FmLinearColor(c, lin);
    u.insert(u.end(), lin, lin + 4);
}

// Appends exactly n floats whatever the vector holds: a null or short vector is filled up with
// zeros and extra components are dropped. This keeps the slots after it at fixed indices.
void pushVector(std::vector<float>& u, const FmVector* v, size_t n) {
    for (size_t i = 0; i < n; ++i) u.push_back(v ? float(v->valueAtIndex(i)) : 0.0f);
}

}  // namespace

namespace detail {

// The pass specs are static locals, so they are built once and the output functions can use them
// without capturing them, long after this function has returned. Output functions that take images
// return null when one is missing.
void FmRegisterBuiltInFilters() {
    // Half the largest double, so that the default crop rectangle, which starts at -kBig / 2 with
    // size kBig, ends at +kBig / 2 and its far edge does not overflow.
    const double kBig = DBL_MAX / 2;

    add("FmCrop", "Crop", {"FmCategoryGeometryAdjustment", "FmCategoryStillImage", "FmCategoryVideo"},
        {image("inputImage", "Image"),
         vector("inputRectangle", kFmAttributeTypeRectangle, {-kBig / 2, -kBig / 2, kBig, kBig}, "Rectangle",
                "The part of the image that is kept.")},
        1, [](const FmFilter& f) -> Ref<FmImage> {
            FmImage* in = f.imageValue("inputImage");
            const FmVector* r = f.vectorValue("inputRectangle");
            if (!in) return nullptr;
            // With no rectangle there is nothing to crop to, so the input itself is returned.
            if (!r) return Ref<FmImage>(in);
            // The vector holds origin and size, not two corners: {10, 20, 100, 50} keeps x from 10
            // to 110 and y from 20 to 70.
            return in->imageByCroppingToRect(DyRectMake(r->X(), r->Y(), r->Z(), r->W()));
        });

    add("FmAffineTransform", "Affine Transform",
        {"FmCategoryGeometryAdjustment", "FmCategoryStillImage", "FmCategoryVideo"},
        {image("inputImage", "Image"),
         vector("inputTransform", nullptr, {1, 0, 0, 1, 0, 0}, "Transform",
                "a, b, c, d, tx, ty: a point (x, y) goes to (a·x + c·y + tx, b·x + d·y + ty).")},
        1, [](const FmFilter& f) -> Ref<FmImage> {
            FmImage* in = f.imageValue("inputImage");
            const FmVector* t = f.vectorValue("inputTransform");
            if (!in) return nullptr;
            // Missing components would read as 0 and could flatten the image, as {2} would give d
            // = 0. A vector with fewer than six numbers is therefore treated as no transform.
            if (!t || t->count() < 6) return Ref<FmImage>(in);
            // For example {2, 0, 0, 2, 10, 0} takes the point (5, 5) to (20, 10).
            return in->imageByApplyingTransform(DyAffineTransform{t->valueAtIndex(0), t->valueAtIndex(1),
                                                                  t->valueAtIndex(2), t->valueAtIndex(3),
                                                                  t->valueAtIndex(4), t->valueAtIndex(5)});
        });

    // Slots 0 to 15 are the weight rows for red, green, blue and alpha, and 16 to 19 the bias. The
    // weights apply to colour that is not premultiplied, and the result is premultiplied again
    // with the new alpha. Alpha is clamped to 0 to 1, but red, green and blue are not, so they may
    // leave that range.
    static auto colorMatrix = pass("FmColorMatrix", R"(
vec4 fmMain() {
    vec4 c = fmUnpremultiply(fmSampleAtDest0());
    vec4 r = vec4(dot(c, vec4(fmU[0], fmU[1], fmU[2], fmU[3])), dot(c, vec4(fmU[4], fmU[5], fmU[6], fmU[7])),
                  dot(c, vec4(fmU[8], fmU[9], fmU[10], fmU[11])), dot(c, vec4(fmU[12], fmU[13], fmU[14], fmU[15])));
    r += vec4(fmU[16], fmU[17], fmU[18], fmU[19]);
    r.a = clamp(r.a, 0.0, 1.0);
    return fmPremultiply(r);
}
)",
                                   1);
    add("FmColorMatrix", "Color Matrix", {"FmCategoryColorAdjustment", "FmCategoryStillImage", "FmCategoryVideo"},
        {image("inputImage", "Image"),
         vector("inputRVector", nullptr, {1, 0, 0, 0}, "Red Vector", "Weights of r, g, b, a for red."),
         vector("inputGVector", nullptr, {0, 1, 0, 0}, "Green Vector", "Weights for green."),
         vector("inputBVector", nullptr, {0, 0, 1, 0}, "Blue Vector", "Weights for blue."),
         vector("inputAVector", nullptr, {0, 0, 0, 1}, "Alpha Vector", "Weights for alpha."),
         vector("inputBiasVector", nullptr, {0, 0, 0, 0}, "Bias Vector", "Added to each result.")},
        1, [](const FmFilter& f) -> Ref<FmImage> {
            FmImage* in = f.imageValue("inputImage");
            if (!in) return nullptr;
            const FmVector* bias = f.vectorValue("inputBiasVector");
            std::vector<float> m;
            // The order of this list is the slot layout of the shader. A missing vector becomes
            // four zeros, not its identity row, so without inputAVector the alpha comes from the
            // bias alone.
            for (const char* k : {"inputRVector", "inputGVector", "inputBVector", "inputAVector", "inputBiasVector"})
                pushVector(m, f.vectorValue(k), 4);
            // A positive alpha bias gives every pixel of the plane some colour.
            DyRect extent = (bias && bias->W() > 0) ? DyRectInfinite() : in->extent();
            return FmImage::makeWithPass(colorMatrix, {Ref<FmImage>(in)}, m, extent);
        });

    // Scales the premultiplied colour directly. That gives the same result as unpremultiplying
    // first, since multiplying by the alpha and by the white factor can be done in either order.
    // The alpha in fmU[3] is not used.
    static auto whitePoint = pass("FmWhitePointAdjust", R"(
vec4 fmMain() {
    vec4 c = fmSampleAtDest0();
    return vec4(c.rgb * vec3(fmU[0], fmU[1], fmU[2]), c.a);
}
)",
                                  1);
    add("FmWhitePointAdjust", "White Point Adjust",
        {"FmCategoryColorAdjustment", "FmCategoryStillImage", "FmCategoryVideo"},
        {image("inputImage", "Image"), color("inputColor", nullptr, 1, 1, 1, 1, "Color",
                                             "The colour white becomes; white leaves the image as it is.")},
        1, [](const FmFilter& f) -> Ref<FmImage> {
            FmImage* in = f.imageValue("inputImage");
            if (!in) return nullptr;
            std::vector<float> u;
            pushColor(u, f.colorValue("inputColor"));
            return FmImage::makeWithPass(whitePoint, {Ref<FmImage>(in)}, u, in->extent());
        });

    // On premultiplied samples: the product counts where both images cover the pixel, and each
    // image shows unchanged where the other is transparent. Opaque 0.5 over opaque 0.4 gives 0.2;
    // alphas of 0.5 and 0.5 give 0.25 + 0.25 + 0.25 = 0.75.
    static auto multiply = pass("FmMultiplyCompositing", R"(
vec4 fmMain() {
    vec4 s = fmSampleAtDest0();
    vec4 b = fmSampleAtDest1();
    return s * b + s * (1.0 - b.a) + b * (1.0 - s.a);
}
)",
                                2);
    add("FmMultiplyCompositing", "Multiply", {kFmCategoryCompositeOperation, "FmCategoryStillImage", "FmCategoryVideo"},
        {image("inputImage", "Image"), image("inputBackgroundImage", "Background Image")}, 1,
        [](const FmFilter& f) -> Ref<FmImage> {
            FmImage* in = f.imageValue("inputImage");
            FmImage* bg = f.imageValue("inputBackgroundImage");
            if (!in || !bg) return nullptr;
            // Since either image shows through where the other is empty, the result needs the
            // extents of both.
            return FmImage::makeWithPass(multiply, {Ref<FmImage>(in), Ref<FmImage>(bg)}, {}, unionExtent(in, bg));
        });

    // Needs neither a pass nor an image input; the colour goes straight to makeWithColor.
    add("FmConstantColorGenerator", "Constant Color", {kFmCategoryGenerator, "FmCategoryStillImage", "FmCategoryVideo"},
        {color("inputColor", nullptr, 1, 0, 0, 1, "Color", "The colour of the whole plane.")}, 1,
        [](const FmFilter& f) -> Ref<FmImage> { return FmImage::makeWithColor(f.colorValue("inputColor")); });

    // Separable Gaussian: a horizontal then a vertical pass; fmU: sigma, reach, clamp.
    static const char* const kBlurBody = R"(
vec4 fmMain() {
    vec2 p = fmDestCoord();
    float sigma = fmU[0];
    int reach = int(fmU[1]);
    vec2 step = fmU[3] > 0.5 ? vec2(0.0, 1.0) : vec2(1.0, 0.0);
    vec4 sum = vec4(0.0);
    float total = 0.0;
    for (int k = -reach; k <= reach; ++k) {
        float w = exp(-float(k * k) / (2.0 * sigma * sigma));
        vec2 q = p + step * float(k);
        sum += w * (fmU[2] > 0.5 ? fmClampSample0(q) : fmSample0(q));
        total += w;
    }
    return sum / total;
}
)";
    // Tells which input area a blur pass reads for output r. It must follow the loop in kBlurBody:
    // reach pixels to both sides, along the axis chosen by fmU[3]. A negative inset grows the
    // rectangle, so with reach 30 the horizontal pass needs (-30, 0, 160, 100) for (0, 0, 100,
    // 100). Too small an area would leave the kernel without pixels near the borders.
    static auto blurRoi = [](int, const DyRect& r, const std::vector<float>& u) {
        double reach = u[1];
        return u[3] > 0.5 ? DyRectInset(r, 0, -reach) : DyRectInset(r, -reach, 0);
    };
    // One spec serves both directions; the fourth uniform, 0 for horizontal and 1 for vertical,
    // tells them apart.
    static auto blur = pass("FmGaussianBlur", kBlurBody, 1, blurRoi);
    add("FmGaussianBlur", "Gaussian Blur", {"FmCategoryBlur", "FmCategoryStillImage", "FmCategoryVideo"},
        {image("inputImage", "Image"),
         number("inputRadius", kFmAttributeTypeDistance, 10, 0, 100, 0, 100, "Radius",
                "The standard deviation of the Gaussian, in pixels."),
         boolean("inputClampEdges", false, "Clamp Edges",
                 "Repeat the edge pixels outward, so the result keeps the input's extent.")},
        1, [](const FmFilter& f) -> Ref<FmImage> {
            FmImage* in = f.imageValue("inputImage");
            if (!in) return nullptr;
            // The upper limit bounds the shader's loop: sigma 100 means a reach of 300, or 601
            // samples per pixel in each pass.
            double sigma = std::clamp(f.numberValue("inputRadius"), 0.0, 100.0);
            bool clampEdges = f.numberValue("inputClampEdges") != 0;
            // The shader divides by sigma squared, so 0 must not reach it. Written as a negated
            // test so that NaN, which passes through the clamp, also returns the input unchanged.
            if (!(sigma > 0)) return Ref<FmImage>(in);
            // At three sigma the weight has fallen to about 0.011, so the rest of the curve is cut
            // off, and the shader divides by the sum of the weights it used to keep the
            // brightness. The default sigma 10 gives reach 30, or 61 samples per pass.
            float reach = float(std::ceil(3 * sigma));
            DyRect extent = in->extent();
            // The blur spreads colour by reach on every side, so the result grows unless edges are
            // clamped. Infinite and null extents have no edges to move and are kept.
            if (!clampEdges && !in->isInfinite() && !DyRectIsNull(extent)) extent = DyRectInset(extent, -reach, -reach);
            // The extent after the first pass, which has spread colour sideways only. With reach
            // 30, an input of (0, 0, 100, 100) gives (-30, 0, 160, 100) here and (-30, -30, 160,
            // 160) at the end.
            DyRect mid = in->extent();
            if (!clampEdges && !in->isInfinite() && !DyRectIsNull(mid)) mid = DyRectInset(mid, -reach, 0);
            // A two-dimensional Gaussian is the product of two one-dimensional ones, so blurring
            // rows and then columns gives the full blur. At sigma 10 that takes 2 × 61 samples per
            // pixel instead of 61 × 61.
            Ref<FmImage> h = FmImage::makeWithPass(blur, {Ref<FmImage>(in)},
                                                   {float(sigma), reach, clampEdges ? 1.f : 0.f, 0.f}, mid);
            return FmImage::makeWithPass(blur, {h}, {float(sigma), reach, clampEdges ? 1.f : 0.f, 1.f}, extent);
        });

    // fmU: p0 (2), p1 (2), c0 (4), c1 (4), premultiplied interpolation.
    static auto gradient = pass("FmLinearGradient", R"(
vec4 fmMain() {
    vec2 p = fmDestCoord();
    vec2 p0 = vec2(fmU[0], fmU[1]), d = vec2(fmU[2], fmU[3]) - p0;
    float len = dot(d, d);
    float t = len > 0.0 ? clamp(dot(p - p0, d) / len, 0.0, 1.0) : 0.0;
    vec4 c0 = vec4(fmU[4], fmU[5], fmU[6], fmU[7]), c1 = vec4(fmU[8], fmU[9], fmU[10], fmU[11]);
    if (fmU[12] > 0.5) return mix(fmPremultiply(c0), fmPremultiply(c1), t);
    return fmPremultiply(mix(c0, c1, t));
}
)",
                                0);
    // The shader projects each pixel onto the line from point 0 to point 1. With the default
    // points, (100, 100) gives t = 40000 / 80000 = 0.5, and so does (200, 0), because colour is
    // constant across the line. If both points are the same, t is 0 and the plane has colour 0.
    add("FmLinearGradient", "Linear Gradient", {kFmCategoryGradient, kFmCategoryGenerator, "FmCategoryStillImage"},
        {vector("inputPoint0", kFmAttributeTypePosition, {0, 0}, "Point 0", "Where the gradient has colour 0."),
         vector("inputPoint1", kFmAttributeTypePosition, {200, 200}, "Point 1", "Where the gradient has colour 1."),
         color("inputColor0", nullptr, 1, 1, 1, 1, "Color 0", "The colour at point 0 and before it."),
         color("inputColor1", nullptr, 0, 0, 0, 1, "Color 1", "The colour at point 1 and after it.")},
        1, [](const FmFilter& f) -> Ref<FmImage> {
            // Fills slots 0 to 12, the last being the interpolation switch. It matters when the
            // alphas differ: halfway from opaque white to transparent black, premultiplied mixing
            // gives 0.5 at alpha 0.5, still white, while mixing first gives 0.25 at alpha 0.5, a
            // grey.
            std::vector<float> u;
            pushVector(u, f.vectorValue("inputPoint0"), 2);
            pushVector(u, f.vectorValue("inputPoint1"), 2);
            pushColor(u, f.colorValue("inputColor0"));
            pushColor(u, f.colorValue("inputColor1"));
            // Version 0 interpolates colours before premultiplying them.
            u.push_back(f.compatibilityVersion() >= 1 ? 1.f : 0.f);
            // There are no input images, and t is clamped, so the end colours continue without
            // limit and the extent is infinite.
            return FmImage::makeWithPass(gradient, {}, u, DyRectInfinite());
        });

    // fmU: centre (2), angle, width, sharpness.
    static auto lineScreen = pass("FmLineScreen", R"(
vec4 fmMain() {
    vec2 p = fmDestCoord();
    vec4 s = fmSample0(p);
    vec4 c = fmUnpremultiply(s);
    float lum = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
    float d = dot(p - vec2(fmU[0], fmU[1]), vec2(-sin(fmU[2]), cos(fmU[2])));
    float wave = 0.5 + 0.5 * cos(6.28318530718 * fract(d / fmU[3]));
    float k = 1.0 / max(1.0 - fmU[4], 0.001);
    float v = clamp(0.5 + (lum - wave) * k, 0.0, 1.0);
    return vec4(v, v, v, 1.0) * s.a;
}
)",
                                  1);
    // The shader measures the pixel's distance d from the line through the centre and compares the
    // luminance with a cosine wave of period width, which peaks at d = 0. With luminance 0.5,
    // width 6 and sharpness 0.7, d = 0 gives 0.5 - 0.5 × 3.33, clamped to black, and d = 3 gives
    // white, so the centre lies in the middle of a dark line. Brighter pixels get thinner dark
    // lines.
    auto lineScreenOutput = [](const FmFilter& f) -> Ref<FmImage> {
        FmImage* in = f.imageValue("inputImage");
        if (!in) return nullptr;
        std::vector<float> u;
        pushVector(u, f.vectorValue("inputCenter"), 2);
        u.push_back(float(f.numberValue("inputAngle")));
        // The shader divides by the width, so zero and negative values are raised to a small
        // positive one.
        u.push_back(float(std::max(f.numberValue("inputWidth"), 1e-3)));
        // Version 0 has no sharpness input: it is 0.7 there.
        u.push_back(f.compatibilityVersion() >= 1 ? float(std::clamp(f.numberValue("inputSharpness"), 0.0, 1.0))
                                                  : 0.7f);
        return FmImage::makeWithPass(lineScreen, {Ref<FmImage>(in)}, u, in->extent());
    };
    // The version given to since() for inputSharpness must agree with the version test in
    // lineScreenOutput. The default 0.7 equals the fixed value used for version 0, so both
    // versions look alike until the sharpness is changed.
    add("FmLineScreen", "Line Screen", {"FmCategoryHalftoneEffect", "FmCategoryStillImage", "FmCategoryVideo"},
        {image("inputImage", "Image"),
         vector("inputCenter", kFmAttributeTypePosition, {150, 150}, "Center", "A point on a line of the screen."),
         number("inputAngle", kFmAttributeTypeAngle, 0, -M_PI, M_PI, -M_PI, M_PI, "Angle",
                "The direction of the lines, in radians."),
         number("inputWidth", kFmAttributeTypeDistance, 6, 1, 50, 2, 50, "Width", "The distance between lines."),
         since(1, number("inputSharpness", kFmAttributeTypeScalar, 0.7, 0, 1, 0, 1, "Sharpness",
                         "How hard the line edges are."))},
        1, lineScreenOutput);

    // Mixes premultiplied samples, so colour and alpha fade together. The time is clamped here and
    // not in the C++: 0.25 gives three quarters image and one quarter target, and 2 gives the
    // target.
    static auto dissolve = pass("FmDissolveTransition", R"(
vec4 fmMain() { return mix(fmSampleAtDest0(), fmSampleAtDest1(), clamp(fmU[0], 0.0, 1.0)); }
)",
                                2);
    add("FmDissolveTransition", "Dissolve", {kFmCategoryTransition, "FmCategoryStillImage", "FmCategoryVideo"},
        {image("inputImage", "Image"), image("inputTargetImage", "Target Image"),
         number("inputTime", kFmAttributeTypeTime, 0, 0, 1, 0, 1, "Time", "0 shows the image, 1 the target.")},
        1, [](const FmFilter& f) -> Ref<FmImage> {
            FmImage* a = f.imageValue("inputImage");
            FmImage* b = f.imageValue("inputTargetImage");
            if (!a || !b) return nullptr;
            return FmImage::makeWithPass(dissolve, {Ref<FmImage>(a), Ref<FmImage>(b)},
                                         {float(f.numberValue("inputTime"))}, unionExtent(a, b));
        });

    // fmU: extent (4), colour (4), time, angle, width, opacity.
    static auto swipe = pass("FmSwipeTransition", R"(
vec4 fmMain() {
    vec2 p = fmDestCoord();
    vec4 e = vec4(fmU[0], fmU[1], fmU[2], fmU[3]);
    vec2 dir = vec2(cos(fmU[9]), sin(fmU[9]));
    float reach = abs(e.z * dir.x) + abs(e.w * dir.y);
    float width = max(fmU[10], 0.0);
    float s = dot(p - (e.xy + 0.5 * e.zw), dir) + 0.5 * reach;
    float edge = clamp(fmU[8], 0.0, 1.0) * (reach + width) - 0.5 * width;
    vec4 a = fmSample0(p), b = fmSample1(p);
    if (s < edge - 0.5 * width) return b;
    if (s > edge + 0.5 * width) return a;
    vec4 band = fmPremultiply(vec4(fmU[4], fmU[5], fmU[6], fmU[7]));
    return mix(a, band, clamp(fmU[11], 0.0, 1.0));
}
)",
                             2);
    // The shader's s runs from 0 to reach across the extent in the swipe direction, with the
    // target behind the band and the image ahead of it. The band's centre travels reach + width,
    // so at time 0 it lies just before the extent and at time 1 just past it. With the defaults at
    // time 0.75 the centre is 0.75 × 600 - 150 = 300, the band covers 150 to 450, and the target
    // shows in the first half. Inside the band the colour is mixed over the image, so opacity 0
    // leaves the image visible there.
    add("FmSwipeTransition", "Swipe", {kFmCategoryTransition, "FmCategoryStillImage", "FmCategoryVideo"},
        {image("inputImage", "Image"), image("inputTargetImage", "Target Image"),
         vector("inputExtent", kFmAttributeTypeRectangle, {0, 0, 300, 300}, "Extent", "The area the swipe crosses."),
         color("inputColor", kFmAttributeTypeOpaqueColor, 1, 1, 1, 1, "Color", "The colour of the swipe band."),
         number("inputTime", kFmAttributeTypeTime, 0, 0, 1, 0, 1, "Time", "0 shows the image, 1 the target."),
         number("inputAngle", kFmAttributeTypeAngle, 0, -M_PI, M_PI, -M_PI, M_PI, "Angle", "The swipe direction."),
         number("inputWidth", kFmAttributeTypeDistance, 300, 0.1, 800, 0.1, 800, "Width", "The band's width."),
         number("inputOpacity", kFmAttributeTypeScalar, 0, 0, 1, 0, 1, "Opacity", "How much the band covers.")},
        1, [](const FmFilter& f) -> Ref<FmImage> {
            FmImage* a = f.imageValue("inputImage");
            FmImage* b = f.imageValue("inputTargetImage");
            if (!a || !b) return nullptr;
            std::vector<float> u;
            pushVector(u, f.vectorValue("inputExtent"), 4);
            pushColor(u, f.colorValue("inputColor"));
            // These four fill slots 8 to 11 in this order, after the extent in 0 to 3 and the
            // colour in 4 to 7.
            for (const char* k : {"inputTime", "inputAngle", "inputWidth", "inputOpacity"})
                u.push_back(float(f.numberValue(k)));
            return FmImage::makeWithPass(swipe, {Ref<FmImage>(a), Ref<FmImage>(b)}, u, unionExtent(a, b));
        });

    // fmU: light position (3), points at (3), brightness, concentration, colour (4).
    static auto spot = pass("FmSpotLight", R"(
vec4 fmMain() {
    vec2 p = fmDestCoord();
    vec4 s = fmSample0(p);
    vec3 pos = vec3(fmU[0], fmU[1], fmU[2]);
    vec3 l = normalize(pos - vec3(p, 0.0));
    vec3 axis = normalize(vec3(fmU[3], fmU[4], fmU[5]) - pos);
    float f = fmU[6] * pow(max(dot(-l, axis), 0.0), fmU[7]) * max(l.z, 0.0);
    return vec4(s.rgb * vec3(fmU[8], fmU[9], fmU[10]) * f, s.a);
}
)",
                            1);
    // The image lies in the plane z = 0. The light's strength is the brightness times the cosine
    // of the angle off the light's axis, raised to the concentration, times the cosine of the
    // angle from the upright. Directly under a light aimed straight down both cosines are 1, so
    // the default brightness multiplies the colour by 3. A light at or below the plane lights
    // nothing. Alpha is kept.
    add("FmSpotLight", "Spot Light", {"FmCategoryStylize", "FmCategoryStillImage", "FmCategoryVideo"},
        {image("inputImage", "Image"),
         vector("inputLightPosition", kFmAttributeTypePosition3, {400, 600, 150}, "Light Position",
                "Where the light is."),
         vector("inputLightPointsAt", kFmAttributeTypePosition3, {200, 200, 0}, "Light Points At",
                "Where the light is aimed."),
         number("inputBrightness", kFmAttributeTypeDistance, 3, 0, 10, 0, 10, "Brightness", "The light's strength."),
         number("inputConcentration", kFmAttributeTypeScalar, 0.1, 0.001, 1.5, 0.001, 1.5, "Concentration",
                "How narrow the light's cone is."),
         color("inputColor", kFmAttributeTypeOpaqueColor, 1, 1, 1, 1, "Color", "The light's colour.")},
        1, [](const FmFilter& f) -> Ref<FmImage> {
            FmImage* in = f.imageValue("inputImage");
            if (!in) return nullptr;
            std::vector<float> u;
            // Three components from each point, so that the brightness lands in slot 6, the
            // concentration in 7 and the colour from 8 on.
            pushVector(u, f.vectorValue("inputLightPosition"), 3);
            pushVector(u, f.vectorValue("inputLightPointsAt"), 3);
            u.push_back(float(f.numberValue("inputBrightness")));
            u.push_back(float(f.numberValue("inputConcentration")));
            pushColor(u, f.colorValue("inputColor"));
            return FmImage::makeWithPass(spot, {Ref<FmImage>(in)}, u, in->extent());
        });

    // The luminance weights add up to 1, so a grey of 0.5 has luminance 0.5 and the default tint
    // turns it into (0.3, 0.225, 0.15). The intensity blends from the original colour at 0 to the
    // tinted one at 1, and alpha is unchanged.
    static auto monochrome = pass("FmColorMonochrome", R"(
vec4 fmMain() {
    vec4 c = fmUnpremultiply(fmSampleAtDest0());
    float lum = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
    vec3 mono = lum * vec3(fmU[0], fmU[1], fmU[2]);
    return fmPremultiply(vec4(mix(c.rgb, mono, clamp(fmU[4], 0.0, 1.0)), c.a));
}
)",
                                  1);
    add("FmColorMonochrome", "Color Monochrome", {"FmCategoryColorEffect", "FmCategoryStillImage", "FmCategoryVideo"},
        {image("inputImage", "Image"),
         color("inputColor", kFmAttributeTypeOpaqueColor, 0.6, 0.45, 0.3, 1, "Color", "The tint."),
         number("inputIntensity", kFmAttributeTypeScalar, 1, 0, 1, 0, 1, "Intensity", "How much of the tint.")},
        1, [](const FmFilter& f) -> Ref<FmImage> {
            FmImage* in = f.imageValue("inputImage");
            if (!in) return nullptr;
            std::vector<float> u;
            pushColor(u, f.colorValue("inputColor"));
            u.push_back(float(f.numberValue("inputIntensity")));
            return FmImage::makeWithPass(monochrome, {Ref<FmImage>(in)}, u, in->extent());
        });

    // Multiplies by alpha without knowing whether that was done before: colour 0.5 at alpha 0.5
    // becomes 0.25, and a second use makes it 0.125.
    static auto premultiply = pass("FmPremultiply", R"(
vec4 fmMain() { vec4 c = fmSampleAtDest0(); return vec4(c.rgb * c.a, c.a); }
)",
                                   1);
    static auto unpremultiply = pass("FmUnpremultiply", R"(
vec4 fmMain() { return fmUnpremultiply(fmSampleAtDest0()); }
)",
                                     1);
    // The two filters differ in names and pass alone, so one loop registers both, in the private
    // category.
    for (auto [name, display, p] : {std::tuple{"FmPremultiply", "Premultiply", premultiply},
                                    std::tuple{"FmUnpremultiply", "Unpremultiply", unpremultiply}}) {
        // A plain copy, because a structured binding cannot be captured by a lambda in C++17. The
        // captured shared pointer also keeps the spec alive for as long as the registered function
        // exists.
        auto spec = p;
        add(name, display, {kFmCategoryPrivate}, {image("inputImage", "Image")}, 1,
            [spec](const FmFilter& f) -> Ref<FmImage> {
                FmImage* in = f.imageValue("inputImage");
                if (!in) return nullptr;
                return FmImage::makeWithPass(spec, {Ref<FmImage>(in)}, {}, in->extent());
            });
    }
}

}  // namespace detail
