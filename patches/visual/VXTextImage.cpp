/*
 * Turns a string and its type settings into an image, with sizes given in pixels or in the units
 * of the graphics context. execute bounds the text, converts the sizes to pixels, lets the
 * renderer lay the text out and measure any side not given, then builds an image from the
 * renderer's settings. It publishes that image only when it differs from the one shown. The
 * renderer is the one holder of the alignments, and state and setState carry them together with
 * the mode, sizes and texture options.
 */
#include "patches/visual/VXTextImage.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "graph/GFConnection.h"
#include "graph/GFGraph.h"
#include "image/VXImage.h"
#include "image/VXProvider_Glyphery.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "platform/Tx/TxFont.h"
#include "render/VXGraphicsContext.h"

VX_REGISTER_PATCH_CLASS(VXTextImage)

namespace {

constexpr const char* kDefaultFontName = "DejaVuSans";
// The smallest glyph size in each mode, applied by setGlyphSizeLimits.
constexpr double kUnitsMinimum = 0.01, kPixelsMinimum = 1;
// The largest side of an image the patch makes: beyond it no texture holds the image.
constexpr uint64_t kMaximumPixels = 16384;
constexpr size_t kMaximumTextBytes = 65536;
// The layout places each tab of a line after all the tabs before it, in time that grows with the
// square of their number; a line of more tabs than this is refused before it is laid out. No
// image this patch may make shows that many tab stops of one line at any usual glyph size.
constexpr size_t kMaximumTabsInALine = 2048;

// The most tabs one line (up to a line or paragraph break) of `text` holds.
size_t mostTabsInALine(std::string_view text) {
    // The maximum is updated at every tab, so the last line counts without a closing break:
    // "\t\ta\n\t" gives 2. Lines that are merely wrapped by the layout count as one.
    size_t most = 0, tabs = 0;
    for (char c : text) {
        if (c == '\t') {
            most = std::max(most, ++tabs);
        } else if (c == '\n' || c == '\r') {
            tabs = 0;
        }
    }
    return most;
}
constexpr uint32_t kTexture2D = 0x0DE1;

// The ports whose entries state() copies for the unit mode. They must name the same ports as
// sizePorts(), which setState restores from.
const char* const kSizeKeys[] = {"inputGlyphSize", "inputLeading", "inputKerning", "inputWidth", "inputHeight"};

// A single-precision side truncated to an unsigned whole number (0 for what is not above 0).
uint64_t truncated(float side) {
    // Written as a negation so that NaN gives 0 too. The limit below, as a float, rounds up to
    // 2^32, so whatever passes it fits 32 bits. 12.9 becomes 12 and 0.5 becomes 0, which execute
    // reads as not given.
    if (!(side > 0)) return 0;
    if (side >= float(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
    return uint64_t(side);
}

// ⌈side × k + 2⌉ for a given side, else 0.
uint64_t pixelsOfUnits(float side, double k) {
    if (!(side > 0)) return 0;
    // Half a unit at 640 pixels per unit gives 322. The negated comparison below also catches
    // infinity and NaN, and the value returned for them is far above kMaximumPixels, so execute
    // refuses it.
    double pixels = std::ceil(double(side) * k + 2);
    if (!(pixels < double(std::numeric_limits<uint32_t>::max()))) return std::numeric_limits<uint32_t>::max();
    return uint64_t(pixels);
}

// Unlike pixelsOfUnits, adds no margin and rounds down: a measured 120.7 becomes 120. NaN and
// anything not above 0 become 0, which execute takes as nothing to draw.
uint64_t pixelsOfMeasure(double side) {
    if (!(side > 0)) return 0;
    if (!(side < double(std::numeric_limits<uint32_t>::max()))) return std::numeric_limits<uint32_t>::max();
    return uint64_t(side);
}

// The state keys as properties: "usePixels" a flag, the alignments their codes.
void defineProperties() {
    // The static's initialiser runs once, even with several threads, so each new instance may call
    // this function.
    static const bool defined = [] {
        KsProperties<VXTextImage> properties(VXTextImage::staticClass());
        KsPropertyAccessor pixels;
        pixels.get = [](const KsObject& o) { return KsValue(static_cast<const VXTextImage&>(o).usePixels()); };
        pixels.set = [](KsObject& o, const KsValue& v) {
            static_cast<VXTextImage&>(o).setUsePixels(v.isNumeric() && v.doubleValue() != 0);
        };
        pixels.setNil = [](KsObject& o) { static_cast<VXTextImage&>(o).setUsePixels(false); };
        properties.add("usePixels", pixels);
        using Getter = int32_t (VXTextImage::*)() const;
        using Setter = void (VXTextImage::*)(int32_t);
        // Builds the accessor for one alignment. The member pointers are captured by value, so the
        // accessor stays usable after this function returns.
        auto alignment = [](Getter get, Setter set) {
            KsPropertyAccessor a;
            a.get = [get](const KsObject& o) {
                return KsValue(int64_t((static_cast<const VXTextImage&>(o).*get)()), KsNumberType::SInt32);
            };
            // A value that is no integer counts as 0. The clamp works on 64 bits before narrowing:
            // 2^32 + 1 becomes 5, where a bare cast would wrap it to 1.
            a.set = [set](KsObject& o, const KsValue& v) {
                (static_cast<VXTextImage&>(o).*set)(int32_t(std::clamp<int64_t>(v.getIfInt().value_or(0), -1, 5)));
            };
            a.setNil = [set](KsObject& o) { (static_cast<VXTextImage&>(o).*set)(0); };
            return a;
        };
        properties.add("horizontalAlignment",
                       alignment(&VXTextImage::horizontalAlignment, &VXTextImage::setHorizontalAlignment));
        properties.add("verticalAlignment",
                       alignment(&VXTextImage::verticalAlignment, &VXTextImage::setVerticalAlignment));
        return true;
    }();
    (void)defined;
}

}  // namespace

bool VXTextImage::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // Must exist before any alignment or font setter is called, since they use it without a check.
    renderer_ = VXTextRenderer::make();
    renderer_->setHorizontalAlignment(VXTextRenderer::kCentered);
    renderer_->setVerticalAlignment(VXTextRenderer::kCentered);
    inputString->setStringValue("Hello World!");
    inputFontName->setStringValue(kDefaultFontName);
    inputLeading->setMinDoubleValue(0);
    inputWidth->setMinDoubleValue(0);
    inputHeight->setMinDoubleValue(0);
    // Comes before the glyph size is set, so that 0.1 is judged against the minimum of the unit
    // mode, 0.01.
    setGlyphSizeLimits();
    inputGlyphSize->setDoubleValue(0.1);
    return true;
}

// Only a graphics context has the frame and bounds from which execute finds the pixels per unit.
bool VXTextImage::setup(VXContext* context) { return ksCast<VXGraphicsContext>(context) != nullptr; }

void VXTextImage::receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) {
    // Either change alters the pixels per unit without any input changing, so a new run has to be
    // asked for. The message still goes on to the base class.
    if (name == "graphicsContext.frameDidChange" || name == "graphicsContext.boundsDidChange") setNeedsExecution();
    VXPatch::receiveMessage(message, name, attributes);
}

