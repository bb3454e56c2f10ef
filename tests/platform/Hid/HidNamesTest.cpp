/*
 * Checks the text shown for HID elements, usage pages, usages and devices. Small dictionaries
 * stand for the elements and for the name tables, and each lookup falls back to hexadecimal
 * numbers where the tables are null or hold no name. The device ID is built from numbers alone and
 * needs no tables.
 */
#include <gtest/gtest.h>

#include "platform/Hid/HidNames.h"

namespace {

KsDictionary element(int64_t page, int64_t usage, bool relative, const char* name = nullptr) {
    KsDictionary e;
    e.set("UsagePage", KsValue(page));
    e.set("Usage", KsValue(usage));
    e.set("IsRelative", KsValue(relative));
    if (name) e.set("Name", KsValue(std::string(name)));
    return e;
}

KsArray names(std::initializer_list<const char*> list) {
    KsArray a;
    for (const char* n : list) a.push_back(KsValue(std::string(n)));
    return a;
}

}  // namespace

TEST(HidNames, ElementsAreNamedFromTheTablesOrTheirNumbers) {
    KsDictionary tables;
    tables.set("0", KsValue(names({"Undefined", "Generic Desktop"})));
    // Key "0" lists page names by page number; key "1" lists the usages of page 1. 48 blank
    // entries put "X" at index 0x30, so 0x2F finds a blank and 0x31 lies past the end.
    KsArray desktop;
    for (int k = 0; k < 0x30; ++k) desktop.push_back(KsValue(std::string()));
    desktop.push_back(KsValue(std::string("X")));
    tables.set("1", KsValue(desktop));
    struct Case {
        KsDictionary element;
        const KsDictionary* tables;
        const char* name;
    } cases[] = {
        {element(1, 0x30, false), nullptr, "<0x0001> - <0x0030>"},
        {element(1, 0x38, true), nullptr, "<0x0001> - <0x0038> (Relative)"},
        {element(1, 0x30, true), &tables, "Generic Desktop - X (Relative)"},
        {element(1, 0x31, false), &tables, "Generic Desktop - <0x0031>"},
        {element(1, 0x2F, false), &tables, "Generic Desktop - <0x002F>"},  // an empty entry is missing
        {element(9, 3, false), &tables, "<0x0009> - <0x0003>"},
        {element(9, 3, true, "Wheel"), &tables, "Wheel (Relative)"},
        {element(0x1FFFF, 0x12345, false), nullptr, "<0xFFFF> - <0x2345>"},
        {element(1, 0x30, false, "%s%n%@"), nullptr, "%s%n%@"},
    };
    // An element's own name wins over the tables and still gets the relative mark. Numbers are cut
    // to their low 16 bits, 0x1FFFF to 0xFFFF, and a name with percent signs comes back unchanged,
    // never used as a format.
    for (const Case& c : cases) EXPECT_EQ(HidElementDisplayName(c.element, c.tables), c.name);
    EXPECT_EQ(HidUsagePageDisplayName(1, &tables), "Generic Desktop");
    EXPECT_EQ(HidUsagePageDisplayName(12, &tables), "<Usage Page 0x000C>");
    EXPECT_EQ(HidUsageDisplayName(1, 0x30, &tables), "X");
    EXPECT_EQ(HidUsageDisplayName(1, 4, nullptr), "<Usage 0x0004>");
}

TEST(HidNames, DeviceIDsJoinTheFourNumbers) {
    KsDictionary p;
    // Missing properties count as 0, so there are always four parts.
    EXPECT_EQ(HidDeviceID(p), "0:0:0:0");
    p.set("VendorID", KsValue(int64_t(0x1209)));
    p.set("ProductID", KsValue(int64_t(-2)));
    p.set("PrimaryUsagePage", KsValue(int64_t(0x10001)));
    p.set("PrimaryUsage", KsValue(int64_t(4)));
    p.set("Product", KsValue(std::string("ignored")));
    // 0x1209 is 4617 in decimal, -2 keeps its sign, and the usage page 0x10001 is cut to its low
    // 16 bits, 1.
    EXPECT_EQ(HidDeviceID(p), "4617:-2:1:4");
}
