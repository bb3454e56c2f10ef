// The keyboard, mouse and tablet patches fed with synthetic events.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "patches/interaction/VXKeyboard.h"
#include "patches/interaction/VXMouse.h"
#include "render/VXOpenGLContext.h"
#include "render/VXRenderer.h"

#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/interaction/InteractionTestSupport.h"

namespace {

// The keys of the outputs that stand for watched keys, in port order. Outputs without a key or
// without the "key_" prefix are passed over.
std::vector<std::string> outputKeys(const VXPatch* patch) {
    std::vector<std::string> keys;
    for (GFPort* p : patch->outputPorts())
        if (p->key() && p->key()->rfind("key_", 0) == 0) keys.push_back(*p->key());
    return keys;
}

// Execution arguments that hold one key event under the runtime's event key, as the patch looks
// for it in execute() and nextExecutionTime().
KsDictionary keyArguments(int32_t type, std::u16string text) {
    KsDictionary arguments;
    arguments.set(VXRuntimeEventKey, KsValue(Ref<KsObject>(KsEvent::makeKey(type, std::move(text)))));
    return arguments;
}

TEST(InteractionKeyboard, WatchedKeysInAscendingOrderFollowTheirEvents) {
    Ref<VXKeyboard> keyboard = GFNode::make<VXKeyboard>();
    // A new keyboard watches four keys from the start. The port key is "key_" and the character
    // code as four hexadecimal digits.
    EXPECT_EQ(outputKeys(keyboard.get()), (std::vector<std::string>{"key_F700", "key_F701", "key_F702", "key_F703"}));
    // The second list keeps "b", drops "x" and adds "a". The outputs come out by code, 0061 before
    // 0062, and not in the order given.
    keyboard->setObservedKeys({"b", "x"});
    keyboard->setObservedKeys({"b", "a"});
    EXPECT_EQ(outputKeys(keyboard.get()), (std::vector<std::string>{"key_0061", "key_0062"}));
    EXPECT_EQ(keyboard->observedKeys(), (std::vector<std::string>{"a", "b"}));
    // Code 0 stands for no key, and "a" is watched already, so neither adds a port.
    EXPECT_FALSE(keyboard->_addKey(0));
    EXPECT_FALSE(keyboard->_addKey(u'a'));

    // "runs" says whether the event asks for an execution at the given time, and "a" is the state
    // of the output for "a" after the step.
    struct Step {
        int32_t type;
        std::u16string text;
        bool runs;
        bool a;
    } steps[] = {
        {KsKeyDown, u"a", true, true}, {KsKeyDown, u"a", true, true},  // a repeat keeps it down
        {KsKeyUp, u"A", false, true},                                  // shift gives A, not watched
        {KsKeyUp, u"", false, true},   {KsLeftMouseDown, u"a", false, true}, {KsKeyUp, u"a", true, false},
    };
    for (const Step& s : steps) {
        KsDictionary arguments = keyArguments(s.type, s.text);
        EXPECT_EQ(keyboard->nextExecutionTime(nullptr, 1, arguments) == 1, s.runs);
        // Executed even when the event did not ask for it, to show that an event for an unwatched
        // key, an empty text or a mouse event leaves the output alone.
        EXPECT_TRUE(keyboard->execute(nullptr, 1, arguments));
        EXPECT_EQ(keyboard->portForKeyCode(u'a')->booleanValue(), s.a);
    }
    // Function keys are numbered from 0xF704 for F1, so 0xF706 is F3. Return is shown as an arrow
    // symbol, and an ordinary character as itself.
    EXPECT_EQ(VXKeyboard::stringWithKey(0xF706), "F3");
    EXPECT_EQ(VXKeyboard::stringWithKey(13), "\u21A9");
    EXPECT_EQ(VXKeyboard::stringWithKey(u'q'), "q");
}

TEST(InteractionKeyboard, KeysAreSavedBigEndianAndRestoredThroughAFile) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXKeyboard> keyboard = GFNode::make<VXKeyboard>();
    ASSERT_TRUE(root->addSubpatch(keyboard.get()));
    keyboard->setObservedKeys({"a", "\uF700"});
    std::optional<KsDictionary> state = keyboard->state();
    ASSERT_TRUE(state);
    ASSERT_TRUE(state->find("keys"));
    // Two bytes for each key with the high byte first, in ascending order: 0x0061 gives 00 61 and
    // 0xF700 gives F7 00.
    EXPECT_EQ(*state->find("keys")->getIfData(), (KsBytes{0x00, 0x61, 0xF7, 0x00}));
    // The list is stored once, as the data under "keys", and does not appear a second time under
    // its property name.
    EXPECT_FALSE(state->find("observedKeys"));

