/*
 * Implements the plain data objects that describe an effect: a technique lists passes, a pass
 * refers to a program and a draw instruction, and shaders and kernels carry source text with
 * bindings looked up by symbol. Nothing here compiles or draws; the objects store what they are
 * given and hand it back. References are kept in raw pointer fields, set through TVXAssignRetained
 * or taken over from a new container, and given up in the type's finalizer, so a new reference
 * field needs a line there too. Types register when their id is first asked for, and most Create
 * functions also register a table that lists the type's fields.
 */
#include "engine/fx/TVXFXDescriptions.h"

#include <mutex>

#include "engine/core/TVXNotificationCenter.h"

const char* const kTVXFXParameterMappingChannelOption = "mappingChannel";

namespace {

// Keys and values must be Rf objects, since the type callbacks treat them as such. The maps made
// here go from a name or symbol to an object.
Ref<RfDictionary> makeObjectMap() {
    return RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                     &kRfTypeDictionaryValueCallBacks);
}

Ref<RfArray> makeObjectArray() { return RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks); }

// The address is that of the field inside a particular object, so a description can be used only
// while that object is alive.
KsDictionary describe(const char* name, TVXBaseType type, const void* address, TVXTypeSemantic semantic) {
    return TVXInstanceVariableDescriptionMake(name, type, address, semantic);
}

constexpr TVXTypeSemantic kReference = kTVXTypeSemanticObjectReference;

// The text is a template argument, so each instantiation is an ordinary function whose address
// fits into a type record. A string literal cannot be such an argument, which is why every text
// below is a named constexpr array.
template <const char* Text>
Ref<RfString> fixedDescription(RfTypeRef, RfDictionaryRef) {
    return RfStringCreateWithText(Text);
}
template <const char* Text>
Ref<RfString> fixedDebugDescription(RfTypeRef) {
    return RfStringCreateWithText(Text);
}

// --- program base ---

constexpr char kProgramText[] = "<TVXFXProgram>";
// The finalizer entry, the fifth, is empty here. A type derived from the program has to call
// TVXFXProgramFinalize from its own finalizer, as kernelFinalize does.
const TVXTypeRecord kProgramClass = {0,
                                     "TVXFXProgram",
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     fixedDescription<kProgramText>,
                                     fixedDebugDescription<kProgramText>};

// --- shaders ---

void shaderFinalize(RfTypeRef object) {
    // A binding with a symbol is held by both the array and the map, so it can go away only once
    // both are released. The stage is a plain number and needs nothing.
    TVXFXShader* s = TVXSelf<TVXFXShader>(object);
    TVXClearRetained(s->source);
    TVXClearRetained(s->compilerTarget);
    TVXClearRetained(s->entryPointFunctionName);
    TVXClearRetained(s->bindings);
    TVXClearRetained(s->bindingsBySymbol);
}
constexpr char kShaderText[] = "<TVXFXShader>";
// The entries are positional: the fifth is the finalizer and the last two are the description
// functions. The records of the other types below have the same layout.
const TVXTypeRecord kShaderClass = {0,
                                    "TVXFXShader",
                                    nullptr,
                                    nullptr,
                                    shaderFinalize,
                                    nullptr,
                                    nullptr,
                                    fixedDescription<kShaderText>,
                                    fixedDebugDescription<kShaderText>};

KsValue shaderFields(RfTypeRef object) {
    TVXFXShader* s = TVXSelf<TVXFXShader>(object);
    // Object fields are marked as references and plain numbers as values, so that a reader of the
    // list knows which addresses hold an object pointer. The symbol map is not listed; it only
    // indexes bindings that the array already holds.
    return KsArray{describe("source", kTVXBaseTypePointer, &s->source, kReference),
                   describe("compilerTarget", kTVXBaseTypePointer, &s->compilerTarget, kReference),
                   describe("entryPointFunctionName", kTVXBaseTypePointer, &s->entryPointFunctionName, kReference),
                   describe("bindings", kTVXBaseTypePointer, &s->bindings, kReference),
                   describe("stage", kTVXBaseTypeInt, &s->stage, kTVXTypeSemanticValue)};
}
const TVXIntrospectableTable kShaderIntrospectable = {shaderFields};

// --- passes ---

