/*
 * Makes pixel buffers over given memory, over memory from a registered host allocator, or over
 * anonymous pages mapped here. The factories check sizes and arguments, then setUp attaches the
 * memory together with a release callback and its info word. That callback also serves as the mark
 * of ownership: setPurgeable acts only on pages mapped here, and makeWithPixelBuffer reads it to
 * decide which object a shared rectangle must keep alive. Pixels are written between
 * beginUpdatePixels and endUpdatePixels.
 */
#include "image/VXImagePixelBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "image/VXPixelFormat.h"
#include "platform/Dy/DyColorSpace.h"

// Both are loaded anew for each allocation, so a change affects only buffers made afterwards.
std::atomic<VXImagePixelBufferAllocator> VXImagePixelBufferAllocatorFunction{nullptr};
std::atomic<VXImagePixelBufferDeallocator> VXImagePixelBufferDeallocatorFunction{nullptr};

KS_DEFINE_CLASS(VXImagePixelBuffer, VXImageBuffer, nullptr)

namespace {

// What the host allocator gave, kept for its deallocator.
struct HostRecord {
    // The size that was asked of the allocator; unlike mapped memory it is not rounded to pages.
    size_t size;
    void* info;
    // Copied when the memory is allocated, so that registering other callbacks later cannot send
    // this memory to a deallocator that never gave it.
    VXImagePixelBufferDeallocator deallocator;
};

size_t pageSize() {
    // Asked of the system once, on the first call; initialisation of a local static is
    // thread-safe.
    static const size_t size = [] {
        long s = sysconf(_SC_PAGESIZE);
        return s > 0 ? size_t(s) : size_t(4096);
    }();
    return size;
}

// Purgeable state of page memory. Volatile memory is advised cold: the kernel may page it out
// first, but never throws its contents away.
bool setVolatile(void* memory, size_t size, bool isVolatile) {
    // EINVAL counts as success because a kernel that does not know MADV_COLD answers it. The
    // advice is then simply not taken, and the contents are intact either way.
    return madvise(memory, size, isVolatile ? MADV_COLD : MADV_NORMAL) == 0 || errno == EINVAL;
}

// The builtin answers true on overflow, hence the negation. After false, out holds a wrapped
// value, so callers chain with && or || and never go on to use it.
bool multiplyFits(uint64_t a, uint64_t b, uint64_t* out) { return !__builtin_mul_overflow(a, b, out); }

}  // namespace

// Here info is not a pointer but the mapped length in bytes, already rounded to whole pages by
// setUp.
void PixelBufferDeallocateCallback(void* backing, void* info) {
    if (munmap(backing, reinterpret_cast<size_t>(info)) != 0) GFLog("<ERROR> vm_deallocate() failed");
}

// The record is freed last, since the deallocator's size and info are read from it.
void HostAllocatorReleaseCallback(void* backing, void* info) {
    auto* record = static_cast<HostRecord*>(info);
    if (!record) return;
    if (record->deallocator) record->deallocator(backing, record->size, record->info);
    std::free(record);
}

void VXImagePixelBufferSetAllocationCallbacks(VXImagePixelBufferAllocator allocator,
                                              VXImagePixelBufferDeallocator deallocator) {
    VXImagePixelBufferAllocatorFunction = allocator;
    VXImagePixelBufferDeallocatorFunction = deallocator;
}

bool detail::VXImagePixelBufferSizeIsAcceptable(const VXPixelFormat* format, uint64_t width, uint64_t height,
                                                uint64_t rowBytes) {
    uint64_t bw = format->pixelBlockWidth();
    // Rounds up without adding to width first, which could overflow: width 10 in blocks 4 wide
    // gives 2 + 1 = 3 blocks.
    uint64_t blocks = width / bw + (width % bw != 0);
    uint64_t packed = 0, total = 0;
    // The longer of the given and the packed row counts. At 16 bytes per pixel, 16384 x 16384
    // pixels make exactly 2^32 bytes and pass, while one more row is refused. Each product is
    // checked for overflow before the next step uses it.
    bool fits = multiplyFits(blocks, format->bitsPerBlock() / 8, &packed) &&
                multiplyFits(std::max(rowBytes, packed), height, &total) && total <= kVXImagePixelBufferMaximumBytes;
    if (!fits && GFLogErrors())
        GFLog("<ERROR> Image buffer of %llux%llu pixels in format %@ exceeds the limit of %llu bytes",
              (unsigned long long)width, (unsigned long long)height, format->name(),
              (unsigned long long)kVXImagePixelBufferMaximumBytes);
    return fits;
}

