// The GLSL profile of effects: code, parameters (typed values, samplers and surfaces), and
// techniques of passes whose programs are built from the document's shaders and bindings. Shader
// code from a document is compiled and run by the driver, so the effect import reads this profile
// only when the caller allows document programs (never in safe mode).

#include <cstring>
#include <string>
#include <vector>

#include <dae.h>
#include <dom/domCOLLADA.h>
#include <dom/domGl_sampler1D.h>
#include <dom/domGl_sampler2D.h>
#include <dom/domGl_sampler3D.h>
#include <dom/domGl_samplerCUBE.h>
#include <dom/domGl_samplerDEPTH.h>
#include <dom/domGl_samplerRECT.h>
#include <dom/domGlsl_newparam.h>
#include <dom/domGlsl_param_type.h>
#include <dom/domGlsl_surface_type.h>
#include <dom/domProfile_GLSL.h>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXValue.h"
#include "engine/fx/TVXEffectProfiles.h"
#include "engine/math/TVXMathTypes.h"
#include "sceneio/collada/TVXIOColladaImportHelpers.h"
#include "sceneio/core/TVXIOFiles.h"

using namespace ColladaDOM141;

namespace {

// Turns the GLSL profile of a COLLADA effect into the engine's profile of sources, parameters and
// techniques. Control starts in TVXIO_COLLADA_ReadGLSLProfile, which stores the code first,
// because readShader later finds its source in the profile by sid. Parameters and shader bindings
// share TVXIO_COLLADA_CopyGLSLParameterValue, which picks a converter by element name from two
// tables. Numbers travel as doubles between the document model and the engine value. Cube maps are
// kept in the import context's library, so surfaces that lead to the same cube element share one
// image.
Ref<RfString> text(const std::string& s) { return RfStringCreateWithText(s); }

// The element's `sid`, or a fresh identifier when it has none.
Ref<RfString> sidOrRandom(const char* sid) {
    // A null and an empty sid are treated alike, so elements without a sid are not all stored
    // under the same empty key.
    if (sid && *sid) return text(sid);
    return TVXIOCreateRandomIdentifier();
}

// How one typed element maps to an engine value: `count` items of `type`. Vectors and matrices are
// one item of a compound type, while bool3 is three separate bools.
struct ValueKind {
    const char* name;
    TVXBaseType type;
    int64_t count;
};
// Matched by exact name, so the order of the rows does not matter. float2 is stored as two
// doubles, which makes copyParameterArray write it in 8-byte steps, unlike the single float in its
// 4 bytes.
constexpr ValueKind kValueKinds[] = {
    {"bool", kTVXBaseTypeBool, 1},          {"bool2", kTVXBaseTypeBool, 2},     {"bool3", kTVXBaseTypeBool, 3},
    {"bool4", kTVXBaseTypeBool, 4},         {"int", kTVXBaseTypeInt, 1},        {"int2", kTVXBaseTypeInt, 2},
    {"int3", kTVXBaseTypeInt, 3},           {"int4", kTVXBaseTypeInt, 4},       {"float", kTVXBaseTypeFloat, 1},
    {"float2", kTVXBaseTypeDouble, 2},      {"float3", kTVXBaseTypeVector3, 1}, {"float4", kTVXBaseTypeVector4, 1},
    {"float4x4", kTVXBaseTypeMatrix4x4, 1},
};

// One stored value of the document model at `at`, `size` bytes wide, of the kind's scalar type.
// The model's single-precision type parses into the first four bytes of its eight-byte slots and
// leaves the rest zero; such a slot (which as a double would be a denormal no document writes)
// is read as the float it holds.
double storedValue(const uint8_t* at, size_t size, TVXBaseType scalar, bool singlePrecision) {
    // Only the first byte is looked at, whatever width the model reports for the slot.
    if (scalar == kTVXBaseTypeBool) return *at != 0;
    if (scalar == kTVXBaseTypeInt && size == 4) {
        int32_t v;
        std::memcpy(&v, at, 4);
        return v;
    }
    // Beyond 2^53 a 64-bit integer is rounded here, since the common carrier of all numbers is a
    // double.
    if (scalar == kTVXBaseTypeInt && size == 8) {
        int64_t v;
        std::memcpy(&v, at, 8);
        return static_cast<double>(v);
    }
    if (size == 4) {
        float v;
        std::memcpy(&v, at, 4);
        return v;
    }
    // On a little-endian machine a float 1.0 in such a slot is 0x3F800000 followed by four zero
    // bytes, so `high` is 0 and the float is read. A real double 1.0 has 0x3FF00000 in its upper
    // half and falls through to the next case. Zero reads as 0 either way.
    if (size == 8 && singlePrecision) {
        uint32_t high;
        std::memcpy(&high, at + 4, 4);
        if (high == 0) {
            float v;
            std::memcpy(&v, at, 4);
            return v;
        }
    }
    if (size == 8) {
        double v;
        std::memcpy(&v, at, 8);
        return v;
    }
    // A width that none of the cases above knows reads as 0 instead of touching bytes of unknown
    // layout.
    return 0;
}

// The values of a typed element of the GLSL profile. They are read through the document model's
// own description of the value (its width and, for lists, the list's element size): the model's
// library may store the profile's floats narrower than its headers declare them.
std::vector<double> numbersOf(daeElement* element, TVXBaseType scalar) {
    std::vector<double> numbers;
    // An element without a description, a value attribute or storage gives an empty list;
    // copyParameterArray then reports the length mismatch and copies nothing.
    daeMetaAttribute* attribute = element->getMeta() ? element->getMeta()->getValueAttribute() : nullptr;
    if (!attribute) return numbers;
    daeMemoryRef memory = attribute->get(element);
    if (!memory) return numbers;
    // Tells storedValue that an 8-byte slot may hold only a float; for other types the slot is
    // taken as a full double.
    const bool single = attribute->getType() && attribute->getType()->getTypeEnum() == daeAtomicType::FloatType;
    // Lists are walked with the list's own element size, because the width the headers declare may
    // differ from the one in memory.
    if (attribute->isArrayAttribute()) {
        const auto* list = reinterpret_cast<const daeArray*>(memory);
        for (size_t i = 0; i < list->getCount(); ++i)
            numbers.push_back(
                storedValue(reinterpret_cast<const uint8_t*>(list->getRaw(i)), list->getElementSize(), scalar, single));
    } else if (attribute->getType()) {
        // A single value such as <float> has no list around it: the attribute's memory is the
        // value itself, and its width comes from the type.
        numbers.push_back(storedValue(reinterpret_cast<const uint8_t*>(memory),
                                      static_cast<size_t>(attribute->getType()->getSize()), scalar, single));
    }
    return numbers;
}

// A value of the kind from the list of the element: bools as bytes, ints as 32-bit values, floats
// as 32-bit values when single, as doubles otherwise (vectors and matrices hold doubles).
Ref<TVXValue> copyParameterArray(TVXIOColladaImportContext* context, const ValueKind& kind, daeElement* element) {
    Ref<TVXValue> value = TVXValueCreate(kind.type, kind.count);
    if (!value) return nullptr;
    // Vector and matrix kinds are read as plain floats, component by component, so storedValue
    // needs to tell apart only bool, int and floating point.
    const TVXBaseType scalar =
        kind.type == kTVXBaseTypeBool || kind.type == kTVXBaseTypeInt ? kind.type : kTVXBaseTypeFloat;
    const std::vector<double> numbers = numbersOf(element, scalar);
    const bool single = kind.type == kTVXBaseTypeFloat;
    // Bytes per component in the engine value: 1 for bools, 4 for ints and the single float, 8 for
    // float2, vectors and matrices.
    const size_t stored = kind.type == kTVXBaseTypeBool ? 1 : kind.type == kTVXBaseTypeInt || single ? 4 : 8;
    const size_t capacity = TVXValueGetLength(value.get()) / stored;
    // A mismatch is logged but does not stop the copy. If a float2 element holds three numbers, 24
    // bytes are compared with the value's 16, the error is written, and the first two numbers are
    // still stored.
    if (TVXValueGetLength(value.get()) != numbers.size() * stored)
        TVXIO_COLLADA_ERROR(context, "inconsistency in TVXIO_COLLADA_CopyParameterArray");
    auto* bytes = static_cast<uint8_t*>(TVXValueGetBytes(value.get()));
    // Both bounds are needed: the first keeps a short list from being read past its end, the
    // second keeps a long one from being written past the value.
    for (size_t i = 0; i < numbers.size() && i < capacity; ++i) {
        if (kind.type == kTVXBaseTypeBool) {
            bytes[i] = numbers[i] != 0;
        } else if (kind.type == kTVXBaseTypeInt) {
            const auto v = static_cast<int32_t>(numbers[i]);
            std::memcpy(bytes + 4 * i, &v, 4);
        } else if (single) {
            const auto v = static_cast<float>(numbers[i]);
            std::memcpy(bytes + 4 * i, &v, 4);
        } else {
            std::memcpy(bytes + 8 * i, &numbers[i], 8);
        }
    }
    return value;
}

using SamplerCreator = Ref<KsObject> (*)(daeElement* sampler);
// Wraps a creator taking its own sampler class into the one signature the table below can hold.
// The cast checks the element's real type at run time, so an element of another class gives null
// instead of being misread.
template <class Sampler, class Common, Ref<KsObject> (*Create)(Common*)>
Ref<KsObject> createFrom(daeElement* sampler) {
    auto* typed = daeSafeCast<Sampler>(sampler);
    return typed ? Create(typed) : nullptr;
}

// Pairs the element name of a sampler with the wrapper that converts it.
struct SamplerKind {
    const char* name;
    SamplerCreator create;
};
// The first template argument is the class the element is checked against, the second the shared
// base its creator takes; both must belong to the same sampler shape as the name.
const SamplerKind kSamplerKinds[] = {
    {"sampler1D",
     createFrom<domGl_sampler1D, domFx_sampler1D_common_complexType, TVXIO_COLLADA_CreateTextureSampler1D>},
    {"sampler2D",
     createFrom<domGl_sampler2D, domFx_sampler2D_common_complexType, TVXIO_COLLADA_CreateTextureSampler2D>},
    {"sampler3D",
     createFrom<domGl_sampler3D, domFx_sampler3D_common_complexType, TVXIO_COLLADA_CreateTextureSampler3D>},
    {"samplerCUBE",
     createFrom<domGl_samplerCUBE, domFx_samplerCUBE_common_complexType, TVXIO_COLLADA_CreateTextureSamplerCUBE>},
    {"samplerRECT",
     createFrom<domGl_samplerRECT, domFx_samplerRECT_common_complexType, TVXIO_COLLADA_CreateTextureSamplerRECT>},
    {"samplerDEPTH",
     createFrom<domGl_samplerDEPTH, domFx_samplerDEPTH_common_complexType, TVXIO_COLLADA_CreateTextureSamplerDEPTH>},
};

// The FX sampler of a GLSL sampler: the texture sampler of its settings and the image of the
// surface its source names; null when the source names nothing.
Ref<KsObject> copySampler(TVXIOColladaImportContext* context, daeElement* sampler, daeElement* scope,
                          SamplerCreator create) {
    daeElement* sourceElement = sampler->getChild("source");
    const std::string reference = sourceElement ? TVXIOColladaTrimmedText(sourceElement) : std::string();
    if (reference.empty()) return nullptr;
    // The source is a sid, not an id, so it is looked up from `scope`.
    // TVXIO_COLLADA_ReadGLSLProfile passes the profile element, for parameters and for shader
    // bindings alike.
    daeSIDResolver resolver(scope, reference.c_str());
    daeElement* found = resolver.getElement();
    if (!found) return nullptr;
    Ref<TVXFXSampler> made = TVXFXSamplerCreate();
    Ref<KsObject> textureSampler = create(sampler);
    TVXFXSamplerSetTextureSampler(made.get(), TVXObjectCast<TVXTextureSampler>(textureSampler.get()));
    domGlsl_surface_type* surface = nullptr;
    // A sid normally sits on the <newparam> around the surface, so the surface has to be taken out
    // of its typed value; the other branch accepts a sid that leads straight to a surface.
    if (auto* newparam = daeSafeCast<domGlsl_newparam>(found)) {
        if (newparam->getGlsl_param_type()) surface = newparam->getGlsl_param_type()->getSurface();
    } else {
        surface = daeSafeCast<domGlsl_surface_type>(found);
    }
    // From here on a sampler is returned even if its surface or image is not found: its filter and
    // wrap settings are still of use, and the gap is only logged.
    if (surface) {
        TVXImage* image = TVXObjectCast<TVXImage>(TVXIOColladaLoadImageSurface(context, surface));
        TVXFXSamplerSetImage(made.get(), image);
        if (!image) TVXIO_COLLADA_WARN(context, "__TVXIO_COLLADA_CopySampler failed to resolve image reference");
    } else {
        TVXIO_COLLADA_WARN(context, "__TVXIO_COLLADA_CopySampler: error");
    }
    return made;
}

}  // namespace

