/*
 * Turns engine numbers, float buffers and object containers into property lists and reads numbers
 * back. Engine scalars are narrowed to 32-bit floats when written, so a round trip keeps float
 * precision at most. Both array initialisers share one checked reader that writes as it goes,
 * while the fixed-size reader stages its values first. Dictionaries and arrays of objects go
 * through one converter that calls back into the container functions for nested ones, with a null
 * value meaning "leave this out".
 */
#include "engine/foundation/TVXSerialization.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/foundation/TVXLog.h"
#include "engine/foundation/TVXUtilities.h"

namespace {

// Values are written as they are read, so a failure at the third element leaves the first two in
// the destination. Elements past the capacity are still checked: with capacity 3, a string in
// fifth place fails the whole read. A shorter array succeeds and leaves the rest of the
// destination untouched, so callers fill in defaults beforehand. `kind` must describe T exactly,
// because the number is stored straight into a T.
template <class T>
bool readNumberArray(const KsValue* propertyList, T* destination, size_t capacity, RfNumberType kind,
                     Ref<KsError>* error) {
    if (!propertyList || !destination) {
        TVX_LOG_ERROR("Could not deserialize a number array (nil buffer or serialized data)");
        TVXSetMalformedDocumentError(error);
        return false;
    }
    const KsArray* array = propertyList->getIfArray();
    if (!array) return true;
    size_t i = 0;
    for (const KsValue& element : *array) {
        if (!element.isNumber()) {
            TVX_LOG_ERROR("Could not deserialize a number array (unexpected type)");
            TVXSetMalformedDocumentError(error);
            return false;
        }
        T value;
        if (!RfNumberValueGetValue(element, kind, &value)) {
            TVX_LOG_ERROR("Could not deserialize a number (%@) in a number array", element);
            TVXSetMalformedDocumentError(error);
            return false;
        }
        if (i < capacity) destination[i] = value;
        ++i;
    }
    return true;
}

// The property list of one value of a mixed container, or null when it has none.
KsValue propertyListOf(RfTypeRef value, const KsDictionary* options, TVXLibraryRef library) {
    if (!value) return {};
    // The protocol is asked first, so a type with its own serialisation table uses it even if it
    // could also be handled by one of the cases below.
    if (TVXTypeConformsToProtocol(RfGetTypeID(value), kTVXProtocolSerializable))
        return TVXCopyPropertyList(value, library, options, nullptr);
    if (RfDictionaryRef dictionary = RfDictionaryCast(value))
        return TVXCreatePropertyListFromDictionary(dictionary, options, library);
    if (RfArrayRef array = RfArrayCast(value)) return TVXCreatePropertyListFromArray(array, options, library);
    // The cast to KsValueObject below rests on this list of types; a type may join it only if its
    // instances are KsValueObjects.
    RfTypeID type = RfGetTypeID(value);
    // Booleans are kept too: they are property-list values, and dropping them would lose them on
    // every save.
    if (type == RfNumberGetTypeID() || type == RfBooleanGetTypeID() || type == RfDataGetTypeID() ||
        type == RfStringGetTypeID() || type == RfDateGetTypeID())
        return static_cast<const KsValueObject*>(value)->value();
    return {};
}

}  // namespace

bool TVXSerializeFloatAsNumber(KsDictionary* dictionary, const char* key, float value) {
    if (!dictionary || !key) return false;
    dictionary->set(key, KsValue(value));
    return true;
}

bool TVXSerializeIndexAsNumber(KsDictionary* dictionary, const char* key, RfIndex value) {
    if (!dictionary || !key) return false;
    dictionary->set(key, KsValue(static_cast<int64_t>(value), KsNumberType::SInt64));
    return true;
}

float TVXDictionaryFloatValueForKey(const KsDictionary* dictionary, const char* key, float defaultValue) {
    const KsValue* v = dictionary && key ? dictionary->find(key) : nullptr;
    if (!v || !v->isNumber()) return defaultValue;
    float value;
    RfNumberValueGetValue(*v, kRfNumberFloat32Type, &value);
    return value;
}

// Numbers are not taken for booleans: an entry that holds the number 1 gives the default, not
// true.
bool TVXDictionaryBooleanValueForKey(const KsDictionary* dictionary, const char* key, bool defaultValue) {
    const KsValue* v = dictionary && key ? dictionary->find(key) : nullptr;
    if (!v || !v->isBool()) return defaultValue;
    return v->boolValue();
}

