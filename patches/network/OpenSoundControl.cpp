#include "patches/network/OpenSoundControl.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/Ks/core/KsString.h"
#include "platform/Ks/core/KsValue.h"
#include "platform/Sys/SysLog.h"

thread_local const char* OSC_errorMessage = nullptr;
thread_local const char* htm_error_string = nullptr;

namespace {

constexpr int kStringAlign = 4;

int fail(int code, const char* text) {
    OSC_errorMessage = text;
    return code;
}

uint32_t bytesWritten(const OSCPacketBuffer* buf) { return static_cast<uint32_t>(buf->writePosition - buf->buffer); }

bool hasRoom(const OSCPacketBuffer* buf, size_t n) { return n <= buf->size - bytesWritten(buf); }

void putBigEndian(char* at, uint32_t v) {
    at[0] = static_cast<char>(v >> 24);
    at[1] = static_cast<char>(v >> 16);
    at[2] = static_cast<char>(v >> 8);
    at[3] = static_cast<char>(v);
}

uint32_t getBigEndian(const char* at) {
    const auto* u = reinterpret_cast<const unsigned char*>(at);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}

void fillCount(OSCPacketBuffer* buf, char* slot) {
    if (slot) putBigEndian(slot, static_cast<uint32_t>(buf->writePosition - (slot + 4)));
}

// Code 9 when the current message's type-tag string still expects arguments.
int checkTypeTagsDone(const OSCPacketBuffer* buf) {
    if (buf->typeTagCursor && *buf->typeTagCursor != '\0')
        return fail(9, "According to the type tag I expected more arguments.");
    return 0;
}

// The type check of one argument of type `type`; moves the cursor only when `advance`. An
// argument belongs to a message: outside one its bytes would make the packet unreadable.
int checkArgumentType(OSCPacketBuffer* buf, char type, bool advance) {
    if (buf->state != OSC_SingleMessage && buf->state != OSC_InBundleMessage)
        return fail(10, "An argument needs a message address first");
    if (!buf->typeTagCursor) return 0;
    if (*buf->typeTagCursor == '\0') return fail(9, "According to the type tag I didn't expect any more arguments.");
    if (*buf->typeTagCursor != type)
        return fail(9, "According to the type tag I expected an argument of a different type.");
    if (advance) ++buf->typeTagCursor;
    return 0;
}

void writeWord(OSCPacketBuffer* buf, uint32_t v) {
    putBigEndian(buf->writePosition, v);
    buf->writePosition += 4;
}

// Malformed packets are outside input and can come by the thousand a second: at most
// kComplaintsPerSecond lines a second reach the log, the next one counting those left out.
constexpr unsigned kComplaintsPerSecond = 5;

void complain(const char* format, std::va_list args) {
    static std::mutex lock;
    static std::chrono::steady_clock::time_point window;
    static unsigned written = 0;
    static uint64_t leftOut = 0;
    uint64_t before = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        const auto now = std::chrono::steady_clock::now();
        if (now - window >= std::chrono::seconds(1)) {
            window = now;
            written = 0;
        }
        if (written >= kComplaintsPerSecond) {
            ++leftOut;
            return;
        }
        ++written;
        before = std::exchange(leftOut, 0);
    }
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    // One entry per packet: the log escapes the message's own line break, and its last one goes.
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (before) line += " (" + std::to_string(before) + " more malformed packets were not logged)";
    SysLog(SysLogLevel::Warning, line);
}

}  // namespace

void OSC_complain(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    complain(format, args);
    va_end(args);
}

// ---- Buffer management ----

void OSC_initBuffer(OSCPacketBuffer* buf, uint32_t size, char* byteArray) {
    buf->buffer = byteArray;
    buf->size = size;
    OSC_resetBuffer(buf);
}

void OSC_resetBuffer(OSCPacketBuffer* buf) {
    buf->writePosition = buf->buffer;
    buf->state = OSC_BufferEmpty;
    buf->depth = 0;
    buf->messageSizeSlot = nullptr;
    for (char*& slot : buf->bundleSizeSlots) slot = nullptr;
    buf->outermostTimeTagSlot = nullptr;
    buf->typeTagCursor = nullptr;
    buf->firstUntypedArgument = 0;
}

