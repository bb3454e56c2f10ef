/*
 * Carries out property access, type tests and identity checks on script objects held through a
 * reference into their group. Property operations go through withObject, which locks the group,
 * opens an entry under the time budget, pushes the object and runs a small stack body whose last
 * value becomes the answer. The native box lookup and the identity test open no entry and work on
 * the engine's stack themselves. With no reference, or with the group gone, property operations
 * answer undefined or false without reaching the engine.
 */
#include "platform/Es/EsObject.h"

#include "platform/Es/EsContext.h"
#include "platform/Es/EsEnginePrivate.h"

namespace {

// Runs `body` with the object pushed, protected; the body leaves one value.
template <typename Body>
bool withObject(const std::shared_ptr<detail::EsRef>& ref, Body&& body, EsValue* result, EsValue* exception) {
    auto state = ref ? ref->group.lock() : nullptr;
    // `result` stays untouched on this path, so callers start from an undefined EsValue and read
    // it as undefined or false.
    if (!state || state->heap == nullptr) {
        if (exception != nullptr) {
            *exception = EsValue::string("Script object of a finished context group");
        }
        return false;
    }
    // A second owner of the reference: script run below may drop the caller's copy, and the object
    // must stay registered until the call ends.
    EsObject self = detail::esObjectFromRef(ref);
    duk_context* ctx = state->ctx();
    // An operation may run script code (a proxy's traps, accessors): it runs under the budget.
    detail::EsEntry entry(*state, state->context(), ctx);
    return detail::esProtect(
        *state, ctx,
        [&](duk_context* c) {
            // Pushed inside the protected call, as pushing may raise; the body then finds the
            // object at -1.
            detail::esPush(c, self.value());
            body(c);
        },
        result, exception);
}

}  // namespace

EsValue EsObject::value() const {
    EsValue v;
    if (ref_) {
        v.type_ = EsType::Object;
        v.ref_ = ref_;
    }
    return v;
}

EsValue EsObject::get(const std::string& name, EsValue* exception) const {
    EsValue result;
    // The stack goes from [object] to [object, value]; removing -2 leaves the value alone.
    withObject(
        ref_, [&](duk_context* c) { duk_get_prop_lstring(c, -1, name.data(), name.size()), duk_remove(c, -2); },
        &result, exception);
    return result;
}

bool EsObject::set(const std::string& name, const EsValue& value, EsValue* exception) const {
    // The store pops the value and leaves the object as the one value the body owes; without a
    // `result` it is dropped.
    return withObject(
        ref_,
        [&](duk_context* c) {
            detail::esPush(c, value);
            duk_put_prop_lstring(c, -2, name.data(), name.size());
        },
        nullptr, exception);
}

bool EsObject::defineProperty(const std::string& name, const EsValue& value, unsigned attributes,
                              EsValue* exception) const {
    return withObject(
        ref_,
        [&](duk_context* c) {
            duk_push_lstring(c, name.data(), name.size());
            detail::esPush(c, value);
            // HAVE_WEC states all three attributes, so one not set below is turned off rather than
            // kept from an existing property. FORCE lets the definition replace a property that is
            // not configurable. For example, attributes 3 (read-only and not enumerable) adds the
            // configurable flag alone.
            duk_uint_t flags = DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_HAVE_WEC | DUK_DEFPROP_FORCE;
            if ((attributes & kEsPropertyReadOnly) == 0) {
                flags |= DUK_DEFPROP_WRITABLE;
            }
            if ((attributes & kEsPropertyDontEnum) == 0) {
                flags |= DUK_DEFPROP_ENUMERABLE;
            }
            if ((attributes & kEsPropertyDontDelete) == 0) {
                flags |= DUK_DEFPROP_CONFIGURABLE;
            }
            duk_def_prop(c, -3, flags);
        },
        nullptr, exception);
}

