#pragma once
// The repairs and simplifications every loaded scene goes through before the scene source hands it
// out, in a fixed order, each working on the result of the ones before: texture tangents (always),
// then, as the load options ask, colour-array and light removal, mesh cleanup, a default camera,
// forced default lighting, missing normals, camera clipping planes (on unless explicitly false),
// cheaper and interleaved sources, the image memory budget and splitting for 16-bit indices.
//
// The image budget is 0.9 × the renderer's texture memory when "kSceneSourceAutoLimitMemoryForImages"
// is true, replaced by "kSceneSourceMaximumMemoryForImages" when given; a budget of 0 or below is no
// budget (a negative one would otherwise shrink every image to 2 × 2). When the materials' textures
// exceed it, the images are shrunk in material order by the same factor until they fit.
//
// Flattening ("kSceneSourceFlattenScene") turns a scene with nothing animated, skinned or morphed
// into one geometry under a node named "nodeFromflattenedMesh", beside copies of its cameras and
// lights at their world transforms, when each of the new mesh's sources is below a quarter of 0.7 ×
// the renderer's video memory and all of them below the whole. A renderer that cannot tell its
// video memory (llvmpipe answers 0) counts as having kTVXIOFlatteningFallbackVideoMemory.

#include "engine/core/TVXScene.h"
#include "platform/Rf/RfDictionary.h"

#include <cstdint>

// 256 MiB: the video memory assumed when the renderer cannot learn it.
extern const int64_t kTVXIOFlatteningFallbackVideoMemory;

// A null scene does nothing; null options run the tangents only; null properties are allowed.
void TVXIOFinalizeLoadScene(TVXScene* scene, RfDictionaryRef options, RfDictionaryRef documentProperties);
