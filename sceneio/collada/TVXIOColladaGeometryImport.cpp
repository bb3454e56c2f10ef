// Geometries: each <geometry> with a <mesh> becomes one engine geometry whose mesh holds the
// converted sources and the lines, triangles and strips of the document, kept in the library;
// instances are copies with the instance's materials.
//
// Every count, stride and index of the document is checked against the arrays it describes
// before it is used: a source whose layout does not fit its array is skipped, and an element
// naming a vertex past the shortest source of its mesh is dropped with its material symbol.

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <dae.h>
#include <dom/domCOLLADA.h>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXEntity.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMaterialProperties.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXSourceAccessor.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/collada/TVXIOColladaImportHelpers.h"

using namespace ColladaDOM141;

namespace {

// Builds engine geometries from COLLADA meshes and gives them materials.
// TVXIOColladaReadGeometryWithReading converts the sources that inputs name, collects primitives
// as candidates, and appends those whose indices fit the finished mesh. What it learns, one
// material symbol per kept element and the texture coordinate sets, goes to the caller and into
// the import context, so later reads of the same geometry can skip the work. The library pass
// fills in materials by name; an instance copies the cached geometry and replaces them with its
// own bindings. Symbols and mesh elements must stay in the same order throughout.
struct Semantic {
    uint32_t engine;
    int64_t components;
};

// Gives the engine semantic and the number of components each value is repacked to. The match is
// exact, and on false `out` is left untouched, so an unlisted semantic such as BINORMAL makes
// addNewSource refuse the source.
bool semanticOf(const char* name, bool vertex4, Semantic* out) {
    if (!name) return false;
    if (!std::strcmp(name, "VERTEX") || !std::strcmp(name, "POSITION"))
        *out = {kTVXMeshSourceSemanticVertex, vertex4 ? 4 : 3};
    else if (!std::strcmp(name, "NORMAL"))
        *out = {kTVXMeshSourceSemanticNormal, 3};
    else if (!std::strcmp(name, "TEXCOORD"))
        *out = {kTVXMeshSourceSemanticTexcoord, 2};
    else if (!std::strcmp(name, "COLOR"))
        *out = {kTVXMeshSourceSemanticColor, 4};
    else if (!std::strcmp(name, "TEXTANGENT"))
        *out = {kTVXMeshSourceSemanticTexTangent, 4};
    else
        return false;
    return true;
}

// State of reading one mesh, shared by all its inputs so that a source named by several primitives
// is converted once.
struct Reader {
    TVXIOColladaImportContext* context;
    TVXMesh* mesh;
    bool vertex4;
    // Keyed by the element alone: the semantic of the first successful conversion holds for later
    // inputs too. The pointers are borrowed from the mesh the sources were added to.
    std::unordered_map<const daeElement*, TVXMeshSource*> sources;
    // Sources refused once for a semantic are not tried again by every later input that names them
    // so: a document of many primitives over few bad sources costs, and logs, one refusal each.
    std::set<std::pair<const daeElement*, std::string>> refused;
};

// The mesh source of a <source>, converting it at its first use.
TVXMeshSource* addNewSource(Reader& r, domSource* source, const char* semanticName, int64_t* inputSet);
// `made` becomes true only for a conversion done by this call, and only then is `inputSet`
// written; a source found again leaves it as the caller set it.
TVXMeshSource* sourceFor(Reader& r, domSource* source, const char* semanticName, int64_t* inputSet, bool* made) {
    *made = false;
    const std::pair<const daeElement*, std::string> key{source, semanticName ? semanticName : ""};
    if (!source || r.refused.count(key)) return nullptr;
    if (auto it = r.sources.find(source); it != r.sources.end()) return it->second;
    TVXMeshSource* converted = addNewSource(r, source, semanticName, inputSet);
    if (!converted) {
        // The semantic is part of the key, so a source refused as BINORMAL can still be converted
        // when a later input names it as NORMAL.
        r.refused.insert(key);
        return nullptr;
    }
    r.sources[source] = converted;
    *made = true;
    return converted;
}

// Converts a <source>; null (logged) when it cannot be read as the semantic's values.
TVXMeshSource* addNewSource(Reader& r, domSource* source, const char* semanticName, int64_t* inputSet) {
    TVXIOColladaImportContext* context = r.context;
    const char* id = source->getID();
    domSource::domTechnique_common* common = source->getTechnique_common();
    if (!common || !common->getAccessor()) {
        if (id)
            TVXIO_COLLADA_WARN(context,
                               "The source %s does not have a Technique_common element. This might be caused by an "
                               "exporter bug. Skipping it.",
                               id);
        else
            TVXIO_COLLADA_WARN(context, "Found a source without a Technique_common element. Skipping it.");
        return nullptr;
    }
    domAccessor* accessor = common->getAccessor();
    // P is the number of values per vertex the accessor describes. Each must be declared float or
    // double, since the repacking below turns everything into floats.
    const size_t P = accessor->getParam_array().getCount();
    for (size_t i = 0; i < P; ++i) {
        const char* type = accessor->getParam_array()[i]->getType();
        if (!type || (std::strcmp(type, "float") && std::strcmp(type, "double"))) {
            if (id)
                TVXIO_COLLADA_WARN(
                    context,
                    "The source %s has some unsupported traits (advanced params or non-float arrays). Skipping it", id);
            else
                TVXIO_COLLADA_WARN(
                    context,
                    "Found a source with some unsupported traits (advanced params or non-float arrays). Skipping it");
            return nullptr;
        }
    }
    domFloat_array* array = source->getFloat_array();
    if (!array) {
        if (id)
            TVXIO_COLLADA_WARN(
                context,
                "The source %s has some unsupported traits (non-float array or interleaved arrays). Skipping it", id);
        else
            TVXIO_COLLADA_WARN(
                context,
                "Found a source with some unsupported traits (non-float array or interleaved arrays). Skipping it");
        return nullptr;
    }
    const domListOfFloats& values = array->getValue();
    const uint64_t N = values.getCount();
    // The check divides instead of multiplying because s × c could wrap around. With N = 12, o = 0
    // and s = 3, a count of 4 passes (12 / 3 = 4) and 5 is refused. A stride of 0 passes here only
    // to spare the division and is refused further down.
    const uint64_t c = accessor->getCount(), o = accessor->getOffset(), s = accessor->getStride();
    // o + s × c ≤ N without overflow.
    const bool fits = o <= N && (s == 0 || c <= (N - o) / s);
    if (!fits) {
        if (id)
            TVXIO_COLLADA_WARN(context, "Invalid source %s: offset + stride * count > source count. Skipping it", id);
        else
            TVXIO_COLLADA_WARN(context,
                               "Found an invalid source (offset + stride * count > source count). Skipping it");
        return nullptr;
    }
    Semantic semantic{};
    if (!semanticOf(semanticName, r.vertex4, &semantic)) {
        if (id)
            TVXIO_COLLADA_WARN(context, "Source %s: unsupported semantic %s. Skipping it.", id,
                               semanticName ? semanticName : "");
        else
            TVXIO_COLLADA_WARN(context, "Found an source with the unsupported semantic %s. Skipping it",
                               semanticName ? semanticName : "");
        return nullptr;
    }
    // A stride of 0 would make every value the same one and the repacked size unbounded.
    if (s < P || s == 0 || c == 0) {
        TVXIO_COLLADA_WARN(context, "The source %s has a stride smaller than its parameters or no values. Skipping it",
                           id ? id : "");
        return nullptr;
    }
    // Each vertex is rewritten from P parameters to the C components the semantic needs, and the
    // rest of its stride is kept. A COLOR source with three parameters and stride 3 gets s2 = 3 -
    // 3 + 4 = 4; a TEXCOORD with three parameters gets 2.
    const uint64_t C = static_cast<uint64_t>(semantic.components);
    const uint64_t s2 = s - P + C;
    // The source fits its array, so these sizes stay below the array's own plus C × c.
    const uint64_t size = N - s * c + s2 * c;
    // For four such colours N is 12, and size is 12 - 3 × 4 + 4 × 4 = 16 floats. Values before the
    // offset and after the last vertex are carried over, so the offset means the same in the new
    // buffer.
    std::vector<float> buffer(size, 0.0f);
    for (uint64_t i = 0; i < o; ++i) buffer[i] = static_cast<float>(values[i]);
    for (uint64_t v = 0; v < c; ++v) {
        const uint64_t from = o + v * s, to = o + v * s2;
        // Parameters past C are dropped and missing components become 1, which makes a
        // three-component colour opaque.
        for (uint64_t k = 0; k < C; ++k) buffer[to + k] = k < P ? static_cast<float>(values[from + k]) : 1.0f;
        // Interleaved values that follow the parameters within the stride move along behind the
        // new components.
        for (uint64_t k = P; k < s; ++k) buffer[to + C + (k - P)] = static_cast<float>(values[from + k]);
    }
    for (uint64_t i = o + s * c, j = o + s2 * c; i < N && j < size; ++i, ++j) buffer[j] = static_cast<float>(values[i]);
    // Turns the second texture coordinate over, so 0.25 becomes 0.75. It runs on the repacked
    // buffer, where a TEXCOORD value has exactly two components, so the index + 1 is within the
    // vertex.
    if (semantic.engine == kTVXMeshSourceSemanticTexcoord)
        for (uint64_t v = 0; v < c; ++v) buffer[o + v * s2 + 1] = 1.0f - buffer[o + v * s2 + 1];

    Ref<RfData> data = RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(buffer.data()),
                                    static_cast<RfIndex>(buffer.size() * sizeof(float)));
    // The layout is in bytes: four per float, so the repacked colours above have a stride of 16.
    Ref<TVXSourceAccessor> layout =
        TVXSourceAccessorCreate(kTVXBaseTypeFloat, semantic.components, static_cast<int64_t>(c), s2 * 4, o * 4);
    Ref<TVXMeshSource> meshSource = VXTVX_MeshSourceCreateWithData(layout.get(), data.get(), semantic.engine);
    if (!meshSource) return nullptr;
    TVXIO_COLLADA_ReadEntityID(source, meshSource.get());
    if (source->getName()) TVXEntitySetName(meshSource.get(), RfStringCreateWithText(source->getName()).get());
    // The returned number is what readInputs records for a texture coordinate set, and what
    // material bindings later refer to.
    int64_t set = VXTVX_MeshAddSource(r.mesh, meshSource.get());
    if (inputSet) *inputSet = set;
    // The first mesh source filed for a <source> stays; reading the same source again into another
    // mesh does not replace it.
    Ref<RfString> unique = TVXIO_COLLADA_CreateUniqueIDForEntity(source);
    if (!TVXLibraryContainsUniqueID(context->library, unique.get()))
        TVXLibraryAddEntryWithUniqueID(context->library, unique.get(), id, meshSource.get());
    // The local reference ends here, so the returned pointer relies on the mesh that now holds the
    // source.
    return meshSource.get();
}

