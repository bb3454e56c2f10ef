/*
 * Picks the program for one element in one pass. An attached program wins; otherwise the hash-code
 * record for that pass is found or made, brought up to date with the current lights, mesh,
 * material and opacity, and given to the engine context to evaluate. When nothing is to be
 * generated, a record kept for that pass is dropped.
 */
#include "engine/renderer/TVXRendererElementPrograms.h"

#include "engine/fx/TVXProgramTreeModifier.h"
#include "engine/renderer/TVXFXRenderPass.h"
#include "engine/renderer/TVXGLSLProfileParameters.h"

namespace {
TVXRendererElementProgramHashCode* recordFor(TVXRendererElement* r, TVXFXRenderPass* pass) {
    return pass ? TVXRendererElementGetProgramHashCodeForRenderPass(r, pass) : r->passlessProgramHashCode.get();
}
void storeRecord(TVXRendererElement* r, TVXFXRenderPass* pass, TVXRendererElementProgramHashCode* record) {
    if (pass)
        TVXRendererElementSetProgramHashCodeForRenderPass(r, pass, record);
    else
        r->passlessProgramHashCode = Ref<TVXRendererElementProgramHashCode>(record);
}
}  // namespace

RfTypeRef TVXRendererElementGetProgramForRenderPass(TVXRendererElement* r, TVXEngineContext* e,
                                                    TVXEngineIterationContext* c, TVXFXRenderPass* pass) {
    if (!TVX_ASSERT_TEXT("rendererElement", r, "null argument") || !TVX_CHECK_ARGUMENT(e)) return nullptr;
    // A pass that replaces the material of opaque elements (normals, depth) draws them with the
    // program of its own profile.
    RfTypeRef profile = TVXRendererElementGetProfileForRenderPass(r, pass);
    TVXEffectCommonProfile* common = TVXObjectCast<TVXEffectCommonProfile>(profile);
    RfTypeRef program = nullptr;
    if (common) {
        program = TVXEffectCommonProfileGetAttachedProgram(common);
        // A renderer value of zero skips generation, so a common profile without an attached
        // program then yields none.
        if (!program && e->rendererContext && TVXRendererContextGetRenderer(e->rendererContext)) {
            TVXRendererElementProgramHashCode* record = recordFor(r, pass);
            if (!record) {
                Ref<TVXRendererElementProgramHashCode> made = TVXRendererElementProgramHashCodeCreate();
                if (!made) return nullptr;
                // The element has to hold the record before this block ends: made gives up its
                // reference there, while record is still used below.
                storeRecord(r, pass, made.get());
                record = made.get();
            }
            // Has to precede the update below, which would otherwise go by the hash of the old
            // lights.
            if (c && c->lightsChanged) TVXRendererElementProgramHashCodeInvalidateLightsHash(record);
            TVXNode* node = TVXRendererElementGetNode(r);
            // The record's own check of the opacity runs on every call: the world opacity of an
            // animated node changes without invalidating anything.
            Ref<RfArray> lights = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
            if (const std::vector<Ref<TVXNode>>* listed = TVXEngineContextGetLights(e))
                for (const Ref<TVXNode>& light : *listed) RfArrayAppendValue(lights.get(), light.get());
            // On failure the record stays with the element, so the next call tries again with it.
            if (!TVXRendererElementProgramHashCodeUpdateHashCode(
                    record, e, node, TVXRendererElementGetMesh(r), common, r->bindInfo, lights.get(),
                    pass ? TVXFXRenderPassGetProgramTreeModifier(pass) : nullptr,
                    node ? TVXNodeGetWorldAlpha(node) : 1))
                return nullptr;
            return TVXEngineContextEvaluateProgramWithHashCode(e, record, common);
        }
    }
    if (auto* glsl = TVXObjectCast<TVXFXGLSLProfile>(profile)) program = TVXGLSLProfileEvaluateRendererElement(r, glsl);
    // A record found here is left from an earlier call that went the generated way; a later need
    // starts from a new one.
    if (recordFor(r, pass)) storeRecord(r, pass, nullptr);
    return program;
}
