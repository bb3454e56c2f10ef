// The count checks of the coherency test: primitives against their <p> contents, skins against
// their geometry, instance geometries against geometries, accessors against their arrays.
#include <limits>

#include "sceneio/conditioners/Coherencytest.h"
#include "sceneio/conditioners/detail/CoherencytestTemplates.h"
#include "sceneio/conditioners/detail/ColladaAccess.h"
#include "sceneio/core/TVXIOLog.h"

using namespace ColladaDOM141;

namespace {

// The largest signed 32-bit value, used as the upper limit for the number of indices a primitive
// may need.
constexpr uint64_t kInt31 = 2147483647;

// The counts come from the document and can be huge. A wrapped product could happen to equal the
// real count and pass; a saturated one stays too large to match. With a = 2^63 and b = 2, max / a
// is 1, which is less than b, so the answer is the maximum. The test for 0 guards the division.
uint64_t saturatingMultiply(uint64_t a, uint64_t b) {
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return std::numeric_limits<uint64_t>::max();
    return a * b;
}

// Compares against the room left above `a`, because a + b itself could already have wrapped.
uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The shared inputs, count and <p> elements of a primitive element of any kind.
struct PrimitiveView {
    // Points into the viewed element, so a view must not outlive it. Null means the element is of
    // a kind that viewOf does not handle, and callers then check nothing.
    const domInputLocalOffset_Array* inputs = nullptr;
    uint64_t count = 0;
    std::vector<daeElement*> ps;
};

// Some kinds have one optional <p>, others an array of them. The requires test picks the branch at
// compile time, and because this is a template the branch that would not compile for T is
// discarded. A missing <p> leaves `ps` empty.
template <class T>
PrimitiveView viewOf(T* e) {
    PrimitiveView v;
    v.inputs = &e->getInput_array();
    v.count = e->getCount();
    if constexpr (requires { e->getP_array(); }) {
        for (size_t i = 0; i < e->getP_array().getCount(); ++i) v.ps.push_back(e->getP_array()[i]);
    } else {
        if (e->getP()) v.ps.push_back(e->getP());
    }
    return v;
}

// Finds the concrete type at run time. The inner calls pass a derived pointer, for which the
// template above is the better match, so they do not come back to this overload.
PrimitiveView viewOf(daeElement* e) {
    if (auto* t = daeSafeCast<domTriangles>(e)) return viewOf(t);
    if (auto* t = daeSafeCast<domTristrips>(e)) return viewOf(t);
    if (auto* t = daeSafeCast<domTrifans>(e)) return viewOf(t);
    if (auto* t = daeSafeCast<domLines>(e)) return viewOf(t);
    if (auto* t = daeSafeCast<domLinestrips>(e)) return viewOf(t);
    return {};
}

// Counts single indices, not vertices: a vertex takes as many of them as the inputs' stride. An
// element that is not a <p> counts as 0.
uint64_t valueCount(daeElement* p) {
    domP* typed = daeSafeCast<domP>(p);
    return typed ? typed->getValue().getCount() : 0;
}

}  // namespace

// Goes through the whole database by type, so elements are checked wherever they stand, whether or
// not the scene uses them. The order of the loops is the order of the errors in the list.
uint64_t Coherencytest::CHECK_counts() {
    if (!dae_) return 0;
    daeDatabase* database = dae_->getDatabase();
    uint64_t n = 0;
    for (domGeometry* g : database->typeLookup<domGeometry>()) n += CHECK_Geometry(g);
    for (domController* c : database->typeLookup<domController>()) n += CHECK_Controller(c);
    for (domInstance_geometry* i : database->typeLookup<domInstance_geometry>()) n += CHECK_InstanceGeometry(i);
    for (domSource* s : database->typeLookup<domSource>()) n += CHECK_Source(s);
    return n;
}