void passFinalize(RfTypeRef object) { TVXClearRetained(TVXSelf<TVXFXPass>(object)->program); }
constexpr char kPassText[] = "<TVXFXPass>";
const TVXTypeRecord kPassClass = {0,
                                  "TVXFXPass",
                                  nullptr,
                                  nullptr,
                                  passFinalize,
                                  nullptr,
                                  nullptr,
                                  fixedDescription<kPassText>,
                                  fixedDebugDescription<kPassText>};
KsValue passFields(RfTypeRef object) {
    TVXFXPass* p = TVXSelf<TVXFXPass>(object);
    // The program is listed as an object reference, while the draw instruction is just a number
    // stored in the pass.
    return KsArray{describe("program", kTVXBaseTypePointer, &p->program, kReference),
                   describe("draw", kTVXBaseTypeInt, &p->draw, kTVXTypeSemanticValue)};
}
const TVXIntrospectableTable kPassIntrospectable = {passFields};

// --- techniques ---

void techniqueFinalize(RfTypeRef object) {
    // Releasing the array drops the technique's hold on its passes; a pass that nobody else holds
    // is finalized in turn and lets go of its program.
    TVXFXTechnique* t = TVXSelf<TVXFXTechnique>(object);
    TVXClearRetained(t->passes);
    TVXClearRetained(t->parameters);
}
constexpr char kTechniqueText[] = "<TVXFXTechnique>";
const TVXTypeRecord kTechniqueClass = {0,
                                       "TVXFXTechnique",
                                       nullptr,
                                       nullptr,
                                       techniqueFinalize,
                                       nullptr,
                                       nullptr,
                                       fixedDescription<kTechniqueText>,
                                       fixedDebugDescription<kTechniqueText>};
KsValue techniqueFields(RfTypeRef object) {
    TVXFXTechnique* t = TVXSelf<TVXFXTechnique>(object);
    return KsArray{describe("passes", kTVXBaseTypePointer, &t->passes, kReference),
                   describe("parameters", kTVXBaseTypePointer, &t->parameters, kReference)};
}
const TVXIntrospectableTable kTechniqueIntrospectable = {techniqueFields};

// --- bindings ---

void bindingFinalize(RfTypeRef object) {
    // Four of the binding's fields are references and are released here. The symbol index is a
    // plain integer and is left alone.
    TVXFXBinding* b = TVXSelf<TVXFXBinding>(object);
    TVXClearRetained(b->parameter);
    TVXClearRetained(b->symbol);
    TVXClearRetained(b->paramRef);
    TVXClearRetained(b->value);
}
constexpr char kBindingText[] = "<TVXFXBinding>";
const TVXTypeRecord kBindingClass = {0,
                                     "TVXFXBinding",
                                     nullptr,
                                     nullptr,
                                     bindingFinalize,
                                     nullptr,
                                     nullptr,
                                     fixedDescription<kBindingText>,
                                     fixedDebugDescription<kBindingText>};
KsValue bindingFields(RfTypeRef object) {
    TVXFXBinding* b = TVXSelf<TVXFXBinding>(object);
    return KsArray{describe("parameter", kTVXBaseTypePointer, &b->parameter, kReference),
                   describe("symbol", kTVXBaseTypePointer, &b->symbol, kReference),
                   describe("paramRef", kTVXBaseTypePointer, &b->paramRef, kReference),
                   describe("value", kTVXBaseTypePointer, &b->value, kReference)};
}
const TVXIntrospectableTable kBindingIntrospectable = {bindingFields};

// --- parameters ---

void parameterFinalize(RfTypeRef object) {
    // Every field set through TVXAssignRetained must appear here; the type is a number and does
    // not.
    TVXFXParameter* p = TVXSelf<TVXFXParameter>(object);
    TVXClearRetained(p->semantic);
    TVXClearRetained(p->name);
    TVXClearRetained(p->options);
    TVXClearRetained(p->value);
}
constexpr char kParameterText[] = "<TVXFXParameter>";
const TVXTypeRecord kParameterClass = {0,
                                       "TVXFXParameter",
                                       nullptr,
                                       nullptr,
                                       parameterFinalize,
                                       nullptr,
                                       nullptr,
                                       fixedDescription<kParameterText>,
                                       fixedDebugDescription<kParameterText>};