// Converts the sources named by a <vertices> element. Their numbers in the mesh are not asked for,
// and an input that does not lead to a <source> is passed over.
void registerInputs(Reader& r, const domInputLocal_Array& inputs) {
    for (size_t i = 0; i < inputs.getCount(); ++i) {
        daeElement* element = inputs[i]->getSource().getElement();
        bool made = false;
        sourceFor(r, daeSafeCast<domSource>(element), inputs[i]->getSemantic(), nullptr, &made);
    }
}

// A primitive waiting for the bounds check, which can run only when all sources are in the mesh:
// its largest index and its material symbol travel with it so that a dropped element takes its
// symbol along.
struct Candidate {
    Ref<TVXMeshElement> element;
    uint64_t largest;
    std::string symbol;
};

// The element of one primitive; null (logged) when its indices do not make its primitives.
Ref<TVXMeshElement> createMeshElement(TVXIOColladaImportContext* context, uint32_t type, int64_t count,
                                      uint64_t maxOffset, const std::vector<uint64_t>& values, bool doubleSided,
                                      uint64_t* largest) {
    // Only a warning: with more than one index per vertex, the first of each group is used and the
    // others are ignored.
    if (maxOffset != 1)
        TVXIO_COLLADA_WARN(context, "__CreateMeshElement - maxOffset != 1 (%d) - sounds like the deindexer failed",
                           static_cast<int>(maxOffset));
    // The limit keeps three indices per primitive within 32 bits: 4294967295 / 3 = 1431655765.
    if (count < 1 || count > std::numeric_limits<uint32_t>::max() / 3) {
        TVXIO_COLLADA_ERROR(context, "__CreateMeshElement inconsistent index count");
        return nullptr;
    }
    // Type and count have to be set before the index count is asked for below, since the expected
    // number depends on both.
    Ref<TVXMeshElement> element = VXTVX_MeshElementCreate();
    TVXMeshElementSetType(element.get(), type);
    TVXMeshElementSetCount(element.get(), static_cast<uint32_t>(count));
    // Two triangles need six indices: six values at one per vertex, or twelve at two per vertex. A
    // missing <p> gives zero and is refused by the comparison.
    const uint64_t used = maxOffset ? values.size() / maxOffset : 0;
    if (VXTVX_MeshElementGetIndexCount(element.get()) != used) {
        TVXIO_COLLADA_ERROR(context, "__CreateMeshElement inconsistent index count");
        return nullptr;
    }
    uint64_t top = 0;
    for (uint64_t i = 0; i < used; ++i) top = std::max(top, values[i * maxOffset]);
    // The narrowest width that fits is chosen, but the highest value of one and two bytes is not
    // used: a largest index of 254 takes one byte, 255 takes two, and 65535 takes four.
    const uint32_t width = top >= 65535 ? 4 : top >= 255 ? 2 : 1;
    std::vector<uint8_t> bytes(used * width);
    for (uint64_t i = 0; i < used; ++i) {
        uint64_t v = values[i * maxOffset];
        if (width == 1) bytes[i] = static_cast<uint8_t>(v);
        if (width == 2) {
            uint16_t x = static_cast<uint16_t>(v);
            std::memcpy(&bytes[i * 2], &x, 2);
        }
        if (width == 4) {
            // Clamped so that a huge index does not wrap to a small, valid-looking one: 4294967296
            // becomes 4294967295, not 0.
            uint32_t x = v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                                  : static_cast<uint32_t>(v);
            std::memcpy(&bytes[i * 4], &x, 4);
        }
    }
    VXTVX_MeshElementSetIndexes(
        element.get(), RfDataCreate(kRfAllocatorDefault, bytes.data(), static_cast<RfIndex>(bytes.size())).get(),
        width);
    if (doubleSided) TVXMeshElementSetDoubleSided(element.get(), true);
    // The unclamped maximum goes back to the caller for the comparison with the sources.
    if (largest) *largest = top;
    return element;
}

