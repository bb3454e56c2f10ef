/*
 * Binds the vertices of a base geometry to joints, reads and writes that binding as property
 * lists, and applies it on two paths. For the GPU path, a mesh is cut once into elements that need
 * few enough joints, and the tables that map an element's local joint numbers to the skin's are
 * kept with it. For the software path, joint matrices are blended per vertex into an output mesh.
 * Both paths rest on the same influence tables, which must pass a consistency check before they
 * are followed. Base geometry must be set before the influences are sized or read.
 */
#include "engine/core/TVXSkin.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/foundation/TVXSerialization.h"
#include "engine/foundation/TVXUtilities.h"
#include "engine/math/TVXVector.h"
#include "platform/Rf/RfMutableData.h"

// The variable-size part of a skin, allocated in TVXSkinCreate and deleted in skinFinalize. Joints
// and weights are parallel arrays, and the weight indices cut them into one range per vertex.
struct TVXSkinTables {
    std::vector<TVXMatrix4x4> inverseBindMatrices;
    // The influences of vertex v are the entries from weightIndices[v] up to, but not including,
    // weightIndices[v + 1]. With {0, 2, 3}, vertex 0 owns entries 0 and 1, and vertex 1 owns entry
    // 2.
    std::vector<int64_t> weightIndices;  // vertex count + 1
    std::vector<int16_t> joints;         // weights count
    std::vector<float> weights;          // weights count
    // For an element, the skin joint that stands at each position of its local table. The key is a
    // bare address, so the value also holds a reference: the element stays alive and its address
    // cannot be taken by another one while the entry exists.
    std::map<const TVXMeshElement*, std::pair<Ref<TVXMeshElement>, std::vector<uint32_t>>> jointsForElement;
    // Kept apart from the vector because a mapping can exist and yet be empty, for a mesh without
    // elements.
    bool hasMaterialsMapping = false;
    // Number of pieces that each element of the mesh was cut into, in the order of the elements
    // before the cut. {2, 1} means that the first two elements of the prepared mesh come from the
    // old element 0.
    std::vector<int64_t> materialsMapping;
};

namespace {

// Shared by all skins and read without a lock, hence atomic. TVXSkinSetMaxJointsInShader keeps it
// between 12 and 127.
std::atomic<int32_t> gMaxJoints{20};

constexpr int kJointsSemantic = kTVXMeshSourceSemanticJoints;
constexpr int kWeightsSemantic = kTVXMeshSourceSemanticWeights;

// The notice goes out first, while the skin still has its geometry and tables for observers to
// look at. The entity part goes last, after the skin's own fields are released.
void skinFinalize(RfTypeRef object) {
    TVXPostWillDieNotification(kTVXNotificationAnimatableObjectWillDie, object);
    auto* s = TVXSelf<TVXSkin>(object);
    TVXRelease(s->baseGeometry);
    TVXRelease(s->influencingMorph);
    s->baseGeometry = nullptr;
    s->influencingMorph = nullptr;
    delete s->tables;
    s->tables = nullptr;
    TVXEntityRfFinalize(object);
}
Ref<RfString> skinDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXSkin>"); }
Ref<RfString> skinDebugDescription(RfTypeRef object) { return skinDescription(object, nullptr); }
const TVXTypeRecord kSkinClass = {
    0, "TVXSkin", nullptr, nullptr, skinFinalize, nullptr, nullptr, skinDescription, skinDebugDescription};

template <class T>
void replace(T** field, T* value) {
    if (*field == value) return;
    // Retaining before releasing matters when the old value holds the last reference to the new
    // one: the other order could destroy the new value before it is stored.
    TVXRetain(value);
    TVXRelease(*field);
    *field = value;
}

TVXMesh* meshOf(TVXSkin* s) { return s->baseGeometry ? VXTVX_GeometryGetMesh(s->baseGeometry) : nullptr; }

// Gives 0 for a skin without geometry, mesh or vertex source, so that callers can size tables as
// count + 1 without further tests.
int64_t vertexCountOf(TVXMesh* mesh) {
    TVXMeshSource* v = mesh ? TVXMeshGetVertexes(mesh) : nullptr;
    return v ? std::max<int64_t>(VXTVX_MeshSourceGetCount(v), 0) : 0;
}

TVXMatrix4x4 identity() {
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeIdentity(&m);
    return m;
}

// The influences a preparation works on, committed to the skin only when it succeeds.
struct Influences {
    std::vector<int64_t> weightIndices;
    std::vector<int16_t> joints;
    std::vector<float> weights;
    int64_t range(int64_t v) const { return weightIndices[size_t(v) + 1] - weightIndices[size_t(v)]; }
    // Gives a new last vertex the influences of vertex v. The new range starts where the last one
    // ends, so joints and weights must end there too. With weightIndices {0, 2, 3}, copying vertex
    // 0 appends its two entries and leaves {0, 2, 3, 5}.
    void appendCopyOf(int64_t v) {
        const int64_t first = weightIndices[size_t(v)], k = range(v);
        for (int64_t i = 0; i < k; ++i) {
            joints.push_back(joints[size_t(first + i)]);
            weights.push_back(weights[size_t(first + i)]);
        }
        weightIndices.push_back(weightIndices.back() + k);
    }
};

// Writable bytes of one vertex in a source. Callers test for null and fetch the pointer anew for
// each vertex rather than keep it while the source grows.
uint8_t* bytesOf(TVXMeshSource* source, int64_t v) {
    return static_cast<uint8_t*>(TVXSourceAccessorGetMutableValuePtrAtIndex(TVXMeshSourceGetAccessor(source), v));
}

// Builds an element with 4-byte indices. The caller passes the primitive count separately, and it
// must agree with the index list: 2 triangles go with 6 indices.
Ref<TVXMeshElement> elementWith(uint32_t type, bool doubleSided, const std::vector<uint32_t>& indices,
                                uint32_t primitives) {
    Ref<TVXMeshElement> e = VXTVX_MeshElementCreate();
    TVXMeshElementSetType(e.get(), type);
    TVXMeshElementSetDoubleSided(e.get(), doubleSided);
    Ref<RfMutableData> data = RfDataCreateMutable(nullptr, 0);
    RfDataSetLength(data.get(), RfIndex(indices.size() * 4));
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!indices.empty()) std::memcpy(RfDataGetMutableBytePtr(data.get()), indices.data(), indices.size() * 4);
    VXTVX_MeshElementSetIndexes(e.get(), data.get(), 4);
    TVXMeshElementSetCount(e.get(), primitives);
    return e;
}

// One run of primitives cut from an element, with the joint table that its vertices' joint bytes
// are positions in.
struct Piece {
    Ref<TVXMeshElement> element;
    std::vector<uint32_t> table;
};

