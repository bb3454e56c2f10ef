/*
 * Checks the projection matrices of cameras, the program codes and notices of lights, and the quad
 * that a floor builds and resizes. Notices are counted by a recorder that is cleared between
 * steps, so each count belongs to one change. Several step tables reuse a single object, which
 * makes the order of their rows part of the test. Cameras and lights are also written to property
 * lists and read back, which shows which values are stored, which are left out and which are
 * filled in on reading.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXFloor.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXMaterialProperties.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXScene.h"
#include "engine/math/TVXMatrix4x4.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/core/SceneGraphTestSupport.h"

using vxtest::NoticeRecorder;

namespace {

// The focal lengths of a perspective matrix along x and y, for a full angle in degrees.
double focal(double degrees) { return 1 / std::tan(degrees * M_PI / 360); }

// The viewport is x, y, width, height. Callers read the matrix through the returned pointer while
// they still hold the camera it came from.
const TVXMatrix4x4* matrixFor(TVXProjectionInfos* p, TVXFloat width, TVXFloat height) {
    const TVXVector4 viewport = {0, 0, width, height};
    return TVXProjectionInfosGetMatrix(p, &viewport);
}

}  // namespace

// Elements 0 and 5 are the x and y scales, tied together by the viewport's aspect. With both
// angles given, their ratio 90 / 60 = 1.5 is compared with it: 4:3 is narrower, so the horizontal
// angle holds and y becomes 1 * 4 / 3, while 16:9 is wider, so the vertical one holds and x is
// scaled by 9 / 16.
TEST(Cameras, PerspectiveKeepsTheGivenAngleAndLetsTheOtherFollowTheViewport) {
    struct Case {
        // An angle of 0 means that it is not given.
        TVXFloat xFov, yFov, width, height;
        double m0, m5;
    } cases[] = {
        // No angle given: 60 degrees vertically.
        {0, 0, 200, 100, focal(60) / 2, focal(60)},
        {90, 0, 100, 200, focal(90), focal(90) * 0.5},
        // Both given (ratio 1.5): the horizontal angle on 4:3, the vertical one on 16:9.
        {90, 60, 400, 300, focal(90), focal(90) * 4 / 3},
        {90, 60, 1600, 900, focal(60) * 9 / 16, focal(60)},
        // A viewport with a zero side counts as square.
        {0, 0, 0, 100, focal(60), focal(60)},
        {0, 0, 100, 0, focal(60), focal(60)},
    };
    for (const Case& c : cases) {
        Ref<TVXCamera> camera = TVXCameraCreate();
        TVXProjectionInfos* p = TVXCameraGetProjectionInfosPtr(camera.get());
        TVXProjectionInfosSetXFov(p, c.xFov);
        TVXProjectionInfosSetYFov(p, c.yFov);
        const TVXMatrix4x4* m = matrixFor(p, c.width, c.height);
        EXPECT_NEAR(m->m[0], c.m0, 1e-6) << c.xFov << " " << c.yFov << " " << c.width << "x" << c.height;
        EXPECT_NEAR(m->m[5], c.m5, 1e-6) << c.xFov << " " << c.yFov << " " << c.width << "x" << c.height;
        // Guards the rows with a zero side, where dividing by the width or height would give
        // infinity.
        EXPECT_TRUE(std::isfinite(m->m[0]) && std::isfinite(m->m[5]));
    }
}

// The shorter side keeps a half extent of 1 and the longer one grows with the aspect: 200x100
// shows 2 by 1, so the x scale is 1 / 2.
TEST(Cameras, OrthographicStretchesTheLongerSide) {
    struct Case {
        TVXFloat width, height;
        double halfWidth, halfHeight;
    } cases[] = {{200, 100, 2, 1}, {100, 200, 1, 2}, {100, 100, 1, 1}};
    for (const Case& c : cases) {
        Ref<TVXCamera> camera = TVXCameraCreate();
        TVXProjectionInfos* p = TVXCameraGetProjectionInfosPtr(camera.get());
        TVXProjectionInfosSetOrtho(p, true);
        // A magnification of 0 counts as not given, which leaves the extent to the viewport.
        TVXProjectionInfosSetXMag(p, 0);
        TVXProjectionInfosSetYMag(p, 0);
        const TVXMatrix4x4* m = matrixFor(p, c.width, c.height);
        EXPECT_NEAR(m->m[0], 1 / c.halfWidth, 1e-9) << c.width << "x" << c.height;
        EXPECT_NEAR(m->m[5], 1 / c.halfHeight, 1e-9) << c.width << "x" << c.height;
    }
    Ref<TVXCamera> camera = TVXCameraCreate();
    TVXProjectionInfos* p = TVXCameraGetProjectionInfosPtr(camera.get());
    TVXProjectionInfosSetOrtho(p, true);
    // Without a viewport there is no aspect to apply, so the x scale stays 1.
    EXPECT_NEAR(TVXProjectionInfosGetMatrix(p, nullptr)->m[0], 1, 1e-9);
}

// Only a change between zero and non-zero aperture posts, since that is what turns depth of field
// on or off: going from 0.1 to 0.2 changes the value but posts nothing.
TEST(Cameras, SwitchingDepthOfFieldInvalidatesThePasses) {
    Ref<TVXSceneID> token = TVXSceneIDCreate();
    Ref<TVXCamera> camera = TVXCameraCreate();
    TVXSetSceneID(camera.get(), token.get());
    NoticeRecorder notices({kTVXNotificationEngineContextInvalidatePasses});
    // Each row starts from the aperture the previous one left, so the rows cannot be reordered.
    for (const auto& [aperture, posts] : std::vector<std::pair<double, size_t>>{{0.1, 1}, {0.2, 0}, {0, 1}, {0, 0}}) {
        notices.clear();
        TVXCameraSetAperture(camera.get(), aperture);
        EXPECT_EQ(notices.count(kTVXNotificationEngineContextInvalidatePasses), posts) << aperture;
        EXPECT_EQ(TVXCameraHasDepthOfField(camera.get()), aperture != 0);
    }
    EXPECT_EQ(notices.objectsOf(kTVXNotificationEngineContextInvalidatePasses).size(), 0u);
    TVXCameraSetAperture(camera.get(), 0.5);
    // The notice carries the scene ID as its object, which tells listeners which scene is
    // concerned.
    EXPECT_EQ(notices.objectsOf(kTVXNotificationEngineContextInvalidatePasses), std::vector<RfTypeRef>{token.get()});
    // An animated aperture takes the same way.
    notices.clear();
    // Has to be a float, because the value is handed over as raw bytes together with its size.
    const float closed = 0;
    // Goes by the address of the field and not through the setter, yet closing the aperture from
    // 0.5 to 0 must post just the same.
    TVXSetValue(camera.get(), &camera->aperture, &closed, sizeof closed);
    EXPECT_EQ(notices.count(kTVXNotificationEngineContextInvalidatePasses), 1u);
}

TEST(Cameras, PropertyListsKeepTheProjection) {
    Ref<TVXCamera> camera = TVXCameraCreate();
    TVXProjectionInfos* p = TVXCameraGetProjectionInfosPtr(camera.get());
    TVXProjectionInfosSetYFov(p, 45);
    TVXProjectionInfosSetZFar(p, 250);
    KsValue form = TVXCopyPropertyList(camera.get(), nullptr, nullptr, nullptr);
    // Points into form, so it must not be used once form is assigned again below; the later check
    // fetches the dictionary anew.
    const KsDictionary* d = form.getIfDictionary();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->find("ortho")->numberType(), KsNumberType::SInt32);
    EXPECT_EQ(d->find("yfov")->numberType(), KsNumberType::Float64);
    // Values that are zero, here the horizontal angle, the aperture and the focal depth, are left
    // out of the list.
    EXPECT_EQ(d->find("xfov"), nullptr);
    EXPECT_EQ(d->find("aperture"), nullptr);
    EXPECT_EQ(d->find("focalDepth"), nullptr);

    // Reading starts without angles, whatever the camera had.
    Ref<TVXCamera> back = TVXCameraCreate();
    // Gives the target an angle that the list lacks. If reading kept it, the camera would end up
    // with both angles and project differently from the one written.
    TVXProjectionInfosSetXFov(TVXCameraGetProjectionInfosPtr(back.get()), 30);
    ASSERT_TRUE(TVXInitWithPropertyList(back.get(), &form, nullptr, nullptr));
    const TVXProjectionInfos* q = TVXCameraGetProjectionInfosPtr(back.get());
    EXPECT_EQ(q->xFov, 0);
    EXPECT_EQ(q->yFov, 45);
    EXPECT_EQ(q->zFar, 250);
    EXPECT_EQ(q->zNear, 1);

    TVXCameraSetAperture(camera.get(), 0.25);
    TVXCameraSetFocalDepth(camera.get(), 3);
    form = TVXCopyPropertyList(camera.get(), nullptr, nullptr, nullptr);
    // Now that the aperture is not zero it is written, as a 32-bit float, whereas the angle above
    // is a 64-bit one.
    EXPECT_EQ(form.getIfDictionary()->find("aperture")->numberType(), KsNumberType::Float32);
    Ref<TVXCamera> copy = TVXCameraCreateCopy(camera.get());
    EXPECT_EQ(TVXCameraGetFocalDepth(copy.get()), 3);
    EXPECT_EQ(TVXCameraGetProjectionInfosPtr(copy.get())->yFov, 45);
}

// The code is a sum of bits. In these rows the low part follows the light type, 32 appears when an
// omni or spot light has a non-zero start or end distance, and 128 when the colour is black. A
// directional light ignores its distances and stays at 1.
TEST(Lights, TheProgramHashCodeFollowsTheLightingTerms) {
    struct Case {
        int32_t type;
        float start, end, inner, outer;
        TVXColor4 color;
        // One byte is enough for the largest row: 2 + 32 + 64 + 128 = 226.
        uint8_t code;
    } cases[] = {
        {kTVXLightTypeAmbient, 0, 0, 0, 45, {1, 1, 1, 1}, 0},
        {kTVXLightTypeOmni, 0, 10, 0, 45, {1, 1, 1, 1}, 2 + 32 + 64},
        {kTVXLightTypeOmni, 0, 10, 0, 45, {0, 0, 0, 1}, 2 + 32 + 64 + 128},
        {kTVXLightTypeSpot, 0, 0, 20, 45, {1, 1, 1, 1}, 3 + 16 + 64},
        // The fall-off is the cosine's power whatever the inner angle.
        {kTVXLightTypeSpot, 0, 0, 45, 45, {1, 1, 1, 1}, 3 + 16 + 64},
        {kTVXLightTypeSpot, 5, 0, 45, 45, {1, 1, 1, 1}, 3 + 16 + 32 + 64},
        {kTVXLightTypeDirectional, 5, 10, 0, 45, {1, 1, 1, 1}, 1},
    };
    for (const Case& c : cases) {
        Ref<TVXLight> light = TVXLightCreate();
        TVXLightSetType(light.get(), c.type);
        // Distances and spot angles share one setter and are told apart by the index constant.
        TVXLightSetFloatAttenuation(light.get(), kTVXLightAttenuationStart, c.start);
        TVXLightSetFloatAttenuation(light.get(), kTVXLightAttenuationEnd, c.end);
        TVXLightSetFloatAttenuation(light.get(), kTVXLightSpotInnerAngle, c.inner);
        TVXLightSetFloatAttenuation(light.get(), kTVXLightSpotOuterAngle, c.outer);
        TVXLightSetColor(light.get(), &c.color);
        EXPECT_EQ(TVXLightGetProgramHashCode(light.get()), c.code) << c.type << " " << c.start << " " << c.end;
    }
}

// Covers three notices: one for the effect when the colour matters to it, one for the light when
// its program changes, and one for the passes when shadows are switched.
TEST(Lights, NoticesTellWhatMustBeRebuilt) {
    Ref<TVXLight> light = TVXLightCreate();
    NoticeRecorder notices({kTVXNotificationLightDidChange, kTVXNotificationLightEffectDidChange});
    struct Step {
        TVXColor4 color;
        size_t effect;
    };
    // The steps build on each other. Red posts nothing, turning black posts, a new alpha posts
    // while the colour is black, repeating the same colour does not, and leaving black posts
    // again.
    for (const Step& s : {Step{{1, 0, 0, 1}, 0}, Step{{0, 0, 0, 1}, 1}, Step{{0, 0, 0, 0.5f}, 1},
                          Step{{0, 0, 0, 0.5f}, 0}, Step{{0.5f, 0, 0, 1}, 1}}) {
        notices.clear();
        TVXLightSetColor(light.get(), &s.color);
        EXPECT_EQ(notices.count(kTVXNotificationLightEffectDidChange), s.effect) << s.color.r << " " << s.color.a;
    }
    // Attenuation changes post only when the program changes.
    TVXLightSetType(light.get(), kTVXLightTypeOmni);
    // Switches attenuation on before the recorder is cleared, so the start distance set next
    // changes a value but not the program.
    TVXLightSetFloatAttenuation(light.get(), kTVXLightAttenuationEnd, 10);
    notices.clear();
    TVXLightSetFloatAttenuation(light.get(), kTVXLightAttenuationStart, 5);
    EXPECT_EQ(notices.count(kTVXNotificationLightDidChange), 0u);
    // The end distance is still 10 here, so the light stays attenuated. Only the next call takes
    // the last non-zero distance away, which accounts for the single notice.
    TVXLightSetFloatAttenuation(light.get(), kTVXLightAttenuationStart, 0);
    TVXLightSetFloatAttenuation(light.get(), kTVXLightAttenuationEnd, 0);
    EXPECT_EQ(notices.count(kTVXNotificationLightDidChange), 1u);
    // Animated values too.
    notices.clear();
    const float end = 4;
    // Writes the parameter by address. Going from 0 to 4 brings attenuation back and so changes
    // the program.
    TVXSetValue(light.get(), &light->parameters[kTVXLightAttenuationEnd], &end, sizeof end);
    EXPECT_EQ(notices.count(kTVXNotificationLightDidChange), 1u);

    Ref<TVXSceneID> token = TVXSceneIDCreate();
    TVXSetSceneID(light.get(), token.get());
    NoticeRecorder passes({kTVXNotificationEngineContextInvalidatePasses});
    TVXLightSetCastShadow(light.get(), true);
    // Repeats the same value on purpose: the list checked below holds the token once, so the
    // second call posted nothing.
    TVXLightSetCastShadow(light.get(), true);
    EXPECT_EQ(passes.objectsOf(kTVXNotificationEngineContextInvalidatePasses), std::vector<RfTypeRef>{token.get()});
}

TEST(Lights, TheShadowViewHasSaneDefaults) {
    Ref<TVXLight> light = TVXLightCreate();
    TVXProjectionInfos p = {};
    // A marker in a field that the light does not fill in; it must still be 7 afterwards.
    p.xMag = 7;
    // An angle of 200 cannot serve for a perspective view, so the call falls back to 60 degrees
    // both ways.
    TVXLightSetFloatAttenuation(light.get(), kTVXLightSpotOuterAngle, 200);
    ASSERT_TRUE(TVXLightGetProjectionInfo(light.get(), &p));
    EXPECT_EQ(p.xFov, 60);
    EXPECT_EQ(p.yFov, 60);
    EXPECT_EQ(p.zNear, 1);
    EXPECT_EQ(p.zFar, 100);
    EXPECT_EQ(p.xMag, 7);
    TVXLightSetFloatAttenuation(light.get(), kTVXLightSpotOuterAngle, 30);
    TVXLightSetZFar(light.get(), 50);
    TVXLightGetProjectionInfo(light.get(), &p);
    EXPECT_EQ(p.xFov, 30);
    // With no near distance set it is derived as a hundredth of the far one: 50 / 100 = 0.5 here,
    // and 100 / 100 = 1 above.
    EXPECT_DOUBLE_EQ(p.zNear, 0.5);

    TVXVector3 v;
    // The vector serves as input here and as output below. Its z is 3 at this point, so reading 1
    // from the direction proves that it was overwritten.
    TVXLightSetFresnelBias(light.get(), &(v = {1, 2, 3}));
    EXPECT_EQ(TVXLightGetFresnelExponent(light.get()), 1);
    TVXLightGetFresnelDirection(&v, light.get());
    EXPECT_EQ(v.z, 1);
    TVXLightGetFresnelBias(&v, light.get());
    EXPECT_EQ(v.y, 2);
}

TEST(Lights, PropertyListsReadOlderFormsAndRefuseWhatIsNoLight) {
    KsDictionary older;
    older.set("type", KsValue(3));
    older.set("property3", KsValue(40.0f));
    // In this older form the inner angle is stored as a share of the outer one: 0.5 * 40 = 20.
    older.set("property4", KsValue(0.5f));
    // A single number is accepted in place of a colour, and the alpha is then filled in as 1.
    older.set("shadowColor", KsValue(0.25f));
    Ref<TVXLight> light = TVXLightCreate();
    const KsValue form(older);
    ASSERT_TRUE(TVXInitWithPropertyList(light.get(), &form, nullptr, nullptr));
    EXPECT_EQ(TVXLightGetFloatAttenuation(light.get(), kTVXLightSpotOuterAngle), 40);
    EXPECT_EQ(TVXLightGetFloatAttenuation(light.get(), kTVXLightSpotInnerAngle), 20);
    const TVXColor4* shadow = TVXLightGetShadowColor(light.get());
    EXPECT_EQ(shadow->r, 0.25f);
    EXPECT_EQ(shadow->a, 1);

    TVXLightSetCastShadow(light.get(), true);
    TVXLightSetZNear(light.get(), 2);
    KsValue written = TVXCopyPropertyList(light.get(), nullptr, nullptr, nullptr);
    const KsDictionary* d = written.getIfDictionary();
    EXPECT_EQ(d->find("type")->numberType(), KsNumberType::SInt32);
    EXPECT_EQ(d->find("castShadow")->integerValue(), 1);
    EXPECT_EQ(d->find("znear")->numberType(), KsNumberType::Float32);
    // A far distance that was never set and a start distance of 0 are not written.
    EXPECT_EQ(d->find("zfar"), nullptr);
    EXPECT_EQ(d->find("attenuationStart"), nullptr);
    Ref<TVXLight> back = TVXLightCreate();
    ASSERT_TRUE(TVXInitWithPropertyList(back.get(), &written, nullptr, nullptr));
    EXPECT_EQ(TVXLightGetType(back.get()), kTVXLightTypeSpot);
    EXPECT_TRUE(TVXLightGetCastShadow(back.get()));
    EXPECT_EQ(TVXLightGetZNear(back.get()), 2);
    // The inner angle comes back as 20 degrees, so the newer form is not scaled by the outer angle
    // a second time.
    EXPECT_EQ(TVXLightGetFloatAttenuation(back.get(), kTVXLightSpotInnerAngle), 20);

    // Each form fails at a different key. The type is needed and must be a number, while colours
    // may be absent but must decode when present.
    struct Case {
        KsDictionary form;
        const char* line;
    } cases[] = {
        {{}, "While deserializing a light: no value for the key type"},
        {{{"type", "spot"}}, "While deserializing a light: could not decode the number for the key type"},
        {{{"type", 1}, {"color", KsArray{"red"}}}, "While deserializing a light: could not decode the color"},
        {{{"type", 1}, {"shadowColor", KsArray{"dark"}}},
         "While deserializing a light: could not decode the shadowcolor"},
    };
    for (const Case& c : cases) {
        // A new log for each row, so that the count of 1 cannot include lines from earlier rows.
        vxtest::EngineLog log;
        Ref<KsError> error;
        const KsValue bad(c.form);
        // The temporary light lives until the end of the full expression, long enough for the call
        // that uses it.
        EXPECT_FALSE(TVXInitWithPropertyList(TVXLightCreate().get(), &bad, nullptr, &error)) << c.line;
        EXPECT_EQ(log.countContaining(c.line), 1u) << c.line;
        EXPECT_NE(error, nullptr) << c.line;
    }
}

TEST(Floors, ANewFloorIsADarkDoubleSidedQuad) {
    Ref<TVXFloor> floor = TVXFloorCreate();
    EXPECT_EQ(TVXFloorGetReflectivity(floor.get()), 0.25f);
    TVXGeometry* g = TVXFloorGetGeometry(floor.get());
    TVXMesh* mesh = VXTVX_GeometryGetMesh(g);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(TVXMeshGetElementsCount(mesh), 1);
    // Two triangles that share the diagonal from corner 0 to corner 2.
    EXPECT_EQ(vxtest::indicesOf(VXTVX_MeshGetElementAtIndex(mesh, 0)), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    // Before any resize the texture coordinates run from -1 to 1 on both axes.
    EXPECT_EQ(vxtest::valuesOf(TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticTexcoord, 0)),
              (std::vector<double>{-1, -1, 1, -1, 1, 1, -1, 1}));
    TVXMaterial* material = VXTVX_GeometryGetMaterialAtIndex(g, 0);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(TVXMaterialGetColor(material, 4)->r, 0.1f);
    EXPECT_TRUE(TVXEffectCommonProfileIsDoubleSided(TVXEffectGetCommonProfile(TVXMaterialGetEffect(material))));
    EXPECT_NE(VXTVX_MaterialGetTextureSampler(material, 7), nullptr);
}

TEST(Floors, HandOutAPlainGeometryOfTheirOwnScene) {
    Ref<TVXFloor> floor = TVXFloorCreate();
    TVXGeometry* g = TVXFloorGetGeometry(floor.get());
    ASSERT_NE(g, nullptr);
    // What a floor hands out is an instance of the geometry type itself: the exact cast, which knows
    // no registered subtype, takes it, and the floor is not taken for a geometry.
    const RfTypeRef handedOut = g;
    EXPECT_EQ(ksCast<TVXGeometry>(handedOut), g);
    EXPECT_EQ(RfGetTypeID(handedOut), VXTVX_GeometryGetTypeID());
    EXPECT_EQ(ksCast<TVXGeometry>(RfTypeRef(floor.get())), nullptr);
    EXPECT_EQ(TVXObjectCast<TVXGeometry>(floor.get()), nullptr);

    // Resizing moves the quad of that same geometry.
    Ref<TVXScene> scene = TVXSceneCreate();
    // Kept for comparison: both resizing and releasing the floor must leave the geometry with this
    // same mesh.
    TVXMesh* mesh = VXTVX_GeometryGetMesh(g);
    const TVXVector3 center = {0, 0, 0};
    TVXFloorResize(floor.get(), scene.get(), &center, 7);
    EXPECT_EQ(TVXFloorGetGeometry(floor.get()), g);
    EXPECT_EQ(VXTVX_GeometryGetMesh(g), mesh);
    // The first corner lies at the centre minus the size, 0 - 7, so the size passed in is half the
    // side of the quad.
    EXPECT_EQ(vxtest::valuesOf(TVXMeshGetVertexes(mesh)).at(0), -7);

    // The geometry follows the floor into and out of a scene.
    Ref<TVXSceneID> token = TVXSceneIDCreate();
    TVXSetSceneID(floor.get(), token.get());
    EXPECT_EQ(TVXGetSceneID(floor.get()), token.get());
    EXPECT_EQ(TVXGetSceneID(g), token.get());
    TVXSetSceneID(floor.get(), nullptr);
    EXPECT_EQ(TVXGetSceneID(g), nullptr);

    // It stays whole for a holder that outlives the floor.
    Ref<TVXGeometry> kept(g);
    floor = nullptr;
    EXPECT_EQ(VXTVX_GeometryGetMesh(kept.get()), mesh);
    EXPECT_EQ(VXTVX_GeometryGetMaterialsAndBindInfoCount(kept.get()), 1);

    // Started just before the null call, so the one line counted comes from that call.
    vxtest::EngineLog log;
    EXPECT_EQ(TVXFloorGetGeometry(nullptr), nullptr);
    EXPECT_EQ(log.countContaining("null argument"), 1u);
}

// Positions are the centre plus or minus the size in the two axes across the up axis, with 0 along
// it: for y up, x is 10 - 100 = -90 or 110 and z is 20 + 100 = 120 or -80, and the centre's 5 is
// dropped. Texture coordinates are the same positions divided by the size, so -90 becomes -0.9.
TEST(Floors, ResizingLaysTheQuadInThePlaneAcrossTheUpAxis) {
    struct Case {
        TVXVector3 up;
        std::vector<double> positions, texcoords;
    } cases[] = {
        {{0, 1, 0}, {-90, 0, 120, 110, 0, 120, 110, 0, -80, -90, 0, -80}, {-0.9, 1.2, 1.1, 1.2, 1.1, -0.8, -0.9, -0.8}},
        {{0, 0, 1},
         {-90, 105, 0, -90, -95, 0, 110, -95, 0, 110, 105, 0},
         {-0.9, 1.05, -0.9, -0.95, 1.1, -0.95, 1.1, 1.05}},
        {{1, 0, 0},
         {0, -95, 120, 0, 105, 120, 0, 105, -80, 0, -95, -80},
         {-0.95, 1.2, 1.05, 1.2, 1.05, -0.8, -0.95, -0.8}},
    };
    for (const Case& c : cases) {
        Ref<TVXScene> scene = TVXSceneCreate();
        // The floor reads the up axis from the scene it is resized for, so the axis has to be set
        // before the resize.
        TVXSceneSetUpAxis(scene.get(), &c.up);
        Ref<TVXFloor> floor = TVXFloorCreate();
        const TVXVector3 center = {10, 5, 20};
        TVXFloorResize(floor.get(), scene.get(), &center, 100);
        TVXMesh* mesh = VXTVX_GeometryGetMesh(TVXFloorGetGeometry(floor.get()));
        std::vector<double> positions = vxtest::valuesOf(TVXMeshGetVertexes(mesh));
        // The fourth component stays 1.
        std::vector<double> xyz;
        // Steps over four components per corner and copies the first three; the end pointer refers
        // to the fourth, which is not copied.
        for (size_t i = 0; i < positions.size(); i += 4) xyz.insert(xyz.end(), &positions[i], &positions[i + 3]);
        // Whole numbers of this size are exact in floating point, so they can be compared
        // directly, unlike the texture coordinates below.
        EXPECT_EQ(xyz, c.positions) << c.up.x << c.up.y << c.up.z;
        const std::vector<double> uv =
            vxtest::valuesOf(TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticTexcoord, 0));
        ASSERT_EQ(uv.size(), c.texcoords.size());
        for (size_t i = 0; i < uv.size(); ++i) EXPECT_NEAR(uv[i], c.texcoords[i], 1e-6) << i;
        // The normals have three components per corner, and every one of them must equal the up
        // axis.
        const std::vector<double> normals = vxtest::valuesOf(TVXMeshGetNormals(mesh));
        for (size_t i = 0; i < normals.size(); i += 3)
            EXPECT_EQ((std::vector<double>(&normals[i], &normals[i + 3])),
                      (std::vector<double>{c.up.x, c.up.y, c.up.z}));
    }
}

// Posts only when the reflectivity goes to or from 0. A new floor starts at 0.25, so the first
// row, 0.5, changes the strength without switching reflection, and the next two rows switch it off
// and on again.
TEST(Floors, SwitchingReflectionInvalidatesThePasses) {
    Ref<TVXFloor> floor = TVXFloorCreate();
    NoticeRecorder notices({kTVXNotificationEngineContextInvalidatePasses});
    for (const auto& [value, posts] : std::vector<std::pair<float, size_t>>{{0.5f, 0}, {0, 1}, {0.3f, 1}}) {
        notices.clear();
        TVXFloorSetReflectivity(floor.get(), value);
        EXPECT_EQ(notices.count(kTVXNotificationEngineContextInvalidatePasses), posts) << value;
    }
}
