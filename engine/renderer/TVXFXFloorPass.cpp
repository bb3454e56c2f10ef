/*
 * Draws a reflective floor in two steps: a mirrored pass renders the scene into a colour and a
 * depth target, and the plane pass draws the floor and mixes that picture in. With a programmable
 * renderer, a program modifier adds the mixing to the floor's fragment shader and feeds its
 * uniforms; otherwise a delegate node lays the mirrored colour over the finished floor, and a ramp
 * texture does the fade. The plane pass works on a copy of the floor node. The floor's
 * savedMaterialValue carries the material's transparency from the pass's execution to the shader
 * hash, the shader text and the uniforms, so it must be set before the floor is drawn.
 */
#include "engine/renderer/TVXFXFloorPass.h"

#include <epoxy/gl.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXEffect.h"
#include "engine/core/TVXFloor.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/fx/TVXFXGLSLProgram.h"
#include "engine/fx/TVXGLSLCodeFormatter.h"
#include "engine/fx/TVXProgramTreeModifier.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineRendering.h"
#include "engine/renderer/TVXFXProgramObjects.h"
#include "engine/renderer/TVXFXRenderPassInputs.h"
#include "engine/renderer/TVXFXScenePasses.h"
#include "engine/renderer/TVXRendererContextFixed.h"
#include "engine/renderer/TVXRendererContextTextureBinding.h"
#include "engine/renderer/TVXResourceManager.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyContext.h"

const char* const kTVXFXRenderPassFloorGroupName = "FLOOR group";
const char* const kTVXFXRenderPassFloorPlaneName = "FLOOR: Draw plane";
const char* const kTVXFXRenderPassFloorMirroredName = "FLOOR: Render mirrored mesh";
const char* const kTVXFXRenderPassFloorNode = "floorNode";
const char* const kTVXFXRenderPassFloorCopyNode = "floorCopyNode";
const char* const kTVXFXRenderPassFloorReflectionNode = "floorReflectionNode";

