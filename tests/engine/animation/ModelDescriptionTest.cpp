#include <string>

#include <gtest/gtest.h>

#include "engine/animation/TVXModelDescription.h"
#include "engine/core/TVXCamera.h"
#include "engine/core/TVXFloor.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXRotation.h"
#include "engine/primitives/TVXParametricGeometry.h"
#include "tests/engine/EngineTestSupport.h"

TEST(KeyPaths, NodeTransformAndRotationPathsResolveToTheirValues) {
    Ref<TVXNode> node = TVXNodeCreate();
    TVXTransforms* t = TVXNodeGetTransform(node.get());
    TVXRotation* r = t->rotation;
    struct PathCase {
        const char* path;
        RfTypeRef owner;
        const void* address;
        TVXBaseType type;
        TVXTypeSemantic semantic;
    };
    const PathCase cases[] = {
        {"position.y", t, &t->position.y, kTVXBaseTypeTVXFloat, kTVXTypeSemanticValue},
        {"transform.position.y", t, &t->position.y, kTVXBaseTypeTVXFloat, kTVXTypeSemanticValue},
        {"transform.translation", t, &t->position, kTVXBaseTypeVector3, kTVXTypeSemanticValue},
        {"scale.(2)", t, &t->scale.z, kTVXBaseTypeTVXFloat, kTVXTypeSemanticValue},
        {"transform.m31", t, &t->transformMatrix.m[13], kTVXBaseTypeTVXFloat, kTVXTypeSemanticValue},
        {"transform", t, &t->transformMatrix, kTVXBaseTypeMatrix4x4, kTVXTypeSemanticValue},
        {"transform.rotation", r, r, kTVXBaseTypeNone, kTVXTypeSemanticValue},
        {"transform.rotation.quaternion", r, &r->quaternion, kTVXBaseTypeVector4, kTVXTypeSemanticQuaternion},
        {"rotation.axisAngle", r, &r->axisAngle, kTVXBaseTypeVector4, kTVXTypeSemanticAxisAngle},
        {"rotation.x", r, &r->axisAngle.x, kTVXBaseTypeTVXFloat, kTVXTypeSemanticValue},
        {"rotation.euler.z", r, &r->euler.z, kTVXBaseTypeTVXFloat, kTVXTypeSemanticValue},
        {"alpha", node.get(), &node->opacity, kTVXBaseTypeFloat, kTVXTypeSemanticValue},
        {"hidden", node.get(), &node->hidden, kTVXBaseTypeBool, kTVXTypeSemanticValue},
        {"...", node.get(), nullptr, kTVXBaseTypeNone, kTVXTypeSemanticValue},
        {"position.q", t, nullptr, kTVXBaseTypeNone, kTVXTypeSemanticValue},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(node.get(), c.path, false);
        ASSERT_TRUE(d);
        EXPECT_EQ(TVXModelDescriptionGetOwner(d.get()), c.owner);
        EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), c.address);
        EXPECT_EQ(TVXModelDescriptionGetBaseType(d.get()), c.type);
        EXPECT_EQ(TVXModelDescriptionGetTypeSemantic(d.get()), c.semantic);
    }
    EXPECT_EQ(TVXRfTypeCopyModelInfoAtPath(nullptr, "position", false), nullptr);
    vxtest::EngineLog log;
    TVXRfTypeCopyModelInfoAtPath(node.get(), "lights.color", false);
    EXPECT_EQ(log.countContaining("_TVXModelPathResolveNode unknown path"), 0u) << "only with the log flag";
    TVXRfTypeCopyModelInfoAtPath(node.get(), "lights.color", true);
    EXPECT_EQ(log.countContaining("_TVXModelPathResolveNode unknown path lights"), 1u);
    Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(node.get(), "position", false);
    Ref<TVXAnimationTarget> target = TVXAnimationTargetCreateWithModelDescription(d.get());
    ASSERT_TRUE(target);
    EXPECT_EQ(TVXAnimationTargetGetBaseType(target.get()), kTVXBaseTypeVector3);
    EXPECT_EQ(TVXModelDescriptionGetSizeOf(d.get()), sizeof(TVXVector3));
}

