// Archiving of the source views: what a view shows and how, keyed; a decoded value out of range
// leaves the default in place.

#include <cmath>

#include "editor/VXProgrammablePatchView.h"
#include "editor/VXSourceCodeView.h"
#include "editor/VXSourceTextView.h"
#include "graph/GFException.h"

namespace {

// An unset colour is stored as an explicit null, which colorFrom reads back as no colour because
// it is not a four-element array.
KsValue colorValue(const std::optional<KsRGBA>& c) {
    if (!c) return KsValue::null();
    return KsValue(KsArray{c->r, c->g, c->b, c->a});
}

// Four numbers from 0 to 1; anything else is no colour.
std::optional<KsRGBA> colorFrom(const KsValue& value) {
    // One bad component rejects the whole colour and nothing is clamped: {0.2, 0.4, 1.5, 1} fails
    // at its third number and gives no colour.
    const KsArray* a = value.getIfArray();
    if (!a || a->size() != 4) return std::nullopt;
    double v[4];
    for (size_t i = 0; i < 4; ++i) {
        // Whole numbers may come back as booleans.
        if (!(*a)[i].isNumeric()) return std::nullopt;
        v[i] = (*a)[i].doubleValue();
        // The finite test is needed beside the range test, since NaN compares false with both 0
        // and 1 and would pass.
        if (!std::isfinite(v[i]) || v[i] < 0 || v[i] > 1) return std::nullopt;
    }
    return KsRGBA{v[0], v[1], v[2], v[3]};
}

// Paired by index with the arrays of colour fields in encodeWithCoder and initWithCoder, so a new
// colour goes at the same position in all three. The strings are archive keys: respelling one
// loses that colour from existing archives.
constexpr const char* kColorKeys[] = {"stringColor", "commentColor", "preprocessorColor", "errorHighlightColor",
                                      "numberColor"};

}  // namespace

void VXSourceTextView::encodeWithCoder(KsCoder& coder) const {
    if (!coder.allowsKeyedCoding())
        GFThrowException(this, "encodeWithCoder:", KsInvalidArchiveOperationException,
                         "Only supports KsKeyedArchiver coders");
    DyRect f = frame();
    coder.encodeRect(f.origin.x, f.origin.y, f.size.width, f.size.height, "KsFrame");
    coder.encodeInt64(int64_t(autoresizingMask()), "KsAutoresizingMask");
    coder.encodeObject(KsValue(string()), "source");
    coder.encodeBool(isEditable(), "editable");
    coder.encodeBool(isSelectable(), "selectable");
    // The double, not the whole-number fontSize_ that fontSize() reports, so a fraction such as
    // 11.5 is not lost.
    coder.encodeDouble(exactFontSize_, "fontSize");
    coder.encodeBool(showLines_, "lineNumbers");
    coder.encodeBool(wrapsLines(), "wrapsLines");
    coder.encodeBool(usesFindBar(), "usesFindBar");
    coder.encodeBool(isIncrementalSearchingEnabled(), "incrementalSearching");
    const std::optional<KsRGBA>* colors[] = {&stringColor_, &commentColor_, &preprocessorColor_, &errorColor_,
                                             &numberColor_};
    for (size_t i = 0; i < std::size(kColorKeys); ++i) coder.encodeObject(colorValue(*colors[i]), kColorKeys[i]);
    // The key is written only when a table exists. An empty table is still stored as an empty
    // dictionary, so decoding keeps it apart from no table.
    if (keywordColors_) {
        KsDictionary table;
        for (const auto& [word, color] : *keywordColors_) table.set(word, colorValue(color));
        coder.encodeObject(KsValue(std::move(table)), "keywordColors");
    }
}

