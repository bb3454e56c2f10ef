/*
 * Turns a model layer tree into OpenGL drawing, one frame at a time. Starting a frame lays out the
 * tree, refreshes contents, tells OpenGL layers when they come into or go out of sight, takes a
 * presentation copy and decides which region must be redrawn. Rendering walks that copy with
 * fixed-function GL, scissored to the region, and composes translucent groups in off-screen
 * targets first. Textures are cached per model layer and stamped with the frame number, so ending
 * a rendered frame can free those that went unused. Frame state lives in LyRendererPrivate, and GL
 * calls are made only while the context is locked.
 */
#include "platform/Ly/LyRenderer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/Dy/DyContext.h"
#include "platform/Ly/LyOpenGLLayer.h"
#include "platform/Ly/LyTransaction.h"
#include "platform/ZGL/ZGLDrawableImage.h"

KS_DEFINE_CLASS(LyRenderer, KsObject, nullptr)

LyRendererDelegate::~LyRendererDelegate() = default;
void LyRendererDelegate::rendererDidChange(LyRenderer*) {}

namespace {

// A cache entry, one for each model layer. At most one of `image` and `drawable` is set, naming
// the source the GL texture was last filled from.
struct Texture {
    GLuint name = 0;
    // Holding the source keeps its address from being reused, so the pointer comparison in
    // textureFor cannot take a new image for the old one.
    Ref<DyImage> image;
    Ref<ZGLDrawableImage> drawable;
    bool bottomUp = false;  // rows from the bottom (drawable images)
    // The part of the image uploaded (all of it unless it exceeds the texture limit), from its
    // top left.
    double coveredX = 1, coveredY = 1;
    // Stamped by textureFor on hits as well as uploads; deleteTextures(false) drops entries whose
    // stamp is not the current frame.
    uint64_t usedInFrame = 0;
};

// Premultiplied 8-bit RGBA in memory order, rows from the top: the image's own bytes when they
// are laid out so, else a redrawing.
KsBytes rgbaPixelsOf(const DyImage* image, size_t* bytesPerRow) {
    uint32_t order = image->bitmapInfo() & kDyBitmapByteOrderMask;
    // The stride must be a multiple of 4 because textureFor hands it to GL as a count of 4-byte
    // pixels.
    if (image->bitsPerComponent() == 8 && image->bitsPerPixel() == 32 &&
        image->alphaInfo() == kDyImageAlphaPremultipliedLast &&
        (order == kDyBitmapByteOrderDefault || order == kDyBitmapByteOrder32Big) && image->bytesPerRow() % 4 == 0) {
        *bytesPerRow = image->bytesPerRow();
        return image->pixels();
    }
    Ref<DyContext> c = DyBitmapContextCreate(nullptr, image->width(), image->height(), 8, image->width() * 4,
                                             DyColorSpaceCreateDeviceRGB().get(),
                                             kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big);
    if (!c) return {};
    DyContextDrawImage(c.get(), DyRectMake(0, 0, double(image->width()), double(image->height())), image);
    Ref<DyImage> copy = DyBitmapContextCreateImage(c.get());
    *bytesPerRow = copy->bytesPerRow();
    return copy->pixels();
}

// Draws `r` with y upwards, so y0 is the lower edge. With `bottomUp` false and v1 = 1 the lower
// corners get v = 1 and the upper ones v = 0, which puts row 0 at the top; `bottomUp` swaps the
// two.
void quad(DyRect r, bool textured, double u1 = 1, double v1 = 1, bool bottomUp = false) {
    double x0 = DyRectGetMinX(r), y0 = DyRectGetMinY(r), x1 = DyRectGetMaxX(r), y1 = DyRectGetMaxY(r);
    // Texture row 0 is the image's top, or its bottom for drawings left in drawables.
    double vBottom = bottomUp ? 0 : v1, vTop = bottomUp ? v1 : 0;
    glBegin(GL_QUADS);
    if (textured) glTexCoord2d(0, vBottom);
    glVertex2d(x0, y0);
    if (textured) glTexCoord2d(u1, vBottom);
    glVertex2d(x1, y0);
    if (textured) glTexCoord2d(u1, vTop);
    glVertex2d(x1, y1);
    if (textured) glTexCoord2d(0, vTop);
    glVertex2d(x0, y1);
    glEnd();
}

// Acts on the texture bound at the moment, so bind first. GL's default minifying filter expects
// mipmaps, which are not made here, and a texture without them would not be sampled. Clamping
// stops linear filtering from mixing in the opposite edge.
void setSampling() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Premultiplies, to match the blend function set in render(). For example (1, 0.5, 0) with alpha
// 0.5, drawn at opacity 0.5, gives a = 0.25 and the colour (0.25, 0.125, 0, 0.25).
void setColor(const DyColor* c, double alpha) {
    double rgba[4];
    c->getRGBA(rgba);
    double a = std::clamp(rgba[3], 0.0, 1.0) * alpha;
    glColor4d(rgba[0] * a, rgba[1] * a, rgba[2] * a, a);
}

}  // namespace

