// The GLSL shader patch on Mesa's software rasteriser: uniforms as ports, compile statuses from
// the compiler's log, the program applied around the subpatches (pixels), image uniforms on
// texture units, the software mode, undo of edits, and the default sources checked by the
// reference compiler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "graph/GFConnection.h"
#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "patches/common/VXOpenGLPort_Image.h"
#include "patches/programmable/VXExpression.h"
#include "patches/programmable/VXGLSLShader.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXSprite.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "render/VXRenderingManager.h"
#include "runtime/VXScalarPorts.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/visual/VisualTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace {

using vxtest::near;
using vxtest::RGBA;
using vxtest::VisualScene;

// Shared by shader() and ShaderScene, so that most tests supply only a fragment shader. It hands
// position, colour and first texture coordinate through as the fixed pipeline would, which keeps
// the sprite's geometry where the pixel checks expect it.
const char* const kPassVertex = R"(void main()
{
	gl_Position = ftransform();
	gl_FrontColor = gl_Color;
	gl_TexCoord[0] = gl_MultiTexCoord0;
}
)";

// A consumer that notes the program current while it runs.
class ProgramProbe : public VXPatch {
    VX_PATCH_CLASS(ProgramProbe, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) { c.executionMode(kVXExecutionModeConsumer); }
    bool execute(VXContext*, double, const KsDictionary&) override {
        // Asks GL itself, not the shader patch, so the answer holds for the very moment the
        // subpatch executes. The probe has to be added under the shader for this to show the
        // shader's program.
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        return true;
    }
    // Starts at -1 because 0 is a real answer, meaning that no program is current. A probe that
    // did not run therefore differs from one that ran under the fixed pipeline.
    GLint program = -1;
};
VX_REGISTER_PATCH_CLASS(ProgramProbe)

class GLSL : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

// Keeps the order of customInputPorts(), which the type test compares with the order of the
// parameter list. Tests that care only about membership put the result in a set.
std::vector<std::string> generatedKeys(const VXPatch* patch) {
    std::vector<std::string> keys;
    for (GFPort* p : patch->customInputPorts()) keys.push_back(*p->key());
    return keys;
}

// Builds a patch outside any scene, so nothing renders and its sources are compiled without a
// renderer. The fragment shader goes in last; results read afterwards belong to the finished pair.
Ref<VXGLSLShader> shader(const std::string& fragment, const std::string& vertex = kPassVertex) {
    Ref<VXGLSLShader> patch = GFNode::make<VXGLSLShader>();
    patch->setSource(vertex, "vertexShader");
    patch->setSource(fragment, "fragmentShader");
    return patch;
}

// A scene with a shader holding one sprite that covers the whole view.
struct ShaderScene {
    explicit ShaderScene(const std::string& fragment, int size = 16) : scene(size, size) {
        // The clear is added ahead of the shader, so each frame starts from a cleared view and
        // earlier frames cannot show in the pixels read back.
        scene.add<VXClear>();
        glsl = scene.add<VXGLSLShader>();
        glsl->setSource(kPassVertex, "vertexShader");
        glsl->setSource(fragment, "fragmentShader");
        sprite = scene.add<VXSprite>(glsl);
        // The view runs from -1 to 1 in both directions here, so a sprite 2 wide and 2 high at the
        // centre fills it, and a pixel read back is the fragment shader's own output.
        sprite->inputWidth->setDoubleValue(2);
        sprite->inputHeight->setDoubleValue(2);
    }
    template <class P>
    P* port(const std::string& key) {
        // The port is looked up on each call because it exists only once a source has been
        // compiled. With the software context withheld, for instance, the key has no port until
        // the renderer is set up.
        return ksCast<P>(glsl->portForKey(key));
    }
    VisualScene scene;
    VXGLSLShader* glsl = nullptr;
    VXSprite* sprite = nullptr;
};

// All four texels have one colour, so a sample at vec2(0.5), where they meet, gives that colour
// whatever the filtering.
Ref<VXImage> solidImage(uint8_t r, uint8_t g, uint8_t b) {
    Ref<VXImagePixelBuffer> buffer =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), 2, 2, nullptr);
    // The base address is written only between beginUpdateBuffer and endUpdateBuffer; the image is
    // made after the update has ended.
    EXPECT_TRUE(buffer && buffer->beginUpdateBuffer(false));
    auto* p = static_cast<uint8_t*>(buffer->baseAddress());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            // Rows are stepped by bytesPerRow(), not by 2 * 4 = 8 bytes, since a buffer may pad
            // its rows. Within a row a pixel takes 4 bytes.
            uint8_t* px = p + size_t(y) * buffer->bytesPerRow() + size_t(x) * 4;
            // The format is BGRA, so blue comes first in memory: solidImage(255, 0, 0) writes 0,
            // 0, 255, 255. Alpha stays at 255 to keep the image opaque.
            px[0] = b, px[1] = g, px[2] = r, px[3] = 255;
        }
    buffer->endUpdateBuffer(true);
    return VXImage::makeWithImageBuffer(buffer.get(), nullptr);
}

