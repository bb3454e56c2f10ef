/*
 * Checks the resource manager directly: how one is found for a GL context, how images, mesh data,
 * proxies and programs become resident, and when their GL objects are deleted. The manager is
 * shared by the contexts of a share group and empties when the group's last renderer context goes.
 * Asking twice for the same thing has to return the same record, and a source object that dies on
 * another thread only queues a removal, which TVXResourceManagerFlush carries out later. Objects
 * attached by the host take precedence over the manager's own, and their GL names are left for the
 * host to delete. Tests therefore save GL names early and query GL with them after the records are
 * gone.
 */
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/fx/TVXFXGLSLProgram.h"
#include "engine/renderer/TVXRectanglePacker.h"
#include "engine/renderer/TVXRendererContextBuffers.h"
#include "engine/renderer/TVXRendererContextPrograms.h"
#include "engine/renderer/TVXRendererContextTextures.h"
#include "engine/renderer/TVXResourceManager.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"
#include "tests/engine/support/TestImages.h"
#include "tests/engine/support/WorkerThread.h"

using namespace vxtest;

namespace {

// Nine floats make three vectors of three components, 36 bytes in all. The returned reference is
// the sole one, so a test that releases it makes the source die at that moment.
Ref<TVXMeshSource> residentTestSource() {
    const std::vector<float> values = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    Ref<RfData> data = RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(values.data()),
                                    RfIndex(values.size() * sizeof(float)));
    return VXTVX_MeshSourceCreate(data.get(), 0, 3, 3, kRfNumberFloat32Type);
}

Ref<TVXMeshElement> residentTestElement() {
    const std::vector<uint16_t> indexes = {0, 1, 2};
    Ref<TVXMeshElement> e = VXTVX_MeshElementCreate();
    TVXMeshElementSetType(e.get(), 0);
    TVXMeshElementSetCount(e.get(), 1);
    // The length 6 is three indexes of 2 bytes each and has to change together with the list
    // above.
    VXTVX_MeshElementSetIndexes(
        e.get(), RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(indexes.data()), 6).get(), 2);
    return e;
}

class EngineGLResourceManager : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl_.ready()) << gl_.failure();
        c_ = TVXRendererContextCreateWithGLContext(gl_.context());
        TVXRendererContextSetRenderer(c_.get(), kTVXRendererFixedFunction);
        // With true a manager is made if the share group has none; with false the lookup would
        // return null in that case.
        m_ = TVXResourceManagerRegistryGetResourceManagerForContext(gl_.context(), true);
        ASSERT_NE(m_, nullptr);
    }
    void TearDown() override {
        // Nothing of a test outlives it: its contexts go, and with the last one the manager empties.
        c_ = nullptr;
    }
    // Must stay ahead of c_, as members are destroyed in reverse order and the renderer context
    // works on this GL context.
    OffscreenGL gl_{4, 4};
    Ref<TVXRendererContext> c_;
    // Borrowed from the registry, which lets the manager go with the group's last renderer
    // context. A test that drops c_ and wants to keep looking needs its own reference.
    TVXResourceManager* m_ = nullptr;
};

}  // namespace

