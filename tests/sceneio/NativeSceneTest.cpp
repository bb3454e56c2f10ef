/*
 * Checks the native scene format both ways, through files, raw bytes and scene sources. smallScene
 * builds the shared input and checkSmallScene knows its contents, so the two have to change
 * together. To write, a library is filled from the scene, a property list made from both and then
 * encoded; several tests edit that list to get an odd or broken file. Loads log their progress
 * into a Reports value, judged along with the scene returned. Tests that alter the whole process
 * do so in a child process.
 */
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/animation/TVXAnimationGroup.h"
#include "engine/animation/TVXAnimationManager.h"
#include "engine/animation/TVXKeyframedAnimation.h"
#include "engine/core/TVXCamera.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/foundation/TVXUtilities.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "platform/Rf/RfDictionary.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/core/TVXIONativeScene.h"
#include "sceneio/core/TVXIOOptions.h"
#include "sceneio/core/TVXIOSceneSource.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"
#include "tests/support/SysLogCapture.h"
#include "tests/support/TestSupport.h"

namespace native_scene_test {

// One call of the progress handler, copied into plain values so that a whole sequence can be
// compared at once; code is 0 when there is no error. Progress is compared exactly, which works
// because the expected values are written as float literals.
struct Report {
    float progress;
    int status;
    bool error;
    int64_t code;
    bool operator==(const Report&) const = default;
};

// Has to be what info points to wherever record is the handler, and has to outlive the load.
struct Reports {
    std::vector<Report> seen;
    float stopAt = -1;  // the progress at which the handler sets the stop flag
};

void record(float progress, int status, KsError* error, bool* stop, void* info) {
    auto* r = static_cast<Reports*>(info);
    r->seen.push_back({progress, status, error != nullptr, error ? error->code() : 0});
    // The test for a negative stopAt keeps the default from stopping anything. The match is exact:
    // a value the reader does not report, such as 0.3, would let the load run to its end.
    if (r->stopAt >= 0 && progress == r->stopAt) *stop = true;
}

Ref<TVXNode> named(const char* name) {
    Ref<TVXNode> n = TVXNodeCreate();
    TVXNodeSetName(n.get(), RfStringCreateWithText(name).get());
    return n;
}

// root → (shape with a triangle, eye with a camera)
Ref<TVXScene> smallScene() {
    Ref<TVXScene> scene = TVXSceneCreate();
    // checkSmallScene finds the nodes by these names, and the test of a library without a scene
    // counts these three nodes. A change to what is written for the scene also changes the size
    // and fingerprint recorded for its file.
    Ref<TVXNode> root = named("root"), shape = named("shape"), eye = named("eye");
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(),
                        VXTVX_MeshSourceCreate(RfDataCreate(nullptr, reinterpret_cast<const uint8_t*>(positions.data()),
                                                            RfIndex(positions.size() * 4))
                                                   .get(),
                                               kTVXMeshSourceSemanticVertex, 3, 3, kRfNumberFloatType)
                            .get());
    // One triangle takes three indices of 2 bytes, hence the 6 bytes and the width 2 below; the
    // element's count is in triangles, not indices.
    const uint16_t indices[] = {0, 1, 2};
    Ref<TVXMeshElement> element = VXTVX_MeshElementCreate();
    TVXMeshElementSetType(element.get(), kTVXMeshElementTypeTriangles);
    TVXMeshElementSetCount(element.get(), 1);
    VXTVX_MeshElementSetIndexes(element.get(),
                                RfDataCreate(nullptr, reinterpret_cast<const uint8_t*>(indices), 6).get(), 2);
    TVXMeshAppendElement(mesh.get(), element.get());
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
    TVXNodeSetAttribute(shape.get(), kTVXGeometryKey, geometry.get());
    Ref<TVXCamera> camera = TVXCameraCreate();
    TVXProjectionInfosSetYFov(TVXCameraGetProjectionInfosPtr(camera.get()), 45);
    TVXNodeSetAttribute(eye.get(), kTVXCameraKey, camera.get());
    TVXNodeAddChildNode(root.get(), shape.get());
    TVXNodeAddChildNode(root.get(), eye.get());
    TVXSceneSetRootNode(scene.get(), root.get());
    return scene;
}

std::string nameOf(TVXNode* node) {
    const std::string* text = RfStringGetText(TVXNodeGetName(node));
    return text ? *text : "";
}

KsBytes encode(const KsValue& value, KsPropertyListFormat format = KsPropertyListFormat::Binary) {
    std::optional<KsBytes> bytes = KsPropertyListSerialization::dataWithPropertyList(value, format);
    // An assertion that returns cannot be used in a function with a result, so a failed encoding
    // is recorded here and empty bytes go on to the caller.
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : KsBytes();
}

// Reads from memory with a new library each time. reports must not be null, because record writes
// through it.
Ref<TVXScene> read(const KsBytes& bytes, Reports* reports, Ref<TVXLibrary>* library = nullptr) {
    Ref<TVXLibrary> own = TVXLibraryCreate();
    Ref<TVXScene> scene = TVXIOCreateSceneWithData(std::span<const uint8_t>(bytes.data(), bytes.size()), own.get(),
                                                   nullptr, record, reports);
    // Handed out whether or not a scene came back, which the test of a file without a scene
    // depends on.
    if (library) *library = own;
    return scene;
}

