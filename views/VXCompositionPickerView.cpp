/*
 * Hosts the picker's layer tree in a view: the layers are rendered off screen through a GL context
 * of the view's own, read back as an image and drawn in drawRect. Mouse, key and swipe events go
 * to the controller and drags to the delegate; the controller's callbacks come back as delegate
 * calls, and those about the selection also as notifications, which the panel reposts under its
 * own names. Window and application notifications set the ordered state (0 closed, 1 on screen, 2
 * off screen or inactive), and the redisplay timer runs in state 1 only.
 */
#include "views/VXCompositionPickerView.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "graph/GFNodeManager.h"
#include "graph/VXColor.h"
#include "graph/VXDebugSwitches.h"
#include "graph/VXLocalization.h"
#include "platform/Dy/DyPath.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsTimer.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsScreen.h"
#include "platform/Ly/LyRenderer.h"
#include "platform/Ly/LyTransaction.h"
#include "platform/Tx/TxFont.h"
#include "platform/Tx/TxFrame.h"
#include "platform/ZGL/ZGL.h"
#include "runtime/VXCompositionRepository.h"
#include "views/VXCompositionCellLayer.h"
#include "views/VXCompositionPickerLayers.h"
#include "views/VXCompositionPickerPreviewClock.h"

KS_DEFINE_CLASS(VXGlanceryButton, KsButton, nullptr)
KS_DEFINE_CLASS(VXCompositionPickerNavigationView, KsView, nullptr)
KS_DEFINE_CLASS(VXCompositionPickerView, KsView,
                [] { return Ref<KsObject>(makeRef<VXCompositionPickerView>(VXCompositionPickerView::DecodingTag{})); })
KS_REGISTER_CLASS(VXCompositionPickerView)
KS_DEFINE_CLASS(VXCompositionPickerPanel, KsPanel, nullptr)

const char* const VXCompositionPickerViewWillSelectCompositionNotification =
    "VXCompositionPickerViewWillSelectCompositionNotification";
const char* const VXCompositionPickerViewDidSelectCompositionNotification =
    "VXCompositionPickerViewDidSelectCompositionNotification";
const char* const VXCompositionPickerPanelWillSelectCompositionNotification =
    "VXCompositionPickerPanelWillSelectCompositionNotification";
const char* const VXCompositionPickerPanelDidSelectCompositionNotification =
    "VXCompositionPickerPanelDidSelectCompositionNotification";

namespace {

const char* const kCompositionKey = "VXComposition";
const char* const kPickerViewKey = "VXCompositionPickerView";
const char* const kButtonFont = "DejaVuSans-Bold";
constexpr double kButtonFontSize = 11;
// The tick of the redisplay timer; half of it is also the tolerance when a redraw is judged due.
constexpr double kRedisplayInterval = 1.0 / 60;

double userSpaceScaleFactor() {
    KsScreen* screen = KsScreen::mainScreen();
    return screen ? screen->userSpaceScaleFactor() : 1.0;
}

// The framework's text for a key, or the English text when the tables lack it.
std::string localized(const std::string& key, const char* english) {
    std::optional<std::string> text = VXLocalizedString(key);
    // No value, the key echoed back and an empty string all count as a missing text.
    return text && *text != key && !text->empty() ? *text : std::string(english);
}

void fillGrey(DyContext* context, double white) { DyContextSetGrayFillColor(context, white, 1); }

Ref<DyPath> capsulePath(DyRect r) {
    Ref<DyPath> path = DyPathCreateMutable();
    // Half the height as the radius turns both ends into half circles, 7.5 for the buttons' height
    // of 15.
    const double radius = r.size.height / 2;
    DyPathAddRoundedRect(path.get(), nullptr, r, radius, radius);
    return path;
}

// Traces a seven-point arrow, 10 wide and 9 high, against the outer end of the rectangle: the tip
// lies 2 in from the left edge for a negative direction, otherwise 2 in from the right edge. The
// circle and the capsule of a button share that outer edge, so the arrow stays put when one
// replaces the other.
Ref<DyPath> arrowPath(DyRect r, int direction) {
    Ref<DyPath> path = DyPathCreateMutable();
    const auto y0 = static_cast<float>(r.origin.y + 3);
    // The arrow's middle line, 7.5 above the rectangle's bottom, which is the centre of a height
    // of 15.
    const auto cy = static_cast<float>(y0 + 4.5f);
    if (direction < 0) {
        const auto x0 = static_cast<float>(r.origin.x + 2);
        DyPathMoveToPoint(path.get(), nullptr, x0, cy);
        DyPathAddLineToPoint(path.get(), nullptr, x0 + 5.3f, y0 + 9);
        DyPathAddLineToPoint(path.get(), nullptr, x0 + 5.3f, cy + 1.3f);
        DyPathAddLineToPoint(path.get(), nullptr, x0 + 10, cy + 1.3f);
        DyPathAddLineToPoint(path.get(), nullptr, x0 + 10, cy - 1.3f);
        DyPathAddLineToPoint(path.get(), nullptr, x0 + 5.3f, cy - 1.3f);
        DyPathAddLineToPoint(path.get(), nullptr, x0 + 5.3f, y0);
    } else {
        const auto x1 = static_cast<float>(r.origin.x + r.size.width - 12);
        DyPathMoveToPoint(path.get(), nullptr, x1 + 10, cy);
        DyPathAddLineToPoint(path.get(), nullptr, x1 + 4.7f, y0 + 9);
        DyPathAddLineToPoint(path.get(), nullptr, x1 + 4.7f, cy + 1.3f);
        DyPathAddLineToPoint(path.get(), nullptr, x1, cy + 1.3f);
        DyPathAddLineToPoint(path.get(), nullptr, x1, cy - 1.3f);
        DyPathAddLineToPoint(path.get(), nullptr, x1 + 4.7f, cy - 1.3f);
        DyPathAddLineToPoint(path.get(), nullptr, x1 + 4.7f, y0);
    }
    DyPathCloseSubpath(path.get());
    return path;
}

void fillPath(DyContext* context, const DyPath* path, double white) {
    fillGrey(context, white);
    DyContextBeginPath(context);
    DyContextAddPath(context, path);
    DyContextFillPath(context);
}

// The stroke is 4 wide and centred on the outline, so the fill that follows covers its inner half
// and leaves a rim 2 wide outside the shape. Filling first would let the stroke eat into the
// shape.
void strokeThenFill(DyContext* context, const DyPath* path, double stroke, double fill) {
    DyContextSetGrayStrokeColor(context, stroke, 1);
    DyContextSetLineWidth(context, 4);
    DyContextBeginPath(context);
    DyContextAddPath(context, path);
    DyContextStrokePath(context);
    fillPath(context, path, fill);
}

// The previews below a layer, depth first, not looking inside a preview.
void collectPreviews(LyLayer* layer, std::vector<VXCompositionCellLayer*>* out) {
    for (const Ref<LyLayer>& sub : layer->sublayers()) {
        if (auto* preview = ksCast<VXCompositionCellLayer>(sub.get()))
            out->push_back(preview);
        else
            collectPreviews(sub.get(), out);
    }
}

}  // namespace