// Geometries without a mesh pass unchecked. A missing <vertices> is one error, and its inputs are
// then skipped while the primitives are still checked. The number passed on is the corners per
// primitive: 3 for the triangle kinds, 2 for the line kinds.
uint64_t Coherencytest::CHECK_Geometry(domGeometry* geometry) {
    domMesh* mesh = geometry ? geometry->getMesh() : nullptr;
    if (!mesh) return 0;
    uint64_t n = checkChildPresence(geometry, mesh->getVertices(), "vertices");
    if (domVertices* vertices = mesh->getVertices())
        n += CHECK_inputs(vertices, vertices->getInput_array(), "POSITION");
    for (size_t i = 0; i < mesh->getTriangles_array().getCount(); ++i)
        n += checkPrimitiveWithP(mesh->getTriangles_array()[i], 3);
    for (size_t i = 0; i < mesh->getPolygons_array().getCount(); ++i) n += CHECK_Polygons(mesh->getPolygons_array()[i]);
    for (size_t i = 0; i < mesh->getPolylist_array().getCount(); ++i)
        n += CHECK_Polylists(mesh->getPolylist_array()[i]);
    for (size_t i = 0; i < mesh->getTristrips_array().getCount(); ++i)
        n += checkPrimitiveWithPArray(mesh->getTristrips_array()[i], 3);
    for (size_t i = 0; i < mesh->getTrifans_array().getCount(); ++i)
        n += checkPrimitiveWithPArray(mesh->getTrifans_array()[i], 3);
    for (size_t i = 0; i < mesh->getLines_array().getCount(); ++i)
        n += checkPrimitiveWithP(mesh->getLines_array()[i], 2);
    for (size_t i = 0; i < mesh->getLinestrips_array().getCount(); ++i)
        n += checkPrimitiveWithPArray(mesh->getLinestrips_array()[i], 2);
    return n;
}

// For kinds whose single <p> holds all primitives. The number of indices must be exactly count * k
// * s, where s is the indices per vertex. Twelve triangles with a largest offset of 2 give s = 3
// and need 12 * 3 * 3 = 108 values.
uint64_t Coherencytest::checkPrimitiveWithP(daeElement* element, uint64_t k) {
    PrimitiveView view = viewOf(element);
    if (!view.inputs) return 0;
    uint64_t n = CHECK_inputs(element, *view.inputs, "VERTEX");
    // A primitive without a <p> is accepted whatever its count says; only its inputs are checked.
    if (view.ps.empty()) return n;
    const uint64_t s = GetMaxOffsetFromInputs(*view.inputs);
    const uint64_t c = view.count;
    const uint64_t ck = saturatingMultiply(c, k);
    // Asks whether ck * s exceeds the limit by dividing, which cannot overflow. A count of 0 must
    // be ruled out first, since ck would then be a zero divisor.
    if (c != 0 && kInt31 / ck < s) n += addOffsetTooLargeError(element);
    n += checkChildCount(view.ps.front(), "p", valueCount(view.ps.front()), saturatingMultiply(ck, s));
    return n;
}

// For strips and fans, where each <p> is one strip or fan of its own length. The count attribute
// therefore gives the number of <p> elements, not of triangles or lines.
uint64_t Coherencytest::checkPrimitiveWithPArray(daeElement* element, uint64_t k) {
    PrimitiveView view = viewOf(element);
    if (!view.inputs) return 0;
    uint64_t n = CHECK_inputs(element, *view.inputs, "VERTEX");
    n += checkCountAttribute(element, view.count, view.ps.size());
    const uint64_t s = GetMaxOffsetFromInputs(*view.inputs);
    // Even the shortest strip, k vertices of s indices, has to fit the limit.
    if (saturatingMultiply(s, k) > kInt31) n += addOffsetTooLargeError(element);
    n += checkPArray(element, view.ps, k, s);
    return n;
}

// Each <p> must hold at least one primitive and only whole vertices. For a triangle strip with s =
// 2 that means 6 values or more and an even number: 8 passes, 7 fails the second test only, and 4
// the first only. One <p> can add two errors.
uint64_t Coherencytest::checkPArray(daeElement* element, const std::vector<daeElement*>& ps, uint64_t k, uint64_t s) {
    uint64_t n = 0;
    for (size_t i = 0; i < ps.size(); ++i) {
        const uint64_t values = valueCount(ps[i]);
        n += CHECK_error(element, values >= saturatingMultiply(k, s), kCoherencyCount,
                         "The %dth <p> element has less than %d vertices", static_cast<uint64_t>(i), k);
        // The test for 0 comes first because it guards the remainder.
        n += CHECK_error(element, s != 0 && values % s == 0, kCoherencyCount,
                         "The number of vertices in the %dth <p> element should be a multiple of %d",
                         static_cast<uint64_t>(i), s);
    }
    return n;
}

