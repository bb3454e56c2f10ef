#pragma once
// The patch registry: the node manager of the framework's own namespace. It holds the built-in
// patch classes (public or private; private ones are hidden from patch lists unless
// "VXShowPrivatePatches" is set), composition files found in the patch folders, compositions
// embedded in other compositions (virtual patches) and template patches registered by hosts.
// `VXPatchRegistry` gathers the class-level entry points through which the rest of the library
// creates patches by name.

#include <optional>
#include <string>
#include <vector>

#include "graph/GFNodeManager.h"

class VXPatch;

// The framework's namespace: its bundle identifier.
VX_EXPORT extern const char* const VXPatchRegistryNamespace;  // "org.vexilo.framework"

class VX_EXPORT VXNodeManager : public GFNodeManager {
    KS_DECLARE_CLASS(VXNodeManager)
public:
    // Public registration; raises for classes that are not patch classes.
    void registerNodeWithClass(KsClass* patchClass, const GFIdentifier& identifier = std::nullopt);
    void registerNodeWithClassIsPrivate(KsClass* patchClass, const GFIdentifier& identifier, bool isPrivate);
    // Template patches; raises for nodes that are not patches.
    void registerNode(GFNode* node, const std::string& name);
    // Logs "Failed instantiating patch" or "Patch ... is missing" when nothing can be made.
    Ref<GFNode> instantiateNodeWithNameInManager(const std::string& name) const override;
    // Registered names and the virtual patches in scope.
    VX_HIDDEN bool providesNodeWithName(const std::string& name) const override;
    // Composition files become patches named "/" and their lower-case file name; other paths are
    // plug-in bundles.
    void loadPlugInAtPath(const std::string& path) override;
    // Record order; private names only with "VXShowPrivatePatches".
    std::vector<std::string> nodeNames();
    bool isNodePrivateWithName(const std::string& name);

    KsDictionary attributesFromComposition(const KsDictionary& composition) const;
    Ref<VXPatch> _patchFromCompositionPath(const std::string& path) const;
    Ref<VXPatch> _patchFromComposition(const KsDictionary& composition) const;
    KsDictionary _attributesFromCompositionPath(const std::string& path) const;
    std::optional<KsDictionary> _attributesFromComposition(const KsDictionary* composition) const;
    // Registers an embedded composition under `name`, unless that name is registered.
    void loadPlugInFromComposition(const KsDictionary& composition, const std::string& name);

protected:
    ~VXNodeManager() override;

private:
    friend class VXPatchRegistry;
    explicit VXNodeManager(std::string aNamespace);
};

// Class methods of patches that go through the registry.
class VX_EXPORT VXPatchRegistry {
public:
    // The registry, created and filled on first use.
    static VXNodeManager* patchManager();
    static std::vector<std::string> patchNames();
    static Ref<VXPatch> createPatchWithName(const std::string& name);
    // Deprecated form of createPatchWithName.
    static Ref<VXPatch> patchWithName(const std::string& name);
    static std::optional<KsDictionary> patchAttributesWithName(const std::string& name);
    static void registerPatch(VXPatch* patch, const std::string& name);
    static void loadPlugInAtPath(const std::string& path);
    // Every top-level item whose extension is "plugin" or "vxc".
    static void loadPlugInsInFolder(const std::string& folder);
    // The same in `subpath` of the user, local and system library folders, in that order.
    static void loadPlugInsInLibrary(const std::string& subpath);

    // The attributes selectors of class registrations.
    static std::optional<KsDictionary> _publicAttributesWithIdentifier(KsClass* patchClass,
                                                                       const GFIdentifier& identifier);
    static std::optional<KsDictionary> _privateAttributesWithIdentifier(KsClass* patchClass,
                                                                        const GFIdentifier& identifier);

    // The composition dictionaries that virtual patches of `compositionVirtualPatches` stand for
    // while a composition that embeds them is restored on this thread; they win over records of
    // the same name registered by other compositions. Scopes nest.
    class VirtualPatchScope {
    public:
        explicit VirtualPatchScope(const KsDictionary* virtualPatches);
        ~VirtualPatchScope();
        VirtualPatchScope(const VirtualPatchScope&) = delete;
        VirtualPatchScope& operator=(const VirtualPatchScope&) = delete;

    private:
        bool pushed_ = false;
    };
};

// The virtual patches in use below a patch, for saving: node name -> flattened composition.
VX_EXPORT std::optional<KsDictionary> VXPatchVirtualPatches(const VXPatch* patch);

// Fills the registry with the built-in classes, the patch folders and the plug-ins.
void RegisterPatches(VXNodeManager* registry);
// The plug-in interface's registrations, which RegisterPatches makes last; the plug-in layer's
// installer (KS_REGISTER_INSTALLER) sets them (the runtime sits below it).
using VXPlugInRegistrationFunction = void (*)();
void VXPatchRegistrySetPlugInRegistration(VXPlugInRegistrationFunction function);
VXPlugInRegistrationFunction VXPatchRegistryPlugInRegistration();
void VXPatchRegistryResetForTesting();
