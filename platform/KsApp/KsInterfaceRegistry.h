#pragma once
// Interface descriptions as compiled-in builders keyed by name. A builder makes the views and
// objects of one interface for an owner and connects the owner's outlets and actions through the
// owner's own typed members: it knows the owner's class, so there is no outlet-by-name runtime.
// Builders are registered beside their owners' code (KS_REGISTER_INTERFACE) and installed on the
// first lookup, so nothing runs when the library is loaded. A name without a builder loads nothing:
// the caller raises its own message (KsCannotFindNibFileMessage or KsCannotLoadNibFileMessage).

#include <functional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsObject.h"

extern const char* const KsCannotFindNibFileMessage;  // "Cannot find nib file"
extern const char* const KsCannotLoadNibFileMessage;  // "Cannot load nib file"

// What one load made: the objects at the top of the interface (windows, container views,
// controllers), in the order the builder made them. The load holds them until the caller takes
// them; the owner keeps what it needs through its outlets.
struct KsInterfaceContents {
    std::vector<Ref<KsObject>> topLevelObjects;
    void add(Ref<KsObject> object) { topLevelObjects.push_back(std::move(object)); }
};

class KsInterfaceRegistry {
public:
    // Builds the interface for `owner` into `contents`; answers false when it could not.
    using Builder = std::function<bool(KsObject* owner, KsInterfaceContents& contents)>;

    // Registers (or replaces) the builder of `name`.
    static void registerInterface(const std::string& name, Builder builder);
    // The same for a builder that connects an owner of class Owner (or a subclass); loading it with
    // another owner raises KsInvalidArgumentException, since that is a programming error.
    template <class Owner>
    static void registerInterfaceFor(const std::string& name,
                                     std::function<void(Owner& owner, KsInterfaceContents& contents)> build) {
        registerInterface(name, [name, build = std::move(build)](KsObject* owner, KsInterfaceContents& contents) {
            auto* typed = dynamic_cast<Owner*>(owner);
            if (!typed)
                KsException::raise(KsInvalidArgumentException, "interface %s needs an owner of class %s, not %s",
                                   name.c_str(), Owner::staticClass()->name().c_str(),
                                   owner ? owner->className().c_str() : "nil");
            build(*typed, contents);
            return true;
        });
    }
    // Removes the builder of `name`; answers whether there was one.
    static bool unregisterInterface(const std::string& name);
    static bool hasInterface(const std::string& name);
    // Every registered name, sorted.
    static std::vector<std::string> interfaceNames();

    // Builds `name` for `owner`. False when no builder has that name or the builder failed; the
    // contents are then empty. `contents` may be null when the caller keeps nothing but the outlets.
    static bool loadInterface(const std::string& name, KsObject* owner, KsInterfaceContents* contents = nullptr);
    // The same, raising KsGenericException with `failureMessage` when the load fails.
    static void loadInterfaceOrRaise(const std::string& name, KsObject* owner, KsInterfaceContents* contents = nullptr,
                                     const char* failureMessage = KsCannotFindNibFileMessage);
};

// A compiled-in builder registered at its owner's code and installed before the first lookup.
struct KsInterfaceRegistration {
    using Installer = void (*)();
    explicit KsInterfaceRegistration(Installer installer) noexcept;
    // Runs the installers linked since the last call (each once).
    static void installPending();
    Installer installer;
    KsInterfaceRegistration* next = nullptr;
};

#define KS_INTERFACE_REGISTRATION_CONCAT2(a, b) a##b
#define KS_INTERFACE_REGISTRATION_CONCAT(a, b) KS_INTERFACE_REGISTRATION_CONCAT2(a, b)
// Registers `void Function()`, which calls KsInterfaceRegistry::registerInterface(For) for the
// interfaces of this source file, to run before the first lookup of any interface.
#define KS_REGISTER_INTERFACES(Function)                                                                              \
    namespace {                                                                                                       \
    const KsInterfaceRegistration KS_INTERFACE_REGISTRATION_CONCAT(ksInterfaceRegistration_, __COUNTER__){&Function}; \
    }