// Copies the model's list into plain 64-bit values, the form createMeshElement takes.
std::vector<uint64_t> listOf(const domListOfUInts& list) {
    std::vector<uint64_t> values(list.getCount());
    for (size_t i = 0; i < list.getCount(); ++i) values[i] = list[i];
    return values;
}

// The strips of a <tristrips> joined into one by degenerate triangles that keep their winding.
std::vector<uint64_t> joinedStrips(const domP_Array& ps) {
    std::vector<uint64_t> joined;
    for (size_t i = 0; i < ps.getCount(); ++i) {
        const domListOfUInts& p = ps[i]->getValue();
        for (size_t k = 0; k < p.getCount(); ++k) joined.push_back(p[k]);
        // Nothing has to be bridged after the last strip, or while no index has been written yet.
        if (i + 1 == ps.getCount() || joined.empty()) continue;
        // Repeating the last index and the next strip's first one makes triangles without area.
        // Strips 0 1 2 3 and 4 5 6 7 become 0 1 2 3 3 4 4 5 6 7, and the second strip starts at
        // position 6.
        joined.push_back(joined.back());
        // Winding alternates along a strip, so the next one must start at an even position. After
        // 0 1 2 one more copy is needed: 0 1 2 2 2 4 4 5 6 starts the second strip at position 6
        // instead of 5.
        if (p.getCount() % 2) joined.push_back(joined.back());
        if (ps[i + 1]->getValue().getCount() > 0) joined.push_back(ps[i + 1]->getValue()[0]);
    }
    return joined;
}