VXImagePixelBuffer::VXImagePixelBuffer(VXPixelFormat* format, uint64_t width, uint64_t height,
                                       const KsDictionary* options)
    : VXImageBuffer(format, width, height, options) {}

VXImagePixelBuffer::~VXImagePixelBuffer() = default;

Ref<VXImagePixelBuffer> VXImagePixelBuffer::makeWithFormat(VXPixelFormat* format, uint64_t width, uint64_t height,
                                                           const KsDictionary* options) {
    return makeWithFormatBaseAddress(format, nullptr, nullptr, nullptr, 0, width, height, false, nullptr, options);
}

Ref<VXImagePixelBuffer> VXImagePixelBuffer::makeWithFormatBaseAddress(
    VXPixelFormat* format, void* address, VXImageBufferReleaseCallback callback, void* info, uint64_t rowBytes,
    uint64_t width, uint64_t height, bool flipped, DyColorSpace* colorSpace, const KsDictionary* options) {
    const char* selector =
        "initWithFormat:baseAddress:releaseCallback:releaseInfo:bytesPerRow:pixelsWide:pixelsHigh:flipped:colorSpace:"
        "options:";
    // Exceptions name the class as receiver because no instance exists yet.
    GFReceiver receiver = staticClass();
    if (!format) GFThrowException(receiver, selector, KsGenericException, "Argument \"%s\" cannot be null", "format");
    // Sizes first: the row length below is computed from the width.
    if (!width || !height || !detail::VXImagePixelBufferSizeIsAcceptable(format, width, height, rowBytes)) {
        if (callback && address) callback(address, info);  // the memory was handed over
        return nullptr;
    }
    // Zero row bytes mean "choose a length" and are accepted only when the memory is to be
    // allocated. Given memory must state its row length.
    if (!((rowBytes == 0 && address == nullptr) || rowBytes >= format->packedBytesPerRowForWidth(width)))
        GFThrowException(
            receiver, selector, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "rowBytes",
            "((rowBytes == 0) && (address == NULL)) || (rowBytes >= [format packedBytesPerRowForWidth:width])");
    if (!(address != nullptr || callback == nullptr))
        GFThrowException(receiver, selector, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "callback",
                         "(address != NULL) || (callback == NULL)");
    auto buffer = Ref<VXImagePixelBuffer>::adopt(new VXImagePixelBuffer(format, width, height, options));
    // Set-up can fail, so it runs after construction; on false the Ref drops the half-made buffer.
    if (!buffer->setUp(address, callback, info, rowBytes, flipped, colorSpace)) return nullptr;
    return buffer;
}

bool VXImagePixelBuffer::setUp(void* address, VXImageBufferReleaseCallback callback, void* info, uint64_t rowBytes,
                               bool flipped, DyColorSpace* colorSpace) {
    if (address) {
        // Opening and closing an update at once records the orientation and colour space and
        // leaves the buffer readable. Allocated memory skips this: there flipped and colorSpace
        // are not used, and the first beginUpdatePixels supplies them.
        beginUpdateBufferColorSpace(flipped, colorSpace);
        endUpdateBuffer(false);
        setBacking(address, callback, info);
        rowBytes_ = rowBytes;
        return true;
    }
    if (!rowBytes) rowBytes = pixelFormat()->optimalBytesPerRowForWidth(pixelsWide());
    uint64_t size = 0;
    // The limit is checked again because the padded row length chosen above can exceed the packed
    // one that the factory checked.
    if (!multiplyFits(rowBytes, pixelsHigh(), &size) || size > kVXImagePixelBufferMaximumBytes) {
        if (GFLogErrors())
            GFLog("<ERROR> Image buffer of %llu rows of %llu bytes exceeds the limit of %llu bytes",
                  (unsigned long long)pixelsHigh(), (unsigned long long)rowBytes,
                  (unsigned long long)kVXImagePixelBufferMaximumBytes);
        return false;
    }
    if (VXImagePixelBufferAllocator allocate = VXImagePixelBufferAllocatorFunction.load()) {
        void* hostInfo = nullptr;
        void* memory = allocate(size_t(size), &hostInfo);
        if (!memory) return false;
        auto* record = static_cast<HostRecord*>(std::malloc(sizeof(HostRecord)));
        if (!record) {
            // No backing is set yet, so no release callback would run; the memory has to be given
            // back by hand before raising.
            if (auto deallocate = VXImagePixelBufferDeallocatorFunction.load())
                deallocate(memory, size_t(size), hostInfo);
            GFThrowException(this,
                             "initWithFormat:baseAddress:releaseCallback:releaseInfo:bytesPerRow:pixelsWide:"
                             "pixelsHigh:flipped:colorSpace:options:",
                             KsGenericException, "Memory allocation failed");
        }
        *record = HostRecord{size_t(size), hostInfo, VXImagePixelBufferDeallocatorFunction.load()};
        setBacking(memory, &HostAllocatorReleaseCallback, record);
    } else {
        // With pages of 4096 bytes, a size of 5000 becomes 9095 / 4096 = 2 pages, or 8192 bytes.
        size_t rounded = (size_t(size) + pageSize() - 1) / pageSize() * pageSize();
        void* memory = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return false;
        if (!setVolatile(memory, rounded, false)) {
            GFLog("%@: Error setting purgeable state", this);
            // As the mapping is not yet the buffer's backing, it must be unmapped here.
            munmap(memory, rounded);
            return false;
        }
        // The rounded length travels as the info word, and both munmap and the madvise calls in
        // setPurgeable take it from there.
        setBacking(memory, &PixelBufferDeallocateCallback, reinterpret_cast<void*>(rounded));
    }
    rowBytes_ = rowBytes;
    return true;
}

