#pragma once
// The scene library: the store of engine objects by kind and entry number through which scene
// documents are written and read. Each kind has a sub-storage numbering its objects 1, 2, 3 …
// in order of addition (a number is never given twice); objects may also be found by a unique
// identifier or by their document identifier.
//
// Writing a document: every object is added and fills the library with what it refers to
// (TVXFillLibraryForSerialization); the library's property list then holds each kind's entries
// under their numbers, references between objects written as entry numbers. Reading: the
// library's property list makes one object per entry, in the kinds' order, each initialised from
// its entry and renumbered (TVXLibraryGetRemappedID answers the new number of a number in the
// file until the reading is finished); finishing the reading finalises every object, which then
// resolves its references.
//
// No lock: a library is filled by one load at a time.

#include <cstdint>

#include "engine/foundation/TVXProtocols.h"

struct TVXLibrarySubStorageBody {
    RfDictionary* entries;      // entry number (plain integer) → object, retained
    RfDictionary* numbers;      // object (retained, platform equality) → entry number (plain integer)
    RfDictionary* documentIDs;  // entry number (plain integer) → document identifier, retained
    uint64_t nextNumber;
    RfTypeID kind;
};
using TVXLibrarySubStorage = RfInstanceOf<TVXLibrarySubStorageBody>;

struct TVXLibraryReading;
struct TVXLibraryBody {
    RfDictionary* storages;     // kind (plain integer) → sub-storage, retained, in order of first use
    RfDictionary* uniqueIDs;    // string → object, both retained; made on first use
    RfDictionary* documentIDs;  // string → object, both retained; made on first use
    // The remap and serialised-data tables, only while a library is being read.
    TVXLibraryReading* reading;
};
using TVXLibrary = RfInstanceOf<TVXLibraryBody>;

// Kind strings. The geometry kind is written "mesh" and the mesh kind "geometry".
extern const char* const kTVXAnimationGroupTypeKey;      // "animation"
extern const char* const kTVXImageTypeKey;               // "image"
extern const char* const kTVXEffectTypeKey;              // "effect"
extern const char* const kTVXMaterialTypeKey;            // "material"
extern const char* const kTVXMeshSourceTypeKey;          // "geometrySource"
extern const char* const kTVXGenericSourceTypeKey;       // "genericSource"
extern const char* const kTVXMeshTypeKey;                // "geometry"
extern const char* const kTVXMeshElementTypeKey;         // "geometryElement"
extern const char* const kTVXGeometryTypeKey;            // "mesh"
extern const char* const kTVXSkinTypeKey;                // "skin"
extern const char* const kTVXMorphTypeKey;               // "morph"
extern const char* const kTVXCameraTypeKey;              // "camera"
extern const char* const kTVXLightTypeKey;               // "light"
extern const char* const kTVXNodeTypeKey;                // "node"
extern const char* const kTVXKeyframedAnimationTypeKey;  // "keyframedAnimations"
extern const char* const kTVXSimpleAnimationTypeKey;     // "simpleAnimations"
extern const char* const kTVXLibraryStorageKey;          // "libraryStorage"

// Option keys of serialisation.
extern const char* const kTVXIOSerializationFormat;                                  // "kTVXIOSerializationFormat"
extern const char* const kTVXIOSceneSourceCOLLADAFormat;                             // "dae"
extern const char* const kTVXIOSerializationEnclosingFolderURLKey;                   // "daeEnclosingFolderURL"
extern const char* const kTVXIOCreatePropertyListShouldKeepReferencesToFilesOption;  // "kCreatePropertyListShould…"

RfTypeID TVXLibraryGetTypeID();
RfTypeID TVXLibrarySubStorageGetTypeID();
Ref<TVXLibrary> TVXLibraryCreate();
// The library itself when `object` is one, else null.
TVXLibrary* TVXLibraryCast(TVXLibraryRef object);

