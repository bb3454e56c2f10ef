// Composition data: parsing, the safety check, building the root patch in and out of safe mode
// and saving it again never crash, hang or leak, whatever the bytes.
#include <cstdint>
#include <cstdlib>

#include <libxml/xmlerror.h>

#include "graph/GFLog.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionTree.h"
#include "runtime/VXPatch.h"

namespace {
void ignoreXMLMessage(void*, const char*, ...) {}
}  // namespace

// Building a root patch registers the patch classes, whose image filter classes list the operations
// catalogue: GLib's type system and the catalogue's engine keep what they register until the process
// ends. Only stacks through those libraries are passed over; the sanitizer runtime looks this
// function up by name, so it is exported.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgegl-0.4.so\nleak:libbabl-0.1.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        GFSetLogMessageCallback([](const KsObject*, const std::string&, void*) {}, nullptr);
        // The XML parser's encoding layer reports to the thread's generic handler (standard error).
        xmlSetGenericErrorFunc(nullptr, ignoreXMLMessage);
        return true;
    }();
    (void)quiet;
    KsBytes bytes(data, data + size);
    std::optional<KsDictionary> composition = VXCompositionFromData(&bytes);
    if (!composition) return 0;
    const KsDictionary* root = composition->findDict("rootPatch");
    const KsDictionary* state = root ? root->findDict("state") : nullptr;
    isCompositionSafe(state);
    unsigned level = SafeModeLevel();
    for (bool safeMode : {true, false}) {
        KsDictionary options{{"enableSafeMode", safeMode}};
        bool ok = false;
        Ref<VXPatch> patch = VXPatchFromCompositionWithOptions(&*composition, &options, &ok);
        if (SafeModeLevel() != level) std::abort();
        if (!patch) continue;
        std::optional<KsDictionary> saved = VXPatchToComposition(patch.get());
        if (saved) VXCompositionToData(&*saved);
    }
    return 0;
}
