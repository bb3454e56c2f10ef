#include "platform/Tx/TxFrame.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/Dy/DyContextCairoPrivate.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Tx/TxPangoPrivate.h"

KS_DEFINE_CLASS(TxLine, KsObject, nullptr)
KS_DEFINE_CLASS(TxFrame, KsObject, nullptr)
KS_DEFINE_CLASS(TxFramesetter, KsObject, nullptr)

class TxFramesetterPrivate {
public:
    std::string text;
    bool ascii = false;  // one byte a character: lengths in UTF-16 code units are byte counts
    Ref<TxFont> font;
    double kerning = 0;
};

class TxFramePrivate {
public:
    DyRect rect;
    bool hanging = false;
    size_t textLength = 0;  // of the framesetter's whole text, in UTF-16 code units
    std::vector<Ref<TxLine>> lines;
    std::vector<DyPoint> origins;
    KsRange visible{0, 0};
};

TxLine::~TxLine() { delete d; }
TxFrame::~TxFrame() { delete d; }
TxFramesetter::~TxFramesetter() { delete d; }

namespace {

// Combining marks kept after one base character, as the stream-safe text format has it: shaping
// a cluster costs the square of its length.
constexpr size_t kMaxNonStarters = 30;

// Pango takes only valid UTF-8; other bytes become U+FFFD. Marks past kMaxNonStarters in a row go.
// Whether the text is ASCII goes to `ascii` when given.
std::string validText(std::string_view text, bool* ascii = nullptr) {
    // ASCII is valid and holds no combining marks.
    const bool plain = KsString::isASCII(text);
    if (ascii) *ascii = plain;
    if (plain) return std::string(text);
    std::string out;
    if (KsString::isValidUTF8(text)) {
        out.assign(text);
    } else {
        gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
        out = valid;
        g_free(valid);
    }
    size_t run = 0, kept = 0;
    bool cut = false;
    for (const char* p = out.data(); p < out.data() + out.size();) {
        const char* next = g_utf8_next_char(p);
        run = g_unichar_combining_class(g_utf8_get_char(p)) != 0 ? run + 1 : 0;
        if (run > kMaxNonStarters) {
            cut = true;
        } else {
            if (cut) std::memmove(out.data() + kept, p, size_t(next - p));
            kept += size_t(next - p);
        }
        p = next;
    }
    out.resize(kept);
    return out;
}

// A paragraph is laid out a piece of this many bytes at a time (more while a piece makes one
// line): breaking a long paragraph costs the square of what is laid out at once.
constexpr size_t kLayoutPiece = 2048;

// The byte after the last whole character of `text` at or before `at`.
size_t characterBoundary(const std::string& text, size_t at) {
    if (at >= text.size()) return text.size();
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Call with the lock held.
PangoLayout* makeLayout(std::string_view text, const TxFont* font, double kerning) {
    PangoLayout* layout = pango_layout_new(txPangoContext());
    pango_layout_set_font_description(layout, font->d->description);
    if (kerning != 0 || std::isnan(kerning)) {
        double k = std::isfinite(kerning) ? std::clamp(kerning, -1e5, 1e5) : 0;
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(int(std::lround(k * PANGO_SCALE))));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    pango_layout_set_text(layout, text.data(), int(text.size()));
    return layout;
}

// The x (in pango units, from the line's start) of the leading edge of the character at byte
// `index` of the layout, as pango_layout_line_index_to_x gives it, when that character is a
// cluster of its own of one byte in a left-to-right run and is a cursor position: then it is the
// sum of the advances before it. False otherwise, and the caller asks pango (which counts the
// characters from the start of the layout to find the cursor positions).
bool leadingEdgeOfSingleByteCluster(PangoLayoutLine* line, int index, int* x) {
    int width = 0;
    for (GSList* l = line->runs; l; l = l->next) {
        auto* run = static_cast<PangoGlyphItem*>(l->data);
        if (!run || !run->item || !run->glyphs) return false;
        const PangoItem* item = run->item;
        const PangoGlyphString* glyphs = run->glyphs;
        if (index < item->offset || index >= item->offset + item->length) {
            for (int g = 0; g < glyphs->num_glyphs; ++g) width += glyphs->glyphs[g].geometry.width;
            continue;
        }
        if (item->analysis.level % 2) return false;
        const int at = index - item->offset;
        int g = 0;
        while (g < glyphs->num_glyphs && glyphs->log_clusters[g] < at) width += glyphs->glyphs[g++].geometry.width;
        if (g == glyphs->num_glyphs || glyphs->log_clusters[g] != at) return false;
        int next = g;
        while (next < glyphs->num_glyphs && glyphs->log_clusters[next] == at) ++next;
        const int clusterEnd = next < glyphs->num_glyphs ? glyphs->log_clusters[next] : item->length;
        if (clusterEnd != at + 1) return false;
        *x = width;
        return true;
    }
    return false;
}

// Width, trailing whitespace and font metrics of a line whose layout and shown line are set; call
// with the lock held. `start` is the byte of the layout's text where the line's own text begins.
void measureLine(TxLinePrivate* d, TxFont* font, size_t start) {
    if (d->line) {
        PangoRectangle logical;
        pango_layout_line_get_extents(d->line, nullptr, &logical);
        d->width = double(logical.width) / PANGO_SCALE + d->zeroedSpace;
    }
    size_t end = d->text.size();
    while (end > 0 && isSpace(d->text[end - 1])) --end;
    if (end < d->text.size() && d->line) {
        int x = 0;
        // After an ASCII character a space or tab is always a cursor position.
        const bool plain = (d->text[end] == ' ' || d->text[end] == '\t') &&
                           (end == 0 || static_cast<unsigned char>(d->text[end - 1]) < 0x80);
        if (!(plain && leadingEdgeOfSingleByteCluster(d->line, int(start + end), &x)))
            pango_layout_line_index_to_x(d->line, int(start + end), FALSE, &x);
        d->trailing = std::max(0.0, d->width - double(x) / PANGO_SCALE);
    }
    d->ascent = font->d->ascent;
    d->descent = font->d->descent;
    d->leading = font->d->leading;
}

// A line of `text` in the font and kerning, still without its layout.
Ref<TxLine> newLine(std::string text, TxFont* font, double kerning, KsRange range) {
    auto* d = new TxLinePrivate;
    Ref<TxLine> line = makeRef<TxLine>(d);
    d->text = std::move(text);
    d->font = font;
    d->kerning = kerning;
    d->range = range;
    return line;
}

// A line over `text` (its own text, without the line break); call with the lock held.
Ref<TxLine> makeLine(std::string text, TxFont* font, double kerning, KsRange range, double justifyWidth = 0) {
    Ref<TxLine> line = newLine(std::move(text), font, kerning, range);
    TxLinePrivate* d = line->d;
    d->layout = makeLayout(d->text, font, kerning);
    if (justifyWidth > 0) {
        pango_layout_set_width(d->layout, int(std::lround(justifyWidth * PANGO_SCALE)));
        pango_layout_set_wrap(d->layout, PANGO_WRAP_WORD);
        pango_layout_set_justify(d->layout, TRUE);
        pango_layout_set_justify_last_line(d->layout, TRUE);
    }
    d->line = pango_layout_get_line_readonly(d->layout, 0);
    measureLine(d, font, 0);
    return line;
}

// The advance of the space at `space` (in the paragraph `text`) shaped alone with `analysis`:
// the same for every space that the font's runs with that analysis end in, so it is shaped once
// and kept by the font. Call with the lock held.
double spaceAdvance(TxFont* font, const char* space, const char* text, const PangoAnalysis& analysis) {
    TxFontPrivate* d = font->d;
    // Extra attributes (letter spacing) would change the shaping, and other blanks have advances
    // of their own: those are shaped each time.
    const bool keeps = *space == ' ' && analysis.font && !analysis.extra_attrs;
    const size_t made = std::min(d->spaceAdvanceCount, TxFontPrivate::kMaxSpaceAdvances);
    for (size_t i = 0; keeps && i < made; ++i) {
        TxFontPrivate::SpaceAdvance& e = d->spaceAdvances[i];
        if (e.font != analysis.font || e.script != PangoScript(analysis.script) || e.language != analysis.language ||
            e.level != analysis.level || e.gravity != analysis.gravity || e.flags != analysis.flags)
            continue;
        GObject* held = static_cast<GObject*>(g_weak_ref_get(&e.alive));
        if (!held) continue;
        g_object_unref(held);  // the run's analysis holds the font too
        return e.advance;
    }
    PangoGlyphString* alone = pango_glyph_string_new();
    pango_shape_full(space, 1, text, -1, &analysis, alone);
    const double advance = double(pango_glyph_string_get_width(alone)) / PANGO_SCALE;
    pango_glyph_string_free(alone);
    if (keeps) {
        TxFontPrivate::SpaceAdvance& e = d->spaceAdvances[d->spaceAdvanceCount++ % TxFontPrivate::kMaxSpaceAdvances];
        if (d->spaceAdvanceCount > TxFontPrivate::kMaxSpaceAdvances)
            g_weak_ref_set(&e.alive, analysis.font);
        else
            g_weak_ref_init(&e.alive, analysis.font);
        e.font = analysis.font;
        e.script = PangoScript(analysis.script);
        e.language = analysis.language;
        e.level = analysis.level;
        e.gravity = analysis.gravity;
        e.flags = analysis.flags;
        e.advance = advance;
    }
    return advance;
}

// Whether line `index` of `layout` shows as its text laid out alone, and the advance its final
// space then has alone (line breaking gives a space that ends a wrapped line no width), in
// `zeroedSpace`. A wrapped line that ends otherwise than in a space (a word broken inside, which
// gains a hyphen, or a tab, which keeps no tab stop) does not, nor does a line with right-to-left
// text. The advance is found only given the font of the layout (lines that are laid out alone
// need none). Call with the lock held.
bool showsAsAlone(PangoLayout* layout, GSList* at, TxFont* font, double* zeroedSpace) {
    *zeroedSpace = 0;
    auto* line = static_cast<PangoLayoutLine*>(at->data);
    // Alone a line takes its direction from its own text, in the paragraph from the paragraph's:
    // only left-to-right lines without right-to-left runs are the same either way.
    if (line->resolved_dir != PANGO_DIRECTION_LTR) return false;
    for (GSList* l = line->runs; l; l = l->next) {
        auto* run = static_cast<PangoGlyphItem*>(l->data);
        if (run && run->item && run->item->analysis.level != 0) return false;
    }
    const bool wrapped = at->next && !static_cast<PangoLayoutLine*>(at->next->data)->is_paragraph_start;
    if (!wrapped) return true;
    if (line->length <= 0) return false;
    const char* text = pango_layout_get_text(layout);
    const char* lineEnd = text + line->start_index + line->length;
    if (lineEnd[-1] != ' ') return false;
    const int lastIndex = int(lineEnd - 1 - text);
    for (GSList* l = line->runs; l; l = l->next) {
        auto* run = static_cast<PangoGlyphItem*>(l->data);
        if (!run || !run->item || lastIndex < run->item->offset || lastIndex >= run->item->offset + run->item->length)
            continue;
        for (int g = 0; g < run->glyphs->num_glyphs; ++g) {
            const PangoGlyphInfo& info = run->glyphs->glyphs[g];
            if (run->item->offset + run->glyphs->log_clusters[g] != lastIndex) continue;
            if (info.glyph != PANGO_GLYPH_EMPTY || info.geometry.width != 0) return true;
            if (font) *zeroedSpace = spaceAdvance(font, lineEnd - 1, text, run->item->analysis);
            return true;
        }
    }
    return false;
}

// A line of a paragraph's layout, shown as laid out there (`text` is its own text, without the
// line break, starting at byte `start` of the layout's); call with the lock held.
Ref<TxLine> makeLineOfLayout(PangoLayout* layout, PangoLayoutLine* shown, double zeroedSpace, size_t start,
                             std::string text, TxFont* font, double kerning, KsRange range) {
    Ref<TxLine> line = newLine(std::move(text), font, kerning, range);
    TxLinePrivate* d = line->d;
    d->layout = layout;
    g_object_ref(layout);
    d->line = shown;
    d->zeroedSpace = zeroedSpace;
    measureLine(d, font, start);
    return line;
}

}  // namespace

Ref<TxLine> TxLineCreateWithString(std::string_view text, TxFont* font, double kerning) {
    if (!font) return nullptr;
    std::string valid = validText(text);
    std::string shown = valid;
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    std::replace(shown.begin(), shown.end(), '\r', ' ');
    std::lock_guard<std::mutex> hold(txPangoLock());
    return makeLine(shown, font, kerning, KsRange{0, KsString::length(valid)});
}

double TxLineGetTypographicBounds(const TxLine* line, double* ascent, double* descent, double* leading) {
    if (ascent) *ascent = line ? line->d->ascent : 0;
    if (descent) *descent = line ? line->d->descent : 0;
    if (leading) *leading = line ? line->d->leading : 0;
    return line ? line->d->width : 0;
}

double TxLineGetTrailingWhitespaceWidth(const TxLine* line) { return line ? line->d->trailing : 0; }

KsRange TxLineGetStringRange(const TxLine* line) { return line ? line->d->range : KsRange{0, 0}; }

Ref<TxLine> TxLineCreateJustifiedLine(const TxLine* line, double factor, double width) {
    if (!line || !std::isfinite(width) || width <= 0 || !std::isfinite(factor)) return nullptr;
    double natural = line->d->width - line->d->trailing;
    if (natural > width) return nullptr;
    factor = std::clamp(factor, 0.0, 1.0);
    double target = natural + (width - natural) * factor;
    std::string text = line->d->text;
    while (!text.empty() && isSpace(text.back())) text.pop_back();
    std::lock_guard<std::mutex> hold(txPangoLock());
    Ref<TxLine> copy = makeLine(text, line->d->font.get(), line->d->kerning, line->d->range, target);
    // A layout that still wraps (a word wider than the target) is no justified copy.
    if (pango_layout_get_line_count(copy->d->layout) != 1) return nullptr;
    return copy;
}

double TxLineGetPenOffsetForFlush(const TxLine* line, double flushFactor, double width) {
    if (!line || !std::isfinite(width) || !std::isfinite(flushFactor)) return 0;
    double natural = line->d->width - line->d->trailing;
    return std::max(0.0, (width - natural) * std::clamp(flushFactor, 0.0, 1.0));
}

void TxLineDraw(const TxLine* line, DyContext* context, DyPoint origin) { TxLinesDraw(&line, &origin, 1, context); }

namespace {

std::atomic<uint64_t> gSharedDraws{0}, gSeparateDraws{0};
std::atomic<bool> gMayShareTransform{true};

// A multiple of 2^-32 no larger than 2^18: sums of a few such numbers and of pango's glyph
// positions (multiples of 2^-10) hold every bit in a double. Font metrics of sizes read as
// single-precision floats and pen offsets of pango widths are on it.
bool onFineGrid(double v) {
    const double scaled = std::ldexp(v, 32);
    return std::fabs(v) <= 0x1p18 && scaled == std::trunc(scaled);
}

bool isUnitEntry(double v) { return v == 0 || v == 1 || v == -1; }

// Whether drawing every line under one transform, each from its origin, puts each glyph where a
// transform of its own at the line's origin would, to the bit: true when the user-to-device
// arithmetic is exact either way (a transform of unit entries, translations and origins on the
// fine grid), so that the sums cannot round differently. Cairo turns the line's start into device
// fixed point and back and pango adds the glyph positions to it; both orders give the same
// numbers only when no step rounds.
bool linesShareTransform(cairo_t* cr, const TxLine* const* lines, const DyPoint* origins, size_t count) {
    if (!gMayShareTransform.load(std::memory_order_relaxed)) return false;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (!isUnitEntry(m.xx) || !isUnitEntry(m.xy) || !isUnitEntry(m.yx) || !isUnitEntry(m.yy) || !onFineGrid(m.x0) ||
        !onFineGrid(m.y0))
        return false;
    cairo_surface_t* target = cairo_get_target(cr);
    double sx = 1, sy = 1, dx = 0, dy = 0;
    cairo_surface_get_device_scale(target, &sx, &sy);
    cairo_surface_get_device_offset(target, &dx, &dy);
    if (sx != 1 || sy != 1 || !onFineGrid(dx) || !onFineGrid(dy)) return false;
    for (size_t i = 0; i < count; ++i)
        if (lines[i] && (!onFineGrid(origins[i].x) || !onFineGrid(origins[i].y))) return false;
    return true;
}

// Makes cairo's scaled font for the first run's font under the current transform the context's
// own: pango sets its font for every run inside a save and restore, and finding that font already
// in place spares cairo looking it up in its font map run after run. Call with the lock held.
void holdScaledFontOfFirstRun(cairo_t* cr, const TxLine* const* lines, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        PangoLayoutLine* l = lines[i] ? lines[i]->d->line : nullptr;
        auto* run = l && l->runs ? static_cast<PangoGlyphItem*>(l->runs->data) : nullptr;
        if (!run || !run->item) continue;
        PangoFont* font = run->item->analysis.font;
        if (!font || !PANGO_IS_CAIRO_FONT(font)) return;
        cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
        if (!scaled || cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) return;
        cairo_set_scaled_font(cr, scaled);
        cairo_get_scaled_font(cr);  // made now for the current transform
        return;
    }
}

// Call with the lock held.
void drawLine(cairo_t* cr, PangoLayoutLine* line, bool shapes) {
    if (shapes) {
        pango_cairo_layout_line_path(cr, line);
        cairo_fill(cr);
    } else {
        pango_cairo_show_layout_line(cr, line);
    }
}

}  // namespace

