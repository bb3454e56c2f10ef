/*
 * Computes a two-component value per vertex for the first element of a mesh, and attaches the
 * result to the mesh as a source. An update lists the element's edges, finds the triangles at each
 * edge and joins edges that lie on top of each other; the mesh's cache keeps this topology. It
 * then collects each triangle's border edges in a bit mask, and two passes over the triangles
 * write into one shared Solution. The cache's valid flag decides whether a call recomputes.
 */
#include "engine/utilities/TVXEdgeAntialiasing.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNotificationCenter.h"

namespace {

// Armed at the start of a recomputation and cleared by the first message, so a mesh with many
// unsolvable triangles logs one line per recomputation.
bool gEdgeAALogOnce = false;

void cacheFinalize(RfTypeRef object) {
    auto* c = TVXSelf<TVXEdgeAntialiasingCache>(object);
    TVXRelease(c->edges);
    TVXRelease(c->info);
    c->edges = nullptr;
    c->info = nullptr;
}
Ref<RfString> cacheDescription(RfTypeRef, RfDictionaryRef) {
    return RfStringCreateWithText("<TVXEdgeAntialiasingCache>");
}
Ref<RfString> cacheDebugDescription(RfTypeRef o) { return cacheDescription(o, nullptr); }
const TVXTypeRecord kCacheClass = {0,
                                   "TVXEdgeAntialiasingCache",
                                   nullptr,
                                   nullptr,
                                   cacheFinalize,
                                   nullptr,
                                   nullptr,
                                   cacheDescription,
                                   cacheDebugDescription};

TVXEdgeAntialiasingCache* cacheOf(TVXMesh* mesh) {
    return TVXObjectCast<TVXEdgeAntialiasingCache>(mesh->edgeAntialiasingCache);
}

void postGeometryChange(TVXGeometry* geometry) {
    KsDictionary info;
    info.set("edgeAA", KsValue(1));
    TVXNotificationCenterPostNotification(TVXNotificationCenterGetSharedInstance(), kTVXNotificationGeometryDidChange,
                                          geometry, &info, true);
}

void logOnce(const char* message) {
    if (!gEdgeAALogOnce) return;
    gEdgeAALogOnce = false;
    TVX_LOG_DEBUG("%s", message);
}

constexpr const char* kEdgesFailure = "fail to solve constrains for one or more edges to antialias";

// Two components per vertex and whether each is assigned.
struct Solution {
    // Vertex v has its components at 2 * v and 2 * v + 1, so vertex 3 uses entries 6 and 7. They
    // start as 1 and unassigned; a vertex that no border triangle touches ends as (1, 1).
    std::vector<float> values;
    std::vector<uint8_t> assigned;
    float& at(uint64_t v, int k) { return values[2 * v + k]; }
    bool isFree(uint64_t v, int k, float value) { return !assigned[2 * v + k] || values[2 * v + k] == value; }
    // Fixed at 1: another triangle relies on this component staying away from 0 at this vertex.
    bool blocked(uint64_t v, int k) { return assigned[2 * v + k] && values[2 * v + k] == 1; }
    void set(uint64_t v, int k, float value) {
        values[2 * v + k] = value;
        assigned[2 * v + k] = 1;
    }
    void mark(uint64_t v, int k) { assigned[2 * v + k] = 1; }
};

// The two border edges meet in c and end in a and b. With c at (0, 0), a at (0, 1) and b at (1,
// 0), component 0 is 0 all along c-a and component 1 all along c-b, while both stay above 0 inside
// the triangle. If neighbours have already fixed a or b otherwise, the mirrored assignment is
// tried.
void twoEdges(Solution& s, uint64_t c, uint64_t a, uint64_t b) {
    if (s.blocked(c, 0) && s.blocked(c, 1)) {
        logOnce(kEdgesFailure);
        return;
    }
    s.set(c, 0, 0);
    s.set(c, 1, 0);
    if (s.isFree(a, 0, 0) && s.isFree(a, 1, 1) && s.isFree(b, 0, 1) && s.isFree(b, 1, 0)) {
        s.set(a, 0, 0), s.set(a, 1, 1), s.set(b, 0, 1), s.set(b, 1, 0);
    } else if (s.isFree(a, 0, 1) && s.isFree(a, 1, 0) && s.isFree(b, 0, 0) && s.isFree(b, 1, 1)) {
        s.set(a, 0, 1), s.set(a, 1, 0), s.set(b, 0, 0), s.set(b, 1, 1);
    } else {
        logOnce("fail to solve constrains for one or more 2-edges triangle to antialias");
        s.mark(a, 0), s.mark(a, 1), s.mark(b, 0), s.mark(b, 1);
    }
}

// The border edge is u-v, and w is the opposite corner. One component has to be 0 at u and v but
// not at w, because a component that is 0 at all three corners is 0 across the whole triangle.
// With w at (0, 1), component 1 is therefore the one candidate.
void oneEdge(Solution& s, uint64_t u, uint64_t v, uint64_t w) {
    // Both ends are checked before anything is written, so a refused component leaves no half-made
    // edge and the other can still be tried. Marking w stops a later one-edge triangle from
    // lowering its 1.
    auto zero = [&](int k) {
        if (s.blocked(u, k) || s.blocked(v, k)) return false;
        s.set(u, k, 0);
        s.set(v, k, 0);
        s.mark(w, k);
        return true;
    };
    if (s.at(w, 0) == 0) {
        if (s.at(w, 1) == 0 || !zero(1)) logOnce(kEdgesFailure);
    } else if (s.at(w, 1) == 0) {
        if (!zero(0)) logOnce(kEdgesFailure);
    } else if (!zero(1) && !zero(0)) {
        logOnce(kEdgesFailure);
    }
}

bool samePosition(const TVXVector3& a, const TVXVector3& b) {
    return std::fabs(a.x - b.x) <= 0.000001 && std::fabs(a.y - b.y) <= 0.000001 && std::fabs(a.z - b.z) <= 0.000001;
}

// The edges and their seam-joined triangulation of the mesh's first element.
bool buildTopology(TVXEdgeAntialiasingCache* cache, TVXMesh* mesh, TVXMeshElement* element, TVXMeshSource* vertices) {
    Ref<TVXEdgeArray> edges = TVXEdgeArrayCreateFromMeshElement(mesh, 0);
    if (!edges) return false;
    Ref<TVXTriangulationInfo> info = TVXTriangulationInfoCreateFromMeshElement(element, vertices, edges.get());
    if (!info) return false;
    const int64_t n = TVXEdgeArrayGetCount(edges.get());
    std::vector<TVXVector3> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
    for (int64_t e = 0; e < n; ++e) {
        TVXMeshSourceGetValueAtIndexAsVector3(vertices, &a[size_t(e)], int64_t(edges->edges[e]._vertex[0]));
        TVXMeshSourceGetValueAtIndexAsVector3(vertices, &b[size_t(e)], int64_t(edges->edges[e]._vertex[1]));
    }
    std::vector<int64_t> map(size_t(n), -1);
    for (int64_t e = 0; e < n; ++e) {
        // An edge with one triangle takes as partner the first other edge with the same end
        // positions, in either direction. If edges 4 and 9 are the two sides of a seam, map[4] is
        // 9 and map[9] is 4.
        if (TVXIndexSetGetCount(TVXTriangulationInfoGetFacesAtEdgeIndex(info.get(), e)) != 1) continue;
        for (int64_t o = 0; o < n; ++o) {
            if (o == e) continue;
            if ((samePosition(a[size_t(e)], a[size_t(o)]) && samePosition(b[size_t(e)], b[size_t(o)])) ||
                (samePosition(a[size_t(e)], b[size_t(o)]) && samePosition(b[size_t(e)], a[size_t(o)]))) {
                map[size_t(e)] = o;
                break;
            }
        }
    }
    TVXTriangulationInfoMergeEdgesWithEquivalenceMapTable(info.get(), map.data());
    cache->edges = edges.leak();
    cache->info = info.leak();
    return true;
}

}  // namespace