// --- delegate defaults ---

VXCompositionPickerViewDelegate::~VXCompositionPickerViewDelegate() = default;
void VXCompositionPickerViewDelegate::compositionPickerViewDidLoadComposition(VXCompositionPickerView*,
                                                                              VXComposition*) {}
void VXCompositionPickerViewDelegate::compositionPickerViewWillSelectComposition(VXCompositionPickerView*,
                                                                                 VXComposition*) {}
void VXCompositionPickerViewDelegate::compositionPickerViewDidSelectComposition(VXCompositionPickerView*,
                                                                                VXComposition*) {}
void VXCompositionPickerViewDelegate::compositionPickerViewDidStartAnimating(VXCompositionPickerView*) {}
void VXCompositionPickerViewDelegate::compositionPickerViewWillStopAnimating(VXCompositionPickerView*) {}
uint64_t VXCompositionPickerViewDelegate::compositionPickerViewDraggingEnteredComposition(VXCompositionPickerView*,
                                                                                          VXComposition*, KsObject*) {
    // 0 is also what the view reports when the drag is over no preview.
    return 0;
}
bool VXCompositionPickerViewDelegate::compositionPickerViewPerformDragOperationOnComposition(VXCompositionPickerView*,
                                                                                             VXComposition*,
                                                                                             KsObject*) {
    return false;
}
// The view gives the same answer when it has no delegate, so a delegate that leaves this method
// alone changes nothing for the controller.
bool VXCompositionPickerViewDelegate::compositionPickerViewKeyDown(VXCompositionPickerView*, KsEvent*) { return true; }

// --- page button ---

VXGlanceryButton::VXGlanceryButton(DyRect frame, VXCompositionPickerController* controller)
    : KsButton(frame), controller_(controller) {
    // Needed here because setDirection returns early when the direction does not change, and would
    // then leave the rectangle unset.
    activeRect_ = hoverRectForDirection();
}

VXGlanceryButton::~VXGlanceryButton() = default;

// The resting circle, 15 across and 3 in from the outer end: in a button 100 wide it spans x 3 to
// 18 on the left button and 82 to 97 on the right one.
DyRect VXGlanceryButton::hoverRectForDirection() const {
    if (direction_ < 0) return DyRectMake(3, 3, 15, 15);
    return DyRectMake(bounds().size.width - 18, 3, 15, 15);
}

// Measures with the font and size that drawRect uses, so that the capsule fits the text it will
// hold. Without the font the width is 0 and the capsule shrinks to its padding.
double VXGlanceryButton::labelWidth() const {
    Ref<TxFont> font = TxFontCreateWithName(kButtonFont, kButtonFontSize);
    Ref<TxLine> line = font ? TxLineCreateWithString(string_, font.get(), 0) : nullptr;
    return line ? TxLineGetTypographicBounds(line.get(), nullptr, nullptr, nullptr) : 0;
}

DyRect VXGlanceryButton::capsuleRectForDirection() const {
    // The padding of 22 is 15 on the arrow's side and 7 on the other, the same offsets at which
    // drawRect starts the text; change them together.
    const auto w = static_cast<float>(labelWidth() + 22);
    if (direction_ < 0) return DyRectMake(3, 3, w, 15);
    return DyRectMake(bounds().size.width - w - 3, 3, w, 15);
}

void VXGlanceryButton::setDirection(int direction) {
    if (direction == direction_) return;
    direction_ = direction;
    // The rectangle depends on the side, so it has to follow the direction; this also takes the
    // button back to its resting circle.
    activeRect_ = hoverRectForDirection();
    setNeedsDisplay(true);
}

// Builds the button's text by filling the first two placeholders of the format in order, index
// first and count second: 2 and 5 give "2 of 5". A translation therefore has to name the index
// before the count. Further placeholders are copied as they stand.
void VXGlanceryButton::setIndex(int64_t index, int64_t count) {
    std::string format = localized("PickerView_NavigationButton", "%@ of %@");
    std::string text;
    const std::string values[2] = {std::to_string(index), std::to_string(count)};
    int next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format.compare(i, 2, "%@") == 0 && next < 2) {
            text += values[next++];
            // Steps over the second character of the placeholder; the loop's own increment steps
            // over the first.
            ++i;
        } else {
            text += format[i];
        }
    }
    string_ = text;
    // With a single page there is nowhere to turn to. Any other count shows the button, which
    // starts out hidden in the navigation bar.
    setHidden(count == 1);
    setNeedsDisplay(true);
}

void VXGlanceryButton::mouseEntered(KsEvent*) {
    // The active rectangle is both the shape drawn and the area that takes clicks, so widening it
    // to the capsule makes the text clickable too.
    activeRect_ = capsuleRectForDirection();
    displayCapsule_ = true;
    setNeedsDisplay(true);
}

void VXGlanceryButton::mouseExited(KsEvent*) {
    activeRect_ = hoverRectForDirection();
    displayCapsule_ = false;
    setNeedsDisplay(true);
}

