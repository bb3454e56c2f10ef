/*
 * Checks how GetPortValue turns a port's value into a KsValue of a type named by a string, where a
 * null result means the port does not answer as that type. The first test calls it without a
 * rendering context, where an image port can hand over its image but not convert it. The later
 * tests bring up OpenGL and ask for bitmaps, both directly with a renderer's context and through
 * the typed reads of a renderer and a view. They also check what surrounds a conversion: the
 * virtual screen and OpenCL device are unchanged afterwards, and the root patch's lock is held
 * while a provider draws.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <future>
#include <mutex>
#include <set>

#include "editor/model/VXPortValue.h"
#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImagePort.h"
#include "image/VXImageProvider.h"
#include "image/VXPixelFormat.h"
#include "image/VXRegion.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXRenderInImage.h"
#include "platform/Dy/DyColor.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Fm/FmBase.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsBitmapImageRep.h"
#include "render/VXOpenGLContext.h"
#include "render/VXRenderer.h"
#include "render/VXZGLContext.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStructure.h"
#include "streams/VXCLContext.h"
#include "streams/VXStreamManager.h"
#include "tests/support/GLTestSupport.h"
#include "views/VXView.h"

// A grey image whose pixels, when asked for, note whether another thread could take `lock` then.
class TLockProbeProvider : public VXImageProvider {
    KS_DECLARE_CLASS(TLockProbeProvider)
public:
    // Borrowed, and must be set before pixels are asked for, because createPixelBufferForManager
    // dereferences it.
    std::recursive_mutex* lock = nullptr;
    // Stays empty until pixels are drawn, so a test can tell "never drawn" from "drawn without the
    // lock".
    std::optional<bool> heldWhileDrawn;

    Ref<VXRegion> domainOfDefinition() const override { return VXRegion::regionWithRect(DyRectMake(0, 0, 2, 2)); }
    DyColorSpace* colorSpace() const override { return space_.get(); }
    bool hasAlpha() const override { return false; }
    VXPixelFormat* nativePixelFormat() const override { return VXPixelFormat::pixelFormatBGRA8(); }
    std::vector<VXPixelFormat*> supportedPixelBufferFormatsForManager(VXImageManager*) const override {
        return {VXPixelFormat::pixelFormatBGRA8()};
    }
    Ref<VXImagePixelBuffer> createPixelBufferForManager(VXImageManager*, VXPixelFormat* format,
                                                        const VXAffineTransform*, const DyRect& bounds,
                                                        DyColorSpace* space, const KsDictionary*) override {
        // The attempt runs on another thread because a recursive mutex lets its owner lock it
        // again: a try_lock on the drawing thread would succeed even while that thread holds it.
        // The get() waits for the answer, so the result belongs to this moment of the drawing.
        heldWhileDrawn = !std::async(std::launch::async, [this] {
                              const bool free = lock->try_lock();
                              // Released on the thread that took it, as a mutex requires, and
                              // before that thread ends.
                              if (free) lock->unlock();
                              return free;
                          }).get();
        // A null format falls back to BGRA8 here, and a null colour space to the provider's own
        // just below.
        Ref<VXImagePixelBuffer> b =
            VXImagePixelBuffer::makeWithFormat(format ? format : VXPixelFormat::pixelFormatBGRA8(),
                                               uint64_t(bounds.size.width), uint64_t(bounds.size.height), nullptr);
        if (!b || !b->beginUpdatePixels(false, space ? space : space_.get())) return nullptr;
        // Rows are stepped by bytesPerRow, which may exceed width times 4. Every byte becomes 128,
        // so the pixel is the same grey in whatever order its channels are read.
        for (uint64_t y = 0; y < b->pixelsHigh(); ++y)
            std::memset(static_cast<uint8_t*>(b->baseAddress()) + y * b->bytesPerRow(), 128, b->pixelsWide() * 4);
        b->endUpdatePixels();
        return b;
    }

private:
    Ref<DyColorSpace> space_ = DyColorSpaceCreateDeviceRGB();
};
KS_DEFINE_CLASS(TLockProbeProvider, VXImageProvider, nullptr)

namespace {

// The static_cast is unchecked and relies on the port being created with P's own class.
template <class P>
P* input(VXPatch* p, const char* key) {
    return static_cast<P*>(p->createInputWithPortClass(P::staticClass(), std::string(key), std::nullopt));
}

// Builds an opaque red square of side by side pixels, or returns null when the buffer cannot be
// made or opened for writing. Callers assert on the result before using it.
Ref<VXImage> redImage(uint64_t side) {
    Ref<VXImagePixelBuffer> pixels =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), side, side, nullptr);
    if (!pixels || !pixels->beginUpdateBuffer(false)) return nullptr;
    for (uint64_t y = 0; y < side; ++y)
        for (uint64_t x = 0; x < side; ++x) {
            // Four bytes a pixel: with side 2, pixel (1, 1) starts at bytesPerRow + 4. The order
            // is blue, green, red, alpha, so 255 in the third and fourth bytes means opaque red.
            uint8_t* p = static_cast<uint8_t*>(pixels->baseAddress()) + y * pixels->bytesPerRow() + x * 4;
            p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
        }
    pixels->endUpdateBuffer(true);
    return VXImage::makeWithImageBuffer(pixels.get(), nullptr);
}

// A type named in the test's table of answers must also be listed here, or it is never tried. The
// last name belongs to no type and must give null for every port.
const char* const kAllTypes[] = {"KsNumber",         "KsString",     "KsColor",        "DyColor",
                                 "FmColor",          "VXImage",      "KsImage",        "FmImage",
                                 "KsBitmapImageRep", "DyImage",      "FyOpenGLBuffer", "FyPixelBuffer",
                                 "VXStructure",      "KsDictionary", "KsArray",        "NoSuchType"};

// Without a rendering context: the answers that need none, and null for every other pair.
TEST(GetPortValue, EachPortClassAnswersItsOwnTypesOnly) {
    Ref<VXPatch> p = GFNode::make<VXPatch>();
    auto* number = input<VXNumberPort>(p.get(), "number");
    auto* flag = input<VXBooleanPort>(p.get(), "flag");
    auto* index = input<VXIndexPort>(p.get(), "index");
    auto* text = input<VXStringPort>(p.get(), "text");
    auto* colour = input<VXColorPort>(p.get(), "colour");
    auto* structure = input<VXStructurePort>(p.get(), "structure");
    auto* empty = input<VXImagePort>(p.get(), "empty");
    auto* image = input<VXImagePort>(p.get(), "image");
    number->setDoubleValue(2.5);
    flag->setBooleanValue(true);
    index->setIndexValue(3);
    text->setStringValue("abc");
    colour->setRGBA(0.25, 0.5, 0.75, 1);
    structure->setStructureValue(
        KsValue(VXStructure::makeWithDictionary(KsDictionary{{"a", KsValue(1.0)}, {"b", KsValue("two")}})));
    Ref<VXImage> red = redImage(2);
    ASSERT_TRUE(red);
    image->setImageValue(KsValue(Ref<KsObject>(red)));

    // Number, boolean and index ports all answer as KsNumber, while a colour or structure port
    // answers in three forms. The image port without an image answers nothing, not even VXImage.
    const struct {
        VXPort* port;
        std::set<std::string> answered;
    } cases[] = {
        {number, {"KsNumber"}},
        {flag, {"KsNumber"}},
        {index, {"KsNumber"}},
        {text, {"KsString"}},
        {colour, {"KsColor", "DyColor", "FmColor"}},
        {structure, {"VXStructure", "KsDictionary", "KsArray"}},
        {empty, {}},
        // Conversions need a context; the lazy image itself does not.
        {image, {"VXImage"}},
    };
    // Tries all 8 ports against all 16 names. Since count() on a set is 0 or 1, colour as
    // "DyColor" gives !1 and expects a value, while structure as "KsNumber" gives !0 and expects
    // null.
    for (const auto& c : cases)
        for (const char* type : kAllTypes)
            EXPECT_EQ(GetPortValue(c.port, type, nullptr).isNull(), !c.answered.count(type))
                << *c.port->key() << " as " << type;

    EXPECT_EQ(GetPortValue(number, "KsNumber", nullptr).doubleValue(), 2.5);
    EXPECT_EQ(GetPortValue(index, "KsNumber", nullptr).doubleValue(), 3);
    EXPECT_EQ(*GetPortValue(text, "KsString", nullptr).getIfString(), "abc");
    EXPECT_EQ(GetPortValue(colour, "KsColor", nullptr), colour->value());
    // Kept in a local so that the value outlives the pointer taken from it on the next line.
    const KsValue dyValue = GetPortValue(colour, "DyColor", nullptr);
    auto* dy = dyValue.getIfObject<DyColor>();
    ASSERT_TRUE(dy);
    // These components are exact in binary, so they can be compared without a tolerance.
    EXPECT_EQ(dy->components(), (std::vector<double>{0.25, 0.5, 0.75, 1}));
    EXPECT_EQ(dy->colorSpace(), VXGetIndexedColorSpace(2));
    const KsValue fmValue = GetPortValue(colour, "FmColor", nullptr);
    auto* fm = fmValue.getIfObject<FmColor>();
    ASSERT_TRUE(fm);
    EXPECT_EQ(fm->green(), 0.5);
    EXPECT_EQ(fm->colorSpace(), VXGetIndexedColorSpace(2));
    const KsValue members = GetPortValue(structure, "KsArray", nullptr);
    ASSERT_TRUE(members.getIfArray());
    // The array holds the bare members, 1.0 and "two", not a dictionary for each that carries its
    // key.
    EXPECT_EQ(members.getIfArray()->size(), 2u);
    for (const KsValue& m : *members.getIfArray()) EXPECT_FALSE(m.getIfDictionary()) << "keys are dropped";
    // Compares pointers: the port hands over the very image it was given.
    EXPECT_EQ(GetPortValue(image, "VXImage", nullptr).getIfObject(), red.get());

    // A published port answers as the port it publishes.
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    // The text port belongs to p, so p joins root before root publishes the port.
    ASSERT_TRUE(root->addSubpatch(p.get()));
    auto* published = static_cast<VXPort*>(root->publishPort(text));
    ASSERT_TRUE(published);
    EXPECT_EQ(*GetPortValue(published, "KsString", nullptr).getIfString(), "abc");
    EXPECT_TRUE(GetPortValue(published, "KsNumber", nullptr).isNull());
}

// On an OpenGL context the conversion leaves the image manager's context on its virtual screen and
// the OpenCL context on its device, as they were.
TEST(GetPortValue, ImageConversionsPutTheScreenAndDeviceBack) {
    VX_ASSERT_GL_AVAILABLE();
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    auto* image = input<VXImagePort>(root.get(), "inputImage");
    // Side 4 differs from the renderer's 8 by 8, so a bitmap 4 wide can only be the image's size,
    // not the render target's.
    Ref<VXImage> red = redImage(4);
    ASSERT_TRUE(red);
    image->setImageValue(KsValue(Ref<KsObject>(red)));
    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 8, 8, nullptr, root.get());
    ASSERT_TRUE(r);
    VXOpenGLContext* context = r->renderingContext();
    VXZGLContext* managerGL = context->imageManager()->openGLContextForCurrentThread();
    ASSERT_TRUE(managerGL);
    // Screen and device are read before the conversion, to be compared with their values after it.
    const uint64_t screen = managerGL->virtualScreen();
    auto* streams = ksCast<VXStreamManager>(context->streamManager());
    // There may be no OpenCL context, in which case the device is not compared and the test still
    // checks the screen.
    VXCLContext* cl = streams ? streams->openCLContext() : nullptr;
    const cl_device_id device = cl ? cl->device() : nullptr;

    const KsValue converted = r->valueForInputKeyOfType("inputImage", "KsBitmapImageRep");
    auto* rep = converted.getIfObject<KsBitmapImageRep>();
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->pixelsWide(), 4u);
    EXPECT_EQ(managerGL->virtualScreen(), screen);
    if (cl) {
        EXPECT_EQ(cl->device(), device);
    }
    // A type the port does not answer gives null through the renderer's read too.
    EXPECT_TRUE(r->valueForInputKeyOfType("inputImage", "KsString").isNull());
}

// A conversion called straight, not through a renderer's typed read, still holds the lock that
// frames hold while they render.
TEST(GetPortValue, ImageConversionsHoldTheRootPatchsLock) {
    VX_ASSERT_GL_AVAILABLE();
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXPatch> inner = GFNode::make<VXPatch>();
    ASSERT_TRUE(root->addSubpatch(inner.get()));
    auto* image = input<VXImagePort>(inner.get(), "inputImage");
    std::recursive_mutex frames;
    // The lock is set on root while the port sits on inner, so the conversion has to find it from
    // the port's patch upwards.
    root->setLock(&frames);
    auto provider = makeRef<TLockProbeProvider>();
    provider->lock = &frames;
    Ref<VXImage> grey = VXImage::makeWithProvider(provider.get(), nullptr);
    ASSERT_TRUE(grey);
    image->setImageValue(KsValue(Ref<KsObject>(grey)));
    // The renderer gets an unrelated patch, so the lock cannot be reached through the renderer and
    // must come from the port's side.
    Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 8, 8, nullptr, GFNode::make<VXPatch>().get());
    ASSERT_TRUE(r);

    const KsValue converted = GetPortValue(image, "KsBitmapImageRep", r->renderingContext());
    auto* rep = converted.getIfObject<KsBitmapImageRep>();
    ASSERT_TRUE(rep);
    // 128 is the provider's grey, which shows that its drawing ended up in the bitmap.
    EXPECT_EQ(rep->bitmapData()[0], 128);
    // Asserted before the dereference below: an empty optional would mean that the provider was
    // never asked to draw.
    ASSERT_TRUE(provider->heldWhileDrawn);
    EXPECT_TRUE(*provider->heldWhileDrawn);
    ASSERT_TRUE(frames.try_lock()) << "and lets it go";
    frames.unlock();
    // Locals are destroyed in reverse order, so frames goes before root. Clearing the pointer
    // keeps root from holding a mutex that no longer exists.
    root->setLock(nullptr);
}

// The playback view's typed read of an image output gives the pixels its patch rendered.
TEST(GetPortValue, PlaybackViewReadsARenderedImageAsABitmap) {
    VX_ASSERT_GL_AVAILABLE();
    // The shared application is in place before the window is made. The inner block then ends the
    // window, view and patches before the application is taken away again.
    KsApplication::setShared(makeRef<KsApplication>("headless"));
    {
        Ref<KsWindow> window = KsWindow::make(DyRectMake(0, 0, 32, 24), KsTitledWindowMask);
        Ref<VXView> view = VXView::make(DyRectMake(0, 0, 32, 24));
        Ref<VXPatch> root = GFNode::make<VXPatch>();
        Ref<VXRenderInImage> target = GFNode::make<VXRenderInImage>();
        Ref<VXClear> clear = GFNode::make<VXClear>();
        ASSERT_TRUE(target && clear);
        // The clear patch sits inside the render-in-image patch, which draws it into an 8 by 6
        // image. Root publishes that image output, which makes it readable from the view by key.
        ASSERT_TRUE(target->addSubpatch(clear.get()));
        ASSERT_TRUE(root->addSubpatch(target.get()));
        clear->inputColor->setRGBA(0, 1, 0, 1);
        target->inputWidth->setIndexValue(8);
        target->inputHeight->setIndexValue(6);
        GFPort* out = root->publishPort(target->outputImage);
        ASSERT_TRUE(out);
        view->setPatch(root.get());
        window->contentView()->addSubview(view.get());
        window->makeKeyAndOrderFront();
        ASSERT_TRUE(view->startRendering());

        const KsValue read = view->valueForOutputKeyOfType(*out->key(), std::string("KsBitmapImageRep"));
        auto* rep = read.getIfObject<KsBitmapImageRep>();
        ASSERT_TRUE(rep);
        ASSERT_EQ(rep->pixelsWide(), 8u);
        ASSERT_EQ(rep->samplesPerPixel(), 4u);
        // The pixel at row 2, column 3, which starts 12 bytes into its row. The clear colour is
        // uniform, so the choice of pixel does not matter.
        const uint8_t* p = rep->bitmapData() + 2 * rep->bytesPerRow() + 3 * 4;
        // Opaque green is 0, 255, 0, 255 with alpha last and 255, 0, 255, 0 with alpha first.
        // Skipping one byte in the second case brings both to the same red, green, blue order.
        const bool alphaFirst = rep->bitmapFormat() & KsAlphaFirstBitmapFormat;
        const uint8_t* rgb = alphaFirst ? p + 1 : p;
        EXPECT_EQ((std::array<int, 4>{rgb[0], rgb[1], rgb[2], alphaFirst ? p[0] : p[3]}),
                  (std::array<int, 4>{0, 255, 0, 255}));
        EXPECT_TRUE(view->valueForOutputKeyOfType(*out->key(), std::string("KsNumber")).isNull());
        // Read as VXImage, the output gives the same object that the patch's port holds, not a
        // copy.
        EXPECT_EQ(view->valueForOutputKeyOfType(*out->key(), std::string("VXImage")).getIfObject(),
                  target->outputImage->imageValue());
        view->stopRendering();
    }
    KsApplication::setShared(nullptr);
}

}  // namespace
