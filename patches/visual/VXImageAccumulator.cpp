/*
 * Paints input images into a buffer that lives from frame to frame and puts out its current
 * contents. Setup, each execution and a change of format while rendering go through updateBuffer,
 * which keeps a fitting buffer or replaces it with one holding the old contents. Execution then
 * paints if asked to and wraps the buffer's image for the output. No buffer at all is a valid
 * condition, reached when the size depends on a frame smaller than one pixel, and it gives an
 * empty output.
 */
#include "patches/visual/VXImageAccumulator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "image/VXExporter_Filtrum.h"
#include "image/VXImage.h"
#include "image/VXImageExporter.h"
#include "image/VXProvider_Filtrum.h"
#include "platform/Fm/FmContext.h"
#include "platform/Fm/FmFilter.h"
#include "render/VXGraphicsContext.h"
#include "render/VXOpenGLContext.h"
#include "render/VXZGLContext.h"

VX_REGISTER_PATCH_CLASS(VXImageAccumulator)

namespace {

constexpr uint32_t kTexture2D = 0x0DE1;

std::atomic<bool> gFailInitialImage{false};

// The contents of a new buffer that has no predecessor: transparent black, made once.
Ref<FmImage> transparentImage() {
    // Tested before the stored image is looked at, so the failure also shows when the image was
    // already made.
    if (gFailInitialImage.load()) return nullptr;
    static std::mutex lock;
    static Ref<FmImage> image;
    std::lock_guard<std::mutex> guard(lock);
    // A failed attempt leaves the pointer null, so the next call tries again.
    if (!image)
        if (Ref<FmFilter> generator = FmFilter::filterWithName("FmConstantColorGenerator")) {
            generator->setValue(KsValue(Ref<KsObject>(FmColor::make(0, 0, 0, 0))), "inputColor");
            image = generator->outputImage();
        }
    return image;
}

// Null marks a format without a name, 0 among them. Validation, saving and restoring all rest on
// this one table.
const char* formatName(uint32_t format) {
    switch (format) {
        case kFmFormatARGB8: return "ARGB8";
        case kFmFormatRGBA16: return "RGBA16";
        case kFmFormatRGBAf: return "RGBAf";
        default: return nullptr;
    }
}

uint32_t formatNamed(const std::string* name) {
    // A missing or unknown name gives 0, the default format.
    if (!name) return 0;
    for (uint32_t f : {uint32_t(kFmFormatARGB8), uint32_t(kFmFormatRGBA16), uint32_t(kFmFormatRGBAf)})
        if (*name == formatName(f)) return f;
    return 0;
}

bool isNamedFormat(uint32_t format) { return formatName(format) != nullptr; }

// The filter renderer of the context's OpenGL context, which sees its textures; null (the shared
// software renderer) without one.
FmContext* rendererOf(VXContext* context) {
    auto* gl = ksCast<VXOpenGLContext>(context);
    return gl && gl->openGLContext() ? ksCast<FmContext>(gl->openGLContext()->FmContext()) : nullptr;
}

}  // namespace

void VXImageAccumulator::setFailInitialImageForTesting(bool fail) { gFailInitialImage.store(fail); }

bool VXImageAccumulator::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputAccumulate->setBooleanValue(true);
    inputDirtyWidth->setMinDoubleValue(0);
    inputDirtyHeight->setMinDoubleValue(0);
    return true;
}

bool VXImageAccumulator::setup(VXContext* context) {
    // Without a graphics context there is no frame to take a size from, so setup fails.
    if (!ksCast<VXGraphicsContext>(context)) return false;
    return updateBuffer(context);
}

void VXImageAccumulator::cleanup(VXContext* context) {
    // The painted contents end here: the next setup starts from transparent black.
    accumulator_ = nullptr;
    VXPatch::cleanup(context);
}

void VXImageAccumulator::receiveMessage(const KsValue&, const std::string& name, const KsDictionary*) {
    // A size input of 0 follows the frame, so a frame change has to lead to an execution, where
    // updateBuffer compares the sizes again.
    if (name == "graphicsContext.frameDidChange") setNeedsExecution();
}

