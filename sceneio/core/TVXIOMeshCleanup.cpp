/*
 * Shrinks the meshes below a node in two passes: texture coordinate sets that no material slot or
 * light map uses are removed, then vertices whose bytes agree in every source are welded into one.
 * Welding first computes a numbering from old to new vertices, then rebuilds the sources, element
 * indices and skin influences from it. All three must follow the same numbering, so every skin
 * bound to a mesh has to be handed over in the same call. Meshes that take part in morphs lose
 * unused sets but are not welded.
 */
#include "sceneio/core/TVXIOMeshCleanup.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>

#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/utilities/TVXSkinner.h"
#include "platform/Rf/RfDictionary.h"
#include "platform/Rf/RfMutableData.h"
#include "sceneio/core/TVXIOLog.h"

namespace {

TVXGeometry* geometryOfNode(TVXNode* node) {
    return TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey));
}

TVXMesh* meshOfNode(TVXNode* node) {
    TVXGeometry* g = geometryOfNode(node);
    return g ? VXTVX_GeometryGetMesh(g) : nullptr;
}

template <class T>
T* item(RfArrayRef array, RfIndex index) {
    return TVXObjectCast<T>(static_cast<RfTypeRef>(RfArrayGetValueAtIndex(array, index)));
}

// The light map's set: "uv_set" as a 32-bit integer, 1 when missing.
int32_t lightMapSet(RfTypeRef info) {
    // Also the answer when the information is not a dictionary at all.
    int32_t set = 1;
    if (RfDictionaryRef d = RfDictionaryCast(info)) {
        if (RfTypeRef n = static_cast<RfTypeRef>(RfDictionaryGetValueForStringKey(d, "uv_set")))
            RfNumberGetValue(n, kRfNumberSInt32Type, &set);
    }
    return set;
}

// One source's values as the welding reads them: value i is `length` bytes at base + i × stride.
struct SourceView {
    // Borrowed from the source's data with the accessor's offset already added, so a view is
    // usable only while that data lives and is not resized.
    const uint8_t* base;
    uint64_t stride;
    size_t length;
};

// 64-bit mix of a vertex's bytes over every source.
uint64_t hashVertex(const std::vector<SourceView>& views, int64_t i) {
    // Takes whole 8-byte words first and the rest byte by byte: a position of three floats, 12
    // bytes, is one word and four single bytes. The hash only narrows the search, since equal
    // hashes are still compared with sameVertex, so a collision costs time and not correctness.
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (const SourceView& v : views) {
        const uint8_t* p = v.base + uint64_t(i) * v.stride;
        size_t k = 0;
        for (; k + 8 <= v.length; k += 8) {
            uint64_t w;
            // Copied out instead of read through a cast pointer, because an offset or stride need
            // not leave the value aligned for 8 bytes.
            std::memcpy(&w, p + k, 8);
            h = (h ^ w) * 0xff51afd7ed558ccdull;
            h ^= h >> 32;
        }
        for (; k < v.length; ++k) h = (h ^ p[k]) * 0x100000001b3ull;
        h ^= h >> 29;
    }
    return h;
}

// Compares bits, not numbers: 0.0 and -0.0 count as different, while two NaNs with the same bits
// count as equal. Only the value bytes are compared, so whatever lies between them in an
// interleaved buffer has no say.
bool sameVertex(const std::vector<SourceView>& views, int64_t a, int64_t b) {
    for (const SourceView& v : views)
        if (std::memcmp(v.base + uint64_t(a) * v.stride, v.base + uint64_t(b) * v.stride, v.length) != 0) return false;
    return true;
}

// The memory layout of one source, read from its accessor; the welded source is built with the
// same layout and only the number of values changes.
struct Layout {
    TVXBaseType type;
    int64_t components;
    uint64_t stride;  // effective: never 0
    uint64_t offset;
    size_t valueLength;
};

Layout layoutOf(TVXSourceAccessor* a) {
    Layout l{};
    l.type = TVXSourceAccessorGetComponentsValueType(a);
    l.components = TVXSourceAccessorGetComponentsCountPerValue(a);
    // A negative component count is taken as 0, which keeps the conversion to an unsigned size
    // from giving a huge length.
    l.valueLength = size_t(std::max<int64_t>(l.components, 0)) * TVXSizeOfBaseType(l.type);
    l.stride = TVXSourceAccessorGetStride(a);
    // A stride of 0 stands for tightly packed values: three 4-byte floats give a stride of 12.
    if (l.stride == 0) l.stride = l.valueLength;
    l.offset = TVXSourceAccessorGetOffset(a);
    return l;
}

