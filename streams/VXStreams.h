#pragma once
// What hosts and plug-ins may use of the streams layer: the OpenCL context with its program cache,
// the arrays kept in OpenGL objects, streams with their providers and exporters, and the OpenCL
// information patch.

#include "streams/VXCLContext.h"
#include "streams/VXOpenCLInfo.h"
