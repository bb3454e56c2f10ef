/*
 * Exercises layers from timing curves and animation arithmetic to implicit animations, layer time,
 * geometry, keyed values, drawing and archiving. Changing a property of a layer in a tree makes an
 * animation in the current transaction. The model takes the new value at once, the animation's
 * begin time stays 0 until the outermost commit, and presentationLayer() then shows the values in
 * between. The transaction stack is shared by the tests, which is why several of them end with
 * flush(). Tests of running animations hold a KsTestClock and move it by hand, so their samples do
 * not depend on real time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/Dy/DyContext.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ly/LyLayer.h"
#include "platform/Ly/LyTransaction.h"

namespace {

// Takes the first two components of a boxed value without checking its type. Anything unboxed
// becomes NAN, which equals no expected point.
DyPoint pointOf(const KsValue& v) {
    const KsBoxed* b = v.getIfBoxed();
    return b ? DyPoint{b->v[0], b->v[1]} : DyPoint{NAN, NAN};
}

// A root with one sublayer: only layers in a tree animate their changes.
struct Tree {
    Ref<LyLayer> root = LyLayer::layer();
    Ref<LyLayer> child = LyLayer::layer();
    // Actions are disabled while the tree is built, so that it starts without animations and an
    // animation found later comes from the test's own change. The commit leaves no transaction
    // open behind it.
    Tree() {
        LyTransaction::begin();
        LyTransaction::setDisableActions(true);
        root->setFrame(DyRectMake(0, 0, 200, 100));
        root->addSublayer(child.get());
        child->setBounds(DyRectMake(0, 0, 20, 10));
        child->setPosition(DyPoint{10, 10});
        LyTransaction::commit();
    }
};

TEST(LyTimingFunction, NamedCurvesAndControlPoints) {
    struct Case {
        const char* name;
        double at;
        // Ease in and ease out mirror each other, so their values at half time add up to 1: 0.3153
        // + 0.6847. The figures are rounded to four places, hence the tolerance of 1e-3.
        double expected;
    } cases[] = {
        {"linear", 0.3, 0.3},
        {"easeIn", 0.5, 0.3153},
        {"easeOut", 0.5, 0.6847},
        {"easeInEaseOut", 0.5, 0.5},
        {"easeInEaseOut", 0.25, 0.1291},
        {"default", 0.5, 0.8024},
        {"default", 0, 0},
        {"default", 1, 1},
    };
    for (const Case& c : cases) {
        Ref<LyMediaTimingFunction> f = LyMediaTimingFunction::functionWithName(c.name);
        ASSERT_TRUE(f) << c.name;
        EXPECT_NEAR(f->evaluate(c.at), c.expected, 1e-3) << c.name << " at " << c.at;
    }
    // An unknown name gives null and no default curve, so a caller has to check the result.
    EXPECT_FALSE(LyMediaTimingFunction::functionWithName("bouncy"));

    // The second point's x of 2.0 is deliberately out of range and is read back as 1. Indices 1
    // and 2 name the two points passed in here.
    Ref<LyMediaTimingFunction> f = LyMediaTimingFunction::functionWithControlPoints(0.1, 0.9, 2.0, 1.0);
    double p[2];
    f->getControlPointAtIndex(2, p);
    EXPECT_EQ(p[0], 1.0) << "x stays within [0, 1] so that the curve is a function of time";
    f->getControlPointAtIndex(1, p);
    EXPECT_EQ(p[1], 0.9);
    // Monotonic in time for every curve.
    double last = -1;
    for (int i = 0; i <= 100; ++i) {
        // The small slack in the check below allows for rounding where the curve is almost flat.
        double v = f->evaluate(i / 100.0);
        EXPECT_GE(v, last - 1e-9);
        last = v;
    }
}

TEST(LyAnimation, FractionsOverRepeatsReversalsAndFillModes) {
    Ref<LyBasicAnimation> a = LyBasicAnimation::animationWithKeyPath("opacity");
    a->setDuration(1);
    a->setBeginTime(10);
    struct Case {
        // A count of 0 plays once, the same as 1. With 1.5 the animation stops half way through
        // its second run, so filling forwards holds 0.5 and not 1.
        float repeat;
        // Reversing adds a backward run and doubles the span to 2 s. Time 11.25 is 0.25 into the
        // way back, so the fraction is 0.75, and after the end the fill holds 0, where the way
        // back finished.
        bool reverse;
        const char* fill;
        double at;
        // Tells whether the animation has a value at that time. The fraction is compared only when
        // this is true; in the other rows its 0 is a filler.
        bool applies;
        double fraction;
    } cases[] = {
        {0, false, "removed", 9.5, false, 0},     {0, false, "backwards", 9.5, true, 0},
        {0, false, "removed", 10.25, true, 0.25}, {0, false, "removed", 11.5, false, 0},
        {0, false, "forwards", 11.5, true, 1},    {2, false, "removed", 11.25, true, 0.25},
        {0, true, "removed", 11.25, true, 0.75},  {0, true, "both", 13, true, 0},
        {1.5, false, "forwards", 20, true, 0.5},
    };
    for (const Case& c : cases) {
        a->setRepeatCount(c.repeat);
        a->setAutoreverses(c.reverse);
        a->setFillMode(c.fill);
        // Starts outside the range of fractions, so a call that returns true without writing a
        // result fails the comparison.
        double f = -1;
        bool ended = false;
        EXPECT_EQ(a->fractionAtTime(c.at, &f, &ended), c.applies) << c.at << " " << c.fill;
        if (c.applies) {
            EXPECT_NEAR(f, c.fraction, 1e-9) << c.at << " " << c.fill << " repeat " << c.repeat;
        }
    }
}

TEST(LyAnimation, BasicValuesFollowFromToAndByAgainstTheModel) {
    Ref<LyBasicAnimation> a = LyBasicAnimation::animationWithKeyPath("position");
    KsValue model = KsValue::point(100, 0);
    a->setFromValue(KsValue::point(0, 0));
    EXPECT_EQ(pointOf(a->valueAtFraction(0.5, model, 0)), (DyPoint{50, 0})) << "from alone runs to the model";
    // An empty value unsets the starting value, leaving the next case with the by value alone.
    a->setFromValue(KsValue());
    a->setByValue(KsValue::point(10, 20));
    EXPECT_EQ(pointOf(a->valueAtFraction(1, model, 0)), (DyPoint{110, 20})) << "by alone adds to the model";
    a->setToValue(KsValue::point(0, 0));
    // The start is (0, 0) - (10, 20) = (-10, -20). The model (100, 0) plays no part once both ends
    // are known.
    EXPECT_EQ(pointOf(a->valueAtFraction(0, model, 0)), (DyPoint{-10, -20})) << "by and to: from is to - by";
    a->setAdditive(true);
    // Additive: the end value (0, 0) is added to the model (100, 0).
    EXPECT_EQ(pointOf(a->valueAtFraction(1, model, 0)), (DyPoint{100, 0}));

    // Colours interpolate in RGBA; values that do not interpolate switch at the end.
    KsValue c = LyInterpolateValues(KsValue(DyColor::makeRGB(1, 0, 0, 1)), KsValue(DyColor::makeRGB(0, 0, 1, 0)), 0.5);
    double rgba[4];
    ASSERT_TRUE(c.getIfObject<DyColor>());
    c.getIfObject<DyColor>()->getRGBA(rgba);
    // The components are interpolated independently of alpha. Weighting by alpha would leave red
    // at 1 here, because the blue end is fully transparent.
    EXPECT_DOUBLE_EQ(rgba[0], 0.5);
    EXPECT_DOUBLE_EQ(rgba[2], 0.5);
    EXPECT_DOUBLE_EQ(rgba[3], 0.5);
    EXPECT_EQ(LyInterpolateValues(KsValue("a"), KsValue("b"), 0.99).stringValue(), "a");
    EXPECT_EQ(LyInterpolateValues(KsValue("a"), KsValue("b"), 1).stringValue(), "b");
}

TEST(LyImplicitAnimation, PositionChangeIsEasedOverTheTransactionDuration) {
    KsTestClock clock(1000);
    Tree t;
    LyTransaction::begin();
    // The change is made in an explicit transaction with no duration set, so it gets the default
    // of 0.25 s that the samples below rely on.
    t.child->setPosition(DyPoint{110, 10});
    LyTransaction::commit();
    EXPECT_EQ(t.child->position(), (DyPoint{110, 10})) << "the model holds the new value at once";
    ASSERT_TRUE(t.child->animationForKey("position"));

    // The sample at 0.125 s is half way through the 0.25 s, so x is 10 plus 100 times the eased
    // half.
    double eased = LyMediaTimingFunction::functionWithName("default")->evaluate(0.5);
    struct Sample {
        double at;
        double x;
    } samples[] = {{0, 10}, {0.125, 10 + 100 * eased}, {0.25, 110}};
    double start = KsClock::hostTime();
    for (const Sample& s : samples) {
        // advance() takes a step and not a time, so the distance from the current host time is
        // worked out for each sample: 0, then 0.125 twice.
        clock.advance(start + s.at - KsClock::hostTime());
        Ref<LyLayer> p = t.root->presentationLayer();
        ASSERT_EQ(p->sublayers().size(), 1u);
        EXPECT_NEAR(p->sublayers()[0]->position().x, s.x, 1e-6) << "at " << s.at;
        // A presentation copy is a separate layer that points back to the layer it was made from.
        EXPECT_EQ(p->sublayers()[0]->modelLayer(), t.child.get());
    }
    EXPECT_FALSE(t.child->animationForKey("position")) << "removed once it ended";
}

TEST(LyImplicitAnimation, TransactionSettingsAndWhereActionsComeFrom) {
    KsTestClock clock(1000);
    Tree t;
    struct Recorder : LyAnimationDelegate {
        std::vector<std::string> events;
        void animationDidStart(LyAnimation*) override { events.push_back("start"); }
        void animationDidStop(LyAnimation*, bool finished) override {
            events.push_back(finished ? "stop finished" : "stop removed");
        }
    } recorder;

    LyTransaction::begin();
    LyTransaction::setAnimationDuration(2);
    LyTransaction::setAnimationDelegate(&recorder);
    LyTransaction::begin();  // nested: inherits the outer settings
    EXPECT_EQ(LyTransaction::animationDuration(), 2);
    // Made in the inner transaction, which sets nothing itself, so the 2 s duration and the
    // delegate come from the outer one.
    t.child->setOpacity(0);
    LyTransaction::commit();
    EXPECT_TRUE(t.child->animationForKey("opacity")->beginTime() == 0) << "begins at the outermost commit only";
    LyTransaction::commit();
    LyAnimation* a = t.child->animationForKey("opacity");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->duration(), 2);
    // The outermost commit gives the animation the layer's current local time as its begin time.
    EXPECT_EQ(a->beginTime(), t.child->currentLocalTime());
    clock.advance(1);
    // One second is half of the 2 s duration. Opacity runs from 1 down to 0, so the eased part is
    // subtracted.
    EXPECT_NEAR(t.root->presentationLayer()->sublayers()[0]->opacity(),
                1 - LyMediaTimingFunction::functionWithName("default")->evaluate(0.5), 1e-6);
    // The clock is now at 2.5 s, past the animation's 2 s.
    clock.advance(1.5);
    // Called for its effect and not its result: sampling the tree after the end lets the finished
    // animation be noticed, so the delegate has heard of both start and stop by the next line.
    t.root->presentationLayer();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"start", "stop finished"}));

    // Disabled actions, the "disableActions" key, null map entries and a delegate decide too.
    LyTransaction::begin();
    LyTransaction::setValueForKey(KsValue(true), "disableActions");
    t.child->setOpacity(1);
    LyTransaction::commit();
    EXPECT_FALSE(t.child->animationForKey("opacity"));
    // A null entry is an answer in itself, "no action", and keeps the default animation from being
    // made. A missing entry does not, as the changes made earlier in this test show.
    t.child->setActions({{"opacity", nullptr}});
    LyTransaction::begin();
    t.child->setOpacity(0.5);
    LyTransaction::commit();
    EXPECT_FALSE(t.child->animationForKey("opacity"));
    t.child->setActions({});

    struct NoActions : LyLayerDelegate {
        // Returning true settles the matter even with a null action, so the bounds change makes no
        // animation. The keys are recorded to show that changing the size asks once, for "bounds".
        bool actionForLayer(LyLayer*, const std::string& key, Ref<KsObject>* action) override {
            asked.push_back(key);
            *action = nullptr;
            return true;
        }
        std::vector<std::string> asked;
    } delegate;
    t.child->setDelegate(&delegate);
    LyTransaction::begin();
    t.child->setBounds(DyRectMake(0, 0, 30, 30));
    LyTransaction::commit();
    EXPECT_EQ(delegate.asked, (std::vector<std::string>{"bounds"}));
    EXPECT_FALSE(t.child->hasAnimations());
    // The delegate is a local passed by address and is destroyed before the tree, which was
    // declared earlier, so it is detached first.
    t.child->setDelegate(nullptr);

    // A layer outside a tree does not animate.
    Ref<LyLayer> lone = LyLayer::layer();
    LyTransaction::begin();
    lone->setPosition(DyPoint{5, 5});
    LyTransaction::commit();
    EXPECT_FALSE(lone->hasAnimations());

    // With no transaction open, a commit throws. Calls to begin() and commit() must therefore
    // balance, and the lone layer's change has left nothing open either.
    EXPECT_THROW(LyTransaction::commit(), KsException);
}

TEST(LyImplicitAnimation, ImplicitTransactionCommitsBeforeTheRunLoopWaits) {
    KsTestClock clock(1000);
    Tree t;
    // A transaction left open by an earlier test would take in the change below, and no implicit
    // one would be made.
    ASSERT_EQ(LyTransaction::depth(), 0u);
    t.child->setPosition(DyPoint{50, 50});
    // The first change outside begin() and commit() opens a transaction by itself.
    EXPECT_EQ(LyTransaction::depth(), 1u);
    EXPECT_EQ(t.child->animationForKey("position")->beginTime(), 0) << "not committed yet";
    // Moving the clock between the change and the commit tells the two times apart: the animation
    // must begin at 1003 and not at 1000.
    clock.advance(3);
    KsRunLoop::current().runUntilIdle();
    EXPECT_EQ(LyTransaction::depth(), 0u);
    EXPECT_EQ(t.child->animationForKey("position")->beginTime(), t.child->currentLocalTime())
        << "begins when committed, not when made";
}

TEST(LyLayerTiming, LocalTimeFromBeginSpeedAndOffsetThroughAncestors) {
    KsTestClock clock(1000);
    Ref<LyLayer> root = LyLayer::layer(), child = LyLayer::layer();
    root->addSublayer(child.get());
    LyTransaction::flush();
    root->setBeginTime(400);
    root->setSpeed(2);
    child->setTimeOffset(5);
    // Local time is (parent time - begin time) * speed + offset: (1000 - 400) * 2 = 1200 for the
    // root. The child takes that as its parent time and adds its offset of 5.
    EXPECT_DOUBLE_EQ(root->localTimeAtHostTime(1000), 1200);
    EXPECT_DOUBLE_EQ(child->localTimeAtHostTime(1000), 1205);
    // Paused: speed 0 holds the time offset.
    child->setSpeed(0);
    // The parent's time is multiplied by 0, so only the offset of 5 is left, however far the host
    // time moves on.
    EXPECT_DOUBLE_EQ(child->localTimeAtHostTime(5000), 5);
    LyTransaction::flush();
}

TEST(LyLayerGeometry, FrameHitTestingAndConversion) {
    Tree t;
    LyTransaction::begin();
    LyTransaction::setDisableActions(true);
    // Setting the frame places the layer by its centre: the position becomes 50 + 40 / 2 = 70 and
    // 20 + 30 / 2 = 35.
    t.child->setFrame(DyRectMake(50, 20, 40, 30));
    LyTransaction::commit();
    EXPECT_EQ(t.child->position(), (DyPoint{70, 35}));
    EXPECT_TRUE(DyRectEqualToRect(t.child->frame(), DyRectMake(50, 20, 40, 30)));

    // The first point is inside the child, the second only inside the root, and the third beyond
    // the root's width of 200, where nothing is hit.
    struct Case {
        DyPoint at;
        LyLayer* hit;
    } cases[] = {{{60, 25}, t.child.get()}, {{10, 90}, t.root.get()}, {{300, 10}, nullptr}};
    for (const Case& c : cases) EXPECT_EQ(t.root->hitTest(c.at), c.hit) << c.at.x << "," << c.at.y;

    // A quarter turn about the anchor: the frame is the turned box, hits follow it.
    LyTransaction::begin();
    LyTransaction::setDisableActions(true);
    t.child->setTransform(LyTransformMakeRotationZ(M_PI / 2));
    LyTransaction::commit();
    DyRect f = t.child->frame();
    EXPECT_NEAR(f.size.width, 30, 1e-9);
    EXPECT_NEAR(f.size.height, 40, 1e-9);
    // Turned about (70, 35), the box covers x 55 to 85 and y 15 to 55. This point was outside the
    // old frame and is now inside, while the next was inside and is now outside.
    EXPECT_EQ(t.root->hitTest(DyPoint{70, 52}), t.child.get());
    EXPECT_EQ(t.root->hitTest(DyPoint{52, 35}), t.root.get());
    // The point is the layer's position, about which it turns, so it maps to the centre of the 40
    // by 30 bounds whatever the angle.
    DyPoint inChild = t.root->convertPointToLayer(DyPoint{70, 35}, t.child.get());
    EXPECT_NEAR(inChild.x, 20, 1e-9);
    EXPECT_NEAR(inChild.y, 15, 1e-9);

    // Hidden layers are not hit; presentation copies are hit as copies of their models.
    t.child->setHidden(true);
    EXPECT_EQ(t.root->hitTest(DyPoint{70, 35}), t.root.get());
    // Ends a transaction that the change above may have left open, so that later tests do not
    // start inside it.
    LyTransaction::flush();
}

TEST(LyLayerKeys, CustomKeysDefaultsObservationAndActions) {
    struct Defaults : LyLayer {
        // One override supplies defaults for built-in properties and for custom keys alike. Keys
        // it does not name must go on to the base class, or the built-in defaults would be lost.
        KsValue defaultValueForKey(const std::string& key) const override {
            if (key == "contentsGravity") return KsValue("center");
            if (key == "needsDisplayOnBoundsChange") return KsValue(true);
            if (key == "patch.x.value") return KsValue(7.0);
            return LyLayer::defaultValueForKey(key);
        }
        static Ref<Defaults> make() { return Ref<Defaults>::adopt(new Defaults()); }
    };
    Ref<Defaults> l = Defaults::make();
    EXPECT_EQ(l->contentsGravity(), "center");
    EXPECT_TRUE(l->needsDisplayOnBoundsChange());
    EXPECT_EQ(l->valueForKey("patch.x.value").doubleValue(), 7);
    // The override belongs to the subclass: a plain layer keeps its own default.
    EXPECT_EQ(LyLayer::layer()->contentsGravity(), "resize");

    struct Observer : KsKeyValueObserver {
        std::vector<std::string> seen;
        void observeValueForKeyPath(const std::string& path, KsObject*, const KsKeyValueChange& change,
                                    void*) override {
            seen.push_back(path + "=" + (change.newValue ? change.newValue->description() : "?"));
        }
    } observer;
    l->addObserver(&observer, "glow", KsKeyValueObservingOptionNew, nullptr);
    l->addObserver(&observer, "opacity", KsKeyValueObservingOptionNew, nullptr);
    l->setValueForKey(KsValue(3.0), "glow");
    // The dotted name is used as one key and not as a path through other objects. Nobody observes
    // it, so it is absent from the expected list, while "glow", which no class declares, is
    // reported like a built-in property.
    l->setValueForKey(KsValue(3.0), "patch.x.value");
    l->setValueForKey(KsValue(0.5), "opacity");
    EXPECT_EQ(observer.seen, (std::vector<std::string>{"glow=3", "opacity=0.5"}));
    // The observer was registered by address and is destroyed before the layer, so it is removed
    // while both exist.
    l->removeObserver(&observer, "glow");
    l->removeObserver(&observer, "opacity");
    EXPECT_EQ(l->valueForKey("patch.x.value").doubleValue(), 3);

    // A bounds change redraws a layer that asks for it.
    l->display();
    // Drawing clears the flag, so finding it set afterwards must be due to the bounds change.
    EXPECT_FALSE(l->needsDisplay());
    l->setBounds(DyRectMake(0, 0, 5, 5));
    EXPECT_TRUE(l->needsDisplay());

    // Named actions run with the object and arguments given.
    struct Action : KsObject, LyAction {
        std::string ran;
        void runActionForKey(const std::string& key, KsObject* object, const KsDictionary*) override {
            ran = key + (object ? " with object" : "");
        }
    };
    Ref<Action> action = makeRef<Action>();
    l->setActions({{"onMouseDown", action}});
    EXPECT_TRUE(l->runActionForKey("onMouseDown", l.get()));
    EXPECT_EQ(action->ran, "onMouseDown with object");
    // A name without an entry runs nothing and reports false.
    EXPECT_FALSE(l->runActionForKey("onMouseUp"));
    LyTransaction::flush();
}

TEST(LyLayerDrawing, RenderInContextDrawsTheTreeBackgroundContentsAndBorders) {
    struct Painter : LyLayerDelegate {
        // Fills only the lower left quarter of its 10 by 10 layer, which leaves the rest
        // transparent for the probe at (7, 7).
        bool drawLayerInContext(LyLayer*, DyContext* c) override {
            DyContextSetRGBFillColor(c, 0, 1, 0, 1);
            DyContextFillRect(c, DyRectMake(0, 0, 5, 5));
            return true;
        }
    } painter;
    Ref<LyLayer> root = LyLayer::layer(), box = LyLayer::layer(), drawn = LyLayer::layer();
    root->setBounds(DyRectMake(0, 0, 40, 20));
    root->setBackgroundColor(DyColor::makeRGB(1, 0, 0, 1));
    box->setFrame(DyRectMake(20, 0, 20, 20));
    box->setBackgroundColor(DyColor::makeRGB(0, 0, 1, 1));
    box->setBorderColor(DyColor::makeRGB(1, 1, 1, 1));
    box->setBorderWidth(2);
    // Opacity applies to the finished box and not to its parts. At (20, 10) the white border over
    // red gives (255, 128, 128); blending blue and then border separately would give about (191,
    // 128, 191).
    box->setOpacity(0.5);
    drawn->setFrame(DyRectMake(0, 0, 10, 10));
    drawn->setDelegate(&painter);
    drawn->setNeedsDisplay();
    root->addSublayer(box.get());
    root->addSublayer(drawn.get());
    LyTransaction::flush();

    // A row is 40 pixels of 4 bytes, 160 bytes, with red, green, blue and alpha in that order in
    // memory. The probes below depend on both.
    Ref<DyContext> c = DyBitmapContextCreate(nullptr, 40, 20, 8, 160, DyColorSpaceCreateDeviceRGB().get(),
                                             kDyImageAlphaPremultipliedLast | kDyBitmapByteOrder32Big);
    root->renderInContext(c.get());
    auto* px = static_cast<const uint8_t*>(DyBitmapContextGetData(c.get()));
    // The bitmap's first row is the top one, while the layer's y runs upwards, so y is flipped: y
    // = 2 is read from row 19 - 2 = 17.
    auto at = [&](int x, int yUp) { return px + (19 - yUp) * 160 + x * 4; };
    struct Probe {
        int x, y;
        int r, g, b;
        const char* what;
    } probes[] = {
        {15, 15, 255, 0, 0, "root background"},
        {30, 10, 128, 0, 128, "half-opaque blue over red"},
        // The half-opaque box is one picture: its border covers its blue, and shows over red.
        {20, 10, 255, 128, 128, "half-opaque white border over red"},
        {2, 2, 0, 255, 0, "self-drawn contents"},
        {7, 7, 255, 0, 0, "outside the drawn part"},
    };
    // The tolerance of 2 takes in the rounding of half of 255 and of the blending.
    for (const Probe& p : probes) {
        const uint8_t* v = at(p.x, p.y);
        EXPECT_NEAR(v[0], p.r, 2) << p.what;
        EXPECT_NEAR(v[1], p.g, 2) << p.what;
        EXPECT_NEAR(v[2], p.b, 2) << p.what;
    }
}

TEST(LyLayerDrawing, OversizedBackingIsClippedNotAllocated) {
    struct Counter : LyLayerDelegate {
        DyRect clip{};
        bool drawLayerInContext(LyLayer*, DyContext* c) override {
            clip = DyContextGetClipBoundingBox(c);
            return true;
        }
    } counter;
    Ref<LyLayer> l = LyLayer::layer();
    l->setDelegate(&counter);
    // At scale 2 this asks for 200000 by 20 pixels. The width is cut to the maximum side, and the
    // height, well below it, stays at 20.
    l->setBounds(DyRectMake(0, 0, 100000, 10));
    l->setContentsScale(2);
    l->display();
    ASSERT_TRUE(l->contents());
    EXPECT_EQ(l->contents()->width(), kLyMaximumBackingSide);
    EXPECT_EQ(l->contents()->height(), 20u);
    // The backing's extent is given in the layer's units, so the pixel limit is divided by the
    // scale of 2.
    EXPECT_TRUE(DyRectEqualToRect(l->backingRect(), DyRectMake(0, 0, kLyMaximumBackingSide / 2.0, 10)));
    // The drawing delegate sees the reduced area as its clip. The extra 1 allows for a clip box
    // rounded outwards.
    EXPECT_LE(DyRectGetMaxX(counter.clip), kLyMaximumBackingSide / 2.0 + 1);
    LyTransaction::flush();
}

}  // namespace

namespace {

// Archives as a layer whose sublayers are `claimed`, whatever its tree holds.
class ClaimingLayer : public LyLayer {
public:
    static Ref<ClaimingLayer> make() { return Ref<ClaimingLayer>::adopt(new ClaimingLayer()); }
    // The claim is written after the base class has encoded itself, so that it, and not the real
    // sublayers, stands under "sublayers" in the archive.
    void encodeWithCoder(KsCoder& coder) const override {
        LyLayer::encodeWithCoder(coder);
        coder.encodeObject(KsValue(claimed), "sublayers");
    }
    KsArray claimed;
};

}  // namespace

// An archive can name a layer among its own descendants' sublayers, directly or further down:
// decoding it would give a tree that loops, so it decodes to nothing. A real tree still decodes.
TEST(LyLayerArchive, ALayerInsideItsOwnSubtreeDecodesToNothing) {
    // The loops below are meant to fail to decode, so the failure messages go to an empty logger.
    // It is static and is reset at the end of the test.
    KsKeyedUnarchiver::setFailureLogger([](const std::string&) {});
    for (size_t depth : {1u, 2u, 4u}) {
        std::vector<Ref<ClaimingLayer>> chain;
        // A depth of n needs n + 1 layers: depth 1 is a root and one child, and its loop runs from
        // the root to the child and back.
        for (size_t i = 0; i <= depth; ++i) chain.push_back(ClaimingLayer::make());
        for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i]->claimed = KsArray{KsValue(chain[i + 1])};
        // Without the last claim the chain is a tree.
        std::optional<KsBytes> tree = KsKeyedArchiver::archivedDataWithRootObject(KsValue(chain[0]));
        ASSERT_TRUE(tree);
        std::optional<KsValue> decoded = KsKeyedUnarchiver::unarchiveObjectWithData(*tree, {LyLayer::staticClass()});
        ASSERT_TRUE(decoded && decoded->getIfObject<LyLayer>()) << depth;
        const LyLayer* layer = decoded->getIfObject<LyLayer>();
        // Walks down one level at a time, checking that the claimed child is the only one and that
        // decoding has set its link to the parent.
        for (size_t i = 0; i < depth; ++i) {
            ASSERT_EQ(layer->sublayers().size(), 1u) << depth;
            EXPECT_EQ(layer->sublayers()[0]->superlayer(), layer) << depth;
            layer = layer->sublayers()[0].get();
        }

        // The last layer now claims the first one, which closes the ring at the chosen depth.
        chain.back()->claimed = KsArray{KsValue(chain[0])};
        std::optional<KsBytes> loop = KsKeyedArchiver::archivedDataWithRootObject(KsValue(chain[0]));
        // In a ring of claims each layer keeps the next one alive, so the claims are cleared once
        // the archive exists. This comes before the assertion, which would leave the test early
        // and skip it.
        for (Ref<ClaimingLayer>& l : chain) l->claimed.clear();
        ASSERT_TRUE(loop) << depth;
        // The whole archive is refused: the result is empty, and no shortened tree is handed back.
        EXPECT_FALSE(KsKeyedUnarchiver::unarchiveObjectWithData(*loop, {LyLayer::staticClass()})) << depth;
    }
    KsKeyedUnarchiver::setFailureLogger(nullptr);
}
