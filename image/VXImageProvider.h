#pragma once
// Image providers: the sources of pixels behind images. A provider knows its domain of
// definition, colour space and alpha, says which buffer formats and targets it can fill and fills
// them for an image manager. The base class answers the defaults of the contract: no formats, no
// buffers, no optimised variants, and a digest made of its process-unique identifier.
//
// Two providers live here: the cropped provider, which shows another provider's pixels through a
// transformation cut to a rectangle (so that cropping stays lazy), and the image-buffer provider,
// which serves pixels already held by an image buffer.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "graph/VXMD5.h"
#include "image/VXAffineTransform.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class DyColorSpace;
class VXImage;
class VXImageBuffer;
class VXImageManager;
class VXImagePixelBuffer;
class VXImageTextureBuffer;
class VXImageProvider;
class VXPixelFormat;
class VXRegion;

// What a provider class answers at class level: a typed extension of its class record.
struct VX_EXPORT VXImageProviderClassRecord {
    KS_DECLARE_CLASS_EXTENSION()
    // `isCompatibleWithSource:sourceMD5:`: whether the class can make a provider of the source; when
    // `sourceMD5` is given and the class can name the source's contents, their digest goes there.
    bool (*isCompatibleWithSource)(const KsValue& source, VXMD5* sourceMD5) = nullptr;
    // `createProviderWithSource:options:`: a new provider, or null.
    Ref<VXImageProvider> (*createProviderWithSource)(const KsValue& source, const KsDictionary* options) = nullptr;
};

class VX_EXPORT VXImageProvider : public KsObject {
    KS_DECLARE_CLASS(VXImageProvider)
public:
    // Attaches the class-level answers to a provider class (they must outlive the class).
    static void setClassRecord(KsClass* cls, const VXImageProviderClassRecord* record);
    // The answers of a class or of its nearest ancestor that has them, or null.
    static const VXImageProviderClassRecord* classRecord(const KsClass* cls);
    // Whether the class implements the contract: a provider class with class-level answers.
    static bool conformsToContract(const KsClass* cls);

    // `createImageWithOptions:`: a new image on the receiver.
    Ref<VXImage> createImageWithOptions(const KsDictionary* options);

    // Drawn from a process-wide 64-bit counter at initialisation, so that it never repeats.
    uint64_t identifier() const { return identifier_; }
    // The identifier's 8 bytes followed by 8 zero bytes, unless a subclass names its contents.
    virtual VXMD5 providerMD5() const;
    // The type and object of what the provider was made from; empty and null by default.
    virtual std::string sourceRepresentationType() const { return {}; }
    virtual KsValue sourceRepresentation() const { return {}; }

    // The base class raises "Function not implemented" for these three.
    virtual Ref<VXRegion> domainOfDefinition() const;
    virtual DyColorSpace* colorSpace() const;
    virtual bool hasAlpha() const;

    virtual VXPixelFormat* nativePixelFormat() const { return nullptr; }
    virtual uint32_t nativeTextureTarget() const { return 0; }
    // Each default answers the next: cropping → transformation → colour matching → false.
    virtual bool supportsCropping() const { return supportsTransformation(); }
    virtual bool supportsTransformation() const { return supportsColorMatching(); }
    virtual bool supportsColorMatching() const { return false; }

    // Empty answers stand for none. The buffer operations answer null by default.
    virtual std::vector<VXPixelFormat*> supportedPixelBufferFormatsForManager(VXImageManager* manager) const;
    virtual Ref<VXImagePixelBuffer> createPixelBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                                const VXAffineTransform* transformation,
                                                                const DyRect& bounds, DyColorSpace* colorSpace,
                                                                const KsDictionary* options);
    virtual std::vector<uint32_t> supportedTextureBufferTargetsForManager(VXImageManager* manager) const;
    virtual std::vector<VXPixelFormat*> supportedTextureBufferFormatsForManager(VXImageManager* manager) const;
    virtual Ref<VXImageTextureBuffer> createTextureBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                                    uint32_t target,
                                                                    const VXAffineTransform* transformation,
                                                                    const DyRect& bounds, DyColorSpace* colorSpace,
                                                                    const KsDictionary* options);
    // A provider that applies the transformation and the crop itself, or null (the default): the
    // image then wraps the receiver in a cropped provider.
    virtual Ref<VXImageProvider> createOptimizedProviderWithTransformation(const VXAffineTransform* transformation,
                                                                           const DyRect& cropping) const;

    std::string description() const override;

