#pragma once
// Open Sound Control 1.0 packets.
//
// The writer builds one packet in a byte array that the caller owns: a single message, or a
// bundle with a time tag holding messages and nested bundles. It is a state machine over an
// OSCPacketBuffer; each call answers an error code (0 on success) and on failure leaves its text
// in OSC_errorMessage. The parser reads one packet into a dictionary from message address to
// value (a number, a string or an array of numbers), recursing into bundles, and guesses the
// argument types of a message without a usable type-tag string. Numbers on the wire are
// big-endian; every string ends with a zero byte and is padded with zero bytes to a multiple of
// four.
//
// The parser reads outside input: it never reads past the packet's end, checks every length,
// count and type tag, and nests at most MAX_BUNDLE_NESTING bundles deep.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Ks/core/KsBase.h"

class KsDictionary;

inline constexpr int MAX_BUNDLE_NESTING = 32;

// A 64-bit time tag: seconds, then fraction; on the wire each half big-endian, seconds first.
struct OSCTimeTagValue {
    uint32_t seconds = 0;
    uint32_t fraction = 0;
    bool operator==(const OSCTimeTagValue&) const = default;
};
using OSCTimeTag = OSCTimeTagValue;

// Writer states.
enum : int32_t {
    OSC_BufferEmpty = 0,      // nothing written
    OSC_SingleMessage = 1,    // a single message, no bundle
    OSC_InBundle = 2,         // inside a bundle, ready for the next element
    OSC_InBundleMessage = 3,  // inside a bundle, writing a message's arguments
    OSC_BufferDone = 4,       // the outermost bundle is closed
};

struct OSCPacketBuffer {
    char* buffer = nullptr;         // the caller's array
    uint32_t size = 0;              // its capacity
    char* writePosition = nullptr;  // where the next byte goes
    int32_t state = OSC_BufferEmpty;
    char* messageSizeSlot = nullptr;                 // count in front of the message being written
    char* bundleSizeSlots[MAX_BUNDLE_NESTING] = {};  // count in front of each open bundle, by depth
    int32_t depth = 0;                               // open bundles
    char* outermostTimeTagSlot = nullptr;
    const char* typeTagCursor = nullptr;  // next expected type character, or null
    int32_t firstUntypedArgument = 0;     // an address without types was just written
};

// The text of the last writer failure on this thread.
extern thread_local const char* OSC_errorMessage;
// The reason the last string failed to parse on this thread.
extern thread_local const char* htm_error_string;

// ---- Buffer management ----
void OSC_initBuffer(OSCPacketBuffer* buf, uint32_t size, char* byteArray);
void OSC_resetBuffer(OSCPacketBuffer* buf);
bool OSC_isBufferEmpty(const OSCPacketBuffer* buf);
uint32_t OSC_freeSpaceInBuffer(const OSCPacketBuffer* buf);
// True in the single-message and done states: the packet may be sent as it is.
bool OSC_isBufferDone(const OSCPacketBuffer* buf);
char* OSC_getPacket(const OSCPacketBuffer* buf);
uint32_t OSC_packetSize(const OSCPacketBuffer* buf);

// ---- Strings ----
// Length plus the terminating zero, rounded up to a multiple of 4.
int OSC_effectiveStringLength(const char* string);
// Zero bytes from `i` on, at least one, until the index is a multiple of 4; answers the index.
int OSC_WritePadding(char* dest, int i);
// The string's bytes, then padding; answers the bytes written.
int OSC_padString(char* dest, const char* str);

// ---- Writing ----
// Codes: 1 no room (or no outermost time tag), 2 bundles nested too deeply, 3 a bundle in a
// one-message packet, 4 and 8 the packet is finished, 5 and 6 no bundle open, 7 a second address
// in a one-message packet, 9 the type-tag string disagrees, 10 an argument outside a message
// (before any address, or between a bundle's elements).
int OSC_openBundle(OSCPacketBuffer* buf, OSCTimeTag tt);
int OSC_closeBundle(OSCPacketBuffer* buf);
int OSC_closeAllBundles(OSCPacketBuffer* buf);
int ChangeOutermostTimestamp(OSCPacketBuffer* buf, OSCTimeTag tt);
int OSC_writeAddress(OSCPacketBuffer* buf, const char* name);
int OSC_writeAddressAndTypes(OSCPacketBuffer* buf, const char* name, const char* types);
int OSC_writeFloatArg(OSCPacketBuffer* buf, float arg);
int OSC_writeFloatArgs(OSCPacketBuffer* buf, int numFloats, const float* args);
int OSC_writeIntArg(OSCPacketBuffer* buf, int32_t arg);
int OSC_writeStringArg(OSCPacketBuffer* buf, const char* arg);

// ---- Time tags ----
OSCTimeTag OSCTT_Immediately();
OSCTimeTag OSCTT_BiggestPossibleTimeTag();
// Both answer the immediate time tag; no clock is read.
OSCTimeTag OSCTT_CurrentTime();
OSCTimeTag OSCTT_PlusSeconds(OSCTimeTag original, float secondsOffset);
// Difference of the seconds as a signed 32-bit number, or of the fractions when those are equal.
int32_t OSCTT_Compare(OSCTimeTag left, OSCTimeTag right);

// ---- Parsing ----
// Parses one packet into `dictionary`, adding to what it holds (a bundle packet clears it
// first). Answers false when the packet, or part of it, was dropped as malformed; the reason went
// to the log through OSC_complain.
bool OSC_parsePacket(const char* bytes, size_t size, KsDictionary& dictionary);
// Logs why a packet was dropped, one warning per packet, at most a few a second: the lines left out
// are counted in the next one written.
void OSC_complain(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Just past the string's terminator and padding, or null (with htm_error_string set) when the
// string is not terminated before `boundary` or its padding is not zero.
const char* DataAfterAlignedString(const char* string, const char* boundary);
// Terminated before `boundary`, printable ASCII only, zero padding.
bool IsNiceString(const char* string, const char* boundary);
// Guesses the types of `length` bytes of argument words of the message `address`.
void ParseHeuristicallyTypeGuessedArgs(const char* args, size_t length, bool skipComma, std::string_view address,
                                       KsDictionary& dictionary);