namespace {

Ref<RfString> text(const char* s) { return RfStringCreateWithText(s); }

// Number of blur samples. The shader text also counts on half of it, 12, as a literal, so the two
// have to change together.
constexpr int kKernelSize = 24;
// Binding and unbinding both use these units, and the samplers are pointed at them by number.
constexpr unsigned kReflectionColorUnit = 6, kReflectionDepthUnit = 7;

// The modifier's uniforms, above the generator's own indices.
enum : int64_t {
    kUniformBlur = 104,
    kUniformReflectivity,
    kUniformJitter,
    kUniformFallOffStart,
    kUniformFallOff,
    kUniformReflectionColor,
    kUniformReflectionDepth,
    kUniformInverseMVP,
    kUniformViewport,
    kUniformPlane,
    kUniformKernel,
    kUniformTransparency,
    kUniformViewportOrigin,
};

// In the order of the enumeration above, because programCreated pairs them by position: entry 7,
// "u_floorMVP_i", gets 104 + 7 = 111, which is kUniformInverseMVP. A name added or moved here
// needs the same change there.
constexpr const char* kUniformNames[] = {
    "u_floorBlur",           "u_floorReflectivity",    "u_floorJitter",          "u_floorFallOffStart",
    "u_floorFallOff",        "u_floorReflectionColor", "u_floorReflectionDepth", "u_floorMVP_i",
    "u_floor_viewport",      "u_floorPlane",           "u_floorKernel",          "u_floorTransparency",
    "u_floorViewportOrigin",
};

TVXFloor* floorOf(TVXNode* node) {
    return node ? TVXObjectCast<TVXFloor>(TVXNodeGetAttribute(node, kTVXFloorKey)) : nullptr;
}

// The user info is the floor node given to TVXFXRenderPassCreateFloorPass, not the copy that is
// drawn.
TVXNode* modifierNode(TVXProgramTreeModifier* modifier) {
    return TVXObjectCast<TVXNode>(TVXProgramTreeModifierGetUserInfo(modifier));
}

// The common profile of the floor's first material that has one.
TVXEffectCommonProfile* floorProfile(TVXGeometry* geometry) {
    const int64_t count = geometry ? VXTVX_GeometryGetMaterialsAndBindInfoCount(geometry) : 0;
    for (int64_t i = 0; i < count; ++i) {
        TVXMaterial* material = VXTVX_GeometryGetMaterialAtIndex(geometry, i);
        TVXEffect* effect = material ? TVXMaterialGetEffect(material) : nullptr;
        if (TVXEffectCommonProfile* profile = effect ? TVXEffectGetCommonProfile(effect) : nullptr) return profile;
    }
    return nullptr;
}

// --- modifier ---

char hashCharacter(TVXEngineContext*, TVXProgramTreeModifier* modifier) {
    // Depends on the floor's present values, including the transparency that planeExecute has just
    // saved, so a floor whose settings change asks for another program variant.
    return TVXFXFloorProgramHashCharacter(floorOf(modifierNode(modifier)));
}

void fragmentHook(TVXProgramTreeModifier* modifier, TVXGLSLCodeFormatter* formatter, bool stage) {
    // Called once for the declarations and once for the body. A floor that does not reflect yields
    // no text and leaves the program as generated.
    const std::string code = TVXFXFloorFragmentCode(floorOf(modifierNode(modifier)), stage);
    if (code.empty()) return;
    if (stage)
        TVXGLSLCodeFormatterAppendCode(formatter, code);
    else
        TVXGLSLCodeFormatterAppendDeclaration(formatter, code);
}

void programCreated(TVXProgramTreeModifier*, TVXFXGLSLProgram* program) {
    // Generated programs share one table of indices: the floor's uniforms go into a copy of it for
    // this program alone.
    if (RfDictionary* shared = program->uniformNamesToIndexes) {
        Ref<RfDictionary> own = RfDictionaryCreateMutableCopy(kRfAllocatorDefault, 0, shared);
        TVXFXGLSLProgramSetUniformDictionary(program, own.get());
    }
    for (int64_t i = 0; i < int64_t(std::size(kUniformNames)); ++i)
        TVXFXGLSLProgramSetUniformIndex(program, text(kUniformNames[i]).get(), kUniformBlur + i);
}

// A location of -1 means the linked program has no such uniform, as happens for a feature that its
// variant leaves out; the callers then skip the upload.
GLint location(TVXFXGLSLProgramObject* program, int64_t index) {
    return GLint(TVXFXGLSLProgramObjectGetUniformLocation(program, index));
}

void setFloat(TVXFXGLSLProgramObject* program, int64_t index, float value) {
    if (GLint at = location(program, index); at != -1) glUniform1f(at, value);
}

// The matrix is narrowed to float for GL and is already column-major, hence no transposing.
void uploadMatrix(GLint at, const TVXMatrix4x4& m) {
    float values[16];
    for (int i = 0; i < 16; ++i) values[i] = float(m.m[i]);
    glUniformMatrix4fv(at, 1, GL_FALSE, values);
}

TVXFXRenderTarget* inputTarget(TVXFXRenderPass* pass, const char* slot) {
    return TVXObjectCast<TVXFXRenderTarget>(TVXFXRenderPassGetInputNamed(pass, slot));
}

// glUniform writes to the program in use, so this relies on the context's bound program object
// being current. Each value is uploaded only if the program has its uniform.
void bindUniforms(TVXProgramTreeModifier* modifier, TVXEngineContext* e, TVXFXRenderPass* pass) {
    TVXRendererContext* rc = e ? e->rendererContext : nullptr;
    auto* program = rc ? TVXObjectCast<TVXFXGLSLProgramObject>(rc->boundProgramObject) : nullptr;
    if (!program) return;
    TVXNode* node = modifierNode(modifier);
    double viewport[4] = {0, 0, 0, 0};
    TVXRendererContextGetViewport(viewport, rc);

    if (GLint at = location(program, kUniformInverseMVP); at != -1) {
        TVXNode* pov = TVXEngineContextGetPointOfView(e);
        TVXCamera* camera = pov ? TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(pov, kTVXCameraKey)) : nullptr;
        if (camera) {
            TVXMatrix4x4 world, view, viewProjection, inverse;
            TVXNodeComputeWorldMatrix(pov, &world);
            const TVXVector4 area{viewport[0], viewport[1], viewport[2], viewport[3]};
            const TVXMatrix4x4* projection = TVXProjectionInfosGetMatrix(TVXCameraGetProjectionInfosPtr(camera), &area);
            if (projection && TVXMatrix4x4Invert(&world, &view)) {
                // View first, then projection, with no model matrix despite the uniform's name:
                // the inverse takes a clip-space point back to world coordinates, where the floor
                // plane below is expressed too. If either inversion fails, the uniform keeps its
                // former value.
                TVXMatrix4x4Mult(&view, projection, &viewProjection);
                if (TVXMatrix4x4Invert(&viewProjection, &inverse)) uploadMatrix(at, inverse);
            }
        } else {
            TVX_LOG_ERROR("floor: no camera found");
        }
    }
    if (GLint at = location(program, kUniformViewport); at != -1)
        glUniform2f(at, float(viewport[2]), float(viewport[3]));
    if (GLint at = location(program, kUniformViewportOrigin); at != -1)
        glUniform2f(at, float(viewport[0]), float(viewport[1]));
    if (TVXFloor* floor = floorOf(node)) {
        setFloat(program, kUniformReflectivity, TVXFloorGetReflectivity(floor));
        setFloat(program, kUniformBlur, TVXFloorGetReflectionBlur(floor));
        setFloat(program, kUniformJitter, TVXFloorGetReflectionJittering(floor));
        const float start = TVXFloorGetReflectionFallOffStart(floor), end = TVXFloorGetReflectionFallOffEnd(floor);
        setFloat(program, kUniformFallOffStart, start);
        // The shader divides by this range, so equal start and end count as a range of 1. With
        // both at 2, a point 2.5 below the floor gets 1 - 0.5 / 1 = 0.5 of the reflection.
        setFloat(program, kUniformFallOff, end - start == 0 ? 1.0f : end - start);
        setFloat(program, kUniformTransparency, floor->savedMaterialValue);
    }
    const GLint colourAt = location(program, kUniformReflectionColor);
    const GLint depthAt = location(program, kUniformReflectionDepth);
    if (colourAt != -1 || depthAt != -1) {
        const struct {
            GLint at;
            const char* slot;
            unsigned unit;
        } maps[] = {{colourAt, "color-0", kReflectionColorUnit}, {depthAt, "depth-0", kReflectionDepthUnit}};
        for (const auto& map : maps) {
            // The sampler is pointed at its unit even when no texture arrives for it.
            if (map.at != -1) glUniform1i(map.at, GLint(map.unit));
            TVXFXRenderTarget* target = inputTarget(pass, map.slot);
            if (TVXTexture* texture = target ? TVXFXRenderTargetGetTexture(target) : nullptr)
                TVXFXBindInputTexture(rc, texture, map.unit);
        }
        // Other code expects unit 0 to be the active one, so it is selected again after the binds.
        glActiveTexture(GL_TEXTURE0);
    }
    if (GLint at = location(program, kUniformPlane); at != -1 && node) {
        TVXVector3 up{0, 1, 0};
        if (e->scene) TVXSceneGetUpAxis(e->scene, &up);
        TVXMatrix4x4 world;
        TVXNodeComputeWorldMatrix(node, &world);
        const TVXFloat* m = world.m;
        // The up axis turned by the node's world matrix, without its translation, gives the
        // normal; d makes the plane pass through the node's origin. For an unrotated floor at
        // height 3 with y up this is (0, 1, 0, -3): a point at height 1 gives -2, which the shader
        // negates into a distance of 2 below the floor.
        const double n[3] = {m[0] * up.x + m[4] * up.y + m[8] * up.z, m[1] * up.x + m[5] * up.y + m[9] * up.z,
                             m[2] * up.x + m[6] * up.y + m[10] * up.z};
        const double d = -(n[0] * m[12] + n[1] * m[13] + n[2] * m[14]);
        glUniform4f(at, float(n[0]), float(n[1]), float(n[2]), float(d));
    }
    if (GLint at = location(program, kUniformKernel); at != -1) {
        float kernel[kKernelSize][2];
        for (int i = 0; i < kKernelSize; ++i) {
            // Offsets run from -11.5 to 11.5 in steps of 1, centred on the pixel. The second
            // component stays 0, so the blur spreads along the framebuffer's x axis only; the
            // shader scales the offsets by its radius.
            kernel[i][0] = float(i) - 11.5f;
            kernel[i][1] = 0;
        }
        glUniform2fv(at, kKernelSize, &kernel[0][0]);
    }
}

