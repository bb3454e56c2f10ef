/*
 * Holds a tree of layers with their properties and animations, and turns it into pictures,
 * presentation copies and archives. A property setter brackets its assignment with
 * propertyWillChange and propertyDidChange; these count the change, tell observers and run the
 * key's action, which for an animatable key is by default a basic animation added to the same
 * layer. An animation with no begin time stays pending until resolvePendingAnimations starts it.
 * presentationLayerAtTime retires ended animations, copies the layer and applies the rest to the
 * copy, whose non-null model_ keeps its setters silent. Rendering lays out and redraws a layer
 * before painting it and its sublayers.
 */
#include "platform/Ly/LyLayer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/Dy/DyEffects.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/Ly/LyTransaction.h"
#include "platform/Ly/LyTransactionPrivate.h"
#include "platform/ZGL/ZGLDrawableImage.h"

// Compared as text and written as text into archives by encodeWithCoder, so changing one of these
// strings changes which stored layers are understood.
const char* const kLyGravityCenter = "center";
const char* const kLyGravityTop = "top";
const char* const kLyGravityBottom = "bottom";
const char* const kLyGravityLeft = "left";
const char* const kLyGravityRight = "right";
const char* const kLyGravityTopLeft = "topLeft";
const char* const kLyGravityTopRight = "topRight";
const char* const kLyGravityBottomLeft = "bottomLeft";
const char* const kLyGravityBottomRight = "bottomRight";
const char* const kLyGravityResize = "resize";
const char* const kLyGravityResizeAspect = "resizeAspect";
const char* const kLyGravityResizeAspectFill = "resizeAspectFill";

// The factory is what ksClass()->createInstance() relies on in makeLayerOfSameClass when it builds
// a presentation copy.
KS_DEFINE_CLASS(LyLayer, KsObject, [] { return Ref<KsObject>(LyLayer::layer()); })

namespace {
// One counter for all layers of the process. Relaxed order is enough for counting, but it
// publishes no other memory: a reader learns that something changed, not what, and may not use it
// to synchronise with the change.
std::atomic<uint64_t> gChangeCount{0};
void noteChange() { gChangeCount.fetch_add(1, std::memory_order_relaxed); }

// A missing colour becomes the null value, not a value that holds a null reference, so a reader by
// key can test it with isNull.
KsValue colorValue(const Ref<DyColor>& c) { return c ? KsValue(c) : KsValue(); }
Ref<DyColor> colorFrom(const KsValue& v) { return Ref<DyColor>(v.getIfObject<DyColor>()); }
// Takes the first two components of whatever is boxed without looking at its type, while rectFrom
// below insists on a rectangle. A value that is not boxed gives the default point.
DyPoint pointFrom(const KsValue& v) {
    const KsBoxed* b = v.getIfBoxed();
    return b ? DyPoint{b->v[0], b->v[1]} : DyPoint{};
}
DyRect rectFrom(const KsValue& v) {
    const KsBoxed* b = v.getIfBoxed();
    return b && b->type == KsBoxedType::Rect ? DyRectMake(b->v[0], b->v[1], b->v[2], b->v[3]) : DyRect{};
}
KsValue rectValue(DyRect r) { return KsValue::rect(r.origin.x, r.origin.y, r.size.width, r.size.height); }
bool isFiniteValue(double v) { return std::isfinite(v); }

// The inverse of an affine transform; false when it has none.
bool invert(const DyAffineTransform& t, DyAffineTransform* out) {
    // Points map as x' = a*x + c*y + tx and y' = b*x + d*y + ty. For a scale of 2 with tx = 10,
    // det is 4, out->a is 0.5 and out->tx is -5, so 10 goes back to 0. `out` must not be the same
    // object as `t`, since out->a is written before t.a is read for out->d.
    double det = t.a * t.d - t.b * t.c;
    // A layer scaled to nothing in one direction has a determinant of 0; the finite test also
    // stops NaN and overflow before they spread into the result.
    if (det == 0 || !std::isfinite(det)) return false;
    out->a = t.d / det;
    out->b = -t.b / det;
    out->c = -t.c / det;
    out->d = t.a / det;
    // The offsets are computed from the inverted a to d, so those four have to be stored first.
    out->tx = -(out->a * t.tx + out->c * t.ty);
    out->ty = -(out->b * t.tx + out->d * t.ty);
    return true;
}
}  // namespace

// Pixels divided by scale give points. An image of 200 x 100 pixels at scale 2 is 100 x 50 points;
// in bounds of 100 x 100 at the origin, "resizeAspect" takes the factor min(1, 2) = 1 and answers
// (0, 25, 100, 50), and "resizeAspectFill" takes 2 and answers (-50, 0, 200, 100), reaching past
// the bounds on both sides.
DyRect LyContentsRectForGravity(const std::string& g, DyRect b, DySize px, double scale) {
    // Written as a negation so that NaN is caught along with zero and negative scales.
    if (!(scale > 0)) scale = 1;
    double w = px.width / scale, h = px.height / scale;
    double minX = DyRectGetMinX(b), minY = DyRectGetMinY(b), bw = DyRectGetWidth(b), bh = DyRectGetHeight(b);
    if (g == kLyGravityResizeAspect || g == kLyGravityResizeAspectFill) {
        // An image without area would divide by zero below.
        if (w <= 0 || h <= 0) return DyRectMake(minX, minY, 0, 0);
        double s = g == kLyGravityResizeAspect ? std::min(bw / w, bh / h) : std::max(bw / w, bh / h);
        w *= s;
        h *= s;
        return DyRectMake(minX + (bw - w) / 2, minY + (bh - h) / 2, w, h);
    }
    // Starts centred on both axes; the tests that follow override x and y independently, so a
    // corner name matches once for each axis and a side name leaves the other axis centred. The y
    // axis points up, which is why "top" is the largest y.
    double x = minX + (bw - w) / 2, y = minY + (bh - h) / 2;
    if (g == kLyGravityLeft || g == kLyGravityTopLeft || g == kLyGravityBottomLeft) x = minX;
    if (g == kLyGravityRight || g == kLyGravityTopRight || g == kLyGravityBottomRight) x = minX + bw - w;
    if (g == kLyGravityTop || g == kLyGravityTopLeft || g == kLyGravityTopRight) y = minY + bh - h;
    if (g == kLyGravityBottom || g == kLyGravityBottomLeft || g == kLyGravityBottomRight) y = minY;
    // The offsets above are used only for these nine names. `g` is a std::string, so the
    // comparison is by characters and a name read from an archive matches as well as the constant
    // does.
    static const char* const kPlaced[] = {kLyGravityCenter,   kLyGravityTop,        kLyGravityBottom,
                                          kLyGravityLeft,     kLyGravityRight,      kLyGravityTopLeft,
                                          kLyGravityTopRight, kLyGravityBottomLeft, kLyGravityBottomRight};
    for (const char* p : kPlaced)
        if (g == p) return DyRectMake(x, y, w, h);
    // "resize" and any name not known fill the bounds.
    return DyRectMake(minX, minY, bw, bh);
}

LyLayerDelegate::~LyLayerDelegate() = default;
// False lets actionForKey go on searching. True ends the search even when the action was left
// null, which is how a delegate suppresses the animation of a key.
bool LyLayerDelegate::actionForLayer(LyLayer*, const std::string&, Ref<KsObject>*) { return false; }
bool LyLayerDelegate::drawLayerInContext(LyLayer*, DyContext*) { return false; }
void LyLayerDelegate::layoutSublayersOfLayer(LyLayer*) {}

LyLayer::LyLayer() = default;
// A sublayer can outlive this layer when someone else holds a reference to it, and its superlayer_
// is a plain pointer that would dangle.
LyLayer::~LyLayer() {
    for (Ref<LyLayer>& s : sublayers_) s->superlayer_ = nullptr;
}

