/*
 * Lays text out lazily: the setters store a value and drop only the cached results it outdates,
 * and the next question or draw rebuilds what is gone. Measuring, counting and drawing all get
 * their lines through frame(), which runs updateCache() first. Alignments and leading offset are
 * applied to the finished frame on each measurement or draw. The one-line static draw uses no
 * renderer and shares only the per-thread font record.
 */
#include "image/VXTextRenderer.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "graph/GFException.h"
#include "platform/Tx/TxTextBlock.h"

KS_DEFINE_CLASS(VXTextRenderer, KsObject, nullptr)

namespace {

constexpr const char* kDefaultFontName = "DejaVuSans";
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Process-wide and atomic because renderers on different threads add to them.
std::atomic<uint64_t> gFramesetters{0}, gFrames{0};

// Indexed by alignment code plus 1, because the codes start at -1: -1 reads entry 0, "Justified",
// and 5 reads entry 6, "Justified Opposite". The order must follow the enum.
const char* const kAlignmentNames[] = {
    "Justified", "Normal", "Centered", "Opposite", "Justified Normal", "Justified Centered", "Justified Opposite"};

// The font last asked for on this thread, kept until the thread ends: consecutive layouts in one
// font resolve it once.
struct FontRecord {
    Ref<TxFont> font;
    std::string name;
    double size = 0;
    double kerning = kInfinity;
    // Tells a record never filled from one whose font is null, so a failed lookup is remembered
    // too.
    bool made = false;
};

// The thread's font for (name, size); the kerning is part of the key because it is part of the
// attributes a layout is made with. Null when no font can be made at that size.
Ref<TxFont> fontFor(const std::string& name, double size, double kerning) {
    thread_local FontRecord record;
    // NaN kernings never compare equal, so they rebuild each time, as any other change does.
    if (record.made && record.size == size && record.kerning == kerning && record.name == name) return record.font;
    record.font = TxFontCreateWithName(name, size);
    record.name = name;
    record.size = size;
    record.kerning = kerning;
    record.made = true;
    return record.font;
}

TxTextAlignment txAlignment(int32_t a) { return static_cast<TxTextAlignment>(a); }

// The order matters: the name is dereferenced only after the null check has thrown. The selector
// is passed in so that the error names the method the caller used.
void checkFont(const GFReceiver& receiver, const char* selector, std::optional<std::string_view> name, double size) {
    if (!name) GFThrowException(receiver, selector, KsGenericException, "Argument \"%s\" cannot be null", "name");
    if (name->empty())
        GFThrowException(receiver, selector, KsGenericException, "String argument \"%s\" cannot be empty", "name");
    // Written as a negation so that NaN is refused too; size <= 0.0 would let it through.
    if (!(size > 0.0))
        GFThrowException(receiver, selector, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "size",
                         "size > 0.0");
}

}  // namespace

detail::VXTextRendererLayoutCounts detail::VXTextRendererLayoutCountsForTesting() {
    return {gFramesetters.load(), gFrames.load()};
}

const char* VXTextRenderer::stringFromAlignment(int32_t alignment) {
    if (alignment < kJustified || alignment > kJustifiedOpposite) return nullptr;
    return kAlignmentNames[alignment + 1];
}

int32_t VXTextRenderer::alignmentFromString(std::string_view name) {
    for (int32_t a = kJustified; a <= kJustifiedOpposite; ++a)
        if (name == kAlignmentNames[a + 1]) return a;
    return kNormal;
}

VXTextRenderer::VXTextRenderer() : fontName_(kDefaultFontName), frameRect_(DyRectMake(0, 0, 100, 100)) {}
VXTextRenderer::~VXTextRenderer() = default;

Ref<VXTextRenderer> VXTextRenderer::make() { return Ref<VXTextRenderer>::adopt(new VXTextRenderer()); }

Ref<VXTextRenderer> VXTextRenderer::copy() const {
    Ref<VXTextRenderer> r = make();
    r->string_ = string_;
    r->alignmentH_ = alignmentH_;
    r->alignmentV_ = alignmentV_;
    r->fontName_ = fontName_;
    r->fontSize_ = fontSize_;
    r->kerning_ = kerning_;
    r->offset_ = offset_;
    r->frameRect_ = frameRect_;
    // The references are shared, not the layouts duplicated. A setter on either renderer only
    // replaces its own references, so the other keeps its layout.
    r->framesetter_ = framesetter_;
    r->frame_ = frame_;
    r->spareFrame_ = spareFrame_;
    r->spareRect_ = spareRect_;
    r->bounds_ = bounds_;
    r->boundsValid_ = boundsValid_;
    return r;
}

// A null framesetter_ or frame_ is what makes updateCache() rebuild. The spare frame goes with the
// framesetter because its lines came from the old text or font; kept, it could return through
// setBounds(). The measured bounds are left to the caller to invalidate.
void VXTextRenderer::flushCache(bool framesetterToo) {
    if (framesetterToo) {
        framesetter_ = nullptr;
        spareFrame_ = nullptr;
    }
    frame_ = nullptr;
}

void VXTextRenderer::setString(std::optional<std::string_view> string) {
    std::string_view s = string ? *string : std::string_view();
    if (s == string_) return;
    string_ = std::string(s);
    boundsValid_ = false;
    flushCache(true);
}

void VXTextRenderer::setFontName(std::optional<std::string_view> name, double size) {
    checkFont(this, "setFontName:size:", name, size);
    if (*name == fontName_ && size == fontSize_) return;
    fontName_ = std::string(*name);
    fontSize_ = size;
    boundsValid_ = false;
    flushCache(true);
}

