#pragma once
// Small utilities of the engine: its errors, relative paths between URLs, C strings, the keys of a
// dictionary, powers of two and version numbers.

#include <cstdint>
#include <string>

#include "platform/Ks/core/KsError.h"
#include "platform/Ks/url/KsURL.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfDictionary.h"
#include "platform/Rf/RfValue.h"

// "VXKMV_KitErrorDomain".
extern const char* const kTVXKemovaErrorDomain;

// An error of the engine's domain whose user information holds the localized description and the
// localized recovery suggestion.
Ref<KsError> TVXErrorCreate(int64_t code, const std::string& description, const std::string& recoverySuggestion);
// The error every reader of scene documents reports: code −5, "Could not load the scene", and the
// recovery text of a document (or, with the flag, of a COLLADA file), both through the host
// application's localised strings.
Ref<KsError> TVXSceneSourceCreateMalformedDocumentError(bool collada);
// Stores a new malformed-document error in `*error` when `error` is given and still empty.
void TVXSetMalformedDocumentError(Ref<KsError>* error);

// The relative path from the reference URL, taken as a folder, to the target URL: "../" for every
// component climbed, then the rest of the target's path. Paths compare by whole components. Logs
// "TVXCopyRelativePathBetweenURLs , referenceURL and targetURL does not share common root path"
// and answers the climbing so far when no common folder is found.
Ref<RfString> TVXCopyRelativePathBetweenURLs(const KsURL* referenceURL, const KsURL* targetURL);

// The string in ASCII, every character without an ASCII form a blank, zero-terminated in a buffer
// the caller frees with TVXFree; null, with "Conversion to C string failed", when no character
// converts (the empty string too).
char* TVXCreateCStringFromString(RfTypeRef string);

// The dictionary's keys in its enumeration order, in an array with the given callbacks.
Ref<RfArray> TVXArrayCreateWithKeysOfDictionary(RfDictionaryRef dictionary, const RfArrayCallBacks* callBacks);

// The smallest power of two that is at least n, and at least 1 (n up to 2^30).
int32_t TVXMakePowerOfTwo(int32_t n);

// The sum of component k of the dot-separated text times 100^−k ("1.2.3" is 1.0203); a component
// that does not start with digits counts 0. Null gives 0, with the warning "TVXParseVersionNumber
// - No version found".
double TVXParseVersionNumber(const std::string* version);
