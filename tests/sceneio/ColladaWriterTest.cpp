// The COLLADA writer: documents of scenes built here, checked as text, against the COLLADA 1.4.1
// schema (xmllint, when the schema from the Debian package is installed), read back through our
// import and through assimp's command line.
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/animation/TVXAnimation.h"
#include "engine/animation/TVXAnimationGroup.h"
#include "engine/animation/TVXAnimationManager.h"
#include "engine/animation/TVXKeyframeController.h"
#include "engine/animation/TVXKeyframedAnimation.h"
#include "engine/animation/TVXModelDescription.h"
#include "engine/animation/TVXSimpleAnimation.h"
#include "engine/animation/TVXTimingFunction.h"
#include "engine/core/TVXCamera.h"
#include "engine/core/TVXEffect.h"
#include "engine/core/TVXEffectCommonProfileBindInfo.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXRotation.h"
#include "engine/core/TVXScene.h"
#include "engine/core/TVXSkin.h"
#include "engine/core/TVXSourceAccessor.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/core/TVXTransforms.h"
#include "engine/core/TVXValue.h"
#include "engine/foundation/TVXProtocols.h"
#include "engine/utilities/TVXSkinner.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/collada/TVXIOColladaWriter.h"
#include "sceneio/core/TVXIOLog.h"
#include "sceneio/core/TVXIONativeScene.h"
#include "sceneio/core/TVXIOSceneSource.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"
#include "tests/support/SysLogCapture.h"
#include "tests/support/TestSupport.h"

namespace collada_writer_test {

// The length is in bytes, so callers multiply their element count by the element size, which is 4
// for both the floats and the indices here.
Ref<RfData> bytesOf(const void* p, size_t n) {
    return RfDataCreate(kRfAllocatorDefault, static_cast<const uint8_t*>(p), RfIndex(n));
}

// Takes the flat list of numbers and works out the vector count by integer division: 12 floats of
// 3 components make 4 vectors. A list whose length is no multiple of the component count would
// have its tail left out of the count.
Ref<TVXMeshSource> floats(uint32_t semantic, int64_t components, const std::vector<float>& v) {
    return VXTVX_MeshSourceCreate(bytesOf(v.data(), v.size() * 4).get(), semantic, int64_t(v.size()) / components,
                                  components, kRfNumberFloatType);
}

// The second argument counts primitives, not indices, and the two are related by the type: two
// triangles take six indices, while a strip of two triangles takes four. Nothing checks that they
// fit. The final 4 is the size of one index in bytes and has to match the uint32_t of the list.
Ref<TVXMeshElement> element(uint32_t type, uint32_t primitives, const std::vector<uint32_t>& indices) {
    Ref<TVXMeshElement> e = VXTVX_MeshElementCreate();
    TVXMeshElementSetType(e.get(), type);
    TVXMeshElementSetCount(e.get(), primitives);
    VXTVX_MeshElementSetIndexes(e.get(), bytesOf(indices.data(), indices.size() * 4).get(), 4);
    return e;
}

// Returns an owning reference. The callers pass str(...).get() straight into a call, which works
// because the temporary lives until the end of the whole expression; keeping the bare pointer for
// a later statement would leave it dangling.
Ref<RfString> str(const char* text) { return RfStringCreateWithText(text); }

// Sets the name but no entity identifier; the sample scene sets identifiers separately on the
// nodes whose identifier it wants to fix. A null parent leaves the node outside every scene, which
// the test of animations that cannot be written relies on.
Ref<TVXNode> named(const char* name, TVXNode* parent) {
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetName(node.get(), str(name).get());
    if (parent) TVXNodeAddChildNode(parent, node.get());
    return node;
}

// A square of two triangles with normals and one texture-coordinate set.
Ref<TVXMesh> square() {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    // Four corners of a rectangle 2 wide and 3 high, listed around its edge. The peer test counts
    // on these numbers: 4 vertices and 2 faces.
    VXTVX_MeshAddSource(mesh.get(),
                        floats(kTVXMeshSourceSemanticVertex, 3, {0, 0, 0, 2, 0, 0, 2, 3, 0, 0, 3, 0}).get());
    VXTVX_MeshAddSource(mesh.get(),
                        floats(kTVXMeshSourceSemanticNormal, 3, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}).get());
    // The t values reach 0.75 and not 1, so a flip left undone shows: t = 0 would come back as 1
    // and t = 0.75 as 0.25. With values of just 0 and 1 on this symmetric shape it would be harder
    // to tell.
    VXTVX_MeshAddSource(mesh.get(), floats(kTVXMeshSourceSemanticTexcoord, 2, {0, 0, 1, 0, 1, 0.75f, 0, 0.75f}).get());
    TVXMeshAppendElement(mesh.get(), element(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 0, 2, 3}).get());
    return mesh;
}

// Every material made here carries the name "paint", so a document with several of them holds
// equal names and the writer has to give them distinct identifiers. Tests that need another
// lighting model change the profile of the returned material afterwards.
Ref<TVXMaterial> phong(float r, float g, float b) {
    Ref<TVXEffect> effect = TVXEffectCreate();
    TVXEffectCommonProfile* profile = TVXEffectGetCommonProfile(effect.get());
    TVXEffectCommonProfileSetLightingModel(profile, kTVXLightingModelPhong);
    const TVXColor4 diffuse = {r, g, b, 1};
    TVXEffectCommonProfileSetColor(profile, kTVXEffectPropertyDiffuse, &diffuse);
    Ref<TVXMaterial> material = VXTVX_MaterialCreate();
    TVXMaterialSetEffect(material.get(), effect.get());
    TVXMaterialSetName(material.get(), str("paint").get());
    return material;
}

// Keys of a vector3 value at the times given, linear.
Ref<TVXKeyframedAnimation> positionKeys(const std::vector<double>& times, const std::vector<TVXVector3>& values) {
    Ref<TVXKeyframeController> controller =
        TVXKeyframeControllerCreateWithCapacity(int64_t(times.size()), kTVXBaseTypeVector3, true, false, false, false);
    // The two lists run in parallel and the loop follows the times, so there must be at least as
    // many values as times. The controller was created with the capacity of the time list, which
    // is why the keys are set by index and not appended.
    for (size_t i = 0; i < times.size(); ++i)
        TVXKeyframeControllerSetKeyframeAtIndex(controller.get(), int64_t(i), &values[i], kTVXInterpolationModeLinear,
                                                nullptr, nullptr, nullptr, times[i], 0, 0, 0);
    Ref<TVXKeyframedAnimation> animation = TVXKeyframedAnimationCreate();
    TVXKeyframedAnimationSetController(animation.get(), controller.get());
    return animation;
}

// Wraps the animation in a channel and the channel in a group, the form in which the library holds
// keyed animations. The path starts with a slash and the node's name and goes on with the value's
// key path, as in "/Box.transform.position". A null name leaves the group unnamed.
Ref<TVXAnimationGroup> groupOf(RfTypeRef animation, const char* path, const char* name) {
    Ref<TVXAnimationChannel> channel = TVXAnimationChannelCreate();
    TVXAnimationChannelSetAnimation(channel.get(), animation);
    TVXAnimationChannelSetTargetPath(channel.get(), str(path).get());
    Ref<TVXAnimationGroup> group = TVXAnimationGroupCreate();
    TVXAnimationGroupAppendAnimationChannel(group.get(), channel.get());
    if (name) TVXAnimationSetName(group.get(), str(name).get());
    return group;
}

// A scene with a textured-free box of a phong material moved to (1, 2, 3) and animated along x, a
// camera of 45° (y) looking from z = 10, and a spot light.
struct SampleScene {
    // The library stays empty until fill() runs. A test can therefore change nodes, materials and
    // the group first and still have its changes collected, but what it adds to the scene after
    // fill() is not picked up.
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate();
    Ref<TVXNode> box, eye, lamp;
    Ref<TVXLibrary> library = TVXLibraryCreate();
    Ref<TVXAnimationGroup> group;

    SampleScene() {
        TVXSceneSetRootNode(scene.get(), root.get());
        box = named("Box", root.get());
        TVXEntitySetID(box.get(), str("Box").get());
        Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
        VXTVX_GeometrySetMesh(geometry.get(), square().get());
        // The geometry gets one material for its one mesh element. The three channel values differ
        // from each other, so the round trip notices swapped channels.
        TVXGeometryAppendMaterial(geometry.get(), phong(0.25f, 0.5f, 0.75f).get());
        TVXNodeSetAttribute(box.get(), kTVXGeometryKey, geometry.get());
        // The resting position equals the first key of the slide below, so the box has the same
        // pose whether or not the animation has been applied at time 0. The round trip compares
        // the resting matrix against this.
        const TVXVector3 at = {1, 2, 3};
        TVXTransformsSetPosition(TVXNodeGetTransform(box.get()), &at);

        eye = named("Eye", root.get());
        TVXEntitySetID(eye.get(), str("Eye").get());
        Ref<TVXCamera> camera = TVXCameraCreate();
        TVXProjectionInfos* p = TVXCameraGetProjectionInfosPtr(camera.get());
        // The vertical angle is set and the horizontal one is zero. The written camera then has a
        // yfov of 45 and no xfov element, which the test of camera values checks.
        TVXProjectionInfosSetYFov(p, 45);
        TVXProjectionInfosSetXFov(p, 0);
        TVXProjectionInfosSetZNear(p, 0.5);
        TVXProjectionInfosSetZFar(p, 200);
        TVXNodeSetAttribute(eye.get(), kTVXCameraKey, camera.get());
        const TVXVector3 back = {0, 0, 10};
        TVXTransformsSetPosition(TVXNodeGetTransform(eye.get()), &back);

        lamp = named("Lamp", root.get());
        TVXEntitySetID(lamp.get(), str("Lamp").get());
        Ref<TVXLight> light = TVXLightCreate();
        TVXLightSetType(light.get(), kTVXLightTypeSpot);
        const TVXColor4 warm = {1, 0.5f, 0.25f, 1};
        TVXLightSetColor(light.get(), &warm);
        // The outer angle is in degrees and appears unchanged as the falloff angle of the
        // document.
        TVXLightSetFloatAttenuation(light.get(), kTVXLightSpotOuterAngle, 40);
        TVXNodeSetAttribute(lamp.get(), kTVXLightKey, light.get());

        // Along x the box goes 1, 4, 1 at the times 0, 1, 2 while y and z hold at 2 and 3. The
        // path finds the box by its name, so renaming the node breaks the link.
        group = groupOf(positionKeys({0, 1, 2}, {{1, 2, 3}, {4, 2, 3}, {1, 2, 3}}).get(), "/Box.transform.position",
                        "slide");
    }

    // Collects the scene's objects into the library, which the writer needs because it refers to
    // objects through it. The slide is attached to no animation manager in this struct, so
    // collecting the scene would not find it and it is added by hand; false leaves it out for
    // tests that want other animations or none.
    void fill(bool animations = true) {
        KsDictionary options{{"kTVXIOSerializationFormat", KsValue("dae")}};
        TVXFillLibraryForSerialization(scene.get(), library.get(), &options);
        if (animations) TVXLibraryAddEntry(library.get(), group.get());
    }

    // Calls fill() itself, so a test must not call both on one sample, or the library would be
    // filled twice. Tests that put further entries in the library call fill() and then the writer
    // directly.
    std::string document() {
        fill();
        Ref<KsError> error;
        std::string text = TVXIO_COLLADA_CreateDocumentText(scene.get(), library.get(), nullptr, &error);
        // An EXPECT and not an ASSERT, since an ASSERT returns without a value and this function
        // has to return the text.
        EXPECT_EQ(error, nullptr);
        return text;
    }
};

