/*
 * Draws and lays out the waiting display. One layer strokes the spokes once into its own content,
 * and the other owns it together with a text layer and a stepping rotation. Since the spinning
 * comes from the animation on the indicator's transform, the spokes are drawn again only for a new
 * size or colour. The layer() factory runs build, which makes the sublayers that the other methods
 * use. After that, willShow and didHide start and stop the motion, and layoutSublayers places both
 * parts.
 */
#include "scene/view/VXKMV_LoadingLayer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/Dy/DyColor.h"
#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyPath.h"
#include "platform/Ly/LyTransform.h"
#include "platform/Tx/TxFont.h"
#include "platform/Tx/TxFrame.h"

namespace {
constexpr double kSpokeAngle = 0.5235987755982988;  // π/6
constexpr double kTextSize = 26.0;
// Layout gives the text box this fixed height; only the width of the text is measured.
constexpr double kTextHeight = 39.0;
constexpr double kIndicatorSide = 64.0;
const char* const kBoldSystemFont = "DejaVuSans-Bold";

KsObject* makeIndicator() { return new VXKMV_LoadingProgressIndicatorLayer(); }
KsObject* makeLoading() {
    auto* l = new VXKMV_LoadingLayer();
    return l;
}
}  // namespace

KS_DEFINE_CLASS(VXKMV_LoadingProgressIndicatorLayer, LyLayer, makeIndicator)
KS_DEFINE_CLASS(VXKMV_LoadingLayer, LyLayer, makeLoading)

// --- indicator -----------------------------------------------------------------------------------

Ref<VXKMV_LoadingProgressIndicatorLayer> VXKMV_LoadingProgressIndicatorLayer::layer() {
    return Ref<VXKMV_LoadingProgressIndicatorLayer>::adopt(new VXKMV_LoadingProgressIndicatorLayer());
}

void VXKMV_LoadingProgressIndicatorLayer::initWithLayer(const LyLayer& other) {
    LyLayer::initWithLayer(other);
    // A copy must carry the colour flag to draw like its source. The cast gives null for a layer
    // of another class, and the flag then keeps its default.
    if (auto* i = ksCast<VXKMV_LoadingProgressIndicatorLayer>(&other)) whiteColor_ = i->whiteColor_;
}

void VXKMV_LoadingProgressIndicatorLayer::drawInContext(DyContext* context) {
    const DyRect b = bounds();
    const double w = b.size.width;
    const double midX = b.origin.x + w / 2, midY = b.origin.y + b.size.height / 2;
    // All sizes follow the width. At 64 the line is round(5.12) = 5 wide and the spoke runs from y
    // = 32 - 17 = 15 to y = 2.5, so its round cap of radius 2.5 ends exactly at the edge.
    const double lineWidth = std::round(w / 12.5);
    const double gray = whiteColor_ ? 1 : 0;
    DyContextSaveGState(context);
    DyContextSetLineCap(context, DyLineCap::Round);
    DyContextSetLineWidth(context, lineWidth);
    for (int i = 0; i < 12; ++i) {
        Ref<DyPath> spoke = DyPathCreateMutable();
        DyPathMoveToPoint(spoke.get(), nullptr, midX, midY - std::round(w / 3.76));
        DyPathAddLineToPoint(spoke.get(), nullptr, midX, lineWidth * 0.5);
        DyContextBeginPath(context);
        DyContextAddPath(context, spoke.get());
        // The spokes fade in drawing order: the first has alpha 0.85, the last (1 - 11/12) * 0.85,
        // about 0.07.
        DyContextSetGrayStrokeColor(context, gray, (1 - i / 12.0) * 0.85);
        DyContextStrokePath(context);
        // Turns the coordinates about the centre, not the origin. The turns add up, so spoke i
        // lands at i * 30 degrees, and the state restored after the loop undoes them all.
        DyContextTranslateCTM(context, midX, midY);
        DyContextRotateCTM(context, kSpokeAngle);
        DyContextTranslateCTM(context, -midX, -midY);
    }
    DyContextRestoreGState(context);
}

// --- loading layer -------------------------------------------------------------------------------

Ref<VXKMV_LoadingLayer> VXKMV_LoadingLayer::layer() {
    Ref<VXKMV_LoadingLayer> l = Ref<VXKMV_LoadingLayer>::adopt(new VXKMV_LoadingLayer());
    l->build();
    return l;
}

VXKMV_LoadingLayer::~VXKMV_LoadingLayer() {
    // The sublayers are counted references and may outlive this layer, so they must not keep it as
    // their delegate.
    if (progressIndicatorLayer_) progressIndicatorLayer_->setDelegate(nullptr);
    if (textLayer_) textLayer_->setDelegate(nullptr);
}