Ref<LyLayer> LyLayer::layer() { return Ref<LyLayer>::adopt(new LyLayer()); }

// Keeps a subclass's own drawing and properties in its presentation copy. A class whose factory
// gives nothing that is a layer falls back to a plain one.
Ref<LyLayer> LyLayer::makeLayerOfSameClass() const {
    Ref<KsObject> o = ksClass()->createInstance();
    if (Ref<LyLayer> l = ksCast<LyLayer>(o)) return l;
    return layer();
}

// Assigns members directly, so nothing is announced and no action runs. Images, colours and custom
// values are taken over, but not sublayers, animations or the dirty flags; presentationLayerAtTime
// builds the sublayers itself. A property added to the class must be added here too, or
// presentation copies will show its initial value.
void LyLayer::initWithLayer(const LyLayer& o) {
    bounds_ = o.bounds_;
    position_ = o.position_;
    anchorPoint_ = o.anchorPoint_;
    zPosition_ = o.zPosition_;
    transform_ = o.transform_;
    opacity_ = o.opacity_;
    hidden_ = o.hidden_;
    backgroundColor_ = o.backgroundColor_;
    borderColor_ = o.borderColor_;
    borderWidth_ = o.borderWidth_;
    contents_ = o.contents_;
    backingDrawable_ = o.backingDrawable_;
    backingRect_ = o.backingRect_;
    gravity_ = o.gravity_;
    gravitySet_ = o.gravitySet_;
    contentsScale_ = o.contentsScale_;
    needsDisplayOnBoundsChange_ = o.needsDisplayOnBoundsChange_;
    name_ = o.name_;
    delegate_ = o.delegate_;
    custom_ = o.custom_;
    actions_ = o.actions_;
    beginTime_ = o.beginTime_;
    speed_ = o.speed_;
    timeOffset_ = o.timeOffset_;
}

// Two equal readings mean that no layer counted a change between them; different ones do not tell
// which layer did.
uint64_t LyLayer::changeCount() { return gChangeCount.load(std::memory_order_relaxed); }
double LyLayer::currentLocalHostTime() { return KsClock::hostTime(); }

// --- changes -------------------------------------------------------------------------------------

void LyLayer::propertyWillChange(const std::string& key) {
    // A non-null model_ marks a presentation copy, whose values are only samples and are not
    // announced.
    if (!model_) willChangeValueForKey(key);
}

// Must follow a propertyWillChange for the same key, with the member already assigned: observers
// and the action read the new value from the layer, and `oldValue` is the only trace of the
// previous one.
void LyLayer::propertyDidChange(const std::string& key, const KsValue& oldValue) {
    if (model_) return;
    noteChange();
    didChangeValueForKey(key);
    // A layer that has no superlayer and is shown by no renderer changes at once, without an
    // action. Only the direct superlayer is looked at, so the sublayers of a detached tree still
    // run theirs.
    if ((!superlayer_ && displayingRenderers_ == 0) || LyTransaction::disableActions()) return;
    // The animation of a running change starts from where the layer is shown, not from the model.
    KsValue from = oldValue;
    // If opacity is running linearly from 0 to 1 and is set to 0 halfway, `from` becomes 0.5 and
    // the new animation starts there instead of jumping to 1. With several animations on the key,
    // the one added last decides.
    for (const AnimationEntry& e : animations_) {
        auto* p = ksCast<LyPropertyAnimation>(e.animation.get());
        // A pending animation has no begin time yet, so it cannot be sampled.
        if (!p || p->keyPath() != key || e.pending) continue;
        double f = 0, iteration = 0;
        bool ended = false;
        // The member already holds the new value, so `oldValue` has to stand in as the model value
        // that the running animation was heading for.
        if (p->fractionAtTime(currentLocalTime(), &f, &ended, &iteration))
            from = p->valueAtFraction(f, oldValue, iteration);
    }
    // A named object, so that it lives until the function returns and covers the whole of
    // runActionForKey, during which actionForKey asks lyImplicitFromValue for the start value.
    detail::LyImplicitFrom scope(from);
    runActionForKey(key, this, nullptr);
}

void LyLayer::setBounds(DyRect r) {
    // One NaN or infinite component rejects the whole rectangle and leaves the bounds as they
    // were; otherwise it would reach every transform and backing size derived from them.
    if (!isFiniteValue(r.origin.x) || !isFiniteValue(r.origin.y) || !isFiniteValue(r.size.width) ||
        !isFiniteValue(r.size.height))
        return;
    if (r == bounds_) return;
    KsValue old = rectValue(bounds_);
    // Has to be worked out before bounds_ is overwritten. Moving only the origin, as in scrolling,
    // is a change of bounds but asks for neither redrawing nor layout.
    bool resized = !(r.size == bounds_.size);
    propertyWillChange("bounds");
    bounds_ = r;
    propertyDidChange("bounds", old);
    if (resized && !model_) {
        if (needsDisplayOnBoundsChange()) setNeedsDisplay();
        setNeedsLayout();
    }
}

// Defines a setter that does nothing for an equal value and otherwise saves the old value,
// announces, assigns and announces again, in that order. `valueOf` turns the member into the
// KsValue that propertyDidChange gets. A property that needs checks or clamping is written out by
// hand, as setOpacity is.
#define LY_SETTER(Name, key, member, Type, valueOf) \
    void LyLayer::Name(Type v) {                    \
        if (member == v) return;                    \
        KsValue old = valueOf(member);              \
        propertyWillChange(key);                    \
        member = std::move(v);                      \
        propertyDidChange(key, old);                \
    }

namespace {
KsValue pointValue(DyPoint p) { return KsValue::point(p.x, p.y); }
KsValue number(double d) { return KsValue(d); }
KsValue boolean(bool b) { return KsValue(b); }
}  // namespace

LY_SETTER(setPosition, "position", position_, DyPoint, pointValue)
LY_SETTER(setAnchorPoint, "anchorPoint", anchorPoint_, DyPoint, pointValue)
LY_SETTER(setZPosition, "zPosition", zPosition_, double, number)
LY_SETTER(setHidden, "hidden", hidden_, bool, boolean)
LY_SETTER(setBorderWidth, "borderWidth", borderWidth_, double, number)
LY_SETTER(setBeginTime, "beginTime", beginTime_, double, number)
LY_SETTER(setSpeed, "speed", speed_, double, number)
LY_SETTER(setTimeOffset, "timeOffset", timeOffset_, double, number)

void LyLayer::setOpacity(double o) {
    // Tested before clamping, because clamp lets NaN through. An infinite value is refused too,
    // not cut to 0 or 1.
    if (!isFiniteValue(o)) return;
    o = std::clamp(o, 0.0, 1.0);
    // Compared after clamping, so setting 3 on a layer that is already opaque starts nothing.
    if (o == opacity_) return;
    KsValue old(opacity_);
    propertyWillChange("opacity");
    opacity_ = o;
    propertyDidChange("opacity", old);
}

void LyLayer::setTransform(const LyTransform& t) {
    if (t == transform_) return;
    KsValue old = LyTransformToValue(transform_);
    propertyWillChange("transform");
    transform_ = t;
    propertyDidChange("transform", old);
}

void LyLayer::setBackgroundColor(Ref<DyColor> c) {
    if (c == backgroundColor_) return;
    KsValue old = colorValue(backgroundColor_);
    propertyWillChange("backgroundColor");
    backgroundColor_ = std::move(c);
    propertyDidChange("backgroundColor", old);
}

void LyLayer::setBorderColor(Ref<DyColor> c) {
    if (c == borderColor_) return;
    KsValue old = colorValue(borderColor_);
    propertyWillChange("borderColor");
    borderColor_ = std::move(c);
    propertyDidChange("borderColor", old);
}

