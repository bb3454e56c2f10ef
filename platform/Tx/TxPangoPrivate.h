#pragma once
// Internal: the pango objects the text layout layer shares. Pango's font map and contexts are not
// safe across threads, so every call into pango holds txPangoLock() (a leaf lock: nothing else is
// taken and no callback runs under it).
#include <pango/pangocairo.h>

#include <mutex>
#include <string>

#include "platform/Ks/core/KsString.h"
#include "platform/Tx/TxFont.h"

std::mutex& txPangoLock();
// A context with unhinted metrics and unrounded glyph positions, so that measurements scale with
// the size. Call with the lock held.
PangoContext* txPangoContext();

class TxFontPrivate {
public:
    ~TxFontPrivate();
    PangoFontDescription* description = nullptr;
    std::string postScriptName, fullName, familyName;
    double size = 0, ascent = 0, descent = 0, leading = 0;

    // The advance of a space shaped alone with a glyph run's font and analysis, kept for the few
    // (font, script, language, direction) that runs of this font meet. An entry names its font by
    // address and by a weak reference: once that font is gone, a new font at the same address does
    // not match. Use with the lock held.
    struct SpaceAdvance {
        PangoFont* font = nullptr;
        GWeakRef alive{};
        PangoScript script = PANGO_SCRIPT_COMMON;
        PangoLanguage* language = nullptr;
        guint8 level = 0, gravity = 0, flags = 0;
        double advance = 0;
    };
    static constexpr size_t kMaxSpaceAdvances = 8;
    SpaceAdvance spaceAdvances[kMaxSpaceAdvances];
    size_t spaceAdvanceCount = 0;  // entries made, the oldest replaced past kMaxSpaceAdvances
};

// A line's layout, shared with the glyph runs (TxGlyphOutline.h): its own, or the paragraph's that
// it was broken from.
class TxLinePrivate {
public:
    ~TxLinePrivate() {
        if (layout) g_object_unref(layout);
    }
    PangoLayout* layout = nullptr;    // held by the line
    PangoLayoutLine* line = nullptr;  // the line of `layout` shown
    // Added to the line's extent: the advance of a final space that the paragraph's line breaking
    // left out, which the line measures as if it stood alone.
    double zeroedSpace = 0;
    std::string text;
    Ref<TxFont> font;
    double kerning = 0;
    double width = 0, trailing = 0, ascent = 0, descent = 0, leading = 0;
    KsRange range{0, 0};
};