GLint uniformInt(ZGLContextObj context, GLuint program, const char* name) {
    ZGLLockContext(context);
    // An unknown uniform name gives location -1, for which the query raises a GL error and writes
    // nothing, so the caller sees -1. That cannot be mistaken for texture unit 0.
    GLint value = -1;
    glGetUniformiv(program, glGetUniformLocation(program, name), &value);
    ZGLUnlockContext(context);
    return value;
}

// Runs the reference compiler as an external command. Its error stream is joined to the returned
// text, so failed checks can print all it said; the exit code goes to status.
std::string glslang(const std::string& arguments, int* status) {
    std::string out;
    *status = vxtest::runCommand("glslangValidator " + arguments + " 2>&1", &out);
    return out;
}

}  // namespace

TEST(GLSLParameters, UniformDescriptionsCarryTheirLocationOver) {
    Ref<VXParameterInfo> number = VXParameterInfo::infoWithType(3, 2);
    // A uniform's description is another class, even with the same type and size.
    Ref<GLSLParameterInfo> uniform = GLSLParameterInfo::infoWithType(3, 2, 7);
    // Checked from both sides, since each class has its own comparison and one could accept what
    // the other refuses.
    EXPECT_FALSE(number->isEqualTo(uniform.get()));
    EXPECT_FALSE(uniform->isEqualTo(number.get()));
    // Equal uniforms hand the new location to the kept description.
    Ref<GLSLParameterInfo> kept = GLSLParameterInfo::infoWithType(3, 2, 1);
    // The comparison has a side effect on its argument: the receiver's location 7 replaces the 1
    // that kept was made with. The direction matters, as the receiver is the new description and
    // the argument the one that stays.
    EXPECT_TRUE(uniform->isEqualTo(kept.get()));
    EXPECT_EQ(kept->location(), 7);
    Ref<GLSLParameterInfo> other = GLSLParameterInfo::infoWithType(3, 3, 1);
    EXPECT_FALSE(uniform->isEqualTo(other.get()));
    // A size of 3 against 2 makes the descriptions differ, and a failed comparison must leave the
    // argument's location at 1.
    EXPECT_EQ(other->location(), 1);
}

// Two layouts are parsed: the reference compiler's "ERROR: 0:12:" and Mesa's "0:3(5): error:". In
// both, the number after "0:" is the line, while Mesa's 5 in brackets is a column. The severity
// word is dropped, a trailing newline is trimmed, and inner newlines stay in the message.
TEST(GLSLInfoLog, TheStatusHasTheLineAndTheTextOfEitherLogForm) {
    struct Case {
        std::string log;
        std::optional<int64_t> line;
        std::optional<std::string> message;
    } cases[] = {
        {"ERROR: 0:12: 'foo' : undeclared identifier\nERROR: 1 compilation errors.", 12,
         "'foo' : undeclared identifier\nERROR: 1 compilation errors."},
        {"0:3(5): error: syntax error, unexpected IDENTIFIER\n", 3, "syntax error, unexpected IDENTIFIER"},
        {"0:7(1): warning: extension `GL_X' unsupported\n", 7, "extension `GL_X' unsupported"},
        {"error: fragment shader lacks `main'", std::nullopt, "fragment shader lacks `main'"},
        {"ERROR: 0:4:", 4, std::nullopt},
        {"no colon here", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        KsDictionary status = VXGLSLShader::statusFromInfoLog(c.log);
        const KsValue* line = status.find("line");
        EXPECT_EQ(line ? std::optional<int64_t>(line->integerValue()) : std::nullopt, c.line) << c.log;
        const std::string* message = status.findString("message");
        EXPECT_EQ(message ? std::optional<std::string>(*message) : std::nullopt, c.message) << c.log;
        // The parser cannot tell failure from the text, as a log may hold nothing but warnings,
        // like the GL_X case. It therefore leaves "error" out even for lines that say error.
        EXPECT_FALSE(status.contains("error")) << "the compile status decides failure";
    }
}

TEST(GLSLInfoLog, MesaAndTheReferenceCompilerPointAtTheSameLine) {
    const std::string source = "uniform float gain;\n\nvoid main()\n{\n\tgl_FragColor = vec4(gain) * missing;\n}\n";
    // A source that compiles comes first, so that there is a port for the failing edit to keep.
    Ref<VXGLSLShader> patch = shader("uniform float gain;\nvoid main() { gl_FragColor = vec4(gain); }\n");
    GFPort* gain = patch->portForKey("gain");
    ASSERT_TRUE(gain);
    patch->setSource(source, "fragmentShader");
    std::optional<KsDictionary> status = patch->compileStatusForSourceOfType("fragmentShader");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->findBool("error"), std::optional<bool>(true));
    ASSERT_TRUE(status->find("line"));
    EXPECT_EQ(status->find("line")->integerValue(), 5);
    ASSERT_TRUE(status->findString("message"));
    EXPECT_NE(status->findString("message")->find("missing"), std::string::npos) << *status->findString("message");
    // rfind with position 0 matches only at the start of the text, so "error:" further on in the
    // message would be allowed.
    EXPECT_EQ(status->findString("message")->rfind("error:", 0), std::string::npos) << "the severity word is dropped";
    EXPECT_EQ(patch->portForKey("gain"), gain) << "a failed compile keeps the ports";
    EXPECT_FALSE(patch->isShaderValid());

    vxtest::TempDir dir;
    // The reference compiler picks the shader stage from the file's extension, so the name has to
    // end in .frag.
    vxtest::writeFile(dir.str() + "/bad.frag", source);
    int code = 0;
    std::string out = glslang("-d " + dir.str() + "/bad.frag", &code);
    EXPECT_NE(code, 0) << out;
    // The output can begin with other text, such as the file's name, so it is cut at the first
    // "ERROR" before being parsed.
    KsDictionary reference = VXGLSLShader::statusFromInfoLog(out.substr(out.find("ERROR")));
    ASSERT_TRUE(reference.find("line")) << out;
    EXPECT_EQ(reference.find("line")->integerValue(), 5) << out;
}

