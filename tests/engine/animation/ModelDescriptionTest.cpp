/*
 * Checks how a dotted key path, looked up on an engine object, becomes a model description: the
 * owner, address, base type and semantic of the value it names. Most checks build live objects,
 * run a table of paths through TVXRfTypeCopyModelInfoAtPath and compare the result with the real
 * field addresses, so the objects must outlive the descriptions. Some descriptions go on to make
 * an animation target, or pass their owner and address to TVXPrepareValue and TVXSetValue. The
 * last argument of the lookup switches on messages for unknown names, which EngineLog lets the
 * tests count. Kernel paths also need callbacks that are installed globally, and the test that
 * sets them clears them again.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/animation/TVXModelDescription.h"
#include "engine/core/TVXCamera.h"
#include "engine/core/TVXEffect.h"
#include "engine/core/TVXFloor.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXRotation.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/core/TVXTransforms.h"
#include "engine/core/TVXValue.h"
#include "engine/primitives/TVXParametricGeometry.h"
#include "tests/engine/EngineTestSupport.h"

// Starts from a bare node, whose transform and rotation are separate objects. The expected owner
// therefore changes with the depth of the path: the node for alpha, its transforms for position,
// the rotation object for anything below rotation.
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
    // Element names count from zero, row first: m31 is m[3 * 4 + 1], which is m[13], and scale.(2)
    // is z. A bare rotation.x means the axis of axisAngle, not an Euler angle. A path of dots only
    // has no components, so it ends at the node itself without an address. An unknown last part,
    // as in position.q, still reports the owner reached so far, with a null address and no base
    // type.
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
        // An unresolved path still yields a description, with a null address, so a non-null result
        // alone doesn't show that the path was found.
        ASSERT_TRUE(d);
        EXPECT_EQ(TVXModelDescriptionGetOwner(d.get()), c.owner);
        EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), c.address);
        EXPECT_EQ(TVXModelDescriptionGetBaseType(d.get()), c.type);
        EXPECT_EQ(TVXModelDescriptionGetTypeSemantic(d.get()), c.semantic);
    }
    // A null object is the case where no description comes back at all.
    EXPECT_EQ(TVXRfTypeCopyModelInfoAtPath(nullptr, "position", false), nullptr);
    // One log covers both calls. The count of zero has to be read before the second call, which
    // repeats the same path with the flag set and adds the message. The message names the
    // component that failed, lights, and not the whole path.
    vxtest::EngineLog log;
    TVXRfTypeCopyModelInfoAtPath(node.get(), "lights.color", false);
    EXPECT_EQ(log.countContaining("_TVXModelPathResolveNode unknown path"), 0u) << "only with the log flag";
    TVXRfTypeCopyModelInfoAtPath(node.get(), "lights.color", true);
    EXPECT_EQ(log.countContaining("_TVXModelPathResolveNode unknown path lights"), 1u);
    // The description's base type carries over to the target, and its size is that of the whole
    // vector, not of one component.
    Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(node.get(), "position", false);
    Ref<TVXAnimationTarget> target = TVXAnimationTargetCreateWithModelDescription(d.get());
    ASSERT_TRUE(target);
    EXPECT_EQ(TVXAnimationTargetGetBaseType(target.get()), kTVXBaseTypeVector3);
    EXPECT_EQ(TVXModelDescriptionGetSizeOf(d.get()), sizeof(TVXVector3));
}

// A leading slash makes the first component an identifier; the rest of the path is then resolved
// on the entity found. The test also covers indexed access to morph weights.
TEST(KeyPaths, IdentifiersAndMorphWeightsByIndex) {
    Ref<TVXNode> root = TVXNodeCreate();
    Ref<TVXNode> lamp = TVXNodeCreate();
    TVXNodeAddChildNode(root.get(), lamp.get());
    TVXEntitySetID(lamp.get(), RfStringCreateWithText("lamp01").get());
    // The lookup starts at the root but must end at the child's opacity, so a result of
    // &root->opacity would mean that the identifier was ignored.
    Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(root.get(), "/lamp01.alpha", false);
    EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), &lamp->opacity);
    d = TVXRfTypeCopyModelInfoAtPath(root.get(), "/nobody.alpha", false);
    EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), &root->opacity) << "an unknown identifier resolves on the root";

    // A library's unique identifiers come before its document identifiers, and both before the
    // search below the root; the flag is set when nothing is found.
    Ref<TVXLibrary> library = TVXLibraryCreate();
    // The first camera is entered under lamp01, the identifier the child node already has. With
    // this clash the result shows which place was searched first: the camera if the library was,
    // the lamp if the tree was.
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
    // The same identifier gives the camera with the library and the lamp without it. A slash
    // followed by an unknown name still counts as naming a root, although nothing is found, while
    // a lone slash or a path without one doesn't.
    const RootCase roots[] = {{"/lamp01.camera", library.get(), byUnique.get(), true},
                              {"/lamp01.alpha", nullptr, lamp.get(), true},
                              {"/cam2.yFov", library.get(), byDocument.get(), true},
                              {"/cam1.yFov", library.get(), byUnique.get(), true},
                              {"/nobody", library.get(), nullptr, true},
                              {"/", library.get(), nullptr, false},
                              {"alpha", library.get(), nullptr, false}};
    for (const RootCase& c : roots) {
        Ref<RfArray> components = TVXCreatePathComponentsFromString(c.path);
        // The flag starts as the opposite of the expected value, so the check passes only if the
        // call really writes it, for true and false alike.
        bool named = !c.named;
        EXPECT_EQ(TVXModelDescriptionResolveRootComponentInPath(components.get(), root.get(), c.library, &named),
                  c.found)
            << c.path;
        EXPECT_EQ(named, c.named) << c.path;
    }
    // The variant for already split paths takes the library as an argument. Here cam2 is a
    // document identifier known to the library alone, so the address of yFov shows that the
    // library was used for the root component and the remaining component was resolved on the
    // camera.
    Ref<RfArray> components = TVXCreatePathComponentsFromString("/cam2.yFov");
    d = TVXRfTypeCopyModelInfoAtSplittedPath(root.get(), components.get(), library.get(), false);
    EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), &byDocument->projection.yFov);

    // Accessor and source refer to each other, hence the order: the source is created with the
    // accessor and only then set on it. The accessor describes three float weights, so the valid
    // indices are 0 to 2.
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
    // An index may stand in round brackets, in square brackets or bare. Index 3 is one past the
    // last weight, the twenty-digit number is too large for a 64-bit integer, and -1 is negative;
    // all three must give a null address and never a pointer outside the weights.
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
    // The temporary Ref lives until the end of the full expression, so the base type is read while
    // the description still exists.
    EXPECT_EQ(TVXModelDescriptionGetBaseType(TVXRfTypeCopyModelInfoAtPath(morpher.get(), "weight.0", false).get()),
              kTVXBaseTypeFloat);
}

// Camera, light and geometry are attributes of the node. A path that begins with one of these
// names moves on to the attribute, which then becomes the owner, so a path started at the node and
// one started at the attribute describe a value in the same way.
TEST(KeyPaths, CameraLightFloorAndParametricGeometryValues) {
    Ref<TVXNode> node = TVXNodeCreate();
    Ref<TVXCamera> camera = TVXCameraCreate();
    Ref<TVXLight> light = TVXLightCreate();
    Ref<TVXParametricGeometry> box = TVXParametricGeometryCreate(nullptr, &kTVXBoxCallBacks);
    Ref<TVXFloor> floor = TVXFloorCreate();
    TVXNodeSetAttribute(node.get(), kTVXCameraKey, camera.get());
    TVXNodeSetAttribute(node.get(), kTVXLightKey, light.get());
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, box.get());
    // A reference to the live parameters of the box and not a copy, as the table compares
    // addresses inside them.
    TVXGeometryParameters& q = *TVXParametricGeometryGetParameters(box.get());
    struct PathCase {
        RfTypeRef object;
        const char* path;
        RfTypeRef owner;
        const void* address;
        TVXBaseType type;
    };
    // Path names and field names differ in places: focalDistance addresses focalDepth, and both
    // radius and capRadius address the one radius parameter. The box also answers to radius and
    // extrusionDepth, so a name resolves by the parameter it stands for and not by whether a box
    // has use for it. Base types matter too: the projection values and the light's zFar are
    // doubles, while aperture and the light's parameters are floats. The rows lens, color.q and
    // the floor's width are unknown names, which keep their owner but have no address.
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
    // The floor replaces the box under the same key, so the path must now follow the new
    // attribute.
    EXPECT_EQ(
        TVXModelDescriptionGetAddress(TVXRfTypeCopyModelInfoAtPath(node.get(), "geometry.reflectionBlur", false).get()),
        &floor->reflectionBlur);
    Ref<TVXGeometry> mesh = VXTVX_GeometryCreate();
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, mesh.get());
    // The lookup below sets the log flag on purpose: without it, a count of zero would prove
    // nothing.
    vxtest::EngineLog log;
    Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(node.get(), "geometry.width", true);
    EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), nullptr);
    EXPECT_EQ(log.countContaining("unknown path"), 0u) << "a mesh has no values to animate, which is no error";
    Ref<TVXNode> bare = TVXNodeCreate();
    // Unlike an unknown name on an existing camera, a missing camera leaves nothing that could own
    // the value, so the owner is null as well.
    d = TVXRfTypeCopyModelInfoAtPath(bare.get(), "camera.yFov", false);
    EXPECT_EQ(TVXModelDescriptionGetOwner(d.get()), nullptr);
    EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), nullptr);

    // Writes through a target made from the description land in the camera's field.
    d = TVXRfTypeCopyModelInfoAtPath(node.get(), "camera.zFar", false);
    // The target takes over the base type double, so a value meant for zFar has to be a double and
    // not a float.
    Ref<TVXAnimationTarget> target = TVXAnimationTargetCreateWithModelDescription(d.get());
    ASSERT_TRUE(target);
    EXPECT_EQ(TVXAnimationTargetGetBaseType(target.get()), kTVXBaseTypeDouble);
}
// The pivot is a transforms object of its own, yet descriptions of its matrix name the node's
// transforms as owner. Code that uses such a description must not assume that the address lies
// inside the owner.
TEST(KeyPaths, PivotMatrixIsAddressedThroughItsOwner) {
    Ref<TVXNode> node = TVXNodeCreate();
    TVXTransforms* t = TVXNodeGetTransform(node.get());
    // Makes sure there is no pivot yet; otherwise the check after the lookup couldn't show that
    // the lookup created it. Resolving a path can therefore change the object.
    ASSERT_EQ(TVXTransformsGetPivot(t), nullptr);
    Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(node.get(), "transform.pivot", false);
    TVXTransforms* pivot = TVXTransformsGetPivot(t);
    ASSERT_NE(pivot, nullptr) << "a missing pivot is set up by the resolution";
    EXPECT_EQ(TVXModelDescriptionGetOwner(d.get()), t);
    EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), &pivot->transformMatrix);
    EXPECT_EQ(TVXModelDescriptionGetBaseType(d.get()), kTVXBaseTypeMatrix4x4);
    // The same pivot is now reached from the transforms directly. The address must lie in the
    // matrix found before, as a second pivot would leave earlier descriptions pointing at the
    // wrong one.
    d = TVXRfTypeCopyModelInfoAtPath(t, "pivot.m31", false);
    EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), &pivot->transformMatrix.m[13]);
    EXPECT_EQ(TVXTransformsGetPivot(t), pivot) << "an existing pivot is kept";
    vxtest::EngineLog log;
    // The log flag is off here and one message is expected all the same: an unknown matrix element
    // is reported regardless of the flag, unlike an unknown name on a node.
    d = TVXRfTypeCopyModelInfoAtPath(node.get(), "transform.pivot.q", false);
    EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), nullptr);
    EXPECT_EQ(log.countContaining("_TVXModelPathResolveMatrix unknown path q"), 1u);
    // Position may be written without the transform prefix, but pivot may not. This time the flag
    // is on, since the node's resolver reports only with it.
    d = TVXRfTypeCopyModelInfoAtPath(node.get(), "pivot", true);
    EXPECT_EQ(log.countContaining("_TVXModelPathResolveNode unknown path pivot"), 1u)
        << "a node takes only the transform's own parts";

    // A write through the owner moves the pivot, and the node's matrix applies the pivot's inverse.
    d = TVXRfTypeCopyModelInfoAtPath(node.get(), "transform.pivot.m30", false);
    // Prepare comes before the read so that the matrix element is up to date. With nothing moved
    // yet, m30, the x translation at m[12], is 0.
    TVXPrepareValue(TVXModelDescriptionGetOwner(d.get()), TVXModelDescriptionGetAddress(d.get()));
    EXPECT_EQ(*static_cast<TVXFloat*>(TVXModelDescriptionGetAddress(d.get())), 0);
    // The value has the matrix element's own type, because TVXSetValue receives only a pointer and
    // a byte count.
    const TVXFloat x = 2;
    TVXSetValue(TVXModelDescriptionGetOwner(d.get()), TVXModelDescriptionGetAddress(d.get()), &x, sizeof x);
    EXPECT_EQ(TVXTransformsGetPivotMatrix(t)->m[12], 2);
    EXPECT_EQ(TVXTransformsGetPivotPosition(t)->x, 2) << "the pivot's parts follow its matrix";
    // The node has no translation of its own, so moving the pivot by 2 along x leaves 0 - 2 = -2
    // in its matrix. This also shows that the write, made through the pivot's address, reached the
    // matrix of the owner.
    EXPECT_EQ(TVXTransformsGetMatrix(t)->m[12], -2);
}

TEST(KeyPaths, MatrixElementsAreCurrentBeforeTheyAreRead) {
    // A part changed after the matrix was composed leaves the matrix stale until it is read; the
    // base value of an animation of one element must be the current one.
    Ref<TVXNode> node = TVXNodeCreate();
    TVXTransforms* t = TVXNodeGetTransform(node.get());
    // Composes the matrix once before the position changes. Without this call there would be no
    // older matrix for the new position to make stale.
    TVXTransformsGetTransformMatrix(t);
    const TVXVector3 position = {1, 2, 3};
    TVXTransformsSetPosition(t, &position);
    Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(node.get(), "transform.m31", false);
    // The description only holds an address, so reading through it doesn't update anything.
    // Prepare brings the matrix up to date first, and m31, the y translation, is then 2 from the
    // position (1, 2, 3). The three different numbers would reveal a wrong element.
    TVXPrepareValue(TVXModelDescriptionGetOwner(d.get()), TVXModelDescriptionGetAddress(d.get()));
    EXPECT_EQ(*static_cast<TVXFloat*>(TVXModelDescriptionGetAddress(d.get())), 2);
}

namespace {

// A kernel profile as the effects layer keeps one: parameters by identifier, each holding a value.
RfTypeRef profileParameter(RfTypeRef profile, RfTypeRef identifier) {
    // Hands back the reference the dictionary holds, without adding one, so it's good only as long
    // as the profile keeps the parameter.
    return static_cast<RfTypeRef>(RfDictionaryGetValue(RfDictionaryCast(profile), identifier));
}
// The cast is tested before the count is taken, so a parameter that isn't an array, or is an empty
// one, gives null and not an access to a missing element.
RfTypeRef parameterValue(RfTypeRef parameter) {
    RfArrayRef holder = RfArrayCast(parameter);
    return holder && RfArrayGetCount(holder) ? RfArrayGetObjectAtIndex(holder, 0) : nullptr;
}
// The order counts, as the initialisers are positional: first the lookup of a parameter by
// identifier, then the step from that parameter to its value.
const TVXModelPathKernelCallBacks kProfileCallBacks = {profileParameter, parameterValue};

// Builds the one-element array that parameterValue unpacks; the two must agree on the value being
// at index 0.
Ref<RfArray> parameterHolding(RfTypeRef value) {
    Ref<RfArray> parameter = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    RfArrayAppendValue(parameter.get(), value);
    return parameter;
}

}  // namespace

// A kernel path goes from the node to its profile, through the first callback to a parameter, and
// through the second to the TVXValue whose bytes are the address. The owner stays the profile
// throughout.
TEST(KeyPaths, KernelParametersOfTheNodesProfile) {
    Ref<TVXValue> gain = TVXValueCreate(kTVXBaseTypeFloat, 1);
    Ref<TVXValue> offset = TVXValueCreate(kTVXBaseTypeVector3, 1);
    Ref<RfDictionary> profile =
        RfDictionaryCreateMutable(nullptr, 0, &kRfTypeDictionaryKeyCallBacks, &kRfTypeDictionaryValueCallBacks);
    // A plain string held like a proper parameter: it's found by name but isn't a TVXValue, which
    // separates the error for a wrong kind of value from the one for an unknown name.
    Ref<RfString> label = RfStringCreateWithText("not a value");
    const std::pair<const char*, RfTypeRef> parameters[] = {
        {"gain", gain.get()}, {"offset", offset.get()}, {"label", label.get()}};
    // The key string and the array are temporaries that go at the end of the statement, so the
    // lookups below rely on the profile holding its own references to them.
    for (const auto& [name, value] : parameters)
        RfDictionarySetValue(profile.get(), RfStringCreateWithText(name).get(), parameterHolding(value).get());
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetAttribute(node.get(), kTVXOpenCLProfileKey, profile.get());

    // The callbacks belong to no node, so they stay in force until the reset after the loop. The
    // checks up to there are EXPECTs, which don't leave the test early; an ASSERT that failed in
    // between would skip the reset.
    TVXModelPathSetKernelCallBacks(&kProfileCallBacks);
    struct KernelCase {
        const char* path;
        const void* address;
        TVXBaseType type;
        const char* logged;
    };
    // A bare kernel path stops at the profile, with no address and no message expected. The value
    // paths must give the bytes inside the TVXValue, not the address of the TVXValue object.
    const KernelCase cases[] = {
        {"kernel", nullptr, kTVXBaseTypeNone, nullptr},
        {"kernel.gain", TVXValueGetBytes(gain.get()), kTVXBaseTypeFloat, nullptr},
        {"kernel.offset", TVXValueGetBytes(offset.get()), kTVXBaseTypeVector3, nullptr},
        {"kernel.bias", nullptr, kTVXBaseTypeNone, "_TVXModelPathResolveKernel unknown parameter bias"},
        {"kernel.label", nullptr, kTVXBaseTypeNone, "_TVXModelPathResolveKernel can only animate single values"},
    };
    for (const KernelCase& c : cases) {
        SCOPED_TRACE(c.path);
        // A new log for each row keeps messages from earlier rows out of the counts.
        vxtest::EngineLog log;
        Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(node.get(), c.path, false);
        EXPECT_EQ(TVXModelDescriptionGetOwner(d.get()), profile.get());
        EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), c.address);
        EXPECT_EQ(TVXModelDescriptionGetBaseType(d.get()), c.type);
        EXPECT_EQ(log.countContaining("_TVXModelPathResolveKernel"), 0u) << "only with the log flag";
        TVXRfTypeCopyModelInfoAtPath(node.get(), c.path, true);
        if (c.logged) {
            EXPECT_EQ(log.countContaining(c.logged), 1u);
        }
    }
    // With the callbacks gone the profile is still on the node, but nobody can look inside it, so
    // even gain, which resolved a moment ago, is reported as an unknown parameter.
    TVXModelPathSetKernelCallBacks(nullptr);
    vxtest::EngineLog log;
    Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(node.get(), "kernel.gain", true);
    EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), nullptr) << "no parameter without the effects layer";
    EXPECT_EQ(log.countContaining("_TVXModelPathResolveKernel unknown parameter gain"), 1u);
    // Without a profile there is no owner either, in contrast to an unknown parameter of an
    // existing profile.
    Ref<TVXNode> bare = TVXNodeCreate();
    d = TVXRfTypeCopyModelInfoAtPath(bare.get(), "kernel.gain", true);
    EXPECT_EQ(TVXModelDescriptionGetOwner(d.get()), nullptr);
    EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), nullptr);
}

TEST(KeyPaths, ComponentsAndRootEntities) {
    struct SplitCase {
        const char* path;
        const char* separator;
        std::vector<std::string> components;
    };
    // Empty parts are dropped, so leading, doubled and trailing dots leave no trace: "..a..b."
    // gives a and b, and an empty path gives no components. In the third row the split is expected
    // at the dot although a slash is passed as the separator, and the slash stays within its
    // component.
    const SplitCase splits[] = {{"transform.rotation.x", ".", {"transform", "rotation", "x"}},
                                {"..a..b.", ".", {"a", "b"}},
                                {"a/b.c", "/", {"a/b", "c"}},
                                {"", ".", {}}};
    for (const SplitCase& c : splits) {
        Ref<RfArray> components = TVXCreatePathComponentsFromStringAndSeparator(c.path, c.separator);
        std::vector<std::string> texts;
        for (RfIndex i = 0; i < RfArrayGetCount(components.get()); ++i)
            texts.push_back(*RfStringGetText(RfArrayGetObjectAtIndex(components.get(), i)));
        EXPECT_EQ(texts, c.components) << c.path;
    }

    Ref<TVXNode> node = TVXNodeCreate();
    Ref<TVXCamera> camera = TVXCameraCreate();
    Ref<TVXValue> value = TVXValueCreate(kTVXBaseTypeFloat, 1);
    vxtest::EngineLog log;
    EXPECT_EQ(TVXModelPathResolverFindRootEntityForRfType(node.get(), nullptr), node.get());
    EXPECT_EQ(TVXModelPathResolverFindRootEntityForRfType(camera.get(), nullptr), camera.get());
    EXPECT_EQ(TVXModelPathResolverFindRootEntityForRfType(nullptr, nullptr), nullptr);
    // Read before the value is tried, so it shows that the node, the camera and also the null
    // argument were handled without a message.
    EXPECT_EQ(log.countContaining("not implemented"), 0u);
    EXPECT_EQ(TVXModelPathResolverFindRootEntityForRfType(value.get(), nullptr), nullptr);
    // The type number is asked for at run time and not written out, so the expected text stays
    // right if the type gets another number.
    const std::string line = "TVXModelPathResolverFindRootEntityForRfType: RfType " +
                             std::to_string(TVXValueGetTypeID()) + " not implemented";
    EXPECT_EQ(log.countContaining(line), 1u);
}

// A material has no animatable values of its own here: its paths pass through its effect to the
// effect's common profile, and the same names work from either object.
TEST(KeyPaths, EffectsAndMaterialsReachTheirCommonProfile) {
    Ref<TVXEffect> effect = TVXEffectCreate();
    Ref<TVXMaterial> material = VXTVX_MaterialCreate();
    TVXMaterialSetEffect(material.get(), effect.get());
    TVXEffectCommonProfile* q = TVXEffectGetCommonProfile(effect.get());
    Ref<TVXTextureSampler> sampler = TVXTextureSamplerCreate();
    // Gives specular a sampler of its own, which the borderColor row needs as owner. The slot
    // fetched next is the owner expected for the colour and image rows.
    TVXEffectCommonProfileSetTextureSampler(q, kTVXEffectPropertySpecular, sampler.get());
    TVXEffectSlot* specular = TVXEffectCommonProfileGetEffectSlot_(q, kTVXEffectPropertySpecular, false);
    ASSERT_TRUE(specular);
    struct PathCase {
        RfTypeRef object;
        const char* path;
        RfTypeRef owner;
        const void* address;
        TVXBaseType type;
        TVXTypeSemantic semantic;
    };
    // The owner follows the value: the profile for plain settings, the slot for a property's
    // colour and image, the sampler for its border colour. The commonProfile prefix may be left
    // out. Paths that stop early, such as specular or specular.texture, name an owner but no
    // value. The image is described as a pointer with the object reference semantic, so it has to
    // be treated as an object and not as plain numbers.
    const PathCase cases[] = {
        {effect.get(), "shininess", q, &q->shininess, kTVXBaseTypeFloat, kTVXTypeSemanticValue},
        {effect.get(), "commonProfile.transparency", q, &q->transparency, kTVXBaseTypeFloat, kTVXTypeSemanticValue},
        {material.get(), "cullMode", q, &q->cullMode, kTVXBaseTypeInt, kTVXTypeSemanticValue},
        {material.get(), "doubleSided", q, &q->doubleSided, kTVXBaseTypeBool, kTVXTypeSemanticValue},
        {material.get(), "litPerPixel", q, &q->perPixelLit, kTVXBaseTypeBool, kTVXTypeSemanticValue},
        {material.get(), "commonProfile", q, nullptr, kTVXBaseTypeNone, kTVXTypeSemanticValue},
        {material.get(), "specular.color", specular, &specular->color, kTVXBaseTypeColor4, kTVXTypeSemanticValue},
        {material.get(), "specular.color.g", specular, &specular->color.g, kTVXBaseTypeFloat, kTVXTypeSemanticValue},
        {material.get(), "specular.texture.image", specular, &specular->image, kTVXBaseTypePointer,
         kTVXTypeSemanticObjectReference},
        {material.get(), "specular.texture", specular, nullptr, kTVXBaseTypeNone, kTVXTypeSemanticValue},
        {material.get(), "specular", specular, nullptr, kTVXBaseTypeNone, kTVXTypeSemanticValue},
        {effect.get(), "specular.borderColor.a", sampler.get(), &sampler->borderColor.a, kTVXBaseTypeFloat,
         kTVXTypeSemanticValue},
        {effect.get(), "lighting", q, nullptr, kTVXBaseTypeNone, kTVXTypeSemanticValue},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(c.object, c.path, false);
        ASSERT_TRUE(d);
        EXPECT_EQ(TVXModelDescriptionGetOwner(d.get()), c.owner);
        EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), c.address);
        EXPECT_EQ(TVXModelDescriptionGetBaseType(d.get()), c.type);
        EXPECT_EQ(TVXModelDescriptionGetTypeSemantic(d.get()), c.semantic);
    }

    // Missing texture-coordinate transforms are made by the resolution, an identity of their own.
    ASSERT_EQ(TVXEffectSlotGetImageTransform(TVXEffectCommonProfileGetEffectSlot_(q, kTVXEffectPropertyFilter, true)),
              nullptr);
    // The path calls this property multiply while the constant calls it Filter. As with the pivot,
    // the mere lookup creates the missing object; since it starts as an identity, it brings no
    // scaling or offset with it.
    Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(material.get(), "multiply.imageTransform.scale.x", false);
    TVXEffectSlot* filter = TVXEffectCommonProfileGetEffectSlot_(q, kTVXEffectPropertyFilter, false);
    ASSERT_TRUE(filter);
    auto* transforms = TVXObjectCast<TVXTransforms>(TVXEffectSlotGetImageTransform(filter));
    ASSERT_TRUE(transforms);
    EXPECT_EQ(TVXModelDescriptionGetOwner(d.get()), transforms);
    EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), &transforms->scale.x);
    EXPECT_TRUE(TVXTransformsIsIdentity(transforms));
    // Only specular was given a sampler above. For diffuse there is nothing to own a border
    // colour, so the owner is null and not the profile or the slot.
    d = TVXRfTypeCopyModelInfoAtPath(material.get(), "diffuse.borderColor", false);
    EXPECT_EQ(TVXModelDescriptionGetOwner(d.get()), nullptr) << "a property without its own sampler";
    EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), nullptr);
    Ref<TVXMaterial> bare = VXTVX_MaterialCreate();
    d = TVXRfTypeCopyModelInfoAtPath(bare.get(), "diffuse.color", false);
    EXPECT_EQ(TVXModelDescriptionGetOwner(d.get()), nullptr) << "a material without effect";
    EXPECT_EQ(TVXModelDescriptionGetAddress(d.get()), nullptr);

    // Unknown names are logged with the log flag only.
    struct UnknownCase {
        const char* path;
        const char* logged;
    };
    // The rows fail one level deeper each time: in the profile, in a property and in its texture.
    // Each level reports under its own name and quotes only the component it couldn't resolve.
    const UnknownCase unknown[] = {
        {"lighting", "_TVXModelPathResolveCommonProfile unknown path lighting"},
        {"diffuse.shade", "_TVXModelPathResolveCommonProfileProperty unknown path shade"},
        {"diffuse.texture.size", "_TVXModelPathResolveCommonProfileTexture unknown path size"}};
    for (const UnknownCase& c : unknown) {
        vxtest::EngineLog log;
        TVXRfTypeCopyModelInfoAtPath(material.get(), c.path, false);
        EXPECT_EQ(log.countContaining(c.logged), 0u) << c.path;
        TVXRfTypeCopyModelInfoAtPath(material.get(), c.path, true);
        EXPECT_EQ(log.countContaining(c.logged), 1u) << c.path;
    }

    // A write through the slot changes the colour as its setter would.
    d = TVXRfTypeCopyModelInfoAtPath(material.get(), "specular.color.r", false);
    // 0.25 is exact in binary, so the comparison below needs no tolerance. The value is read back
    // through the profile's getter and not through the address, which shows that the regular
    // interface sees the write.
    const float red = 0.25f;
    TVXSetValue(TVXModelDescriptionGetOwner(d.get()), TVXModelDescriptionGetAddress(d.get()), &red, sizeof red);
    EXPECT_EQ(TVXEffectCommonProfileGetColor(q, kTVXEffectPropertySpecular)->r, 0.25f);
}

TEST(KeyPaths, PathsJoinedFromTheComponentConstantsResolveAsTheirTexts) {
    Ref<TVXNode> node = TVXNodeCreate();
    Ref<TVXCamera> camera = TVXCameraCreate();
    Ref<TVXLight> light = TVXLightCreate();
    Ref<TVXParametricGeometry> box = TVXParametricGeometryCreate(nullptr, &kTVXBoxCallBacks);
    TVXNodeSetAttribute(node.get(), kTVXCameraKey, camera.get());
    TVXNodeSetAttribute(node.get(), kTVXLightKey, light.get());
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, box.get());
    Ref<TVXMaterial> material = VXTVX_MaterialCreate();
    // The Ref to the new effect goes at the end of this statement, so the material rows depend on
    // the material keeping the effect.
    TVXMaterialSetEffect(material.get(), TVXEffectCreate().get());
    struct JoinCase {
        RfTypeRef object;
        std::vector<const char*> components;
        const char* text;
    };
    // Ties each constant to the text that paths are written with, above all where the two differ:
    // FocalDepth is focalDistance, Filter is multiply and PerPixelLit is litPerPixel. Changing a
    // constant's text would break paths written out in full.
    const JoinCase cases[] = {
        {node.get(),
         {kTVXModelPathTransform, kTVXModelPathRotation, kTVXModelPathQuaternion},
         "transform.rotation.quaternion"},
        {node.get(), {kTVXModelPathTranslation}, "translation"},
        {node.get(), {kTVXModelPathTransform, kTVXModelPathPivot}, "transform.pivot"},
        {node.get(), {kTVXModelPathAlpha}, "alpha"},
        {node.get(), {kTVXModelPathCamera, kTVXModelPathFOVY}, "camera.yFov"},
        {node.get(), {kTVXModelPathCamera, kTVXModelPathFocalDepth}, "camera.focalDistance"},
        {node.get(), {kTVXModelPathLight, kTVXModelPathShadowColor}, "light.shadowColor"},
        {node.get(), {kTVXModelPathLight, kTVXModelPathSpotFalloffExponent}, "light.spotFalloffExponent"},
        {node.get(), {kTVXModelPathGeometry, kTVXModelPathCapRadius}, "geometry.capRadius"},
        {node.get(), {kTVXModelPathGeometry, kTVXModelPathRadialSegmentCount}, "geometry.radialSegmentCount"},
        {material.get(),
         {kTVXModelPathCommonProfile, kTVXModelPathFilter, kTVXModelPathColor},
         "commonProfile.multiply.color"},
        {material.get(), {kTVXModelPathPerPixelLit}, "litPerPixel"},
        {material.get(), {kTVXModelPathDiffuse, kTVXModelPathTexture, kTVXModelPathImage}, "diffuse.texture.image"},
    };
    for (const JoinCase& c : cases) {
        std::string joined;
        // The dot goes only before the second and later components: camera first, then .yFov,
        // which makes camera.yFov.
        for (const char* component : c.components) joined += (joined.empty() ? "" : ".") + std::string(component);
        EXPECT_EQ(joined, c.text);
        Ref<TVXModelDescription> byText = TVXRfTypeCopyModelInfoAtPath(c.object, c.text, false);
        ASSERT_TRUE(byText);
        // Resolving the text alone is enough, as the joined path was just found equal to it. The
        // address is what counts, because an unknown path gives a description too.
        EXPECT_NE(TVXModelDescriptionGetAddress(byText.get()), nullptr) << c.text;
    }
}

TEST(KeyPaths, TargetsOfRotationAnglesAndTheirKinds) {
    Ref<TVXNode> node = TVXNodeCreate();
    struct AngleCase {
        const char* path;
        bool angle;
        int kind;
    };
    // In axis-angle form only w is an angle, so rotation.w and axisAngle.(3), which name the same
    // element, give kind 1, while x and z belong to the axis and give none. The whole axisAngle
    // vector gives 4, not 1. A quaternion has no component that is an angle, so its w doesn't
    // count although it has the same letter.
    const AngleCase cases[] = {
        {"rotation.euler.y", true, 1}, {"rotation.euler", true, 1},         {"rotation.axisAngle", true, 4},
        {"rotation.w", true, 1},       {"rotation.axisAngle.(3)", true, 1}, {"rotation.z", false, 0},
        {"rotation.x", false, 0},      {"rotation.quaternion", false, 0},   {"rotation.quaternion.w", false, 0},
        {"position.x", false, 0},
    };
    for (const AngleCase& c : cases) {
        Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(node.get(), c.path, false);
        Ref<TVXAnimationTarget> target = TVXAnimationTargetCreateWithModelDescription(d.get());
        ASSERT_TRUE(target) << c.path;
        // Starts at 0, the value also expected for targets that aren't angles, so a kind reported
        // for one of those would show up.
        int kind = 0;
        EXPECT_EQ(TVXAnimationTargetsARotationAngle(target.get(), &kind), c.angle) << c.path;
        EXPECT_EQ(kind, c.kind) << c.path;
    }
}
