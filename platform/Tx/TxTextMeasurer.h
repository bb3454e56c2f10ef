#pragma once
// Measuring and drawing short attributed strings (labels, titles, notes) for layout code. Every
// measurement of a layout goes through the current measurer, so that tests can install a fake
// with fixed advances and get sizes that do not depend on the installed fonts. Drawing always
// goes through pango with the fonts of fontconfig.
//
// Fonts are named by PostScript name as in TxFont.h; the system font is DejaVu Sans. Font
// families list what fontconfig finds.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Dy/DyContext.h"
#include "platform/Ks/core/KsGeometry.h"

inline constexpr const char* kTxSystemFontName = "DejaVuSans";
inline constexpr const char* kTxBoldSystemFontName = "DejaVuSans-Bold";

struct TxTextAttributes {
    std::string fontName = kTxSystemFontName;
    double fontSize = 12;
    double rgba[4] = {0, 0, 0, 1};
};

class TxTextMeasurer {
public:
    virtual ~TxTextMeasurer() = default;
    // The size one line of `text` takes.
    virtual DySize sizeOfString(std::string_view text, const TxTextAttributes& attributes) const = 0;
    // The size of the lines of `text` broken at word boundaries (and newlines) to fit `size.width`;
    // the height is not limited by `size.height`.
    virtual DySize sizeOfLines(std::string_view text, const TxTextAttributes& attributes, DySize size) const = 0;
};

// Pango with the fonts of fontconfig; sizes of single lines are cached per font and string.
class TxPangoTextMeasurer final : public TxTextMeasurer {
public:
    DySize sizeOfString(std::string_view text, const TxTextAttributes& attributes) const override;
    DySize sizeOfLines(std::string_view text, const TxTextAttributes& attributes, DySize size) const override;
};

// Every character (code point) advances `advance` × font size; a line is `lineHeight` × font size
// high. Lines break at the last blank that fits, or inside a word that does not fit alone.
class TxFixedAdvanceTextMeasurer final : public TxTextMeasurer {
public:
    explicit TxFixedAdvanceTextMeasurer(double advance = 0.5, double lineHeight = 1.25)
        : advance_(advance), lineHeight_(lineHeight) {}
    DySize sizeOfString(std::string_view text, const TxTextAttributes& attributes) const override;
    DySize sizeOfLines(std::string_view text, const TxTextAttributes& attributes, DySize size) const override;

private:
    double advance_, lineHeight_;
};

// The measurer layout code uses: the one installed, else a shared pango measurer.
const TxTextMeasurer& TxCurrentTextMeasurer();
// Installs a measurer for the whole process (null restores pango); the caller keeps it alive while
// it is installed. Answers the one installed before.
const TxTextMeasurer* TxSetTextMeasurer(const TxTextMeasurer* measurer);

// Draws one line with the top of its line box at `topLeft` in the attributes' colour, upright in
// user spaces whose y runs up or down.
void TxDrawString(DyContext* context, std::string_view text, const TxTextAttributes& attributes, DyPoint topLeft);
// Draws the lines of `text` broken to the rectangle's width from its top, clipped to it.
void TxDrawLinesInRect(DyContext* context, std::string_view text, const TxTextAttributes& attributes, DyRect rect);

// Font families fontconfig knows, sorted and without repeats, and the members of one family:
// PostScript name and style name.
struct TxFontFamilyMember {
    std::string postScriptName;
    std::string styleName;
};
std::vector<std::string> TxCopyFontFamilyNames();
std::vector<TxFontFamilyMember> TxCopyFontFamilyMembers(std::string_view family);
