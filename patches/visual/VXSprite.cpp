/*
 * Draws a flat rectangle through fixed-function OpenGL, as one quad or, with a border mask, as a
 * grid whose edge fades out. setup caches the OpenGL form of the context; a run then takes or
 * drops the mask, makes the context current, deletes waiting texture names, may skip a sprite
 * outside the bounds, and draws under a pushed matrix. Masks live in a process-wide table by image
 * manager, and texture names that could not be deleted at once wait in a second table. One mutex
 * guards both tables, and an atomic count lets a run pass the second without locking.
 */
#include "patches/visual/VXSprite.h"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "image/VXImageManager.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "patches/common/VXVisualSupport.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsGeometryInline.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "render/VXZGLContext.h"
#include "runtime/VXDod.h"

VX_REGISTER_PATCH_CLASS(VXSprite)

namespace {

constexpr const char* kAntialiasingKey = "antialiasing";
// Pairs (s, t) in the order of the strip in execute: top-left, bottom-left, top-right,
// bottom-right. The x and y arrays there must keep the same order.
const GLfloat kTexCoords[8] = {0, 1, 0, 0, 1, 1, 1, 0};

// Guards masks() and pendingNames() together. It is not recursive, so code that holds it must not
// call a function that takes it.
std::mutex& maskLock() {
    static std::mutex m;
    return m;
}

// The table key is a bare address, which a later manager may reuse; the weak reference tells
// whether the entry still belongs to a living one. The mask reference keeps the texture while no
// sprite holds it.
struct MaskEntry {
    WeakRef<VXImageManager> manager;
    Ref<VXImageTextureBuffer> mask;
};

// One border mask per live image manager.
std::map<const VXImageManager*, MaskEntry>& masks() {
    // Allocated and never deleted, so no destructor releases masks while the process exits.
    static auto* table = new std::map<const VXImageManager*, MaskEntry>;
    return *table;
}

// Texture names waiting for a current context of their share group, by root context.
std::multimap<const VXZGLContext*, uint32_t>& pendingNames() {
    static auto* table = new std::multimap<const VXZGLContext*, uint32_t>;
    return *table;
}

// How many names the table holds, read without the lock by every sprite's run: a run that sees 0
// has nothing to delete (a name queued meanwhile waits for the next run).
std::atomic<size_t> gPendingCount{0};

// Gives every context of one share group the same key, so a name queued through one context is
// found through another. A context without a root stands for itself, and null stays null.
const VXZGLContext* shareRoot(VXZGLContext* context) {
    VXZGLContext* root = context ? context->rootContext() : nullptr;
    return root ? root : context;
}

// What the release callback needs to delete the texture: the name and a reference to a context of
// its share group, held until the callback has run.
struct MaskInfo {
    uint32_t name = 0;
    Ref<VXZGLContext> context;
};

Ref<VXZGLContext> makeMinimalContext(VXZGLContext* context) {
    return context ? context->createMinimalSharedContext() : nullptr;
}

// Release callback passed to makeWithTextureName. It owns the MaskInfo and deletes it last, since
// releaseTextureName still uses the context held there.
void releaseMask(void*, void* info) {
    auto* mask = static_cast<MaskInfo*>(info);
    VXSprite::releaseTextureName(mask->name, mask->context.get(), makeMinimalContext);
    delete mask;
}

}  // namespace

void VXSprite::releaseTextureName(uint32_t name, VXZGLContext* context, Ref<VXZGLContext> (*minimal)(VXZGLContext*)) {
    // OpenGL never hands out name 0 for a texture, and without a context there is no share group
    // to delete in.
    if (!name || !context) return;
    Ref<VXZGLContext> scratch = minimal ? minimal(context) : nullptr;
    // The minimal context shares its textures with the group, so deleting there frees the name
    // without making the caller's context current. The mutex is not held on this path.
    if (scratch && scratch->ZGLContext()) {
        VXVisualGLLock lock(scratch->ZGLContext());
        glDeleteTextures(1, &name);
        return;
    }
    std::lock_guard<std::mutex> hold(maskLock());
    pendingNames().emplace(shareRoot(context), name);
    // Stored under the lock, right after the table changes, so the count matches the table
    // whenever the lock is free.
    gPendingCount.store(pendingNames().size(), std::memory_order_release);
}

