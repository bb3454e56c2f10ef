#pragma once
// Pixels of an image value for the patches that read them on the CPU: a rectangle of the image
// (in the image's own space, after its transformation) as a pixel buffer in a given format and
// colour space. The provider fills it where it can; otherwise it fills its own space and its own
// colours and the image manager converts the result.
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"

// Null when the provider serves no pixel buffer or a step fails. A zero-area rectangle makes
// nothing.
Ref<VXImagePixelBuffer> VXValueImagePixelBuffer(VXImageManager* manager, const VXImage* image, VXPixelFormat* format,
                                                const DyRect& bounds, DyColorSpace* colorSpace,
                                                const KsDictionary* options);
