/*
 * Picks the kernel out of a profile, turns its bindings into arguments, and runs it over the
 * mesh's buffers. The evaluation walks from the main technique to its first pass and that pass's
 * program, then hands collect to the kernel's bindings; collect fills a Collect with arguments,
 * buffers and a work size. Then the order matters: the program is made resident, the buffers are
 * acquired from GL, the arguments are set, the kernel is executed and the buffers are released.
 */
#include "engine/renderer/TVXCLProfileEvaluation.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "engine/renderer/TVXRendererContextCL.h"
#include "engine/renderer/TVXResourceManager.h"

const char* const kTVXEngineRenderingOptionEnableDocumentKernels = "enableDocumentKernels";

namespace {

// An index of -1 means the argument is set by symbol name; other indexes are passed on as the
// argument position.
struct Argument {
    Ref<RfString> symbol;
    int64_t index;
    RfTypeRef value;  // held by the profile, the mesh or the resource manager
};

// Channel 0 is the answer when the parameter has no options or the options lack the key.
int64_t mappingChannel(TVXFXParameter* parameter) {
    RfDictionaryRef options = TVXFXParameterGetOptions(parameter);
    if (!options) return 0;
    Ref<RfString> key = RfStringCreateWithText("mappingChannel");
    int64_t channel = 0;
    if (RfTypeRef value = static_cast<RfTypeRef>(RfDictionaryGetValue(options, key.get())))
        RfNumberGetValue(value, kRfNumberSInt64Type, &channel);
    return channel;
}

// Used when a parameter carries no value of its own. Only texture coordinates take a channel; the
// other semantics use source 0. An unknown semantic or a missing mesh gives null, and the binding
// is then skipped.
TVXMeshSource* sourceForSemantic(TVXMesh* mesh, TVXFXParameter* parameter) {
    RfStringRef semantic = TVXFXParameterGetSemantic(parameter);
    const std::string* text = semantic ? RfStringGetText(semantic) : nullptr;
    if (!text || !mesh) return nullptr;
    if (*text == "kGeometrySourceSemanticVertex")
        return TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticVertex, 0);
    if (*text == "kGeometrySourceSemanticNormal")
        return TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticNormal, 0);
    if (*text == "kGeometrySourceSemanticColor")
        return TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticColor, 0);
    if (*text == "kGeometrySourceSemanticTexcoord")
        return TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticTexcoord, mappingChannel(parameter));
    return nullptr;
}

struct Collect {
    TVXFXCLProfile* profile;
    TVXMesh* mesh;
    TVXResourceManager* manager;
    TVXRendererContext* rc;
    std::vector<Argument> arguments;
    Ref<RfArray> acquirable;
    // Starts at the maximum so that the first buffer's count replaces it: counts of 300 and 120
    // leave 120.
    size_t workSize = std::numeric_limits<size_t>::max();
    bool anyBuffer = false;
};

void collect(RfStringRef symbol, TVXFXBinding* binding, void* context) {
    auto* c = static_cast<Collect*>(context);
    RfStringRef reference = binding ? TVXFXBindingGetParamRef(binding) : nullptr;
    TVXFXParameter* parameter = reference ? TVXEffectProfileGetParameterWithID(c->profile, reference) : nullptr;
    if (!parameter) return;
    RfTypeRef value = TVXFXParameterGetValue(parameter);
    // A value on the parameter wins over its semantic. If that value is itself a mesh source it
    // becomes a buffer below; otherwise it is passed to the kernel as it is.
    TVXMeshSource* source = value ? TVXObjectCast<TVXMeshSource>(value) : sourceForSemantic(c->mesh, parameter);
    if (!value && !source) return;
    const int64_t index = TVXFXBindingGetSymbolIndex(binding);
    if (source) {
        TVXBufferObject* buffer =
            c->manager ? TVXResourceManagerMakeMeshSourceResident(c->manager, source, c->rc) : nullptr;
        if (!buffer) return;
        // Bounded by the smallest buffer, so that no work item reads or writes past one.
        c->workSize = std::min(c->workSize, size_t(std::max<int64_t>(0, VXTVX_MeshSourceGetCount(source))));
        c->anyBuffer = true;
        c->arguments.push_back({Ref<RfString>(const_cast<RfString*>(symbol)), index, buffer});
        // Listed a second time because GL buffers must be acquired for OpenCL as a group, while
        // plain values must not be.
        RfArrayAppendValue(c->acquirable.get(), buffer);
        return;
    }
    c->arguments.push_back({Ref<RfString>(const_cast<RfString*>(symbol)), index, value});
}

}  // namespace

bool TVXFXCLProfileEvaluateRendererElement(TVXRendererElement* r, TVXEngineContext* e, TVXFXCLProfile* profile) {
    if (!TVX_CHECK_ARGUMENT(r) || !TVX_CHECK_ARGUMENT(e) || !TVX_CHECK_ARGUMENT(profile) || !e->rendererContext)
        return false;
    const KsValue* allowed =
        TVXEngineContextGetRenderingOptionForKey(e, kTVXEngineRenderingOptionEnableDocumentKernels);
    // An option that was never set counts as off.
    if (!allowed || !allowed->boolValue()) return false;
    Ref<RfString> main = TVXEffectProfileGetMainTechniqueID(profile);
    TVXFXTechnique* technique = main ? TVXEffectProfileGetTechniqueWithID(profile, main.get()) : nullptr;
    TVXFXPass* pass =
        technique && TVXFXTechniqueGetPassCount(technique) > 0 ? TVXFXTechniqueGetPassAtIndex(technique, 0) : nullptr;
    auto* kernel = pass ? TVXObjectCast<TVXFXCLKernel>(TVXFXPassGetProgram(pass)) : nullptr;
    if (!kernel) return false;
    TVXRendererContext* rc = e->rendererContext;
    Collect c{profile,
              TVXRendererElementGetMesh(r),
              TVXEngineContextGetResourceManager(e),
              rc,
              {},
              RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks)};
    TVXFXCLKernelApplyFunctionForBindings(kernel, collect, &c);
    // Without a resource manager no source became a buffer and no program can be made resident, so
    // the run ends here.
    if (c.arguments.empty() || !c.manager) return false;
    TVXFXProgram* program = TVXObjectCast<TVXFXProgram>(kernel);
    TVXFXProgramSetProfile(program, kTVXFXProfileOpenCL);
    auto* object = TVXObjectCast<TVXFXCLKernelObject>(TVXResourceManagerMakeProgramResident(c.manager, program, rc));
    if (!object) return false;
    // No return stands between this call and the release below, so the buffers go back to GL even
    // when nothing is executed. Keep it that way when adding checks.
    TVXRendererContextCLAcquireGLObjects(rc, c.acquirable.get());
    for (const Argument& a : c.arguments) {
        if (a.index == -1)
            TVXRendererContextSetKernelObjectValueByName(rc, object, a.symbol.get(), a.value);
        else
            TVXRendererContextSetKernelObjectValueAtIndex(rc, object, uint32_t(a.index), a.value);
    }
    // With plain values alone the work size is still the starting maximum; it becomes 0 here, so a
    // kernel without buffers does not run.
    const size_t workSize = c.anyBuffer ? c.workSize : 0;
    if (workSize > 0) TVXRendererContextExecuteCLKernel(rc, object, workSize);
    TVXRendererContextCLReleaseGLObjects(rc, c.acquirable.get());
    return workSize > 0;
}
