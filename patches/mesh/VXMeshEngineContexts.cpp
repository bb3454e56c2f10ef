// The 3-D engine contexts of OpenGL contexts: one per root context, with the fixed pipeline
// forced, and one shared with it per context of a thread. Installed when the library's classes
// are first defined, so that the stream and image providers of engine data find an engine
// context on any OpenGL context.
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXRendererContext.h"
#include "render/VXZGLContext.h"

namespace {

TVXEngineContext* engineOf(KsObject* object) { return dynamic_cast<TVXEngineContext*>(object); }

class VXMeshEngineContexts final : public VXZGLEngineContextProvider {
public:
    Ref<KsObject> createEngineContext(const KsDictionary& options) override {
        return Ref<KsObject>(VXTVX_EngineContextCreateWithOptions(&options));
    }
    Ref<KsObject> createSharedEngineContext(KsObject* engineContext, const KsDictionary& options) override {
        TVXEngineContext* engine = engineOf(engineContext);
        return engine ? Ref<KsObject>(VXTVX_EngineContextCreateSharedContextWithOptions(engine, &options)) : nullptr;
    }
    void setGLContext(KsObject* engineContext, ZGLContextObj context) override {
        if (TVXEngineContext* engine = engineOf(engineContext)) VXTVX_EngineContextSetGLContext(engine, context);
    }
    void setEnableRestrictedMaterialProperties(KsObject* engineContext, bool enable) override {
        if (TVXEngineContext* engine = engineOf(engineContext))
            VXTVX_RendererContextSetEnableRestrictedMaterialProperties(engine->rendererContext, enable);
    }
    void cleanup(KsObject* engineContext) override {
        if (TVXEngineContext* engine = engineOf(engineContext)) VXTVX_EngineContextCleanup(engine);
    }
};

void VXMeshInstallEngineContextProvider() {
    static VXMeshEngineContexts* contexts = new VXMeshEngineContexts;
    VXZGLContextSetEngineContextProvider(contexts);
}
KS_REGISTER_INSTALLER(VXMeshInstallEngineContextProvider)

}  // namespace
