#pragma once
// Replaces every <polygons> of every mesh by one <triangles>: each <p> whose number of values is a
// multiple of the stride becomes a fan around its first vertex; the others are dropped, and so are
// the holes of <ph> polygons (their outer boundary is kept). The new element takes the material
// and a copy of each input.

#include "sceneio/conditioners/ConditionerBase.h"

namespace ColladaDOM141 {
class domMesh;
class domPolygons;
}  // namespace ColladaDOM141

class Polygons2Triangles : public ConditionerBase {
public:
    std::string getBaseName() const override { return "polygons2triangles"; }
    std::string getDescription() const override { return "polygons2triangles"; }
    std::string getCategory() const override { return "geometry processing"; }
    bool init() override { return true; }
    // Always 0.
    int execute() override;

    void createTrianglesFromPolygons(ColladaDOM141::domMesh* mesh, ColladaDOM141::domPolygons* polygons);
};
