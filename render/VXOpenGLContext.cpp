/*
 * Draws a patch through an OpenGL context that shares with an image manager's. A frame reads the
 * viewport, runs the patch and then draws the output image, if one is asked for; the push and pop
 * hooks for render states set matrices and scissor box and later put back what they found. GL
 * calls are made under a Locked guard, and glWorkContext decides whether the hooks do any GL work.
 * Live contexts are listed under the node manager's lock, and the multi-threaded flag is derived
 * from that list.
 */
#include "render/VXOpenGLContext.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePort.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXProvider_Filtrum.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Fm/FmContext.h"
#include "platform/Ks/core/KsException.h"
#include "platform/ZGL/ZGL.h"
#include "render/VXExecutionPrivate.h"
#include "render/VXProcessor.h"
#include "render/VXRenderingManager.h"
#include "render/VXZGLContext.h"
#include "runtime/VXCompositionRepository.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRenderingInfo.h"

KS_DEFINE_CLASS(VXOpenGLContext, VXGraphicsContext, nullptr)
KS_DEFINE_CLASS(VXOpenGLRenderState, VXGraphicsRenderState, ksFactory<VXOpenGLRenderState>())

VXOpenGLRenderState::VXOpenGLRenderState() = default;
VXOpenGLRenderState::~VXOpenGLRenderState() = default;