KsValue smallSceneFile() {
    Ref<TVXScene> scene = smallScene();
    Ref<TVXLibrary> library = TVXLibraryCreate();
    // The library has to be filled first, since the property list is made from the scene and the
    // library together.
    TVXFillLibraryForSerialization(scene.get(), library.get(), nullptr);
    return TVXCreatePropertyListFromScene(scene.get(), library.get(), nullptr, nullptr);
}

// A failed assertion leaves just this function, not the test that called it. A null scene is a
// failure here too, so callers can pass a result on unchecked.
void checkSmallScene(TVXScene* scene) {
    ASSERT_NE(scene, nullptr);
    TVXNode* root = VXTVX_SceneGetRootNode(scene);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(nameOf(root), "root");
    TVXNode* shape = TVXNodeGetNodeWithName(root, RfStringCreateWithText("shape").get());
    TVXNode* eye = TVXNodeGetNodeWithName(root, RfStringCreateWithText("eye").get());
    ASSERT_NE(shape, nullptr);
    ASSERT_NE(eye, nullptr);
    auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(shape, kTVXGeometryKey));
    ASSERT_NE(geometry, nullptr);
    TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(mesh)), 3);
    TVXVector3 v{};
    // Vertex 1 is made of floats 3 to 5, (1, 0, 0), so a read that is off by one float in either
    // direction gives x = 0.
    TVXMeshSourceGetValueAtIndexAsVector3(TVXMeshGetVertexes(mesh), &v, 1);
    EXPECT_EQ(v.x, 1);
    ASSERT_EQ(TVXMeshGetElementsCount(mesh), 1);
    TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, 0);
    EXPECT_EQ(VXTVX_MeshElementGetIndexCount(element), 3u);
    EXPECT_EQ(TVXMeshElementGetIndexAtPosition(element, 2), 2u);
    auto* camera = TVXObjectCast<TVXCamera>(TVXNodeGetAttribute(eye, kTVXCameraKey));
    ASSERT_NE(camera, nullptr);
}

const Report kStart{0.0f, kTVXIONativeSceneStatusStarted, false, 0};
Report progress(float p) { return {p, kTVXIONativeSceneStatusInProgress, false, 0}; }
const Report kDone{1.0f, kTVXIONativeSceneStatusDone, false, 0};

TEST(NativeSceneFile, AWrittenFileReadsBackWithItsEnvelope) {
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/small.tvx";
    Ref<KsURL> url = KsURL::fileURLWithPath(path);
    Ref<KsError> error;
    ASSERT_TRUE(TVXIOWriteSceneToURL(url.get(), smallScene().get(), nullptr, &error));
    const std::string bytes = vxtest::readFile(path);
    // Searching backwards from position 0 can match nowhere but at the start, so this tests for a
    // prefix.
    ASSERT_EQ(bytes.rfind("bplist00", 0), 0u);
    std::optional<KsValue> top = KsPropertyListSerialization::propertyListWithData(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
        KsPropertyListMutability::Immutable);
    ASSERT_TRUE(top && top->getIfDictionary());
    const KsDictionary& d = *top->getIfDictionary();
    EXPECT_EQ(*d.findString("version"), "0.11");
    EXPECT_EQ(*d.findString("readerMinimumRequiredVersion"), "0.11");
    ASSERT_NE(d.find("library"), nullptr);
    ASSERT_NE(d.find("scene"), nullptr);
    ASSERT_NE(d.find("zipped"), nullptr);
    EXPECT_EQ(*d.find("zipped"), KsValue(false));
    // The five are the two versions, library, scene and zipped, so a new entry in the envelope
    // fails here until it is added above.
    EXPECT_EQ(d.size(), 5u);

    Reports reports;
    Ref<TVXLibrary> library = TVXLibraryCreate();
    Ref<TVXScene> scene = TVXIOCreateSceneAtURL(url.get(), library.get(), nullptr, record, &reports);
    checkSmallScene(scene.get());
    EXPECT_EQ(reports.seen, (std::vector<Report>{kStart, progress(0.2f), progress(0.4f), progress(0.5f), progress(0.6f),
                                                 progress(0.9f), kDone}));
    // A file that cannot be read gives nothing and reports nothing.
    Reports none;
    // Unlike malformed data, which is reported as a start and then a failure, a missing file ends
    // before the handler is called at all.
    EXPECT_EQ(TVXIOCreateSceneAtURL(KsURL::fileURLWithPath(dir.str() + "/missing.tvx").get(), library.get(), nullptr,
                                    record, &none),
              nullptr);
    EXPECT_TRUE(none.seen.empty());
}

