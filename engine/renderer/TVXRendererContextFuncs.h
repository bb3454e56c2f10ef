/*
 * Defines one layout of function pointers that the fixed-function and the programmable back end
 * both fill, so callers can work with either without knowing which is active. A public call finds
 * the table for its context's renderer and calls the matching entry, handing the context on as an
 * argument. Each fill function receives both tables and writes one group of operations, which lets
 * a group share a function between the back ends or give them different ones. Filling has to come
 * before the first dispatch, because the framebuffer dispatchers call their entries without
 * testing them for null.
 */
#pragma once
// The table of operations of one back end, in slot order. Entries of operations that this layer
// does not provide yet stay null; their dispatchers come with them.

#include "engine/core/TVXEffectCommonProfileBindInfo.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/fx/TVXFXGLSLProgram.h"
#include "engine/renderer/TVXFXContext.h"
#include "engine/renderer/TVXFXProgramObjects.h"
#include "engine/renderer/TVXRendererContext.h"

// Declared but not defined here, which is enough because the entries only pass pointers to it.
// That keeps the resource manager's own header out of everything that includes this one.
struct TVXResourceManagerBody;
using TVXResourceManager = RfInstanceOf<TVXResourceManagerBody>;
struct TVXTextureUnitRecords;

// An entry whose operation is not provided yet.
using TVXRendererOperation = void (*)();