namespace {

// Bits of flags_: one for scissor testing and two for erasing, of which setEraseBackground leaves
// one set at most.
constexpr uint64_t kScissorFlag = 1;
constexpr uint64_t kEraseMode1 = 2;
constexpr uint64_t kEraseMode2 = 4;
// How long a frame waits at most for the one before it to be drawn; only a hung renderer takes
// this long.
constexpr GLuint64 kFrameWaitNanoseconds = 5'000'000'000;

// Locks the context for a scope, so that early returns and exceptions unlock it too. A null
// context is accepted and does nothing, which lets callers pass glWorkContext() untested. Guards
// nest: renderPatch holds one while the code it runs takes its own.
class Locked {
public:
    explicit Locked(ZGLContextObj c) : c_(c) {
        if (c_) ZGLLockContext(c_);
    }
    ~Locked() {
        if (c_) ZGLUnlockContext(c_);
    }
    // A copy would unlock the same context a second time.
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    ZGLContextObj c_;
};

// A host that renders faster than the rasteriser draws would otherwise queue frame after frame in
// it, each with its commands and their data: the memory grows with how far the host gets ahead.
// Each frame waits for the one before it (`frameInFlight`, the fence set after it), so that the
// rasteriser still draws one frame while the next is evaluated.
void waitForFrameBefore(ZGLContextObj c, void*& frameInFlight) {
    if (!c) return;
    Locked lock(c);
    // The first frame finds no fence and goes straight on; after that, frame n waits for the fence
    // of frame n - 1 and replaces it with its own.
    if (frameInFlight) {
        auto before = static_cast<GLsync>(frameInFlight);
        // The flush bit submits the fence first; left in the queue, it might not be signalled and
        // the wait would run to its limit. The result is not looked at: after five seconds the
        // frame goes on regardless.
        glClientWaitSync(before, GL_SYNC_FLUSH_COMMANDS_BIT, kFrameWaitNanoseconds);
        glDeleteSync(before);
    }
    frameInFlight = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

const char* glErrorString(GLenum error) {
    switch (error) {
        case GL_INVALID_ENUM: return "invalid enumerant";
        case GL_INVALID_VALUE: return "invalid value";
        case GL_INVALID_OPERATION: return "invalid operation";
        case GL_STACK_OVERFLOW: return "stack overflow";
        case GL_STACK_UNDERFLOW: return "stack underflow";
        case GL_OUT_OF_MEMORY: return "out of memory";
        case GL_INVALID_FRAMEBUFFER_OPERATION: return "invalid framebuffer operation";
        default: return "unknown error";
    }
}

// The live OpenGL contexts, for the multi-threaded test (guarded by the node manager's lock).
std::vector<VXOpenGLContext*>& liveContexts() {
    // Plain pointers that own nothing: finishInitialization adds a context and the destructor
    // takes it out.
    static std::vector<VXOpenGLContext*> list;
    return list;
}
// Written under the node manager's lock but atomic, because isMultiThreaded reads it without that
// lock.
std::atomic<bool> gMultiThreaded{false};

// The bit in a patch's rendering info that makes renderBackground and renderPatch wait in
// glFinish.
VXRenderingFlag profilingFlag() { return kVXRenderingFlagCounters; }

}  // namespace

// ---- construction ----

VXOpenGLContext::VXOpenGLContext(VXImageManager* manager, VXZGLContext* context, const KsDictionary* options)
    : VXGraphicsContext(manager, options) {
    // Textures made by the manager are drawn through this context, so the two have to share; a
    // null context fails the test as well. Nothing is tested without a manager or when the manager
    // has no OpenGL context.
    if (manager && manager->openGLContext() && (!context || !context->isSharedWithContext(manager->openGLContext())))
        GFThrowException(this, "initWithImageManager:openGLContext:options:", KsGenericException,
                         "Argument \"%s\" does not verify \"%s\"", "context",
                         "[context isSharedWithContext:[manager openGLContext]]");
    glContext_ = Ref<VXZGLContext>(context);
    setColorSpace(VXGetIndexedColorSpace(7));
    finishInitialization();
}

// Last step of construction. The main thread option has to be read before the context enters the
// live list, because updateMultiThreaded looks at it there.
void VXOpenGLContext::finishInitialization() {
    fieldOfView_ = 60.0f;
    // There is no older platform release to stay compatible with: matrices are not reset.
    resetMatrices_ = false;
    if (std::optional<bool> f = options().findBool("openGLContext.flippedRendering")) flipped_ = *f;
    if (std::optional<bool> m = options().findBool("openGLContext.mainThreadRendering")) mainThread_ = *m;
    // updateMultiThreaded takes this lock again while it is held here, so the lock has to be
    // recursive.
    GFNodeManager::lock();
    liveContexts().push_back(this);
    updateMultiThreaded();
    GFNodeManager::unlock();
}

// The display list and the fence belong to OpenGL and are deleted with the context locked, before
// glContext_ goes with the members. The flag is then computed anew, since the pair that made it
// true may be gone.
VXOpenGLContext::~VXOpenGLContext() {
    if (glContext_ && glContext_->ZGLContext() && ((background_ && background_->displayList) || frameInFlight_)) {
        Locked lock(glContext_->ZGLContext());
        if (background_ && background_->displayList) glDeleteLists(background_->displayList, 1);
        if (frameInFlight_) glDeleteSync(static_cast<GLsync>(frameInFlight_));
    }
    GFNodeManager::lock();
    auto& list = liveContexts();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    updateMultiThreaded();
    GFNodeManager::unlock();
}

// Builds a root context, an image manager over it and the context to draw into; a step that fails
// returns null. Options are split by prefix: the root gets those under "zglContext.", the manager
// those under "imageManager.", and the new context the full set.
Ref<VXOpenGLContext> VXOpenGLContext::makeWithOptions(const KsDictionary* options,
                                                      const ZGLPixelFormatAttribute* attributes,
                                                      bool useManagerContext) {
    if (options && options->empty()) options = nullptr;
    std::optional<KsDictionary> zgl = VXTrimOptionsToDomain(options, "zglContext.");
    Ref<VXZGLContext> root = VXZGLContext::createUniqueContextWithOptions(zgl ? &*zgl : nullptr);
    if (!root) return nullptr;
    std::optional<KsDictionary> im = VXTrimOptionsToDomain(options, "imageManager.");
    Ref<VXImageManager> manager = VXCreateUniqueImageManager(root.get(), im ? &*im : nullptr);
    if (!manager || !manager->openGLContext()) return nullptr;
    Ref<VXZGLContext> wrapper;
    // Draws into the manager's own context or into a new minimal one sharing with it; the
    // attributes matter for the second case alone.
    if (useManagerContext)
        wrapper = Ref<VXZGLContext>(manager->openGLContext());
    else
        wrapper = manager->openGLContext()->createMinimalSharedContextWithAdditionalAttributes(attributes, false);
    if (!wrapper) return nullptr;
    Ref<VXOpenGLContext> context = makeRef<VXOpenGLContext>(manager.get(), wrapper.get(), options);
    // With the manager's own context glWorkContext returns null, so the GL part of pushing and
    // popping render states is skipped.
    context->ignoredContext_ = useManagerContext;
    if (GFDebuggingLevel() & 2)
        GFLog("Creating shared %@ for %@ with options:\n%@", context->description(), manager->description(),
              options ? KsValue(*options).description() : std::string("(null)"));
    return context;
}

// The image manager is built over the root of the given context, not over the context itself; the
// constructor then tests that they share.
Ref<VXOpenGLContext> VXOpenGLContext::makeWithOpenGLContext(VXZGLContext* context, const KsDictionary* options) {
    if (!context)
        GFThrowException(staticClass(), "initWithOpenGLContext:options:", KsGenericException,
                         "Argument \"%s\" cannot be null", "context");
    std::optional<KsDictionary> im = VXTrimOptionsToDomain(options, "imageManager.");
    Ref<VXImageManager> manager = VXCreateUniqueImageManager(context->rootContext(), im ? &*im : nullptr);
    if (!manager) return nullptr;
    return makeRef<VXOpenGLContext>(manager.get(), context, options);
}

// Wraps a bare context with its pixel format and goes on in makeWithOpenGLContext, which picks the
// manager's options from the same dictionary.
Ref<VXOpenGLContext> VXOpenGLContext::makeWithZGLContext(ZGLContextObj context, ZGLPixelFormatObj format,
                                                         const KsDictionary* options) {
    if (!context)
        GFThrowException(staticClass(), "initWithZGLContext:pixelFormat:options:", KsGenericException,
                         "Argument \"%s\" cannot be null", "context");
    if (!format)
        GFThrowException(staticClass(), "initWithZGLContext:pixelFormat:options:", KsGenericException,
                         "Argument \"%s\" cannot be null", "format");
    std::optional<KsDictionary> zgl = VXTrimOptionsToDomain(options, "zglContext.");
    Ref<VXZGLContext> wrapper = VXZGLContext::makeWithZGLContext(context, format, zgl ? &*zgl : nullptr);
    if (!wrapper) return nullptr;
    return makeWithOpenGLContext(wrapper.get(), options);
}

// The push and pop hooks cast the state to this class to reach the fields in which they save GL
// values.
KsClass* VXOpenGLContext::renderStateClass() const { return VXOpenGLRenderState::staticClass(); }
Ref<DyColorSpace> VXOpenGLContext::defaultColorSpace() const { return Ref<DyColorSpace>(VXGetIndexedColorSpace(7)); }

bool VXOpenGLContext::isMultiThreaded() { return gMultiThreaded.load(); }

// Multi-threaded means that two live contexts use the same image manager and at least one of them
// is not bound to the main thread. If A is bound and B is not, both over one manager, the flag is
// on; once B is destroyed it goes off. Contexts without a manager do not count.
void VXOpenGLContext::updateMultiThreaded() {
    GFNodeManager::lock();
    bool multi = false;
    const auto& list = liveContexts();
    for (size_t i = 0; i < list.size() && !multi; ++i)
        for (size_t j = 0; j < list.size() && !multi; ++j)
            if (i != j && list[i]->imageManager() && list[i]->imageManager() == list[j]->imageManager() &&
                (!list[i]->mainThread_ || !list[j]->mainThread_))
                multi = true;
    // exchange yields the value before, so a real change is told from a repeat and only the change
    // is logged.
    const bool changed = gMultiThreaded.exchange(multi) != multi;
    GFNodeManager::unlock();
    if (changed && (GFDebuggingLevel() & 2))
        GFLog("VXOpenGLContext is now %s", multi ? "<MULTI-THREADED>" : "<SINGLE-THREADED>");
}

// Null when the manager's own context is used or when invalidate has dropped the context; the
// render state hooks then skip their GL work. clearGLContext and drawOutput use glContext_
// directly and so also draw into the manager's context.
ZGLContextObj VXOpenGLContext::glWorkContext() const {
    return ignoredContext_ || !glContext_ ? nullptr : glContext_->ZGLContext();
}

// ---- settings ----

void VXOpenGLContext::setOpenGLContext(VXZGLContext* context) {
    // The new context has to share with the present one, so that textures made so far can still be
    // drawn.
    if (!context || !context->isSharedWithContext(glContext_.get()))
        GFThrowException(this, "setOpenGLContext:", KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                         "context", "[context isSharedWithContext:_glContext]");
    // Setting the present context again changes nothing, not even ignoredContext_.
    if (context == glContext_.get()) return;
    glContext_ = Ref<VXZGLContext>(context);
    ignoredContext_ = false;
}

void VXOpenGLContext::setFlipped(bool flipped) {
    flipped_ = flipped;
    if (GFDebuggingLevel() & 8) GFLog("%@: Setting flipped rendering to %i", description(), int(flipped));
}

void VXOpenGLContext::setResetMatrices(bool reset) {
    resetMatrices_ = reset;
    if (GFDebuggingLevel() & 8) GFLog("%@: Setting reset matrices to %i", description(), int(reset));
}

void VXOpenGLContext::setFieldOfView(float fov) {
    // The negated range test also refuses a NaN, which fails both comparisons. 0 is allowed and
    // selects the orthographic projection in didPushRenderState.
    if (!(fov >= 0.0f && fov <= 180.0f))
        GFThrowException(this, "setFieldOfView:", KsGenericException, "Argument \"%s\" does not verify \"%s\"", "fov",
                         "(fov >= 0.0) && (fov <= 180.0)");
    fieldOfView_ = fov;
    if (GFDebuggingLevel() & 8) GFLog("%@: Setting field of view to %.1f", description(), double(fov));
}

void VXOpenGLContext::setScissorTest(bool on) { flags_ = on ? (flags_ | kScissorFlag) : (flags_ & ~kScissorFlag); }

int32_t VXOpenGLContext::eraseBackground() const {
    if (flags_ & kEraseMode1) return 1;
    if (flags_ & kEraseMode2) return 2;
    return 0;
}

// Clearing both bits first keeps the modes exclusive; a value other than 1 or 2 turns erasing off.
// Mode 1 fills with the plain background colour, mode 2 draws a checkerboard if a square size is
// set.
void VXOpenGLContext::setEraseBackground(int32_t mode) {
    flags_ &= ~(kEraseMode1 | kEraseMode2);
    if (mode == 2) flags_ |= kEraseMode2;
    if (mode == 1) flags_ |= kEraseMode1;
}

// The first call creates the background; until then clearGLContext uses whatever clear colour the
// context has. A null colour keeps the stored one, so size and resize state can change alone.
void VXOpenGLContext::setBackgroundColor(const double rgba[4], uint64_t checkerboardSize, bool inLiveResize) {
    if (!background_) background_.emplace();
    if (rgba) std::copy(rgba, rgba + 4, background_->color);
    background_->checkerboardSize = checkerboardSize;
    background_->inLiveResize = inLiveResize;
}

// Null selects indexed colour space 2, while a new context starts with 7. A space of a model other
// than RGB raises and leaves the present one in place.
void VXOpenGLContext::setColorSpace(DyColorSpace* colorSpace) {
    DyColorSpace* space = colorSpace ? colorSpace : VXGetIndexedColorSpace(2);
    if (DyColorSpaceGetModel(space) != DyColorSpaceModel::RGB)
        GFThrowException(this, "setColorSpace:", KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                         "colorSpace", "DyColorSpaceGetModel(colorSpace) == kDyColorSpaceModelRGB");
    VXGraphicsContext::setColorSpace(space);
}

// The processor's patches for this context are released first, while glContext_ is still set;
// afterwards glWorkContext returns null.
void VXOpenGLContext::invalidate() {
    VXProcessorReleasePatchesForContext(this);
    glContext_ = nullptr;
    VXGraphicsContext::invalidate();
}

// ---- erase and overlay ----

void VXOpenGLContext::clearGLContext() {
    ZGLContextObj c = glContext_ ? glContext_->ZGLContext() : nullptr;
    if (!c) GFThrowException(this, "clearGLContext", KsGenericException, "There is no OpenGL context");
    Locked lock(c);
    // The pattern needs a background with a square size and erase mode 2; otherwise a plain clear
    // is enough and the method ends early.
    const bool checker = background_ && background_->checkerboardSize != 0 && eraseBackground() == 2;
    if (background_) {
        const double* k = background_->color;
        // Under the pattern the buffer starts white, and the background colour is then drawn over
        // every second square.
        if (checker)
            glClearColor(1, 1, 1, GLfloat(k[3]));
        else
            glClearColor(GLfloat(k[0]), GLfloat(k[1]), GLfloat(k[2]), GLfloat(k[3]));
    }
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!checker) {
        // Reading the error also resets it, so one raised by the erase does not reach the checks
        // in willPushRenderState and renderPatch.
        glGetError();
        return;
    }
    Background& b = *background_;
    const double s = double(b.checkerboardSize);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    const double w = vp[2], h = vp[3];
    // One unit per pixel with the origin at the lower left, so the square size is in pixels. Both
    // matrices are pushed and popped, because didPushRenderState has already set them for the
    // patch when it erases.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, w, 0, h, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // Set outside the display list, so a new colour shows without compiling the list again.
    glColor4f(GLfloat(b.color[0]), GLfloat(b.color[1]), GLfloat(b.color[2]), GLfloat(b.color[3]));
    if (b.displayList && b.width == float(w) && b.height == float(h)) {
        glCallList(b.displayList);
    } else {
        if (b.displayList) {
            glDeleteLists(b.displayList, 1);
            b.displayList = 0;
        }
        GLuint list = 0;
        // During a live resize the size keeps changing, so the squares are drawn directly instead
        // of being compiled for one use. The same happens when glGenLists has no name to give and
        // returns 0.
        if (!b.inLiveResize) {
            list = glGenLists(1);
            if (list) glNewList(list, GL_COMPILE);
        }
        glBegin(GL_QUADS);
        // Rows start at 0 and at s in turn and step by 2 * s. With s = 10 and w = 40 the first row
        // has squares at x = 0 and 20, the second at 10 and 30; what reaches past the edge is
        // clipped.
        double rowStart = 0;
        for (double y = 0; y < h; y += s) {
            for (double x = rowStart; x < w; x += 2 * s) {
                glVertex2d(x, y);
                glVertex2d(x + s, y);
                glVertex2d(x + s, y + s);
                glVertex2d(x, y + s);
            }
            rowStart = rowStart == 0 ? s : 0;
        }
        glEnd();
        if (list) {
            glEndList();
            b.displayList = list;
            b.width = float(w);
            b.height = float(h);
            ++listBuilds_;
            // GL_COMPILE records without drawing, so the new list has to be called to show in this
            // frame.
            glCallList(list);
        }
    }
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glGetError();
}