// What the renderer keeps between calls and between frames, along with the tree walks that use it.
class LyRendererPrivate {
public:
    Ref<ZGLContext> context;
    Ref<LyLayer> layer;
    DyRect bounds{};
    LyRendererDelegate* delegate = nullptr;
    // Set from beginFrameAtTime to endFrame only; render() does nothing without it.
    Ref<LyLayer> presentation;
    double frameTime = 0;
    // LyLayer::changeCount() as it stood at the end of the last beginFrameAtTime with a layer; a
    // different count means something changed since.
    uint64_t seenChange = 0;
    // False until a render() completes for the current layer, which makes beginFrameAtTime ask for
    // the whole bounds.
    bool drawnOnce = false;
    DyRect drawnBounds = DyRectNull();
    // Grows by addUpdateRect and is emptied by endFrame, not by beginFrameAtTime, so rectangles
    // added between frames count for the next one.
    DyRect update = DyRectNull();
    double nextTime = INFINITY;
    // Keyed by the model layer, since the presentation layers are asked for anew each frame. The
    // pointers are not retained and serve only as keys: never dereference them.
    std::map<const LyLayer*, Texture> textures;
    uint64_t frame = 0;
    bool rendered = false;
    // Zero until first asked of GL, which needs the context locked.
    GLint maxTextureSize = 0;

    // The OpenGL layers told they are in sight.
    std::vector<Ref<LyOpenGLLayer>> shownLayers;

    // Walks the model tree, parents first. A hidden layer passes `shown` = false down, so OpenGL
    // layers anywhere below it count as out of sight, though their layout and contents are still
    // visited.
    void prepare(LyLayer* l, double hostTime, const LyTimeStamp* ts, bool shown,
                 std::vector<Ref<LyOpenGLLayer>>* seen) {
        // Layout runs before the contents update and the walk of the sublayers, so both work on
        // the laid-out tree.
        l->layoutIfNeeded();
        shown = shown && !l->isHidden();
        if (auto* gl = ksCast<LyOpenGLLayer>(l)) {
            // Told before the layer's contents are asked for, so a hidden layer draws no more.
            auto at = std::find(shownLayers.begin(), shownLayers.end(), gl);
            if (shown) {
                seen->push_back(Ref<LyOpenGLLayer>(gl));
                if (at == shownLayers.end()) gl->layerDidBecomeVisible(true);
            } else if (at != shownLayers.end()) {
                // Removed before it is told, so updateShown does not find it in the old list and
                // tell it a second time.
                shownLayers.erase(at);
                gl->layerDidBecomeVisible(false);
            }
        }
        l->updateContentsForFrame(hostTime, ts);
        for (const Ref<LyLayer>& s : l->sublayers()) prepare(s.get(), hostTime, ts, shown, seen);
    }
    // Tells the layers in sight before and not in `seen` that they went out of sight.
    void updateShown(std::vector<Ref<LyOpenGLLayer>> seen) {
        // The new list is in place before any layer is called. An empty `seen` tells every layer
        // still listed.
        std::vector<Ref<LyOpenGLLayer>> before = std::move(shownLayers);
        shownLayers = std::move(seen);
        // If two layers were in sight and only the second is in `seen`, only the first is told
        // here. Layers new in `seen` were already told by prepare().
        for (const Ref<LyOpenGLLayer>& gl : before)
            if (std::find(shownLayers.begin(), shownLayers.end(), gl) == shownLayers.end())
                gl->layerDidBecomeVisible(false);
    }
    // Both overloads return a pointer into `textures`, valid until deleteTextures erases the entry
    // (a std::map does not move its elements on insertion), or null when there is nothing to show.
    // Both need the context locked.
    Texture* textureFor(const LyLayer* model, DyImage* image);
    Texture* textureFor(const LyLayer* model, ZGLDrawableImage* drawable);
    void draw(LyLayer* l, double parentOpacity);
    // The layer's own elements and its sublayers at `alpha`, in the current modelview.
    void drawBody(LyLayer* l, double alpha);
    // Frees every texture, or with `all` false only those the current frame did not use. The
    // context must be locked, as for deleteGroupTargets.
    void deleteTextures(bool all);
    void deleteGroupTargets();

