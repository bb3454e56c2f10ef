/*
 * Renders the subpatches into a texture and publishes it as an image. A frame has two phases that
 * share current_ (the texture buffer) and active_ (its open render context). _executeSubpatches()
 * opens or reuses the buffer and runs the base class's pass; execute() then paints the feedback
 * image, draws the subpatches, closes the buffer and hands it out. Both phases save the host
 * context's view state in a Geometry, redirect the context to the texture and restore it
 * afterwards. With feedback on, the finished buffer becomes previous_, the backdrop of the next
 * frame.
 */
#include "patches/visual/VXRenderInImage.h"

#include <algorithm>
#include <cmath>

#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXPixelFormat.h"
#include "patches/common/VXVisualSupport.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "render/VXOpenGLContext.h"
#include "render/VXZGLContext.h"

VX_REGISTER_PATCH_CLASS(VXRenderInImage)

namespace {

constexpr uint32_t kTexture2D = 0x0DE1;
constexpr uint32_t kTextureRectangle = 0x84F5;

// Other formats are treated by setPixelFormat() as no choice, which means automatic.
bool isKeptFormat(VXPixelFormat* f) {
    return f == VXPixelFormat::pixelFormatRGBA8() || f == VXPixelFormat::pixelFormatRGBA16() ||
           f == VXPixelFormat::pixelFormatRGBAf();
}

// A missing, non-numeric, zero or negative option gives 0, so an absent option can be compared
// directly with a buffer's depth or level count.
uint64_t optionNumber(const KsDictionary& options, const char* key) {
    const KsValue* v = options.find(key);
    return v && v->isNumeric() && v->doubleValue() > 0 ? uint64_t(v->doubleValue()) : 0;
}

}  // namespace

// The context's view state that both phases replace and put back.
struct VXRenderInImage::Geometry {
    VXGLMatrices matrices;
    // Holds a reference, as redirect() replaces the context's own.
    Ref<VXZGLContext> glContext;
    bool flipped = false, resetMatrices = false;
    Ref<DyColorSpace> colorSpace;
    DyRect cleanAperture{}, frame{}, bounds{};
    DySize pixelAspectRatio{1, 1};
    bool scissor = false;
    int32_t erase = 0;

    explicit Geometry(VXOpenGLContext* c)
        : matrices(c->matrices()),
          glContext(c->openGLContext()),
          flipped(c->isFlipped()),
          resetMatrices(c->resetMatrices()),
          colorSpace(c->colorSpace()),
          cleanAperture(c->cleanAperture()),
          frame(c->frame()),
          bounds(c->bounds()),
          pixelAspectRatio(c->pixelAspectRatio()),
          scissor(c->scissorTest()),
          erase(c->eraseBackground()) {}

    // Points the context at the texture's render context with a frame of its size.
    static void redirect(VXOpenGLContext* c, VXZGLContext* active, uint64_t w, uint64_t h, DyColorSpace* working,
                         bool colorCorrection) {
        c->setOpenGLContext(active);
        c->setFlipped(true);
        c->setResetMatrices(true);
        if (!colorCorrection) c->setColorSpace(working);
        c->setCleanAperture(DyRect{});
        c->setPixelAspectRatio(DySize{1, 1});
        c->setFrame(DyRectMake(0, 0, double(w), double(h)));
        const DyRect f = c->frame();
        // The bounds are 2 wide and keep the frame's proportions: a 640 x 480 texture gives a
        // ratio of 0.75 and bounds from (-1, -0.75) with size 2 x 1.5. An empty width falls back
        // to a square.
        const double ratio = f.size.width > 0 ? f.size.height / f.size.width : 1;
        c->setBounds(DyRectMake(-1, -ratio, 2, 2 * ratio));
    }
    // The flag is true only for execute(), the one phase that changes scissor and erase. The
    // matrices are not put back here; the callers do that last, after unsetRenderStates().
    void restore(VXOpenGLContext* c, bool withScissorAndErase) const {
        c->setFrame(frame);
        c->setBounds(bounds);
        if (withScissorAndErase) {
            c->setEraseBackground(erase);
            c->setScissorTest(scissor);
        }
        c->setPixelAspectRatio(pixelAspectRatio);
        c->setCleanAperture(cleanAperture);
        c->setColorSpace(colorSpace.get());
        c->setResetMatrices(resetMatrices);
        c->setFlipped(flipped);
        c->setOpenGLContext(glContext.get());
    }
};

