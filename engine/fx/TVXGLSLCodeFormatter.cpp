/*
 * Assembles the text of one GLSL shader in two buffers, one for global declarations and one for
 * the body of main. TVXGLSLCodeFormatterBeginShader empties both and opens main, the append and
 * declare calls then fill them in any mixture, TVXGLSLCodeFormatterEndShader closes main, and
 * TVXGLSLCodeFormatterCopyShaderString joins them with the declarations first. Body text is
 * indented by the current block level, while declarations are not.
 */
#include "engine/fx/TVXGLSLCodeFormatter.h"

#include "engine/core/TVXTextureSampler.h"

namespace {

Ref<RfString> formatterDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithText(KsFormat("<TVXGLSLCodeFormatter %p>", static_cast<const void*>(object)));
}
const TVXTypeRecord kFormatterClass = {0,       "TVXGLSLCodeFormatter", nullptr, nullptr, nullptr, nullptr,
                                       nullptr, formatterDescription,   nullptr};

// An empty result means there is no GLSL name: silently for a type with a second part, with a
// warning for an unlisted base type. Colours and four-component vectors both become vec4.
std::string_view glslTypeName(TVXBaseType type, uint32_t secondType) {
    if (secondType != 0) return {};
    switch (type) {
        case kTVXBaseTypeFloat: return "float";
        case kTVXBaseTypeInt: return "int";
        case kTVXBaseTypeBool: return "bool";
        case kTVXBaseTypeVector2: return "vec2";
        case kTVXBaseTypeVector3: return "vec3";
        case kTVXBaseTypeVector4: return "vec4";
        case kTVXBaseTypeMatrix4x4: return "mat4";
        case kTVXBaseTypeMatrix3x3: return "mat3";
        case kTVXBaseTypeColor4: return "vec4";
        default:
            TVX_LOG_WARNING("__GLSLTypeForTVXBaseType:support for TrivoxBaseType:%d not implemented",
                            static_cast<int>(type));
            return {};
    }
}

// GLSL allows no precision qualifier on bool.
std::string_view precisionFor(TVXBaseType type) { return type == kTVXBaseTypeBool ? "" : "highp"; }

// Two spaces per level, so level 2 gives four. The string is rebuilt only after the level has
// changed, and the reference stays good until the next rebuild.
const std::string& currentIndent(TVXGLSLCodeFormatter* f) {
    if (!f->indentIsCurrent) {
        f->indent.assign(static_cast<size_t>(f->indentLevel) * 2, ' ');
        f->indentIsCurrent = true;
    }
    return f->indent;
}

// The level never drops below 0, which matters because currentIndent casts it to an unsigned size.
// The test covers steps of one, the only ones used here.
void changeLevel(TVXGLSLCodeFormatter* f, int delta) {
    if (delta < 0 && f->indentLevel == 0) return;
    f->indentLevel += delta;
    f->indentIsCurrent = false;
}

// "<keyword> [precision ]type name[suffix];\n" into `out`.
void declare(TVXGLSLCodeFormatter* f, std::string& out, std::string_view keyword, std::string_view name,
             TVXBaseType type, uint32_t secondType, std::string_view suffix) {
    // With qualifiers on, a float uniform named x becomes "uniform highp float x;"; with them off,
    // "uniform float x;". The keyword brings its own trailing space, so a local can pass an empty
    // one.
    const std::string_view typeName = glslTypeName(type, secondType);
    out += keyword;
    if (f->addPrecisionQualifiers) {
        out += precisionFor(type);
        out += ' ';
    }
    out += typeName;
    out += ' ';
    out += name;
    out += suffix;
    out += ";\n";
}

}  // namespace

RfTypeID TVXGLSLCodeFormatterGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kFormatterClass);
}

Ref<TVXGLSLCodeFormatter> TVXGLSLCodeFormatterCreate() {
    return TVXTypeCreateInstance<TVXGLSLCodeFormatterBody>(TVXGLSLCodeFormatterGetTypeID());
}

void TVXGLSLCodeFormatterSetAutomaticallyAddPrecisionQualifiers(TVXGLSLCodeFormatter* f, bool flag) {
    if (TVX_CHECK_ARGUMENT(f)) f->addPrecisionQualifiers = flag ? 1 : 0;
}

bool TVXGLSLCodeFormatterGetAutomaticallyAddPrecisionQualifiers(TVXGLSLCodeFormatter* f) {
    return TVX_CHECK_ARGUMENT(f) && f->addPrecisionQualifiers != 0;
}

void TVXGLSLCodeFormatterBeginShader(TVXGLSLCodeFormatter* f) {
    if (!TVX_CHECK_ARGUMENT(f)) return;
    f->declarations.clear();
    f->bodyText.clear();
    // Precision qualifiers are switched off for each new shader, so turn them on after this call
    // and before the first declaration that needs them.
    f->addPrecisionQualifiers = 0;
    f->indentIsCurrent = false;
    f->bodyText += "void main()";
    f->bodyText += "{\n";
    // The level is raised from where it stands, not set to 1, so the previous shader must have
    // closed its blocks and been ended.
    changeLevel(f, 1);
}