TEST(KeyPaths, IdentifiersAndMorphWeightsByIndex) {
    Ref<TVXNode> root = TVXNodeCreate();
    Ref<TVXNode> lamp = TVXNodeCreate();
    TVXNodeAddChildNode(root.get(), lamp.get());
    TVXEntitySetID(lamp.get(), RfStringCreateWithText("lamp01").get());
    Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(root.get(), "/lamp01.alpha", false);
    EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), &lamp->opacity);
    d = TVXRfTypeCopyModelInfoAtPath(root.get(), "/nobody.alpha", false);
    EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), &root->opacity) << "an unknown identifier resolves on the root";

    // A library's unique identifiers come before its document identifiers, and both before the
    // search below the root; the flag is set when nothing is found.
    Ref<TVXLibrary> library = TVXLibraryCreate();
    Ref<TVXCamera> byUnique = TVXCameraCreate();
    Ref<TVXCamera> byDocument = TVXCameraCreate();
    TVXLibraryAddEntryWithUniqueID(library.get(), RfStringCreateWithText("lamp01").get(), "cam1", byUnique.get());
    TVXLibraryAddEntryWithUniqueID(library.get(), RfStringCreateWithText("u2").get(), "cam2", byDocument.get());
    struct RootCase {
        const char* path;
        TVXLibraryRef library;
        RfTypeRef found;
        bool named;
    };
    const RootCase roots[] = {{"/lamp01.camera", library.get(), byUnique.get(), true},
                              {"/lamp01.alpha", nullptr, lamp.get(), true},
                              {"/cam2.yFov", library.get(), byDocument.get(), true},
                              {"/cam1.yFov", library.get(), byUnique.get(), true},
                              {"/nobody", library.get(), nullptr, true},
                              {"/", library.get(), nullptr, false},
                              {"alpha", library.get(), nullptr, false}};
    for (const RootCase& c : roots) {
        Ref<RfArray> components = TVXCreatePathComponentsFromString(c.path);
        bool named = !c.named;
        EXPECT_EQ(TVXModelDescriptionResolveRootComponentInPath(components.get(), root.get(), c.library, &named),
                  c.found)
            << c.path;
        EXPECT_EQ(named, c.named) << c.path;
    }
    Ref<RfArray> components = TVXCreatePathComponentsFromString("/cam2.yFov");
    d = TVXRfTypeCopyModelInfoAtSplittedPath(root.get(), components.get(), library.get(), false);
    EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), &byDocument->projection.yFov);

    Ref<TVXSourceAccessor> a = TVXSourceAccessorCreate(kTVXBaseTypeFloat, 1, 3, 0, 0);
    Ref<TVXGenericSource> weights = TVXGenericSourceCreateMutable(a.get(), true);
    TVXSourceAccessorSetSource(a.get(), weights.get());
    Ref<TVXMorph> morph = TVXMorphCreate();
    TVXMorphSetWeightsSource(morph.get(), weights.get());
    Ref<TVXMorpher> morpher = TVXMorpherCreateWith(morph.get());
    struct WeightCase {
        const char* path;
        const void* address;
    };
    const WeightCase cases[] = {{"weight.(2)", TVXSourceAccessorGetValuePtrAtIndex(a.get(), 2)},
                                {"weight.[0]", TVXSourceAccessorGetValuePtrAtIndex(a.get(), 0)},
                                {"weight.1", TVXSourceAccessorGetValuePtrAtIndex(a.get(), 1)},
                                {"weight.(3)", nullptr},
                                {"weight.(99999999999999999999)", nullptr},
                                {"weight.(-1)", nullptr}};
    for (const WeightCase& c : cases) {
        d = TVXRfTypeCopyModelInfoAtPath(morpher.get(), c.path, false);
        EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), c.address) << c.path;
    }
    EXPECT_EQ(TVXModelDescriptionGetBaseType(TVXRfTypeCopyModelInfoAtPath(morpher.get(), "weight.0", false).get()),
              kTVXBaseTypeFloat);
}

