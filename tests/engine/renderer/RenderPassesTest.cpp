/*
 * Checks how a graph of render passes is set up, ordered, drawn and cleaned up, on a real OpenGL
 * context with an offscreen drawable. The passes carry small callbacks that log their name, the
 * event, the bound framebuffer and the viewport into one shared list, and some of them also draw.
 * A test wires passes into the graph, runs a frame, and compares the log, the passes' targets and
 * the drawable's pixels with what it expects. The fixture builds a fresh engine context and graph
 * for each test and cleans them up afterwards. A new frame needs a new timestamp, because a pass
 * that already ran under the current one is skipped.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXNotificationCenter.h"
#include "engine/fx/TVXProgramTreeModifier.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXFXRenderPass.h"
#include "engine/renderer/TVXRendererContextFramebuffers.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"

using namespace vxtest;

namespace {

Ref<RfString> passText(const char* text) { return RfStringCreateWithText(text); }
// Built on first use and then kept, so every caller in the tests gets the same string object for
// this slot.
const Ref<RfString>& color0() {
    static const Ref<RfString> s = passText("color-0");
    return s;
}
const Ref<RfString>& color1() {
    static const Ref<RfString> s = passText("color-1");
    return s;
}
const Ref<RfString>& depth0() {
    static const Ref<RfString> s = passText("depth-0");
    return s;
}

// A null text becomes an empty string, so a pass without one can still be logged and compared.
std::string nameOf(TVXFXRenderPass* pass) {
    const std::string* text = RfStringGetText(TVXFXRenderPassGetName(pass));
    return text ? *text : "";
}

GLint currentFramebuffer() {
    GLint name = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &name);
    return name;
}

std::vector<GLint> currentViewport() {
    std::vector<GLint> v(4);
    glGetIntegerv(GL_VIEWPORT, v.data());
    return v;
}

// What the passes saw, in order.
struct PassEvent {
    // For a reshape the event text also holds the size, as in "reshape 64x48"; the other events
    // are a bare word.
    std::string pass, event;
    GLint framebuffer;
    std::vector<GLint> currentViewport;
};
// Global because the pass callbacks are plain function pointers and cannot capture a test's state.
// SetUp empties it, and tests empty it again before a frame they want to look at alone.
std::vector<PassEvent> passEvents;

// Reads the framebuffer and viewport from GL at the moment of the callback, so an event shows what
// the engine had bound for that pass and not what was left after the frame.
void notePassEvent(TVXFXRenderPass* pass, const std::string& event) {
    passEvents.push_back({nameOf(pass), event, currentFramebuffer(), currentViewport()});
}

// Logs and draws nothing, for tests that only look at order, wiring or targets.
bool executeNote(TVXFXRenderPass* pass, TVXEngineContext*, double) {
    notePassEvent(pass, "execute");
    return true;
}
void setupNote(TVXFXRenderPass* pass, TVXEngineContext*) { notePassEvent(pass, "setup"); }
// The size is cut to whole numbers so that the event text can be compared exactly.
void reshapeNote(TVXFXRenderPass* pass, TVXEngineContext*, double w, double h) {
    notePassEvent(pass, "reshape " + std::to_string(int(w)) + "x" + std::to_string(int(h)));
}
void cleanupNote(TVXFXRenderPass* pass, TVXEngineContext*) { notePassEvent(pass, "cleanup"); }

// Clears its framebuffer to red.
bool executeRed(TVXFXRenderPass* pass, TVXEngineContext* ec, double time) {
    // Logged before drawing, so the event shows the state the engine handed over.
    executeNote(pass, ec, time);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    return true;
}

// Draws a white triangle below the diagonal on black.
bool executeTriangle(TVXFXRenderPass* pass, TVXEngineContext* ec, double time) {
    executeNote(pass, ec, time);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // With depth testing off and the identity matrices from SetUp, the vertices are clip
    // coordinates and land on the framebuffer as given.
    glDisable(GL_DEPTH_TEST);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_TRIANGLES);
    // Lower left, lower right and upper right corners: the long edge runs from the lower left to
    // the upper right, and the half below it turns white.
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glEnd();
    return true;
}

// Draws its "color-0" input over the whole framebuffer bound for it.
bool executeCopyInput(TVXFXRenderPass* pass, TVXEngineContext* ec, double time) {
    executeNote(pass, ec, time);
    auto* target = TVXObjectCast<TVXFXRenderTarget>(TVXFXRenderPassGetInput(pass, color0().get()));
    // A missing input or one without a texture still counts as a successful run, but leaves the
    // framebuffer untouched, so a test that expects the copied image fails on its pixels.
    if (!target || !TVXFXRenderTargetGetTexture(target)) return true;
    TVXTexture* texture = TVXFXRenderTargetGetTexture(target);
    // Rectangle textures take texel coordinates, others normalised ones.
    GLenum kind = VXTVX_TextureGetTargetMode(texture);
    // A 32 by 16 rectangle texture is read with coordinates up to 32 and 16; any other kind keeps
    // 1 and 1.
    double w = 1, h = 1;
    if (kind == GL_TEXTURE_RECTANGLE) TVXTextureGetSize(texture, &w, &h);
    glDisable(GL_DEPTH_TEST);
    glEnable(kind);
    glBindTexture(kind, TVXTextureGetID(texture));
    // A minifying filter without mipmaps lets a texture with only its base level be sampled, and
    // nearest keeps the texels unblended when the image shrinks.
    glTexParameteri(kind, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // Replace takes the texel alone; the default mode would multiply it by whatever colour an
    // earlier pass left current.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBegin(GL_QUADS);
    glTexCoord2d(0, 0);
    glVertex2f(-1, -1);
    glTexCoord2d(w, 0);
    glVertex2f(1, -1);
    glTexCoord2d(w, h);
    glVertex2f(1, 1);
    glTexCoord2d(0, h);
    glVertex2f(-1, 1);
    glEnd();
    // The unbinding and disabling keep the texture from colouring what is drawn next.
    glBindTexture(kind, 0);
    glDisable(kind);
    return true;
}

// Kept apart from passEvents because these names come from notifications and not from the passes'
// own callbacks. The test that uses it clears it first.
std::vector<std::string> dyingPasses;
// The notification's object is the dying pass itself, which is still whole enough here to give its
// name.
void noteDyingPass(TVXNotificationCenter*, RfTypeRef, const std::string&, RfTypeRef object, const KsDictionary*) {
    dyingPasses.push_back(nameOf(TVXObjectCast<TVXFXRenderPass>(object)));
}

// A fixed size that differs from the 64 by 48 viewport in both directions, so a target made at the
// wrong size shows up in width and height.
TVXFXSize halfSize(TVXFXRenderPass*, TVXEngineContext*) { return {32, 16}; }

// Ignores the slots passed in and asks for the depth slot alone; the colour slot in the same test
// comes from its connexion.
Ref<RfArray> depthSlot(TVXFXRenderPass*, RfArrayRef) {
    Ref<RfArray> slots = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    RfArrayAppendValue(slots.get(), depth0().get());
    return slots;
}

// The callbacks not set here start as null, and tests fill in further ones through
// TVXFXRenderPassGetCallbacks before the frame that needs them. A null execute is allowed and
// gives a pass that draws nothing itself.
Ref<TVXFXRenderPass> makePass(const char* name, bool (*execute)(TVXFXRenderPass*, TVXEngineContext*, double)) {
    TVXFXRenderPassCallbacks callbacks{};
    callbacks.execute = execute;
    callbacks.setup = setupNote;
    callbacks.reshape = reshapeNote;
    callbacks.cleanup = cleanupNote;
    return TVXFXRenderPassCreateWithName(passText(name).get(), &callbacks);
}

// Gives the names of the passes, in call order, whose event starts with the given word; "reshape"
// therefore matches "reshape 64x48" as well.
std::vector<std::string> eventsOf(const std::string& kind) {
    std::vector<std::string> out;
    for (const PassEvent& s : passEvents)
        if (s.event.rfind(kind, 0) == 0) out.push_back(s.pass);
    return out;
}

class RenderPasses : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl_.ready()) << gl_.failure();
        passEvents.clear();
        ec_ = VXTVX_EngineContextCreateWithGLContext(gl_.context());
        rc_ = VXTVX_EngineContextGetRendererContext(ec_.get());
        fx_ = TVXEngineContextGetFXContext(ec_.get());
        // Targets without a desired size of their own follow these two values, so they must be set
        // before the first frame.
        fx_->viewportWidth = gl_.width();
        fx_->viewportHeight = gl_.height();
        // The drawable must be bound before its name is stored in outer_, which the tests use as
        // the framebuffer that a frame has to leave bound.
        gl_.bindDrawable();
        outer_ = currentFramebuffer();
        graph_ = TVXFXRenderGraphCreate();
        TVXFXContextSetRenderGraph(fx_, graph_.get());
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // Takes any GL error left by the setup, so that the check in TearDown speaks for the test
        // and its cleanup only.
        OffscreenGL::takeError();
    }
    // Cleans up while the GL context still exists, then checks for an error, so an error raised by
    // deleting the passes' GL objects fails the test too. The cleanup callbacks also log here,
    // which is one reason SetUp empties passEvents.
    void TearDown() override {
        TVXFXContextCleanup(fx_, ec_.get());
        EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
    }
    // A new frame's stamp, then the graph.
    void frame() {
        // Without the new stamp the evaluation below would find the passes already run and skip
        // them.
        TVXFXContextBumpTimestamp(fx_);
        TVXFXEvaluatePasses(TVXFXRenderGraphGetConsumers(graph_.get()), ec_.get(), 0.0);
    }

    // Declared first so that it is destroyed last: members go in reverse order, and the engine
    // context and graph are released while the GL context they use is alive. Width and height
    // differ, so swapped sizes are noticed.
    OffscreenGL gl_{64, 48};
    Ref<TVXEngineContext> ec_;
    // This pointer and fx_ are obtained from ec_ and hold no reference, so they are used only
    // while ec_ lives.
    TVXRendererContext* rc_ = nullptr;
    TVXFXContext* fx_ = nullptr;
    Ref<TVXFXRenderGraph> graph_;
    GLint outer_ = 0;
};

}  // namespace

TEST_F(RenderPasses, EveryReachablePassRunsOncePerFrameProducersFirst) {
    Ref<TVXFXRenderPass> a = makePass("A", executeNote), b = makePass("B", executeNote), c = makePass("C", executeNote);
    TVXFXRenderGraphAddConsumer(graph_.get(), c.get());
    // The arguments are the consumer, its input slot, the producer and its output slot. Here C
    // reads B and A, and B reads A as well, so A can be reached along two paths but may run only
    // once.
    TVXFXRenderGraphAddConnexion(graph_.get(), c.get(), color0().get(), b.get(), color0().get());
    TVXFXRenderGraphAddConnexion(graph_.get(), c.get(), color1().get(), a.get(), color0().get());
    TVXFXRenderGraphAddConnexion(graph_.get(), b.get(), color0().get(), a.get(), color0().get());
    EngineLog log;
    frame();
    EXPECT_EQ(eventsOf("execute"), (std::vector<std::string>{"A", "B", "C"}));
    // Setup walks from the consumer down to its producers, the reverse of the order in which they
    // execute.
    EXPECT_EQ(eventsOf("setup"), (std::vector<std::string>{"C", "B", "A"}));
    // The shared producer's output reaches both of its consumers.
    RfTypeRef produced = TVXFXRenderPassGetOutput(a.get(), color0().get());
    ASSERT_NE(produced, nullptr);
    EXPECT_EQ(TVXFXRenderPassGetInput(b.get(), color0().get()), produced);
    EXPECT_EQ(TVXFXRenderPassGetInput(c.get(), color1().get()), produced);
    EXPECT_EQ(TVXFXRenderPassGetInput(c.get(), color0().get()), TVXFXRenderPassGetOutput(b.get(), color0().get()));
    // This evaluation has no new timestamp, so not even a single event may be logged; the frame()
    // after it runs all three passes again, without another setup.
    passEvents.clear();
    TVXFXEvaluatePasses(TVXFXRenderGraphGetConsumers(graph_.get()), ec_.get(), 0.0);
    EXPECT_TRUE(passEvents.empty()) << "a pass ran twice in one frame";
    frame();
    EXPECT_EQ(eventsOf("execute"), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(eventsOf("setup").empty());
    EXPECT_EQ(log.countContaining("setup called 2 times"), 0u);
    EXPECT_EQ(currentFramebuffer(), outer_);
}

TEST_F(RenderPasses, AProducerAtItsOwnSizeLeavesTheViewportAndFramebufferOfItsConsumer) {
    Ref<TVXFXRenderPass> producer = makePass("P", executeRed), consumer = makePass("C", executeCopyInput);
    TVXFXRenderPassGetCallbacks(producer.get())->frameBufferDesiredSize = halfSize;
    TVXFXRenderGraphAddConsumer(graph_.get(), consumer.get());
    TVXFXRenderGraphAddConnexion(graph_.get(), consumer.get(), color0().get(), producer.get(), color0().get());
    // The blue ground makes sure that red pixels at the end can only come from the consumer's
    // copy.
    gl_.clear(0, 0, 1, 1);
    // Taken before the frame, to check both what the consumer sees and what is left afterwards.
    const std::vector<GLint> screen = currentViewport();
    frame();
    ASSERT_EQ(eventsOf("execute"), (std::vector<std::string>{"P", "C"}));
    TVXFXRenderTarget* target = TVXFXRenderPassGetTarget(producer.get(), color0().get());
    ASSERT_NE(target, nullptr);
    TVXTexture* texture = TVXFXRenderTargetGetTexture(target);
    ASSERT_NE(texture, nullptr);
    double w = 0, h = 0;
    TVXTextureGetSize(texture, &w, &h);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 16);
    EXPECT_EQ(TVXFXRenderTargetGetTextureSampler(target), TVXTextureSamplerDefault());
    for (const PassEvent& s : passEvents) {
        if (s.event == "execute" && s.pass == "P") {
            EXPECT_EQ(s.framebuffer, GLint(TVXFramebufferGetFBO(TVXFXRenderPassGetFramebuffer(producer.get()))));
            EXPECT_EQ(s.currentViewport, (std::vector<GLint>{0, 0, 32, 16}));
        }
        if (s.event == "execute" && s.pass == "C") {
            EXPECT_EQ(s.framebuffer, outer_);
            EXPECT_EQ(s.currentViewport, screen);
        }
        // Even the producer with its own size is told the context's viewport, 64 by 48, and not
        // the 32 by 16 of its target.
        if (s.event.rfind("reshape", 0) == 0) {
            EXPECT_EQ(s.event, "reshape 64x48");
        }
    }
    // A pass whose output nobody reads gets no framebuffer and draws straight into the one that
    // was bound outside.
    EXPECT_EQ(TVXFXRenderPassGetFramebuffer(consumer.get()), nullptr);
    EXPECT_EQ(currentFramebuffer(), outer_);
    EXPECT_EQ(currentViewport(), screen);
    // Two points next to opposite corners and one in the middle: the 32 by 16 image has to be
    // stretched over the whole drawable, where a copy drawn in the producer's viewport would leave
    // the far corner blue.
    for (auto [x, y] : {std::pair{1, 1}, std::pair{62, 46}, std::pair{32, 24}})
        EXPECT_TRUE(pixelsNear(gl_.pixel(x, y), rgba(255, 0, 0, 255))) << pixelText(gl_.pixel(x, y));
}

TEST_F(RenderPasses, TargetsAreRebuiltAtTheNewViewportAndDepthStaysDepth) {
    Ref<TVXFXRenderPass> producer = makePass("P", executeRed), consumer = makePass("C", executeNote);
    TVXFXRenderPassGetCallbacks(producer.get())->copyRequiredOutputTargetSlots = depthSlot;
    TVXFXRenderGraphAddConsumer(graph_.get(), consumer.get());
    TVXFXRenderGraphAddConnexion(graph_.get(), consumer.get(), color0().get(), producer.get(), color0().get());
    TVXFXRenderGraphAddConnexion(graph_.get(), consumer.get(), depth0().get(), producer.get(), depth0().get());
    frame();
    auto textureOf = [&](const Ref<RfString>& slot) {
        TVXFXRenderTarget* t = TVXFXRenderPassGetTarget(producer.get(), slot.get());
        return t ? TVXFXRenderTargetGetTexture(t) : nullptr;
    };
    ASSERT_NE(textureOf(depth0()), nullptr);
    // The GL name is kept as a plain number, since the texture object behind it goes away with the
    // rebuild.
    GLuint oldDepth = TVXTextureGetID(textureOf(depth0()));
    // A resize has two parts, both done by hand here: the context's new size, and telling each
    // pass in the graph, which makes it rebuild its targets in the next frame.
    fx_->viewportWidth = 40;
    fx_->viewportHeight = 20;
    Ref<RfArray> all = TVXFXRenderGraphCopyAllPasses(graph_.get());
    for (RfIndex i = 0; i < RfArrayGetCount(all.get()); ++i)
        TVXFXRenderPassViewportDidChange(TVXObjectCast<TVXFXRenderPass>(RfArrayGetObjectAtIndex(all.get(), i)),
                                         ec_.get(), 40, 20);
    passEvents.clear();
    frame();
    EXPECT_FALSE(glIsTexture(oldDepth));
    for (const Ref<RfString>& slot : {color0(), depth0()}) {
        TVXTexture* texture = textureOf(slot);
        ASSERT_NE(texture, nullptr);
        double w = 0, h = 0;
        TVXTextureGetSize(texture, &w, &h);
        EXPECT_EQ(w, 40);
        EXPECT_EQ(h, 20);
        // Asks GL for the size and format of the stored image, so a wrapper that only reports the
        // new size does not pass.
        GLint glWidth = 0, format = 0;
        glBindTexture(GL_TEXTURE_RECTANGLE, TVXTextureGetID(texture));
        glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_WIDTH, &glWidth);
        glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        EXPECT_EQ(glWidth, 40);
        // After the rebuild the depth slot must again have a depth format and not fall back to a
        // colour one.
        if (slot == depth0()) {
            EXPECT_EQ(format, GL_DEPTH_COMPONENT24);
        }
    }
    // A consumer rebuilds before its producers run.
    EXPECT_EQ(eventsOf("reshape"), (std::vector<std::string>{"C", "P"}));
    for (const PassEvent& s : passEvents)
        if (s.pass == "P" && s.event == "execute") {
            EXPECT_EQ(s.currentViewport, (std::vector<GLint>{0, 0, 40, 20}));
        }
}

TEST_F(RenderPasses, AProducerOfADisabledConsumerDrawsWithoutAFramebufferOfItsOwn) {
    Ref<TVXFXRenderPass> producer = makePass("P", executeNote), consumer = makePass("C", executeNote);
    TVXFXRenderGraphAddConsumer(graph_.get(), consumer.get());
    TVXFXRenderGraphAddConnexion(graph_.get(), consumer.get(), color0().get(), producer.get(), color0().get());
    frame();
    // While its consumer is enabled the producer has a framebuffer; this is the state the rest of
    // the test takes away.
    EXPECT_NE(TVXFXRenderPassGetFramebuffer(producer.get()), nullptr);
    TVXFXRenderPassSetEnable(consumer.get(), false);
    // The size is the one it already has. The call is there to make the producer work out its
    // targets anew in the next frame, now that no enabled pass reads it.
    TVXFXRenderPassViewportDidChange(producer.get(), ec_.get(), 64, 48);
    passEvents.clear();
    frame();
    // Disabling a pass stops its own execute but not the walk to its producers, so P still runs
    // and draws into the outer framebuffer.
    EXPECT_EQ(eventsOf("execute"), std::vector<std::string>{"P"});
    EXPECT_EQ(TVXFXRenderPassGetFramebuffer(producer.get()), nullptr);
    // Stops the test here if nothing was logged, since back() on an empty list is undefined.
    ASSERT_FALSE(passEvents.empty());
    EXPECT_EQ(passEvents.back().framebuffer, outer_);
}

TEST_F(RenderPasses, AFourSamplePassHandsOnItsResolvedImage) {
    Ref<TVXFXRenderPass> producer = makePass("P", executeTriangle), consumer = makePass("C", executeCopyInput);
    // With four samples the producer draws into a separate multisampling framebuffer, and its
    // consumer reads the ordinary texture that the samples are resolved into.
    TVXFXRenderPassSetSampleCount(producer.get(), 4);
    TVXFXRenderGraphAddConsumer(graph_.get(), consumer.get());
    TVXFXRenderGraphAddConnexion(graph_.get(), consumer.get(), color0().get(), producer.get(), color0().get());
    frame();
    ASSERT_NE(TVXFXRenderPassGetMultisamplingFramebuffer(producer.get()), nullptr);
    TVXFXRenderTarget* ms = TVXFXRenderPassGetMultisamplingTarget(producer.get(), color0().get());
    ASSERT_NE(ms, nullptr);
    EXPECT_EQ(TVXFXRenderTargetGetSamples(ms), 4u);
    for (const PassEvent& s : passEvents)
        if (s.pass == "P" && s.event == "execute") {
            EXPECT_EQ(s.framebuffer,
                      GLint(TVXFramebufferGetFBO(TVXFXRenderPassGetMultisamplingFramebuffer(producer.get()))));
        }
    // Rows count from the bottom. At column 62 the diagonal is at about row 46, so row 2 lies well
    // inside the white half; at column 2 it is at about row 1, so row 45 is black.
    EXPECT_TRUE(pixelsNear(gl_.pixel(62, 2), rgba(255, 255, 255, 255))) << pixelText(gl_.pixel(62, 2));
    EXPECT_TRUE(pixelsNear(gl_.pixel(2, 45), rgba(0, 0, 0, 255))) << pixelText(gl_.pixel(2, 45));
    // Along the diagonal the copy shows the blends that only several samples per pixel give.
    int partial = 0;
    // Follows the diagonal of the 64 by 48 drawable: column 32 gives row 24, column 63 gives row
    // 47.
    for (int x = 0; x < 64; ++x) {
        int y = x * 48 / 64;
        // The image is grey, so one byte of the pixel is enough.
        uint32_t p = gl_.pixel(x, y) & 0xFF;
        // One, two or three covered samples out of four give about 64, 128 or 191, which all
        // count. A single sample per pixel could only give 0 or 255, and neither counts.
        if (p > 20 && p < 235) ++partial;
    }
    EXPECT_GE(partial, 16);
    EXPECT_EQ(currentFramebuffer(), outer_);
}

TEST_F(RenderPasses, CleanupDropsWiringAndGLObjectsButKeepsWhatANewGraphReuses) {
    Ref<TVXFXRenderPass> group = makePass("G", nullptr), sub = makePass("S", executeNote),
                         producer = makePass("P", executeNote);
    // The group has no execute of its own; its sub-pass is reached only through it, which makes
    // four passes in the graph along with the consumer and the producer.
    TVXFXRenderPassAddSubPass(group.get(), sub.get());
    Ref<TVXFXRenderPass> consumer = makePass("C", executeNote);
    TVXFXRenderGraphAddConsumer(graph_.get(), consumer.get());
    TVXFXRenderGraphAddConnexion(graph_.get(), consumer.get(), color0().get(), group.get(), color0().get());
    TVXFXRenderGraphAddConnexion(graph_.get(), group.get(), color0().get(), producer.get(), color0().get());
    Ref<RfArray> all = TVXFXRenderGraphCopyAllPasses(graph_.get());
    ASSERT_EQ(RfArrayGetCount(all.get()), 4);
    for (TVXFXRenderPass* p : {consumer.get(), group.get(), sub.get(), producer.get()})
        EXPECT_TRUE(RfArrayContainsValue(all.get(), 0, 4, p)) << nameOf(p);
    frame();
    // Read before the cleanup, because the pass gives up its framebuffer there and the name is
    // needed afterwards to ask GL whether the object is gone.
    GLuint fbo = TVXFramebufferGetFBO(TVXFXRenderPassGetFramebuffer(producer.get()));
    ASSERT_TRUE(glIsFramebuffer(fbo));
    dyingPasses.clear();
    Ref<RfString> observer = passText("observer");
    TVXNotificationCenter* center = TVXNotificationCenterGetSharedInstance();
    // Registered only around the cleanup, and with a null object so that the notification of every
    // pass is heard.
    TVXNotificationCenterAddObserver(center, observer.get(), noteDyingPass, kTVXNotificationRenderPassWillDie, nullptr,
                                     RfNotificationSuspensionBehaviorDeliverImmediately);
    passEvents.clear();
    TVXFXContextCleanup(fx_, ec_.get());
    TVXNotificationCenterRemoveObserver(center, observer.get(), nullptr, nullptr);
    // Sorted because the test asks which passes were announced, not in which order.
    std::sort(dyingPasses.begin(), dyingPasses.end());
    EXPECT_EQ(dyingPasses, (std::vector<std::string>{"C", "G", "P", "S"}));
    EXPECT_EQ(eventsOf("cleanup").size(), 4u);
    EXPECT_EQ(RfArrayGetCount(TVXFXRenderGraphGetConsumers(graph_.get())), 0);
    EXPECT_FALSE(glIsFramebuffer(fbo));
    EXPECT_EQ(TVXFXRenderPassGetFramebuffer(producer.get()), nullptr);
    EXPECT_EQ(TVXFXRenderPassGetInputConnexions(consumer.get()), nullptr);
    EXPECT_EQ(TVXFXRenderPassGetOutputConnexions(producer.get()), nullptr);
    EXPECT_EQ(TVXFXRenderPassGetSubPasses(group.get()), nullptr);
    // From here on the test covers what survives: the pass stays initialized and keeps its name
    // and callbacks, although its connexions are gone.
    EXPECT_TRUE(TVXFXRenderPassIsInitialized(consumer.get()));
    EXPECT_EQ(nameOf(consumer.get()), "C");
    EXPECT_EQ(TVXFXRenderPassGetCallbacks(consumer.get())->execute, &executeNote);
    // Rewired into a new graph, the pass runs again without a second setup.
    TVXFXRenderGraphAddConsumer(graph_.get(), consumer.get());
    EngineLog log;
    passEvents.clear();
    frame();
    // Only C runs, since the cleanup cut its connexion to the group and with it the way to the
    // other passes.
    EXPECT_EQ(eventsOf("execute"), std::vector<std::string>{"C"});
    EXPECT_EQ(log.countContaining("setup called 2 times"), 0u);
}

TEST_F(RenderPasses, SubPassesGetPublishedInputsAndHandBackTheLatestPublishedOutput) {
    Ref<TVXFXRenderPass> group = makePass("G", executeNote), first = makePass("S1", executeNote),
                         second = makePass("S2", executeNote);
    TVXFXRenderPassAddSubPass(group.get(), first.get());
    TVXFXRenderPassAddSubPass(group.get(), second.get());
    Ref<RfString> source = passText("source"), image = passText("image"), result = passText("result");
    // The arguments are the sub-pass, its slot, the group and the group's name for it: what the
    // group receives as "source", S1 reads as "image".
    TVXFXRenderPassPublishInput(first.get(), image.get(), group.get(), source.get());
    TVXFXRenderPassPublishOutput(first.get(), result.get(), group.get(), result.get());
    // Both sub-passes publish to the same output of the group; S2 comes later, so its value is the
    // one the group hands back.
    TVXFXRenderPassPublishOutput(second.get(), result.get(), group.get(), result.get());
    Ref<RfString> given = passText("given"), fromFirst = passText("first"), fromSecond = passText("second");
    // Plain strings stand in for images here; the slots pass on any object, and comparing the
    // pointers shows that the same one arrived.
    TVXFXRenderPassSetInput(group.get(), source.get(), given.get());
    TVXFXRenderPassSetOutput(first.get(), result.get(), fromFirst.get());
    TVXFXRenderPassSetOutput(second.get(), result.get(), fromSecond.get());
    TVXFXRenderGraphAddConsumer(graph_.get(), group.get());
    frame();
    // Sub-passes run in the order they were added and before the group that holds them.
    EXPECT_EQ(eventsOf("execute"), (std::vector<std::string>{"S1", "S2", "G"}));
    EXPECT_EQ(TVXFXRenderPassGetInput(first.get(), image.get()), given.get());
    EXPECT_EQ(TVXFXRenderPassGetOutput(group.get(), result.get()), fromSecond.get());
    // Setting a null input removes the value, and reading the slot then gives null.
    TVXFXRenderPassSetInput(group.get(), source.get(), nullptr);
    EXPECT_EQ(TVXFXRenderPassGetInput(group.get(), source.get()), nullptr);
    // Neither sub-pass output is read by an enabled consumer, so none needs a framebuffer.
    EXPECT_FALSE(TVXFXRenderPassGetNeedsFBO(first.get()));
}

TEST_F(RenderPasses, APassWithoutCallbacksDrawsNothingAndNeedsNoFramebuffer) {
    Ref<TVXFXRenderPass> empty = TVXFXRenderPassCreate();
    TVXFXRenderGraphAddConsumer(graph_.get(), empty.get());
    gl_.clear(0, 1, 0, 1);
    frame();
    // Counts as initialized although there was no setup callback to call.
    EXPECT_TRUE(TVXFXRenderPassIsInitialized(empty.get()));
    EXPECT_EQ(TVXFXRenderPassGetFramebuffer(empty.get()), nullptr);
    EXPECT_EQ(currentFramebuffer(), outer_);
    // The green of the clear must survive: a pass without callbacks neither clears nor draws.
    EXPECT_TRUE(pixelsNear(gl_.pixel(3, 3), rgba(0, 255, 0, 255))) << pixelText(gl_.pixel(3, 3));
}

namespace {
int extrasMade = 0;
// Gives one slot a different type from the rest, so the test can tell that the callback is asked
// slot by slot: type 1 ends up as GL_RGBA32F and type 4 as GL_RGBA.
uint32_t floatColour(TVXFXRenderPass*, RfStringRef slot) { return *RfStringGetText(slot) == "color-1" ? 1u : 4u; }
uint32_t colourKind(TVXFXRenderPass*, RfStringRef) { return kTVXRenderBufferTypeColor; }
// Counts the calls and supplies no extra; a null extra is a valid answer.
Ref<KsObject> countExtra(TVXFXRenderPass*, RfStringRef) {
    ++extrasMade;
    return nullptr;
}
Ref<RfArray> oddSlot(TVXFXRenderPass*, RfArrayRef) {
    Ref<RfArray> slots = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    RfArrayAppendValue(slots.get(), RfStringCreateWithText("normals").get());
    return slots;
}
// Binds through the texture's own target, as rectangle and ordinary textures cannot share one, and
// unbinds it afterwards.
GLint textureFormat(TVXFXRenderTarget* target) {
    TVXTexture* texture = TVXFXRenderTargetGetTexture(target);
    GLint format = 0;
    glBindTexture(VXTVX_TextureGetTargetMode(texture), TVXTextureGetID(texture));
    glGetTexLevelParameteriv(VXTVX_TextureGetTargetMode(texture), 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(VXTVX_TextureGetTargetMode(texture), 0);
    return format;
}
}  // namespace

TEST_F(RenderPasses, TargetCallbacksChooseFormatsAndKindsAndUnknownSlotsAreDepth) {
    Ref<TVXFXRenderPass> producer = makePass("P", executeNote), consumer = makePass("C", executeNote);
    TVXFXRenderPassCallbacks* cb = TVXFXRenderPassGetCallbacks(producer.get());
    cb->targetTypeForSlot = floatColour;
    cb->copyTargetExtraForSlot = countExtra;
    TVXFXRenderGraphAddConsumer(graph_.get(), consumer.get());
    TVXFXRenderGraphAddConnexion(graph_.get(), consumer.get(), color0().get(), producer.get(), color0().get());
    TVXFXRenderGraphAddConnexion(graph_.get(), consumer.get(), color1().get(), producer.get(), color1().get());
    extrasMade = 0;
    frame();
    // One call for each of the producer's two targets.
    EXPECT_EQ(extrasMade, 2);
    TVXFXRenderTarget* plain = TVXFXRenderPassGetTarget(producer.get(), color0().get());
    TVXFXRenderTarget* floating = TVXFXRenderPassGetTarget(producer.get(), color1().get());
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(floating, nullptr);
    EXPECT_EQ(TVXFXRenderTargetGetType(floating), 1u);
    EXPECT_EQ(textureFormat(floating), GL_RGBA32F);
    EXPECT_EQ(textureFormat(plain), GL_RGBA);
    EXPECT_EQ(TVXFXRenderPassGetOutput(producer.get(), color1().get()), floating);

    // A slot no consumer reads gets a render buffer; a name that is no slot key takes the depth kind.
    Ref<TVXFXRenderPass> odd = makePass("O", executeNote);
    TVXFXRenderPassGetCallbacks(odd.get())->copyRequiredOutputTargetSlots = oddSlot;
    Ref<TVXFXRenderPass> reader = makePass("R", executeNote);
    TVXFXRenderGraphAddConsumer(graph_.get(), reader.get());
    TVXFXRenderGraphAddConnexion(graph_.get(), reader.get(), color0().get(), odd.get(), color0().get());
    EngineLog log;
    frame();
    EXPECT_GE(log.countContaining("_convertSlotToAttachmentID : unknown slot"), 1u);
    // A newly made string finds the target, so slots are matched by their text and not by the
    // string object.
    TVXFXRenderTarget* normals = TVXFXRenderPassGetTarget(odd.get(), passText("normals").get());
    ASSERT_NE(normals, nullptr);
    EXPECT_FALSE(TVXFXRenderTargetGetRenderToTexture(normals));
    EXPECT_EQ(TVXFXRenderTargetGetRenderBufferType(normals), uint32_t(kTVXRenderBufferTypeDepth));
    // With a kind callback the same slot is a colour buffer.
    TVXFXRenderPassGetCallbacks(odd.get())->renderBufferTypeForSlot = colourKind;
    // The size stays the same; the call makes the pass rebuild its targets, because the new kind
    // callback has no effect on a buffer already made.
    TVXFXRenderPassViewportDidChange(odd.get(), ec_.get(), 64, 48);
    frame();
    // Fetched again, since the pointer from before belongs to the targets that were replaced.
    normals = TVXFXRenderPassGetTarget(odd.get(), passText("normals").get());
    ASSERT_NE(normals, nullptr);
    EXPECT_EQ(TVXFXRenderTargetGetRenderBufferType(normals), uint32_t(kTVXRenderBufferTypeColor));
}

// Needs no fixture: the engine context is created without a GL context, and no pass is drawn.
TEST(RenderPassObjects, DescriptionsAndSetupTwice) {
    Ref<TVXFXRenderPass> p = TVXFXRenderPassCreateWithName(passText("Render mesh").get(), nullptr);
    EXPECT_EQ(*RfStringGetText(RfCopyDescription(p.get()).get()), "<TVXFXRenderPass> (Render mesh)");
    EXPECT_TRUE(TVXFXRenderPassGetEnable(p.get()));
    EXPECT_FALSE(TVXFXRenderPassIsInitialized(p.get()));
    Ref<TVXEngineContext> ec = VXTVX_EngineContextCreate();
    EngineLog log;
    TVXFXRenderPassSetup(p.get(), ec.get());
    // The first setup must be silent, so that the message after the second one can only come from
    // the repetition.
    EXPECT_TRUE(log.lines().empty());
    TVXFXRenderPassSetup(p.get(), ec.get());
    EXPECT_TRUE(log.contains("Kemova: error, setup called 2 times on pass"));
    Ref<TVXProgramTreeModifier> modifier = TVXProgramTreeModifierCreate();
    long count = RfGetRetainCount(modifier.get());
    TVXFXRenderPassSetProgramTreeModifier(p.get(), modifier.get());
    // Setting the same modifier twice must add one reference in all, and releasing the pass below
    // must give that one back.
    TVXFXRenderPassSetProgramTreeModifier(p.get(), modifier.get());
    EXPECT_EQ(RfGetRetainCount(modifier.get()), count + 1);
    p = nullptr;
    EXPECT_EQ(RfGetRetainCount(modifier.get()), count);
}
