#pragma once
// What the view and the layer share.

#include <vector>

#include "platform/Ks/core/KsValue.h"
#include "scene/VXKMV_HitTestResult.h"
#include "scene/VXKMV_Renderer.h"
#include "scene/VXKMV_Scene.h"

// The renderer's hit test at a point of a host of that size; the options' Boolean and number
// entries become the engine's flags.
std::vector<Ref<VXKMV_HitTestResult>> VXKMV_HostHitTest(VXKMV_Renderer* renderer, DyPoint point, DySize size,
                                                        const KsDictionary* options);

// Whether the scene's animation manager holds an animation timed by the system clock.
bool VXKMV_SceneHasSystemTimeAnimation(VXKMV_Scene* scene);
