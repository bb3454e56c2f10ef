#pragma once
// The front end of the kernel language (see FmKernel.h): it reads the kernels of a source and
// their signatures, checks what can be checked without a GLSL compiler, and translates the source
// into the GLSL engine's pass form. It needs no OpenGL context.

#include <string>
#include <vector>

#include "platform/Fm/FmKernel.h"

namespace detail {

// How many samplers a kernel may take, and how many uniform floats its values may fill.
inline constexpr int kFmKernelMaxSamplers = 8;

struct FmKernelSignature {
    std::string name;
    int line = 0;
    std::vector<FmKernelParameter> parameters;
    // Per parameter: the sampler's index among the kernel's samplers (-1 for a value) and the first
    // uniform float it fills (samplers keep one, holding their mode).
    std::vector<int> samplerIndex;
    std::vector<int> uniformOffset;
    int uniformCount = 0;
    int samplerCount = 0;
};

struct FmKernelTranslation {
    bool ok = false;  // no error in the log
    std::vector<FmKernelSignature> kernels;
    std::vector<FmKernelMessage> log;
    // The helpers of the language, then the translated source with its line numbers kept.
    std::string common;
    std::string helpers;
    // How many lines the source has.
    int sourceLines = 0;
    // The translated source in pieces: each declaration or function definition at the top, and
    // each preprocessor line, from the line it starts on. `always`: not a function definition
    // (every pass has it); `inside`: for a preprocessor line inside a function, that function's
    // piece, else -1.
    struct Piece {
        int line = 0;
        std::string text;
        bool always = false;
        int inside = -1;
    };
    std::vector<Piece> pieces;
    // Per kernel, the pieces of its pass in source order: what every pass has, the kernel, and the
    // functions they call at any depth.
    std::vector<std::vector<size_t>> passPieces;

    // The engine's entry point calling kernel `index` with its uniforms.
    std::string entry(size_t index) const;
    // The pass body of kernel `index`: the helpers, the pieces of its pass with their line numbers
    // kept, and its entry point.
    std::string passBody(size_t index) const;
};

FmKernelTranslation FmTranslateKernelSource(const std::string& source);

// The messages of a GLSL compiler's info log, with the lines of the source ("0:12(5): error: ..."
// and "ERROR: 0:12: ..."); lines outside the source become 0.
std::vector<FmKernelMessage> FmKernelMessagesFromCompilerLog(const std::string& log, int sourceLines);
// How many times kernel sources were handed to the compiler to be checked, since the start.
uint64_t FmKernelValidationCompilesForTesting();

// The lines that set the samplers' modes of a pass body (put before it); without them every
// sampler reads black outside and linear.
std::string FmKernelSamplerModeDefines(const std::vector<float>& modes);

// The value of a sampler's modes.
inline float FmKernelSamplerMode(FmWrapMode wrap, FmFilterMode filter) {
    return (wrap == FmWrapMode::Clamp ? 1.0f : 0.0f) + (filter == FmFilterMode::Nearest ? 2.0f : 0.0f);
}

}  // namespace detail
