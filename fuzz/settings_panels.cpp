// Settings panels over patches restored from composition-file states: the input names a patch
// class ("class", any string; an unknown one picks a class of the list by its length) and holds
// its state ("state"). The patch takes what it can, its panel is found, set up, sent each of its
// actions and reset. Menus select an item they have or none; never a crash, a hang or an
// exception out of the panel.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "editor/VXInspector.h"
#include "editor/panels/VXSettingsPanel.h"
#include "fuzz/FuzzSupport.h"
#include "graph/GFLog.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRegistry.h"

extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return vxfuzz::kTextLibraryLeaks;
}

namespace {

const std::vector<std::string>& classes() {
    static const std::vector<std::string> list = {
        "VXSplitter",         "VXMultiplexer",    "VXDemultiplexer",   "VXNetworkBroadcaster", "VXOSCReceiver",
        "VXPatchRenderer",    "VXQuadric:sphere", "VXImageDownloader", "VXImageAccumulator",   "VXDateFormatter",
        "VXNumberFormatter",  "VXKeyboard",       "VXOpenGLInfo",      "VXBillboard",          "VXRenderInImage",
        "VXDirectoryScanner", "VXHIDInput",       "VXTrackBall",       "VXPlasmaImage",        "VXMath",
        "VXExpression",       "VXImageKernel",
    };
    return list;
}

// The actions the panels' controls send.
const char* const kActions[] = {
    "update:",       "updateType:",       "updateRecursive:", "updateCache:",    "updateSync:",
    "updateFormat:", "updateContinuous:", "updateScale:",     "updateDepth:",    "updateFeedback:",
    "updateSize:",   "updateDelay:",      "setClass:",        "setProperty:",    "updateProtocol:",
    "updatePort:",   "addPort:",          "removePort:",      "setExecution:",   "addInput:",
    "removeInput:",  "addOutput:",        "removeOutput:",    "addKey:",         "removeKey:",
    "addExtension:", "removeExtension:",  "updateDevice:",    "updateTracking:", "updateAutorotation:"};

// Every pop-up of the view selects one of its items or none.
void checkMenus(KsView* view) {
    if (auto* menu = dynamic_cast<KsPopUpButton*>(view)) {
        int64_t i = menu->indexOfSelectedItem();
        if (i < -1 || i >= static_cast<int64_t>(menu->numberOfItems())) std::abort();
    }
    for (const Ref<KsView>& sub : view->subviews()) checkMenus(sub.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxfuzz::silenceLog();
    std::optional<KsValue> value = vxfuzz::propertyList(data, size);
    const KsDictionary* input = value ? value->getIfDictionary() : nullptr;
    if (!input) return 0;
    const std::string* named = input->findString("class");
    std::string name = named ? *named : std::string();
    const auto& list = classes();
    if (std::find(list.begin(), list.end(), name) == list.end()) name = list[name.size() % list.size()];
    Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName(name);
    if (!patch) std::abort();
    if (const KsDictionary* state = input->findDict("state")) {
        try {
            patch->setState(*state);
        } catch (const KsException&) {
            // Refused by the patch: its panel shows what it kept.
        }
    }
    const VXPatchClassRecord* record = VXPatchClassRecord::of(patch->ksClass());
    std::string panelName = record ? record->inspectorClassWithIdentifier(patch->identifier()) : std::string();
    std::string nib = record ? record->inspectorNibNameWithIdentifier(patch->identifier()) : std::string();
    Ref<VXInspector> panel;
    if (!nib.empty()) {
        panel = makeRef<VXInspector>(nib);
    } else if (KsClass* cls = KsClass::named(panelName)) {
        Ref<KsObject> made = cls->createInstance();
        panel = Ref<VXInspector>(dynamic_cast<VXInspector*>(made.get()));
    }
    if (!panel || !panel->view()) std::abort();
    panel->setupViewForPatch(patch.get());
    checkMenus(panel->view());
    if (auto* settings = dynamic_cast<VXSettingsPanel*>(panel.get()))
        for (const char* action : kActions) {
            settings->performPanelAction(action, nullptr);
            checkMenus(panel->view());
        }
    panel->resetView();
    return 0;
}