TEST(GLSLInfoLog, CompileMessagesAreLoggedOneLineEach) {
    GFLogResetForTesting();
    // Error logging is switched on only around the compile. It is reset before the assertions, so
    // a failing one cannot leave the setting to later tests.
    GFLogSetDefaultForTesting("GFLogErrors", KsValue(true));
    LogCapture log;
    Ref<VXGLSLShader> patch = shader("void main()\n{\n\tgl_FragColor = one;\n\tgl_FragColor = two;\n}\n");
    GFLogResetForTesting();
    std::vector<std::string> failures;
    for (const std::string& line : log.lines())
        if (line.find("Compiling \"fragmentShader\" failed at line 3: ") != std::string::npos) failures.push_back(line);
    ASSERT_EQ(failures.size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(failures[0].find('\n'), std::string::npos) << failures[0];
    EXPECT_NE(failures[0].find("\\n"), std::string::npos) << "the compiler's second line stays escaped";
    EXPECT_NE(failures[0].find("two"), std::string::npos);
}

// A fragment shader summing one uniform 20,000 times (40 kB) would overflow the stack of the driver's
// compiler: it is refused with its line, logged, and leaves the program unlinked.
TEST(GLSLInfoLog, SourcesTheCompilerCannotSurviveAreRefusedWithALine) {
    // This test is a plain TEST, outside the fixture that makes this check in SetUp, so it makes
    // the check itself.
    VX_ASSERT_GL_AVAILABLE();
    GFLogResetForTesting();
    GFLogSetDefaultForTesting("GFLogErrors", KsValue(true));
    LogCapture log;
    std::string source = "uniform float u;\nvoid main()\n{\n\tgl_FragColor = vec4(u";
    for (int i = 0; i < 20000; ++i) source += " + u";
    source += ");\n}\n";
    // The patch first holds a program that links, so the later isShaderValid() check shows that a
    // refused edit invalidates it and the old program does not go on counting as valid.
    Ref<VXGLSLShader> patch = shader("uniform float u;\nvoid main() { gl_FragColor = vec4(u); }\n");
    patch->setSource(source, "fragmentShader");
    GFLogResetForTesting();
    std::optional<KsDictionary> status = patch->compileStatusForSourceOfType("fragmentShader");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->findBool("error"), std::optional<bool>(true));
    ASSERT_TRUE(status->find("line"));
    EXPECT_EQ(status->find("line")->integerValue(), 4);
    ASSERT_TRUE(status->findString("message"));
    EXPECT_EQ(*status->findString("message"), "The source is refused: an expression has more than 1000 operators");
    EXPECT_FALSE(patch->isShaderValid());
    // Counted to exactly one, so a refusal that is logged again, for example by a second compile
    // attempt, fails the test.
    EXPECT_EQ(log.countContaining("Compiling \"fragmentShader\" failed at line 4: The source is refused"), 1u)
        << ::testing::PrintToString(log.lines());
}

