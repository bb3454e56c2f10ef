// Open Sound Control: packing and parsing one message of ten arguments (six floats, two integers,
// two strings), ours against liblo's lo_message_serialise and lo_message_deserialise. Packing
// counts building the message and writing its bytes on both sides; parsing counts reading the
// bytes into each side's own representation and freeing it.
#include <benchmark/benchmark.h>

#include <lo/lo.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "patches/network/OpenSoundControl.h"
#include "platform/Ks/core/KsValue.h"

namespace {

// Times packing and parsing through two libraries fed identical content. The pack functions fill a
// caller's buffer and return the byte count. Those of the Packer signature are also handed to
// parseOurs and parseLiblo, which pack once and then time only the parsing. main first packs the
// ten-argument message with both libraries and refuses to run if the bytes differ. The ratios it
// prints at the end refer to the benchmarks by their registered names.
constexpr const char* kAddress = "/mixer/channel/12/strip";
// One tag per argument after the comma. The writes in packOurs and the adds in libloMessage must
// follow this order, because an OSC reader decodes the argument bytes by these tags alone.
constexpr const char* kTypes = ",ffffffiiss";

// OSC pads each string, with its terminator, to a multiple of four. The message takes 24 bytes of
// address, 12 of tags, 24 of floats, 8 of integers, then 8 and 12 for the two strings: 88 in all.
size_t packOurs(char* out, size_t size) {
    OSCPacketBuffer buf;
    OSC_initBuffer(&buf, static_cast<uint32_t>(size), out);
    OSC_writeAddressAndTypes(&buf, kAddress, kTypes);
    for (int i = 0; i < 6; ++i) OSC_writeFloatArg(&buf, 0.25f * static_cast<float>(i));
    OSC_writeIntArg(&buf, 7);
    OSC_writeIntArg(&buf, -42);
    OSC_writeStringArg(&buf, "gain");
    OSC_writeStringArg(&buf, "post-fader");
    return OSC_packetSize(&buf);
}

// Adds the same values in the same order as packOurs. The address is left out, as liblo takes it
// only when serialising. The caller owns the message and must free it.
lo_message libloMessage() {
    lo_message m = lo_message_new();
    for (int i = 0; i < 6; ++i) lo_message_add_float(m, 0.25f * static_cast<float>(i));
    lo_message_add_int32(m, 7);
    lo_message_add_int32(m, -42);
    lo_message_add_string(m, "gain");
    lo_message_add_string(m, "post-fader");
    return m;
}

void BM_PackOurs(benchmark::State& state) {
    char out[548];
    for (auto _ : state) {
        benchmark::DoNotOptimize(packOurs(out, sizeof out));
        // Only the size goes through DoNotOptimize, so this barrier makes the compiler treat the
        // bytes stored in the buffer as needed too.
        benchmark::ClobberMemory();
    }
}

void BM_PackLiblo(benchmark::State& state) {
    char out[548];
    for (auto _ : state) {
        lo_message m = libloMessage();
        // lo_message_serialise stores the written length here. Given a buffer, it writes there
        // instead of allocating, so the message is all there is to free.
        size_t size = sizeof out;
        benchmark::DoNotOptimize(lo_message_serialise(m, kAddress, out, &size));
        benchmark::ClobberMemory();
        lo_message_free(m);
    }
}

// Parsing one packer's packet, by our parser and by liblo's.
using Packer = size_t (*)(char* out, size_t size);

void parseOurs(benchmark::State& state, Packer pack) {
    char packet[1024];
    size_t size = pack(packet, sizeof packet);
    for (auto _ : state) {
        // Declared inside the loop so that each pass starts with an empty dictionary and its
        // destruction is timed, as lo_message_free is for liblo.
        KsDictionary d;
        OSC_parsePacket(packet, size, d);
        benchmark::DoNotOptimize(d);
    }
}

void parseLiblo(benchmark::State& state, Packer pack) {
    char packet[1024];
    size_t size = pack(packet, sizeof packet);
    for (auto _ : state) {
        int result = 0;
        lo_message m = lo_message_deserialise(packet, size, &result);
        benchmark::DoNotOptimize(m);
        lo_message_free(m);
    }
}

void BM_ParseOurs(benchmark::State& state) { parseOurs(state, packOurs); }
// liblo also reads the packet made by packOurs, so both parsers work on the same input.
void BM_ParseLiblo(benchmark::State& state) { parseLiblo(state, packOurs); }

// One message of 64 floats, and a bundle of 16 messages of four floats each to addresses of
// their own, against each of those 16 messages parsed alone.
size_t packFloats(char* out, size_t size) {
    // The packet takes 16 bytes of address, 68 of tags (comma, 64 letters, terminator and padding)
    // and 256 of floats: 340, within the 1024 bytes the parse functions provide.
    OSCPacketBuffer buf;
    OSC_initBuffer(&buf, static_cast<uint32_t>(size), out);
    std::string types(",");
    types.append(64, 'f');
    OSC_writeAddressAndTypes(&buf, "/layer/points", types.c_str());
    for (int i = 0; i < 64; ++i) OSC_writeFloatArg(&buf, 0.5f * static_cast<float>(i));
    return OSC_packetSize(&buf);
}

std::string bundleAddress(int i) { return "/strip/" + std::to_string(i) + "/eq"; }

// Shared by the bundle and the single messages, so both hold the same content for a given i. For i
// = 3 the address is /strip/3/eq and the floats are 3, 4, 5 and 6.
void writeBundleMessage(OSCPacketBuffer* buf, int i) {
    OSC_writeAddressAndTypes(buf, bundleAddress(i).c_str(), ",ffff");
    for (int k = 0; k < 4; ++k) OSC_writeFloatArg(buf, static_cast<float>(i + k));
}

size_t packBundleMessage(int i, char* out, size_t size) {
    OSCPacketBuffer buf;
    OSC_initBuffer(&buf, static_cast<uint32_t>(size), out);
    writeBundleMessage(&buf, i);
    return OSC_packetSize(&buf);
}

size_t packBundle(char* out, size_t size) {
    OSCPacketBuffer buf;
    OSC_initBuffer(&buf, static_cast<uint32_t>(size), out);
    // The messages must be written between opening and closing the bundle, and the size is read
    // after closing.
    OSC_openBundle(&buf, OSCTT_Immediately());
    for (int i = 0; i < 16; ++i) writeBundleMessage(&buf, i);
    OSC_closeBundle(&buf);
    return OSC_packetSize(&buf);
}

void BM_ParseFloatsOurs(benchmark::State& state) { parseOurs(state, packFloats); }
void BM_ParseFloatsLiblo(benchmark::State& state) { parseLiblo(state, packFloats); }
void BM_ParseBundleOurs(benchmark::State& state) { parseOurs(state, packBundle); }

void BM_ParseBundleMessagesOurs(benchmark::State& state) {
    // A message takes 36 bytes for a one-digit index and 40 for a two-digit one, so 64 bytes hold
    // either.
    char packets[16][64];
    size_t sizes[16];
    for (int i = 0; i < 16; ++i) sizes[i] = packBundleMessage(i, packets[i], sizeof packets[i]);
    for (auto _ : state) {
        // One iteration parses all 16 messages, each into its own dictionary, so its time compares
        // directly with one iteration over the bundle.
        for (int i = 0; i < 16; ++i) {
            KsDictionary d;
            OSC_parsePacket(packets[i], sizes[i], d);
            benchmark::DoNotOptimize(d);
        }
    }
}

BENCHMARK(BM_PackOurs);
BENCHMARK(BM_PackLiblo);
BENCHMARK(BM_ParseOurs);
BENCHMARK(BM_ParseLiblo);
BENCHMARK(BM_ParseFloatsOurs);
BENCHMARK(BM_ParseFloatsLiblo);
BENCHMARK(BM_ParseBundleOurs);
BENCHMARK(BM_ParseBundleMessagesOurs);

}  // namespace

