/*
 * Stores engine objects in one numbered sub-storage per type and turns the whole store into a
 * property list and back. The table of kinds ties each type to its text key, its maker and its
 * place in the reading order, and both writing and reading go through it. Reading takes two
 * passes: initWithPropertyList makes and renumbers the objects, then finalizeDeserialization lets
 * each one resolve its references. The `reading` tables live from the first pass to the end of the
 * second, and file numbers can be translated only in between. The animation kinds come from a
 * process-wide pointer, which has to be set before documents with such entries are read.
 */
#include "engine/core/TVXLibrary.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXEntity.h"
#include "engine/core/TVXFileLoading.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXResourceCache.h"
#include "engine/core/TVXSkin.h"
#include "engine/foundation/TVXUtilities.h"

// These strings are the keys written into documents and are matched exactly on reading. A changed
// string makes initWithPropertyList pass over the entries of documents written with the old one,
// without an error.
const char* const kTVXAnimationGroupTypeKey = "animation";
const char* const kTVXImageTypeKey = "image";
const char* const kTVXEffectTypeKey = "effect";
const char* const kTVXMaterialTypeKey = "material";
const char* const kTVXMeshSourceTypeKey = "geometrySource";
const char* const kTVXGenericSourceTypeKey = "genericSource";
const char* const kTVXMeshTypeKey = "geometry";
const char* const kTVXMeshElementTypeKey = "geometryElement";
const char* const kTVXGeometryTypeKey = "mesh";
const char* const kTVXSkinTypeKey = "skin";
const char* const kTVXMorphTypeKey = "morph";
const char* const kTVXCameraTypeKey = "camera";
const char* const kTVXLightTypeKey = "light";
const char* const kTVXNodeTypeKey = "node";
const char* const kTVXKeyframedAnimationTypeKey = "keyframedAnimations";
const char* const kTVXSimpleAnimationTypeKey = "simpleAnimations";
const char* const kTVXLibraryStorageKey = "libraryStorage";

const char* const kTVXIOSerializationFormat = "kTVXIOSerializationFormat";
const char* const kTVXIOSceneSourceCOLLADAFormat = "dae";
// Without a folder under this option, reading does not consult the resource cache, and each image
// entry makes a new image.
const char* const kTVXIOSerializationEnclosingFolderURLKey = "daeEnclosingFolderURL";
const char* const kTVXIOCreatePropertyListShouldKeepReferencesToFilesOption =
    "kCreatePropertyListShouldKeepReferencesToFilesOption";

// State of one reading, made by initWithPropertyList and deleted by endReading. Its presence is
// what marks a library as being read. The raw object pointers used as keys stay valid because the
// sub-storages retain the same objects.
struct TVXLibraryReading {
    // entry identifier in the file ("kind/number") → the number given at reading
    std::unordered_map<std::string, int64_t> remap;
    // object read → its property list
    std::unordered_map<const KsObject*, KsValue> serialized;
};

