// The engine helpers: group state, object references, protected calls and value conversion.

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/Es/EsObject.h"

#include "platform/Es/EsContext.h"
#include "platform/Es/EsEnginePrivate.h"

// The engine's execution-time check (the heap's user data is the group state): true stops the
// running script with "Script execution time limit exceeded", again at every later check until the
// outermost entry returns, so a script that catches the error cannot carry on.
int EsExecTimeoutCheck(void* udata) {
    auto* state = static_cast<detail::EsGroupState*>(udata);
    return state != nullptr && state->armed && std::chrono::steady_clock::now() >= state->deadline;
}

namespace detail {

namespace {

struct ProtectedBody {
    const std::function<void(duk_context*)>* body;
};

duk_ret_t runProtectedBody(duk_context* ctx, void* udata) {
    (*static_cast<ProtectedBody*>(udata)->body)(ctx);
    return 1;
}

duk_ret_t runProtectedStatement(duk_context* ctx, void* udata) {
    (*static_cast<ProtectedBody*>(udata)->body)(ctx);
    return 0;
}

}  // namespace

bool esSafely(duk_context* ctx, duk_idx_t nargs, const std::function<void(duk_context*)>& body) {
    if (!duk_check_stack(ctx, 8)) {
        duk_pop_n(ctx, nargs);
        return false;
    }
    ProtectedBody protectedBody{&body};
    duk_int_t rc = duk_safe_call(ctx, runProtectedStatement, &protectedBody, nargs, 1);
    duk_pop(ctx);
    return rc == DUK_EXEC_SUCCESS;
}

EsGroupState::~EsGroupState() {
    if (heap != nullptr) {
        duk_destroy_heap(heap);
        heap = nullptr;
    }
}

duk_context* EsGroupState::ctx() const {
    if (!active.empty()) {
        return active.back().second;
    }
    if (!live.empty()) {
        return static_cast<duk_context*>(live.back()->threadForEngine());
    }
    return heap;
}

EsContext* EsGroupState::context() const {
    if (!active.empty()) {
        return active.back().first;
    }
    return live.empty() ? nullptr : live.back();
}

EsRef::~EsRef() {
    auto state = group.lock();
    if (!state || state->heap == nullptr) {
        return;
    }
    if (id == 0) {
        return;  // never registered
    }
    uint32_t slot = id;
    esSafely(state->ctx(), 0, [slot](duk_context* c) {
        duk_push_heap_stash(c);
        if (duk_get_prop_string(c, -1, "refs")) {
            duk_del_prop_index(c, -1, slot);
        }
    });
}

EsEntry::EsEntry(EsGroupState& state, EsContext* context, duk_context* thread) : state_(state) {
    if (state.depth++ == 0 && state.budget.count() > 0) {
        state.deadline = std::chrono::steady_clock::now() + state.budget;
        state.armed = true;
    }
    state.active.emplace_back(context, thread);
}

EsEntry::~EsEntry() {
    state_.active.pop_back();
    if (--state_.depth == 0) {
        state_.armed = false;
    }
}

EsGroupState* esStateOf(duk_context* ctx) {
    duk_memory_functions functions{};
    duk_get_memory_functions(ctx, &functions);
    return static_cast<EsGroupState*>(functions.udata);
}

void esPush(duk_context* ctx, const EsValue& value) {
    switch (value.type()) {
        case EsType::Undefined: duk_push_undefined(ctx); break;
        case EsType::Null: duk_push_null(ctx); break;
        case EsType::Boolean: duk_push_boolean(ctx, value.booleanValue()); break;
        case EsType::Number: duk_push_number(ctx, value.numberValue()); break;
        case EsType::String: duk_push_lstring(ctx, value.stringValue().data(), value.stringValue().size()); break;
        case EsType::Object: {
            auto ref = esRefOf(value);
            auto state = ref ? ref->group.lock() : nullptr;
            if (!state || esStateOf(ctx) != state.get()) {
                duk_push_undefined(ctx);  // an object of another (or a finished) group
                break;
            }
            duk_push_heap_stash(ctx);
            duk_get_prop_string(ctx, -1, "refs");
            duk_get_prop_index(ctx, -1, ref->id);
            duk_remove(ctx, -2);
            duk_remove(ctx, -2);
            break;
        }
    }
}

EsValue esValueAt(EsGroupState& state, duk_context* ctx, duk_idx_t index) {
    index = duk_normalize_index(ctx, index);
    switch (duk_get_type(ctx, index)) {
        case DUK_TYPE_NULL: return EsValue::null();
        case DUK_TYPE_BOOLEAN: return EsValue::boolean(duk_get_boolean(ctx, index) != 0);
        case DUK_TYPE_NUMBER: return EsValue::number(duk_get_number(ctx, index));
        case DUK_TYPE_STRING: {
            if (duk_is_symbol(ctx, index)) {
                return EsValue();  // symbols stay inside the engine
            }
            duk_size_t length = 0;
            const char* text = duk_get_lstring(ctx, index, &length);
            return EsValue::string(std::string(text, length));
        }
        case DUK_TYPE_OBJECT:
        case DUK_TYPE_LIGHTFUNC:
        case DUK_TYPE_BUFFER:
        case DUK_TYPE_POINTER: {
            auto ref = std::make_shared<EsRef>();
            ref->group = state.weak_from_this();
            uint32_t id = 0;
            do {
                id = ++state.nextRef;
            } while (id == 0 || id == 0xffffffffu);
            if (!duk_check_stack(ctx, 8)) {
                return EsValue();
            }
            // Registering may allocate: protected, so that a full heap answers undefined.
            duk_dup(ctx, index);
            bool registered = esSafely(ctx, 1, [id](duk_context* c) {
                duk_push_heap_stash(c);
                duk_get_prop_string(c, -1, "refs");
                duk_dup(c, -3);
                duk_put_prop_index(c, -2, id);
            });
            if (!registered) {
                return EsValue();
            }
            ref->id = id;
            return esObjectFromRef(std::move(ref)).value();
        }
        default: return EsValue();
    }
}

EsValue esExceptionAt(EsGroupState& state, duk_context* ctx, duk_idx_t index) {
    index = duk_normalize_index(ctx, index);
    if (duk_is_error(ctx, index) && duk_check_stack(ctx, 8)) {
        // The engine's "lineNumber" becomes the own "line" (when there is none yet); protected, as
        // reading and writing may allocate.
        duk_dup(ctx, index);
        esSafely(ctx, 1, [](duk_context* c) {
            if (!duk_has_prop_string(c, -1, "line")) {
                duk_get_prop_string(c, -1, "lineNumber");
                if (duk_is_number(c, -1)) {
                    duk_put_prop_string(c, -2, "line");
                }
            }
        });
    }
    EsValue value = esValueAt(state, ctx, index);
    if (value.isUndefined() && !duk_is_undefined(ctx, index)) {
        return EsValue::string("Error: out of memory");  // the exception could not be kept
    }
    return value;
}

bool esProtect(EsGroupState& state, duk_context* ctx, const std::function<void(duk_context*)>& body, EsValue* result,
               EsValue* exception) {
    if (ctx == nullptr || !duk_check_stack(ctx, 8)) {
        if (exception != nullptr) {
            *exception = EsValue::string("Script engine unavailable");
        }
        return false;
    }
    ProtectedBody protectedBody{&body};
    duk_int_t rc = duk_safe_call(ctx, runProtectedBody, &protectedBody, 0, 1);
    // Keeping the answer runs no script: it is not held to the deadline (past it, allocations
    // would fail without collecting garbage first).
    struct Disarm {
        EsGroupState& s;
        bool armed;
        ~Disarm() { s.armed = armed; }
    } disarm{state, state.armed};
    state.armed = false;
    if (rc != DUK_EXEC_SUCCESS) {
        EsValue caught = esExceptionAt(state, ctx, -1);
        duk_pop(ctx);
        // A script stopped past its deadline may have failed on the way out for want of memory
        // (allocations fail at once then): it answers the time-limit error all the same.
        if (disarm.armed && std::chrono::steady_clock::now() >= state.deadline) {
            const char* text = "Script execution time limit exceeded";
            EsObject error = caught.objectValue();
            if (!error || error.get("message").stringValue() != text) {
                EsValue timeout;
                bool made = esProtect(
                    state, ctx, [text](duk_context* c) { duk_push_error_object(c, DUK_ERR_RANGE_ERROR, "%s", text); },
                    &timeout, nullptr);
                caught = made ? timeout : EsValue::string(std::string("RangeError: ") + text);
            }
        }
        if (exception != nullptr) {
            *exception = std::move(caught);
        }
        if (result != nullptr) {
            *result = EsValue();
        }
        return false;
    }
    if (result != nullptr) {
        *result = esValueAt(state, ctx, -1);
    }
    duk_pop(ctx);
    if (exception != nullptr) {
        *exception = EsValue();
    }
    return true;
}

}  // namespace detail
