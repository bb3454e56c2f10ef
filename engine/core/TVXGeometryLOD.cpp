/*
 * Keeps meshes in a list ordered by distance and picks the one that suits a viewing distance.
 * Adding a level wraps the mesh in an entry, widens the set's nearest and farthest bounds and
 * sorts the list again. The lookup depends on both: it answers the two ends from the bounds and
 * scans the sorted list for what lies between.
 */
#include "engine/core/TVXGeometryLOD.h"

#include <algorithm>
#include <cfloat>
#include <vector>

namespace {

Ref<RfString> lodDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXGeometryLOD>"); }
Ref<RfString> lodDebugDescription(RfTypeRef object) { return lodDescription(object, nullptr); }

void entryFinalize(RfTypeRef object) {
    auto* e = TVXSelf<TVXGeometryLODEntry>(object);
    TVXRelease(e->mesh);
    e->mesh = nullptr;
}
void lodFinalize(RfTypeRef object) {
    auto* l = TVXSelf<TVXGeometryLOD>(object);
    TVXRelease(l->levels);
    l->levels = nullptr;
}

const TVXTypeRecord kEntryClass = {
    0, "TVXGeometryLODEntry", nullptr, nullptr, entryFinalize, nullptr, nullptr, lodDescription, lodDebugDescription};
const TVXTypeRecord kLODClass = {
    0, "TVXGeometryLOD", nullptr, nullptr, lodFinalize, nullptr, nullptr, lodDescription, lodDebugDescription};

TVXGeometryLODEntry* levelAt(TVXGeometryLOD* set, RfIndex i) {
    return TVXObjectCast<TVXGeometryLODEntry>(RfArrayGetObjectAtIndex(set->levels, i));
}

}  // namespace

RfTypeID TVXGeometryLODEntryGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kEntryClass);
}

Ref<TVXGeometryLODEntry> TVXGeometryLODEntryCreate(TVXMesh* mesh, double distance) {
    Ref<TVXGeometryLODEntry> e = TVXTypeCreateInstance<TVXGeometryLODEntryBody>(TVXGeometryLODEntryGetTypeID());
    if (!e) return nullptr;
    e->mesh = TVXRetain(mesh);
    e->distance = distance;
    return e;
}

RfTypeID TVXGeometryLODGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kLODClass);
}

Ref<TVXGeometryLOD> TVXGeometryLODCreate() {
    Ref<TVXGeometryLOD> l = TVXTypeCreateInstance<TVXGeometryLODBody>(TVXGeometryLODGetTypeID());
    if (!l) return nullptr;
    l->levels = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks).leak();
    // Both bounds start at the wrong end, so that the first level added pulls them to its own
    // distance: after a level at 50, nearest and farthest are both 50.
    l->nearest = FLT_MAX;
    l->farthest = 0;
    return l;
}

void TVXGeometryLODAddMeshLevel(TVXGeometryLOD* set, TVXMesh* mesh, double distance) {
    if (!TVX_CHECK_ARGUMENT(set)) return;
    Ref<TVXGeometryLODEntry> entry = TVXGeometryLODEntryCreate(mesh, distance);
    if (!entry) return;
    RfArrayAppendValue(set->levels, entry.get());
    set->nearest = std::min(set->nearest, distance);
    set->farthest = std::max(set->farthest, distance);
    std::vector<const void*>& levels = set->levels->values();
    // The sort is stable, so of two levels with equal distances the one added first stays in
    // front, and the lookup meets it first.
    std::stable_sort(levels.begin(), levels.end(), [](const void* a, const void* b) {
        return static_cast<const TVXGeometryLODEntry*>(static_cast<RfTypeRef>(a))->distance <
               static_cast<const TVXGeometryLODEntry*>(static_cast<RfTypeRef>(b))->distance;
    });
}

int64_t TVXGeometryLODGetMeshLevelsCount(TVXGeometryLOD* set) {
    return TVX_CHECK_ARGUMENT(set) ? RfArrayGetCount(set->levels) : 0;
}

TVXMesh* TVXGeometryLODGetMeshLevelAtIndex(TVXGeometryLOD* set, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(set) || index < 0) return nullptr;
    TVXGeometryLODEntry* e = levelAt(set, RfIndex(index));
    return e ? e->mesh : nullptr;
}

// With levels at 10, 50 and 100, a distance of 30 fails at level 0 (10 < 30) and stops at level 1,
// since 30 > 10 and 50 >= 30; 10 gives 0 and 100 gives 2. A NaN distance fails every comparison,
// so with two or more levels it ends at −1.
int64_t TVXGeometryLODGetMeshLevelIndexForDistance(TVXGeometryLOD* set, double distance) {
    const int64_t count = TVXGeometryLODGetMeshLevelsCount(set);
    if (count == 0) return -1;
    if (count == 1 || distance <= set->nearest) return 0;
    if (distance >= set->farthest) return count - 1;
    double previous = 0;
    for (RfIndex i = 0; i < count; ++i) {
        const double d = levelAt(set, i)->distance;
        if (distance > previous && d >= distance) return i;
        previous = d;
    }
    return -1;
}

// Turns the −1 of the index lookup into null, so an empty set gives null here.
TVXMesh* TVXGeometryLODGetMeshLevelForDistance(TVXGeometryLOD* set, double distance) {
    const int64_t index = TVXGeometryLODGetMeshLevelIndexForDistance(set, distance);
    return index < 0 ? nullptr : TVXGeometryLODGetMeshLevelAtIndex(set, index);
}
