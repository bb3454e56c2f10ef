/*
 * Turns a HID report descriptor into a flat list of elements, and input reports into values of
 * those elements. The parser walks the items in order: global items set state that lasts, local
 * items collect usages for the next main item, and each main item combines both into elements and
 * clears the local ones. Each field's bit position is worked out while parsing, so decoding a
 * report only has to pick out bits. The cookie given to an element here is what identifies it in
 * the decoded events.
 */
#include "platform/Hid/HidReportDescriptor.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {

using detail::kHidMaxCollectionDepth;
using detail::kHidMaxDescriptorSize;
using detail::kHidMaxElements;
using detail::kHidMaxGlobalStack;
using detail::kHidMaxReportBits;
using detail::kHidMaxUsages;

enum ItemType : uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };
enum MainTag : uint8_t { kInput = 8, kOutput = 9, kCollection = 10, kFeature = 11, kEndCollection = 12 };
enum GlobalTag : uint8_t {
    kUsagePage = 0,
    kLogicalMinimum = 1,
    kLogicalMaximum = 2,
    kReportSize = 7,
    kReportID = 8,
    kReportCount = 9,
    kPush = 10,
    kPop = 11,
};
enum LocalTag : uint8_t { kUsage = 0, kUsageMinimum = 1, kUsageMaximum = 2 };

// A report size may be up to 256 bits; wider fields than this become elements but give no events.
constexpr uint32_t kMaxFieldBits = 32;
constexpr uint32_t kApplicationCollection = 1;

// The state that stays in force from one main item to the next, copied as a whole by a push and
// brought back by a pop, report ID included.
struct Globals {
    uint32_t usagePage = 0;
    int64_t logicalMin = 0;
    int64_t logicalMax = 0;
    // The same maximum read without a sign; field() chooses between the two once it also knows the
    // minimum.
    int64_t logicalMaxUnsigned = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint8_t reportID = 0;
};

// A usage as a local item gives it: 32-bit data carries its own page in the high half.
struct Usage {
    uint32_t page;
    uint32_t usage;
};

// Serves for one run: it consumes its input and moves the result out. Each step returns false
// through fail(), which stops parsing at once.
class Parser {
public:
    Parser(const uint8_t* bytes, size_t size) : p_(bytes), end_(bytes + size) {}

    std::optional<HidReportDescriptor> run(std::string* error) {
        if (!parse()) {
            if (error) *error = error_;
            return std::nullopt;
        }
        // Checked only at the end, because a collection may be closed by any later item.
        if (depth_ != 0) {
            if (error) *error = "a collection is not closed";
            return std::nullopt;
        }
        return std::move(result_);
    }

private:
    bool fail(std::string reason) {
        error_ = std::move(reason);
        return false;
    }

    bool parse() {
        while (p_ < end_) {
            // The low two bits give the data size, the next two the type and the high four the
            // tag: 0x05 is a global item with tag 0 and one data byte, a usage page.
            const uint8_t prefix = *p_++;
            if (prefix == 0xFE) {  // long item: size, tag, data; no long items are defined
                if (end_ - p_ < 2) return fail("a long item is cut short");
                const size_t size = p_[0];
                p_ += 2;
                if (size_t(end_ - p_) < size) return fail("a long item is cut short");
                p_ += size;
                continue;
            }
            // The size code 3 stands for four bytes, the others for their own number.
            const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
            if (size_t(end_ - p_) < size) return fail("an item is cut short");
            uint32_t data = 0;
            // Data is little-endian: the bytes FF 00 give 255.
            for (size_t k = 0; k < size; ++k) data |= uint32_t(p_[k]) << (8 * k);
            int64_t signedData = data;
            // Both readings are kept, since the sign depends on the item: one byte FF is -1 here
            // and 255 in `data`. Without data bytes both are 0.
            if (size == 1) signedData = int8_t(data);
            if (size == 2) signedData = int16_t(data);
            if (size == 4) signedData = int32_t(data);
            p_ += size;
            const uint8_t type = (prefix >> 2) & 3;
            const uint8_t tag = prefix >> 4;
            bool ok = true;
            // Items of the fourth type match no branch and are skipped.
            if (type == kMain)
                ok = main(tag, data);
            else if (type == kGlobal)
                ok = global(tag, data, signedData, size);
            else if (type == kLocal)
                ok = local(tag, data, size);
            if (!ok) return false;
        }
        return true;
    }

