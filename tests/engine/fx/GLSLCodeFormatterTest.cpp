/*
 * Drives the GLSL formatter through whole shaders and compares the exact text, blanks included. A
 * shader starts with Begin, collects declarations and body code in whatever order they are called,
 * and is closed by End before its string is copied. Declarations end up ahead of main, while
 * locals and code are indented inside it. One formatter can produce many shaders in turn, since
 * Begin resets both its text and its precision setting.
 */
#include <string>

#include <gtest/gtest.h>

#include "engine/fx/TVXGLSLCodeFormatter.h"
#include "tests/engine/EngineTestSupport.h"

using namespace vxtest;

namespace {

// Takes ownership of the copied string and returns its text, or "<null>" when there is none, so
// that a missing string shows up as a readable mismatch.
std::string formatterText(TVXGLSLCodeFormatter* f) {
    Ref<RfString> text = TVXGLSLCodeFormatterCopyShaderString(f);
    return text ? *RfStringGetText(text.get()) : std::string("<null>");
}

}  // namespace

TEST(GLSLCodeFormatter, KeepsDeclarationsApartFromTheIndentedBody) {
    Ref<TVXGLSLCodeFormatter> f = TVXGLSLCodeFormatterCreate();
    TVXGLSLCodeFormatterBeginShader(f.get());
    TVXGLSLCodeFormatterDeclareUniform(f.get(), "u_mvMatrix", kTVXBaseTypeMatrix4x4, 0);
    // A local belongs to the body: it is written inside main with the indent, while the uniform
    // goes before main without one.
    TVXGLSLCodeFormatterDeclareLocal(f.get(), "position_before_transform", kTVXBaseTypeVector4, 0);
    TVXGLSLCodeFormatterEndShader(f.get());
    EXPECT_EQ(formatterText(f.get()),
              "\nuniform mat4 u_mvMatrix;\nvoid main(){\n  vec4 position_before_transform;\n}\n");
}

TEST(GLSLCodeFormatter, BlocksIndentTwoSpacesPerLevelAndDeclarationsNever) {
    Ref<TVXGLSLCodeFormatter> f = TVXGLSLCodeFormatterCreate();
    TVXGLSLCodeFormatterBeginShader(f.get());
    TVXGLSLCodeFormatterAppendCode(f.get(), "if (cosAngle > phi)\n");
    // The brace is written at the current level and the level rises after it. The outer brace
    // therefore has 2 spaces, "a = 3;" and the inner brace have 4, and "b = c;" has 6.
    TVXGLSLCodeFormatterOpenBlock(f.get());
    TVXGLSLCodeFormatterAppendCode(f.get(), "a = %d;\n", 3);
    TVXGLSLCodeFormatterOpenBlock(f.get());
    // The %@ placeholder takes a string object. The temporary lives until the end of the full
    // statement, so its pointer stays valid during the call.
    TVXGLSLCodeFormatterAppendCode(f.get(), "b = %@;\n", RfStringCreateWithText("c").get());
    TVXGLSLCodeFormatterCloseBlock(f.get());
    TVXGLSLCodeFormatterCloseBlock(f.get());
    // Called after body code, yet the line lands before main and unindented, because declarations
    // and body are kept apart.
    TVXGLSLCodeFormatterAppendDeclaration(f.get(), "#define LIGHT_%d\n", 2);
    // The indent is added per call and not per line, so "x" followed by "y\n" gives "  x  y". Code
    // meant to be joined on one line must be passed in a single call.
    TVXGLSLCodeFormatterAppendCode(f.get(), "x");
    TVXGLSLCodeFormatterAppendCode(f.get(), "y\n");
    TVXGLSLCodeFormatterEndShader(f.get());
    EXPECT_EQ(formatterText(f.get()),
              "\n#define LIGHT_2\nvoid main(){\n  if (cosAngle > phi)\n  {\n    a = 3;\n    {\n      b = c;\n    }\n  "
              "}\n  x  y\n}\n");
}