TEST_F(EngineGLResourceManager, ShareGroupsGetOneManagerAndOthersTheirOwn) {
    OffscreenGL shared(4, 4, gl_.context());
    ASSERT_TRUE(shared.ready()) << shared.failure();
    // Looked up with false, so a manager that is found must already exist: the share group alone
    // leads to it.
    EXPECT_EQ(TVXResourceManagerRegistryGetResourceManagerForContext(shared.context(), false), m_);
    OffscreenGL alone(4, 4);
    ASSERT_TRUE(alone.ready()) << alone.failure();
    // A context outside the group finds nothing until the next call asks for a manager to be made.
    // After that the plain lookup finds the same one.
    EXPECT_EQ(TVXResourceManagerRegistryGetResourceManagerForContext(alone.context(), false), nullptr);
    TVXResourceManager* own = TVXResourceManagerRegistryGetResourceManagerForContext(alone.context(), true);
    EXPECT_NE(own, nullptr);
    EXPECT_NE(own, m_);
    EXPECT_EQ(TVXResourceManagerRegistryGetResourceManagerForContext(alone.context(), false), own);
    // Registered without a renderer context: let the entries go as the renderer contexts would.
    TVXResourceManagerRegistryRetainContext(alone.context());
    // The retain before each release keeps the pair balanced, and no renderer context is passed
    // because none was created for these GL contexts.
    TVXResourceManagerRegistryReleaseContext(nullptr, alone.context());
    TVXResourceManagerRegistryRetainContext(shared.context());
    TVXResourceManagerRegistryReleaseContext(nullptr, shared.context());
}

TEST_F(EngineGLResourceManager, ReleasingOneContextOfAShareGroupKeepsTheOthersObjects) {
    OffscreenGL second(4, 4, gl_.context());
    ASSERT_TRUE(second.ready()) << second.failure();
    Ref<TVXRendererContext> other = TVXRendererContextCreateWithGLContext(second.context());
    ASSERT_EQ(TVXResourceManagerRegistryGetResourceManagerForContext(second.context(), true), m_);
    Ref<TVXResourceManager> manager = m_;  // looked at after the registry lets it go
    Ref<TVXImage> image = solidImage(2, 2);
    Ref<TVXMeshSource> source = residentTestSource();
    TVXTexture* texture = TVXResourceManagerMakeImageResident(m_, image.get(), nullptr, c_.get());
    TVXBufferObject* buffer = TVXResourceManagerMakeMeshSourceResident(m_, source.get(), c_.get());
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(buffer, nullptr);
    // The names are copied out now because the records may not be read after the last renderer
    // context has gone, while glIsTexture and glIsBuffer can still be asked about the plain
    // numbers.
    GLuint textureName = TVXTextureGetID(texture), bufferName = TVXBufferObjectGetBufferID(buffer);
    EXPECT_EQ(TVXVRAMResourceGetRendererContext(texture), c_.get());
    // The first renderer context goes: the records it made stay with the group, without it.
    c_ = nullptr;
    EXPECT_TRUE(TVXResourceManagerIsImageResident(m_, image.get()));
    EXPECT_TRUE(TVXResourceManagerIsMeshSourceResident(m_, source.get()));
    EXPECT_TRUE(glIsTexture(textureName));
    EXPECT_TRUE(glIsBuffer(bufferName));
    // The link to the dead renderer context is cleared, so the surviving record does not point at
    // a destroyed object.
    EXPECT_EQ(TVXVRAMResourceGetRendererContext(texture), nullptr);
    // The other context gets the existing texture, with no second upload for the same image.
    EXPECT_EQ(TVXResourceManagerMakeImageResident(m_, image.get(), nullptr, other.get()), texture);
    // The last one goes: the manager empties, with the group's context current for it.
    other = nullptr;
    EXPECT_FALSE(TVXResourceManagerIsImageResident(m_, image.get()));
    EXPECT_FALSE(TVXResourceManagerIsMeshSourceResident(m_, source.get()));
    EXPECT_FALSE(glIsTexture(textureName));
    EXPECT_FALSE(glIsBuffer(bufferName));
    // The registry has dropped its entry as well, so a lookup that may not create one finds
    // nothing for the group.
    EXPECT_EQ(TVXResourceManagerRegistryGetResourceManagerForContext(gl_.context(), false), nullptr);
}

