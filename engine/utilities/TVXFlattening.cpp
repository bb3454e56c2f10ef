/*
 * Bakes the meshes of a node tree into one mesh in world coordinates, and cuts a mesh with too
 * many vertices into child nodes with smaller meshes. Flattening walks the tree once to give each
 * contributing node a vertex offset and to group its elements by render kind and material; indices
 * and source values are then both placed by that offset, so the two must agree. Splitting turns
 * each element into a list of primitives, cuts it into chunks with their own vertex numbering and
 * copies the values of those vertices into one mesh per chunk.
 */
#include "engine/utilities/TVXFlattening.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/core/TVXMaterialProperties.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXSourceAccessor.h"
#include "engine/foundation/TVXNodeIteration.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/math/TVXVector.h"
#include "engine/utilities/TVXMeshHelpers.h"
#include "engine/utilities/TVXTriangleWalk.h"

namespace {

// A string without text reads as empty, so callers need only one test for a missing name, and
// unnamed materials compare equal when the flattened elements are sorted.
std::string textOf(RfTypeRef string) {
    const std::string* text = RfStringGetText(string);
    return text ? *text : std::string();
}

TVXGeometry* geometryOf(TVXNode* node) {
    return TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey));
}

// A strip falls under the 3 of triangles, which is right only for its separate triangles. Code
// that reads a strip's own index list has to count it apart, as offsetIndices does.
uint32_t indicesPerPrimitive(uint32_t type) {
    return type == kTVXMeshElementTypeLines ? 2 : type == kTVXMeshElementTypePoints ? 1 : 3;
}

// The element's primitives as a list: strips as triangles without their degenerate ones.
std::vector<uint32_t> primitiveIndices(TVXMeshElement* element, uint32_t* type) {
    std::vector<uint32_t> out;
    *type = TVXMeshElementGetType(element);
    // The type handed back changes together with the indices, because the caller cuts and counts
    // by it. The triangles repeating a corner only link parts of a strip and cover no area, so a
    // list can do without them.
    if (*type == kTVXMeshElementTypeTriangleStrip) {
        TVX_LOG_DEBUG("TVXSplitMeshIfNeeded: will convert strip to array");
        TVXForEachTriangle(element, [&](uint64_t, uint32_t a, uint32_t b, uint32_t c) {
            if (a != b && b != c && a != c) out.insert(out.end(), {a, b, c});
        });
        *type = kTVXMeshElementTypeTriangles;
        return out;
    }
    const uint64_t n = uint64_t(TVXMeshElementGetCount(element)) * indicesPerPrimitive(*type);
    out.reserve(size_t(n));
    for (uint64_t i = 0; i < n; ++i) out.push_back(TVXMeshElementGetIndexAtPosition(element, i));
    return out;
}

// The values of the chunk's vertices, in map order, as a source of the same kind.
Ref<TVXMeshSource> subSource(TVXMeshSource* source, const std::vector<uint32_t>& vertices) {
    TVXSourceAccessor* accessor = TVXMeshSourceGetAccessor(source);
    // A null answer makes the caller leave this source out of the part and go on with the others.
    if (!accessor) return nullptr;
    const uint64_t length = TVXSourceAccessorGetPlatformValueLength(accessor);
    // Values are copied as raw bytes, so the component type and any narrowing survive unchanged.
    // The buffer starts zeroed, and a vertex for which the accessor has no value keeps zeros, so
    // later values still line up with their new indices.
    std::vector<uint8_t> bytes(vertices.size() * length);
    for (size_t i = 0; i < vertices.size(); ++i)
        if (const void* value = TVXSourceAccessorGetValuePtrAtIndex(accessor, vertices[i]))
            std::memcpy(&bytes[i * length], value, size_t(length));
    Ref<TVXSourceAccessor> layout =
        TVXSourceAccessorCreate(TVXSourceAccessorGetComponentsValueType(accessor),
                                TVXSourceAccessorGetComponentsCountPerValue(accessor), int64_t(vertices.size()), 0, 0);
    Ref<RfData> data = RfDataCreate(kRfAllocatorDefault, bytes.data(), RfIndex(bytes.size()));
    return VXTVX_MeshSourceCreateWithData(layout.get(), data.get(), TVXMeshSourceGetSemantic(source));
}

// Position in vertices is the new index. The triangles (7, 3, 9) and (9, 3, 4) give the vertices
// 7, 3, 9, 4 and the indices 0, 1, 2, 2, 1, 3, so an entry of indices is below the size of
// vertices.
struct Chunk {
    std::vector<uint32_t> vertices;  // old indices in the order first met
    std::vector<uint32_t> indices;   // new indices
};

