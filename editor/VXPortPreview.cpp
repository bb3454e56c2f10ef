#include "editor/VXPortPreview.h"

#include <cmath>

#include <epoxy/gl.h>

#include "editor/VXPortTooltip.h"
#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePort.h"
#include "image/VXImageTextureBuffer.h"
#include "platform/Dy/DyContext.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/runloop/KsThread.h"
#include "render/VXOpenGLContext.h"
#include "render/VXZGLContext.h"
#include "runtime/VXCompositionTree.h"
#include "runtime/VXContext.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

KS_DEFINE_CLASS(VXPortView, KsView, nullptr)

VXPortView::VXPortView(VXPort* port) : KsView(DyRect{}) {
    if (!port) GFThrowException(this, "initWithPort:", KsGenericException, "Argument \"%s\" cannot be null", "port");
    port_ = Ref<VXPort>(port);
}

VXPortView::~VXPortView() = default;

void VXPortView::drawRect(DyRect) { VXDrawPortView(port_.get(), this); }

namespace {
// The image through the preview's context: a texture of the composition's image manager drawn over
// the whole viewport, the image scaled down first when it is larger than the preview.
void drawImagePreview(VXImagePort* port, VXPortGLView* view) {
    if (!view->openGLContext() || !view->zglContext())
        GFThrowException(port, "drawPortView:", KsGenericException, "There is no OpenGL context");
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    VXImage* image = port->imageValue();
    auto* patch = ksCast<VXPatch>(port->node());
    auto* context = patch ? ksCast<VXOpenGLContext>(patch->renderingContext()) : nullptr;
    if (!image || !context || !context->imageManager() || !context->colorSpace()) return;
    const double w = view->bounds().size.width - 2, h = view->bounds().size.height - 2;
    Ref<VXImage> drawn(image);
    const DyRect b = image->isInfinite() ? DyRectMake(0, 0, 512, 512) : image->bounds();
    if ((b.size.width > w || b.size.height > h) && w > 0 && h > 0)
        drawn = image->createScaledImage(w / b.size.width, h / b.size.height);
    if (!drawn) return;
    KsDictionary options = context->imageManagerDefaultOptions().value_or(KsDictionary());
    options.set("imageManager.imageBuffer.relaxedPixelFormat", KsValue(true));
    options.set("imageManager.hint.cachingMode", KsValue(-1));
    const DyRect bounds = drawn->isInfinite() ? DyRectMake(0, 0, 512, 512) : drawn->bounds();
    Ref<VXImageTextureBuffer> texture = drawn->createTextureBufferForManager(
        context->imageManager(), view->zglContext()->renderingPixelFormat(), 0x84F5, bounds, context->colorSpace(),
        &options);
    if (!texture) return;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    GLint envMode = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    texture->drawTextureWithContext(view->zglContext(), DyRectMake(-1, -1, 2, 2));
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, envMode);
}
}  // namespace

void VXDrawPortView(VXPort* port, KsView* view) {
    if (auto* image = ksCast<VXImagePort>(port))
        if (auto* gl = dynamic_cast<VXPortGLView*>(view)) return drawImagePreview(image, gl);
    auto* color = ksCast<VXColorPort>(port);
    if (!color)
        GFThrowException(port, "drawPortView:", KsInternalInconsistencyException, "Function not implemented");
    DyContext* c = view->currentContext();
    if (!c) return;
    const DyRect b = view->bounds();
    const double r = color->redComponent(), g = color->greenComponent(), bl = color->blueComponent();
    const double a = color->alphaComponent();
    DyContextSaveGState(c);
    if (!(a == 1)) {
        const DySize half{b.size.width / 2, b.size.height / 2};
        DyContextSetRGBFillColor(c, 1, 1, 1, 1);
        DyContextFillRect(c, b);
        DyContextSetRGBFillColor(c, 0.5, 0.5, 0.5, 1);
        DyContextFillRect(c, DyRect{b.origin, half});
        DyContextFillRect(c, DyRect{{b.origin.x + half.width, b.origin.y + half.height}, half});
        DyContextSetRGBFillColor(c, r, g, bl, std::isnan(a) ? 0 : a);
    } else {
        DyContextSetRGBFillColor(c, r, g, bl, 1);
    }
    DyContextFillRect(c, b);
    DyContextSetRGBStrokeColor(c, 0, 0, 0, 1);
    DyContextSetLineWidth(c, 1);
    DyContextStrokeRect(c, DyRectInset(b, 0.5, 0.5));
    DyContextRestoreGState(c);
}