// Tries the first <init_from> and then <init_cube>. Null means the surface names no image that
// could be read; the caller does not own the result.
RfTypeRef TVXIOColladaLoadImageSurface(TVXIOColladaImportContext* context, domFx_surface_common_complexType* surface) {
    if (!context || !surface) return nullptr;
    domFx_surface_init_common* init = surface->getFx_surface_init_common();
    if (!init) return nullptr;
    // Only the first entry is used. If it does not resolve to an <image>, the warning is written
    // and the cube initialisation below still gets its chance.
    if (init->getInit_from_array().getCount() > 0) {
        if (auto* image = daeSafeCast<domImage>(init->getInit_from_array()[0]->getValue().getElement()))
            return TVXIO_COLLADA_ReadImage(context, image);
        TVXIO_COLLADA_WARN(context, "____TVXIO_COLLADA_LoadImageSurface: can't find image");
    }
    domFx_surface_init_cube_common* cube = init->getInit_cube();
    if (!cube) return nullptr;
    // The cube image has no id of its own, so it is filed under the unique id of its element. A
    // second surface reference to the same element finds that image and sets the same faces again.
    Ref<RfString> unique = TVXIO_COLLADA_CreateUniqueIDForEntity(cube);
    TVXImage* held = TVXObjectCast<TVXImage>(TVXLibraryGetEntryWithUniqueID(context->library, unique.get()));
    if (!held) {
        Ref<TVXImage> made = TVXImageCreateWithType(3);
        TVXLibraryAddEntryWithUniqueID(context->library, unique.get(), nullptr, made.get());
        // `made` ends with this block, so from here `held` stays valid through the library's
        // reference.
        held = made.get();
    }
    // Faces are numbered from 1 by their place in the document. A face that cannot be read keeps
    // its number free: with the second one missing, subImage-1 is followed by subImage-3.
    for (size_t n = 0; n < cube->getFace_array().getCount(); ++n) {
        auto* face = daeSafeCast<domImage>(cube->getFace_array()[n]->getRef().getElement());
        RfTypeRef read = face ? TVXIO_COLLADA_ReadImage(context, face) : nullptr;
        if (!read) {
            TVXIO_COLLADA_WARN(context, "____TVXIO_COLLADA_LoadImageSurface: can't find sub image");
            continue;
        }
        TVXImageSetAttribute(held, ("subImage-" + std::to_string(n + 1)).c_str(), read);
    }
    return held;
}