// Cuts one element of the working mesh into runs of primitives of at most J joints each,
// duplicating the vertices that an earlier run wrote; false when a vertex or a single primitive
// needs more than the shader takes.
bool splitElement(TVXMeshElement* element, TVXMesh* mesh, TVXMeshSource* jointsSource, TVXMeshSource* weightsSource,
                  Influences& influences, int32_t J, std::vector<Piece>& pieces) {
    // The primitives are listed first, then packed greedily in their order into the current run. A
    // run closes when the next primitive might bring in more joints than its table has room for.
    // On false, the working mesh and the influences may already have changed, so the caller must
    // discard them.
    const uint32_t type = TVXMeshElementGetType(element);
    TVXPrimitiveIndexesEnumerator* walk = TVXPrimitiveIndexesCreateEnumeratorForMeshElement(element);
    if (!walk) return false;
    const uint32_t perPrimitive = TVXPrimitiveIndexesEnumeratorPerPrimitiveVerticesCount(walk);
    std::vector<std::array<uint32_t, 3>> primitives;
    uint32_t index[3] = {0, 0, 0};
    while (TVXPrimitiveIndexesEnumeratorNextPrimitiveIndexes(walk, index))
        primitives.push_back({index[0], index[1], index[2]});
    TVXPrimitiveIndexesDeleteEnumerator(walk);
    if (perPrimitive == 0) return false;
    // A run can stop anywhere in a strip and can swap vertices for duplicates, which the shared
    // edges of a strip do not allow. Strips are therefore written out as separate triangles: a
    // strip of 4 vertices becomes 6 indices.
    const uint32_t outType = type == kTVXMeshElementTypeTriangleStrip ? kTVXMeshElementTypeTriangles : type;
    const uint32_t outPerPrimitive = type == kTVXMeshElementTypeTriangleStrip ? 3 : perPrimitive;
    const bool doubleSided = TVXMeshElementGetDoubleSided(element);
    Ref<RfArray> sources = TVXMeshCopyAllSources(mesh);

    // State of the current run. The table lists its joints and position is the inverse lookup;
    // duplicate leads from a vertex of the element to its copy made for this run; written holds
    // the vertices whose bytes this run has filled in.
    std::vector<uint32_t> table;
    std::unordered_map<int32_t, uint32_t> position;
    std::unordered_map<uint32_t, uint32_t> duplicate;
    std::unordered_set<uint32_t> written;
    std::vector<uint32_t> runIndices;
    uint32_t runPrimitives = 0;
    auto close = [&] {
        // Nothing is emitted for an empty run, so an element without primitives ends with no
        // pieces, and the last call below adds no empty element.
        if (runPrimitives == 0) return;
        pieces.push_back({elementWith(outType, doubleSided, runIndices, runPrimitives), table});
        table.clear();
        position.clear();
        duplicate.clear();
        written.clear();
        runIndices.clear();
        runPrimitives = 0;
    };
    const int64_t vertexCount = VXTVX_MeshSourceGetCount(jointsSource);
    for (const auto& p : primitives) {
        // Larger indices would read past the end of the influence ranges further down.
        for (uint32_t i = 0; i < outPerPrimitive; ++i)
            if (int64_t(p[i]) >= vertexCount) return false;
        // The first attempt tests the primitive against what the current run has left. If it does
        // not fit, the run is closed and the second attempt starts from an empty table. With a
        // limit of at least 12, a triangle with 4 joints per vertex always fits there, since 3 × 4
        // = 12.
        for (int attempt = 0; attempt < 2; ++attempt) {
            int64_t budget = J - int64_t(table.size());
            for (uint32_t i = 0; i < outPerPrimitive; ++i) {
                const uint32_t v = p[i];
                // Vertices that the run has already taken have their joints in the table and cost
                // nothing more.
                if (duplicate.count(v) || written.count(v)) continue;
                const int64_t k = influences.range(v);
                // The joint and weight sources have four components per vertex, so a fifth
                // influence would be written into the next vertex.
                if (k > 4) {
                    TVX_LOG_WARNING(
                        "Too many influencing joints (%d > 4) on the vertex #%d, falling back to software skinning "
                        "rendering",
                        int(k), int(v));
                    return false;
                }
                // A joint that is new for two vertices of the primitive is charged twice, so the
                // estimate can be too high but never too low. With a limit of 20 and 15 joints in
                // the table, three vertices that share the same 2 new joints cost 6, and the run
                // closes although 17 would have fitted.
                for (int64_t t = 0; t < k; ++t)
                    if (!position.count(influences.joints[size_t(influences.weightIndices[v] + t)])) --budget;
            }
            if (budget >= 0) break;
            if (runPrimitives == 0 || attempt == 1) {
                TVX_LOG_WARNING(
                    "Too many influencing joints on this face, falling back to software skinning rendering");
                return false;
            }
            close();
        }
        for (uint32_t i = 0; i < outPerPrimitive; ++i) {
            const uint32_t v = p[i];
            // Within one run a vertex is copied at most once; later primitives of the run share
            // the copy.
            if (auto d = duplicate.find(v); d != duplicate.end()) {
                runIndices.push_back(d->second);
                continue;
            }
            if (written.count(v)) {
                runIndices.push_back(v);
                continue;
            }
            uint32_t target = v;
            const uint8_t* joints = bytesOf(jointsSource, v);
            if (!joints) return false;
            // 255 marks a vertex whose joint bytes no run has written yet, so it can be used in
            // place. Anything else is a position in another run's table and must stay as it is, so
            // this run takes a copy. A vertex without influences never loses its 255 and is shared
            // by the runs without copies.
            if (joints[0] != 255) {
                const int64_t n = VXTVX_MeshSourceGetCount(jointsSource);
                for (RfIndex s = 0, count = RfArrayGetCount(sources.get()); s < count; ++s) {
                    auto* source = TVXObjectCast<TVXMeshSource>(RfArrayGetObjectAtIndex(sources.get(), s));
                    if (!TVX_ASSERT_TEXT("TVXMeshSourceIsMutable(gs)", source && TVXMeshSourceIsMutable(source), "%s",
                                         "Geometry source not mutable?? It's supposed to be..."))
                        return false;
                    // The copy is appended to every source of the mesh, because one index
                    // addresses positions, normals and the rest alike. Leaving one source out
                    // would shift its values against the others from here on.
                    TVXMeshSourceAppendCopyOfElement(source, v);
                    if (VXTVX_MeshSourceGetCount(source) != n + 1 && source != jointsSource &&
                        VXTVX_MeshSourceGetCount(source) < n + 1)
                        return false;
                }
                if (VXTVX_MeshSourceGetCount(jointsSource) != n + 1) return false;
                // Keeps the influence ranges in step with the vertices: the copy at index n gets
                // range n. TVXSkinPrepareMeshForGPUIfNeeded compares the two counts at the end.
                influences.appendCopyOf(v);
                target = uint32_t(n);
                duplicate[v] = target;
            }
            written.insert(target);
            runIndices.push_back(target);
            // Taken only now, because a duplicated target does not exist before the append. The
            // copy still carries the other run's positions, but it has the same number of
            // influences, so the loop below overwrites each of them.
            uint8_t* out = bytesOf(jointsSource, target);
            auto* weightsOut = reinterpret_cast<float*>(bytesOf(weightsSource, target));
            if (!out || !weightsOut) return false;
            const int64_t first = influences.weightIndices[v], k = influences.range(v);
            for (int64_t t = 0; t < k; ++t) {
                const int16_t g = influences.joints[size_t(first + t)];
                auto found = position.find(g);
                // Joints get positions in the order in which they are met. If joint 37 is the
                // first one of a run, its vertices store 0 and the table starts with 37.
                if (found == position.end()) {
                    found = position.emplace(g, uint32_t(table.size())).first;
                    table.push_back(uint32_t(g));
                }
                out[t] = uint8_t(found->second);
                float w = influences.weights[size_t(first + t)];
                std::memcpy(weightsOut + t, &w, 4);
            }
        }
        ++runPrimitives;
    }
    close();
    return true;
}

