/*
 * Draws a pipeline's elements in draw order while remembering what was last bound, so that
 * consecutive elements change little graphics state. A run updates morphs and skins, resets the
 * remembered state, computes the light matrices, processes the visited elements and resets again.
 * For an element, program and profile come first, then the model transform, the vertex sources,
 * the uniforms and the light map, and last the draw and its undoing. With the programmable back
 * end, sources are recorded on the bound program object and installed together shortly before the
 * draw; with the fixed-function one they are installed directly. The remembered values hold only
 * while nothing else changes the context, hence the resets around calls that hand it to other
 * code.
 */
#include "engine/renderer/TVXRendererElementState.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "engine/foundation/TVXProtocols.h"
#include "engine/fx/TVXCommonProfileProgramIndexes.h"
#include "engine/fx/TVXProgramTreeModifier.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXCLProfileEvaluation.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXFXContext.h"
#include "engine/renderer/TVXFXFloorPass.h"
#include "engine/renderer/TVXFXRenderPass.h"
#include "engine/renderer/TVXFXRenderPassInputs.h"
#include "engine/renderer/TVXGLSLProfileParameters.h"
#include "engine/renderer/TVXRendererContextBuffers.h"
#include "engine/renderer/TVXRendererContextProgrammable.h"
#include "engine/renderer/TVXRendererContextTextureBinding.h"
#include "engine/renderer/TVXRendererElementLightMap.h"
#include "engine/renderer/TVXRendererElementPrograms.h"
#include "engine/renderer/TVXResourceManager.h"
#include "engine/utilities/TVXNormals.h"
#include "engine/utilities/TVXSkinner.h"

namespace {

// The texture unit records hold retained textures and samplers, which have to be given up with the
// state.
void stateFinalize(RfTypeRef object) {
    TVXRendererElementState* s = TVXSelf<TVXRendererElementState>(object);
    TVXTextureUnitRecordsClear(&s->records);
}

Ref<RfString> stateDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithFormat(kRfAllocatorDefault, nullptr, "<TVXRendererElementState %p>",
                                    static_cast<const void*>(object));
}

// The entries are positional: the finalizer and the description function must keep their places
// among the nulls.
const TVXTypeRecord kStateClass = {0,       "TVXRendererElementState", nullptr, nullptr, stateFinalize, nullptr,
                                   nullptr, stateDescription,          nullptr};

// An unset value makes the next element apply its own setting whatever the context holds. The
// forced cull mode is cleared with the rest, so it lasts only until the next reset.
void unsetSettings(TVXRendererElementState* s) {
    s->depthWrite = s->blend = s->doubleSided = s->cullMode = s->forcedCullMode = s->lighting =
        kTVXRendererElementStateUnset;
}

// Releases what the last common profile bound, using the same records that were filled when it was
// bound. Clearing the remembered profile makes the next element with a common profile bind again,
// even if it uses the same one.
void unbindLastProfile(TVXRendererElementState* s, TVXRendererContext* rc, TVXResourceManager* manager) {
    if (s->lastCommonProfile) TVXRendererContextUnbindProfile(rc, s->lastCommonProfile, &s->records, manager);
    s->lastCommonProfile = nullptr;
    s->lastBindInfo = nullptr;
}

// Installs one mesh source directly, without a program object. An immutable source goes through a
// buffer object when there is a manager; a mutable one, or one that cannot be made resident, is
// set up from the source itself. A mesh without the asked source is left alone.
void installSource(TVXRendererContext* rc, TVXResourceManager* manager, TVXMesh* mesh, uint32_t semantic,
                   int64_t inputSet, uint32_t setIndex) {
    TVXMeshSource* source = TVXMeshGetSourceWithSemanticAtIndex(mesh, semantic, inputSet);
    if (!source) return;
    if (TVXMeshSourceIsMutable(source) || !manager) {
        TVXRendererContextSetupMeshSourceAtSetIndex(rc, source, setIndex);
        return;
    }
    TVXBufferObject* buffer = TVXResourceManagerMakeMeshSourceResident(manager, source, rc);
    if (buffer) {
        // The buffer must be bound before the setup, because OpenGL array pointers refer to the
        // buffer bound at the moment they are set.
        TVXRendererContextBindBufferObject(rc, buffer);
        TVXRendererContextSetupResidentMeshSourceAtSetIndex(rc, source, buffer, setIndex);
    } else
        TVXRendererContextSetupMeshSourceAtSetIndex(rc, source, setIndex);
}

// Calls apply only when the value differs from the remembered one. The unset marker has to differ
// from both 0 and 1, or the first call after a reset would be skipped and the context would keep
// an unknown setting.
template <class T>
void setCached(uint32_t& cache, bool value, T&& apply) {
    if (cache == uint32_t(value)) return;
    apply(value);
    cache = uint32_t(value);
}

// --- programmable steps ---------------------------------------------------------------------------

bool programmable(TVXRendererContext* rc) { return TVXRendererContextGetRenderer(rc) == kTVXRendererProgrammable; }

// Null when no program object is bound; callers use that as the test for whether there is anything
// to send values to.
TVXFXGLSLProgramObject* boundProgramObject(TVXRendererContext* rc) {
    return TVXObjectCast<TVXFXGLSLProgramObject>(rc->boundProgramObject);
}

void unbindProgram(TVXRendererElementState* s, TVXRendererContext* rc) {
    if (programmable(rc) && s->lastProgram) TVXRendererContextUnbindProgramObject(rc);
    s->lastProgram = nullptr;
}

// The eye-space matrices of the first eight lights: world, then model, then view. A directional
// light's translation is its +z axis in eye space, the direction towards it.
void computeLightMatrices(TVXRendererElementState* s, TVXEngineContext* e, TVXRendererContext* rc) {
    const std::vector<Ref<TVXNode>>* lights = TVXEngineContextGetLights(e);
    if (!lights || lights->empty()) return;
    // Uses the model and view matrices the context holds at this moment, so it has to run before
    // an element multiplies its own transform into the model matrix.
    TVXMatrix4x4 eye;
    TVXMatrix4x4Mult(TVXRendererContextGetMatrix4x4(rc, kTVXMatrixModel),
                     TVXRendererContextGetMatrix4x4(rc, kTVXMatrixView), &eye);
    // sendLights reads these matrices by the same index and with the same limit of eight; the two
    // loops have to change together.
    for (size_t i = 0; i < lights->size() && i < 8; ++i) {
        TVXNode* node = (*lights)[i].get();
        TVXMatrix4x4 world;
        TVXNodeComputeWorldMatrix(node, &world);
        TVXMatrix4x4& m = s->lightMatrices[i];
        TVXMatrix4x4Mult(&world, &eye, &m);
        TVXLight* light = TVXObjectCast<TVXLight>(TVXNodeGetAttribute(node, kTVXLightKey));
        if (light && TVXLightGetType(light) == kTVXLightTypeDirectional) {
            // Elements 8 to 10 are the matrix's z axis and 12 to 14 its translation. An unrotated
            // light in an unrotated view thus gets the translation 0, 0, 1, and its real position
            // is lost, which a directional light does not need.
            m.m[12] = m.m[8];
            m.m[13] = m.m[9];
            m.m[14] = m.m[10];
        }
    }
}