namespace {

// Holds the installer's pointer, not a copy, so the table it points to must outlive every use of
// the library. Each function below loads it once, so that its null check and its call see the same
// table.
std::atomic<const TVXLibraryAnimationKinds*> gAnimationKinds{nullptr};

// Answers kRfNotATypeID until the animation layer has installed its table. kindOfType and
// kindOfString both treat that value as "no such kind".
RfTypeID groupType() {
    const TVXLibraryAnimationKinds* k = gAnimationKinds.load();
    return k && k->groupTypeID ? k->groupTypeID() : kRfNotATypeID;
}
Ref<KsObject> createGroup() {
    const TVXLibraryAnimationKinds* k = gAnimationKinds.load();
    return k && k->createGroup ? k->createGroup() : nullptr;
}
RfTypeID keyframedAnimationType() {
    const TVXLibraryAnimationKinds* k = gAnimationKinds.load();
    return k && k->keyframedAnimationTypeID ? k->keyframedAnimationTypeID() : kRfNotATypeID;
}
RfTypeID simpleAnimationType() {
    const TVXLibraryAnimationKinds* k = gAnimationKinds.load();
    return k && k->simpleAnimationTypeID ? k->simpleAnimationTypeID() : kRfNotATypeID;
}
Ref<KsObject> createSimpleAnimation() {
    const TVXLibraryAnimationKinds* k = gAnimationKinds.load();
    return k && k->createSimpleAnimation ? k->createSimpleAnimation() : nullptr;
}

// The kinds of the engine's types. A kind without a maker is named and written but never read;
// one that is not `named` is also not found by its text, nor one whose type is not installed.
struct Kind {
    // Points at the key constant, so the text is read through it at each use.
    const char* const* literal;
    // Called at each lookup instead of being stored, because the animation types may be installed
    // after this table is built.
    RfTypeID (*typeID)();
    // Null for a kind that is only written; initWithPropertyList skips the entries of such a kind.
    Ref<KsObject> (*create)();
    // Lower orders are initialised and finalised first. For example, materials (4) are all in the
    // remap table before the first node (14) is initialised.
    int order;
    bool named = true;
};

const Kind kKinds[] = {
    {&kTVXAnimationGroupTypeKey, groupType, createGroup, 1},
    {&kTVXImageTypeKey, TVXImageGetTypeID, [] { return Ref<KsObject>(TVXImageCreate()); }, 2},
    {&kTVXEffectTypeKey, TVXEffectGetTypeID, [] { return Ref<KsObject>(TVXEffectCreate()); }, 3},
    {&kTVXMaterialTypeKey, TVXMaterialGetTypeID, [] { return Ref<KsObject>(VXTVX_MaterialCreate()); }, 4},
    {&kTVXMeshSourceTypeKey, TVXMeshSourceGetTypeID, [] { return Ref<KsObject>(VXTVX_MeshSourceCreate_()); }, 5},
    {&kTVXGenericSourceTypeKey, TVXGenericSourceGetTypeID, [] { return Ref<KsObject>(TVXGenericSourceCreateEmpty()); },
     6},
    {&kTVXMeshTypeKey, TVXMeshGetTypeID, [] { return Ref<KsObject>(VXTVX_MeshCreate()); }, 7},
    {&kTVXMeshElementTypeKey, TVXMeshElementGetTypeID, nullptr, 8},
    {&kTVXGeometryTypeKey, VXTVX_GeometryGetTypeID, [] { return Ref<KsObject>(VXTVX_GeometryCreate()); }, 9},
    {&kTVXSkinTypeKey, TVXSkinGetTypeID, [] { return Ref<KsObject>(TVXSkinCreate()); }, 10},
    {&kTVXMorphTypeKey, TVXMorphGetTypeID, [] { return Ref<KsObject>(TVXMorphCreate()); }, 11},
    {&kTVXCameraTypeKey, TVXCameraGetTypeID, [] { return Ref<KsObject>(TVXCameraCreate()); }, 12},
    {&kTVXLightTypeKey, TVXLightGetTypeID, [] { return Ref<KsObject>(TVXLightCreate()); }, 13},
    {&kTVXNodeTypeKey, TVXNodeGetTypeID, [] { return Ref<KsObject>(TVXNodeCreate()); }, 14},
    {&kTVXKeyframedAnimationTypeKey, keyframedAnimationType, nullptr, 0, false},
    // Read after the nodes, whose entries its placement names.
    {&kTVXSimpleAnimationTypeKey, simpleAnimationType, createSimpleAnimation, 15},
};

// The early return matters: an animation kind that is not installed also reports kRfNotATypeID, so
// without it an invalid type would match the first such kind.
const Kind* kindOfType(RfTypeID type) {
    if (type == kRfNotATypeID) return nullptr;
    for (const Kind& k : kKinds)
        if (k.typeID && k.typeID() == type) return &k;
    return nullptr;
}

// The first matching text decides. A kind that is unnamed or not installed gives null there and
// then, so its entries in a document are ignored like those of an unknown text.
const Kind* kindOfString(const std::string& text) {
    for (const Kind& k : kKinds)
        if (text == *k.literal) return k.typeID && k.named && k.typeID() != kRfNotATypeID ? &k : nullptr;
    return nullptr;
}

// A type without a kind gets 0, the same order as keyframed animations, so its sub-storage sorts
// before those of the kinds numbered from 1.
int orderOf(RfTypeID type) {
    const Kind* k = kindOfType(type);
    return k ? k->order : 0;
}

// Carries an integer inside a pointer-sized dictionary key or value: number 3 becomes the pointer
// value 3. Such a pointer must never be dereferenced or retained, which is why the tables using it
// have null callbacks on that side.
const void* plain(int64_t n) { return reinterpret_cast<const void*>(intptr_t(n)); }
int64_t plainValue(const void* p) { return int64_t(reinterpret_cast<intptr_t>(p)); }

// ---- Sub-storages ----

void subStorageFinalize(RfTypeRef object) {
    auto* s = TVXSelf<TVXLibrarySubStorage>(object);
    for (RfDictionary** table : {&s->entries, &s->numbers, &s->documentIDs}) {
        TVXRelease(*table);
        *table = nullptr;
    }
}
Ref<RfString> subStorageDescription(RfTypeRef, RfDictionaryRef) {
    return RfStringCreateWithText("<TVXLibrarySubStorage>");
}
Ref<RfString> subStorageDebugDescription(RfTypeRef object) { return subStorageDescription(object, nullptr); }
const TVXTypeRecord kSubStorageClass = {0,       "TVXLibrarySubStorage", nullptr,
                                        nullptr, subStorageFinalize,     nullptr,
                                        nullptr, subStorageDescription,  subStorageDebugDescription};

// Null callbacks mark the side of a table that holds plain integers; the type callbacks mark the
// side that holds retained objects. The leaked references belong to the sub-storage until
// subStorageFinalize releases them.
Ref<TVXLibrarySubStorage> subStorageCreate(RfTypeID kind) {
    Ref<TVXLibrarySubStorage> s = TVXTypeCreateInstance<TVXLibrarySubStorageBody>(TVXLibrarySubStorageGetTypeID());
    if (!s) return nullptr;
    s->entries = RfDictionaryCreateMutable(nullptr, 0, nullptr, &kRfTypeDictionaryValueCallBacks).leak();
    s->numbers = RfDictionaryCreateMutable(nullptr, 0, &kRfTypeDictionaryKeyCallBacks, nullptr).leak();
    s->documentIDs = RfDictionaryCreateMutable(nullptr, 0, nullptr, &kRfTypeDictionaryValueCallBacks).leak();
    // Numbering starts at 1 because 0 means "no entry" in TVXLibraryGetEntryID and
    // TVXLibraryGetRemappedID.
    s->nextNumber = 1;
    s->kind = kind;
    return s;
}

// ---- Libraries ----

TVXLibrary* library(TVXLibraryRef object) {
    TVXLibrary* l = TVXLibraryCast(object);
    TVX_CHECK_ARGUMENT(l);
    return l;
}

// Looks up without creating, so that queries leave the set of sub-storages, and with it the
// written document, unchanged.
TVXLibrarySubStorage* existingSubStorage(TVXLibrary* l, RfTypeID kind) {
    return l ? TVXObjectCast<TVXLibrarySubStorage>(static_cast<RfTypeRef>(l->storages->get(plain(int64_t(kind)))))
             : nullptr;
}

// Takes the address of the field so that a table made on first use is stored in the library.
// Lookups test the field for null instead of calling this.
RfDictionary* objectTable(RfDictionary** table) {
    if (!*table)
        *table = RfDictionaryCreateMutable(nullptr, 0, &kRfTypeDictionaryKeyCallBacks, &kRfTypeDictionaryValueCallBacks)
                     .leak();
    return *table;
}

// May be called at any time, also when nothing is being read, since deleting null does nothing.
// Clearing the pointer makes TVXLibraryGetRemappedID answer 0 afterwards.
void endReading(TVXLibrary* l) {
    delete l->reading;
    l->reading = nullptr;
}

void libraryFinalize(RfTypeRef object) {
    auto* l = TVXSelf<TVXLibrary>(object);
    for (RfDictionary** table : {&l->storages, &l->uniqueIDs, &l->documentIDs}) {
        TVXRelease(*table);
        *table = nullptr;
    }
    endReading(l);
}
Ref<RfString> libraryDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXLibrary>"); }
Ref<RfString> libraryDebugDescription(RfTypeRef object) { return libraryDescription(object, nullptr); }
const TVXTypeRecord kLibraryClass = {
    0, "TVXLibrary", nullptr, nullptr, libraryFinalize, nullptr, nullptr, libraryDescription, libraryDebugDescription};

// The entries of a sub-storage, retained, in entry order: finalisation must not walk a table an
// entry may change.
std::vector<std::pair<int64_t, Ref<KsObject>>> entriesOf(TVXLibrarySubStorage* s) {
    std::vector<std::pair<int64_t, Ref<KsObject>>> list;
    s->entries->forEach([&](const void* k, const void* v) {
        list.emplace_back(plainValue(k), Ref<KsObject>(const_cast<KsObject*>(static_cast<RfTypeRef>(v))));
    });
    return list;
}

// The pointers are not retained; they stay valid because the library holds its sub-storages until
// it is finalised. The sort is stable, so sub-storages of equal order keep the order in which the
// table yields them.
std::vector<TVXLibrarySubStorage*> storagesByOrder(TVXLibrary* l) {
    std::vector<TVXLibrarySubStorage*> list;
    l->storages->forEach([&](const void*, const void* v) {
        list.push_back(TVXObjectCast<TVXLibrarySubStorage>(static_cast<RfTypeRef>(v)));
    });
    std::stable_sort(list.begin(), list.end(), [](TVXLibrarySubStorage* a, TVXLibrarySubStorage* b) {
        return orderOf(a->kind) < orderOf(b->kind);
    });
    return list;
}

// Builds "libraryStorage" → kind string → entry number → form, for example {"libraryStorage":
// {"image": {"1": …}}}. A kind that cannot be written is logged and left out, and the others are
// still written.
KsValue copyPropertyList(RfTypeRef object, TVXLibraryRef, const KsDictionary* options, Ref<KsError>* error) {
    auto* l = TVXSelf<TVXLibrary>(object);
    KsDictionary storage;
    l->storages->forEach([&](const void* k, const void* v) {
        const RfTypeID kind = RfTypeID(plainValue(k));
        auto* s = TVXObjectCast<TVXLibrarySubStorage>(static_cast<RfTypeRef>(v));
        if (!TVXTypeConformsToProtocol(kind, kTVXProtocolSerializable)) {
            TVX_LOG_ERROR("type %d is not serializable\n", int(kind));
            return;
        }
        const char* literal = TVXLibraryGetStringForType(kind);
        if (!literal) {
            TVX_LOG_ERROR("unknown type: %d\n", int(kind));
            return;
        }
        KsDictionary entries;
        for (auto& [number, entry] : entriesOf(s)) {
            KsValue form = TVXCopyPropertyList(entry.get(), l, options, error);
            // An entry with a null form leaves a gap: of entries 1, 2 and 3 with no form for 2,
            // the document holds "1" and "3". Reading closes such gaps by renumbering, which is
            // why references have to go through the remap table.
            if (!form.isNull()) entries.set(std::to_string(number), std::move(form));
        }
        storage.set(literal, std::move(entries));
    });
    KsDictionary form;
    form.set(kTVXLibraryStorageKey, std::move(storage));
    return form;
}

// Adds an object that has been read and records how its file number maps to its new one. The
// object must be initialised already, because TVXLibraryAddEntry asks an entity for its
// identifier. If file entry 7 is the first image in an empty library, remap["image/7"] becomes 1
// and the object is tracked as "image/1".
void enter(TVXLibrary* l, const Kind& kind, RfTypeRef object, int64_t fileNumber, const KsValue* propertyList) {
    const int64_t number = TVXLibraryAddEntry(l, object);
    const RfTypeID type = kind.typeID();
    if (TVXTypeConformsToProtocol(type, kTVXProtocolSerializable)) {
        Ref<RfString> fileID = TVXLibraryCreateEntryIdentifier(fileNumber, type);
        if (const std::string* text = RfStringGetText(fileID.get())) l->reading->remap[*text] = number;
        // Kept for finalizeDeserialization, which hands each object the form it was made from.
        if (propertyList) l->reading->serialized[object] = *propertyList;
    }
    // Tracked under the new number, not the file's, so that document identifiers agree with the
    // entry numbers of this library.
    TVXLibraryTrackID(l, TVXLibraryCreateEntryIdentifier(number, type).get(), number, object);
}

// First pass of reading. While an entry is initialised, the remap table holds only earlier kinds
// and the earlier entries of its own kind; references to later ones have to wait for
// finalizeDeserialization. The reading tables are left in place on success, because that second
// pass needs them.
bool initWithPropertyList(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options,
                          Ref<KsError>* error) {
    auto* l = TVXSelf<TVXLibrary>(object);
    endReading(l);
    l->reading = new TVXLibraryReading;
    const KsDictionary* form = propertyList ? propertyList->getIfDictionary() : nullptr;
    const KsDictionary* storage = form ? form->findDict(kTVXLibraryStorageKey) : nullptr;
    // A property list without a library storage reads as an empty library, not as a failure.
    if (!storage) return true;
    std::vector<std::pair<const Kind*, const KsDictionary*>> kinds;
    for (const auto& [literal, entries] : *storage) {
        // Unknown kinds and values that are not dictionaries are passed over silently, so a
        // document with additional kinds can still be read.
        const Kind* kind = kindOfString(literal);
        if (kind && entries.getIfDictionary()) kinds.emplace_back(kind, entries.getIfDictionary());
    }
    // The order of the kinds in the file does not matter: a document listing "node" before
    // "material" still has its materials made first.
    std::stable_sort(kinds.begin(), kinds.end(),
                     [](const auto& a, const auto& b) { return a.first->order < b.first->order; });
    const KsValue* folderValue = options ? options->find(kTVXIOSerializationEnclosingFolderURLKey) : nullptr;
    const KsURL* folder = folderValue ? folderValue->getIfObject<KsURL>() : nullptr;
    for (const auto& [kind, entries] : kinds) {
        if (!kind->create) continue;
        for (const auto& [numberText, entry] : *entries) {
            const int64_t fileNumber = KsValue(numberText).integerValue();
            // An image file already loaded is the same image again.
            if (kind->typeID == TVXImageGetTypeID && folder) {
                const KsDictionary* d = entry.getIfDictionary();
                const std::string* path = d ? d->findString("imageRelativePath") : nullptr;
                Ref<KsURL> url = path ? TVXCreateURLForStoredFilePath(folder, *path, options) : nullptr;
                if (RfTypeRef cached =
                        url ? TVXResourceCacheGetResource(TVXResourceCacheGetSharedInstance(), url.get()) : nullptr) {
                    Ref<KsObject> image(const_cast<KsObject*>(cached));
                    // No form is passed, so finalisation calls this image with a null one. If file
                    // entries 2 and 5 lead to the same cached image, TVXLibraryAddEntry answers
                    // the same number twice and both file numbers map to it.
                    enter(l, *kind, image.get(), fileNumber, nullptr);
                    continue;
                }
            }
            Ref<KsObject> made = kind->create();
            // One entry that fails ends the whole reading. The objects entered before it stay in
            // the library, but the reading tables are gone.
            if (!made || !TVXInitWithPropertyList(made.get(), &entry, options, error)) {
                TVX_LOG_ERROR("Library: could not deserialize the substorage for the type %@", *kind->literal);
                TVXSetMalformedDocumentError(error);
                endReading(l);
                return false;
            }
            enter(l, *kind, made.get(), fileNumber, &entry);
        }
    }
    return true;
}

// Second pass of reading, in kind order. A failing entry does not stop the pass: the remaining
// ones are still finalised and the result is false. Entries added to a sub-storage while it is
// being walked are not visited, because entriesOf has already taken its list.
bool finalizeDeserialization(RfTypeRef object, TVXLibraryRef libraryObject, const KsValue*, Ref<KsError>* error) {
    auto* l = TVXSelf<TVXLibrary>(object);
    TVX_ASSERT_TEXT("object == lib", object == libraryObject, "%s", "inconsistent parameters");
    bool ok = true;
    for (TVXLibrarySubStorage* s : storagesByOrder(l)) {
        for (auto& [number, entry] : entriesOf(s)) {
            // Stays null for an image taken from the cache and for an entry that was not added by
            // a reading.
            const KsValue* form = nullptr;
            if (l->reading)
                if (auto it = l->reading->serialized.find(entry.get()); it != l->reading->serialized.end())
                    form = &it->second;
            if (!TVXFinalizeDeserialization(entry.get(), l, form, error)) {
                TVX_LOG_ERROR("Library Deserialization: cannot finalize the deserialization of %@", entry.get());
                TVXSetMalformedDocumentError(error);
                ok = false;
            }
        }
    }
    if (!ok) TVX_LOG_ERROR("Library deserialization: could not finalize the deserialization of a substorage");
    // Must come after the loop, since entries can ask for remapped numbers while they are
    // finalised.
    endReading(l);
    return ok;
}

// Adds nothing: the entries are already in the library when copyPropertyList writes them. It only
// fills its place in the table below.
void fillLibrary(RfTypeRef, TVXLibraryRef, const KsDictionary*) {}

const TVXSerializableTable kSerializable = {initWithPropertyList, copyPropertyList, finalizeDeserialization,
                                            fillLibrary};

}  // namespace

