/*
 * Keeps the parameters, techniques and sources of GLSL and OpenCL profiles in maps keyed by
 * identifier text, and picks from them the program to draw with. The shared calls take either kind
 * of profile and go through baseOf, which finds the common part inside it; the rest work on one
 * kind alone. Creating a profile also registers its type, its introspection table and the hooks
 * other parts need: the GLSL factory for effects, the kernel callbacks for key paths. Getters hand
 * out borrowed pointers, which last only while the map holds the entry. Nothing here locks the
 * maps.
 */
#include "engine/fx/TVXEffectProfiles.h"

#include <atomic>
#include <mutex>

#include "engine/animation/TVXModelDescription.h"
#include "engine/core/TVXEffect.h"
#include "engine/core/TVXNotificationCenter.h"

namespace {

// Copies the text, so that a map key does not depend on the string object. A string that yields no
// text becomes the empty key, so all such identifiers share one entry.
std::string textOf(RfStringRef s) {
    const std::string* t = RfStringGetText(s);
    return t ? *t : std::string();
}

// Runs while the object is being finalized: a listener may use the pointer to recognise the
// object, not to keep it.
void announceDeath(RfTypeRef object) {
    // Animations that target the profile's parameters go with it.
    TVXPostWillDieNotification(kTVXNotificationAnimatableObjectWillDie, object);
}
void glslFinalize(RfTypeRef object) { announceDeath(object); }
void clFinalize(RfTypeRef object) { announceDeath(object); }
Ref<RfString> glslDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithText(KsFormat("<TVXFXGLSLProfile %p>", static_cast<const void*>(object)));
}
Ref<RfString> clDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithText(KsFormat("<TVXFXCLProfile %p>", static_cast<const void*>(object)));
}
const TVXTypeRecord kGLSLProfileClass = {0,       "TVXFXGLSLProfile", nullptr, nullptr, glslFinalize, nullptr,
                                         nullptr, glslDescription,    nullptr};
const TVXTypeRecord kCLProfileClass = {0,       "TVXFXCLProfile", nullptr,       nullptr, clFinalize,
                                       nullptr, nullptr,          clDescription, nullptr};

// Returns a pointer into the profile itself, valid only as long as the profile. Null for a null
// argument and for any other type, which is how the shared functions below tell a wrong argument.
TVXEffectProfilePart* baseOf(RfTypeRef profile) {
    if (!profile) return nullptr;
    if (auto* g = TVXObjectCast<TVXFXGLSLProfile>(profile)) return &g->base;
    if (auto* c = TVXObjectCast<TVXFXCLProfile>(profile)) return &c->base;
    return nullptr;
}

// Lists "sources" first and without a condition, unlike the two shared maps, which appear only
// once something was stored.
KsValue glslFields(RfTypeRef object) {
    TVXFXGLSLProfile* p = TVXSelf<TVXFXGLSLProfile>(object);
    KsValue base = TVXEffectProfileCopyInstanceVariables(object);
    KsArray fields{TVXInstanceVariableDescriptionMake("sources", kTVXBaseTypePointer, &p->sources,
                                                      kTVXTypeSemanticObjectReference)};
    // The array is dereferenced untested because TVXEffectProfileCopyInstanceVariables returns one
    // on every path, an empty one when its check fails.
    for (const KsValue& field : *base.getIfArray()) fields.push_back(field);
    return fields;
}
const TVXIntrospectableTable kGLSLProfileIntrospectable = {glslFields};
// The shared fields are all that an OpenCL profile lists; its overriding sources do not appear.
const TVXIntrospectableTable kCLProfileIntrospectable = {TVXEffectProfileCopyInstanceVariables};

// The factory's result is a plain pointer, so the reference is given up here and whoever calls the
// factory owns it.
RfTypeRef makeGLSLProfile() { return TVXFXGLSLProfileCreate().leak(); }

// The identifier is cast without a test, so the key-path code must pass a string.
RfTypeRef kernelParameter(RfTypeRef profile, RfTypeRef identifier) {
    return TVXEffectProfileGetParameterWithID(profile, static_cast<RfStringRef>(identifier));
}
RfTypeRef kernelParameterValue(RfTypeRef parameter) {
    auto* p = TVXObjectCast<TVXFXParameter>(parameter);
    return p ? TVXFXParameterGetValue(p) : nullptr;
}
const TVXModelPathKernelCallBacks kKernelCallBacks = {kernelParameter, kernelParameterValue};

}  // namespace

// Asks without reporting: null or a foreign object is a normal question here and gets 0, whereas
// the getters and setters below report it.
uint32_t TVXEffectProfileGetProfile(RfTypeRef profile) {
    TVXEffectProfilePart* b = baseOf(profile);
    return b ? b->profile : 0;
}

TVXFXParameter* TVXEffectProfileGetParameterWithID(RfTypeRef profile, RfStringRef identifier) {
    TVXEffectProfilePart* b = baseOf(profile);
    if (!TVX_CHECK_ARGUMENT(b) || !TVX_CHECK_ARGUMENT(identifier)) return nullptr;
    auto i = b->parameters.find(textOf(identifier));
    return i == b->parameters.end() ? nullptr : i->second.get();
}