void VXTextImage::setGlyphSizeLimits() {
    inputGlyphSize->setMaxDoubleValue(std::numeric_limits<double>::quiet_NaN());
    inputGlyphSize->setMinDoubleValue(usePixels_ ? kPixelsMinimum : kUnitsMinimum);
}

void VXTextImage::setUsePixels(bool on) {
    if (on == usePixels_) return;
    // Set first because setGlyphSizeLimits reads it. The size inputs are not converted: a width of
    // 200 units becomes a width of 200 pixels.
    usePixels_ = on;
    pauseNotifications();
    setGlyphSizeLimits();
    resumeNotifications();
    stateUpdated();
}

// The renderer holds the value, so there is no second copy to keep in step. Setting the current
// alignment again reports no change.
void VXTextImage::setHorizontalAlignment(int32_t alignment) {
    if (alignment == renderer_->horizontalAlignment()) return;
    renderer_->setHorizontalAlignment(alignment);
    stateUpdated();
}

void VXTextImage::setVerticalAlignment(int32_t alignment) {
    if (alignment == renderer_->verticalAlignment()) return;
    renderer_->setVerticalAlignment(alignment);
    stateUpdated();
}

void VXTextImage::setFontName(const std::string& name) {
    // An empty name stands for the default font, and the comparison below is with the port, not
    // the renderer.
    const std::string font = name.empty() ? std::string(kDefaultFontName) : name;
    if (font == inputFontName->stringValue()) return;
    renderer_->setFontName(font, renderer_->fontSize());
    if (GFGraph* parent = graph())
        for (GFConnection* connection : parent->connections())
            if (connection->destinationPort() == inputFontName) {
                // A connected port would take its value from the connection, so that goes before
                // the name is written. The break ends the walk at once, so it never continues
                // through a list the deletion may have altered.
                parent->deleteConnection(connection);
                break;
            }
    inputFontName->setStringValue(font);
}