// Cuts the primitives into chunks of at most `limit` vertices, never inside a primitive.
std::vector<Chunk> cut(const std::vector<uint32_t>& indices, uint32_t per, int64_t limit, int64_t vertexCount) {
    // Needs a limit of at least per, and indices below vertexCount since they address the two
    // tables directly; TVXSplitMeshIfNeeded checks both first. With such a limit a primitive fits
    // an empty chunk, so no empty chunk is ever closed.
    std::vector<Chunk> chunks(1);
    std::vector<int64_t> mapped(size_t(vertexCount), -1);
    // An entry of mapped counts only while its stamp equals the current generation. Raising the
    // generation thus forgets the whole mapping at once, without clearing vertexCount entries for
    // each chunk. Stamps start at 0 and generations at 1, so nothing is mapped at first.
    std::vector<uint32_t> stamp(size_t(vertexCount), 0);
    uint32_t generation = 1;
    auto close = [&] {
        chunks.emplace_back();
        ++generation;
    };
    auto isMapped = [&](uint32_t v) { return stamp[v] == generation; };
    // The condition leaves out an incomplete primitive at the end of the list.
    for (size_t p = 0; p + per <= indices.size(); p += per) {
        size_t fresh = 0;
        for (uint32_t k = 0; k < per; ++k) {
            const uint32_t v = indices[p + k];
            bool seen = isMapped(v);
            // A corner repeated within the primitive counts once: (5, 5, 6) in a fresh chunk needs
            // two new vertices, not three.
            for (uint32_t j = 0; j < k && !seen; ++j) seen = indices[p + j] == v;
            if (!seen) ++fresh;
        }
        // The whole primitive is weighed before any of it is stored, so it never straddles two
        // chunks. With a limit of 5, (0, 1, 2) followed by (3, 4, 5) would make 6 vertices, so the
        // second triangle opens a new chunk. A vertex used on both sides of a cut is stored in
        // both chunks.
        if (int64_t(chunks.back().vertices.size() + fresh) > limit) close();
        // Taken only after the possible close, because growing the vector may move the chunks and
        // leave an older reference dangling.
        Chunk& chunk = chunks.back();
        for (uint32_t k = 0; k < per; ++k) {
            const uint32_t v = indices[p + k];
            if (!isMapped(v)) {
                stamp[v] = generation;
                mapped[v] = int64_t(chunk.vertices.size());
                chunk.vertices.push_back(v);
            }
            chunk.indices.push_back(uint32_t(mapped[v]));
        }
        // A full chunk is closed at once, so the next primitive starts a new one even if it uses
        // only vertices already here.
        if (int64_t(chunk.vertices.size()) == limit) close();
    }
    // Closing at exactly the limit can leave an empty chunk at the end. An empty index list ends
    // here too and gives no chunks, hence no child nodes.
    if (chunks.back().indices.empty()) chunks.pop_back();
    return chunks;
}

Ref<TVXMeshElement> chunkElement(uint32_t type, const Chunk& chunk, bool doubleSided) {
    const size_t n = chunk.vertices.size();
    // The width follows from the vertex count, the largest index being n − 1. With 255 vertices
    // the indices end at 254 and take one byte; with 256 they take two, and from 65536 on four.
    const uint32_t width = n < 256 ? 1 : n < 65536 ? 2 : 4;
    std::vector<uint8_t> bytes(chunk.indices.size() * width);
    for (size_t i = 0; i < chunk.indices.size(); ++i) {
        const uint32_t v = chunk.indices[i];
        if (width == 1) bytes[i] = uint8_t(v);
        if (width == 2) {
            // Narrowed to a 16-bit value before copying, since taking the first two bytes of the
            // 32-bit one would depend on the byte order of the machine.
            const uint16_t s = uint16_t(v);
            std::memcpy(&bytes[2 * i], &s, 2);
        }
        if (width == 4) std::memcpy(&bytes[4 * i], &v, 4);
    }
    Ref<TVXMeshElement> element = VXTVX_MeshElementCreate();
    TVXMeshElementSetType(element.get(), type);
    // The count is in primitives, not indices: 12 indices make 4 triangles or 6 lines. The type is
    // never a strip here, as primitiveIndices has already turned strips into triangles.
    TVXMeshElementSetCount(element.get(), uint32_t(chunk.indices.size() / indicesPerPrimitive(type)));
    TVXMeshElementSetDoubleSided(element.get(), doubleSided);
    VXTVX_MeshElementSetIndexes(element.get(),
                                RfDataCreate(kRfAllocatorDefault, bytes.data(), RfIndex(bytes.size())).get(), width);
    return element;
}

