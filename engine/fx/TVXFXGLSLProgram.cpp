/*
 * Creates GLSL program objects and keeps their state; it makes no OpenGL call itself. Each way of
 * creating a program ends in TVXFXGLSLProgramCreate: a built-in name is first resolved to two
 * source texts, which become shaders filed under their own stage. The two index maps are made on
 * the first write and keep integers directly in the pointer-sized value slots, so readers, writers
 * and maps handed in from outside must share that form. The delegate is a separate retained object
 * pairing callbacks with user info, and of its callbacks only isOpaque is called here.
 */
#include "engine/fx/TVXFXGLSLProgram.h"

#include <mutex>

#include "engine/fx/TVXFXBuiltInShaders.h"

namespace {

// Releases what this type adds and leaves the inherited part to TVXFXProgramFinalize, which also
// posts the will-die notification.
void programFinalize(RfTypeRef object) {
    TVXFXGLSLProgram* p = TVXSelf<TVXFXGLSLProgram>(object);
    for (TVXFXShader*& shader : p->shaders) TVXClearRetained(shader);
    TVXClearRetained(p->attributeNamesToIndexes);
    TVXClearRetained(p->uniformNamesToIndexes);
    TVXFXProgramFinalize(object);
    // Released last, so the program still holds its delegate while the will-die notification goes
    // out; the shaders and maps have been released by then.
    TVXClearRetained(p->delegate);
}

Ref<RfString> programDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXFXGLSLProgram>"); }
Ref<RfString> programDebugDescription(RfTypeRef) { return RfStringCreateWithText("<TVXFXGLSLProgram>"); }
const TVXTypeRecord kProgramClass = {0,       "TVXFXGLSLProgram", nullptr,
                                     nullptr, programFinalize,    nullptr,
                                     nullptr, programDescription, programDebugDescription};

// Pairs each key with the address of the field inside this very object, so the list is meaningful
// only while the program lives. The key strings are what key paths name: renaming one breaks the
// paths that use it.
KsValue programFields(RfTypeRef object) {
    TVXFXGLSLProgram* p = TVXSelf<TVXFXGLSLProgram>(object);
    constexpr TVXTypeSemantic kReference = kTVXTypeSemanticObjectReference;
    return KsArray{TVXInstanceVariableDescriptionMake("vertexShader", kTVXBaseTypePointer,
                                                      &p->shaders[kTVXFXShaderStageVertex], kReference),
                   TVXInstanceVariableDescriptionMake("fragmentShader", kTVXBaseTypePointer,
                                                      &p->shaders[kTVXFXShaderStageFragment], kReference),
                   TVXInstanceVariableDescriptionMake("tesselationShader", kTVXBaseTypePointer,
                                                      &p->shaders[kTVXFXShaderStageTessellation], kReference),
                   TVXInstanceVariableDescriptionMake("geometryShader", kTVXBaseTypePointer,
                                                      &p->shaders[kTVXFXShaderStageGeometry], kReference),
                   TVXInstanceVariableDescriptionMake("attributes", kTVXBaseTypePointer, &p->program.entity.attributes,
                                                      kTVXTypeSemanticObject),
                   // Its own name: a key path must tell the two maps apart.
                   TVXInstanceVariableDescriptionMake("attributeNamesToIndexes", kTVXBaseTypePointer,
                                                      &p->attributeNamesToIndexes, kReference),
                   TVXInstanceVariableDescriptionMake("uniformNamesToIndexes", kTVXBaseTypePointer,
                                                      &p->uniformNamesToIndexes, kReference)};
}
const TVXIntrospectableTable kProgramIntrospectable = {programFields};

void delegateFinalize(RfTypeRef object) { TVXClearRetained(TVXSelf<TVXFXGLSLProgramDelegate>(object)->userInfo); }
Ref<RfString> delegateDescription(RfTypeRef, RfDictionaryRef) {
    return RfStringCreateWithText("<TVXFXGLSLProgramDelegate>");
}
const TVXTypeRecord kDelegateClass = {0,       "TVXFXGLSLProgramDelegate", nullptr, nullptr, delegateFinalize, nullptr,
                                      nullptr, delegateDescription,        nullptr};

// Makes the map on first use. Keys get the type callbacks, so the map holds the name strings; the
// value callbacks are null because the values are plain integers, and retaining or releasing them
// as objects would crash. An index of 3 is stored as the pointer value 3.
RfDictionary* ensureIndexMap(RfDictionary*& map) {
    if (!map) map = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks, nullptr).leak();
    return map;
}

// Turns the stored pointer value back into the integer. A missing map, name or entry gives 0,
// which is also a valid stored index, so 0 alone does not prove that the name is known.
int64_t readIndex(const RfDictionary* map, RfStringRef name) {
    if (!map || !name) return 0;
    return int64_t(reinterpret_cast<intptr_t>(RfDictionaryGetValue(map, name)));
}

