// Keyed archives of composition layers: decoding never crashes, and a layer that decodes has
// finite geometry, an opacity in 0…1, a positive aspect ratio, a root patch and a tree whose
// sublayers point back at their superlayer; it archives again.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "views/VXCompositionLayer.h"

namespace {

bool wellFormed(const LyLayer* layer, int depth) {
    if (depth > 600) return false;
    const DyRect b = layer->bounds();
    if (!std::isfinite(b.origin.x) || !std::isfinite(b.origin.y) || !(b.size.width >= 0) || !(b.size.height >= 0) ||
        !std::isfinite(b.size.width) || !std::isfinite(b.size.height))
        return false;
    if (!(layer->opacity() >= 0 && layer->opacity() <= 1) || !(layer->contentsScale() > 0)) return false;
    for (const Ref<LyLayer>& sub : layer->sublayers())
        if (sub->superlayer() != layer || !wellFormed(sub.get(), depth + 1)) return false;
    return true;
}

}  // namespace

// A decoded composition layer builds its root patch, which registers the patch classes; their
// image filter classes list the operations catalogue, and GLib's type system and the catalogue's
// engine keep what they register until the process ends. Only stacks through those libraries are
// passed over; the sanitizer runtime looks this function up by name, so it is exported.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgegl-0.4.so\nleak:libbabl-0.1.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        KsKeyedUnarchiver::setFailureLogger([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    Ref<VXCompositionLayer> layer = VXCompositionLayerUnarchive(KsBytes(data, data + size));
    if (!layer) return 0;
    const DySize ratio = layer->renderingAspectRatio();
    if (!layer->patch() || !(ratio.width > 0 && ratio.height > 0) || !wellFormed(layer.get(), 0)) abort();
    if (!VXCompositionLayerArchivedData(layer.get())) abort();
    return 0;
}
