#pragma once
// Buffer converters: each turns an existing image buffer into a new pixel or texture buffer in a
// requested format, and may crop, transform or colour-match on the way. An image manager holds one
// of each class; planning chains them by the formats they declare. The base class answers the
// defaults: no formats, no buffers, and each capability answering the next (cropping →
// transformation → colour matching → false).
//
// The basic converter copies or crops within one format through the manager's transfers. The
// format converters are VXConverter_YUV422 (4:2:2 video pixels to and from 32-bit RGB),
// VXConverter_XRGB (32-bit formats with an ignored channel to their alpha formats) and
// VXConverter_PixmorphLib (between the OpenGL pixel layouts).

#include <cstdint>
#include <vector>

#include "image/VXAffineTransform.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class DyColorSpace;
class VXImageBuffer;
class VXImageManager;
class VXImagePixelBuffer;
class VXImageTextureBuffer;
class VXPixelFormat;

// One conversion asked of a converter: a new buffer of `format` made from `source`.
struct VXImageBufferConversion {
    VXImageBuffer* source = nullptr;
    VXPixelFormat* format = nullptr;
    // A texture buffer on `target` (0: the converter's choice), else a pixel buffer.
    bool texture = false;
    uint32_t target = 0;
    const VXAffineTransform* transformation = nullptr;
    // In the source's image coordinates after the transformation.
    DyRect bounds{};
    DyColorSpace* colorSpace = nullptr;
    const KsDictionary* options = nullptr;
};

class VXImageBufferConverter : public KsObject {
    KS_DECLARE_CLASS(VXImageBufferConverter)
public:
    // The manager the converter works for; it owns its converters and outlives them.
    VXImageManager* imageManager() const { return manager_; }

    virtual bool supportsCropping() const { return supportsTransformation(); }
    virtual bool supportsTransformation() const { return supportsColorMatching(); }
    virtual bool supportsColorMatching() const { return false; }

    // The formats the converter can make from a buffer of `format`; empty for none.
    virtual std::vector<VXPixelFormat*> supportedPixelBufferFormatsForFormat(VXPixelFormat* format) const;
    virtual std::vector<VXPixelFormat*> supportedTextureBufferFormatsForFormat(VXPixelFormat* format) const;
    // A new buffer made by convert(), or null.
    Ref<VXImagePixelBuffer> createPixelBufferFromImageBuffer(VXImageBuffer* source, VXPixelFormat* format,
                                                             const VXAffineTransform* transformation,
                                                             const DyRect& bounds, DyColorSpace* colorSpace,
                                                             const KsDictionary* options);
    Ref<VXImageTextureBuffer> createTextureBufferFromImageBuffer(VXImageBuffer* source, VXPixelFormat* format,
                                                                 uint32_t target,
                                                                 const VXAffineTransform* transformation,
                                                                 const DyRect& bounds, DyColorSpace* colorSpace,
                                                                 const KsDictionary* options);
    std::string description() const override;

protected:
    // A null manager raises.
    explicit VXImageBufferConverter(VXImageManager* manager);
    ~VXImageBufferConverter() override;

    // The conversion behind both entry points: a new buffer of the kind the request asks for, or
    // null (the base class's answer). A converter overrides this one function for either kind.
    virtual Ref<VXImageBuffer> convert(const VXImageBufferConversion& request);

private:
    VXImageManager* manager_;
};

// Copies or crops a buffer within its own format; what it makes is never cached by the manager.
class VXBasicImageBufferConverter : public VXImageBufferConverter {
    KS_DECLARE_CLASS(VXBasicImageBufferConverter)
public:
    static Ref<VXBasicImageBufferConverter> make(VXImageManager* manager);
    // The request options with "imageManager.hint.cachingMode" set to -1 (a copy; the caller's
    // dictionary is not changed).
    static KsDictionary uncachedOptions(const KsDictionary* options);

    bool supportsCropping() const override { return true; }
    std::vector<VXPixelFormat*> supportedPixelBufferFormatsForFormat(VXPixelFormat* format) const override;
    std::vector<VXPixelFormat*> supportedTextureBufferFormatsForFormat(VXPixelFormat* format) const override;

protected:
    using VXImageBufferConverter::VXImageBufferConverter;
    ~VXBasicImageBufferConverter() override;
    Ref<VXImageBuffer> convert(const VXImageBufferConversion& request) override;
};

// 4:2:2 YCbCr (Cb, Y0, Cr, Y1 per pair of pixels) to and from 32-bit RGB, with the video-range
// BT.601 and BT.709 matrices. Rows whose addresses and row bytes are 16-byte aligned convert eight
// pixels at a time in 13-bit fixed point; the rest of such rows and all other rows in floating
// point (the two may differ by one). RGB to 4:2:2 rounds to nearest and clamps.
//
// For pixel buffers the rectangle is widened to even positions for the conversion and the result
// cut back to it. Textures are made from 4:2:2 sources only, in BGRX8 or BGRA8. On a programmable
// context they are converted on the GPU by a fragment program from the 4:2:2 words uploaded as a
// half-width BGRA8 texture (BT.709 sources only so). A BT.601 texture, or any source on a context
// without fragment programs, is relabelled instead: the GL already samples such textures as RGB,
// so the result is the same texture under the requested format (cropped or retargeted when asked).
class VXConverter_YUV422 : public VXImageBufferConverter {
    KS_DECLARE_CLASS(VXConverter_YUV422)
public:
    static Ref<VXConverter_YUV422> make(VXImageManager* manager);