void VXRenderInImage::defineProperties() {
    // The static initialiser runs once, so the property is registered a single time however many
    // patches are created.
    static const bool defined = [] {
        KsProperties<VXRenderInImage>(VXRenderInImage::staticClass())
            .add(
                "colorCorrection", [](const VXRenderInImage& p) { return KsValue(p.colorCorrection()); },
                [](VXRenderInImage& p, const KsValue& v) { p.setColorCorrection(v.boolValue()); });
        return true;
    }();
    (void)defined;
}

bool VXRenderInImage::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputRender->setBooleanValue(true);
    // Index 0 selects the rectangle target and 1 the 2D target, as sizes() reads it.
    inputTarget->setMaxIndexValue(1);
    return true;
}

void VXRenderInImage::setPixelFormat(VXPixelFormat* format) {
    if (!isKeptFormat(format)) format = nullptr;
    if (format == format_) return;
    format_ = format;
    stateUpdated();
    // Clearing renderFormat_ makes the next _executeSubpatches() choose again. Outside rendering
    // this is not needed, because setup() chooses in any case.
    if (isRendering()) {
        renderFormat_ = nullptr;
        setNeedsExecution();
    }
}

// A buffer that is already open is not touched here. The next _executeSubpatches() finds that its
// depth no longer matches the options and replaces it.
void VXRenderInImage::setNoDepthBuffer(bool on) {
    if (on == noDepthBuffer_) return;
    noDepthBuffer_ = on;
    stateUpdated();
}

void VXRenderInImage::setNoFeedback(bool on) {
    if (on == noFeedback_) return;
    noFeedback_ = on;
    stateUpdated();
    // Dropped on a change either way, so feedback that is switched on again starts from a cleared
    // texture and not from an old frame.
    if (isRendering()) previous_ = nullptr;
}

void VXRenderInImage::setColorCorrection(bool on) {
    if (on == colorCorrection_) return;
    colorCorrection_ = on;
    if (isRendering()) setNeedsExecution();
}

// Turns the chosen format into the one really rendered. RGBA8 is rendered as BGRA8, an unsupported
// choice falls back to BGRA8 with a log message, and no choice takes the context's own rendering
// format. format_ stays as chosen, so state() still saves the user's selection after a fallback.
void VXRenderInImage::updateRenderFormat(VXZGLContext* context) {
    if (format_ == VXPixelFormat::pixelFormatRGBA8()) {
        renderFormat_ = VXPixelFormat::pixelFormatBGRA8();
    } else if (format_) {
        if (context && format_->isSupportedOnContext(context)) {
            renderFormat_ = format_;
        } else {
            logMessage("Selected format \"%@\" is not supported by current OpenGL context", format_->name());
            renderFormat_ = VXPixelFormat::pixelFormatBGRA8();
        }
    } else {
        VXPixelFormat* automatic = context ? context->renderingPixelFormat() : nullptr;
        renderFormat_ = automatic ? automatic : VXPixelFormat::pixelFormatBGRA8();
    }
}

bool VXRenderInImage::setup(VXContext* context) {
    auto* gl = ksCast<VXOpenGLContext>(context);
    if (!gl || !gl->openGLContext()) return false;
    updateRenderFormat(gl->openGLContext());
    GLint maxSize = 0;
    if (ZGLContextObj platform = gl->openGLContext()->ZGLContext()) {
        VXVisualGLLock lock(platform);
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    }
    // The clamp keeps a negative value from becoming a huge unsigned one; without a platform
    // context the maximum is 0.
    inputWidth->setMaxIndexValue(uint64_t(std::max(maxSize, 0)));
    inputHeight->setMaxIndexValue(uint64_t(std::max(maxSize, 0)));
    return true;
}

void VXRenderInImage::dropCurrent() {
    // A non-null active_ means beginRenderTexture() succeeded and has not been ended yet, so it is
    // ended before the buffer is released.
    if (current_ && active_) current_->endRenderTexture();
    active_ = nullptr;
    current_ = nullptr;
}

void VXRenderInImage::cleanup(VXContext*) {
    previous_ = nullptr;
    dropCurrent();
}

void VXRenderInImage::receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) {
    // The frame supplies the size when an input is 0, and the colour space and virtual screen are
    // part of the test for reusing an open buffer, so these changes call for a new frame.
    if (name == "graphicsContext.frameDidChange" || name == "openGLContext.virtualScreenDidChange" ||
        name == "graphicsContext.colorspaceDidChange" || name == "graphicsContext.qualityDidChange")
        setNeedsExecution();
    VXPatch::receiveMessage(message, name, attributes);
}

