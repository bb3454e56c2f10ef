// The class registrar of the image pipeline: defines the class records of its images, providers,
// caches and ports, so that they are found by name.
#include "image/VXCache.h"
#include "image/VXConverter_Drawry.h"
#include "image/VXExporter_Framely.h"
#include "image/VXImage.h"
#include "image/VXImageBufferConverter.h"
#include "image/VXImageConversionSequence.h"
#include "image/VXImageExporter.h"
#include "image/VXImageOvalis.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImagePort.h"
#include "image/VXProvider_Drawry.h"
#include "image/VXProvider_Framely.h"
#include "image/VXProvider_Glyphery.h"
#include "runtime/VXOvalis.h"

// The results of the staticClass calls are dropped, since the calls matter for the class records
// they define. A class added to the pipeline needs a line of its own here for this registrar to
// define its record.
void VXRegisterImageClasses() {
    VXImage::staticClass();
    VXImageProvider::staticClass();
    VXCroppedImageProvider::staticClass();
    VXImageBufferProvider::staticClass();
    VXImageExporter::staticClass();
    VXImageBufferConverter::staticClass();
    VXBasicImageBufferConverter::staticClass();
    VXConverter_YUV422::staticClass();
    VXConverter_XRGB::staticClass();
    VXConverter_PixmorphLib::staticClass();
    VXConverter_OpenGL::staticClass();
    VXConverter_Drawry::staticClass();
    VXImageConversionSequence::staticClass();
    VXCache::staticClass();
    VXImagePort::staticClass();
    VXProvider_Drawry::staticClass();
    VXExporter_Drawry::staticClass();
    VXCroppedProvider_Drawry::staticClass();
    VXProvider_Framely::staticClass();
    VXExporter_Framely::staticClass();
    VXProvider_Glyphery::staticClass();
    VXCroppedProvider_Glyphery::staticClass();
    VXMultiplexerImagePort::staticClass();
    // The hooks let the runtime's Ovalis code reach these two image functions through pointers.
    VXOvalisImageHooks hooks;
    hooks.registerPixelFormats = &VXImageRegisterHostPixelFormats;
    hooks.setAllocationCallbacks = &VXImagePixelBufferSetAllocationCallbacks;
    // Both pointers are set before the struct is handed over. The struct itself is a local that
    // ends with this call, but the functions it points to last as long as the program.
    VXOvalisSetImageHooks(hooks);
}
