/*
 * Keeps the attachments and colour space of video frames, works out clean and display rectangles
 * from them, and creates pixel buffers over allocated, borrowed or surface memory. Attachments
 * live in two dictionaries, one for those copied to derived frames and one for the rest, both
 * guarded by the buffer's mutex. The geometry functions read nested dictionaries through one
 * helper and fall back step by step when values are missing. The creation functions share one size
 * check, and pixel memory can be reached through baseAddress() only while the lock count is above
 * zero.
 */
#include "platform/Fy/FyImageBuffer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

const char* const kFyImageBufferYCbCrMatrixKey = "YCbCrMatrix";
const char* const kFyImageBufferYCbCrMatrix_ITU_R_601_4 = "ITU_R_601_4";
const char* const kFyImageBufferYCbCrMatrix_ITU_R_709_2 = "ITU_R_709_2";
const char* const kFyImageBufferColorPrimariesKey = "ColorPrimaries";
const char* const kFyImageBufferColorPrimaries_SMPTE_C = "SMPTE_C";
const char* const kFyImageBufferColorPrimaries_EBU_3213 = "EBU_3213";
const char* const kFyImageBufferColorPrimaries_ITU_R_709_2 = "ITU_R_709_2";
const char* const kFyImageBufferTransferFunctionKey = "TransferFunction";
const char* const kFyImageBufferTransferFunction_ITU_R_709_2 = "ITU_R_709_2";
const char* const kFyImageBufferGammaLevelKey = "GammaLevel";
const char* const kFyImageBufferCleanApertureKey = "CleanAperture";
// The same text as the display width key. The two do not clash, because each is looked up inside
// its own nested dictionary.
const char* const kFyImageBufferCleanApertureWidthKey = "Width";
const char* const kFyImageBufferCleanApertureHeightKey = "Height";
const char* const kFyImageBufferCleanApertureHorizontalOffsetKey = "HorizontalOffset";
const char* const kFyImageBufferCleanApertureVerticalOffsetKey = "VerticalOffset";
const char* const kFyImageBufferPixelAspectRatioKey = "PixelAspectRatio";
const char* const kFyImageBufferPixelAspectRatioHorizontalSpacingKey = "HorizontalSpacing";
const char* const kFyImageBufferPixelAspectRatioVerticalSpacingKey = "VerticalSpacing";
const char* const kFyImageBufferDisplayDimensionsKey = "DisplayDimensions";
const char* const kFyImageBufferDisplayWidthKey = "Width";
const char* const kFyImageBufferDisplayHeightKey = "Height";

KS_DEFINE_CLASS(FyImageBuffer, KsObject, nullptr)
KS_DEFINE_CLASS(FyPixelBuffer, FyImageBuffer, nullptr)

DyColorSpace* FyImageBuffer::colorSpace() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return colorSpace_.get();
}

void FyImageBuffer::setColorSpace(DyColorSpace* space) {
    std::lock_guard<std::mutex> hold(mutex_);
    colorSpace_ = Ref<DyColorSpace>(space);
}

// Removing the key from the other dictionary first keeps it in at most one of them, so setting it
// again with a different mode moves it instead of leaving a stale second value.
void FyImageBuffer::setAttachment(const std::string& key, const KsValue& value, FyAttachmentMode mode) {
    std::lock_guard<std::mutex> hold(mutex_);
    (mode == FyAttachmentMode::ShouldPropagate ? local_ : propagating_).remove(key);
    (mode == FyAttachmentMode::ShouldPropagate ? propagating_ : local_).set(key, value);
}

// Hands back an optional value instead of a pointer into the dictionary, which another thread
// could change once the lock is released. `mode` is written only when the key is found.
std::optional<KsValue> FyImageBuffer::attachment(const std::string& key, FyAttachmentMode* mode) const {
    std::lock_guard<std::mutex> hold(mutex_);
    if (const KsValue* v = propagating_.find(key)) {
        if (mode) *mode = FyAttachmentMode::ShouldPropagate;
        return *v;
    }
    if (const KsValue* v = local_.find(key)) {
        if (mode) *mode = FyAttachmentMode::ShouldNotPropagate;
        return *v;
    }
    return std::nullopt;
}