bool VXRenderInImage::sizes(VXOpenGLContext* c, uint32_t* target, uint64_t* width, uint64_t* height) const {
    *target = inputTarget->indexValue() ? kTexture2D : kTextureRectangle;
    *width = inputWidth->indexValue();
    *height = inputHeight->indexValue();
    // A 0 input takes that side from the frame: width 0 and height 300 in a 640 x 480 frame give
    // 640 x 300. The frame is not looked at when both inputs are set. Frame sizes are truncated,
    // so a side below 1 becomes 0 and the result is false.
    if (*width == 0 || *height == 0) {
        const DyRect frame = c->frame();
        if (!(frame.size.width > 0) || !(frame.size.height > 0)) return false;
        if (*width == 0) *width = uint64_t(frame.size.width);
        if (*height == 0) *height = uint64_t(frame.size.height);
    }
    return *width > 0 && *height > 0;
}

bool VXRenderInImage::_executeSubpatches(double time, const KsDictionary& arguments) {
    if (!inputRender->booleanValue()) return true;
    auto* gl = ksCast<VXOpenGLContext>(renderingContext());
    if (!gl) return false;
    uint32_t target = 0;
    uint64_t w = 0, h = 0;
    // No usable size means there is nothing to render, which does not count as a failure.
    if (!sizes(gl, &target, &w, &h)) return true;
    if (!renderFormat_) updateRenderFormat(gl->openGLContext());

    KsDictionary options = gl->imageManagerDefaultOptions().value_or(KsDictionary());
    if (!noDepthBuffer_) options.set("texture.depth", KsValue(int64_t(24)));
    if (inputMipmaps->booleanValue())
        options.set("texture.mipmapping", KsValue(int64_t(std::max(GetMaxMipmapLevel(w), GetMaxMipmapLevel(h)))));
    // The same choice is made in execute(), so both phases work in the same colour space.
    DyColorSpace* working = colorCorrection_ ? gl->colorSpace() : VXGetIndexedColorSpace(8);
    const uint64_t screen = gl->openGLContext()->virtualScreen();

    if (current_) {
        // An open buffer is reused only if everything it was created with still matches. Any
        // difference in depth, mipmap levels, format, target, size, colour space or screen ends
        // it, and a new one is made below.
        const bool keep = current_->_depth() == optionNumber(options, "texture.depth") &&
                          current_->_levels() == optionNumber(options, "texture.mipmapping") &&
                          current_->pixelFormat() == renderFormat_ && current_->target() == target &&
                          current_->pixelsHigh() == h && current_->pixelsWide() == w &&
                          (!active_ || (current_->colorSpace() == working && current_->virtualScreen() == screen));
        if (!keep) dropCurrent();
    }
    // Must be taken before the render texture is opened and the context redirected, since it is
    // what restore() returns to.
    Geometry saved(gl);
    if (!current_) {
        current_ = gl->imageManager()->createTextureBufferWithFormat(renderFormat_, target, w, h, &options);
        if (!current_) return false;
        active_ = current_->beginRenderTexture(true, working, screen);
        if (!active_) {
            current_ = nullptr;
            return false;
        }
        // setRenderStates() does not run on this path, so a true value left from an earlier frame
        // would make unsetRenderStates() switch the scissor test on.
        savedScissor_ = false;
    } else {
        setRenderStates();
    }
    gl->matrices().viewport[0] = gl->matrices().viewport[1] = 0;
    gl->matrices().viewport[2] = int32_t(w);
    gl->matrices().viewport[3] = int32_t(h);
    Geometry::redirect(gl, active_, w, h, working, colorCorrection_);
    bool ok = false;
    if (beginLocalContext()) {
        // With feedback on, execute() paints or clears the texture itself. With it off, execute()
        // does neither, and this is the clear, done in safe mode only.
        if (inSafeMode() && noFeedback_) {
            VXVisualGLLock lock(active_->ZGLContext());
            GLfloat color[4];
            GLdouble depth = 1;
            glGetFloatv(GL_COLOR_CLEAR_VALUE, color);
            glGetDoublev(GL_DEPTH_CLEAR_VALUE, &depth);
            glClearColor(0, 0, 0, 0);
            glClearDepth(1.0);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glClearDepth(depth);
            glClearColor(color[0], color[1], color[2], color[3]);
        }
        ok = VXPatch::_executeSubpatches(time, arguments);
        endLocalContext();
    }
    saved.restore(gl, false);
    // active_ must still be set here, or the call returns at once. The texture stays open on
    // purpose: execute() continues with it.
    unsetRenderStates();
    gl->matrices() = saved.matrices;
    return ok;
}