// The sources with an accessor, with a view of each; false when one cannot hold n values.
bool viewsOf(TVXMesh* mesh, int64_t n, std::vector<TVXMeshSource*>* sources, std::vector<SourceView>* views) {
    Ref<RfArray> all = TVXMeshCopyAllSources(mesh);
    for (RfIndex s = 0, c = RfArrayGetCount(all.get()); s < c; ++s) {
        auto* source = item<TVXMeshSource>(all.get(), s);
        TVXSourceAccessor* a = TVXMeshSourceGetAccessor(source);
        if (!a) continue;
        RfTypeRef data = TVXSourceAccessorGetData(a);
        // Testing the last value, n - 1, covers the ones before it, as they lie at lower
        // addresses. Without this the hashing and copying would read past the data.
        if (VXTVX_MeshSourceGetCount(source) < n || !data || !TVXSourceAccessorValueIsInData(a, data, n - 1)) {
            TVXIO_LOG_ERROR("mesh source of semantic %d holds fewer values than the %lld vertices: not welded",
                            int(TVXMeshSourceGetSemantic(source)), (long long)n);
            // The output vectors may already hold the earlier sources here, so callers must drop
            // them on false.
            return false;
        }
        const Layout l = layoutOf(a);
        sources->push_back(source);
        views->push_back({RfDataGetBytePtr(data) + l.offset, l.stride, l.valueLength});
    }
    return true;
}

}  // namespace

// Gathers the texture coordinate sources that are still needed and removes the others from the
// mesh. A node without a geometry or mesh is left alone.
void TVXIOCleanupMesh(TVXNode* node) {
    TVXGeometry* geometry = geometryOfNode(node);
    TVXMesh* mesh = geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr;
    if (!mesh) return;
    const uint32_t texcoord = kTVXMeshSourceSemanticTexcoord;
    std::set<TVXMeshSource*> used;
    if (RfTypeRef info = TVXNodeGetAttribute(node, kTVXLightmapInfoKey)) {
        int32_t set = lightMapSet(info);
        // The unsigned comparison catches negative numbers too: -1 becomes 4294967295 and fails
        // like any set beyond the count.
        if (uint32_t(set) >= uint32_t(TVXMeshGetSourcesCountForSemantic(mesh, texcoord))) {
            TVXIO_LOG_WARNING(
                "light_map uv_set:%d is pointing to an invalid uv_set(no corresponding source) and was reset to 1",
                set);
            set = 1;
        }
        // Set 1 may itself be missing after the reset; the lookup then gives null and nothing is
        // marked as used.
        if (TVXMeshSource* s = VXTVX_MeshGetSourceWithSemanticAndInputSet(mesh, texcoord, set)) used.insert(s);
    }
    // Every slot that a texture can be drawn through, the multiply slot included; the reflective
    // slot is looked up by direction, not by texture coordinates.
    static const uint32_t kSlots[] = {0, 1, 2, 3, 5, 6, 7, 8};
    const int64_t bindInfos = VXTVX_GeometryGetMaterialsAndBindInfoCount(geometry);
    for (int64_t e = 0, n = TVXMeshGetElementsCount(mesh); e < n; ++e) {
        // There can be more elements than bind infos; an element beyond them, or one with a null
        // bind info, marks no set.
        TVXEffectCommonProfileBindInfo* bind = e < bindInfos ? TVXGeometryGetBindInfoAtIndex(geometry, e) : nullptr;
        if (!bind) continue;
        for (uint32_t slot : kSlots) {
            const int64_t set = TVXEffectCommonProfileBindInfoGetPropertyUV(bind, slot);
            // -1 means that the slot names no set.
            if (set == -1) continue;
            if (TVXMeshSource* s = VXTVX_MeshGetSourceWithSemanticAndInputSet(mesh, texcoord, set)) used.insert(s);
        }
    }
    // Collected first and removed afterwards, so that removal cannot disturb the set numbers this
    // loop walks through. The references keep each source alive until it has been taken out.
    std::vector<Ref<TVXMeshSource>> unused;
    for (int64_t set = 0, n = TVXMeshGetSourcesCountForSemantic(mesh, texcoord); set < n; ++set) {
        TVXMeshSource* s = VXTVX_MeshGetSourceWithSemanticAndInputSet(mesh, texcoord, set);
        if (s && !used.count(s)) unused.emplace_back(s);
    }
    for (const Ref<TVXMeshSource>& s : unused) VXTVX_MeshRemoveSource(mesh, s.get());
}