void TVXEffectProfileSetParameterWithID(RfTypeRef profile, RfStringRef identifier, TVXFXParameter* parameter) {
    TVXEffectProfilePart* b = baseOf(profile);
    if (!TVX_CHECK_ARGUMENT(b) || !TVX_CHECK_ARGUMENT(identifier)) return;
    // Set before looking at the parameter, so even a removal from a fresh profile makes the empty
    // map show up among the instance variables.
    b->hasParameters = true;
    if (parameter)
        b->parameters[textOf(identifier)] = Ref<TVXFXParameter>(parameter);
    else
        b->parameters.erase(textOf(identifier));
}

TVXFXTechnique* TVXEffectProfileGetTechniqueWithID(RfTypeRef profile, RfStringRef identifier) {
    TVXEffectProfilePart* b = baseOf(profile);
    if (!TVX_CHECK_ARGUMENT(b) || !TVX_CHECK_ARGUMENT(identifier)) return nullptr;
    auto i = b->techniques.find(textOf(identifier));
    return i == b->techniques.end() ? nullptr : i->second.get();
}

void TVXEffectProfileSetTechniqueWithID(RfTypeRef profile, RfStringRef identifier, TVXFXTechnique* technique) {
    TVXEffectProfilePart* b = baseOf(profile);
    if (!TVX_CHECK_ARGUMENT(b) || !TVX_CHECK_ARGUMENT(identifier)) return;
    const std::string id = textOf(identifier);
    b->hasTechniques = true;
    if (technique)
        b->techniques[id] = Ref<TVXFXTechnique>(technique);
    else
        b->techniques.erase(id);
    // This happens for a null technique too. Giving "a" null and then "b" a technique leaves "a"
    // as the main identifier, and the main technique stays null until something is stored under
    // "a". Removing a technique does not reset the choice either.
    if (!b->hasMainTechnique) {
        b->mainTechnique = id;
        b->hasMainTechnique = true;
    }
}

// Answers the remembered identifier even when no technique is stored under it at the moment.
Ref<RfString> TVXEffectProfileGetMainTechniqueID(RfTypeRef profile) {
    TVXEffectProfilePart* b = baseOf(profile);
    if (!TVX_CHECK_ARGUMENT(b) || !b->hasMainTechnique) return nullptr;
    return RfStringCreateWithText(b->mainTechnique);
}

KsValue TVXEffectProfileCopyInstanceVariables(RfTypeRef profile) {
    TVXEffectProfilePart* b = baseOf(profile);
    KsArray fields;
    if (!TVX_CHECK_ARGUMENT(b)) return fields;
    // The descriptions carry the addresses of the maps inside the profile, so they must not be
    // used after it dies.
    if (b->hasParameters)
        fields.push_back(TVXInstanceVariableDescriptionMake("parameters", kTVXBaseTypePointer, &b->parameters,
                                                            kTVXTypeSemanticObjectReference));
    if (b->hasTechniques)
        fields.push_back(TVXInstanceVariableDescriptionMake("techniques", kTVXBaseTypePointer, &b->techniques,
                                                            kTVXTypeSemanticObjectReference));
    return fields;
}

// --- GLSL profiles ---

RfTypeID TVXFXGLSLProfileGetTypeID() {
    // The slot keeps the type's id between calls, so that later calls get the registered type
    // again.
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    const RfTypeID id = TVXTypeRegister(&slot, &kGLSLProfileClass);
    // Set on every call rather than once: whoever replaced the factory meanwhile gets ours back as
    // soon as the profiles are asked for again.
    TVXEffectSetGLSLProfileFactory(makeGLSLProfile);
    return id;
}

Ref<TVXFXGLSLProfile> TVXFXGLSLProfileCreate() {
    Ref<TVXFXGLSLProfile> p = TVXTypeCreateInstance<TVXFXGLSLProfileBody>(TVXFXGLSLProfileGetTypeID());
    if (!p) return nullptr;
    // Registered on the first successful creation and once per process, whichever thread comes
    // first.
    static std::once_flag once;
    std::call_once(once,
                   [] { TVXRegisterIntrospectableProtocol(TVXFXGLSLProfileGetTypeID(), &kGLSLProfileIntrospectable); });
    p->base.profile = kTVXFXProfileGLSL;
    return p;
}

RfStringRef TVXFXGLSLProfileGetSourceWithID(TVXFXGLSLProfile* p, RfStringRef identifier) {
    if (!TVX_CHECK_ARGUMENT(p) || !TVX_CHECK_ARGUMENT(identifier)) return nullptr;
    auto i = p->sources.find(textOf(identifier));
    return i == p->sources.end() ? nullptr : i->second.get();
}

void TVXFXGLSLProfileSetSourceWithID(TVXFXGLSLProfile* p, RfStringRef identifier, RfStringRef source) {
    if (!TVX_CHECK_ARGUMENT(p) || !TVX_CHECK_ARGUMENT(identifier)) return;
    // The const is cast away only because Ref holds a non-const pointer; the text is not changed
    // here. A null source removes the entry.
    if (source)
        p->sources[textOf(identifier)] = Ref<RfString>(const_cast<RfString*>(source));
    else
        p->sources.erase(textOf(identifier));
}

