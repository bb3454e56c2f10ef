// A host that renders a composition off screen and reads the snapshot's pixels: loads FILE.vxc,
// sets its published input INPUT to VALUE, renders a WIDTHxHEIGHT frame at TIME and prints the
// colour of the frame's centre. Usage: vexilo-offscreen FILE.vxc INPUT VALUE [TIME]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/VXPlatform.h"
#include "render/VXRender.h"
#include "runtime/VXRuntime.h"

int main(int argc, char** argv) {
    if (argc < 4) return std::fprintf(stderr, "usage: %s FILE.vxc INPUT VALUE [TIME]\n", argv[0]), 2;
    // A composition reads its file when first asked: attributes() answers nothing for a file that
    // cannot be read or is not a composition.
    Ref<VXComposition> composition = VXComposition::compositionWithFile(std::string(argv[1]));
    if (!composition || !composition->attributes()) return std::fprintf(stderr, "cannot load %s\n", argv[1]), 1;
    const int width = 64, height = 48;
    Ref<VXRenderer> renderer = VXRenderer::makeOffScreen(width, height, nullptr, composition.get());
    if (!renderer) return std::fprintf(stderr, "cannot render %s off screen\n", argv[1]), 1;
    // False when the composition publishes no such input or the input refuses the value.
    if (!renderer->setValueForInputKey(KsValue(std::atof(argv[3])), argv[2]))
        return std::fprintf(stderr, "cannot set %s\n", argv[2]), 1;
    if (!renderer->renderAtTime(argc > 4 ? std::atof(argv[4]) : 0, nullptr)) return 1;
    Ref<DyImage> image = ksCast<DyImage>(renderer->createSnapshotImageOfType("DyImage"));
    if (!image) return std::fprintf(stderr, "no snapshot\n"), 1;
    // 8-bit BGRA (blue, green, red, alpha in memory), top row first, rows bytesPerRow() apart.
    const uint8_t* centre = image->pixels().data() + (height / 2) * image->bytesPerRow() + (width / 2) * 4;
    std::printf("%zux%zu, centre red %d green %d blue %d alpha %d\n", image->width(), image->height(), centre[2],
                centre[1], centre[0], centre[3]);
    return 0;
}
