/*
 * Each patch reads its input image, derives a new lazily described image or a set of numbers from
 * it, and publishes the result on its output ports. The image patches share one pattern in
 * execute: an input that cannot give a result publishes an empty value and still succeeds,
 * settings that change nothing pass the input image itself on, and other settings ask the image
 * for a derived one. Ports exist only after the base initWithIdentifier, so limits and non-zero
 * defaults are set right after it. Helpers in the unnamed namespace convert saved states and
 * matrices.
 */
#include "patches/visual/VXImageGeometry.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "graph/VXMath.h"
#include "image/VXImage.h"
#include "platform/Ks/core/KsGeometry.h"
#include "render/VXGraphicsContext.h"

VX_REGISTER_PATCH_CLASS(VXImageCrop)
VX_REGISTER_PATCH_CLASS(VXImageDimensions)
VX_REGISTER_PATCH_CLASS(VXImageResize)
VX_REGISTER_PATCH_CLASS(VXImageTransform)
VX_REGISTER_PATCH_CLASS(VXImageTexturingProperties)

namespace {

constexpr double kPi = 3.14159265358979323846;
// The two target numbers are stored as they are under the image's "textureTarget" metadata, for
// inputTarget 1 and 2.
constexpr int64_t kTextureRectangle = 0x84F5;
constexpr int64_t kTexture2D = 0x0DE1;
// A full mipmap chain halves the side down to one pixel, so 32 levels are enough for a side of
// 2^31 pixels.
constexpr int64_t kAllMipmapLevels = 32;

// Shared by the whole process, not by one patch: once set it makes each matrixData call throw
// until it is cleared again.
std::atomic<bool> gFailMatrixCreation{false};

// Turns a null image into an empty port value, so the result of a create call can be published
// without a check of its own.
KsValue imageValue(const Ref<VXImage>& image) { return image ? KsValue(Ref<KsObject>(image)) : KsValue(); }
KsValue imageValue(VXImage* image) { return image ? KsValue(Ref<KsObject>(image)) : KsValue(); }

// Mirrors the flag in both directions, so the input also loses it when the output is no longer
// used for rendering.
void forwardRenderingFlag(VXPort* from, VXPort* to) {
    if (from->_flags() & kVXPortFlagRenderingUse)
        to->_setFlags(kVXPortFlagRenderingUse);
    else
        to->_unsetFlags(kVXPortFlagRenderingUse);
}

// The base state with its input states also under "customInputPortStates".
std::optional<KsDictionary> withCustomInputStates(std::optional<KsDictionary> state) {
    if (!state) return state;
    // The inputs are copied, not moved, so the saved state holds them under both keys.
    if (const KsDictionary* inputs = state->findDict("ivarInputPortStates"))
        state->set("customInputPortStates", KsValue(*inputs));
    return state;
}

// The state to restore: the custom input states stand for missing ivar input states.
KsDictionary withIvarInputStates(const KsDictionary& state) {
    // Works on a copy because the caller's state is const. When both keys are present the ivar
    // states win and the custom ones are not merged in.
    KsDictionary restored = state;
    if (!restored.findDict("ivarInputPortStates"))
        if (const KsDictionary* custom = state.findDict("customInputPortStates"))
            restored.set("ivarInputPortStates", KsValue(*custom));
    return restored;
}

// The texture matrix as data: 16 doubles, column-major.
KsValue matrixData(const VXMatrix& m) {
    // Throws the same exception as a real allocation failure, so the test takes the catch path in
    // VXImageTexturingProperties::execute.
    if (gFailMatrixCreation.load()) throw std::bad_alloc();
    return KsValue::data(m.m, sizeof m.m);
}

// The texture matrix an image carries: data of 16 doubles, or a boxed 4 × 4 matrix.
std::optional<VXMatrix> matrixOf(const KsValue& value) {
    VXMatrix m;
    // The size must match exactly, since shorter data would be read past its end. Copying the
    // bytes also avoids relying on their alignment.
    if (const KsBytes* bytes = value.getIfData(); bytes && bytes->size() == sizeof m.m) {
        std::memcpy(m.m, bytes->data(), sizeof m.m);
        return m;
    }
    if (const KsBoxed* box = value.getIfBoxed(); box && box->type == KsBoxedType::Matrix4) {
        std::copy(box->v, box->v + 16, m.m);
        return m;
    }
    // Any other form counts as no matrix, and the caller then composes without it.
    return std::nullopt;
}

}  // namespace

