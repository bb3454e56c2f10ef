#pragma once
// Profiles for custom programs. An effect can carry, beside its common profile, a GLSL profile
// whose techniques name custom GLSL programs; a node can carry an OpenCL profile whose kernel
// computes mesh data before the node is drawn. Both keep parameters and techniques by identifier
// and a main technique: the first technique identifier ever given.

#include <map>
#include <string>

#include "engine/core/TVXMeshSource.h"
#include "engine/fx/TVXFXDescriptions.h"
#include "engine/fx/TVXFXGLSLProgram.h"

struct TVXEffectProfilePart {
    std::map<std::string, Ref<TVXFXParameter>> parameters;
    std::map<std::string, Ref<TVXFXTechnique>> techniques;
    uint32_t profile;           // TVXFXProfileKind: 1 GLSL, 2 OpenCL
    std::string mainTechnique;  // empty: none yet
    bool hasMainTechnique;
    // Each map comes into being with its first store; only a map that exists is listed by the
    // profile's instance variables.
    bool hasParameters;
    bool hasTechniques;
};

struct TVXFXGLSLProfileBody {
    TVXEffectProfilePart base;
    std::map<std::string, Ref<RfString>> sources;
};
using TVXFXGLSLProfile = RfInstanceOf<TVXFXGLSLProfileBody>;

struct TVXFXCLProfileBody {
    TVXEffectProfilePart base;
    std::map<std::string, Ref<TVXMeshSource>> overridingSources;  // semantic name → source
};
using TVXFXCLProfile = RfInstanceOf<TVXFXCLProfileBody>;

RfTypeID TVXFXGLSLProfileGetTypeID();
RfTypeID TVXFXCLProfileGetTypeID();
template <>
struct TVXTypeIDOf<TVXFXGLSLProfile> {
    static RfTypeID get() { return TVXFXGLSLProfileGetTypeID(); }
};
template <>
struct TVXTypeIDOf<TVXFXCLProfile> {
    static RfTypeID get() { return TVXFXCLProfileGetTypeID(); }
};

// --- the shared part (either profile) ---

// 1 or 2; 0 for anything else (the common profile answers 0 too).
uint32_t TVXEffectProfileGetProfile(RfTypeRef profile);
TVXFXParameter* TVXEffectProfileGetParameterWithID(RfTypeRef profile, RfStringRef identifier);
void TVXEffectProfileSetParameterWithID(RfTypeRef profile, RfStringRef identifier, TVXFXParameter* parameter);
TVXFXTechnique* TVXEffectProfileGetTechniqueWithID(RfTypeRef profile, RfStringRef identifier);
// The first identifier given becomes the main technique's for good.
void TVXEffectProfileSetTechniqueWithID(RfTypeRef profile, RfStringRef identifier, TVXFXTechnique* technique);
// The main technique identifier, or null.
Ref<RfString> TVXEffectProfileGetMainTechniqueID(RfTypeRef profile);
// The shared part's fields by name and address: "parameters" and then "techniques", each only once
// something was stored in it; for anything but a profile, the null-argument report and no fields.
KsValue TVXEffectProfileCopyInstanceVariables(RfTypeRef profile);

// --- GLSL profiles ---

// Kind 1, no sources. Making the type known also lets effects make GLSL profiles on demand.
Ref<TVXFXGLSLProfile> TVXFXGLSLProfileCreate();
RfStringRef TVXFXGLSLProfileGetSourceWithID(TVXFXGLSLProfile* profile, RfStringRef identifier);
void TVXFXGLSLProfileSetSourceWithID(TVXFXGLSLProfile* profile, RfStringRef identifier, RfStringRef source);
// True without a main technique, pass or program on the last pass; else that program's opacity.
bool TVXFXGLSLProfileIsOpaque(TVXFXGLSLProfile* profile);
// The program of the last pass of the main technique whose draw instruction is 0 or 1 (marked as
// a GLSL-profile program), or null.
TVXFXGLSLProgram* TVXFXGLSLProfileGetProgramToDraw(TVXFXGLSLProfile* profile);

// --- OpenCL profiles ---

// Kind 2, no overriding sources. Installs what key paths ("kernel.<id>") need to reach the
// parameters of a node's profile.
Ref<TVXFXCLProfile> TVXFXCLProfileCreate();
int64_t TVXFXCLProfileOverridingSourceCount(TVXFXCLProfile* profile);
void TVXFXCLProfileSetOverridingSourceForSemantic(TVXFXCLProfile* profile, RfStringRef semantic, TVXMeshSource* source);
TVXMeshSource* TVXFXCLProfileGetOverridingSourceForSemantic(TVXFXCLProfile* profile, RfStringRef semantic);
using TVXFXCLProfileSourceApplier = void (*)(RfStringRef semantic, TVXMeshSource* source, void* context);
void TVXFXCLProfileApplyForOverridingSources(TVXFXCLProfile* profile, TVXFXCLProfileSourceApplier function,
                                             void* context);