// A polygon with holes is a <ph> and counts like a plain <p>: three <p> and one <ph> need a count
// of 4. The indices inside them are not measured here.
uint64_t Coherencytest::CHECK_Polygons(daeElement* element) {
    domPolygons* polygons = daeSafeCast<domPolygons>(element);
    if (!polygons) return 0;
    uint64_t n = CHECK_inputs(polygons, polygons->getInput_array(), "VERTEX");
    n += checkCountAttribute(polygons, polygons->getCount(),
                             polygons->getP_array().getCount() + polygons->getPh_array().getCount());
    return n;
}

uint64_t Coherencytest::CHECK_Polylists(daeElement* element) {
    domPolylist* polylist = daeSafeCast<domPolylist>(element);
    if (!polylist) return 0;
    uint64_t n = CHECK_inputs(polylist, polylist->getInput_array(), "VERTEX");
    // The sizes can only be compared when both <p> and <vcount> are there; if either is absent,
    // the inputs are all that is checked.
    if (polylist->getP() && polylist->getVcount()) {
        const domListOfUInts& vcount = polylist->getVcount()->getValue();
        n += checkCountAttribute(polylist, polylist->getCount(), vcount.getCount());
        uint64_t sum = 0;
        // <vcount> gives the corners of each polygon, so their sum is the number of vertices that
        // <p> must spell out. With "4 3" and a largest offset of 1, sum is 7, s is 2 and <p> needs
        // 14 values.
        for (size_t i = 0; i < vcount.getCount(); ++i) sum = saturatingAdd(sum, vcount[i]);
        const uint64_t s = GetMaxOffsetFromInputs(polylist->getInput_array());
        if (sum != 0 && kInt31 / sum < s) n += addOffsetTooLargeError(polylist);
        n +=
            checkChildCount(polylist->getP(), "p", polylist->getP()->getValue().getCount(), saturatingMultiply(sum, s));
    }
    return n;
}

// Only skins are checked here; a controller without one answers 0. The skin's source may be a
// geometry or a morph controller, in which case the base geometry of the morph stands in for it.
uint64_t Coherencytest::CHECK_Controller(daeElement* element) {
    domController* controller = daeSafeCast<domController>(element);
    if (!controller || !controller->getSkin()) return 0;
    domSkin* skin = controller->getSkin();
    daeElement* target = detail::colladaResolve(skin->getSource());
    if (domGeometry* geometry = daeSafeCast<domGeometry>(target)) return checkSkinGeometryCompatibility(skin, geometry);
    domController* morphController = daeSafeCast<domController>(target);
    if (morphController && morphController->getMorph()) {
        domMorph* morph = morphController->getMorph();
        daeElement* base = nullptr;
        // Must succeed before the cast below: `base` may otherwise be null or of another type.
        if (checkURI(morph, morph->getSource(), "geometry", &base) != 0) return 1;
        return checkSkinGeometryCompatibility(skin, daeSafeCast<domGeometry>(base));
    }
    // Reached when the source is neither a geometry nor a morph, so this call is made for the
    // error it adds: unresolved, or pointing to the wrong type.
    return checkURI(skin, skin->getSource(), "geometry");
}

