/*
 * Checks what binding and unbinding a texture through the renderer context does to OpenGL, once
 * for each back end. Most tests make a real texture on an off-screen context, bind it with a
 * sampler or a matrix, and then look from two sides: the recorder counts the calls that went out,
 * and queries or pixels show the state they left. Recorders start after the textures exist and are
 * cleared between steps, so a count belongs to the step just made. The fixture keeps the texture
 * names and deletes them in its tear-down, while its context is still locked.
 */
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include "engine/core/TVXTextureSampler.h"
#include "engine/renderer/TVXRendererContext.h"
#include "engine/renderer/TVXRendererContextFixed.h"
#include "engine/renderer/TVXRendererContextTextureBinding.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/support/GLCallRecorder.h"
#include "tests/engine/support/OffscreenGL.h"

using namespace vxtest;

namespace {

class TextureBinding : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl_.ready()) << gl_.failure();
        c_ = TVXRendererContextCreateWithGLContext(gl_.context());
        // The suite's parameter is the renderer kind, so one test body covers both back ends.
        TVXRendererContextSetRenderer(c_.get(), GetParam());
    }
    void TearDown() override {
        for (GLuint name : names_) glDeleteTextures(1, &name);
        glActiveTexture(GL_TEXTURE0);
    }

    // Makes an OpenGL texture with storage for level 0 and no defined contents, and wraps its name
    // in an engine texture. Cube faces are 4 x 4 whatever size is passed, and `mipmapped` only
    // sets the engine's flag: a test that draws from mip levels has to build them itself.
    Ref<TVXTexture> texture(GLenum target, double width = 4, double height = 4, bool mipmapped = false) {
        GLuint name = 0;
        glGenTextures(1, &name);
        names_.push_back(name);
        glBindTexture(target, name);
        // A cube map takes its images face by face; the six face enumerants are consecutive, so
        // the loop runs from +X to -Z.
        if (target == GL_TEXTURE_CUBE_MAP)
            for (GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++face)
                glTexImage2D(face, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        else
            glTexImage2D(target, 0, GL_RGBA, GLsizei(width), GLsizei(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // Leaves the active unit empty, so that a binding found later comes from the code under
        // test.
        glBindTexture(target, 0);
        Ref<TVXTexture> t = VXTVX_TextureCreate();
        VXTVX_TextureSetID(t.get(), name, target);
        VXTVX_TextureSetSize(t.get(), width, height);
        t->mipmapped = mipmapped;
        return t;
    }

    // The texture's parameter as OpenGL holds it, read on unit 0.
    GLint parameter(TVXTexture* t, GLenum name) {
        // The query reads whatever is bound to the target on the active unit. The texture stays
        // bound there and unit 0 stays active, so a test that goes on with another unit must
        // select it again.
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GLenum(t->targetMode), GLuint(t->vram.glName));
        GLint value = 0;
        glGetTexParameteriv(GLenum(t->targetMode), name, &value);
        return value;
    }

    // Declared before the renderer context and so destroyed after it: the OpenGL context is still
    // locked when `c_` lets go.
    OffscreenGL gl_{4, 4};
    Ref<TVXRendererContext> c_;
    std::vector<GLuint> names_;
};

}  // namespace

// One application of a sampler shows as five glTexParameterf calls, so a count of 5 means applied
// and 0 means skipped. The skipped binds use first the same object and then a separate one with
// equal settings, which shows that settings decide and not the object's identity.
TEST_P(TextureBinding, AppliesASamplerOnlyWhenItsSettingsChange) {
    Ref<TVXTexture> t = texture(GL_TEXTURE_2D);
    // The arguments are the minification, magnification and mip filters, then the wrap modes S, T
    // and P. Going by the table of cases below, 2 is linear as a filter and repeat as a wrap mode.
    Ref<TVXTextureSampler> linear = TVXTextureSamplerCreateWithOptions(2, 2, 0, 2, 2, 2);
    GLCallRecorder calls;
    TVXRendererContextBindTexture(c_.get(), t.get(), linear.get(), nullptr, 0);
    EXPECT_EQ(calls.count("glTexParameterf"), 5u);
    calls.clear();
    TVXRendererContextBindTexture(c_.get(), t.get(), linear.get(), nullptr, 0);
    TVXRendererContextBindTexture(c_.get(), t.get(), TVXTextureSamplerCreateWithOptions(2, 2, 0, 2, 2, 2).get(),
                                  nullptr, 0);
    EXPECT_EQ(calls.count("glTexParameterf"), 0u);
    EXPECT_EQ(calls.count("glTexParameterfv"), 0u);
    calls.clear();
    // Only the two filters differ from the last sampler, yet all five parameters are sent again: a
    // sampler is applied whole, not setting by setting.
    TVXRendererContextBindTexture(c_.get(), t.get(), TVXTextureSamplerCreateWithOptions(1, 1, 0, 2, 2, 2).get(),
                                  nullptr, 0);
    EXPECT_EQ(calls.count("glTexParameterf"), 5u);
    EXPECT_EQ(parameter(t.get(), GL_TEXTURE_MIN_FILTER), GL_NEAREST);

    // Clamping to the border sends the border colour again on every bind.
    Ref<TVXTextureSampler> border = TVXTextureSamplerCreateWithOptions(2, 2, 0, 3, 1, 1);
    TVXRendererContextBindTexture(c_.get(), t.get(), border.get(), nullptr, 0);
    // Drops the calls of the first bind with this sampler, so the counts below describe the repeat
    // alone.
    calls.clear();
    TVXRendererContextBindTexture(c_.get(), t.get(), border.get(), nullptr, 0);
    EXPECT_EQ(calls.count("glTexParameterf"), 0u);
    EXPECT_EQ(calls.count("glTexParameterfv"), 1u);
}

