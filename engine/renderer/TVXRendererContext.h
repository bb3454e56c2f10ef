#pragma once
// The engine's wrapper of one OpenGL context: what was learned of the hardware, the settings the
// host and the render passes switch, the projection, view and model transform stacks, the view
// frustum, statistics, and two tables of operations, one per OpenGL back end (fixed-function and
// programmable). Every public operation that reaches OpenGL looks up the selected back end's
// table at each call, so a back-end change takes effect at the next operation.
//
// A renderer context is used on the thread that owns its OpenGL context and takes no lock. The
// back end is chosen when the context is created or given an OpenGL context: programmable when
// the preference "KemovaProgrammablePipeline" (default true) is on and the creation options do not
// force the fixed pipeline, fixed-function otherwise.

#include <cstdint>

#include "engine/core/TVXTransformsStack.h"
#include "engine/foundation/TVXStack.h"
#include "engine/math/TVXMathTypes.h"
#include "engine/renderer/TVXGPUResources.h"
#include "platform/Ks/core/KsValue.h"
#include "platform/ZGL/ZGL.h"

struct TVXRendererContextFuncs;
struct TVXProgramObjectBody;

// Creation options (booleans or strings of a KsDictionary).
extern const char* const kTVXEngineRenderingOptionForceFixedPipeline;  // "forceFixedPipeline"
extern const char* const kTVXEngineRenderingOptionRendererID;          // "rendererID"
extern const char* const kTVXEngineRendererOpenGL;                     // "rendererOpenGL"
// The application preference that, when false, forces the fixed-function back end everywhere.
extern const char* const kTVXProgrammablePipelinePreference;  // "KemovaProgrammablePipeline"

enum TVXRendererBackEnd : int32_t {
    kTVXRendererFixedFunction = 0,
    kTVXRendererProgrammable = 1,
};

// Matrix kinds, each the top of one transform stack.
enum TVXMatrixKind : int32_t {
    kTVXMatrixProjection = 0,
    kTVXMatrixView = 1,
    kTVXMatrixModel = 2,
};

// The frustum planes, in this order.
enum TVXFrustumPlane : int32_t {
    kTVXFrustumRight = 0,
    kTVXFrustumLeft,
    kTVXFrustumBottom,
    kTVXFrustumTop,
    kTVXFrustumFar,
    kTVXFrustumNear,
};

inline constexpr int kTVXRendererContextFuncsCount = 90;

struct TVXRendererContextBody {
    uint32_t textureUnitLimit;
    double maxTextureWidth, maxTextureHeight;
    TVXTransformsStack* transformStacks[3];  // retained
    TVXPlane frustum[6];                     // normalised; in TVXFrustumPlane order
    TVXStack* framebufferStack;              // retained; used by framebuffer binding
    uintptr_t outerFramebuffer;
    uint8_t restrictedMaterialProperties;
    uint8_t transformsStackEnabled;
    uint8_t texturePacking;
    uint8_t envMapping;
    uint8_t cullingFromMaterialProperties;
    uint8_t blending;
    uint8_t textureModulationWithColor;
    int32_t writeToDepth;
    uint8_t forceFixedPipeline;
    uint8_t framebufferDestinationIsPremultiplied;
    RfMutableDictionaryRef values;  // retained; null until the first value is set
    float additionalMaterialModulationColor[4];
    ZGLContextObj glContext;  // retained
    int64_t textureUnitOffset;
    const TVXRendererContextFuncs* funcs[2];  // [0] fixed-function, [1] programmable
    int32_t renderer;
    RfTypeRef boundProgramObject;  // retained
    RfArray* ordering;             // retained: the criteria of the element sort
    void* clContext;
    void* clCommandQueue;
    int64_t processedVertices;
    int64_t processedPrimitives;
    int64_t statBindBuffer, statBindBufferElement, statEnableVertexArray, statDisableVertexArray;
};
using TVXRendererContext = RfInstanceOf<TVXRendererContextBody>;

RfTypeID TVXRendererContextGetTypeID();

// --- creation and OpenGL context ---------------------------------------------------------------

