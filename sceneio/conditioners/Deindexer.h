#pragma once
// The first conditioner of the import: makes every mesh single-indexed. Afterwards every input of
// every primitive has offset 0, every <p> holds one index per vertex, and every <source> of the
// mesh holds one item per vertex, new vertices numbered in the order of first use. Skins that
// deform a deindexed geometry get their <vertex_weights> rebuilt per new vertex, and a morph's base
// and targets share one numbering.
//
// The whole document is planned before anything changes: when execute fails (an incompatible
// morph, a skin whose weights do not match, a source too large to allocate) the document is left
// as it was. A mesh whose primitives cannot be read (an index out of bounds, no VERTEX input) is
// left alone, logged, without failing.

#include <cstdint>
#include <memory>
#include <vector>

#include "sceneio/conditioners/ConditionerBase.h"

namespace ColladaDOM141 {
class domGeometry;
class domSkin;
}  // namespace ColladaDOM141
class daeElement;

class Deindexer : public ConditionerBase {
public:
    Deindexer();
    ~Deindexer() override;

    std::string getBaseName() const override { return "deindexer"; }
    std::string getDescription() const override { return "deindexer"; }
    std::string getCategory() const override { return "geometry processing"; }
    bool init() override { return true; }
    // 0 when every mesh was deindexed or left alone without error, 1 on failure.
    int execute() override;

    // Deindexes one geometry on its own (true on success; a geometry without mesh, or whose
    // primitives cannot be read, is left alone and answers true).
    bool deindexGeometry(ColladaDOM141::domGeometry* geometry);
    // Whether the target's <vertices> inputs pair with the base's, their sources of equal counts.
    bool checkCompatibility(ColladaDOM141::domGeometry* base, ColladaDOM141::domGeometry* target);

    // Makes every mesh take the generic vertex set, also where the fixed one applies.
    void setUsesGenericVertexSetsForTesting(bool generic) { forceGeneric_ = generic; }

    struct Plan;

private:
    bool planGeometry(ColladaDOM141::domGeometry* geometry);
    void commit();

    std::vector<ColladaDOM141::domSkin*> skins_;
    std::vector<std::unique_ptr<Plan>> plans_;
    bool forceGeneric_ = false;
};