// ---- Flattening ----

constexpr uint32_t kFlatComponents[5] = {3, 3, 4, 2, 4};
// Counted in float components of one source, not in vertices. At four bytes each this is 2 GiB,
// which a source with four components per value reaches at 134217728 vertices.
constexpr uint64_t kLargestFlatSource = uint64_t(1) << 29;

// Groups are told apart by the material's address, so two equal but separate materials stay apart,
// and elements without a material share a null group. The pointers are not retained and rely on
// the node tree keeping the materials alive.
struct Group {
    TVXMaterial* material;
    std::vector<TVXFlatteningElement> elements;
};

// Each property has its own bit, so equal kinds mean equal primitive type, opacity and sidedness.
// An opaque, double sided triangle list is 1 + 2 + 4 = 7, a transparent, single sided set of
// points 0. Flattening reads bit 1 back to recognise opaque groups.
int renderKind(const TVXFlatteningElement& r, uint32_t type) {
    int kind = (r.opaque ? 1 : 0) + (r.doubleSided ? 2 : 0);
    if (type == kTVXMeshElementTypeTriangles) kind += 4;
    if (type == kTVXMeshElementTypeTriangleStrip) kind += 8;
    if (type == kTVXMeshElementTypeLines) kind += 16;
    return kind;
}

TVXMeshElement* meshElementOf(const TVXFlatteningElement& r) {
    return VXTVX_MeshGetElementAtIndex(VXTVX_GeometryGetMesh(r.geometry), r.elementIndex);
}

// The element's indices moved by its vertex offset: two per line, three per other primitive
// (triangles, and strips as their own index list), one per point.
std::vector<uint32_t> offsetIndices(const TVXFlatteningElement& r) {
    TVXMeshElement* e = meshElementOf(r);
    const uint32_t type = TVXMeshElementGetType(e);
    const uint64_t count = TVXMeshElementGetCount(e);
    // A strip of 4 triangles has 6 indices, and an empty one has none rather than 2. userInfo must
    // already hold the vertex offset of the node: index 2 of a node at offset 100 becomes 102.
    const uint64_t n =
        type == kTVXMeshElementTypeTriangleStrip ? (count ? count + 2 : 0) : count * indicesPerPrimitive(type);
    std::vector<uint32_t> out;
    out.reserve(size_t(n));
    for (uint64_t i = 0; i < n; ++i) out.push_back(uint32_t(TVXMeshElementGetIndexAtPosition(e, i) + r.userInfo));
    return out;
}

}  // namespace

std::vector<TVXFlatteningElement> TVXCreateRendererElementsWithNode(TVXNode* node) {
    std::vector<TVXFlatteningElement> out;
    if (!TVX_CHECK_ARGUMENT(node)) return out;
    TVXGeometry* geometry = geometryOf(node);
    TVXMesh* mesh = geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr;
    if (!mesh) return out;
    // Decided once for the node, so its elements all share it: a world alpha below 1 or a single
    // edge antialiasing source makes every one of them count as transparent.
    const bool opaque =
        TVXNodeGetWorldAlpha(node) >= 1 && TVXMeshGetSourcesCountForSemantic(mesh, kTVXMeshSourceSemanticEdgeAA) == 0;
    for (int64_t i = 0, n = TVXMeshGetElementsCount(mesh); i < n; ++i) {
        TVXMaterial* material = VXTVX_GeometryGetMaterialAtIndex(geometry, i);
        const int64_t materials = VXTVX_GeometryGetMaterialsAndBindInfoCount(geometry);
        TVXEffect* effect = material ? TVXMaterialGetEffect(material) : nullptr;
        const bool materialSided = effect && TVXEffectCommonProfileIsDoubleSided(TVXEffectGetCommonProfile(effect));
        // Bind infos repeat when there are fewer of them than elements: with 2 materials, element
        // 4 takes bind info 0. The modulo needs the test for zero materials. The last field, the
        // vertex offset, stays 0 until flattening sets it.
        out.push_back({geometry, i, node, opaque,
                       TVXMeshElementGetDoubleSided(VXTVX_MeshGetElementAtIndex(mesh, i)) || materialSided,
                       materials ? TVXGeometryGetBindInfoAtIndex(geometry, i % materials) : nullptr, 0});
    }
    return out;
}

