#pragma once
// The floor pass: one small group per floor node of the scene. A reflecting floor first has the
// scene drawn mirrored across its plane into a colour and depth texture ("FLOOR: Render mirrored
// mesh"), then draws its own plane ("FLOOR: Draw plane") with its material program extended by a
// program-tree modifier that mixes the mirrored image in: by the floor's reflectivity, blurred and
// faded with the distance below the plane, dithered, and under the floor material's transparency.
// Without programs the plane draws its material and the mirrored image, faded by its own texture
// unit, is blended over it by the reflectivity, neither blurred nor dithered: those take samples
// and noise per pixel that only a program computes.
// The plane is re-centred on the point of view and sized to the camera's far distance every frame.
#include <cstdint>

#include "engine/renderer/TVXFXRenderPass.h"

struct TVXFloorBody;
using TVXFloor = RfInstanceOf<TVXFloorBody>;

// execute, copyRequiredOutputTargetSlots ("color-0", "depth-0").
extern const TVXFXRenderPassCallbacks kTVXFXRenderPassFloorCallbacks;

extern const char* const kTVXFXRenderPassFloorGroupName;     // "FLOOR group"
extern const char* const kTVXFXRenderPassFloorPlaneName;     // "FLOOR: Draw plane"
extern const char* const kTVXFXRenderPassFloorMirroredName;  // "FLOOR: Render mirrored mesh"
extern const char* const kTVXFXRenderPassFloorNode;          // "floorNode"
extern const char* const kTVXFXRenderPassFloorCopyNode;      // "floorCopyNode"
// The node whose renderer delegate lays the mirrored scene over the floor without programs.
extern const char* const kTVXFXRenderPassFloorReflectionNode;  // "floorReflectionNode"

// The group of the floor node; sample count 0 or 4 for the mirrored scene.
Ref<TVXFXRenderPass> TVXFXRenderPassCreateFloorPass(TVXFXRenderGraph* graph, TVXNode* floorNode, uint32_t sampleCount);

// The program hash character of the modifier's floor: bits 1 reflectivity > 0, 2 blur > 0, 4
// jittering > 0, 8 fall-off end ≠ 0, 16 fall-off start ≠ 0, 32 saved transparency ≠ 1, and 64 for
// any floor, so that no combination equals the character of programs made without a modifier;
// 0 without a floor.
char TVXFXFloorProgramHashCharacter(TVXFloor* floor);
// Whether the pass draws a floor whose program applies the material's transparency itself (a
// reflective, half-transparent floor drawn with programs): its colour is then premultiplied by
// that transparency and blends as such.
bool TVXFXFloorPassAppliesTransparency(TVXFXRenderPass* pass);

// Without programs, a floor's reflection fades out with the distance below its plane through a
// texture unit of its own (the last one) that the mirrored scene draws with: the unit, or −1 when
// the floor has no fall-off or no unit is free. The end undoes it.
int32_t TVXFXFloorBeginFixedFunctionFallOff(TVXEngineContext* engineContext, TVXNode* floorNode);
void TVXFXFloorEndFixedFunctionFallOff(TVXEngineContext* engineContext, int32_t unit);

// The fragment code the modifier adds for the floor: stage false the declarations, true the code
// appended to the main function. Empty unless the reflectivity is above 0.
std::string TVXFXFloorFragmentCode(TVXFloor* floor, bool stage);

// The half side of the floor's quad for a camera: zFar over the cosine of half the larger field of
// view (degrees), limited to the largest 32-bit float.
double TVXFXFloorHalfExtent(double zFar, double xFov, double yFov);
