/*
 * Finds faces in images with OpenCV cascade classifiers and reports them as features in the
 * image's own y-up coordinates. A detector takes its classifier, render context and settings when
 * it is made; each search then scales the image down if it is large, turns it into 8-bit grey,
 * runs the classifier, and maps the hits back. Grey comes straight from the pixel bytes where the
 * image kind allows it, otherwise from rendering through the context. With tracking on, faces are
 * matched to those of earlier images by overlap, so the order in which images are passed in
 * matters. The cascades are shared by the whole process, while tracks belong to one detector and
 * are guarded by its lock.
 */
#include "platform/Fm/FmDetector.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "platform/Dy/DyColorSpace.h"
#include "platform/Fm/FmContext.h"
#include "platform/Fm/FmImage.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Sys/SysLog.h"

const char* const kFmDetectorTypeFace = "FmDetectorTypeFace";
const char* const kFmDetectorAccuracy = "FmDetectorAccuracy";
const char* const kFmDetectorAccuracyLow = "FmDetectorAccuracyLow";
const char* const kFmDetectorAccuracyHigh = "FmDetectorAccuracyHigh";
const char* const kFmDetectorTracking = "FmDetectorTracking";
const char* const kFmDetectorBetterEyeLocs = "FmDetectorBetterEyeLocs";
const char* const kFmFeatureTypeFace = "Face";

KS_DEFINE_CLASS(FmFeature, KsObject, nullptr)
KS_DEFINE_CLASS(FmFaceFeature, FmFeature, nullptr)
KS_DEFINE_CLASS(FmDetector, KsObject, nullptr)

FmFeature::~FmFeature() = default;
FmFaceFeature::~FmFaceFeature() = default;
FmFaceClassifier::~FmFaceClassifier() = default;

// Prints just the parts that were found; the face angle and the tracking frame count are left out.
std::string FmFaceFeature::description() const {
    const DyRect b = bounds();
    std::string text = KsFormat("<FmFaceFeature (%g, %g, %g, %g)", b.origin.x, b.origin.y, b.size.width, b.size.height);
    if (parts_.leftEye) text += KsFormat(" left eye (%g, %g)", parts_.leftEye->x, parts_.leftEye->y);
    if (parts_.rightEye) text += KsFormat(" right eye (%g, %g)", parts_.rightEye->x, parts_.rightEye->y);
    if (parts_.mouth) text += KsFormat(" mouth (%g, %g)", parts_.mouth->x, parts_.mouth->y);
    if (parts_.trackingID) text += KsFormat(" track %i", *parts_.trackingID);
    return text + ">";
}

namespace {

constexpr const char* kSystemCascades = "/usr/share/opencv4/haarcascades";
// A face keeps its identifier while its bounds overlap its last bounds at least this much
// (intersection over union), and for this many images in which it is not found.
constexpr double kTrackingOverlap = 0.3;
constexpr int kTrackingGrace = 2;

// The cascades of one folder. A cascade classifier keeps scratch buffers between calls, so one
// search at a time.
class CascadeClassifier final : public FmFaceClassifier {
public:
    // False when a file is missing (checked first, so that the classifier's loader prints
    // nothing) or does not load.
    bool load(const std::string& folder) {
        const std::string face = folder + "/haarcascade_frontalface_alt2.xml", eye = folder + "/haarcascade_eye.xml",
                          smile = folder + "/haarcascade_smile.xml";
        // One unreadable file rejects the whole set, because findFaces runs all three cascades.
        for (const std::string* path : {&face, &eye, &smile})
            if (access(path->c_str(), R_OK) != 0) return false;
        return face_.load(face) && eye_.load(eye) && smile_.load(smile);
    }

