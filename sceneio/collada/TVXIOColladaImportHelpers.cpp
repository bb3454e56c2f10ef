/*
 * Answers what importers need to know about COLLADA elements: the profile and shading technique of
 * an effect, the content of an extra at a path, an identifier for an element, and the engine's
 * form of semantics, matrices and samplers. The texture-coordinate binding builds on the first
 * two: it finds the common technique, collects its extras, and compares the channel of its
 * textures with one semantic, or reads implicit channel names when no semantic is given. Nothing
 * is kept between calls; results go to the return value or to objects the caller passes in.
 * Lookups that find nothing answer null, false or a default, and the caller decides what the gap
 * means.
 */
#include "sceneio/collada/TVXIOColladaImportHelpers.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include <dae.h>
#include <dom/domCOLLADA.h>
#include <dom/domCommon_color_or_texture_type.h>
#include <dom/domCommon_transparent_type.h>
#include <dom/domConstants.h>
#include <dom/domFx_sampler1D_common.h>
#include <dom/domFx_sampler2D_common.h>
#include <dom/domFx_sampler3D_common.h>
#include <dom/domFx_samplerCUBE_common.h>
#include <dom/domFx_samplerDEPTH_common.h>
#include <dom/domFx_samplerRECT_common.h>
#include <dom/domProfile_COMMON.h>
#include <dom/domProfile_GLSL.h>

#include "engine/core/TVXEntity.h"
#include "engine/core/TVXTextureSampler.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/core/TVXIOFiles.h"
#include "sceneio/core/TVXIOLog.h"

using namespace ColladaDOM141;

