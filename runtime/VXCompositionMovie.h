#pragma once
// Compositions as movies: the composition, with its movie size and duration under the export
// keys, is handed to the movie layer as data named "foo.vxc"; the importer for "vxc" renders it
// frame by frame and the movie is written flattened to the file. The functions that once read
// compositions back from movies remain and do nothing.

#include <cstdint>
#include <string>

#include "platform/Ks/core/KsValue.h"

VX_EXPORT extern const char* const VXExportedMovieDurationKey;  // "org.vexilo.framework.exportedMovieDuration"
VX_EXPORT extern const char* const VXExportedMovieWidthKey;     // "org.vexilo.framework.exportedMovieWidth"
VX_EXPORT extern const char* const VXExportedMovieHeightKey;    // "org.vexilo.framework.exportedMovieHeight"

// True when the movie file was written. Invalid arguments answer false without a message.
VX_EXPORT bool VXCompositionToMovieFile(const KsDictionary& composition, const std::string& path, int64_t width,
                                        int64_t height, double duration);

VX_EXPORT int64_t VXCountCompositionTracksInMovie(const void* movie);
VX_EXPORT void* VXGetCompositionTrackAtIndex(const void* movie, int64_t index);
VX_EXPORT void* VXAddCompositionTrackToMovie(void* movie, const void* composition, int64_t width, int64_t height);
VX_EXPORT int64_t VXAppendCompositionSampleToTrack(void* track, const void* composition, double time, double duration);
VX_EXPORT void* VXCompositionFromMovieFile(const std::string& path, int64_t index);
VX_EXPORT void* VXCompositionsFromMovieFile(const std::string& path);