// Converts by the element name of the first child: plain values first, then samplers, then
// surfaces. Null covers missing input, an empty element and a kind in neither table, and both
// callers take it as "no value".
Ref<KsObject> TVXIO_COLLADA_CopyGLSLParameterValue(TVXIOColladaImportContext* context, daeElement* value,
                                                   daeElement* scope) {
    if (!context || !value) return nullptr;
    daeElementRefArray children = value->getChildren();
    if (children.getCount() == 0) return nullptr;
    daeElement* child = children[0];
    const char* name = child->getElementName() ? child->getElementName() : "";
    for (const ValueKind& kind : kValueKinds)
        if (std::strcmp(name, kind.name) == 0) return copyParameterArray(context, kind, child);
    for (const SamplerKind& kind : kSamplerKinds)
        if (std::strcmp(name, kind.name) == 0) {
            // A sampler whose source is empty or does not resolve is not final: the loop ends and
            // the surface check below still runs.
            if (Ref<KsObject> sampler = copySampler(context, child, scope, kind.create)) return sampler;
            break;
        }
    if (auto* surface = daeSafeCast<domGlsl_surface_type>(value->getChild("surface"))) {
        RfTypeRef image = TVXIOColladaLoadImageSurface(context, surface);
        if (!image) {
            TVXIO_COLLADA_DEBUG(context, "TVXIO_COLLADA_CopyParameterValue failed to load surface");
            return nullptr;
        }
        // The image is borrowed from the library, so it is wrapped in a reference before it is
        // handed to a caller that expects to own its result.
        return Ref<KsObject>(const_cast<KsObject*>(image));
    }
    return nullptr;
}