int main(int argc, char** argv) {
    // Both sides must make the same bytes, or the comparison means nothing.
    char ours[548], theirs[548];
    size_t ourSize = packOurs(ours, sizeof ours), theirSize = sizeof theirs;
    lo_message m = libloMessage();
    lo_message_serialise(m, kAddress, theirs, &theirSize);
    lo_message_free(m);
    // The sizes are compared first, so memcmp runs only when both packets have the same length.
    if (ourSize != theirSize || std::memcmp(ours, theirs, ourSize) != 0) {
        std::fprintf(stderr, "the two packers disagree\n");
        return 1;
    }
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("OSC pack, 10 arguments, ours / liblo", "BM_PackOurs", "BM_PackLiblo", " (goal < 1)");
    reporter.printRatio("OSC parse, 10 arguments, ours / liblo", "BM_ParseOurs", "BM_ParseLiblo", " (goal < 1)");
    reporter.printRatio("OSC parse, 64 floats, ours / liblo", "BM_ParseFloatsOurs", "BM_ParseFloatsLiblo",
                        " (goal <= 1)");
    reporter.printRatio("OSC parse, bundle of 16 / its 16 messages alone", "BM_ParseBundleOurs",
                        "BM_ParseBundleMessagesOurs", " (goal <= 1.2)");
    benchmark::Shutdown();
    return 0;
}
