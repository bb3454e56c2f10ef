/*
 * Maps selectors to script names and argument class names by linear search over tables, which a
 * class builds by passing its own rows through VXKMV_AnimatableScriptSelectors.
 */
#include "scene/VXKMV_ScriptSelectors.h"

VXKMV_ScriptSelectorTable VXKMV_AnimatableScriptSelectors(VXKMV_ScriptSelectorTable own) {
    static const VXKMV_ScriptSelectorTable shared = {
        {"addAnimation:forKey:", "addAnimationForKey", {"LyAnimation", "KsString"}},
        {"addAnimation:", "addAnimation", {"LyAnimation"}},
        {"removeAnimationForKey:", "removeAnimationForKey", {"KsString"}},
        {"animationForKey:", "animationForKey", {"KsString"}},
        {"pauseAnimationForKey:", "pauseAnimationForKey", {"KsString"}},
        {"resumeAnimationForKey:", "resumeAnimationForKey", {"KsString"}},
        {"removeAllAnimations", "", {}},
        {"animationKeys", "", {}},
        {"copy", "copy", {}},
    };
    // Appended after the class's own rows; since the search returns the first match, an own row
    // for "copy" wins over the shared one.
    own.insert(own.end(), shared.begin(), shared.end());
    return own;
}

// The result points into the table, so it is valid only while the table lives unchanged.
const VXKMV_ScriptSelector* VXKMV_FindScriptSelector(const VXKMV_ScriptSelectorTable& table,
                                                     const std::string& selector) {
    for (const VXKMV_ScriptSelector& row : table)
        if (selector == row.selector) return &row;
    return nullptr;
}

// An empty name can mean an unknown selector or a row without a name, such as "animationKeys";
// VXKMV_FindScriptSelector tells them apart.
std::string VXKMV_ScriptNameForSelector(const VXKMV_ScriptSelectorTable& table, const std::string& selector) {
    const VXKMV_ScriptSelector* row = VXKMV_FindScriptSelector(table, selector);
    return row ? row->scriptName : "";
}

std::vector<std::string> VXKMV_ScriptArgumentsForSelector(const VXKMV_ScriptSelectorTable& table,
                                                          const std::string& selector) {
    const VXKMV_ScriptSelector* row = VXKMV_FindScriptSelector(table, selector);
    return row ? std::vector<std::string>(row->arguments.begin(), row->arguments.end()) : std::vector<std::string>{};
}
