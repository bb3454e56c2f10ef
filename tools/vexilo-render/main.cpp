// vexilo-render: loads a composition, starts its root patch, sets its published inputs, renders it
// at the given times and prints its published outputs after each frame; with --output it renders
// off screen at --size and writes one PNG file per frame (or a movie); --info describes the
// composition.
#include <fcntl.h>
#include <getopt.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "image/VXImagePipeline.h"
#include "platform/VXPlatform.h"
#include "render/VXRender.h"
#include "runtime/VXRuntime.h"

namespace {

const char* const kUsage =
    "usage: vexilo-render [OPTIONS] FILE           render FILE and print its published outputs\n"
    "       vexilo-render --info [--json] FILE     describe FILE\n"
    "       vexilo-render --list [--json]          list the patch classes (with --json their ports)\n"
    "       vexilo-render --plugins [--json]       list the plug-ins found and the folders searched\n"
    "FILE is a composition (a binary or XML property list, whatever its name); - reads standard input.\n"
    "\n"
    "  -t, --time=T             render at T seconds (0 by default; T not below 0)\n"
    "  -T, --times=A:B:STEP     render at A, A+STEP, ... up to B; A: or A::STEP (1/30 by default)\n"
    "                           render from A until interrupted, in real time, and print the outputs\n"
    "                           each time they change\n"
    "  -r, --realtime           render each frame when the wall clock reaches its time (counted from\n"
    "                           the first), as a player would: for compositions that talk to the\n"
    "                           network or to devices\n"
    "  -o, --output=PATH        render off screen and write each frame as a PNG file to PATH; with\n"
    "                           --times PATH holds one %d (or %04d and the like) for the frame number\n"
    "                           counted from 0 (%% for a percent sign); - writes the one PNG frame to\n"
    "                           standard output (the outputs are then not printed). A file is replaced\n"
    "                           only once its new content is complete, a symbolic link is written\n"
    "                           through to the file it names, and folders, devices, named pipes and\n"
    "                           sockets are refused\n"
    "      --start-number=N     number the frames of --output's %d from N (0 by default)\n"
    "      --fast-png           write PNG frames at zlib level 1 instead of its default level (both\n"
    "                           with the one row filter Up): faster to encode, files larger (off by\n"
    "                           default)\n"
    "      --png-threads=N      encode PNG frames on N threads, from 1 to 64, while the next frames\n"
    "                           render (by default one fewer than the processors, at most 8); the\n"
    "                           files are the same whatever the count\n"
    "  -d, --duration=S         with --output ending in .mp4 or .mov: write a movie of S seconds at\n"
    "                           30 frames a second instead of PNG frames (-o -: a fragmented MP4 on\n"
    "                           standard output)\n"
    "  -S, --size=WxH           the size of the frames in pixels (640x480 by default)\n"
    "  -b, --background=R,G,B,A the colour each frame starts from, components 0 to 1 (0,0,0,0 by default)\n"
    "  -s, --set=KEY=VALUE      set a published input before rendering: a number, true/false, text,\n"
    "                           a colour (\"{1, 0.5, 0, 1}\", 1,0.5,0 or #ff8000) or JSON for a\n"
    "                           structure, as the input takes (--info lists the inputs, their types,\n"
    "                           defaults and ranges)\n"
    "  -j, --json               print JSON\n"
    "  -i, --info               describe the composition instead of rendering it\n"
    "      --strict             fail on a composition that loads with errors (by default each error\n"
    "                           is a warning and the rest of the composition plays)\n"
    "  -q, --quiet              print no warnings and no progress\n"
    "  -v, --verbose            also print the library's log and debug messages (VEXILO_LOG=none and\n"
    "                           VEXILO_LOG_LEVEL still choose which)\n"
    "  -V, --version            print the version\n"
    "  -h, --help               print this help\n"
    "\n"
    "While several frames are written, a progress line each second on standard error gives the\n"
    "frames done, the frames a second and the time left (-q leaves it out). Ctrl-C stops after the\n"
    "frame being rendered: the files written so far are complete, a movie is finished playable with\n"
    "the frames so far, and the exit status is 130.\n"
    "\n"
    "Exit status: 0 on success, 1 when the composition cannot be loaded, rendered or printed, or\n"
    "the output cannot be written, 2 for a usage error (including an unknown input or a value the\n"
    "input refuses), 130 when interrupted.\n"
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
    // --times without an end: from `times[0]`, `step` apart, until interrupted.
    bool endless = false;
    double step = 1.0 / 30;
    bool realtime = false;
    std::vector<std::pair<std::string, std::string>> inputs;
    bool json = false;
    bool info = false;
    bool list = false;
    bool plugins = false;
    bool verbose = false;
    bool quiet = false;
    bool strict = false;
    std::optional<std::string> output;
    std::optional<double> duration;  // a movie instead of frames
    long startNumber = 0;            // the number in the file name of the first frame
    bool fastPNG = false;
    unsigned pngThreads = 0;  // 0: chosen from the processors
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

// What --verbose prints of the library's messages: VEXILO_LOG=none prints none, and
// VEXILO_LOG_LEVEL the least severe printed (debug messages are the debug sink's; the log sink's
// are warnings when they say so, errors when they say so, else notices).
enum class Severity { Debug, Info, Notice, Warning, Error, Nothing };
Severity gLeastShown = Severity::Debug;

Severity leastShownFromEnvironment() {
    const char* destination = std::getenv("VEXILO_LOG");
    if (destination && strcasecmp(destination, "none") == 0) return Severity::Nothing;
    const char* level = std::getenv("VEXILO_LOG_LEVEL");
    if (!level) return Severity::Debug;
    static const std::pair<const char*, Severity> names[] = {{"debug", Severity::Debug},
                                                             {"info", Severity::Info},
                                                             {"notice", Severity::Notice},
                                                             {"warning", Severity::Warning},
                                                             {"error", Severity::Error}};
    for (const auto& [name, severity] : names)
        if (strcasecmp(level, name) == 0) return severity;
    return Severity::Debug;
}

Severity severityOf(const std::string& message) {
    if (message.rfind("<WARNING>", 0) == 0 || message.rfind("WARNING:", 0) == 0) return Severity::Warning;
    if (message.rfind("<ERROR>", 0) == 0 || message.rfind("ERROR:", 0) == 0) return Severity::Error;
    return Severity::Notice;
}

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
    if (gVerbose && severityOf(message) >= gLeastShown) std::fprintf(stderr, "%s\n", message.c_str());
}

