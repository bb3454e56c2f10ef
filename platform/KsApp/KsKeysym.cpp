/*
 * Translates X11 keysyms into virtual key codes and text, and key codes back into keysyms.
 * KsKeysymLookup handles the function keys by arithmetic, then reduces a shifted keysym to that of
 * its unshifted key and searches kRows; a keysym found in neither way gives text alone.
 * KsKeysymForKeyCode scans the same tables in the other direction. The tables are constant, so
 * calls share no changing state.
 */
#include "platform/KsApp/KsKeysym.h"

#include <array>

#include "platform/KsApp/KsEvent.h"

namespace {

// One key and the text it gives unshifted. Where function is true, that character is used whatever
// the modifiers. Row order matters when two rows share a key code, as 114 does: KsKeysymForKeyCode
// answers with the first.
struct Row {
    uint32_t keysym;
    uint16_t keyCode;
    char16_t character;
    bool function;
};

// Keysyms of the keys with a virtual code. Lower-case letters and unshifted digits and punctuation
// stand for their keys; their shifted keysyms find the same code through kShifted below.
constexpr Row kRows[] = {
    {0x61, 0, u'a', false},
    {0x73, 1, u's', false},
    {0x64, 2, u'd', false},
    {0x66, 3, u'f', false},
    {0x68, 4, u'h', false},
    {0x67, 5, u'g', false},
    {0x7a, 6, u'z', false},
    {0x78, 7, u'x', false},
    {0x63, 8, u'c', false},
    {0x76, 9, u'v', false},
    {0x62, 11, u'b', false},
    {0x71, 12, u'q', false},
    {0x77, 13, u'w', false},
    {0x65, 14, u'e', false},
    {0x72, 15, u'r', false},
    {0x79, 16, u'y', false},
    {0x74, 17, u't', false},
    {0x31, 18, u'1', false},
    {0x32, 19, u'2', false},
    {0x33, 20, u'3', false},
    {0x34, 21, u'4', false},
    {0x36, 22, u'6', false},
    {0x35, 23, u'5', false},
    {0x3d, 24, u'=', false},
    {0x39, 25, u'9', false},
    {0x37, 26, u'7', false},
    {0x2d, 27, u'-', false},
    {0x38, 28, u'8', false},
    {0x30, 29, u'0', false},
    {0x5d, 30, u']', false},
    {0x6f, 31, u'o', false},
    {0x75, 32, u'u', false},
    {0x5b, 33, u'[', false},
    {0x69, 34, u'i', false},
    {0x70, 35, u'p', false},
    {0xff0d, 36, u'\r', false},
    {0x6c, 37, u'l', false},
    {0x6a, 38, u'j', false},
    {0x27, 39, u'\'', false},
    {0x6b, 40, u'k', false},
    {0x3b, 41, u';', false},
    {0x5c, 42, u'\\', false},
    {0x2c, 43, u',', false},
    {0x2f, 44, u'/', false},
    {0x6e, 45, u'n', false},
    {0x6d, 46, u'm', false},
    {0x2e, 47, u'.', false},
    {0xff09, 48, u'\t', false},
    {0x20, 49, u' ', false},
    {0x60, 50, u'`', false},
    {0xff08, 51, 0x7F, false},
    {0xff1b, 53, 0x1B, false},
    {0xff8d, 76, 0x03, false},
    {0xffbd, 81, u'=', false},
    {0xff6a, 114, KsHelpFunctionKey, true},
    {0xff63, 114, KsInsertFunctionKey, true},
    {0xff50, 115, KsHomeFunctionKey, true},
    {0xff55, 116, KsPageUpFunctionKey, true},
    {0xffff, 117, KsDeleteFunctionKey, true},
    {0xff57, 119, KsEndFunctionKey, true},
    {0xff56, 121, KsPageDownFunctionKey, true},
    {0xff51, 123, KsLeftArrowFunctionKey, true},
    {0xff53, 124, KsRightArrowFunctionKey, true},
    {0xff54, 125, KsDownArrowFunctionKey, true},
    {0xff52, 126, KsUpArrowFunctionKey, true},
    {0xff0b, 71, KsClearLineFunctionKey, true},
};

// Function keys F1 to F15 (keysyms 0xffbe to 0xffcc) and their virtual codes.
constexpr std::array<uint16_t, 15> kFunctionKeyCodes = {122, 120, 99,  118, 96,  97,  98, 100,
                                                        101, 109, 103, 111, 105, 107, 113};

// Shifted keysyms of the US layout and the unshifted keysym of the same key.
constexpr std::pair<uint32_t, uint32_t> kShifted[] = {
    {0x21, 0x31}, {0x40, 0x32}, {0x23, 0x33}, {0x24, 0x34}, {0x25, 0x35}, {0x5e, 0x36},     {0x26, 0x37}, {0x2a, 0x38},
    {0x28, 0x39}, {0x29, 0x30}, {0x5f, 0x2d}, {0x2b, 0x3d}, {0x7b, 0x5b}, {0x7d, 0x5d},     {0x7c, 0x5c}, {0x3a, 0x3b},
    {0x22, 0x27}, {0x3c, 0x2c}, {0x3e, 0x2e}, {0x3f, 0x2f}, {0x7e, 0x60}, {0xfe20, 0xff09},  // ISO_Left_Tab: Shift+Tab
};

const Row* rowFor(uint32_t keysym) {
    for (const Row& row : kRows)
        if (row.keysym == keysym) return &row;
    return nullptr;
}

std::u16string textOfKeysym(uint32_t keysym) {
    char32_t cp = 0;
    // Printable Latin-1 keysyms equal their code points; the gap from 0x7f to 0x9f holds control
    // codes. Above that, a keysym is the code point plus 0x01000000, so 0x010020ac gives U+20AC.
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
        cp = keysym;
    else if (keysym >= 0x01000100 && keysym <= 0x0110ffff)
        cp = keysym - 0x01000000;
    // Zero means that the keysym has no text. Surrogate values are no characters and would make
    // malformed UTF-16.
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    if (cp < 0x10000) return std::u16string(1, char16_t(cp));
    // Splits into a surrogate pair: U+1F600 leaves 0xF600, whose upper part 0x3D and lower ten
    // bits 0x200 give D83D DE00.
    cp -= 0x10000;
    return {char16_t(0xD800 + (cp >> 10)), char16_t(0xDC00 + (cp & 0x3FF))};
}

}  // namespace