void unbindUniforms(TVXProgramTreeModifier*, TVXEngineContext* e) {
    TVXRendererContext* rc = e ? e->rendererContext : nullptr;
    TVXFXContext* fx = e ? TVXEngineContextGetFXContext(e) : nullptr;
    // The callback is not handed a pass, so the textures to unbind are found through the pass the
    // FX context marks as executing. Without one, the units are left as they are.
    TVXFXRenderPass* pass = fx ? TVXFXContextGetCurrentExecutedPass(fx) : nullptr;
    if (!rc || !pass) return;
    const struct {
        const char* slot;
        unsigned unit;
    } maps[] = {{"color-0", kReflectionColorUnit}, {"depth-0", kReflectionDepthUnit}};
    for (const auto& map : maps) {
        TVXFXRenderTarget* target = inputTarget(pass, map.slot);
        if (TVXTexture* texture = target ? TVXFXRenderTargetGetTexture(target) : nullptr)
            TVXRendererContextUnbindTexture(rc, texture, map.unit);
    }
    glActiveTexture(GL_TEXTURE0);
}

const TVXProgramTreeModifierCallbacks kFloorModifierCallbacks = {hashCharacter,  fragmentHook, nullptr,
                                                                 programCreated, bindUniforms, unbindUniforms};

// --- "FLOOR: Draw plane" ---

Ref<RfArray> planeSlots(TVXFXRenderPass*, RfArrayRef) {
    // These names have to match the slots connected in TVXFXRenderPassCreateFloorPass and those
    // looked up by inputTarget.
    Ref<RfArray> slots = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    for (const char* name : {"color-0", "depth-0"}) RfArrayAppendValue(slots.get(), text(name).get());
    return slots;
}

// Resizes the floor around the camera's world position, far enough to reach the far plane at the
// edge of the view. Without a camera or a mesh the floor keeps its size.
void resizeToCamera(TVXEngineContext* e, TVXFloor* floor, TVXGeometry* geometry) {
    TVXNode* pov = TVXEngineContextGetPointOfView(e);
    TVXCamera* camera = pov ? TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(pov, kTVXCameraKey)) : nullptr;
    if (!camera || !VXTVX_GeometryGetMesh(geometry)) return;
    TVXProjectionInfos* infos = TVXCameraGetProjectionInfosPtr(camera);
    const double halfExtent = TVXFXFloorHalfExtent(TVXProjectionInfosGetZFar(infos), TVXProjectionInfosGetXFov(infos),
                                                   TVXProjectionInfosGetYFov(infos));
    TVXMatrix4x4 world;
    TVXNodeComputeWorldMatrix(pov, &world);
    TVXVector3 position;
    TVXMatrix4x4GetTranslation(&world, &position);
    TVXFloorResize(floor, e->scene, &position, TVXFloat(halfExtent));
}

