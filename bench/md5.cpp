// Digests of long inputs: ours (RFC 1321 written out) against a bare EVP_Digest call with the same
// fetched algorithm (libcrypto's assembly one), and libcrypto's against nettle's md5. Also the
// short-input path that skips hashing.
#include <benchmark/benchmark.h>

#include <nettle/md5.h>
#include <openssl/evp.h>
#include "bench/support/BenchTimes.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "graph/VXMD5.h"

namespace {

// Times three MD5 implementations over identical generated bytes at two sizes, and one call on a
// seven-character string. The inputs are built before the timing loops, so the loops hold only the
// digest work. main then pairs results by their registered names, such as BM_Ours/4096, to print
// the ratios, so the sizes registered with Arg and the size strings in main have to agree.
std::vector<uint8_t> input(size_t n) {
    std::vector<uint8_t> v(n);
    // The cast keeps the low eight bits: i = 0, 1, 2 give 7, 138 and 13 (269 - 256). Since 131 is
    // odd, each run of 256 bytes holds every byte value once.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 131 + 7);
    return v;
}

void BM_Ours(benchmark::State& state) {
    auto data = input(size_t(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(VXMD5WithBytes(data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Nettle(benchmark::State& state) {
    auto data = input(size_t(state.range(0)));
    for (auto _ : state) {
        md5_ctx ctx;
        uint8_t out[MD5_DIGEST_SIZE];
        md5_init(&ctx);
        md5_update(&ctx, data.size(), data.data());
        md5_digest(&ctx, MD5_DIGEST_SIZE, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Evp(benchmark::State& state) {
    auto data = input(size_t(state.range(0)));
    // Fetched once outside the loop, so the algorithm lookup is not timed. A null result is
    // tolerated: the call below falls back to EVP_md5(), and EVP_MD_free accepts null.
    EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    for (auto _ : state) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned size = 0;
        EVP_Digest(data.data(), data.size(), out, &size, md ? md : EVP_md5(), nullptr);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_free(md);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_OursShortString(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(VXMD5WithString("texture"));
}

BENCHMARK(BM_Ours)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Nettle)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Evp)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OursShortString);

}  // namespace

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // 1048576 is 1 << 20 spelled out, as it appears in the benchmark names.
    for (const char* size : {"4096", "1048576"}) {
        std::string ours = std::string("BM_Ours/") + size;
        reporter.printRatio(("md5 " + std::string(size) + " bytes, ours / bare EVP_Digest").c_str(), ours,
                            std::string("BM_Evp/") + size, " (goal <= 1.05)");
        reporter.printRatio(("md5 " + std::string(size) + " bytes, libcrypto / nettle").c_str(),
                            std::string("BM_Evp/") + size, std::string("BM_Nettle/") + size);
    }
    benchmark::Shutdown();
    return 0;
}
