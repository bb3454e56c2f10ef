/*
 * Builds a small scene on an offscreen GL context and checks which of its images, mesh sources and
 * mesh elements the resource manager reports as resident after warm-up, locking and attachment.
 * SetUp makes nothing resident itself, so what a test finds in video memory was put there by that
 * test's own calls. The fixture keeps references to the scene's parts, which lets a test act
 * through the engine context and then ask the manager about the very same object. Host-made
 * textures, buffers and program objects are checked by identity: the manager has to hand back the
 * object that was attached.
 */
#include <gtest/gtest.h>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/fx/TVXCommonProfileProgramIndexes.h"
#include "engine/renderer/TVXEngineContextResources.h"
#include "engine/renderer/TVXRendererContextPrograms.h"
#include "engine/renderer/TVXRendererContextTextures.h"
#include "engine/renderer/TVXResourceManager.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"
#include "tests/engine/support/TestImages.h"

namespace resident_resources_test {
using namespace vxtest;

// A scene of two nodes, each a geometry of two sources, one element and a material with a
// diffuse and an ambient image.
class ResidentResources : public ::testing::Test {
protected:
    // A failed ASSERT here ends SetUp and gtest then skips the test body, so the tests use
    // manager_ without checking it. The GL context is set on the engine context before the manager
    // is asked for, because managers belong to GL contexts.
    void SetUp() override {
        ASSERT_TRUE(gl_.ready()) << gl_.failure();
        e_ = VXTVX_EngineContextCreate();
        VXTVX_EngineContextSetGLContext(e_.get(), gl_.context());
        manager_ = TVXEngineContextGetResourceManager(e_.get());
        ASSERT_NE(manager_, nullptr);
        scene_ = TVXSceneCreate();
        Ref<TVXNode> root = TVXNodeCreate();
        TVXSceneSetRootNode(scene_.get(), root.get());
        for (int i = 0; i < 2; ++i) {
            Ref<TVXMesh> mesh = VXTVX_MeshCreate();
            Ref<TVXMeshSource> vertices = floatSource(kTVXMeshSourceSemanticVertex, 3, {0, 0, 0, 1, 0, 0, 0, 1, 0});
            Ref<TVXMeshSource> normals = floatSource(kTVXMeshSourceSemanticNormal, 3, {0, 0, 1, 0, 0, 1, 0, 0, 1});
            VXTVX_MeshAddSource(mesh.get(), vertices.get());
            VXTVX_MeshAddSource(mesh.get(), normals.get());
            Ref<TVXMeshElement> element = makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2}, 1);
            TVXMeshAppendElement(mesh.get(), element.get());
            Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
            VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
            Ref<TVXMaterial> material = VXTVX_MaterialCreate();
            Ref<TVXEffect> effect = TVXEffectCreate();
            TVXMaterialSetEffect(material.get(), effect.get());
            Ref<TVXImage> diffuse = solidImage(4, 4, 200), ambient = solidImage(2, 2, 50);
            TVXEffectCommonProfileSetImage(TVXEffectGetCommonProfile(effect.get()), kTVXEffectPropertyDiffuse,
                                           diffuse.get());
            TVXEffectCommonProfileSetImage(TVXEffectGetCommonProfile(effect.get()), kTVXEffectPropertyAmbient,
                                           ambient.get());
            TVXGeometryAppendMaterial(geometry.get(), material.get());
            Ref<TVXNode> node = TVXNodeCreate();
            TVXNodeSetAttribute(node.get(), kTVXGeometryKey, geometry.get());
            TVXNodeAddChildNode(root.get(), node.get());
            // The push order fixes the indexes the tests use. For node i, images_[2 * i] is the
            // diffuse and images_[2 * i + 1] the ambient image, sources_[2 * i] holds positions
            // and sources_[2 * i + 1] normals, while elements_ and materials_ have one entry per
            // node. So sources_[2] is the second node's vertex source.
            images_.push_back(diffuse);
            images_.push_back(ambient);
            sources_.push_back(vertices);
            sources_.push_back(normals);
            elements_.push_back(element);
            materials_.push_back(material);
        }
    }
    // gtest calls this before the members are destroyed, so the GL context still exists, and a GL
    // error left behind by the test body fails that test.
    void TearDown() override { EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR)); }
    // Asks about each image of the fixture instead of reading a total from the manager, so
    // textures made for anything else do not count. The result runs from 0 to 4.
    size_t residentImages() const {
        size_t n = 0;
        for (const auto& i : images_) n += TVXResourceManagerIsImageResident(manager_, i.get());
        return n;
    }
    size_t residentSources() const {
        size_t n = 0;
        for (const auto& s : sources_) n += TVXResourceManagerIsMeshSourceResident(manager_, s.get());
        return n;
    }
    size_t residentElements() const {
        size_t n = 0;
        for (const auto& x : elements_) n += TVXResourceManagerIsMeshElementResident(manager_, x.get());
        return n;
    }

    // Declared first so that it is destroyed last: the engine context and the scene let go of
    // their objects while the GL context still exists.
    OffscreenGL gl_{4, 4};
    Ref<TVXEngineContext> e_;
    // A borrowed pointer: the fixture takes no reference of its own, so it must not be used once
    // e_ is gone.
    TVXResourceManager* manager_ = nullptr;
    Ref<TVXScene> scene_;
    std::vector<Ref<TVXImage>> images_;
    std::vector<Ref<TVXMeshSource>> sources_;
    std::vector<Ref<TVXMeshElement>> elements_;
    std::vector<Ref<TVXMaterial>> materials_;
};

