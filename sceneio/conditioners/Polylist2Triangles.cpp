/*
 * Turns each <polylist> into a triangle list and removes the original. The polygons lie back to
 * back in a single <p>, so createTrianglesFromPolylist walks the vertex counts with a running
 * start position and fans each polygon from there. A count that cannot be right ends the walk,
 * since the start of every later polygon depends on it; triangles gathered before that point are
 * still written.
 */
#include "sceneio/conditioners/Polylist2Triangles.h"

#include <dae.h>
#include <dom/domCOLLADA.h>

#include "sceneio/conditioners/ConditionerUtilities.h"
#include "sceneio/conditioners/detail/ColladaAccess.h"
#include "sceneio/conditioners/detail/TriangleFan.h"
#include "sceneio/core/TVXIOLog.h"

using namespace ColladaDOM141;

void Polylist2Triangles::createTrianglesFromPolylist(domMesh* mesh, domPolylist* polylist) {
    if (!mesh || !polylist) return;
    domTriangles* triangles = detail::addTrianglesFor(mesh, polylist->getMaterial(), polylist->getInput_array());
    if (!triangles) return;
    const uint64_t s = uint64_t(getMaxOffset(polylist->getInput_array())) + 1;
    if (!polylist->getVcount() || !polylist->getP()) return;
    const domListOfUInts& vcount = polylist->getVcount()->getValue();
    const domListOfUInts& p = polylist->getP()->getValue();
    const uint64_t np = p.getCount();
    std::vector<uint64_t> out;
    uint64_t written = 0;
    uint64_t start = 0;
    for (size_t i = 0; i < vcount.getCount(); ++i) {
        // The low 32 bits are read as a signed number, so a count stored as 4294967295 shows up as
        // -1 and is caught below.
        const int32_t k = static_cast<int32_t>(static_cast<uint32_t>(vcount[i]));
        if (k < 0) {
            TVXIO_LOG_WARNING("Polygon %llu of a <polylist> has a negative vertex count, ignoring the rest",
                              static_cast<unsigned long long>(i));
            break;
        }
        const uint64_t needed = uint64_t(k) * s;
        // The division detects a product that wrapped around, and testing start first keeps np -
        // start from wrapping. With stride 2 and counts 4 and 3, 14 values fit exactly: 8 are used
        // and 6 remain. With 13 values the second polygon is refused.
        if (needed / s != uint64_t(k) || start > np || needed > np - start) {
            TVXIO_LOG_WARNING("Polygon %llu of a <polylist> does not fit in its <p>, ignoring the rest",
                              static_cast<unsigned long long>(i));
            break;
        }
        written += detail::appendFan(p, start, uint64_t(k), s, out);
        // Advances by the whole polygon, whatever number of triangles its fan gave, to keep the
        // next one aligned.
        start += needed;
    }
    detail::colladaAssign(triangles->getP()->getValue(), out);
    triangles->setCount(written);
}

int Polylist2Triangles::execute() {
    if (!dae()) return 0;
    for (domGeometry* geometry : dae()->getDatabase()->typeLookup<domGeometry>()) {
        domMesh* mesh = geometry->getMesh();
        if (!mesh || mesh->getPolylist_array().getCount() == 0) continue;
        // Copied for the removal loop below, which would otherwise shift the array while it is
        // being read.
        std::vector<domPolylistRef> polylists;
        for (size_t i = 0; i < mesh->getPolylist_array().getCount(); ++i)
            polylists.push_back(mesh->getPolylist_array()[i]);
        for (domPolylistRef& polylist : polylists) createTrianglesFromPolylist(mesh, polylist);
        for (domPolylistRef& polylist : polylists) mesh->removeChildElement(polylist);
    }
    return 0;
}
