// Fuzz target for the look at GLSL sources before the driver compiles them: any text is accepted
// or refused with a message and a line of the text (counting "#line" as the compiler does, so
// only the line's presence is checked), without the check itself recursing without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ZGL/ZGLSourceCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<ZGLSourceProblem> problem = ZGLCheckShaderSource(text);
    if (problem && problem->message.empty()) std::abort();
    // The same text again gives the same answer.
    std::optional<ZGLSourceProblem> again = ZGLCheckShaderSource(text);
    if (problem.has_value() != again.has_value()) std::abort();
    if (problem && (problem->line != again->line || problem->message != again->message)) std::abort();
    return 0;
}