// The number after each entry is its index, and since the members are all function pointers, entry
// n starts n pointer sizes into the table: bindFramebuffer, 77, is at byte 616 with 8-byte
// pointers. An entry inserted in the middle moves all later ones and makes their numbers wrong.
struct TVXRendererContextFuncs {
    // The first four entries have the same signature, as do many neighbours further down. The
    // compiler cannot notice two of them being swapped, so fill the table by member name and not
    // by position.
    void (*pushAllStates)(TVXRendererContext* context);                              // 0
    void (*resetAllStates)(TVXRendererContext* context);                             // 1
    void (*popAllStates)(TVXRendererContext* context);                               // 2
    void (*setDefaultOptions)(TVXRendererContext* context);                          // 3
    bool (*extensionSupported)(TVXRendererContext* context, const char* extension);  // 4
    float (*getGraphicAPIVersion)(TVXRendererContext* context);                      // 5
    // The output array comes before the context here, the reverse of setViewport. The array
    // parameter is really a pointer, so its length is not checked and the caller must provide room
    // for four doubles. Elements 2 and 3 are the width and height.
    void (*getViewport)(double viewport[4], TVXRendererContext* context);            // 6
    void (*setViewport)(TVXRendererContext* context, const double viewport[4]);      // 7
    uint32_t (*inferTextureTypeForImageTypeAndTextureSampler)(TVXRendererContext* context, uint32_t imageType,
                                                              TVXTextureSampler* sampler);  // 8
    uint32_t (*inferTextureTargetForImageTypeAndTextureSampler)(TVXRendererContext* context, uint32_t imageType,
                                                                TVXTextureSampler* sampler);  // 9
    TVXVector2 (*inferTextureSizeForImage)(TVXRendererContext* context, TVXImage* image,
                                           TVXTextureSampler* sampler);  // 10
    TVXVector2 (*inferTextureSizeForImageAndTextureSampler)(TVXRendererContext* context, TVXImage* image,
                                                            TVXTextureSampler* sampler);                       // 11
    uint32_t (*inferTextureTargetForTextureSampler)(TVXRendererContext* context, TVXTextureSampler* sampler);  // 12
    uint32_t (*textureTargetModeHash)(TVXRendererContext* context, uint32_t target);                           // 13
    bool (*textureSamplerAllowsPacking)(TVXRendererContext* context, TVXTextureSampler* sampler);              // 14
    void (*shutdownLights)(TVXRendererContext* context);                                                       // 15
    void (*resetLightParameters)(TVXRendererContext* context, uint32_t index);                                 // 16
    // The light matrix and its inverse are separate arguments and nothing ties them together, so a
    // caller that changes one has to pass the matching other.
    void (*setLight)(TVXRendererContext* context, TVXLight* light, const TVXMatrix4x4* lightMatrix,
                     const TVXMatrix4x4* inverseLightMatrix, uint32_t index);  // 17
    bool (*getEnableLighting)(TVXRendererContext* context);                    // 18
    void (*setEnableLighting)(TVXRendererContext* context, bool enable);       // 19
    // The profile is an untyped reference, so the compiler does not check its kind, whereas
    // executeTextureProxy names the profile type. Mind the order too: the manager comes second
    // here but last in unbindProfile.
    void (*bindProfile)(TVXRendererContext* context, TVXResourceManager* manager, RfTypeRef profile,
                        TVXEffectCommonProfileBindInfo* bindInfo, TVXTextureUnitRecords* records, bool doubleSided,
                        float alpha, bool constantAlpha);  // 20
    void (*unbindProfile)(TVXRendererContext* context, RfTypeRef profile, TVXTextureUnitRecords* records,
                          TVXResourceManager* manager);  // 21
    bool (*executeTextureProxy)(TVXRendererContext* context, TVXEngineContext* engineContext,
                                TVXEffectCommonProfile* profile, TVXEffectCommonProfileBindInfo* bindInfo,
                                TVXTextureUnitRecords* records, bool doubleSided, float alpha);  // 22
    void (*applyTextureSampler)(TVXRendererContext* context, TVXTexture* texture,
                                TVXTextureSampler* sampler);                                             // 23
    void (*setDoubleSided)(TVXRendererContext* context, bool doubleSided);                               // 24
    void (*setCullMode)(TVXRendererContext* context, uint32_t mode);                                     // 25
    // Takes a bool and not a GL enumerant. GL_CW is nonzero, so passing it would convert to true
    // and read as counter-clockwise.
    void (*setFrontFace)(TVXRendererContext* context, bool counterClockwise);                            // 26
    bool (*getFrontFace)(TVXRendererContext* context);                                                   // 27
    void (*setEnableBlendMode)(TVXRendererContext* context, bool enable);                                // 28
    void (*setEnableWriteToDepth)(TVXRendererContext* context, bool enable);                             // 29
    void (*setColorMask)(TVXRendererContext* context, bool red, bool green, bool blue, bool alpha);      // 30
    // Deleting takes an untyped reference and creating returns a general object, but binding and
    // filling locations want a TVXFXGLSLProgramObject, so a created object has to be cast before
    // it can go to those.
    void (*deleteProgramObject)(TVXRendererContext* context, RfTypeRef programObject);                   // 31
    Ref<KsObject> (*createProgramObjectForProgram)(TVXRendererContext* context, TVXFXProgram* program);  // 32
    void (*fillProgramObjectLocations)(TVXRendererContext* context, TVXFXGLSLProgram* program,
                                       TVXFXGLSLProgramObject* programObject);                          // 33
    void (*bindProgramObject)(TVXRendererContext* context, TVXFXGLSLProgramObject* programObject);      // 34
    void (*unbindProgramObject)(TVXRendererContext* context);                                           // 35
    TVXMatrix4x4* (*computeModelViewProjectionMatrix)(TVXMatrix4x4* out, TVXRendererContext* context);  // 36
    void (*resetModelView)(TVXRendererContext* context);                                                // 37
    void (*lookAtMatrix)(TVXRendererContext* context, const TVXMatrix4x4* view);                        // 38
    // Setting and multiplying take identical arguments, so choosing the wrong one compiles and
    // shows up only as a wrong transform.
    void (*setMatrix4x4)(TVXRendererContext* context, int32_t kind, const TVXMatrix4x4* matrix);        // 39
    void (*multMatrix4x4)(TVXRendererContext* context, int32_t kind, const TVXMatrix4x4* matrix);       // 40
    void (*pushTransforms)(TVXRendererContext* context, int32_t kind);                                  // 41
    void (*popTransforms)(TVXRendererContext* context, int32_t kind);                                   // 42
    int32_t (*getMaxAttributesCount)(TVXRendererContext* context);                                      // 43
    void (*disableAttributeAtIndex)(TVXRendererContext* context, uint32_t index);                       // 44
    // The matrix and vector setters read doubles, while setFloatUniform reads floats; the pointer
    // types do not convert, so mixing them up fails to compile. Locations are 64 bits wide here
    // although GL uses a 32-bit signed integer, in which -1 means that there is no such uniform.
    void (*setMatrix4x4Uniform)(TVXRendererContext* context, int64_t location, const double* values,
                                int64_t count);  // 45
    void (*setVector4Uniform)(TVXRendererContext* context, int64_t location, const double* values,
                              int64_t count);  // 46
    void (*setVector3Uniform)(TVXRendererContext* context, int64_t location, const double* values,
                              int64_t count);  // 47
    void (*setVector2Uniform)(TVXRendererContext* context, int64_t location, const double* values,
                              int64_t count);                                                                    // 48
    void (*setIntUniform)(TVXRendererContext* context, int64_t location, int32_t value);                         // 49
    void (*setFloatUniform)(TVXRendererContext* context, int64_t location, const float* values, int64_t count);  // 50
    void (*uninstallMeshSource)(TVXRendererContext* context);                                                    // 51
    // Slot order is not call order: cleanup is listed before setup, just as uninstallMeshSource
    // precedes the entries that set a source up.
    void (*cleanupClientState)(TVXRendererContext* context, uint32_t flags, uint32_t textureCoordinateSets);     // 52
    void (*setupClientState)(TVXRendererContext* context, uint32_t flags, uint32_t textureCoordinateSets);       // 53
    // Four variants follow: by set index or by attribute location, each without or with a buffer
    // object. Index and location are both uint32_t, so passing one where the other is meant
    // compiles without a warning.
    void (*setupMeshSourceAtSetIndex)(TVXRendererContext* context, TVXMeshSource* source, uint32_t setIndex);    // 54
    void (*setupResidentMeshSourceAtSetIndex)(TVXRendererContext* context, TVXMeshSource* source,
                                              TVXBufferObject* buffer, uint32_t setIndex);                     // 55
    void (*setupMeshSourceAtLocation)(TVXRendererContext* context, TVXMeshSource* source, uint32_t location);  // 56
    void (*setupResidentMeshSourceAtLocation)(TVXRendererContext* context, TVXMeshSource* source,
                                              TVXBufferObject* buffer, uint32_t location);  // 57
    void (*bindBufferObject)(TVXRendererContext* context, TVXBufferObject* buffer);         // 58
    // Entries that create an object return a Ref, which gives the caller a reference of its own.
    // Entries that use or delete one take a plain pointer, so the caller has to keep its reference
    // for the length of the call.
    Ref<TVXBufferObject> (*allocateBufferObject)(TVXRendererContext* context, uint32_t target,
                                                 uint64_t byteSize);  // 59
    void (*uploadMeshSourceToBufferObject)(TVXRendererContext* context, TVXMeshSource* source,
                                           TVXBufferObject* buffer);                                              // 60
    Ref<TVXBufferObject> (*createBufferObjectForMeshSource)(TVXRendererContext* context, TVXMeshSource* source);  // 61
    void (*uninstallMeshElement)(TVXRendererContext* context);                                                    // 62
    Ref<TVXBufferObject> (*createBufferObjectForMeshElement)(TVXRendererContext* context,
                                                             TVXMeshElement* element);  // 63
    void (*uploadMeshElementToBufferObject)(TVXRendererContext* context, TVXMeshElement* element,
                                            TVXBufferObject* buffer);                  // 64
    void (*deleteBufferObject)(TVXRendererContext* context, TVXBufferObject* buffer);  // 65
    // The matching pop is passed depthRange again, so the caller has to keep the value it pushed
    // with.
    void (*pushTweekedProjectionForLineOffset)(TVXRendererContext* context, bool orthographic, bool depthRange,
                                               double zNear, double zFar);                    // 66
    void (*popTweekedProjectionForLineOffset)(TVXRendererContext* context, bool depthRange);  // 67
    void (*renderResidentMeshElement)(TVXRendererContext* context, TVXMeshElement* element,
                                      TVXBufferObject* indexes);              // 68
    void (*deleteTexture)(TVXRendererContext* context, TVXTexture* texture);  // 69
    void (*bindTexture)(TVXRendererContext* context, TVXTexture* texture, TVXTextureSampler* sampler,
                        const TVXMatrix4x4* textureMatrix, uint32_t unit);                   // 70
    void (*unbindTexture)(TVXRendererContext* context, TVXTexture* texture, uint32_t unit);  // 71
    bool (*textureSupportsAllWrapsMode)(TVXRendererContext* context, TVXTexture* texture);   // 72
    // Takes a bare GL name where its neighbours take a TVXTexture, so the arguments tell it
    // neither the texture's target nor its size. The name, x and y are all uint32_t, which makes
    // their order easy to get wrong.
    void (*updateSubTextureWithImage)(TVXRendererContext* context, uint32_t glName, uint32_t x, uint32_t y,
                                      TVXImage* image);  // 73
    Ref<TVXTexture> (*createTextureWithImage)(TVXRendererContext* context, TVXImage* image,
                                              TVXTextureSampler* sampler);  // 74
    Ref<TVXTexture> (*createDepthTextureWithSize)(TVXRendererContext* context, uint32_t width, uint32_t height,
                                                  TVXTextureSampler* sampler);  // 75
    // Has no parameter for the pixel format. Colour textures for FX render targets need a chosen
    // internal format, so their setup calls TVXRendererContextCreateTextureWithSizeAndFormat
    // instead, which has no entry in this table.
    Ref<TVXTexture> (*createTextureWithSize)(TVXRendererContext* context, uint32_t width, uint32_t height,
                                             TVXTextureSampler* sampler, bool force2D);  // 76
    void (*bindFramebuffer)(TVXRendererContext* context, TVXFramebuffer* framebuffer);   // 77
    void (*unbindFramebuffer)(TVXRendererContext* context);                              // 78
    void (*attachFXRenderTargetToFramebuffer)(TVXRendererContext* context, TVXFramebuffer* framebuffer,
                                              TVXFXRenderTarget* target, const char* slot);          // 79
    void (*updateFXRenderTargetSize)(TVXRendererContext* context, TVXFXRenderTarget* target);        // 80
    Ref<TVXFramebuffer> (*createFramebuffer)(TVXRendererContext* context);                           // 81
    void (*deleteFramebuffer)(TVXRendererContext* context, TVXFramebuffer* framebuffer);             // 82
    void (*deleteFramebufferAttachments)(TVXRendererContext* context, TVXFramebuffer* framebuffer);  // 83
    // The destination comes first and the source second. Both have the same type, so swapped
    // arguments compile and copy the wrong way.
    void (*resolveMultisamplingFramebuffer)(TVXRendererContext* context, TVXFramebuffer* destination,
                                            TVXFramebuffer* multisampled);                               // 84
    void (*deleteFXRenderTarget)(TVXRendererContext* context, TVXFXRenderTarget* target);                // 85
    // Returns nothing: the result is found in the target, in its texture or in renderBuffer.
    void (*setupFXRenderTarget)(TVXRendererContext* context, TVXFXRenderTarget* target, uint32_t type);  // 86
    bool (*isEnabled)(TVXRendererContext* context, uint32_t capability);                                 // 87
    void (*setEnable)(TVXRendererContext* context, uint32_t capability, bool enable);                    // 88
    bool (*isNPOTTexture)(TVXRendererContext* context, TVXTexture* texture);                             // 89
};
// Ties the table to the slot count: slots 0 to 89 need a count of 90, which is 720 bytes with
// 8-byte pointers. Adding or removing an entry without changing the constant stops the build. Only
// the total is compared, so two entries that have traded places still pass.
static_assert(sizeof(TVXRendererContextFuncs) == kTVXRendererContextFuncsCount * sizeof(void*));

