#pragma once
// The image pipeline: images and their providers, the image cache and the image port.
// What hosts and plug-ins may use; the headers it does not reach are internal.

#include "image/VXCache.h"
#include "image/VXImage.h"
#include "image/VXImagePort.h"
#include "runtime/VXRuntime.h"
