#pragma once
// Objects that die on another thread: the last reference is dropped on a worker thread, which has
// ended (and run every finaliser and the observers they notify) when the call returns.

#include <functional>
#include <thread>
#include <utility>

#include "platform/Ks/core/KsObject.h"

namespace vxtest {

// Runs `work` on a new thread and waits for it; answers that thread's id.
inline std::thread::id runOnWorkerThread(const std::function<void()>& work) {
    std::thread::id id;
    std::thread worker([&] {
        id = std::this_thread::get_id();
        work();
    });
    worker.join();
    return id;
}

// Drops `object` (the caller's reference, taken over) on a worker thread; answers its id.
template <class T>
std::thread::id releaseOnWorkerThread(Ref<T>&& object) {
    Ref<T> moved = std::move(object);
    return runOnWorkerThread([&] { moved = nullptr; });
}

}  // namespace vxtest