bool OSC_isBufferEmpty(const OSCPacketBuffer* buf) { return bytesWritten(buf) == 0; }
uint32_t OSC_freeSpaceInBuffer(const OSCPacketBuffer* buf) { return buf->size - bytesWritten(buf); }
bool OSC_isBufferDone(const OSCPacketBuffer* buf) {
    return buf->state == OSC_SingleMessage || buf->state == OSC_BufferDone;
}
char* OSC_getPacket(const OSCPacketBuffer* buf) { return buf->buffer; }
uint32_t OSC_packetSize(const OSCPacketBuffer* buf) { return bytesWritten(buf); }

// ---- Strings ----

int OSC_effectiveStringLength(const char* string) {
    size_t len = std::strlen(string) + 1;
    return static_cast<int>((len + kStringAlign - 1) / kStringAlign * kStringAlign);
}

int OSC_WritePadding(char* dest, int i) {
    dest[i++] = '\0';
    while (i % kStringAlign) dest[i++] = '\0';
    return i;
}

int OSC_padString(char* dest, const char* str) {
    int i = static_cast<int>(std::strlen(str));
    std::memcpy(dest, str, static_cast<size_t>(i));
    return OSC_WritePadding(dest, i);
}

// ---- Writing ----

int OSC_openBundle(OSCPacketBuffer* buf, OSCTimeTag tt) {
    if (buf->state == OSC_BufferDone) return fail(4, "This packet is finished; can't open a new bundle");
    if (buf->state == OSC_SingleMessage) return fail(3, "Can't open a bundle in a one-message packet");
    if (buf->depth >= MAX_BUNDLE_NESTING - 1)
        return fail(2, "Bundles nested too deeply; change MAX_BUNDLE_NESTING in OpenSoundControl.h");
    if (int code = checkTypeTagsDone(buf)) return code;
    if (buf->state == OSC_InBundleMessage) fillCount(buf, buf->messageSizeSlot);
    bool outermost = buf->state == OSC_BufferEmpty;
    if (!hasRoom(buf, outermost ? 16 : 20)) return fail(1, "buffer overflow");
    if (!outermost) {
        buf->bundleSizeSlots[buf->depth + 1] = buf->writePosition;
        writeWord(buf, 0xAAAAAAAAu);
    }
    std::memcpy(buf->writePosition, "#bundle", 8);
    buf->writePosition += 8;
    if (outermost) buf->outermostTimeTagSlot = buf->writePosition;
    writeWord(buf, tt.seconds);
    writeWord(buf, tt.fraction);
    buf->depth++;
    buf->state = OSC_InBundle;
    buf->firstUntypedArgument = 0;
    buf->typeTagCursor = nullptr;
    return 0;
}

int OSC_closeBundle(OSCPacketBuffer* buf) {
    if (buf->depth == 0) return fail(5, "Can't close bundle; no bundle is open!");
    if (int code = checkTypeTagsDone(buf)) return code;
    if (buf->state == OSC_InBundleMessage) fillCount(buf, buf->messageSizeSlot);
    if (buf->depth == 1) {
        buf->state = OSC_BufferDone;
    } else {
        fillCount(buf, buf->bundleSizeSlots[buf->depth]);
        buf->bundleSizeSlots[buf->depth] = nullptr;
        buf->state = OSC_InBundle;
    }
    buf->depth--;
    buf->firstUntypedArgument = 0;
    buf->typeTagCursor = nullptr;
    return 0;
}

int OSC_closeAllBundles(OSCPacketBuffer* buf) {
    if (buf->depth == 0) return fail(6, "Can't close all bundles; no bundle is open!");
    if (int code = checkTypeTagsDone(buf)) return code;
    while (buf->depth > 0)
        if (int code = OSC_closeBundle(buf)) return code;
    buf->typeTagCursor = nullptr;
    return 0;
}

