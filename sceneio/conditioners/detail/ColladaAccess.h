#pragma once
// Small reads of the COLLADA document model that the conditioners and the coherency test share:
// the primitives of a mesh in the import's kind order, URI resolution, the item count a source
// really holds, and the value arrays of sources.

#include <cstdint>
#include <string>
#include <vector>

#include <dae.h>
#include <dom/domCOLLADA.h>

namespace detail {

// One primitive element of a mesh with its shared inputs and its <p> elements (one for
// <triangles>, <polylist> and <lines>, when present; all of them for the others).
struct ColladaPrimitive {
    daeElement* element = nullptr;
    ColladaDOM141::domInputLocalOffset_Array* inputs = nullptr;
    std::vector<ColladaDOM141::domP*> ps;
};

enum class ColladaPrimitiveKind { Triangles, Tristrips, Trifans, Polygons, Polylist, Lines, Linestrips };

// The primitives of one kind, in document order.
std::vector<ColladaPrimitive> colladaPrimitivesOfKind(ColladaDOM141::domMesh* mesh, ColladaPrimitiveKind kind);
// Every primitive of the mesh, kind by kind in the order triangles, tristrips, trifans, polygons,
// polylist, lines, linestrips.
std::vector<ColladaPrimitive> colladaPrimitives(ColladaDOM141::domMesh* mesh);

// The element a URI or ID reference names, or null (never loads another document).
daeElement* colladaResolve(const daeURI& uri);
// The element's ID, or "" when it has none.
std::string colladaID(const daeElement* element);
// The accessor of a source's <technique_common>, or null.
ColladaDOM141::domAccessor* colladaAccessor(ColladaDOM141::domSource* source);
// The number of values of the source's first typed array (float, int, Name, IDREF, bool); false
// when it has none.
bool colladaTypedArrayValueCount(ColladaDOM141::domSource* source, uint64_t* count);
// The number of items of a source: its accessor's count, bounded by what its typed array holds
// (values / stride) when it has one and a stride above 0; 0 without an accessor.
uint64_t colladaSourceItemCount(ColladaDOM141::domSource* source);
// Whether the source is a <source> child of the mesh.
bool colladaIsSourceOfMesh(ColladaDOM141::domSource* source, ColladaDOM141::domMesh* mesh);

// Replaces the values of a document-model array by `values`.
template <class T, class U>
void colladaAssign(daeTArray<T>& array, const std::vector<U>& values) {
    array.clear();
    array.grow(values.size());
    for (const U& v : values) array.append(static_cast<T>(v));
}

}  // namespace detail