// The image replaces whatever the layer had drawn itself. A null backingRect_ makes rendering
// place it by gravity, and clearing needsDisplay_ keeps an outstanding display() from overwriting
// it. There is no test for equality, so setting the same image again is still announced.
void LyLayer::setContents(Ref<DyImage> image) {
    KsValue old = contents_ ? KsValue(contents_) : KsValue();
    propertyWillChange("contents");
    contents_ = std::move(image);
    backingDrawable_ = nullptr;
    backingRect_ = DyRectNull();
    needsDisplay_ = false;
    propertyDidChange("contents", old);
}

// Asks defaultValueForKey as long as no gravity was set, and falls back to "resize" if the default
// is not a string.
std::string LyLayer::contentsGravity() const {
    if (gravitySet_) return gravity_;
    KsValue d = defaultValueForKey("contentsGravity");
    const std::string* s = d.getIfString();
    return s ? *s : std::string(kLyGravityResize);
}

void LyLayer::setContentsGravity(std::string g) {
    KsValue old(contentsGravity());
    propertyWillChange("contentsGravity");
    gravity_ = std::move(g);
    // Records that the gravity was chosen, even if it equals the default. contentsGravity then
    // stops asking for the default, and encodeWithCoder writes the value.
    gravitySet_ = true;
    propertyDidChange("contentsGravity", old);
}

void LyLayer::setContentsScale(double s) {
    // The negated test refuses NaN as well as zero and negative scales; later code divides by the
    // scale.
    if (!(s > 0) || !isFiniteValue(s) || s == contentsScale_) return;
    KsValue old(contentsScale_);
    propertyWillChange("contentsScale");
    contentsScale_ = s;
    propertyDidChange("contentsScale", old);
    // The number of pixels in the backing depends on the scale, so it must be drawn again. A
    // presentation copy shows its model's contents and draws none for this reason.
    if (!model_) setNeedsDisplay();
}

bool LyLayer::needsDisplayOnBoundsChange() const {
    // Three states: a negative number means never set and asks for the default, 0 and 1 are the
    // explicit answers.
    if (needsDisplayOnBoundsChange_ >= 0) return needsDisplayOnBoundsChange_ == 1;
    return defaultValueForKey("needsDisplayOnBoundsChange").boolValue();
}

void LyLayer::setNeedsDisplayOnBoundsChange(bool b) {
    KsValue old(needsDisplayOnBoundsChange());
    propertyWillChange("needsDisplayOnBoundsChange");
    needsDisplayOnBoundsChange_ = b ? 1 : 0;
    propertyDidChange("needsDisplayOnBoundsChange", old);
}

// Moves the anchor point to the origin, applies the transform about it, then moves it to the
// position; another order would rotate and scale about the wrong point. With bounds (0, 0, 100,
// 50), anchor (0.5, 0.5) and position (200, 100), the corner (0, 0) goes to (-50, -25) and on to
// (150, 75); under a scale of 2 it ends at (100, 50).
LyTransform LyLayer::transformToSuperlayer() const {
    double w = bounds_.size.width, h = bounds_.size.height;
    LyTransform toAnchor =
        LyTransformMakeTranslation(-bounds_.origin.x - anchorPoint_.x * w, -bounds_.origin.y - anchorPoint_.y * h, 0);
    LyTransform toPosition = LyTransformMakeTranslation(position_.x, position_.y, zPosition_);
    return LyTransformConcat(LyTransformConcat(toAnchor, transform_), toPosition);
}

// Derived on each call as the upright box around the four transformed corners, so a rotated layer
// has a frame that differs from its bounds: 100 x 50 turned by a quarter is 50 x 100.
DyRect LyLayer::frame() const {
    DyAffineTransform t = LyTransformGetAffineTransform(transformToSuperlayer());
    DyRect b = bounds_;
    DyPoint corners[4] = {{DyRectGetMinX(b), DyRectGetMinY(b)},
                          {DyRectGetMaxX(b), DyRectGetMinY(b)},
                          {DyRectGetMinX(b), DyRectGetMaxY(b)},
                          {DyRectGetMaxX(b), DyRectGetMaxY(b)}};
    // The union has to begin with the null rectangle; an empty one at (0, 0) would pull the origin
    // into the frame.
    DyRect r = DyRectNull();
    for (DyPoint c : corners)
        r = DyRectUnion(r, DyRectMake(DyPointApplyAffineTransform(c, t).x, DyPointApplyAffineTransform(c, t).y, 0, 0));
    return r;
}

void LyLayer::setFrame(DyRect r) {
    r = DyRectStandardize(r);
    if (DyRectIsNull(r)) return;
    // For r = (10, 20, 100, 50) and anchor (0.5, 0.5) the position becomes (60, 45) and the bounds
    // keep their origin and take the size 100 x 50. The sum leaves transform_ out, so it holds for
    // an untransformed layer. Position and bounds are two separate changes, each with its own
    // action.
    setPosition(DyPoint{r.origin.x + anchorPoint_.x * r.size.width, r.origin.y + anchorPoint_.y * r.size.height});
    setBounds(DyRectMake(bounds_.origin.x, bounds_.origin.y, r.size.width, r.size.height));
}

// --- tree ----------------------------------------------------------------------------------------

namespace {

// Whether `layer` is `root` or one of its descendants.
bool subtreeHolds(const LyLayer* root, const LyLayer* layer) {
    // An explicit list instead of recursion, so the depth of a decoded tree costs heap and not
    // call stack.
    std::vector<const LyLayer*> pending{root};
    while (!pending.empty()) {
        const LyLayer* next = pending.back();
        pending.pop_back();
        if (next == layer) return true;
        for (const Ref<LyLayer>& s : next->sublayers()) pending.push_back(s.get());
    }
    return false;
}

}  // namespace

// `index` counts in the list as it is before the call and is cut to its end. A layer that is
// already a sublayer here is moved: in [A, B, C], inserting A at 2 erases it from 0, lowers the
// index to 1 and gives [B, A, C].
void LyLayer::insertSublayerAtIndex(LyLayer* layer, size_t index) {
    if (!layer) return;
    // Starts at this layer itself, so it refuses both a layer inside itself and an ancestor inside
    // its descendant. Such a ring would make every walk up superlayer_ endless. It throws before
    // anything has been changed.
    for (const LyLayer* a = this; a; a = a->superlayer_)
        if (a == layer) throw KsException(KsInvalidArgumentException, "a layer cannot become its own sublayer");
    // Taking the layer from its present superlayer may drop the last other reference to it.
    Ref<LyLayer> keep(layer);
    if (layer->superlayer_ == this) {
        auto it = std::find(sublayers_.begin(), sublayers_.end(), keep);
        size_t at = size_t(it - sublayers_.begin());
        sublayers_.erase(it);
        if (at < index) --index;
    } else {
        // Goes through the full removal so that the former superlayer is laid out again and its
        // observers are told.
        layer->removeFromSuperlayer();
    }
    propertyWillChange("sublayers");
    sublayers_.insert(sublayers_.begin() + std::min(index, sublayers_.size()), keep);
    layer->superlayer_ = this;
    setNeedsLayout();
    // No old list is passed on. "sublayers" is not an animatable key, so an action runs only if
    // the delegate, actions_ or defaultActionForKey supplies one.
    propertyDidChange("sublayers", KsValue());
}

void LyLayer::addSublayer(LyLayer* layer) { insertSublayerAtIndex(layer, sublayers_.size()); }

void LyLayer::removeFromSuperlayer() {
    LyLayer* s = superlayer_;
    if (!s) return;
    // Erasing the entry drops the superlayer's reference, which may be the last; without this one
    // the layer could be destroyed while its member function is still running.
    Ref<LyLayer> keep(this);
    s->propertyWillChange("sublayers");
    s->sublayers_.erase(std::find(s->sublayers_.begin(), s->sublayers_.end(), keep));
    superlayer_ = nullptr;
    s->setNeedsLayout();
    s->propertyDidChange("sublayers", KsValue());
}