// ---- Property lists ----

template <class T>
KsValue hostData(const std::vector<T>& values) {
    return KsValue::data(values.data(), values.size() * sizeof(T));
}

// The data under the key when it holds at least `bytes` bytes.
const KsBytes* dataOf(const KsDictionary* d, const char* key, size_t bytes) {
    const KsValue* v = d ? d->find(key) : nullptr;
    const KsBytes* b = v ? v->getIfData() : nullptr;
    return b && b->size() >= bytes ? b : nullptr;
}

// Logs the document, marks it as malformed and returns false, so that a reader can leave with a
// single return statement.
bool failRead(Ref<KsError>* error, const char* format, const KsValue* propertyList) {
    TVX_LOG_ERROR(format, propertyList ? *propertyList : KsValue());
    TVXSetMalformedDocumentError(error);
    return false;
}

// False when the key is absent, is not a number or does not fit the asked type, so a count too
// large for 16 bits is refused rather than cut.
bool readInt(const KsDictionary* d, const char* key, RfNumberType type, void* out) {
    const KsValue* v = d ? d->find(key) : nullptr;
    return v && v->isNumber() && RfNumberValueGetValue(*v, type, out);
}

// First stage of reading: what the skin's own dictionary can settle, which is counts and matrices.
// Whatever depends on the base geometry waits for skinFinishReading, when the library can look up
// other entries.
bool skinInit(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options, Ref<KsError>* error) {
    auto* s = TVXSelf<TVXSkin>(object);
    TVXEntityInitWithPropertyList(object, propertyList, options, error);
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    if (!d || !d->find("jointsCount")) return failRead(error, "No jointsCount in the skin %@", propertyList);
    int16_t joints = 0;
    // A negative count would turn into a huge size in the casts below.
    if (!readInt(d, "jointsCount", kRfNumberSInt16Type, &joints) || joints < 0)
        return failRead(error, "Unable to read the jointsCount in the skin %@", propertyList);
    s->jointsCount = joints;
    s->tables->inverseBindMatrices.assign(size_t(joints), identity());
    int16_t influences = 4;
    // Unlike the joint count, a missing or unreadable value here is no failure: the skin goes on
    // with 4 and a warning.
    if (!d->find("maxInfluences")) {
        TVX_LOG_WARNING("No maxInfluences in the skin %@, defaulting to 4. Please re-convert your assets.",
                        *propertyList);
    } else if (!readInt(d, "maxInfluences", kRfNumberSInt16Type, &influences)) {
        TVX_LOG_WARNING(
            "Unable to read the maxInfluences in the skin %@, defaulting to 4. Please re-convert your assets.",
            *propertyList);
        influences = 4;
    }
    s->maxInfluencesPerVertex = influences;
    // Every matrix the skin claims must be in the data.
    const KsValue* inverse = d->find("inverseBindMatrices");
    // For 2 joints this asks for 2 × 16 × 4 = 128 bytes; longer data is accepted and its tail
    // ignored.
    if (!inverse || !dataOf(d, "inverseBindMatrices", size_t(joints) * 16 * 4))
        return failRead(error, "No inverseBindMatrices in the skin %@", propertyList);
    TVXInitTVXFloatArrayWithSerializedData(
        inverse, size_t(joints) * 16,
        s->tables->inverseBindMatrices.empty() ? nullptr : s->tables->inverseBindMatrices.data()->m);
    const KsValue* shape = d->find("defaultShapeMatrix");
    if (!shape || !dataOf(d, "defaultShapeMatrix", 16 * 4))
        return failRead(error, "No defaultShapeMatrix in the skin %@", propertyList);
    TVXInitTVXFloatArrayWithSerializedData(shape, 16, s->defaultShapeMatrix.m);
    return true;
}

KsValue skinCopy(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>* error) {
    auto* s = TVXSelf<TVXSkin>(object);
    const TVXSkinTables& t = *s->tables;
    // Indices are 64 bits wide in memory and 32 in the document. The check comes before anything
    // is built, so that the narrowing further down cannot lose digits.
    for (int64_t index : t.weightIndices)
        if (index > INT32_MAX || index < INT32_MIN) {
            // A cut index would address other influences when read back.
            TVX_LOG_ERROR("A vertex weight index does not fit on an int");
            return {};
        }
    KsValue form = TVXEntityCopyPropertyList(object, library, options, error);
    KsDictionary& d = form.mutableDictionary();
    // The geometry is stored as its entry number in the library, which skinFill arranged by adding
    // it there; skinFinishReading turns the number back into an object.
    d.set("baseMeshID", KsValue(TVXLibraryGetEntryID(library, s->baseGeometry), KsNumberType::SInt64));
    d.set("jointsCount", KsValue(int64_t(s->jointsCount), KsNumberType::SInt16));
    d.set("weightsCount", KsValue(int64_t(s->weightsCount), KsNumberType::SInt64));
    d.set("maxInfluences", KsValue(int64_t(s->maxInfluencesPerVertex), KsNumberType::SInt16));
    d.set("inverseBindMatrices", TVXCreateSerializedDataFromTVXFloatBuffer(
                                     t.inverseBindMatrices.empty() ? nullptr : t.inverseBindMatrices.data()->m,
                                     t.inverseBindMatrices.size() * 16));
    d.set("defaultShapeMatrix", TVXCreateSerializedDataFromTVXFloatBuffer(s->defaultShapeMatrix.m, 16));
    std::vector<int32_t> indices(t.weightIndices.begin(), t.weightIndices.end());
    d.set("vertexWeightIndices", hostData(indices));
    d.set("jointsForVertexWeights", hostData(t.joints));
    std::vector<TVXFloat> weights(t.weights.begin(), t.weights.end());
    d.set("vertexWeights", TVXCreateSerializedDataFromTVXFloatBuffer(weights.data(), weights.size()));
    TVXMesh* mesh = meshOf(s);
    const int64_t elements = mesh ? TVXMeshGetElementsCount(mesh) : 0;
    KsArray tables;
    for (int64_t e = 0; e < elements; ++e) {
        auto it = t.jointsForElement.find(VXTVX_MeshGetElementAtIndex(mesh, e));
        // Joint tables are useful only as a complete set. Stopping at the first element without
        // one leaves the list short, and the key is then left out: with 3 elements and the second
        // one missing, 1 table is compared with 3. A skin read without the key counts as not yet
        // prepared.
        if (it == t.jointsForElement.end()) break;
        tables.push_back(hostData(it->second.second));
    }
    if (elements > 0 && int64_t(tables.size()) == elements) d.set("jointsForElement", std::move(tables));
    return form;
}

