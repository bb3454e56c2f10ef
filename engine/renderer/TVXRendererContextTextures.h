#pragma once
// The renderer context's texture factory, the same in both back ends: the OpenGL target and size
// an engine image needs, textures made from images (bitmaps of 8 or 16 bits per component, cube
// maps, DDS and PVRTC containers), region updates of atlas textures, empty textures of a size and
// their deletion. Each result is a TVXTexture. Every operation leaves the texture bindings, the
// active unit and the unpack state it changes as it found them.

#include <cstddef>
#include <cstdint>

#include "engine/core/TVXImage.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/renderer/TVXRendererContext.h"

// The texture type (0 untyped … 5 cube) for an image type and a sampler: the sampler's own type
// when it has one, else the image type's.
uint32_t TVXRendererContextInferTextureTypeForImageTypeAndTextureSampler(TVXRendererContext* context,
                                                                         uint32_t imageType,
                                                                         TVXTextureSampler* sampler);
// GL_TEXTURE_1D, 2D, 3D, RECTANGLE or CUBE_MAP; an unresolved type warns and answers GL_TEXTURE_2D.
uint32_t VXTVX_RendererContextInferTextureTargetForImageTypeAndTextureSampler(TVXRendererContext* context,
                                                                              uint32_t imageType,
                                                                              TVXTextureSampler* sampler);
// The image's own size (no power-of-two rounding).
TVXVector2 VXTVX_RendererContextInferTextureSizeForImageAndTextureSampler(TVXRendererContext* context, TVXImage* image,
                                                                          TVXTextureSampler* sampler);
TVXVector2 VXTVX_RendererContextInferTextureSizeForImage(TVXImage* image, TVXTextureSampler* sampler);
// The target for a two-dimensional image and the sampler.
uint32_t TVXRendererContextInferTextureTargetForTextureSampler(TVXTextureSampler* sampler);
// 1 when the target is not GL_TEXTURE_2D, else 0.
uint32_t TVXRendererContextTextureTargetModeHash(uint32_t target);
// Whether the sampler's target for a two-dimensional image is not GL_TEXTURE_2D.
bool TVXRendererContextTextureSamplerAllowsPacking(TVXTextureSampler* sampler);
bool VXTVX_RendererContextTextureSamplerImpliesPow2TextureSize(TVXTextureSampler* sampler);

bool TVXRendererContextIsNPOTTexture(TVXRendererContext* context, TVXTexture* texture);
bool TVXRendererContextTextureSupportsAllWrapsMode(TVXRendererContext* context, TVXTexture* texture);

// A new texture holding the image (scaled down to the maximum texture size when it is larger), or
// none when the image yields no pixels. The sampler's parameters are applied when it is bound.
Ref<TVXTexture> TVXRendererContextCreateTextureWithImage(TVXRendererContext* context, TVXImage* image,
                                                         TVXTextureSampler* sampler);
// Writes the image at (x, y) of a rectangle texture.
void TVXRendererContextUpdateSubTextureWithImage(TVXRendererContext* context, uint32_t glName, uint32_t x, uint32_t y,
                                                 TVXImage* image);
// Colour (GL_RGBA storage) and depth (GL_DEPTH_COMPONENT24) textures without contents.
Ref<TVXTexture> TVXRendererContextCreateTextureWithSize(TVXRendererContext* context, uint32_t width, uint32_t height,
                                                        TVXTextureSampler* sampler, bool force2D);
Ref<TVXTexture> TVXRendererContextCreateDepthTextureWithSize(TVXRendererContext* context, uint32_t width,
                                                             uint32_t height, TVXTextureSampler* sampler);
// The same with the storage's internal format (render targets), pixels given as GL_BGRA.
Ref<TVXTexture> TVXRendererContextCreateTextureWithSizeAndFormat(TVXRendererContext* context, uint32_t width,
                                                                 uint32_t height, TVXTextureSampler* sampler,
                                                                 bool force2D, uint32_t internalFormat,
                                                                 uint32_t pixelFormat, uint32_t pixelType);
// Nothing for a locked or attached texture; otherwise the GL texture goes and the name becomes 0.
void TVXRendererContextDeleteTexture(TVXRendererContext* context, TVXTexture* texture);
// The same without a renderer context: both back ends delete alike, in the current OpenGL context.
void TVXTextureDeleteGLObject(TVXTexture* texture);

// Premultiplied 8-bit pixels (GL_RGBA or GL_BGRA) divided by their alpha, in a new buffer of
// bytesPerRow × height bytes freed with TVXFree; none for other formats and 16-bit components.
// The alpha byte is the first one with GL_UNSIGNED_INT_8_8_8_8 (alpha-first layouts), else the last.
uint8_t* TVXRendererContextCreateNonPremultipliedBuffer(size_t width, size_t height, size_t bytesPerRow,
                                                        uint32_t pixelFormat, uint32_t pixelType, const void* data);

// The bytes a DDS or PVRTC level of that size needs in an image's compressed description (0 when
// the format is not one the upload knows).
uint64_t TVXDDSLevelByteLength(const TVXImageDDSInfo* info, uint32_t width, uint32_t height);
// How many levels, from the largest, an upload of an image of that size takes: those before the
// first level whose data is shorter than its size needs (or whose format the upload does not know).
RfIndex TVXDDSUploadableLevelCount(const TVXImageDDSInfo* info, uint32_t width, uint32_t height);
