/*
 * Builds GLSL programs on an offscreen GL context and compares what the engine's program object
 * reports with what GL itself answers. The fixture tests describe a program, pass it to
 * buildProgramObject and then read IDs, locations and counts. Build errors arrive through a
 * delegate callback that appends to one vector shared by the tests. Names get their engine indexes
 * before the build, so that the finished object can answer by index. The value-cache test needs no
 * GL, and the shader-text test runs an external compiler and is skipped without it.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/fx/TVXFXBuiltInShaders.h"
#include "engine/fx/TVXFXGLSLProgram.h"
#include "engine/renderer/TVXFXProgramObjects.h"
#include "engine/renderer/TVXRendererContext.h"
#include "engine/renderer/TVXRendererContextPrograms.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"

using namespace vxtest;

namespace {

Ref<RfString> programText(const std::string& s) { return RfStringCreateWithText(s); }

// recordBuildError is registered with a null context, so it writes to this global. SetUp empties
// it; a test that builds several programs has to empty it between them.
std::vector<std::string> reportedBuildErrors;
// A null error is stored as an empty string, so the number of entries still equals the number of
// calls.
void recordBuildError(void*, KsError* error, RfTypeRef) {
    reportedBuildErrors.push_back(error ? error->localizedDescription() : "");
}

// Builds through the renderer context and narrows the generic result to the GLSL type. A failed
// build comes back as null, which the tests below check for.
Ref<TVXFXGLSLProgramObject> buildProgramObject(TVXRendererContext* c, TVXFXGLSLProgram* program) {
    Ref<KsObject> made = TVXRendererContextCreateProgramObjectForProgram(c, TVXObjectCast<TVXFXProgram>(program));
    return Ref<TVXFXGLSLProgramObject>(TVXObjectCast<TVXFXGLSLProgramObject>(made.get()));
}

class ProgramObjects : public ::testing::Test {
protected:
    // The fatal assertion ends the set-up when there is no GL context, and gtest then leaves out
    // the test body. Errors raised while creating the renderer context are drained last, so that
    // TearDown judges the test's own calls.
    void SetUp() override {
        ASSERT_TRUE(gl_.ready()) << gl_.failure();
        c_ = TVXRendererContextCreateWithGLContext(gl_.context());
        reportedBuildErrors.clear();
        OffscreenGL::takeError();
    }
    void TearDown() override { EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR)); }
    // Declared before c_ so that it is destroyed after it: the renderer context was made from this
    // GL context.
    OffscreenGL gl_{8, 8};
    Ref<TVXRendererContext> c_;
};

// Both attributes and the matrix feed the outputs, and the fragment text reads uv, so the linker
// keeps them active with real locations to compare.
constexpr const char* kGoodVertex =
    "#version 150 compatibility\nin vec3 a_position;\nin vec2 a_texCoord0;\n"
    "uniform mat4 u_mvpMatrix;\nout vec2 uv;\nvoid main() {\n"
    "    uv = a_texCoord0;\n    gl_Position = u_mvpMatrix * vec4(a_position, 1.0);\n}\n";
constexpr const char* kGoodFragment =
    "#version 150 compatibility\nuniform vec4 tint;\nin vec2 uv;\n"
    "void main() { gl_FragColor = tint * vec4(uv, 0.0, 1.0); }\n";

}  // namespace

TEST_F(ProgramObjects, EveryBuiltInProgramCompilesAndLinks) {
    TVXFXGLSLProgramDelegateCallbacks callbacks{};
    callbacks.handleError = recordBuildError;
    // The name lookup ends the loop by returning null past the last program; the check after the
    // loop expects that null at the declared count.
    for (size_t i = 0; const char* name = TVXFXGLSLBuiltInProgramName(i); ++i) {
        SCOPED_TRACE(name);
        Ref<TVXFXGLSLProgram> program = TVXFXGLSLProgramCreateWithName(programText(name).get());
        ASSERT_NE(program, nullptr);
        Ref<TVXFXGLSLProgramDelegate> delegate = TVXFXGLSLProgramDelegateCreate(nullptr, &callbacks);
        TVXFXGLSLProgramSetDelegate(program.get(), delegate.get());
        reportedBuildErrors.clear();
        Ref<TVXFXGLSLProgramObject> object = buildProgramObject(c_.get(), program.get());
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty vector.
        EXPECT_TRUE(reportedBuildErrors.empty()) << reportedBuildErrors.front();
        ASSERT_NE(object, nullptr);
        GLint linked = 0;
        glGetProgramiv(TVXFXGLSLProgramObjectGetProgramID(object.get()), GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE);
        TVXRendererContextDeleteProgramObject(c_.get(), object.get());
    }
    EXPECT_EQ(TVXFXGLSLBuiltInProgramName(kTVXFXBuiltInProgramCount), nullptr);
}

TEST(BuiltInShaderTexts, PassTheReferenceCompiler) {
    std::string tool;
    if (const char* path = std::getenv("PATH")) {
        std::string dirs = path;
        // Splits PATH at the colons and skips empty entries. For "/a::/b" it takes 0 to 2, skips
        // the empty piece at 3, takes 4 to 6, and stops as start becomes 7, past the size 6.
        for (size_t start = 0, end; start <= dirs.size(); start = end + 1) {
            end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            std::filesystem::path candidate =
                std::filesystem::path(dirs.substr(start, end - start)) / "glslangValidator";
            if (end > start && std::filesystem::exists(candidate)) {
                tool = candidate.string();
                break;
            }
        }
    }
    if (tool.empty()) GTEST_SKIP() << "glslangValidator (Debian package glslang-tools) is not on the PATH";
    // The process ID in the name keeps simultaneous runs out of each other's files.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vx-builtin-shaders-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Ref<RfDictionary> vertices = TVXFXGLSLBuiltInShadersCreateVertexShadersDictionary();
    Ref<RfDictionary> fragments = TVXFXGLSLBuiltInShadersCreateFragmentShadersDictionary();
    size_t checked = 0;
    for (size_t i = 0; const char* name = TVXFXGLSLBuiltInProgramName(i); ++i) {
        // The suffix does more than name the file: glslangValidator picks the shader stage from
        // it.
        for (auto [map, extension] : {std::pair{vertices.get(), ".vert"}, std::pair{fragments.get(), ".frag"}}) {
            SCOPED_TRACE(std::string(name) + extension);
            const std::string* source =
                RfStringGetText(static_cast<RfTypeRef>(RfDictionaryGetValue(map, programText(name).get())));
            ASSERT_NE(source, nullptr);
            std::filesystem::path file = dir / (std::string(name) + extension);
            // The unnamed stream is destroyed at the end of this statement, which flushes and
            // closes the file before the compiler opens it.
            std::ofstream(file) << *source;
            std::string command = tool + " " + file.string() + " 2>&1";
            std::string output;
            FILE* pipe = popen(command.c_str(), "r");
            ASSERT_NE(pipe, nullptr);
            // The output is read to its end before pclose, so that the compiler is not cut off
            // while it still has messages to write.
            char buffer[512];
            while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
            // This is a wait status, not a bare exit code; it is 0 when the tool ended normally
            // with exit code 0.
            int status = pclose(pipe);
            EXPECT_EQ(status, 0) << output;
            ++checked;
        }
    }
    std::filesystem::remove_all(dir);
    EXPECT_EQ(checked, 2 * kTVXFXBuiltInProgramCount);
}

TEST_F(ProgramObjects, AFailedStageIsReportedOnceWithItsSourceAndLog) {
    // Just the vertex stage is wrong, so the report must quote this text and leave the valid
    // fragment text out.
    const std::string broken = "#version 150 compatibility\nvoid main() { gl_Position = undeclared; }\n";
    Ref<TVXFXGLSLProgram> program =
        TVXFXGLSLProgramCreateWithSources(programText(broken).get(), programText(kGoodFragment).get());
    TVXFXGLSLProgramDelegateCallbacks callbacks{};
    callbacks.handleError = recordBuildError;
    Ref<TVXFXGLSLProgramDelegate> delegate = TVXFXGLSLProgramDelegateCreate(nullptr, &callbacks);
    TVXFXGLSLProgramSetDelegate(program.get(), delegate.get());
    GLuint current = glCreateProgram();
    glUseProgram(0);
    EXPECT_EQ(buildProgramObject(c_.get(), program.get()), nullptr);
    ASSERT_EQ(reportedBuildErrors.size(), 1u);
    // Finds the quoted source. The pattern has 13 characters, so with the newline after it the
    // search for the log begins 14 past its start; a second "undeclared" there must come from the
    // compiler.
    size_t source = reportedBuildErrors[0].find("undeclared; }");
    EXPECT_NE(source, std::string::npos) << reportedBuildErrors[0];
    EXPECT_NE(reportedBuildErrors[0].find("undeclared", source + 14), std::string::npos)
        << "the compiler's log follows";
    EXPECT_EQ(reportedBuildErrors[0].find("tint"), std::string::npos) << "the fragment stage compiled";
    EXPECT_EQ(buildProgramObject(c_.get(), program.get()), nullptr);
    EXPECT_EQ(reportedBuildErrors.size(), 1u) << "a delegate hears of one failed build only";
    // The direct call takes no delegate: failure is the program ID 0, and the log goes to the
    // string passed in.
    std::string direct;
    EXPECT_EQ(TVXCreateProgramObject(c_.get(), programText(broken).get(), programText(kGoodFragment).get(), &direct),
              0u);
    EXPECT_NE(direct.find("undeclared"), std::string::npos);
    glDeleteProgram(current);
}

TEST_F(ProgramObjects, LocationsFollowTheEngineIndexesAndTheCurrentProgramIsKept) {
    Ref<TVXFXGLSLProgram> program =
        TVXFXGLSLProgramCreateWithSources(programText(kGoodVertex).get(), programText(kGoodFragment).get());
    TVXFXGLSLProgramSetAttributeIndex(program.get(), programText("a_position").get(), 0);
    TVXFXGLSLProgramSetAttributeIndex(program.get(), programText("a_texCoord0").get(), 1);
    // Not in the shader, yet its slot counts: the highest index 2 gives 3 attributes, and this one
    // has the location -1.
    TVXFXGLSLProgramSetAttributeIndex(program.get(), programText("a_missing").get(), 2);
    TVXFXGLSLProgramSetUniformIndex(program.get(), programText("u_mvpMatrix").get(), 0);
    TVXFXGLSLProgramSetUniformIndex(program.get(), programText("tint").get(), 3);
    // Also not in the shader, but an absent uniform does not stretch the table: tint at 3 is the
    // highest active index, so the count is 4 and index 7 lies outside.
    TVXFXGLSLProgramSetUniformIndex(program.get(), programText("factor").get(), 7);
    Ref<TVXFXGLSLProgramObject> other = buildProgramObject(c_.get(), program.get());
    ASSERT_NE(other, nullptr);
    // Another program has to be in use during the next build; otherwise a build that reset the
    // binding to 0 would go unnoticed.
    glUseProgram(TVXFXGLSLProgramObjectGetProgramID(other.get()));
    Ref<TVXFXGLSLProgramObject> object = buildProgramObject(c_.get(), program.get());
    ASSERT_NE(object, nullptr);
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), TVXFXGLSLProgramObjectGetProgramID(other.get()));
    // GL merely flags a program for deletion while it is in use, so none is left current before
    // the deletes at the end.
    glUseProgram(0);
    GLuint h = TVXFXGLSLProgramObjectGetProgramID(object.get());
    EXPECT_EQ(TVXFXGLSLProgramObjectGetAttributesCount(object.get()), 3);
    EXPECT_EQ(TVXFXGLSLProgramObjectGetAttributeLocation(object.get(), 0), glGetAttribLocation(h, "a_position"));
    EXPECT_EQ(TVXFXGLSLProgramObjectGetAttributeLocation(object.get(), 1), glGetAttribLocation(h, "a_texCoord0"));
    EXPECT_EQ(TVXFXGLSLProgramObjectGetAttributeLocation(object.get(), 2), -1);
    EXPECT_EQ(TVXFXGLSLProgramObjectGetAttributeLocation(object.get(), 3), -1);
    // The highest index with a location is 3: the uniform tables end there.
    EXPECT_EQ(TVXFXGLSLProgramObjectGetUniformsCount(object.get()), 4);
    EXPECT_EQ(TVXFXGLSLProgramObjectGetUniformLocation(object.get(), 3), glGetUniformLocation(h, "tint"));
    EXPECT_EQ(TVXFXGLSLProgramObjectGetUniformLocation(object.get(), 0), glGetUniformLocation(h, "u_mvpMatrix"));
    EXPECT_EQ(TVXFXGLSLProgramObjectGetUniformLocation(object.get(), 1), -1);
    EXPECT_EQ(TVXFXGLSLProgramObjectGetUniformLocation(object.get(), 7), -1);
    // A built uniform slot starts with all 64 bits set, with or without a location; slots 1 and 2
    // have none.
    for (int64_t i = 0; i < 4; ++i) EXPECT_EQ(TVXFXGLSLProgramObjectGetUniformValueAtIndex(object.get(), i), ~0ull);
    EXPECT_EQ(TVXFXGLSLProgramObjectGetUniformLocationOfSymbolNamed(object.get(), programText("tint").get()),
              glGetUniformLocation(h, "tint"));
    EXPECT_EQ(TVXFXGLSLProgramObjectGetUniformLocationOfSymbolNamed(object.get(), programText("factor").get()), -1);
    EXPECT_EQ(TVXFXGLSLProgramObjectGetAttributeLocationOfSymbolNamed(object.get(), programText("a_position").get()),
              glGetAttribLocation(h, "a_position"));
    std::vector<std::string> uniforms;
    // The lambda captures nothing so that it converts to a plain function pointer; the vector
    // reaches it through the context argument.
    TVXFXGLSLProgramObjectApplyFunctionForUniforms(
        object.get(),
        [](RfStringRef name, int64_t, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(*RfStringGetText(name));
        },
        &uniforms);
    std::sort(uniforms.begin(), uniforms.end());
    EXPECT_EQ(uniforms, (std::vector<std::string>{"tint", "u_mvpMatrix"}));

    // No active uniform name: one entry, index 0, without a location.
    Ref<TVXFXGLSLProgram> bare =
        TVXFXGLSLProgramCreateWithSources(programText(kGoodVertex).get(), programText(kGoodFragment).get());
    TVXFXGLSLProgramSetUniformIndex(bare.get(), programText("unused").get(), 5);
    Ref<TVXFXGLSLProgramObject> bareObject = buildProgramObject(c_.get(), bare.get());
    ASSERT_NE(bareObject, nullptr);
    EXPECT_EQ(TVXFXGLSLProgramObjectGetUniformsCount(bareObject.get()), 1);
    EXPECT_EQ(TVXFXGLSLProgramObjectGetUniformLocation(bareObject.get(), 0), -1);

    for (TVXFXGLSLProgramObject* o : {object.get(), other.get(), bareObject.get()})
        TVXRendererContextDeleteProgramObject(c_.get(), o);
    // The ID was copied to h earlier because deletion resets the one in the object to 0.
    EXPECT_FALSE(glIsProgram(h));
}

TEST_F(ProgramObjects, LockedAndAttachedProgramObjectsAreNotDeleted) {
    Ref<TVXFXGLSLProgram> program =
        TVXFXGLSLProgramCreateWithSources(programText(kGoodVertex).get(), programText(kGoodFragment).get());
    Ref<TVXFXGLSLProgramObject> locked = buildProgramObject(c_.get(), program.get());
    Ref<TVXFXGLSLProgramObject> attached = buildProgramObject(c_.get(), program.get());
    ASSERT_NE(locked, nullptr);
    ASSERT_NE(attached, nullptr);
    TVXVRAMResourceLock(locked.get());
    TVXVRAMResourceSetIsAttachment(attached.get(), true);
    // A lock and the attachment flag each block deletion on their own, so both IDs must still name
    // live GL programs.
    for (TVXFXGLSLProgramObject* o : {locked.get(), attached.get()}) {
        TVXRendererContextDeleteProgramObject(c_.get(), o);
        EXPECT_TRUE(glIsProgram(TVXFXGLSLProgramObjectGetProgramID(o)));
    }
    TVXVRAMResourceUnlock(locked.get());
    TVXRendererContextDeleteProgramObject(c_.get(), locked.get());
    EXPECT_EQ(TVXFXGLSLProgramObjectGetProgramID(locked.get()), 0u);
    // Still marked as an attachment, so the renderer context would refuse again; the GL program is
    // deleted directly.
    glDeleteProgram(TVXFXGLSLProgramObjectGetProgramID(attached.get()));
    Ref<TVXFXGLSLProgram> vertexOnly = TVXFXGLSLProgramCreate();
    Ref<TVXFXShader> shader = TVXFXShaderCreate(kTVXFXShaderStageVertex);
    TVXFXShaderSetSource(shader.get(), programText(kGoodVertex).get());
    TVXFXGLSLProgramSetShader(vertexOnly.get(), shader.get());
    EXPECT_EQ(buildProgramObject(c_.get(), vertexOnly.get()), nullptr);
}

// Runs without a GL context: the program ID is 0, and the applier takes the place of the GL calls
// and notes what would have been sent.
TEST(ProgramObjectCaches, AttributeValuesAreResentOnlyWhenTheyChange) {
    Ref<TVXFXGLSLProgramObject> o = TVXFXGLSLProgramObjectCreateWithProgramID(0);
    // The position in this array is the engine index and the value is the GL location: index 0
    // goes to 4, index 1 has none, index 2 goes to 6.
    const int64_t locations[] = {4, -1, 6};
    TVXFXGLSLProgramObjectSetAttributesLocations(o.get(), locations, 3);
    struct Sent {
        std::vector<std::pair<int64_t, uint64_t>> calls;
    } sent;
    auto applier = [](TVXFXGLSLProgramObject*, int64_t location, uint64_t value, void* context) {
        static_cast<Sent*>(context)->calls.emplace_back(location, value);
    };
    TVXFXGLSLProgramObjectSetAttributeValueAtIndex(o.get(), 0, 0x10);
    TVXFXGLSLProgramObjectSetAttributeValueAtIndex(o.get(), 0, 0x10);
    TVXFXGLSLProgramObjectSetAttributeValueAtIndex(o.get(), 1, 0x20);  // no location: never sent
    TVXFXGLSLProgramObjectProcessValues(o.get(), applier, &sent);
    EXPECT_EQ(sent.calls, (std::vector<std::pair<int64_t, uint64_t>>{{4, 0x10}}));
    sent.calls.clear();
    // The first pass marked the value as sent, so a second pass with nothing new makes no calls.
    TVXFXGLSLProgramObjectProcessValues(o.get(), applier, &sent);
    EXPECT_TRUE(sent.calls.empty());
    // 0 is an ordinary value, not a sign for unset: the change from 0x10 to 0 is sent. Calls
    // follow index order, so location 4 comes before 6.
    TVXFXGLSLProgramObjectSetAttributeValueAtIndex(o.get(), 0, 0);
    TVXFXGLSLProgramObjectSetAttributeValueAtIndex(o.get(), 2, 0x30);
    TVXFXGLSLProgramObjectProcessValues(o.get(), applier, &sent);
    EXPECT_EQ(sent.calls, (std::vector<std::pair<int64_t, uint64_t>>{{4, 0}, {6, 0x30}}));
    EngineLog log;
    // Index 3 is just past the three slots. Setter and getter both log the range condition, which
    // makes 2, while the message with the setter's name comes once.
    TVXFXGLSLProgramObjectSetAttributeValueAtIndex(o.get(), 3, 1);
    EXPECT_EQ(TVXFXGLSLProgramObjectGetAttributeValueAtIndex(o.get(), 3), 0u);
    EXPECT_EQ(log.countContaining("attributeIndex < programObject->_attributesCount"), 2u);
    EXPECT_EQ(log.countContaining("TVXFXGLSLProgramObjectSetAttributeValueAtIndex: out of bound"), 1u);
    EXPECT_EQ(TVXFXGLSLProgramObjectGetAttributeValueAtIndex(o.get(), 2), 0x30u);
    // No uniform table was created, so the write is dropped and the read gives 0, unlike the
    // all-ones start value of a built table.
    TVXFXGLSLProgramObjectSetUniformValueAtIndex(o.get(), 0, 5);
    EXPECT_EQ(TVXFXGLSLProgramObjectGetUniformValueAtIndex(o.get(), 0), 0u) << "no uniform table yet";
}
