/*
 * Binds a node's light map for one draw and gives its texture unit back afterwards. Installing
 * first looks up everything that can be absent and returns false with the state untouched; after
 * that it takes a record, sets the uniform and vertex attribute, binds the texture and returns
 * true. The records work as a stack whose count is also the next texture unit, so a release must
 * follow an install that returned true, before records taken earlier are given up.
 */
#include "engine/renderer/TVXRendererElementLightMap.h"

#include <algorithm>

#include "engine/core/TVXImage.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXRendererContextBuffers.h"
#include "engine/renderer/TVXRendererContextTextureBinding.h"
#include "engine/renderer/TVXResourceManager.h"

#include <epoxy/gl.h>

bool TVXRendererElementStateInstallLightMap(TVXRendererElementState* s, TVXRendererElement* r, TVXEngineContext* e,
                                            TVXFXGLSLProgramObject* program) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(r) || !TVX_CHECK_ARGUMENT(e) || !program || !e->rendererContext)
        return false;
    TVXNode* node = TVXRendererElementGetNode(r);
    auto* info = node ? TVXObjectCast<RfDictionary>(TVXNodeGetAttribute(node, kTVXLightmapInfoKey)) : nullptr;
    if (!info) return false;
    auto* image = static_cast<RfTypeRef>(RfDictionaryGetValueForStringKey(info, "image"));
    if (!image || RfGetTypeID(image) != VXTVX_ImageGetTypeID()) return false;
    auto* profile = TVXObjectCast<TVXEffectCommonProfile>(TVXRendererElementGetProfileForRenderPass(r, nullptr));
    TVXMesh* mesh = TVXRendererElementGetMesh(r);
    if (!profile || !mesh || s->records.count >= kTVXTextureUnitRecordCount) return false;
    const int64_t sets = TVXMeshGetSourcesCountForSemantic(mesh, kTVXMeshSourceSemanticTexcoord);
    // Leaving here on zero sets also keeps the clamp below valid, as its upper bound would
    // otherwise be -1, under its lower bound.
    if (sets == 0) return false;
    int64_t set = 1;
    RfNumberGetValue(static_cast<RfTypeRef>(RfDictionaryGetValueForStringKey(info, "uv_set")), kRfNumberSInt64Type,
                     &set);
    // With one set the default 1 becomes 0; with three sets a "uv_set" of 7 becomes 2 and -1
    // becomes 0.
    set = std::clamp<int64_t>(set, 0, sets - 1);
    TVXMeshSource* source = TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticTexcoord, set);
    if (!source) return false;
    TVXRendererContext* rc = e->rendererContext;
    TVXResourceManager* manager = TVXEngineContextGetResourceManager(e);
    auto* sampler = TVXObjectCast<TVXTextureSampler>(TVXEffectCommonProfileGetTextureSampler(profile, 2));
    TVXTexture* texture =
        manager ? TVXResourceManagerMakeImageResident(manager, TVXSelf<TVXImage>(image), sampler, rc) : nullptr;
    if (!texture) return false;

    // The count before the increment serves as record index and texture unit alike: with two
    // records in use the light map gets unit 2 and the count becomes 3.
    const uint32_t unit = s->records.count++;
    TVXTextureUnitRecord& record = s->records.records[unit];
    record.effectSlot = 6;
    record.inputSet = int32_t(set);
    record.unit = unit;
    TVXAssignRetained(record.texture, texture);
    TVXAssignRetained(record.sampler, sampler);
    const int64_t uniform = TVXFXGLSLProgramObjectGetUniformLocation(program, kTVXLightmapTextureUniform);
    // The program object remembers the unit last written to the uniform, so the GL call is made
    // only when it differs. glUniform1i writes to the program in use, which must therefore be this
    // one.
    if (uniform != -1 && TVXFXGLSLProgramObjectGetUniformValueAtIndex(program, kTVXLightmapTextureUniform) != unit) {
        glUniform1i(GLint(uniform), GLint(unit));
        TVXFXGLSLProgramObjectSetUniformValueAtIndex(program, kTVXLightmapTextureUniform, unit);
    }
    const int64_t attribute = TVXFXGLSLProgramObjectGetAttributeLocation(program, kTVXLightmapTexcoordAttribute);
    if (attribute != -1) {
        // Without a resident buffer the coordinates are set up from the mesh source itself, so the
        // attribute is fed in both cases.
        TVXBufferObject* buffer = manager ? TVXResourceManagerMakeMeshSourceResident(manager, source, rc) : nullptr;
        if (buffer) {
            TVXRendererContextBindBufferObject(rc, buffer);
            TVXRendererContextSetupResidentMeshSourceAtLocation(rc, source, buffer, uint32_t(attribute));
        } else {
            TVXRendererContextSetupMeshSourceAtLocation(rc, source, uint32_t(attribute));
        }
    }
    TVXRendererContextBindTexture(rc, texture, sampler, nullptr, unit);
    return true;
}

void TVXRendererElementStateReleaseLightMap(TVXRendererElementState* s) {
    if (!TVX_CHECK_ARGUMENT(s) || s->records.count == 0) return;
    // The decrement comes first, so a count of 3 gives up record 2, the one taken last.
    TVXTextureUnitRecord& record = s->records.records[--s->records.count];
    TVXClearRetained(record.texture);
    TVXClearRetained(record.sampler);
}