// Without programs the mirrored scene is laid over the floor once the floor has drawn: the floor's
// quad again, at the depth it left, textured with the mirrored colour at each pixel's own place
// (object coordinates taken through the model-view-projection matrix to the unit square, the
// texture's divide doing the perspective), that colour scaled by the reflectivity and blended over
// the floor as premultiplied. Where nothing is mirrored the texture is clear and the floor keeps
// its colour; a half-transparent floor, already blended over what lies behind, is mixed alike. This
// is the program's mix: floor × (1 − alpha × reflectivity) + mirrored × reflectivity.
void drawFixedFunctionReflection(TVXEngineContext* e, TVXNode*, void*, TVXFXRenderPass* pass) {
    TVXRendererContext* rc = e ? e->rendererContext : nullptr;
    if (!rc || !pass) return;
    TVXFloor* floor = floorOf(TVXObjectCast<TVXNode>(TVXFXRenderPassGetInputNamed(pass, kTVXFXRenderPassFloorNode)));
    TVXGeometry* geometry = floor ? TVXFloorGetGeometry(floor) : nullptr;
    TVXMesh* mesh = geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr;
    TVXFXRenderTarget* target = inputTarget(pass, "color-0");
    TVXTexture* texture = target ? TVXFXRenderTargetGetTexture(target) : nullptr;
    // Written as a negated comparison below, so a reflectivity that is not a number also draws
    // nothing.
    const float reflectivity = floor ? TVXFloorGetReflectivity(floor) : 0;
    if (!mesh || !texture || !(reflectivity > 0)) return;

    TVXMatrix4x4 mvp, toUnitSquare, toTexture;
    TVXRendererContextComputeModelViewProjectionMatrix(&mvp, rc);
    TVXMatrix4x4MakeIdentity(&toUnitSquare);
    // Maps clip coordinates from -w..w to 0..w, so that after the divide -1 becomes 0, 0 becomes
    // 0.5 and 1 becomes 1.
    toUnitSquare.m[0] = toUnitSquare.m[5] = 0.5;
    toUnitSquare.m[12] = toUnitSquare.m[13] = 0.5;
    TVXMatrix4x4Mult(&mvp, &toUnitSquare, &toTexture);

    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_TEXTURE_BIT | GL_LIGHTING_BIT |
                 GL_CURRENT_BIT | GL_POLYGON_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    // The floor has already written its depth, so an equal depth must pass. Writing is switched
    // off because the overlay adds no surface of its own.
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_FALSE);
    // The same quad under the same matrices meets the floor's depth; the offset keeps rounding
    // from dropping a pixel.
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(-1, -1);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // Modulation scales the texel's colour and alpha by the same factor, which keeps them
    // premultiplied. With reflectivity 0.25 and an opaque texel, the blend leaves 0.75 of the
    // floor and adds 0.25 of the mirrored colour.
    glColor4f(reflectivity, reflectivity, reflectivity, reflectivity);
    TVXFXBindInputTexture(rc, texture, 0);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    // Rectangle textures are addressed in texels, not from 0 to 1, so the unit square is stretched
    // to the texture's size: the middle of an 800 wide texture is at 400.
    glScaled(double(texture->width), double(texture->height), 1);
    glMultMatrixd(toTexture.m);
    glMatrixMode(GL_MODELVIEW);
    constexpr GLenum coordinates[] = {GL_S, GL_T, GL_R, GL_Q};
    constexpr GLenum generators[] = {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q};
    // Each generator passes one object coordinate through unchanged, so S, T, R and Q enter the
    // texture matrix as the vertex's x, y, z and w.
    for (int i = 0; i < 4; ++i) {
        GLfloat plane[4] = {0, 0, 0, 0};
        plane[i] = 1;
        glTexGeni(coordinates[i], GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        glTexGenfv(coordinates[i], GL_OBJECT_PLANE, plane);
        glEnable(generators[i]);
    }
    TVXFXDrawMesh(e, mesh, nullptr);
    for (GLenum generator : generators) glDisable(generator);
    TVXRendererContextUnbindTexture(rc, texture, 0);
    glPopAttrib();
}

