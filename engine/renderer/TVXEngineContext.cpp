#include "engine/renderer/TVXEngineContext.h"

namespace {

template <class T>
void assignRetained(T*& field, T* value) {
    if (field == value) return;
    TVXRetain(value);
    TVXRelease(field);
    field = value;
}

void engineContextFinalize(RfTypeRef object) {
    TVXEngineContext* c = TVXSelf<TVXEngineContext>(object);
    TVXRelease(c->fxContext);
    TVXRelease(c->rendererContext);
    c->fxContext = nullptr;
    c->rendererContext = nullptr;
}

Ref<RfString> engineContextDescription(RfTypeRef, RfDictionaryRef) {
    return RfStringCreateWithText("<TVXEngineContext>");
}

const TVXTypeRecord kEngineContextClass = {0,       "TVXEngineContext",       nullptr,
                                           nullptr, engineContextFinalize,    nullptr,
                                           nullptr, engineContextDescription, nullptr};

}  // namespace

RfTypeID TVXEngineContextGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kEngineContextClass);
}

Ref<TVXEngineContext> VXTVX_EngineContextCreateWithOptions(const KsDictionary* options) {
    Ref<TVXEngineContext> c = TVXTypeCreateInstance<TVXEngineContextBody>(TVXEngineContextGetTypeID());
    if (!c) return nullptr;
    c->rendererContext = TVXRendererContextCreateWithOptions(options).leak();
    c->fxContext = TVXFXContextCreate().leak();
    return c;
}

Ref<TVXEngineContext> VXTVX_EngineContextCreate() { return VXTVX_EngineContextCreateWithOptions(nullptr); }

Ref<TVXEngineContext> VXTVX_EngineContextCreateWithGLContext(ZGLContextObj glContext) {
    Ref<TVXEngineContext> c = VXTVX_EngineContextCreate();
    if (c && c->rendererContext) TVXRendererContextSetGLContext(c->rendererContext, glContext);
    return c;
}

TVXRendererContext* VXTVX_EngineContextGetRendererContext(TVXEngineContext* c) {
    return TVX_CHECK_ARGUMENT(c) ? c->rendererContext : nullptr;
}

void TVXEngineContextSetRendererContext(TVXEngineContext* c, TVXRendererContext* rendererContext) {
    if (TVX_CHECK_ARGUMENT(c)) assignRetained(c->rendererContext, rendererContext);
}

TVXFXContext* TVXEngineContextGetFXContext(TVXEngineContext* c) {
    return TVX_CHECK_ARGUMENT(c) ? c->fxContext : nullptr;
}

void TVXEngineContextSetFXContext(TVXEngineContext* c, TVXFXContext* fxContext) {
    if (TVX_CHECK_ARGUMENT(c)) assignRetained(c->fxContext, fxContext);
}