Ref<VXImagePixelBuffer> VXImagePixelBuffer::makeWithPixelBuffer(VXImagePixelBuffer* pixelBuffer, const DyRect& bounds,
                                                                VXPixelFormat* replacingFormat) {
    const char* selector = "initWithPixelBuffer:bounds:replacingFormat:";
    GFReceiver receiver = staticClass();
    if (!pixelBuffer)
        GFThrowException(receiver, selector, KsGenericException, "Argument \"%s\" cannot be null", "pixelBuffer");
    if (!DyRectContainsRect(pixelBuffer->boundsRect(), bounds))
        GFThrowException(receiver, selector, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "bounds",
                         "KsContainsRect([pixelBuffer bounds], bounds)");
    DyRect r = DyRectStandardize(bounds);
    // Fractions are cut off, so a rectangle less than one pixel wide or high has no area and
    // answers null.
    auto width = uint64_t(r.size.width), height = uint64_t(r.size.height);
    if (!width || !height) return nullptr;
    // Turns the bottom-left origin into a memory row: in an unflipped buffer of 100 rows, y 10
    // with height 20 starts at row 100 - 10 - 20 = 70.
    if (!pixelBuffer->isFlipped()) r.origin.y = double(pixelBuffer->pixelsHigh()) - r.origin.y - r.size.height;

    VXPixelFormat* source = pixelBuffer->pixelFormat();
    VXPixelFormat* format = replacingFormat ? replacingFormat : source;
    if (replacingFormat) {
        uint64_t qw =
            (source->pixelBlockWidth() * source->bitsPerBlock()) / (format->pixelBlockWidth() * format->bitsPerBlock());
        uint64_t qh = (source->pixelBlockHeight() * source->bitsPerBlock()) /
                      (format->pixelBlockHeight() * format->bitsPerBlock());
        if (!qw || !qh)
            GFThrowException(receiver, selector, KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                             "replacingFormat", "block bits of the source >= block bits of the replacing format");
        width /= qw;
        height /= qh;
        if (!width || !height) return nullptr;
    }

    VXImageBufferReleaseCallback c = pixelBuffer->backingReleaseCallback();
    VXImageBufferReleaseCallback callback = &PixelBufferReleaseCallback;
    KsObject* owner = pixelBuffer;
    // The source is itself a shared rectangle, so its owner is taken over. A rectangle of a
    // rectangle thus retains the owning buffer directly and does not keep the one in between
    // alive.
    if (c == &PixelBufferReleaseCallback) {
        owner = static_cast<KsObject*>(pixelBuffer->backingReleaseInfo());
    } else if (c != &PixelBufferDeallocateCallback) {
        bool hostOwned = c == &HostAllocatorReleaseCallback ||
                         (c == nullptr && VXImagePixelBufferDeallocatorFunction.load() == nullptr);
        // Memory that came with some other release callback gets a different one here, so later
        // sharing can tell it from memory the buffer or the host allocator owns.
        if (!hostOwned) callback = &ImageBufferBackingReleaseCallback;
    }
    // Retained before the factory runs, because a size refusal there calls the callback, which
    // gives this reference back.
    owner->retain();
    void* address = pixelBuffer->baseAddressForSkippedRows(uint64_t(r.origin.y), uint64_t(r.origin.x));
    // The source's full row length is passed on. With rows of 448 bytes and 4-byte pixels, a
    // rectangle 10 pixels wide uses 40 bytes of each row but still steps 448 to the next.
    Ref<VXImagePixelBuffer> shared =
        makeWithFormatBaseAddress(format, address, callback, static_cast<void*>(owner), pixelBuffer->bytesPerRow(),
                                  width, height, pixelBuffer->isFlipped(), pixelBuffer->colorSpace(), nullptr);
    return shared;  // a refusal has released the owner through the callback
}

