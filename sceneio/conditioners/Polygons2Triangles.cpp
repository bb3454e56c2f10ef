/*
 * Turns each <polygons> element into a triangle list, one fan per <p>, and then removes the
 * original. execute walks the geometries in the database and hands each element to
 * createTrianglesFromPolygons, which gathers the indices of all fans before writing them and the
 * count to the new element.
 */
#include "sceneio/conditioners/Polygons2Triangles.h"

#include <dae.h>
#include <dom/domCOLLADA.h>

#include "sceneio/conditioners/ConditionerUtilities.h"
#include "sceneio/conditioners/detail/ColladaAccess.h"
#include "sceneio/conditioners/detail/TriangleFan.h"

using namespace ColladaDOM141;

void Polygons2Triangles::createTrianglesFromPolygons(domMesh* mesh, domPolygons* polygons) {
    if (!mesh || !polygons) return;
    domTriangles* triangles = detail::addTrianglesFor(mesh, polygons->getMaterial(), polygons->getInput_array());
    if (!triangles) return;
    // Values per vertex: inputs may share an offset, so the highest offset counts, not the number
    // of inputs.
    const uint64_t s = uint64_t(getMaxOffset(polygons->getInput_array())) + 1;
    std::vector<uint64_t> out;
    uint64_t written = 0;
    domP_Array& ps = polygons->getP_array();
    for (size_t i = 0; i < ps.getCount(); ++i) {
        const domListOfUInts& p = ps[i]->getValue();
        const uint64_t n = p.getCount();
        // With stride 3, a <p> of 8 values has no whole number of vertices and is skipped, while
        // one of 12 is a polygon of 4 vertices.
        if (n % s != 0) continue;
        written += detail::appendFan(p, 0, n / s, s, out);
    }
    detail::colladaAssign(triangles->getP()->getValue(), out);
    triangles->setCount(written);
}

int Polygons2Triangles::execute() {
    if (!dae()) return 0;
    for (domGeometry* geometry : dae()->getDatabase()->typeLookup<domGeometry>()) {
        domMesh* mesh = geometry->getMesh();
        if (!mesh || mesh->getPolygons_array().getCount() == 0) continue;
        // The references are copied first because removing a child changes the mesh's own array;
        // they also keep each element alive until its turn.
        std::vector<domPolygonsRef> all;
        for (size_t i = 0; i < mesh->getPolygons_array().getCount(); ++i) all.push_back(mesh->getPolygons_array()[i]);
        for (domPolygonsRef& polygons : all) createTrianglesFromPolygons(mesh, polygons);
        for (domPolygonsRef& polygons : all) mesh->removeChildElement(polygons);
    }
    return 0;
}