Ref<TVXRendererContext> TVXRendererContextCreateWithOptions(const KsDictionary* options);
Ref<TVXRendererContext> TVXRendererContextCreate();
Ref<TVXRendererContext> TVXRendererContextCreateWithGLContext(ZGLContextObj context);
Ref<TVXRendererContext> TVXRendererContextCreateWithZGLContextObj(ZGLContextObj context);
// Nothing when it is the one attached; otherwise the previous one is given back to the resource
// manager registry and released, the new one retained (null allowed), the limits read from it and
// the back end chosen again.
void TVXRendererContextSetGLContext(TVXRendererContext* context, ZGLContextObj glContext);
void TVXRendererContextSetZGLContextObj(TVXRendererContext* context, ZGLContextObj glContext);
ZGLContextObj TVXRendererContextGetGLContext(TVXRendererContext* context);
ZGLContextObj TVXRendererContextGetZGLContextObj(TVXRendererContext* context);

// --- back end -----------------------------------------------------------------------------------

int32_t TVXRendererContextGetRenderer(TVXRendererContext* context);
void TVXRendererContextSetRenderer(TVXRendererContext* context, int32_t renderer);
bool TVXRendererContextIsProgrammable(TVXRendererContext* context);
// The table of a back end (tests and the back ends themselves).
const TVXRendererContextFuncs* TVXRendererContextGetFuncs(TVXRendererContext* context, int32_t renderer);

// --- settings -------------------------------------------------------------------------------------

void VXTVX_RendererContextSetEnableTransformsStack(TVXRendererContext* context, bool enable);
bool TVXRendererContextGetEnableTransformsStack(TVXRendererContext* context);
void VXTVX_RendererContextSetEnableTexturePacking(TVXRendererContext* context, bool enable);
bool TVXRendererContextGetEnableTexturePacking(TVXRendererContext* context);
void VXTVX_RendererContextSetEnableCullingFromMaterialProperties(TVXRendererContext* context, bool enable);
bool TVXRendererContextGetEnableCullingFromMaterialProperties(TVXRendererContext* context);
void VXTVX_RendererContextSetEnableRestrictedMaterialProperties(TVXRendererContext* context, bool enable);
bool TVXRendererContextGetEnableRestrictedMaterialProperties(TVXRendererContext* context);
void VXTVX_RendererContextSetAdditionalMaterialModulationColor(TVXRendererContext* context, const float color[4]);
void TVXRendererContextGetAdditionalMaterialModulationColor(TVXRendererContext* context, float color[4]);
void VXTVX_RendererContextSetEnableTextureModulationWithColor(TVXRendererContext* context, bool enable);
bool TVXRendererContextGetEnableTextureModulationWithColor(TVXRendererContext* context);
void VXTVX_RendererContextSetEnableBlending(TVXRendererContext* context, bool enable);
bool TVXRendererContextGetEnableBlending(TVXRendererContext* context);
void VXTVX_RendererContextSetEnableEnvMapping(TVXRendererContext* context, bool enable);
bool TVXRendererContextGetEnableEnvMapping(TVXRendererContext* context);
void TVXRendererContextSetFramebufferDestinationIsPremultipled(TVXRendererContext* context, bool premultiplied);
bool TVXRendererContextGetFramebufferDestinationIsPremultipled(TVXRendererContext* context);
void TVXRendererContextSetTextureUnitOffset(TVXRendererContext* context, int64_t offset);
int64_t TVXRendererContextGetTextureUnitOffset(TVXRendererContext* context);
uint32_t TVXRendererContextGetTextureUnitLimit(TVXRendererContext* context);
void TVXRendererContextSetMaxTextureSize(TVXRendererContext* context, double width, double height);
void TVXRendererContextGetMaxTextureSize(TVXRendererContext* context, double* width, double* height);
// Stores the value and asks the back end to write depth when it is not 0 (slot 29).
void VXTVX_RendererContextSetEnableWriteToDepth(TVXRendererContext* context, uint32_t enable);
uint32_t TVXRendererContextGetEnableWriteToDepth(TVXRendererContext* context);
void TVXRendererContextSetForceWriteToDepthBuffer(TVXRendererContext* context, bool force);
// Whether the stored value is exactly 1.
bool TVXRendererContextGetForceWriteToDepthBuffer(TVXRendererContext* context);

// --- named values ---------------------------------------------------------------------------------

// With a value, stores it under the key (both retained); with null, removes the key and lets the
// dictionary go once it is empty.
void TVXRendererContextSetValueForKey(TVXRendererContext* context, RfTypeRef key, RfTypeRef value);
RfTypeRef TVXRendererContextGetValueForKey(TVXRendererContext* context, RfTypeRef key);
bool TVXRendererContextGetBooleanValueForKey(TVXRendererContext* context, RfTypeRef key, bool defaultValue);