void VXTextRenderer::setBounds(const DyRect& bounds) {
    DyRect r = bounds;
    // Also catches NaN. Normalising before the comparison below means that setting a width of 0
    // twice counts as no change, both being stored as infinity.
    if (!(r.size.width > 0)) r.size.width = kInfinity;
    if (!(r.size.height > 0)) r.size.height = kInfinity;
    if (r == frameRect_) return;
    // Taken before flushCache() clears frame_ and the new rectangle overwrites the old one.
    Ref<TxFrame> previous = frame_;
    const DyRect previousRect = frameRect_;
    frameRect_ = r;
    boundsValid_ = false;
    flushCache(false);
    // Going from an open rectangle A to a measured rectangle B makes A's frame the spare. Going
    // back to A finds it here and makes B's frame the spare in turn, so the two swap without a new
    // layout. If frame_ ends up null, updateCache() lays the text out again.
    if (spareFrame_ && spareRect_ == r)
        frame_ = spareFrame_;
    else if (previous)
        frame_ = TxFrameCreateCopyWithRect(previous.get(), r);  // the same lines in a new place
    // Without a previous frame the old spare stays, still paired with its own rectangle.
    if (previous) {
        spareFrame_ = previous;
        spareRect_ = previousRect;
    }
}

void VXTextRenderer::setKerningShift(double shift) {
    if (shift == kerning_) return;
    kerning_ = shift;
    boundsValid_ = false;
    // Kerning is an input of the framesetter, so the whole layout has to go.
    flushCache(true);
}

void VXTextRenderer::setLeadingOffset(double offset) {
    if (!(offset > 0)) offset = 0;
    if (offset == offset_) return;
    offset_ = offset;
    boundsValid_ = false;
}

void VXTextRenderer::setHorizontalAlignment(int32_t alignment) {
    if (alignment == alignmentH_) return;
    alignmentH_ = alignment;
    boundsValid_ = false;
}

void VXTextRenderer::setVerticalAlignment(int32_t alignment) {
    if (alignment == alignmentV_) return;
    alignmentV_ = alignment;
    boundsValid_ = false;
}

void VXTextRenderer::updateCache() {
    if (!framesetter_) {
        Ref<TxFont> font = fontFor(fontName_, fontSize_, kerning_);
        // Without a font (a size the layer cannot scale to) the text has no lines.
        framesetter_ = TxFramesetterCreate(string_, font.get(), kerning_);
        // An empty text in the default font stands in, so that a frame can still be asked for.
        if (!framesetter_) framesetter_ = TxFramesetterCreate("", TxFontCreateWithName(kDefaultFontName, 12).get(), 0);
        gFramesetters.fetch_add(1, std::memory_order_relaxed);
    }
    // Follows the framesetter step because it needs its result. Each flush that drops the
    // framesetter drops the frame too, so a frame kept here belongs to the current text.
    if (!frame_) {
        frame_ = TxFramesetterCreateFrame(framesetter_.get(), frameRect_, true);
        gFrames.fetch_add(1, std::memory_order_relaxed);
    }
}

TxFrame* VXTextRenderer::frame() {
    updateCache();
    return frame_.get();
}

size_t VXTextRenderer::visibleLineCount() { return TxFrameGetLineCount(frame()); }

KsRange VXTextRenderer::visibleStringRange() { return TxFrameGetVisibleStringRange(frame()); }

DyRect VXTextRenderer::typographicBounds() {
    if (!boundsValid_) {
        bounds_ = TxTextBlockGetTypographicBounds(frame(), txAlignment(alignmentH_), txAlignment(alignmentV_), offset_);
        boundsValid_ = true;
    }
    return bounds_;
}

void VXTextRenderer::drawInContext(DyContext* context) {
    GF_CHECK_ARGUMENT_NOT_NULL(this, "drawInContext:", context);
    TxFrame* laidOut = frame();
    if (TxFrameGetLineCount(laidOut) == 0) return;
    TxTextBlockDraw(laidOut, context, txAlignment(alignmentH_), txAlignment(alignmentV_), offset_);
}

void VXTextRenderer::drawInContextWithColor(DyContext* context, double red, double green, double blue, double alpha) {
    GF_CHECK_ARGUMENT_NOT_NULL(this, "drawInContext:withColorRed:green:blue:alpha:", context);
    // The colour stays set in the context after the call, as nothing here saves or restores it.
    DyContextSetRGBFillColor(context, red, green, blue, alpha);
    drawInContext(context);
}

void VXTextRenderer::drawStringInContext(std::string_view string, DyContext* context, DyPoint point,
                                         std::optional<std::string_view> fontName, double size, int32_t alignment) {
    // There is no renderer to blame in a static call, so errors are reported as coming from a
    // KsString instance.
    const GFReceiver receiver = GFReceiver::instanceOf("KsString");
    const char* selector = "drawInContext:atPoint:withFontName:size:alignement:";
    if (!context) GFThrowException(receiver, selector, KsGenericException, "Argument \"%s\" cannot be null", "context");
    checkFont(receiver, selector, fontName, size);
    if (alignment < 0 || alignment > 2)
        GFThrowException(receiver, selector, KsInternalInconsistencyException, "Inconsistent state");
    // Comes after the checks, so bad arguments raise even when there is nothing to draw.
    if (string.empty()) return;
    // Kerning 0 is part of the key, so a renderer using the same font with another kerning
    // replaces this thread's record.
    Ref<TxFont> font = fontFor(std::string(*fontName), size, 0);
    Ref<TxLine> line = TxLineCreateWithString(string, font.get(), 0);
    if (line) TxLineDrawAtPoint(line.get(), context, point, alignment);
}