// The errors `xmllint --schema` reports against the COLLADA 1.4.1 schema (the one the Debian package
// installs, else the copy the library ships), or nullopt (with the reason) when it cannot run here.
std::optional<std::string> schemaErrors(const std::string& path, std::string* reason) {
    // The result has three meanings: no value when xmllint cannot run, an empty string for a valid
    // document, and otherwise the messages. The reason is set in the first case alone, so callers
    // read it only after finding no value.
    std::string schema = "/usr/lib/opencollada/collada_schema_1_4_1.xsd";
    if (vxtest::runCommand("command -v xmllint > /dev/null") != 0) {
        *reason = "xmllint is not installed";
        return std::nullopt;
    }
    // The installed schema comes first and the copy under the source directory is the fallback, so
    // a missing package does not cause a skip.
    if (vxtest::runCommand("test -r " + schema) != 0)
        schema = std::string(VX_TEST_SOURCE_DIR) + "/resources/COLLADASchema.xsd";
    // This directory holds the catalog and has to stay alive until xmllint has finished, which it
    // does as a local of the whole function.
    vxtest::TempDir dir;
    const std::string catalog = dir.str() + "/catalog.xml";
    // The schema imports the XML namespace's schema from the network; a local copy stands in.
    vxtest::writeFile(catalog,
                      "<?xml version=\"1.0\"?>\n<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\">"
                      "<rewriteURI uriStartString=\"http://www.w3.org/2001/03/xml.xsd\" rewritePrefix=\"" +
                          std::string(VX_TEST_SOURCE_DIR) + "/resources/xml.xsd\"/></catalog>\n");
    std::string output;
    // The --nonet switch forbids network access, so the import of the XML namespace's schema can
    // be resolved through the catalog and in no other way. xmllint reports on the error stream,
    // hence the redirection into the captured output.
    const int status = vxtest::runCommand(
        "XML_CATALOG_FILES=" + catalog + " xmllint --nonet --noout --schema " + schema + " '" + path + "' 2>&1",
        &output);
    if (status == 0) return std::string();
    // A failure without a message must not come back as an empty string, because callers take that
    // for a valid document.
    return output.empty() ? std::string("xmllint failed") : output;
}

// The caller keeps the directory alive for as long as it uses the returned path. Tests that write
// a second file into the same directory pass a name of their own so that neither overwrites the
// other.
std::string writeToFile(const vxtest::TempDir& dir, const std::string& text, const char* name = "scene.dae") {
    const std::string path = dir.str() + "/" + name;
    vxtest::writeFile(path, text);
    return path;
}

// Keeps a source and what was read from it together. The library is a bare pointer obtained from
// the source, so it is good only while the source beside it lives; a Loaded must outlive every
// pointer taken from its library or scene.
struct Loaded {
    Ref<TVXSceneSource> source;
    Ref<TVXScene> scene;
    TVXLibraryRef library = nullptr;
    // Searches below the root by name. With no scene it gives null instead of failing, and the
    // tests check the result before they go on.
    TVXNode* node(const char* name) const {
        return scene ? TVXNodeGetNodeWithName(VXTVX_SceneGetRootNode(scene.get()), str(name).get()) : nullptr;
    }
};

// Reports nothing itself: a file that does not load shows as a null scene, which each test checks
// before using the rest. The scene is created before the library is fetched, so the library is
// asked for once the reading has been done.
Loaded load(const std::string& path) {
    Loaded out;
    out.source = TVXSceneSourceCreateWithURL(KsURL::fileURLWithPath(path).get(), nullptr);
    out.scene = TVXSceneSourceCreateSceneAtIndex(out.source.get(), 0, nullptr, nullptr);
    out.library = TVXSceneSourceGetLibrary(out.source.get());
    return out;
}

// Copies the library's entries of one kind into a vector of typed pointers. They carry no
// reference of their own, so the library has to outlive the vector.
template <class T>
std::vector<T*> entries(TVXLibraryRef library, RfTypeID kind) {
    RfIndex count = 0;
    RfTypeRef* list = TVXLibraryCopyEntriesWithKind(library, kind, &count);
    std::vector<T*> out;
    for (RfIndex i = 0; i < count; ++i) out.push_back(TVXObjectCast<T>(list[i]));
    // Releases the list that was handed out, not the objects it names; the pointers were copied
    // out of it before.
    TVXFree(static_cast<void*>(list));
    return out;
}

// Compares the sixteen elements with an absolute tolerance, since the numbers have gone through
// decimal text. One message per differing element shows at once whether the translation or the
// rotation part is off.
void expectSameMatrix(const TVXMatrix4x4& a, const TVXMatrix4x4& b) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], 1e-5) << "element " << i;
}

// Counts occurrences in the raw text, without regard to XML structure. Callers end a tag with a
// space, as in "<geometry ", so that "<geometry>" or a longer element name is not counted. The
// search moves on by one character, so overlapping finds would count separately.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ColladaWriter, WritesTheDocumentFrameAndValidatesAgainstTheSchema) {
    SampleScene sample;
    const std::string text = sample.document();
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(
        std::regex_search(text, std::regex("^<\\?xml version=\"1.0\" encoding=\"utf-8\"\\?>", std::regex::icase)));
    EXPECT_NE(text.find("<authoring_tool>Kemova Collada Exporter v1.0</authoring_tool>"), std::string::npos);
    // The creation time differs on every run, so its shape is checked and not its value: a date, a
    // T, eight characters of time and a Z.
    EXPECT_TRUE(std::regex_search(text, std::regex("<created>[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z</created>")));
    EXPECT_NE(text.find("<up_axis>Y_UP</up_axis>"), std::string::npos);
    // The libraries in their order, animations first.
    std::vector<size_t> at;
    // The positions are gathered in the expected order and must then rise strictly, which checks
    // presence and order together. The scene element, which names the visual scene to show, comes
    // last.
    for (const char* library : {"<library_animations>", "<library_cameras>", "<library_lights>", "<library_materials>",
                                "<library_effects>", "<library_geometries>", "<library_visual_scenes>", "<scene>"})
        at.push_back(text.find(library));
    for (size_t i = 0; i < at.size(); ++i) {
        // A missing library has to stop the test here: npos is the largest size_t, so the
        // comparison with its predecessor below would pass.
        ASSERT_NE(at[i], std::string::npos) << i;
        if (i) {
            EXPECT_LT(at[i - 1], at[i]) << i;
        }
    }
    // The sample has no image, skin or morph, and a library with nothing in it is left out
    // altogether.
    EXPECT_EQ(text.find("<library_images>"), std::string::npos);
    EXPECT_EQ(text.find("<library_controllers>"), std::string::npos);

    vxtest::TempDir dir;
    std::string reason;
    std::optional<std::string> errors = schemaErrors(writeToFile(dir, text), &reason);
    // The skip comes after the checks on the text, so these run on machines without xmllint too. A
    // failure found above is still reported as a failure, because in GoogleTest it outranks a
    // skip.
    if (!errors) GTEST_SKIP() << reason;
    EXPECT_EQ(*errors, "") << text;
}

TEST(ColladaWriter, UpAxisAndIdentifiersFollowTheirRules) {
    struct Case {
        TVXVector3 up;
        const char* written;
    };
    // Each axis gets a new sample, because document() fills the library and so can be used once
    // per sample.
    for (const Case& c : {Case{{0, 0, 1}, "Z_UP"}, Case{{1, 0, 0}, "X_UP"}, Case{{0, 1, 0}, "Y_UP"}}) {
        SampleScene sample;
        TVXSceneSetUpAxis(sample.scene.get(), &c.up);
        EXPECT_NE(sample.document().find(std::string("<up_axis>") + c.written + "</up_axis>"), std::string::npos)
            << c.written;
    }
    SampleScene sample;
    // Both new nodes have a name and no identifier. The first Box keeps the identifier "Box", so
    // this second one cannot have it, although it may keep the name.
    Ref<TVXNode> second = named("Box", sample.root.get());
    Ref<TVXNode> odd = named("my box!", sample.root.get());
    const std::string text = sample.document();
    EXPECT_NE(text.find("<node id=\"Box\" name=\"Box\">"), std::string::npos);
    // The second Box gets its type key and the counter; the odd name keeps its length.
    EXPECT_TRUE(std::regex_search(text, std::regex("<node id=\"node[0-9]+\" name=\"Box\"")));
    // The blank and the exclamation mark each become an underscore, so the seven characters of "my
    // box!" give the seven of "my_box_". The name attribute is changed in the same way as the
    // identifier.
    EXPECT_NE(text.find("<node id=\"my_box_\" name=\"my_box_\""), std::string::npos);
}

TEST(ColladaWriter, NodesWriteOnlyTheTransformsAndExtrasTheyNeed) {
    SampleScene sample;
    // Has neither a transform nor an attribute, so nothing about it calls for a transform element.
    // The first half of the test shows that an identity matrix is not written out of habit.
    Ref<TVXNode> still = named("Still", sample.root.get());
    Ref<TVXNode> ghost = named("Ghost", sample.root.get());
    // Hidden becomes a visibility of 0 and the alpha becomes the opacity, both in the extra of the
    // writer's own profile, as the format has no place of its own for them. The pattern below also
    // fixes their order.
    TVXNodeSetHidden(ghost.get(), true);
    TVXNodeSetAlpha(ghost.get(), 0.5f);
    Ref<TVXNode> gizmo = named("Gizmo", sample.root.get());
    // Marks a helper node, which the writer leaves out entirely; below, its name may not occur
    // anywhere in the text.
    TVXNodeSetIsGizmo(gizmo.get(), true);
    // A camera the library does not hold is not instanced.
    Ref<TVXNode> stray = named("Stray", sample.root.get());
    const std::string text = sample.document();
    const size_t s = text.find("<node id=\"Still\"");
    ASSERT_NE(s, std::string::npos);
    // The slice ends at the next closing node tag. A node without content is written as a
    // self-closed tag, so for Still the slice runs on to the end of Ghost, which has no transform
    // either. A moved node placed between the two would make the checks below fail.
    const std::string stillNode = text.substr(s, text.find("</node>", s) - s);
    EXPECT_EQ(stillNode.find("<matrix"), std::string::npos);
    EXPECT_EQ(stillNode.find("<translate"), std::string::npos);
    EXPECT_EQ(text.find("Gizmo"), std::string::npos);
    EXPECT_TRUE(std::regex_search(text, std::regex("<node id=\"Ghost\" name=\"Ghost\">\\s*<extra>\\s*<technique "
                                                   "profile=\"Kemova\">\\s*<visibility>0</visibility>\\s*"
                                                   "<opacity>0.5</opacity>\\s*</technique>")))
        << text;
    // The box's animated position makes it translate, rotate and scale, the translate carrying the
    // first scoped identifier that the channel names.
    EXPECT_TRUE(std::regex_search(text, std::regex("<node id=\"Box\" name=\"Box\">\\s*<translate sid=\"SID_1\">1 2 "
                                                   "3</translate>\\s*<rotate[^>]*>[^<]*</rotate>\\s*<scale[^>]*>1 1 "
                                                   "1</scale>")))
        << text;
    // The target joins the node's identifier and the scoped identifier of the translate element.
    // Here that is SID_1, because this is the first one handed out in the document.
    EXPECT_NE(text.find("target=\"Box/SID_1\""), std::string::npos);
    // The eye is only moved: a matrix, rows written one after another.
    EXPECT_NE(text.find("<matrix>1 0 0 0 0 1 0 0 0 0 1 10 0 0 0 1</matrix>"), std::string::npos);
}