namespace {

// Only vertex and fragment programs are known; another stage is logged and answered with
// UINT32_MAX.
uint32_t stageOf(TVXIOColladaImportContext* context, domGlsl_pipeline_stage stage) {
    switch (stage) {
        case GLSL_PIPELINE_STAGE_VERTEXPROGRAM: return kTVXFXShaderStageVertex;
        case GLSL_PIPELINE_STAGE_FRAGMENTPROGRAM: return kTVXFXShaderStageFragment;
        default: break;
    }
    TVXIO_COLLADA_ERROR(context, "TVXIO_COLLADA_TVXShaderStageFromStage - unknown stage");
    return UINT32_MAX;
}

// The engine number is the position in the list plus one: GEOMETRY gives 1 and SCENE_IMAGE gives
// 3. The order of the names is therefore part of the mapping, and the loop bound must follow the
// length of the list.
uint32_t drawOf(const char* draw) {
    static const char* const kNames[] = {"GEOMETRY", "SCENE_GEOMETRY", "SCENE_IMAGE", "FULL_SCREEN_QUAD",
                                         "FULL_SCREEN_QUAD_PLUS_HALF_PIXEL"};
    if (!draw) return kTVXFXDrawNone;
    for (uint32_t i = 0; i < 5; ++i)
        if (std::strcmp(draw, kNames[i]) == 0) return i + 1;
    return kTVXFXDrawNone;
}

// Builds one shader and puts it into the pass's program. The profile must already hold the
// document's code, since the <name> element refers to it by sid.
void readShader(TVXIOColladaImportContext* context, TVXFXGLSLProfile* profile, domProfile_GLSL* scope,
                domProfile_GLSL::domTechnique::domPass::domShader* element, TVXFXGLSLProgram* program) {
    Ref<TVXFXShader> shader = TVXFXShaderCreate(stageOf(context, element->getStage()));
    if (auto* name = element->getName().cast()) {
        if (name->getValue()) TVXFXShaderSetEntryPointFunctionName(shader.get(), text(name->getValue()).get());
        const std::string source = name->getSource() ? name->getSource() : "";
        RfStringRef code = TVXFXGLSLProfileGetSourceWithID(profile, text(source).get());
        if (code)
            TVXFXShaderSetSource(shader.get(), code);
        else
            TVXIO_COLLADA_ERROR(context, "TVXIO_COLLADA_ReadGLSLShader: can't find code with sid %s", source.c_str());
    }
    // Ties each symbol of the shader to a parameter or a literal value.
    for (size_t b = 0; b < element->getBind_array().getCount(); ++b) {
        auto* bind = element->getBind_array()[b].cast();
        Ref<TVXFXBinding> binding = TVXFXBindingCreate();
        if (bind->getSymbol()) TVXFXBindingSetSymbol(binding.get(), text(bind->getSymbol()).get());
        // The first child decides the form: a <param> is kept as a reference by name, while other
        // content is converted on the spot as a parameter's value would be.
        daeElementRefArray contents = bind->getChildren();
        auto* param =
            contents.getCount() > 0
                ? daeSafeCast<domProfile_GLSL::domTechnique::domPass::domShader::domBind::domParam>(contents[0])
                : nullptr;
        if (param) {
            if (param->getRef()) TVXFXBindingSetParamRef(binding.get(), text(param->getRef()).get());
        } else if (Ref<KsObject> value =
                       TVXIO_COLLADA_CopyGLSLParameterValue(context, bind->getGlsl_param_type(), scope)) {
            TVXFXBindingSetValue(binding.get(), value.get());
        }
        // Appended even when neither form gave anything, so the shader still lists the symbol.
        TVXFXShaderAppendBinding(shader.get(), binding.get());
    }
    TVXFXGLSLProgramSetShader(program, shader.get());
}

}  // namespace

