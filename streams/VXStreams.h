#pragma once
// What hosts and plug-ins may use of the streams layer: the OpenCL context with its program cache,
// arrays bound as client arrays and kept in OpenGL objects, OpenCL memory objects, streams with
// their providers and exporters, the stream manager, and the OpenCL information patch.

#include "streams/VXArrayBinding.h"
#include "streams/VXArrayBufferObject.h"
#include "streams/VXArrayTexture3D.h"
#include "streams/VXCLContext.h"
#include "streams/VXCLGLSharing.h"
#include "streams/VXMemObject.h"
#include "streams/VXOpenCLInfo.h"
#include "streams/VXProvider_OpenCL.h"
#include "streams/VXStream.h"
#include "streams/VXStreamExporter_VXArray.h"
#include "streams/VXStreamManager.h"
#include "streams/VXStreamProvider.h"
#include "streams/VXStreamProvider_VXArray.h"
#include "streams/VXStreamProvider_VXMemObject.h"
