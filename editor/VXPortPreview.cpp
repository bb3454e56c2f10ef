/*
 * Draws small live previews of port values: colours with 2D drawing, images and meshes with
 * OpenGL. VXDrawPortView picks the drawing from the kinds of port and view. The OpenGL view
 * follows the rendering of the root patch: a start makes a context shared with the composition's,
 * a stop drops it. While it exists, drawRect attaches it to the view, locks it, sets the viewport,
 * draws and flushes. Image and mesh drawing therefore rely on a locked, current context, and both
 * go through the same texture helper.
 */
#include "editor/VXPortPreview.h"

#include <cmath>

#include <GL/glu.h>
#include <epoxy/gl.h>

#include "editor/VXPortTooltip.h"
#include "editor/model/VXPortValue.h"
#include "engine/renderer/TVXEngineRendering.h"
#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePort.h"
#include "image/VXImageProvider.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXProvider_Filtrum.h"
#include "patches/mesh/VXTVXMesh.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyContext.h"
#include "platform/Fm/FmContext.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/runloop/KsThread.h"
#include "platform/KsApp/KsScreen.h"
#include "platform/KsApp/KsWindow.h"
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

constexpr uint32_t kRectangleTarget = 0x84F5;

VXOpenGLContext* renderingContextOf(VXPort* port) {
    // Null when the node is no patch or renders with another kind of context. Callers go on
    // without it: images get no texture, and meshes are drawn untextured.
    auto* patch = ksCast<VXPatch>(port->node());
    return patch ? ksCast<VXOpenGLContext>(patch->renderingContext()) : nullptr;
}

// The colour space of the screen that shows the view's window, else generic RGB.
Ref<DyColorSpace> previewColorSpace(KsView* view) {
    KsWindow* window = view->window();
    KsScreen* screen = window ? window->screen() : nullptr;
    if (screen && screen->displayID() != 0)
        if (Ref<DyColorSpace> space = screen->colorSpace()) return space;
    // A view outside a window has no screen to ask, so that case falls back silently; the log is
    // for a window whose screen gives no colour space.
    if (window) GFLog("%@: Unable to retrieve screen colorspace from tooltip window", view->className());
    return DyColorSpaceCreateWithName("kDyColorSpaceGenericRGB");
}

// The highest mipmap level of a side of `n` pixels.
uint64_t highestLevel(double n) { return n >= 2 ? uint64_t(std::floor(std::log2(n))) : 0; }

// A texture of the image (of its first 512 x 512 pixels when infinite) made by the composition's
// image manager for the preview's context, scaled down first when larger than the preview. The
// manager's context and the OpenCL device follow the preview's context while it is made.
// `levels` asks for that many mipmap levels at most (0: none).
Ref<VXImageTextureBuffer> previewTexture(VXImage* image, VXOpenGLContext* context, VXPortGLView* view,
                                         DyColorSpace* space, uint32_t target, uint64_t levels) {
    if (!image || !context || !context->imageManager()) return nullptr;
    // Two pixels less than the bounds, matching the one-pixel margin that drawRect leaves around
    // the viewport.
    const double w = view->bounds().size.width - 2, h = view->bounds().size.height - 2;
    Ref<VXImage> drawn(image);
    DyRect b = image->isInfinite() ? DyRectMake(0, 0, 512, 512) : image->bounds();
    // Width and height get separate factors, so proportions are not kept: with 100 x 100
    // available, a 400 x 200 image is scaled by 0.25 and 0.5 to fill it. One oversized side is
    // enough to scale both.
    if ((b.size.width > w || b.size.height > h) && w > 0 && h > 0) {
        drawn = image->createScaledImage(w / b.size.width, h / b.size.height);
        if (!drawn) return nullptr;
        b = drawn->isInfinite() ? DyRectMake(0, 0, 512, 512) : drawn->bounds();
    }
    KsDictionary options = context->imageManagerDefaultOptions().value_or(KsDictionary());
    options.set("imageManager.imageBuffer.relaxedPixelFormat", KsValue(true));
    options.set("imageManager.hint.cachingMode", KsValue(-1));
    if (levels != 0) {
        // The request is capped by what the larger side can hold: 300 x 200 has highest levels 8
        // and 7, so asking for 20 gives 8 and asking for 3 gives 3.
        const uint64_t highest = std::max(highestLevel(b.size.width), highestLevel(b.size.height));
        options.set("texture.mipmapping", KsValue(int64_t(std::min(highest, levels))));
    }
    VXScopedDeviceAlignment aligned(context->imageManager(), view->zglContext(),
                                    ksCast<VXStreamManager>(context->streamManager()));
    return drawn->createTextureBufferForManager(context->imageManager(), view->zglContext()->renderingPixelFormat(),
                                                target, b, space, &options);
}

