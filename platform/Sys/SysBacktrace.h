#pragma once
// Symbolic backtraces: return addresses of the calling thread, resolved to symbol names through
// the dynamic linker (dladdr) and demangled. Symbols that are not in a dynamic symbol table
// (hidden or static functions of an executable) stay unnamed.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Ks/core/KsBase.h"

struct SysBacktraceFrame {
    uintptr_t address = 0;
    std::string symbol;  // demangled; empty when unknown
    std::string file;    // source file; empty when unknown
    int line = 0;        // 0 when unknown
};

// Up to `maxFrames` return addresses of the calling thread; index 0 is the caller of this function.
std::vector<void*> SysBacktraceCapture(int maxFrames);

// Resolves one return address.
SysBacktraceFrame SysBacktraceSymbolize(void* address);

// The demangled form of a C++ symbol name, or the name itself.
std::string SysDemangle(const char* name);
