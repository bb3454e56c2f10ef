// Keyed archives of 3-D views: decoding never crashes or loads a file from outside the resources,
// and a view that decodes has a background colour within 0…1 and archives again.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "scene/view/VXKMV_View.h"

// Decoding a view makes its renderer, whose engine context registers GLib-based image operations
// kept until the process ends; only stacks through those libraries are passed over. The sanitizer
// runtime looks this function up by name, so it is exported.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgegl-0.4.so\nleak:libbabl-0.1.so\nleak:libfontconfig."
           "so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        KsKeyedUnarchiver::setFailureLogger([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    std::optional<KsValue> decoded =
        KsKeyedUnarchiver::unarchiveObjectWithData(std::span<const uint8_t>(data, size), {VXKMV_View::staticClass()});
    if (!decoded) return 0;
    auto* view = decoded->getIfObject<VXKMV_View>();
    if (!view) return 0;
    double rgba[4] = {0, 0, 0, 0};
    view->backgroundColor()->getRGBA(rgba);
    for (double c : rgba)
        if (!(c >= 0 && c <= 1)) abort();
    if (view->scene()) abort();  // no resources are installed where the fuzzer runs
    if (!KsKeyedArchiver::archivedDataWithRootObject(*decoded)) abort();
    return 0;
}
