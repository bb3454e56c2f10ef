#pragma once
// How drawing gets the generated program of a common-profile material: through the program tree
// of the engine context, keyed by the element's program hash code.

#include "engine/fx/TVXCommonProfileProgramTree.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXRendererElementProgramHashCode.h"

// The context's tree, made on first use.
TVXCommonProfileProgramTree* TVXEngineContextGetProgramTree(TVXEngineContext* context);
// The program of the record's key from the context's tree; the resource (the common profile) is
// recorded as its user.
TVXFXGLSLProgram* TVXEngineContextEvaluateProgramWithHashCode(TVXEngineContext* context,
                                                              TVXRendererElementProgramHashCode* record,
                                                              const void* resource);
// The same for a hash code worked out here, on a record of its own, with the profile as resource.
TVXFXGLSLProgram* TVXEngineContextEvaluateProgram(TVXEngineContext* context, TVXNode* node, TVXMesh* mesh,
                                                  TVXEffectCommonProfile* profile,
                                                  TVXEffectCommonProfileBindInfo* bindInfo, RfArrayRef lightNodes,
                                                  TVXProgramTreeModifier* modifier, float globalAlpha);
// Forgets a dying common profile (by identity) in the context's tree.
void TVXEngineContextReleaseProgramsForProfile(TVXEngineContext* context, const void* profile);
