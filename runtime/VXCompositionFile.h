#pragma once
// Composition files: property-list dictionaries holding a root patch record, the virtual patches
// the graph uses, the framework version, the values of the published inputs and the attributes of
// the root's ports. These functions move compositions between files, data, dictionaries and live
// root patches, and keep the per-thread load state (the safe-mode counter) and the editing switch.
//
// A file whose extension is "vxc" (any case) holds a binary property list, one whose extension is
// "xml" an XML property list; data may be either. Keys that begin with "." are private to the
// running process and never written.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/Ks/core/KsValue.h"

class VXPatch;

// Top-level keys.
VX_EXPORT extern const char* const VXCompositionRootPatchKey;         // "rootPatch"
VX_EXPORT extern const char* const VXCompositionVirtualPatchesKey;    // "virtualPatches"
VX_EXPORT extern const char* const VXCompositionFrameworkVersionKey;  // "frameworkVersion"
VX_EXPORT extern const char* const VXCompositionInputParametersKey;   // "inputParameters"
VX_EXPORT extern const char* const VXCompositionPortAttributesKey;    // "portAttributes"
VX_EXPORT extern const char* const VXCompositionPathKey;              // ".VXCompositionPath"
VX_EXPORT extern const char* const VXCompositionLocationKey;          // ".location"

// Descriptive attributes.
VX_EXPORT extern const char* const VXCompositionAttributeNameKey;            // "name"
VX_EXPORT extern const char* const VXCompositionAttributeDescriptionKey;     // "description"
VX_EXPORT extern const char* const VXCompositionAttributeCopyrightKey;       // "copyright"
VX_EXPORT extern const char* const VXCompositionAttributeCategoryKey;        // "category"
VX_EXPORT extern const char* const VXCompositionAttributeProtocolsKey;       // "protocols"
VX_EXPORT extern const char* const VXCompositionAttributeExcludedHostsKey;   // "excludedHosts"
VX_EXPORT extern const char* const VXCompositionAttributeExclusiveHostsKey;  // "exclusiveHosts"
VX_EXPORT extern const char* const VXCompositionAttributeThumbnailDataKey;   // "thumbnailData"
VX_EXPORT extern const char* const VXCompositionAttributeOrvanePrivateKey;   // "orvanePrivate"
VX_EXPORT extern const char* const VXCompositionCategoryDistortion;          // "Distortion"
VX_EXPORT extern const char* const VXCompositionCategoryStylize;             // "Stylize"
VX_EXPORT extern const char* const VXCompositionCategoryUtility;             // "Utility"

// Load options.
VX_EXPORT extern const char* const VXCompositionEnableSafeModeOption;        // "enableSafeMode"
VX_EXPORT extern const char* const VXCompositionShouldLoadAttributesOption;  // "shouldLoadAttributes"
VX_EXPORT extern const char* const VXCompositionLocalizeInterfaceOption;     // "localizeInterface"
VX_EXPORT extern const char* const VXCompositionRestoreUserInfoOption;       // "restoreUserInfo"
VX_EXPORT extern const char* const VXCompositionURLOption;                   // "compositionURL"
VX_EXPORT extern const char* const VXCompositionResourceURLDelegateOption;   // "resourceURLDelegate"

// True when the path's extension is "vxc" or "xml", in any case.
VX_EXPORT bool VXFileIsComposition(const std::optional<std::string>& path);
// The composition dictionary of a file, or nothing (logged).
VX_EXPORT std::optional<KsDictionary> VXCompositionFromFile(const std::optional<std::string>& path);
// The composition dictionary held by data of either encoding, or nothing (logged).
VX_EXPORT std::optional<KsDictionary> VXCompositionFromData(const KsBytes* data);
// Binary property-list data without the private keys, or nothing (logged).
VX_EXPORT std::optional<KsBytes> VXCompositionToData(const KsDictionary* composition);
// Writes atomically, binary for "vxc" and XML for "xml"; any other extension writes nothing.
VX_EXPORT bool VXCompositionToFile(const KsDictionary* composition, const std::string& path);
// Deprecated form of VXCompositionToData.
VX_EXPORT std::optional<KsBytes> VXDataFromComposition(const KsDictionary* composition);

// Posted by a loaded root patch, with itself as sender.
VX_EXPORT extern const char* const GFStateDidFinishLoadingNotification;

