/*
 * Answers questions about a font's glyphs through the HarfBuzz face behind its pango font, and
 * lists the glyphs of a laid-out line. The three font queries share withUnitsFont, which loads the
 * face under the pango lock and hands a callback a HarfBuzz font in font units. For an outline,
 * HarfBuzz then calls the draw functions here, which append scaled elements to a DyPath.
 * TxLineCopyGlyphRuns instead reads runs pango has already shaped, and makes fallback fonts only
 * after it has released the lock.
 */
#include "platform/Tx/TxGlyphOutline.h"

#include <hb.h>

#include "platform/Tx/TxPangoPrivate.h"

namespace {

// Reaches the draw callbacks as their data pointer. It borrows the path and the transform, so it
// serves only for the one hb_font_get_glyph_shape call it is made for.
struct Drawing {
    DyPath* path;
    const DyAffineTransform* transform;
    double scale;  // font units to the font's size
};

void moveTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
    auto* d = static_cast<Drawing*>(data);
    DyPathMoveToPoint(d->path, d->transform, x * d->scale, y * d->scale);
}
void lineTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
    auto* d = static_cast<Drawing*>(data);
    DyPathAddLineToPoint(d->path, d->transform, x * d->scale, y * d->scale);
}
void quadraticTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
    auto* d = static_cast<Drawing*>(data);
    DyPathAddQuadCurveToPoint(d->path, d->transform, cx * d->scale, cy * d->scale, x * d->scale, y * d->scale);
}
void cubicTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y, float x,
             float y, void*) {
    auto* d = static_cast<Drawing*>(data);
    DyPathAddCurveToPoint(d->path, d->transform, c1x * d->scale, c1y * d->scale, c2x * d->scale, c2y * d->scale,
                          x * d->scale, y * d->scale);
}
void closePath(hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) {
    DyPathCloseSubpath(static_cast<Drawing*>(data)->path);
}

hb_draw_funcs_t* drawFunctions() {
    // Built at the first call and kept for the life of the process. It is made immutable because
    // every outline shares it.
    static hb_draw_funcs_t* funcs = [] {
        hb_draw_funcs_t* f = hb_draw_funcs_create();
        hb_draw_funcs_set_move_to_func(f, moveTo, nullptr, nullptr);
        hb_draw_funcs_set_line_to_func(f, lineTo, nullptr, nullptr);
        hb_draw_funcs_set_quadratic_to_func(f, quadraticTo, nullptr, nullptr);
        hb_draw_funcs_set_cubic_to_func(f, cubicTo, nullptr, nullptr);
        hb_draw_funcs_set_close_path_func(f, closePath, nullptr, nullptr);
        hb_draw_funcs_make_immutable(f);
        return f;
    }();
    return funcs;
}

// Runs `use` with a font of the face at its units per em (scale 1 unit = 1), under the pango lock.
template <class F>
void withUnitsFont(const TxFont* font, F&& use) {
    // When a step fails, `use` is not called, so callers set their fallback result beforehand. The
    // mutex is not recursive: `use` must not take the pango lock again, as making a TxFont would.
    if (!font || !font->d || !font->d->description) return;
    std::lock_guard<std::mutex> lock(txPangoLock());
    PangoFont* loaded = pango_context_load_font(txPangoContext(), font->d->description);
    if (!loaded) return;
    hb_font_t* shaped = pango_font_get_hb_font(loaded);
    hb_face_t* face = shaped ? hb_font_get_face(shaped) : nullptr;
    const unsigned upem = face ? hb_face_get_upem(face) : 0;
    if (upem > 0) {
        // A fresh HarfBuzz font has the face's units per em as its scale, whereas pango's own font
        // carries a scale set for its size.
        hb_font_t* units = hb_font_create(face);
        use(units, upem);
        hb_font_destroy(units);
    }
    g_object_unref(loaded);
}

}  // namespace

uint32_t TxFontGetGlyphForCharacter(const TxFont* font, uint32_t character) {
    // Stays 0 if the font cannot be loaded, the same answer as for a character the face lacks.
    hb_codepoint_t glyph = 0;
    withUnitsFont(font, [&](hb_font_t* units, unsigned) {
        if (!hb_font_get_nominal_glyph(units, character, &glyph)) glyph = 0;
    });
    return glyph;
}

