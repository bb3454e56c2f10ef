#pragma once
// Morphs blend a base geometry with target meshes, one weight per target: the morphed geometry's
// sources at the base mesh's base source locators become the weighted sum of the base's and the
// targets' values (normalized: the base keeps 1 minus the sum of the weights; relative: the base
// keeps its full weight). A morpher attaches a morph to a node.
//
// Weights and targets come from documents: a target without a weight counts as weight 0, and a
// target whose source has another value count than the base's is skipped (logged), so that an
// update never reads past a source.

#include <cstdint>

#include "engine/core/TVXGenericSource.h"
#include "engine/core/TVXGeometry.h"

enum TVXMorphingType : uint32_t {
    kTVXMorphingTypeNormalized = 0,
    kTVXMorphingTypeRelative = 1,  // and every other value
};

struct TVXMorphBody {
    TVXEntityPart entity;
    uint32_t morphingType;
    TVXGeometry* morphedGeometry;  // retained: a copy of the base with a deep-copied, mutable mesh
    TVXGeometry* baseGeometry;     // retained
    RfArray* targets;              // of TVXMesh, retained
    TVXGenericSource* weights;     // one 32-bit float per target, retained
};
using TVXMorph = RfInstanceOf<TVXMorphBody>;

struct TVXMorpherBody {
    TVXEntityPart entity;
    TVXMorph* morph;  // retained
};
using TVXMorpher = RfInstanceOf<TVXMorpherBody>;

RfTypeID TVXMorphGetTypeID();
Ref<TVXMorph> TVXMorphCreate();
void TVXMorphSetMorphingType(TVXMorph* morph, uint32_t type);
uint32_t TVXMorphGetMorphingType(TVXMorph* morph);
void TVXMorphSetTargets(TVXMorph* morph, RfArrayRef targets);
RfArrayRef TVXMorphGetTargets(TVXMorph* morph);
void TVXMorphSetWeightsSource(TVXMorph* morph, TVXGenericSource* weights);
TVXGenericSource* TVXMorphGetWeightsSource(TVXMorph* morph);
// Also when it is the same geometry, the morphed geometry is made anew from it.
void TVXMorphSetBaseGeometry(TVXMorph* morph, TVXGeometry* geometry);
TVXGeometry* TVXMorphGetBaseGeometry(TVXMorph* morph);
TVXGeometry* TVXMorphGetMorphedGeometry(TVXMorph* morph);
// 0 for an index at or beyond the weights' count.
float TVXMorphGetWeightAtIndex(TVXMorph* morph, int64_t index);
void TVXMorphSetWeightAtIndex(TVXMorph* morph, int64_t index, float weight);
void TVXMorphUpdate(TVXMorph* morph);

RfTypeID TVXMorpherGetTypeID();
Ref<TVXMorpher> TVXMorpherCreate();
Ref<TVXMorpher> TVXMorpherCreateWith(TVXMorph* morph);
Ref<TVXMorpher> TVXMorpherCreateCopy(TVXMorpher* morpher);
void TVXMorpherSetMorph(TVXMorpher* morpher, TVXMorph* morph);
TVXMorph* TVXMorpherGetMorph(TVXMorpher* morpher);
void TVXMorpherUpdate(TVXMorpher* morpher);
// The node's geometry becomes the morph's base geometry (and so a new morphed geometry is made).
void TVXMorpherGeometryDidChangeForNode(TVXMorpher* morpher, RfTypeRef node);