Ref<KsObject> VXSourceTextView::initWithCoder(KsCoder& coder) {
    if (!coder.allowsKeyedCoding())
        GFThrowException(this, "initWithCoder:", KsInvalidArchiveOperationException,
                         "Only supports KsKeyedUnarchiver decoders");
    KsBoxed b = coder.decodeRectForKey("KsFrame");
    DyRect frame = DyRectMake(b.v[0], b.v[1], b.v[2], b.v[3]);
    // The frame is taken whole or not at all: a width of -1 keeps the current origin too, while a
    // zero size is accepted.
    if (std::isfinite(frame.origin.x) && std::isfinite(frame.origin.y) && std::isfinite(frame.size.width) &&
        std::isfinite(frame.size.height) && frame.size.width >= 0 && frame.size.height >= 0)
        setFrame(frame);
    int64_t mask = coder.decodeInt64ForKey("KsAutoresizingMask");
    // Negative values are refused before the unsigned conversion, which would turn -1 into a mask
    // with every bit set.
    if (mask >= 0 && mask < 64) setAutoresizingMask(uint32_t(mask));
    // An entry missing from the archive leaves the view's current setting alone instead of taking
    // the decoder's answer for an absent key.
    if (coder.containsValueForKey("editable")) setEditable(coder.decodeBoolForKey("editable"));
    if (coder.containsValueForKey("selectable")) setSelectable(coder.decodeBoolForKey("selectable"));
    if (coder.containsValueForKey("wrapsLines")) setWrapsLines(coder.decodeBoolForKey("wrapsLines"));
    if (coder.containsValueForKey("lineNumbers")) setHasLineNumbers(coder.decodeBoolForKey("lineNumbers"));
    setUsesFindBar(coder.decodeBoolForKey("usesFindBar"));
    setIncrementalSearchingEnabled(coder.decodeBoolForKey("incrementalSearching"));
    double size = coder.decodeDoubleForKey("fontSize");
    if (std::isfinite(size) && size >= 5 && size <= 50) setFontSize(size);
    // The fields are written directly, without a setter call for each colour; the recolor() at the
    // end applies them together. A stored null clears its colour, a missing key keeps it.
    std::optional<KsRGBA>* colors[] = {&stringColor_, &commentColor_, &preprocessorColor_, &errorColor_, &numberColor_};
    for (size_t i = 0; i < std::size(kColorKeys); ++i)
        if (coder.containsValueForKey(kColorKeys[i])) *colors[i] = colorFrom(coder.decodeObjectForKey(kColorKeys[i]));
    std::optional<VXSourceKeywordTable> keywords;
    const KsValue archivedKeywords = coder.decodeObjectForKey("keywordColors");
    if (const KsDictionary* table = archivedKeywords.getIfDictionary()) {
        keywords.emplace();
        // An unreadable colour drops only its own word; the other keywords stay.
        for (const auto& [word, color] : *table)
            if (std::optional<KsRGBA> c = colorFrom(color)) (*keywords)[word] = *c;
    }
    // Assigned even when the archive holds no table, so a table the view had before is cleared.
    keywordColors_ = std::move(keywords);
    const KsValue source = coder.decodeObjectForKey("source");
    const std::string* text = source.getIfString();
    setSource(text ? std::optional<std::string>(*text) : std::nullopt);
    // setSource acts only on a text that differs from the current one, so colours decoded along
    // with an unchanged text would not show without this call.
    recolor();
    return Ref<KsObject>(this);
}

// The base class decodes first because it restores the archived find bar and search settings,
// which the calls below must override.
Ref<KsObject> VXProgrammablePatchView::initWithCoder(KsCoder& coder) {
    Ref<KsObject> self = VXSourceTextView::initWithCoder(coder);
    // As made in code: undo goes to the patch, and the source is searched in the find bar as it
    // is typed.
    setUndoManager(nullptr);
    setUsesFindBar(true);
    setIncrementalSearchingEnabled(true);
    return self;
}

Ref<KsObject> VXSourceCodeView::initWithCoder(KsCoder& coder) {
    Ref<KsObject> self = VXSourceTextView::initWithCoder(coder);
    // The shared source is read only here, in the OpenCL colours.
    setEditable(false);
    setUndoManager(nullptr);
    // Replaces whatever keyword table the base class has just decoded, so the archived one has no
    // effect here.
    setKeywordColors(openCLKeywords());
    setUsesFindBar(true);
    setIncrementalSearchingEnabled(true);
    return self;
}
