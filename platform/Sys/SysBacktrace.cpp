/*
 * Captures raw return addresses first and resolves them separately, so the name lookup and
 * demangling cost falls only on frames that are symbolized.
 */
#include "platform/Sys/SysBacktrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>

std::vector<void*> SysBacktraceCapture(int maxFrames) {
    if (maxFrames <= 0) return {};
    // One extra slot makes up for this function's own frame, which is dropped below.
    std::vector<void*> frames(static_cast<size_t>(maxFrames) + 1);
    int n = backtrace(frames.data(), maxFrames + 1);
    if (n <= 1) return {};
    // Drop this function's own frame.
    return std::vector<void*>(frames.begin() + 1, frames.begin() + n);
}

std::string SysDemangle(const char* name) {
    if (!name) return {};
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // Names that are not mangled C++ symbols, such as "main", fail to demangle and come back
    // unchanged.
    if (status != 0 || !out) return name;
    std::string s(out);
    // __cxa_demangle allocates with malloc, hence free.
    free(out);
    return s;
}

SysBacktraceFrame SysBacktraceSymbolize(void* address) {
    SysBacktraceFrame f;
    f.address = reinterpret_cast<uintptr_t>(address);
    // A return address points after the call; look up the call instruction's own byte.
    void* lookup = f.address ? reinterpret_cast<void*>(f.address - 1) : address;
    Dl_info info{};
    if (dladdr(lookup, &info) && info.dli_sname) f.symbol = SysDemangle(info.dli_sname);
    return f;
}