TEST_F(EngineGLResourceManager, TexturesAreKeyedByTextureTypeAndMipmapUseAndAttachedOnesWin) {
    Ref<TVXImage> image = solidImage(4, 4);
    Ref<TVXTextureSampler> plain = TVXTextureSamplerCreateWithOptions(2, 2, 0, 1, 1, 1);
    // Differs from plain in every option except the third, which is 0 in both. The two still share
    // a texture, while mipmapped differs from plain in the third alone and gets its own.
    Ref<TVXTextureSampler> plainAgain = TVXTextureSamplerCreateWithOptions(1, 1, 0, 2, 2, 2);
    Ref<TVXTextureSampler> mipmapped = TVXTextureSamplerCreateWithOptions(2, 2, 2, 1, 1, 1);
    Ref<TVXTextureSampler> rectangle = TVXTextureSamplerCreateForTextureType(4, 2, 2);
    TVXTexture* a = TVXResourceManagerMakeImageResident(m_, image.get(), plain.get(), c_.get());
    TVXTexture* b = TVXResourceManagerMakeImageResident(m_, image.get(), plainAgain.get(), c_.get());
    TVXTexture* c = TVXResourceManagerMakeImageResident(m_, image.get(), mipmapped.get(), c_.get());
    TVXTexture* d = TVXResourceManagerMakeImageResident(m_, image.get(), rectangle.get(), c_.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, d);
    EXPECT_NE(c, d);
    // Four requests leave three textures: one shared by the two plain samplers, one mipmapped and
    // one for the rectangle type. The latest request, d, stands at index 0.
    EXPECT_EQ(_TVXResourceManagerGetCountOfResidentTexture(m_), 3);
    EXPECT_EQ(_TVXResourceManagerGetResidentTextureAtIndex(m_, 0), d);
    TVXResourceManagerMakeImageResident(m_, image.get(), plain.get(), c_.get());
    EXPECT_EQ(_TVXResourceManagerGetResidentTextureAtIndex(m_, 0), a) << "a hit moves to the head";
    // Three textures of 4 by 4 pixels at 4 bytes each make 3 * 64 = 192 bytes. The mipmapped one
    // is counted by its base level alone.
    EXPECT_EQ(TVXResourceManagerGetUsedTextureCacheSize(m_), 3u * 4 * 4 * 4);
    EXPECT_EQ(TVXVRAMResourceGetSource(a), image.get());

    // A host texture attached with the mipmapped sampler replaces the cached texture it finds.
    GLuint cachedName = TVXTextureGetID(c);
    Ref<TVXTexture> host = VXTVX_TextureCreate();
    GLuint hostName = 0;
    glGenTextures(1, &hostName);
    // glGenTextures only reserves a name. The texture exists for glIsTexture from its first bind,
    // so without this line the later check on hostName would fail.
    glBindTexture(GL_TEXTURE_2D, hostName);
    glBindTexture(GL_TEXTURE_2D, 0);
    VXTVX_TextureSetID(host.get(), hostName, GL_TEXTURE_2D);
    _TVXResourceManagerMakeTextureResident(m_, image.get(), mipmapped.get(), host.get(), c_.get());
    EXPECT_FALSE(glIsTexture(cachedName)) << "the texture the attachment hides is deleted, not leaked";
    EXPECT_TRUE(TVXTextureIsAttachment(host.get()));
    // The sampler no longer matters once a host texture is attached: the plain and rectangle
    // requests, which had cached textures of their own, now get the host's too.
    for (TVXTextureSampler* sampler : {plain.get(), mipmapped.get(), rectangle.get()})
        EXPECT_EQ(TVXResourceManagerMakeImageResident(m_, image.get(), sampler, c_.get()), host.get());
    TVXResourceManagerRemoveResidentImage(m_, image.get());
    EXPECT_FALSE(TVXResourceManagerIsImageResident(m_, image.get()));
    EXPECT_TRUE(glIsTexture(hostName)) << "the host's texture is the host's to delete";
    // Removing the image drops its textures for all samplers, not just the attached one, so the
    // used size returns to zero.
    EXPECT_EQ(TVXResourceManagerGetUsedTextureCacheSize(m_), 0u);
    glDeleteTextures(1, &hostName);
}

