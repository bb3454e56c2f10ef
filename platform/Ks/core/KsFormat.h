#pragma once
// printf-style formatting with "%@" (the description of a value or object; null prints "(null)").
// Arguments are checked at run time: a conversion that does not fit its argument, or a missing
// argument, prints "<bad %x>" instead of reading garbage, so formats read from files are safe.
//
// Conversions: %@ %s %c %d %i %u %ld %lu %lld %llu %zu %x %X %o %p %e %E %f %F %g %G %a %%, with
// flags (-+ #0), width and precision (numbers or *).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Ks/core/KsValue.h"

class VX_EXPORT KsFormatArg {
public:
    enum class Kind : uint8_t { Signed, Unsigned, Real, CString, Pointer, Value, Object };

    KsFormatArg(char v) : kind_(Kind::Signed), i_(v) {}
    KsFormatArg(signed char v) : kind_(Kind::Signed), i_(v) {}
    KsFormatArg(unsigned char v) : kind_(Kind::Unsigned), u_(v) {}
    KsFormatArg(short v) : kind_(Kind::Signed), i_(v) {}
    KsFormatArg(unsigned short v) : kind_(Kind::Unsigned), u_(v) {}
    KsFormatArg(int v) : kind_(Kind::Signed), i_(v) {}
    KsFormatArg(unsigned v) : kind_(Kind::Unsigned), u_(v) {}
    KsFormatArg(long v) : kind_(Kind::Signed), i_(v) {}
    KsFormatArg(unsigned long v) : kind_(Kind::Unsigned), u_(v) {}
    KsFormatArg(long long v) : kind_(Kind::Signed), i_(v) {}
    KsFormatArg(unsigned long long v) : kind_(Kind::Unsigned), u_(v) {}
    KsFormatArg(bool v) : kind_(Kind::Signed), i_(v ? 1 : 0) {}
    KsFormatArg(float v) : kind_(Kind::Real), d_(v) {}
    KsFormatArg(double v) : kind_(Kind::Real), d_(v) {}
    KsFormatArg(const char* s) : kind_(Kind::CString), s_(s) {}
    KsFormatArg(char* s) : kind_(Kind::CString), s_(s) {}
    KsFormatArg(const std::string& s) : kind_(Kind::Value), v_(s) {}
    KsFormatArg(std::string_view s) : kind_(Kind::Value), v_(s) {}
    KsFormatArg(const KsValue& v) : kind_(Kind::Value), v_(v) {}
    KsFormatArg(const KsArray& v) : kind_(Kind::Value), v_(v) {}
    KsFormatArg(const KsDictionary& v) : kind_(Kind::Value), v_(v) {}
    KsFormatArg(const KsObject* o) : kind_(Kind::Object), o_(o) {}
    template <class T, class = std::enable_if_t<std::is_base_of_v<KsObject, T>>>
    KsFormatArg(const T* o) : kind_(Kind::Object), o_(o) {}
    template <class T, class = std::enable_if_t<std::is_base_of_v<KsObject, T>>>
    KsFormatArg(const Ref<T>& o) : kind_(Kind::Object), o_(o.get()) {}
    KsFormatArg(const void* p) : kind_(Kind::Pointer), p_(p) {}
    KsFormatArg(std::nullptr_t) : kind_(Kind::Pointer), p_(nullptr) {}

    Kind kind() const { return kind_; }
    int64_t signedValue() const { return i_; }
    uint64_t unsignedValue() const { return u_; }
    double realValue() const { return d_; }
    const char* cString() const { return s_; }
    const void* pointerValue() const { return p_; }
    const KsValue& value() const { return v_; }
    const KsObject* object() const { return o_; }

private:
    Kind kind_;
    union {
        int64_t i_;
        uint64_t u_;
        double d_;
        const char* s_;
        const void* p_;
        const KsObject* o_;
    };
    KsValue v_;
};

// Formats `format` with the arguments.
VX_EXPORT std::string KsFormatArgs(std::string_view format, const KsFormatArg* args, size_t count);

template <class... Args>
std::string KsFormat(std::string_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return KsFormatArgs(format, nullptr, 0);
    } else {
        const KsFormatArg list[] = {KsFormatArg(args)...};
        return KsFormatArgs(format, list, sizeof...(Args));
    }
}

// The text "%@" prints for an argument (descriptions; "(null)" for null).
VX_EXPORT std::string KsDescribe(const KsFormatArg& arg);
