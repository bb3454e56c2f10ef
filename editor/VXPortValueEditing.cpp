/*
 * Routes an edit to one helper by the port's class, found with dynamic_cast; a proxy port instead
 * recurses into the port it stands for. Each helper starts its control from the port's present
 * value and writes back through the port's setter once the user accepts. The menus and the colour
 * panel report through an EditTarget made for that one edit, while typed numbers and indices pass
 * through the expression evaluator.
 */
#include "editor/VXPortValueEditing.h"

#include <cmath>
#include <cstdio>

#include "editor/GFStringEditor.h"
#include "expression/VXMathematicalExpression.h"
#include "graph/VXLocalization.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsColorPanel.h"
#include "platform/KsApp/KsMenu.h"
#include "runtime/VXPort.h"
#include "runtime/VXProxyPort.h"
#include "runtime/VXScalarPorts.h"
#include "views/VXPortParameterEditors.h"

namespace {
// The target of the menus' and the colour panel's actions for one edit.
class EditTarget : public KsResponder {
public:
    explicit EditTarget(VXPort* port) : port_(port) {}
    bool performAction(const std::string& selector, KsObject* sender) override {
        // The casts in this method are unchecked: each selector is only put on controls that the
        // matching helper built for a port of that class, so a new selector must keep that
        // pairing.
        if (selector == "_setTrue:" || selector == "_setFalse:") {
            static_cast<VXBooleanPort*>(port_)->setBooleanValue(selector == "_setTrue:");
            return true;
        }
        if (selector == "_setItemIndex:") {
            auto* item = dynamic_cast<KsMenuItem*>(sender);
            KsMenu* menu = item ? item->menu() : nullptr;
            if (!menu) return false;
            // Separators take up menu positions but are no index values, so those before the item
            // are subtracted. With the entries A, separator, B, choosing B gives position 2 less 1
            // separator, which is index 1.
            int64_t position = menu->indexOfItem(item), separators = 0;
            for (int64_t i = 0; i < position; ++i)
                if (menu->itemAtIndex(static_cast<size_t>(i))->isSeparatorItem()) ++separators;
            static_cast<VXIndexPort*>(port_)->setIndexValue(static_cast<uint64_t>(position - separators));
            return true;
        }
        if (selector == "_doneColor:") {
            // Set only by the Done button; after the modal run it tells acceptance from a closed
            // panel.
            done = true;
            KsApplication::shared()->stopModal();
            return true;
        }
        return false;
    }
    bool done = false;

private:
    VXPort* port_;
};

std::string localized(const char* key) {
    std::string text = VXLocalizedStringUI(key);
    return text.empty() ? std::string(key) : text;
}

void popUp(KsMenu* menu, KsEvent* event, KsView* view) { KsMenu::popUpContextMenu(menu, event, view); }

bool editText(std::string* text, KsView* view, DyPoint point, unsigned width, unsigned lines) {
    return GFStringEditor::runSharedEditorWithString(text, view, point, width, lines);
}

void editBoolean(VXBooleanPort* port, KsEvent* event, KsView* view) {
    auto target = makeRef<EditTarget>(port);
    auto menu = makeRef<KsMenu>("");
    KsMenuItem* yes = menu->addItemWithTitle(localized("PortEditing_True"), "_setTrue:");
    KsMenuItem* no = menu->addItemWithTitle(localized("PortEditing_False"), "_setFalse:");
    yes->setTarget(target.get());
    no->setTarget(target.get());
    (port->booleanValue() ? yes : no)->setState(KsOnState);
    popUp(menu.get(), event, view);
}

void editIndex(VXIndexPort* port, KsEvent* event, KsView* view, DyPoint point) {
    std::vector<std::string> items = VXMenuItemsForPort(port);
    if (!items.empty()) {
        auto target = makeRef<EditTarget>(port);
        auto menu = makeRef<KsMenu>("");
        uint64_t index = 0;
        for (const std::string& entry : VXIndexMenuEntries(items, port->maxIndexValue())) {
            if (entry == "-") {
                menu->addItem(KsMenuItem::separatorItem());
                continue;
            }
            KsMenuItem* item = menu->addItemWithTitle(entry, "_setItemIndex:");
            item->setTarget(target.get());
            // index counts real entries only, the same numbering EditTarget recovers by
            // subtracting separators, so the mark sits on the present value.
            if (index == port->indexValue()) item->setState(KsOnState);
            ++index;
        }
        popUp(menu.get(), event, view);
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(port->indexValue()));
    std::string s = text;
    if (!editText(&s, view, point, 100, 1)) return;
    // The fraction is dropped toward zero, so 3.9 becomes 3. NaN needs its own test because it
    // compares false with min; both it and values that are too small end up as the minimum.
    double v = std::trunc(VXMathematicalExpression::evaluateString(&s));
    double min = static_cast<double>(port->minIndexValue());
    if (std::isnan(v) || v < min) v = min;
    port->setIndexValue(VXIndexFromDouble(v));
}

void editNumber(VXNumberPort* port, KsView* view, DyPoint point) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", port->doubleValue());
    std::string s = text;
    if (!editText(&s, view, point, 100, 1)) return;
    port->setDoubleValue(VXMathematicalExpression::evaluateString(&s));
}