// Second stage of reading, which relies on the joint count that skinInit has set. It resolves the
// base geometry, then loads the influences and checks them as a whole, and last takes the joint
// tables if the document has them.
bool skinFinishReading(RfTypeRef object, TVXLibraryRef library, const KsValue* propertyList, Ref<KsError>* error) {
    auto* s = TVXSelf<TVXSkin>(object);
    TVXSkinTables& t = *s->tables;
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    int64_t number = 0;
    if (!readInt(d, "baseMeshID", kRfNumberSInt64Type, &number)) return false;
    auto* geometry = TVXObjectCast<TVXGeometry>(TVXLibraryGetEntry(
        library, VXTVX_GeometryGetTypeID(), TVXLibraryGetRemappedID(library, number, VXTVX_GeometryGetTypeID())));
    if (!geometry) {
        TVX_LOG_ERROR("Could not remap the ID for geometry %d", number);
        TVXSetMalformedDocumentError(error);
        return false;
    }
    // Must come before the vertex count is taken, because that count comes from this geometry's
    // mesh and decides how long the index table has to be.
    replace(&s->baseGeometry, geometry);
    int64_t weights = 0;
    if (!readInt(d, "weightsCount", kRfNumberSInt64Type, &weights) || weights < 0)
        return failRead(error, "Skin deserialization: no weightsCount in %@", propertyList);
    const int64_t vertices = vertexCountOf(meshOf(s));
    if (!d->find("vertexWeightIndices")) return false;
    // Every table must hold what the counts claim; the counts come from the same document.
    const KsBytes* indices = dataOf(d, "vertexWeightIndices", size_t(vertices + 1) * 4);
    if (!indices) return failRead(error, "Skin deserialization: invalid vertexWeights", propertyList);
    // Keeps the byte counts below, weights × 2 and weights × 4, from wrapping round to a small
    // number that short data would satisfy.
    if (uint64_t(weights) > SIZE_MAX / 8)
        return failRead(error, "Skin deserialization: invalid vertexWeights", propertyList);
    const KsBytes* joints = dataOf(d, "jointsForVertexWeights", size_t(weights) * 2);
    if (!joints) return failRead(error, "Skin deserialization: no jointsForVertexWeights in %@", propertyList);
    const KsValue* stored = d->find("vertexWeights");
    if (!stored || !dataOf(d, "vertexWeights", size_t(weights) * 4))
        return failRead(error, "Skin deserialization: no vertexWeights in %@", propertyList);
    t.weightIndices.assign(size_t(vertices) + 1, 0);
    for (int64_t v = 0; v <= vertices; ++v) {
        int32_t i;
        // Copied byte by byte because the document's data need not be aligned for an int32_t.
        std::memcpy(&i, indices->data() + 4 * v, 4);
        t.weightIndices[size_t(v)] = i;
    }
    t.joints.assign(size_t(weights), 0);
    if (weights > 0) std::memcpy(t.joints.data(), joints->data(), size_t(weights) * 2);
    std::vector<TVXFloat> w(size_t(weights), 0);
    TVXInitTVXFloatArrayWithSerializedData(stored, size_t(weights), w.data());
    t.weights.assign(w.begin(), w.end());
    s->weightsCount = weights;
    // Cleared ahead of the consistency check, which would otherwise judge leftover tables as well.
    t.jointsForElement.clear();
    // The sizes are right by now, but the values are still the document's. This confirms that
    // ranges ascend and stay inside the arrays, and that joints exist, before other code indexes
    // with them.
    if (!TVXSkinInfluencesAreConsistent(s))
        return failRead(error, "Skin deserialization: invalid vertexWeights", propertyList);
    if (const KsArray* tables = d->findArray("jointsForElement")) {
        TVXMesh* mesh = meshOf(s);
        // Tables are matched to elements by position, in the order skinCopy wrote them, so the
        // counts must agree.
        if (!mesh || int64_t(tables->size()) != TVXMeshGetElementsCount(mesh)) return false;
        for (size_t e = 0; e < tables->size(); ++e) {
            const KsBytes* b = (*tables)[e].getIfData();
            // The limit is the one in force now, not the one in force when the document was
            // written: a table of 40 joints is refused while the limit is 20.
            if (!b || b->size() % 4 || int64_t(b->size() / 4) > TVXSkinMaxJointsInShader())
                return failRead(error, "Skin deserialization: invalid vertexWeights", propertyList);
            std::vector<uint32_t> table(b->size() / 4);
            if (!table.empty()) std::memcpy(table.data(), b->data(), b->size());
            for (uint32_t j : table)
                if (j >= uint32_t(s->jointsCount))
                    return failRead(error, "Skin deserialization: invalid vertexWeights", propertyList);
            TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, int64_t(e));
            t.jointsForElement[element] = {Ref<TVXMeshElement>(element), std::move(table)};
        }
        // Stored tables mean that the mesh was already cut, so TVXSkinPrepareMeshForGPUIfNeeded
        // must leave it alone.
        s->meshIsGPUReady = 1;
    }
    return true;
}

// The base geometry becomes a library entry of its own because skinCopy refers to it by entry
// number. For a morph, only the objects it depends on are collected here.
void skinFill(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options) {
    auto* s = TVXSelf<TVXSkin>(object);
    if (s->baseGeometry) {
        TVXLibraryAddEntry(library, s->baseGeometry);
        TVXFillLibraryForSerialization(s->baseGeometry, library, options);
    }
    if (s->influencingMorph) TVXFillLibraryForSerialization(s->influencingMorph, library, options);
}

const TVXSerializableTable kSkinSerializable = {skinInit, skinCopy, skinFinishReading, skinFill};

}  // namespace