// Draws the floor's copy, then, without programs, the overlay. It answers true even when there is
// no geometry or copy to draw; false is kept for a missing context.
bool planeExecute(TVXFXRenderPass* pass, TVXEngineContext* e, double) {
    if (!e || !e->rendererContext) return false;
    TVXRendererContext* rc = e->rendererContext;
    constexpr int32_t kinds[] = {kTVXMatrixProjection, kTVXMatrixView, kTVXMatrixModel};
    TVXMatrix4x4 identity;
    TVXMatrix4x4MakeIdentity(&identity);
    // Drawing the tree multiplies its lens into the current projection, so all three matrices
    // start from identity here. Nothing between here and the matching pops returns early, which
    // keeps the stacks balanced.
    for (int32_t kind : kinds) {
        TVXRendererContextPushTransforms(rc, kind);
        TVXRendererContextSetMatrix4x4(rc, kind, &identity);
    }
    TVXNode* node = TVXObjectCast<TVXNode>(TVXFXRenderPassGetInputNamed(pass, kTVXFXRenderPassFloorNode));
    TVXNode* copy = TVXObjectCast<TVXNode>(TVXFXRenderPassGetInputNamed(pass, kTVXFXRenderPassFloorCopyNode));
    TVXFloor* floor = floorOf(node);
    TVXGeometry* geometry = floor ? TVXFloorGetGeometry(floor) : nullptr;
    if (geometry && copy) {
        resizeToCamera(e, floor, geometry);
        // A program mixes the reflection in (and applies the transparency itself); the
        // fixed-function back end draws the material as it is, half-transparent floors blended,
        // and lays the reflection over it afterwards.
        const bool programmable = TVXRendererContextGetRenderer(rc) == kTVXRendererProgrammable;
        const bool reflects = TVXFloorGetReflectivity(floor) != 0 && programmable;
        TVXEffectCommonProfile* profile = nullptr;
        if (reflects) {
            // Reset first, so a material that has become opaque does not keep last frame's
            // transparent shader variant.
            floor->savedMaterialValue = 1.0f;
            profile = floorProfile(geometry);
            if (profile && profile->transparency != 1) {
                // The shader applies the material's transparency itself; the material only has to
                // draw as blended. Written in place: the round trip changes nothing observers see.
                floor->savedMaterialValue = profile->transparency;
                // With a transparency of 0.4, the material is drawn at 0.999, the shader
                // multiplies by 0.4, and 0.4 is put back after the draw. The program is chosen
                // during that draw, so the saved value must already be in place.
                profile->transparency = 0.999f;
            } else {
                // Null marks a material that was not changed, so the restoring step below passes
                // it over.
                profile = nullptr;
            }
        }
        // Refreshed at each execution, so changes to the floor node reach the copy. The geometry
        // is attached afterwards to give the copy something to draw.
        TVXNodeCopyNode(node, copy);
        TVXNodeSetAttribute(copy, kTVXGeometryKey, geometry);
        TVXOrvaneEngineRenderNodeTree(e, pass, copy, true);
        if (profile) profile->transparency = floor->savedMaterialValue;
        auto* reflection =
            TVXObjectCast<TVXNode>(TVXFXRenderPassGetInputNamed(pass, kTVXFXRenderPassFloorReflectionNode));
        // Runs only after the floor is drawn, since the overlay is tested against the floor's
        // depth. The reflection node takes the copy's transform so that its model-view-projection
        // matrix is the floor's, and the same hidden state so that a hidden floor shows no
        // reflection.
        if (reflection && !programmable && TVXFloorGetReflectivity(floor) > 0) {
            TVXNodeSetTransform(reflection, TVXTransformsCreateCopy(TVXNodeGetTransform(copy)).get());
            TVXNodeSetHidden(reflection, TVXNodeIsHidden(copy));
            TVXOrvaneEngineRenderNodeTree(e, pass, reflection, true);
        }
    }
    for (int32_t kind : kinds) TVXRendererContextPopTransforms(rc, kind);
    return true;
}

// The fade of the fall-off without programs: 1 at the left texel, 0 at the right one, read linearly
// between their centres.
TVXImage* fallOffRamp() {
    // Built once, at the first call, and kept for the life of the process. If the bitmap could not
    // be made, the null is kept as well and later calls do not try again.
    static TVXImage* ramp = [] {
        // Opaque white, then fully clear. Being premultiplied, each texel scales colour and alpha
        // by the same amount, and two texels of four bytes make the row of 8.
        const uint8_t texels[8] = {255, 255, 255, 255, 0, 0, 0, 0};
        Ref<DyColorSpace> space = DyColorSpaceCreateDeviceRGB();
        Ref<DyContext> bitmap = DyBitmapContextCreate(nullptr, 2, 1, 8, 8, space.get(), kDyImageAlphaPremultipliedLast);
        if (!bitmap) return static_cast<TVXImage*>(nullptr);
        std::memcpy(DyBitmapContextGetData(bitmap.get()), texels, sizeof(texels));
        Ref<TVXImage> image = TVXImageCreateWithType(kTVXImageType2D);
        image->bitmap = TVXRetain(bitmap.get());
        return image.leak();
    }();
    return ramp;
}

}  // namespace