    bool global(uint8_t tag, uint32_t data, int64_t signedData, size_t size) {
        switch (tag) {
            case kUsagePage: g_.usagePage = data & 0xFFFF; return true;
            case kLogicalMinimum: g_.logicalMin = signedData; return true;
            case kLogicalMaximum:
                g_.logicalMax = signedData;
                g_.logicalMaxUnsigned = size == 0 ? 0 : int64_t(data);
                return true;
            case kReportSize:
                // Zero is refused here, so a field that becomes an element has at least one bit.
                if (data == 0 || data > 256) return fail("a report size of " + std::to_string(data) + " bits");
                g_.reportSize = data;
                return true;
            case kReportCount:
                if (data > kHidMaxReportBits) return fail("a report count of " + std::to_string(data));
                g_.reportCount = data;
                return true;
            case kReportID:
                if (data == 0 || data > 255) return fail("report ID " + std::to_string(data));
                g_.reportID = uint8_t(data);
                // Once set, it holds for the whole descriptor, and the decoder takes the first
                // byte of each report as an ID.
                result_.usesReportIDs = true;
                return true;
            case kPush:
                if (stack_.size() >= kHidMaxGlobalStack) return fail("the global items are pushed too deep");
                stack_.push_back(g_);
                return true;
            case kPop:
                if (stack_.empty()) return fail("a pop without a push");
                g_ = stack_.back();
                stack_.pop_back();
                return true;
            default: return true;  // physical range, units: not needed
        }
    }

    bool local(uint8_t tag, uint32_t data, size_t size) {
        const bool extended = size == 4;
        // Four bytes 000C00E2 give page 12 and usage 0xE2. Shorter data leaves page 0, which
        // resolve() later replaces with the current usage page.
        const Usage u{extended ? data >> 16 : 0, extended ? data & 0xFFFF : data & 0xFFFF};
        switch (tag) {
            case kUsage:
                if (usages_.size() >= kHidMaxUsages) return fail("too many usages for one item");
                usages_.push_back(u);
                return true;
            case kUsageMinimum: rangeMin_ = u; return closeRange();
            case kUsageMaximum: rangeMax_ = u; return closeRange();
            default: return true;  // designators, strings, delimiters
        }
    }

    // A usage range becomes its usages once both ends are known.
    bool closeRange() {
        // The two ends may come in either order, so each of them tries to complete the range.
        if (!rangeMin_ || !rangeMax_) return true;
        const Usage lo = *rangeMin_, hi = *rangeMax_;
        rangeMin_.reset();
        rangeMax_.reset();
        if (hi.usage < lo.usage) return fail("a usage range that ends before it starts");
        // Both ends are at most 0xFFFF, so the count is at most 65536 and cannot wrap.
        const uint32_t count = hi.usage - lo.usage + 1;
        if (usages_.size() + count > kHidMaxUsages) return fail("too many usages for one item");
        // The page of the lower end is used for the whole range; 1 to 3 becomes the usages 1, 2
        // and 3.
        for (uint32_t k = 0; k < count; ++k) usages_.push_back({lo.page, lo.usage + k});
        return true;
    }

    // Done when the main item arrives, so a usage page given after the usage but before the main
    // item still applies.
    Usage resolve(const Usage& u) const { return {u.page ? u.page : g_.usagePage, u.usage}; }

    void clearLocals() {
        usages_.clear();
        rangeMin_.reset();
        rangeMax_.reset();
    }

    bool addElement(HidElementInfo e) {
        if (result_.elements.size() >= kHidMaxElements) return fail("more than 4096 elements");
        // Cookies count from 1 in order of appearance, collections included, so element k of the
        // list has cookie k + 1.
        e.cookie = uint32_t(result_.elements.size() + 1);
        result_.elements.push_back(e);
        return true;
    }

