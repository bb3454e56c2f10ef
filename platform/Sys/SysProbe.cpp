#include "platform/Sys/SysProbe.h"

// The probe semaphores: tracers find them through the probe notes and increment them while they
// are attached.
extern "C" {
__attribute__((section(".probes"))) volatile unsigned short Vexilo_composition_frame_nextexecution_semaphore = 0;
__attribute__((section(".probes"))) volatile unsigned short Vexilo_composition_frame_rendered_semaphore = 0;
__attribute__((section(".probes"))) volatile unsigned short Vexilo_patch_frame_rendered_semaphore = 0;
}

void SysProbeCompositionFrameNextExecution(const char* text, int32_t value) {
    VX_PROBE(composition_frame_nextexecution, text, value);
}

void SysProbeCompositionFrameRendered(const char* text, int32_t value) {
    VX_PROBE(composition_frame_rendered, text, value);
}

void SysProbePatchFrameRendered(const char* text, int32_t value) { VX_PROBE(patch_frame_rendered, text, value); }