void TVXGLSLCodeFormatterEndShader(TVXGLSLCodeFormatter* f) {
    if (!TVX_CHECK_ARGUMENT(f)) return;
    changeLevel(f, -1);
    f->bodyText += "}\n";
}

void TVXGLSLCodeFormatterOpenBlock(TVXGLSLCodeFormatter* f) {
    if (!TVX_CHECK_ARGUMENT(f)) return;
    f->bodyText += currentIndent(f);
    f->bodyText += "{\n";
    // The brace is written at the outer level first; only what follows goes deeper.
    changeLevel(f, 1);
}

void TVXGLSLCodeFormatterCloseBlock(TVXGLSLCodeFormatter* f) {
    if (!TVX_CHECK_ARGUMENT(f)) return;
    // Lowered before the brace is written, so that it lines up with the opening one.
    changeLevel(f, -1);
    f->bodyText += currentIndent(f);
    f->bodyText += "}\n";
}

void TVXGLSLCodeFormatterAppendCodeArgs(TVXGLSLCodeFormatter* f, std::string_view format, const KsFormatArg* args,
                                        size_t count) {
    if (!TVX_CHECK_ARGUMENT(f)) return;
    // Indents once per call and adds no newline: the format must end its own lines, a statement
    // split over two calls gets spaces in the middle, and later lines of a multi-line text start
    // unindented.
    f->bodyText += currentIndent(f);
    f->bodyText += KsFormatArgs(format, args, count);
}

// Written as given, without indent or newline, ahead of main in the final text whenever it is
// called.
void TVXGLSLCodeFormatterAppendDeclarationArgs(TVXGLSLCodeFormatter* f, std::string_view format,
                                               const KsFormatArg* args, size_t count) {
    if (TVX_CHECK_ARGUMENT(f)) f->declarations += KsFormatArgs(format, args, count);
}

void TVXGLSLCodeFormatterDeclareLocal(TVXGLSLCodeFormatter* f, std::string_view name, TVXBaseType type,
                                      uint32_t secondType) {
    if (!TVX_CHECK_ARGUMENT(f)) return;
    f->bodyText += currentIndent(f);
    declare(f, f->bodyText, "", name, type, secondType, "");
}

void TVXGLSLCodeFormatterDeclareUniform(TVXGLSLCodeFormatter* f, std::string_view name, TVXBaseType type,
                                        uint32_t secondType) {
    if (TVX_CHECK_ARGUMENT(f)) declare(f, f->declarations, "uniform ", name, type, secondType, "");
}

void TVXGLSLCodeFormatterDeclareUniformArray(TVXGLSLCodeFormatter* f, std::string_view name, TVXBaseType type,
                                             uint32_t secondType, int count) {
    // A count of 4 gives the suffix "[4]" after the name. The temporary string lives until declare
    // returns, so passing it as a view is sound.
    if (TVX_CHECK_ARGUMENT(f))
        declare(f, f->declarations, "uniform ", name, type, secondType, "[" + std::to_string(count) + "]");
}

// The formatter does not know which stage it writes, so the caller must keep attributes to vertex
// shaders.
void TVXGLSLCodeFormatterDeclareAttribute(TVXGLSLCodeFormatter* f, std::string_view name, TVXBaseType type,
                                          uint32_t secondType) {
    if (TVX_CHECK_ARGUMENT(f)) declare(f, f->declarations, "attribute ", name, type, secondType, "");
}

void TVXGLSLCodeFormatterDeclareVarying(TVXGLSLCodeFormatter* f, std::string_view name, TVXBaseType type,
                                        uint32_t secondType) {
    if (TVX_CHECK_ARGUMENT(f)) declare(f, f->declarations, "varying ", name, type, secondType, "");
}

void TVXGLSLCodeFormatterDeclareTextureUniform(TVXGLSLCodeFormatter* f, std::string_view name, uint32_t textureType) {
    if (!TVX_CHECK_ARGUMENT(f)) return;
    // Indexed by the number of the texture type, so the order must follow that enum; the empty
    // first entry keeps the place of 0.
    static constexpr std::string_view kSamplers[] = {"",          "sampler1D",     "sampler2D",
                                                     "sampler3D", "sampler2DRect", "samplerCube"};
    std::string_view sampler;
    if (textureType >= kTVXTexture1D && textureType <= kTVXTextureCubeMap) {
        sampler = kSamplers[textureType];
    } else {
        TVX_LOG_WARNING("TVXGLSLCodeFormatterDeclareTextureUniform: called with textureType:%d",
                        static_cast<int>(textureType));
        TVX_ASSERT_TEXT("textureType", false, "unknown texture type");
    }
    // Written without declare, so a sampler gets no precision qualifier even when they are on.
    f->declarations += "uniform ";
    f->declarations += sampler;
    f->declarations += ' ';
    f->declarations += name;
    f->declarations += ";\n";
}

// Leaves both buffers as they are, so it can be called again. Before TVXGLSLCodeFormatterEndShader
// the text still lacks the closing brace of main.
Ref<RfString> TVXGLSLCodeFormatterCopyShaderString(TVXGLSLCodeFormatter* f) {
    if (!TVX_CHECK_ARGUMENT(f)) return nullptr;
    return RfStringCreateWithText("\n" + f->declarations + f->bodyText);
}
