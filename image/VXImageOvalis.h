#pragma once
// The image-memory side of the video-effects host hook: the pixel formats the host works in,
// copies of image-buffer regions into new pixel buffers in the orientation the host wants, and
// black fills of pixel buffers.

#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsValue.h"

class VXImageBuffer;
class VXImageManager;
class VXImagePixelBuffer;

// Registers the four monochrome intensity formats (M_I8, M_I16, M_Ih, M_If); again is harmless.
void VXImageRegisterHostPixelFormats();

// A new pixel buffer with the pixels of `sourceBounds` of `buffer` (empty bounds: all of it),
// snapped outward to whole pixels with a tolerance of 1/256. The integer option
// "imageManager.imageBuffer.flippedState" asks for the orientation: above 0 unflipped, below 0
// flipped, 0 (or absent) the source's. The parts of the region outside the source are cleared. A
// buffer that is not initialised raises; every other failure answers null.
Ref<VXImagePixelBuffer> VXImageManagerCopyPixelBufferFromImageBuffer(VXImageManager* manager, VXImageBuffer* buffer,
                                                                     const DyRect& sourceBounds,
                                                                     const KsDictionary* options);

// Fills a buffer that is being updated with black: opaque for RGBAf and RGBAh, zero bytes for
// every other format. Does nothing outside an update. Memory the buffer allocated itself is
// filled whole, row padding included; memory it shares or was given only over its own pixels.
void VXImagePixelBufferClearToBlack(VXImagePixelBuffer* buffer);
