// The renderer's two hot CPU paths against their floors. Unpremultiplying a 4096 × 4096 RGBA
// image before upload (memory bound) against memcpy of the same buffer; make-resident hits of
// the resource manager (the lookups under its lock, the texture key and the use-order list)
// against a bare unordered_map lookup of the same keys. Prints GB/s and ns per lookup.
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "engine/renderer/TVXRendererContextTextures.h"
#include "engine/renderer/TVXResourceManager.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyContext.h"
#include "platform/ZGL/ZGL.h"

namespace {

// One image is 4096 × 4096 × 4 = 67,108,864 bytes. The same constant sizes the input, the copy and
// the GB/s figures, so all of them follow a change of kSide.
constexpr size_t kSide = 4096;
constexpr size_t kBytes = kSide * kSide * 4;
constexpr int kImages = 1000;

// Premultiplied pixels with every alpha, so that the division runs on most of them.
const std::vector<uint8_t>& pixels() {
    // Built once, at the first call. Both benchmarks ask for the buffer before their loops, so
    // filling it is not timed and both read the same bytes.
    static std::vector<uint8_t> p = [] {
        std::vector<uint8_t> out(kBytes);
        for (size_t i = 0; i < kBytes; i += 4) {
            // Alpha is the pixel's index modulo 256, and the colours are fractions of it, so no
            // colour exceeds its alpha, as premultiplied data requires. Pixel 200 becomes 100, 66,
            // 50, 200; pixel 256 starts again at alpha 0.
            uint8_t a = uint8_t(i / 4 % 256);
            out[i] = uint8_t(a / 2), out[i + 1] = uint8_t(a / 3), out[i + 2] = uint8_t(a / 4), out[i + 3] = a;
        }
        return out;
    }();
    return p;
}

void unpremultiply(benchmark::State& state) {
    const std::vector<uint8_t>& in = pixels();
    for (auto _ : state) {
        // Each call hands back a buffer that the loop must free, so allocation and release are
        // part of the measured time.
        uint8_t* out = TVXRendererContextCreateNonPremultipliedBuffer(
            kSide, kSide, kSide * 4, 0x1908 /*GL_RGBA*/, 0x8367 /*GL_UNSIGNED_INT_8_8_8_8_REV*/, in.data());
        if (!out) state.SkipWithError("no buffer");
        benchmark::DoNotOptimize(out);
        TVXFree(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void copyBuffer(benchmark::State& state) {
    const std::vector<uint8_t>& in = pixels();
    for (auto _ : state) {
        // Allocates and frees inside the loop as unpremultiply does, so that the ratio of the two
        // shows the cost of the conversion and not that of the memory.
        auto* out = static_cast<uint8_t*>(TVXMalloc(kBytes));
        std::memcpy(out, in.data(), kBytes);
        benchmark::DoNotOptimize(out);
        TVXFree(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

// One context, a manager and kImages resident 1 × 1 images, made once.
struct Residency {
    Ref<ZGLContext> context;
    Ref<TVXRendererContext> renderer;
    // A plain pointer, unlike its neighbours: this struct holds no reference to the manager.
    TVXResourceManager* manager = nullptr;
    std::vector<Ref<TVXImage>> images;
    // Set only after the last image is resident; an early return of the constructor leaves it
    // false.
    bool ready = false;

    Residency() {
        // The last argument 0 keeps a driver already chosen in the environment. It is set before
        // the display is touched, as Mesa reads it when it picks its driver.
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        if (ZGLDisplayFailureReason()) return;
        Ref<ZGLPixelFormat> pix;
        const ZGLPixelFormatAttribute none[] = {kZGLPFAListEnd};
        if (ZGLChoosePixelFormat(none, &pix, nullptr) != kZGLNoError || !pix) return;
        if (ZGLCreateContext(pix.get(), nullptr, &context) != kZGLNoError) return;
        // The context has to be current before the renderer is made on it and the images are
        // uploaded.
        ZGLSetCurrentContext(context.get());
        renderer = TVXRendererContextCreateWithGLContext(context.get());
        manager = TVXResourceManagerRegistryGetResourceManagerForContext(context.get(), true);
        Ref<DyColorSpace> space = DyColorSpaceCreateDeviceRGB();
        for (int i = 0; i < kImages; ++i) {
            Ref<DyContext> bitmap =
                DyBitmapContextCreate(nullptr, 1, 1, 8, 4, space.get(), kDyImageAlphaPremultipliedLast);
            Ref<TVXImage> image = TVXImageCreateWithType(kTVXImageType2D);
            // The image needs a reference of its own, since the local one ends with this pass of
            // the loop.
            image->bitmap = TVXRetain(bitmap.get());
            // The first request, which has to create the texture, happens here, so the timed calls
            // find their image resident already.
            if (!TVXResourceManagerMakeImageResident(manager, image.get(), nullptr, renderer.get())) return;
            images.push_back(image);
        }
        ready = true;
    }
};

Residency& residency() {
    static Residency* r = new Residency;  // the GL objects live until the process ends
    return *r;
}

void makeResidentHits(benchmark::State& state) {
    Residency& r = residency();
    if (!r.ready) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    for (auto _ : state)
        for (const Ref<TVXImage>& image : r.images)
            benchmark::DoNotOptimize(
                TVXResourceManagerMakeImageResident(r.manager, image.get(), nullptr, r.renderer.get()));
    state.SetItemsProcessed(int64_t(state.iterations()) * kImages);
}

void mapLookups(benchmark::State& state) {
    Residency& r = residency();
    std::unordered_map<const void*, const void*> map;
    // Uses the image pointers themselves as keys and looks them up in the order of insertion, the
    // same order in which makeResidentHits walks them.
    for (const Ref<TVXImage>& image : r.images) map[image.get()] = image.get();
    for (auto _ : state)
        for (const Ref<TVXImage>& image : r.images) benchmark::DoNotOptimize(map.find(image.get())->second);
    state.SetItemsProcessed(int64_t(state.iterations()) * kImages);
}

}  // namespace

// The units matter to main: it takes the medians of the first two as milliseconds and those of the
// last two as microseconds.
BENCHMARK(unpremultiply)->Unit(benchmark::kMillisecond);
BENCHMARK(copyBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(makeResidentHits)->Unit(benchmark::kMicrosecond);
BENCHMARK(mapLookups)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv, 5);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : {"unpremultiply", "copyBuffer"}) {
        const BenchSpread s = reporter.spread(name);
        // Milliseconds become seconds and a GB is 1e9 bytes: a median of 20 ms gives 67,108,864 /
        // 0.02 / 1e9 = 3.36 GB/s.
        if (s.valid()) std::printf("%s: %.2f GB/s\n", name, double(kBytes) / (s.median * 1e-3) / 1e9);
    }
    for (const char* name : {"makeResidentHits", "mapLookups"}) {
        const BenchSpread s = reporter.spread(name);
        // One iteration makes kImages lookups, so a median of 50 µs is 50,000 ns / 1000 = 50 ns
        // each.
        if (s.valid()) std::printf("%s: %.1f ns per lookup\n", name, s.median * 1e3 / kImages);
    }
    reporter.printRatio("unpremultiply / memcpy of 4096 x 4096 RGBA", "unpremultiply", "copyBuffer");
    reporter.printRatio("make-resident hit / unordered_map lookup", "makeResidentHits", "mapLookups");
    benchmark::Shutdown();
    return 0;
}
