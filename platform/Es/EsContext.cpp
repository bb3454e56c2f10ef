/*
 * Runs scripts on a Duktape thread with its own global environment and carries calls both ways
 * between script and C++. Outward, evaluation, calls and object making push values inside
 * detail::esProtect, which hands back a result or an exception. Inward, the engine enters a
 * trampoline or a proxy trap, which finds its C++ side through a pointer under a hidden key and
 * runs it through runCallback. Function and native boxes belong to engine finalisers once
 * attached. EsClass objects are held by plain pointer, so a class must outlive the group's heap.
 */
#include "platform/Es/EsContext.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "platform/Es/EsEnginePrivate.h"

namespace {

// Hidden symbols keep these pointers out of property listings and out of reach of names a script
// can write.
const char* const kFunctionKey = DUK_HIDDEN_SYMBOL("EsFunction");
const char* const kClassKey = DUK_HIDDEN_SYMBOL("EsClass");

// Globals of the engine that are not ECMAScript built-ins.
const char* const kEngineGlobals[] = {"Duktape",     "CBOR",  "TextEncoder", "TextDecoder",
                                      "performance", "print", "alert",       "require"};

// A std::function cannot be an engine value, so it lives in this heap block and the script
// function holds a plain pointer to it.
struct FunctionBox {
    EsFunctionCallback callback;
};

std::vector<EsValue> argumentsOf(detail::EsGroupState& state, duk_context* ctx, duk_idx_t count) {
    std::vector<EsValue> arguments;
    arguments.reserve(static_cast<size_t>(count));
    for (duk_idx_t i = 0; i < count; ++i) {
        arguments.push_back(detail::esValueAt(state, ctx, i));
    }
    return arguments;
}

// Throws the raised message as an Error whose "line" is the line of the calling script code.
[[noreturn]] void throwRaised(duk_context* ctx, const std::string& message) {
    duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", message.c_str());
    // Entry -1 is the running native function and -2 its caller. The result may be undefined when
    // there is no such entry, hence the object test.
    duk_inspect_callstack_entry(ctx, -2);
    if (duk_is_object(ctx, -1)) {
        duk_get_prop_string(ctx, -1, "lineNumber");
        if (duk_is_number(ctx, -1) && duk_get_number(ctx, -1) > 0) {
            // The stack is error, entry, line here, so -3 is the error. This put also pops the
            // number, which is why only the other branch pops it.
            duk_put_prop_string(ctx, -3, "line");
        } else {
            duk_pop(ctx);
        }
    }
    duk_pop(ctx);
    duk_throw(ctx);
    std::abort();  // not reached: the engine unwinds
}

// Runs a native callback: the callback's values go out of scope before the engine unwinds.
template <typename Run>
duk_ret_t runCallback(duk_context* ctx, Run&& run) {
    // `run` answers true after pushing exactly one result and false when it pushed nothing, in
    // which case undefined is pushed for it. A raised message wins over both. A std::exception
    // becomes a raised message too, because a C++ exception must not travel through the engine's C
    // frames.
    detail::EsGroupState* state = detail::esStateOf(ctx);
    EsContext* context = state->context();
    if (context == nullptr) {
        return DUK_RET_ERROR;
    }
    std::optional<std::string> raised;
    bool pushed = false;
    {
        // The inner block ends the entry before throwRaised, whose engine throw does not return
        // here.
        detail::EsEntry entry(*state, context, ctx);
        try {
            pushed = run(*state, *context, raised);
        } catch (const std::exception& e) {
            raised = e.what();
        }
    }
    if (raised) {
        throwRaised(ctx, *raised);
    }
    if (!pushed) {
        duk_push_undefined(ctx);
    }
    return 1;
}

// Answers null when the key is absent or holds something other than a pointer, and leaves the
// value stack as it found it.
void* hiddenPointer(duk_context* ctx, duk_idx_t index, const char* key) {
    duk_get_prop_string(ctx, index, key);
    void* p = duk_get_pointer(ctx, -1);
    duk_pop(ctx);
    return p;
}

// Works only inside a trap made by pushTrap, which stores the class on the trap function itself.
const EsClass* currentClass(duk_context* ctx) {
    duk_push_current_function(ctx);
    auto* cls = static_cast<const EsClass*>(hiddenPointer(ctx, -1, kClassKey));
    duk_pop(ctx);
    return cls;
}

duk_ret_t functionTrampoline(duk_context* ctx) {
    // Taken before anything is pushed: the function is registered with DUK_VARARGS, so the top at
    // entry equals the number of arguments passed.
    duk_idx_t count = duk_get_top(ctx);
    duk_push_current_function(ctx);
    auto* box = static_cast<FunctionBox*>(hiddenPointer(ctx, -1, kFunctionKey));
    duk_pop(ctx);
    // A function whose finaliser has already run has a null pointer here, and calling it gives a
    // TypeError.
    if (box == nullptr) {
        return DUK_RET_TYPE_ERROR;
    }
    return runCallback(ctx, [&](detail::EsGroupState& state, EsContext& context, std::optional<std::string>& raised) {
        EsCall call{context, EsValue(), argumentsOf(state, ctx, count), EsObject(), duk_is_constructor_call(ctx) != 0};
        duk_push_this(ctx);
        call.thisValue = detail::esValueAt(state, ctx, -1);
        duk_pop(ctx);
        duk_push_current_function(ctx);
        call.callee = detail::esValueAt(state, ctx, -1).objectValue();
        duk_pop(ctx);
        EsValue result = box->callback(call);
        // The message is copied out because `call` dies with this lambda, while runCallback throws
        // only after it has returned. The callback's result is dropped in that case.
        raised = call.raisedMessage();
        if (raised) {
            return false;
        }
        detail::esPush(ctx, result);
        return true;
    });
}

// The pointer is cleared before the delete, so a second finaliser run or a late call finds null
// and not a freed box.
duk_ret_t functionFinalizer(duk_context* ctx) {
    auto* box = static_cast<FunctionBox*>(hiddenPointer(ctx, 0, kFunctionKey));
    if (box != nullptr) {
        duk_push_pointer(ctx, nullptr);
        duk_put_prop_string(ctx, 0, kFunctionKey);
        delete box;
    }
    return 0;
}

// Clears the pointer first, as functionFinalizer does, then shows the native data to the class and
// finally drops this box's share of it. The class is dereferenced here, possibly as late as the
// teardown of the heap.
duk_ret_t nativeFinalizer(duk_context* ctx) {
    auto* box = static_cast<detail::EsNativeBox*>(hiddenPointer(ctx, 0, detail::kEsNativeKey));
    if (box != nullptr) {
        duk_push_pointer(ctx, nullptr);
        duk_put_prop_string(ctx, 0, detail::kEsNativeKey);
        if (box->cls != nullptr && box->cls->definition().finalize) {
            try {
                box->cls->definition().finalize(box->data);
            } catch (const std::exception&) {
                // a finaliser has no one to report to
            }
        }
        delete box;
    }
    return 0;
}

// Proxy traps: get(target, key, receiver), set(target, key, value, receiver), ownKeys(target).
// Property keys reach the traps as strings, or as numbers for index keys: both count as names.
bool isNameKey(duk_context* ctx, duk_idx_t index) {
    // Converts the key in place, so index 3 reaches the class as the name "3". Symbols also pass
    // duk_is_string, so they need the separate test that sends them to the object's own
    // properties.
    if (duk_is_number(ctx, index)) {
        duk_to_string(ctx, index);
    }
    return duk_is_string(ctx, index) && !duk_is_symbol(ctx, index);
}

duk_ret_t getTrap(duk_context* ctx) {
    const EsClass* cls = currentClass(ctx);
    if (cls == nullptr || !isNameKey(ctx, 1)) {
        // Reading from index 0, the target, bypasses the proxy. Reading from the receiver would
        // enter this trap again.
        duk_dup(ctx, 1);
        duk_get_prop(ctx, 0);
        return 1;
    }
    std::string name = duk_get_string(ctx, 1);
    // Tells an answer that is undefined from no answer at all: the first is handed to the script,
    // the second falls through to the target.
    bool handled = false;
    duk_ret_t rc =
        runCallback(ctx, [&](detail::EsGroupState& state, EsContext& context, std::optional<std::string>& raised) {
            // `this` is the receiver at index 2, not the bare target, so the callback works with
            // the object the script holds.
            EsCall call{context, detail::esValueAt(state, ctx, 2), {}, EsObject(), false};
            EsObject object = call.thisValue.objectValue();
            std::optional<EsValue> answer = cls->definition().getProperty(call, object, name);
            raised = call.raisedMessage();
            if (raised || !answer) {
                return false;
            }
            handled = true;
            detail::esPush(ctx, *answer);
            return true;
        });
    if (!handled) {
        // Without an answer runCallback has pushed undefined. It is replaced by the target's own
        // value, leaving one result for `rc` to count.
        duk_pop(ctx);
        duk_dup(ctx, 1);
        duk_get_prop(ctx, 0);
    }
    return rc;
}

duk_ret_t setTrap(duk_context* ctx) {
    const EsClass* cls = currentClass(ctx);
    bool handled = false;
    if (cls != nullptr && isNameKey(ctx, 1)) {
        std::string name = duk_get_string(ctx, 1);
        runCallback(ctx, [&](detail::EsGroupState& state, EsContext& context, std::optional<std::string>& raised) {
            EsCall call{context, detail::esValueAt(state, ctx, 3), {}, EsObject(), false};
            EsObject object = call.thisValue.objectValue();
            handled = cls->definition().setProperty(call, object, name, detail::esValueAt(state, ctx, 2));
            raised = call.raisedMessage();
            // A write has no value to hand back, so this is false even when the class took it. The
            // undefined that runCallback pushes for it is popped below. `handled` alone decides
            // whether the target gets the write.
            return false;
        });
        duk_pop(ctx);
    }
    if (!handled) {
        duk_dup(ctx, 1);
        duk_dup(ctx, 2);
        duk_put_prop(ctx, 0);
    }
    // A false answer would tell the engine that the write was refused, which strict code sees as a
    // TypeError.
    duk_push_true(ctx);
    return 1;
}

duk_ret_t ownKeysTrap(duk_context* ctx) {
    const EsClass* cls = currentClass(ctx);
    return runCallback(ctx, [&](detail::EsGroupState& state, EsContext&, std::optional<std::string>&) {
        EsObject object = detail::esValueAt(state, ctx, 0).objectValue();
        std::vector<std::string> names = cls->definition().propertyNames(object);
        // The engine shows only names the target holds as enumerable: give it placeholders (the
        // traps answer every read and write of them).
        for (const std::string& name : names) {
            // The check keeps a value already stored under that name from being overwritten by the
            // undefined placeholder.
            if (!duk_has_prop_lstring(ctx, 0, name.data(), name.size())) {
                duk_push_lstring(ctx, name.data(), name.size());
                duk_push_undefined(ctx);
                duk_def_prop(ctx, 0,
                             DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_SET_WRITABLE |
                                 DUK_DEFPROP_SET_CONFIGURABLE);
            }
        }
        // `array` is an index from the bottom of the frame, so it stays right while names are
        // pushed above it.
        duk_idx_t array = duk_push_array(ctx);
        for (size_t i = 0; i < names.size(); ++i) {
            duk_push_lstring(ctx, names[i].data(), names[i].size());
            duk_put_prop_index(ctx, array, static_cast<duk_uarridx_t>(i));
        }
        return true;
    });
}

// Expects the handler object on top of the stack and leaves it there. The first put takes the
// pointer into the function, the second takes the function into the handler.
void pushTrap(duk_context* ctx, duk_c_function trap, duk_idx_t nargs, const EsClass& cls, const char* name) {
    duk_push_c_function(ctx, trap, nargs);
    duk_push_pointer(ctx, const_cast<EsClass*>(&cls));
    duk_put_prop_string(ctx, -2, kClassKey);
    duk_put_prop_string(ctx, -2, name);
}

// The proxy handler of a class, made once per group and kept in the heap stash.
void pushHandler(duk_context* ctx, const EsClass& cls) {
    char key[32];
    // The key is the class's address in hexadecimal: a class at 0x5a10 is found under "5a10".
    // Handlers are found again by address alone, so a class must keep its address for as long as
    // the group's heap lives.
    std::snprintf(key, sizeof key, "%" PRIxPTR, reinterpret_cast<uintptr_t>(&cls));
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, "handlers");
    if (!duk_get_prop_string(ctx, -1, key)) {
        duk_pop(ctx);
        duk_push_object(ctx);
        const EsClassDefinition& d = cls.definition();
        // A trap is installed only for a callback the class has. Without one the engine performs
        // the operation on the target directly, and the traps can call their callback without
        // testing it.
        if (d.getProperty) {
            pushTrap(ctx, getTrap, 3, cls, "get");
        }
        if (d.setProperty) {
            pushTrap(ctx, setTrap, 4, cls, "set");
        }
        if (d.propertyNames) {
            pushTrap(ctx, ownKeysTrap, 1, cls, "ownKeys");
        }
        // One reference goes into the cache and the other stays on the stack for the caller.
        duk_dup_top(ctx);
        duk_put_prop_string(ctx, -3, key);
    }
    // The stack is stash, handlers, handler. Removing the second from the top twice leaves just
    // the handler.
    duk_remove(ctx, -2);
    duk_remove(ctx, -2);
}

}  // namespace

