// The movie importer for composition data ("vxc"): renders the composition off screen at the
// size and for the duration its export keys give, one frame per movie frame.
#include "platform/Dy/DyImage.h"
#include "platform/Mv/MvMovie.h"
#include "render/VXRenderer.h"
#include "runtime/VXComposition.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionMovie.h"

namespace {

// Reads the data twice: as a dictionary for the export keys and as a composition to render. Each
// failure sets the error and returns null before a movie exists.
Ref<MvMovie> importComposition(const MvDataReference& reference, Ref<KsError>* error) {
    std::optional<KsDictionary> dictionary = VXCompositionFromData(&reference.data);
    Ref<VXComposition> composition = VXComposition::compositionWithData(&reference.data);
    if (!dictionary || !composition) {
        ksSetError(error, MvErrorDomain, -1, "The data is not a composition");
        return nullptr;
    }
    const int64_t width = dictionary->findInt(VXExportedMovieWidthKey).value_or(0);
    const int64_t height = dictionary->findInt(VXExportedMovieHeightKey).value_or(0);
    const double duration = dictionary->findDouble(VXExportedMovieDurationKey).value_or(0);
    // Missing keys have become 0 and are rejected here. The negated comparison also rejects a NaN
    // duration, and the upper bound lets the sizes be narrowed to int without loss.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || !(duration > 0)) {
        ksSetError(error, MvErrorDomain, -1, "The composition carries no movie size and duration");
        return nullptr;
    }
    Ref<VXRenderer> renderer =
        VXRenderer::makeOffScreen(static_cast<double>(width), static_cast<double>(height), nullptr, composition.get());
    if (!renderer) {
        ksSetError(error, MvErrorDomain, -1, "The composition cannot be rendered");
        return nullptr;
    }
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    // The closure holds a reference to the renderer, which keeps it alive as long as the movie can
    // ask for frames. Frames are drawn by time; the frame index is ignored.
    return makeRef<MvMovie>(w, h, duration, [renderer, w, h](uint64_t, double time, MvMovie::FramePixels* pixels) {
        if (!renderer->renderAtTime(time, nullptr)) return false;
        Ref<DyImage> image = ksCast<DyImage>(renderer->createSnapshotImageOfType("DyImage"));
        // The snapshot is 8-bit BGRA, top row first: the movie reads it as it is.
        if (!image || image->width() != static_cast<size_t>(w) || image->height() != static_cast<size_t>(h) ||
            image->bitsPerPixel() != 32 || image->pixels().size() < image->bytesPerRow() * image->height())
            return false;
        // Rows may be padded, so the row length is passed along. At 1920 by 1080, unpadded rows
        // take 7680 bytes.
        pixels->bgra = image->pixels().data();
        pixels->bytesPerRow = image->bytesPerRow();
        // The owner keeps the pixel memory alive for the reader. This must come last, since the
        // move empties the image reference used above.
        pixels->owner = std::move(image);
        return true;
    });
}

void registerCompositionMovieImporter() { MvImporterRegistry::registerImporter("vxc", &importComposition); }

}  // namespace

KS_REGISTER_INSTALLER(registerCompositionMovieImporter)