void LyLayer::replaceSublayer(LyLayer* old, LyLayer* replacement) {
    if (!old || old->superlayer_ != this || old == replacement) return;
    // The place must be read before the removal, after which `old` can no longer be found.
    size_t at = size_t(std::find(sublayers_.begin(), sublayers_.end(), Ref<LyLayer>(old)) - sublayers_.begin());
    old->removeFromSuperlayer();
    insertSublayerAtIndex(replacement, at);
}

// Takes the old sublayers out one by one so that each has its superlayer_ cleared. Null entries in
// `layers` are skipped by the insertion, and a layer listed twice appears once, at its last place.
void LyLayer::setSublayers(const std::vector<Ref<LyLayer>>& layers) {
    while (!sublayers_.empty()) sublayers_.back()->removeFromSuperlayer();
    for (const Ref<LyLayer>& l : layers) addSublayer(l.get());
}

// --- drawing -------------------------------------------------------------------------------------

void LyLayer::setNeedsDisplay() {
    // Only marks the layer; the drawing itself waits for displayIfNeeded, so many calls before a
    // frame cost one drawing.
    needsDisplay_ = true;
    noteChange();
}

void LyLayer::displayIfNeeded() {
    if (!needsDisplay_) return;
    // Cleared before drawing, so that a setNeedsDisplay made while drawing is kept for the next
    // frame.
    needsDisplay_ = false;
    display();
}

// Draws into a new bitmap of bounds times scale, rounded up to whole pixels, and notes in
// backingRect_ which part of the bounds space that bitmap covers. Bounds without a whole pixel, or
// with NaN, leave the layer with no contents.
void LyLayer::display() {
    double scale = contentsScale_;
    double w = std::ceil(bounds_.size.width * scale), h = std::ceil(bounds_.size.height * scale);
    noteChange();
    backingDrawable_ = nullptr;
    if (!(w >= 1) || !(h >= 1)) {
        contents_ = nullptr;
        backingRect_ = DyRectNull();
        return;
    }
    // Beyond the largest backing the layer draws only the part at its top left.
    size_t pw = size_t(std::min<double>(w, kLyMaximumBackingSide));
    // The limit is applied while the side is still a double, since converting one that does not
    // fit into size_t is undefined.
    size_t ph = size_t(std::min<double>(h, kLyMaximumBackingSide));
    // Both sides can be within their limit while the area is not. The width is kept and the height
    // cut to what the pixel limit allows, at least one row.
    if (!DyImageSizeAllowed(pw, ph)) ph = std::max<size_t>(1, size_t(kDyImageMaxPixels / pw));
    Ref<DyContext> ctx = DyBitmapContextCreate(nullptr, pw, ph, 8, 0, DyColorSpaceCreateDeviceRGB().get(),
                                               kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big);
    if (!ctx) return;
    // With y pointing up, the top edge is held and any difference falls at the bottom. A height of
    // 10.2 at scale 2 needs 21 rows, or 10.5 points, so the covered part begins 0.3 below the
    // bounds; a cut backing begins above their lower edge instead.
    DyRect covered =
        DyRectMake(bounds_.origin.x, bounds_.origin.y + bounds_.size.height - ph / scale, pw / scale, ph / scale);
    // The scale comes first so that the translation after it is in points, and drawing code can
    // use the layer's own bounds coordinates.
    DyContextScaleCTM(ctx.get(), scale, scale);
    DyContextTranslateCTM(ctx.get(), -covered.origin.x, -covered.origin.y);
    // Rounding up leaves a strip of backing outside the bounds, and this keeps drawing out of it.
    DyContextClipToRect(ctx.get(), bounds_);
    drawInContext(ctx.get());
    contents_ = DyBitmapContextCreateImage(ctx.get());
    backingRect_ = covered;
}

void LyLayer::updateContentsForFrame(double, const LyTimeStamp*) { displayIfNeeded(); }

// Infinity means that the contents never ask for a frame by themselves; nextAnimationTime takes
// the minimum with it.
double LyLayer::nextContentsTime(double) const { return INFINITY; }

// Replaces the backing without announcing a change of "contents": observers and actions hear
// nothing, only the change count moves. Unlike setContents it leaves needsDisplay_ alone.
void LyLayer::setBackingContents(Ref<DyImage> image, DyRect covered) {
    contents_ = std::move(image);
    backingDrawable_ = nullptr;
    backingRect_ = contents_ ? covered : DyRectNull();
    noteChange();
}

// An image and a drawable exclude each other. Rendering looks at contents_ first, so an image left
// in place would hide the drawable.
void LyLayer::setBackingDrawableImage(Ref<ZGLDrawableImage> image, DyRect covered) {
    contents_ = nullptr;
    backingDrawable_ = std::move(image);
    backingRect_ = backingDrawable_ ? covered : DyRectNull();
    noteChange();
}

namespace {

// The drawing of an OpenGL drawable as a bitmap (rows from the top), or null when it cannot be read.
Ref<DyImage> imageOfDrawable(ZGLDrawableImage* drawable) {
    // The zeros matter: if the size cannot be had, the test below ends in null instead of reading
    // garbage.
    GLsizei w = 0, h = 0;
    ZGLGetDrawableImageSize(drawable, &w, &h);
    if (w <= 0 || h <= 0) return nullptr;
    size_t stride = size_t(w) * 4;
    std::vector<uint8_t> up(stride * size_t(h));
    if (ZGLReadDrawableImage(drawable, up.data()) != kZGLNoError) return nullptr;
    KsBytes rows(up.size());
    // OpenGL delivers the bottom row first and the bitmap wants the top row first, so with h = 3
    // the rows are taken in the order 2, 1, 0.
    for (GLsizei y = 0; y < h; ++y)
        std::copy_n(up.data() + size_t(h - 1 - y) * stride, stride, rows.data() + size_t(y) * stride);
    return DyImageCreate(size_t(w), size_t(h), 8, 32, stride, DyColorSpaceCreateDeviceRGB().get(),
                         kDyImageAlphaPremultipliedLast, std::move(rows));
}

}  // namespace

void LyLayer::drawInContext(DyContext* context) {
    if (delegate_) delegate_->drawLayerInContext(this, context);
}

void LyLayer::layoutIfNeeded() {
    if (!needsLayout_) return;
    // Cleared first, so a layer that changes its own sublayers during layout is marked again and
    // laid out once more on the next pass.
    needsLayout_ = false;
    layoutSublayers();
}

void LyLayer::layoutSublayers() {
    if (delegate_) delegate_->layoutSublayersOfLayer(this);
}

// Back to front by zPosition. The stable sort keeps sublayers of equal zPosition in their list
// order. The pointers are not owned and hold only while the sublayers stay in place.
void LyLayer::sortedForDrawing(std::vector<LyLayer*>* out) const {
    out->clear();
    for (const Ref<LyLayer>& s : sublayers_) out->push_back(s.get());
    std::stable_sort(out->begin(), out->end(), [](LyLayer* a, LyLayer* b) { return a->zPosition_ < b->zPosition_; });
}

// Draws in this layer's own bounds space: its position and transform are not applied, only those
// of its sublayers. The saved state keeps the alpha and fill colour set here from leaking to the
// caller.
void LyLayer::renderInContext(DyContext* context) {
    if (!context) return;
    DyContextSaveGState(context);
    renderTreeInContext(context, 1);
    DyContextRestoreGState(context);
}