// Null for a map that was never made, but an empty array for a map without entries. The array
// holds the names itself, so they outlast later changes to the map.
Ref<RfArray> copyKeys(const RfDictionary* map) {
    if (!map) return nullptr;
    Ref<RfArray> names = RfArrayCreateMutable(kRfAllocatorDefault, RfIndex(map->count()), &kRfTypeArrayCallBacks);
    map->forEach([&](const void* key, const void*) { RfArrayAppendValue(names.get(), key); });
    return names;
}

}  // namespace

// Registers the type under the program type, so that a GLSL program can be handled as a
// TVXFXProgram; its body starts with the program part for the same reason.
RfTypeID TVXFXGLSLProgramGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kProgramClass, kTVXTypeHasEntityPart | kTVXTypeIsEntity, TVXFXProgramGetTypeID());
}

Ref<TVXFXGLSLProgram> TVXFXGLSLProgramCreate() {
    Ref<TVXFXGLSLProgram> p = TVXTypeCreateInstance<TVXFXGLSLProgramBody>(TVXFXGLSLProgramGetTypeID());
    if (!p) return nullptr;
    // Runs once per process, after the first instance was made successfully; a failed creation
    // returns earlier and leaves the registration to a later call.
    static std::once_flag once;
    std::call_once(once,
                   [] { TVXRegisterIntrospectableProtocol(TVXFXGLSLProgramGetTypeID(), &kProgramIntrospectable); });
    // Kernels share the same leading part, so the profile is what tells the two kinds of program
    // apart.
    p->program.profile = kTVXFXProfileGLSL;
    return p;
}

Ref<TVXFXGLSLProgram> TVXFXGLSLProgramCreateWithSources(RfStringRef vertexSource, RfStringRef fragmentSource) {
    Ref<TVXFXGLSLProgram> p = TVXFXGLSLProgramCreate();
    if (!p) return nullptr;
    Ref<TVXFXShader> vertex = TVXFXShaderCreate(kTVXFXShaderStageVertex);
    TVXFXShaderSetSource(vertex.get(), vertexSource);
    // The program takes its own reference; the local one ends with this function.
    TVXFXGLSLProgramSetShader(p.get(), vertex.get());
    Ref<TVXFXShader> fragment = TVXFXShaderCreate(kTVXFXShaderStageFragment);
    TVXFXShaderSetSource(fragment.get(), fragmentSource);
    TVXFXGLSLProgramSetShader(p.get(), fragment.get());
    return p;
}

// The lookup needs the name in both dictionaries: a name with only a vertex or only a fragment
// source counts as not found.
Ref<TVXFXGLSLProgram> TVXFXGLSLProgramCreateWithName(RfStringRef name) {
    if (!TVX_CHECK_ARGUMENT(name)) return nullptr;
    // Both dictionaries are built on the first call and kept for the life of the process, so later
    // lookups cost no rebuilding.
    static const Ref<RfDictionary> fragments = TVXFXGLSLBuiltInShadersCreateFragmentShadersDictionary();
    static const Ref<RfDictionary> vertices = TVXFXGLSLBuiltInShadersCreateVertexShadersDictionary();
    auto vertex = static_cast<RfStringRef>(RfDictionaryGetValue(vertices.get(), name));
    auto fragment = static_cast<RfStringRef>(RfDictionaryGetValue(fragments.get(), name));
    if (!vertex || !fragment) {
        TVX_LOG_ERROR("can't find program named %@", name);
        return nullptr;
    }
    return TVXFXGLSLProgramCreateWithSources(vertex, fragment);
}

TVXFXShader* TVXFXGLSLProgramGetShader(TVXFXGLSLProgram* p, uint32_t stage) {
    // The stage is unsigned and fragment (3) is the highest, so this one comparison keeps the
    // index within the four slots.
    if (!TVX_CHECK_ARGUMENT(p) || stage > kTVXFXShaderStageFragment) return nullptr;
    return p->shaders[stage];
}

void TVXFXGLSLProgramSetShader(TVXFXGLSLProgram* p, TVXFXShader* shader) {
    if (!TVX_CHECK_ARGUMENT(p) || !TVX_CHECK_ARGUMENT(shader)) return;
    // The slot comes from the shader, not from the caller, so setting a second vertex shader
    // replaces the first and leaves the other stages alone.
    uint32_t stage = TVXFXShaderGetStage(shader);
    if (stage > kTVXFXShaderStageFragment) {
        TVX_LOG_ERROR("unknown shader stage %d", int(stage));
        return;
    }
    TVXAssignRetained(p->shaders[stage], shader);
}