    // Off-screen targets of translucent layers drawn as one picture, one per nesting depth.
    struct GroupTarget {
        // A framebuffer of 0 makes draw() set the target up again; the texture name can outlive a
        // failed attempt and is then reused.
        GLuint framebuffer = 0, texture = 0;
        GLsizei width = 0, height = 0;
    };
    // Indexed by `groupDepth`: an outermost group uses entry 0 and a group inside it entry 1.
    // Siblings share an entry, as one is put on the frame before the next begins.
    std::vector<GroupTarget> groupTargets;
    size_t groupDepth = 0;
    // The viewport and framebuffer the tree is drawn into.
    GLint targetViewport[4] = {0, 0, 0, 0};
};

// Uploads only when the layer shows a different image object from last time; the comparison is by
// address, not by pixels.
Texture* LyRendererPrivate::textureFor(const LyLayer* model, DyImage* image) {
    Texture& t = textures[model];
    // Stamped before the early return, or a cached texture would be freed at the end of the frame
    // that used it.
    t.usedInFrame = frame;
    if (t.name && t.image.get() == image) return &t;
    size_t w = image->width(), h = image->height();
    // With a limit of 4096, an image 5000 pixels wide uploads 4096 columns and coveredX becomes
    // 4096 / 5000 = 0.8192.
    size_t uw = std::min<size_t>(w, size_t(maxTextureSize)), uh = std::min<size_t>(h, size_t(maxTextureSize));
    size_t stride = 0;
    KsBytes pixels = rgbaPixelsOf(image, &stride);
    if (pixels.size() < stride * h || uw == 0 || uh == 0) return nullptr;
    if (!t.name) glGenTextures(1, &t.name);
    glBindTexture(GL_TEXTURE_2D, t.name);
    setSampling();
    // With an unpack buffer bound, GL would read the pixel pointer as an offset into that buffer.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The full row length in pixels, which lets GL step over row padding and over columns beyond
    // `uw`. A stride of 20000 bytes gives 5000, even if only 4096 pixels of each row are taken.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(stride / 4));
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(uw), GLsizei(uh), 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Pixel-store state is not covered by the glPushAttrib in render(), so the row length goes
    // back to its default here.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    t.image = Ref<DyImage>(image);
    // The same GL texture now holds other pixels; a source left here would count as a hit in the
    // other overload.
    t.drawable = nullptr;
    t.bottomUp = false;
    t.coveredX = double(uw) / double(w);
    t.coveredY = double(uh) / double(h);
    return &t;
}