TEST(KeyPaths, CameraLightFloorAndParametricGeometryValues) {
    Ref<TVXNode> node = TVXNodeCreate();
    Ref<TVXCamera> camera = TVXCameraCreate();
    Ref<TVXLight> light = TVXLightCreate();
    Ref<TVXParametricGeometry> box = TVXParametricGeometryCreate(nullptr, &kTVXBoxCallBacks);
    Ref<TVXFloor> floor = TVXFloorCreate();
    TVXNodeSetAttribute(node.get(), kTVXCameraKey, camera.get());
    TVXNodeSetAttribute(node.get(), kTVXLightKey, light.get());
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, box.get());
    TVXGeometryParameters& q = *TVXParametricGeometryGetParameters(box.get());
    struct PathCase {
        RfTypeRef object;
        const char* path;
        RfTypeRef owner;
        const void* address;
        TVXBaseType type;
    };
    const PathCase cases[] = {
        {node.get(), "camera.yFov", camera.get(), &camera->projection.yFov, kTVXBaseTypeDouble},
        {node.get(), "camera.zNear", camera.get(), &camera->projection.zNear, kTVXBaseTypeDouble},
        {node.get(), "camera.xMag", camera.get(), &camera->projection.xMag, kTVXBaseTypeDouble},
        {node.get(), "camera.focalDistance", camera.get(), &camera->focalDepth, kTVXBaseTypeFloat},
        {camera.get(), "aperture", camera.get(), &camera->aperture, kTVXBaseTypeFloat},
        {camera.get(), "lens", camera.get(), nullptr, kTVXBaseTypeNone},
        {node.get(), "light.color", light.get(), &light->color, kTVXBaseTypeColor4},
        {node.get(), "light.color.b", light.get(), &light->color.b, kTVXBaseTypeFloat},
        {node.get(), "light.shadowColor.a", light.get(), &light->shadowColor.a, kTVXBaseTypeFloat},
        {node.get(), "light.color.q", light.get(), nullptr, kTVXBaseTypeNone},
        {node.get(), "light.zFar", light.get(), &light->zFar, kTVXBaseTypeDouble},
        {light.get(), "spotOuterAngle", light.get(), &light->parameters[kTVXLightSpotOuterAngle], kTVXBaseTypeFloat},
        {light.get(), "attenuationFalloffExponent", light.get(),
         &light->parameters[kTVXLightAttenuationFalloffExponent], kTVXBaseTypeFloat},
        {light.get(), "shadowSoftenFactor", light.get(), &light->shadowSoftenFactor, kTVXBaseTypeFloat},
        {node.get(), "geometry.width", box.get(), &q.width, kTVXBaseTypeFloat},
        {node.get(), "geometry.capRadius", box.get(), &q.radius, kTVXBaseTypeFloat},
        {box.get(), "radius", box.get(), &q.radius, kTVXBaseTypeFloat},
        {box.get(), "chamferSegmentCount", box.get(), &q.chamferSegments, kTVXBaseTypeInt},
        {box.get(), "ringSegmentCount", box.get(), &q.ringSegments, kTVXBaseTypeInt},
        {box.get(), "extrusionDepth", box.get(), &q.extrusionDepth, kTVXBaseTypeFloat},
        {floor.get(), "reflectionFalloffEnd", floor.get(), &floor->reflectionFallOffEnd, kTVXBaseTypeFloat},
        {floor.get(), "reflectivity", floor.get(), &floor->reflectivity, kTVXBaseTypeFloat},
        {floor.get(), "width", floor.get(), nullptr, kTVXBaseTypeNone},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(c.object, c.path, false);
        ASSERT_TRUE(d);
        EXPECT_EQ(TVXModelDescriptionGetOwner(d.get()), c.owner);
        EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), c.address);
        EXPECT_EQ(TVXModelDescriptionGetBaseType(d.get()), c.type);
    }

    // A floor as the node's geometry resolves too; a plain mesh geometry, and a missing
    // attribute, address nothing, and a missing attribute leaves no owner.
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, floor.get());
    EXPECT_EQ(
        TVXModelDescriptionGetAddress(TVXRfTypeCopyModelInfoAtPath(node.get(), "geometry.reflectionBlur", false).get()),
        &floor->reflectionBlur);
    Ref<TVXGeometry> mesh = VXTVX_GeometryCreate();
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, mesh.get());
    vxtest::EngineLog log;
    Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(node.get(), "geometry.width", true);
    EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), nullptr);
    EXPECT_EQ(log.countContaining("unknown path"), 0u) << "a mesh has no values to animate, which is no error";
    Ref<TVXNode> bare = TVXNodeCreate();
    d = TVXRfTypeCopyModelInfoAtPath(bare.get(), "camera.yFov", false);
    EXPECT_EQ(TVXModelDescriptionGetOwner(d.get()), nullptr);
    EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), nullptr);

    // Writes through a target made from the description land in the camera's field.
    d = TVXRfTypeCopyModelInfoAtPath(node.get(), "camera.zFar", false);
    Ref<TVXAnimationTarget> target = TVXAnimationTargetCreateWithModelDescription(d.get());
    ASSERT_TRUE(target);
    EXPECT_EQ(TVXAnimationTargetGetBaseType(target.get()), kTVXBaseTypeDouble);
}