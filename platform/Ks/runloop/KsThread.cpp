/*
 * Names, prioritises and starts threads through Linux and pthread calls. detach() starts a thread
 * that first applies its own name and priority, using the setters that act on the calling thread,
 * and then runs the body. The kernel thread id ties the rest together: it identifies the main
 * thread and is the target for nice values.
 */
#include "platform/Ks/runloop/KsThread.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <thread>

long KsThread::currentThreadID() { return static_cast<long>(syscall(SYS_gettid)); }

bool KsThread::isMainThread() { return currentThreadID() == static_cast<long>(getpid()); }

void KsThread::setCurrentName(const std::string& name) {
    // The kernel keeps 15 bytes and a terminator.
    std::string shortName = name.substr(0, 15);
    pthread_setname_np(pthread_self(), shortName.c_str());
}

std::string KsThread::currentName() {
    char buffer[16] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
    return buffer;
}

bool KsThread::setCurrentPriority(KsThreadPriority priority) {
    // On Linux a nice value set with the thread id affects that thread only.
    const id_t tid = static_cast<id_t>(currentThreadID());
    switch (priority) {
        case KsThreadPriority::Normal: {
            sched_param param{};
            sched_setscheduler(0, SCHED_OTHER, &param);
            // Lowering the nice value again needs privileges; keep whatever the thread has then.
            return setpriority(PRIO_PROCESS, tid, 0) == 0 || getpriority(PRIO_PROCESS, tid) >= 0;
        }
        case KsThreadPriority::Low: return setpriority(PRIO_PROCESS, tid, 10) == 0;
        case KsThreadPriority::Lowest: {
            sched_param param{};
            // Either setting lowers the thread, so one success is enough for true.
            bool idle = sched_setscheduler(0, SCHED_IDLE, &param) == 0;
            bool nice = setpriority(PRIO_PROCESS, tid, 19) == 0;
            return idle || nice;
        }
    }
    return false;
}

int KsThread::currentNiceValue() {
    // A nice value of -1 is valid but is also the error result of getpriority(); with errno
    // cleared first, the two can be told apart.
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(currentThreadID()));
}

// False means that the thread could not be started. An exception from body is caught inside the
// thread, since one leaving a std::thread function ends the process; it goes to onException or,
// without a handler, is dropped.
bool KsThread::detach(std::string name, KsThreadPriority priority, std::function<void()> body,
                      ExceptionHandler onException) {
    try {
        std::thread thread(
            [name = std::move(name), priority, body = std::move(body), onException = std::move(onException)]() mutable {
                setCurrentName(name);
                if (priority != KsThreadPriority::Normal) setCurrentPriority(priority);
                try {
                    body();
                } catch (...) {
                    if (onException) {
                        try {
                            onException(std::current_exception());
                        } catch (...) {
                        }
                    }
                }
            });
        thread.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}