// While the patch is profiled, glFinish makes the erase complete here and not during later
// drawing. glContext_ needs no test at that point: clearGLContext raises when there is none.
void VXOpenGLContext::renderBackground(VXRenderState* state) {
    clearGLContext();
    VXPatch* patch = state ? state->patch() : nullptr;
    VXPatchRenderingInfo* info = patch ? patch->_renderingInfo() : nullptr;
    if (info && (info->flags & profilingFlag())) {
        Locked lock(glContext_->ZGLContext());
        glFinish();
    }
}

// Marks the dirty rectangle in red and outlines the visible region, in the coordinates of the
// pushed matrices. Blending, depth test, colour and line width are read first and set back at the
// end, because drawing that follows may rely on them.
void VXOpenGLContext::_drawDirtyRect(VXRenderState* state) {
    VXPatch* patch = state ? state->patch() : nullptr;
    VXPatchScheduler* manager = patch ? patch->renderingManager() : nullptr;
    ZGLContextObj c = glWorkContext();
    if (!manager || !c) return;
    DyRect d = manager->dirtyRect();
    // An infinite rectangle has no corners to draw; -2 to 2 covers the width of the bounds, which
    // willPushRenderState sets to -1 to 1.
    if (DyRectIsInfinite(d)) d = DyRectMake(-2, -2, 4, 4);
    if (DyRectIsNull(d) || (d.size.width == 0 && d.size.height == 0)) return;
    Locked lock(c);
    const GLboolean blend = glIsEnabled(GL_BLEND), depth = glIsEnabled(GL_DEPTH_TEST);
    if (!blend) glEnable(GL_BLEND);
    if (depth) glDisable(GL_DEPTH_TEST);
    GLint src = 0, dst = 0;
    glGetIntegerv(GL_BLEND_SRC, &src);
    glGetIntegerv(GL_BLEND_DST, &dst);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    GLfloat color[4];
    glGetFloatv(GL_CURRENT_COLOR, color);
    glColor4f(1, 0, 0, 0.2f);
    glBegin(GL_POLYGON);
    glVertex2d(d.origin.x, d.origin.y + d.size.height);
    glVertex2d(d.origin.x, d.origin.y);
    glVertex2d(d.origin.x + d.size.width, d.origin.y);
    glVertex2d(d.origin.x + d.size.width, d.origin.y + d.size.height);
    glEnd();
    const DyRect& r = matrices_.visibleRegion;
    if (!DyRectIsNull(r)) {
        GLfloat lineWidth = 1;
        glGetFloatv(GL_LINE_WIDTH, &lineWidth);
        glLineWidth(1);
        glColor4f(1, 1, 1, 0.25f);
        glBegin(GL_LINE_STRIP);
        glVertex2d(r.origin.x, r.origin.y + r.size.height);
        glVertex2d(r.origin.x, r.origin.y);
        glVertex2d(r.origin.x + r.size.width, r.origin.y);
        glVertex2d(r.origin.x + r.size.width, r.origin.y + r.size.height);
        glVertex2d(r.origin.x, r.origin.y + r.size.height);
        glEnd();
        glLineWidth(lineWidth);
    }
    glColor4fv(color);
    glBlendFunc(GLenum(src), GLenum(dst));
    if (!blend) glDisable(GL_BLEND);
    if (depth) glEnable(GL_DEPTH_TEST);
}