void editString(VXStringPort* port, KsView* view, DyPoint point) {
    std::string s = port->stringValue();
    if (!editText(&s, view, point, 200, 4)) return;
    port->setStringValue(s);
}

void editColor(VXColorPort* port) {
    KsColorPanel* panel = KsColorPanel::sharedColorPanel();
    bool wasVisible = panel->isVisible();
    bool showedAlpha = panel->showsAlpha();
    {
        // Detaches the panel from any colour well.
        auto well = KsColorWell::make(DyRect{});
        well->activate(true);
        well->deactivate();
    }
    panel->setShowsAlpha(true);
    panel->setColor(
        KsRGBA{port->redComponent(), port->greenComponent(), port->blueComponent(), port->alphaComponent()});
    auto target = makeRef<EditTarget>(port);
    auto done = KsButton::make(DyRect{{0, 0}, {100, 28}});
    done->setTitle("Done");
    done->setBezelStyle(KsBezelStyle::Rounded);
    done->setTarget(target.get());
    done->setAction("_doneColor:");
    panel->setAccessoryView(done.get());
    panel->setDefaultButton(done.get());
    // Only the address matters: it identifies the observer when it is added and removed, and the
    // removal must happen before this frame ends.
    int token;
    // Closing the panel has to end the modal run too, or the run would go on with no window to
    // finish it. The target's done flag stays false, so the colour is dropped.
    KsNotificationCenter::defaultCenter().addObserver(
        &token, std::string(KsWindowWillCloseNotification), panel,
        [](const KsNotification&) { KsApplication::shared()->abortModal(); });
    // Being declared after target, done and token, this is destroyed before them, so the panel
    // lets go of the button while it still exists. The observer goes first, so hiding the panel
    // cannot call abortModal once the run is over.
    struct Restore {
        KsColorPanel* panel;
        bool wasVisible, showedAlpha;
        int* token;
        ~Restore() {
            KsNotificationCenter::defaultCenter().removeObserver(token);
            if (!wasVisible && panel->isVisible()) panel->orderOut();
            panel->setShowsAlpha(showedAlpha);
            panel->setDefaultButton(nullptr);
            panel->setAccessoryView(nullptr);
        }
    } restore{panel, wasVisible, showedAlpha, &token};
    panel->makeKeyAndOrderFront();
    KsApplication::shared()->runModalForWindow(panel);
    if (target->done) {
        KsRGBA c = panel->color();
        port->setRGBA(c.r, c.g, c.b, c.a);
    }
}
}  // namespace

void VXPortEditValueWithEvent(VXPort* port, KsEvent* event, KsView* view, DyPoint point) {
    if (!port) return;
    if (auto* proxy = dynamic_cast<VXProxyPort*>(port)) {
        auto* original = dynamic_cast<VXPort*>(proxy->originalPort());
        if (!original) return;
        // With nested publication the outermost port is carried through: if A publishes B and B
        // publishes C, editing A stores A on B, then B finds A in its own dictionary and stores A
        // on C rather than itself.
        KsValue edited{Ref<KsObject>(proxy)};
        if (const KsDictionary* info = proxy->_userInfo())
            if (const KsValue* outer = info->find(".editedPort")) edited = *outer;
        original->userInfo().set(".editedPort", edited);
        // Takes the entry off again on every exit, exceptions included. _userInfo() may be null,
        // so it is tested before anything is removed.
        struct Remove {
            VXPort* port;
            ~Remove() {
                if (port->_userInfo()) port->userInfo().remove(".editedPort");
            }
        } remove{original};
        VXPortEditValueWithEvent(original, event, view, point);
        return;
    }
    if (auto* b = dynamic_cast<VXBooleanPort*>(port)) return editBoolean(b, event, view);
    if (auto* i = dynamic_cast<VXIndexPort*>(port)) return editIndex(i, event, view, point);
    if (auto* n = dynamic_cast<VXNumberPort*>(port)) return editNumber(n, view, point);
    if (auto* s = dynamic_cast<VXStringPort*>(port)) return editString(s, view, point);
    if (auto* c = dynamic_cast<VXColorPort*>(port)) return editColor(c);
}