void VXKMV_LoadingLayer::build() {
    progressIndicatorLayer_ = VXKMV_LoadingProgressIndicatorLayer::layer();
    progressIndicatorLayer_->setNeedsDisplayOnBoundsChange(true);
    progressIndicatorLayer_->setDelegate(this);
    progressIndicatorLayer_->setNeedsDisplay();
    addSublayer(progressIndicatorLayer_.get());

    // Each repetition turns the indicator one spoke further: about 25 steps a second.
    rotation_ = LyKeyframeAnimation::animationWithKeyPath("transform");
    // There is a single value, and the cumulative flag adds it again on each repetition. The turn
    // is negative, against the drawing order, so the brightest spoke moves into the place of the
    // faintest and the fade trails behind it. Discrete mode makes it jump from spoke to spoke
    // without blending.
    rotation_->setValues({LyTransformToValue(LyTransformMakeRotationZ(-kSpokeAngle))});
    rotation_->setCalculationMode(kLyAnimationDiscrete);
    rotation_->setDuration(0.03933333333333333);
    rotation_->setCumulative(true);
    rotation_->setRepeatCount(std::numeric_limits<float>::infinity());
    rotation_->setFillMode(kLyFillModeForwards);
    rotation_->setRemovedOnCompletion(false);

    textLayer_ = LyTextLayer::layer();
    textLayer_->setFontSize(kTextSize);
    textLayer_->setAlignmentMode("center");
    textLayer_->setDelegate(this);
    addSublayer(textLayer_.get());
}

void VXKMV_LoadingLayer::willShow() { progressIndicatorLayer_->addAnimation(rotation_.get(), "rotation"); }
void VXKMV_LoadingLayer::didHide() { progressIndicatorLayer_->removeAnimationForKey("rotation"); }

void VXKMV_LoadingLayer::setLoadingString(std::string text) {
    textLayer_->setString(std::move(text));
    setNeedsLayout();
}

void VXKMV_LoadingLayer::setWhiteProgressIndicator(bool white) {
    // The spokes are stroked in this colour, so a change needs a redraw; an equal value skips it.
    if (progressIndicatorLayer_->whiteColor() != white) {
        progressIndicatorLayer_->setWhiteColor(white);
        progressIndicatorLayer_->setNeedsDisplay();
    }
    textLayer_->setFontName(kBoldSystemFont);
    textLayer_->setFontSize(kTextSize);
    const double g = white ? 1.0 : 0.05;
    textLayer_->setForegroundColor(DyColor::makeRGB(g, g, g, 1));
}

bool VXKMV_LoadingLayer::actionForLayer(LyLayer*, const std::string& key, Ref<KsObject>* action) {
    if (key != "bounds" && key != "position") return false;
    // True with a null action means the change is answered and runs without animation. Other keys
    // return false and are left to the usual lookup.
    if (action) *action = nullptr;
    return true;
}

void VXKMV_LoadingLayer::layoutSublayers() {
    const DyRect b = bounds();
    // Stays 0 for an empty string, or when the font or the line can't be made.
    double textWidth = 0;
    if (!textLayer_->string().empty())
        if (Ref<TxFont> font = TxFontCreateWithName(textLayer_->fontName(), textLayer_->fontSize()))
            if (Ref<TxLine> line = TxLineCreateWithString(textLayer_->string(), font.get(), 0))
                textWidth = TxLineGetTypographicBounds(line.get(), nullptr, nullptr, nullptr);
    const double roundedWidth = std::ceil(textWidth);
    textLayer_->setBounds(DyRect{{0, 0}, {roundedWidth, kTextHeight}});
    // At a height of 300 this is ceil(93.5) = 94, which puts the text's centre at y = 206. The
    // test for more than 49 below needs a height above 211.
    const double yText = std::ceil((b.size.height - kTextHeight - kIndicatorSide - 10) * 0.5);
    const bool shown = showText_ && b.size.width > textWidth && yText > 49;
    const double midX = b.origin.x + b.size.width / 2, midY = b.origin.y + b.size.height / 2;
    textLayer_->setPosition(
        DyPoint{std::floor(midX) + (int64_t(roundedWidth) % 2 == 1 ? 0.5 : 0), b.size.height - yText});
    textLayer_->setHidden(!shown);
    const double side = std::floor(std::min({kIndicatorSide, b.size.width - 15, b.size.height - 15}));
    progressIndicatorLayer_->setBounds(DyRect{{0, 0}, {side, side}});
    const double h = int64_t(side) % 2 != 0 ? 0.5 : 0;
    // With text shown, the indicator moves down to make room: at a height of 300 its centre goes
    // from 150 to 125.
    const double o = shown ? -24.5 : 0;
    // An odd side sits half a unit right of and above the rounded centre, on whole pixels.
    progressIndicatorLayer_->setPosition(DyPoint{std::floor(midX) + h, std::floor(midY + o) + h});
}