    Ref<VXPatch> loaded = vxtest::throughFile(root.get());
    ASSERT_TRUE(loaded);
    auto* back = ksCast<VXKeyboard>(loaded->subpatches()[0]);
    ASSERT_TRUE(back);
    EXPECT_EQ(outputKeys(back), (std::vector<std::string>{"key_0061", "key_F700"}));
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(loaded.get())), vxtest::asXML(VXPatchToComposition(root.get())));

    // An odd length drops the last byte; no "keys" watches nothing.
    KsDictionary odd = *state;
    // Three bytes hold one whole key, 0x0062, and a single byte that forms none.
    odd.set("keys", KsValue::data(KsBytes{0x00, 0x62, 0xF7}));
    ASSERT_TRUE(back->setState(odd));
    EXPECT_EQ(outputKeys(back), (std::vector<std::string>{"key_0062"}));
    KsDictionary none = *state;
    none.remove("keys");
    ASSERT_TRUE(back->setState(none));
    EXPECT_EQ(back->keyCount(), 0u);
}

// Port names come from the class's formats, which are texts from a file; conversions other than
// the one "%@" must neither read arguments that are not there nor crash.
TEST(InteractionKeyboard, KeyNamesTakeOnlyTheDisplayTextFromTheirFormats) {
    // The first conversion, whatever its letter, is replaced by the key's display text; later ones
    // are written out as "<bad ...>". So "%s%n%@" gives the arrow, then "<bad %n><bad %@>".
    struct Case {
        const char* format;
        std::string name;
    } cases[] = {
        {"%@ Key", "\u2191 Key"},
        {"%s%n%@", "\u2191<bad %n><bad %@>"},
        {"%@%@%d", "\u2191<bad %@><bad %d>"},
    };
    for (const Case& c : cases) {
        KsDictionary formats;
        formats.set("keyName", std::string(c.format));
        // 0xF700 is the up arrow key, whose display text is the character U+2191.
        const KsDictionary attributes = VXKeyboard::keyPortAttributes(&formats, 0xF700);
        ASSERT_TRUE(attributes.findString("name"));
        // Just the beginning is compared, so the name may go on after the expected text.
        EXPECT_EQ(attributes.findString("name")->substr(0, c.name.size()), c.name) << c.format;
        // The description is the display text itself and does not pass through the format.
        EXPECT_EQ(*attributes.findString("description"), "\u2191");
    }
    Ref<VXKeyboard> keyboard = GFNode::make<VXKeyboard>();
    // The same key with the formats the class really uses. Their wording is left open; the name
    // only has to contain the arrow.
    std::optional<KsDictionary> up = keyboard->portForKey("key_F700")->attributes();
    ASSERT_TRUE(up && up->findString("name"));
    EXPECT_NE(up->findString("name")->find("\u2191"), std::string::npos);
}