KsValue parameterFields(RfTypeRef object) {
    TVXFXParameter* p = TVXSelf<TVXFXParameter>(object);
    return KsArray{describe("name", kTVXBaseTypePointer, &p->name, kReference),
                   describe("semantic", kTVXBaseTypePointer, &p->semantic, kReference),
                   describe("type", kTVXBaseTypeInt, &p->type, kTVXTypeSemanticValue),
                   describe("value", kTVXBaseTypePointer, &p->value, kReference)};
}
const TVXIntrospectableTable kParameterIntrospectable = {parameterFields};

// --- samplers ---

void samplerFinalize(RfTypeRef object) {
    TVXFXSampler* s = TVXSelf<TVXFXSampler>(object);
    TVXClearRetained(s->textureSampler);
    TVXClearRetained(s->image);
}
constexpr char kSamplerText[] = "<TVXFXSampler>";
const TVXTypeRecord kSamplerClass = {0,
                                     "TVXFXSampler",
                                     nullptr,
                                     nullptr,
                                     samplerFinalize,
                                     nullptr,
                                     nullptr,
                                     fixedDescription<kSamplerText>,
                                     fixedDebugDescription<kSamplerText>};
KsValue samplerFields(RfTypeRef object) {
    TVXFXSampler* s = TVXSelf<TVXFXSampler>(object);
    // The texture sampler is published under the name "sampler", which differs from the member's
    // name. Code that finds the field by name has to use the published one.
    return KsArray{describe("sampler", kTVXBaseTypePointer, &s->textureSampler, kReference),
                   describe("image", kTVXBaseTypePointer, &s->image, kReference)};
}
const TVXIntrospectableTable kSamplerIntrospectable = {samplerFields};

// --- kernels ---

void kernelFinalize(RfTypeRef object) {
    // The kernel's own references go first and the program part last. The will-die notification is
    // posted from that last step, so its observers receive a kernel whose source, bindings and
    // entry point name are already released.
    TVXFXCLKernel* k = TVXSelf<TVXFXCLKernel>(object);
    TVXClearRetained(k->source);
    TVXClearRetained(k->bindingsBySymbol);
    TVXClearRetained(k->entryPointFunctionName);
    TVXFXProgramFinalize(object);
}
constexpr char kKernelText[] = "<TVXFXCLKernel>";
const TVXTypeRecord kKernelClass = {0,
                                    "TVXFXCLKernel",
                                    nullptr,
                                    nullptr,
                                    kernelFinalize,
                                    nullptr,
                                    nullptr,
                                    fixedDescription<kKernelText>,
                                    fixedDebugDescription<kKernelText>};

// Creates an instance and, on the first success, registers the type's field table. Each type needs
// its own once flag: two types sharing one would leave the second without its table.
template <class Body>
Ref<RfInstanceOf<Body>> createWithFields(RfTypeID type, std::once_flag& once, const TVXIntrospectableTable* table) {
    Ref<RfInstanceOf<Body>> made = TVXTypeCreateInstance<Body>(type);
    // A failed creation does not use up the flag, so a later one can still register the table.
    // With several threads creating their first object, call_once lets one register while the
    // others wait.
    if (made && table) std::call_once(once, [&] { TVXRegisterIntrospectableProtocol(type, table); });
    return made;
}

}  // namespace

// --- programs -------------------------------------------------------------------------------------------

RfTypeID TVXFXProgramGetTypeID() {
    // The slot outlives the call, so the type keeps a single id for the life of the process. It is
    // atomic because several threads may ask for the id at once. The other GetTypeID functions
    // follow the same pattern.
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kProgramClass, kTVXTypeHasEntityPart | kTVXTypeIsEntity);
}

// A null program gives 0, which the caller cannot tell from a stored profile of 0.
uint32_t TVXFXProgramGetProfile(TVXFXProgram* p) { return TVX_CHECK_ARGUMENT(p) ? p->profile : 0; }

void TVXFXProgramSetProfile(TVXFXProgram* p, uint32_t profile) {
    if (TVX_CHECK_ARGUMENT(p)) p->profile = profile;
}