void debugCallback(const KsObject*, const std::string& message, void*) {
    if (gVerbose && gLeastShown == Severity::Debug) std::fprintf(stderr, "%s\n", message.c_str());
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
    enum { kStrict = 256, kStartNumber, kList, kPlugIns, kFastPNG, kPNGThreads };
    static const option longOptions[] = {{"time", required_argument, nullptr, 't'},
                                         {"output", required_argument, nullptr, 'o'},
                                         {"duration", required_argument, nullptr, 'd'},
                                         {"size", required_argument, nullptr, 'S'},
                                         {"background", required_argument, nullptr, 'b'},
                                         {"times", required_argument, nullptr, 'T'},
                                         {"realtime", no_argument, nullptr, 'r'},
                                         {"set", required_argument, nullptr, 's'},
                                         {"json", no_argument, nullptr, 'j'},
                                         {"info", no_argument, nullptr, 'i'},
                                         {"strict", no_argument, nullptr, kStrict},
                                         {"start-number", required_argument, nullptr, kStartNumber},
                                         {"fast-png", no_argument, nullptr, kFastPNG},
                                         {"png-threads", required_argument, nullptr, kPNGThreads},
                                         {"list", no_argument, nullptr, kList},
                                         {"plugins", no_argument, nullptr, kPlugIns},
                                         {"quiet", no_argument, nullptr, 'q'},
                                         {"verbose", no_argument, nullptr, 'v'},
                                         {"version", no_argument, nullptr, 'V'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {nullptr, 0, nullptr, 0}};
    Options o;
    bool timesGiven = false, startGiven = false, backgroundGiven = false;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":t:T:s:o:d:S:b:jiqrvVh", longOptions, nullptr)) != -1) {
        std::string arg = optarg ? optarg : "";
        switch (c) {
            case 'h': std::fputs(kUsage, stdout); std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
            case 'V':
                std::printf("vexilo-render %s\n", VXGetVersion().string);
                std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
            case 'j': o.json = true; break;
            case 'i': o.info = true; break;
            case 'q': o.quiet = true; break;
            case 'r': o.realtime = true; break;
            case 'v': o.verbose = true; break;
            case kStrict: o.strict = true; break;
            case kList: o.list = true; break;
            case kPlugIns: o.plugins = true; break;
            case kFastPNG: o.fastPNG = true; break;
            case kPNGThreads: {
                double n;
                if (o.pngThreads || !parseDouble(arg, &n) || n < 1 || n > 64 || n != std::floor(n))
                    usageError("--png-threads takes one whole number from 1 to 64, once");
                o.pngThreads = static_cast<unsigned>(n);
                break;
            }
            case kStartNumber: {
                double n;
                if (startGiven || !parseDouble(arg, &n) || n < 0 || n > 1e9 || n != std::floor(n))
                    usageError("--start-number takes one whole number from 0 to 1000000000, once");
                o.startNumber = static_cast<long>(n);
                startGiven = true;
                break;
            }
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
                // "A:" and "A::STEP" have no end.
                if (!timesGiven && c1 != std::string::npos && parseDouble(arg.substr(0, c1), &start) && start >= 0 &&
                    (c1 + 1 == arg.size() ||
                     (c2 == c1 + 1 && parseDouble(arg.substr(c2 + 1), &step) && step > 0 && step <= 3600))) {
                    o.times = {start};
                    if (c1 + 1 != arg.size()) o.step = step;
                    o.endless = true;
                    o.realtime = true;
                    timesGiven = true;
                    break;
                }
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
                backgroundGiven = true;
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
    if (o.list || o.plugins) {
        if (o.list && o.plugins) usageError("--list and --plugins are asked one at a time");
        if (optind < argc) usageError(std::string(o.list ? "--list" : "--plugins") + " takes no composition file");
        return o;
    }
    if (optind >= argc) usageError("no composition file given");
    if (argc - optind > 1) usageError("only one composition file may be given");
    o.file = argv[optind];
    if (o.times.empty()) o.times = {0};
    if (o.endless && o.json) usageError("--json prints the frames once the run ends: give --times an end");
    if (o.endless && o.duration) usageError("--duration renders its own times: leave out --time and --times");
    if (o.duration) {
        std::string extension = o.output ? KsString::pathExtension(*o.output) : "";
        for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (!o.output || (extension != "mp4" && extension != "mov" && *o.output != "-"))
            usageError("--duration needs --output with a movie file name ending in .mp4 or .mov, or -");
        if (*o.output == "-" && ::isatty(STDOUT_FILENO))
            usageError("-o - writes a movie: send standard output to a file or a pipe");
        if (timesGiven) usageError("--duration renders its own times: leave out --time and --times");
        if (o.width % 2 || o.height % 2) usageError("a movie takes an even width and height");
        if (startGiven) usageError("--start-number numbers the files of --output's %d, not the frames of a movie");
        if (o.fastPNG) usageError("--fast-png sets how PNG frames are written, not a movie");
        if (o.pngThreads) usageError("--png-threads sets how PNG frames are written, not a movie");
    } else if (o.output && *o.output == "-") {
        if (o.times.size() > 1) usageError("-o - writes one frame: give one --time, not --times");
        if (o.json) usageError("-o - writes the frame to standard output, where --json would print too");
        if (o.endless) usageError("-o - writes one frame: give --times an end");
        if (startGiven) usageError("--start-number needs --output with a %d");
        if (::isatty(STDOUT_FILENO)) usageError("-o - writes a PNG image: send standard output to a file or a pipe");
    } else if (o.output) {
        int conversions = 0;
        if (!framePath(*o.output, 0, &conversions) || conversions > 1)
            usageError("--output takes a path with at most one %d (write %% for a percent sign)");
        if ((o.times.size() > 1 || o.endless) && conversions != 1)
            usageError("--output needs a %d in the path for the frame number when --times renders several frames");
        if (startGiven && conversions != 1) usageError("--start-number needs --output with a %d");
    } else if (o.sizeGiven) {
        usageError("--size needs --output");
    } else if (backgroundGiven) {
        usageError("--background needs --output");
    } else if (startGiven) {
        usageError("--start-number needs --output with a %d");
    }
    if (o.fastPNG && !o.output) usageError("--fast-png needs --output");
    if (o.pngThreads && !o.output) usageError("--png-threads needs --output");
    return o;
}

// The name shown for the file: standard input, or the path as valid UTF-8.
std::string displayName(const Options& o) { return o.file == "-" ? "standard input" : validUTF8(o.file); }

std::string jsonString(const std::string& s) { return KsQuoteText(validUTF8(s), KsTextDialect::JSON); }

// An object value as the outputs show it: what it is, the same from run to run (its description
// names its address and the library's inner workings). An image gives its size in pixels.
std::string objectText(const KsObject* object) {
    if (const auto* image = ksCast<VXImage>(object)) {
        if (image->isInfinite()) return "image of infinite extent";
        const DyRect r = image->bounds();
        if (DyRectIsNull(r) || r.size.width <= 0 || r.size.height <= 0) return "empty image";
        return "image " + number(r.size.width) + "x" + number(r.size.height);
    }
    // Any other kind by its class: "VXMesh" -> "mesh".
    std::string kind = object->className();
    if (kind.rfind("VX", 0) == 0 && kind.size() > 2) kind = kind.substr(2);
    if (kind.empty()) return "object";
    kind[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(kind[0])));
    return kind;
}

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
        case KsValueType::Object: return jsonString(objectText(v.getIfObject()));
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