// With rows of 448 bytes and 4-byte pixels, row 2 and pixel 3 give 2 * 448 + 12 = 908 bytes past
// the base. Neither argument is checked against the buffer's size, so callers must stay within it.
void* VXImagePixelBuffer::baseAddressForSkippedRows(uint64_t rows, uint64_t pixels) const {
    auto* base = static_cast<uint8_t*>(baseAddress());
    if (!base) return nullptr;
    base += rows * rowBytes_;
    if (pixels) base += pixelFormat()->packedBytesPerRowForWidth(pixels);
    return base;
}

bool VXImagePixelBuffer::beginUpdatePixels(bool flipped, DyColorSpace* colorSpace) {
    return beginUpdateBufferColorSpace(flipped, colorSpace);
}

void VXImagePixelBuffer::endUpdatePixels() { endUpdateBuffer(true); }

void VXImagePixelBuffer::clearBuffer() {
    if (status() != kVXImageBufferStatus_Updating) return;
    auto* base = static_cast<uint8_t*>(baseAddress());
    if (!base) return;
    uint64_t packed = pixelFormat()->packedBytesPerRowForWidth(pixelsWide());
    // Memory holds one row per row of blocks: 6 pixel rows in blocks 4 high make 9 / 4 = 2 rows to
    // clear.
    uint64_t rows = (pixelsHigh() + pixelFormat()->pixelBlockHeight() - 1) / pixelFormat()->pixelBlockHeight();
    for (uint64_t y = 0; y < rows; ++y) std::memset(base + y * rowBytes_, 0, size_t(packed));
}

// A pixel buffer represents itself, so the caller shares this object and its memory rather than
// getting a copy.
Ref<VXImagePixelBuffer> VXImagePixelBuffer::pixelBufferRepresentation() { return Ref<VXImagePixelBuffer>(this); }

bool VXImagePixelBuffer::setPurgeable(bool purgeable) {
    // Other memory never becomes purgeable, so asking for "not purgeable" already holds and asking
    // for "purgeable" fails.
    if (backingReleaseCallback() != &PixelBufferDeallocateCallback) return !purgeable;
    auto length = reinterpret_cast<size_t>(backingReleaseInfo());
    if (purgeable) {
        if (purgeable_) return true;
        if (setVolatile(backing(), length, true))
            purgeable_ = true;
        else if (GFLogErrors())
            GFLog("<ERROR> %@: Error setting purgeable state", this);
        return purgeable_;
    }
    if (!purgeable_) return true;
    // purged_ is never reset, so once emptied the buffer stays purgeable and each later request to
    // make it usable answers false. The caller must then discard it.
    if (purged_) {
        if (GFDebuggingLevel() & 32) GFDebug("%@ has been purged - discarding", this);
        return false;
    }
    if (!setVolatile(backing(), length, false)) {
        if (GFLogErrors()) GFLog("<ERROR> %@: Error setting purgeable state", this);
        return false;
    }
    purgeable_ = false;
    return true;
}

void VXImagePixelBuffer::_purgeForTesting() {
    if (!purgeable_ || backingReleaseCallback() != &PixelBufferDeallocateCallback) return;
    // On a private anonymous mapping this drops the pages but keeps the address range valid; the
    // next read finds zeros.
    madvise(backing(), reinterpret_cast<size_t>(backingReleaseInfo()), MADV_DONTNEED);
    purged_ = true;
}

std::string VXImagePixelBuffer::description() const {
    return describeFields() + KsFormat(" | purgeable = %i>", int(purgeable_));
}
