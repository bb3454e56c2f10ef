#pragma once
// Threads: detached workers with a name and a scheduling priority, the main-thread test,
// thread names, and thread-specific slots whose values are destroyed when their thread ends.

#include <pthread.h>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "platform/Ks/core/KsBase.h"

enum class KsThreadPriority {
    Normal,
    Low,     // nice 10
    Lowest,  // the idle scheduling class (nice 19 where it cannot be had)
};

class KsThread {
public:
    // Called with the exception that ended a thread's body.
    using ExceptionHandler = std::function<void(const std::exception_ptr&)>;

    // Starts a detached thread running `body` with that name and priority. An exception leaving
    // `body` goes to `onException` when one is given; otherwise it is swallowed, so a worker never
    // ends the process. Answers false when no thread could be started.
    static bool detach(std::string name, KsThreadPriority priority, std::function<void()> body,
                       ExceptionHandler onException = nullptr);

    // The initial thread of the process.
    static bool isMainThread();
    // The kernel's thread id of the calling thread.
    static long currentThreadID();

    // The calling thread's name (at most 15 bytes reach the kernel).
    static void setCurrentName(const std::string& name);
    static std::string currentName();

    // Changes the calling thread's scheduling priority. Answers false when the system refused.
    static bool setCurrentPriority(KsThreadPriority priority);
    // The calling thread's nice value.
    static int currentNiceValue();
};

// A thread-specific slot: each thread sees its own value, made on first use and destroyed when that
// thread ends. Slots are meant to live as long as the process (function-local statics): destroying
// a slot destroys only the calling thread's value.
template <class T>
class KsThreadSpecific {
public:
    KsThreadSpecific() {
        pthread_key_create(&key_, [](void* p) { delete static_cast<T*>(p); });
    }
    ~KsThreadSpecific() {
        delete static_cast<T*>(pthread_getspecific(key_));
        pthread_setspecific(key_, nullptr);
        pthread_key_delete(key_);
    }
    KsThreadSpecific(const KsThreadSpecific&) = delete;
    KsThreadSpecific& operator=(const KsThreadSpecific&) = delete;

    // The calling thread's value, default-constructed on first use.
    T& get() {
        T* p = static_cast<T*>(pthread_getspecific(key_));
        if (!p) {
            p = new T();
            pthread_setspecific(key_, p);
        }
        return *p;
    }
    // The calling thread's value, or null when it has none yet.
    T* getIfPresent() const { return static_cast<T*>(pthread_getspecific(key_)); }
    // Replaces the calling thread's value (destroying the old one).
    void set(T value) {
        T* p = static_cast<T*>(pthread_getspecific(key_));
        if (p) {
            *p = std::move(value);
        } else {
            pthread_setspecific(key_, new T(std::move(value)));
        }
    }
    // Destroys the calling thread's value now.
    void reset() {
        delete static_cast<T*>(pthread_getspecific(key_));
        pthread_setspecific(key_, nullptr);
    }

private:
    pthread_key_t key_{};
};
