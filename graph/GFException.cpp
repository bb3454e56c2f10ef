/*
 * Formats exception reasons and throws them, and turns stack addresses into readable lines. The
 * throwing call with a receiver formats its message, puts class and selector in front and passes
 * the result to the plain one, which does the throw.
 */
#include "graph/GFException.h"

#include "graph/GFLog.h"
#include "platform/Sys/SysBacktrace.h"

GFReceiver::GFReceiver(const KsObject* object) : kind_('-'), className_(object ? object->className() : "(null)") {}

GFReceiver::GFReceiver(const KsClass* cls) : kind_('+'), className_(cls ? cls->name() : "(null)") {}

void GFExceptionArgs(const char* name, std::string_view format, const KsFormatArg* args, size_t count) {
    std::string reason = KsFormatArgs(format, args, count);
    if (GFDebuggingLevel() != 0) {
        std::optional<KsArray> trace = GFBacktrace();
        GFDebug("RAISING EXCEPTION: %@\n%@\n%@", name, reason, trace ? KsValue(*trace) : KsValue::null());
    }
    throw KsException(name, std::move(reason));
}

void GFThrowExceptionArgs(const GFReceiver& receiver, const char* selector, const char* name, std::string_view format,
                          const KsFormatArg* args, size_t count) {
    std::string message = KsFormatArgs(format, args, count);
    // The finished message goes in as an argument and not as the format, so a percent sign inside
    // it is not interpreted a second time.
    GFException(name, "%c[%s %s]: %@", receiver.kind(), receiver.className(), selector, message);
}

std::optional<KsArray> GFBacktraceFromAddresses(void* const* addresses, size_t count) {
    KsArray list;
    // Skips the capturing function, its caller and the outermost frame: with 5 addresses, indices
    // 2 and 3 are listed; with 3 or fewer, none. Writing i + 1 < count avoids the wraparound that
    // count - 1 would have at 0.
    for (size_t i = 2; i + 1 < count; ++i) {
        SysBacktraceFrame f = SysBacktraceSymbolize(addresses[i]);
        std::string line = KsFormat("0x%08x", static_cast<unsigned>(f.address & 0xffffffffu));
        if (!f.symbol.empty()) line += KsFormat(": %@", f.symbol);
        if (!f.file.empty()) line += KsFormat(" %@", f.file);
        if (f.line != 0) line += KsFormat(":%i", f.line);
        list.push_back(KsValue(std::move(line)));
    }
    if (list.empty()) return std::nullopt;
    return list;
}

// If this were inlined, its frame would vanish and the fixed skip of two would drop one frame too
// many.
__attribute__((noinline)) std::optional<KsArray> GFBacktrace() {
    // Index 0 of the captured frames is this function, as the frame numbering above expects.
    std::vector<void*> frames = SysBacktraceCapture(512);
    return GFBacktraceFromAddresses(frames.data(), frames.size());
}

std::optional<KsArray> GFArrayFromArgumentList(const KsValue& first, const KsArray* arguments) {
    if (first.isNull()) return std::nullopt;
    KsArray list;
    list.push_back(first);
    if (arguments) {
        for (const KsValue& v : *arguments) {
            if (v.isNull()) break;
            list.push_back(v);
        }
    }
    return list;
}
