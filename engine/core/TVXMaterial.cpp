/*
 * Implements the material entity, a name plus one retained effect, and its way into and out of a
 * document. Writing takes two steps: fillLibrary puts the effect into the library, and
 * copyPropertyList then names it by its entry number. Reading mirrors this: initWithPropertyList
 * restores the attributes, and finalizeDeserialization turns the number back into an effect
 * through the library. Changes of effect, from reading as well as from copying, go through
 * TVXMaterialSetEffect, which keeps the reference count right.
 */
#include "engine/core/TVXMaterial.h"

#include <mutex>

#include "engine/core/TVXLibrary.h"
#include "engine/foundation/TVXUtilities.h"
#include "platform/Rf/RfPropertyList.h"

namespace {

// Keeps the low 32 bits to suit the %x of the descriptions: 0x100200300 prints as 0x200300. Two
// objects can therefore show the same number, and it must not be turned back into a pointer.
uint32_t address32(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

void materialFinalize(RfTypeRef object) {
    auto* m = TVXSelf<TVXMaterial>(object);
    TVXRelease(m->effect);
    m->effect = nullptr;
    TVXEntityRfFinalize(object);
}

// The effect is tested before the name, so a named material without effect is described by its
// address alone.
Ref<RfString> materialDescription(RfTypeRef object, RfDictionaryRef) {
    auto* m = TVXSelf<TVXMaterial>(object);
    RfTypeRef name = TVXEntityGetName(object);
    if (!m->effect)
        return RfStringCreateWithFormat(nullptr, nullptr, "<TVXMaterial:0x%x effect:NULL>", address32(object));
    if (name)
        return RfStringCreateWithFormat(nullptr, nullptr, "<TVXMaterial %@ effect:0x%x>", name, address32(m->effect));
    return RfStringCreateWithFormat(nullptr, nullptr, "<TVXMaterial:0x%x effect:0x%x>", address32(object),
                                    address32(m->effect));
}
Ref<RfString> materialDebugDescription(RfTypeRef object) { return materialDescription(object, nullptr); }

const TVXTypeRecord kMaterialClass = {0,       "TVXMaterial",       nullptr,
                                      nullptr, materialFinalize,    nullptr,
                                      nullptr, materialDescription, materialDebugDescription};

// The effect cannot be looked up yet, because this call gets no library; that waits for
// finalizeDeserialization.
bool initWithPropertyList(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options,
                          Ref<KsError>* error) {
    TVXEntityInitWithPropertyList(object, propertyList, options, error);
    return true;
}

KsValue copyPropertyList(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>* error) {
    auto* m = TVXSelf<TVXMaterial>(object);
    KsValue form = TVXEntityCopyPropertyList(object, library, options, error);
    KsDictionary& d = form.mutableDictionary();
    d.set("effectID", KsValue(m->effect ? TVXLibraryGetEntryID(library, m->effect) : 0, KsNumberType::SInt64));
    // Only a string name is written under this key; a name object of another kind is left out.
    if (const KsValueObject* name = ksCast<KsValueObject>(TVXEntityGetName(object)); name && name->value().isString())
        d.set("name", name->value());
    return form;
}

bool finalizeDeserialization(RfTypeRef object, TVXLibraryRef library, const KsValue* propertyList,
                             Ref<KsError>* error) {
    auto* m = TVXSelf<TVXMaterial>(object);
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    const KsValue* id = d ? d->find("effectID") : nullptr;
    int64_t number = 0;
    // Once this check has passed, d is known to be non-null too, which the lookup of the name
    // below relies on.
    if (!id || !id->isNumber() || !RfNumberValueGetValue(*id, kRfNumberSInt64Type, &number)) {
        TVX_LOG_ERROR("Material deserialization: cannot find the effect ID in %@",
                      propertyList ? *propertyList : KsValue());
        TVXSetMalformedDocumentError(error);
        return false;
    }
    // 0 is what a material without effect writes: it reads back without one.
    TVXEffect* effect = nullptr;
    if (number != 0) {
        // Entry numbers in a document are its own, so the number is first translated to the one
        // this library uses for the effect. A result of 0 means there is no such entry.
        const int64_t remapped = TVXLibraryGetRemappedID(library, number, TVXEffectGetTypeID());
        if (!remapped) {
            TVX_LOG_ERROR("Material deserialization: cannot find the specified effect");
            TVXSetMalformedDocumentError(error);
            return false;
        }
        effect = TVXObjectCast<TVXEffect>(TVXLibraryGetEntry(library, TVXEffectGetTypeID(), remapped));
    }
    // Both failures return before this point, so they leave the material's effect and name
    // untouched. The setter retains the effect, giving the material a reference of its own beside
    // the library's.
    TVXMaterialSetEffect(m, effect);
    if (const KsValue* name = d->find("name")) TVXMaterialSetName(m, RfPropertyListCreateObject(*name).get());
    return true;
}

// Adds the effect itself and then lets it add whatever it refers to in turn.
void fillLibrary(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options) {
    auto* m = TVXSelf<TVXMaterial>(object);
    if (!m->effect) return;
    TVXLibraryAddEntry(library, m->effect);
    TVXFillLibraryForSerialization(m->effect, library, options);
}

KsValue instanceVariables(RfTypeRef object) {
    auto* m = TVXSelf<TVXMaterial>(object);
    KsArray list;
    list.push_back(TVXInstanceVariableDescriptionMake("name", kTVXBaseTypePointer, TVXEntityGetName(object),
                                                      kTVXTypeSemanticObject));
    list.push_back(
        TVXInstanceVariableDescriptionMake("effect", kTVXBaseTypePointer, &m->effect, kTVXTypeSemanticObjectReference));
    return list;
}

// The material's own identifier is tried first, then the search goes down into the effect. The
// result carries no extra reference.
RfTypeRef searchByID(RfTypeRef object, RfTypeRef identifier) {
    if (TVXEqual(TVXEntityGetID(object), identifier)) return object;
    auto* m = TVXSelf<TVXMaterial>(object);
    return m->effect ? TVXSearchByID(m->effect, identifier) : nullptr;
}

const TVXSerializableTable kSerializable = {initWithPropertyList, copyPropertyList, finalizeDeserialization,
                                            fillLibrary};
const TVXIntrospectableTable kIntrospectable = {instanceVariables};
const TVXSearchByIDTable kSearchByID = {searchByID};

}  // namespace

RfTypeID TVXMaterialGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kMaterialClass, kTVXTypeHasEntityPart | kTVXTypeIsEntity);
}