bool VXTextImage::execute(VXContext* context, double, const KsDictionary&) {
    const std::string& S = inputString->stringValue();
    const std::string& F = inputFontName->stringValue();
    // Single precision on purpose for the helpers: truncated and pixelsOfUnits both take a float
    // side.
    const float W = float(inputWidth->doubleValue()), H = float(inputHeight->doubleValue());
    const uint64_t Wp = truncated(W), Hp = truncated(H);
    // Pixels per unit, taken along the width: a frame 1280 wide over bounds 2 wide gives 640. It
    // stays 0 without a graphics context or with bounds of no width.
    double k = 0;
    if (auto* g = ksCast<VXGraphicsContext>(context)) {
        const double boundsWidth = g->bounds().size.width;
        if (boundsWidth != 0) k = g->frame().size.width / boundsWidth;
    }
    if (!std::isfinite(k)) k = 0;

    // The renderer's setters ignore equal values, so unchanged inputs keep the layout.
    if (!F.empty()) renderer_->setFontName(F, renderer_->fontSize());
    // Longer text would hold the frame to lay out lines no image of this size can show.
    std::string_view text = S;
    if (text.size() > kMaximumTextBytes) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to a
        // character's first byte. A three-byte character starting at 65535 is dropped whole,
        // leaving 65535 bytes.
        size_t end = kMaximumTextBytes;
        while (end > 0 && (static_cast<unsigned char>(S[end]) & 0xC0) == 0x80) --end;
        text = text.substr(0, end);
        // The renderer still holds the text of the last accepted run, so the same cut text is not
        // reported again each frame.
        if (renderer_->string() != text)
            logMessage("Text of %i bytes is cut to its first %i bytes", int64_t(S.size()), int64_t(end));
    }
    // Counts the tabs after the cut, so a line beyond the limit in the dropped part does not
    // matter.
    if (const size_t tabs = mostTabsInALine(text); tabs > kMaximumTabsInALine) {
        if (refusedText_ != text)
            logMessage("Text with a line of %i tabs is refused: a line may hold at most %i", int64_t(tabs),
                       int64_t(kMaximumTabsInALine));
        // Remembered so that the refusal is logged once per text rather than each frame. The
        // outputs keep their values, and an accepted text clears the memory.
        refusedText_ = text;
        return false;
    }
    refusedText_.clear();
    renderer_->setString(text);

    // Leaves the width and height outputs to the caller: the exit for missing input sets them to
    // 0, the later ones keep their last values.
    auto clearAll = [this] {
        outputImage->setImageValue(KsValue());
        outputLineCount->setIndexValue(0);
        outputGlyphCount->setIndexValue(0);
    };
    // With both sides given, an empty string still makes an image of that area. In pixel mode the
    // truncated sides decide, so 0.5 counts as not given.
    const bool areaGiven = usePixels_ ? (Wp != 0 && Hp != 0) : (W > 0 && H > 0);
    if (((S.empty() || F.empty()) && !areaGiven) || (!usePixels_ && k <= 0)) {
        clearAll();
        outputWidth->setDoubleValue(0);
        outputHeight->setDoubleValue(0);
        return true;
    }

    const double glyphSize = inputGlyphSize->doubleValue(), leading = inputLeading->doubleValue(),
                 kerning = inputKerning->doubleValue();
    // Glyph size, leading and kerning all share this factor: a glyph size of 0.1 at 640 pixels per
    // unit gives a font of 64 pixels, while pixel mode uses the inputs as they are.
    const double scale = usePixels_ ? 1 : k;
    const double fontSize = glyphSize * scale;
    // A glyph size that is no number gives no font: nothing to draw.
    if (!(fontSize > 0) || !std::isfinite(fontSize)) {
        clearAll();
        return true;
    }
    // Refused with false, which leaves the outputs untouched, unlike the cases above that clear
    // them and succeed.
    if (fontSize > kTxMaximumFontSize) {
        logMessage("Font size of %g pixels is larger than %g pixels", fontSize, kTxMaximumFontSize);
        return false;
    }
    renderer_->setKerningShift(kerning * scale);
    renderer_->setLeadingOffset(leading * scale);
    // Uses the renderer's own name, so with an empty name input the last font stays and only its
    // size changes.
    renderer_->setFontName(renderer_->fontName(), fontSize);
    uint64_t width = usePixels_ ? Wp : pixelsOfUnits(W, k);
    uint64_t height = usePixels_ ? Hp : pixelsOfUnits(H, k);

    if (width == 0 || height == 0) {
        // The side not given enters the layout as 0 and is then read from the measure, while a
        // given side stays: 322 × 0 keeps its width and finds its height.
        renderer_->setBounds(DyRectMake(0, 0, double(width), double(height)));
        const DyRect measured = renderer_->typographicBounds();
        if (width == 0) width = pixelsOfMeasure(measured.size.width);
        if (height == 0) height = pixelsOfMeasure(measured.size.height);
    }
    if (width == 0 || height == 0) {
        clearAll();
        return true;
    }
    // Also catches the saturated sizes of the helpers above.
    if (width > kMaximumPixels || height > kMaximumPixels) {
        logMessage("Text image of %ix%i pixels is larger than %i pixels on a side", int64_t(width), int64_t(height),
                   int64_t(kMaximumPixels));
        return false;
    }

    // Set again with both sides final, because the line and glyph counts read at the end depend on
    // these bounds.
    renderer_->setBounds(DyRectMake(0, 0, double(width), double(height)));
    // Taken from the renderer instead of the ports, so the image is drawn with the same settings
    // that were measured and counted.
    KsDictionary attributes;
    attributes.set(kVXTextAttributeFontName, KsValue(renderer_->fontName()));
    attributes.set(kVXTextAttributeFontSize, KsValue(float(renderer_->fontSize())));
    attributes.set(kVXTextAttributeFontKerning, KsValue(float(renderer_->kerningShift())));
    attributes.set(kVXTextAttributeFontLeading, KsValue(float(renderer_->leadingOffset())));
    attributes.set(kVXTextAttributeAlignmentHorizontal, KsValue(int64_t(renderer_->horizontalAlignment())));
    attributes.set(kVXTextAttributeAlignmentVertical, KsValue(int64_t(renderer_->verticalAlignment())));
    Ref<VXImage> image =
        VXImageCreateWithString(renderer_->string(), &attributes, DySize{double(width), double(height)}, nullptr);
    if (!image) return false;
    // All metadata must be set before the comparison below, which includes it.
    image->setMetadata(KsValue(true), "disableColorMatching", true);
    if (textureTarget_)
        image->setMetadata(KsValue(uint64_t(textureTarget_), KsNumberType::UInt64), "textureTarget", true);
    if (textureLevels_) image->setMetadata(KsValue(textureLevels_, KsNumberType::UInt64), "textureLevels", true);

    // An image of the same text settings is the image already shown: keeping it spares the
    // consumers a new texture each frame.
    auto* shown = ksCast<VXImage>(outputImage->value().getIfObject());
    auto* shownProvider = shown ? ksCast<VXProvider_Glyphery>(shown->provider()) : nullptr;
    // Comparing the metadata as well lets a changed texture target or level count through even
    // when the text is the same. With nothing shown yet, the new image is published.
    if (!shownProvider || shownProvider->providerMD5() != image->provider()->providerMD5() ||
        !(shown->allMetadata() == image->allMetadata()))
        outputImage->setImageValue(KsValue(image));
    // Converted back to units in both modes: 322 pixels at 640 per unit give about 0.503. Pixel
    // mode may get here with k at 0, and the division is then skipped.
    outputWidth->setDoubleValue(k > 0 ? double(width) / k : 0);
    outputHeight->setDoubleValue(k > 0 ? double(height) / k : 0);
    outputLineCount->setIndexValue(renderer_->visibleLineCount());
    outputGlyphCount->setIndexValue(renderer_->visibleStringRange().length);
    return true;
}

