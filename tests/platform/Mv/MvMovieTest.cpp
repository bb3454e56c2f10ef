#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/Mv/MvMovie.h"
#include "tests/support/MovieProbe.h"
#include "tests/support/TestSupport.h"

namespace {

// Frames whose red level steps up with the frame number and whose green tells the time.
MvMovie::FrameFunction ramp(int width, int height) {
    return [=](uint64_t index, double time, uint8_t* rgba, size_t bytesPerRow) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = rgba + y * bytesPerRow + x * 4;
                p[0] = static_cast<uint8_t>(std::min<uint64_t>(index * 4, 255));
                p[1] = static_cast<uint8_t>(std::min(time * 100, 255.0));
                p[2] = 40;
                p[3] = 255;
            }
        return true;
    };
}

}  // namespace

TEST(MvMovie, WritesTheSizeDurationAndFramesItWasGiven) {
    vxtest::TempDir dir;
    struct Case {
        std::string name;
        int width, height;
        double duration;
        const char* frames;
        const char* container;
    } cases[] = {
        {"a.mp4", 64, 48, 2.0, "60", "mov,mp4"},
        {"b.mov", 32, 16, 0.5, "15", "mov,mp4"},
        {"c.mp4", 16, 16, 0.1, "3", "mov,mp4"},  // rounded up
    };
    for (const Case& c : cases) {
        const std::string path = dir.str() + "/" + c.name;
        Ref<MvMovie> movie = makeRef<MvMovie>(c.width, c.height, c.duration, ramp(c.width, c.height));
        Ref<KsError> error;
        ASSERT_TRUE(movie->writeToFile(path, KsDictionary{{MvMovieFlattenAttribute, true}}, &error))
            << (error ? error->description() : "");
        auto probe = vxtest::probeMovie(path);
        EXPECT_EQ(probe["width"], std::to_string(c.width)) << c.name;
        EXPECT_EQ(probe["height"], std::to_string(c.height)) << c.name;
        EXPECT_EQ(probe["nb_read_frames"], c.frames) << c.name;
        EXPECT_EQ(probe["format_name"].rfind(c.container, 0), 0u) << c.name;
        EXPECT_NEAR(std::atof(probe["duration"].c_str()), std::atof(c.frames) / 30.0, 0.05) << c.name;
        EXPECT_TRUE(probe["codec_name"] == "h264" || probe["codec_name"] == "mpeg4") << probe["codec_name"];
    }
    // The pixels survive the encoder within its loss: frame 10 at a third of a second.
    const std::vector<unsigned char> frame = vxtest::decodeFrame(dir.str() + "/a.mp4", 10);
    ASSERT_EQ(frame.size(), 64u * 48u * 3u);
    const unsigned char* mid = frame.data() + (24 * 64 + 32) * 3;
    EXPECT_NEAR(mid[0], 40, 6);
    EXPECT_NEAR(mid[1], 33, 6);
    EXPECT_NEAR(mid[2], 40, 6);
}

// Encoding overlaps the drawing of the next frame: the frames are still drawn in order, each on
// the calling thread (whose GL context a renderer uses), and come out in order.
TEST(MvMovie, FramesAreDrawnInOrderOnTheCallingThread) {
    vxtest::TempDir dir;
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<uint64_t> order;
    bool elsewhere = false;
    Ref<MvMovie> movie = makeRef<MvMovie>(32, 32, 1.0, [&](uint64_t i, double, uint8_t* rgba, size_t row) {
        order.push_back(i);
        elsewhere |= std::this_thread::get_id() != caller;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                uint8_t* p = rgba + y * row + x * 4;
                p[0] = p[1] = p[2] = static_cast<uint8_t>(i * 8);
                p[3] = 255;
            }
        return true;
    });
    const std::string path = dir.str() + "/order.mp4";
    ASSERT_TRUE(movie->writeToFile(path, KsDictionary(), nullptr));
    EXPECT_FALSE(elsewhere);
    ASSERT_EQ(order.size(), 30u);
    for (uint64_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
    // The grey steps by 8 a frame: each decoded frame shows its own number.
    for (int k : {0, 1, 2, 17, 29}) {
        const std::vector<unsigned char> frame = vxtest::decodeFrame(path, k);
        ASSERT_EQ(frame.size(), 32u * 32u * 3u);
        EXPECT_NEAR(frame[(16 * 32 + 16) * 3], k * 8, 3) << k;
    }
}

// Pixels handed over by a frame source: BGRA rows with room past their end. Released, the rows are
// scribbled over, so that a frame read after its release shows in the file.
class HandedOverFrame : public KsObject {
public:
    HandedOverFrame(size_t bytes, std::vector<std::thread::id>* releases) : pixels(bytes), releases_(releases) {}
    ~HandedOverFrame() override {
        std::fill(pixels.begin(), pixels.end(), uint8_t(0x5a));
        releases_->push_back(std::this_thread::get_id());
    }
    std::vector<uint8_t> pixels;

private:
    std::vector<std::thread::id>* releases_;
};

