#pragma once
// What the view and the layer share.

#include <vector>

#include "platform/Ks/core/KsValue.h"
#include "platform/Ks/url/KsURL.h"
#include "platform/Rf/RfDictionary.h"
#include "scene/VXKMV_HitTestResult.h"
#include "scene/VXKMV_Renderer.h"
#include "scene/VXKMV_Scene.h"

// The renderer's hit test at a point of a host of that size; the options' Boolean and number
// entries become the engine's flags.
std::vector<Ref<VXKMV_HitTestResult>> VXKMV_HostHitTest(VXKMV_Renderer* renderer, DyPoint point, DySize size,
                                                        const KsDictionary* options);

// Whether the scene's animation manager holds an animation timed by the system clock.
bool VXKMV_SceneHasSystemTimeAnimation(VXKMV_Scene* scene);

// The scene bindings "url" (a URL) and "path" (a string): the class of the value each carries,
// empty for other names.
std::string VXKMV_SceneBindingValueClass(const std::string& binding);
// The URL a bound value names: a URL itself, or a non-empty string as a file path; null otherwise.
Ref<KsURL> VXKMV_BindingURL(const KsValue& value);
// A scene read from a URL with the given options, or null (the reason is logged).
Ref<VXKMV_Scene> VXKMV_SceneWithURL(const KsURL* url, RfDictionaryRef options);
// The scene a bound value names, or null (for a value naming no URL or a file that does not load).
Ref<VXKMV_Scene> VXKMV_SceneForBindingValue(const KsValue& value);

// The scripting names the view and the layer share: the class of an object-valued property
// ("scene", "delegate", "pointOfView"; empty for others), the engine base type of a property (6
// "currentTime", 3 the Booleans, 5 the objects, 0 otherwise), and the selectors they expose
// (`play`, `pause` and `stop`; every other one is excluded).
std::string VXKMV_SceneHostScriptType(const std::string& key);
int VXKMV_SceneHostScriptBaseType(const std::string& key);
bool VXKMV_SceneHostSelectorExcluded(const std::string& selector);
// Every key not in the class's list is excluded.
bool VXKMV_ScriptKeyExcluded(const std::vector<std::string>& keys, const std::string& key);
