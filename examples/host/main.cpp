// A host of the library: loads a composition, sets a published input, renders it at a time and
// prints a published output. Usage: vexilo-host FILE.vxc INPUT VALUE OUTPUT [TIME]
#include <cstdio>
#include <cstdlib>

#include "runtime/VXRuntime.h"

int main(int argc, char** argv) {
    if (argc < 5) return std::fprintf(stderr, "usage: %s FILE.vxc INPUT VALUE OUTPUT [TIME]\n", argv[0]), 2;
    std::optional<KsDictionary> file = VXCompositionFromFile(std::string(argv[1]));
    Ref<VXPatch> root = file ? VXPatchFromComposition(&*file) : nullptr;
    if (!root) return std::fprintf(stderr, "cannot load %s\n", argv[1]), 1;
    Ref<VXContext> context = makeRef<VXContext>();  // no drawing surface: evaluation only
    if (!context->startRenderingPatch(root.get(), nullptr)) return std::fprintf(stderr, "cannot start\n"), 1;
    VXPort* input = ksCast<VXPort>(root->portForKey(argv[2]));
    std::optional<KsValue> value = input ? input->valueFromText(argv[3]) : std::nullopt;
    if (!value || !input->setValue(*value)) return std::fprintf(stderr, "cannot set %s\n", argv[2]), 1;
    bool rendered = root->render(argc > 5 ? std::atof(argv[5]) : 0, KsDictionary());
    VXPort* output = ksCast<VXPort>(root->portForKey(argv[4]));
    if (rendered && output)
        std::printf("Vexilo %s: %s = %s\n", VXGetVersion().string, argv[4], output->value().description().c_str());
    context->stopRenderingPatch(root.get());
    return rendered && output ? 0 : 1;
}
