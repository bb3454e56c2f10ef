/*
 * Measures and draws strings with pango, offers a fixed-advance measurer that needs no font, and
 * lists installed fonts through fontconfig. Pango measuring and drawing both get their font from
 * fontOf and then take the pango lock to build a layout. Fonts, string sizes and one-line layouts
 * are cached in maps that are emptied whole once they reach a limit. TxCurrentTextMeasurer picks
 * between the pango measurer and an installed one.
 */
#include "platform/Tx/TxTextMeasurer.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/Dy/DyContextCairoPrivate.h"
#include "platform/Tx/TxPangoPrivate.h"

namespace {

// Null means the pango measurer is in use. The pointer is not owned, so an installed measurer must
// outlive its use.
std::atomic<const TxTextMeasurer*> gInstalled{nullptr};

// Made before the pango lock is taken (fonts take it themselves).
// The fonts made for attributes, kept by name and size: drawing and measuring ask for the same few
// fonts over and over, and each new font looks its name up in the font configuration.
Ref<TxFont> fontOf(const TxTextAttributes& a) {
    // A size that is zero, negative or not finite becomes 12, and large ones are capped, so the
    // key below is built from the size really used.
    const double size = std::isfinite(a.fontSize) && a.fontSize > 0 ? std::min(a.fontSize, kTxMaximumFontSize) : 12.0;
    static std::mutex lock;
    static std::unordered_map<std::string, Ref<TxFont>> fonts;
    std::string key = a.fontName;
    key += '\0';
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    {
        std::lock_guard<std::mutex> hold(lock);
        // The lock is dropped between this look-up and the insertion, so that no other lock is
        // taken under it. Two threads may therefore make the same font; emplace keeps the first,
        // and the other thread returns its own.
        if (auto it = fonts.find(key); it != fonts.end()) return it->second;
    }
    Ref<TxFont> font = TxFontCreateWithName(a.fontName, size);
    std::lock_guard<std::mutex> hold(lock);
    // Fonts still in use survive the clearing through the references their users hold.
    if (fonts.size() >= 256) fonts.clear();
    // A failed look-up is not remembered, so the next call tries again.
    if (font) fonts.emplace(std::move(key), font);
    return font;
}

// Call with the pango lock held; the layout belongs to the caller.
PangoLayout* makeLayout(PangoContext* context, std::string_view text, const TxFont* font) {
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font->d->description);
    // Pango copies the text, and the explicit length means the view needs no terminating zero.
    pango_layout_set_text(layout, text.data(), int(text.size()));
    return layout;
}

DySize logicalSize(PangoLayout* layout) {
    PangoRectangle logical;
    // The logical extents, unlike the ink extents, include blanks and the full line height, so a
    // string of spaces still has a size.
    pango_layout_get_extents(layout, nullptr, &logical);
    return DySize{double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE};
}

