#pragma once
// Video frames and their attachments: pixel buffers in memory or over a GPU-shareable surface (this
// header), and the OpenGL forms (FyOpenGL.h). A frame knows its encoded size, whether its rows run
// bottom-up, its colour space and a dictionary of attachments that say how to show it: the YCbCr
// matrix, colour primaries, transfer function, gamma, clean aperture, pixel aspect ratio and
// display size. Attachments set to propagate are copied onto frames derived from this one.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

// Attachment keys and values.
extern const char* const kFyImageBufferYCbCrMatrixKey;                // "YCbCrMatrix"
extern const char* const kFyImageBufferYCbCrMatrix_ITU_R_601_4;       // "ITU_R_601_4"
extern const char* const kFyImageBufferYCbCrMatrix_ITU_R_709_2;       // "ITU_R_709_2"
extern const char* const kFyImageBufferColorPrimariesKey;             // "ColorPrimaries"
extern const char* const kFyImageBufferColorPrimaries_SMPTE_C;        // "SMPTE_C"
extern const char* const kFyImageBufferColorPrimaries_EBU_3213;       // "EBU_3213"
extern const char* const kFyImageBufferColorPrimaries_ITU_R_709_2;    // "ITU_R_709_2"
extern const char* const kFyImageBufferTransferFunctionKey;           // "TransferFunction"
extern const char* const kFyImageBufferTransferFunction_ITU_R_709_2;  // "ITU_R_709_2"
extern const char* const kFyImageBufferGammaLevelKey;                 // "GammaLevel", a number
// A dictionary of Width, Height, HorizontalOffset and VerticalOffset: the aperture's size and the
// offset of its centre from the centre of the encoded picture.
extern const char* const kFyImageBufferCleanApertureKey;                  // "CleanAperture"
extern const char* const kFyImageBufferCleanApertureWidthKey;             // "Width"
extern const char* const kFyImageBufferCleanApertureHeightKey;            // "Height"
extern const char* const kFyImageBufferCleanApertureHorizontalOffsetKey;  // "HorizontalOffset"
extern const char* const kFyImageBufferCleanApertureVerticalOffsetKey;    // "VerticalOffset"
// A dictionary of HorizontalSpacing and VerticalSpacing.
extern const char* const kFyImageBufferPixelAspectRatioKey;                   // "PixelAspectRatio"
extern const char* const kFyImageBufferPixelAspectRatioHorizontalSpacingKey;  // "HorizontalSpacing"
extern const char* const kFyImageBufferPixelAspectRatioVerticalSpacingKey;    // "VerticalSpacing"
// A dictionary of Width and Height.
extern const char* const kFyImageBufferDisplayDimensionsKey;  // "DisplayDimensions"
extern const char* const kFyImageBufferDisplayWidthKey;       // "Width"
extern const char* const kFyImageBufferDisplayHeightKey;      // "Height"

enum class FyAttachmentMode { ShouldNotPropagate, ShouldPropagate };

// Pixel format codes of the frames (four characters, most significant first, or small numbers).
inline constexpr uint32_t kFyPixelFormat32ARGB = 32;  // A, R, G, B bytes
inline constexpr uint32_t kFyPixelFormat8IndexedGray_WhiteIsZero = 40;
inline constexpr uint32_t kFyPixelFormat422YpCbCr8 = 0x32767579;       // '2vuy': Cb, Y0, Cr, Y1
inline constexpr uint32_t kFyPixelFormat422YpCbCr8_yuvs = 0x79757673;  // 'yuvs': Y0, Cb, Y1, Cr
inline constexpr uint32_t kFyPixelFormat32BGRA = 0x42475241;           // 'BGRA'

enum class FyImageBufferKind { PixelBuffer, OpenGLBuffer, OpenGLTexture };

class FyImageBuffer : public KsObject {
    KS_DECLARE_CLASS(FyImageBuffer)
public:
    virtual FyImageBufferKind kind() const = 0;
    virtual DySize encodedSize() const = 0;
    // Whether the first row in memory is the top of the picture, as in video frames (pixel buffers
    // start flipped); OpenGL frames start unflipped, their first row at the bottom.
    bool isFlipped() const { return flipped_; }
    void setFlipped(bool flipped) { flipped_ = flipped; }
    DyColorSpace* colorSpace() const;
    void setColorSpace(DyColorSpace* space);

