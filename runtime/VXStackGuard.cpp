#include "runtime/VXStackGuardPrivate.h"

#include <pthread.h>

#include <cstdint>

namespace {

constexpr uintptr_t kStackReserve = 256 * 1024;

uintptr_t stackFloor() {
    thread_local const uintptr_t floor = [] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return uintptr_t(0);
        void* low = nullptr;
        size_t size = 0;
        int rc = pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_destroy(&attr);
        return rc == 0 ? reinterpret_cast<uintptr_t>(low) + kStackReserve : uintptr_t(0);
    }();
    return floor;
}

}  // namespace

bool VXStackIsNearlyExhausted() {
    char here;
    return reinterpret_cast<uintptr_t>(&here) < stackFloor();
}
