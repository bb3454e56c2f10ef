#pragma once
// The key of a generated common-profile program: a short text encoding every input the program
// generator reads (profile switches, the state of each material property, the lights, the mesh's
// vertex data, the pass's program-tree modifier, opacity and alpha). A renderer element keeps one
// record per render pass; equal keys share one program, and equal key texts are one interned
// string object, so caches can compare them by identity.

#include <cstdint>

#include "engine/foundation/TVXRuntime.h"
#include "engine/fx/TVXProgramHashCodeRecord.h"

RfTypeID TVXRendererElementProgramHashCodeGetTypeID();
// Every part dirty, invalid, no key.
Ref<TVXRendererElementProgramHashCode> TVXRendererElementProgramHashCodeCreate();

// The key text of the fields: "%8x-%2x-%s-%s-%2x" of (profile hash | node hash << 16), (alpha-is-one
// | opaque << 1), the eight light hashes and the twelve property hashes in upper-case hexadecimal
// (two and four digits each), and the lights count; interned, so that equal texts answer the same
// object, which lives for the process. Safe from any thread.
RfString* TVXProgramHashCodeInternKey(const TVXRendererElementProgramHashCodeCache* cache);

void TVXRendererElementProgramHashCodeInvalidateNodeHash(TVXRendererElementProgramHashCode* record);
void TVXRendererElementProgramHashCodeInvalidateAlpha(TVXRendererElementProgramHashCode* record);
void TVXRendererElementProgramHashCodeInvalidateCommonProfileHash(TVXRendererElementProgramHashCode* record);
void TVXRendererElementProgramHashCodeInvalidateEffectPropertyHash(TVXRendererElementProgramHashCode* record);
void TVXRendererElementProgramHashCodeInvalidateLightsHash(TVXRendererElementProgramHashCode* record);
bool TVXRendererElementProgramHashCodeIsValid(TVXRendererElementProgramHashCode* record);

RfString* TVXRendererElementProgramHashCodeGetHashCode(TVXRendererElementProgramHashCode* record);
uint32_t TVXRendererElementProgramHashCodeGetNodeHashCode(TVXRendererElementProgramHashCode* record);
int64_t TVXRendererElementProgramHashCodeGetLightsCount(TVXRendererElementProgramHashCode* record);
// 0 outside 0-7.
uint8_t TVXRendererElementProgramHashCodeGetLightHash(TVXRendererElementProgramHashCode* record, int64_t index);
uint16_t TVXRendererElementProgramHashCodeGetCommonProfileHashCode(TVXRendererElementProgramHashCode* record);
// 0 outside 0-11.
uint32_t TVXRendererElementProgramHashCodeGetEffectPropertyHashCode(TVXRendererElementProgramHashCode* record,
                                                                    uint32_t property);
bool TVXRendererElementProgramHashCodeGetEffectPropertyHasTexture(TVXRendererElementProgramHashCode* record,
                                                                  uint32_t property);
bool TVXRendererElementProgramHashCodeGetEffectPropertyIsEnabled(TVXRendererElementProgramHashCode* record,
                                                                 uint32_t property);
uint32_t TVXRendererElementProgramHashCodeGetEffectPropertyTextureType(TVXRendererElementProgramHashCode* record,
                                                                       uint32_t property);
TVXProgramTreeModifier* TVXRendererElementProgramHashCodeGetModifier(TVXRendererElementProgramHashCode* record);
bool TVXRendererElementProgramHashCodeIsOpaque(TVXRendererElementProgramHashCode* record);
bool TVXRendererElementProgramHashCodeGlobalAlphaIsOne(TVXRendererElementProgramHashCode* record);

struct TVXNodeBody;
using TVXNode = RfInstanceOf<TVXNodeBody>;
struct TVXMeshBody;
using TVXMesh = RfInstanceOf<TVXMeshBody>;
struct TVXEffectCommonProfileBody;
using TVXEffectCommonProfile = RfInstanceOf<TVXEffectCommonProfileBody>;
struct TVXEffectCommonProfileBindInfoBody;
using TVXEffectCommonProfileBindInfo = RfInstanceOf<TVXEffectCommonProfileBindInfoBody>;
struct TVXEngineContextBody;
using TVXEngineContext = RfInstanceOf<TVXEngineContextBody>;

// Brings the record up to date for what the element draws now and answers its key; only the
// parts marked dirty are recomputed, and a valid record whose opacity did not change answers the
// key it holds. The light nodes (nodes carrying a light; the first eight count) and the bind info
// may be null; the alpha is the node's world alpha.
RfString* TVXRendererElementProgramHashCodeUpdateHashCode(TVXRendererElementProgramHashCode* record,
                                                          TVXEngineContext* engineContext, TVXNode* node, TVXMesh* mesh,
                                                          TVXEffectCommonProfile* profile,
                                                          TVXEffectCommonProfileBindInfo* bindInfo,
                                                          RfArrayRef lightNodes, TVXProgramTreeModifier* modifier,
                                                          float globalAlpha);
