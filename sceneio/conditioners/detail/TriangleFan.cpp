/*
 * Builds an empty <triangles> that mirrors a polygon primitive's inputs, and cuts polygons into
 * index fans without touching the document.
 */
#include "sceneio/conditioners/detail/TriangleFan.h"

using namespace ColladaDOM141;

namespace detail {

domTriangles* addTrianglesFor(domMesh* mesh, const char* material, const domInputLocalOffset_Array& inputs) {
    domTriangles* triangles = daeSafeCast<domTriangles>(mesh->add("triangles"));
    if (!triangles) return nullptr;
    triangles->setCount(0);
    if (material) triangles->setMaterial(material);
    for (size_t i = 0; i < inputs.getCount(); ++i) {
        // An element has one parent in the document tree, so the inputs are cloned and the
        // original primitive keeps its own.
        daeElementRef copy = inputs[i]->clone();
        triangles->add(copy);
    }
    triangles->add("p");
    return triangles;
}

uint64_t appendFan(const domListOfUInts& p, uint64_t start, uint64_t k, uint64_t s, std::vector<uint64_t>& out) {
    if (k < 3) return 0;
    auto vertex = [&](uint64_t j) {
        const uint64_t from = start + j * s;
        for (uint64_t m = 0; m < s; ++m) out.push_back(p[from + m]);
    };
    // A polygon of 5 vertices gives 0 1 2, 0 2 3 and 0 3 4; with stride 2 that is 18 values. The
    // winding of the polygon is kept.
    for (uint64_t t = 0; t + 2 < k; ++t) {
        vertex(0);
        vertex(t + 1);
        vertex(t + 2);
    }
    return k - 2;
}

}  // namespace detail
