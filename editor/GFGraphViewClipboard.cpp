// Copy, cut, paste, duplicate and select all on the canvas. Nodes travel as the selection archive
// under "GFNodes"; duplication goes through a private pasteboard so that the general one keeps
// what the user copied.
#include "editor/GFGraphView.h"
#include "graph/GFGraph.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsMenu.h"
#include "platform/KsApp/KsPasteboard.h"

#include <algorithm>

const char* const GFInternalPasteboardName = "GFInternalPboard";

void GFGraphView::copySelection() { _writeSelectionToPasteboard(KsPasteboard::generalPasteboard(), _centerPoint()); }

void GFGraphView::cutSelection() {
    copySelection();
    if (_performActionOnSelectedNodes(nullptr, nullptr) == 0) return;
    _performActionOnSelectedNodes(&GFGraphView::__delete, nullptr);
    KsNotificationCenter::defaultCenter().post(GFGraphViewSelectionDidChangeNotification, this);
    setNeedsDisplay(true);
}

void GFGraphView::pasteSelection() {
    KsPasteboard* board = KsPasteboard::generalPasteboard();
    const std::vector<std::string>& types = board->types();
    if (std::find(types.begin(), types.end(), "GFNodes") != types.end())
        _readSelectionFromPasteboard(board, _pastePoint());
    _adjustFrame();
}

void GFGraphView::duplicateSelection() {
    KsPasteboard* board = KsPasteboard::pasteboardWithName(GFInternalPasteboardName);
    _writeSelectionToPasteboard(board, _centerPoint());
    _readSelectionFromPasteboard(board, _pastePoint());
}

void GFGraphView::selectAllNodes() {
    if (!graph_ || graph_->nodes().empty()) return;
    _performActionOnNodes(&GFGraphView::__select, nullptr, false);
    KsNotificationCenter::defaultCenter().post(GFGraphViewSelectionDidChangeNotification, this);
    setNeedsDisplay(true);
}

void GFGraphView::undoOrRedo(bool redo) {
    KsUndoManager* undo = graph_ ? graph_->undoManager() : nullptr;
    if (!undo) return;
    // The graph's own notifications go out before the selection change, all at once.
    graph_->pauseNotifications();
    try {
        redo ? undo->redo() : undo->undo();
    } catch (...) {
        graph_->resumeNotifications();
        throw;
    }
    graph_->resumeNotifications();
    KsNotificationCenter::defaultCenter().post(GFGraphViewSelectionDidChangeNotification, this);
}

bool GFGraphView::_performClipboardAction(const std::string& selector) {
    if (selector == "copy:")
        copySelection();
    else if (selector == "cut:")
        cutSelection();
    else if (selector == "paste:")
        pasteSelection();
    else if (selector == "duplicate:")
        duplicateSelection();
    else if (selector == "undo:" || selector == "redo:")
        undoOrRedo(selector == "redo:");
    else if (selector == "selectAll:")
        selectAllNodes();
    else
        return false;
    return true;
}

bool GFGraphView::validateMenuItem(const KsMenuItem* item) {
    if (!item) return false;
    const std::string& action = item->action();
    bool anySelected = _performActionOnSelectedNodes(nullptr, nullptr) > 0;
    if (action == "selectAll:") return graph_ && !graph_->nodes().empty();
    if (action == "delete:" || action == "copy:" || action == "cut:" || action == "duplicate:") return anySelected;
    if (action == "paste:") {
        const std::vector<std::string>& types = KsPasteboard::generalPasteboard()->types();
        return std::any_of(types.begin(), types.end(), [](const std::string& type) {
            return type == "GFNodes" || type == "GFNode_Archived" || type == KsPasteboardTypeTIFF;
        });
    }
    KsUndoManager* undo = graph_ ? graph_->undoManager() : nullptr;
    if (action == "undo:") return undo && undo->canUndo();
    if (action == "redo:") return undo && undo->canRedo();
    if (item->tag() == 1003) return anySelected;
    return true;
}