// ---- OpenGL previews ----

KS_DEFINE_CLASS(VXPortGLView, VXPortView, nullptr)

VXPortGLView::VXPortGLView(VXPort* port) : VXPortView(port) {
    root_ = FindRootPatch(ksCast<VXPatch>(port->node()));
    if (!root_) return;
    auto onMain = [this](void (VXPortGLView::*handler)()) {
        return [this, handler](const KsNotification&) {
            if (KsThread::isMainThread()) return (this->*handler)();
            Ref<VXPortGLView> self(this);
            KsRunLoop::main().perform([self, handler] { (self.get()->*handler)(); });
        };
    };
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    center.addObserver(this, std::string(VXPatchDidStartRenderingNotification), root_,
                       onMain(&VXPortGLView::_startRendering));
    center.addObserver(this, std::string(VXPatchDidStopRenderingNotification), root_,
                       onMain(&VXPortGLView::_stopRendering));
    if (root_->isRendering()) _startRendering();
}

VXPortGLView::~VXPortGLView() {
    KsNotificationCenter::defaultCenter().removeObserver(this);
    if (gl_) gl_->clearDrawable();
}

void VXPortGLView::_startRendering() {
    if (zgl_) return;
    auto* patch = ksCast<VXPatch>(port()->node());
    auto* context = patch ? ksCast<VXOpenGLContext>(patch->renderingContext()) : nullptr;
    VXZGLContext* composition = context ? context->openGLContext() : nullptr;
    if (!composition) return;
    const ZGLPixelFormatAttribute attributes[] = {kZGLPFADoubleBuffer, static_cast<ZGLPixelFormatAttribute>(0)};
    zgl_ = composition->createMinimalSharedContextWithAdditionalAttributes(attributes, true);
    if (!zgl_) {
        GFLog("%@: Could not create shared ZGLContext", description());
        return;
    }
    gl_ = makeRef<KsOpenGLContext>(zgl_->ZGLContext());
    if (!gl_) {
        GFLog("%@: Could not create KsOpenGLContext", description());
        zgl_ = nullptr;
    }
}

void VXPortGLView::_stopRendering() {
    if (gl_) gl_->clearDrawable();
    gl_ = nullptr;
    zgl_ = nullptr;
    if (auto* tip = dynamic_cast<VXPortTooltipView*>(superview())) tip->refresh(true);
}

void VXPortGLView::attach() {
    if (gl_ && gl_->view() != this && window() && !isHidden()) gl_->setView(this);
}

void VXPortGLView::lockFocus() {
    attach();
    VXPortView::lockFocus();
}

void VXPortGLView::viewDidMoveToWindow() {
    if (!window() && gl_) gl_->clearDrawable();
}

void VXPortGLView::drawRect(DyRect dirty) {
    attach();
    if (!gl_ || !zgl_ || !gl_->hasDrawable()) {
        if (DyContext* c = currentContext()) {
            DyContextSetRGBFillColor(c, 1, 0, 0, 1);
            DyContextFillRect(c, bounds());
        }
        (void)dirty;
        return;
    }
    zgl_->lock();
    gl_->makeCurrentContext();
    gl_->update();
    const DySize s = bounds().size;
    glViewport(1, 1, static_cast<GLsizei>(s.width - 2), static_cast<GLsizei>(s.height - 2));
    try {
        VXDrawPortView(port(), this);
    } catch (...) {
        zgl_->unlock();
        throw;
    }
    if (GLenum error = glGetError(); error != GL_NO_ERROR)
        GFLog("OpenGL error 0x%04X (%s) in function \"%s\"", static_cast<uint64_t>(error), "", "drawPortView:");
    gl_->flushBuffer();
    zgl_->unlock();
}
