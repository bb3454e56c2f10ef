/*
 * Turns a provider's image into a video frame, either a pixel buffer over a surface or an OpenGL
 * buffer. A request first settles its bounds, then tries to hand out the provider's own frame, and
 * only then renders through the manager. The OpenGL path draws a texture buffer into a new frame
 * under the context lock, while the pixel path has the manager render into a surface and wraps
 * that. Both paths meet again at the end, where the optional pixel aspect ratio and clean aperture
 * are attached.
 */
#include "image/VXExporter_Framely.h"

#include <epoxy/gl.h>
// after epoxy
#include <GL/glu.h>

#include <cmath>

#include "graph/GFLog.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImageSurface.h"
#include "image/VXImageSurfaceBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "platform/Fy/FyImageBuffer.h"
#include "platform/Fy/FyOpenGL.h"
#include "render/VXZGLContext.h"

const char* const kVXExporterFramelyPixelAspectRatio = "framely.pixelAspectRatio";
const char* const kVXExporterFramelyCleanAperture = "framely.cleanAperture";

namespace {

Ref<VXImageExporter> makeFramelyExporter(VXImageManager* manager) {
    return Ref<VXImageExporter>(VXExporter_Framely::make(manager));
}
const VXImageExporterClassRecord kFramelyExporterRecord{&makeFramelyExporter};

const char* const kPixelBuffer = "FyPixelBuffer";
const char* const kOpenGLBuffer = "FyOpenGLBuffer";

// Exact comparison without tolerance: a width of 719.999 against 720 counts as different and leads
// to a fresh render.
bool sameRect(const DyRect& a, const DyRect& b) {
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
           a.size.height == b.size.height;
}

// The options with the manager's buffers unflipped.
KsDictionary unflipped(const KsDictionary* options) {
    // Works on a copy because the caller's options are const. Null options count as empty, and a
    // flipped state the caller had set is overridden.
    KsDictionary copy = options ? *options : KsDictionary();
    copy.set("imageManager.imageBuffer.flippedState", KsValue(int64_t(1), KsNumberType::SInt64));
    return copy;
}

// Formats are compared by pointer, so only the two shared 4:2:2 objects match. Any other format
// leaves the frame untagged, which is no failure: the export goes on without the three
// attachments.
void tagVideoStandard(FyImageBuffer* frame, VXPixelFormat* format) {
    const char* primaries = nullptr;
    const char* matrix = nullptr;
    if (format == VXPixelFormat::pixelFormat422YpCbCr8_601()) {
        primaries = kFyImageBufferColorPrimaries_SMPTE_C;
        matrix = kFyImageBufferYCbCrMatrix_ITU_R_601_4;
    } else if (format == VXPixelFormat::pixelFormat422YpCbCr8_709()) {
        primaries = kFyImageBufferColorPrimaries_ITU_R_709_2;
        matrix = kFyImageBufferYCbCrMatrix_ITU_R_709_2;
    } else {
        // Bit 1 of the debugging level gates the message: levels 2 and 3 print it, levels 1 and 4
        // do not.
        if (GFDebuggingLevel() & 2)
            GFDebug("Unexpected pixel format %@ - not tagging output (Expect color shift)", format->description());
        return;
    }
    frame->setAttachment(kFyImageBufferColorPrimariesKey, KsValue(primaries), FyAttachmentMode::ShouldPropagate);
    // Both standards share one transfer function, so only the primaries and the matrix depend on
    // the format.
    frame->setAttachment(kFyImageBufferTransferFunctionKey, KsValue(kFyImageBufferTransferFunction_ITU_R_709_2),
                         FyAttachmentMode::ShouldPropagate);
    frame->setAttachment(kFyImageBufferYCbCrMatrixKey, KsValue(matrix), FyAttachmentMode::ShouldPropagate);
}

}  // namespace

KsClass* VXExporter_Framely::staticClass() {
    // The static initialiser runs once, even with several threads arriving together, so the class
    // is defined once and has its factory record attached before anyone receives it.
    static KsClass* record = [] {
        KsClass* cls = KsClass::define("VXExporter_Framely", VXImageExporter::staticClass(), nullptr);
        cls->setExtension(&kFramelyExporterRecord);
        return cls;
    }();
    return record;
}
KS_REGISTER_CLASS(VXExporter_Framely)

