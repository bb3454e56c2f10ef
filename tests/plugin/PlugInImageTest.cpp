// Images across the plug-in interface, on the software rasteriser: input images locked as buffers
// and textures with their caches, output image providers in their three modes, images over plug-in
// memory and textures with their release callbacks, and the context's view of the rendering
// context.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImagePort.h"
#include "image/VXImageTextureBuffer.h"
#include "patches/visual/VXSprite.h"
#include "platform/Ks/core/KsException.h"
#include "plugin/detail/VXPlugInTextureReturn.h"
#include "tests/patches/visual/VisualTestSupport.h"
#include "tests/plugin/PlugInTestClasses.h"
#include "tests/support/LogCapture.h"

using namespace plugintest;
using vxtest::RGBA;

namespace {

using Pixel = std::array<uint8_t, 4>;

// A pixel buffer in BGRA8 whose rows (top first) are the given BGRA pixels.
Ref<VXImage> imageOf(int width, int height, const std::vector<Pixel>& bgra) {
    // Creates the buffer, opens it for writing, copies the pixels row by row, closes it and wraps
    // it in an image. The vector must hold at least width * height pixels, as the index is not
    // checked.
    Ref<VXImagePixelBuffer> buffer = VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(),
                                                                        uint64_t(width), uint64_t(height), nullptr);
    // Answers null when the buffer cannot be made or opened, before the base address is asked for.
    if (!buffer || !buffer->beginUpdateBuffer(false)) return nullptr;
    auto* p = static_cast<uint8_t*>(buffer->baseAddress());
    // The target steps by bytesPerRow, which may be more than width * 4, while the source is
    // packed. In a 2 × 2 image, pixel (1, 1) is read from index 3 and written at bytesPerRow + 4.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memcpy(p + size_t(y) * buffer->bytesPerRow() + size_t(x) * 4, bgra[size_t(y * width + x)].data(), 4);
    // Closes the update opened above before the buffer is wrapped, so the image is made over
    // finished pixels.
    buffer->endUpdateBuffer(true);
    return VXImage::makeWithImageBuffer(buffer.get(), nullptr);
}

