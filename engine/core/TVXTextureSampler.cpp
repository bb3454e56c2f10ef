/*
 * Builds sampler objects, reads and writes their property lists, and packs their settings into a
 * hash kept in the object. Creation funnels through make, which fills the fields, registers the
 * protocol tables once and computes the hash last. The property list reader changes the fields of
 * an existing sampler, so it recomputes the hash itself. Texture type and border colour stay
 * outside the hash, so setting a border colour needs no recomputation.
 */
#include "engine/core/TVXTextureSampler.h"

#include <mutex>

#include "engine/core/TVXNotificationCenter.h"
#include "engine/foundation/TVXUtilities.h"

// kFields spells its keys as literals of its own, so a key renamed here has to be renamed there
// too. wrapP, imageType and textureType have no entry in that table.
const char* const kTVXTextureSamplerMinFilter = "minFilter";
const char* const kTVXTextureSamplerMagFilter = "magFilter";
const char* const kTVXTextureSamplerMipFilter = "mipFilter";
const char* const kTVXTextureSamplerWrapS = "wrapS";
const char* const kTVXTextureSamplerWrapT = "wrapT";
const char* const kTVXTextureSamplerWrapP = "wrapP";
const char* const kTVXTextureSamplerImageType = "imageType";
const char* const kTVXTextureSamplerTextureType = "textureType";