TEST_F(GLSL, UniformsBecomePortsOfTheirTypes) {
    Ref<VXGLSLShader> patch = shader(R"(#extension GL_ARB_texture_rectangle : enable
uniform float amount;
uniform vec2 center;
uniform vec3 axis;
uniform vec4 pos;
uniform vec4 tintColor;
uniform int count;
uniform ivec3 cells;
uniform bool flip;
uniform bvec2 mask;
uniform sampler2D photo;
uniform sampler2DRect frame;
uniform float weights[3];
uniform mat4 warp;
void main()
{
	float s = amount + center.x + axis.y + pos.z + float(count + cells.x) + (flip ? 1.0 : 0.0)
		+ (mask.y ? 1.0 : 0.0) + weights[2] + warp[1][1];
	gl_FragColor = vec4(s) * tintColor + texture2D(photo, vec2(0.5)) + texture2DRect(frame, vec2(0.5));
}
)");
    // main() uses each of the uniforms, because a compiler may drop an unused one from the active
    // list, and the ports are made from the uniforms that remain.
    ASSERT_TRUE(patch->isShaderValid()) << vxtest::asXML(patch->compileStatusForSourceOfType("fragmentShader"));
    EXPECT_TRUE(patch->isSoftwareMode()) << "compiled before any rendering";
    struct Case {
        std::string key;
        KsClass* cls;
        // The name is set only for ports that stand for one component of a vector, as "center (X)"
        // for the key center_X. Ports that cover a whole uniform carry no name attribute.
        std::optional<std::string> name;
    } cases[] = {
        {"amount", VXNumberPort::staticClass(), std::nullopt},
        {"center_X", VXNumberPort::staticClass(), "center (X)"},
        {"center_Y", VXNumberPort::staticClass(), "center (Y)"},
        {"axis_Z", VXNumberPort::staticClass(), "axis (Z)"},
        {"pos_X", VXNumberPort::staticClass(), "pos (X)"},
        {"pos_W", VXNumberPort::staticClass(), "pos (W)"},
        {"tintColor", VXColorPort::staticClass(), std::nullopt},
        {"count", VXIndexPort::staticClass(), std::nullopt},
        {"cells_Y", VXIndexPort::staticClass(), "cells (Y)"},
        {"flip", VXBooleanPort::staticClass(), std::nullopt},
        {"mask_Y", VXBooleanPort::staticClass(), "mask (Y)"},
        {"photo", VXOpenGLPort_Image::staticClass(), std::nullopt},
        {"frame", VXOpenGLPort_Image::staticClass(), std::nullopt},
    };
    for (const Case& c : cases) {
        GFPort* port = patch->portForKey(c.key);
        ASSERT_TRUE(port) << c.key;
        // The classes are compared for identity, so a subclass of the expected port would not
        // pass. Compare pos and tintColor: both are vec4, but the first gives four number ports
        // and the second one colour port.
        EXPECT_EQ(port->ksClass(), c.cls) << c.key;
        const std::string* name = port->attributes() ? port->attributes()->findString("name") : nullptr;
        EXPECT_EQ(name ? std::optional<std::string>(*name) : std::nullopt, c.name) << c.key;
    }
    std::vector<std::string> keys = generatedKeys(patch.get());
    // The sum is amount 1, center 2, axis 3, pos 4, tintColor 1, count 1, cells 3, flip 1, mask 2,
    // photo 1 and frame 1, which makes 20.
    EXPECT_EQ(keys.size(), 20u) << ::testing::PrintToString(keys);
    for (const std::string& key : keys) {
        EXPECT_EQ(key.find("weights"), std::string::npos) << "arrays get no port";
        EXPECT_EQ(key.find("warp"), std::string::npos) << "matrices get no port";
    }
    // The ports follow the parameter list, whose skipped entries hold no port.
    std::vector<std::string> listed;
    // parameterPorts() runs parallel to parameterList(): index i in one belongs to index i in the
    // other. A skipped uniform keeps its place with an empty entry, or the later indices would
    // shift.
    for (size_t i = 0; i < patch->parameterList()->count(); ++i)
        for (const Ref<VXPort>& port : patch->parameterPorts()[i]) listed.push_back(*port->key());
    EXPECT_EQ(listed, keys);
    // Samplers keep encoded locations: 2-D ones positive, rectangle ones negative.
    const auto* photo =
        ksCast<GLSLParameterInfo>(patch->parameterList()->objectForKey(KsValue("photo")).object().get());
    const auto* frame =
        ksCast<GLSLParameterInfo>(patch->parameterList()->objectForKey(KsValue("frame")).object().get());
    ASSERT_TRUE(photo && frame);
    // A GL location may be 0, which has no sign to tell the two texture targets apart. The encoded
    // value is therefore at least 1 for a 2-D sampler and below 0 for a rectangle one.
    EXPECT_GE(photo->location(), 1);
    EXPECT_LT(frame->location(), 0);
}

TEST_F(GLSL, AUniformNamedLikeASystemPortGetsNoPort) {
    Ref<VXGLSLShader> patch = shader(
        "uniform float _enable;\nuniform float gain;\n"
        "void main() { gl_FragColor = vec4(gain + _enable); }\n");
    ASSERT_TRUE(patch->isShaderValid());
    // A float uniform would give a number port, so finding a boolean port under this key shows
    // that the patch's own input was not replaced.
    EXPECT_TRUE(ksCast<VXBooleanPort>(patch->portForKey("_enable"))) << "the system input stays";
    EXPECT_EQ(generatedKeys(patch.get()), std::vector<std::string>{"gain"});
    size_t index = patch->parameterList()->indexOfKey("_enable");
    ASSERT_NE(index, GFList::kNotFound);
    // The uniform stays in the parameter list but owns no port, which keeps the list and the port
    // entries aligned.
    EXPECT_TRUE(patch->parameterPorts()[index].empty());
}

