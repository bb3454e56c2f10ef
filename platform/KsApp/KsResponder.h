#pragma once
// The responder chain: views hand the events they do not handle to their superview, the content
// view to its window, the window to the application. Actions are dispatched by selector string
// ("copy:", "moveLeft:") through each class's performAction, so that only the selectors a class
// names exist.

#include <string>

#include "platform/Ks/core/KsObject.h"
#include "platform/KsApp/KsEvent.h"

class KsResponder : public KsObject {
    KS_DECLARE_CLASS(KsResponder)
public:
    // Not retained: the chain follows ownership (superview, window, application) the other way.
    KsResponder* nextResponder() const { return nextResponder_; }
    void setNextResponder(KsResponder* responder) { nextResponder_ = responder; }

    virtual bool acceptsFirstResponder() const { return false; }
    virtual bool becomeFirstResponder() { return true; }
    virtual bool resignFirstResponder() { return true; }

    // Event operations; by default each passes the event to the next responder, and the end of
    // the chain calls noResponderFor.
    virtual void mouseDown(KsEvent* event);
    virtual void mouseDragged(KsEvent* event);
    virtual void mouseUp(KsEvent* event);
    virtual void mouseMoved(KsEvent* event);
    virtual void mouseEntered(KsEvent* event);
    virtual void mouseExited(KsEvent* event);
    virtual void rightMouseDown(KsEvent* event);
    virtual void rightMouseDragged(KsEvent* event);
    virtual void rightMouseUp(KsEvent* event);
    virtual void otherMouseDown(KsEvent* event);
    virtual void otherMouseDragged(KsEvent* event);
    virtual void otherMouseUp(KsEvent* event);
    virtual void scrollWheel(KsEvent* event);
    virtual void keyDown(KsEvent* event);
    virtual void keyUp(KsEvent* event);
    virtual void flagsChanged(KsEvent* event);
    virtual void tabletPoint(KsEvent* event);
    virtual void tabletProximity(KsEvent* event);
    virtual void magnifyWithEvent(KsEvent* event);
    virtual void rotateWithEvent(KsEvent* event);
    virtual void swipeWithEvent(KsEvent* event);
    virtual void beginGestureWithEvent(KsEvent* event);
    virtual void endGestureWithEvent(KsEvent* event);
    // The end of the chain: a key down that no one handled beeps.
    virtual void noResponderFor(KsEvent* event);

    // Key equivalents (command-flag keys) offered to views before the key goes to the first
    // responder; true when handled.
    virtual bool performKeyEquivalent(KsEvent* event);

    // Performs the action named by `selector` when this class has it (answers true), else false.
    virtual bool performAction(const std::string& selector, KsObject* sender);
    // The first responder from this one up the chain that performs the action; true if one did.
    bool tryToPerform(const std::string& selector, KsObject* sender);
    // The command selector of a key event ("moveLeft:", "insertNewline:", "cancelOperation:",
    // "deleteBackward:", "insertTab:", ...), or empty for text keys.
    static std::string commandForKeyEvent(const KsEvent* event);
    // Interprets key events: command keys go up the chain as actions (doCommandBySelector), text to
    // insertText.
    void interpretKeyEvents(KsEvent* event);
    virtual void doCommandBySelector(const std::string& selector);
    virtual void insertText(const std::u16string& text);

protected:
    ~KsResponder() override;

private:
    KsResponder* nextResponder_ = nullptr;
};
