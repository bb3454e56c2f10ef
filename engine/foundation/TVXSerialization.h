#pragma once
// Engine data as property lists (KsValue trees) and back: numbers in dictionaries, arrays of
// numbers, serialised float buffers, and dictionaries and arrays of mixed objects. Readers take
// the value they read (null when absent) and never trust its kind: a missing or mistyped entry
// answers the reader's default or fails with the malformed-document error, never a wrong value.

#include <cstddef>

#include "engine/foundation/TVXBaseTypes.h"
#include "engine/foundation/TVXProtocols.h"

// Stores a 32-bit float number, or a number of the signed index kind (64-bit); false for a null
// dictionary or key.
bool TVXSerializeFloatAsNumber(KsDictionary* dictionary, const char* key, float value);
bool TVXSerializeIndexAsNumber(KsDictionary* dictionary, const char* key, RfIndex value);
// The number under the key as a 32-bit float, or the boolean under it; the default when the
// dictionary is null, the key absent or the value of another kind.
float TVXDictionaryFloatValueForKey(const KsDictionary* dictionary, const char* key, float defaultValue);
bool TVXDictionaryBooleanValueForKey(const KsDictionary* dictionary, const char* key, bool defaultValue);

// Reads an array of numbers into `capacity` engine scalars or 32-bit floats. A null property list
// or destination, an element that is no number or a number that does not convert exactly fails
// (false) with its log line and the malformed-document error (stored in `error` when that is
// given and still empty). A property list that is no array reads nothing and answers true.
// Elements beyond the capacity are not written.
bool TVXInitTVXFloatArrayWithPropertyList(const KsValue* propertyList, TVXFloat* destination, size_t capacity,
                                          Ref<KsError>* error);
bool TVXInitFloatArrayWithPropertyList(const KsValue* propertyList, float* destination, size_t capacity,
                                       Ref<KsError>* error);
// The first `count` numbers of an array of at least that many, for readers of fixed-size values
// (vectors, matrices): false, leaving the destination unchanged, for anything else (a null or
// mistyped value, too few numbers, a number that does not convert exactly).
bool TVXReadTVXFloatArray(const KsValue* propertyList, TVXFloat* destination, size_t count);
// An array of 32-bit float numbers; for a null float buffer, null.
KsValue TVXCreatePropertyListFromTVXFloatBuffer(const TVXFloat* values, size_t count);
KsValue TVXCreatePropertyListFromFloatBuffer(const float* values, size_t count);
// `count` 32-bit floats, most significant byte first, and back (never more than the data holds).
KsValue TVXCreateSerializedDataFromTVXFloatBuffer(const TVXFloat* values, size_t count);
void TVXInitTVXFloatArrayWithSerializedData(const KsValue* data, size_t count, TVXFloat* destination);

// A dictionary or array of objects as a property list: objects of Serializable types through
// their tables, dictionaries and arrays recursively, numbers, booleans, data, strings and dates as
// they are; anything else is dropped (an array's later elements move up), as are entries whose key
// is no string. Note the argument order: options before library.
KsValue TVXCreatePropertyListFromDictionary(RfDictionaryRef dictionary, const KsDictionary* options,
                                            TVXLibraryRef library);
KsValue TVXCreatePropertyListFromArray(RfArrayRef array, const KsDictionary* options, TVXLibraryRef library);
