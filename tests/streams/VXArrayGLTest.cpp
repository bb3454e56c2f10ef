// Arrays in OpenGL on llvmpipe: host arrays bound as client arrays and drawn (every element type
// OpenGL takes, normals of three and four components, indices, point sprites), buffer objects
// (host copy on demand, the render bracket, a buffer that cannot be mapped, drawing from the
// buffer) and 3-D textures (shape checks, parameters, uploads read back, binding on a texture
// unit). Every test checks that the context's state is as it found it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "platform/Ks/core/KsException.h"
#include "render/VXZGLContext.h"
#include "streams/VXArrayBinding.h"
#include "streams/VXArrayBufferObject.h"
#include "streams/VXArrayTexture3D.h"
#include "tests/support/Exceptions.h"
#include "tests/support/GLStateSnapshot.h"
#include "tests/support/GLTestSupport.h"

namespace {

using vxtest::GLStateSnapshot;

// Side of the square render target and viewport in pixels; a draw that covers all of it colours 8
// * 8 = 64 pixels.
constexpr int kSize = 8;

// The size test comes first because the subtraction is unsigned and would wrap when `text` is the
// shorter one. Matching just the end lets a raised reason carry any text in front.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A host array of `values`, converted to the type.
Ref<VXArray> hostArray(const std::vector<double>& values, uint32_t elementSize, int32_t type) {
    // Six values at element size 2 make three elements. The loop below writes every value, so the
    // number of values must be a multiple of elementSize, or it would run past the elements made
    // here.
    Ref<VXArray> a = VXArray::make(values.size() / elementSize, elementSize, type);
    for (size_t i = 0; i < values.size(); ++i) {
        switch (type) {
            case kVXArrayTypeFloat: a->data<float>()[i] = float(values[i]); break;
            case kVXArrayTypeDouble: a->data<double>()[i] = values[i]; break;
            case kVXArrayTypeSInt16: a->data<int16_t>()[i] = int16_t(values[i]); break;
            case kVXArrayTypeSInt32: a->data<int32_t>()[i] = int32_t(values[i]); break;
            case kVXArrayTypeUInt32: a->data<uint32_t>()[i] = uint32_t(values[i]); break;
            case kVXArrayTypeUInt8: a->data<uint8_t>()[i] = uint8_t(values[i]); break;
            // A type without a case keeps whatever contents make() gave the array.
            default: break;
        }
    }
    return a;
}

// One triangle that covers the whole viewport.
const std::vector<double> kCovering = {-1, -1, 3, -1, -1, 3};

// Gives each test its own root context and a small offscreen framebuffer, and compares the
// context's state after the test with a snapshot from before it. A test must therefore put back
// whatever it changes by direct OpenGL calls, or TearDown() reports the difference.
class ArrayGLTest : public ::testing::Test {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        root = VXZGLContext::createUniqueContextWithOptions(nullptr);
        ASSERT_TRUE(root);
        context = root->minimalSharedContextForCurrentThread();
        ASSERT_TRUE(context);
        ZGLLockContext(context->ZGLContext());
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(1, &renderbuffer);
        // The old bindings and viewport are read before the test's own replace them; TearDown()
        // needs them to put the context back.
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousFramebuffer);
        glGetIntegerv(GL_RENDERBUFFER_BINDING, &previousRenderbuffer);
        glGetIntegerv(GL_VIEWPORT, previousViewport);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
        glViewport(0, 0, kSize, kSize);
        ZGLUnlockContext(context->ZGLContext());
        // Taken last, so that the test's framebuffer, renderbuffer and viewport are part of the
        // state that tests must leave behind.
        before = std::make_unique<GLStateSnapshot>(context->ZGLContext());
    }
    void TearDown() override {
        // Google Test runs TearDown() even when a fatal assertion ended SetUp() early. No snapshot
        // then means that the context may be null as well, so nothing below may run.
        if (!before) return;
        // The comparison has to come before the clean-up, whose own rebinding would otherwise show
        // up as differences.
        EXPECT_EQ(before->differencesFrom(GLStateSnapshot(context->ZGLContext())), "");
        ZGLLockContext(context->ZGLContext());
        // The old objects are bound again before the test's are deleted, since deleting a bound
        // framebuffer or renderbuffer resets that binding to zero.
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
        glBindRenderbuffer(GL_RENDERBUFFER, GLuint(previousRenderbuffer));
        glViewport(previousViewport[0], previousViewport[1], previousViewport[2], previousViewport[3]);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &renderbuffer);
        ZGLUnlockContext(context->ZGLContext());
    }

    // Clears to black, runs `draw` with a colour, and answers the pixels as RGBA bytes.
    std::vector<uint8_t> render(const std::function<void()>& draw, float r = 1, float g = 0, float b = 0) {
        // The context stays locked from here to the end of the read, so `draw` runs with the lock
        // held, and the drawing and binding helpers it calls run under it too.
        ZGLLockContext(context->ZGLContext());
        GLfloat clear[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        // The clear colour goes back as soon as the clear is done, so `draw` and the later state
        // comparison see the value the context had.
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
        glColor4f(r, g, b, 1);
        draw();
        // Opaque white is OpenGL's initial current colour, so it is set without having been read
        // beforehand.
        glColor4f(1, 1, 1, 1);
        std::vector<uint8_t> pixels(kSize * kSize * 4);
        GLint alignment = 4;
        glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
        // Alignment 1 packs the rows without padding, so the read fills exactly 8 * 8 * 4 = 256
        // bytes whatever alignment the context had. The old value is put back after the read.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        ZGLUnlockContext(context->ZGLContext());
        return pixels;
    }
    static int pixelsOf(const std::vector<uint8_t>& pixels, uint8_t r, uint8_t g, uint8_t b) {
        int n = 0;
        // Each matching pixel adds 1. The step of 4 passes over alpha, which is not compared, so a
        // pixel with the right colour counts whatever its alpha.
        for (size_t i = 0; i < pixels.size(); i += 4) n += pixels[i] == r && pixels[i + 1] == g && pixels[i + 2] == b;
        return n;
    }
    // Binds the array as vertices, draws `mode` and unbinds.
    void drawVertices(VXArray* vertices, uint32_t mode = GL_TRIANGLES, VXArray* indices = nullptr) {
        // One saved state serves the bind and its unbind: the bind fills it with what it replaced,
        // and the unbind restores from it. Without `indices` the elements are drawn in their
        // stored order.
        VXArraySavedState saved;
        VXArrayBindToContext(vertices, context, GL_VERTEX_ARRAY, &saved);
        VXArrayDrawWithContext(vertices, context, mode, indices);
        VXArrayUnbindFromContext(vertices, context, GL_VERTEX_ARRAY, &saved);
    }

    Ref<VXZGLContext> root;
    // A plain pointer got from `root` for the thread that runs the test; `root` is the reference
    // that the fixture holds, so it has to outlive every use of this one.
    VXZGLContext* context = nullptr;
    GLuint framebuffer = 0, renderbuffer = 0;
    GLint previousFramebuffer = 0, previousRenderbuffer = 0, previousViewport[4] = {};
    std::unique_ptr<GLStateSnapshot> before;
};