Ref<TVXMaterial> VXTVX_MaterialCreate() {
    Ref<TVXMaterial> m = TVXTypeCreateInstance<TVXMaterialBody>(TVXMaterialGetTypeID());
    if (!m) return nullptr;
    static std::once_flag protocols;
    std::call_once(protocols, [] {
        TVXRegisterSerializableProtocol(TVXMaterialGetTypeID(), &kSerializable);
        TVXRegisterIntrospectableProtocol(TVXMaterialGetTypeID(), &kIntrospectable);
        TVXRegisterSearchByIDProtocol(TVXMaterialGetTypeID(), &kSearchByID);
    });
    return m;
}

Ref<TVXMaterial> VXTVX_MaterialCreateCopy(TVXMaterial* material) {
    if (!TVX_CHECK_ARGUMENT(material)) return nullptr;
    Ref<TVXMaterial> copy = VXTVX_MaterialCreate();
    if (!copy) return nullptr;
    TVXEntityCopyTo(material, copy.get());
    // The new effect's first reference belongs to a temporary that ends with this statement. The
    // setter has retained the effect by then, so the copy is left as its holder.
    if (material->effect) TVXMaterialSetEffect(copy.get(), TVXEffectCreateCopy(material->effect).get());
    return copy;
}

// Since the effect is shared afterwards, a change made to it through one material shows in the
// other. VXTVX_MaterialCreateCopy avoids that by copying the effect.
void TVXMaterialCopy(TVXMaterial* source, TVXMaterial* destination) {
    if (!TVX_CHECK_ARGUMENT(source) || !TVX_CHECK_ARGUMENT(destination)) return;
    TVXMaterialSetEffect(destination, source->effect);
    TVXMaterialSetName(destination, TVXMaterialGetName(source));
}

TVXEffect* TVXMaterialGetEffect(TVXMaterial* material) {
    return TVX_CHECK_ARGUMENT(material) ? material->effect : nullptr;
}

void TVXMaterialSetEffect(TVXMaterial* material, TVXEffect* effect) {
    if (!TVX_CHECK_ARGUMENT(material) || material->effect == effect) return;
    // Retain comes before release because the old effect might hold the last reference to the new
    // one. Setting the same effect again has already returned above.
    TVXRetain(effect);
    TVXRelease(material->effect);
    material->effect = effect;
}

RfTypeRef TVXMaterialGetName(TVXMaterial* material) {
    return TVX_CHECK_ARGUMENT(material) ? TVXEntityGetName(material) : nullptr;
}

void TVXMaterialSetName(TVXMaterial* material, RfTypeRef name) {
    if (TVX_CHECK_ARGUMENT(material)) TVXEntitySetName(material, name);
}