TEST_F(GLSL, TheProgramDrawsTheSubpatchesWithTheUniformValues) {
    ShaderScene s(
        "uniform float level;\nuniform vec2 shift;\nuniform vec4 fillColor;\n"
        "void main() { gl_FragColor = vec4(level, shift.x, shift.y, 1.0) + fillColor; }\n");
    s.port<VXNumberPort>("level")->setDoubleValue(0.5);
    s.port<VXNumberPort>("shift_X")->setDoubleValue(0.25);
    s.port<VXNumberPort>("shift_Y")->setDoubleValue(0);
    // Its alpha is 0 because the shader adds the colour to a vector whose alpha is already 1. The
    // sum is (0.5, 0.25, 0.75, 1), read back as 128, 64, 191, 255.
    s.port<VXColorPort>("fillColor")->setRGBA(0, 0, 0.75, 0);
    // A sprite after the shader draws with the fixed pipeline again.
    VXSprite* after = s.scene.add<VXSprite>();
    // Centred at 0.75 and 0.5 wide, this sprite spans 0.5 to 1, which is columns 12 to 15 of 16.
    // Column 3 thus shows only the shader and column 15 only the fixed pipeline.
    after->inputX->setDoubleValue(0.75);
    after->inputWidth->setDoubleValue(0.5);
    after->inputHeight->setDoubleValue(2);
    after->inputColor->setRGBA(1, 1, 0, 1);
    // The renderer is created before the snapshot, so that state changed by its set-up is not
    // counted as left behind by the frame.
    ASSERT_TRUE(s.scene.renderer());
    vxtest::GLStateSnapshot before(s.scene.platform());
    ASSERT_TRUE(s.scene.render());
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(s.scene.platform())), "");
    EXPECT_FALSE(s.glsl->isSoftwareMode());
    EXPECT_TRUE(near(s.scene.pixel(3, 8), {128, 64, 191, 255}));
    EXPECT_TRUE(near(s.scene.pixel(15, 8), {255, 255, 0, 255}));
    // A changed port reaches the program at the next frame.
    s.port<VXNumberPort>("level")->setDoubleValue(1);
    ASSERT_TRUE(s.scene.render(1));
    // Only red has moved, from 128 to 255; green and blue show that the other uniforms kept their
    // values.
    EXPECT_TRUE(near(s.scene.pixel(3, 8), {255, 64, 191, 255}));
    // The subpatches run with the program current, except under the mesh-only hint.
    auto* probe = s.scene.add<ProgramProbe>(s.glsl);
    ASSERT_TRUE(s.scene.render(2));
    // The probe's value is compared with the patch's program name, so another program being
    // current would fail too. The next render passes the mesh-only hint and must leave 0.
    EXPECT_EQ(probe->program, GLint(s.glsl->program()));
    KsDictionary meshOnly;
    meshOnly.set(VXRenderingHintMeshOnlyModeKey, true);
    ASSERT_TRUE(s.scene.render(3, &meshOnly));
    EXPECT_EQ(probe->program, 0);
}

TEST_F(GLSL, WithoutTheShaderExtensionsOnlyTheSubpatchesRun) {
    // The switch is set before the scene is built and stays on through the render. The result is
    // kept in a variable and the switch cleared before it is asserted, since a failing ASSERT
    // returns at once and would leave it on.
    VXGLSLShader::setShaderExtensionsUnavailableForTesting(true);
    ShaderScene s("uniform vec4 fillColor;\nvoid main() { gl_FragColor = fillColor; }\n");
    GFPort* fill = s.glsl->portForKey("fillColor");
    ASSERT_TRUE(fill) << "compiled in the software context";
    s.port<VXColorPort>("fillColor")->setRGBA(0, 1, 0, 1);
    // The shader would paint green and the sprite is red, so a red pixel shows that the subpatch
    // ran without the program. The probe's 0, in place of its initial -1, shows the same.
    s.sprite->inputColor->setRGBA(1, 0, 0, 1);
    auto* probe = s.scene.add<ProgramProbe>(s.glsl);
    const bool rendered = s.scene.render();
    VXGLSLShader::setShaderExtensionsUnavailableForTesting(false);
    ASSERT_TRUE(rendered);
    EXPECT_TRUE(s.glsl->isSoftwareMode());
    EXPECT_EQ(probe->program, 0);
    EXPECT_TRUE(near(s.scene.pixel(8, 8), {255, 0, 0, 255}));
    // Edits still compile, in the software context, and keep the ports.
    s.glsl->setSource("uniform vec4 fillColor;\nvoid main() { gl_FragColor = fillColor * 0.5; }\n", "fragmentShader");
    EXPECT_TRUE(s.glsl->isShaderValid());
    // The same port object has to survive, not just one with the same key, or connections and
    // values held by it would be lost.
    EXPECT_EQ(s.glsl->portForKey("fillColor"), fill);
}

TEST_F(GLSL, OnlyChangedUniformsAreSentAgain) {
    ShaderScene s("uniform float level;\nvoid main() { gl_FragColor = vec4(level); }\n");
    s.port<VXNumberPort>("level")->setDoubleValue(0.5);
    ASSERT_TRUE(s.scene.render(0));
    const GLuint program = s.glsl->program();
    // Reads the value stored in the program object, which shows what was sent; a pixel would not
    // tell a fresh send from an old value.
    auto level = [&] {
        ZGLLockContext(s.scene.platform());
        GLfloat v = -1;
        glGetUniformfv(program, glGetUniformLocation(program, "level"), &v);
        ZGLUnlockContext(s.scene.platform());
        return v;
    };
    EXPECT_FLOAT_EQ(level(), 0.5f);
    // Changed behind the patch's back: an unchanged port does not send its value again.
    ZGLLockContext(s.scene.platform());
    // Writes to the named program without making it current. The marker 0.125 differs from the
    // port's 0.5, so it survives the next frame only if the patch sends nothing.
    glProgramUniform1f(program, glGetUniformLocation(program, "level"), 0.125f);
    ZGLUnlockContext(s.scene.platform());
    ASSERT_TRUE(s.scene.render(1));
    EXPECT_FLOAT_EQ(level(), 0.125f);
    s.port<VXNumberPort>("level")->setDoubleValue(0.75);
    ASSERT_TRUE(s.scene.render(2));
    EXPECT_FLOAT_EQ(level(), 0.75f);
    // After a compile every uniform is sent once.
    ZGLLockContext(s.scene.platform());
    glProgramUniform1f(program, glGetUniformLocation(program, "level"), 0.125f);
    ZGLUnlockContext(s.scene.platform());
    // Multiplying by 1.0 changes the text, and so forces a compile, without changing the result.
    s.glsl->setSource("uniform float level;\nvoid main() { gl_FragColor = vec4(level) * 1.0; }\n", "fragmentShader");
    ASSERT_TRUE(s.scene.render(3));
    // Linking resets uniforms to 0 and the port has not changed since the last frame, so 0.75 can
    // come only from the resend after a compile. The program name was taken before the edit, so
    // the relink has to keep the same program object.
    EXPECT_FLOAT_EQ(level(), 0.75f);
}