TEST_F(ArrayGLTest, VerticesOfEveryTypeOpenGLTakesAreDrawnAsTheyAre) {
    for (int32_t type : {kVXArrayTypeFloat, kVXArrayTypeDouble, kVXArrayTypeSInt16, kVXArrayTypeSInt32}) {
        // The coordinates are small whole numbers, so the integer types hold them exactly and all
        // four types describe the same triangle. Its long edge runs along x + y = 2, through the
        // corner (1, 1) of the viewport, so all 64 pixels must turn red.
        Ref<VXArray> vertices = hostArray(kCovering, 2, type);
        auto pixels = render([&] { drawVertices(vertices.get()); });
        EXPECT_EQ(pixelsOf(pixels, 255, 0, 0), kSize * kSize) << StringFromArrayType(type);
    }
}

TEST_F(ArrayGLTest, RefusedBindsChangeNothing) {
    struct Case {
        int32_t type;
        uint32_t elementSize;
        uint32_t clientState;
    } cases[] = {
        {kVXArrayTypeUInt8, 2, GL_VERTEX_ARRAY},   // vertices take no unsigned bytes
        {kVXArrayTypeSInt64, 2, GL_VERTEX_ARRAY},  // no 64-bit integers anywhere
        {kVXArrayTypeBoolean, 4, GL_COLOR_ARRAY},  //
        {kVXArrayTypePointer, 2, GL_TEXTURE_COORD_ARRAY},
        {kVXArrayTypeFloat, 1, GL_VERTEX_ARRAY},     // vertices have 2 to 4 components
        {kVXArrayTypeFloat, 2, GL_NORMAL_ARRAY},     // normals 3, or 4 with the last skipped
        {kVXArrayTypeFloat, 2, GL_COLOR_ARRAY},      // colours 3 or 4
        {kVXArrayTypeFloat, 3, GL_EDGE_FLAG_ARRAY},  // not a state arrays bind to
    };
    for (const Case& c : cases) {
        Ref<VXArray> a = VXArray::make(3, c.elementSize, c.type);
        VXArraySavedState saved;
        // The bind must raise, and raise the state error in particular. No unbind follows, because
        // a refused bind has nothing to undo.
        EXPECT_TRUE(endsWith(reasonOf([&] { VXArrayBindToContext(a.get(), context, c.clientState, &saved); }),
                             "Inconsistent state"))
            << StringFromArrayType(c.type) << " " << c.elementSize;
        // Compared after each case and not just in TearDown(), so that a change left behind is
        // reported with the type that caused it.
        EXPECT_EQ(before->differencesFrom(GLStateSnapshot(context->ZGLContext())), "") << StringFromArrayType(c.type);
    }
}