int32_t TVXSkinMaxJointsInShader() { return gMaxJoints.load(); }

// Sets the joint limit for preparations to come: 200 becomes 127 and 8 becomes 12. Meshes that
// were already cut keep their tables, and TVXSkinInfluencesAreConsistent measures those against
// the new limit, so lowering it can make a prepared skin fail that check.
void TVXSkinSetMaxJointsInShader(int32_t n) {
    if (n >= 128) {
        TVX_LOG_WARNING(
            "TVXSkinSetMaxJointsInShader: too many joints requested. A joint index has to fit on a byte. Forcing 127.");
        n = 127;
    } else if (n < 12) {
        TVX_LOG_WARNING(
            "TVXSkinSetMaxJointsInShader: too few joints requested. At least 12 joints (4 joints for each vertex of a "
            "triangle) requested. Forcing 12.");
        n = 12;
    }
    gMaxJoints.store(n);
}

RfTypeID TVXSkinGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kSkinClass, kTVXTypeHasEntityPart | kTVXTypeIsEntity);
}

Ref<TVXSkin> TVXSkinCreate() {
    Ref<TVXSkin> s = TVXTypeCreateInstance<TVXSkinBody>(TVXSkinGetTypeID());
    if (!s) return nullptr;
    static std::once_flag protocols;
    // Registered once per process, with the first skin made; call_once makes threads that arrive
    // together wait until it is done.
    std::call_once(protocols, [] { TVXRegisterSerializableProtocol(TVXSkinGetTypeID(), &kSkinSerializable); });
    // The other functions use the tables without a null test, so a skin must have them before it
    // is handed out.
    s->tables = new TVXSkinTables;
    s->defaultShapeMatrix = identity();
    return s;
}

// Makes a skin with room for the given counts, and negative counts become 0. The geometry should
// already have its mesh, since the index table is sized from the vertex count at this moment.
Ref<TVXSkin> TVXSkinCreateWith(TVXGeometry* geometry, int16_t jointsCount, int64_t weightsCount) {
    Ref<TVXSkin> s = TVXSkinCreate();
    if (!s) return nullptr;
    replace(&s->baseGeometry, geometry);
    s->jointsCount = std::max<int16_t>(jointsCount, 0);
    s->weightsCount = std::max<int64_t>(weightsCount, 0);
    s->tables->inverseBindMatrices.assign(size_t(s->jointsCount), identity());
    // All ranges start out empty, so the new skin counts as consistent before any influence is
    // filled in.
    s->tables->weightIndices.assign(size_t(vertexCountOf(meshOf(s.get()))) + 1, 0);
    s->tables->joints.assign(size_t(s->weightsCount), 0);
    s->tables->weights.assign(size_t(s->weightsCount), 0);
    return s;
}

Ref<TVXSkin> TVXSkinCreateCopy(TVXSkin* skin) {
    if (!TVX_CHECK_ARGUMENT(skin)) return nullptr;
    Ref<TVXSkin> s = TVXSkinCreateWith(skin->baseGeometry, skin->jointsCount, skin->weightsCount);
    if (s) TVXEntityCopyTo(skin, s.get());
    return s;
}

TVXGeometry* TVXSkinGetBaseGeometry(TVXSkin* s) { return TVX_CHECK_ARGUMENT(s) ? s->baseGeometry : nullptr; }

// With a morph in place, the geometry becomes the morph's base and the skin binds to what the
// morph produces, so that morphing happens before skinning.
void TVXSkinSetBaseGeometry(TVXSkin* s, TVXGeometry* geometry) {
    if (!TVX_CHECK_ARGUMENT(s)) return;
    if (s->influencingMorph) {
        TVXMorphSetBaseGeometry(s->influencingMorph, geometry);
        replace(&s->baseGeometry, TVXMorphGetMorphedGeometry(s->influencingMorph));
    } else {
        replace(&s->baseGeometry, geometry);
    }
    // Lets the next TVXSkinPrepareMeshForGPUIfNeeded work on the new mesh. The mapping has to go
    // as well, since that function refuses to run while one is set.
    s->meshIsGPUReady = 0;
    // A new base starts without a preparation of its own.
    s->tables->hasMaterialsMapping = false;
    s->tables->materialsMapping.clear();
    TVXNotificationCenterPostNotification(TVXNotificationCenterGetSharedInstance(),
                                          kTVXNotificationEntityAttributeDidChange, s, nullptr, true);
}

int16_t TVXSkinGetJointsCount(TVXSkin* s) { return TVX_CHECK_ARGUMENT(s) ? s->jointsCount : 0; }
int64_t TVXSkinGetWeightsCount(TVXSkin* s) { return TVX_CHECK_ARGUMENT(s) ? s->weightsCount : 0; }
// Keeps both arrays and the count equal, as the consistency check demands. New entries are joint 0
// with weight 0. The vertex ranges are not touched, and pointers handed out earlier may no longer
// be valid.
void TVXSkinSetWeightsCount(TVXSkin* s, int64_t count) {
    if (!TVX_CHECK_ARGUMENT(s) || count < 0) return;
    s->tables->joints.resize(size_t(count), 0);
    s->tables->weights.resize(size_t(count), 0);
    s->weightsCount = count;
}
// Points into the skin's own storage, with one matrix per joint; null when the skin has no joints.
TVXMatrix4x4* TVXSkinGetInverseBindMatricesPtr(TVXSkin* s) {
    return TVX_CHECK_ARGUMENT(s) && !s->tables->inverseBindMatrices.empty() ? s->tables->inverseBindMatrices.data()
                                                                            : nullptr;
}
TVXMatrix4x4* TVXSkinGetDefaultShapeMatrix(TVXSkin* s) {
    return TVX_CHECK_ARGUMENT(s) ? &s->defaultShapeMatrix : nullptr;
}
void TVXSkinSetDefaultShapeMatrix(TVXSkin* s, const TVXMatrix4x4* m) {
    if (TVX_CHECK_ARGUMENT(s) && TVX_CHECK_ARGUMENT(m)) s->defaultShapeMatrix = *m;
}
// Hands out the live arrays for filling in place; any of the outputs may be null. The pointers
// last until the arrays are resized or replaced, by TVXSkinSetWeightsCount,
// TVXSkinAppendCopyOfVertex or a successful preparation. Nothing checks what is written through
// them until TVXSkinInfluencesAreConsistent runs.
void TVXSkinGetVertexWeightsPointers(TVXSkin* s, int64_t** indices, int16_t** joints, float** weights) {
    if (!TVX_CHECK_ARGUMENT(s)) return;
    if (indices) *indices = s->tables->weightIndices.data();
    if (joints) *joints = s->tables->joints.data();
    if (weights) *weights = s->tables->weights.data();
}
int64_t TVXSkinGetVertexCount(TVXSkin* s) { return TVX_CHECK_ARGUMENT(s) ? vertexCountOf(meshOf(s)) : 0; }
int16_t TVXSkinGetMaxInfluencesPerVertex(TVXSkin* s) { return TVX_CHECK_ARGUMENT(s) ? s->maxInfluencesPerVertex : 0; }
void TVXSkinSetMaxInfluencesPerVertex(TVXSkin* s, int16_t n) {
    if (TVX_CHECK_ARGUMENT(s)) s->maxInfluencesPerVertex = n;
}
TVXMorph* TVXSkinGetInfluencingMorph(TVXSkin* s) { return TVX_CHECK_ARGUMENT(s) ? s->influencingMorph : nullptr; }
// Only stores the morph; the base geometry stays as it is until TVXSkinSetBaseGeometry is called.
// While a morph is set, the skin is neither prepared for the GPU nor reported as fit for hardware
// rendering.
void TVXSkinSetInfluencingMorph(TVXSkin* s, TVXMorph* morph) {
    if (TVX_CHECK_ARGUMENT(s)) replace(&s->influencingMorph, morph);
}
// True also after a preparation that fell back to software: it says that no further attempt is
// needed, not that joint tables exist. TVXSkinCanBeHardwareRendered answers the latter.
bool TVXSkinIsGPUReady(TVXSkin* s) { return TVX_CHECK_ARGUMENT(s) && s->meshIsGPUReady; }

