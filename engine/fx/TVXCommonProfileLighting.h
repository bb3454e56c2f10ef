#pragma once
// The light loop of generated common-profile programs: the defines and structure types that
// describe lights to GLSL, the accumulators, and one unrolled block per light of the hash code.
// The program generator writes it in the vertex shader (per-vertex lighting) or in the fragment
// shader (per-pixel lighting); the text is the same in both. Only diffuse and specular light are
// accumulated: ambient light arrives summed in one uniform.

#include <cstdint>
#include <string_view>

#include "engine/fx/TVXGLSLCodeFormatter.h"
#include "engine/fx/TVXProgramHashCodeRecord.h"

// Bits of a light's program hash.
enum : uint8_t {
    kTVXLightHashTypeMask = 0x0F,
    kTVXLightHashSpotFalloff = 1 << 4,
    kTVXLightHashAttenuationRange = 1 << 5,
    kTVXLightHashAttenuationFalloff = 1 << 6,
    kTVXLightHashBlack = 1 << 7,
};

// The indexes of the properties array of point and spot lights, and the light type numbers.
void TVXCommonProfileAppendLightDefines(TVXGLSLCodeFormatter* formatter, TVXRendererElementProgramHashCode* record);
// The directional, point, spot and rim structure types.
void TVXCommonProfileAppendLightStructures(TVXGLSLCodeFormatter* formatter, TVXRendererElementProgramHashCode* record);
// Declares and clears the accumulators of the enabled diffuse and specular properties.
void TVXCommonProfileAppendLightLocals(TVXGLSLCodeFormatter* formatter, TVXRendererElementProgramHashCode* record);
// One block per light that contributes: black lights write nothing, ambient lights a comment. Reads
// the shading normal `normal` and the eye-space position `v_position`.
void TVXCommonProfileAppendLightCode(TVXGLSLCodeFormatter* formatter, TVXRendererElementProgramHashCode* record);
// Defines `attenuation` from `lightDirection` (the unnormalized vector to the light).
void TVXCommonProfileAppendDistanceAttenuation(TVXGLSLCodeFormatter* formatter, uint8_t lightHash,
                                               std::string_view lightName);