// Lit by a light along +z: a triangle whose normals all face the light is white everywhere; a
// normal read from the wrong place darkens the pixels near its vertex.
TEST_F(ArrayGLTest, NormalsOfThreeAndFourComponentsAreReadPerElement) {
    for (uint32_t elementSize : {3u, 4u}) {
        std::vector<double> normals;
        for (int v = 0; v < 3; ++v) {
            normals.insert(normals.end(), {0, 0, 1});
            // The 7 exposes a wrong stride: read as packed triples, the values 0 0 1 7 0 0 1 7 0
            // would give (7, 0, 0) as the second normal, which is at right angles to the light and
            // leaves its vertex black.
            if (elementSize == 4) normals.push_back(7);  // skipped
        }
        Ref<VXArray> vertices = hostArray(kCovering, 2, kVXArrayTypeFloat);
        Ref<VXArray> normalArray = hostArray(normals, elementSize, kVXArrayTypeFloat);
        auto pixels = render(
            [&] {
                // A fourth component of 0 in the position makes the light directional, so each
                // point of the triangle is lit from +z alike.
                const GLfloat direction[4] = {0, 0, 1, 0}, white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
                // The pushed groups hold the light, material and enable settings made below, so
                // one glPopAttrib() brings them all back.
                glPushAttrib(GL_LIGHTING_BIT | GL_ENABLE_BIT);
                glEnable(GL_LIGHTING);
                glEnable(GL_LIGHT0);
                glLightfv(GL_LIGHT0, GL_POSITION, direction);
                glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
                glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
                glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
                // With the ambient terms black the diffuse term alone lights the triangle: a
                // normal of (0, 0, 1) gives a factor of 1, hence 255 in each channel.
                glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, black);
                VXArraySavedState saved;
                VXArrayBindToContext(normalArray.get(), context, GL_NORMAL_ARRAY, &saved);
                // The vertices are bound and unbound inside the normals' bracket, so the two saved
                // states nest and neither restore disturbs the other.
                drawVertices(vertices.get());
                VXArrayUnbindFromContext(normalArray.get(), context, GL_NORMAL_ARRAY, &saved);
                glPopAttrib();
            },
            1, 1, 1);
        EXPECT_EQ(pixelsOf(pixels, 255, 255, 255), kSize * kSize) << "element size " << elementSize;
    }
}

TEST_F(ArrayGLTest, BindingTwiceLeavesTheSecondStateUnchangedAndTheUnbindsRestoreTheFirstArray) {
    Ref<VXArray> vertices = hostArray(kCovering, 2, kVXArrayTypeFloat);
    float own[6] = {};
    ZGLLockContext(context->ZGLContext());
    // A size of 3 and a stride of 12 differ from OpenGL's initial values and from the
    // two-component array bound next, so the final checks can tell a true restore from a reset.
    // Nothing is drawn from `own`; its address serves as a marker.
    glVertexPointer(3, GL_FLOAT, 12, own);
    ZGLUnlockContext(context->ZGLContext());
    VXArraySavedState first, second;
    VXArrayBindToContext(vertices.get(), context, GL_VERTEX_ARRAY, &first);
    VXArrayBindToContext(vertices.get(), context, GL_VERTEX_ARRAY, &second);
    EXPECT_TRUE(first.changed);
    // The second bind finds the array already in place, so it records no change, but it does
    // record that the client state was enabled.
    EXPECT_FALSE(second.changed);
    EXPECT_TRUE(second.enabled);
    // Unbinds go in the reverse order of the binds. This one must leave the array bound and
    // enabled, since that is the state the second bind found.
    VXArrayUnbindFromContext(vertices.get(), context, GL_VERTEX_ARRAY, &second);
    ZGLLockContext(context->ZGLContext());
    void* pointer = nullptr;
    glGetPointerv(GL_VERTEX_ARRAY_POINTER, &pointer);
    EXPECT_EQ(pointer, vertices->array());
    EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY));
    ZGLUnlockContext(context->ZGLContext());
    VXArrayUnbindFromContext(vertices.get(), context, GL_VERTEX_ARRAY, &first);
    ZGLLockContext(context->ZGLContext());
    GLint size = 0, stride = 0;
    glGetPointerv(GL_VERTEX_ARRAY_POINTER, &pointer);
    glGetIntegerv(GL_VERTEX_ARRAY_SIZE, &size);
    glGetIntegerv(GL_VERTEX_ARRAY_STRIDE, &stride);
    EXPECT_EQ(pointer, static_cast<void*>(own));
    EXPECT_EQ(size, 3);
    EXPECT_EQ(stride, 12);
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    // These are OpenGL's initial values for the vertex pointer. They replace the address of `own`,
    // which is a local and must not stay in the context after the test returns.
    glVertexPointer(4, GL_FLOAT, 0, nullptr);
    ZGLUnlockContext(context->ZGLContext());
}