// Numbers the distinct vertices in order of first appearance. Vertices A B A C give the new
// numbers 0 1 0 2 and the representatives 0 1 3, the old vertex each new one is copied from. A new
// number is therefore never larger than the old one. False for a missing mesh, one without
// vertices or one with a source that is too short, and the outputs are then untouched.
bool TVXIOComputeWeldNumbering(TVXMesh* mesh, std::vector<int64_t>* newNumbers, std::vector<int64_t>* representatives) {
    TVXMeshSource* first = mesh ? TVXMeshGetVertexes(mesh) : nullptr;
    const int64_t n = first ? VXTVX_MeshSourceGetCount(first) : 0;
    if (n <= 0) return false;
    std::vector<TVXMeshSource*> sources;
    std::vector<SourceView> views;
    if (!viewsOf(mesh, n, &sources, &views)) return false;
    std::vector<int64_t> numbers(static_cast<size_t>(n));
    std::vector<int64_t> reps;
    // Per hash the first new number with it; later numbers of the same hash are chained.
    std::unordered_map<uint64_t, int64_t> heads;
    heads.reserve(size_t(n));
    // Entry j is the next new number with the same hash as j, or -1 at the end, so it must grow in
    // step with reps. If new numbers 0 and 2 share a hash, the head is 2, chain[2] is 0 and
    // chain[0] is -1.
    std::vector<int64_t> chain;
    for (int64_t i = 0; i < n; ++i) {
        const uint64_t h = hashVertex(views, i);
        // The number offered is the one this vertex gets if it proves new; when the hash is
        // already known, the existing head stays and its chain is searched.
        auto [it, inserted] = heads.try_emplace(h, int64_t(reps.size()));
        if (!inserted) {
            int64_t k = it->second;
            for (; k >= 0; k = chain[size_t(k)])
                if (sameVertex(views, reps[size_t(k)], i)) break;
            // The search stopped on an equal vertex; a k of -1 means the chain ran out, so only
            // the hash was the same.
            if (k >= 0) {
                numbers[size_t(i)] = k;
                continue;
            }
            // A new number with a hash already seen: it goes to the front of that chain.
            chain.push_back(it->second);
            it->second = int64_t(reps.size());
        } else {
            chain.push_back(-1);
        }
        numbers[size_t(i)] = int64_t(reps.size());
        reps.push_back(i);
    }
    *newNumbers = std::move(numbers);
    *representatives = std::move(reps);
    return true;
}

