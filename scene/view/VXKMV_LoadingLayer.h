/*
 * Declares the indicator, which knows just its colour and how to draw itself, and the loading
 * layer that owns it, the text layer and the rotation. The loading layer is also the delegate of
 * both sublayers, which is how it suppresses their layout animations. A user makes it with
 * layer(), sets the colour and text, and calls willShow and didHide around its time on screen.
 */
#pragma once
// What a view shows while a scene loads: a spinning twelve-spoke progress indicator and,
// optionally, a line of text.

#include "platform/Ly/LyAnimation.h"
#include "platform/Ly/LyLayer.h"
#include "platform/Ly/LyTextLayer.h"

class VXKMV_LoadingProgressIndicatorLayer : public LyLayer {
    KS_DECLARE_CLASS(VXKMV_LoadingProgressIndicatorLayer)
public:
    static Ref<VXKMV_LoadingProgressIndicatorLayer> layer();
    std::string className() const override { return "VXKMV_LoadingProgressIndicatorLayer"; }
    void initWithLayer(const LyLayer& other) override;
    bool whiteColor() const { return whiteColor_; }
    // Stores the flag without asking for a redraw; the caller has to do that, as
    // setWhiteProgressIndicator does.
    void setWhiteColor(bool white) { whiteColor_ = white; }
    void drawInContext(DyContext* context) override;

    VXKMV_LoadingProgressIndicatorLayer() = default;

private:
    bool whiteColor_ = false;
};

class VXKMV_LoadingLayer : public LyLayer, public LyLayerDelegate {
    KS_DECLARE_CLASS(VXKMV_LoadingLayer)
public:
    static Ref<VXKMV_LoadingLayer> layer();
    std::string className() const override { return "VXKMV_LoadingLayer"; }
    ~VXKMV_LoadingLayer() override;

    void willShow();
    void didHide();
    // The sublayers are null until build has run, so this getter and whiteProgressIndicator check
    // for them.
    std::string loadingString() const { return textLayer_ ? textLayer_->string() : std::string(); }
    void setLoadingString(std::string text);
    bool whiteProgressIndicator() const { return progressIndicatorLayer_ && progressIndicatorLayer_->whiteColor(); }
    void setWhiteProgressIndicator(bool white);
    void layoutSublayers() override;
    // Laying out never animates.
    bool actionForLayer(LyLayer* layer, const std::string& key, Ref<KsObject>* action) override;

    LyTextLayer* textLayer() const { return textLayer_.get(); }
    VXKMV_LoadingProgressIndicatorLayer* progressIndicatorLayer() const { return progressIndicatorLayer_.get(); }
    LyKeyframeAnimation* rotation() const { return rotation_.get(); }

    VXKMV_LoadingLayer() = default;

private:
    void build();
    Ref<LyTextLayer> textLayer_;
    Ref<LyKeyframeAnimation> rotation_;
    Ref<VXKMV_LoadingProgressIndicatorLayer> progressIndicatorLayer_;
    bool showText_ = false;
};