RfTypeID TVXLibraryGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kLibraryClass);
}

RfTypeID TVXLibrarySubStorageGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kSubStorageClass);
}

Ref<TVXLibrary> TVXLibraryCreate() {
    Ref<TVXLibrary> l = TVXTypeCreateInstance<TVXLibraryBody>(TVXLibraryGetTypeID());
    if (!l) return nullptr;
    static std::once_flag protocols;
    // Registered once per process, when the first library is created, so the library can itself be
    // written and read like its entries.
    std::call_once(protocols, [] { TVXRegisterSerializableProtocol(TVXLibraryGetTypeID(), &kSerializable); });
    // Only this table is made up front; the two identifier tables wait for objectTable.
    l->storages = RfDictionaryCreateMutable(nullptr, 0, nullptr, &kRfTypeDictionaryValueCallBacks).leak();
    return l;
}

TVXLibrary* TVXLibraryCast(TVXLibraryRef object) { return TVXObjectCast<TVXLibrary>(object); }

TVXLibrarySubStorage* TVXLibraryGetSubStorage(TVXLibraryRef object, RfTypeID kind) {
    TVXLibrary* l = library(object);
    if (!l) return nullptr;
    if (TVXLibrarySubStorage* s = existingSubStorage(l, kind)) return s;
    Ref<TVXLibrarySubStorage> s = subStorageCreate(kind);
    if (!s) return nullptr;
    // The table retains the new sub-storage, which keeps the returned pointer valid after the
    // local reference is dropped.
    l->storages->set(plain(int64_t(kind)), s.get());
    return s.get();
}