TEST_F(ArrayGLTest, IndexedDrawingFromHostAndBufferIndices) {
    // Two triangles of a quad over the left half; the indices pick them out of five vertices.
    Ref<VXArray> vertices = hostArray({9, 9, -1, -1, 0, -1, 0, 1, -1, 1}, 2, kVXArrayTypeFloat);
    // Vertex 0 lies at (9, 9), outside the viewport, and no index names it. A draw that ignored
    // the indices or started at the wrong one would not fill the left half.
    std::vector<uint32_t> order = {1, 2, 3, 1, 3, 4};
    Ref<VXArray> hostIndices = hostArray(std::vector<double>(order.begin(), order.end()), 1, kVXArrayTypeUInt32);
    auto pixels = render([&] { drawVertices(vertices.get(), GL_TRIANGLES, hostIndices.get()); });
    // The quad spans x from -1 to 0 over the full height: 4 columns of 8 pixels, 32 in all.
    EXPECT_EQ(pixelsOf(pixels, 255, 0, 0), kSize * kSize / 2);
    Ref<VXArrayBufferObject> bufferIndices =
        VXArrayBufferObject::makeWithContext(context, GL_ELEMENT_ARRAY_BUFFER, 6, 1, kVXArrayTypeUInt32);
    ASSERT_TRUE(bufferIndices);
    ASSERT_TRUE(bufferIndices->beginRenderBuffer());
    // Between begin and end, array() is the place to write; the 24 bytes are in the buffer once
    // the bracket is closed.
    std::memcpy(bufferIndices->array(), order.data(), 6 * sizeof(uint32_t));
    bufferIndices->endRenderBuffer();
    // An update bracket drops the host copy: the indices come from the buffer.
    ASSERT_TRUE(bufferIndices->beginUpdateArray());
    bufferIndices->endUpdateArray();
    pixels = render([&] {
        VXArraySavedState saved;
        // Indices have no client state of their own, so 0 is passed. The index buffer has to stay
        // bound around the whole draw, which reads from it.
        VXArrayBindToContext(bufferIndices.get(), context, 0, &saved);
        drawVertices(vertices.get(), GL_TRIANGLES, bufferIndices.get());
        VXArrayUnbindFromContext(bufferIndices.get(), context, 0, &saved);
    });
    EXPECT_EQ(pixelsOf(pixels, 255, 0, 0), kSize * kSize / 2);
    // OpenGL takes indices of unsigned types only, so signed bytes must be refused with an error
    // before any drawing.
    Ref<VXArray> signedBytes = VXArray::make(6, 1, kVXArrayTypeSInt8);
    EXPECT_TRUE(
        endsWith(reasonOf([&] { VXArrayDrawWithContext(vertices.get(), context, GL_TRIANGLES, signedBytes.get()); }),
                 "Inconsistent state"));
}

