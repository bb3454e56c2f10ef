#pragma once
// A material's effect properties reached through the material: the getters answer null (or 0)
// for a material without effect; the setters of images, samplers and colours give such a
// material a new effect first.

#include <cstdint>

#include "engine/core/TVXImage.h"
#include "engine/core/TVXMaterial.h"

RfTypeRef VXTVX_MaterialGetImage(TVXMaterial* material, uint32_t property);
void VXTVX_MaterialSetImage(TVXMaterial* material, uint32_t property, RfTypeRef image);
// A platform image of the property's image, or null.
Ref<DyImage> TVXMaterialCopyDyImage(TVXMaterial* material, uint32_t property);
// The platform image wrapped in a new image and set as the property's image.
void VXTVX_MaterialCreateImageWithDyImage(TVXMaterial* material, uint32_t property, DyImage* image);
RfTypeRef VXTVX_MaterialGetTextureSampler(TVXMaterial* material, uint32_t property);
void TVXMaterialSetTextureSampler(TVXMaterial* material, uint32_t property, RfTypeRef sampler);
const TVXColor4* TVXMaterialGetColor(TVXMaterial* material, uint32_t property);
void TVXMaterialSetColor(TVXMaterial* material, uint32_t property, const TVXColor4* color);
float TVXMaterialGetFloatProperty(TVXMaterial* material, uint32_t property);
// Nothing without an effect.
void TVXMaterialSetFloatProperty(TVXMaterial* material, uint32_t property, float value);
// The first argument is not used.
RfTypeRef TVXGetTextureSamplerForMaterialEffectProperty(RfTypeRef context, TVXMaterial* material, uint32_t property);
