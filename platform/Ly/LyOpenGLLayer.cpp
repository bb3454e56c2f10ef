#include "platform/Ly/LyOpenGLLayer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

KS_DEFINE_CLASS(LyOpenGLLayer, LyLayer, [] { return Ref<KsObject>(LyOpenGLLayer::layer()); })

namespace {
thread_local LyOpenGLLayer* tLayerBeingDrawn = nullptr;

// The layer that last drew into each context's drawable. Layers may share a context (previews of
// one picker do); the picture one of them exported lives in the drawable's storage, so another
// layer must not draw over it.
std::mutex gDrawerLock;
std::map<ZGLContextObj, const LyOpenGLLayer*> gLastDrawer;

bool lastDrewInto(ZGLContextObj ctx, const LyOpenGLLayer* layer) {
    std::lock_guard<std::mutex> g(gDrawerLock);
    auto it = gLastDrawer.find(ctx);
    return it != gLastDrawer.end() && it->second == layer;
}
void setLastDrawer(ZGLContextObj ctx, const LyOpenGLLayer* layer) {
    std::lock_guard<std::mutex> g(gDrawerLock);
    gLastDrawer[ctx] = layer;
}
void forgetDrawer(ZGLContextObj ctx) {
    std::lock_guard<std::mutex> g(gDrawerLock);
    gLastDrawer.erase(ctx);
}
}  // namespace

LyOpenGLLayer::LyOpenGLLayer() = default;

LyOpenGLLayer::~LyOpenGLLayer() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (context_ && lastDrewInto(context_.get(), this)) forgetDrawer(context_.get());
}

Ref<LyOpenGLLayer> LyOpenGLLayer::layer() { return Ref<LyOpenGLLayer>::adopt(new LyOpenGLLayer()); }

void LyOpenGLLayer::initWithLayer(const LyLayer& other) {
    LyLayer::initWithLayer(other);
    if (auto* g = ksCast<LyOpenGLLayer>(&other)) {
        asynchronous_ = g->asynchronous_;
        maximumFrameRate_ = g->maximumFrameRate_;
    }
}

void LyOpenGLLayer::setAsynchronous(bool a) {
    if (a == asynchronous_) return;
    KsValue old(asynchronous_);
    propertyWillChange("asynchronous");
    asynchronous_ = a;
    propertyDidChange("asynchronous", old);
}

void LyOpenGLLayer::layerDidBecomeVisible(bool visible) { visible_ = visible; }

LyOpenGLLayer* LyOpenGLLayer::layerBeingDrawn() { return tLayerBeingDrawn; }

Ref<ZGLPixelFormat> LyOpenGLLayer::copyZGLPixelFormatForDisplayMask(uint32_t mask) {
    ZGLPixelFormatAttribute attribs[] = {kZGLPFADisplayMask, ZGLPixelFormatAttribute(mask), kZGLPFAColorSize,
                                         ZGLPixelFormatAttribute(32), kZGLPFAListEnd};
    Ref<ZGLPixelFormat> pix;
    GLint count = 0;
    if (ZGLChoosePixelFormat(attribs, &pix, &count) != kZGLNoError) return nullptr;
    return pix;
}

Ref<ZGLContext> LyOpenGLLayer::copyZGLContextForPixelFormat(ZGLPixelFormatObj pixelFormat) {
    Ref<ZGLContext> ctx;
    if (ZGLCreateContext(pixelFormat, nullptr, &ctx) != kZGLNoError) return nullptr;
    return ctx;
}

bool LyOpenGLLayer::canDrawInZGLContext(ZGLContextObj, ZGLPixelFormatObj, double, const LyTimeStamp*) { return true; }
void LyOpenGLLayer::drawInZGLContext(ZGLContextObj, ZGLPixelFormatObj, double, const LyTimeStamp*) {}
void LyOpenGLLayer::releaseZGLContext(ZGLContextObj) {}
void LyOpenGLLayer::releaseZGLPixelFormat(ZGLPixelFormatObj) {}

void LyOpenGLLayer::releaseGLResources() {
    {
        std::unique_lock<std::mutex> g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = false;
        requested_ = false;
    }
    finished_ = Frame();
    exported_ = false;
    Ref<ZGLContext> ctx = std::move(context_);
    Ref<ZGLPixelFormat> pix = std::move(pixelFormat_);
    if (ctx && lastDrewInto(ctx.get(), this)) forgetDrawer(ctx.get());
    if (ctx) releaseZGLContext(ctx.get());
    if (pix) releaseZGLPixelFormat(pix.get());
    setUpFailed_ = false;
}

bool LyOpenGLLayer::setUp() {
    if (context_) return true;
    if (setUpFailed_) return false;
    if (!pixelFormat_) pixelFormat_ = copyZGLPixelFormatForDisplayMask(kZGLMainDisplayMask);
    if (pixelFormat_) context_ = copyZGLContextForPixelFormat(pixelFormat_.get());
    setUpFailed_ = !context_;
    return !setUpFailed_;
}