// May run a proxy's trap; if that raises, `result` is undefined and the answer is false.
bool EsObject::hasProperty(const std::string& name) const {
    EsValue result;
    withObject(
        ref_,
        [&](duk_context* c) {
            bool has = duk_has_prop_lstring(c, -1, name.data(), name.size()) != 0;
            duk_pop(c);
            duk_push_boolean(c, has);
        },
        &result, nullptr);
    return result.booleanValue();
}

void EsObject::setHidden(const std::string& name, const EsValue& value) const {
    // The leading 0xFF byte makes the key a hidden symbol of Duktape; hidden() must build the same
    // key to find the slot.
    std::string key = "\xFF" + name;
    withObject(
        ref_,
        [&](duk_context* c) {
            detail::esPush(c, value);
            duk_put_prop_lstring(c, -2, key.data(), key.size());
        },
        nullptr, nullptr);
}

EsValue EsObject::hidden(const std::string& name) const {
    std::string key = "\xFF" + name;
    EsValue result;
    withObject(
        ref_, [&](duk_context* c) { duk_get_prop_lstring(c, -1, key.data(), key.size()), duk_remove(c, -2); }, &result,
        nullptr);
    return result;
}

bool EsObject::isFunction() const {
    EsValue result;
    withObject(
        ref_,
        [&](duk_context* c) {
            bool is = duk_is_function(c, -1) != 0;
            duk_pop(c);
            duk_push_boolean(c, is);
        },
        &result, nullptr);
    return result.booleanValue();
}

bool EsObject::isArray() const {
    EsValue result;
    withObject(
        ref_,
        [&](duk_context* c) {
            bool is = duk_is_array(c, -1) != 0;
            duk_pop(c);
            duk_push_boolean(c, is);
        },
        &result, nullptr);
    return result.booleanValue();
}

namespace {

// The pointer returned is borrowed: the object's finaliser frees the box, so it holds only while a
// reference keeps the object alive.
detail::EsNativeBox* boxOf(const std::shared_ptr<detail::EsRef>& ref) {
    auto state = ref ? ref->group.lock() : nullptr;
    if (!state || state->heap == nullptr) {
        return nullptr;
    }
    duk_context* ctx = state->ctx();
    if (!duk_check_stack(ctx, 8)) {
        return nullptr;
    }
    detail::esPush(ctx, detail::esObjectFromRef(ref).value());
    void* p = nullptr;
    // A hidden key bypasses a proxy's traps and reads the target: no script code runs (protected,
    // as looking the key up may allocate).
    detail::esSafely(ctx, 1, [&p](duk_context* c) {
        if (duk_is_object(c, -1)) {
            duk_get_prop_string(c, -1, detail::kEsNativeKey);
            // A missing key reads as undefined, for which duk_get_pointer gives null, so an object
            // without a box answers null.
            p = duk_get_pointer(c, -1);
        }
    });
    return static_cast<detail::EsNativeBox*>(p);
}

}  // namespace

const EsClass* EsObject::esClass() const {
    auto* box = boxOf(ref_);
    return box != nullptr ? box->cls : nullptr;
}

// Hands out a shared owner, so the data stays valid for the caller even after the finaliser has
// freed the box.
std::shared_ptr<void> EsObject::nativeData() const {
    auto* box = boxOf(ref_);
    return box != nullptr ? box->data : nullptr;
}

bool EsObject::operator==(const EsObject& other) const {
    // esValueAt registers a new EsRef at each conversion, so one script object may have several. A
    // shared EsRef settles the answer here (two empty objects are equal too); different ones need
    // the engine.
    if (ref_ == other.ref_) {
        return true;
    }
    if (!ref_ || !other.ref_) {
        return false;
    }
    auto state = ref_->group.lock();
    if (!state || state != other.ref_->group.lock() || state->heap == nullptr) {
        return false;
    }
    duk_context* ctx = state->ctx();
    // Four slots: one for the first object, then at the peak the stash, its table and the second
    // object.
    if (!duk_check_stack(ctx, 4)) {
        return false;
    }
    detail::esPush(ctx, value());
    detail::esPush(ctx, other.value());
    bool same = duk_strict_equals(ctx, -1, -2) != 0;
    duk_pop_2(ctx);
    return same;
}
