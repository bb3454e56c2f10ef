#include "engine/renderer/TVXFXRenderPassInputs.h"

const char* const kTVXFXRenderPassRootNode = "rootNode";
const char* const kTVXFXRenderPassPointOfView = "pointOfView";
const char* const kTVXFXRenderPassMirrorNode = "mirrorNode";
const char* const kTVXFXRenderPassNoJittering = "noJittering";

RfTypeRef TVXFXRenderPassGetInputNamed(TVXFXRenderPass* pass, const char* name) {
    if (!pass || !name) return nullptr;
    return TVXFXRenderPassGetInput(pass, RfStringCreateWithText(name).get());
}

TVXFXRenderPass* TVXFXGetDefaultRenderPass() {
    // Kept for the process: drawing may ask for it until the very end.
    static TVXFXRenderPass* const pass = TVXFXRenderPassCreate().leak();
    return pass;
}