// ---- phases ----

namespace {

// The root's output port drawn into the context: the one for the output-image key, else the
// mesh output; null when there is none. Any other kind of port raises.
VXPort* drawnOutputPort(VXPatch* root, const std::string& key, const VXContext* context, const char* selector,
                        bool inconsistentState) {
    auto* p = ksCast<VXPort>(root->portForKey(key));
    if (!p || !p->isOutput()) p = ksCast<VXPort>(root->portForKey(VXCompositionOutputMeshKey));
    if (!p || !p->isOutput()) return nullptr;
    KsClass* base = p->baseClass();
    if (base != VXImagePort::staticClass() && base != VXMeshPort::staticClass()) {
        // renderPatch asks for the general text, nextExecutionTimeForPatch for the one that names
        // the port.
        if (inconsistentState)
            GFThrowException(context, selector, KsInternalInconsistencyException, "Inconsistent state");
        GFThrowException(context, selector, KsInternalInconsistencyException, "Port \"%@\" has the wrong type",
                         p->description());
    }
    return p;
}

}  // namespace

// Chooses by the kind of output: a mesh, a finite filter image, another finite image, or nothing
// to show. False makes renderPatch fail; a missing port or context counts as success, since there
// is nothing to draw.
bool VXOpenGLContext::drawOutput(VXPatch* patch) {
    VXPort* port = drawnOutputPort(patch, *outputImageKey_, this, "renderPatch:time:arguments:", true);
    if (!port || !glContext_ || !glContext_->ZGLContext()) return true;
    if (port->baseClass() == VXMeshPort::staticClass()) {
        // Meshes are drawn by the mesh helper composition, which comes with the mesh patches.
        if (!port->value().isNull()) {
            patch->_logMessage(KsFormat("%@: Failed drawing mesh output: no mesh renderer", description()));
            return false;
        }
        return true;
    }
    // The port may be a published one: read its value, not its class.
    const KsValue value = port->value();
    auto* image = ksCast<VXImage>(value.getIfObject());
    const bool filterImage = image && image->provider() && image->provider()->sourceRepresentationType() == "FmImage";
    // An infinite image has no extent to fit to the viewport, so it ends up like a missing one.
    if (filterImage && !image->isInfinite()) return drawFilterImage(patch, image);
    if (image && !image->isInfinite()) return drawOutputImage(patch, image);
    // No image: the destination becomes transparent black, the clear colour stays.
    Locked lock(glContext_->ZGLContext());
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    return true;
}