// 64-bit FNV-1a of a file's bytes.
uint64_t fingerprint(const KsBytes& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    // The order, exclusive-or before multiplication, is what makes this FNV-1a and not FNV-1. The
    // product wraps around at 64 bits, as unsigned arithmetic does.
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

Ref<RfData> bytesOf(const void* p, size_t size) {
    return RfDataCreate(nullptr, static_cast<const uint8_t*>(p), RfIndex(size));
}

// Mesh data of every shape the writer and the reader convert: a packed source of 1001 positions
// (every vector width and a tail), records of 32 bytes read through three accessors, indices of
// one, two and four bytes, and an element whose indices stop short of its count.
Ref<TVXScene> meshDataScene() {
    Ref<TVXScene> scene = smallScene();
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    std::vector<float> packed(3 * 1001);
    // Quarter steps are exact in a float, from -100 up to 3002 * 0.25 - 100 = 650.5, and no two
    // are alike, so a value out of place is noticed.
    for (size_t i = 0; i < packed.size(); ++i) packed[i] = float(i) * 0.25f - 100.0f;
    VXTVX_MeshAddSource(mesh.get(), VXTVX_MeshSourceCreate(bytesOf(packed.data(), packed.size() * 4).get(),
                                                           kTVXMeshSourceSemanticVertex, 1001, 3, kRfNumberFloatType)
                                        .get());
    std::vector<float> records;
    // A record is eight floats, 32 bytes: the position at byte 0, the normal at 12 and the texture
    // coordinates at 24. The accessors below use the same numbers, so a new field here moves their
    // offsets and stride.
    for (int v = 0; v < 37; ++v)
        records.insert(records.end(), {float(v), -float(v), 0.5f, 0, 1, 0, float(v) / 37, 1e-3f * float(v)});
    Ref<TVXSourceAccessor> pa = TVXSourceAccessorCreate(kTVXBaseTypeFloat, 3, 37, 32, 0);
    Ref<TVXMeshSource> owner = VXTVX_MeshSourceCreateWithData(
        pa.get(), bytesOf(records.data(), records.size() * 4).get(), kTVXMeshSourceSemanticVertex);
    VXTVX_MeshAddSource(mesh.get(), owner.get());
    for (auto [components, offset, semantic] :
         {std::tuple<int64_t, uint64_t, uint32_t>{3, 12, kTVXMeshSourceSemanticNormal},
          {2, 24, kTVXMeshSourceSemanticTexcoord}}) {
        Ref<TVXSourceAccessor> a = TVXSourceAccessorCreate(kTVXBaseTypeFloat, components, 37, 32, offset);
        // The accessor describes just a layout; the source set here supplies the bytes, so normals
        // and texture coordinates are read from the owner's records.
        TVXSourceAccessorSetSource(a.get(), owner.get());
        VXTVX_MeshAddSource(mesh.get(), VXTVX_MeshSourceCreateWithAccessor(a.get(), semantic).get());
    }
    // Three indices make a triangle, so 30, 33 and 36 are complete. The last row claims 5
    // triangles, 15 indices, but stores 9.
    struct {
        uint32_t width, primitives;
        size_t indices;
    } elements[] = {{1, 10, 30}, {2, 11, 33}, {4, 12, 36}, {4, 5, 9}};
    for (auto e : elements) {
        std::vector<uint8_t> bytes(e.indices * e.width);
        for (size_t i = 0; i < e.indices; ++i) {
            // 7 and 37 have no common factor, so the up to 36 indices of an element are all
            // different, and being below 37 they fit one byte and name a valid record: i = 6 gives
            // 42 % 37 = 5.
            const uint32_t index = uint32_t(i * 7 % 37);
            std::memcpy(bytes.data() + i * e.width, &index, e.width);  // the low bytes first on this host
        }
        Ref<TVXMeshElement> element = VXTVX_MeshElementCreate();
        TVXMeshElementSetType(element.get(), kTVXMeshElementTypeTriangles);
        TVXMeshElementSetCount(element.get(), e.primitives);
        VXTVX_MeshElementSetIndexes(element.get(), bytesOf(bytes.data(), bytes.size()).get(), e.width);
        TVXMeshAppendElement(mesh.get(), element.get());
    }
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
    Ref<TVXNode> node = named("data");
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, geometry.get());
    TVXNodeAddChildNode(VXTVX_SceneGetRootNode(scene.get()), node.get());
    return scene;
}

KsBytes sceneFile(TVXScene* scene) {
    Ref<TVXLibrary> library = TVXLibraryCreate();
    TVXFillLibraryForSerialization(scene, library.get(), nullptr);
    return encode(TVXCreatePropertyListFromScene(scene, library.get(), nullptr, nullptr));
}