// The sub-storage of a kind, made and entered when absent.
TVXLibrarySubStorage* TVXLibraryGetSubStorage(TVXLibraryRef library, RfTypeID kind);
// Enters the object under its own type and answers its entry number (its existing one when it is
// already there); an entity's identifier is tracked as its document identifier.
int64_t TVXLibraryAddEntry(TVXLibraryRef library, RfTypeRef object);
// The unique identifier (the first registration wins; null logs a warning), the entry, then the
// document identifier (null logs a warning).
int64_t TVXLibraryAddEntryWithUniqueID(TVXLibraryRef library, RfTypeRef uniqueID, const char* documentID,
                                       RfTypeRef object);
// The first object tracked under a document identifier keeps it.
void TVXLibraryTrackID(TVXLibraryRef library, RfTypeRef documentID, int64_t number, RfTypeRef object);
// 0 when the object's kind has no sub-storage or does not hold it.
int64_t TVXLibraryGetEntryID(TVXLibraryRef library, RfTypeRef object);
RfTypeRef TVXLibraryGetEntry(TVXLibraryRef library, RfTypeID kind, int64_t number);
RfTypeRef TVXLibraryGetEntryWithUniqueID(TVXLibraryRef library, RfTypeRef uniqueID);
RfTypeRef TVXLibraryGetEntryWithDocumentID(TVXLibraryRef library, RfTypeRef documentID);
bool TVXLibraryContainsUniqueID(TVXLibraryRef library, RfTypeRef uniqueID);
bool TVXLibraryContainsEntry(TVXLibraryRef library, RfTypeRef object);
// True with the kind and number of an object some sub-storage holds; either output may be null.
bool TVXLibraryGetEntryInfo(TVXLibraryRef library, RfTypeRef object, RfTypeID* kind, int64_t* number);
// The kind's objects (not retained) in entry order, in a buffer the caller frees with TVXFree;
// null and a count of 0 when the kind has no sub-storage.
RfTypeRef* TVXLibraryCopyEntriesWithKind(TVXLibraryRef library, RfTypeID kind, RfIndex* count);
// Removes the number from the kind's tables; the library-wide identifier tables keep theirs.
void TVXLibraryRemoveEntry(TVXLibraryRef library, RfTypeID kind, int64_t number);

// "<kind string>/<number>", or null with "TVXLibraryCreateEntryIdentifier - unknown type".
Ref<RfString> TVXLibraryCreateEntryIdentifier(int64_t number, RfTypeID kind);
// Splits at the first "/": the kind (0 when unknown) and the number after it.
bool TVXLibraryGetEntryAndKindFromEntryIdentifier(RfTypeRef identifier, int64_t* number, RfTypeID* kind);
// The number that an entry written as (number, kind) has in the library being read; 0 for 0,
// outside a reading, and (logged) for a pair the document does not hold.
int64_t TVXLibraryGetRemappedID(TVXLibraryRef library, int64_t number, RfTypeID kind);

// The kind string of a type, or null; the type of a kind string (exact comparison), or 0 for
// "keyframedAnimations", "scene", a kind whose type is not part of the engine yet and any other
// text.
const char* TVXLibraryGetStringForType(RfTypeID type);
RfTypeID TVXLibraryGetTypeForString(const char* kind);

// The kinds whose types live in the animation layer above, which installs them: animation groups,
// read and written; keyframed animations, written only; simple animations a scene plays on its
// objects, read and written. Until then their kind strings name no type.
struct TVXLibraryAnimationKinds {
    RfTypeID (*groupTypeID)();
    Ref<KsObject> (*createGroup)();
    RfTypeID (*keyframedAnimationTypeID)();
    RfTypeID (*simpleAnimationTypeID)();
    Ref<KsObject> (*createSimpleAnimation)();
};
void TVXLibrarySetAnimationKinds(const TVXLibraryAnimationKinds* kinds);