// Sets up the fade on a texture unit of its own and answers that unit, which the caller hands to
// the End function afterwards. The answer is -1 when nothing was set up: no fall-off, no context,
// no unit to spare or no ramp texture.
int32_t TVXFXFloorBeginFixedFunctionFallOff(TVXEngineContext* e, TVXNode* floorNode) {
    TVXRendererContext* rc = e ? e->rendererContext : nullptr;
    TVXFloor* floor = floorOf(floorNode);
    if (!rc || !floor || TVXFloorGetReflectionFallOffEnd(floor) == 0) return -1;
    TVXResourceManager* manager = TVXEngineContextGetResourceManager(e);
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
    // Picks the last unit, counted relative to the context's offset: with 8 units and an offset of
    // 1 this is 6, which is GL unit 7. Unit 0 is refused further down, so a single-unit context
    // gets no fade.
    const int32_t unit = int32_t(units) - 1 - int32_t(rc->textureUnitOffset);
    TVXImage* ramp = fallOffRamp();
    static TVXTextureSampler* linear = TVXTextureSamplerCreateWithOptions(2, 2, 0, 1, 1, 1).leak();
    TVXTexture* texture =
        manager && ramp && unit > 0 ? TVXResourceManagerMakeImageResident(manager, ramp, linear, rc) : nullptr;
    if (!texture) return -1;
    // The distance below the floor's plane, as the program measures it (the plane through the
    // floor node's origin across its up axis), in the eye coordinates of the point of view.
    TVXVector3 up{0, 1, 0};
    if (e->scene) TVXSceneGetUpAxis(e->scene, &up);
    TVXMatrix4x4 world, placement;
    TVXNodeComputeWorldMatrix(floorNode, &world);
    TVXMatrix4x4MakeIdentity(&placement);
    if (TVXNode* pov = TVXEngineContextGetPointOfView(e)) TVXNodeComputeWorldMatrix(pov, &placement);
    const TVXFloat* m = world.m;
    // The same plane as in bindUniforms, so both back ends measure the fade from the same place.
    const double n[3] = {m[0] * up.x + m[4] * up.y + m[8] * up.z, m[1] * up.x + m[5] * up.y + m[9] * up.z,
                         m[2] * up.x + m[6] * up.y + m[10] * up.z};
    const double plane[4] = {n[0], n[1], n[2], -(n[0] * m[12] + n[1] * m[13] + n[2] * m[14])};
    double seen[4];
    // A plane moves from world to eye coordinates by multiplying with the eye-to-world matrix, so
    // the point of view's world matrix serves without being inverted. For a floor at height 0 seen
    // by an unrotated camera at height 5, (0, 1, 0, 0) becomes (0, 1, 0, 5); an eye point 7 below
    // the camera gives -2, or 2 under the floor.
    for (int column = 0; column < 4; ++column) {
        seen[column] = 0;
        for (int row = 0; row < 4; ++row) seen[column] += plane[row] * placement.m[4 * column + row];
    }
    // s = 0.25 + 0.5 × (distance − start) / (end − start): the ramp's texel centres at the start
    // and the end, clamped beyond.
    const double start = TVXFloorGetReflectionFallOffStart(floor), end = TVXFloorGetReflectionFallOffEnd(floor);
    const double range = end - start == 0 ? 1 : end - start;
    GLfloat s[4];
    // The sign turns because the plane's value is negative below the floor. With start 1 and end
    // 3, distance 1 gives s = 0.25 and distance 3 gives 0.75, the centres of the two texels.
    for (int i = 0; i < 4; ++i) s[i] = GLfloat(-0.5 * seen[i] / range);
    s[3] += GLfloat(0.25 - 0.5 * start / range);
    // T is held at 0.5, the middle of the ramp's single row, for vertices whose w is 1.
    const GLfloat t[4] = {0, 0, 0, 0.5f};
    // The generator calls below act on the active unit, so they count on this bind to leave the
    // ramp's unit active.
    TVXRendererContextBindTexture(rc, texture, linear, nullptr, uint32_t(unit));
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // GL transforms an eye plane by the inverse of the model-view matrix in force when the plane
    // is set. Identity makes it take the plane as given, already in eye coordinates.
    glLoadIdentity();
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGenfv(GL_S, GL_EYE_PLANE, s);
    glPopMatrix();
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    glTexGenfv(GL_T, GL_OBJECT_PLANE, t);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    // The mirrored colour and its alpha scaled alike: the floor then mixes in the faded share.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glActiveTexture(GL_TEXTURE0);
    return unit;
}

// Undoes the set-up for the unit that Begin answered; -1 does nothing, so the two can be paired
// without a test in between.
void TVXFXFloorEndFixedFunctionFallOff(TVXEngineContext* e, int32_t unit) {
    TVXRendererContext* rc = e ? e->rendererContext : nullptr;
    TVXResourceManager* manager = e ? TVXEngineContextGetResourceManager(e) : nullptr;
    TVXImage* ramp = fallOffRamp();
    if (!rc || unit < 0 || !manager || !ramp) return;
    static TVXTextureSampler* linear = TVXTextureSamplerCreateWithOptions(2, 2, 0, 1, 1, 1).leak();
    TVXTexture* texture = TVXResourceManagerMakeImageResident(manager, ramp, linear, rc);
    // Texture generation is switched per unit, so the ramp's unit has to be selected before the
    // disables, with the offset added back.
    glActiveTexture(GLenum(GL_TEXTURE0 + unit + int32_t(rc->textureUnitOffset)));
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    if (texture) TVXRendererContextUnbindTexture(rc, texture, uint32_t(unit));
    glActiveTexture(GL_TEXTURE0);
}

const TVXFXRenderPassCallbacks kTVXFXRenderPassFloorCallbacks = {
    planeExecute, nullptr, nullptr, nullptr, nullptr, nullptr, planeSlots, nullptr, nullptr, nullptr, nullptr};

// Tells whether the floor's shader, rather than its material, carries the transparency. It rests
// on the value last saved by planeExecute, so it is meaningful while the plane is being drawn.
bool TVXFXFloorPassAppliesTransparency(TVXFXRenderPass* pass) {
    TVXFloor* floor =
        pass ? floorOf(TVXObjectCast<TVXNode>(TVXFXRenderPassGetInputNamed(pass, kTVXFXRenderPassFloorNode))) : nullptr;
    return floor && TVXFloorGetReflectivity(floor) > 0 && floor->savedMaterialValue != 1;
}

char TVXFXFloorProgramHashCharacter(TVXFloor* floor) {
    if (!floor) return 0;
    // The base of 64 keeps any floor's character apart from the 0 of no floor, and the highest
    // sum, 127, still fits a signed char. A floor with reflectivity and blur alone gives 64 + 1 +
    // 2 = 67. Every condition that TVXFXFloorFragmentCode branches on needs its own bit here,
    // otherwise two different shaders would share one character.
    unsigned bits = 64;
    if (TVXFloorGetReflectivity(floor) > 0) bits |= 1;
    if (TVXFloorGetReflectionBlur(floor) > 0) bits |= 2;
    if (TVXFloorGetReflectionJittering(floor) > 0) bits |= 4;
    if (TVXFloorGetReflectionFallOffEnd(floor) != 0) bits |= 8;
    if (TVXFloorGetReflectionFallOffStart(floor) != 0) bits |= 16;
    if (floor->savedMaterialValue != 1) bits |= 32;
    return char(bits);
}