// The base part of finalizing, to be called at the end of a derived type's finalizer. The
// notification is posted before the entity part is finalized, so observers still receive an object
// with that part intact.
void TVXFXProgramFinalize(RfTypeRef program) {
    TVXPostLocalWillDieNotification(kTVXNotificationProgramWillDie, program);
    TVXEntityRfFinalize(program);
}

// --- shaders --------------------------------------------------------------------------------------------

RfTypeID TVXFXShaderGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kShaderClass);
}

Ref<TVXFXShader> TVXFXShaderCreate(uint32_t stage) {
    // Function-local, so there is one flag for shaders alone, shared by all calls.
    static std::once_flag once;
    Ref<TVXFXShader> s = createWithFields<TVXFXShaderBody>(TVXFXShaderGetTypeID(), once, &kShaderIntrospectable);
    if (!s) return nullptr;
    s->stage = stage;
    // Both containers are made up front, so the binding functions use them without testing for
    // null. leak() hands the new reference over to the raw field, and shaderFinalize releases it.
    s->bindings = makeObjectArray().leak();
    s->bindingsBySymbol = makeObjectMap().leak();
    return s;
}

uint32_t TVXFXShaderGetStage(TVXFXShader* s) { return TVX_CHECK_ARGUMENT(s) ? s->stage : 0; }
void TVXFXShaderSetSource(TVXFXShader* s, RfStringRef source) {
    if (TVX_CHECK_ARGUMENT(s)) TVXAssignRetained(s->source, source);
}
RfStringRef TVXFXShaderGetSource(TVXFXShader* s) { return TVX_CHECK_ARGUMENT(s) ? s->source : nullptr; }
void TVXFXShaderSetEntryPointFunctionName(TVXFXShader* s, RfStringRef name) {
    if (TVX_CHECK_ARGUMENT(s)) TVXAssignRetained(s->entryPointFunctionName, name);
}
RfStringRef TVXFXShaderGetEntryPointFunctionName(TVXFXShader* s) {
    return TVX_CHECK_ARGUMENT(s) ? s->entryPointFunctionName : nullptr;
}

// The array keeps every binding in the order of the calls, while the map serves lookup by symbol.
// Appending two bindings that both have the symbol "color" gives a count of 2, and looking up
// "color" then finds the second.
void TVXFXShaderAppendBinding(TVXFXShader* s, TVXFXBinding* binding) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(binding)) return;
    RfArrayAppendValue(s->bindings, binding);
    // The symbol is read at this moment, so set it before appending. A binding without one still
    // joins the array and can be reached by index, but not by symbol.
    RfStringRef symbol = binding->symbol;
    if (TVX_CHECK_ARGUMENT(symbol)) RfDictionarySetValue(s->bindingsBySymbol, symbol, binding);
}

RfIndex TVXFXShaderGetBindingCount(TVXFXShader* s) { return TVX_CHECK_ARGUMENT(s) ? RfArrayGetCount(s->bindings) : 0; }

TVXFXBinding* TVXFXShaderGetBindingAtIndex(TVXFXShader* s, RfIndex index) {
    // Valid indices run from 0 to the count minus one; anything else gives null, so a caller may
    // also loop until null comes back.
    if (!TVX_CHECK_ARGUMENT(s) || index < 0 || index >= RfArrayGetCount(s->bindings)) return nullptr;
    return TVXObjectCast<TVXFXBinding>(RfArrayGetObjectAtIndex(s->bindings, index));
}

TVXFXBinding* TVXFXShaderGetBindingWithSymbol(TVXFXShader* s, RfStringRef symbol) {
    // A null symbol counts as an ordinary miss here and is not put through the argument check that
    // the kernel's lookup applies.
    if (!TVX_CHECK_ARGUMENT(s) || !symbol) return nullptr;
    // The dictionary returns an untyped pointer, so it is first turned into an Rf object
    // reference, which the cast to a binding needs.
    return TVXObjectCast<TVXFXBinding>(static_cast<RfTypeRef>(RfDictionaryGetValue(s->bindingsBySymbol, symbol)));
}

// --- passes and techniques ------------------------------------------------------------------------------

RfTypeID TVXFXPassGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kPassClass);
}

Ref<TVXFXPass> TVXFXPassCreate() {
    static std::once_flag once;
    return createWithFields<TVXFXPassBody>(TVXFXPassGetTypeID(), once, &kPassIntrospectable);
}

