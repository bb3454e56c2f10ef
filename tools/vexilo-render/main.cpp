// vexilo-render: loads a composition, starts its root patch, sets its published inputs, renders it
// at the given times and prints its published outputs after each frame; with --output it renders
// off screen at --size and writes one PNG file per frame; --info describes the composition.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/VXPlatform.h"
#include "render/VXRender.h"
#include "runtime/VXRuntime.h"

namespace {

const char* const kUsage =
    "usage: vexilo-render [OPTIONS] FILE           render FILE and print its published outputs\n"
    "       vexilo-render --info [--json] FILE     describe FILE\n"
    "FILE is a composition (a binary or XML property list, whatever its name); - reads standard input.\n"
    "\n"
    "  -t, --time=T             render at T seconds (0 by default; T not below 0)\n"
    "  -T, --times=A:B:STEP     render at A, A+STEP, ... up to B\n"
    "  -o, --output=PATH        render off screen and write each frame as a PNG file to PATH; with\n"
    "                           --times PATH holds one %d (or %04d and the like) for the frame number\n"
    "                           counted from 0 (%% for a percent sign)\n"
    "  -d, --duration=S         with --output ending in .mp4 or .mov: write a movie of S seconds at\n"
    "                           30 frames a second instead of PNG frames\n"
    "  -S, --size=WxH           the size of the frames in pixels (640x480 by default)\n"
    "  -b, --background=R,G,B,A the colour each frame starts from, components 0 to 1 (0,0,0,0 by default)\n"
    "  -s, --set=KEY=VALUE      set a published input before rendering: a number, true/false or text,\n"
    "                           as the input takes (--info lists the inputs, their types and ranges)\n"
    "  -j, --json               print JSON\n"
    "  -i, --info               describe the composition instead of rendering it\n"
    "      --strict             fail on a composition that loads with errors (by default each error\n"
    "                           is a warning and the rest of the composition plays)\n"
    "  -q, --quiet              print no warnings\n"
    "  -v, --verbose            also print the library's log and debug messages\n"
    "  -V, --version            print the version\n"
    "  -h, --help               print this help\n"
    "\n"
    "Exit status: 0 on success, 1 when the composition cannot be loaded, rendered or printed,\n"
    "2 for a usage error (including an input value the input refuses).\n"
    "\n"
    "Environment (every setting of the library's user defaults may also be given as a variable of\n"
    "its name, such as GFDebuggingLevel=1):\n"
    "  VEXILO_LOG=stderr|syslog|none     where the library's log goes (stderr)\n"
    "  VEXILO_LOG_LEVEL=error|warning|info|debug\n"
    "                                    the least severe level logged (debug: all)\n"
    "  GFDebuggingLevel=N                debug message groups, a bit mask (0)\n"
    "  GFLogWarnings, GFLogErrors=YES    log warning and error texts (NO)\n"
    "  VEXILO_LIBRARY_DOMAINS=DIR:DIR    the library folders searched for plug-ins and compositions\n"
    "  VEXILO_HOST_BUNDLE_ID=ID          the bundle identifier of the host\n"
    "  VEXILO_UI_BACKEND=x11             draw windows through X11 (with DISPLAY) instead of off screen\n"
    "  VEXILO_DESIGN_TOOL=1              behave as inside the design tool\n"
    "  HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR\n"
    "                                    where settings, caches and the notification socket live\n";

struct Options {
    std::string file;
    std::vector<double> times;
    std::vector<std::pair<std::string, std::string>> inputs;
    bool json = false;
    bool info = false;
    bool verbose = false;
    bool quiet = false;
    bool strict = false;
    std::optional<std::string> output;
    std::optional<double> duration;  // a movie instead of frames
    int width = 640, height = 480;
    bool sizeGiven = false;
    double background[4] = {0, 0, 0, 0};
};

// The file name of frame `index` from an output pattern: "%%" is a percent sign and the one
// conversion "%d", with an optional 0 flag and width, is the frame number; anything else after a
// percent sign is refused (the pattern is never handed to printf). `conversions` counts the %d.
std::optional<std::string> framePath(const std::string& pattern, size_t index, int* conversions) {
    std::string out;
    int count = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        if (++i < pattern.size() && pattern[i] == '%') {
            out += '%';
            continue;
        }
        bool zero = i < pattern.size() && pattern[i] == '0';
        if (zero) ++i;
        size_t width = 0, digits = 0;
        while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9' && digits < 2) {
            width = width * 10 + size_t(pattern[i++] - '0');
            ++digits;
        }
        if (i >= pattern.size() || pattern[i] != 'd') return std::nullopt;
        std::string number = std::to_string(index);
        if (number.size() < width) number.insert(0, width - number.size(), zero ? '0' : ' ');
        out += number;
        ++count;
    }
    if (conversions) *conversions = count;
    return out;
}

