#pragma once
// The animation side of a COLLADA load: key paths from target addresses, and the bound on the
// keys a resampled transform animation may hold.

#include <cstddef>
#include <string>
#include <vector>

#include "sceneio/collada/TVXIOColladaImportContext.h"

// Resampling keys a transform at 30 per second of the longest animation: a document duration
// that would need more keys than this (about an hour) is refused with an error.
constexpr size_t kTVXIOColladaMaxResampledKeys = 108000;

// The engine key path of a COLLADA target address ("node/sid.ANGLE", "node/sid(0)(1)"…): the root
// document identifier as "/id", then the model path of each element the sids reach or the
// component's translation. `*sid` is the first component resolved as a sid, empty when none.
bool TVXIOColladaAnimationTargetPath(TVXIOColladaImportContext* context, const std::string& target,
                                     std::vector<std::string>* path, std::string* sid);