std::vector<std::string> plugInFolders();

// Where a missing class was looked for: the plug-in folders.
std::string plugInHint() {
    std::vector<std::string> folders = plugInFolders();
    std::string text = " (no plug-in provides it in ";
    for (size_t i = 0; i < folders.size(); ++i)
        text += (i == 0 ? "" : i + 1 == folders.size() ? " or " : ", ") + jsonString(folders[i]);
    return folders.empty() ? "" : text + ")";
}

Reason userReason(const std::string& message) {
    static const std::regex missingClass(
        R"re((?:Patch with name|Cannot create node of class|Could not create patch of class) "([^"]*)")re");
    static const std::regex damaged(R"re(Invalid (binary|XML) property list: (.*?)"?$)re");
    static const std::regex stateOf(
        R"re(State restoration failed on (node|port|connection|published input port|published output port) "([^"]*)")re");
    static const std::regex object(R"re( ?<[^<>]*(?:0x[0-9a-fA-F]+|\(null\))[^<>]*>)re");
    std::smatch m;
    // The library's banners and notes (shown with --verbose) are no causes.
    if (message.rfind("<<< ", 0) == 0 || message.rfind("<WARNING> ", 0) == 0) return {"", ""};
    if (std::regex_search(message, m, missingClass))
        return {"class " + m[1].str(), "the patch class \"" + m[1].str() + "\" is not available" + plugInHint()};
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
    // The library names the composition before the cause; the tool's own line names it already.
    static const std::regex couldNotLoad(R"re(^Could not load composition (?:".*?"|given as data): )re");
    std::string text = std::regex_replace(message, couldNotLoad, "");
    text = std::regex_replace(text, object, "");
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

VXPort* publishedInput(VXPatch* root, const std::string& key);

// The port a published input forwards to, through any published inputs of macros between.
VXPort* originalPort(VXPort* port) {
    for (int depth = 0; depth < 64; ++depth)
        if (auto* proxy = ksCast<VXProxyPort>(port); proxy && proxy->original())
            port = proxy->original();
        else
            break;
    return port;
}

// What the patches of a composition declare beyond its saved attributes, which give every index
// input a minimum of 0 and a default only where the file saves a value: each input's own minimum
// and the value it holds once loaded (a plug-in's declared default among them).
void addLoadedFacts(VXComposition* composition, KsDictionary& inputPorts) {
    Ref<VXPatch> root = composition->patch();
    if (!root) return;
    for (const auto& [key, value] : KsDictionary(inputPorts)) {
        VXPort* published = publishedInput(root.get(), key);
        VXPort* port = published ? originalPort(published) : nullptr;
        if (!port) continue;
        KsDictionary attributes = value.getIfDictionary() ? *value.getIfDictionary() : KsDictionary();
        if (auto* index = ksCast<VXIndexPort>(port))
            attributes.set("VXPortAttributeMinimumValueKey", KsValue(index->minIndexValue(), KsNumberType::UInt64));
        // A file saves a colour as the dictionary of its components; the loaded colour reads as
        // --set takes it, whether the file saved a value or not.
        if ((!attributes.contains("default") || ksCast<VXColorPort>(port)) && !(port->_flags() & kVXPortFlagObject))
            if (KsValue loaded = published->value(); !loaded.isNull()) attributes.set("default", loaded);
        inputPorts.set(key, attributes);
    }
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
    addLoadedFacts(composition.get(), inputPorts);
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
    port = originalPort(port);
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
    if (ksCast<VXColorPort>(port)) return "a colour: {r, g, b, a}, r,g,b,a or r g b a from 0 to 1, or #rrggbb[aa]";
    if (ksCast<VXStructurePort>(port)) return "a structure in JSON, as in [1, 2] or {\"a\": 1}";
    return "a value of the input's own type";
}

// The signal that asked the run to stop (SIGINT or SIGTERM), or 0. The frame being rendered is
// finished first, so that what was written stays whole.
volatile std::sig_atomic_t gStopSignal = 0;

void onStopSignal(int signal) { gStopSignal = signal; }

// A second signal ends the process at once, as it would without the handler.
void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The exit status of a run the signal stopped, as a shell reports a process the signal ended.
int stoppedStatus() { return 128 + gStopSignal; }

// The file a write to `path` replaces or makes, or why nothing is written there. Only regular files
// are replaced; a symbolic link is followed to the regular file it names, and the link stays.
struct Destination {
    std::string path;
    mode_t mode = 0;  // the permissions the written file gets
    std::string refusal;
};

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

Destination destinationOf(const std::string& path) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) {
        if (errno != ENOENT) return {path, 0, std::strerror(errno)};
        std::string folder = std::filesystem::path(path).parent_path().string();
        struct stat parent {};
        if (::stat(folder.empty() ? "." : folder.c_str(), &parent) != 0) return {path, 0, std::strerror(errno)};
        if (!S_ISDIR(parent.st_mode)) return {path, 0, std::strerror(ENOTDIR)};
        return {path, newFileMode(), ""};
    }
    struct stat target = link;
    std::string resolved = path;
    if (S_ISLNK(link.st_mode)) {
        if (::stat(path.c_str(), &target) != 0)
            return {path, 0, errno == ENOENT ? "it is a symbolic link to nothing" : std::strerror(errno)};
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            resolved = real;
            std::free(real);
        } else {
            return {path, 0, std::strerror(errno)};
        }
    }
    if (S_ISREG(target.st_mode)) return {resolved, static_cast<mode_t>(target.st_mode & 07777), ""};
    const char* what = S_ISDIR(target.st_mode)                              ? "a folder"
                       : S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode) ? "a device"
                       : S_ISFIFO(target.st_mode)                           ? "a named pipe"
                       : S_ISSOCK(target.st_mode)                           ? "a socket"
                                                                            : "not a regular file";
    return {path, 0, std::string("it is ") + what + ", and only regular files are written over"};
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The hidden files of each folder written to, listed once per run: a sequence writes thousands of
// files into one folder, and listing it again for each would make the run quadratic in its length.
// Files made after the listing are this run's own pending files, which are never leftovers.
class HiddenFiles {
public:
    // Calls `f` with each listed name of `folder` that starts with `prefix`, in order; a name for
    // which `f` returns true is dropped from the list.
    template <class F>
    void forEachStartingWith(const std::filesystem::path& folder, const std::string& prefix, F f) {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::string>& names = listing(folder);
        auto i = std::lower_bound(names.begin(), names.end(), prefix);
        while (i != names.end() && i->starts_with(prefix)) i = f(*i) ? names.erase(i) : i + 1;
    }

private:
    std::vector<std::string>& listing(const std::filesystem::path& folder) {
        std::error_code ec;
        std::string key = std::filesystem::absolute(folder, ec).lexically_normal().string();
        if (ec) key = folder.string();
        auto [at, made] = folders_.try_emplace(key);
        if (made) {
            for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder, ec)) {
                std::string name = entry.path().filename().string();
                if (name.starts_with(".")) at->second.push_back(std::move(name));
            }
            std::sort(at->second.begin(), at->second.end());
        }
        return at->second;
    }

    std::mutex lock_;
    std::map<std::string, std::vector<std::string>> folders_;
};