VXExporter_Framely::~VXExporter_Framely() = default;

Ref<VXExporter_Framely> VXExporter_Framely::make(VXImageManager* manager) {
    return Ref<VXExporter_Framely>::adopt(new VXExporter_Framely(manager));
}

// The OpenGL type is listed only while the manager has a context. The create method does not
// consult this list; it checks the type by itself and gives up later if the current thread gets no
// context.
std::vector<std::string> VXExporter_Framely::supportedRepresentationTypes() const {
    if (imageManager() && imageManager()->openGLContext()) return {kPixelBuffer, kOpenGLBuffer};
    return {kPixelBuffer};
}

KsValue VXExporter_Framely::createRepresentationOfType(const std::string& type, VXImageProvider* provider,
                                                       const VXAffineTransform* transformation, const DyRect& given,
                                                       DyColorSpace* colorSpace, const KsDictionary* options) {
    VXImageManager* manager = imageManager();
    if (!provider || !manager || (type != kPixelBuffer && type != kOpenGLBuffer)) return {};
    DyRect bounds = given;
    // Empty bounds ask for the whole image, measured after the transformation. If that is empty
    // too, there is nothing to render and the result is an empty value.
    if (DyRectIsEmpty(bounds)) bounds = boundsForProvider(provider, transformation);
    if (DyRectIsEmpty(bounds)) return {};
    const KsValue* ratio = options ? options->find(kVXExporterFramelyPixelAspectRatio) : nullptr;
    const KsValue* aperture = options ? options->find(kVXExporterFramelyCleanAperture) : nullptr;

    // The provider's own frame, when nothing would change it.
    if (provider->sourceRepresentationType() == type) {
        auto* own = ksCast<FyImageBuffer>(provider->sourceRepresentation().getIfObject());
        if (own) {
            const DySize size = own->encodedSize();
            const bool identity = !transformation || transformation->isIdentity();
            // All conditions must hold for reuse. A 720 by 480 frame asked for with bounds 0, 0,
            // 720, 480 passes, but bounds starting at 10 do not. Colour spaces are compared by
            // pointer, so an equal but separate object means a render. A ratio or aperture also
            // rules reuse out, since attaching it would alter the provider's own frame.
            if (identity && sameRect(bounds, DyRectMake(0, 0, size.width, size.height)) &&
                (!colorSpace || colorSpace == own->colorSpace()) && !ratio && !aperture)
                return KsValue(Ref<KsObject>(own));
        }
    }

    const KsDictionary flippedOptions = unflipped(options);
    Ref<FyImageBuffer> frame;
    if (type == kOpenGLBuffer) {
        VXZGLContext* context = manager->openGLContextForCurrentThread();
        if (!context) return {};
        VXPixelFormat* bgra = VXPixelFormat::pixelFormatBGRA8();
        Ref<VXImageTextureBuffer> texture =
            manager->createTextureBufferFromProvider(provider, bgra, 0, transformation, bounds,
                                                     colorSpace ? colorSpace : provider->colorSpace(), &flippedOptions);
        if (!texture) return {};
        const uint64_t w = texture->pixelsWide(), h = texture->pixelsHigh();
        FyOpenGLBufferAttributes attributes;
        attributes.internalFormat = bgra->openGLInternalFormat();
        Ref<FyOpenGLBuffer> buffer = FyOpenGLBufferCreate(w, h, attributes);
        if (!buffer) return {};
        ZGLContextObj gl = context->ZGLContext();
        // From here on each way out has to unlock: the failed attach does so itself, and
        // everything later runs down to the single unlock after the error check.
        ZGLLockContext(gl);
        // Attaching sets the viewport to the buffer: the caller's comes back after the detach.
        GLint viewport[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, viewport);
        if (!FyOpenGLBufferAttach(buffer.get(), gl, 0, 0, GLint(context->virtualScreen()))) {
            ZGLUnlockContext(gl);
            return {};
        }
        // The caller's matrix mode is saved first, because the pushes below switch it. Each pop
        // must select the same stack as its push, and the saved mode is restored last.
        GLint matrixMode = 0, envMode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        // One unit equals one pixel with the origin at the lower left, so for a 640 by 480 buffer
        // the rectangle 0, 0, 640, 480 drawn below fills it exactly.
        glOrtho(0, double(w), 0, double(h), -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
        // Replace mode writes the texels as they are; with modulation the caller's current colour
        // would tint the frame.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        texture->drawTextureWithContext(context, DyRectMake(0, 0, double(w), double(h)));
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, envMode);
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GLenum(matrixMode));
        // Submits the drawing commands while the buffer is still attached.
        glFlush();
        FyOpenGLBufferDetach(gl);
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        const GLenum error = glGetError();
        if (error != GL_NO_ERROR) {
            GFLog("OpenGL error 0x%04X (%s) in function \"%s\"", unsigned(error),
                  reinterpret_cast<const char*>(gluErrorString(error)),
                  "createRepresentationOfType:withProvider:transformation:bounds:colorSpace:options:");
            // Dropping the buffer instead of returning keeps the unlock below on this path; the
            // null test after it then ends the request.
            buffer = nullptr;
        }
        ZGLUnlockContext(gl);
        if (!buffer) return {};
        buffer->setColorSpace(colorSpace);
        frame = buffer;
    } else {
        // Passed by address, so choosing the format can also settle the colour space. The render
        // and the finished frame both use this variable, not the argument, and so agree with each
        // other.
        Ref<DyColorSpace> space(colorSpace);
        VXPixelFormat* format = bestPixelFormatWithCompatibility(kVXPixelFormatCompatibility_Framely, provider, &space);
        if (!format) return {};
        Ref<VXImageSurfaceBuffer> surface = manager->createSurfaceBufferFromProvider(
            provider, format, transformation, bounds, space.get(), &flippedOptions);
        if (!surface || !surface->surface()) return {};
        VXImageSurface* memory = surface->surface();
        Ref<FyPixelBuffer> pixels =
            FyPixelBufferCreateWithSurface(memory, memory->baseAddress(), surface->pixelsWide(), surface->pixelsHigh(),
                                           memory->bytesPerRow(), format->MvPixelFormat());
        if (!pixels) return {};
        tagVideoStandard(pixels.get(), format);
        pixels->setColorSpace(space.get());
        frame = pixels;
    }

    // A value that is not a boxed size is ignored without an error, although its mere presence has
    // already ruled out reusing the provider's frame.
    const KsBoxed* ratioBox = ratio ? ratio->getIfBoxed() : nullptr;
    if (ratioBox && ratioBox->type == KsBoxedType::Size) {
        const DySize s = DySizeMake(ratioBox->v[0], ratioBox->v[1]);
        // The spacings are stored as whole numbers: 10 by 11 stays 10 and 11, and 1.5 becomes 1.
        // Zero, negative, not-a-number and 4e9 or larger become 0, because converting a negative
        // or too large double to an unsigned integer is undefined.
        frame->setAttachment(kFyImageBufferPixelAspectRatioKey,
                             KsValue(KsDictionary{{kFyImageBufferPixelAspectRatioHorizontalSpacingKey,
                                                   KsValue(uint64_t(s.width > 0 && s.width < 4e9 ? s.width : 0))},
                                                  {kFyImageBufferPixelAspectRatioVerticalSpacingKey,
                                                   KsValue(uint64_t(s.height > 0 && s.height < 4e9 ? s.height : 0))}}),
                             FyAttachmentMode::ShouldPropagate);
    }
    // The four numbers are taken as x, y, width and height; anything other than a boxed rectangle
    // is skipped.
    const KsBoxed* apertureBox = aperture ? aperture->getIfBoxed() : nullptr;
    if (apertureBox && apertureBox->type == KsBoxedType::Rect)
        FyImageBufferSetCleanRect(
            frame.get(), DyRectMake(apertureBox->v[0], apertureBox->v[1], apertureBox->v[2], apertureBox->v[3]));
    return KsValue(Ref<KsObject>(frame.get()));
}