TEST_P(TextureBinding, SamplersWithEqualHashesButOtherSettingsAreApplied) {
    // The packed hash cannot tell these apart; what OpenGL holds must still follow the second.
    Ref<TVXTextureSampler> first = TVXTextureSamplerCreateWithOptions(1, 1, 0, 1, 1, 3);
    Ref<TVXTextureSampler> second = TVXTextureSamplerCreateWithOptions(0, 1, 0, 1, 1, 4);
    // Guards the premise: minification 1 with wrap P 3 must pack to the same hash as 0 with 4. If
    // the packing changes, the test stops here instead of passing without a collision.
    ASSERT_EQ(TVXTextureSamplerHash(first.get()), TVXTextureSamplerHash(second.get()));
    Ref<TVXTexture> t = texture(GL_TEXTURE_2D);
    TVXRendererContextBindTexture(c_.get(), t.get(), first.get(), nullptr, 0);
    EXPECT_EQ(parameter(t.get(), GL_TEXTURE_WRAP_R), GL_CLAMP_TO_BORDER);
    GLCallRecorder calls;
    TVXRendererContextBindTexture(c_.get(), t.get(), second.get(), nullptr, 0);
    EXPECT_EQ(calls.count("glTexParameterf"), 5u);
    // A bind that compared hashes alone would skip the second sampler and leave the border mode of
    // the first here.
    EXPECT_EQ(parameter(t.get(), GL_TEXTURE_WRAP_R), GL_MIRRORED_REPEAT);
}