// The counterpart for drawable images: it first tries to attach the image to the texture and
// copies pixels only if that fails. The texture limit is not applied here.
Texture* LyRendererPrivate::textureFor(const LyLayer* model, ZGLDrawableImage* drawable) {
    Texture& t = textures[model];
    t.usedInFrame = frame;
    if (t.name && t.drawable.get() == drawable) return &t;
    GLsizei w = 0, h = 0;
    ZGLGetDrawableImageSize(drawable, &w, &h);
    if (w <= 0 || h <= 0) return nullptr;
    if (!t.name) glGenTextures(1, &t.name);
    if (ZGLBindDrawableImage(context.get(), drawable, t.name) != kZGLNoError) {
        // An image this context cannot take (another display): its pixels, read through the
        // context that drew them.
        std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
        if (ZGLReadDrawableImage(drawable, pixels.data()) != kZGLNoError) return nullptr;
        glBindTexture(GL_TEXTURE_2D, t.name);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    // setSampling works on the bound texture, so it is bound here whichever path was taken.
    glBindTexture(GL_TEXTURE_2D, t.name);
    setSampling();
    t.image = nullptr;
    t.drawable = Ref<ZGLDrawableImage>(drawable);
    t.bottomUp = true;
    t.coveredX = t.coveredY = 1;
    return &t;
}

namespace {
// Whether a layer at partial opacity shows more than one element where they could overlap: its
// elements and sublayers are then composed first and made translucent as one picture.
bool drawsAsGroup(const LyLayer* l) {
    // A visible sublayer counts two, so one is enough to make a group even if the layer has
    // nothing of its own. A background with a border also makes two; contents alone make one and
    // are drawn directly.
    int elements = (l->backgroundColor() ? 1 : 0) + (l->contents() || l->backingDrawableImage() ? 1 : 0) +
                   (l->borderWidth() > 0 && l->borderColor() ? 1 : 0);
    for (const Ref<LyLayer>& s : l->sublayers())
        if (!s->isHidden()) elements += 2;
    return elements > 1;
}
}  // namespace

// Draws `l` and its subtree in the superlayer's modelview, leaving the matrix stack as it was on
// every path. Groups draw their body at opacity 1, so a `parentOpacity` below 1 arrives only when
// an enclosing group had no usable target.
void LyRendererPrivate::draw(LyLayer* l, double parentOpacity) {
    if (l->isHidden()) return;
    double alpha = parentOpacity * l->opacity();
    // The whole subtree is skipped, so its textures are not stamped and go at the end of a
    // rendered frame.
    if (alpha <= 0) return;
    glPushMatrix();
    glMultMatrixd(l->transformToSuperlayer().data());
    if (alpha >= 1 || !drawsAsGroup(l)) {
        drawBody(l, alpha);
        glPopMatrix();
        return;
    }
    // Into a target of the viewport's size, with the same projection, at full opacity; then onto
    // the frame at the layer's opacity.
    const GLsizei w = targetViewport[2], h = targetViewport[3];
    if (groupTargets.size() <= groupDepth) groupTargets.resize(groupDepth + 1);
    GroupTarget& g = groupTargets[groupDepth];
    // Rebuilt when the viewport size changes; existing GL names are kept and only the storage is
    // replaced.
    if (!g.framebuffer || g.width != w || g.height != h) {
        if (!g.texture) glGenTextures(1, &g.texture);
        if (!g.framebuffer) glGenFramebuffers(1, &g.framebuffer);
        glBindTexture(GL_TEXTURE_2D, g.texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // The target is drawn back at its own size, one texel to a pixel, so nothing needs
        // filtering.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // The bound framebuffer may be the caller's or that of an enclosing group, so it is read
        // back, not assumed to be 0.
        GLint bound = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        glBindFramebuffer(GL_FRAMEBUFFER, g.framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g.texture, 0);
        bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(bound));
        g.width = w, g.height = h;
        if (!complete) {
            // No target here: each element at the layer's opacity, as best it can.
            glDeleteFramebuffers(1, &g.framebuffer);
            // Zero makes the next draw at this depth try again.
            g.framebuffer = 0;
            drawBody(l, alpha);
            glPopMatrix();
            return;
        }
    }
    GLint outer = 0, viewport[4], scissor[4];
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &outer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_SCISSOR_BOX, scissor);
    const GLboolean scissored = glIsEnabled(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, g.framebuffer);
    // The target starts at its own origin, whatever offset the caller's viewport has.
    glViewport(0, 0, w, h);
    // The scissor box is in the frame's pixels and would cut both the clear and the drawing in the
    // target.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // Groups nested in the body take the next entry, since this one is being drawn into.
    ++groupDepth;
    drawBody(l, 1);
    --groupDepth;
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(outer));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    // The update region applies again before the group goes onto the frame; within an outer group
    // the test was off and stays off.
    if (scissored) glEnable(GL_SCISSOR_TEST);
    glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
    // The target covers the renderer's bounds exactly: drawn there without the layer's transform.
    glPopMatrix();
    glPushMatrix();
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, g.texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // The target holds premultiplied colour, so all four channels are scaled: a texel (0.5, 0, 0,
    // 0.5) at opacity 0.5 becomes (0.25, 0, 0, 0.25).
    glColor4d(alpha, alpha, alpha, alpha);
    // Row 0 of a texture drawn through a framebuffer is its bottom, hence `bottomUp`.
    quad(bounds, true, 1, 1, true);
    glDisable(GL_TEXTURE_2D);
    glPopMatrix();
}

