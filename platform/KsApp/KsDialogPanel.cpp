/*
 * Builds a small modal panel and turns button presses and keys into a response code. Buttons carry
 * their response as their tag and send their action to the panel, while Return and Escape are
 * caught before normal event handling. Each of these stops the modal run with a code, which `run`
 * returns after closing the panel. Buttons, labels and both key responses must be set up before
 * `run`, which blocks until then.
 */
#include <cmath>

#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsDialogPanelPrivate.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsScreen.h"

KsDialogPanel::KsDialogPanel(const std::string& title, DySize size)
    : KsPanel(DyRect{{0, 0}, size}, KsTitledWindowMask), nextRight_(size.width - 12) {
    setTitle(title);
    setHidesOnDeactivate(false);
    if (KsScreen* screen = KsScreen::mainScreen()) {
        DyRect area = screen->visibleFrame();
        // Centred in the visible frame and rounded to whole coordinates: a 400 by 200 panel in a
        // 1001 by 700 area at the origin lands at (301, 250). Without a screen it stays at (0, 0).
        setFrameOrigin(DyPoint{std::round(area.origin.x + (area.size.width - size.width) / 2),
                               std::round(area.origin.y + (area.size.height - size.height) / 2)});
    }
}

KsButton* KsDialogPanel::addButton(const std::string& title, int64_t response) {
    const double width = 96;
    Ref<KsButton> b = KsButton::make(DyRect{{nextRight_ - width, 12}, {width, 28}});
    // Moves the right edge for the next button, leaving a gap of 8. In a panel 400 wide the first
    // button starts at 292 and the second at 188.
    nextRight_ -= width + 8;
    b->setTitle(title);
    b->setTag(response);
    b->setTarget(this);
    // Must match the selector that `performAction` compares.
    b->setAction("dialogButton:");
    contentView()->addSubview(b.get());
    buttons_.push_back(b);
    return b.get();
}

KsTextField* KsDialogPanel::addLabel(const std::string& text, DyRect frame, double fontSize) {
    Ref<KsTextField> label = KsTextField::make(frame);
    label->setEditable(false);
    label->setBordered(false);
    label->setDrawsBackground(false);
    label->setWraps(true);
    label->setFontSize(fontSize);
    label->setStringValue(text);
    contentView()->addSubview(label.get());
    labels_.push_back(label);
    return label.get();
}

int64_t KsDialogPanel::run(KsResponder* firstResponder) {
    // Holds the panel so that it is still alive after `close`.
    Ref<KsDialogPanel> self(this);
    KsApplication* app = KsApplication::shared();
    // Read before this panel becomes key, and retained because that window may be closed during
    // the modal run.
    Ref<KsWindow> previous(app->keyWindow());
    makeKeyAndOrderFront();
    makeFirstResponder(firstResponder);
    int64_t response = app->runModalForWindow(this);
    close();
    if (previous && !previous->isClosed() && previous->isVisible()) previous->makeKeyWindow();
    return response;
}

bool KsDialogPanel::performAction(const std::string& selector, KsObject* sender) {
    if (selector == "dialogButton:") {
        auto* button = dynamic_cast<KsButton*>(sender);
        // A sender that isn't a button counts as a cancel.
        KsApplication::shared()->stopModalWithCode(button ? button->tag() : cancel_);
        return true;
    }
    if (selector == "cancelOperation:") {
        KsApplication::shared()->stopModalWithCode(cancel_);
        return true;
    }
    return KsPanel::performAction(selector, sender);
}

void KsDialogPanel::sendEvent(KsEvent* event) {
    // Keys with the command flag pass through, so key equivalents still work. The others are
    // tested before the first responder sees them, so Return ends the dialog even while a text
    // field has focus.
    if (event && event->type() == KsKeyDown && !(event->modifierFlags() & KsCommandKeyMask)) {
        if (event->keyCode() == KsKeyCodeReturn || event->keyCode() == 76) {
            KsApplication::shared()->stopModalWithCode(default_);
            return;
        }
        if (event->keyCode() == KsKeyCodeEscape) {
            KsApplication::shared()->stopModalWithCode(cancel_);
            return;
        }
    }
    KsPanel::sendEvent(event);
}
