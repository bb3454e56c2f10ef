/*
 * Builds errors and reads their texts back out of the user-info dictionary under the keys defined
 * here. The accessors look the keys up on each call, so a missing entry falls back to a default
 * and is not a failure.
 */
#include "platform/Ks/core/KsError.h"

const char* const KsErrorDomain = "KsErrorDomain";
const char* const KsPOSIXErrorDomain = "KsPOSIXErrorDomain";

const char* const KsLocalizedDescriptionKey = "KsLocalizedDescription";
const char* const KsLocalizedFailureReasonErrorKey = "KsLocalizedFailureReason";
const char* const KsLocalizedRecoverySuggestionErrorKey = "KsLocalizedRecoverySuggestion";
const char* const KsURLErrorKey = "KsURL";
const char* const KsUnderlyingErrorKey = "KsUnderlyingError";

KS_DEFINE_CLASS(KsError, KsObject, nullptr)

KsError::KsError(std::string domain, int64_t code, KsDictionary userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

Ref<KsError> KsError::make(std::string domain, int64_t code, std::string description) {
    KsDictionary info;
    info.set(KsLocalizedDescriptionKey, KsValue(std::move(description)));
    return makeRef<KsError>(std::move(domain), code, std::move(info));
}

std::string KsError::localizedDescription() const {
    // Without a string under this key, domain "KsErrorDomain" and code 256 give "The operation
    // could not be completed. (KsErrorDomain error 256.)".
    if (const std::string* s = userInfo_.findString(KsLocalizedDescriptionKey)) return *s;
    return "The operation could not be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string KsError::localizedFailureReason() const {
    const std::string* s = userInfo_.findString(KsLocalizedFailureReasonErrorKey);
    return s ? *s : std::string();
}

std::string KsError::localizedRecoverySuggestion() const {
    const std::string* s = userInfo_.findString(KsLocalizedRecoverySuggestionErrorKey);
    return s ? *s : std::string();
}

KsError* KsError::underlyingError() const {
    const KsValue* v = userInfo_.find(KsUnderlyingErrorKey);
    // Null both when the entry is missing and when it holds something other than a KsError.
    return v ? v->getIfObject<KsError>() : nullptr;
}

bool KsError::isEqual(const KsObject* other) const {
    const KsError* o = ksCast<KsError>(other);
    return o && o->code_ == code_ && o->domain_ == domain_ && o->userInfo_ == userInfo_;
}

// The user info is left out, which still gives equal errors equal hashes; errors differing only
// there collide.
size_t KsError::hash() const { return std::hash<std::string>()(domain_) ^ static_cast<size_t>(code_); }

void ksSetError(Ref<KsError>* out, std::string domain, int64_t code, std::string description) {
    // Callers that pass null skip building the error altogether.
    if (out) *out = KsError::make(std::move(domain), code, std::move(description));
}