namespace {

using Sampler = TVXTextureSampler;

void samplerFinalize(RfTypeRef object) { TVXPostWillDieNotification(kTVXNotificationAnimatableObjectWillDie, object); }
RfHashCode samplerHash(RfTypeRef object) { return RfHashCode(TVXSelf<Sampler>(object)->hashCode); }
Ref<RfString> samplerDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXTextureSampler>"); }
Ref<RfString> samplerDebugDescription(RfTypeRef object) { return samplerDescription(object, nullptr); }

const TVXTypeRecord kSamplerClass = {0,           "TVXTextureSampler", nullptr,
                                     nullptr,     samplerFinalize,     nullptr,
                                     samplerHash, samplerDescription,  samplerDebugDescription};

// Has to run after a wrap or filter field changes, since samplerHash and TVXTextureSamplerHash
// return the stored number as it is.
void rehash(Sampler* s) {
    s->hashCode = TVXTextureSamplerComputeHash(s->wrapS, s->wrapT, s->wrapP, s->minFilter, s->magFilter, s->mipFilter);
}

// The order of the property list.
struct Field {
    const char* key;
    uint32_t TVXTextureSamplerBody::*field;
};
// Reader and writer both walk this table, so a setting added here is read and written alike. wrapP
// is not in it: reading a property list leaves wrapP as it was at creation.
const Field kFields[] = {{"minFilter", &TVXTextureSamplerBody::minFilter},
                         {"magFilter", &TVXTextureSamplerBody::magFilter},
                         {"mipFilter", &TVXTextureSamplerBody::mipFilter},
                         {"wrapS", &TVXTextureSamplerBody::wrapS},
                         {"wrapT", &TVXTextureSamplerBody::wrapT}};

bool initWithPropertyList(RfTypeRef object, const KsValue* propertyList, const KsDictionary*, Ref<KsError>* error) {
    auto* s = TVXSelf<Sampler>(object);
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    for (const Field& f : kFields) {
        const KsValue* v = d ? d->find(f.key) : nullptr;
        // A missing key takes 2 without a warning or an error. The dictionary {"wrapS": 1} gives
        // wrapS 1 and the other four 2, even mipFilter and wrapT, which are 0 and 1 in a default
        // sampler.
        int32_t value = 2;
        if (v && (!v->isNumber() || !RfNumberValueGetValue(*v, kRfNumberSInt32Type, &value))) {
            TVX_LOG_WARNING(
                "While reading a texture sampler: could not read %@ (serializedData: %@), using the default "
                "value %d instead",
                f.key, *propertyList, 2);
            // Reading goes on after a malformed value and still returns true; the error, not the
            // result, tells the caller.
            TVXSetMalformedDocumentError(error);
            // Replaces whatever the failed conversion left in value.
            value = 2;
        }
        s->*f.field = uint32_t(value);
    }
    rehash(s);
    return true;
}

KsValue copyPropertyList(RfTypeRef object, TVXLibraryRef, const KsDictionary*, Ref<KsError>*) {
    auto* s = TVXSelf<Sampler>(object);
    KsDictionary d;
    // The fields are unsigned but written as signed 32-bit numbers, the type the reader asks for:
    // 0xFFFFFFFF is written as -1 and read back as 0xFFFFFFFF.
    for (const Field& f : kFields) d.set(f.key, KsValue(int64_t(int32_t(s->*f.field)), KsNumberType::SInt32));
    return d;
}

bool finalizeDeserialization(RfTypeRef, TVXLibraryRef, const KsValue*, Ref<KsError>*) { return true; }
void fillLibrary(RfTypeRef, TVXLibraryRef, const KsDictionary*) {}

KsValue instanceVariables(RfTypeRef object) {
    auto* s = TVXSelf<Sampler>(object);
    KsArray list;
    // The descriptions are built from addresses inside the sampler, so those are usable only while
    // it lives.
    const std::pair<const char*, uint32_t*> ints[] = {{"wrapS", &s->wrapS},         {"wrapT", &s->wrapT},
                                                      {"wrapP", &s->wrapP},         {"minFilter", &s->minFilter},
                                                      {"magFilter", &s->magFilter}, {"mipFilter", &s->mipFilter}};
    for (const auto& [name, address] : ints)
        list.push_back(TVXInstanceVariableDescriptionMake(name, kTVXBaseTypeInt, address, kTVXTypeSemanticValue));
    list.push_back(
        TVXInstanceVariableDescriptionMake("borderColor", kTVXBaseTypeColor4, &s->borderColor, kTVXTypeSemanticValue));
    return list;
}

const TVXSerializableTable kSerializable = {initWithPropertyList, copyPropertyList, finalizeDeserialization,
                                            fillLibrary};
const TVXIntrospectableTable kIntrospectable = {instanceVariables};

Ref<Sampler> make(uint32_t minFilter, uint32_t magFilter, uint32_t mipFilter, uint32_t wrapS, uint32_t wrapT,
                  uint32_t wrapP, uint32_t textureType) {
    Ref<Sampler> s = TVXTypeCreateInstance<TVXTextureSamplerBody>(TVXTextureSamplerGetTypeID());
    if (!s) return nullptr;
    // Concurrent first creations wait in call_once until both tables are registered, so no sampler
    // leaves make without its protocols.
    static std::once_flag protocols;
    std::call_once(protocols, [] {
        TVXRegisterSerializableProtocol(TVXTextureSamplerGetTypeID(), &kSerializable);
        TVXRegisterIntrospectableProtocol(TVXTextureSamplerGetTypeID(), &kIntrospectable);
    });
    s->minFilter = minFilter, s->magFilter = magFilter, s->mipFilter = mipFilter;
    s->wrapS = wrapS, s->wrapT = wrapT, s->wrapP = wrapP;
    s->textureType = textureType;
    s->borderColor = {0, 0, 0, 1};
    rehash(s.get());
    return s;
}

}  // namespace

uint64_t TVXTextureSamplerComputeHash(uint32_t wrapS, uint32_t wrapT, uint32_t wrapP, uint32_t minFilter,
                                      uint32_t magFilter, uint32_t mipFilter) {
    // Shifting a 32-bit value by 32 or more is undefined, hence the modulo; a setting of 33 shifts
    // by 1.
    auto shifted = [](uint32_t bit, uint32_t by) { return uint32_t(bit << (by % 32)); };
    // The default sampler (wraps 1, min and mag 2, mip 0) gives 1 | 0x4 | 0x80 | 0x1000 | 0x10000
    // | 0x80000 | 0x100000 = 0x191085. A setting of 0 still sets a bit, so wrapP 3 and min filter
    // 0 both yield 0x4000.
    return uint64_t(1u | shifted(2, wrapS) | shifted(0x40, wrapT) | shifted(0x800, wrapP) | shifted(0x4000, minFilter) |
                    shifted(0x20000, magFilter) | shifted(0x100000, mipFilter));
}