// Lights and the summed ambient light to the bound program.
void sendLights(TVXRendererElementState* s, TVXEngineContext* e, TVXRendererContext* rc,
                TVXFXGLSLProgramObject* object) {
    const std::vector<Ref<TVXNode>>* lights = TVXEngineContextGetLights(e);
    if (!lights || lights->empty()) return;
    // Ambient lights are added without a limit while the fourth component stays 1: reds of 0.7 and
    // 0.6 give 1.3. They have no entry of their own and reach the program only through this sum.
    double ambient[4] = {0, 0, 0, 1};
    for (size_t i = 0; i < lights->size() && i < 8; ++i) {
        TVXLight* light = TVXObjectCast<TVXLight>(TVXNodeGetAttribute((*lights)[i].get(), kTVXLightKey));
        if (!TVX_ASSERT_TEXT("lightInfos", light, "a light node without light")) continue;
        const int32_t type = TVXLightGetType(light);
        if (type == kTVXLightTypeAmbient) {
            if (const TVXColor4* c = TVXLightGetColor(light)) {
                ambient[0] += c->r;
                ambient[1] += c->g;
                ambient[2] += c->b;
            }
        } else if (type == kTVXLightTypeSpot) {
            TVXMatrix4x4 inverse;
            // A light matrix flattened by a zero scale has no inverse; identity keeps the uniform
            // defined.
            if (!TVXMatrix4x4Invert(&s->lightMatrices[i], &inverse)) TVXMatrix4x4MakeIdentity(&inverse);
            TVXRendererContextSetLight(rc, light, &s->lightMatrices[i], &inverse, uint32_t(i));
        } else {
            // The index is the position in the whole list, not a count of the lights sent. With an
            // ambient light first and an omni light second, the second goes out as light 1,
            // matching its matrix.
            TVXRendererContextSetLight(rc, light, &s->lightMatrices[i], nullptr, uint32_t(i));
        }
    }
    TVXRendererContextSetVector4UniformAtLocation(
        rc, TVXFXGLSLProgramObjectGetUniformLocation(object, kTVXCommonProfileUniformAmbientLightColor), ambient, 1);
}

// Gives the program attribute fed by a mesh source, or -1 for one without a fixed attribute.
// Texture coordinates fall under -1 because their attribute depends on the texture slot that reads
// them, which attributeIndexOfTextureSlot answers.
int64_t attributeIndexOfSemantic(uint32_t semantic) {
    switch (semantic) {
        case kTVXMeshSourceSemanticVertex: return kTVXCommonProfileAttributePosition;
        case kTVXMeshSourceSemanticNormal: return kTVXCommonProfileAttributeNormal;
        case kTVXMeshSourceSemanticColor: return kTVXCommonProfileAttributeVertexColor;
        case kTVXMeshSourceSemanticTexTangent: return kTVXCommonProfileAttributeTexTangent;
        case kTVXMeshSourceSemanticJoints: return kTVXCommonProfileAttributeSkinningJoints;
        case kTVXMeshSourceSemanticWeights: return kTVXCommonProfileAttributeSkinningWeights;
        case kTVXMeshSourceSemanticEdgeAA: return kTVXCommonProfileAttributeEdgeAntialiasing;
        default: return -1;
    }
}

// Gives the texture-coordinate attribute of an effect slot. Slot 0 gives 7, while slot 4 and slots
// from 9 up give -1, which recordSource ignores.
int64_t attributeIndexOfTextureSlot(uint32_t slot) {
    static constexpr int64_t kBySlot[9] = {7, 5, 4, 6, -1, 9, 8, 10, 11};
    return slot < 9 ? kBySlot[slot] : -1;
}

// Records the source as the value of its attribute; installed at the draw when it changed.
void recordSource(TVXRendererContext* rc, TVXMesh* mesh, uint32_t semantic, int64_t inputSet, int64_t index) {
    TVXMeshSource* source = TVXMeshGetSourceWithSemanticAtIndex(mesh, semantic, inputSet);
    if (!source || index < 0) return;
    TVXFXGLSLProgramObject* object = boundProgramObject(rc);
    if (!TVX_ASSERT_TEXT("programObject", object, "no program object bound")) return;
    // The address is stored as a plain number, without a reference to the source.
    // releaseAttributes sets it back to 0 after the draw, so it is not kept into the next element.
    TVXFXGLSLProgramObjectSetAttributeValueAtIndex(object, index, uint64_t(reinterpret_cast<uintptr_t>(source)));
}

// Carries what installAttribute needs through the untyped context pointer of the program object's
// callback.
struct InstallContext {
    TVXRendererContext* rc;
    TVXResourceManager* manager;
};

// Turns a recorded value back into its source and installs it at the attribute's location. Zero
// means that nothing was recorded. The choice between buffer object and direct setup is that of
// installSource, but by program location instead of semantic and set.
void installAttribute(TVXFXGLSLProgramObject*, int64_t location, uint64_t value, void* context) {
    auto* c = static_cast<InstallContext*>(context);
    auto* source = reinterpret_cast<TVXMeshSource*>(uintptr_t(value));
    if (!source) return;
    if (TVXMeshSourceIsMutable(source) || !c->manager) {
        TVXRendererContextSetupMeshSourceAtLocation(c->rc, source, uint32_t(location));
        return;
    }
    TVXBufferObject* buffer = TVXResourceManagerMakeMeshSourceResident(c->manager, source, c->rc);
    if (!buffer) {
        TVXRendererContextSetupMeshSourceAtLocation(c->rc, source, uint32_t(location));
        return;
    }
    TVXRendererContextBindBufferObject(c->rc, buffer);
    TVXRendererContextSetupResidentMeshSourceAtLocation(c->rc, source, buffer, uint32_t(location));
}

