#pragma once
// Helpers over patch trees used by compositions, the repository, contexts and the editor, the
// attribute dictionaries that describe a root patch's published ports, and the safety check of a
// saved state.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Ks/core/KsValue.h"

class GFList;
class GFPort;
class VXPatch;

VX_EXPORT extern const char* const VXPortAttributeNameKey;          // "VXPortAttributeNameKey"
VX_EXPORT extern const char* const VXPortAttributeTypeKey;          // "VXPortAttributeTypeKey"
VX_EXPORT extern const char* const VXPortAttributeMinimumValueKey;  // "VXPortAttributeMinimumValueKey"
VX_EXPORT extern const char* const VXPortAttributeMaximumValueKey;  // "VXPortAttributeMaximumValueKey"
VX_EXPORT extern const char* const VXPortAttributeMenuItemsKey;     // "VXPortAttributeMenuItemsKey"
VX_EXPORT extern const char* const VXPortTypeBoolean;               // "VXPortTypeBoolean"
VX_EXPORT extern const char* const VXPortTypeIndex;                 // "VXPortTypeIndex"
VX_EXPORT extern const char* const VXPortTypeNumber;                // "VXPortTypeNumber"
VX_EXPORT extern const char* const VXPortTypeString;                // "VXPortTypeString"
VX_EXPORT extern const char* const VXPortTypeColor;                 // "VXPortTypeColor"
VX_EXPORT extern const char* const VXPortTypeImage;                 // "VXPortTypeImage"
VX_EXPORT extern const char* const VXPortTypeStructure;             // "VXPortTypeStructure"

// The topmost ancestor (the patch itself without a parent); null for null.
VX_EXPORT VXPatch* FindRootPatch(VXPatch* patch);
// 1 plus every subpatch at every depth.
VX_EXPORT uint64_t CountPatches(const VXPatch* patch);
// "root" for a patch without parent, else the parent's path, "/" and the key; kept in the
// patch's user info under ".pathFromRoot".
VX_EXPORT std::string _setPathFromRoot(VXPatch* patch);
// The keys of the ports of a list that are not system ports, in order.
VX_EXPORT KsArray IOKeysFromList(const std::vector<GFPort*>& ports);
VX_EXPORT KsArray InputKeysFromComposition(const VXPatch* root);
VX_EXPORT KsArray OutputKeysFromComposition(const VXPatch* root);
// The attribute dictionary of one published port.
VX_EXPORT KsDictionary PortAttributesFromPort(GFPort* port);
// A copy of `attributes` with the port attribute dictionaries of the patch's inputs and outputs.
VX_EXPORT KsDictionary AttributesFromPatch(const VXPatch* patch, const KsDictionary& attributes);

// How deeply macro patches may nest in a state the safety check reads; deeper states are unsafe.
constexpr int kVXMaxSafetyCheckDepth = 256;
// Whether every patch class named in a patch state (at every depth) is safe. Names that resolve
// to no class count as safe: such patches meet the allocation check when they are made.
VX_EXPORT bool isCompositionSafe(const KsDictionary* state);