namespace {

std::string trimmed(const std::string& text) {
    // `isspace` is undefined for negative values, which bytes above 127 become where `char` is
    // signed, hence the casts. Text of blanks only moves `begin` up to `end` and gives an empty
    // string.
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// The text is copied into the result before the temporary string object is released at the end of
// the statement.
std::string randomIdentifier() { return *RfStringGetText(TVXIOCreateRandomIdentifier().get()); }

// The first descendant of `element` with that element name, breadth by document order.
daeElement* descendantNamed(daeElement* element, const std::string& name) {
    // Direct children are compared before any subtree is entered. After that the search goes down
    // one child at a time, so a deep match under the first child wins over a grandchild under the
    // second.
    daeElementRefArray children = element->getChildren();
    for (size_t i = 0; i < children.getCount(); ++i)
        if (children[i]->getElementName() && name == children[i]->getElementName()) return children[i];
    for (size_t i = 0; i < children.getCount(); ++i)
        if (daeElement* found = descendantNamed(children[i], name)) return found;
    return nullptr;
}

}  // namespace

std::string TVXIOColladaTrimmedText(daeElement* element) {
    return element ? trimmed(element->getCharData()) : std::string();
}

// The first profile of the kind in document order wins; later ones of the same kind are not looked
// at.
daeElement* TVXIO_COLLADA_GetProfileFromEffect(domEffect* effect, TVXIOColladaProfileKind kind) {
    if (!effect) return nullptr;
    const domFx_profile_abstract_Array& profiles = effect->getFx_profile_abstract_array();
    for (size_t i = 0; i < profiles.getCount(); ++i) {
        daeElement* profile = profiles[i];
        if (kind == TVXIOColladaProfileKind::kCommon && daeSafeCast<domProfile_COMMON>(profile)) return profile;
        if (kind == TVXIOColladaProfileKind::kGLSL && daeSafeCast<domProfile_GLSL>(profile)) return profile;
    }
    return nullptr;
}

TVXIOColladaTechniqueType TVXIO_COLLADA_GetUsedTechniqueTypeForProfile(domEffect* effect,
                                                                       TVXIOColladaProfileKind kind) {
    // The cast accepts the common profile only, so asking for the GLSL kind answers kNone even
    // when the effect has such a profile.
    auto* common = daeSafeCast<domProfile_COMMON>(TVXIO_COLLADA_GetProfileFromEffect(effect, kind));
    if (!common || !common->getTechnique()) return TVXIOColladaTechniqueType::kNone;
    domProfile_COMMON::domTechnique* technique = common->getTechnique();
    if (technique->getBlinn()) return TVXIOColladaTechniqueType::kBlinn;
    if (technique->getPhong()) return TVXIOColladaTechniqueType::kPhong;
    if (technique->getLambert()) return TVXIOColladaTechniqueType::kLambert;
    if (technique->getConstant()) return TVXIOColladaTechniqueType::kConstant;
    return TVXIOColladaTechniqueType::kNone;
}

TVXIOColladaExtras TVXIOColladaExtrasOf(daeElement* element) {
    TVXIOColladaExtras extras;
    if (!element) return extras;
    daeElementRefArray children = element->getChildren();
    // Direct children only: an extra nested deeper belongs to another element. The list holds
    // plain pointers, which are good only as long as the document keeps its elements.
    for (size_t i = 0; i < children.getCount(); ++i)
        if (daeSafeCast<domExtra>(children[i])) extras.elements.push_back(children[i]);
    return extras;
}

daeElement* TVXIO_COLLADA_ExtraElementAtPath(daeElement* const* extras, size_t count, const char* path,
                                             const char* profile) {
    // A null profile means any. A technique without a profile attribute passes the test below
    // whatever profile was asked for.
    const std::string wanted = profile ? profile : "*";
    for (size_t e = 0; e < count; ++e) {
        auto* extra = daeSafeCast<domExtra>(extras[e]);
        if (!extra) continue;
        for (size_t t = 0; t < extra->getTechnique_array().getCount(); ++t) {
            domTechnique* technique = extra->getTechnique_array()[t];
            const char* own = technique->getProfile();
            if (wanted != "*" && own && wanted != own) continue;
            if (!path) return technique;
            daeElement* current = technique;
            std::string rest = path;
            // Takes the path one name at a time, each searched among all descendants of the last
            // match. "spec_level.float" finds the first "spec_level" in the technique, then the
            // first "float" below it. There is no stepping back: if that "spec_level" has no
            // "float", a second one beside it is not tried and the search moves to the next
            // technique.
            while (current) {
                size_t dot = rest.find('.');
                current = descendantNamed(current, rest.substr(0, dot));
                if (dot == std::string::npos) break;
                rest = rest.substr(dot + 1);
            }
            if (current) return current;
        }
    }
    return nullptr;
}

daeElement* TVXIO_COLLADA_ExtraElementAtPath(const TVXIOColladaExtras& extras, const char* path, const char* profile) {
    return TVXIO_COLLADA_ExtraElementAtPath(extras.elements.data(), extras.elements.size(), path, profile);
}

bool TVXIO_COLLADA_CopyExtraContentStringAtPath(const TVXIOColladaExtras& extras, const char* path, const char* profile,
                                                std::string* text) {
    daeElement* element = TVXIO_COLLADA_ExtraElementAtPath(extras, path, profile);
    // An element without text counts as not found, and `*text` is then left as it was. A null
    // `text` only asks whether there is content.
    if (!element || !element->hasCharData()) return false;
    if (text) *text = trimmed(element->getCharData());
    return true;
}

float TVXIO_COLLADA_GetSpecularLevel(const TVXIOColladaExtras& extras) {
    std::string text;
    if (!TVXIO_COLLADA_CopyExtraContentStringAtPath(extras, "spec_level.float", "FCOLLADA", &text)) return 1.0f;
    // The default of 1 covers only a missing entry: text that does not start with a number is read
    // as 0.
    return std::strtof(text.c_str(), nullptr);
}

bool TVXIO_COLLADA_HasDoubleSidedFlag(const TVXIOColladaExtras& extras) {
    std::string text;
    if (!TVXIO_COLLADA_CopyExtraContentStringAtPath(extras, "double_sided", nullptr, &text)) return false;
    // The comparison is exact after trimming: " 1 " is true, while "TRUE" and "1.0" are false.
    return text == "1" || text == "true";
}

// Joins the base name, the document URI when there is one, the element's type name and the extra
// string with hyphens. With id "box", no URI, type name "geometry" and extra "mesh" the result is
// "box-geometry-mesh". The type name and the extra keep apart objects made from elements that
// share a base name, or from one element.
Ref<RfString> TVXIO_COLLADA_CreateUniqueIDForEntityWithExtraString(daeElement* element, const char* extra) {
    if (!element) return nullptr;
    std::string identifier;
    if (element->getID() && *element->getID()) {
        identifier = element->getID();
    } else if (daeSafeCast<domNode>(element) && daeSafeCast<domNode>(element)->getName() &&
               *daeSafeCast<domNode>(element)->getName()) {
        identifier = daeSafeCast<domNode>(element)->getName();
    } else {
        // An element with neither an id nor, for a node, a name gets a fresh random base on each
        // call. Callers that need the same key again must keep the string rather than ask twice.
        identifier = randomIdentifier();
    }
    identifier += "-";
    if (daeURI* uri = element->getDocumentURI(); uri && !uri->str().empty()) identifier += uri->str() + "-";
    identifier += element->getTypeName();
    if (extra) identifier += std::string("-") + extra;
    return RfStringCreateWithText(identifier);
}

Ref<RfString> TVXIO_COLLADA_CreateUniqueIDForEntity(daeElement* element) {
    return TVXIO_COLLADA_CreateUniqueIDForEntityWithExtraString(element, nullptr);
}

void TVXIO_COLLADA_ReadEntityID(daeElement* element, RfTypeRef object) {
    if (!TVXIO_ASSERT(object, "null argument") || !TVXIO_ASSERT(element, "null argument")) return;
    // An element without an id, or with an empty one, leaves the object's attribute as it was.
    if (element->getID() && *element->getID())
        TVXEntitySetAttribute(object, kTVXIDKey, RfStringCreateWithText(element->getID()).get(), false);
}

// The match is case-sensitive, and any other semantic, "VERTEX" and "TANGENT" included, answers
// null, so callers must test the result. The strings returned are literals and need no release.
const char* TVXIO_COLLADA_GetSourceSemantic(const char* semantic) {
    if (!semantic) return nullptr;
    if (!std::strcmp(semantic, "POSITION")) return "kGeometrySourceSemanticVertex";
    if (!std::strcmp(semantic, "NORMAL")) return "kGeometrySourceSemanticNormal";
    if (!std::strcmp(semantic, "COLOR")) return "kGeometrySourceSemanticColor";
    if (!std::strcmp(semantic, "TEXCOORD")) return "kGeometrySourceSemanticTexcoord";
    return nullptr;
}

bool TVXIO_COLLADA_FillTVXMatrices4x4WithListOfFloats(TVXMatrix4x4* matrices, size_t count, const double* values,
                                                      size_t available) {
    if (!matrices || !values) return false;
    for (size_t m = 0; m < count; ++m) {
        // Checks for sixteen whole values per matrix, by division so that a large count cannot
        // overflow. With 40 values and a count of 3, 40 / 16 is 2: matrices 0 and 1 are written,
        // then index 2 answers false. On false the matrices before the gap are already filled.
        if (available / 16 <= m) return false;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) matrices[m].m[4 * r + c] = values[16 * m + r + 4 * c];
    }
    return true;
}