// Returns the four bytes in memory order, whatever the pixel format, so the caller must compare
// them with a Pixel in that same order. With 64 bytes a row, pixel (1, 2) starts at byte 2 * 64 +
// 4 = 132. Neither x nor y is checked against the size.
Pixel at(const void* base, size_t rowBytes, int x, int y) {
    const auto* p = static_cast<const uint8_t*>(base) + size_t(y) * rowBytes + size_t(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// BGRA pixels of a texture buffer, rows from the first texture row.
std::vector<uint8_t> download(VXImageTextureBuffer* texture) {
    // The rows are packed without padding, so a 4 × 2 texture gives 32 bytes and the first four
    // are its first pixel.
    std::vector<uint8_t> bytes(texture->pixelsWide() * texture->pixelsHigh() * 4);
    DyRect all = DyRectMake(0, 0, double(texture->pixelsWide()), double(texture->pixelsHigh()));
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. After a
    // failed download the caller still gets a vector of the full size.
    EXPECT_TRUE(texture->_downloadTextureWithBounds(all, VXPixelFormat::pixelFormatBGRA8(), bytes.data(),
                                                    texture->pixelsWide() * 4));
    return bytes;
}

// GoogleTest builds a new fixture for each test, so scene and colour spaces start anew every time.
class PlugInImages : public PlugInTest {
protected:
    // A fatal failure here keeps the test body from running, so the bodies use the scene's context
    // without checking it again.
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        ASSERT_TRUE(scene.renderer());
        rgb = DyColorSpaceCreateDeviceRGB();
        gray = DyColorSpaceCreateDeviceGray();
    }
    VXOpenGLContext* context() { return scene.context(); }
    VXImageManager* manager() { return context()->imageManager(); }

    // Declared before the colour spaces, so it is constructed first and destroyed last. The colour
    // spaces are null until SetUp fills them.
    vxtest::VisualScene scene{16, 16};
    Ref<DyColorSpace> rgb, gray;
};

// Follows one input image through a lock, a refused second lock, an unlock and a new lock, then
// through requests that must be refused. The address and the conversion count together show that
// the converted buffer is kept between locks.
TEST_F(PlugInImages, BufferLocksConvertOnceAndRefuseWhatTheyCannotServe) {
    // The bytes are in BGRA order, so red is {0, 0, 255, 255} and blue is {255, 0, 0, 255}.
    const Pixel red{0, 0, 255, 255}, green{0, 255, 0, 255}, blue{255, 0, 0, 255}, white{255, 255, 255, 255};
    Ref<VXImage> image = imageOf(2, 2, {red, green, blue, white});
    Ref<VXPlugInInputImage> input = VXPlugInInputImage::make(image.get(), context());
    ASSERT_TRUE(input);
    EXPECT_TRUE(DyRectEqualToRect(input->imageBounds(), DyRectMake(0, 0, 2, 2)));
    // The base address is null while no lock is held; the test checks this both before the first
    // lock and after the unlock.
    EXPECT_EQ(input->bufferBaseAddress(), nullptr);
    DyRect all = DyRectMake(0, 0, 2, 2);
    ASSERT_TRUE(input->lockBufferRepresentationWithPixelFormat(VXPlugInPixelFormatARGB8, rgb.get(), all));
    EXPECT_EQ(input->bufferPixelFormat(), VXPlugInPixelFormatARGB8);
    EXPECT_EQ(input->bufferPixelsWide(), 2u);
    // ARGB: alpha first; the top row comes first in memory.
    EXPECT_EQ(at(input->bufferBaseAddress(), input->bufferBytesPerRow(), 0, 0), (Pixel{255, 255, 0, 0}));
    // White reads the same in either channel order, so this checks the position of the last pixel,
    // while the red pixel above checks the order of the channels.
    EXPECT_EQ(at(input->bufferBaseAddress(), input->bufferBytesPerRow(), 1, 1), (Pixel{255, 255, 255, 255}));
    // A second lock on the same thread answers false while the first is held; it neither blocks
    // nor nests, so one unlock is enough afterwards.
    EXPECT_FALSE(input->lockBufferRepresentationWithPixelFormat(VXPlugInPixelFormatARGB8, rgb.get(), all));
    // Kept for comparison only: the pointer is not read through once the lock is gone.
    const void* first = input->bufferBaseAddress();
    input->unlockBufferRepresentation();
    EXPECT_EQ(input->bufferBaseAddress(), nullptr);
    ASSERT_TRUE(input->lockBufferRepresentationWithPixelFormat(VXPlugInPixelFormatARGB8, rgb.get(), all));
    EXPECT_EQ(input->bufferBaseAddress(), first);
    // Two locks with the same format, colour space and bounds, but one conversion: the second was
    // served from the buffer made by the first.
    EXPECT_EQ(input->_bufferConversions(), 1u);
    input->unlockBufferRepresentation();

    // One request that must be refused. No lock is held when it is tried, so the refusal comes
    // from the arguments and not from a lock still in place.
    struct Refusal {
        const char* format;
        DyColorSpace* space;
        DyRect bounds;
    };
    // Each case has one fault: a format name that is not accepted, a one-channel format with an
    // RGB colour space, and bounds of zero width.
    for (const Refusal& r :
         {Refusal{"VXPlugInPixelFormatRGB8", rgb.get(), all}, Refusal{VXPlugInPixelFormatI8, rgb.get(), all},
          Refusal{VXPlugInPixelFormatARGB8, rgb.get(), DyRectMake(0, 0, 0, 2)}}) {
        EXPECT_FALSE(input->lockBufferRepresentationWithPixelFormat(r.format, r.space, r.bounds)) << r.format;
        // The mutex is free: another thread may lock.
        bool locked = false;
        // A separate thread is used because a mutex left held by this one would show there. That
        // thread also unlocks, since a mutex has to be released by its owner.
        std::thread other([&] {
            locked = input->lockBufferRepresentationWithPixelFormat(VXPlugInPixelFormatBGRA8, rgb.get(), all);
            if (locked) input->unlockBufferRepresentation();
        });
        // The join comes before locked is read, so the flag needs no guard of its own.
        other.join();
        EXPECT_TRUE(locked) << r.format;
    }
    // The same I8 format succeeds with a grey colour space, which shows that its refusal above was
    // due to the RGB space.
    EXPECT_TRUE(input->lockBufferRepresentationWithPixelFormat(VXPlugInPixelFormatI8, gray.get(), all));
    input->unlockBufferRepresentation();
}

// Checks the texture side of the same idea: one conversion serves two locks, and the texture a
// lock reports is the one that binding puts on the texture unit.
TEST_F(PlugInImages, TextureLocksMakeARectangleTextureOnceAndBindIt) {
    const Pixel red{0, 0, 255, 255};
    Ref<VXImage> image = imageOf(4, 2, std::vector<Pixel>(8, red));
    Ref<VXPlugInInputImage> input = VXPlugInInputImage::make(image.get(), context());
    ASSERT_TRUE(input);
    EXPECT_EQ(input->_textureTarget(), uint32_t(GL_TEXTURE_RECTANGLE));
    DyRect all = DyRectMake(0, 0, 4, 2);
    // A null colour space is refused with false, whereas the null context at the end of this test
    // is answered with an exception.
    EXPECT_FALSE(input->lockTextureRepresentationWithColorSpace(nullptr, all));
    ASSERT_TRUE(input->lockTextureRepresentationWithColorSpace(rgb.get(), all));
    EXPECT_EQ(input->texturePixelsWide(), 4u);
    EXPECT_EQ(input->textureTarget(), uint32_t(GL_TEXTURE_RECTANGLE));
    uint32_t name = input->textureName();
    EXPECT_NE(name, 0u);
    ZGLContextObj platform = scene.platform();
    // The context stays locked from the bind to the unbind, so the binding read in between cannot
    // be changed by other users that take the same lock.
    ZGLLockContext(platform);
    input->bindTextureRepresentationToZGLContext(platform, GL_TEXTURE0, true);
    GLint bound = 0;
    // Must be read before the unbind, while the input image's texture is still attached to the
    // rectangle target.
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &bound);
    input->unbindTextureRepresentationFromZGLContext(platform, GL_TEXTURE0);
    ZGLUnlockContext(platform);
    EXPECT_EQ(uint32_t(bound), name);
    input->unlockTextureRepresentation();
    ASSERT_TRUE(input->lockTextureRepresentationWithColorSpace(rgb.get(), all));
    EXPECT_EQ(input->textureName(), name);
    // An equal texture name alone could come from a freed name being reused; the count of one
    // conversion rules that out.
    EXPECT_EQ(input->_textureConversions(), 1u);
    input->unlockTextureRepresentation();
    try {
        input->bindTextureRepresentationToZGLContext(nullptr, GL_TEXTURE0, false);
        // Reached only when the call returns without throwing, so a missing exception is reported
        // too.
        ADD_FAILURE() << "a null context was taken";
    } catch (const KsException& e) {
        EXPECT_NE(std::string(e.reason()).find("Argument \"zgl_ctx\" cannot be null"), std::string::npos);
    }
}