// Frames handed over as BGRA encode to the very bytes of the same frames drawn as RGBA, whatever
// their row length and fourth byte, and each is released on the calling thread only once encoded.
TEST(MvMovie, HandedOverBGRAFramesEncodeAsTheSameFramesDrawnAsRGBA) {
    vxtest::TempDir dir;
    constexpr int w = 48, h = 32;
    // Colour that differs in every channel, frame and position; a random fourth byte.
    auto colour = [](uint64_t index, int x, int y, int channel) {
        const uint32_t v = uint32_t(x * 37 + y * 11 + channel * 71) ^ uint32_t(index * 2654435761u >> (8 * channel));
        return uint8_t(channel == 3 ? v * 193 : (v % 7 == 0 ? v * 13 : v));
    };
    const std::string drawnPath = dir.str() + "/drawn.mp4";
    ASSERT_TRUE(makeRef<MvMovie>(w, h, 1.0, [&](uint64_t i, double, uint8_t* rgba, size_t row) {
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            for (int c = 0; c < 4; ++c) rgba[y * row + x * 4 + c] = colour(i, x, y, c);
                    return true;
                })->writeToFile(drawnPath, KsDictionary(), nullptr));
    auto contents = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (size_t padding : {size_t(0), size_t(20)}) {
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<std::thread::id> releases;
        const size_t row = w * 4 + padding;
        const std::string path = dir.str() + "/handed" + std::to_string(padding) + ".mp4";
        Ref<MvMovie> movie = makeRef<MvMovie>(w, h, 1.0, [&](uint64_t i, double, MvMovie::FramePixels* pixels) {
            Ref<HandedOverFrame> frame = makeRef<HandedOverFrame>(row * h, &releases);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 4; ++c)
                        frame->pixels[y * row + x * 4 + c] =
                            c < 3 ? colour(i, x, y, 2 - c) : uint8_t(~colour(i, x, y, 3));
            pixels->bgra = frame->pixels.data();
            pixels->bytesPerRow = row;
            pixels->owner = std::move(frame);
            return true;
        });
        Ref<KsError> error;
        ASSERT_TRUE(movie->writeToFile(path, KsDictionary(), &error)) << (error ? error->description() : "");
        EXPECT_EQ(releases.size(), 30u) << padding;
        EXPECT_EQ(std::count(releases.begin(), releases.end(), caller), 30) << padding;
        EXPECT_TRUE(contents(path) == contents(drawnPath)) << padding;
    }
}

