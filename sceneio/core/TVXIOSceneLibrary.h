#pragma once
// What the scene import asks of a scene library beyond entering and finding objects: replacing
// and clearing entries, the kinds and document identifiers it holds, effects and animations by
// name, the objects of a scene, and the bytes a kind's entries take.

#include <cstdint>
#include <vector>

#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXScene.h"
#include "platform/Rf/RfArray.h"

// One library for the whole process, made at the first call.
TVXLibraryRef TVXLibraryGetSharedInstance();
// A null object removes the entry; otherwise the entry takes the new object (identifiers kept).
void TVXLibraryReplaceEntry(TVXLibraryRef library, RfTypeID kind, int64_t number, RfTypeRef object);
// Empties the storages and both identifier tables.
void TVXLibraryRemoveAllEntries(TVXLibraryRef library);
// The document identifiers recorded for the kind's entries, in entry order.
std::vector<Ref<KsObject>> TVXLibraryCopyIDsWithKind(TVXLibraryRef library, RfTypeID kind);
// One number per kind present.
Ref<RfArray> TVXLibraryCopyKinds(TVXLibraryRef library);
// The first effect whose name equals `name`.
RfTypeRef TVXLibraryGetEffectNamed(TVXLibraryRef library, RfTypeRef name);
// The first animation group of that name, else the first animation a group holds under it.
RfTypeRef TVXLibraryGetAnimationNamed(TVXLibraryRef library, RfTypeRef name);
// Enters every object the scene reaches.
void TVXLibraryFillWithContentOfScene(TVXLibraryRef library, TVXScene* scene, const KsDictionary* options);
// Bytes of the kind's entries: images by their texture size (rounded up to powers of two when a
// two-dimensional sampler of an effect uses them), geometries by their sources and indices (a
// mesh shared by geometries counted once).
uint64_t TVXLibraryGetMemoryUsageForKind(TVXLibraryRef library, RfTypeID kind);
