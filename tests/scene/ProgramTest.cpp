/*
 * Checks shader programs on the model side and how a material carries them into the engine. A
 * program announces its changes through the notification center, and a material that uses it
 * listens and rebuilds the engine's GLSL program in response. Setting or removing the program on
 * the material goes through the transaction and needs a flush, whereas later changes of the
 * program's sources or parameters take effect without one. Parameters are kept by symbol, and
 * copies share them. Raw shader dictionaries follow a separate path, in which attach and detach
 * notifications are posted for the renderers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/fx/TVXEffectProfiles.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Rf/RfValue.h"
#include "scene/VXKMV_Material.h"
#include "scene/VXKMV_Program.h"
#include "tests/scene/SceneTestSupport.h"

using namespace vxtest;

namespace {

// The notifications a program posts, as "will", "did", "will parameter x", "did delegate".
class ProgramNotes {
public:
    // Listens for both names, restricted to this one program, so notifications from other programs
    // are not recorded.
    explicit ProgramNotes(VXKMV_Program* program) {
        for (const char* name : {VXKMV_ProgramWillChangeNotification, VXKMV_ProgramDidChangeNotification})
            KsNotificationCenter::defaultCenter().addObserver(this, std::string(name), program,
                                                              [this](const KsNotification& n) { note(n); });
    }
    // The callbacks capture this object, so they must be unregistered before it goes away.
    ~ProgramNotes() { KsNotificationCenter::defaultCenter().removeObserver(this); }
    // Hands out the notes so far and leaves an empty list, so each check sees just what was posted
    // since the previous one.
    std::vector<std::string> take() { return std::exchange(notes_, {}); }

private:
    void note(const KsNotification& n) {
        // Two names are registered, so whatever is not the "will" notification is the "did" one.
        std::string s = n.name() == VXKMV_ProgramWillChangeNotification ? "will" : "did";
        if (const KsValue* p = n.userInfo().find("parameter")) s += " parameter " + p->stringValue();
        if (n.userInfo().find("shouldUpdateDelegate")) s += " delegate";
        notes_.push_back(s);
    }
    std::vector<std::string> notes_;
};

class Plain : public KsObject {};

class ProgramTest : public SceneTest {};

// The GLSL program of the material's first pass, as the engine holds it.
TVXFXGLSLProgram* installed(VXKMV_Material* m) { return m->_programFromPassAtIndex(0); }

}  // namespace

TEST_F(ProgramTest, SettersPostTheirNotificationsAndParametersAreKeptBySymbol) {
    Ref<VXKMV_Program> p = VXKMV_Program::program();
    ProgramNotes notes(p.get());
    // No value at all before the first parameter is set, which differs from the empty list
    // expected at the end of this test.
    EXPECT_FALSE(p->allSymbols());
    p->setVertexShader(std::string("void main(){}"));
    p->setVertexShader(std::string("void main(){}"));
    p->setName(std::string("flat"));
    // Three setter calls but two pairs of notes: setting the same source again posts nothing.
    EXPECT_EQ(notes.take(), (std::vector<std::string>{"will", "did", "will", "did"}));

    p->setSemantic(std::string("kModelViewProjectionTransform"), "mvp");
    KsDictionary channel{{VXKMV_ProgramMappingChannelKey, KsValue(int64_t(1))}};
    p->setSemantic(std::string("kGeometrySourceSemanticTexcoord"), "uv", channel);
    EXPECT_EQ(notes.take(), (std::vector<std::string>{"will parameter mvp", "did parameter mvp", "will parameter uv",
                                                      "did parameter uv"}));
    EXPECT_EQ(p->semanticForSymbol("mvp"), std::optional<std::string>("kModelViewProjectionTransform"));
    EXPECT_FALSE(p->optionsForSymbol("mvp"));
    EXPECT_EQ(p->optionsForSymbol("uv"), std::optional<KsDictionary>(channel));
    EXPECT_EQ(p->allSymbols(), (std::optional<std::vector<std::string>>({"mvp", "uv"})));
    // A null parameter removes the entry for the symbol.
    p->setParameter(nullptr, "uv");
    EXPECT_FALSE(p->parameterForSymbol("uv"));
    // Discards the notes of that removal, so the next check covers the delegate alone.
    notes.take();

    Ref<Plain> d = makeRef<Plain>(), other = makeRef<Plain>();
    p->setDelegate(d.get());
    p->setDelegate(d.get());
    p->setDelegate(other.get());
    // Setting the same delegate twice posts once, and a delegate change has a "did" note with no
    // "will" before it.
    EXPECT_EQ(notes.take(), (std::vector<std::string>{"did delegate", "did delegate"}));

    // Copies share the parameter objects, not the delegate; replacing parameters posts nothing.
    Ref<VXKMV_Program> c = p->copy();
    EXPECT_EQ(c->vertexShader(), p->vertexShader());
    EXPECT_EQ(c->name(), std::optional<std::string>("flat"));
    EXPECT_EQ(c->parameterForSymbol("mvp"), p->parameterForSymbol("mvp"));
    EXPECT_FALSE(c->delegate());
    p->setParameters({});
    // Replacing the parameters with an empty set leaves a present but empty list of symbols.
    EXPECT_EQ(p->allSymbols(), (std::optional<std::vector<std::string>>(std::vector<std::string>{})));
    EXPECT_TRUE(notes.take().empty());
}

TEST_F(ProgramTest, AMaterialInstallsItsProgramOnceBothSourcesExistAndRemovesItWithNull) {
    Ref<VXKMV_Material> m = VXKMV_Material::material();
    Ref<VXKMV_Program> p = VXKMV_Program::program();
    p->setVertexShader(std::string("attribute vec4 position; void main(){ gl_Position = position; }"));
    m->setProgram(p.get());
    VXKMV_Transaction::flush();
    EXPECT_FALSE(installed(m.get())) << "a vertex shader alone is not installed";

    // No flush follows: the program's change notification alone makes the material install it, now
    // that both sources are there.
    p->setFragmentShader(std::string("void main(){ gl_FragColor = vec4(1.0); }"));
    TVXFXGLSLProgram* first = installed(m.get());
    ASSERT_NE(first, nullptr);
    TVXFXShader* vertex = TVXFXGLSLProgramGetShader(first, kTVXFXShaderStageVertex);
    ASSERT_NE(vertex, nullptr);
    EXPECT_EQ(*RfStringGetText(TVXFXShaderGetSource(vertex)), *p->vertexShader());

    // A symbol gets one binding and one engine parameter.
    p->setSemantic(std::string("kGeometrySourceSemanticVertex"), "position");
    // Repeats the same symbol on purpose; a second binding on the shader would make the count
    // below 2.
    p->setSemantic(std::string("kGeometrySourceSemanticVertex"), "position");
    EXPECT_EQ(TVXFXShaderGetBindingCount(vertex), 1);
    TVXFXParameter* engineParameter =
        TVXEffectProfileGetParameterWithID(m->_GLSLProfile(), RfStringCreateWithText("position").get());
    ASSERT_NE(engineParameter, nullptr);
    EXPECT_EQ(*RfStringGetText(TVXFXParameterGetSemantic(engineParameter)), "kGeometrySourceSemanticVertex");
    // The semantic was set without options, and the engine parameter reports that as null.
    EXPECT_EQ(TVXFXParameterGetOptions(engineParameter), nullptr);

    // Each change of a source makes a new engine program over the same shader objects.
    Ref<TVXFXGLSLProgram> keep(first);
    p->setFragmentShader(std::string("void main(){ gl_FragColor = vec4(0.5); }"));
    TVXFXGLSLProgram* second = installed(m.get());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(TVXFXGLSLProgramGetShader(second, kTVXFXShaderStageVertex), vertex);
    // The existing vertex shader is carried over with its binding, and the rebuild must not add it
    // again.
    EXPECT_EQ(TVXFXShaderGetBindingCount(vertex), 1);

    m->setProgram(nullptr);
    VXKMV_Transaction::flush();
    EXPECT_EQ(m->_GLSLProfile(), nullptr);
    // The material no longer listens to the program.
    p->setVertexShader(std::string("void main(){}"));
    EXPECT_EQ(m->_GLSLProfile(), nullptr);
}

TEST_F(ProgramTest, AShaderDictionaryPostsAttachOrDetachForTheRenderers) {
    std::vector<std::string> posted;
    // With no name and no object given, the observer hears all notifications; the callback keeps
    // those with "ShaderNotification" in the name.
    Ref<KsObject> token =
        KsNotificationCenter::defaultCenter().addObserverForName(std::nullopt, nullptr, [&](const KsNotification& n) {
            if (n.name().find("ShaderNotification") == std::string::npos) return;
            std::string s = n.name();
            if (n.userInfo().find("VXKMV_ShaderKey")) s += " with program";
            posted.push_back(s);
        });
    Ref<VXKMV_Material> m = VXKMV_Material::material();
    Ref<RfDictionary> linked = VXKMV_ShaderContentWithGLInfo(nullptr, 7, nullptr);
    long id = 0;
    RfNumberGetValue(static_cast<RfTypeRef>(RfDictionaryGetValue(linked.get(), RfStringCreateWithText("id").get())),
                     kRfNumberLongType, &id);
    EXPECT_EQ(id, 7);
    m->setShader(linked.get());
    // The same dictionary again must not lead to a second attach notification.
    m->setShader(linked.get());
    VXKMV_Transaction::flush();
    // A GL program id of 0 stands for no shader: it produces the detach notification, which
    // carries no program.
    m->setShader(VXKMV_ShaderContentWithGLInfo(nullptr, 0, nullptr).get());
    VXKMV_Transaction::flush();
    EXPECT_EQ(posted, (std::vector<std::string>{"VXKMV_AttachShaderNotification with program",
                                                "VXKMV_DetachShaderNotification"}));
    // The callback writes to a local vector by reference, so the observer must not outlive this
    // test.
    KsNotificationCenter::defaultCenter().removeObserver(token.get());
}

TEST_F(ProgramTest, AMaterialOnAnEffectWithAProgramTakesItAndCopiesShareIt) {
    Ref<VXKMV_Material> first = VXKMV_Material::material();
    Ref<VXKMV_Program> p = VXKMV_Program::program();
    p->setVertexShader(std::string("void main(){ gl_Position = vec4(0.0); }"));
    p->setFragmentShader(std::string("void main(){ gl_FragColor = vec4(1.0); }"));
    first->setProgram(p.get());
    VXKMV_Transaction::flush();
    ASSERT_TRUE(installed(first.get()));

    // A second wrapper of the same engine material builds its program from the effect.
    Ref<VXKMV_Material> again = VXKMV_Material::makeWithRef(first->materialRef());
    ASSERT_TRUE(again->program());
    // The program is a new object rebuilt from what the engine effect holds, so the sources match
    // while the identity differs.
    EXPECT_NE(again->program(), p);
    EXPECT_EQ(again->program()->vertexShader(), p->vertexShader());
    EXPECT_EQ(again->program()->fragmentShader(), p->fragmentShader());

    Ref<VXKMV_Material> copy = first->copy();
    // Unlike the second wrapper, a copied material refers to the very same program object; the
    // flush then installs it for the copy as well.
    EXPECT_EQ(copy->program(), p);
    VXKMV_Transaction::flush();
    EXPECT_TRUE(installed(copy.get()));
}