// Paints from back to front: background, contents, sublayers, then the border, which therefore
// lies over the sublayers.
void LyRendererPrivate::drawBody(LyLayer* l, double alpha) {
    DyRect b = l->bounds();
    if (l->backgroundColor()) {
        setColor(l->backgroundColor(), alpha);
        quad(b, false);
    }
    Texture* t = nullptr;
    DyRect r{};
    // Contents win over a backing drawable. An image with a backing rectangle goes there; any
    // other is placed by the layer's gravity and contents scale.
    if (DyImage* image = l->contents()) {
        r = !DyRectIsNull(l->backingRect())
                ? l->backingRect()
                : LyContentsRectForGravity(l->contentsGravity(), b,
                                           DySize{double(image->width()), double(image->height())}, l->contentsScale());
        t = textureFor(l->modelLayer(), image);
    } else if (ZGLDrawableImage* drawable = l->backingDrawableImage()) {
        r = l->backingRect();
        t = textureFor(l->modelLayer(), drawable);
    }
    // With coveredY = 0.75 and a rectangle from y = 0 to 100, the quad runs from 25 to 100: the
    // top edge stays and the missing part is left open at the bottom.
    if (t) {
        // Past the texture limit only the top left of the image is shown, where it belongs.
        DyRect shown = DyRectMake(r.origin.x, r.origin.y + r.size.height * (1 - t->coveredY),
                                  r.size.width * t->coveredX, r.size.height * t->coveredY);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, t->name);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glColor4d(alpha, alpha, alpha, alpha);
        // The texture coordinates run to 1 because the texture holds just the uploaded part; the
        // shrunken rectangle accounts for the rest.
        quad(shown, true, 1, 1, t->bottomUp);
        glDisable(GL_TEXTURE_2D);
    }
    std::vector<LyLayer*> order;
    for (const Ref<LyLayer>& s : l->sublayers()) order.push_back(s.get());
    // Sorts a separate list, so the layer's own order is untouched. The sort must be stable:
    // sublayers of equal zPosition keep their order, later ones on top.
    std::stable_sort(order.begin(), order.end(),
                     [](LyLayer* a, LyLayer* c) { return a->zPosition() < c->zPosition(); });
    for (LyLayer* s : order) draw(s, alpha);
    if (l->borderWidth() > 0 && l->borderColor()) {
        setColor(l->borderColor(), alpha);
        double x = DyRectGetMinX(b), y = DyRectGetMinY(b), w = DyRectGetWidth(b), h = DyRectGetHeight(b);
        // Half the smaller side is the most a border can take. A 10 by 4 layer with a border of 3
        // gets 2, and the side strips then have no height.
        double bw = std::min({l->borderWidth(), w / 2, h / 2});
        quad(DyRectMake(x, y, w, bw), false);
        quad(DyRectMake(x, y + h - bw, w, bw), false);
        // The sides leave out the corners that the top and bottom strips cover; painted twice,
        // they would look denser at partial opacity.
        quad(DyRectMake(x, y + bw, bw, h - 2 * bw), false);
        quad(DyRectMake(x + w - bw, y + bw, bw, h - 2 * bw), false);
    }
}

