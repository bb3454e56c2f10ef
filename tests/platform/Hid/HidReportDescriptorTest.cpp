/*
 * Tests the parser that turns HID report descriptor bytes into a list of elements, and the decoder
 * that uses this list to read input reports. Sample descriptors are parsed, their elements
 * compared row by row, and then raw reports decoded into events that name elements by cookie. One
 * descriptor with odd fields and a table of malformed ones check the edges: the former must decode
 * without events for empty fields, the latter must be refused with an exact message.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Hid/HidReportDescriptor.h"
#include "tests/platform/Hid/HidTestDescriptors.h"

namespace {

std::optional<HidReportDescriptor> parse(const std::vector<uint8_t>& bytes, std::string* error = nullptr) {
    return HidParseReportDescriptor(bytes.data(), bytes.size(), error);
}

// One expected row. An empty duplicate means the usage is the first of its kind, which differs
// from an index of 0.
struct Expected {
    uint32_t type, page, usage;
    int32_t min, max;
    bool relative;
    std::optional<uint32_t> duplicate;
};

void expectElements(const HidReportDescriptor& d, const std::vector<Expected>& expected) {
    // The assert leaves this function before the loop can index past a shorter list. It does not
    // end the calling test.
    ASSERT_EQ(d.elements.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        const HidElementInfo& e = d.elements[k];
        const Expected& x = expected[k];
        // The cookie is the position plus one, counted over collections, inputs and outputs alike;
        // queues and events rely on it.
        EXPECT_EQ(e.cookie, k + 1);
        EXPECT_EQ(e.type, x.type) << "element " << k + 1;
        EXPECT_EQ(e.usagePage, x.page) << "element " << k + 1;
        EXPECT_EQ(e.usage, x.usage) << "element " << k + 1;
        // Minimum and maximum are not compared for collections; the zeros in those rows are
        // fillers.
        if (e.type != kHidElementTypeCollection) {
            EXPECT_EQ(e.min, x.min) << "element " << k + 1;
            EXPECT_EQ(e.max, x.max) << "element " << k + 1;
        }
        EXPECT_EQ(e.isRelative, x.relative) << "element " << k + 1;
        EXPECT_EQ(e.duplicateIndex, x.duplicate) << "element " << k + 1;
    }
}

}  // namespace

TEST(HidReportDescriptor, AJoystickHasItsCollectionsAxesAndButtons) {
    std::optional<HidReportDescriptor> d = parse(hidtest::kJoystick);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->primaryUsagePage, 1u);
    EXPECT_EQ(d->primaryUsage, 4u);
    EXPECT_FALSE(d->usesReportIDs);
    const uint32_t C = kHidElementTypeCollection, A = kHidElementTypeInputAxis, B = kHidElementTypeInputButton;
    expectElements(*d, {{C, 1, 4, 0, 0, false, {}},
                        {C, 1, 1, 0, 0, false, {}},
                        {A, 1, 0x30, -127, 127, false, {}},
                        {A, 1, 0x31, -127, 127, false, {}},
                        {B, 9, 1, 0, 1, false, {}},
                        {B, 9, 2, 0, 1, false, {}},
                        {B, 9, 3, 0, 1, false, {}},
                        {B, 9, 4, 0, 1, false, {}}});

    // 0xF5 is 1111 0101: the low four bits are the buttons, the high four the padding. 0x81 is
    // -127 because the axis minimum is negative, which makes the field signed.
    const uint8_t report[] = {0x81, 0x7F, 0xF5};  // -127, 127, buttons 1 and 3 (the padding is set too)
    // Decoding gives each field the report holds, zeros included; leaving out unchanged values is
    // done later, on the way into a queue.
    const std::vector<HidEvent> events = HidDecodeInputReport(*d, report, sizeof report);
    EXPECT_EQ(events, (std::vector<HidEvent>{{3, -127}, {4, 127}, {5, 1}, {6, 0}, {7, 1}, {8, 0}}));
    // A short report gives the fields it holds.
    EXPECT_EQ(HidDecodeInputReport(*d, report, 1), (std::vector<HidEvent>{{3, -127}}));
    // With no bytes not even the first axis is complete, so the list is empty and not an error.
    EXPECT_TRUE(HidDecodeInputReport(*d, report, 0).empty());
}

// A descriptor the fuzzer found: its items leave signed input fields of no bits. Such a field
// holds no value: decoding gives no event for it and reads the other fields on.
TEST(HidReportDescriptor, FieldsOfNoBitsGiveNoEvent) {
    const std::vector<uint8_t> descriptor = {
        0x2E, 0x00, 0x05, 0x95, 0x04, 0x00, 0x15, 0x95, 0x04, 0x81, 0x02, 0x95, 0x04, 0x81, 0x02, 0x01,
        0x09, 0x05, 0x09, 0x04, 0x8F, 0x29, 0xC8, 0x08, 0x95, 0x02, 0x81, 0x02, 0x95, 0x04, 0x00, 0x15,
        0x95, 0x04, 0x81, 0x02, 0x95, 0x04, 0x81, 0x02, 0x95, 0x04, 0x81, 0x02, 0x95, 0x04,
    };
    std::optional<HidReportDescriptor> d = parse(descriptor);
    ASSERT_TRUE(d);
    std::vector<uint32_t> empty;
    // The type comparison relies on the input types being numbered up to and including the scan
    // codes.
    for (const HidElementInfo& e : d->elements)
        if (e.bitSize == 0 && e.type <= kHidElementTypeInputScanCodes) empty.push_back(e.cookie);
    // Without such fields the loop below would pass while testing nothing, so their absence is a
    // failure.
    ASSERT_FALSE(empty.empty()) << "the descriptor no longer makes fields of no bits";
    const uint8_t report[] = {0x81, 0x75};  // the report that came with it
    for (const HidEvent& event : HidDecodeInputReport(*d, report, sizeof report))
        EXPECT_EQ(std::count(empty.begin(), empty.end(), event.cookie), 0) << "an event for field " << event.cookie;
}

// Report IDs, a usage that repeats for the fields beyond it, relative axes, an array item whose
// one-byte maximum reads negative, an output item, and padding that makes no element.
TEST(HidReportDescriptor, AMouseWithReportIDsRelativeAxesArraysAndOutputs) {
    std::optional<HidReportDescriptor> d = parse(hidtest::kMouse);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->usesReportIDs);
    EXPECT_EQ(d->primaryUsage, 2u);
    const uint32_t C = kHidElementTypeCollection, A = kHidElementTypeInputAxis, B = kHidElementTypeInputButton,
                   S = kHidElementTypeInputScanCodes, O = kHidElementTypeOutput;
    // Three buttons share one usage: the first carries no index, the next two carry 1 and 2. The
    // two array fields do the same. The output is last and takes cookie 9 from the same count.
    expectElements(*d, {{C, 1, 2, 0, 0, false, {}},
                        {B, 9, 1, 0, 1, false, {}},
                        {B, 9, 1, 0, 1, false, 1},
                        {B, 9, 1, 0, 1, false, 2},
                        {A, 1, 0x30, -127, 127, true, {}},
                        {A, 1, 0x31, -127, 127, true, {}},
                        {S, 7, 0, 0, 255, false, {}},
                        {S, 7, 0, 0, 255, false, 1},
                        {O, 7, 5, 0, 255, false, {}}});
    // Three button bits and five bits of padding come before X, so it starts at bit 8. The report
    // ID byte is not counted.
    EXPECT_EQ(d->elements[4].bitOffset, 8u);
    EXPECT_EQ(d->elements[8].bitOffset, 0u) << "outputs count their own offsets";

    // After the ID 2, 0x05 presses the first and third button and 0xFD is -3. 0xE0 in the array is
    // 224, not -32, as its range runs from 0 to 255. Cookie 9 is an output and gives no event.
    const uint8_t report[] = {2, 0x05, 0xFD, 0x01, 0x04, 0xE0};
    EXPECT_EQ(HidDecodeInputReport(*d, report, sizeof report),
              (std::vector<HidEvent>{{2, 1}, {3, 0}, {4, 1}, {5, -3}, {6, 1}, {7, 4}, {8, 224}}));
    // The length matches but the ID differs, so no byte may be read as a field of report 2.
    const uint8_t other[] = {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(HidDecodeInputReport(*d, other, sizeof other).empty()) << "no elements of report ID 1";
}

TEST(HidReportDescriptor, MalformedDescriptorsAreRefusedWithTheirReason) {
    std::vector<uint8_t> deep;
    // 33 collections are opened and none closed; the expected reason is the depth, so that check
    // comes before the one for missing ends.
    for (int k = 0; k < 33; ++k) deep.insert(deep.end(), {0xA1, 0x00});
    std::vector<uint8_t> pushes(17, 0xA4);
    // The count 0x1001 is 4097. At one bit each that is only 513 bytes, so the limit on elements
    // is hit and not the one on report length.
    std::vector<uint8_t> manyElements = {0x75, 0x01, 0x96, 0x01, 0x10, 0x81, 0x02};  // 4097 one-bit fields
    std::vector<uint8_t> tooLong(4097, 0x00);
    // Each row breaks one rule. The low two bits of 0x27 promise four data bytes, but two follow.
    // 0x19 0x00 with 0x2A 0xFF 0xFF spans 65536 usages. 0x75 0x20 with a count of 0x0FFF makes
    // 4095 fields of 32 bits, 16380 bytes, while staying under the element limit.
    struct Case {
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {{0x05}, "an item is cut short"},
        {{0x27, 0x01, 0x02}, "an item is cut short"},
        {{0xFE, 0x05, 0x00, 0x01}, "a long item is cut short"},
        {{0xC0}, "an end of collection without a collection"},
        {{0xA1, 0x01}, "a collection is not closed"},
        {deep, "collections nest too deep"},
        {{0xB4}, "a pop without a push"},
        {pushes, "the global items are pushed too deep"},
        {{0x85, 0x00}, "report ID 0"},
        {{0x75, 0x00}, "a report size of 0 bits"},
        {{0x19, 0x05, 0x29, 0x01}, "a usage range that ends before it starts"},
        {{0x19, 0x00, 0x2A, 0xFF, 0xFF}, "too many usages for one item"},
        {{0x75, 0x20, 0x96, 0xFF, 0x0F, 0x81, 0x02}, "a report longer than 4096 bytes"},
        {manyElements, "more than 4096 elements"},
        {tooLong, "a descriptor of 4097 bytes (at most 4096)"},
    };
    for (const Case& c : cases) {
        // A fresh string for each row, so a reason left by the row before cannot pass for this
        // one.
        std::string error;
        EXPECT_FALSE(parse(c.bytes, &error)) << c.reason;
        EXPECT_EQ(error, c.reason);
    }
    // Empty descriptors and unknown items are no fault.
    ASSERT_TRUE(parse({}));
    EXPECT_TRUE(parse({})->elements.empty());
    // The size bits of these three items are 0, so each is one byte long with no data to run out
    // of.
    EXPECT_TRUE(parse({0xF0, 0x34, 0x38}));
}
