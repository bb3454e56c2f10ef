#pragma once
// Texture samplers: how a texture is sampled. Wrap modes on three axes (1 clamp to edge, 2 repeat,
// 3 clamp to border, 4 mirrored repeat), minification, magnification and mipmap filters (0 none,
// 1 nearest, 2 linear), a border colour and a texture type (0 untyped: the image's type decides, 1
// one-, 2 two-, 3 three-dimensional, 4 rectangle, 5 cube map).
//
// The hash packs the wrap and filter settings into one number, as the render engine's texture
// records compare it. It is not collision-free (wrap modes 3 and 4 on the third axis overlap the
// minification filter's bits), so a caller that skips setting the GL state on an equal hash must
// compare the settings themselves as well.

#include <cstdint>

#include "engine/core/TVXColor.h"

struct TVXTextureSamplerBody {
    uint32_t wrapS, wrapT, wrapP;
    uint32_t minFilter, magFilter, mipFilter;
    TVXColor4 borderColor;
    uint32_t textureType;
    uint64_t hashCode;  // the packed settings
};
using TVXTextureSampler = RfInstanceOf<TVXTextureSamplerBody>;

enum : uint32_t {
    kTVXTextureUntyped = 0,
    kTVXTexture1D = 1,
    kTVXTexture2D = 2,
    kTVXTexture3D = 3,
    kTVXTextureRectangle = 4,
    kTVXTextureCubeMap = 5,
};

extern const char* const kTVXTextureSamplerMinFilter;    // "minFilter"
extern const char* const kTVXTextureSamplerMagFilter;    // "magFilter"
extern const char* const kTVXTextureSamplerMipFilter;    // "mipFilter"
extern const char* const kTVXTextureSamplerWrapS;        // "wrapS"
extern const char* const kTVXTextureSamplerWrapT;        // "wrapT"
extern const char* const kTVXTextureSamplerWrapP;        // "wrapP"
extern const char* const kTVXTextureSamplerImageType;    // "imageType"
extern const char* const kTVXTextureSamplerTextureType;  // "textureType"

RfTypeID TVXTextureSamplerGetTypeID();
// Wraps 1, filters 2 (linear), no mipmaps, border (0, 0, 0, 1), untyped.
Ref<TVXTextureSampler> TVXTextureSamplerCreate();
Ref<TVXTextureSampler> TVXTextureSamplerCreateWithOptions(uint32_t minFilter, uint32_t magFilter, uint32_t mipFilter,
                                                          uint32_t wrapS, uint32_t wrapT, uint32_t wrapP);
Ref<TVXTextureSampler> TVXTextureSamplerCreateForTextureType(uint32_t textureType, uint32_t minFilter,
                                                             uint32_t magFilter);

uint32_t TVXTextureSamplerGetWrapModeS(TVXTextureSampler* sampler);
uint32_t TVXTextureSamplerGetWrapModeT(TVXTextureSampler* sampler);
uint32_t TVXTextureSamplerGetWrapModeP(TVXTextureSampler* sampler);
uint32_t TVXTextureSamplerGetMinFilter(TVXTextureSampler* sampler);
uint32_t TVXTextureSamplerGetMagFilter(TVXTextureSampler* sampler);
uint32_t TVXTextureSamplerGetMipFilter(TVXTextureSampler* sampler);
uint32_t TVXTextureSamplerGetTextureType(TVXTextureSampler* sampler);
const TVXColor4* TVXTextureSamplerGetBorderColor(TVXTextureSampler* sampler);
// The hash does not change.
void TVXTextureSamplerSetBorderColor(TVXTextureSampler* sampler, const TVXColor4* color);
bool TVXTextureSamplerUseMipmaps(TVXTextureSampler* sampler);
uint64_t TVXTextureSamplerHash(TVXTextureSampler* sampler);
// 1 | 2 << wrapS | 0x40 << wrapT | 0x800 << wrapP | 0x4000 << min | 0x20000 << mag | 0x100000 << mip,
// in 32 bits with every shift taken modulo 32.
uint64_t TVXTextureSamplerComputeHash(uint32_t wrapS, uint32_t wrapT, uint32_t wrapP, uint32_t minFilter,
                                      uint32_t magFilter, uint32_t mipFilter);
// Whether two samplers sample alike: every wrap and filter setting and the texture type equal.
bool TVXTextureSamplerHasEqualSettings(TVXTextureSampler* a, TVXTextureSampler* b);

// Process-wide samplers, made at the first call and never released: the default one, and the
// nearest rectangle sampler (wraps 1, filters 1, no mipmaps, rectangle).
TVXTextureSampler* TVXTextureSamplerDefault();
TVXTextureSampler* TVXTextureSamplerRectNearest();
