#pragma once
// Drawing with a GLSL profile: the program an element is drawn with, and the values its
// parameters give the program's uniforms and attributes (time, transforms, mesh sources, typed
// values, samplers on texture units 0, 1, … across every stage).

#include "engine/fx/TVXEffectProfiles.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXFXProgramObjects.h"
#include "engine/renderer/TVXRendererElement.h"

// The program of the main technique's last drawing pass, or null.
TVXFXGLSLProgram* TVXGLSLProfileEvaluateRendererElement(TVXRendererElement* element, TVXFXGLSLProfile* profile);
// Sends the parameters bound in the program's shaders to the bound program object.
void TVXGLSLProfileBindParameters(TVXRendererElement* element, TVXEngineContext* engineContext,
                                  TVXFXGLSLProgram* program, TVXFXGLSLProgramObject* programObject,
                                  TVXFXGLSLProfile* profile);
