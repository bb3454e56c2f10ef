#pragma once
// Basic definitions every file of the library may include.

#if defined(__GNUC__)
#define VX_EXPORT __attribute__((visibility("default")))
#define VX_HIDDEN __attribute__((visibility("hidden")))
#else
#define VX_EXPORT
#define VX_HIDDEN
#endif

#define VX_EXTERN_C_BEGIN extern "C" {
#define VX_EXTERN_C_END }
