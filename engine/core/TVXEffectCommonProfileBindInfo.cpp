/*
 * Keeps one texture-coordinate set number for each of the nine slot properties in a plain array
 * indexed by property number, and registers that array as an engine type that can be compared,
 * hashed, described, saved and introspected. Creating an instance also registers the type and its
 * two protocol tables, so the saving and introspection functions are reached through those tables
 * and not by name. When a material is drawn, the lookup for a common profile asks the profile
 * first and falls back on the array.
 */
#include "engine/core/TVXEffectCommonProfileBindInfo.h"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "engine/foundation/TVXSerialization.h"
#include "engine/foundation/TVXUtilities.h"

namespace {

// Indexed by property number, so the order must follow kTVXEffectProperty...: kKeys[4] belongs to
// the reflective property. The texts are also the keys of saved documents, and a changed one would
// no longer be found on reading.
constexpr const char* kKeys[kTVXEffectSlotCount] = {"emissionUVSet", "ambientUVSet",    "diffuseUVSet",
                                                    "specularUVSet", "reflectiveUVSet", "transparentUVSet",
                                                    "filterUVSet",   "normalUVSet",     "shininessUVSet"};

using BindInfo = TVXEffectCommonProfileBindInfo;

bool bindInfoEqual(RfTypeRef a, RfTypeRef b) {
    const int64_t* x = TVXSelf<BindInfo>(a)->uvSets;
    const int64_t* y = TVXSelf<BindInfo>(b)->uvSets;
    return std::equal(x, x + kTVXEffectSlotCount, y);
}
// A sum takes no account of order: sets 1 and 2 swapped between two properties give the same hash,
// and only bindInfoEqual tells them apart. Equal bind infos have equal sums, as hashed collections
// require.
RfHashCode bindInfoHash(RfTypeRef object) {
    RfHashCode h = 0;
    for (int64_t v : TVXSelf<BindInfo>(object)->uvSets) h += RfHashCode(v);
    return h;
}
Ref<RfString> bindInfoDescription(RfTypeRef object, RfDictionaryRef) {
    const int64_t* v = TVXSelf<BindInfo>(object)->uvSets;
    return RfStringCreateWithFormat(nullptr, nullptr,
                                    "<TVXCommonProfileEffectBindInfo ambient:%d diffuse:%d emission:%d specular:%d "
                                    "reflective:%d transparent:%d normal:%d shininess:%d>",
                                    v[1], v[2], v[0], v[3], v[4], v[5], v[7], v[8]);
}
Ref<RfString> bindInfoDebugDescription(RfTypeRef object) { return bindInfoDescription(object, nullptr); }

const TVXTypeRecord kBindInfoClass = {0,
                                      "TVXEffectCommonProfileBindInfo",
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      bindInfoEqual,
                                      bindInfoHash,
                                      bindInfoDescription,
                                      bindInfoDebugDescription};

// Reads on after a bad entry, so the sets that can be read are stored even when the result is
// false. An absent key is no failure and leaves the set as it was, which for a new bind info is 0,
// or −1 for reflective. A null list or one that is no dictionary fails outright.
bool initWithPropertyList(RfTypeRef object, const KsValue* propertyList, const KsDictionary*, Ref<KsError>* error) {
    auto* b = TVXSelf<BindInfo>(object);
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    bool ok = d != nullptr;
    for (uint32_t i = 0; d && i < kTVXEffectSlotCount; ++i) {
        const KsValue* v = d->find(kKeys[i]);
        if (!v) continue;
        int64_t set = 0;
        // Reads into a local first, so that a failed conversion leaves the stored set untouched.
        if (!v->isNumber() || !RfNumberValueGetValue(*v, kRfNumberSInt64Type, &set)) {
            TVX_LOG_ERROR("Could not deserialize the property %@ in the serialized effect %@", kKeys[i], *d);
            ok = false;
            continue;
        }
        b->uvSets[i] = set;
    }
    if (!ok) TVXSetMalformedDocumentError(error);
    return ok;
}

KsValue copyPropertyList(RfTypeRef object, TVXLibraryRef, const KsDictionary*, Ref<KsError>*) {
    KsDictionary d;
    for (uint32_t i = 0; i < kTVXEffectSlotCount; ++i)
        TVXSerializeIndexAsNumber(&d, kKeys[i], RfIndex(TVXSelf<BindInfo>(object)->uvSets[i]));
    return d;
}

// The bind info holds numbers only and refers to no other object, so there is nothing to resolve
// here or to add to a library.
bool finalizeDeserialization(RfTypeRef, TVXLibraryRef, const KsValue*, Ref<KsError>*) { return true; }
void fillLibrary(RfTypeRef, TVXLibraryRef, const KsDictionary*) {}

KsValue instanceVariables(RfTypeRef object) {
    static const char* const kNames[kTVXEffectSlotCount] = {"emissionUVSet", "ambientUVSet",    "diffuseUVSet",
                                                            "specularUVSet", "reflectiveUVSet", "transparentUVSet",
                                                            "filterUVSet",   "normalUVSet",     "shininessUVSet"};
    KsArray list;
    // Each description is given the address of the entry inside the object, not a copy, so the
    // list must not be used after the object is gone.
    for (uint32_t i = 0; i < kTVXEffectSlotCount; ++i)
        list.push_back(TVXInstanceVariableDescriptionMake(
            kNames[i], kTVXBaseTypeInt, &TVXSelf<BindInfo>(object)->uvSets[i], kTVXTypeSemanticValue));
    return list;
}

const TVXSerializableTable kSerializable = {initWithPropertyList, copyPropertyList, finalizeDeserialization,
                                            fillLibrary};
const TVXIntrospectableTable kIntrospectable = {instanceVariables};

}  // namespace