namespace {
// Null in two cases: no identifier was ever given, or the main identifier has no technique stored
// now.
TVXFXTechnique* mainTechnique(TVXEffectProfilePart& b) {
    if (!b.hasMainTechnique) return nullptr;
    auto i = b.techniques.find(b.mainTechnique);
    return i == b.techniques.end() ? nullptr : i->second.get();
}
}  // namespace

// Looks at the very last pass whatever its draw instruction, so it can judge another program than
// the one TVXFXGLSLProfileGetProgramToDraw returns. With draw instructions 0, 1, 2 the opacity
// comes from the third pass and the program to draw from the second.
bool TVXFXGLSLProfileIsOpaque(TVXFXGLSLProfile* p) {
    if (!TVX_CHECK_ARGUMENT(p)) return true;
    TVXFXTechnique* t = mainTechnique(p->base);
    const RfIndex count = t ? TVXFXTechniqueGetPassCount(t) : 0;
    TVXFXPass* last = count > 0 ? TVXFXTechniqueGetPassAtIndex(t, count - 1) : nullptr;
    auto* program = last ? TVXObjectCast<TVXFXGLSLProgram>(TVXFXPassGetProgram(last)) : nullptr;
    return !program || TVXFXGLSLProgramIsOpaque(program);
}

TVXFXGLSLProgram* TVXFXGLSLProfileGetProgramToDraw(TVXFXGLSLProfile* p) {
    if (!TVX_CHECK_ARGUMENT(p)) return nullptr;
    TVXFXTechnique* t = mainTechnique(p->base);
    if (!t) return nullptr;
    TVXFXProgram* candidate = nullptr;
    bool found = false;
    // No early exit: each matching pass replaces the one before, so the last one wins. If that
    // pass has no program the result is null, even when an earlier match had one.
    for (RfIndex i = 0, n = TVXFXTechniqueGetPassCount(t); i < n; ++i) {
        TVXFXPass* pass = TVXFXTechniqueGetPassAtIndex(t, i);
        if (pass && TVXFXPassGetDrawInstruction(pass) <= 1) {
            candidate = TVXFXPassGetProgram(pass);
            found = true;
        }
    }
    if (!found || !candidate) return nullptr;
    // Changes the program itself, so every other holder of this program sees the mark as well.
    TVXFXProgramSetProfile(candidate, kTVXFXProfileGLSL);
    return TVXObjectCast<TVXFXGLSLProgram>(candidate);
}

// --- OpenCL profiles ---

RfTypeID TVXFXCLProfileGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kCLProfileClass);
}

Ref<TVXFXCLProfile> TVXFXCLProfileCreate() {
    // Key paths reach a node's profile only through these; installed with every profile made, so
    // that a profile that exists can always be reached.
    TVXModelPathSetKernelCallBacks(&kKernelCallBacks);
    Ref<TVXFXCLProfile> p = TVXTypeCreateInstance<TVXFXCLProfileBody>(TVXFXCLProfileGetTypeID());
    if (!p) return nullptr;
    static std::once_flag once;
    std::call_once(once,
                   [] { TVXRegisterIntrospectableProtocol(TVXFXCLProfileGetTypeID(), &kCLProfileIntrospectable); });
    p->base.profile = kTVXFXProfileOpenCL;
    return p;
}

int64_t TVXFXCLProfileOverridingSourceCount(TVXFXCLProfile* p) {
    return TVX_CHECK_ARGUMENT(p) ? int64_t(p->overridingSources.size()) : 0;
}

void TVXFXCLProfileSetOverridingSourceForSemantic(TVXFXCLProfile* p, RfStringRef semantic, TVXMeshSource* source) {
    if (!TVX_CHECK_ARGUMENT(p) || !TVX_CHECK_ARGUMENT(semantic)) return;
    if (source)
        p->overridingSources[textOf(semantic)] = Ref<TVXMeshSource>(source);
    else
        p->overridingSources.erase(textOf(semantic));
}

TVXMeshSource* TVXFXCLProfileGetOverridingSourceForSemantic(TVXFXCLProfile* p, RfStringRef semantic) {
    if (!TVX_CHECK_ARGUMENT(p) || !TVX_CHECK_ARGUMENT(semantic)) return nullptr;
    auto i = p->overridingSources.find(textOf(semantic));
    return i == p->overridingSources.end() ? nullptr : i->second.get();
}

// Calls the function at once for each source, in the order of the semantic names. It must not add
// or remove sources of this profile, since the loop is walking that map. The name string lives
// only for the call; a callback that wants it later has to retain it.
void TVXFXCLProfileApplyForOverridingSources(TVXFXCLProfile* p, TVXFXCLProfileSourceApplier function, void* context) {
    if (!TVX_CHECK_ARGUMENT(p) || !TVX_CHECK_ARGUMENT(function)) return;
    for (auto& [semantic, source] : p->overridingSources) {
        Ref<RfString> name = RfStringCreateWithText(semantic);
        function(name.get(), source.get(), context);
    }
}
