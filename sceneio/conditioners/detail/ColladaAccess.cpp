/*
 * Flattens the differing primitive classes of a mesh into one record type and answers small
 * questions about sources, with null or absent parts giving an empty or false result. The two
 * templates cover elements with a single <p> and elements with many; colladaPrimitivesOfKind picks
 * the template and colladaPrimitives joins the kinds. The records point into the document instead
 * of copying it, so they are good only while their elements live.
 */
#include "sceneio/conditioners/detail/ColladaAccess.h"

using namespace ColladaDOM141;

namespace detail {

namespace {

template <class Array>
void addSingle(std::vector<ColladaPrimitive>& out, Array& array) {
    for (size_t i = 0; i < array.getCount(); ++i) {
        auto* e = array[i].cast();
        ColladaPrimitive p;
        p.element = e;
        p.inputs = &e->getInput_array();
        // A primitive without a <p> still gets its record, with ps empty, so positions in the
        // result match positions in the mesh's array.
        if (e->getP()) p.ps.push_back(e->getP());
        out.push_back(std::move(p));
    }
}

template <class Array>
void addMany(std::vector<ColladaPrimitive>& out, Array& array) {
    for (size_t i = 0; i < array.getCount(); ++i) {
        auto* e = array[i].cast();
        ColladaPrimitive p;
        p.element = e;
        p.inputs = &e->getInput_array();
        // Each <p> stays separate because it is a strip, fan or polygon of its own; joining them
        // would run one into the next.
        domP_Array& ps = e->getP_array();
        for (size_t k = 0; k < ps.getCount(); ++k) p.ps.push_back(ps[k]);
        out.push_back(std::move(p));
    }
}

}  // namespace

std::vector<ColladaPrimitive> colladaPrimitivesOfKind(domMesh* mesh, ColladaPrimitiveKind kind) {
    std::vector<ColladaPrimitive> out;
    if (!mesh) return out;
    // There is no default case, so a kind added to the enum needs its own case here, or it yields
    // an empty list.
    switch (kind) {
        case ColladaPrimitiveKind::Triangles: addSingle(out, mesh->getTriangles_array()); break;
        case ColladaPrimitiveKind::Tristrips: addMany(out, mesh->getTristrips_array()); break;
        case ColladaPrimitiveKind::Trifans: addMany(out, mesh->getTrifans_array()); break;
        case ColladaPrimitiveKind::Polygons: addMany(out, mesh->getPolygons_array()); break;
        case ColladaPrimitiveKind::Polylist: addSingle(out, mesh->getPolylist_array()); break;
        case ColladaPrimitiveKind::Lines: addSingle(out, mesh->getLines_array()); break;
        case ColladaPrimitiveKind::Linestrips: addMany(out, mesh->getLinestrips_array()); break;
    }
    return out;
}

std::vector<ColladaPrimitive> colladaPrimitives(domMesh* mesh) {
    std::vector<ColladaPrimitive> out;
    // This list alone fixes the order across kinds, and a kind left out of it is missing from the
    // result.
    for (ColladaPrimitiveKind kind :
         {ColladaPrimitiveKind::Triangles, ColladaPrimitiveKind::Tristrips, ColladaPrimitiveKind::Trifans,
          ColladaPrimitiveKind::Polygons, ColladaPrimitiveKind::Polylist, ColladaPrimitiveKind::Lines,
          ColladaPrimitiveKind::Linestrips}) {
        std::vector<ColladaPrimitive> some = colladaPrimitivesOfKind(mesh, kind);
        for (ColladaPrimitive& p : some) out.push_back(std::move(p));
    }
    return out;
}

daeElement* colladaResolve(const daeURI& uri) { return uri.getElement(); }

// A null element and an element without an ID both give "", so the result can't tell them apart.
std::string colladaID(const daeElement* element) {
    if (!element) return {};
    daeString id = element->getID();
    return id ? std::string(id) : std::string();
}

domAccessor* colladaAccessor(domSource* source) {
    if (!source || !source->getTechnique_common()) return nullptr;
    return source->getTechnique_common()->getAccessor();
}

// On false, *count is left untouched, so the caller must give it a value first or test the answer.
bool colladaTypedArrayValueCount(domSource* source, uint64_t* count) {
    if (!source) return false;
    if (source->getFloat_array()) {
        *count = source->getFloat_array()->getValue().getCount();
    } else if (source->getInt_array()) {
        *count = source->getInt_array()->getValue().getCount();
    } else if (source->getName_array()) {
        *count = source->getName_array()->getValue().getCount();
    } else if (source->getIDREF_array()) {
        *count = source->getIDREF_array()->getValue().getCount();
    } else if (source->getBool_array()) {
        *count = source->getBool_array()->getValue().getCount();
    } else {
        return false;
    }
    return true;
}

uint64_t colladaSourceItemCount(domSource* source) {
    domAccessor* accessor = colladaAccessor(source);
    if (!accessor) return 0;
    uint64_t count = accessor->getCount();
    uint64_t values = 0;
    const uint64_t stride = accessor->getStride();
    // An accessor count of 10 with stride 3 over 25 values gives 8: the odd value at the end makes
    // no item. With stride 0 or no typed array the accessor's count stands as it is.
    if (stride > 0 && colladaTypedArrayValueCount(source, &values)) count = std::min(count, values / stride);
    return count;
}

bool colladaIsSourceOfMesh(domSource* source, domMesh* mesh) {
    // Only a direct child counts; a source deeper down or in another mesh answers false.
    return source && mesh && source->getParentElement() == mesh;
}

}  // namespace detail
