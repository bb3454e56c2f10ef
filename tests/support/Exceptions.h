#pragma once
// The reason of the exception a call raises.
#include <string>

#include "platform/Ks/core/KsException.h"

namespace vxtest {

// The reason of the KsException that `f` raises, or "(nothing raised)"; stores the exception's
// name in `name` when given.
template <class F>
std::string reasonOf(F&& f, std::string* name = nullptr) {
    try {
        f();
    } catch (const KsException& e) {
        if (name) *name = e.name();
        return e.reason();
    }
    return "(nothing raised)";
}

}  // namespace vxtest

using vxtest::reasonOf;
