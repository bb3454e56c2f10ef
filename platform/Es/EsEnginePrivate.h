#pragma once
// The engine behind the Es classes: the state of a context group (the heap, its limits, the entries
// from native code) and the helpers that move values between the engine's stack and EsValue.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "duktape.h"
#include "platform/Es/EsClass.h"
#include "platform/Es/EsValue.h"

class EsContext;

namespace detail {

struct EsGroupState : std::enable_shared_from_this<EsGroupState> {
    ~EsGroupState();

    duk_context* heap = nullptr;
    size_t limit = 0;
    size_t inUse = 0;
    size_t extra = 0;
    std::chrono::nanoseconds budget{0};
    std::chrono::steady_clock::time_point deadline{};
    bool armed = false;
    // Allocations since the deadline was last read by the allocator.
    unsigned allocationsUnchecked = 0;
    int depth = 0;
    uint32_t nextRef = 0;
    // The contexts alive, in creation order, and the entries running now (innermost last): the
    // context entered and the engine thread that runs.
    std::vector<EsContext*> live;
    std::vector<std::pair<EsContext*, duk_context*>> active;

    // The thread operations run on now, and the context callbacks see.
    duk_context* ctx() const;
    EsContext* context() const;
};

// The native data of an object made from a script class, kept under a hidden key of the object
// (of the proxy's target) and freed by the target's finaliser.
inline constexpr const char* kEsNativeKey = DUK_HIDDEN_SYMBOL("EsNative");
struct EsNativeBox {
    const EsClass* cls = nullptr;
    std::shared_ptr<void> data;
};

struct EsRef {
    std::weak_ptr<EsGroupState> group;
    uint32_t id = 0;
    ~EsRef();
};

// An entry from native code or into a callback: arms the deadline at the outermost one.
class EsEntry {
public:
    EsEntry(EsGroupState& state, EsContext* context, duk_context* thread);
    ~EsEntry();
    EsEntry(const EsEntry&) = delete;
    EsEntry& operator=(const EsEntry&) = delete;

private:
    EsGroupState& state_;
};

EsGroupState* esStateOf(duk_context* ctx);
void esPush(duk_context* ctx, const EsValue& value);
EsValue esValueAt(EsGroupState& state, duk_context* ctx, duk_idx_t index);
// The exception at `index`; an Error gets the engine's line as its "line" when it has none.
EsValue esExceptionAt(EsGroupState& state, duk_context* ctx, duk_idx_t index);
// Runs `body` protected on `ctx`; the body leaves one value on the stack, which becomes `*result`.
// On an error the exception goes to `*exception` (when given) and the answer is false.
bool esProtect(EsGroupState& state, duk_context* ctx, const std::function<void(duk_context*)>& body, EsValue* result,
               EsValue* exception);
// Runs `body` protected with the `nargs` values on top of the stack, which it consumes; leaves
// nothing. The body shares the caller's stack frame: it reaches those values from the top (-1 is
// the last). False when the body raised (or no stack was left).
bool esSafely(duk_context* ctx, duk_idx_t nargs, const std::function<void(duk_context*)>& body);
// Builds an object reference to the value of `ref` (for EsObject and EsValue).
EsObject esObjectFromRef(std::shared_ptr<EsRef> ref);
std::shared_ptr<EsRef> esRefOf(const EsObject& object);
std::shared_ptr<EsRef> esRefOf(const EsValue& value);

}  // namespace detail
