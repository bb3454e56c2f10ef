#pragma once
// The texture cache of an OpenGL image port: the texture its current image was last turned into,
// kept from frame to frame while the image's provider, its geometry and the request (bounds,
// transformation, target, mipmapping) stay the same, and one texture per iteration of the port's
// patch (inside an iterator a patch runs several times a frame), each kept until the same
// iteration makes a new one.

#include <cstdint>
#include <optional>
#include <vector>

#include "graph/VXMD5.h"
#include "image/VXImage.h"
#include "image/VXImageTextureBuffer.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"

class VXImage;
class VXOpenGLContext;
class VXPatch;

class VXImagePort_Cache : public KsObject {
    KS_DECLARE_CLASS(VXImagePort_Cache)
public:
    // Passed as the transformation: "any", the transformation is not compared.
    static const VXAffineTransform* const kAnyTransformation;

    // `initWithPatch:`: the patch is not retained.
    static Ref<VXImagePort_Cache> makeWithPatch(VXPatch* patch);

    VXImage* image() const { return image_.get(); }
    VXImageTextureBuffer* _texture() const { return texture_.get(); }
    // A new image object replaces the current one; the texture stays when the new image comes from
    // the same provider. Null also empties every iteration's slot.
    void updateWithImage(VXImage* image);
    void clearTexture();

    // Makes sure a texture fits the request (bounds empty: the image's; transformation null, one,
    // or kAnyTransformation; levels 0: no mipmaps) and binds it on the unit, with its own matrix
    // then `matrix` (16 doubles, optional). False when no texture could be made (logged; an
    // infinite image binds nothing and logs nothing). `fixedFunction` false binds a unit beyond
    // the fixed pipeline's: the texture only, with no enable and no texture matrix.
    bool setOnOpenGLContext(VXOpenGLContext* context, uint32_t unit, const DyRect& bounds,
                            const VXAffineTransform* transformation, uint32_t target, uint64_t mipmappingLevels,
                            const double* matrix, bool fixedFunction = true);
    void unsetOnOpenGLContext(VXOpenGLContext* context, uint32_t unit, bool fixedFunction = true);

    // The per-iteration slots (for tests of their lifetime).
    size_t _slotCount() const { return slots_.size(); }
    VXImageTextureBuffer* _textureInSlot(size_t index) const {
        return index < slots_.size() ? slots_[index].get() : nullptr;
    }

protected:
    explicit VXImagePort_Cache(VXPatch* patch);
    ~VXImagePort_Cache() override;

private:
    void _clearCachedTextures();
    bool reusable(const DyRect& bounds, const VXAffineTransform* transformation, uint32_t target,
                  uint64_t levels) const;

    Ref<VXImage> image_;
    Ref<VXImageTextureBuffer> texture_;
    std::vector<Ref<VXImageTextureBuffer>> slots_;
    VXMD5 textureProviderMD5_ = kVXNullMD5;
    DyRect textureBounds_{};
    std::optional<VXAffineTransform> textureTransformation_;
    // The image's own geometry when the texture was made: a moved image of the same provider
    // needs a new texture.
    std::optional<VXAffineTransform> textureImageTransformation_;
    DyRect textureImageBounds_{};
    VXImageTextureBuffer::SavedState savedState_;
    bool bound_ = false;
    VXPatch* patch_;
};
