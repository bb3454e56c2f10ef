/*
 * Exercises the ZGL interface against a real OpenGL driver: pixel format choice, renderer queries,
 * context sharing, locking across threads, drawables, and images that carry a drawing to another
 * share group. Most tests go through a fixture that turns attributes into a format and the format
 * into a context. OpenGL calls are made between a lock and an unlock, since the lock makes the
 * context current and the unlock brings back the previous one. Some tests change the environment
 * or a process-wide switch and put it back before they end.
 */
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ZGL/ZGL.h"
#include "platform/ZGL/ZGLDrawableImage.h"
#include "platform/ZGL/ZGLPrivate.h"
#include "tests/support/GLTestSupport.h"

namespace {

using A = ZGLPixelFormatAttribute;

// The availability check sits in SetUp because a fatal failure there keeps gtest from running the
// test body, which would need OpenGL.
class ZGLFixture : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }

    // No match is a successful call with a null format and a count of 0; a match gives a count of
    // 1. The count starts at -1 so that a call which leaves it unset is noticed.
    Ref<ZGLPixelFormat> choose(std::vector<A> attribs) {
        attribs.push_back(kZGLPFAListEnd);
        Ref<ZGLPixelFormat> pix;
        GLint n = -1;
        EXPECT_EQ(ZGLChoosePixelFormat(attribs.data(), &pix, &n), kZGLNoError);
        EXPECT_EQ(n, pix ? 1 : 0);
        return pix;
    }

    // Without a format, one with 24 depth bits is chosen. The local reference ends with this
    // method, so from then on a format made here lives through the context's own reference.
    Ref<ZGLContext> context(ZGLPixelFormatObj pix = nullptr, ZGLContextObj share = nullptr) {
        Ref<ZGLPixelFormat> own = pix ? Ref<ZGLPixelFormat>(pix) : choose({kZGLPFADepthSize, A(24)});
        Ref<ZGLContext> ctx;
        EXPECT_EQ(ZGLCreateContext(own.get(), share, &ctx), kZGLNoError);
        return ctx;
    }

    // Asks about virtual screen 0, the one screen the formats in these tests have.
    GLint describe(ZGLPixelFormatObj pix, A attr) {
        GLint v = -1;
        EXPECT_EQ(ZGLDescribePixelFormat(pix, 0, attr, &v), kZGLNoError);
        return v;
    }
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // The old value is copied into a string because setenv may invalidate the pointer getenv
    // returned. The name is kept as a bare pointer and has to outlive the object, as the string
    // literals passed here do.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old, hadOld_ = true;
        setenv(name, value, 1);
    }
    // A variable that was not set before is removed, not set to an empty string, since the two can
    // be told apart.
    ~ScopedEnv() { hadOld_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::string old_;
    bool hadOld_ = false;
};

}  // namespace