// Sends the per-element matrices and the values derived from them. The context's model matrix must
// already include the element's transform, so this runs after applyModelTransform, with the object
// bound.
void sendMatrixUniforms(TVXEngineContext* e, TVXRendererContext* rc, TVXFXGLSLProgramObject* object) {
    auto location = [&](int64_t index) { return TVXFXGLSLProgramObjectGetUniformLocation(object, index); };
    const TVXMatrix4x4* model = TVXRendererContextGetMatrix4x4(rc, kTVXMatrixModel);
    const TVXMatrix4x4* view = TVXRendererContextGetMatrix4x4(rc, kTVXMatrixView);
    const TVXMatrix4x4* projection = TVXRendererContextGetMatrix4x4(rc, kTVXMatrixProjection);
    TVXMatrix4x4 mv, mvp, normal;
    // The left matrix applies first: model, then view, then projection.
    TVXMatrix4x4Mult(model, view, &mv);
    TVXMatrix4x4Mult(&mv, projection, &mvp);
    TVXRendererContextSetMatrix4x4UniformAtLocation(rc, location(kTVXCommonProfileUniformMMatrix), model->m, 1);
    TVXRendererContextSetMatrix4x4UniformAtLocation(rc, location(kTVXCommonProfileUniformMVMatrix), mv.m, 1);
    TVXRendererContextSetMatrix4x4UniformAtLocation(rc, location(kTVXCommonProfileUniformMVPMatrix), mvp.m, 1);
    // The uniforms from here on take extra work, so they are computed only if the program has a
    // location for them.
    if (const int64_t l = location(kTVXCommonProfileUniformNormalMatrix); l >= 0)
        TVXRendererContextSetMatrix4x4UniformAtLocation(rc, l, TVXRendererContextComputeNormalMatrix(&normal, rc)->m,
                                                        1);
    if (const int64_t l = location(kTVXCommonProfileUniformCameraMatrix); l >= 0) {
        TVXMatrix4x4 camera;
        // The inverse of the view matrix leads from eye space back to world space; a view that
        // cannot be inverted counts as identity.
        if (!TVXMatrix4x4Invert(view, &camera)) TVXMatrix4x4MakeIdentity(&camera);
        double degrees = 0;
        if (e->scene) {
            TVXVector3 up{0, 1, 0};
            TVXSceneGetUpAxis(e->scene, &up);
            // The comparisons are exact, so only an up axis lying precisely on z, -z or -y turns
            // the matrix. The default up of 0, 1, 0 gives 0 degrees, and so does a slanted axis.
            degrees = up.z == 1 ? 90 : up.z == -1 ? -90 : up.y == -1 ? -180 : 0;
        }
        if (degrees != 0) {
            const double a = degrees * M_PI / 180;
            TVXMatrix4x4 rotation;
            TVXMatrix4x4MakeIdentity(&rotation);
            rotation.m[5] = std::cos(a), rotation.m[6] = std::sin(a);
            rotation.m[9] = -std::sin(a), rotation.m[10] = std::cos(a);
            TVXMatrix4x4Mult(&camera, &rotation, &camera);
        }
        TVXRendererContextSetMatrix4x4UniformAtLocation(rc, l, camera.m, 1);
    }
    // Sends the reciprocal of the depth range: near 1 and far 100 give 1/99, about 0.0101. Without
    // a point of view or a camera on it, the uniform keeps its earlier value.
    if (const int64_t l = location(kTVXCommonProfileUniformZRange); l >= 0) {
        TVXNode* eye = TVXEngineContextGetPointOfView(e);
        if (TVXCamera* camera = eye ? TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(eye, kTVXCameraKey)) : nullptr) {
            const TVXProjectionInfos* infos = TVXCameraGetProjectionInfosPtr(camera);
            const float range = float(1.0 / (TVXProjectionInfosGetZFar(infos) - TVXProjectionInfosGetZNear(infos)));
            TVXRendererContextSetFloatUniformAtLocation(rc, l, &range, 1);
        }
    }
    if (const int64_t l = location(kTVXCommonProfileUniformOrientationPreserved); l >= 0) {
        const double* m = model->m;
        // The determinant of the upper 3x3 part is negative when the model matrix mirrors, as a
        // scale of -1, 1, 1 does with -1.
        const double determinant = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
                                   m[2] * (m[4] * m[9] - m[5] * m[8]);
        // A mirrored pass turns every winding round, so it turns the preserved orientation too.
        TVXFXContext* fx = TVXEngineContextGetFXContext(e);
        TVXFXRenderPass* pass = fx ? TVXFXContextGetCurrentExecutedPass(fx) : nullptr;
        const bool mirrored = pass && TVXFXRenderPassGetInputNamed(pass, kTVXFXRenderPassMirrorNode);
        // Two mirrorings cancel out. A determinant of -1 gives -1 in a plain pass and 1 in a
        // mirrored one; a positive determinant gives 1 and -1. A zero determinant is treated like
        // a negative one.
        const float orientation = (determinant > 0) != mirrored ? 1.0f : -1.0f;
        TVXRendererContextSetFloatUniformAtLocation(rc, l, &orientation, 1);
    }
}

// Carries the installation target through the callback that hands over computed sources. The
// recording field decides between recording on a program and installing directly.
struct OverrideContext {
    TVXRendererContext* rc;
    TVXResourceManager* manager;
    TVXFXGLSLProgramObject* recording;  // the programmable back end's bound program, else null
};

// Receives one computed source by semantic name. With a program bound it overwrites the value
// recorded for the same attribute, so it has to run after the mesh's own sources are recorded and
// before the values are processed.
void installOverridingSource(RfStringRef name, TVXMeshSource* source, void* context) {
    auto* c = static_cast<OverrideContext*>(context);
    if (!source) return;
    const uint32_t semantic = TVXMeshSourceSemanticForSemanticString(name);
    if (c->recording) {
        // Computed texture coordinates carry no slot, so they go to the emission attribute; a
        // semantic without an attribute is dropped.
        const int64_t index = semantic == kTVXMeshSourceSemanticTexcoord ? kTVXCommonProfileAttributeEmissionTexcoord
                                                                         : attributeIndexOfSemantic(semantic);
        if (index >= 0)
            TVXFXGLSLProgramObjectSetAttributeValueAtIndex(c->recording, index,
                                                           uint64_t(reinterpret_cast<uintptr_t>(source)));
        return;
    }
    if (TVXMeshSourceIsMutable(source) || !c->manager) {
        TVXRendererContextSetupMeshSourceAtSetIndex(c->rc, source, 0);
        return;
    }
    if (TVXBufferObject* buffer = TVXResourceManagerMakeMeshSourceResident(c->manager, source, c->rc)) {
        TVXRendererContextBindBufferObject(c->rc, buffer);
        TVXRendererContextSetupResidentMeshSourceAtSetIndex(c->rc, source, buffer, 0);
    }
}

