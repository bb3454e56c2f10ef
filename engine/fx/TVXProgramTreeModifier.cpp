/*
 * Implements two runtime object types that let other code step into drawing. A modifier holds a
 * table of optional hooks and one retained object; the functions here store these and hand them
 * back but call no hook. A delegate pairs a render function with a plain pointer and calls that
 * function on request.
 */
#include "engine/fx/TVXProgramTreeModifier.h"

namespace {

void modifierFinalize(RfTypeRef object) {
    TVXProgramTreeModifier* m = TVXSelf<TVXProgramTreeModifier>(object);
    TVXRelease(m->userInfo);
    m->userInfo = nullptr;
}
Ref<RfString> modifierDescription(RfTypeRef, RfDictionaryRef) {
    return RfStringCreateWithText("<TVXProgramTreeModifier>");
}
const TVXTypeRecord kModifierClass = {0,       "TVXProgramTreeModifier", nullptr, nullptr, modifierFinalize, nullptr,
                                      nullptr, modifierDescription,      nullptr};

Ref<RfString> delegateDescription(RfTypeRef, RfDictionaryRef) {
    return RfStringCreateWithText("<TVXRendererDelegate>");
}
// The finalizer entry stays null because a delegate keeps its user info as a raw pointer and owns
// nothing to release.
const TVXTypeRecord kDelegateClass = {0,       "TVXRendererDelegate", nullptr, nullptr, nullptr, nullptr,
                                      nullptr, delegateDescription,   nullptr};

}  // namespace

RfTypeID TVXProgramTreeModifierGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kModifierClass);
}

Ref<TVXProgramTreeModifier> TVXProgramTreeModifierCreate() {
    return TVXTypeCreateInstance<TVXProgramTreeModifierBody>(TVXProgramTreeModifierGetTypeID());
}

void TVXProgramTreeModifierSetCallbacks(TVXProgramTreeModifier* m, const TVXProgramTreeModifierCallbacks* callbacks) {
    if (TVX_CHECK_ARGUMENT(m)) m->callbacks = callbacks ? *callbacks : TVXProgramTreeModifierCallbacks{};
}

// The pointer leads into the modifier itself, so writing through it changes the live hooks, and it
// must not outlive the modifier.
TVXProgramTreeModifierCallbacks* TVXProgramTreeModifierGetCallbacks(TVXProgramTreeModifier* m) {
    return TVX_CHECK_ARGUMENT(m) ? &m->callbacks : nullptr;
}

void TVXProgramTreeModifierSetUserInfo(TVXProgramTreeModifier* m, RfTypeRef userInfo) {
    if (!TVX_CHECK_ARGUMENT(m) || m->userInfo == userInfo) return;
    // Retaining first matters when the old object holds the last reference to the new one:
    // releasing first could destroy both.
    TVXRetain(userInfo);
    TVXRelease(m->userInfo);
    m->userInfo = userInfo;
}

RfTypeRef TVXProgramTreeModifierGetUserInfo(TVXProgramTreeModifier* m) {
    return TVX_CHECK_ARGUMENT(m) ? m->userInfo : nullptr;
}

RfTypeID TVXRendererDelegateGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kDelegateClass);
}

Ref<TVXRendererDelegate> TVXRendererDelegateCreate(TVXRendererDelegateRenderCallback render, uint32_t transparencyMode,
                                                   void* userInfo) {
    // The result is not used, so if the check returns, a delegate is still made and firing it does
    // nothing.
    TVX_ASSERT_TEXT("render", render, "null argument");
    Ref<TVXRendererDelegate> d = TVXTypeCreateInstance<TVXRendererDelegateBody>(TVXRendererDelegateGetTypeID());
    if (!d) return nullptr;
    d->render = render;
    d->transparencyMode = transparencyMode;
    d->userInfo = userInfo;
    return d;
}

void TVXRendererDelegateFireWithNode(TVXRendererDelegate* d, TVXEngineContext* engineContext, TVXNode* node,
                                     TVXFXRenderPass* pass) {
    if (TVX_CHECK_ARGUMENT(d) && d->render) d->render(engineContext, node, d->userInfo, pass);
}

uint32_t TVXRendererDelegateGetTransparencyMode(TVXRendererDelegate* d) {
    // The 0 for a null delegate differs from kTVXRendererDelegateOpaque (2), so it reads as
    // transparent.
    return TVX_CHECK_ARGUMENT(d) ? d->transparencyMode : 0;
}
