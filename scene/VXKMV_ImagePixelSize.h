#pragma once
// True pixel sizes of toolkit images whose resolution is not 72 dots per inch: the size in points
// of such an image differs from the pixels its representations hold.

#include <cstdint>

#include "platform/KsApp/KsImage.h"

// The representation's pixel width (height); for one without pixels, its size truncated.
int64_t VXKMV_PixelsWide(const KsImageRep* rep);
int64_t VXKMV_PixelsHigh(const KsImageRep* rep);

// Gives the image the pixel size of its first representation, letting it scale when resized;
// false when the image is not valid, has no representations, has no positive pixel size or
// already has that size.
bool VXKMV_FixDPI(KsImage* image);

// After VXKMV_FixDPI, the pixel size of the widest representation (the first of equals); (0, 0)
// without representations.
DySize VXKMV_Size(KsImage* image);