// Guards the writer's output byte by byte: a change in the order of entries or in a number's width
// fails here even when the file still reads back the same. The numbers are tied to the scenes
// above, so they have to be renewed when one of those is changed on purpose.
TEST(NativeSceneFile, TheBytesWrittenForASceneStayTheSame) {
    struct Case {
        const char* name;
        Ref<TVXScene> (*make)();
        size_t size;
        uint64_t fingerprint;
    } cases[] = {
        {"small scene", smallScene, 1273, 0xd70df8982ca42d3bull},
        {"mesh data", meshDataScene, 15196, 0x160fa809dca75d88ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary scene lives to the end of this statement, so the raw pointer taken from it
        // stays valid while the file is made.
        const KsBytes file = sceneFile(c.make().get());
        EXPECT_EQ(file.size(), c.size);
        EXPECT_EQ(fingerprint(file), c.fingerprint) << std::hex << fingerprint(file);
    }
}

TEST(NativeSceneFile, MeshDataReadsBackValueForValue) {
    Ref<TVXScene> scene = meshDataScene();
    Reports reports;
    Ref<TVXScene> again = read(sceneFile(scene.get()), &reports);
    ASSERT_NE(again, nullptr);
    auto meshOf = [](TVXScene* s) {
        TVXNode* node = TVXNodeGetNodeWithName(VXTVX_SceneGetRootNode(s), RfStringCreateWithText("data").get());
        auto* geometry = node ? TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey)) : nullptr;
        return geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr;
    };
    TVXMesh* before = meshOf(scene.get());
    TVXMesh* after = meshOf(again.get());
    ASSERT_NE(after, nullptr);
    for (uint32_t semantic :
         {kTVXMeshSourceSemanticVertex, kTVXMeshSourceSemanticNormal, kTVXMeshSourceSemanticTexcoord}) {
        // The loops below run over the counts of the first mesh and index into the second, so
        // equal counts have to be settled first. Vertices have two sources, the packed one and the
        // records.
        ASSERT_EQ(TVXMeshGetSourcesCountForSemantic(after, semantic),
                  TVXMeshGetSourcesCountForSemantic(before, semantic));
        for (int64_t set = 0; set < TVXMeshGetSourcesCountForSemantic(before, semantic); ++set) {
            TVXMeshSource* was = TVXMeshGetSourceWithSemanticAtIndex(before, semantic, set);
            TVXMeshSource* is = TVXMeshGetSourceWithSemanticAtIndex(after, semantic, set);
            ASSERT_EQ(VXTVX_MeshSourceGetCount(is), VXTVX_MeshSourceGetCount(was)) << semantic << "/" << set;
            for (int64_t i = 0; i < VXTVX_MeshSourceGetCount(was); ++i) {
                TVXVector3 a{}, b{};
                // Texture coordinates have two components; they are widened with z = 0 so that one
                // comparison serves all three semantics.
                if (VXTVX_MeshSourceGetComponentsCountPerValue(was) == 2) {
                    TVXVector2 a2{}, b2{};
                    TVXMeshSourceGetValueAtIndexAsVector2(was, &a2, i);
                    TVXMeshSourceGetValueAtIndexAsVector2(is, &b2, i);
                    a = {a2.x, a2.y, 0};
                    b = {b2.x, b2.y, 0};
                } else {
                    TVXMeshSourceGetValueAtIndexAsVector3(was, &a, i);
                    TVXMeshSourceGetValueAtIndexAsVector3(is, &b, i);
                }
                // No tolerance: the floats have to come back unchanged. Stops at the first
                // difference, so a broken source does not print a thousand messages.
                ASSERT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z) << semantic << "/" << set << " value " << i;
            }
        }
    }
    ASSERT_EQ(TVXMeshGetElementsCount(after), TVXMeshGetElementsCount(before));
    for (int64_t e = 0; e < TVXMeshGetElementsCount(before); ++e) {
        TVXMeshElement* was = VXTVX_MeshGetElementAtIndex(before, e);
        TVXMeshElement* is = VXTVX_MeshGetElementAtIndex(after, e);
        ASSERT_EQ(VXTVX_MeshElementGetIndexCount(is), VXTVX_MeshElementGetIndexCount(was));
        // Indices missing from the written element read back as 0.
        const uint64_t present = e == 3 ? 9 : VXTVX_MeshElementGetIndexCount(was);
        for (uint64_t i = 0; i < VXTVX_MeshElementGetIndexCount(was); ++i)
            ASSERT_EQ(TVXMeshElementGetIndexAtPosition(is, i), i < present ? i * 7 % 37 : 0u)
                << "element " << e << " index " << i;
    }
}

TEST(NativeSceneFile, ValuesASourceCannotConvertAreWrittenAsZero) {
    // Ten 3-float values 4 bytes apart in 48 bytes: they overlap, and the last two cannot be
    // converted whole.
    std::vector<float> floats(12);
    // Starting at 1 keeps real data apart from the zeros of a value that was not converted.
    for (size_t i = 0; i < floats.size(); ++i) floats[i] = float(i + 1);
    // The stride of 4 bytes is shorter than the 12 of a value, so value i starts at float i: value
    // 2 is (3, 4, 5).
    Ref<TVXSourceAccessor> a = TVXSourceAccessorCreate(kTVXBaseTypeFloat, 3, 10, 4, 0);
    Ref<TVXMeshSource> source = VXTVX_MeshSourceCreateWithData(a.get(), bytesOf(floats.data(), floats.size() * 4).get(),
                                                               kTVXMeshSourceSemanticVertex);
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), source.get());
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
    Ref<TVXScene> scene = smallScene();
    Ref<TVXNode> node = named("overlapping");
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, geometry.get());
    TVXNodeAddChildNode(VXTVX_SceneGetRootNode(scene.get()), node.get());
    Reports reports;
    Ref<TVXScene> again = read(sceneFile(scene.get()), &reports);
    ASSERT_NE(again, nullptr);
    TVXNode* back =
        TVXNodeGetNodeWithName(VXTVX_SceneGetRootNode(again.get()), RfStringCreateWithText("overlapping").get());
    ASSERT_NE(back, nullptr);
    auto* g = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(back, kTVXGeometryKey));
    ASSERT_NE(g, nullptr);
    TVXMeshSource* vertices = TVXMeshGetVertexes(VXTVX_GeometryGetMesh(g));
    ASSERT_EQ(VXTVX_MeshSourceGetCount(vertices), 10);
    for (int64_t i = 0; i < 10; ++i) {
        TVXVector3 v{};
        TVXMeshSourceGetValueAtIndexAsVector3(vertices, &v, i);
        const double first = i < 8 ? double(i + 1) : 0;
        EXPECT_TRUE(v.x == first && v.y == (i < 8 ? first + 1 : 0) && v.z == (i < 8 ? first + 2 : 0))
            << "value " << i << ": " << v.x << " " << v.y << " " << v.z;
    }
}

