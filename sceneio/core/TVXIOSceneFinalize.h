#pragma once
// The repairs and simplifications every loaded scene goes through before the scene source hands it
// out, in a fixed order, each working on the result of the ones before: texture tangents (always),
// then, as the load options ask, colour-array and light removal, mesh cleanup, a default camera,
// forced default lighting, missing normals, camera clipping planes (on unless explicitly false),
// cheaper and interleaved sources and splitting for 16-bit indices.
//
// The image memory budget and the flattening of static scenes are not done here yet: their options
// are read by nothing.

#include "engine/core/TVXScene.h"
#include "platform/Rf/RfDictionary.h"

// A null scene does nothing; null options run the tangents only; null properties are allowed.
void TVXIOFinalizeLoadScene(TVXScene* scene, RfDictionaryRef options, RfDictionaryRef documentProperties);
