#include "patches/visual/VXGeneratorImage.h"

#include <cstring>

#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImagePort.h"
#include "image/VXPixelFormat.h"
#include "platform/ZGL/ZGL.h"
#include "render/VXGraphicsContext.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

bool VXGeneratorImage::resize(VXPatch* patch, int64_t newWidth, int64_t newHeight) {
    const uint64_t w = newWidth <= 0 ? 1 : uint64_t(newWidth), h = newHeight <= 0 ? 1 : uint64_t(newHeight);
    if (w > kVXGeneratorMaxDimension || h > kVXGeneratorMaxDimension) {
        if (patch)
            patch->logMessage("Image size %llu x %llu refused: the largest is %llu x %llu", (unsigned long long)w,
                              (unsigned long long)h, (unsigned long long)kVXGeneratorMaxDimension,
                              (unsigned long long)kVXGeneratorMaxDimension);
        return false;
    }
    if (w == width && h == height) return false;
    width = w;
    height = h;
    return true;
}

void VXGeneratorImage::updateTable(const VXColorPort* start, const VXColorPort* middle, const VXColorPort* end) {
    if (!start->wasUpdated() && !middle->wasUpdated() && !end->wasUpdated()) return;
    double a[4], b[4], c[4];
    start->getRGBA(&a[0], &a[1], &a[2], &a[3]);
    middle->getRGBA(&b[0], &b[1], &b[2], &b[3]);
    end->getRGBA(&c[0], &c[1], &c[2], &c[3]);
    MakeCLUT(clut, a, b, c);
}

void VXGeneratorImage::readTextureSettings(const KsDictionary& state) {
    if (const KsValue* t = state.find("target")) {
        const std::string* name = t->getIfString();
        target = name && *name == "GL_TEXTURE_2D" ? GL_TEXTURE_2D : 0;
    }
    if (std::optional<int64_t> levels = state.findInt("mipmapLevels"))
        mipmapLevels = uint64_t(std::max<int64_t>(0, *levels));
}

bool VXGeneratorImage::publish(VXContext* context, const uint8_t* field, uint64_t rowBytes, uint64_t columnOffset,
                               VXImagePort* output) const {
    auto* graphics = ksCast<VXGraphicsContext>(context);
    VXImageManager* manager = graphics ? graphics->imageManager() : nullptr;
    if (!manager) return false;
    Ref<VXImagePixelBuffer> buffer =
        manager->createPixelBufferWithFormat(VXPixelFormat::pixelFormatARGB8(), width, height, nullptr);
    if (!buffer) return false;
    if (!buffer->beginUpdatePixels(false, VXGetIndexedColorSpace(2))) return false;
    auto* pixels = static_cast<uint8_t*>(buffer->baseAddress());
    for (uint64_t y = 0; y < height; ++y) {
        const uint8_t* cells = field + y * rowBytes + columnOffset;
        auto* row = pixels + y * buffer->bytesPerRow();
        for (uint64_t x = 0; x < width; ++x) std::memcpy(row + 4 * x, &clut[cells[x]], 4);
    }
    buffer->endUpdatePixels();
    Ref<VXImage> image = VXImage::makeWithImageBuffer(buffer.get(), nullptr);
    if (!image) return false;
    if (!colorCorrection) image->setMetadata(KsValue(true), "disableColorMatching", true);
    if (target) image->setMetadata(KsValue(int64_t(target)), "textureTarget", true);
    if (mipmapLevels) image->setMetadata(KsValue(int64_t(mipmapLevels)), "textureLevels", true);
    output->setImageValue(KsValue(Ref<KsObject>(image)));
    return true;
}
