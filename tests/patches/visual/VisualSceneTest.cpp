/*
 * Loads a saved composition, builds its root patch, renders one frame at time 0 off screen and
 * compares a snapshot with a stored frame. The OpenGL state is captured on both sides of the
 * render, so a patch that leaves recorded state changed fails here even with the right pixels.
 * Composition, root patch, renderer and context are made in that order, since each needs the one
 * before.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "VisualTestSupport.h"
#include "runtime/VXCompositionFile.h"

namespace {

// The drawing example at 64 × 48 against a small golden frame (raw R, G, B, A rows from the top).
// Software rasterisers of different versions differ along edges, so pixels are compared with a
// per-channel tolerance and a few may differ. VX_UPDATE_GOLDENS=1 rewrites the golden frame.
TEST(VisualScene, TheDrawingExampleMatchesItsGoldenFrame) {
    VX_ASSERT_GL_AVAILABLE();
    constexpr int kW = 64, kH = 48;
    std::optional<KsDictionary> composition =
        VXCompositionFromFile(std::string(VX_TEST_SOURCE_DIR) + "/examples/drawing-scene.vxc");
    ASSERT_TRUE(composition);
    bool ok = false;
    Ref<VXPatch> root = VXPatchFromComposition(&*composition, &ok);
    ASSERT_TRUE(ok && root);
    Ref<VXRenderer> renderer = VXRenderer::makeOffScreenWithPixelFormat(nullptr, kW, kH, nullptr, root.get());
    ASSERT_TRUE(renderer);
    ZGLContextObj platform = renderer->renderingContext()->openGLContext()->ZGLContext();
    vxtest::GLStateSnapshot before(platform);
    ASSERT_TRUE(renderer->renderAtTime(0, nullptr));
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(platform)), "") << "every patch restores the state";
    Ref<KsObject> o = renderer->createSnapshotImageOfType("DyImage");
    auto* image = ksCast<DyImage>(o.get());
    ASSERT_TRUE(image);
    std::vector<uint8_t> frame;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Rows are found through bytesPerRow, which may exceed 64 × 4 = 256 bytes; the copied
            // frame has no padding.
            const uint8_t* p = image->pixels().data() + size_t(y) * image->bytesPerRow() + size_t(x) * 4;
            frame.insert(frame.end(), {p[2], p[1], p[0], p[3]});
        }
    const std::string golden = std::string(VX_TEST_FIXTURES_DIR) + "/visual/drawing-scene-64x48.rgba";
    if (const char* update = getenv("VX_UPDATE_GOLDENS"); update && *update == '1') {
        // The temporary stream closes at the end of this statement, so the read below sees the
        // whole new file.
        std::ofstream(golden, std::ios::binary)
            .write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
    }
    std::ifstream in(golden, std::ios::binary);
    std::vector<uint8_t> want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing golden file reads as empty and stops the test here, before the loop could index
    // past its end.
    ASSERT_EQ(want.size(), frame.size()) << golden;
    int differing = 0;
    for (size_t i = 0; i < frame.size(); i += 4)
        for (size_t c = 0; c < 4; ++c)
            if (std::abs(int(frame[i + c]) - int(want[i + c])) > 24) {
                // The break counts a pixel once however many channels are off; 3072 / 50 allows 61
                // such pixels.
                ++differing;
                break;
            }
    EXPECT_LE(differing, kW * kH / 50) << "pixels off by more than the tolerance";
}

}  // namespace