// A filter image is drawn by the wrapper's filter context over the whole viewport.
bool VXOpenGLContext::drawFilterImage(VXPatch* patch, VXImage* image) {
    const char* selector = "renderPatch:time:arguments:";
    Ref<FmImage> fmImage = VXImageFmImageRepresentation(image);
    if (!fmImage) GFThrowException(this, selector, KsInternalInconsistencyException, "Inconsistent state");
    auto* fm = ksCast<FmContext>(glContext_->FmContext());
    if (!fm) GFThrowException(this, selector, KsInternalInconsistencyException, "Inconsistent state");
    ZGLContextObj c = glContext_->ZGLContext();
    GLint viewport[4] = {}, mode = 0;
    {
        Locked lock(c);
        // A filter image that is not a rectangle leaves pixels undrawn, so the target is made
        // transparent first to keep old content from showing.
        if (!fmImage->definition()->isRectangle()) {
            GLfloat clear[4];
            glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
            glClearColor(clear[0], clear[1], clear[2], clear[3]);
        }
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        if (resetMatrices_) glLoadIdentity();
        // On an identity matrix this gives one unit per pixel. Flipping swaps bottom and top: with
        // a viewport 600 high, y = 0 lies at the lower edge normally and at the upper edge when
        // flipped.
        if (flipped_)
            glOrtho(0, viewport[2], viewport[3], 0, -1, 1);
        else
            glOrtho(0, viewport[2], 0, viewport[3], -1, 1);
        // Pushed second and left selected, so the end of the method pops this matrix first and
        // then selects the projection matrix for the other pop.
        if (resetMatrices_) {
            glMatrixMode(GL_MODELVIEW);
            glPushMatrix();
            glLoadIdentity();
        }
    }
    // The filter context belongs to the wrapper and outlives this call, so the two options changed
    // here are read first and set back after drawing.
    KsValue savedSpace = fm->optionForKey(kFmContextOutputColorSpace);
    KsValue savedQuality = fm->optionForKey(kFmContextQuality);
    fm->setOption(colorSpace() ? KsValue(Ref<DyColorSpace>(colorSpace())) : KsValue(), kFmContextOutputColorSpace);
    // Stretches the hint to the range of the option: 0 becomes -1, 0.5 becomes 0 and 1 stays 1.
    fm->setOption(2.0 * qualityHint() - 1.0, kFmContextQuality);
    DyRect destination = DyRectMake(0, 0, viewport[2], viewport[3]);
    constexpr uint32_t kPrecompilation = 2;
    if (patch->renderingFlags() & kPrecompilation)
        fm->compileImage(fmImage.get(), destination, fmImage->extent());
    else
        fm->drawImage(fmImage.get(), destination, fmImage->extent());
    fm->setOption(savedQuality, kFmContextQuality);
    fm->setOption(savedSpace, kFmContextOutputColorSpace);
    Locked lock(c);
    if (resetMatrices_) {
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
    }
    glPopMatrix();
    glMatrixMode(GLenum(mode));
    return true;
}

// Takes the texture the provider holds or makes a new one in the right colour space, then draws it
// over the square from -1 to 1, which is the whole viewport on identity matrices. If no texture
// can be made, the patch logs it and the result is false.
bool VXOpenGLContext::drawOutputImage(VXPatch* patch, VXImage* image) {
    VXZGLContext* wrapper = glContext_.get();
    ZGLContextObj c = wrapper->ZGLContext();
    Ref<VXImageTextureBuffer> texture;
    // A texture the provider already holds is drawn as it is when it suits this context.
    VXImageProvider* provider = image->provider();
    if (provider->sourceRepresentationType() == "VXImageBuffer") {
        auto* held = provider->sourceRepresentation().getIfObject<VXImageTextureBuffer>();
        // A transformation, a texture not valid here or another colour space rules the held
        // texture out, because the drawing below applies neither a transformation nor colour
        // matching.
        if (held && !image->transformation() && held->isValidOnContext(wrapper) &&
            DyColorSpaceEqualToColorSpace(held->colorSpace(), colorSpace()))
            texture = Ref<VXImageTextureBuffer>(held);
    }
    if (!texture) {
        GLint viewport[4] = {};
        {
            Locked lock(c);
            glGetIntegerv(GL_VIEWPORT, viewport);
        }
        Ref<VXImage> drawn(image);
        // Each axis has its own factor: 4000 by 1000 pixels on a viewport of 1000 by 500 are
        // scaled by 0.25 and 0.5. An empty viewport skips this, since its factor would be 0.
        const DyRect b = image->bounds();
        // An image larger than the viewport is scaled down (both axes) before it becomes a texture.
        if ((b.size.width > viewport[2] || b.size.height > viewport[3]) && viewport[2] > 0 && viewport[3] > 0)
            drawn = image->createScaledImage(viewport[2] / b.size.width, viewport[3] / b.size.height);
        DyColorSpace* space = colorSpace();
        // An image that opts out of colour matching gets its provider's own colour space as the
        // target, so its values are not converted.
        if (std::optional<KsValue> off = image->metadataForKey("disableColorMatching"); off && off->boolValue())
            space = provider->colorSpace();
        // A copy, so that the key added next applies to this texture and not to the context's
        // defaults.
        KsDictionary options = imageManagerDefaultOptions() ? *imageManagerDefaultOptions() : KsDictionary();
        options.set("imageManager.imageBuffer.relaxedPixelFormat", KsValue(true));
        if (imageManager() && space)
            texture = drawn->createTextureBufferForManager(imageManager(), wrapper->renderingPixelFormat(), 0,
                                                           DyRectMake(0, 0, 0, 0), space, &options);
        if (!texture) {
            patch->_logMessage(
                KsFormat("%@: Failed creating texture from image %@", description(), image->description()));
            return false;
        }
    }
    Locked lock(c);
    GLint mode = 0, envMode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    if (resetMatrices_) glLoadIdentity();
    // The square is symmetric about 0, so mirroring y flips the picture without moving it.
    if (flipped_) glScalef(1, -1, 1);
    if (resetMatrices_) {
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
    }
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
    // GL_REPLACE takes the texels as they are; otherwise the current colour left by earlier
    // drawing could tint the image.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    texture->drawTextureWithContext(wrapper, DyRectMake(-1, -1, 2, 2));
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, envMode);
    if (resetMatrices_) {
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
    }
    glPopMatrix();
    glMatrixMode(GLenum(mode));
    return true;
}

