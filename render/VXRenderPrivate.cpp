#include "render/VXRenderPrivate.h"

namespace detail {

std::recursive_mutex& globalLock() {
    static std::recursive_mutex* lock = new std::recursive_mutex;  // lives for the process
    return *lock;
}

}  // namespace detail
