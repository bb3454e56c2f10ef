#pragma once
// Writes the GLSL program of a common-profile material from its program hash code: a vertex and a
// fragment shader holding exactly the code the hash code asks for (absent or disabled properties,
// missing light types and black lights cost nothing; lights are unrolled, one block each). The
// generator reads only the record's fields and its program-tree modifier, whose hooks may add code.

#include "engine/fx/TVXFXGLSLProgram.h"
#include "engine/fx/TVXGLSLCodeFormatter.h"
#include "engine/fx/TVXProgramHashCodeRecord.h"

// The two shader texts of the record, written with the formatter (begun again for each). False
// when the record asks for code that cannot be written (a texture type without a GLSL sampler),
// with what was written so far in the texts.
bool TVXCommonProfileGenerateShaderSources(TVXRendererElementProgramHashCode* record, TVXGLSLCodeFormatter* formatter,
                                           Ref<RfString>* vertexSource, Ref<RfString>* fragmentSource);

// A new program of the common profile with the shared index tables, announced to the modifier's
// program-created hook; null when the texts cannot be written.
Ref<TVXFXGLSLProgram> TVXCommonProfileProgramCreateWithHashCode(TVXRendererElementProgramHashCode* record);
