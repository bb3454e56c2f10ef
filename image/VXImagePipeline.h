#pragma once
// The image pipeline: images and their providers, pixel formats, image buffers and surfaces,
// regions, the image cache and the image port.
// What hosts and plug-ins may use; the headers it does not reach are internal.

#include "image/VXCache.h"
#include "image/VXConverter_Drawry.h"
#include "image/VXConverter_Filtrum.h"
#include "image/VXExporter_Filtrum.h"
#include "image/VXGLPixelConversion.h"
#include "image/VXImage.h"
#include "image/VXImageArchiving.h"
#include "image/VXImageBuffer.h"
#include "image/VXImageBufferConverter.h"
#include "image/VXImageConversionSequence.h"
#include "image/VXImageExporter.h"
#include "image/VXImageManager.h"
#include "image/VXImageOvalis.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImagePort.h"
#include "image/VXImageProvider.h"
#include "image/VXImageSurface.h"
#include "image/VXImageSurfaceBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProvider_Drawry.h"
#include "image/VXProvider_Filtrum.h"
#include "image/VXRegion.h"
#include "runtime/VXRuntime.h"
