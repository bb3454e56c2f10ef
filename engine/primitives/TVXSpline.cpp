/*
 * Backs a reference-counted curve object with heap arrays it owns, and evaluates the curve by
 * repeated interpolation. Copying, clearing and resizing all keep one invariant that the indexed
 * accessors rely on: a nonzero count means the control vertex array exists. Evaluation works in a
 * scratch array sized for the current count, allocated on first use and kept between calls, so
 * whatever changes the count has to drop it. Getters answer a null spline with zero, false or
 * null, while setters check the argument and leave without writing.
 */
#include "engine/primitives/TVXSpline.h"

#include <algorithm>
#include <cstdlib>

#include "engine/core/TVXNotificationCenter.h"
#include "engine/foundation/TVXLog.h"

const char* const kTVXSplineKey = "kSplineKey";

namespace {

// Nulling the pointers lets a cleared spline be filled again or finalized later without a second
// free. The count is left to the caller.
void freeBuffers(TVXSpline* s) {
    TVXFree(s->controlVertices);
    TVXFree(s->secondVertices);
    TVXFree(s->evaluation);
    s->controlVertices = s->secondVertices = s->evaluation = nullptr;
}

// Null means either nothing to copy or a failed allocation, so callers set their count from the
// result.
TVXVector3* copyOf(const TVXVector3* values, uint32_t count) {
    if (!values || count == 0) return nullptr;
    auto* copy = static_cast<TVXVector3*>(TVXMalloc(sizeof(TVXVector3) * count));
    if (copy) std::copy(values, values + count, copy);
    return copy;
}

// `count` values, the first ones kept from `old` (which is freed), the rest at the origin.
TVXVector3* resized(TVXVector3* old, uint32_t oldCount, uint32_t count) {
    // The old array is freed even when the allocation fails, so the caller must store the result
    // in place of the old pointer.
    TVXVector3* grown = count ? static_cast<TVXVector3*>(TVXMalloc(sizeof(TVXVector3) * count)) : nullptr;
    if (grown) {
        std::fill(grown, grown + count, TVXVector3{0, 0, 0});
        if (old) std::copy(old, old + std::min(oldCount, count), grown);
    }
    TVXFree(old);
    return grown;
}

void splineFinalize(RfTypeRef object) {
    auto* s = TVXSelf<TVXSpline>(object);
    // Posted first, while the buffers and the name are still in place.
    TVXPostWillDieNotification(kTVXNotificationAnimatableObjectWillDie, object);
    freeBuffers(s);
    TVXRelease(s->name);
    s->name = nullptr;
}

Ref<RfString> splineDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithFormat(nullptr, nullptr, "<TVXSpline %p>", static_cast<const void*>(object));
}
Ref<RfString> splineDebugDescription(RfTypeRef object) { return splineDescription(object, nullptr); }

const TVXTypeRecord kSplineClass = {
    0, "TVXSpline", nullptr, nullptr, splineFinalize, nullptr, nullptr, splineDescription, splineDebugDescription};

}  // namespace

RfTypeID TVXSplineGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kSplineClass);
}

Ref<TVXSpline> TVXSplineCreate() { return TVXTypeCreateInstance<TVXSplineBody>(TVXSplineGetTypeID()); }

Ref<TVXSpline> TVXSplineCreateCopy(TVXSpline* spline) {
    if (!TVX_CHECK_ARGUMENT(spline)) return nullptr;
    Ref<TVXSpline> copy = TVXSplineCreate();
    if (copy) TVXSplineCopy(spline, copy.get());
    return copy;
}

void TVXSplineCopy(TVXSpline* source, TVXSpline* destination) {
    // Copying a spline onto itself has to stop here, since clearing the destination would free the
    // source's vertices before they are read.
    if (!TVX_CHECK_ARGUMENT(source) || !TVX_CHECK_ARGUMENT(destination) || source == destination) return;
    TVXSplineClear(destination);
    if (source->controlVertices && source->vertexCount) {
        destination->controlVertices = copyOf(source->controlVertices, source->vertexCount);
        destination->secondVertices = copyOf(source->secondVertices, source->vertexCount);
        // The count follows the allocation: if the copy failed, the destination is left with no
        // vertices.
        destination->vertexCount = destination->controlVertices ? source->vertexCount : 0;
    }
    destination->closed = source->closed;
    destination->splineType = source->splineType;
}