// Works out how an image goes into a texture no larger than maxSize: outBounds receives the
// rectangle, the result is the transformation, or nullopt when none is needed. Empty bounds stand
// for the image's own, and a maxSize of 0 sets no limit.
std::optional<VXAffineTransform> VXOpenGLContext::_providerTransformationForImage(const VXImage* image,
                                                                                  const DyRect& bounds, uint32_t,
                                                                                  uint64_t maxSize, DyRect* outBounds) {
    const char* selector = "_providerTransformationForImage:inBounds:toTextureWithTarget:maxSize:outBounds:";
    if (!image || image->isInfinite())
        GFThrowException(staticClass(), selector, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "image",
                         "image && ![image isInfinite]");
    if (!outBounds)
        GFThrowException(staticClass(), selector, KsGenericException, "Argument \"%s\" cannot be null", "outBounds");
    const DyRect b = DyRectIsEmpty(bounds) ? image->bounds() : bounds;
    double w = b.size.width, h = b.size.height;
    const auto m = double(maxSize);
    if (m > 0 && (w > m || h > m)) {
        // The side that exceeds the limit most sets the factor for both. Bounds of 3000 by 1001
        // with a limit of 2048 give k = 1.46484375 and a texture of 2048 by 683.
        const double k = std::max(w / m, h / m);
        w = std::floor(w / k);
        h = std::floor(h / k);
    }
    const VXAffineTransform* own = image->transformation();
    // Nothing shrinks: the bounds keep their origin, and the image's own transformation, if any,
    // is used unchanged.
    if (w == b.size.width && h == b.size.height) {
        *outBounds = b;
        return own ? std::optional<VXAffineTransform>(*own) : std::nullopt;
    }
    // The image's pixels are mapped by its own transformation first, then the bounds move to the
    // origin and shrink to the texture, so that exactly the bounds fill it.
    VXAffineTransform t = own ? *own : VXAffineTransform::identity();
    if (b.origin.x != 0 || b.origin.y != 0)
        t = VXAffineTransform::concat(t, VXAffineTransform::translation(-b.origin.x, -b.origin.y));
    // The factors come from the rounded size, not from 1 / k, so that rounding leaves no gap at
    // the edge: 1001 rows are scaled by 683 / 1001.
    t = VXAffineTransform::concat(t, VXAffineTransform::scale(w / b.size.width, h / b.size.height));
    *outBounds = DyRectMake(0, 0, w, h);
    return t;
}

// Reads from glContext_ itself, so the viewport is known even when glWorkContext is null. Without
// a context the last values stay.
void VXOpenGLContext::readViewport() {
    ZGLContextObj c = glContext_ ? glContext_->ZGLContext() : nullptr;
    if (!c) return;
    Locked lock(c);
    glGetIntegerv(GL_VIEWPORT, matrices_.viewport);
}

void VXOpenGLContext::reclaim() {
    if (glContext_) glContext_->reclaimResources();
}

bool VXOpenGLContext::startRenderingPatch(VXPatch* patch, const KsDictionary* options) {
    const bool started = VXGraphicsContext::startRenderingPatch(patch, options);
    reclaim();
    return started;
}

// Asks the base when the patch wants to run next, but answers with the present time if the output
// port has changed since the last query.
double VXOpenGLContext::nextExecutionTimeForPatch(VXPatch* patch, double time, const KsDictionary& arguments) {
    reclaim();
    readViewport();
    const uint64_t saved = flags_ & kScissorFlag;
    // Switched off so that states pushed during the query work on the whole frame, not on the
    // dirty region. The bit comes back on return and on an exception alike.
    flags_ &= ~kScissorFlag;
    double next = 0;
    try {
        next = VXGraphicsContext::nextExecutionTimeForPatch(patch, time, arguments);
    } catch (...) {
        flags_ |= saved;
        throw;
    }
    flags_ |= saved;
    if (outputImageKey_ && patch)
        if (VXPort* port =
                drawnOutputPort(patch, *outputImageKey_, this, "nextExecutionTimeForPatch:time:arguments:", false)) {
            // The change is looked up on the root port, which a published port stands for. Storing
            // its timestamp marks the value as seen, so the same value does not ask for a second
            // frame.
            auto* root = static_cast<VXPort*>(port->_rootPort());
            if (root && root->_timestamp() != root->_previousTimestamp()) {
                root->_setPreviousTimestamp(root->_timestamp());
                next = time;
            }
        }
    return next;
}

// Runs one frame: the patch, then the output image unless the patch is a consumer, then the fence
// that paces the next frame. A failure of patch or output returns false before the fence is
// placed.
bool VXOpenGLContext::renderPatch(VXPatch* patch, double time, const KsDictionary& arguments) {
    reclaim();
    readViewport();
    {
        // Held for the whole frame, so that consumers locking it for their drawing do not make it
        // current and release it again (which flushes the rasteriser) one by one.
        Locked frame(glWorkContext());
        if (!VXGraphicsContext::renderPatch(patch, time, arguments)) return false;
    }
    if (outputImageKey_ && !patch->isConsumer()) {
        if (!drawOutput(patch)) return false;
        if (ZGLContextObj c = glWorkContext()) {
            Locked lock(c);
            // An error is logged but does not fail the frame. Reading it also clears it; left
            // pending, it would make the next willPushRenderState refuse its state.
            if (GLenum error = glGetError(); error != GL_NO_ERROR)
                GFLog("OpenGL error 0x%04X (%s) in function \"%s\"", unsigned(error), glErrorString(error),
                      "-[VXOpenGLContext renderPatch:time:arguments:]");
        }
    }
    VXPatchRenderingInfo* info = patch->_renderingInfo();
    if (info && (info->flags & profilingFlag()) && glContext_ && glContext_->ZGLContext()) {
        Locked lock(glContext_->ZGLContext());
        glFinish();
    }
    waitForFrameBefore(glWorkContext(), frameInFlight_);
    reclaim();
    return true;
}

void VXOpenGLContext::pauseRenderingPatch(VXPatch* patch) {
    reclaim();
    VXGraphicsContext::pauseRenderingPatch(patch);
}
void VXOpenGLContext::resumeRenderingPatch(VXPatch* patch) {
    reclaim();
    VXGraphicsContext::resumeRenderingPatch(patch);
}
void VXOpenGLContext::stopRenderingPatch(VXPatch* patch) {
    reclaim();
    VXGraphicsContext::stopRenderingPatch(patch);
}

// ---- render states ----

namespace {
// Textures made for another colour space, quality or GPU: every OpenGL image port of the state's
// patches drops its own. Patches with a render state of their own are cleared but not entered.
void clearImagePortTextures(VXPatch* patch, VXRenderState* state) {
    for (GFPort* port : patch->inputPorts())
        if (auto* image = dynamic_cast<VXOpenGLImagePort*>(port)) image->_clearTexture();
    if (patch->_renderState() != state || !patch->allowsSubpatches()) return;
    patch->enumerateNodesWithOptions(0, [&](GFNode* node, size_t, bool*) {
        if (auto* sub = ksCast<VXPatch>(node)) clearImagePortTextures(sub, state);
    });
}
}  // namespace