int ChangeOutermostTimestamp(OSCPacketBuffer* buf, OSCTimeTag tt) {
    if (!buf->outermostTimeTagSlot) return fail(1, "No outermost timestamp to change.");
    putBigEndian(buf->outermostTimeTagSlot, tt.seconds);
    putBigEndian(buf->outermostTimeTagSlot + 4, tt.fraction);
    return 0;
}

int OSC_writeAddress(OSCPacketBuffer* buf, const char* name) {
    if (buf->state == OSC_BufferDone) return fail(8, "This packet is finished; can't write another address");
    if (buf->state == OSC_SingleMessage)
        return fail(7, "This packet is not a bundle, so you can't write another address");
    if (int code = checkTypeTagsDone(buf)) return code;
    size_t needed = static_cast<size_t>(OSC_effectiveStringLength(name));
    if (buf->state == OSC_BufferEmpty) {
        if (!hasRoom(buf, needed)) return fail(1, "buffer overflow");
        buf->state = OSC_SingleMessage;
    } else {
        if (!hasRoom(buf, needed + 4)) return fail(1, "buffer overflow");
        if (buf->state == OSC_InBundleMessage) fillCount(buf, buf->messageSizeSlot);
        buf->messageSizeSlot = buf->writePosition;
        writeWord(buf, 0xBBBBBBBBu);
        buf->state = OSC_InBundleMessage;
    }
    buf->writePosition += OSC_padString(buf->writePosition, name);
    buf->typeTagCursor = nullptr;
    buf->firstUntypedArgument = 1;
    return 0;
}

int OSC_writeAddressAndTypes(OSCPacketBuffer* buf, const char* name, const char* types) {
    if (int code = checkTypeTagsDone(buf)) return code;
    if (int code = OSC_writeAddress(buf, name)) return code;
    if (!hasRoom(buf, static_cast<size_t>(OSC_effectiveStringLength(types)))) return fail(1, "buffer overflow");
    char* written = buf->writePosition;
    buf->writePosition += OSC_padString(buf->writePosition, types);
    buf->typeTagCursor = written + (types[0] ? 1 : 0);
    buf->firstUntypedArgument = 0;
    return 0;
}

int OSC_writeFloatArg(OSCPacketBuffer* buf, float arg) {
    if (!hasRoom(buf, 4)) return fail(1, "buffer overflow");
    if (int code = checkArgumentType(buf, 'f', true)) return code;
    uint32_t bits;
    std::memcpy(&bits, &arg, 4);
    writeWord(buf, bits);
    buf->firstUntypedArgument = 0;
    return 0;
}

int OSC_writeFloatArgs(OSCPacketBuffer* buf, int numFloats, const float* args) {
    if (numFloats < 0 || !hasRoom(buf, 4 * static_cast<size_t>(numFloats))) return fail(1, "buffer overflow");
    for (int i = 0; i < numFloats; ++i) {
        if (int code = checkArgumentType(buf, 'f', true)) return code;
        uint32_t bits;
        std::memcpy(&bits, &args[i], 4);
        writeWord(buf, bits);
    }
    buf->firstUntypedArgument = 0;
    return 0;
}

int OSC_writeIntArg(OSCPacketBuffer* buf, int32_t arg) {
    if (!hasRoom(buf, 4)) return fail(1, "buffer overflow");
    if (int code = checkArgumentType(buf, 'i', true)) return code;
    writeWord(buf, static_cast<uint32_t>(arg));
    buf->firstUntypedArgument = 0;
    return 0;
}

int OSC_writeStringArg(OSCPacketBuffer* buf, const char* arg) {
    if (int code = checkArgumentType(buf, 's', false)) return code;
    size_t length = static_cast<size_t>(OSC_effectiveStringLength(arg));
    if (buf->firstUntypedArgument && arg[0] == ',') {
        // Would read as a type-tag string: written with one more "," in front.
        if (!hasRoom(buf, length + 4)) return fail(1, "buffer overflow");
        char* w = buf->writePosition;
        size_t chars = std::strlen(arg);
        w[0] = ',';
        std::memcpy(w + 1, arg, chars);
        buf->writePosition += OSC_WritePadding(w, static_cast<int>(chars + 1));
    } else {
        if (!hasRoom(buf, length)) return fail(1, "buffer overflow");
        buf->writePosition += OSC_padString(buf->writePosition, arg);
    }
    if (buf->typeTagCursor) ++buf->typeTagCursor;
    buf->firstUntypedArgument = 0;
    return 0;
}

