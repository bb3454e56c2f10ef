/*
 * Runs a face detector on the input image and turns each face found into a structure. The options
 * dictionary records how the current detector was made: execute compares it with the inputs and
 * makes a new detector when they differ. Options are built at initialisation, dropped by cleanup
 * and built again by setup, whereas the detector is made only on an execution that has an image.
 * Saved state holds the same three settings under the detector's own option keys.
 */
#include "patches/visual/VXDetector.h"

#include <cmath>

#include "graph/GFLog.h"
#include "image/VXExporter_Filtrum.h"
#include "image/VXImage.h"
#include "image/VXImageExporter.h"
#include "image/VXProvider_Filtrum.h"
#include "platform/Fm/FmContext.h"
#include "render/VXOpenGLContext.h"
#include "render/VXZGLContext.h"
#include "runtime/VXStructure.h"

VX_REGISTER_PATCH_CLASS(VXDetector)

namespace {

// Any index other than low maps to high, so the result is one of the two known values.
const char* accuracyValue(uint64_t index) {
    return index == VXDetector::kAccuracyLow ? kFmDetectorAccuracyLow : kFmDetectorAccuracyHigh;
}

// The index of a stored accuracy value: 0 for anything but the two values, with a log line.
uint64_t accuracyIndex(const KsValue* value) {
    const std::string* name = value ? value->getIfString() : nullptr;
    if (name && *name == kFmDetectorAccuracyHigh) return VXDetector::kAccuracyHigh;
    if (name && *name == kFmDetectorAccuracyLow) return VXDetector::kAccuracyLow;
    GFLog("Unknown detector accuracy specified. Ignoring.");
    return VXDetector::kAccuracyHigh;
}

}  // namespace

bool VXDetector::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputTracking->setBooleanValue(false);
    inputAccuracy->setMaxIndexValue(1);
    inputAccuracy->userInfo().set("menu", KsArray{"High", "Low"});
    inputAccuracy->setIndexValue(kAccuracyHigh);
    inputBetterEyeLocs->setBooleanValue(true);
    makeOptions();
    return true;
}

void VXDetector::makeOptions() {
    KsDictionary options;
    options.set(kFmDetectorTracking, KsValue(inputTracking->booleanValue()));
    options.set(kFmDetectorAccuracy, KsValue(accuracyValue(inputAccuracy->indexValue())));
    options.set(kFmDetectorBetterEyeLocs, KsValue(inputBetterEyeLocs->booleanValue()));
    options_ = std::move(options);
}

// Compares by value against what makeOptions would write now. Missing options or a missing key
// count as a mismatch, which leads execute to make a new detector.
bool VXDetector::optionsMatchInputs() const {
    if (!options_) return false;
    const KsValue* tracking = options_->find(kFmDetectorTracking);
    const std::string* accuracy = options_->findString(kFmDetectorAccuracy);
    const KsValue* eyes = options_->find(kFmDetectorBetterEyeLocs);
    return tracking && tracking->boolValue() == inputTracking->booleanValue() && accuracy &&
           *accuracy == accuracyValue(inputAccuracy->indexValue()) && eyes &&
           eyes->boolValue() == inputBetterEyeLocs->booleanValue();
}

bool VXDetector::setup(VXContext*) {
    // Options already made by initWithIdentifier are kept; this builds them when the patch starts
    // again after cleanup.
    if (!options_) makeOptions();
    return true;
}

void VXDetector::cleanup(VXContext* context) {
    detector_ = nullptr;
    options_.reset();
    VXPatch::cleanup(context);
}

// Divides by the width of the bounds, so that must not be 0; execute passes no empty bounds. For
// bounds of 200 by 100 at the origin, the point (150, 75) becomes x = (300 - 200) / 200 = 0.5 and
// y = (150 - 100) / 200 = 0.25, and a face 50 pixels wide has width 0.5.
Ref<VXStructure> VXDetector::structureForFace(const FmFaceFeature* face, const DyRect& imageBounds) {
    const double W = imageBounds.size.width, H = imageBounds.size.height;
    // Pixels from the bounds' corner to units: the width on −1 ... 1, the same scale vertically.
    auto unitX = [&](double x) { return (2 * (x - imageBounds.origin.x) - W) / W; };
    auto unitY = [&](double y) { return (2 * (y - imageBounds.origin.y) - H) / W; };
    Ref<VXStructure> s = VXStructure::make();
    const DyRect b = face->bounds();
    s->addMember(KsValue(unitX(b.origin.x + b.size.width / 2)), KsValue("x"));
    s->addMember(KsValue(unitY(b.origin.y + b.size.height / 2)), KsValue("y"));
    s->addMember(KsValue(2 * b.size.width / W), KsValue("width"));
    s->addMember(KsValue(2 * b.size.height / W), KsValue("height"));
    auto addPoint = [&](const DyPoint& p, const char* xKey, const char* yKey) {
        s->addMember(KsValue(unitX(p.x)), KsValue(xKey));
        s->addMember(KsValue(unitY(p.y)), KsValue(yKey));
    };
    // Members are added only for what the detector reports, so a reader of the structure must
    // expect these keys to be absent.
    if (face->hasLeftEyePosition()) addPoint(face->leftEyePosition(), "leftEyeX", "leftEyeY");
    if (face->hasRightEyePosition()) addPoint(face->rightEyePosition(), "rightEyeX", "rightEyeY");
    if (face->hasMouthPosition()) addPoint(face->mouthPosition(), "mouthPositionX", "mouthPositionY");
    if (face->hasFaceAngle()) {
        // The angle is cut toward zero, so -12.7 gives -12. NaN, infinite or huge values become 0,
        // because converting them to a 64-bit integer could be undefined.
        const double angle = std::trunc(face->faceAngle());
        s->addMember(KsValue(std::isfinite(angle) && std::fabs(angle) < 1e15 ? int64_t(angle) : int64_t(0)),
                     KsValue("faceAngle"));
    }
    if (face->hasTrackingID()) s->addMember(KsValue(face->trackingID()), KsValue("trackingID"));
    if (face->hasTrackingFrameCount()) s->addMember(KsValue(face->trackingFrameCount()), KsValue("trackingFrameCount"));
    return s;
}