    bool main(uint8_t tag, uint32_t data) {
        bool ok = true;
        if (tag == kCollection) {
            if (depth_ >= kHidMaxCollectionDepth) return fail("collections nest too deep");
            ++depth_;
            HidElementInfo e;
            e.type = kHidElementTypeCollection;
            const Usage u = usages_.empty() ? Usage{g_.usagePage, 0} : resolve(usages_.front());
            e.usagePage = u.page;
            e.usage = u.usage;
            // Only the first application collection names the device's primary usage; later ones
            // are ordinary elements.
            if ((data & 0xFF) == kApplicationCollection && !haveApplication_) {
                haveApplication_ = true;
                result_.primaryUsagePage = u.page;
                result_.primaryUsage = u.usage;
            }
            ok = addElement(e);
        } else if (tag == kEndCollection) {
            if (depth_ == 0) return fail("an end of collection without a collection");
            --depth_;
        } else if (tag == kInput || tag == kOutput || tag == kFeature) {
            ok = field(tag, data);
        }
        // Usages belong to a single main item. Without this, those of a collection would carry
        // over to the first field inside it.
        clearLocals();
        return ok;
    }

    bool field(uint8_t tag, uint32_t flags) {
        const bool constant = flags & 1;
        const bool variable = flags & 2;
        const bool relative = flags & 4;
        // Each pair of field kind and report ID has its own running position, starting at 0 on
        // first use, because those reports are laid out independently.
        uint32_t& offset = offsets_[{tag, g_.reportID}];
        // Computed in 64 bits, so a large size times a large count is caught by the limit instead
        // of wrapping.
        const uint64_t bits = uint64_t(g_.reportSize) * g_.reportCount;
        if (offset + bits > kHidMaxReportBits) return fail("a report longer than 4096 bytes");
        const uint32_t start = offset;
        offset += uint32_t(bits);
        // Padding makes no element but has already moved the offset: after three one-bit buttons
        // and five constant bits, the next field starts at bit 8.
        if (constant || g_.reportCount == 0) return true;

        // A maximum that reads negative while the minimum is not is taken as unsigned.
        int64_t lo = g_.logicalMin, hi = g_.logicalMax;
        // With minimum 0 and the single byte FF as maximum, hi reads -1 and is replaced by 255.
        if (lo >= 0 && hi < lo) hi = g_.logicalMaxUnsigned;
        // Limits beyond 32 bits signed are cut: an unsigned maximum of 4294967295 becomes
        // 2147483647.
        const int32_t min = int32_t(std::clamp<int64_t>(lo, INT32_MIN, INT32_MAX));
        const int32_t max = int32_t(std::clamp<int64_t>(hi, INT32_MIN, INT32_MAX));

        for (uint32_t k = 0; k < g_.reportCount; ++k) {
            HidElementInfo e;
            e.min = min;
            e.max = max;
            e.isRelative = relative;
            e.isArray = !variable;
            e.reportID = g_.reportID;
            e.bitOffset = start + k * g_.reportSize;
            e.bitSize = g_.reportSize;
            Usage u{g_.usagePage, 0};
            if (!usages_.empty()) {
                // Variable fields take the usages in turn and repeat the last one; array fields
                // all take the first. Two usages with a count of four give the first, then the
                // second three times, the last two with duplicate indexes 1 and 2.
                const size_t index = variable ? std::min<size_t>(k, usages_.size() - 1) : 0;
                u = resolve(usages_[index]);
                const size_t last = usages_.size() - 1;
                if (variable && k > last) e.duplicateIndex = uint32_t(k - last);
            }
            if (!variable && k > 0) e.duplicateIndex = k;
            e.usagePage = u.page;
            e.usage = u.usage;
            // The order decides: an array is sorted out before the button test, and a one-bit
            // field from 0 to 1 is a button even if its usage would make it an axis.
            if (tag == kOutput)
                e.type = kHidElementTypeOutput;
            else if (tag == kFeature)
                e.type = kHidElementTypeFeature;
            else if (!variable)
                e.type = kHidElementTypeInputScanCodes;
            else if (u.page == 9 || (g_.reportSize == 1 && min == 0 && max == 1))
                e.type = kHidElementTypeInputButton;
            else if ((u.page == 1 && u.usage >= 0x30 && u.usage <= 0x38) || u.page == 2)
                e.type = kHidElementTypeInputAxis;
            else
                e.type = kHidElementTypeInputMisc;
            if (!addElement(e)) return false;
        }
        return true;
    }

