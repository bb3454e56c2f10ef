#pragma once
// Faces in filter images. A detector renders the image's extent to grey pixels (or reads them
// straight from the bytes of an image that is an 8-bit bitmap or tile provider), hands them to a
// face classifier (the cascades of the system's computer-vision data, or one a test installs),
// and answers face features in the image's own y-up coordinates: the face's bounds, and where the
// classifier found them its eyes and mouth. With tracking, a face keeps its identifier from one
// image to the next while its bounds overlap its last bounds enough, and counts its frames.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Fm/FmBase.h"

class FmContext;
class FmImage;

// Detector types, option keys and accuracy values.
extern const char* const kFmDetectorTypeFace;       // "FmDetectorTypeFace"
extern const char* const kFmDetectorAccuracy;       // "FmDetectorAccuracy"
extern const char* const kFmDetectorAccuracyLow;    // "FmDetectorAccuracyLow"
extern const char* const kFmDetectorAccuracyHigh;   // "FmDetectorAccuracyHigh"
extern const char* const kFmDetectorTracking;       // "FmDetectorTracking", a boolean
extern const char* const kFmDetectorBetterEyeLocs;  // "FmDetectorBetterEyeLocs", a boolean
extern const char* const kFmFeatureTypeFace;        // "Face"

class FmFeature : public KsObject {
    KS_DECLARE_CLASS(FmFeature)
public:
    const std::string& type() const { return type_; }
    // In the coordinates of the image the feature was found in (y up).
    DyRect bounds() const { return bounds_; }
    FmFeature(std::string type, const DyRect& bounds) : type_(std::move(type)), bounds_(bounds) {}

protected:
    ~FmFeature() override;

private:
    std::string type_;
    DyRect bounds_;
};

class FmFaceFeature : public FmFeature {
    KS_DECLARE_CLASS(FmFaceFeature)
public:
    // What the classifier and the tracker found besides the bounds; positions in image coordinates.
    struct Parts {
        std::optional<DyPoint> leftEye, rightEye, mouth;
        std::optional<double> faceAngle;  // degrees
        std::optional<int64_t> trackingID, trackingFrameCount;
    };
    FmFaceFeature(const DyRect& bounds, Parts parts) : FmFeature(kFmFeatureTypeFace, bounds), parts_(parts) {}

    bool hasLeftEyePosition() const { return parts_.leftEye.has_value(); }
    bool hasRightEyePosition() const { return parts_.rightEye.has_value(); }
    bool hasMouthPosition() const { return parts_.mouth.has_value(); }
    bool hasFaceAngle() const { return parts_.faceAngle.has_value(); }
    bool hasTrackingID() const { return parts_.trackingID.has_value(); }
    bool hasTrackingFrameCount() const { return parts_.trackingFrameCount.has_value(); }
    // The image's left eye is the one with the smaller x.
    DyPoint leftEyePosition() const { return parts_.leftEye.value_or(DyPoint{}); }
    DyPoint rightEyePosition() const { return parts_.rightEye.value_or(DyPoint{}); }
    DyPoint mouthPosition() const { return parts_.mouth.value_or(DyPoint{}); }
    double faceAngle() const { return parts_.faceAngle.value_or(0); }
    int64_t trackingID() const { return parts_.trackingID.value_or(0); }
    int64_t trackingFrameCount() const { return parts_.trackingFrameCount.value_or(0); }
    std::string description() const override;

protected:
    ~FmFaceFeature() override;

private:
    Parts parts_;
};

// Finds faces in grey pixels: one byte a pixel, rows top first, `rowBytes` apart. Rectangles and
// points are in those pixels, y down.
class FmFaceClassifier {
public:
    struct Settings {
        double scaleFactor = 1.1;  // the step between the window sizes searched
        int minNeighbors = 4;      // overlapping hits a face needs
        bool betterEyeLocations = true;
    };
    struct Box {
        int x = 0, y = 0, width = 0, height = 0;
    };
    struct Face {
        Box bounds;
        std::optional<DyPoint> leftEye, rightEye, mouth;
        std::optional<double> angle;  // degrees, from the x axis of the rows towards their y (down)
    };
    virtual ~FmFaceClassifier();
    virtual std::vector<Face> findFaces(const uint8_t* grey, size_t rowBytes, int width, int height,
                                        const Settings& settings) = 0;
};

// The classifier on the face, eye and smile cascades of a folder; null (with a log line) when a
// cascade does not load.
std::shared_ptr<FmFaceClassifier> FmFaceClassifierCreateWithCascades(const std::string& folder);
// The classifier detectors made from now on use; null restores the cascades of the system.
void FmDetectorSetClassifierForTesting(std::shared_ptr<FmFaceClassifier> classifier);

class FmDetector : public KsObject {
    KS_DECLARE_CLASS(FmDetector)
public:
    // The largest side searched: larger images are scaled down to it first.
    static constexpr int kMaxSearchedSide = 4096;
    // What the accuracy values become: high searches finer steps and wants more agreement.
    static FmFaceClassifier::Settings settingsForOptions(const KsDictionary* options);

    // Faces only (null for any other type). Images are rendered through `context`, or a bitmap
    // context of the detector's own when it is null. Options: accuracy, tracking, better eye
    // locations.
    static Ref<FmDetector> detectorOfType(const std::string& type, FmContext* context, const KsDictionary* options);

    // The faces in the image in the classifier's order. An image without a finite, non-empty
    // extent, or one that cannot be rendered, has none; so has every image when no classifier
    // could be made (logged once).
    std::vector<Ref<FmFeature>> featuresInImage(const FmImage* image);

    const FmFaceClassifier::Settings& settings() const { return settings_; }
    bool tracks() const { return tracking_; }
    std::string description() const override;
    FmDetector();

protected:
    ~FmDetector() override;

private:
    struct Track {
        int64_t id;
        DyRect bounds;
        int64_t frames;
        int missed;
    };
    FmFaceFeature::Parts track(const DyRect& bounds, std::vector<bool>& claimed);

    std::mutex lock_;
    Ref<FmContext> context_;
    std::shared_ptr<FmFaceClassifier> classifier_;
    FmFaceClassifier::Settings settings_;
    bool tracking_ = false;
    std::vector<Track> tracks_;
    int64_t nextTrackingID_ = 1;
};
