// Open Sound Control packets. Inputs starting with 'W' drive the packet writer (one operation per
// byte over a small buffer); every packet it completes must parse without a complaint. Other
// inputs are received packets: parsing never reads past them and gives the same dictionary twice,
// and a bundle of messages gives what its messages give one after another.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "patches/network/OpenSoundControl.h"
#include "platform/Ks/core/KsValue.h"

namespace {

void runWriter(const uint8_t* data, size_t size) {
    static const char* const addresses[] = {"/a", "/abc", "/long/address/x", "/"};
    static const char* const types[] = {",", ",f", ",fs", ",iii", ",s"};
    static const char* const strings[] = {"", "x", ",comma", "four", "a longer string argument"};
    char storage[96];
    OSCPacketBuffer buf;
    OSC_initBuffer(&buf, 1 + data[0] % sizeof storage, storage);
    for (size_t i = 1; i < size; ++i) {
        uint8_t op = data[i];
        switch (op % 9) {
            case 0: OSC_openBundle(&buf, OSCTimeTag{op, 1}); break;
            case 1: OSC_closeBundle(&buf); break;
            case 2: OSC_closeAllBundles(&buf); break;
            case 3: OSC_writeAddress(&buf, addresses[(op / 9) % 4]); break;
            case 4: OSC_writeAddressAndTypes(&buf, addresses[(op / 9) % 4], types[(op / 36) % 5]); break;
            case 5: OSC_writeFloatArg(&buf, static_cast<float>(op) / 7); break;
            case 6: OSC_writeIntArg(&buf, op); break;
            case 7: OSC_writeStringArg(&buf, strings[(op / 9) % 5]); break;
            default: {
                float three[] = {1, 2, 3};
                OSC_writeFloatArgs(&buf, 1 + (op / 9) % 3, three);
            }
        }
        if (OSC_packetSize(&buf) > buf.size) std::abort();
    }
    if (!OSC_isBufferDone(&buf)) return;
    KsDictionary d;
    if (!OSC_parsePacket(OSC_getPacket(&buf), OSC_packetSize(&buf), d)) std::abort();
}

uint32_t bigEndianAt(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// A bundle of messages reads as its messages parsed one after another, its time tag written
// before a message to the tag's own key, else last; an element that does not read stops both.
void checkBundleAsItsMessages(const char* p, size_t n, bool parsed, const KsDictionary& whole) {
    if (n < 16 || n % 4 || std::memcmp(p, "#bundle", 8) != 0) return;
    const KsDictionary tag{{"seconds", KsValue(static_cast<int32_t>(bigEndianAt(p + 8)))},
                           {"fraction", KsValue(static_cast<int32_t>(bigEndianAt(p + 12)))}};
    KsDictionary messages;
    bool tagged = false, read = true;
    for (size_t offset = 16; offset < n;) {
        const uint32_t count = bigEndianAt(p + offset);
        if (count % 4 || count > n - offset - 4) {
            read = false;
            break;
        }
        const char* element = p + offset + 4;
        if (count >= 8 && std::memcmp(element, "#bundle", 8) == 0) return;  // nested bundles are not compared
        KsDictionary alone;
        if (!OSC_parsePacket(element, count, alone)) {
            read = false;
            break;
        }
        if (!tagged && count >= 10 && std::memcmp(element, "__timetag", 10) == 0) {
            messages.set("__timetag", tag);
            tagged = true;
        }
        OSC_parsePacket(element, count, messages);
        offset += 4 + count;
    }
    if (!tagged) messages.set("__timetag", tag);
    if (read != parsed || KsValue(messages).description() != KsValue(whole).description()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 2 && data[0] == 'W') {
        runWriter(data + 1, size - 1);
        return 0;
    }
    // A copy of exactly the input's length, so that the sanitizers see any read past its end.
    char* packet = static_cast<char*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(packet, data, size);
    KsDictionary once, twice;
    bool a = OSC_parsePacket(packet, size, once);
    bool b = OSC_parsePacket(packet, size, twice);
    // Descriptions, since a NaN argument is not equal to itself.
    if (a != b || KsValue(once).description() != KsValue(twice).description()) std::abort();
    checkBundleAsItsMessages(packet, size, a, once);
    std::free(packet);
    return 0;
}