// ---- crop ----

bool VXImageCrop::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // Width and height get a minimum of 0, while the origin may be negative.
    inputRectangle_Z->setMinDoubleValue(0);
    inputRectangle_W->setMinDoubleValue(0);
    return true;
}

bool VXImageCrop::execute(VXContext*, double, const KsDictionary&) {
    VXImage* image = inputImage->imageValue();
    if (!image) {
        outputImage->setImageValue(KsValue());
        return true;
    }
    const DyRect rect = DyRectMake(inputRectangle_X->doubleValue(), inputRectangle_Y->doubleValue(),
                                   inputRectangle_Z->doubleValue(), inputRectangle_W->doubleValue());
    // Number ports can carry NaN or infinity. One such component makes the whole rectangle
    // unusable, so the output is emptied and the run still counts as a success.
    if (!std::isfinite(rect.origin.x) || !std::isfinite(rect.origin.y) || !std::isfinite(rect.size.width) ||
        !std::isfinite(rect.size.height)) {
        if (debuggingMode()) logMessage("Cropping rectangle is invalid: %@", KsStringFromRect(rect));
        outputImage->setImageValue(KsValue());
        return true;
    }
    outputImage->setImageValue(imageValue(image->createCroppedImage(rect)));
    return true;
}

std::optional<KsDictionary> VXImageCrop::state() const { return withCustomInputStates(VXPatch::state()); }

bool VXImageCrop::setState(const KsDictionary& state) { return VXPatch::setState(withIvarInputStates(state)); }

// ---- dimensions ----

bool VXImageDimensions::setup(VXContext* context) { return ksCast<VXGraphicsContext>(context) != nullptr; }

// The size in rendering units depends on the context's frame and bounds as well as on the image.
// Without this request the outputs would stay stale when the view changes but the image does not.
void VXImageDimensions::receiveMessage(const KsValue&, const std::string& name, const KsDictionary*) {
    if (name == "graphicsContext.frameDidChange" || name == "graphicsContext.boundsDidChange") setNeedsExecution();
}

bool VXImageDimensions::execute(VXContext* context, double, const KsDictionary&) {
    VXImage* image = inputImage->imageValue();
    if (!image) {
        outputWidth->setDoubleValue(0);
        outputHeight->setDoubleValue(0);
        outputPixelsWide->setIndexValue(0);
        outputPixelsHigh->setIndexValue(0);
        outputRatio->setDoubleValue(0);
        return true;
    }
    const DyRect bounds = image->isInfinite() ? DyRectMake(0, 0, 0, 0) : image->bounds();
    // Drops the fraction, so 640.9 gives 640. Values below 1, NaN and infinity give 0, because
    // converting a negative or non-finite double to an unsigned integer is undefined.
    auto whole = [](double v) { return v >= 1 && std::isfinite(v) ? uint64_t(v) : uint64_t(0); };
    outputPixelsWide->setIndexValue(whole(bounds.size.width));
    outputPixelsHigh->setIndexValue(whole(bounds.size.height));
    outputRatio->setDoubleValue(bounds.size.width / bounds.size.height);
    auto* graphics = ksCast<VXGraphicsContext>(context);
    // Image bounds are in pixels, and the context turns them into its own units.
    const DyRect units = graphics ? graphics->convertRectFromFrameToBounds(bounds) : DyRectMake(0, 0, 0, 0);
    outputWidth->setDoubleValue(units.size.width);
    outputHeight->setDoubleValue(units.size.height);
    return true;
}

// ---- resize ----

bool VXImageResize::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // 2 is the highest choice execute tells apart for both mode and condition.
    inputMode->setMaxIndexValue(2);
    inputCondition->setMaxIndexValue(2);
    return true;
}