// Welds the mesh in place and carries its elements and the given skins along. The skins must be
// all those bound to this mesh, each listed once, since their influences are stored by vertex
// number. True also when no duplicates were found; the data is then rebuilt with the same
// vertices.
bool TVXIOOptimizeMesh(TVXMesh* mesh, const std::vector<TVXSkin*>& skins) {
    std::vector<int64_t> numbers, reps;
    if (!TVXIOComputeWeldNumbering(mesh, &numbers, &reps)) return false;
    const int64_t n = int64_t(numbers.size()), k = int64_t(reps.size());
    // Everything is checked before anything changes, so that a mesh is welded whole or not at all.
    for (int64_t e = 0, c = TVXMeshGetElementsCount(mesh); e < c; ++e) {
        TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, e);
        uint32_t maximum = 0;
        // The rewriting below uses each index as a subscript into the numbering without a further
        // test, so the largest index allowed is n - 1.
        if (!TVXMeshElementIndexesAreConsistent(element) ||
            (TVXMeshElementGetMaximumIndex(element, &maximum) && int64_t(maximum) >= n)) {
            TVXIO_LOG_ERROR("mesh element %lld has indices that do not fit its %lld vertices: not welded", (long long)e,
                            (long long)n);
            return false;
        }
    }
    for (TVXSkin* skin : skins) {
        // Influences are read below for old vertices up to n - 1, so a skin made for another
        // vertex count would be read out of range.
        if (TVXSkinGetVertexCount(skin) != n || !TVXSkinInfluencesAreConsistent(skin)) {
            TVXIO_LOG_ERROR("a skin's influences do not cover the %lld vertices of its mesh: not welded", (long long)n);
            return false;
        }
    }
    // Taken anew because the numbering keeps its own views to itself.
    std::vector<TVXMeshSource*> sources;
    std::vector<SourceView> views;
    if (!viewsOf(mesh, n, &sources, &views)) return false;

    for (size_t s = 0; s < sources.size(); ++s) {
        TVXMeshSource* old = sources[s];
        const Layout l = layoutOf(TVXMeshSourceGetAccessor(old));
        // Runs to the end of the last value, without padding after it: 3 vertices with offset 12,
        // stride 32 and 12-byte values need 12 + 2 × 32 + 12 = 88 bytes. The numbering succeeded,
        // so k is at least 1 and k - 1 cannot wrap.
        const uint64_t length = l.offset + uint64_t(k - 1) * l.stride + l.valueLength;
        Ref<RfMutableData> data = RfDataCreateMutable(kRfAllocatorDefault, 0);
        RfDataSetLength(data.get(), RfIndex(length));
        uint8_t* out = RfDataGetMutableBytePtr(data.get());
        // Each new vertex is copied from its representative. Every source gets a buffer of its
        // own, even if the old ones were interleaved in one.
        for (int64_t j = 0; j < k; ++j)
            std::memcpy(out + l.offset + uint64_t(j) * l.stride,
                        views[s].base + uint64_t(reps[size_t(j)]) * views[s].stride, l.valueLength);
        Ref<TVXSourceAccessor> accessor = TVXSourceAccessorCreate(l.type, l.components, k, l.stride, l.offset);
        Ref<TVXMeshSource> replacement =
            VXTVX_MeshSourceCreateWithData(accessor.get(), data.get(), TVXMeshSourceGetSemantic(old));
        // The input set is asked for while the old source is still in the mesh, and the new one
        // takes that place, so bindings by set number stay right.
        TVXMeshSetSourceWithInputSet(mesh, replacement.get(), TVXMeshGetInputSetForSource(mesh, old));
    }

    for (int64_t e = 0, c = TVXMeshGetElementsCount(mesh); e < c; ++e) {
        TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, e);
        uint32_t width = 0;
        RfTypeRef indices = VXTVX_MeshElementGetIndexes(element, &width);
        if (!indices) continue;
        const uint64_t count = VXTVX_MeshElementGetIndexCount(element);
        // The new indices are written into a copy, so anyone else holding the old index data does
        // not see them change.
        Ref<RfMutableData> copy = RfDataCreateMutableCopy(kRfAllocatorDefault, 0, indices);
        uint8_t* p = RfDataGetMutableBytePtr(copy.get());
        for (uint64_t i = 0; i < count; ++i) {
            uint8_t* at = p + i * width;
            // The width can stay as it is because new numbers never exceed old ones: a one-byte
            // index of 200 becomes at most 200.
            if (width == 1) {
                *at = uint8_t(numbers[*at]);
            } else if (width == 2) {
                uint16_t v;
                // Goes through a local variable because the bytes need not be aligned for the
                // index type.
                std::memcpy(&v, at, 2);
                v = uint16_t(numbers[v]);
                std::memcpy(at, &v, 2);
            } else {
                uint32_t v;
                std::memcpy(&v, at, 4);
                v = uint32_t(numbers[v]);
                std::memcpy(at, &v, 4);
            }
        }
        VXTVX_MeshElementSetIndexes(element, copy.get(), width);
    }

    // The influences of vertex v are the entries from offsets[v] up to, but not including,
    // offsets[v + 1]. With offsets 0 2 3 5 and representatives 0 and 2, the entries 0, 1, 3 and 4
    // are kept and the new offsets are 0 2 4.
    for (TVXSkin* skin : skins) {
        int64_t* offsets = nullptr;
        int16_t* joints = nullptr;
        float* weights = nullptr;
        TVXSkinGetVertexWeightsPointers(skin, &offsets, &joints, &weights);
        std::vector<int64_t> newOffsets(size_t(k) + 1, 0);
        std::vector<int16_t> newJoints;
        std::vector<float> newWeights;
        for (int64_t j = 0; j < k; ++j) {
            const int64_t v = reps[size_t(j)];
            newJoints.insert(newJoints.end(), joints + offsets[v], joints + offsets[v + 1]);
            newWeights.insert(newWeights.end(), weights + offsets[v], weights + offsets[v + 1]);
            newOffsets[size_t(j) + 1] = int64_t(newJoints.size());
        }
        // The kept influences are already in vectors of their own, so changing the count cannot
        // lose them. The pointers are fetched again afterwards, as the ones from before need not
        // be valid any more.
        TVXSkinSetWeightsCount(skin, int64_t(newJoints.size()));
        TVXSkinGetVertexWeightsPointers(skin, &offsets, &joints, &weights);
        std::copy(newOffsets.begin(), newOffsets.end(), offsets);
        std::copy(newJoints.begin(), newJoints.end(), joints);
        std::copy(newWeights.begin(), newWeights.end(), weights);
    }
    // Volumes worked out earlier belong to the sources that have just been replaced.
    TVXMeshResetBoundingVolumes(mesh);
    TVXIO_LOG_DEBUG("Optimization reduced the count from %d to %d", int(n), int(k));
    return true;
}

