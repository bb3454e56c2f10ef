/*
 * Checks the effect description objects (shaders, bindings, kernels, passes, techniques,
 * parameters, samplers, GLSL programs), the built-in shader dictionaries, the program tree
 * modifiers and the renderer delegates through their C-style functions. Ownership is tested by
 * comparing retain counts before and after a setter or a release. Field layout is tested through
 * the introspection table, which two helpers turn into names and addresses. Program deaths arrive
 * through the local notification center and land in a vector shared at namespace scope, so a test
 * that reads it must clear it first and remove its observer afterwards.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXNotificationCenter.h"
#include "engine/fx/TVXFXBuiltInShaders.h"
#include "engine/fx/TVXFXDescriptions.h"
#include "engine/fx/TVXFXGLSLProgram.h"
#include "engine/fx/TVXProgramTreeModifier.h"
#include "tests/engine/EngineTestSupport.h"

using namespace vxtest;

namespace {

Ref<RfString> fxText(const char* s) { return RfStringCreateWithText(s); }

// Lists the field names in table order, so comparisons with it also pin the order of the fields.
// An object without an introspection table gives an empty list instead of a crash.
std::vector<std::string> introspectedNames(RfTypeRef object) {
    std::vector<std::string> names;
    const TVXIntrospectableTable* table = TVXGetIntrospectableTable(object);
    if (!table) return names;
    KsValue fields = table->copyInstanceVariables(object);
    for (const KsValue& field : *fields.getIfArray()) names.push_back(*field.getIfDictionary()->findString("name"));
    return names;
}

// Finds a field by a linear search on its name and returns the address its description yields, or
// nullptr when no field has that name. Unlike introspectedNames it does not check the table, so
// the object must have one.
void* introspectedAddress(RfTypeRef object, const std::string& name) {
    // The copied list needs a named local: the loop walks a pointer into it, and a temporary in
    // the loop header could be destroyed before the first pass.
    KsValue fields = TVXGetIntrospectableTable(object)->copyInstanceVariables(object);
    for (const KsValue& field : *fields.getIfArray())
        if (*field.getIfDictionary()->findString("name") == name)
            return TVXInstanceVariableDescriptionGetAddress(field);
    return nullptr;
}

// Filled by noteDyingProgram in order of arrival. It lives at namespace scope because the callback
// is a plain function and ignores its context pointer.
std::vector<int64_t> dyingPrograms;
void noteDyingProgram(RfNotificationCenterRef, void*, const std::string&, RfTypeRef object, const KsDictionary*) {
    int64_t address = 0;
    // The notification's object is a number that holds the address of the dying program, not the
    // program itself, so nothing here touches an object that is being destroyed.
    RfNumberGetValue(object, kRfNumberSInt64Type, &address);
    dyingPrograms.push_back(address);
}

}  // namespace

TEST(FXDescriptions, ShadersIndexTheirLatestBindingOfASymbolAndKeepEveryBindingInOrder) {
    Ref<TVXFXShader> shader = TVXFXShaderCreate(kTVXFXShaderStageFragment);
    EXPECT_EQ(TVXFXShaderGetStage(shader.get()), 3u);
    Ref<TVXFXBinding> first = TVXFXBindingCreate(), second = TVXFXBindingCreate(), unnamed = TVXFXBindingCreate();
    EXPECT_EQ(TVXFXBindingGetSymbolIndex(first.get()), -1);
    Ref<RfString> symbol = fxText("diffuse");
    TVXFXBindingSetSymbol(first.get(), symbol.get());
    // A second string object with the same text, so the lookup further down has to match symbols
    // by content and not by pointer.
    TVXFXBindingSetSymbol(second.get(), fxText("diffuse").get());
    TVXFXShaderAppendBinding(shader.get(), first.get());
    TVXFXShaderAppendBinding(shader.get(), second.get());
    EngineLog log;
    // A binding without a symbol cannot be indexed, which logs one null argument message, yet it
    // is still appended: the count becomes 3 and the binding sits at index 2.
    TVXFXShaderAppendBinding(shader.get(), unnamed.get());
    EXPECT_EQ(log.countContaining("null argument"), 1u);
    EXPECT_EQ(TVXFXShaderGetBindingCount(shader.get()), 3);
    EXPECT_EQ(TVXFXShaderGetBindingAtIndex(shader.get(), 0), first.get());
    EXPECT_EQ(TVXFXShaderGetBindingAtIndex(shader.get(), 2), unnamed.get());
    // Valid indexes run from 0 to count - 1, so with three bindings index 3 gives nullptr.
    EXPECT_EQ(TVXFXShaderGetBindingAtIndex(shader.get(), 3), nullptr);
    // Both named bindings share "diffuse". The later append replaces the earlier one in the symbol
    // index, while the ordered list keeps both.
    EXPECT_EQ(TVXFXShaderGetBindingWithSymbol(shader.get(), symbol.get()), second.get());
    EXPECT_EQ(introspectedNames(shader.get()),
              (std::vector<std::string>{"source", "compilerTarget", "entryPointFunctionName", "bindings", "stage"}));
    // The description must point into the live object, so the address is compared with that of the
    // real member.
    EXPECT_EQ(introspectedAddress(shader.get(), "stage"), &shader->stage);
}

TEST(FXDescriptions, KernelsAreOpenCLProgramsHowEverMadeAndDropBindingsSetToNone) {
    // Both ways of creating a kernel have to set the OpenCL profile, with or without source text.
    for (Ref<TVXFXCLKernel> kernel :
         {TVXFXCLKernelCreate(), TVXFXCLKernelCreateWithSource(fxText("kernel void k(){}").get())})
        EXPECT_EQ(TVXFXProgramGetProfile(TVXObjectCast<TVXFXProgram>(kernel.get())), uint32_t(kTVXFXProfileOpenCL));
    Ref<TVXFXCLKernel> kernel = TVXFXCLKernelCreate();
    Ref<RfString> a = fxText("a"), b = fxText("b");
    Ref<TVXFXBinding> binding = TVXFXBindingCreate();
    TVXFXCLKernelSetBindingForSymbol(kernel.get(), a.get(), binding.get());
    TVXFXCLKernelSetBindingForSymbol(kernel.get(), b.get(), binding.get());
    // Setting nullptr removes the entry for "a" instead of storing a null. The visit below
    // therefore reports just "b", although both symbols had the same binding.
    TVXFXCLKernelSetBindingForSymbol(kernel.get(), a.get(), nullptr);
    EXPECT_EQ(TVXFXCLKernelGetBindingForSymbol(kernel.get(), a.get()), nullptr);
    EXPECT_EQ(TVXFXCLKernelGetBindingForSymbol(kernel.get(), b.get()), binding.get());
    std::vector<std::string> seen;
    // The callback is a lambda without captures, as a plain function pointer requires, so the
    // result vector travels through the context argument.
    TVXFXCLKernelApplyFunctionForBindings(
        kernel.get(),
        [](RfStringRef symbol, TVXFXBinding*, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(*RfStringGetText(symbol));
        },
        &seen);
    EXPECT_EQ(seen, std::vector<std::string>{"b"});
    EXPECT_EQ(TVXGetIntrospectableTable(kernel.get()), nullptr);
}

TEST(FXDescriptions, ProgramsAnnounceTheirDeathOnceWithTheirAddress) {
    // The vector outlives a single test, so entries left from earlier deaths must go before the
    // exact comparison at the end.
    dyingPrograms.clear();
    // Its value is unused; its address is the token that identifies this observer when adding and
    // removing it.
    int observer = 0;
    RfNotificationCenterAddObserver(RfNotificationCenterGetLocalCenter(), &observer, noteDyingProgram,
                                    kTVXNotificationProgramWillDie, nullptr,
                                    RfNotificationSuspensionBehaviorDeliverImmediately);
    Ref<TVXFXGLSLProgram> program = TVXFXGLSLProgramCreate();
    Ref<TVXFXCLKernel> kernel = TVXFXCLKernelCreate();
    // The addresses are taken while the objects are alive, because the Refs no longer hold them
    // once they are cleared.
    auto programAddress = int64_t(reinterpret_cast<intptr_t>(program.get()));
    auto kernelAddress = int64_t(reinterpret_cast<intptr_t>(kernel.get()));
    // Clearing the Ref drops the last reference, so the program dies here and the kernel on the
    // next line. The expected vector depends on this order.
    program = nullptr;
    kernel = nullptr;
    // The token is a local variable and the callback keeps appending while it is registered, so
    // the observer is removed before the test returns.
    RfNotificationCenterRemoveEveryObserver(RfNotificationCenterGetLocalCenter(), &observer);
    // Comparing whole vectors proves one announcement for each object: a repeated or missing one
    // would change the length.
    EXPECT_EQ(dyingPrograms, (std::vector<int64_t>{programAddress, kernelAddress}));
}

TEST(FXDescriptions, SettersKeepOneReferenceAndFieldsAreListedByName) {
    Ref<TVXFXPass> pass = TVXFXPassCreate();
    Ref<TVXFXGLSLProgram> program = TVXFXGLSLProgramCreate();
    EXPECT_EQ(TVXFXProgramGetProfile(TVXObjectCast<TVXFXProgram>(program.get())), uint32_t(kTVXFXProfileGLSL));
    long before = RfGetRetainCount(program.get());
    // Setting the same program twice must leave one extra reference. If the setter retained the
    // new value without releasing the old one, the count would be before + 2.
    for (int i = 0; i < 2; ++i) TVXFXPassSetProgram(pass.get(), TVXObjectCast<TVXFXProgram>(program.get()));
    EXPECT_EQ(RfGetRetainCount(program.get()), before + 1);
    TVXFXPassSetDrawInstruction(pass.get(), kTVXFXDrawFullScreenQuad);
    EXPECT_EQ(TVXFXPassGetDrawInstruction(pass.get()), 4u);
    Ref<TVXFXTechnique> technique = TVXFXTechniqueCreate();
    TVXFXTechniqueAppendPass(technique.get(), pass.get());
    EXPECT_EQ(TVXFXTechniqueGetPassCount(technique.get()), 1);
    EXPECT_EQ(TVXFXTechniqueGetPassAtIndex(technique.get(), 0), pass.get());
    Ref<TVXFXParameter> parameter = TVXFXParameterCreate();
    Ref<TVXFXSampler> sampler = TVXFXSamplerCreate();
    TVXFXSamplerSetTextureSampler(sampler.get(), TVXTextureSamplerDefault());
    TVXFXParameterSetValue(parameter.get(), sampler.get());
    EXPECT_EQ(TVXFXParameterGetValue(parameter.get()), sampler.get());
    Ref<TVXFXBinding> binding = TVXFXBindingCreate();
    // Pairs an object with its field names in table order. The object pointer is not owned, so the
    // Refs above must stay alive until the loop has run.
    struct Case {
        RfTypeRef object;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {pass.get(), {"program", "draw"}},
        {technique.get(), {"passes", "parameters"}},
        {parameter.get(), {"name", "semantic", "type", "value"}},
        {sampler.get(), {"sampler", "image"}},
        {binding.get(), {"parameter", "symbol", "paramRef", "value"}},
        {program.get(),
         {"vertexShader", "fragmentShader", "tesselationShader", "geometryShader", "attributes",
          "attributeNamesToIndexes", "uniformNamesToIndexes"}},
    };
    for (const Case& k : cases) EXPECT_EQ(introspectedNames(k.object), k.names);
    // The shader fields are slots of one array indexed by stage, so "fragmentShader" must resolve
    // to the slot at the fragment stage's index.
    EXPECT_EQ(introspectedAddress(program.get(), "fragmentShader"), &program->shaders[kTVXFXShaderStageFragment]);
    EXPECT_EQ(introspectedAddress(program.get(), "attributeNamesToIndexes"), &program->attributeNamesToIndexes);
    pass = nullptr;
    // The technique also holds the pass, so clearing the pass Ref alone does not free it. When the
    // technique goes, the pass goes too and gives back its reference to the program, and the count
    // falls from before + 1 to before.
    technique = nullptr;
    EXPECT_EQ(RfGetRetainCount(program.get()), before);
}

TEST(FXGLSLPrograms, IndexesDelegatesAndBuiltInNames) {
    Ref<TVXFXGLSLProgram> program = TVXFXGLSLProgramCreate();
    Ref<RfString> position = fxText("a_position"), normal = fxText("a_normal");
    EXPECT_EQ(TVXFXGLSLProgramCopyAttributesNames(program.get()), nullptr);
    // An unknown attribute reads as index 0, which looks the same as an attribute really set to 0.
    // Until the first index is set, the list of names is null and not an empty array.
    EXPECT_EQ(TVXFXGLSLProgramGetAttributeIndex(program.get(), position.get()), 0);
    TVXFXGLSLProgramSetAttributeIndex(program.get(), position.get(), 3);
    TVXFXGLSLProgramSetAttributeIndex(program.get(), normal.get(), 1);
    EXPECT_EQ(TVXFXGLSLProgramGetAttributeIndex(program.get(), fxText("a_position").get()), 3);
    Ref<RfArray> names = TVXFXGLSLProgramCopyAttributesNames(program.get());
    ASSERT_EQ(RfArrayGetCount(names.get()), 2);
    // "a_position" comes first although its index 3 is larger than the 1 of "a_normal", so the
    // list is not sorted by index.
    EXPECT_EQ(*RfStringGetText(RfArrayGetObjectAtIndex(names.get(), 0)), "a_position");
    EXPECT_EQ(TVXFXGLSLProgramCopyUniformsNames(program.get()), nullptr);
    EXPECT_TRUE(TVXFXGLSLProgramIsOpaque(program.get()));
    TVXFXGLSLProgramDelegateCallbacks callbacks{};
    // This delegate has no isOpaque callback, so the program keeps the answer it gives with no
    // delegate at all: opaque.
    Ref<TVXFXGLSLProgramDelegate> silent = TVXFXGLSLProgramDelegateCreate(nullptr, &callbacks);
    TVXFXGLSLProgramSetDelegate(program.get(), silent.get());
    EXPECT_TRUE(TVXFXGLSLProgramIsOpaque(program.get()));
    // Returns false only when user info arrives. The expected false below thus shows both that the
    // callback ran and that it was handed the delegate's user info.
    callbacks.isOpaque = [](RfTypeRef userInfo) { return userInfo == nullptr; };
    Ref<RfString> info = fxText("info");
    Ref<TVXFXGLSLProgramDelegate> translucent = TVXFXGLSLProgramDelegateCreate(info.get(), &callbacks);
    TVXFXGLSLProgramSetDelegate(program.get(), translucent.get());
    EXPECT_FALSE(TVXFXGLSLProgramIsOpaque(program.get()));

    Ref<TVXFXGLSLProgram> copy = TVXFXGLSLProgramCreateWithName(fxText("CopyTexture2D").get());
    // The next check dereferences the program's shader source, so the test stops here if the
    // built-in name is not found.
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(RfStringGetText(TVXFXShaderGetSource(TVXFXGLSLProgramGetShader(copy.get(), kTVXFXShaderStageVertex)))
                  ->find("u_mvpMatrix"),
              std::string::npos);
    EngineLog log;
    EXPECT_EQ(TVXFXGLSLProgramCreateWithName(fxText("Sepia").get()), nullptr);
    EXPECT_TRUE(log.contains("Kemova: error, can't find program named Sepia"));
}

TEST(FXBuiltInShaders, BothDictionariesHoldTheSameTwentyTwoNames) {
    Ref<RfDictionary> vertices = TVXFXGLSLBuiltInShadersCreateVertexShadersDictionary();
    Ref<RfDictionary> fragments = TVXFXGLSLBuiltInShadersCreateFragmentShadersDictionary();
    std::set<std::string> vertexNames, fragmentNames;
    vertices->forEach(
        [&](const void* key, const void*) { vertexNames.insert(*RfStringGetText(static_cast<RfTypeRef>(key))); });
    fragments->forEach(
        [&](const void* key, const void*) { fragmentNames.insert(*RfStringGetText(static_cast<RfTypeRef>(key))); });
    // Sets compare without regard to the order in which the dictionaries are walked. The names are
    // case sensitive.
    const std::set<std::string> expected = {"IncrementalAverage",
                                            "weightedBlur",
                                            "dofBlur",
                                            "renderSSAONormDepth",
                                            "BlurHorz",
                                            "screenMotionBlur",
                                            "spotShadow",
                                            "renderNormals",
                                            "SSAOBlur",
                                            "MultTexture2DRect_float",
                                            "Add2Texture2D",
                                            "dof2",
                                            "Twirl",
                                            "shadowBlurPass2",
                                            "shadowBlurPass1",
                                            "BlurVert",
                                            "CopyTexture2D",
                                            "dof",
                                            "SSAO",
                                            "edgeDetection",
                                            "Mult2Texture2D",
                                            "FilterColor"};
    EXPECT_EQ(vertexNames, expected);
    EXPECT_EQ(fragmentNames, expected);
    // The first map is still held, so a second one cannot reuse its address, and unequal pointers
    // prove a new object.
    EXPECT_NE(TVXFXGLSLBuiltInShadersCreateVertexShadersDictionary(), vertices) << "a new map each call";
}

TEST(ProgramTreeModifiers, CallbacksAndUserInfoAndDelegatesFire) {
    Ref<TVXProgramTreeModifier> modifier = TVXProgramTreeModifierCreate();
    // A new modifier already returns a callbacks structure that can be read, with its bind entry
    // null.
    EXPECT_TRUE(TVXProgramTreeModifierGetCallbacks(modifier.get())->bind == nullptr);
    TVXProgramTreeModifierCallbacks callbacks{};
    callbacks.hashCharacter = [](TVXEngineContext*, TVXProgramTreeModifier*) { return 'F'; };
    TVXProgramTreeModifierSetCallbacks(modifier.get(), &callbacks);
    EXPECT_EQ(TVXProgramTreeModifierGetCallbacks(modifier.get())->hashCharacter(nullptr, modifier.get()), 'F');
    Ref<RfString> info = fxText("floor");
    long before = RfGetRetainCount(info.get());
    TVXProgramTreeModifierSetUserInfo(modifier.get(), info.get());
    EXPECT_EQ(RfGetRetainCount(info.get()), before + 1);
    modifier = nullptr;
    // The modifier retained its user info once, so destroying it must bring the count back from
    // before + 1 to before.
    EXPECT_EQ(RfGetRetainCount(info.get()), before);

    // Static variables can be used in a lambda without captures, which the conversion to a
    // function pointer needs.
    static int fired = 0;
    static void* seenInfo = nullptr;
    int mine = 0;
    Ref<TVXRendererDelegate> delegate = TVXRendererDelegateCreate(
        [](TVXEngineContext*, TVXNode*, void* userInfo, TVXFXRenderPass*) {
            ++fired;
            seenInfo = userInfo;
        },
        kTVXRendererDelegateOpaque, &mine);
    // The callback ignores the context, node and pass, so null will do for them; the user info
    // must come back as the same raw pointer.
    TVXRendererDelegateFireWithNode(delegate.get(), nullptr, nullptr, nullptr);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(seenInfo, &mine);
    EXPECT_EQ(TVXRendererDelegateGetTransparencyMode(delegate.get()), 2u);
    EngineLog log;
    // Creating a delegate without a render function logs one message that names the missing
    // argument.
    Ref<TVXRendererDelegate> empty = TVXRendererDelegateCreate(nullptr, 0, nullptr);
    EXPECT_EQ(log.countContaining("(render)"), 1u);
}