TEST_P(TextureBinding, WrapAndFilterParametersFollowTheTarget) {
    // Each row gives sampler codes and the values OpenGL must then hold. For 2D textures wrap code
    // 1 is the edge, 2 repeat, 3 the border and 4 mirrored repeat, while 0 and 7 fall back to
    // repeat. Cube maps end at the edge on all axes, and a rectangle turns repeat into the edge
    // because OpenGL allows no repeating there. The mip filter counts only for a mipmapped
    // texture, and minification code 5 gives plain linear even then.
    struct Case {
        const char* name;
        GLenum target;
        bool mipmapped;
        uint32_t wrapS, wrapT, wrapP, minFilter, mipFilter;
        GLint s, t, r, min;
        bool anisotropic;  // the largest anisotropy, else none
    } cases[] = {
        {"2D", GL_TEXTURE_2D, false, 4, 2, 0, 2, 0, GL_MIRRORED_REPEAT, GL_REPEAT, GL_REPEAT, GL_LINEAR, false},
        {"2D clamped", GL_TEXTURE_2D, false, 1, 3, 7, 1, 0, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER, GL_REPEAT, GL_NEAREST,
         false},
        {"cube", GL_TEXTURE_CUBE_MAP, false, 2, 4, 3, 2, 0, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE,
         GL_LINEAR, false},
        {"rectangle", GL_TEXTURE_RECTANGLE, false, 2, 3, 1, 1, 0, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER,
         GL_CLAMP_TO_EDGE, GL_NEAREST, false},
        {"not mipmapped", GL_TEXTURE_2D, false, 1, 1, 1, 2, 2, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE,
         GL_LINEAR, false},
        {"mipmapped linear", GL_TEXTURE_2D, true, 1, 1, 1, 2, 2, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE,
         GL_LINEAR_MIPMAP_LINEAR, true},
        {"mipmapped nearest", GL_TEXTURE_2D, true, 1, 1, 1, 0, 1, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE,
         GL_NEAREST_MIPMAP_NEAREST, true},
        {"mipmapped high code", GL_TEXTURE_2D, true, 1, 1, 1, 5, 1, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE,
         GL_CLAMP_TO_EDGE, GL_LINEAR, false},
    };
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &largest);
    for (const Case& k : cases) {
        // A fresh texture for each row, so neither parameters nor a remembered sampler carry over
        // from the row before.
        Ref<TVXTexture> t = texture(k.target, 4, 4, k.mipmapped);
        // Magnification is 2 in each row, hence the one fixed GL_LINEAR expectation below.
        Ref<TVXTextureSampler> sampler =
            TVXTextureSamplerCreateWithOptions(k.minFilter, 2, k.mipFilter, k.wrapS, k.wrapT, k.wrapP);
        TVXRendererContextBindTexture(c_.get(), t.get(), sampler.get(), nullptr, 0);
        EXPECT_EQ(parameter(t.get(), GL_TEXTURE_WRAP_S), k.s) << k.name;
        EXPECT_EQ(parameter(t.get(), GL_TEXTURE_WRAP_T), k.t) << k.name;
        EXPECT_EQ(parameter(t.get(), GL_TEXTURE_WRAP_R), k.r) << k.name;
        EXPECT_EQ(parameter(t.get(), GL_TEXTURE_MIN_FILTER), k.min) << k.name;
        EXPECT_EQ(parameter(t.get(), GL_TEXTURE_MAG_FILTER), GL_LINEAR) << k.name;
        if (largest > 0) {
            // 1 is OpenGL's initial value and means no anisotropic filtering.
            EXPECT_EQ(parameter(t.get(), GL_TEXTURE_MAX_ANISOTROPY_EXT), k.anisotropic ? largest : 1) << k.name;
        }
        // A wrap mode that is illegal for the target would raise an error, reported here with its
        // row; reading it also empties the error state for the next row.
        EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR)) << k.name;
    }
}

TEST_P(TextureBinding, NearestSamplingDrawsExactTexels) {
    // A 2 x 2 checker drawn texel for pixel: each pixel is its texel's colour, unblended, also
    // after a mipmapped sampler left its anisotropy on the texture.
    const uint32_t texels[] = {rgba(255, 0, 0, 255), rgba(0, 0, 255, 255), rgba(0, 255, 0, 255),
                               rgba(255, 255, 255, 255)};
    Ref<TVXTexture> t = texture(GL_TEXTURE_2D, 2, 2, true);
    glBindTexture(GL_TEXTURE_2D, GLuint(t->vram.glName));
    // Replaces the undefined level 0 with the checker, then builds the smaller level that the
    // mipmapped flag promises.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    TVXRendererContextBindTexture(c_.get(), t.get(), TVXTextureSamplerCreateWithOptions(2, 2, 2, 1, 1, 1).get(),
                                  nullptr, 0);
    // Clearing the flag by hand sends the second bind down the path without mip levels, on the
    // same OpenGL texture.
    t->mipmapped = false;
    TVXRendererContextBindTexture(c_.get(), t.get(), TVXTextureSamplerCreateWithOptions(1, 1, 0, 1, 1, 1).get(),
                                  nullptr, 0);

    gl_.clear(0, 0, 0, 1);
    // Has to follow the clear, which sets the viewport to the whole 4 x 4 drawable.
    glViewport(0, 0, 2, 2);
    // With no program and identity matrices the vertices are already clip coordinates, so the quad
    // fills the 2 x 2 viewport. Pixel centres then fall on texture coordinates 0.25 and 0.75, the
    // centres of the two texels.
    glUseProgram(0);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Replace puts out the texel itself, not its product with the current colour.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0), glVertex2f(-1, -1);
    glTexCoord2f(1, 0), glVertex2f(1, -1);
    glTexCoord2f(1, 1), glVertex2f(1, 1);
    glTexCoord2f(0, 1), glVertex2f(-1, 1);
    glEnd();
    TVXRendererContextUnbindTexture(c_.get(), t.get(), 0);
    // Upload and read-back both start at the bottom row, so no flip is needed: pixel (0, 1) is
    // texels[2], green.
    for (GLint y = 0; y < 2; ++y)
        for (GLint x = 0; x < 2; ++x)
            EXPECT_EQ(pixelText(gl_.pixel(x, y)), pixelText(texels[y * 2 + x])) << x << ", " << y;
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

