/*
 * Walks the triangles of a mesh to derive per-vertex normals and texture tangents, and rebuilds
 * vertex sources in cheaper layouts. The normal and tangent builders share one pattern: read the
 * sources into arrays, add each triangle's contribution to its three corners, then normalise the
 * sums once the walk is over. Normals come either as a new source or written over an existing
 * mutable one. Tangents need positions, normals and texture coordinates to be there first, and the
 * mesh and geometry entry points check for those before starting. The remaining functions leave
 * the geometry as it is and change only its storage, by interleaving all sources into one buffer
 * or narrowing float normals and colours to bytes.
 */
#include "engine/utilities/TVXNormals.h"

#include <cmath>
#include <vector>

#include "engine/core/TVXMaterialProperties.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXSourceAccessor.h"
#include "engine/math/TVXGeometry.h"
#include "engine/math/TVXVector.h"
#include "engine/utilities/TVXTriangleWalk.h"
#include "platform/Rf/RfMutableData.h"

namespace {

// The component type that counts as float here. Overwriting normals demands it, and the narrowing
// pass converts only sources that report it, so a source already narrowed to bytes is passed over.
constexpr RfIndex kFloatValueType = 12;

std::vector<TVXVector3> positionsOf(TVXMeshSource* source) { return TVXReadSourceValues<TVXVector3>(source, 3); }

std::vector<TVXVector2> pairsOf(TVXMeshSource* source) { return TVXReadSourceValues<TVXVector2>(source, 2); }

// Accepts lists and strips alike, because TVXForEachTriangle is used on both and hands over three
// vertex indices per triangle either way.
bool isTriangles(TVXMeshElement* element) {
    const uint32_t type = TVXMeshElementGetType(element);
    return type == kTVXMeshElementTypeTriangles || type == kTVXMeshElementTypeTriangleStrip;
}

TVXVector3 cross(TVXVector3 a, TVXVector3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
TVXFloat dot(TVXVector3 a, TVXVector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
TVXVector3 sub(TVXVector3 a, TVXVector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// A zero vector comes back unchanged instead of dividing by zero, and so does one whose length is
// NaN, since the comparison is then false. Callers rely on the first case to keep untouched sums
// at zero. Example: (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8).
TVXVector3 normalised(TVXVector3 v) {
    const TVXFloat length = std::sqrt(dot(v, v));
    return length > 0 ? TVXVector3{v.x / length, v.y / length, v.z / length} : v;
}

// Any unit vector perpendicular to n (the x axis for a zero n).
TVXVector3 perpendicular(TVXVector3 n) {
    if (dot(n, n) == 0) return {1, 0, 0};
    // Crossing n with an axis it nearly lies along would give almost nothing to normalise, so y
    // takes over once |n.x| reaches 0.9. For n = (1, 0, 0) the result is (1, 0, 0) × (0, 1, 0) =
    // (0, 0, 1). The threshold supposes that n has unit length.
    const TVXVector3 axis = std::fabs(n.x) < 0.9 ? TVXVector3{1, 0, 0} : TVXVector3{0, 1, 0};
    return normalised(cross(n, axis));
}

bool finite(TVXVector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The normalised sums of the unit normals of the triangles at each vertex.
std::vector<TVXVector3> smoothNormals(TVXMeshSource* vertices, TVXMeshElement* element) {
    const std::vector<TVXVector3> p = positionsOf(vertices);
    std::vector<TVXVector3> sums(p.size(), TVXVector3{0, 0, 0});
    TVXForEachTriangle(element, [&](uint64_t, uint32_t a, uint32_t b, uint32_t c) {
        // An index beyond the positions drops the whole triangle; without this the reads of p and
        // the writes to sums would leave their arrays.
        if (a >= p.size() || b >= p.size() || c >= p.size()) return;
        // The unit face normal (p1 − p0) × (p2 − p0); zero for a degenerate triangle.
        const TVXVector3 n = normalised(cross(sub(p[b], p[a]), sub(p[c], p[a])));
        // Each face adds a unit vector, so a large triangle weighs no more than a small one. Faces
        // with normals (0, 0, 1) and (1, 0, 0) sum to (1, 0, 1), which ends as about (0.707, 0,
        // 0.707).
        for (uint32_t corner : {a, b, c}) {
            TVXVector3& sum = sums[corner];
            sum.x += n.x, sum.y += n.y, sum.z += n.z;
        }
    });
    // Normalising has to wait until every triangle has been added. A vertex that no triangle uses
    // still holds zero and keeps it.
    for (TVXVector3& n : sums) n = normalised(n);
    return sums;
}

}  // namespace

// Works in two phases: the face normals are first summed in a local array, and the normal source
// is written only after the walk, so a refused argument leaves it untouched. Unlike smoothNormals,
// the face normal comes from TVXTriangle3Normal.
bool TVXUnifyNormalsWithGeometry(TVXMeshSource* vertices, TVXMeshElement* element, TVXMeshSource* normals) {
    if (!TVX_CHECK_ARGUMENT(vertices) || !TVX_CHECK_ARGUMENT(element) || !TVX_CHECK_ARGUMENT(normals)) return false;
    const int64_t count = VXTVX_MeshSourceGetCount(vertices);
    if (count <= 0) return false;
    // Each check stops the work: writing past a shorter or narrower source would corrupt memory.
    if (!TVX_ASSERT_TEXT("element is triangles", isTriangles(element),
                         "TVXUnifyNormalsFromGeometry can only process triangles") ||
        !TVX_ASSERT_TEXT("normal count == vertex count", VXTVX_MeshSourceGetCount(normals) == count,
                         "TVXUnifyNormalsFromGeometry normal count doesn't match vertex count") ||
        !TVX_ASSERT_TEXT("components == 3", VXTVX_MeshSourceGetComponentsCountPerValue(normals) == 3,
                         "TVXUnifyNormalsFromGeometry component count per value not supported") ||
        !TVX_ASSERT_TEXT("float components", VXTVX_MeshSourceGetComponentsValueType(normals) == kFloatValueType,
                         "TVXUnifyNormalsFromGeometry format not supported") ||
        !TVX_ASSERT_TEXT("mutable normals", TVXMeshSourceIsMutable(normals),
                         "TVXUnifyNormalsFromGeometry the normal source is not mutable"))
        return false;
    const std::vector<TVXVector3> p = positionsOf(vertices);
    std::vector<TVXVector3> sums(p.size(), TVXVector3{0, 0, 0});
    TVXForEachTriangle(element, [&](uint64_t, uint32_t a, uint32_t b, uint32_t c) {
        if (a >= p.size() || b >= p.size() || c >= p.size()) return;
        const TVXTriangle3 triangle = {p[a], p[b], p[c]};
        TVXVector3 n;
        TVXTriangle3Normal(&triangle, &n);
        for (uint32_t corner : {a, b, c})
            sums[corner] = {sums[corner].x + n.x, sums[corner].y + n.y, sums[corner].z + n.z};
    });
    // Opposite faces can cancel to a zero sum, which normalised passes through, so such a vertex
    // is given a zero normal.
    for (size_t i = 0; i < sums.size(); ++i) {
        const TVXVector3 n = normalised(sums[i]);
        TVXMeshSourceSetValueAtIndexAsVector3(normals, &n, int64_t(i));
    }
    return true;
}

Ref<TVXMeshSource> TVXCreateNormalsWithGeometry(TVXMeshSource* vertices, TVXMeshElement* element) {
    if (!TVX_CHECK_ARGUMENT(vertices) || !TVX_CHECK_ARGUMENT(element)) return nullptr;
    const int64_t count = VXTVX_MeshSourceGetCount(vertices);
    if (count <= 0) return nullptr;
    if (!TVX_ASSERT_TEXT("element is triangles", isTriangles(element),
                         "TVXUnifyNormalsFromGeometry can only process triangles"))
        return nullptr;
    const std::vector<TVXVector3> sums = smoothNormals(vertices, element);
    // Three floats per vertex, tightly packed: vertex i occupies values 3i to 3i + 2, the layout
    // the new source is created with below.
    std::vector<float> values(3 * sums.size());
    for (size_t i = 0; i < sums.size(); ++i) {
        values[3 * i] = float(sums[i].x);
        values[3 * i + 1] = float(sums[i].y);
        values[3 * i + 2] = float(sums[i].z);
    }
    Ref<RfData> data = RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(values.data()),
                                    RfIndex(values.size() * sizeof(float)));
    return VXTVX_MeshSourceCreate(data.get(), kTVXMeshSourceSemanticNormal, count, 3, kRfNumberFloat32Type);
}

// Runs in two passes. The first solves each triangle for the directions in which s and t grow and
// adds them to its corners; the second makes each vertex's s direction perpendicular to its normal
// and records on which side the t direction lies.
Ref<TVXMeshSource> TVXCreateTexTangentWithGeometry(TVXMesh* mesh, TVXMeshSource* vertices, TVXMeshSource* normals,
                                                   TVXMeshSource* coordinates) {
    if (!TVX_CHECK_ARGUMENT(mesh) || !TVX_CHECK_ARGUMENT(vertices) || !TVX_CHECK_ARGUMENT(normals) ||
        !TVX_CHECK_ARGUMENT(coordinates))
        return nullptr;
    const int64_t count = VXTVX_MeshSourceGetCount(vertices);
    // Both passes index normals and coordinates by vertex, so these sources may be longer than the
    // vertices but not shorter.
    if (count <= 0 || VXTVX_MeshSourceGetCount(normals) < count || VXTVX_MeshSourceGetCount(coordinates) < count ||
        VXTVX_MeshSourceGetComponentsCountPerValue(coordinates) < 2 ||
        VXTVX_MeshSourceGetComponentsCountPerValue(normals) < 3) {
        TVX_LOG_ERROR("TVXCreateTexTangentWithGeometry: the sources do not match the vertices");
        return nullptr;
    }
    const std::vector<TVXVector3> p = positionsOf(vertices), normal = positionsOf(normals);
    const std::vector<TVXVector2> w = pairsOf(coordinates);
    const size_t n = size_t(count);
    // Four floats per vertex in both arrays. The fourth stays zero during the sums; in tangents it
    // receives the handedness at the end.
    std::vector<float> tangents(4 * n, 0.0f), bitangents(4 * n, 0.0f);
    bool walked = false;
    for (int64_t e = 0, elements = TVXMeshGetElementsCount(mesh); e < elements; ++e) {
        TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, e);
        // Elements of other types, such as lines, are skipped rather than refused, so a mixed mesh
        // still gets tangents from its triangles.
        if (!isTriangles(element)) continue;
        walked = true;
        TVXForEachTriangle(element, [&](uint64_t, uint32_t i1, uint32_t i2, uint32_t i3) {
            if (i1 >= n || i2 >= n || i3 >= n) return;
            const TVXFloat x1 = p[i2].x - p[i1].x, x2 = p[i3].x - p[i1].x;
            const TVXFloat y1 = p[i2].y - p[i1].y, y2 = p[i3].y - p[i1].y;
            const TVXFloat z1 = p[i2].z - p[i1].z, z2 = p[i3].z - p[i1].z;
            const TVXFloat s1 = w[i2].x - w[i1].x, s2 = w[i3].x - w[i1].x;
            const TVXFloat t1 = w[i2].y - w[i1].y, t2 = w[i3].y - w[i1].y;
            // Both edges satisfy edge = s · S + t · T, and this is the determinant of that 2 × 2
            // system. Example: positions (0, 0, 0), (2, 0, 0), (0, 2, 0) with coordinates (0, 0),
            // (1, 0), (0, 1) give s1 = 1, t1 = 0, s2 = 0, t2 = 1, so the determinant is 1, sdir is
            // (2, 0, 0) and tdir is (0, 2, 0).
            const TVXFloat determinant = s1 * t2 - s2 * t1;
            // Collinear texture coordinates give no direction: the triangle would only add
            // infinities.
            if (determinant == 0 || !std::isfinite(determinant)) return;
            const TVXFloat r = 1 / determinant;
            const TVXVector3 sdir = {(t2 * x1 - t1 * x2) * r, (t2 * y1 - t1 * y2) * r, (t2 * z1 - t1 * z2) * r};
            const TVXVector3 tdir = {(s1 * x2 - s2 * x1) * r, (s1 * y2 - s2 * y1) * r, (s1 * z2 - s2 * z1) * r};
            // A tiny but nonzero determinant can still overflow the reciprocal. One infinite term
            // would spoil the sums of all three corners for good, so the triangle is left out.
            if (!finite(sdir) || !finite(tdir)) return;
            // The directions are added without normalising, so a triangle whose texture is
            // stretched over more space pulls harder on the shared tangent.
            for (uint32_t corner : {i1, i2, i3}) {
                float* t = &tangents[4 * corner];
                float* b = &bitangents[4 * corner];
                t[0] += float(sdir.x), t[1] += float(sdir.y), t[2] += float(sdir.z);
                b[0] += float(tdir.x), b[1] += float(tdir.y), b[2] += float(tdir.z);
            }
        });
    }
    // Without a single triangle element there is nothing to derive tangents from, and the fallback
    // below would otherwise invent one for each vertex.
    if (!walked) return nullptr;
    for (size_t a = 0; a < n; ++a) {
        const TVXVector3 N = normal[a];
        const TVXVector3 t = {tangents[4 * a], tangents[4 * a + 1], tangents[4 * a + 2]};
        const TVXVector3 b = {bitangents[4 * a], bitangents[4 * a + 1], bitangents[4 * a + 2]};
        const TVXFloat along = dot(N, t);
        // Removes the part of t along the normal, which supposes a unit N. With N = (0, 0, 1) and
        // t = (3, 0, 4), along is 4, (3, 0, 0) remains and the tangent is (1, 0, 0).
        TVXVector3 tangent = normalised({t.x - N.x * along, t.y - N.y * along, t.z - N.z * along});
        // Tells mirrored texture coordinates apart. In the example above with N = (0, 0, 1), N × t
        // is (0, 2, 0) and agrees with b, giving 1; with s negated, t becomes (-2, 0, 0) while b
        // stays, giving -1.
        float handedness = dot(cross(N, t), b) < 0 ? -1.0f : 1.0f;
        // Reached when no triangle contributed, when contributions cancelled, or when t ran
        // exactly along the normal. N is normalised first because perpendicular compares its x
        // against a fixed threshold.
        if (dot(tangent, tangent) == 0 || !finite(tangent)) {
            tangent = perpendicular(normalised(N));
            handedness = 1;
        }
        tangents[4 * a] = float(tangent.x);
        tangents[4 * a + 1] = float(tangent.y);
        tangents[4 * a + 2] = float(tangent.z);
        tangents[4 * a + 3] = handedness;
    }
    Ref<RfData> data = RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(tangents.data()),
                                    RfIndex(tangents.size() * sizeof(float)));
    return VXTVX_MeshSourceCreateMutable(data.get(), kTVXMeshSourceSemanticTexTangent, count, 4, kRfNumberFloat32Type);
}

bool VXTVX_MeshCreateTextureTangentsIfNeeded(TVXMesh* mesh) {
    if (!TVX_CHECK_ARGUMENT(mesh)) return false;
    // One existing tangent source is enough to stop, even if other coordinate sets have none.
    if (TVXMeshGetSourcesCountForSemantic(mesh, kTVXMeshSourceSemanticTexTangent) > 0) return false;
    TVXMeshSource* vertices = TVXMeshGetVertexes(mesh);
    TVXMeshSource* normals = TVXMeshGetNormals(mesh);
    const int64_t sets = TVXMeshGetSourcesCountForSemantic(mesh, kTVXMeshSourceSemanticTexcoord);
    if (!vertices || !normals || sets == 0) return false;
    bool made = false;
    for (int64_t set = 0; set < sets; ++set) {
        TVXMeshSource* coordinates = TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticTexcoord, set);
        Ref<TVXMeshSource> tangents = TVXCreateTexTangentWithGeometry(mesh, vertices, normals, coordinates);
        // Tangents go in at the index of the coordinates they came from, so set 1 of one pairs
        // with set 1 of the other. A set that fails is logged and the remaining sets are still
        // tried.
        if (!tangents || !TVXMeshSetSourceWithInputSet(mesh, tangents.get(), set)) {
            TVX_LOG_ERROR("error in VXTVX_MeshCreateTextureTangentsIfNeeded\n");
            continue;
        }
        made = true;
    }
    return made;
}

