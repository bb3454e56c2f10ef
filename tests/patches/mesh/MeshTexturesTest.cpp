/*
 * These tests follow textures between engine images, pipeline images and the materials of a mesh.
 * An engine image is wrapped by a provider that must report its format, size and bytes; a mesh
 * gives out its materials' images by index, and a replacement list makes a new mesh with other
 * ones. The drawing tests render that mesh and read the centre pixel, then use the number of
 * objects kept by the engine mesh to tell an uploaded texture from an engine image passed straight
 * on.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMaterialProperties.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/primitives/TVXBuiltInMeshes.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "patches/mesh/VXMeshRenderer.h"
#include "patches/mesh/VXMeshValues.h"
#include "patches/mesh/VXProvider_Kemova.h"
#include "patches/mesh/VXTVXMesh.h"
#include "patches/visual/VXClear.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImage.h"
#include "platform/Ks/core/KsException.h"
#include "platform/ZGL/ZGL.h"
#include "render/VXZGLContext.h"
#include "tests/patches/visual/VisualTestSupport.h"

namespace {

// A w x h engine image of one colour, decoded into the engine's bitmap.
Ref<TVXImage> engineImage(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // An alpha of 255 gives a layout whose fourth byte is skipped, and other values give
    // premultiplied alpha. The colour bytes are stored as passed, without being multiplied, so for
    // a translucent image the caller passes colours no larger than the alpha, as with 128, 64, 32
    // at alpha 128.
    Ref<DyContext> bitmap =
        DyBitmapContextCreate(nullptr, size_t(w), size_t(h), 8, size_t(w) * 4, DyColorSpaceCreateDeviceRGB().get(),
                              a == 255 ? kDyImageAlphaNoneSkipLast : kDyImageAlphaPremultipliedLast);
    auto* p = static_cast<uint8_t*>(DyBitmapContextGetData(bitmap.get()));
    // One running index can cover the whole bitmap because a row was set to exactly w * 4 bytes,
    // with no padding between rows.
    for (int i = 0; i < w * h; ++i) p[i * 4] = r, p[i * 4 + 1] = g, p[i * 4 + 2] = b, p[i * 4 + 3] = a;
    Ref<DyImage> image = DyBitmapContextCreateImage(bitmap.get());
    return TVXImageCreateWithDyImage(image.get());
}

// A 1 x 2 plane with `materials` materials, the first red, the first textured with `texture`
// when one is given.
Ref<TVXGeometry> planeWithMaterials(int materials, TVXImage* texture) {
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), VXTVX_MeshCreatePlane(kTVXMeshElementTypeTriangles, 1, 2, 1, 1).get());
    for (int i = 0; i < materials; ++i) {
        Ref<TVXMaterial> material = VXTVX_MaterialCreate();
        Ref<TVXEffect> effect = TVXEffectCreate();
        const TVXColor4 red{1, 0, 0, 1};
        // Slot 2 is used for the colour here and for the image and sampler below, so the texture
        // lands on the same material property as the red. Red where blue or green is expected
        // therefore points to a texture that was not applied.
        TVXEffectCommonProfileSetColor(TVXEffectGetCommonProfile(effect.get()), 2, &red);
        TVXMaterialSetEffect(material.get(), effect.get());
        if (i == 0 && texture) {
            VXTVX_MaterialSetImage(material.get(), 2, texture);
            TVXMaterialSetTextureSampler(material.get(), 2, TVXTextureSamplerDefault());
        }
        // Materials are appended in loop order, so the textured one has index 0 and the others,
        // which have no image, follow it.
        TVXGeometryAppendMaterial(geometry.get(), material.get());
    }
    return geometry;
}

TEST(EngineImages, ProvidersDescribeTheEngineImage) {
    struct Case {
        const char* name;
        uint8_t alpha;
        VXPixelFormat* format;
        bool hasAlpha;
    };
    const Case cases[] = {{"opaque", 255, VXPixelFormat::pixelFormatRGBX8(), false},
                          {"translucent", 128, VXPixelFormat::pixelFormatRGBA8(), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Width and height differ so that swapping them would show in the size checks.
        Ref<TVXImage> image = engineImage(100, 60, 128, 64, 32, c.alpha);
        Ref<VXProvider_Kemova> provider = VXProvider_Kemova::makeWithTVXImage(image.get(), nullptr);
        ASSERT_TRUE(provider);
        // Formats are compared by address, which relies on each format function returning the same
        // object every time it is called.
        EXPECT_EQ(provider->nativePixelFormat(), c.format);
        EXPECT_EQ(provider->hasAlpha(), c.hasAlpha);
        EXPECT_EQ(provider->supportedTextureBufferFormatsForManager(nullptr), std::vector<VXPixelFormat*>{c.format});
        EXPECT_EQ(provider->size().width, 100);
        EXPECT_EQ(provider->size().height, 60);
        EXPECT_EQ(provider->sourceRepresentationType(), "TVXImageRef");
        EXPECT_EQ(provider->nativeTextureTarget(), 3553u);
        // The pixel buffer is the engine's bitmap itself, in its own layout.
        Ref<VXImagePixelBuffer> pixels =
            provider->createPixelBufferForManager(nullptr, nullptr, nullptr, DyRect{}, nullptr, nullptr);
        ASSERT_TRUE(pixels);
        const auto* p = static_cast<const uint8_t*>(pixels->baseAddress());
        // The first two bytes settle the channel order: red comes first, as 128, where a layout
        // starting with blue would give 32.
        EXPECT_EQ(p[0], 128);
        EXPECT_EQ(p[1], 64);
        EXPECT_EQ(p[3], c.alpha);
    }
    // Two images made from one engine image name the same source.
    Ref<TVXImage> image = engineImage(4, 4, 1, 2, 3, 255);
    Ref<VXImage> a = VXImage::createImageWithSource(KsValue(Ref<KsObject>(image)), nullptr);
    Ref<VXImage> b = VXImage::createImageWithSource(KsValue(Ref<KsObject>(image)), nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(dynamic_cast<VXProvider_Kemova*>(a->provider()));
    EXPECT_EQ(a->provider()->providerMD5(), b->provider()->providerMD5());
    // Asking a pipeline image for its engine image returns the very object it was made from, not a
    // new one.
    EXPECT_EQ(VXImageTVXImageRepresentation(a.get()), image.get());
    // An image without data or bitmap has no pixels to offer.
    Ref<VXProvider_Kemova> empty = VXProvider_Kemova::makeWithTVXImage(TVXImageCreate().get(), nullptr);
    EXPECT_TRUE(empty->supportedPixelBufferFormatsForManager(nullptr).empty());
    // Null is treated differently from an empty engine image: the empty one still gets a provider,
    // which offers no formats, while null throws.
    EXPECT_THROW(VXProvider_Kemova::makeWithTVXImage(nullptr, nullptr), KsException);
}

class EngineTextures : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

// The textures of an engine mesh come from its materials; a replaced one is drawn instead.
TEST_F(EngineTextures, MaterialTexturesAreReadAndReplacedOnesDrawn) {
    vxtest::VisualScene scene(64, 64);
    // The clear is added ahead of the mesh renderer and paints opaque black, a colour that none of
    // the pixel checks accept.
    scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
    auto* renderer = scene.add<VXMeshRenderer>();
    ASSERT_TRUE(scene.renderer());
    VXImageManager* images = scene.context()->imageManager();
    Ref<TVXImage> blue = engineImage(8, 8, 0, 0, 255, 255);
    Ref<VXMesh> mesh = VXMesh::makeWithGeometry(planeWithMaterials(2, blue.get()).get());
    VXImage* texture = VXMeshImageAtIndex(mesh.get(), 0, images);
    ASSERT_TRUE(texture);
    EXPECT_EQ(VXImageTVXImageRepresentation(texture), blue.get());
    EXPECT_EQ(VXMeshImageAtIndex(mesh.get(), 0, images), texture) << "made once";
    EXPECT_FALSE(VXMeshImageAtIndex(mesh.get(), 1, images)) << "the second material has no image";

    renderer->inputMesh->setMeshValue(KsValue(mesh));
    ASSERT_TRUE(scene.render());
    EXPECT_TRUE(vxtest::near(scene.pixel(32, 32), {0, 0, 255, 255}, 8)) << "the material's own texture";

    // A green image in its place: an image of the pipeline, uploaded as a texture buffer.
    Ref<TVXImage> green = engineImage(8, 8, 0, 255, 0, 255);
    Ref<VXImage> pipelineGreen = VXImage::createImageWithSource(KsValue(Ref<KsObject>(green)), nullptr);
    // Going through a pixel buffer separates the result from the engine image it began as, so
    // plain is backed by pixels and has to be uploaded when drawn.
    Ref<VXImagePixelBuffer> copy = pipelineGreen->createPixelBufferForManager(
        images, VXPixelFormat::pixelFormatRGBA8(), pipelineGreen->bounds(), scene.context()->colorSpace(), nullptr);
    ASSERT_TRUE(copy);
    Ref<VXImage> plain = VXImage::makeWithImageBuffer(copy.get(), nullptr);
    // The number beside the image is five plus the texture's index: 5 replaces texture 0, and the
    // 8 used at the end of this test stands for texture 3. With two materials the indices in range
    // are 0 and 1.
    Ref<VXMesh> replaced = VXMeshCreateByReplacing(mesh.get(), {{KsValue(Ref<KsObject>(plain)), 5}});
    renderer->inputMesh->setMeshValue(KsValue(replaced));
    ASSERT_TRUE(scene.render(1));
    EXPECT_TRUE(vxtest::near(scene.pixel(32, 32), {0, 255, 0, 255}, 8));
    auto* engineMesh = ksCast<VXTVXMesh>(replaced->_engineMesh());
    ASSERT_TRUE(engineMesh);
    EXPECT_EQ(engineMesh->keptObjectCount(), 1u) << "the texture buffer";

    // An engine image goes to the material without any upload.
    Ref<VXMesh> engineReplaced = VXMeshCreateByReplacing(mesh.get(), {{KsValue(Ref<KsObject>(pipelineGreen)), 5}});
    renderer->inputMesh->setMeshValue(KsValue(engineReplaced));
    ASSERT_TRUE(scene.render(2));
    EXPECT_TRUE(vxtest::near(scene.pixel(32, 32), {0, 255, 0, 255}, 8));
    // Both replacements draw the same green, so the pixel cannot tell them apart. The count does:
    // one kept object for the uploaded buffer, none for the engine image.
    EXPECT_EQ(ksCast<VXTVXMesh>(engineReplaced->_engineMesh())->keptObjectCount(), 0u);

    // Texture 3 of a geometry with two materials changes nothing: the source geometry is drawn.
    Ref<VXMesh> past = VXMeshCreateByReplacing(mesh.get(), {{KsValue(Ref<KsObject>(plain)), 8}});
    // No context, manager or other argument is given, which is enough here because the replacement
    // applies to no material and there is nothing to upload.
    Ref<VXTVXMesh> same = VXMeshCreateTVXMeshForContext(past.get(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(same);
    // The same address means that the source geometry was not even copied.
    EXPECT_EQ(same->geometry(), past->sourceGeometry());
}

}  // namespace

namespace {

// A replaced texture wider than the largest 2-D texture the context holds is fitted into one
// instead of failing the draw.
TEST_F(EngineTextures, ReplacedTexturesWiderThanTheContextHoldsAreFitted) {
    vxtest::VisualScene scene(64, 64);
    scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
    auto* renderer = scene.add<VXMeshRenderer>();
    ASSERT_TRUE(scene.renderer());
    const uint64_t most = scene.context()->openGLContext()->maxTextureSizeForTarget(GL_TEXTURE_2D);
    ASSERT_GT(most, 0u);
    // The strip is most + 1 pixels wide and four high at four bytes a pixel. A limit of 16384
    // needs 16385 * 16 = 262160 bytes, and the cut-off keeps it to about a megabyte. It also keeps
    // the width well within an int.
    if (most > 65536) GTEST_SKIP() << "a 2-D texture limit of " << most << " needs too wide an image";
    VXImageManager* images = scene.context()->imageManager();
    // One pixel over the limit is the smallest width that has to be fitted.
    Ref<TVXImage> strip = engineImage(int(most + 1), 4, 0, 255, 0, 255);
    Ref<VXImage> source = VXImage::createImageWithSource(KsValue(Ref<KsObject>(strip)), nullptr);
    // An engine image would go to the material without an upload, so the strip is turned into a
    // pixel buffer first to reach the code that fits it.
    Ref<VXImagePixelBuffer> pixels = source->createPixelBufferForManager(
        images, VXPixelFormat::pixelFormatRGBA8(), source->bounds(), scene.context()->colorSpace(), nullptr);
    ASSERT_TRUE(pixels);
    Ref<VXImage> wide = VXImage::makeWithImageBuffer(pixels.get(), nullptr);
    // The image must still have its full width here; had it been narrowed already, the draw below
    // would have nothing to fit.
    ASSERT_EQ(wide->bounds().size.width, double(most + 1));
    // The texture being replaced is blue, so the green pixel at the end can come from the strip
    // but not from the original.
    Ref<VXMesh> mesh = VXMesh::makeWithGeometry(planeWithMaterials(1, engineImage(8, 8, 0, 0, 255, 255).get()).get());
    Ref<VXMesh> replaced = VXMeshCreateByReplacing(mesh.get(), {{KsValue(Ref<KsObject>(wide)), 5}});
    renderer->inputMesh->setMeshValue(KsValue(replaced));
    ASSERT_TRUE(scene.render());
    // The strip is one flat colour, so the centre pixel stays green however the fitting scales it.
    EXPECT_TRUE(vxtest::near(scene.pixel(32, 32), {0, 255, 0, 255}, 8));
    auto* engineMesh = ksCast<VXTVXMesh>(replaced->_engineMesh());
    ASSERT_TRUE(engineMesh);
    EXPECT_EQ(engineMesh->keptObjectCount(), 1u) << "the fitted texture buffer";
}

}  // namespace
