/*
 * Converts values between five families of scalar ports and stores them with change notification.
 * A takeValue or setValue call picks a cell of one table by target family and kind of source; the
 * cell reads the source and calls the target's typed setter, so limits and notifications apply
 * whatever the origin. The port-to-port cells are also numbered, for links that settle their
 * conversion in advance. Text entered for a port takes a separate, strict path through
 * valueFromText, which refuses malformed input where the table's string conversions fall back to
 * zeros.
 */
#include "runtime/VXScalarPorts.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "platform/Ks/core/KsFormat.h"
#include "runtime/VXObjectPorts.h"

KS_DEFINE_CLASS(VXBooleanPort, VXPort, ksFactory<VXBooleanPort>())
KS_REGISTER_CLASS(VXBooleanPort)
KS_DEFINE_CLASS(VXIndexPort, VXPort, ksFactory<VXIndexPort>())
KS_REGISTER_CLASS(VXIndexPort)
KS_DEFINE_CLASS(VXNumberPort, VXPort, ksFactory<VXNumberPort>())
KS_REGISTER_CLASS(VXNumberPort)
KS_DEFINE_CLASS(VXColorPort, VXPort, ksFactory<VXColorPort>())
KS_REGISTER_CLASS(VXColorPort)
KS_DEFINE_CLASS(VXStringPort, VXPort, ksFactory<VXStringPort>())
KS_REGISTER_CLASS(VXStringPort)