// Kept at namespace scope because the abort callback captures nothing and is handed only the
// engine context. The value survives from test to test, so the test that uses it sets it to zero
// first.
int abortCalls = 0;

TEST_F(ResidentResources, WarmUpMakesExactlyTheRequestedKindsResident) {
    // With no kind requested the call reports false, as it does on the next line for a null scene
    // with every kind requested.
    EXPECT_FALSE(TVXWarmupSceneVRAMResourcesForEngineContext(scene_.get(), e_.get(), false, false, false, nullptr));
    EXPECT_FALSE(TVXWarmupSceneVRAMResourcesForEngineContext(nullptr, e_.get(), true, true, true, nullptr));
    // Only the last flag is set and just the elements appear, one per node. The two zero counts
    // would catch a warm-up that uploads a whole mesh when one part of it is asked for.
    EXPECT_TRUE(TVXWarmupSceneVRAMResourcesForEngineContext(scene_.get(), e_.get(), false, false, true, nullptr));
    EXPECT_EQ(residentElements(), 2u);
    EXPECT_EQ(residentSources(), 0u);
    EXPECT_EQ(residentImages(), 0u);
    // The first two flags together bring in the other kinds: 2 nodes with 2 sources each and 2
    // materials with 2 images each, so 4 and 4.
    EXPECT_TRUE(TVXWarmupSceneVRAMResourcesForEngineContext(scene_.get(), e_.get(), true, true, false, nullptr));
    EXPECT_EQ(residentSources(), 4u);
    EXPECT_EQ(residentImages(), 4u);
}

TEST_F(ResidentResources, AnAbortStopsAtOnce) {
    abortCalls = 0;
    // All kinds are requested and the callback asks to stop on its first call. The counts pin down
    // when it is consulted: after the two images of one material, before the next material and
    // before any mesh data. A stopped warm-up returns false but keeps what it has already
    // uploaded.
    EXPECT_FALSE(
        TVXWarmupSceneVRAMResourcesForEngineContext(scene_.get(), e_.get(), true, true, true, [](TVXEngineContext*) {
            ++abortCalls;
            return true;
        }));
    EXPECT_EQ(abortCalls, 1);
    EXPECT_EQ(residentImages(), 2u) << "the first material's images only";
    EXPECT_EQ(residentSources(), 0u);
    EXPECT_EQ(residentElements(), 0u);
}