HiddenFiles& hiddenFiles() {
    static HiddenFiles* files = new HiddenFiles;  // used by the frame writers until the process ends
    return *files;
}

// Removes what writes of `target` that were killed left beside it: their pending files
// (".STEM.XXXXXX.EXT", each locked while its write runs) and the temporaries the movie writer made
// beside those (".PENDING.XXXXXX"). Only this user's regular files that no running write holds go.
void removeLeftoversOf(const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string stem = "." + target.stem().string() + ".", extension = target.extension().string();
    auto isMine = [](int fd) {
        struct stat st;
        return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    };
    std::vector<std::string> dead;
    hiddenFiles().forEachStartingWith(folder, stem, [&](const std::string& name) {
        if (name.size() != stem.size() + 6 + extension.size() || !name.ends_with(extension)) return false;
        const int fd = ::open((folder / name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        if (isMine(fd) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) dead.push_back(name);
        ::close(fd);
        return false;
    });
    for (const std::string& pending : dead) {
        auto removeIfMine = [&](const std::string& name) {
            const int fd = ::open((folder / name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return false;
            const bool removed = isMine(fd) && ::unlink((folder / name).c_str()) == 0;
            ::close(fd);
            return removed;
        };
        hiddenFiles().forEachStartingWith(folder, "." + pending + ".", [&](const std::string& name) {
            return name.size() == pending.size() + 8 && removeIfMine(name);
        });
        hiddenFiles().forEachStartingWith(
            folder, pending, [&](const std::string& name) { return name == pending && removeIfMine(name); });
    }
}

// A file beside its destination that becomes the destination only when committed, so that a
// failed or interrupted write leaves what was there. Its name keeps the destination's extension
// (the movie writer chooses its container by it). It is locked while it is pending, so that a
// later write of the destination tells it from the leftovers of a killed one, which it removes.
class PendingFile {
public:
    explicit PendingFile(const Destination& destination) : destination_(destination) {
        std::filesystem::path target(destination.path);
        removeLeftoversOf(target);
        std::string folder = target.parent_path().string();
        std::string pattern = (folder.empty() ? "." : folder) + "/." + target.stem().string() + ".XXXXXX";
        const std::string extension = target.extension().string();
        pattern += extension;
        fd_ = ::mkstemps(pattern.data(), static_cast<int>(extension.size()));
        if (fd_ < 0) {
            error_ = std::strerror(errno);
            return;
        }
        path_ = pattern;
        // A lock of its own, so that it outlasts the descriptor that commit() closes.
        lock_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (lock_ >= 0) ::flock(lock_, LOCK_EX | LOCK_NB);
    }
    ~PendingFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
        if (lock_ >= 0) ::close(lock_);
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

    // Puts the written file in the destination's place; false with error() when it could not.
    bool commit() {
        int closed = ::fchmod(fd_, destination_.mode) == 0 ? ::close(fd_) : -1;
        if (closed != 0) error_ = std::strerror(errno);
        if (closed != 0 && fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (closed != 0) return false;
        if (::rename(path_.c_str(), destination_.path.c_str()) != 0) {
            error_ = std::strerror(errno);
            return false;
        }
        path_.clear();
        return true;
    }

private:
    Destination destination_;
    std::string path_;
    std::string error_;
    int fd_ = -1;
    int lock_ = -1;
};

// Progress of a run of several frames on standard error: a line each second and one at the end,
// with the frames done, the frames a second and the time left. On a terminal the line is
// rewritten in place; elsewhere each is a line of its own.
class Progress {
public:
    Progress(size_t total, bool shown)
        : total_(total),
          shown_(shown && total > 1),
          terminal_(::isatty(STDERR_FILENO)),
          start_(Clock::now()),
          last_(start_) {}
    ~Progress() { endLine(); }

    void frameDone(size_t done, double time) {
        if (!shown_) return;
        const Clock::time_point now = Clock::now();
        if (done < total_ && now - last_ < std::chrono::seconds(1)) return;
        last_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
        char line[160];
        std::snprintf(line, sizeof line, "vexilo-render: frame %zu of %zu (time %s), %.1f frames/s, %s left", done,
                      total_, number(time).c_str(), rate,
                      rate > 0 ? (std::to_string(static_cast<long>(std::ceil((total_ - done) / rate))) + " s").c_str()
                               : "unknown time");
        if (terminal_) {
            std::fprintf(stderr, "\r%s\033[K", line);
            pending_ = true;
        } else {
            std::fprintf(stderr, "%s\n", line);
        }
        if (done == total_) endLine();
    }
    // Ends a line rewritten in place, before another message.
    void endLine() {
        if (pending_) std::fputc('\n', stderr);
        pending_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    size_t total_;
    bool shown_;
    bool terminal_;
    bool pending_ = false;
    Clock::time_point start_;
    Clock::time_point last_;
};

// Frames are written with one row filter (Up) at zlib's default level: choosing a filter per row
// costs about as much as the compression itself, for files within a few percent on rendered
// frames (smaller on some). --fast-png keeps the filter and compresses at level 1.
DyImageWriteProperties pngProperties(const Options& o) {
    DyImageWriteProperties properties;
    properties.pngFilter = DyPNGFilter::Up;
    if (o.fastPNG) properties.pngCompressionLevel = 1;
    return properties;
}

// The frame `image` as PNG data, or null with the reason.
std::optional<KsBytes> encodeFrame(DyImage* image, const DyImageWriteProperties& properties, std::string* reason) {
    Ref<KsError> error;
    Ref<DyImageDestination> destination = DyImageDestinationCreateWithData("public.png", 1, &error);
    const KsBytes* data = nullptr;
    if (destination && DyImageDestinationAddImage(destination.get(), image, properties) &&
        DyImageDestinationFinalize(destination.get(), &error))
        data = DyImageDestinationGetData(destination.get());
    if (!data) {
        *reason = error ? error->localizedDescription() : "the image could not be encoded";
        return std::nullopt;
    }
    return *data;
}

void writeError(Progress& progress, const std::string& path, const std::string& reason) {
    progress.endLine();
    std::fprintf(stderr, "vexilo-render: cannot write \"%s\": %s\n",
                 path == "-" ? "standard output" : validUTF8(path).c_str(), reason.c_str());
}

Ref<DyImage> snapshot(VXRenderer* renderer) { return ksCast<DyImage>(renderer->createSnapshotImageOfType("DyImage")); }

// A frame's PNG data written beside its destination and flushed to disk, ready to be put in place
// (or, for "-", kept to be written to standard output in its turn).
class StagedFrame {
public:
    // False with the reason when the file could not be written.
    bool stage(KsBytes png, const std::string& path, std::string* reason) {
        if (path == "-") {
            png_ = std::move(png);
            return true;
        }
        Destination destination = destinationOf(path);
        if (!destination.refusal.empty()) {
            *reason = destination.refusal;
            return false;
        }
        file_.emplace(destination);
        if (!file_->ok() || !writeAll(file_->fd(), png.data(), png.size())) {
            *reason = file_->error().empty() ? std::strerror(errno) : file_->error();
            return false;
        }
        if (::fdatasync(file_->fd()) != 0) {
            *reason = std::string("the file could not be flushed to disk: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    // Puts the file in place (or writes standard output); false with the reason when it could not.
    bool commit(std::string* reason) {
        if (!file_) {
            if (writeAll(STDOUT_FILENO, png_.data(), png_.size())) return true;
            *reason = std::strerror(errno);
            return false;
        }
        if (file_->commit()) return true;
        *reason = file_->error();
        return false;
    }

private:
    std::optional<PendingFile> file_;
    KsBytes png_;
};

// Encodes and writes the frames of a sequence on worker threads while the next frames render.
// At most a few frames wait. Each worker writes its frame beside the destination and flushes it to
// disk on its own; the files are put in place in frame order: when one fails the later ones are
// not put in place (their files beside are removed), so what is there is always the frames before
// the failure, each complete. The folders written to are flushed at the end, for the renames.
class FrameWriter {
public:
    // `threads` 0: one fewer than the processors, at most 8.
    FrameWriter(const DyImageWriteProperties& properties, unsigned threads) : properties_(properties) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned count = threads ? threads : std::clamp(cores - 1, 1u, 8u);
        // Each worker has a frame in hand and two more wait: enough to cover a slow frame without
        // holding many frames in memory.
        limit_ = count + 2;
        for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
    }
    ~FrameWriter() { finish(); }
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Queues the frame; false once an earlier frame has failed (failure() says which and why).
    bool add(Ref<DyImage> image, std::string path) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return failed_ || submitted_ - committed_ < limit_; });
        if (failed_) return false;
        jobs_.push_back({std::move(image), std::move(path), submitted_++});
        changed_.notify_all();
        return true;
    }

    // Waits for every queued frame and flushes the folders; false when a frame or the flush failed.
    bool finish() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (workers_.empty()) return !failed_;
            closed_ = true;
            changed_.notify_all();
        }
        for (std::thread& t : workers_) t.join();
        workers_.clear();
        if (failed_) return false;
        for (const std::string& folder : folders_) {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const bool synced = fd >= 0 && ::fsync(fd) == 0;
            const int err = errno;
            if (fd >= 0) ::close(fd);
            if (!synced) {
                failed_ = true;
                failedPath_ = folder;
                reason_ = std::string("the files could not be flushed to disk: ") + std::strerror(err);
                return false;
            }
        }
        return true;
    }

    const std::string& failedPath() const { return failedPath_; }
    const std::string& reason() const { return reason_; }

private:
    struct Job {
        Ref<DyImage> image;
        std::string path;
        size_t index;
    };

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            const bool skip = failed_;
            lock.unlock();
            std::string reason;
            std::optional<KsBytes> png = skip ? std::nullopt : encodeFrame(job.image.get(), properties_, &reason);
            job.image = nullptr;
            StagedFrame staged;
            bool ok = png && staged.stage(std::move(*png), job.path, &reason);
            png.reset();
            lock.lock();
            // Files are put in place in frame order.
            changed_.wait(lock, [&] { return committed_ == job.index; });
            if (!failed_) {
                if (ok) {
                    lock.unlock();
                    ok = staged.commit(&reason);
                    lock.lock();
                    if (ok && job.path != "-") {
                        std::string folder = std::filesystem::path(job.path).parent_path().string();
                        folders_.insert(folder.empty() ? "." : folder);
                    }
                }
                if (!ok) {
                    failed_ = true;
                    failedPath_ = job.path;
                    reason_ = reason;
                }
            }
            ++committed_;
            changed_.notify_all();
        }
    }

    DyImageWriteProperties properties_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    std::vector<std::thread> workers_;
    std::set<std::string> folders_;
    size_t limit_ = 2;
    size_t submitted_ = 0, committed_ = 0;
    bool closed_ = false;
    bool failed_ = false;
    std::string failedPath_, reason_;
};

// Whether a patch below `patch` draws: drawing patches are the consumers of the graph (a macro
// that holds one is a consumer itself).
bool drawsSomething(VXPatch* patch, int depth = 0) {
    if (depth > 256) return true;
    for (VXPatch* p : patch->subpatches())
        if (p->_executionMode() == kVXExecutionModeConsumer || drawsSomething(p, depth + 1)) return true;
    return false;
}

// A root patch started for rendering: off screen when there is an output, else in a context
// without a drawing surface that evaluates the graph and replays its consumers. Stops the root
// when the run ends, whichever way it ends (a renderer stops its own).
struct Session {
    Ref<VXPatch> root;
    Ref<VXContext> context;
    Ref<VXRenderer> renderer;
    ~Session() {
        if (context && root->isRendering()) context->stopRenderingPatch(root.get());
    }
};

// Loads the composition, starts it and sets the inputs given; answers 0, or the exit status.
int startSession(const Options& o, const KsBytes& data, Session* session) {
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
    // Refused before anything is rendered for it.
    if (o.output && *o.output != "-") {
        const std::string first = o.duration ? *o.output : *framePath(*o.output, size_t(o.startNumber), nullptr);
        if (Destination d = destinationOf(first); !d.refusal.empty()) {
            std::fprintf(stderr, "vexilo-render: cannot write \"%s\": %s\n", validUTF8(first).c_str(),
                         d.refusal.c_str());
            return 1;
        }
    }

    session->root = root;
    mark = logMessages().size();
    if (o.output) {
        session->renderer =
            VXRenderer::makeOffScreenWithPixelFormat(nullptr, o.width, o.height, nullptr, session->root.get());
        if (session->renderer) {
            session->renderer->renderingContext()->setBackgroundColor(o.background, 0, false);
            session->renderer->renderingContext()->setEraseBackground(1);
        }
    } else {
        session->context = makeRef<VXContext>();
        if (!session->context->startRenderingPatch(root.get(), nullptr)) session->context = nullptr;
        // A composition that draws needs a drawing surface to start: it is rendered off screen,
        // and its frames are not written.
        if (!session->context)
            session->renderer =
                VXRenderer::makeOffScreenWithPixelFormat(nullptr, o.width, o.height, nullptr, session->root.get());
    }
    if (!session->context && !session->renderer) {
        std::fprintf(stderr, "vexilo-render: cannot start composition \"%s\": %s\n", displayName(o).c_str(),
                     firstReasonSince(mark, "a patch could not be set up").c_str());
        return 1;
    }
    for (const auto& [key, value] : o.inputs) {
        VXPort* port = publishedInput(root.get(), key);
        if (std::optional<KsValue> v = port->valueFromText(value); !v || !port->setValue(*v)) {
            std::fprintf(stderr, "vexilo-render: the input \"%s\" refuses the value \"%s\": it takes %s\n",
                         validUTF8(key).c_str(), validUTF8(value).c_str(), whatItTakes(port).c_str());
            return 2;
        }
    }
    return 0;
}

// Waits until the wall clock reaches `time`, counted from `first` at `start`; false when a stop
// signal came first.
bool waitUntil(std::chrono::steady_clock::time_point start, double first, double time) {
    const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(time - first));
    // Short sleeps, so that Ctrl-C is answered at once.
    while (!gStopSignal && std::chrono::steady_clock::now() < due)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            due - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
    return !gStopSignal;
}