// The caller need not know the key's mode, so both dictionaries are cleared of it.
void FyImageBuffer::removeAttachment(const std::string& key) {
    std::lock_guard<std::mutex> hold(mutex_);
    propagating_.remove(key);
    local_.remove(key);
}

void FyImageBuffer::removeAllAttachments() {
    std::lock_guard<std::mutex> hold(mutex_);
    propagating_.clear();
    local_.clear();
}

void FyImageBuffer::propagateAttachments(FyImageBuffer* destination) const {
    if (!destination || destination == this) return;
    KsDictionary copy;
    {
        // The source's lock ends before the destination's is taken in setAttachment. Holding both
        // could deadlock two threads that propagate between the same buffers in opposite
        // directions. Keys already on the destination are overwritten, and its other keys stay.
        std::lock_guard<std::mutex> hold(mutex_);
        copy = propagating_;
    }
    for (const auto& [key, value] : copy) destination->setAttachment(key, value, FyAttachmentMode::ShouldPropagate);
}

DySize FyImageBufferGetEncodedSize(const FyImageBuffer* buffer) {
    return buffer ? buffer->encodedSize() : DySizeMake(0, 0);
}

bool FyImageBufferIsFlipped(const FyImageBuffer* buffer) { return buffer && buffer->isFlipped(); }

DyColorSpace* FyImageBufferGetColorSpace(const FyImageBuffer* buffer) {
    return buffer ? buffer->colorSpace() : nullptr;
}

namespace {

// A positive finite number under `key` of the dictionary attached as `attachment`.
bool dimension(const FyImageBuffer* buffer, const char* attachment, const char* key, double* out) {
    // A null buffer, a missing attachment, one that is not a dictionary and a missing number all
    // end in false, with `out` left untouched.
    std::optional<KsValue> a = buffer ? buffer->attachment(attachment) : std::nullopt;
    const KsDictionary* d = a ? a->getIfDictionary() : nullptr;
    std::optional<double> v = d ? d->findDouble(key) : std::nullopt;
    // Only finiteness is tested here, so zero and negative numbers pass, as centre offsets need.
    // The clean aperture and pixel aspect ratio callers test for positive values themselves.
    if (!v || !std::isfinite(*v)) return false;
    *out = *v;
    return true;
}

}  // namespace

// Both sides must be present and above zero; the offsets are not needed for an aperture to count.
bool FyImageBufferHasCleanRect(const FyImageBuffer* buffer) {
    double w = 0, h = 0;
    return dimension(buffer, kFyImageBufferCleanApertureKey, kFyImageBufferCleanApertureWidthKey, &w) &&
           dimension(buffer, kFyImageBufferCleanApertureKey, kFyImageBufferCleanApertureHeightKey, &h) && w > 0 &&
           h > 0;
}

DyRect FyImageBufferGetCleanRect(const FyImageBuffer* buffer) {
    if (!FyImageBufferHasCleanRect(buffer)) return DyRectMake(0, 0, 0, 0);
    // The results of the offset reads below are ignored: a missing offset keeps its 0 here, which
    // centres the aperture. In a 720 pixel wide picture, a width of 704 with offset 4 gives x = 8
    // + 4 = 12.
    double w = 0, h = 0, dx = 0, dy = 0;
    dimension(buffer, kFyImageBufferCleanApertureKey, kFyImageBufferCleanApertureWidthKey, &w);
    dimension(buffer, kFyImageBufferCleanApertureKey, kFyImageBufferCleanApertureHeightKey, &h);
    dimension(buffer, kFyImageBufferCleanApertureKey, kFyImageBufferCleanApertureHorizontalOffsetKey, &dx);
    dimension(buffer, kFyImageBufferCleanApertureKey, kFyImageBufferCleanApertureVerticalOffsetKey, &dy);
    const DySize size = buffer->encodedSize();
    // The offsets place the aperture's centre relative to the picture's centre.
    return DyRectMake((size.width - w) / 2 + dx, (size.height - h) / 2 + dy, w, h);
}

