/*
 * Answers a fixed list of names and hands load requests straight to the interface registry.
 */
#include "editor/model/VXInterfaceResources.h"

const std::vector<std::string>& VXInterfaceResourceNames() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<std::string> names = {
        "GFNodeActorInspectorViews",
        "GFGraphEditorInspector",
        "GFGraphBrowserView",
        "GFSettingsView",
        "GFNodeManagerView",
        "VXPatchActorInspectorViews",
        "VXLogView",
        "VXCompositionEditor",
        "VXProfileConfigurationView",
        "VXTimeLineUI",
        "VXInterpolationUI",
    };
    return names;
}

void VXLoadInterfaceResource(const std::string& name, KsObject* owner, KsInterfaceContents* contents) {
    KsInterfaceRegistry::loadInterfaceOrRaise(name, owner, contents, KsCannotFindNibFileMessage);
}
