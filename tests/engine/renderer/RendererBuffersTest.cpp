/*
 * Draws with and inspects the renderer context's buffer functions against a small offscreen GL
 * drawable. Helpers turn plain vectors into mesh sources and elements, and the fixture gives each
 * test its own drawable and a context that starts on the fixed-function back end. Some tests draw
 * a red triangle and read pixels back, which proves the data reached GL. Others record the GL
 * calls and the engine log to check exact arguments, refusals and messages. State set by hand,
 * such as the bound program object, is undone inside the test that set it.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXSourceAccessor.h"
#include "engine/renderer/TVXRendererContext.h"
#include "engine/renderer/TVXRendererContextBuffers.h"
#include "engine/renderer/TVXRendererContextFuncs.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/support/GLCallRecorder.h"
#include "tests/engine/support/OffscreenGL.h"
#include "tests/support/GLStateSnapshot.h"

using namespace vxtest;

namespace {

// The length passed on is in bytes, not elements: the 12 floats of kRed give 48.
template <class T>
Ref<RfData> bytesOf(const std::vector<T>& values) {
    return RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(values.data()),
                        RfIndex(values.size() * sizeof(T)));
}

// A packed source of `type` components over the values.
template <class T>
Ref<TVXMeshSource> source(uint32_t semantic, TVXBaseType type, int64_t components, const std::vector<T>& values) {
    // The vector count is an integer division, so values left over are dropped from the count but
    // stay in the data: 9 floats at 3 components make 3 vectors, 4 floats make 1. The component
    // type is independent of T, which lets a test supply storage of one type and declare another.
    Ref<TVXSourceAccessor> accessor =
        TVXSourceAccessorCreate(type, components, int64_t(values.size()) / components, 0, 0);
    return VXTVX_MeshSourceCreateWithData(accessor.get(), bytesOf(values).get(), semantic);
}

// The index width defaults to the size of T but can be set apart from it, so raw bytes can stand
// for indexes of any width, including widths that must be refused. The primitive count is not
// checked against the number of indexes here, which lets a test build an element whose data is too
// short.
template <class T>
Ref<TVXMeshElement> element(uint32_t type, uint32_t primitives, const std::vector<T>& indexes,
                            uint32_t bytesPerIndex = sizeof(T)) {
    Ref<TVXMeshElement> e = VXTVX_MeshElementCreate();
    TVXMeshElementSetType(e.get(), type);
    TVXMeshElementSetCount(e.get(), primitives);
    VXTVX_MeshElementSetIndexes(e.get(), bytesOf(indexes).get(), bytesPerIndex);
    return e;
}

// The lower-left half of the drawable, in clip coordinates, and its colour.
const std::vector<float> kTriangle = {-1, -1, 0, 1, -1, 0, -1, 1, 0};
// One RGBA colour per vertex, all equal, so interpolation gives plain red over the whole triangle.
const std::vector<float> kRed = {1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1};
const std::vector<uint16_t> kIndexes = {0, 1, 2};

// Compile status is not read here; a shader that fails to compile shows up as a failed link in
// colourProgram.
GLuint compile(GLenum kind, const char* text) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

// A program with the position at attribute 0 and the colour at 1.
GLuint colourProgram() {
    GLuint program = glCreateProgram();
    GLuint vs = compile(GL_VERTEX_SHADER,
                        "#version 110\nattribute vec3 position; attribute vec4 colour; varying vec4 c;\n"
                        "void main() { c = colour; gl_Position = vec4(position, 1.0); }\n");
    GLuint fs = compile(GL_FRAGMENT_SHADER, "#version 110\nvarying vec4 c; void main() { gl_FragColor = c; }\n");
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // Attribute locations take effect only at the next link, so both are bound before
    // glLinkProgram.
    glBindAttribLocation(program, 0, "position");
    glBindAttribLocation(program, 1, "colour");
    glLinkProgram(program);
    // The shaders are still attached, so GL only marks them for deletion and frees them along with
    // the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // Zero means the link failed; the caller has to assert on it before drawing.
    return linked ? program : 0;
}

class EngineGLBuffers : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // with an empty context.
        ASSERT_TRUE(gl_.ready()) << gl_.failure();
        gl_.clear(0, 0, 0, 1);
        c_ = TVXRendererContextCreateWithGLContext(gl_.context());
        TVXRendererContextSetRenderer(c_.get(), kTVXRendererFixedFunction);
    }
    // Checks one pixel on each side of the triangle's long edge, the line x + y = 0 in clip space.
    // On the 8 by 8 drawable the centre of pixel (1, 1) lies at (-0.625, -0.625), inside, and that
    // of (6, 6) at (0.625, 0.625), outside, where the black clear colour must survive. It also
    // takes the pending GL error, so a call that failed before this point is reported under the
    // given label.
    void expectLowerLeftRed(const char* how) {
        EXPECT_EQ(gl_.pixel(1, 1), rgba(255, 0, 0, 255)) << how << ": " << pixelText(gl_.pixel(1, 1));
        EXPECT_EQ(gl_.pixel(6, 6), rgba(0, 0, 0, 255)) << how << ": " << pixelText(gl_.pixel(6, 6));
        EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR)) << how;
    }
    // Declared before the context so that it is destroyed after it; the renderer context was
    // created on this drawable's GL context.
    OffscreenGL gl_{8, 8};
    Ref<TVXRendererContext> c_;
};

}  // namespace

// Draws with positions, colours and indexes all in buffer objects, through the fixed-function
// arrays.
TEST_F(EngineGLBuffers, TriangleThroughClientArraysFromResidentBuffers) {
    Ref<TVXMeshSource> vertices = source(0, kTVXBaseTypeFloat, 3, kTriangle);
    Ref<TVXMeshSource> colours = source(2, kTVXBaseTypeFloat, 4, kRed);
    Ref<TVXMeshElement> triangle = element(0, 1, kIndexes);
    Ref<TVXBufferObject> vbo = TVXRendererContextCreateBufferObjectForMeshSource(c_.get(), vertices.get());
    Ref<TVXBufferObject> cbo = TVXRendererContextCreateBufferObjectForMeshSource(c_.get(), colours.get());
    Ref<TVXBufferObject> ibo = TVXRendererContextCreateBufferObjectForMeshElement(c_.get(), triangle.get());
    ASSERT_NE(ibo, nullptr);
    EXPECT_EQ(TVXBufferObjectGetTarget(ibo.get()), uint32_t(kTVXBufferObjectTargetIndexes));
    uint32_t flags = kTVXClientStateVertexArray | kTVXClientStateColorArray;
    TVXRendererContextSetupClientState(c_.get(), flags, 0);
    // A GL array pointer refers to whichever array buffer is bound when the pointer is set. Each
    // source's buffer is therefore bound just before its own setup call; binding both first would
    // leave both pointers on the colour buffer.
    TVXRendererContextBindBufferObject(c_.get(), vbo.get());
    TVXRendererContextSetupResidentMeshSourceAtSetIndex(c_.get(), vertices.get(), vbo.get(), 0);
    TVXRendererContextBindBufferObject(c_.get(), cbo.get());
    TVXRendererContextSetupResidentMeshSourceAtSetIndex(c_.get(), colours.get(), cbo.get(), 0);
    // With an index buffer bound, GL reads the index pointer as an offset into that buffer, so
    // this must come before the draw.
    TVXRendererContextBindBufferObject(c_.get(), ibo.get());
    TVXRendererContextRenderResidentMeshElement(c_.get(), triangle.get(), ibo.get());
    TVXRendererContextCleanupClientState(c_.get(), flags, 0);
    TVXRendererContextUninstallMeshSource(c_.get());
    TVXRendererContextUninstallMeshElement(c_.get());
    expectLowerLeftRed("client arrays");
    EXPECT_EQ(TVXRendererContextProcessedVertexesCount(c_.get()), 3) << "only the vertex source counts";
    EXPECT_EQ(TVXRendererContextProcessedPrimitivesCount(c_.get()), 1);
    for (TVXBufferObject* b : {vbo.get(), cbo.get(), ibo.get()}) TVXRendererContextDeleteBufferObject(c_.get(), b);
}

// Positions and colours come from client memory here and only the indexes from a buffer. Besides
// the pixels, the test compares GL state before and after the draw.
TEST_F(EngineGLBuffers, TriangleThroughClientArraysFromClientMemoryLeavesTheArrayStateAsFound) {
    Ref<TVXMeshSource> vertices = source(0, kTVXBaseTypeFloat, 3, kTriangle);
    Ref<TVXMeshSource> colours = source(2, kTVXBaseTypeFloat, 4, kRed);
    Ref<TVXMeshElement> triangle = element(0, 1, kIndexes);
    Ref<TVXBufferObject> ibo = TVXRendererContextCreateBufferObjectForMeshElement(c_.get(), triangle.get());
    // Clears the element binding before the snapshot, so that the baseline matches the state the
    // second uninstall is expected to restore.
    TVXRendererContextUninstallMeshElement(c_.get());
    GLStateSnapshot before(gl_.context());
    uint32_t flags = kTVXClientStateVertexArray | kTVXClientStateColorArray;
    TVXRendererContextSetupClientState(c_.get(), flags, 0);
    TVXRendererContextSetupMeshSourceAtSetIndex(c_.get(), vertices.get(), 0);
    TVXRendererContextSetupMeshSourceAtSetIndex(c_.get(), colours.get(), 0);
    TVXRendererContextBindBufferObject(c_.get(), ibo.get());
    TVXRendererContextRenderResidentMeshElement(c_.get(), triangle.get(), ibo.get());
    TVXRendererContextCleanupClientState(c_.get(), flags, 0);
    TVXRendererContextUninstallMeshElement(c_.get());
    expectLowerLeftRed("client memory");
    // The pointers stay behind (OpenGL has no "unset" for them); the switches are put back.
    std::string differences = before.differencesFrom(GLStateSnapshot(gl_.context()));
    // The leading newline ties each name to the start of a line in the report, and the colon keeps
    // GL_VERTEX_ARRAY from matching longer names such as GL_VERTEX_ARRAY_SIZE.
    for (const char* name : {"GL_VERTEX_ARRAY:", "GL_COLOR_ARRAY:", "GL_ARRAY_BUFFER_BINDING",
                             "GL_ELEMENT_ARRAY_BUFFER_BINDING", "glGetError"})
        EXPECT_EQ(differences.find(std::string("\n") + name), std::string::npos) << differences;
    TVXRendererContextDeleteBufferObject(c_.get(), ibo.get());
}

// Mixes both kinds of source in one draw: positions from a buffer at attribute 0, colours from
// client memory at attribute 1. The indexes are 32-bit, unlike the 16-bit ones of the client array
// tests.
TEST_F(EngineGLBuffers, TriangleThroughGenericAttributesOfBothBackEnds) {
    GLuint program = colourProgram();
    ASSERT_NE(program, 0u);
    Ref<RfString> boundProgram = RfStringCreateWithText("program");
    // Setup by location logs an error when the context has no bound program object, as the
    // location -1 test shows. A string is enough to fill the field, while the real GL program is
    // made current with glUseProgram. The field holds a reference retained by hand, so the test
    // releases it and sets the field to null at the end.
    c_->boundProgramObject = TVXRetain(boundProgram.get());
    Ref<TVXMeshSource> vertices = source(0, kTVXBaseTypeFloat, 3, kTriangle);
    // Colours as unsigned bytes: a colour source is not normalised, so 1 is full red.
    Ref<TVXMeshSource> colours =
        source(2, kTVXBaseTypeUInt8, 4, std::vector<uint8_t>{1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1});
    Ref<TVXMeshElement> triangle = element(0, 1, std::vector<uint32_t>{0, 1, 2});
    for (int32_t backEnd : {kTVXRendererFixedFunction, kTVXRendererProgrammable}) {
        // Without this clear, the red left by the first back end would let the second pass even if
        // it drew nothing.
        gl_.clear(0, 0, 0, 1);
        TVXRendererContextSetRenderer(c_.get(), backEnd);
        glUseProgram(program);
        Ref<TVXBufferObject> vbo = TVXRendererContextCreateBufferObjectForMeshSource(c_.get(), vertices.get());
        TVXRendererContextSetupResidentMeshSourceAtLocation(c_.get(), vertices.get(), vbo.get(), 0);
        TVXRendererContextSetupMeshSourceAtLocation(c_.get(), colours.get(), 1);
        Ref<TVXBufferObject> ibo = TVXRendererContextCreateBufferObjectForMeshElement(c_.get(), triangle.get());
        TVXRendererContextRenderResidentMeshElement(c_.get(), triangle.get(), ibo.get());
        // Generic attribute arrays stay enabled until switched off, so both are disabled before
        // the next pass and before their data goes away.
        TVXRendererContextDisableAttributeAtIndex(c_.get(), 0);
        TVXRendererContextDisableAttributeAtIndex(c_.get(), 1);
        TVXRendererContextUninstallMeshElement(c_.get());
        glUseProgram(0);
        expectLowerLeftRed(backEnd ? "programmable" : "fixed-function");
        TVXRendererContextDeleteBufferObject(c_.get(), vbo.get());
        TVXRendererContextDeleteBufferObject(c_.get(), ibo.get());
    }
    // OpenGL 2.0 guarantees at least 16 generic vertex attributes.
    EXPECT_GE(TVXRendererContextGetMaxAttributesCount(c_.get()), 16);
    TVXRelease(c_->boundProgramObject);
    c_->boundProgramObject = nullptr;
    glDeleteProgram(program);
}

// Checks how a primitive count becomes an index count. Ten primitives need 10 * 3 = 30 indexes as
// triangles, 10 + 2 = 12 as a strip, 10 * 2 = 20 as lines and 10 as points. The rows also cover
// the index widths of 1, 2 and 4 bytes.
TEST_F(EngineGLBuffers, DrawsTheIndexCountOfEachPrimitiveTypeAndIndexWidth) {
    struct Case {
        uint32_t type, primitives, bytesPerIndex;
        GLenum mode;
        // Held as a double because the recorder stores call arguments as doubles.
        double indexes;
        GLenum indexType;
    };
    const Case cases[] = {
        {0, 10, 2, GL_TRIANGLES, 30, GL_UNSIGNED_SHORT},
        {1, 10, 1, GL_TRIANGLE_STRIP, 12, GL_UNSIGNED_BYTE},
        {2, 10, 4, GL_LINES, 20, GL_UNSIGNED_INT},
        {3, 10, 2, GL_POINTS, 10, GL_UNSIGNED_SHORT},
    };
    for (const Case& k : cases) {
        // Sized to exactly what the draw needs, for example 30 * 2 = 60 bytes for the first row;
        // shorter data would be refused. The bytes are all zero because only the call's arguments
        // matter.
        std::vector<uint8_t> zeros(size_t(k.indexes) * k.bytesPerIndex, 0);
        Ref<TVXMeshElement> e = element(k.type, k.primitives, zeros, k.bytesPerIndex);
        Ref<TVXBufferObject> ibo = TVXRendererContextCreateBufferObjectForMeshElement(c_.get(), e.get());
        ASSERT_NE(ibo, nullptr) << k.type;
        GLCallRecorder calls;
        TVXRendererContextRenderResidentMeshElement(c_.get(), e.get(), ibo.get());
        std::vector<GLCall> draws = calls.callsOf("glDrawElements");
        ASSERT_EQ(draws.size(), 1u) << k.type;
        // The arguments are mode, count, index type and pointer; the final 0 is the offset into
        // the bound index buffer.
        EXPECT_EQ(draws[0].arguments, (std::vector<double>{double(k.mode), k.indexes, double(k.indexType), 0}))
            << k.type;
        TVXRendererContextDeleteBufferObject(c_.get(), ibo.get());
    }
    TVXRendererContextUninstallMeshElement(c_.get());
}

TEST_F(EngineGLBuffers, RefusesIndexWidthsAndIndexDataThatCannotBeDrawn) {
    EngineLog log;
    // Nine bytes at 3 bytes per index are exactly the 3 indexes one triangle needs, so the width
    // alone is the cause of refusal.
    Ref<TVXMeshElement> threeBytes = element(0, 1, std::vector<uint8_t>(9, 0), 3);
    // Four triangles need 12 indexes, or 24 bytes at this width, but only 3 indexes, or 6 bytes,
    // are present.
    Ref<TVXMeshElement> shortData = element(0, 4, std::vector<uint16_t>{0, 1, 2});
    {
        GLCallRecorder calls;
        TVXRendererContextRenderResidentMeshElement(c_.get(), threeBytes.get(), nullptr);
        EXPECT_EQ(TVXRendererContextCreateBufferObjectForMeshElement(c_.get(), shortData.get()), nullptr);
        TVXRendererContextRenderResidentMeshElement(c_.get(), shortData.get(), nullptr);
        EXPECT_EQ(calls.count("glDrawElements"), 0u);
        EXPECT_EQ(calls.count("glBufferData"), 0u);
    }
    EXPECT_TRUE(log.contains(
        "Kemova: error, TVXRendererContextRenderResidentMeshElementCommonGL unsupported byte per index (3)"));
    // One message comes from creating the buffer and one from rendering, so each path makes the
    // length check itself.
    EXPECT_EQ(log.countContaining("the index data is shorter than the element's index count"), 2u);
    EXPECT_FALSE(TVXMeshElementIndexBytesCoverIndexCount(shortData.get()));
}

// Runs every type through both the client array path and the generic attribute path, which must
// choose the same GL type.
TEST_F(EngineGLBuffers, ComponentTypesMapToTheirGLTypesAndIntegersStayIntegers) {
    struct Case {
        TVXBaseType type;
        GLenum expected;
    };
    const Case cases[] = {
        {kTVXBaseTypeFloat, GL_FLOAT},          {kTVXBaseTypeInt, GL_INT},     {kTVXBaseTypeChar, GL_BYTE},
        {kTVXBaseTypeDouble, GL_DOUBLE},        {kTVXBaseTypeShort, GL_SHORT}, {kTVXBaseTypeUInt8, GL_UNSIGNED_BYTE},
        {kTVXBaseTypeUShort, GL_UNSIGNED_SHORT}};
    Ref<RfString> boundProgram = RfStringCreateWithText("program");
    c_->boundProgramObject = TVXRetain(boundProgram.get());
    for (const Case& k : cases) {
        // Three doubles give 24 bytes, enough for one vector of three components in any of the
        // listed types.
        Ref<TVXMeshSource> s = source(0, k.type, 3, std::vector<double>(3, 0));
        GLCallRecorder calls;
        TVXRendererContextSetupMeshSourceAtSetIndex(c_.get(), s.get(), 0);
        TVXRendererContextSetupMeshSourceAtLocation(c_.get(), s.get(), 2);
        ASSERT_EQ(calls.count("glVertexPointer"), 1u);
        // The type is the second argument of glVertexPointer but the third of
        // glVertexAttribPointer, hence index 1 here and index 2 below.
        EXPECT_EQ(calls.callsOf("glVertexPointer")[0].arguments[1], double(k.expected)) << k.type;
        ASSERT_EQ(calls.count("glVertexAttribPointer"), 1u);
        EXPECT_EQ(calls.callsOf("glVertexAttribPointer")[0].arguments[2], double(k.expected)) << k.type;
    }
    EngineLog log;
    // Half floats have no mapping on either path: each logs an error and falls back to GL_FLOAT.
    // Nothing is drawn, so GL does not read these 6 bytes as floats.
    Ref<TVXMeshSource> half = source(0, kTVXBaseTypeHalf, 3, std::vector<uint16_t>(3, 0));
    GLCallRecorder calls;
    TVXRendererContextSetupMeshSourceAtSetIndex(c_.get(), half.get(), 0);
    TVXRendererContextSetupMeshSourceAtLocation(c_.get(), half.get(), 2);
    EXPECT_EQ(calls.callsOf("glVertexPointer")[0].arguments[1], double(GL_FLOAT));
    EXPECT_EQ(calls.callsOf("glVertexAttribPointer")[0].arguments[2], double(GL_FLOAT));
    // Comparing the whole log fixes the order of the two messages and shows that nothing else was
    // logged.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Kemova: error, TVXRendererContextSetupResidentMeshSourceAtSetIndexFixed: "
                                        "type not handled, using float as default",
                                        "Kemova: error, TVXRendererContextSetupResidentMeshSourceAtLocationCommonGL:"
                                        "not handling type, using float as default"}));
    // Switches off the arrays used above, so that none is left enabled with a pointer into this
    // test's client data.
    TVXRendererContextDisableAttributeAtIndex(c_.get(), 2);
    glDisableClientState(GL_VERTEX_ARRAY);
    TVXRelease(c_->boundProgramObject);
    c_->boundProgramObject = nullptr;
}

TEST_F(EngineGLBuffers, OnlyByteAndShortTextureCoordinatesAreNormalisedAndLocationMinusOneDoesNothing) {
    struct Case {
        uint32_t semantic;
        TVXBaseType type;
        double normalised;
    };
    // Unsigned short texture coordinates are not normalised although signed short ones are, and
    // the last row shows that the same unsigned byte type is left alone for a colour source.
    const Case cases[] = {{3, kTVXBaseTypeUInt8, 1},  {3, kTVXBaseTypeChar, 1},  {3, kTVXBaseTypeShort, 1},
                          {3, kTVXBaseTypeUShort, 0}, {3, kTVXBaseTypeFloat, 0}, {2, kTVXBaseTypeUInt8, 0}};
    Ref<RfString> boundProgram = RfStringCreateWithText("program");
    c_->boundProgramObject = TVXRetain(boundProgram.get());
    for (const Case& k : cases) {
        Ref<TVXMeshSource> s = source(k.semantic, k.type, 2, std::vector<double>(2, 0));
        GLCallRecorder calls;
        TVXRendererContextSetupMeshSourceAtLocation(c_.get(), s.get(), 3);
        ASSERT_EQ(calls.count("glVertexAttribPointer"), 1u);
        EXPECT_EQ(calls.callsOf("glVertexAttribPointer")[0].arguments[3], k.normalised) << k.semantic << " " << k.type;
        calls.clear();
        // UINT32_MAX is -1 as an unsigned value, which is what glGetAttribLocation returns for an
        // attribute the program does not use. The recorder was cleared just before, so the zero
        // counts belong to this call alone.
        TVXRendererContextSetupMeshSourceAtLocation(c_.get(), s.get(), UINT32_MAX);
        EXPECT_EQ(calls.count("glEnableVertexAttribArray"), 0u);
        EXPECT_EQ(calls.count("glVertexAttribPointer"), 0u);
    }
    TVXRendererContextDisableAttributeAtIndex(c_.get(), 3);
    TVXRelease(c_->boundProgramObject);
    c_->boundProgramObject = nullptr;
    // The program object is gone by now, and the error still appears for location -1, so the
    // missing program is reported even when there is no attribute to set.
    EngineLog log;
    Ref<TVXMeshSource> s = source(0, kTVXBaseTypeFloat, 3, std::vector<float>(3, 0));
    TVXRendererContextSetupMeshSourceAtLocation(c_.get(), s.get(), UINT32_MAX);
    EXPECT_EQ(log.countContaining("rendererContext->_bindedProgram"), 1u);
}

// With an offset of 2 and three sets, cleanup must visit units 2, 3 and 4, disable one array on
// each, and then return to unit 0.
TEST_F(EngineGLBuffers, CleanupOfTextureCoordinateSetsFollowsTheUnitOffset) {
    TVXRendererContextSetTextureUnitOffset(c_.get(), 2);
    GLCallRecorder calls;
    TVXRendererContextCleanupClientState(c_.get(), kTVXClientStateTexCoordArrays, 3);
    std::vector<double> units;
    // Subtracting GL_TEXTURE0 turns the GL enum into a plain unit number.
    for (const GLCall& call : calls.callsOf("glClientActiveTexture")) units.push_back(call.arguments[0] - GL_TEXTURE0);
    EXPECT_EQ(units, (std::vector<double>{2, 3, 4, 0}));
    EXPECT_EQ(calls.count("glDisableClientState"), 3u);
    GLint active = 0;
    glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
}

// A buffer is deleted only if it is owned and neither locked nor attached. Each of the last three
// rows changes a single condition from the first, so a failure points at the check responsible.
TEST_F(EngineGLBuffers, DeletionSparesLockedAttachedAndBorrowedBuffersAndClearsWhatItDeletes) {
    struct Case {
        const char* name;
        bool locked, attached, owned;
        bool deleted;
    };
    const Case cases[] = {{"owned", false, false, true, true},
                          {"locked", true, false, true, false},
                          {"attached", false, true, true, false},
                          {"borrowed", false, false, false, false}};
    for (const Case& k : cases) {
        GLuint name = 0;
        glGenBuffers(1, &name);
        // glGenBuffers only reserves a name; glIsBuffer reports false until the name has been
        // bound once. Without this bind the spared rows would look deleted.
        glBindBuffer(GL_ARRAY_BUFFER, name);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        Ref<TVXBufferObject> b = VXTVX_BufferObjectCreate(name, kTVXBufferObjectTargetVertices, k.owned);
        if (k.locked) TVXVRAMResourceLock(b.get());
        TVXVRAMResourceSetIsAttachment(b.get(), k.attached);
        TVXRendererContextDeleteBufferObject(c_.get(), b.get());
        EXPECT_EQ(bool(glIsBuffer(name)), !k.deleted) << k.name;
        // Deletion also resets the object's stored name to 0, while a spared object keeps its
        // name.
        EXPECT_EQ(TVXBufferObjectGetBufferID(b.get()), k.deleted ? 0u : name) << k.name;
        // Buffers the context left alone are deleted directly through GL, so they do not outlive
        // their row.
        if (!k.deleted) glDeleteBuffers(1, &name);
    }
}

TEST_F(EngineGLBuffers, BindingABufferWithoutANameIsRefusedByEachBackEnd) {
    Ref<TVXBufferObject> empty = VXTVX_BufferObjectCreate(0, kTVXBufferObjectTargetVertices, true);
    EngineLog log;
    GLCallRecorder calls;
    TVXRendererContextBindBufferObject(c_.get(), empty.get());
    TVXRendererContextSetRenderer(c_.get(), kTVXRendererProgrammable);
    TVXRendererContextBindBufferObject(c_.get(), empty.get());
    EXPECT_EQ(calls.count("glBindBuffer"), 0u);
    // Both back ends skip the bind, but the single expected line shows that only the
    // fixed-function one logs it.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Kemova: error, attempt to bind a VBO with id = 0 (fixed pipeline)"});
}

TEST_F(EngineGLBuffers, ProgrammableBackEndHasNoClientArraysAndSaysSo) {
    TVXRendererContextSetRenderer(c_.get(), kTVXRendererProgrammable);
    Ref<TVXMeshSource> s = source(0, kTVXBaseTypeFloat, 3, kTriangle);
    EngineLog log;
    GLCallRecorder calls;
    TVXRendererContextSetupClientState(c_.get(), kTVXClientStateVertexArray, 0);
    TVXRendererContextSetupMeshSourceAtSetIndex(c_.get(), s.get(), 0);
    TVXRendererContextSetupResidentMeshSourceAtSetIndex(c_.get(), s.get(), nullptr, 0);
    // The recorded list must be empty: none of the three calls may reach GL. Only two messages are
    // expected for those three calls.
    EXPECT_EQ(calls.names(), std::vector<std::string>{});
    EXPECT_EQ(log.countContaining("called with the programmable back end"), 2u);
}

TEST_F(EngineGLBuffers, UploadsGoIntoTheBlockOfAHeapBuffer) {
    // The 64 bytes match the 16 floats read back below.
    Ref<TVXBufferObject> heap = TVXRendererContextAllocateBufferObject(c_.get(), kTVXBufferObjectTargetVertices, 64);
    ASSERT_NE(TVXBufferObjectGetBufferID(heap.get()), 0u);
    // The upload reads these two words as the block's offset and size in bytes. The array lives on
    // the stack, so the pointer to it is cleared before the heap buffer is used again.
    uint64_t block[2] = {16, 12};
    heap->memoryBlock = reinterpret_cast<TVXMemoryBlock*>(block);
    Ref<TVXMeshSource> s = source(0, kTVXBaseTypeFloat, 3, std::vector<float>{1, 2, 3, 4});
    TVXRendererContextUploadMeshSourceToBufferObject(c_.get(), s.get(), heap.get());
    float back[16] = {};
    glBindBuffer(GL_ARRAY_BUFFER, TVXBufferObjectGetBufferID(heap.get()));
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof back, back);
    // Byte offset 16 is float 4 of the read-back. The source holds 16 bytes but the block only 12,
    // so 1, 2 and 3 are written and the fourth value must not spill past the block's end at byte
    // 28.
    EXPECT_EQ(std::vector<float>(back + 4, back + 8), (std::vector<float>{1, 2, 3, 0})) << "the block's 12 bytes";
    EXPECT_EQ(TVXBufferObjectGetOffset(heap.get()), 16u);
    heap->memoryBlock = nullptr;
    EngineLog log;
    // With no block set, the upload has no range to write to and must log one error naming the
    // field.
    TVXRendererContextUploadMeshSourceToBufferObject(c_.get(), s.get(), heap.get());
    EXPECT_EQ(log.countContaining("memoryBlock"), 1u);
    TVXRendererContextUninstallMeshSource(c_.get());
    TVXRendererContextDeleteBufferObject(c_.get(), heap.get());
}