TEST(ColladaWriter, CamerasLightsAndEffectsWriteTheirValues) {
    SampleScene sample;
    // A blinn material of shininess 0.5, a phong of 0.5, and a constant one with an emission.
    struct Model {
        uint32_t model;
        const char* expected;
    };
    std::vector<Ref<TVXNode>> extra;
    // The same shininess of 0.5 goes to the document on two scales that depend on the lighting
    // model: 50 for phong and about 0.1208 for blinn. The pattern allows more digits after the
    // blinn value.
    for (const Model& m : {Model{kTVXLightingModelBlinn, "<shininess>\\s*<float>0.1208[0-9]*</float>"},
                           Model{kTVXLightingModelPhong, "<shininess>\\s*<float>50</float>"}}) {
        Ref<TVXMaterial> material = phong(1, 1, 1);
        // The helper makes a phong material, so the model is changed here before the document is
        // written; the writer picks the scale from the model it finds then.
        TVXEffectCommonProfileSetLightingModel(TVXEffectGetCommonProfile(TVXMaterialGetEffect(material.get())),
                                               m.model);
        TVXEffectCommonProfileSetFloatProperty(TVXEffectGetCommonProfile(TVXMaterialGetEffect(material.get())),
                                               kTVXEffectPropertyShininess, 0.5f);
        Ref<TVXGeometry> g = VXTVX_GeometryCreate();
        VXTVX_GeometrySetMesh(g.get(), square().get());
        TVXGeometryAppendMaterial(g.get(), material.get());
        // Both nodes are called "Shape", so the second one receives a generated identifier and the
        // document stays valid.
        Ref<TVXNode> n = named("Shape", sample.root.get());
        TVXNodeSetAttribute(n.get(), kTVXGeometryKey, g.get());
        extra.push_back(n);
    }
    Ref<TVXMaterial> glow = phong(1, 1, 1);
    TVXEffectCommonProfile* glowProfile = TVXEffectGetCommonProfile(TVXMaterialGetEffect(glow.get()));
    TVXEffectCommonProfileSetLightingModel(glowProfile, kTVXLightingModelConstant);
    const TVXColor4 red = {1, 0, 0, 1};
    // The constant model shows its emission, so this is the colour looked for in the document,
    // while the white diffuse colour from the helper has to end up in the extra.
    TVXEffectCommonProfileSetColor(glowProfile, kTVXEffectPropertyEmission, &red);
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), square().get());
    TVXGeometryAppendMaterial(g.get(), glow.get());
    Ref<TVXNode> glowing = named("Glow", sample.root.get());
    TVXNodeSetAttribute(glowing.get(), kTVXGeometryKey, g.get());
    // A point light of falloff exponent 2 and one of 0.
    for (float exponent : {2.0f, 0.0f}) {
        Ref<TVXLight> point = TVXLightCreate();
        TVXLightSetType(point.get(), kTVXLightTypeOmni);
        TVXLightSetFloatAttenuation(point.get(), kTVXLightAttenuationFalloffExponent, exponent);
        // The names tell the two lights apart: "Far" has the exponent 2 and "Near" the exponent 0.
        Ref<TVXNode> n = named(exponent == 2 ? "Far" : "Near", sample.root.get());
        TVXNodeSetAttribute(n.get(), kTVXLightKey, point.get());
        extra.push_back(n);
    }
    // One document holds all the cases, so every pattern below searches the same text and the
    // schema check at the end covers them together.
    const std::string text = sample.document();
    EXPECT_TRUE(std::regex_search(text, std::regex("<perspective>\\s*<yfov>45</yfov>\\s*<znear>0.5</znear>\\s*"
                                                   "<zfar>200</zfar>")))
        << text;
    EXPECT_EQ(text.find("<xfov>"), std::string::npos);
    // The exponent becomes the three factors of COLLADA's formula, 1 / (c + l·d + q·d²). For 2
    // they are 0, 0 and 1, which at a distance of 4 leaves 1/16 of the light; for 0 they are 1, 0
    // and 0, and the light does not fade.
    EXPECT_TRUE(
        std::regex_search(text, std::regex(R"(<point>\s*<color>1 1 1</color>\s*<constant_attenuation>0<)"
                                           R"(/constant_attenuation>\s*<linear_attenuation>0</linear_attenuatio)"
                                           R"(n>\s*<quadratic_attenuation>1</quadratic_attenuation>)")))
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(<constant_attenuation>1</constant_attenuation>\s*<linear_attenu)"
                                                   R"(ation>0</linear_attenuation>\s*<quadratic_attenuation>0<)")));
    // The lazy gap lets the attenuation factors stand between the colour and the angle without
    // fixing them here.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(<spot>\s*<color>1 0.5 0.25</color>[\s\S]*?<falloff_angle>40<)")));
    // This loop reads the patterns alone, so the model field is filled with 0.
    for (const Model& m :
         {Model{0, "<shininess>\\s*<float>0.1208[0-9]*</float>"}, Model{0, "<shininess>\\s*<float>50</float>"}})
        EXPECT_TRUE(std::regex_search(text, std::regex(m.expected))) << m.expected;
    // COLLADA's constant shader has no ambient or diffuse element, so these two go into an extra
    // behind it, where the schema accepts them. The reflective, reflectivity, transparent and
    // transparency elements must come in this order inside the shader.
    EXPECT_TRUE(
        std::regex_search(text, std::regex(R"(<constant>\s*<emission>\s*<color>1 0 0 1</color>\s*</emission>\s*)"
                                           R"(<reflective>[\s\S]*?<reflectivity>[\s\S]*?<transparent opaque="A_ONE">)"
                                           R"([\s\S]*?<transparency>[\s\S]*?</constant>\s*<extra>\s*<technique )"
                                           R"(profile="Kemova">\s*<constant_ambient>[\s\S]*?<constant_diffuse>)")))
        << text;

    vxtest::TempDir dir;
    std::string reason;
    std::optional<std::string> errors = schemaErrors(writeToFile(dir, text), &reason);
    if (!errors) GTEST_SKIP() << reason;
    EXPECT_EQ(*errors, "");
}

TEST(ColladaWriter, GeometriesWriteTheirSourcesElementsAndBindings) {
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate();
    TVXSceneSetRootNode(scene.get(), root.get());
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    // Put in as the x of the fourth vertex below. A NaN is no valid number for a document, and the
    // writer puts 0 in its place.
    const float nan = std::nanf("");
    // The positions have four components, but the document gets three: 16 numbers go in and the
    // array counts 12. The last vertex (NaN, 1, 0, 1) therefore appears as 0 1 0, its w dropped
    // and its x replaced.
    VXTVX_MeshAddSource(
        mesh.get(), floats(kTVXMeshSourceSemanticVertex, 4, {0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1, nan, 1, 0, 1}).get());
    VXTVX_MeshAddSource(mesh.get(),
                        floats(kTVXMeshSourceSemanticNormal, 3, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}).get());
    // The written array holds t turned over: the pairs (0, 0.25), (1, 0), (1, 1), (0, 1) become
    // (0, 0.75), (1, 1), (1, 0), (0, 0).
    VXTVX_MeshAddSource(mesh.get(), floats(kTVXMeshSourceSemanticTexcoord, 2, {0, 0.25f, 1, 0, 1, 1, 0, 1}).get());
    VXTVX_MeshAddSource(mesh.get(), floats(kTVXMeshSourceSemanticTexcoord, 2, {0, 0, 0, 0, 0, 0, 0, 0}).get());
    // Three kinds of element over the same vertices: one triangle, a strip whose four indices make
    // two triangles, and a single point. The writer has an element for the first two and leaves
    // the point out.
    TVXMeshAppendElement(mesh.get(), element(kTVXMeshElementTypeTriangles, 1, {0, 1, 2}).get());
    TVXMeshAppendElement(mesh.get(), element(kTVXMeshElementTypeTriangleStrip, 2, {0, 1, 2, 3}).get());
    TVXMeshAppendElement(mesh.get(), element(kTVXMeshElementTypePoints, 1, {3}).get());
    Ref<TVXMaterial> material = phong(1, 1, 1);
    TVXEffectCommonProfile* profile = TVXEffectGetCommonProfile(TVXMaterialGetEffect(material.get()));
    Ref<TVXImage> image = TVXImageCreateWithPath("/textures/wood.png");
    // Diffuse and specular share one image. Each still gets a texture channel of its own, but the
    // surface and sampler pair behind them is written once.
    TVXEffectCommonProfileSetImage(profile, kTVXEffectPropertyDiffuse, image.get());
    TVXEffectCommonProfileSetImage(profile, kTVXEffectPropertySpecular, image.get());
    // Two geometries share the mesh; it is written once.
    for (const char* name : {"A", "B"}) {
        Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
        VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
        TVXGeometryAppendMaterial(geometry.get(), material.get());
        Ref<TVXNode> node = named(name, root.get());
        TVXNodeSetAttribute(node.get(), kTVXGeometryKey, geometry.get());
    }
    Ref<TVXLibrary> library = TVXLibraryCreate();
    // The options are null here, unlike in the sample scene. The image is then added by hand so
    // that the library holds it when the document is made.
    TVXFillLibraryForSerialization(scene.get(), library.get(), nullptr);
    TVXLibraryAddEntry(library.get(), image.get());
    const std::string text = TVXIO_COLLADA_CreateDocumentText(scene.get(), library.get(), nullptr, nullptr);
    // Nodes A and B have separate geometry objects around one mesh, and the document's geometry
    // element follows the mesh.
    EXPECT_EQ(count(text, "<geometry "), 1u);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(<float_array id="[^"]*" count="12">0 0 0 1 0 0 1 1 0 0 1 0</)")))
        << text;
    EXPECT_TRUE(
        std::regex_search(text, std::regex(R"(stride="3">\s*<param name="X" type="float"/>\s*<param )"
                                           R"(name="Y" type="float"/>\s*<param name="Z" type="float"/>\s*</)")));
    // Texture coordinates turn upside down (t becomes 1 − t).
    EXPECT_NE(text.find("count=\"8\">0 0.75 1 1 1 0 0 0</float_array>"), std::string::npos);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(<param name="S" type="float"/>\s*<param name="T")")));
    // Two coordinate sets in each of the two written elements make four inputs. Every input has
    // the offset 0, so a single index per corner serves all sources. The sets are numbered from 1,
    // which gives two inputs for set 1 and two for set 2.
    EXPECT_EQ(count(text, "semantic=\"TEXCOORD\" offset=\"0\""), 4u);
    EXPECT_EQ(count(text, " set=\"1\""), 2u);
    EXPECT_EQ(count(text, " set=\"2\""), 2u);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(<triangles count="1" material="[^"]+">)")));
    // A strip element counts strips and not triangles, so the two triangles of the mesh element
    // are written with a count of 1 and four indices.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(<tristrips count="1" material="[^"]+">[\s\S]*?<p>0 1 2 3</p>)")));
    EXPECT_EQ(text.find("<points"), std::string::npos);
    // Three elements bind to the one material; the diffuse and specular images bind their channels
    // to set 1, through one surface and sampler pair.
    EXPECT_EQ(count(text, "<instance_material "), 6u);
    EXPECT_EQ(count(text, "<bind_vertex_input semantic=\"CHANNEL2\" input_semantic=\"TEXCOORD\" input_set=\"1\"/>"),
              6u);
    // CHANNEL2 belongs to the diffuse texture and CHANNEL3 to the specular one, so each appears in
    // all six bindings even though the image is the same.
    EXPECT_EQ(count(text, "<bind_vertex_input semantic=\"CHANNEL3\""), 6u);
    EXPECT_EQ(count(text, "<surface type=\"2D\">"), 1u);
    EXPECT_EQ(count(text, "<init_from>/textures/wood.png</init_from>"), 1u);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(<texture texture="[^"]+" texcoord="CHANNEL2"/>)")));

    vxtest::TempDir dir;
    std::string reason;
    std::optional<std::string> errors = schemaErrors(writeToFile(dir, text), &reason);
    if (!errors) GTEST_SKIP() << reason;
    EXPECT_EQ(*errors, "") << text;
}