KsKeysymInfo KsKeysymLookup(uint32_t keysym) {
    KsKeysymInfo info;
    // For example 0xffc2 is F5: index 4 gives key code 96 and the character KsF1FunctionKey + 4.
    // This relies on the function key characters being consecutive.
    if (keysym >= 0xffbe && keysym <= 0xffcc) {
        info.keyCode = kFunctionKeyCodes[keysym - 0xffbe];
        info.characters = std::u16string(1, char16_t(KsF1FunctionKey + (keysym - 0xffbe)));
        info.functionKey = true;
        return info;
    }
    uint32_t base = keysym;
    // Capital letters lie 0x20 below the small ones: 0x41 becomes 0x61, the key with code 0.
    if (keysym >= 0x41 && keysym <= 0x5a) base = keysym + 0x20;
    // For "!", 0x21 becomes 0x31, so the lookup finds key code 18.
    for (const auto& [shifted, plain] : kShifted)
        if (shifted == keysym) base = plain;
    if (const Row* row = rowFor(base)) {
        info.keyCode = row->keyCode;
        info.functionKey = row->function;
        // The row's own character serves function keys, unshifted keys and Shift+Tab, whose keysym
        // 0xfe20 has no text in textOfKeysym. Other shifted keys keep their key code but give the
        // shifted text, so 0x41 gives "A" and not "a".
        if (row->function || keysym == base || keysym == 0xfe20)
            info.characters = std::u16string(1, row->character);
        else
            info.characters = textOfKeysym(keysym);
        return info;
    }
    if (const Row* row = rowFor(keysym)) {
        info.keyCode = row->keyCode;
        info.characters = std::u16string(1, row->character);
        info.functionKey = row->function;
        return info;
    }
    // No key code is known here, so only the text is set: 0xe9 gives U+00E9. The text is empty for
    // keysyms that stand for no character.
    info.characters = textOfKeysym(keysym);
    return info;
}

// Gives the unshifted keysym, so it does not undo a lookup of a shifted one: 0x41 has code 0, and
// code 0 gives 0x61. Code 0 is a real key; failure shows as a result of 0.
uint32_t KsKeysymForKeyCode(uint16_t keyCode) {
    for (const Row& row : kRows)
        if (row.keyCode == keyCode) return row.keysym;
    // F1 to F15 are not in kRows; their keysym follows from the index, so code 122 gives 0xffbe.
    for (size_t i = 0; i < kFunctionKeyCodes.size(); ++i)
        if (kFunctionKeyCodes[i] == keyCode) return uint32_t(0xffbe + i);
    return 0;
}

// Bits combine, so 0x5 gives shift and command. Bits not tested here, such as 0x10 for Mod2, are
// dropped.
uint64_t KsModifierFlagsFromX11State(unsigned state) {
    uint64_t flags = 0;
    if (state & 0x1) flags |= KsShiftKeyMask;
    if (state & 0x2) flags |= KsAlphaShiftKeyMask;
    // X11's Control bit acts as the command key, and Mod4 (0x40) below takes the place of control.
    if (state & 0x4) flags |= KsCommandKeyMask;
    if (state & 0x8) flags |= KsAlternateKeyMask;
    if (state & 0x40) flags |= KsControlKeyMask;
    return flags;
}

// The X11 range from Shift_L to Hyper_R, which includes Caps_Lock; Num_Lock (0xff7f) lies outside
// it and is not counted.
bool KsKeysymIsModifier(uint32_t keysym) { return keysym >= 0xffe1 && keysym <= 0xffee; }