// Used for making values. evaluate, call and toString use thread_ instead, so that their code runs
// in this context's own global environment.
duk_context* EsContext::operationThread() const {
    const auto& state = *group_->state();
    return state.active.empty() ? static_cast<duk_context*>(thread_) : state.ctx();
}

std::shared_ptr<EsContext> EsContext::create(std::shared_ptr<EsContextGroup> group) {
    if (!group) {
        return nullptr;
    }
    detail::EsGroupState& state = *group->state();
    std::shared_ptr<EsContext> context(new EsContext());
    // Set before the first early return, because the destructor dereferences group_ even for a
    // context that was never finished.
    context->group_ = group;
    EsValue thread;
    bool made = detail::esProtect(
        state, state.heap, [](duk_context* c) { duk_push_thread_new_globalenv(c); }, &thread, nullptr);
    if (!made) {
        return nullptr;
    }
    // The engine collects threads like other objects. This reference keeps the thread alive, so
    // the raw pointer in thread_ stays valid after the pop below.
    context->threadHolder_ = thread.objectValue();
    duk_context* heap = state.heap;
    detail::esPush(heap, thread);
    context->thread_ = duk_get_context(heap, -1);
    duk_pop(heap);
    // A plain pointer, taken out again by the destructor.
    state.live.push_back(context.get());
    EsObject global = context->globalObject();
    for (const char* name : kEngineGlobals) {
        EsValue ignored;
        detail::EsEntry entry(state, context.get(), static_cast<duk_context*>(context->thread_));
        detail::esProtect(
            state, static_cast<duk_context*>(context->thread_),
            [name](duk_context* c) {
                duk_push_global_object(c);
                duk_del_prop_string(c, -1, name);
                duk_pop(c);
                duk_push_undefined(c);
            },
            nullptr, &ignored);
    }
    return context;
}

