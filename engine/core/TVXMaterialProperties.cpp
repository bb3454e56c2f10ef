/*
 * Gives access to a material's images, samplers, colours and numbers by property number, by
 * forwarding to the common profile of its effect. The getters leave a material without effect as
 * it is and answer null or 0, while the setters for images, samplers and colours give it a new
 * effect first. Property numbers are passed on unchecked.
 */
#include "engine/core/TVXMaterialProperties.h"

namespace {

// With create set, a missing effect is made and stored; the material's retain keeps it alive after
// the local reference ends. The result is null for a null material or when there is still no
// effect, so callers must test it. The profile belongs to the effect, so a write also shows in
// other materials that share that effect.
TVXEffectCommonProfile* profileOf(TVXMaterial* material, bool create) {
    if (!TVX_CHECK_ARGUMENT(material)) return nullptr;
    if (!material->effect && create) {
        Ref<TVXEffect> effect = TVXEffectCreate();
        TVXMaterialSetEffect(material, effect.get());
    }
    return material->effect ? TVXEffectGetCommonProfile(material->effect) : nullptr;
}

}  // namespace

RfTypeRef VXTVX_MaterialGetImage(TVXMaterial* material, uint32_t property) {
    TVXEffectCommonProfile* p = profileOf(material, false);
    return p ? TVXEffectCommonProfileGetImage(p, property) : nullptr;
}

void VXTVX_MaterialSetImage(TVXMaterial* material, uint32_t property, RfTypeRef image) {
    if (TVXEffectCommonProfile* p = profileOf(material, true)) TVXEffectCommonProfileSetImage(p, property, image);
}

Ref<DyImage> TVXMaterialCopyDyImage(TVXMaterial* material, uint32_t property) {
    // The cast filters out a property whose image object is not a TVXImage; the answer is then
    // null, as for an unset one.
    auto* image = TVXObjectCast<TVXImage>(VXTVX_MaterialGetImage(material, property));
    return image ? TVXImageCopyDyImage(image) : nullptr;
}

void VXTVX_MaterialCreateImageWithDyImage(TVXMaterial* material, uint32_t property, DyImage* image) {
    // The image is checked before anything is stored, so a null one neither creates an effect nor
    // clears the present image.
    if (!TVX_CHECK_ARGUMENT(material) || !TVX_CHECK_ARGUMENT(image)) return;
    Ref<TVXImage> wrapped = TVXImageCreateWithDyImage(image);
    VXTVX_MaterialSetImage(material, property, wrapped.get());
}

RfTypeRef VXTVX_MaterialGetTextureSampler(TVXMaterial* material, uint32_t property) {
    TVXEffectCommonProfile* p = profileOf(material, false);
    return p ? TVXEffectCommonProfileGetTextureSampler(p, property) : nullptr;
}

void TVXMaterialSetTextureSampler(TVXMaterial* material, uint32_t property, RfTypeRef sampler) {
    if (TVXEffectCommonProfile* p = profileOf(material, true))
        TVXEffectCommonProfileSetTextureSampler(p, property, sampler);
}

const TVXColor4* TVXMaterialGetColor(TVXMaterial* material, uint32_t property) {
    TVXEffectCommonProfile* p = profileOf(material, false);
    return p ? TVXEffectCommonProfileGetColor(p, property) : nullptr;
}

void TVXMaterialSetColor(TVXMaterial* material, uint32_t property, const TVXColor4* color) {
    if (TVXEffectCommonProfile* p = profileOf(material, true)) TVXEffectCommonProfileSetColor(p, property, color);
}

float TVXMaterialGetFloatProperty(TVXMaterial* material, uint32_t property) {
    TVXEffectCommonProfile* p = profileOf(material, false);
    return p ? TVXEffectCommonProfileGetFloatProperty(p, property) : 0;
}

void TVXMaterialSetFloatProperty(TVXMaterial* material, uint32_t property, float value) {
    if (TVXEffectCommonProfile* p = profileOf(material, false))
        TVXEffectCommonProfileSetFloatProperty(p, property, value);
}

// The first argument is ignored; the sampler depends on the material and property alone.
RfTypeRef TVXGetTextureSamplerForMaterialEffectProperty(RfTypeRef, TVXMaterial* material, uint32_t property) {
    return VXTVX_MaterialGetTextureSampler(material, property);
}