void LyLayer::renderTreeInContext(DyContext* c, double parentOpacity) {
    // Leaves out the whole subtree, its layout and its drawing too, so dirty flags wait until the
    // layer is shown.
    if (hidden_) return;
    double alpha = parentOpacity * opacity_;
    // Layout goes first because it may change bounds and thereby mark the layer for display.
    layoutIfNeeded();
    displayIfNeeded();
    // A translucent layer with more than one element (background, contents, border, sublayers) is
    // one picture made translucent: its parts do not show through each other.
    int elements = (backgroundColor_ ? 1 : 0) + (contents_ || backingDrawable_ ? 1 : 0) +
                   (borderWidth_ > 0 && borderColor_ ? 1 : 0);
    // A visible sublayer counts twice because it can itself be several overlapping parts, so a
    // single one is enough to need the transparency layer.
    for (const Ref<LyLayer>& s : sublayers_)
        if (!s->hidden_) elements += 2;
    if (alpha < 1 && elements > 1) {
        // The alpha must be set before the transparency layer begins, as it is used when the
        // finished group is laid over the context. The body is then drawn with 1, which also goes
        // down as the sublayers' parent opacity; passing `alpha` again would turn 0.5 into 0.25.
        DyContextSetAlpha(c, alpha);
        DyContextBeginTransparencyLayer(c, nullptr);
        renderLayerBodyInContext(c, 1);
        DyContextEndTransparencyLayer(c);
        return;
    }
    renderLayerBodyInContext(c, alpha);
}

void LyLayer::renderLayerBodyInContext(DyContext* c, double alpha) {
    DyContextSetAlpha(c, alpha);
    double rgba[4];
    if (backgroundColor_) {
        backgroundColor_->getRGBA(rgba);
        DyContextSetRGBFillColor(c, rgba[0], rgba[1], rgba[2], rgba[3]);
        DyContextFillRect(c, bounds_);
    }
    if (contents_) {
        // Contents the layer drew itself go where display() recorded them; an image set from
        // outside has no recorded place and follows the gravity.
        DyRect r = !DyRectIsNull(backingRect_)
                       ? backingRect_
                       : LyContentsRectForGravity(contentsGravity(), bounds_,
                                                  DySize{double(contents_->width()), double(contents_->height())},
                                                  contentsScale_);
        DyContextDrawImage(c, r, contents_.get());
    } else if (backingDrawable_ && !DyRectIsNull(backingRect_)) {
        // Reads the pixels of the drawable back on each rendering; if that fails, the contents are
        // left out and the rest is still drawn.
        if (Ref<DyImage> drawn = imageOfDrawable(backingDrawable_.get()))
            DyContextDrawImage(c, backingRect_, drawn.get());
    }
    std::vector<LyLayer*> order;
    sortedForDrawing(&order);
    for (LyLayer* s : order) {
        DyContextSaveGState(c);
        DyContextConcatCTM(c, LyTransformGetAffineTransform(s->transformToSuperlayer()));
        s->renderTreeInContext(c, alpha);
        DyContextRestoreGState(c);
    }
    // Painted after the sublayers, so the border lies over them.
    if (borderWidth_ > 0 && borderColor_) {
        DyContextSetAlpha(c, alpha);
        borderColor_->getRGBA(rgba);
        DyContextSetRGBFillColor(c, rgba[0], rgba[1], rgba[2], rgba[3]);
        double x = DyRectGetMinX(bounds_), y = DyRectGetMinY(bounds_);
        // Never more than half of either side, so opposite strips cannot overlap: a border of 3 on
        // 10 x 4 becomes 2, and the side strips get a height of 0.
        double w = DyRectGetWidth(bounds_), h = DyRectGetHeight(bounds_), bw = std::min({borderWidth_, w / 2, h / 2});
        // Bottom and top run the full width and the sides fill only the space between, so each
        // corner is painted once. Painted twice, the corners of a translucent border would show
        // darker.
        DyContextFillRect(c, DyRectMake(x, y, w, bw));
        DyContextFillRect(c, DyRectMake(x, y + h - bw, w, bw));
        DyContextFillRect(c, DyRectMake(x, y + bw, bw, h - 2 * bw));
        DyContextFillRect(c, DyRectMake(x + w - bw, y + bw, bw, h - 2 * bw));
    }
}

// --- key-value coding ----------------------------------------------------------------------------

KsValue LyLayer::propertyValue(const std::string& key, bool* known) const {
    *known = true;
    // `known` tells a property that is null, such as missing contents, from a key that is no
    // property at all. The keys must match those in setPropertyValue; one missing here would be
    // looked up among the custom values.
    if (key == "bounds") return rectValue(bounds_);
    if (key == "position") return pointValue(position_);
    if (key == "anchorPoint") return pointValue(anchorPoint_);
    if (key == "zPosition") return KsValue(zPosition_);
    if (key == "transform") return LyTransformToValue(transform_);
    if (key == "frame") return rectValue(frame());
    if (key == "opacity") return KsValue(opacity_);
    if (key == "hidden") return KsValue(hidden_);
    if (key == "backgroundColor") return colorValue(backgroundColor_);
    if (key == "borderColor") return colorValue(borderColor_);
    if (key == "borderWidth") return KsValue(borderWidth_);
    if (key == "contents") return contents_ ? KsValue(contents_) : KsValue();
    if (key == "contentsGravity") return KsValue(contentsGravity());
    if (key == "contentsScale") return KsValue(contentsScale_);
    if (key == "needsDisplayOnBoundsChange") return KsValue(needsDisplayOnBoundsChange());
    // An empty name reads as null, the same as one never set.
    if (key == "name") return name_.empty() ? KsValue() : KsValue(name_);
    if (key == "beginTime") return KsValue(beginTime_);
    if (key == "speed") return KsValue(speed_);
    if (key == "timeOffset") return KsValue(timeOffset_);
    *known = false;
    return KsValue();
}

// Goes through the public setters, with their checks, announcements and actions. False means that
// the key is no property and nothing was changed.
bool LyLayer::setPropertyValue(const KsValue& v, const std::string& key) {
    if (key == "bounds")
        setBounds(rectFrom(v));
    else if (key == "position")
        setPosition(pointFrom(v));
    else if (key == "anchorPoint")
        setAnchorPoint(pointFrom(v));
    else if (key == "zPosition")
        setZPosition(v.doubleValue());
    else if (key == "transform")
        setTransform(LyTransformFromValue(v));
    else if (key == "frame")
        setFrame(rectFrom(v));
    else if (key == "opacity")
        setOpacity(v.doubleValue());
    else if (key == "hidden")
        setHidden(v.boolValue());
    else if (key == "backgroundColor")
        setBackgroundColor(colorFrom(v));
    else if (key == "borderColor")
        setBorderColor(colorFrom(v));
    else if (key == "borderWidth")
        setBorderWidth(v.doubleValue());
    else if (key == "contents")
        setContents(Ref<DyImage>(v.getIfObject<DyImage>()));
    else if (key == "contentsGravity")
        setContentsGravity(v.stringValue());
    else if (key == "contentsScale")
        setContentsScale(v.doubleValue());
    else if (key == "needsDisplayOnBoundsChange")
        setNeedsDisplayOnBoundsChange(v.boolValue());
    else if (key == "name")
        setName(v.stringValue());
    else if (key == "beginTime")
        setBeginTime(v.doubleValue());
    else if (key == "speed")
        setSpeed(v.doubleValue());
    else if (key == "timeOffset")
        setTimeOffset(v.doubleValue());
    else
        return false;
    return true;
}

KsValue LyLayer::valueForKey(const std::string& key) const {
    bool known = false;
    KsValue v = propertyValue(key, &known);
    if (known) return v;
    return valueForUndefinedKey(key);
}

void LyLayer::setValueForKey(const KsValue& value, const std::string& key) {
    if (!setPropertyValue(value, key)) setValueForUndefinedKey(value, key);
}

KsValue LyLayer::valueForUndefinedKey(const std::string& key) const {
    // Presence decides, not the value: a custom key set to null answers null and no longer its
    // default.
    auto it = custom_.find(key);
    return it != custom_.end() ? it->second : defaultValueForKey(key);
}

void LyLayer::setValueForUndefinedKey(const KsValue& value, const std::string& key) {
    // Custom keys are announced like properties, so observers see them and the delegate or
    // actions_ can supply an action. An equal value is announced too.
    KsValue old = valueForUndefinedKey(key);
    propertyWillChange(key);
    custom_[key] = value;
    propertyDidChange(key, old);
}