TEST(MvMovie, FlattenPutsTheIndexFirst) {
    vxtest::TempDir dir;
    for (bool flatten : {true, false}) {
        const std::string path = dir.str() + (flatten ? "/flat.mp4" : "/plain.mp4");
        Ref<MvMovie> movie = makeRef<MvMovie>(16, 16, 0.2, ramp(16, 16));
        ASSERT_TRUE(movie->writeToFile(path, KsDictionary{{MvMovieFlattenAttribute, flatten}}, nullptr));
        std::ifstream in(path, std::ios::binary);
        std::string head(4096, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        const size_t moov = head.find("moov"), mdat = head.find("mdat");
        ASSERT_NE(mdat, std::string::npos);
        EXPECT_EQ(moov != std::string::npos && moov < mdat, flatten);
    }
}

TEST(MvMovie, AStopRequestFinishesAPlayableMovieOfTheFramesSoFar) {
    vxtest::TempDir dir;
    struct Case {
        uint64_t stopBefore;  // the frame before which the stop is requested
        const char* frames;
    } cases[] = {{7, "7"}, {0, "1"}, {1000, "30"}};
    for (const Case& c : cases) {
        const std::string path = dir.str() + "/stop" + std::to_string(c.stopBefore) + ".mp4";
        uint64_t drawn = 0;
        MvMovie::FrameFunction frames = ramp(16, 16);
        Ref<MvMovie> movie = makeRef<MvMovie>(16, 16, 1.0, [&](uint64_t i, double t, uint8_t* rgba, size_t row) {
            ++drawn;
            return frames(i, t, rgba, row);
        });
        movie->setStopRequest([&] { return drawn >= c.stopBefore; });
        Ref<KsError> error;
        ASSERT_TRUE(movie->writeToFile(path, KsDictionary{{MvMovieFlattenAttribute, true}}, &error))
            << (error ? error->description() : "");
        auto probe = vxtest::probeMovie(path);
        EXPECT_EQ(probe["nb_read_frames"], c.frames) << c.stopBefore;
        EXPECT_NEAR(std::atof(probe["duration"].c_str()), std::atof(c.frames) / 30.0, 0.05) << c.stopBefore;
    }
}

TEST(MvMovie, RefusesWhatItCannotWrite) {
    vxtest::TempDir dir;
    struct Case {
        int width, height;
        double duration;
        std::string path;
        bool drawable;
    } cases[] = {
        {0, 16, 1, dir.str() + "/a.mp4", true},       {16, 16, 0, dir.str() + "/b.mp4", true},
        {15, 16, 1, dir.str() + "/c.mp4", true},      {16, 16, 1, "", true},
        {16, 16, 1, dir.str() + "/none/d.mp4", true}, {16, 16, 1, dir.str() + "/e.mp4", false},
    };
    for (const Case& c : cases) {
        Ref<MvMovie> movie = makeRef<MvMovie>(c.width, c.height, c.duration,
                                              [&](uint64_t, double, uint8_t*, size_t) { return c.drawable; });
        Ref<KsError> error;
        EXPECT_FALSE(movie->writeToFile(c.path, KsDictionary(), &error)) << c.path;
        EXPECT_TRUE(error) << c.path;
    }
    // A frame source whose frame fails, or hands over no pixels or rows too short.
    std::vector<uint8_t> rows(16 * 64 * 4);
    struct Handed {
        bool drawn;
        const uint8_t* bgra;
        size_t bytesPerRow;
        const char* message;
    } handed[] = {
        {false, rows.data(), 64, "Frame 0 could not be drawn"},
        {true, nullptr, 64, "Frame 0 has no pixels of 16x16"},
        {true, rows.data(), 63, "Frame 0 has no pixels of 16x16"},
    };
    for (const Handed& c : handed) {
        const std::string path = dir.str() + "/handed.mp4";
        Ref<MvMovie> movie = makeRef<MvMovie>(16, 16, 1, [&](uint64_t, double, MvMovie::FramePixels* pixels) {
            pixels->bgra = c.bgra;
            pixels->bytesPerRow = c.bytesPerRow;
            return c.drawn;
        });
        Ref<KsError> error;
        EXPECT_FALSE(movie->writeToFile(path, KsDictionary(), &error)) << c.message;
        ASSERT_TRUE(error) << c.message;
        EXPECT_EQ(error->description(), c.message);
        EXPECT_FALSE(std::filesystem::exists(path)) << c.message;
    }
    Ref<KsError> error;
    EXPECT_FALSE(MvMovie::createWithDataReference(MvDataReference{{}, "x.nothing", std::nullopt}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), "No movie importer for files of type \"nothing\"");
}

// The temporaries of earlier writes of the same path that were killed, unchanged for an hour, go
// when the path is written again; a fresh one (a write still running) and other names stay.
TEST(MvMovie, AWriteRemovesWhatKilledWritesOfItsPathLeft) {
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/out.mp4";
    struct Leftover {
        const char* name;
        bool old, removed;
    } leftovers[] = {
        {".out.mp4.Ab12Cd", true, true},
        {".out.mp4.Zz99Yy", true, true},
        {".out.mp4.Fresh1", false, false},
        {".other.mp4.Ab12Cd", true, false},
    };
    for (const Leftover& l : leftovers) {
        const std::string at = dir.str() + "/" + l.name;
        vxtest::writeFile(at, l.old ? "partial movie" : "");
        if (l.old) {
            const auto then = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
            std::filesystem::last_write_time(at, then);
        }
    }
    ASSERT_TRUE(makeRef<MvMovie>(16, 16, 0.1, ramp(16, 16))->writeToFile(path, KsDictionary(), nullptr));
    for (const Leftover& l : leftovers)
        EXPECT_EQ(std::filesystem::exists(dir.str() + "/" + l.name), !l.removed) << l.name;
    EXPECT_TRUE(std::filesystem::exists(path));
}

// A write that fails part way, whether the frames stop or the disk fills, leaves the movie that was
// at the path as it was, and no temporary file beside it.
TEST(MvMovie, AFailedWriteKeepsTheMovieAtThePath) {
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/kept.mp4";
    ASSERT_TRUE(makeRef<MvMovie>(32, 32, 0.5, ramp(32, 32))->writeToFile(path, KsDictionary(), nullptr));
    auto contents = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = contents();
    ASSERT_FALSE(before.empty());
    auto onlyTheMovie = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.str()))
            names.push_back(entry.path().filename().string());
        return names == std::vector<std::string>{"kept.mp4"};
    };

    // The frames stop after the header was written.
    MvMovie::FrameFunction stops = [](uint64_t index, double, uint8_t* rgba, size_t bytesPerRow) {
        std::memset(rgba, 90, bytesPerRow * 64);
        return index < 20;
    };
    Ref<KsError> error;
    EXPECT_FALSE(makeRef<MvMovie>(64, 64, 2.0, stops)->writeToFile(path, KsDictionary(), &error));
    EXPECT_TRUE(error);
    EXPECT_EQ(contents(), before);
    EXPECT_TRUE(onlyTheMovie());

    // The disk fills: a child limited to a few kilobytes per file writes a movie far larger.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {16 << 10, 16 << 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        MvMovie::FrameFunction noise = [](uint64_t index, double, uint8_t* rgba, size_t bytesPerRow) {
            for (size_t i = 0; i < bytesPerRow * 128; ++i) rgba[i] = uint8_t((i * 2654435761u + index * 977) >> 13);
            return true;
        };
        Ref<KsError> childError;
        const bool wrote = makeRef<MvMovie>(128, 128, 1.0, noise)->writeToFile(path, KsDictionary(), &childError);
        _exit(!wrote && childError ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write past the size limit reported success";
    EXPECT_EQ(contents(), before);
    EXPECT_TRUE(onlyTheMovie());
}
