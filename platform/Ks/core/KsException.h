/*
 * Carries a name, a reason and optional user info through the standard exception interface.
 * Callers either construct an exception themselves or use raise, which formats the reason first.
 */
#pragma once
// Exceptions raised for programming errors, with the platform's names.

#include <exception>
#include <string>

#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsValue.h"

VX_EXPORT extern const char* const KsGenericException;
VX_EXPORT extern const char* const KsInternalInconsistencyException;
VX_EXPORT extern const char* const KsInvalidArgumentException;
VX_EXPORT extern const char* const KsInvalidArchiveOperationException;
VX_EXPORT extern const char* const KsMallocException;
VX_EXPORT extern const char* const KsUndefinedKeyExceptionName;

class VX_EXPORT KsException : public std::exception {
public:
    KsException(std::string name, std::string reason, KsDictionary userInfo = {});
    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    const KsDictionary& userInfo() const { return userInfo_; }
    // "name: reason".
    const char* what() const noexcept override { return what_.c_str(); }

    // Throws a plain KsException whatever the name, so a handler for KsUndefinedKeyException does
    // not catch it. The reason is a format even without arguments: a literal percent sign must be
    // written "%%".
    template <class... Args>
    [[noreturn]] static void raise(const std::string& name, std::string_view format, const Args&... args) {
        throw KsException(name, KsFormat(format, args...));
    }

private:
    std::string name_;
    std::string reason_;
    KsDictionary userInfo_;
    // Built once in the constructor, so that what() can be noexcept and its pointer lasts as long
    // as the exception is unchanged.
    std::string what_;
};

// Raised by key-value coding for a key a class does not have.
class VX_EXPORT KsUndefinedKeyException : public KsException {
public:
    KsUndefinedKeyException(std::string reason, KsDictionary userInfo = {})
        : KsException(KsUndefinedKeyExceptionName, std::move(reason), std::move(userInfo)) {}
};
