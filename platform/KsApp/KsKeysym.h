#pragma once
// The one table from keyboard symbols (X11 keysym numbering, so that the headless backend and
// tests use the same numbers as the X11 backend) to the toolkit's two key vocabularies: virtual key
// codes and the characters keys produce, function-key characters (from 0xF700) for keys that
// produce no text.

#include <cstdint>
#include <string>

struct KsKeysymInfo {
    uint16_t keyCode = 0xFFFF;  // KsKeyCodeNone when the key has no virtual code
    std::u16string characters;  // empty for modifier keys and unknown keysyms
    bool functionKey = false;   // the characters are a function-key character
};

// What the keysym produces; a keysym of printable text that the table does not name gives its text
// and no key code.
KsKeysymInfo KsKeysymLookup(uint32_t keysym);
// The first keysym that has `keyCode` (for tests and synthetic events); 0 when none.
uint32_t KsKeysymForKeyCode(uint16_t keyCode);
// The modifier flags of an X11 key or button state word: Shift, Lock (caps lock), Control (the
// command flag), Mod1 (option) and Mod4 (Super: the control flag).
uint64_t KsModifierFlagsFromX11State(unsigned state);
// Whether the keysym is one of the modifier keys (Shift, Control, Alt, Super, Caps Lock).
bool KsKeysymIsModifier(uint32_t keysym);