TEST(ColladaWriter, AnimationsChooseHowTransformsAreWrittenAndDropWhatTheyCannotSay) {
    SampleScene sample;
    // The library is filled first and the further groups are added after it, so the slide on the
    // box's position comes before the group on its matrix. The writer is then called directly,
    // since document() would fill the library again.
    sample.fill();
    // An Euler angle of the eye: three rotates, the values in degrees under "ANGLE".
    Ref<TVXKeyframeController> controller =
        TVXKeyframeControllerCreateWithCapacity(3, kTVXBaseTypeTVXFloat, true, false, false, false);
    // The engine's angles are radians and the document's are degrees: 0, π/2 and π come out as 0
    // 90 180.
    const double angles[] = {0, M_PI / 2, M_PI};
    // A mode belongs to the segment that starts at its key. Three keys make two segments, here
    // LINEAR and STEP, so the linear mode of the last key has no segment to describe and the
    // written list ends by repeating STEP.
    const uint32_t modes[] = {kTVXInterpolationModeLinear, kTVXInterpolationModeConstant, kTVXInterpolationModeLinear};
    for (int i = 0; i < 3; ++i)
        TVXKeyframeControllerSetKeyframeAtIndex(controller.get(), i, &angles[i], modes[i], nullptr, nullptr, nullptr, i,
                                                0, 0, 0);
    Ref<TVXKeyframedAnimation> turn = TVXKeyframedAnimationCreate();
    TVXKeyframedAnimationSetController(turn.get(), controller.get());
    TVXLibraryAddEntry(sample.library.get(), groupOf(turn.get(), "/Eye.transform.rotation.euler.y", "turn").get());
    // The box's matrix as well as its position: the second is dropped.
    Ref<TVXKeyframeController> matrix =
        TVXKeyframeControllerCreateWithCapacity(2, kTVXBaseTypeTVXFloat, false, false, false, false);
    for (int i = 0; i < 2; ++i) {
        // A double, because that is what the engine's own float base type reads; the controller
        // gets a bare address and cannot notice a wrong type.
        const double v = i;
        TVXKeyframeControllerSetKeyframeAtIndex(matrix.get(), i, &v, 0, nullptr, nullptr, nullptr, i, 0, 0, 0);
    }
    Ref<TVXKeyframedAnimation> shear = TVXKeyframedAnimationCreate();
    TVXKeyframedAnimationSetController(shear.get(), matrix.get());
    // One cell of the matrix cannot be targeted on a node that is written as translate, rotate and
    // scale, which the position animation already asked for. That leaves a single channel aimed at
    // the box.
    TVXLibraryAddEntry(sample.library.get(), groupOf(shear.get(), "/Box.transform.matrix.m01", "shear").get());
    // A spot light's outer angle keeps its own name.
    Ref<TVXKeyframeController> cone =
        TVXKeyframeControllerCreateWithCapacity(2, kTVXBaseTypeFloat, false, false, false, false);
    for (int i = 0; i < 2; ++i) {
        // A 32-bit float this time, to match the controller's kTVXBaseTypeFloat. The keys run from
        // 30 to 31, while the light's resting angle stays at 40 and is written as such.
        const float v = 30.0f + float(i);
        TVXKeyframeControllerSetKeyframeAtIndex(cone.get(), i, &v, 0, nullptr, nullptr, nullptr, i, 0, 0, 0);
    }
    Ref<TVXKeyframedAnimation> widen = TVXKeyframedAnimationCreate();
    TVXKeyframedAnimationSetController(widen.get(), cone.get());
    TVXLibraryAddEntry(sample.library.get(), groupOf(widen.get(), "/Lamp.light.spotOuterAngle", "widen").get());

    const std::string text =
        TVXIO_COLLADA_CreateDocumentText(sample.scene.get(), sample.library.get(), nullptr, nullptr);
    // The three rotates stand for z, y and x in this order. The animated y is the one with a
    // scoped identifier; the others have none because no channel names them.
    EXPECT_TRUE(
        std::regex_search(text, std::regex(R"(<rotate>0 0 1 0</rotate>\s*<rotate )"
                                           R"re(sid="(SID_[0-9]+)">0 1 0 0</rotate>\s*<rotate>1 0 0 0</rotate>)re")))
        << text;
    std::smatch m;
    // The number in the identifier depends on what was written before, so it is read from the
    // rotate element and then looked for in the channel's target. The ".ANGLE" suffix picks the
    // fourth number of the rotate, leaving its axis alone.
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"re(<rotate sid="(SID_[0-9]+)">0 1 0 0</rotate>)re")));
    EXPECT_NE(text.find("target=\"Eye/" + m[1].str() + ".ANGLE\""), std::string::npos);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"re(>0 90 180</float_array>[\s\S]*?<param name="ANGLE")re")));
    // Two modes (one per segment of three keys): three names, the last repeated.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(<Name_array[^>]*count="3">LINEAR STEP STEP</Name_array>)")))
        << text;
    EXPECT_EQ(text.find("Box/SID_1("), std::string::npos);
    // The slide on the position remains and the matrix channel is gone.
    EXPECT_EQ(count(text, "target=\"Box/"), 1u);
    // The light's value is reached through the node's identifier and a scoped identifier equal to
    // the property's name, not a counted one.
    EXPECT_NE(text.find("target=\"Lamp/spotOuterAngle\""), std::string::npos);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(<falloff_angle sid="spotOuterAngle">40</falloff_angle>)")));
    // A group of one channel has no wrapper.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(<library_animations>\s*<animation id="[^"]+">\s*<source)")));

    vxtest::TempDir dir;
    std::string reason;
    std::optional<std::string> errors = schemaErrors(writeToFile(dir, text), &reason);
    if (!errors) GTEST_SKIP() << reason;
    EXPECT_EQ(*errors, "") << text;
}

TEST(ColladaWriter, AWrittenSceneReadsBackWithTheSameContent) {
    SampleScene sample;
    sample.fill();
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/round.dae";
    Ref<KsError> error;
    // Writes through the COLLADA writer itself with a library filled by hand; the test of skins
    // and morphs goes through the general entry point instead.
    ASSERT_TRUE(TVXIO_COLLADA_WriteScene(sample.scene.get(), KsURL::fileURLWithPath(path).get(), sample.library.get(),
                                         nullptr, &error));
    Loaded back = load(path);
    ASSERT_NE(back.scene, nullptr) << vxtest::readFile(path);

    // The box was written as translate, rotate and scale and the other two nodes in their simpler
    // forms. Comparing the composed matrices covers both ways without caring which one was used.
    for (TVXNode* original : {sample.box.get(), sample.eye.get(), sample.lamp.get()}) {
        TVXNode* read = back.node(RfStringGetText(TVXNodeGetName(original))->c_str());
        ASSERT_NE(read, nullptr);
        expectSameMatrix(*TVXTransformsGetMatrix(TVXNodeGetTransform(read)),
                         *TVXTransformsGetMatrix(TVXNodeGetTransform(original)));
    }

    auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(back.node("Box"), kTVXGeometryKey));
    ASSERT_NE(geometry, nullptr);
    TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry);
    TVXMesh* original =
        VXTVX_GeometryGetMesh(TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(sample.box.get(), kTVXGeometryKey)));
    // Asks for the first source of each semantic. The counts are compared before the values, so
    // that the loop does not read past the end of a shorter source.
    for (uint32_t semantic :
         {kTVXMeshSourceSemanticVertex, kTVXMeshSourceSemanticNormal, kTVXMeshSourceSemanticTexcoord}) {
        TVXMeshSource* a = TVXMeshGetSourceWithSemanticAtIndex(original, semantic, 0);
        TVXMeshSource* b = TVXMeshGetSourceWithSemanticAtIndex(mesh, semantic, 0);
        ASSERT_NE(b, nullptr) << semantic;
        ASSERT_EQ(VXTVX_MeshSourceGetCount(a), VXTVX_MeshSourceGetCount(b)) << semantic;
        for (int64_t i = 0; i < VXTVX_MeshSourceGetCount(a); ++i) {
            TVXVector3 va, vb;
            // Texture coordinates have two components, so they are read as a pair and z is set to
            // 0. The writer turned t over and the reader has to turn it back for these values to
            // agree.
            if (semantic == kTVXMeshSourceSemanticTexcoord) {
                TVXVector2 ta, tb;
                TVXMeshSourceGetValueAtIndexAsVector2(a, &ta, i);
                TVXMeshSourceGetValueAtIndexAsVector2(b, &tb, i);
                va = {ta.x, ta.y, 0};
                vb = {tb.x, tb.y, 0};
            } else {
                TVXMeshSourceGetValueAtIndexAsVector3(a, &va, i);
                TVXMeshSourceGetValueAtIndexAsVector3(b, &vb, i);
            }
            EXPECT_NEAR(va.x, vb.x, 1e-6) << semantic << " " << i;
            EXPECT_NEAR(va.y, vb.y, 1e-6) << semantic << " " << i;
            if (semantic != kTVXMeshSourceSemanticTexcoord) {
                EXPECT_NEAR(va.z, vb.z, 1e-6) << semantic << " " << i;
            }
        }
    }
    ASSERT_EQ(TVXMeshGetElementsCount(mesh), 1);
    TVXMeshElement* e = VXTVX_MeshGetElementAtIndex(mesh, 0);
    EXPECT_EQ(TVXMeshElementGetCount(e), 2u);
    // The indices must come back in the same order and with the same numbers, which holds as long
    // as the import neither reorders nor splits vertices.
    const uint32_t expected[] = {0, 1, 2, 0, 2, 3};
    for (uint64_t i = 0; i < 6; ++i) EXPECT_EQ(TVXMeshElementGetIndexAtPosition(e, i), expected[i]);

    ASSERT_EQ(VXTVX_GeometryGetMaterialsAndBindInfoCount(geometry), 1);
    TVXEffectCommonProfile* profile =
        TVXEffectGetCommonProfile(TVXMaterialGetEffect(VXTVX_GeometryGetMaterialAtIndex(geometry, 0)));
    EXPECT_EQ(TVXEffectCommonProfileGetLightingModel(profile), kTVXLightingModelPhong);
    const TVXColor4* diffuse = TVXEffectCommonProfileGetColor(profile, kTVXEffectPropertyDiffuse);
    EXPECT_FLOAT_EQ(diffuse->r, 0.25f);
    EXPECT_FLOAT_EQ(diffuse->g, 0.5f);
    EXPECT_FLOAT_EQ(diffuse->b, 0.75f);

    auto* camera = TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(back.node("Eye"), kTVXCameraKey));
    ASSERT_NE(camera, nullptr);
    TVXProjectionInfos* p = TVXCameraGetProjectionInfosPtr(camera);
    // Exact comparison works here because 45, 0.5 and 200 have short decimal forms that lose
    // nothing on the way through the text.
    EXPECT_DOUBLE_EQ(p->yFov, 45);
    EXPECT_DOUBLE_EQ(p->zNear, 0.5);
    EXPECT_DOUBLE_EQ(p->zFar, 200);
    auto* light = TVXObjectCast<TVXLight>(TVXNodeGetAttribute(back.node("Lamp"), kTVXLightKey));
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(TVXLightGetType(light), kTVXLightTypeSpot);
    EXPECT_FLOAT_EQ(TVXLightGetColor(light)->g, 0.5f);
    EXPECT_FLOAT_EQ(TVXLightGetFloatAttenuation(light, kTVXLightSpotOuterAngle), 40);

    // The animation: one channel on the box's position with the same keys.
    std::vector<TVXAnimationGroup*> groups = entries<TVXAnimationGroup>(back.library, TVXAnimationGroupGetTypeID());
    // One group with one channel: neither the write nor the read may add a wrapper group around
    // it.
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(TVXAnimationGroupGetAnimationChannelsCount(groups[0]), 1);
    TVXAnimationChannel* channel = TVXAnimationGroupGetAnimationChannelAtIndex(groups[0], 0);
    TVXKeyframeController* keys = TVXKeyframedAnimationGetController(TVXAnimationChannelGetAnimation(channel));
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(TVXKeyframeControllerGetKeyCount(keys), 3);
    const double xs[] = {1, 4, 1};
    for (int64_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(TVXKeyframeControllerGetKeyTimeAtIndex(keys, i), double(i));
        TVXVector3 v{};
        // The getter returns the size in bytes of the value it stored. Comparing it with the size
        // of the vector makes sure the controller holds vectors and that all of v was filled.
        ASSERT_EQ(TVXKeyframeControllerGetValueAtIndex(keys, i, &v), sizeof v);
        EXPECT_DOUBLE_EQ(v.x, xs[i]);
        EXPECT_DOUBLE_EQ(v.y, 2);
    }
}

