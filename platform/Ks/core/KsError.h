#pragma once
// Run-time failures reported to the caller: a domain, a code and a user-info dictionary that
// carries the human-readable texts. Programming errors raise KsException instead.

#include <cstdint>
#include <string>

#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

VX_EXPORT extern const char* const KsErrorDomain;
VX_EXPORT extern const char* const KsPOSIXErrorDomain;

VX_EXPORT extern const char* const KsLocalizedDescriptionKey;
VX_EXPORT extern const char* const KsLocalizedFailureReasonErrorKey;
VX_EXPORT extern const char* const KsLocalizedRecoverySuggestionErrorKey;
VX_EXPORT extern const char* const KsURLErrorKey;
VX_EXPORT extern const char* const KsUnderlyingErrorKey;

// Codes of the general domain.
enum : int64_t {
    KsFileReadUnknownError = 256,
    KsFileReadCorruptFileError = 259,
    // A value that the chosen property-list format cannot hold.
    KsPropertyListWriteInvalidError = 1024,
    // An archive that is malformed or names a class the decoder does not allow.
    KsCoderReadCorruptError = 1025,
};

class VX_EXPORT KsError : public KsObject {
    KS_DECLARE_CLASS(KsError)
public:
    KsError(std::string domain, int64_t code, KsDictionary userInfo = {});
    // An error whose user info holds only a description.
    static Ref<KsError> make(std::string domain, int64_t code, std::string description);

    const std::string& domain() const { return domain_; }
    int64_t code() const { return code_; }
    const KsDictionary& userInfo() const { return userInfo_; }

    // The description from the user info, or a generic text naming domain and code.
    std::string localizedDescription() const;
    std::string localizedFailureReason() const;
    std::string localizedRecoverySuggestion() const;
    // The error this one wraps, when the user info holds one.
    KsError* underlyingError() const;

    bool isEqual(const KsObject* other) const override;
    size_t hash() const override;
    // The localized description, so that "%@" of an error prints its message.
    std::string description() const override { return localizedDescription(); }

private:
    std::string domain_;
    int64_t code_;
    KsDictionary userInfo_;
};

// Stores a new error with that description in `*out` when `out` is not null.
VX_EXPORT void ksSetError(Ref<KsError>* out, std::string domain, int64_t code, std::string description);
