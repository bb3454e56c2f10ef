/*
 * Measures images in pixels rather than points, and resizes an image whose point size disagrees
 * with its first representation. VXKMV_Size makes that correction before measuring, so asking for
 * a size can change the image passed in.
 */
#include "scene/VXKMV_ImagePixelSize.h"

int64_t VXKMV_PixelsWide(const KsImageRep* rep) {
    if (!rep) return 0;
    const size_t pixels = rep->pixelsWide();
    return pixels ? static_cast<int64_t>(pixels) : static_cast<int64_t>(rep->size().width);
}

int64_t VXKMV_PixelsHigh(const KsImageRep* rep) {
    if (!rep) return 0;
    const size_t pixels = rep->pixelsHigh();
    return pixels ? static_cast<int64_t>(pixels) : static_cast<int64_t>(rep->size().height);
}

bool VXKMV_FixDPI(KsImage* image) {
    if (!image || !image->isValid() || image->representations().empty()) return false;
    const KsImageRep* first = image->representations().front().get();
    const int64_t w = VXKMV_PixelsWide(first), h = VXKMV_PixelsHigh(first);
    if (w <= 0 || h <= 0) return false;
    const DySize size = image->size();
    // Compared after truncation, so 600.4 points against 600 pixels counts as equal and the image
    // is left alone.
    if (static_cast<int64_t>(size.width) == w && static_cast<int64_t>(size.height) == h) return false;
    image->setScalesWhenResized(true);
    image->setSize(DySize{static_cast<double>(w), static_cast<double>(h)});
    return true;
}

DySize VXKMV_Size(KsImage* image) {
    if (!image) return DySize{0, 0};
    VXKMV_FixDPI(image);
    DySize result{0, 0};
    for (const Ref<KsImageRep>& rep : image->representations()) {
        const int64_t w = VXKMV_PixelsWide(rep.get());
        // The search starts from 0, so a representation without a positive width is never picked.
        if (static_cast<double>(w) > result.width) {
            result.width = static_cast<double>(w);
            result.height = static_cast<double>(VXKMV_PixelsHigh(rep.get()));
        }
    }
    return result;
}
