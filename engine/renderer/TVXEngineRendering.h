#pragma once
// Drawing a node tree, or one geometry on its own, through an engine context on the rendering
// thread: the tree's pipeline takes the changes recorded since the last frame, the view comes from
// the point of view, the render tree is synchronised, the lights are set and the elements are
// drawn in the pipeline's order. With a scene, the point of view's lens is multiplied into the
// renderer context's current projection.

#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXFXRenderPass.h"
#include "engine/renderer/TVXRendererElementState.h"

// With `synchronize`, the recorded changes are applied and the render tree is walked first. A pass
// (null: the default one) with a "pointOfView" input is drawn from that node, and its render tree
// is walked whatever `synchronize` says.
void TVXOrvaneEngineRenderNodeTree(TVXEngineContext* context, TVXFXRenderPass* pass, TVXNode* root, bool synchronize);
// Draws the geometry alone through a hidden node of the context, placed by the matrix when given.
void _VXTVX_OrvaneEngineRenderGeometry(TVXEngineContext* context, TVXFXRenderPass* pass, TVXGeometry* geometry,
                                       const TVXMatrix4x4* matrix);
void VXTVX_OrvaneEngineRenderGeometry(TVXEngineContext* context, TVXGeometry* geometry);
void VXTVX_EngineRenderGeometry(TVXEngineContext* context, TVXGeometry* geometry);
