/*
 * Reads a composition file into a dictionary, builds a patch from it and then prepares that patch
 * for the editor. The dictionary serves twice: the patch is built from it, and the preparation
 * takes a missing name or description from it. A failed read or build ends the path early with
 * null, so the preparation always has a patch to work on.
 */
#include "editor/model/VXPatchFromFile.h"

#include "editor/model/VXAlert.h"
#include "platform/Ks/core/KsString.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPort.h"

namespace {

std::string fileNameWithoutExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // Only the last extension goes, and a leading dot does not start one: "/a/Glow.v2.comp" gives
    // "Glow.v2", while "/a/.glow" stays ".glow".
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

void VXPatchPrepareDroppedPatch(VXPatch* patch, const KsDictionary& composition, const std::string& path) {
    for (GFPort* input : patch->inputPorts()) {
        auto* original = ksCast<VXObjectPort>(FindOriginalPort(static_cast<VXPort*>(input)));
        // A published input whose original is not an object port, or has no node, keeps its value.
        if (!original || !original->node()) continue;
        GFNode* node = original->node();
        node->disableNotifications();
        original->setObject(KsValue());
        node->enableNotifications();
    }

    KsDictionary& info = patch->userInfo();
    // An entry already present wins, even an empty one; an empty name in the composition counts as
    // none.
    if (!info.contains("name")) {
        const std::string* name = composition.findString("name");
        info.set("name", name && !name->empty() ? *name : fileNameWithoutExtension(path));
    }
    if (!info.contains("description"))
        if (const std::string* description = composition.findString("description");
            description && !description->empty())
            info.set("description", *description);
}

bool VXPatchCanInstantiateWithFile(const KsClass* cls, const std::string& path) {
    return cls == VXPatch::staticClass() && VXFileIsComposition(path);
}

Ref<VXPatch> VXPatchInstantiateWithFile(const KsClass* cls, const std::string& path, const VXPatch* target) {
    if (cls != VXPatch::staticClass()) return nullptr;
    const std::string expanded = KsString::expandingTildeInPath(path);
    std::optional<KsDictionary> composition = VXCompositionFromFile(expanded);
    if (!composition) return nullptr;
    KsDictionary options{{"shouldLoadAttributes", KsValue(true)}, {"restoreUserInfo", KsValue(true)}};
    // A graph in safe mode takes only what safe mode lets a composition load.
    if (target && target->inSafeMode()) options.set("enableSafeMode", KsValue(true));
    // Starts true, so the alert sounds only when the builder clears it.
    bool complete = true;
    Ref<VXPatch> patch = VXPatchFromCompositionWithOptions(&*composition, &options, &complete);
    if (!patch) return nullptr;
    if (!complete) VXBeep();

    VXPatchPrepareDroppedPatch(patch.get(), *composition, expanded);
    return patch;
}
