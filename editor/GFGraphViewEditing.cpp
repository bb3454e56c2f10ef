/*
 * Edits a graph's contents from the canvas: menu selectors arrive in performAction, which routes
 * them to node deletion, note editing, zooming and the subgraph commands. Notes are dictionaries
 * in the noteList array of the graph's userInfo and are identified by their index there.
 * _menuForNote writes that index into the tags of its menu items, and performAction reads it back
 * when an item is chosen. To change a note, the code copies its record, alters the copy, hands it
 * to GFGraphSetNote and asks for a redraw.
 */
#include <cmath>

#include "editor/GFEditScopes.h"
#include "editor/GFGraphView.h"
#include "editor/GFStringEditor.h"
#include "editor/model/GFNames.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsWindow.h"

namespace {

struct NoteColor {
    const char* key;
    KsRGBA color;
};
// The first entry is also the colour of a new note, so putting another one in front changes that
// default. The colour submenu lists the entries in this order.
constexpr NoteColor kNoteColors[] = {
    {"NoteMenu_Color_Yellow", {1, 1, 0.5, 1}},       {"NoteMenu_Color_Red", {0.95, 0.65, 0.65, 1}},
    {"NoteMenu_Color_Green", {0.65, 0.95, 0.55, 1}}, {"NoteMenu_Color_Blue", {0.6, 0.8, 1, 1}},
    {"NoteMenu_Color_Gray", {0.8, 0.8, 0.8, 1}},
};

// Returns a pointer into the graph's own note list, or null for a null graph, a missing list, an
// index past the end or an entry that is not a dictionary. Callers copy the record before changing
// it and do not use the pointer after GFGraphSetNote.
const KsDictionary* noteAt(GFGraph* graph, size_t index) {
    const KsArray* list = graph ? graph->userInfo().findArray("noteList") : nullptr;
    return list && index < list->size() ? (*list)[index].getIfDictionary() : nullptr;
}

size_t noteCount(GFGraph* graph) {
    const KsArray* list = graph ? graph->userInfo().findArray("noteList") : nullptr;
    return list ? list->size() : 0;
}

// A negative tag counts as no index, which keeps it from turning into a huge size_t.
std::optional<size_t> tagOf(KsObject* sender) {
    auto* item = ksCast<KsMenuItem>(sender);
    if (!item || item->tag() < 0) return std::nullopt;
    return size_t(item->tag());
}

}  // namespace

// Returns true for a recognised selector even when nothing was done, for example when the sender
// has no usable tag.
bool GFGraphView::performAction(const std::string& selector, KsObject* sender) {
    if (selector == "delete:") {
        deleteSelection();
        return true;
    }
    if (selector == "_addNote:") {
        _addNote();
        return true;
    }
    if (selector == "_editNote:") {
        if (std::optional<size_t> i = tagOf(sender)) _editNoteAtIndex(*i);
        return true;
    }
    if (selector == "_deleteNote:") {
        if (std::optional<size_t> i = tagOf(sender)) _deleteNote(*i);
        return true;
    }
    if (selector == "_setNoteColor:") {
        std::optional<size_t> i = tagOf(sender);
        // Whenever i is set, tagOf has already found sender to be a KsMenuItem, which the
        // static_cast relies on.
        const KsArray* rgba = i ? static_cast<KsMenuItem*>(sender)->representedObject().getIfArray() : nullptr;
        double c[4];
        bool ok = rgba && rgba->size() == 4;
        // The first component that is not a double ends the loop, so c is read below only once its
        // four values are written.
        for (size_t k = 0; ok && k < 4; ++k) {
            std::optional<double> d = (*rgba)[k].getIfDouble();
            ok = d.has_value();
            if (ok) c[k] = *d;
        }
        if (ok) _setNoteColor(*i, KsRGBA{c[0], c[1], c[2], c[3]});
        return true;
    }
    if (selector == "_editParentGraph:") {
        _editParentGraph();
        return true;
    }
    if (selector == "_zoomToFitAll") {
        _zoomToFitAll();
        return true;
    }
    if (selector == "_zoomToFitSelection") {
        _zoomToFitSelection();
        return true;
    }
    if (selector == "_createSubgraphFromSelection:") {
        _createSubgraphFromSelection(sender);
        return true;
    }
    if (_performClipboardAction(selector)) return true;
    return KsView::performAction(selector, sender);
}

void GFGraphView::__delete(GFNode* node, void*) {
    if (node == firstResponder_) _setFirstResponderNode(nullptr);
    const KsDictionary* info = node->_userInfo();
    if (info && info->contains(".protectedFromDelete")) return;
    if (GFGraph* graph = node->graph()) graph->removeNode(node);
}

