#pragma once
// A port's value in a representation named by a type string, for the typed reads of the renderer,
// the playback view and the compositing layer (installed as render/'s VXGetPortValue):
//
//   Boolean, index and number ports  "KsNumber"       the value
//   string ports                     "KsString"       the text
//   colour ports                     "KsColor"        the value (a boxed 4-vector)
//                                    "DyColor"        a 2-D drawing colour in generic RGB
//                                    "FmColor"        a filter colour in generic RGB
//   image ports                      "VXImage"        the lazy image itself
//                                    "KsImage", "KsBitmapImageRep", "FmImage", "DyImage",
//                                    "FyOpenGLBuffer", "FyPixelBuffer"
//                                                     made by the context's image manager
//   structure ports                  "VXStructure"    the structure itself
//                                    "KsDictionary", "KsArray"  its two plain forms
//
// Any other pair answers null; nothing raises. A published port answers as the port it publishes.
// Before an image conversion on an OpenGL context, the image manager's OpenGL context of the
// calling thread moves to the rendering context's virtual screen and the OpenCL context to the
// stream manager's best device, both put back afterwards; the switch holds the root patch's lock,
// which frames hold while they render.

#include <string>

#include "platform/Ks/core/KsValue.h"
#include "streams/VXCLContext.h"

class VXGraphicsContext;
class VXImageManager;
class VXPort;
class VXStreamManager;
class VXZGLContext;

KsValue GetPortValue(VXPort* port, const std::string& type, VXGraphicsContext* context);

// For its lifetime, the image manager's OpenGL context of the calling thread sits on the virtual
// screen of `screenOf` and the stream manager's OpenCL context on the manager's best device; both
// go back when it ends. A screen the manager's context refuses leaves it where it was; any null
// argument leaves its half alone.
class VXScopedDeviceAlignment {
public:
    VXScopedDeviceAlignment(VXImageManager* manager, VXZGLContext* screenOf, VXStreamManager* streams);
    ~VXScopedDeviceAlignment();
    VXScopedDeviceAlignment(const VXScopedDeviceAlignment&) = delete;
    VXScopedDeviceAlignment& operator=(const VXScopedDeviceAlignment&) = delete;

private:
    VXZGLContext* managerGL_ = nullptr;
    uint64_t previousScreen_ = 0;
    bool screenMoved_ = false;
    VXCLContext* cl_ = nullptr;
    cl_device_id previousDevice_ = nullptr;
    bool deviceChanged_ = false;
};
