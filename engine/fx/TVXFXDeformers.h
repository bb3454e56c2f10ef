#pragma once
// Deformer stacks: an ordered chain of mesh deformers on one node. Each deformer reads the mesh
// the previous one wrote and writes a copy whose vertex positions and/or normals it may change;
// the node's geometry draws the last copy. A manager keeps one stack per node and evaluates them
// all each time it is applied. Deformers are objects whose type registered the FXDeformer
// protocol (TVXProtocols.h).

#include <unordered_map>
#include <vector>

#include "engine/core/TVXMesh.h"
#include "engine/core/TVXNode.h"

// Channels a deformer changes.
enum : RfIndex {
    kTVXFXDeformerChannelVertices = 1,
    kTVXFXDeformerChannelNormals = 2,
};

struct TVXFXDeformerStackElementBody {
    Ref<RfInstance> effect;  // the deformer
    uint8_t isSetUp;
    Ref<TVXMesh> input;
    Ref<TVXMesh> output;
};
using TVXFXDeformerStackElement = RfInstanceOf<TVXFXDeformerStackElementBody>;

struct TVXFXDeformerStackBody {
    bool isSetUp;
    std::vector<Ref<TVXFXDeformerStackElement>> elements;
};
using TVXFXDeformerStack = RfInstanceOf<TVXFXDeformerStackBody>;

struct TVXFXDeformerManagerBody {
    double currentSystemTime;
    std::vector<std::pair<Ref<TVXNode>, Ref<TVXFXDeformerStack>>> stacks;  // in the order first added
};
using TVXFXDeformerManager = RfInstanceOf<TVXFXDeformerManagerBody>;

RfTypeID TVXFXDeformerManagerGetTypeID();
Ref<TVXFXDeformerManager> TVXFXDeformerManagerCreate();
// Appends to the node's stack, made on first use.
void TVXFXDeformerManagerAddDeformer(TVXFXDeformerManager* manager, RfTypeRef deformer, TVXNode* node);
// Takes the time, then applies every stack to its node.
void TVXFXDeformerManagerApply(TVXFXDeformerManager* manager);
double TVXFXDeformerManagerGetCurrentSystemTime(TVXFXDeformerManager* manager);
TVXFXDeformerStack* TVXFXDeformerManagerGetStackForNode(TVXFXDeformerManager* manager, TVXNode* node);

RfTypeID TVXFXDeformerStackGetTypeID();
Ref<TVXFXDeformerStack> TVXFXDeformerStackCreate();
// Each change of the list rebuilds the chain of meshes at the next apply.
void TVXFXDeformerStackAppendDeformer(TVXFXDeformerStack* stack, RfTypeRef deformer);
void TVXFXDeformerStackInsertDeformer(TVXFXDeformerStack* stack, RfIndex index, RfTypeRef deformer);
void TVXFXDeformerStackRemoveDeformerAtIndex(TVXFXDeformerStack* stack, RfIndex index);
RfIndex TVXFXDeformerStackGetCount(TVXFXDeformerStack* stack);
bool TVXFXDeformerStackIsEmpty(TVXFXDeformerStack* stack);
TVXFXDeformerStackElement* TVXFXDeformerStackGetElementAtIndex(TVXFXDeformerStack* stack, RfIndex index);
// The elements in evaluation order (one per deformer), or null for a null stack.
const std::vector<Ref<TVXFXDeformerStackElement>>* TVXFXDeformerStackGetStack(TVXFXDeformerStack* stack);
// Builds the chain when needed (the geometry then draws the last output), then evaluates the
// deformers in order; a deformer that is up to date is skipped until one before it evaluated.
void TVXFXDeformerStackApply(TVXFXDeformerStack* stack, TVXNode* node, TVXFXDeformerManager* manager);

RfTypeID TVXFXDeformerStackElementGetTypeID();
Ref<TVXFXDeformerStackElement> TVXFXDeformerStackElementCreate();
void TVXFXDeformerStackElementSetEffect(TVXFXDeformerStackElement* element, RfTypeRef deformer);
RfTypeRef TVXFXDeformerStackElementGetEffect(TVXFXDeformerStackElement* element);
void TVXFXDeformerStackElementSetInput(TVXFXDeformerStackElement* element, TVXMesh* mesh);
TVXMesh* TVXFXDeformerStackElementGetInput(TVXFXDeformerStackElement* element);
void TVXFXDeformerStackElementSetOutput(TVXFXDeformerStackElement* element, TVXMesh* mesh);
TVXMesh* TVXFXDeformerStackElementGetOutput(TVXFXDeformerStackElement* element);
// Whether the deformer was evaluated.
bool TVXFXDeformerStackElementApply(TVXFXDeformerStackElement* element, TVXNode* node, TVXFXDeformerManager* manager,
                                    bool maySkip);
