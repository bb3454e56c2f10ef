// The XML property-list format. Reading goes through libxml2's streaming reader with network
// access off, no entity substitution and no DTD loading; entity references are refused.

#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>

#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/plist/KsPropertyListCodecPrivate.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "platform/Ks/plist/KsPropertyListUID.h"

namespace detail {

namespace {

// Seconds from 1970-01-01 to 2001-01-01 UTC, which is 11323 days of 86400 seconds. Dates are held
// relative to 2001, so the writer adds this and the reader subtracts it.
constexpr double kUnixFrom2001 = 978307200.0;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the end of the year. That lets one formula give the day of the year for every
    // month.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Division truncates toward zero, so negative years are
    // shifted first to round down and keep yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the era is 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468
    // gives 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, using the same March-based years and 400-year eras.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365, so that the last day of a leap year does not
    // spill into the next year. For day 0, doe is 135080 and this gives 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0. For day 0, doy is 306, so mp is 10, d is 1 and m is 1; the
    // last line then moves 1969 on to 1970.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// ---- Writer ----

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Builds the document in out_ by recursion over the value. Methods that can fail return false
// after setting error_, and each caller passes that straight up, so the first failure ends the
// write.
class XMLWriter {
public:
    explicit XMLWriter(std::string& error) : error_(error) {}

    bool write(const KsValue& v, KsBytes& bytes) {
        out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
        // level is the tab count and depth the container nesting. The root element is written
        // without indentation, at nesting 1.
        if (!value(v, 0, 1)) return false;
        out_ += "</plist>\n";
        // The bytes are handed over only here, so a failed write leaves the caller's buffer
        // untouched.
        bytes.assign(out_.begin(), out_.end());
        return true;
    }

private:
    bool fail(const std::string& message) {
        error_ = "Cannot write an XML property list: " + message;
        return false;
    }

    void indent(int n) { out_.append(static_cast<size_t>(n), '\t'); }

    void escaped(std::string_view s) {
        // run marks the start of text not yet copied, so plain stretches are appended in one go.
        // For "a<b" the loop appends "a" and "&lt;", and the line after it appends "b". Quotes
        // need no escape because the text goes into element content, not attributes.
        size_t run = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            const char* rep = nullptr;
            switch (s[i]) {
                case '&': rep = "&amp;"; break;
                case '<': rep = "&lt;"; break;
                case '>': rep = "&gt;"; break;
                case '\r': rep = "&#13;"; break;  // parsers turn a raw CR into LF
                default: continue;
            }
            out_.append(s.data() + run, i - run);
            out_ += rep;
            run = i + 1;
        }
        out_.append(s.data() + run, s.size() - run);
    }

    bool text(const std::string& s, const char* what) {
        // Checked before escaping because control characters and lone surrogates have no legal
        // form in XML 1.0, not even as character references.
        if (!isXMLText(s)) return fail(std::string(what) + " holds characters XML cannot hold");
        escaped(s);
        return true;
    }

