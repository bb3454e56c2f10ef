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
#include "platform/Ks/core/KsWeakRef.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/runloop/KsThread.h"
#include "render/VXOpenGLContext.h"
#include "render/VXZGLContext.h"
#include "runtime/VXArray.h"
#include "runtime/VXCompositionTree.h"
#include "runtime/VXContext.h"
#include "runtime/VXMesh.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"

#include <algorithm>
#include <cstring>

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
    Ref<VXImageTextureBuffer> texture =
        drawn->createTextureBufferForManager(context->imageManager(), view->zglContext()->renderingPixelFormat(),
                                             0x84F5, bounds, context->colorSpace(), &options);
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

// A mesh component as a host array of `count` elements of `elementSize` floats (uint32 for the
// indices); null when it is missing or its data does not have that shape.
Ref<VXArray> componentArray(const VXMesh* mesh, size_t component, uint64_t count, uint32_t elementSize, int32_t type) {
    auto* stream = ksCast<VXStream>(mesh->component(component).getIfObject());
    if (!stream || !stream->provider() || count == 0) return nullptr;
    Ref<VXArray> array = VXStreamManager::readHostArray(stream->provider(), count, elementSize, type);
    if (!array || !array->array() || array->count() < count || array->elementSize() != elementSize ||
        array->type() != type)
        return nullptr;
    return array;
}

// The mesh in perspective: 60 degrees across at 0.1, the mesh doubled in size 1.73 away. Every
// array is checked against the vertex count before OpenGL reads it.
void drawMeshPreview(VXMeshPort* port, VXPortGLView* view) {
    if (!view->openGLContext() || !view->zglContext())
        GFThrowException(port, "drawPortView:", KsGenericException, "There is no OpenGL context");
    Ref<VXMesh> mesh(port->meshValue());
    if (!mesh || mesh->mode() == VXMeshModeVolume) return;
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    auto* vertices = ksCast<VXStream>(mesh->component(VXMeshComponentVertices).getIfObject());
    if (!vertices || vertices->count() == 0 || mesh->mode() == VXMeshModeEngineGeometry) return;
    const double w = view->bounds().size.width, h = view->bounds().size.height;
    const double a = h > 0 ? w / h : 1, near = 0.057735026918962573;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-near, near, -near / a, near / a, 0.1, 100);
    glTranslatef(0, 0, -1.7320508f);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glScalef(2, 2, 2);
    if (const auto& m = mesh->transformation()) glMultMatrixd(m->data());

    uint32_t s = vertices->elementSize();
    uint64_t n = vertices->count();
    if (s != 3 && s != 4) {
        n = n * s / 4;
        s = 4;
    }
    Ref<VXArray> v = componentArray(mesh.get(), VXMeshComponentVertices, n, s, kVXArrayTypeFloat);
    if (!v) return;
    const bool sprites = mesh->mode() == VXMeshModePointSprites;
    Ref<VXArray> colors = componentArray(mesh.get(), VXMeshComponentColors, n, 4, kVXArrayTypeFloat);
    Ref<VXArray> coords =
        sprites ? nullptr : componentArray(mesh.get(), VXMeshComponentTexCoords, n, 2, kVXArrayTypeFloat);
    Ref<VXArray> normals =
        sprites ? nullptr : componentArray(mesh.get(), VXMeshComponentNormals, n, 3, kVXArrayTypeFloat);
    Ref<VXArray> indices;
    if (!sprites)
        if (auto* stream = ksCast<VXStream>(mesh->component(VXMeshComponentIndices).getIfObject())) {
            const uint64_t count = stream->count() * std::max<uint32_t>(stream->elementSize(), 1);
            indices = componentArray(mesh.get(), VXMeshComponentIndices, count, 1, kVXArrayTypeUInt32);
            // Indices past the vertices would have OpenGL read outside the arrays.
            if (!indices || !VXMeshIndicesInRange(indices->data<uint32_t>(), count, n)) return;
        }

    // The first texture, with its own matrix and the "textureMatrix" metadata when that is one.
    Ref<VXImageTextureBuffer> texture;
    VXImageTextureBuffer::SavedState saved;
    auto* image = ksCast<VXImage>(mesh->texture(0));
    auto* patch = ksCast<VXPatch>(port->node());
    auto* context = patch ? ksCast<VXOpenGLContext>(patch->renderingContext()) : nullptr;
    if (sprites) glPointSize(mesh->pointSize());
    if (image && context && context->imageManager() && context->colorSpace() && coords) {
        uint32_t target = sprites ? 0x0DE1 : 0x84F5;
        if (!sprites)
            if (std::optional<KsValue> t = image->metadataForKey("textureTarget"); t && t->isNumber())
                target = static_cast<uint32_t>(t->integerValue());
        KsDictionary options = context->imageManagerDefaultOptions().value_or(KsDictionary());
        options.set("imageManager.imageBuffer.relaxedPixelFormat", KsValue(true));
        options.set("imageManager.hint.cachingMode", KsValue(-1));
        const DyRect b = image->isInfinite() ? DyRectMake(0, 0, 512, 512) : image->bounds();
        texture =
            image->createTextureBufferForManager(context->imageManager(), view->zglContext()->renderingPixelFormat(),
                                                 target, b, context->colorSpace(), &options);
        if (texture) {
            const std::optional<std::array<double, 16>> matrix =
                VXTextureMatrixFromValue(image->metadataForKey("textureMatrix"));
            texture->bindTextureToZGLContext(view->zglContext()->ZGLContext(), GL_TEXTURE0, true,
                                             matrix ? matrix->data() : nullptr, &saved);
        }
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(static_cast<GLint>(s), GL_FLOAT, 0, v->array());
    if (colors) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_FLOAT, 0, colors->array());
    } else {
        glColor4f(1, 1, 1, 1);
    }
    if (coords && texture) {
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, coords->array());
    }
    if (normals) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, 0, normals->array());
    }
    const GLenum mode = GLModeFromMeshMode(mesh->mode());
    if (indices)
        glDrawElements(mode, static_cast<GLsizei>(indices->count()), GL_UNSIGNED_INT, indices->array());
    else
        glDrawArrays(mode, 0, static_cast<GLsizei>(n));
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (texture) texture->unbindTextureFromZGLContext(view->zglContext()->ZGLContext(), GL_TEXTURE0, &saved);
}
}  // namespace

