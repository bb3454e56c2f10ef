#pragma once
// Materials: the named holder of one effect (TVXEffect.h). Geometries list their materials; the
// name is the entity's name attribute. A material's document entry names its effect by library
// entry number.

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXEntity.h"

struct TVXMaterialBody {
    TVXEntityPart entity;
    TVXEffect* effect;  // retained, or null
};
using TVXMaterial = RfInstanceOf<TVXMaterialBody>;

RfTypeID TVXMaterialGetTypeID();
// Without effect and without name.
Ref<TVXMaterial> VXTVX_MaterialCreate();
// The source's name, a copy of its effect and its attributes (the wrapper cleared).
Ref<TVXMaterial> VXTVX_MaterialCreateCopy(TVXMaterial* material);
// The destination takes the source's effect (the same object) and name; its other attributes stay.
void TVXMaterialCopy(TVXMaterial* source, TVXMaterial* destination);
TVXEffect* TVXMaterialGetEffect(TVXMaterial* material);
void TVXMaterialSetEffect(TVXMaterial* material, TVXEffect* effect);
RfTypeRef TVXMaterialGetName(TVXMaterial* material);
void TVXMaterialSetName(TVXMaterial* material, RfTypeRef name);
