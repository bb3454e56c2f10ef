#pragma once
// Raising exceptions with the library's fixed reason format, and symbolic backtraces.
//
//   GFThrowException(this, "nodeAttributesWithName:", KsGenericException, "Argument \"%s\" cannot be null", "name");
//
// raises a KsException whose reason is "-[GFNodeManager nodeAttributesWithName:]: Argument \"name\"
// cannot be null": "+" for a class (a KsClass record), "-" for an instance, whose own class name
// is used, so an inherited method shows the subclass.

#include <optional>
#include <string>
#include <string_view>

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

// Who raises: an object (an instance method) or a class record (a class method). Classes outside
// the object model pass their name with `GFReceiver::instanceOf("Name")` or `classNamed("Name")`.
class VX_EXPORT GFReceiver {
public:
    GFReceiver(const KsObject* object);
    template <class T, class = std::enable_if_t<std::is_base_of_v<KsObject, T>>>
    GFReceiver(const T* object) : GFReceiver(static_cast<const KsObject*>(object)) {}
    template <class T>
    GFReceiver(const Ref<T>& object) : GFReceiver(static_cast<const KsObject*>(object.get())) {}
    GFReceiver(const KsClass* cls);
    GFReceiver(KsClass* cls) : GFReceiver(static_cast<const KsClass*>(cls)) {}
    static GFReceiver instanceOf(std::string className) { return GFReceiver('-', std::move(className)); }
    static GFReceiver classNamed(std::string className) { return GFReceiver('+', std::move(className)); }

    char kind() const { return kind_; }
    const std::string& className() const { return className_; }

private:
    GFReceiver(char kind, std::string name) : kind_(kind), className_(std::move(name)) {}
    char kind_;
    std::string className_;
};

// Formats the reason and raises an exception of that name (after a debug report with the
// backtrace when the debugging level is not 0).
[[noreturn]] VX_EXPORT void GFExceptionArgs(const char* name, std::string_view format, const KsFormatArg* args,
                                            size_t count);
[[noreturn]] VX_EXPORT void GFThrowExceptionArgs(const GFReceiver& receiver, const char* selector, const char* name,
                                                 std::string_view format, const KsFormatArg* args, size_t count);

template <class... Args>
[[noreturn]] void GFException(const char* name, std::string_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        GFExceptionArgs(name, format, nullptr, 0);
    } else {
        const KsFormatArg list[] = {KsFormatArg(args)...};
        GFExceptionArgs(name, format, list, sizeof...(Args));
    }
}

template <class... Args>
[[noreturn]] void GFThrowException(const GFReceiver& receiver, const char* selector, const char* name,
                                   std::string_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        GFThrowExceptionArgs(receiver, selector, name, format, nullptr, 0);
    } else {
        const KsFormatArg list[] = {KsFormatArg(args)...};
        GFThrowExceptionArgs(receiver, selector, name, format, list, sizeof...(Args));
    }
}

// The argument checks every method starts with, in parameter order, naming the parameter as declared.
#define GF_CHECK_ARGUMENT_NOT_NULL(receiver, selector, argument)                                                       \
    do {                                                                                                               \
        if (!(argument))                                                                                               \
            GFThrowException((receiver), (selector), KsGenericException, "Argument \"%s\" cannot be null", #argument); \
    } while (0)
#define GF_CHECK_STRING_NOT_EMPTY(receiver, selector, argument)                                                    \
    do {                                                                                                           \
        if ((argument).empty())                                                                                    \
            GFThrowException((receiver), (selector), KsGenericException, "String argument \"%s\" cannot be empty", \
                             #argument);                                                                           \
    } while (0)
#define GF_CHECK_ARGUMENT(receiver, selector, argument, condition)                                                 \
    do {                                                                                                           \
        if (!(condition))                                                                                          \
            GFThrowException((receiver), (selector), KsGenericException, "Argument \"%s\" does not verify \"%s\"", \
                             #argument, #condition);                                                               \
    } while (0)

// The calling thread's stack, one string per frame ("0x%08x", then ": name", " file", ":line" when
// known), from the caller's caller on and without the outermost frame; null when that leaves nothing.
VX_EXPORT std::optional<KsArray> GFBacktrace();
// The same from captured return addresses, where index 0 is the function that captured them.
std::optional<KsArray> GFBacktraceFromAddresses(void* const* addresses, size_t count);

// A list of the first object and the further arguments up to the first null; null when the first
// object is null. `arguments` may be absent.
VX_EXPORT std::optional<KsArray> GFArrayFromArgumentList(const KsValue& first, const KsArray* arguments);