// Answers null for a null node, for a source that would be too large or for one that could not be
// made. A tree without any usable mesh gives a geometry with an empty mesh instead.
Ref<TVXGeometry> _VXTVX_CreateFlattenedGeometryFromNodeHierarchy(TVXNode* node, RfTypeRef, RfTypeRef, bool merge) {
    if (!TVX_CHECK_ARGUMENT(node)) return nullptr;
    // 1. The contributing nodes in pre-order and their elements by render kind and material.
    std::vector<std::pair<int, std::vector<Group>>> kinds;
    std::vector<TVXNode*> contributors;
    std::vector<int64_t> offsets;
    int64_t sourceCounts[5] = {0, 0, 0, 0, 0};
    int64_t total = 0;
    std::vector<TVXNode*> pending{node};
    while (!pending.empty()) {
        TVXNode* n = pending.back();
        pending.pop_back();
        // Children are pushed last to first, so the stack hands them out first to last. This comes
        // before the test that skips a node without a usable mesh, so the nodes below it are still
        // visited.
        for (RfIndex i = TVXNodeGetChildNodesCount(n); i-- > 0;) pending.push_back(TVXNodeGetChildNodeAtIndex(n, i));
        TVXGeometry* geometry = geometryOf(n);
        TVXMesh* mesh = geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr;
        if (!mesh || !TVXMeshGetVertexes(mesh) || TVXMeshGetElementsCount(mesh) == 0) continue;
        for (TVXFlatteningElement& r : TVXCreateRendererElementsWithNode(n)) {
            // The offset is the number of vertices met before this node, so total may grow only
            // after its elements are recorded. Nodes of 100 and 50 vertices get the offsets 0 and
            // 100, and total ends at 150. A geometry used by two nodes is counted twice, as each
            // has its own world matrix.
            r.userInfo = total;
            const int kind = renderKind(r, TVXMeshElementGetType(meshElementOf(r)));
            // Kinds and groups are searched in vectors, which keep the order first met. Ordering
            // by material address instead could change the order of the elements from run to run.
            auto k = std::find_if(kinds.begin(), kinds.end(), [&](const auto& e) { return e.first == kind; });
            if (k == kinds.end()) k = kinds.insert(kinds.end(), {kind, {}});
            TVXMaterial* material = VXTVX_GeometryGetMaterialAtIndex(geometry, r.elementIndex);
            auto g = std::find_if(k->second.begin(), k->second.end(),
                                  [&](const Group& e) { return e.material == material; });
            if (g == k->second.end()) g = k->second.insert(k->second.end(), Group{material, {}});
            g->elements.push_back(r);
        }
        contributors.push_back(n);
        offsets.push_back(total);
        total += VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(mesh));
        // The result has as many sets of each semantic as the node with the most of them. Nodes
        // with fewer leave zeros in the sets they lack.
        for (uint32_t s = 0; s < 5; ++s)
            sourceCounts[s] = std::max(sourceCounts[s], TVXMeshGetSourcesCountForSemantic(mesh, s));
    }

    // 2. and 3. The elements.
    Ref<TVXGeometry> result = VXTVX_GeometryCreate();
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_GeometrySetMesh(result.get(), mesh.get());
    const bool wide = total >= 65536;
    for (auto& [kind, groups] : kinds)
        for (Group& group : groups) {
            const TVXFlatteningElement& first = group.elements.front();
            TVXMeshElement* firstElement = meshElementOf(first);
            const uint32_t type = TVXMeshElementGetType(firstElement);
            // Opaque groups are joined even without merge, transparent ones only with it. Without
            // a bind info on the first element the group is written element by element, whatever
            // merge says.
            if ((merge || (kind & 1)) && first.bindInfo) {
                std::vector<uint32_t> indices;
                for (size_t i = 0; i < group.elements.size(); ++i) {
                    const TVXFlatteningElement& r = group.elements[i];
                    // The pointers are compared first to spare the deeper comparison. A real
                    // difference only logs: the joined element carries the bind info of the first.
                    if (i > 0 && r.bindInfo != first.bindInfo && !TVXEqual(r.bindInfo, first.bindInfo))
                        TVX_LOG_WARNING("Merging 2 renderer elements with different bind infos");
                    std::vector<uint32_t> own = offsetIndices(r);
                    if (type == kTVXMeshElementTypeTriangleStrip && !indices.empty() && !own.empty()) {
                        // Joined by degenerate triangles that keep the next strip's facing.
                        const uint32_t last = indices.back();
                        indices.push_back(last);
                        if ((indices.size() - 2) % 2 == 1) indices.push_back(last);
                        indices.push_back(own.front());
                    }
                    indices.insert(indices.end(), own.begin(), own.end());
                }
                const uint32_t primitives = type == kTVXMeshElementTypeTriangleStrip
                                                ? uint32_t(indices.size() >= 2 ? indices.size() - 2 : 0)
                                                : uint32_t(indices.size() / indicesPerPrimitive(type));
                Ref<TVXMeshElement> element =
                    TVXMeshElementCreateWithIndices(type, indices.data(), indices.size(), primitives, wide);
                // The flag of the element itself, not the combined one used for grouping; a double
                // sided material brings its own along when it is appended.
                TVXMeshElementSetDoubleSided(element.get(), TVXMeshElementGetDoubleSided(firstElement));
                TVXMeshAppendElement(mesh.get(), element.get());
                if (group.material) TVXGeometryAppendMaterialWithBindInfo(result.get(), group.material, first.bindInfo);
            } else {
                for (const TVXFlatteningElement& r : group.elements) {
                    TVXMeshElement* own = meshElementOf(r);
                    const std::vector<uint32_t> indices = offsetIndices(r);
                    Ref<TVXMeshElement> element = TVXMeshElementCreateWithIndices(
                        TVXMeshElementGetType(own), indices.data(), indices.size(), TVXMeshElementGetCount(own), wide);
                    TVXMeshElementSetDoubleSided(element.get(), TVXMeshElementGetDoubleSided(own));
                    TVXMeshAppendElement(mesh.get(), element.get());
                    if (group.material) TVXGeometryAppendMaterialWithBindInfo(result.get(), group.material, r.bindInfo);
                }
            }
        }

    // 4. and 5. The sources, filled by value so that narrowed sources come back as floats.
    std::vector<std::vector<float>> buffers[5];
    for (uint32_t s = 0; s < 5; ++s) {
        // Checked before the buffers are allocated, and only for semantics that occur. With
        // 200000000 vertices, three components make 600000000 values and end the work, while two
        // make 400000000 and pass.
        if (uint64_t(total) * kFlatComponents[s] >= kLargestFlatSource && sourceCounts[s] > 0) {
            TVX_LOG_ERROR("VXTVX_CreateFlattenedGeometryFromNodeHierarchy: a source of %d values is too large",
                          int64_t(total));
            return nullptr;
        }
        buffers[s].assign(size_t(sourceCounts[s]), std::vector<float>(size_t(total) * kFlatComponents[s], 0.0f));
    }
    for (size_t c = 0; c < contributors.size(); ++c) {
        TVXNode* n = contributors[c];
        TVXMesh* own = VXTVX_GeometryGetMesh(geometryOf(n));
        TVXMatrix4x4 world, inverse, normalMatrix;
        TVXNodeComputeWorldMatrix(n, &world);
        // A world matrix without an inverse, such as one with a zero scale, leaves the normals as
        // they are.
        if (!TVXMatrix4x4Invert(&world, &inverse)) TVXMatrix4x4MakeIdentity(&inverse);
        // Normals need the transposed inverse to stay perpendicular to a stretched surface. Under
        // a scale of 2 along x, the direction (1, −1, 0) in the surface becomes (2, −1, 0) and the
        // normal (1, 1, 0) becomes (0.5, 1, 0), whose product is still 0.
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) normalMatrix.m[4 * r + k] = inverse.m[4 * k + r];
        for (uint32_t s = 0; s < 8; ++s)
            for (int64_t set = 0, sets = TVXMeshGetSourcesCountForSemantic(own, s); set < sets; ++set) {
                // The flat mesh has buffers for the semantics 0 to 4 only, so sources of a higher
                // one are dropped with a warning each.
                if (s > 4) {
                    TVX_LOG_WARNING("__MergeMeshSources unknown source type\n");
                    continue;
                }
                TVXMeshSource* source = TVXMeshGetSourceWithSemanticAtIndex(own, s, set);
                std::vector<float>& out = buffers[s][size_t(set)];
                // Narrowed components hold their value times the largest of their type.
                TVXSourceAccessor* accessor = TVXMeshSourceGetAccessor(source);
                const TVXBaseType stored =
                    accessor ? TVXSourceAccessorGetComponentsValueType(accessor) : kTVXBaseTypeFloat;
                // A stored 51 in an unsigned byte becomes 51 / 255 = 0.2. Sources without an
                // accessor are taken as floats and keep their values.
                const TVXFloat unit = stored == kTVXBaseTypeChar     ? 1.0 / 127
                                      : stored == kTVXBaseTypeUInt8  ? 1.0 / 255
                                      : stored == kTVXBaseTypeShort  ? 1.0 / 32767
                                      : stored == kTVXBaseTypeUShort ? 1.0 / 65535
                                                                     : 1.0;
                const uint32_t comps = kFlatComponents[s];
                for (int64_t i = 0, count = VXTVX_MeshSourceGetCount(source); i < count; ++i) {
                    TVXVector4 v = {0, 0, 0, 0};
                    const int64_t have = VXTVX_MeshSourceGetComponentsCountPerValue(source);
                    if (have >= 4) {
                        TVXMeshSourceGetValueAtIndexAsVector4(source, &v, i);
                    } else if (have == 3) {
                        TVXVector3 t;
                        if (TVXMeshSourceGetValueAtIndexAsVector3(source, &t, i)) v = {t.x, t.y, t.z, 0};
                    } else if (have == 2) {
                        TVXVector2 t;
                        if (TVXMeshSourceGetValueAtIndexAsVector2(source, &t, i)) v = {t.x, t.y, 0, 0};
                    }
                    v = {v.x * unit, v.y * unit, v.z * unit, v.w * unit};
                    TVXVector3 xyz = {v.x, v.y, v.z};
                    if (s == kTVXMeshSourceSemanticVertex) TVXVector3MultMatrix4x4(&xyz, &world, &xyz);
                    if (s == kTVXMeshSourceSemanticNormal) {
                        const TVXVector3 d = xyz;
                        const TVXMatrix4x4& m = normalMatrix;
                        // Only the upper three by three part is used, so moving a node does not
                        // change its normals.
                        xyz = {d.x * m.m[0] + d.y * m.m[4] + d.z * m.m[8], d.x * m.m[1] + d.y * m.m[5] + d.z * m.m[9],
                               d.x * m.m[2] + d.y * m.m[6] + d.z * m.m[10]};
                    }
                    const TVXFloat values[4] = {xyz.x, xyz.y, xyz.z, v.w};
                    // The same offset as for the indices, which is what makes them meet: value 2
                    // of a node at offset 100 fills the floats 306 to 308 of a source with three
                    // components. The test below stops at the end of the buffer.
                    const size_t at = size_t(offsets[c] + i) * comps;
                    if (at + comps > out.size()) break;
                    for (uint32_t k = 0; k < comps; ++k) out[at + k] = float(values[k]);
                }
            }
    }
    for (uint32_t s = 0; s < 5; ++s)
        for (const std::vector<float>& values : buffers[s]) {
            Ref<RfData> data = RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(values.data()),
                                            RfIndex(values.size() * sizeof(float)));
            Ref<TVXMeshSource> source =
                VXTVX_MeshSourceCreate(data.get(), s, total, kFlatComponents[s], kRfNumberFloat32Type);
            if (!source) {
                TVX_LOG_ERROR("VXTVX_CreateFlattenedGeometryFromNodeHierarchy: a source could not be made");
                return nullptr;
            }
            VXTVX_MeshAddSource(mesh.get(), source.get());
        }

    // 6. A fixed order: by material name, then by primitive count.
    const int64_t elements = TVXMeshGetElementsCount(mesh.get());
    // Elements and materials belong together by index, so they are sorted only when there are as
    // many of one as of the other. Otherwise the order of the groups stays.
    if (elements > 0 && VXTVX_GeometryGetMaterialsAndBindInfoCount(result.get()) == elements) {
        struct Entry {
            Ref<TVXMeshElement> element;
            Ref<TVXMaterial> material;
            Ref<TVXEffectCommonProfileBindInfo> bindInfo;
            std::string name;
        };
        // The entries hold references, so nothing is lost when the result gives up its materials
        // below, before they are appended again in the new order.
        std::vector<Entry> entries;
        for (int64_t i = 0; i < elements; ++i) {
            TVXMaterial* material = VXTVX_GeometryGetMaterialAtIndex(result.get(), i);
            entries.push_back({Ref<TVXMeshElement>(VXTVX_MeshGetElementAtIndex(mesh.get(), i)),
                               Ref<TVXMaterial>(material),
                               Ref<TVXEffectCommonProfileBindInfo>(TVXGeometryGetBindInfoAtIndex(result.get(), i)),
                               textOf(TVXMaterialGetName(material))});
        }
        // Elements named b with 2 primitives, a with 10 and a with 4 come out as a 4, a 10, b 2.
        // Unnamed materials come first, and full ties keep the order in which the groups were met.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.name != b.name) return a.name < b.name;
            return TVXMeshElementGetCount(a.element.get()) < TVXMeshElementGetCount(b.element.get());
        });
        // The sorted elements go into a second mesh that takes over the same sources. Their
        // indices need no change, because only the order of the elements differs.
        Ref<TVXMesh> ordered = VXTVX_MeshCreate();
        for (int64_t s = 0; s < 8; ++s)
            for (int64_t set = 0, sets = TVXMeshGetSourcesCountForSemantic(mesh.get(), uint32_t(s)); set < sets; ++set)
                VXTVX_MeshAddSource(ordered.get(), TVXMeshGetSourceWithSemanticAtIndex(mesh.get(), uint32_t(s), set));
        TVXGeometryRemoveAllMaterialsAndBindInfo(result.get());
        for (const Entry& e : entries) {
            TVXMeshAppendElement(ordered.get(), e.element.get());
            TVXGeometryAppendMaterialWithBindInfo(result.get(), e.material.get(), e.bindInfo.get());
        }
        VXTVX_GeometrySetMesh(result.get(), ordered.get());
    }
    return result;
}