    // Attachments; a thread may read them while another sets them.
    void setAttachment(const std::string& key, const KsValue& value, FyAttachmentMode mode);
    std::optional<KsValue> attachment(const std::string& key, FyAttachmentMode* mode = nullptr) const;
    void removeAttachment(const std::string& key);
    void removeAllAttachments();
    // Copies this buffer's propagating attachments onto `destination`.
    void propagateAttachments(FyImageBuffer* destination) const;

protected:
    FyImageBuffer() = default;

private:
    mutable std::mutex mutex_;
    bool flipped_ = false;
    Ref<DyColorSpace> colorSpace_;
    KsDictionary propagating_, local_;
};

DySize FyImageBufferGetEncodedSize(const FyImageBuffer* buffer);
// The display size: the display dimensions when attached, else the clean aperture's size scaled by
// the pixel aspect ratio, else the encoded size.
DySize FyImageBufferGetDisplaySize(const FyImageBuffer* buffer);
bool FyImageBufferIsFlipped(const FyImageBuffer* buffer);
DyColorSpace* FyImageBufferGetColorSpace(const FyImageBuffer* buffer);
// Whether a clean aperture is attached, and its rectangle in pixels of the encoded picture.
bool FyImageBufferHasCleanRect(const FyImageBuffer* buffer);
DyRect FyImageBufferGetCleanRect(const FyImageBuffer* buffer);
// Attaches the clean aperture of rectangle `rect` of the encoded picture (a propagating attachment).
void FyImageBufferSetCleanRect(FyImageBuffer* buffer, const DyRect& rect);

// ---- pixel buffers ----

struct FyPixelBufferAttributes {
    uint64_t rowAlignment = 64;  // bytes; rows of a buffer the layer allocates start at such multiples
};

using FyPixelBufferReleaseCallback = std::function<void()>;

class FyPixelBuffer : public FyImageBuffer {
    KS_DECLARE_CLASS(FyPixelBuffer)
public:
    FyImageBufferKind kind() const override { return FyImageBufferKind::PixelBuffer; }
    DySize encodedSize() const override { return DySizeMake(double(width_), double(height_)); }
    uint32_t pixelFormatType() const { return type_; }
    uint64_t width() const { return width_; }
    uint64_t height() const { return height_; }
    uint64_t bytesPerRow() const { return rowBytes_; }
    // The planar formats are not made here: every buffer holds one plane.
    bool isPlanar() const { return false; }
    // The memory is addressable between a lock and its unlock (locks nest).
    bool lockBaseAddress(uint64_t flags);
    bool unlockBaseAddress(uint64_t flags);
    void* baseAddress() const;
    // The object whose memory the buffer uses, when it was made over one (a GPU-shareable surface).
    KsObject* surface() const { return surface_.get(); }

protected:
    ~FyPixelBuffer() override;

private:
    friend Ref<FyPixelBuffer> FyPixelBufferCreate(uint64_t, uint64_t, uint32_t, const FyPixelBufferAttributes&);
    friend Ref<FyPixelBuffer> FyPixelBufferCreateWithBytes(uint64_t, uint64_t, uint32_t, void*, uint64_t,
                                                           FyPixelBufferReleaseCallback);
    friend Ref<FyPixelBuffer> FyPixelBufferCreateWithSurface(KsObject*, void*, uint64_t, uint64_t, uint64_t, uint32_t);
    FyPixelBuffer() = default;
    uint64_t width_ = 0, height_ = 0, rowBytes_ = 0;
    uint32_t type_ = 0;
    void* bytes_ = nullptr;
    bool owned_ = false;
    FyPixelBufferReleaseCallback release_;
    Ref<KsObject> surface_;
    std::atomic<int> locks_{0};
};

// Bytes per pixel of the formats the layer allocates (0 for others): 4 for 32-bit ARGB and BGRA, 2
// for the 4:2:2 formats, 1 for 8-bit grey.
uint64_t FyPixelFormatBytesPerPixel(uint32_t type);
// New zeroed memory. Null for a zero or oversized size or a format without a known pixel size.
Ref<FyPixelBuffer> FyPixelBufferCreate(uint64_t width, uint64_t height, uint32_t type,
                                       const FyPixelBufferAttributes& attributes = {});
// Over the caller's memory; `release` runs when the buffer goes away. Null for a zero size, no bytes
// or rows shorter than the format's.
Ref<FyPixelBuffer> FyPixelBufferCreateWithBytes(uint64_t width, uint64_t height, uint32_t type, void* bytes,
                                                uint64_t bytesPerRow, FyPixelBufferReleaseCallback release);
// Over the memory of a GPU-shareable surface, which the buffer keeps.
Ref<FyPixelBuffer> FyPixelBufferCreateWithSurface(KsObject* surface, void* bytes, uint64_t width, uint64_t height,
                                                  uint64_t bytesPerRow, uint32_t type);
bool FyPixelBufferIsPlanar(const FyImageBuffer* buffer);