// ---- Time tags ----

OSCTimeTag OSCTT_Immediately() { return {0, 1}; }
OSCTimeTag OSCTT_BiggestPossibleTimeTag() { return {0xFFFFFFFFu, 0xFFFFFFFFu}; }
OSCTimeTag OSCTT_CurrentTime() { return OSCTT_Immediately(); }
OSCTimeTag OSCTT_PlusSeconds(OSCTimeTag, float) { return OSCTT_Immediately(); }
int32_t OSCTT_Compare(OSCTimeTag left, OSCTimeTag right) {
    if (left.seconds != right.seconds) return static_cast<int32_t>(left.seconds - right.seconds);
    return static_cast<int32_t>(left.fraction - right.fraction);
}

// ---- Parsing ----

const char* DataAfterAlignedString(const char* string, const char* boundary) {
    if (string >= boundary) {
        htm_error_string = "DataAfterAlignedString: Unreasonably long string";
        return nullptr;
    }
    size_t available = static_cast<size_t>(boundary - string);
    const void* zero = std::memchr(string, '\0', available);
    if (!zero) {
        htm_error_string = "DataAfterAlignedString: Unreasonably long string";
        return nullptr;
    }
    size_t i = static_cast<size_t>(static_cast<const char*>(zero) - string) + 1;
    for (; i % kStringAlign; ++i) {
        if (i >= available) {
            htm_error_string = "DataAfterAlignedString: Unreasonably long string";
            return nullptr;
        }
        if (string[i] != '\0') {
            htm_error_string = "DataAfterAlignedString: Incorrectly padded string.";
            return nullptr;
        }
    }
    return string + i;
}