// Copies the joints and replaces an earlier table of the same element. The joint numbers are not
// compared with the joint count here; TVXSkinInfluencesAreConsistent does that.
void TVXSkinSetJointsForElement(TVXSkin* s, TVXMeshElement* element, const uint32_t* joints, int64_t count) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(element) || count < 0 || (count > 0 && !joints)) return;
    s->tables->jointsForElement[element] = {Ref<TVXMeshElement>(element),
                                            std::vector<uint32_t>(joints, joints + count)};
}

// The returned pointer belongs to the skin and lasts until the element's table is replaced or the
// tables are cleared. The count is zeroed first, so it is valid on the null paths too.
const uint32_t* TVXSkinJointsForElement(TVXSkin* s, TVXMeshElement* element, int64_t* count) {
    if (count) *count = 0;
    if (!TVX_CHECK_ARGUMENT(s) || !element) return nullptr;
    auto it = s->tables->jointsForElement.find(element);
    if (it == s->tables->jointsForElement.end()) return nullptr;
    if (count) *count = int64_t(it->second.second.size());
    return it->second.second.data();
}

// Gives the instance one material per element of the cut mesh. With the mapping {2, 1} and
// materials A and B, the instance receives A, A, B. Pieces get their own copies of the bind info,
// while without a mapping the geometry's bind info is passed on as it is.
void TVXSkinInitializeInstanceGeometry(TVXSkin* s, TVXGeometry* instance, TVXGeometry* geometry) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(instance) || !TVX_CHECK_ARGUMENT(geometry)) return;
    // The lists are made before the instance lets go of its own, which may be the same objects.
    std::vector<Ref<TVXMaterial>> materials;
    std::vector<Ref<TVXEffectCommonProfileBindInfo>> bindInfos;
    if (TVXGeometryGetMaterialsCount(geometry) > 0) {
        int64_t elements = 0;
        const int64_t* mapping = TVXSkinGetMaterialsMapping(s, &elements);
        if (mapping) {
            for (int64_t i = 0; i < elements; ++i)
                for (int64_t piece = 0; piece < mapping[i]; ++piece) {
                    materials.emplace_back(VXTVX_GeometryGetMaterialAtIndex(geometry, i));
                    TVXEffectCommonProfileBindInfo* info = TVXGeometryGetBindInfoAtIndex(geometry, i);
                    bindInfos.push_back(info ? TVXEffectCommonProfileBindInfoCreateCopy(info) : nullptr);
                }
        } else {
            for (int64_t i = 0, n = TVXGeometryGetMaterialsCount(geometry); i < n; ++i) {
                materials.emplace_back(VXTVX_GeometryGetMaterialAtIndex(geometry, i));
                bindInfos.emplace_back(TVXGeometryGetBindInfoAtIndex(geometry, i));
            }
        }
    }
    TVXGeometryRemoveAllMaterialsAndBindInfo(instance);
    // Materials and bind infos were pushed in pairs, with null standing for a missing bind info,
    // so the same index fits both lists.
    for (size_t i = 0; i < materials.size(); ++i)
        TVXGeometryAppendMaterialWithBindInfo(instance, materials[i].get(), bindInfos[i].get());
}

const int64_t* TVXSkinGetMaterialsMapping(TVXSkin* s, int64_t* count) {
    if (count) *count = 0;
    if (!TVX_CHECK_ARGUMENT(s) || !s->tables->hasMaterialsMapping) return nullptr;
    if (count) *count = int64_t(s->tables->materialsMapping.size());
    return s->tables->materialsMapping.data();
}

// Requires a table for each element of the current mesh and none besides, so tables that belong to
// another mesh's elements do not count.
bool TVXSkinCanBeHardwareRendered(TVXSkin* s) {
    if (!TVX_CHECK_ARGUMENT(s) || s->influencingMorph) return false;
    TVXMesh* mesh = meshOf(s);
    if (!mesh) return false;
    const int64_t elements = TVXMeshGetElementsCount(mesh);
    if (int64_t(s->tables->jointsForElement.size()) != elements) return false;
    for (int64_t e = 0; e < elements; ++e) {
        auto it = s->tables->jointsForElement.find(VXTVX_MeshGetElementAtIndex(mesh, e));
        if (it == s->tables->jointsForElement.end()) return false;
        // The shader would ignore the rows past its array and draw those vertices wrong.
        if (it->second.second.size() > size_t(kTVXSkinJointsInGeneratedPrograms)) return false;
    }
    return true;
}

// The check that makes the tables fit to index with. Ranges that start at 0, never descend and end
// within weightsCount imply that every range lies inside the arrays. Sizes are tested before any
// entry is read, and entries past the last range are not looked at.
bool TVXSkinInfluencesAreConsistent(TVXSkin* s) {
    if (!TVX_CHECK_ARGUMENT(s)) return false;
    const TVXSkinTables& t = *s->tables;
    const int64_t vertices = vertexCountOf(meshOf(s));
    if (int64_t(t.weightIndices.size()) < vertices + 1 || t.weightIndices.empty() || t.weightIndices[0] != 0)
        return false;
    if (int64_t(t.joints.size()) != s->weightsCount || int64_t(t.weights.size()) != s->weightsCount) return false;
    for (int64_t v = 0; v < vertices; ++v)
        if (t.weightIndices[size_t(v) + 1] < t.weightIndices[size_t(v)]) return false;
    if (t.weightIndices[size_t(vertices)] > s->weightsCount) return false;
    for (int64_t i = 0; i < t.weightIndices[size_t(vertices)]; ++i)
        if (t.joints[size_t(i)] < 0 || t.joints[size_t(i)] >= s->jointsCount) return false;
    if (int64_t(t.inverseBindMatrices.size()) != s->jointsCount) return false;
    // Joint tables are looked up by position when drawing, so they must name existing joints and
    // stay within the current limit.
    for (const auto& [element, table] : t.jointsForElement) {
        if (int64_t(table.second.size()) > TVXSkinMaxJointsInShader()) return false;
        for (uint32_t j : table.second)
            if (j >= uint32_t(s->jointsCount)) return false;
    }
    return true;
}

