/*
 * Checks render targets, framebuffers and the effect context of the engine. The plain tests need
 * no OpenGL context and compare stored values and reference counts, while those on the fixture
 * query OpenGL for bindings, formats and sizes. A target is first described, then set up, which
 * creates its renderbuffer or texture, and then attached to a framebuffer at a slot. Bound
 * framebuffers form a stack that unbinding walks back down. OpenGL names are read before a
 * deletion, because the deletion resets them in the engine's objects, and TearDown fails a test
 * that leaves an OpenGL error.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/renderer/TVXFXContext.h"
#include "engine/renderer/TVXFXRenderPass.h"
#include "engine/renderer/TVXRendererContext.h"
#include "engine/renderer/TVXRendererContextFramebuffers.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"

using namespace vxtest;

namespace {

GLint boundFramebuffer() {
    GLint name = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &name);
    return name;
}

// Restores the previous renderbuffer binding after the query, so a check made between two engine
// calls does not disturb what the engine left bound.
GLint renderbufferParameter(GLuint name, GLenum parameter) {
    GLint previous = 0, value = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &previous);
    glBindRenderbuffer(GL_RENDERBUFFER, name);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, parameter, &value);
    glBindRenderbuffer(GL_RENDERBUFFER, GLuint(previous));
    return value;
}

// The query works on the bound texture, so the target is taken from the texture itself. Afterwards
// that target is left with nothing bound; an earlier binding is not restored.
GLint textureLevelParameter(TVXTexture* texture, GLenum parameter) {
    GLenum target = VXTVX_TextureGetTargetMode(texture);
    GLint value = 0;
    glBindTexture(target, TVXTextureGetID(texture));
    glGetTexLevelParameteriv(target, 0, parameter, &value);
    glBindTexture(target, 0);
    return value;
}

class Framebuffers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl_.ready()) << gl_.failure();
        c_ = TVXRendererContextCreateWithGLContext(gl_.context());
        gl_.bindDrawable();
        // Discards errors left over from the set-up, so that the check in TearDown counts what the
        // test itself caused.
        OffscreenGL::takeError();
    }
    void TearDown() override { EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR)); }

    // Fills in a description; the OpenGL object comes later, from
    // TVXRendererContextSetupFXRenderTarget. A size of 0 × 0 stands for the viewport's size, and a
    // sample count above 0 asks for a multisampled buffer.
    Ref<TVXFXRenderTarget> target(double width, double height, bool toTexture, uint32_t type, uint32_t samples = 0) {
        Ref<TVXFXRenderTarget> t = TVXFXRenderTargetCreate();
        TVXFXRenderTargetSetBufferSize(t.get(), width, height);
        TVXFXRenderTargetSetRenderToTexture(t.get(), toTexture);
        TVXFXRenderTargetSetSamples(t.get(), samples);
        TVXFXRenderTargetSetType(t.get(), type);
        return t;
    }

    OffscreenGL gl_{64, 48};
    Ref<TVXRendererContext> c_;
};

}  // namespace

TEST(FXRenderTargets, StartWithTypeFourAndKeepOneReferencePerHeldObject) {
    Ref<TVXFXRenderTarget> t = TVXFXRenderTargetCreate();
    EXPECT_EQ(TVXFXRenderTargetGetType(t.get()), 4u);
    EXPECT_FALSE(TVXFXRenderTargetGetRenderToTexture(t.get()));
    EXPECT_EQ(TVXFXRenderTargetGetSamples(t.get()), 0u);
    EXPECT_EQ(TVXFXRenderTargetGetTexture(t.get()), nullptr);
    Ref<TVXTexture> texture = VXTVX_TextureCreate();
    Ref<TVXTextureSampler> sampler = TVXTextureSamplerCreate();
    Ref<RfString> identifier = RfStringCreateWithText("id");
    // The checks compare with these counts, so they do not depend on what else holds the objects.
    long textureCount = RfGetRetainCount(texture.get()), samplerCount = RfGetRetainCount(sampler.get());
    // Setting the same object twice must add one reference, not two; a setter that retained
    // without releasing the old value would leave the count 2 higher.
    for (int i = 0; i < 2; ++i) {
        TVXFXRenderTargetSetTexture(t.get(), texture.get());
        TVXFXRenderTargetSetTextureSampler(t.get(), sampler.get());
        TVXFXRenderTargetSetIdentifier(t.get(), identifier.get());
    }
    EXPECT_EQ(RfGetRetainCount(texture.get()), textureCount + 1);
    EXPECT_EQ(RfGetRetainCount(sampler.get()), samplerCount + 1);
    // Dropping the last reference to the target must release what it held, which brings both
    // counts back to the start.
    t = nullptr;
    EXPECT_EQ(RfGetRetainCount(texture.get()), textureCount);
    EXPECT_EQ(RfGetRetainCount(sampler.get()), samplerCount);
}

TEST(FXContexts, StartEmptyAndNeverFindTargetsByIdentifier) {
    Ref<TVXFXContext> fx = TVXFXContextCreate();
    EXPECT_EQ(TVXFXContextGetTimestamp(fx.get()), 0u);
    EXPECT_EQ(fx->jitteringIteration, 0u);
    EXPECT_EQ(TVXFXContextGetSupersamplingFactor(fx.get()), 0.0f);
    EXPECT_EQ(TVXFXContextGetRenderGraph(fx.get()), nullptr);
    EXPECT_EQ(TVXFXContextGetFXRenderTargetAtIndex(fx.get(), 0), nullptr);
    Ref<TVXFXRenderTarget> t = TVXFXRenderTargetCreate();
    Ref<RfString> identifier = RfStringCreateWithText("id");
    TVXFXRenderTargetSetIdentifier(t.get(), identifier.get());
    TVXFXContextAddFXRenderTarget(fx.get(), t.get());
    EXPECT_EQ(TVXFXContextGetFXRenderTargetAtIndex(fx.get(), 0), t.get());
    // The target was added under this very identifier, and the lookup still returns null; code
    // that needs a target has to fetch it by index.
    EXPECT_EQ(TVXFXContextFindTargetWithIdentifier(fx.get(), identifier.get()), nullptr);
    TVXFXContextBumpTimestamp(fx.get());
    TVXFXContextBumpTimestamp(fx.get());
    EXPECT_EQ(TVXFXContextGetTimestamp(fx.get()), 2u);
    TVXFXContextCleanup(fx.get(), nullptr);  // no graph: nothing to do
    Ref<TVXFXRenderGraph> graph = TVXFXRenderGraphCreate();
    Ref<TVXFXRenderPass> pass = TVXFXRenderPassCreate();
    long graphCount = RfGetRetainCount(graph.get()), passCount = RfGetRetainCount(pass.get());
    for (int i = 0; i < 2; ++i) {
        TVXFXContextSetRenderGraph(fx.get(), graph.get());
        TVXFXContextSetCurrentExecutedPass(fx.get(), pass.get());
    }
    EXPECT_EQ(RfGetRetainCount(graph.get()), graphCount + 1);
    EXPECT_EQ(RfGetRetainCount(pass.get()), passCount + 1);
    TVXFXContextSetCurrentExecutedPass(fx.get(), nullptr);
    EXPECT_EQ(RfGetRetainCount(pass.get()), passCount);
    fx = nullptr;
    EXPECT_EQ(RfGetRetainCount(graph.get()), graphCount);
}

TEST_F(Framebuffers, UnbindingReturnsToTheRecordBelowThenToTheCallersFramebuffer) {
    GLint outer = boundFramebuffer();
    // The offscreen drawable is a framebuffer object itself. Its nonzero name lets the later
    // checks tell a return to the caller's framebuffer from a plain bind of 0.
    ASSERT_NE(outer, 0);
    Ref<TVXFramebuffer> a = TVXRendererContextCreateFramebuffer(c_.get());
    Ref<TVXFramebuffer> b = TVXRendererContextCreateFramebuffer(c_.get());
    ASSERT_NE(TVXFramebufferGetFBO(a.get()), 0u);
    ASSERT_NE(TVXFramebufferGetFBO(a.get()), TVXFramebufferGetFBO(b.get()));
    // Binding pushes a record. With a and b bound, the first unbind returns to a; the second finds
    // no record below and returns to the framebuffer that was bound before a.
    TVXRendererContextBindFramebuffer(c_.get(), a.get());
    EXPECT_EQ(boundFramebuffer(), GLint(TVXFramebufferGetFBO(a.get())));
    TVXRendererContextBindFramebuffer(c_.get(), b.get());
    EXPECT_EQ(boundFramebuffer(), GLint(TVXFramebufferGetFBO(b.get())));
    TVXRendererContextUnbindFramebuffer(c_.get());
    EXPECT_EQ(boundFramebuffer(), GLint(TVXFramebufferGetFBO(a.get())));
    TVXRendererContextUnbindFramebuffer(c_.get());
    EXPECT_EQ(boundFramebuffer(), outer);
    EXPECT_EQ(RfGetRetainCount(b.get()), 1) << "a popped record is released";
    EngineLog log;
    // With an empty stack the call logs one error and leaves the binding alone.
    TVXRendererContextUnbindFramebuffer(c_.get());  // one too many
    EXPECT_EQ(log.countContaining("Stack Pop error"), 1u);
    EXPECT_EQ(boundFramebuffer(), outer);
    for (TVXFramebuffer* f : {a.get(), b.get()}) {
        // The name is read first because the deletion resets it to 0 in the record, and
        // glIsFramebuffer needs the old one.
        GLuint name = TVXFramebufferGetFBO(f);
        TVXRendererContextDeleteFramebuffer(c_.get(), f);
        EXPECT_EQ(TVXFramebufferGetFBO(f), 0u);
        EXPECT_FALSE(glIsFramebuffer(name));
        TVXRendererContextDeleteFramebuffer(c_.get(), f);  // already gone: nothing
    }
}

TEST_F(Framebuffers, TargetsTakeTheirSizeOrTheViewportsAndTheFormatOfTheirKind) {
    // Smaller than the drawable's 64 × 48, so a target that took the drawable's size instead of
    // the viewport's would be noticed.
    const double viewport[4] = {0, 0, 40, 30};
    TVXRendererContextSetViewport(c_.get(), viewport);
    // Sizes are cut down to whole pixels: 16.9 × 8.2 becomes 16 × 8, and 0 × 0 takes the
    // viewport's 40 × 30. The kind goes before the type: type 1 gives GL_RGBA32F for colour but
    // GL_DEPTH_COMPONENT24 for depth.
    struct Case {
        double width, height;
        uint32_t kind, type, samples;
        GLint format, expectedWidth, expectedHeight;
        bool multisampled;
    };
    const Case cases[] = {
        {0, 0, kTVXRenderBufferTypeColor, 4, 0, GL_RGBA, 40, 30, false},
        {16.9, 8.2, kTVXRenderBufferTypeColor, 15, 4, GL_RGBA16F, 16, 8, true},
        {16, 8, kTVXRenderBufferTypeColor, 15, 0, GL_RGBA16F, 16, 8, false},
        {16, 8, kTVXRenderBufferTypeColor, 1, 0, GL_RGBA32F, 16, 8, false},
        {16, 8, kTVXRenderBufferTypeColor, 17, 0, GL_RGBA16, 16, 8, false},
        {16, 8, kTVXRenderBufferTypeDepth, 1, 0, GL_DEPTH_COMPONENT24, 16, 8, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        Ref<TVXFXRenderTarget> rb = target(k.width, k.height, false, k.type, k.samples);
        TVXRendererContextSetupFXRenderTarget(c_.get(), rb.get(), k.kind);
        GLuint name = TVXFXRenderTargetGetRenderBuffer(rb.get());
        ASSERT_NE(name, 0u);
        EXPECT_EQ(TVXFXRenderTargetGetRenderBufferType(rb.get()), k.kind);
        EXPECT_EQ(renderbufferParameter(name, GL_RENDERBUFFER_INTERNAL_FORMAT), k.format);
        EXPECT_EQ(renderbufferParameter(name, GL_RENDERBUFFER_WIDTH), k.expectedWidth);
        EXPECT_EQ(renderbufferParameter(name, GL_RENDERBUFFER_HEIGHT), k.expectedHeight);
        // OpenGL may give more samples than the 4 asked for, so the check is for at least 4; a
        // buffer without multisampling reports 0.
        EXPECT_EQ(renderbufferParameter(name, GL_RENDERBUFFER_SAMPLES) >= 4, k.multisampled);
        TVXRendererContextDeleteFXRenderTarget(c_.get(), rb.get());
        EXPECT_EQ(TVXFXRenderTargetGetRenderBuffer(rb.get()), 0u);
        EXPECT_FALSE(glIsRenderbuffer(name));
        // The texture half covers targets without multisampling, so the case with samples ends
        // with its renderbuffer.
        if (k.samples) continue;
        Ref<TVXFXRenderTarget> tex = target(k.width, k.height, true, k.type);
        TVXRendererContextSetupFXRenderTarget(c_.get(), tex.get(), k.kind);
        TVXTexture* texture = TVXFXRenderTargetGetTexture(tex.get());
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(VXTVX_TextureGetTargetMode(texture), GLenum(GL_TEXTURE_RECTANGLE));
        EXPECT_EQ(textureLevelParameter(texture, GL_TEXTURE_INTERNAL_FORMAT), k.format);
        EXPECT_EQ(textureLevelParameter(texture, GL_TEXTURE_WIDTH), k.expectedWidth);
        EXPECT_EQ(textureLevelParameter(texture, GL_TEXTURE_HEIGHT), k.expectedHeight);
        // Kept because the target lets go of its texture on deletion, and glIsTexture needs the
        // number afterwards.
        GLuint textureName = TVXTextureGetID(texture);
        TVXRendererContextDeleteFXRenderTarget(c_.get(), tex.get());
        EXPECT_EQ(TVXFXRenderTargetGetTexture(tex.get()), nullptr);
        EXPECT_FALSE(glIsTexture(textureName));
    }
}

TEST_F(Framebuffers, StencilTexturesAndUnknownSlotsAreRefusedWithTheirErrors) {
    EngineLog log;
    Ref<TVXFXRenderTarget> stencil = target(8, 8, true, 4);
    // A stencil target that renders to a texture is refused: the call logs its error and leaves
    // the target without a texture, so callers must check for null.
    TVXRendererContextSetupFXRenderTarget(c_.get(), stencil.get(), kTVXRenderBufferTypeStencilIndex);
    EXPECT_EQ(TVXFXRenderTargetGetTexture(stencil.get()), nullptr);
    EXPECT_TRUE(log.contains(
        "Kemova: error, TVXRendererContextSetupRenderTarget::TVXRenderBufferTypeStencilIndex not implemented"));
    log.clear();
    EXPECT_EQ(TVXRenderBufferFormatForType(7, 4), 0u);
    EXPECT_TRUE(log.contains("Kemova: error, _convertRenderBufferTypeToGLFormat : unknown type"));
    log.clear();
    const std::string lookalike = "color-0";
    EXPECT_EQ(TVXFramebufferAttachmentForSlot(lookalike.c_str()), 0u);
    EXPECT_TRUE(log.contains("Kemova: error, _convertSlotToAttachmentID : unknown slot"));
    EXPECT_EQ(TVXFramebufferAttachmentForSlot(kTVXFramebufferColorSlot0Key), GLenum(GL_COLOR_ATTACHMENT0));
    EXPECT_EQ(TVXFramebufferAttachmentForSlot(TVXFrameBufferGetColorSlotKeyWithIndex(7)), GLenum(GL_COLOR_ATTACHMENT7));
    EXPECT_EQ(TVXFramebufferAttachmentForSlot(kTVXFramebufferDepthSlot0Key), GLenum(GL_DEPTH_ATTACHMENT));
    EXPECT_EQ(TVXFramebufferAttachmentForSlot(kTVXFramebufferStencilSlot0Key), GLenum(GL_STENCIL_ATTACHMENT));
}

TEST_F(Framebuffers, AttachingATextureSizesTheFramebufferAndIncompletenessIsLogged) {
    Ref<TVXFramebuffer> f = TVXRendererContextCreateFramebuffer(c_.get());
    GLint outer = boundFramebuffer();
    Ref<TVXFXRenderTarget> depth = target(512, 256, false, 4);
    TVXRendererContextSetupFXRenderTarget(c_.get(), depth.get(), kTVXRenderBufferTypeDepth);
    EngineLog log;
    // A depth buffer alone: nothing to draw colour into, and nothing sized the record.
    TVXRendererContextAttachFXRenderTargetToFramebuffer(c_.get(), f.get(), depth.get(), kTVXFramebufferDepthSlot0Key);
    // Starting at -1 shows that the call writes 0 for a framebuffer without a size. The depth
    // target's 512 × 256 is not taken over; the colour texture attached next supplies the size.
    double width = -1, height = -1;
    TVXFramebufferGetSize(f.get(), &width, &height);
    EXPECT_EQ(width, 0);
    // Attaching in OpenGL works on the bound framebuffer, so the engine must put the caller's
    // binding back afterwards.
    EXPECT_EQ(boundFramebuffer(), outer);
    Ref<TVXFXRenderTarget> colour = target(512, 256, true, 4);
    TVXRendererContextSetupFXRenderTarget(c_.get(), colour.get(), kTVXRenderBufferTypeColor);
    TVXRendererContextAttachFXRenderTargetToFramebuffer(c_.get(), f.get(), colour.get(), kTVXFramebufferColorSlot0Key);
    TVXFramebufferGetSize(f.get(), &width, &height);
    EXPECT_EQ(width, 512);
    EXPECT_EQ(height, 256);
    EXPECT_EQ(boundFramebuffer(), outer);
    // The log started before the depth buffer was attached, so the framebuffer with depth alone
    // must not have been reported as an error either.
    EXPECT_EQ(log.countContaining("error"), 0u) << (log.lines().empty() ? "" : log.lines()[0]);
    glBindFramebuffer(GL_FRAMEBUFFER, TVXFramebufferGetFBO(f.get()));
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    gl_.bindDrawable();
    // A depth texture at a colour point does not make a complete framebuffer.
    Ref<TVXFramebuffer> wrong = TVXRendererContextCreateFramebuffer(c_.get());
    Ref<TVXFXRenderTarget> depthTexture = target(8, 8, true, 4);
    TVXRendererContextSetupFXRenderTarget(c_.get(), depthTexture.get(), kTVXRenderBufferTypeDepth);
    TVXRendererContextAttachFXRenderTargetToFramebuffer(c_.get(), wrong.get(), depthTexture.get(),
                                                        kTVXFramebufferColorSlot0Key);
    EXPECT_EQ(log.countContaining("TVXRendererContextAttachFXRenderTargetToFramebufferCommonGL:"), 1u);
    // 8cd6 is GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT in hexadecimal: a depth format cannot be
    // rendered to as colour.
    EXPECT_EQ(log.countContaining(" incomplete attachment (8cd6)"), 1u);
    for (TVXFramebuffer* fb : {f.get(), wrong.get()}) {
        // The attachments are found through the framebuffer's record, so they are deleted before
        // the framebuffer itself goes.
        TVXRendererContextDeleteFramebufferAttachments(c_.get(), fb);
        TVXRendererContextDeleteFramebuffer(c_.get(), fb);
    }
    EXPECT_FALSE(glIsRenderbuffer(TVXFXRenderTargetGetRenderBuffer(depth.get())));
}

TEST_F(Framebuffers, EveryAttachmentIsDeletedWithTheOthersEvenPastTen) {
    Ref<TVXFramebuffer> f = TVXRendererContextCreateFramebuffer(c_.get());
    std::vector<GLuint> renderBuffers, textures;
    std::vector<Ref<TVXTexture>> kept;
    // Twelve rounds attach 24 targets to the same two slots. OpenGL keeps the latest in a slot,
    // but the framebuffer's record must remember the earlier ones too, or their buffers and
    // textures would leak. The local targets go out of scope at the end of a round, so the test no
    // longer holds them.
    for (int i = 0; i < 12; ++i) {
        Ref<TVXFXRenderTarget> rb = target(4, 4, false, 4);
        TVXRendererContextSetupFXRenderTarget(c_.get(), rb.get(), kTVXRenderBufferTypeColor);
        TVXRendererContextAttachFXRenderTargetToFramebuffer(c_.get(), f.get(), rb.get(), kTVXFramebufferColorSlot1Key);
        renderBuffers.push_back(TVXFXRenderTargetGetRenderBuffer(rb.get()));
        Ref<TVXFXRenderTarget> tex = target(4, 4, true, 4);
        TVXRendererContextSetupFXRenderTarget(c_.get(), tex.get(), kTVXRenderBufferTypeColor);
        TVXRendererContextAttachFXRenderTargetToFramebuffer(c_.get(), f.get(), tex.get(), kTVXFramebufferColorSlot0Key);
        textures.push_back(TVXTextureGetID(TVXFXRenderTargetGetTexture(tex.get())));
        // A reference of the test's own keeps the texture object readable after the deletion; the
        // count of 1 checked below means that no other is left.
        kept.emplace_back(TVXFXRenderTargetGetTexture(tex.get()));
    }
    for (GLuint name : renderBuffers) ASSERT_TRUE(glIsRenderbuffer(name));
    TVXRendererContextDeleteFramebufferAttachments(c_.get(), f.get());
    for (GLuint name : renderBuffers) EXPECT_FALSE(glIsRenderbuffer(name)) << name;
    for (GLuint name : textures) EXPECT_FALSE(glIsTexture(name)) << name;
    for (const Ref<TVXTexture>& t : kept) EXPECT_EQ(RfGetRetainCount(t.get()), 1);
    TVXRendererContextDeleteFramebuffer(c_.get(), f.get());
}

TEST_F(Framebuffers, ResizedDepthTexturesKeepTheirFormatAndRecordTheirSize) {
    Ref<TVXFXRenderTarget> depth = target(8, 8, true, 4);
    TVXRendererContextSetupFXRenderTarget(c_.get(), depth.get(), kTVXRenderBufferTypeDepth);
    Ref<TVXFXRenderTarget> colour = target(8, 8, true, 15);
    TVXRendererContextSetupFXRenderTarget(c_.get(), colour.get(), kTVXRenderBufferTypeColor);
    Ref<TVXFXRenderTarget> rb = target(8, 8, false, 4, 4);
    TVXRendererContextSetupFXRenderTarget(c_.get(), rb.get(), kTVXRenderBufferTypeColor);
    for (TVXFXRenderTarget* t : {depth.get(), colour.get(), rb.get()}) {
        TVXFXRenderTargetSetBufferSize(t, 20, 12);
        TVXRendererContextUpdateFXRenderTargetSize(c_.get(), t);
        // Checked per target because their formats make different demands: a depth texture
        // specified with a colour pixel format, for example, is an OpenGL error.
        EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
    }
    struct Case {
        TVXFXRenderTarget* target;
        GLint format;
    };
    for (const Case& k : {Case{depth.get(), GL_DEPTH_COMPONENT24}, Case{colour.get(), GL_RGBA16F}}) {
        TVXTexture* texture = TVXFXRenderTargetGetTexture(k.target);
        EXPECT_EQ(textureLevelParameter(texture, GL_TEXTURE_INTERNAL_FORMAT), k.format);
        EXPECT_EQ(textureLevelParameter(texture, GL_TEXTURE_WIDTH), 20);
        EXPECT_EQ(textureLevelParameter(texture, GL_TEXTURE_HEIGHT), 12);
        // The texture object reports a size apart from OpenGL's own, and both must follow the
        // resize.
        double width = 0, height = 0;
        TVXTextureGetSize(texture, &width, &height);
        EXPECT_EQ(width, 20);
        EXPECT_EQ(height, 12);
    }
    GLuint name = TVXFXRenderTargetGetRenderBuffer(rb.get());
    EXPECT_EQ(renderbufferParameter(name, GL_RENDERBUFFER_WIDTH), 20);
    EXPECT_GE(renderbufferParameter(name, GL_RENDERBUFFER_SAMPLES), 4);
    for (TVXFXRenderTarget* t : {depth.get(), colour.get(), rb.get()})
        TVXRendererContextDeleteFXRenderTarget(c_.get(), t);
}

TEST_F(Framebuffers, AResolvedFourSampleFramebufferHoldsSmoothedEdges) {
    constexpr int kSize = 16;
    Ref<TVXFramebuffer> resolved = TVXRendererContextCreateFramebuffer(c_.get());
    Ref<TVXFramebuffer> ms = TVXRendererContextCreateFramebuffer(c_.get());
    Ref<TVXFXRenderTarget> colour = target(kSize, kSize, true, 4);
    TVXRendererContextSetupFXRenderTarget(c_.get(), colour.get(), kTVXRenderBufferTypeColor);
    TVXRendererContextAttachFXRenderTargetToFramebuffer(c_.get(), resolved.get(), colour.get(),
                                                        kTVXFramebufferColorSlot0Key);
    // A multisampled renderbuffer cannot be sampled or read like a texture, so its picture has to
    // be resolved into the other framebuffer first.
    Ref<TVXFXRenderTarget> msColour = target(kSize, kSize, false, 4, 4);
    TVXRendererContextSetupFXRenderTarget(c_.get(), msColour.get(), kTVXRenderBufferTypeColor);
    TVXRendererContextAttachFXRenderTargetToFramebuffer(c_.get(), ms.get(), msColour.get(),
                                                        kTVXFramebufferColorSlot0Key);
    TVXRendererContextBindFramebuffer(c_.get(), ms.get());
    glViewport(0, 0, kSize, kSize);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    // Identity matrices make the vertex coordinates below span the whole target, from -1 to 1.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // A white triangle below the diagonal: pixels the diagonal crosses are partly covered.
    glColor4f(1, 1, 1, 1);
    glBegin(GL_TRIANGLES);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glEnd();
    TVXRendererContextResolveMultisamplingFramebuffer(c_.get(), resolved.get(), ms.get());
    TVXRendererContextUnbindFramebuffer(c_.get());
    std::vector<uint8_t> pixels(kSize * kSize * 4);
    TVXTexture* texture = TVXFXRenderTargetGetTexture(colour.get());
    glBindTexture(GL_TEXTURE_RECTANGLE, TVXTextureGetID(texture));
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    // Rows run from the bottom up, so (15, 0) is the bottom right corner, inside the triangle, and
    // (0, 15) the top left.
    auto red = [&](int x, int y) { return int(pixels[size_t((y * kSize + x) * 4)]); };
    EXPECT_EQ(red(kSize - 1, 0), 255);  // inside
    EXPECT_EQ(red(0, kSize - 1), 0);    // outside
    // With 4 samples a pixel comes out near 0, 64, 128, 191 or 255. The limits 20 and 235 accept
    // the middle three, so with a single sample per pixel the count would stay 0.
    int partial = 0;
    for (int i = 0; i < kSize; ++i)
        if (red(i, i) > 20 && red(i, i) < 235) ++partial;
    EXPECT_GE(partial, kSize / 2) << "the diagonal's pixels are not blends of the two colours";
    for (TVXFramebuffer* f : {resolved.get(), ms.get()}) {
        TVXRendererContextDeleteFramebufferAttachments(c_.get(), f);
        TVXRendererContextDeleteFramebuffer(c_.get(), f);
    }
}
