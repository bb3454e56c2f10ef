// Fuzz target for script evaluation under the budget: any text, evaluated as a main script with the
// image kernel's script objects, ends (within its time and heap limits) with a value or an
// exception; an Error exception carries a line inside the text; the group stays usable.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "patches/programmable/VXKernelScriptFilter.h"
#include "patches/programmable/VXKernelScriptObjects.h"
#include "platform/Fm/FmFilter.h"

// The leak checker of sanitizer builds (absent otherwise).
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

struct QuietHost : VXKernelScriptHost {
    bool scriptInSafeMode() const override { return false; }
    void scriptLog(const std::string& message) const override {
        if (message.find('\n') != std::string::npos) std::abort();  // one message, one line
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The filter catalogue's library keeps allocations of its own for the process: set it up once,
    // out of the leak checker's sight.
    static const bool catalogue = [] {
        if (__lsan_disable) __lsan_disable();
        bool any = !FmFilter::filterNamesInCategories({}).empty();
        if (__lsan_enable) __lsan_enable();
        return any;
    }();
    (void)catalogue;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::lock_guard<std::recursive_mutex> lock(VXKernelScriptMutex());
    auto host = std::make_shared<QuietHost>();
    auto group = EsContextGroup::create(8u << 20);
    if (!group) return 0;
    group->setTimeBudget(std::chrono::milliseconds(20));
    auto context = EsContext::create(group);
    if (!context) return 0;
    auto filter = std::make_shared<VXFilter>(host, group);
    VXKernelScriptObjects::installGlobals(*context, host, filter);
    context->globalObject().set("editingPass", EsValue::boolean(true));
    EsValue exception;
    EsValue result = context->evaluate(text, "fuzz", 1, &exception);
    if (!exception.isUndefined() && !result.isUndefined()) std::abort();
    if (EsObject e = exception.objectValue()) {
        EsValue line = e.get("line");
        // Line terminators of the language: LF, CR (CR LF counts once), U+2028 and U+2029.
        double lines = 1;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n' || text[i] == '\r') lines += 1;
            if (text.compare(i, 2, "\xE2\x80") == 0 && i + 2 < text.size() &&
                (text[i + 2] == '\xA8' || text[i + 2] == '\xA9'))
                lines += 1;
        }
        if (line.isNumber() && (line.numberValue() < 0 || line.numberValue() > lines)) std::abort();
        (void)context->toString(exception);
    }
    // The group serves the next entry (with time to spare for a collection of what the input left).
    group->setTimeBudget(std::chrono::seconds(5));
    EsValue failure;
    EsValue sum = context->evaluate("1 + 1", "check", 1, &failure);
    if (!failure.isUndefined() || context->toString(sum) != "2") std::abort();
    return 0;
}
