#pragma once
// The names the device list shows for HID devices and elements, from usage-name tables: a
// dictionary whose key "0" holds the array of usage-page names indexed by page, and whose key of
// a page number in decimal holds that page's usage names indexed by usage. A name is missing when
// a table or an entry is absent or empty. Table texts are names, never formats.

#include <string>

#include "platform/Ks/core/KsValue.h"

// The device ID of a device's properties: "VendorID:ProductID:PrimaryUsagePage:PrimaryUsage",
// the first two as signed integers, the last two as unsigned 16-bit ones; a missing one is 0.
std::string HidDeviceID(const KsDictionary& properties);
// An element's own "Name", else "<page name> - <usage name>" with "<0x%04X>" for a missing one;
// then " (Relative)" when the element is relative.
std::string HidElementDisplayName(const KsDictionary& element, const KsDictionary* usageTables);
// The device's primary page name, or "<Usage Page 0x%04X>".
std::string HidUsagePageDisplayName(uint32_t page, const KsDictionary* usageTables);
// The usage's name in its page's table, or "<Usage 0x%04X>".
std::string HidUsageDisplayName(uint32_t page, uint32_t usage, const KsDictionary* usageTables);