// To be called after the mesh has gained its new last vertex. When a mesh goes from 3 to 4
// vertices, the ranges still have 4 entries, and the copy brings them to 5, the new vertex count +
// 1.
void TVXSkinAppendCopyOfVertex(TVXSkin* s, int64_t vertex) {
    if (!TVX_CHECK_ARGUMENT(s)) return;
    TVXSkinTables& t = *s->tables;
    if (vertex < 0 || size_t(vertex) + 1 >= t.weightIndices.size()) return;
    Influences in{t.weightIndices, t.joints, t.weights};
    // The new vertex is the mesh's last: the ranges grow to the vertex count + 1 entries.
    const int64_t n = vertexCountOf(meshOf(s));
    while (int64_t(in.weightIndices.size()) < n) in.weightIndices.push_back(in.weightIndices.back());
    // Works on copies of the three arrays, which are then moved into the skin together with the
    // new count.
    in.appendCopyOf(vertex);
    t.weightIndices = std::move(in.weightIndices);
    t.joints = std::move(in.joints);
    t.weights = std::move(in.weights);
    s->weightsCount = int64_t(t.joints.size());
}

// Cuts the base mesh so that each element needs no more joints than the limit, working on a deep
// copy that replaces the original only at the end. A fallback leaves the geometry and the
// influences as they were.
void TVXSkinPrepareMeshForGPUIfNeeded(TVXSkin* s) {
    if (!TVX_CHECK_ARGUMENT(s) || s->meshIsGPUReady || s->influencingMorph) return;
    // Read once, so that a change of the limit meanwhile cannot mix two values in one preparation.
    // Limits up to 86 pass the byte test below, as 3 × 85 = 255; 87 would give 258.
    const int32_t J = TVXSkinMaxJointsInShader();
    TVXMesh* mesh = meshOf(s);
    auto fallBack = [&](const char* why) {
        TVX_LOG_WARNING("%s, falling back to software skinning rendering", why);
        // Set on failure too, otherwise the costly attempt and its warning would be repeated at
        // each call.
        s->meshIsGPUReady = 1;
    };
    // A joint byte holds 3 × its position in the table.
    if (3 * (J - 1) > 255) return fallBack("The joint rows of this joint limit do not fit a byte");
    if (!mesh || !TVXSkinInfluencesAreConsistent(s)) return fallBack("The skin's influences cannot be prepared");
    // Cutting a mesh that was already cut would make the mapping count pieces of pieces, and
    // materials would no longer find their elements.
    if (!TVX_ASSERT_TEXT("skin->_materialsMapping == NULL", !s->tables->hasMaterialsMapping, "%s",
                         "TVXSkinPrepareMeshForGPUIfNeeded reached twice"))
        return;
    const int64_t vertices = vertexCountOf(mesh);
    Ref<TVXMesh> work = VXTVX_MeshCreateDeepCopy(mesh);
    if (!work) return fallBack("The mesh cannot be copied");
    // Fresh joint and weight sources: bytes another preparation wrote would read as taken.
    VXTVX_MeshRemoveSourceWithSemanticAndInputSet(work.get(), kJointsSemantic, 0);
    VXTVX_MeshRemoveSourceWithSemanticAndInputSet(work.get(), kWeightsSemantic, 0);
    Ref<TVXMeshSource> joints = VXTVX_MeshSourceCreateMutable(nullptr, kJointsSemantic, vertices, 4, kRfNumberCharType);
    Ref<TVXMeshSource> weights =
        VXTVX_MeshSourceCreateMutable(nullptr, kWeightsSemantic, vertices, 4, kRfNumberFloatType);
    if (!joints || !weights) return fallBack("The joint sources cannot be made");
    for (int64_t v = 0; v < vertices; ++v)
        if (uint8_t* b = bytesOf(joints.get(), v)) std::memset(b, 255, 4);
    VXTVX_MeshAddSource(work.get(), joints.get());
    VXTVX_MeshAddSource(work.get(), weights.get());
    // Splitting appends vertices to the sources, which needs them mutable. The joint and weight
    // sources are then looked up through the mesh again, so that the writes reach the objects it
    // holds after this call.
    TVXMeshMakeSourcesMutable(work.get());
    TVXMeshSource* js = TVXMeshGetSourceWithSemanticAtIndex(work.get(), kJointsSemantic, 0);
    TVXMeshSource* ws = TVXMeshGetSourceWithSemanticAtIndex(work.get(), kWeightsSemantic, 0);
    if (!js || !ws) return fallBack("The joint sources cannot be made");
    // Copies, so that a failed split leaves the skin's influences untouched. Surplus ranges are
    // cut off next, because the first duplicate must find its range directly behind the last
    // vertex.
    Influences influences{s->tables->weightIndices, s->tables->joints, s->tables->weights};
    influences.weightIndices.resize(size_t(vertices) + 1);
    std::vector<Piece> all;
    std::vector<int64_t> mapping;
    // The elements share the sources and influences, so a vertex used by two elements is
    // duplicated for the second one: its joint bytes can hold positions of one table only.
    for (int64_t e = 0, n = TVXMeshGetElementsCount(work.get()); e < n; ++e) {
        TVX_LOG_DEBUG("Geometry %p: splitting element %d", static_cast<const void*>(mesh), int(e));
        std::vector<Piece> pieces;
        if (!splitElement(VXTVX_MeshGetElementAtIndex(work.get(), e), work.get(), js, ws, influences, J, pieces))
            return fallBack("Splitting failed");
        mapping.push_back(int64_t(pieces.size()));
        for (Piece& p : pieces) all.push_back(std::move(p));
    }
    const int64_t count = VXTVX_MeshSourceGetCount(js);
    if (!TVX_ASSERT(count == VXTVX_MeshSourceGetCount(ws) && count + 1 == int64_t(influences.weightIndices.size()),
                    "%s", "inconsistency in TVXSkinPrepareMeshForGPUIfNeeded"))
        return fallBack("Splitting failed");
    for (int64_t v = 0; v < count; ++v) {
        uint8_t* b = bytesOf(js, v);
        auto* w = reinterpret_cast<float*>(bytesOf(ws, v));
        if (!b || !w) continue;
        for (int k = 0; k < 4; ++k) {
            // Slots still at 255 were never used. They become row 0 with weight 0, which adds
            // nothing to the blend. This must precede the multiplication, because position 85
            // times 3 is 255 as well. The bytes {4, 0, 255, 255} end as {12, 0, 0, 0}.
            if (b[k] == 255) {
                b[k] = 0;
                const float zero = 0;
                std::memcpy(w + k, &zero, 4);
            }
            b[k] = uint8_t(3 * b[k]);
        }
    }
    // Success: the prepared copy and its influences become the skin's.
    Ref<RfArray> elements = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    // The pieces stay in the order of the elements they came from, which is what the materials
    // mapping counts on.
    for (const Piece& p : all) RfArrayAppendValue(elements.get(), p.element.get());
    TVXMeshSetMeshElements(work.get(), elements.get());
    TVXMeshMakeSourcesImmutable(work.get());
    TVXSkinTables& t = *s->tables;
    t.weightIndices = std::move(influences.weightIndices);
    t.joints = std::move(influences.joints);
    t.weights = std::move(influences.weights);
    s->weightsCount = int64_t(t.joints.size());
    // Old entries are keyed by elements of the mesh being replaced; left in, they would spoil the
    // count that TVXSkinCanBeHardwareRendered compares.
    t.jointsForElement.clear();
    for (const Piece& p : all) t.jointsForElement[p.element.get()] = {p.element, p.table};
    t.materialsMapping = std::move(mapping);
    t.hasMaterialsMapping = true;
    // Changes the base geometry itself, so anything else that uses this geometry gets the cut mesh
    // with its extra vertices too. The skin's tables already match it at this point.
    VXTVX_GeometrySetMesh(s->baseGeometry, work.get());
    s->meshIsGPUReady = 1;
}

