#pragma once
// Helpers of the suites that compute: OpenCL is PoCL's CPU device through the ICD loader, and a
// test fails, with the reason, when no platform answers. (The test main gives PoCL its kernel
// cache in the build folder.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "streams/VXOpenCL.h"

namespace vxtest {

// The first platform's CPU devices; empty when there is no platform.
inline std::vector<cl_device_id> cpuDevices(std::string* reason) {
    cl_platform_id platform = nullptr;
    cl_uint count = 0;
    cl_int error = clGetPlatformIDs(1, &platform, &count);
    if (error != CL_SUCCESS || count == 0) {
        *reason = "clGetPlatformIDs answered " + std::to_string(error);
        return {};
    }
    cl_uint devices = 0;
    error = clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 0, nullptr, &devices);
    if (error != CL_SUCCESS || devices == 0) {
        *reason = "clGetDeviceIDs answered " + std::to_string(error);
        return {};
    }
    std::vector<cl_device_id> list(devices);
    clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, devices, list.data(), nullptr);
    return list;
}

// A context on the given devices; the caller releases it.
inline cl_context contextOn(const std::vector<cl_device_id>& devices) {
    cl_int error = CL_SUCCESS;
    return clCreateContext(nullptr, cl_uint(devices.size()), devices.data(), nullptr, nullptr, &error);
}

inline cl_uint referenceCount(cl_context context) {
    cl_uint count = 0;
    clGetContextInfo(context, CL_CONTEXT_REFERENCE_COUNT, sizeof count, &count, nullptr);
    return count;
}

// Asserts (fatally, in the calling test) that an OpenCL CPU device answers, and fills `devices`.
#define VX_ASSERT_CL_DEVICES(devices)                                                \
    do {                                                                             \
        std::string vxReason;                                                        \
        devices = vxtest::cpuDevices(&vxReason);                                     \
        ASSERT_FALSE(devices.empty()) << "No OpenCL platform answers: " << vxReason; \
    } while (0)

}  // namespace vxtest
