#pragma once
// The light map of a renderer element drawn through a program: a node carrying "kLightmapInfoKey"
// (a dictionary with an "image" and an optional "uv_set") has the image bound on the next free
// texture unit, read at the element's texture coordinates of that set through the program's
// "a_lightmapTexcoord" attribute and sampled through its "u_lightmapTexture" uniform.

#include "engine/renderer/TVXFXProgramObjects.h"
#include "engine/renderer/TVXRendererElementState.h"

// Takes the next texture unit record of the state (effect slot 6, the input set, the unit, the
// texture, and the sampler of the common profile's diffuse slot or the default one) and binds the
// light map through the bound program object; element processing draws light maps through the same
// code. The set is the dictionary's "uv_set" (1 without one), clamped to the element's texture
// coordinate sets. Whether a light map was installed: not without an image, a common profile,
// texture coordinates, a free record or a resident texture.
bool TVXRendererElementStateInstallLightMap(TVXRendererElementState* state, TVXRendererElement* element,
                                            TVXEngineContext* engineContext, TVXFXGLSLProgramObject* programObject);
// After the draw: the record taken last lets its texture and sampler go and becomes free again.
void TVXRendererElementStateReleaseLightMap(TVXRendererElementState* state);
