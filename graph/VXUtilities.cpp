/*
 * Serves independent helpers for colour, powers of two, error texts, debugging switches,
 * dictionaries and localisation. Two parts build shared state on demand: colour spaces are created
 * under a mutex and published through atomic slots, so later requests skip the lock, while the
 * localisation tables and digest are read and filled under a mutex of their own. The debugging
 * switches are lone atomics. The colour conversions, powers of two and lookup table work on their
 * arguments alone.
 */
#include "graph/VXUtilities.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/VXMD5.h"
#include "platform/Ks/KsBundle.h"
#include "platform/Ks/KsFileManager.h"
#include "platform/Ks/KsLibraryDomains.h"
#include "platform/Ks/KsPropertyListSerialization.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/KsClock.h"

namespace {

// One slot per index, with slot 0 unused so that the index needs no shift. A slot goes from null
// to its pointer once and is not cleared again, which lets callers keep the pointer.
std::atomic<DyColorSpace*> gIndexedColorSpaces[12];

std::mutex& colorSpaceMutex() {
    static std::mutex m;
    return m;
}

// Returns an owned reference, which VXGetIndexedColorSpace turns into a permanent one. That caller
// has already checked the range, so the default case is just a backstop.
Ref<DyColorSpace> createIndexedColorSpace(int index) {
    switch (index) {
        case 1: return DyColorSpaceCreateWithName(kDyColorSpaceGenericGray);
        case 2: return DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
        case 3: return DyColorSpaceCreateWithName(kDyColorSpaceGenericCMYK);
        case 4: return DyColorSpaceCreateDeviceGray();
        case 5: return DyColorSpaceCreateDeviceRGB();
        case 6: return DyColorSpaceCreateDeviceCMYK();
        case 7:
            // Without a windowing system there is no display to ask (the caller reports it).
            return DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
        case 8: return DyColorSpaceCreateWithName(kDyColorSpaceGenericRGBLinear);
        case 9:
            return DyColorSpaceCreateWithVideoParameters(DyVideoPrimaries::SMPTE_C, DyVideoTransferFunction::ITU_R_709,
                                                         DyVideoMatrix::ITU_R_601);
        case 10:
            return DyColorSpaceCreateWithVideoParameters(DyVideoPrimaries::EBU_3213, DyVideoTransferFunction::ITU_R_709,
                                                         DyVideoMatrix::ITU_R_601);
        case 11:
            return DyColorSpaceCreateWithVideoParameters(DyVideoPrimaries::ITU_R_709,
                                                         DyVideoTransferFunction::ITU_R_709, DyVideoMatrix::ITU_R_709);
        default: return nullptr;
    }
}

std::atomic<bool> gShowDirtyRect{false};
std::atomic<bool> gShowCacheMisses{false};
std::atomic<bool> gShowPoolMisses{false};

// One channel of the HSL hexagon at hue offset t: rises from p to q over the first sixth, stays at
// q up to one half, falls back to p by two thirds and rests there. One wrap in either direction is
// enough, because a hue in 0 to 1 shifted by a third stays within -1/3 to 4/3.
double hueChannel(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (6 * t < 1) return p + (q - p) * 6 * t;
    if (2 * t < 1) return q;
    if (3 * t < 2) return p + (q - p) * (2.0 / 3.0 - t) * 6;
    return p;
}

// The low eight bits of a component truncated towards zero.
uint32_t byteOf(double v) {
    // Converting NaN, an infinity or a value beyond the int64_t range to an integer is undefined,
    // so these give 0. Other values wrap instead of saturating: 255.9 gives 255, 256 gives 0 and
    // -1 gives 255.
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(v)) & 0xFF;
}

}  // namespace