TEST_F(ArrayGLTest, PointSpritesLeaveTheSpriteStateAsItWas) {
    Ref<VXArray> points = hostArray({0, 0, 0.5, 0.5}, 2, kVXArrayTypeFloat);
    // These factors differ from the initial (1, 0, 0), so a reset in place of a restore would
    // show. They are powers of two, which float holds exactly, so they can be compared for
    // equality.
    GLfloat attenuation[3] = {0.5f, 0.25f, 0.125f}, after[3] = {};
    ZGLLockContext(context->ZGLContext());
    glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
    ZGLUnlockContext(context->ZGLContext());
    auto pixels = render([&] {
        glPointSize(2);
        drawVertices(points.get(), GL_POINT_SPRITE);
        // A point size of 1 is OpenGL's initial value; it is put back here because the test, not
        // the draw, changed it.
        glPointSize(1);
    });
    EXPECT_GT(pixelsOf(pixels, 255, 0, 0), 0);
    ZGLLockContext(context->ZGLContext());
    EXPECT_FALSE(glIsEnabled(GL_POINT_SPRITE));
    // Starts at 1 so that a query that wrote nothing could not pass for the expected 0.
    GLint replace = 1;
    glGetTexEnviv(GL_POINT_SPRITE, GL_COORD_REPLACE, &replace);
    EXPECT_EQ(replace, 0);
    glGetFloatv(GL_POINT_DISTANCE_ATTENUATION, after);
    EXPECT_EQ(std::vector<float>(after, after + 3), std::vector<float>(attenuation, attenuation + 3));
    const GLfloat standard[3] = {1, 0, 0};
    // The test's own attenuation gives way to OpenGL's initial one, ready for the comparison in
    // TearDown().
    glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, standard);
    ZGLUnlockContext(context->ZGLContext());
}

TEST_F(ArrayGLTest, BufferObjectsCopyToTheHostOnDemandAndDrawFromTheBuffer) {
    Ref<VXArrayBufferObject> buffer =
        VXArrayBufferObject::makeWithContext(context, GL_ARRAY_BUFFER, 10, 3, kVXArrayTypeFloat);
    ASSERT_TRUE(buffer);
    // Ten elements of three 4-byte floats make 120 bytes.
    EXPECT_EQ(buffer->byteSize(), 120u);
    EXPECT_EQ(buffer->status(), kVXArrayNeverUpdated);
    ZGLLockContext(context->ZGLContext());
    GLint size = 0, previous = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previous);
    // The data goes in through OpenGL directly and not through the object, so array() can only
    // show it by fetching it from the buffer.
    glBindBuffer(GL_ARRAY_BUFFER, buffer->vertexBuffer());
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    std::vector<float> written(30);
    // Quarters are exact in float, from 0 up to 29 / 4 = 7.25, so the copy can be compared for
    // equality.
    for (int i = 0; i < 30; ++i) written[i] = float(i) / 4;
    glBufferSubData(GL_ARRAY_BUFFER, 0, 120, written.data());
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(previous));
    ZGLUnlockContext(context->ZGLContext());
    EXPECT_EQ(size, 120);
    float* copy = static_cast<float*>(buffer->array());
    ASSERT_TRUE(copy);
    EXPECT_EQ(std::vector<float>(copy, copy + 30), written);
    // A second call must hand out the same host copy instead of making another.
    EXPECT_EQ(buffer->array(), copy);
    ASSERT_TRUE(buffer->arrayRepresentation());
    EXPECT_EQ(buffer->arrayRepresentation()->size(), 10u);
    // The render bracket: a second begin is refused; what is written shows in the new host copy.
    ASSERT_TRUE(buffer->beginRenderBuffer());
    EXPECT_FALSE(buffer->beginRenderBuffer());
    // While the bracket is open the array representation is refused, though array() itself still
    // answers, with the memory to write to.
    EXPECT_TRUE(endsWith(reasonOf([&] { buffer->arrayRepresentation(); }), "Inconsistent state"));
    static_cast<float*>(buffer->array())[0] = 42;
    buffer->endRenderBuffer();
    // Closing the bracket is what moves the status from never updated to updated. The refused
    // second begin must not have closed or spoiled the first.
    EXPECT_EQ(buffer->status(), kVXArrayUpdated);
    EXPECT_EQ(static_cast<float*>(buffer->array())[0], 42);
    // The covering triangle from the buffer.
    Ref<VXArrayBufferObject> vertices =
        VXArrayBufferObject::makeWithContext(context, GL_ARRAY_BUFFER, 3, 2, kVXArrayTypeFloat);
    ASSERT_TRUE(vertices->beginRenderBuffer());
    for (int i = 0; i < 6; ++i) static_cast<float*>(vertices->array())[i] = float(kCovering[i]);
    vertices->endRenderBuffer();
    // Drawn in green, so the result cannot be mistaken for the default red of render().
    auto pixels = render([&] { drawVertices(vertices.get()); }, 0, 1, 0);
    EXPECT_EQ(pixelsOf(pixels, 0, 255, 0), kSize * kSize);
}