    // Writes one element with its indentation and closing line break. On failure out_ may end in
    // the middle of an element, which is harmless because write() then discards it.
    bool value(const KsValue& v, int level, int depth) {
        indent(level);
        switch (v.type()) {
            case KsValueType::Null: return fail("the XML format has no null value");
            case KsValueType::Boolean: out_ += *v.getIfBool() ? "<true/>\n" : "<false/>\n"; return true;
            case KsValueType::Number: {
                if (v.isRealNumber()) {
                    out_ += "<real>";
                    double d = v.rawDouble();
                    // NaN and the infinities are written as words that XMLReader::real()
                    // recognizes.
                    if (std::isnan(d)) {
                        out_ += "nan";
                    } else if (std::isinf(d)) {
                        out_ += d > 0 ? "+infinity" : "-infinity";
                    } else {
                        char b[64];
                        // Without a precision argument to_chars gives the shortest text that reads
                        // back as the same double, at most 24 characters, so the buffer cannot run
                        // out.
                        auto r = std::to_chars(b, b + sizeof b, d);
                        out_.append(b, r.ptr);
                    }
                    out_ += "</real>\n";
                } else {
                    out_ += "<integer>";
                    // Values above INT64_MAX do not fit the signed type, so this kind takes the
                    // unsigned path.
                    if (v.numberType() == KsNumberType::UInt64)
                        out_ += std::to_string(v.rawUInt());
                    else
                        out_ += std::to_string(v.rawInt());
                    out_ += "</integer>\n";
                }
                return true;
            }
            case KsValueType::String:
                out_ += "<string>";
                if (!text(*v.getIfString(), "a string")) return false;
                out_ += "</string>\n";
                return true;
            case KsValueType::Date: {
                double s = v.getIfDate()->seconds;
                if (std::isnan(s)) return fail("a date is not a number");
                // Rounds down to a whole second, also before 2001: half a second before the start
                // of 2001 is written as 2000-12-31T23:59:59Z.
                double unix = std::floor(s + kUnixFrom2001);
                // Limits the year to 1 through 9999, so that it fills exactly the four digits of
                // the format. The check also keeps the cast to int64_t in range.
                if (unix < -62135596800.0 || unix >= 253402300800.0)
                    return fail("a date lies outside the years 1 to 9999");
                int64_t t = static_cast<int64_t>(unix);
                // Integer division truncates toward zero, so negative times are rounded down by
                // hand to keep secs within 0 to 86399. For t = -1, days is -1 and secs is 86399,
                // the last second of 1969-12-31.
                int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
                int64_t secs = t - days * 86400;
                int64_t y;
                unsigned m, d;
                civilFromDays(days, y, m, d);
                char b[64];
                std::snprintf(b, sizeof b, "<date>%04d-%02u-%02uT%02d:%02d:%02dZ</date>\n", static_cast<int>(y), m, d,
                              static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                              static_cast<int>(secs % 60));
                out_ += b;
                return true;
            }
            case KsValueType::Data: {
                const KsBytes& b = *v.getIfData();
                if (b.empty()) {
                    out_ += "<data></data>\n";
                    return true;
                }
                out_ += "<data>\n";
                size_t col = 0;
                // Three bytes become four characters, with '=' in place of those that have no
                // input byte. The single byte 0x41 gives n = 0x410000 and the text "QQ==".
                for (size_t i = 0; i < b.size(); i += 3) {
                    if (col == 0) indent(level);
                    uint32_t n = uint32_t(b[i]) << 16;
                    if (i + 1 < b.size()) n |= uint32_t(b[i + 1]) << 8;
                    if (i + 2 < b.size()) n |= b[i + 2];
                    out_ += kBase64[(n >> 18) & 63];
                    out_ += kBase64[(n >> 12) & 63];
                    out_ += i + 1 < b.size() ? kBase64[(n >> 6) & 63] : '=';
                    out_ += i + 2 < b.size() ? kBase64[n & 63] : '=';
                    col += 4;
                    // A line holds 19 groups, which is 76 characters or 57 bytes.
                    if (col >= 76) {
                        out_ += '\n';
                        col = 0;
                    }
                }
                // A full last line already ended with its line break, so only a partial one needs
                // it here.
                if (col) out_ += '\n';
                indent(level);
                out_ += "</data>\n";
                return true;
            }
            case KsValueType::Array:
            case KsValueType::Dictionary: {
                // Checked before descending, so this also bounds the recursion of value(). Empty
                // containers count too.
                if (depth > kMaxXMLDepth)
                    return fail("containers are nested more than " + std::to_string(kMaxXMLDepth) + " deep");
                if (const KsArray* a = v.getIfArray()) {
                    if (a->empty()) {
                        out_ += "<array/>\n";
                        return true;
                    }
                    out_ += "<array>\n";
                    for (const KsValue& e : *a)
                        if (!value(e, level + 1, depth + 1)) return false;
                    indent(level);
                    out_ += "</array>\n";
                    return true;
                }
                // getIfArray() was null, so within this case the value must be a dictionary.
                const KsDictionary& d = *v.getIfDictionary();
                if (d.empty()) {
                    out_ += "<dict/>\n";
                    return true;
                }
                out_ += "<dict>\n";
                for (const auto& [key, e] : d) {
                    indent(level + 1);
                    out_ += "<key>";
                    // The key goes through the same check and escaping as a string value.
                    if (!text(key, "a dictionary key")) return false;
                    out_ += "</key>\n";
                    if (!value(e, level + 1, depth + 1)) return false;
                }
                indent(level);
                out_ += "</dict>\n";
                return true;
            }
            case KsValueType::Object:
                // UIDs travel as objects, so they are picked out first to get a message of their
                // own.
                if (ksUIDOf(v)) return fail("the XML format has no UID value");
                return fail("an object of class " + v.className() + " is not a property-list value");
            case KsValueType::Boxed: return fail("a " + v.className() + " value is not a property-list value");
        }
        return fail("unknown value kind");
    }

