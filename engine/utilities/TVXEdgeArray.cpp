/*
 * Describes how the triangles of a mesh element connect, and edits them. One part lists the
 * element's undirected edges; a second takes that list and records which triangles lie at each
 * vertex and edge, with edge numbers being positions in the list. Edges that coincide can
 * afterwards be joined through a table. The editor is independent of both: it splits triangles in
 * its own copy of the indexes, appends the new ones at the end, and builds a mesh element from the
 * copy on request.
 */
#include "engine/utilities/TVXEdgeArray.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "engine/core/TVXMeshSource.h"
#include "engine/utilities/TVXTriangleWalk.h"
#include "platform/Rf/RfMutableData.h"

// A vertex that no triangle uses has a null set. The two edge vectors stay empty when no edges
// were given. Edges joined later point to one and the same set object, so a change through one
// would show at the other. In edgesAtFace triangle t has the slots 3 * t to 3 * t + 2, and -1
// marks an unfilled slot.
struct TVXTriangulationInfoData {
    std::vector<Ref<TVXIndexSet>> facesAtVertex;
    std::vector<Ref<TVXIndexSet>> facesAtEdge;
    std::vector<int64_t> edgesAtFace;  // three per triangle
};

namespace {

template <class T>
T* self(RfTypeRef object) {
    return TVXSelf<T>(object);
}

void edgesFinalize(RfTypeRef object) {
    auto* e = self<TVXEdgeArray>(object);
    TVXFree(e->edges);
    e->edges = nullptr;
}
Ref<RfString> edgesDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXEdgeArray>"); }
Ref<RfString> edgesDebugDescription(RfTypeRef o) { return edgesDescription(o, nullptr); }
const TVXTypeRecord kTVXEdgeArrayContextClass = {
    0, "TVXEdgeArray", nullptr, nullptr, edgesFinalize, nullptr, nullptr, edgesDescription, edgesDebugDescription};

void infoFinalize(RfTypeRef object) {
    auto* i = self<TVXTriangulationInfo>(object);
    delete i->data;
    i->data = nullptr;
}
Ref<RfString> infoDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXTriangulationInfo>"); }
Ref<RfString> infoDebugDescription(RfTypeRef o) { return infoDescription(o, nullptr); }
const TVXTypeRecord kTVXTriangulationInfoContextClass = {
    0, "TVXTriangulationInfo", nullptr, nullptr, infoFinalize, nullptr, nullptr, infoDescription, infoDebugDescription};

void editorFinalize(RfTypeRef object) {
    auto* e = self<TVXMeshElementEditor>(object);
    TVXRelease(e->element);
    TVXRelease(e->generated);
    TVXRelease(e->indexes);
    e->element = e->generated = nullptr;
    e->indexes = nullptr;
}
Ref<RfString> editorDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXMeshElementEditor>"); }
Ref<RfString> editorDebugDescription(RfTypeRef o) { return editorDescription(o, nullptr); }
const TVXTypeRecord kTVXMeshElementEditorContextClass = {0,       "TVXMeshElementEditor", nullptr,
                                                         nullptr, editorFinalize,         nullptr,
                                                         nullptr, editorDescription,      editorDebugDescription};

// A capacity of 0 or less succeeds without a buffer, so an element without triangles gives an
// empty array and not a failure.
bool storeEdges(TVXEdgeArray* array, int64_t capacity) {
    if (capacity <= 0) return true;
    array->edges = static_cast<TVXEdge*>(TVXMalloc(size_t(capacity) * sizeof(TVXEdge)));
    if (!array->edges) return false;
    array->capacity = capacity;
    return true;
}

// The generated element is a snapshot of the indexes, so every edit has to drop it before changing
// them. This gives up the editor's reference: a caller who needs the element beyond the next edit
// must retain it.
void dropGenerated(TVXMeshElementEditor* e) {
    TVXRelease(e->generated);
    e->generated = nullptr;
}

bool validTriangle(TVXMeshElementEditor* e, int64_t triangle, const char* message) {
    if (triangle >= 0 && triangle < e->triangleCount) return true;
    TVX_LOG_ERROR("%s", message);
    return false;
}

// Room for `extra` more triangles; the capacity given at creation is only a hint.
int64_t appendTriangles(TVXMeshElementEditor* e, int64_t extra) {
    // The count rises before the new corners are written, because _TVXMeshElementEditorSetIndex
    // ignores triangles at or past triangleCount. With 10 triangles, 2 extra and 2-byte indexes
    // the data grows by 12 bytes and the result is 10. The caller must then fill triangles 10 and
    // 11.
    const int64_t first = e->triangleCount;
    RfDataIncreaseLength(e->indexes, RfIndex(extra * 3 * e->bytesPerIndex));
    e->triangleCount += extra;
    return first;
}

void setTriangle(TVXMeshElementEditor* e, int64_t t, uint64_t a, uint64_t b, uint64_t c) {
    _TVXMeshElementEditorSetIndex(e, t, 0, a);
    _TVXMeshElementEditorSetIndex(e, t, 1, b);
    _TVXMeshElementEditorSetIndex(e, t, 2, c);
}

}  // namespace