TEST(GLSLCodeFormatter, DeclarationKeywordsTypesAndSamplers) {
    // Holds a function that makes one declaration and the exact line it must produce.
    struct Case {
        void (*declare)(TVXGLSLCodeFormatter*);
        const char* line;
    };
    // Covers the keyword, the type name and the sampler kind. Texture types 1 to 5 give sampler1D,
    // sampler2D, sampler3D, sampler2DRect and samplerCube. For "u_v" the last argument is 1
    // instead of 0, which leaves the type name empty and so two blanks in a row.
    const Case cases[] = {
        {[](TVXGLSLCodeFormatter* f) { TVXGLSLCodeFormatterDeclareAttribute(f, "a_position", kTVXBaseTypeVector3, 0); },
         "attribute vec3 a_position;\n"},
        {[](TVXGLSLCodeFormatter* f) { TVXGLSLCodeFormatterDeclareVarying(f, "v_color", kTVXBaseTypeColor4, 0); },
         "varying vec4 v_color;\n"},
        {[](TVXGLSLCodeFormatter* f) {
             // The last argument is the array length and appears in the brackets, here [60].
             TVXGLSLCodeFormatterDeclareUniformArray(f, "u_skinningJointMatrices", kTVXBaseTypeVector4, 0, 60);
         },
         "uniform vec4 u_skinningJointMatrices[60];\n"},
        {[](TVXGLSLCodeFormatter* f) { TVXGLSLCodeFormatterDeclareUniform(f, "u_n", kTVXBaseTypeMatrix3x3, 0); },
         "uniform mat3 u_n;\n"},
        {[](TVXGLSLCodeFormatter* f) { TVXGLSLCodeFormatterDeclareUniform(f, "u_f", kTVXBaseTypeFloat, 0); },
         "uniform float u_f;\n"},
        {[](TVXGLSLCodeFormatter* f) { TVXGLSLCodeFormatterDeclareUniform(f, "u_i", kTVXBaseTypeInt, 0); },
         "uniform int u_i;\n"},
        {[](TVXGLSLCodeFormatter* f) { TVXGLSLCodeFormatterDeclareUniform(f, "u_b", kTVXBaseTypeBool, 0); },
         "uniform bool u_b;\n"},
        {[](TVXGLSLCodeFormatter* f) { TVXGLSLCodeFormatterDeclareUniform(f, "u_v", kTVXBaseTypeVector2, 1); },
         "uniform  u_v;\n"},
        {[](TVXGLSLCodeFormatter* f) { TVXGLSLCodeFormatterDeclareTextureUniform(f, "t1", 1); },
         "uniform sampler1D t1;\n"},
        {[](TVXGLSLCodeFormatter* f) { TVXGLSLCodeFormatterDeclareTextureUniform(f, "t2", 2); },
         "uniform sampler2D t2;\n"},
        {[](TVXGLSLCodeFormatter* f) { TVXGLSLCodeFormatterDeclareTextureUniform(f, "t3", 3); },
         "uniform sampler3D t3;\n"},
        {[](TVXGLSLCodeFormatter* f) { TVXGLSLCodeFormatterDeclareTextureUniform(f, "t4", 4); },
         "uniform sampler2DRect t4;\n"},
        {[](TVXGLSLCodeFormatter* f) { TVXGLSLCodeFormatterDeclareTextureUniform(f, "t5", 5); },
         "uniform samplerCube t5;\n"},
    };
    // The formatter is shared by all cases, so a line left over from the case before would also
    // fail the comparison.
    Ref<TVXGLSLCodeFormatter> f = TVXGLSLCodeFormatterCreate();
    for (const Case& c : cases) {
        TVXGLSLCodeFormatterBeginShader(f.get());
        c.declare(f.get());
        TVXGLSLCodeFormatterEndShader(f.get());
        EXPECT_EQ(formatterText(f.get()), std::string("\n") + c.line + "void main(){\n}\n");
    }
}

TEST(GLSLCodeFormatter, PrecisionQualifiersOnlyAfterBeginAndNeverOnSamplers) {
    Ref<TVXGLSLCodeFormatter> f = TVXGLSLCodeFormatterCreate();
    TVXGLSLCodeFormatterSetAutomaticallyAddPrecisionQualifiers(f.get(), true);
    // Begin switches precision qualifiers off again, so the setting has to be made after it and
    // repeated for each shader.
    TVXGLSLCodeFormatterBeginShader(f.get());
    EXPECT_FALSE(TVXGLSLCodeFormatterGetAutomaticallyAddPrecisionQualifiers(f.get()));
    TVXGLSLCodeFormatterSetAutomaticallyAddPrecisionQualifiers(f.get(), true);
    EXPECT_TRUE(TVXGLSLCodeFormatterGetAutomaticallyAddPrecisionQualifiers(f.get()));
    TVXGLSLCodeFormatterDeclareUniform(f.get(), "u", kTVXBaseTypeVector4, 0);
    TVXGLSLCodeFormatterDeclareTextureUniform(f.get(), "t", 2);
    TVXGLSLCodeFormatterDeclareLocal(f.get(), "c", kTVXBaseTypeVector4, 0);
    TVXGLSLCodeFormatterDeclareLocal(f.get(), "b", kTVXBaseTypeBool, 0);
    TVXGLSLCodeFormatterEndShader(f.get());
    // The vec4 uniform and local get highp, and the sampler gets nothing. The bool has no
    // qualifier either but keeps the separating blank, hence three spaces before it: two of indent
    // and one more.
    EXPECT_EQ(formatterText(f.get()),
              "\nuniform highp vec4 u;\nuniform sampler2D t;\nvoid main(){\n  highp vec4 c;\n   bool b;\n}\n");
}