TEST_F(PlugInImages, TheTextureMatrixIsReadAsTheDoublesTheMetadataHolds) {
    const Pixel red{0, 0, 255, 255};
    // These values can be held exactly as float, among them 0.5, -3.25 and 7.5, so the comparison
    // below can ask for equality without a tolerance.
    double matrix[16] = {2, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1, 0, -3.25, 7.5, 0, 1};
    struct Case {
        size_t bytes;
        // The data is taken at 16 doubles, 128 bytes, and refused at 16 floats, 64 bytes: the size
        // tells whether the metadata can be a matrix of doubles.
        bool taken;
    } cases[] = {{sizeof matrix, true}, {16 * sizeof(float), false}};
    for (const Case& c : cases) {
        // A new image for each case, so the metadata accepted in the first cannot answer for the
        // second.
        Ref<VXImage> image = imageOf(1, 1, {red});
        image->setMetadata(KsValue::data(matrix, c.bytes), "textureMatrix", true);
        Ref<VXPlugInInputImage> input = VXPlugInInputImage::make(image.get(), context());
        ASSERT_TRUE(input);
        const float* m = input->textureMatrix();
        ASSERT_EQ(m != nullptr, c.taken) << c.bytes;
        // The refused case ends here, as it has no elements to compare.
        if (!m) continue;
        for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], float(matrix[i])) << "element " << i;
    }
}

// Needs no scene or GL context, since the level count comes from a static function of two values.
TEST(PlugInInputImage, MipmapLevelsFollowTheAdjustedRectangle) {
    struct Case {
        uint64_t levels;
        double width, height;
        uint64_t expected;
    };
    // The longer side sets the limit: 100 is first covered by 128, the 7th power of two, so a
    // request for 8 levels is cut to 7. A request for 3 stays 3 and 0 stays 0. A 1 × 1 rectangle
    // gives 0 even when 8 are asked for.
    for (const Case& c : {Case{8, 100, 30, 7}, Case{3, 100, 30, 3}, Case{0, 100, 30, 0}, Case{8, 1, 1, 0}})
        EXPECT_EQ(VXPlugInInputImage::mipmapLevelsForBounds(c.levels, DyRectMake(0, 0, c.width, c.height)), c.expected)
            << c.levels << " " << c.width << "x" << c.height;
}

// An output image object: an 8 × 8 image of one colour, drawn in the mode the test chooses.
class SolidSource : public KsObject, public VXPlugInOutputImageProvider {
    KS_DECLARE_CLASS(SolidSource)
public:
    // The mode decides which of the optional methods offer anything. Buffer lists a buffer format,
    // HandOver a texture format, and Render agrees to draw into a context. RequiredOnly offers
    // none of these, and BadName lists a format name that the provider must reject.
    enum Mode { RequiredOnly, Buffer, HandOver, Render, BadName };
    Mode mode = RequiredOnly;
    Ref<DyColorSpace> space = DyColorSpaceCreateDeviceRGB();
    DyRect rect = DyRectMake(0, 0, 8, 8);
    bool colorMatch = true;
    // Counted so that a test can tell whether a method was called at all, and how often.
    int canRenderAsked = 0, released = 0;
    // The texture names in the order they were made, for comparison with the name the resulting
    // texture buffer reports.
    std::vector<uint32_t> handedOver;