void TxLinesDraw(const TxLine* const* lines, const DyPoint* origins, size_t count, DyContext* context) {
    if (!lines || !origins || !context || count == 0) return;
    dyContextDrawWithCairo(context, [&](void* cairoContext) {
        auto* cr = static_cast<cairo_t*>(cairoContext);
        // Glyphs take their antialiasing from the font options, not from the context: a context
        // that draws without antialiasing gets the outlines filled as shapes instead.
        const bool shapes = cairo_get_antialias(cr) == CAIRO_ANTIALIAS_NONE;
        // One transform for all lines where that draws the same pixels: cairo then keeps the
        // scaled font it found for the first line instead of looking it up again for each.
        const bool shared = linesShareTransform(cr, lines, origins, count);
        (shared ? gSharedDraws : gSeparateDraws).fetch_add(1, std::memory_order_relaxed);
        if (shared) cairo_scale(cr, 1, -1);  // glyphs upright in y-up user space
        std::lock_guard<std::mutex> hold(txPangoLock());
        if (shared) holdScaledFontOfFirstRun(cr, lines, count);
        for (size_t i = 0; i < count; ++i) {
            const TxLine* line = lines[i];
            const DyPoint origin = origins[i];
            if (!line || !std::isfinite(origin.x) || !std::isfinite(origin.y)) continue;
            PangoLayoutLine* l = line->d->line;
            if (!l) continue;
            if (shared) {
                cairo_move_to(cr, origin.x, -origin.y);
                drawLine(cr, l, shapes);
                continue;
            }
            cairo_save(cr);
            cairo_translate(cr, origin.x, origin.y);
            cairo_scale(cr, 1, -1);
            cairo_move_to(cr, 0, 0);
            drawLine(cr, l, shapes);
            cairo_restore(cr);
        }
    });
}