// The node's light map on the next texture unit: its image with the diffuse slot's sampler, read
// through the texture-coordinate set "uv_set" (1 when absent; the last set when beyond). Answers
// whether a record was taken.
bool installLightmap(TVXRendererElementState* s, TVXRendererContext* rc, TVXResourceManager* manager, TVXNode* node,
                     TVXMesh* mesh, TVXEffectCommonProfile* common, TVXFXGLSLProgramObject* object) {
    RfDictionaryRef info = node ? RfDictionaryCast(TVXNodeGetAttribute(node, kTVXLightmapInfoKey)) : nullptr;
    // A free record is required, because the light map takes the texture unit numbered by the
    // current record count.
    if (!info || !common || !manager || s->records.count >= kTVXTextureUnitRecordCount) return false;
    auto* image = TVXObjectCast<TVXImage>(static_cast<RfTypeRef>(RfDictionaryGetValueForStringKey(info, "image")));
    if (!image) return false;
    const int64_t sets = TVXMeshGetSourcesCountForSemantic(mesh, kTVXMeshSourceSemanticTexcoord);
    if (sets <= 0) return false;
    int64_t set = 1;
    if (RfTypeRef value = static_cast<RfTypeRef>(RfDictionaryGetValueForStringKey(info, "uv_set")))
        RfNumberGetValue(value, kRfNumberSInt64Type, &set);
    // With two sets, a uv_set of 5 becomes 1. With a single set, the default of 1 becomes 0, so
    // the light map then shares the mesh's first coordinates.
    set = std::clamp<int64_t>(set, 0, sets - 1);
    TVXMeshSource* source = TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticTexcoord, set);
    if (!source) return false;
    auto* sampler =
        TVXObjectCast<TVXTextureSampler>(TVXEffectCommonProfileGetTextureSampler(common, kTVXEffectPropertyDiffuse));
    if (!sampler) sampler = TVXTextureSamplerDefault();
    TVXTexture* texture = TVXResourceManagerMakeImageResident(manager, image, sampler, rc);
    if (!texture) return false;
    // From here on a record is in use and nothing below fails, so a true result always stands for
    // exactly one record to release. With three records in use, the light map gets unit 3 and the
    // count becomes 4.
    const uint32_t unit = s->records.count++;
    TVXTextureUnitRecord& record = s->records.records[unit];
    record.effectSlot = kTVXEffectPropertyFilter;
    record.inputSet = int32_t(set);
    record.unit = unit;
    TVXAssignRetained(record.texture, texture);
    TVXAssignRetained(record.sampler, sampler);
    const int64_t samplerLocation =
        TVXFXGLSLProgramObjectGetUniformLocation(object, kTVXCommonProfileUniformLightmapTexture);
    // The program object remembers the unit last sent, which saves setting the sampler uniform
    // again while the unit stays the same.
    if (samplerLocation >= 0 &&
        TVXFXGLSLProgramObjectGetUniformValueAtIndex(object, kTVXCommonProfileUniformLightmapTexture) != unit) {
        TVXRendererContextSetIntUniformAtLocation(rc, samplerLocation, int32_t(unit));
        TVXFXGLSLProgramObjectSetUniformValueAtIndex(object, kTVXCommonProfileUniformLightmapTexture, unit);
    }
    const int64_t location =
        TVXFXGLSLProgramObjectGetAttributeLocation(object, kTVXCommonProfileAttributeLightmapTexcoord);
    if (location >= 0) {
        // Installed at once rather than recorded, because the recorded values have already been
        // processed when the element's light map is set up.
        InstallContext install{rc, manager};
        installAttribute(object, location, uint64_t(reinterpret_cast<uintptr_t>(source)), &install);
    }
    TVXRendererContextBindTexture(rc, texture, sampler, nullptr, unit);
    return true;
}

// Drops the last record, whichever it is. It must therefore follow a successful installLightmap
// with no other record taken in between, or a texture of the material would lose its record.
void releaseLightmap(TVXRendererElementState* s) {
    if (s->records.count == 0) return;
    TVXTextureUnitRecord& record = s->records.records[--s->records.count];
    TVXClearRetained(record.texture);
    TVXClearRetained(record.sampler);
}

// One set of arguments serves both the attribute and the uniform walk; bind selects which of the
// delegate's two callbacks is called.
struct DelegateCall {
    TVXEngineContext* engine;
    TVXFXGLSLProgramDelegate* delegate;
    uint32_t program;
    bool bind;
};

// The walk passes locations raised by one, so 4 stands for location 3 and 0 for -1, no location.
// Either callback may be missing, and the symbol is then passed over.
void callDelegate(RfStringRef name, int64_t locationPlusOne, void* context) {
    auto* d = static_cast<DelegateCall*>(context);
    TVXFXGLSLProgramDelegateCallbacks* callbacks = TVXFXGLSLProgramDelegateGetCallbacks(d->delegate);
    auto f = d->bind ? callbacks->bindValueForSymbol : callbacks->unbindValueForSymbol;
    if (f) f(d->engine, name, d->program, locationPlusOne - 1, TVXFXGLSLProgramDelegateGetUserInfo(d->delegate));
}

// Offers the program's attributes and then its uniforms to the delegate. It is called with bind
// true before the draw and false after it, both times with the same program object.
void callProgramDelegate(TVXEngineContext* e, TVXFXGLSLProgramDelegate* delegate, TVXFXGLSLProgramObject* object,
                         bool bind) {
    if (!delegate || !object) return;
    DelegateCall call{e, delegate, TVXFXGLSLProgramObjectGetProgramID(object), bind};
    TVXFXGLSLProgramObjectApplyFunctionForAttributes(object, callDelegate, &call);
    TVXFXGLSLProgramObjectApplyFunctionForUniforms(object, callDelegate, &call);
}

// Clears the recorded sources and disables their arrays, so that the next element installs its own.
void releaseAttributes(TVXRendererContext* rc, TVXFXGLSLProgramObject* object) {
    // The value is indexed by attribute and the array by location, so both numbers are needed; an
    // attribute without a location has no array to disable.
    for (int64_t i = 0; i < TVXFXGLSLProgramObjectGetAttributesCount(object); ++i) {
        const int64_t l = TVXFXGLSLProgramObjectGetAttributeLocation(object, i);
        if (l < 0) continue;
        TVXFXGLSLProgramObjectSetAttributeValueAtIndex(object, i, 0);
        TVXRendererContextDisableAttributeAtIndex(rc, uint32_t(l));
    }
}

}  // namespace