RfTypeID TVXEdgeArrayGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTVXEdgeArrayContextClass);
}

Ref<TVXEdgeArray> TVXEdgeArrayCreateMutableWithCapacity(int64_t capacity) {
    Ref<TVXEdgeArray> array = TVXTypeCreateInstance<TVXEdgeArrayBody>(TVXEdgeArrayGetTypeID());
    if (!array || !storeEdges(array.get(), capacity)) return nullptr;
    return array;
}

// Each triangle gives three pairs with the lower vertex first, so an edge that two triangles walk
// in opposite directions becomes one entry after sorting. Triangles (0, 1, 2) and (2, 1, 3) give
// six pairs and five edges: 0-1, 0-2, 1-2, 1-3, 2-3. The edge antialiasing code depends on this
// order when it matches edge slots to sorted corners.
Ref<TVXEdgeArray> TVXEdgeArrayCreateFromMeshElement(TVXMesh* mesh, int64_t elementIndex) {
    if (!TVX_CHECK_ARGUMENT(mesh)) return nullptr;
    TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, elementIndex);
    if (!element) return nullptr;
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    pairs.reserve(size_t(TVXMeshElementGetCount(element)) * 3);
    TVXForEachTriangle(element, [&](uint64_t, uint32_t i0, uint32_t i1, uint32_t i2) {
        for (auto [a, b] : {std::pair{i0, i1}, std::pair{i1, i2}, std::pair{i0, i2}})
            pairs.emplace_back(std::min(a, b), std::max(a, b));
    });
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    Ref<TVXEdgeArray> array = TVXEdgeArrayCreateMutableWithCapacity(int64_t(pairs.size()));
    if (!array) return nullptr;
    for (const auto& [a, b] : pairs) TVXEdgeArrayAddEdge(array.get(), a, b);
    return array;
}

// The pointer leads into the array's own buffer, which is allocated once and freed with the array.
const TVXEdge* TVXEdgeArrayGetEdges(TVXEdgeArray* edges) {
    if (!TVX_CHECK_ARGUMENT(edges)) return nullptr;
    return edges->edges;
}

int64_t TVXEdgeArrayGetCount(TVXEdgeArray* edges) {
    if (!TVX_CHECK_ARGUMENT(edges)) return 0;
    return edges->_count;
}

TVXEdge TVXEdgeArrayGetEdgeAtIndex(TVXEdgeArray* edges, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(edges)) return {{0, 0}};
    if (!TVX_ASSERT_TEXT("index < edges->_count", index >= 0 && index < edges->_count,
                         "TVXEdgeArrayGetEdgeAtIndex index out of bounds"))
        return {{0, 0}};
    return edges->edges[index];
}

// The buffer doesn't grow: an edge past the capacity is logged and dropped. The ends are stored as
// given, without ordering them or looking for duplicates.
void TVXEdgeArrayAddEdge(TVXEdgeArray* edges, uint64_t first, uint64_t second) {
    if (!TVX_CHECK_ARGUMENT(edges)) return;
    if (edges->_count >= edges->capacity) {
        TVX_LOG_ERROR("TVXEdgeArrayAddEdge out of capacity");
        return;
    }
    edges->edges[edges->_count++] = {{first, second}};
}