RfTypeID TVXEdgeAntialiasingCacheGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kCacheClass);
}

TVXEdgeAntialiasingSettings* TVXMeshGetEdgeAntialiasingSettings(TVXMesh* mesh, bool create) {
    if (!TVX_CHECK_ARGUMENT(mesh)) return nullptr;
    if (!mesh->edgeAntialiasingSettings && create) {
        mesh->edgeAntialiasingSettings = new TVXEdgeAntialiasingSettings{};
        mesh->edgeAntialiasingSettings->trimFactor = 1.0f;
    }
    return mesh->edgeAntialiasingSettings;
}

void TVXMeshFreeEdgeAntialiasingCacheIfNeeded(TVXMesh* mesh) {
    if (!TVX_CHECK_ARGUMENT(mesh)) return;
    TVXRelease(mesh->edgeAntialiasingCache);
    mesh->edgeAntialiasingCache = nullptr;
    if (TVXMeshGetSourcesCountForSemantic(mesh, kTVXMeshSourceSemanticEdgeAA) > 0)
        VXTVX_MeshRemoveSourceWithSemanticAndInputSet(mesh, kTVXMeshSourceSemanticEdgeAA, 0);
}

void TVXGeometryUpdateEdgeAntialiasingSettings(TVXGeometry* geometry) {
    if (!TVX_CHECK_ARGUMENT(geometry)) return;
    TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry);
    if (!mesh) return;
    // Clearing the flag keeps the cached edges and triangle sets, and the next update uses them
    // again. After a change of the element's indexes or the vertex positions, the cache has to be
    // freed instead.
    if (TVXEdgeAntialiasingCache* cache = cacheOf(mesh)) cache->valid = 0;
    TVXGeometryUpdateEdgeAntialiasingCacheIfNeeded(geometry, mesh);
}