protected:
    VXImageProvider();
    ~VXImageProvider() override;

private:
    uint64_t identifier_;
};

class VX_EXPORT VXCroppedImageProvider : public VXImageProvider {
    KS_DECLARE_CLASS(VXCroppedImageProvider)
public:
    // A null provider raises.
    static Ref<VXCroppedImageProvider> make(VXImageProvider* provider, const VXAffineTransform* transformation,
                                            const DyRect& croppingRect);

    VXImageProvider* originalProvider() const { return original_.get(); }
    const VXAffineTransform* transformation() const { return transformation_ ? &*transformation_ : nullptr; }
    DyRect croppingRect() const { return cropping_; }

    // The wrapped provider's domain mapped by the transformation and cut to the rectangle; computed
    // once (one region even when threads ask at once).
    Ref<VXRegion> domainOfDefinition() const override;
    DyColorSpace* colorSpace() const override;
    bool hasAlpha() const override;
    // The answers below are the exact class's; a subclass gets the base class's unless it overrides.
    bool supportsCropping() const override;
    bool supportsTransformation() const override;
    bool supportsColorMatching() const override;
    std::vector<VXPixelFormat*> supportedPixelBufferFormatsForManager(VXImageManager* manager) const override;
    std::vector<uint32_t> supportedTextureBufferTargetsForManager(VXImageManager* manager) const override;
    std::vector<VXPixelFormat*> supportedTextureBufferFormatsForManager(VXImageManager* manager) const override;
    // Null with a transformation; else a provider of the receiver's class on the same wrapped
    // provider and transformation, cropped to the intersection of both rectangles.
    Ref<VXImageProvider> createOptimizedProviderWithTransformation(const VXAffineTransform* transformation,
                                                                   const DyRect& cropping) const override;
    // The wrapped provider's pixels of the requested rectangle (under `transformation`, taken back
    // to the wrapped provider's space), left clear outside the cropping rectangle; through the
    // manager's entry points.
    Ref<VXImagePixelBuffer> createPixelBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                        const VXAffineTransform* transformation, const DyRect& bounds,
                                                        DyColorSpace* colorSpace, const KsDictionary* options) override;
    Ref<VXImageTextureBuffer> createTextureBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                            uint32_t target, const VXAffineTransform* transformation,
                                                            const DyRect& bounds, DyColorSpace* colorSpace,
                                                            const KsDictionary* options) override;

protected:
    VXCroppedImageProvider();
    ~VXCroppedImageProvider() override;
    // Whether the receiver is exactly this class (subclasses fall back to the base answers).
    bool isExactClass() const;
    // Fills the fields of a new instance (of this class or a subclass).
    void initWithProvider(VXImageProvider* provider, const VXAffineTransform* transformation,
                          const DyRect& croppingRect);

private:
    template <class Buffer>
    Ref<Buffer> renderCropped(VXImageManager* manager, VXPixelFormat* format, uint32_t target,
                              const VXAffineTransform* transformation, const DyRect& bounds, DyColorSpace* colorSpace,
                              const KsDictionary* options);

    Ref<VXImageProvider> original_;
    std::optional<VXAffineTransform> transformation_;
    DyRect cropping_{};
    mutable std::mutex domainLock_;
    mutable Ref<VXRegion> domain_;
};

class VX_EXPORT VXImageBufferProvider : public VXImageProvider {
    KS_DECLARE_CLASS(VXImageBufferProvider)
public:
    // The buffer must be initialised, else the argument check raises. The option "imageBuffer.origin"
    // (a point) moves the domain's origin.
    static Ref<VXImageBufferProvider> make(VXImageBuffer* buffer, const KsDictionary* options);
    // The class-level answers: image buffers, with the digest of the buffer's identifier.
    static bool isCompatibleWithSource(const KsValue& source, VXMD5* sourceMD5);
    static Ref<VXImageProvider> createProviderWithSource(const KsValue& source, const KsDictionary* options);