// Warns once that the frames written show the background only.
void warnIfNothingDraws(const Options& o, VXPatch* root) {
    if (o.output && !o.quiet && !drawsSomething(root))
        std::fprintf(stderr,
                     "vexilo-render: warning: \"%s\" has no drawing patch: its frames show the background only\n",
                     displayName(o).c_str());
}

int evaluate(const Options& o, const KsBytes& data) {
    Session session;
    if (int status = startSession(o, data, &session)) return status;
    VXPatch* root = session.root.get();
    warnIfNothingDraws(o, root);
    const bool toStandardOutput = o.output && *o.output == "-";
    const size_t count = o.endless ? SIZE_MAX : o.times.size();
    auto timeAt = [&](size_t index) { return o.endless ? o.times[0] + o.step * double(index) : o.times[index]; };
    KsArray frames;
    std::optional<std::string> printed;
    size_t done = 0;
    Progress progress(o.endless ? 0 : count, o.output && !o.quiet);
    std::optional<FrameWriter> writer;
    if (o.output) writer.emplace(pngProperties(o), o.pngThreads);
    const auto start = std::chrono::steady_clock::now();
    for (size_t index = 0; index < count && !gStopSignal; ++index) {
        const double t = timeAt(index);
        if (o.realtime && !waitUntil(start, timeAt(0), t)) break;
        size_t mark = logMessages().size();
        if (!root->render(t, KsDictionary())) {
            progress.endLine();
            std::fprintf(stderr, "vexilo-render: rendering \"%s\" failed at time %s: %s\n", displayName(o).c_str(),
                         number(t).c_str(), frameFailureSince(mark).c_str());
            return 1;
        }
        if (writer) {
            std::string path = toStandardOutput ? "-" : *framePath(*o.output, index + size_t(o.startNumber), nullptr);
            Ref<DyImage> image = snapshot(session.renderer.get());
            if (!image) {
                writer->finish();
                writeError(progress, path, "the frame could not be read back");
                return 1;
            }
            if (!writer->add(std::move(image), std::move(path))) {
                writeError(progress, writer->failedPath(), writer->reason());
                return 1;
            }
        }
        KsDictionary outputs = publishedOutputs(root);
        // An endless run prints a frame's outputs only when they read otherwise than the last
        // printed (as the user sees them: an image by its size, a NaN as null).
        if (!o.json && !toStandardOutput) {
            std::string lines;
            for (const auto& [key, value] : outputs) lines += "  " + validUTF8(key) + " = " + json(value) + "\n";
            if (!o.endless || printed != lines) {
                std::printf("time %s\n%s", number(t).c_str(), lines.c_str());
                if (o.endless) std::fflush(stdout);
                printed = std::move(lines);
            }
        }
        if (o.json) frames.push_back(KsDictionary{{"time", t}, {"outputs", outputs}});
        progress.frameDone(++done, t);
    }
    if (writer && !writer->finish()) {
        writeError(progress, writer->failedPath(), writer->reason());
        return 1;
    }
    progress.endLine();
    if (o.json) std::printf("%s\n", json(KsValue(KsDictionary{{"file", displayName(o)}, {"frames", frames}})).c_str());
    int status = finish();
    if (gStopSignal) {
        if (o.endless)
            std::fprintf(stderr, "vexilo-render: interrupted after %zu frames\n", done);
        else
            std::fprintf(stderr, "vexilo-render: interrupted after %zu of %zu frames\n", done, count);
        return stoppedStatus();
    }
    return status;
}

