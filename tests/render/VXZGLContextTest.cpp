/*
 * Checks how VXZGLContext objects are created, shared, pooled and queried, against a real OpenGL
 * implementation. Contexts come from a unique root, which is looked up by its options and hands
 * out minimal shared contexts, or straight from pixel format attributes. Pixel tests clear to
 * known colours under the context's lock and compare what is read back. Fake filter and engine
 * providers record what the contexts ask of them. Providers, log capture and screen list are
 * process-wide, so the tests that set them also reset them.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>
#include "tests/support/Exceptions.h"

#include <gtest/gtest.h>

#include "graph/GFLog.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Sys/SysLog.h"
#include "platform/ZGL/ZGLPrivate.h"
#include "render/VXZGLContext.h"
#include "tests/support/GLTestSupport.h"

namespace {

using A = ZGLPixelFormatAttribute;

class VXZGLContextFixture : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }

    // A context with an off-screen drawable of that size.
    static Ref<VXZGLContext> drawing(std::vector<A> attributes, int w, int h) {
        // The list is taken by value so the end marker can be added here; callers pass their
        // attributes without it.
        attributes.push_back(kZGLPFAListEnd);
        Ref<VXZGLContext> c = VXZGLContext::makeWithPixelFormatAttributes(attributes.data(), nullptr);
        EXPECT_TRUE(c);
        if (c) {
            EXPECT_EQ(ZGLSetOffScreenDrawable(c->ZGLContext(), w, h), kZGLNoError);
        }
        return c;
    }

    // Takes the lock itself. The clear obeys the scissor, so callers that want the whole surface
    // turn the scissor off first.
    static void clear(VXZGLContext* c, float r, float g, float b, float a) {
        c->lock();
        glClearColor(r, g, b, a);
        glClear(GL_COLOR_BUFFER_BIT);
        c->unlock();
    }
};

}  // namespace

TEST_F(VXZGLContextFixture, EqualOptionsGiveTheSameUniqueRoot) {
    KsDictionary a{{"zglContext.sharedContextCache.maxSize", 4.0}};
    KsDictionary b{{"zglContext.sharedContextCache.maxSize", 4.0}};
    KsDictionary other{{"zglContext.sharedContextCache.maxSize", 2.0}};
    Ref<VXZGLContext> global = VXZGLContext::copyGlobalRootContext();
    ASSERT_TRUE(global);
    // The dictionaries a and b are separate objects with equal content, so r1 and r2 agreeing
    // means roots are found by the value of their options.
    Ref<VXZGLContext> r1 = VXZGLContext::createUniqueContextWithOptions(&a);
    Ref<VXZGLContext> r2 = VXZGLContext::createUniqueContextWithOptions(&b);
    Ref<VXZGLContext> r3 = VXZGLContext::createUniqueContextWithOptions(&other);
    ASSERT_TRUE(r1 && r3);
    EXPECT_EQ(r1, r2);
    EXPECT_NE(r1, r3);
    EXPECT_EQ(r1->ZGLContext(), r3->ZGLContext());  // both over the one global root
    EXPECT_EQ(r1->rootContext(), r1.get());
    EXPECT_EQ(static_cast<VXZGLRootContext*>(r1.get())->baseOptions(), a);
    KsDictionary empty;
    // Null options count as an empty dictionary. Both results are temporaries alive during the
    // comparison, so two different roots could not share one address by chance.
    EXPECT_EQ(VXZGLContext::createUniqueContextWithOptions(nullptr),
              VXZGLContext::createUniqueContextWithOptions(&empty));
    EXPECT_EQ(VXZGLContext::copyGlobalRootContext(), global);
    EXPECT_TRUE(r1->isSharedWithContext(r3.get()));
}

TEST_F(VXZGLContextFixture, PooledSharedContextsAreRecycledByAttributeDigest) {
    Ref<VXZGLContext> global = VXZGLContext::copyGlobalRootContext();
    // The global root refuses to hand out minimal contexts; they come from a root made with
    // options. The short form forwards to the longer one, which is why the message names that.
    EXPECT_EQ(
        reasonOf([&] { global->createMinimalSharedContext(); }),
        "-[VXZGLRootContext createMinimalSharedContextWithAdditionalAttributes:recycleWhenDone:]: Inconsistent state");

    KsDictionary options{{"zglContext.test", "pool"}};
    Ref<VXZGLContext> root = VXZGLContext::createUniqueContextWithOptions(&options);
    Ref<VXZGLContext> first = root->createMinimalSharedContext();
    ASSERT_TRUE(first);
    // Kept to compare addresses: after the reset below the context waits in the pool, and getting
    // the same address back shows it was reused.
    VXZGLContext* raw = first.get();
    EXPECT_EQ(first->rootContext(), root.get());
    EXPECT_TRUE(first->isSharedWithContext(root.get()));
    EXPECT_TRUE(ZGLAreContextsShared(first->ZGLContext(), root->ZGLContext()));
    first.reset();  // back to the pool
    Ref<VXZGLContext> again = root->createMinimalSharedContext();
    EXPECT_EQ(again.get(), raw);
    const A depth[] = {kZGLPFADepthSize, A(24), kZGLPFAListEnd};
    Ref<VXZGLContext> other = root->createMinimalSharedContextWithAdditionalAttributes(depth, true);
    EXPECT_NE(other.get(), raw);
    GLint v = 0;
    ZGLDescribePixelFormat(other->ZGLPixelFormat(), 0, kZGLPFADepthSize, &v);
    EXPECT_EQ(v, 24);

    // Not recycled: the context owns its root and never returns.
    Ref<VXZGLContext> loose = root->createMinimalSharedContextWithAdditionalAttributes(nullptr, false);
    EXPECT_TRUE(loose->flags() & VXZGLContext::kOwnsRoot);
    EXPECT_EQ(loose->resourcePool(), nullptr);
}

TEST(VXZGLContextThreads, EachThreadGetsItsOwnMinimalContext) {
    VX_ASSERT_GL_AVAILABLE();
    KsDictionary options{{"zglContext.test", "threads"}};
    Ref<VXZGLContext> root = VXZGLContext::createUniqueContextWithOptions(&options);
    VXZGLContext* mine = root->minimalSharedContextForCurrentThread();
    ASSERT_TRUE(mine);
    EXPECT_EQ(root->minimalSharedContextForCurrentThread(), mine);
    VXZGLContext* theirs = nullptr;
    bool shared = false;
    // What needs the other thread's context happens on that thread; after the join its pointer is
    // merely compared. The join also orders these writes before the reads below.
    std::thread t([&] {
        theirs = root->minimalSharedContextForCurrentThread();
        shared = theirs && theirs->isSharedWithContext(root.get());
        theirs->lock();
        glClear(GL_COLOR_BUFFER_BIT);
        theirs->unlock();
    });
    t.join();
    EXPECT_NE(theirs, mine);
    EXPECT_TRUE(shared);
    root->clearMinimalSharedContextForCurrentThread();
    // Checked for being present, not for differing from mine, since a recycled context may come
    // back at the same address.
    EXPECT_NE(root->minimalSharedContextForCurrentThread(), nullptr);
    root->clearMinimalSharedContextForCurrentThread();
}

TEST_F(VXZGLContextFixture, CapabilitiesOnMesa) {
    Ref<VXZGLContext> c = drawing({}, 4, 4);
    EXPECT_TRUE(c->isAccelerated());
    EXPECT_TRUE(c->isProgrammable());
    // The counter is taken right before two identical questions: the first reads the extensions,
    // the second must be answered from the cache, so the total rises by one.
    uint64_t reads = VXZGLContext::extensionReadsForTesting();
    EXPECT_TRUE(c->isFBOSupported());
    EXPECT_TRUE(c->isFBOSupported());
    EXPECT_EQ(VXZGLContext::extensionReadsForTesting(), reads + 1);  // cached per virtual screen
    // Mesa has no vendor float-pixel extension; the ARB pair stands for it.
    bool floatPair =
        c->isExtensionSupported("GL_ARB_texture_float") && c->isExtensionSupported("GL_ARB_color_buffer_float");
    EXPECT_TRUE(floatPair);
    EXPECT_FALSE(c->isExtensionSupported("GL_ORVANE_float_pixels"));
    EXPECT_EQ(c->isFloatSupported(), floatPair);
    EXPECT_TRUE(c->isFiltrumAccelerated());
    EXPECT_TRUE(c->is16BitSupported());
    EXPECT_TRUE(c->hasDrawable());
    EXPECT_EQ(c->rendererID(), kZGLRendererMesaID);
    EXPECT_EQ(c->renderingPixelFormatName(), "BGRA8");
    EXPECT_GE(c->rendererVersion(), 2.1f);
    EXPECT_GE(c->maxTextureSizeForTarget(GL_TEXTURE_2D), 2048u);
    EXPECT_EQ(c->maxTextureSizeForTarget(0x1234), 0u);
    EXPECT_GE(c->maxRenderingSize(), 2048u);
    EXPECT_GE(c->textureUnits(), 4);

    // Whole names only.
    EXPECT_TRUE(VXGLExtensionSupported(c->ZGLContext(), "GL_EXT_framebuffer_object"));
    // This is a prefix of a supported name and the next a suffix of it. A plain substring search
    // would accept both, and the empty name below as well.
    EXPECT_FALSE(VXGLExtensionSupported(c->ZGLContext(), "GL_EXT_framebuffer"));
    EXPECT_FALSE(VXGLExtensionSupported(c->ZGLContext(), "framebuffer_object"));
    EXPECT_FALSE(VXGLExtensionSupported(nullptr, "GL_EXT_framebuffer_object"));
    EXPECT_FALSE(c->isExtensionSupported(""));

    EXPECT_EQ(
        reasonOf([&] { c->setVirtualScreen(1); }),
        "-[VXZGLContext setVirtualScreen:]: Argument \"screen\" does not verify \"screen < _virtualScreenCount\"");
    c->setBestVirtualScreenForRenderingSize(100000, 100000);  // one screen: nothing to choose
    EXPECT_EQ(c->virtualScreen(), 0u);

    std::string d = c->description();
    EXPECT_EQ(d.rfind("<VXZGLContext = ", 0), 0u) << d;
    EXPECT_NE(d.find("| virtual screen = 0 (1) | OpenGL renderer = \"llvmpipe"), std::string::npos) << d;
    EXPECT_NE(d.find("| drawable = 1>"), std::string::npos) << d;
}

TEST_F(VXZGLContextFixture, SoftwareRenderersAndRendererFacts) {
    const A software[] = {kZGLPFARendererID, A(kZGLRendererGenericFloatID), kZGLPFAListEnd};
    Ref<VXZGLContext> c = VXZGLContext::makeWithPixelFormatAttributes(software, nullptr);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->isAccelerated());
    EXPECT_FALSE(c->isFiltrumAccelerated());
    EXPECT_EQ(VXZGLContext::softwareContextForFormat(nullptr), nullptr);

    // The variable supplies the memory figure and is set before the context exists. Both sizes
    // must report it, and it is removed afterwards so that later tests do not see it.
    setenv("VEXILO_ZGL_VIDEO_MEMORY", "123456789", 1);
    Ref<VXZGLContext> h = VXZGLContext::hardwareContextForDisplay(1);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->videoMemorySize(), 123456789);
    EXPECT_EQ(h->textureMemorySize(), 123456789);
    unsetenv("VEXILO_ZGL_VIDEO_MEMORY");
    EXPECT_EQ(VXZGLContext::hardwareContextForDisplay(0), nullptr);  // no display, no format
}

TEST_F(VXZGLContextFixture, FittingTextureSizes) {
    // Capping the limit at 2048 makes the expected sizes below independent of the driver's own
    // limit.
    KsDictionary options{{"zglContext.maxTextureSize", 2048}};
    Ref<ZGLPixelFormat> pix;
    const A none[] = {kZGLPFAListEnd};
    ZGLChoosePixelFormat(none, &pix, nullptr);
    Ref<ZGLContext> z;
    ZGLCreateContext(pix.get(), nullptr, &z);
    Ref<VXZGLContext> c = VXZGLContext::makeWithZGLContext(z.get(), pix.get(), &options);
    ASSERT_TRUE(c->flags() & VXZGLContext::kCustomMaxTextureSize);
    EXPECT_EQ(c->maxTextureSizeForTarget(GL_TEXTURE_3D), 2048u);
    struct Case {
        double w, h;
        uint32_t target;
        bool uniform;
        double ew, eh;
    };
    // For 4096 x 1024 the uniform case scales both sides by 2048 / 4096, giving 2048 x 512, while
    // the other case limits each side on its own and keeps 1024. A 1D width of 300 grows to the
    // next power of two, 512. A zero side or a 3D target gives 0 x 0.
    const Case cases[] = {
        {4096, 1024, GL_TEXTURE_2D, true, 2048, 512},
        {4096, 1024, GL_TEXTURE_2D, false, 2048, 1024},
        {1024, 4096, GL_TEXTURE_RECTANGLE, true, 512, 2048},
        {100, 50, GL_TEXTURE_2D, true, 100, 50},
        {300, 1, GL_TEXTURE_1D, true, 512, 1},
        {0, 10, GL_TEXTURE_2D, true, 0, 0},
        {10, 10, GL_TEXTURE_3D, true, 0, 0},
        {5000, 3000, GL_TEXTURE_1D, true, 2048, 2048},
        // Sizes past every power of two a 64-bit count can hold.
        {1e30, 1, GL_TEXTURE_1D, true, 2048, 1},
        {HUGE_VAL, 1, GL_TEXTURE_1D, false, 2048, 1},
    };
    for (const Case& k : cases) {
        // Starting from -1 tells a result of 0 x 0 apart from outputs that were never written.
        double w = -1, h = -1;
        c->fitTextureSize(k.w, k.h, k.target, k.uniform, &w, &h);
        EXPECT_EQ(w, k.ew) << k.w << "x" << k.h;
        EXPECT_EQ(h, k.eh) << k.w << "x" << k.h;
    }
    EXPECT_EQ(reasonOf([&] { VXZGLContext::makeWithZGLContext(nullptr, pix.get(), nullptr); }),
              "-[VXZGLContext initWithZGLContext:pixelFormat:options:]: Argument \"context\" cannot be null");
}

TEST_F(VXZGLContextFixture, ReadingBackAClearedFramebufferGivesTheExactBytes) {
    Ref<VXZGLContext> c = drawing({}, 7, 3);
    // Green at 0.5 becomes 0.5 * 255 = 127.5, stored as 128. The reversed packed type puts B, G,
    // R, A in memory on a little-endian machine.
    clear(c.get(), 1.0f, 0.5f, 0.0f, 1.0f);
    std::vector<uint8_t> px(7 * 3 * 4 + 8, 0xEE);  // one extra row tail checks the row stride
    VXZGLBounds b{0, 0, 7, 3};
    ASSERT_TRUE(c->readPixelsFromBounds(&b, px.data(), 7 * 4, GL_UNSIGNED_INT_8_8_8_8_REV));
    for (size_t i = 0; i < 7 * 3 * 4; i += 4) {
        EXPECT_EQ(px[i + 0], 0);    // B
        EXPECT_EQ(px[i + 1], 128);  // G
        EXPECT_EQ(px[i + 2], 255);  // R
        EXPECT_EQ(px[i + 3], 255);  // A
    }
    EXPECT_EQ(px[7 * 3 * 4], 0xEE);

    // Rows that are not whole pixels apart are read one by one.
    std::vector<uint8_t> padded(3 * 30, 0xEE);
    // A stride of 30 leaves 2 spare bytes after 28 bytes of pixels. GL's pack row length counts
    // whole pixels, so it cannot express 30 bytes.
    ASSERT_TRUE(c->readPixelsFromBounds(&b, padded.data(), 30, GL_UNSIGNED_INT_8_8_8_8_REV));
    // Byte 32 is the red of the first pixel in the second row; byte 28 is padding after the first
    // row and must stay untouched.
    EXPECT_EQ(padded[30 + 2], 255);
    EXPECT_EQ(padded[28], 0xEE);

    // Here 128 colour bits are four 32-bit floats, 16 bytes per pixel in R, G, B, A order. The
    // clear values are exact in binary, so they can be compared for equality.
    Ref<VXZGLContext> f = drawing({kZGLPFAColorSize, A(128), kZGLPFAColorFloat}, 2, 2);
    EXPECT_EQ(f->renderingPixelFormatName(), "RGBAf");
    clear(f.get(), 0.25f, 0.5f, 0.125f, 0.75f);
    float fp[2 * 2 * 4] = {};
    VXZGLBounds small{0, 0, 2, 2};
    ASSERT_TRUE(f->readPixelsFromBounds(&small, fp, 2 * 16, GL_FLOAT));
    for (int i = 0; i < 16; i += 4) {
        EXPECT_EQ(fp[i], 0.25f);
        EXPECT_EQ(fp[i + 1], 0.5f);
        EXPECT_EQ(fp[i + 2], 0.125f);
        EXPECT_EQ(fp[i + 3], 0.75f);
    }
    EXPECT_EQ(reasonOf([&] { c->readPixelsFromBounds(&b, px.data(), 28, GL_UNSIGNED_BYTE); }),
              "-[VXZGLContext readPixelsFromBounds:toBaseAddress:withBytesPerRow:pixelType:]: Argument \"type\" does "
              "not verify \"(type == GL_UNSIGNED_INT_8_8_8_8) || (type == GL_UNSIGNED_INT_8_8_8_8_REV) || (type == "
              "GL_FLOAT)\"");
}

TEST_F(VXZGLContextFixture, CopyingPixelsIntoASharedContextRoundTrips) {
    Ref<VXZGLContext> source = drawing({}, 8, 4);
    Ref<ZGLContext> target;
    // The target is a bare ZGLContext in the source's share group, because copyPixelsFromBounds
    // takes the raw context as its destination.
    ASSERT_EQ(ZGLCreateContext(source->ZGLPixelFormat(), source->ZGLContext(), &target), kZGLNoError);
    ASSERT_EQ(ZGLSetOffScreenDrawable(target.get(), 8, 4), kZGLNoError);
    // A picture with four different quadrants.
    source->lock();
    glEnable(GL_SCISSOR_TEST);
    const float colours[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    for (int q = 0; q < 4; ++q) {
        // The scissor confines each clear to a 4 x 2 block. For q = 3 it starts at x = 4, y = 2,
        // the white quadrant.
        glScissor((q % 2) * 4, (q / 2) * 2, 4, 2);
        glClearColor(colours[q][0], colours[q][1], colours[q][2], 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Must be off before the later clear of the whole surface, which would otherwise touch the
    // last quadrant and leave the old picture in the rest.
    glDisable(GL_SCISSOR_TEST);
    source->unlock();
    VXZGLBounds b{0, 0, 8, 4};
    std::vector<uint8_t> before(8 * 4 * 4), after(8 * 4 * 4);
    ASSERT_TRUE(source->readPixelsFromBounds(&b, before.data(), 32, GL_UNSIGNED_INT_8_8_8_8_REV));
    ASSERT_TRUE(source->copyPixelsFromBounds(&b, target.get(), GL_RGBA8));
    // And back: from the target into the source, cleared meanwhile.
    clear(source.get(), 0, 0, 0, 0);
    // Copying is a method of the source side, so the raw target is wrapped to act as source for
    // the way back. The format is the one it was created with.
    Ref<VXZGLContext> wrapped = VXZGLContext::makeWithZGLContext(target.get(), source->ZGLPixelFormat(), nullptr);
    ASSERT_TRUE(wrapped->copyPixelsFromBounds(&b, source->ZGLContext(), GL_RGBA8));
    ASSERT_TRUE(source->readPixelsFromBounds(&b, after.data(), 32, GL_UNSIGNED_INT_8_8_8_8_REV));
    // The source was cleared in between, so equal bytes must have come back from the target.
    EXPECT_EQ(before, after);
    EXPECT_THROW(source->copyPixelsFromBounds(&b, nullptr, GL_RGBA8), KsException);
}

namespace {

// Records which contexts the filter side is asked to serve. The two vectors grow together, so an
// index means the same call in both.
struct FakeFilters : VXZGLFilterContextProvider {
    std::string softwareRendererKey() const override { return "fm.software"; }
    Ref<KsObject> createContext(ZGLContextObj ctx, ZGLPixelFormatObj, const KsDictionary&,
                                ZGLContextObj share) override {
        contexts.push_back(ctx);
        shares.push_back(share);
        return makeRef<KsObject>();
    }
    Ref<KsObject> createBitmapContext() override { return makeRef<KsObject>(); }
    void reclaimResources(KsObject*) override {}
    void invalidate(KsObject*) override { ++invalidated; }
    std::vector<ZGLContextObj> contexts, shares;
    int invalidated = 0;
};

// Keeps its state in the Engine objects it hands out. Both create methods make that type, which is
// what makes the casts in the setters valid.
struct FakeEngine : VXZGLEngineContextProvider {
    struct Engine : KsObject {
        ZGLContextObj gl = nullptr;
        bool restricted = false, shared = false;
    };
    Ref<KsObject> createEngineContext(const KsDictionary& o) override {
        EXPECT_EQ(o.findBool("forceFixedPipeline"), std::optional<bool>(true));
        return makeRef<Engine>();
    }
    Ref<KsObject> createSharedEngineContext(KsObject*, const KsDictionary&) override {
        auto e = makeRef<Engine>();
        e->shared = true;
        return e;
    }
    void setGLContext(KsObject* e, ZGLContextObj c) override { static_cast<Engine*>(e)->gl = c; }
    void setEnableRestrictedMaterialProperties(KsObject* e, bool on) override {
        static_cast<Engine*>(e)->restricted = on;
    }
    void cleanup(KsObject*) override { ++cleanups; }
    int cleanups = 0;
};

}  // namespace

TEST_F(VXZGLContextFixture, CompanionsComeFromTheInstalledProviders) {
    FakeFilters filters;
    FakeEngine engine;
    VXZGLContextSetFilterContextProvider(&filters);
    VXZGLContextSetEngineContextProvider(&engine);
    {
        // The inner key equals FakeFilters::softwareRendererKey, and a true value there must mark
        // the child as filtering in software. The block drops the local references before the
        // fakes are uninstalled.
        KsDictionary options{{"zglContext.fmContextOptions", KsDictionary{{"fm.software", true}}}};
        Ref<VXZGLContext> root = VXZGLContext::createUniqueContextWithOptions(&options);
        EXPECT_FALSE(root->isFiltrumAccelerated());
        // Not recycled, so the reset further down destroys the child instead of returning it to a
        // pool.
        Ref<VXZGLContext> child = root->createMinimalSharedContextWithAdditionalAttributes(nullptr, false);
        EXPECT_TRUE(child->flags() & VXZGLContext::kFilterSoftware);
        KsObject* fm = child->FmContext();
        ASSERT_TRUE(fm);
        EXPECT_EQ(child->FmContext(), fm);
        EXPECT_EQ(child->_fmContext(), fm);
        // One entry after three calls: the filter context is made once and kept.
        ASSERT_EQ(filters.contexts.size(), 1u);
        EXPECT_EQ(filters.contexts[0], child->ZGLContext());
        ASSERT_TRUE(filters.shares[0]);
        EXPECT_TRUE(ZGLAreContextsShared(filters.shares[0], root->ZGLContext()));
        EXPECT_TRUE(VXZGLContext::FmBitmapContext());
        // The fake makes a new object per call, so equal pointers mean the bitmap context was
        // kept.
        EXPECT_EQ(VXZGLContext::FmBitmapContext(), VXZGLContext::FmBitmapContext());

        auto* e = static_cast<FakeEngine::Engine*>(child->VXKMV_Context());
        ASSERT_TRUE(e);
        // The child's engine comes from the shared create method and root's from the plain one;
        // this flag tells which path ran.
        EXPECT_TRUE(e->shared);
        EXPECT_TRUE(e->restricted);
        EXPECT_EQ(e->gl, child->ZGLContext());
        auto* r = static_cast<FakeEngine::Engine*>(root->VXKMV_Context());
        EXPECT_FALSE(r->shared);
        EXPECT_EQ(r->gl, root->ZGLContext());
        child.reset();
        EXPECT_EQ(filters.invalidated, 1);
        EXPECT_EQ(engine.cleanups, 1);
    }
    // The fakes live in this stack frame, so the installed pointers must go before they do.
    VXZGLContextSetFilterContextProvider(nullptr);
    VXZGLContextSetEngineContextProvider(nullptr);
    // One cleanup came from the child; the second is for the engine of root.
    EXPECT_EQ(engine.cleanups, 2);
}

TEST_F(VXZGLContextFixture, TheBestVirtualScreenPassesOverScreensOfOtherDevices) {
    // Two screens: the process display and the software device's own display, which a context made
    // on the first cannot switch to.
    detail::zgl::Display unknown = detail::zgl::display();
    unknown.rendererName.clear();
    std::vector<detail::zgl::Screen> all =
        detail::zgl::enumerateScreens(unknown, eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), EGL_NO_DEVICE_EXT);
    ASSERT_GE(all.size(), 2u);
    // Clears the test screens on every way out, a failed ASSERT included, so later tests do not
    // inherit them.
    struct ScreensGuard {
        ~ScreensGuard() { detail::zgl::setScreensForTesting({}); }
    } guard;
    detail::zgl::setScreensForTesting({all[0], all[1]});
    std::vector<std::string> logged;
    // The capture writes into the local vector, so it is taken off at the end of the test while
    // that vector still exists.
    SysLogSetCaptureForTesting([&](SysLogLevel, const std::string& text) { logged.push_back(text); });
    {
        Ref<VXZGLContext> c = drawing({}, 4, 4);
        ASSERT_TRUE(c);
        // Sizes of 4 x 4 and 0 x 0 are served by screen 0. One side of 1e9 is enough to fit
        // nowhere; the call then logs a failure, throws nothing and leaves screen 0 selected.
        struct Case {
            double width, height;
            bool fails;
        } cases[] = {{4, 4, false}, {0, 0, false}, {1e9, 1e9, true}, {1e9, 1, true}};
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << k.width << " x " << k.height);
            logged.clear();
            EXPECT_NO_THROW(c->setBestVirtualScreenForRenderingSize(k.width, k.height));
            EXPECT_EQ(c->virtualScreen(), 0u);
            bool failed = std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
                return line.find("Failed determining best virtual screen") != std::string::npos;
            });
            EXPECT_EQ(failed, k.fails);
        }
    }
    SysLogSetCaptureForTesting(nullptr);
}