DyColorSpace* VXGetIndexedColorSpace(int index) {
    // The check must come before the slot is read, as the index goes straight into the array.
    if (index < 1 || index > 11) GFException(KsInvalidArgumentException, "Colorspace index (%i) is not valid", index);
    // The acquire load pairs with the release store below, so a thread that sees the pointer
    // without taking the lock also sees the finished object.
    DyColorSpace* space = gIndexedColorSpaces[index].load(std::memory_order_acquire);
    if (space) return space;
    bool created = false;
    {
        std::lock_guard<std::mutex> lock(colorSpaceMutex());
        // Another thread may have filled the slot while this one waited for the mutex. Relaxed
        // order is enough here because the mutex already orders the two threads.
        space = gIndexedColorSpaces[index].load(std::memory_order_relaxed);
        if (!space) {
            space = createIndexedColorSpace(index).leak();  // kept for the life of the process
            // A failed creation leaves the slot null, so the next request for this index tries
            // again.
            if (space) gIndexedColorSpaces[index].store(space, std::memory_order_release);
            created = true;
        }
    }
    // Both reports come after the lock is released. The fallback message belongs to the thread
    // that made the space, so requests served from the slot don't repeat it.
    if (created && index == 7) GFDebug("Failed retrieving main display colorspace - using GenericRGB instead");
    if (!space) GFException(KsInternalInconsistencyException, "Failed creating colorspace for index (%i)", index);
    return space;
}

double VXHostTime() {
    return KsClock::hostTime();
}

void Color_HSL2RGB(double* red, double* green, double* blue, double hue, double saturation, double lightness) {
    double r, g, b;
    if (saturation == 0) {
        r = g = b = lightness;
    } else {
        // q is the highest channel value and p the lowest, placed evenly around the lightness. For
        // hue 0, saturation 1 and lightness 0.5, q is 1 and p is 0, and the channels come out as
        // pure red.
        double q = lightness < 0.5 ? lightness * (1 + saturation) : lightness + saturation - lightness * saturation;
        double p = 2 * lightness - q;
        r = hueChannel(p, q, hue + 1.0 / 3.0);
        g = hueChannel(p, q, hue);
        b = hueChannel(p, q, hue - 1.0 / 3.0);
    }
    if (red) *red = r;
    if (green) *green = g;
    if (blue) *blue = b;
}

void Color_RGB2HSL(double* hue, double* saturation, double* lightness, double red, double green, double blue) {
    double mx = std::max(red, std::max(green, blue)), mn = std::min(red, std::min(green, blue));
    double l = (mx + mn) / 2, h = 0, s = 0;
    // Greys keep hue and saturation at 0; going on would divide by a zero spread.
    if (mx != mn) {
        double d = mx - mn;
        s = l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
        // The strongest channel picks the third of the circle, and the other two give the offset
        // inside it. Ties fall through to a later branch: (1, 1, 0) takes the green one, -1 + 2 =
        // 1, hue 1/6; (1, 0, 1) takes the blue one, 1 + 4 = 5, hue 5/6.
        if (red > green && red > blue) h = (green - blue) / d;
        else if (green >= red && green > blue) h = (blue - red) / d + 2;
        else h = (red - green) / d + 4;
        h /= 6;
        // Reds leaning towards blue come out negative: (1, 0, 0.5) gives -0.5 / 6, about -0.083,
        // which wraps to about 0.917.
        if (h < 0) h += 1;
    }
    *hue = h;
    *saturation = s;
    *lightness = l;
}

uint64_t Math_FloorToPowerOfTwo(int64_t n) {
    if (n < 1) return 0;
    uint64_t v = static_cast<uint64_t>(n);
    // The leading-zero count is undefined for 0, which the test above keeps out. For 100 there are
    // 57 leading zeros, so 1 is shifted by 6 to give 64.
    return uint64_t(1) << (63 - __builtin_clzll(v));
}

uint64_t Math_CeilingToPowerOfTwo(int64_t n) {
    if (n < 1) return 0;
    uint64_t floor = Math_FloorToPowerOfTwo(n);
    // The doubling can't overflow: the largest floor of a positive int64_t is 2^62, and 2^63 still
    // fits the unsigned result.
    return floor == static_cast<uint64_t>(n) ? floor : floor << 1;
}