detail::TxLinesDrawCounts detail::TxLinesDrawCountsForTesting() { return {gSharedDraws.load(), gSeparateDraws.load()}; }

void detail::TxSetLinesShareTransformForTesting(bool allowed) { gMayShareTransform.store(allowed); }

Ref<TxFramesetter> TxFramesetterCreate(std::string_view text, TxFont* font, double kerning) {
    if (!font) return nullptr;
    auto* d = new TxFramesetterPrivate;
    d->text = validText(text, &d->ascii);
    d->font = font;
    d->kerning = kerning;
    return makeRef<TxFramesetter>(d);
}

Ref<TxFrame> TxFramesetterCreateFrame(const TxFramesetter* fs, DyRect rect, bool hangingDescenders) {
    if (!fs || std::isnan(rect.origin.x) || std::isnan(rect.origin.y) || std::isnan(rect.size.width) ||
        std::isnan(rect.size.height))
        return nullptr;
    auto* d = new TxFramePrivate;
    Ref<TxFrame> frame = makeRef<TxFrame>(d);
    d->rect = rect;
    d->hanging = hangingDescenders;
    const std::string& text = fs->d->text;
    const bool ascii = fs->d->ascii;
    auto lengthOf = [&](size_t start, size_t bytes) {
        return ascii ? bytes : KsString::length(std::string_view(text).substr(start, bytes));
    };
    d->textLength = lengthOf(0, text.size());
    if (text.empty()) return frame;
    double width = rect.size.width, height = rect.size.height;
    bool wraps = std::isfinite(width) && width > 0 && width * PANGO_SCALE < double(G_MAXINT);
    double top = rect.origin.y + (std::isfinite(height) ? height : 0);

    TxFont* font = fs->d->font.get();
    // Every line is as tall as the font: the lines that fit are known before any is laid out.
    size_t fitting = SIZE_MAX;
    if (std::isfinite(height)) {
        const double first = font->d->ascent + (hangingDescenders ? 0 : font->d->descent);
        const double step = font->d->ascent + font->d->descent + font->d->leading;
        fitting = first > height + 1e-9 ? 0
                  : step > 0            ? size_t(std::min(1e15, std::floor((height + 1e-9 - first) / step) + 1))
                                        : SIZE_MAX;
    }

    std::lock_guard<std::mutex> hold(txPangoLock());
    // The lines' byte starts and lengths, one more than fit when there are more (where the visible
    // text ends), each with the layout it was broken in and its line there. Lines of one paragraph
    // break alike whatever follows the paragraph, and the lines of a piece but its last alike
    // whatever follows the piece.
    struct Span {
        size_t start, length;
        PangoLayout* layout;  // null for the empty line after a closing line break
        PangoLayoutLine* line;
        size_t layoutStart;  // the byte of the text where the layout's text begins
        bool alone;          // the line shows as its text laid out alone
        double zeroedSpace;
    };
    std::vector<Span> spans;
    std::vector<PangoLayout*> layouts;
    auto unref = KsScopeExit([&] {
        for (PangoLayout* layout : layouts) g_object_unref(layout);
    });
    // Letter spacing also pads the space that line breaking empties: such lines are laid out alone.
    const bool fromParagraph = fs->d->kerning == 0;
    size_t at = 0;
    while (at < text.size() && (fitting == SIZE_MAX || spans.size() <= fitting)) {
        size_t end = size_t(
            std::find_if(text.begin() + std::ptrdiff_t(at), text.end(), [](char c) { return c == '\n' || c == '\r'; }) -
            text.begin());
        if (end < text.size()) end += text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        size_t piece = kLayoutPiece;
        while (true) {
            const size_t to = end - at <= piece ? end : std::max(at + 1, characterBoundary(text, at + piece));
            PangoLayout* layout = makeLayout(std::string_view(text).substr(at, to - at), font, fs->d->kerning);
            layouts.push_back(layout);
            if (wraps) {
                pango_layout_set_width(layout, int(std::lround(width * PANGO_SCALE)));
                pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
            }
            // The piece's lines go after those found before, from `first` on.
            const size_t first = spans.size();
            for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
                auto* line = static_cast<PangoLayoutLine*>(l->data);
                if (line->length == 0 && spans.size() > first) continue;  // after a closing line break
                double zeroed = 0;
                const bool alone = showsAsAlone(layout, l, fromParagraph ? font : nullptr, &zeroed);
                spans.push_back(
                    {at + size_t(line->start_index), size_t(line->length), layout, line, at, alone, zeroed});
            }
            if (to == end) {
                at = end;
                break;
            }
            if (spans.size() - first < 2 || spans.back().start <= at) {
                spans.resize(first);
                piece *= 2;
                continue;
            }
            // The piece's last line may break otherwise with the text after it: laid out again.
            at = spans.back().start;
            spans.pop_back();
            if (fitting != SIZE_MAX && spans.size() > fitting) break;
        }
    }
    // A closing line break opens one more, empty line.
    if (at >= text.size() && (text.back() == '\n' || text.back() == '\r'))
        spans.push_back({text.size(), 0, nullptr, nullptr, text.size(), false, 0});

    double used = 0;
    size_t from = 0;
    d->lines.reserve(std::min(spans.size(), fitting));
    d->origins.reserve(std::min(spans.size(), fitting));
    for (size_t i = 0; i < spans.size() && i < fitting; ++i) {
        size_t start = spans[i].start;
        size_t next = i + 1 < spans.size() ? spans[i + 1].start : text.size();
        std::string shown = text.substr(start, spans[i].length);
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
        double need = used + font->d->ascent + (hangingDescenders ? 0 : font->d->descent);
        if (std::isfinite(height) && need > height + 1e-9) break;
        size_t length = lengthOf(start, next - start);
        Ref<TxLine> line =
            fromParagraph && spans[i].alone
                ? makeLineOfLayout(spans[i].layout, spans[i].line, spans[i].zeroedSpace, start - spans[i].layoutStart,
                                   std::move(shown), font, fs->d->kerning, KsRange{from, length})
                : makeLine(std::move(shown), font, fs->d->kerning, KsRange{from, length});
        d->origins.push_back(DyPoint{rect.origin.x, top - used - line->d->ascent});
        used += line->d->ascent + line->d->descent + line->d->leading;
        d->lines.push_back(line);
        from += length;
    }
    d->visible = KsRange{0, from};
    return frame;
}