int TVXIOColladaImplicitChannel(const char* name) {
    if (!name) return -1;
    if (std::strncmp(name, "CHANNEL", 7) != 0) return -1;
    // "CHANNEL2" gives 2. A bare "CHANNEL", or one followed by something other than a number,
    // gives 0 and so counts as the first channel.
    return std::atoi(name + 7);
}

namespace {

using Binder = void (*)(TVXEffectCommonProfileBindInfo*, const char*, uint32_t, const char*, int);

void bindChannel(TVXEffectCommonProfileBindInfo* bindInfo, const char* channel, uint32_t property, const char* semantic,
                 int inputSet) {
    // A given semantic must equal the channel name exactly. The return keeps a mismatch from
    // falling through to the implicit names, which would bind the property to a set the caller did
    // not ask for.
    if (semantic) {
        if (channel && !std::strcmp(channel, semantic))
            TVXEffectCommonProfileBindInfoSetPropertyUV(bindInfo, property, inputSet);
        return;
    }
    int implicit = TVXIOColladaImplicitChannel(channel);
    if (implicit >= 0) TVXEffectCommonProfileBindInfoSetPropertyUV(bindInfo, property, implicit);
}

// A template because the transparent element has a DOM type of its own beside the common
// color-or-texture type. An element that holds a color or a parameter has no texture and binds
// nothing.
template <class Ref>
void bindColorOrTexture(const Ref& element, TVXEffectCommonProfileBindInfo* bindInfo, uint32_t property,
                        const char* semantic, int inputSet) {
    if (!element || !element->getTexture()) return;
    bindChannel(bindInfo, element->getTexture()->getTexcoord(), property, semantic, inputSet);
}

void bindExtraPath(const TVXIOColladaExtras& extras, const char* path, TVXEffectCommonProfileBindInfo* bindInfo,
                   uint32_t property, const char* semantic, int inputSet) {
    daeElement* element = TVXIO_COLLADA_ExtraElementAtPath(extras, path, nullptr);
    if (!element) return;
    // The attribute comes back by value, so it is held in a local while its characters are in use.
    std::string texcoord = element->getAttribute("texcoord");
    bindChannel(bindInfo, texcoord.c_str(), property, semantic, inputSet);
}

}  // namespace