TEST(NativeSceneFile, TheAnimationsAScenePlaysAreWrittenAndPlayAgainWhenRead) {
    // Scenes get managers through a process-wide factory: installed in a process of its own.
    if (vxtest::rerunInChildProcess("VX_NATIVE_SCENE_TEST_CHILD", {}, "")) return;
    // Comes before smallScene, because the scene gets its manager from this factory and the test
    // adds its animation to that manager.
    TVXAnimationManagerInstallSceneFactory();
    Ref<TVXScene> scene = smallScene();
    TVXNode* shape = TVXNodeGetNodeWithName(VXTVX_SceneGetRootNode(scene.get()), RfStringCreateWithText("shape").get());
    ASSERT_NE(shape, nullptr);
    // The target path below starts with this ID. The node already has the same text as its name,
    // but that is a separate property, used here to look the node up.
    TVXEntitySetID(shape, RfStringCreateWithText("shape").get());
    // x of the shape from 0 to 10 over a second.
    Ref<TVXKeyframeController> keys =
        TVXKeyframeControllerCreateWithCapacity(2, kTVXBaseTypeTVXFloat, false, false, false, false);
    for (int i = 0; i < 2; ++i) {
        const double x = 10.0 * i;
        // The value goes in by address, so x has to be a double to match the controller's base
        // type; key 0 holds 0 and key 1 holds 10.
        TVXKeyframeControllerSetKeyframeAtIndex(keys.get(), i, &x, 0, nullptr, nullptr, nullptr, i, 0, 0, 0);
    }
    // The parts nest: the controller holds the keys, the animation holds the controller, the
    // channel ties the animation to a path, and the group gives them a name, a duration and the
    // scene's time.
    Ref<TVXKeyframedAnimation> slide = TVXKeyframedAnimationCreate();
    TVXKeyframedAnimationSetController(slide.get(), keys.get());
    Ref<TVXAnimationChannel> channel = TVXAnimationChannelCreate();
    TVXAnimationChannelSetAnimation(channel.get(), slide.get());
    TVXAnimationChannelSetTargetPath(channel.get(), RfStringCreateWithText("/shape.position.x").get());
    Ref<TVXAnimationGroup> group = TVXAnimationGroupCreate();
    TVXAnimationSetName(group.get(), RfStringCreateWithText("wave").get());
    TVXAnimationSetIsSceneTimeBased(group.get(), true);
    TVXAnimationSetDuration(group.get(), 1);
    TVXAnimationGroupAppendAnimationChannel(group.get(), channel.get());
    auto* manager = TVXObjectCast<TVXAnimationManager>(TVXSceneGetAnimationManager(scene.get()));
    ASSERT_NE(manager, nullptr);
    TVXAnimationManagerAddAnimationGroupToSceneForKey(manager, group.get(), scene.get(), nullptr, "wave");

    Ref<TVXLibrary> written = TVXLibraryCreate();
    TVXFillLibraryForSerialization(scene.get(), written.get(), nullptr);
    Reports reports;
    Ref<TVXLibrary> library;
    Ref<TVXScene> again =
        read(encode(TVXCreatePropertyListFromScene(scene.get(), written.get(), nullptr, nullptr)), &reports, &library);
    ASSERT_NE(again, nullptr);
    auto* played = TVXObjectCast<TVXAnimationManager>(TVXSceneGetAnimationManager(again.get()));
    ASSERT_NE(played, nullptr);
    TVXNode* shapeAgain =
        TVXNodeGetNodeWithName(VXTVX_SceneGetRootNode(again.get()), RfStringCreateWithText("shape").get());
    ASSERT_NE(shapeAgain, nullptr);
    EXPECT_NE(TVXAnimationManagerGetAnimationForKey(played, shapeAgain, "wave"), nullptr)
        << "keyed by its name on the node its path names";
    // A quarter of the one second run from 0 to 10 gives 2.5. The time has to be set before the
    // animations are applied.
    TVXAnimationManagerSetSceneTime(played, 0.25);
    TVXAnimationManagerApply(played);
    EXPECT_NEAR(TVXNodeGetTransform(shapeAgain)->position.x, 2.5, 1e-9);
}

