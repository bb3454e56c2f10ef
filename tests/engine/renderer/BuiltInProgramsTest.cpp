// The built-in post-processing programs drawn over small textures of one colour each, read back.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/fx/TVXFXGLSLProgram.h"
#include "engine/renderer/TVXRendererContext.h"
#include "engine/renderer/TVXRendererContextPrograms.h"
#include "tests/engine/support/OffscreenGL.h"

using namespace vxtest;

namespace {

// Side of both the input textures and the drawable, so that one texel falls on one pixel.
constexpr int kProgramSide = 8;

using ProgramColour = std::array<float, 4>;

// The caller owns the returned texture. As the texels are equal and the edges clamp, a program
// that samples beyond the border still reads the same colour, which keeps a blur's expected result
// down to the sum of its weights. Float storage keeps the inputs from being rounded to bytes. The
// rectangle binding of the active unit is empty afterwards.
GLuint solidRectangleTexture(const ProgramColour& c) {
    std::vector<float> texels(kProgramSide * kProgramSide * 4);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = c[i % 4];
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_RECTANGLE, name);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA32F, kProgramSide, kProgramSide, 0, GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    return name;
}

// The position of an input in its case is also the texture unit it is bound to.
struct ProgramInput {
    const char* sampler;
    ProgramColour colour;
};

struct ProgramCase {
    const char* program;
    std::vector<ProgramInput> inputs;
    std::vector<std::pair<const char*, float>> floats;
    ProgramColour expected;
    // Last and with a default, so that cases without vector uniforms can stop at the expected
    // colour.
    std::vector<std::pair<const char*, ProgramColour>> vectors = {};
};

uint32_t programPixel(const ProgramColour& c) {
    // Clamps before scaling, as an 8-bit drawable does. 0.25 becomes 63.75 and rounds to 64, and
    // an expected value slightly below 0 or above 1 still gives a valid byte.
    auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return rgba(byte(c[0]), byte(c[1]), byte(c[2]), byte(c[3]));
}

}  // namespace