// Editing the watched keys from another thread while the patch executes key events stays
// consistent: the key list and its outputs change under the patch's lock.
TEST(InteractionKeyboard, EditingKeysWhileExecutingIsSerialised) {
    Ref<VXKeyboard> keyboard = GFNode::make<VXKeyboard>();
    std::atomic<bool> done{false};
    std::thread editor([&] {
        // "b" is watched in every second list, so its output keeps appearing and vanishing while
        // its events are executed. The last pass, i = 299, is odd and leaves both keys watched.
        for (int i = 0; i < 300; ++i)
            keyboard->setObservedKeys(i % 2 ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"a"});
        done = true;
    });
    KsDictionary down = keyArguments(KsKeyDown, u"b"), up = keyArguments(KsKeyUp, u"b");
    // Alternates between pressing and releasing "b". execute() has to succeed whether or not the
    // key is watched at that moment.
    for (int i = 0; !done; ++i) {
        EXPECT_TRUE(keyboard->execute(nullptr, 0, i % 2 ? down : up));
        // Called for its reading of the key list during the edits; the answer depends on timing
        // and is not checked.
        keyboard->nextExecutionTime(nullptr, 0, down);
    }
    editor.join();
    EXPECT_EQ(keyboard->observedKeys(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(outputKeys(keyboard.get()), (std::vector<std::string>{"key_0061", "key_0062"}));
}

// With a host's graph lock, which every frame holds, an edit from the editor waits for the frame.
TEST(InteractionKeyboard, EditsWaitForTheFrameHoldingTheGraphLock) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXKeyboard> keyboard = GFNode::make<VXKeyboard>();
    ASSERT_TRUE(root->addSubpatch(keyboard.get()));
    // Recursive, so this thread can still ask the keyboard for its keys below while it holds the
    // lock itself.
    std::recursive_mutex frame;
    root->setLock(&frame);
    // A lock set on the root is the one its subpatches use as well, so an edit to the keyboard
    // competes with the frame.
    ASSERT_EQ(keyboard->lock(), &frame);
    std::atomic<bool> edited{false};
    frame.lock();
    std::thread editor([&] {
        keyboard->setObservedKeys({"z"});
        edited = true;
    });
    // Gives the editor time to reach the lock. Afterwards the four initial keys must still be
    // there, so no part of the edit has been applied.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(edited);
    EXPECT_EQ(keyboard->keyCount(), 4u);
    frame.unlock();
    editor.join();
    EXPECT_EQ(keyboard->observedKeys(), std::vector<std::string>{"z"});
    // The mutex is declared after the patches and is destroyed before them, so the root must let
    // go of it first.
    root->setLock(nullptr);
}

// Switching the gesture options from another thread while gesture events execute stays
// consistent: the option setters and execution take the patch's lock.
TEST(InteractionMouseOptions, SwitchingGesturesWhileExecutingIsSerialised) {
    Ref<VXMouse> mouse = GFNode::make<VXMouse>();
    std::atomic<bool> done{false};
    std::thread editor([&] {
        // The last pass has i = 199, which is divisible by neither 2 nor 3, so both options end
        // switched off.
        for (int i = 0; i < 200; ++i) {
            mouse->setMultitouch(i % 2 == 0);
            mouse->setIntegrateRotation(i % 3 == 0);
        }
        done = true;
    });
    // One rotation event is reused for all executions. It must be accepted whether the gesture
    // outputs exist at that moment or not.
    Ref<KsEvent> rotate = KsEvent::make(KsEventTypeRotate);
    rotate->setRotation(1);
    KsDictionary a;
    a.set(VXRuntimeEventKey, KsValue(Ref<KsObject>(rotate)));
    while (!done) EXPECT_TRUE(mouse->execute(nullptr, 0, a));
    editor.join();
    EXPECT_FALSE(mouse->multitouch());
    // The rotation output belongs to the multitouch option and goes away with it.
    EXPECT_FALSE(mouse->portForKey("_outputRotation"));
}