// Converts the sources of one primitive and finds how many indices it has per vertex: the largest
// input offset plus one, so offsets 0 and 1 give 2. Without inputs the answer is 1, which keeps
// later divisions valid.
template <class Primitive>
void readInputs(Reader& r, Primitive* primitive, bool recordSets, TVXIOColladaGeometryReading* reading,
                uint64_t* maxOffset) {
    *maxOffset = 1;
    const domInputLocalOffset_Array& inputs = primitive->getInput_array();
    for (size_t i = 0; i < inputs.getCount(); ++i) {
        domInputLocalOffset* input = inputs[i];
        *maxOffset = std::max<uint64_t>(*maxOffset, input->getOffset() + 1);
        daeElement* element = input->getSource().getElement();
        // The VERTEX input leads to the <vertices> element rather than to a source; its inputs are
        // usually converted by then and are simply found again.
        if (auto* vertices = daeSafeCast<domVertices>(element)) {
            registerInputs(r, vertices->getInput_array());
            continue;
        }
        int64_t set = 0;
        bool made = false;
        sourceFor(r, daeSafeCast<domSource>(element), input->getSemantic(), &set, &made);
        // `set` holds a number of the mesh only after a fresh conversion; for a source found again
        // it is still 0 and must not be recorded.
        if (!made) continue;
        // Maps the set number written in the document to the number the mesh gave the source,
        // which TVXIO_COLLADA_ReadBindMaterial looks up.
        if (recordSets && reading && input->getSemantic() && !std::strcmp(input->getSemantic(), "TEXCOORD"))
            reading->texcoordSets[static_cast<long>(input->getSet())] = static_cast<long>(set);
    }
}

}  // namespace