TEST(BuiltInPrograms, DrawWhatTheirNamesPromise) {
    OffscreenGL gl(kProgramSide, kProgramSide);
    ASSERT_TRUE(gl.ready()) << gl.failure();
    Ref<TVXRendererContext> c = TVXRendererContextCreateWithGLContext(gl.context());
    // The vertical blur's weights: the pixel, both sides of eight distances, the two fives apart.
    const float vertical =
        (1 + 2 * (0.9394f + 0.7788f + 0.5697f + 0.3678f + 0.1053f + 0.0467f + 0.0183f) + 0.2096f + 0.20965f) / 7.0712f;
    // Expected colours follow from the inputs. IncrementalAverage with factor 4 keeps three
    // quarters of the second texture and adds a quarter of the first: 0.5 × 0.75 + 0.25 = 0.625.
    // The motion blur mixes 0.3 of the first with 0.7 of the second. The vertical weights add up
    // to about 1.000007, so 1 − vertical is a hair below zero and ends as black.
    const std::vector<ProgramCase> cases = {
        {"CopyTexture2D", {{"textureSampler0", {0.2f, 0.4f, 0.6f, 1}}}, {}, {0.2f, 0.4f, 0.6f, 1}},
        {"Add2Texture2D",
         {{"textureSampler0", {0.2f, 0.1f, 0, 1}}, {"textureSampler1", {0.3f, 0.2f, 0.5f, 0}}},
         {},
         {0.5f, 0.3f, 0.5f, 1}},
        {"Mult2Texture2D",
         {{"textureSampler0", {0.5f, 1, 0.5f, 1}}, {"textureSampler1", {0.5f, 0.5f, 1, 1}}},
         {},
         {0.25f, 0.5f, 0.5f, 1}},
        {"MultTexture2DRect_float",
         {{"textureSampler0", {0.8f, 0.4f, 0.2f, 1}}},
         {{"factor", 0.5f}},
         {0.4f, 0.2f, 0.1f, 0.5f}},
        {"screenMotionBlur",
         {{"textureSampler0", {1, 0, 0, 1}}, {"textureSampler1", {0, 0, 1, 1}}},
         {},
         {0.3f, 0, 0.7f, 1}},
        {"IncrementalAverage",
         {{"textureSampler0", {1, 1, 1, 1}}, {"textureSampler1", {0.5f, 0, 0.5f, 1}}},
         {{"factor", 4}},
         {0.625f, 0.25f, 0.625f, 1}},
        {"FilterColor", {{"textureSampler0", {0.9f, 0.85f, 0.95f, 1}}}, {}, {0.9f, 0.85f, 0.95f, 1}},
        {"FilterColor", {{"textureSampler0", {0.9f, 0.7f, 0.9f, 0.5f}}}, {}, {0, 0, 0, 0.5f}},
        {"BlurHorz", {{"textureSampler0", {0.4f, 0.6f, 0.8f, 1}}}, {}, {0.4f, 0.6f, 0.8f, 1}},
        {"BlurVert", {{"textureSampler0", {1, 1, 1, 1}}}, {}, {vertical, vertical, vertical, vertical}},
        {"shadowBlurPass1", {{"textureSampler0", {0.6f, 0.3f, 0.3f, 0.3f}}}, {}, {0.6f, 0, 0, 1}},
        {"weightedBlur", {{"colorMap", {0.1f, 0.7f, 0.3f, 1}}, {"weightMap", {0, 0, 0, 1}}}, {}, {0.1f, 0.7f, 0.3f, 1}},
        {"Twirl",
         {{"textureSampler", {0.3f, 0.6f, 0.9f, 1}}},
         {{"radius", 0}, {"angle_radians", 1}},
         {0.3f, 0.6f, 0.9f, 1}},
        {"shadowBlurPass2",
         {{"textureSampler0", {0, 0, 0, 1}}, {"textureSampler1", {1, 1, 1, 1}}},
         {},
         {1, 1, 1, 1},
         {{"shadowColor", {0, 0, 0, 1}}}},
        {"shadowBlurPass2",
         {{"textureSampler0", {1, 0, 0, 1}}, {"textureSampler1", {1, 1, 1, 1}}},
         {},
         {1 - vertical, 1 - vertical, 1 - vertical, 1},
         {{"shadowColor", {0, 0, 0, 1}}}},
        // Depth 0.5 at 1 / (0 × 0.5 + 0.25) = 4: in focus, then a quarter of the depth away from it.
        {"dof2",
         {{"colorSampler", {1, 1, 1, 1}}, {"depthSampler", {0.5f, 0, 0, 1}}},
         {{"zMapFactor", 1}, {"c0", 0}, {"c1", 0.25f}, {"zFocus", 4}},
         {0, 0, 1, 1}},
        {"dof2",
         {{"colorSampler", {1, 1, 1, 1}}, {"depthSampler", {0.5f, 0, 0, 1}}},
         {{"zMapFactor", 1}, {"c0", 0}, {"c1", 0.25f}, {"zFocus", 3}},
         {0, 0.25f, 1, 1}},
        {"dofBlur",
         {{"textureSampler0", {0.2f, 0.5f, 0.7f, 1}}, {"textureSampler1", {0, 0, 0, 0}}},
         {},
         {0.2f, 0.5f, 0.7f, 1}},
        {"SSAO", {{"textureSampler0", {0, 0, 1, 1}}, {"textureSampler1", {0.5f, 0.5f, 1, 1}}}, {}, {1, 1, 1, 1}},
        {"edgeDetection",
         {{"depthTexture", {0.5f, 0.5f, 0.5f, 1}}, {"normalTexture", {0.5f, 0.5f, 1, 1}}},
         {},
         {0, 0, 0, 1}},
    };
    // Corners in clip coordinates, in fan order. With identity matrices the quad covers the whole
    // drawable.
    const float quad[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    const float uv[] = {0, 0, 1, 0, 1, 1, 0, 1};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (const ProgramCase& k : cases) {
        SCOPED_TRACE(k.program);
        Ref<TVXFXGLSLProgram> program = TVXFXGLSLProgramCreateWithName(RfStringCreateWithText(k.program).get());
        ASSERT_NE(program, nullptr);
        TVXFXShader* vertex = TVXFXGLSLProgramGetShader(program.get(), kTVXFXShaderStageVertex);
        TVXFXShader* fragment = TVXFXGLSLProgramGetShader(program.get(), kTVXFXShaderStageFragment);
        std::string log;
        GLuint h = TVXCreateProgramObject(c.get(), TVXFXShaderGetSource(vertex), TVXFXShaderGetSource(fragment), &log);
        ASSERT_NE(h, 0u) << log;
        gl.clear(0, 0, 0, 0);
        glDisable(GL_DEPTH_TEST);
        // Some programs write an alpha below 1, such as 0.5. With blending on, that alpha could
        // alter the colour read back, so the output has to land unblended.
        glDisable(GL_BLEND);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // The texture matrix belongs to the active unit, so unit 0 is chosen before it is loaded.
        glActiveTexture(GL_TEXTURE0);
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        // Rectangle textures are addressed in texels, not from 0 to 1. For programs that apply
        // this matrix, a coordinate of 1 becomes 8, the far edge.
        glScalef(kProgramSide, kProgramSide, 1);
        glMatrixMode(GL_MODELVIEW);
        glUseProgram(h);
        std::vector<GLuint> textures;
        // Made in a loop of their own: creating a texture unbinds the rectangle target of the
        // active unit, which would undo a binding if the two loops were merged carelessly.
        for (const ProgramInput& input : k.inputs) textures.push_back(solidRectangleTexture(input.colour));
        for (size_t unit = 0; unit < k.inputs.size(); ++unit) {
            glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            glBindTexture(GL_TEXTURE_RECTANGLE, textures[unit]);
            // The program must be in use when uniforms are set. A name the program does not have
            // gives location −1, which GL ignores without an error, so a misspelt sampler shows up
            // only as a wrong colour.
            glUniform1i(glGetUniformLocation(h, k.inputs[unit].sampler), GLint(unit));
        }
        glActiveTexture(GL_TEXTURE0);
        for (auto& [name, value] : k.floats) glUniform1f(glGetUniformLocation(h, name), value);
        for (auto& [name, v] : k.vectors) glUniform4f(glGetUniformLocation(h, name), v[0], v[1], v[2], v[3]);
        if (GLint mvp = glGetUniformLocation(h, "u_mvpMatrix"); mvp >= 0)
            glUniformMatrix4fv(mvp, 1, GL_FALSE, identity);
        // Positions and coordinates are supplied twice, through the fixed-function arrays and
        // through named attributes, since programs may read either. A missing attribute gives −1
        // and must be skipped; as an unsigned index it would raise a GL error and fail the check
        // below.
        GLint position = glGetAttribLocation(h, "a_position"), coordinate = glGetAttribLocation(h, "a_texCoord0");
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, quad);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, uv);
        for (auto [location, size, data] : {std::tuple{position, 3, quad}, std::tuple{coordinate, 2, uv}})
            if (location >= 0) {
                glEnableVertexAttribArray(GLuint(location));
                glVertexAttribPointer(GLuint(location), size, GL_FLOAT, GL_FALSE, 0, data);
            }
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        for (GLint location : {position, coordinate})
            if (location >= 0) glDisableVertexAttribArray(GLuint(location));
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glUseProgram(0);
        glDeleteObjectARB(h);
        for (size_t unit = 0; unit < textures.size(); ++unit) {
            glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        }
        glActiveTexture(GL_TEXTURE0);
        glDeleteTextures(GLsizei(textures.size()), textures.data());
        // Checked inside the loop, so an error is reported under the program that caused it and
        // does not carry over to the next.
        EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
        // Two opposite corners and the middle, so that a program that goes wrong only near the
        // border is noticed too.
        for (auto [x, y] : {std::pair{0, 0}, std::pair{4, 4}, std::pair{7, 7}}) {
            uint32_t got = gl.pixel(x, y);
            EXPECT_TRUE(pixelsNear(got, programPixel(k.expected), 2))
                << "at " << x << "," << y << ": " << pixelText(got) << " instead of "
                << pixelText(programPixel(k.expected));
        }
    }
    // The scaled texture matrix would otherwise stay in the context after the test.
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}
