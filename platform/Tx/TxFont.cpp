#include "platform/Tx/TxFont.h"

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <set>

#include "platform/Sys/SysLog.h"
#include "platform/Tx/TxPangoPrivate.h"

KS_DEFINE_CLASS(TxFont, KsObject, nullptr)

TxFont::~TxFont() { delete d; }

TxFontPrivate::~TxFontPrivate() {
    if (description) pango_font_description_free(description);
    for (size_t i = 0; i < std::min(spaceAdvanceCount, kMaxSpaceAdvances); ++i)
        g_weak_ref_clear(&spaceAdvances[i].alive);
}

std::mutex& txPangoLock() {
    static std::mutex lock;
    return lock;
}

PangoContext* txPangoContext() {
    static PangoContext* context = [] {
        PangoFontMap* map = pango_cairo_font_map_new();
        PangoContext* c = pango_font_map_create_context(map);
        g_object_unref(map);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(c, options);
        cairo_font_options_destroy(options);
        pango_context_set_round_glyph_positions(c, FALSE);
        return c;
    }();
    return context;
}

namespace {

std::string patternString(FcPattern* p, const char* object) {
    FcChar8* v = nullptr;
    if (FcPatternGetString(p, object, 0, &v) == FcResultMatch && v) return reinterpret_cast<const char*>(v);
    return {};
}

bool sameName(const std::string& a, const std::string& b) {
    return FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(a.c_str()),
                              reinterpret_cast<const FcChar8*>(b.c_str())) == 0;
}

// The installed face whose PostScript name is exactly `name`, or null.
FcPattern* findByPostScriptName(const std::string& name) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_STYLE, FC_WEIGHT, FC_SLANT, FC_WIDTH,
                                            FC_POSTSCRIPT_NAME, FC_FULLNAME, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    FcPattern* found = nullptr;
    if (set) {
        for (int i = 0; i < set->nfont && !found; ++i)
            if (patternString(set->fonts[i], FC_POSTSCRIPT_NAME) == name) {
                found = set->fonts[i];
                FcPatternReference(found);
            }
        FcFontSetDestroy(set);
    }
    return found;
}

// "Family-Style" (or "Family") through fontconfig's substitution; null when the face found is only
// a generic default rather than the family or one of its aliases.
FcPattern* findByFamilyAndStyle(const std::string& name) {
    size_t dash = name.rfind('-');
    std::string family = dash == std::string::npos ? name : name.substr(0, dash);
    std::string style = dash == std::string::npos ? std::string() : name.substr(dash + 1);
    if (family.empty()) return nullptr;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    if (!style.empty()) FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8*>(style.c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    if (match) {
        // The family asked for and its aliases are bound strongly (or as "same"); the defaults that
        // fontconfig appends for every request are weak, and a match among them is no match.
        std::string matched = patternString(match, FC_FAMILY);
        bool accepted = false;
        FcPatternIter iter;
        if (FcPatternFindIter(pattern, &iter, FC_FAMILY)) {
            int count = FcPatternIterValueCount(pattern, &iter);
            for (int i = 0; i < count && !accepted; ++i) {
                FcValue v;
                FcValueBinding binding = FcValueBindingWeak;
                if (FcPatternIterGetValue(pattern, &iter, i, &v, &binding) != FcResultMatch) continue;
                if (v.type == FcTypeString && binding != FcValueBindingWeak &&
                    sameName(reinterpret_cast<const char*>(v.u.s), matched))
                    accepted = true;
            }
        }
        if (!accepted) {
            FcPatternDestroy(match);
            match = nullptr;
        }
    }
    FcPatternDestroy(pattern);
    return match;
}

// The weight and slant a style name spells ("Bold", "BoldItalic", "LightOblique", ...), added to
// `pattern`.
void addStyleWords(FcPattern* pattern, const std::string& style) {
    std::string lower;
    for (char c : style) lower += char(std::tolower(static_cast<unsigned char>(c)));
    struct Word {
        const char* text;
        int weight;
    } weights[] = {{"extrabold", FC_WEIGHT_EXTRABOLD}, {"ultrabold", FC_WEIGHT_ULTRABOLD},
                   {"semibold", FC_WEIGHT_SEMIBOLD},   {"demibold", FC_WEIGHT_DEMIBOLD},
                   {"bold", FC_WEIGHT_BOLD},           {"black", FC_WEIGHT_BLACK},
                   {"heavy", FC_WEIGHT_HEAVY},         {"medium", FC_WEIGHT_MEDIUM},
                   {"light", FC_WEIGHT_LIGHT},         {"thin", FC_WEIGHT_THIN}};
    for (const Word& w : weights)
        if (lower.find(w.text) != std::string::npos) {
            FcPatternAddInteger(pattern, FC_WEIGHT, w.weight);
            break;
        }
    if (lower.find("italic") != std::string::npos)
        FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ITALIC);
    else if (lower.find("oblique") != std::string::npos)
        FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_OBLIQUE);
}

// Fontconfig's best face for a name that names no installed face nor a family or alias of one:
// its family's defaults, with the weight and slant of its style words kept.
FcPattern* bestMatch(const std::string& name) {
    size_t dash = name.rfind('-');
    std::string family = dash == std::string::npos ? name : name.substr(0, dash);
    std::string style = dash == std::string::npos ? std::string() : name.substr(dash + 1);
    FcPattern* pattern = FcPatternCreate();
    if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    addStyleWords(pattern, style);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    return match;
}