// The inverse of FyImageBufferGetCleanRect. The rectangle is stored unchecked, so one with a zero
// or negative side is attached but FyImageBufferHasCleanRect then answers false.
void FyImageBufferSetCleanRect(FyImageBuffer* buffer, const DyRect& rect) {
    if (!buffer) return;
    const DySize size = buffer->encodedSize();
    // Distance between the two centres, each counted as a pixel position from 0. For x = 12 and
    // width 704 in a width of 720 this is (351.5 + 12) - 359.5 = 4.
    const double dx = ((rect.size.width - 1) / 2 + rect.origin.x) - (size.width - 1) / 2;
    const double dy = ((rect.size.height - 1) / 2 + rect.origin.y) - (size.height - 1) / 2;
    buffer->setAttachment(kFyImageBufferCleanApertureKey,
                          KsValue(KsDictionary{{kFyImageBufferCleanApertureWidthKey, KsValue(rect.size.width)},
                                               {kFyImageBufferCleanApertureHeightKey, KsValue(rect.size.height)},
                                               {kFyImageBufferCleanApertureHorizontalOffsetKey, KsValue(dx)},
                                               {kFyImageBufferCleanApertureVerticalOffsetKey, KsValue(dy)}}),
                          FyAttachmentMode::ShouldPropagate);
}

DySize FyImageBufferGetDisplaySize(const FyImageBuffer* buffer) {
    if (!buffer) return DySizeMake(0, 0);
    double w = 0, h = 0;
    // Both sides are required; a dictionary with only one of them is passed over for the next
    // rule. When they are used, no aspect ratio is applied.
    if (dimension(buffer, kFyImageBufferDisplayDimensionsKey, kFyImageBufferDisplayWidthKey, &w) &&
        dimension(buffer, kFyImageBufferDisplayDimensionsKey, kFyImageBufferDisplayHeightKey, &h))
        return DySizeMake(w, h);
    DySize base = FyImageBufferHasCleanRect(buffer) ? FyImageBufferGetCleanRect(buffer).size : buffer->encodedSize();
    double hs = 0, vs = 0;
    // The ratio scales the width only, and applies to the encoded size too when there is no clean
    // aperture. A 704 by 480 aperture with spacing 10 to 11 gives 704 * 10 / 11 = 640 by 480.
    // Requiring both spacings above zero also avoids dividing by zero.
    if (dimension(buffer, kFyImageBufferPixelAspectRatioKey, kFyImageBufferPixelAspectRatioHorizontalSpacingKey, &hs) &&
        dimension(buffer, kFyImageBufferPixelAspectRatioKey, kFyImageBufferPixelAspectRatioVerticalSpacingKey, &vs) &&
        hs > 0 && vs > 0)
        base.width = base.width * hs / vs;
    return base;
}

// ---- pixel buffers ----

FyPixelBuffer::~FyPixelBuffer() {
    // owned_ is set only by FyPixelBufferCreate, whose memory comes from calloc. Borrowed memory
    // is left to the release callback, and surface memory to the reference in surface_, which is
    // dropped after this body has run.
    if (owned_) std::free(bytes_);
    if (release_) release_();
}

