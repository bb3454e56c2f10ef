/*
 * Layers a pausable clock and a one-shot clear of the surface over what the base composition layer
 * draws. The control methods set the paused and stopped flags and move beginTimeOffset_, which
 * canDrawInZGLContext and drawInZGLContext both subtract from the layer time before they pass it
 * to the base class. A clear is only a flag: erase raises it and asks for display, and the next
 * draw consumes it, so a stopped layer still gets one last frame when there is something to clear.
 */
#include "views/VXCompositionLayer_VXViewBacking.h"

#include "graph/VXHostTime.h"
#include "render/VXZGLContext.h"

KS_DEFINE_CLASS(VXCompositionLayer_VXViewBacking, VXCompositionLayer, [] {
    return Ref<KsObject>(Ref<VXCompositionLayer_VXViewBacking>::adopt(new VXCompositionLayer_VXViewBacking()));
})
KS_REGISTER_CLASS(VXCompositionLayer_VXViewBacking)

VXCompositionLayer_VXViewBacking::~VXCompositionLayer_VXViewBacking() {
    // No frame may reach this class's requests while its members go.
    if (!isPresentationCopy()) releaseGLResources();
}

Ref<VXCompositionLayer_VXViewBacking> VXCompositionLayer_VXViewBacking::makeWithPatch(VXPatch* patch) {
    Ref<VXCompositionLayer_VXViewBacking> layer =
        Ref<VXCompositionLayer_VXViewBacking>::adopt(new VXCompositionLayer_VXViewBacking());
    layer->initWithPatch(patch);
    return layer;
}

Ref<VXCompositionLayer_VXViewBacking> VXCompositionLayer_VXViewBacking::makeWithComposition(
    VXComposition* composition) {
    // A null composition ends in a null layer too, the same as one without a root patch, so
    // makeWithPatch is never reached with null from here.
    Ref<VXPatch> root = composition ? composition->patch() : nullptr;
    if (!root) return nullptr;
    Ref<VXCompositionLayer_VXViewBacking> layer = makeWithPatch(root.get());
    layer->setComposition(composition);
    return layer;
}

Ref<LyLayer> VXCompositionLayer_VXViewBacking::makeLayerOfSameClass() const {
    return Ref<LyLayer>::adopt(new VXCompositionLayer_VXViewBacking());
}

void VXCompositionLayer_VXViewBacking::initWithLayer(const LyLayer& other) {
    VXCompositionLayer::initWithLayer(other);
    // Only a source of this class has a clock and flags to copy. clearFlag_ is not among them, so
    // a pending clear stays with the source.
    if (auto* b = ksCast<VXCompositionLayer_VXViewBacking>(&other)) {
        beginTimeOffset_ = b->beginTimeOffset_;
        pauseTime_ = b->pauseTime_;
        clearColor_ = b->clearColor_;
        paused_ = b->paused_;
        stopped_ = b->stopped_;
    }
}

void VXCompositionLayer_VXViewBacking::pauseRendering() {
    if (paused_) return;
    patch()->pauseRendering();
    pauseTime_ = localTimeAtHostTime(VXHostTime());
    paused_ = true;
}

void VXCompositionLayer_VXViewBacking::resumeRendering() {
    if (!paused_) return;
    // Adds this pause to the earlier ones. Paused at layer time 10 with an offset of 2 and resumed
    // at 14, the offset becomes 6, and the next frame is drawn for 14 - 6 = 8, the time shown when
    // the pause began.
    beginTimeOffset_ += localTimeAtHostTime(VXHostTime()) - pauseTime_;
    patch()->resumeRendering();
    paused_ = false;
}

void VXCompositionLayer_VXViewBacking::stopRendering() {
    if (stopped_) return;
    patch()->stopRendering();
    erase();
    stopped_ = true;
}

bool VXCompositionLayer_VXViewBacking::startRendering() {
    // Callers take false for a failed start, so a layer that already runs answers true.
    if (!paused_ && !stopped_) return true;
    setBeginTime(VXHostTime());
    beginTimeOffset_ = 0;
    erase();
    // A paused patch is stopped before it is started again; if the layer was stopped as well,
    // stopRendering returns at once.
    if (paused_) stopRendering();
    bool started = false;
    if (renderingContext()) {
        ZGLContextObj platform = renderingContext()->openGLContext()->ZGLContext();
        ZGLLockContext(platform);
        started = patch()->startRendering(renderingContext(), nullptr);
        ZGLUnlockContext(platform);
    }
    paused_ = false;
    stopped_ = false;
    return started;
}

void VXCompositionLayer_VXViewBacking::erase() {
    clearFlag_ = true;
    setNeedsDisplay();
}

void VXCompositionLayer_VXViewBacking::setEraseColor(Ref<DyColor> color) {
    const bool same = color == clearColor_ || (color && clearColor_ && color->isEqual(clearColor_.get()));
    if (same) return;
    clearColor_ = std::move(color);
    erase();
}

bool VXCompositionLayer_VXViewBacking::canDrawInZGLContext(ZGLContextObj context, ZGLPixelFormatObj pixelFormat,
                                                           double layerTime, const LyTimeStamp* timeStamp) {
    if (!VXCompositionLayer::canDrawInZGLContext(context, pixelFormat, layerTime - beginTimeOffset_, timeStamp))
        return clearFlag_;
    // Once the pending clear has been drawn, a stopped layer answers false and draws no more.
    return stopped_ ? clearFlag_ : true;
}

void VXCompositionLayer_VXViewBacking::drawInZGLContext(ZGLContextObj context, ZGLPixelFormatObj pixelFormat,
                                                        double layerTime, const LyTimeStamp* timeStamp) {
    if (clearFlag_) {
        double rgba[4] = {0, 0, 0, 0};
        if (clearColor_) clearColor_->getRGBA(rgba);
        glClearColor(GLfloat(rgba[0]), GLfloat(rgba[1]), GLfloat(rgba[2]), GLfloat(rgba[3]));
        glClear(GL_COLOR_BUFFER_BIT);
        clearFlag_ = false;
    }
    VXCompositionLayer::drawInZGLContext(context, pixelFormat, layerTime - beginTimeOffset_, timeStamp);
}