    // Returns boxes and points in picture pixels with y down; the caller flips them. Eyes or a
    // mouth that are not found stay unset, and this classifier sets no face angle.
    std::vector<Face> findFaces(const uint8_t* grey, size_t rowBytes, int width, int height,
                                const Settings& settings) override {
        std::lock_guard<std::mutex> guard(lock_);
        // Wraps the caller's bytes without copying, so they must outlive the call. The const_cast
        // is needed by the Mat constructor; the pixels are only read, since the equalized picture
        // goes into its own buffer.
        cv::Mat picture(height, width, CV_8UC1, const_cast<uint8_t*>(grey), rowBytes);
        cv::Mat equalized;
        cv::equalizeHist(picture, equalized);
        // The smallest face grows with the picture but never goes below 20 pixels: 1200 by 800
        // gives 800 / 24 = 33, while 300 by 300 gives 12 and is raised to 20.
        const int smallest = std::max(20, std::min(width, height) / 24);
        std::vector<cv::Rect> found;
        face_.detectMultiScale(equalized, found, settings.scaleFactor, settings.minNeighbors, 0,
                               cv::Size(smallest, smallest));
        std::vector<Face> faces;
        faces.reserve(found.size());
        for (const cv::Rect& r : found) {
            Face face;
            face.bounds = {r.x, r.y, r.width, r.height};
            findEyes(equalized, r, settings, face);
            findMouth(equalized, r, face);
            faces.push_back(face);
        }
        return faces;
    }

private:
    // Eyes in the upper part of the face: the two largest hits, told apart by their side.
    void findEyes(const cv::Mat& picture, const cv::Rect& r, const Settings& settings, Face& face) {
        // Skips the top sixth of the face and takes the next five twelfths, so the strip ends at
        // 7/12 of the height and stays inside the face box. A face 240 high is searched from row
        // 40 for 100 rows.
        const cv::Rect upper(r.x, r.y + r.height / 6, r.width, r.height * 5 / 12);
        if (upper.width < 8 || upper.height < 8) return;
        std::vector<cv::Rect> eyes;
        const int smallest = std::max(5, r.width / 10);
        // Better locations cost time: a finer scale step means more passes, and one more neighbour
        // is asked of each hit. An eye may be at most half as wide as the face.
        eye_.detectMultiScale(picture(upper), eyes, settings.betterEyeLocations ? 1.05 : 1.15,
                              settings.betterEyeLocations ? 4 : 3, 0, cv::Size(smallest, smallest),
                              cv::Size(r.width / 2, r.width / 2));
        // Largest first, so that the loop below looks at the two largest hits and the larger one
        // wins when both fall on the same side.
        std::sort(eyes.begin(), eyes.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
        const double middle = r.x + r.width / 2.0;
        for (size_t i = 0; i < eyes.size() && i < 2; ++i) {
            // Hits are relative to the strip, so its origin is added back to get picture
            // coordinates. Left and right mean the sides of the picture, not those of the person.
            const DyPoint centre{upper.x + eyes[i].x + eyes[i].width / 2.0, upper.y + eyes[i].y + eyes[i].height / 2.0};
            // Two hits on one side are one eye found twice.
            std::optional<DyPoint>& slot = centre.x < middle ? face.leftEye : face.rightEye;
            if (!slot) slot = centre;
        }
    }

    // The mouth in the lower part of the face: the largest smile hit.
    void findMouth(const cv::Mat& picture, const cv::Rect& r, Face& face) {
        // Subtracting the halved height, rather than halving twice, keeps the last row of an odd
        // height: 101 rows give a strip from row 50 that is 51 high.
        const cv::Rect lower(r.x, r.y + r.height / 2, r.width, r.height - r.height / 2);
        if (lower.width < 8 || lower.height < 8) return;
        std::vector<cv::Rect> smiles;
        const int smallest = std::max(8, r.width / 6);
        // Asks for many more neighbours than the eye search does, so weak smile hits are dropped.
        // The smallest hit is twice as wide as it is high.
        smile_.detectMultiScale(picture(lower), smiles, 1.1, 12, 0, cv::Size(smallest, smallest / 2));
        if (smiles.empty()) return;
        const cv::Rect& m =
            *std::max_element(smiles.begin(), smiles.end(), [](auto& a, auto& b) { return a.area() < b.area(); });
        face.mouth = DyPoint{lower.x + m.x + m.width / 2.0, lower.y + m.y + m.height / 2.0};
    }

    // Held for a whole findFaces call. Detectors share one system classifier, so searches from
    // different detectors wait for each other here.
    std::mutex lock_;
    cv::CascadeClassifier face_, eye_, smile_;
};

// The classifiers, made on first use and kept for the life of the process (nothing runs when the
// library is loaded or unloaded).
struct Classifiers {
    std::mutex lock;
    std::shared_ptr<FmFaceClassifier> test;
    // Set before loading and kept on failure, so a missing cascade folder is tried and logged once
    // rather than for each new detector.
    bool systemTried = false;
    std::shared_ptr<FmFaceClassifier> system;
};
Classifiers& classifiers() {
    static auto* shared = new Classifiers();
    return *shared;
}

// The test classifier wins over the system one. The lock is held while the cascades load, so a
// second caller waits for the result instead of loading them again; the loading code must
// therefore not call back into here.
std::shared_ptr<FmFaceClassifier> currentClassifier() {
    Classifiers& c = classifiers();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.test) return c.test;
    if (!c.systemTried) {
        c.systemTried = true;
        c.system = FmFaceClassifierCreateWithCascades(kSystemCascades);
    }
    return c.system;
}

// Intersection over union, from 0 to 1. Two 100 by 100 boxes shifted by 50 share 5000 of 15000, or
// 0.33, which passes the tracking threshold of 0.3; shifted by 60 they share 4000 of 16000, or
// 0.25, which does not.
double overlap(const DyRect& a, const DyRect& b) {
    const DyRect both = DyRectIntersection(a, b);
    if (DyRectIsEmpty(both)) return 0;
    const double common = both.size.width * both.size.height;
    return common / (a.size.width * a.size.height + b.size.width * b.size.height - common);
}

// Rec. 601 luma of 8-bit sRGB-encoded components.
inline uint8_t luma(int r, int g, int b) { return uint8_t((299 * r + 587 * g + 114 * b + 500) / 1000); }

// The grey of an image that is its own bitmap or tile provider of 8-bit pixels, read from its
// bytes: what rendering it in the sRGB space gives (rendering rounds through half floats, this
// does not). False for any other image, which is rendered.
bool readGreyDirectly(const FmImage* image, int width, int height, std::vector<uint8_t>& grey) {
    const FmImage::Kind kind = image->kind();
    if (kind != FmImage::Kind::Bitmap && kind != FmImage::Kind::Provider) return false;
    // The loops below index the bytes from pixel (0, 0), so an image with another origin or size
    // has to be rendered.
    if (!(image->extent() == DyRectMake(0, 0, width, height))) return false;
    const int32_t format = kind == FmImage::Kind::Bitmap ? image->bitmap().format : image->provider().format;
    int r, g, b, a;  // component offsets
    switch (format) {
        case kFmFormatRGBA8: r = 0, g = 1, b = 2, a = 3; break;
        case kFmFormatBGRA8: r = 2, g = 1, b = 0, a = 3; break;
        case kFmFormatARGB8: r = 1, g = 2, b = 3, a = 0; break;
        default: return false;
    }
    // Rows top first.
    std::vector<uint8_t> fetched;
    // Pointers into either the bitmap or the fetched buffer, which is why that buffer is declared
    // out here and must not be resized after they are set.
    std::vector<const uint8_t*> rows(static_cast<size_t>(height));
    if (kind == FmImage::Kind::Bitmap) {
        const FmImage::BitmapSource& src = image->bitmap();
        for (int y = 0; y < height; ++y) rows[size_t(y)] = src.bytes + size_t(y) * src.rowBytes;
    } else {
        const FmImage::ProviderSource& src = image->provider();
        const size_t rowBytes = size_t(width) * 4;
        fetched.resize(rowBytes * size_t(height));
        src.provider->provideImageData(fetched.data(), rowBytes, 0, 0, size_t(width), size_t(height), *src.userInfo);
        // A flipped provider delivers its bottom row first: with 4 rows, picture row 0 is read
        // from fetched row 3.
        for (int y = 0; y < height; ++y)
            rows[size_t(y)] = fetched.data() + size_t(src.flipped ? height - 1 - y : y) * rowBytes;
    }
    // Linear components are encoded as rendering into the sRGB space would (premultiplied).
    DyColorSpace* space = image->colorSpace();
    // An image without a colour space is treated as linear.
    const bool linear = !space || space->name() == kDyColorSpaceGenericRGBLinear;
    auto encode = [](double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055; };
    uint8_t opaque[256];
    // A lookup table spares opaque pixels a power function per component. Linear 128 becomes 188;
    // 0 and 255 stay as they are.
    for (int v = 0; v < 256; ++v) opaque[v] = uint8_t(std::lround(encode(v / 255.0) * 255));
    grey.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = rows[size_t(y)];
        uint8_t* out = grey.data() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + size_t(x) * 4;
            if (!linear) {
                out[x] = luma(p[r], p[g], p[b]);
            } else if (p[a] == 255) {
                out[x] = luma(opaque[p[r]], opaque[p[g]], opaque[p[b]]);
            } else if (p[a] == 0) {
                out[x] = 0;
            } else {
                // The curve applies to unpremultiplied colour, so alpha is divided out, the result
                // encoded, and alpha multiplied back in. A component of 64 with alpha 128 is 0.5,
                // encodes to about 0.735 and ends as 94. The clamp covers components larger than
                // their alpha.
                const double alpha = p[a] / 255.0;
                auto c = [&](int i) {
                    return int(std::lround(encode(std::min(1.0, p[i] / 255.0 / alpha)) * alpha * 255));
                };
                out[x] = luma(c(r), c(g), c(b));
            }
        }
    }
    return true;
}

}  // namespace

