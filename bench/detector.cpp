// The face detector on the 512 × 512 astronaut photograph of python3-skimage, reused from frame to
// frame (reading the filter image's pixels, the grey conversion, the mapping and tracking), against
// the cascade classifier alone on the same grey pixels made once; and the detector on the same
// photograph as a recipe that is rendered through a bitmap context first.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/BenchTimes.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImage.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Fm/FmContext.h"
#include "platform/Fm/FmDetector.h"
#include "platform/Fm/FmImage.h"

namespace {

constexpr int kSide = 512;

struct Photo {
    std::vector<uint8_t> rgba;  // premultiplied, rows top first
    std::vector<uint8_t> grey;
    bool ok = false;
};

const Photo& photo() {
    static const Photo p = [] {
        Photo made;
        std::string path;
        const char* find =
            "-c \"import skimage,os;print(os.path.join(os.path.dirname(skimage.__file__),'data','astronaut.png'))\"";
        for (const char* python : {"python3", "/usr/bin/python3"}) {
            FILE* f = popen((std::string(python) + " " + find + " 2>/dev/null").c_str(), "r");
            if (!f) continue;
            char line[4096] = {};
            const bool read = std::fgets(line, sizeof line, f) != nullptr;
            if (pclose(f) == 0 && read) {
                path = line;
                path.erase(path.find_last_not_of("\n") + 1);
                break;
            }
        }
        Ref<DyImageSource> source = path.empty() ? nullptr : DyImageSourceCreateWithPath(path);
        Ref<DyImage> image = source ? DyImageSourceCreateImageAtIndex(source.get(), 0) : nullptr;
        if (!image || image->width() != kSide || image->height() != kSide) return made;
        made.rgba.assign(size_t(kSide) * kSide * 4, 0);
        Ref<DyContext> canvas = DyBitmapContextCreate(made.rgba.data(), kSide, kSide, 8, kSide * 4,
                                                      DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB).get(),
                                                      kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big);
        DyContextDrawImage(canvas.get(), DyRectMake(0, 0, kSide, kSide), image.get());
        made.grey.resize(size_t(kSide) * kSide);
        for (size_t i = 0; i < made.grey.size(); ++i) {
            const uint8_t* q = &made.rgba[i * 4];
            made.grey[i] = uint8_t((299 * q[0] + 587 * q[1] + 114 * q[2] + 500) / 1000);
        }
        made.ok = true;
        return made;
    }();
    return p;
}

void detector(benchmark::State& state) {
    const Photo& p = photo();
    if (!p.ok) {
        state.SkipWithError("the astronaut photograph of python3-skimage was not found");
        return;
    }
    // The bytes are sRGB, as the peer's grey assumes.
    Ref<DyColorSpace> srgb = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
    Ref<FmImage> image =
        FmImage::makeWithBitmapPointer(p.rgba.data(), kSide * 4, DySize{kSide, kSide}, kFmFormatRGBA8, srgb.get());
    KsDictionary options{{kFmDetectorTracking, true}};
    Ref<FmDetector> d = FmDetector::detectorOfType(kFmDetectorTypeFace, nullptr, &options);
    // Moved by a pixel, the image is a recipe node that is rendered.
    if (state.range(0)) image = image->imageByApplyingTransform({1, 0, 0, 1, 1, 0});
    for (auto _ : state) benchmark::DoNotOptimize(d->featuresInImage(image.get()).size());
}

void cascades(benchmark::State& state) {
    const Photo& p = photo();
    std::shared_ptr<FmFaceClassifier> c = FmFaceClassifierCreateWithCascades("/usr/share/opencv4/haarcascades");
    if (!p.ok || !c) {
        state.SkipWithError("the astronaut photograph or the cascades were not found");
        return;
    }
    const FmFaceClassifier::Settings settings = FmDetector::settingsForOptions(nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(c->findFaces(p.grey.data(), kSide, kSide, kSide, settings).size());
}

}  // namespace

BENCHMARK(detector)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(cascades)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv, 5);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("Faces of a 512 x 512 photograph, detector / cascades alone", "detector/0", "cascades");
    reporter.printRatio("The same photograph rendered first, detector / cascades alone", "detector/1", "cascades");
    benchmark::Shutdown();
    return 0;
}
