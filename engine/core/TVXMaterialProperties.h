#pragma once
// A material's effect properties reached through the material: the getters answer null (or 0)
// for a material without effect; the setters of images, samplers and colours give such a
// material a new effect first.

#include <cstdint>

#include "engine/core/TVXMaterial.h"

RfTypeRef VXTVX_MaterialGetImage(TVXMaterial* material, uint32_t property);
void VXTVX_MaterialSetImage(TVXMaterial* material, uint32_t property, RfTypeRef image);
RfTypeRef VXTVX_MaterialGetTextureSampler(TVXMaterial* material, uint32_t property);
void TVXMaterialSetTextureSampler(TVXMaterial* material, uint32_t property, RfTypeRef sampler);
const TVXColor4* TVXMaterialGetColor(TVXMaterial* material, uint32_t property);
void TVXMaterialSetColor(TVXMaterial* material, uint32_t property, const TVXColor4* color);
float TVXMaterialGetFloatProperty(TVXMaterial* material, uint32_t property);
// Nothing without an effect.
void TVXMaterialSetFloatProperty(TVXMaterial* material, uint32_t property, float value);
// The first argument is not used.
RfTypeRef TVXGetTextureSamplerForMaterialEffectProperty(RfTypeRef context, TVXMaterial* material, uint32_t property);