namespace {

// A debug volume's unit shape is scaled and moved onto the node's current box or sphere (children
// included) before the node's world matrix; a node that has lost its volume draws none: a unit
// shape at its origin would show a volume it does not have.
bool applyModelTransform(TVXRendererElement* r, TVXRendererContext* rc) {
    TVXNode* node = TVXRendererElementGetNode(r);
    if (!node) return true;
    // A missing key becomes an empty text, which leads to the ordinary node transform below.
    const std::string_view key = r->attributeKey ? r->attributeKey : "";
    TVXVector3 scale{1, 1, 1}, centre{0, 0, 0};
    if (key == kTVXBoundingBoxGeometryKey) {
        TVXVector3 lo{}, hi{};
        if (!TVXGetBoundingBox(node, true, &lo, &hi)) return false;
        // The full extents scale a unit box, and the midpoint moves it. Corners -1, 0, 2 and 3, 2,
        // 4 give scale 4, 2, 2 and centre 1, 1, 3, so a corner at x 0.5 lands on 0.5 * 4 + 1 = 3.
        scale = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
        centre = {(hi.x + lo.x) / 2, (hi.y + lo.y) / 2, (hi.z + lo.z) / 2};
    } else if (key == kTVXBoundingSphereGeometryKey) {
        TVXSphere sphere{};
        if (!TVXGetBoundingSphere(node, true, &sphere)) return false;
        // The radius scales a shape of radius 1, unlike the box, which is scaled by its full size.
        scale = {sphere.radius, sphere.radius, sphere.radius};
        centre = {sphere.center.x, sphere.center.y, sphere.center.z};
    } else {
        TVXRendererContextMultTransforms(rc, kTVXMatrixModel, _TVXNodeGetWorldTransforms(node));
        return true;
    }
    TVXMatrix4x4 scaling, moving, world, volume, placed;
    TVXMatrix4x4MakeScale(&scaling, &scale);
    TVXMatrix4x4MakeTranslation(&moving, &centre);
    TVXNodeComputeWorldMatrix(node, &world);
    // In the order applied to a point: scale, then move, then the node's world matrix.
    TVXMatrix4x4Mult(&scaling, &moving, &volume);
    TVXMatrix4x4Mult(&volume, &world, &placed);
    TVXRendererContextMultMatrix4x4(rc, kTVXMatrixModel, &placed);
    return true;
}

// A node's renderer delegate draws in place of the node, placed by the node's world transform,
// unless a delegate is drawing already: one that renders the tree again finds its own node drawn
// as nothing instead of calling itself without end.
bool fireRendererDelegate(TVXRendererElementState* s, TVXRendererElement* r, TVXEngineIterationContext* c) {
    TVXEngineContext* e = c->engineContext;
    TVXNode* node = TVXRendererElementGetNode(r);
    auto* delegate =
        node ? TVXObjectCast<TVXRendererDelegate>(TVXNodeGetAttribute(node, kTVXRendererDelegateKey)) : nullptr;
    // False sends the caller on to the ordinary path for the element's own mesh.
    if (!delegate || e->delegateRendering) return false;
    TVXRendererContext* rc = e->rendererContext;
    TVXRendererContextPushTransforms(rc, kTVXMatrixModel);
    // Resetting before the delegate runs gives it a context without the last element's bindings,
    // and leaves the remembered settings unset, so that the next element does not rely on what the
    // delegate changed.
    TVXRendererElementStateReset(s, e);
    TVXRendererContextMultTransforms(rc, kTVXMatrixModel, _TVXNodeGetWorldTransforms(node));
    // Set only around the call: a nested run over the same engine context sees it and does not
    // fire delegates.
    e->delegateRendering = 1;
    TVXRendererDelegateFireWithNode(delegate, e, node, c->pass);
    e->delegateRendering = 0;
    TVXRendererContextPopTransforms(rc, kTVXMatrixModel);
    return true;
}

}  // namespace

RfTypeID TVXRendererElementStateGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kStateClass);
}

Ref<TVXRendererElementState> TVXRendererElementStateCreate() {
    Ref<TVXRendererElementState> s =
        TVXTypeCreateInstance<TVXRendererElementStateBody>(TVXRendererElementStateGetTypeID());
    // A setting of zero would pass for a remembered false and hold back the first real call, so a
    // new state starts with its settings unset.
    if (s) unsetSettings(s.get());
    return s;
}

// Undoes the bindings the state remembers and forgets them, so the next element sets up everything
// anew. Call it before the context goes to code that does not use this state, and after such code
// has run. Without a renderer context nothing happens.
void TVXRendererElementStateReset(TVXRendererElementState* s, TVXEngineContext* e) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(e) || !e->rendererContext) return;
    TVXRendererContext* rc = e->rendererContext;
    // Together with the cleared index buffer below, this makes the next element compare against GL
    // name 0 and bind its index buffer again.
    s->lastElement = nullptr;
    TVXRendererContextUninstallMeshSource(rc);
    TVXRendererElementStateResetClientState(s, rc);
    unbindLastProfile(s, rc, TVXEngineContextGetResourceManager(e));
    TVXRendererContextUninstallMeshElement(rc);
    s->lastIndexBuffer = nullptr;
    if (programmable(rc)) TVXRendererContextBindProgramObject(rc, nullptr);
    s->lastProgram = nullptr;
    unsetSettings(s);
    // Arrays are disabled over the context's whole attribute range, since with no program
    // remembered there is no list of the ones in use.
    if (programmable(rc))
        for (int32_t i = 0; i < TVXRendererContextGetMaxAttributesCount(rc); ++i)
            TVXRendererContextDisableAttributeAtIndex(rc, uint32_t(i));
}

// Prepares a run over the elements. The context's view and model matrices have to be set by now,
// because the light matrices are computed from them once here and not again per element.
void TVXRendererElementStateBeginProcessing(TVXRendererElementState* s, TVXEngineContext* e) {
    TVXRendererElementStateReset(s, e);
    // The reset tests its arguments for itself but reports nothing back, so they are tested again
    // before use.
    if (!s || !e || !e->rendererContext) return;
    s->records.count = 0;
    // Computed for every pass, lit by its own profile or not, so that no pass reads the matrices
    // an earlier pass left.
    if (programmable(e->rendererContext)) computeLightMatrices(s, e, e->rendererContext);
}

void TVXRendererElementStateEndProcessing(TVXRendererElementState* s, TVXEngineContext* e) {
    TVXRendererElementStateReset(s, e);
    if (e && e->rendererContext) {
        // The reset has already marked the blend setting as unset, so turning it off behind the
        // cache cannot mislead a later element.
        VXTVX_RendererContextSetEnableBlendMode(e->rendererContext, false);
        if (programmable(e->rendererContext)) TVXRendererContextBindProgramObject(e->rendererContext, nullptr);
    }
}

// Swaps the fixed-function client state. The word packs two 16-bit parts that are passed
// separately: 0x00020005 goes out as 5 and 2. The old word is cleaned up before the new one is
// set, and zero stands for nothing set up.
void TVXRendererElementStateSetupClientState(TVXRendererElementState* s, TVXRendererContext* rc, uint32_t word) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(rc) || word == s->clientState) return;
    if (s->clientState) TVXRendererContextCleanupClientState(rc, s->clientState & 0xFFFF, s->clientState >> 16);
    if (word) TVXRendererContextSetupClientState(rc, word & 0xFFFF, word >> 16);
    s->clientState = word;
}

void TVXRendererElementStateResetClientState(TVXRendererElementState* s, TVXRendererContext* rc) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(rc)) return;
    if (s->clientState) TVXRendererContextCleanupClientState(rc, s->clientState & 0xFFFF, s->clientState >> 16);
    s->clientState = 0;
}

// Overrides the elements' own cull modes from the next single-sided element with a common profile
// on. Any reset clears it, including the one in BeginProcessing, so it has to be set after that.
void TVXRendererElementStateSetForcedCullMode(TVXRendererElementState* s, uint32_t mode) {
    if (TVX_CHECK_ARGUMENT(s)) s->forcedCullMode = mode;
}

// A null state also answers unset, the same as a state with no forced mode.
uint32_t TVXRendererElementStateGetForcedCullMode(TVXRendererElementState* s) {
    return TVX_CHECK_ARGUMENT(s) ? s->forcedCullMode : kTVXRendererElementStateUnset;
}