RfTypeID TVXTriangulationInfoGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTVXTriangulationInfoContextClass);
}

// The first walk enters each triangle in the sets of its corners, leaving out corners past the
// vertex count. The edges are optional; without them the result answers questions about vertices,
// and the two edge getters return null.
Ref<TVXTriangulationInfo> TVXTriangulationInfoCreateFromMeshElement(TVXMeshElement* element, TVXMeshSource* vertices,
                                                                    TVXEdgeArray* edges) {
    if (!TVX_CHECK_ARGUMENT(element) || !TVX_CHECK_ARGUMENT(vertices)) return nullptr;
    const int64_t vertexCount = VXTVX_MeshSourceGetCount(vertices);
    if (vertexCount <= 0) return nullptr;
    Ref<TVXTriangulationInfo> info = TVXTypeCreateInstance<TVXTriangulationInfoBody>(TVXTriangulationInfoGetTypeID());
    if (!info) return nullptr;
    info->data = new TVXTriangulationInfoData;
    TVXTriangulationInfoData& d = *info->data;
    d.facesAtVertex.resize(size_t(vertexCount));
    info->vertexCount = vertexCount;
    int64_t triangles = 0;
    TVXForEachTriangle(element, [&](uint64_t t, uint32_t a, uint32_t b, uint32_t c) {
        triangles = int64_t(t) + 1;
        for (uint32_t v : {a, b, c}) {
            if (v >= uint64_t(vertexCount)) continue;
            if (!d.facesAtVertex[v]) d.facesAtVertex[v] = TVXIndexSetCreateMutable();
            TVXIndexSetAddIndex(d.facesAtVertex[v].get(), t);
        }
    });
    info->triangleCount = triangles;
    const int64_t edgeCount = edges ? TVXEdgeArrayGetCount(edges) : 0;
    if (edgeCount == 0) return info;
    info->edgeCount = edgeCount;
    d.facesAtEdge.resize(size_t(edgeCount));
    d.edgesAtFace.assign(size_t(triangles) * 3, -1);
    std::vector<uint8_t> used(size_t(triangles), 0);
    for (int64_t e = 0; e < edgeCount; ++e) {
        const TVXEdge edge = edges->edges[e];
        TVXIndexSet* a = edge._vertex[0] < uint64_t(vertexCount) ? d.facesAtVertex[edge._vertex[0]].get() : nullptr;
        TVXIndexSet* b = edge._vertex[1] < uint64_t(vertexCount) ? d.facesAtVertex[edge._vertex[1]].get() : nullptr;
        // A triangle lies at an edge when it is in the sets of both ends. For triangles (0, 1, 2)
        // and (2, 1, 3), vertices 1 and 2 both have {0, 1}, so edge 1-2 gets {0, 1}; vertex 0 has
        // {0}, so edge 0-1 gets {0}. The slots of the two triangles become 0, 1, 2 and 2, 3, 4.
        d.facesAtEdge[e] = TVXIndexSetCreateIntersectionOfIndexSets(a, b);
        TVXIndexSet* faces = d.facesAtEdge[e].get();
        for (uint64_t f = TVXIndexSetGetFirstIndex(faces); f != kTVXIndexNotFound && f < uint64_t(triangles);
             f = TVXIndexSetGetIndexGreaterThanIndex(faces, f)) {
            // A triangle has three slots, and a fourth edge, as a list with duplicates can bring,
            // would land in the slots of the next triangle. The second test skips it whatever the
            // assertion returns.
            if (!TVX_ASSERT_TEXT("edgeIndexesPerFaceCounter[j] <= 2", used[f] <= 2,
                                 "TVXTriangulationInfoCreateFromMeshElement - edge out of bounds") ||
                used[f] > 2)
                continue;
            d.edgesAtFace[3 * f + used[f]++] = e;
        }
    }
    return info;
}