// With merge set, transparent groups are joined as well as opaque ones.
Ref<TVXGeometry> VXTVX_CreateFlattenedGeometryFromNodeHierarchy(TVXNode* node) {
    return _VXTVX_CreateFlattenedGeometryFromNodeHierarchy(node, nullptr, nullptr, true);
}

Ref<TVXGeometry> TVXCreateFlattenedMeshFromNodeHierarchy(TVXNode* node) {
    return _VXTVX_CreateFlattenedGeometryFromNodeHierarchy(node, nullptr, nullptr, true);
}

// Answers the container holding the parts, or null when the node was left alone. The node owns the
// container as its child, so the plain pointer is good only while it stays there.
TVXNode* TVXSplitMeshIfNeeded(TVXNode* node, int64_t limit) {
    if (!TVX_CHECK_ARGUMENT(node)) return nullptr;
    TVXGeometry* geometry = geometryOf(node);
    TVXMesh* mesh = geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr;
    if (!mesh) return nullptr;
    // Skin weights and morph targets are stored per vertex of the whole mesh and would no longer
    // match the new numbering of the parts.
    if (TVXNodeHasAttribute(node, kTVXSkinnerKey) || TVXNodeHasAttribute(node, kTVXMorpherKey)) {
        TVX_LOG_DEBUG("can't split a node with a skinner or morpher attached");
        return nullptr;
    }
    TVXMeshSource* vertices = TVXMeshGetVertexes(mesh);
    const int64_t vertexCount = vertices ? VXTVX_MeshSourceGetCount(vertices) : 0;
    if (vertexCount <= limit) return nullptr;
    // A limit below one primitive's indices would make empty chunks for ever.
    for (int64_t e = 0, n = TVXMeshGetElementsCount(mesh); e < n; ++e) {
        // All elements are checked before the node is touched, so a limit that is too small leaves
        // the tree as it was.
        const uint32_t type = TVXMeshElementGetType(VXTVX_MeshGetElementAtIndex(mesh, e));
        const uint32_t per = type == kTVXMeshElementTypeTriangleStrip ? 3 : indicesPerPrimitive(type);
        if (limit < per) {
            TVX_LOG_ERROR("TVXSplitMeshIfNeeded: a limit of %d vertices cannot hold a primitive of %d", limit,
                          int64_t(per));
            return nullptr;
        }
    }
    TVX_LOG_DEBUG("TVXSplitMeshIfNeeded: will split a node");
    Ref<TVXGeometry> keep(geometry);
    Ref<TVXNode> container = TVXNodeCreate();
    const std::string nodeName = textOf(TVXNodeGetName(node));
    const std::string containerName = nodeName.empty() ? "splitContainer" : nodeName + "-splitContainer";
    TVXNodeSetName(container.get(), RfStringCreateWithText(containerName).get());
    TVXNodeAddChildNode(node, container.get());
    const int64_t materials = VXTVX_GeometryGetMaterialsAndBindInfoCount(geometry);
    // Counts across all elements, so the names of the parts stay distinct: a node called lamp gets
    // lamp-splitContainer-split0, then lamp-splitContainer-split1.
    int counter = 0;
    for (int64_t e = 0, n = TVXMeshGetElementsCount(mesh); e < n; ++e) {
        TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, e);
        uint32_t type = 0;
        const std::vector<uint32_t> indices = primitiveIndices(element, &type);
        // Indices outside the vertices have no values to carry.
        if (std::any_of(indices.begin(), indices.end(), [&](uint32_t i) { return int64_t(i) >= vertexCount; })) {
            // The whole element is left out and the others are still split. cut relies on this
            // test, as it does not check the indices itself.
            TVX_LOG_ERROR("TVXSplitMeshIfNeeded: an index lies outside the vertices");
            continue;
        }
        // Each element is cut on its own, so a part has one element and at most one material. Even
        // an element well under the limit gets its own child, with only the vertices it uses.
        for (const Chunk& chunk : cut(indices, indicesPerPrimitive(type), limit, vertexCount)) {
            Ref<TVXMesh> part = VXTVX_MeshCreate();
            for (uint32_t s = 0; s < 8; ++s)
                for (int64_t set = 0, sets = TVXMeshGetSourcesCountForSemantic(mesh, s); set < sets; ++set)
                    if (Ref<TVXMeshSource> sub =
                            subSource(TVXMeshGetSourceWithSemanticAtIndex(mesh, s, set), chunk.vertices))
                        VXTVX_MeshAddSource(part.get(), sub.get());
            TVXMeshAppendElement(part.get(), chunkElement(type, chunk, TVXMeshElementGetDoubleSided(element)).get());
            Ref<TVXGeometry> sub = VXTVX_GeometryCreate();
            VXTVX_GeometrySetMesh(sub.get(), part.get());
            if (materials > 0)
                TVXGeometryAppendMaterialWithBindInfo(sub.get(), VXTVX_GeometryGetMaterialAtIndex(geometry, e),
                                                      TVXGeometryGetBindInfoAtIndex(geometry, e % materials));
            Ref<TVXNode> child = TVXNodeCreate();
            TVXNodeSetName(child.get(),
                           RfStringCreateWithText(containerName + "-split" + std::to_string(counter++)).get());
            TVXNodeSetAttribute(child.get(), kTVXGeometryKey, sub.get());
            TVXNodeAddChildNode(container.get(), child.get());
        }
    }
    // Done last, once the parts hold copies of everything, so that the node does not show the
    // whole mesh besides its parts.
    TVXNodeSetAttribute(node, kTVXGeometryKey, nullptr);
    return container.get();
}

