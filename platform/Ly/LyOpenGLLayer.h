#pragma once
// A layer whose contents are drawn with OpenGL in a context of its own. Before each frame the
// renderer asks, in this order: a pixel format for the display mask (once), a context for that
// pixel format (once), then per refresh whether the layer can draw and, when it can, the drawing,
// for the layer's local time and the refresh's time stamp; `releaseGLResources` finally releases
// the context and then the pixel format. The drawing goes to an off-screen drawable of the
// layer's context (the framebuffer bound when drawInZGLContext runs), which the renderer samples
// through a drawable image, since the layer's context need not share objects with the renderer's;
// where the display has no such images the drawing is read back as the layer's contents.
//
// Asynchronous layers are asked at every refresh (at most `maximumFrameRate` times a second when
// that is above 0); the others only after setNeedsDisplay. A class that answers true to
// drawsOnBackgroundThread is drawn on a thread of its own; the renderer shows the last finished
// drawing.

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/Ly/LyLayer.h"
#include "platform/ZGL/ZGLDrawableImage.h"

class LyOpenGLLayer : public LyLayer {
    KS_DECLARE_CLASS(LyOpenGLLayer)
public:
    static Ref<LyOpenGLLayer> layer();
    std::string className() const override { return "LyOpenGLLayer"; }
    void initWithLayer(const LyLayer& other) override;

    bool isAsynchronous() const { return asynchronous_; }
    virtual void setAsynchronous(bool a);
    // 0: no limit.
    double maximumFrameRate() const { return maximumFrameRate_; }
    void setMaximumFrameRate(double rate) { maximumFrameRate_ = rate >= 0 ? rate : 0; }
    virtual bool drawsOnBackgroundThread() const { return false; }

    // The requests, in the order described above. The defaults: a 32-bit format for the mask, a
    // context on it, always able to draw, drawing nothing, plain releases.
    virtual Ref<ZGLPixelFormat> copyZGLPixelFormatForDisplayMask(uint32_t mask);
    virtual Ref<ZGLContext> copyZGLContextForPixelFormat(ZGLPixelFormatObj pixelFormat);
    virtual bool canDrawInZGLContext(ZGLContextObj context, ZGLPixelFormatObj pixelFormat, double layerTime,
                                     const LyTimeStamp* timeStamp);
    virtual void drawInZGLContext(ZGLContextObj context, ZGLPixelFormatObj pixelFormat, double layerTime,
                                  const LyTimeStamp* timeStamp);
    virtual void releaseZGLContext(ZGLContextObj context);
    virtual void releaseZGLPixelFormat(ZGLPixelFormatObj pixelFormat);
    // Releases the context and the pixel format (through the two requests above) and stops the
    // drawing thread. Owners call it before they let the layer go: the requests are virtual and
    // cannot reach a subclass from the destructor, which only drops what is left.
    void releaseGLResources();

    // A renderer tells the layer when it comes into sight (in the renderer's tree, neither it nor a
    // layer above it hidden) and when it goes out of sight. The default records it: a layer out of
    // sight is not asked to draw. A layer no renderer has told counts as in sight.
    virtual void layerDidBecomeVisible(bool visible);
    bool isVisible() const { return visible_; }

    // The layer whose drawInZGLContext runs on the calling thread, or null.
    static LyOpenGLLayer* layerBeingDrawn();

    void updateContentsForFrame(double hostTime, const LyTimeStamp* timeStamp) override;
    double nextContentsTime(double hostTime) const override;
    void display() override;

protected:
    LyOpenGLLayer();
    ~LyOpenGLLayer() override;

private:
    // One drawing: its drawable image, or its pixels read back, and the part of the bounds it covers.
    struct Frame {
        Ref<ZGLDrawableImage> drawable;
        Ref<DyImage> image;
        DyRect covered{};
        bool drawn() const { return drawable || image; }
    };
    // Draws one frame into the layer's drawable (nothing drawn when the layer cannot draw). Runs on
    // the rendering thread or the layer's own.
    Frame drawFrame(double hostTime, LyTimeStamp ts, DyRect bounds, double scale);
    void show(Frame frame);
    bool setUp();
    void worker();

    bool asynchronous_ = false;
    bool visible_ = true;
    double maximumFrameRate_ = 0;
    double lastDrawTime_ = -INFINITY;
    Ref<ZGLPixelFormat> pixelFormat_;
    Ref<ZGLContext> context_;
    bool setUpFailed_ = false;
    bool exported_ = false;  // the drawable's storage is in an image handed out

    // The drawing thread: one request at a time, the newest finished image.
    std::thread thread_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool requested_ = false;
    bool busy_ = false;
    double requestTime_ = 0;
    LyTimeStamp requestStamp_;
    DyRect requestBounds_{};
    double requestScale_ = 1;
    Frame finished_;
};
