#pragma once
// The selectors a wrapper class exposes to a scripting bridge a host may attach: for each, the
// name scripts call it by (empty: the bridge's default name) and the classes of its arguments.
// Every selector a class does not list is excluded. Nothing in the system calls these tables.

#include <string>
#include <vector>

struct VXKMV_ScriptSelector {
    const char* selector;
    const char* scriptName;
    std::vector<const char*> arguments;
};
using VXKMV_ScriptSelectorTable = std::vector<VXKMV_ScriptSelector>;

// `copy` and the animation selectors every animatable class exposes, after the class's own rows.
VXKMV_ScriptSelectorTable VXKMV_AnimatableScriptSelectors(VXKMV_ScriptSelectorTable own = {});
// The row of a selector, or null when the class does not expose it.
const VXKMV_ScriptSelector* VXKMV_FindScriptSelector(const VXKMV_ScriptSelectorTable& table,
                                                     const std::string& selector);
// Empty for a selector without a script name of its own or not listed.
std::string VXKMV_ScriptNameForSelector(const VXKMV_ScriptSelectorTable& table, const std::string& selector);
// The argument class names; empty for a selector not listed.
std::vector<std::string> VXKMV_ScriptArgumentsForSelector(const VXKMV_ScriptSelectorTable& table,
                                                          const std::string& selector);

// The lookups of a class whose static `scriptSelectors()` answers its table.
#define VXKMV_DECLARE_SCRIPT_SELECTORS                                                  \
    static const VXKMV_ScriptSelectorTable& scriptSelectors();                          \
    static std::string webScriptNameForSelector(const std::string& selector) {          \
        return VXKMV_ScriptNameForSelector(scriptSelectors(), selector);                \
    }                                                                                   \
    static bool isSelectorExcludedFromWebScript(const std::string& selector) {          \
        return VXKMV_FindScriptSelector(scriptSelectors(), selector) == nullptr;        \
    }                                                                                   \
    static std::vector<std::string> argumentsForSelector(const std::string& selector) { \
        return VXKMV_ScriptArgumentsForSelector(scriptSelectors(), selector);           \
    }