TEST_F(ZGLFixture, PixelFormatsRoundUpToTheBuffersDrawablesHave) {
    // Requests are minimums: 24 colour bits give 32, and 20 depth bits give 24. A request above
    // what exists finds nothing, as with 48 depth bits, or with 128 colour bits unless float
    // colour is asked for too. In rows that do not match, the remaining numbers are not read.
    struct Case {
        std::vector<A> attribs;
        bool matches;
        GLint colorSize, depthSize, colorFloat, rendererID, accelerated;
    };
    const Case cases[] = {
        {{}, true, 32, 0, 0, kZGLRendererMesaID, 1},
        {{kZGLPFAColorSize, A(24), kZGLPFADepthSize, A(20)}, true, 32, 24, 0, kZGLRendererMesaID, 1},
        {{kZGLPFAColorSize, A(64)}, true, 64, 0, 0, kZGLRendererMesaID, 1},
        {{kZGLPFAColorSize, A(64), kZGLPFAColorFloat}, true, 64, 0, 1, kZGLRendererMesaID, 1},
        {{kZGLPFAColorSize, A(128), kZGLPFAColorFloat}, true, 128, 0, 1, kZGLRendererMesaID, 1},
        {{kZGLPFAColorSize, A(128)}, false, 0, 0, 0, 0, 0},
        {{kZGLPFADepthSize, A(48)}, false, 0, 0, 0, 0, 0},
        {{kZGLPFARendererID, A(kZGLRendererGenericFloatID), kZGLPFAColorSize, A(32)},
         true,
         32,
         0,
         0,
         kZGLRendererGenericFloatID,
         0},
        {{kZGLPFARendererID, A(kZGLRendererGenericFloatID), kZGLPFAAccelerated}, false, 0, 0, 0, 0, 0},
        {{kZGLPFARendererID, A(0x24000)}, false, 0, 0, 0, 0, 0},
        {{kZGLPFAAllowOfflineRenderers, kZGLPFAAccelerated, kZGLPFADisplayMask, A(1)},
         true,
         32,
         0,
         0,
         kZGLRendererMesaID,
         1},
        {{kZGLPFADisplayMask, A(2)}, false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Attributes are printed as plain integers, which identifies the failing row without a
        // name for each.
        SCOPED_TRACE(::testing::PrintToString(std::vector<int>(c.attribs.begin(), c.attribs.end())));
        Ref<ZGLPixelFormat> pix = choose(c.attribs);
        ASSERT_EQ(static_cast<bool>(pix), c.matches);
        // There is no format to describe, and the null result was already compared with the row.
        if (!pix) continue;
        EXPECT_EQ(describe(pix.get(), kZGLPFAColorSize), c.colorSize);
        EXPECT_EQ(describe(pix.get(), kZGLPFADepthSize), c.depthSize);
        EXPECT_EQ(describe(pix.get(), kZGLPFAColorFloat), c.colorFloat);
        EXPECT_EQ(describe(pix.get(), kZGLPFARendererID), c.rendererID);
        EXPECT_EQ(describe(pix.get(), kZGLPFAAccelerated), c.accelerated);
        EXPECT_EQ(describe(pix.get(), kZGLPFADisplayMask), 1);
        EXPECT_EQ(describe(pix.get(), kZGLPFAVirtualScreenCount), 1);
    }
}

TEST_F(ZGLFixture, MalformedAttributeListsAndDescriptionsAreErrors) {
    Ref<ZGLPixelFormat> pix;
    // An unknown attribute makes the list itself invalid, unlike a valid request that merely finds
    // no format.
    const A unknown[] = {A(4242), kZGLPFAListEnd};
    EXPECT_EQ(ZGLChoosePixelFormat(unknown, &pix, nullptr), kZGLBadAttribute);
    // An empty mask selects no display. The list is well formed, so the call succeeds and the null
    // format tells that nothing matched.
    const A zeroMask[] = {kZGLPFADisplayMask, A(0), kZGLPFAListEnd};  // a value of 0 is a value
    EXPECT_EQ(ZGLChoosePixelFormat(zeroMask, &pix, nullptr), kZGLNoError);
    EXPECT_FALSE(pix);
    // A negative size is an error, where a size that is too large would be a plain mismatch.
    const A negative[] = {kZGLPFADepthSize, A(-8), kZGLPFAListEnd};
    EXPECT_EQ(ZGLChoosePixelFormat(negative, &pix, nullptr), kZGLBadValue);
    EXPECT_FALSE(pix);

    pix = choose({});
    GLint v = 0;
    // The format has one screen, so index 1 is the first past the end.
    EXPECT_EQ(ZGLDescribePixelFormat(pix.get(), 1, kZGLPFAColorSize, &v), kZGLBadValue);
    EXPECT_EQ(ZGLDescribePixelFormat(pix.get(), 0, A(4242), &v), kZGLBadAttribute);
    EXPECT_EQ(ZGLDescribePixelFormat(nullptr, 0, kZGLPFAColorSize, &v), kZGLBadPixelFormat);
    EXPECT_STREQ(ZGLErrorString(kZGLBadAttribute), "invalid pixel format attribute");
    // A code outside the known set still gives a usable string.
    EXPECT_STREQ(ZGLErrorString(ZGLError(12345)), "unknown error");
}

TEST(ZGLExtensionList, NamesMatchAsWholeWords) {
    // A plain substring search would find GL_AB inside GL_ABC. In "GL_XGL_A GL_A" the first hit,
    // at offset 4, is the tail of a longer name, so the search has to go on to the real entry. A
    // null list, a null name and an empty name match nothing.
    struct Case {
        const char* list;
        const char* name;
        bool found;
    };
    const Case cases[] = {
        {"GL_A GL_AB GL_B", "GL_AB", true},
        {"GL_ABC GL_B", "GL_AB", false},
        {"GL_XGL_A GL_A", "GL_A", true},
        {"GL_XGL_A", "GL_A", false},
        {"GL_A", "GL_A", true},
        {"", "GL_A", false},
        {nullptr, "GL_A", false},
        {"GL_A", "", false},
        {"GL_A", nullptr, false},
    };
    // Null pointers are replaced in the message because streaming a null char pointer is
    // undefined.
    for (const Case& c : cases)
        EXPECT_EQ(ZGLExtensionListContains(c.list, c.name), c.found)
            << (c.list ? c.list : "(null)") << " / " << (c.name ? c.name : "(null)");
}

TEST_F(ZGLFixture, RendererFactsFollowTheEnvironment) {
    Ref<ZGLRendererInfo> info;
    GLint count = 0;
    // With every mask bit set the list holds two renderers, Mesa at index 0 and the generic float
    // one at index 1.
    ASSERT_EQ(ZGLQueryRendererInfo(0xFFFFFFFF, &info, &count), kZGLNoError);
    ASSERT_EQ(count, 2);
    GLint id = 0, accelerated = -1, online = -1, modes = 0;
    ZGLDescribeRenderer(info.get(), 0, kZGLRPRendererID, &id);
    ZGLDescribeRenderer(info.get(), 0, kZGLRPAccelerated, &accelerated);
    ZGLDescribeRenderer(info.get(), 0, kZGLRPOnline, &online);
    ZGLDescribeRenderer(info.get(), 0, kZGLRPColorModes, &modes);
    EXPECT_EQ(id, kZGLRendererMesaID);
    EXPECT_EQ(accelerated, 1);
    EXPECT_EQ(online, 1);
    EXPECT_TRUE(modes & kZGLColorModeRGBA16Bit);
    ZGLDescribeRenderer(info.get(), 1, kZGLRPRendererID, &id);
    ZGLDescribeRenderer(info.get(), 1, kZGLRPAccelerated, &accelerated);
    EXPECT_EQ(id, kZGLRendererGenericFloatID);
    EXPECT_EQ(accelerated, 0);
    // The index equals the count, so it is the first invalid one. The next call has a valid index
    // and an unknown property, which gives a different error.
    EXPECT_EQ(ZGLDescribeRenderer(info.get(), 2, kZGLRPRendererID, &id), kZGLBadRendererInfo);
    EXPECT_EQ(ZGLDescribeRenderer(info.get(), 0, ZGLRendererProperty(1), &id), kZGLBadProperty);
    EXPECT_EQ(ZGLQueryRendererInfo(2, &info, &count), kZGLBadDisplay);
    // The variable still held the earlier list before the failed query, so the failure has to
    // clear it.
    EXPECT_FALSE(info);

    // Both variables are set after a query has already been answered, so the next query must read
    // them afresh and not reuse the first facts. 268435456 bytes is 256 MiB.
    ScopedEnv rid("VEXILO_ZGL_RENDERER_ID", "0x24300");
    ScopedEnv vram("VEXILO_ZGL_VIDEO_MEMORY", "268435456");
    ASSERT_EQ(ZGLQueryRendererInfo(1, &info, &count), kZGLNoError);
    GLint memory = 0;
    ZGLDescribeRenderer(info.get(), 0, kZGLRPRendererID, &id);
    ZGLDescribeRenderer(info.get(), 0, kZGLRPVideoMemory, &memory);
    EXPECT_EQ(id, 0x24300);
    EXPECT_EQ(memory, 268435456);
    // The replaced ID has to be known beyond the renderer list: a format can be chosen by it, and
    // a context made from that format reports it as current.
    Ref<ZGLPixelFormat> pix = choose({kZGLPFARendererID, A(0x24300)});
    ASSERT_TRUE(pix);
    Ref<ZGLContext> ctx = context(pix.get());
    GLint current = 0;
    ASSERT_EQ(ZGLGetParameter(ctx.get(), kZGLCPCurrentRendererID, &current), kZGLNoError);
    EXPECT_EQ(current, 0x24300);
}

// The first two contexts share objects and the third stands alone, so it serves as the
// counterexample.
TEST_F(ZGLFixture, SharedContextsSeeEachOthersObjects) {
    Ref<ZGLContext> a = context();
    Ref<ZGLContext> b = context(nullptr, a.get());
    Ref<ZGLContext> c = context();
    EXPECT_TRUE(ZGLAreContextsShared(a.get(), b.get()));
    EXPECT_FALSE(ZGLAreContextsShared(a.get(), c.get()));
    EXPECT_EQ(ZGLGetShareGroup(a.get()), ZGLGetShareGroup(b.get()));
    // The format chosen inside the fixture has lost its local reference by now, and the getter
    // adds none, which leaves one.
    EXPECT_EQ(ZGLGetPixelFormat(a.get())->retainCount(), 1u);  // the context keeps its pixel format

    GLuint texture = 0;
    ASSERT_EQ(ZGLLockContext(a.get()), kZGLNoError);
    glGenTextures(1, &texture);
    // Generating a name merely reserves it. glIsTexture answers true once the name has been bound,
    // so the check below depends on this bind.
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Completes the upload before another context looks at the texture.
    glFinish();
    ZGLUnlockContext(a.get());

    ZGLLockContext(b.get());
    EXPECT_TRUE(glIsTexture(texture));
    ZGLUnlockContext(b.get());
    ZGLLockContext(c.get());
    // Names belong to a share group, and this group has made no texture, so the same number means
    // nothing here.
    EXPECT_FALSE(glIsTexture(texture));
    ZGLUnlockContext(c.get());
}

TEST_F(ZGLFixture, LockMakesCurrentAndUnlockPutsBackThePreviousContext) {
    Ref<ZGLContext> a = context();
    Ref<ZGLContext> b = context();
    // Relies on earlier tests having left no context current on this thread.
    EXPECT_EQ(ZGLGetCurrentContext(), nullptr);
    ASSERT_EQ(ZGLSetCurrentContext(a.get()), kZGLNoError);
    EXPECT_EQ(ZGLGetCurrentContext(), a.get());

    ZGLLockContext(b.get());
    EXPECT_EQ(ZGLGetCurrentContext(), b.get());
    // After this second lock the first unlock must keep the context current. The previous context
    // comes back with the second unlock, when the count reaches zero.
    ZGLLockContext(b.get());  // recursive
    ZGLUnlockContext(b.get());
    EXPECT_EQ(ZGLGetCurrentContext(), b.get());
    ZGLUnlockContext(b.get());
    EXPECT_EQ(ZGLGetCurrentContext(), a.get());

    // Locks of the bound context change nothing.
    ZGLLockContext(a.get());
    ZGLUnlockContext(a.get());
    EXPECT_EQ(ZGLGetCurrentContext(), a.get());

    EXPECT_EQ(ZGLUnlockContext(b.get()), kZGLBadState);  // not held
    // Binding holds a reference, which is given up here; the count below drops to the test's own
    // one. It also leaves the thread without a context for later tests.
    ZGLSetCurrentContext(nullptr);
    EXPECT_EQ(ZGLGetCurrentContext(), nullptr);
    EXPECT_EQ(a->retainCount(), 1u);  // binding released its reference
}

TEST(ZGLLockThreads, OneThreadAtATimeHasTheContextCurrent) {
    VX_ASSERT_GL_AVAILABLE();
    Ref<ZGLPixelFormat> pix;
    const A none[] = {kZGLPFAListEnd};
    ZGLChoosePixelFormat(none, &pix, nullptr);
    Ref<ZGLContext> ctx;
    ASSERT_EQ(ZGLCreateContext(pix.get(), nullptr, &ctx), kZGLNoError);
    // Called with no lock held, and it must leave the context current on no thread: a context can
    // be current on one thread at a time, and the workers are about to take it.
    ZGLSetOffScreenDrawable(ctx.get(), 4, 4);

    // Worker threads count what goes wrong in atomics, and the main thread compares the totals
    // once they have finished.
    std::atomic<int> inside{0}, overlaps{0}, failures{0};
    auto work = [&] {
        for (int i = 0; i < 50; ++i) {
            if (ZGLLockContext(ctx.get()) != kZGLNoError) {
                ++failures;
                // Skips the unlock, since a lock that was refused is not held.
                continue;
            }
            // fetch_add returns the value before the addition, so anything but 0 means another
            // thread is between its lock and unlock.
            if (inside.fetch_add(1) != 0) ++overlaps;
            if (ZGLGetCurrentContext() != ctx.get()) ++failures;
            glClear(GL_COLOR_BUFFER_BIT);
            if (glGetError() != GL_NO_ERROR) ++failures;
            // Has to come before the unlock. Afterwards another thread could enter and still read
            // 1, which would count as an overlap that did not happen.
            inside.fetch_sub(1);
            ZGLUnlockContext(ctx.get());
            // This thread had no context before it locked, so none may remain after the unlock.
            if (ZGLGetCurrentContext() != nullptr) ++failures;
        }
    };
    std::thread t1(work), t2(work), t3(work);
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(failures.load(), 0);
}

// What a thread releases after its own OpenGL state was cleaned up (its thread-local objects made
// before it first locked a context, as a host's globals after main returns) cannot make a context
// current: the lock is refused, so no OpenGL call is made, while calls that read or set the
// context's fields still answer.
TEST(ZGLLockThreads, AfterTheThreadsCleanupNoContextIsMadeCurrent) {
    VX_ASSERT_GL_AVAILABLE();
    Ref<ZGLPixelFormat> pix;
    const A none[] = {kZGLPFAListEnd};
    ZGLChoosePixelFormat(none, &pix, nullptr);
    Ref<ZGLContext> ctx;
    ASSERT_EQ(ZGLCreateContext(pix.get(), nullptr, &ctx), kZGLNoError);
    // The start values are the opposite of what the checks below expect, so a result that was not
    // written cannot pass. The object lives on the main thread's stack and outlasts the joined
    // thread, whose destructors write to it.
    struct Late {
        ZGLContextObj ctx = nullptr;
        ZGLError lock = kZGLNoError, set = kZGLNoError, screen = kZGLBadValue;
        std::atomic<bool> ran{false};
    } late;
    // The destructor runs while the thread exits and makes its calls from there. A null pointer
    // means the thread function did not get as far as filling it in.
    struct Holder {
        Late* late = nullptr;
        ~Holder() {
            if (!late) return;
            late->lock = ZGLLockContext(late->ctx);
            // Balances a lock that was granted after all, since a lock left held by a finished
            // thread would block the main thread's lock below.
            if (late->lock == kZGLNoError) ZGLUnlockContext(late->ctx);
            late->set = ZGLSetCurrentContext(late->ctx);
            GLint screen = -1;
            late->screen = ZGLGetVirtualScreen(late->ctx, &screen);
            late->ran = true;
        }
    };
    std::thread([&] {
        // Thread-local objects are destroyed in reverse order of construction, and one in a block
        // is constructed when control reaches it. This line therefore has to stay ahead of the
        // first lock.
        thread_local Holder holder;  // made first, so it goes after the thread's cleanup
        holder.late = &late;
        late.ctx = ctx.get();
        // The first lock on this thread sets up its OpenGL state, whose cleanup then precedes the
        // holder's destructor.
        ASSERT_EQ(ZGLLockContext(ctx.get()), kZGLNoError);
        ZGLUnlockContext(ctx.get());
    }).join();
    // Shows that the destructor ran at all before its results are judged. The join makes the plain
    // fields readable here.
    ASSERT_TRUE(late.ran);
    EXPECT_EQ(late.lock, kZGLBadContext);
    EXPECT_NE(late.set, kZGLNoError);
    EXPECT_EQ(late.screen, kZGLNoError);
    // Other threads are not concerned.
    EXPECT_EQ(ZGLLockContext(ctx.get()), kZGLNoError);
    ZGLUnlockContext(ctx.get());
}

TEST_F(ZGLFixture, ParametersAndSwitches) {
    Ref<ZGLContext> ctx = context();
    GLint v = -1;
    // A new context has no drawable, so the answer goes from 0 to 1 across the call that sets one.
    ASSERT_EQ(ZGLGetParameter(ctx.get(), kZGLCPHasDrawable, &v), kZGLNoError);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(ZGLSetOffScreenDrawable(ctx.get(), 16, 8), kZGLNoError);
    ZGLGetParameter(ctx.get(), kZGLCPHasDrawable, &v);
    EXPECT_EQ(v, 1);
    ZGLGetParameter(ctx.get(), kZGLCPCurrentRendererID, &v);
    EXPECT_EQ(v, kZGLRendererMesaID);

    const GLint one = 1;
    EXPECT_EQ(ZGLSetParameter(ctx.get(), kZGLCPSwapInterval, &one), kZGLNoError);
    ZGLGetParameter(ctx.get(), kZGLCPSwapInterval, &v);
    EXPECT_EQ(v, 1);
    // Whether there is a drawable can be read but not set. Client storage is refused here as well
    // and has a pair of calls that take a pointer.
    EXPECT_EQ(ZGLSetParameter(ctx.get(), kZGLCPHasDrawable, &one), kZGLBadEnumeration);
    EXPECT_EQ(ZGLSetParameter(ctx.get(), kZGLCPClientStorage, &one), kZGLBadEnumeration);

    int marker = 0;
    ZGLSetClientStorage(ctx.get(), &marker);
    EXPECT_EQ(ZGLGetClientStorage(ctx.get()), &marker);

    EXPECT_EQ(ZGLEnable(ctx.get(), kZGLCEMPEngine), kZGLNoError);
    ZGLIsEnabled(ctx.get(), kZGLCEMPEngine, &v);
    EXPECT_EQ(v, 1);
    // A value that names no switch is refused.
    EXPECT_EQ(ZGLEnable(ctx.get(), ZGLContextEnable(201)), kZGLBadEnumeration);

    ZGLGetVirtualScreen(ctx.get(), &v);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(ZGLSetVirtualScreen(ctx.get(), 1), kZGLBadValue);
    // A drawable needs a non-zero width, even when the height is valid.
    EXPECT_EQ(ZGLSetOffScreenDrawable(ctx.get(), 0, 8), kZGLBadValue);
    EXPECT_EQ(ZGLGetParameter(nullptr, kZGLCPHasDrawable, &v), kZGLBadContext);
}

TEST_F(ZGLFixture, OffScreenDrawablesHoldThePixelFormatsColours) {
    // The type tells how to read pixels back: as bytes for the 32-bit format, as floats for the
    // 128-bit one.
    struct Case {
        std::vector<A> attribs;
        GLenum type;
    };
    const Case cases[] = {
        {{kZGLPFAColorSize, A(32), kZGLPFADepthSize, A(24)}, GL_UNSIGNED_BYTE},
        {{kZGLPFAColorSize, A(128), kZGLPFAColorFloat}, GL_FLOAT},
    };
    for (const Case& c : cases) {
        Ref<ZGLPixelFormat> pix = choose(c.attribs);
        Ref<ZGLContext> ctx = context(pix.get());
        ASSERT_EQ(ZGLSetOffScreenDrawable(ctx.get(), 5, 3), kZGLNoError);
        GLsizei w = 0, h = 0;
        ZGLGetDrawableSize(ctx.get(), &w, &h);
        EXPECT_EQ(w, 5);
        EXPECT_EQ(h, 3);
        ZGLLockContext(ctx.get());
        GLint fb = 0, viewport[4] = {};
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
        glGetIntegerv(GL_VIEWPORT, viewport);
        // The lock alone has bound the drawable's framebuffer and the viewport fits its width; the
        // test made no such calls itself.
        EXPECT_EQ(static_cast<GLuint>(fb), ZGLDrawableFramebuffer(ctx.get()));
        EXPECT_EQ(viewport[2], 5);
        glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (c.type == GL_FLOAT) {
            float px[4] = {};
            // Pixel (4, 2) is the last one of a 5x3 drawable, so the clear must have reached the
            // far corner. The cleared values are exact in binary and come back unchanged.
            glReadPixels(4, 2, 1, 1, GL_RGBA, GL_FLOAT, px);
            EXPECT_FLOAT_EQ(px[0], 0.25f);
            EXPECT_FLOAT_EQ(px[1], 0.5f);
            EXPECT_FLOAT_EQ(px[2], 0.75f);
            EXPECT_FLOAT_EQ(px[3], 1.0f);
        } else {
            uint8_t px[4] = {};
            glReadPixels(4, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
            // Bytes are the channel times 255, rounded: 63.75 gives 64, 127.5 gives 128 and 191.25
            // gives 191.
            EXPECT_EQ(px[0], 64);
            EXPECT_EQ(px[1], 128);
            EXPECT_EQ(px[2], 191);
            EXPECT_EQ(px[3], 255);
        }
        // Read before the unlock, because the error state belongs to the current context.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        ZGLUnlockContext(ctx.get());
        EXPECT_EQ(ZGLFlushDrawable(ctx.get()), kZGLNoError);
        // Clearing removes the drawable: its framebuffer reads as 0 and a flush, which worked just
        // before, now fails.
        ZGLClearDrawable(ctx.get());
        EXPECT_EQ(ZGLDrawableFramebuffer(ctx.get()), 0u);
        EXPECT_EQ(ZGLFlushDrawable(ctx.get()), kZGLBadDrawable);
    }
}

TEST_F(ZGLFixture, ATextureOfTheShareGroupCanBeTheDrawable) {
    Ref<ZGLContext> a = context();
    Ref<ZGLContext> b = context(nullptr, a.get());
    GLuint texture = 0;
    ZGLLockContext(a.get());
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 6, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The texture has to be complete before the other context uses it as a drawable.
    glFinish();
    ZGLUnlockContext(a.get());

    ASSERT_EQ(ZGLSetTextureDrawable(b.get(), GL_TEXTURE_2D, texture, 0, 0), kZGLNoError);
    ZGLLockContext(b.get());
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Ends the drawing before the first context reads the same texture; without it the read could
    // come too early.
    glFinish();
    ZGLUnlockContext(b.get());
    ZGLClearDrawable(b.get());

    ZGLLockContext(a.get());
    // 6 * 2 pixels of 4 bytes make 48. Rows are 24 bytes long, a multiple of the default pack
    // alignment of 4, so there is no padding.
    std::vector<uint8_t> px(6 * 2 * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    EXPECT_TRUE(glIsTexture(texture));  // the drawable did not own it
    glDeleteTextures(1, &texture);
    ZGLUnlockContext(a.get());
    // Steps one RGBA pixel at a time, so i is red and i + 1 is green.
    for (size_t i = 0; i < px.size(); i += 4) {
        EXPECT_EQ(px[i + 1], 255);
        EXPECT_EQ(px[i], 0);
    }
    EXPECT_EQ(ZGLSetTextureDrawable(b.get(), GL_TEXTURE_2D, 9999, 0, 0), kZGLBadValue);
    // The texture has been deleted by now, yet the error is about the target, so the target is
    // judged before the name.
    EXPECT_EQ(ZGLSetTextureDrawable(b.get(), GL_TEXTURE_3D, texture, 0, 0), kZGLBadEnumeration);
}

namespace {

// Fills the context's drawable with one colour (0-255 per channel).
void fill(ZGLContextObj ctx, int r, int g, int b) {
    ZGLLockContext(ctx);
    // Bound explicitly so the clear lands in the drawable, whatever framebuffer the context had
    // bound.
    glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(ctx));
    glClearColor(r / 255.f, g / 255.f, b / 255.f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ZGLUnlockContext(ctx);
}

// The first pixel of a texture of the context, as "r g b a".
std::string firstPixel(ZGLContextObj ctx, GLuint texture, GLsizei w, GLsizei h) {
    // glGetTexImage writes the whole level, so w and h have to be the texture's real size or the
    // buffer would be overrun. Both must be at least 1 for the four bytes read below.
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    ZGLLockContext(ctx);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Rows are written without padding, as the buffer size assumes. The setting stays with the
    // context afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    ZGLUnlockContext(ctx);
    return std::to_string(px[0]) + " " + std::to_string(px[1]) + " " + std::to_string(px[2]) + " " +
           std::to_string(px[3]);
}

}  // namespace

TEST_F(ZGLFixture, DrawableImagesShowADrawingInAnotherShareGroup) {
    Ref<ZGLContext> producer = context();
    Ref<ZGLContext> consumer = context();
    // With nothing shared, the image is the sole way for the drawing to reach the consumer.
    ASSERT_FALSE(ZGLAreContextsShared(producer.get(), consumer.get()));
    ASSERT_EQ(ZGLSetOffScreenDrawable(producer.get(), 5, 3), kZGLNoError);
    fill(producer.get(), 255, 0, 0);
    Ref<ZGLDrawableImage> red;
    ASSERT_EQ(ZGLExportDrawableImage(producer.get(), &red), kZGLNoError);
    GLsizei w = 0, h = 0;
    ASSERT_EQ(ZGLGetDrawableImageSize(red.get(), &w, &h), kZGLNoError);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);

    GLuint texture = 0;
    ZGLLockContext(consumer.get());
    // Only a name is made here; binding the image gives the texture its size and contents. The
    // lock is released first, so the bind call has to make the context current by itself.
    glGenTextures(1, &texture);
    ZGLUnlockContext(consumer.get());
    ASSERT_EQ(ZGLBindDrawableImage(consumer.get(), red.get(), texture), kZGLNoError);
    EXPECT_EQ(firstPixel(consumer.get(), texture, w, h), "255 0 0 255");

    // A later drawing into the same drawable shows through a later image.
    fill(producer.get(), 0, 0, 255);
    Ref<ZGLDrawableImage> blue;
    ASSERT_EQ(ZGLExportDrawableImage(producer.get(), &blue), kZGLNoError);
    // The same texture name is bound again, so the new image has to replace the red one.
    ASSERT_EQ(ZGLBindDrawableImage(consumer.get(), blue.get(), texture), kZGLNoError);
    EXPECT_EQ(firstPixel(consumer.get(), texture, w, h), "0 0 255 255");

    // The image keeps the drawing after the drawable is replaced and drawn over.
    ASSERT_EQ(ZGLSetOffScreenDrawable(producer.get(), 5, 3), kZGLNoError);
    // Green goes into the new drawable. If the image still followed the producer, the reads below
    // would find green instead of blue.
    fill(producer.get(), 0, 255, 0);
    // 5 * 3 pixels of 4 bytes make 60, the amount the read has to fill. Unlike the texture path,
    // this read takes no context.
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    ASSERT_EQ(ZGLReadDrawableImage(blue.get(), px.data()), kZGLNoError);
    for (size_t i = 0; i < px.size(); i += 4)
        ASSERT_EQ(std::vector<uint8_t>(px.begin() + long(i), px.begin() + long(i) + 4),
                  (std::vector<uint8_t>{0, 0, 255, 255}))
            << "pixel " << i / 4;
    EXPECT_EQ(firstPixel(consumer.get(), texture, w, h), "0 0 255 255");
    ZGLLockContext(consumer.get());
    glDeleteTextures(1, &texture);
    ZGLUnlockContext(consumer.get());
}

TEST_F(ZGLFixture, DrawableImagesNeedAnOffScreenDrawableAndTheExtensions) {
    Ref<ZGLContext> ctx = context();
    Ref<ZGLDrawableImage> image;
    // A missing place for the result, a missing context and a context without a drawable are told
    // apart by three different errors.
    EXPECT_EQ(ZGLExportDrawableImage(ctx.get(), nullptr), kZGLBadAddress);
    EXPECT_EQ(ZGLExportDrawableImage(nullptr, &image), kZGLBadContext);
    EXPECT_EQ(ZGLExportDrawableImage(ctx.get(), &image), kZGLBadDrawable) << "no drawable";

    GLuint texture = 0;
    ZGLLockContext(ctx.get());
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    ZGLUnlockContext(ctx.get());
    // The context has a drawable now, which shows that having one is not enough: its storage must
    // be the drawable's own.
    ASSERT_EQ(ZGLSetTextureDrawable(ctx.get(), GL_TEXTURE_2D, texture, 0, 0), kZGLNoError);
    EXPECT_EQ(ZGLExportDrawableImage(ctx.get(), &image), kZGLBadDrawable) << "a texture the drawable does not own";

    ASSERT_EQ(ZGLSetOffScreenDrawable(ctx.get(), 2, 2), kZGLNoError);
    // The switch imitates a driver without the needed extensions. The drawable is valid at this
    // point, so the bad match comes from the switch alone.
    detail::zgl::setDrawableImagesUnavailableForTesting(true);
    EXPECT_EQ(ZGLExportDrawableImage(ctx.get(), &image), kZGLBadMatch);
    // Reset before the next ASSERT, whose early return would otherwise leave images switched off
    // for later tests.
    detail::zgl::setDrawableImagesUnavailableForTesting(false);
    // None of the failed exports above stored an image.
    EXPECT_FALSE(image);
    ASSERT_EQ(ZGLExportDrawableImage(ctx.get(), &image), kZGLNoError);

    // Room for the 2x2 image, 4 bytes per pixel. A null image or texture 0 is a bad value, while a
    // null context or destination has its own error.
    std::vector<uint8_t> px(16);
    EXPECT_EQ(ZGLBindDrawableImage(ctx.get(), nullptr, texture), kZGLBadValue);
    EXPECT_EQ(ZGLBindDrawableImage(ctx.get(), image.get(), 0), kZGLBadValue);
    EXPECT_EQ(ZGLBindDrawableImage(nullptr, image.get(), texture), kZGLBadContext);
    EXPECT_EQ(ZGLReadDrawableImage(image.get(), nullptr), kZGLBadAddress);
    EXPECT_EQ(ZGLReadDrawableImage(nullptr, px.data()), kZGLBadValue);
    GLsizei w = 0, h = 0;
    EXPECT_EQ(ZGLGetDrawableImageSize(nullptr, &w, &h), kZGLBadValue);
    ZGLClearDrawable(ctx.get());
    ZGLLockContext(ctx.get());
    glDeleteTextures(1, &texture);
    ZGLUnlockContext(ctx.get());
}