// Adding is idempotent: an object already present keeps its number and returns early. An
// identifier that an entity gains after it was first added is therefore not tracked by adding it
// again.
int64_t TVXLibraryAddEntry(TVXLibraryRef object, RfTypeRef entry) {
    if (!TVX_CHECK_ARGUMENT(entry)) return 0;
    TVXLibrarySubStorage* s = TVXLibraryGetSubStorage(object, RfGetTypeID(entry));
    if (!s) return 0;
    bool found = false;
    const void* existing = s->numbers->get(entry, &found);
    if (found) return plainValue(existing);
    // The counter only goes up. After entries 1, 2 and 3, removing 2 and adding it again gives it
    // number 4, so a number that was noted earlier never leads to a different object.
    const int64_t number = int64_t(s->nextNumber++);
    s->entries->set(plain(number), entry);
    s->numbers->set(entry, plain(number));
    if (RfTypeIsTVXEntity(entry))
        if (RfTypeRef identifier = TVXEntityGetID(entry)) TVXLibraryTrackID(object, identifier, number, entry);
    return number;
}

// A unique identifier that is already taken keeps its first object, yet the new entry is still
// added and numbered. For an entity, its own identifier is tracked inside TVXLibraryAddEntry,
// before `documentID`.
int64_t TVXLibraryAddEntryWithUniqueID(TVXLibraryRef object, RfTypeRef uniqueID, const char* documentID,
                                       RfTypeRef entry) {
    TVXLibrary* l = library(object);
    if (!l || !TVX_CHECK_ARGUMENT(entry)) return 0;
    if (uniqueID) {
        RfDictionary* table = objectTable(&l->uniqueIDs);
        if (!RfDictionaryContainsKey(table, uniqueID)) table->set(uniqueID, entry);
    } else {
        TVX_LOG_WARNING("TVXLibraryAddEntryWithUniqueID - object has no unique ID\n");
    }
    const int64_t number = TVXLibraryAddEntry(l, entry);
    if (documentID)
        TVXLibraryTrackID(l, RfStringCreateWithText(documentID).get(), number, entry);
    else
        TVX_LOG_WARNING("warning: TVXLibraryAddEntryWithUniqueID - object has no sID\n");
    return number;
}