void TVXIO_COLLADA_UpdateBindInfosForTEXCOORD(TVXIOColladaImportContext* context, domEffect* effect,
                                              const char* semantic, TVXEffectCommonProfileBindInfo* bindInfo,
                                              int inputSet) {
    if (!effect || !bindInfo) return;
    auto* common =
        daeSafeCast<domProfile_COMMON>(TVXIO_COLLADA_GetProfileFromEffect(effect, TVXIOColladaProfileKind::kCommon));
    TVXIOColladaTechniqueType type =
        TVXIO_COLLADA_GetUsedTechniqueTypeForProfile(effect, TVXIOColladaProfileKind::kCommon);
    // Any type but kNone proves that the profile has a technique with that shader in it, so the
    // code below uses both without further tests.
    if (!common || type == TVXIOColladaTechniqueType::kNone) return;
    domProfile_COMMON::domTechnique* technique = common->getTechnique();
    TVXIOColladaExtras extras = TVXIOColladaExtrasOf(technique);
    const bool strict = context && context->strictConformance;
    // Property numbers mean the same in each case: 0 emission, 1 ambient, 2 diffuse, 3 specular, 5
    // transparent, 6 multiply, 7 bump, 8 shininess. A texture bound under another number would
    // give its input set to the wrong property.
    switch (type) {
        case TVXIOColladaTechniqueType::kConstant: {
            auto* c = technique->getConstant().cast();
            bindColorOrTexture(c->getEmission(), bindInfo, 0, semantic, inputSet);
            if (c->getTransparent()) bindColorOrTexture(c->getTransparent(), bindInfo, 5, semantic, inputSet);
            // The constant shader has no ambient or diffuse child in COLLADA, so these textures
            // are looked up in the technique's extras and bound to the usual numbers.
            bindExtraPath(extras, "constant_ambient.texture", bindInfo, 1, semantic, inputSet);
            bindExtraPath(extras, "constant_diffuse.texture", bindInfo, 2, semantic, inputSet);
            break;
        }
        case TVXIOColladaTechniqueType::kLambert: {
            auto* l = technique->getLambert().cast();
            bindColorOrTexture(l->getAmbient(), bindInfo, 1, semantic, inputSet);
            bindColorOrTexture(l->getDiffuse(), bindInfo, 2, semantic, inputSet);
            bindColorOrTexture(l->getEmission(), bindInfo, 0, semantic, inputSet);
            if (l->getTransparent()) bindColorOrTexture(l->getTransparent(), bindInfo, 5, semantic, inputSet);
            break;
        }
        case TVXIOColladaTechniqueType::kPhong:
        case TVXIOColladaTechniqueType::kBlinn: {
            // Phong and Blinn are unrelated DOM types with getters of the same names; the generic
            // parameter lets one body serve both.
            auto bind = [&](auto* s) {
                bindColorOrTexture(s->getAmbient(), bindInfo, 1, semantic, inputSet);
                bindColorOrTexture(s->getDiffuse(), bindInfo, 2, semantic, inputSet);
                bindColorOrTexture(s->getEmission(), bindInfo, 0, semantic, inputSet);
                bindColorOrTexture(s->getSpecular(), bindInfo, 3, semantic, inputSet);
                if (s->getTransparent()) bindColorOrTexture(s->getTransparent(), bindInfo, 5, semantic, inputSet);
            };
            if (type == TVXIOColladaTechniqueType::kPhong)
                bind(technique->getPhong().cast());
            else
                bind(technique->getBlinn().cast());
            // Bump and shininess textures come from extras, outside the common shader model, so
            // strict conformance leaves them unbound. A null context counts as not strict.
            if (!strict) {
                bindExtraPath(extras, "bump.texture", bindInfo, 7, semantic, inputSet);
                bindExtraPath(extras, "shininess.texture", bindInfo, 8, semantic, inputSet);
            }
            break;
        }
        case TVXIOColladaTechniqueType::kNone: return;
    }
    // Reached by all four shader types, strict or not.
    bindExtraPath(extras, "multiply.texture", bindInfo, 6, semantic, inputSet);
}