    bool supportsCropping() const override { return true; }
    std::vector<VXPixelFormat*> supportedPixelBufferFormatsForFormat(VXPixelFormat* format) const override;
    std::vector<VXPixelFormat*> supportedTextureBufferFormatsForFormat(VXPixelFormat* format) const override;

protected:
    using VXImageBufferConverter::VXImageBufferConverter;
    ~VXConverter_YUV422() override;
    Ref<VXImageBuffer> convert(const VXImageBufferConversion& request) override;

private:
    Ref<VXImageTextureBuffer> convertTexture(const VXImageBufferConversion& request);

    uint32_t shader_ = 0;
    int32_t lastColorspace_ = -1;
};

// RGBX8 → RGBA8 and XRGB8 → ARGB8: the pixels with their ignored channel set to 255, the whole
// source converted (the rectangle is not used) and its row order kept. Textures of either go to
// BGRA8, when the thread's context renders into it, by drawing the whole source (uploaded to a
// rectangle texture when it is not a texture of the context) into a texture of its size: their
// GL storage has no alpha, which samples as 1.
class VXConverter_XRGB : public VXImageBufferConverter {
    KS_DECLARE_CLASS(VXConverter_XRGB)
public:
    static Ref<VXConverter_XRGB> make(VXImageManager* manager);

    std::vector<VXPixelFormat*> supportedPixelBufferFormatsForFormat(VXPixelFormat* format) const override;
    // None without an OpenGL context.
    std::vector<VXPixelFormat*> supportedTextureBufferFormatsForFormat(VXPixelFormat* format) const override;

protected:
    using VXImageBufferConverter::VXImageBufferConverter;
    ~VXConverter_XRGB() override;
    Ref<VXImageBuffer> convert(const VXImageBufferConversion& request) override;
};

// Pixel buffer to pixel buffer between the OpenGL layouts of one colour model, by the GL pixel
// conversion library. The source rectangle is clipped to the source (the rest of the result is
// cleared); flipped sources are read from their top row upwards. A layout the library does not
// know raises "Inconsistent state".
class VXConverter_PixmorphLib : public VXImageBufferConverter {
    KS_DECLARE_CLASS(VXConverter_PixmorphLib)
public:
    static Ref<VXConverter_PixmorphLib> make(VXImageManager* manager);

    bool supportsCropping() const override { return true; }
    // Formats with the OpenGL compatibility, the same colour model and a layout the library knows;
    // never 422YpCbCr8_601.
    std::vector<VXPixelFormat*> supportedPixelBufferFormatsForFormat(VXPixelFormat* format) const override;

protected:
    using VXImageBufferConverter::VXImageBufferConverter;
    ~VXConverter_PixmorphLib() override;
    Ref<VXImageBuffer> convert(const VXImageBufferConversion& request) override;
};

// Texture to texture by drawing the source, with a transformation and a crop. The destination is
// cleared first when a transformation is given or the rectangle leaves it.
class VXConverter_OpenGL : public VXImageBufferConverter {
    KS_DECLARE_CLASS(VXConverter_OpenGL)
public:
    static Ref<VXConverter_OpenGL> make(VXImageManager* manager);

    bool supportsCropping() const override { return true; }
    bool supportsTransformation() const override { return true; }
    // Every render format of the thread's context, from any format the context supports.
    std::vector<VXPixelFormat*> supportedTextureBufferFormatsForFormat(VXPixelFormat* format) const override;

protected:
    using VXImageBufferConverter::VXImageBufferConverter;
    ~VXConverter_OpenGL() override;
    Ref<VXImageBuffer> convert(const VXImageBufferConversion& request) override;
};

namespace detail {
// Matrix index 0 is BT.601, 1 is BT.709. `argb` picks the A, R, G, B layout, else B, G, R, A.
// `pixels` is even. The fixed-point form is the one of aligned rows.
void VXConvert422RowToRGB32Float(const uint8_t* source, uint8_t* destination, uint64_t pixels, int matrix, bool argb);
void VXConvert422RowToRGB32Fixed(const uint8_t* source, uint8_t* destination, uint64_t pixels, int matrix, bool argb);
// The row as the converter does it: fixed point for whole groups of eight when all four of the
// addresses and row bytes are 16-byte aligned, floating point for the rest.
void VXConvert422RowToRGB32(const uint8_t* source, uint64_t sourceRowBytes, uint8_t* destination,
                            uint64_t destinationRowBytes, uint64_t pixels, int matrix, bool argb);
// A texture under another format of the same GL storage: the same name, size, levels, row order
// and colour space on the manager's context, holding `texture` while it lives; then cropped to
// `bounds` or moved to `target` by the manager when either differs. Null when the manager fails.
Ref<VXImageTextureBuffer> VXRelabelTextureBuffer(VXImageManager* manager, VXImageTextureBuffer* texture,
                                                 VXPixelFormat* format, uint32_t target, const DyRect& bounds,
                                                 const KsDictionary* options);
void VXConvertRGB32RowTo422(const uint8_t* source, uint8_t* destination, uint64_t pixels, int matrix, bool argb);
}  // namespace detail
