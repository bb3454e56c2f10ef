#pragma once
// Two hooks into drawing. A program-tree modifier lets a render pass change the programs
// generated for the common profile while it draws (extra code, extra uniforms) and bind and
// unbind its uniforms around each element. A renderer delegate lets outside code draw a node in
// place of its geometry.

#include <cstdint>

#include "engine/foundation/TVXRuntime.h"

struct TVXEngineContextBody;
using TVXEngineContext = RfInstanceOf<TVXEngineContextBody>;
struct TVXFXRenderPassBody;
using TVXFXRenderPass = RfInstanceOf<TVXFXRenderPassBody>;
struct TVXNodeBody;
using TVXNode = RfInstanceOf<TVXNodeBody>;
struct TVXGLSLCodeFormatterBody;
using TVXGLSLCodeFormatter = RfInstanceOf<TVXGLSLCodeFormatterBody>;
struct TVXFXGLSLProgramBody;
using TVXFXGLSLProgram = RfInstanceOf<TVXFXGLSLProgramBody>;

struct TVXProgramTreeModifierBody;
using TVXProgramTreeModifier = RfInstanceOf<TVXProgramTreeModifierBody>;

// Every entry optional.
struct TVXProgramTreeModifierCallbacks {
    // A character of the program hash code, so that programs made with and without the modifier
    // differ.
    char (*hashCharacter)(TVXEngineContext* engineContext, TVXProgramTreeModifier* modifier);
    void (*fragmentHook)(TVXProgramTreeModifier* modifier, TVXGLSLCodeFormatter* formatter, bool flag);
    void (*vertexHook)(TVXProgramTreeModifier* modifier, TVXGLSLCodeFormatter* formatter, bool flag);
    // Registers the modifier's uniforms on a newly generated program.
    void (*programCreated)(TVXProgramTreeModifier* modifier, TVXFXGLSLProgram* program);
    // Before and after each element drawn in the pass.
    void (*bind)(TVXProgramTreeModifier* modifier, TVXEngineContext* engineContext, TVXFXRenderPass* pass);
    void (*unbind)(TVXProgramTreeModifier* modifier, TVXEngineContext* engineContext);
};

struct TVXProgramTreeModifierBody {
    TVXProgramTreeModifierCallbacks callbacks;
    RfTypeRef userInfo;  // retained
};

RfTypeID TVXProgramTreeModifierGetTypeID();
// No callbacks, no user info.
Ref<TVXProgramTreeModifier> TVXProgramTreeModifierCreate();
// Copies the six entries (null clears them).
void TVXProgramTreeModifierSetCallbacks(TVXProgramTreeModifier* modifier,
                                        const TVXProgramTreeModifierCallbacks* callbacks);
TVXProgramTreeModifierCallbacks* TVXProgramTreeModifierGetCallbacks(TVXProgramTreeModifier* modifier);
void TVXProgramTreeModifierSetUserInfo(TVXProgramTreeModifier* modifier, RfTypeRef userInfo);
RfTypeRef TVXProgramTreeModifierGetUserInfo(TVXProgramTreeModifier* modifier);

// --- renderer delegates ---------------------------------------------------------------------------------

using TVXRendererDelegateRenderCallback = void (*)(TVXEngineContext* engineContext, TVXNode* node, void* userInfo,
                                                   TVXFXRenderPass* pass);

// Transparency mode of a delegate that draws opaque; every other mode draws transparent.
inline constexpr uint32_t kTVXRendererDelegateOpaque = 2;

struct TVXRendererDelegateBody {
    TVXRendererDelegateRenderCallback render;
    uint32_t transparencyMode;
    void* userInfo;  // not retained
};
using TVXRendererDelegate = RfInstanceOf<TVXRendererDelegateBody>;

RfTypeID TVXRendererDelegateGetTypeID();
// A missing callback is reported ("render").
Ref<TVXRendererDelegate> TVXRendererDelegateCreate(TVXRendererDelegateRenderCallback render, uint32_t transparencyMode,
                                                   void* userInfo);
// Calls the render callback with (engine context, node, user info, pass).
void TVXRendererDelegateFireWithNode(TVXRendererDelegate* delegate, TVXEngineContext* engineContext, TVXNode* node,
                                     TVXFXRenderPass* pass);
uint32_t TVXRendererDelegateGetTransparencyMode(TVXRendererDelegate* delegate);