// A press only arms the button, and only inside the active rectangle; the page turns on release.
// The null view in the conversion stands for window coordinates.
void VXGlanceryButton::mouseDown(KsEvent* event) {
    const DyPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    const DyRect r = activeRect_;
    if (p.x >= r.origin.x && p.x <= r.origin.x + r.size.width && p.y >= r.origin.y && p.y <= r.origin.y + r.size.height)
        active_ = true;
    setNeedsDisplay(true);
}

// Turns the page only when press and release both fall inside the active rectangle. Dragging out
// before the release cancels the click, and a release inside without an armed press does nothing.
void VXGlanceryButton::mouseUp(KsEvent* event) {
    const DyPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    const DyRect r = activeRect_;
    const bool inside =
        p.x >= r.origin.x && p.x <= r.origin.x + r.size.width && p.y >= r.origin.y && p.y <= r.origin.y + r.size.height;
    if (active_ && inside) {
        if (direction_ < 0)
            controller_->gotoPreviousPage();
        else
            controller_->gotoNextPage();
    } else if (!inside) {
        // Names KsView on purpose of the call path: the release goes past KsButton's own handling.
        KsView::mouseUp(event);
    }
    // Cleared on every path, or a later release inside would turn a page without a press.
    active_ = false;
    setNeedsDisplay(true);
}

void VXGlanceryButton::drawRect(DyRect) {
    DyContext* context = currentContext();
    if (!context) return;
    DyContextSaveGState(context);
    Ref<DyPath> oval = DyPathCreateMutable();
    DyPathAddEllipseInRect(oval.get(), nullptr, activeRect_);
    // While the capsule shows, the active rectangle is the wide one, so this ellipse lies within
    // the capsule and is painted over by it.
    strokeThenFill(context, oval.get(), 0.9, 0.65);
    Ref<DyPath> arrow = arrowPath(activeRect_, direction_);
    fillPath(context, arrow.get(), 0.05);
    if (displayCapsule_) {
        Ref<DyPath> capsule = capsulePath(activeRect_);
        // A pressed button gets a darker rim and fill than one that is merely hovered over.
        strokeThenFill(context, capsule.get(), active_ ? 0.8 : 0.9, active_ ? 0.55 : 0.65);
        Ref<TxFont> font = TxFontCreateWithName(kButtonFont, kButtonFontSize);
        Ref<TxLine> line = font ? TxLineCreateWithString(string_, font.get(), 0) : nullptr;
        if (line) {
            double ascent = 0, descent = 0;
            TxLineGetTypographicBounds(line.get(), &ascent, &descent, nullptr);
            // The left button leaves room for the arrow before the text, the right one has its
            // arrow after it.
            const double x = activeRect_.origin.x + (direction_ < 0 ? 15 : 7);
            // Centres the line in the height of 15 and finds its baseline: an ascent of 10 and a
            // descent of 3 leave 1 below the text, so the baseline lies 1 + 0.5 + 3 = 4.5 above
            // the rectangle's bottom.
            const double y = activeRect_.origin.y + (15 - (ascent + descent)) / 2 + 0.5 + descent;
            DyContextSetGrayFillColor(context, 0.15, 1);
            TxLineDraw(line.get(), context, DyPoint{x, y});
        }
        // Drawn again because the capsule's fill has covered the first arrow.
        fillPath(context, arrow.get(), 0.05);
    }
    DyContextRestoreGState(context);
}

// --- navigation bar ---

VXCompositionPickerNavigationView::VXCompositionPickerNavigationView(DyRect frame,
                                                                     VXCompositionPickerController* controller)
    : KsView(frame), controller_(controller) {
    // The controller finds the bar by this name; detach takes the entry back before the bar goes
    // away.
    controller->registerView(this, "navigationView");
    const double h = frame.size.height;
    left_ = makeRef<VXGlanceryButton>(DyRectMake(10, 0, 100, h), controller);
    left_->setDirection(-1);
    left_->setTitle(localized("PickerView_PreviousPage", "Previous page"));
    right_ = makeRef<VXGlanceryButton>(DyRectMake(frame.size.width - 110, 0, 100, h), controller);
    right_->setDirection(1);
    right_->setTitle(localized("PickerView_NextPage", "Next page"));
    for (VXGlanceryButton* b : {left_.get(), right_.get()}) {
        // Both stay hidden until update supplies a page count.
        b->setHidden(true);
        addSubview(b);
    }
}

VXCompositionPickerNavigationView::~VXCompositionPickerNavigationView() { detach(); }

// Clears the entry only if it still names this bar, so a bar registered later under the same name
// is kept. A second call finds nothing to clear, which matters because both the picker view's
// destructor and the bar's own call it.
void VXCompositionPickerNavigationView::detach() {
    if (controller_ && controller_->viewForName("navigationView") == this)
        controller_->registerView(nullptr, "navigationView");
}

void VXCompositionPickerNavigationView::update() {
    const int64_t count = controller_->pagesCount();
    // Pages are counted from 0 in the controller and from 1 in the text.
    for (VXGlanceryButton* b : {left_.get(), right_.get()}) b->setIndex(controller_->currentPage() + 1, count);
}

// Hides the buttons along with the bar itself.
void VXCompositionPickerNavigationView::setNavigationHidden(bool hidden) {
    for (VXGlanceryButton* b : {left_.get(), right_.get()}) {
        b->setHidden(hidden);
        b->setNeedsDisplay(true);
    }
    setHidden(hidden);
    setNeedsDisplay(true);
}

// --- view ---

VXCompositionPickerView::VXCompositionPickerView(DyRect frame, const KsDictionary& options)
    : KsView(frame),
      infos_(VXCompositionPickerInfos::make(options)),
      controller_(VXCompositionPickerController::make(infos_.get())) {
    finishInitialization();
}

// Leaves the settings and the controller null; an object made this way is usable only after
// initWithCoder, which creates them.
VXCompositionPickerView::VXCompositionPickerView(DecodingTag) : KsView(DyRect{}) {}

