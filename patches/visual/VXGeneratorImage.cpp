/*
 * Keeps an intensity field of bytes and turns it into images through a 256-entry colour table.
 * Setup allocates the field at the size the subclass reports, the subclass fills it and refreshes
 * the table, and publish copies table entries into a new pixel buffer. A size change restarts
 * execution, because the field in memory still has the old size. The size, colour correction and
 * texture settings can also come from a saved state.
 */
#include "patches/visual/VXGeneratorImage.h"

#include <cstring>
#include <new>

#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImagePort.h"
#include "image/VXPixelFormat.h"
#include "platform/ZGL/ZGL.h"
#include "render/VXGraphicsContext.h"
#include "runtime/VXScalarPorts.h"

namespace {
constexpr const char* kColorCorrectionKey = "colorCorrection";
}  // namespace

// Zero and negative sizes become 1, so 0 x -5 means 1 x 1. A refusal covers both dimensions: 20000
// x 100 leaves the height alone too. The answer is false for a refused size as well as for an
// unchanged one.
bool VXGeneratorImage::resize(bool log, int64_t newWidth, int64_t newHeight) {
    const uint64_t w = newWidth <= 0 ? 1 : uint64_t(newWidth), h = newHeight <= 0 ? 1 : uint64_t(newHeight);
    if (w > kVXGeneratorMaxDimension || h > kVXGeneratorMaxDimension) {
        if (log)
            logMessage("Image size %llu x %llu refused: the largest is %llu x %llu", (unsigned long long)w,
                       (unsigned long long)h, (unsigned long long)kVXGeneratorMaxDimension,
                       (unsigned long long)kVXGeneratorMaxDimension);
        return false;
    }
    if (w == width_ && h == height_) return false;
    width_ = w;
    height_ = h;
    return true;
}

void VXGeneratorImage::setWidthHeight(int64_t width, int64_t height) {
    if (!resize(true, width, height)) return;
    stateUpdated();
    _resetExecution();
}

void VXGeneratorImage::setColorCorrection(bool on) {
    if (on == colorCorrection_) return;
    colorCorrection_ = on;
    stateUpdated();
}

bool VXGeneratorImage::setup(VXContext* context) {
    if (!ksCast<VXGraphicsContext>(context)) return false;
    // Both sizes are at most 16384, so the cell counts fit.
    try {
        // Zeroes every cell even if the vector already had this size, so no old picture survives a
        // restart.
        field_.assign(fieldSize(), 0);
    } catch (const std::bad_alloc&) {
        // An empty field makes hasField() false for any size with cells.
        field_.clear();
        return false;
    }
    return true;
}

// Swapping with an empty vector releases the memory; clear() would keep the capacity.
void VXGeneratorImage::cleanup(VXContext*) { std::vector<uint8_t>().swap(field_); }

std::optional<KsValue> VXGeneratorImage::serializedValueForStateKey(const std::string& key) const {
    if (key == kColorCorrectionKey) return KsValue(colorCorrection_);
    return VXPatch::serializedValueForStateKey(key);
}

void VXGeneratorImage::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    if (key == kColorCorrectionKey) {
        // A missing or non-numeric value leaves the setting as it is, and the key still counts as
        // handled.
        if (value && value->isNumeric()) setColorCorrection(value->doubleValue() != 0);
        return;
    }
    VXPatch::setSerializedValueForStateKey(value, key);
}

std::optional<KsDictionary> VXGeneratorImage::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return state;
    state->set("width", KsValue(int64_t(width_)));
    state->set("height", KsValue(int64_t(height_)));
    return state;
}

bool VXGeneratorImage::setState(const KsDictionary& state) {
    const bool ok = VXPatch::setState(state);
    std::optional<int64_t> w = state.findInt("width"), h = state.findInt("height");
    // A missing dimension is passed as 0 and becomes 1, so a state with only a width of 200 gives
    // 200 x 1. In the other case both values must be present or the size stays.
    if (sizeless_ == SizelessState::MakesOneByOne)
        setWidthHeight(w.value_or(0), h.value_or(0));
    else if (w && h)
        setWidthHeight(*w, *h);
    if (const KsValue* t = state.find("target")) {
        const std::string* name = t->getIfString();
        // An unknown name resets the target to 0, while a state without the key keeps the current
        // one.
        target_ = name && *name == "GL_TEXTURE_2D" ? GL_TEXTURE_2D : 0;
    }
    if (std::optional<int64_t> levels = state.findInt("mipmapLevels"))
        mipmapLevels_ = uint64_t(std::max<int64_t>(0, *levels));
    return ok;
}

void VXGeneratorImage::updateTable(const VXColorPort* start, const VXColorPort* middle, const VXColorPort* end) {
    // The table depends on these three colours alone, so an unchanged set skips rebuilding all 256
    // entries.
    if (!start->wasUpdated() && !middle->wasUpdated() && !end->wasUpdated()) return;
    double a[4], b[4], c[4];
    start->getRGBA(&a[0], &a[1], &a[2], &a[3]);
    middle->getRGBA(&b[0], &b[1], &b[2], &b[3]);
    end->getRGBA(&c[0], &c[1], &c[2], &c[3]);
    MakeCLUT(clut_, a, b, c);
}

// The caller must have checked the field's size, as nothing here does. rowBytes is the stride of
// the field and columnOffset skips border cells: the flame at width 128 passes 130 and 1, so pixel
// (0, 2) reads cell 2 · 130 + 1 = 261.
bool VXGeneratorImage::publish(VXContext* context, uint64_t rowBytes, uint64_t columnOffset,
                               VXImagePort* output) const {
    auto* graphics = ksCast<VXGraphicsContext>(context);
    VXImageManager* manager = graphics ? graphics->imageManager() : nullptr;
    if (!manager) return false;
    Ref<VXImagePixelBuffer> buffer =
        manager->createPixelBufferWithFormat(VXPixelFormat::pixelFormatARGB8(), width_, height_, nullptr);
    if (!buffer) return false;
    if (!buffer->beginUpdatePixels(false, VXGetIndexedColorSpace(2))) return false;
    auto* pixels = static_cast<uint8_t*>(buffer->baseAddress());
    for (uint64_t y = 0; y < height_; ++y) {
        const uint8_t* cells = field_.data() + y * rowBytes + columnOffset;
        // The buffer's own stride is used because its rows may be longer than 4 · width.
        auto* row = pixels + y * buffer->bytesPerRow();
        for (uint64_t x = 0; x < width_; ++x) std::memcpy(row + 4 * x, &clut_[cells[x]], 4);
    }
    buffer->endUpdatePixels();
    Ref<VXImage> image = VXImage::makeWithImageBuffer(buffer.get(), nullptr);
    if (!image) return false;
    // Metadata is attached only for settings that differ from the default; a target or level count
    // of 0 leaves its entry out.
    if (!colorCorrection_) image->setMetadata(KsValue(true), "disableColorMatching", true);
    if (target_) image->setMetadata(KsValue(int64_t(target_)), "textureTarget", true);
    if (mipmapLevels_) image->setMetadata(KsValue(int64_t(mipmapLevels_)), "textureLevels", true);
    output->setImageValue(KsValue(Ref<KsObject>(image)));
    return true;
}