size_t VXSprite::deletePendingTextures(VXZGLContext* context) {
    if (gPendingCount.load(std::memory_order_acquire) == 0) return 0;
    std::vector<uint32_t> names;
    {
        // Names are taken out of the table in one locked step, so two threads cannot delete the
        // same name, and the OpenGL call comes after the lock is gone. The count keeps the names
        // of other groups: with 3 queued and 2 of this group, 2 are deleted and the count becomes
        // 1.
        std::lock_guard<std::mutex> hold(maskLock());
        auto range = pendingNames().equal_range(shareRoot(context));
        for (auto it = range.first; it != range.second; ++it) names.push_back(it->second);
        pendingNames().erase(range.first, range.second);
        gPendingCount.store(pendingNames().size(), std::memory_order_release);
    }
    if (!names.empty()) glDeleteTextures(GLsizei(names.size()), names.data());
    return names.size();
}

Ref<VXImageTextureBuffer> VXSprite::borderMaskForManager(VXImageManager* manager, const VXPatch* logger) {
    if (!manager) return nullptr;
    // Held through the whole creation, so two sprites asking at once for the same manager share
    // one mask instead of making two. A failure stores nothing, and the next request tries again.
    std::lock_guard<std::mutex> hold(maskLock());
    auto found = masks().find(manager);
    if (found != masks().end()) {
        if (found->second.manager.lock()) return found->second.mask;
        masks().erase(found);
    }
    VXZGLContext* context = manager->openGLContextForCurrentThread();
    if (!context || !context->ZGLContext()) return nullptr;
    VXPixelFormat* format = VXPixelFormat::pixelFormatI8();
    // Room for the largest level, 16 × 16 bytes; the smaller levels reuse the front of it.
    std::vector<uint8_t> scratch(256);
    GLuint name = 0;
    Ref<VXImageTextureBuffer> wrapper;
    GLenum error = GL_NO_ERROR;
    {
        VXVisualGLLock lock(context->ZGLContext());
        // Clears errors left by earlier calls, so that the check below reports only this texture's
        // own.
        while (glGetError() != GL_NO_ERROR) {
        }
        // The binding and unpack settings belong to whoever uses the context next, so they are
        // read here and put back after the upload.
        GLint binding = 0, rowLength = 0, alignment = 4;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // A mipmapping filter needs a complete chain of levels. Ending it at level 2 makes 16, 8
        // and 4 enough; otherwise levels down to 1 × 1 would be required and the texture would
        // count as incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 2);
        // Rows are packed without padding. Under an inherited alignment of 8, the 4-byte rows of
        // the last level would be read as 8 bytes each.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int level = 0, s = 16; level < 3; ++level, s /= 2) {
            // A quarter of the side is 0 at every level: borders of 4, 2 and 1 around full squares
            // of 8, 4 and 2. The edge therefore lies at texture coordinates 0.25 and 0.75
            // whichever level is sampled.
            const int border = s / 4;
            for (int y = 0; y < s; ++y)
                for (int x = 0; x < s; ++x)
                    scratch[size_t(y * s + x)] =
                        (x < border || y < border || x >= s - border || y >= s - border) ? 0 : 255;
            glPixelStorei(GL_UNPACK_ROW_LENGTH, s);
            glTexImage2D(GL_TEXTURE_2D, level, GLint(format->openGLInternalFormat()), s, s, 0,
                         format->openGLPixelFormat(), format->openGLPixelType(), scratch.data());
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
        glBindTexture(GL_TEXTURE_2D, GLuint(binding));
        error = glGetError();
        if (error == GL_NO_ERROR) {
            // The wrapper takes over both info and the texture name through releaseMask. If none
            // is made, info is deleted here and the name below, still inside the context lock that
            // glDeleteTextures needs.
            auto* info = new MaskInfo{name, Ref<VXZGLContext>(context)};
            Ref<DyColorSpace> gray = DyColorSpaceCreateDeviceGray();
            wrapper = VXImageTextureBuffer::makeWithTextureName(name, releaseMask, info, context, format, GL_TEXTURE_2D,
                                                                16, 16, 3, false, gray.get(), nullptr);
            if (!wrapper) delete info;
        }
        if (!wrapper) glDeleteTextures(1, &name);
    }
    if (!wrapper) {
        if (logger) {
            if (error != GL_NO_ERROR)
                logger->logMessage("OpenGL error 0x%04X (%s) in function \"%s\"", int(error), "texture creation failed",
                                   "_BorderMaskForManager");
            logger->logMessage("%s: Failed creating texture border mask", "VXSprite");
        }
        return nullptr;
    }
    masks()[manager] = MaskEntry{WeakRef<VXImageManager>(manager), wrapper};
    return wrapper;
}