// Property keys still use the ordinary setters, which stay quiet only where model_ is set, as on
// the copies applyAnimation works on. Custom keys are stored directly.
void LyLayer::setValueWithoutActions(const KsValue& value, const std::string& key) {
    if (!setPropertyValue(value, key)) custom_[key] = value;
}

KsValue LyLayer::defaultValueForKey(const std::string& key) const {
    if (key == "contentsGravity") return KsValue(kLyGravityResize);
    if (key == "needsDisplayOnBoundsChange") return KsValue(false);
    if (key == "opacity" || key == "contentsScale" || key == "speed") return KsValue(1.0);
    if (key == "anchorPoint") return KsValue::point(0.5, 0.5);
    return KsValue();
}

// These keys get a basic animation when nothing else supplies an action. "frame" is not among
// them, but setFrame animates through position and bounds; "hidden" and "contents" change at once.
bool LyLayer::isAnimatableKey(const std::string& key) const {
    static const char* const kAnimatable[] = {"bounds",  "position",        "anchorPoint", "zPosition",  "transform",
                                              "opacity", "backgroundColor", "borderColor", "borderWidth"};
    for (const char* k : kAnimatable)
        if (key == k) return true;
    return false;
}

// --- actions -------------------------------------------------------------------------------------

Ref<KsObject> LyLayer::defaultActionForKey(const std::string&) { return nullptr; }

// Asks the delegate, then actions_, then defaultActionForKey, and only then builds the basic
// animation. The first that answers wins, and a null stored in actions_ ends the search as a null
// from the delegate does.
Ref<KsObject> LyLayer::actionForKey(const std::string& key) {
    Ref<KsObject> action;
    if (delegate_ && delegate_->actionForLayer(this, key, &action)) return action;
    if (auto it = actions_.find(key); it != actions_.end()) return it->second;
    if (Ref<KsObject> d = defaultActionForKey(key)) return d;
    if (!isAnimatableKey(key)) return nullptr;
    Ref<LyBasicAnimation> a = LyBasicAnimation::animationWithKeyPath(key);
    // No to value is given, so the animation runs to the model value, which the setter has already
    // stored.
    a->setFromValue(detail::lyImplicitFromValue(key, this));
    a->setDuration(LyTransaction::animationDuration());
    LyMediaTimingFunction* f = LyTransaction::animationTimingFunction();
    // An animation without a timing function would be linear, so the default curve is named
    // outright.
    a->setTimingFunction(f ? Ref<LyMediaTimingFunction>(f)
                           : LyMediaTimingFunction::functionWithName(kLyMediaTimingFunctionDefault));
    a->setDelegate(LyTransaction::animationDelegate());
    return a;
}

bool LyLayer::runActionForKey(const std::string& key, KsObject* object, const KsDictionary* arguments) {
    Ref<KsObject> action = actionForKey(key);
    // An action may be any object, or null, and the cast answers null for both a null and an
    // object that cannot run. An animation run this way adds a copy of itself under `key`, so a
    // new change of a property replaces the animation of the one before.
    auto* runnable = dynamic_cast<LyAction*>(action.get());
    if (!runnable) return false;
    runnable->runActionForKey(key, object ? object : this, arguments);
    return true;
}

// --- animations ----------------------------------------------------------------------------------

void LyLayer::addAnimation(LyAnimation* animation, const std::string& key) {
    if (!animation) return;
    if (auto* p = ksCast<LyPropertyAnimation>(animation); p && p->keyPath().empty())
        throw KsException(KsInvalidArgumentException, "animation has no key path");
    Ref<LyAnimation> copy = animation->copy();
    std::string k = key;
    // The address of the copy is unique among this layer's animations because each entry keeps its
    // copy alive.
    if (k.empty()) k = "animation-" + std::to_string(uintptr_t(copy.get()));
    // A key holds one animation at a time. If the previous one had started, its delegate is told
    // that it stopped unfinished.
    removeAnimationForKey(k);
    // A begin time of 0 means that the start is not known yet. The layer is put on the
    // transaction's list, and until resolvePendingAnimations runs the entry is neither sampled nor
    // ended.
    bool pending = copy->beginTime() == 0;
    animations_.push_back(AnimationEntry{k, copy, pending, false});
    noteChange();
    if (pending) detail::lyTransactionAddPendingLayer(this);
}

void LyLayer::removeAnimationForKey(const std::string& key) {
    auto it =
        std::find_if(animations_.begin(), animations_.end(), [&](const AnimationEntry& e) { return e.key == key; });
    if (it == animations_.end()) return;
    // The entry is copied out and erased before the delegate is told, so the delegate may add or
    // remove animations here without disturbing the iterator, and the copy keeps the animation
    // alive during the call. One that never started is removed without a word.
    AnimationEntry e = *it;
    animations_.erase(it);
    noteChange();
    if (e.started && e.animation->delegate()) e.animation->delegate()->animationDidStop(e.animation.get(), false);
}

// Goes through the removal by key so that the delegate of each started animation is told. An
// animation that a delegate adds meanwhile is removed as well.
void LyLayer::removeAllAnimations() {
    while (!animations_.empty()) removeAnimationForKey(animations_.front().key);
}

LyAnimation* LyLayer::animationForKey(const std::string& key) const {
    for (const AnimationEntry& e : animations_)
        if (e.key == key) return e.animation.get();
    return nullptr;
}

std::vector<std::string> LyLayer::animationKeys() const {
    std::vector<std::string> keys;
    for (const AnimationEntry& e : animations_) keys.push_back(e.key);
    return keys;
}

// `localTime` is in this layer's own time. From here on the pending flag decides and not the begin
// time, so a local time of exactly 0 is a valid start.
void LyLayer::resolvePendingAnimations(double localTime) {
    for (AnimationEntry& e : animations_)
        if (e.pending) {
            e.pending = false;
            e.animation->setBeginTime(localTime);
        }
}

// --- timing --------------------------------------------------------------------------------------

double LyLayer::localTimeAtHostTime(double hostTime) const {
    // Converts from the root downwards, each layer working on its superlayer's time. At parent
    // time 100, with begin 90, speed 2 and offset 1, the layer stands at (100 - 90) * 2 + 1 = 21.
    // A speed of 0 freezes it at timeOffset_.
    double parent = superlayer_ ? superlayer_->localTimeAtHostTime(hostTime) : hostTime;
    return (parent - beginTime_) * speed_ + timeOffset_;
}

double LyLayer::currentLocalTime() const { return localTimeAtHostTime(KsClock::hostTime()); }

void LyLayer::finishEndedAnimations(double localTime) {
    std::vector<std::pair<Ref<LyAnimation>, bool>> told;  // (animation, stopped)
    for (size_t i = 0; i < animations_.size();) {
        AnimationEntry& e = animations_[i];
        if (e.pending) {
            ++i;
            continue;
        }
        double f = 0;
        bool ended = false;
        bool applies = e.animation->fractionAtTime(localTime, &f, &ended);
        // Testing `ended` as well covers an animation that began and finished between two samples:
        // its delegate still hears of the start before the stop.
        if ((applies || ended) && !e.started) {
            e.started = true;
            told.emplace_back(e.animation, false);
        }
        if (ended && e.animation->isRemovedOnCompletion()) {
            told.emplace_back(e.animation, true);
            // `e` refers into the vector and is dead after this, which is why the animation was
            // put into `told` first. The next entry moves into place i, so the index stays.
            animations_.erase(animations_.begin() + long(i));
            noteChange();
            continue;
        }
        ++i;
    }
    // Told only after the loop, since a delegate may add or remove animations and so move the
    // entries; `told` holds references that keep removed animations alive.
    for (auto& [a, stopped] : told) {
        if (!a->delegate()) continue;
        if (stopped)
            a->delegate()->animationDidStop(a.get(), true);
        else
            a->delegate()->animationDidStart(a.get());
    }
}

