#pragma once
// The composition list panel: while the user default "VXEditCompositions" is on, a floating panel
// lists the root patches of every composition the process loaded, coloured by rendering state
// (green rendering, orange paused, red not rendering). A double click opens a patch editor window
// on the live patch; with the Option key held it saves the patch as a composition file instead.
// Instances are those editor windows: each lives until its window closes.
//
// The list holds weak references: a patch that went away shows "<n/a>" until the list forgets it.
// It is read and changed under the node registry's lock from any thread; the table reloads on the
// main thread.

#include <string>
#include <vector>

#include "editor/VXPatchEditorView.h"
#include "editor/VXPatchManagerView.h"
#include "platform/KsApp/KsTableView.h"
#include "platform/KsApp/KsWindow.h"

class VXCompositionEditor : public KsResponder {
    KS_DECLARE_CLASS(VXCompositionEditor)
public:
    // ---- the list and its panel (one per process) ----
    // Makes the list, the panel and its table once; later calls do nothing.
    static void setup();
    static bool isSetUp();
    // Null raises KsGenericException "Argument \"patch\" cannot be null" in these three.
    static void addPatch(VXPatch* patch);
    // A patch that is not listed is logged and ignored.
    static void removePatch(VXPatch* patch);
    static void didUpdatePatchRendering(VXPatch* patch);

    static int64_t numberOfRows();
    // ".location"; else the decoded path of the ".options" composition URL; else the patch's
    // description; "<n/a>" past the end of the list or for a patch that went away.
    static std::string rowText(int64_t row);
    static KsRGBA rowColor(int64_t row);
    static KsPanel* panel();
    static KsTableView* table();
    // The table's double action, for the selected row (`optionKey`: save instead of opening).
    // Beeps without a valid selected row.
    static void doubleClick(bool optionKey);
    // The live patches of the list, in order (those that went away left out).
    static std::vector<Ref<VXPatch>> listedPatches();

    // ---- editor windows ----
    // A window with a patch editor on `patch` itself (not a copy) and the patch library, titled
    // after the composition. Null raises as above.
    static Ref<VXCompositionEditor> makeWithPatch(VXPatch* patch);
    static std::vector<VXCompositionEditor*> openEditors();
    KsWindow* window() const { return window_.get(); }
    VXPatchEditorView* editorView() const { return editorView_.get(); }
    VXPatchManagerView* managerView() const { return managerView_.get(); }
    // The editor lets go of the patch and the object ends with its window.
    void windowWillClose();

    static constexpr KsRGBA kRenderingColor{0, 0.6, 0, 1}, kPausedColor{0.9, 0.5, 0, 1}, kStoppedColor{0.8, 0, 0, 1};

protected:
    ~VXCompositionEditor() override;

private:
    VXCompositionEditor() = default;
    Ref<KsWindow> window_;
    Ref<VXPatchEditorView> editorView_;
    Ref<VXPatchManagerView> managerView_;
    Ref<KsObject> closeObserver_;
};

// The name the list and the windows give `patch`: the last path component of its ".location" or
// of its composition URL, or its description.
std::string VXCompositionEditorNameOfPatch(const VXPatch* patch, bool fullPath);