// The pass holds a reference to its program, so the program stays alive for as long as the pass
// points to it.
void TVXFXPassSetProgram(TVXFXPass* p, TVXFXProgram* program) {
    if (TVX_CHECK_ARGUMENT(p)) TVXAssignRetained(p->program, program);
}
TVXFXProgram* TVXFXPassGetProgram(TVXFXPass* p) { return TVX_CHECK_ARGUMENT(p) ? p->program : nullptr; }
void TVXFXPassSetDrawInstruction(TVXFXPass* p, uint32_t draw) {
    if (TVX_CHECK_ARGUMENT(p)) p->draw = draw;
}
uint32_t TVXFXPassGetDrawInstruction(TVXFXPass* p) { return TVX_CHECK_ARGUMENT(p) ? p->draw : 0; }

RfTypeID TVXFXTechniqueGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTechniqueClass);
}

Ref<TVXFXTechnique> TVXFXTechniqueCreate() {
    static std::once_flag once;
    Ref<TVXFXTechnique> t =
        createWithFields<TVXFXTechniqueBody>(TVXFXTechniqueGetTypeID(), once, &kTechniqueIntrospectable);
    // Stops before the fields are touched, as there is no object to hold the containers if
    // creation failed.
    if (!t) return nullptr;
    // The technique takes over the references to both containers and techniqueFinalize releases
    // them. Appending and counting passes rely on the array being there.
    t->passes = makeObjectArray().leak();
    t->parameters = makeObjectMap().leak();
    return t;
}

// Passes keep the order in which they are appended, which is also their index order. Nothing looks
// for duplicates, so appending one pass twice makes two entries.
void TVXFXTechniqueAppendPass(TVXFXTechnique* t, TVXFXPass* pass) {
    if (TVX_CHECK_ARGUMENT(t) && TVX_CHECK_ARGUMENT(pass)) RfArrayAppendValue(t->passes, pass);
}
RfIndex TVXFXTechniqueGetPassCount(TVXFXTechnique* t) { return TVX_CHECK_ARGUMENT(t) ? RfArrayGetCount(t->passes) : 0; }
TVXFXPass* TVXFXTechniqueGetPassAtIndex(TVXFXTechnique* t, RfIndex index) {
    // With two passes, 0 and 1 are valid; -1 and 2 give null before the array is touched.
    if (!TVX_CHECK_ARGUMENT(t) || index < 0 || index >= RfArrayGetCount(t->passes)) return nullptr;
    return TVXObjectCast<TVXFXPass>(RfArrayGetObjectAtIndex(t->passes, index));
}

// --- bindings, parameters, samplers ---------------------------------------------------------------------

RfTypeID TVXFXBindingGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kBindingClass);
}

Ref<TVXFXBinding> TVXFXBindingCreate() {
    static std::once_flag once;
    Ref<TVXFXBinding> b = createWithFields<TVXFXBindingBody>(TVXFXBindingGetTypeID(), once, &kBindingIntrospectable);
    // Starts at -1, so a binding whose index was never set differs from one set to 0. The getter
    // returns the same -1 for a null binding.
    if (b) b->symbolIndex = -1;
    return b;
}

// Changes only the binding. A shader that already holds it keeps the entry under the earlier
// symbol, since its map was filled when the binding was appended.
void TVXFXBindingSetSymbol(TVXFXBinding* b, RfStringRef symbol) {
    if (TVX_CHECK_ARGUMENT(b)) TVXAssignRetained(b->symbol, symbol);
}
RfStringRef TVXFXBindingGetSymbol(TVXFXBinding* b) { return TVX_CHECK_ARGUMENT(b) ? b->symbol : nullptr; }
void TVXFXBindingSetSymbolIndex(TVXFXBinding* b, int64_t index) {
    // The number is stored without a range check, so negative values are accepted as well.
    if (TVX_CHECK_ARGUMENT(b)) b->symbolIndex = index;
}
int64_t TVXFXBindingGetSymbolIndex(TVXFXBinding* b) { return TVX_CHECK_ARGUMENT(b) ? b->symbolIndex : -1; }
void TVXFXBindingSetParamRef(TVXFXBinding* b, RfStringRef paramRef) {
    if (TVX_CHECK_ARGUMENT(b)) TVXAssignRetained(b->paramRef, paramRef);
}
RfStringRef TVXFXBindingGetParamRef(TVXFXBinding* b) { return TVX_CHECK_ARGUMENT(b) ? b->paramRef : nullptr; }
void TVXFXBindingSetValue(TVXFXBinding* b, RfTypeRef value) {
    // The value itself is checked too: a null value is refused and the previous one stays, so a
    // binding's value can be replaced but not cleared through this call.
    if (TVX_CHECK_ARGUMENT(b) && TVX_CHECK_ARGUMENT(value)) TVXAssignRetained(b->value, value);
}
RfTypeRef TVXFXBindingGetValue(TVXFXBinding* b) { return TVX_CHECK_ARGUMENT(b) ? b->value : nullptr; }

