#pragma once
// Internal: the pango objects the text layout layer shares. Pango's font map and contexts are not
// safe across threads, so every call into pango holds txPangoLock() (a leaf lock: nothing else is
// taken and no callback runs under it).
#include <pango/pangocairo.h>

#include <mutex>
#include <string>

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
};