TEST(NativeSceneFile, AnXMLEncodingReadsAsTheBinaryOne) {
    Reports reports;
    // read is not told the encoding, so the reader has to find it in the bytes.
    checkSmallScene(read(encode(smallSceneFile(), KsPropertyListFormat::XML), &reports).get());
    EXPECT_EQ(reports.seen.back(), kDone);
}

TEST(NativeSceneFile, VersionsDecideWhetherAFileIsRead) {
    // 0.10 is read and 0.9 is not, which shows that versions are compared part by part: 10 is
    // above 9, although 0.9 is larger as a decimal number. A minimum matters on its own: 0.11 is
    // refused when it asks for 0.12.
    struct Case {
        const char* version;  // null: no entry
        const char* minimum;
        bool read;
    } cases[] = {
        {"0.11", "0.11", true},  {"0.10", nullptr, true},   {"1.0", "0.11", true},   {"1.0", nullptr, true},
        {"0.9", nullptr, false}, {nullptr, nullptr, false}, {"0.11", "0.12", false}, {"0.10.1", "0.10", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version ? c.version : "(none)") + " / " + (c.minimum ? c.minimum : "(none)"));
        KsValue file = smallSceneFile();
        KsDictionary& d = file.mutableDictionary();
        // Both entries are taken out first, so a null in the table really means that the file has
        // none.
        d.remove("version");
        d.remove("readerMinimumRequiredVersion");
        if (c.version) d.set("version", KsValue(c.version));
        if (c.minimum) d.set("readerMinimumRequiredVersion", KsValue(c.minimum));
        vxtest::SystemLog log;
        Reports reports;
        Ref<TVXScene> scene = read(encode(file), &reports);
        if (c.read) {
            checkSmallScene(scene.get());
            EXPECT_EQ(reports.seen.back(), kDone);
            continue;
        }
        EXPECT_EQ(scene, nullptr);
        // A refused version ends right after the start report with code 1, before any progress,
        // whereas malformed data gives -5.
        const Report failed{0.0f, kTVXIONativeSceneStatusFailed, true, 1};
        EXPECT_EQ(reports.seen, (std::vector<Report>{kStart, failed}));
        const bool tooOld = !c.minimum;
        EXPECT_TRUE(log.contains(tooOld ? "Kemova IO: error, This file cannot be opened (version is too old)"
                                        : "Kemova IO: error, This file cannot be opened (version of this tvx is too "
                                          "recent for this version of the framework)"));
    }
}