// Writes the frame and the display settings under the keys that initWithCoder reads; compositions
// and selection are not archived. A key or type changed here has to change there as well.
void VXCompositionPickerView::encodeWithCoder(KsCoder& coder) const {
    if (!coder.allowsKeyedCoding())
        KsException::raise(KsInvalidArchiveOperationException, "Only supports KsKeyedArchiver coders");
    const DyRect f = frame();
    coder.encodeRect(f.origin.x, f.origin.y, f.size.width, f.size.height, "KsFrame");
    coder.encodeInt64(autoresizingMask(), "KsAutoresizingMask");
    const DySize ratio = infos_->compositionAspectRatio();
    coder.encodeSize(ratio.width, ratio.height, "compositionAspectRatio");
    coder.encodeBool(infos_->showsCompositionNames(), "showsCompositionNames");
    coder.encodeBool(infos_->allowsEmptySelection(), "allowsEmptySelection");
    coder.encodeFloat(infos_->maxAnimationFrameRate(), "maxRenderingFramerate");
    coder.encodeBool(infos_->showsAttributeFilter(), "showsAttributeFilter");
    coder.encodeBool(infos_->drawsBackground(), "drawsBackground");
    // Without a background colour four zeros go into the archive, which decode as a fully
    // transparent colour.
    double rgba[4] = {0, 0, 0, 0};
    if (infos_->backgroundColor()) infos_->backgroundColor()->getRGBA(rgba);
    coder.encodeObject(KsValue(KsArray{rgba[0], rgba[1], rgba[2], rgba[3]}), "backgroundColor");
    coder.encodeInt64(int64_t(infos_->borderType()), "borderType");
}

// Treats each archived value as possibly damaged: a number outside its range is replaced or
// dropped so that the fresh settings keep their default. The settings and controller must exist
// before the values are applied, and finishInitialization runs after them, because it builds the
// layers from these settings.
Ref<KsObject> VXCompositionPickerView::initWithCoder(KsCoder& coder) {
    if (!coder.allowsKeyedCoding())
        KsException::raise(KsInvalidArchiveOperationException, "Only supports KsKeyedUnarchiver decoders");
    KsBoxed f = coder.decodeRectForKey("KsFrame");
    DyRect frame = DyRectMake(f.v[0], f.v[1], f.v[2], f.v[3]);
    // The sizes are tested as "not at least 0" rather than "below 0", which also catches NaN. One
    // bad component resets the whole frame to empty.
    if (!std::isfinite(frame.origin.x) || !std::isfinite(frame.origin.y) || !(frame.size.width >= 0) ||
        !(frame.size.height >= 0) || !std::isfinite(frame.size.width) || !std::isfinite(frame.size.height))
        frame = DyRect{};
    setFrame(frame);
    setBounds(DyRectMake(0, 0, frame.size.width, frame.size.height));
    infos_ = VXCompositionPickerInfos::make();
    controller_ = VXCompositionPickerController::make(infos_.get());
    KsBoxed r = coder.decodeSizeForKey("compositionAspectRatio");
    // A pair of zeros is accepted as it stands. Otherwise the quotient has to be positive: 4 by 3
    // is taken, while -4 by 3 and 0 by 3 are dropped and the default ratio stays.
    const bool zero = r.v[0] == 0 && r.v[1] == 0;
    if (zero || (std::isfinite(r.v[0]) && std::isfinite(r.v[1]) && r.v[0] / r.v[1] > 0))
        infos_->setCompositionAspectRatio(DySize{r.v[0], r.v[1]});
    infos_->setShowsCompositionNames(coder.decodeBoolForKey("showsCompositionNames"));
    infos_->setAllowsEmptySelection(coder.decodeBoolForKey("allowsEmptySelection"));
    const float rate = coder.decodeFloatForKey("maxRenderingFramerate");
    // 0 is a valid rate and stands for 60 frames per second; negative and non-finite rates leave
    // the default.
    if (std::isfinite(rate) && rate >= 0) infos_->setMaxAnimationFrameRate(rate);
    infos_->setDrawsBackground(coder.decodeBoolForKey("drawsBackground"));
    Ref<DyColor> background;
    const KsValue archived = coder.decodeObjectForKey("backgroundColor");
    if (const KsArray* c = archived.getIfArray(); c && c->size() == 4) {
        double v[4];
        // One component that is not finite or lies outside 0 to 1 rejects the whole colour, and
        // the background then stays as the settings and the picker layer choose it.
        bool ok = true;
        for (size_t i = 0; i < 4; ++i) {
            v[i] = (*c)[i].doubleValue();
            ok = ok && std::isfinite(v[i]) && v[i] >= 0 && v[i] <= 1;
        }
        if (ok) background = DyColor::makeRGB(v[0], v[1], v[2], v[3]);
    }
    if (background) infos_->setBackgroundColor(background.get());
    const int64_t border = coder.decodeInt64ForKey("borderType");
    // Values other than the four known types become 0, which draws no border. The sign is tested
    // before the cast, since a negative number would turn into a huge unsigned one.
    infos_->setBorderType(border >= 0 && border <= 3 ? uint64_t(border) : 0);
    infos_->setShowsAttributeFilter(coder.decodeBoolForKey("showsAttributeFilter"));
    finishInitialization();
    // The picker layer chooses a background while it is made; the archived one is kept.
    if (background) infos_->setBackgroundColor(background.get());
    return Ref<KsObject>(this);
}

// Builds the layer tree and the navigation bar for both ways of making a view, so the frame,
// settings and controller must be in place when it is called.
void VXCompositionPickerView::finishInitialization() {
    if (VXIsRunningInFormwright()) {
        inDesignTool_ = true;
        // The picker layer, the navigation bar and the window tracking stay absent here, which is
        // why other methods test for a null layer or for this flag.
        return;
    }
    const double s = userSpaceScaleFactor();
    const DyRect b = bounds();
    setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    pickerLayer_ = VXCompositionPickerLayer::make(b, controller_.get());
    controller_->setDelegate(this);
    // Leaves a margin of 4 all round and a strip of 20 scaled units at the bottom for the
    // navigation bar: at scale 1 a view of 400 by 320 gets a grid at (4, 24) of 392 by 292.
    controller_->setExpandedGridFrame(DyRectMake(4, 20 * s + 4, b.size.width - 8, b.size.height - 20 * s - 8));
    controller_->setSelectionZoomRect(b);
    navigation_ = makeRef<VXCompositionPickerNavigationView>(DyRectMake(0, 3, b.size.width, 20), controller_.get());
    setLayer(pickerLayer_.get());
    addSubview(navigation_.get());
    // resetDefaultInputValues sets the same input again; the two places belong together.
    controller_->setDefaultValue(KsValue(true), VXCompositionInputPreviewModeKey);
    registerForDraggedTypes({"public.file-url"});
    // Comes last, when the delegate, the frames, the layer and the navigation bar are all in place
    // for the controller to work with.
    controller_->wakeup();
}