    DyRect imageBounds() const override { return rect; }
    DyColorSpace* imageColorSpace() const override { return space.get(); }
    bool shouldColorMatch() const override { return colorMatch; }
    std::vector<std::string> supportedBufferPixelFormats() const override {
        if (mode == BadName) return {"VXPlugInPixelFormatRGB565"};
        return mode == Buffer ? std::vector<std::string>{VXPlugInPixelFormatBGRA8} : std::vector<std::string>{};
    }
    // Fills the area with opaque blue. It steps by rowBytes because the rows may be padded, and it
    // uses just the size of the bounds, since every pixel gets the same colour.
    bool renderToBuffer(void* base, size_t rowBytes, const std::string& format, const DyRect& bounds) override {
        EXPECT_EQ(format, VXPlugInPixelFormatBGRA8);
        for (int y = 0; y < int(bounds.size.height); ++y)
            for (int x = 0; x < int(bounds.size.width); ++x)
                std::memcpy(static_cast<uint8_t*>(base) + size_t(y) * rowBytes + size_t(x) * 4,
                            Pixel{255, 0, 0, 255}.data(), 4);
        return true;
    }
    std::vector<std::string> supportedRenderedTexturePixelFormats() const override {
        return mode == HandOver ? std::vector<std::string>{VXPlugInPixelFormatBGRA8} : std::vector<std::string>{};
    }
    // Makes an opaque green rectangle texture and gives its name away. The texture is deleted only
    // when the name comes back through releaseRenderedTexture, so the receiver has to return it.
    uint32_t copyRenderedTextureForZGLContext(ZGLContextObj, const std::string&, const DyRect& bounds,
                                              bool* flipped) override {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_RECTANGLE, name);
        // Four bytes a pixel: the 8 × 8 image takes 256 bytes. glTexImage2D copies them, so the
        // vector may go away when the method returns.
        std::vector<uint8_t> pixels(size_t(bounds.size.width * bounds.size.height) * 4);
        for (size_t i = 0; i < pixels.size(); i += 4) std::memcpy(&pixels[i], Pixel{0, 255, 0, 255}.data(), 4);
        glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, GLsizei(bounds.size.width), GLsizei(bounds.size.height), 0,
                     GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        // Leaves no texture bound to the rectangle target, so later GL calls do not change this
        // one by accident.
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        *flipped = false;
        handedOver.push_back(name);
        return name;
    }
    // The counterpart of copyRenderedTextureForZGLContext. glDeleteTextures acts on the current
    // context, while the context argument is only checked for null.
    void releaseRenderedTexture(uint32_t name, ZGLContextObj context) override {
        EXPECT_NE(context, nullptr);
        GLuint n = name;
        glDeleteTextures(1, &n);
        ++released;
    }
    bool canRenderWithZGLContext(ZGLContextObj) override {
        ++canRenderAsked;
        return mode == Render;
    }
    // A clear paints the area in one colour without any geometry, so the bounds are not needed.
    // Opaque blue reads back as {255, 0, 0, 255} in BGRA.
    bool renderWithZGLContext(ZGLContextObj, const DyRect&) override {
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        return true;
    }
};
KS_DEFINE_CLASS(SolidSource, KsObject, nullptr)

Ref<SolidSource> source(SolidSource::Mode mode) {
    Ref<SolidSource> s = makeRef<SolidSource>();
    // Set before the object reaches a provider, so whatever the provider asks, and whenever it
    // asks, is answered for this mode.
    s->mode = mode;
    return s;
}

