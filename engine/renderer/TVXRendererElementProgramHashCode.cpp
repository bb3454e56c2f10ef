/*
 * Keeps the hashes behind a program key in a record with dirty bits, and builds the key text again
 * only when something it encodes may have changed. The invalidate calls merely set bits; the
 * update call compares modifier, alpha and opacity itself, recomputes the dirty parts, formats the
 * cached fields and swaps in the interned key. The getters read what the last update stored, so
 * after an invalidate they answer old values until the next update. Records have no lock of their
 * own; the table of interned keys is what threads share, under a mutex.
 */
#include "engine/renderer/TVXRendererElementProgramHashCode.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXEffectCommonProfileBindInfo.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXSkin.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/core/TVXTransforms.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXGPUResources.h"
#include "engine/renderer/TVXRendererContextTextures.h"
#include "engine/renderer/TVXResourceManager.h"
#include "engine/utilities/TVXSkinner.h"
#include "platform/Rf/RfValue.h"

namespace {

void recordFinalize(RfTypeRef object) {
    TVXRendererElementProgramHashCode* r = TVXSelf<TVXRendererElementProgramHashCode>(object);
    TVXRelease(r->modifier);
    // Gives up the record's own reference only; the table of interned keys keeps another, so the
    // string outlives the record.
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
// Created at the first interned key. Entries are never removed, which is why a pointer handed out
// earlier can be compared by identity at any later time.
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
    // Setting every bit also sets alpha-is-one and opaque, so both queries answer true on a new
    // record until its first update works them out.
    if (r) r->cache.flags = 0xFF;
    return r;
}

RfString* TVXProgramHashCodeInternKey(const TVXRendererElementProgramHashCodeCache* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return nullptr;
    char lights[17];
    // Each call writes two digits and a terminator, and the next call overwrites that terminator;
    // eight lights need 16 characters plus the last terminator, hence 17. The property text below
    // works the same way with 12 times 4 plus 1.
    for (int i = 0; i < 8; ++i) std::snprintf(lights + 2 * i, 3, "%02X", unsigned(c->lightHashes[i]));
    char properties[49];
    for (int i = 0; i < 12; ++i) std::snprintf(properties + 4 * i, 5, "%04X", unsigned(c->effectSlotsHash[i] & 0xFFFF));
    const unsigned alphaBits =
        ((c->flags & kTVXProgramHashCodeAlphaIsOne) ? 1u : 0u) | ((c->flags & kTVXProgramHashCodeOpaque) ? 2u : 0u);
    char key[128];
    // The node hash fills the upper half of the first number: profile hash 0x12 with node hash
    // 0x2D00 prints as 2d000012. The text comes to 80 characters with two-digit alpha and count
    // fields, well inside the buffer.
    std::snprintf(key, sizeof key, "%8x-%2x-%s-%s-%2x", unsigned(c->profileHash) | (c->nodeHash << 16), alphaBits,
                  lights, properties, unsigned(c->lightsCount));
    // Held across both the lookup and the insertion; otherwise two threads could each create a
    // string for the same text, and comparing keys by identity would fail.
    std::lock_guard<std::mutex> hold(gKeysLock);
    if (!gKeys) gKeys = new std::unordered_map<std::string, RfString*>();
    auto found = gKeys->find(key);
    if (found != gKeys->end()) return found->second;
    // The leaked reference belongs to the table. Callers receive a borrowed pointer and retain it
    // if they store it, as the update function does.
    RfString* interned = RfStringCreateWithText(key).leak();
    gKeys->emplace(key, interned);
    return interned;
}

void TVXRendererElementProgramHashCodeInvalidateNodeHash(TVXRendererElementProgramHashCode* r) {
    // The invalid bit gets the next update past its early return, and the second bit tells it
    // which part to recompute. Setting the second bit alone would not be enough on a valid record.
    if (TVX_CHECK_ARGUMENT(r)) setFlags(r, kTVXProgramHashCodeInvalid | kTVXProgramHashCodeNodeDirty);
}
void TVXRendererElementProgramHashCodeInvalidateAlpha(TVXRendererElementProgramHashCode* r) {
    // There is no cached part for alpha: each update derives it anew, so this makes the next one
    // format the key again from the hashes it holds.
    if (TVX_CHECK_ARGUMENT(r)) setFlags(r, kTVXProgramHashCodeInvalid);
}
void TVXRendererElementProgramHashCodeInvalidateCommonProfileHash(TVXRendererElementProgramHashCode* r) {
    // A dirty profile also makes the next update recompute the light and property hashes, not just
    // the profile hash.
    if (TVX_CHECK_ARGUMENT(r)) setFlags(r, kTVXProgramHashCodeInvalid | kTVXProgramHashCodeProfileDirty);
}
void TVXRendererElementProgramHashCodeInvalidateEffectPropertyHash(TVXRendererElementProgramHashCode* r) {
    if (TVX_CHECK_ARGUMENT(r)) setFlags(r, kTVXProgramHashCodeInvalid | kTVXProgramHashCodeEffectPropertiesDirty);
}
void TVXRendererElementProgramHashCodeInvalidateLightsHash(TVXRendererElementProgramHashCode* r) {
    // Property hashes are recomputed along with the lights, because whether a property is enabled
    // depends on there being any light.
    if (TVX_CHECK_ARGUMENT(r)) setFlags(r, kTVXProgramHashCodeInvalid | kTVXProgramHashCodeLightsDirty);
}
bool TVXRendererElementProgramHashCodeIsValid(TVXRendererElementProgramHashCode* r) {
    // Reflects the invalid bit alone. A different modifier, alpha or opacity is noticed only when
    // the update function is given the new values.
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
    // The index is unsigned, so one comparison covers the range. The 0 answered for a bad index
    // makes the getters below report no texture, not enabled and type 0.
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

namespace {

// Indices into the twelve effect properties that the update function walks.
constexpr uint32_t kDiffuse = 2, kTransparent = 5, kFilter = 6, kTransparency = 10;
constexpr uint32_t kModelNone = 4;

// Packs what the node, mesh and modifier contribute: the skin's influence count from bit 0, light
// map in bit 4, vertex colours in bit 5, edge antialiasing in bit 6, its debug mode in bit 7, and
// the modifier's character from bit 8. A mesh with vertex colours and nothing else gives 0x20 plus
// '-' (0x2D) shifted by 8, so 0x2D20.
uint32_t nodeHash(TVXEngineContext* engineContext, TVXNode* node, TVXMesh* mesh, TVXProgramTreeModifier* modifier) {
    uint32_t hash = 0;
    if (TVXSkinner* skinner = TVXObjectCast<TVXSkinner>(TVXNodeGetAttribute(node, kTVXSkinnerKey))) {
        // A skinner running in software adds nothing, so such a node hashes like one without a
        // skinner.
        if (!TVXSkinnerUsesSoftwareRendering(skinner)) {
            TVXSkin* skin = TVXSkinnerGetSkin(skinner);
            if (TVX_ASSERT(skin, "a skinner without skin"))
                hash |= uint32_t(uint16_t(TVXSkinGetMaxInfluencesPerVertex(skin)));
        }
    }
    if (TVXNodeGetAttribute(node, kTVXLightmapInfoKey)) hash |= 1u << 4;
    if (mesh && TVXMeshGetSourcesCountForSemantic(mesh, kTVXMeshSourceSemanticColor) > 0) hash |= 1u << 5;
    if (mesh && TVXMeshGetSourcesCountForSemantic(mesh, kTVXMeshSourceSemanticEdgeAA) > 0) {
        hash |= 1u << 6;
        if (mesh->edgeAntialiasingSettings && mesh->edgeAntialiasingSettings->debugMode) hash |= 1u << 7;
    }
    // '-' stands for no modifier and '*' for a modifier whose callbacks have no hashCharacter;
    // otherwise the callback chooses the character.
    uint8_t character = '-';
    if (modifier) {
        TVXProgramTreeModifierCallbacks* callbacks = TVXProgramTreeModifierGetCallbacks(modifier);
        character = callbacks->hashCharacter ? uint8_t(callbacks->hashCharacter(engineContext, modifier)) : '*';
    }
    return hash | uint32_t(character) << 8;
}

// Refines the hash of a property whose slot has content; clears the texture bit when the
// texture cannot be sampled with the mesh's coordinates.
uint32_t textureHash(uint32_t h, uint32_t property, TVXEngineContext* engineContext, TVXMesh* mesh,
                     TVXEffectCommonProfile* profile, TVXEffectCommonProfileBindInfo* bindInfo) {
    RfTypeRef proxy = TVXEffectCommonProfileGetImageProxy(profile, property);
    RfTypeRef image = TVXEffectCommonProfileGetImage(profile, property);
    const bool hasTexture = proxy || image || TVXEffectCommonProfileGetTexture(profile, property);
    TVX_ASSERT_TEXT("hasTexture == true", hasTexture,
                    "__TextureTypeForEffectSlot: inconsistency error, effect slot is supposed to have texture");
    if (bindInfo) {
        // A set of -1 skips the check. Any other set must exist among the mesh's texture
        // coordinates: a slot reading set 1 on a mesh that has only set 0 loses its texture bit,
        // and the update loop then treats it as a plain colour.
        const int64_t uvSet = TVXEffectCommonProfileBindInfoGetPropertyUVForCommonProfile(bindInfo, property, profile);
        if (uvSet != -1 &&
            !(mesh && VXTVX_MeshGetSourceWithSemanticAndInputSet(mesh, kTVXMeshSourceSemanticTexcoord, uvSet)))
            return h & ~kTVXProgramHashPropertyHasTexture;
    }
    // An image that does not decode (the resource manager makes no texture of it) draws the slot's
    // colour, as the fixed pipeline does, instead of sampling an unbound unit.
    if (auto* plain = TVXObjectCast<TVXImage>(image); plain && !proxy &&
                                                      !TVXEffectCommonProfileGetTexture(profile, property) &&
                                                      !RfBooleanGetValue(TVXImageGetAttribute(plain, "isAttachment")) &&
                                                      TVXImageGetImageType(plain) != kTVXImageTypeCubeMap) {
        // Slots with a proxy or a texture of their own, attachments and cube maps do not reach
        // this size test, so a zero size cannot take away their texture bit.
        const TVXVector2 size = VXTVX_ImageGetSize(plain);
        if (size.x == 0 || size.y == 0) return h & ~kTVXProgramHashPropertyHasTexture;
    }
    TVXTextureSampler* sampler =
        TVXObjectCast<TVXTextureSampler>(TVXEffectCommonProfileGetTextureSampler(profile, property));
    if (!sampler) sampler = TVXTextureSamplerDefault();
    TVXRendererContext* rendererContext =
        engineContext ? VXTVX_EngineContextGetRendererContext(engineContext) : nullptr;
    // Stays untyped when the slot has neither proxy nor image but a texture set directly; the
    // fallback further down then makes it 2D. A proxy takes precedence over an image.
    uint32_t type = kTVXTextureUntyped;
    bool alpha = false, premultiplied = false;
    if (TVXImageProxy* p = TVXObjectCast<TVXImageProxy>(proxy)) {
        type = TVXRendererContextInferTextureTypeForImageTypeAndTextureSampler(rendererContext, 1, sampler);
        alpha = !TVXImageProxyIsOpaque(p);
        premultiplied = TVXImageProxyIsPremultiplied(p);
    } else if (TVXImage* i = TVXObjectCast<TVXImage>(image)) {
        RfTypeRef attachment = TVXImageGetAttribute(i, "isAttachment");
        if (attachment && RfBooleanGetValue(attachment)) {
            // An attachment's type follows the size of its actual texture, so the texture is made
            // resident here, while the key is being built. Without a manager or texture the type
            // is 2D, and alpha stays false for attachments.
            TVXResourceManager* manager = rendererContext ? TVXResourceManagerRegistryGetResourceManagerForContext(
                                                                TVXRendererContextGetGLContext(rendererContext), true)
                                                          : nullptr;
            TVXTexture* texture =
                manager ? TVXResourceManagerMakeImageResident(manager, i, sampler, rendererContext) : nullptr;
            auto powerOfTwo = [](double v) {
                const uint64_t n = uint64_t(v);
                // Subtracting 1 flips the lowest set bit and those under it: 512 & 511 is 0, while
                // 600 & 599 is 592. An 800 by 600 attachment therefore becomes a rectangle texture
                // and a 1024 by 512 one stays 2D.
                return n != 0 && (n & (n - 1)) == 0;
            };
            type = texture && !(powerOfTwo(texture->width) && powerOfTwo(texture->height)) ? kTVXTextureRectangle
                                                                                           : kTVXTexture2D;
        } else {
            type = TVXRendererContextInferTextureTypeForImageTypeAndTextureSampler(rendererContext,
                                                                                   TVXImageGetImageType(i), sampler);
            alpha = VXTVX_ImageHasAlpha(i);
        }
    }
    // Rectangle textures are sampled in texels rather than in 0 to 1, so they take a texture
    // matrix whatever the slot's transforms are; other types need one only for a transform that is
    // not the identity.
    bool matrix = type == kTVXTextureRectangle;
    if (!matrix) {
        TVXTransforms* transforms =
            TVXObjectCast<TVXTransforms>(TVXEffectCommonProfileGetImageTransforms(profile, property));
        matrix = transforms && !TVXTransformsIsIdentity(transforms);
    }
    if (type == kTVXTextureUntyped) {
        TVX_LOG_WARNING(
            "__AppendHashForTextureOrColorSlot:%d got  kTVXTextureUntyped for textureType, using kTVXTexture2D as "
            "fallback",
            int(property));
        type = kTVXTexture2D;
    }
    TVX_ASSERT_TEXT("textureType < 7", type < 7, "__UpdateHashCodeWithTextureType:inconsistent textureType");
    // Clears bits 5 to 10 and the matrix bit first, since the results are or'ed in and bits
    // already present in the profile's hash would otherwise mix with them.
    h &= ~(0x7E0u | kTVXProgramHashPropertyNeedsTextureMatrix);
    if (alpha) h |= kTVXProgramHashPropertyTextureHasAlpha;
    h |= (type & 7) << kTVXProgramHashPropertyTextureTypeShift;
    if (premultiplied) h |= kTVXProgramHashPropertyPremultiplied;
    if (matrix) h |= kTVXProgramHashPropertyNeedsTextureMatrix;
    return h;
}

// A null colour counts as neither black nor white, and the colour's own alpha is not looked at.
// The update loop relies on this for properties above 8, which it gives no colour.
bool isBlack(const TVXColor4* c) { return c && c->r == 0 && c->g == 0 && c->b == 0; }
bool isWhite(const TVXColor4* c) { return c && c->r == 1 && c->g == 1 && c->b == 1; }

}  // namespace

// Works in three steps: settle modifier, alpha and opacity, return the held key if nothing
// changed, else recompute the dirty parts and intern a new key. The string returned is borrowed
// from the record, which may release its reference at a later update.
RfString* TVXRendererElementProgramHashCodeUpdateHashCode(TVXRendererElementProgramHashCode* r,
                                                          TVXEngineContext* engineContext, TVXNode* node, TVXMesh* mesh,
                                                          TVXEffectCommonProfile* profile,
                                                          TVXEffectCommonProfileBindInfo* bindInfo,
                                                          RfArrayRef lightNodes, TVXProgramTreeModifier* modifier,
                                                          float globalAlpha) {
    if (!TVX_CHECK_ARGUMENT(r) || !TVX_CHECK_ARGUMENT(profile)) return nullptr;
    TVXRendererElementProgramHashCodeCache& c = r->cache;
    // Compared by identity, so a caller passing another modifier need not invalidate the node hash
    // itself. The new one is retained before the old one is released.
    if (modifier != r->modifier) {
        c.flags |= kTVXProgramHashCodeInvalid | kTVXProgramHashCodeNodeDirty;
        TVXRetain(modifier);
        TVXRelease(r->modifier);
        r->modifier = modifier;
    }
    const bool rgbZero = TVXEffectCommonProfileGetTransparencyMode(profile) == kTVXTransparencyModeRGBZero;
    const float transparency = TVXEffectCommonProfileGetFloatProperty(profile, kTransparency);
    // In RGB-zero mode the transparency is kept out of the alpha: a global alpha of 1 with
    // transparency 0.5 gives 1 there and 0.5 in the other modes.
    const float alpha = rgbZero ? globalAlpha : globalAlpha * transparency;
    const bool wasAlphaOne = (c.flags & kTVXProgramHashCodeAlphaIsOne) != 0;
    const bool wasOpaque = (c.flags & kTVXProgramHashCodeOpaque) != 0;
    bool alphaIsOne = alpha >= 1.0f;
    bool opaque = false;
    bool force = false;
    // A transparent colour other than black, with a transparency other than 0, makes the element
    // see-through in this mode, so neither bit may be set even at global alpha 1. A missing colour
    // counts as not black.
    if (rgbZero && !isBlack(TVXEffectCommonProfileGetColor(profile, kTransparent)) && transparency != 0) {
        alphaIsOne = false;
        force = wasAlphaOne;
    } else {
        force = alphaIsOne != wasAlphaOne;
        opaque = alphaIsOne && TVXEffectCommonProfileIsOpaque(profile);
    }
    // Edge antialiasing rules out opaque but leaves alpha-is-one alone, so the key's alpha field
    // can be 1 as well as 0 or 3.
    if (mesh && TVXMeshGetSourcesCountForSemantic(mesh, kTVXMeshSourceSemanticEdgeAA) > 0) opaque = false;
    // Read after the modifier check, which may just have set the invalid bit, so that a changed
    // modifier counts as invalid here.
    const bool wasValid = (c.flags & kTVXProgramHashCodeInvalid) == 0;
    c.flags = uint8_t((c.flags & ~(kTVXProgramHashCodeAlphaIsOne | kTVXProgramHashCodeOpaque)) |
                      (alphaIsOne ? kTVXProgramHashCodeAlphaIsOne : 0) | (opaque ? kTVXProgramHashCodeOpaque : 0));
    // Going from alpha 1 to 0.5 builds a new key, but from 0.5 to 0.3 keeps the old one, as only
    // alpha-is-one is encoded. Changes to lights, mesh or profile that leave opacity alone go
    // unnoticed here unless an invalidate call announced them.
    if (wasValid && opaque == wasOpaque && !force && r->hashCode) return r->hashCode;

    const uint32_t model = TVXEffectCommonProfileGetLightingModel(profile);
    int64_t count = lightNodes ? std::min<int64_t>(RfArrayGetCount(lightNodes), 8) : 0;
    const bool lightsIgnored = count == 0 || model == kModelNone;
    // Must be worked out before the profile bit is cleared below; tested afterwards, a dirty
    // profile would no longer cause its properties to be recomputed.
    const bool recomputeAll =
        (c.flags & (kTVXProgramHashCodeProfileDirty | kTVXProgramHashCodeEffectPropertiesDirty)) != 0;
    const bool recompute = recomputeAll || (c.flags & kTVXProgramHashCodeLightsDirty) != 0;
    if (c.flags & kTVXProgramHashCodeNodeDirty) {
        // Reads the mesh's colour and edge sources too, so a change of those needs the node hash
        // invalidated, not the effect properties.
        c.nodeHash = nodeHash(engineContext, node, mesh, modifier);
        c.flags &= ~kTVXProgramHashCodeNodeDirty;
    }
    if (c.flags & kTVXProgramHashCodeProfileDirty) {
        c.profileHash = TVXEffectCommonProfileGetHashCode(profile);
        c.flags &= ~kTVXProgramHashCodeProfileDirty;
    }
    if (recompute) {
        for (int64_t i = 0; i < 8; ++i) {
            // Zeroed first, so places past the light count, and all eight when lights are ignored,
            // add the same zeros to the key instead of hashes from an earlier update.
            c.lightHashes[i] = 0;
            if (i >= count || lightsIgnored) continue;
            TVXNode* lightNode = TVXObjectCast<TVXNode>(static_cast<RfTypeRef>(RfArrayGetValueAtIndex(lightNodes, i)));
            TVXLight* light =
                lightNode ? TVXObjectCast<TVXLight>(TVXNodeGetAttribute(lightNode, kTVXLightKey)) : nullptr;
            if (TVX_ASSERT(light, "a light node without light")) c.lightHashes[i] = TVXLightGetProgramHashCode(light);
        }
        // The count is stored even when the lighting model ignores lights, although their hashes
        // are then zero.
        c.lightsCount = count;
        // With no lights, properties are enabled as if the model were the unlit one, whatever
        // model the profile names.
        const uint32_t enabledModel = c.lightsCount > 0 ? model : kModelNone;
        for (uint32_t p = 0; p < 12; ++p) {
            uint32_t h = TVXEffectCommonProfileGetEffectPropertyHashCode(profile, p);
            if (h & kTVXProgramHashPropertyHasTexture) h = textureHash(h, p, engineContext, mesh, profile, bindInfo);
            bool enabled = TVXEffectCommonProfileIsEffectPropertyEnabledForLightingModel(enabledModel, p);
            // An untextured property whose colour has no effect is switched off, so that materials
            // differing only in such colours can share a key: white for the filter, black for the
            // others. Diffuse is exempt and keeps the model's answer. If the colour does matter
            // and normals are enabled, the profile's own model decides, not the one adjusted for
            // missing lights.
            if (enabled && !(h & kTVXProgramHashPropertyHasTexture) && p != kDiffuse) {
                const TVXColor4* color = p <= 8 ? TVXEffectCommonProfileGetColor(profile, p) : nullptr;
                if (p == kFilter ? isWhite(color) : isBlack(color))
                    enabled = false;
                else if (TVXEffectCommonProfileGetEnableNormals(profile))
                    enabled = model != kModelNone;
            }
            // Written in both directions, because the hash from the profile may already carry the
            // enabled bit.
            h = enabled ? (h | kTVXProgramHashPropertyEnabled) : (h & ~kTVXProgramHashPropertyEnabled);
            // The key prints four hexadecimal digits per property and masks off the rest, so a bit
            // above 15 would be lost and two different states could get the same key.
            TVX_ASSERT_TEXT("programHashCodeCache->effectSlotsHash[i] <= 0xffff", h <= 0xFFFF,
                            "effect slot hash out of bounds");
            c.effectSlotsHash[p] = h;
        }
        c.flags &= ~kTVXProgramHashCodeEffectPropertiesDirty;
    }
    RfString* key = TVXProgramHashCodeInternKey(&c);
    // Interning makes pointer comparison enough: if the recomputed text is the same, the record
    // keeps its string and its reference count is left alone.
    if (key != r->hashCode) {
        TVXRetain(key);
        TVXRelease(r->hashCode);
        r->hashCode = key;
    }
    // The invalid bit goes last, once the key matches the cached fields; from here on the early
    // return may hand out this key.
    c.flags &= ~(kTVXProgramHashCodeLightsDirty | kTVXProgramHashCodeInvalid);
    TVX_ASSERT_TEXT("programHashCodeCache->_hashCode", r->hashCode, "no key");
    return r->hashCode;
}
