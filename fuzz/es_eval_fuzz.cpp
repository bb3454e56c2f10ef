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

namespace {

struct QuietHost : VXKernelScriptHost {
    bool scriptInSafeMode() const override { return false; }
    void scriptLog(const std::string& message) const override {
        if (message.find('\n') != std::string::npos) std::abort();  // one message, one line
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
        const double lines = double(std::count(text.begin(), text.end(), '\n')) + 1;
        if (line.isNumber() && (line.numberValue() < 0 || line.numberValue() > lines)) std::abort();
        (void)context->toString(exception);
    }
    if (context->toString(context->evaluate("1 + 1", "check")) != "2") std::abort();
    return 0;
}