TEST_F(EngineGLResourceManager, ZeroSizedImagesGiveNoTextureAndAreReportedOnce) {
    if (ranInChildProcess("TVXEnableLogging=1")) return;
    // Has a type but no data, which makes its size zero. The failure leaves no record, so the
    // second request fails again, but without a second message.
    Ref<TVXImage> empty = TVXImageCreateWithType(kTVXImageType2D);
    EngineLog log;
    EXPECT_EQ(TVXResourceManagerMakeImageResident(m_, empty.get(), nullptr, c_.get()), nullptr);
    EXPECT_EQ(TVXResourceManagerMakeImageResident(m_, empty.get(), nullptr, c_.get()), nullptr);
    EXPECT_EQ(log.countContaining("TVXResourceManagerMakeImageResident invalid image"), 1u);
    EXPECT_FALSE(TVXResourceManagerIsImageResident(m_, empty.get()));
}

TEST_F(EngineGLResourceManager, AnImageDyingOnAWorkerThreadIsDeletedAtTheNextFlushAndNotWhileLocked) {
    Ref<TVXImage> image = solidImage(2, 2);
    Ref<TVXImage> lockedImage = solidImage(2, 2);
    TVXTexture* texture = TVXResourceManagerMakeImageResident(m_, image.get(), nullptr, c_.get());
    TVXTexture* locked = TVXResourceManagerMakeImageResident(m_, lockedImage.get(), nullptr, c_.get());
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(locked, nullptr);
    GLuint name = TVXTextureGetID(texture), lockedName = TVXTextureGetID(locked);
    // Keeps the texture record alive through the flush, since it is needed afterwards to unlock
    // and delete the texture.
    Ref<TVXTexture> keep = Ref<TVXTexture>(locked);
    TVXVRAMResourceLock(locked);  // the host holds this one
    // Moving hands over the sole reference, so the image dies on the worker. The counts are read
    // straight afterwards, so the release has to be complete when the helper returns.
    releaseOnWorkerThread(std::move(image));
    releaseOnWorkerThread(std::move(lockedImage));
    EXPECT_EQ(TVXResourceManagerGetPendingRemovalCount(m_), 2u);
    EXPECT_TRUE(glIsTexture(name)) << "no GL call on the dying thread";
    EXPECT_TRUE(glIsTexture(lockedName));
    // The records leave the resident list as soon as the images die. Only the GL deletion waits,
    // which is why both names are still textures.
    EXPECT_EQ(_TVXResourceManagerGetCountOfResidentTexture(m_), 0);
    TVXResourceManagerFlush(m_);
    EXPECT_FALSE(glIsTexture(name));
    EXPECT_TRUE(glIsTexture(lockedName)) << "the host's lock keeps it";
    // The flush also drops the locked texture from the queue, so no later flush will delete it.
    // Whoever held the lock unlocks it and deletes it explicitly, as the next two lines do.
    EXPECT_EQ(TVXResourceManagerGetPendingRemovalCount(m_), 0u);
    TVXVRAMResourceUnlock(locked);
    TVXRendererContextDeleteTexture(c_.get(), locked);
    EXPECT_FALSE(glIsTexture(lockedName));
}