void LyRendererPrivate::deleteGroupTargets() {
    for (GroupTarget& g : groupTargets) {
        if (g.framebuffer) glDeleteFramebuffers(1, &g.framebuffer);
        if (g.texture) glDeleteTextures(1, &g.texture);
    }
    groupTargets.clear();
}

void LyRendererPrivate::deleteTextures(bool all) {
    std::vector<GLuint> names;
    for (auto it = textures.begin(); it != textures.end();) {
        if (all || it->second.usedInFrame != frame) {
            if (it->second.name) names.push_back(it->second.name);
            it = textures.erase(it);
        } else {
            ++it;
        }
    }
    if (!names.empty()) glDeleteTextures(GLsizei(names.size()), names.data());
}

// A null context gives no renderer, so the other methods use the context without checking it.
Ref<LyRenderer> LyRenderer::rendererWithZGLContext(ZGLContextObj context, const KsDictionary*) {
    if (!context) return nullptr;
    Ref<LyRenderer> r = Ref<LyRenderer>::adopt(new LyRenderer());
    r->d = std::make_unique<LyRendererPrivate>();
    r->d->context = Ref<ZGLContext>(context);
    return r;
}

// Layers hear that they are out of sight before the GL objects go. The context is locked only if
// there is something to delete.
LyRenderer::~LyRenderer() {
    if (d && d->layer) d->layer->removeDisplayingRenderer();
    if (d) d->updateShown({});
    if (d && d->context && (!d->textures.empty() || !d->groupTargets.empty()) &&
        ZGLLockContext(d->context.get()) == kZGLNoError) {
        d->deleteTextures(true);
        d->deleteGroupTargets();
        ZGLUnlockContext(d->context.get());
    }
}

LyLayer* LyRenderer::layer() const { return d->layer.get(); }
// The next frame redraws everything. OpenGL layers of the old tree are told they are out of sight
// by the next beginFrameAtTime, and old textures go after the next rendered frame.
void LyRenderer::setLayer(LyLayer* layer) {
    if (layer == d->layer.get()) return;
    if (layer) layer->addDisplayingRenderer();
    if (d->layer) d->layer->removeDisplayingRenderer();
    d->layer = Ref<LyLayer>(layer);
    d->drawnOnce = false;
}
DyRect LyRenderer::bounds() const { return d->bounds; }
// Nothing is marked here; beginFrameAtTime notices by comparing with the bounds last drawn.
void LyRenderer::setBounds(DyRect bounds) { d->bounds = bounds; }
LyRendererDelegate* LyRenderer::delegate() const { return d->delegate; }
// Not retained, so the delegate must be cleared here before it is destroyed.
void LyRenderer::setDelegate(LyRendererDelegate* delegate) { d->delegate = delegate; }

// Order matters: pending changes commit, contents are refreshed, and only then is the tree
// compared with the last frame and copied for drawing.
void LyRenderer::beginFrameAtTime(double hostTime, const LyTimeStamp* timeStamp) {
    LyTransaction::flush();
    d->frameTime = hostTime;
    ++d->frame;
    d->rendered = false;
    d->presentation = nullptr;
    if (!d->layer) {
        d->updateShown({});
        d->nextTime = INFINITY;
        return;
    }
    LyTimeStamp ts;
    ts.hostTime = hostTime;
    if (timeStamp) ts = *timeStamp;
    // Contents made for this frame count as changes of it.
    std::vector<Ref<LyOpenGLLayer>> seen;
    d->prepare(d->layer.get(), hostTime, &ts, true, &seen);
    d->updateShown(std::move(seen));
    // Read after prepare(), so contents it made are seen as changes.
    uint64_t before = LyLayer::changeCount();
    bool animating = d->layer->nextAnimationTime(hostTime) <= hostTime;
    d->presentation = d->layer->presentationLayerAtTime(hostTime);
    bool changed = !d->drawnOnce || before != d->seenChange || animating || !(d->drawnBounds == d->bounds);
    // Read again, so changes counted while the presentation tree was made do not ask for another
    // frame.
    d->seenChange = LyLayer::changeCount();
    // A change redraws all of the bounds; without one, the rectangles already added stand.
    if (changed) d->update = d->bounds;
    d->nextTime = d->layer->nextAnimationTime(hostTime);
    // Called last, so the delegate can already read updateBounds() and nextFrameTime().
    if (changed && d->delegate) d->delegate->rendererDidChange(this);
}

