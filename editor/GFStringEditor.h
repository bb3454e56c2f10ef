#pragma once
// The in-place string editor: one shared borderless text field in an opaque window laid over the
// host window, showing the host's picture under a faint veil, placed at a point of a view, run modally until
// the user ends editing. Every way of ending (Return, Escape, Tab, a press outside the field) keeps
// the text the field holds and writes it back.

#include <string>

#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsWindow.h"

class GFStringEditorWindow : public KsWindow {
    KS_DECLARE_CLASS(GFStringEditorWindow)
public:
    GFStringEditorWindow();
    KsTextField* editingView() const { return field_.get(); }
    void setEditingView(KsTextField* field);
    // Lays the host window's current picture under the field, veiled (null: a plain background).
    void showPictureOfWindow(KsWindow* host);
    DySize size() const { return frame().size; }
    void setSize(DySize size) { setContentSize(size); }
    bool canBecomeKeyWindow() const override { return true; }
    // Escape, Tab without Option and presses outside the field end the modal run; the rest is
    // dispatched as usual.
    void sendEvent(KsEvent* event) override;

protected:
    ~GFStringEditorWindow() override;

private:
    Ref<KsTextField> field_;
    Ref<KsView> picture_;
};

class GFStringEditor {
public:
    // Edits `*string` (null shows an empty field) in a field `width` wide and 16 per line high
    // whose lower-left corner is `point` of `view`; one line scrolls sideways, more wrap. Writes the
    // field's text back and answers true. A null `string` raises KsGenericException.
    static bool runSharedEditorWithString(std::string* string, KsView* view, DyPoint point, unsigned width,
                                          unsigned numLines);
    // The shared window, made on first use.
    static GFStringEditorWindow* sharedEditorWindow();
    static bool sharedEditorWindowExists();
};