void TVXSplitMeshesIfNeededInNodeTree(TVXNode* root, int64_t limit) {
    if (!TVX_CHECK_ARGUMENT(root)) return;
    // Post-order, so that the containers added to a node are not visited.
    std::vector<TVXNode*> order, pending{root};
    while (!pending.empty()) {
        TVXNode* n = pending.back();
        pending.pop_back();
        order.push_back(n);
        for (RfIndex i = 0, c = TVXNodeGetChildNodesCount(n); i < c; ++i)
            pending.push_back(TVXNodeGetChildNodeAtIndex(n, i));
    }
    // The walk lists parents before their children, and reversing it puts every child ahead of its
    // parent. The list is complete before the first split changes the tree.
    std::reverse(order.begin(), order.end());
    std::unordered_map<TVXGeometry*, Ref<TVXNode>> containers;
    // Keeps every geometry met alive until the end. A split takes it off its node, and if it were
    // freed, a new geometry could get the same address and be mistaken for it in containers.
    std::vector<Ref<TVXGeometry>> kept;
    for (TVXNode* n : order) {
        TVXGeometry* geometry = geometryOf(n);
        if (!geometry) continue;
        if (auto it = containers.find(geometry); it != containers.end()) {
            TVX_LOG_DEBUG("_TVXSplitMeshesIfNeededInNodeTree: found shared geometry");
            // A later node with the same geometry gets a copy of the finished container, since a
            // node can have only one parent. Geometries that were not split are not in the map and
            // are simply tested again.
            Ref<TVXNode> copy = TVXNodeCreateCopy(it->second.get(), true);
            TVXNodeAddChildNode(n, copy.get());
            TVXNodeSetAttribute(n, kTVXGeometryKey, nullptr);
            continue;
        }
        kept.emplace_back(geometry);
        if (TVXNode* container = TVXSplitMeshIfNeeded(n, limit)) containers[geometry] = Ref<TVXNode>(container);
    }
}