// Reads code, parameters and techniques in that order into the effect's GLSL profile; missing
// arguments or an effect that yields no such profile leave everything as it was.
void TVXIO_COLLADA_ReadGLSLProfile(TVXIOColladaImportContext* context, domProfile_GLSL* element, TVXEffect* effect) {
    if (!context || !element || !effect) return;
    TVXFXGLSLProfileGetTypeID();  // lets the effect make its GLSL profile
    auto* profile = TVXObjectCast<TVXFXGLSLProfile>(TVXEffectGetProfile(effect, kTVXFXProfileGLSL, 1));
    if (!profile) return;
    // Must come before the techniques: readShader asks the profile for these sources. An empty
    // <code> is not stored, so a shader naming it logs that the code cannot be found.
    for (size_t i = 0; i < element->getCode_array().getCount(); ++i) {
        domFx_code_profile* code = element->getCode_array()[i];
        if (!code->getValue() || !*code->getValue()) continue;
        TVXFXGLSLProfileSetSourceWithID(profile, sidOrRandom(code->getSid()).get(), text(code->getValue()).get());
    }
    // Samplers look up their surfaces in the document, not among the parameters made so far, so a
    // sampler may stand before its surface. A parameter whose value cannot be read is still
    // registered, with its semantic if it has one.
    for (size_t i = 0; i < element->getNewparam_array().getCount(); ++i) {
        domGlsl_newparam* newparam = element->getNewparam_array()[i];
        Ref<TVXFXParameter> parameter = TVXFXParameterCreate();
        if (Ref<KsObject> value =
                TVXIO_COLLADA_CopyGLSLParameterValue(context, newparam->getGlsl_param_type(), element))
            TVXFXParameterSetValue(parameter.get(), value.get());
        if (newparam->getSemantic() && newparam->getSemantic()->getValue())
            TVXFXParameterSetSemantic(parameter.get(), text(newparam->getSemantic()->getValue()).get());
        TVXEffectProfileSetParameterWithID(profile, sidOrRandom(newparam->getSid()).get(), parameter.get());
    }
    for (size_t t = 0; t < element->getTechnique_array().getCount(); ++t) {
        domProfile_GLSL::domTechnique* techniqueElement = element->getTechnique_array()[t];
        Ref<TVXFXTechnique> technique = TVXFXTechniqueCreate();
        for (size_t p = 0; p < techniqueElement->getPass_array().getCount(); ++p) {
            domProfile_GLSL::domTechnique::domPass* passElement = techniqueElement->getPass_array()[p];
            Ref<TVXFXPass> pass = TVXFXPassCreate();
            // One program per pass: the vertex and fragment shaders of the pass are all set on it
            // by readShader.
            Ref<TVXFXGLSLProgram> program = TVXFXGLSLProgramCreate();
            for (size_t s = 0; s < passElement->getShader_array().getCount(); ++s)
                readShader(context, profile, element, passElement->getShader_array()[s], program.get());
            if (passElement->getDraw())
                TVXFXPassSetDrawInstruction(pass.get(), drawOf(passElement->getDraw()->getValue()));
            // The program is named after the pass's sid, or gets an empty name when there is none;
            // no identifier is generated here.
            TVXEntitySetAttribute(program.get(), kTVXNameKey,
                                  text(passElement->getSid() ? passElement->getSid() : "").get(), false);
            TVXFXPassSetProgram(pass.get(), TVXObjectCast<TVXFXProgram>(program.get()));
            TVXFXTechniqueAppendPass(technique.get(), pass.get());
        }
        TVXEffectProfileSetTechniqueWithID(profile, sidOrRandom(techniqueElement->getSid()).get(), technique.get());
    }
}