// The group is still held while this body runs. Members are then destroyed in reverse order, so
// threadHolder_ lets go of its thread before group_ can release the heap.
EsContext::~EsContext() {
    auto& live = group_->state()->live;
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

EsObject EsContext::globalObject() const {
    auto& state = *group_->state();
    EsValue global;
    // Runs on thread_ even while another context's script is active, since the global object
    // pushed is that of the thread it is pushed on.
    detail::esProtect(
        state, static_cast<duk_context*>(thread_), [](duk_context* c) { duk_push_global_object(c); }, &global, nullptr);
    return global.objectValue();
}

EsValue EsContext::evaluate(std::string_view source, std::string_view fileName, int startLine, EsValue* exception) {
    auto& state = *group_->state();
    auto* ctx = static_cast<duk_context*>(thread_);
    std::string text;
    // The engine numbers lines from 1: blank lines in front give the first line its number.
    int blank = std::clamp(startLine, 1, 1 << 20) - 1;
    // A startLine of 10 gives nine newlines, so the first source line is numbered 10. Values below
    // 1 count as 1, and the cap of 1 << 20 keeps the padding under 1048576 bytes.
    text.reserve(source.size() + static_cast<size_t>(blank));
    text.append(static_cast<size_t>(blank), '\n');
    text.append(source);
    EsValue result;
    detail::EsEntry entry(state, this, ctx);
    detail::esProtect(
        state, ctx,
        [&](duk_context* c) {
            // duk_compile takes the source and the file name off the stack and leaves a function,
            // whose call with no arguments yields the completion value. Syntax errors arise inside
            // the protected body too, so they come back like runtime ones.
            duk_push_lstring(c, text.data(), text.size());
            duk_push_lstring(c, fileName.data(), fileName.size());
            duk_compile(c, DUK_COMPILE_EVAL);
            duk_call(c, 0);
        },
        &result, exception);
    return result;
}

EsValue EsContext::call(const EsObject& function, const EsValue& thisValue, const std::vector<EsValue>& arguments,
                        EsValue* exception) {
    auto& state = *group_->state();
    auto* ctx = static_cast<duk_context*>(thread_);
    EsValue result;
    detail::EsEntry entry(state, this, ctx);
    detail::esProtect(
        state, ctx,
        [&](duk_context* c) {
            // The function, `this` and the arguments need two slots more than the argument count,
            // and the rest is spare: three arguments push five values and reserve seven. Pushing a
            // long list without the reservation could overrun the value stack.
            duk_require_stack(c, static_cast<duk_idx_t>(arguments.size()) + 4);
            detail::esPush(c, function.value());
            detail::esPush(c, thisValue);
            for (const EsValue& a : arguments) {
                detail::esPush(c, a);
            }
            duk_call_method(c, static_cast<duk_idx_t>(arguments.size()));
        },
        &result, exception);
    return result;
}

EsObject EsContext::makeObject() {
    EsValue result;
    detail::esProtect(
        *group_->state(), operationThread(), [](duk_context* c) { duk_push_object(c); }, &result, nullptr);
    return result.objectValue();
}

EsObject EsContext::makeArray(const std::vector<EsValue>& elements) {
    EsValue result;
    detail::esProtect(
        *group_->state(), operationThread(),
        [&](duk_context* c) {
            duk_idx_t array = duk_push_array(c);
            for (size_t i = 0; i < elements.size(); ++i) {
                detail::esPush(c, elements[i]);
                duk_put_prop_index(c, array, static_cast<duk_uarridx_t>(i));
            }
        },
        &result, nullptr);
    return result.objectValue();
}

// Ownership passes in a fixed order: finaliser set, pointer stored, box released. If the engine
// fails before the pointer is stored, the unique_ptr still frees the box and the finaliser finds
// nothing to delete. After the release the finaliser frees it, even if setting the name fails.
EsObject EsContext::makeFunction(const std::string& name, EsFunctionCallback callback) {
    auto box = std::make_unique<FunctionBox>();
    box->callback = std::move(callback);
    EsValue result;
    FunctionBox* raw = box.get();
    bool made = detail::esProtect(
        *group_->state(), operationThread(),
        [&](duk_context* c) {
            duk_push_c_function(c, functionTrampoline, DUK_VARARGS);
            duk_push_c_function(c, functionFinalizer, 1);
            duk_set_finalizer(c, -2);
            duk_push_pointer(c, raw);
            duk_put_prop_string(c, -2, kFunctionKey);
            box.release();  // the finaliser owns it now
            // A function's name is not writable by plain assignment, so it is defined as a
            // property by force.
            duk_push_string(c, "name");
            duk_push_lstring(c, name.data(), name.size());
            duk_def_prop(c, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
        },
        &result, nullptr);
    return made ? result.objectValue() : EsObject();
}

// The box passes to the engine in the same order as in makeFunction. The finaliser and the box sit
// on the inner object; for a proxied class the script gets a proxy that keeps this target
// reachable, so the native data lasts as long as the proxy does.
EsObject EsContext::makeObject(const EsClass& esClass, std::shared_ptr<void> native) {
    auto box = std::make_unique<detail::EsNativeBox>();
    box->cls = &esClass;
    box->data = std::move(native);
    detail::EsNativeBox* raw = box.get();
    const EsClassDefinition& d = esClass.definition();
    // A class with none of these callbacks gets a plain object, whose property accesses never
    // leave the engine.
    bool proxied = d.getProperty || d.setProperty || d.propertyNames;
    EsValue result;
    bool made = detail::esProtect(
        *group_->state(), operationThread(),
        [&](duk_context* c) {
            duk_push_object(c);
            duk_push_c_function(c, nativeFinalizer, 1);
            duk_set_finalizer(c, -2);
            duk_push_pointer(c, raw);
            duk_put_prop_string(c, -2, detail::kEsNativeKey);
            box.release();  // the finaliser owns it now
            if (proxied) {
                // Leaves target and handler as the top two values, which duk_push_proxy replaces
                // with the proxy.
                pushHandler(c, esClass);
                duk_push_proxy(c, 0);
            }
        },
        &result, nullptr);
    EsObject object = made ? result.objectValue() : EsObject();
    // Runs after the protected part, on the finished object, proxy included, and is skipped when
    // making it failed.
    if (object && d.initialize) {
        detail::EsEntry entry(*group_->state(), this, static_cast<duk_context*>(thread_));
        EsCall call{*this, object.value(), {}, EsObject(), false};
        d.initialize(call, object);
    }
    return object;
}

EsObject EsContext::makeConstructor(const EsClass& esClass) {
    // The lambda keeps this pointer for as long as the function exists. A missing construct
    // callback shows only when a script calls the function. Under `new`, an answer that is not an
    // object is ignored in favour of the fresh `this`.
    const EsClass* cls = &esClass;
    return makeFunction(esClass.name(), [cls](EsCall& call) -> EsValue {
        if (!cls->definition().construct) {
            call.raise(cls->name() + " is not a constructor");
            return EsValue();
        }
        return cls->definition().construct(call);
    });
}

EsValue EsContext::makeError(const std::string& message) {
    EsValue result;
    detail::esProtect(
        *group_->state(), operationThread(),
        [&](duk_context* c) { duk_push_error_object(c, DUK_ERR_ERROR, "%s", message.c_str()); }, &result, nullptr);
    return result;
}

std::string EsContext::toString(const EsValue& value) {
    if (value.isString()) {
        return value.stringValue();
    }
    auto& state = *group_->state();
    auto* ctx = static_cast<duk_context*>(thread_);
    EsValue result;
    // Converting an object may run its own toString or valueOf in script, so this needs an entry
    // as evaluate does.
    detail::EsEntry entry(state, this, ctx);
    detail::esProtect(
        state, ctx,
        [&](duk_context* c) {
            detail::esPush(c, value);
            // Unlike a plain conversion, this one turns an error thrown by the script's toString
            // into text instead of passing it on.
            duk_safe_to_string(c, -1);
        },
        &result, nullptr);
    return result.stringValue();
}
