/*
 * Stores the attributes of engine objects in one dictionary per object, made at the first write,
 * with the name and the identifier as ordinary entries in it. Public functions check their
 * arguments and then go through partOf, which admits only types flagged as having an entity part.
 * Setting a single attribute records a node change and can post notices before and after it, while
 * replacing the whole dictionary posts no attribute notices. The part owns one reference to its
 * dictionary, given up on replacement or when the object is finalized.
 */
#include "engine/core/TVXEntity.h"

#include "engine/core/TVXNode.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/foundation/TVXSerialization.h"
#include "platform/Rf/RfPropertyList.h"

// These share one key space with the callers' own attributes: setting an attribute under the text
// "kNameKey" changes the name.
const char* const kTVXNameKey = "kNameKey";
const char* const kTVXIDKey = "kIDKey";
const char* const kTVXWrapperKey = "kTVXObjectLayerWrapper";

namespace {

// The entity part of an object whose type has one; reported and null for anything else.
TVXEntityPart* partOf(RfTypeRef entity, const char* function) {
    // Null passes without a report; only an object of the wrong type is reported.
    if (!entity) return nullptr;
    if (!(TVXTypeGetFlags(RfGetTypeID(entity)) & kTVXTypeHasEntityPart)) {
        TVXRaiseAssert("TVXTypeGetFlags(RfGetTypeID(entity)) & kTVXTypeHasEntityPart", __FILE__, function, __LINE__,
                       "the object is no entity");
        return nullptr;
    }
    // The cast is unchecked and takes the start of the body for the part, so a type with the flag
    // must have TVXEntityPart as its first member, as TVXEffectBody does.
    return static_cast<TVXEntityPart*>(RfInstanceGetBody(entity));
}

// Takes over the reference of the given dictionary. The old one is released last, so the part
// never points at a dictionary it has let go.
void replaceAttributes(TVXEntityPart* part, Ref<RfDictionary> attributes) {
    RfDictionary* old = part->attributes;
    part->attributes = attributes.leak();
    TVXRelease(old);
}

}  // namespace

RfTypeRef TVXEntityGetAttribute(RfTypeRef entity, const char* key) {
    if (!TVX_CHECK_ARGUMENT(entity) || !TVX_CHECK_ARGUMENT(key)) return nullptr;
    TVXEntityPart* part = partOf(entity, __func__);
    if (!part || !part->attributes) return nullptr;
    // No reference is added here: the value is held by the dictionary, and a caller that keeps it
    // past a change of the attribute must retain it.
    return static_cast<RfTypeRef>(RfDictionaryGetValueForStringKey(part->attributes, key));
}

void TVXEntitySetAttribute(RfTypeRef entity, const char* key, RfTypeRef value) {
    TVXEntitySetAttribute(entity, key, value, true);
}

void TVXEntitySetAttribute(RfTypeRef entity, const char* key, RfTypeRef value, bool notify) {
    if (!TVX_CHECK_ARGUMENT(entity) || !TVX_CHECK_ARGUMENT(key)) return;
    TVXEntityPart* part = partOf(entity, __func__);
    if (!part) return;
    RfTypeRef current =
        part->attributes ? static_cast<RfTypeRef>(RfDictionaryGetValueForStringKey(part->attributes, key)) : nullptr;
    // Compares pointers, not contents: a second string with the same text counts as a change and
    // is posted. Removing an attribute that isn't there ends here too, with null on both sides,
    // and makes no dictionary.
    if (current == value) return;
    // Recorded even when notify is false, which silences only the two notices.
    _TVXNodeRecordChange(entity, kTVXNodeChangeStructure);
    KsDictionary userInfo;
    if (notify) {
        userInfo.set(kTVXNotificationEntityAttributeName, KsValue(key));
        // Posted before the dictionary is touched, so the old value can still be read from the
        // entity at this point.
        TVXNotificationCenterPostNotification(TVXNotificationCenterGetSharedInstance(),
                                              kTVXNotificationEntityAttributeWillChange, entity, &userInfo, true);
    }
    // Looked up again after the first notice, since an observer may have set an attribute itself
    // and so made the dictionary.
    if (!part->attributes)
        part->attributes = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                     &kRfTypeDictionaryValueCallBacks)
                               .leak();
    Ref<RfString> k = RfStringCreateWithText(key);
    // A null value removes the entry, so TVXEntityHasAttribute answers false afterwards.
    if (value)
        RfDictionarySetValue(part->attributes, k.get(), value);
    else
        RfDictionaryRemoveValue(part->attributes, k.get());
    if (notify)
        TVXNotificationCenterPostNotification(TVXNotificationCenterGetSharedInstance(),
                                              kTVXNotificationEntityAttributeDidChange, entity, &userInfo, true);
}

bool TVXEntityHasAttribute(RfTypeRef entity, const char* key) {
    if (!TVX_CHECK_ARGUMENT(entity) || !TVX_CHECK_ARGUMENT(key)) return false;
    TVXEntityPart* part = partOf(entity, __func__);
    return part && part->attributes && RfDictionaryContainsStringKey(part->attributes, key);
}

RfDictionaryRef TVXEntityGetAttributes(RfTypeRef entity) {
    if (!TVX_CHECK_ARGUMENT(entity)) return nullptr;
    TVXEntityPart* part = partOf(entity, __func__);
    // This is the entity's own dictionary, not a copy: later single changes show in it, and
    // replacing the attributes releases it. It is null until something has been stored.
    return part ? part->attributes : nullptr;
}