bool VXTVX_GeometryCreateTextureTangentsIfNeeded(TVXGeometry* geometry) {
    if (!TVX_CHECK_ARGUMENT(geometry)) return false;
    bool normalMapped = false;
    // The search ends at the first material with an image in that property, since one is enough to
    // need tangents.
    for (int64_t i = 0, n = VXTVX_GeometryGetMaterialsAndBindInfoCount(geometry); i < n && !normalMapped; ++i)
        normalMapped = VXTVX_MaterialGetImage(VXTVX_GeometryGetMaterialAtIndex(geometry, i), 7) != nullptr;
    TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry);
    return normalMapped && mesh && VXTVX_MeshCreateTextureTangentsIfNeeded(mesh);
}

// The first loop only measures: it gives every source its offset and finds the record size.
// Allocation and copying follow once the full stride is known, because each accessor needs it.
Ref<TVXMesh> VXTVX_MeshCreateCopyWithInterleavedSources(TVXMesh* mesh) {
    if (!TVX_CHECK_ARGUMENT(mesh)) return nullptr;
    struct Entry {
        TVXMeshSource* source;
        TVXSourceAccessor* accessor;
        uint32_t semantic;
        int64_t inputSet;
        uint64_t offset;
    };
    std::vector<Entry> entries;
    uint64_t stride = 0;
    // Negative means that no source has been seen yet; zero would not do, as a first source may
    // really hold no values.
    int64_t count = -1;
    for (uint32_t s = 0; s < kTVXMeshSourceSemanticCount; ++s)
        for (int64_t set = 0, sets = TVXMeshGetSourcesCountForSemantic(mesh, s); set < sets; ++set) {
            TVXMeshSource* source = TVXMeshGetSourceWithSemanticAtIndex(mesh, s, set);
            TVXSourceAccessor* accessor = source ? TVXMeshSourceGetAccessor(source) : nullptr;
            if (!accessor) continue;
            const int64_t n = VXTVX_MeshSourceGetCount(source);
            if (count < 0) count = n;
            if (n != count) {
                TVX_LOG_WARNING("Cannot create an interleaved copy, count mismatch");
                return nullptr;
            }
            // The offset is the stride summed so far, taken before this source is added. Sources
            // with strides of 12, 12 and 8 bytes land at offsets 0, 12 and 24 in records of 32
            // bytes.
            entries.push_back({source, accessor, s, set, stride});
            stride += TVXSourceAccessorGetStride(accessor);
        }
    if (entries.empty()) return nullptr;
    Ref<RfMutableData> block = RfDataCreateMutable(kRfAllocatorDefault, RfIndex(stride * uint64_t(count)));
    // The block needs its full length, not just capacity, before the accessors below write into
    // it.
    RfDataSetLength(block.get(), RfIndex(stride * uint64_t(count)));
    Ref<TVXMesh> copy = VXTVX_MeshCreate();
    Ref<TVXMeshSource> primary;
    for (const Entry& e : entries) {
        Ref<TVXSourceAccessor> layout =
            TVXSourceAccessorCreate(TVXSourceAccessorGetComponentsValueType(e.accessor),
                                    TVXSourceAccessorGetComponentsCountPerValue(e.accessor), count, stride, e.offset);
        Ref<TVXMeshSource> made;
        // Only the first source is created over the block itself. The later ones point their
        // accessors at that source, so all of them read the same bytes at different offsets.
        if (!primary) {
            made = VXTVX_MeshSourceCreateWithData(layout.get(), block.get(), e.semantic);
            primary = made;
        } else {
            TVXSourceAccessorSetSource(layout.get(), primary.get());
            made = VXTVX_MeshSourceCreateWithAccessor(layout.get(), e.semantic);
        }
        if (!made || !TVXSourceAccessorCopyDataToAccessor(e.accessor, TVXMeshSourceGetAccessor(made.get()), 0)) {
            TVX_LOG_ERROR("VXTVX_MeshCreateCopyWithInterleavedSources: a source could not be copied");
            return nullptr;
        }
        TVXMeshSetSourceWithInputSet(copy.get(), made.get(), e.inputSet);
    }
    // The values keep their order, so the existing indices stay valid and the elements can be used
    // as they are.
    for (int64_t i = 0, n = TVXMeshGetElementsCount(mesh); i < n; ++i)
        TVXMeshAppendElement(copy.get(), VXTVX_MeshGetElementAtIndex(mesh, i));
    return copy;
}