// A root patch as a composition dictionary (virtual patches stored beside it), or flattened
// (virtual patches and composition-file patches saved inline); null when the state is null.
VX_EXPORT std::optional<KsDictionary> VXPatchToComposition(const VXPatch* patch);
VX_EXPORT std::optional<KsDictionary> VXPatchToFlattenedComposition(const VXPatch* patch);
// Deprecated form of VXPatchToComposition.
VX_EXPORT std::optional<KsDictionary> VXCompositionFromPatch(const VXPatch* patch);
// Builds the root patch of a composition. Exceptions never leave: they are logged and the
// answer is null. `success` is written only once a root patch exists: NO when its state or its
// input parameters could not be restored completely. A composition without a usable root patch
// record, or one that goes beyond the load limits below (at any depth of the compositions it
// loads inside), answers null with the reason logged.
VX_EXPORT Ref<VXPatch> VXPatchFromComposition(const KsDictionary* composition, bool* success = nullptr);
VX_EXPORT Ref<VXPatch> VXPatchFromCompositionWithOptions(const KsDictionary* composition, const KsDictionary* options,
                                                         bool* success = nullptr);
// Published input key -> saved value of the port it publishes (connected and system inputs left out).
VX_EXPORT KsDictionary VXSavePatchInputParameters(const VXPatch* patch);
// False when a port refused its value; the others are applied all the same.
VX_EXPORT bool VXRestorePatchInputParameters(VXPatch* patch, const KsDictionary& values);

// How deeply compositions may load each other on one thread (virtual patches and
// composition-file patches inside compositions); deeper loads fail with a logged message.
constexpr int kVXMaxCompositionLoadDepth = 32;
// What one load may create in all, with everything it loads inside: patches, and bytes of restored
// state (as estimated from the compositions' dictionaries). A load that would go beyond fails as a
// whole, with a logged message, before it creates what is too much; virtual patches carried by the
// composition are reckoned before anything is created.
// These hold for loads in safe mode and for compositions that running compositions load; a file
// opened directly goes up to VXCompositionLocalLoadLimits().
constexpr size_t kVXMaxCompositionLoadPatches = 50000;
constexpr size_t kVXMaxCompositionLoadBytes = size_t(256) << 20;
struct VXCompositionLoadLimits {
    size_t patches = kVXMaxCompositionLoadPatches;
    size_t bytes = kVXMaxCompositionLoadBytes;
};
// What a loaded patch takes in memory at most, with its ports and the records it is made from, as
// the local limits reckon it.
constexpr size_t kVXCompositionBytesPerLoadedPatch = size_t(32) << 10;
// The limits of a local load: a quarter of the machine's memory, and never below the fixed ones.
VX_EXPORT VXCompositionLoadLimits VXCompositionLocalLoadLimits();
// What loads that are not inside one another created together, for compositions that load others
// once they run (composition loaders): a load given the account counts what it creates against the
// limits above together with what the account holds, and adds it to the account when it succeeds.
struct VXCompositionLoadAccount {
    size_t patches = 0;
    size_t bytes = 0;
};
Ref<VXPatch> VXPatchFromCompositionWithAccount(const KsDictionary* composition, const KsDictionary* options,
                                               VXCompositionLoadAccount* account, bool* success = nullptr);

// What tells one file's contents from another's: the same identity, the same contents.
struct VXCompositionFileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNanoseconds = 0;
    auto operator<=>(const VXCompositionFileIdentity&) const = default;
};
// The compositions read from files by the load under way on this thread (with everything it loads
// inside), by file identity, so that a file used many times is read and parsed once; null when no
// load is under way. They are dropped when the outermost load ends.
std::map<VXCompositionFileIdentity, KsDictionary>* VXCompositionFilesOfLoad();

// The composition without its private keys, root record, input parameters and port attributes;
// nothing when that leaves nothing.
VX_EXPORT std::optional<KsDictionary> VXInfoFromComposition(const KsDictionary* composition);
// The information further without hosts, protocols, aspect ratio, fixed size, framework version
// and thumbnail: the descriptive attributes compositions and the repository start from.
VX_EXPORT KsDictionary VXDescriptiveAttributesFromComposition(const KsDictionary& composition);
VX_EXPORT bool VXCompositionCompliesToProtocol(const KsDictionary* composition, const std::string& protocol);

VX_EXPORT std::optional<std::string> VXStateFromPath(const std::optional<std::string>& path);
VX_EXPORT KsValue VXPathFromState(const KsValue& state);
// This platform has no file-system aliases: the path comes back unchanged.
VX_EXPORT std::string VXResolveAliasPath(const std::string& path);

// The framework bundle's version text, read once.
VX_EXPORT const std::string& VXFrameworkVersionString();

// The calling thread's safe-mode nesting counter.
VX_EXPORT void EnterSafeMode();
VX_EXPORT void ExitSafeMode();
VX_EXPORT unsigned SafeModeLevel();
// Whether "VXEditCompositions" is on, read once per process.
VX_EXPORT bool EditCompositions();

// Test hook: forgets the cached editing switch.
void VXCompositionFileResetForTesting();