// The tables, filled once.
const TVXRendererContextFuncs* TVXRendererContextFixedFuncs();
// The tables are returned as const, so dispatching code can read entries but not replace them; the
// fill functions take writable pointers.
const TVXRendererContextFuncs* TVXRendererContextProgrammableFuncs();
// Fills the entries of the buffer and drawing operations of each back end.
void TVXRendererContextFillBufferFuncs(TVXRendererContextFuncs* fixed, TVXRendererContextFuncs* programmable);
// The same for the texture operations.
void TVXRendererContextFillTextureFuncs(TVXRendererContextFuncs* fixed, TVXRendererContextFuncs* programmable);
// The same for the framebuffer and render-target operations.
void TVXRendererContextFillFramebufferFuncs(TVXRendererContextFuncs* fixed, TVXRendererContextFuncs* programmable);
// The same for the program-object operations.
void TVXRendererContextFillProgramFuncs(TVXRendererContextFuncs* fixed, TVXRendererContextFuncs* programmable);
// The same for the programmable back end (and the uniform setters both share).
void TVXRendererContextFillProgrammableFuncs(TVXRendererContextFuncs* fixed, TVXRendererContextFuncs* programmable);
// The same for texture binding, and for the fixed-function back end with the operations both share.
void TVXRendererContextFillTextureBindingFuncs(TVXRendererContextFuncs* fixed, TVXRendererContextFuncs* programmable);
// Like the other fill functions it takes the fixed table first and the programmable one second.
// Both have the same type, so swapped arguments compile and hand each back end the other's
// functions. If two fill functions assign the same entry, the one that runs later wins, so an
// entry is best written by a single group.
void TVXRendererContextFillFixedFuncs(TVXRendererContextFuncs* fixed, TVXRendererContextFuncs* programmable);