// --- hardware -------------------------------------------------------------------------------------

// The texture and video memory of the renderer that drives the main display; 0 when it cannot be
// learned.
int64_t TVXRendererContextMaximumAvailableTextureMemory();
int64_t TVXRendererContextMaximumAvailableVideoMemory();

// --- statistics -----------------------------------------------------------------------------------

void TVXRendererContextResetProcessedVertexesCount(TVXRendererContext* context);
int64_t TVXRendererContextProcessedVertexesCount(TVXRendererContext* context);
void TVXRendererContextResetProcessedPrimitivesCount(TVXRendererContext* context);
int64_t TVXRendererContextProcessedPrimitivesCount(TVXRendererContext* context);
void TVXRendererContextResetStats(TVXRendererContext* context);
// Two error lines: "BindBuffer %d BindBufferElt %d" and "EnableVA %d DisableVA %d".
void TVXRendererContextLogStats(TVXRendererContext* context);

// --- other accessors ------------------------------------------------------------------------------

RfTypeRef TVXRendererContextBindedProgramObject(TVXRendererContext* context);
// The element sort's criteria: priority, opacity, primitive type, profile (4, 1, 3, 0).
RfArray* TVXRendererContextOrdering(TVXRendererContext* context);
const TVXPlane* TVXRendererContextGetFrustumPlane(TVXRendererContext* context, int32_t plane);

// --- shared back-end operations -----------------------------------------------------------------

// (x, y, width, height).
void TVXRendererContextGetViewport(double viewport[4], TVXRendererContext* context);
void TVXRendererContextSetViewport(TVXRendererContext* context, const double viewport[4]);

// --- transforms -----------------------------------------------------------------------------------

void TVXRendererContextSetMatrix4x4(TVXRendererContext* context, int32_t kind, const TVXMatrix4x4* matrix);
void TVXRendererContextMultMatrix4x4(TVXRendererContext* context, int32_t kind, const TVXMatrix4x4* matrix);
void TVXRendererContextPushTransforms(TVXRendererContext* context, int32_t kind);
void TVXRendererContextPopTransforms(TVXRendererContext* context, int32_t kind);
TVXMatrix4x4* TVXRendererContextComputeModelViewProjectionMatrix(TVXMatrix4x4* out, TVXRendererContext* context);
void TVXRendererContextResetModelView(TVXRendererContext* context);
void TVXRendererContextLookAtMatrix(TVXRendererContext* context, const TVXMatrix4x4* view);
void TVXRendererContextPushTweekedProjectionForLineOffset(TVXRendererContext* context, bool orthographic,
                                                          bool depthRange, double zNear, double zFar);
void TVXRendererContextPopTweekedProjectionForLineOffset(TVXRendererContext* context, bool depthRange);

// The top of the stack of that kind (its storage, not a copy).
const TVXMatrix4x4* TVXRendererContextGetMatrix4x4(TVXRendererContext* context, int32_t kind);
TVXTransforms* TVXRendererContextGetTransforms(TVXRendererContext* context, int32_t kind);
// Sets the top of that stack to the transforms' matrix without telling OpenGL.
void TVXRendererContextSetTransforms(TVXRendererContext* context, int32_t kind, TVXTransforms* transforms);
void TVXRendererContextMultTransforms(TVXRendererContext* context, int32_t kind, TVXTransforms* transforms);
void TVXRendererContextLookAt(TVXRendererContext* context, const TVXVector3* eye, const TVXVector3* target,
                              const TVXVector3* up);
// Model then view, inverted, transposed, without translation.
TVXMatrix4x4* TVXRendererContextComputeNormalMatrix(TVXMatrix4x4* out, TVXRendererContext* context);
// Fills the six planes from the model-view-projection matrix.
void TVXRendererContextExtractFrustum(TVXRendererContext* context);

// The OpenGL matrix functions of the fixed-function back end (each selects the kind's matrix mode).
void TVXRendererContextSetMatrix4x4GL(TVXRendererContext* context, int32_t kind, const TVXMatrix4x4* matrix);
void TVXRendererContextMultMatrix4x4GL(TVXRendererContext* context, int32_t kind, const TVXMatrix4x4* matrix);
void TVXRendererContextPushTransformsGL(TVXRendererContext* context, int32_t kind);
void TVXRendererContextPopTransformsGL(TVXRendererContext* context, int32_t kind);
void TVXRendererContextResetModelViewGL(TVXRendererContext* context);