// A filter image drawn by the preview context's filter context from its extent (its first
// 512 x 512 pixels when infinite) into the whole preview. False when the image has no filter form
// or the context no filter context.
bool drawFilterPreview(VXImage* image, VXPortGLView* view, DyColorSpace* space) {
    Ref<FmImage> filtered = VXImageFmImageRepresentation(image);
    auto* fm = filtered ? ksCast<FmContext>(view->zglContext()->FmContext()) : nullptr;
    if (!fm) return false;
    const double w = view->bounds().size.width - 2, h = view->bounds().size.height - 2;
    const DyRect extent = filtered->isInfinite() ? DyRectMake(0, 0, 512, 512) : filtered->extent();
    // One unit becomes one pixel of the viewport, so the destination rectangle from 0, 0 to w, h
    // covers it whole, whatever the proportions of the extent.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, w, 0, h, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    fm->setOption(space ? KsValue(Ref<DyColorSpace>(space)) : KsValue(), kFmContextOutputColorSpace);
    // The filter context takes the contexts it draws with itself: the preview's is let go meanwhile.
    view->zglContext()->unlock();
    // The guard takes the lock back even when drawing throws, because drawRect unlocks once on
    // both its normal and its exception path.
    KsScopeExit relock([view] { view->zglContext()->lock(); });
    fm->drawImage(filtered.get(), DyRectMake(0, 0, w, h), extent);
    return true;
}

// The image through the preview's context: through the filter context for a filter image, else
// as a texture drawn over the whole viewport.
void drawImagePreview(VXImagePort* port, VXPortGLView* view) {
    if (!view->openGLContext() || !view->zglContext())
        GFThrowException(port, "drawPortView:", KsGenericException, "There is no OpenGL context");
    Ref<DyColorSpace> space = previewColorSpace(view);
    // Clearing comes before the image is looked at, so a port without an image, or one whose
    // texture cannot be made, shows an empty preview and not the previous picture.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    VXImage* image = port->imageValue();
    if (!image || drawFilterPreview(image, view, space.get())) return;
    Ref<VXImageTextureBuffer> texture =
        previewTexture(image, renderingContextOf(port), view, space.get(), kRectangleTarget, 0);
    if (!texture) return;
    // With both matrices at identity, the rectangle from -1, -1 with sides of 2 covers the
    // viewport exactly.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Replace mode keeps the current OpenGL colour from tinting the texture; the former mode is
    // put back after drawing.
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
    // The array may hold more elements than asked for but not fewer, and its layout has to match
    // exactly, since OpenGL is later given a raw pointer and no length.
    if (!array || !array->array() || array->count() < count || array->elementSize() != elementSize ||
        array->type() != type)
        return nullptr;
    return array;
}

// A mesh wrapping an engine geometry, drawn by the preview context's engine context with the
// current OpenGL matrices as its projection and view.
void drawEngineMesh(VXMesh* mesh, VXOpenGLContext* context, VXPortGLView* view) {
    auto* engine = dynamic_cast<TVXEngineContext*>(view->zglContext()->VXKMV_Context());
    if (!engine || !engine->rendererContext || !context) return;
    Ref<VXTVXMesh> built = VXMeshCreateTVXMeshForContext(mesh, context, engine, nullptr);
    if (!built || !built->geometry()) {
        GFLog("%@: Invalid Mesh %@", view->className(), mesh->className());
        return;
    }
    // The caller has already loaded the camera and the mesh's transformation into OpenGL. Reading
    // them back gives engine geometry the same placement as meshes drawn from arrays.
    GLdouble projection[16], modelView[16];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetDoublev(GL_MODELVIEW_MATRIX, modelView);
    VXTVXRendererContextSetGLMatrices(engine->rendererContext, projection, modelView);
    VXTVX_OrvaneEngineRenderGeometry(engine, built->geometry());
}