std::optional<std::array<double, 16>> VXTextureMatrixFromValue(const std::optional<KsValue>& value) {
    std::array<double, 16> m{};
    if (!value) return std::nullopt;
    if (const KsBytes* data = value->getIfData()) {
        if (data->size() != sizeof m) return std::nullopt;
        std::memcpy(m.data(), data->data(), sizeof m);
        return m;
    }
    if (const KsArray* list = value->getIfArray()) {
        if (list->size() != m.size()) return std::nullopt;
        for (size_t i = 0; i < m.size(); ++i) {
            if (!(*list)[i].isNumber()) return std::nullopt;
            m[i] = (*list)[i].doubleValue();
        }
        return m;
    }
    return std::nullopt;
}

bool VXMeshIndicesInRange(const uint32_t* indices, size_t count, size_t vertexCount) {
    if (!indices && count > 0) return false;
    for (size_t i = 0; i < count; ++i)
        if (indices[i] >= vertexCount) return false;
    return true;
}

void VXDrawPortView(VXPort* port, KsView* view) {
    if (auto* image = ksCast<VXImagePort>(port))
        if (auto* gl = dynamic_cast<VXPortGLView*>(view)) return drawImagePreview(image, gl);
    if (auto* mesh = ksCast<VXMeshPort>(port))
        if (auto* gl = dynamic_cast<VXPortGLView*>(view)) return drawMeshPreview(mesh, gl);
    auto* color = ksCast<VXColorPort>(port);
    if (!color) GFThrowException(port, "drawPortView:", KsInternalInconsistencyException, "Function not implemented");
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

VXPatch* VXObserveRootRendering(KsObject* observer, VXPort* port, std::function<void()> start,
                                std::function<void()> stop) {
    VXPatch* root = port ? FindRootPatch(ksCast<VXPatch>(port->node())) : nullptr;
    if (!root) return nullptr;
    // Views and their timers are the main thread's; a rendering thread hands the call over.
    // The observer is held weakly: a notice from another thread while it goes away does nothing.
    WeakRef<KsObject> weak(observer);
    auto onMain = [weak](std::function<void()> call) {
        return [weak, call = std::move(call)](const KsNotification&) {
            if (KsThread::isMainThread()) return call();
            Ref<KsObject> keep = weak.lock();
            if (!keep) return;
            KsRunLoop::main().perform([keep, call] { call(); });
        };
    };
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    center.addObserver(observer, std::string(VXPatchDidStartRenderingNotification), root, onMain(start));
    center.addObserver(observer, std::string(VXPatchDidStopRenderingNotification), root, onMain(std::move(stop)));
    if (root->isRendering()) start();
    return root;
}

VXPortGLView::VXPortGLView(VXPort* port) : VXPortView(port) {
    root_ = VXObserveRootRendering(
        this, port, [this] { _startRendering(); }, [this] { _stopRendering(); });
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
        GFLog("%@: Could not create shared ZGLContext", className());
        return;
    }
    gl_ = makeRef<KsOpenGLContext>(zgl_->ZGLContext());
    if (!gl_) {
        GFLog("%@: Could not create KsOpenGLContext", className());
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