// Tears down from the outside in: first the notifications, whose handlers hold a bare pointer to
// the view, then the timer, then the controller, and the layers and renderer at the end. Nothing
// can then call back into a view whose layers are already gone.
VXCompositionPickerView::~VXCompositionPickerView() {
    stopObservingWindow();
    if (redisplayTimer_) redisplayTimer_->invalidate();
    if (controller_) {
        controller_->pauseAnimation(true);
        controller_->sleep();
    }
    if (navigation_) navigation_->detach();
    // Both references to the picker layer go, the view's and the member's, and the flush commits
    // the pending layer changes before the renderer is destroyed.
    setLayer(nullptr);
    pickerLayer_ = nullptr;
    LyTransaction::flush();
    if (renderContext_) {
        // The renderer was made for this context, so it is destroyed with the context locked and
        // before the context itself is released with the members.
        ZGLLockContext(renderContext_.get());
        renderer_ = nullptr;
        ZGLUnlockContext(renderContext_.get());
    }
}

VXCompositionPickerLayer* VXCompositionPickerView::pickerLayer() const { return pickerLayer_.get(); }

void VXCompositionPickerView::setCompositionsFromRepositoryWithProtocol(
    const std::optional<std::string>& protocol, const std::optional<KsDictionary>& attributes,
    const std::vector<Ref<VXCompositionSortDescriptor>>* sortedBy) {
    controller_->setCompositionsFromRepositoryWithProtocol(protocol, attributes, sortedBy);
    scheduleRedisplay();
}

void VXCompositionPickerView::setCompositionsFromRepositoryWithProtocol(const std::optional<std::string>& protocol,
                                                                        const std::optional<KsDictionary>& attributes) {
    VXCompositionRepository::SortDescriptors sort = VXCompositionRepository::defaultSortDescriptors();
    // The list is a local of this method, so the pointer passed on is good for the duration of the
    // call only.
    setCompositionsFromRepositoryWithProtocol(protocol, attributes, &sort);
}

void VXCompositionPickerView::setCompositions(std::vector<Ref<VXComposition>> compositions) {
    controller_->setCompositions(std::move(compositions));
    scheduleRedisplay();
}

std::vector<Ref<VXComposition>> VXCompositionPickerView::compositions() const {
    const VXCompositionPickerInfos::Compositions* list = infos_->compositions();
    // The controller's list can be null; callers get an empty vector instead, and otherwise a copy
    // they may change freely.
    return list ? *list : std::vector<Ref<VXComposition>>{};
}

void VXCompositionPickerView::resetDefaultInputValues() {
    controller_->resetDefaultInputValues();
    // Puts the preview mode back after the reset, so that the default inputs are again those a new
    // view starts with.
    controller_->setDefaultValue(KsValue(true), VXCompositionInputPreviewModeKey);
}

DySize VXCompositionPickerView::cellSize() const {
    const DySize size = controller_->cellSize();
    // Rounding goes through float to drop noise first: 120.00000001 becomes 120 as a float and
    // stays 120, where the double would round up to 121.
    return DySize{std::ceil(static_cast<float>(size.width)), std::ceil(static_cast<float>(size.height))};
}

void VXCompositionPickerView::setBorderType(uint64_t type) {
    // An unchanged type needs no redraw; drawRect reads the type afresh each time.
    if (type == infos_->borderType()) return;
    infos_->setBorderType(type);
    setNeedsDisplay(true);
}

// --- window and application tracking ---

void VXCompositionPickerView::stopObservingWindow() {
    // Removes the view as an observer altogether, so the application notifications go together
    // with the window's.
    KsNotificationCenter::defaultCenter().removeObserver(this);
    observedWindow_ = nullptr;
}

// Runs before the move, so that the old window can no longer change the ordered state.
// viewDidMoveToWindow stops observing once more, which keeps handlers from being registered twice.
void VXCompositionPickerView::viewWillMoveToWindow(KsWindow*) { stopObservingWindow(); }

void VXCompositionPickerView::viewDidMoveToWindow() {
    stopObservingWindow();
    KsWindow* w = window();
    // Without a window the ordered state stays as it was, and in the design tool there are no
    // layers to wake.
    if (!w || inDesignTool_) return;
    observedWindow_ = w;
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    center.addObserver(this, std::string(KsWindowDidOrderOffScreenNotification), w, [this](const KsNotification&) {
        // State 0 means closed and has to last: a window that goes off screen because it was
        // closed must not move on to state 2.
        if (controller_->orderedState() != 0) updateState(2);
    });
    center.addObserver(this, std::string(KsWindowWillOrderOnScreenNotification), w,
                       [this](const KsNotification&) { updateState(1); });
    center.addObserver(this, std::string(KsWindowWillCloseNotification), w,
                       [this](const KsNotification&) { updateState(0); });
    // A window that is already on screen has sent its notification before this view could observe
    // it, so the state is set by hand.
    if (w->isVisible()) updateState(1);
    // Such a window disappears when the application loses focus, so the application's activity
    // also decides whether the previews run.
    if (w->hidesOnDeactivate()) {
        KsApplication* app = KsApplication::shared();
        center.addObserver(this, std::string(KsApplicationDidResignActiveNotification), app,
                           [this](const KsNotification&) {
                               // The closed state is left alone here as well; only a visible
                               // window that was opened switches between 1 and 2.
                               if (window() && window()->isVisible() && controller_->orderedState() != 0)
                                   updateState(2);
                           });
        center.addObserver(this, std::string(KsApplicationDidBecomeActiveNotification), app,
                           [this](const KsNotification&) {
                               if (window() && window()->isVisible() && controller_->orderedState() != 0)
                                   updateState(1);
                           });
        // Corrects the state 1 set above if the application is inactive at this moment. With no
        // application object the answer is 2.
        if (w->isVisible() && controller_->orderedState() != 0) updateState(app && app->isActive() ? 1 : 2);
    }
}

