/*
 * Formats messages and sends them to the system log, with two preference switches that tell
 * callers whether debug and warning output is wanted. The error, warning and plain entry points
 * add their prefix and pass through one writer, which does not consult the switches, so a caller
 * has to ask first. Formatting describes and shortens the arguments of object conversions before
 * the platform formatter sees them. A raised assertion is logged and execution goes on, whereas
 * TVXCrash records its text in global buffers and aborts.
 */
#include "engine/foundation/TVXLog.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Sys/SysLog.h"

// Both buffers are empty until TVXCrash fills them just before it aborts.
char gTVXCrashReporterInfo[512];
char gTVXCrashReporterSignature[512];

namespace {

// A cached preference. The separate mark is needed because false is also a valid value.
struct ReadOnceSwitch {
    std::atomic<bool> value{false};
    std::atomic<bool> read{false};
};

ReadOnceSwitch gDebugLogging;
ReadOnceSwitch gWarnings;

bool readSwitch(ReadOnceSwitch& s, const char* key) {
    // The acquire pairs with the release store below: a thread that sees the mark also sees the
    // value. A preference changed after the first query has no effect until the process restarts.
    if (s.read.load(std::memory_order_acquire)) return s.value.load(std::memory_order_relaxed);
    // Two first queries at once read the same preference: the race is harmless. The value is
    // published before the mark.
    bool on = TVXAppPreferencesBooleanValueForKey(key, false);
    s.value.store(on, std::memory_order_relaxed);
    s.read.store(true, std::memory_order_release);
    return on;
}

// Cuts a description to the limit, at the start of a UTF-8 sequence.
std::string capped(std::string text) {
    if (text.size() <= kTVXLogDescriptionLimit) return text;
    // The byte at the cut is the first one dropped. If it continues a character, the cut moves
    // back to that character's start, so a two-byte character straddling the limit goes entirely.
    // The dots come on top of the limit.
    size_t cut = kTVXLogDescriptionLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "...";
    return text;
}

// The indexes of the arguments that "%@" conversions print, following the platform's format
// syntax: flags, a width or '*', a precision or '*' (each '*' takes an argument), length
// modifiers, then the conversion; "%%" takes none.
std::vector<bool> describedArguments(std::string_view format, size_t count) {
    std::vector<bool> described(count, false);
    // Counts the arguments consumed so far. In "%*d %@" the star takes argument 0, the number 1
    // and the object 2, so only entry 2 is marked.
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        size_t j = i + 1;
        while (j < format.size() && std::string_view("-+ #0").find(format[j]) != std::string_view::npos) ++j;
        if (j < format.size() && format[j] == '*') {
            ++next;
            ++j;
        }
        while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
        if (j < format.size() && format[j] == '.') {
            ++j;
            if (j < format.size() && format[j] == '*') {
                ++next;
                ++j;
            }
            while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
        }
        while (j < format.size() && std::string_view("hlqLzjt").find(format[j]) != std::string_view::npos) ++j;
        // The format ends inside a conversion, which therefore takes no argument.
        if (j >= format.size()) break;
        // Resuming after the conversion character keeps the second half of "%%" from starting a
        // new conversion.
        i = j;
        if (format[j] == '%') continue;
        // A format may name more arguments than were passed, so the index is checked before
        // marking.
        if (format[j] == '@' && next < count) described[next] = true;
        ++next;
    }
    return described;
}

// A source path as the build named it, without the leading "./" and "../" of a path relative to
// the build folder (compiler caches may hand those to the compiler instead of the given path).
const char* sourcePath(const char* file) {
    // Answers a pointer into the given string, which must outlive its use: "../../engine/a.cpp"
    // gives the part from "engine" on.
    if (!file) return "";
    for (;;) {
        if (std::strncmp(file, "./", 2) == 0)
            file += 2;
        else if (std::strncmp(file, "../", 3) == 0)
            file += 3;
        else
            return file;
    }
}