// Three blocks, one for each way of drawing. Each has its own object and provider, so the counters
// start at zero, and the colour read back tells which method drew: green for a texture handed
// over, blue for the other two.
TEST_F(PlugInImages, OutputProvidersDrawInTheModeTheObjectChooses) {
    DyRect all = DyRectMake(0, 0, 8, 8);
    {
        // The local reference to the source ends with this statement, so the test relies on the
        // provider keeping the object alive.
        Ref<VXPlugOutputImage> provider = VXPlugOutputImage::make(source(SolidSource::Buffer).get());
        ASSERT_TRUE(provider);
        ASSERT_EQ(provider->supportedPixelBufferFormatsForManager(manager()),
                  std::vector<VXPixelFormat*>{VXPixelFormat::pixelFormatBGRA8()});
        Ref<VXImagePixelBuffer> buffer = provider->createPixelBufferForManager(
            manager(), VXPixelFormat::pixelFormatBGRA8(), nullptr, all, rgb.get(), nullptr);
        ASSERT_TRUE(buffer);
        // The last pixel of the last row shows that the drawing reached the far corner.
        EXPECT_EQ(at(buffer->baseAddress(), buffer->bytesPerRow(), 7, 7), (Pixel{255, 0, 0, 255}));
    }
    {
        Ref<SolidSource> object = source(SolidSource::HandOver);
        Ref<VXPlugOutputImage> provider = VXPlugOutputImage::make(object.get());
        ASSERT_EQ(provider->supportedTextureBufferFormatsForManager(manager()).size(), 1u);
        EXPECT_EQ(object->canRenderAsked, 0) << "an object handing textures over is never asked to render";
        Ref<VXImageTextureBuffer> texture = provider->createTextureBufferForManager(
            manager(), VXPixelFormat::pixelFormatBGRA8(), GL_TEXTURE_RECTANGLE, nullptr, all, rgb.get(), nullptr);
        ASSERT_TRUE(texture);
        ASSERT_EQ(object->handedOver.size(), 1u);
        // The same name means that the object's own texture is used and not a copy of it.
        EXPECT_EQ(texture->name(), object->handedOver[0]);
        std::vector<uint8_t> bytes = download(texture.get());
        EXPECT_EQ((Pixel{bytes[0], bytes[1], bytes[2], bytes[3]}), (Pixel{0, 255, 0, 255}));
        // While the texture buffer lives, the object must not get its texture back, as it would
        // delete it while in use.
        EXPECT_EQ(object->released, 0);
        texture = nullptr;
        // Giving up the last reference may leave the return pending, so pending returns are run
        // for this context before the count is read.
        detail::VXPlugInReturnPendingTextures(context()->openGLContext());
        EXPECT_EQ(object->released, 1) << "the texture went back to the object";
    }
    {
        Ref<SolidSource> object = source(SolidSource::Render);
        Ref<VXPlugOutputImage> provider = VXPlugOutputImage::make(object.get());
        ASSERT_FALSE(provider->supportedTextureBufferFormatsForManager(manager()).empty());
        EXPECT_EQ(object->canRenderAsked, 1);
        // Asks for GL_TEXTURE_2D on purpose. The result is a rectangle texture all the same, so a
        // caller has to read the target from the buffer and not assume the one it asked for.
        Ref<VXImageTextureBuffer> texture = provider->createTextureBufferForManager(
            manager(), VXPixelFormat::pixelFormatBGRA8(), GL_TEXTURE_2D, nullptr, all, rgb.get(), nullptr);
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->target(), uint32_t(GL_TEXTURE_RECTANGLE)) << "render mode makes rectangle textures";
        std::vector<uint8_t> bytes = download(texture.get());
        EXPECT_EQ((Pixel{bytes[0], bytes[1], bytes[2], bytes[3]}), (Pixel{255, 0, 0, 255}));
    }
}

// Separates three outcomes: a provider that exists but offers no formats, a provider that is not
// made at all, and one that is made but throws once its formats are asked for.
TEST_F(PlugInImages, OutputProvidersRefuseWhatTheyCannotBe) {
    Ref<VXPlugOutputImage> bare = VXPlugOutputImage::make(source(SolidSource::RequiredOnly).get());
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->supportedPixelBufferFormatsForManager(manager()).empty());
    EXPECT_TRUE(bare->supportedTextureBufferFormatsForManager(manager()).empty());
    // The target is reported even when there are no formats to go with it.
    EXPECT_EQ(bare->supportedTextureBufferTargetsForManager(manager()), std::vector<uint32_t>{GL_TEXTURE_RECTANGLE});
    EXPECT_TRUE(bare->hasAlpha());
    Ref<SolidSource> grey = source(SolidSource::RequiredOnly);
    grey->space = gray;
    // The object differs from the one above just in its colour space, so the missing alpha follows
    // from the grey space.
    EXPECT_FALSE(VXPlugOutputImage::make(grey.get())->hasAlpha());
    Ref<SolidSource> empty = source(SolidSource::Buffer);
    // A width of zero is enough for the refusal, although the height is 8.
    empty->rect = DyRectMake(0, 0, 0, 8);
    EXPECT_FALSE(VXPlugOutputImage::make(empty.get()));
    Ref<SolidSource> spaceless = source(SolidSource::Buffer);
    spaceless->space = nullptr;
    EXPECT_FALSE(VXPlugOutputImage::make(spaceless.get()));
    // Making the provider does not check the format names; the exception comes with the first
    // request for the list below.
    Ref<VXPlugOutputImage> badName = VXPlugOutputImage::make(source(SolidSource::BadName).get());
    try {
        badName->supportedPixelBufferFormatsForManager(manager());
        ADD_FAILURE() << "a name outside the plug-in formats was taken";
    } catch (const KsException& e) {
        EXPECT_NE(std::string(e.reason()).find("Inconsistent state"), std::string::npos);
    }
}