// Returns the library's geometry for the element, building it at the first read. Null means no id,
// no <mesh>, or a mesh that ended up without vertexes. `reading` may be null; the symbols and sets
// are kept in the context as well.
RfTypeRef TVXIOColladaReadGeometryWithReading(TVXIOColladaImportContext* context, domGeometry* geometry,
                                              bool expectCached, TVXIOColladaGeometryReading* reading) {
    if (!context || !geometry) return nullptr;
    if (!geometry->getID() || !*geometry->getID()) {
        TVXIO_COLLADA_WARN(context, "We cannot yet read geometries without IDs; discarding one");
        return nullptr;
    }
    domMesh* domMeshElement = geometry->getMesh();
    if (!domMeshElement) return nullptr;
    Ref<RfString> unique = TVXIO_COLLADA_CreateUniqueIDForEntity(geometry);
    auto* cached = const_cast<TVXGeometry*>(
        static_cast<const TVXGeometry*>(TVXLibraryGetEntryWithUniqueID(context->library, unique.get())));
    // An entry of another type under the same id counts as not found, so it is never used as a
    // geometry.
    if (cached && RfGetTypeID(cached) != VXTVX_GeometryGetTypeID()) cached = nullptr;
    const bool found = cached != nullptr;
    Ref<TVXGeometry> made;
    // Made even for a cached geometry: if the context lacks its symbols or sets, the sources are
    // converted into this mesh only to learn the sets, and it is then dropped.
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    bool doubleSided = false;
    if (!found) {
        if (expectCached)
            TVXIO_COLLADA_ERROR(context, "TVXIO_COLLADA_ReadMesh: geometry should already be cached into the library");
        made = VXTVX_GeometryCreate();
        // Filed before it is filled; from here the library's entry and `made` are the same object.
        TVXLibraryAddEntryWithUniqueID(context->library, unique.get(), geometry->getID(), made.get());
        if (geometry->getName()) TVXGeometrySetName(made.get(), RfStringCreateWithText(geometry->getName()).get());
        VXTVX_GeometrySetMesh(made.get(), mesh.get());
        // The double-sided flag comes from the <extra> data, outside the common format, and is
        // ignored under strict conformance.
        doubleSided = !context->strictConformance && TVXIO_COLLADA_HasDoubleSidedFlag(TVXIOColladaExtrasOf(geometry));
    }
    TVXGeometry* result = found ? cached : made.get();
    TVXIOColladaGeometryReading scratch;
    if (!reading) reading = &scratch;
    if (found) {
        // Read by this load before: its symbols and sets are known, and its sources need not be
        // converted again only to learn them.
        auto symbols = context->geometrySymbols.find(result);
        auto sets = context->geometryTexcoordSets.find(result);
        // Both records are needed: if one is missing, the inputs are gone through again below.
        if (symbols != context->geometrySymbols.end() && sets != context->geometryTexcoordSets.end()) {
            reading->symbols = symbols->second;
            reading->texcoordSets = sets->second;
            TVXMesh* own = VXTVX_GeometryGetMesh(result);
            return own && TVXMeshGetVertexes(own) ? result : nullptr;
        }
    }

    Reader r{context, mesh.get(), context->useVertex4, {}, {}};
    // The sources of <vertices> go into the mesh before those that only primitives name.
    if (domMeshElement->getVertices()) registerInputs(r, domMeshElement->getVertices()->getInput_array());

    std::vector<Candidate> candidates;
    // `largest` is passed by pointer on purpose. In the calls below it is filled by
    // createMeshElement, another argument of the same call, and arguments have no fixed order of
    // evaluation; by value it could be read while still 0.
    auto consider = [&](Ref<TVXMeshElement> element, const uint64_t* largest, const char* material) {
        if (element) candidates.push_back({std::move(element), *largest, material ? material : ""});
    };
    for (size_t i = 0; i < domMeshElement->getLines_array().getCount(); ++i) {
        domLines* lines = domMeshElement->getLines_array()[i];
        uint64_t maxOffset = 1, largest = 0;
        readInputs(r, lines, false, reading, &maxOffset);
        // For a cached geometry only the sets were wanted; its elements exist already and must not
        // be built twice.
        if (found) continue;
        // Without a <p> the list is empty, and createMeshElement refuses the element because its
        // index count does not match.
        std::vector<uint64_t> values = lines->getP() ? listOf(lines->getP()->getValue()) : std::vector<uint64_t>{};
        consider(createMeshElement(context, kTVXMeshElementTypeLines, static_cast<int64_t>(lines->getCount()),
                                   maxOffset, values, doubleSided, &largest),
                 &largest, lines->getMaterial());
    }
    for (size_t i = 0; i < domMeshElement->getTriangles_array().getCount(); ++i) {
        domTriangles* triangles = domMeshElement->getTriangles_array()[i];
        uint64_t maxOffset = 1, largest = 0;
        // Unlike lines, triangles and strips record their texture coordinate sets for material
        // bindings.
        readInputs(r, triangles, true, reading, &maxOffset);
        if (found) continue;
        std::vector<uint64_t> values =
            triangles->getP() ? listOf(triangles->getP()->getValue()) : std::vector<uint64_t>{};
        consider(createMeshElement(context, kTVXMeshElementTypeTriangles, static_cast<int64_t>(triangles->getCount()),
                                   maxOffset, values, doubleSided, &largest),
                 &largest, triangles->getMaterial());
    }
    for (size_t i = 0; i < domMeshElement->getTristrips_array().getCount(); ++i) {
        domTristrips* strips = domMeshElement->getTristrips_array()[i];
        uint64_t maxOffset = 1, largest = 0;
        readInputs(r, strips, true, reading, &maxOffset);
        if (found) continue;
        std::vector<uint64_t> values = joinedStrips(strips->getP_array());
        // A strip of n indices makes n - 2 triangles, so ten joined indices give eight. Fewer than
        // three would make the count below zero or negative.
        if (values.size() / maxOffset < 3) {
            TVXIO_COLLADA_WARN(context, "A tristrips element with fewer than three indices is skipped");
            continue;
        }
        consider(createMeshElement(context, kTVXMeshElementTypeTriangleStrip,
                                   static_cast<int64_t>(values.size() / maxOffset) - 2, maxOffset, values, doubleSided,
                                   &largest),
                 &largest, strips->getMaterial());
    }

    if (!found) {
        // Every element against the shortest source of the finished mesh: a later primitive may
        // have added a source shorter than those the element was first compared with.
        int64_t shortest = std::numeric_limits<int64_t>::max();
        // The mesh is asked for its sources, not the reader's map, so the minimum covers what the
        // mesh really holds. Without sources the limit stays at its maximum.
        Ref<RfArray> all = TVXMeshCopyAllSources(mesh.get());
        for (RfIndex i = 0; all && i < RfArrayGetCount(all.get()); ++i)
            shortest = std::min(shortest, VXTVX_MeshSourceGetCount(static_cast<TVXMeshSource*>(
                                              const_cast<void*>(RfArrayGetValueAtIndex(all.get(), i)))));
        for (Candidate& candidate : candidates) {
            // Indices start at 0: with eight vertices in the shortest source, 7 is the last one
            // accepted and 8 drops the element.
            if (static_cast<int64_t>(candidate.largest) >= shortest) {
                TVXIO_COLLADA_ERROR(
                    context,
                    "TVXIO_COLLADA_ReadElements: geometryElement references an index out of bounds - ignoring");
                continue;
            }
            TVXMeshAppendElement(mesh.get(), candidate.element.get());
            // Pushed only together with its element, so symbol i belongs to mesh element i. Both
            // material functions count on this.
            reading->symbols.push_back(candidate.symbol);
        }
        // Later reads of this geometry, one for each instance of it, take the early return above
        // through these two records.
        context->geometrySymbols[result] = reading->symbols;
        context->geometryTexcoordSets[result] = reading->texcoordSets;
    } else {
        auto known = context->geometrySymbols.find(result);
        if (known != context->geometrySymbols.end()) reading->symbols = known->second;
    }

    if (!found && domMeshElement->getVertices()) {
        // The array holds plain numbers cast to pointers, which is why it is made without
        // callbacks that would retain its values as objects.
        Ref<RfArray> locators = RfArrayCreateMutable(kRfAllocatorDefault, 0, nullptr);
        bool hasNormal = false;
        const domInputLocal_Array& inputs = domMeshElement->getVertices()->getInput_array();
        for (size_t i = 0; i < inputs.getCount(); ++i) {
            auto it = r.sources.find(inputs[i]->getSource().getElement());
            // Inputs whose source was refused have no entry in the map and get no locator.
            if (it == r.sources.end()) continue;
            hasNormal |= TVXMeshSourceGetSemantic(it->second) == kTVXMeshSourceSemanticNormal;
            RfArrayAppendValue(
                locators.get(),
                reinterpret_cast<const void*>(intptr_t(TVXMeshMakeSourceLocatorForSource(mesh.get(), it->second))));
        }
        // When <vertices> names no normals but a primitive brought some, they are added to the
        // base sources on request of the context, so that morphing covers them too.
        if (!hasNormal && context->forceMorphNormals && TVXMeshGetNormals(mesh.get()))
            RfArrayAppendValue(locators.get(), reinterpret_cast<const void*>(intptr_t(TVXMeshMakeSourceLocatorForSource(
                                                   mesh.get(), TVXMeshGetNormals(mesh.get())))));
        TVXMeshSetBaseSourceLocators(mesh.get(), locators.get());
    }
    // A geometry without vertexes is reported as null, though its library entry stays.
    TVXMesh* own = VXTVX_GeometryGetMesh(result);
    return own && TVXMeshGetVertexes(own) ? result : nullptr;
}

