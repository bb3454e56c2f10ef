#pragma once
// The reason of the exception a call raises.
#include <string>

#include "platform/Ks/core/KsException.h"

namespace vxtest {

// What reasonOf answers when `f` raises nothing.
inline constexpr const char* kNothingRaised = "(nothing raised)";

// The reason of the KsException that `f` raises, or kNothingRaised; stores the exception's name
// in `name` when given.
template <class F>
std::string reasonOf(F&& f, std::string* name = nullptr) {
    try {
        f();
    } catch (const KsException& e) {
        if (name) *name = e.name();
        return e.reason();
    }
    return kNothingRaised;
}

}  // namespace vxtest

using vxtest::reasonOf;