void TVXGeometryMakeSourcesCheaperWhenRelevant(TVXGeometry* geometry, void*) {
    if (!TVX_CHECK_ARGUMENT(geometry)) return;
    TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry);
    if (!mesh) return;
    const struct {
        uint32_t semantic;
        TVXBaseType type;
        RfIndex valueType;  // of the narrow form
    } conversions[] = {{kTVXMeshSourceSemanticNormal, kTVXBaseTypeChar, 7},
                       {kTVXMeshSourceSemanticColor, kTVXBaseTypeUInt8, 7}};
    for (const auto& c : conversions)
        for (int64_t set = 0, n = TVXMeshGetSourcesCountForSemantic(mesh, c.semantic); set < n; ++set) {
            TVXMeshSource* source = TVXMeshGetSourceWithSemanticAtIndex(mesh, c.semantic, set);
            if (!source || VXTVX_MeshSourceGetComponentsValueType(source) != kFloatValueType) continue;
            Ref<TVXMeshSource> narrow = VXTVX_MeshSourceCreateCopyWithComponentsBaseType(source, c.type);
            // Replacing at the same input set keeps the number of sets unchanged while the loop
            // runs over them.
            if (narrow) TVXMeshSetSourceWithInputSet(mesh, narrow.get(), set);
        }
}