Ref<TxFrame> TxFrameCreateCopyWithRect(const TxFrame* frame, DyRect rect) {
    if (!frame || std::isnan(rect.origin.x) || std::isnan(rect.origin.y) || std::isnan(rect.size.height))
        return nullptr;
    const TxFramePrivate* old = frame->d;
    // The lines break as before only at the same width, and the copy holds them all only when the
    // original did.
    if (!(rect.size.width == old->rect.size.width) || old->visible.length != old->textLength) return nullptr;
    double height = rect.size.height, used = 0;
    for (const Ref<TxLine>& line : old->lines) {
        double need = used + line->d->ascent + (old->hanging ? 0 : line->d->descent);
        if (std::isfinite(height) && need > height + 1e-9) return nullptr;
        used += line->d->ascent + line->d->descent + line->d->leading;
    }
    auto* d = new TxFramePrivate(*old);
    Ref<TxFrame> copy = makeRef<TxFrame>(d);
    d->rect = rect;
    double top = rect.origin.y + (std::isfinite(height) ? height : 0);
    used = 0;
    for (size_t i = 0; i < d->lines.size(); ++i) {
        d->origins[i] = DyPoint{rect.origin.x, top - used - d->lines[i]->d->ascent};
        used += d->lines[i]->d->ascent + d->lines[i]->d->descent + d->lines[i]->d->leading;
    }
    return copy;
}

size_t TxFrameGetLineCount(const TxFrame* f) { return f ? f->d->lines.size() : 0; }
TxLine* TxFrameGetLineAtIndex(const TxFrame* f, size_t i) {
    return f && i < f->d->lines.size() ? f->d->lines[i].get() : nullptr;
}
DyPoint TxFrameGetLineOrigin(const TxFrame* f, size_t i) {
    return f && i < f->d->origins.size() ? f->d->origins[i] : DyPoint{0, 0};
}
KsRange TxFrameGetVisibleStringRange(const TxFrame* f) { return f ? f->d->visible : KsRange{0, 0}; }
DyRect TxFrameGetRect(const TxFrame* f) { return f ? f->d->rect : DyRect{}; }