uint64_t Coherencytest::checkSkinGeometryCompatibility(domSkin* skin, domGeometry* geometry) {
    domSkin::domVertex_weights* vw = skin ? skin->getVertex_weights() : nullptr;
    // `vw` is null here, so this records the missing child and answers 1. Nothing below can run
    // without it.
    if (!vw) return checkChildPresence(skin, vw, "vertex_weights");
    const uint64_t w = vw->getCount();
    uint64_t n = 0;
    // A geometry that is null or has no mesh skips the comparison with the vertices; the skin's
    // own counts are still checked below.
    if (domMesh* mesh = geometry ? geometry->getMesh() : nullptr) {
        if (checkChildPresence(mesh, mesh->getVertices(), "vertices") != 0) {
            n += 1;
        } else if (mesh->getVertices()->getInput_array().getCount() > 0) {
            domInputLocal* input = mesh->getVertices()->getInput_array()[0];
            daeElement* resolved = nullptr;
            if (checkURI(input, input->getSource(), "source", &resolved) != 0) {
                n += 1;
            } else if (domAccessor* accessor = detail::colladaAccessor(daeSafeCast<domSource>(resolved))) {
                // A skin has one set of weights for each vertex, so the accessor's count must
                // equal the count of <vertex_weights>. The error is placed on the accessor, with
                // the skin's count as the expected value.
                n += checkCountAttribute(accessor, accessor->getCount(), w);
            }
        }
    }
    const domListOfUInts* vcount = vw->getVcount() ? &vw->getVcount()->getValue() : nullptr;
    const uint64_t vcountValues = vcount ? vcount->getCount() : 0;
    // A missing <vcount> counts as zero values, which passes only when the skin's count is 0 too.
    // The error then goes to the parent, as there is no child to name.
    n += checkChildCount(vw->getVcount() ? static_cast<daeElement*>(vw->getVcount()) : vw, "vcount", vcountValues, w);
    uint64_t sum = 0;
    for (uint64_t i = 0; i < vcountValues; ++i) sum = saturatingAdd(sum, (*vcount)[i]);
    const uint64_t vValues = vw->getV() ? vw->getV()->getValue().getCount() : 0;
    // <v> holds one index per input offset for each influence. With <vcount> "2 1 3" and offsets 0
    // and 1, there are 6 influences of 2 indices, so 12 values are expected.
    n += checkChildCount(vw->getV() ? static_cast<daeElement*>(vw->getV()) : vw, "v", vValues,
                         saturatingMultiply(GetMaxOffsetFromInputs(vw->getInput_array()), sum));
    return n;
}

uint64_t Coherencytest::CHECK_InstanceGeometry(daeElement* element) {
    domInstance_geometry* instance = daeSafeCast<domInstance_geometry>(element);
    if (!instance) return 0;
    daeElement* resolved = nullptr;
    // The material check needs a real geometry, so a URI that fails ends the work here with its
    // error count.
    if (uint64_t failed = checkURI(instance, instance->getUrl(), "geometry", &resolved)) return failed;
    // The answer is dropped because unbound materials are warnings and must not fail the document.
    CHECK_material_symbols(daeSafeCast<domGeometry>(resolved), instance, instance->getBind_material());
    return 0;
}

// Compares the material symbols used by the primitives with those the instance binds. Every path
// answers 0: a missing binding is logged and the document stays valid.
uint64_t Coherencytest::CHECK_material_symbols(domGeometry* geometry, daeElement* instance,
                                               domBind_material* bindMaterial) {
    if (!bindMaterial) {
        TVXIO_LOG_WARNING("No bind_material in %s", elementStringDescription(instance));
        return 0;
    }
    if (!bindMaterial->getTechnique_common()) {
        TVXIO_LOG_WARNING("Invalid bind_material %s: no technique_common", elementStringDescription(bindMaterial));
        return 0;
    }
    std::vector<std::string> symbols;
    domInstance_material_Array& materials = bindMaterial->getTechnique_common()->getInstance_material_array();
    for (size_t i = 0; i < materials.getCount(); ++i)
        if (daeString symbol = materials[i]->getSymbol()) symbols.emplace_back(symbol);
    domMesh* mesh = geometry ? geometry->getMesh() : nullptr;
    if (!mesh) return 0;
    // A primitive without a material attribute has nothing to bind and is passed over. The
    // comparison is exact, including case.
    auto check = [&](daeString material) {
        if (!material) return;
        const bool bound = std::find(symbols.begin(), symbols.end(), material) != symbols.end();
        CHECK_warning(instance, bound, "binding not found for material symbol\n");
    };
    for (size_t i = 0; i < mesh->getTriangles_array().getCount(); ++i)
        check(mesh->getTriangles_array()[i]->getMaterial());
    for (size_t i = 0; i < mesh->getPolygons_array().getCount(); ++i)
        check(mesh->getPolygons_array()[i]->getMaterial());
    for (size_t i = 0; i < mesh->getPolylist_array().getCount(); ++i)
        check(mesh->getPolylist_array()[i]->getMaterial());
    for (size_t i = 0; i < mesh->getTristrips_array().getCount(); ++i)
        check(mesh->getTristrips_array()[i]->getMaterial());
    for (size_t i = 0; i < mesh->getTrifans_array().getCount(); ++i) check(mesh->getTrifans_array()[i]->getMaterial());
    for (size_t i = 0; i < mesh->getLines_array().getCount(); ++i) check(mesh->getLines_array()[i]->getMaterial());
    for (size_t i = 0; i < mesh->getLinestrips_array().getCount(); ++i)
        check(mesh->getLinestrips_array()[i]->getMaterial());
    return 0;
}