// A document with a skin of three joints over a triangle and a morph of two targets.
std::string controllersDocument() {
    using vxtest::geometry;
    using vxtest::triangles;
    using vxtest::vertexInput;
    const std::string identity = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ";
    // Builds one matrix per joint, rows one after another, with -j as the fourth number, a shift
    // along x. The three shifts are 0, -1 and -2, so swapped joints would show. The blank after
    // each matrix keeps the joined numbers apart.
    std::string inverse;
    for (int j = 0; j < 3; ++j) inverse += "1 0 0 " + std::to_string(-j) + " 0 1 0 0 0 0 1 0 0 0 0 1 ";
    // The vcount gives the influences per vertex, 1 2 1, and the v list holds pairs of joint and
    // weight index. Vertex 0 takes joint 0 with weight 1, vertex 1 takes joint 1 with 0.25 and
    // joint 2 with 0.75, and vertex 2 takes joint 2 with 1. The names j0 to j2 are the scoped
    // identifiers of nodes n0 to n2 below the node arm, which the skeleton element points to, so
    // the names and the tree have to change together.
    return vxtest::colladaDocument(
        "<library_geometries>" + geometry("body", 3, triangles(vertexInput("body-v", 0), "0 1 2", 1)) +
        geometry("face", 3, triangles(vertexInput("face-v", 0), "0 1 2", 1)) +
        geometry("smile", 3, triangles(vertexInput("smile-v", 0), "0 1 2", 1)) +
        geometry("frown", 3, triangles(vertexInput("frown-v", 0), "0 1 2", 1)) +
        "</library_geometries><library_controllers>"
        "<controller id=\"rig\"><skin source=\"#body\"><bind_shape_matrix>" +
        identity +
        "</bind_shape_matrix>"
        "<source id=\"rig-j\"><Name_array id=\"rig-jn\" count=\"3\">j0 j1 j2</Name_array><technique_common>"
        "<accessor source=\"#rig-jn\" count=\"3\"><param name=\"JOINT\" type=\"name\"/></accessor>"
        "</technique_common></source>"
        "<source id=\"rig-m\"><float_array id=\"rig-mf\" count=\"48\">" +
        inverse +
        "</float_array><technique_common><accessor source=\"#rig-mf\" count=\"3\" stride=\"16\">"
        "<param name=\"TRANSFORM\" type=\"float4x4\"/></accessor></technique_common></source>"
        "<source id=\"rig-w\"><float_array id=\"rig-wf\" count=\"4\">1 0.25 0.75 1</float_array><technique_common>"
        "<accessor source=\"#rig-wf\" count=\"4\"><param name=\"WEIGHT\" type=\"float\"/></accessor>"
        "</technique_common></source>"
        "<joints><input semantic=\"JOINT\" source=\"#rig-j\"/><input semantic=\"INV_BIND_MATRIX\" "
        "source=\"#rig-m\"/></joints><vertex_weights count=\"3\"><input semantic=\"JOINT\" source=\"#rig-j\" "
        "offset=\"0\"/><input semantic=\"WEIGHT\" source=\"#rig-w\" offset=\"1\"/><vcount>1 2 1</vcount>"
        "<v>0 0 1 1 2 2 2 3</v></vertex_weights></skin></controller>"
        "<controller id=\"mood\"><morph source=\"#face\" method=\"RELATIVE\"><source id=\"mood-t\">"
        "<IDREF_array id=\"mood-ta\" count=\"2\">smile frown</IDREF_array><technique_common><accessor "
        "source=\"#mood-ta\" count=\"2\"><param name=\"MORPH_TARGET\" type=\"IDREF\"/></accessor>"
        "</technique_common></source><source id=\"mood-w\"><float_array id=\"mood-wa\" count=\"2\">0.25 "
        "0.5</float_array><technique_common><accessor source=\"#mood-wa\" count=\"2\"><param "
        "name=\"MORPH_WEIGHT\" type=\"float\"/></accessor></technique_common></source><targets><input "
        "semantic=\"MORPH_TARGET\" source=\"#mood-t\"/><input semantic=\"MORPH_WEIGHT\" "
        "source=\"#mood-w\"/></targets></morph></controller>"
        "</library_controllers><library_visual_scenes><visual_scene id=\"vs\">"
        "<node id=\"arm\" name=\"arm\" type=\"JOINT\"><node id=\"n0\" name=\"n0\" sid=\"j0\" type=\"JOINT\">"
        "<translate>0 1 0</translate><node id=\"n1\" name=\"n1\" sid=\"j1\" type=\"JOINT\"><node id=\"n2\" "
        "name=\"n2\" sid=\"j2\" type=\"JOINT\"/></node></node></node>"
        "<node id=\"skinned\" name=\"skinned\"><instance_controller url=\"#rig\"><skeleton>#arm</skeleton>"
        "</instance_controller></node>"
        "<node id=\"morphed\" name=\"morphed\"><instance_controller url=\"#mood\"/></node>"
        "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#vs\"/></scene>");
}

// Plain copies of what a skin holds, without pointers into it, so the skins of two separately
// loaded scenes can be compared with ==. The weights and jointOfInfluence lists are parallel:
// entry i of both describes one influence.
struct SkinFacts {
    int16_t joints = 0;
    int64_t vertices = 0;
    std::vector<float> weights;
    std::vector<int16_t> jointOfInfluence;
    std::vector<double> inverseTranslations;
    std::vector<std::string> jointNames;
};

SkinFacts skinFacts(TVXNode* node) {
    SkinFacts f;
    auto* skinner = TVXObjectCast<TVXSkinner>(TVXNodeGetAttribute(node, kTVXSkinnerKey));
    // A node without a skinner gives the default record with 0 joints, which the test catches by
    // asking for 3.
    if (!skinner) return f;
    TVXSkin* skin = TVXSkinnerGetSkin(skinner);
    f.joints = TVXSkinGetJointsCount(skin);
    f.vertices = TVXSkinGetVertexCount(skin);
    int64_t* ranges = nullptr;
    int16_t* joints = nullptr;
    float* weights = nullptr;
    // The three pointers are set to the skin's own arrays. The ranges are not read: the weights
    // are walked as one flat list whose length is the total weight count, here four.
    TVXSkinGetVertexWeightsPointers(skin, &ranges, &joints, &weights);
    for (int64_t i = 0; i < TVXSkinGetWeightsCount(skin); ++i) {
        f.weights.push_back(weights[i]);
        f.jointOfInfluence.push_back(joints[i]);
    }
    // Element 12 is the x translation of each inverse bind matrix, the number in which the joints
    // of the test document differ.
    for (int16_t j = 0; j < f.joints; ++j)
        f.inverseTranslations.push_back(TVXSkinGetInverseBindMatricesPtr(skin)[j].m[12]);
    // The joints are listed by the names of the nodes they resolved to. Scoped identifiers change
    // when the scene is written, while these names have to stay.
    RfArrayRef list = TVXSkinnerGetJoints(skinner);
    for (RfIndex i = 0; list && i < RfArrayGetCount(list); ++i)
        f.jointNames.push_back(
            *RfStringGetText(TVXNodeGetName(TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(list, i)))));
    return f;
}