void TVXLibraryTrackID(TVXLibraryRef object, RfTypeRef documentID, int64_t number, RfTypeRef entry) {
    TVXLibrary* l = library(object);
    if (!l || !TVX_CHECK_ARGUMENT(documentID) || !TVX_CHECK_ARGUMENT(entry)) return;
    RfDictionary* table = objectTable(&l->documentIDs);
    // Leaves before either table is touched, so the library-wide table and the sub-storage stay in
    // step. If "a" belongs to entry 1, tracking "a" for entry 2 changes nothing.
    if (RfDictionaryContainsKey(table, documentID)) return;
    table->set(documentID, entry);
    if (TVXLibrarySubStorage* s = TVXLibraryGetSubStorage(l, RfGetTypeID(entry)))
        s->documentIDs->set(plain(number), documentID);
}

int64_t TVXLibraryGetEntryID(TVXLibraryRef object, RfTypeRef entry) {
    TVXLibrary* l = library(object);
    if (!l || !entry) return 0;
    TVXLibrarySubStorage* s = existingSubStorage(l, RfGetTypeID(entry));
    bool found = false;
    const void* number = s ? s->numbers->get(entry, &found) : nullptr;
    return found ? plainValue(number) : 0;
}

// The result is borrowed: a caller that keeps it beyond the entry's removal or the library's life
// must retain it.
RfTypeRef TVXLibraryGetEntry(TVXLibraryRef object, RfTypeID kind, int64_t number) {
    TVXLibrarySubStorage* s = existingSubStorage(library(object), kind);
    return s ? static_cast<RfTypeRef>(s->entries->get(plain(number))) : nullptr;
}

