/*
 * Defines the exception names and composes the message that what() returns.
 */
#include "platform/Ks/core/KsException.h"

const char* const KsGenericException = "KsGenericException";
const char* const KsInternalInconsistencyException = "KsInternalInconsistencyException";
const char* const KsInvalidArgumentException = "KsInvalidArgumentException";
const char* const KsInvalidArchiveOperationException = "KsInvalidArchiveOperationException";
const char* const KsMallocException = "KsMallocException";
// The text lacks the "Name" ending of the constant.
const char* const KsUndefinedKeyExceptionName = "KsUndefinedKeyException";

KsException::KsException(std::string name, std::string reason, KsDictionary userInfo)
    : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)) {
    // Reads the members, because the parameters have already been moved from.
    what_ = name_ + ": " + reason_;
}