bool TVXInitTVXFloatArrayWithPropertyList(const KsValue* propertyList, TVXFloat* destination, size_t capacity,
                                          Ref<KsError>* error) {
    return readNumberArray(propertyList, destination, capacity, kRfNumberDoubleType, error);
}

bool TVXInitFloatArrayWithPropertyList(const KsValue* propertyList, float* destination, size_t capacity,
                                       Ref<KsError>* error) {
    return readNumberArray(propertyList, destination, capacity, kRfNumberFloat32Type, error);
}

bool TVXReadTVXFloatArray(const KsValue* propertyList, TVXFloat* destination, size_t count) {
    const KsArray* array = propertyList ? propertyList->getIfArray() : nullptr;
    if (!array || !destination || array->size() < count) return false;
    // Values are gathered here and copied once all have converted, which keeps the destination
    // unchanged on failure. The size check above comes first, so `count` cannot exceed the array's
    // length when this is allocated.
    std::vector<TVXFloat> values(count);
    for (size_t i = 0; i < count; ++i)
        if (!RfNumberValueGetValue((*array)[i], kRfNumberDoubleType, &values[i])) return false;
    std::copy(values.begin(), values.end(), destination);
    return true;
}

// A null buffer gives an empty array here, whereas the 32-bit float version below gives a null
// value. Callers that tell "no data" from "no elements" must know which one they use.
KsValue TVXCreatePropertyListFromTVXFloatBuffer(const TVXFloat* values, size_t count) {
    KsArray array;
    array.reserve(count);
    for (size_t i = 0; values && i < count; ++i) array.push_back(KsValue(static_cast<float>(values[i])));
    return array;
}

KsValue TVXCreatePropertyListFromFloatBuffer(const float* values, size_t count) {
    if (!values) return {};
    KsArray array;
    array.reserve(count);
    for (size_t i = 0; i < count; ++i) array.push_back(KsValue(values[i]));
    return array;
}

// Each element takes 4 bytes in the data whatever the size of TVXFloat, so 3 values give 12 bytes.
// With a null buffer the conversion is skipped but the data still has its full length.
KsValue TVXCreateSerializedDataFromTVXFloatBuffer(const TVXFloat* values, size_t count) {
    KsBytes bytes(count * 4);
    if (values)
        TVXConvertToPlatformIndependentData(values, bytes.data(), count * sizeof(TVXFloat), bytes.size(),
                                            kTVXBaseTypeTVXFloat, 1, static_cast<long>(count), sizeof(TVXFloat), 4);
    return KsValue::data(std::move(bytes));
}

void TVXInitTVXFloatArrayWithSerializedData(const KsValue* data, size_t count, TVXFloat* destination) {
    const KsBytes* bytes = data ? data->getIfData() : nullptr;
    if (!bytes || !destination) return;
    // Whole floats only: 10 bytes hold 2 of them and the last 2 bytes are ignored. If `count` is
    // 5, the destination's elements 2 to 4 keep what they held, and the caller is not told.
    size_t n = std::min(count, bytes->size() / 4);
    TVXConvertFromPlatformIndependentData(bytes->data(), destination, n * 4, n * sizeof(TVXFloat), kTVXBaseTypeTVXFloat,
                                          1, static_cast<long>(n), 4, sizeof(TVXFloat));
}

// `options` and `library` are passed unchanged to every nested value. The recursion follows the
// containers' contents, so a container must not hold itself, directly or through another.
KsValue TVXCreatePropertyListFromDictionary(RfDictionaryRef dictionary, const KsDictionary* options,
                                            TVXLibraryRef library) {
    KsDictionary result;
    if (dictionary) {
        dictionary->forEach([&](const void* key, const void* value) {
            const std::string* text = RfStringGetText(static_cast<RfTypeRef>(key));
            if (!text) return;
            KsValue converted = propertyListOf(static_cast<RfTypeRef>(value), options, library);
            // A null result means the value has no property-list form, so its key is left out
            // instead of being stored with a null.
            if (!converted.isNull()) result.set(*text, std::move(converted));
        });
    }
    return result;
}

KsValue TVXCreatePropertyListFromArray(RfArrayRef array, const KsDictionary* options, TVXLibraryRef library) {
    KsArray result;
    for (RfIndex i = 0, n = RfArrayGetCount(array); i < n; ++i) {
        KsValue converted = propertyListOf(RfArrayGetObjectAtIndex(array, i), options, library);
        if (!converted.isNull()) result.push_back(std::move(converted));
    }
    return result;
}
