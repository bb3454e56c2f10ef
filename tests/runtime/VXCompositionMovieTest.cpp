#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "platform/Dy/DyImage.h"
#include "platform/Mv/MvMovie.h"
#include "render/VXRenderer.h"
#include "runtime/VXComposition.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionMovie.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MovieProbe.h"
#include "tests/support/TestSupport.h"

namespace {

// Stands in for the renderer's importer: reads the export keys from the composition data and
// draws frames of the colour the composition names.
class SolidImporter {
public:
    SolidImporter() {
        KsClass::named("VXPatch");  // the library's own importers are registered by now
        // Saved before the replacement below so that the destructor can put it back. It is empty
        // when nothing was registered for the extension.
        previous = MvImporterRegistry::importerForExtension("vxc");
        // The lambda captures this object and writes to its fields, so it must not stay registered
        // after the object is destroyed.
        MvImporterRegistry::registerImporter("vxc", [this](const MvDataReference& ref, Ref<KsError>* error) {
            seenName = ref.fileName;
            std::optional<KsDictionary> composition = VXCompositionFromData(&ref.data);
            if (!composition) {
                ksSetError(error, MvErrorDomain, 1, "not a composition");
                return Ref<MvMovie>();
            }
            seen = *composition;
            // A missing key reads as 0 instead of failing here, so the tests see exactly what the
            // exporter put into the data.
            const int w = static_cast<int>(composition->findInt(VXExportedMovieWidthKey).value_or(0));
            const int h = static_cast<int>(composition->findInt(VXExportedMovieHeightKey).value_or(0));
            const double d = composition->findDouble(VXExportedMovieDurationKey).value_or(0);
            const uint8_t red = static_cast<uint8_t>(composition->findInt("red").value_or(0));
            // Size and colour are captured by value, so the frame callback does not depend on the
            // importer object still existing.
            return makeRef<MvMovie>(w, h, d, [w, h, red](uint64_t, double, uint8_t* rgba, size_t bytesPerRow) {
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        // Rows are stepped by the given stride, which may be larger than w * 4.
                        // Pixels are four bytes, red first, with fixed green and blue and full
                        // opacity.
                        uint8_t* p = rgba + y * bytesPerRow + x * 4;
                        p[0] = red, p[1] = 20, p[2] = 200, p[3] = 255;
                    }
                return true;
            });
        });
    }
    ~SolidImporter() {
        if (previous)
            MvImporterRegistry::registerImporter("vxc", *previous);
        else
            MvImporterRegistry::unregisterImporter("vxc");
    }
    std::optional<MvImporterRegistry::Importer> previous;
    std::string seenName;
    KsDictionary seen;
};

// A minimal composition with an extra "red" key, which only the solid importer reads. It reaching
// the frames shows that the caller's keys survive the export.
KsDictionary composition() { return KsDictionary{{"rootPatch", KsDictionary{{"class", "VXPatch"}}}, {"red", 180}}; }

}  // namespace

TEST(CompositionMovie, ATwoSecondCompositionBecomesAnMP4) {
    SolidImporter importer;
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/out.mp4";
    ASSERT_TRUE(VXCompositionToMovieFile(composition(), path, 96, 64, 2.0));
    // The importer is handed a fixed name, not one derived from the output path "out.mp4".
    EXPECT_EQ(importer.seenName, "foo.vxc");
    ASSERT_TRUE(importer.seen.find(VXExportedMovieDurationKey));
    // The duration is passed as a double but arrives in the composition as a 32-bit float.
    EXPECT_EQ(importer.seen.find(VXExportedMovieDurationKey)->numberType(), KsNumberType::Float32);
    auto probe = vxtest::probeMovie(path);
    EXPECT_EQ(probe["width"], "96");
    EXPECT_EQ(probe["height"], "64");
    // Two seconds at 30 frames per second make 60 frames.
    EXPECT_EQ(probe["nb_read_frames"], "60");
    EXPECT_NEAR(std::atof(probe["duration"].c_str()), 2.0, 0.05);
    const std::vector<unsigned char> frame = vxtest::decodeFrame(path, 30);
    ASSERT_EQ(frame.size(), 96u * 64u * 3u);
    // The centre pixel is row 32, column 48. Its index is 32 * 96 + 48 = 3120, so its red byte is
    // at 9360 and its blue byte, at offset 2, is at 9362.
    EXPECT_NEAR(frame[(32 * 96 + 48) * 3 + 0], 180, 8);
    EXPECT_NEAR(frame[(32 * 96 + 48) * 3 + 2], 200, 8);
}