TEST_F(GLSL, ImagesAreBoundOnConsecutiveUnitsInParameterOrder) {
    ShaderScene s(
        "uniform sampler2D left;\nuniform sampler2D right;\n"
        "void main() { gl_FragColor = gl_FragCoord.x < 8.0 ? texture2D(left, vec2(0.5)) "
        ": texture2D(right, vec2(0.5)); }\n");
    s.port<VXOpenGLPort_Image>("left")->setImageValue(KsValue(Ref<KsObject>(solidImage(255, 0, 0))));
    s.port<VXOpenGLPort_Image>("right")->setImageValue(KsValue(Ref<KsObject>(solidImage(0, 0, 255))));
    ASSERT_TRUE(s.scene.renderer());
    vxtest::GLStateSnapshot before(s.scene.platform());
    ASSERT_TRUE(s.scene.render());
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(s.scene.platform())), "");
    EXPECT_TRUE(near(s.scene.pixel(2, 8), {255, 0, 0, 255}));
    EXPECT_TRUE(near(s.scene.pixel(13, 8), {0, 0, 255, 255}));
    // The order is read from the parameter list because the driver may list uniforms in another
    // order than the source. Each sampler owns exactly one port, which is what the filter looks
    // for.
    std::vector<std::string> order;
    for (size_t i = 0; i < s.glsl->parameterList()->count(); ++i)
        if (s.glsl->parameterPorts()[i].size() == 1)
            order.push_back(*s.glsl->parameterList()->keyAtIndex(i).getIfString());
    ASSERT_EQ(order.size(), 2u) << ::testing::PrintToString(order);
    // The value of a sampler uniform is the number of its texture unit, so the first listed image
    // must be on unit 0 and the second on unit 1.
    EXPECT_EQ(uniformInt(s.scene.platform(), s.glsl->program(), order[0].c_str()), 0);
    EXPECT_EQ(uniformInt(s.scene.platform(), s.glsl->program(), order[1].c_str()), 1);
}

TEST_F(GLSL, ManySamplersUseAsManyUnitsAsTheRendererHas) {
    // 20 samplers in the fragment shader: more than the fixed pipeline's units; the last one shows.
    std::string fragment, vertex = "void main()\n{\n\tvec4 t = vec4(0.0);\n";
    for (int i = 0; i < 20; ++i) fragment += "uniform sampler2D f" + std::to_string(i) + ";\n";
    // Every sampler is used, so that every one is an active uniform.
    fragment += "uniform float zero;\nvoid main()\n{\n\tvec4 t = vec4(0.0);\n";
    // These samples reach the output only multiplied by the uniform zero. They add nothing to the
    // colour, but the compiler cannot know that value and has to keep the samplers active.
    for (int i = 0; i < 19; ++i) fragment += "\tt += texture2D(f" + std::to_string(i) + ", vec2(0.5));\n";
    fragment += "\tgl_FragColor = texture2D(f19, vec2(0.5)) + zero * t;\n}\n";
    {
        ShaderScene s(fragment);
        for (int i = 0; i < 20; ++i)
            s.port<VXOpenGLPort_Image>("f" + std::to_string(i))
                ->setImageValue(KsValue(Ref<KsObject>(i == 19 ? solidImage(0, 255, 0) : solidImage(255, 0, 0))));
        ASSERT_TRUE(s.scene.renderer());
        vxtest::GLStateSnapshot before(s.scene.platform());
        ASSERT_TRUE(s.scene.render());
        EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(s.scene.platform())), "");
        EXPECT_TRUE(near(s.scene.pixel(8, 8), {0, 255, 0, 255}));
    }
    // 24 more in the vertex shader: past the renderer's units the rest are skipped, without errors.
    for (int i = 0; i < 24; ++i) {
        // The string grows at both ends: the sampling statement is appended to the open body of
        // main() while the declaration goes in front. The closing lines and the brace are added
        // after the loop.
        vertex += "\tt += texture2DLod(v" + std::to_string(i) + ", vec2(0.5), 0.0);\n";
        vertex = "uniform sampler2D v" + std::to_string(i) + ";\n" + vertex;
    }
    vertex =
        "uniform float zero;\n" + vertex + "\tgl_Position = ftransform() + zero * t;\n\tgl_FrontColor = gl_Color;\n}\n";
    Ref<VXGLSLShader> check = shader(fragment, vertex);
    ASSERT_TRUE(check->isShaderValid()) << vxtest::asXML(check->compileStatusForSourceOfType("vertexShader"));
    ShaderScene s(fragment);
    s.glsl->setSource(vertex, "vertexShader");
    ASSERT_TRUE(s.glsl->isShaderValid());
    for (GFPort* p : s.glsl->customInputPorts())
        if (auto* image = ksCast<VXOpenGLPort_Image>(p))
            image->setImageValue(KsValue(Ref<KsObject>(solidImage(0, 0, 255))));
    ASSERT_TRUE(s.scene.render());
    // Read after a frame has been rendered, because the limit is that of the renderer in use.
    const uint32_t units = s.glsl->maxBoundImages();
    // The two stages hold 20 + 24 = 44 samplers. With that many units or more nothing would be
    // skipped, and the check below would no longer cover the limit.
    EXPECT_LT(units, 44u);
    std::vector<GLint> assigned;
    for (size_t i = 0; i < s.glsl->parameterList()->count(); ++i) {
        const std::string name = *s.glsl->parameterList()->keyAtIndex(i).getIfString();
        // The uniform zero is the one entry here that is no sampler, so leaving it out makes the
        // index in assigned the index of the image.
        if (name != "zero" && !s.glsl->parameterPorts()[i].empty())
            assigned.push_back(uniformInt(s.scene.platform(), s.glsl->program(), name.c_str()));
    }
    EXPECT_EQ(assigned.size(), 44u);
    // Images take units 0, 1, 2 and so on until they run out. A skipped sampler keeps the 0 it has
    // after linking: with 32 units, entries 32 to 43 would read 0.
    for (size_t i = 0; i < assigned.size(); ++i) EXPECT_EQ(assigned[i], i < units ? GLint(i) : 0) << i;
}

