#include "platform/ZGL/ZGLSourceCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string repeat(const std::string& piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

const std::string kHead = "uniform float u;\nvoid main() {\n";

}  // namespace

// Sources a compiler recursing once per level could not survive are refused with the line where the
// bound was passed; ordinary shaders, long ones included, pass.
TEST(ZGLSourceCheck, DeepExpressionsBlocksAndMacroBombsAreRefused) {
    struct Case {
        const char* name;
        std::string source;
        unsigned line;  // 0: accepted
        const char* message;
    } cases[] = {
        {"a sum of 20,000 terms", kHead + "gl_FragColor = vec4(u" + repeat(" + u", 20000) + ");\n}\n", 3,
         "an expression has more than 1000 operators"},
        {"brackets 5,000 deep", kHead + "float x = " + repeat("(", 5000) + "u" + repeat(")", 5000) + ";\n}\n", 3,
         "an expression has more than 1000 operators"},
        {"blocks 300 deep", kHead + repeat("{", 300) + repeat("}", 300) + "\n}\n", 3,
         "blocks nest more than 256 levels deep"},
        {"object-like macros doubling 40 times",
         "#define A0 u\n" +
             [] {
                 std::string d;
                 for (int i = 1; i <= 40; ++i)
                     d += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" +
                          std::to_string(i - 1) + "\n";
                 return d;
             }() +
             kHead + "float x = A40;\n}\n",
         44, "the source expands to more than 4194304 tokens"},
        {"a function-like macro nested in its own arguments",
         "#define F(x) (x + x)\n" + kHead + "float x = " + repeat("F(", 30) + "u" + repeat(")", 30) + ";\n}\n", 4,
         "an expression has more than 1000 operators"},
        {"a macro sum hidden across lines",
         "#define S u + u + u + u + \\\n u + u + u + u\n" + kHead + "float x = " + repeat("S + ", 200) + "u;\n}\n", 5,
         "an expression has more than 1000 operators"},
        {"many short statements", kHead + repeat("gl_FragColor += vec4(u * 2.0 + 1.0);\n", 5000) + "}\n", 0, ""},
        {"a long expression within the bound", kHead + "float x = u" + repeat(" + u", 900) + ";\n}\n", 0, ""},
        {"operators in comments and a conditional",
         kHead + "// " + repeat("+", 5000) + "\n/* " + repeat("*", 5000) + " */\n#if 0\n#endif\n float x = F(u);\n}\n",
         0, ""},
        {"macros used a few times",
         "#define SQ(a) ((a) * (a))\n#define ONE 1.0\n" + kHead +
             repeat("gl_FragColor += vec4(SQ(SQ(u + ONE)));\n", 100) + "}\n",
         0, ""},
    };
    for (const Case& c : cases) {
        std::optional<ZGLSourceProblem> problem = ZGLCheckShaderSource(c.source);
        if (!c.line) {
            // The message is streamed on failure alone, when the optional does hold a problem.
            EXPECT_FALSE(problem) << c.name << ": " << problem->message;
            continue;
        }
        ASSERT_TRUE(problem) << c.name;
        EXPECT_EQ(problem->line, c.line) << c.name;
        EXPECT_EQ(problem->message, c.message) << c.name;
    }
    // Lines are counted as the compiler counts them after a "#line".
    std::optional<ZGLSourceProblem> moved = ZGLCheckShaderSource("#line 0\nfloat x = u" + repeat(" + u", 2000) + ";\n");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->line, 1u);
    // A macro that names itself is left as it is, as the preprocessor does.
    EXPECT_FALSE(ZGLCheckShaderSource("#define u u + u\n" + kHead + "float x = u;\n}\n"));
}
