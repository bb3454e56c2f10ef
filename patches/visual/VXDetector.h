#pragma once
// Finds the faces in an image and outputs them as a structure of face structures in the
// composition's units: the image's width spans −1 to 1 about its centre, with the same scale
// vertically. Each face has its centre, width and height, and where the detector reports them its
// eyes, mouth, angle and tracking identifier with the number of frames it has been tracked. The
// detector lives from the first execution until cleanup, and is made again when the tracking,
// accuracy or eye-location inputs change, so tracking identifiers persist across frames.
#include <optional>

#include "image/VXImagePort.h"
#include "platform/Fm/FmDetector.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXDetector : public VXPatch {
    VX_PATCH_CLASS(VXDetector, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.port("inputImage", &VXDetector::inputImage);
        c.port("inputTracking", &VXDetector::inputTracking);
        c.port("inputAccuracy", &VXDetector::inputAccuracy);
        c.port("inputBetterEyeLocs", &VXDetector::inputBetterEyeLocs);
        c.port("outputFeatures", &VXDetector::outputFeatures);
    }
    // Accuracy indexes.
    static constexpr uint64_t kAccuracyHigh = 0, kAccuracyLow = 1;

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    // One face as a structure, for an image whose bounds are `imageBounds`.
    static Ref<VXStructure> structureForFace(const FmFaceFeature* face, const DyRect& imageBounds);

    // The detector options ("FmDetectorTracking", the accuracy, "FmDetectorBetterEyeLocs"), or
    // none after cleanup; the detector of the latest execution, or none.
    const std::optional<KsDictionary>& options() const { return options_; }
    FmDetector* detector() const { return detector_.get(); }

    VXImagePort* inputImage = nullptr;
    VXBooleanPort* inputTracking = nullptr;
    VXIndexPort* inputAccuracy = nullptr;
    VXBooleanPort* inputBetterEyeLocs = nullptr;
    VXStructurePort* outputFeatures = nullptr;

private:
    void makeOptions();
    bool optionsMatchInputs() const;

    Ref<FmDetector> detector_;
    std::optional<KsDictionary> options_;
};
