#pragma once
// Atlases: a rectangle packer places rectangles in one area with a tree that splits the free space
// in two after every placement (guillotine cuts) and merges it back as placements are released;
// the texture packer places textures in shared atlas textures of one size, one rectangle packer
// each, opening an atlas when none has room and deleting one once it is empty.

#include <cstdint>

#include "engine/math/TVXVector.h"
#include "engine/renderer/TVXGPUResources.h"
#include "engine/renderer/TVXRendererContext.h"

struct TVXRectanglePackerNode {
    TVXRectanglePackerNode* first;   // the cut-down leftover piece
    TVXRectanglePackerNode* second;  // the full-length leftover strip
    TVXRectanglePackerNode* third;   // the placed rectangle; a split node always has one
    TVXRectanglePackerNode* parent;
    TVXRect rect;
    uint8_t free;  // 1 for free space and split nodes, 0 for a placed rectangle
};

struct TVXRectanglePackerBody {
    TVXRectanglePackerNode* root;
    double paddingX, paddingY;
    TVXTexture* texture;  // retained: the atlas
};
using TVXRectanglePacker = RfInstanceOf<TVXRectanglePackerBody>;

RfTypeID TVXRectanglePackerGetTypeID();
Ref<TVXRectanglePacker> TVXRectanglePackerCreateWithSize(float width, float height);
// Space left to the right of and below each rectangle placed from now on.
void TVXRectanglePackerSetPadding(TVXRectanglePacker* packer, float x, float y);
// True and the placed rectangle, or false (a size not above 0, or no room).
bool TVXRectanglePackerGetRectWithSize(TVXRectanglePacker* packer, TVXRect* rect, float width, float height);
// True when the rectangle was placed and is now free; false, logged, otherwise.
bool TVXRectanglePackerReleaseRect(TVXRectanglePacker* packer, TVXRect rect);
// Never split, or merged back completely.
bool TVXRectanglePackerIsEmpty(TVXRectanglePacker* packer);
TVXTexture* TVXRectanglePackerGetTexture(TVXRectanglePacker* packer);
void TVXRectanglePackerSetTexture(TVXRectanglePacker* packer, TVXTexture* texture);

struct TVXTexturePackerBody {
    RfArray* packers;  // of TVXRectanglePacker, retained, in creation order
    double width, height;
};
using TVXTexturePacker = RfInstanceOf<TVXTexturePackerBody>;

RfTypeID TVXTexturePackerGetTypeID();
Ref<TVXTexturePacker> TVXTexturePackerCreateWithSize(float width, float height);
// A texture record placed in an atlas (its origin, its packer and the atlas's GL name, target
// and format), or none.
Ref<TVXTexture> TVXTexturePackerAllocateTextureWithSize(TVXTexturePacker* packer, TVXRendererContext* context,
                                                        double width, double height);
// Gives the texture's rectangle back, deleting the atlas once it is empty; false for a texture no
// packer placed.
bool TVXTexturePackerReleaseTexture(TVXTexturePacker* packer, TVXRendererContext* context, TVXTexture* texture);
void TVXtexturePackerGetPackerSize(TVXTexturePacker* packer, double* width, double* height);
RfArray* TVXTexturePackerGetRectanglePackers(TVXTexturePacker* packer);
