/*
 * Feeds a linked GLSL program with per-draw values. TVXGLSLProfileBindParameters computes the
 * scene times once, then walks the bindings of the program's shaders: a binding's symbol gives a
 * location in the program object, and its parameter reference gives a parameter of the profile. A
 * semantic known to sendSemantic decides what is sent; otherwise the parameter's own value goes
 * out as a typed uniform or a sampler. The matrices come from the renderer context and the mesh
 * from the element, so both must be current before the call.
 */
#include "engine/renderer/TVXGLSLProfileParameters.h"

#include <cmath>
#include <string>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/core/TVXScene.h"
#include "engine/core/TVXValue.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXRendererContextBuffers.h"
#include "engine/renderer/TVXRendererContextProgrammable.h"
#include "engine/renderer/TVXRendererContextTextureBinding.h"
#include "engine/renderer/TVXResourceManager.h"

namespace {

struct Times {
    float t;     // scene time over the duration (the raw time for an empty range)
    float t01;   // the position in the range, from 0 to 1 (t for an empty range)
    float t2pi;  // the same as an angle (0 for an empty range)
};

// Without a scene the three inputs stay 0, which is the empty range, so the result is all zeros. A
// scene without an animation manager keeps time at 0 but still uses its own start and end.
Times sceneTimes(TVXEngineContext* e) {
    double time = 0, start = 0, end = 0;
    if (e->scene) {
        if (auto* manager = TVXObjectCast<TVXAnimationManager>(TVXSceneGetAnimationManager(e->scene)))
            time = TVXAnimationManagerGetSceneTime(manager);
        start = TVXSceneGetStartTime(e->scene);
        end = TVXSceneGetEndTime(e->scene);
    }
    const double duration = end - start;
    // This is not clamped: with a range of 10 to 20, time 15 gives 0.5 and time 25 gives 1.5. The
    // test for an empty range avoids a division by zero.
    const double t = duration != 0 ? (time - start) / duration : time;
    const double unit = duration == 0 ? t : std::fmod(t, duration) / duration;
    const float t2pi = duration == 0 ? 0.0f : float(unit * 2 * 3.141592653589793);
    return {float(t), float(unit), t2pi};
}

// The caller has already dropped negative locations, so narrowing to uint32_t keeps the value. A
// missing mesh or source leaves the attribute as it was.
void bindSource(TVXRendererContext* rc, TVXResourceManager* manager, TVXMesh* mesh, uint32_t semantic, int64_t inputSet,
                int64_t location) {
    TVXMeshSource* source = mesh ? TVXMeshGetSourceWithSemanticAtIndex(mesh, semantic, inputSet) : nullptr;
    if (!source) return;
    // A mutable source can change between draws, so it is set up directly from the source rather
    // than through a resident buffer. The same path serves when there is no resource manager to
    // make one.
    if (TVXMeshSourceIsMutable(source) || !manager) {
        TVXRendererContextSetupMeshSourceAtLocation(rc, source, uint32_t(location));
        return;
    }
    TVXBufferObject* buffer = TVXResourceManagerMakeMeshSourceResident(manager, source, rc);
    if (!buffer) return;
    // The buffer is bound before the setup because OpenGL ties an attribute pointer to the array
    // buffer bound at that moment.
    TVXRendererContextBindBufferObject(rc, buffer);
    TVXRendererContextSetupResidentMeshSourceAtLocation(rc, source, buffer, uint32_t(location));
}

// Picks the texture coordinate set for the texcoord semantic. Missing options or a missing key
// give set 0.
int64_t mappingChannel(TVXFXParameter* parameter) {
    RfDictionaryRef options = TVXFXParameterGetOptions(parameter);
    if (!options) return 0;
    Ref<RfString> key = RfStringCreateWithText("mappingChannel");
    int64_t channel = 0;
    if (RfTypeRef value = static_cast<RfTypeRef>(RfDictionaryGetValue(options, key.get())))
        RfNumberGetValue(value, kRfNumberSInt64Type, &channel);
    return channel;
}

// Sends by semantic; false when the semantic is not one of the table's.
bool sendSemantic(const std::string& semantic, TVXRendererContext* rc, TVXResourceManager* manager, TVXMesh* mesh,
                  TVXFXParameter* parameter, const Times& times, int64_t location) {
    auto one = [&](double v) {
        const float f = float(v);
        TVXRendererContextSetFloatUniformAtLocation(rc, location, &f, 1);
    };
    auto matrix = [&](const TVXMatrix4x4* m) {
        TVXRendererContextSetMatrix4x4UniformAtLocation(rc, location, m->m, 1);
    };
    // The floats are widened so that the sine and cosine are computed in double; one() narrows the
    // result again just before sending.
    const double tf = times.t, t2pi = times.t2pi;
    const TVXMatrix4x4* model = TVXRendererContextGetMatrix4x4(rc, kTVXMatrixModel);
    const TVXMatrix4x4* view = TVXRendererContextGetMatrix4x4(rc, kTVXMatrixView);
    const TVXMatrix4x4* projection = TVXRendererContextGetMatrix4x4(rc, kTVXMatrixProjection);
    // Scratch space for the combined matrices. It has to outlive the matrix() call, which passes a
    // pointer to its elements.
    TVXMatrix4x4 product;
    if (semantic == "Time0_X")
        one(tf);
    else if (semantic == "CosTime0_X")
        one(std::cos(tf));
    else if (semantic == "SinTime0_X")
        one(std::sin(tf));
    else if (semantic == "Time0_1")  // normalised to [0, 1), as stored shaders expect; never tan(t)
        one(times.t01);
    else if (semantic == "Time0_2PI")
        one(t2pi);
    else if (semantic == "CosTime0_2PI")
        one(std::cos(t2pi));
    else if (semantic == "SinTime0_2PI")
        one(std::sin(t2pi));
    else if (semantic == "kProjectionTransform")
        matrix(projection);
    else if (semantic == "kModelTransform")
        matrix(model);
    else if (semantic == "kViewTransform")
        matrix(view);
    else if (semantic == "kModelViewTransform") {
        TVXMatrix4x4Mult(model, view, &product);
        matrix(&product);
    } else if (semantic == "kModelViewProjectionTransform") {
        TVXMatrix4x4Mult(model, view, &product);
        // The product is both an operand and the destination, so this line depends on
        // TVXMatrix4x4Mult accepting that overlap.
        TVXMatrix4x4Mult(&product, projection, &product);
        matrix(&product);
    } else if (semantic == "kNormalTransform")
        matrix(TVXRendererContextComputeNormalMatrix(&product, rc));
    else if (semantic == "kGeometrySourceSemanticVertex")
        bindSource(rc, manager, mesh, kTVXMeshSourceSemanticVertex, 0, location);
    else if (semantic == "kGeometrySourceSemanticNormal")
        bindSource(rc, manager, mesh, kTVXMeshSourceSemanticNormal, 0, location);
    else if (semantic == "kGeometrySourceSemanticColor")
        bindSource(rc, manager, mesh, kTVXMeshSourceSemanticColor, 0, location);
    else if (semantic == "kGeometrySourceSemanticTexcoord")
        bindSource(rc, manager, mesh, kTVXMeshSourceSemanticTexcoord, mappingChannel(parameter), location);
    else
        return false;
    // True means the semantic was recognised, not that something was sent. A geometry semantic
    // whose mesh lacks the source also ends here, which keeps the caller from falling back to the
    // parameter's value.
    return true;
}

}  // namespace