// For callers that need only the geometry; what was learned about symbols and sets still reaches
// the context.
RfTypeRef TVXIO_COLLADA_ReadGeometry(TVXIOColladaImportContext* context, domGeometry* geometry, bool expectCached) {
    return TVXIOColladaReadGeometryWithReading(context, geometry, expectCached, nullptr);
}

// Gives each element a material without explicit bindings, by comparing its symbol with the names
// of the document's materials. One material is appended per symbol, in element order.
void TVXIOColladaFillMaterialFromGeometry(TVXIOColladaImportContext* context, RfTypeRef geometry,
                                          const TVXIOColladaGeometryReading& reading) {
    auto* g = const_cast<TVXGeometry*>(static_cast<const TVXGeometry*>(geometry));
    if (!context || !g) return;
    Ref<TVXMaterial> fallback;
    // Kept from one symbol to the next: an element whose symbol is empty or matches no name takes
    // the material of the element before it.
    TVXMaterial* current = nullptr;
    for (const std::string& symbol : reading.symbols) {
        if (!symbol.empty() && context->root) {
            bool matched = false;
            for (size_t l = 0; !matched && l < context->root->getLibrary_materials_array().getCount(); ++l) {
                domLibrary_materials* library = context->root->getLibrary_materials_array()[l];
                for (size_t m = 0; m < library->getMaterial_array().getCount(); ++m) {
                    domMaterial* material = library->getMaterial_array()[m];
                    if (material->getName() && symbol == material->getName()) {
                        if (RfTypeRef read = TVXIO_COLLADA_ReadMaterial(context, material))
                            current = const_cast<TVXMaterial*>(static_cast<const TVXMaterial*>(read));
                        // The search ends at the first material of that name, even if it could not
                        // be read; `current` then stays what it was.
                        matched = true;
                        break;
                    }
                }
            }
        }
        Ref<TVXEffectCommonProfileBindInfo> bindInfo = TVXEffectCommonProfileBindInfoCreate();
        // Reached only until a first material is found. The white one becomes `current`, so
        // following elements without a match share it instead of getting one each.
        if (!current) {
            fallback = VXTVX_MaterialCreate();
            const TVXColor4 white{1, 1, 1, 1};
            TVXMaterialSetColor(fallback.get(), 2, &white);
            current = fallback.get();
        }
        TVXGeometryAppendMaterialWithBindInfo(g, current, bindInfo.get());
    }
}