void write(const char* prefix, std::string_view format, const KsFormatArg* args, size_t count) {
    // The system log level is the same for all messages; their severity shows in the prefix alone.
    SysLog(KsLogLevel::Notice, prefix + TVXFormatLogMessageArgs(format, args, count));
}

}  // namespace

std::string TVXFormatLogMessageArgs(std::string_view format, const KsFormatArg* args, size_t count) {
    std::vector<bool> described = describedArguments(format, count);
    // Sized once and never resized, because the argument list keeps pointers into these strings
    // until the formatter has run.
    std::vector<std::string> texts(count);
    std::vector<KsFormatArg> list;
    list.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (described[i]) {
            texts[i] = capped(KsDescribe(args[i]));
            list.emplace_back(texts[i].c_str());
        } else {
            // Other arguments pass unchanged in their old positions, so the format still matches
            // the list.
            list.push_back(args[i]);
        }
    }
    return KsFormatArgs(format, list.data(), list.size());
}

bool TVXAppPreferencesBooleanValueForKey(const char* key, bool defaultValue) {
    if (!key) return defaultValue;
    std::optional<KsValue> value = KsUserDefaults::standard().objectForKey(key);
    if (!value) return defaultValue;
    // A stored boolean is taken as it is and a number counts as true unless its integer value is
    // 0. Values of another kind, such as text, give the default.
    if (std::optional<bool> b = value->getIfBool()) return *b;
    if (value->isNumber()) return value->rawInt() != 0;
    return defaultValue;
}

bool TVXPreferencesBooleanValueForKey(const char* key, bool defaultValue) {
    return TVXAppPreferencesBooleanValueForKey(key, defaultValue);
}

// Off unless the preference turns it on, as is the warning switch below.
bool TVXShouldLog() { return readSwitch(gDebugLogging, "TVXEnableDebugLogging"); }

bool TVXShouldLogWarn() { return readSwitch(gWarnings, "TVXEnableLogging"); }

void TVXLogErrArgs(const char*, int, const char*, std::string_view format, const KsFormatArg* args, size_t count) {
    write("Kemova: error, ", format, args, count);
}

void TVXLogWarnArgs(const char*, int, const char*, std::string_view format, const KsFormatArg* args, size_t count) {
    write("Kemova: warning, ", format, args, count);
}

void TVXLogArgs(const char*, int, const char*, std::string_view format, const KsFormatArg* args, size_t count) {
    write("Kemova: ", format, args, count);
}

void TVXRaiseAssertArgs(const char* condition, const char* file, const char* function, int line,
                        std::string_view format, const KsFormatArg* args, size_t count) {
    // The caller's message is formatted first and then passed as a "%s" argument, so percent signs
    // in the finished text are not read as conversions.
    std::string message = TVXFormatLogMessageArgs(format, args, count);
    TVXLogErr(file, line, function, "Assertion failure (%s) - %s - file:%s function:%s", condition ? condition : "",
              message.c_str(), sourcePath(file), function ? function : "");
}

void TVXCrash(const char* file, const char* function, int line, const char* message) {
    // snprintf cuts longer text to the 512 bytes and still terminates it. Null strings become
    // empty ones, since "%s" must not be given null.
    std::snprintf(gTVXCrashReporterInfo, sizeof gTVXCrashReporterInfo, "Assertion failure in %s (%s:%i): %s\n",
                  function ? function : "", file ? file : "", line, message ? message : "");
    std::snprintf(gTVXCrashReporterSignature, sizeof gTVXCrashReporterSignature, "[Kemova] %s %s",
                  function ? function : "", message ? message : "");
    std::abort();
}

// The profiler entry points do nothing: calls to them are accepted and leave no state behind.
void TVXProfilerCreate(void*, size_t) {}
void TVXProfilerEnable(bool) {}
void TVXProfilerCleanup() {}