void VXCompositionPickerView::updateState(int64_t state) {
    // Several notifications can report the same state; only a real change reaches the controller.
    if (controller_->orderedState() == state) return;
    KsScreen* screen = window() ? window()->screen() : nullptr;
    // Set before the ordered state, so that whatever the controller starts on the change already
    // sees the scale of the window's screen. Without a screen the scale is 1.
    controller_->setWindowContentsScale(screen ? screen->backingScaleFactor() : 1.0);
    controller_->setOrderedState(state);
    scheduleRedisplay();
}

// Marks the view for one redraw in any state, but keeps the repeating timer only while the window
// is on screen. It is called after changes of content and of state, so it both starts and stops
// the timer.
void VXCompositionPickerView::scheduleRedisplay() {
    setNeedsDisplay(true);
    if (controller_->orderedState() != 1) {
        if (redisplayTimer_) redisplayTimer_->invalidate();
        redisplayTimer_ = nullptr;
        return;
    }
    // A running timer keeps its own count of changes and needs no restart.
    if (redisplayTimer_) return;
    // The view owns the timer, so a strong reference in the handler would keep both alive for
    // good.
    WeakRef<VXCompositionPickerView> weak(this);
    // Changes up to now are covered by the redraw requested above.
    uint64_t seen = LyLayer::changeCount();
    // Makes the first change count as overdue, whatever the frame rate.
    double drawn = -INFINITY;
    redisplayTimer_ = KsTimer::scheduled(kRedisplayInterval, true, [weak, seen, drawn](KsTimer*) mutable {
        Ref<VXCompositionPickerView> self = weak.lock();
        if (!self || !self->pickerLayer_) return;
        const double now = KsClock::hostTime();
        const uint64_t changes = LyLayer::changeCount();
        // Slides and zooms redraw at every tick. Other changes, new preview frames among them,
        // redraw at the previews' frame rate: a preview draws no more often than that.
        bool redraw = self->pickerLayer_->nextAnimationTime(now) < INFINITY;
        // Running previews are redrawn even when no layer change has been counted since the last
        // tick.
        if (!redraw && (changes != seen || self->isAnimating())) {
            const double rate = VXPickerPreviewClock::expectedFrameRate(self->maxAnimationFrameRate());
            // The half tick absorbs timer jitter: at 30 frames per second a redraw is due after
            // 0.033 - 0.008 = 0.025 s, so the second tick qualifies even if it comes a little
            // early. Without the tolerance it could slip to the third tick, which means 20 frames
            // per second.
            redraw = now - drawn >= 1.0 / rate - kRedisplayInterval / 2;
        }
        // A change held back by the frame rate is not lost, since the count seen is updated only
        // after a redraw.
        if (!redraw) return;
        self->setNeedsDisplay(true);
        drawn = now;
        seen = changes;
    });
}

// --- drawing ---

Ref<DyImage> VXCompositionPickerView::renderLayerTree() {
    // Renders the tree at one pixel per unit and returns it as an image, or null if there is
    // nothing to render or no GL context can be had. The context is created on first use and kept;
    // while creation fails, the next draw tries again.
    if (!pickerLayer_) return nullptr;
    // Rounded up so that a fractional edge is still covered: 100.5 gives 101 pixels.
    const int w = static_cast<int>(std::ceil(bounds().size.width));
    const int h = static_cast<int>(std::ceil(bounds().size.height));
    if (w <= 0 || h <= 0) return nullptr;
    if (!renderContext_) {
        if (ZGLDisplayFailureReason()) return nullptr;
        ZGLPixelFormatAttribute attribs[] = {kZGLPFAColorSize, ZGLPixelFormatAttribute(32), kZGLPFAListEnd};
        Ref<ZGLPixelFormat> format;
        GLint n = 0;
        if (ZGLChoosePixelFormat(attribs, &format, &n) != kZGLNoError || !format) return nullptr;
        if (ZGLCreateContext(format.get(), nullptr, &renderContext_) != kZGLNoError || !renderContext_) return nullptr;
    }
    ZGLContextObj ctx = renderContext_.get();
    ZGLLockContext(ctx);
    // The off-screen buffer is replaced only when the size changes. The new size is recorded after
    // success, so a failed attempt is repeated at the next draw.
    if (w != renderWidth_ || h != renderHeight_) {
        if (ZGLSetOffScreenDrawable(ctx, w, h) != kZGLNoError) {
            // Each way out after the lock has to release it, this early one included.
            ZGLUnlockContext(ctx);
            return nullptr;
        }
        renderWidth_ = w;
        renderHeight_ = h;
    }
    // Selects the drawable's own framebuffer for each frame, whatever was bound before, and only
    // after a resize has settled which one it is.
    glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(ctx));
    glViewport(0, 0, w, h);
    // Clearing to transparent lets what lies behind the view show where the layers draw nothing.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // Made once, as the picker layer and the context stay the same until the destructor.
    if (!renderer_) {
        renderer_ = LyRenderer::rendererWithZGLContext(ctx);
        renderer_->setLayer(pickerLayer_.get());
    }
    renderer_->setBounds(DyRectMake(0, 0, w, h));
    // The same host clock that the redisplay timer passes to nextAnimationTime, so both agree on
    // whether an animation is still running.
    renderer_->beginFrameAtTime(KsClock::hostTime());
    // The buffer was just cleared, so the whole area has to be drawn and not merely what changed.
    renderer_->addUpdateRect(DyRectMake(0, 0, w, h));
    renderer_->render();
    renderer_->endFrame();
    KsBytes pixels(size_t(w) * size_t(h) * 4);
    std::vector<uint8_t> rows(pixels.size());
    // Four bytes per pixel make each row a multiple of 4 long, so GL's default pack alignment adds
    // no padding and the buffer size is exact.
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    // The rows are in main memory now, and the flip below needs no GL.
    ZGLUnlockContext(ctx);
    const size_t stride = size_t(w) * 4;
    // GL delivers the bottom row first and the image wants the top row first: with a height of 3,
    // image row 0 comes from GL row 2.
    for (int y = 0; y < h; ++y)
        std::copy_n(rows.data() + size_t(h - 1 - y) * stride, stride, pixels.data() + size_t(y) * stride);
    return DyImageCreate(size_t(w), size_t(h), 8, 32, stride, VXGetIndexedColorSpace(2), kDyImageAlphaPremultipliedLast,
                         pixels);
}

