#pragma once
// The objects that describe custom effects: a technique is an ordered list of passes; a pass names
// one program and what it draws; a program is a GLSL program (TVXFXGLSLProgram.h) or an OpenCL
// kernel; a shader or a kernel holds bindings, each tying a symbol of the source text to a
// parameter of the profile or to a value; a parameter carries a semantic, options and a value
// (a typed value, a sampler, a mesh source…). They hold data only: profiles, the renderer context
// and the resource manager give them behaviour. Object fields are retained; setting the object
// already held changes nothing. Every type but the kernel lists its fields through the
// Introspectable protocol, registered with its first instance.

#include <cstdint>

#include "engine/core/TVXEntity.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXTextureSampler.h"

// --- programs -------------------------------------------------------------------------------------------

enum TVXFXProfileKind : uint32_t {
    kTVXFXProfileCommon = 0,
    kTVXFXProfileGLSL = 1,
    kTVXFXProfileOpenCL = 2,
};

// The leading part of every program (GLSL programs and OpenCL kernels), an entity.
struct TVXFXProgramBody {
    TVXEntityPart entity;
    uint32_t profile;  // TVXFXProfileKind
};
using TVXFXProgram = RfInstanceOf<TVXFXProgramBody>;

RfTypeID TVXFXProgramGetTypeID();
template <>
struct TVXTypeIDOf<TVXFXProgram> {
    static RfTypeID get() { return TVXFXProgramGetTypeID(); }
};
uint32_t TVXFXProgramGetProfile(TVXFXProgram* program);
void TVXFXProgramSetProfile(TVXFXProgram* program, uint32_t profile);
// The program part of a program type's finalizer: posts kTVXNotificationProgramWillDie on the
// process-local centre at once (the program's address as a number), then the entity part goes.
void TVXFXProgramFinalize(RfTypeRef program);

// --- shaders --------------------------------------------------------------------------------------------

enum TVXFXShaderStage : uint32_t {
    kTVXFXShaderStageTessellation = 0,
    kTVXFXShaderStageVertex = 1,
    kTVXFXShaderStageGeometry = 2,
    kTVXFXShaderStageFragment = 3,
};

struct TVXFXBindingBody;
using TVXFXBinding = RfInstanceOf<TVXFXBindingBody>;

struct TVXFXShaderBody {
    uint32_t stage;
    RfStringRef source;                  // retained
    RfStringRef compilerTarget;          // retained
    RfStringRef entryPointFunctionName;  // retained
    RfArray* bindings;                   // in append order
    RfDictionary* bindingsBySymbol;      // symbol → binding
};
using TVXFXShader = RfInstanceOf<TVXFXShaderBody>;

RfTypeID TVXFXShaderGetTypeID();
// An empty binding list and map.
Ref<TVXFXShader> TVXFXShaderCreate(uint32_t stage);
uint32_t TVXFXShaderGetStage(TVXFXShader* shader);
void TVXFXShaderSetSource(TVXFXShader* shader, RfStringRef source);
RfStringRef TVXFXShaderGetSource(TVXFXShader* shader);
void TVXFXShaderSetEntryPointFunctionName(TVXFXShader* shader, RfStringRef name);
RfStringRef TVXFXShaderGetEntryPointFunctionName(TVXFXShader* shader);
// Appends the binding and indexes it by its symbol, replacing an earlier binding of that symbol in
// the index (the list keeps both); a binding without a symbol is only appended.
void TVXFXShaderAppendBinding(TVXFXShader* shader, TVXFXBinding* binding);
RfIndex TVXFXShaderGetBindingCount(TVXFXShader* shader);
TVXFXBinding* TVXFXShaderGetBindingAtIndex(TVXFXShader* shader, RfIndex index);
TVXFXBinding* TVXFXShaderGetBindingWithSymbol(TVXFXShader* shader, RfStringRef symbol);

// --- passes and techniques ------------------------------------------------------------------------------

// What a pass draws, as the standard's draw strings name it.
enum TVXFXDrawInstruction : uint32_t {
    kTVXFXDrawNone = 0,
    kTVXFXDrawGeometry = 1,
    kTVXFXDrawSceneGeometry = 2,
    kTVXFXDrawSceneImage = 3,
    kTVXFXDrawFullScreenQuad = 4,
    kTVXFXDrawFullScreenQuadPlusHalfPixel = 5,
};

struct TVXFXPassBody {
    TVXFXProgram* program;  // retained
    uint32_t draw;          // TVXFXDrawInstruction
};
using TVXFXPass = RfInstanceOf<TVXFXPassBody>;

RfTypeID TVXFXPassGetTypeID();
Ref<TVXFXPass> TVXFXPassCreate();
void TVXFXPassSetProgram(TVXFXPass* pass, TVXFXProgram* program);
TVXFXProgram* TVXFXPassGetProgram(TVXFXPass* pass);
void TVXFXPassSetDrawInstruction(TVXFXPass* pass, uint32_t draw);
uint32_t TVXFXPassGetDrawInstruction(TVXFXPass* pass);

struct TVXFXTechniqueBody {
    RfArray* passes;           // created empty
    RfDictionary* parameters;  // created empty
};
using TVXFXTechnique = RfInstanceOf<TVXFXTechniqueBody>;

