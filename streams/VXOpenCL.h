#pragma once
// The OpenCL interface the library is written against: version 1.2 of the API through the ICD
// loader, so that every vendor's platform (PoCL's CPU device among them) answers.
#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>