TEST_F(ResidentResources, ImagesOfTheSceneComeWithTheirSamplers) {
    Ref<RfArray> images = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    Ref<RfArray> samplers = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    TVXSceneAppendImagesAndTextureSamplers(scene_.get(), images.get(), samplers.get());
    // Two materials with two images each give 4 entries, and the arrays run in parallel: the
    // sampler at an index belongs to the image at that index.
    ASSERT_EQ(RfArrayGetCount(images.get()), 4);
    ASSERT_EQ(RfArrayGetCount(samplers.get()), 4);
    // Ambient before diffuse in each material.
    EXPECT_EQ(RfArrayGetValueAtIndex(images.get(), 0), images_[1].get());
    // SetUp sets and stores the diffuse image first, so the order of the result does not follow
    // the order in which the properties were set.
    EXPECT_EQ(RfArrayGetValueAtIndex(images.get(), 1), images_[0].get());
    // SetUp gives no property a sampler, so the entry is the shared default sampler and not null,
    // which keeps both arrays the same length.
    EXPECT_EQ(RfArrayGetValueAtIndex(samplers.get(), 0), TVXTextureSamplerDefault());
}

TEST_F(ResidentResources, TheLastUnlockReleasesAndAnotherOnlyWarns) {
    // When this returns true the body is skipped in this process. The log counts below need the
    // logging setting passed here.
    if (ranInChildProcess("TVXEnableLogging=1")) return;
    TVXBufferObject* buffer = VXTVX_EngineContextGetResidentMeshSource(e_.get(), sources_[0].get());
    ASSERT_NE(buffer, nullptr);
    // Locks are counted: two locks take the count to 2, the first unlock to 1 with the source
    // still resident, and the second to 0, which releases it.
    VXTVX_EngineContextLockResidentResource(e_.get(), buffer);
    VXTVX_EngineContextLockResidentResource(e_.get(), buffer);
    VXTVX_EngineContextUnlockResidentResource(e_.get(), buffer);
    EXPECT_TRUE(TVXResourceManagerIsMeshSourceResident(manager_, sources_[0].get()));
    // The last unlock makes the manager give the buffer up. This reference keeps the object alive
    // so that it can be passed to the surplus unlock.
    Ref<TVXBufferObject> held(buffer);
    VXTVX_EngineContextUnlockResidentResource(e_.get(), buffer);
    EXPECT_FALSE(TVXResourceManagerIsMeshSourceResident(manager_, sources_[0].get()));
    EngineLog log;
    VXTVX_EngineContextUnlockResidentResource(e_.get(), held.get());
    EXPECT_EQ(log.countContaining("unlock not locked ressource"), 1u);

    // The current function adds no message. The deprecated one is called for two different
    // elements and still logs once, so the warning is not repeated per element.
    TVXEngineContextGetResidentMeshElement(e_.get(), elements_[0].get());
    VXTVX_GetResidentMeshElement(e_.get(), elements_[0].get());
    VXTVX_GetResidentMeshElement(e_.get(), elements_[1].get());
    EXPECT_EQ(log.countContaining("VXTVX_GetResidentMeshElement is deprecated please use "
                                  "TVXEngineContextGetResidentMeshElement instead"),
              1u);
}