LyOpenGLLayer::Frame LyOpenGLLayer::drawFrame(double hostTime, LyTimeStamp ts, DyRect bounds, double scale) {
    Frame frame;
    ZGLContextObj ctx = context_.get();
    double w = std::ceil(bounds.size.width * scale), h = std::ceil(bounds.size.height * scale);
    if (!(w >= 1) || !(h >= 1)) return frame;
    if (ZGLLockContext(ctx) != kZGLNoError) return frame;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // Beyond the texture limit the layer draws the part at its top left.
    double limit = std::min<double>(kLyMaximumBackingSide, maxSize > 0 ? maxSize : 2048);
    GLsizei pw = GLsizei(std::min(w, limit)), ph = GLsizei(std::min(h, limit));
    GLsizei dw = 0, dh = 0;
    ZGLGetDrawableSize(ctx, &dw, &dh);
    // A drawing on the layer's own thread goes to fresh storage while the renderer may still be
    // sampling the last one through its image; so does one into a drawable another layer of the
    // same context drew last, whose picture is still shown.
    bool reuse = dw == pw && dh == ph && !(drawsOnBackgroundThread() && exported_) && lastDrewInto(ctx, this);
    if (reuse || ZGLSetOffScreenDrawable(ctx, pw, ph) == kZGLNoError) {
        exported_ = false;
        setLastDrawer(ctx, this);
        glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(ctx));
        glViewport(0, 0, pw, ph);
        double layerTime = localTimeAtHostTime(hostTime);
        if (canDrawInZGLContext(ctx, pixelFormat_.get(), layerTime, &ts)) {
            LyOpenGLLayer* saved = tLayerBeingDrawn;
            tLayerBeingDrawn = this;
            drawInZGLContext(ctx, pixelFormat_.get(), layerTime, &ts);
            tLayerBeingDrawn = saved;
            glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(ctx));
            if (ZGLExportDrawableImage(ctx, &frame.drawable) == kZGLNoError) {
                exported_ = true;
            } else {
                // No images across share groups on this display: the pixels are read back.
                std::vector<uint8_t> up(size_t(pw) * size_t(ph) * 4);
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
                glReadPixels(0, 0, pw, ph, GL_RGBA, GL_UNSIGNED_BYTE, up.data());
                KsBytes rows(up.size());
                size_t stride = size_t(pw) * 4;
                for (GLsizei y = 0; y < ph; ++y)
                    std::copy_n(up.data() + size_t(ph - 1 - y) * stride, stride, rows.data() + size_t(y) * stride);
                frame.image = DyImageCreate(size_t(pw), size_t(ph), 8, 32, stride, DyColorSpaceCreateDeviceRGB().get(),
                                            kDyImageAlphaPremultipliedLast, std::move(rows));
            }
            frame.covered =
                DyRectMake(bounds.origin.x, bounds.origin.y + bounds.size.height - ph / scale, pw / scale, ph / scale);
        }
    }
    ZGLUnlockContext(ctx);
    return frame;
}

void LyOpenGLLayer::show(Frame frame) {
    if (frame.drawable)
        setBackingDrawableImage(std::move(frame.drawable), frame.covered);
    else if (frame.image)
        setBackingContents(std::move(frame.image), frame.covered);
}

void LyOpenGLLayer::worker() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        wake_.wait(g, [&] { return stop_ || requested_; });
        if (stop_) return;
        requested_ = false;
        busy_ = true;
        double t = requestTime_;
        LyTimeStamp ts = requestStamp_;
        DyRect b = requestBounds_;
        double scale = requestScale_;
        g.unlock();
        Frame frame = drawFrame(t, ts, b, scale);
        g.lock();
        busy_ = false;
        if (frame.drawn()) finished_ = std::move(frame);
    }
}

void LyOpenGLLayer::display() {
    // The drawing happens at the next frame; a redisplay request is what non-asynchronous layers
    // wait for.
    setNeedsDisplay();
}

void LyOpenGLLayer::updateContentsForFrame(double hostTime, const LyTimeStamp* timeStamp) {
    if (drawsOnBackgroundThread()) {
        std::lock_guard<std::mutex> g(lock_);
        if (finished_.drawn()) {
            show(std::move(finished_));
            finished_ = Frame();
        }
    }
    bool due = asynchronous_ || needsDisplay();
    if (!due || isHidden() || !visible_) return;
    // The period between frames under a frame-rate cap; none without one.
    const double period = maximumFrameRate_ > 0 ? 1 / maximumFrameRate_ : 0;
    if (period > 0 && hostTime - lastDrawTime_ < period - 1e-6) return;
    if (!setUp()) return;
    clearNeedsDisplay();
    // Under a frame-rate cap the frames keep their cadence: a refresh that comes a little after a
    // frame is due does not push the next one back (which would slow the layer below its rate by the
    // refresh's lateness), while two frames stay at least half a period apart. After a gap of two
    // periods or more the cadence starts again from this frame.
    if (period > 0 && hostTime - lastDrawTime_ < 2 * period)
        lastDrawTime_ = std::max(lastDrawTime_ + period, hostTime - 0.5 * period);
    else
        lastDrawTime_ = hostTime;
    LyTimeStamp ts = timeStamp ? *timeStamp : LyTimeStamp{hostTime, 1.0 / 60};
    if (drawsOnBackgroundThread()) {
        std::lock_guard<std::mutex> g(lock_);
        requestTime_ = hostTime;
        requestStamp_ = ts;
        requestBounds_ = bounds();
        requestScale_ = contentsScale();
        requested_ = true;
        if (!thread_.joinable()) thread_ = std::thread([this] { worker(); });
        wake_.notify_all();
        return;
    }
    show(drawFrame(hostTime, ts, bounds(), contentsScale()));
}

double LyOpenGLLayer::nextContentsTime(double hostTime) const {
    if (drawsOnBackgroundThread()) {
        std::lock_guard<std::mutex> g(lock_);
        if (requested_ || busy_ || finished_.drawn()) return hostTime;
    }
    if (!asynchronous_ && !needsDisplay()) return INFINITY;
    if (maximumFrameRate_ > 0) return std::max(hostTime, lastDrawTime_ + 1 / maximumFrameRate_);
    return hostTime;
}