std::vector<GFPort*> VXTextImage::sizePorts() const {
    return {inputGlyphSize, inputLeading, inputKerning, inputWidth, inputHeight};
}

std::optional<KsDictionary> VXTextImage::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    // A failure of the base class is passed on as it is, without adding any keys.
    if (!state) return state;
    auto name = [](int32_t a) {
        const char* n = VXTextRenderer::stringFromAlignment(a);
        return std::string(n ? n : "Normal");
    };
    state->set("horizontalAlignment", KsValue(name(renderer_->horizontalAlignment())));
    state->set("verticalAlignment", KsValue(name(renderer_->verticalAlignment())));
    state->set("manualLayout", KsValue(usePixels_));
    state->set("fontName", KsValue(inputFontName->stringValue()));
    state->set("fontSize", KsValue(inputGlyphSize->doubleValue()));
    // The two modes save sizes differently: units as copies of the port entries the base class
    // wrote, pixels as whole numbers.
    if (!usePixels_) {
        const KsDictionary* ivars = state->findDict("ivarInputPortStates");
        KsDictionary custom;
        if (ivars)
            for (const char* key : kSizeKeys)
                if (const KsValue* entry = ivars->find(key)) custom.set(key, *entry);
        if (!custom.empty()) state->set("customInputPortStates", KsValue(custom));
    } else {
        for (auto [key, port] : {std::pair{"width", inputWidth}, std::pair{"height", inputHeight}}) {
            // Half a pixel rounds away from zero, so 12.5 is saved as 13. A side below 1 is left
            // out, as is NaN, which fails the comparison.
            const double v = std::round(port->doubleValue());
            if (v >= 1 && v <= double(INT64_MAX)) state->set(key, KsValue(int64_t(v)));
        }
    }
    // Kept so that a file read back renders its textures as before.
    if (textureTarget_ == kTexture2D) state->set("target", KsValue(std::string("GL_TEXTURE_2D")));
    if (textureLevels_) state->set("mipmapLevels", KsValue(textureLevels_, KsNumberType::UInt64));
    return state;
}