VXSprite::~VXSprite() = default;

bool VXSprite::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXRenderingPatch::initWithIdentifier(identifier)) return false;
    // The port members start as null, so they are touched only after the base initialiser has
    // succeeded.
    inputWidth->setMinDoubleValue(0);
    inputWidth->setDoubleValue(1);
    inputHeight->setMinDoubleValue(0);
    inputHeight->setDoubleValue(1);
    inputColor->setRGBA(1, 1, 1, 1);
    inputBlending->setIndexValue(1);
    inputZBuffer->setIndexValue(1);
    inputCulling->setIndexValue(kVXRenderStateUnchanged);
    return true;
}

// A context that is not an OpenGL one fails the setup. The cast result is kept for execute, which
// uses it only while it is given this same context.
bool VXSprite::setup(VXContext* context) {
    setupContext_ = context;
    setupGL_ = ksCast<VXOpenGLContext>(context);
    return setupGL_ != nullptr;
}

void VXSprite::cleanup(VXContext* context) {
    // These are plain pointers, so they must not outlast the context: another one at the same
    // address would be taken for it. The mask goes too, though the shared table keeps its own
    // reference.
    setupContext_ = nullptr;
    setupGL_ = nullptr;
    borderMask_ = nullptr;
    VXRenderingPatch::cleanup(context);
}

DyPoint VXSprite::position() const { return DyPoint{inputX->doubleValue(), inputY->doubleValue()}; }
void VXSprite::setPosition(const DyPoint& point) {
    inputX->setDoubleValue(point.x);
    inputY->setDoubleValue(point.y);
}
double VXSprite::rotation() const { return inputRZ->doubleValue(); }
void VXSprite::setRotation(double degrees) { inputRZ->setDoubleValue(degrees); }
// The scale is the size itself, not a factor on some natural size: 2 makes the sprite 2 units
// wide.
double VXSprite::scaleX() const { return inputWidth->doubleValue(); }
void VXSprite::setScaleX(double value) { inputWidth->setDoubleValue(value); }
double VXSprite::scaleY() const { return inputHeight->doubleValue(); }
void VXSprite::setScaleY(double value) { inputHeight->setDoubleValue(value); }
double VXSprite::depth() const { return inputZ->doubleValue(); }

void VXSprite::setAntialiasing(bool on) {
    // An unchanged value reports no state change. The mask is not touched here; the next run takes
    // or drops it.
    if (on == antialiasing_) return;
    antialiasing_ = on;
    stateUpdated();
}

std::optional<KsValue> VXSprite::serializedValueForStateKey(const std::string& key) const {
    if (key == kAntialiasingKey) return KsValue(antialiasing_);
    return VXRenderingPatch::serializedValueForStateKey(key);
}

void VXSprite::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    if (key == kAntialiasingKey) {
        // A missing or non-numeric value leaves the flag as it is, and the key is still not passed
        // on to the base class. Any number but 0 turns it on.
        if (value && value->isNumeric()) setAntialiasing(value->doubleValue() != 0);
        return;
    }
    VXRenderingPatch::setSerializedValueForStateKey(value, key);
}

Ref<VXTypeInstance> VXSprite::createDodForContext(VXContext* context) {
    const double hw = inputWidth->doubleValue() / 2, hh = inputHeight->doubleValue() / 2;
    if (!VXVisualPlatformContext(context)) return nullptr;
    // A sprite without area has an empty domain, which differs from the null returned when there
    // is no OpenGL context; execute draws neither.
    if (hw <= 0 || hh <= 0) return VXDodCreateNull();
    VXMatrix transform;
    // Must match the transformation and corners execute draws with, or visible sprites could be
    // skipped. Width 2 and height 1 give corners at ±1 and ±0.5 around the origin, moved by this
    // matrix.
    VXGLMakeTransformationMatrix(&transform, inputRX->doubleValue(), inputRY->doubleValue(), inputRZ->doubleValue(),
                                 inputX->doubleValue(), inputY->doubleValue(), inputZ->doubleValue());
    const double corners[12] = {-hw, -hh, 0, hw, -hh, 0, hw, hh, 0, -hw, hh, 0};
    return VXVisualProjectedDod(context, transform, corners, 4);
}

