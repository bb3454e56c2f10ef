#pragma once
// Static tracing probes of provider "Vexilo", each carrying one C string and one 32-bit integer:
//   composition_frame_nextexecution, composition_frame_rendered, patch_frame_rendered.
// Each probe has a semaphore that a tracer raises when it attaches, so callers compute the
// arguments only while one listens:
//
//   if (VX_PROBE_ENABLED(patch_frame_rendered))
//       VX_PROBE(patch_frame_rendered, path.c_str(), SysProbeDuration(ns));
//
// With no tracer attached a probe costs one load and a branch; the probe site itself is a no-op.

#include <cstdint>

#include "platform/Ks/core/KsBase.h"

#ifndef _SDT_HAS_SEMAPHORES
#define _SDT_HAS_SEMAPHORES 1
#endif
#include <sys/sdt.h>

extern "C" {
VX_HIDDEN extern volatile unsigned short Vexilo_composition_frame_nextexecution_semaphore;
VX_HIDDEN extern volatile unsigned short Vexilo_composition_frame_rendered_semaphore;
VX_HIDDEN extern volatile unsigned short Vexilo_patch_frame_rendered_semaphore;
}

#define VX_PROBE_ENABLED(name) __builtin_expect(Vexilo_##name##_semaphore != 0, 0)
#define VX_PROBE(name, text, value) \
    STAP_PROBE2(Vexilo, name, static_cast<const char*>(text), static_cast<int32_t>(value))

// A duration in nanoseconds as the probes carry it: saturated to the 32-bit range.
inline int32_t SysProbeDuration(int64_t nanoseconds) {
    if (nanoseconds > INT32_MAX) return INT32_MAX;
    if (nanoseconds < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(nanoseconds);
}

// The probe sites as functions, for callers that test VX_PROBE_ENABLED first.
void SysProbeCompositionFrameNextExecution(const char* text, int32_t value);
void SysProbeCompositionFrameRendered(const char* text, int32_t value);
void SysProbePatchFrameRendered(const char* text, int32_t value);