namespace {

// Eight bytes at a time: a flag in the top bit of each byte that is zero, exact for the lowest such
// byte (a borrow can only flag bytes above a true zero).
constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
inline uint64_t zeroBytes(uint64_t w) { return (w - kOnes) & ~w & kHighs; }
// A flag for each byte outside printable ASCII (0x20..0x7E); exact for the lowest such byte, which is
// all that a test of the bytes below a terminator needs.
inline uint64_t unprintableBytes(uint64_t w) {
    return (w & kHighs) | ((w - 0x20 * kOnes) & ~w & kHighs) | zeroBytes(w ^ (0x7F * kOnes));
}
inline uint64_t load8(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

// Just past a nice string's padding, or null when the string is not nice; `length` receives the
// length of its text. One pass finds the terminator and checks the text, eight bytes a step.
const char* niceStringEnd(const char* string, const char* boundary, size_t* length = nullptr) {
    size_t available = boundary > string ? static_cast<size_t>(boundary - string) : 0;
    size_t n = 0;
    for (;; n += 8) {
        if (n + 8 > available) {
            for (; n < available && string[n]; ++n)
                if (static_cast<unsigned char>(string[n] - 0x20) > 0x5E) return nullptr;
            if (n == available) return nullptr;
            break;
        }
        uint64_t w = load8(string + n);
        if (uint64_t zeros = zeroBytes(w)) {
            unsigned k = static_cast<unsigned>(__builtin_ctzll(zeros)) / 8;
            uint64_t below = k ? ~0ull >> (64 - 8 * k) : 0;
            if (unprintableBytes(w) & below) return nullptr;
            n += k;
            break;
        }
        if (unprintableBytes(w)) return nullptr;
    }
    size_t i = n + 1;
    for (; i % kStringAlign; ++i)
        if (i >= available || string[i] != '\0') return nullptr;
    if (length) *length = n;
    return string + i;
}

bool isUTF8(std::string_view s) {
    size_t i = 0;
    uint64_t highs = 0;
    for (; i + 8 <= s.size(); i += 8) highs |= load8(s.data() + i);
    if (s.size() >= 8) {
        highs |= load8(s.data() + s.size() - 8);  // the last bytes, overlapping the loop's
    } else {
        for (; i < s.size(); ++i) highs |= static_cast<unsigned char>(s[i]);
    }
    return !(highs & kHighs) || KsString::isValidUTF8(s);
}

}  // namespace

bool IsNiceString(const char* string, const char* boundary) { return niceStringEnd(string, boundary) != nullptr; }

namespace {

// The addresses of a bundle that sort before others already there. They wait here, sorted, each
// with the position its search found in the dictionary (which stays right, as the dictionary only
// grows at its end and has values replaced meanwhile), and go into it together once the bundle is
// read, so that no message moves the entries after its own. Their keys are views into the packet.
struct LateEntries {
    std::vector<KsDictionary::Insertion> entries;
    size_t room = 0;  // the number of the bundle's elements, room for them all at the first one
    void place(KsDictionary& dictionary) {
        if (entries.empty()) return;
        dictionary.insertSorted(entries);
        entries.clear();
    }
};

// The value of one address while one message is parsed: the numbers of the message collect in
// an array once the address had a value; anything else replaces the value. Values are kept raw
// (strings and runs of numbers as views into the packet) and become one dictionary entry, an array
// built at once with room for all its numbers, when the message ends.
class MessageValue {
    struct Raw {
        bool isFloat;
        uint32_t bits;
        KsValue value() const {
            if (!isFloat) return KsValue(static_cast<int32_t>(bits));
            float f;
            std::memcpy(&f, &bits, 4);
            return KsValue(f);
        }
    };
    // Numbers whose words follow each other in the packet; without type tags they are floats.
    struct Run {
        const char* tags;
        const char* words;
        size_t count;
    };

public:
    // `late` holds the addresses of the bundle being read that sort before others, or is null
    // outside bundles.
    MessageValue(std::string_view address, KsDictionary& dictionary, LateEntries* late)
        : address_(address), dictionary_(dictionary), late_(late) {
        // An address after every key there (the messages of most bundles) is new: it appends
        // without a search. No late address sorts after them either: each sorted before one there.
        appends_ = dictionary.sortsAfterLast(address);
        if (appends_) return;
        // Late addresses mostly come in order too: one after the last waiting and before the entry
        // that follows that one's position is absent and goes at the same position, unsearched.
        if (late_ && !late_->entries.empty()) {
            const KsDictionary::Insertion& last = late_->entries.back();
            const std::span<const KsDictionary::Entry> entries = dictionary.values();
            if (KsDictionary::keyLess(last.key, address) &&
                (last.at == entries.size() || KsDictionary::keyLess(address, entries[last.at].first))) {
                waits_ = true;
                lateAt_ = late_->entries.size();
                position_ = dictionary.begin() + last.at;
                return;
            }
        }
        // The position found serves the write too: an address between others is searched once.
        position_ = dictionary.lowerBound(address);
        if (position_ != dictionary.end() && position_->first == address) {
            present_ = &position_->second;
        } else if (late_) {
            waits_ = true;
            std::vector<KsDictionary::Insertion>& waiting = late_->entries;
            lateAt_ = static_cast<size_t>(std::lower_bound(waiting.begin(), waiting.end(), address,
                                                           [](const KsDictionary::Insertion& e, std::string_view a) {
                                                               return KsDictionary::keyLess(e.key, a);
                                                           }) -
                                          waiting.begin());
            if (lateAt_ < waiting.size() && waiting[lateAt_].key == address) present_ = &waiting[lateAt_].value;
        }
        if (present_) kind_ = Present;
    }
    ~MessageValue() {
        if (!changed_) return;
        if (appends_) {
            dictionary_.appendInOrder(address_).second = value();
            return;
        }
        KsValue made = value();
        if (!waits_) {
            dictionary_.entryAt(position_, std::string(address_)).second = std::move(made);
            return;
        }
        std::vector<KsDictionary::Insertion>& waiting = late_->entries;
        if (present_) {
            waiting[lateAt_].value = std::move(made);
            return;
        }
        if (waiting.capacity() == 0) waiting.reserve(late_->room);
        waiting.insert(waiting.begin() + static_cast<std::ptrdiff_t>(lateAt_),
                       {address_, std::move(made), static_cast<size_t>(position_ - dictionary_.begin())});
    }
    MessageValue(const MessageValue&) = delete;
    MessageValue& operator=(const MessageValue&) = delete;