TEST_F(PlugInImages, ImageOutputsWrapProvidersAndMarkColorMatching) {
    Ref<VXPatch> root = scene.root;
    Ref<VXPlugInPatch> patch = make("BridgePlugIn");
    ASSERT_TRUE(root->addNode(patch.get(), std::string("bridge")));
    ASSERT_TRUE(scene.render());
    Ref<SolidSource> object = source(SolidSource::Buffer);
    object->colorMatch = false;
    Ref<SolidSource> empty = source(SolidSource::Buffer);
    empty->rect = DyRect{};
    // Both flags start with the opposite of the expected answer, so the test also fails when the
    // callback never runs.
    bool accepted = false, refused = true;
    LogCapture log;
    // The callback holds references to locals of this test, so it must not be called after the
    // body returns.
    BridgePlugIn::onExecute = [&](BridgePlugIn* p) {
        // The refused object is set first, so the image found on the port afterwards comes from
        // the accepted one.
        refused = p->setValueForOutputKey(KsValue(Ref<KsObject>(empty)), "outputImage");
        accepted = p->setValueForOutputKey(KsValue(Ref<KsObject>(object)), "outputImage");
        return true;
    };
    ASSERT_TRUE(patch->execute(context(), 0, KsDictionary()));
    EXPECT_FALSE(refused) << "an object without area answers false and is logged";
    EXPECT_TRUE(log.containsText("Cannot make an image of"));
    ASSERT_TRUE(accepted);
    VXImage* image = dynamic_cast<VXImagePort*>(patch->portForKey("outputImage"))->imageValue();
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->provider()->isKindOf<VXPlugOutputImage>());
    // The object's colorMatch of false reaches the image as metadata with the opposite sense:
    // disableColorMatching is true.
    EXPECT_EQ(image->metadataForKey("disableColorMatching"), KsValue(true));
}

// Runs the plug-in three times and compares the input image objects by identity: the second run,
// with nothing marked, must see the first object again, and the third, after a new image is set
// and marked, another one.
TEST_F(PlugInImages, AnUnchangedImageInputHandsTheSameInputImageObject) {
    Ref<VXPlugInPatch> patch = make("BridgePlugIn");
    ASSERT_TRUE(scene.root->addNode(patch.get(), std::string("bridge")));
    ASSERT_TRUE(scene.render());
    dynamic_cast<VXImagePort*>(patch->portForKey("inputImage"))
        ->setImageValue(KsValue(imageOf(1, 1, {Pixel{1, 2, 3, 255}})));
    // Holding references keeps the first object alive, so a later one cannot be given its address
    // and pass for the same object.
    std::vector<Ref<KsObject>> seen;
    BridgePlugIn::onExecute = [&](BridgePlugIn* p) {
        // The cast goes from the input image interface to the KsObject behind it, as identity is
        // compared on objects.
        seen.push_back(Ref<KsObject>(dynamic_cast<KsObject*>(p->inputImage())));
        return true;
    };
    ASSERT_TRUE(executeMarking(patch.get(), {"inputImage"}));
    ASSERT_TRUE(executeMarking(patch.get(), {}));
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_TRUE(seen[0]);
    EXPECT_EQ(seen[0], seen[1]);
    dynamic_cast<VXImagePort*>(patch->portForKey("inputImage"))
        ->setImageValue(KsValue(imageOf(1, 1, {Pixel{9, 9, 9, 255}})));
    ASSERT_TRUE(executeMarking(patch.get(), {"inputImage"}));
    EXPECT_NE(seen[2], seen[0]);
    // A new object is not enough: it must also wrap the image that the port holds now.
    EXPECT_EQ(ksCast<VXPlugInInputImage>(seen[2])->image(),
              dynamic_cast<VXImagePort*>(patch->portForKey("inputImage"))->imageValue());
}

// Filled by the release callbacks through their context pointer. The one for memory sets count and
// address, the one for textures count, name and context; the other fields keep their defaults.
struct Released {
    int count = 0;
    const void* address = nullptr;
    uint32_t name = 0;
    ZGLContextObj context = nullptr;
};

