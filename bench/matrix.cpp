// 4x4 double matrix product, inverse and quaternion slerp: ours against GLM (dmat4, dquat).
#include <benchmark/benchmark.h>

#include "bench/support/BenchTimes.h"

#include <cstdio>
#include <map>
#include <random>
#include <string>

#define GLM_FORCE_SILENT_WARNINGS
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "graph/VXMath.h"

namespace {

// Matrix product, inverse and quaternion slerp are each timed twice on equal inputs, once with the
// VX functions and once with GLM. Inputs are built before the timed loops: matrices come from this
// seeded generator, so the same seed gives both sides the same 16 numbers, and the quaternions
// come from the same axes and angles. main then prints our time over GLM's for each operation.
VXMatrix randomMatrix(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-2, 2);
    VXMatrix m;
    for (double& v : m.m) v = d(rng);
    return m;
}

void BM_Ours_Multiply(benchmark::State& state) {
    VXMatrix a = randomMatrix(1), b = randomMatrix(2), o;
    for (auto _ : state) {
        // Handing over the address makes the compiler assume that a may have changed, so it can't
        // work out the product once and reuse it. The call on &o keeps the result from being
        // dropped as unused.
        benchmark::DoNotOptimize(&a);
        VXMatrix_MultiplyByMatrix(&a, &b, &o);
        benchmark::DoNotOptimize(&o);
    }
}

void BM_GLM_Multiply(benchmark::State& state) {
    VXMatrix a = randomMatrix(1), b = randomMatrix(2);
    // make_mat4 copies the 16 doubles column by column, so the conversion costs nothing inside the
    // loop.
    glm::dmat4 ga = glm::make_mat4(a.m), gb = glm::make_mat4(b.m), go;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&ga);
        // GLM works with column vectors, so gb * ga applies ga first and gb second.
        go = gb * ga;
        benchmark::DoNotOptimize(&go);
    }
}

void BM_Ours_Invert(benchmark::State& state) {
    VXMatrix a = randomMatrix(3), o;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&a);
        VXMatrix_Invert(&a, &o);
        benchmark::DoNotOptimize(&o);
    }
}

void BM_GLM_Invert(benchmark::State& state) {
    VXMatrix a = randomMatrix(3);
    glm::dmat4 ga = glm::make_mat4(a.m), go;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&ga);
        go = glm::inverse(ga);
        benchmark::DoNotOptimize(&go);
    }
}

void BM_Ours_Slerp(benchmark::State& state) {
    VXVector axis1 = {1, 2, 3}, axis2 = {-1, 0.5, 2};
    VXQuaternion a, b, o;
    VXQuaternion_SetFromRotationAxisAndAngle(&a, &axis1, 30);
    VXQuaternion_SetFromRotationAxisAndAngle(&b, &axis2, 140);
    double t = 0.37;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&a);
        // Without this t would be a known constant, and the compiler could work out parts of the
        // interpolation in advance.
        benchmark::DoNotOptimize(t);
        VXQuaternion_SphericalLinearInterpolation(&a, &b, &o, t);
        benchmark::DoNotOptimize(&o);
    }
}

void BM_GLM_Slerp(benchmark::State& state) {
    VXVector axis1 = {1, 2, 3}, axis2 = {-1, 0.5, 2};
    VXQuaternion a, b;
    // The inputs are made with our own function here too, so both slerps start from identical
    // quaternions.
    VXQuaternion_SetFromRotationAxisAndAngle(&a, &axis1, 30);
    VXQuaternion_SetFromRotationAxisAndAngle(&b, &axis2, 140);
    // This GLM constructor takes w first; passing x first would give a different rotation.
    glm::dquat ga(a.w, a.x, a.y, a.z), gb(b.w, b.x, b.y, b.z), go;
    double t = 0.37;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&ga);
        benchmark::DoNotOptimize(t);
        // Our slerp normalises its result; so does this one.
        go = glm::normalize(glm::slerp(ga, gb, t));
        benchmark::DoNotOptimize(&go);
    }
}

BENCHMARK(BM_Ours_Multiply);
BENCHMARK(BM_GLM_Multiply);
BENCHMARK(BM_Ours_Invert);
BENCHMARK(BM_GLM_Invert);
BENCHMARK(BM_Ours_Slerp);
BENCHMARK(BM_GLM_Slerp);

}  // namespace

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nour time / GLM's (goal <= 1.2)\n");
    for (const char* op : {"Multiply", "Invert", "Slerp"})
        reporter.printRatio(op, std::string("BM_Ours_") + op, std::string("BM_GLM_") + op);
    benchmark::Shutdown();
    return 0;
}
