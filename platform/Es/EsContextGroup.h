#pragma once
// A context group: one script heap with its limits. The heap refuses allocations beyond its byte
// limit (the script sees an error), and every entry from native code (an evaluation or a call)
// runs under the time budget: the engine checks the deadline as it executes and stops the script
// with "Script execution time limit exceeded". Nested entries (a callback calling back into the
// script) share the outermost entry's deadline. A group is entered by one thread at a time; the
// caller serialises (the kernel mutex of the image kernels).

#include <chrono>
#include <cstddef>
#include <memory>

namespace detail {
struct EsGroupState;
}

class EsContextGroup {
public:
    static constexpr size_t kDefaultHeapLimit = 64u << 20;
    static constexpr std::chrono::milliseconds kDefaultTimeBudget{250};

    static std::shared_ptr<EsContextGroup> create(size_t heapLimitBytes = kDefaultHeapLimit);
    ~EsContextGroup();
    EsContextGroup(const EsContextGroup&) = delete;
    EsContextGroup& operator=(const EsContextGroup&) = delete;

    // The time an entry from native code may run; zero or less: no limit.
    void setTimeBudget(std::chrono::nanoseconds budget);
    std::chrono::nanoseconds timeBudget() const;
    size_t heapLimit() const;
    size_t heapBytesInUse() const;

    void collectGarbage();
    // Memory held outside the heap on behalf of script objects: counted, nothing more.
    void reportExtraMemoryCost(size_t bytes);
    size_t extraMemoryReported() const;

    const std::shared_ptr<detail::EsGroupState>& state() const { return state_; }

private:
    EsContextGroup() = default;
    std::shared_ptr<detail::EsGroupState> state_;
};