    // One float at `word`, a word of the packet.
    void addFloat(const char* word) { addRun(nullptr, word, 1); }
    // `count` numbers whose type tags ('i' or 'f') start at `tags`, their words at `words`.
    void addNumbers(const char* tags, const char* words, size_t count) { addRun(tags, words, count); }
    void replace(bool isFloat, uint32_t bits) {
        changed_ = true;
        kind_ = Number;
        scalar_ = {isFloat, bits};
    }
    void replace(std::string_view text) {
        changed_ = true;
        kind_ = String;
        text_ = text;
    }

private:
    void addRun(const char* tags, const char* words, size_t count) {
        if (count == 0) return;
        changed_ = true;
        if (kind_ == None) {
            // The first number alone is a number, not an array.
            kind_ = Number;
            scalar_ = {!tags || tags[0] == 'f', getBigEndian(words)};
            if (--count == 0) return;
            if (tags) ++tags;
            words += 4;
        }
        if (kind_ != Array) {
            // A new array, which keeps the value there when that is a number.
            runs_ = 0;
            numbers_ = 0;
            spill_.clear();
            head_ = kind_ == Number ? ScalarHead : kind_ == Present && present_->isNumber() ? PresentHead : NoHead;
            kind_ = Array;
        }
        numbers_ += count;
        if (runs_ > 0) {
            Run& last = runAt(runs_ - 1);
            if (!tags && !last.tags && last.words + 4 * last.count == words) {
                last.count += count;
                return;
            }
        }
        if (runs_ < kInline) [[likely]]
            inline_[runs_] = {tags, words, count};
        else
            spill_.push_back({tags, words, count});
        ++runs_;
    }
    Run& runAt(size_t i) { return i < kInline ? inline_[i] : spill_[i - kInline]; }
    // The numbers of one run, each made straight from its word: a run without type tags is all
    // floats and needs no test per number.
    static void appendRun(KsArray& items, const Run& run) {
        const char* const words = run.words;
        if (!run.tags) {
            items.appendEach(run.count,
                             [words](size_t i) { return KsValue(std::bit_cast<float>(getBigEndian(words + 4 * i))); });
            return;
        }
        items.appendEach(run.count, [words, tags = run.tags](size_t i) {
            const uint32_t bits = getBigEndian(words + 4 * i);
            return tags[i] == 'f' ? KsValue(std::bit_cast<float>(bits)) : KsValue(static_cast<int32_t>(bits));
        });
    }
    KsValue value() {
        switch (kind_) {
            case Number: return scalar_.value();
            case String: return KsValue(std::string(text_));
            case Array: {
                KsArray items;
                items.reserve(numbers_ + (head_ != NoHead ? 1 : 0));
                if (head_ == ScalarHead) items.appendEach(1, [this](size_t) { return scalar_.value(); });
                if (head_ == PresentHead) items.emplace_back(*present_);
                for (size_t r = 0; r < runs_; ++r) appendRun(items, runAt(r));
                return KsValue(std::move(items));
            }
            default: return present_ ? *present_ : KsValue();
        }
    }