// For each joint, chains the default shape matrix, the inverse bind matrix, the joint's world
// matrix and the inverse of the node's world matrix, so the results are in the node's own space.
// Both jointWorld and out need jointsCount entries. If the node's matrix has no inverse, it
// returns false with out unchanged.
bool TVXSkinComputeJointMatrices(TVXSkin* s, const TVXMatrix4x4* jointWorld, const TVXMatrix4x4* nodeWorld,
                                 TVXMatrix4x4* out) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(jointWorld) || !TVX_CHECK_ARGUMENT(nodeWorld) ||
        !TVX_CHECK_ARGUMENT(out))
        return false;
    TVXMatrix4x4 inverse;
    if (!TVXMatrix4x4Invert(nodeWorld, &inverse)) return false;
    for (int16_t i = 0; i < s->jointsCount; ++i) {
        TVXMatrix4x4 m;
        TVXMatrix4x4Mult(&s->defaultShapeMatrix, &s->tables->inverseBindMatrices[size_t(i)], &m);
        TVXMatrix4x4Mult(&m, &jointWorld[i], &m);
        TVXMatrix4x4Mult(&m, &inverse, &out[i]);
    }
    return true;
}

// Software skinning: blends the joint matrices by each vertex's weights and writes the moved
// positions to the output. The output needs a mutable vertex source with as many vertices as the
// base. The weights are summed as stored, without dividing by their total.
bool TVXSkinDeformMesh(TVXSkin* s, const TVXMatrix4x4* jointMatrices, int64_t jointCount, TVXMesh* output) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(jointMatrices) || !TVX_CHECK_ARGUMENT(output)) return false;
    TVXMesh* base = meshOf(s);
    if (!base || jointCount != s->jointsCount || !TVXSkinInfluencesAreConsistent(s)) return false;
    TVXMeshSource* positions = TVXMeshGetVertexes(base);
    TVXMeshSource* outPositions = TVXMeshGetVertexes(output);
    const int64_t vertices = vertexCountOf(base);
    if (!positions || !outPositions || !TVXMeshSourceIsMutable(outPositions) ||
        VXTVX_MeshSourceGetCount(outPositions) != vertices)
        return false;
    TVXMeshSource* normals = TVXMeshGetNormals(base);
    TVXMeshSource* outNormals = normals ? TVXMeshGetNormals(output) : nullptr;
    // Normals are optional: when the output's normal source does not fit, the positions are still
    // deformed and the normals are left alone.
    if (outNormals && (!TVXMeshSourceIsMutable(outNormals) || VXTVX_MeshSourceGetCount(outNormals) != vertices ||
                       VXTVX_MeshSourceGetCount(normals) != vertices))
        outNormals = nullptr;
    std::vector<TVXMatrix4x4> normalMatrices;
    if (outNormals) {
        normalMatrices.resize(size_t(jointCount));
        for (int64_t j = 0; j < jointCount; ++j) {
            TVXMatrix4x4 inverse;
            // Normals need the inverse transpose to stay perpendicular to the surface under uneven
            // scaling. A joint matrix without inverse, such as one scaled to zero, contributes an
            // identity instead. Doing this per joint avoids an inversion for each vertex.
            if (!TVXMatrix4x4Invert(&jointMatrices[j], &inverse)) inverse = identity();
            TVXMatrix4x4Transpose(&inverse, &normalMatrices[size_t(j)]);
        }
    }
    const TVXSkinTables& t = *s->tables;
    for (int64_t v = 0; v < vertices; ++v) {
        TVXMatrix4x4 S{}, N{};
        for (int64_t i = t.weightIndices[size_t(v)]; i < t.weightIndices[size_t(v) + 1]; ++i) {
            const int16_t j = t.joints[size_t(i)];
            const float w = t.weights[size_t(i)];
            for (int k = 0; k < 16; ++k) S.m[k] += w * jointMatrices[j].m[k];
            if (outNormals)
                for (int k = 0; k < 16; ++k) N.m[k] += w * normalMatrices[size_t(j)].m[k];
        }
        TVXVector3 p{}, q;
        TVXMeshSourceGetValueAtIndexAsVector3(positions, &p, v);
        TVXVector3MultMatrix4x4(&p, &S, &q);
        TVXMeshSourceSetValueAtIndexAsVector3(outPositions, &q, v);
        if (outNormals) {
            TVXVector3 n{}, m;
            TVXMeshSourceGetValueAtIndexAsVector3(normals, &n, v);
            TVXVector3RotateAndScale(&n, &N, &m);
            // The blended matrix can change the length of a normal, so it is brought back to unit
            // length.
            TVXVector3Normalize(&m);
            TVXMeshSourceSetValueAtIndexAsVector3(outNormals, &m, v);
        }
    }
    // The positions have moved, so bounds computed earlier no longer hold.
    TVXMeshResetBoundingVolumes(output);
    return true;
}