void TVXRendererElementStateProcessRendererElement(TVXRendererElementState* s, TVXRendererElement* r,
                                                   TVXEngineIterationContext* c) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(r) || !TVX_CHECK_ARGUMENT(c) || !c->engineContext) return;
    TVXEngineContext* e = c->engineContext;
    TVXRendererContext* rc = e->rendererContext;
    if (!rc) return;
    // Tested before the delegate, so a hidden or culled node does not fire its delegate either.
    if (TVXRendererElementGetRelativePositionState(r) == kTVXFrustumOutside || TVXRendererElementIsHidden(r)) return;
    TVXNode* node = TVXRendererElementGetNode(r);
    if (fireRendererDelegate(s, r, c)) return;
    // Comes after the delegate call, so a node with zero opacity still has its delegate drawn, but
    // not its mesh.
    if (node && TVXNodeGetAlpha(node) <= 0) return;
    TVXMeshElement* meshElement = TVXRendererElementGetMeshElement(r);
    TVXMesh* mesh = TVXRendererElementGetMesh(r);
    if (!meshElement || !mesh) return;
    TVXResourceManager* manager = TVXEngineContextGetResourceManager(e);

    // GLSL-profile elements draw with the fixed-function back end selected, whatever the context's.
    const int32_t selectedRenderer = TVXRendererContextGetRenderer(rc);
    TVXFXGLSLProfile* glsl = TVXObjectCast<TVXFXGLSLProfile>(TVXRendererElementGetProfile(r));
    // From here on, each way out has to restore the selected renderer and pop the model matrix
    // pushed below.
    if (glsl) TVXRendererContextSetRenderer(rc, kTVXRendererFixedFunction);
    TVXRendererContextPushTransforms(rc, kTVXMatrixModel);
    const float alpha = node ? TVXNodeGetWorldAlpha(node) : 1;
    RfTypeRef profile = TVXRendererElementGetProfileForRenderPass(r, c->pass);
    TVXEffectCommonProfile* common = TVXObjectCast<TVXEffectCommonProfile>(profile);
    const bool opaque = TVXRendererElementIsOpaque(r);
    const bool doubleSided = TVXRendererElementIsDoubleSided(r);
    // Read after the switch above, so a GLSL-profile element counts as fixed-function here even on
    // a programmable context.
    const bool prog = programmable(rc);
    bool lit = false;
    if (!profile) {
        unbindLastProfile(s, rc, manager);
        unbindProgram(s, rc);
    } else {
        const bool proxied = common && TVXRendererContextExecuteTextureProxy(rc, e, common, r->bindInfo, &s->records,
                                                                             doubleSided, alpha);
        // The proxy works on the same context, so the remembered bindings are dropped and the
        // element is bound from scratch.
        if (proxied) TVXRendererElementStateReset(s, e);
        // The program and its resident object; a program that cannot be built counts as none.
        RfTypeRef program = TVXRendererElementGetProgramForRenderPass(r, e, c, c->pass);
        TVXFXProgram* fxProgram = TVXObjectCast<TVXFXProgram>(program);
        TVXFXGLSLProgramObject* object =
            fxProgram && manager
                ? TVXObjectCast<TVXFXGLSLProgramObject>(TVXResourceManagerMakeProgramResident(manager, fxProgram, rc))
                : nullptr;
        // Without this, a program that fails to become resident would be remembered as the last
        // one, though nothing of it was bound.
        if (!object) program = nullptr;
        bool changed = program != static_cast<RfTypeRef>(s->lastProgram.get());
        if (changed) {
            unbindProgram(s, rc);
            s->lastProgram = Ref<RfInstance>(TVXObjectCast<RfInstance>(program));
        } else {
            changed = !TVXEffectCommonProfileBindInfoIsEqual(r->bindInfo, s->lastBindInfo);
        }
        // A non-opaque element is bound again each time: its opacity goes into the binding and can
        // differ from the last element's, though program, profile and bind info are the same.
        if (changed || proxied || common != s->lastCommonProfile || !opaque) {
            unbindLastProfile(s, rc, manager);
            if (object) {
                // The program has to be in use before the lights are sent, since OpenGL writes
                // uniforms to the current program.
                if (rc->boundProgramObject != static_cast<RfTypeRef>(object))
                    TVXRendererContextBindProgramObject(rc, object);
                if (prog && common && TVXEffectCommonProfileGetLightingModel(common) != kTVXLightingModelNone)
                    sendLights(s, e, rc, object);
            }
            bool constantAlpha = true;
            const TVXEdgeAntialiasingSettings* edges = prog ? mesh->edgeAntialiasingSettings : nullptr;
            if (edges && edges->enabled && object) {
                // A trim factor of 0.25 is sent as 0.75. Edge smoothing varies the alpha across
                // the surface, so blending by one constant alpha is ruled out.
                const float factor = 1 - edges->trimFactor;
                TVXRendererContextSetFloatUniformAtLocation(
                    rc,
                    TVXFXGLSLProgramObjectGetUniformLocation(object, kTVXCommonProfileUniformEdgeAntialiasingFactor),
                    &factor, 1);
                constantAlpha = false;
            }
            // A floor's program that applies the transparency writes premultiplied colours, also
            // where it has nothing to reflect: they blend as such, never by a constant.
            if (prog && object && TVXFXFloorPassAppliesTransparency(c->pass)) constantAlpha = false;
            // The programmable back end sends a material to a program: without one there is no
            // binding (and nothing is drawn).
            if (!prog || boundProgramObject(rc))
                TVXRendererContextBindProfile(rc, manager, profile, r->bindInfo, &s->records, doubleSided,
                                              alpha * rc->additionalMaterialModulationColor[3], constantAlpha);
            // Stays null for a profile that is not a common one, so the next element with a common
            // profile sees a difference and binds.
            s->lastCommonProfile = common;
            s->lastBindInfo = r->bindInfo;
        }
        if (prog && node) {
            TVXSkinner* skinner = TVXObjectCast<TVXSkinner>(TVXNodeGetAttribute(node, kTVXSkinnerKey));
            TVXFXGLSLProgramObject* bound = boundProgramObject(rc);
            // A skin posed on the CPU needs no joint matrices; for the others they are sent for
            // each element, outside the rebinding test, since two elements can share a program and
            // still differ in pose.
            if (skinner && bound && TVXSkinnerGetSkin(skinner) && !TVXSkinnerUsesSoftwareRendering(skinner)) {
                int64_t rows = 0;
                const TVXFloat* joints = TVXSkinnerGetJointMatricesForElement(skinner, meshElement, &rows);
                if (joints && rows > 0)
                    TVXRendererContextSetVector4UniformAtLocation(
                        rc,
                        TVXFXGLSLProgramObjectGetUniformLocation(bound, kTVXCommonProfileUniformSkinningJointMatrices),
                        joints, rows);
            }
            // Tangents are needed to read a normal map, and they have to exist before the mesh's
            // sources are recorded below, or the tangent attribute would find no source.
            if (common && TVXEffectCommonProfileGetImage(common, kTVXEffectPropertyNormal))
                VXTVX_MeshCreateTextureTangentsIfNeeded(mesh);
        }
        if (common) {
            if (e->scene)
                setCached(s->lighting, TVXEffectCommonProfileGetLightingModel(common) != 4,
                          [&](bool on) { VXTVX_RendererContextSetEnableLighting(rc, on); });
            setCached(s->depthWrite, TVXEffectCommonProfileGetEnableWriteInDepthBuffer(common),
                      [&](bool on) { VXTVX_RendererContextSetEnableWriteToDepth(rc, on); });
            lit = true;
        }
    }
    // Blending is also needed for an opaque element when the context's modulation has an alpha
    // other than 1.
    setCached(s->blend, !opaque || rc->additionalMaterialModulationColor[3] != 1,
              [&](bool on) { VXTVX_RendererContextSetEnableBlendMode(rc, on); });
    setCached(s->doubleSided, doubleSided, [&](bool on) { TVXRendererContextSetDoubleSided(rc, on); });
    if (lit && !doubleSided) {
        // A forced mode wins over the element's own. Double-sided elements leave the remembered
        // mode alone, so the next single-sided one with the same mode needs no call.
        const uint32_t mode =
            s->forcedCullMode != kTVXRendererElementStateUnset ? s->forcedCullMode : TVXRendererElementGetCullMode(r);
        if (s->cullMode != mode) {
            TVXRendererContextSetCullMode(rc, mode);
            s->cullMode = mode;
        }
    }
    // Looked up only now, because binding the profile above may have changed the program.
    // GLSL-profile elements have a bound object too, but they do not record sources on it.
    TVXFXGLSLProgramObject* bound = prog || glsl ? boundProgramObject(rc) : nullptr;
    TVXFXGLSLProgramObject* recording = prog ? bound : nullptr;
    if (!prog) TVXRendererElementStateSetupClientState(s, rc, TVXRendererElementGetClientState(r));
    TVXFXGLSLProgramDelegate* delegate =
        s->lastProgram ? TVXObjectCast<TVXFXGLSLProgram>(s->lastProgram.get())
                             ? TVXFXGLSLProgramGetDelegate(TVXObjectCast<TVXFXGLSLProgram>(s->lastProgram.get()))
                             : nullptr
                       : nullptr;

    // Runs before any source is recorded and before the light map is set up, so this exit has only
    // the matrix and the renderer to restore.
    if (!applyModelTransform(r, rc)) {
        TVXRendererContextPopTransforms(rc, kTVXMatrixModel);
        TVXRendererContextSetRenderer(rc, selectedRenderer);
        return;
    }
    // On the programmable back end without a program neither branch runs: there is no attribute to
    // feed and no draw to follow.
    if (recording) {
        for (uint32_t semantic :
             {kTVXMeshSourceSemanticVertex, kTVXMeshSourceSemanticNormal, kTVXMeshSourceSemanticColor,
              kTVXMeshSourceSemanticTexTangent, kTVXMeshSourceSemanticJoints, kTVXMeshSourceSemanticWeights,
              kTVXMeshSourceSemanticEdgeAA})
            recordSource(rc, mesh, semantic, 0, attributeIndexOfSemantic(semantic));
    } else if (!prog) {
        for (uint32_t semantic :
             {kTVXMeshSourceSemanticVertex, kTVXMeshSourceSemanticNormal, kTVXMeshSourceSemanticColor})
            installSource(rc, manager, mesh, semantic, 0, 0);
    }
    // The sources a node's OpenCL profile computes replace the mesh's own.
    if (auto* kernelProfile =
            node ? TVXObjectCast<TVXFXCLProfile>(TVXNodeGetAttribute(node, kTVXOpenCLProfileKey)) : nullptr) {
        // Comes after the mesh's own sources, so that a computed source takes the place of the one
        // with the same semantic.
        OverrideContext overriding{rc, manager, recording};
        TVXFXCLProfileApplyForOverridingSources(kernelProfile, installOverridingSource, &overriding);
    }
    // Taken before lastIndexBuffer is replaced below. After a reset it is 0, so a real buffer name
    // differs and gets bound.
    const uint64_t lastName = s->lastElement && s->lastIndexBuffer ? s->lastIndexBuffer->vram.glName : 0;
    s->lastElement = r;
    if (node)
        if (auto* kernelProfile = TVXObjectCast<TVXFXCLProfile>(TVXNodeGetAttribute(node, kTVXOpenCLProfileKey)))
            TVXFXCLProfileEvaluateRendererElement(r, e, kernelProfile);
    if (glsl) {
        if (bound)
            if (auto* program = TVXObjectCast<TVXFXGLSLProgram>(s->lastProgram.get()))
                TVXGLSLProfileBindParameters(r, e, program, bound, glsl);
        installSource(rc, manager, mesh, kTVXMeshSourceSemanticTexcoord, 0, 0);
    }
    for (uint32_t i = 0; !glsl && i < s->records.count && i < kTVXTextureUnitRecordCount; ++i) {
        const TVXTextureUnitRecord& record = s->records.records[i];
        // An input set of -1 marks a texture that reads no coordinate set of the mesh.
        if (record.inputSet == -1) continue;
        if (recording)
            recordSource(rc, mesh, kTVXMeshSourceSemanticTexcoord, record.inputSet,
                         attributeIndexOfTextureSlot(record.effectSlot));
        else if (!prog)
            installSource(rc, manager, mesh, kTVXMeshSourceSemanticTexcoord, record.inputSet, record.unit);
    }
    if (bound) {
        InstallContext install{rc, manager};
        // Installs the sources recorded above in one go. It has to follow the last recordSource
        // call and precede the draw.
        TVXFXGLSLProgramObjectProcessValues(bound, installAttribute, &install);
        sendMatrixUniforms(e, rc, bound);
    }
    // Set up after the loop over the records, so its extra record is not taken for one of the
    // material's textures.
    const bool lightmapped = bound && installLightmap(s, rc, manager, node, mesh, common, bound);
    TVXBufferObject* indexes = manager ? TVXResourceManagerMakeMeshElementResident(manager, meshElement, rc) : nullptr;
    s->lastIndexBuffer = indexes;
    // Elements sharing an index buffer do not bind it again; the GL name is compared because that
    // is what the context has bound.
    if (indexes && indexes->vram.glName != lastName) TVXRendererContextBindBufferObject(rc, indexes);
    // The delegate runs after the standard uniforms are sent, so values it sets itself are the
    // ones the draw uses.
    callProgramDelegate(e, delegate, bound, true);
    TVXProgramTreeModifier* modifier = c->pass ? TVXFXRenderPassGetProgramTreeModifier(c->pass) : nullptr;
    const TVXProgramTreeModifierCallbacks* modifierCallbacks =
        modifier ? TVXProgramTreeModifierGetCallbacks(modifier) : nullptr;
    // Called last before the draw, with the program, sources and uniforms of the element in place.
    if (modifierCallbacks && modifierCallbacks->bind) modifierCallbacks->bind(modifier, e, c->pass);
    // A programmable context draws only through a program: without one there is nothing to run.
    if (!prog || bound) TVXRendererContextRenderResidentMeshElement(rc, meshElement, indexes);
    callProgramDelegate(e, delegate, bound, false);
    // The recorded addresses and enabled arrays belong to this element; left in place, they would
    // feed the next mesh drawn with the same program.
    if (bound) releaseAttributes(rc, bound);
    if (modifierCallbacks && modifierCallbacks->unbind) modifierCallbacks->unbind(modifier, e);
    // Brings the record count back to the material's own, which unbindLastProfile later hands back
    // with the profile.
    if (lightmapped) releaseLightmap(s);
    TVXRendererContextPopTransforms(rc, kTVXMatrixModel);
    TVXRendererContextSetRenderer(rc, selectedRenderer);
}

