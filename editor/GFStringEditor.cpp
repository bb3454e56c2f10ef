/*
 * Edits a string in place by running one shared window modally over the host window.
 * runSharedEditorWithString gives the editor the host's frame and picture, puts the field at the
 * requested point, and blocks in the modal run. Return reaches DoneEditing through the field's
 * action, while sendEvent catches the other endings before they are dispatched. Control then comes
 * back to runSharedEditorWithString, which reads the field and hides the window for the next run.
 * Window and field are kept in a single slot, so runs share their state.
 */
#include "editor/GFStringEditor.h"

#include "platform/Dy/DyContext.h"
#include "platform/Ks/core/KsException.h"
#include "platform/KsApp/KsApplication.h"

KS_DEFINE_CLASS(GFStringEditorWindow, KsWindow, nullptr)

namespace {
// The field's action: Return ends the modal run.
class DoneEditing : public KsResponder {
public:
    // Answers false to other selectors. Stopping the modal run makes runModalForWindow return, and
    // the text is collected there, not here.
    bool performAction(const std::string& selector, KsObject*) override {
        if (selector != "_doneEditing:") return false;
        KsApplication::shared()->stopModal();
        return true;
    }
};

// The host window's picture as it was when editing began, under a faint veil. The editor window
// is opaque and draws it, so the host shows through it on any X server, with a compositor or
// without one (a see-through window over it would be drawn black without).
class HostPicture : public KsView {
public:
    explicit HostPicture(DyRect frame) : KsView(frame) {}
    void setPicture(Ref<DyImage> image) {
        image_ = std::move(image);
        setNeedsDisplay(true);
    }
    bool isOpaque() const override { return true; }
    void drawRect(DyRect) override {
        DyContext* c = currentContext();
        if (!c) return;
        // White goes first so that the whole area is painted, as isOpaque promises, even with no
        // picture. The last fill is the veil: black at 0.1 turns white from 1 into 0.9.
        DyContextSetRGBFillColor(c, 1, 1, 1, 1);
        DyContextFillRect(c, bounds());
        if (image_) DyContextDrawImage(c, bounds(), image_.get());
        DyContextSetRGBFillColor(c, 0, 0, 0, 0.1);
        DyContextFillRect(c, bounds());
    }

private:
    Ref<DyImage> image_;
};

// Created once and never deleted, so the field's target stays valid as long as the program runs.
DoneEditing& doneEditing() {
    static auto* target = new DoneEditing();
    return *target;
}

// The window belongs to the application it was made for: a new shared application gets a new one.
struct EditorSlot {
    Ref<GFStringEditorWindow> window;
    KsApplication* application = nullptr;
};
EditorSlot& editorSlot() {
    static auto* slot = new EditorSlot();
    return *slot;
}
}  // namespace

// The slot holds a reference to the window, so closing must not release it as well. The picture is
// added here, before a field can be, and so lies beneath it.
GFStringEditorWindow::GFStringEditorWindow() : KsWindow(DyRect{}, KsBorderlessWindowMask) {
    setHasShadow(true);
    setReleasedWhenClosed(false);
    setOpaque(true);
    setBackgroundColor(KsRGBA{1, 1, 1, 1});
    picture_ = makeRef<HostPicture>(contentView()->bounds());
    picture_->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    contentView()->addSubview(picture_.get());
}

void GFStringEditorWindow::showPictureOfWindow(KsWindow* host) {
    // The cast holds because picture_ is set only in the constructor, to a HostPicture.
    auto* picture = static_cast<HostPicture*>(picture_.get());
    picture->setFrame(contentView()->bounds());
    picture->setPicture(host ? host->backingImage() : nullptr);
}

GFStringEditorWindow::~GFStringEditorWindow() = default;

// The old field leaves the window before its reference is dropped. Null leaves the window without
// a field, and sendEvent then skips its test for presses outside.
void GFStringEditorWindow::setEditingView(KsTextField* field) {
    if (field_) field_->removeFromSuperview();
    field_ = Ref<KsTextField>(field);
    if (field_) contentView()->addSubview(field_.get());
}