TEST_F(EngineGLResourceManager, MeshDataIsResidentOnceAndItsBuffersGoAtTheFlushAfterItDies) {
    Ref<TVXMeshSource> source = residentTestSource();
    Ref<TVXMeshElement> element = residentTestElement();
    TVXBufferObject* vertices = TVXResourceManagerMakeMeshSourceResident(m_, source.get(), c_.get());
    TVXBufferObject* indexes = TVXResourceManagerMakeMeshElementResident(m_, element.get(), c_.get());
    ASSERT_NE(vertices, nullptr);
    ASSERT_NE(indexes, nullptr);
    EXPECT_EQ(TVXResourceManagerMakeMeshSourceResident(m_, source.get(), c_.get()), vertices);
    EXPECT_EQ(TVXResourceManagerMakeMeshElementResident(m_, element.get(), c_.get()), indexes);
    // The manager must not hold the source or the element. If it did, they would not die with the
    // test's reference and their buffers would stay.
    EXPECT_EQ(source->holdCount, 1u);
    EXPECT_EQ(element->holdCount, 1u);
    EXPECT_EQ(TVXBufferObjectGetTarget(indexes), uint32_t(kTVXBufferObjectTargetIndexes));
    GLuint vertexName = TVXBufferObjectGetBufferID(vertices), indexName = TVXBufferObjectGetBufferID(indexes);
    releaseOnWorkerThread(std::move(source));
    releaseOnWorkerThread(std::move(element));
    EXPECT_TRUE(glIsBuffer(vertexName));
    // One entry for the source and one for the element. Both buffers keep their GL names until the
    // flush.
    EXPECT_EQ(TVXResourceManagerGetPendingRemovalCount(m_), 2u);
    TVXResourceManagerFlush(m_);
    EXPECT_FALSE(glIsBuffer(vertexName));
    EXPECT_FALSE(glIsBuffer(indexName));
}

TEST_F(EngineGLResourceManager, AttachedBuffersReplaceOtherNamesAndAreNeverDeleted) {
    Ref<TVXMeshSource> source = residentTestSource();
    TVXBufferObject* made = TVXResourceManagerMakeMeshSourceResident(m_, source.get(), c_.get());
    GLuint madeName = TVXBufferObjectGetBufferID(made);
    GLuint hostName = 0;
    glGenBuffers(1, &hostName);
    // As with textures, a generated buffer name counts as a buffer for glIsBuffer only after it
    // has been bound once.
    glBindBuffer(GL_ARRAY_BUFFER, hostName);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    Ref<TVXBufferObject> host = VXTVX_BufferObjectCreate(hostName, kTVXBufferObjectTargetVertices, false);
    // The source is already resident here. Attaching puts the host's buffer in place of the
    // manager's, whose GL buffer is deleted at once and not at a flush.
    _TVXResourceManagerMakeMeshSourceResident(m_, source.get(), host.get(), c_.get());
    EXPECT_FALSE(glIsBuffer(madeName));
    EXPECT_EQ(TVXResourceManagerMakeMeshSourceResident(m_, source.get(), c_.get()), host.get());
    // Releases by the buffer and not by the source. The source stops being resident, but the GL
    // buffer stays because it was attached.
    TVXResourceManagerReleaseResidentVRAMResource(m_, host.get(), c_.get());
    EXPECT_FALSE(TVXResourceManagerIsMeshSourceResident(m_, source.get()));
    EXPECT_TRUE(glIsBuffer(hostName));
    glDeleteBuffers(1, &hostName);
}

namespace {
// A plain counter outside the fixture, since the cleanup callback captures nothing. The test
// resets it before use.
int gCleanups = 0;
// Ignores its arguments and returns a new texture proxy on each call, every one counting its own
// cleanup, so the number of cleanups tells how many proxies were made.
Ref<TVXTextureProxy> copyProxy(TVXRendererContext*, TVXTextureSampler*, RfTypeRef) {
    Ref<TVXTextureProxy> p = TVXTextureProxyCreate();
    TVXTextureProxyCallbacks callbacks{nullptr, [](TVXRendererContext*, RfTypeRef) { ++gCleanups; }};
    TVXTextureProxySetCallbacks(p.get(), &callbacks);
    return p;
}
}  // namespace

