// Open Sound Control packets: the writer's byte layouts and error codes, the parser's rules, and
// both against liblo's command-line tools.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "patches/network/OpenSoundControl.h"
#include "patches/network/VXDatagramSocket.h"
#include "platform/Ks/core/KsValue.h"
#include "platform/Sys/SysLog.h"
#include "tests/patches/network/NetworkTestSupport.h"

using namespace vxtest;

namespace {

using Bytes = std::vector<uint8_t>;

// Packet memory and the buffer that writes into it live together, so a test needs a single local.
// A size below 548 makes the buffer fill early, as the overflow test does with 12; a larger one
// would run past storage, so a test that needs more room calls OSC_initBuffer again with its own
// array.
struct Writer {
    char storage[548] = {};
    OSCPacketBuffer buf;
    explicit Writer(uint32_t size = 548) { OSC_initBuffer(&buf, size, storage); }
    // Copies the bytes out, so a snapshot taken before a failing call can be compared with the
    // packet after it.
    Bytes packet() const {
        auto* p = reinterpret_cast<const uint8_t*>(OSC_getPacket(&buf));
        return Bytes(p, p + OSC_packetSize(&buf));
    }
};

// Bytes from a readable spelling: "/a\0\0" as text, numbers as 4-byte big-endian words.
struct Packet {
    Bytes b;
    Packet& s(const std::string& text) {  // padded string
        b.insert(b.end(), text.begin(), text.end());
        // The zero is pushed before the length is tested, so a string whose length is already a
        // multiple of four still gets a terminator: "/a" grows to 4 bytes, "abcd" to 8.
        do b.push_back(0);
        while (b.size() % 4);
        return *this;
    }
    // Shifts rather than copies memory, so the most significant byte comes first on any host:
    // 0x01020304 gives 01 02 03 04. A negative argument wraps to its two's complement bits, -4 to
    // 0xFFFFFFFC.
    Packet& w(uint32_t v) {
        for (int k = 3; k >= 0; --k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
        return *this;
    }
    // Sends the bit pattern, not the rounded value: 1.5f is 0x3FC00000 and goes out as 3F C0 00
    // 00.
    Packet& f(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return w(bits);
    }
    // Appends without a count or padding. For a bundle element the caller writes the size with w()
    // first.
    Packet& raw(const Bytes& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    // Lets a chain of calls stand where Bytes are expected, as in the case tables. Comparisons in
    // EXPECT_EQ spell out Bytes(...) because template arguments are not converted.
    operator Bytes() const { return b; }
};

// The dictionary comes in by value and goes out again, so passing an earlier result parses a
// further message on top of it without changing the caller's copy. The parser's verdict is dropped
// here; tests that need it call OSC_parsePacket themselves.
KsDictionary parse(const Bytes& packet, KsDictionary into = {}) {
    OSC_parsePacket(reinterpret_cast<const char*>(packet.data()), packet.size(), into);
    return into;
}

}  // namespace

// Dictionaries print as their description.
static void PrintTo(const KsDictionary& d, std::ostream* out) { PrintTo(KsValue(d), out); }

namespace {

KsValue floats(std::initializer_list<float> v) {
    KsArray a;
    for (float x : v) a.push_back(KsValue(x));
    return KsValue(a);
}

}  // namespace

// Expects 16 bytes: address, tags, float and string take 4 each. The message counts as done once
// the last tag has its argument, and a second address is refused because that needs a bundle.
TEST(NetworkOSCWriter, SingleMessageLayout) {
    Writer w;
    ASSERT_EQ(OSC_writeAddressAndTypes(&w.buf, "/a", ",fs"), 0);
    ASSERT_EQ(OSC_writeFloatArg(&w.buf, 1.5f), 0);
    ASSERT_EQ(OSC_writeStringArg(&w.buf, "hi"), 0);
    EXPECT_EQ(w.packet(), Bytes(Packet().s("/a").s(",fs").f(1.5f).s("hi")));
    EXPECT_EQ(w.buf.state, OSC_SingleMessage);
    EXPECT_TRUE(OSC_isBufferDone(&w.buf));
    EXPECT_EQ(OSC_writeAddress(&w.buf, "/b"), 7);
    EXPECT_STREQ(OSC_errorMessage, "This packet is not a bundle, so you can't write another address");
}

TEST(NetworkOSCWriter, TypeTagsAreEnforced) {
    // The step returns the code of its last writer call, and text is what that call must leave in
    // OSC_errorMessage.
    struct Case {
        const char* types;
        std::function<int(OSCPacketBuffer*)> step;
        const char* text;
    };
    const Case cases[] = {
        {",s",
         [](OSCPacketBuffer* b) {
             // Uses up the one "s" tag, so that the call after it is the one argument too many.
             OSC_writeStringArg(b, "x");
             return OSC_writeStringArg(b, "y");
         },
         "According to the type tag I didn't expect any more arguments."},
        {",f", [](OSCPacketBuffer* b) { return OSC_writeIntArg(b, 1); },
         "According to the type tag I expected an argument of a different type."},
        {",ff",
         [](OSCPacketBuffer* b) {
             // One "f" is still owed when the close is tried, yet the expected complaint is that
             // no bundle is open: that check has to win over the one for missing arguments.
             OSC_writeFloatArg(b, 1);
             return OSC_closeBundle(b);
         },
         "Can't close bundle; no bundle is open!"},
        {",i", [](OSCPacketBuffer* b) { return OSC_writeStringArg(b, "x"); },
         "According to the type tag I expected an argument of a different type."},
    };
    for (const Case& c : cases) {
        Writer w;
        ASSERT_EQ(OSC_writeAddressAndTypes(&w.buf, "/t", c.types), 0);
        // Taken after the tags but before the step, so it holds no arguments.
        Bytes before = w.packet();
        int code = c.step(&w.buf);
        EXPECT_NE(code, 0) << c.types;
        EXPECT_STREQ(OSC_errorMessage, c.text) << c.types;
        // A refused argument must leave the packet as it was. The ",s" step is left out because
        // its first string was written rightly after the snapshot. The ",ff" step also writes one
        // argument, so its close must fail with a code other than 9 or the comparison would fail.
        if (code == 9 && std::string(c.types) != ",s") {
            EXPECT_EQ(w.packet(), before) << c.types;
        }
    }
    // Inside a bundle, a message that still expects arguments keeps the next element out.
    Writer w;
    OSC_openBundle(&w.buf, OSCTT_Immediately());
    OSC_writeAddressAndTypes(&w.buf, "/t", ",ff");
    // One of two floats is given, so each of the three calls that follow has to be refused with
    // the same code 9: a new address, the close and a nested bundle.
    OSC_writeFloatArg(&w.buf, 1);
    EXPECT_EQ(OSC_writeAddress(&w.buf, "/u"), 9);
    EXPECT_STREQ(OSC_errorMessage, "According to the type tag I expected more arguments.");
    EXPECT_EQ(OSC_closeBundle(&w.buf), 9);
    EXPECT_EQ(OSC_openBundle(&w.buf, OSCTT_Immediately()), 9);
}

// Each element is preceded by its size, which does not include the size word itself. "/one" takes
// 8 bytes, ",i" 4 and the integer 4, giving 16; "/two" takes 8, ",s" 4 and "abcd" with its padding
// 8, giving 20.
TEST(NetworkOSCWriter, BundleLayoutAndCounts) {
    Writer w;
    ASSERT_EQ(OSC_openBundle(&w.buf, OSCTimeTag{0x01020304, 0x05060708}), 0);
    ASSERT_EQ(OSC_writeAddressAndTypes(&w.buf, "/one", ",i"), 0);
    ASSERT_EQ(OSC_writeIntArg(&w.buf, -2), 0);
    ASSERT_EQ(OSC_writeAddressAndTypes(&w.buf, "/two", ",s"), 0);
    ASSERT_EQ(OSC_writeStringArg(&w.buf, "abcd"), 0);
    // Both messages are complete, but the packet isn't done until the bundle is closed.
    EXPECT_FALSE(OSC_isBufferDone(&w.buf));
    ASSERT_EQ(OSC_closeBundle(&w.buf), 0);
    EXPECT_EQ(w.buf.state, OSC_BufferDone);
    Bytes expected = Packet()
                         .s("#bundle")
                         .w(0x01020304)
                         .w(0x05060708)
                         .w(16)
                         .s("/one")
                         .s(",i")
                         .w(0xFFFFFFFE)
                         .w(20)
                         .s("/two")
                         .s(",s")
                         .s("abcd");
    EXPECT_EQ(w.packet(), expected);
    // A finished packet takes nothing more, and the two refusals have codes of their own.
    EXPECT_EQ(OSC_openBundle(&w.buf, OSCTT_Immediately()), 4);
    EXPECT_EQ(OSC_writeAddress(&w.buf, "/x"), 8);

    // The time tag can still be replaced after the packet is done. It sits in bytes 8 to 15, right
    // behind the 8 bytes of "#bundle".
    ASSERT_EQ(ChangeOutermostTimestamp(&w.buf, OSCTT_BiggestPossibleTimeTag()), 0);
    Bytes changed = w.packet();
    EXPECT_EQ(Bytes(changed.begin() + 8, changed.begin() + 16), Bytes(8, 0xFF));
    // Nothing was opened here, so there is no tag to overwrite and the call must report it.
    Writer single;
    EXPECT_EQ(ChangeOutermostTimestamp(&single.buf, OSCTT_Immediately()), 1);
    EXPECT_STREQ(OSC_errorMessage, "No outermost timestamp to change.");
}

// Without type tags "/a" is a 4-byte element. The inner bundle counts 24: 8 for its name, 8 for
// the time tag, 4 for the size word of "/b" and 4 for "/b" itself.
TEST(NetworkOSCWriter, NestedBundlesAndTheirLimit) {
    Writer w;
    OSC_openBundle(&w.buf, OSCTT_Immediately());
    OSC_writeAddress(&w.buf, "/a");
    OSC_openBundle(&w.buf, OSCTimeTag{7, 8});
    OSC_writeAddress(&w.buf, "/b");
    ASSERT_EQ(OSC_closeAllBundles(&w.buf), 0);
    EXPECT_EQ(w.packet(),
              Bytes(Packet().s("#bundle").w(0).w(1).w(4).s("/a").w(24).s("#bundle").w(7).w(8).w(4).s("/b")));
    // With all bundles closed there is nothing left to close, which is an error rather than a
    // silent success.
    EXPECT_EQ(OSC_closeAllBundles(&w.buf), 6);

    Writer deep;
    char big[2048];
    // The default 548 bytes would overflow before the nesting limit is met: the outer bundle takes
    // 16 bytes and each of the 30 inside it 20, together 616.
    OSC_initBuffer(&deep.buf, sizeof big, big);
    for (int i = 0; i < 31; ++i) ASSERT_EQ(OSC_openBundle(&deep.buf, OSCTT_Immediately()), 0) << i;
    // The 32nd open fails and must leave the depth at 31.
    EXPECT_EQ(OSC_openBundle(&deep.buf, OSCTT_Immediately()), 2);
    EXPECT_STREQ(OSC_errorMessage, "Bundles nested too deeply; change MAX_BUNDLE_NESTING in OpenSoundControl.h");
    EXPECT_EQ(deep.buf.depth, 31);

    Writer one;
    // A packet that began as a single message can't become a bundle, and it has none to close.
    OSC_writeAddress(&one.buf, "/a");
    EXPECT_EQ(OSC_openBundle(&one.buf, OSCTT_Immediately()), 3);
    EXPECT_EQ(OSC_closeBundle(&one.buf), 5);
}

// The same code 10 is expected in three states: an empty buffer, an open bundle without a message,
// and a closed bundle. The final comparison shows that none of the refused calls left bytes behind
// the 16-byte header.
TEST(NetworkOSCWriter, ArgumentsNeedAMessage) {
    Writer w;
    EXPECT_EQ(OSC_writeIntArg(&w.buf, 1), 10);
    EXPECT_STREQ(OSC_errorMessage, "An argument needs a message address first");
    EXPECT_TRUE(OSC_isBufferEmpty(&w.buf));
    OSC_openBundle(&w.buf, OSCTT_Immediately());
    EXPECT_EQ(OSC_writeStringArg(&w.buf, "x"), 10);
    OSC_closeBundle(&w.buf);
    EXPECT_EQ(OSC_writeFloatArg(&w.buf, 1), 10);
    EXPECT_EQ(w.packet(), Bytes(Packet().s("#bundle").w(0).w(1)));
}

TEST(NetworkOSCWriter, OverflowChangesNothing) {
    // Address, tags and one float take 4 bytes each, which fills the 12 exactly. The second float
    // matches its tag and fails purely for lack of room.
    Writer w(12);
    ASSERT_EQ(OSC_writeAddressAndTypes(&w.buf, "/a", ",ff"), 0);
    EXPECT_EQ(OSC_writeFloatArg(&w.buf, 1), 0);
    Bytes before = w.packet();
    EXPECT_EQ(OSC_writeFloatArg(&w.buf, 2), 1);
    EXPECT_STREQ(OSC_errorMessage, "buffer overflow");
    EXPECT_EQ(w.packet(), before);
    float three[] = {1, 2, 3};
    // One "f" tag is left for three values and no room for any of them; the code expected is that
    // of the overflow, and none of the three may be written in part.
    EXPECT_EQ(OSC_writeFloatArgs(&w.buf, 3, three), 1);
    EXPECT_EQ(w.packet(), before);
    EXPECT_EQ(OSC_freeSpaceInBuffer(&w.buf), 0u);
}

TEST(NetworkOSCWriter, Strings) {
    // The effective length is that of the text plus at least one zero, rounded up to a multiple of
    // four. Hence 3 gives 4, while 4 gives 8 and the empty string still takes 4.
    EXPECT_EQ(OSC_effectiveStringLength("abc"), 4);
    EXPECT_EQ(OSC_effectiveStringLength("abcd"), 8);
    EXPECT_EQ(OSC_effectiveStringLength(""), 4);
    char out[8];
    // Filled with a letter first, so that the zeros found afterwards must come from the padding.
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(OSC_padString(out, "abcd"), 8);
    EXPECT_EQ(std::string(out, 8), std::string("abcd\0\0\0\0", 8));

    // A first untyped argument beginning with "," gets a second one, so that it never reads as types.
    Writer w;
    // The address goes out without type tags, the case in which a reader would take a leading
    // comma for the start of a tag string.
    OSC_writeAddress(&w.buf, "/x");
    ASSERT_EQ(OSC_writeStringArg(&w.buf, ",x"), 0);
    ASSERT_EQ(OSC_writeStringArg(&w.buf, ",y"), 0);
    EXPECT_EQ(w.packet(), Bytes(Packet().s("/x").s(",,x").s(",y")));
    // The parser treats both strings as untyped arguments; the later one replaces the earlier,
    // leaving ",y".
    EXPECT_EQ(parse(w.packet()), (KsDictionary{{"/x", KsValue(",y")}}));
}

TEST(NetworkOSCWriter, TimeTags) {
    EXPECT_EQ(OSCTT_Immediately(), (OSCTimeTag{0, 1}));
    EXPECT_EQ(OSCTT_BiggestPossibleTimeTag(), (OSCTimeTag{0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_EQ(OSCTT_PlusSeconds(OSCTimeTag{5, 5}, 2), OSCTT_Immediately());
    // Seconds decide first, so {1, 9} is before {2, 0} in spite of its larger fraction. With equal
    // seconds the result is the difference of the fractions, here 9 - 4 = 5.
    EXPECT_LT(OSCTT_Compare(OSCTimeTag{1, 9}, OSCTimeTag{2, 0}), 0);
    EXPECT_EQ(OSCTT_Compare(OSCTimeTag{3, 9}, OSCTimeTag{3, 4}), 5);
    EXPECT_EQ(OSCTT_Compare(OSCTimeTag{3, 4}, OSCTimeTag{3, 4}), 0);
}

TEST(NetworkOSCParser, TypedMessages) {
    struct Case {
        const char* name;
        Bytes packet;
        KsValue value;
    };
    // Integers stay integers beside floats: a run of numbers is stored as it came, not converted
    // to one type.
    KsArray mixed{KsValue(7), KsValue(0.5f)};
    // The rules behind the values: one number is stored bare, several as an array; a string
    // replaces what came before it, and numbers after a string replace the string. In ",ffsff"
    // that leaves 3 and 4. A "d" is stepped over by its 8 bytes, while an unknown tag ends the
    // reading, and what was read until then is kept. An argument that is cut off or not a nice
    // string ends it likewise. Missing or unusable tags make the parser guess from the data.
    const Case cases[] = {
        {"three floats", Packet().s("/x").s(",fff").f(1).f(2).f(3), floats({1, 2, 3})},
        {"int float string", Packet().s("/x").s(",ifs").w(7).f(0.5f).s("ok"), KsValue("ok")},
        {"int then float", Packet().s("/x").s(",if").w(7).f(0.5f), KsValue(mixed)},
        {"floats then ints", Packet().s("/x").s(",ffii").f(1).f(2).w(3).w(-4),
         KsValue(KsArray{1.0f, 2.0f, KsValue(3), KsValue(-4)})},
        {"true", Packet().s("/x").s(",T"), KsValue(1)},
        {"false", Packet().s("/x").s(",F"), KsValue(0.0f)},
        {"char", Packet().s("/x").s(",c").w(65), KsValue(65)},
        {"double skipped", Packet().s("/x").s(",dfN").w(1).w(2).f(4), KsValue(4.0f)},
        {"unknown type stops", Packet().s("/x").s(",fqf").f(1).f(2), KsValue(1.0f)},
        {"argument past the end stops", Packet().s("/x").s(",ff").f(1), KsValue(1.0f)},
        {"run of numbers cut by the end", Packet().s("/x").s(",fffi").f(1).f(2), floats({1, 2})},
        {"numbers after a string", Packet().s("/x").s(",sif").s("a").w(3).f(4), KsValue(KsArray{KsValue(3), 4.0f})},
        {"string between runs", Packet().s("/x").s(",ffsff").f(1).f(2).s("a").f(3).f(4), floats({3, 4})},
        {"string not nice stops", Packet().s("/x").s(",fs").f(1).s("a\x7F"), KsValue(1.0f)},
        {"no type tags: guessed", Packet().s("/x").f(3).s("abc").f(1e9f), KsValue("abc")},
        {"no type tags: numbers", Packet().s("/x").f(3).f(-2), floats({3, -2})},
        {"leading comma string", Packet().s("/x").s(",,x"), KsValue(",x")},
        {"type tags not nice: guessed", Packet().s("/x").s(",f\x01").f(2), KsValue(2.0f)},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty dictionary, since numbers would otherwise collect with
        // those of the case before.
        KsDictionary d = parse(c.packet);
        EXPECT_EQ(d, (KsDictionary{{"/x", c.value}})) << c.name;
    }
    EXPECT_EQ(parse(Packet().s("/x")), KsDictionary{}) << "no arguments store nothing";
    // Numbers parted by arguments that carry no number still make one array, however many parts:
    // an integer, then twenty floats, each but the first after a 64-bit word.
    std::string tags = ",i";
    // Tags and data words are built side by side and joined at the end, because the tag string
    // must come first and its padding depends on its full length.
    Packet words;
    KsArray::Storage expected{KsValue(7)};
    words.w(7);
    for (int k = 0; k < 20; ++k) {
        tags += k ? "hf" : "f";
        // The "h" argument takes 8 bytes that must be stepped over; otherwise the float after it
        // would be read from the wrong place.
        if (k) words.w(0).w(0);
        words.f(float(k));
        expected.push_back(KsValue(float(k)));
    }
    Packet parted = Packet().s("/x").s(tags).raw(words);
    EXPECT_EQ(parse(parted), (KsDictionary{{"/x", KsValue(KsArray(expected))}}));
    // The key is the whole address, whatever its padding.
    for (std::string address = "/"; address.size() <= 13; address += char('a' + address.size())) {
        // Lengths 1 to 13 pass through every remainder modulo four, so the key is checked with one
        // to four padding zeros.
        EXPECT_EQ(parse(Packet().s(address).s(",i").w(5)), (KsDictionary{{address, KsValue(5)}})) << address;
    }
}

// Numbers for an address already in the dictionary are appended to those there: 1, then 2 and 3,
// gives one array of three. After the string, the single 4 is expected as an array of one element,
// not as the bare number a new address would hold.
TEST(NetworkOSCParser, NumbersOfSeveralMessagesCollect) {
    KsDictionary d = parse(Packet().s("/x").s(",f").f(1));
    d = parse(Packet().s("/x").s(",ff").f(2).f(3), d);
    EXPECT_EQ(d, (KsDictionary{{"/x", floats({1, 2, 3})}}));
    d = parse(Packet().s("/x").s(",sf").s("a").f(4), d);
    EXPECT_EQ(d, (KsDictionary{{"/x", floats({4})}})) << "a string there is dropped when numbers follow";
}

TEST(NetworkOSCParser, Bundles) {
    Bytes inner = Packet().s("#bundle").w(9).w(10).w(12).s("/b").s(",i").w(2);
    // The inner bundle's size word is computed from its bytes: 16 for the header, 4 for a size
    // word and 12 for the message, so 32.
    Bytes outer = Packet().s("#bundle").w(1).w(2).w(12).s("/a").s(",i").w(1).w(uint32_t(inner.size())).raw(inner);
    // "/old" is absent from the result: a bundle starts the dictionary afresh, unlike a single
    // message, which adds to it. The inner time tag, 9 and 10, replaces the outer 1 and 2.
    KsDictionary d = parse(outer, KsDictionary{{"/old", KsValue(1)}});
    EXPECT_EQ(d, (KsDictionary{{"/a", KsValue(1)},
                               {"/b", KsValue(2)},
                               {"__timetag", KsDictionary{{"seconds", KsValue(9)}, {"fraction", KsValue(10)}}}}));
    // Addresses out of order, one repeated (its numbers collect), and a message to the time tag's
    // own key after the tag: the later write wins, as in the order the packet gives.
    Bytes c3 = Packet().s("/c").s(",i").w(3), a1 = Packet().s("/a").s(",f").f(1);
    Bytes c4 = Packet().s("/c").s(",i").w(4), tag7 = Packet().s("__timetag").s(",i").w(7);
    Packet mixed = Packet().s("#bundle").w(1).w(2);
    for (const Bytes* element : {&c3, &a1, &c4, &tag7}) mixed.w(uint32_t(element->size())).raw(*element);
    // The two numbers for "/c" stay in packet order although "/a" came between them. The 7 sent to
    // "__timetag" displaces the dictionary stored there and, because the key was taken, becomes an
    // array of one.
    EXPECT_EQ(parse(mixed), (KsDictionary{{"/a", KsValue(1.0f)},
                                          {"/c", KsValue(KsArray{KsValue(3), KsValue(4)})},
                                          {"__timetag", KsValue(KsArray{KsValue(7)})}}));
    // Addresses of an inner bundle that sort before the outer one's collect as well.
    Bytes a2 = Packet().s("/a").s(",i").w(2), b5 = Packet().s("/b").s(",i").w(5), z0 = Packet().s("/z").s(",i").w(0);
    Packet late = Packet().s("#bundle").w(6).w(7);
    for (const Bytes* element : {&a1, &b5, &a2}) late.w(uint32_t(element->size())).raw(*element);
    // "/z" is stored before the inner bundle is read, so each address in that bundle sorts ahead
    // of an entry already present. "/a" occurs twice there and must still collect its 1.0 and 2.
    Packet around = Packet().s("#bundle").w(1).w(2).w(uint32_t(z0.size())).raw(z0).w(uint32_t(late.b.size())).raw(late);
    EXPECT_EQ(parse(around),
              (KsDictionary{{"/a", KsValue(KsArray{KsValue(1.0f), KsValue(2)})},
                            {"/b", KsValue(5)},
                            {"/z", KsValue(0)},
                            {"__timetag", KsDictionary{{"seconds", KsValue(6)}, {"fraction", KsValue(7)}}}}));
    // The time tag's halves are the bits of the unsigned fields.
    d = parse(Packet().s("#bundle").w(0xFFFFFFFF).w(0x80000000));
    // The values are signed 32-bit integers, so 0xFFFFFFFF reads as -1 and 0x80000000 as the
    // smallest int32.
    EXPECT_EQ(d, (KsDictionary{{"__timetag",
                                KsDictionary{{"seconds", KsValue(-1)}, {"fraction", KsValue(int32_t(0x80000000))}}}}));
}

// A bundle reads as its messages parsed one after another, its time tag written last (or before a
// message to the tag's own key), in whatever order the addresses come.
TEST(NetworkOSCParser, ABundleReadsAsItsMessagesOneAfterAnother) {
    // Arguments are given as raw 32-bit words; f below turns a float into such a word, so one list
    // can mix types.
    auto message = [](const std::string& address, const char* tags, std::initializer_list<uint32_t> words) {
        Packet m = Packet().s(address).s(tags);
        for (uint32_t w : words) m.w(w);
        return Bytes(m);
    };
    auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
    std::vector<Bytes> strips;
    // Addresses sort as text, so "/strip/10/eq" to "/strip/19/eq" belong between those of strips 1
    // and 2 but arrive after strip 9. These are the ten late ones.
    for (int i = 0; i < 20; ++i) strips.push_back(message("/strip/" + std::to_string(i) + "/eq", ",ff", {f(i), 2}));
    struct Case {
        const char* name;
        std::vector<Bytes> messages;
    };
    // For the ",s" messages one word holds the whole string: 0x62000000 is the letter "b" followed
    // by three zeros that end and pad it.
    const Case cases[] = {
        {"descending",
         {message("/e", ",i", {5}), message("/d", ",i", {4}), message("/c", ",f", {f(3)}),
          message("/b", ",s", {0x62000000}), message("/a", ",i", {1})}},
        {"numbers collect at addresses placed late",
         {message("/m", ",f", {f(1)}), message("/a", ",i", {2}), message("/m", ",ff", {f(3), f(4)}),
          message("/c", ",s", {0x63000000}), message("/a", ",f", {f(5)}), message("/c", ",i", {6}),
          message("/a", ",ii", {7, 8}), message("/b", ",", {}), message("/b", ",T", {})}},
        {"a later string replaces numbers placed late",
         {message("/z", ",i", {1}), message("/k", ",ff", {f(1), f(2)}), message("/k", ",s", {0x6b000000})}},
        {"twenty strips, ten of them late", strips},
        {"late addresses in order, past the entry after the last one",
         {message("/c", ",i", {1}), message("/z", ",i", {2}), message("/a", ",i", {3}), message("/b", ",i", {4}),
          message("/d", ",i", {5}), message("/e", ",f", {f(6)})}},
        {"time tag's key between late addresses",
         {message("/y", ",i", {1}), message("/b", ",i", {2}), message("__timetag", ",i", {3}), message("/a", ",i", {4}),
          message("/b", ",i", {5})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Packet bundle = Packet().s("#bundle").w(4).w(5);
        for (const Bytes& m : c.messages) bundle.w(uint32_t(m.size())).raw(m);
        const KsDictionary tag{{"seconds", KsValue(4)}, {"fraction", KsValue(5)}};
        // The expected dictionary comes from the single-message path, so the test compares the two
        // ways of reading instead of relying on values written by hand.
        KsDictionary expected;
        bool tagged = false;
        for (const Bytes& m : c.messages) {
            // Among these cases just "__timetag" starts with an underscore. The tag has to be set
            // before that message, so that the message's number replaces it; set afterwards, it
            // would wipe the number out.
            if (!tagged && m[0] == '_') {
                expected.set("__timetag", tag);
                tagged = true;
            }
            expected = parse(m, expected);
        }
        if (!tagged) expected.set("__timetag", tag);
        // "/old" is passed in but not expected back, as a bundle doesn't keep earlier entries.
        EXPECT_EQ(parse(bundle, KsDictionary{{"/old", KsValue(1)}}), expected);
        // Cut after each message: what was read stays, the late addresses too.
        Bytes whole = bundle;
        // The header ends at byte 16: 8 for "#bundle" and 8 for the time tag. Each round adds 4
        // for the size word and the message itself, so the cut falls exactly between two elements.
        size_t end = 16;
        KsDictionary before;
        tagged = false;
        for (const Bytes& m : c.messages) {
            if (!tagged && m[0] == '_') {
                before.set("__timetag", tag);
                tagged = true;
            }
            before = parse(m, before);
            end += 4 + m.size();
            Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(end));
            // The four bytes read as a size of 256 with nothing behind them, which makes the
            // parser fail right after the last whole message.
            cut.insert(cut.end(), {0, 0, 1, 0});  // an element longer than what is left
            // Works on a copy, because the time tag belongs in this round's result but not yet in
            // the dictionary the next message is parsed into.
            KsDictionary kept = before;
            if (!tagged) kept.set("__timetag", tag);
            KsDictionary d;
            EXPECT_FALSE(OSC_parsePacket(reinterpret_cast<const char*>(cut.data()), cut.size(), d));
            EXPECT_EQ(d, kept);
        }
    }
}

// Failing doesn't mean that nothing is stored. Elements before the bad one stay, and a bundle
// whose header was whole leaves its time tag; a packet that fails at its size, header or address
// leaves the dictionary empty.
TEST(NetworkOSCParser, MalformedPacketsAreDroppedWithAReason) {
    struct Case {
        const char* name;
        Bytes packet;
        KsDictionary kept;
    };
    Bytes good = Packet().s("/a").s(",i").w(1);
    // In the case with size 5 the second copy of the message must not be read: had it been, "/a"
    // would hold two numbers. Of the two addresses that aren't UTF-8, one has a byte that can't
    // occur there at all, the other ends in a lead byte with no continuation after it.
    const Case cases[] = {
        {"size not a multiple of four", Bytes(10, 'a'), {}},
        {"bundle too small", Packet().s("#bundle").w(0), {}},
        {"count not a multiple of four",
         Packet().s("#bundle").w(0).w(1).w(12).raw(good).w(5).raw(good),
         {{"/a", KsValue(1)}, {"__timetag", KsDictionary{{"seconds", KsValue(0)}, {"fraction", KsValue(1)}}}}},
        {"count past the end",
         Packet().s("#bundle").w(0).w(1).w(400).raw(good),
         {{"__timetag", KsDictionary{{"seconds", KsValue(0)}, {"fraction", KsValue(1)}}}}},
        {"address not terminated", Bytes{'/', 'a', 'b', 'c'}, {}},
        {"address badly padded", Bytes{'/', 0, 'x', 0}, {}},
        {"address not UTF-8", Packet().s("/\xFF").s(",i").w(1), {}},
        {"address not UTF-8 at its end", Packet().s("/abcdefghij\xC3").s(",i").w(1), {}},
        {"empty bundle element",
         Packet().s("#bundle").w(0).w(1).w(0),
         {{"__timetag", KsDictionary{{"seconds", KsValue(0)}, {"fraction", KsValue(1)}}}}},
    };
    for (const Case& c : cases) {
        KsDictionary d;
        EXPECT_FALSE(OSC_parsePacket(reinterpret_cast<const char*>(c.packet.data()), c.packet.size(), d)) << c.name;
        EXPECT_EQ(d, c.kept) << c.name;
    }
    KsDictionary d;
    // The same message on its own succeeds, so the failures above come from what was put around
    // it.
    EXPECT_TRUE(OSC_parsePacket(reinterpret_cast<const char*>(good.data()), good.size(), d));
}

// A flood of malformed packets reaches the log, one entry a packet (the message's own line break
// escaped there), a few a second; the next entry written counts those left out.
TEST(NetworkOSCParser, ReasonsGoToTheLogAtABoundedRate) {
    std::vector<std::string> lines;
    SysLogSetCaptureForTesting([&](SysLogLevel, const std::string& text) { lines.push_back(text); });
    // Hides the helper of the same name, because here the verdict counts and the dictionary
    // doesn't.
    auto parse = [](const Bytes& packet) {
        KsDictionary d;
        return OSC_parsePacket(reinterpret_cast<const char*>(packet.data()), packet.size(), d);
    };
    // A fresh second, whatever other tests logged.
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    // This entry and the first four of the 500 that follow use up the five for this second; the
    // other 496 are counted but not written.
    EXPECT_FALSE(parse(Bytes{'/', 'a', 'b', 'c'}));
    for (int i = 0; i < 500; ++i) EXPECT_FALSE(parse(Bytes(10, 'a')));
    // A little over a second, so the limit has opened again and the next entry carries the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    EXPECT_FALSE(parse(Packet().s("#bundle").w(0)));
    // The capture refers to the local vector, so it is removed before the first ASSERT that could
    // leave the function.
    SysLogSetCaptureForTesting({});
    // The first entry may count what earlier tests had left out.
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 tests for a prefix, which leaves room for a count at the end of this
    // entry.
    EXPECT_EQ(lines[0].rfind("Bad message name string: DataAfterAlignedString: Unreasonably long string\nDropping "
                             "entire message.",
                             0),
              0u)
        << lines[0];
    const std::string size = "SynthControl packet size (10) not a multiple of 4 bytes: dropping";
    // The four size entries must be bare, and the last one must carry 500 - 4 = 496.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{
                  size, size, size, size,
                  "Bundle message too small (12 bytes) for time tag (496 more malformed packets were not logged)"}));
}

TEST(NetworkOSCParser, NestingIsBounded) {
    // 40 levels of bundles, each the only element of the one around it.
    Bytes packet = Packet().s("/z").s(",i").w(1);
    // Built from the inside out, since every level states the size of what it encloses. Each adds
    // 20 bytes, so the sizes are all correct and depth is the sole reason for the packet to fail.
    for (int i = 0; i < 40; ++i) {
        Bytes around = Packet().s("#bundle").w(0).w(1).w(uint32_t(packet.size()));
        around.insert(around.end(), packet.begin(), packet.end());
        packet = around;
    }
    KsDictionary d;
    EXPECT_FALSE(OSC_parsePacket(reinterpret_cast<const char*>(packet.data()), packet.size(), d));
    // The message at the bottom must not be reached, even though the parser stores what it reads
    // on the way.
    EXPECT_FALSE(d.contains("/z"));
}

TEST(NetworkOSCParser, StringChecks) {
    const char s[] = "abc\0def\0\0\0\0\0";
    // The result points at the first byte after the padding: 4 bytes on for "abc" and again for
    // "def". With the end set at s + 3 there is no terminator within reach, and the answer is
    // null.
    EXPECT_EQ(DataAfterAlignedString(s, s + 12), s + 4);
    EXPECT_EQ(DataAfterAlignedString(s + 4, s + 12), s + 8);
    EXPECT_EQ(DataAfterAlignedString(s, s + 3), nullptr);
    EXPECT_STREQ(htm_error_string, "DataAfterAlignedString: Unreasonably long string");
    // The terminator is there, but the "x" in the same group of four should have been zero, which
    // is a different error from a missing end.
    const char badPad[] = {'a', 0, 'x', 0};
    EXPECT_EQ(DataAfterAlignedString(badPad, badPad + 4), nullptr);
    EXPECT_STREQ(htm_error_string, "DataAfterAlignedString: Incorrectly padded string.");
    // A nice string needs its terminator inside the range and, as the last case shows, no byte of
    // 0x80 or above.
    EXPECT_TRUE(IsNiceString(s, s + 4));
    EXPECT_FALSE(IsNiceString(s, s + 3));
    const char high[] = {'a', '\x80', 0, 0};
    EXPECT_FALSE(IsNiceString(high, high + 4));
}

// Strings are checked several bytes at a time: every length around the word size, with one byte of
// every class at every position, against the byte-by-byte rule.
TEST(NetworkOSCParser, NiceStringsAtEveryLengthAndPosition) {
    // Chosen on both sides of each limit: 0x1F and 0x20 at the lower end, 0x7E and 0x7F at the
    // upper, and bytes with the high bit set.
    const unsigned char probes[] = {0x01, 0x1F, 0x20, 0x41, 0x7E, 0x7F, 0x80, 0xA0, 0xFF};
    for (size_t length = 1; length <= 27; ++length) {
        for (size_t at = 0; at < length; ++at) {
            for (unsigned char probe : probes) {
                std::vector<char> text(length, 'a');
                text[at] = static_cast<char>(probe);
                // Text plus terminator rounded up to four: length 3 gives 4, length 4 gives 8.
                size_t padded = (length + 4) / 4 * 4;
                // The 8 letters past the padding lie outside the range passed in. They are neither
                // zero nor padding, so a check that looks beyond its end for a terminator would be
                // misled.
                std::vector<char> bytes(padded + 8, 'z');
                std::memcpy(bytes.data(), text.data(), length);
                std::fill(bytes.begin() + static_cast<long>(length), bytes.begin() + static_cast<long>(padded), 0);
                bool expected = probe >= 0x20 && probe <= 0x7E;
                EXPECT_EQ(IsNiceString(bytes.data(), bytes.data() + padded), expected)
                    << "length " << length << ", byte " << int(probe) << " at " << at;
                // The range now stops right before the terminator, so even printable text must be
                // refused.
                EXPECT_FALSE(IsNiceString(bytes.data(), bytes.data() + length)) << "no terminator within";
            }
        }
        std::vector<char> bytes((length + 4) / 4 * 4 + 8, 'z');
        std::fill(bytes.begin(), bytes.begin() + static_cast<long>(length), 'q');
        std::fill(bytes.begin() + static_cast<long>(length), bytes.begin() + static_cast<long>((length + 4) / 4 * 4),
                  0);
        // There has to be a second padding byte to spoil. With length 5 the zeros are at 5, 6 and
        // 7 and the "x" goes to 6; with length 3 the terminator is the whole padding, so the step
        // is left out.
        if ((length + 1) % 4) {
            bytes[length + 1] = 'x';
            EXPECT_FALSE(IsNiceString(bytes.data(), bytes.data() + bytes.size())) << "padding not zero, " << length;
        }
    }
}

// ---- liblo as the peer ----

TEST(NetworkOSCInterop, LibloPacketsParse) {
    struct Case {
        std::string arguments;
        KsValue value;
    };
    // The expected values follow the parser's own rules: in "fsi" the string drops 1.5 and the 7
    // after it becomes an array of one, and in "ih" the 64-bit integer is stepped over.
    const Case cases[] = {
        {"/a fsi 1.5 hi 7", KsValue(KsArray{KsValue(7)})},
        {"/a fff 1 2 3", floats({1, 2, 3})},
        {"/a s hello", KsValue("hello")},
        {"/a T", KsValue(1)},
        {"/a ih 3 12345678901", KsValue(3)},
    };
    for (const Case& c : cases) {
        std::string bytes;
        // The packet is taken from the command's standard output; its error output is discarded so
        // that it can't mix with the bytes.
        ASSERT_EQ(runCommand("oscsend - " + c.arguments + " 2>/dev/null", &bytes), 0) << "liblo-tools missing?";
        KsDictionary d;
        EXPECT_TRUE(OSC_parsePacket(bytes.data(), bytes.size(), d)) << c.arguments;
        EXPECT_EQ(KsValue(d), KsValue(KsDictionary{{"/a", c.value}})) << c.arguments;
    }
}

TEST(NetworkOSCInterop, OurPacketsAreLibloBytes) {
    Writer w;
    OSC_writeAddressAndTypes(&w.buf, "/synth/freq", ",fsi");
    // 440.25 has an exact float value, so parsing it from the command line gives the same bits as
    // the literal here.
    OSC_writeFloatArg(&w.buf, 440.25f);
    OSC_writeStringArg(&w.buf, "sine");
    OSC_writeIntArg(&w.buf, -3);
    std::string liblo;
    ASSERT_EQ(runCommand("oscsend - /synth/freq fsi 440.25 sine -3 2>/dev/null", &liblo), 0);
    EXPECT_EQ(w.packet(), Bytes(liblo.begin(), liblo.end()));
}

TEST(NetworkOSCInterop, LibloReadsOurBundleOverLoopback) {
    uint16_t port = freeUDPPort();
    // The port in the name keeps the output of runs on different ports apart.
    std::string out = ::testing::TempDir() + "/oscdump-" + std::to_string(port) + ".txt";
    pid_t dump = fork();
    if (dump == 0) {
        // Done in the child before the exec, so oscdump inherits the file as its standard output.
        // The -L option makes it flush line by line; with a file as output the lines could
        // otherwise sit in its buffer while the test polls.
        std::freopen(out.c_str(), "w", stdout);
        execlp("oscdump", "oscdump", "-L", std::to_string(port).c_str(), nullptr);
        // Reached when oscdump can't be started. _exit ends the child without running the exit
        // handlers and stream flushes it copied from the test process.
        _exit(127);
    }
    ASSERT_GT(dump, 0);
    Writer w;
    OSC_openBundle(&w.buf, OSCTimeTag{3, 0x80000000});
    OSC_writeAddressAndTypes(&w.buf, "/a", ",f");
    OSC_writeFloatArg(&w.buf, 2.5f);
    OSC_writeAddressAndTypes(&w.buf, "/b", ",s");
    OSC_writeStringArg(&w.buf, "text");
    OSC_closeBundle(&w.buf);
    auto sender = VXDatagramBroadcaster::create(kLoopback, port);
    ASSERT_TRUE(sender);
    std::string dumped;
    int polls = 0;
    bool seen = eventually([&] {
        // UDP drops what arrives before the peer listens, so the packet is sent on the first poll
        // and again on every 20th. Repeated lines in the dump do no harm, as the checks search for
        // text.
        if (polls++ % 20 == 0) {  // until oscdump listens
            const Bytes packet = w.packet();
            sender->sendData(packet.data(), packet.size());
        }
        runCommand("cat " + out, &dumped);
        return dumped.find("/b s \"text\"") != std::string::npos;
    });
    // Stopped and reaped before the next ASSERT, which would otherwise leave the child running
    // when it returns early.
    kill(dump, SIGTERM);
    waitpid(dump, nullptr, 0);
    ASSERT_TRUE(seen) << dumped;
    // Each message is printed with the time tag of its bundle in hexadecimal, so these lines check
    // the tag, the address, the type and the value together.
    EXPECT_NE(dumped.find("00000003.80000000 /a f 2.500000\n"), std::string::npos) << dumped;
    EXPECT_NE(dumped.find("00000003.80000000 /b s \"text\"\n"), std::string::npos) << dumped;
}
