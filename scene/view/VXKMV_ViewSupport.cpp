/*
 * Answers a host's hit tests, loads its scenes and looks up its scripting names with free
 * functions that keep no state between calls. A bound value goes first through VXKMV_BindingURL,
 * which yields a URL or null, and then through VXKMV_SceneWithURL, which opens a scene source and
 * asks it for the scene; VXKMV_SceneForBindingValue chains the two and stops at a null URL. The
 * string functions compare exact, case-sensitive names and fall back to an empty string, 0 or
 * exclusion for a name they do not list.
 */
#include "scene/view/VXKMV_ViewSupport.h"

#include <algorithm>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/core/TVXScene.h"
#include "platform/Rf/RfDictionary.h"
#include "platform/Rf/RfValue.h"
#include "scene/VXKMV_KitUtilities.h"
#include "scene/VXKMV_SceneSource.h"
#include "scene/VXKMV_Wrapper.h"

std::vector<Ref<VXKMV_HitTestResult>> VXKMV_HostHitTest(VXKMV_Renderer* renderer, DyPoint point, DySize size,
                                                        const KsDictionary* options) {
    Ref<RfDictionary> rf = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                     &kRfTypeDictionaryValueCallBacks);
    // Null options are allowed and give the engine an empty dictionary. Entries of other types,
    // such as strings, are skipped.
    if (options)
        for (const auto& [key, value] : *options)
            if (value.isBool() || value.isNumber())
                rf->set(RfStringCreateWithText(key).get(), RfBooleanGetShared(value.boolValue()));
    return renderer->hitTest(point.x, point.y, size.width, size.height, rf.get())
        .value_or(std::vector<Ref<VXKMV_HitTestResult>>{});
}

bool VXKMV_SceneHasSystemTimeAnimation(VXKMV_Scene* scene) {
    TVXScene* ref = scene ? scene->sceneRef() : nullptr;
    if (!ref) return false;
    // Held until the function returns, so the manager is both fetched and queried under the
    // scene's lock.
    VXKMV_SceneLocker hold(ref);
    RfTypeRef m = TVXSceneGetAnimationManager(ref);
    // The manager arrives untyped; the cast below relies on this check.
    if (!m || RfGetTypeID(m) != TVXAnimationManagerGetTypeID()) return false;
    return TVXAnimationManagerContainsSystemTimeBasedAnimation(
        static_cast<TVXAnimationManager*>(const_cast<KsObject*>(m)));
}

std::string VXKMV_SceneBindingValueClass(const std::string& binding) {
    if (binding == "url") return "KsURL";
    if (binding == "path") return "KsString";
    return {};
}

Ref<KsURL> VXKMV_BindingURL(const KsValue& value) {
    if (auto* u = value.getIfObject<KsURL>()) return Ref<KsURL>(u);
    if (value.isString() && !value.stringValue().empty()) return KsURL::fileURLWithPath(value.stringValue());
    return nullptr;
}

Ref<VXKMV_Scene> VXKMV_SceneWithURL(const KsURL* url, RfDictionaryRef options) {
    Ref<VXKMV_SceneSource> source = VXKMV_SceneSource::sceneSourceWithURL(url, options);
    if (!source) return nullptr;
    Ref<KsError> error;
    Ref<VXKMV_Scene> scene = source->sceneWithOptions(options, &error);
    if (!scene && error) VXKMV_LOG_ERR("can't load scene: %@", static_cast<const KsObject*>(error.get()));
    return scene;
}

std::string VXKMV_SceneHostScriptType(const std::string& key) {
    if (key == "scene") return "VXKMV_Scene";
    if (key == "delegate") return "KsObject";
    if (key == "pointOfView") return "VXKMV_Node";
    return {};
}

int VXKMV_SceneHostScriptBaseType(const std::string& key) {
    if (key == "currentTime") return 6;
    if (key == "playing" || key == "isPlaying" || key == "loops") return 3;
    if (key == "backgroundColor" || key == "scene" || key == "delegate" || key == "pointOfView") return 5;
    return 0;
}

bool VXKMV_SceneHostSelectorExcluded(const std::string& selector) {
    return !(selector == "play" || selector == "pause" || selector == "stop");
}

Ref<VXKMV_Scene> VXKMV_SceneForBindingValue(const KsValue& value) {
    Ref<KsURL> url = VXKMV_BindingURL(value);
    return url ? VXKMV_SceneWithURL(url.get(), nullptr) : nullptr;
}

// True means hidden: with the keys {"a"}, "a" gives false and "b" true. An empty list excludes
// every key.
bool VXKMV_ScriptKeyExcluded(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) == keys.end();
}
