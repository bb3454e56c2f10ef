#include "platform/Es/EsContextGroup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Es/EsEnginePrivate.h"

namespace {

// Every block carries its size in front, so that the heap's bytes in use can be capped.
constexpr size_t kHeader = alignof(std::max_align_t);

// Native work (a built-in turning megabytes into text) runs no instructions the interrupt counter
// sees, but it allocates: past the deadline allocations fail, which stops the script with the
// time-limit error. The clock is read for every large block and every 256th small one.
bool pastDeadline(detail::EsGroupState* state, size_t size) {
    if (!state->armed) return false;
    if (size < 4096 && (++state->allocationsUnchecked & 255u) != 0) return false;
    return EsExecTimeoutCheck(state) != 0;
}

void* heapAlloc(void* udata, duk_size_t size) {
    auto* state = static_cast<detail::EsGroupState*>(udata);
    if (size == 0) {
        return nullptr;
    }
    if (size > state->limit || state->inUse + size > state->limit || pastDeadline(state, size)) {
        return nullptr;  // the engine collects garbage and retries, then raises an error
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, &size, sizeof(size));
    state->inUse += size;
    return block + kHeader;
}

void heapFree(void* udata, void* ptr) {
    if (ptr == nullptr) {
        return;
    }
    auto* state = static_cast<detail::EsGroupState*>(udata);
    auto* block = static_cast<unsigned char*>(ptr) - kHeader;
    size_t size = 0;
    std::memcpy(&size, block, sizeof(size));
    state->inUse -= size;
    std::free(block);
}

void* heapRealloc(void* udata, void* ptr, duk_size_t size) {
    if (ptr == nullptr) {
        return heapAlloc(udata, size);
    }
    if (size == 0) {
        heapFree(udata, ptr);
        return nullptr;
    }
    auto* state = static_cast<detail::EsGroupState*>(udata);
    auto* block = static_cast<unsigned char*>(ptr) - kHeader;
    size_t old = 0;
    std::memcpy(&old, block, sizeof(old));
    if (size > old &&
        (size > state->limit || state->inUse - old + size > state->limit || pastDeadline(state, size - old))) {
        return nullptr;
    }
    auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
    if (grown == nullptr) {
        return nullptr;
    }
    std::memcpy(grown, &size, sizeof(size));
    state->inUse = state->inUse - old + size;
    return grown + kHeader;
}

// Errors the engine cannot raise into a script (an internal failure) end the process, as the
// engine cannot continue after them.
void heapFatal(void*, const char* message) {
    std::fprintf(stderr, "script engine: fatal error: %s\n", message != nullptr ? message : "");
    std::abort();
}

}  // namespace

std::shared_ptr<EsContextGroup> EsContextGroup::create(size_t heapLimitBytes) {
    auto state = std::make_shared<detail::EsGroupState>();
    state->limit = heapLimitBytes;
    state->budget = kDefaultTimeBudget;
    state->heap = duk_create_heap(heapAlloc, heapRealloc, heapFree, state.get(), heapFatal);
    if (state->heap == nullptr) {
        return nullptr;
    }
    duk_context* ctx = state->heap;
    duk_push_heap_stash(ctx);
    duk_push_object(ctx);
    duk_put_prop_string(ctx, -2, "refs");
    duk_push_object(ctx);
    duk_put_prop_string(ctx, -2, "handlers");
    duk_pop(ctx);
    std::shared_ptr<EsContextGroup> group(new EsContextGroup());
    group->state_ = std::move(state);
    return group;
}

EsContextGroup::~EsContextGroup() = default;

void EsContextGroup::setTimeBudget(std::chrono::nanoseconds budget) { state_->budget = budget; }
std::chrono::nanoseconds EsContextGroup::timeBudget() const { return state_->budget; }
size_t EsContextGroup::heapLimit() const { return state_->limit; }
size_t EsContextGroup::heapBytesInUse() const { return state_->inUse; }

void EsContextGroup::collectGarbage() {
    duk_context* ctx = state_->ctx();
    // Twice: the first pass runs finalisers, the second frees what they let go.
    duk_gc(ctx, 0);
    duk_gc(ctx, 0);
}

void EsContextGroup::reportExtraMemoryCost(size_t bytes) { state_->extra += bytes; }
size_t EsContextGroup::extraMemoryReported() const { return state_->extra; }