// Provides an off-screen renderer of 64 by 48 pixels, whose context serves the pointer patches as
// the source of the view's bounds.
class InteractionPointer : public ::testing::Test {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        root = GFNode::make<VXPatch>();
        renderer = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 64, 48, nullptr, root.get());
        ASSERT_TRUE(renderer);
        // renderingContext() answers a more general type, and setBounds() and the patches' setup
        // need the graphics context.
        context = dynamic_cast<VXGraphicsContext*>(renderer->renderingContext());
        ASSERT_TRUE(context);
        // 2 by 1.5 units have the same 4:3 shape as the 64 by 48 pixels, with the origin in the
        // middle.
        context->setBounds(DyRectMake(-1, -0.75, 2, 1.5));
    }
    Ref<VXPatch> root;
    Ref<VXRenderer> renderer;
    VXGraphicsContext* context = nullptr;
};

TEST_F(InteractionPointer, MousePositionFollowsTheBoundsAndScrollingIntegrates) {
    Ref<VXMouse> mouse = GFNode::make<VXMouse>();
    ASSERT_TRUE(mouse->setup(context));
    EXPECT_TRUE(mouse->integrate());
    ASSERT_TRUE(mouse->_inputScrollFactor);
    EXPECT_EQ(mouse->_inputScrollFactor->doubleValue(), 0.01);
    // Nothing moves while the bounds are still the zero rectangle.
    mouse->receiveMessage(KsValue(Ref<KsObject>(context)), "graphicsContext.boundsDidChange", nullptr);
    EXPECT_EQ(mouse->outputX->doubleValue(), 0);

    // u and v are fractions of the view, x and y the same point in bounds units: x = -1 + 0.75 * 2
    // = 0.5 and y = -0.75 + 0.25 * 1.5 = -0.375.
    struct Position {
        double u, v, x, y;
    } positions[] = {{0.5, 0.5, 0, 0}, {0, 0, -1, -0.75}, {0.75, 0.25, 0.5, -0.375}};
    for (const Position& p : positions) {
        ASSERT_TRUE(mouse->execute(context, 0, vxtest::frameArguments(p.u, p.v)));
        EXPECT_DOUBLE_EQ(mouse->outputX->doubleValue(), p.x);
        EXPECT_DOUBLE_EQ(mouse->outputY->doubleValue(), p.y);
    }
    // Widening the view from 2 to 4 keeps the point where it is on screen.
    context->setBounds(DyRectMake(-2, -0.75, 4, 1.5));
    mouse->receiveMessage(KsValue(Ref<KsObject>(context)), "graphicsContext.boundsDidChange", nullptr);
    // The last position had u = 0.75, so x becomes -2 + 0.75 * 4 = 1. The message alone updates
    // the output; no execution lies in between.
    EXPECT_DOUBLE_EQ(mouse->outputX->doubleValue(), 1.0);
    mouse->receiveMessage(KsValue(Ref<KsObject>(context)), "other", nullptr);
    EXPECT_DOUBLE_EQ(mouse->outputX->doubleValue(), 1.0);

    Ref<KsEvent> scroll = KsEvent::make(KsScrollWheel);
    // With the factor 0.01, a vertical delta of 3 adds 0.03 at each execution, so three of them
    // reach 0.09.
    scroll->setDeltas(2, 3);
    KsDictionary scrolled;
    scrolled.set(VXRuntimeEventKey, KsValue(Ref<KsObject>(scroll)));
    for (double y : {0.03, 0.06, 0.09}) {
        // A scroll event asks for an execution at the current time, so that its delta is added in
        // this frame.
        EXPECT_EQ(mouse->nextExecutionTime(context, 5, scrolled), 5);
        ASSERT_TRUE(mouse->execute(context, 0, scrolled));
        EXPECT_NEAR(mouse->outputScrollY->doubleValue(), y, 1e-12);
    }
    // Three times a delta of 2 at 0.01 gives 0.06, with the sign turned round.
    EXPECT_NEAR(mouse->outputScrollX->doubleValue(), -0.06, 1e-12);  // opposite to deltaX
    // Without an event and with no reset there is nothing to do, so the patch does not ask to be
    // run.
    EXPECT_EQ(mouse->nextExecutionTime(context, 5, {}), INFINITY);

    // Reset held: totals go to 0 and a scroll during reset is unscaled.
    mouse->_inputResetScroll->setBooleanValue(true);
    // A held reset asks for an execution even without an event, or the totals would stand until
    // the next scroll.
    EXPECT_EQ(mouse->nextExecutionTime(context, 5, {}), 5);
    ASSERT_TRUE(mouse->execute(context, 0, {}));
    EXPECT_EQ(mouse->outputScrollY->doubleValue(), 0);
    ASSERT_TRUE(mouse->execute(context, 0, scrolled));
    // The full delta of 3 shows, not 0.03.
    EXPECT_EQ(mouse->outputScrollY->doubleValue(), 3);

    // Not integrating: one execution shows the delta, the next one 0.
    mouse->setIntegrate(false);
    // Both integration inputs leave with the option, so pointers to them taken earlier must not be
    // used after this call.
    EXPECT_FALSE(mouse->_inputResetScroll);
    EXPECT_FALSE(mouse->portForKey("inputScrollFactor"));
    ASSERT_TRUE(mouse->execute(context, 0, scrolled));
    EXPECT_EQ(mouse->outputScrollY->doubleValue(), 3);
    // The empty arguments bring no new delta, so the value of 3 does not stay on the output.
    ASSERT_TRUE(mouse->execute(context, 0, {}));
    EXPECT_EQ(mouse->outputScrollY->doubleValue(), 0);

    // The left button is pressed and released while the right one stays down, so the two outputs
    // must end up different.
    for (auto [type, down] : {std::pair{KsLeftMouseDown, true}, {KsRightMouseDown, true}, {KsLeftMouseUp, false}}) {
        KsDictionary a;
        a.set(VXRuntimeEventKey, KsValue(Ref<KsObject>(KsEvent::make(type))));
        ASSERT_TRUE(mouse->execute(context, 0, a));
        (void)down;
    }
    EXPECT_FALSE(mouse->outputButton1->booleanValue());
    EXPECT_TRUE(mouse->outputButton2->booleanValue());
    // There are no bounds to follow without a context, so setup fails.
    EXPECT_FALSE(mouse->setup(nullptr));
}

