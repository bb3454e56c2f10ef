#pragma once
// One COLLADA 1.4.1 document into an engine scene: read (from the data, or from the file at the
// URL), parsed, optionally checked for consistency, conditioned (deindexed and triangulated) and
// converted by the importers of each kind. Status reports: (0, 4) at entry, (0.1, 8) before the
// check, (0.5, 12) before conditioning, (0.7, 12) before conversion, (1, 16) when complete, −1 with
// the error on failure (progress 0 up to parsing, 1 after).
//
// A document given as data without a URL has no folder: its relative references resolve only
// against the caller's asset folders.

#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXScene.h"
#include "platform/Ks/url/KsURL.h"
#include "platform/Rf/RfDictionary.h"
#include "sceneio/collada/TVXIOColladaImportContext.h"

// A new scene or null. `properties` (may be null) receives the document's asset properties.
Ref<TVXScene> TVXIO_COLLADA_LoadScene(const KsURL* url, RfTypeRef data, TVXLibraryRef library, RfDictionaryRef options,
                                      TVXIOStatusReporter* status, RfMutableDictionaryRef properties);
// The consistency check alone, on the file at the URL; reports through `status`.
void TVXIO_COLLADA_PerformConsistencyCheck(const KsURL* url, TVXIOStatusReporter* status);
// A date (seconds since 2001-01-01 GMT) of the ISO 8601 forms COLLADA writes; false when the text
// is none of them.
bool TVXIOCreateDateWithISO8601String(const char* text, double* absoluteTime);
// The error of a failed load: "Could not load the scene" with the reason.
Ref<KsError> TVXSceneSourceCreateError(int64_t code, const char* reason);