void VXImageResize::_forwardRenderingFlag() { forwardRenderingFlag(outputImage, inputImage); }

bool VXImageResize::execute(VXContext*, double, const KsDictionary&) {
    VXImage* image = inputImage->imageValue();
    // An infinite image has no size from which a scale could be worked out.
    if (!image || image->isInfinite()) {
        outputImage->setImageValue(KsValue());
        return true;
    }
    const DyRect b = image->bounds();
    const double w = b.size.width, h = b.size.height;
    const auto W = double(inputWidth->indexValue()), H = double(inputHeight->indexValue());
    const uint64_t condition = inputCondition->indexValue();
    // Condition 1 needs both sides to fit in the target, condition 2 needs just one target side to
    // be smaller. A 200 × 100 image with target 400 × 50 is passed through under 1 (100 > 50) and
    // resized under 2 (50 < 100).
    const bool wanted = condition == 1 ? (w <= W && h <= H) : condition == 2 ? (W < w || H < h) : true;
    if (!wanted) {
        outputImage->setImageValue(imageValue(image));
        return true;
    }
    // An image without area cannot be scaled to any size.
    if (W == 0 || H == 0 || !(w > 0) || !(h > 0)) {
        outputImage->setImageValue(KsValue());
        return true;
    }
    if (W == w && H == h) {
        outputImage->setImageValue(imageValue(image));
        return true;
    }
    // The factors are worked out per axis, then one replaces both to keep the proportions. For 200
    // × 100 into 400 × 400 they are 2 and 4: mode 1 takes 2 and gives 400 × 200, mode 2 takes 4
    // and gives 800 × 400, which overhangs the target because nothing is cropped here.
    double sx = W / w, sy = H / h;
    if (inputMode->indexValue() == 1) sx = sy = std::min(sx, sy);
    if (inputMode->indexValue() == 2) sx = sy = std::max(sx, sy);
    outputImage->setImageValue(imageValue(image->createScaledImage(sx, sy, b.origin.x, b.origin.y)));
    return true;
}

// ---- transform ----

bool VXImageTransform::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // Without these defaults a scale of 0 would make execute publish no image.
    inputTransform_ScaleX->setDoubleValue(1);
    inputTransform_ScaleY->setDoubleValue(1);
    return true;
}

void VXImageTransform::_forwardRenderingFlag() { forwardRenderingFlag(outputImage, inputImage); }

bool VXImageTransform::execute(VXContext*, double, const KsDictionary&) {
    VXImage* image = inputImage->imageValue();
    const double ox = inputTransform_OriginX->doubleValue(), oy = inputTransform_OriginY->doubleValue();
    const double sx = inputTransform_ScaleX->doubleValue(), sy = inputTransform_ScaleY->doubleValue();
    const double r = inputTransform_Rotate->doubleValue();
    const double tx = inputTransform_TranslateX->doubleValue(), ty = inputTransform_TranslateY->doubleValue();
    // A zero scale would flatten the image to a line or a point, so there is nothing to show.
    if (!image || sx == 0 || sy == 0) {
        outputImage->setImageValue(KsValue());
        return true;
    }
    // The origin is left out of the test: without scale or rotation, moving by −o and back by +o
    // cancels out.
    if (sx == 1 && sy == 1 && r == 0 && tx == 0 && ty == 0) {
        outputImage->setImageValue(imageValue(image));
        return true;
    }
    // p ↦ R(r)·S(sx, sy)·(p − o) + o + t, each step applied after the one before.
    VXAffineTransform t;
    if (ox != 0 || oy != 0) t = VXAffineTransform::translation(-ox, -oy);
    if (sx != 1 || sy != 1) t = VXAffineTransform::concat(t, VXAffineTransform::scale(sx, sy));
    if (r != 0) t = VXAffineTransform::concat(t, VXAffineTransform::rotation(r * kPi / 180));
    // The way back from the origin and the translation are merged into one step. With origin x 10,
    // scale 2 and translation 5, x = 12 goes to 2, then 4, then 19.
    t = VXAffineTransform::concat(t, VXAffineTransform::translation(tx + ox, ty + oy));
    outputImage->setImageValue(imageValue(image->createTransformedImage(&t)));
    return true;
}

