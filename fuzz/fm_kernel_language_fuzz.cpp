// Fuzz target for the kernel language's front end: any text must translate or fail with messages;
// messages point at lines of the source; a translation keeps every line where it was, and every
// kernel it finds has a consistent signature and a pass that holds it and an entry point. The
// compiler-log reader takes the same bytes as a log.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Fm/FmKernelLanguage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    detail::FmKernelTranslation t = detail::FmTranslateKernelSource(text);
    const int lines = int(std::count(text.begin(), text.end(), '\n')) + 1;
    if (t.ok && t.sourceLines != lines) std::abort();
    for (const FmKernelMessage& m : t.log)
        if (m.line < 0 || m.line > lines) std::abort();
    bool hasError = std::any_of(t.log.begin(), t.log.end(),
                                [](const FmKernelMessage& m) { return m.type == FmKernelMessageType::Error; });
    if (t.ok == hasError) std::abort();
    if (t.ok) {
        if (t.kernels.empty() || t.passPieces.size() != t.kernels.size()) std::abort();
        for (const detail::FmKernelTranslation::Piece& p : t.pieces)
            if (p.line < 1 || p.line > lines || p.inside >= int(t.pieces.size())) std::abort();
        const std::string marker = "#line 0\n";
        size_t at = t.common.find(marker);
        if (at == std::string::npos) std::abort();
        std::string translated = t.common.substr(at + marker.size());
        if (std::count(translated.begin(), translated.end(), '\n') != lines) std::abort();
        for (size_t i = 0; i < t.kernels.size(); ++i) {
            const detail::FmKernelSignature& k = t.kernels[i];
            if (k.parameters.size() != k.samplerIndex.size() || k.parameters.size() != k.uniformOffset.size())
                std::abort();
            if (k.samplerCount > detail::kFmKernelMaxSamplers || k.uniformCount > 64 || k.line < 1 || k.line > lines)
                std::abort();
            for (size_t p = 0; p < k.parameters.size(); ++p)
                if (k.uniformOffset[p] < 0 || k.uniformOffset[p] >= std::max(k.uniformCount, 1)) std::abort();
            const std::string body = t.passBody(i);
            if (body.find("vec4 fmMain()") == std::string::npos || body.find(" " + k.name + "(") == std::string::npos)
                std::abort();
        }
    }
    for (const FmKernelMessage& m : detail::FmKernelMessagesFromCompilerLog(text, 12))
        if (m.line < 0 || m.line > 12) std::abort();
    return 0;
}