// Applies the <bind_material> of an instance: for each element its symbol selects an
// <instance_material>, whose target is read and appended in element order.
void TVXIO_COLLADA_ReadBindMaterial(TVXIOColladaImportContext* context, domBind_material* bind, RfTypeRef geometry,
                                    const TVXIOColladaGeometryReading& reading) {
    auto* g = const_cast<TVXGeometry*>(static_cast<const TVXGeometry*>(geometry));
    if (!context || !bind || !g || !bind->getTechnique_common()) return;
    TVXMesh* mesh = VXTVX_GeometryGetMesh(g);
    const int64_t elements = mesh ? TVXMeshGetElementsCount(mesh) : 0;
    const domInstance_material_Array& instances = bind->getTechnique_common()->getInstance_material_array();
    for (int64_t i = 0; i < elements; ++i) {
        // An element without a recorded symbol gets an empty one, which matches no instance and so
        // leads to the default material.
        const std::string symbol = size_t(i) < reading.symbols.size() ? reading.symbols[size_t(i)] : std::string();
        domInstance_material* instance = nullptr;
        for (size_t k = 0; !symbol.empty() && k < instances.getCount(); ++k)
            if (instances[k]->getSymbol() && symbol == instances[k]->getSymbol()) {
                instance = instances[k];
                break;
            }
        auto* material = instance ? daeSafeCast<domMaterial>(instance->getTarget().getElement()) : nullptr;
        // Appended rather than skipped, because materials are matched to elements by position:
        // leaving one out would shift those that follow.
        if (!material) {
            TVXIO_COLLADA_WARN(context, "Found an invalid material, reverting to a default material");
            Ref<TVXMaterial> fallback = VXTVX_MaterialCreate();
            Ref<TVXEffect> effect = TVXEffectCreate();
            TVXMaterialSetEffect(fallback.get(), effect.get());
            TVXGeometryAppendMaterialWithBindInfo(g, fallback.get(), TVXEffectCommonProfileBindInfoCreate().get());
            continue;
        }
        Ref<TVXEffectCommonProfileBindInfo> bindInfo = TVXEffectCommonProfileBindInfoCreate();
        RfTypeRef read = TVXIO_COLLADA_ReadMaterial(context, material);
        // Texture coordinate bindings are settled through the effect's own names, so they can be
        // resolved only if the material instantiates an effect.
        if (instance->getBind_vertex_input_array().getCount() > 0 && material->getInstance_effect()) {
            auto* effect = daeSafeCast<domEffect>(material->getInstance_effect()->getUrl().getElement());
            if (!effect) {
                TVXIO_COLLADA_WARN(context, "The instance_effect with URL %s does not reference an effect, skipping it",
                                   material->getInstance_effect()->getUrl().originalStr().c_str());
            } else {
                const auto& inputs = instance->getBind_vertex_input_array();
                for (size_t k = 0; k < inputs.getCount(); ++k) {
                    if (!inputs[k]->getInput_semantic() || std::strcmp(inputs[k]->getInput_semantic(), "TEXCOORD"))
                        continue;
                    // If the document's set 1 was stored as number 0 of the mesh, the binding uses
                    // 0. A set that was never recorded also falls back to 0.
                    auto set = reading.texcoordSets.find(static_cast<long>(inputs[k]->getInput_set()));
                    TVXIO_COLLADA_UpdateBindInfosForTEXCOORD(context, effect, inputs[k]->getSemantic(), bindInfo.get(),
                                                             set == reading.texcoordSets.end() ? 0 : int(set->second));
                }
            }
        }
        if (read)
            TVXGeometryAppendMaterialWithBindInfo(g, const_cast<TVXMaterial*>(static_cast<const TVXMaterial*>(read)),
                                                  bindInfo.get());
    }
}

