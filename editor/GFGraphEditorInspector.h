#pragma once
// The graph editor's inspector: one panel per process that follows a graph editor and shows the
// panes of what is selected there (the node's panes for one selected node, the graph's with none,
// nothing with several), a pop-up to switch panes, a panel that fits each pane within its size
// rules and keeps the sizes the user gave panes across reloads, and an undo manager of its own set
// to the inspected object's. Also the generic node pane: class name, title, note and description.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "editor/GFGraphView.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsWindow.h"

class GFGraphEditorView;

// Panes in order, each under its title.
using GFInspectorPanes = std::vector<std::pair<std::string, Ref<KsView>>>;

// What an actor (or a graph view) implements to supply its own panes for a node; actors that do
// not get the generic node pane.
class GFInspectorPaneProvider {
public:
    virtual ~GFInspectorPaneProvider();
    virtual GFInspectorPanes setupInspectorViewsForNode(GFNode* node) = 0;
    virtual void resetInspectorViews() = 0;
};

// The panes for `node` in `view` and their reset, through the node's actor.
GFInspectorPanes GFSetupInspectorViewsForNode(GFGraphView* view, GFNode* node);
void GFResetInspectorViewsForNode(GFGraphView* view, GFNode* node);

class GFNodeInspectorViewsController : public KsResponder {
    KS_DECLARE_CLASS(GFNodeInspectorViewsController)
public:
    // Raises KsGenericException "Cannot find nib file" when its interface is missing.
    GFNodeInspectorViewsController();
    static GFNodeInspectorViewsController* sharedController();
    // Registers the interfaces of the pane and of the inspector (done before the first lookup).
    static void registerInterfaces();

    // One pane under the "Inspector_Title" text; none for a null node.
    GFInspectorPanes setupViewsForNode(GFNode* node);
    void resetInspectorViews();
    void titleEdited();
    void noteEdited();
    void resetTitle();
    void stateUpdated();
    GFNode* targetNode() const { return target_.get(); }
    bool performAction(const std::string& selector, KsObject* sender) override;

    // Outlets the interface connects.
    Ref<KsView> informationView_;
    Ref<KsTextField> titleField_, noteField_, nameField_, descriptionField_;

protected:
    ~GFNodeInspectorViewsController() override;

private:
    bool isProtected() const;
    Ref<GFNode> target_;
};

class GFInspectorWindow : public KsPanel {
    KS_DECLARE_CLASS(GFInspectorWindow)
public:
    GFInspectorWindow(DyRect contentRect, uint64_t styleMask);
    // Its own undo manager, or the panel's default one when none is set.
    KsUndoManager* undoManager() const;
    void setUndoManager(KsUndoManager* manager) { undo_ = Ref<KsUndoManager>(manager); }
    KsUndoManager* ownUndoManager() const { return undo_.get(); }
    // One step on the undo manager, then the selection change of the inspected editor's graph view.
    void undo();
    void redo();
    bool validateMenuItem(const KsMenuItem* item) const;
    bool performAction(const std::string& selector, KsObject* sender) override;

protected:
    ~GFInspectorWindow() override;

private:
    Ref<KsUndoManager> undo_;
    Ref<KsUndoManager> default_;
};

class GFGraphEditorInspector : public KsResponder {
    KS_DECLARE_CLASS(GFGraphEditorInspector)
public:
    static constexpr double kBandHeight = 46;
    static constexpr double kMinimumWidth = 300;
    static constexpr double kMinimumPaneHeight = 400;
    static constexpr double kMinimumHeight = kMinimumPaneHeight + kBandHeight;

    // Raises KsGenericException "Cannot find nib file" when its interface is missing.
    GFGraphEditorInspector();
    static GFGraphEditorInspector* sharedInspector();

    GFGraphEditorView* graphEditor() const { return editor_.get(); }
    void setGraphEditor(GFGraphEditorView* editor);
    void show();
    void hide();
    bool isVisible() const;
    void _previousPanel();
    void _nextPanel();
    void _menuSelect();
    void windowWillClose();
    void _reloadInspector();
    void _loadViews(GFInspectorPanes panes, bool clearUndoManager);

    GFInspectorWindow* _window() const { return window_.get(); }
    KsPopUpButton* menu() const { return menu_.get(); }
    KsTextField* emptyText() const { return text_.get(); }
    const GFInspectorPanes& panes() const { return views_; }
    KsView* currentView() const { return current_.get(); }
    GFNode* targetNode() const { return targetNode_.get(); }
    bool performAction(const std::string& selector, KsObject* sender) override;

    // Outlets the interface connects.
    Ref<GFInspectorWindow> window_;
    Ref<KsPopUpButton> menu_;
    Ref<KsTextField> text_;

protected:
    ~GFGraphEditorInspector() override;

private:
    void resetTarget();
    void setPanelFrame(DySize size, bool animate);
    void invalidate();

    GFInspectorPanes views_;
    std::map<std::string, DySize> viewSizes_;
    Ref<KsView> current_;
    Ref<GFGraphEditorView> editor_;
    Ref<GFNode> targetNode_;
    Ref<GFGraphView> targetGraphView_;
    std::map<const KsView*, DySize> savedDimensions_;
};
