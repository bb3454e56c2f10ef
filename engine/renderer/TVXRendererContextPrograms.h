#pragma once
// GLSL program objects, the same in both back ends: compiling and linking the shaders of an FX
// program, telling the program's delegate of a failed build, recording the active symbols and
// the GL locations of the engine's attribute and uniform indexes, and deleting program objects.

#include <cstdint>
#include <string>

#include "engine/fx/TVXFXGLSLProgram.h"
#include "engine/renderer/TVXFXProgramObjects.h"
#include "engine/renderer/TVXRendererContext.h"

// The number of engine uniform indexes a program object has locations for.
inline constexpr int64_t kTVXProgramObjectMaxUniforms = 124;

// Compiles the source as a shader of that type (GL_VERTEX_SHADER or GL_FRAGMENT_SHADER) and
// attaches it to the program. On failure the source and the compiler's log are appended to the
// error text (when given), the shader is deleted and the handle set to 0.
bool TVXCreateCompileAndAttachShader(TVXRendererContext* context, RfStringRef source, uint32_t* shader, uint32_t type,
                                     uint32_t program, std::string* errorText);
// A linked GL program of the given stages (either may be missing), or 0; nothing is linked when a
// given stage failed.
uint32_t TVXCreateProgramObject(TVXRendererContext* context, RfStringRef vertexSource, RfStringRef fragmentSource,
                                std::string* errorText);

// A GLSL program object for a GLSL or common-profile program (none without both a vertex and a
// fragment shader, or when the build fails); the program current before is current again after.
Ref<KsObject> TVXRendererContextCreateProgramObjectForProgram(TVXRendererContext* context, TVXFXProgram* program);
// Leaves locked and attached objects alone; otherwise deletes the GL program.
void TVXRendererContextDeleteProgramObject(TVXRendererContext* context, RfTypeRef programObject);
// Records the active symbols and the locations of the program's attribute and uniform names.
void TVXRendererContextFillProgramObjectLocations(TVXRendererContext* context, TVXFXGLSLProgram* program,
                                                  TVXFXGLSLProgramObject* programObject);