void VXCompositionPickerView::drawRect(DyRect dirty) {
    DyContext* context = currentContext();
    if (!context) return;
    if (inDesignTool_) {
        DyContextSetGrayFillColor(context, 0.9, 1);
        // Stands in for the picker in the design tool, where there are no layers to render.
        DyContextFillRect(context, dirty);
        return;
    }
    // Layers that ended their animations while the tree was sampled finish their change before
    // the next frame.
    if (Ref<DyImage> image = renderLayerTree()) DyContextDrawImage(context, bounds(), image.get());
    const DyRect b = bounds();
    // Drawn after the image so that the border lies on top of the layers; it still appears when
    // rendering gave no image.
    switch (infos_->borderType()) {
        case 3: {
            DyContextSaveGState(context);
            // Without a background, drawing is limited to a frame 2 wide. By the even-odd rule a
            // point inside both rectangles counts as outside, so the interior stays untouched.
            if (!infos_->drawsBackground()) {
                DyContextBeginPath(context);
                DyContextAddRect(context, b);
                DyContextAddRect(context, DyRectInset(b, 2, 2));
                DyContextEOClip(context);
            }
            // A groove: a dark line inside a light one.
            DyContextSetGrayStrokeColor(context, 0.5, 1);
            DyContextSetLineWidth(context, 1);
            DyContextStrokeRect(context, DyRectInset(b, 0.5, 0.5));
            DyContextSetGrayStrokeColor(context, 1, 1);
            DyContextStrokeRect(context, DyRectInset(b, 1.5, 1.5));
            DyContextRestoreGState(context);
            break;
        }
        case 2:
            DyContextSaveGState(context);
            DyContextSetGrayStrokeColor(context, 0.55, 1);
            DyContextSetLineWidth(context, 1);
            DyContextStrokeRect(context, DyRectInset(b, 0.5, 0.5));
            DyContextRestoreGState(context);
            break;
        case 1:
            DyContextSaveGState(context);
            DyContextSetGrayStrokeColor(context, 0, 1);
            DyContextSetLineWidth(context, 1);
            DyContextStrokeRect(context, DyRectInset(b, 0.5, 0.5));
            DyContextRestoreGState(context);
            break;
        default: break;
    }
}

// --- events ---

void VXCompositionPickerView::mouseDown(KsEvent* event) {
    const DyPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    // The controller answers whether it used the click; an unused one takes KsView's default path.
    if (!controller_->mouseDown(p)) KsView::mouseDown(event);
    setNeedsDisplay(true);
}

void VXCompositionPickerView::keyDown(KsEvent* event) {
    // As with clicks, keys the controller does not use go on to KsView.
    if (!controller_->keyDown(event)) KsView::keyDown(event);
    setNeedsDisplay(true);
}

void VXCompositionPickerView::swipeWithEvent(KsEvent* event) {
    // A purely vertical swipe has a deltaX of 0 and turns no page.
    if (event->deltaX() > 0)
        controller_->gotoNextPage();
    else if (event->deltaX() < 0)
        controller_->gotoPreviousPage();
    setNeedsDisplay(true);
}

// --- drags ---

VXCompositionCellLayer* VXCompositionPickerView::previewAt(DyPoint windowLocation) {
    const DyPoint p = convertPointFromView(windowLocation, nullptr);
    // A hit on another kind of layer, such as the selection band or the name label, casts to null,
    // so a drag there counts as being over no preview.
    return ksCast<VXCompositionCellLayer>(controller_->layerAtLocation(p));
}

// Forgets the previous drag first, so that the delegate is asked again even if the new drag starts
// over the same preview.
uint64_t VXCompositionPickerView::draggingEntered(DyPoint windowLocation, KsObject* sender) {
    dragLayer_ = nullptr;
    dragOperation_ = 0;
    return draggingUpdated(windowLocation, sender);
}

// Asks the delegate once for each preview the drag enters and repeats that answer while the
// pointer moves within it.
uint64_t VXCompositionPickerView::draggingUpdated(DyPoint windowLocation, KsObject* sender) {
    VXCompositionCellLayer* preview = previewAt(windowLocation);
    if (preview) {
        if (delegate_ && preview != dragLayer_.get()) {
            // Held by a strong reference, so the comparison above cannot mistake a new layer at a
            // reused address for the old one.
            dragLayer_ = Ref<VXCompositionCellLayer>(preview);
            dragOperation_ =
                delegate_->compositionPickerViewDraggingEnteredComposition(this, preview->composition(), sender);
        }
    } else {
        // Leaving the preview clears the answer, so coming back to it asks the delegate anew.
        dragLayer_ = nullptr;
        dragOperation_ = 0;
    }
    return dragOperation_;
}

bool VXCompositionPickerView::performDragOperation(DyPoint windowLocation, KsObject* sender) {
    // Looks the preview up afresh at the drop point and does not rely on the one remembered from
    // the last move.
    VXCompositionCellLayer* preview = previewAt(windowLocation);
    if (!preview || !delegate_) return false;
    return delegate_->compositionPickerViewPerformDragOperationOnComposition(this, preview->composition(), sender);
}

// --- accessibility ---