// E5: a buffer that cannot be mapped (here: mapped by someone else) has no host copy and refuses
// the render bracket, which stays open for a later try; nothing is read from or written to null.
TEST_F(ArrayGLTest, ABufferThatCannotBeMappedAnswersNoneAndRefusesTheBracket) {
    Ref<VXArrayBufferObject> buffer =
        VXArrayBufferObject::makeWithContext(context, GL_ARRAY_BUFFER, 4, 4, kVXArrayTypeFloat);
    ASSERT_TRUE(buffer);
    ZGLLockContext(context->ZGLContext());
    GLint previous = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previous);
    glBindBuffer(GL_ARRAY_BUFFER, buffer->vertexBuffer());
    // OpenGL refuses to map a buffer that is already mapped, so holding this mapping makes every
    // attempt by the object fail. The mapping belongs to the buffer and not to the binding, so it
    // lasts until glUnmapBuffer().
    ASSERT_TRUE(glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY));
    ZGLUnlockContext(context->ZGLContext());
    EXPECT_EQ(buffer->array(), nullptr);
    EXPECT_FALSE(buffer->arrayRepresentation());
    EXPECT_FALSE(buffer->beginRenderBuffer());
    // The refused begin leaves the status as it was.
    EXPECT_EQ(buffer->status(), kVXArrayNeverUpdated);
    ZGLLockContext(context->ZGLContext());
    // Bound again because the calls in between may have changed the binding, and glUnmapBuffer()
    // works on whatever buffer is bound.
    glBindBuffer(GL_ARRAY_BUFFER, buffer->vertexBuffer());
    glUnmapBuffer(GL_ARRAY_BUFFER);
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(previous));
    ZGLUnlockContext(context->ZGLContext());
    // With the foreign mapping gone the same object can open its bracket, which shows that the
    // earlier refusal did not leave it marked as open.
    EXPECT_TRUE(buffer->beginRenderBuffer());
    buffer->endRenderBuffer();
    EXPECT_NE(buffer->array(), nullptr);
}

TEST_F(ArrayGLTest, AWrappedBufferStartsUpdatedAndItsCallbackDisposesOfIt) {
    GLuint name = 0;
    ZGLLockContext(context->ZGLContext());
    glGenBuffers(1, &name);
    ZGLUnlockContext(context->ZGLContext());
    static int calls;
    // The counter is static, so the callback can use it without a capture. It also keeps its value
    // when the test is repeated in one process, hence the reset.
    calls = 0;
    Ref<VXArrayBufferObject> wrapped = VXArrayBufferObject::makeWithVertexBufferObject(
        name, [](void*, void*) { ++calls; }, nullptr, context, GL_ARRAY_BUFFER, 0, 1, kVXArrayTypeFloat);
    EXPECT_EQ(wrapped->status(), kVXArrayUpdated);
    // No update was begun, so ending one is an error even though the status already says updated.
    EXPECT_TRUE(endsWith(reasonOf([&] { wrapped->endUpdateArray(); }), "Inconsistent state"));
    // This drops the test's reference, and the callback must then run exactly once. It only
    // counts, so the buffer name still belongs to the test, which deletes it below.
    wrapped = nullptr;
    EXPECT_EQ(calls, 1);
    ZGLLockContext(context->ZGLContext());
    glDeleteBuffers(1, &name);
    ZGLUnlockContext(context->ZGLContext());
}

TEST_F(ArrayGLTest, ObjectsReleasedOnAnotherThreadAreDeleted) {
    Ref<VXArrayBufferObject> buffer =
        VXArrayBufferObject::makeWithContext(context, GL_ARRAY_BUFFER, 4, 1, kVXArrayTypeFloat);
    Ref<VXArrayTexture3D> texture = VXArrayTexture3D::makeWithContext(context, 2, 2, 2, 1, kVXArrayTypeUInt8, nullptr);
    // The names are kept because the objects that know them are gone by the time of the last
    // checks.
    GLuint bufferName = buffer->vertexBuffer(), textureName = texture->name();
    ZGLLockContext(context->ZGLContext());
    EXPECT_TRUE(glIsBuffer(bufferName));
    EXPECT_TRUE(glIsTexture(textureName));
    ZGLUnlockContext(context->ZGLContext());
    // The thread works on the test's own references, and join() makes sure that it has finished
    // before the names are looked up again.
    std::thread([&] {
        buffer = nullptr;
        texture = nullptr;
        // Clears this thread's entry in `root` before the thread ends; the test's own context,
        // held for the other thread, stays usable for the checks.
        root->clearMinimalSharedContextForCurrentThread();
    }).join();
    ZGLLockContext(context->ZGLContext());
    EXPECT_FALSE(glIsBuffer(bufferName));
    EXPECT_FALSE(glIsTexture(textureName));
    ZGLUnlockContext(context->ZGLContext());
}

