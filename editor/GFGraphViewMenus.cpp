// Context menus of the canvas, the other mouse buttons, swipes and the key equivalents that move
// between graphs.
#include "editor/GFEditScopes.h"
#include "editor/GFGraphEditorInspector.h"
#include "editor/GFGraphEditorView.h"
#include "editor/GFGraphView.h"
#include "editor/GFNodeActor.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsMenu.h"

namespace {

constexpr char16_t kUpArrowCharacter = 0xF700;
constexpr char16_t kDownArrowCharacter = 0xF701;

}  // namespace

// Gives null both for no selection and for several selected nodes; the search stops at the second
// one found.
GFNode* GFGraphView::soleSelectedNode() const {
    GFNode* only = nullptr;
    if (graph_)
        for (GFNode* node : graph_->nodes())
            if (GFNodeHasUserInfoKey(node, ".selected")) {
                if (only) return nullptr;
                only = node;
            }
    return only;
}

Ref<KsMenu> GFGraphView::_menuForNode(GFNode* node) {
    return node ? nodeActorForNode(node)->menuForNode(node, this) : nullptr;
}

// The first item sends the same action under either title, because _createSubgraphFromSelection
// itself adds an empty subgraph when no node is to be moved.
Ref<KsMenu> GFGraphView::menuForGraph() {
    if (!graphEditor_) return nullptr;
    Ref<KsMenu> menu = makeRef<KsMenu>();
    auto add = [&menu](const char* key, const char* action, int64_t tag) {
        menu->addItemWithTitle(GFInterfaceText(key), action)->setTag(tag);
    };
    add(anySelected() ? "GraphMenu_CreateSubgraph" : "GraphMenu_AddSubgraph", "_createSubgraphFromSelection:", 1000);
    if (graph_ && graph_->graph()) {
        menu->addItem(KsMenuItem::separatorItem());
        add("GraphMenu_EditParent", "_editParentGraph:", 1001);
    }
    menu->addItem(KsMenuItem::separatorItem());
    add("GraphMenu_AddNote", "_addNote:", 1002);
    menu->addItem(KsMenuItem::separatorItem());
    add("GraphMenu_ZoomToFit", "_zoomToFitAll", 1004);
    add("GraphMenu_FitSelection", "_zoomToFitSelection", 1003);
    return menu;
}

// Tries nodes first, then notes, then the canvas itself, so a node lying over a note gets the
// click.
Ref<KsMenu> GFGraphView::_contextMenuAtPoint(DyPoint p) {
    hideShownTooltip();
    DyRect nodeBounds{};
    if (GFNode* node = _nodeAtPosition(p, &nodeBounds)) {
        // A node that is already selected leaves the selection alone, so a menu opened on one of
        // several selected nodes can still act on them together.
        if (!GFNodeHasUserInfoKey(node, ".selected")) {
            // Quietly: the menu acts on the node under the mouse.
            DyRect before = _boundsForSelection();
            // The old selection's bounds have to be measured before _deselectAll, or the area to
            // redraw would be lost. The negative inset enlarges it by kNodeDrawingReach on each
            // side.
            if (!DyRectIsEmpty(before))
                setNeedsDisplayInRect(DyRectInset(before, -kNodeDrawingReach, -kNodeDrawingReach));
            _deselectAll();
            __select(node, nullptr);
            setNeedsDisplayInRect(DyRectInset(nodeBounds, -kNodeDrawingReach, -kNodeDrawingReach));
        }
        return _menuForNode(node);
    }
    if (const KsArray* notes = graph_ ? graph_->userInfo().findArray("noteList") : nullptr)
        for (size_t i = notes->size(); i-- > 0;) {
            // The list is walked from its end, so where two notes overlap the one with the higher
            // index wins. With three notes i takes 2, 1 and 0, and an empty list is never indexed.
            // Entries without readable bounds are passed over.
            const KsDictionary* note = (*notes)[i].getIfDictionary();
            std::optional<DyRect> frame = note ? GFRectFromValue(note->find("bounds")) : std::nullopt;
            if (frame && DyRectContainsPoint(*frame, p)) return _menuForNote(i);
        }
    return menuForGraph();
}

// The caller gets a bare pointer, so contextMenu_ keeps the menu alive until the next call
// replaces it.
KsObject* GFGraphView::menuForEvent(KsEvent* event) {
    contextMenu_ = event ? _contextMenuAtPoint(eventPoint(event)) : nullptr;
    return contextMenu_.get();
}

void GFGraphView::rightMouseDown(KsEvent* event) {
    hideShownTooltip();
    if (auto* menu = ksCast<KsMenu>(menuForEvent(event))) {
        KsMenu::popUpContextMenu(menu, event, this);
        return;
    }
    KsView::rightMouseDown(event);
}

void GFGraphView::otherMouseDown(KsEvent* event) { KsView::otherMouseDown(event); }

// A positive deltaY goes up to the parent graph and a negative one opens the sole selected node;
// zero does nothing. Unlike the down arrow key, a swipe without a sole selected node stays silent.
void GFGraphView::swipeWithEvent(KsEvent* event) {
    hideShownTooltip();
    if (!event) return;
    if (event->deltaY() > 0) {
        _editParentGraph();
    } else if (event->deltaY() < 0) {
        if (GFNode* only = soleSelectedNode()) _editNode(only);
    }
}

// KsView has the first chance at the event, then digits go to the inspector, and only then are the
// arrows tried, which need the Command key.
bool GFGraphView::performKeyEquivalent(KsEvent* event) {
    if (KsView::performKeyEquivalent(event)) return true;
    if (!event || event->characters().empty()) return false;
    const char16_t c = event->characters()[0];
    // Digits pick a pane of the shared inspector, which is brought to this view's editor first.
    if (auto* editor = dynamic_cast<GFGraphEditorView*>(graphEditor_); editor && c >= u'1' && c <= u'9') {
        GFGraphEditorInspector* inspector = GFGraphEditorInspector::sharedInspector();
        inspector->setGraphEditor(editor);
        inspector->show();
        // This comes before the Command test, so a digit gets here with or without that key. If
        // the inspector's window declines it, the inspector stays open and the event continues
        // below.
        if (inspector->_window()->performKeyEquivalent(event)) return true;
    }
    if (!(event->modifierFlags() & KsCommandKeyMask)) return false;
    if (c == kUpArrowCharacter) {
        _editParentGraph();
        return true;
    }
    if (c == kDownArrowCharacter) {
        // Command with the down arrow counts as handled even when it only beeps, so it is not
        // offered further.
        if (GFNode* only = soleSelectedNode())
            _editNode(only);
        else
            KsApplication::shared()->beep();
        return true;
    }
    return false;
}