// The library's log messages: kept so that a failure can say why, printed with --verbose.
std::vector<std::string>& logMessages() {
    static std::vector<std::string> messages;
    return messages;
}
bool gVerbose = false;

// Per message, the patch that logged it as a user names it ("macro/key" (class)), or empty.
std::vector<std::string>& logSenders() {
    static std::vector<std::string> senders;
    return senders;
}

std::string patchName(const VXPatch* patch) {
    std::string path;
    for (const VXPatch* p = patch; p && p->parentPatch(); p = p->parentPatch())
        path = p->parentPatch()->keyForSubpatch(p).value_or("?") + (path.empty() ? "" : "/" + path);
    return "\"" + path + "\" (" + patch->className() + ")";
}

void logCallback(const KsObject* sender, const std::string& message, void*) {
    logMessages().push_back(message);
    const auto* patch = ksCast<VXPatch>(sender);
    logSenders().push_back(patch && patch->parentPatch() ? patchName(patch) : std::string());
    if (gVerbose) std::fprintf(stderr, "%s\n", message.c_str());
}

void debugCallback(const KsObject*, const std::string& message, void*) {
    if (gVerbose) std::fprintf(stderr, "%s\n", message.c_str());
}

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "vexilo-render: %s (run vexilo-render --help for the options)\n", message.c_str());
    std::exit(2);
}

