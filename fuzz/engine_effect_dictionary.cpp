// The engine's readers of effects, common profiles and bind infos in scene documents: a
// dictionary with an "effect" and a "bindInfo" entry. Whatever the document holds, reading never
// crashes, and whatever reads is safe to use: the profile answers its opacity, images count and
// hash codes, copies into another effect, and writes back to a valid property list that reads
// again; a bind info reads back from what it writes with the same nine sets.
#include <cstdint>
#include <cstdlib>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXEffectCommonProfileBindInfo.h"
#include "engine/core/TVXLibrary.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "platform/Sys/SysLog.h"

namespace {

void useProfile(TVXEffectCommonProfile* p) {
    if (!p) return;
    TVXEffectCommonProfileIsOpaque(p);
    TVXEffectCommonProfileGetImagesCount(p);
    TVXEffectCommonProfileGetHashCode(p);
    for (uint32_t property = 0; property <= kTVXEffectPropertyCount; ++property) {
        TVXEffectCommonProfileGetEffectPropertyHashCode(p, property);
        TVXEffectCommonProfileContentIsOpaqueForEffectProperty(p, property);
        TVXEffectCommonProfileIsEffectPropertyEnabledForLightingModel(TVXEffectCommonProfileGetLightingModel(p),
                                                                      property);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The engine reports every refusal; the reports are not what is tested.
    static const bool quiet = (SysLogSetCaptureForTesting([](KsLogLevel, const std::string&) {}), true);
    (void)quiet;
    std::optional<KsValue> document = KsPropertyListSerialization::propertyListWithData(
        std::span<const uint8_t>(data, size), KsPropertyListMutability::Immutable);
    const KsDictionary* form = document ? document->getIfDictionary() : nullptr;
    if (!form) return 0;
    if (const KsValue* effectForm = form->find("effect")) {
        Ref<TVXLibrary> library = TVXLibraryCreate();
        Ref<TVXEffect> effect = TVXEffectCreate();
        Ref<KsError> error;
        if (TVXInitWithPropertyList(effect.get(), effectForm, nullptr, &error)) {
            TVXFinalizeDeserialization(effect.get(), library.get(), effectForm, &error);
            TVXEffectCommonProfile* profile = TVXEffectGetCommonProfile(effect.get());
            useProfile(profile);
            Ref<TVXEffect> copy = TVXEffectCreateCopy(effect.get());
            useProfile(TVXEffectGetCommonProfile(copy.get()));
            KsValue written = TVXCopyPropertyList(effect.get(), nullptr, nullptr, nullptr);
            if (!KsPropertyListSerialization::isValidPropertyList(written, KsPropertyListFormat::Binary)) std::abort();
            // A model without a name writes no profile; any profile written must read again.
            if (written.isDictionary() && written.getIfDictionary()->find("commonProfile") &&
                !TVXInitWithPropertyList(TVXEffectCreate().get(), &written, nullptr, &error))
                std::abort();
        }
    }
    if (const KsValue* bindForm = form->find("bindInfo")) {
        Ref<TVXEffectCommonProfileBindInfo> bindInfo = TVXEffectCommonProfileBindInfoCreate();
        Ref<KsError> error;
        if (TVXInitWithPropertyList(bindInfo.get(), bindForm, nullptr, &error)) {
            KsValue written = TVXCopyPropertyList(bindInfo.get(), nullptr, nullptr, nullptr);
            Ref<TVXEffectCommonProfileBindInfo> again = TVXEffectCommonProfileBindInfoCreate();
            if (!TVXInitWithPropertyList(again.get(), &written, nullptr, &error) ||
                !TVXEffectCommonProfileBindInfoIsEqual(again.get(), bindInfo.get()))
                std::abort();
        }
    }
    return 0;
}