uint64_t Math_RoundToPowerOfTwo(int64_t n) {
    if (n < 1) return 0;
    uint64_t lo = Math_FloorToPowerOfTwo(n), hi = Math_CeilingToPowerOfTwo(n);
    uint64_t v = static_cast<uint64_t>(n);
    // The strict comparison sends ties upwards: 6 is 2 away from both 4 and 8 and gives 8. For an
    // exact power lo and hi are equal, so either branch returns the argument.
    return (v - lo < hi - v) ? lo : hi;
}

bool Math_IsPowerOfTwo(int64_t n) {
    // Clearing the lowest set bit leaves 0 for a single-bit number: 8 & 7 is 0, 12 & 11 is 8.
    // Testing n first excludes 0 and avoids overflow in n - 1 for the most negative value.
    return n >= 1 && (n & (n - 1)) == 0;
}

void MakeCLUT(uint32_t table[256], const double first[4], const double middle[4], const double last[4]) {
    // Premultiplying before the steps are computed makes the ramps run through premultiplied
    // colours, so a colour fades along with its alpha.
    auto premultiplied = [](const double c[4], double out[4]) {
        out[0] = c[0] * c[3] * 255;
        out[1] = c[1] * c[3] * 255;
        out[2] = c[2] * c[3] * 255;
        out[3] = c[3] * 255;
    };
    double a[4], b[4], c[4];
    premultiplied(first, a);
    premultiplied(middle, b);
    premultiplied(last, c);
    auto entry = [](const double v[4]) {
        // Opaque red (1, 0, 0, 1) packs to 0x0000FFFF: red in bits 8 to 15, alpha in bits 0 to 7.
        return byteOf(v[2]) << 24 | byteOf(v[1]) << 16 | byteOf(v[0]) << 8 | byteOf(v[3]);
    };
    double cur[4], step[4];
    for (int k = 0; k < 4; ++k) {
        cur[k] = a[k];
        // Entry 127 belongs to the second ramp, so this one ends a step before the middle colour.
        // From 0 to 255 the step is about 2.008, and entry 126 holds 252.
        step[k] = (b[k] - a[k]) / 127;
    }
    for (int i = 0; i < 127; ++i) {
        table[i] = entry(cur);
        for (int k = 0; k < 4; ++k) cur[k] += step[k];
    }
    for (int k = 0; k < 4; ++k) {
        // Restarting from b puts the middle colour exactly at entry 127, free of the rounding
        // error the additions have gathered. The 129 entries then stop one step before the last
        // colour.
        cur[k] = b[k];
        step[k] = (c[k] - b[k]) / 129;
    }
    for (int i = 127; i < 256; ++i) {
        table[i] = entry(cur);
        for (int k = 0; k < 4; ++k) cur[k] += step[k];
    }
}

// The texts are string literals: they stay valid for the whole run and must not be freed.
const char* CLErrorString(int32_t code) {
    switch (code) {
        case 0: return "Success.";
        case -1: return "Device Not Found.";
        case -2: return "Device Not Available.";
        case -3: return "Compiler Not Available.";
        case -4: return "Mem Object Allocation Failure.";
        case -5: return "Out of Resources.";
        case -6: return "Out of Host Memory.";
        case -7: return "Profiling Info Not Available.";
        case -8: return "Mem Copy Overlap.";
        case -9: return "Image Format Mismatch.";
        case -10: return "Image Format Not Supported.";
        case -30: return "Invalid Value.";
        case -31: return "Invalid Device Type.";
        case -33: return "Invalid Device.";
        case -34: return "Invalid Context.";
        case -35: return "Invalid Queue Properties";
        case -36: return "Invalid Command Queue.";
        case -37: return "Invalid Host Ptr.";
        case -38: return "Invalid Mem Object.";
        case -39: return "Invalid Image Format Descriptor.";
        case -40: return "Invalid Image Size.";
        case -41: return "Invalid Sampler.";
        case -42: return "Invalid Binary.";
        case -43: return "Invalid Build Options.";
        case -44: return "Invalid Program.";
        case -45: return "Invalid Program Executable.";
        case -46: return "Invalid Kernel Name.";
        case -47: return "Invalid Kernel Definition.";
        case -48: return "Invalid Kernel.";
        case -49: return "Invalid Arg Index.";
        case -50: return "Invalid Arg Value.";
        case -51: return "Invalid Arg Size.";
        case -52: return "Invalid Kernel Args.";
        case -53: return "Invalid Work Dimension.";
        case -54: return "Invalid Work Group Size.";
        case -56: return "Invalid Global Offset.";
        case -57: return "Invalid Event Wait List.";
        case -58: return "Invalid Event.";
        case -59: return "Invalid Operation.";
        case -60: return "Invalid GL Object.";
        case -61: return "Invalid Buffer Size.";
        default: return "Unknown.";
    }
}