// Returns null, after logging, both when a file is missing or does not load and when OpenCV
// throws.
std::shared_ptr<FmFaceClassifier> FmFaceClassifierCreateWithCascades(const std::string& folder) {
    auto classifier = std::make_shared<CascadeClassifier>();
    try {
        if (classifier->load(folder)) return classifier;
    } catch (const cv::Exception& e) {
        SysLog(SysLogLevel::Error, KsFormat("FmDetector: %s", e.what()));
        return nullptr;
    }
    SysLog(SysLogLevel::Error, KsFormat("FmDetector: the face cascades of \"%s\" do not load", folder));
    return nullptr;
}

// Null goes back to the system cascades. Detectors already made keep the classifier they took at
// creation.
void FmDetectorSetClassifierForTesting(std::shared_ptr<FmFaceClassifier> classifier) {
    Classifiers& c = classifiers();
    std::lock_guard<std::mutex> guard(c.lock);
    c.test = std::move(classifier);
}

FmDetector::FmDetector() = default;
FmDetector::~FmDetector() = default;

// Any accuracy other than low, including none, gives the fine search. The scale factor sets how
// many sizes are tried: an eightfold range of face sizes takes about 9 steps at 1.25 but about 22
// at 1.1. Better eye locations are on unless the option turns them off.
FmFaceClassifier::Settings FmDetector::settingsForOptions(const KsDictionary* options) {
    FmFaceClassifier::Settings s;
    const std::string* accuracy = options ? options->findString(kFmDetectorAccuracy) : nullptr;
    if (accuracy && *accuracy == kFmDetectorAccuracyLow) {
        s.scaleFactor = 1.25;
        s.minNeighbors = 3;
    } else {
        s.scaleFactor = 1.1;
        s.minNeighbors = 4;
    }
    const KsValue* better = options ? options->find(kFmDetectorBetterEyeLocs) : nullptr;
    s.betterEyeLocations = better ? better->boolValue() : true;
    return s;
}