// Saves framebuffer, viewport and scissor test in members, so calls must be paired with
// unsetRenderStates() and cannot be nested. The scissor test goes off because the host's rectangle
// would cut into the texture.
void VXRenderInImage::setRenderStates() {
    if (!current_ || !active_) return;
    VXVisualGLLock lock(active_->ZGLContext());
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFramebuffer_);
    glGetIntegerv(GL_VIEWPORT, savedViewport_);
    savedScissor_ = glIsEnabled(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, current_->_frameBuffer());
    glViewport(0, 0, GLsizei(current_->pixelsWide()), GLsizei(current_->pixelsHigh()));
    if (savedScissor_) glDisable(GL_SCISSOR_TEST);
}

void VXRenderInImage::unsetRenderStates() {
    if (!current_ || !active_) return;
    VXVisualGLLock lock(active_->ZGLContext());
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(savedFramebuffer_));
    glViewport(savedViewport_[0], savedViewport_[1], savedViewport_[2], savedViewport_[3]);
    if (savedScissor_) glEnable(GL_SCISSOR_TEST);
}

bool VXRenderInImage::executeSubpatches(double time, const KsDictionary& arguments) {
    if (!inputRender->booleanValue()) return true;
    return VXPatch::executeSubpatches(time, arguments);
}

bool VXRenderInImage::execute(VXContext* context, double time, const KsDictionary& arguments) {
    // Without an open buffer from _executeSubpatches() there is nothing to finish. This returns
    // before the output is cleared, so switching rendering off leaves the last image in place.
    if (!inputRender->booleanValue() || !current_ || !active_) return true;
    auto* gl = ksCast<VXOpenGLContext>(context);
    if (!gl) return false;
    // Emptied first, so a frame that fails later does not keep showing the old image.
    outputImage->setImageValue(KsValue());
    uint32_t target = 0;
    uint64_t w = 0, h = 0;
    if (!sizes(gl, &target, &w, &h)) return true;
    // The open buffer's real size replaces the one just computed, as the drawing must fit the
    // texture that exists.
    w = current_->pixelsWide();
    h = current_->pixelsHigh();
    DyColorSpace* working = colorCorrection_ ? gl->colorSpace() : VXGetIndexedColorSpace(8);

    Geometry saved(gl);
    setRenderStates();
    gl->matrices().viewport[0] = gl->matrices().viewport[1] = 0;
    gl->matrices().viewport[2] = int32_t(w);
    gl->matrices().viewport[3] = int32_t(h);
    if (!noFeedback_) {
        VXVisualGLLock lock(active_->ZGLContext());
        if (previous_) {
            GLint mode = 0, env = 0;
            glGetIntegerv(GL_MATRIX_MODE, &mode);
            glMatrixMode(GL_PROJECTION);
            glPushMatrix();
            const bool flipped = current_->isFlipped();
            glLoadIdentity();
            // One unit per pixel, with the vertical axis turned to suit the buffer: a flipped 640
            // x 480 texture uses bottom 480 and top 0.
            glOrtho(0, double(w), flipped ? double(h) : 0, flipped ? 0 : double(h), -1, 1);
            glMatrixMode(GL_MODELVIEW);
            glPushMatrix();
            glLoadIdentity();
            glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
            // Replace mode draws the previous image unchanged, not multiplied by the current
            // colour.
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
            previous_->drawTextureWithContext(active_, DyRectMake(0, 0, double(w), double(h)));
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, env);
            glMatrixMode(GL_MODELVIEW);
            glPopMatrix();
            glMatrixMode(GL_PROJECTION);
            glPopMatrix();
            glMatrixMode(GLenum(mode));
            // The previous image takes the place of a colour clear, but the depth buffer must
            // still be cleared for the new drawing.
            if (!noDepthBuffer_) {
                GLdouble depth = 1;
                glGetDoublev(GL_DEPTH_CLEAR_VALUE, &depth);
                glClearDepth(1.0);
                glClear(GL_DEPTH_BUFFER_BIT);
                glClearDepth(depth);
            }
        } else {
            // The first frame with feedback has no previous image, so it starts from transparent
            // black.
            GLfloat color[4];
            GLdouble depth = 1;
            glGetFloatv(GL_COLOR_CLEAR_VALUE, color);
            glGetDoublev(GL_DEPTH_CLEAR_VALUE, &depth);
            glClearColor(0, 0, 0, 0);
            glClearDepth(1.0);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glClearDepth(depth);
            glClearColor(color[0], color[1], color[2], color[3]);
        }
    }
    Geometry::redirect(gl, active_, w, h, working, colorCorrection_);
    gl->setScissorTest(false);
    gl->setEraseBackground(0);
    bool ok = false;
    if (beginLocalContext()) {
        ok = executeSubpatches(time, arguments);
        endLocalContext();
        if (VXPatchScheduler* manager = renderingManager()) manager->_reset();
    }
    saved.restore(gl, true);
    // The order matters: the GL state goes back while active_ is set, then the texture is ended,
    // then active_ is cleared to mark it closed.
    unsetRenderStates();
    current_->endRenderTexture();
    active_ = nullptr;
    gl->matrices() = saved.matrices;

    Ref<VXImage> image = ok ? VXImage::makeWithImageBuffer(current_.get(), nullptr) : nullptr;
    if (image && !colorCorrection_) image->setMetadata(KsValue(true), "disableColorMatching", true);
    if (image) outputImage->setImageValue(KsValue(image));
    if (noFeedback_) {
        current_ = nullptr;
    } else {
        // Moving the buffer out leaves current_ empty, so the next frame gets a new buffer and can
        // draw this one into it without reading and writing the same texture.
        previous_ = std::move(current_);
        current_ = nullptr;
    }
    return ok && image;
}