TEST_F(PlugInImages, ContextImagesOverPlugInMemoryCheckTheirArgumentsAndHandTheMemoryBack) {
    Ref<VXPlugInPatch> patch = make("BridgePlugIn");
    VXPlugIn* plugIn = patch->plugIn();
    // Room for four rows of 64 bytes. The alignment makes the offset of 4 used below a sure
    // misalignment, and static storage lets the memory outlive the images made over it.
    alignas(16) static uint8_t memory[4 * 16 * 4];
    // Captures nothing and reaches its record through the context pointer, so it needs no state of
    // its own.
    auto release = [](const void* address, void* context) {
        auto* r = static_cast<Released*>(context);
        ++r->count;
        r->address = address;
    };
    Released released;
    struct Case {
        const char* format;
        DyColorSpace* space;
        size_t offset, rowBytes;
        const char* argument;
    };
    // Each case breaks one rule. A row of four BGRA pixels needs 16 bytes, so 100 is large enough
    // but not a multiple of 16. An offset of 4 spoils the base address, I8 does not go with an RGB
    // space, and the last name is not accepted.
    for (const Case& c : {Case{VXPlugInPixelFormatBGRA8, rgb.get(), 0, 100, "rowBytes"},
                          Case{VXPlugInPixelFormatBGRA8, rgb.get(), 4, 64, "baseAddress"},
                          Case{VXPlugInPixelFormatI8, rgb.get(), 0, 64, "pixelFormat"},
                          Case{"VXPlugInPixelFormatRGB8", rgb.get(), 0, 64, "pixelFormat"}}) {
        try {
            plugIn->outputImageProviderFromBufferWithPixelFormat(c.format, 4, 4, memory + c.offset, c.rowBytes, release,
                                                                 &released, c.space, true);
            ADD_FAILURE() << c.argument;
        } catch (const KsException& e) {
            EXPECT_NE(std::string(e.reason()).find(std::string("Argument \"") + c.argument + "\" does not verify"),
                      std::string::npos)
                << e.reason();
        }
    }
    // The same I8 format passes with the grey space. The returned image is not kept, so it ends
    // with this statement.
    EXPECT_TRUE(plugIn->outputImageProviderFromBufferWithPixelFormat(VXPlugInPixelFormatI8, 4, 4, memory, 64, release,
                                                                     &released, gray.get(), true));
    // Exactly one call also shows that the four refused requests did not run the callback: memory
    // that is refused stays with the caller.
    EXPECT_EQ(released.count, 1) << "the image of the grey buffer went away at once";
    Ref<VXImage> image = plugIn->outputImageProviderFromBufferWithPixelFormat(VXPlugInPixelFormatBGRA8, 4, 4, memory,
                                                                              64, release, &released, rgb.get(), false);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->metadataForKey("disableColorMatching"), KsValue(true));
    EXPECT_EQ(released.count, 1);
    // Drops the last reference. The count stayed at 1 while the image lived and must now rise to
    // 2, with the address that was passed in.
    image = nullptr;
    EXPECT_EQ(released.count, 2);
    EXPECT_EQ(released.address, memory);
}

TEST_F(PlugInImages, ContextImagesOverPlugInTexturesGiveTheTextureBackOnASharedContext) {
    Ref<VXPlugInPatch> patch = make("BridgePlugIn");
    ASSERT_TRUE(scene.root->addNode(patch.get(), std::string("bridge")));
    ASSERT_TRUE(scene.render());
    VXPlugIn* plugIn = patch->plugIn();
    ZGLContextObj platform = scene.platform();
    GLuint name = 0;
    ZGLLockContext(platform);
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_RECTANGLE, name);
    // Null pixels reserve the storage without filling it; this test follows the texture's name and
    // does not read its contents.
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, 2, 2, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    ZGLUnlockContext(platform);
    Released released;
    // Deletes the texture as well as recording the call, so once the name has been handed over the
    // test itself must not delete it.
    auto release = [](ZGLContextObj context, uint32_t texture, void* info) {
        auto* r = static_cast<Released*>(info);
        ++r->count;
        r->name = texture;
        r->context = context;
        GLuint n = texture;
        glDeleteTextures(1, &n);
    };
    // Name 0 is never a generated texture, so it is refused as a null argument before any image
    // exists.
    try {
        plugIn->outputImageProviderFromTextureWithPixelFormat(VXPlugInPixelFormatBGRA8, 2, 2, 0, false, release,
                                                              &released, rgb.get(), true);
        ADD_FAILURE() << "a texture name 0 was taken";
    } catch (const KsException& e) {
        EXPECT_NE(std::string(e.reason()).find("Argument \"name\" cannot be null"), std::string::npos);
    }
    BridgePlugIn::onExecute = [&](BridgePlugIn* p) {
        // The image is a local of the callback, so its reference ends while the plug-in is still
        // executing. The texture has to come back without any further step by the plug-in.
        Ref<VXImage> image = p->outputImageProviderFromTextureWithPixelFormat(
            VXPlugInPixelFormatBGRA8, 2, 2, name, false, release, &released, rgb.get(), true);
        EXPECT_TRUE(image);
        return image != nullptr;
    };
    ASSERT_TRUE(patch->execute(context(), 0, KsDictionary()));
    // Runs returns that could not be made at once, so the count below does not depend on when the
    // release took place.
    detail::VXPlugInReturnPendingTextures(context()->openGLContext());
    EXPECT_EQ(released.count, 1);
    EXPECT_EQ(released.name, name);
    // Checked for null only, because the release may come on another context that shares the
    // texture.
    EXPECT_NE(released.context, nullptr);
}