// Setting a name again overwrites its index. An index of 0 still makes an entry, so the name shows
// up in TVXFXGLSLProgramCopyAttributesNames.
void TVXFXGLSLProgramSetAttributeIndex(TVXFXGLSLProgram* p, RfStringRef name, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(p) || !TVX_CHECK_ARGUMENT(name)) return;
    RfDictionarySetValue(ensureIndexMap(p->attributeNamesToIndexes), name,
                         reinterpret_cast<const void*>(intptr_t(index)));
}
int64_t TVXFXGLSLProgramGetAttributeIndex(TVXFXGLSLProgram* p, RfStringRef name) {
    return TVX_CHECK_ARGUMENT(p) ? readIndex(p->attributeNamesToIndexes, name) : 0;
}
void TVXFXGLSLProgramSetUniformIndex(TVXFXGLSLProgram* p, RfStringRef name, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(p) || !TVX_CHECK_ARGUMENT(name)) return;
    RfDictionarySetValue(ensureIndexMap(p->uniformNamesToIndexes), name,
                         reinterpret_cast<const void*>(intptr_t(index)));
}
int64_t TVXFXGLSLProgramGetUniformIndex(TVXFXGLSLProgram* p, RfStringRef name) {
    return TVX_CHECK_ARGUMENT(p) ? readIndex(p->uniformNamesToIndexes, name) : 0;
}

// The map is retained, not copied: a later TVXFXGLSLProgramSetAttributeIndex writes into it and is
// seen by every other holder. It must therefore be mutable and hold plain integers as values.
void TVXFXGLSLProgramSetAttributesDictionary(TVXFXGLSLProgram* p, RfDictionary* map) {
    if (TVX_CHECK_ARGUMENT(p)) TVXAssignRetained(p->attributeNamesToIndexes, map);
}
void TVXFXGLSLProgramSetUniformDictionary(TVXFXGLSLProgram* p, RfDictionary* map) {
    if (TVX_CHECK_ARGUMENT(p)) TVXAssignRetained(p->uniformNamesToIndexes, map);
}

Ref<RfArray> TVXFXGLSLProgramCopyAttributesNames(TVXFXGLSLProgram* p) {
    return TVX_CHECK_ARGUMENT(p) ? copyKeys(p->attributeNamesToIndexes) : nullptr;
}
Ref<RfArray> TVXFXGLSLProgramCopyUniformsNames(TVXFXGLSLProgram* p) {
    return TVX_CHECK_ARGUMENT(p) ? copyKeys(p->uniformNamesToIndexes) : nullptr;
}

void TVXFXGLSLProgramSetDelegate(TVXFXGLSLProgram* p, TVXFXGLSLProgramDelegate* delegate) {
    if (TVX_CHECK_ARGUMENT(p)) TVXAssignRetained(p->delegate, delegate);
}
TVXFXGLSLProgramDelegate* TVXFXGLSLProgramGetDelegate(TVXFXGLSLProgram* p) {
    return TVX_CHECK_ARGUMENT(p) ? p->delegate : nullptr;
}

bool TVXFXGLSLProgramIsOpaque(TVXFXGLSLProgram* p) {
    // Opaque is the default at each missing step, a null program included; only a callback can
    // answer false.
    if (!TVX_CHECK_ARGUMENT(p) || !p->delegate || !p->delegate->callbacks.isOpaque) return true;
    return p->delegate->callbacks.isOpaque(p->delegate->userInfo);
}

RfTypeID TVXFXGLSLProgramDelegateGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kDelegateClass);
}

Ref<TVXFXGLSLProgramDelegate> TVXFXGLSLProgramDelegateCreate(RfTypeRef userInfo,
                                                             const TVXFXGLSLProgramDelegateCallbacks* callbacks) {
    Ref<TVXFXGLSLProgramDelegate> d =
        TVXTypeCreateInstance<TVXFXGLSLProgramDelegateBody>(TVXFXGLSLProgramDelegateGetTypeID());
    if (!d) return nullptr;
    d->userInfo = TVXRetain(userInfo);
    // The callbacks are copied by value, so the caller's struct may be a temporary.
    if (callbacks) d->callbacks = *callbacks;
    return d;
}

RfTypeRef TVXFXGLSLProgramDelegateGetUserInfo(TVXFXGLSLProgramDelegate* d) {
    return TVX_CHECK_ARGUMENT(d) ? d->userInfo : nullptr;
}
// Points into the delegate itself: writing through it changes the live callbacks, and it must not
// be used after the delegate is gone.
TVXFXGLSLProgramDelegateCallbacks* TVXFXGLSLProgramDelegateGetCallbacks(TVXFXGLSLProgramDelegate* d) {
    return TVX_CHECK_ARGUMENT(d) ? &d->callbacks : nullptr;
}