    const uint8_t* p_;
    const uint8_t* end_;
    Globals g_;
    std::vector<Globals> stack_;
    std::vector<Usage> usages_;
    std::optional<Usage> rangeMin_, rangeMax_;
    std::map<std::pair<uint8_t, uint8_t>, uint32_t> offsets_;
    // Collections open at this point; an end without a start fails, and so does a count above zero
    // at the end.
    size_t depth_ = 0;
    bool haveApplication_ = false;
    HidReportDescriptor result_;
    std::string error_;
};

// The field of `bits` bits (at most 32) at `offset`, least significant bit first.
uint32_t extract(const uint8_t* data, uint32_t offset, uint32_t bits) {
    uint64_t value = 0;
    // Byte B4 at offset 2 with 3 bits gives 1, 0, 1 from the low end, so 5. Nothing is checked
    // against the data's length here; the caller has to do that.
    for (uint32_t k = 0; k < bits; ++k) {
        const uint32_t bit = offset + k;
        value |= uint64_t((data[bit / 8] >> (bit % 8)) & 1) << k;
    }
    return uint32_t(value);
}

}  // namespace

std::optional<HidReportDescriptor> HidParseReportDescriptor(const uint8_t* bytes, size_t size, std::string* error) {
    // A null pointer with size 0 is accepted and gives a descriptor without elements.
    if (!bytes && size) {
        if (error) *error = "no descriptor";
        return std::nullopt;
    }
    if (size > kHidMaxDescriptorSize) {
        if (error) *error = "a descriptor of " + std::to_string(size) + " bytes (at most 4096)";
        return std::nullopt;
    }
    return Parser(bytes, size).run(error);
}

std::vector<HidEvent> HidDecodeInputReport(const HidReportDescriptor& descriptor, const uint8_t* report, size_t size) {
    std::vector<HidEvent> events;
    if (!report || size == 0) return events;
    uint8_t id = 0;
    if (descriptor.usesReportIDs) {
        // The ID byte is stepped over because bit offsets count from the first byte after it.
        // Without report IDs, id stays 0 and the offsets count from the first byte.
        id = report[0];
        ++report;
        --size;
    }
    const uint64_t available = uint64_t(size) * 8;
    for (const HidElementInfo& e : descriptor.elements) {
        // Depends on the input types being numbered up to kHidElementTypeInputScanCodes; higher
        // types are passed over.
        if (e.type > kHidElementTypeInputScanCodes || e.reportID != id) continue;
        // A field of no bits carries no value; one past the report's end is not read.
        if (e.bitSize == 0 || e.bitSize > kMaxFieldBits || uint64_t(e.bitOffset) + e.bitSize > available) continue;
        uint32_t raw = extract(report, e.bitOffset, e.bitSize);
        int32_t value;
        // Only a field whose minimum is negative has a sign: eight bits FE become -2 with minimum
        // -127, but 254 with minimum 0. At 32 bits the cast alone is enough, and a shift by 32
        // would be undefined.
        if (e.min < 0 && e.bitSize < 32 && (raw >> (e.bitSize - 1)) & 1)
            value = int32_t(raw | (~uint32_t(0) << e.bitSize));  // sign-extended
        else
            value = int32_t(raw);
        // Each element that fits gives an event, whether or not its value has changed since the
        // last report; a short report gives just the ones it covers.
        events.push_back({e.cookie, value});
    }
    return events;
}
