#pragma once
// Report descriptors of the Hid tests: a joystick with X and Y axes and four buttons, in reports
// of three bytes (x, y, buttons in the low bits), and a mouse whose reports carry report ID 2.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Ks/core/KsValue.h"

namespace hidtest {

inline const std::vector<uint8_t> kJoystick = {
    0x05, 0x01,  // usage page: generic desktop
    0x09, 0x04,  // usage: joystick
    0xA1, 0x01,  // collection: application
    0x09, 0x01,  //   usage: pointer
    0xA1, 0x00,  //   collection: physical
    0x09, 0x30,  //     usage: X
    0x09, 0x31,  //     usage: Y
    0x15, 0x81,  //     logical minimum: -127
    0x25, 0x7F,  //     logical maximum: 127
    0x75, 0x08,  //     report size: 8
    0x95, 0x02,  //     report count: 2
    0x81, 0x02,  //     input: data, variable, absolute
    0xC0,        //   end collection
    0x05, 0x09,  //   usage page: buttons
    0x19, 0x01,  //   usage minimum: 1
    0x29, 0x04,  //   usage maximum: 4
    0x15, 0x00,  //   logical minimum: 0
    0x25, 0x01,  //   logical maximum: 1
    0x75, 0x01,  //   report size: 1
    0x95, 0x04,  //   report count: 4
    0x81, 0x02,  //   input: data, variable, absolute
    0x95, 0x04,  //   report count: 4
    0x81, 0x03,  //   input: constant (padding)
    0xC0,        // end collection
};

inline const std::vector<uint8_t> kMouse = {
    0x05, 0x01,                          // usage page: generic desktop
    0x09, 0x02,                          // usage: mouse
    0xA1, 0x01,                          // collection: application
    0x85, 0x02,                          //   report ID 2
    0x05, 0x09,                          //   usage page: buttons
    0x09, 0x01,                          //   usage: 1
    0x15, 0x00,                          //   logical minimum: 0
    0x25, 0x01,                          //   logical maximum: 1
    0x75, 0x01,                          //   report size: 1
    0x95, 0x03,                          //   report count: 3 (the one usage repeats)
    0x81, 0x02,                          //   input: data, variable, absolute
    0x75, 0x05,                          //   report size: 5
    0x95, 0x01,                          //   report count: 1
    0x81, 0x01,                          //   input: constant
    0x05, 0x01,                          //   usage page: generic desktop
    0x09, 0x30,                          //   usage: X
    0x09, 0x31,                          //   usage: Y
    0x15, 0x81,                          //   logical minimum: -127
    0x25, 0x7F,                          //   logical maximum: 127
    0x75, 0x08,                          //   report size: 8
    0x95, 0x02,                          //   report count: 2
    0x81, 0x06,                          //   input: data, variable, relative
    0x05, 0x07,                          //   usage page: keyboard
    0x15, 0x00,                          //   logical minimum: 0
    0x25, 0xFF,                          //   logical maximum: 255 (one byte that reads -1 signed)
    0x19, 0x00,                          //   usage minimum: 0
    0x29, 0xFF,                          //   usage maximum: 255
    0x95, 0x02,                          //   report count: 2
    0x81, 0x00,                          //   input: data, array
    0x09, 0x05,                          //   usage: 5 (an output for the LEDs)
    0x75, 0x08, 0x95, 0x01, 0x91, 0x02,  //   output: data, variable
    0xC0,                                // end collection
};

// The properties a test device is added with: its product name and USB identifiers.
inline KsDictionary deviceProperties(const char* product, int64_t vendor, int64_t productID) {
    KsDictionary p;
    p.set("Product", KsValue(std::string(product)));
    p.set("VendorID", KsValue(vendor));
    p.set("ProductID", KsValue(productID));
    return p;
}

}  // namespace hidtest