// The slant of the style words of a name that fell back, beside the face chosen: where the face is
// upright, the description keeps the slant asked for, and pango draws the face slanted (the
// synthetic oblique of fontconfig's configuration), which is what the installed fonts allow.
void keepAskedSlant(PangoFontDescription* description, FcPattern* chosen, const std::string& name) {
    size_t dash = name.rfind('-');
    if (dash == std::string::npos) return;
    FcPattern* asked = FcPatternCreate();
    addStyleWords(asked, name.substr(dash + 1));
    int askedSlant = FC_SLANT_ROMAN, chosenSlant = FC_SLANT_ROMAN;
    const bool slants = FcPatternGetInteger(asked, FC_SLANT, 0, &askedSlant) == FcResultMatch;
    FcPatternGetInteger(chosen, FC_SLANT, 0, &chosenSlant);
    FcPatternDestroy(asked);
    if (slants && chosenSlant == FC_SLANT_ROMAN)
        pango_font_description_set_style(description,
                                         askedSlant == FC_SLANT_ITALIC ? PANGO_STYLE_ITALIC : PANGO_STYLE_OBLIQUE);
}

FcPattern* resolve(const std::string& name) {
    if (!FcInit()) return nullptr;
    if (name.empty()) return nullptr;
    if (FcPattern* p = findByPostScriptName(name)) return p;
    return findByFamilyAndStyle(name);
}

}  // namespace

Ref<TxFont> TxFontCreateWithName(std::string_view postScriptName, double size) {
    if (!std::isfinite(size) || size <= 0 || size > kTxMaximumFontSize) return nullptr;
    std::string name(postScriptName);
    // Fontconfig's lookups run under the layer's lock as well: pango reads what they build, and
    // the lock is what orders the two.
    FcPattern* pattern = nullptr;
    {
        std::lock_guard<std::mutex> hold(txPangoLock());
        pattern = resolve(name);
    }
    const bool fellBack = !pattern;
    if (!pattern) {
        std::lock_guard<std::mutex> hold(txPangoLock());
        pattern = FcInit() ? bestMatch(name) : nullptr;
        if (!pattern) pattern = resolve(kTxFallbackFontName);
        if (!pattern) pattern = findByFamilyAndStyle("DejaVu Sans");
        const std::string chosen = pattern ? patternString(pattern, FC_FAMILY) + " " + patternString(pattern, FC_STYLE)
                                           : std::string("sans-serif");
        // Once a name, as a program asks for its fonts again at every size it draws (a few hundred
        // names are kept, so that names made up frame after frame do not grow the set).
        static std::set<std::string> warned;
        if (warned.size() >= 256 || warned.insert(name).second)
            SysLog(KsLogLevel::Warning, "Font \"" + name + "\" not found; using \"" + chosen + "\"");
    }
    auto* d = new TxFontPrivate;
    d->size = size;
    std::unique_lock<std::mutex> hold(txPangoLock());
    if (pattern) {
        d->description = pango_fc_font_description_from_pattern(pattern, FALSE);
        if (fellBack) keepAskedSlant(d->description, pattern, name);
        d->postScriptName = patternString(pattern, FC_POSTSCRIPT_NAME);
        d->fullName = patternString(pattern, FC_FULLNAME);
        d->familyName = patternString(pattern, FC_FAMILY);
        FcPatternDestroy(pattern);
    } else {
        // No fonts at all: pango still draws with whatever it finds for the generic family.
        d->description = pango_font_description_from_string("sans-serif");
        d->postScriptName = kTxFallbackFontName;
    }
    pango_font_description_set_absolute_size(d->description, size * PANGO_SCALE);

    if (PangoFont* font = pango_context_load_font(txPangoContext(), d->description)) {
        hb_font_t* shaped = pango_font_get_hb_font(font);
        hb_face_t* face = shaped ? hb_font_get_face(shaped) : nullptr;
        unsigned upem = face ? hb_face_get_upem(face) : 0;
        if (upem > 0) {
            hb_font_t* units = hb_font_create(face);  // scale = units per em
            hb_position_t asc = 0, desc = 0, gap = 0;
            hb_ot_metrics_get_position_with_fallback(units, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &asc);
            hb_ot_metrics_get_position_with_fallback(units, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &desc);
            hb_ot_metrics_get_position_with_fallback(units, HB_OT_METRICS_TAG_HORIZONTAL_LINE_GAP, &gap);
            hb_font_destroy(units);
            double scale = size / upem;
            d->ascent = asc * scale;
            d->descent = -desc * scale;
            d->leading = std::max(0, gap) * scale;
        } else {
            PangoFontMetrics* m = pango_font_get_metrics(font, nullptr);
            d->ascent = double(pango_font_metrics_get_ascent(m)) / PANGO_SCALE;
            d->descent = double(pango_font_metrics_get_descent(m)) / PANGO_SCALE;
            pango_font_metrics_unref(m);
        }
        g_object_unref(font);
    }
    return makeRef<TxFont>(d);
}

double TxFontGetSize(const TxFont* f) { return f ? f->d->size : 0; }
std::string TxFontCopyPostScriptName(const TxFont* f) { return f ? f->d->postScriptName : std::string(); }
std::string TxFontCopyFullName(const TxFont* f) { return f ? f->d->fullName : std::string(); }
std::string TxFontCopyFamilyName(const TxFont* f) { return f ? f->d->familyName : std::string(); }
double TxFontGetAscent(const TxFont* f) { return f ? f->d->ascent : 0; }
double TxFontGetDescent(const TxFont* f) { return f ? f->d->descent : 0; }
double TxFontGetLeading(const TxFont* f) { return f ? f->d->leading : 0; }