bool VXDetector::execute(VXContext* context, double, const KsDictionary&) {
    VXImage* image = inputImage->imageValue();
    if (!image) {
        // No image gives an empty value, whereas an image without faces, or an infinite one, gives
        // a structure with no members.
        outputFeatures->setStructureValue(KsValue());
        return true;
    }
    // Keeping the detector while the options match is what lets tracking continue from frame to
    // frame. If none could be made, the next execution with an image tries again.
    if (!detector_ || !optionsMatchInputs()) {
        detector_ = nullptr;
        makeOptions();
        auto* gl = ksCast<VXOpenGLContext>(context);
        // Without an OpenGL context the detector is asked for with a null FmContext.
        FmContext* fm = gl && gl->openGLContext() ? ksCast<FmContext>(gl->openGLContext()->FmContext()) : nullptr;
        detector_ = FmDetector::detectorOfType(kFmDetectorTypeFace, fm, &*options_);
    }
    Ref<VXStructure> features = VXStructure::make();
    if (!image->isInfinite()) {
        const DyRect bounds = image->bounds();
        Ref<FmImage> fmImage = VXImageFmImageRepresentation(image);
        if (!fmImage)
            if (auto* graphics = ksCast<VXGraphicsContext>(context); graphics && graphics->imageManager()) {
                // A new representation is created through the image manager only when the image
                // offers none directly.
                const std::optional<KsDictionary>& defaults = graphics->imageManagerDefaultOptions();
                KsValue made = VXImageCreateRepresentation(image, kVXRepresentationTypeFmImage,
                                                           graphics->imageManager(), defaults ? &*defaults : nullptr);
                fmImage = Ref<FmImage>(made.getIfObject<FmImage>());
            }
        // An empty rectangle is refused here because structureForFace divides by its width.
        if (fmImage && detector_ && !DyRectIsEmpty(bounds))
            for (const Ref<FmFeature>& feature : detector_->featuresInImage(fmImage.get()))
                if (auto* face = ksCast<FmFaceFeature>(feature.get()))
                    features->addMember(KsValue(Ref<KsObject>(structureForFace(face, bounds))), KsValue());
    }
    outputFeatures->setStructureValue(KsValue(Ref<KsObject>(features)));
    return true;
}

std::optional<KsDictionary> VXDetector::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    // The settings come from the inputs, not from the options, which may be out of date until the
    // next execution.
    state->set(kFmDetectorTracking, KsValue(inputTracking->booleanValue()));
    state->set(kFmDetectorAccuracy, KsValue(accuracyValue(inputAccuracy->indexValue())));
    state->set(kFmDetectorBetterEyeLocs, KsValue(inputBetterEyeLocs->booleanValue()));
    return state;
}

bool VXDetector::setState(const KsDictionary& state) {
    const bool ok = VXPatch::setState(state);
    if (const KsValue* tracking = state.find(kFmDetectorTracking))
        inputTracking->setBooleanValue(tracking->boolValue());
    const KsValue* accuracy = state.find(kFmDetectorAccuracy);
    // A missing or unknown accuracy sets the input back to high, unlike the other two settings,
    // which keep their value when their key is missing.
    const uint64_t index = accuracyIndex(accuracy);
    inputAccuracy->setIndexValue(index);
    // The options take the stored value; a detector made with another accuracy is dropped, since
    // the options would no longer say how it was made.
    if (accuracy && options_) {
        const KsValue* before = options_->find(kFmDetectorAccuracy);
        // If the stored value is low and the detector was made with high, the updated options
        // would match the input, and execute would go on using the old detector unless it were
        // dropped here.
        if (!before || !(*before == *accuracy)) detector_ = nullptr;
        options_->set(kFmDetectorAccuracy, *accuracy);
    }
    // Tracking and eye locations are not copied into the options, so execute sees the mismatch by
    // itself and makes a new detector.
    if (const KsValue* eyes = state.find(kFmDetectorBetterEyeLocs))
        inputBetterEyeLocs->setBooleanValue(eyes->boolValue());
    return ok;
}
