#pragma once
// Temporary stand-ins for facilities that other branches are building; removed when they land.
#include <string>
#include <string_view>

#include "platform/Ks/KsException.h"
#include "platform/Ks/KsFormat.h"
#include "platform/Ks/KsObject.h"

template <class... Args>
[[noreturn]] void GFThrowException(const KsObject* receiver, const char* selector, const char* name,
                                   std::string_view format, const Args&... args) {
    std::string message = KsFormat(format, args...);
    throw KsException(name, KsFormat("%c[%s %s]: %@", '-', receiver->className().c_str(), selector, message));
}
template <class... Args>
[[noreturn]] void GFThrowException(const KsClass* receiver, const char* selector, const char* name,
                                   std::string_view format, const Args&... args) {
    std::string message = KsFormat(format, args...);
    throw KsException(name, KsFormat("%c[%s %s]: %@", '+', receiver->name().c_str(), selector, message));
}