std::optional<KsDictionary> VXImageTransform::state() const { return withCustomInputStates(VXPatch::state()); }

bool VXImageTransform::setState(const KsDictionary& state) { return VXPatch::setState(withIvarInputStates(state)); }

// ---- texturing properties ----

void VXImageTexturingProperties::setFailMatrixCreationForTesting(bool fail) { gFailMatrixCreation.store(fail); }

bool VXImageTexturingProperties::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputTarget->setMaxIndexValue(2);
    inputMipmaps->setMaxIndexValue(2);
    inputScaleX->setDoubleValue(1);
    inputScaleY->setDoubleValue(1);
    return true;
}

bool VXImageTexturingProperties::execute(VXContext*, double, const KsDictionary&) {
    VXImage* image = inputImage->imageValue();
    const uint64_t target = inputTarget->indexValue(), mipmaps = inputMipmaps->indexValue();
    // Mipmaps need a 2-D texture.
    if (!image || (mipmaps == 2 && target < 2)) {
        outputImage->setImageValue(KsValue());
        return true;
    }
    // The metadata goes on a new image made from the input, so other users of the input image do
    // not see it.
    Ref<VXImage> textured = VXImage::makeWithImage(image);
    if (!textured) {
        logMessage("Cannot make the textured image of %@", image);
        return false;
    }
    const double sx = inputScaleX->doubleValue(), sy = inputScaleY->doubleValue();
    const double r = inputRotate->doubleValue();
    const double tx = inputTranslateX->doubleValue(), ty = inputTranslateY->doubleValue();
    std::optional<KsValue> own = image->metadataForKey("textureMatrix");
    // With an identity transform this value is published unchanged, even if matrixOf could not
    // read it.
    KsValue matrix = own ? *own : KsValue();
    if (!(sx == 1 && sy == 1 && r == 0 && tx == 0 && ty == 0)) {
        // Texture coordinates are translated, scaled, rotated, then mapped by the image's own
        // matrix: M = E · R · S · T.
        VXMatrix m, step;
        VXMatrix_SetIdentity(&m);
        VXMatrix_SetTranslation(&m, -tx, -ty, 0);
        if (sx != 1 || sy != 1) {
            // Texture coordinates scale inversely to the picture: scale 2 becomes 0.5, so half the
            // texture spans the same area. A zero scale uses 1 to avoid dividing by zero.
            VXMatrix_SetScale(&step, sx != 0 ? 1 / sx : 1, sy != 0 ? 1 / sy : 1, 1);
            VXMatrix_MultiplyByMatrix(&m, &step, &m);
        }
        if (r != 0) {
            VXMatrix_SetRotationAroundAxisZ(&step, r);
            VXMatrix_MultiplyByMatrix(&m, &step, &m);
        }
        // The image's own matrix is multiplied in last, so it applies to coordinates that are
        // already transformed.
        if (own)
            if (std::optional<VXMatrix> existing = matrixOf(*own)) VXMatrix_MultiplyByMatrix(&m, &*existing, &m);
        try {
            matrix = matrixData(m);
        } catch (const std::bad_alloc&) {
            // Failure is reported before the output is set, so the port keeps its earlier value.
            logMessage("Cannot make the texture matrix of %@", image);
            return false;
        }
    }
    if (target == 1 || target == 2)
        textured->setMetadata(KsValue(target == 1 ? kTextureRectangle : kTexture2D), "textureTarget", true);
    // Choice 1 writes an empty value on purpose, while choice 0 makes no call and leaves the
    // levels to the source image.
    if (mipmaps == 1) textured->setMetadata(KsValue(), "textureLevels", true);
    if (mipmaps == 2) textured->setMetadata(KsValue(kAllMipmapLevels), "textureLevels", true);
    textured->setMetadata(matrix, "textureMatrix", true);
    outputImage->setImageValue(imageValue(textured));
    return true;
}