// Runs in a fixed order: find the meshes used by morphs, remove unused coordinate sets from all
// meshes, then weld the rest. Removal comes before welding so that two vertices that differ only
// in an unused set can still become one.
void TVXIOCleanupMeshesOfNodeTree(TVXNode* root) {
    if (!root) return;
    Ref<RfArray> nodes = TVXNodeCopyNodesWithAttribute(root, kTVXGeometryKey, false);
    const RfIndex count = RfArrayGetCount(nodes.get());
    auto nodeAt = [&](RfIndex i) { return item<TVXNode>(nodes.get(), i); };

    // The meshes morphs read, through a morpher or a skin's influencing morph.
    std::set<TVXMesh*> morphed;
    // Marks the base, the morphed geometry's mesh and every target, since a morph matches their
    // vertices by number and welding one of them alone would break the match. A null may enter the
    // set, which does no harm because the welding loop turns null meshes away first.
    auto addMorph = [&](TVXMorph* morph) {
        if (!morph) return;
        if (TVXGeometry* g = TVXMorphGetBaseGeometry(morph)) morphed.insert(VXTVX_GeometryGetMesh(g));
        if (TVXGeometry* g = TVXMorphGetMorphedGeometry(morph)) morphed.insert(VXTVX_GeometryGetMesh(g));
        RfArrayRef targets = TVXMorphGetTargets(morph);
        for (RfIndex t = 0, c = RfArrayGetCount(targets); t < c; ++t) morphed.insert(item<TVXMesh>(targets, t));
    };
    auto skinOf = [](TVXNode* node) -> TVXSkin* {
        TVXSkinner* skinner = TVXObjectCast<TVXSkinner>(TVXNodeGetAttribute(node, kTVXSkinnerKey));
        return skinner ? TVXSkinnerGetSkin(skinner) : nullptr;
    };
    Ref<RfArray> morphers = TVXNodeCopyNodesWithAttribute(root, kTVXMorpherKey, false);
    for (RfIndex i = 0, c = RfArrayGetCount(morphers.get()); i < c; ++i) {
        TVXNode* node = item<TVXNode>(morphers.get(), i);
        if (auto* m = TVXObjectCast<TVXMorpher>(TVXNodeGetAttribute(node, kTVXMorpherKey)))
            addMorph(TVXMorpherGetMorph(m));
        // The mesh on the morpher's own node is kept from welding too, even if the morph does not
        // name it.
        if (TVXMesh* mesh = meshOfNode(node)) morphed.insert(mesh);
    }
    for (RfIndex i = 0; i < count; ++i)
        if (TVXSkin* skin = skinOf(nodeAt(i))) addMorph(TVXSkinGetInfluencingMorph(skin));

    for (RfIndex i = 0; i < count; ++i) TVXIOCleanupMesh(nodeAt(i));

    std::set<TVXMesh*> welded;
    for (RfIndex i = 0; i < count; ++i) {
        TVXMesh* mesh = meshOfNode(nodeAt(i));
        // The insertion comes last in the test, so it is reached only by meshes that may be
        // welded, and a mesh shared by several nodes is welded once, at the first of them.
        if (!mesh || morphed.count(mesh) || !welded.insert(mesh).second) continue;
        std::vector<TVXSkin*> skins;
        // Starting at i misses nothing, as an earlier node with this mesh would already have had
        // it welded. Later nodes can share the mesh under other skins, and those need the new
        // numbering as well.
        for (RfIndex j = i; j < count; ++j) {
            if (meshOfNode(nodeAt(j)) != mesh) continue;
            TVXSkin* skin = skinOf(nodeAt(j));
            // A skin shared by several nodes is listed once; a second pass would apply the
            // numbering to influences that had already been moved.
            if (skin && std::find(skins.begin(), skins.end(), skin) == skins.end()) skins.push_back(skin);
        }
        // The result is not needed: a mesh that cannot be welded stays as it was and the loop goes
        // on to the next.
        TVXIOOptimizeMesh(mesh, skins);
    }
}
