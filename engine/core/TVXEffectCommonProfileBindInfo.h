#pragma once
// Bind infos: which texture-coordinate set of a mesh feeds each textured property of the common
// profile (TVXEffect.h) when a material is drawn on a geometry. A geometry keeps one beside each
// of its materials. −1 means that no set is given.

#include <cstdint>

#include "engine/core/TVXEffect.h"

struct TVXEffectCommonProfileBindInfoBody {
    // emission, ambient, diffuse, specular, reflective, transparent, filter, normal, shininess
    int64_t uvSets[kTVXEffectSlotCount];
};
using TVXEffectCommonProfileBindInfo = RfInstanceOf<TVXEffectCommonProfileBindInfoBody>;

RfTypeID TVXEffectCommonProfileBindInfoGetTypeID();
// Every set 0 except the reflective property's, −1.
Ref<TVXEffectCommonProfileBindInfo> TVXEffectCommonProfileBindInfoCreate();
Ref<TVXEffectCommonProfileBindInfo> TVXEffectCommonProfileBindInfoCreateCopy(TVXEffectCommonProfileBindInfo* source);
// Nothing when either is null or both are the same.
void TVXEffectCommonProfileBindInfoCopy(TVXEffectCommonProfileBindInfo* source,
                                        TVXEffectCommonProfileBindInfo* destination);
bool TVXEffectCommonProfileBindInfoIsEqual(TVXEffectCommonProfileBindInfo* a, TVXEffectCommonProfileBindInfo* b);
// Properties 0–8; others are ignored (and read as 0).
void TVXEffectCommonProfileBindInfoSetPropertyUV(TVXEffectCommonProfileBindInfo* bindInfo, uint32_t property,
                                                 int64_t uvSet);
int64_t TVXEffectCommonProfileBindInfoGetPropertyUV(TVXEffectCommonProfileBindInfo* bindInfo, uint32_t property);
// The profile's own set for the property when it has one (not −1), else the bind info's.
int64_t TVXEffectCommonProfileBindInfoGetPropertyUVForCommonProfile(TVXEffectCommonProfileBindInfo* bindInfo,
                                                                    uint32_t property, TVXEffectCommonProfile* profile);