namespace {

// Each morphing node, once however often it is listed, shows its morph as blended for this frame.
void updateMorphers(TVXEnginePipeline* p) {
    const std::vector<Ref<TVXNode>>* listed = TVXEnginePipelineGetNodesForKey(p, kTVXMorpherKey, false);
    if (!listed) return;
    std::vector<TVXNode*> nodes;
    // A linear search keeps the listed order and drops repeats, so a morph is updated only once in
    // this walk.
    for (const Ref<TVXNode>& node : *listed)
        if (std::find(nodes.begin(), nodes.end(), node.get()) == nodes.end()) nodes.push_back(node.get());
    for (TVXNode* node : nodes) {
        auto* morpher = TVXObjectCast<TVXMorpher>(TVXNodeGetAttribute(node, kTVXMorpherKey));
        if (!morpher) continue;
        // The update has to come before the morphed geometry is read, since that geometry's mesh
        // is what the node then shows.
        TVXMorpherUpdate(morpher);
        TVXMorph* morph = TVXMorpherGetMorph(morpher);
        TVXGeometry* morphed = morph ? TVXMorphGetMorphedGeometry(morph) : nullptr;
        auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey));
        // The node keeps its own geometry object and takes over only the mesh. A node without a
        // geometry, or whose morph has no result, stays as it is.
        if (morphed && geometry) VXTVX_GeometrySetMesh(geometry, VXTVX_GeometryGetMesh(morphed));
    }
}

