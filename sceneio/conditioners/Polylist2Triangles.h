#pragma once
// Replaces every <polylist> of every mesh by one <triangles>: each polygon becomes a fan around its
// first vertex. The new element takes the polylist's material and a copy of each of its inputs;
// its name, count and extras are not carried over. Polygons that do not fit in the <p>, and a
// vcount that is negative in 32 bits, end the polylist there (an IO warning).

#include <cstdint>

#include "sceneio/conditioners/ConditionerBase.h"

namespace ColladaDOM141 {
class domMesh;
class domPolylist;
}  // namespace ColladaDOM141

class Polylist2Triangles : public ConditionerBase {
public:
    std::string getBaseName() const override { return "polylists2triangles"; }
    std::string getDescription() const override { return "polylists2triangles"; }
    std::string getCategory() const override { return "geometry processing"; }
    bool init() override { return true; }
    // Always 0.
    int execute() override;

    void createTrianglesFromPolylist(ColladaDOM141::domMesh* mesh, ColladaDOM141::domPolylist* polylist);
};