RfTypeID TVXTextureSamplerGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kSamplerClass);
}

Ref<TVXTextureSampler> TVXTextureSamplerCreate() { return make(2, 2, 0, 1, 1, 1, kTVXTextureUntyped); }

Ref<TVXTextureSampler> TVXTextureSamplerCreateWithOptions(uint32_t minFilter, uint32_t magFilter, uint32_t mipFilter,
                                                          uint32_t wrapS, uint32_t wrapT, uint32_t wrapP) {
    return make(minFilter, magFilter, mipFilter, wrapS, wrapT, wrapP, kTVXTextureUntyped);
}

Ref<TVXTextureSampler> TVXTextureSamplerCreateForTextureType(uint32_t textureType, uint32_t minFilter,
                                                             uint32_t magFilter) {
    return make(minFilter, magFilter, 0, 1, 1, 1, textureType);
}

// These getters answer 0 for a null sampler, which for a filter also means none, so the result
// does not tell the two apart.
uint32_t TVXTextureSamplerGetWrapModeS(TVXTextureSampler* s) { return TVX_CHECK_ARGUMENT(s) ? s->wrapS : 0; }
uint32_t TVXTextureSamplerGetWrapModeT(TVXTextureSampler* s) { return TVX_CHECK_ARGUMENT(s) ? s->wrapT : 0; }
uint32_t TVXTextureSamplerGetWrapModeP(TVXTextureSampler* s) { return TVX_CHECK_ARGUMENT(s) ? s->wrapP : 0; }
uint32_t TVXTextureSamplerGetMinFilter(TVXTextureSampler* s) { return TVX_CHECK_ARGUMENT(s) ? s->minFilter : 0; }
uint32_t TVXTextureSamplerGetMagFilter(TVXTextureSampler* s) { return TVX_CHECK_ARGUMENT(s) ? s->magFilter : 0; }
uint32_t TVXTextureSamplerGetMipFilter(TVXTextureSampler* s) { return TVX_CHECK_ARGUMENT(s) ? s->mipFilter : 0; }
uint32_t TVXTextureSamplerGetTextureType(TVXTextureSampler* s) { return TVX_CHECK_ARGUMENT(s) ? s->textureType : 0; }
const TVXColor4* TVXTextureSamplerGetBorderColor(TVXTextureSampler* s) {
    return TVX_CHECK_ARGUMENT(s) ? &s->borderColor : nullptr;
}
void TVXTextureSamplerSetBorderColor(TVXTextureSampler* s, const TVXColor4* color) {
    if (TVX_CHECK_ARGUMENT(s) && TVX_CHECK_ARGUMENT(color)) s->borderColor = *color;
}
bool TVXTextureSamplerUseMipmaps(TVXTextureSampler* s) { return TVX_CHECK_ARGUMENT(s) && s->mipFilter != 0; }
uint64_t TVXTextureSamplerHash(TVXTextureSampler* s) { return TVX_CHECK_ARGUMENT(s) ? s->hashCode : 0; }

// Two null pointers count as equal, one null does not. The border colour is not compared. The
// texture type is, although the hash omits it: the nearest rectangle sampler and an untyped one
// with the same wraps and filters both hash to 0x149085 but differ here.
bool TVXTextureSamplerHasEqualSettings(TVXTextureSampler* a, TVXTextureSampler* b) {
    if (a == b) return true;
    return a && b && a->wrapS == b->wrapS && a->wrapT == b->wrapT && a->wrapP == b->wrapP &&
           a->minFilter == b->minFilter && a->magFilter == b->magFilter && a->mipFilter == b->mipFilter &&
           a->textureType == b->textureType;
}

// The pointer is borrowed: the static keeps the one reference, so callers must not release it. A
// border colour set on this sampler shows for all its users.
TVXTextureSampler* TVXTextureSamplerDefault() {
    static TVXTextureSampler* shared = TVXTextureSamplerCreate().leak();
    return shared;
}

TVXTextureSampler* TVXTextureSamplerRectNearest() {
    static TVXTextureSampler* shared = make(1, 1, 0, 1, 1, 1, kTVXTextureRectangle).leak();
    return shared;
}