bool VXIsRunningInFormwright() {
    const char* v = getenv("VEXILO_DESIGN_TOOL");
    // The variable is read again on every call, and the comparison is exact, so values such as
    // "false" or "00" count as set.
    return v && *v && strcmp(v, "0") != 0;
}

bool VXPerformanceDebuggingShowDirtyRect() {
    // Relaxed order is enough for these switches, since no other data is published through them.
    return gShowDirtyRect.load(std::memory_order_relaxed);
}
bool VXPerformanceDebuggingShowCacheMisses() {
    return gShowCacheMisses.load(std::memory_order_relaxed);
}
bool VXPerformanceDebuggingShowPoolMisses() {
    return gShowPoolMisses.load(std::memory_order_relaxed);
}
void VXPerformanceDebuggingSetShowDirtyRect(bool on) {
    gShowDirtyRect.store(on, std::memory_order_relaxed);
}
void VXPerformanceDebuggingSetShowCacheMisses(bool on) {
    gShowCacheMisses.store(on, std::memory_order_relaxed);
}
void VXPerformanceDebuggingSetShowPoolMisses(bool on) {
    gShowPoolMisses.store(on, std::memory_order_relaxed);
}

// With maxDepth 1, merging {a: {y: 3}} into {a: {x: 1, y: 2}} gives {a: {x: 1, y: 3}}; with 0 the
// inner dictionary is replaced whole and x is lost.
void GFDictionaryMergeEntries(KsDictionary& receiver, const KsDictionary& other, unsigned maxDepth) {
    for (const auto& [key, value] : other) {
        const KsValue* mine = receiver.find(key);
        if (maxDepth != 0 && mine && mine->isDictionary() && value.isDictionary()) {
            // The nested merge works on a copy, which then replaces the old entry through set; the
            // receiver's own value is reached through a const pointer.
            KsDictionary merged = *mine->getIfDictionary();
            GFDictionaryMergeEntries(merged, *value.getIfDictionary(), maxDepth - 1);
            receiver.set(key, KsValue(std::move(merged)));
        } else {
            receiver.set(key, value);
        }
    }
}

// Works on the top level alone: nested dictionaries are copied with their dotted keys. An empty
// key is kept.
KsDictionary GFDictionaryStripDotEntries(const KsDictionary& dictionary) {
    KsDictionary out;
    for (const auto& [key, value] : dictionary)
        if (key.empty() || key[0] != '.') out.set(key, value);
    return out;
}

void GFDictionarySetNullForKey(KsDictionary& dictionary, const std::string& key) {
    dictionary.set(key, KsValue::null());
}

namespace {

// The mutex guards all the other members. The digest can be known before the tables are, because a
// request without a name doesn't load them; tablesReady marks that a named request has filled
// both.
struct LocalizationState {
    std::mutex mutex;
    std::optional<KsDictionary> nameTable, parameterTable;
    std::optional<std::string> digest;
    std::atomic<bool> tablesReady{false};
};

LocalizationState& localization() {
    static LocalizationState state;
    return state;
}

// Looks two levels down and returns null when either level is missing. The result points into
// root, so callers must copy it before root goes away.
const KsDictionary* localizableTable(const KsDictionary& root, const char* key) {
    const KsDictionary* table = root.findDict(key);
    return table ? table->findDict("_LOCALIZABLE_") : nullptr;
}

}  // namespace