RfTypeRef TVXLibraryGetEntryWithUniqueID(TVXLibraryRef object, RfTypeRef uniqueID) {
    TVXLibrary* l = library(object);
    if (!l || !TVX_CHECK_ARGUMENT(uniqueID) || !l->uniqueIDs) return nullptr;
    return static_cast<RfTypeRef>(l->uniqueIDs->get(uniqueID));
}

RfTypeRef TVXLibraryGetEntryWithDocumentID(TVXLibraryRef object, RfTypeRef documentID) {
    TVXLibrary* l = library(object);
    if (!l || !TVX_CHECK_ARGUMENT(documentID) || !l->documentIDs) return nullptr;
    return static_cast<RfTypeRef>(l->documentIDs->get(documentID));
}

bool TVXLibraryContainsUniqueID(TVXLibraryRef object, RfTypeRef uniqueID) {
    TVXLibrary* l = library(object);
    return l && uniqueID && l->uniqueIDs && RfDictionaryContainsKey(l->uniqueIDs, uniqueID);
}

// Relies on 0 never being given out as an entry number.
bool TVXLibraryContainsEntry(TVXLibraryRef object, RfTypeRef entry) { return TVXLibraryGetEntryID(object, entry) != 0; }

// Both outputs are left untouched when the result is false.
bool TVXLibraryGetEntryInfo(TVXLibraryRef object, RfTypeRef entry, RfTypeID* kind, int64_t* number) {
    const int64_t n = TVXLibraryGetEntryID(object, entry);
    if (n == 0) return false;
    if (kind) *kind = RfGetTypeID(entry);
    if (number) *number = n;
    return true;
}

