// Copy, cut, paste, duplicate and select all on the canvas. Nodes travel as the selection archive
// under "GFNodes"; duplication goes through a private pasteboard so that the general one keeps
// what the user copied.
#include "editor/GFEditScopes.h"
#include "editor/GFGraphEditorView.h"
#include "editor/GFGraphView.h"
#include "graph/GFGraph.h"
#include "graph/GFNodeManager.h"
#include "patches/visual/VXImageLoader.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsMenu.h"
#include "platform/KsApp/KsPasteboard.h"
#include "platform/KsApp/KsWindow.h"

#include <algorithm>
#include <cmath>

// Turns clipboard commands, drags and undo requests into changes of the graph. Copying and
// dragging out write the selection to a pasteboard, and pasting, dropping and duplicating read it
// back, so these routes share the same selection writer and reader. Single nodes take a second
// route: they are rebuilt from an archive or a name, checked against the graph, and handed to
// _addNode with a point. _performClipboardAction dispatches the commands by selector, while
// validateMenuItem tells the menus which of them can run.
const char* const GFInternalPasteboardName = "GFInternalPboard";

void GFGraphView::copySelection() { _writeSelectionToPasteboard(KsPasteboard::generalPasteboard(), _centerPoint()); }

void GFGraphView::cutSelection() {
    // The copy has to come first, because the archive is taken from nodes that are still selected.
    // Protected nodes are copied too but stay in the graph, since deleteSelection skips them. The
    // null action below merely counts the selected nodes.
    copySelection();
    // Deleted as the delete command does, in one undo step; with nothing selected, quietly.
    if (_performActionOnSelectedNodes(nullptr, nullptr) > 0) deleteSelection();
}

