#pragma once
// Where the live composition editor plugs into the runtime. While "VXEditCompositions" is on the
// loader marks each root patch it makes (".location", ".editor") and the editor, when it installed
// its hooks, hears of the marked patches as they load, start, pause, resume or stop rendering and
// go away. Without hooks nothing is told.

class VXPatch;

struct VXCompositionEditingHooks {
    void (*didLoadPatch)(VXPatch* patch) = nullptr;
    // Called from the patch's destructor: must neither throw nor keep the patch.
    void (*willDestroyPatch)(VXPatch* patch) = nullptr;
    void (*didUpdatePatchRendering)(VXPatch* patch) = nullptr;
};

void VXSetCompositionEditingHooks(const VXCompositionEditingHooks& hooks);

// What the loader, the patches and the contexts call; each does nothing for a patch without the
// ".editor" mark or without hooks.
void VXCompositionEditingDidLoadPatch(VXPatch* patch);
void VXCompositionEditingWillDestroyPatch(VXPatch* patch) noexcept;
void VXCompositionEditingDidUpdateRendering(VXPatch* patch);
