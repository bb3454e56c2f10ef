// How drawing patches texture an image: its "textureTarget", "textureLevels" and "textureMatrix"
// metadata choose a mipmapped 2-D texture or a rectangle one and an extra matrix, on the patches
// bound by the execution array (the sprite) and on those that bind their image themselves (the cube).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "VisualTestSupport.h"
#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXCube.h"
#include "patches/visual/VXSprite.h"

namespace {

using vxtest::RGBA;
using vxtest::VisualScene;

class VisualImageTexturing : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

// A 256 x 256 image filled by `colour(x, y)` (R, G, B).
Ref<VXImage> makeImage(const std::function<RGBA(int, int)>& colour) {
    Ref<VXImagePixelBuffer> buffer =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), 256, 256, nullptr);
    if (!buffer || !buffer->beginUpdateBuffer(false)) return nullptr;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            uint8_t* p = static_cast<uint8_t*>(buffer->baseAddress()) + y * buffer->bytesPerRow() + x * 4;
            const RGBA c = colour(x, y);
            p[0] = uint8_t(c[2]), p[1] = uint8_t(c[1]), p[2] = uint8_t(c[0]), p[3] = 255;
        }
    buffer->endUpdateBuffer(true);
    return VXImage::makeWithImageBuffer(buffer.get(), nullptr);
}

struct Drawer {
    const char* name;
    std::function<void(VisualScene&, const Ref<VXImage>&)> add;
    int x0, y0, x1, y1;  // pixels inside the drawn image
};

const Drawer kDrawers[] = {
    {"sprite",
     [](VisualScene& s, const Ref<VXImage>& image) {
         auto* sprite = s.add<VXSprite>();
         sprite->inputWidth->setDoubleValue(0.5);
         sprite->inputHeight->setDoubleValue(0.5);
         sprite->inputImage->setImageValue(KsValue(Ref<KsObject>(image)));
     },
     26, 26, 38, 38},
    {"cube",
     [](VisualScene& s, const Ref<VXImage>& image) {
         auto* cube = s.add<VXCube>();
         cube->inputImageFront->setImageValue(KsValue(Ref<KsObject>(image)));
     },
     22, 22, 42, 42},
};

// Draws `image` with each drawer and answers the pixels inside it.
std::vector<RGBA> drawn(const Drawer& d, const Ref<VXImage>& image) {
    VisualScene scene(64, 64);
    scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
    d.add(scene, image);
    EXPECT_TRUE(scene.render());
    std::vector<RGBA> out;
    for (int y = d.y0; y < d.y1; ++y)
        for (int x = d.x0; x < d.x1; ++x) out.push_back(scene.pixel(x, y));
    return out;
}

// A fine checkerboard shrunk many times: without mipmaps each pixel samples one or two texels and
// is black or white; a mipmapped 2-D texture averages the cells into grey.
TEST_F(VisualImageTexturing, MipmapMetadataGivesAMipmapped2DTexture) {
    for (const Drawer& d : kDrawers) {
        SCOPED_TRACE(d.name);
        for (const bool mipmapped : {false, true}) {
            SCOPED_TRACE(mipmapped ? "2-D with mipmaps" : "no metadata");
            Ref<VXImage> board = makeImage([](int x, int y) {
                const int v = ((x / 3) + (y / 3)) % 2 ? 255 : 0;
                return RGBA{v, v, v, 255};
            });
            ASSERT_TRUE(board);
            if (mipmapped) {
                board->setMetadata(KsValue(0x0DE1), "textureTarget", true);
                board->setMetadata(KsValue(8), "textureLevels", true);
            }
            int extreme = 0;
            const std::vector<RGBA> pixels = drawn(d, board);
            for (const RGBA& p : pixels) extreme += p[0] < 40 || p[0] > 215;
            if (mipmapped)
                EXPECT_EQ(extreme, 0);
            else
                EXPECT_GT(extreme, int(pixels.size()) / 4);
        }
    }
}

// A texture matrix that mirrors the coordinates puts the image's right half on the left.
TEST_F(VisualImageTexturing, TheTextureMatrixMetadataIsApplied) {
    for (const Drawer& d : kDrawers) {
        SCOPED_TRACE(d.name);
        auto halves = [] {
            return makeImage([](int x, int) { return x < 128 ? RGBA{255, 0, 0, 255} : RGBA{0, 0, 255, 255}; });
        };
        Ref<VXImage> plain = halves(), mirrored = halves();
        ASSERT_TRUE(plain && mirrored);
        const double mirror[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};  // s -> 1 - s
        for (VXImage* image : {plain.get(), mirrored.get()}) image->setMetadata(KsValue(0x0DE1), "textureTarget", true);
        mirrored->setMetadata(KsValue::data(mirror, sizeof mirror), "textureMatrix", true);
        const std::vector<RGBA> a = drawn(d, plain), b = drawn(d, mirrored);
        ASSERT_EQ(a.size(), b.size());
        const int w = d.x1 - d.x0;
        for (size_t row : {size_t(1), a.size() / size_t(w) - 2}) {
            const RGBA left = a[row * w + 1], right = a[row * w + w - 2];
            EXPECT_NE(left[0] > 128, right[0] > 128) << "the halves show";
            EXPECT_EQ(b[row * w + 1][0] > 128, right[0] > 128) << "mirrored";
            EXPECT_EQ(b[row * w + w - 2][0] > 128, left[0] > 128) << "mirrored";
        }
    }
}

}  // namespace