// Applies one animation at `time` (a group's animations at the group's time for them).
void LyLayer::applyAnimation(LyLayer& copy, const LyAnimation* animation, double time, int depth) {
    if (auto* group = ksCast<LyAnimationGroup>(animation)) {
        double inner = 0;
        bool ended = false;
        // Groups inside groups are followed to a depth that no real use reaches.
        if (depth > 32 || !group->childTimeAtTime(time, &inner, &ended)) return;
        // The children are timed by the group's inner time, not the layer's, and apply in list
        // order.
        for (const Ref<LyAnimation>& a : group->animations())
            if (a) applyAnimation(copy, a.get(), inner, depth + 1);
        return;
    }
    auto* p = ksCast<LyPropertyAnimation>(animation);
    if (!p) return;
    double f = 0, iteration = 0;
    bool ended = false;
    if (!p->fractionAtTime(time, &f, &ended, &iteration)) return;
    // Read from the copy and not from this layer, so animations of the same key build on each
    // other: after one that gives 20, an additive 5 gives 25 whatever the model holds.
    KsValue model = copy.valueForKey(p->keyPath());
    copy.setValueWithoutActions(p->valueAtFraction(f, model, iteration), p->keyPath());
}

// In the order of adding, so of two plain animations of one key the later wins.
void LyLayer::applyAnimations(LyLayer& copy, double localTime) {
    for (const AnimationEntry& e : animations_)
        if (!e.pending) applyAnimation(copy, e.animation.get(), localTime, 0);
}

Ref<LyLayer> LyLayer::presentationLayerAtTime(double hostTime) {
    // A presentation copy answers itself and is not sampled a second time.
    if (model_) return Ref<LyLayer>(this);
    double local = localTimeAtHostTime(hostTime);
    // Done before copying, so that ended animations no longer count and property changes made by a
    // delegate on hearing of the end are already in this copy.
    finishEndedAnimations(local);
    Ref<LyLayer> copy = makeLayerOfSameClass();
    // Has to be set before applyAnimations, because the setters used there recognise a copy by it.
    // modelRef_ keeps the model alive as long as the copy.
    copy->model_ = this;
    copy->modelRef_ = Ref<LyLayer>(this);
    copy->initWithLayer(*this);
    applyAnimations(*copy, local);
    for (const Ref<LyLayer>& s : sublayers_) {
        // The sublayer finds its local time through its superlayers in the model tree; only
        // afterwards is its copy linked under this one.
        Ref<LyLayer> p = s->presentationLayerAtTime(hostTime);
        p->superlayer_ = copy.get();
        copy->sublayers_.push_back(p);
    }
    return copy;
}

// Answers the host time at which a new frame is needed: `hostTime` itself for at once, infinity
// for never. It changes nothing and tells no delegate.
double LyLayer::nextAnimationTime(double hostTime) const {
    // A hidden layer's contents need no frames, but its animations are still looked at below, so
    // that they end and their delegates are told.
    double next = hidden_ ? INFINITY : nextContentsTime(hostTime);
    double local = localTimeAtHostTime(hostTime);
    // Local seconds per host second: the product of the speeds up to the root.
    double rate = 1;
    for (const LyLayer* a = this; a; a = a->superlayer_) rate *= a->speed_;
    for (const AnimationEntry& e : animations_) {
        if (e.pending) return hostTime;
        const LyAnimation& a = *e.animation;
        double f = 0;
        bool ended = false;
        bool applies = a.fractionAtTime(local, &f, &ended);
        if (applies && !ended) return hostTime;
        if (ended) {
            // One more frame removes it (or shows its final state once).
            if (a.isRemovedOnCompletion()) return hostTime;
            continue;
        }
        // For an animation still to come. With local time 5, begin 8 and a rate of 2, the frame is
        // due 3 / 2 = 1.5 s from now. When time stands still or runs backwards the begin is not
        // reached by waiting.
        if (rate > 0 && a.speed() > 0) next = std::min(next, hostTime + (a.beginTime() - local) / rate);
    }
    for (const Ref<LyLayer>& s : sublayers_) next = std::min(next, s->nextAnimationTime(hostTime));
    return next;
}

// --- hit testing ---------------------------------------------------------------------------------

bool LyLayer::containsPoint(DyPoint p) const { return DyRectContainsPoint(bounds_, p); }

// `point` is in the superlayer's space. A point outside the bounds misses the whole subtree,
// including sublayers that reach beyond them.
LyLayer* LyLayer::hitTest(DyPoint point) {
    if (hidden_ || opacity_ <= 0) return nullptr;
    DyAffineTransform inverse;
    if (!invert(LyTransformGetAffineTransform(transformToSuperlayer()), &inverse)) return nullptr;
    DyPoint local = DyPointApplyAffineTransform(point, inverse);
    if (!containsPoint(local)) return nullptr;
    std::vector<LyLayer*> order;
    sortedForDrawing(&order);
    // Walks the drawing order backwards, so the layer drawn on top is asked first; this layer
    // answers only when no sublayer does.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (LyLayer* hit = (*it)->hitTest(local)) return hit;
    return this;
}

namespace {
// This layer's bounds space to the space of the root of its tree.
DyAffineTransform toRoot(const LyLayer* l) {
    DyAffineTransform t;
    // Stops at the layer without a superlayer, whose own position and transform do not count: root
    // space is the root's bounds space.
    for (; l && l->superlayer(); l = l->superlayer()) {
        DyAffineTransform s = LyTransformGetAffineTransform(l->transformToSuperlayer());
        // Applies what was gathered so far and then the next layer up. A layer offset by (10, 5)
        // in one offset by (100, 50) gives tx = 110 and ty = 55.
        t = DyAffineTransform{s.a * t.a + s.c * t.b, s.b * t.a + s.d * t.b,          s.a * t.c + s.c * t.d,
                              s.b * t.c + s.d * t.d, s.a * t.tx + s.c * t.ty + s.tx, s.b * t.tx + s.d * t.ty + s.ty};
    }
    return t;
}
}  // namespace

// Goes through the root, so both layers must belong to the same tree for the answer to mean
// anything. Null stands for the root's space, and a target without an inverse gives the point back
// unchanged.
DyPoint LyLayer::convertPointToLayer(DyPoint p, const LyLayer* layer) const {
    DyPoint inRoot = DyPointApplyAffineTransform(p, toRoot(this));
    if (!layer) return inRoot;
    DyAffineTransform inverse;
    if (!invert(toRoot(layer), &inverse)) return p;
    return DyPointApplyAffineTransform(inRoot, inverse);
}

DyPoint LyLayer::convertPointFromLayer(DyPoint p, const LyLayer* layer) const {
    if (!layer) {
        DyAffineTransform inverse;
        return invert(toRoot(this), &inverse) ? DyPointApplyAffineTransform(p, inverse) : p;
    }
    return layer->convertPointToLayer(p, this);
}

// --- archiving -----------------------------------------------------------------------------------

namespace {

// Four numbers in RGBA order, the form that initWithCoder reads back; a missing colour is written
// as null.
KsValue colorArray(const DyColor* c) {
    if (!c) return KsValue();
    double rgba[4];
    c->getRGBA(rgba);
    return KsValue(KsArray{rgba[0], rgba[1], rgba[2], rgba[3]});
}

}  // namespace

