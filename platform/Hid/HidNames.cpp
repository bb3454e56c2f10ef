/*
 * Builds the texts that identify and label HID devices and elements from property dictionaries and
 * optional usage-name tables. Each display name goes through the same table lookup and falls back
 * to the number in hexadecimal, so a null or incomplete table still gives a usable label.
 */
#include "platform/Hid/HidNames.h"

#include <cstdio>

namespace {

int64_t number(const KsDictionary& d, const char* key) {
    const KsValue* v = d.find(key);
    // An absent or non-numeric value reads as 0, so it cannot be told from a real 0.
    return v && v->isNumeric() ? v->integerValue() : 0;
}

std::string hex(const char* before, uint32_t value, const char* after) {
    char text[16];
    // The mask keeps the number to four digits: 0x1000C prints as 000C.
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    return std::string(before) + text + after;
}

const std::string* tableName(const KsDictionary* tables, const std::string& key, uint32_t index) {
    if (!tables) return nullptr;
    const KsArray* names = tables->findArray(key);
    if (!names || index >= names->size()) return nullptr;
    // An entry that is not a string counts as missing, as an empty one does.
    const std::string* name = (*names)[index].getIfString();
    return name && !name->empty() ? name : nullptr;
}

}  // namespace

std::string HidDeviceID(const KsDictionary& p) {
    // The casts settle how odd values print: a usage page of 65280 stays 65280, while -1 becomes
    // 65535.
    return std::to_string(int32_t(number(p, "VendorID"))) + ":" + std::to_string(int32_t(number(p, "ProductID"))) +
           ":" + std::to_string(uint16_t(number(p, "PrimaryUsagePage"))) + ":" +
           std::to_string(uint16_t(number(p, "PrimaryUsage")));
}

std::string HidUsagePageDisplayName(uint32_t page, const KsDictionary* tables) {
    if (const std::string* name = tableName(tables, "0", page)) return *name;
    return hex("<Usage Page 0x", page, ">");
}

std::string HidUsageDisplayName(uint32_t page, uint32_t usage, const KsDictionary* tables) {
    // Page 12 with usage 0xCD looks under key "12" at index 205.
    if (const std::string* name = tableName(tables, std::to_string(page), usage)) return *name;
    return hex("<Usage 0x", usage, ">");
}

std::string HidElementDisplayName(const KsDictionary& element, const KsDictionary* tables) {
    std::string name;
    if (const std::string* own = element.findString("Name"); own && !own->empty()) {
        name = *own;
    } else {
        const uint32_t page = uint32_t(number(element, "UsagePage"));
        const uint32_t usage = uint32_t(number(element, "Usage"));
        const std::string* pageName = tableName(tables, "0", page);
        // Page and usage are looked up separately, so a known page name can stand beside a
        // hexadecimal usage.
        const std::string* usageName = tableName(tables, std::to_string(page), usage);
        name =
            (pageName ? *pageName : hex("<0x", page, ">")) + " - " + (usageName ? *usageName : hex("<0x", usage, ">"));
    }
    const KsValue* relative = element.find("IsRelative");
    if (relative && relative->boolValue()) name += " (Relative)";
    return name;
}
