/*
 * Checks that materials keep their effect and name when copied, and that an effect's settings come
 * through writing a document and reading it back. The first test contrasts two ways of copying by
 * comparing effect pointers. The second fills one effect with a colour, an image, a sampler and a
 * UV set, then looks up the material in the library that was read and queries the same properties.
 * The image comes from a small PNG encoded in memory, so no file on disk is needed.
 */
#include <gtest/gtest.h>

#include "engine/core/TVXImage.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXTextureSampler.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"

namespace {

Ref<TVXImage> smallPNG() {
    KsBytes pixels(3 * 2 * 4, 128);
    // A row takes 3 pixels of 4 bytes, hence 12, and the two rows use up the 24 bytes of the
    // buffer. A new width has to change the buffer, the row length and the width of 3 expected
    // after the document is read.
    Ref<DyImage> image =
        DyImageCreate(3, 2, 8, 32, 12, DyColorSpaceCreateDeviceRGB().get(), kDyImageAlphaLast, std::move(pixels));
    Ref<DyImageDestination> d = DyImageDestinationCreateWithData(kDyImageTypePNG, 1);
    DyImageDestinationAddImage(d.get(), image.get());
    DyImageDestinationFinalize(d.get());
    return TVXImageCreateWithData(RfDataCreateWithBytes(*DyImageDestinationGetData(d.get())).get());
}

}  // namespace

TEST(Materials, CopiesShareOrCopyTheEffect) {
    Ref<TVXMaterial> m = VXTVX_MaterialCreate();
    Ref<TVXEffect> effect = TVXEffectCreate();
    TVXEffectCommonProfileSetLightingModel(TVXEffectGetCommonProfile(effect.get()), kTVXLightingModelPhong);
    TVXMaterialSetEffect(m.get(), effect.get());
    TVXMaterialSetName(m.get(), RfStringCreateWithText("steel").get());

    Ref<TVXMaterial> copy = VXTVX_MaterialCreateCopy(m.get());
    ASSERT_NE(TVXMaterialGetEffect(copy.get()), nullptr);
    // A created copy owns a separate effect holding equal settings, so later edits to one
    // material's effect do not reach the other.
    EXPECT_NE(TVXMaterialGetEffect(copy.get()), effect.get());
    EXPECT_EQ(TVXEffectCommonProfileGetLightingModel(TVXEffectGetCommonProfile(TVXMaterialGetEffect(copy.get()))),
              kTVXLightingModelPhong);
    EXPECT_TRUE(TVXEqual(TVXMaterialGetName(copy.get()), TVXMaterialGetName(m.get())));

    Ref<TVXMaterial> other = VXTVX_MaterialCreate();
    // Copying onto an existing material shares instead: both materials then point at the very same
    // effect object.
    TVXMaterialCopy(m.get(), other.get());
    EXPECT_EQ(TVXMaterialGetEffect(other.get()), effect.get());
    EXPECT_TRUE(TVXEqual(TVXMaterialGetName(other.get()), TVXMaterialGetName(m.get())));
    // Without an effect a copy has none.
    EXPECT_EQ(TVXMaterialGetEffect(VXTVX_MaterialCreateCopy(VXTVX_MaterialCreate().get()).get()), nullptr);
}

TEST(Materials, EffectsImagesAndSamplersSurviveADocument) {
    Ref<TVXMaterial> m = VXTVX_MaterialCreate();
    Ref<TVXEffect> effect = TVXEffectCreate();
    TVXEffectCommonProfile* profile = TVXEffectGetCommonProfile(effect.get());
    TVXEffectCommonProfileSetLightingModel(profile, kTVXLightingModelLambert);
    // These fractions are exact in binary floating point, which lets the green value be compared
    // for equality after the round trip.
    const TVXColor4 glow{0.25f, 0.5f, 0.75f, 1};
    TVXEffectCommonProfileSetColor(profile, kTVXEffectPropertyEmission, &glow);
    TVXEffectCommonProfileSetImage(profile, kTVXEffectPropertyDiffuse, smallPNG().get());
    TVXEffectCommonProfileSetTextureSampler(profile, kTVXEffectPropertyDiffuse,
                                            TVXTextureSamplerCreateWithOptions(1, 1, 2, 2, 1, 1).get());
    TVXEffectCommonProfileSetUVSet(profile, kTVXEffectPropertyDiffuse, 1);
    TVXMaterialSetEffect(m.get(), effect.get());

    Ref<KsError> error;
    Ref<TVXLibrary> library = vxtest::readDocument(vxtest::writeDocument(m.get()), &error);
    // The error may be null even on failure, so it is tested before its description is streamed.
    ASSERT_NE(library, nullptr) << (error ? error->description() : "");
    RfIndex count = 0;
    RfTypeRef* materials = TVXLibraryCopyEntriesWithKind(library.get(), TVXMaterialGetTypeID(), &count);
    ASSERT_EQ(count, 1);
    TVXEffect* read = TVXMaterialGetEffect(TVXObjectCast<TVXMaterial>(materials[0]));
    // This releases the array of entries. The effect found through it is still used below, while
    // the library stays in scope until the test ends.
    TVXFree(materials);
    ASSERT_NE(read, nullptr);
    TVXEffectCommonProfile* p = TVXEffectGetCommonProfile(read);
    EXPECT_EQ(TVXEffectCommonProfileGetLightingModel(p), kTVXLightingModelLambert);
    const TVXColor4* emission = TVXEffectCommonProfileGetColor(p, kTVXEffectPropertyEmission);
    ASSERT_NE(emission, nullptr);
    EXPECT_EQ(emission->g, 0.5f);
    auto* image = TVXObjectCast<TVXImage>(TVXEffectCommonProfileGetImage(p, kTVXEffectPropertyDiffuse));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(VXTVX_ImageGetSize(image).x, 3);
    auto* sampler =
        TVXObjectCast<TVXTextureSampler>(TVXEffectCommonProfileGetTextureSampler(p, kTVXEffectPropertyDiffuse));
    ASSERT_NE(sampler, nullptr);
    // The filter reads back as 1 and the wrap mode as 2, so a mix-up between the two would show.
    EXPECT_EQ(TVXTextureSamplerGetMinFilter(sampler), 1u);
    EXPECT_EQ(TVXTextureSamplerGetWrapModeS(sampler), 2u);
    EXPECT_EQ(TVXEffectCommonProfileGetUVSet(p, kTVXEffectPropertyDiffuse), 1);
}