    VXImageBuffer* imageBuffer() const { return buffer_.get(); }
    Ref<VXRegion> domainOfDefinition() const override;
    std::string sourceRepresentationType() const override { return "VXImageBuffer"; }
    KsValue sourceRepresentation() const override;
    DyColorSpace* colorSpace() const override;
    bool hasAlpha() const override;
    VXPixelFormat* nativePixelFormat() const override;
    uint32_t nativeTextureTarget() const override;
    bool supportsCropping() const override { return true; }

    std::vector<VXPixelFormat*> supportedPixelBufferFormatsForManager(VXImageManager* manager) const override;
    std::vector<uint32_t> supportedTextureBufferTargetsForManager(VXImageManager* manager) const override;
    std::vector<VXPixelFormat*> supportedTextureBufferFormatsForManager(VXImageManager* manager) const override;
    // The manager cuts `bounds` out of the buffer; format, transformation and colour space are left
    // to the manager's conversions afterwards.
    Ref<VXImagePixelBuffer> createPixelBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                        const VXAffineTransform* transformation, const DyRect& bounds,
                                                        DyColorSpace* colorSpace, const KsDictionary* options) override;
    Ref<VXImageTextureBuffer> createTextureBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                            uint32_t target, const VXAffineTransform* transformation,
                                                            const DyRect& bounds, DyColorSpace* colorSpace,
                                                            const KsDictionary* options) override;

protected:
    VXImageBufferProvider();
    ~VXImageBufferProvider() override;

private:
    Ref<VXImageBuffer> buffer_;
    Ref<VXRegion> domain_;
};

// The exporter contract's base: exporters turn providers into other representations (2-D images,
// file data, ...). Conformance is being a subclass with class-level answers. The exporter works
// for one manager, which owns it and outlives it. The contract's operations are defined with the
// exporters (image/VXImageExporter.cpp).
class VX_EXPORT VXImageExporter : public KsObject {
    KS_DECLARE_CLASS(VXImageExporter)
public:
    VXImageManager* imageManager() const { return manager_; }
    // The types the exporter makes; the base class raises "Function not implemented".
    virtual std::vector<std::string> supportedRepresentationTypes() const;
    // A new representation of the provider's pixels under the transformation, in the bounds (empty:
    // the natural bounds) and colour space; null (the base class's answer) when none can be made.
    virtual KsValue createRepresentationOfType(const std::string& type, VXImageProvider* provider,
                                               const VXAffineTransform* transformation, const DyRect& bounds,
                                               DyColorSpace* colorSpace, const KsDictionary* options);
    // The provider's domain under the transformation, rounded to whole pixels with a 1/256
    // tolerance (unrounded without a transformation); the zero rectangle for empty or infinite
    // domains.
    static DyRect boundsForProvider(VXImageProvider* provider, const VXAffineTransform* transformation);
    // The format of the compatibility (0: any) closest to what the provider serves; `colorSpace`
    // in: the space asked for (null: the provider's), out: the space to produce in.
    VXPixelFormat* bestPixelFormatWithCompatibility(uint64_t compatibility, VXImageProvider* provider,
                                                    Ref<DyColorSpace>* colorSpace) const;
    std::string description() const override;

protected:
    VXImageExporter();
    // A null manager raises.
    explicit VXImageExporter(VXImageManager* manager);
    ~VXImageExporter() override;

private:
    VXImageManager* manager_ = nullptr;
};

struct VX_EXPORT VXImageExporterClassRecord {
    KS_DECLARE_CLASS_EXTENSION()
    // `exporterForImageManager:`: the exporter that serves a manager, or null.
    Ref<VXImageExporter> (*exporterForImageManager)(VXImageManager* manager) = nullptr;
};

namespace detail {
// Moves the provider identifier counter, so that tests can reach values above 32 bits.
VX_EXPORT void VXImageProviderSetIdentifierCounterForTesting(uint64_t value);
}  // namespace detail