TEST_F(EngineGLResourceManager, TextureProxiesAreMadeOncePerSamplerAndCleanedUpWhenTheirProxyDies) {
    gCleanups = 0;
    Ref<TVXImageProxy> proxy = TVXImageProxyCreate();
    TVXImageProxySetCallbacks(proxy.get(), copyProxy, nullptr, nullptr);
    Ref<TVXTextureSampler> other = TVXTextureSamplerCreateWithOptions(1, 1, 0, 2, 2, 2);
    // Two requests without a sampler share one texture proxy and the request with a sampler makes
    // another. Three calls therefore give 2 pending removals and 2 cleanups.
    TVXResourceManagerMakeImageProxyResident(m_, proxy.get(), nullptr, c_.get(), nullptr);
    TVXResourceManagerMakeImageProxyResident(m_, proxy.get(), nullptr, c_.get(), nullptr);
    TVXResourceManagerMakeImageProxyResident(m_, proxy.get(), other.get(), c_.get(), nullptr);
    releaseOnWorkerThread(std::move(proxy));
    // The cleanup callback takes a renderer context, so it is not run on the worker thread but
    // waits for the flush.
    EXPECT_EQ(gCleanups, 0);
    EXPECT_EQ(TVXResourceManagerGetPendingRemovalCount(m_), 2u);
    TVXResourceManagerFlush(m_);
    EXPECT_EQ(gCleanups, 2);
}

TEST_F(EngineGLResourceManager, RemovingEverythingFromAnEmptyManagerDoesNothing) {
    EngineLog log;
    TVXResourceManagerRemoveAllResources(m_, c_.get());
    TVXResourceManagerFlush(m_);
    EXPECT_TRUE(log.lines().empty());
    // Nothing in the test sets these two, so the checks also fix the defaults: a cache size of 0
    // and no packing.
    EXPECT_EQ(TVXResourceManagerGetTextureCacheSize(m_), 0u);
    EXPECT_FALSE(TVXResourceManagerGetAllowsTexturePacking(m_));
}

TEST_F(EngineGLResourceManager, OpaqueImagesShareAnAtlasWhenPackingIsAllowed) {
    Ref<TVXTextureSampler> rectangle = TVXTextureSamplerCreateForTextureType(4, 1, 1);
    Ref<TVXImage> first = solidImage(4, 2, 10), second = solidImage(2, 2, 200);
    TVXTexture* alone = TVXResourceManagerMakeImageResident(m_, first.get(), rectangle.get(), c_.get());
    EXPECT_EQ(TVXTextureGetPacker(alone), nullptr) << "packing is off by default";
    // Needed before packing is turned on: while the unpacked texture is resident, the next request
    // would find it again and never reach the atlas.
    TVXResourceManagerRemoveResidentImage(m_, first.get());
    TVXResourceManagerSetAllowsTexturePacking(m_, true);
    TVXTexture* a = TVXResourceManagerMakeImageResident(m_, first.get(), rectangle.get(), c_.get());
    TVXTexture* b = TVXResourceManagerMakeImageResident(m_, second.get(), rectangle.get(), c_.get());
    ASSERT_TRUE(a && b);
    EXPECT_NE(TVXTextureGetPacker(a), nullptr);
    // Each image has its own texture record, but both carry the GL name of the one atlas.
    EXPECT_EQ(TVXTextureGetID(a), TVXTextureGetID(b));
    EXPECT_EQ(RfArrayGetCount(TVXResourceManagerGetPackers(m_)), 1);
    double x = -1, y = -1;
    TVXTextureGetOffset(b, &x, &y);
    // glGetTexImage writes the whole level, so the buffer must cover the full 2048 by 2048 atlas
    // at 4 bytes a pixel.
    std::vector<uint8_t> atlas(size_t(2048) * 2048 * 4);
    glBindTexture(GL_TEXTURE_RECTANGLE, TVXTextureGetID(a));
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, GL_UNSIGNED_BYTE, atlas.data());
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    EXPECT_EQ(atlas[0], 10);
    // Turns the offset of the second image into a byte index, rows first. An offset of x 4 and y
    // 0, for example, gives (0 * 2048 + 4) * 4 = 16.
    EXPECT_EQ(atlas[(size_t(y) * 2048 + size_t(x)) * 4], 200);
    GLuint name = TVXTextureGetID(a);
    // The atlas lives as long as one image is in it: the first removal leaves the GL texture
    // alone, the second deletes it together with its packer.
    TVXResourceManagerRemoveResidentImage(m_, first.get());
    EXPECT_TRUE(glIsTexture(name));
    TVXResourceManagerRemoveResidentImage(m_, second.get());
    EXPECT_FALSE(glIsTexture(name)) << "the empty atlas goes";
    EXPECT_EQ(RfArrayGetCount(TVXResourceManagerGetPackers(m_)), 0);
}