std::vector<Ref<KsObject>> VXCompositionPickerView::accessibilityChildren() const {
    std::vector<Ref<KsObject>> out;
    // Lists the subviews first and then the previews, which are layers and would otherwise not be
    // among the children.
    for (const Ref<KsView>& v : subviews()) out.push_back(Ref<KsObject>(v.get()));
    if (!pickerLayer_) return out;
    std::vector<VXCompositionCellLayer*> previews;
    collectPreviews(pickerLayer_.get(), &previews);
    for (VXCompositionCellLayer* p : previews) {
        // Gives the preview a way back to its view as a plain pointer.
        p->setValueForKey(KsValue::pointer(this), kPickerViewKey);
        out.push_back(Ref<KsObject>(p));
    }
    return out;
}

VXCompositionCellLayer* VXCompositionPickerView::accessibilityHitTest(DyPoint screenPoint) const {
    // Without a window there is no way to turn screen coordinates into the view's own.
    if (!pickerLayer_ || !window()) return nullptr;
    const DyPoint base = window()->convertScreenToBase(screenPoint);
    const DyPoint local = convertPointFromView(base, nullptr);
    return pickerLayer_->accessibilityHitTest(local);
}

// --- the controller's delegate ---

void VXCompositionPickerView::postSelection(const char* name, VXComposition* composition) {
    KsDictionary info;
    // A cleared selection leaves the key out, so observers have to read a missing entry as no
    // composition.
    if (composition) info.set(kCompositionKey, KsValue(Ref<KsObject>(composition)));
    KsNotificationCenter::defaultCenter().post(name, this, info);
}

// The delegate hears of the change before the notification goes out, and the same order holds
// after the selection.
void VXCompositionPickerView::fireWillSelectComposition(VXComposition* composition) {
    if (delegate_) delegate_->compositionPickerViewWillSelectComposition(this, composition);
    postSelection(VXCompositionPickerViewWillSelectCompositionNotification, composition);
}

void VXCompositionPickerView::fireDidSelectComposition() {
    // The controller already has the new selection at this point; it is null when the selection
    // was cleared.
    VXComposition* composition = controller_->selectedComposition();
    if (delegate_) delegate_->compositionPickerViewDidSelectComposition(this, composition);
    postSelection(VXCompositionPickerViewDidSelectCompositionNotification, composition);
    // Off screen no timer runs, so the redraw for the new selection is requested directly.
    setNeedsDisplay(true);
}

void VXCompositionPickerView::fireDidLoadComposition(VXComposition* composition) {
    if (delegate_) delegate_->compositionPickerViewDidLoadComposition(this, composition);
}

void VXCompositionPickerView::fireDidStartAnimating() {
    if (delegate_) delegate_->compositionPickerViewDidStartAnimating(this);
}

void VXCompositionPickerView::fireWillStopAnimating() {
    if (delegate_) delegate_->compositionPickerViewWillStopAnimating(this);
}

bool VXCompositionPickerView::fireKeyDown(KsEvent* event) {
    // Without a delegate the answer is true, as in the delegate's default.
    return delegate_ ? delegate_->compositionPickerViewKeyDown(this, event) : true;
}

// --- panel ---

VXCompositionPickerPanel* VXCompositionPickerPanel::sharedCompositionPickerPanel() {
    static std::atomic<VXCompositionPickerPanel*> shared{nullptr};
    // The usual path takes no lock. The acquire load pairs with the release store below, so a
    // thread that sees the pointer also sees a fully built panel.
    if (VXCompositionPickerPanel* panel = shared.load(std::memory_order_acquire)) return panel;
    GFNodeManager::lock();
    // Checked again under the lock, since another thread may have made the panel while this one
    // waited. The reference is leaked on purpose of lifetime: the panel lives as long as the
    // process.
    if (!shared.load(std::memory_order_acquire))
        shared.store(makeRef<VXCompositionPickerPanel>(DyRectMake(100, 100, 400, 320)).leak(),
                     std::memory_order_release);
    GFNodeManager::unlock();
    return shared.load(std::memory_order_acquire);
}

VXCompositionPickerPanel::VXCompositionPickerPanel(DyRect contentRect)
    : KsPanel(contentRect, KsTitledWindowMask | KsClosableWindowMask | KsUtilityWindowMask) {
    setFloatingPanel(true);
    setLevel(KsFloatingWindowLevel);
    // The shared pointer is handed out again after a close, so closing must not release the panel.
    setReleasedWhenClosed(false);
    setBackgroundColor(KsRGBA{0.12, 0.12, 0.12, 0.9});
    view_ = VXCompositionPickerView::make(DyRectMake(0, 0, contentRect.size.width, contentRect.size.height),
                                          KsDictionary{{"useHUDStyle", true}});
    setContentView(view_.get());
    setTitle(localized("PickerPanel_Title", "Compositions"));
    setFrameAutosaveName("VXPickerPanel");
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    // Registered for this panel's own view only, so selections in other picker views are not
    // reposted. The user info is passed on unchanged, with the panel as the sender.
    center.addObserver(this, std::string(VXCompositionPickerViewWillSelectCompositionNotification), view_.get(),
                       [this](const KsNotification& n) {
                           KsNotificationCenter::defaultCenter().post(
                               VXCompositionPickerPanelWillSelectCompositionNotification, this, n.userInfo());
                       });
    center.addObserver(this, std::string(VXCompositionPickerViewDidSelectCompositionNotification), view_.get(),
                       [this](const KsNotification& n) {
                           KsNotificationCenter::defaultCenter().post(
                               VXCompositionPickerPanelDidSelectCompositionNotification, this, n.userInfo());
                       });
}

// The handlers hold a bare pointer to the panel and have to be gone before it is.
VXCompositionPickerPanel::~VXCompositionPickerPanel() { KsNotificationCenter::defaultCenter().removeObserver(this); }

void VXCompositionPickerPanel::close() {
    // Lets the shared repository reclaim its resources before the panel closes. This runs on every
    // close, as the same panel can be opened again.
    VXCompositionRepository::sharedCompositionRepository()->reclaimResources();
    KsPanel::close();
}