// Null means an index out of range or a vertex without triangles. The set still belongs to the
// info object.
TVXIndexSet* TVXTriangulationInfoGetFacesAtVertexIndex(TVXTriangulationInfo* info, int64_t vertex) {
    if (!TVX_CHECK_ARGUMENT(info) || vertex < 0 || vertex >= int64_t(info->data->facesAtVertex.size())) return nullptr;
    return info->data->facesAtVertex[size_t(vertex)].get();
}

TVXIndexSet* TVXTriangulationInfoGetFacesAtEdgeIndex(TVXTriangulationInfo* info, int64_t edge) {
    if (!TVX_CHECK_ARGUMENT(info) || edge < 0 || edge >= int64_t(info->data->facesAtEdge.size())) return nullptr;
    return info->data->facesAtEdge[size_t(edge)].get();
}

// Points at three consecutive slots inside the info object, in ascending edge index, with -1 in
// those left unfilled.
const int64_t* TVXTriangulationInfoGetEdgesAtFaceIndex(TVXTriangulationInfo* info, int64_t triangle) {
    if (!TVX_CHECK_ARGUMENT(info) || triangle < 0 || 3 * triangle >= int64_t(info->data->edgesAtFace.size()))
        return nullptr;
    return &info->data->edgesAtFace[size_t(3 * triangle)];
}

// The map needs one entry per edge, with -1 for no partner. A pair is joined at its lower index:
// with map[4] = 9 and map[9] = 4, edge 4 does the work and edge 9 is skipped, so an entry that
// only points to a lower edge has no effect. The slots in edgesAtFace stay as they are, and each
// triangle keeps its own side of the seam.
void TVXTriangulationInfoMergeEdgesWithEquivalenceMapTable(TVXTriangulationInfo* info, const int64_t* map) {
    if (!TVX_CHECK_ARGUMENT(info) || !TVX_CHECK_ARGUMENT(map)) return;
    std::vector<Ref<TVXIndexSet>>& sets = info->data->facesAtEdge;
    for (int64_t e = 0; e < int64_t(sets.size()); ++e) {
        const int64_t m = map[e];
        if (m == -1 || m <= e || m >= int64_t(sets.size())) continue;
        Ref<TVXIndexSet> shared = TVXIndexSetCreateUnionOfIndexSets(sets[size_t(e)].get(), sets[size_t(m)].get());
        sets[size_t(e)] = shared;
        sets[size_t(m)] = shared;
    }
}

RfTypeID TVXMeshElementEditorGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTVXMeshElementEditorContextClass);
}

Ref<TVXMeshElementEditor> TVXMeshElementEditorCreate() {
    return TVXTypeCreateInstance<TVXMeshElementEditorBody>(TVXMeshElementEditorGetTypeID());
}

Ref<TVXMeshElementEditor> TVXMeshElementEditorCreateWithMeshElementAndCapacity(TVXMeshElement* element,
                                                                               int64_t capacity) {
    if (!TVX_CHECK_ARGUMENT(element)) return nullptr;
    if (TVXMeshElementGetType(element) != kTVXMeshElementTypeTriangles) {
        TVX_LOG_ERROR("TVXMeshElementEditorCreateWithMeshElement: mesh element is not a triangle array");
        return nullptr;
    }
    Ref<TVXMeshElementEditor> editor = TVXMeshElementEditorCreate();
    if (!editor) return nullptr;
    uint32_t width = 0;
    RfTypeRef data = VXTVX_MeshElementGetIndexes(element, &width);
    const int64_t triangles = TVXMeshElementGetCount(element);
    // Three indexes per triangle: 12 triangles with 2-byte indexes need 72 bytes. Shorter data is
    // refused, since the copy below reads this many bytes.
    const RfIndex needed = RfIndex(triangles * 3 * width);
    if (!data || RfDataGetLength(data) < needed) {
        TVX_LOG_ERROR("TVXMeshElementEditorCreateWithMeshElement: the element's indexes are missing");
        return nullptr;
    }
    editor->element = TVXRetain(element);
    editor->bytesPerIndex = width;
    editor->triangleCount = triangles;
    // The capacity counts all triangles, not the additional ones, so a value below the present
    // count gives way to the needed size.
    const RfIndex hint = capacity > 0 ? RfIndex(capacity * 3 * width) : 0;
    editor->indexes = RfDataCreateMutable(kRfAllocatorDefault, std::max(hint, needed)).leak();
    RfDataSetLength(editor->indexes, needed);
    if (needed > 0) std::memcpy(RfDataGetMutableBytePtr(editor->indexes), RfDataGetBytePtr(data), size_t(needed));
    return editor;
}