TEST_F(ResidentResources, HostTexturesAndBuffersAttachToMaterialsAndMeshes) {
    Ref<TVXTexture> host = TVXRendererContextCreateTextureWithSize(e_->rendererContext, 8, 8, nullptr, true);
    ASSERT_NE(host, nullptr);
    TVXMaterial* material = materials_[0].get();
    TVXEffectCommonProfile* profile = TVXEffectGetCommonProfile(TVXMaterialGetEffect(material));
    // An image of encoded data (a file's bytes) stays the document's: it is not given the texture.
    const uint8_t bytes[] = {0x89, 'P', 'N', 'G'};
    Ref<TVXImage> encoded = TVXImageCreateWithData(RfDataCreate(kRfAllocatorDefault, bytes, 4).get());
    TVXEffectCommonProfileSetImage(profile, kTVXEffectPropertyDiffuse, encoded.get());
    VXTVX_EngineContextAttachVRAMResourceToMaterialEffectProperty(e_.get(), material, kTVXEffectPropertyDiffuse,
                                                                  host.get(), nullptr);
    // The attachment image belongs to the profile and is only borrowed here, so it is not touched
    // after the detach below.
    auto* attachment = TVXObjectCast<TVXImage>(TVXEffectCommonProfileGetImage(profile, kTVXEffectPropertyDiffuse));
    ASSERT_NE(attachment, nullptr);
    EXPECT_NE(attachment, encoded.get()) << "a real image is replaced by an attachment image";
    EXPECT_TRUE(RfBooleanGetValue(TVXImageGetAttribute(attachment, "isAttachment")));
    EXPECT_EQ(VXTVX_EngineContextGetResidentImage(e_.get(), attachment, nullptr), host.get());
    // A second texture goes to the same attachment image.
    Ref<TVXTexture> other = TVXRendererContextCreateTextureWithSize(e_->rendererContext, 8, 8, nullptr, true);
    VXTVX_EngineContextAttachVRAMResourceToMaterialEffectProperty(e_.get(), material, kTVXEffectPropertyDiffuse,
                                                                  other.get(), nullptr);
    EXPECT_EQ(TVXEffectCommonProfileGetImage(profile, kTVXEffectPropertyDiffuse), static_cast<RfTypeRef>(attachment));
    EXPECT_EQ(VXTVX_EngineContextGetResidentImage(e_.get(), attachment, nullptr), other.get());
    // Detaching leaves the property empty; the encoded image that the attachment replaced does not
    // come back.
    TVXEngineContextDetachVRAMResourceFromMaterialEffectProperty(e_.get(), material, kTVXEffectPropertyDiffuse);
    EXPECT_EQ(TVXEffectCommonProfileGetImage(profile, kTVXEffectPropertyDiffuse), nullptr);

    // GL name 0 is enough, since nothing is drawn and the check compares buffer objects, not their
    // contents.
    Ref<TVXBufferObject> buffer = VXTVX_BufferObjectCreate(0, kTVXBufferObjectTargetVertices, false);
    VXTVX_EngineContextAttachVRAMResourceToMeshSource(e_.get(), sources_[2].get(), buffer.get());
    EXPECT_EQ(VXTVX_EngineContextGetResidentMeshSource(e_.get(), sources_[2].get()), buffer.get());
}

TEST_F(ResidentResources, AHostProgramObjectDrawsTheMaterial) {
    // The vertex shader really uses a_position. A GLSL linker may drop an unused attribute, and
    // its location would then be -1 and fail the check below.
    Ref<TVXFXGLSLProgram> host = TVXFXGLSLProgramCreateWithSources(
        RfStringCreateWithText("attribute vec4 a_position; void main(){ gl_Position = a_position; }").get(),
        RfStringCreateWithText("void main(){ gl_FragColor = vec4(1.0); }").get());
    Ref<KsObject> object =
        TVXRendererContextCreateProgramObjectForProgram(e_->rendererContext, TVXObjectCast<TVXFXProgram>(host.get()));
    ASSERT_NE(object, nullptr);
    TVXMaterial* material = materials_[1].get();
    TVXEngineContextAttachShaderToMaterial(e_.get(), material, object.get());
    TVXEffectCommonProfile* profile = TVXEffectGetCommonProfile(TVXMaterialGetEffect(material));
    auto* attached = TVXObjectCast<TVXFXProgram>(TVXEffectCommonProfileGetAttachedProgram(profile));
    ASSERT_NE(attached, nullptr);
    // The manager returns the attached object for the profile's program instead of building a
    // second one.
    EXPECT_EQ(TVXResourceManagerMakeProgramResident(manager_, attached, e_->rendererContext), object.get());
    auto* programObject = TVXObjectCast<TVXFXGLSLProgramObject>(object.get());
    EXPECT_GE(TVXFXGLSLProgramObjectGetAttributeLocation(programObject, kTVXCommonProfileAttributePosition), 0)
        << "located by the shared indexes";
    TVXEngineContextDetachShaderFromMaterialEffectProperty(e_.get(), material);
    EXPECT_EQ(TVXEffectCommonProfileGetAttachedProgram(profile), nullptr);
    // The host made this program object, so the host deletes it, after the material has let go of
    // it.
    TVXRendererContextDeleteProgramObject(e_->rendererContext, object.get());
}

}  // namespace resident_resources_test