    enum Kind { None, Present, Number, String, Array };
    // What an array starts with: nothing, the number the message had, or the number there before.
    enum Head { NoHead, ScalarHead, PresentHead };
    static constexpr size_t kInline = 8;
    std::string_view address_;
    KsDictionary& dictionary_;
    LateEntries* late_;
    KsDictionary::const_iterator position_ = nullptr;
    size_t lateAt_ = 0;
    bool waits_ = false;  // the address goes to (or is among) the late ones
    const KsValue* present_ = nullptr;
    Kind kind_ = None;
    Raw scalar_{false, 0};
    std::string_view text_;
    Head head_ = NoHead;
    Run inline_[kInline];
    std::vector<Run> spill_;
    size_t runs_ = 0, numbers_ = 0;
    bool appends_ = false;
    bool changed_ = false;
};

void guessTypes(const char* args, size_t length, bool skipComma, MessageValue& value) {
    const char* end = args + length;
    size_t words = length / 4;
    for (size_t i = 0; i < words;) {
        const char* word = args + 4 * i;
        uint32_t bits = getBigEndian(word);
        float f;
        std::memcpy(&f, &bits, 4);
        if (f >= -1000.0f && f <= 1000000.0f && (f <= 0.0f || f >= 0.000001f)) {
            value.addFloat(word);
            ++i;
        } else if (size_t n = 0; const char* after = niceStringEnd(word, end, &n)) {
            size_t skip = (skipComma && i == 0 && n > 0) ? 1 : 0;
            value.replace(std::string_view(word + skip, n - skip));
            i = static_cast<size_t>(after - args) / 4;
        } else {
            ++i;
        }
    }
}

void walkTypeTags(const char* types, const char* data, const char* end, MessageValue& value) {
    for (const char* t = types + 1; *t; ++t) {
        switch (*t) {
            case 'i':
            case 'f': {
                // A run of numbers at once, as far as the data holds them.
                const char* run = t;
                while (t[1] == 'i' || t[1] == 'f') ++t;
                const size_t wanted = static_cast<size_t>(t - run) + 1;
                const size_t count = std::min(wanted, static_cast<size_t>(end - data) / 4);
                value.addNumbers(run, data, count);
                if (count < wanted) return;
                data += 4 * count;
                break;
            }
            case 'c':
            case 'm':
            case 'r':
                if (end - data < 4) return;
                value.replace(false, getBigEndian(data));
                data += 4;
                break;
            case 's':
            case 'S': {
                size_t n = 0;
                const char* after = niceStringEnd(data, end, &n);
                if (!after) return;
                value.replace(std::string_view(data, n));
                data = after;
                break;
            }
            case 'T': value.replace(false, 1); break;
            case 'F': value.replace(true, 0); break;
            case 'I':
            case 'N': break;
            case 'd':
            case 'h':
            case 't':
                if (end - data < 8) return;
                data += 8;
                break;
            default: return;
        }
    }
}

// The time tag of the innermost bundle read last. It is written once the packet is read, so that
// the messages of a bundle, whose addresses mostly come in order, append to the dictionary; a
// message to its own key takes it first, which keeps the order of the writes.
struct PendingTimeTag {
    bool waiting = false;
    uint32_t seconds = 0, fraction = 0;
    void write(KsDictionary& dictionary) {
        if (!waiting) return;
        waiting = false;
        KsDictionary tag;
        tag.reserve(2);
        tag.appendInOrder("fraction").second = KsValue(static_cast<int32_t>(fraction));
        tag.appendInOrder("seconds").second = KsValue(static_cast<int32_t>(seconds));
        // After the addresses, as it mostly sorts: then it is absent and appends.
        if (dictionary.sortsAfterLast("__timetag"))
            dictionary.appendInOrder("__timetag").second = KsValue(std::move(tag));
        else
            dictionary.set("__timetag", std::move(tag));
    }
};

// The number of elements of a bundle whose element sizes hold, as a hint for room.
size_t bundleElements(const char* p, size_t n) {
    size_t count = 0;
    for (size_t offset = 16; offset + 4 <= n; ++count) {
        uint32_t size = getBigEndian(p + offset);
        if (size % 4 || size > n - offset - 4) break;
        offset += 4 + size;
    }
    return count;
}

// What a packet's parts share while it is read.
struct PacketState {
    PendingTimeTag timeTag;
    LateEntries late;
    // Writes what waits for the end of the packet.
    void finish(KsDictionary& dictionary) {
        late.place(dictionary);
        timeTag.write(dictionary);
    }
};

bool isBundle(const char* p, size_t n) { return n >= 8 && std::memcmp(p, "#bundle", 8) == 0; }

// `bundle` is the state of the packet whose bundle holds the message, or null for a lone message.
bool parseMessage(const char* p, size_t n, KsDictionary& dictionary, PacketState* bundle) {
    const char* end = p + n;
    const char* args = DataAfterAlignedString(p, end);
    if (!args) {
        OSC_complain("Bad message name string: %s\nDropping entire message.\n", htm_error_string);
        return false;
    }
    // The address ends at the first zero byte, which DataAfterAlignedString found in the last word
    // before the arguments: the rest of that word is padding.
    size_t addressLength = static_cast<size_t>(args - p) - kStringAlign;
    while (p[addressLength]) ++addressLength;
    std::string_view address(p, addressLength);
    if (!isUTF8(address)) {
        OSC_complain("Bad message name string: %s\nDropping entire message.\n", "not UTF-8 text");
        return false;
    }
    size_t length = static_cast<size_t>(end - args);
    if (length == 0) return true;
    if (bundle && bundle->timeTag.waiting && address == "__timetag") bundle->finish(dictionary);
    MessageValue value(address, dictionary, bundle ? &bundle->late : nullptr);
    if (args[0] == ',' && (length < 2 || args[1] != ',')) {
        if (const char* data = niceStringEnd(args, end))
            walkTypeTags(args, data, end, value);
        else
            guessTypes(args, length, false, value);
    } else if (args[0] == ',') {
        guessTypes(args, length, true, value);
    } else {
        guessTypes(args, length, false, value);
    }
    return true;
}

bool parsePacket(const char* p, size_t n, KsDictionary& dictionary, int depth, PacketState& state) {
    if (n % 4) {
        OSC_complain("SynthControl packet size (%d) not a multiple of 4 bytes: dropping", static_cast<int>(n));
        return false;
    }
    if (isBundle(p, n)) {
        if (depth == 0) dictionary.clear();
        if (n < 16) {
            OSC_complain("Bundle message too small (%d bytes) for time tag", static_cast<int>(n));
            return false;
        }
        if (depth >= MAX_BUNDLE_NESTING) {
            OSC_complain("Bundles nested too deeply (more than %d levels): dropping the rest", MAX_BUNDLE_NESTING);
            return false;
        }
        if (depth == 0) {
            state.late.room = bundleElements(p, n);
            dictionary.reserve(state.late.room + 1);
        }
        state.timeTag = {true, getBigEndian(p + 8), getBigEndian(p + 12)};
        size_t offset = 16;
        while (offset < n) {
            uint32_t count = getBigEndian(p + offset);
            size_t left = n - offset - 4;
            if (count % 4) {
                OSC_complain("Bad size count %d in bundle (not a multiple of 4)", static_cast<int32_t>(count));
                return false;
            }
            if (count > left) {
                OSC_complain("Bad size count %d in bundle (only %d bytes left in entire bundle)",
                             static_cast<int32_t>(count), static_cast<int>(left));
                return false;
            }
            if (!parsePacket(p + offset + 4, count, dictionary, depth + 1, state)) return false;
            offset += 4 + count;
        }
        return true;
    }
    return parseMessage(p, n, dictionary, depth > 0 ? &state : nullptr);
}

}  // namespace

bool OSC_parsePacket(const char* bytes, size_t size, KsDictionary& dictionary) {
    // A lone message has nothing to keep for the end of the packet.
    if (size % 4 == 0 && !isBundle(bytes, size)) return parseMessage(bytes, size, dictionary, nullptr);
    PacketState state;
    bool parsed = parsePacket(bytes, size, dictionary, 0, state);
    state.finish(dictionary);
    return parsed;
}

void ParseHeuristicallyTypeGuessedArgs(const char* args, size_t length, bool skipComma, std::string_view address,
                                       KsDictionary& dictionary) {
    MessageValue value(address, dictionary, nullptr);
    guessTypes(args, length - length % 4, skipComma, value);
}
