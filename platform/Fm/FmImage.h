#pragma once
// Filter images: immutable, lazy recipes. An image is a node of a recipe graph (a source, a
// transformation, a crop, a filter pass or a catalogue operation over other images); nothing is
// rendered until a context draws it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Fm/FmBase.h"

class FmContext;
struct FmPassSpec;

// What a provider image asks for its pixels. Tile origins are counted from the image's top row
// (unless the image was made with kFmImageFlipped), in pixels.
class FmImageProvider {
public:
    virtual ~FmImageProvider();
    // Fills `height` rows of `width` pixels in the image's format; rows are `rowBytes` apart, the
    // first row being the tile's top row (its bottom row with kFmImageFlipped).
    virtual void provideImageData(void* data, size_t rowBytes, size_t x, size_t y, size_t width, size_t height,
                                  KsValue& userInfo) = 0;
    // A texture of the share group of `context` holding the tile; `tile` may be widened to the
    // texture's own bounds. 0: none, the data callback is used. The texture is given back through
    // deleteImageTexture.
    struct TextureRequest {
        size_t imageHeight = 0;
        KsObject* context = nullptr;  // the requesting platform OpenGL context
        uint32_t target = 0;          // GL_TEXTURE_RECTANGLE when 0
    };
    virtual uint32_t provideImageTexture(const TextureRequest& request, DyRect& tile, KsValue& userInfo) {
        (void)request, (void)tile, (void)userInfo;
        return 0;
    }
    virtual void deleteImageTexture(const TextureRequest& request, uint32_t name, KsValue& userInfo) {
        (void)request, (void)name, (void)userInfo;
    }
};

class FmImage : public KsObject {
    KS_DECLARE_CLASS(FmImage)
public:
    enum class Kind { Empty, Color, Bitmap, Texture, Provider, Transform, Crop, Pass, Catalogue };

    static Ref<FmImage> emptyImage();
    // Copies nothing: the bytes are shared. Rows top first. A null space means no conversion.
    static Ref<FmImage> makeWithBitmapData(std::shared_ptr<const KsBytes> data, size_t rowBytes, DySize size,
                                           int32_t format, DyColorSpace* colorSpace);
    // Borrowed memory that must outlive the image.
    static Ref<FmImage> makeWithBitmapPointer(const void* data, size_t rowBytes, DySize size, int32_t format,
                                              DyColorSpace* colorSpace);
    // A texture of the drawing context's share group: 2-D or rectangle target; bottom row first
    // unless flipped. Null for a zero name or an empty size.
    static Ref<FmImage> makeWithTexture(uint32_t name, uint32_t target, DySize size, bool flipped,
                                        DyColorSpace* colorSpace);
    // Pixels on demand. The provider is owned by the image. Options: kFmImageFlipped.
    static Ref<FmImage> makeWithProvider(std::shared_ptr<FmImageProvider> provider, size_t width, size_t height,
                                         int32_t format, DyColorSpace* colorSpace, const KsDictionary* options,
                                         KsValue userInfo);
    // An infinite image of one colour.
    static Ref<FmImage> makeWithColor(const FmColor* color);

    Kind kind() const { return kind_; }
    // The smallest rectangle holding every pixel that is not transparent black; infinite for
    // unbounded images, null for the empty image.
    DyRect extent() const { return extent_; }
    bool isInfinite() const { return DyRectIsInfinite(extent_); }
    Ref<FmFilterShape> definition() const;

    Ref<FmImage> imageByApplyingTransform(const DyAffineTransform& t) const;
    Ref<FmImage> imageByCroppingToRect(const DyRect& r) const;

    // A digest of the recipe (sources count by identity), for caches of compiled graphs.
    const std::string& recipeKey() const { return key_; }
    std::string description() const override;

    // --- recipe parts (read by the renderers) ---
    struct BitmapSource {
        std::shared_ptr<const KsBytes> owned;
        const uint8_t* bytes = nullptr;
        size_t rowBytes = 0;
        int32_t format = 0;
    };
    struct TextureSource {
        uint32_t name = 0, target = 0;
        bool flipped = false;
    };
    struct ProviderSource {
        std::shared_ptr<FmImageProvider> provider;
        int32_t format = 0;
        bool flipped = false;
        std::shared_ptr<KsValue> userInfo;
    };
    const BitmapSource& bitmap() const { return bitmap_; }
    const TextureSource& texture() const { return texture_; }
    const ProviderSource& provider() const { return provider_; }
    DyColorSpace* colorSpace() const { return space_.get(); }
    const double* color() const { return color_; }  // premultiplied, for Kind::Color
    const DyAffineTransform& transform() const { return transform_; }
    const DyRect& cropRect() const { return crop_; }
    const std::vector<Ref<FmImage>>& inputs() const { return inputs_; }
    const std::shared_ptr<const FmPassSpec>& pass() const { return pass_; }
    const std::vector<float>& uniforms() const { return uniforms_; }
    const std::string& operation() const { return operation_; }
    const KsDictionary& properties() const { return properties_; }

    // A node of a pass over `inputs`, with its uniforms and extent.
    static Ref<FmImage> makeWithPass(std::shared_ptr<const FmPassSpec> pass, std::vector<Ref<FmImage>> inputs,
                                     std::vector<float> uniforms, const DyRect& extent);
    // A node of a catalogue operation: the operation name, its properties (catalogue units), the
    // image inputs by pad and the extent.
    static Ref<FmImage> makeWithOperation(std::string operation, KsDictionary properties,
                                          std::vector<Ref<FmImage>> inputs, const DyRect& extent);

    explicit FmImage(Kind kind) : kind_(kind) {}

protected:
    ~FmImage() override;

private:
    void finish();

    Kind kind_;
    DyRect extent_ = DyRectNull();
    std::string key_;
    BitmapSource bitmap_;
    TextureSource texture_;
    ProviderSource provider_;
    Ref<DyColorSpace> space_;
    double color_[4] = {0, 0, 0, 0};
    DyAffineTransform transform_;
    DyRect crop_{};
    std::vector<Ref<FmImage>> inputs_;
    std::shared_ptr<const FmPassSpec> pass_;
    std::vector<float> uniforms_;
    std::string operation_;
    KsDictionary properties_;
};