// The pass without an action only tests whether something is selected, so an empty selection beeps
// and opens no undo group.
void GFGraphView::deleteSelection() {
    if (_performActionOnSelectedNodes(nullptr, nullptr) == 0) {
        KsApplication::shared()->beep();
        return;
    }
    {
        GFUndoGroup group(undoManager_.get());
        _performActionOnSelectedNodes(&GFGraphView::__delete, nullptr);
    }
    setNeedsDisplay(true);
    KsNotificationCenter::defaultCenter().post(GFGraphViewSelectionDidChangeNotification, this);
}

void GFGraphView::_addNote() {
    DyPoint m{0, 0};
    if (KsWindow* w = window())
        m = convertPointFromView(w->convertScreenToBase(KsApplication::shared()->mouseLocation()), nullptr);
    _addNoteAtPoint(m);
}

// Puts the point halfway across the note and 10 units in from its origin: (300, 200) gives a 200
// by 100 note at (200, 190).
void GFGraphView::_addNoteAtPoint(DyPoint m) {
    if (!graph_) return;
    KsDictionary note =
        GFMakeNote(GFInterfaceText("Note_Default"), DyRect{{m.x - 100, m.y - 10}, {200, 100}}, kNoteColors[0].color);
    // The count is the index just past the last note: with three notes, the new one goes in at 3.
    GFGraphSetNote(graph_.get(), &note, noteCount(graph_.get()));
    setNeedsDisplay(true);
}

void GFGraphView::_editNoteAtIndex(size_t index) {
    const KsDictionary* note = noteAt(graph_.get(), index);
    if (!note) return;
    KsDictionary record = *note;
    const std::string* t = record.findString("string");
    std::string text = t ? *t : std::string();
    const DyRect b = GFRectFromValue(record.find("bounds")).value_or(DyRect{});
    // A stored width that is infinite, NaN or negative becomes 0, and the 1e6 cap below keeps the
    // conversion to unsigned in range. A width of 250.7 is passed as 250.
    const double width = std::isfinite(b.size.width) && b.size.width > 0 ? std::trunc(b.size.width) : 0;
    if (!GFStringEditor::runSharedEditorWithString(&text, this, DyPoint{b.origin.x, b.origin.y + 40},
                                                   unsigned(std::min(width, 1e6)), 5))
        return;
    record.set("string", KsValue(text));
    GFGraphSetNote(graph_.get(), &record, index);
    setNeedsDisplay(true);
}

void GFGraphView::_setNoteColor(size_t index, KsRGBA color) {
    const KsDictionary* note = noteAt(graph_.get(), index);
    if (!note) return;
    KsDictionary copy = *note;
    // The stored form is the one new notes get.
    copy.set("color", *GFMakeNote({}, DyRect{}, color).find("color"));
    GFGraphSetNote(graph_.get(), &copy, index);
    setNeedsDisplay(true);
}

// A null record in place of a dictionary is what makes GFGraphSetNote remove the note.
void GFGraphView::_deleteNote(size_t index) {
    if (!noteAt(graph_.get(), index)) return;
    GFGraphSetNote(graph_.get(), nullptr, index);
    setNeedsDisplay(true);
}

// The items hold the note's index as it was when the menu was built, so they fit only while the
// note list keeps its order.
Ref<KsMenu> GFGraphView::_menuForNote(size_t index) {
    Ref<KsMenu> menu = makeRef<KsMenu>();
    auto add = [&](KsMenu* m, const char* key, const char* action) {
        // A null action is for the item that merely opens the colour submenu; it gets an empty
        // selector and no target.
        KsMenuItem* item = m->addItemWithTitle(GFInterfaceText(key), action ? action : "");
        item->setTag(int64_t(index));
        if (action) item->setTarget(this);
        return item;
    };
    add(menu.get(), "NoteMenu_Edit", "_editNote:");
    KsMenuItem* colors = add(menu.get(), "NoteMenu_SetColor", nullptr);
    Ref<KsMenu> submenu = makeRef<KsMenu>();
    for (const NoteColor& c : kNoteColors) {
        KsMenuItem* item = add(submenu.get(), c.key, "_setNoteColor:");
        item->setRepresentedObject(
            KsValue(KsArray{KsValue(c.color.r), KsValue(c.color.g), KsValue(c.color.b), KsValue(c.color.a)}));
    }
    colors->setSubmenu(submenu);
    menu->addItem(KsMenuItem::separatorItem());
    add(menu.get(), "NoteMenu_Delete", "_deleteNote:");
    return menu;
}
