/*
 * Fetches OpenCL device properties as text and writes failed calls to the debug output; a device
 * line comes from three separate string queries, so one that fails leaves only its own part empty.
 */
#include "streams/VXOpenCLPrivate.h"

#include <vector>

#include "graph/GFLog.h"
#include "graph/VXCLError.h"
#include "platform/Ks/core/KsFormat.h"

void VXCLDebugError(const char* function, const char* caller, cl_int error) {
    GFDebug("%s() called from \"%s\" returned error %i (\"%s\")", function, caller, static_cast<int>(error),
            CLErrorString(error));
}

std::string VXCLDeviceString(cl_device_id device, cl_device_info name, const char* caller) {
    size_t size = 0;
    cl_int error = clGetDeviceInfo(device, name, 0, nullptr, &size);
    if (error == CL_SUCCESS && size > 0) {
        // One byte more than the answer needs, already zero, so the text ends even if the driver
        // writes no terminator: a size of 5 gets 6 bytes.
        std::vector<char> text(size + 1, '\0');
        error = clGetDeviceInfo(device, name, size, text.data(), nullptr);
        if (error == CL_SUCCESS) return std::string(text.data());
    }
    // A successful answer of size 0 also comes here and gives an empty string without a report.
    if (error != CL_SUCCESS) VXCLDebugError("clGetDeviceInfo", caller, error);
    return {};
}

std::string VXCLDeviceLine(cl_device_id device, const char* caller) {
    std::string name = VXCLDeviceString(device, CL_DEVICE_NAME, caller);
    std::string vendor = VXCLDeviceString(device, CL_DEVICE_VENDOR, caller);
    std::string version = VXCLDeviceString(device, CL_DEVICE_VERSION, caller);
    return KsFormat(" %s %s, %s\n", name.c_str(), vendor.c_str(), version.c_str());
}
