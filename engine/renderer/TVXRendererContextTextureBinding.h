#pragma once
// Putting textures to use, the same in both back ends but for unbinding: binding a texture on a
// texture unit with a sampler's parameters and a texture matrix, unbinding it, turning a sampler
// into texture parameters, and rendering the textures of a common profile's image proxies before
// its material is bound. Texture unit n is GL_TEXTURE0 plus the renderer context's texture unit
// offset plus n.
//
// A texture remembers the sampler settings last applied to it, so that binding it again with a
// sampler that samples alike sets no parameter; equal sampler hashes alone are not enough, as the
// hash can collide.

#include <cstdint>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXEffectCommonProfileBindInfo.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/math/TVXMathTypes.h"
#include "engine/renderer/TVXGPUResources.h"
#include "engine/renderer/TVXRendererContext.h"

struct TVXTextureUnitRecords;

// Sets wrap, filter, border and anisotropy parameters on the texture bound to the texture's
// target on the active unit (it binds nothing); only mipmapped minification gets the largest
// anisotropy, any other gets none. A texture without target mode logs "Error while retrieving
// target mode" and is taken as a rectangle texture.
void TVXRendererContextApplyTextureSamplerCommonGL(TVXRendererContext* context, TVXTexture* texture,
                                                   TVXTextureSampler* sampler);
void TVXRendererContextApplyTextureSampler(TVXRendererContext* context, TVXTexture* texture,
                                           TVXTextureSampler* sampler);
// Activates the unit, enables and binds the texture's target, applies the sampler unless its
// settings are the ones last applied (the border colour of clamp-to-border samplers is sent on
// every bind), and, with a matrix or for a rectangle texture, rebuilds the texture matrix: the
// rectangle's size, then the matrix, then the atlas offset.
void TVXRendererContextBindTexture(TVXRendererContext* context, TVXTexture* texture, TVXTextureSampler* sampler,
                                   const TVXMatrix4x4* textureMatrix, uint32_t unit);
// Nothing without a texture or on a unit at or above the renderer context's texture-unit limit.
void TVXRendererContextUnbindTexture(TVXRendererContext* context, TVXTexture* texture, uint32_t unit);
// For each slot 0–7 of the profile with an image proxy: with every state pushed and reset, the
// resource manager of the renderer context's share group renders the proxy's texture, which
// becomes the slot's texture. Whether any slot had an image proxy.
bool TVXRendererContextExecuteTextureProxy(TVXRendererContext* context, TVXEngineContext* engineContext,
                                           TVXEffectCommonProfile* profile, TVXEffectCommonProfileBindInfo* bindInfo,
                                           TVXTextureUnitRecords* records, bool doubleSided, float alpha);