// Returns null for any type but faces. A detector is still made when no classifier loads; its
// searches then return nothing.
Ref<FmDetector> FmDetector::detectorOfType(const std::string& type, FmContext* context, const KsDictionary* options) {
    if (type != kFmDetectorTypeFace) return nullptr;
    Ref<FmDetector> d = makeRef<FmDetector>();
    d->context_ = context ? Ref<FmContext>(context) : FmContext::makeBitmapContext(nullptr);
    d->classifier_ = currentClassifier();
    d->settings_ = settingsForOptions(options);
    const KsValue* tracking = options ? options->find(kFmDetectorTracking) : nullptr;
    d->tracking_ = tracking && tracking->boolValue();
    return d;
}

std::string FmDetector::description() const {
    return KsFormat("<FmDetector faces, scale step %g, %i neighbours%s>", settings_.scaleFactor,
                    int64_t(settings_.minNeighbors), tracking_ ? ", tracking" : "");
}

// Gives a face the unclaimed track it overlaps most, or a new one. The caller holds the lock and
// passes one flag per track, set for tracks already taken in this image, so that two faces never
// share an identifier.
FmFaceFeature::Parts FmDetector::track(const DyRect& bounds, std::vector<bool>& claimed) {
    FmFaceFeature::Parts parts;
    size_t best = tracks_.size();
    double bestOverlap = kTrackingOverlap;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        if (claimed[i]) continue;
        const double o = overlap(bounds, tracks_[i].bounds);
        // Starting from the threshold makes it the minimum, and an overlap of exactly 0.3 still
        // counts. On a tie the later track wins.
        if (o >= bestOverlap) best = i, bestOverlap = o;
    }
    if (best == tracks_.size()) {
        // Starts at zero frames because the shared code below adds one, so a new face reports a
        // count of 1. The flag list grows along with the tracks to keep their indices matched.
        tracks_.push_back({nextTrackingID_++, bounds, 0, 0});
        claimed.push_back(false);
        best = tracks_.size() - 1;
    }
    Track& t = tracks_[best];
    claimed[best] = true;
    t.bounds = bounds;
    t.frames += 1;
    t.missed = 0;
    parts.trackingID = t.id;
    parts.trackingFrameCount = t.frames;
    return parts;
}