TEST(ColladaWriter, SkinsAndMorphsRoundTripAndEachControllerIsWrittenOnce) {
    vxtest::TempDir dir;
    Loaded first = load(writeToFile(dir, controllersDocument(), "rig.dae"));
    ASSERT_NE(first.scene, nullptr);
    // The facts of the first import are the reference. Asking for three joints here makes sure
    // that the comparison further down is not one of two empty records.
    const SkinFacts before = skinFacts(first.node("skinned"));
    ASSERT_EQ(before.joints, 3);

    const std::string path = dir.str() + "/written.dae";
    KsDictionary options{{"kTVXIOSerializationFormat", KsValue("dae")}};
    Ref<KsError> error;
    // Goes through the general writer with the scene alone, so the library is filled inside the
    // call and not by the test.
    ASSERT_TRUE(TVXIOWriteSceneToURL(KsURL::fileURLWithPath(path).get(), first.scene.get(), &options, &error));
    const std::string text = vxtest::readFile(path);
    EXPECT_EQ(count(text, "<morph "), 1u);
    EXPECT_EQ(count(text, "<skin "), 1u);
    // The skin's base mesh is in the document even though the library fill left it out.
    std::smatch source;
    // The source's identifier is generated, so it is taken from the skin element and a geometry of
    // that identifier is then required.
    ASSERT_TRUE(std::regex_search(text, source, std::regex(R"re(<skin source="#([^"]+)")re")));
    EXPECT_NE(text.find("<geometry id=\"" + source[1].str() + "\""), std::string::npos) << text;
    // The joints are named by new scoped identifiers, not by the j0 to j2 of the first document;
    // what matters is that there are three.
    EXPECT_TRUE(
        std::regex_search(text, std::regex(R"(<Name_array id="[^"]+" count="3">SID_[0-9]+ SID_[0-9]+ SID_[0-9]+</)")));
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(<vertex_weights count="3">[\s\S]*?<vcount>1 2 1</vcount>)")));
    EXPECT_TRUE(
        std::regex_search(text, std::regex(R"(<IDREF_array id="[^"]+" count="2">[^ <]+ [^ <]+</IDREF_array>)")));

    std::string reason;
    std::optional<std::string> errors = schemaErrors(path, &reason);
    // No skip at this point, because the round trip below needs no xmllint; the skip waits until
    // the end of the test.
    if (errors) {
        EXPECT_EQ(*errors, "") << text;
    }

    Loaded second = load(path);
    ASSERT_NE(second.scene, nullptr);
    const SkinFacts after = skinFacts(second.node("skinned"));
    EXPECT_EQ(after.joints, before.joints);
    EXPECT_EQ(after.vertices, before.vertices);
    // The lists are compared exactly: 0.25, 0.75 and 1 survive the decimal text unchanged, and so
    // do the whole numbers of the inverse matrices.
    EXPECT_EQ(after.weights, before.weights);
    EXPECT_EQ(after.jointOfInfluence, before.jointOfInfluence);
    EXPECT_EQ(after.inverseTranslations, before.inverseTranslations);
    EXPECT_EQ(after.jointNames, before.jointNames);

    auto* morpher = TVXObjectCast<TVXMorpher>(TVXNodeGetAttribute(second.node("morphed"), kTVXMorpherKey));
    ASSERT_NE(morpher, nullptr);
    TVXMorph* morph = TVXMorpherGetMorph(morpher);
    EXPECT_EQ(TVXMorphGetMorphingType(morph), kTVXMorphingTypeRelative);
    // The targets are counted before their weights are read by index. The first weight is that of
    // smile and the second that of frown, so their order is checked as well.
    ASSERT_EQ(RfArrayGetCount(TVXMorphGetTargets(morph)), 2);
    EXPECT_FLOAT_EQ(TVXMorphGetWeightAtIndex(morph, 0), 0.25f);
    EXPECT_FLOAT_EQ(TVXMorphGetWeightAtIndex(morph, 1), 0.5f);
    if (!errors) GTEST_SKIP() << reason;
}

// Reads the peer's report in the same way as the scene peer test, with more labels. A command that
// fails gives an empty map, and a label without a number is left out.
std::map<std::string, long> peerCounts(const std::string& path) {
    std::string output;
    std::map<std::string, long> counts;
    if (vxtest::runCommand("assimp info '" + path + "' 2>/dev/null", &output) != 0) return counts;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        for (const char* key :
             {"Nodes:", "Meshes:", "Vertices:", "Faces:", "Materials:", "Cameras:", "Lights:", "Animation Channels:"}) {
            if (line.rfind(key, 0) != 0 || counts.count(key)) continue;
            std::istringstream rest(line.substr(std::string(key).size()));
            long value = 0;
            if (rest >> value) counts[key] = value;
        }
    }
    return counts;
}

TEST(ColladaWriter, TheImportPeerReadsWhatWasWritten) {
    if (vxtest::runCommand("command -v assimp >/dev/null") != 0) GTEST_SKIP() << "assimp is not installed";
    SampleScene sample;
    vxtest::TempDir dir;
    const std::string path = writeToFile(dir, sample.document());
    std::map<std::string, long> peer = peerCounts(path);
    // Stops the test when the report could not be read, since the lookups below would insert zeros
    // for missing labels and hide the cause.
    ASSERT_EQ(peer.count("Meshes:"), 1u) << "assimp info printed no counts";
    // The peer counts the visual scene as a node of its own.
    EXPECT_EQ(peer["Nodes:"], 4);
    // The square has two faces over four vertices. More vertices would mean that the peer saw
    // corners with differing positions, normals or texture coordinates.
    EXPECT_EQ(peer["Meshes:"], 1);
    EXPECT_EQ(peer["Faces:"], 2);
    EXPECT_EQ(peer["Vertices:"], 4);
    EXPECT_EQ(peer["Cameras:"], 1);
    EXPECT_EQ(peer["Lights:"], 1);
    EXPECT_EQ(peer["Animation Channels:"], 1);
    // Just a lower bound, so the test does not depend on whether the peer adds materials of its
    // own to the one written here.
    EXPECT_GE(peer["Materials:"], 1);
}

TEST(ColladaWriter, LossLessWritingNeedsEffectsWithoutCustomPrograms) {
    Ref<TVXLibrary> empty = TVXLibraryCreate();
    // With no effect in the library there is nothing that could be lost, so the answer is yes; a
    // plain effect does not change that.
    EXPECT_TRUE(TVXIO_COLLADA_CanWriteSceneLossLess(empty.get()));
    Ref<TVXLibrary> plain = TVXLibraryCreate();
    TVXLibraryAddEntry(plain.get(), TVXEffectCreate().get());
    EXPECT_TRUE(TVXIO_COLLADA_CanWriteSceneLossLess(plain.get()));
    // The custom-program profile is made by the effects layer's factory; a stand-in makes one here.
    TVXEffectSetGLSLProfileFactory([]() -> RfTypeRef { return RfStringCreateWithText("program").leak(); });
    Ref<TVXEffect> programmed = TVXEffectCreate();
    const bool made = TVXEffectGetProfile(programmed.get(), kTVXProfileGLSL, 1) != nullptr;
    // The factory is a setting of the whole process, so it is taken back before the ASSERT below,
    // which would otherwise leave the test with the factory still in place for the tests after it.
    TVXEffectSetGLSLProfileFactory(nullptr);
    ASSERT_TRUE(made);
    Ref<TVXLibrary> custom = TVXLibraryCreate();
    TVXLibraryAddEntry(custom.get(), programmed.get());
    // The same kind of library with one effect that has the custom-program profile turns the
    // answer to no.
    EXPECT_FALSE(TVXIO_COLLADA_CanWriteSceneLossLess(custom.get()));
}

TEST(ColladaWriter, AFailedWriteLeavesTheOldFileAndSaysWhy) {
    SampleScene sample;
    sample.fill();
    vxtest::TempDir dir;
    Ref<KsError> error;
    // The parent folder does not exist. The writer has to fail with an error and may not create
    // the folder to get around it.
    EXPECT_FALSE(TVXIO_COLLADA_WriteScene(sample.scene.get(),
                                          KsURL::fileURLWithPath(dir.str() + "/missing/a.dae").get(),
                                          sample.library.get(), nullptr, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
    const std::string path = writeToFile(dir, "old contents", "kept.dae");
    // Cleared so that the check further down speaks of the second call and not of the error left
    // by the first.
    error = nullptr;
    // Without a scene there is no document to write, and the existing file may not be emptied on
    // the way to finding that out.
    EXPECT_FALSE(
        TVXIO_COLLADA_WriteScene(nullptr, KsURL::fileURLWithPath(path).get(), sample.library.get(), nullptr, &error));
    EXPECT_NE(error, nullptr);
    EXPECT_EQ(vxtest::readFile(path), "old contents");
}

TEST(ColladaWriter, AWriteThatFailsPartWayLeavesTheOldFile) {
    // The size limit and the signal setting below apply to the whole process, and a lowered hard
    // limit cannot be raised again without privileges. The body therefore runs in a child process,
    // and the parent returns here.
    if (vxtest::rerunInChildProcess("")) return;
    SampleScene sample;
    sample.fill();
    vxtest::TempDir dir;
    // Written before the limit is set; its 12 bytes are below it in any case.
    const std::string path = writeToFile(dir, "old contents", "kept.dae");
    // Files may not grow past 64 bytes in this process: every document is larger.
    std::signal(SIGXFSZ, SIG_IGN);
    // Sets the soft and the hard limit to the same value. With SIGXFSZ ignored, a write past the
    // limit returns an error instead of ending the process, so the writer gets to handle it.
    struct rlimit limit = {64, 64};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    Ref<KsError> error;
    EXPECT_FALSE(TVXIO_COLLADA_WriteScene(sample.scene.get(), KsURL::fileURLWithPath(path).get(), sample.library.get(),
                                          nullptr, &error));
    EXPECT_NE(error, nullptr);
    EXPECT_EQ(vxtest::readFile(path), "old contents");
    // Counts the directory's entries: besides the old file there may be no half-written file left
    // behind.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u);
}

// A node holding a camera, a geometry and a light, with a child and extras: the schema orders a
// node's content (instances by kind, then child nodes, then extras), so the document stays valid.
TEST(ColladaWriter, ANodeWithEveryKindOfContentStaysValid) {
    SampleScene sample;
    // The box receives the very camera and light that the other two nodes hold, so each object is
    // instanced twice in the document while its library entry can be shared.
    TVXNodeSetAttribute(sample.box.get(), kTVXCameraKey, TVXNodeGetAttribute(sample.eye.get(), kTVXCameraKey));
    TVXNodeSetAttribute(sample.box.get(), kTVXLightKey, TVXNodeGetAttribute(sample.lamp.get(), kTVXLightKey));
    TVXNodeSetAlpha(sample.box.get(), 0.25f);
    TVXNodeSetRenderingPriority(sample.box.get(), 3);
    // Named but otherwise empty, so it is written as a self-closed tag, which the pattern below
    // relies on.
    Ref<TVXNode> child = named("Child", sample.box.get());
    const std::string text = sample.document();
    // The pattern fixes the order inside the node: camera, geometry and light, then the child,
    // then the extra with the opacity before the rendering order. An instance written after the
    // child would break the schema.
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"re(<node id="Box"[\s\S]*?<instance_camera[^>]*/>\s*<instance_geometry)re"
                         R"re([\s\S]*?</instance_geometry>\s*<instance_light[^>]*/>\s*<node )re"
                         R"re(id="[^"]+" name="Child"/>\s*<extra>\s*<technique profile="Kemova">\s*)re"
                         R"re(<opacity>0.25</opacity>\s*<renderingOrder>3</renderingOrder>)re")))
        << text;
    vxtest::TempDir dir;
    std::string reason;
    std::optional<std::string> errors = schemaErrors(writeToFile(dir, text), &reason);
    if (!errors) GTEST_SKIP() << reason;
    EXPECT_EQ(*errors, "") << text;
}

// A channel whose target no path reaches is dropped with a warning in the import log, never a
// line on the standard output; a library left with nothing to write is not written at all (an
// empty one is no valid document).
TEST(ColladaWriter, ChannelsThatCannotBeWrittenAreLoggedAndLeaveNoEmptyElements) {
    // The logging setting belongs to the whole process and is read through cached switches, so the
    // reset that follows is needed for it to take effect, here and again after it is removed.
    KsUserDefaults::standard().setValue("TVXIOEnableLogging", KsValue(true));
    TVXIOResetLogSwitchesForTesting();
    SampleScene sample;
    // Leaves the slide out, so the channels added below are the sole candidates and an empty
    // animation library can be seen.
    sample.fill(false);
    Ref<TVXAnimationGroup> lost =
        groupOf(positionKeys({0, 1}, {{0, 0, 0}, {1, 1, 1}}).get(), "/Nobody.transform.position", "lost");
    // Two channels, so a wrapper would be wanted; neither can be written.
    Ref<TVXAnimationChannel> second = TVXAnimationChannelCreate();
    TVXAnimationChannelSetAnimation(second.get(), positionKeys({0, 1}, {{0, 0, 0}, {1, 1, 1}}).get());
    TVXAnimationChannelSetTargetPath(second.get(), str("/Box.nothing").get());
    // The first channel names a node that is not in the scene and the second a value the box does
    // not have, which reach two different warnings.
    TVXAnimationGroupAppendAnimationChannel(lost.get(), second.get());
    TVXLibraryAddEntry(sample.library.get(), lost.get());
    // Started after the setup, so just the messages of the write are counted.
    vxtest::SysLogCapture log;
    testing::internal::CaptureStdout();
    const std::string text =
        TVXIO_COLLADA_CreateDocumentText(sample.scene.get(), sample.library.get(), nullptr, nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    KsUserDefaults::standard().removeValue("TVXIOEnableLogging");
    TVXIOResetLogSwitchesForTesting();
    EXPECT_EQ(printed, "");
    // The value the second names does not exist; the first names no node of the scene.
    EXPECT_EQ(log.countContaining("_writeAnimationChannel: animation not supported - won't be exported"), 1u);
    EXPECT_EQ(log.countContaining("_writeKeyframeAnimationChannel: can't resolve animation path (root)"), 1u);
    EXPECT_EQ(text.find("<library_animations"), std::string::npos);
    // This also covers a wrapper: a group of two channels would be written as an animation element
    // around them, and none may remain when both are dropped.
    EXPECT_EQ(text.find("<animation"), std::string::npos);
}

// Two meshes that share their normals: the source is written once, and both meshes' inputs name
// the one written.
TEST(ColladaWriter, ASourceSharedByTwoMeshesIsWrittenOnceAndNamedByBoth) {
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate();
    TVXSceneSetRootNode(scene.get(), root.get());
    // Created once outside the loop, so both meshes hold the same object; two sources with equal
    // numbers would not be a shared one. Each mesh gets positions of its own.
    Ref<TVXMeshSource> normals = floats(kTVXMeshSourceSemanticNormal, 3, {0, 0, 1, 0, 0, 1, 0, 0, 1});
    for (const char* name : {"First", "Second"}) {
        Ref<TVXMesh> mesh = VXTVX_MeshCreate();
        VXTVX_MeshAddSource(mesh.get(), floats(kTVXMeshSourceSemanticVertex, 3, {0, 0, 0, 1, 0, 0, 0, 1, 0}).get());
        VXTVX_MeshAddSource(mesh.get(), normals.get());
        TVXMeshAppendElement(mesh.get(), element(kTVXMeshElementTypeTriangles, 1, {0, 1, 2}).get());
        Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
        VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
        Ref<TVXNode> node = named(name, root.get());
        TVXNodeSetAttribute(node.get(), kTVXGeometryKey, geometry.get());
    }
    Ref<TVXLibrary> library = TVXLibraryCreate();
    TVXFillLibraryForSerialization(scene.get(), library.get(), nullptr);
    const std::string text = TVXIO_COLLADA_CreateDocumentText(scene.get(), library.get(), nullptr, nullptr);
    EXPECT_EQ(count(text, "<geometry "), 2u);
    // Two position sources and one source of normals make three. Writing the normals per mesh
    // would give four.
    EXPECT_EQ(count(text, "<source "), 3u);
    std::smatch m;
    // Finds the identifier in the first normal input of the text. Two inputs must then name it and
    // one source must carry it.
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"re(<input semantic="NORMAL" offset="0" source="#([^"]+)")re")));
    EXPECT_EQ(count(text, "<input semantic=\"NORMAL\" offset=\"0\" source=\"#" + m[1].str() + "\""), 2u);
    EXPECT_EQ(count(text, "<source id=\"" + m[1].str() + "\""), 1u);

    vxtest::TempDir dir;
    // In the read, one of the geometries has to follow its normal input to a source that stands
    // inside the other geometry, so both are checked for normals.
    Loaded back = load(writeToFile(dir, text));
    ASSERT_NE(back.scene, nullptr);
    for (const char* name : {"First", "Second"}) {
        auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(back.node(name), kTVXGeometryKey));
        ASSERT_NE(geometry, nullptr) << name;
        EXPECT_NE(TVXMeshGetNormals(VXTVX_GeometryGetMesh(geometry)), nullptr) << name;
    }
}

// A material with a texture through its own sampler, bound to the second coordinate set: the
// image, the sampler's wrap modes and filters and the binding come back.
TEST(ColladaWriter, TexturedMaterialsReadBackWithTheirImageSamplerAndBinding) {
    vxtest::TempDir dir;
    const std::string picture = dir.str() + "/wood.png";
    // The file just has to exist under this path; its content is no picture, and nothing in the
    // test looks at the pixels.
    vxtest::writeFile(picture, "not decoded here");
    SampleScene sample;
    auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(sample.box.get(), kTVXGeometryKey));
    TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry);
    // Adds a second coordinate set to the square, which the binding below needs: it has index 1,
    // after the set the square came with.
    VXTVX_MeshAddSource(mesh, floats(kTVXMeshSourceSemanticTexcoord, 2, {0, 0, 0.5f, 0, 0.5f, 0.5f, 0, 0.5f}).get());
    TVXMaterial* material = VXTVX_GeometryGetMaterialAtIndex(geometry, 0);
    TVXEffectCommonProfile* profile = TVXEffectGetCommonProfile(TVXMaterialGetEffect(material));
    Ref<TVXImage> image = TVXImageCreateWithPath(picture);
    TVXEffectCommonProfileSetImage(profile, kTVXEffectPropertyDiffuse, image.get());
    // Filters: min linear, mag nearest, mip nearest; wraps: S repeat, T mirror.
    Ref<TVXTextureSampler> sampler = TVXTextureSamplerCreateWithOptions(2, 1, 1, 2, 4, 1);
    TVXEffectCommonProfileSetTextureSampler(profile, kTVXEffectPropertyDiffuse, sampler.get());
    Ref<TVXEffectCommonProfileBindInfo> bind = TVXEffectCommonProfileBindInfoCreate();
    // Counted from 0, so 1 is the second set. The document counts from 1 and says input_set="2",
    // and the reader takes it back to 1.
    TVXEffectCommonProfileBindInfoSetPropertyUV(bind.get(), kTVXEffectPropertyDiffuse, 1);
    // Puts the same material back together with the binding. This and the texture have to be in
    // place before fill() and the write below.
    TVXGeometryReplaceMaterialAndBindInfoAtIndex(geometry, material, bind.get(), 0);
    sample.fill();
    const std::string path = dir.str() + "/textured.dae";
    ASSERT_TRUE(TVXIO_COLLADA_WriteScene(sample.scene.get(), KsURL::fileURLWithPath(path).get(), sample.library.get(),
                                         nullptr, nullptr));
    const std::string text = vxtest::readFile(path);
    EXPECT_NE(text.find("<bind_vertex_input semantic=\"CHANNEL2\" input_semantic=\"TEXCOORD\" input_set=\"2\"/>"),
              std::string::npos)
        << text;
    std::string reason;
    std::optional<std::string> errors = schemaErrors(path, &reason);
    // The schema result is checked if there is one, but the skip waits for the end so that the
    // read-back runs without xmllint.
    if (errors) {
        EXPECT_EQ(*errors, "") << text;
    }

    Loaded back = load(path);
    ASSERT_NE(back.scene, nullptr);
    auto* read = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(back.node("Box"), kTVXGeometryKey));
    ASSERT_NE(read, nullptr);
    TVXEffectCommonProfile* readProfile =
        TVXEffectGetCommonProfile(TVXMaterialGetEffect(VXTVX_GeometryGetMaterialAtIndex(read, 0)));
    auto* readImage = TVXObjectCast<TVXImage>(TVXEffectCommonProfileGetImage(readProfile, kTVXEffectPropertyDiffuse));
    ASSERT_NE(readImage, nullptr);
    ASSERT_NE(TVXImageGetURL(readImage), nullptr);
    // The whole path has to come back, not just the file name, so that the reader finds the
    // picture where it was.
    EXPECT_EQ(TVXImageGetURL(readImage)->path(), picture);
    auto* readSampler = TVXObjectCast<TVXTextureSampler>(
        TVXEffectCommonProfileGetTextureSampler(readProfile, kTVXEffectPropertyDiffuse));
    ASSERT_NE(readSampler, nullptr);
    // The expected numbers are those given at creation: 2 and 4 for the wraps in S and T, 2 for
    // the min filter and 1 for the mag filter. S and T differ, as do the two filters, so a swap in
    // either pair shows.
    EXPECT_EQ(TVXTextureSamplerGetWrapModeS(readSampler), 2u);
    EXPECT_EQ(TVXTextureSamplerGetWrapModeT(readSampler), 4u);
    EXPECT_EQ(TVXTextureSamplerGetMinFilter(readSampler), 2u);
    EXPECT_EQ(TVXTextureSamplerGetMagFilter(readSampler), 1u);
    TVXEffectCommonProfileBindInfo* readBind = TVXGeometryGetBindInfoAtIndex(read, 0);
    ASSERT_NE(readBind, nullptr);
    EXPECT_EQ(TVXEffectCommonProfileBindInfoGetPropertyUV(readBind, kTVXEffectPropertyDiffuse), 1);
    if (!errors) GTEST_SKIP() << reason;
}

// The value a key path of the node holds now, as a double (32-bit float or the engine's double).
double valueAt(TVXNode* node, const char* path) {
    // Resolves the path anew on every call and reads through the address while the description is
    // still held, so it sees what the last apply stored.
    Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(node, path, true);
    const void* address = d ? TVXModelDescriptionGetAddress(d.get()) : nullptr;
    // A path that leads nowhere gives NaN. A comparison with NaN fails, so a missing value cannot
    // pass as equal even if it is missing on both sides.
    if (!address) return NAN;
    // Anything but the float base type is read as a double, so the path must end in a single
    // number: the alpha is a float, and the scale and position components are doubles.
    return TVXModelDescriptionGetBaseType(d.get()) == kTVXBaseTypeFloat ? *static_cast<const float*>(address)
                                                                        : *static_cast<const double*>(address);
}

// The simple animations a scene plays are written as channels of two keys, and every animation's
// timing (begin time, speed, fill mode, repeats, timing function) and a simple animation's key go
// into an extra of the library's profile: read back, the animations give the same values at the
// same scene times, under the same keys, and the document stays valid.
TEST(ColladaWriter, SimpleAnimationsAndTimingKeysReadBackPlayingTheSame) {
    SampleScene sample;
    Ref<TVXAnimationManager> made = TVXAnimationManagerCreate();
    // Creates a manager only where the scene has none; the one the scene then holds is used for
    // everything below.
    if (!TVXSceneGetAnimationManager(sample.scene.get())) TVXSceneSetAnimationManager(sample.scene.get(), made.get());
    auto* manager = TVXObjectCast<TVXAnimationManager>(TVXSceneGetAnimationManager(sample.scene.get()));
    ASSERT_TRUE(manager);
    // Ties the animation to the scene time, so that a given time gives a given value, and keeps it
    // after its end, so that the later samples can still be compared. An ASSERT in here leaves
    // just the lambda; the key check after the reading would then notice the missing animation.
    auto play = [&](RfTypeRef animation, const char* path, const char* key) {
        TVXAnimationSetIsSceneTimeBased(animation, true);
        TVXAnimationSetRemoveOnCompletion(animation, false);
        Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(sample.box.get(), path, true);
        Ref<TVXAnimationTarget> target = d ? TVXAnimationTargetCreateWithModelDescription(d.get()) : nullptr;
        ASSERT_TRUE(target) << path;
        TVXAnimationManagerAddAnimationForKey(manager, animation, target.get(), sample.box.get(), key);
    };
    // A fade from 1 to 0.2 starting at 0.5 that holds its end.
    Ref<TVXSimpleAnimation> fade = TVXSimpleAnimationCreate();
    // Runs from 0.5 to 2.5 in scene time. The samples at 0 and 0.25 lie before it, and those at
    // 3.1 and 4.5 after it, where the forwards fill has to hold 0.2.
    TVXAnimationSetDuration(fade.get(), 2);
    TVXAnimationSetBeginTime(fade.get(), 0.5);
    TVXAnimationSetFillModeMask(fade.get(), kTVXFillModeForwards);
    const float from = 1, to = 0.2f;
    Ref<TVXValue> start = TVXValueCreate(kTVXBaseTypeFloat, 1), end = TVXValueCreate(kTVXBaseTypeFloat, 1);
    TVXValueInitFrom(start.get(), &from);
    TVXValueInitFrom(end.get(), &to);
    TVXSimpleAnimationSetStartValue(fade.get(), start.get());
    TVXSimpleAnimationSetEndValue(fade.get(), end.get());
    play(fade.get(), "alpha", "fade");
    // A growth by 2 from the node's own scale, eased, at half speed, there and back twice.
    Ref<TVXSimpleAnimation> grow = TVXSimpleAnimationCreate();
    // One second at half speed takes 2 seconds of scene time, 4 there and back and 8 for two
    // repeats, so all the samples up to 4.5 fall while it runs.
    TVXAnimationSetDuration(grow.get(), 1);
    TVXAnimationSetSpeed(grow.get(), 0.5);
    TVXAnimationSetAutoreverses(grow.get(), true);
    TVXAnimationSetRepeatCount(grow.get(), 2);
    TVXAnimationSetTimingFunction(grow.get(), TVXTimingFunctionCreateWithName(kTVXTimingFunctionEaseInEaseOut).get());
    // A double, to match the base type of the value below, as the scale is one of the engine's
    // doubles; the fade uses 32-bit floats for the alpha in the same way. With no start or end
    // value given, the growth counts from what the node holds.
    const double by = 2;
    Ref<TVXValue> step = TVXValueCreate(kTVXBaseTypeTVXFloat, 1);
    TVXValueInitFrom(step.get(), &by);
    TVXSimpleAnimationSetByValue(grow.get(), step.get());
    play(grow.get(), "transform.scale.x", "grow");
    // The keyed slide (of its keys' length, as a group read from a document is), begun at 1,
    // twice as fast, on a Bezier curve, filling both ways.
    TVXAnimationSetDuration(sample.group.get(), 2);
    // Two seconds of keys at twice the speed, begun at 1, play from 1 to 2. The samples 1.3 and
    // 1.6 fall inside and test the curve; the others test the fill before and after.
    TVXAnimationSetBeginTime(sample.group.get(), 1);
    TVXAnimationSetSpeed(sample.group.get(), 2);
    TVXAnimationSetFillModeMask(sample.group.get(), kTVXFillModeBoth);
    TVXAnimationSetTimingFunction(sample.group.get(), TVXTimingFunctionCreateWithControlPoints(0.3, 0, 0.7, 1).get());
    TVXAnimationSetIsSceneTimeBased(sample.group.get(), true);
    TVXAnimationSetRemoveOnCompletion(sample.group.get(), false);
    // The group goes to the scene as a whole, since its channel's path finds the box, while the
    // simple animations were attached to the box directly.
    TVXAnimationManagerAddAnimationGroupToSceneForKey(manager, sample.group.get(), sample.scene.get(), "slide");

    vxtest::TempDir dir;
    const std::string path = dir.str() + "/animated.dae";
    Ref<KsError> error;
    const KsDictionary asCollada{{kTVXIOSerializationFormat, KsValue(kTVXIOSceneSourceCOLLADAFormat)}};
    // Uses the general writer without a library, so the animations have to be collected from the
    // scene's manager.
    ASSERT_TRUE(TVXIOWriteSceneToURL(KsURL::fileURLWithPath(path).get(), sample.scene.get(), &asCollada, &error))
        << (error ? error->localizedDescription() : "");
    const std::string text = vxtest::readFile(path);
    // Checks the texts of the extra itself, so that a failure can be told apart: a missing entry
    // here points to the writer, a wrong value further down to the reader.
    for (const char* expected : {"<key>fade</key>", "<key>grow</key>", "<beginTime>0.5</beginTime>",
                                 "<fillMode>forwards</fillMode>", "<timingFunction>easeInEaseOut</timingFunction>",
                                 "<repeatCount>2</repeatCount>", "<autoreverses>1</autoreverses>",
                                 "<timingFunction>0.3 0 0.7 1</timingFunction>", "<fillMode>both</fillMode>"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;

    Loaded back = load(path);
    ASSERT_TRUE(back.scene);
    TVXNode* box = back.node("Box");
    ASSERT_TRUE(box);
    auto* read = TVXObjectCast<TVXAnimationManager>(TVXSceneGetAnimationManager(back.scene.get()));
    ASSERT_TRUE(read);
    // All three must be found at the box under their old keys. The slide was added for the scene,
    // but its channel acts on this node.
    for (const char* key : {"fade", "grow", "slide"})
        EXPECT_TRUE(TVXAnimationManagerGetAnimationForKey(read, box, key)) << key;
    for (double t : {0.0, 0.25, 0.75, 1.3, 1.6, 2.2, 3.1, 4.5}) {
        SCOPED_TRACE("scene time " + std::to_string(t));
        // The time is set first and applied second, for both managers, because applying is what
        // moves the values into the nodes that valueAt reads. Both scenes stand at the same time
        // when they are compared.
        TVXAnimationManagerSetSceneTime(manager, t);
        TVXAnimationManagerApply(manager);
        TVXAnimationManagerSetSceneTime(read, t);
        TVXAnimationManagerApply(read);
        for (const char* value : {"alpha", "transform.scale.x", "transform.position.x"})
            EXPECT_NEAR(valueAt(box, value), valueAt(sample.box.get(), value), 1e-4) << value;
    }

    std::string reason;
    std::optional<std::string> errors = schemaErrors(path, &reason);
    if (!errors) GTEST_SKIP() << reason;
    EXPECT_EQ(*errors, "") << text;
}

// What a document cannot say or a reader cannot take is logged and left out, never failing the
// write or the load: a simple animation on a node outside the scene is not written, and timing
// values that are no numbers or no known names are ignored.
TEST(ColladaWriter, TimingThatCannotBeWrittenOrReadIsLoggedAndLeftOut) {
    KsUserDefaults::standard().setValue("TVXIOEnableLogging", KsValue(true));
    TVXIOResetLogSwitchesForTesting();
    SampleScene sample;
    Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
    TVXSceneSetAnimationManager(sample.scene.get(), manager.get());
    // Has no parent, so no path from the scene's root can name it.
    Ref<TVXNode> loose = named("Loose", nullptr);
    Ref<TVXSimpleAnimation> fade = TVXSimpleAnimationCreate();
    TVXAnimationSetDuration(fade.get(), 1);
    const float to = 0;
    Ref<TVXValue> end = TVXValueCreate(kTVXBaseTypeFloat, 1);
    TVXValueInitFrom(end.get(), &to);
    TVXSimpleAnimationSetEndValue(fade.get(), end.get());
    TVXAnimationSetIsSceneTimeBased(fade.get(), true);
    Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(loose.get(), "alpha", true);
    ASSERT_TRUE(d);
    // The manager accepts the animation although its node is outside the scene; the refusal comes
    // from the writer, as a log line and not as an error.
    TVXAnimationManagerAddAnimationForKey(
        manager.get(), fade.get(), TVXAnimationTargetCreateWithModelDescription(d.get()).get(), loose.get(), "away");
    // Sets the two timing values on the slide so that the document contains their elements, which
    // the loop below then spoils.
    TVXAnimationSetSpeed(sample.group.get(), 2);
    TVXAnimationSetFillModeMask(sample.group.get(), kTVXFillModeForwards);
    // Lives through both the write and the later read, so messages of both are counted from one
    // capture.
    vxtest::SysLogCapture log;
    std::string text = sample.document();
    EXPECT_EQ(log.countContaining("the simple animation \"away\" is not written"), 1u);
    EXPECT_EQ(text.find("<key>away</key>"), std::string::npos);

    // Replaces the text of two elements and leaves the markup whole: the speed becomes a word that
    // is no number and the fill mode a name that does not exist. If the original text is missing
    // the test stops, since nothing would have been spoiled.
    for (auto [from, to] : {std::pair{"<speed>2</speed>", "<speed>fast</speed>"},
                            std::pair{"<fillMode>forwards</fillMode>", "<fillMode>sideways</fillMode>"}}) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from << "\n" << text;
        text.replace(at, std::string(from).size(), to);
    }
    vxtest::TempDir dir;
    Loaded back = load(writeToFile(dir, text));
    // The setting is taken back before the ASSERT below, so that a failed load does not leave
    // logging on for other tests.
    KsUserDefaults::standard().removeValue("TVXIOEnableLogging");
    TVXIOResetLogSwitchesForTesting();
    ASSERT_TRUE(back.scene);
    std::vector<TVXAnimationGroup*> groups = entries<TVXAnimationGroup>(back.library, TVXAnimationGroupGetTypeID());
    ASSERT_EQ(groups.size(), 1u);
    // With both values ignored the group has a speed of 1 and no fill mode, and not the 2 and
    // forwards it was written with. The animation itself is still there.
    EXPECT_EQ(TVXAnimationGetSpeed(groups[0]), 1);
    EXPECT_EQ(TVXAnimationGetFillModeMask(groups[0]), 0);
    EXPECT_EQ(log.countContaining("ignoring the animation's speed \"fast\""), 1u);
    EXPECT_EQ(log.countContaining("ignoring the animation's unknown fill mode \"sideways\""), 1u);
}

// The animated COLLADA files of other tools (Debian's assimp-testmodels), read, written and read
// again, keep their animations and play the same poses: the world matrix of every named node at
// a few scene times. The document keeps six significant digits, which the chain of 64 nested
// boxes of one file adds up to a few hundredths; a lost or misplaced animation moves by units.
TEST(ColladaWriter, AnimatedFilesOfOtherToolsPlayTheSameOnceWrittenAndReadAgain) {
    const std::filesystem::path corpus = "/usr/share/assimp/models/Collada";
    std::vector<std::string> animated;
    std::error_code ec;
    // The error code version does not throw when the folder is missing: the loop then has no
    // entries and the test skips.
    for (const auto& entry : std::filesystem::directory_iterator(corpus, ec)) {
        std::string ext = entry.path().extension().string();
        // The cast keeps std::tolower within its range, since a negative char would be undefined
        // there. Lowering the letters lets names ending in .DAE count too.
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".dae" && vxtest::readFile(entry.path().string()).find("<library_animations") != std::string::npos)
            animated.push_back(entry.path().string());
    }
    if (animated.empty()) GTEST_SKIP() << corpus << " holds no animated COLLADA files (Debian's assimp-testmodels)";
    // A directory is listed in no fixed order, so sorting makes every run go through the files in
    // the same one.
    std::sort(animated.begin(), animated.end());
    const KsDictionary asCollada{{kTVXIOSerializationFormat, KsValue(kTVXIOSceneSourceCOLLADAFormat)}};
    for (const std::string& file : animated) {
        // Adds the file's path to each failure inside the loop, which otherwise would not say
        // which file it came from.
        SCOPED_TRACE(file);
        Loaded original = load(file);
        if (!original.scene) continue;  // the corpus test says why a file does not load
        vxtest::TempDir dir;
        const std::string written = dir.str() + "/written.dae";
        Ref<KsError> error;
        ASSERT_TRUE(
            TVXIOWriteSceneToURL(KsURL::fileURLWithPath(written).get(), original.scene.get(), &asCollada, &error))
            << (error ? error->localizedDescription() : "");
        Loaded again = load(written);
        ASSERT_TRUE(again.scene);
        auto* before = TVXObjectCast<TVXAnimationManager>(TVXSceneGetAnimationManager(original.scene.get()));
        auto* after = TVXObjectCast<TVXAnimationManager>(TVXSceneGetAnimationManager(again.scene.get()));
        // Both scenes need a manager before times can be set. A written document that lost all its
        // animations may already fail here.
        ASSERT_TRUE(before && after);
        // The number of animation stacks has to agree, which notices a lost animation even if the
        // poses at the chosen times happen to match.
        EXPECT_EQ(TVXAnimationManagerGetStacks(after).size(), TVXAnimationManagerGetStacks(before).size());
        TVXNode* againRoot = VXTVX_SceneGetRootNode(again.scene.get());
        for (double t : {0.1, 0.5, 1.0, 1.7, 2.5}) {
            TVXAnimationManagerSetSceneTime(before, t);
            TVXAnimationManagerApply(before);
            TVXAnimationManagerSetSceneTime(after, t);
            TVXAnimationManagerApply(after);
            // Keeps the largest difference of the whole tree and the node it was found on, so each
            // time gives one message and not one per matrix element.
            double worst = 0;
            std::string where;
            // Walks the tree with a list of nodes still to visit instead of recursion, so deeply
            // nested files need no deep call stack. The order of the visit does not matter, as a
            // maximum is sought.
            std::vector<TVXNode*> pending{VXTVX_SceneGetRootNode(original.scene.get())};
            while (!pending.empty()) {
                TVXNode* n = pending.back();
                pending.pop_back();
                for (RfIndex c = 0; c < TVXNodeGetChildNodesCount(n); ++c)
                    pending.push_back(TVXNodeGetChildNodeAtIndex(n, c));
                RfTypeRef name = TVXNodeGetName(n);
                // The partner is found by name, not by position in the tree, so nodes without a
                // name and nodes whose name is not found again are passed over.
                TVXNode* m = name ? TVXNodeGetNodeWithName(againRoot, name) : nullptr;
                if (!m) continue;
                TVXMatrix4x4 x, y;
                // World matrices include the transforms of all parents, so an error in one node
                // shows in everything below it.
                TVXNodeComputeWorldMatrix(n, &x);
                TVXNodeComputeWorldMatrix(m, &y);
                for (int k = 0; k < 16; ++k)
                    if (std::fabs(x.m[k] - y.m[k]) > worst) {
                        worst = std::fabs(x.m[k] - y.m[k]);
                        where = *RfStringGetText(name);
                    }
            }
            // The bound is absolute, in the units of the file.
            EXPECT_LT(worst, 0.05) << "at scene time " << t << ", node " << where;
        }
        std::string reason;
        std::optional<std::string> errors = schemaErrors(written, &reason);
        // Without xmllint the schema check is passed over for this file and the loop goes on,
        // since a skip here would leave the remaining files untested.
        if (errors) {
            EXPECT_EQ(*errors, "");
        }
    }
}

}  // namespace collada_writer_test
