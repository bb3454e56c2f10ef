#include "runtime/VXStackGuardPrivate.h"

#include <pthread.h>

#include <cstdint>

namespace {

constexpr uintptr_t kStackReserve = 256 * 1024;

}  // namespace

uintptr_t VXStackFloor() {
    uintptr_t floor = 1;  // a stack that cannot be measured is never reported exhausted
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* low = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0) floor = reinterpret_cast<uintptr_t>(low) + kStackReserve;
        pthread_attr_destroy(&attr);
    }
    tVXStackFloor = floor;
    return floor;
}
