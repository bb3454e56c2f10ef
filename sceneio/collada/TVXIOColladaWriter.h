#pragma once
// The COLLADA 1.4.1 writer: a scene and the library filled with what it uses become one document
// (asset, the animation, camera, light, image, material, effect, geometry and controller
// libraries, one visual scene and the scene instance). Animations are written first because the
// channels decide which values carry a scoped identifier and how each animated node transform is
// written (a matrix, or translate, rotate and scale). What the common profile cannot say goes into
// extras of the "Kemova" profile, which the importer reads back.
//
// The document is made in memory with libxml2's text writer, every call checked, then written
// through a temporary file beside the target and renamed over it: a failure at any point answers
// false with an error and leaves an existing file as it was.

#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXScene.h"
#include "platform/Ks/core/KsError.h"
#include "platform/Ks/core/KsValue.h"
#include "platform/Ks/url/KsURL.h"

// Writes the document of the scene with the library (filled by the caller) to the file URL. True
// only when the whole document was written.
bool TVXIO_COLLADA_WriteScene(TVXScene* scene, const KsURL* url, TVXLibraryRef library, const KsDictionary* options,
                              Ref<KsError>* error);
// The document text, or an empty string with the error on failure.
std::string TVXIO_COLLADA_CreateDocumentText(TVXScene* scene, TVXLibraryRef library, const KsDictionary* options,
                                             Ref<KsError>* error);
// False when an effect of the library has a custom-program profile (which the document cannot
// hold); true otherwise, also for a library without effects.
bool TVXIO_COLLADA_CanWriteSceneLossLess(TVXLibraryRef library);
