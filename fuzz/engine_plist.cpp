// The engine's readers of scene-document property lists: entities, rotations, transforms (with
// pivots), colours, vectors, matrices, number arrays, version numbers and portable data. Whatever
// the document holds, reading never crashes, never writes outside the objects read, and what was
// read writes back to a property list.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/core/TVXColor.h"
#include "engine/core/TVXEntity.h"
#include "engine/core/TVXRotation.h"
#include "engine/core/TVXTransforms.h"
#include "engine/foundation/TVXBaseTypes.h"
#include "engine/foundation/TVXSerialization.h"
#include "engine/foundation/TVXUtilities.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/math/TVXVector.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "platform/Sys/SysLog.h"

namespace {

// An instance body with nothing but the entity part, so the entity reader and writer run without a
// concrete engine class around them.
struct EntityBody {
    TVXEntityPart entity;
};
using Entity = RfInstanceOf<EntityBody>;

void entityFinalize(RfTypeRef object) { TVXEntityRfFinalize(object); }
// Finalizing is the one callback set here; it hands the object to the entity part's own finalizer.
const TVXTypeRecord kEntityClass = {0,       "TVXFuzzEntity", nullptr, nullptr, entityFinalize,
                                    nullptr, nullptr,         nullptr, nullptr};

// The static slot outlives the call, so repeated calls register through the same type ID storage
// instead of a new one per entity.
Ref<Entity> entityCreate() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeCreateInstance<EntityBody>(
        TVXTypeRegister(&slot, &kEntityClass, kTVXTypeHasEntityPart | kTVXTypeIsEntity));
}

// Offers one value to every reader, whatever its shape. The results of the reads are ignored on
// purpose: the getters and writers must also cope with an object whose read was refused.
void readEverything(const KsValue& plist) {
    Ref<KsError> error;
    Ref<Entity> entity = entityCreate();
    TVXEntityInitWithPropertyList(entity.get(), &plist, nullptr, &error);
    KsValue written = TVXEntityCopyPropertyList(entity.get(), nullptr, nullptr, nullptr);
    if (!KsPropertyListSerialization::isValidPropertyList(written, KsPropertyListFormat::Binary)) std::abort();

    Ref<TVXRotation> rotation = TVXRotationCreate();
    TVXInitWithPropertyList(rotation.get(), &plist, nullptr, &error);
    TVXCopyPropertyList(rotation.get(), nullptr, nullptr, nullptr);
    Ref<TVXTransforms> transforms = TVXTransformsCreate();
    TVXInitWithPropertyList(transforms.get(), &plist, nullptr, &error);
    TVXTransformsGetMatrix(transforms.get());
    TVXTransformsGetScale(transforms.get());
    TVXCopyPropertyList(transforms.get(), nullptr, nullptr, nullptr);

    TVXColor4 color = {0, 0, 0, 0};
    TVXColor4InitWithPropertyList(&color, &plist, nullptr, &error);
    TVXVector3 v;
    TVXVector3InitWithPropertyList(&v, &plist);
    TVXMatrix4x4 m;
    TVXMatrix4x4InitWithPropertyList(&m, &plist);
    // Each array has exactly the 8 elements its reader is told about, so a write past the end
    // shows under AddressSanitizer.
    float floats[8];
    TVXInitFloatArrayWithPropertyList(&plist, floats, 8, &error);
    TVXFloat scalars[8];
    TVXInitTVXFloatArrayWithPropertyList(&plist, scalars, 8, &error);
    TVXInitTVXFloatArrayWithSerializedData(&plist, 8, scalars);

    // The remaining readers need named entries, so a value that is not a dictionary ends here.
    const KsDictionary* d = plist.getIfDictionary();
    if (!d) return;
    TVXParseVersionNumber(d->findString("version"));
    TVXDictionaryFloatValueForKey(d, "value", 0);
    if (const KsValue* data = d->find("data")) {
        // Without these entries the data is taken as a single float.
        const int64_t count = d->findInt("count").value_or(1);
        const int64_t kind = d->findInt("kind").value_or(kRfNumberFloatType);
        // The limits are tested on the 64-bit values, before kind is cast to RfNumberType. A count
        // of 65536 still passes, while 65537 or -1 skips the conversion.
        if (count >= 0 && count <= 1 << 16 && kind >= 0 && kind <= 20) {
            // The conversion back takes the host form just made, with the same kind and count, and
            // runs only if the first conversion gave a value.
            KsValue host = TVXCopyLittleEndianToHostRepresentationOfData(data, RfNumberType(kind), count);
            if (!host.isNull()) TVXCopyHostToLittleEndianRepresentationOfData(&host, RfNumberType(kind), count);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The engine reports every refusal; the reports are not what is tested.
    static const bool quiet = (SysLogSetCaptureForTesting([](KsLogLevel, const std::string&) {}), true);
    (void)quiet;
    std::optional<KsValue> plist = KsPropertyListSerialization::propertyListWithData(
        std::span<const uint8_t>(data, size), KsPropertyListMutability::Immutable);
    if (!plist) return 0;
    // The whole document goes first, then the values one level down: {"a": {"b": 1}} is read as
    // the outer dictionary and as {"b": 1}, but 1 is never read by itself.
    readEverything(*plist);
    // Inside a dictionary each entry is read again as a document of its own.
    if (const KsDictionary* d = plist->getIfDictionary())
        for (const auto& [key, value] : *d) readEverything(value);
    return 0;
}
