// The class registrar of the streams layer: defines the class records of its providers,
// exporters, memory objects and the stream manager, and gives the graphics contexts their way to
// the stream manager.
#include "image/VXImageManager.h"
#include "render/VXGraphicsContext.h"
#include "streams/VXMemObject.h"
#include "streams/VXProvider_OpenCL.h"
#include "streams/VXStream.h"
#include "streams/VXStreamExporter_VXArray.h"
#include "streams/VXStreamManager.h"
#include "streams/VXStreamProvider_VXArray.h"
#include "streams/VXStreamProvider_VXMemObject.h"

namespace {
Ref<KsObject> makeStreamManager(VXImageManager* manager) {
    return Ref<KsObject>(VXStreamManager::copyManagerWithImageManager(manager));
}
}  // namespace

void VXRegisterStreamClasses() {
    VXStreamProvider_VXArray::staticClass();
    VXStreamProvider_VXMemObject::staticClass();
    VXStreamExporter_VXArray::staticClass();
    VXMemObject::staticClass();
    VXArrayMemObject::staticClass();
    VXImage2DMemObject::staticClass();
    VXImage3DMemObject::staticClass();
    VXStreamManager::staticClass();
    VXProvider_OpenCL::staticClass();
    VXExporter_OpenCL::staticClass();
    VXGraphicsContextSetStreamManagerFactory(&makeStreamManager);
    VXStream::setHostArrayReader(&VXStreamManager::readHostArray);
}
