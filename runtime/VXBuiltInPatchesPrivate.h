#pragma once
// The built-in patch classes in the order the patch library lists them. Most of them live in the
// patch library above the runtime, so the patch library holds the table and installs it
// (KS_REGISTER_INSTALLER); the registry reads it when it fills itself (RegisterPatches).

#include <span>

#include "platform/Ks/core/KsObject.h"

// One place of the order: a class of this build, or the name of one the library does not build
// yet, which is skipped for as long as no class has it.
struct VXBuiltInPatch {
    KsClass* (*patchClass)();      // null for a class not built yet
    const char* unbuiltClassName;  // only for a class not built yet
    const char* identifier;        // null: none
    bool isPrivate;
};

// The registrations before the image filters (which the filter patch class makes), and after.
struct VXBuiltInPatchOrder {
    std::span<const VXBuiltInPatch> beforeFilters;
    std::span<const VXBuiltInPatch> afterFilters;
};

void VXPatchRegistrySetBuiltInPatches(const VXBuiltInPatchOrder* order);
// The installed order; none in a build without the patch library.
const VXBuiltInPatchOrder* VXPatchRegistryBuiltInPatches();