std::optional<std::string> GetLocalizedString(const std::optional<std::string>& name, bool isParameter) {
    LocalizationState& st = localization();
    std::unique_lock<std::mutex> lock(st.mutex);
    if (!name && st.digest) return st.digest;
    if (!st.tablesReady.load(std::memory_order_acquire)) {
        // Only the last folder listed is used; when it yields no resource, earlier ones are not
        // tried.
        std::vector<std::string> domains = KsLibraryDomains::folders("Compositions/.Localization.bundle");
        std::optional<std::string> resource;
        if (!domains.empty())
            if (Ref<KsBundle> bundle = KsBundle::bundleWithPath(domains.back()))
                resource = bundle->pathForResource("Localizable", "plist");
        bool failed = false;
        if (resource) {
            std::optional<KsDate> date = KsFileManager::modificationDate(*resource);
            KsValue when = date ? KsValue(*date) : KsValue::null();
            // The digest is taken from the path and modification date, not the contents. A missing
            // date goes in as null, so a digest is still made.
            VXMD5 d = VXMD5WithString(KsFormat("%@\n%@", *resource, when));
            st.digest = VXMD5ToString(&d);
            // A request for the digest alone needs no table, so the file is read and parsed only
            // when there is a name to look up.
            if (name) {
                std::optional<KsBytes> data = KsFileManager::readFile(*resource);
                std::optional<KsValue> plist;
                if (data) plist = KsPropertyListSerialization::propertyListWithData(*data, KsPropertyListMutability::Immutable);
                const KsDictionary* root = plist ? plist->getIfDictionary() : nullptr;
                if (root) {
                    if (const KsDictionary* t = localizableTable(*root, "nameTable")) st.nameTable = *t;
                    if (const KsDictionary* t = localizableTable(*root, "parameterTable")) st.parameterTable = *t;
                } else {
                    failed = true;
                }
            }
        }
        if (name) {
            // Missing tables become empty ones, so the lookup below can dereference them. The
            // ready flag is set even after a failed load, so later lookups return the names
            // themselves without reading the file again.
            if (!st.nameTable) st.nameTable = KsDictionary();
            if (!st.parameterTable) st.parameterTable = KsDictionary();
            st.tablesReady.store(true, std::memory_order_release);
        }
        if (failed) {
            // The mutex is released while logging, so other lookups don't wait for the log, and
            // taken again because the table is read next.
            lock.unlock();
            GFLog("%@: Failed loading localization data", "VXCompositionRepository");
            lock.lock();
        }
    }
    if (!name) return st.digest;
    const KsDictionary& table = isParameter ? *st.parameterTable : *st.nameTable;
    const std::string* text = table.findString(*name);
    if (!text) {
        lock.unlock();
        GFDebug("Port not localized: %@", *name);
        return name;
    }
    // text points into the shared table; the returned string is built before the lock is released.
    return *text;
}

// The next request searches for the resource afresh. Strings already handed out are copies and are
// not affected.
void GetLocalizedStringResetForTesting() {
    LocalizationState& st = localization();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.nameTable.reset();
    st.parameterTable.reset();
    st.digest.reset();
    st.tablesReady.store(false);
}

std::optional<std::string> VXLocalizedString(const std::string& key) {
    // The bundle is looked up on the first call and the outcome kept, so a failed lookup is not
    // repeated either.
    static KsBundle* bundle = KsBundle::bundleWithIdentifier(KsFrameworkBundleIdentifier);
    if (!bundle) return std::nullopt;
    return bundle->localizedStringForKey(key, "", "Localizable");
}

// Keeps its own bundle pointer, separate from the one in VXLocalizedString, and reports a missing
// bundle as an empty string, so callers have no optional to unwrap.
std::string VXLocalizedStringUI(const std::string& key) {
    static KsBundle* bundle = KsBundle::bundleWithIdentifier(KsFrameworkBundleIdentifier);
    if (!bundle) return "";
    return bundle->localizedStringForKey(key, "", "VXUserInterface");
}