Ref<DyPath> TxFontCreatePathForGlyph(const TxFont* font, uint32_t glyph, const DyAffineTransform* transform) {
    if (!font) return nullptr;
    Ref<DyPath> path = DyPathCreateMutable();
    withUnitsFont(font, [&](hb_font_t* units, unsigned upem) {
        // Returning here, or failing to load the font, leaves the path empty rather than null.
        if (glyph >= hb_face_get_glyph_count(hb_font_get_face(units))) return;
        // At size 12 with 1000 units per em the scale is 0.012, so x = 500 becomes 6 before the
        // transform.
        Drawing drawing{path.get(), transform, font->d->size / double(upem)};
        hb_font_get_glyph_shape(units, glyph, drawFunctions(), &drawing);
    });
    return path;
}

std::string TxFontCopyGlyphName(const TxFont* font, uint32_t glyph) {
    char name[64] = {};
    withUnitsFont(font, [&](hb_font_t* units, unsigned) {
        if (!hb_font_get_glyph_name(units, glyph, name, sizeof name)) name[0] = 0;
    });
    // An empty buffer covers both an unnamed glyph and a font that could not be loaded; glyph 7
    // then gives "gid7".
    return name[0] ? std::string(name) : "gid" + std::to_string(glyph);
}

namespace {

// The run's font as a font of this layer: the line's when the face is the line's, otherwise the
// fallback face by its family at the same size. Call with the lock held; the font is made after.
std::string fallbackFamily(PangoFont* font, const TxFont* lineFont) {
    // An empty result tells the caller to keep the line's font. Only families are compared, so
    // another style of the same family counts as the line's font.
    if (!font) return std::string();
    PangoFontDescription* description = pango_font_describe(font);
    const char* family = description ? pango_font_description_get_family(description) : nullptr;
    // Copied before the description that owns the string is freed.
    std::string name = family ? family : "";
    if (description) pango_font_description_free(description);
    return name == TxFontCopyFamilyName(lineFont) ? std::string() : name;
}

}  // namespace

std::vector<TxGlyphRun> TxLineCopyGlyphRuns(const TxLine* line) {
    std::vector<TxGlyphRun> runs;
    if (!line || !line->d || !line->d->line) return runs;
    // Parallel to `runs`: both get one entry per kept run, so index r means the same run in each.
    std::vector<std::string> families;
    {
        std::lock_guard<std::mutex> lock(txPangoLock());
        PangoLayoutLine* first = line->d->line;
        for (GSList* item = first ? first->runs : nullptr; item; item = item->next) {
            const auto* run = static_cast<const PangoGlyphItem*>(item->data);
            if (!run || !run->glyphs || !run->item) continue;
            // The line's font and metrics stand unless the fallback font is made below.
            TxGlyphRun out{line->d->font, line->d->ascent, line->d->descent, {}};
            for (int g = 0; g < run->glyphs->num_glyphs; ++g) {
                const PangoGlyphInfo& info = run->glyphs->glyphs[g];
                // Pango marks empty and missing glyphs with flag bits above any face's indices.
                const uint32_t glyph = info.glyph < kTxNoGlyph ? uint32_t(info.glyph) : kTxNoGlyph;
                // Pango counts in units of 1/PANGO_SCALE, which is 1024: a width of 6144 is an
                // advance of 6.
                out.glyphs.push_back({glyph, double(info.geometry.width) / PANGO_SCALE});
            }
            families.push_back(fallbackFamily(run->item->analysis.font, line->d->font.get()));
            runs.push_back(std::move(out));
        }
    }
    // The lock is released by now because TxFontCreateWithName takes it itself. If the font cannot
    // be made, the run keeps the line's font, ascent and descent together.
    for (size_t r = 0; r < runs.size(); ++r) {
        if (families[r].empty()) continue;
        if (Ref<TxFont> font = TxFontCreateWithName(families[r], TxFontGetSize(line->d->font.get()))) {
            runs[r].ascent = TxFontGetAscent(font.get());
            runs[r].descent = TxFontGetDescent(font.get());
            runs[r].font = font;
        }
    }
    return runs;
}