bool VXTextImage::setState(const KsDictionary& state) {
    bool ok = VXPatch::setState(state);
    // Must come before the sizes are set, so that they meet the limits of their own mode: a glyph
    // size of 0.1 lies below the pixel minimum of 1. A state without the key means units.
    setUsePixels(state.findBool("manualLayout").value_or(false));
    const std::string* h = state.findString("horizontalAlignment");
    const std::string* v = state.findString("verticalAlignment");
    // A missing alignment becomes kNormal, not the kCentered of a new patch.
    setHorizontalAlignment(h ? VXTextRenderer::alignmentFromString(*h) : VXTextRenderer::kNormal);
    setVerticalAlignment(v ? VXTextRenderer::alignmentFromString(*v) : VXTextRenderer::kNormal);
    // Writes the port directly, not through setFontName, so a connection to it is kept and an
    // empty name is not replaced.
    if (const std::string* font = state.findString("fontName")) inputFontName->setStringValue(*font);
    if (usePixels_) {
        if (std::optional<double> s = state.findDouble("fontSize")) inputGlyphSize->setDoubleValue(*s);
        if (std::optional<double> w = state.findDouble("width")) inputWidth->setDoubleValue(*w);
        if (std::optional<double> hh = state.findDouble("height")) inputHeight->setDoubleValue(*hh);
    } else {
        // The restore stands left of && so that it runs even when the base class has reported a
        // failure.
        ok = restoreCustomInputPortStates(sizePorts(), state) && ok;
    }
    // These other key names count only when the custom entries are absent, so they never overwrite
    // them. Each is optional, and a port without its key keeps its value.
    if (!state.contains("customInputPortStates")) {
        const std::pair<const char*, VXNumberPort*> older[] = {{"glyphSize", inputGlyphSize},
                                                               {"areaWidth", inputWidth},
                                                               {"areaHeight", inputHeight},
                                                               {"leadingOffset", inputLeading},
                                                               {"kerningShift", inputKerning}};
        for (const auto& [key, port] : older)
            if (std::optional<double> value = state.findDouble(key)) port->setDoubleValue(*value);
    }
    const std::string* target = state.findString("target");
    // Any other target becomes 0, and so does a level count not above 0, which also keeps a
    // negative one from turning into a huge unsigned number. execute attaches no metadata for a 0.
    textureTarget_ = target && *target == "GL_TEXTURE_2D" ? kTexture2D : 0;
    std::optional<int64_t> levels = state.findInt("mipmapLevels");
    textureLevels_ = levels && *levels > 0 ? uint64_t(*levels) : 0;
    return ok;
}
