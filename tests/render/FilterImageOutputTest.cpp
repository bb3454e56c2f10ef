// Filter images in the renderer: an output image drawn by the filter context over the viewport,
// and the white placeholder that image inputs hold while a composition is prepared.
#include <gtest/gtest.h>

#include "RenderTestSupport.h"
#include "image/VXImage.h"
#include "image/VXProvider_Filtrum.h"
#include "platform/Dy/DyImage.h"
#include "render/VXRenderer.h"
#include "runtime/VXPatchRegistry.h"
#include "tests/support/FixturePatches.h"

namespace {

using vxtest::pixelOf;

// A consumer that records the bounds of the image on its input at each execution.
class RImageProbe : public VXRenderingPatch {
    VX_PATCH_CLASS(RImageProbe, VXRenderingPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.port("inputImage", &RImageProbe::inputImage);
    }
    bool execute(VXContext*, double, const KsDictionary&) override {
        VXImage* image = inputImage->imageValue();
        seen.push_back(image ? image->bounds() : DyRectMake(-1, -1, 0, 0));
        return true;
    }
    VXImagePort* inputImage = nullptr;
    std::vector<DyRect> seen;
};
VX_REGISTER_PATCH_CLASS(RImageProbe)

class FilterImageOutput : public vxtest::RootPatch {};

TEST_F(FilterImageOutput, AFilterImageOutputFillsTheViewport) {
    auto* source = add<RImageSource>();
    ASSERT_TRUE(root->createProxyPortWithOriginalPort(source->outputImage, std::string("_protocolOutput_Image")));
    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 4, 4, nullptr, root.get());
    ASSERT_TRUE(r);
    // A 2 x 2 image, y from the bottom: red, green on the bottom row; blue, white on the top row.
    auto bytes = std::make_shared<KsBytes>(KsBytes{0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255});
    Ref<FmImage> fm = FmImage::makeWithBitmapData(bytes, 8, DySizeMake(2, 2), kFmFormatRGBA8, nullptr);
    Ref<VXImage> image = VXImageCreateWithFmImage(fm.get(), nullptr);
    ASSERT_TRUE(image);
    source->outputImage->setImageValue(KsValue(Ref<KsObject>(image)));
    ASSERT_TRUE(r->renderAtTime(0, nullptr));
    Ref<DyImage> shot = ksCast<DyImage>(r->createSnapshotImageOfType("DyImage"));
    ASSERT_TRUE(shot);
    // The snapshot's first row is the top; its pixels are B, G, R, A.
    EXPECT_EQ(pixelOf(shot.get(), 0, 3), (std::vector<int>{0, 0, 255, 255}));      // bottom left: red
    EXPECT_EQ(pixelOf(shot.get(), 3, 3), (std::vector<int>{0, 255, 0, 255}));      // bottom right: green
    EXPECT_EQ(pixelOf(shot.get(), 0, 0), (std::vector<int>{255, 0, 0, 255}));      // top left: blue
    EXPECT_EQ(pixelOf(shot.get(), 3, 0), (std::vector<int>{255, 255, 255, 255}));  // top right: white
}

TEST_F(FilterImageOutput, ImageInputsHoldAWhitePlaceholderWhilePrepared) {
    auto* probe = add<RImageProbe>();
    GFPort* published = root->createProxyPortWithOriginalPort(probe->inputImage, std::string("inputImage"));
    ASSERT_TRUE(published);
    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 8, 8, nullptr, root.get());
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->prerenderAtTime(0, DySize{6, 5}, nullptr));
    ASSERT_FALSE(probe->seen.empty());
    EXPECT_EQ(probe->seen.back(), DyRectMake(0, 0, 6, 5));
    // Afterwards the input is empty again.
    ASSERT_TRUE(r->renderAtTime(1, nullptr));
    EXPECT_EQ(probe->seen.back(), DyRectMake(-1, -1, 0, 0));
}

}  // namespace
