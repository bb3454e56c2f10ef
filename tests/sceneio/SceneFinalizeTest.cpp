/*
 * Builds small scenes in memory, passes them to TVXIOFinalizeLoadScene with chosen options and
 * inspects the tree, meshes, cameras and images that result. The first half is table-driven: a
 * Fixture describes a scene, makeScene builds it, and a Case pairs it with options and a check.
 * Later tests cover null and rootless scenes, the call as reached through TVXSceneSource, the
 * image memory budget, and flattening. Lookups go back to the scene after the call because
 * finalising may replace a mesh or even the root node. No state is shared between tests, so they
 * can run in any order.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/animation/TVXAnimationTarget.h"
#include "engine/animation/TVXKeyframeController.h"
#include "engine/animation/TVXKeyframedAnimation.h"
#include "engine/core/TVXCamera.h"
#include "engine/core/TVXEffect.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/core/TVXTransforms.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/utilities/TVXSkinner.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfDictionary.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/core/TVXIOOptions.h"
#include "sceneio/core/TVXIOSceneFinalize.h"
#include "sceneio/core/TVXIOSceneSource.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"

namespace scene_finalize_test {

// The length is in bytes, so callers holding floats or 32-bit indices multiply their element count
// by 4.
Ref<RfData> bytesOf(const void* p, size_t n) {
    return RfDataCreate(kRfAllocatorDefault, static_cast<const uint8_t*>(p), RfIndex(n));
}

// The vector count is derived from the data: 9 floats with 3 components give 3 vectors. The
// division drops a remainder, so the array's length has to be a multiple of components, which must
// not be zero.
Ref<TVXMeshSource> floats(uint32_t semantic, int64_t components, const std::vector<float>& v) {
    return VXTVX_MeshSourceCreate(bytesOf(v.data(), v.size() * 4).get(), semantic, int64_t(v.size()) / components,
                                  components, kRfNumberFloatType);
}

// The primitive count is passed in rather than derived, so it has to agree with the index list: 3
// indices for each triangle, 2 for each line. Indices are stored as 4-byte values, which lets the
// large shape go past 65535.
Ref<TVXMeshElement> element(uint32_t type, uint32_t primitives, const std::vector<uint32_t>& indices) {
    Ref<TVXMeshElement> e = VXTVX_MeshElementCreate();
    TVXMeshElementSetType(e.get(), type);
    TVXMeshElementSetCount(e.get(), primitives);
    VXTVX_MeshElementSetIndexes(e.get(), bytesOf(indices.data(), indices.size() * 4).get(), 4);
    return e;
}

// Each call makes a new dictionary, so no case sees keys set by an earlier one.
Ref<RfDictionary> dictionary() {
    return RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                     &kRfTypeDictionaryValueCallBacks);
}

// Sets a fresh transform holding just a position, in the space of the node's parent. It does not
// build on a transform the node already has.
void place(TVXNode* node, TVXVector3 position) {
    Ref<TVXTransforms> t = TVXTransformsCreate();
    TVXTransformsSetPosition(t.get(), &position);
    TVXNodeSetTransform(node, t.get());
}

enum class Shape { Segment, Triangle, Welded, Large };

// Cases fill this by position and leave out trailing members, so the order and the defaults both
// matter: {Shape::Segment, false} means no camera but still a light. Reordering the members would
// silently change such cases.
struct Fixture {
    Shape shape = Shape::Segment;
    bool camera = true;
    // Near equal to far is a range with no depth. This default is what the clipping-plane cases
    // count on as an invalid range.
    float zNear = 1, zFar = 1;
    bool light = true;
};

// A root with a geometry node (a colour source besides its vertices), optionally a light node and a
// camera node at (1, 0, 10). The segment shape lies on the x axis from 0 to 2, so the scene's box
// has the corners (0, 0, 0) and (2, 0, 0).
Ref<TVXScene> makeScene(const Fixture& f) {
    // Each shape fills both lists; the mesh code after the switch is common to all of them.
    std::vector<float> vertices;
    std::vector<Ref<TVXMeshElement>> elements;
    switch (f.shape) {
        case Shape::Segment:
            // The third point is the midpoint of the other two, so the triangle has no area. That
            // is enough for cases that look at bounds, sources or nodes; the normals case uses
            // another shape.
            vertices = {0, 0, 0, 2, 0, 0, 1, 0, 0};
            elements.push_back(element(kTVXMeshElementTypeTriangles, 1, {0, 1, 2}));
            break;
        case Shape::Triangle:
            // A triangle and a line over the same vertices: only the triangle gets normals.
            vertices = {0, 0, 0, 2, 0, 0, 0, 2, 0};
            elements.push_back(element(kTVXMeshElementTypeTriangles, 1, {0, 1, 2}));
            elements.push_back(element(kTVXMeshElementTypeLines, 1, {0, 1}));
            break;
        case Shape::Welded:
            // Vertices 3 and 4 repeat 1 and 2.
            vertices = {0, 0, 0, 2, 0, 0, 0, 2, 0, 2, 0, 0, 0, 2, 0, 2, 2, 0};
            // Six vertices hold four distinct positions. The second triangle reads (2, 0, 0), (2,
            // 2, 0), (0, 2, 0), which completes a 2 by 2 square wound the same way as the first.
            // Welding should therefore leave 4 vertices.
            elements.push_back(element(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 3, 5, 4}));
            break;
        case Shape::Large: {
            std::vector<uint32_t> indices;
            // 22000 triangles with 3 vertices of their own give 66000 vertices, just past the
            // 65535 limit that the split case checks; 21845 triangles would still fit. Neighbours
            // touch in space, as x + 1 of one is x of the next, but share no index.
            for (uint32_t t = 0; t < 22000; ++t) {
                const float x = float(t);
                vertices.insert(vertices.end(), {x, 0, 0, x + 1, 0, 0, x, 1, 0});
                indices.insert(indices.end(), {3 * t, 3 * t + 1, 3 * t + 2});
            }
            elements.push_back(element(kTVXMeshElementTypeTriangles, 22000, indices));
            break;
        }
    }
    // Three floats make one vertex. The colour source below uses this count so that it has exactly
    // one entry for each vertex.
    const int64_t count = int64_t(vertices.size() / 3);
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), floats(kTVXMeshSourceSemanticVertex, 3, vertices).get());
    // All vertices get the same colour, so the repeated vertices of the welded shape agree in
    // colour as well as in position.
    VXTVX_MeshAddSource(mesh.get(), floats(kTVXMeshSourceSemanticColor, 4, std::vector<float>(count * 4, 1)).get());
    for (size_t i = 0; i < elements.size(); ++i) TVXMeshInsertElementAtIndex(mesh.get(), elements[i].get(), int64_t(i));
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), mesh.get());

    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate();
    TVXSceneSetRootNode(scene.get(), root.get());
    // The geometry node is added first, then the light, then the camera. With both optional nodes
    // the root has 3 children, a number the light removal case builds on.
    Ref<TVXNode> shape = TVXNodeCreate();
    TVXNodeSetAttribute(shape.get(), kTVXGeometryKey, geometry.get());
    TVXNodeAddChildNode(root.get(), shape.get());
    if (f.light) {
        Ref<TVXNode> lamp = TVXNodeCreate();
        Ref<TVXLight> light = TVXLightCreate();
        TVXNodeSetAttribute(lamp.get(), kTVXLightKey, light.get());
        // A subtree under the light goes with it.
        Ref<TVXNode> below = TVXNodeCreate();
        TVXNodeAddChildNode(lamp.get(), below.get());
        TVXNodeAddChildNode(root.get(), lamp.get());
    }
    if (f.camera) {
        Ref<TVXNode> eye = TVXNodeCreate();
        Ref<TVXCamera> camera = TVXCameraCreate();
        // The planes are written through a pointer into the camera's own projection, so no setter
        // on the camera has to follow.
        TVXProjectionInfosSetZNear(TVXCameraGetProjectionInfosPtr(camera.get()), f.zNear);
        TVXProjectionInfosSetZFar(TVXCameraGetProjectionInfosPtr(camera.get()), f.zFar);
        TVXNodeSetAttribute(eye.get(), kTVXCameraKey, camera.get());
        place(eye.get(), {1, 0, 10});
        TVXNodeAddChildNode(root.get(), eye.get());
    }
    return scene;
}

TVXNode* rootOf(TVXScene* scene) { return VXTVX_SceneGetRootNode(scene); }

// A missing array counts as zero nodes. The whole tree is searched, and the last argument is false
// because the full set is needed; firstWith passes true, as it reads just one entry.
int64_t countWith(TVXScene* scene, const char* key) {
    Ref<RfArray> nodes = TVXNodeCopyNodesWithAttribute(rootOf(scene), key, false);
    return nodes ? RfArrayGetCount(nodes.get()) : 0;
}

// Returns null when no node has the attribute. The array is released on return, so the plain
// pointer is good only while something else, normally the scene, holds the node.
TVXNode* firstWith(TVXScene* scene, const char* key) {
    Ref<RfArray> nodes = TVXNodeCopyNodesWithAttribute(rootOf(scene), key, true);
    if (!nodes || RfArrayGetCount(nodes.get()) == 0) return nullptr;
    return TVXObjectCast<TVXNode>(static_cast<RfTypeRef>(RfArrayGetValueAtIndex(nodes.get(), 0)));
}

// Looks the mesh up anew on each call, which matters after finalising because the geometry may
// then hold a different mesh. In a scene with several geometry nodes it sees just the first one
// found.
TVXMesh* meshOf(TVXScene* scene) {
    TVXNode* node = firstWith(scene, kTVXGeometryKey);
    if (!node) return nullptr;
    return VXTVX_GeometryGetMesh(TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey)));
}

// The result points into the camera itself and is null if the scene has no camera.
TVXProjectionInfos* projectionOf(TVXScene* scene) {
    TVXNode* node = firstWith(scene, kTVXCameraKey);
    if (!node) return nullptr;
    return TVXCameraGetProjectionInfosPtr(TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(node, kTVXCameraKey)));
}

// Builds the nested form that the finaliser reads: a dictionary with an array of contributors,
// each a dictionary naming one authoring tool. Equal names are kept as separate contributors,
// which the two-contributor case needs.
Ref<RfDictionary> propertiesWithTools(const std::vector<std::string>& tools) {
    Ref<RfArray> contributors = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    for (const std::string& tool : tools) {
        Ref<RfDictionary> c = dictionary();
        c->set(RfStringCreateWithText(kTVXIOSceneSourceAssetAuthoringTool).get(), RfStringCreateWithText(tool).get());
        RfArrayAppendValue(contributors.get(), c.get());
    }
    Ref<RfDictionary> p = dictionary();
    p->set(RfStringCreateWithText(kTVXIOSceneSourceAssetContributors).get(), contributors.get());
    return p;
}

// One row of the table: the scene to build, the inputs to the finaliser and the check to run on
// the result. An empty tools list means that null properties are passed, not an empty dictionary.
struct Case {
    const char* name;
    Fixture fixture;
    std::vector<std::pair<const char*, bool>> options;  // null options when `noOptions`
    // Separate from an empty options list because the two give different results: null options
    // leave a 1 to 1 clipping range as it is, while an empty dictionary lets it be rebuilt.
    bool noOptions;
    std::vector<std::string> tools;
    // The second argument is the mesh as it was before finalising. It serves for comparing
    // addresses and is not read through, since the scene may have let go of it by then.
    std::function<void(TVXScene*, TVXMesh* before)> check;
};

// A failed ASSERT leaves just this helper, so the rest of the calling check still runs. The
// tolerance absorbs float rounding, as 0.048 has no exact float form.
void expectPlanes(TVXScene* scene, float zNear, float zFar) {
    TVXProjectionInfos* p = projectionOf(scene);
    ASSERT_TRUE(p);
    EXPECT_NEAR(TVXProjectionInfosGetZNear(p), zNear, 1e-5);
    EXPECT_NEAR(TVXProjectionInfosGetZFar(p), zFar, 1e-5);
}

// Every row gets its own scene, so one row's changes cannot reach another.
TEST(SceneFinalize, EachOptionMakesItsChangeToTheFixture) {
    const Fixture invalidRange{};
    // Near is below far, so the range is valid, yet it ends at 5 while the geometry is 10 away
    // from the camera along z. A range that was left alone (0.1 to 5) can thus be told from one
    // that was recomputed (0.048 to 12).
    const Fixture validRange{Shape::Segment, true, 0.1f, 5, true};
    const std::vector<Case> cases = {
        {"no options: tangents only, even an empty clipping range stays",
         invalidRange,
         {},
         true,
         {},
         [](TVXScene* s, TVXMesh*) {
             // The colour source and the light are checked too, to show that null options remove
             // nothing.
             expectPlanes(s, 1, 1);
             EXPECT_EQ(TVXMeshGetSourcesCountForSemantic(meshOf(s), kTVXMeshSourceSemanticColor), 1);
             EXPECT_EQ(countWith(s, kTVXLightKey), 1);
         }},
        {"empty options: an empty clipping range is rebuilt around the scene",
         invalidRange,
         {},
         false,
         {},
         [](TVXScene* s, TVXMesh*) {
             // The shape is 10 units from the camera along z, inside the new range. The near plane
             // is 12 / 250 = 0.048.
             expectPlanes(s, 0.048f, 12);
             EXPECT_EQ(countWith(s, kTVXLightKey), 1);
             // The attribute has to be absent altogether; a stored false value would fail here,
             // since the pointer itself is tested.
             EXPECT_FALSE(TVXSceneGetAttribute(s, kTVXEngineRenderingOptionForceLighting));
         }},
        {"clipping-plane repair explicitly off",
         invalidRange,
         {{kTVXIOSceneSourceAutoAdjustInvalidZRange, false}},
         false,
         {},
         [](TVXScene* s, TVXMesh*) { expectPlanes(s, 1, 1); }},
        {"a valid range from an unknown tool stays",
         validRange,
         {},
         false,
         {"Modeller 3"},
         [](TVXScene* s, TVXMesh*) { expectPlanes(s, 0.1f, 5); }},
        {"a valid range from a tool named anywhere in the text is checked",
         validRange,
         {},
         false,
         {"Exported by 3D Warehouse tools"},
         [](TVXScene* s, TVXMesh*) { expectPlanes(s, 0.048f, 12); }},
        {"the tool test needs exactly one contributor",
         validRange,
         {},
         false,
         {"SketchUp", "SketchUp"},
         [](TVXScene* s, TVXMesh*) { expectPlanes(s, 0.1f, 5); }},
        {"colour arrays removed",
         invalidRange,
         {{kTVXIOSceneSourceRemoveColorArrays, true}},
         false,
         {},
         [](TVXScene* s, TVXMesh*) {
             EXPECT_EQ(TVXMeshGetSourcesCountForSemantic(meshOf(s), kTVXMeshSourceSemanticColor), 0);
             // The vertex source must survive, so removal has to go by semantic rather than drop
             // every source.
             EXPECT_EQ(TVXMeshGetSourcesCountForSemantic(meshOf(s), kTVXMeshSourceSemanticVertex), 1);
         }},
        {"lights removed with their subtrees",
         invalidRange,
         {{kTVXIOSceneSourceRemoveAllLights, true}},
         false,
         {},
         [](TVXScene* s, TVXMesh*) {
             EXPECT_EQ(countWith(s, kTVXLightKey), 0);
             // Of the 3 children, the geometry and camera nodes remain. Had the node below the
             // light been moved up to the root, there would still be 3.
             EXPECT_EQ(TVXNodeGetChildNodesCount(rootOf(s)), 2);
         }},
        {"meshes cleaned up: repeated vertices welded",
         {Shape::Welded},
         {{kTVXIOSceneSourceCleanupMeshes, true}},
         false,
         {},
         [](TVXScene* s, TVXMesh*) { EXPECT_EQ(VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(meshOf(s))), 4); }},
        {"a camera is made when there is none",
         {Shape::Segment, false},
         {{kTVXIOSceneSourceCreateCameraIfAbsent, true}},
         false,
         {},
         [](TVXScene* s, TVXMesh*) {
             // Stops the check when the count is wrong, because the comparison below needs a
             // camera node to look for.
             ASSERT_EQ(countWith(s, kTVXCameraKey), 1);
             TVXNode* root = rootOf(s);
             RfArrayRef children = TVXNodeGetChildNodes(root);
             // The new camera has to come after the existing children, so adding it leaves their
             // indices unchanged.
             EXPECT_EQ(static_cast<RfTypeRef>(RfArrayGetValueAtIndex(children, RfArrayGetCount(children) - 1)),
                       static_cast<RfTypeRef>(firstWith(s, kTVXCameraKey)));
         }},
        {"no camera is added beside an existing one",
         invalidRange,
         {{kTVXIOSceneSourceCreateCameraIfAbsent, true}},
         false,
         {},
         [](TVXScene* s, TVXMesh*) { EXPECT_EQ(countWith(s, kTVXCameraKey), 1); }},
        {"default lighting is forced without a light node",
         {Shape::Segment, true, 1, 1, false},
         {{kTVXIOSceneSourceCreateLightIfAbsent, true}},
         false,
         {},
         [](TVXScene* s, TVXMesh*) {
             // Lighting is requested through a scene attribute, and no light node is added to the
             // tree, hence the count of 0 below.
             RfTypeRef flag = TVXSceneGetAttribute(s, kTVXEngineRenderingOptionForceLighting);
             ASSERT_TRUE(flag);
             EXPECT_TRUE(RfBooleanGetValue(flag));
             EXPECT_EQ(countWith(s, kTVXLightKey), 0);
         }},
        {"normals for triangle elements only",
         {Shape::Triangle},
         {{kTVXIOSceneSourceCreateNormalsIfAbsent, true}},
         false,
         {},
         [](TVXScene* s, TVXMesh*) {
             TVXMesh* mesh = meshOf(s);
             // The mesh has a triangle and a line element, but a single normal source is expected
             // for the two together.
             EXPECT_EQ(TVXMeshGetSourcesCountForSemantic(mesh, kTVXMeshSourceSemanticNormal), 1);
             EXPECT_TRUE(TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticNormal, 0));
         }},
        {"sources interleaved into a new mesh",
         invalidRange,
         {{kTVXIOSceneSourceInterleaveSources, true}},
         false,
         {},
         [](TVXScene* s, TVXMesh* before) {
             TVXMesh* after = meshOf(s);
             // Interleaving swaps in another mesh object instead of editing the old one, while the
             // 3 vertices and the colour source carry over.
             EXPECT_NE(after, before);
             EXPECT_EQ(VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(after)), 3);
             EXPECT_EQ(TVXMeshGetSourcesCountForSemantic(after, kTVXMeshSourceSemanticColor), 1);
         }},
        {"a mesh past 16-bit indices is split",
         {Shape::Large},
         {{kTVXIOSceneSourceSplitMeshesForGLES, true}},
         false,
         {},
         [](TVXScene* s, TVXMesh*) {
             Ref<RfArray> nodes = TVXNodeCopyNodesWithAttribute(rootOf(s), kTVXGeometryKey, false);
             // One part could not hold 66000 vertices, so at least two geometry nodes are needed.
             // The exact number is left open.
             ASSERT_GT(RfArrayGetCount(nodes.get()), 1);
             for (RfIndex i = 0; i < RfArrayGetCount(nodes.get()); ++i) {
                 TVXNode* n = TVXObjectCast<TVXNode>(static_cast<RfTypeRef>(RfArrayGetValueAtIndex(nodes.get(), i)));
                 TVXMesh* m =
                     VXTVX_GeometryGetMesh(TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(n, kTVXGeometryKey)));
                 // With at most 65535 vertices the highest index in a part is 65534, which fits in
                 // 16 bits.
                 EXPECT_LE(VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(m)), 0xFFFF);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<TVXScene> scene = makeScene(c.fixture);
        // Has to be read before the finaliser runs, as the interleaving case compares it with the
        // mesh found afterwards.
        TVXMesh* before = meshOf(scene.get());
        // Stays null when the row asks for no options, so the finaliser then receives a null
        // pointer.
        Ref<RfDictionary> options;
        if (!c.noOptions) {
            options = dictionary();
            for (const auto& [key, value] : c.options)
                options->set(RfStringCreateWithText(key).get(), RfBooleanGetShared(value));
        }
        Ref<RfDictionary> properties = c.tools.empty() ? nullptr : propertiesWithTools(c.tools);
        TVXIOFinalizeLoadScene(scene.get(), options.get(), properties.get());
        c.check(scene.get(), before);
    }
}

// The null call passes simply by returning. The second part uses a scene without a root node,
// where every step that walks the tree meets null.
TEST(SceneFinalize, NullScenesAndEmptyTreesAreLeftAlone) {
    TVXIOFinalizeLoadScene(nullptr, nullptr, nullptr);
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<RfDictionary> options = dictionary();
    for (const char* key : {kTVXIOSceneSourceCreateCameraIfAbsent, kTVXIOSceneSourceCreateNormalsIfAbsent,
                            kTVXIOSceneSourceSplitMeshesForGLES, kTVXIOSceneSourceCleanupMeshes})
        options->set(RfStringCreateWithText(key).get(), RfBooleanGetShared(true));
    TVXIOFinalizeLoadScene(scene.get(), options.get(), nullptr);
    // Even the option that creates a camera must not create a root to hang it on.
    EXPECT_FALSE(VXTVX_SceneGetRootNode(scene.get()));
}

// Goes through the loader instead of calling the finaliser directly, which shows that the caller's
// options reach it. The document has one plain node and no light, so the lighting attribute should
// follow the option in both directions.
TEST(SceneFinalize, TheSceneSourceFinalisesEveryLoadWithTheCallersOptions) {
    const std::string text = vxtest::colladaDocument(
        "<library_visual_scenes><visual_scene id=\"vs\"><node id=\"n\"/></visual_scene></library_visual_scenes>"
        "<scene><instance_visual_scene url=\"#vs\"/></scene>");
    Ref<RfData> data = bytesOf(text.data(), text.size());
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force);
        // A new source for each pass, so that the second load cannot return a scene kept from the
        // first.
        Ref<TVXSceneSource> source = TVXSceneSourceCreateWithData(data.get(), nullptr);
        Ref<RfDictionary> options = dictionary();
        options->set(RfStringCreateWithText(kTVXIOSceneSourceCreateLightIfAbsent).get(), RfBooleanGetShared(force));
        Ref<TVXScene> scene = TVXSceneSourceCreateSceneAtIndex(source.get(), 0, options.get(), nullptr);
        ASSERT_TRUE(scene);
        RfTypeRef flag = TVXSceneGetAttribute(scene.get(), kTVXEngineRenderingOptionForceLighting);
        // A missing attribute and a stored false both count as not forced; the null test comes
        // first so that no null flag is read.
        EXPECT_EQ(flag != nullptr && RfBooleanGetValue(flag), force);
    }
}

// An opaque grey image of the size.
Ref<TVXImage> greyImage(size_t width, size_t height) {
    // Four bytes for each pixel, with rows of width * 4 and no padding. The fourth byte is 0x80 as
    // well, but the skip-last alpha setting means it is not used as alpha, so the image is opaque.
    KsBytes bytes(width * height * 4, 0x80);
    Ref<DyImage> image = DyImageCreate(width, height, 8, 32, width * 4, DyColorSpaceCreateDeviceRGB().get(),
                                       kDyImageAlphaNoneSkipLast, std::move(bytes));
    return TVXImageCreateWithDyImage(image.get());
}

// A scene whose one geometry has a material per image, each image in the diffuse slot with the
// sampler given (null: the default one).
Ref<TVXScene> texturedScene(const std::vector<Ref<TVXImage>>& images, TVXTextureSampler* sampler) {
    // Without camera and light the tree is just the root and the geometry node, which makes taking
    // the first geometry node below unambiguous.
    Ref<TVXScene> scene = makeScene(Fixture{Shape::Segment, false, 1, 1, false});
    TVXNode* root = VXTVX_SceneGetRootNode(scene.get());
    Ref<RfArray> nodes = TVXNodeCopyNodesWithAttribute(root, kTVXGeometryKey, true);
    TVXGeometry* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(
        TVXObjectCast<TVXNode>(static_cast<RfTypeRef>(RfArrayGetValueAtIndex(nodes.get(), 0))), kTVXGeometryKey));
    // Materials are appended in the order of the images. The budget test depends on this, since it
    // expects the first image to shrink first.
    for (const Ref<TVXImage>& image : images) {
        Ref<TVXEffect> effect = TVXEffectCreate();
        TVXEffectCommonProfile* profile = TVXEffectGetCommonProfile(effect.get());
        TVXEffectCommonProfileSetImage(profile, kTVXEffectPropertyDiffuse, image.get());
        if (sampler) TVXEffectCommonProfileSetTextureSampler(profile, kTVXEffectPropertyDiffuse, sampler);
        Ref<TVXMaterial> material = VXTVX_MaterialCreate();
        TVXMaterialSetEffect(material.get(), effect.get());
        TVXGeometryAppendMaterial(geometry, material.get());
    }
    return scene;
}

TEST(SceneFinalize, TheImageBudgetShrinksImagesInOrderUntilTheyFit) {
    // A false rectangleSampler passes no sampler at all, so the default one applies. The two lists
    // run in parallel and need the same length. Expected sides are doubles because the rectangle
    // sampler allows fractional sizes.
    struct Case {
        const char* name;
        int64_t budget;
        bool rectangleSampler;
        std::vector<size_t> sides;     // square images, in material order
        std::vector<double> expected;  // their sides afterwards
    };
    // "fits already" sets the budget to exactly 1024² × 4 = 4194304, so reaching the limit still
    // counts as fitting. In "stops once it fits" the first side becomes about 486.38, and 486.38²
    // × 4 + 64² × 4 is about 962,650, below 1000000. "never grows" needs 5242880 bytes against
    // 4500000, so f is about 0.58. In "clamped below", 8² × 4 / 16 / 2 gives f = 8 and a side of
    // 1, which is raised to 2.
    const std::vector<Case> cases = {
        // 1024² × 4 bytes against 1e6: f = 2.097152, so 488.28125, or 256 where powers of two are needed.
        {"power-of-two sampler", 1000000, false, {1024}, {256}},
        {"rectangle sampler", 1000000, true, {1024}, {488.28125}},
        {"fits already", 4194304, false, {1024}, {1024}},
        // A negative budget is no budget, not a factor below zero.
        {"negative budget", -1, false, {1024}, {1024}},
        {"zero budget", 0, false, {1024}, {1024}},
        // Shrinking the first image is enough: the second keeps its size. f = (1024² + 64²) × 4 / 1e6 / 2.
        {"stops once it fits", 1000000, true, {1024, 64}, {1024 / (4210688.0 / 1000000 * 0.5), 64}},
        // Over budget by less than twice, f is below 1: the targets would be larger than the images,
        // which a budget never makes them.
        {"never grows", 4500000, true, {1024, 512}, {1024, 512}},
        // Targets are clamped to 2 … 1024.
        {"clamped below", 16, true, {8}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Ref<TVXImage>> images;
        for (size_t side : c.sides) images.push_back(greyImage(side, side));
        Ref<TVXScene> scene = texturedScene(images, c.rectangleSampler ? TVXTextureSamplerRectNearest() : nullptr);
        Ref<RfDictionary> options = dictionary();
        // The number type has to match the int64_t it is read from, and being signed it can carry
        // the -1 of the negative budget.
        Ref<RfNumber> budget = RfNumberCreate(nullptr, kRfNumberSInt64Type, &c.budget);
        RfDictionarySetValue(options.get(), RfStringCreateWithText(kTVXIOSceneSourceMaximumMemoryForImages).get(),
                             budget.get());
        TVXIOFinalizeLoadScene(scene.get(), options.get(), nullptr);
        for (size_t i = 0; i < images.size(); ++i) {
            // Sizes are read from the image objects created above, not from the materials, so
            // shrinking has to act on the image itself. Putting a smaller copy into the material
            // would fail here.
            const TVXVector2 size = VXTVX_ImageGetSize(images[i].get());
            EXPECT_NEAR(size.x, c.expected[i], 1e-3) << i;
            EXPECT_NEAR(size.y, c.expected[i], 1e-3) << i;
        }
    }
}

// root → A (a triangle, at x = 1) → C (a camera, 5 along z), root → L (a light at y = 2).
struct FlatteningFixture {
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate();
    // The nodes are kept as members so that a test can alter them after building, and can compare
    // them with what the scene holds later.
    Ref<TVXNode> a = TVXNodeCreate(), c = TVXNodeCreate(), l = TVXNodeCreate();
    FlatteningFixture() {
        TVXSceneSetRootNode(scene.get(), root.get());
        Ref<TVXMesh> mesh = VXTVX_MeshCreate();
        VXTVX_MeshAddSource(mesh.get(), floats(kTVXMeshSourceSemanticVertex, 3, {0, 0, 0, 2, 0, 0, 0, 2, 0}).get());
        TVXMeshAppendElement(mesh.get(), element(kTVXMeshElementTypeTriangles, 1, {0, 1, 2}).get());
        Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
        VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
        TVXNodeSetAttribute(a.get(), kTVXGeometryKey, geometry.get());
        TVXNodeSetAttribute(c.get(), kTVXCameraKey, TVXCameraCreate().get());
        TVXNodeSetAttribute(l.get(), kTVXLightKey, TVXLightCreate().get());
        place(a.get(), {1, 0, 0});
        // This position is relative to the triangle's node at x = 1, so the camera's world
        // position is (1, 0, 5). Flattening has to combine the two.
        place(c.get(), {0, 0, 5});
        place(l.get(), {0, 2, 0});
        TVXNodeAddChildNode(root.get(), a.get());
        TVXNodeAddChildNode(a.get(), c.get());
        TVXNodeAddChildNode(root.get(), l.get());
    }
};

// Just the Static variant is flattened. An animation, a skinner or the option set to false must
// each leave the original tree in place.
TEST(SceneFinalize, FlatteningMakesStaticScenesOneGeometryBesideTheirCamerasAndLights) {
    enum class Variant { Static, Animated, Skinned, OptionOff };
    for (Variant variant : {Variant::Static, Variant::Animated, Variant::Skinned, Variant::OptionOff}) {
        SCOPED_TRACE(int(variant));
        FlatteningFixture f;
        if (variant == Variant::Animated) {
            Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
            TVXSceneSetAnimationManager(f.scene.get(), manager.get());
            Ref<TVXKeyframeController> keys =
                TVXKeyframeControllerCreateWithCapacity(2, kTVXBaseTypeFloat, false, false, false, false);
            // Two keyframes with the values 0 and 1, aimed below at the opacity of the triangle's
            // node.
            for (int i = 0; i < 2; ++i) {
                const float alpha = float(i);
                TVXKeyframeControllerSetKeyframeAtIndex(keys.get(), i, &alpha, 0, nullptr, nullptr, nullptr, i, 0, 0,
                                                        0);
            }
            Ref<TVXKeyframedAnimation> fade = TVXKeyframedAnimationCreate();
            TVXKeyframedAnimationSetController(fade.get(), keys.get());
            Ref<TVXAnimationTarget> target =
                TVXAnimationTargetCreate(f.a.get(), &f.a->opacity, kTVXBaseTypeFloat, kTVXTypeSemanticValue);
            TVXAnimationManagerAddAnimationForKey(manager.get(), fade.get(), target.get(), f.a.get(), "fade");
            // Without a registered animation this variant would be the same as Static, and the
            // test would no longer cover what it names.
            ASSERT_FALSE(TVXAnimationManagerIsEmpty(manager.get()));
        }
        // The skinner sits on the camera's node, which has no geometry, so its presence anywhere
        // in this tree is enough to stop flattening.
        if (variant == Variant::Skinned) TVXNodeSetAttribute(f.c.get(), kTVXSkinnerKey, TVXSkinnerCreate().get());
        Ref<RfDictionary> options = dictionary();
        // The key is present in every variant; OptionOff stores false rather than leaving it out.
        RfDictionarySetValue(options.get(), RfStringCreateWithText(kTVXIOSceneSourceFlattenScene).get(),
                             RfBooleanGetShared(variant != Variant::OptionOff));
        TVXIOFinalizeLoadScene(f.scene.get(), options.get(), nullptr);
        TVXNode* root = VXTVX_SceneGetRootNode(f.scene.get());
        if (variant != Variant::Static) {
            // The same root object with its two direct children, the triangle's node and the
            // light. The camera is a grandchild and is not counted.
            EXPECT_EQ(root, f.root.get());
            EXPECT_EQ(TVXNodeGetChildNodesCount(root), 2);
            continue;
        }
        // Flattening installs a new root. The fixture still holds the old one, so the two
        // addresses cannot coincide.
        ASSERT_NE(root, f.root.get());
        // The camera, the light and one node for the merged geometry. The camera has moved up from
        // grandchild to child.
        ASSERT_EQ(TVXNodeGetChildNodesCount(root), 3);
        // The camera and the light, in tree order, at their world positions, without children.
        TVXNode* camera = TVXNodeGetChildNodeAtIndex(root, 0);
        TVXNode* light = TVXNodeGetChildNodeAtIndex(root, 1);
        EXPECT_NE(TVXNodeGetAttribute(camera, kTVXCameraKey), nullptr);
        EXPECT_NE(TVXNodeGetAttribute(light, kTVXLightKey), nullptr);
        // Elements 12, 13 and 14 of the matrix hold the x, y and z translation. For the camera, 1
        // comes from its former parent and 5 from its own transform.
        const TVXMatrix4x4* m = TVXTransformsGetMatrix(TVXNodeGetTransform(camera));
        EXPECT_DOUBLE_EQ(m->m[12], 1);
        EXPECT_DOUBLE_EQ(m->m[14], 5);
        EXPECT_DOUBLE_EQ(TVXTransformsGetMatrix(TVXNodeGetTransform(light))->m[13], 2);
        TVXNode* holder = TVXNodeGetChildNodeAtIndex(root, 2);
        ASSERT_NE(TVXNodeGetName(holder), nullptr);
        // The name is compared exactly, including its lower-case f, so changing the spelling in
        // the finaliser breaks this test.
        EXPECT_EQ(*RfStringGetText(TVXNodeGetName(holder)), "nodeFromflattenedMesh");
        auto* flat = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(holder, kTVXGeometryKey));
        TVXMesh* mesh = flat ? VXTVX_GeometryGetMesh(flat) : nullptr;
        ASSERT_NE(mesh, nullptr);
        TVXVector3 minimum, maximum;
        ASSERT_TRUE(VXTVX_MeshComputeBoundingBox(mesh, &minimum, &maximum));
        // The triangle moved into the root's space.
        EXPECT_DOUBLE_EQ(minimum.x, 1);
        // The triangle spans x from 0 to 2 in its own space; its node's offset of 1 makes that 1
        // to 3, while y keeps its 0 to 2.
        EXPECT_DOUBLE_EQ(maximum.x, 3);
        EXPECT_DOUBLE_EQ(maximum.y, 2);
    }
}

}  // namespace scene_finalize_test