TEST_F(GLSL, AnEditKeepsTheUniformsThatStayAndUndoRestoresTheList) {
    Ref<KsUndoManager> undo = makeRef<KsUndoManager>();
    ShaderScene s("uniform float b;\nvoid main() { gl_FragColor = vec4(b); }\n");
    s.scene.root->setUndoManager(undo.get());
    VXExpression* source = s.scene.add<VXExpression>();
    source->setSource("0.5", "expression");
    GFPort* b = s.glsl->portForKey("b");
    // The expression's constant 0.5 drives b through a connection, so the test covers the link to
    // the port as well as the port itself.
    ASSERT_TRUE(s.scene.root->createConnectionFromPort(source->outputResult, b));
    const auto* info = ksCast<GLSLParameterInfo>(s.glsl->parameterList()->objectForKey(KsValue("b")).object().get());
    const int32_t location = info->location();
    ASSERT_TRUE(s.scene.render());
    EXPECT_TRUE(near(s.scene.pixel(8, 8), {128, 128, 128, 128}));
    // Drops what building the scene has registered, so the single undo() below can take back only
    // the source edit.
    undo->removeAllActions();

    undo->beginUndoGrouping();
    // The source is set by key here, inside one undo group, so everything the edit registers is
    // reverted by one undo().
    s.glsl->setValueForKey(KsValue("uniform vec3 a0;\nuniform float b;\nuniform vec4 a1;\n"
                                   "void main() { gl_FragColor = vec4(a0, 1.0) + a1 + vec4(b); }\n"),
                           "fragmentShader");
    undo->endUndoGrouping();
    // The connection is attached to the port object, so b has to stay the same object while ports
    // for a0 and a1 appear around it.
    EXPECT_EQ(s.glsl->portForKey("b"), b);
    ASSERT_EQ(s.scene.root->connections().size(), 1u);
    EXPECT_EQ(s.scene.root->connections()[0]->destinationPort(), b);
    std::set<std::string> keys;
    for (const std::string& k : generatedKeys(s.glsl)) keys.insert(k);
    // Compared as a set because the listing order of the uniforms is up to the driver: three ports
    // for a0, four for a1, and b.
    EXPECT_EQ(keys, (std::set<std::string>{"a0_X", "a0_Y", "a0_Z", "a1_X", "a1_Y", "a1_Z", "a1_W", "b"}));
    const auto* kept = ksCast<GLSLParameterInfo>(s.glsl->parameterList()->objectForKey(KsValue("b")).object().get());
    ZGLLockContext(s.scene.platform());
    const GLint now = glGetUniformLocation(s.glsl->program(), "b");
    ZGLUnlockContext(s.scene.platform());
    // Adding uniforms can move b to another location. A kept description with the old one would
    // send b's value to some other uniform, so it is compared with what GL reports after the link.
    EXPECT_EQ(kept->location(), now) << "the kept description takes the new location (was " << location << ")";
    ASSERT_TRUE(s.scene.render(1));
    // The new inputs are still 0, so colour stays at 0.5, or 128. Alpha is 1 + 0 + 0.5 = 1.5 and
    // is clamped to 255, where the first source gave 128.
    EXPECT_TRUE(near(s.scene.pixel(8, 8), {128, 128, 128, 255}));

    undo->undo();
    EXPECT_EQ(generatedKeys(s.glsl), std::vector<std::string>{"b"});
    EXPECT_EQ(s.glsl->portForKey("b"), b);
    // Undo removes the ports of a0 and a1, but must neither recreate b nor drop its connection;
    // the last render shows that 0.5 still arrives.
    ASSERT_EQ(s.scene.root->connections().size(), 1u);
    ASSERT_TRUE(s.scene.render(2));
    EXPECT_TRUE(near(s.scene.pixel(8, 8), {128, 128, 128, 128}));
}

