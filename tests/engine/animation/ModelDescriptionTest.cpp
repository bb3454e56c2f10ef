#include <string>

#include <gtest/gtest.h>

#include "engine/animation/TVXModelDescription.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXRotation.h"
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
