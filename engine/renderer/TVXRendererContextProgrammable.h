#pragma once
// The programmable back end (table 1 of the renderer context): lights, material colours,
// textures and texture matrices go to the bound program object as uniforms, found by the fixed
// engine indexes of the common-profile programs. The uniform setters are shared by both tables.

#include <cstdint>

#include "engine/core/TVXValue.h"
#include "engine/renderer/TVXRendererContextFixed.h"

// Each sends to the GL location of the bound program (−1 sends nothing): `count` matrices of 16
// or vectors of 4, 3 or 2 doubles, as floats.
void TVXRendererContextSetMatrix4x4UniformAtLocation(TVXRendererContext* context, int64_t location,
                                                     const double* values, int64_t count);
void TVXRendererContextSetVector4UniformAtLocation(TVXRendererContext* context, int64_t location, const double* values,
                                                   int64_t count);
void TVXRendererContextSetVector3UniformAtLocation(TVXRendererContext* context, int64_t location, const double* values,
                                                   int64_t count);
void TVXRendererContextSetVector2UniformAtLocation(TVXRendererContext* context, int64_t location, const double* values,
                                                   int64_t count);
void TVXRendererContextSetIntUniformAtLocation(TVXRendererContext* context, int64_t location, int32_t value);
// A count of 4 sends one vec4; any other count that many floats.
void TVXRendererContextSetFloatUniformAtLocation(TVXRendererContext* context, int64_t location, const float* values,
                                                 int64_t count);
// By the value's base type (float, int, bool, double, vectors of 2-4); any other type logs once
// per process and sends nothing.
void TVXRendererContextSetValueUniformAtLocation(TVXRendererContext* context, int64_t location, TVXValue* value);

// The programmable property setup: binds the property's texture on the next unit and sends its
// sampler unit, texture matrix and colour (or shininess) to the bound program. Answers whether a
// texture was bound. Without a bound program nothing is sent.
bool TVXRendererContextSetupCommonProfileEffectPropertyProg(TVXRendererContext* context, TVXResourceManager* manager,
                                                            TVXEffectCommonProfile* profile,
                                                            TVXEffectCommonProfileBindInfo* bindInfo,
                                                            TVXTextureUnitRecords* records, uint32_t property);