std::vector<Ref<FmFeature>> FmDetector::featuresInImage(const FmImage* image) {
    // Held for the whole search, since tracks and the next identifier carry over from one image to
    // the next.
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<Ref<FmFeature>> features;
    if (!classifier_) {
        static std::once_flag told;
        // Logged once per process, not once per detector or image.
        std::call_once(told, [] { SysLog(SysLogLevel::Error, "FmDetector: no face classifier: no faces are found"); });
        return features;
    }
    if (!image || image->isInfinite() || DyRectIsEmpty(image->extent())) return features;
    const DyRect extent = image->extent();
    // Large images are searched at a smaller scale; their faces are scaled back.
    const double side = std::max(extent.size.width, extent.size.height);
    // Never above 1, so small images are not enlarged. A side twice the limit gives 0.5.
    const double scale = side > kMaxSearchedSide ? kMaxSearchedSide / side : 1.0;
    Ref<FmImage> searched(const_cast<FmImage*>(image));
    if (scale != 1.0) searched = image->imageByApplyingTransform({scale, 0, 0, scale, 0, 0});
    // Whole pixels to search. The origin need not be zero, so the mapping back adds it.
    const DyRect area = DyRectIntegral(searched->extent());
    const int width = int(area.size.width), height = int(area.size.height);
    if (width <= 0 || height <= 0) return features;
    std::vector<uint8_t> grey;
    if (!readGreyDirectly(searched.get(), width, height, grey)) {
        std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
        Ref<DyColorSpace> space = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
        // A failed render returns before tracking, so the tracks neither age nor change; the same
        // holds for the other early returns.
        if (!context_->render(searched.get(), rgba.data(), size_t(width) * 4, area, kFmFormatRGBA8, space.get()))
            return features;
        // Luma over black (the pixels are premultiplied).
        grey.resize(size_t(width) * size_t(height));
        for (size_t i = 0; i < grey.size(); ++i) grey[i] = luma(rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]);
    }
    std::vector<FmFaceClassifier::Face> faces;
    try {
        faces = classifier_->findFaces(grey.data(), size_t(width), width, height, settings_);
    } catch (const cv::Exception& e) {
        SysLog(SysLogLevel::Error, KsFormat("FmDetector: %s", e.what()));
        return features;
    }
    // From the rows of the picture (top first) to the image's plane (y up), at the image's scale.
    auto point = [&](const DyPoint& p) {
        // Flips y within the searched area, then undoes the scale. With the origin at 0, a height
        // of 600 and a scale of 0.5, picture point (100, 150) becomes (200, 900).
        return DyPoint{(area.origin.x + p.x) / scale, (area.origin.y + area.size.height - p.y) / scale};
    };
    std::vector<bool> claimed(tracks_.size(), false);
    for (const FmFaceClassifier::Face& f : faces) {
        // The box's height is subtracted too, because its origin moves from the top left corner to
        // the bottom left. In the same 600-high area at 0.5, a box at row 100 with height 200 gets
        // y = 600 and height 400.
        const DyRect bounds = DyRectMake((area.origin.x + f.bounds.x) / scale,
                                         (area.origin.y + area.size.height - f.bounds.y - f.bounds.height) / scale,
                                         f.bounds.width / scale, f.bounds.height / scale);
        // Tracks compare bounds that are already scaled back, so the search scale does not affect
        // matching. This comes first because it yields the parts that the lines below fill in.
        FmFaceFeature::Parts parts = tracking_ ? track(bounds, claimed) : FmFaceFeature::Parts{};
        if (f.leftEye) parts.leftEye = point(*f.leftEye);
        if (f.rightEye) parts.rightEye = point(*f.rightEye);
        if (f.mouth) parts.mouth = point(*f.mouth);
        // The classifier's angle is measured in its y-down rows: counter-clockwise in the image.
        if (f.angle) parts.faceAngle = -*f.angle;
        features.push_back(makeRef<FmFaceFeature>(bounds, parts));
    }
    if (tracking_) {
        std::vector<Track> kept;
        // Runs even when no face was found, so that lost tracks age. The count goes up only for
        // unclaimed tracks: a face missed in two images in a row keeps its identifier, and the
        // third miss drops it. If it comes back later it gets a new one.
        for (size_t i = 0; i < tracks_.size(); ++i)
            if (claimed[i] || ++tracks_[i].missed <= kTrackingGrace) kept.push_back(tracks_[i]);
        tracks_ = std::move(kept);
    }
    return features;
}
