// Keyed archives of images: decoding never crashes, and an image that decodes draws into a 2-D
// image of its own size.
#include <cstdint>
#include <cstdlib>

#include "image/VXImage.h"
#include "image/VXImageArchiving.h"
#include "image/VXImageExporter.h"
#include "image/VXImageManager.h"
#include "image/VXRegion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Ref<VXImageManager> manager = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    Ref<VXImage> image = VXImageUnarchive(KsBytes(data, data + size));
    if (!image || image->isInfinite()) return 0;
    DyRect bounds = image->bounds();
    Ref<DyImage> drawn = VXImageCreateDyImage(image.get(), manager.get(), nullptr);
    if (drawn && (double(drawn->width()) != bounds.size.width || double(drawn->height()) != bounds.size.height))
        abort();
    return 0;
}