std::optional<KsDictionary> VXRenderInImage::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return state;
    // An absent format stands for automatic, which is how setState() reads it.
    if (format_) state->set("pixelFormat", KsValue(format_->name()));
    state->set("noDepthBuffer", KsValue(noDepthBuffer_));
    state->set("noFeedback", KsValue(noFeedback_));
    const bool twoD = inputTarget->indexValue() != 0;
    state->set("target", KsValue(std::string(twoD ? "GL_TEXTURE_2D" : "GL_TEXTURE_RECTANGLE_EXT")));
    const uint64_t w = inputWidth->indexValue(), h = inputHeight->indexValue();
    // Levels are known only for the 2D target with both sides given. A side of 0 follows the
    // frame, so 0 is saved then, even with mipmaps on.
    const uint64_t levels =
        twoD && inputMipmaps->booleanValue() && w && h ? std::max(GetMaxMipmapLevel(w), GetMaxMipmapLevel(h)) : 0;
    state->set("mipmapLevels", KsValue(levels, KsNumberType::UInt64));
    if (w) state->set("width", KsValue(w, KsNumberType::UInt64));
    if (h) state->set("height", KsValue(h, KsNumberType::UInt64));
    return state;
}

// Settings missing from the state return to their defaults and do not keep their present values:
// automatic format, depth buffer and feedback on, colour correction on.
bool VXRenderInImage::setState(const KsDictionary& state) {
    const bool ok = VXPatch::setState(state);
    const std::string* name = state.findString("pixelFormat");
    setPixelFormat(name ? VXPixelFormat::pixelFormatWithName(*name) : nullptr);
    setNoDepthBuffer(state.findBool("noDepthBuffer").value_or(false));
    setNoFeedback(state.findBool("noFeedback").value_or(false));
    if (!state.find("colorCorrection")) setColorCorrection(true);
    const KsDictionary* saved = state.findDict("ivarInputPortStates");
    auto savedPort = [saved](const char* key) { return saved && saved->find(key); };
    // The saved port states take precedence. The target, mipmap and size keys that state() also
    // writes are used only for a port that has no saved entry of its own.
    if (!savedPort("inputTarget"))
        if (const std::string* target = state.findString("target"))
            inputTarget->setIndexValue(*target == "GL_TEXTURE_2D" ? 1 : 0);
    if (!savedPort("inputMipmaps"))
        if (const KsValue* levels = state.find("mipmapLevels"); levels && levels->isNumeric())
            inputMipmaps->setBooleanValue(levels->doubleValue() != 0);
    if (!savedPort("inputWidth"))
        if (const KsValue* v = state.find("width"); v && v->isNumeric() && v->doubleValue() > 0)
            inputWidth->setIndexValue(uint64_t(v->doubleValue()));
    if (!savedPort("inputHeight"))
        if (const KsValue* v = state.find("height"); v && v->isNumeric() && v->doubleValue() > 0)
            inputHeight->setIndexValue(uint64_t(v->doubleValue()));
    return ok;
}