// Only counts: the flags are ignored and the call does not wait for other holders, so it gives no
// exclusive access to the pixels.
bool FyPixelBuffer::lockBaseAddress(uint64_t) {
    locks_.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

bool FyPixelBuffer::unlockBaseAddress(uint64_t) {
    int expected = locks_.load(std::memory_order_acquire);
    // A failed exchange reloads `expected`, so the test runs again on the current count. A plain
    // decrement could take the count to -1 on an extra unlock, and the next lock would then bring
    // it only to 0, leaving baseAddress() null.
    while (expected > 0)
        if (locks_.compare_exchange_weak(expected, expected - 1, std::memory_order_acq_rel)) return true;
    return false;  // not locked
}

void* FyPixelBuffer::baseAddress() const { return locks_.load(std::memory_order_acquire) > 0 ? bytes_ : nullptr; }

uint64_t FyPixelFormatBytesPerPixel(uint32_t type) {
    switch (type) {
        case kFyPixelFormat32ARGB:
        case kFyPixelFormat32BGRA: return 4;
        // Two pixels share one Cb and one Cr, so four bytes hold two pixels.
        case kFyPixelFormat422YpCbCr8:
        case kFyPixelFormat422YpCbCr8_yuvs: return 2;
        case kFyPixelFormat8IndexedGray_WhiteIsZero: return 1;
        // Zero marks a format that sizeAllowed refuses, so a new format must be listed here before
        // buffers can be made in it.
        default: return 0;
    }
}

namespace {

constexpr uint64_t kMaxSide = 32768, kMaxBytes = uint64_t(1) << 32;

bool sizeAllowed(uint64_t width, uint64_t height, uint32_t type) {
    const uint64_t bpp = FyPixelFormatBytesPerPixel(type);
    // The sides are bounded before they are multiplied, so the product cannot overflow. The
    // largest 4-byte frame, 32768 * 32768 * 4, is exactly kMaxBytes and passes.
    return width && height && width <= kMaxSide && height <= kMaxSide && bpp && width * height * bpp <= kMaxBytes &&
           // 4:2:2 pixels come in pairs
           (bpp != 2 || width % 2 == 0);
}

}  // namespace

Ref<FyPixelBuffer> FyPixelBufferCreate(uint64_t width, uint64_t height, uint32_t type,
                                       const FyPixelBufferAttributes& attributes) {
    if (!sizeAllowed(width, height, type)) return nullptr;
    // An alignment outside 1 to 4096 is replaced by 64 rather than refused, which also keeps 0 out
    // of the division below.
    const uint64_t align =
        attributes.rowAlignment >= 1 && attributes.rowAlignment <= 4096 ? attributes.rowAlignment : 64;
    // Rounds the row up to a multiple of `align`: 100 BGRA pixels take 400 bytes, and (400 + 63) /
    // 64 * 64 = 448. Because it divides rather than masks, the alignment need not be a power of
    // two.
    const uint64_t rowBytes = (width * FyPixelFormatBytesPerPixel(type) + align - 1) / align * align;
    void* bytes = std::calloc(1, size_t(rowBytes * height));
    if (!bytes) return nullptr;
    Ref<FyPixelBuffer> buffer = Ref<FyPixelBuffer>::adopt(new FyPixelBuffer);
    buffer->setFlipped(true);
    buffer->width_ = width;
    buffer->height_ = height;
    buffer->rowBytes_ = rowBytes;
    buffer->type_ = type;
    buffer->bytes_ = bytes;
    buffer->owned_ = true;
    return buffer;
}

Ref<FyPixelBuffer> FyPixelBufferCreateWithBytes(uint64_t width, uint64_t height, uint32_t type, void* bytes,
                                                uint64_t bytesPerRow, FyPixelBufferReleaseCallback release) {
    // On refusal `release` is not run, so the caller still has to dispose of the memory.
    if (!bytes || !sizeAllowed(width, height, type) || bytesPerRow < width * FyPixelFormatBytesPerPixel(type))
        return nullptr;
    Ref<FyPixelBuffer> buffer = Ref<FyPixelBuffer>::adopt(new FyPixelBuffer);
    buffer->setFlipped(true);
    buffer->width_ = width;
    buffer->height_ = height;
    buffer->rowBytes_ = bytesPerRow;
    buffer->type_ = type;
    buffer->bytes_ = bytes;
    buffer->release_ = std::move(release);
    return buffer;
}

Ref<FyPixelBuffer> FyPixelBufferCreateWithSurface(KsObject* surface, void* bytes, uint64_t width, uint64_t height,
                                                  uint64_t bytesPerRow, uint32_t type) {
    if (!surface) return nullptr;
    // No release callback is passed: the reference stored in surface_ is what the buffer holds on
    // the memory's owner. It is taken only once the size and row checks have passed.
    Ref<FyPixelBuffer> buffer = FyPixelBufferCreateWithBytes(width, height, type, bytes, bytesPerRow, nullptr);
    if (buffer) buffer->surface_ = Ref<KsObject>(surface);
    return buffer;
}

bool FyPixelBufferIsPlanar(const FyImageBuffer* buffer) {
    auto* p = ksCast<FyPixelBuffer>(buffer);
    return p && p->isPlanar();
}