// The mesh in perspective: 60 degrees across at 0.1, the mesh doubled in size 1.73 away. Every
// array is checked against the vertex count before OpenGL reads it.
void drawMeshPreview(VXMeshPort* port, VXPortGLView* view) {
    if (!view->openGLContext() || !view->zglContext())
        GFThrowException(port, "drawPortView:", KsGenericException, "There is no OpenGL context");
    Ref<VXMesh> mesh(port->meshValue());
    if (!mesh || mesh->mode() == VXMeshModeVolume) return;
    Ref<DyColorSpace> space = previewColorSpace(view);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    VXOpenGLContext* context = renderingContextOf(port);
    // Engine meshes and textures are made on the preview's screen and the best OpenCL device.
    std::optional<VXScopedDeviceAlignment> aligned;
    // Kept in an optional so that it lasts to the end of the function, covering the engine drawing
    // and the texture work below, and is left out when there is no rendering context.
    if (context)
        aligned.emplace(context->imageManager(), view->zglContext(), ksCast<VXStreamManager>(context->streamManager()));

    const double w = view->bounds().size.width, h = view->bounds().size.height;
    // The half width is 0.1 x tan 30°, about 0.0577. At distance 1.732 this widens to 1, so after
    // the doubling below a mesh from -0.5 to 0.5 spans the full width. Height follows the aspect:
    // a 200 x 100 view halves the vertical extent.
    const double a = h > 0 ? w / h : 1, near = 0.057735026918962573;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-near, near, -near / a, near / a, 0.1, 100);
    // The camera distance goes into the projection, which leaves the model-view matrix with just
    // the scale and the mesh's own transformation.
    glTranslatef(0, 0, -1.7320508f);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glScalef(2, 2, 2);
    // Multiplied after the scale, so vertices are transformed by the mesh's matrix first and
    // doubled afterwards.
    if (const auto& m = mesh->transformation()) glMultMatrixd(m->data());
    // This branch has to follow the matrix setup, because the engine drawing reads both matrices
    // back from OpenGL.
    if (mesh->mode() == VXMeshModeEngineGeometry) return drawEngineMesh(mesh.get(), context, view);

    auto* vertices = ksCast<VXStream>(mesh->component(VXMeshComponentVertices).getIfObject());
    if (!vertices || vertices->count() == 0) return;
    uint32_t s = vertices->elementSize();
    uint64_t n = vertices->count();
    // Other element sizes are regrouped into vertices of four floats: 10 elements of 8 floats
    // become 20 vertices. The division drops an incomplete last vertex.
    if (s != 3 && s != 4) {
        n = n * s / 4;
        s = 4;
    }
    Ref<VXArray> v = componentArray(mesh.get(), VXMeshComponentVertices, n, s, kVXArrayTypeFloat);
    if (!v) return;
    const bool sprites = mesh->mode() == VXMeshModePointSprites;
    // Colours, coordinates and normals are optional. One that is missing or does not fit the
    // vertex count comes back null and is left out, while the mesh is still drawn.
    Ref<VXArray> colors = componentArray(mesh.get(), VXMeshComponentColors, n, 4, kVXArrayTypeFloat);
    Ref<VXArray> coords =
        sprites ? nullptr : componentArray(mesh.get(), VXMeshComponentTexCoords, n, 2, kVXArrayTypeFloat);
    Ref<VXArray> normals =
        sprites ? nullptr : componentArray(mesh.get(), VXMeshComponentNormals, n, 3, kVXArrayTypeFloat);
    Ref<VXArray> indices;
    if (!sprites)
        if (auto* stream = ksCast<VXStream>(mesh->component(VXMeshComponentIndices).getIfObject())) {
            // Grouped indices are flattened: 100 elements of 3 are read as 300 single indices.
            // When an index stream exists but cannot be used, nothing is drawn, as joining the
            // vertices in plain order would show a different shape.
            const uint64_t count = stream->count() * std::max<uint32_t>(stream->elementSize(), 1);
            indices = componentArray(mesh.get(), VXMeshComponentIndices, count, 1, kVXArrayTypeUInt32);
            // Indices past the vertices would have OpenGL read outside the arrays.
            if (!indices || !VXMeshIndicesInRange(indices->data<uint32_t>(), count, n)) return;
        }

    // The first texture, with its own matrix and the "textureMatrix" metadata when that is one.
    Ref<VXImageTextureBuffer> texture;
    VXImageTextureBuffer::SavedState saved;
    auto* image = ksCast<VXImage>(mesh->texture(0));
    if (sprites) glPointSize(mesh->pointSize());
    if (image && coords) {
        uint32_t target = sprites ? 0x0DE1 : kRectangleTarget;
        if (!sprites) {
            // A numeric target in the image's metadata wins, then a nonzero native target of its
            // provider, then the rectangle target.
            if (std::optional<KsValue> t = image->metadataForKey("textureTarget"); t && t->isNumber())
                target = static_cast<uint32_t>(t->integerValue());
            else if (image->provider() && image->provider()->nativeTextureTarget() != 0)
                target = image->provider()->nativeTextureTarget();
        }
        // Zero asks for no mipmaps, which is also the result when the metadata is missing, not a
        // number or not positive.
        uint64_t levels = 0;
        if (std::optional<KsValue> l = image->metadataForKey("textureLevels");
            l && l->isNumber() && l->doubleValue() > 0)
            levels = uint64_t(l->integerValue());
        texture = previewTexture(image, context, view, space.get(), target, levels);
        if (texture) {
            const std::optional<std::array<double, 16>> matrix =
                VXTextureMatrixFromValue(image->metadataForKey("textureMatrix"));
            // The replaced state goes into `saved` for the unbinding after the draw call. A return
            // added in between would leave the texture bound.
            texture->bindTextureToZGLContext(view->zglContext()->ZGLContext(), GL_TEXTURE0, true,
                                             matrix ? matrix->data() : nullptr, &saved);
        }
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    // OpenGL keeps just the pointers and reads the data at the draw call, so the array references
    // have to live until then. Stride 0 means tightly packed elements.
    glVertexPointer(static_cast<GLint>(s), GL_FLOAT, 0, v->array());
    if (colors) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_FLOAT, 0, colors->array());
    } else {
        // Without a colour array the current colour applies, so white is set to keep an earlier
        // drawing's colour from showing.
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
    // Disabling an array that was not enabled has no effect, so the four calls need no conditions,
    // and the next drawing starts with these arrays off.
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (texture) texture->unbindTextureFromZGLContext(view->zglContext()->ZGLContext(), GL_TEXTURE0, &saved);
}
}  // namespace