namespace {

// The unsigned value of a number object: integers as they are (negatives 0), reals truncated
// and saturated.
uint64_t indexFromNumber(const KsValue& number) {
    // A number object of 2.7 becomes 2 here, while 2.7 arriving from a number port is rounded to 3
    // by the table.
    if (number.isRealNumber()) return VXIndexFromDouble(std::trunc(number.rawDouble()));
    // Unsigned numbers are read raw because one above the int64_t maximum does not fit the signed
    // read below.
    if (number.isNumber() && KsNumberTypeIsUnsigned(number.numberType())) return number.rawUInt();
    int64_t i = number.integerValue();
    return i < 0 ? 0 : static_cast<uint64_t>(i);
}

double clampComponent(double c) {
    if (c < 0) return 0;
    if (c > 1) return 1;
    return c;  // NaN passes
}

// As a result, a colour that holds NaN counts as changed each time it is set, even to the same
// components.
bool sameComponent(double a, double b) { return a == b; }  // NaN always differs

bool skipped(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// Reads up to `count` numbers from `text`, skipping the characters of `set` before each one; a
// number that is not found leaves its slot 0.
template <class T>
void scanNumbers(const std::string& text, std::string_view set, T* out, size_t count) {
    // Each number is sought where the previous one ended. With the set "RGBA= ", the text "R=1
    // G=0.5" skips "R=", reads 1, skips " G=" and reads 0.5, and the scan then stops at the end of
    // the text.
    const char* p = text.data();
    const char* end = p + text.size();
    for (size_t i = 0; i < count; ++i) {
        while (p < end && skipped(*p, set)) ++p;
        // std::from_chars accepts a minus sign but no plus, so a plus is stepped over first.
        if (p < end && *p == '+') ++p;
        T value{};
        auto [next, ec] = std::from_chars(p, end, value);
        // The first failure, a number out of range included, ends the whole scan. Later slots keep
        // what the caller put there, so callers fill the array with zeros beforehand.
        if (ec != std::errc()) return;
        out[i] = value;
        p = next;
    }
}

}  // namespace

// ---- conversions between the families ----
//
// One table says how each family takes a new value: from a linked port of another family
// (takeValue), from a value object (setValue) and so which value classes it accepts
// (acceptValuesOfClass, asked by class name).

namespace {

// The order is part of the logic: it selects the rows of kConversions and kTransfers and enters
// the numbers that VXScalarTransferIndexBetween computes. A new family needs a row, a port source
// and a matching place in both enums.
enum class Family { Boolean, Index, Number, Color, String };
constexpr size_t kFamilyCount = 5;

// Where a new value comes from: a port of one of the families, seen through its published ports,
// or a kind of value object.
enum class Source { BooleanPort, IndexPort, NumberPort, ColorPort, StringPort, Null, Number, Text, Vector, Other };
constexpr size_t kSourceCount = 10;
// takeFromPort casts a Family to a Source by its number, which is right only while the two lists
// run in step.
static_assert(static_cast<size_t>(Source::StringPort) == static_cast<size_t>(Family::String),
              "the port sources come first, in the order of the families");

// Callers fill one member and leave the other null. The cells do not test for null, so the column
// chosen has to agree with the member that is set.
struct From {
    const VXPort* port = nullptr;    // the original port, for port sources
    const KsValue* value = nullptr;  // for value sources
};

using Conversion = void (*)(VXPort* target, const From& from);

// The casts in these readers are unchecked; the column, chosen from the base class of the source,
// is what vouches for the type.
bool boolOf(const From& f) { return static_cast<const VXBooleanPort*>(f.port)->booleanValue(); }
uint64_t indexOf(const From& f) { return static_cast<const VXIndexPort*>(f.port)->indexValue(); }
double numberOf(const From& f) { return static_cast<const VXNumberPort*>(f.port)->doubleValue(); }
std::array<double, 4> colorOf(const From& f) {
    std::array<double, 4> c;
    static_cast<const VXColorPort*>(f.port)->getRGBA(&c[0], &c[1], &c[2], &c[3]);
    return c;
}
const std::string& stringOf(const From& f) { return static_cast<const VXStringPort*>(f.port)->stringValue(); }
const KsValue& valueOf(const From& f) { return *f.value; }

// Negative integers become 0, since a plain cast would wrap -1 to the largest unsigned value.
uint64_t indexFromInteger(int64_t i) { return i < 0 ? 0 : static_cast<uint64_t>(i); }

// Unchecked as well: a port method passes its own family together with itself, so a row only meets
// targets of its class or a subclass.
VXBooleanPort* asBoolean(VXPort* p) { return static_cast<VXBooleanPort*>(p); }
VXIndexPort* asIndex(VXPort* p) { return static_cast<VXIndexPort*>(p); }
VXNumberPort* asNumber(VXPort* p) { return static_cast<VXNumberPort*>(p); }
VXColorPort* asColor(VXPort* p) { return static_cast<VXColorPort*>(p); }
VXStringPort* asString(VXPort* p) { return static_cast<VXStringPort*>(p); }

// The number fills all three colour channels with full alpha: 0.5 gives (0.5, 0.5, 0.5, 1), and 3
// ends up white because setRGBA clamps it.
void setGrey(VXPort* p, double c) { asColor(p)->setRGBA(c, c, c, 1.0); }

// kConversions[target family][source]; null where the family cannot take the source.
// clang-format off
constexpr Conversion kConversions[kFamilyCount][kSourceCount] = {
    // Boolean
    {[](VXPort* p, const From& f) { asBoolean(p)->setBooleanValue(boolOf(f)); },
     [](VXPort* p, const From& f) { asBoolean(p)->setBooleanValue(indexOf(f) != 0); },
     [](VXPort* p, const From& f) { asBoolean(p)->setBooleanValue(numberOf(f) != 0.0); },
     nullptr,
     [](VXPort* p, const From& f) { asBoolean(p)->setBooleanValue(!stringOf(f).empty()); },
     [](VXPort* p, const From&) { asBoolean(p)->setBooleanValue(false); },
     [](VXPort* p, const From& f) { asBoolean(p)->setBooleanValue(valueOf(f).boolValue()); },
     [](VXPort* p, const From& f) { asBoolean(p)->setBooleanValue(!valueOf(f).getIfString()->empty()); },
     [](VXPort* p, const From&) { asBoolean(p)->setBooleanValue(true); },
     [](VXPort* p, const From&) { asBoolean(p)->setBooleanValue(true); }},
    // Index: numbers from ports round, number objects truncate.
    {[](VXPort* p, const From& f) { asIndex(p)->setIndexValue(boolOf(f) ? 1 : 0); },
     [](VXPort* p, const From& f) { asIndex(p)->setIndexValue(indexOf(f)); },
     [](VXPort* p, const From& f) { asIndex(p)->setIndexValue(VXIndexFromDouble(std::round(numberOf(f)))); },
     nullptr,
     [](VXPort* p, const From& f) { asIndex(p)->setIndexValue(indexFromInteger(KsValue(stringOf(f)).integerValue())); },
     [](VXPort* p, const From&) { asIndex(p)->setIndexValue(0); },
     [](VXPort* p, const From& f) { asIndex(p)->setIndexValue(indexFromNumber(valueOf(f))); },
     [](VXPort* p, const From& f) { asIndex(p)->setIndexValue(indexFromInteger(valueOf(f).integerValue())); },
     nullptr,
     nullptr},
    // Number
    {[](VXPort* p, const From& f) { asNumber(p)->setDoubleValue(boolOf(f) ? 1.0 : 0.0); },
     [](VXPort* p, const From& f) { asNumber(p)->setDoubleValue(static_cast<double>(indexOf(f))); },
     [](VXPort* p, const From& f) { asNumber(p)->setDoubleValue(numberOf(f)); },
     nullptr,
     [](VXPort* p, const From& f) { asNumber(p)->setDoubleValue(KsValue(stringOf(f)).doubleValue()); },
     [](VXPort* p, const From&) { asNumber(p)->setDoubleValue(0.0); },
     [](VXPort* p, const From& f) { asNumber(p)->setDoubleValue(valueOf(f).doubleValue()); },
     [](VXPort* p, const From& f) { asNumber(p)->setDoubleValue(valueOf(f).doubleValue()); },
     nullptr,
     nullptr},
    // Color: single numbers are greys.
    {[](VXPort* p, const From& f) { setGrey(p, boolOf(f) ? 1.0 : 0.0); },
     [](VXPort* p, const From& f) { setGrey(p, indexOf(f) ? 1.0 : 0.0); },
     [](VXPort* p, const From& f) { setGrey(p, numberOf(f)); },
     [](VXPort* p, const From& f) {
         std::array<double, 4> c = colorOf(f);
         asColor(p)->setRGBA(c[0], c[1], c[2], c[3]);
     },
     [](VXPort* p, const From& f) {
         // Components that the text lacks stay 0, alpha included, so "1 1 1" becomes white with
         // alpha 0. This differs from colorFromText, where a missing alpha is 1.
         std::array<double, 4> c = ColorFromString(stringOf(f));
         asColor(p)->setRGBA(c[0], c[1], c[2], c[3]);
     },
     [](VXPort* p, const From&) { asColor(p)->setRGBA(0, 0, 0, 0); },
     [](VXPort* p, const From& f) { setGrey(p, valueOf(f).doubleValue()); },
     nullptr,
     [](VXPort* p, const From& f) {
         // No null test is needed: sourceOfValue picks this column only for a boxed Vector4.
         const KsBoxed* b = valueOf(f).getIfBoxed();
         asColor(p)->setRGBA(b->v[0], b->v[1], b->v[2], b->v[3]);
     },
     nullptr},
    // String: other value objects are named by their class.
    {[](VXPort* p, const From& f) { asString(p)->setStringValue(boolOf(f) ? "1" : "0"); },
     [](VXPort* p, const From& f) {
         // The cast makes the argument match %llu on platforms where uint64_t is a different type
         // from unsigned long long.
         asString(p)->setStringValue(KsFormat("%llu", static_cast<unsigned long long>(indexOf(f))));
     },
     [](VXPort* p, const From& f) { asString(p)->setStringValue(KsFormat("%0.16g", numberOf(f))); },
     [](VXPort* p, const From& f) {
         std::array<double, 4> c = colorOf(f);
         asString(p)->setStringValue(StringFromColor(c[0], c[1], c[2], c[3]));
     },
     [](VXPort* p, const From& f) { asString(p)->setStringValue(stringOf(f)); },
     [](VXPort* p, const From&) { asString(p)->setStringValue(std::string()); },
     [](VXPort* p, const From& f) { asString(p)->setStringValue(valueOf(f).stringValue()); },
     [](VXPort* p, const From& f) { asString(p)->setStringValue(*valueOf(f).getIfString()); },
     [](VXPort* p, const From& f) { asString(p)->setStringValue(KsFormat("<%@>", valueOf(f).className())); },
     [](VXPort* p, const From& f) { asString(p)->setStringValue(KsFormat("<%@>", valueOf(f).className())); }},
};
// clang-format on

Conversion conversion(Family target, Source source) {
    // A null result means that the family refuses the source, so callers test it before calling.
    return kConversions[static_cast<size_t>(target)][static_cast<size_t>(source)];
}

// The family of one of the five scalar port classes itself (a subclass answers none).
std::optional<Family> familyOfClass(const KsClass* cls) {
    // A null class, as an unset base class gives, matches none of the five and also answers none.
    if (cls == VXBooleanPort::staticClass()) return Family::Boolean;
    if (cls == VXIndexPort::staticClass()) return Family::Index;
    if (cls == VXNumberPort::staticClass()) return Family::Number;
    if (cls == VXColorPort::staticClass()) return Family::Color;
    if (cls == VXStringPort::staticClass()) return Family::String;
    return std::nullopt;
}

Source sourceOfValue(const KsValue& v) {
    if (v.isNull()) return Source::Null;
    if (v.isNumeric()) return Source::Number;
    if (v.isString()) return Source::Text;
    // Boxes of other types, such as points, fall through to Other, which a colour port refuses and
    // a string port shows as a class name.
    if (const KsBoxed* b = v.getIfBoxed(); b && b->type == KsBoxedType::Vector4) return Source::Vector;
    return Source::Other;
}

// The value source that stands for the values of a class: numbers, strings, boxed values.
Source sourceOfClass(const std::string& className) {
    if (className == "KsNumber") return Source::Number;
    if (className == "KsString") return Source::Text;
    // The class name does not tell what a box holds. A colour port therefore accepts the class
    // "KsValue", yet its setValue still refuses a box that is not a Vector4.
    if (className == "KsValue") return Source::Vector;
    return Source::Other;
}

// The conversions of the table from a port, one function each, for copies decided in advance.
template <size_t F, size_t S>
void transferAt(VXPort* target, const VXPort* source) {
    // The source is used as given, without a search for the port behind it, so it must itself be a
    // scalar port of family S.
    kConversions[F][S](target, From{source, nullptr});
}

constexpr bool exists(Conversion c) { return c != nullptr; }

// Builds the row of target family F over the five port sources only. A refused pairing stays null,
// which later makes VXScalarTransferIndexBetween answer 0.
template <size_t F, size_t... S>
constexpr std::array<VXScalarTransfer, kFamilyCount> transferRow(std::index_sequence<S...>) {
    return {(exists(kConversions[F][S]) ? &transferAt<F, S> : nullptr)...};
}

template <size_t... F>
constexpr std::array<std::array<VXScalarTransfer, kFamilyCount>, kFamilyCount> transferTable(
    std::index_sequence<F...>) {
    return {transferRow<F>(std::make_index_sequence<kFamilyCount>())...};
}

// Being constexpr, the table is ready before any dynamic initialisation runs, so static objects
// elsewhere can rely on it.
constexpr auto kTransfers = transferTable(std::make_index_sequence<kFamilyCount>());

bool takeFromPort(VXPort* target, Family family, VXContext* context, VXPort* source) {
    if (!source) return false;
    std::optional<Family> from = familyOfClass(source->baseClass());
    Conversion c = from ? conversion(family, static_cast<Source>(*from)) : nullptr;
    // Sources outside the five families, and pairings the table refuses, go to the general rule of
    // the base class. The qualified name is essential: a virtual call would reach the override
    // that called this function and recurse without end.
    if (!c) return target->VXPort::takeValue(context, source);
    // The readers cast to a concrete port class, so a published port has to be replaced by the
    // original port it stands for.
    c(target, From{FindOriginalPort(source), nullptr});
    return true;
}

// Answers whether the kind of value is accepted, not whether the port changed: setting an equal
// value still gives true. A refused value leaves the port untouched.
bool setFromValue(VXPort* target, Family family, const KsValue& value) {
    Conversion c = conversion(family, sourceOfValue(value));
    if (!c) return false;
    c(target, From{nullptr, &value});
    return true;
}

bool acceptsClass(Family family, const std::string& className) {
    return conversion(family, sourceOfClass(className)) != nullptr;
}

// The whole text must be one finite number: "1.5x", "nan" and "1e999", which overflows to
// infinity, are refused. Leading white space passes because strtod skips it, trailing white space
// does not. The output is written only on success.
bool parseNumber(const std::string& text, double* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (!end || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// Unlike std::isspace, this ignores the locale and is defined for negative char values, which
// bytes of UTF-8 text can have.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result still points into the caller's characters, so it must not outlive them.
std::string_view trimmed(std::string_view t) {
    while (!t.empty() && isSpace(t.front())) t.remove_prefix(1);
    while (!t.empty() && isSpace(t.back())) t.remove_suffix(1);
    return t;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A colour as text: "#rrggbb" or "#rrggbbaa", or three or four components from 0 to 1 separated
// by commas, spaces or both, optionally in braces as colours describe themselves ("{1, 1, 1, 1}")
// and in the double quotes of a JSON listing. A missing alpha is 1.
std::optional<std::array<double, 4>> colorFromText(std::string_view t) {
    t = trimmed(t);
    // The size test keeps a lone quote from serving as both the opening and the closing one, which
    // would make the length passed to substr wrap around.
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = trimmed(t.substr(1, t.size() - 2));
    std::array<double, 4> c{0, 0, 0, 1};
    if (!t.empty() && t.front() == '#') {
        t.remove_prefix(1);
        if (t.size() != 6 && t.size() != 8) return std::nullopt;
        for (size_t i = 0; i < t.size(); i += 2) {
            int hi = hexDigit(t[i]), lo = hexDigit(t[i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // Two digits make one component: "80" is 8 * 16 + 0 = 128, stored as 128 / 255, about
            // 0.502.
            c[i / 2] = double(hi * 16 + lo) / 255.0;
        }
        return c;
    }
    if (!t.empty() && t.front() == '{') {
        // For a lone "{" the last character is that same brace, so it is refused here and the
        // substr below has at least two characters to remove.
        if (t.back() != '}') return std::nullopt;
        t = t.substr(1, t.size() - 2);
    }
    size_t n = 0;
    bool separated = true;  // a component may start here
    // Each turn takes a run of separators and then one component. For "1, 0.5 0" the turns read 1,
    // then 0.5 after one comma, then 0 after a space; the next turn finds the text empty and
    // leaves with n = 3 and alpha still 1.
    while (true) {
        size_t commas = 0;
        while (!t.empty() && (isSpace(t.front()) || t.front() == ',')) {
            commas += t.front() == ',';
            separated = true;
            t.remove_prefix(1);
        }
        if (commas > 1 || (commas && n == 0)) return std::nullopt;  // an empty component
        if (t.empty()) {
            if (commas) return std::nullopt;  // a trailing comma
            break;
        }
        // The test of n comes before the store, so a fifth component is refused instead of being
        // written past the array.
        if (!separated || n == 4) return std::nullopt;
        size_t length = 0;
        while (length < t.size() && !isSpace(t[length]) && t[length] != ',') ++length;
        double v;
        // The copy gives strtod the terminating zero that a view into longer text lacks.
        // Components outside 0 to 1 are refused here, whereas setRGBA would clamp them.
        if (!parseNumber(std::string(t.substr(0, length)), &v) || v < 0 || v > 1) return std::nullopt;
        c[n++] = v;
        t.remove_prefix(length);
        separated = false;
    }
    // One number is not read as a grey here, although a linked number port gives one.
    if (n < 3) return std::nullopt;
    return c;
}

// A small JSON reader for structures given as text: objects, arrays, strings, numbers, true,
// false and null, nested at most 255 deep; anything else reads as nothing. A structure holds no
// empty members, so null stands only for the whole value (no structure).
class JSONReader {
public:
    // Only pointers are kept, so the text has to live as long as the reader; valueFromText creates
    // and uses one within a single expression.
    explicit JSONReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    std::optional<KsValue> document() {
        std::optional<KsValue> v = value(0);
        skipSpace();
        // Nothing but white space may follow the value, so "{} x" is refused as a whole even
        // though its object was read.
        if (!v || p_ != end_) return std::nullopt;
        return v;
    }

private:
    static constexpr int kMaxDepth = 255;

    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    // Moves on only after a full match and does not look at what follows. "truex" passes here and
    // fails afterwards, where a comma, a closing bracket or the end is expected.
    bool literal(std::string_view word) {
        if (size_t(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    std::optional<KsValue> value(int depth) {
        skipSpace();
        // The end test has to come before the character is read. Depth counts the containers
        // around a value: one inside 255 of them still reads, one inside 256 is refused, which
        // bounds the recursion and its use of the stack.
        if (p_ == end_ || depth > kMaxDepth) return std::nullopt;
        switch (*p_) {
            case '{': return object(depth + 1);
            case '[': return array(depth + 1);
            case '"': {
                std::optional<std::string> s = string();
                if (!s) return std::nullopt;
                return KsValue(std::move(*s));
            }
            case 't': return literal("true") ? std::optional<KsValue>(KsValue(true)) : std::nullopt;
            case 'f': return literal("false") ? std::optional<KsValue>(KsValue(false)) : std::nullopt;
            // This is a value that was found, distinct from the empty optional that means failure.
            // The containers therefore need their own isNull test.
            case 'n': return literal("null") ? std::optional<KsValue>(KsValue::null()) : std::nullopt;
            default: return number();
        }
    }

    std::optional<KsValue> object(int depth) {
        ++p_;
        KsDictionary d;
        skipSpace();
        // The empty object is dealt with before the loop, so the loop can insist on a key after
        // each comma and refuse {"a":1,}.
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return KsValue(std::move(d));
        }
        while (true) {
            skipSpace();
            if (p_ == end_ || *p_ != '"') return std::nullopt;
            std::optional<std::string> key = string();
            skipSpace();
            if (!key || p_ == end_ || *p_ != ':') return std::nullopt;
            ++p_;
            std::optional<KsValue> v = value(depth);
            if (!v || v->isNull()) return std::nullopt;
            if (!d.contains(*key)) d.set(*key, std::move(*v));  // of repeated keys the first wins
            skipSpace();
            if (p_ == end_) return std::nullopt;
            if (*p_ == '}') {
                ++p_;
                return KsValue(std::move(d));
            }
            if (*p_++ != ',') return std::nullopt;
        }
    }

    std::optional<KsValue> array(int depth) {
        ++p_;
        KsArray a;
        skipSpace();
        // As with objects, only an empty array may close without a value: in "[1,]" the bracket
        // after the comma reaches number(), which finds no digit and fails.
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return KsValue(std::move(a));
        }
        while (true) {
            std::optional<KsValue> v = value(depth);
            if (!v || v->isNull()) return std::nullopt;
            a.push_back(std::move(*v));
            skipSpace();
            if (p_ == end_) return std::nullopt;
            if (*p_ == ']') {
                ++p_;
                return KsValue(std::move(a));
            }
            if (*p_++ != ',') return std::nullopt;
        }
    }

    // Checks the JSON grammar character by character before converting, since strtod alone would
    // also take forms such as "0x1F" or ".5".
    std::optional<KsValue> number() {
        const char* start = p_;
        if (p_ < end_ && *p_ == '-') ++p_;
        // Steps over a run of digits and tells whether there was at least one, which the grammar
        // demands after a point and in an exponent.
        auto digits = [&] {
            const char* from = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            return p_ > from;
        };
        if (p_ == end_) return std::nullopt;
        // After a leading 0 no further integer digits are taken, so "012" stops in front of the 1
        // and the caller, expecting a separator or the end, refuses it.
        if (*p_ == '0')
            ++p_;  // no leading zeros
        else if (!digits())
            return std::nullopt;
        bool integral = true;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (!digits()) return std::nullopt;
            integral = false;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digits()) return std::nullopt;
            integral = false;
        }
        std::string text(start, p_);
        // Whole numbers stay exact as 64-bit integers: "1" gives an integer and "1.0" a double.
        // One that overflows int64_t, such as 9223372036854775808, falls through and becomes a
        // double.
        if (integral) {
            int64_t i = 0;
            auto [next, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
            if (ec == std::errc() && next == text.data() + text.size()) return KsValue(i, KsNumberType::SInt64);
        }
        double d;
        // Correct syntax can still overflow: "1e999" gets this far and is refused as not finite.
        if (!parseNumber(text, &d)) return std::nullopt;
        return KsValue(d);
    }

    // Puts the high bits in the lead byte and six bits in each following byte. 0xE9 takes two
    // bytes: 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. string() passes no surrogates and nothing
    // above 0x10FFFF, so four bytes suffice.
    static void appendUTF8(std::string& out, uint32_t c) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }

    std::optional<uint32_t> hex4() {
        // Checked once for all four digits, so the loop can advance without testing for the end.
        if (end_ - p_ < 4) return std::nullopt;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            int d = hexDigit(*p_++);
            if (d < 0) return std::nullopt;
            v = v * 16 + uint32_t(d);
        }
        return v;
    }

    // Expects p_ on the opening quote, which the callers have checked, and on success leaves it
    // just after the closing one.
    std::optional<std::string> string() {
        ++p_;
        std::string out;
        while (p_ < end_ && *p_ != '"') {
            char c = *p_++;
            // Raw control characters are not allowed in JSON strings. Without the cast, bytes from
            // 0x80 up would be negative where char is signed, and UTF-8 text would be refused.
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (p_ == end_) return std::nullopt;
            switch (char e = *p_++) {
                case '"':
                case '\\':
                case '/': out += e; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::optional<uint32_t> u = hex4();
                    if (!u) return std::nullopt;
                    uint32_t code = *u;
                    if (code >= 0xD800 && code < 0xDC00) {  // a surrogate pair
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return std::nullopt;
                        p_ += 2;
                        std::optional<uint32_t> low = hex4();
                        if (!low || *low < 0xDC00 || *low >= 0xE000) return std::nullopt;
                        // For D83D and DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Two
                        // full halves give 0x10FFFF, the highest code point.
                        code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                    } else if (code >= 0xDC00 && code < 0xE000) {
                        // A second half without a first one before it is refused too.
                        return std::nullopt;
                    }
                    appendUTF8(out, code);
                    break;
                }
                default: return std::nullopt;
            }
        }
        // The loop also stops when the text runs out, in which case the closing quote is missing.
        if (p_ == end_) return std::nullopt;
        ++p_;
        return out;
    }

    // The next unread character. The text need not end in a zero byte, so reads are guarded by
    // comparing with end_.
    const char* p_;
    const char* end_;
};

}  // namespace

std::optional<KsValue> VXPort::valueFromText(const std::string& text) const {
    // The class of the original port decides, so text given for a published port is read as the
    // port behind it requires. If that class is not set, this port's own is used.
    const VXPort* original = FindOriginalPort(this);
    KsClass* cls = original ? original->_baseClassIfSet() : nullptr;
    if (!cls) cls = _baseClassIfSet();
    std::optional<Family> family;
    if (cls) family = familyOfClass(cls);
    // Returned before any number is looked for, so "12" and "true" stay text on a string port.
    if (family == Family::String) return KsValue(text);
    if (family == Family::Color) {
        std::optional<std::array<double, 4>> c = colorFromText(text);
        if (!c) return std::nullopt;
        return VXColorPort::colorValue((*c)[0], (*c)[1], (*c)[2], (*c)[3]);
    }
    // Subclasses of the structure port count here, unlike the scalar families, which match by
    // exact class. The text "null" succeeds with a null value rather than failing.
    if (!family && cls && cls->isSubclassOf(VXStructurePort::staticClass())) return JSONReader(text).document();
    double d;
    KsValue value;
    // Numbers are tried first, then the four exact words, then plain text. The words are
    // case-sensitive, so "True" remains a string.
    if (parseNumber(text, &d))
        value = KsValue(d);
    else if (text == "true" || text == "YES")
        value = KsValue(true);
    else if (text == "false" || text == "NO")
        value = KsValue(false);
    else
        value = KsValue(text);
    // A port outside the five families takes the String case and keeps whatever was recognised:
    // "2" gives a number, "abc" a string.
    switch (family ? *family : Family::String) {
        case Family::Boolean:
        case Family::Number:
            if (!value.isNumeric()) return std::nullopt;
            break;
        case Family::Index: {
            // The -1 sends a value that is not a number into the refusal on the next line.
            double n = value.isNumber() ? value.doubleValue() : -1;
            // Index text must be a whole number from 0 to 4294967295, the 32-bit maximum, although
            // the port stores 64 bits: "3" passes, "2.5" and "-1" do not.
            if (n < 0 || n != std::floor(n) || n > 4294967295.0) return std::nullopt;
            break;
        }
        default: break;
    }
    return value;
}

// ---- boolean ----

VXBooleanPort::VXBooleanPort() = default;

void VXBooleanPort::setBooleanValue(bool value) {
    // Setting an equal value sends no notification. Otherwise willChangeValue runs while the old
    // value is still stored and didChangeValue once the new one is, an order the index, colour and
    // string setters share.
    if (value == value_) return;
    willChangeValue();
    value_ = value;
    didChangeValue();
}

bool VXBooleanPort::setValue(const KsValue& v) { return setFromValue(this, Family::Boolean, v); }

bool VXBooleanPort::setStateValue(const KsValue& v) {
    // Restoring state is stricter than setValue, which also takes null and text: here those leave
    // the port as it was.
    if (!v.isNumeric()) return false;
    setBooleanValue(v.boolValue());
    return true;
}

bool VXBooleanPort::takeValue(VXContext* context, VXPort* source) {
    return takeFromPort(this, Family::Boolean, context, source);
}

// ---- index ----

VXIndexPort::VXIndexPort() = default;

void VXIndexPort::setIndexValue(uint64_t v) {
    // Clamped before it is compared. With limits 2 and 10, a value of 50 is stored as 10, and
    // setting 50 again changes nothing and notifies nobody.
    uint64_t stored = std::max(std::min(v, maxIndex_), minIndex_);
    if (stored == index_) return;
    willChangeValue();
    index_ = stored;
    didChangeValue();
}

void VXIndexPort::setMaxIndexValue(uint64_t m) {
    if (minIndex_ > m) {
        GFLog("Invalid attempt to set port maximum;  Ignored.");
        return;
    }
    maxIndex_ = m;
    // Running the current index through the setter applies the new limit: 8 under a new maximum of
    // 5 becomes 5, with the usual notification. Raising the maximum later does not bring the 8
    // back.
    setIndexValue(index_);
}

void VXIndexPort::setMinIndexValue(uint64_t m) {
    // Comes before the checks, so repeating the current minimum is accepted without a log entry
    // even on a port with a menu.
    if (m == minIndex_) return;
    // A "menu" entry in the user info fixes the minimum. The user info may be null, hence the test
    // before the lookup.
    if (m > maxIndex_ || (_userInfo() && _userInfo()->contains("menu"))) {
        GFLog("Invalid attempt to set port minimum;  Ignored.");
        return;
    }
    minIndex_ = m;
    setIndexValue(index_);
}

bool VXIndexPort::setValue(const KsValue& v) { return setFromValue(this, Family::Index, v); }

bool VXIndexPort::acceptValuesOfClass(const std::string& className) const {
    return acceptsClass(Family::Index, className);
}

bool VXIndexPort::setStateValue(const KsValue& v) {
    if (!v.isNumeric()) return false;
    // A negative saved number gives 0, as setValue does.
    setIndexValue(indexFromNumber(v));
    return true;
}

bool VXIndexPort::takeValue(VXContext* context, VXPort* source) {
    return takeFromPort(this, Family::Index, context, source);
}

// ---- number ----

VXNumberPort::VXNumberPort()
    : min_(std::numeric_limits<double>::quiet_NaN()), max_(std::numeric_limits<double>::quiet_NaN()) {}

void VXNumberPort::setMinDoubleValue(double m) {
    // NaN stands for no limit. A comparison with NaN is false, so while no maximum is set any
    // minimum passes; equal limits pass as well.
    if (m > max_)
        GFThrowException(this, "setMinDoubleValue:", KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                         "min", "!(min > _max)");
    min_ = m;
    // Has to follow the assignment, so that the setter sees the new limit when it is given the
    // current value again.
    setDoubleValue(value_);
}

void VXNumberPort::setMaxDoubleValue(double m) {
    // Tested before the store, so a refused maximum leaves the old one in place.
    if (min_ > m)
        GFThrowException(this, "setMaxDoubleValue:", KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                         "max", "!(max < _min)");
    max_ = m;
    setDoubleValue(value_);
}

bool VXNumberPort::setValue(const KsValue& v) { return setFromValue(this, Family::Number, v); }

bool VXNumberPort::acceptValuesOfClass(const std::string& className) const {
    return acceptsClass(Family::Number, className);
}

bool VXNumberPort::setStateValue(const KsValue& v) {
    if (!v.isNumeric()) return false;
    setDoubleValue(v.doubleValue());
    return true;
}

bool VXNumberPort::takeValue(VXContext* context, VXPort* source) {
    return takeFromPort(this, Family::Number, context, source);
}

// ---- colour ----

VXColorPort::VXColorPort() = default;

void VXColorPort::getRGBA(double* red, double* green, double* blue, double* alpha) const {
    // A caller that needs only some components passes null for the others.
    if (red) *red = c_[0];
    if (green) *green = c_[1];
    if (blue) *blue = c_[2];
    if (alpha) *alpha = c_[3];
}

void VXColorPort::setRGBA(double red, double green, double blue, double alpha) {
    // The comparison uses the clamped components, so setting red to 1.5 when it is already 1 is no
    // change. All four are replaced under a single pair of notifications.
    std::array<double, 4> next{clampComponent(red), clampComponent(green), clampComponent(blue), clampComponent(alpha)};
    bool changed = false;
    for (size_t i = 0; i < 4; ++i)
        if (!sameComponent(next[i], c_[i])) changed = true;
    if (!changed) return;
    willChangeValue();
    c_ = next;
    didChangeValue();
}

// Packs the components into the boxed Vector4 that sourceOfValue recognises, so the result can be
// handed to setValue. Nothing is clamped until setRGBA stores it.
KsValue VXColorPort::colorValue(double red, double green, double blue, double alpha) {
    KsBoxed b;
    b.type = KsBoxedType::Vector4;
    b.v[0] = red;
    b.v[1] = green;
    b.v[2] = blue;
    b.v[3] = alpha;
    return KsValue(b);
}

bool VXColorPort::setValue(const KsValue& v) { return setFromValue(this, Family::Color, v); }

bool VXColorPort::acceptValuesOfClass(const std::string& className) const {
    return acceptsClass(Family::Color, className);
}

// State is saved as a dictionary by component name, not as the boxed vector that setValue takes;
// setStateValue reads only this form.
std::optional<KsValue> VXColorPort::stateValue() const {
    return KsValue(KsDictionary{{"red", c_[0]}, {"green", c_[1]}, {"blue", c_[2]}, {"alpha", c_[3]}});
}

bool VXColorPort::setStateValue(const KsValue& v) {
    const KsDictionary* d = v.getIfDictionary();
    if (!d) return false;
    // Components missing from the dictionary become 0, alpha included, so a state with only "red"
    // gives a fully transparent colour.
    setRGBA(d->findDouble("red").value_or(0.0), d->findDouble("green").value_or(0.0),
            d->findDouble("blue").value_or(0.0), d->findDouble("alpha").value_or(0.0));
    return true;
}

bool VXColorPort::canConnectToPort(const VXPort* source) const {
    if (!source) return false;
    KsClass* base = source->baseClass();
    // These are the four other scalar families, for which the colour row has conversions. Other
    // sources, colour ports among them, are left to the base class.
    if (base == VXNumberPort::staticClass() || base == VXIndexPort::staticClass() ||
        base == VXBooleanPort::staticClass() || base == VXStringPort::staticClass())
        return true;
    return VXPort::canConnectToPort(source);
}

bool VXColorPort::takeValue(VXContext* context, VXPort* source) {
    return takeFromPort(this, Family::Color, context, source);
}

// ---- string ----

VXStringPort::VXStringPort() = default;

void VXStringPort::setStringValue(const std::string& value) {
    if (value == string_) return;
    willChangeValue();
    string_ = value;
    didChangeValue();
}

void VXStringPort::setEditorType(int32_t type) {
    // Valid types run from 0 to one below the limit; for others the exception comes before the
    // store, so the editor type stays as it was.
    if (type >= kVXStringPortEditor_MaxTypes || type < 0)
        GFThrowException(this, "setEditorType:", KsGenericException, "Argument \"%s\" does not verify \"%s\"", "type",
                         "(type < kVXStringPortEditor_MaxTypes)");
    editorType_ = type;
}

bool VXStringPort::setValue(const KsValue& v) { return setFromValue(this, Family::String, v); }

bool VXStringPort::setStateValue(const KsValue& v) {
    // Only a string restores the state; a number, which setValue would turn into text, is refused.
    const std::string* s = v.getIfString();
    if (!s) return false;
    setStringValue(*s);
    return true;
}

bool VXStringPort::takeValue(VXContext* context, VXPort* source) {
    return takeFromPort(this, Family::String, context, source);
}

// ---- helpers ----

uint8_t VXScalarTransferIndexBetween(const VXPort* destination, const VXPort* source) {
    // Published sources are refused because a transfer reads the given port directly, without the
    // step to the original port that takeFromPort makes.
    if (!destination || !source || (source->_flags() & kVXPortFlagPublished)) return 0;
    // The destination must be exactly one of the five classes, so a subclass with its own
    // takeValue is not bypassed.
    std::optional<Family> to = familyOfClass(destination->ksClass());
    std::optional<Family> from = familyOfClass(source->_baseClassIfSet());
    if (!to || !from || !kTransfers[static_cast<size_t>(*to)][static_cast<size_t>(*from)]) return 0;
    // The 1 keeps 0 free to mean no transfer. A number port (2) fed by an index port (1) gives 1 +
    // 2 * 5 + 1 = 12; VXScalarTransferAt takes the 1 off again and finds row 11 / 5 = 2 and column
    // 11 % 5 = 1.
    return static_cast<uint8_t>(1 + static_cast<size_t>(*to) * kFamilyCount + static_cast<size_t>(*from));
}

VXScalarTransfer VXScalarTransferAt(uint8_t index) {
    static_assert(kFamilyCount * kFamilyCount < kVXScalarTransferIndices);
    if (index == 0 || index > kFamilyCount * kFamilyCount) return nullptr;
    return kTransfers[(index - 1) / kFamilyCount][(index - 1) % kFamilyCount];
}

VXScalarTransfer VXScalarTransferBetween(const VXPort* destination, const VXPort* source) {
    return VXScalarTransferAt(VXScalarTransferIndexBetween(destination, source));
}

std::string StringFromColor(double red, double green, double blue, double alpha) {
    // %f writes six decimals, so a colour that goes through text and back through ColorFromString
    // loses anything finer.
    return KsFormat("R=%f G=%f B=%f A=%f", red, green, blue, alpha);
}

std::array<double, 4> ColorFromString(const std::string& string) {
    std::array<double, 4> c{0, 0, 0, 0};
    // The letters are skipped, not matched, so position alone decides: "G=1 R=0" gives red 1 and
    // green 0.
    scanNumbers(string, "RGBA= ", c.data(), 4);
    return c;
}

std::string StringFromIPAddress(uint32_t address) {
    // The most significant byte is written first: 0x01020304 starts with 1 and ends with 4.
    return KsFormat("%i.%i.%i.%i", static_cast<int>((address >> 24) & 0xFF), static_cast<int>((address >> 16) & 0xFF),
                    static_cast<int>((address >> 8) & 0xFF), static_cast<int>(address & 0xFF));
}

uint32_t IPAddressFromString(const std::string& string) {
    int64_t parts[4] = {0, 0, 0, 0};
    scanNumbers(string, ".", parts, 4);
    // Parts after the first are cut to eight bits, so 256 counts as 0. The first needs no mask, as
    // the shift by 24 pushes its higher bits out of the 32-bit value. Parts not found stay 0.
    return (static_cast<uint32_t>(parts[0]) << 24) | ((static_cast<uint32_t>(parts[1]) & 0xFF) << 16) |
           ((static_cast<uint32_t>(parts[2]) & 0xFF) << 8) | (static_cast<uint32_t>(parts[3]) & 0xFF);
}

std::optional<std::string> StringFromMatrix(const double* m) {
    // The caller has to supply sixteen doubles, which are written in storage order, four to a
    // group; null gives no text.
    if (!m) return std::nullopt;
    return KsFormat("[[%f,%f,%f,%f][%f,%f,%f,%f][%f,%f,%f,%f][%f,%f,%f,%f]]", m[0], m[1], m[2], m[3], m[4], m[5], m[6],
                    m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]);
}

DyRect VXComputeAspectRatioBounds(DyRect rect, double aspectRatio) {
    // Written as a negation so that NaN, like zero and negative ratios, returns the rectangle
    // unchanged.
    if (!(aspectRatio > 0)) return rect;
    DyRect r = rect;
    // The side that is too long is shortened and the rest split evenly. For 200 by 100, ratio 1
    // cuts the width to 100 and moves x by 50; ratio 4 cuts the height to 50 and moves y by 25.
    if (rect.size.width / rect.size.height >= aspectRatio) {
        r.size.width = rect.size.height * aspectRatio;
    } else {
        r.size.height = rect.size.width / aspectRatio;
    }
    r.origin.x += (rect.size.width - r.size.width) / 2;
    r.origin.y += (rect.size.height - r.size.height) / 2;
    return r;
}

DyRect VXComputeProportionalBounds(DySize size, DyRect bounds) {
    // The negated test also catches a size of 0 by 0, whose ratio is NaN, and gives back the full
    // bounds.
    if (size == bounds.size || !(size.width / size.height > 0)) return bounds;
    return VXComputeAspectRatioBounds(bounds, size.width / size.height);
}