// Renders the composition off screen into a movie file, with the inputs and background given.
int writeMovie(const Options& o, const KsBytes& data) {
    Session session;
    if (int status = startSession(o, data, &session)) return status;
    warnIfNothingDraws(o, session.root.get());
    const bool toStandardOutput = *o.output == "-";
    Destination destination = toStandardOutput ? Destination{} : destinationOf(*o.output);
    std::optional<PendingFile> file;
    if (!toStandardOutput) file.emplace(destination);
    if (file && !file->ok()) {
        std::fprintf(stderr, "vexilo-render: cannot write \"%s\": %s\n", validUTF8(*o.output).c_str(),
                     file->error().c_str());
        return 1;
    }
    const int w = o.width, h = o.height;
    VXPatch* root = session.root.get();
    VXRenderer* renderer = session.renderer.get();
    size_t mark = logMessages().size();
    uint64_t done = 0;
    std::string failure;
    std::optional<Progress> progress;
    Ref<MvMovie> movie = makeRef<MvMovie>(w, h, *o.duration, [&](uint64_t, double time, MvMovie::FramePixels* pixels) {
        if (!root->render(time, KsDictionary())) {
            failure = "rendering failed at time " + number(time) + ": " + firstReasonSince(mark, "a patch failed");
            return false;
        }
        Ref<DyImage> image = ksCast<DyImage>(renderer->createSnapshotImageOfType("DyImage"));
        // The snapshot is 8-bit BGRA, top row first: the movie reads it as it is.
        if (!image || image->width() != static_cast<size_t>(w) || image->height() != static_cast<size_t>(h) ||
            image->bitsPerPixel() != 32 || image->pixels().size() < image->bytesPerRow() * image->height()) {
            failure = "the frame could not be read back";
            return false;
        }
        pixels->bgra = image->pixels().data();
        pixels->bytesPerRow = image->bytesPerRow();
        pixels->owner = std::move(image);
        progress->frameDone(static_cast<size_t>(++done), time);
        return true;
    });
    progress.emplace(static_cast<size_t>(movie->frameCount()), !o.quiet);
    movie->setStopRequest([] { return gStopSignal != 0; });
    Ref<KsError> error;
    const bool written =
        movie->writeToFile(file ? file->path() : "-", KsDictionary{{MvMovieFlattenAttribute, true}}, &error);
    progress->endLine();
    if (!written || (file && !file->commit())) {
        std::fprintf(stderr, "vexilo-render: cannot write the movie \"%s\": %s\n",
                     toStandardOutput ? "standard output" : validUTF8(*o.output).c_str(),
                     !failure.empty() ? failure.c_str()
                     : !written ? (error ? error->localizedDescription().c_str() : "the movie could not be encoded")
                                : file->error().c_str());
        return 1;
    }
    if (gStopSignal) {
        std::fprintf(stderr, "vexilo-render: interrupted: \"%s\" holds the first %llu of %llu frames\n",
                     toStandardOutput ? "standard output" : validUTF8(*o.output).c_str(),
                     static_cast<unsigned long long>(done), static_cast<unsigned long long>(movie->frameCount()));
        return stoppedStatus();
    }
    return 0;
}