RfTypeRef* TVXLibraryCopyEntriesWithKind(TVXLibraryRef object, RfTypeID kind, RfIndex* count) {
    if (count) *count = 0;
    TVXLibrarySubStorage* s = existingSubStorage(library(object), kind);
    if (!s) return nullptr;
    const RfIndex n = RfDictionaryGetCount(s->entries);
    // Room for at least one pointer is requested, so an empty sub-storage gives a buffer and a
    // count of 0, while null stands for a missing sub-storage or a failed allocation.
    auto* list = static_cast<RfTypeRef*>(TVXMalloc(sizeof(RfTypeRef) * size_t(std::max<RfIndex>(n, 1))));
    if (!list) return nullptr;
    RfIndex i = 0;
    s->entries->forEach([&](const void*, const void* v) { list[i++] = static_cast<RfTypeRef>(v); });
    if (count) *count = n;
    return list;
}

void TVXLibraryRemoveEntry(TVXLibraryRef object, RfTypeID kind, int64_t number) {
    TVXLibrarySubStorage* s = existingSubStorage(library(object), kind);
    if (!s) return;
    // Kept alive until every table has let go of it.
    Ref<KsObject> entry(const_cast<KsObject*>(static_cast<RfTypeRef>(s->entries->get(plain(number)))));
    s->entries->remove(plain(number));
    // `numbers` is keyed by the object, so it can be cleaned only when the number led to one.
    if (entry) s->numbers->remove(entry.get());
    s->documentIDs->remove(plain(number));
}

