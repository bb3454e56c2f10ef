// The reader of the engine's own scene files: any bytes. Reading never crashes or hangs; the
// reports begin with the start, never send "done" after a failure nor anything after "done", and
// a load that gives a scene ended with "done" (or, after a library that read only in part, with
// its failure). A scene that reads writes back to a binary
// property list.
#include <cstdint>
#include <cstdlib>

#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "platform/Sys/SysLog.h"
#include "sceneio/core/TVXIONativeScene.h"

namespace {

struct Reports {
    int count = 0;
    bool failed = false;
    bool done = false;
};

void check(float progress, int status, KsError*, bool*, void* info) {
    auto* r = static_cast<Reports*>(info);
    if (r->count++ == 0 && (status != kTVXIONativeSceneStatusStarted || progress != 0.0f)) std::abort();
    if (r->done) std::abort();
    if (progress < 0.0f || progress > 1.0f) std::abort();
    if (status == kTVXIONativeSceneStatusFailed) r->failed = true;
    if (status == kTVXIONativeSceneStatusDone) {
        if (r->failed) std::abort();
        r->done = true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (SysLogSetCaptureForTesting([](KsLogLevel, const std::string&) {}), true);
    (void)quiet;
    Reports reports;
    Ref<TVXLibrary> library = TVXLibraryCreate();
    Ref<TVXScene> scene =
        TVXIOCreateSceneWithData(std::span<const uint8_t>(data, size), library.get(), nullptr, check, &reports);
    if (reports.count == 0) std::abort();
    if (!scene) return 0;
    if (!reports.done && !reports.failed) std::abort();
    Ref<TVXLibrary> written = TVXLibraryCreate();
    TVXFillLibraryForSerialization(scene.get(), written.get(), nullptr);
    KsValue out = TVXCreatePropertyListFromScene(scene.get(), written.get(), nullptr, nullptr);
    if (!KsPropertyListSerialization::isValidPropertyList(out, KsPropertyListFormat::Binary)) std::abort();
    return 0;
}
