#include "platform/Ks/core/KsFormat.h"

#include <cstdio>

namespace {

std::string bad(char conversion) { return std::string("<bad %") + conversion + ">"; }

// Formats may come from resource files: a width or precision beyond this is a bad conversion,
// not a request for gigabytes of padding.
constexpr int kMaxFieldSize = 4096;

// Copies the digits at format[j...] to directive; answers their value, saturated above the cap.
int takeDigits(std::string_view format, size_t& j, std::string& directive) {
    int value = 0;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
        if (value <= kMaxFieldSize) value = value * 10 + (format[j] - '0');
        directive += format[j++];
    }
    return value;
}

// Formats one printf conversion through snprintf with a directive we built ourselves.
template <class T>
std::string cformat(const std::string& directive, T value) {
    char buffer[512];
    int n = std::snprintf(buffer, sizeof buffer, directive.c_str(), value);
    if (n < 0) return "";
    if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), directive.c_str(), value);
    out.resize(static_cast<size_t>(n));
    return out;
}

void padTo(std::string& s, int width, bool left) {
    if (width <= 0 || s.size() >= static_cast<size_t>(width)) return;
    size_t fill = static_cast<size_t>(width) - s.size();
    if (left)
        s.append(fill, ' ');
    else
        s.insert(0, fill, ' ');
}

}  // namespace

std::string KsDescribe(const KsFormatArg& arg) {
    switch (arg.kind()) {
        case KsFormatArg::Kind::Object: return arg.object() ? arg.object()->description() : "(null)";
        case KsFormatArg::Kind::Value: return arg.value().description();
        case KsFormatArg::Kind::CString: return arg.cString() ? arg.cString() : "(null)";
        case KsFormatArg::Kind::Pointer: return arg.pointerValue() ? cformat("%p", arg.pointerValue()) : "(null)";
        case KsFormatArg::Kind::Signed: return std::to_string(arg.signedValue());
        case KsFormatArg::Kind::Unsigned: return std::to_string(arg.unsignedValue());
        case KsFormatArg::Kind::Real: return KsValue(arg.realValue()).description();
    }
    return "";
}