// The element is only checked for null; the choice of program depends on the profile alone.
TVXFXGLSLProgram* TVXGLSLProfileEvaluateRendererElement(TVXRendererElement* element, TVXFXGLSLProfile* profile) {
    if (!TVX_CHECK_ARGUMENT(element) || !TVX_CHECK_ARGUMENT(profile)) return nullptr;
    return TVXFXGLSLProfileGetProgramToDraw(profile);
}

void TVXGLSLProfileBindParameters(TVXRendererElement* element, TVXEngineContext* e, TVXFXGLSLProgram* program,
                                  TVXFXGLSLProgramObject* object, TVXFXGLSLProfile* profile) {
    if (!TVX_CHECK_ARGUMENT(element) || !TVX_CHECK_ARGUMENT(e) || !TVX_CHECK_ARGUMENT(program) ||
        !TVX_CHECK_ARGUMENT(object) || !TVX_CHECK_ARGUMENT(profile) || !e->rendererContext)
        return;
    TVXRendererContext* rc = e->rendererContext;
    TVXResourceManager* manager = TVXEngineContextGetResourceManager(e);
    TVXMesh* mesh = TVXRendererElementGetMesh(element);
    const Times times = sceneTimes(e);
    // Shared by all stages, since texture units belong to the context and not to a stage. One
    // sampler in the first stage and two in the next take units 0, 1 and 2.
    uint32_t unit = 0;
    Ref<RfString> localTime = RfStringCreateWithText("LocalTime");
    for (uint32_t stage = 0; stage < 4; ++stage) {
        TVXFXShader* shader = TVXFXGLSLProgramGetShader(program, stage);
        if (!shader) continue;
        // LocalTime is found by name and needs no binding in the shader. It receives the same
        // value as Time0_X.
        const int64_t timeLocation = TVXFXGLSLProgramObjectGetUniformLocationOfSymbolNamed(object, localTime.get());
        if (timeLocation >= 0) TVXRendererContextSetFloatUniformAtLocation(rc, timeLocation, &times.t, 1);
        for (RfIndex i = 0, n = TVXFXShaderGetBindingCount(shader); i < n; ++i) {
            TVXFXBinding* binding = TVXFXShaderGetBindingAtIndex(shader, i);
            RfStringRef symbol = binding ? TVXFXBindingGetSymbol(binding) : nullptr;
            RfStringRef reference = binding ? TVXFXBindingGetParamRef(binding) : nullptr;
            if (!symbol || !reference) continue;
            int64_t location = TVXFXGLSLProgramObjectGetUniformLocationOfSymbolNamed(object, symbol);
            // Mesh sources feed attributes, so a symbol that is no uniform is looked up again as
            // one. A symbol the GLSL linker removed as unused has neither location and is skipped.
            if (location < 0) location = TVXFXGLSLProgramObjectGetAttributeLocationOfSymbolNamed(object, symbol);
            if (location < 0) continue;
            TVXFXParameter* parameter = TVXEffectProfileGetParameterWithID(profile, reference);
            if (!parameter) continue;
            // A recognised semantic takes precedence over the parameter's value. An unknown one
            // falls through to it.
            if (RfStringRef semantic = TVXFXParameterGetSemantic(parameter))
                if (const std::string* text = RfStringGetText(semantic))
                    if (sendSemantic(*text, rc, manager, mesh, parameter, times, location)) continue;
            RfTypeRef value = TVXFXParameterGetValue(parameter);
            if (auto* typed = TVXObjectCast<TVXValue>(value)) {
                TVXRendererContextSetValueUniformAtLocation(rc, location, typed);
            } else if (auto* sampler = TVXObjectCast<TVXFXSampler>(value)) {
                TVXImage* image = TVXFXSamplerGetImage(sampler);
                TVXTextureSampler* textureSampler = TVXFXSamplerGetTextureSampler(sampler);
                // Leaving here, or when no texture results, does not use up a unit, so the units
                // in use stay consecutive.
                if (!image || !textureSampler || !manager) continue;
                TVXTexture* texture = TVXResourceManagerMakeImageResident(manager, image, textureSampler, rc);
                if (!texture) continue;
                TVXRendererContextBindTexture(rc, texture, textureSampler, nullptr, unit);
                // A GLSL sampler uniform takes the index of the texture unit, not the name of the
                // texture.
                TVXRendererContextSetIntUniformAtLocation(rc, location, int32_t(unit));
                ++unit;
            }
        }
    }
}
