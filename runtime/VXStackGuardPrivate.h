#pragma once
// The recursive pull through the execution entries, for the patches a pull plan cannot lay out,
// goes one level per linked patch. A graph deep enough to exhaust the running thread's stack (a
// hostile or runaway file) must fail cleanly instead of crashing the host: the pull asks this
// before going one level deeper.

#include <cstdint>

// The lowest address the calling thread's walks may reach (its stack's end plus a reserve),
// worked out on the thread's first question.
uintptr_t VXStackFloor();
inline thread_local uintptr_t tVXStackFloor = 0;

// True when less than a safety reserve of the calling thread's stack is left.
inline bool VXStackIsNearlyExhausted() {
    uintptr_t floor = tVXStackFloor;
    if (!floor) [[unlikely]]
        floor = VXStackFloor();
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < floor;
}