// Events that end the run return early and are not dispatched, so Tab does not reach the field and
// an outside press acts on nothing else. Return passes through to the field.
void GFStringEditorWindow::sendEvent(KsEvent* event) {
    KsApplication* app = KsApplication::shared();
    switch (event->type()) {
        case KsKeyDown: {
            const std::u16string& chars = event->characters();
            // Either the key code or the character is enough. The test for empty characters must
            // come before chars[0] is read.
            bool escape = event->keyCode() == KsKeyCodeEscape || (!chars.empty() && chars[0] == 0x1B);
            bool tab = event->keyCode() == KsKeyCodeTab || (!chars.empty() && chars[0] == u'\t');
            // Tab with Option held is passed on to the window's usual dispatch.
            if (escape || (tab && !(event->modifierFlags() & KsAlternateKeyMask))) {
                app->abortModal();
                return;
            }
            break;
        }
        case KsLeftMouseDown:
        case KsRightMouseDown:
            if (field_) {
                // The press is turned from window into field coordinates. With a field 100 wide at
                // x 40, a press at x 50 becomes 10 and is inside, while one at 200 becomes 160 and
                // ends the run.
                DyPoint p = field_->convertPointFromView(event->locationInWindow(), nullptr);
                if (!field_->mouseInRect(p, field_->bounds())) {
                    app->abortModal();
                    return;
                }
            }
            break;
        default: break;
    }
    KsWindow::sendEvent(event);
}

// Reuses the window while the shared application is the same object; otherwise the old window is
// closed and a new one is made with its own field.
GFStringEditorWindow* GFStringEditor::sharedEditorWindow() {
    EditorSlot& slot = editorSlot();
    KsApplication* app = KsApplication::shared();
    if (!slot.window || slot.application != app) {
        if (slot.window) slot.window->close();
        slot.application = app;
        slot.window = makeRef<GFStringEditorWindow>();
        auto field = KsTextField::make(DyRect{{0, 0}, {100, 16}});
        field->setBezeled(false);
        field->setEditable(true);
        field->setSelectable(true);
        field->setTarget(&doneEditing());
        field->setAction("_doneEditing:");
        slot.window->setEditingView(field.get());
    }
    return slot.window.get();
}

// Stays true while the window is merely hidden, as the slot is not emptied after a run.
bool GFStringEditor::sharedEditorWindowExists() { return static_cast<bool>(editorSlot().window); }

// Returns only when the modal run is over. The field is filled, placed and focused before the run
// starts, and the string is written only if the run returns normally.
bool GFStringEditor::runSharedEditorWithString(std::string* string, KsView* view, DyPoint point, unsigned width,
                                               unsigned numLines) {
    if (!string) KsException::raise(KsGenericException, "Argument \"%s\" cannot be null", "string");
    KsApplication* app = KsApplication::shared();
    GFStringEditorWindow* editor = sharedEditorWindow();
    KsTextField* field = editor->editingView();
    KsWindow* host = view ? view->window() : nullptr;
    // Takes the focus off the field before its text and frame are changed.
    editor->makeFirstResponder(nullptr);
    if (host) {
        // Drawn as the host is now: its pending changes first.
        host->displayIfNeeded();
        // Equal frames let a point in the host's window coordinates serve unchanged in the editor,
        // which is what the field's placement below relies on.
        editor->setFrame(host->frame());
    }
    editor->showPictureOfWindow(host);
    editor->display();
    field->setWraps(numLines > 1);
    field->setStringValue(*string);
    // Without a view the point is taken as being in window coordinates already.
    DyPoint origin = view ? view->convertPointToView(point, nullptr) : point;
    // Three lines give a height of 48.
    field->setFrame(DyRect{origin, {static_cast<double>(width), 16.0 * numLines}});
    editor->makeFirstResponder(field);
    editor->makeKeyAndOrderFront();
    if (host) host->addChildWindow(editor);
    editor->setLevel(KsNormalWindowLevel);
    // The child link and the visible window must be undone when the run throws too, or the editor
    // would stay over the host. The string is then left as it was.
    try {
        app->runModalForWindow(editor);
    } catch (...) {
        if (host) host->removeChildWindow(editor);
        editor->orderOut();
        throw;
    }
    if (host) host->removeChildWindow(editor);
    *string = field->isEditing() ? field->editedText() : field->stringValue();
    // Must come after the text is read, since it ends the edit that editedText reads from.
    field->abortEditing();
    editor->makeFirstResponder(nullptr);
    // Hidden, not closed: the window is used again by the next run.
    editor->orderOut();
    // True however the user ended the run, Escape included; failures leave as exceptions.
    return true;
}
