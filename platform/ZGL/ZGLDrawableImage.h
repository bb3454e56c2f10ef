#pragma once
// Drawable images: a drawable's colour texture seen from contexts of another share group, for the
// library's own compositing (not exported).

#include "platform/ZGL/ZGL.h"

// A drawable's colour texture as an EGL image, seen from contexts of other share groups.
class ZGLDrawableImage : public KsObject {
    KS_DECLARE_CLASS(ZGLDrawableImage)
protected:
    ZGLDrawableImage() = default;
};

using ZGLDrawableImageObj = ZGLDrawableImage*;

// The drawable's colour texture (an off-screen drawable's own, 2-D) as an image that contexts of
// any share group on the same display can sample. The image shares the texture's storage and keeps
// it alive after the drawable is replaced; later drawing into the same drawable shows through it.
// A fence placed here marks the drawing done so far, and binding waits for it. No drawable, or a
// texture drawable, is kZGLBadDrawable; a display without EGL images of OpenGL textures or fences
// is kZGLBadMatch (callers read the pixels back instead).
ZGLError ZGLExportDrawableImage(ZGLContextObj ctx, Ref<ZGLDrawableImage>* image);
// Gives `texture` (a 2-D texture name of ctx's share group) the image's storage, after the drawing
// fenced at export has finished. Another display's image is kZGLBadMatch, as is a context without
// GL_OES_EGL_image.
ZGLError ZGLBindDrawableImage(ZGLContextObj ctx, ZGLDrawableImageObj image, GLuint texture);
ZGLError ZGLGetDrawableImageSize(ZGLDrawableImageObj image, GLsizei* width, GLsizei* height);
// The image's pixels as 8-bit premultiplied RGBA, rows from the bottom, width × 4 bytes each,
// read through the context that exported it.
ZGLError ZGLReadDrawableImage(ZGLDrawableImageObj image, void* rgba);
