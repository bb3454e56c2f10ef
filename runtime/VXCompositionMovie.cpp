/*
 * Adds the movie settings to a copy of the composition, serialises it, and has the movie layer
 * open the bytes and write the result to the path. A step that fails ends the call with false, and
 * nothing after it runs. The functions at the end ignore their arguments and answer zero or null.
 */
#include "runtime/VXCompositionMovie.h"

#include "graph/GFLog.h"
#include "platform/Mv/MvMovie.h"
#include "runtime/VXCompositionFile.h"

const char* const VXExportedMovieDurationKey = "org.vexilo.framework.exportedMovieDuration";
const char* const VXExportedMovieWidthKey = "org.vexilo.framework.exportedMovieWidth";
const char* const VXExportedMovieHeightKey = "org.vexilo.framework.exportedMovieHeight";

bool VXCompositionToMovieFile(const KsDictionary& composition, const std::string& path, int64_t width, int64_t height,
                              double duration) {
    // Checked first, so that nothing is serialised or rendered for arguments that cannot work.
    if (path.empty() || width <= 0 || height <= 0 || !(duration > 0)) return false;
    // The keys are set on a copy because the caller's dictionary is const and must not gain them.
    KsDictionary copy = composition;
    copy.set(VXExportedMovieDurationKey, KsValue(static_cast<float>(duration)));
    // The casts to unsigned cannot wrap, since sizes of zero or less were refused above.
    copy.set(VXExportedMovieWidthKey, KsValue(static_cast<uint64_t>(width)));
    copy.set(VXExportedMovieHeightKey, KsValue(static_cast<uint64_t>(height)));
    std::optional<KsBytes> data = VXCompositionToData(&copy);
    if (!data) return false;
    // The rendering layer registers its importer for compositions with its classes.
    KsClass::named("VXPatch");
    MvDataReference reference{std::move(*data), "foo.vxc", std::nullopt};
    Ref<KsError> error;
    Ref<MvMovie> movie = MvMovie::createWithDataReference(reference, &error);
    if (error) {
        GFLog("MvMovie creation failed: %@", error->description());
        return false;
    }
    // A null movie without an error also counts as failure and must be caught before the write
    // uses it.
    if (!movie) return false;
    const bool written = movie->writeToFile(path, KsDictionary{{MvMovieFlattenAttribute, true}}, &error);
    if (error) {
        GFLog("Failed to write MvMovie to disk: %@", error->description());
        return false;
    }
    // Can still be false here, when the write failed without giving an error.
    return written;
}

int64_t VXCountCompositionTracksInMovie(const void*) { return 0; }
void* VXGetCompositionTrackAtIndex(const void*, int64_t) { return nullptr; }
void* VXAddCompositionTrackToMovie(void*, const void*, int64_t, int64_t) { return nullptr; }
int64_t VXAppendCompositionSampleToTrack(void*, const void*, double, double) { return 0; }
void* VXCompositionFromMovieFile(const std::string&, int64_t) { return nullptr; }
void* VXCompositionsFromMovieFile(const std::string&) { return nullptr; }
