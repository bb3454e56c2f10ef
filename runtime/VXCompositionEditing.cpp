/*
 * Forwards patch events to hooks held in three process-wide atomic pointers; a call goes through
 * only if its hook is set and the patch's user info contains ".editor".
 */
#include "runtime/VXCompositionEditing.h"

#include <atomic>

#include "runtime/VXPatch.h"

namespace {

std::atomic<void (*)(VXPatch*)> gLoad{nullptr}, gDestroy{nullptr}, gRendering{nullptr};

bool isMarked(const VXPatch* patch) {
    const KsDictionary* info = patch ? patch->_userInfo() : nullptr;
    return info && info->contains(".editor");
}

}  // namespace

// A null member turns its event off, so a default-constructed struct uninstalls all three.
void VXSetCompositionEditingHooks(const VXCompositionEditingHooks& hooks) {
    gLoad.store(hooks.didLoadPatch);
    gDestroy.store(hooks.willDestroyPatch);
    gRendering.store(hooks.didUpdatePatchRendering);
}

void VXCompositionEditingDidLoadPatch(VXPatch* patch) {
    // One load into f keeps test and call on the same pointer.
    if (auto f = gLoad.load(); f && isMarked(patch)) f(patch);
}

void VXCompositionEditingWillDestroyPatch(VXPatch* patch) noexcept {
    if (auto f = gDestroy.load(); f && isMarked(patch)) f(patch);
}

void VXCompositionEditingDidUpdateRendering(VXPatch* patch) {
    if (auto f = gRendering.load(); f && isMarked(patch)) f(patch);
}
