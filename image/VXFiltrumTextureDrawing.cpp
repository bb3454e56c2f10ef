/*
 * Sets up a filter context for drawing into a texture and restores it in the destructor, in the
 * reverse order of the constructor. The GL lock is held just around the projection calls, not for
 * the object's lifetime. Both contexts are kept as plain pointers, so they must outlive the
 * object.
 */
#include "image/VXFiltrumTextureDrawingPrivate.h"

#include "image/VXTextureProjectionPrivate.h"

#include "platform/Dy/DyColorSpace.h"
#include "platform/Fm/FmContext.h"

detail::VXFiltrumTextureDrawing::VXFiltrumTextureDrawing(ZGLContextObj gl, FmContext* fm, uint64_t width,
                                                         uint64_t height, DyColorSpace* colorSpace, double quality)
    : gl_(gl), fm_(fm) {
    ZGLLockContext(gl_);
    matrixMode_ = VXPushTextureProjection(double(width), double(height));
    ZGLUnlockContext(gl_);
    // The old values have to be read before the new ones are set, since the destructor puts these
    // back.
    savedSpace_ = fm_->optionForKey(kFmContextOutputColorSpace);
    savedQuality_ = fm_->optionForKey(kFmContextQuality);
    fm_->setOption(colorSpace ? KsValue(Ref<DyColorSpace>(colorSpace)) : KsValue(), kFmContextOutputColorSpace);
    fm_->setOption(quality, kFmContextQuality);
}

detail::VXFiltrumTextureDrawing::~VXFiltrumTextureDrawing() {
    fm_->setOption(savedQuality_, kFmContextQuality);
    fm_->setOption(savedSpace_, kFmContextOutputColorSpace);
    ZGLLockContext(gl_);
    VXPopTextureProjection(matrixMode_);
    ZGLUnlockContext(gl_);
}