RfTypeID TVXEffectCommonProfileBindInfoGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kBindInfoClass);
}

Ref<TVXEffectCommonProfileBindInfo> TVXEffectCommonProfileBindInfoCreate() {
    Ref<BindInfo> b =
        TVXTypeCreateInstance<TVXEffectCommonProfileBindInfoBody>(TVXEffectCommonProfileBindInfoGetTypeID());
    // A failed creation returns before the protocols are registered; the next call tries both
    // again.
    if (!b) return nullptr;
    static std::once_flag protocols;
    std::call_once(protocols, [] {
        TVXRegisterSerializableProtocol(TVXEffectCommonProfileBindInfoGetTypeID(), &kSerializable);
        TVXRegisterIntrospectableProtocol(TVXEffectCommonProfileBindInfoGetTypeID(), &kIntrospectable);
    });
    // The other eight entries are not written here: their 0 comes from the new instance's zeroed
    // body.
    b->uvSets[kTVXEffectPropertyReflective] = -1;
    return b;
}

Ref<TVXEffectCommonProfileBindInfo> TVXEffectCommonProfileBindInfoCreateCopy(TVXEffectCommonProfileBindInfo* source) {
    if (!TVX_CHECK_ARGUMENT(source)) return nullptr;
    Ref<BindInfo> b = TVXEffectCommonProfileBindInfoCreate();
    // If the creation failed, the copy sees a null destination and does nothing, and null is
    // returned.
    TVXEffectCommonProfileBindInfoCopy(source, b.get());
    return b;
}

void TVXEffectCommonProfileBindInfoCopy(TVXEffectCommonProfileBindInfo* source,
                                        TVXEffectCommonProfileBindInfo* destination) {
    // Copying onto itself is left out because std::copy does not allow a destination that starts
    // inside its source range.
    if (!source || !destination || source == destination) return;
    std::copy(std::begin(source->uvSets), std::end(source->uvSets), destination->uvSets);
}

bool TVXEffectCommonProfileBindInfoIsEqual(TVXEffectCommonProfileBindInfo* a, TVXEffectCommonProfileBindInfo* b) {
    // Two nulls count as unequal, although they are the same pointer.
    if (a == b) return a != nullptr;
    return a && b && bindInfoEqual(a, b);
}

void TVXEffectCommonProfileBindInfoSetPropertyUV(TVXEffectCommonProfileBindInfo* bindInfo, uint32_t property,
                                                 int64_t uvSet) {
    if (TVX_CHECK_ARGUMENT(bindInfo) && property < kTVXEffectSlotCount) bindInfo->uvSets[property] = uvSet;
}

int64_t TVXEffectCommonProfileBindInfoGetPropertyUV(TVXEffectCommonProfileBindInfo* bindInfo, uint32_t property) {
    // The 0 given for a null bind info or a property above 8 is also an ordinary set number, so
    // the caller can't tell the two apart.
    return TVX_CHECK_ARGUMENT(bindInfo) && property < kTVXEffectSlotCount ? bindInfo->uvSets[property] : 0;
}

int64_t TVXEffectCommonProfileBindInfoGetPropertyUVForCommonProfile(TVXEffectCommonProfileBindInfo* bindInfo,
                                                                    uint32_t property,
                                                                    TVXEffectCommonProfile* profile) {
    if (profile) {
        const int64_t own = TVXEffectCommonProfileGetUVSet(profile, property);
        // With a profile set of 2 and a bind info set of 0 the answer is 2; with −1 in the profile
        // it is 0. The result can still be −1, as for the reflective property of a new bind info.
        if (own != -1) return own;
    }
    return TVXEffectCommonProfileBindInfoGetPropertyUV(bindInfo, property);
}
