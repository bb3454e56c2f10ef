#pragma once
// Small shared services: the indexed colour spaces, the host clock in seconds, RGB/HSL
// conversions, powers of two, colour lookup tables, OpenCL error texts, the design-tool test,
// the performance-debugging switches and three helpers on dictionaries.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Ks/KsObject.h"
#include "platform/Ks/KsValue.h"

class DyColorSpace;

// The shared colour space of an index (not owned by the caller), made on first request:
//  1 generic grey, 2 generic RGB, 3 generic CMYK, 4 device grey, 5 device RGB, 6 device CMYK,
//  7 the main display's (generic RGB without a display), 8 generic linear RGB,
//  9 SMPTE-C video, 10 EBU 3213 video (both BT.709 transfer, BT.601 matrix), 11 BT.709 video.
// Raises KsInvalidArgumentException outside 1 to 11.
VX_EXPORT DyColorSpace* VXGetIndexedColorSpace(int index);

// Monotonic host time in seconds: the clock of frame times.
VX_EXPORT double VXHostTime();

// HSL and RGB, every component in 0 to 1 (hue as a fraction of the circle). Null outputs of
// HSL2RGB are skipped; RGB2HSL needs all three.
void Color_HSL2RGB(double* red, double* green, double* blue, double hue, double saturation, double lightness);
void Color_RGB2HSL(double* hue, double* saturation, double* lightness, double red, double green, double blue);

// Powers of two; 0 for arguments below 1. Rounding picks the larger on a tie.
uint64_t Math_RoundToPowerOfTwo(int64_t n);
uint64_t Math_FloorToPowerOfTwo(int64_t n);
uint64_t Math_CeilingToPowerOfTwo(int64_t n);
bool Math_IsPowerOfTwo(int64_t n);

// 256 premultiplied colours: 127 from `first` towards `middle`, 129 from `middle` towards `last`.
// Colours are (red, green, blue, alpha) in 0 to 1; entries hold blue in the high byte, then green,
// red and alpha in the low byte.
void MakeCLUT(uint32_t table[256], const double first[4], const double middle[4], const double last[4]);

// The text of an OpenCL error code; "Unknown." for codes outside the table.
const char* CLErrorString(int32_t code);

// True inside the user-interface design tool: there is none on this platform, so true only when
// the environment variable VEXILO_DESIGN_TOOL is set to something other than "" or "0".
bool VXIsRunningInFormwright();

VX_EXPORT bool VXPerformanceDebuggingShowDirtyRect();
VX_EXPORT bool VXPerformanceDebuggingShowCacheMisses();
VX_EXPORT bool VXPerformanceDebuggingShowPoolMisses();
VX_EXPORT void VXPerformanceDebuggingSetShowDirtyRect(bool on);
VX_EXPORT void VXPerformanceDebuggingSetShowCacheMisses(bool on);
VX_EXPORT void VXPerformanceDebuggingSetShowPoolMisses(bool on);

// Merges `other` into `receiver`: `other` wins every conflict; while `maxDepth` is not 0, values
// that are dictionaries on both sides are merged one level down.
void GFDictionaryMergeEntries(KsDictionary& receiver, const KsDictionary& other, unsigned maxDepth);
// A copy without the private entries (keys beginning with ".").
KsDictionary GFDictionaryStripDotEntries(const KsDictionary& dictionary);
// Stores the null marker under the key: present, with no value.
void GFDictionarySetNullForKey(KsDictionary& dictionary, const std::string& key);

// Localised names of the system compositions and their parameters, from the resource
// "Localizable.plist" of "Compositions/.Localization.bundle" in the system library domain.
// With a name: its localised text, or the name itself when the tables lack it. Without one: the
// digest identifying the localisation data in use (32 hexadecimal digits), or nothing when
// there is no localisation resource.
std::optional<std::string> GetLocalizedString(const std::optional<std::string>& name, bool isParameter);
// Test hook: forgets the tables and the digest.
void GetLocalizedStringResetForTesting();

// The framework's own string tables: "Localizable" (nothing when the framework bundle cannot be
// found) and "VXUserInterface" ("" then). A key the table lacks answers itself.
std::optional<std::string> VXLocalizedString(const std::string& key);
std::string VXLocalizedStringUI(const std::string& key);
