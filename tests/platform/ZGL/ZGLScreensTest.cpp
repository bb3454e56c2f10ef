/*
 * Checks how EGL devices become ZGL screens and how pixel formats, renderer lists and contexts
 * follow from that list. Screen 0 is the process display; the further entries come from device
 * enumeration, less the device the primary already uses. The first two tests look at the list
 * itself, and the last installs a fixed list of two and takes it through format choice, context
 * creation, drawing and locking. That list is state of the whole process, so a guard restores it
 * afterwards.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ZGL/ZGLPrivate.h"
#include "tests/support/GLTestSupport.h"

namespace {

using A = ZGLPixelFormatAttribute;

// Client extensions belong to no display, which is why the query passes EGL_NO_DISPLAY.
const char* clientExtensions() { return eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS); }

// Takes the list by value so the terminator can be appended here; callers pass bare attributes.
// The result is null when no format matches, which is not an error, so callers assert on it before
// use.
Ref<ZGLPixelFormat> choose(std::vector<A> attribs) {
    attribs.push_back(kZGLPFAListEnd);
    Ref<ZGLPixelFormat> pix;
    EXPECT_EQ(ZGLChoosePixelFormat(attribs.data(), &pix, nullptr), kZGLNoError);
    return pix;
}

// The -1 start value keeps a failed call from looking like a real answer of 0.
GLint describe(ZGLPixelFormatObj pix, GLint screen, A attr) {
    GLint v = -1;
    EXPECT_EQ(ZGLDescribePixelFormat(pix, screen, attr, &v), kZGLNoError);
    return v;
}

// Clears the context's 2x2 off-screen drawable to a colour and reads one pixel back.
std::vector<unsigned char> clearAndRead(ZGLContextObj ctx, float r, float g, float b) {
    std::vector<unsigned char> px(4, 0);
    // The lock comes first because the OpenGL calls below act on whichever context is current. The
    // unlock then puts back what was current before, which the nested lock check further down
    // relies on.
    EXPECT_EQ(ZGLLockContext(ctx), kZGLNoError);
    EXPECT_EQ(ZGLSetOffScreenDrawable(ctx, 2, 2), kZGLNoError);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // In a 2x2 drawable, (1, 1) is the corner farthest from the origin.
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    ZGLUnlockContext(ctx);
    return px;
}

// Puts the process's own screens back when a test that replaced them ends.
struct ScreensGuard {
    // An empty list stands for the process's own screens. Doing this in a destructor covers the
    // early return of a failed ASSERT as well.
    ~ScreensGuard() { detail::zgl::setScreensForTesting({}); }
};

}  // namespace

TEST(ZGLScreens, WithoutDeviceEnumerationThereIsOneScreenTheProcessDisplay) {
    VX_ASSERT_GL_AVAILABLE();
    const detail::zgl::Display& primary = detail::zgl::display();
    // Each string lacks something device enumeration needs. The last one holds a name that merely
    // begins with EGL_EXT_device_enumeration, so names have to be compared whole.
    const char* lacking[] = {"", "EGL_EXT_platform_base EGL_MESA_platform_surfaceless",
                             "EGL_EXT_device_enumeration EGL_EXT_device_query",
                             "EGL_EXT_platform_device EGL_EXT_device_enumeration_x"};
    for (const char* extensions : lacking) {
        SCOPED_TRACE(extensions);
        std::vector<detail::zgl::Screen> screens =
            detail::zgl::enumerateScreens(primary, extensions, EGL_NO_DEVICE_EXT);
        ASSERT_EQ(screens.size(), 1u);
        EXPECT_EQ(screens[0].display, primary.display);
        EXPECT_EQ(screens[0].rendererName, primary.rendererName);
    }
    // A display that did not come up has no further screens either.
    detail::zgl::Display broken;
    // A non-empty failure marks the display as unusable. The real extension string is passed with
    // it, so the single screen is due to the failure and not to a lacking extension.
    broken.failure = "no display";
    EXPECT_EQ(detail::zgl::enumerateScreens(broken, clientExtensions(), EGL_NO_DEVICE_EXT).size(), 1u);
}

TEST(ZGLScreens, EveryDeviceThatMakesOpenGLContextsIsAScreen) {
    VX_ASSERT_GL_AVAILABLE();
    const detail::zgl::Display& real = detail::zgl::display();
    // With nothing known about the primary, every device that makes a context counts: Mesa lists
    // at least its software device.
    detail::zgl::Display unknown = real;
    // The name is cleared on a copy, since the original is the process-wide display. With no name
    // and no device given, nothing ties a listed device to the primary.
    unknown.rendererName.clear();
    std::vector<detail::zgl::Screen> all =
        detail::zgl::enumerateScreens(unknown, clientExtensions(), EGL_NO_DEVICE_EXT);
    ASSERT_GE(all.size(), 2u);
    bool software = false;
    // Entry 0 is the primary itself, so the checks on further screens start at 1.
    for (size_t i = 1; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].rendererName);
        EXPECT_NE(all[i].display, EGL_NO_DISPLAY);
        EXPECT_NE(all[i].device, EGL_NO_DEVICE_EXT);
        EXPECT_NE(all[i].display, real.display);
        // llvmpipe and softpipe are Mesa's software rasterizers; finding either name shows the
        // software device was listed.
        software = software || all[i].rendererName.find("llvmpipe") != std::string::npos ||
                   all[i].rendererName.find("softpipe") != std::string::npos;
    }
    EXPECT_TRUE(software);

    // The primary's own device gets no second screen, known by device or by renderer name.
    for (const detail::zgl::Screen& s : detail::zgl::screens()) EXPECT_NE(s.display, EGL_NO_DISPLAY);
    // No device is passed here, so the renderer name is what identifies the primary's own device.
    std::vector<detail::zgl::Screen> byName =
        detail::zgl::enumerateScreens(real, clientExtensions(), EGL_NO_DEVICE_EXT);
    for (size_t i = 1; i < byName.size(); ++i) EXPECT_NE(byName[i].rendererName, real.rendererName);
    const std::vector<detail::zgl::Screen>& process = detail::zgl::screens();
    ASSERT_GE(process.size(), 1u);
    EXPECT_EQ(process[0].display, real.display);
    for (size_t i = 1; i < process.size(); ++i) EXPECT_NE(process[i].device, process[0].device);
}

TEST(ZGLScreens, PixelFormatsDescribeEachScreenAndContextsLiveOnTheirScreensDisplay) {
    VX_ASSERT_GL_AVAILABLE();
    // Declared before the list is replaced, and so destroyed after the formats and contexts
    // declared below it.
    ScreensGuard guard;
    // Two screens: the process display and the software device's own display.
    detail::zgl::Display unknown = detail::zgl::display();
    unknown.rendererName.clear();
    std::vector<detail::zgl::Screen> all =
        detail::zgl::enumerateScreens(unknown, clientExtensions(), EGL_NO_DEVICE_EXT);
    ASSERT_GE(all.size(), 2u);
    // Exactly two entries fix the indices used below: virtual screen 0 is all[0] and 1 is all[1],
    // however many devices the machine has.
    detail::zgl::setScreensForTesting({all[0], all[1]});

    Ref<ZGLPixelFormat> pix = choose({});
    ASSERT_TRUE(pix);
    EXPECT_EQ(describe(pix.get(), 0, kZGLPFAVirtualScreenCount), 2);
    EXPECT_EQ(describe(pix.get(), 0, kZGLPFARendererID), kZGLRendererMesaID);
    EXPECT_EQ(describe(pix.get(), 1, kZGLPFARendererID), kZGLRendererMesaID + 1);
    EXPECT_EQ(describe(pix.get(), 1, kZGLPFAAccelerated), 1);
    EXPECT_EQ(describe(pix.get(), 1, kZGLPFADisplayMask), GLint(kZGLMainDisplayMask));
    GLint v = 0;
    // Two screens make 0 and 1 the valid indices, so both neighbours of that range are refused.
    EXPECT_EQ(ZGLDescribePixelFormat(pix.get(), 2, kZGLPFARendererID, &v), kZGLBadValue);
    EXPECT_EQ(ZGLDescribePixelFormat(pix.get(), -1, kZGLPFARendererID, &v), kZGLBadValue);

    // A named renderer is the format's one screen.
    Ref<ZGLPixelFormat> soft = choose({kZGLPFARendererID, A(kZGLRendererGenericFloatID)});
    ASSERT_TRUE(soft);
    EXPECT_EQ(describe(soft.get(), 0, kZGLPFAVirtualScreenCount), 1);
    Ref<ZGLPixelFormat> second = choose({kZGLPFARendererID, A(kZGLRendererMesaID + 1)});
    ASSERT_TRUE(second);
    EXPECT_EQ(describe(second.get(), 0, kZGLPFAVirtualScreenCount), 1);

    // The renderer list has the further screen's renderer after the process display's two.
    Ref<ZGLRendererInfo> info;
    GLint count = 0;
    ASSERT_EQ(ZGLQueryRendererInfo(kZGLMainDisplayMask, &info, &count), kZGLNoError);
    // Indices 0 and 1 belong to the process display, which leaves index 2 for the further screen.
    ASSERT_EQ(count, 3);
    ASSERT_EQ(ZGLDescribeRenderer(info.get(), 2, kZGLRPRendererID, &v), kZGLNoError);
    EXPECT_EQ(v, kZGLRendererMesaID + 1);

    // Contexts on either screen draw; they cannot share across displays nor change screens.
    Ref<ZGLContext> first, other, shared;
    ASSERT_EQ(ZGLCreateContext(pix.get(), nullptr, &first), kZGLNoError);
    ASSERT_EQ(ZGLCreateContext(second.get(), nullptr, &other), kZGLNoError);
    EXPECT_EQ(detail::zgl::impl(first.get())->display, all[0].display);
    EXPECT_EQ(detail::zgl::impl(other.get())->display, all[1].display);
    // Both formats are valid by themselves; the mismatch is between the two displays, and the
    // output stays null.
    EXPECT_EQ(ZGLCreateContext(second.get(), first.get(), &shared), kZGLBadMatch);
    EXPECT_FALSE(shared);
    EXPECT_EQ(clearAndRead(first.get(), 1, 0, 0), (std::vector<unsigned char>{255, 0, 0, 255}));
    EXPECT_EQ(clearAndRead(other.get(), 0, 0, 1), (std::vector<unsigned char>{0, 0, 255, 255}));
    // Locks nest across displays and put back the outer context.
    ASSERT_EQ(ZGLLockContext(first.get()), kZGLNoError);
    // The helper locks and unlocks the second context while the first is held. Its unlock has to
    // make the first current again on another EGL display, which the next line checks with EGL
    // itself.
    EXPECT_EQ(clearAndRead(other.get(), 0, 1, 0), (std::vector<unsigned char>{0, 255, 0, 255}));
    EXPECT_EQ(eglGetCurrentContext(), detail::zgl::impl(first.get())->egl);
    ZGLUnlockContext(first.get());

    EXPECT_EQ(ZGLSetVirtualScreen(first.get(), 0), kZGLNoError);
    // Screen 1 exists in this format but lies on another display, hence a bad match. Screen 2 does
    // not exist, and the format of the other context has one screen, so those two are bad values.
    EXPECT_EQ(ZGLSetVirtualScreen(first.get(), 1), kZGLBadMatch);
    EXPECT_EQ(ZGLSetVirtualScreen(first.get(), 2), kZGLBadValue);
    EXPECT_EQ(ZGLSetVirtualScreen(other.get(), 1), kZGLBadValue);
    ZGLGetVirtualScreen(first.get(), &v);
    // The refused changes left the context on its screen.
    EXPECT_EQ(v, 0);
    first = nullptr;
    other = nullptr;
}