// Takes either raw data of exactly 128 bytes (16 doubles) or a list of 16 numbers, in the order
// given, without transposing. A wrong size or a single entry that is not a number rejects the
// whole value.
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

// With 4 vertices, index 3 passes and index 4 fails. An empty list passes even when its pointer is
// null.
bool VXMeshIndicesInRange(const uint32_t* indices, size_t count, size_t vertexCount) {
    if (!indices && count > 0) return false;
    for (size_t i = 0; i < count; ++i)
        if (indices[i] >= vertexCount) return false;
    return true;
}

void VXDrawPortView(VXPort* port, KsView* view) {
    // An image or mesh port in a view without OpenGL falls through to the colour cast below, which
    // fails, and so ends in the exception.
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
    // Written as a negation so that a NaN alpha also lands here; it is then drawn as 0, which
    // shows the bare backdrop.
    if (!(a == 1)) {
        // The backdrop is white with two grey quarters on a diagonal: in a 20 x 10 view, 10 x 5
        // rectangles at 0, 0 and 10, 5. The translucent colour is laid over them.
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
    // A line of width 1 is centred on its path, so insetting by half a unit keeps the frame within
    // the bounds instead of half outside.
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
            // The strong reference travels with the queued call, so the observer that the
            // callbacks point into still exists when the main run loop gets to it.
            Ref<KsObject> keep = weak.lock();
            if (!keep) return;
            KsRunLoop::main().perform([keep, call] { call(); });
        };
    };
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    center.addObserver(observer, std::string(VXPatchDidStartRenderingNotification), root, onMain(start));
    center.addObserver(observer, std::string(VXPatchDidStopRenderingNotification), root, onMain(std::move(stop)));
    // Checked after registering, so a start just before the check is not missed. The start
    // callback can then run twice, and has to tolerate that.
    if (root->isRendering()) start();
    return root;
}