TEST_F(InteractionPointer, MouseGesturesAndTheirOptionsSaveThroughAFile) {
    Ref<VXMouse> mouse = GFNode::make<VXMouse>();
    ASSERT_TRUE(root->addSubpatch(mouse.get()));
    EXPECT_FALSE(mouse->portForKey("_outputRotation"));
    // Multitouch comes first, because the integration options depend on it: switching it off turns
    // both of them off.
    mouse->setMultitouch(true);
    mouse->setIntegrateRotation(true);
    mouse->setIntegrateMagnification(true);
    ASSERT_TRUE(mouse->_outputSwipeX && mouse->_inputResetRotation && mouse->_inputResetMagnification);
    // A value other than the initial 0.01, so that finding 0.5 after loading proves it came from
    // the file.
    mouse->_inputScrollFactor->setDoubleValue(0.5);

    // The swipe of (1, 2) comes out as (-1, 2), since x changes its sign as it does for scrolling.
    // The two rotations of 15 add up to 30 because rotation is integrated.
    Ref<KsEvent> swipe = KsEvent::make(KsEventTypeSwipe);
    swipe->setDeltas(1, 2);
    Ref<KsEvent> rotate = KsEvent::make(KsEventTypeRotate);
    rotate->setRotation(15);
    for (const Ref<KsEvent>& e : {swipe, rotate, rotate}) {
        KsDictionary a;
        // A dictionary with the gesture alone and no pointer position, so these executions concern
        // the gesture outputs.
        a.set(VXRuntimeEventKey, KsValue(Ref<KsObject>(e)));
        ASSERT_TRUE(mouse->execute(context, 0, a));
    }
    EXPECT_EQ(mouse->_outputSwipeX->doubleValue(), -1);
    EXPECT_EQ(mouse->_outputSwipeY->doubleValue(), 2);
    EXPECT_EQ(mouse->_outputRotation->doubleValue(), 30);

    Ref<VXPatch> loaded = vxtest::throughFile(root.get());
    ASSERT_TRUE(loaded);
    auto* back = ksCast<VXMouse>(loaded->subpatches()[0]);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->multitouch() && back->integrateRotation() && back->integrateMagnification() && back->integrate());
    ASSERT_TRUE(back->_inputScrollFactor);
    EXPECT_EQ(back->_inputScrollFactor->doubleValue(), 0.5);
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(loaded.get())), vxtest::asXML(VXPatchToComposition(root.get())));

    // Removes the gesture outputs and the reset inputs together, and clears the integration
    // options that used them.
    back->setMultitouch(false);
    EXPECT_FALSE(back->integrateRotation() || back->integrateMagnification());
    for (const char* key : {"_outputRotation", "_outputSwipeY", "_inputResetRotation", "_inputResetMagnification"})
        EXPECT_FALSE(back->portForKey(key)) << key;
}

