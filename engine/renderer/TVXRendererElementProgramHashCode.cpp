#include "engine/renderer/TVXRendererElementProgramHashCode.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

void recordFinalize(RfTypeRef object) {
    TVXRendererElementProgramHashCode* r = TVXSelf<TVXRendererElementProgramHashCode>(object);
    TVXRelease(r->modifier);
    TVXRelease(r->hashCode);
    r->modifier = nullptr;
    r->hashCode = nullptr;
}
Ref<RfString> recordDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithFormat(nullptr, nullptr, "<TVXRendererElementProgramHashCode %p>",
                                    static_cast<const void*>(object));
}
const TVXTypeRecord kRecordClass = {
    0,      "TVXRendererElementProgramHashCode", nullptr, nullptr, recordFinalize, nullptr, nullptr, recordDescription,
    nullptr};

// Engine contexts on different threads update their records at the same time, so the table of
// interned keys is locked.
std::mutex gKeysLock;
std::unordered_map<std::string, RfString*>* gKeys = nullptr;

void setFlags(TVXRendererElementProgramHashCode* r, uint8_t bits) { r->cache.flags |= bits; }

}  // namespace

RfTypeID TVXRendererElementProgramHashCodeGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kRecordClass);
}

Ref<TVXRendererElementProgramHashCode> TVXRendererElementProgramHashCodeCreate() {
    Ref<TVXRendererElementProgramHashCode> r =
        TVXTypeCreateInstance<TVXRendererElementProgramHashCodeBody>(TVXRendererElementProgramHashCodeGetTypeID());
    if (r) r->cache.flags = 0xFF;
    return r;
}

RfString* TVXProgramHashCodeInternKey(const TVXRendererElementProgramHashCodeCache* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return nullptr;
    char lights[17];
    for (int i = 0; i < 8; ++i) std::snprintf(lights + 2 * i, 3, "%02X", unsigned(c->lightHashes[i]));
    char properties[49];
    for (int i = 0; i < 12; ++i) std::snprintf(properties + 4 * i, 5, "%04X", unsigned(c->effectSlotsHash[i] & 0xFFFF));
    const unsigned alphaBits =
        ((c->flags & kTVXProgramHashCodeAlphaIsOne) ? 1u : 0u) | ((c->flags & kTVXProgramHashCodeOpaque) ? 2u : 0u);
    char key[128];
    std::snprintf(key, sizeof key, "%8x-%2x-%s-%s-%2x", unsigned(c->profileHash) | (c->nodeHash << 16), alphaBits,
                  lights, properties, unsigned(c->lightsCount));
    std::lock_guard<std::mutex> hold(gKeysLock);
    if (!gKeys) gKeys = new std::unordered_map<std::string, RfString*>();
    auto found = gKeys->find(key);
    if (found != gKeys->end()) return found->second;
    RfString* interned = RfStringCreateWithText(key).leak();
    gKeys->emplace(key, interned);
    return interned;
}

void TVXRendererElementProgramHashCodeInvalidateNodeHash(TVXRendererElementProgramHashCode* r) {
    if (TVX_CHECK_ARGUMENT(r)) setFlags(r, kTVXProgramHashCodeInvalid | kTVXProgramHashCodeNodeDirty);
}
void TVXRendererElementProgramHashCodeInvalidateAlpha(TVXRendererElementProgramHashCode* r) {
    if (TVX_CHECK_ARGUMENT(r)) setFlags(r, kTVXProgramHashCodeInvalid);
}
void TVXRendererElementProgramHashCodeInvalidateCommonProfileHash(TVXRendererElementProgramHashCode* r) {
    if (TVX_CHECK_ARGUMENT(r)) setFlags(r, kTVXProgramHashCodeInvalid | kTVXProgramHashCodeProfileDirty);
}
void TVXRendererElementProgramHashCodeInvalidateEffectPropertyHash(TVXRendererElementProgramHashCode* r) {
    if (TVX_CHECK_ARGUMENT(r)) setFlags(r, kTVXProgramHashCodeInvalid | kTVXProgramHashCodeEffectPropertiesDirty);
}
void TVXRendererElementProgramHashCodeInvalidateLightsHash(TVXRendererElementProgramHashCode* r) {
    if (TVX_CHECK_ARGUMENT(r)) setFlags(r, kTVXProgramHashCodeInvalid | kTVXProgramHashCodeLightsDirty);
}
bool TVXRendererElementProgramHashCodeIsValid(TVXRendererElementProgramHashCode* r) {
    return TVX_CHECK_ARGUMENT(r) && (r->cache.flags & kTVXProgramHashCodeInvalid) == 0;
}