// Answers the declarations when stage is false and the body when it is true. Both calls test the
// same floor values, so those must not change in between or the body would use undeclared
// uniforms.
std::string TVXFXFloorFragmentCode(TVXFloor* floor, bool stage) {
    if (!floor || !(TVXFloorGetReflectivity(floor) > 0)) return {};
    const bool blur = TVXFloorGetReflectionBlur(floor) > 0, jitter = TVXFloorGetReflectionJittering(floor) > 0;
    const bool fallOff = TVXFloorGetReflectionFallOffEnd(floor) != 0;
    const bool fallOffStart = TVXFloorGetReflectionFallOffStart(floor) != 0;
    const bool transparent = floor->savedMaterialValue != 1;
    std::string s;
    if (!stage) {
        s += "uniform float u_floorReflectivity;\n";
        if (blur) s += "uniform float u_floorBlur;\n";
        if (jitter) s += "uniform float u_floorJitter;\n";
        if (fallOff) s += "uniform float u_floorFallOff;\n";
        if (fallOffStart) s += "uniform float u_floorFallOffStart;\n";
        if (jitter || blur) s += "uniform vec2 u_floorKernel[" + std::to_string(kKernelSize) + "];\n";
        s += "uniform sampler2DRect u_floorReflectionColor;\n";
        s += "uniform sampler2DRect u_floorReflectionDepth;\n";
        if (transparent) s += "uniform float u_floorTransparency;\n";
        // The unprojection takes a pixel and its depth from 0..1 to clip space -1..1: pixel 400 of
        // an 800 wide viewport becomes 0. The final divide by w undoes the perspective.
        s += "uniform mat4 u_floorMVP_i;\n"
             "uniform vec2 u_floor_viewport;\n"
             "uniform vec2 u_floorViewportOrigin;\n"
             "uniform vec4 u_floorPlane;\n"
             "vec3 floorUnprojectPoint(vec3 s) {\n"
             "    vec4 q = u_floorMVP_i * vec4(2.0 * s.x / u_floor_viewport.x - 1.0, 2.0 * s.y / u_floor_viewport.y "
             "- 1.0, 2.0 * s.z - 1.0, 1.0);\n"
             "    return q.xyz / q.w;\n"
             "}\n";
        return s;
    }
    // The paths that return early must still apply the transparency, because the material itself
    // is drawn as almost opaque.
    const std::string keep = transparent ? "gl_FragColor *= u_floorTransparency; " : "";
    s += "{\n"
         // The mirrored scene is drawn from its target's corner: a viewport placed elsewhere in
         // the plane's framebuffer is read from its own corner.
         "vec2 floorCoord = gl_FragCoord.xy - u_floorViewportOrigin;\n"
         "float floorDepth = texture2DRect(u_floorReflectionDepth, floorCoord).r;\n"
         "vec4 floorColor;\n"
         "float floorFactor;\n";
    // World position and distance are worked out only for the features that use them. The distance
    // is positive below the floor, where the mirrored scene lies.
    if (blur || jitter || fallOff)
        s += "vec3 floorPW = floorUnprojectPoint(vec3(floorCoord, floorDepth));\n"
             "float floorDist = -(dot(floorPW, u_floorPlane.xyz) + u_floorPlane.w);\n";
    // The blur radius grows with the distance below the floor, so reflections are sharp at the
    // contact line. A depth of 1.0 counts as a miss, and the sum is divided by the hits alone.
    // This branch opens a brace that the second blur branch below closes, so the two conditions
    // must stay the same.
    if (blur)
        s += "float floorRadius = max(floorDist * u_floorBlur, 0.0);\n"
             "vec4 floorSum = vec4(0.0);\n"
             "float floorSamples = 0.0;\n"
             "for (int i = 0; i < " +
             std::to_string(kKernelSize) +
             "; ++i) {\n"
             "    vec2 floorAt = floorCoord + u_floorKernel[i] * floorRadius;\n"
             "    floorSum += texture2DRect(u_floorReflectionColor, floorAt);\n"
             "    if (texture2DRect(u_floorReflectionDepth, floorAt).r != 1.0) floorSamples += 1.0;\n"
             "}\n"
             // Too few samples meet the mirrored scene for a reflection: the floor keeps its own
             // colour (mixing nothing in would divide an empty colour by its zero alpha).
             "if (floorSamples <= 12.0) { " +
             keep +
             "return; }\n"
             "{\n"
             "floorColor = floorSum / floorSamples;\n";
    else
        s += "floorColor = texture2DRect(u_floorReflectionColor, floorCoord);\n";
    // The mix below divides the colour by its alpha, so a clear pixel has to leave before that.
    s += "if (floorColor.a == 0.0) { " + keep + "return; }\n";
    // With start 1, range 2 and reflectivity 0.5, a point 2 below the floor gets (1 - 0.5) × 0.5 =
    // 0.25. Without a start the fade begins at the floor itself.
    if (fallOff && fallOffStart)
        s += "floorFactor = floorDist <= u_floorFallOffStart ? 1.0 : 1.0 - clamp((floorDist - u_floorFallOffStart) / "
             "u_floorFallOff, 0.0, 1.0);\n"
             "floorFactor *= u_floorReflectivity;\n";
    else if (fallOff)
        s += "floorFactor = (1.0 - clamp(floorDist / u_floorFallOff, 0.0, 1.0)) * u_floorReflectivity;\n";
    else
        s += "floorFactor = u_floorReflectivity;\n";
    // Fades the reflection in as samples hit, to avoid a hard edge at the threshold: 18 hits of 24
    // give (18 - 12) / 12 = 0.5, and all 24 give 1.
    if (blur)
        s += "floorFactor *= (floorSamples - 12.0) / 12.0;\n"
             "}\n";
    // Breaks up the reflection with a value from 0 to just under 1 taken from the position. With
    // jitter 0.5, distance 0.25 and a seed of 0.2, the factor is multiplied by 1 - (0.5 - 0.2) =
    // 0.7; from twice the jitter distance on, nothing is left.
    if (jitter)
        s += "float floorSeed = fract(sin(dot(floorPW.xy, vec2(12.9898, 78.233))) * 43758.5453);\n"
             "floorSeed = clamp(floorDist / u_floorJitter - floorSeed, 0.0, 1.0);\n"
             "floorFactor *= 1.0 - floorSeed;\n";
    // The mirrored colour is premultiplied, so it is divided by its alpha and then weighted by it.
    // A transparent floor mixes alpha as well, since a strong reflection should cover what lies
    // behind; an opaque one keeps its alpha.
    if (transparent)
        s += "gl_FragColor = mix(gl_FragColor * u_floorTransparency, floorColor / vec4(floorColor.a, floorColor.a, "
             "floorColor.a, 1.0), floorColor.a * floorFactor);\n";
    else
        s += "gl_FragColor.rgb = mix(gl_FragColor.rgb, floorColor.rgb / floorColor.a, floorColor.a * floorFactor);\n";
    s += "}\n";
    return s;
}