// Prepares a push: refuses on a pending GL error, brings frame and bounds in line with the
// viewport and saves the settings that didPopRenderState puts back.
bool VXOpenGLContext::willPushRenderState(VXRenderState* state) {
    ZGLContextObj c = glWorkContext();
    if (c) {
        Locked lock(c);
        const GLenum error = glGetError();
        if (error != GL_NO_ERROR) {
            GFLog("OpenGL error 0x%04X (%s) in function \"%s\"", unsigned(error), glErrorString(error),
                  "-[VXOpenGLContext willPushRenderState:]");
            return false;
        }
    }
    if (!VXGraphicsContext::willPushRenderState(state)) return false;
    if (c) {
        GLint vp[4] = {0, 0, 0, 0};
        {
            Locked lock(c);
            glGetIntegerv(GL_VIEWPORT, vp);
        }
        const DyRect viewport = DyRectMake(vp[0], vp[1], vp[2], vp[3]);
        // While the viewport stays the same, frame and bounds are left as they are.
        if (!(viewport == fullFrame_)) {
            setFrame(viewport);
            // The width is set to span 2 units and the height follows the proportions: 800 by 600
            // pixels give -1 to 1 across and -0.75 to 0.75 upwards.
            const double w = cleanFrame_.size.width, h = cleanFrame_.size.height;
            // An empty viewport (a minimised surface) keeps the bounds it had: h / w has no value.
            if (w > 0 && h > 0) setBounds(DyRectMake(-1, -h / w, 2, 2 * h / w));
        }
    }
    if (auto* s = ksCast<VXOpenGLRenderState>(state)) {
        // Changes made to these three settings while the state is pushed end with its pop.
        s->saveFieldOfView = fieldOfView_;
        s->saveFlipped = flipped_;
        s->saveResetMatrices = resetMatrices_;
    }
    return true;
}

// Enters a state: drops textures that no longer fit, tells the state about a new renderer or field
// of view, then saves the GL values it changes and sets its own. Erasing has to wait until
// matrices and scissor are in place, and the base runs last.
void VXOpenGLContext::didPushRenderState(VXRenderState* state) {
    ZGLContextObj c = glWorkContext();
    auto* s = ksCast<VXOpenGLRenderState>(state);
    if (!s)
        GFThrowException(this, "didPushRenderState:", KsGenericException, "Argument \"%s\" cannot be null", "state");
    const int64_t screen = glContext_ ? int64_t(glContext_->virtualScreen()) : 0;
    const DyRect cf = cleanFrame_, ff = fullFrame_, fb = fullBounds_;
    // A negative screen marks a state pushed for the first time. It takes over the present values,
    // so the comparisons below find no change of renderer or field of view.
    if (s->currentVirtualScreen < 0) {
        s->currentFieldOfView = fieldOfView_;
        s->currentVirtualScreen = screen;
        if (GFDebuggingLevel() & 8)
            GFLog("%@: Initializing with OpenGL renderer \"%@\"", description(),
                  glContext_ ? glContext_->rendererName().value_or("") : std::string());
    }
    // Without a colour space stored in the state there is nothing to compare with, and neither
    // colour space nor quality counts as changed.
    const bool colorSpaceChanged = colorSpace() && s->currentColorSpace &&
                                   !DyColorSpaceEqualToColorSpace(colorSpace(), s->currentColorSpace.get());
    const bool qualityChanged = s->currentColorSpace && qualityHint() != s->currentQuality;
    if (screen != s->currentVirtualScreen || colorSpaceChanged || qualityChanged)
        if (VXPatch* patch = s->patch()) clearImagePortTextures(patch, s);
    if (screen != s->currentVirtualScreen) {
        sendRenderState(s, "openGLContext.virtualScreenDidChange", nullptr);
        s->currentVirtualScreen = screen;
        if (GFDebuggingLevel() & 8)
            GFLog("%@: Switching to OpenGL renderer \"%@\"", description(),
                  glContext_ ? glContext_->rendererName().value_or("") : std::string());
    }
    if (!(fieldOfView_ == s->currentFieldOfView)) {
        sendRenderState(s, "openGLContext.fieldOfViewDidChange", nullptr);
        s->currentFieldOfView = fieldOfView_;
    }
    if (c) {
        {
            Locked lock(c);
            GLint mode = 0, face = 0;
            glGetIntegerv(GL_MATRIX_MODE, &mode);
            s->saveMode = mode;
            glMatrixMode(GL_PROJECTION);
            glGetDoublev(GL_PROJECTION_MATRIX, s->saveProjection);
            // Without a reset, the calls below multiply onto the projection already set in the
            // context, which stays in effect.
            if (resetMatrices_) glLoadIdentity();
            glGetIntegerv(GL_FRONT_FACE, &face);
            s->saveFace = face;
            // Mirroring y reverses the winding of polygons, so the front face has to change with
            // it; otherwise culling would drop the wrong sides.
            if (flipped_) {
                glScalef(1, -1, 1);
                glFrontFace(GL_CW);
            } else {
                glFrontFace(GL_CCW);
            }
            // Moves the picture from the centre of the full frame to that of the clean frame.
            // Applied ahead of the projection, the shift counts in the viewport's -1 to 1: a clean
            // centre 40 pixels to the right in a frame 800 wide gives 2 * 40 / 800 = 0.1.
            const double dx = (cf.origin.x + cf.size.width / 2) - (ff.origin.x + ff.size.width / 2);
            const double dy = (cf.origin.y + cf.size.height / 2) - (ff.origin.y + ff.size.height / 2);
            if ((dx != 0 || dy != 0) && ff.size.width > 0 && ff.size.height > 0)
                glTranslatef(GLfloat(2 * dx / ff.size.width), GLfloat(2 * dy / ff.size.height), 0);
            const double f = fieldOfView_;
            if (f > 0) {
                // The angle is the horizontal one. The scene moves back by width / (2 * t), where
                // the plane z = 0 shows exactly the full bounds: at 60 degrees t is about 0.577,
                // so bounds 2 wide are seen from about 1.73 away.
                const double t = std::tan(f * M_PI / 180 * 0.5);
                const double a = fb.size.height > 0 ? fb.size.width / fb.size.height : 1;
                glFrustum(-0.1 * t, 0.1 * t, -0.1 * t / a, 0.1 * t / a, 0.1, 100);
                glTranslatef(0, 0, GLfloat(fb.size.width / (-2 * t)));
            } else {
                glOrtho(fb.origin.x, fb.origin.x + fb.size.width, fb.origin.y, fb.origin.y + fb.size.height, -100, 100);
            }
            VXPatchScheduler* manager = s->patch() ? s->patch()->renderingManager() : nullptr;
            const DyRect dirty = manager ? manager->dirtyRect() : DyRectNull();
            // The whole frame is used when scissoring is off, when no dirty region is known, or
            // when the frame has no width to divide by.
            if (!scissorTest() || DyRectIsNull(dirty) || !(ff.size.width > 0)) {
                matrices_.visibleRegion = fb;
                matrices_.scissorBox[0] = int32_t(ff.origin.x);
                matrices_.scissorBox[1] = int32_t(ff.origin.y);
                matrices_.scissorBox[2] = int32_t(ff.size.width);
                matrices_.scissorBox[3] = int32_t(ff.size.height);
            } else {
                // The region of the frame before is added, so that places which were dirty then
                // are painted again.
                DyRect u = dirty;
                if (auto* rm = dynamic_cast<VXRenderingManager*>(manager))
                    u = DyRectUnion(dirty, rm->previousDirtyRect());
                const DyRect r = DyRectIntersection(u, fb);
                // Pixels per unit for bounds 2 wide, used for both axes: 400 for a frame of 800 by
                // 600. With bounds starting at (-1, -0.75), a region at (-0.5, -0.25) of 0.5 by
                // 0.5 becomes a box at (200, 200) of 200 by 200.
                const double k = 0.5 * ff.size.width;
                DyRect box =
                    DyRectMake(std::max(ff.origin.x + (r.origin.x - fb.origin.x) * k, ff.origin.x),
                               std::max(ff.origin.y + (r.origin.y - fb.origin.y) * k, ff.origin.y),
                               std::min(r.size.width * k, ff.size.width), std::min(r.size.height * k, ff.size.height));
                box = DyRectIntegral(box);
                matrices_.scissorBox[0] = int32_t(box.origin.x);
                matrices_.scissorBox[1] = int32_t(box.origin.y);
                matrices_.scissorBox[2] = int32_t(box.size.width);
                matrices_.scissorBox[3] = int32_t(box.size.height);
                // Worked back from the box in whole pixels, so it matches what can really be
                // drawn; the example gives (-0.5, -0.25) and 0.5 by 0.5 again.
                matrices_.visibleRegion =
                    DyRectMake(2 * (box.origin.x - ff.origin.x) / ff.size.width + fb.origin.x,
                               2 * (box.origin.y - ff.origin.y) / ff.size.width + fb.origin.y,
                               2 * box.size.width / ff.size.width, 2 * box.size.height / ff.size.width);
            }
            // The old box is read only with scissoring on, the one case in which didPopRenderState
            // looks at it.
            s->saveScissorEnabled = glIsEnabled(GL_SCISSOR_TEST);
            if (!scissorTest()) {
                if (s->saveScissorEnabled) glDisable(GL_SCISSOR_TEST);
            } else {
                if (!s->saveScissorEnabled) glEnable(GL_SCISSOR_TEST);
                glGetIntegerv(GL_SCISSOR_BOX, s->saveScissorFrame);
                if (!std::equal(s->saveScissorFrame, s->saveScissorFrame + 4, matrices_.scissorBox))
                    glScissor(matrices_.scissorBox[0], matrices_.scissorBox[1], matrices_.scissorBox[2],
                              matrices_.scissorBox[3]);
            }
            glMatrixMode(GL_MODELVIEW);
            glGetDoublev(GL_MODELVIEW_MATRIX, s->saveModelView);
            if (resetMatrices_) glLoadIdentity();
            glGetDoublev(GL_PROJECTION_MATRIX, matrices_.projection);
            glGetDoublev(GL_MODELVIEW_MATRIX, matrices_.modelView);
        }
        // Comes after the scissor setup because glClear honours the scissor: with it on, just the
        // box is erased.
        if (eraseBackground() != 0) renderBackground(s);
    }
    VXGraphicsContext::didPushRenderState(state);
}