void TVXGeometryUpdateEdgeAntialiasingCacheIfNeeded(TVXGeometry* geometry, TVXMesh* mesh) {
    if (!TVX_CHECK_ARGUMENT(geometry) || !TVX_CHECK_ARGUMENT(mesh)) return;
    TVXEdgeAntialiasingSettings* settings = mesh->edgeAntialiasingSettings;
    if (!settings) return;
    if (!settings->enabled) {
        TVXMeshFreeEdgeAntialiasingCacheIfNeeded(mesh);
        postGeometryChange(geometry);
        return;
    }
    if (!mesh->edgeAntialiasingCache)
        mesh->edgeAntialiasingCache =
            TVXTypeCreateInstance<TVXEdgeAntialiasingCacheBody>(TVXEdgeAntialiasingCacheGetTypeID()).leak();
    TVXEdgeAntialiasingCache* cache = cacheOf(mesh);
    if (!cache || cache->valid) return;
    gEdgeAALogOnce = true;
    // Set before the checks below, so a mesh that fails them is not tried and logged again until
    // the flag is cleared or the cache is freed.
    cache->valid = 1;
    TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, 0);
    TVXMeshSource* vertices = TVXMeshGetVertexes(mesh);
    const int64_t n = vertices ? VXTVX_MeshSourceGetCount(vertices) : 0;
    if (!element || n <= 0 || TVXMeshElementGetType(element) != kTVXMeshElementTypeTriangles) {
        TVX_LOG_ERROR("edge antialiasing needs a triangle element over vertices");
        return;
    }
    Ref<TVXMeshSource> attribute =
        VXTVX_MeshSourceCreateMutable(nullptr, kTVXMeshSourceSemanticEdgeAA, n, 2, kRfNumberFloat32Type);
    if (!attribute) return;
    TVXMeshSetSourceWithInputSet(mesh, attribute.get(), 0);
    if (!cache->info && !buildTopology(cache, mesh, element, vertices)) return;
    const int64_t triangles = cache->info->triangleCount;
    // Bit k of a mask stands for the edge in slot k of that triangle. Slots fill in ascending edge
    // index, and edges are sorted by lower, then higher vertex, so corners c0 < c1 < c2 have
    // c0-c1, c0-c2 and c1-c2 in slots 0 to 2. Corners 7, 2, 5 give 2-5, 2-7 and 5-7.
    std::vector<uint8_t> borders(size_t(triangles), 0);
    for (int64_t e = 0, edges = TVXEdgeArrayGetCount(cache->edges); e < edges; ++e) {
        TVXIndexSet* faces = TVXTriangulationInfoGetFacesAtEdgeIndex(cache->info, e);
        if (TVXIndexSetGetCount(faces) != 1) continue;
        const uint64_t t = TVXIndexSetGetFirstIndex(faces);
        const int64_t* slots = TVXTriangulationInfoGetEdgesAtFaceIndex(cache->info, int64_t(t));
        for (int k = 0; slots && k < 3; ++k)
            if (slots[k] == e) borders[t] |= uint8_t(1 << k);
    }
    Solution s{std::vector<float>(size_t(2 * n), 1.0f), std::vector<uint8_t>(size_t(2 * n), 0)};
    // The masks match the corners in ascending order only. After the sort c[2] is the largest
    // index, so one comparison covers all three.
    auto sortedCorners = [&](int64_t t, uint64_t c[3]) {
        for (int k = 0; k < 3; ++k) c[k] = TVXMeshElementGetIndexAtPosition(element, uint64_t(3 * t + k));
        std::sort(c, c + 3);
        return c[2] < uint64_t(n);
    };
    for (int64_t t = 0; t < triangles; ++t) {
        uint64_t c[3];
        if (!sortedCorners(t, c)) continue;
        // Mask 3 is c0-c1 with c0-c2, which meet in c0; the edges of mask 5 meet in c1, those of
        // mask 6 in c2. Such a triangle needs both components, so this pass runs before the
        // one-edge pass, which can choose between them.
        if (borders[size_t(t)] == 3) twoEdges(s, c[0], c[1], c[2]);
        if (borders[size_t(t)] == 5) twoEdges(s, c[1], c[0], c[2]);
        if (borders[size_t(t)] == 6) twoEdges(s, c[2], c[0], c[1]);
    }
    for (int64_t t = 0; t < triangles; ++t) {
        uint64_t c[3];
        if (!sortedCorners(t, c)) continue;
        if (borders[size_t(t)] == 1) oneEdge(s, c[0], c[1], c[2]);
        if (borders[size_t(t)] == 2) oneEdge(s, c[0], c[2], c[1]);
        if (borders[size_t(t)] == 4) oneEdge(s, c[1], c[2], c[0]);
    }
    for (int64_t v = 0; v < n; ++v) {
        const TVXVector2 value = {s.values[size_t(2 * v)], s.values[size_t(2 * v + 1)]};
        TVXMeshSourceSetValueAtIndexAsVector2(attribute.get(), &value, v);
    }
    postGeometryChange(geometry);
}