Ref<RfString> TVXLibraryCreateEntryIdentifier(int64_t number, RfTypeID kind) {
    const char* literal = TVXLibraryGetStringForType(kind);
    if (!literal) {
        TVX_LOG_ERROR("TVXLibraryCreateEntryIdentifier - unknown type");
        return nullptr;
    }
    return RfStringCreateWithText(std::string(literal) + "/" + std::to_string(int32_t(number)));
}

// True says only that the text has a slash. "node/12" gives the node type and 12, whereas
// "other/3" also returns true, with kRfNotATypeID as its kind. Callers have to check the kind.
bool TVXLibraryGetEntryAndKindFromEntryIdentifier(RfTypeRef identifier, int64_t* number, RfTypeID* kind) {
    const std::string* text = RfStringGetText(identifier);
    const size_t slash = text ? text->find('/') : std::string::npos;
    if (slash == std::string::npos) return false;
    if (kind) *kind = TVXLibraryGetTypeForString(text->substr(0, slash).c_str());
    if (number) *number = KsValue(text->substr(slash + 1)).integerValue();
    return true;
}

// Rebuilds the text key that `enter` stored and looks it up. If image 7 of the file became entry
// 1, (7, image type) answers 1. A 0 is taken as "no reference" and is not logged.
int64_t TVXLibraryGetRemappedID(TVXLibraryRef object, int64_t number, RfTypeID kind) {
    TVXLibrary* l = library(object);
    if (!l || number == 0 || !l->reading) return 0;
    Ref<RfString> identifier = TVXLibraryCreateEntryIdentifier(number, kind);
    const std::string* text = RfStringGetText(identifier.get());
    if (!text) {
        TVX_LOG_ERROR("library does not contain an entry %d with kind %d", int(number), int(kind));
        return 0;
    }
    auto it = l->reading->remap.find(*text);
    if (it == l->reading->remap.end()) {
        TVX_LOG_ERROR("_remapInfos does not contain an entry %@", *text);
        return 0;
    }
    return it->second;
}

// Not the exact inverse of TVXLibraryGetTypeForString: an installed keyframed animation type gets
// its string here, but that string gives no type back.
const char* TVXLibraryGetStringForType(RfTypeID type) {
    if (const Kind* k = kindOfType(type)) return *k->literal;
    return nullptr;
}

// Passing null uninstalls the kinds. Until a table is set, animation entries in a document are
// skipped without an error.
void TVXLibrarySetAnimationKinds(const TVXLibraryAnimationKinds* kinds) { gAnimationKinds.store(kinds); }

RfTypeID TVXLibraryGetTypeForString(const char* text) {
    if (!text) return kRfNotATypeID;
    const Kind* k = kindOfString(text);
    return k ? k->typeID() : kRfNotATypeID;
}