// Checks that an accessor can read all its items from the array behind it. `size` is the values in
// one item, summed over the params; `arrayCount` is how many values the array declares. A source
// without children passes.
uint64_t Coherencytest::CHECK_Source(domSource* source) {
    if (!source || source->getChildren().getCount() == 0) return 0;
    uint64_t n = 0;
    uint64_t size = 0;
    uint64_t arrayCount = 0;
    domAccessor* accessor = detail::colladaAccessor(source);
    if (accessor) {
        domParam_Array& params = accessor->getParam_array();
        for (size_t i = 0; i < params.getCount(); ++i) {
            daeString type = params[i]->getType();
            // An untyped param is an error of its own and adds nothing to `size`, so the size
            // tests below then work with a lower bound.
            if (!type || !params[i]->isAttributeSet("type"))
                n += checkAttributePresence(params[i], "type");
            else
                size = saturatingAdd(size, GetSizeFromType(type));
        }
        // An accessor source that does not resolve adds no error at this point. `arrayCount` stays
        // 0, so an accessor with items and typed params fails the size test at the end, unless the
        // technique below supplies a count.
        if (daeElement* array = detail::colladaResolve(accessor->getSource())) {
            if (auto* a = daeSafeCast<domFloat_array>(array)) {
                n += checkCountAttribute(a, a->getCount(), a->getValue().getCount());
                // The declared count is used, not the number of values found; a difference between
                // the two has just been reported on its own.
                arrayCount = a->getCount();
            } else if (auto* a = daeSafeCast<domInt_array>(array)) {
                n += checkCountAttribute(a, a->getCount(), a->getValue().getCount());
                arrayCount = a->getCount();
            } else if (auto* a = daeSafeCast<domBool_array>(array)) {
                n += checkCountAttribute(a, a->getCount(), a->getValue().getCount());
                arrayCount = a->getCount();
            } else if (auto* a = daeSafeCast<domIDREF_array>(array)) {
                n += checkCountAttribute(a, a->getCount(), a->getValue().getCount());
                arrayCount = a->getCount();
            } else if (auto* a = daeSafeCast<domName_array>(array)) {
                n += checkCountAttribute(a, a->getCount(), a->getValue().getCount());
                arrayCount = a->getCount();
            } else {
                TVXIO_LOG_WARNING("Unknown array type %s", array->getTypeName());
            }
        }
    }
    domTechnique_Array& techniques = source->getTechnique_array();
    for (size_t i = 0; i < techniques.getCount(); ++i) {
        daeString profile = techniques[i]->getProfile();
        // An "OpenCL" technique can describe an array that is computed, with no values in the
        // document. Its declared count replaces the one found above.
        if (!profile || std::string(profile) != "OpenCL") continue;
        daeTArray<daeSmartRef<daeElement>> children = techniques[i]->getChildren();
        for (size_t c = 0; c < children.getCount(); ++c) {
            if (std::string(children[c]->getElementName()) != "computed_float_array") continue;
            const std::string count = children[c]->getAttribute("count");
            // Text that is missing or not a number reads as 0, so any accessor with typed items
            // then asks for too much.
            arrayCount = std::strtoull(count.c_str(), nullptr, 10);
            // Ends the search in this technique only; a later "OpenCL" technique would replace the
            // count again.
            break;
        }
    }
    if (accessor) {
        const uint64_t stride = accessor->getStride();
        const uint64_t count = accessor->getCount();
        // Items would overlap if the stride were smaller than one item. Only one of the two size
        // errors is given, since the second sum means little when the stride is wrong.
        if (stride < size) {
            addError(source, kCoherencySize, "The stride of this source should at least be %d", size);
            n += 1;
        } else {
            // An empty accessor needs no items.
            const uint64_t needed = count == 0 ? 0 : saturatingAdd(size, saturatingMultiply(stride, count - 1));
            // The last item needs only its own values, not a full stride. Three floats with stride
            // 4 and count 2 need 3 + 4 * 1 = 7 values, not 8. Zero items are set apart because
            // count - 1 would wrap around.
            if (needed > arrayCount) {
                addError(source, kCoherencySize, "The number of items in this source is %d but should at least be %d.",
                         arrayCount, needed);
                n += 1;
            }
        }
    }
    return n;
}