Ref<TVXMeshElementEditor> TVXMeshElementEditorCreateWithMeshElement(TVXMeshElement* element) {
    return TVXMeshElementEditorCreateWithMeshElementAndCapacity(element, 0);
}

int64_t TVXMeshElementEditorGetTriangleCount(TVXMeshElementEditor* editor) {
    if (!TVX_CHECK_ARGUMENT(editor)) return 0;
    return editor->triangleCount;
}

// UINT64_MAX stands for a bad argument, absent indexes or an unknown width. With 2-byte indexes,
// corner 1 of triangle 4 is index 13 and starts at byte 26. The memcpy reads work at any
// alignment.
uint64_t TVXMeshElementEditorGetIndex(TVXMeshElementEditor* e, int64_t triangle, int corner) {
    if (!TVX_CHECK_ARGUMENT(e) || !e->indexes || triangle < 0 || triangle >= e->triangleCount || corner < 0 ||
        corner > 2)
        return UINT64_MAX;
    const uint8_t* at = RfDataGetBytePtr(e->indexes) + size_t(e->bytesPerIndex) * size_t(3 * triangle + corner);
    switch (e->bytesPerIndex) {
        case 1: return *at;
        case 2: {
            uint16_t v;
            std::memcpy(&v, at, 2);
            return v;
        }
        case 4: {
            uint32_t v;
            std::memcpy(&v, at, 4);
            return v;
        }
        case 8: {
            uint64_t v;
            std::memcpy(&v, at, 8);
            return v;
        }
        default: TVX_LOG_ERROR("_TVXMeshElementEditorSetIndex unknown bytes per index"); return UINT64_MAX;
    }
}

// The index is cut to the element's width, so new vertices must fit it: 70000 in 2 bytes would be
// stored as 4464. Positions out of range are ignored without a message.
void _TVXMeshElementEditorSetIndex(TVXMeshElementEditor* e, int64_t triangle, int corner, uint64_t index) {
    if (!TVX_CHECK_ARGUMENT(e) || !e->indexes || triangle < 0 || triangle >= e->triangleCount || corner < 0 ||
        corner > 2)
        return;
    uint8_t* at = RfDataGetMutableBytePtr(e->indexes) + size_t(e->bytesPerIndex) * size_t(3 * triangle + corner);
    switch (e->bytesPerIndex) {
        case 1: *at = uint8_t(index); break;
        case 2: {
            const uint16_t v = uint16_t(index);
            std::memcpy(at, &v, 2);
            break;
        }
        case 4: {
            const uint32_t v = uint32_t(index);
            std::memcpy(at, &v, 4);
            break;
        }
        case 8: std::memcpy(at, &index, 8); break;
        default: TVX_LOG_ERROR("_TVXMeshElementEditorSetIndex unknown bytes per index");
    }
}

// Joins the inner point p to the corners, giving (a, p, c) in the old place and (a, b, p) and (p,
// b, c) at the end, all with the old winding. The corners are read first because the old triangle
// is overwritten. The result is the index of the first new triangle, or -1.
int64_t TVXMeshElementEditorSplitTriangleAtIndex(TVXMeshElementEditor* e, int64_t triangle, uint64_t p) {
    if (!TVX_CHECK_ARGUMENT(e)) return -1;
    dropGenerated(e);
    if (!validTriangle(e, triangle, "TVXMeshElementEditorSplitTriangleAtIndex: triangleIndex out of bounds")) return -1;
    const uint64_t a = TVXMeshElementEditorGetIndex(e, triangle, 0), b = TVXMeshElementEditorGetIndex(e, triangle, 1),
                   c = TVXMeshElementEditorGetIndex(e, triangle, 2);
    const int64_t first = appendTriangles(e, 2);
    setTriangle(e, triangle, a, p, c);
    setTriangle(e, first, a, b, p);
    setTriangle(e, first + 1, p, b, c);
    return first;
}