TEST_F(ArrayGLTest, TextureShapesAreCheckedBeforeAnythingIsMade) {
    struct Case {
        uint64_t w, h, d;
        uint32_t elementSize;
        int32_t type;
        const char* reason;
    } cases[] = {
        {16, 16, 0, 1, kVXArrayTypeUInt8, "Depth is not a power of two."},
        {12, 16, 4, 1, kVXArrayTypeUInt8, "Width is not a power of two."},
        {16, 3, 4, 1, kVXArrayTypeUInt8, "Height is not a power of two."},
        {16, 16, 16, 1, kVXArrayTypeUInt32, "Only unsigned char and float 3D textures are supported."},
        {16, 16, 16, 3, kVXArrayTypeFloat, "Only Intensity or RGBA 3D textures are supported."},
    };
    // Each row breaks a single rule, so the reason raised must be the one for that rule. A depth
    // of 0 counts as not being a power of two.
    for (const Case& c : cases)
        EXPECT_TRUE(endsWith(reasonOf([&] {
                                 VXArrayTexture3D::makeWithContext(context, c.w, c.h, c.d, c.elementSize, c.type,
                                                                   nullptr);
                             }),
                             c.reason))
            << c.reason;
    // An array too small for the texture is refused before the upload reads past its end.
    Ref<VXArray> small = VXArray::make(7, 1, kVXArrayTypeUInt8);
    // A 2 * 2 * 2 texture of single bytes needs 8 bytes and the array has 7. Any raised reason
    // will do here, as the wording is not fixed by the test.
    EXPECT_NE(reasonOf([&] {
                  VXArrayTexture3D::makeWithArray(small.get(), context, 2, 2, 2, 1, kVXArrayTypeUInt8, nullptr);
              }),
              vxtest::kNothingRaised);
}

TEST_F(ArrayGLTest, TextureParametersAndTheBindingBeforeCreation) {
    ZGLLockContext(context->ZGLContext());
    GLuint mine = 0;
    glGenTextures(1, &mine);
    // A texture of the test's own is bound beforehand, so that the loop can check that creating an
    // array texture puts the earlier binding back.
    glBindTexture(GL_TEXTURE_3D, mine);
    ZGLUnlockContext(context->ZGLContext());
    struct Case {
        std::optional<int64_t> filtering, wrapping;
        GLint filter, wrap;
    } cases[] = {{std::nullopt, std::nullopt, GL_LINEAR, GL_CLAMP_TO_BORDER},
                 {GL_NEAREST, GL_REPEAT, GL_NEAREST, GL_REPEAT},
                 {GL_LINEAR_MIPMAP_LINEAR, GL_CLAMP, GL_LINEAR, GL_CLAMP_TO_BORDER}};
    for (const Case& c : cases) {
        KsDictionary options;
        // An absent value leaves its key out of the options, so the first row checks the defaults.
        // The last row asks for a mipmap filter and GL_CLAMP and expects the same linear filter
        // and border clamp as those defaults.
        if (c.filtering) options.set("texture3D.filtering", KsValue(*c.filtering));
        if (c.wrapping) options.set("texture3D.wrapping", KsValue(*c.wrapping));
        Ref<VXArrayTexture3D> t = VXArrayTexture3D::makeWithContext(context, 4, 4, 4, 4, kVXArrayTypeFloat, &options);
        // The count is in texels, 4 * 4 * 4 = 64, and not in the 256 floats they hold.
        EXPECT_EQ(t->count(), 64u);
        ZGLLockContext(context->ZGLContext());
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
        EXPECT_EQ(GLuint(bound), mine);
        glBindTexture(GL_TEXTURE_3D, t->name());
        GLint minFilter = 0, magFilter = 0, wrapS = 0, wrapR = 0;
        glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, &magFilter);
        glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, &wrapS);
        glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, &wrapR);
        // Bound again so that the next round starts from the same binding.
        glBindTexture(GL_TEXTURE_3D, mine);
        ZGLUnlockContext(context->ZGLContext());
        EXPECT_EQ(minFilter, c.filter);
        EXPECT_EQ(magFilter, c.filter);
        EXPECT_EQ(wrapS, c.wrap);
        EXPECT_EQ(wrapR, c.wrap);
    }
    ZGLLockContext(context->ZGLContext());
    // Unbinds and deletes the test's texture, so the 3-D binding is zero again for the comparison
    // in TearDown().
    glBindTexture(GL_TEXTURE_3D, 0);
    glDeleteTextures(1, &mine);
    ZGLUnlockContext(context->ZGLContext());
}

