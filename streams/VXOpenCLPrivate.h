#pragma once
// Reporting and device queries shared by the OpenCL classes.
#include <string>

#include "streams/VXOpenCL.h"

// Writes "%s() called from \"%s\" returned error %i (\"%s\")" to the debug output: what a failing
// OpenCL call reports when debugging is on.
void VXCLDebugError(const char* function, const char* caller, cl_int error);

// A string property of a device, asked for its length first; empty when a query fails (and
// reported through VXCLDebugError with `caller`).
std::string VXCLDeviceString(cl_device_id device, cl_device_info name, const char* caller);

// A fixed-size property of a device; 0 when the query fails (and reported).
template <class T>
T VXCLDeviceValue(cl_device_id device, cl_device_info name, const char* caller) {
    T value{};
    cl_int error = clGetDeviceInfo(device, name, sizeof(T), &value, nullptr);
    if (error != CL_SUCCESS) {
        VXCLDebugError("clGetDeviceInfo", caller, error);
        return T{};
    }
    return value;
}

// " %s %s, %s\n" with the device's name, vendor and version: one line of a device menu.
std::string VXCLDeviceLine(cl_device_id device, const char* caller);