RfTypeID TVXFXParameterGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kParameterClass);
}

Ref<TVXFXParameter> TVXFXParameterCreate() {
    static std::once_flag once;
    return createWithFields<TVXFXParameterBody>(TVXFXParameterGetTypeID(), once, &kParameterIntrospectable);
}

void TVXFXParameterSetSemantic(TVXFXParameter* p, RfStringRef semantic) {
    if (TVX_CHECK_ARGUMENT(p)) TVXAssignRetained(p->semantic, semantic);
}
RfStringRef TVXFXParameterGetSemantic(TVXFXParameter* p) { return TVX_CHECK_ARGUMENT(p) ? p->semantic : nullptr; }
// Type and value are set independently. Neither setter compares them, so keeping the two in step
// is up to the caller.
void TVXFXParameterSetType(TVXFXParameter* p, uint32_t type) {
    if (TVX_CHECK_ARGUMENT(p)) p->type = type;
}
uint32_t TVXFXParameterGetType(TVXFXParameter* p) { return TVX_CHECK_ARGUMENT(p) ? p->type : 0; }
void TVXFXParameterSetName(TVXFXParameter* p, RfStringRef name) {
    if (TVX_CHECK_ARGUMENT(p)) TVXAssignRetained(p->name, name);
}
RfStringRef TVXFXParameterGetName(TVXFXParameter* p) { return TVX_CHECK_ARGUMENT(p) ? p->name : nullptr; }
void TVXFXParameterSetOptions(TVXFXParameter* p, RfDictionaryRef options) {
    // The cast only matches the type of the field, which is not const. The getter returns the
    // dictionary as const again.
    if (TVX_CHECK_ARGUMENT(p)) TVXAssignRetained(p->options, const_cast<RfDictionary*>(options));
}
RfDictionaryRef TVXFXParameterGetOptions(TVXFXParameter* p) { return TVX_CHECK_ARGUMENT(p) ? p->options : nullptr; }
void TVXFXParameterSetValue(TVXFXParameter* p, RfTypeRef value) {
    // Only the parameter is checked, so unlike TVXFXBindingSetValue a null value is not refused
    // here.
    if (TVX_CHECK_ARGUMENT(p)) TVXAssignRetained(p->value, value);
}
RfTypeRef TVXFXParameterGetValue(TVXFXParameter* p) { return TVX_CHECK_ARGUMENT(p) ? p->value : nullptr; }

RfTypeID TVXFXSamplerGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kSamplerClass);
}

Ref<TVXFXSampler> TVXFXSamplerCreate() {
    static std::once_flag once;
    return createWithFields<TVXFXSamplerBody>(TVXFXSamplerGetTypeID(), once, &kSamplerIntrospectable);
}

// The texture sampler and the image are separate references; setting one leaves the other as it
// was.
void TVXFXSamplerSetTextureSampler(TVXFXSampler* s, TVXTextureSampler* textureSampler) {
    if (TVX_CHECK_ARGUMENT(s)) TVXAssignRetained(s->textureSampler, textureSampler);
}
TVXTextureSampler* TVXFXSamplerGetTextureSampler(TVXFXSampler* s) {
    return TVX_CHECK_ARGUMENT(s) ? s->textureSampler : nullptr;
}
void TVXFXSamplerSetImage(TVXFXSampler* s, TVXImage* image) {
    if (TVX_CHECK_ARGUMENT(s)) TVXAssignRetained(s->image, image);
}
TVXImage* TVXFXSamplerGetImage(TVXFXSampler* s) { return TVX_CHECK_ARGUMENT(s) ? s->image : nullptr; }