void VXImageAccumulator::updateTimebase(int32_t) {
    VXPatch::updateTimebase(continuous_ ? kVXTimebaseIdle : kVXTimebaseNone);
}

void VXImageAccumulator::setAccumulatorFormat(uint32_t format) {
    // Unknown values become 0 before the comparison, so setting one while the default is in use
    // changes nothing.
    if (!isNamedFormat(format)) format = 0;
    if (format == format_) return;
    format_ = format;
    stateUpdated();
    // The buffer is converted at once only while rendering; otherwise the next setup makes it in
    // the new format.
    if (VXContext* context = renderingContext()) updateBuffer(context);
}

void VXImageAccumulator::setIsContinuous(bool continuous) {
    if (continuous == continuous_) return;
    continuous_ = continuous;
    stateUpdated();
    // The override ignores its argument and decides from continuous_, so passing the present
    // timebase is enough to apply the change.
    updateTimebase(timebase());
}

// Each size input that is 0 is taken from the frame on its own: width 0 and height 256 in a 640 x
// 480 frame give 640 x 256. True does not promise a buffer, so callers must still test
// accumulator_.
bool VXImageAccumulator::updateBuffer(VXContext* context) {
    uint64_t width = inputWidth->indexValue(), height = inputHeight->indexValue();
    if (width == 0 || height == 0) {
        auto* graphics = ksCast<VXGraphicsContext>(context);
        const DyRect frame = graphics ? graphics->frame() : DyRectMake(0, 0, 0, 0);
        // The negated comparisons also catch a NaN size. This frame test applies even if only one
        // of the inputs is 0.
        if (!(frame.size.width >= 1) || !(frame.size.height >= 1)) {
            outputImage->setImageValue(KsValue());
            accumulator_ = nullptr;
            return true;
        }
        if (width == 0) width = uint64_t(frame.size.width);
        if (height == 0) height = uint64_t(frame.size.height);
    }
    const int32_t format = format_ ? int32_t(format_) : kFmFormatRGBA14;
    // A buffer of the same format and size is kept, which lets execute call this every time at
    // little cost and preserves what was painted.
    if (accumulator_ && accumulator_->format() == format &&
        accumulator_->extent() == DyRectMake(0, 0, double(width), double(height)))
        return true;
    // The contents go over into the new buffer.
    Ref<FmImage> previous = accumulator_ ? accumulator_->image() : nullptr;
    // The old image is already held by its own reference, so the output and the old buffer can be
    // let go before the new one is made. If a later step fails, both stay empty.
    outputImage->setImageValue(KsValue());
    accumulator_ = nullptr;
    Ref<FmImageAccumulator> made = FmImageAccumulator::make(DyRectMake(0, 0, double(width), double(height)), format);
    if (!made) {
        logMessage("Cannot make an image accumulator of %llu x %llu pixels", (unsigned long long)width,
                   (unsigned long long)height);
        return false;
    }
    Ref<FmImage> initial = previous ? previous : transparentImage();
    if (!initial) {
        logMessage("Cannot make the initial image of the accumulator");
        return false;
    }
    if (!made->setImage(initial.get(), rendererOf(context))) {
        logMessage("Cannot paint the initial image of the accumulator");
        return false;
    }
    // Stored only once the initial image is painted, so the rest of the class never sees a buffer
    // with undefined contents.
    accumulator_ = made;
    return true;
}

