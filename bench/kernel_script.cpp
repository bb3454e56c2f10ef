// The script of an image kernel in advanced mode against its peer: one main run per frame with four
// arguments (an image, a vector, a colour and a number) and one kernel application, against the
// same kernel applied directly as standard mode does. Neither renders: this is the cost the
// script adds to a frame.
#include <benchmark/benchmark.h>

#include "bench/support/BenchTimes.h"
#include "patches/programmable/VXKernelScriptRunner.h"
#include "platform/Fm/FmSampler.h"

namespace {

const char* const kKernel =
    "kernel vec4 tint(sampler s, vec2 offset, __color c, float amount) {\n"
    "    return sample(s, samplerCoord(s) + offset) * c * amount;\n}\n";

void BM_MainRunPerFrame(benchmark::State& state) {
    std::vector<Ref<FmKernel>> kernels = FmKernel::kernelsWithString(kKernel, nullptr);
    VXKernelScriptRunner::Patch patch;
    patch.inSafeMode = [] { return false; };
    patch.logMessage = [](const std::string&) {};
    patch.debugging = [] { return false; };
    auto runner = VXKernelScriptRunner::make(patch);
    runner->executeScript(
        "function __image main(__image s, __vec2 o, __color c, __number n) {\n"
        "  return tint.apply(s.definition, null, s, o, c, n);\n}",
        kernels, false, nullptr);
    if (!runner->syntaxOK()) return state.SkipWithError("main does not compile");
    Ref<FmImage> image = FmImage::makeWithColor(FmColor::make(1, 0.5, 0.25, 1).get())
                             ->imageByCroppingToRect(DyRectMake(0, 0, 1920, 1080));
    std::vector<KsValue> arguments{KsValue(KsDictionary{{"image", image}}), KsValue(FmVector::make(0.5, 0.25)),
                                   KsValue(FmColor::make(1, 0.8, 0.6, 1)), KsValue(0.75)};
    for (auto _ : state) {
        std::optional<KsDictionary> result;
        runner->executeMain(arguments, &result);
        benchmark::DoNotOptimize(result);
    }
}

void BM_KernelAppliedDirectly(benchmark::State& state) {
    std::vector<Ref<FmKernel>> kernels = FmKernel::kernelsWithString(kKernel, nullptr);
    if (kernels.empty()) return state.SkipWithError("the kernel does not compile");
    Ref<FmImage> image = FmImage::makeWithColor(FmColor::make(1, 0.5, 0.25, 1).get())
                             ->imageByCroppingToRect(DyRectMake(0, 0, 1920, 1080));
    for (auto _ : state) {
        // The arguments as standard mode makes them when every input changed.
        Ref<FmSampler> sampler = FmSampler::make(image.get());
        FmKernelApplyOptions options{sampler->domain(), KsValue()};
        Ref<FmImage> out = kernels[0]->apply({KsValue(sampler), KsValue(FmVector::make(0.5, 0.25)),
                                              KsValue(FmColor::make(1, 0.8, 0.6, 1)), KsValue(0.75)},
                                             options);
        benchmark::DoNotOptimize(out);
    }
}

}  // namespace

BENCHMARK(BM_MainRunPerFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KernelAppliedDirectly)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("\nOne frame of an image kernel, main run by the script / kernel applied directly",
                        "BM_MainRunPerFrame", "BM_KernelAppliedDirectly", "");
    benchmark::Shutdown();
    return 0;
}