void TVXIO_COLLADA_UpdateImplicitBindInfosForTEXCOORD(TVXIOColladaImportContext* context, domEffect* effect,
                                                      TVXEffectCommonProfileBindInfo* bindInfo) {
    // The null semantic selects the implicit names, and the input set then comes from the number
    // in the name; the 0 passed here is not used.
    TVXIO_COLLADA_UpdateBindInfosForTEXCOORD(context, effect, nullptr, bindInfo, 0);
}

namespace {

// Only the filtering within a level is kept: both linear mipmap forms give 2 just as plain linear
// does, and the nearest forms fall to 1 with any unlisted value. "None" is treated as linear.
uint32_t engineFilter(int filter) {
    switch (filter) {
        case FX_SAMPLER_FILTER_COMMON_NONE:
        case FX_SAMPLER_FILTER_COMMON_LINEAR:
        case FX_SAMPLER_FILTER_COMMON_LINEAR_MIPMAP_NEAREST:
        case FX_SAMPLER_FILTER_COMMON_LINEAR_MIPMAP_LINEAR: return 2;
        default: return 1;
    }
}

uint32_t engineWrap(int wrap) {
    switch (wrap) {
        case FX_SAMPLER_WRAP_COMMON_MIRROR: return 4;
        case FX_SAMPLER_WRAP_COMMON_CLAMP: return 1;
        case FX_SAMPLER_WRAP_COMMON_BORDER: return 3;
        // Plain wrap, "none" and unlisted values all repeat.
        default: return 2;
    }
}

// A sampler that leaves the element out gets 2, the same value as linear here and as repeat in the
// wrap version below.
template <class Child>
uint32_t filterOf(const Child& child) {
    return child ? engineFilter(child->getValue()) : 2;
}
template <class Child>
uint32_t wrapOf(const Child& child) {
    return child ? engineWrap(child->getValue()) : 2;
}

template <class Sampler>
Ref<KsObject> createSampler(Sampler* s) {
    if (!s) return nullptr;
    uint32_t mip = 2, wrapT = 2, wrapP = 2;
    // The sampler types differ in which children they have: 1D has no second or third axis, 2D no
    // third. Each `requires` test drops the call at compile time where the getter does not exist,
    // and the default of 2 stays. It works only inside a template, where the type of `s` is still
    // open.
    if constexpr (requires { s->getMipfilter(); }) mip = filterOf(s->getMipfilter());
    if constexpr (requires { s->getWrap_t(); }) wrapT = wrapOf(s->getWrap_t());
    if constexpr (requires { s->getWrap_p(); }) wrapP = wrapOf(s->getWrap_p());
    return TVXTextureSamplerCreateWithOptions(filterOf(s->getMinfilter()), filterOf(s->getMagfilter()), mip,
                                              wrapOf(s->getWrap_s()), wrapT, wrapP);
}

}  // namespace

Ref<KsObject> TVXIO_COLLADA_CreateTextureSampler1D(domFx_sampler1D_common_complexType* s) { return createSampler(s); }
Ref<KsObject> TVXIO_COLLADA_CreateTextureSampler2D(domFx_sampler2D_common_complexType* s) { return createSampler(s); }
Ref<KsObject> TVXIO_COLLADA_CreateTextureSampler3D(domFx_sampler3D_common_complexType* s) { return createSampler(s); }
Ref<KsObject> TVXIO_COLLADA_CreateTextureSamplerCUBE(domFx_samplerCUBE_common_complexType* s) {
    return createSampler(s);
}
// Rectangle textures have no third axis: its wrap stays repeat.
Ref<KsObject> TVXIO_COLLADA_CreateTextureSamplerRECT(domFx_samplerRECT_common_complexType* s) {
    if (!s) return nullptr;
    return TVXTextureSamplerCreateWithOptions(filterOf(s->getMinfilter()), filterOf(s->getMagfilter()),
                                              filterOf(s->getMipfilter()), wrapOf(s->getWrap_s()),
                                              wrapOf(s->getWrap_t()), 2);
}
Ref<KsObject> TVXIO_COLLADA_CreateTextureSamplerDEPTH(domFx_samplerDEPTH_common_complexType* s) {
    if (!s) return nullptr;
    // Depth samplers have neither a mip filter nor a third axis in COLLADA, so both take the value
    // 2 that a missing element gets elsewhere.
    return TVXTextureSamplerCreateWithOptions(filterOf(s->getMinfilter()), filterOf(s->getMagfilter()), 2,
                                              wrapOf(s->getWrap_s()), wrapOf(s->getWrap_t()), 2);
}