bool VXSprite::execute(VXContext* context, double, const KsDictionary&) {
    auto* gl = context && context == setupContext_ ? setupGL_ : ksCast<VXOpenGLContext>(context);
    const float hw = float(inputWidth->doubleValue() * 0.5), hh = float(inputHeight->doubleValue() * 0.5);
    // VXVisualPlatformContext, with the cast above.
    ZGLContextObj platform = gl && gl->openGLContext() ? gl->openGLContext()->ZGLContext() : nullptr;
    if (!platform) return false;
    // The edge fades only through blending, so with blending left unchanged the plain quad is
    // drawn. If no mask can be made, borderMask_ stays null and the plain quad is drawn as well.
    if (!antialiasing_ || inputBlending->indexValue() == kVXRenderStateUnchanged)
        borderMask_ = nullptr;
    else if (!borderMask_)
        borderMask_ = borderMaskForManager(gl->imageManager(), this);

    // A context is current only on the thread that holds it (as the renderer does for the whole
    // frame): a nested lock would change nothing then.
    VXVisualGLLock lock(ZGLGetCurrentContext() == platform ? nullptr : platform);
    // Placed after the lock because deleting names needs a current context of their share group.
    if (gPendingCount.load(std::memory_order_acquire) != 0) deletePendingTextures(gl->openGLContext());
    // The domain is found under the model-view matrix of the context, without the sprite's own
    // transformation: when no evaluation found it (a consumer before it made the dirty area
    // infinite), it is made here, before that transformation is applied.
    bool visible = true;
    // With the scissor test on, the domain is not consulted. Otherwise a missing or null domain,
    // or one outside the bounds, ends the run as a success with nothing drawn, before the matrix
    // push below.
    if (!gl->scissorTest()) {
        DyRect area;
        VXTypeInstance* d = dod(&area);
        visible = d && !VXDodIsNull(d) && detail::DyRectIntersectsRectInline(area, gl->fullBounds());
    }
    // Nothing below reads the context's record of the model-view matrix, so the sprite's own
    // transformation goes to OpenGL alone and the record is left as it is.
    if (!visible) return true;
    VXMatrix transform;
    VXGLMakeTransformationMatrix(&transform, inputRX->doubleValue(), inputRY->doubleValue(), inputRZ->doubleValue(),
                                 inputX->doubleValue(), inputY->doubleValue(), inputZ->doubleValue());
    // Push and pop act on the stack of the current matrix mode, so the mode is set first and must
    // stay the same until glPopMatrix.
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glMultMatrixd(transform.m);
    glNormal3f(0, 0, 1);
    const bool mask = inputMask->imageValue() != nullptr;
    if (!borderMask_) {
        // Immediate vertices leave the client arrays (enables and pointers) as they were.
        const GLfloat x[4] = {-hw, -hw, hw, hw}, y[4] = {hh, -hh, hh, -hh};
        glBegin(GL_TRIANGLE_STRIP);
        for (int k = 0; k < 4; ++k) {
            if (mask) {
                glMultiTexCoord2f(GL_TEXTURE0, kTexCoords[2 * k], kTexCoords[2 * k + 1]);
                glMultiTexCoord2f(GL_TEXTURE1, kTexCoords[2 * k], kTexCoords[2 * k + 1]);
            } else {
                glTexCoord2f(kTexCoords[2 * k], kTexCoords[2 * k + 1]);
            }
            glVertex2f(x[k], y[k]);
        }
        glEnd();
    } else {
        drawAntialiased(hw, hh, mask);
    }
    glPopMatrix();
    return true;
}