// One material with a GLSL profile is enough, because the mesh, and with it the skin, is shared by
// all materials of the geometry.
bool drawsWithGLSLProfile(TVXGeometry* geometry) {
    for (int64_t i = 0, n = TVXGeometryGetMaterialsCount(geometry); i < n; ++i) {
        TVXMaterial* material = VXTVX_GeometryGetMaterialAtIndex(geometry, i);
        TVXEffect* effect = material ? TVXMaterialGetEffect(material) : nullptr;
        if (effect && TVXEffectGetProfile(effect, kTVXFXProfileGLSL, 0)) return true;
    }
    return false;
}

// Each skinned node shows its skin posed by the joints of this frame: skinned on the CPU where no
// program can do it (the fixed-function back end, or a material of custom programs).
void updateSkinners(TVXEngineIterationContext* c) {
    const std::vector<Ref<TVXNode>>* listed = TVXEnginePipelineGetNodesForKey(c->pipeline, kTVXSkinnerKey, false);
    if (!listed) return;
    // The copy also holds references, so nodes stay alive even if a step below takes them off the
    // pipeline's list.
    const std::vector<Ref<TVXNode>> nodes = *listed;  // synchronising may edit the list
    TVXRendererContext* rc = c->engineContext->rendererContext;
    const bool fixed = !TVXRendererContextIsProgrammable(rc);
    for (const Ref<TVXNode>& node : nodes) {
        auto* skinner = TVXObjectCast<TVXSkinner>(TVXNodeGetAttribute(node.get(), kTVXSkinnerKey));
        if (!TVX_ASSERT_TEXT("skinner", skinner, "null argument")) continue;
        if (!TVXSkinnerForcesSoftwareRendering(skinner))
            if (auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node.get(), kTVXGeometryKey));
                geometry && (fixed || drawsWithGLSLProfile(geometry)))
                TVXSkinnerSetForcesSoftwareRendering(skinner, true);
        // A false answer skips both the change notice and the synchronising for this node.
        if (!TVXSkinnerUpdateCurrentMesh(skinner, node.get())) continue;
        if (fixed) TVXValueDidChange(node.get(), nullptr);
        if (TVXRenderNode* r = TVXEnginePipelineGetRenderNodeForNode(c->pipeline, node.get(), true))
            TVXRenderNodeSync(r, false, c);
    }
}

// Passes two pointers through the single context argument of the visitor, whose lambda captures
// nothing so that it can serve as a plain function.
struct ProcessArgument {
    TVXRendererElementState* state;
    TVXEngineIterationContext* context;
};
}  // namespace

// Runs one complete drawing of the pipeline. Morphs are updated before skins, so a node with both
// already has its morphed mesh when its skinner is updated. Both come before the elements are
// visited, because synchronising render nodes may change what there is to draw.
void TVXEnginePipelineProcess(TVXEngineIterationContext* c, TVXRendererElementState* s) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(s) || !c->engineContext || !c->pipeline) return;
    TVXEngineContext* e = c->engineContext;
    if (TVXResourceManager* manager = TVXEngineContextGetResourceManager(e)) TVXResourceManagerFlush(manager);
    updateMorphers(c->pipeline);
    updateSkinners(c);
    TVXRendererElementStateBeginProcessing(s, e);
    TVXNode* eye = TVXEngineContextGetPointOfView(e);
    // A missing point of view or camera is passed on as null, and the visit still takes place.
    TVXCamera* camera = eye ? TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(eye, kTVXCameraKey)) : nullptr;
    // Lives in this call's frame, so the visitor must not keep the pointer beyond the visit.
    ProcessArgument argument{s, c};
    TVXEnginePipelineVisitInDrawOrder(
        c->pipeline, e->rendererContext, camera,
        [](TVXRendererElement* element, void* arg) {
            auto* a = static_cast<ProcessArgument*>(arg);
            TVXRendererElementStateProcessRendererElement(a->state, element, a->context);
        },
        &argument);
    TVXRendererElementStateEndProcessing(s, e);
}

// Sets up the light map for a caller that draws the element itself, using the profile the element
// has without a pass. The program has to be bound already. Only after a true result may the caller
// release the light map, once, when its draw is done.
bool TVXRendererElementStateInstallLightMap(TVXRendererElementState* s, TVXRendererElement* r, TVXEngineContext* e,
                                            TVXFXGLSLProgramObject* program) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(r) || !TVX_CHECK_ARGUMENT(e) || !program || !e->rendererContext)
        return false;
    auto* common = TVXObjectCast<TVXEffectCommonProfile>(TVXRendererElementGetProfileForRenderPass(r, nullptr));
    TVXMesh* mesh = TVXRendererElementGetMesh(r);
    if (!mesh) return false;
    return installLightmap(s, e->rendererContext, TVXEngineContextGetResourceManager(e), TVXRendererElementGetNode(r),
                           mesh, common, program);
}

// Takes off the last texture unit record without checking that it is a light map, so calling it
// after a false result would drop a record of the material.
void TVXRendererElementStateReleaseLightMap(TVXRendererElementState* s) {
    if (TVX_CHECK_ARGUMENT(s)) releaseLightmap(s);
}
