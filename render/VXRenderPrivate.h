#pragma once
// Helpers shared by the rendering layer and the cache.

#include <mutex>

#include "graph/VXMD5.h"
#include "platform/Ks/core/KsClock.h"

namespace detail {

// The process-wide recursive lock that guards lazily made shared objects.
std::recursive_mutex& globalLock();

// Logs a pending OpenGL error of the current context with `function`'s name; answers whether
// there was none.
bool checkGLError(const char* function);

}  // namespace detail
