#pragma once
// The GLSL sources of the engine's post-processing programs, one vertex and one fragment source
// per program name (TVXFXGLSLProgramCreateWithName makes a program of one name).

#include <cstddef>

#include "engine/foundation/TVXRuntime.h"

inline constexpr size_t kTVXFXBuiltInProgramCount = 22;

// New maps from program name to source text (strings).
Ref<RfDictionary> TVXFXGLSLBuiltInShadersCreateVertexShadersDictionary();
Ref<RfDictionary> TVXFXGLSLBuiltInShadersCreateFragmentShadersDictionary();
// The name of one built-in program, or null past the last.
const char* TVXFXGLSLBuiltInProgramName(size_t index);