RfString* TVXRendererElementProgramHashCodeGetHashCode(TVXRendererElementProgramHashCode* r) {
    return TVX_CHECK_ARGUMENT(r) ? r->hashCode : nullptr;
}
uint32_t TVXRendererElementProgramHashCodeGetNodeHashCode(TVXRendererElementProgramHashCode* r) {
    return TVX_CHECK_ARGUMENT(r) ? r->cache.nodeHash : 0;
}
int64_t TVXRendererElementProgramHashCodeGetLightsCount(TVXRendererElementProgramHashCode* r) {
    return TVX_CHECK_ARGUMENT(r) ? r->cache.lightsCount : 0;
}
uint8_t TVXRendererElementProgramHashCodeGetLightHash(TVXRendererElementProgramHashCode* r, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(r) || index < 0 || index >= 8) return 0;
    return r->cache.lightHashes[index];
}
uint16_t TVXRendererElementProgramHashCodeGetCommonProfileHashCode(TVXRendererElementProgramHashCode* r) {
    return TVX_CHECK_ARGUMENT(r) ? r->cache.profileHash : 0;
}
uint32_t TVXRendererElementProgramHashCodeGetEffectPropertyHashCode(TVXRendererElementProgramHashCode* r,
                                                                    uint32_t property) {
    if (!TVX_CHECK_ARGUMENT(r) || property >= 12) return 0;
    return r->cache.effectSlotsHash[property];
}
bool TVXRendererElementProgramHashCodeGetEffectPropertyHasTexture(TVXRendererElementProgramHashCode* r,
                                                                  uint32_t property) {
    return (TVXRendererElementProgramHashCodeGetEffectPropertyHashCode(r, property) &
            kTVXProgramHashPropertyHasTexture) != 0;
}
bool TVXRendererElementProgramHashCodeGetEffectPropertyIsEnabled(TVXRendererElementProgramHashCode* r,
                                                                 uint32_t property) {
    return (TVXRendererElementProgramHashCodeGetEffectPropertyHashCode(r, property) & kTVXProgramHashPropertyEnabled) !=
           0;
}
uint32_t TVXRendererElementProgramHashCodeGetEffectPropertyTextureType(TVXRendererElementProgramHashCode* r,
                                                                       uint32_t property) {
    return (TVXRendererElementProgramHashCodeGetEffectPropertyHashCode(r, property) >>
            kTVXProgramHashPropertyTextureTypeShift) &
           0xF;
}
TVXProgramTreeModifier* TVXRendererElementProgramHashCodeGetModifier(TVXRendererElementProgramHashCode* r) {
    return TVX_CHECK_ARGUMENT(r) ? r->modifier : nullptr;
}
bool TVXRendererElementProgramHashCodeIsOpaque(TVXRendererElementProgramHashCode* r) {
    return TVX_CHECK_ARGUMENT(r) && (r->cache.flags & kTVXProgramHashCodeOpaque) != 0;
}
bool TVXRendererElementProgramHashCodeGlobalAlphaIsOne(TVXRendererElementProgramHashCode* r) {
    return TVX_CHECK_ARGUMENT(r) && (r->cache.flags & kTVXProgramHashCodeAlphaIsOne) != 0;
}