TEST_P(TextureBinding, RectanglesAndMatricesSetTheTextureMatrix) {
    // Reads the matrix of the active unit, so the unit must be selected first. It is column-major:
    // 0, 5 and 10 are the scale, 12 and 13 the translation.
    auto textureMatrix = [] {
        GLdouble m[16];
        glGetDoublev(GL_TEXTURE_MATRIX, m);
        return std::vector<double>(m, m + 16);
    };
    Ref<TVXTexture> rectangle = texture(GL_TEXTURE_RECTANGLE, 300, 200);
    TVXRendererContextBindTexture(c_.get(), rectangle.get(), nullptr, nullptr, 1);
    glActiveTexture(GL_TEXTURE1);
    std::vector<double> m = textureMatrix();
    // Rectangle textures are addressed in texels, so the matrix stretches coordinates from 0..1 to
    // 300 x 200.
    EXPECT_EQ(m[0], 300);
    EXPECT_EQ(m[5], 200);
    EXPECT_EQ(m[10], 1);
    EXPECT_EQ(m[12], 0);

    // A matrix is applied after the size, then the atlas offset.
    Ref<TVXTexture> atlas = texture(GL_TEXTURE_2D);
    TVXTextureSetOffset(atlas.get(), 0.5, 0.25);
    TVXMatrix4x4 scale{};
    scale.m[0] = 2;
    scale.m[5] = 3;
    scale.m[10] = scale.m[15] = 1;
    TVXRendererContextBindTexture(c_.get(), atlas.get(), nullptr, &scale, 2);
    glActiveTexture(GL_TEXTURE2);
    m = textureMatrix();
    EXPECT_EQ(m[0], 2);
    EXPECT_EQ(m[5], 3);
    // The offset is added before the scale: 2 * 0.5 = 1 and 3 * 0.25 = 0.75. The other order would
    // leave 0.5 and 0.25.
    EXPECT_EQ(m[12], 1.0);
    EXPECT_EQ(m[13], 0.75);

    // A plain 2-D texture leaves the texture matrix alone.
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    // A mark on unit 2, still active here; it survives only if the bind neither resets nor reloads
    // the matrix.
    glTranslatef(7, 0, 0);
    glMatrixMode(GL_MODELVIEW);
    TVXRendererContextBindTexture(c_.get(), texture(GL_TEXTURE_2D).get(), nullptr, nullptr, 2);
    EXPECT_EQ(textureMatrix()[12], 7);

    // Unbinding has to undo the 300 x 200 scale as well as the enable and the binding, or the next
    // texture on unit 1 would inherit it.
    TVXRendererContextUnbindTexture(c_.get(), rectangle.get(), 1);
    glActiveTexture(GL_TEXTURE1);
    EXPECT_EQ(textureMatrix()[0], 1);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_RECTANGLE));
    // Starts at -1 so that a query which writes nothing cannot pass for an empty binding.
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &bound);
    EXPECT_EQ(bound, 0);
}

TEST_P(TextureBinding, UnbindingOutsideTheUnitsOrWithoutTextureDoesNothing) {
    Ref<TVXTexture> t = texture(GL_TEXTURE_2D);
    const uint32_t limit = TVXRendererContextGetTextureUnitLimit(c_.get());
    // With a limit of 0, `limit - 1` below would wrap round to the largest unsigned value.
    ASSERT_GT(limit, 0u);
    GLCallRecorder calls;
    // Units run from 0 to limit - 1, so `limit` is the first one outside and `limit - 1` the last
    // that must still reach OpenGL.
    TVXRendererContextUnbindTexture(c_.get(), t.get(), limit);
    TVXRendererContextUnbindTexture(c_.get(), nullptr, 0);
    EXPECT_TRUE(calls.names().empty());
    TVXRendererContextUnbindTexture(c_.get(), t.get(), limit - 1);
    EXPECT_EQ(calls.count("glActiveTexture"), 1u);
    EXPECT_EQ(calls.callsOf("glActiveTexture")[0].arguments[0], double(GL_TEXTURE0 + limit - 1));
}

TEST_P(TextureBinding, ProfilesWithoutImageProxiesExecuteNothing) {
    Ref<TVXEffectCommonProfile> profile = TVXEffectCommonProfileCreate();
    GLCallRecorder calls;
    // The result must be false, with none of the recorded functions called on the way.
    EXPECT_FALSE(TVXRendererContextExecuteTextureProxy(c_.get(), nullptr, profile.get(), nullptr, nullptr, false, 1));
    EXPECT_TRUE(calls.names().empty());
}

// Failures carry the value's index: /0 is the fixed-function run, /1 the programmable one.
INSTANTIATE_TEST_SUITE_P(BothBackEnds, TextureBinding,
                         ::testing::Values(kTVXRendererFixedFunction, kTVXRendererProgrammable));
