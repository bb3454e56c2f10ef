#pragma once
// The image pipeline as hosts and plug-ins use it: the image value that image ports carry, the
// image port and the pixel formats.
// What hosts and plug-ins may use; the headers it does not reach are internal.

#include "image/VXImage.h"
#include "image/VXImagePort.h"
#include "image/VXPixelFormat.h"
#include "runtime/VXRuntime.h"
