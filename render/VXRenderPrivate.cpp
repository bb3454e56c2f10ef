#include "render/VXRenderPrivate.h"

namespace vx_detail {

std::recursive_mutex& globalLock() {
    static std::recursive_mutex* lock = new std::recursive_mutex;  // lives for the process
    return *lock;
}

}  // namespace vx_detail