VXPortGLView::VXPortGLView(VXPort* port) : VXPortView(port) {
    // When the root is already rendering, the contexts are made here, within the constructor.
    root_ = VXObserveRootRendering(
        this, port, [this] { _startRendering(); }, [this] { _stopRendering(); });
}

VXPortGLView::~VXPortGLView() {
    // Observation ends before the context is detached, so no later notice is delivered to a view
    // being destroyed.
    KsNotificationCenter::defaultCenter().removeObserver(this);
    if (gl_) gl_->clearDrawable();
}

void VXPortGLView::_startRendering() {
    // Makes a repeated start harmless. After a failure below the member is null again, so the next
    // start tries anew.
    if (zgl_) return;
    auto* patch = ksCast<VXPatch>(port()->node());
    auto* context = patch ? ksCast<VXOpenGLContext>(patch->renderingContext()) : nullptr;
    VXZGLContext* composition = context ? context->openGLContext() : nullptr;
    if (!composition) return;
    // The attribute list ends with a zero entry. Double buffering is what lets drawRect present a
    // finished picture with its flush.
    const ZGLPixelFormatAttribute attributes[] = {kZGLPFADoubleBuffer, static_cast<ZGLPixelFormatAttribute>(0)};
    zgl_ = composition->createMinimalSharedContextWithAdditionalAttributes(attributes, true);
    if (!zgl_) {
        GFLog("%@: Could not create shared ZGLContext", className());
        return;
    }
    gl_ = makeRef<KsOpenGLContext>(zgl_->ZGLContext());
    if (!gl_) {
        GFLog("%@: Could not create KsOpenGLContext", className());
        // Both contexts exist or neither does; a shared context left without its wrapper would
        // make later starts return early.
        zgl_ = nullptr;
    }
}

void VXPortGLView::_stopRendering() {
    // The drawable is detached first, then the wrapper is released before the context it was made
    // from.
    if (gl_) gl_->clearDrawable();
    gl_ = nullptr;
    zgl_ = nullptr;
    if (auto* tip = dynamic_cast<VXPortTooltipView*>(superview())) tip->refresh(true);
}

void VXPortGLView::attach() {
    // Attaches on demand, when the view is visible in a window and not yet attached. Hiding or
    // leaving the window detaches, and the next lockFocus or drawRect attaches again.
    if (gl_ && gl_->view() != this && window() && !isHidden()) gl_->setView(this);
}

void VXPortGLView::setPreviewHidden(bool hidden) {
    if (hidden && gl_) gl_->clearDrawable();
    setHidden(hidden);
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
    // While no context is attached, for instance because the root patch is not rendering, the view
    // is filled with plain red.
    if (!gl_ || !zgl_ || !gl_->hasDrawable()) {
        if (DyContext* c = currentContext()) {
            DyContextSetRGBFillColor(c, 1, 0, 0, 1);
            DyContextFillRect(c, bounds());
        }
        (void)dirty;
        return;
    }
    // The lock is held from here until after the flush. The filter drawing releases it for a
    // while, but takes it back before returning.
    zgl_->lock();
    gl_->makeCurrentContext();
    gl_->update();
    const DySize s = bounds().size;
    // A 102 x 102 view gets a viewport of 100 x 100 starting at 1, 1, the same size the image
    // helpers calculate with.
    glViewport(1, 1, static_cast<GLsizei>(s.width - 2), static_cast<GLsizei>(s.height - 2));
    try {
        VXDrawPortView(port(), this);
    } catch (...) {
        // Without this unlock an exception from the drawing would leave the context locked. The
        // unfinished picture is not flushed.
        zgl_->unlock();
        throw;
    }
    // An OpenGL error is logged but does not stop the picture from being presented.
    if (GLenum error = glGetError(); error != GL_NO_ERROR)
        GFLog("OpenGL error 0x%04X (%s) in function \"%s\"", static_cast<uint64_t>(error),
              reinterpret_cast<const char*>(gluErrorString(error)), "drawPortView:");
    gl_->flushBuffer();
    zgl_->unlock();
}
