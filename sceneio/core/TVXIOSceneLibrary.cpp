/*
 * Answers questions about a scene library and edits it through its per-kind sub-storages, which
 * map numbers to objects, objects back to numbers, and numbers to document identifiers. The name
 * searches and the memory count first copy a kind's entries into a plain list and then walk that
 * list. Objects found by name are handed out as borrowed pointers, so they last only as long as
 * something else holds them. An edit has to keep the number and object tables mirror images of
 * each other.
 */
#include "sceneio/core/TVXIOSceneLibrary.h"

#include <mutex>
#include <set>

#include "engine/animation/TVXAnimationGroup.h"
#include "engine/core/TVXEffect.h"
#include "engine/core/TVXEntity.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/foundation/TVXProtocols.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/core/TVXIOLog.h"

namespace {

// The tables use integers as keys and values by storing them in the pointer itself: number 5
// becomes address 5, which must never be dereferenced. plainValue turns it back.
const void* plain(int64_t n) { return reinterpret_cast<const void*>(intptr_t(n)); }
int64_t plainValue(const void* p) { return int64_t(reinterpret_cast<intptr_t>(p)); }

// Null covers three cases alike: the object is no library, it has no storage table, or it has
// nothing under this kind.
TVXLibrarySubStorage* storageOf(TVXLibraryRef object, RfTypeID kind) {
    TVXLibrary* library = TVXLibraryCast(object);
    if (!library || !library->storages) return nullptr;
    return TVXObjectCast<TVXLibrarySubStorage>(static_cast<RfTypeRef>(library->storages->get(plain(int64_t(kind)))));
}

// The pointers are not retained, so the list must not outlive the entries. An absent kind gives an
// empty list, which lets callers loop without a check.
std::vector<RfTypeRef> entries(TVXLibraryRef library, RfTypeID kind) {
    std::vector<RfTypeRef> list;
    if (TVXLibrarySubStorage* s = storageOf(library, kind))
        s->entries->forEach([&](const void*, const void* v) { list.push_back(static_cast<RfTypeRef>(v)); });
    return list;
}

// Two null names do not match, so asking for a null name never finds an unnamed object.
bool sameName(RfTypeRef a, RfTypeRef b) { return a && b && RfEqual(a, b); }

// 300 gives 512 and 512 stays 512. Zero gives 1, because the search starts there.
uint64_t roundUpToPowerOfTwo(uint64_t n) {
    uint64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

uint64_t dataLength(RfTypeRef data) { return data ? uint64_t(RfDataGetLength(data)) : 0; }

}  // namespace

TVXLibraryRef TVXLibraryGetSharedInstance() {
    // The static is initialised once even when several threads call first, and it keeps its own
    // reference; callers get a borrowed pointer.
    static Ref<TVXLibrary> shared = TVXLibraryCreate();
    return shared.get();
}

void TVXLibraryReplaceEntry(TVXLibraryRef library, RfTypeID kind, int64_t number, RfTypeRef object) {
    if (!object) {
        TVXLibraryRemoveEntry(library, kind, number);
        return;
    }
    TVXLibrarySubStorage* s = storageOf(library, kind);
    if (!s) return;
    bool found = false;
    auto* old = static_cast<RfTypeRef>(s->entries->get(plain(number), &found));
    // Only an existing number can be replaced; an unknown one is left out rather than added.
    if (!found) return;
    // The tables may hold the last references to the old object, so it is kept alive until both
    // have been updated. This also covers replacing an object with itself.
    Ref<KsObject> keep(const_cast<KsObject*>(old));
    // The reverse entry is keyed by the old object, so it has to go separately; otherwise the old
    // object would still lead to this number. The document identifiers are keyed by number and
    // therefore pass to the new object.
    s->numbers->remove(old);
    s->entries->set(plain(number), object);
    s->numbers->set(object, plain(number));
}

void TVXLibraryRemoveAllEntries(TVXLibraryRef object) {
    TVXLibrary* library = TVXLibraryCast(object);
    if (!library) return;
    for (RfDictionary* table : {library->storages, library->uniqueIDs, library->documentIDs})
        if (table) table->clear();
}

std::vector<Ref<KsObject>> TVXLibraryCopyIDsWithKind(TVXLibraryRef library, RfTypeID kind) {
    std::vector<Ref<KsObject>> ids;
    TVXLibrarySubStorage* s = TVXLibraryGetSubStorage(library, kind);
    if (!s) return ids;
    s->entries->forEach([&](const void* k, const void*) {
        // Entries without a document identifier are skipped, so a position in the result is not an
        // entry's position.
        if (auto* id = static_cast<RfTypeRef>(s->documentIDs->get(k))) ids.emplace_back(const_cast<KsObject*>(id));
    });
    return ids;
}

Ref<RfArray> TVXLibraryCopyKinds(TVXLibraryRef object) {
    Ref<RfArray> kinds = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    TVXLibrary* library = TVXLibraryCast(object);
    if (!library || !library->storages) return kinds;
    // A kind is listed because it has a sub-storage, even if that holds no entries.
    library->storages->forEach([&](const void* k, const void*) {
        long kind = long(plainValue(k));
        RfArrayAppendValue(kinds.get(), RfNumberCreate(kRfAllocatorDefault, kRfNumberLongType, &kind).get());
    });
    return kinds;
}

RfTypeRef TVXLibraryGetEffectNamed(TVXLibraryRef library, RfTypeRef name) {
    for (RfTypeRef effect : entries(library, TVXEffectGetTypeID()))
        if (sameName(TVXEffectGetName(const_cast<TVXEffect*>(static_cast<const TVXEffect*>(effect))), name))
            return effect;
    return nullptr;
}

RfTypeRef TVXLibraryGetAnimationNamed(TVXLibraryRef library, RfTypeRef name) {
    const std::vector<RfTypeRef> groups = entries(library, TVXAnimationGroupGetTypeID());
    for (RfTypeRef group : groups)
        if (sameName(TVXEntityGetName(group), name)) return group;
    // Animations inside groups are tried only after every group's own name has failed, so a group
    // called "walk" wins over an animation "walk" in an earlier group.
    for (RfTypeRef group : groups)
        if (RfTypeRef animation = TVXAnimationGroupGetAnimationWithName(
                const_cast<TVXAnimationGroup*>(static_cast<const TVXAnimationGroup*>(group)), name))
            return animation;
    return nullptr;
}

void TVXLibraryFillWithContentOfScene(TVXLibraryRef library, TVXScene* scene, const KsDictionary* options) {
    if (library && scene) TVXFillLibraryForSerialization(scene, library, options);
}

// Kinds other than images and geometries give 0.
uint64_t TVXLibraryGetMemoryUsageForKind(TVXLibraryRef library, RfTypeID kind) {
    TVXLibraryGetSubStorage(library, kind);
    uint64_t total = 0;
    if (kind == TVXImageGetTypeID()) {
        const std::vector<RfTypeRef> effects = entries(library, TVXEffectGetTypeID());
        for (RfTypeRef entry : entries(library, kind)) {
            auto* image = const_cast<TVXImage*>(static_cast<const TVXImage*>(entry));
            // Compressed images count by their stored bytes, whether or not an effect uses them.
            if (TVXImageIsPVRTC(image)) {
                total += dataLength(VXTVX_ImageGetData(image));
                continue;
            }
            // The two flags are independent, and an image used both ways is counted twice. At 300
            // × 200 the rounded size adds 512 × 256 × 4 = 524288 bytes and the plain size 240000.
            bool pow2 = false, plainSize = false;
            for (RfTypeRef e : effects) {
                TVXEffectCommonProfile* profile =
                    TVXEffectGetCommonProfile(const_cast<TVXEffect*>(static_cast<const TVXEffect*>(e)));
                for (uint32_t property = 0; profile && property <= 12 && !(pow2 && plainSize); ++property) {
                    TVXEffectSlot* slot = TVXEffectCommonProfileGetEffectSlot_(profile, property, false);
                    if (!slot || TVXEffectSlotGetImage(slot) != entry) continue;
                    auto* sampler = TVXObjectCast<TVXTextureSampler>(TVXEffectSlotGetTextureSampler(slot));
                    if (!sampler) {
                        TVX_LOG_WARNING("TVXLibraryGetMemoryUsageForKind found an image with no sampler");
                        continue;
                    }
                    const uint32_t type = sampler->textureType;
                    if (type == kTVXTextureUntyped || type == kTVXTexture2D)
                        pow2 = true;
                    else
                        plainSize = true;
                }
            }
            const TVXVector2 size = VXTVX_ImageGetSize(image);
            // Negative sizes become 0 before the conversion, since a negative float has no defined
            // unsigned value.
            const uint64_t w = uint64_t(size.x > 0 ? size.x : 0), h = uint64_t(size.y > 0 ? size.y : 0);
            if (pow2) total += roundUpToPowerOfTwo(w) * roundUpToPowerOfTwo(h) * 4;
            if (plainSize) total += w * h * 4;
            if (!pow2 && !plainSize)
                TVX_LOG_DEBUG("TVXLibraryGetMemoryUsageForKind -> image named %@ is not referenced",
                              TVXImageGetURL(image) ? TVXImageGetURL(image)->absoluteString() : std::string("(none)"));
        }
    } else if (kind == VXTVX_GeometryGetTypeID()) {
        // Meshes are told apart by address, so geometries sharing one add its bytes once.
        std::set<TVXMesh*> counted;
        for (RfTypeRef entry : entries(library, kind)) {
            TVXMesh* mesh = VXTVX_GeometryGetMesh(const_cast<TVXGeometry*>(static_cast<const TVXGeometry*>(entry)));
            if (!mesh || !counted.insert(mesh).second) continue;
            Ref<RfArray> sources = TVXMeshCopyAllSources(mesh);
            for (RfIndex i = 0; i < RfArrayGetCount(sources.get()); ++i)
                total += dataLength(VXTVX_MeshSourceGetData(
                    static_cast<TVXMeshSource*>(const_cast<void*>(RfArrayGetValueAtIndex(sources.get(), i)))));
            for (int64_t i = 0; i < TVXMeshGetElementsCount(mesh); ++i) {
                uint32_t width = 0;
                total += dataLength(VXTVX_MeshElementGetIndexes(VXTVX_MeshGetElementAtIndex(mesh, i), &width));
            }
        }
    }
    return total;
}