namespace {

// The arguments of one format, taken in order.
struct ArgumentCursor {
    const KsFormatArg* args;
    size_t count;
    size_t next = 0;
    const KsFormatArg* take() { return next < count ? &args[next++] : nullptr; }
};

// What stands between a '%' and its conversion character.
struct Directive {
    std::string text = "%";  // flags, width and precision, for snprintf
    bool left = false;
    int width = -1;
    // A width or precision taken from an argument that is not an integer, or past the cap.
    bool badArg = false;
};

// An integer argument for a '*' width or precision; false for any other argument.
bool starValue(const KsFormatArg* a, int* value) {
    if (a && a->kind() == KsFormatArg::Kind::Signed)
        *value = static_cast<int>(a->signedValue());
    else if (a && a->kind() == KsFormatArg::Kind::Unsigned)
        *value = static_cast<int>(a->unsignedValue());
    else
        return false;
    return true;
}

// Reads the flags, width, precision and length of the directive starting at format[j] (a '*'
// takes the next argument); answers where its conversion character stands, or the end of the format.
size_t readDirective(std::string_view format, size_t j, ArgumentCursor& arguments, Directive* d) {
    while (j < format.size() && std::string_view("-+ #0").find(format[j]) != std::string_view::npos)
        d->text += format[j++];
    d->left = d->text.find('-') != std::string::npos;
    if (j < format.size() && format[j] == '*') {
        if (!starValue(arguments.take(), &d->width)) d->badArg = true;
        if (d->width > kMaxFieldSize) d->badArg = true;
        if (d->width >= 0) d->text += std::to_string(d->width);
        ++j;
    } else {
        if (takeDigits(format, j, d->text) > kMaxFieldSize) d->badArg = true;
    }
    if (j < format.size() && format[j] == '.') {
        d->text += format[j++];
        if (j < format.size() && format[j] == '*') {
            int precision = 0;
            if (!starValue(arguments.take(), &precision)) d->badArg = true;
            if (precision > kMaxFieldSize) d->badArg = true;
            d->text += std::to_string(precision < 0 ? 0 : precision);
            ++j;
        } else {
            if (takeDigits(format, j, d->text) > kMaxFieldSize) d->badArg = true;
        }
    }
    // Length modifiers are accepted and ignored: arguments carry their own width.
    while (j < format.size() && std::string_view("hlqLzjt").find(format[j]) != std::string_view::npos) ++j;
    return j;
}

// Appends argument `a` as conversion `conv` of directive `d`, or the mark of a bad conversion
// when the argument's kind does not fit it.
void appendConversion(std::string& out, char conv, const Directive& d, const KsFormatArg& a) {
    using K = KsFormatArg::Kind;
    const std::string& directive = d.text;
    switch (conv) {
        case '@': {
            std::string s = KsDescribe(a);
            int w = 0;
            for (char ch : directive)
                if (ch >= '0' && ch <= '9')
                    w = w * 10 + (ch - '0');
                else if (ch == '.')
                    break;
            padTo(s, w, d.left);
            out += s;
            break;
        }
        case 's':
            if (a.kind() == K::CString)
                out += cformat(directive + 's', a.cString() ? a.cString() : "(null)");
            else if (a.kind() == K::Value && a.value().isString())
                out += cformat(directive + 's', a.value().getIfString()->c_str());
            else if (a.kind() == K::Pointer && !a.pointerValue())
                out += cformat(directive + 's', "(null)");
            else
                out += bad(conv);
            break;
        case 'c':
            if (a.kind() == K::Signed || a.kind() == K::Unsigned)
                out += cformat(directive + 'c', static_cast<int>(a.signedValue()));
            else
                out += bad(conv);
            break;
        case 'd':
        case 'i':
            if (a.kind() == K::Signed)
                out += cformat(directive + "lld", static_cast<long long>(a.signedValue()));
            else if (a.kind() == K::Unsigned)
                out += cformat(directive + "lld", static_cast<long long>(a.unsignedValue()));
            else
                out += bad(conv);
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            if (a.kind() == K::Signed || a.kind() == K::Unsigned) {
                out += cformat(directive + "ll" + conv, static_cast<unsigned long long>(a.unsignedValue()));
            } else if (a.kind() == K::Pointer) {
                out += cformat(directive + "ll" + conv,
                               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(a.pointerValue())));
            } else {
                out += bad(conv);
            }
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (a.kind() == K::Real)
                out += cformat(directive + conv, a.realValue());
            else if (a.kind() == K::Signed)
                out += cformat(directive + conv, static_cast<double>(a.signedValue()));
            else if (a.kind() == K::Unsigned)
                out += cformat(directive + conv, static_cast<double>(a.unsignedValue()));
            else
                out += bad(conv);
            break;
        case 'p': {
            const void* p = nullptr;
            if (a.kind() == K::Pointer)
                p = a.pointerValue();
            else if (a.kind() == K::Object)
                p = a.object();
            else if (a.kind() == K::CString)
                p = a.cString();
            else {
                out += bad(conv);
                break;
            }
            out += cformat(directive + 'p', p);
            break;
        }
        default: out += bad(conv);
    }
}

}  // namespace

std::string KsFormatArgs(std::string_view format, const KsFormatArg* args, size_t count) {
    std::string out;
    out.reserve(format.size() + 16);
    ArgumentCursor arguments{args, count};
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 >= format.size()) {
            out += '%';
            break;
        }
        Directive d;
        const size_t j = readDirective(format, i + 1, arguments, &d);
        if (j >= format.size()) {
            out += format.substr(i);
            break;
        }
        char conv = format[j];
        i = j;
        if (conv == '%') {
            out += '%';
            continue;
        }
        if (d.width >= 0 && d.text.find_first_of("0123456789") == std::string::npos) d.text += std::to_string(d.width);
        const KsFormatArg* a = arguments.take();
        if (!a || d.badArg) {
            out += bad(conv);
            continue;
        }
        appendConversion(out, conv, d, *a);
    }
    return out;
}