// The folders searched for plug-in bundles, and for compositions that act as patches, in order.
std::vector<std::string> plugInFolders() {
    std::vector<std::string> folders;
    for (const std::string& f : KsLibraryDomains::folders("Graphics/Vexilo Plug-Ins"))
        folders.push_back(KsString::expandingTildeInPath(f));
    return folders;
}
std::vector<std::string> compositionPatchFolders() {
    std::vector<std::string> folders;
    for (const std::string& f : KsLibraryDomains::folders("Graphics/Vexilo Patches"))
        folders.push_back(KsString::expandingTildeInPath(f));
    return folders;
}

// "VXNumberPort" -> "number", "VXOpenGLPort_Color" -> "color".
std::string portTypeName(std::string cls) {
    if (size_t at = cls.find("Port_"); at != std::string::npos) cls = cls.substr(at + 5) + "Port";
    if (cls.rfind("VX", 0) == 0) cls = cls.substr(2);
    if (cls.size() > 4 && cls.compare(cls.size() - 4, 4, "Port") == 0) cls.resize(cls.size() - 4);
    if (!cls.empty()) cls[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cls[0])));
    return cls;
}

// The ports of a patch class, "inputs" and "outputs": key -> type.
KsDictionary portsOf(const std::string& name) {
    KsDictionary inputs, outputs;
    if (Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName(name)) {
        for (GFPort* port : patch->inputPorts())
            if (VXPort* p = ksCast<VXPort>(port); p && !(p->_flags() & kVXPortFlagSystem))
                if (std::optional<std::string> key = p->key(); key && key->rfind("_", 0) != 0)
                    inputs.set(*key, portTypeName(p->className()));
        for (GFPort* port : patch->outputPorts())
            if (VXPort* p = ksCast<VXPort>(port); p && !(p->_flags() & kVXPortFlagSystem))
                if (std::optional<std::string> key = p->key(); key && key->rfind("_", 0) != 0)
                    outputs.set(*key, portTypeName(p->className()));
    }
    return KsDictionary{{"inputs", inputs}, {"outputs", outputs}};
}

