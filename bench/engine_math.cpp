// The 3-D engine's hot math: the 4x4 product, the inverse, the affine decomposition and quaternion
// slerp, against GLM (dmat4, dquat) on the same doubles.
#include <benchmark/benchmark.h>

#include "bench/support/BenchTimes.h"

#include <cstdio>
#include <random>
#include <string>

#define GLM_FORCE_SILENT_WARNINGS
#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include "engine/math/TVXMatrix4x4.h"
#include "engine/math/TVXQuaternion.h"

namespace {

TVXMatrix4x4 randomMatrix(uint32_t seed) {
    // The same seed gives both sides of a comparison the same sixteen values. All sixteen are
    // random, so the matrix is not an affine one and the inverse cannot lean on a fixed last row
    // or column.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-2, 2);
    TVXMatrix4x4 m;
    for (double& v : m.m) v = d(rng);
    return m;
}

// An affine matrix of a rotation, an uneven scale and a translation, as nodes hold them.
TVXMatrix4x4 affineMatrix() {
    const TVXVector3 t = {1, -2, 3}, s = {2, 0.5, 1.5};
    TVXQuaternion q;
    const TVXVector4 axisAngle = {1, 2, 3, 0.7};
    TVXQuaternionMakeAxisAngle(&q, &axisAngle);
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeAffine(&m, &t, &q, &s);
    return m;
}

// Both slerp benchmarks take their ends from here, so they interpolate between the same two
// rotations.
void quaternions(TVXQuaternion* a, TVXQuaternion* b) {
    const TVXVector4 first = {1, 2, 3, 0.5}, second = {-1, 0.5, 2, 2.4};
    TVXQuaternionMakeAxisAngle(a, &first);
    TVXQuaternionMakeAxisAngle(b, &second);
}

void BM_Ours_Multiply(benchmark::State& state) {
    TVXMatrix4x4 a = randomMatrix(1), b = randomMatrix(2), o;
    for (auto _ : state) {
        // Handing over the address makes the compiler assume that the memory behind it is read and
        // may change, so the operand is loaded again and the product is neither lifted out of the
        // loop nor dropped.
        benchmark::DoNotOptimize(&a);
        TVXMatrix4x4Mult(&a, &b, &o);
        benchmark::DoNotOptimize(&o);
    }
}

void BM_GLM_Multiply(benchmark::State& state) {
    TVXMatrix4x4 a = randomMatrix(1), b = randomMatrix(2);
    // make_mat4 takes the sixteen doubles in memory order, column by column: element 12 becomes
    // the x of the fourth column, where GLM keeps a translation.
    glm::dmat4 ga = glm::make_mat4(a.m), gb = glm::make_mat4(b.m), go;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&ga);
        go = gb * ga;  // a first, then b
        benchmark::DoNotOptimize(&go);
    }
}

void BM_Ours_Invert(benchmark::State& state) {
    TVXMatrix4x4 a = randomMatrix(3), o;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&a);
        // The return value is consumed as well as the output matrix, so that neither can be
        // optimised away.
        benchmark::DoNotOptimize(TVXMatrix4x4Invert(&a, &o));
        benchmark::DoNotOptimize(&o);
    }
}

void BM_GLM_Invert(benchmark::State& state) {
    TVXMatrix4x4 a = randomMatrix(3);
    glm::dmat4 ga = glm::make_mat4(a.m), go;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&ga);
        go = glm::inverse(ga);
        benchmark::DoNotOptimize(&go);
    }
}

void BM_Ours_Decompose(benchmark::State& state) {
    TVXMatrix4x4 a = affineMatrix();
    TVXVector3 t, s;
    TVXQuaternion q;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&a);
        benchmark::DoNotOptimize(TVXMatrix4x4GetAffineTransforms(&a, &t, &q, &s));
        benchmark::DoNotOptimize(&t);
        benchmark::DoNotOptimize(&q);
        benchmark::DoNotOptimize(&s);
    }
}

void BM_GLM_Decompose(benchmark::State& state) {
    TVXMatrix4x4 a = affineMatrix();
    glm::dmat4 ga = glm::make_mat4(a.m);
    glm::dvec3 t, s, skew;
    glm::dvec4 perspective;
    glm::dquat q;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&ga);
        // GLM's outputs go scale, rotation, translation, where the engine's call goes translation,
        // rotation, scale. GLM also gives skew and perspective, which the engine's call has no
        // outputs for, so the two do not do quite the same work.
        benchmark::DoNotOptimize(glm::decompose(ga, s, q, t, skew, perspective));
        benchmark::DoNotOptimize(&t);
        benchmark::DoNotOptimize(&q);
        benchmark::DoNotOptimize(&s);
    }
}

void BM_Ours_Slerp(benchmark::State& state) {
    TVXQuaternion a, b, o;
    quaternions(&a, &b);
    double t = 0.37;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&a);
        // The weight goes through DoNotOptimize as well, to keep the compiler from working out the
        // constant 0.37 ahead of the loop.
        benchmark::DoNotOptimize(t);
        TVXQuaternionSlerp(&a, &b, &o, t);
        benchmark::DoNotOptimize(&o);
    }
}

void BM_GLM_Slerp(benchmark::State& state) {
    TVXQuaternion a, b;
    quaternions(&a, &b);
    // GLM's constructor takes w first. Passing the fields by name keeps this right whatever order
    // either type stores them in.
    glm::dquat ga(a.w, a.x, a.y, a.z), gb(b.w, b.x, b.y, b.z), go;
    double t = 0.37;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&ga);
        benchmark::DoNotOptimize(t);
        // Neither side normalises its result.
        go = glm::slerp(ga, gb, t);
        benchmark::DoNotOptimize(&go);
    }
}

BENCHMARK(BM_Ours_Multiply);
BENCHMARK(BM_GLM_Multiply);
BENCHMARK(BM_Ours_Invert);
BENCHMARK(BM_GLM_Invert);
BENCHMARK(BM_Ours_Decompose);
BENCHMARK(BM_GLM_Decompose);
BENCHMARK(BM_Ours_Slerp);
BENCHMARK(BM_GLM_Slerp);

}  // namespace

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nour time / GLM's (goal <= 1.5)\n");
    // Each name is put together from its operation: "Slerp" looks up BM_Ours_Slerp and
    // BM_GLM_Slerp. A new operation needs both functions named this way and an entry in this list.
    for (const char* op : {"Multiply", "Invert", "Decompose", "Slerp"})
        reporter.printRatio(op, std::string("BM_Ours_") + op, std::string("BM_GLM_") + op);
    benchmark::Shutdown();
    return 0;
}