DyRect LyRenderer::updateBounds() const { return d->update; }

// The region is one rectangle, so distant additions cover what lies between: 10 by 10 squares at
// (0, 0) and (90, 90) make it 100 by 100.
void LyRenderer::addUpdateRect(DyRect rect) {
    DyRect r = DyRectIntersection(rect, d->bounds);
    if (!DyRectIsEmpty(r)) d->update = DyRectUnion(d->update, r);
}

void LyRenderer::render() {
    if (!d->presentation || DyRectIsEmpty(d->update) || DyRectIsEmpty(d->bounds)) return;
    ZGLContextObj ctx = d->context.get();
    if (ZGLLockContext(ctx) != kZGLNoError) return;
    if (!d->maxTextureSize) {
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &d->maxTextureSize);
        if (d->maxTextureSize <= 0) d->maxTextureSize = 2048;
    }
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    // Saves most of the caller's GL state, but neither the matrix stacks' contents nor the current
    // program, which are saved by hand below.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    // The drawing uses the fixed-function pipeline, which a bound program would replace.
    glUseProgram(0);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    DyRect b = d->bounds;
    // The wide depth range keeps layers moved along z by their transforms from being clipped.
    glOrtho(DyRectGetMinX(b), DyRectGetMaxX(b), DyRectGetMinY(b), DyRectGetMaxY(b), -1e6, 1e6);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_ALPHA_TEST);
    glActiveTexture(GL_TEXTURE0);
    // The update region, in pixels of the viewport; what is outside keeps its pixels.
    double sx = viewport[2] / DyRectGetWidth(b), sy = viewport[3] / DyRectGetHeight(b);
    DyRect u = DyRectIntegral(DyRectMake((DyRectGetMinX(d->update) - DyRectGetMinX(b)) * sx,
                                         (DyRectGetMinY(d->update) - DyRectGetMinY(b)) * sy,
                                         DyRectGetWidth(d->update) * sx, DyRectGetHeight(d->update) * sy));
    glEnable(GL_SCISSOR_TEST);
    glScissor(viewport[0] + GLint(u.origin.x), viewport[1] + GLint(u.origin.y), GLsizei(u.size.width),
              GLsizei(u.size.height));
    // The clear obeys the scissor, so only the update region is emptied before the tree is drawn
    // over it.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    // The blend for premultiplied colours, which setColor, the textures and the group targets all
    // supply.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    std::copy_n(viewport, 4, d->targetViewport);
    d->draw(d->presentation.get(), 1);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    // After the matrix pops, as this also brings back the caller's matrix mode.
    glPopAttrib();
    glUseProgram(GLuint(program));
    ZGLUnlockContext(ctx);
    // Lets endFrame drop unused textures; a render() that returned early leaves it false.
    d->rendered = true;
    d->drawnOnce = true;
    d->drawnBounds = d->bounds;
}

double LyRenderer::nextFrameTime() const { return d->nextTime; }

void LyRenderer::endFrame() {
    d->update = DyRectNull();
    d->presentation = nullptr;
    // Textures of layers no longer drawn go; a frame that drew nothing keeps them all.
    if (d->rendered && ZGLLockContext(d->context.get()) == kZGLNoError) {
        d->deleteTextures(false);
        ZGLUnlockContext(d->context.get());
    }
}

// Returns 0 if the size is not yet known and the context cannot be locked.
GLint LyRenderer::maximumTextureSize() const {
    if (!d->maxTextureSize && ZGLLockContext(d->context.get()) == kZGLNoError) {
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &d->maxTextureSize);
        ZGLUnlockContext(d->context.get());
    }
    return d->maxTextureSize;
}
