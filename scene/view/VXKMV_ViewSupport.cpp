#include "scene/view/VXKMV_ViewSupport.h"

#include "engine/animation/TVXAnimationManager.h"
#include "engine/core/TVXScene.h"
#include "platform/Rf/RfDictionary.h"
#include "platform/Rf/RfValue.h"
#include "scene/VXKMV_Wrapper.h"

std::vector<Ref<VXKMV_HitTestResult>> VXKMV_HostHitTest(VXKMV_Renderer* renderer, DyPoint point, DySize size,
                                                        const KsDictionary* options) {
    Ref<RfDictionary> rf = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                     &kRfTypeDictionaryValueCallBacks);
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
    VXKMV_SceneLocker hold(ref);
    RfTypeRef m = TVXSceneGetAnimationManager(ref);
    if (!m || RfGetTypeID(m) != TVXAnimationManagerGetTypeID()) return false;
    return TVXAnimationManagerContainsSystemTimeBasedAnimation(
        static_cast<TVXAnimationManager*>(const_cast<KsObject*>(m)));
}