TEST(GLSLCodeFormatter, BeginEmptiesTheTextOfThePreviousShader) {
    Ref<TVXGLSLCodeFormatter> f = TVXGLSLCodeFormatterCreate();
    TVXGLSLCodeFormatterBeginShader(f.get());
    TVXGLSLCodeFormatterDeclareVarying(f.get(), "v", kTVXBaseTypeVector3, 0);
    TVXGLSLCodeFormatterAppendCode(f.get(), "gl_Position = vec4(0.0);\n");
    TVXGLSLCodeFormatterEndShader(f.get());
    // The second Begin drops the varying as well as the old body, so neither part of the first
    // shader may show up in the result.
    TVXGLSLCodeFormatterBeginShader(f.get());
    TVXGLSLCodeFormatterAppendCode(f.get(), "gl_FragColor = vec4(1.0);\n");
    TVXGLSLCodeFormatterEndShader(f.get());
    EXPECT_EQ(formatterText(f.get()), "\nvoid main(){\n  gl_FragColor = vec4(1.0);\n}\n");
}

TEST(GLSLCodeFormatter, UnsupportedTypesLeaveTheNameEmptyAndWarn) {
    // The warnings depend on this environment setting, so the checks below run in a child process
    // started with it; where the call returns true there is nothing left to do.
    if (ranInChildProcess("TVXEnableLogging=1")) return;
    EngineLog log;
    Ref<TVXGLSLCodeFormatter> f = TVXGLSLCodeFormatterCreate();
    TVXGLSLCodeFormatterBeginShader(f.get());
    TVXGLSLCodeFormatterDeclareUniform(f.get(), "u_pointer", kTVXBaseTypePointer, 0);
    TVXGLSLCodeFormatterDeclareTextureUniform(f.get(), "u_texture", 7);
    TVXGLSLCodeFormatterEndShader(f.get());
    // An unsupported type does not stop the declaration: the line is still written with an empty
    // type name, which leaves two blanks after "uniform".
    EXPECT_EQ(formatterText(f.get()), "\nuniform  u_pointer;\nuniform  u_texture;\nvoid main(){\n}\n");
    EXPECT_TRUE(log.contains("Kemova: warning, __GLSLTypeForTVXBaseType:support for TrivoxBaseType:5 not implemented"));
    EXPECT_TRUE(log.contains("Kemova: warning, TVXGLSLCodeFormatterDeclareTextureUniform: called with textureType:7"));
    // Only the texture declaration raises an assertion message; the unsupported base type gives a
    // warning alone.
    EXPECT_EQ(log.countContaining("Assertion failure (textureType)"), 1u);
}

TEST(GLSLCodeFormatter, DescriptionAndNullArguments) {
    Ref<TVXGLSLCodeFormatter> f = TVXGLSLCodeFormatterCreate();
    Ref<RfString> d = RfCopyDescription(f.get());
    // The description contains the object's own address, so the expected text is built at run
    // time.
    EXPECT_EQ(*RfStringGetText(d.get()), KsFormat("<TVXGLSLCodeFormatter %p>", static_cast<const void*>(f.get())));
    EngineLog log;
    TVXGLSLCodeFormatterBeginShader(nullptr);
    TVXGLSLCodeFormatterDeclareLocal(nullptr, "x", kTVXBaseTypeFloat, 0);
    EXPECT_EQ(TVXGLSLCodeFormatterCopyShaderString(nullptr), nullptr);
    // One message for each of the three null calls. None of them crashes, and the copy returns
    // null.
    EXPECT_EQ(log.countContaining("null argument"), 3u);
}