size_t codePoints(std::string_view s) {
    size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "é", bytes C3 A9, counts as
    // one.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

DySize TxPangoTextMeasurer::sizeOfString(std::string_view text, const TxTextAttributes& a) const {
    static std::mutex cacheLock;
    static std::unordered_map<std::string, DySize> cache;
    // The key holds the size's bytes (formatting it would cost more than the look-up); the buffer
    // is kept, so a hit allocates nothing.
    thread_local std::string key;
    // Name, size and text are all that affect the result; the colour is left out, so differently
    // coloured strings share an entry.
    key.assign(a.fontName);
    key += '\0';
    key.append(reinterpret_cast<const char*>(&a.fontSize), sizeof a.fontSize);
    key += '\0';
    key += text;
    {
        std::lock_guard<std::mutex> hold(cacheLock);
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    // Copied rather than moved, so that the thread's buffer keeps its capacity for the next
    // look-up.
    std::string missed = key;
    DySize size;
    {
        // The font comes first because making it takes the pango lock. The cache lock is free
        // during the layout, so other threads' hits need not wait; if two threads measure the same
        // text, the first entry stays.
        Ref<TxFont> font = fontOf(a);
        std::lock_guard<std::mutex> hold(txPangoLock());
        PangoLayout* layout = makeLayout(txPangoContext(), text, font.get());
        size = logicalSize(layout);
        g_object_unref(layout);
    }
    std::lock_guard<std::mutex> hold(cacheLock);
    if (cache.size() > 65536) cache.clear();
    cache.emplace(std::move(missed), size);
    return size;
}

DySize TxPangoTextMeasurer::sizeOfLines(std::string_view text, const TxTextAttributes& a, DySize size) const {
    Ref<TxFont> font = fontOf(a);
    std::lock_guard<std::mutex> hold(txPangoLock());
    PangoLayout* layout = makeLayout(txPangoContext(), text, font.get());
    // Without a finite positive width the layout stays unwrapped and breaks only at the text's own
    // line breaks. The height of `size` plays no part.
    if (std::isfinite(size.width) && size.width > 0) pango_layout_set_width(layout, int(size.width * PANGO_SCALE));
    // Lines break between words, and inside a word only when it does not fit a line by itself.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    DySize result = logicalSize(layout);
    g_object_unref(layout);
    return result;
}

DySize TxFixedAdvanceTextMeasurer::sizeOfString(std::string_view text, const TxTextAttributes& a) const {
    // The text counts as one line whatever it holds; a line feed adds an advance like any other
    // character.
    return DySize{double(codePoints(text)) * advance_ * a.fontSize, lineHeight_ * a.fontSize};
}

DySize TxFixedAdvanceTextMeasurer::sizeOfLines(std::string_view text, const TxTextAttributes& a, DySize size) const {
    const double step = advance_ * a.fontSize;
    // A width of 52 with a step of 5 allows 10 characters. The minimum of 1 keeps the breaking
    // loop moving when the width is below one step; SIZE_MAX stands for no limit.
    const size_t perLine = step > 0 && std::isfinite(size.width) && size.width > 0
                               ? std::max<size_t>(1, size_t(std::floor(size.width / step)))
                               : SIZE_MAX;
    size_t lines = 0, widest = 0;
    size_t start = 0;
    // The comparison includes the end of the text, so a final line feed opens one more empty line:
    // "a\n" counts two lines and an empty text one.
    while (start <= text.size()) {
        size_t newline = text.find('\n', start);
        std::string_view paragraph =
            text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
        // Break the paragraph into lines of at most perLine characters, at blanks where possible.
        std::vector<size_t> cps;
        // Byte offsets of the characters' first bytes. Breaking by index into this list never cuts
        // a UTF-8 sequence.
        for (size_t i = 0; i < paragraph.size(); ++i)
            if ((static_cast<unsigned char>(paragraph[i]) & 0xC0) != 0x80) cps.push_back(i);
        size_t n = cps.size(), at = 0;
        if (n == 0) ++lines;
        while (at < n) {
            size_t take = std::min(perLine, n - at);
            if (at + take < n) {
                // The search starts one character past the limit, so a word that exactly fills the
                // line stays whole. "hello world" with 5 per line finds the blank at 5, takes 6
                // characters and shows 5; "world" follows on the second line. If no blank is
                // found, the word is cut at the limit.
                size_t blank = take;
                while (blank > 0 && paragraph[cps[at + blank]] != ' ') --blank;
                if (blank > 0) take = blank + 1;
            }
            // Blanks at the end of a line are consumed but do not widen the block.
            size_t shown = take;
            while (shown > 0 && paragraph[cps[at + shown - 1]] == ' ') --shown;
            widest = std::max(widest, shown);
            at += take;
            ++lines;
        }
        if (newline == std::string_view::npos) break;
        start = newline + 1;
    }
    return DySize{double(widest) * step, double(lines) * lineHeight_ * a.fontSize};
}

const TxTextMeasurer& TxCurrentTextMeasurer() {
    // Built at the first call and never destroyed before exit, so the returned reference stays
    // good.
    static const TxPangoTextMeasurer pango;
    const TxTextMeasurer* installed = gInstalled.load();
    return installed ? *installed : pango;
}

// Returns the measurer installed before, which lets a caller put it back later; passing null
// returns to pango.
const TxTextMeasurer* TxSetTextMeasurer(const TxTextMeasurer* measurer) { return gInstalled.exchange(measurer); }

namespace {

// A one-line layout of `text` in `font`, laid out once and kept for the next draws of the same
// text (labels are drawn again at every redraw); the caller holds the pango lock and releases its
// reference. The layouts share the one pango context, whose settings never change.
PangoLayout* lineLayout(std::string_view text, const TxFont* font) {
    struct Key {
        // Compared by address, so two font objects of the same name and size have separate
        // entries.
        const TxFont* font;
        std::string text;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        size_t operator()(const Key& k) const {
            return std::hash<std::string>()(k.text) ^ (std::hash<const void*>()(k.font) * 31);
        }
    };
    struct Layouts {
        // The fonts are held too, so that a key's font is never another font at the same address.
        std::unordered_map<Key, std::pair<PangoLayout*, Ref<TxFont>>, Hash> map;
        ~Layouts() { clear(); }
        void clear() {
            // Drops only the map's reference; a layout that a caller still holds lives on.
            for (auto& [key, entry] : map) g_object_unref(entry.first);
            map.clear();
        }
    };
    // Has no lock of its own: the pango lock the caller holds guards the map as well.
    static Layouts layouts;
    Key key{font, std::string(text)};
    // A hit adds a reference for the caller. On a miss the caller gets the one from
    // pango_layout_new and the map takes a second, so both paths end in one g_object_unref.
    if (auto it = layouts.map.find(key); it != layouts.map.end()) return PANGO_LAYOUT(g_object_ref(it->second.first));
    if (layouts.map.size() >= 4096) layouts.clear();
    PangoLayout* layout = makeLayout(txPangoContext(), text, font);
    layouts.map.emplace(std::move(key),
                        std::make_pair(PANGO_LAYOUT(g_object_ref(layout)), Ref<TxFont>(const_cast<TxFont*>(font))));
    return layout;
}

void drawLayout(DyContext* context, std::string_view text, const TxTextAttributes& a, DyRect rect, bool wraps) {
    if (!context || text.empty()) return;
    // Must come before the pango lock is taken in the callback, since making a font takes that
    // lock.
    Ref<TxFont> font = fontOf(a);
    dyContextDrawWithCairo(context, [&](void* c) {
        auto* cr = static_cast<cairo_t*>(c);
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        if (wraps) {
            // The clip is set before the origin moves and the axis flips, while the rectangle's
            // coordinates still apply.
            cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
            cairo_clip(cr);
        }
        // Lay out top-down: where y runs up, mirror around the top edge.
        const bool up = m.yy < 0;
        // For y up, a rectangle at y = 10 with height 50 puts the layout's origin at 60, and the
        // flip makes its lines run down from there. TxDrawString passes a zero height, so its
        // point is the top either way.
        cairo_translate(cr, rect.origin.x, up ? rect.origin.y + rect.size.height : rect.origin.y);
        if (up) cairo_scale(cr, 1, -1);
        std::lock_guard<std::mutex> hold(txPangoLock());
        // Wrapped text gets a layout of its own because its width and wrap mode are set next;
        // doing that to a cached layout would change later draws.
        PangoLayout* layout = wraps ? makeLayout(txPangoContext(), text, font.get()) : lineLayout(text, font.get());
        if (wraps) {
            pango_layout_set_width(layout, int(std::max(1.0, rect.size.width) * PANGO_SCALE));
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        }
        cairo_set_source_rgba(cr, a.rgba[0], a.rgba[1], a.rgba[2], a.rgba[3]);
        cairo_move_to(cr, 0, 0);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    });
}

}  // namespace

void TxDrawString(DyContext* context, std::string_view text, const TxTextAttributes& a, DyPoint topLeft) {
    drawLayout(context, text, a, DyRect{topLeft, DySize{0, 0}}, false);
}

void TxDrawLinesInRect(DyContext* context, std::string_view text, const TxTextAttributes& a, DyRect rect) {
    // Written as a negated test so that a NaN width or height is turned away too.
    if (!(rect.size.width > 0 && rect.size.height > 0)) return;
    drawLayout(context, text, a, rect, true);
}

std::vector<std::string> TxCopyFontFamilyNames() {
    // The set drops repeats, as each style of a family is listed separately, and leaves the names
    // sorted by bytes.
    std::set<std::string> names;
    // An empty pattern matches every font, and the null configuration below selects fontconfig's
    // current one.
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    if (FcFontSet* set = FcFontList(nullptr, pattern, objects)) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* family = nullptr;
            // Takes the first family name of each font. The string belongs to the font set, so it
            // is copied before the set is destroyed.
            if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family)
                names.insert(reinterpret_cast<const char*>(family));
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return {names.begin(), names.end()};
}

std::vector<TxFontFamilyMember> TxCopyFontFamilyMembers(std::string_view family) {
    std::vector<TxFontFamilyMember> members;
    // A view need not end in a zero byte, which fontconfig's string calls rely on.
    std::string name(family);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_STYLE, nullptr);
    if (FcFontSet* set = FcFontList(nullptr, pattern, objects)) {
        for (int i = 0; i < set->nfont; ++i) {
            // Both stay null when the font lacks the property: without a PostScript name the font
            // is skipped, without a style it gets an empty one.
            FcChar8 *ps = nullptr, *style = nullptr;
            FcPatternGetString(set->fonts[i], FC_POSTSCRIPT_NAME, 0, &ps);
            FcPatternGetString(set->fonts[i], FC_STYLE, 0, &style);
            if (!ps) continue;
            members.push_back({reinterpret_cast<const char*>(ps), style ? reinterpret_cast<const char*>(style) : ""});
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    // Sorting must precede the removal of repeats, since std::unique compares only neighbours.
    // Which style survives among equal names is not fixed, as std::sort does not keep their order.
    std::sort(members.begin(), members.end(), [](const TxFontFamilyMember& x, const TxFontFamilyMember& y) {
        return x.postScriptName < y.postScriptName;
    });
    members.erase(std::unique(members.begin(), members.end(),
                              [](const TxFontFamilyMember& x, const TxFontFamilyMember& y) {
                                  return x.postScriptName == y.postScriptName;
                              }),
                  members.end());
    return members;
}
