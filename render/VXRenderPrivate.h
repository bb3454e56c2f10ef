#pragma once
// Helpers shared by the rendering layer and the cache.

#include <mutex>

#include "graph/VXMD5.h"
#include "platform/Ks/KsClock.h"

namespace detail {

// The process-wide recursive lock that guards lazily made shared objects.
std::recursive_mutex& globalLock();

}  // namespace detail
