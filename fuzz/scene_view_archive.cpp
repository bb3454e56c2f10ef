// Keyed archives of 3-D views: decoding never crashes or loads a file from outside the resources,
// and a view that decodes has a background colour within 0…1 and archives again.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "scene/view/VXKMV_View.h"

// Decoding a view makes its renderer, whose engine context registers GLib-based image operations
// kept until the process ends, and draws through Mesa's software driver, which keeps blocks it
// makes on first use where the leak checker does not look (seen as a direct leak whose only frame
// is in the driver); only stacks through those libraries are passed over. The sanitizer runtime
// looks this function up by name, so it is exported.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgegl-0.4.so\nleak:libbabl-0.1.so\nleak:libfontconfig."
           "so\nleak:swrast_dri.so\n";
}

// The view posts its loading notices to the main queue, holding itself until they run: each input's
// view is let go of only once the main run loop has run what is waiting, so that it ends, with its
// threads, before the next input.
static int decodeOne(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int result = decodeOne(data, size);
    KsRunLoop::main().runUntilIdle();
    return result;
}

static int decodeOne(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        KsKeyedUnarchiver::setFailureLogger([](const std::string&) {});
        // An archived playing view redraws from a display-link thread, which would still be starting
        // the GL driver when the fuzzer exits; on the run loop's timer (never run here) it stays still.
        KsUserDefaults::standard().setValue("VXKMV_DisableDisplayLink", KsValue(true));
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
