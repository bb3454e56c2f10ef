/*
 * Draws sprites, billboards, a cube and lines while the GL context already holds a host program's
 * client arrays, and checks that neither side disturbs the other. Each case gets a fresh scene,
 * then the host arrays are enabled, a state snapshot is taken and the frame is rendered. Comparing
 * snapshots shows whether the host's state survived, and the pixels show whose arrays were drawn.
 * Each case runs without and with an array buffer bound.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "VisualTestSupport.h"
#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "patches/visual/VXBillboard.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXCube.h"
#include "patches/visual/VXLines.h"
#include "patches/visual/VXSprite.h"

namespace {

using vxtest::RGBA;
using vxtest::VisualScene;

class VisualClientArrays : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

Ref<VXImage> whiteImage() {
    Ref<VXImagePixelBuffer> buffer =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), 2, 2, nullptr);
    if (!buffer || !buffer->beginUpdateBuffer(false)) return nullptr;
    // Each row is filled by itself, 2 pixels × 4 bytes = 8, because rows lie bytesPerRow apart.
    // All bytes are 255, so the channel order doesn't matter and the image is opaque white.
    for (int y = 0; y < 2; ++y)
        std::memset(static_cast<uint8_t*>(buffer->baseAddress()) + y * buffer->bytesPerRow(), 255, 8);
    buffer->endUpdateBuffer(true);
    return VXImage::makeWithImageBuffer(buffer.get(), nullptr);
}

KsValue imageValue(const Ref<VXImage>& image) { return KsValue(Ref<KsObject>(image)); }

// The host's arrays: green colours and far-off vertices, enough of them for any patch's draw, so
// that a patch drawing through them shows in the frame instead of reading past them.
struct HostArrays {
    GLfloat vertices[16 * 3];
    GLfloat normals[16 * 3];
    GLfloat colors[16 * 4];
    GLfloat coords[2][16 * 2];
    HostArrays() {
        for (int i = 0; i < 16; ++i) {
            // The vertices all lie at one point, so a shape built from them has no area. A patch
            // that borrowed these positions would leave the frame dark and fail the lit count.
            for (int k = 0; k < 3; ++k) vertices[i * 3 + k] = 50, normals[i * 3 + k] = 0;
            const GLfloat green[4] = {0, 1, 0, 1};
            std::memcpy(colors + i * 4, green, sizeof green);
            for (auto& c : coords) c[i * 2] = c[i * 2 + 1] = 0.5f;
        }
    }
};

// Enables the host's arrays on `c`, optionally with an array buffer bound, which turns any client
// pointer into an offset into that buffer.
GLuint enableHostArrays(ZGLContextObj c, const HostArrays& host, bool buffer) {
    // These are direct GL calls, so the context is locked around them and unlocked before the
    // function returns.
    ZGLLockContext(c);
    glEnableClientState(GL_VERTEX_ARRAY);
    // A stride of 12 and one of 0 both mean three packed floats, but GL keeps the number it was
    // given, so putting back an equivalent layout is not the same as putting back the state.
    glVertexPointer(3, GL_FLOAT, 12, host.vertices);
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, 0, host.normals);
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_FLOAT, 0, host.colors);
    for (GLenum unit : {GL_TEXTURE0, GL_TEXTURE1}) {
        glClientActiveTexture(unit);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 8, host.coords[unit - GL_TEXTURE0]);
    }
    // A draw that sets texture coordinates without choosing a unit first would change unit 1's
    // array.
    glClientActiveTexture(GL_TEXTURE1);  // left on unit 1 by the host
    GLuint name = 0;
    // The buffer is bound after the pointer calls because GL ties a pointer to the buffer bound
    // when it is set. The host's arrays thus stay in client memory, and only pointers set later
    // are read as offsets. The name stays 0 when no buffer is asked for.
    if (buffer) {
        glGenBuffers(1, &name);
        glBindBuffer(GL_ARRAY_BUFFER, name);
        const std::vector<GLfloat> zeros(64, 0.f);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(zeros.size() * sizeof(GLfloat)), zeros.data(), GL_STATIC_DRAW);
    }
    ZGLUnlockContext(c);
    return name;
}

// Every patch that draws from client arrays leaves the host's arrays (enables, pointers, formats,
// client unit and array buffer) as it found them, and draws from its own arrays only: no host
// colour reaches the frame, and the patch's own pixels do.
TEST_F(VisualClientArrays, DrawingPatchesLeaveTheHostsArraysAndDrawFromTheirOwn) {
    const Ref<VXImage> white = whiteImage();
    ASSERT_TRUE(white);
    struct Case {
        const char* name;
        std::function<void(VisualScene&)> add;
        int x, y;  // a pixel the patch lights, when there is one to name
    };
    // The entries marked [&] borrow `white` by reference, so they can run only within this test.
    // (16, 16) is the middle of the 32 × 32 frame; −1 matches no pixel, so the line cases rely on
    // the lit count alone.
    const Case cases[] = {
        {"sprite", [](VisualScene& s) { s.add<VXSprite>()->inputColor->setRGBA(1, 0, 0, 1); }, 16, 16},
        {"masked sprite",
         [&](VisualScene& s) {
             auto* sprite = s.add<VXSprite>();
             sprite->inputColor->setRGBA(1, 0, 0, 1);
             sprite->inputImage->setImageValue(imageValue(white));
             sprite->inputMask->setImageValue(imageValue(white));
         },
         16, 16},
        {"billboard",
         [&](VisualScene& s) {
             auto* billboard = s.add<VXBillboard>();
             billboard->inputColor->setRGBA(1, 0, 0, 1);
             billboard->inputImage->setImageValue(imageValue(white));
         },
         16, 16},
        {"masked billboard",
         [&](VisualScene& s) {
             auto* billboard = s.add<VXBillboard>();
             billboard->inputColor->setRGBA(1, 0, 0, 1);
             billboard->inputImage->setImageValue(imageValue(white));
             billboard->inputMask->setImageValue(imageValue(white));
         },
         16, 16},
        {"cube",
         [](VisualScene& s) {
             // With all six faces red, the middle pixel is red whichever face is seen there.
             auto* cube = s.add<VXCube>();
             for (auto* color : {cube->inputColorFront, cube->inputColorBack, cube->inputColorLeft,
                                 cube->inputColorRight, cube->inputColorTop, cube->inputColorBottom})
                 color->setRGBA(1, 0, 0, 1);
         },
         16, 16},
        {"line",
         [](VisualScene& s) {
             auto* line = s.add<VXLine>();
             line->inputStartColor->setRGBA(1, 0, 0, 1);
             line->inputEndColor->setRGBA(1, 0, 0, 1);
             line->inputLineWidth->setDoubleValue(3);
         },
         -1, -1},
        {"lines", [](VisualScene& s) { s.add<VXLines>(); }, -1, -1},
    };
    // GL keeps the addresses of these arrays, not copies, so they must outlive every render in the
    // loops.
    const HostArrays host;
    for (const Case& c : cases)
        for (const bool buffer : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (buffer ? " with an array buffer bound" : ""));
            VisualScene scene(32, 32);
            scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
            c.add(scene);
            ASSERT_TRUE(scene.renderer());
            // The order matters: the renderer exists already, the host's arrays come next, and the
            // snapshot follows, so that it records them as the state to be kept.
            const GLuint name = enableHostArrays(scene.platform(), host, buffer);
            vxtest::GLStateSnapshot before(scene.platform());
            ASSERT_TRUE(scene.render());
            EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(scene.platform())), "");
            int lit = 0, green = 0;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) {
                    const RGBA p = scene.pixel(x, y);
                    // Host green is (0, 255, 0). Asking for low red as well keeps white or yellow
                    // pixels of a patch from being counted as the host's.
                    green += p[1] > 128 && p[0] < 64;
                    // Any bright channel counts, since the lines case keeps its default colours.
                    lit += p[0] > 128 || p[1] > 128 || p[2] > 128;
                    if (x == c.x && y == c.y) {
                        EXPECT_GT(p[0], 128) << "at (" << x << ", " << y << ")";
                    }
                }
            EXPECT_EQ(green, 0) << "a host colour reached the frame";
            EXPECT_GT(lit, 0) << "the patch drew";
            // The render has to leave the buffer bound, so the test unbinds and deletes it, but
            // only after the comparison. Runs without a buffer have the name 0 and skip this.
            if (name) {
                ZGLLockContext(scene.platform());
                glBindBuffer(GL_ARRAY_BUFFER, 0);
                glDeleteBuffers(1, &name);
                ZGLUnlockContext(scene.platform());
            }
        }
}

}  // namespace
