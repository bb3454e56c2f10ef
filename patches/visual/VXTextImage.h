#pragma once
// Renders a string into an image with a font, size, line spacing, letter spacing, alignment and an
// optional fixed area, and reports the image's size and how much of the text fitted. Sizes are in
// the rendering units of the context (a glyph size of 0.1 in a context 2 units and 640 pixels wide
// is a 32-pixel font), or in pixels. The patch's renderer measures; the image's own provider lays
// the same text out again with the same attributes. Only the inputs that changed reach the
// renderer, so unchanged text is not laid out again.
#include "image/VXImagePort.h"
#include "image/VXTextRenderer.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXTextImage : public VXPatch {
    VX_PATCH_CLASS(VXTextImage, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXTextImageUI");
        c.safe();
        c.stateVersion(2);
        c.stateKeys({"usePixels", "horizontalAlignment", "verticalAlignment"});
        c.port("inputString", &VXTextImage::inputString);
        c.port("inputFontName", &VXTextImage::inputFontName);
        c.port("inputGlyphSize", &VXTextImage::inputGlyphSize);
        c.port("inputLeading", &VXTextImage::inputLeading);
        c.port("inputKerning", &VXTextImage::inputKerning);
        c.port("inputWidth", &VXTextImage::inputWidth);
        c.port("inputHeight", &VXTextImage::inputHeight);
        c.port("outputImage", &VXTextImage::outputImage);
        c.port("outputWidth", &VXTextImage::outputWidth);
        c.port("outputHeight", &VXTextImage::outputHeight);
        c.port("outputLineCount", &VXTextImage::outputLineCount);
        c.port("outputGlyphCount", &VXTextImage::outputGlyphCount);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    // Only in a graphics context.
    bool setup(VXContext* context) override;
    void receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    // Sizes in pixels instead of rendering units; the glyph size's minimum follows (1 or 0.01).
    bool usePixels() const { return usePixels_; }
    void setUsePixels(bool on);
    int32_t horizontalAlignment() const { return renderer_->horizontalAlignment(); }
    void setHorizontalAlignment(int32_t alignment);
    int32_t verticalAlignment() const { return renderer_->verticalAlignment(); }
    void setVerticalAlignment(int32_t alignment);
    // The inspector's font choice: an empty name is "DejaVuSans"; a new name cuts a link that feeds
    // the font input and sets the input.
    void setFontName(const std::string& name);

    const VXTextRenderer* renderer() const { return renderer_.get(); }

    VXStringPort* inputString = nullptr;
    VXStringPort* inputFontName = nullptr;
    VXNumberPort* inputGlyphSize = nullptr;
    VXNumberPort* inputLeading = nullptr;
    VXNumberPort* inputKerning = nullptr;
    VXNumberPort* inputWidth = nullptr;
    VXNumberPort* inputHeight = nullptr;
    VXImagePort* outputImage = nullptr;
    VXNumberPort* outputWidth = nullptr;
    VXNumberPort* outputHeight = nullptr;
    VXIndexPort* outputLineCount = nullptr;
    VXIndexPort* outputGlyphCount = nullptr;

private:
    std::vector<GFPort*> sizePorts() const;
    void setGlyphSizeLimits();

    Ref<VXTextRenderer> renderer_;
    // The text last refused for its tabs, so that the refusal is logged once while it stays.
    std::string refusedText_;
    bool usePixels_ = false;
    uint32_t textureTarget_ = 0;
    uint64_t textureLevels_ = 0;
};
