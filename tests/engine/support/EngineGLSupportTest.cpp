// The drawing tests' own support: read-back, the call recorder and the worker-thread helper must
// be right before anything is proved with them.
#include <thread>

#include <gtest/gtest.h>

#include "tests/engine/support/GLCallRecorder.h"
#include "tests/engine/support/OffscreenGL.h"
#include "tests/engine/support/WorkerThread.h"

using namespace vxtest;

// The scissor covers columns 6 to 7 and rows 1 to 3 of an 8 x 4 drawable. Blue at (5, 2) and (7,
// 0) next to red at (6, 1) shows that rows count from the bottom and that the axes are not
// swapped.
TEST(EngineGLSupport, ReadsBackTheClearColourAndAScissoredRectangleWhereItWasDrawn) {
    OffscreenGL gl(8, 4);
    ASSERT_TRUE(gl.ready()) << gl.failure();
    gl.clear(0, 0, 1, 1);
    glEnable(GL_SCISSOR_TEST);
    glScissor(6, 1, 2, 3);
    // An alpha of 0.5 is 127.5 in eight bits and may round either way, hence the tolerance of 1
    // below.
    glClearColor(1, 0, 0, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    std::vector<uint32_t> pixels = gl.readPixels();
    ASSERT_EQ(pixels.size(), 32u);
    EXPECT_EQ(gl.pixel(0, 0), rgba(0, 0, 255, 255)) << pixelText(gl.pixel(0, 0));
    EXPECT_EQ(gl.pixel(5, 2), rgba(0, 0, 255, 255));
    EXPECT_TRUE(pixelsNear(gl.pixel(6, 1), rgba(255, 0, 0, 128), 1)) << pixelText(gl.pixel(6, 1));
    // Index 3 * 8 + 7 = 31 is the last of the 32 pixels, the top right corner.
    EXPECT_TRUE(pixelsNear(pixels[3 * 8 + 7], rgba(255, 0, 0, 128), 1));
    EXPECT_EQ(gl.pixel(7, 0), rgba(0, 0, 255, 255));
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

TEST(EngineGLSupport, ReadBackLeavesThePackStateAsFound) {
    OffscreenGL gl(3, 3);
    ASSERT_TRUE(gl.ready()) << gl.failure();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // A row length of 7 on a drawable 3 pixels wide would put pixel (2, 2) at index 2 * 7 + 2 =
    // 16, beyond the 9 pixels read. The right colour below shows that read-back uses its own
    // layout.
    glPixelStorei(GL_PACK_ROW_LENGTH, 7);
    gl.clear(0, 1, 0, 1);
    EXPECT_EQ(gl.pixel(2, 2), rgba(0, 255, 0, 255));
    GLint alignment = 0, rowLength = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
    EXPECT_EQ(alignment, 1);
    EXPECT_EQ(rowLength, 7);
}

TEST(EngineGLSupport, SharingContextsSeeEachOthersObjects) {
    GLuint texture = 0;
    {
        OffscreenGL first(4, 4);
        ASSERT_TRUE(first.ready()) << first.failure();
        glGenTextures(1, &texture);
        // A generated name becomes a texture only when first bound; without this glIsTexture would
        // be false in every context.
        glBindTexture(GL_TEXTURE_2D, texture);
        glBindTexture(GL_TEXTURE_2D, 0);
        OffscreenGL second(4, 4, first.context());
        ASSERT_TRUE(second.ready()) << second.failure();
        EXPECT_TRUE(ZGLAreContextsShared(first.context(), second.context()));
        // Asked of `second`, the context locked last; the same question further down goes to
        // `alone`.
        EXPECT_TRUE(glIsTexture(texture));
        OffscreenGL alone(4, 4);
        ASSERT_TRUE(alone.ready()) << alone.failure();
        EXPECT_FALSE(ZGLAreContextsShared(first.context(), alone.context()));
        EXPECT_FALSE(glIsTexture(texture));
    }
}

TEST(EngineGLSupport, RecorderSeesCallsWithTheirArgumentsAndStillMakesThem) {
    OffscreenGL gl(4, 4);
    ASSERT_TRUE(gl.ready()) << gl.failure();
    GLuint buffer = 0;
    // Made before the recorder, so glGenBuffers is missing from the expected names.
    glGenBuffers(1, &buffer);
    {
        GLCallRecorder calls;
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        const float data[4] = {1, 2, 3, 4};
        glBufferData(GL_ARRAY_BUFFER, sizeof data, data, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        ASSERT_EQ(calls.names(), (std::vector<std::string>{"glBindBuffer", "glBufferData", "glBindBuffer"}));
        EXPECT_EQ(calls.callsOf("glBindBuffer")[0].arguments, (std::vector<double>{GL_ARRAY_BUFFER, double(buffer)}));
        // Argument 1 is the size in bytes: four floats of 4 bytes.
        EXPECT_EQ(calls.callsOf("glBufferData")[0].arguments[1], 16.0);
        EXPECT_EQ(calls.callsOf("glBindBuffer")[1].arguments[1], 0.0);
        calls.clear();
        EXPECT_EQ(calls.count("glBindBuffer"), 0u);
    }
    GLint size = 0;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // Asks OpenGL itself once the recorder is gone: a size of 16 proves that the recorded upload
    // was really made.
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 16);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Gone with the recorder: a later recorder starts empty and an unrecorded call leaves no trace.
    GLCallRecorder later;
    glDeleteBuffers(1, &buffer);
    // Not among the recorded functions, so it must not show up in the names.
    glFlush();
    EXPECT_EQ(later.names(), std::vector<std::string>{"glDeleteBuffers"});
}

// The probe writes down the thread that runs its destructor. Its only reference is moved into the
// helper, so the release there is the last one.
TEST(EngineGLSupport, WorkerThreadDropsTheLastReferenceOnAnotherThread) {
    struct Probe : KsObject {
        std::thread::id* diedOn;
        explicit Probe(std::thread::id* where) : diedOn(where) {}
        ~Probe() override { *diedOn = std::this_thread::get_id(); }
    };
    // A default id stands for no thread, so the comparison with `worker` also fails if the probe
    // is still alive when the helper returns.
    std::thread::id diedOn;
    Ref<Probe> probe = makeRef<Probe>(&diedOn);
    std::thread::id worker = releaseOnWorkerThread(std::move(probe));
    EXPECT_EQ(probe, nullptr);
    EXPECT_EQ(diedOn, worker);
    EXPECT_NE(diedOn, std::this_thread::get_id());
}
