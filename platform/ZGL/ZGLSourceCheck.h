#pragma once
// A look at GLSL source before the driver compiles it. Mesa's compiler recurses once per level of
// an expression (a sum of 20,000 terms overflows an 8 MiB stack, one of 2,000 a 512 KiB one) and
// expands macros without a bound (a few lines of nested macros take gigabytes), so a source that
// a composition file carries could end the process while it loads. Sources past these bounds are
// refused with a message instead; the bounds sit far above what shaders written by hand reach.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Ks/core/KsBase.h"

// Operators and opening brackets in one statement, after macros are expanded: each may be one
// level of the compiler's recursion.
inline constexpr uint64_t kZGLMaxExpressionOperators = 1000;
// Blocks inside one another.
inline constexpr uint64_t kZGLMaxBlockDepth = 256;
// Tokens of the whole source once its macros are expanded.
inline constexpr uint64_t kZGLMaxExpandedTokens = uint64_t(4) << 20;

struct ZGLSourceProblem {
    unsigned line = 0;  // 1-based line of the source where the bound was passed
    std::string message;
};

// Nothing when the source stays within the bounds above; else where and which bound it passes.
// Conditional sections are counted as if all of them were compiled.
std::optional<ZGLSourceProblem> ZGLCheckShaderSource(std::string_view source);