    std::string& error_;
    std::string out_;
};

// ---- Reader ----

void initParserOnce() {
    // Makes concurrent first reads initialize libxml2 just once.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// Encoding failures reach libxml2's generic error function, which prints to standard error by
// default; the reader reports its failure through its own error instead.
void ignoreGenericXMLMessage(void*, const char*, ...) {}

// The four characters XML counts as white space, whatever the locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool allSpace(std::string_view s) {
    for (char c : s)
        if (!isSpace(c)) return false;
    return true;
}

// Returns a view into the caller's text, which has to outlive it.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Pulls nodes from libxml2 through one cursor, r_, that all methods share and move. value() and
// content() start on an element's start tag and, on success, leave the cursor on its end tag, or
// on the element itself when it is written as <x/>, for which libxml2 reports no separate end. An
// object serves one document and keeps only a view of the input.
class XMLReader {
public:
    XMLReader(std::span<const uint8_t> data, std::string& error) : data_(data), error_(error) {}

    ~XMLReader() {
        if (r_) xmlFreeTextReader(r_);
    }

    std::optional<KsValue> read() {
        // libxml2 takes the size as an int, so larger input must be refused before the cast below.
        // In these returns fail() records the message and the comma operator then yields the empty
        // result.
        if (data_.size() > static_cast<size_t>(INT32_MAX)) return fail("the document is too large"), std::nullopt;
        initParserOnce();
        // The generic error function is per thread in libxml2.
        xmlGenericErrorFunc savedFunction = xmlGenericError;
        void* savedContext = xmlGenericErrorContext;
        xmlSetGenericErrorFunc(nullptr, ignoreGenericXMLMessage);
        // Puts the thread's previous handler back on every way out, including the early returns
        // and exceptions.
        KsScopeExit restore([&] { xmlSetGenericErrorFunc(savedContext, savedFunction); });
        // No XML_PARSE_NOENT (entities stay references), no DTD loading or validation, no
        // network, and the parser's own size limits stay on (no XML_PARSE_HUGE).
        r_ = xmlReaderForMemory(reinterpret_cast<const char*>(data_.data()), static_cast<int>(data_.size()), nullptr,
                                nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (!r_) return fail("the XML parser could not start"), std::nullopt;
        // The handler receives this object's address, so the object must stay in place while the
        // reader exists.
        xmlTextReaderSetStructuredErrorHandler(r_, &XMLReader::onError, this);

        int t;
        if (!next(t)) return std::nullopt;
        if (t != XML_READER_TYPE_ELEMENT) return fail("the document has no root element"), std::nullopt;
        KsValue result;
        // The <plist> wrapper is optional: a document whose root is itself a value element, such
        // as <dict>, is read too.
        if (name() == "plist") {
            // <plist/> has to be caught here because no end tag would follow it.
            if (xmlTextReaderIsEmptyElement(r_)) return fail("<plist> holds no value"), std::nullopt;
            if (!next(t)) return std::nullopt;
            if (t != XML_READER_TYPE_ELEMENT) return fail("<plist> holds no value"), std::nullopt;
            if (!value(1, result)) return std::nullopt;
            if (!next(t)) return std::nullopt;
            // After the value the next tag must be the closing </plist>; a start tag means a
            // second value.
            if (t != XML_READER_TYPE_END_ELEMENT) return fail("<plist> holds more than one value"), std::nullopt;
        } else if (!value(1, result)) {
            return std::nullopt;
        }
        // The rest may hold only comments, processing instructions and white space.
        while (true) {
            // Reads directly instead of through advance(), which would report the normal end of
            // the document as an error.
            int rc = xmlTextReaderRead(r_);
            if (rc == 0) break;
            if (rc < 0) return fail("the document is not well-formed"), std::nullopt;
            int k = xmlTextReaderNodeType(r_);
            if (k == XML_READER_TYPE_COMMENT || k == XML_READER_TYPE_PROCESSING_INSTRUCTION ||
                k == XML_READER_TYPE_WHITESPACE || k == XML_READER_TYPE_SIGNIFICANT_WHITESPACE)
                continue;
            return fail("content follows the root element"), std::nullopt;
        }
        // libxml2 can report an error and still go on delivering nodes, so a recorded message
        // rejects the document even when the walk reached its end.
        if (!parserMessage_.empty()) return fail("the document is not well-formed"), std::nullopt;
        return result;
    }

private:
    static void onError(void* self, xmlErrorPtr e) {
        auto* me = static_cast<XMLReader*>(self);
        // Warnings are dropped and only the first error is kept, as later ones are often just its
        // consequences.
        if (!e || e->level < XML_ERR_ERROR || !me->parserMessage_.empty()) return;
        std::string msg = e->message ? e->message : "unknown error";
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
        // The parser can reach its own depth limit before value() does, so its message is reworded
        // to match the one used there.
        if (msg.find("Excessive depth") != std::string::npos)
            msg = "containers are nested more than " + std::to_string(kMaxXMLDepth) + " deep";
        me->parserMessage_ = "line " + std::to_string(e->line) + ": " + msg;
    }

    // The first failure wins, so callers further up may call this again without hiding the cause.
    // A message from the parser is preferred over the given one because it names the exact fault.
    // Returning false lets callers fail in one statement.
    bool fail(const std::string& message) {
        if (!error_.empty()) return false;
        if (!parserMessage_.empty()) {
            error_ = "Invalid XML property list: " + parserMessage_;
        } else {
            int line = r_ ? xmlTextReaderGetParserLineNumber(r_) : 0;
            error_ = "Invalid XML property list: line " + std::to_string(line) + ": " + message;
        }
        return false;
    }

    // Uses the local name, so a namespace prefix on an element is ignored.
    std::string_view name() const {
        const xmlChar* n = xmlTextReaderConstLocalName(r_);
        return n ? std::string_view(reinterpret_cast<const char*>(n)) : std::string_view();
    }

    // The view is valid only until the cursor moves, so text that is kept must be copied.
    std::string_view nodeText() const {
        const xmlChar* v = xmlTextReaderConstValue(r_);
        return v ? std::string_view(reinterpret_cast<const char*>(v)) : std::string_view();
    }

    // Moves the cursor by one node. The end of input is an error here because callers are still
    // inside an element or waiting for the root. Built-in entities such as &amp; and character
    // references arrive as plain text and so pass the entity check.
    bool advance(int& type) {
        int rc = xmlTextReaderRead(r_);
        if (rc < 0) return fail("the document is not well-formed");
        if (rc == 0) return fail("the document ends early");
        type = xmlTextReaderNodeType(r_);
        if (type == XML_READER_TYPE_ENTITY_REFERENCE) return fail("entity references are not allowed");
        return true;
    }

    // The next element start or end, skipping what carries no value. Text there is an error.
    bool next(int& type) {
        while (true) {
            if (!advance(type)) return false;
            switch (type) {
                case XML_READER_TYPE_ELEMENT:
                case XML_READER_TYPE_END_ELEMENT: return true;
                case XML_READER_TYPE_TEXT:
                case XML_READER_TYPE_CDATA:
                    // Indentation may be reported as text, so blank text is skipped like white
                    // space nodes.
                    if (!allSpace(nodeText())) return fail("unexpected text between elements");
                    continue;
                default: continue;  // comments, processing instructions, white space, the DOCTYPE
            }
        }
    }

    // The text content of the current element, up to its end tag.
    bool content(std::string& out) {
        out.clear();
        // An element written as <x/> has no end tag to wait for; reading on would consume its
        // siblings.
        if (xmlTextReaderIsEmptyElement(r_)) return true;
        // Copied because the cursor moves on and name() would then give another node's name.
        std::string element(name());
        while (true) {
            int t;
            if (!advance(t)) return false;
            switch (t) {
                case XML_READER_TYPE_TEXT:
                case XML_READER_TYPE_CDATA:
                case XML_READER_TYPE_WHITESPACE:
                case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: {
                    std::string_view s = nodeText();
                    // The cap is twice the final limit because base64 takes four characters for
                    // three bytes, plus line breaks; the exact limits are applied by value() and
                    // data(). Testing before the append keeps out from growing past the cap.
                    if (out.size() + s.size() > KsPropertyListLimits::kMaxStringOrDataBytes * 2)
                        return fail("<" + element + "> is too large");
                    // Text can arrive in several pieces, for instance around a comment or a CDATA
                    // section, and is joined here.
                    out.append(s);
                    break;
                }
                case XML_READER_TYPE_END_ELEMENT: return true;
                case XML_READER_TYPE_ELEMENT:
                    return fail("unexpected element <" + std::string(name()) + "> inside <" + element + ">");
                default: break;
            }
        }
    }

    bool value(int depth, KsValue& out) {
        // The name and the empty flag describe the current node, so both are taken before anything
        // moves the cursor.
        std::string_view n = name();
        bool empty = xmlTextReaderIsEmptyElement(r_);
        if (n == "dict" || n == "array") {
            if (depth > kMaxXMLDepth)
                return fail("containers are nested more than " + std::to_string(kMaxXMLDepth) + " deep");
            bool isDict = n == "dict";
            KsArray::Storage items;
            KsDictionary::Map entries;
            if (!empty) {
                while (true) {
                    int t;
                    if (!next(t)) return false;
                    // Each child has consumed its own end tag, so an end tag seen here closes this
                    // container.
                    if (t == XML_READER_TYPE_END_ELEMENT) break;
                    // count_ runs over the whole document. An array element counts once and a
                    // dictionary entry once, at its key.
                    if (++count_ > KsPropertyListLimits::kMaxObjects)
                        return fail("the document holds more than " +
                                    std::to_string(KsPropertyListLimits::kMaxObjects) + " objects");
                    if (isDict) {
                        if (name() != "key")
                            return fail("expected <key> in <dict>, found <" + std::string(name()) + ">");
                        std::string key;
                        if (!content(key)) return false;
                        if (!next(t)) return false;
                        // Catches a key directly followed by </dict>.
                        if (t != XML_READER_TYPE_ELEMENT) return fail("<key> " + key + " has no value");
                        KsValue e;
                        if (!value(depth + 1, e)) return false;
                        entries.try_emplace(std::move(key), std::move(e));  // the first of repeated keys wins
                    } else {
                        KsValue e;
                        if (!value(depth + 1, e)) return false;
                        items.push_back(std::move(e));
                    }
                }
            }
            out = isDict ? KsValue(KsDictionary(std::move(entries))) : KsValue(KsArray(std::move(items)));
            return true;
        }
        if (n == "true" || n == "false") {
            bool b = n == "true";
            std::string s;
            if (!content(s)) return false;
            // Accepts <true></true> and blank content as well as <true/>.
            if (!allSpace(s)) return fail("<" + std::string(b ? "true" : "false") + "> must be empty");
            out = KsValue(b);
            return true;
        }
        std::string element(n);
        std::string s;
        // Every remaining element is a leaf, so its text is gathered first and then interpreted by
        // name.
        if (!content(s)) return false;
        if (element == "string") {
            // Strings keep their white space, while numbers and dates are trimmed below. data()
            // skips white space itself.
            if (s.size() > KsPropertyListLimits::kMaxStringOrDataBytes) return fail("a string is too large");
            out = KsValue(std::move(s));
            return true;
        }
        if (element == "integer") return integer(trimmed(s), out);
        if (element == "real") return real(trimmed(s), out);
        if (element == "date") return date(trimmed(s), out);
        if (element == "data") return data(s, out);
        // Keys inside a <dict> are consumed in the loop above, so one that gets here stands where
        // a value belongs.
        if (element == "key") return fail("<key> outside a <dict>");
        return fail("unknown element <" + element + ">");
    }

    bool integer(std::string_view s, KsValue& out) {
        std::string_view text = s;
        bool negative = false;
        // The sign is taken off by hand because the digits are parsed as unsigned, which lets one
        // path cover both INT64_MIN and UINT64_MAX. It also permits a sign before a hex prefix:
        // "-0x10" reads as -16.
        if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
            negative = s[0] == '-';
            s.remove_prefix(1);
        }
        int base = 10;
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            base = 16;
            s.remove_prefix(2);
        }
        uint64_t u = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), u, base);
        // The whole text must be used up, so "12a" fails, and so does a bare "0x", which is parsed
        // as decimal and stops at the x.
        if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
            return fail("<integer> " + std::string(text) + " is not an integer in the 64-bit range");
        if (negative) {
            // One more than INT64_MAX is allowed since that is the magnitude of INT64_MIN.
            // Negating as unsigned avoids signed overflow.
            if (u > uint64_t(INT64_MAX) + 1)
                return fail("<integer> " + std::string(text) + " is below the 64-bit range");
            out = KsValue(static_cast<int64_t>(0 - u), KsNumberType::SInt64);
        } else if (u > uint64_t(INT64_MAX)) {
            out = KsValue(u, KsNumberType::UInt64);
        } else {
            out = KsValue(static_cast<int64_t>(u), KsNumberType::SInt64);
        }
        return true;
    }

    bool real(std::string_view s, KsValue& out) {
        std::string lower;
        // Lowercases only for comparison with the special words, so "NaN" and "Infinity" are
        // accepted in any letter case.
        for (char c : s) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (lower == "nan" || lower == "+nan" || lower == "-nan") return out = KsValue(std::nan("")), true;
        if (lower == "inf" || lower == "+inf" || lower == "infinity" || lower == "+infinity")
            return out = KsValue(HUGE_VAL), true;
        if (lower == "-inf" || lower == "-infinity") return out = KsValue(-HUGE_VAL), true;
        std::string_view body = s;
        // from_chars does not accept a leading plus sign.
        if (!body.empty() && body[0] == '+') body.remove_prefix(1);
        double d = 0;
        auto r = std::from_chars(body.data(), body.data() + body.size(), d);
        if (body.empty() || r.ptr != body.data() + body.size() ||
            (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
            return fail("<real> " + std::string(s) + " is not a number");
        // from_chars leaves d unchanged when the value is out of range, so strtod supplies it:
        // "1e400" gives infinity and "1e-400" gives zero.
        if (r.ec == std::errc::result_out_of_range) {
            // Overflow saturates to infinity, underflow to zero, as the C library does.
            d = std::strtod(std::string(body).c_str(), nullptr);
        }
        out = KsValue(d);
        return true;
    }

    bool date(std::string_view s, KsValue& out) {
        auto num = [&](size_t at, size_t len, int& v) {
            v = 0;
            for (size_t i = at; i < at + len; ++i) {
                if (s[i] < '0' || s[i] > '9') return false;
                v = v * 10 + (s[i] - '0');
            }
            return true;
        };
        int y, mo, d, h, mi, se;
        // The length is tested first, which keeps the fixed positions and the num() calls inside
        // the text. The parts are set only when all of this holds, hence the !ok test before they
        // are compared.
        bool ok = s.size() == 20 && s[4] == '-' && s[7] == '-' && s[10] == 'T' && s[13] == ':' && s[16] == ':' &&
                  s[19] == 'Z' && num(0, 4, y) && num(5, 2, mo) && num(8, 2, d) && num(11, 2, h) && num(14, 2, mi) &&
                  num(17, 2, se);
        if (!ok || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60)
            return fail("<date> " + std::string(s) + " is not of the form YYYY-MM-DDTHH:MM:SSZ");
        int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
        // A second of 60 is accepted and carries into the next minute. 2001-01-01T00:00:00Z gives
        // 11323 days, or 978307200 seconds, and so is stored as 0.
        double unix = static_cast<double>(days) * 86400.0 + h * 3600 + mi * 60 + se;
        out = KsValue::date(unix - kUnixFrom2001);
        return true;
    }

    bool data(const std::string& s, KsValue& out) {
        // Built from the writer's alphabet on first use, with -1 for characters outside it, so
        // both directions share one definition.
        static const auto table = [] {
            std::array<int8_t, 256> t;
            t.fill(-1);
            for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kBase64[i])] = static_cast<int8_t>(i);
            return t;
        }();
        KsBytes bytes;
        bytes.reserve(s.size() / 4 * 3);
        uint32_t acc = 0;
        int bits = 0, pad = 0;
        for (char c : s) {
            if (isSpace(c)) continue;
            if (c == '=') {
                ++pad;
                continue;
            }
            int8_t v = table[static_cast<uint8_t>(c)];
            // Once a '=' has been seen, only white space and more '=' may follow.
            if (v < 0 || pad) return fail("<data> holds a character that is not base64");
            // Old bits are not cleared: they move up and the cast to a byte drops them. "QUI="
            // gives 0x41 after two characters with 4 bits left over, then 0x42 after the third
            // with 2 left.
            acc = (acc << 6) | static_cast<uint32_t>(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                bytes.push_back(static_cast<uint8_t>(acc >> bits));
            }
        }
        // Leftover counts of 0, 2 and 4 bits come from complete input; 6 means a lone character
        // that cannot form a byte. Missing padding is tolerated.
        if (pad > 2 || bits >= 6) return fail("<data> is truncated base64");
        if (bytes.size() > KsPropertyListLimits::kMaxStringOrDataBytes) return fail("<data> is too large");
        out = KsValue::data(std::move(bytes));
        return true;
    }

    std::span<const uint8_t> data_;
    std::string& error_;
    xmlTextReaderPtr r_ = nullptr;
    // The first error libxml2 reported, with its line, or empty while there is none.
    std::string parserMessage_;
    uint64_t count_ = 0;
};

}  // namespace

bool writeXML(const KsValue& value, KsBytes& out, std::string& error) {
    // Running out of memory becomes an ordinary failure with a message, so bad_alloc does not
    // reach the caller.
    try {
        XMLWriter w(error);
        return w.write(value, out);
    } catch (const std::bad_alloc&) {
        error = "Cannot write an XML property list: not enough memory";
        return false;
    }
}

std::optional<KsValue> readXML(std::span<const uint8_t> data, std::string& error) {
    // XMLReader::fail() keeps a message that is already there, so leftover text would hide the
    // real cause.
    error.clear();
    try {
        XMLReader r(data, error);
        return r.read();
    } catch (const std::bad_alloc&) {
        error = "Invalid XML property list: not enough memory";
        return std::nullopt;
    }
}

}  // namespace detail
