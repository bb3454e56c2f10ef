#pragma once
// The fields of a program hash-code record: everything the program generator reads. The record's
// behaviour (updating, interning the key) belongs to the renderer; the program generator and the
// program tree only read these fields.

#include <cstdint>

#include "engine/foundation/TVXRuntime.h"
#include "engine/fx/TVXProgramTreeModifier.h"

enum : uint8_t {
    kTVXProgramHashCodeInvalid = 1 << 0,
    kTVXProgramHashCodeAlphaIsOne = 1 << 1,
    kTVXProgramHashCodeOpaque = 1 << 2,
    kTVXProgramHashCodeEffectPropertiesDirty = 1 << 3,
    kTVXProgramHashCodeNodeDirty = 1 << 4,
    kTVXProgramHashCodeProfileDirty = 1 << 5,
    kTVXProgramHashCodeLightsDirty = 1 << 6,
};

// Bits of one property hash.
enum : uint32_t {
    kTVXProgramHashPropertyHasTexture = 1u << 0,
    kTVXProgramHashPropertyTextureHasAlpha = 1u << 5,
    kTVXProgramHashPropertyTextureTypeShift = 6,
    kTVXProgramHashPropertyPremultiplied = 1u << 10,
    kTVXProgramHashPropertyEnabled = 1u << 11,
    kTVXProgramHashPropertyNeedsTextureMatrix = 1u << 12,
};

struct TVXRendererElementProgramHashCodeCache {
    uint32_t effectSlotsHash[12];  // each fits in 16 bits
    uint16_t profileHash;
    uint32_t nodeHash;
    uint8_t lightHashes[8];
    int64_t lightsCount;  // 0-8
    uint8_t flags;
};

struct TVXRendererElementProgramHashCodeBody {
    TVXRendererElementProgramHashCodeCache cache;
    TVXProgramTreeModifier* modifier;  // retained, or null
    RfString* hashCode;                // retained interned key, or null
};
using TVXRendererElementProgramHashCode = RfInstanceOf<TVXRendererElementProgramHashCodeBody>;