void TVXSplineClear(TVXSpline* spline) {
    if (!TVX_CHECK_ARGUMENT(spline)) return;
    freeBuffers(spline);
    spline->vertexCount = 0;
    spline->closed = 0;
}

RfTypeRef TVXSplineGetName(TVXSpline* spline) { return spline ? spline->name : nullptr; }
void TVXSplineSetName(TVXSpline* spline, RfTypeRef name) {
    if (!TVX_CHECK_ARGUMENT(spline)) return;
    // Retaining before releasing keeps the name alive when the same object is set again.
    TVXRetain(name);
    TVXRelease(spline->name);
    spline->name = name;
}
uint32_t TVXSplineGetSplineType(TVXSpline* spline) { return spline ? spline->splineType : 0; }
void TVXSplineSetSplineType(TVXSpline* spline, uint32_t type) {
    if (TVX_CHECK_ARGUMENT(spline)) spline->splineType = type;
}
bool TVXSplineGetIsClosed(TVXSpline* spline) { return spline && spline->closed; }
void TVXSplineSetIsClosed(TVXSpline* spline, bool closed) {
    if (TVX_CHECK_ARGUMENT(spline)) spline->closed = closed;
}
uint32_t TVXSplineGetControlVertexCount(TVXSpline* spline) { return spline ? spline->vertexCount : 0; }

// Going from 5 to 3 keeps the first three vertices; going from 2 to 4 adds two at the origin. A
// count of 0, or a failed allocation, leaves no control vertices and a count of 0.
void TVXSplineSetControlVertexCount(TVXSpline* spline, uint32_t count) {
    if (!TVX_CHECK_ARGUMENT(spline)) return;
    const uint32_t old = spline->vertexCount;
    spline->controlVertices = resized(spline->controlVertices, old, count);
    if (spline->secondVertices) spline->secondVertices = resized(spline->secondVertices, old, count);
    TVXFree(spline->evaluation);
    spline->evaluation = nullptr;
    spline->vertexCount = spline->controlVertices ? count : 0;
}

// The array still belongs to the spline: resizing, clearing or copying into it frees the memory
// behind this pointer.
TVXVector3* TVXSplineGetControlVertexes(TVXSpline* spline) { return spline ? spline->controlVertices : nullptr; }

TVXVector3* TVXSplineGetControlVertexAtIndex(TVXSpline* spline, uint32_t index) {
    if (!TVX_CHECK_ARGUMENT(spline) || !TVX_ASSERT_TEXT("index < spline->_vertexCount", index < spline->vertexCount,
                                                        "%s", "TVXSplineGetControlVertexAtIndex: vertex out of bounds"))
        return nullptr;
    return &spline->controlVertices[index];
}

void TVXSplineSetControlVertexAtIndex(TVXSpline* spline, uint32_t index, const TVXVector3* vertex) {
    if (!TVX_CHECK_ARGUMENT(spline) || !TVX_CHECK_ARGUMENT(vertex) ||
        !TVX_ASSERT_TEXT("index < spline->_vertexCount", index < spline->vertexCount, "%s",
                         "TVXSplineSetControlVertexAtIndex: vertex out of bounds"))
        return;
    spline->controlVertices[index] = *vertex;
}

bool TVXSplineEvaluate(TVXSpline* spline, TVXVector3* point, double t) {
    if (!spline || spline->vertexCount == 0 || !spline->controlVertices) return false;
    if (!point) return true;
    const uint32_t n = spline->vertexCount;
    // The scratch belongs to the spline, so evaluations of one spline must not overlap.
    if (!spline->evaluation) spline->evaluation = static_cast<TVXVector3*>(TVXMalloc(sizeof(TVXVector3) * n));
    TVXVector3* p = spline->evaluation;
    if (!p) return false;
    // Each run overwrites the scratch, so it is refilled here and the control vertices stay
    // untouched.
    std::copy(spline->controlVertices, spline->controlVertices + n, p);
    // Each level blends neighbours in place, leaving one value fewer; going upwards reads p[i + 1]
    // before it is overwritten. For x values 0, 4, 4 at t = 0.5, the first level gives 2, 4 and
    // the second 3. A single vertex skips the loop and is returned for any t.
    for (uint32_t level = n - 1; level >= 1; --level)
        for (uint32_t i = 0; i < level; ++i)
            p[i] = {p[i].x + t * (p[i + 1].x - p[i].x), p[i].y + t * (p[i + 1].y - p[i].y),
                    p[i].z + t * (p[i + 1].z - p[i].z)};
    *point = p[0];
    return true;
}