TEST(CompositionMovie, BadArgumentsAndMovieFailuresAnswerNo) {
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/out.mp4";
    {
        SolidImporter importer;
        vxtest::LogCapture log;
        struct Case {
            std::string path;
            int64_t width, height;
            double duration;
        } cases[] = {{path, 0, 64, 1}, {path, 64, 0, 1}, {path, 64, 64, 0}, {"", 64, 64, 1}, {path, -2, 64, 1}};
        // Each case has one bad argument: a zero or negative size, a zero duration or an empty
        // path. These are turned away silently, without a log line or a file, unlike the odd width
        // below, which gets as far as the writer.
        for (const Case& c : cases)
            EXPECT_FALSE(VXCompositionToMovieFile(composition(), c.path, c.width, c.height, c.duration));
        EXPECT_TRUE(log.lines().empty());
        EXPECT_FALSE(std::filesystem::exists(path));
        // The writer refuses an odd size: logged.
        EXPECT_FALSE(VXCompositionToMovieFile(composition(), path, 63, 64, 1));
        EXPECT_EQ(log.countContaining("Failed to write MvMovie to disk: "), 1u);
    }
    // Without an importer for compositions no movie can be made.
    {
        // Created for its destructor. The next line removes the importer it has just registered,
        // and leaving the scope restores the earlier one for the tests that follow.
        SolidImporter saved;
        MvImporterRegistry::unregisterImporter("vxc");
        vxtest::LogCapture log;
        EXPECT_FALSE(VXCompositionToMovieFile(composition(), path, 64, 64, 1));
        EXPECT_TRUE(log.contains("MvMovie creation failed: No movie importer for files of type \"vxc\""));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // The compatibility functions do nothing.
    int dummy = 0;
    EXPECT_EQ(VXCountCompositionTracksInMovie(&dummy), 0);
    EXPECT_EQ(VXGetCompositionTrackAtIndex(&dummy, 0), nullptr);
    EXPECT_EQ(VXAddCompositionTrackToMovie(&dummy, &dummy, 10, 10), nullptr);
    EXPECT_EQ(VXAppendCompositionSampleToTrack(&dummy, &dummy, 0, 1), 0);
    EXPECT_EQ(VXCompositionFromMovieFile(path, 0), nullptr);
    EXPECT_EQ(VXCompositionsFromMovieFile(path), nullptr);
}

TEST(CompositionMovie, TheRendererDrawsEachFrameOfAComposition) {
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/oscillator.mp4";
    // No solid importer is installed here, so the export goes through the importer already
    // registered for compositions.
    std::optional<KsDictionary> composition =
        VXCompositionFromFile(std::string(VX_TEST_SOURCE_DIR) + "/examples/oscillator.vxc");
    ASSERT_TRUE(composition);
    ASSERT_TRUE(VXCompositionToMovieFile(*composition, path, 80, 60, 2.0));
    auto probe = vxtest::probeMovie(path);
    EXPECT_EQ(probe["width"], "80");
    EXPECT_EQ(probe["height"], "60");
    EXPECT_EQ(probe["nb_read_frames"], "60");
    EXPECT_NEAR(std::atof(probe["duration"].c_str()), 2.0, 0.05);
    // Nothing draws in this composition: every frame is the cleared background.
    const std::vector<unsigned char> frame = vxtest::decodeFrame(path, 45);
    ASSERT_EQ(frame.size(), 80u * 60u * 3u);
    // Takes the brightest byte over all pixels and channels. The limit is above 0 to leave room
    // for encoding error on a black frame.
    EXPECT_LT(*std::max_element(frame.begin(), frame.end()), 12);
    // A composition that does not load gives no movie.
    vxtest::LogCapture log;
    EXPECT_FALSE(VXCompositionToMovieFile(KsDictionary{{"rootPatch", KsDictionary{{"class", "NoSuchPatch"}}}},
                                          dir.str() + "/none.mp4", 80, 60, 1.0));
    EXPECT_FALSE(std::filesystem::exists(dir.str() + "/none.mp4"));
}

// The movie's frames are the renderer's snapshots in their own colours: red stays red and blue blue.
TEST(CompositionMovie, FramesShowTheRenderedColours) {
    vxtest::TempDir dir;
    const std::string file = std::string(VX_TEST_SOURCE_DIR) + "/examples/drawing-scene.vxc";
    const std::string path = dir.str() + "/drawing.mp4";
    // Frame 15 lies half a second into the one-second movie, so it shows the scene after time has
    // advanced.
    constexpr int w = 64, h = 48, shown = 15;
    std::optional<KsDictionary> composition = VXCompositionFromFile(file);
    ASSERT_TRUE(composition);
    ASSERT_TRUE(VXCompositionToMovieFile(*composition, path, w, h, 1.0));
    const std::vector<unsigned char> frame = vxtest::decodeFrame(path, shown);
    ASSERT_EQ(frame.size(), size_t(w) * h * 3);

    Ref<VXComposition> loaded = VXComposition::compositionWithFile(file);
    ASSERT_TRUE(loaded);
    Ref<VXRenderer> renderer = VXRenderer::makeOffScreen(w, h, nullptr, loaded.get());
    if (!renderer) GTEST_SKIP() << "no off-screen renderer here";
    // Renders frames 0 to 15 in order instead of jumping to the last, so anything the patches
    // carry from frame to frame builds up first.
    for (int i = 0; i <= shown; ++i) ASSERT_TRUE(renderer->renderAtTime(i / MvMovie::kFramesPerSecond, nullptr));
    Ref<DyImage> snapshot = ksCast<DyImage>(renderer->createSnapshotImageOfType("DyImage"));
    ASSERT_TRUE(snapshot);
    // Mean differences to the snapshot's BGRA bytes read in order and with red and blue swapped.
    double same = 0, swapped = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* bgra = snapshot->pixels().data() + y * snapshot->bytesPerRow() + x * 4;
            const unsigned char* rgb = frame.data() + (y * w + x) * 3;
            for (int c = 0; c < 3; ++c) {
                // Channel c of the RGB frame matches byte 2 - c of BGRA, so red at 0 pairs with
                // byte 2. The swapped sum pairs red with blue instead. Green is byte 1 in both and
                // adds the same to each.
                same += std::abs(int(rgb[c]) - int(bgra[2 - c]));
                swapped += std::abs(int(rgb[c]) - int(bgra[c]));
            }
        }
    // Dividing by 64 * 48 * 3 = 9216 turns each sum into a mean difference per channel byte.
    same /= w * h * 3, swapped /= w * h * 3;
    EXPECT_LT(same, 6.0);
    // A small difference alone would also pass for a grey scene, where swapping red and blue
    // changes nothing. The swapped reading must therefore be clearly worse: with a mean of 3 in
    // the right order it has to exceed 10.
    EXPECT_GT(swapped, 2 * same + 4);
}