// The text with each byte sequence that is not UTF-8 replaced by U+FFFD.
std::string validUTF8(const std::string& s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && i + n <= s.size();
        uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; ok && k < n; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            ok = (d & 0xC0) == 0x80;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values above U+10FFFF are not UTF-8 either.
        ok = ok && !(n == 2 && cp < 0x80) && !(n == 3 && cp < 0x800) && !(n == 4 && cp < 0x10000) &&
             !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
        if (ok) {
            out.append(s, i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// The shortest text that reads back as the same double.
std::string number(double d) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return ec == std::errc() ? std::string(buf, end) : "nan";
}

bool parseDouble(const std::string& text, double* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (!end || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

Options parseArguments(int argc, char** argv) {
    enum { kStrict = 256 };
    static const option longOptions[] = {{"time", required_argument, nullptr, 't'},
                                         {"output", required_argument, nullptr, 'o'},
                                         {"duration", required_argument, nullptr, 'd'},
                                         {"size", required_argument, nullptr, 'S'},
                                         {"background", required_argument, nullptr, 'b'},
                                         {"times", required_argument, nullptr, 'T'},
                                         {"set", required_argument, nullptr, 's'},
                                         {"json", no_argument, nullptr, 'j'},
                                         {"info", no_argument, nullptr, 'i'},
                                         {"strict", no_argument, nullptr, kStrict},
                                         {"quiet", no_argument, nullptr, 'q'},
                                         {"verbose", no_argument, nullptr, 'v'},
                                         {"version", no_argument, nullptr, 'V'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {nullptr, 0, nullptr, 0}};
    Options o;
    bool timesGiven = false;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":t:T:s:o:d:S:b:jiqvVh", longOptions, nullptr)) != -1) {
        std::string arg = optarg ? optarg : "";
        switch (c) {
            case 'h': std::fputs(kUsage, stdout); std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
            case 'V':
                std::printf("vexilo-render %s\n", VXGetVersion().string);
                std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
            case 'j': o.json = true; break;
            case 'i': o.info = true; break;
            case 'q': o.quiet = true; break;
            case 'v': o.verbose = true; break;
            case kStrict: o.strict = true; break;
            case 't': {
                double t;
                if (timesGiven || !parseDouble(arg, &t)) usageError("--time takes one number, once");
                if (t < 0) usageError("--time takes a time not below 0, not " + arg);
                o.times = {t};
                timesGiven = true;
                break;
            }
            case 'T': {
                size_t c1 = arg.find(':'), c2 = c1 == std::string::npos ? c1 : arg.find(':', c1 + 1);
                double start, end, step;
                if (timesGiven || c2 == std::string::npos || !parseDouble(arg.substr(0, c1), &start) ||
                    !parseDouble(arg.substr(c1 + 1, c2 - c1 - 1), &end) || !parseDouble(arg.substr(c2 + 1), &step) ||
                    !(step > 0) || start < 0 || end < start || (end - start) / step > 1e6)
                    usageError(
                        "--times takes START:END:STEP with START not below 0, STEP above 0 and END not below START");
                for (long k = 0;; ++k) {
                    double t = start + k * step;
                    if (t > end + step * 1e-9) break;
                    o.times.push_back(t);
                }
                timesGiven = true;
                break;
            }
            case 'o':
                if (arg.empty()) usageError("--output takes a file path");
                o.output = arg;
                break;
            case 'd': {
                double d;
                if (o.duration || !parseDouble(arg, &d) || !(d > 0) || d > 3600)
                    usageError("--duration takes one number of seconds above 0 and up to 3600, once");
                o.duration = d;
                break;
            }
            case 'S': {
                size_t x = arg.find('x');
                long w = 0, h = 0;
                auto digitsOnly = [](const std::string& t) {
                    return !t.empty() && t.size() <= 5 && std::all_of(t.begin(), t.end(), ::isdigit);
                };
                if (x != std::string::npos && digitsOnly(arg.substr(0, x)) && digitsOnly(arg.substr(x + 1))) {
                    w = std::stol(arg.substr(0, x));
                    h = std::stol(arg.substr(x + 1));
                }
                if (w < 1 || h < 1 || w > 16384 || h > 16384)
                    usageError("--size takes WIDTHxHEIGHT, each a whole number from 1 to 16384");
                o.width = int(w);
                o.height = int(h);
                o.sizeGiven = true;
                break;
            }
            case 'b': {
                std::vector<double> parts;
                size_t start = 0;
                while (true) {
                    size_t comma = arg.find(',', start);
                    double v;
                    if (!parseDouble(arg.substr(start, comma - start), &v) || v < 0 || v > 1) break;
                    parts.push_back(v);
                    if (comma == std::string::npos) break;
                    start = comma + 1;
                }
                if (parts.size() != 4 || std::count(arg.begin(), arg.end(), ',') != 3)
                    usageError("--background takes R,G,B,A, four numbers from 0 to 1");
                std::copy(parts.begin(), parts.end(), o.background);
                break;
            }
            case 's': {
                size_t eq = arg.find('=');
                if (eq == std::string::npos || eq == 0) usageError("--set takes KEY=VALUE");
                o.inputs.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
                break;
            }
            case ':': {
                std::string given = argv[optind - 1];
                std::string name = given.rfind("--", 0) == 0 ? given : std::string("-") + char(optopt);
                usageError("the option " + validUTF8(name) + " needs a value");
            }
            default: {
                std::string given = argv[optind - 1];
                std::string name =
                    given.rfind("--", 0) == 0 ? given.substr(0, given.find('=')) : std::string("-") + char(optopt);
                usageError("unknown option " + validUTF8(name));
            }
        }
    }
    if (optind >= argc) usageError("no composition file given");
    if (argc - optind > 1) usageError("only one composition file may be given");
    o.file = argv[optind];
    if (o.times.empty()) o.times = {0};
    if (o.duration) {
        std::string extension = o.output ? KsString::pathExtension(*o.output) : "";
        for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (!o.output || (extension != "mp4" && extension != "mov"))
            usageError("--duration needs --output with a movie file name ending in .mp4 or .mov");
        if (timesGiven) usageError("--duration renders its own times: leave out --time and --times");
        if (o.width % 2 || o.height % 2) usageError("a movie takes an even width and height");
    } else if (o.output) {
        int conversions = 0;
        if (!framePath(*o.output, 0, &conversions) || conversions > 1)
            usageError("--output takes a path with at most one %d (write %% for a percent sign)");
        if (o.times.size() > 1 && conversions != 1)
            usageError("--output needs a %d in the path for the frame number when --times renders several frames");
    } else if (o.sizeGiven) {
        usageError("--size needs --output");
    }
    return o;
}

// The name shown for the file: standard input, or the path as valid UTF-8.
std::string displayName(const Options& o) { return o.file == "-" ? "standard input" : validUTF8(o.file); }

std::string jsonString(const std::string& s) { return KsQuoteText(validUTF8(s), KsTextDialect::JSON); }

std::string json(const KsValue& v) {
    switch (v.type()) {
        case KsValueType::Null: return "null";
        case KsValueType::Boolean: return v.boolValue() ? "true" : "false";
        case KsValueType::Number: {
            if (v.isIntegerNumber()) return std::to_string(v.integerValue());
            double d = v.doubleValue();
            return std::isfinite(d) ? number(d) : "null";
        }
        case KsValueType::String: return jsonString(*v.getIfString());
        case KsValueType::Array: {
            std::string out = "[";
            bool first = true;
            for (const KsValue& e : *v.getIfArray()) {
                out += (first ? "" : ", ") + json(e);
                first = false;
            }
            return out + "]";
        }
        case KsValueType::Dictionary: {
            std::string out = "{";
            bool first = true;
            for (const auto& [k, e] : *v.getIfDictionary()) {
                out += (first ? "" : ", ") + jsonString(k) + ": " + json(e);
                first = false;
            }
            return out + "}";
        }
        default: return jsonString(v.description());
    }
}

// A log message of the library as a user reads it: the cause in plain words, without object
// descriptions, addresses or "(null)". `key` is the same for messages about one fault, so that
// a fault reported in several lines is named once. Empty for a message that only says that
// something above failed.
struct Reason {
    std::string key;
    std::string text;
};

Reason userReason(const std::string& message) {
    static const std::regex missingClass(
        R"re((?:Patch with name|Cannot create node of class|Could not create patch of class) "([^"]*)")re");
    static const std::regex damaged(R"re(Invalid (binary|XML) property list: (.*?)"?$)re");
    static const std::regex stateOf(
        R"re(State restoration failed on (node|port|connection|published input port|published output port) "([^"]*)")re");
    static const std::regex object(R"re( ?<[^<>]*(?:0x[0-9a-fA-F]+|\(null\))[^<>]*>)re");
    std::smatch m;
    if (std::regex_search(message, m, missingClass))
        return {"class " + m[1].str(), "the patch class \"" + m[1].str() + "\" is not available"};
    if (message.find("it has no root patch") != std::string::npos) return {"root", "no root patch"};
    if (message.find("The composition appears to be invalid") != std::string::npos)
        return {"invalid", "not a composition"};
    if (std::regex_search(message, m, damaged))
        return {"plist", "damaged " + m[1].str() + " property list: " + m[2].str()};
    if (message.rfind("State restoration failed on", 0) == 0) {
        if (std::regex_search(message, m, stateOf))
            return {"state " + m[2].str(),
                    "the saved state of the " + m[1].str() + " \"" + m[2].str() + "\" could not be restored"};
        return {"", ""};
    }
    std::string text = std::regex_replace(message, object, "");
    text = std::regex_replace(text, std::regex(R"re( with identifier "\(null\)")re"), "");
    text = std::regex_replace(text, std::regex(R"re("\(null\)")re"), "");
    for (char& ch : text)
        if (ch == '\n') ch = ' ';
    return {text, text};
}

// The causes among the messages logged since `mark`, each once, in the order logged.
std::vector<std::string> reasonsSince(size_t mark) {
    std::vector<std::string> keys, texts;
    for (size_t i = mark; i < logMessages().size(); ++i) {
        Reason r = userReason(logMessages()[i]);
        if (r.text.empty() || std::find(keys.begin(), keys.end(), r.key) != keys.end()) continue;
        keys.push_back(r.key);
        texts.push_back(r.text);
    }
    return texts;
}

[[noreturn]] void loadError(const Options& o, const std::string& reason) {
    std::fprintf(stderr, "vexilo-render: cannot load composition \"%s\": %s\n", displayName(o).c_str(), reason.c_str());
    std::exit(1);
}

std::string firstReasonSince(size_t mark, const char* otherwise) {
    std::vector<std::string> reasons = reasonsSince(mark);
    return reasons.empty() ? otherwise : reasons.front();
}

// Why a frame failed: the first patch whose execution failed since `mark`, with what it logged
// before it failed; else the first cause logged.
std::string frameFailureSince(size_t mark) {
    const std::vector<std::string>& messages = logMessages();
    const std::vector<std::string>& senders = logSenders();
    for (size_t i = mark; i < messages.size(); ++i) {
        if (senders[i].empty() || messages[i].rfind("Execution failed at time", 0) != 0) continue;
        std::string why;
        for (size_t k = mark; k < i; ++k)
            if (senders[k] == senders[i])
                if (Reason r = userReason(messages[k]); !r.text.empty()) {
                    // A sentence of the library reads as a clause here ("The time" -> "the time").
                    if (r.text.size() > 1 && std::isupper(static_cast<unsigned char>(r.text[0])) &&
                        std::islower(static_cast<unsigned char>(r.text[1])))
                        r.text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(r.text[0])));
                    why += (why.empty() ? "" : "; ") + r.text;
                }
        return "the patch " + senders[i] + " failed" + (why.empty() ? "" : ": " + why);
    }
    return firstReasonSince(mark, "a patch failed");
}

// The file's bytes; a load error when it cannot be read.
KsBytes readInput(const Options& o) {
    FILE* f = o.file == "-" ? stdin : std::fopen(o.file.c_str(), "rb");
    if (!f) loadError(o, errno == ENOENT ? "no such file" : std::strerror(errno));
    KsBytes data;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    int failed = std::ferror(f) ? errno : 0;
    if (f != stdin) std::fclose(f);
    if (failed) loadError(o, failed == EISDIR ? "it is a folder" : std::strerror(failed));
    return data;
}

// The composition dictionary of the input, or a load error naming why there is none: the
// content decides how it is read, not the file's name.
KsDictionary readComposition(const Options& o, const KsBytes& data) {
    static const char kBinary[] = "bplist";
    bool binary = data.size() >= 6 && std::equal(kBinary, kBinary + 6, data.begin());
    std::string head(data.begin(), data.begin() + std::min<size_t>(data.size(), 512));
    bool xml = head.find("<?xml") != std::string::npos || head.find("<plist") != std::string::npos;
    if (!binary && !xml) loadError(o, data.empty() ? "not a property list (the file is empty)" : "not a property list");
    size_t mark = logMessages().size();
    std::optional<KsDictionary> composition = VXCompositionFromData(&data);
    if (!composition) loadError(o, firstReasonSince(mark, "not a composition"));
    if (o.file != "-") composition->set(VXCompositionPathKey, o.file);
    return *composition;
}

// "VXPortTypeIndex" -> "index".
std::string typeName(const KsValue& type) {
    std::string t = type.isString() ? type.stringValue() : "";
    if (t.rfind("VXPortType", 0) == 0) t = t.substr(10);
    if (!t.empty()) t[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
    return t.empty() ? "value" : t;
}

std::string text(const KsValue& v) { return v.isString() ? validUTF8(v.stringValue()) : json(v); }

// One line of --info about a port: its type, default, range and name.
std::string portLine(const std::string& key, const KsDictionary& attributes, const std::optional<KsValue>& value) {
    std::string line =
        "  " + validUTF8(key) + ": " + typeName(attributes.get("VXPortAttributeTypeKey").value_or(KsValue()));
    if (value) line += ", default " + json(*value);
    if (auto v = attributes.get("VXPortAttributeMinimumValueKey")) line += ", minimum " + json(*v);
    if (auto v = attributes.get("VXPortAttributeMaximumValueKey")) line += ", maximum " + json(*v);
    if (auto v = attributes.get("VXPortAttributeMenuItemsKey")) line += ", choices " + json(*v);
    if (auto v = attributes.get("VXPortAttributeNameKey"); v && v->isString() && v->stringValue() != key)
        line += ", named " + jsonString(v->stringValue());
    return line;
}

int finish() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "vexilo-render: cannot write the output: %s\n", std::strerror(errno ? errno : EIO));
        return 1;
    }
    return 0;
}

int describe(const Options& o, const KsBytes& data) {
    KsDictionary file = readComposition(o, data);
    size_t mark = logMessages().size();
    Ref<VXComposition> composition = o.file != "-" && VXFileIsComposition(o.file)
                                         ? VXComposition::compositionWithFile(o.file)
                                         : VXComposition::compositionWithData(&data);
    std::optional<KsDictionary> attributes = composition ? composition->attributes() : std::nullopt;
    if (!attributes) loadError(o, firstReasonSince(mark, "not a composition"));
    KsArray protocols = composition->protocols().value_or(KsArray());
    KsArray inputs = composition->inputKeys().value_or(KsArray());
    KsArray outputs = composition->outputKeys().value_or(KsArray());
    KsDictionary saved;
    if (const KsValue* p = file.find(VXCompositionInputParametersKey); p && p->getIfDictionary())
        saved = *p->getIfDictionary();
    KsDictionary descriptive, inputPorts, outputPorts;
    for (const auto& [key, value] : *attributes) {
        bool isInput = std::find(inputs.begin(), inputs.end(), KsValue(key)) != inputs.end();
        bool isOutput = std::find(outputs.begin(), outputs.end(), KsValue(key)) != outputs.end();
        if (isInput) {
            KsDictionary port = value.getIfDictionary() ? *value.getIfDictionary() : KsDictionary();
            if (auto d = saved.get(key)) port.set("default", *d);
            inputPorts.set(key, port);
        } else if (isOutput) {
            outputPorts.set(key, value);
        } else {
            descriptive.set(key, value);
        }
    }
    auto portAttributes = [](const KsDictionary& ports, const std::string& key) {
        std::optional<KsValue> v = ports.get(key);
        return v && v->getIfDictionary() ? *v->getIfDictionary() : KsDictionary();
    };
    if (o.json) {
        KsDictionary all{{"file", displayName(o)}, {"attributes", descriptive}, {"protocols", protocols},
                         {"inputs", inputPorts},   {"outputs", outputPorts},    {"inputKeys", inputs},
                         {"outputKeys", outputs}};
        std::printf("%s\n", json(KsValue(all)).c_str());
        return finish();
    }
    std::printf("Composition: %s\n", displayName(o).c_str());
    std::printf("Attributes:%s\n", descriptive.empty() ? " none" : "");
    for (const auto& [k, v] : descriptive) std::printf("  %s = %s\n", validUTF8(k).c_str(), json(v).c_str());
    std::printf("Protocols:%s\n", protocols.empty() ? " none" : "");
    for (const KsValue& p : protocols) std::printf("  %s\n", text(p).c_str());
    std::printf("Published inputs:%s\n", inputs.empty() ? " none" : "");
    for (const KsValue& k : inputs) {
        KsDictionary port = portAttributes(inputPorts, k.stringValue());
        std::printf("%s\n", portLine(k.stringValue(), port, port.get("default")).c_str());
    }
    std::printf("Published outputs:%s\n", outputs.empty() ? " none" : "");
    for (const KsValue& k : outputs)
        std::printf("%s\n",
                    portLine(k.stringValue(), portAttributes(outputPorts, k.stringValue()), std::nullopt).c_str());
    return finish();
}

KsDictionary publishedOutputs(VXPatch* root) {
    KsDictionary values;
    for (GFPort* port : root->outputPorts())
        if (VXPort* p = ksCast<VXPort>(port); p && !(p->_flags() & kVXPortFlagSystem))
            if (std::optional<std::string> key = p->key()) values.set(*key, p->value());
    return values;
}

// The published input `key` of the root, or null.
VXPort* publishedInput(VXPatch* root, const std::string& key) {
    VXPort* port = ksCast<VXPort>(root->portForKey(key));
    if (!port || (port->_flags() & kVXPortFlagSystem)) return nullptr;
    for (GFPort* p : root->inputPorts())
        if (p == port) return port;
    return nullptr;
}

// What an input takes, for the message that refuses a value: "a whole number from 0 to 10".
std::string whatItTakes(VXPort* port) {
    // A published input forwards to the port it publishes, which may itself be published.
    for (int depth = 0; depth < 64; ++depth)
        if (auto* proxy = ksCast<VXProxyPort>(port); proxy && proxy->original())
            port = proxy->original();
        else
            break;
    auto range = [](const std::string& noun, const std::string& low, const std::string& high, bool bounded) {
        return bounded ? noun + " from " + low + " to " + high : noun + " not below " + low;
    };
    if (auto* p = ksCast<VXIndexPort>(port))
        return range("a whole number", std::to_string(p->minIndexValue()), std::to_string(p->maxIndexValue()),
                     p->maxIndexValue() < 4294967295ull);
    if (auto* p = ksCast<VXNumberPort>(port)) {
        bool low = std::isfinite(p->minDoubleValue()), high = std::isfinite(p->maxDoubleValue());
        if (low) return range("a number", number(p->minDoubleValue()), number(p->maxDoubleValue()), high);
        return high ? "a number not above " + number(p->maxDoubleValue()) : "a number";
    }
    if (ksCast<VXBooleanPort>(port)) return "true or false";
    if (ksCast<VXStringPort>(port)) return "text";
    return "a value of the input's own type";
}

// Stops the root when the run ends, whichever way it ends (a renderer stops its own).
struct RunScope {
    VXContext* context;
    VXPatch* root;
    ~RunScope() {
        if (context && root->isRendering()) context->stopRenderingPatch(root);
    }
};

// Reads the frame back and writes it as a PNG file.
bool writeFrame(VXRenderer* renderer, const std::string& path) {
    Ref<DyImage> image = ksCast<DyImage>(renderer->createSnapshotImageOfType("DyImage"));
    Ref<KsError> error;
    Ref<DyImageDestination> destination;
    if (image) destination = DyImageDestinationCreateWithPath(path, "public.png", 1, &error);
    if (!image || !destination || !DyImageDestinationAddImage(destination.get(), image.get()) ||
        !DyImageDestinationFinalize(destination.get(), &error)) {
        std::fprintf(stderr, "\nvexilo-render: cannot write \"%s\": %s\n", validUTF8(path).c_str(),
                     !image  ? "the frame could not be read back"
                     : error ? error->localizedDescription().c_str()
                             : "the image could not be encoded");
        return false;
    }
    return true;
}

int evaluate(const Options& o, const KsBytes& data) {
    KsDictionary composition = readComposition(o, data);
    size_t mark = logMessages().size();
    bool ok = false;
    // A file's own location, against which its relative resources and compositions resolve.
    KsDictionary options;
    if (o.file != "-")
        if (Ref<KsURL> url = KsURL::fileURLWithPath(std::filesystem::absolute(o.file).lexically_normal().string()))
            options.set(VXCompositionURLOption, KsValue(url));
    Ref<VXPatch> root = VXPatchFromCompositionWithOptions(&composition, &options, &ok);
    if (!root) loadError(o, firstReasonSince(mark, "the root patch could not be created"));
    if (!ok) {
        // Loaded with errors: what loaded plays, as a player would, unless --strict.
        std::vector<std::string> reasons = reasonsSince(mark);
        if (reasons.empty()) reasons.push_back("a patch's saved state could not be restored");
        if (o.strict) loadError(o, reasons.front() + (reasons.size() > 1 ? " (and more)" : ""));
        if (!o.quiet)
            for (const std::string& r : reasons)
                std::fprintf(stderr, "vexilo-render: warning: \"%s\": %s\n", displayName(o).c_str(), r.c_str());
    }
    for (const auto& [key, value] : o.inputs)
        if (!publishedInput(root.get(), key)) {
            std::fprintf(stderr, "vexilo-render: the composition has no published input \"%s\"\n",
                         validUTF8(key).c_str());
            return 2;
        }

    // Without --output, a context without a drawing surface: it evaluates the graph and replays its
    // consumers. With it, an off-screen renderer whose frames are read back.
    Ref<VXContext> context;
    Ref<VXRenderer> renderer;
    mark = logMessages().size();
    if (o.output) {
        renderer = VXRenderer::makeOffScreenWithPixelFormat(nullptr, o.width, o.height, nullptr, root.get());
        if (renderer) {
            renderer->renderingContext()->setBackgroundColor(o.background, 0, false);
            renderer->renderingContext()->setEraseBackground(1);
        }
    } else {
        context = makeRef<VXContext>();
        if (!context->startRenderingPatch(root.get(), nullptr)) context = nullptr;
    }
    if (!context && !renderer) {
        std::fprintf(stderr, "vexilo-render: cannot start composition \"%s\": %s\n", displayName(o).c_str(),
                     firstReasonSince(mark, "a patch could not be set up").c_str());
        return 1;
    }
    RunScope run{context.get(), root.get()};
    for (const auto& [key, value] : o.inputs) {
        VXPort* port = publishedInput(root.get(), key);
        if (std::optional<KsValue> v = port->valueFromText(value); !v || !port->setValue(*v)) {
            std::fprintf(stderr, "vexilo-render: the input \"%s\" refuses the value \"%s\": it takes %s\n",
                         validUTF8(key).c_str(), validUTF8(value).c_str(), whatItTakes(port).c_str());
            return 2;
        }
    }

    KsArray frames;
    const bool progress = renderer && o.times.size() > 1 && !o.quiet;
    for (size_t index = 0; index < o.times.size(); ++index) {
        const double t = o.times[index];
        mark = logMessages().size();
        if (progress)
            std::fprintf(stderr, "\rvexilo-render: frame %zu of %zu (time %s)", index + 1, o.times.size(),
                         number(t).c_str());
        if (!root->render(t, KsDictionary())) {
            std::fprintf(stderr, "vexilo-render: rendering \"%s\" failed at time %s: %s\n", displayName(o).c_str(),
                         number(t).c_str(), frameFailureSince(mark).c_str());
            return 1;
        }
        if (renderer) {
            std::string path = *framePath(*o.output, index, nullptr);
            if (!writeFrame(renderer.get(), path)) return 1;
        }
        KsDictionary outputs = publishedOutputs(root.get());
        if (!o.json) {
            std::printf("time %s\n", number(t).c_str());
            for (const auto& [key, value] : outputs)
                std::printf("  %s = %s\n", validUTF8(key).c_str(), json(value).c_str());
        }
        frames.push_back(KsDictionary{{"time", t}, {"outputs", outputs}});
    }
    if (progress) std::fputc('\n', stderr);
    if (o.json) std::printf("%s\n", json(KsValue(KsDictionary{{"file", displayName(o)}, {"frames", frames}})).c_str());
    return finish();
}

}  // namespace

// Renders the composition off screen into a movie file through the library's movie export.
int writeMovie(const Options& o, const KsBytes& data) {
    KsDictionary composition = readComposition(o, data);
    size_t mark = logMessages().size();
    if (!VXCompositionToMovieFile(composition, *o.output, o.width, o.height, *o.duration)) {
        std::fprintf(stderr, "vexilo-render: cannot write the movie \"%s\": %s\n", validUTF8(*o.output).c_str(),
                     firstReasonSince(mark, "the composition could not be rendered").c_str());
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    Options o = parseArguments(argc, argv);
    gVerbose = o.verbose;
    // --verbose shows the loading and start-up debug messages too, unless a level is chosen.
    if (o.verbose) setenv("GFDebuggingLevel", "1", 0);
    GFSetLogMessageCallback(logCallback, nullptr);
    GFSetDebugMessageCallback(debugCallback, nullptr);
    try {
        KsBytes data = readInput(o);
        if (o.info) return describe(o, data);
        return o.duration ? writeMovie(o, data) : evaluate(o, data);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexilo-render: %s\n", e.what());
        return 1;
    }
}
