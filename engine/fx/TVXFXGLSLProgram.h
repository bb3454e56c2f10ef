#pragma once
// The engine's description of a GLSL program: up to four shaders by stage, the names of its
// attributes and uniforms mapped to the engine's own indexes, and an optional delegate through
// which the host hears when the program is bound, when its build fails and whether it draws
// opaque. The renderer context makes the resident side of a program (a program object) from it.

#include <cstdint>

#include "engine/fx/TVXFXDescriptions.h"
#include "platform/Ks/core/KsError.h"

struct TVXEngineContextBody;
using TVXEngineContext = RfInstanceOf<TVXEngineContextBody>;

// Every entry optional.
struct TVXFXGLSLProgramDelegateCallbacks {
    // Once per active attribute and uniform when the program is bound for an element, and after
    // the draw: (engine context, symbol, GL program, GL location, user info).
    void (*bindValueForSymbol)(TVXEngineContext* engineContext, RfStringRef symbol, uint32_t program, int64_t location,
                               RfTypeRef userInfo);
    void (*unbindValueForSymbol)(TVXEngineContext* engineContext, RfStringRef symbol, uint32_t program,
                                 int64_t location, RfTypeRef userInfo);
    // (null, the error of a failed build, user info); heard at most once per delegate.
    void (*handleError)(void* unused, KsError* error, RfTypeRef userInfo);
    bool (*isOpaque)(RfTypeRef userInfo);
};

struct TVXFXGLSLProgramDelegateBody {
    TVXFXGLSLProgramDelegateCallbacks callbacks;
    RfTypeRef userInfo;  // retained
};
using TVXFXGLSLProgramDelegate = RfInstanceOf<TVXFXGLSLProgramDelegateBody>;

struct TVXFXGLSLProgramBody {
    TVXFXProgramBody program;
    TVXFXShader* shaders[4];                // retained; by TVXFXShaderStage
    RfDictionary* attributeNamesToIndexes;  // name → engine index (plain integers)
    RfDictionary* uniformNamesToIndexes;    // name → engine index (plain integers)
    TVXFXGLSLProgramDelegate* delegate;     // retained
};
using TVXFXGLSLProgram = RfInstanceOf<TVXFXGLSLProgramBody>;

RfTypeID TVXFXGLSLProgramGetTypeID();
// An empty program of the GLSL profile.
Ref<TVXFXGLSLProgram> TVXFXGLSLProgramCreate();
// A vertex and a fragment shader holding the two sources.
Ref<TVXFXGLSLProgram> TVXFXGLSLProgramCreateWithSources(RfStringRef vertexSource, RfStringRef fragmentSource);
// The built-in program of that name (TVXFXBuiltInShaders.h); none, with the error "can't find
// program named %@", when a stage of it is missing.
Ref<TVXFXGLSLProgram> TVXFXGLSLProgramCreateWithName(RfStringRef name);
TVXFXShader* TVXFXGLSLProgramGetShader(TVXFXGLSLProgram* program, uint32_t stage);
// Stores the shader in the slot of its own stage.
void TVXFXGLSLProgramSetShader(TVXFXGLSLProgram* program, TVXFXShader* shader);
// An absent name reads as 0.
void TVXFXGLSLProgramSetAttributeIndex(TVXFXGLSLProgram* program, RfStringRef name, int64_t index);
int64_t TVXFXGLSLProgramGetAttributeIndex(TVXFXGLSLProgram* program, RfStringRef name);
void TVXFXGLSLProgramSetUniformIndex(TVXFXGLSLProgram* program, RfStringRef name, int64_t index);
int64_t TVXFXGLSLProgramGetUniformIndex(TVXFXGLSLProgram* program, RfStringRef name);
// Replace a whole map (shared index tables).
void TVXFXGLSLProgramSetAttributesDictionary(TVXFXGLSLProgram* program, RfDictionary* map);
void TVXFXGLSLProgramSetUniformDictionary(TVXFXGLSLProgram* program, RfDictionary* map);
// New arrays of the names in the map's order; none when the map was never made.
Ref<RfArray> TVXFXGLSLProgramCopyAttributesNames(TVXFXGLSLProgram* program);
Ref<RfArray> TVXFXGLSLProgramCopyUniformsNames(TVXFXGLSLProgram* program);
void TVXFXGLSLProgramSetDelegate(TVXFXGLSLProgram* program, TVXFXGLSLProgramDelegate* delegate);
TVXFXGLSLProgramDelegate* TVXFXGLSLProgramGetDelegate(TVXFXGLSLProgram* program);
// True without a delegate or an is-opaque entry.
bool TVXFXGLSLProgramIsOpaque(TVXFXGLSLProgram* program);

RfTypeID TVXFXGLSLProgramDelegateGetTypeID();
Ref<TVXFXGLSLProgramDelegate> TVXFXGLSLProgramDelegateCreate(RfTypeRef userInfo,
                                                             const TVXFXGLSLProgramDelegateCallbacks* callbacks);
RfTypeRef TVXFXGLSLProgramDelegateGetUserInfo(TVXFXGLSLProgramDelegate* delegate);
TVXFXGLSLProgramDelegateCallbacks* TVXFXGLSLProgramDelegateGetCallbacks(TVXFXGLSLProgramDelegate* delegate);