// --- OpenCL kernels -------------------------------------------------------------------------------------

RfTypeID TVXFXCLKernelGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    // Registered with the program type's id as the parent and with the same entity flags. Asking
    // for that id here also ensures that the program type is registered first.
    return TVXTypeRegister(&slot, &kKernelClass, kTVXTypeHasEntityPart | kTVXTypeIsEntity, TVXFXProgramGetTypeID());
}

Ref<TVXFXCLKernel> TVXFXCLKernelCreate() {
    // Kernels are created directly and not through createWithFields, because they have no field
    // table to register.
    Ref<TVXFXCLKernel> k = TVXTypeCreateInstance<TVXFXCLKernelBody>(TVXFXCLKernelGetTypeID());
    if (!k) return nullptr;
    k->bindingsBySymbol = makeObjectMap().leak();
    // The kernel's body contains a program part, and the profile is stored there. This marks the
    // kernel as an OpenCL program.
    k->program.profile = kTVXFXProfileOpenCL;
    return k;
}

// Sets the source only; the entry point name and the bindings have to be supplied through their
// own setters.
Ref<TVXFXCLKernel> TVXFXCLKernelCreateWithSource(RfStringRef source) {
    Ref<TVXFXCLKernel> k = TVXFXCLKernelCreate();
    if (k) TVXAssignRetained(k->source, source);
    return k;
}

RfStringRef TVXFXCLKernelGetSource(TVXFXCLKernel* k) { return TVX_CHECK_ARGUMENT(k) ? k->source : nullptr; }

// Files the binding under the symbol passed in, without looking at the binding's own symbol; the
// two may differ, and lookups go by the one given here. Setting a symbol again replaces its
// binding.
void TVXFXCLKernelSetBindingForSymbol(TVXFXCLKernel* k, RfStringRef symbol, TVXFXBinding* binding) {
    if (!TVX_CHECK_ARGUMENT(k) || !TVX_CHECK_ARGUMENT(symbol)) return;
    // A null binding is a request to remove the entry, which is why it is not among the checked
    // arguments above.
    if (binding)
        RfDictionarySetValue(k->bindingsBySymbol, symbol, binding);
    else
        RfDictionaryRemoveValue(k->bindingsBySymbol, symbol);
}

TVXFXBinding* TVXFXCLKernelGetBindingForSymbol(TVXFXCLKernel* k, RfStringRef symbol) {
    // Null is returned for a failed check as well as for a symbol that has no binding.
    if (!TVX_CHECK_ARGUMENT(k) || !TVX_CHECK_ARGUMENT(symbol)) return nullptr;
    return TVXObjectCast<TVXFXBinding>(static_cast<RfTypeRef>(RfDictionaryGetValue(k->bindingsBySymbol, symbol)));
}

void TVXFXCLKernelApplyFunctionForBindings(TVXFXCLKernel* k, TVXFXCLKernelBindingApplier function, void* context) {
    if (!TVX_CHECK_ARGUMENT(k) || !TVX_CHECK_ARGUMENT(function)) return;
    // Iterates over a copy, so the function may set or remove bindings on this kernel while it is
    // being called. Such changes do not affect the current round: a binding removed midway is
    // still visited, and one added is not.
    Ref<RfDictionary> copy = RfDictionaryCreateCopy(kRfAllocatorDefault, k->bindingsBySymbol);
    copy->forEach([&](const void* key, const void* value) {
        // The context is passed through untouched, so its meaning and lifetime are a matter
        // between the caller and the function. It has to stay valid only until this call returns,
        // unless the function keeps it.
        function(static_cast<RfStringRef>(key), TVXObjectCast<TVXFXBinding>(static_cast<RfTypeRef>(value)), context);
    });
}

void TVXFXCLKernelSetEntryPointFunctionName(TVXFXCLKernel* k, RfStringRef name) {
    if (TVX_CHECK_ARGUMENT(k)) TVXAssignRetained(k->entryPointFunctionName, name);
}
RfStringRef TVXFXCLKernelGetEntryPointFunctionName(TVXFXCLKernel* k) {
    return TVX_CHECK_ARGUMENT(k) ? k->entryPointFunctionName : nullptr;
}