// Must run after the sprite's transformation is in the OpenGL matrix and with its context current,
// as it reads the matrices back to measure the sprite on screen.
void VXSprite::drawAntialiased(float hw, float hh, bool) {
    VXMatrix modelView, projection;
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelView.m);
    glGetDoublev(GL_PROJECTION_MATRIX, projection.m);
    glGetIntegerv(GL_VIEWPORT, viewport);
    const double dx = 0.06 * 2 * hw, dy = 0.06 * 2 * hh;
    // Corners: bottom-left, bottom-right, top-right, top-left.
    const double sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
    double fx[4], fy[4];
    for (int k = 0; k < 4; ++k) {
        const double cx = sx[k] * hw, cy = sy[k] * hh;
        // For each corner, p lies 6% of the width and height inside; r and q are p moved out to
        // the vertical and the horizontal edge. The distances p–r and p–q are thus the screen
        // lengths of 6% of each side near that corner.
        const double px = cx - sx[k] * dx, py = cy - sy[k] * dy;
        double p[3] = {}, r[3] = {}, q[3] = {};
        const bool ok = VXMatrix_Project(&modelView, &projection, viewport, px, py, 0, &p[0], &p[1], &p[2]) &&
                        VXMatrix_Project(&modelView, &projection, viewport, cx, py, 0, &r[0], &r[1], &r[2]) &&
                        VXMatrix_Project(&modelView, &projection, viewport, px, cy, 0, &q[0], &q[1], &q[2]);
        const double pr = ok ? std::hypot(p[0] - r[0], p[1] - r[1]) : 0;
        const double pq = ok ? std::hypot(p[0] - q[0], p[1] - q[1]) : 0;
        const double ax = pr > 0 ? 6 / pr : 0, ay = pq > 0 ? 6 / pq : 0;
        // The share of the side that covers 6 pixels. A side 200 pixels wide gives pr = 12, ax =
        // 0.5 and fx = 0.03, and 3% of 200 is 6. The 6/100 must equal the 0.06 above. Below 12
        // pixels the cap of 0.5 makes the bands meet in the middle; a failed projection gives no
        // band.
        fx[k] = std::min(ax * 6 / 100, 0.5);
        fy[k] = std::min(ay * 6 / 100, 0.5);
    }
    // Each outer band spans half of the mask, and the centre cell stays at its middle, where the
    // mask is full, so the fade does not stretch with the sprite.
    const double border[4] = {0, 0.5, 0.5, 1};
    // Inner grid points take the band width of their nearest corner, so the band can narrow along
    // a tilted side: u(1, 1) is fx[0] and u(2, 2) is 1 - fx[2].
    auto u = [&](int i, int j) {
        if (i == 0) return 0.0;
        if (i == 3) return 1.0;
        const bool lower = j < 2;
        return i == 1 ? fx[lower ? 0 : 3] : 1 - fx[lower ? 1 : 2];
    };
    auto v = [&](int i, int j) {
        if (j == 0) return 0.0;
        if (j == 3) return 1.0;
        const bool left = i < 2;
        return j == 1 ? fy[left ? 0 : 1] : 1 - fy[left ? 3 : 2];
    };
    auto vertex = [&](int i, int j) {
        const double tu = u(i, j), tv = v(i, j);
        glMultiTexCoord2d(GL_TEXTURE0, tu, tv);
        glMultiTexCoord2d(GL_TEXTURE1, tu, tv);
        glMultiTexCoord2d(GL_TEXTURE2, border[i], border[j]);
        // The position comes from the same coordinates as the image, so uneven bands do not
        // distort it: 0 maps to -hw, 0.5 to 0 and 1 to hw.
        glVertex2d((2 * tu - 1) * hw, (2 * tv - 1) * hh);
    };
    ZGLContextObj platform = ZGLGetCurrentContext();
    // Filled by the bind and handed back to the unbind, so the two calls must stay paired around
    // the drawing.
    VXImageTextureBuffer::SavedState saved;
    borderMask_->bindTextureToZGLContext(platform, GL_TEXTURE2, true, nullptr, &saved);
    glBegin(GL_TRIANGLE_STRIP);
    // One strip covers the three rows by going right, left and right again. Each turn repeats a
    // vertex, such as (3, 1), which yields only triangles without area.
    for (int i = 0; i < 4; ++i) vertex(i, 0), vertex(i, 1);
    for (int i = 3; i >= 0; --i) vertex(i, 1), vertex(i, 2);
    for (int i = 0; i < 4; ++i) vertex(i, 2), vertex(i, 3);
    glEnd();
    borderMask_->unbindTextureFromZGLContext(platform, GL_TEXTURE2, &saved);
}