// Attaches a geometry to a node. A URL that leads to no geometry answers kNotImported; a geometry
// that cannot be read answers kFailed, and the node is left unchanged in both cases.
TVXIOColladaImportResult TVXIO_COLLADA_ReadGeometryInstance(TVXIOColladaImportContext* context,
                                                            domInstance_geometry* instance, TVXNode* node) {
    if (!context || !instance || !node) return TVXIOColladaImportResult::kFailed;
    auto* geometry = daeSafeCast<domGeometry>(instance->getUrl().getElement());
    if (!geometry) return TVXIOColladaImportResult::kNotImported;
    TVXIOColladaGeometryReading reading;
    // The geometry is expected in the library by now; if it is not, an error is logged and it is
    // read on the spot.
    RfTypeRef cached = TVXIOColladaReadGeometryWithReading(context, geometry, true, &reading);
    if (!cached) return TVXIOColladaImportResult::kFailed;
    // The cached geometry is shared by all instances, so materials, id and name are set on a copy.
    Ref<TVXGeometry> copy = VXTVX_GeometryCreateCopy(const_cast<TVXGeometry*>(static_cast<const TVXGeometry*>(cached)));
    // The library pass has already appended materials to the cached geometry; without this the
    // instance's own would come after them and no longer line up with the elements.
    TVXGeometryRemoveAllMaterialsAndBindInfo(copy.get());
    if (instance->getBind_material())
        TVXIO_COLLADA_ReadBindMaterial(context, instance->getBind_material(), copy.get(), reading);
    else
        TVXIOColladaFillMaterialFromGeometry(context, copy.get(), reading);
    TVXIO_COLLADA_ReadEntityID(instance, copy.get());
    if (instance->getName()) TVXGeometrySetName(copy.get(), RfStringCreateWithText(instance->getName()).get());
    TVXNodeSetAttribute(node, kTVXGeometryKey, copy.get());
    return TVXIOColladaImportResult::kImported;
}

// Reads the geometries ahead of the instances that use them. One that cannot be read is passed
// over and does not change the result.
TVXIOColladaImportResult TVXIO_COLLADA_ReadGeometryLibrary(TVXIOColladaImportContext* context,
                                                           domLibrary_geometries* library) {
    if (!context || !library) return TVXIOColladaImportResult::kFailed;
    for (size_t i = 0; i < library->getGeometry_array().getCount(); ++i) {
        domGeometry* geometry = library->getGeometry_array()[i];
        if (!geometry->getDocument()) continue;
        TVXIOColladaGeometryReading reading;
        if (RfTypeRef read = TVXIOColladaReadGeometryWithReading(context, geometry, false, &reading))
            TVXIOColladaFillMaterialFromGeometry(context, read, reading);
    }
    return TVXIOColladaImportResult::kImported;
}