TEST_F(GLSL, WithoutASoftwareContextThePatchStillLoadsAndDrawsOnceSetUp) {
    VXGLSLShader::setSoftwareContextUnavailableForTesting(true);
    ShaderScene s("uniform vec4 fillColor;\nvoid main() { gl_FragColor = fillColor; }\n");
    // Switched back as soon as the sources are set, so only the compile at construction goes
    // without a context.
    VXGLSLShader::setSoftwareContextUnavailableForTesting(false);
    for (const char* type : {"vertexShader", "fragmentShader"}) {
        std::optional<KsDictionary> status = s.glsl->compileStatusForSourceOfType(type);
        ASSERT_TRUE(status);
        // The whole dictionary is compared: there is a message but no "error" and no "line", since
        // a source that was not compiled has not failed.
        EXPECT_EQ(*status, (KsDictionary{{"message", "< No OpenGL context available >"}})) << type;
    }
    EXPECT_TRUE(generatedKeys(s.glsl).empty());
    ASSERT_TRUE(s.scene.renderer());
    // The first frame is what brings the port into being, so the colour can be set only after it
    // and is checked in the second frame.
    ASSERT_TRUE(s.scene.render());
    ASSERT_TRUE(s.port<VXColorPort>("fillColor")) << "compiled at set-up";
    s.port<VXColorPort>("fillColor")->setRGBA(0, 1, 0, 1);
    ASSERT_TRUE(s.scene.render(1));
    EXPECT_TRUE(near(s.scene.pixel(8, 8), {0, 255, 0, 255}));
}

TEST_F(GLSL, ShadersAndUniformValuesSurviveACompositionFileAndCleanUp) {
    const std::string fragment =
        "uniform vec4 fillColor;\nuniform float gain;\n"
        "void main() { gl_FragColor = fillColor * gain; }\n";
    Ref<VXPatch> loaded;
    {
        ShaderScene s(fragment);
        s.port<VXColorPort>("fillColor")->setRGBA(1, 0, 0, 1);
        s.port<VXNumberPort>("gain")->setDoubleValue(0.5);
        ASSERT_TRUE(s.scene.render());
        // The gain scales alpha as well as red: 1 * 0.5 gives 128 for both.
        EXPECT_TRUE(near(s.scene.pixel(8, 8), {128, 0, 0, 128}));
        // The loaded patch is held outside this block, so the checks on the copy run after the
        // original scene has gone and cannot lean on its objects.
        loaded = vxtest::throughFile(s.scene.root.get());
        ASSERT_TRUE(loaded);
        // Writing the loaded patch out again must give the same composition, which compares far
        // more than the few values looked at below.
        EXPECT_EQ(vxtest::asXML(VXPatchToComposition(loaded.get())),
                  vxtest::asXML(VXPatchToComposition(s.scene.root.get())));
        GFPort* gain = s.glsl->portForKey("gain");
        s.scene.renderer()->renderingContext();
        // Stopping the rendering puts the objects back in the software context, ports untouched.
        s.scene.root->stopRendering();
        EXPECT_TRUE(s.glsl->isSoftwareMode());
        EXPECT_TRUE(s.glsl->isShaderValid());
        EXPECT_EQ(s.glsl->portForKey("gain"), gain);
    }
    VXGLSLShader* copy = nullptr;
    for (VXPatch* p : loaded->subpatches())
        if (auto* g = ksCast<VXGLSLShader>(p)) copy = g;
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->sourceOfType("fragmentShader"), fragment);
    // The port for gain is generated from the source, so the saved 0.5 can be restored only once
    // the loaded source has been compiled. The copy is not rendered before this check.
    EXPECT_DOUBLE_EQ(ksCast<VXNumberPort>(copy->portForKey("gain"))->doubleValue(), 0.5);
    EXPECT_EQ(copy->subpatches().size(), 1u);
}

TEST_F(GLSL, TheDefaultSourcesPassBothCompilers) {
    Ref<VXGLSLShader> patch = GFNode::make<VXGLSLShader>();
    EXPECT_TRUE(patch->isShaderValid());
    for (const char* type : {"vertexShader", "fragmentShader"}) {
        std::optional<KsDictionary> status = patch->compileStatusForSourceOfType(type);
        ASSERT_TRUE(status);
        // Tests for the absence of the key, not for a false value; a warning would still be let
        // through.
        EXPECT_FALSE(status->contains("error")) << type << ": " << vxtest::asXML(*status);
    }
    EXPECT_EQ(generatedKeys(patch.get()), std::vector<std::string>{"tintColor"});
    vxtest::TempDir dir;
    vxtest::writeFile(dir.str() + "/default.vert", patch->sourceOfType("vertexShader"));
    vxtest::writeFile(dir.str() + "/default.frag", patch->sourceOfType("fragmentShader"));
    int code = -1;
    // With -l the two stages are also linked, so a mismatch between the vertex and fragment shader
    // would show, which compiling each alone would miss.
    std::string out = glslang("-d -l " + dir.str() + "/default.vert " + dir.str() + "/default.frag", &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}