namespace {

// Tells whether the type is listed on the pasteboard, not whether its data is non-empty; callers
// that need bytes test them separately.
bool offers(const KsPasteboard* board, const char* type) {
    const std::vector<std::string>& types = board->types();
    return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

Ref<GFNode> GFGraphView::_nodeFromArchive(std::span<const uint8_t> data) {
    // The size is tested before decoding, so an oversized archive costs no unarchiving work.
    if (data.size() > kMaxSelectionArchiveBytes) return nullptr;
    // Has to live until the return: both the decoding and the trial instantiation below make
    // objects by class.
    GFSafeModeLoading safe(graph_.get());
    std::optional<KsValue> root = KsKeyedUnarchiver::unarchiveObjectWithData(data, {GFNode::staticClass()});
    Ref<GFNode> node = root ? Ref<GFNode>(root->getIfObject<GFNode>()) : nullptr;
    // Only what the node registries could make themselves is taken.
    if (!node || !GFNodeManager::instantiateNodeWithClassName(node->ksClass()->name(), node->identifier()))
        return nullptr;
    return node;
}

void GFGraphView::pasteSelection() {
    KsPasteboard* board = KsPasteboard::generalPasteboard();
    const DyPoint p = _pastePoint();
    // The richest form wins. Once "GFNodes" is listed the other types are ignored, whatever the
    // read brings, whereas an empty node archive falls through to the image branch.
    if (offers(board, "GFNodes")) {
        _readSelectionFromPasteboard(board, p);
    } else if (const KsBytes* archived = board->dataForType("GFNode_Archived"); archived && !archived->empty()) {
        Ref<GFNode> node = _nodeFromArchive(*archived);
        if (!node || !GFGraphAcceptsNodeClass(graph_.get(), node.get()) || !_addNode(node.get(), p)) {
            // A failed node paste leaves the frame as it is, because the return skips
            // _adjustFrame.
            KsApplication::shared()->beep();
            return;
        }
    } else {
        const KsBytes* image = board->dataForType(KsPasteboardTypePDF);
        // An empty PDF entry counts as missing, so TIFF data beside it is still used.
        if (!image || image->empty()) image = board->dataForType(KsPasteboardTypeTIFF);
        if (image && !image->empty()) {
            // The loader keeps the bytes; they are decoded, within the image layer's limits, when
            // the composition runs.
            Ref<VXImageLoader> loader = GFNode::make<VXImageLoader>();
            if (loader) {
                // The data is set before the node joins the graph, so _addNode receives a loader
                // that already has its image.
                loader->setImageData(*image);
                _addNode(loader.get(), p);
            }
        }
    }
    _adjustFrame();
}

uint64_t GFGraphView::draggingEntered(KsDraggingInfo* info) {
    KsPasteboard* board = info ? info->draggingPasteboard() : nullptr;
    return board && (offers(board, "GFNodeName") || offers(board, "GFNodes")) ? KsDragOperationCopy
                                                                              : KsDragOperationNone;
}

uint64_t GFGraphView::draggingUpdated(KsDraggingInfo* info) {
    KsPasteboard* board = info ? info->draggingPasteboard() : nullptr;
    if (!board) return KsDragOperationNone;
    // Only a "GFNodes" drag is tested against the bounds; for other drags the position does not
    // matter here.
    if (!offers(board, "GFNodes")) return KsDragOperationCopy;
    // Dragged nodes must land wholly inside the canvas, with a margin.
    const DyPoint corner = convertPointFromView(info->draggedImageLocation(), nullptr);
    // The view is flipped and the converted corner is the picture's bottom-left, so the height is
    // subtracted to reach the top. A 100 by 40 picture with its corner at (200, 300) starts at
    // (200, 260), and the negative inset grows it to (190, 250) with size 120 by 60.
    const DySize size = info->draggedImageSize();
    const DyRect image = DyRectInset(DyRect{{corner.x, corner.y - size.height}, size}, -10, -10);
    return DyRectContainsRect(bounds(), image) ? KsDragOperationCopy : KsDragOperationNone;
}

bool GFGraphView::_dragSelectionOut(KsEvent* event, DyPoint from) {
    KsPasteboard* board = KsPasteboard::pasteboardWithName(KsDragPasteboardName);
    // The pasteboard must be filled before dragImage starts, as the destination reads from it.
    // Truncation goes toward zero: 12.7 becomes 12 and -3.4 becomes -3.
    _writeSelectionToPasteboard(board, DyPoint{std::trunc(from.x), std::trunc(from.y)});
    const DyRect b = _boundsForSelection();
    // In a flipped view the largest y is the bottom edge, so this point is the bottom-left corner
    // of the selection.
    return dragImage(_imageForSelection(), DyPoint{b.origin.x, DyRectGetMaxY(b)}, event, board, this, true);
}

bool GFGraphView::performDragOperation(KsDraggingInfo* info) {
    KsPasteboard* board = info ? info->draggingPasteboard() : nullptr;
    if (!board) return false;
    const DyPoint point = convertPointFromView(info->draggingLocation(), nullptr);
    if (offers(board, "GFNodes")) {
        _readSelectionFromPasteboard(board, point);
        _adjustFrame();
        // The reader returns nothing, so the drop counts as performed even when only part of the
        // nodes arrived; the reader itself tells the user.
        return true;
    }
    Ref<GFNode> node;
    if (const KsBytes* archived = board->dataForType("GFNode_Archived"); archived && !archived->empty())
        node = _nodeFromArchive(*archived);
    else if (std::optional<std::string> name = board->stringForType("GFNodeName")) {
        // This guard covers just the instantiation and ends with the branch.
        GFSafeModeLoading safe(graph_.get());
        node = GFNodeManager::instantiateNodeWithName(*name);
    } else
        return false;
    // A graph in safe mode takes no unsafe class, whatever application the drag came from.
    if (!node || !GFGraphAcceptsNodeClass(graph_.get(), node.get()) || !_addNode(node.get(), point)) return false;
    if (KsWindow* w = window()) w->makeFirstResponder(this);
    _adjustFrame();
    return true;
}

void GFGraphView::duplicateSelection() {
    KsPasteboard* board = KsPasteboard::pasteboardWithName(GFInternalPasteboardName);
    // Each duplication replaces what the private pasteboard held. The points written and read set
    // the shift of the new nodes; the base _pastePoint returns _centerPoint, so a shift comes from
    // an override.
    _writeSelectionToPasteboard(board, _centerPoint());
    _readSelectionFromPasteboard(board, _pastePoint());
}

void GFGraphView::selectAllNodes() {
    // Without nodes no notice goes out, so observers never hear of a selection change that could
    // not happen.
    if (!graph_ || graph_->nodes().empty()) return;
    _performActionOnNodes(&GFGraphView::__select, nullptr, false);
    KsNotificationCenter::defaultCenter().post(GFGraphViewSelectionDidChangeNotification, this);
    setNeedsDisplay(true);
}

void GFGraphView::undoOrRedo(bool redo) {
    // Steps the graph's own undo manager, not the one the view takes from its window.
    KsUndoManager* undo = graph_ ? graph_->undoManager() : nullptr;
    if (!undo) return;
    // The graph's own notifications go out before the selection change, all at once.
    {
        GFPausedNotifications paused(graph_.get());
        redo ? undo->redo() : undo->undo();
    }
    KsNotificationCenter::defaultCenter().post(GFGraphViewSelectionDidChangeNotification, this);
}

// True means the selector was recognised, not that the command changed something: a paste that
// beeps still returns true.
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
        // Accepts the same types pasteSelection looks for, so a new paste format has to be added
        // in both places. Only the listing is checked, not the data.
        return std::any_of(types.begin(), types.end(), [](const std::string& type) {
            return type == "GFNodes" || type == "GFNode_Archived" || type == KsPasteboardTypeTIFF ||
                   type == KsPasteboardTypePDF;
        });
    }
    KsUndoManager* undo = graph_ ? graph_->undoManager() : nullptr;
    if (action == "undo:") return undo && undo->canUndo();
    if (action == "redo:") return undo && undo->canRedo();
    // Reached only by actions not matched above; items with this tag depend on the selection
    // whatever their selector.
    if (item->tag() == 1003) return anySelected;
    return true;
}