// Writes the geometry, look, timing and sublayers. Contents, animations, delegate, actions and
// custom values are not written, and initWithCoder marks the layer for drawing instead.
void LyLayer::encodeWithCoder(KsCoder& coder) const {
    if (!coder.allowsKeyedCoding())
        throw KsException(KsInvalidArgumentException, "Only supports KsKeyedArchiver coders");
    coder.encodeRect(bounds_.origin.x, bounds_.origin.y, bounds_.size.width, bounds_.size.height, "bounds");
    coder.encodePoint(position_.x, position_.y, "position");
    coder.encodePoint(anchorPoint_.x, anchorPoint_.y, "anchorPoint");
    coder.encodeDouble(zPosition_, "zPosition");
    KsArray transform;
    // The 16 numbers go out in storage order, and the decoder puts them back by the same index.
    for (int i = 0; i < 16; ++i) transform.push_back(KsValue(transform_.data()[i]));
    coder.encodeObject(KsValue(transform), "transform");
    coder.encodeDouble(opacity_, "opacity");
    coder.encodeBool(hidden_, "hidden");
    coder.encodeObject(colorArray(backgroundColor_.get()), "backgroundColor");
    coder.encodeObject(colorArray(borderColor_.get()), "borderColor");
    coder.encodeDouble(borderWidth_, "borderWidth");
    // Left out when never set, so that the decoded layer goes on using the default.
    if (gravitySet_) coder.encodeObject(KsValue(gravity_), "contentsGravity");
    coder.encodeDouble(contentsScale_, "contentsScale");
    if (!name_.empty()) coder.encodeObject(KsValue(name_), "name");
    coder.encodeDouble(beginTime_, "beginTime");
    coder.encodeDouble(speed_, "speed");
    coder.encodeDouble(timeOffset_, "timeOffset");
    KsArray sublayers;
    for (const Ref<LyLayer>& l : sublayers_) sublayers.push_back(KsValue(l));
    coder.encodeObject(KsValue(sublayers), "sublayers");
}

// Reads and checks into locals first and assigns members only after the last check, so malformed
// input answers null and leaves the members as they were.
Ref<KsObject> LyLayer::initWithCoder(KsCoder& coder) {
    if (!coder.allowsKeyedCoding())
        throw KsException(KsInvalidArgumentException, "Only supports KsKeyedUnarchiver decoders");
    // Null for another kind of keyed coder; a failure then answers null without a message.
    auto* unarchiver = ksCast<KsKeyedUnarchiver>(&coder);
    auto fail = [&](const std::string& what) -> Ref<KsObject> {
        if (unarchiver) unarchiver->failWithMessage(KsFormat("%@: malformed \"%@\"", className(), what));
        return nullptr;
    };
    auto finite = [](std::initializer_list<double> values) {
        for (double v : values)
            if (!std::isfinite(v)) return false;
        return true;
    };
    auto colorFrom = [&](const char* key, Ref<DyColor>* out) {
        KsValue v = coder.decodeObjectForKey(key);
        // A missing colour is valid and leaves `out` untouched. Components outside 0 to 1 are
        // clamped, while a wrong count or a number that is not finite is a failure.
        if (v.isNull()) return true;
        const KsArray* a = v.getIfArray();
        if (!a || a->size() != 4) return false;
        double c[4];
        for (size_t i = 0; i < 4; ++i) {
            std::optional<double> d = (*a)[i].getIfDouble();
            if (!d || !std::isfinite(*d)) return false;
            c[i] = std::clamp(*d, 0.0, 1.0);
        }
        *out = DyColor::makeRGB(c[0], c[1], c[2], c[3]);
        return true;
    };

    const KsBoxed b = coder.decodeRectForKey("bounds");
    const KsBoxed p = coder.decodePointForKey("position");
    const KsBoxed a = coder.decodePointForKey("anchorPoint");
    const double z = coder.decodeDoubleForKey("zPosition");
    // Opacity, scale and speed stand at 1 when the key is missing, so an archive without them
    // gives a visible layer whose time runs.
    const double opacity = coder.containsValueForKey("opacity") ? coder.decodeDoubleForKey("opacity") : 1.0;
    const double border = coder.decodeDoubleForKey("borderWidth");
    const double scale = coder.containsValueForKey("contentsScale") ? coder.decodeDoubleForKey("contentsScale") : 1.0;
    const double begin = coder.decodeDoubleForKey("beginTime");
    const double speed = coder.containsValueForKey("speed") ? coder.decodeDoubleForKey("speed") : 1.0;
    const double offset = coder.decodeDoubleForKey("timeOffset");
    // Refuses negative sizes as well as NaN and infinity, since the members are later assigned
    // without passing through setBounds.
    if (!finite({b.v[0], b.v[1], b.v[2], b.v[3]}) || b.v[2] < 0 || b.v[3] < 0) return fail("bounds");
    if (!finite({p.v[0], p.v[1], a.v[0], a.v[1], z})) return fail("position");
    // Phrased as what must hold, so NaN, for which each comparison is false, fails.
    if (!(opacity >= 0 && opacity <= 1)) return fail("opacity");
    if (!(std::isfinite(border) && border >= 0)) return fail("borderWidth");
    if (!(std::isfinite(scale) && scale > 0)) return fail("contentsScale");
    if (!finite({begin, speed, offset})) return fail("timing");
    LyTransform t;
    if (KsValue v = coder.decodeObjectForKey("transform"); !v.isNull()) {
        const KsArray* m = v.getIfArray();
        if (!m || m->size() != 16) return fail("transform");
        for (size_t i = 0; i < 16; ++i) {
            std::optional<double> d = (*m)[i].getIfDouble();
            if (!d || !std::isfinite(*d)) return fail("transform");
            t.data()[i] = *d;
        }
    }
    Ref<DyColor> background, borderColor;
    if (!colorFrom("backgroundColor", &background)) return fail("backgroundColor");
    if (!colorFrom("borderColor", &borderColor)) return fail("borderColor");
    KsValue gravity = coder.decodeObjectForKey("contentsGravity");
    if (!gravity.isNull() && !gravity.getIfString()) return fail("contentsGravity");
    KsValue name = coder.decodeObjectForKey("name");
    if (!name.isNull() && !name.getIfString()) return fail("name");
    KsValue subs = coder.decodeObjectOfClasses({LyLayer::staticClass()}, "sublayers");
    if (!subs.isNull() && !subs.getIfArray()) return fail("sublayers");
    std::vector<Ref<LyLayer>> sublayers;
    if (const KsArray* list = subs.getIfArray())
        for (const KsValue& item : *list) {
            // Null for an item that is no layer, which the test below turns into a failure.
            auto* layer = item.getIfObject<LyLayer>();
            // A layer held twice, or this layer inside itself (at any depth: an archive can name
            // the layer being decoded among its descendants' sublayers), would make a tree that
            // is no tree.
            if (!layer || layer->superlayer_ || subtreeHolds(layer, this) ||
                std::find(sublayers.begin(), sublayers.end(), layer) != sublayers.end())
                return fail("sublayers");
            sublayers.emplace_back(layer);
        }

    bounds_ = DyRectMake(b.v[0], b.v[1], b.v[2], b.v[3]);
    position_ = DyPoint{p.v[0], p.v[1]};
    anchorPoint_ = DyPoint{a.v[0], a.v[1]};
    zPosition_ = z;
    transform_ = t;
    opacity_ = opacity;
    hidden_ = coder.decodeBoolForKey("hidden");
    backgroundColor_ = background;
    borderColor_ = borderColor;
    borderWidth_ = border;
    if (const std::string* g = gravity.getIfString()) {
        gravity_ = *g;
        gravitySet_ = true;
    }
    contentsScale_ = scale;
    if (const std::string* n = name.getIfString()) name_ = *n;
    beginTime_ = begin;
    speed_ = speed;
    timeOffset_ = offset;
    // Linked directly and not through insertSublayerAtIndex, so decoding announces nothing and
    // runs no actions. It comes last because a failure after it would leave sublayers pointing at
    // an abandoned layer.
    for (Ref<LyLayer>& l : sublayers) {
        l->superlayer_ = this;
        sublayers_.push_back(l);
    }
    // The archive carries no picture, so the first rendering has to draw one.
    needsDisplay_ = true;
    return Ref<KsObject>(this);
}