RfTypeID TVXFXTechniqueGetTypeID();
Ref<TVXFXTechnique> TVXFXTechniqueCreate();
void TVXFXTechniqueAppendPass(TVXFXTechnique* technique, TVXFXPass* pass);
RfIndex TVXFXTechniqueGetPassCount(TVXFXTechnique* technique);
TVXFXPass* TVXFXTechniqueGetPassAtIndex(TVXFXTechnique* technique, RfIndex index);

// --- bindings, parameters, samplers ---------------------------------------------------------------------

struct TVXFXBindingBody {
    RfTypeRef parameter;   // retained; nothing sets it
    RfStringRef symbol;    // retained
    int64_t symbolIndex;   // kernel argument index; -1: by name
    RfStringRef paramRef;  // retained: a parameter of the profile
    RfTypeRef value;       // retained: a value bound directly
};

RfTypeID TVXFXBindingGetTypeID();
// Symbol index -1.
Ref<TVXFXBinding> TVXFXBindingCreate();
void TVXFXBindingSetSymbol(TVXFXBinding* binding, RfStringRef symbol);
RfStringRef TVXFXBindingGetSymbol(TVXFXBinding* binding);
void TVXFXBindingSetSymbolIndex(TVXFXBinding* binding, int64_t index);
int64_t TVXFXBindingGetSymbolIndex(TVXFXBinding* binding);
void TVXFXBindingSetParamRef(TVXFXBinding* binding, RfStringRef paramRef);
RfStringRef TVXFXBindingGetParamRef(TVXFXBinding* binding);
// The value is required.
void TVXFXBindingSetValue(TVXFXBinding* binding, RfTypeRef value);
RfTypeRef TVXFXBindingGetValue(TVXFXBinding* binding);

// The option holding the texture-coordinate set of the texture-coordinate semantic (a number).
extern const char* const kTVXFXParameterMappingChannelOption;  // "mappingChannel"

struct TVXFXParameterBody {
    RfStringRef semantic;   // retained
    uint32_t type;          // base type; nothing sets it
    RfStringRef name;       // retained
    RfDictionary* options;  // retained
    RfTypeRef value;        // retained
};
using TVXFXParameter = RfInstanceOf<TVXFXParameterBody>;

RfTypeID TVXFXParameterGetTypeID();
Ref<TVXFXParameter> TVXFXParameterCreate();
void TVXFXParameterSetSemantic(TVXFXParameter* parameter, RfStringRef semantic);
RfStringRef TVXFXParameterGetSemantic(TVXFXParameter* parameter);
void TVXFXParameterSetType(TVXFXParameter* parameter, uint32_t type);
uint32_t TVXFXParameterGetType(TVXFXParameter* parameter);
void TVXFXParameterSetName(TVXFXParameter* parameter, RfStringRef name);
RfStringRef TVXFXParameterGetName(TVXFXParameter* parameter);
void TVXFXParameterSetOptions(TVXFXParameter* parameter, RfDictionaryRef options);
RfDictionaryRef TVXFXParameterGetOptions(TVXFXParameter* parameter);
void TVXFXParameterSetValue(TVXFXParameter* parameter, RfTypeRef value);
RfTypeRef TVXFXParameterGetValue(TVXFXParameter* parameter);

struct TVXFXSamplerBody {
    TVXTextureSampler* textureSampler;  // retained
    TVXImage* image;                    // retained
};
using TVXFXSampler = RfInstanceOf<TVXFXSamplerBody>;

RfTypeID TVXFXSamplerGetTypeID();
Ref<TVXFXSampler> TVXFXSamplerCreate();
void TVXFXSamplerSetTextureSampler(TVXFXSampler* sampler, TVXTextureSampler* textureSampler);
TVXTextureSampler* TVXFXSamplerGetTextureSampler(TVXFXSampler* sampler);
void TVXFXSamplerSetImage(TVXFXSampler* sampler, TVXImage* image);
TVXImage* TVXFXSamplerGetImage(TVXFXSampler* sampler);

// --- OpenCL kernels -------------------------------------------------------------------------------------

struct TVXFXCLKernelBody {
    TVXFXProgramBody program;
    RfStringRef source;                  // retained
    RfDictionary* bindingsBySymbol;      // symbol → binding, created empty
    RfStringRef entryPointFunctionName;  // retained
};
using TVXFXCLKernel = RfInstanceOf<TVXFXCLKernelBody>;

RfTypeID TVXFXCLKernelGetTypeID();
// A kernel with an empty binding map, of the OpenCL profile: a kernel is never compiled as GLSL.
Ref<TVXFXCLKernel> TVXFXCLKernelCreate();
Ref<TVXFXCLKernel> TVXFXCLKernelCreateWithSource(RfStringRef source);
RfStringRef TVXFXCLKernelGetSource(TVXFXCLKernel* kernel);
// A null binding removes the symbol's binding.
void TVXFXCLKernelSetBindingForSymbol(TVXFXCLKernel* kernel, RfStringRef symbol, TVXFXBinding* binding);
TVXFXBinding* TVXFXCLKernelGetBindingForSymbol(TVXFXCLKernel* kernel, RfStringRef symbol);
using TVXFXCLKernelBindingApplier = void (*)(RfStringRef symbol, TVXFXBinding* binding, void* context);
void TVXFXCLKernelApplyFunctionForBindings(TVXFXCLKernel* kernel, TVXFXCLKernelBindingApplier function, void* context);
void TVXFXCLKernelSetEntryPointFunctionName(TVXFXCLKernel* kernel, RfStringRef name);
RfStringRef TVXFXCLKernelGetEntryPointFunctionName(TVXFXCLKernel* kernel);