// E4 among them: one-byte intensities go up one byte per texel.
TEST_F(ArrayGLTest, UploadsReadBackExactly) {
    struct Case {
        uint32_t elementSize;
        int32_t type;
        GLenum format, dataType;
    } cases[] = {{1, kVXArrayTypeUInt8, GL_LUMINANCE, GL_UNSIGNED_BYTE},
                 {4, kVXArrayTypeUInt8, GL_RGBA, GL_UNSIGNED_BYTE},
                 {1, kVXArrayTypeFloat, GL_LUMINANCE, GL_FLOAT},
                 {4, kVXArrayTypeFloat, GL_RGBA, GL_FLOAT}};
    for (const Case& c : cases) {
        // 16 texels: 16 values with one component, 64 with four.
        const size_t texels = 4 * 2 * 2, values = texels * c.elementSize;
        std::vector<double> data(values);
        for (size_t i = 0; i < values; ++i) data[i] = c.type == kVXArrayTypeFloat ? double(i) * 0.5 : double(i * 7);
        Ref<VXArray> source = hostArray(data, c.elementSize, c.type);
        Ref<VXArrayTexture3D> t =
            VXArrayTexture3D::makeWithArray(source.get(), context, 4, 2, 2, c.elementSize, c.type, nullptr);
        ASSERT_TRUE(t);
        // The 64 extra bytes hold a known pattern; the check after the comparison finds it changed
        // if the read-back delivered more than the source's size.
        std::vector<uint8_t> back(source->byteSize() + 64, 0xEE);
        ZGLLockContext(context->ZGLContext());
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
        glBindTexture(GL_TEXTURE_3D, t->name());
        // Rows are read without padding so that the bytes line up with the host array's.
        // Afterwards 4 is set, which is OpenGL's initial pack alignment.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_3D, 0, c.format, c.dataType, back.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_3D, GLuint(bound));
        ZGLUnlockContext(context->ZGLContext());
        EXPECT_EQ(std::memcmp(back.data(), source->array(), source->byteSize()), 0)
            << c.elementSize << " " << StringFromArrayType(c.type);
        EXPECT_EQ(back[source->byteSize()], 0xEE);
    }
}

TEST_F(ArrayGLTest, BindingOnAnotherUnitKeepsTheActiveUnit) {
    Ref<VXArrayTexture3D> t = VXArrayTexture3D::makeWithContext(context, 2, 2, 2, 4, kVXArrayTypeUInt8, nullptr);
    GLuint other = 0;
    ZGLLockContext(context->ZGLContext());
    glGenTextures(1, &other);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_3D, other);
    // Unit 2 now holds `other` with 3-D texturing off, while unit 0 is the active one. The bind
    // below has to save the first two and leave the third alone.
    glActiveTexture(GL_TEXTURE0);
    ZGLUnlockContext(context->ZGLContext());
    VXTexture3DSavedState saved;
    t->bindTexture3DToContext(context, GL_TEXTURE2, &saved);
    ZGLLockContext(context->ZGLContext());
    GLint active = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    // The 3-D binding and its enable flag belong to the active unit, so the test must switch to
    // unit 2 to see them.
    glActiveTexture(GL_TEXTURE2);
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
    EXPECT_EQ(GLuint(bound), t->name());
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_3D));
    glActiveTexture(GL_TEXTURE0);
    ZGLUnlockContext(context->ZGLContext());
    EXPECT_EQ(GLuint(saved.binding), other);
    EXPECT_FALSE(saved.enabled);
    // The unbind gets the same unit and saved state as the bind, and must bring back both `other`
    // and the disabled flag.
    t->unbindTexture3DFromContext(context, GL_TEXTURE2, &saved);
    ZGLLockContext(context->ZGLContext());
    glActiveTexture(GL_TEXTURE2);
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
    EXPECT_EQ(GLuint(bound), other);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_3D));
    // Unit 2 is emptied while it is still active; then unit 0 is made active again, so that the
    // context matches the snapshot.
    glBindTexture(GL_TEXTURE_3D, 0);
    glActiveTexture(GL_TEXTURE0);
    glDeleteTextures(1, &other);
    ZGLUnlockContext(context->ZGLContext());
}

}  // namespace
