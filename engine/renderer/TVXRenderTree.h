#pragma once
// Synchronisation of the render side with the scene's node tree, once per pass that asks for it:
// a pre-order walk gives each visited node its render node in the pipeline and brings it up to
// date: hidden state, the pipeline's node lists, the renderer elements of the node's geometry or
// level-of-detail set (the level chosen by distance each frame), and frustum culling of the node's
// box (a subtree inside the frustum is not tested further). Rendering thread only.
//
// A walk records the nodes it visited, in walk order, with what culling needs of each (world
// corners of the box, the parent's and the subtree's end entries, the elements). The next walk of
// the same root in the same pipeline, when the change log shows only moved nodes (their entries and
// their ancestors' are brought up to date) and the pipeline and the states it wrote are as it left
// them, answers the same from one pass over those arrays: a node's render node and elements are
// written only when its answer changes. Any other change of a visited node walks the tree again.

#include "engine/renderer/TVXEnginePipeline.h"

struct TVXEngineContextBody;
using TVXEngineContext = RfInstanceOf<TVXEngineContextBody>;
struct TVXFXRenderPassBody;
using TVXFXRenderPass = RfInstanceOf<TVXFXRenderPassBody>;

// What a tree walk hands down: the pipeline, the engine context (its renderer context gives the
// view matrix and the frustum planes), the parent's frustum state and the switches of the pass;
// the walk reports back whether the lights changed.
struct TVXEngineIterationContext {
    TVXEnginePipeline* pipeline;
    TVXEngineContext* engineContext;
    TVXRendererContext* rendererContext;
    uint32_t parentState;
    bool frustumCulling;
    bool lightsChanged;
    TVXFXRenderPass* pass = nullptr;   // the pass drawn for; none outside a pass
    bool showBoundingBoxes = false;    // debug wire frames of the nodes' boxes
    bool showBoundingSpheres = false;  // and spheres
};

// Synchronises one attribute of the render node: the node lists for every listed key but the
// geometry key; the elements for the geometry and level-of-detail keys (a node draws whichever of
// the two was synchronised first).
void TVXRenderNodeSynchronizeAttribute(TVXRenderNode* node, TVXEngineIterationContext* context, const char* key);
// Brings the render node up to date and answers its frustum state.
uint32_t TVXRenderNodeSync(TVXRenderNode* node, bool isNew, TVXEngineIterationContext* context);
// Removes the drawn elements (and, recursively, those of the subtree) from the pipeline.
void TVXRenderNodeRemoveRendererElementsFromPipeline(TVXRenderNode* node, TVXEnginePipeline* pipeline, bool recursive);
// Takes the node's elements out of the pipeline and the node out of its node lists; the next
// synchronisation makes them again.
void TVXRenderNodeKillRendererElements(TVXRenderNode* node, TVXNode* modelNode, bool recursive,
                                       TVXEngineIterationContext* context);
// The pre-order walk from the root: 0 done, 2 for a hidden or fully transparent root (its subtree
// skipped). The post-order walk is not available ("TVXRenderTreeIterateTree:postOrder not
// implemented").
int32_t TVXRenderTreeIterateTree(TVXNode* root, bool postOrder, TVXEngineIterationContext* context);