TEST(NativeSceneFile, DataThatIsNoSceneFileFailsAsMalformed) {
    const std::string truncated = [] {
        // Half a binary list keeps its header but loses the trailer at its end, which tells where
        // the table of object offsets lies.
        const KsBytes whole = encode(smallSceneFile());
        return std::string(reinterpret_cast<const char*>(whole.data()), whole.size() / 2);
    }();
    struct Case {
        const char* name;
        KsBytes bytes;
    } cases[] = {
        {"text", KsBytes{'h', 'e', 'l', 'l', 'o'}},
        {"empty", KsBytes{}},
        {"a truncated binary list", KsBytes(truncated.begin(), truncated.end())},
        {"an array at the top", encode(KsValue(KsArray{KsValue("a")}))},
        {"no library", encode(KsValue(KsDictionary{{"version", KsValue("0.11")}}))},
        {"a library that is a string",
         encode(KsValue(KsDictionary{{"version", KsValue("0.11")}, {"library", KsValue("x")}}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reports reports;
        EXPECT_EQ(read(c.bytes, &reports), nullptr);
        // The start, the version check's progress when the envelope is a dictionary, the failure.
        ASSERT_GE(reports.seen.size(), 2u);
        EXPECT_EQ(reports.seen[0], kStart);
        // A load that fails must not have claimed to be done at any point, so all reports are
        // looked at, not just the last.
        for (const Report& r : reports.seen) EXPECT_NE(r.status, kTVXIONativeSceneStatusDone);
        EXPECT_EQ(reports.seen.back().status, kTVXIONativeSceneStatusFailed);
        EXPECT_TRUE(reports.seen.back().error);
        EXPECT_EQ(reports.seen.back().code, -5);
    }
}

TEST(NativeSceneFile, ALibraryWithoutASceneFillsTheLibraryAndGivesNoScene) {
    KsValue file = smallSceneFile();
    file.mutableDictionary().remove("scene");
    Reports reports;
    Ref<TVXLibrary> library;
    // No scene and yet no failure: here the reports, not the returned pointer, tell that the load
    // succeeded.
    EXPECT_EQ(read(encode(file), &reports, &library), nullptr);
    EXPECT_EQ(reports.seen.back(), kDone);
    for (const Report& r : reports.seen) EXPECT_FALSE(r.error);
    RfIndex count = 0;
    RfTypeRef* nodes = TVXLibraryCopyEntriesWithKind(library.get(), TVXNodeGetTypeID(), &count);
    EXPECT_EQ(count, 3);
    TVXFree(static_cast<void*>(nodes));
}

TEST(NativeSceneFile, AStoredSceneThatCannotBeFinishedFailsAndIsNeverReportedAsDone) {
    KsValue file = smallSceneFile();
    // The rest of the file stays valid, so the load gets as far as building the scene and then
    // asks for a node 999 that the three-node library does not have.
    file.mutableDictionary().set(
        "scene", KsValue(KsDictionary{{"nodeTree", KsValue(KsDictionary{{"nodeID", KsValue(int64_t(999))}})}}));
    Reports reports;
    EXPECT_EQ(read(encode(file), &reports), nullptr);
    ASSERT_FALSE(reports.seen.empty());
    for (const Report& r : reports.seen) EXPECT_NE(r.status, kTVXIONativeSceneStatusDone);
    // Progress reaches 1.0 even on this failure, so progress alone does not mean success.
    EXPECT_EQ(reports.seen.back(), (Report{1.0f, kTVXIONativeSceneStatusFailed, true, -5}));
}

TEST(NativeSceneFile, TheStopFlagEndsTheLoadWithoutAScene) {
    // These are values a normal load reports, from the first report to the last. With 1.0 the load
    // is at its end, yet a stop still discards the scene.
    for (float at : {0.0f, 0.2f, 0.5f, 0.9f, 1.0f}) {
        SCOPED_TRACE(at);
        Reports reports;
        reports.stopAt = at;
        EXPECT_EQ(read(encode(smallSceneFile()), &reports), nullptr);
        EXPECT_EQ(reports.seen.back().progress, at);
    }
}

TEST(NativeSceneFile, AWriteThatFailsPartWayLeavesTheOldFile) {
    // Neither the signal setting nor the lowered hard limit can be left behind in the test
    // process, so both are made in a child.
    if (vxtest::rerunInChildProcess("")) return;
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/kept.tvx";
    vxtest::writeFile(path, "old contents");
    // Files may not grow past 64 bytes in this process: every scene file is larger.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {64, 64};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    Ref<KsError> error;
    EXPECT_FALSE(TVXIOWriteSceneToURL(KsURL::fileURLWithPath(path).get(), smallScene().get(), nullptr, &error));
    EXPECT_NE(error, nullptr);
    EXPECT_EQ(vxtest::readFile(path), "old contents");
    // A single entry means that the failed write left no partial or temporary file beside the old
    // one.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u);
}

TEST(NativeSceneFile, WritesOnlyToFilesAndTheOtherFormatThroughItsOwnWriter) {
    vxtest::TempDir dir;
    Ref<KsError> error;
    EXPECT_FALSE(TVXIOWriteSceneToURL(KsURL::URLWithString("http://example.invalid/a.tvx").get(), smallScene().get(),
                                      nullptr, &error));
    EXPECT_NE(error, nullptr);
    KsDictionary options{{"kTVXIOSerializationFormat", KsValue("dae")}};
    // Cleared so that the check after the second write cannot see the error of the first.
    error = nullptr;
    EXPECT_TRUE(
        TVXIOWriteSceneToURL(KsURL::fileURLWithPath(dir.str() + "/a.dae").get(), smallScene().get(), &options, &error));
    EXPECT_EQ(error, nullptr);
    const std::string written = vxtest::readFile(dir.str() + "/a.dae");
    EXPECT_NE(written.find("<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"),
              std::string::npos);
    EXPECT_EQ(written.find("bplist"), std::string::npos);
}

TEST(NativeSceneFile, TheWrittenFileConvertsWithThePropertyListTool) {
    if (vxtest::runCommand("command -v plistutil >/dev/null 2>&1") != 0) GTEST_SKIP() << "plistutil is not installed";
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/tool.tvx", xml = dir.str() + "/tool.xml";
    ASSERT_TRUE(TVXIOWriteSceneToURL(KsURL::fileURLWithPath(path).get(), smallScene().get(), nullptr, nullptr));
    ASSERT_EQ(vxtest::runCommand("plistutil -i '" + path + "' -o '" + xml + "' -f xml"), 0);
    const std::string text = vxtest::readFile(xml);
    EXPECT_NE(text.find("<key>readerMinimumRequiredVersion</key>"), std::string::npos);
    // The tool's XML reads back through our reader into the same scene.
    Reports reports;
    checkSmallScene(read(KsBytes(text.begin(), text.end()), &reports).get());
}

TEST(NativeSceneFile, SceneSourcesReadNativeFilesByNameAndByFormatHint) {
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/small.tvx";
    ASSERT_TRUE(TVXIOWriteSceneToURL(KsURL::fileURLWithPath(path).get(), smallScene().get(), nullptr, nullptr));

    Reports byName;
    TVXIOStatusReporter reporter{record, &byName};
    Ref<TVXSceneSource> source = TVXSceneSourceCreateWithURL(KsURL::fileURLWithPath(path).get(), nullptr);
    checkSmallScene(TVXSceneSourceCreateSceneAtIndex(source.get(), 0, nullptr, &reporter).get());
    ASSERT_FALSE(byName.seen.empty());
    EXPECT_EQ(byName.seen.back(), kDone);
    EXPECT_TRUE(TVXSceneSourceGetLibrary(source.get()));

    // Data without a URL has no file name to go by, so the hint states the format.
    Ref<RfDictionary> hint = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                       &kRfTypeDictionaryValueCallBacks);
    hint->set(RfStringCreateWithText(kTVXIOSceneSourceFormatHint).get(),
              RfStringCreateWithText(kTVXIOSceneSourceTVXFormat).get());
    const std::string bytes = vxtest::readFile(path);
    const struct {
        std::string data;
        bool loads;
    } cases[] = {{bytes, true}, {"not a property list", false}, {bytes.substr(0, bytes.size() / 2), false}};
    for (const auto& c : cases) {
        Reports seen;
        TVXIOStatusReporter r{record, &seen};
        Ref<TVXSceneSource> fromData = TVXSceneSourceCreateWithData(
            RfDataCreate(nullptr, reinterpret_cast<const uint8_t*>(c.data.data()), RfIndex(c.data.size())).get(),
            hint.get());
        Ref<TVXScene> scene = TVXSceneSourceCreateSceneAtIndex(fromData.get(), 0, hint.get(), &r);
        EXPECT_EQ(bool(scene), c.loads);
        ASSERT_FALSE(seen.seen.empty());
        if (c.loads) {
            checkSmallScene(scene.get());
            EXPECT_EQ(seen.seen.back(), kDone);
        } else {
            EXPECT_EQ(seen.seen.back().status, -1);
            EXPECT_EQ(seen.seen.back().code, -5);
            for (const Report& report : seen.seen) EXPECT_NE(report.status, kTVXIONativeSceneStatusDone);
        }
    }
}

// A scene file loaded by its URL alone reads its stored image paths with the caller's options: in
// safe mode only files inside the scene's folder are read, whatever "..", "/" or links say.
TEST(NativeSceneFile, SafeModeKeepsTheStoredImagesOfAFileInsideItsFolder) {
    namespace fs = std::filesystem;
    vxtest::TempDir dir;
    const fs::path folder = dir.path() / "scene", outside = dir.path() / "outside";
    fs::create_directory(folder);
    fs::create_directory(outside);
    vxtest::writeFile((folder / "inside.png").string(), "not decoded here");
    vxtest::writeFile((outside / "stone.png").string(), "not decoded here");
    // By name the link lies in the folder, but the file it leads to does not, so checking the path
    // text alone would not be enough.
    fs::create_symlink(outside / "stone.png", folder / "link.png");
    // Both the second and the fourth path end at outside/stone.png once joined to the folder, so
    // without safe mode the four paths give three images; the link counts apart, under its own
    // name.
    const char* const paths[] = {"inside.png", "../outside/stone.png", "link.png", "/../outside/stone.png"};
    KsValue file = smallSceneFile();
    KsDictionary images;
    for (size_t i = 0; i < std::size(paths); ++i) {
        KsDictionary entry;
        entry.set("imageRelativePath", KsValue(std::string(paths[i])));
        images.set(std::to_string(i + 1), KsValue(std::move(entry)));
    }
    // The nested dictionaries are copied out, with an empty one for a missing level, then put back
    // from the inside out: images into the storage, storage into the library, library into the
    // file. Nothing reaches the file before the last of these.
    KsDictionary library =
        file.getIfDictionary()->findDict("library") ? *file.getIfDictionary()->findDict("library") : KsDictionary();
    KsDictionary storage = library.findDict("libraryStorage") ? *library.findDict("libraryStorage") : KsDictionary();
    storage.set("image", KsValue(std::move(images)));
    library.set("libraryStorage", KsValue(std::move(storage)));
    file.mutableDictionary().set("library", KsValue(std::move(library)));
    const std::string path = (folder / "stored.tvx").string();
    const KsBytes bytes = encode(file);
    vxtest::writeFile(path, std::string(bytes.begin(), bytes.end()));

    // The pass without safe mode shows that the outside files can be reached, so their absence in
    // the other pass is the option's doing.
    for (bool safe : {false, true}) {
        SCOPED_TRACE(safe);
        Ref<RfDictionary> options = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                              &kRfTypeDictionaryValueCallBacks);
        options->set(RfStringCreateWithText(kTVXIOSceneSourceUseSafeMode).get(), RfBooleanGetShared(safe));
        Ref<TVXSceneSource> source = TVXSceneSourceCreateWithURL(KsURL::fileURLWithPath(path).get(), options.get());
        // The scene itself loads in both modes; a refused image does not fail the load.
        checkSmallScene(TVXSceneSourceCreateSceneAtIndex(source.get(), 0, options.get(), nullptr).get());
        RfIndex count = 0;
        RfTypeRef* entries =
            TVXLibraryCopyEntriesWithKind(TVXSceneSourceGetLibrary(source.get()), TVXImageGetTypeID(), &count);
        std::vector<std::string> read;
        // Images without a URL are left out, and the bare file name is enough to tell the three
        // files apart.
        for (RfIndex i = 0; i < count; ++i)
            if (const KsURL* url = TVXImageGetURL(const_cast<TVXImage*>(static_cast<const TVXImage*>(entries[i]))))
                read.push_back(fs::path(url->path()).filename().string());
        TVXFree(static_cast<void*>(entries));
        std::sort(read.begin(), read.end());
        const std::vector<std::string> expected =
            safe ? std::vector<std::string>{"inside.png"}
                 : std::vector<std::string>{"inside.png", "link.png", "stone.png"};  // one image per file
        EXPECT_EQ(read, expected);
    }
}

}  // namespace native_scene_test