void TVXEntitySetAttributes(RfTypeRef entity, RfDictionaryRef attributes) {
    if (!TVX_CHECK_ARGUMENT(entity)) return;
    TVXEntityPart* part = partOf(entity, __func__);
    if (!part) return;
    _TVXNodeRecordChange(entity, kTVXNodeChangeStructure);
    // The copy keeps the caller's later changes out and gives the part the mutable dictionary that
    // TVXEntitySetAttribute writes to. It is made before the old one is released, so the entity's
    // own dictionary may be passed in. Null clears all attributes.
    replaceAttributes(part, attributes ? RfDictionaryCreateMutableCopy(kRfAllocatorDefault, 0, attributes) : nullptr);
}

// The accessors of the name and the identifier check the entity themselves, so that a report
// names the function the caller called.
RfTypeRef TVXEntityGetName(RfTypeRef entity) {
    if (!TVX_CHECK_ARGUMENT(entity)) return nullptr;
    return TVXEntityGetAttribute(entity, kTVXNameKey);
}

void TVXEntitySetName(RfTypeRef entity, RfTypeRef name) {
    if (TVX_CHECK_ARGUMENT(entity)) TVXEntitySetAttribute(entity, kTVXNameKey, name);
}

RfTypeRef TVXEntityGetID(RfTypeRef entity) {
    if (!TVX_CHECK_ARGUMENT(entity)) return nullptr;
    return TVXEntityGetAttribute(entity, kTVXIDKey);
}

void TVXEntitySetID(RfTypeRef entity, RfTypeRef identifier) {
    if (TVX_CHECK_ARGUMENT(entity)) TVXEntitySetAttribute(entity, kTVXIDKey, identifier);
}

void TVXEntityCopyTo(RfTypeRef source, RfTypeRef destination) {
    if (!TVX_CHECK_ARGUMENT(source) || !TVX_CHECK_ARGUMENT(destination)) return;
    TVXEntityPart* from = partOf(source, __func__);
    TVXEntityPart* to = partOf(destination, __func__);
    // For an entity copied onto itself, going on would strip its own wrapper below.
    if (!from || !to || from == to) return;
    replaceAttributes(
        to, from->attributes ? RfDictionaryCreateMutableCopy(kRfAllocatorDefault, 0, from->attributes) : nullptr);
    // The wrapper came along with the copied attributes but belongs to the source. If the source
    // had none, this call returns early and neither records nor posts anything.
    TVXEntitySetAttribute(destination, kTVXWrapperKey, nullptr, true);
}

// Answers true in every case and fills in no error: a form that is missing or is no dictionary
// just leaves the entity as it was.
bool TVXEntityInitWithPropertyList(RfTypeRef entity, const KsValue* propertyList, const KsDictionary*, Ref<KsError>*) {
    if (!TVX_CHECK_ARGUMENT(entity)) return true;
    TVXEntityPart* part = partOf(entity, __func__);
    const KsDictionary* form = propertyList ? propertyList->getIfDictionary() : nullptr;
    if (!part || !form) return true;
    if (const KsValue* name = form->find("entity-name")) {
        Ref<KsObject> n = RfPropertyListCreateObject(*name);
        TVXEntitySetName(entity, n.get());
        const KsValue* identifier = form->find("entity-ID");
        Ref<KsObject> i = identifier ? RfPropertyListCreateObject(*identifier) : nullptr;
        TVXEntitySetID(entity, i.get());
    }
    if (const KsDictionary* attributes = form->findDict("attributes")) {
        Ref<KsObject> read = RfPropertyListCreateObject(KsValue(*attributes));
        Ref<RfDictionary> dictionary(const_cast<RfDictionary*>(RfDictionaryCast(read.get())));
        // The wrapper is the object layer's own; a document never names one.
        Ref<RfString> wrapper = RfStringCreateWithText(kTVXWrapperKey);
        RfDictionaryRemoveValue(dictionary.get(), wrapper.get());
        // Replaces instead of merging, so a name or identifier set above stays only if the
        // dictionary read here holds it under its own key.
        replaceAttributes(part, std::move(dictionary));
    }
    return true;
}

// The name and the identifier are written within "attributes" under their own keys. Without
// attributes the form is an empty dictionary.
KsValue TVXEntityCopyPropertyList(RfTypeRef entity, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>*) {
    KsDictionary form;
    if (!TVX_CHECK_ARGUMENT(entity)) return form;
    TVXEntityPart* part = partOf(entity, __func__);
    if (part && part->attributes)
        form.set("attributes", TVXCreatePropertyListFromDictionary(part->attributes, options, library));
    return form;
}

void TVXEntityRfFinalize(RfTypeRef entity) {
    TVXEntityPart* part = partOf(entity, __func__);
    if (!part) return;
    // Posted first, while the attributes can still be read; they are released straight afterwards.
    TVXPostWillDieNotification(kTVXNotificationAnimatableObjectWillDie, entity);
    replaceAttributes(part, nullptr);
}

// Tests another flag than partOf does, so a true answer alone does not promise that the attribute
// functions accept the object.
bool RfTypeIsTVXEntity(RfTypeRef object) { return object && (TVXTypeGetFlags(RfGetTypeID(object)) & kTVXTypeIsEntity); }
