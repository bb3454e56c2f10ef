/*
 * Passes events and commands along a linked chain of responders. A forwarded event calls the same
 * method on the next responder until an override handles it or the chain runs out, which ends in
 * noResponderFor. Key text takes a second route: interpretKeyEvents asks commandForKeyEvent for a
 * selector, doCommandBySelector offers that to the chain through tryToPerform, and an event that
 * gives no command may go to insertText instead.
 */
#include "platform/KsApp/KsResponder.h"

#include "platform/KsApp/KsApplication.h"

KS_DEFINE_CLASS(KsResponder, KsObject, nullptr)

KsResponder::~KsResponder() = default;

// The call on the next responder is virtual, so an override stops an event simply by not calling
// the base method. noResponderFor runs on the last responder of the chain, not on the one that
// first received the event.
#define KS_FORWARD(name)                     \
    void KsResponder::name(KsEvent* event) { \
        if (nextResponder_)                  \
            nextResponder_->name(event);     \
        else                                 \
            noResponderFor(event);           \
    }
KS_FORWARD(mouseDown)
KS_FORWARD(mouseDragged)
KS_FORWARD(mouseUp)
KS_FORWARD(mouseMoved)
KS_FORWARD(mouseEntered)
KS_FORWARD(mouseExited)
KS_FORWARD(rightMouseDown)
KS_FORWARD(rightMouseDragged)
KS_FORWARD(rightMouseUp)
KS_FORWARD(otherMouseDown)
KS_FORWARD(otherMouseDragged)
KS_FORWARD(otherMouseUp)
KS_FORWARD(scrollWheel)
KS_FORWARD(keyDown)
KS_FORWARD(keyUp)
KS_FORWARD(flagsChanged)
KS_FORWARD(tabletPoint)
KS_FORWARD(tabletProximity)
KS_FORWARD(magnifyWithEvent)
KS_FORWARD(rotateWithEvent)
KS_FORWARD(swipeWithEvent)
KS_FORWARD(beginGestureWithEvent)
KS_FORWARD(endGestureWithEvent)
#undef KS_FORWARD

void KsResponder::noResponderFor(KsEvent* event) {
    // Other event types, and a null event, end here silently.
    if (event && event->type() == KsKeyDown) KsApplication::shared()->beep();
}

bool KsResponder::performKeyEquivalent(KsEvent*) { return false; }

bool KsResponder::performAction(const std::string&, KsObject*) { return false; }

bool KsResponder::tryToPerform(const std::string& selector, KsObject* sender) {
    // The walk starts with this responder itself and stops at the first true, so a nearer
    // responder hides the same action further up.
    for (KsResponder* r = this; r; r = r->nextResponder_)
        if (r->performAction(selector, sender)) return true;
    return false;
}

std::string KsResponder::commandForKeyEvent(const KsEvent* event) {
    if (!event || event->characters().empty()) return {};
    bool shift = event->modifierFlags() & KsShiftKeyMask;
    // A command chord that matches none of these letters falls through to the second switch, so
    // command with the left arrow still gives "moveLeft:".
    if (event->modifierFlags() & KsCommandKeyMask) {
        // The editing chords: the key as typed without modifiers, whatever the layout's shift gives.
        const std::u16string& plain = event->charactersIgnoringModifiers();
        char16_t key = plain.empty() ? event->characters()[0] : plain[0];
        // Shift can leave a capital here: 'Z' folds to 'z', and the shift flag then picks "redo:".
        if (key >= u'A' && key <= u'Z') key = char16_t(key - u'A' + u'a');
        switch (key) {
            case u'a': return "selectAll:";
            case u'c': return "copy:";
            case u'v': return "paste:";
            case u'x': return "cut:";
            case u'z': return shift ? "redo:" : "undo:";
            default: break;
        }
    }
    switch (event->characters()[0]) {
        case KsLeftArrowFunctionKey: return shift ? "moveLeftAndModifySelection:" : "moveLeft:";
        case KsRightArrowFunctionKey: return shift ? "moveRightAndModifySelection:" : "moveRight:";
        case KsUpArrowFunctionKey: return shift ? "moveUpAndModifySelection:" : "moveUp:";
        case KsDownArrowFunctionKey: return shift ? "moveDownAndModifySelection:" : "moveDown:";
        case KsHomeFunctionKey: return "scrollToBeginningOfDocument:";
        case KsEndFunctionKey: return "scrollToEndOfDocument:";
        case KsPageUpFunctionKey: return "scrollPageUp:";
        case KsPageDownFunctionKey: return "scrollPageDown:";
        case KsDeleteFunctionKey: return "deleteForward:";
        case u'\r':
        case 0x03: return "insertNewline:";
        case u'\t': return shift ? "insertBacktab:" : "insertTab:";
        case 0x1B: return "cancelOperation:";
        case 0x7F: return "deleteBackward:";
        default: return {};
    }
}

void KsResponder::interpretKeyEvents(KsEvent* event) {
    std::string command = commandForKeyEvent(event);
    // Only the first UTF-16 unit is tested, yet the whole string is inserted. A first unit of
    // 0xF700 or above is dropped, while shift alone does not keep an event from being text.
    if (!command.empty())
        doCommandBySelector(command);
    else if (event && !event->characters().empty() && event->characters()[0] < 0xF700 &&
             !(event->modifierFlags() & (KsCommandKeyMask | KsControlKeyMask)))
        // A chord of the command or control key is never text, whatever character it carries.
        insertText(event->characters());
}

void KsResponder::doCommandBySelector(const std::string& selector) {
    if (!tryToPerform(selector, this)) KsApplication::shared()->beep();
}

void KsResponder::insertText(const std::u16string& text) {
    // Text that reaches the end of the chain without an override is dropped with no beep, unlike a
    // command nobody performs.
    if (nextResponder_) nextResponder_->insertText(text);
}