// Passes a null context for the return, so the record has to wait until a context of its share
// group comes along.
TEST_F(PlugInImages, ATextureReturnWaitsForItsShareGroupWhenNoContextCanBeHad) {
    int handedBack = 0;
    // The record joins the action to run with the context whose share group owns the texture. It
    // is passed on by raw pointer and not used by the test afterwards.
    auto* record = new detail::VXPlugInTextureReturn{[&](ZGLContextObj c) {
                                                         EXPECT_NE(c, nullptr);
                                                         ++handedBack;
                                                     },
                                                     Ref<VXZGLContext>(context()->openGLContext())};
    // Taken as a starting point, since returns for other contexts may already be waiting in this
    // process; the check below therefore asks for one more, not for a total of one.
    size_t before = detail::VXPlugInPendingTextureCount();
    detail::VXPlugInReturnTexture(record, nullptr);
    EXPECT_EQ(handedBack, 0) << "not lost, not returned on a context that does not share";
    EXPECT_EQ(detail::VXPlugInPendingTextureCount(), before + 1);
    EXPECT_GE(detail::VXPlugInReturnPendingTextures(context()->openGLContext()), 1u);
    EXPECT_EQ(handedBack, 1);
    // A second pass finds nothing more for this context, so the record is run once and then
    // forgotten.
    EXPECT_EQ(detail::VXPlugInReturnPendingTextures(context()->openGLContext()), 0u);
}

// Keys that begin with a dot are private to the rendering context: the plug-in can neither read,
// list nor overwrite them, while ordinary keys pass in both directions.
TEST_F(PlugInImages, TheContextShowsTheRenderingContextWithoutItsPrivateEntries) {
    Ref<VXPlugInPatch> patch = make("BridgePlugIn");
    // Asked before the patch is in a scene and rendered: the answers are an empty rectangle and a
    // null context, not an error.
    EXPECT_TRUE(DyRectEqualToRect(patch->plugIn()->bounds(), DyRect{})) << "not rendering";
    EXPECT_EQ(patch->plugIn()->ZGLContext(), nullptr);
    ASSERT_TRUE(scene.root->addNode(patch.get(), std::string("bridge")));
    ASSERT_TRUE(scene.render());
    context()->userInfo().set(".private", KsValue(42));
    context()->userInfo().set("shared", KsValue("yes"));
    BridgePlugIn::onExecute = [&](BridgePlugIn* p) {
        EXPECT_EQ(p->userInfoValueForKey("shared"), KsValue("yes"));
        EXPECT_TRUE(p->userInfoValueForKey(".private").isNull());
        EXPECT_FALSE(p->userInfo().contains(".private"));
        // Writes 0 where the context holds 42, so an overwrite that got through would show in the
        // check after the execution.
        p->setUserInfoValueForKey(KsValue(0), ".private");
        p->setUserInfoValueForKey(KsValue("plug-in"), "written");
        EXPECT_EQ(p->ZGLContext(), scene.platform());
        EXPECT_EQ(p->colorSpace(), context()->colorSpace());
        EXPECT_TRUE(DyRectEqualToRect(p->bounds(), context()->bounds()));
        return true;
    };
    ASSERT_TRUE(patch->execute(context(), 0, KsDictionary()));
    EXPECT_EQ(context()->userInfo().get(".private"), KsValue(42));
    EXPECT_EQ(context()->userInfo().get("written"), KsValue("plug-in"));
}

// Takes plug-in memory the whole way to drawn pixels: through the output port, the connection and
// the sprite. It would show both a flipped image and swapped channels.
TEST_F(PlugInImages, AComposedPlugInImageIsDrawnByASprite) {
    // The plug-in makes a 4 × 4 image over its own memory: the top half red, the bottom half blue.
    alignas(16) static uint8_t memory[4 * 16];
    // Four pixels of four bytes make a row of 16, without padding. Rows 0 and 1, bytes 0 to 31,
    // are red and the rest is blue.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            std::memcpy(memory + y * 16 + x * 4, (y < 2 ? Pixel{0, 0, 255, 255} : Pixel{255, 0, 0, 255}).data(), 4);
    Ref<VXPlugInPatch> patch = make("BridgePlugIn");
    ASSERT_TRUE(scene.root->addNode(patch.get(), std::string("bridge")));
    auto* sprite = scene.add<VXSprite>();
    sprite->inputColor->setRGBA(1, 1, 1, 1);
    sprite->inputWidth->setDoubleValue(2);
    sprite->inputHeight->setDoubleValue(2);
    ASSERT_TRUE(scene.root->createConnectionFromPort(patch->portForKey("outputImage"), sprite->inputImage));
    BridgePlugIn::onExecute = [&](BridgePlugIn* p) {
        // The release callback does nothing, because the memory is static and has no owner waiting
        // for it.
        Ref<VXImage> image = p->outputImageProviderFromBufferWithPixelFormat(
            VXPlugInPixelFormatBGRA8, 4, 4, memory, 16, [](const void*, void*) {}, nullptr, rgb.get(), true);
        p->setOutputImage(KsValue(image));
        return true;
    };
    ASSERT_TRUE(scene.render());
    // The samples lie in the middle column near the top and the bottom of the 16 × 16 scene, well
    // away from the seam between the colours. Red at row 2 shows that the first row in memory is
    // drawn at the top.
    EXPECT_TRUE(vxtest::near(scene.pixel(8, 2), RGBA{255, 0, 0, 255}));
    EXPECT_TRUE(vxtest::near(scene.pixel(8, 13), RGBA{0, 0, 255, 255}));
}

}  // namespace