// Stores the geometry in the state before didPopRenderState puts the earlier values back.
void VXOpenGLContext::willPopRenderState(VXRenderState* state) {
    auto* s = ksCast<VXGraphicsRenderState>(state);
    if (!s)
        GFThrowException(this, "willPopRenderState:", KsGenericException, "Argument \"%s\" cannot be null", "state");
    saveGeometry(s);
}

// Undoes didPushRenderState from the values saved in the state. The matrix mode goes last, because
// loading the two matrices has to select each of them first.
void VXOpenGLContext::didPopRenderState(VXRenderState* state) {
    auto* s = ksCast<VXOpenGLRenderState>(state);
    if (!s) GFThrowException(this, "didPopRenderState:", KsGenericException, "Argument \"%s\" cannot be null", "state");
    if (ZGLContextObj c = glWorkContext()) {
        Locked lock(c);
        // This has to take the same branch as the push did, since the saved box was filled only
        // with scissoring on; the setting must not change between the two calls.
        if (scissorTest()) {
            if (!std::equal(s->saveScissorFrame, s->saveScissorFrame + 4, matrices_.scissorBox))
                glScissor(s->saveScissorFrame[0], s->saveScissorFrame[1], s->saveScissorFrame[2],
                          s->saveScissorFrame[3]);
            if (!s->saveScissorEnabled) glDisable(GL_SCISSOR_TEST);
        } else if (s->saveScissorEnabled) {
            glEnable(GL_SCISSOR_TEST);
        }
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixd(s->saveModelView);
        glFrontFace(GLenum(s->saveFace));
        std::copy(s->saveModelView, s->saveModelView + 16, matrices_.modelView);
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixd(s->saveProjection);
        std::copy(s->saveProjection, s->saveProjection + 16, matrices_.projection);
        glMatrixMode(GLenum(s->saveMode));
    }
    fieldOfView_ = s->saveFieldOfView;
    flipped_ = s->saveFlipped;
    resetMatrices_ = s->saveResetMatrices;
    VXGraphicsContext::didPopRenderState(state);
}

// Reads one GL error from the context that renders the patch, which also clears it, and logs it on
// the patch. A null patch or a rendering context without OpenGL raises instead of returning false.
bool VXPatchCheckForGLError(VXPatch* patch) {
    auto* context = patch ? ksCast<VXOpenGLContext>(patch->renderingContext()) : nullptr;
    ZGLContextObj c = context && context->openGLContext() ? context->openGLContext()->ZGLContext() : nullptr;
    if (!c) GFThrowException(patch, "checkForGLError", KsInternalInconsistencyException, "Inconsistent state");
    GLenum error;
    {
        Locked lock(c);
        error = glGetError();
    }
    if (error == GL_NO_ERROR) return true;
    patch->_logMessage(KsFormat("OpenGL error 0x%04X (%s)", unsigned(error), glErrorString(error)));
    return false;
}