double TVXFXFloorHalfExtent(double zFar, double xFov, double yFov) {
    constexpr double kLargest = 3.4028234663852886e38;
    // Dividing degrees by 360 instead of 180 takes half the angle. A far distance of 100 with
    // fields of view of 60 and 40 gives 100 / cos 30° = about 115.5. The cap keeps an infinite far
    // distance finite.
    const double c = std::cos(std::max(yFov, xFov) * M_PI / 360);
    if (c == 0) return kLargest;
    return std::min(zFar / c, kLargest);
}

// Builds the group that draws one floor. A null graph is acceptable only for a floor that does not
// reflect, as the connexions are added to it.
Ref<TVXFXRenderPass> TVXFXRenderPassCreateFloorPass(TVXFXRenderGraph* graph, TVXNode* floorNode, uint32_t sampleCount) {
    if (!TVX_CHECK_ARGUMENT(floorNode)) return nullptr;
    Ref<TVXFXRenderPass> group = TVXFXRenderPassCreateWithName(text(kTVXFXRenderPassFloorGroupName).get(), nullptr);
    Ref<TVXFXRenderPass> plane =
        TVXFXRenderPassCreateWithName(text(kTVXFXRenderPassFloorPlaneName).get(), &kTVXFXRenderPassFloorCallbacks);
    TVXFXRenderPassSetInputNamed(plane.get(), kTVXFXRenderPassFloorNode, floorNode);
    TVXFloor* floor = floorOf(floorNode);
    // Decided when the pass is built: a floor without reflectivity at this point gets no mirrored
    // pass, modifier or overlay node, and planeExecute does not add them later.
    if (floor && TVXFloorGetReflectivity(floor) != 0) {
        Ref<TVXFXRenderPass> mirrored = TVXFXRenderPassCreateWithName(text(kTVXFXRenderPassFloorMirroredName).get(),
                                                                      &kTVXFXRenderPassMirroredSceneCallbacks);
        TVXFXRenderPassSetInputNamed(mirrored.get(), kTVXFXRenderPassMirrorNode, floorNode);
        TVXFXRenderPassSetSampleCount(mirrored.get(), sampleCount);
        TVXFXRenderPassSetInputNamed(plane.get(), kTVXFXRenderPassForceNonConstantAlpha, kRfBooleanTrue);
        Ref<TVXProgramTreeModifier> modifier = TVXProgramTreeModifierCreate();
        TVXProgramTreeModifierSetCallbacks(modifier.get(), &kFloorModifierCallbacks);
        TVXProgramTreeModifierSetUserInfo(modifier.get(), floorNode);
        TVXFXRenderPassSetProgramTreeModifier(plane.get(), modifier.get());
        // The mirrored pass is not made a sub-pass of the group; these two connexions are what tie
        // it to the plane, feeding its colour and depth to the slots of the same name.
        for (const char* slot : {"color-0", "depth-0"})
            TVXFXRenderGraphAddConnexion(graph, plane.get(), text(slot).get(), mirrored.get(), text(slot).get());
        // Made for either kind of renderer, as the choice falls in planeExecute, which draws this
        // node only without programs.
        Ref<TVXNode> reflection = TVXNodeCreate();
        TVXNodeSetAttribute(
            reflection.get(), kTVXRendererDelegateKey,
            TVXRendererDelegateCreate(drawFixedFunctionReflection, kTVXRendererDelegateOpaque, nullptr).get());
        TVXFXRenderPassSetInputNamed(plane.get(), kTVXFXRenderPassFloorReflectionNode, reflection.get());
    }
    // Needed by non-reflective floors too, since planeExecute draws the copy and does nothing
    // without it.
    TVXFXRenderPassSetInputNamed(plane.get(), kTVXFXRenderPassFloorCopyNode, TVXNodeCreateCopy(floorNode, false).get());
    TVXFXRenderPassAddSubPass(group.get(), plane.get());
    return group;
}