TEST_F(InteractionPointer, TheTabletTakesPenDataOnlyFromPenEvents) {
    Ref<VXTablet> tablet = GFNode::make<VXTablet>();
    Ref<VXMouse> mouse = GFNode::make<VXMouse>();
    ASSERT_TRUE(tablet->setup(context));
    ASSERT_TRUE(mouse->setup(context));
    // "pen" tells whether the event carries pen data: a tablet point does by its type, a mouse
    // event by its subtype of 1. A scroll does not, even with that subtype.
    struct Case {
        int32_t type;
        int16_t subtype;
        bool pen;
    } cases[] = {{KsLeftMouseDown, 0, false},
                 {KsScrollWheel, 1, false},
                 {KsTabletPoint, 0, true},
                 {KsLeftMouseDragged, 1, true},
                 {KsOtherMouseUp, 1, true}};
    // Rises by 0.25 from case to case, so a pressure left over from an earlier event cannot pass
    // for the current one. The three pen events carry 0.75, 1 and 1.25.
    float pressure = 0.25f;
    for (const Case& c : cases) {
        Ref<KsEvent> e = KsEvent::make(c.type);
        e->setSubtype(c.subtype);
        e->setTilt(DyPoint{0.5, -0.25});
        e->setPressure(pressure);
        e->setButtonMask(KsPenTipMask | KsPenUpperSideMask);
        // The pointer position goes along with each event, and at (1, 1) it lies in the corner of
        // the view.
        KsDictionary a = vxtest::frameArguments(1, 1);
        a.set(VXRuntimeEventKey, KsValue(Ref<KsObject>(e)));
        // Read before the execution, as the value that must still stand after an event without pen
        // data.
        const double before = tablet->outputPressure->doubleValue();
        ASSERT_TRUE(tablet->execute(context, 0, a));
        ASSERT_TRUE(mouse->execute(context, 0, a));
        EXPECT_DOUBLE_EQ(tablet->outputPressure->doubleValue(), c.pen ? pressure : before) << c.type;
        // The tip is down for a pen event, or still down from an earlier one, which a pressure
        // other than 0 reveals.
        EXPECT_EQ(tablet->outputTipButton->booleanValue(), c.pen || before != 0) << c.type;
        // The mask holds the tip and the upper side button, so the lower one must stay off.
        EXPECT_FALSE(tablet->outputLowerButton->booleanValue());
        // The position is followed for events without pen data too: -1 + 1 * 2 = 1 in each case.
        EXPECT_DOUBLE_EQ(tablet->outputX->doubleValue(), 1);
        pressure += 0.25f;
    }
    EXPECT_TRUE(mouse->outputButton1->booleanValue());  // the subtype-0 press still reaches the mouse
    // The tilt is passed on unscaled and with its sign, as last set by a pen event.
    EXPECT_DOUBLE_EQ(tablet->outputTiltY->doubleValue(), -0.25);
    EXPECT_TRUE(tablet->outputUpperButton->booleanValue());
}

}  // namespace
