#pragma once
// The text builder of generated shaders. It keeps a shader's declarations apart from the body of
// its main function, indents the body two spaces per block depth and names engine base types
// and texture types in GLSL. One formatter writes a whole program: begin, declare and append,
// end, copy the text; begin again for the next shader.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/TVXBaseTypes.h"
#include "engine/foundation/TVXLog.h"
#include "engine/foundation/TVXRuntime.h"
#include "platform/Ks/core/KsFormat.h"

struct TVXGLSLCodeFormatterBody {
    std::string declarations;
    std::string bodyText;  // the main function
    std::string indent;    // indentLevel × two spaces while indentIsCurrent
    bool indentIsCurrent;
    uint8_t addPrecisionQualifiers;
    uint64_t indentLevel;
};
using TVXGLSLCodeFormatter = RfInstanceOf<TVXGLSLCodeFormatterBody>;

RfTypeID TVXGLSLCodeFormatterGetTypeID();
Ref<TVXGLSLCodeFormatter> TVXGLSLCodeFormatterCreate();

// Takes effect only when set after TVXGLSLCodeFormatterBeginShader, which clears it.
void TVXGLSLCodeFormatterSetAutomaticallyAddPrecisionQualifiers(TVXGLSLCodeFormatter* formatter, bool flag);
bool TVXGLSLCodeFormatterGetAutomaticallyAddPrecisionQualifiers(TVXGLSLCodeFormatter* formatter);

// Empties both texts and opens "void main(){" one level deeper (the level itself is kept).
void TVXGLSLCodeFormatterBeginShader(TVXGLSLCodeFormatter* formatter);
void TVXGLSLCodeFormatterEndShader(TVXGLSLCodeFormatter* formatter);
void TVXGLSLCodeFormatterOpenBlock(TVXGLSLCodeFormatter* formatter);
void TVXGLSLCodeFormatterCloseBlock(TVXGLSLCodeFormatter* formatter);

// The formatted text ("%@" and printf conversions), after the current indent, into the body; the
// format carries its own line breaks.
void TVXGLSLCodeFormatterAppendCodeArgs(TVXGLSLCodeFormatter* formatter, std::string_view format,
                                        const KsFormatArg* args, size_t count);
// The formatted text into the declarations, never indented.
void TVXGLSLCodeFormatterAppendDeclarationArgs(TVXGLSLCodeFormatter* formatter, std::string_view format,
                                               const KsFormatArg* args, size_t count);

template <class... Args>
void TVXGLSLCodeFormatterAppendCode(TVXGLSLCodeFormatter* formatter, std::string_view format, const Args&... args) {
    detail::tvxWithArgs(
        [&](const KsFormatArg* a, size_t n) { TVXGLSLCodeFormatterAppendCodeArgs(formatter, format, a, n); }, args...);
}
template <class... Args>
void TVXGLSLCodeFormatterAppendDeclaration(TVXGLSLCodeFormatter* formatter, std::string_view format,
                                           const Args&... args) {
    detail::tvxWithArgs(
        [&](const KsFormatArg* a, size_t n) { TVXGLSLCodeFormatterAppendDeclarationArgs(formatter, format, a, n); },
        args...);
}

// Each writes one line ending in a newline. A `secondType` other than 0 leaves the type name
// empty; so does a base type without a GLSL name (with a warning).
void TVXGLSLCodeFormatterDeclareLocal(TVXGLSLCodeFormatter* formatter, std::string_view name, TVXBaseType type,
                                      uint32_t secondType);
void TVXGLSLCodeFormatterDeclareUniform(TVXGLSLCodeFormatter* formatter, std::string_view name, TVXBaseType type,
                                        uint32_t secondType);
void TVXGLSLCodeFormatterDeclareUniformArray(TVXGLSLCodeFormatter* formatter, std::string_view name, TVXBaseType type,
                                             uint32_t secondType, int count);
void TVXGLSLCodeFormatterDeclareAttribute(TVXGLSLCodeFormatter* formatter, std::string_view name, TVXBaseType type,
                                          uint32_t secondType);
void TVXGLSLCodeFormatterDeclareVarying(TVXGLSLCodeFormatter* formatter, std::string_view name, TVXBaseType type,
                                        uint32_t secondType);
// A sampler uniform of texture type 1-5, never with a precision qualifier.
void TVXGLSLCodeFormatterDeclareTextureUniform(TVXGLSLCodeFormatter* formatter, std::string_view name,
                                               uint32_t textureType);

// "\n", the declarations, then the body.
Ref<RfString> TVXGLSLCodeFormatterCopyShaderString(TVXGLSLCodeFormatter* formatter);