// Edge 0 is a-b, edge 1 is b-c and edge 2 is c-a, and p must lie on the chosen one. Only this
// triangle changes; a neighbour across the edge needs its own call with the same p, or the two no
// longer share their edges.
int64_t TVXMeshElementEditorSplitTriangleEdgeAtIndex(TVXMeshElementEditor* e, int64_t triangle, uint64_t p, int edge) {
    if (!TVX_CHECK_ARGUMENT(e)) return -1;
    dropGenerated(e);
    if (!validTriangle(e, triangle, "TVXMeshElementEditorSplitTriangleAtIndex: triangleIndex out of bounds")) return -1;
    if (edge < 0 || edge > 2) {
        TVX_LOG_ERROR("TVXMeshElementEditorSplitTriangleEdgeAtIndex: no edge %d", int64_t(edge));
        return -1;
    }
    const uint64_t a = TVXMeshElementEditorGetIndex(e, triangle, 0), b = TVXMeshElementEditorGetIndex(e, triangle, 1),
                   c = TVXMeshElementEditorGetIndex(e, triangle, 2);
    const int64_t added = appendTriangles(e, 1);
    if (edge == 0) {
        setTriangle(e, triangle, a, p, c);
        setTriangle(e, added, p, b, c);
    } else if (edge == 1) {
        setTriangle(e, triangle, a, b, p);
        setTriangle(e, added, a, p, c);
    } else {
        setTriangle(e, triangle, a, b, p);
        setTriangle(e, added, p, b, c);
    }
    return added;
}

// Makes four triangles from the points on the three sides; mind the argument order, with side c-a
// first. The old place keeps the part at corner a. With 10 triangles before the call, the part at
// c becomes 10, the middle one 11 and the part at b 12.
void TVXMeshElementEditorSubdivideTriangleAtIndex(TVXMeshElementEditor* e, int64_t triangle, uint64_t mCA, uint64_t mAB,
                                                  uint64_t mBC) {
    if (!TVX_CHECK_ARGUMENT(e)) return;
    dropGenerated(e);
    if (!validTriangle(e, triangle, "TVXMeshElementEditorSubdivideTriangleAtIndex: triangleIndex out of bounds"))
        return;
    const uint64_t a = TVXMeshElementEditorGetIndex(e, triangle, 0), b = TVXMeshElementEditorGetIndex(e, triangle, 1),
                   c = TVXMeshElementEditorGetIndex(e, triangle, 2);
    const int64_t first = appendTriangles(e, 3);
    setTriangle(e, triangle, a, mAB, mCA);
    setTriangle(e, first, mCA, mBC, c);
    setTriangle(e, first + 1, mCA, mAB, mBC);
    setTriangle(e, first + 2, mAB, b, mBC);
}

// Repeated calls without an edit between them return the same element. The editor owns it and the
// caller gets no reference of its own. The source element contributes its double-sided flag, which
// is why the editor retains it.
TVXMeshElement* TVXMeshElementEditorGenerateMeshElement(TVXMeshElementEditor* e) {
    if (!TVX_CHECK_ARGUMENT(e) || !e->indexes) return nullptr;
    if (e->generated) return e->generated;
    Ref<TVXMeshElement> element = VXTVX_MeshElementCreate();
    TVXMeshElementSetType(element.get(), kTVXMeshElementTypeTriangles);
    if (e->element) TVXMeshElementSetDoubleSided(element.get(), TVXMeshElementGetDoubleSided(e->element));
    TVXMeshElementSetCount(element.get(), uint32_t(e->triangleCount));
    // The element gets its own copy, so later edits don't reach an element that was already handed
    // out.
    Ref<RfData> copy = RfDataCreateCopy(kRfAllocatorDefault, e->indexes);
    VXTVX_MeshElementSetIndexes(element.get(), copy.get(), e->bytesPerIndex);
    e->generated = element.leak();
    return e->generated;
}