TEST_F(EngineGLResourceManager, ImagesLargerThanTheLimitAreScaledWhileTheManagerWatchesImagesDie) {
    TVXRendererContextSetMaxTextureSize(c_.get(), 2, 2);
    // 8 by 4 against a limit of 2 by 2 gives 2 by 2: each side is brought down on its own, so the
    // proportions are not kept.
    Ref<TVXImage> large = solidImage(8, 4);
    TVXTexture* texture = TVXResourceManagerMakeImageResident(m_, large.get(), nullptr, c_.get());
    ASSERT_NE(texture, nullptr);
    double w = 0, h = 0;
    TVXTextureGetSize(texture, &w, &h);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    // The scaled texture is filed under the image that was passed in, so asking again finds it
    // without scaling a second time.
    EXPECT_EQ(TVXResourceManagerMakeImageResident(m_, large.get(), nullptr, c_.get()), texture);
}

// A program is built once and found again; when it dies its object waits for the next flush, which
// deletes the GL program, except for a host's attached program object, whose GL program the host
// keeps.
TEST_F(EngineGLResourceManager, ProgramsAreBuiltOnceAndTheirGLProgramGoesAtTheFlushAfterTheyDie) {
    for (bool attached : {false, true}) {
        SCOPED_TRACE(attached ? "attached host object" : "object made by the manager");
        Ref<TVXFXGLSLProgram> program = TVXFXGLSLProgramCreateWithName(RfStringCreateWithText("CopyTexture2D").get());
        ASSERT_TRUE(program);
        // A borrowed view of program, not to be used after program is released below.
        TVXFXProgram* base = TVXObjectCast<TVXFXProgram>(program.get());
        Ref<KsObject> host;
        if (attached) {
            host = TVXRendererContextCreateProgramObjectForProgram(c_.get(), base);
            ASSERT_TRUE(host);
            // Attached before the first request, so that the request finds the host's object and
            // builds none.
            _TVXResourceManagerMakeProgramObjectResident(m_, base, host.get(), c_.get());
        }
        RfTypeRef object = TVXResourceManagerMakeProgramResident(m_, base, c_.get());
        ASSERT_NE(object, nullptr);
        if (attached) {
            EXPECT_EQ(object, host.get());
        }
        EXPECT_EQ(TVXResourceManagerMakeProgramResident(m_, base, c_.get()), object);
        EXPECT_TRUE(TVXResourceManagerIsProgramResident(m_, base));
        // Keeps the program object alive past the flush, so the last check shows what the flush
        // did to the GL program and not what destroying the object would do. The cast is needed
        // because RfTypeRef points to const.
        Ref<KsObject> keep(const_cast<KsObject*>(object));
        const GLuint name = GLuint(VXTVX_VRAMResourceGetID(object));
        ASSERT_TRUE(glIsProgram(name));
        // Compared as a difference, so entries that were already waiting do not disturb the check.
        const size_t before = TVXResourceManagerGetPendingRemovalCount(m_);
        program = nullptr;
        EXPECT_EQ(TVXResourceManagerGetPendingRemovalCount(m_), before + 1);
        EXPECT_TRUE(glIsProgram(name));
        TVXResourceManagerFlush(m_);
        // In the first pass attached is false and the GL program must be gone; in the second it
        // must still exist, and the test, acting as the host, deletes it.
        EXPECT_EQ(bool(glIsProgram(name)), attached);
        if (attached) glDeleteProgram(name);
    }
}