int listClasses(const Options& o) {
    std::vector<std::string> names = VXPatchRegistry::patchNames();
    std::sort(names.begin(), names.end());
    if (o.json) {
        KsDictionary all;
        for (const std::string& name : names) {
            KsDictionary entry = VXPatchRegistry::patchAttributesWithName(name).value_or(KsDictionary());
            KsDictionary described;
            for (const char* key : {"name", "description", "category"})
                if (std::optional<KsValue> v = entry.get(key)) described.set(key, *v);
            KsDictionary ports = portsOf(name);
            described.set("inputs", *ports.get("inputs"));
            described.set("outputs", *ports.get("outputs"));
            all.set(name, described);
        }
        std::printf("%s\n", json(KsValue(all)).c_str());
        return finish();
    }
    for (const std::string& name : names) {
        KsDictionary entry = VXPatchRegistry::patchAttributesWithName(name).value_or(KsDictionary());
        std::optional<KsValue> shown = entry.get("name");
        if (shown && shown->isString() && shown->stringValue() != name)
            std::printf("%s  (%s)\n", validUTF8(name).c_str(), validUTF8(shown->stringValue()).c_str());
        else
            std::printf("%s\n", validUTF8(name).c_str());
    }
    return finish();
}

int listPlugIns(const Options& o) {
    // The first lookup loads what the folders hold.
    VXPatchRegistry::patchNames();
    KsArray folders, found;
    auto scan = [&](const std::vector<std::string>& list, const std::string& extension, const char* kind) {
        for (const std::string& folder : list) {
            bool exists = std::filesystem::is_directory(folder);
            folders.push_back(KsDictionary{{"folder", folder}, {"kind", kind}, {"exists", exists}});
            if (!exists) continue;
            std::vector<std::string> entries;
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(folder, ec))
                if (KsString::pathExtension(e.path().string()) == extension) entries.push_back(e.path().string());
            std::sort(entries.begin(), entries.end());
            for (const std::string& path : entries) {
                KsDictionary item{{"path", path}, {"kind", kind}};
                if (extension == "plugin") {
                    Ref<KsBundle> bundle = KsBundle::bundleWithPath(path);
                    Ref<KsError> error;
                    KsArray classes;
                    if (bundle)
                        if (std::optional<KsValue> listed = bundle->objectForInfoDictionaryKey("VXPlugInClasses"))
                            if (const KsArray* a = listed->getIfArray()) classes = *a;
                    item.set("classes", classes);
                    if (!bundle)
                        item.set("refused", "not a bundle");
                    else if (classes.empty())
                        item.set("refused", "its Bundle.plist lists no VXPlugInClasses");
                    else if (!bundle->preflight(&error))
                        item.set("refused", error ? error->localizedDescription() : "it cannot be loaded");
                }
                found.push_back(item);
            }
        }
    };
    scan(plugInFolders(), "plugin", "plug-in");
    scan(compositionPatchFolders(), "vxc", "composition");
    if (o.json) {
        std::printf("%s\n", json(KsValue(KsDictionary{{"folders", folders}, {"found", found}})).c_str());
        return finish();
    }
    std::printf("Folders searched, in order:\n");
    for (const KsValue& f : folders) {
        const KsDictionary& d = *f.getIfDictionary();
        std::printf("  %s (%s%s)\n", validUTF8(d.get("folder")->stringValue()).c_str(),
                    d.get("kind")->stringValue() == "plug-in" ? "plug-ins" : "compositions",
                    d.get("exists")->boolValue() ? "" : ", missing");
    }
    std::printf("Found:%s\n", found.empty() ? " none" : "");
    for (const KsValue& f : found) {
        const KsDictionary& d = *f.getIfDictionary();
        std::string line = "  " + validUTF8(d.get("path")->stringValue());
        if (std::optional<KsValue> classes = d.get("classes"); classes && !classes->getIfArray()->empty())
            line += ": " + json(*classes);
        if (std::optional<KsValue> refused = d.get("refused")) line += " (refused: " + text(*refused) + ")";
        std::printf("%s\n", line.c_str());
    }
    return finish();
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parseArguments(argc, argv);
    gVerbose = o.verbose;
    gLeastShown = leastShownFromEnvironment();
    // --verbose shows the loading and start-up debug messages too, unless a level is chosen, or
    // the log settings leave debug messages out.
    if (o.verbose && gLeastShown == Severity::Debug) setenv("GFDebuggingLevel", "1", 0);
    GFSetLogMessageCallback(logCallback, nullptr);
    GFSetDebugMessageCallback(debugCallback, nullptr);
    catchStopSignals();
    try {
        if (o.list) return listClasses(o);
        if (o.plugins) return listPlugIns(o);
        KsBytes data = readInput(o);
        if (o.info) return describe(o, data);
        return o.duration ? writeMovie(o, data) : evaluate(o, data);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexilo-render: %s\n", e.what());
        return 1;
    }
}