bool VXImageAccumulator::execute(VXContext* context, double, const KsDictionary&) {
    if (!updateBuffer(context)) return false;
    VXImage* image = inputImage->imageValue();
    const bool accumulate = inputAccumulate->booleanValue();
    // Without an input image, or with accumulation off, the buffer is left as it is, but its
    // contents still go to the output below.
    if (accumulator_ && accumulate && image) {
        Ref<FmImage> fm = VXImageFmImageRepresentation(image);
        if (!fm)
            if (auto* graphics = ksCast<VXGraphicsContext>(context))
                fm = ksCast<FmImage>(
                    VXImageCreateRepresentation(
                        image, kVXRepresentationTypeFmImage, graphics->imageManager(),
                        graphics->imageManagerDefaultOptions() ? &*graphics->imageManagerDefaultOptions() : nullptr)
                        .getIfObject());
        if (fm) {
            const DyRect dirty = DyRectMake(inputDirtyOriginX->doubleValue(), inputDirtyOriginY->doubleValue(),
                                            inputDirtyWidth->doubleValue(), inputDirtyHeight->doubleValue());
            // A width or height that is zero, negative or NaN selects the whole buffer: 100 x 0
            // paints everything, 100 x 50 only that rectangle.
            const bool whole = !(dirty.size.width > 0) || !(dirty.size.height > 0);
            FmContext* renderer = rendererOf(context);
            const bool painted =
                whole ? accumulator_->setImage(fm.get(), renderer) : accumulator_->setImage(fm.get(), dirty, renderer);
            // A failed paint is logged but does not fail the execution; the output still shows the
            // buffer's contents.
            if (!painted) logMessage("Cannot paint %@ into the accumulator", image);
        }
    }
    Ref<FmImage> contents = accumulator_ ? accumulator_->image() : nullptr;
    Ref<VXImage> output = contents ? VXImageCreateWithFmImage(contents.get(), nullptr) : nullptr;
    if (output) {
        // The input's metadata goes along only when that image was to be accumulated in this
        // execution.
        if (accumulate && image) image->forwardMetadataToObject(output.get());
        if (textureTarget_) output->setMetadata(KsValue(int64_t(textureTarget_)), "textureTarget", true);
        if (mipmapLevels_) output->setMetadata(KsValue(mipmapLevels_, KsNumberType::UInt64), "textureLevels", true);
    }
    outputImage->setImageValue(output ? KsValue(Ref<KsObject>(output)) : KsValue());
    return true;
}

std::optional<KsDictionary> VXImageAccumulator::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return state;
    // A size of 0 is left out, and a missing key leaves the port alone on restoring.
    if (uint64_t w = inputWidth->indexValue()) state->set("width", KsValue(w, KsNumberType::UInt64));
    if (uint64_t h = inputHeight->indexValue()) state->set("height", KsValue(h, KsNumberType::UInt64));
    if (const char* name = formatName(format_)) state->set("accumulatorFormat", KsValue(std::string(name)));
    state->set("accumulatorContinuous", KsValue(continuous_));
    return state;
}

bool VXImageAccumulator::setState(const KsDictionary& state) {
    const bool ok = VXPatch::setState(state);
    // Older files keep the size only as "width" and "height".
    const KsDictionary* inputs = state.findDict("ivarInputPortStates");
    auto restoreSize = [&](const char* portKey, const char* key, VXIndexPort* port) {
        // A size saved with the port itself wins over the separate key.
        if (inputs && inputs->contains(portKey)) return;
        // Sizes beyond any buffer are kept finite: they fail when the buffer is made.
        if (const KsValue* v = state.find(key); v && v->isNumeric() && v->doubleValue() >= 0)
            port->setIndexValue(uint64_t(std::min(v->doubleValue(), 1e15)));
    };
    restoreSize("inputWidth", "width", inputWidth);
    restoreSize("inputHeight", "height", inputHeight);
    // Written directly, without touching the buffer: the next updateBuffer sees the difference and
    // makes a new one. A state without the key returns to the default format.
    format_ = formatNamed(state.findString("accumulatorFormat"));
    if (std::optional<bool> continuous = state.findBool("accumulatorContinuous")) {
        continuous_ = *continuous;
        updateTimebase(timebase());
    }
    if (const std::string* target = state.findString("target"))
        textureTarget_ = *target == "GL_TEXTURE_2D" ? kTexture2D : 0;
    if (const KsValue* levels = state.find("mipmapLevels"); levels && levels->isNumeric()) {
        const double n = levels->doubleValue();
        // Only values above 0 and below 64 count, and fractions are cut: 4.9 gives 4, while 64
        // gives 0.
        mipmapLevels_ = n > 0 && n < 64 ? uint64_t(n) : 0;
    }
    return ok;
}
