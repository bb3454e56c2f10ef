// A sample plug-in: vertical stripes of a colour over transparent black. It declares its ports
// as properties, draws its image only when a consumer asks for pixels (into host memory, or with
// OpenGL into a texture the system makes), and publishes the width of one stripe in pixels.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "plugin/VXPlugInKit.h"

namespace {

// The image object: drawn into memory on demand, in BGRA8.
class StripesImage : public KsObject, public VXPlugInOutputImageProvider {
    KS_DECLARE_CLASS(StripesImage)
public:
    // Takes red, green, blue and alpha in that order and keeps them unpremultiplied; both render
    // paths multiply by alpha themselves. Nothing changes the fields afterwards, so an image
    // already handed out keeps its look when the inputs change.
    StripesImage(uint64_t width, uint64_t height, uint64_t count, const double rgba[4])
        : width_(width), height_(height), count_(count) {
        // The clamp comes before the cast because converting an out-of-range double to uint8_t is
        // undefined. Adding 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
        for (int i = 0; i < 4; ++i) color_[i] = uint8_t(std::clamp(rgba[i], 0.0, 1.0) * 255 + 0.5);
    }
    DyRect imageBounds() const override { return DyRectMake(0, 0, double(width_), double(height_)); }
    DyColorSpace* imageColorSpace() const override { return space_.get(); }
    std::vector<std::string> supportedBufferPixelFormats() const override { return {VXPlugInPixelFormatBGRA8}; }
    // Fills `base` with the part of the image that `bounds` covers. Rows advance by rowBytes,
    // which may be larger than four bytes per pixel.
    bool renderToBuffer(void* base, size_t rowBytes, const std::string&, const DyRect& bounds) override {
        const double stripe = stripeWidth();
        for (size_t y = 0; y < size_t(bounds.size.height); ++y) {
            auto* row = static_cast<uint8_t*>(base) + y * rowBytes;
            for (size_t x = 0; x < size_t(bounds.size.width); ++x) {
                // The origin is added so that a partial request keeps the stripes in phase with
                // the whole image. With width 64 and count 4 a stripe is 8 pixels: x = 7 gives
                // index 0, coloured, and x = 8 gives index 1, transparent.
                bool on = uint64_t((bounds.origin.x + double(x)) / stripe) % 2 == 0;
                // Premultiplied BGRA.
                uint8_t a = on ? color_[3] : 0;
                // The product is computed as int, so it cannot overflow a byte, and the division
                // truncates: 200 at alpha 128 becomes 25600 / 255 = 100.
                uint8_t px[4] = {uint8_t(on ? color_[2] * a / 255 : 0), uint8_t(on ? color_[1] * a / 255 : 0),
                                 uint8_t(on ? color_[0] * a / 255 : 0), a};
                std::memcpy(row + x * 4, px, 4);
            }
        }
        return true;
    }

    // Into the bound render target, whose pixels are those of `bounds`.
    bool canRenderWithZGLContext(ZGLContextObj) override { return true; }
    // Draws without shaders or geometry: the target is cleared to transparent, then each coloured
    // stripe is a clear confined by the scissor box.
    bool renderWithZGLContext(ZGLContextObj, const DyRect& bounds) override {
        GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        GLfloat clear[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        const float a = color_[3] / 255.0f;
        // glClear does not blend, so the colour must already be premultiplied here.
        glClearColor(color_[0] / 255.0f * a, color_[1] / 255.0f * a, color_[2] / 255.0f * a, a);
        glEnable(GL_SCISSOR_TEST);
        const double stripe = stripeWidth();
        for (uint64_t i = 0; i < count_; ++i) {
            // Coloured stripes sit at even positions, hence 2 * i. With width 64 and count 4 they
            // start at 0, 16, 32 and 48; a bounds origin of 16 moves the second one to 0.
            double left = double(2 * i) * stripe - bounds.origin.x;
            glScissor(GLint(left), 0, GLsizei(stripe + 0.5), GLsizei(bounds.size.height));
            glClear(GL_COLOR_BUFFER_BIT);
        }
        if (!scissor) glDisable(GL_SCISSOR_TEST);
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
        return true;
    }

private:
    // Each of the count_ stripes is paired with a gap of equal width, hence twice the count. The
    // result may be fractional, and count_ must not be 0.
    double stripeWidth() const { return double(width_) / double(2 * count_); }
    uint64_t width_, height_, count_;
    uint8_t color_[4];
    // Held as a member because imageColorSpace() hands out a bare pointer to it.
    Ref<DyColorSpace> space_ = DyColorSpaceCreateDeviceRGB();
};

class ExampleStripes : public VXPlugIn {
    VX_PLUGIN_CLASS(ExampleStripes, VXPlugIn)
public:
    static void describePlugIn(VXPlugInClassBuilder& c) {
        c.attributes(KsDictionary{{VXPlugInAttributeNameKey, "Stripes"},
                                  {VXPlugInAttributeDescriptionKey, "Vertical stripes of a colour."},
                                  {VXPlugInAttributeCategoriesKey, KsArray{KsValue("Generator")}},
                                  {VXPlugInAttributeExamplesKey, KsArray{KsValue("stripes.vxc")}}});
        c.executionMode(kVXPlugInExecutionModeProvider);
        c.property<uint64_t>("inputCount");
        c.property<uint64_t>("inputWidth");
        c.property<DyColor*>("inputColor");
        c.property<VXPlugInOutputImageProvider*>("outputImage");
        c.property<double>("outputStripeWidth");
        c.propertyPortAttributes({
            {"inputCount", KsDictionary{{VXPortAttributeNameKey, "Stripes"},
                                        {VXPortAttributeMinimumValueKey, 1},
                                        {VXPortAttributeMaximumValueKey, 64},
                                        {VXPortAttributeDefaultValueKey, 4}}},
            {"inputWidth", KsDictionary{{VXPortAttributeNameKey, "Width"}, {VXPortAttributeDefaultValueKey, 64}}},
        });
    }
    VX_PLUGIN_INPUT(uint64_t, inputCount)
    VX_PLUGIN_INPUT(uint64_t, inputWidth)
    VX_PLUGIN_INPUT(DyColor*, inputColor)
    VX_PLUGIN_OUTPUT(VXPlugInOutputImageProvider*, setOutputImage)
    VX_PLUGIN_OUTPUT(double, setOutputStripeWidth)

    bool execute(VXPlugInContext*, double, const KsDictionary&) override {
        // Both values are raised to at least 1 whatever the ports deliver: a count of 0 would make
        // the stripe width a division by zero.
        uint64_t count = std::max<uint64_t>(1, inputCount());
        uint64_t width = std::max<uint64_t>(1, inputWidth());
        // Opaque white stands in when the colour input is null.
        double rgba[4] = {1, 1, 1, 1};
        if (Ref<DyColor> color = inputColor()) color->getRGBA(rgba);
        setOutputImage(KsValue(makeRef<StripesImage>(width, width, count, rgba)));
        // Must stay the same formula as StripesImage::stripeWidth(), or the published number would
        // no longer match the drawn stripes.
        setOutputStripeWidth(double(width) / double(2 * count));
        return true;
    }
};

}  // namespace

KS_DEFINE_CLASS(StripesImage, KsObject, nullptr)
VX_REGISTER_PLUGIN_CLASS(ExampleStripes)

extern "C" VX_EXPORT KsClass* VexiloBundleRegisterClasses(void) { return ExampleStripes::staticClass(); }
