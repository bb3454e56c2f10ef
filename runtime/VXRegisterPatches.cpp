// The registry's own registrations: the built-in classes in the patch library's order, the image
// filters between its two parts, the patch folders and the plug-ins.
#include <atomic>

#include "graph/GFLog.h"
#include "graph/GFPlugInRegistration.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/files/KsBundle.h"
#include "runtime/VXBuiltInPatchesPrivate.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRegistry.h"

namespace {

std::atomic<const VXBuiltInPatchOrder*> gBuiltInPatches{nullptr};

void registerBlock(VXNodeManager* registry, std::span<const VXBuiltInPatch> block) {
    for (const VXBuiltInPatch& r : block) {
        KsClass* cls = r.patchClass ? r.patchClass() : KsClass::named(r.unbuiltClassName);
        if (!cls || !cls->isSubclassOf(VXPatch::staticClass())) continue;  // not in this build
        try {
            registry->registerNodeWithClassIsPrivate(cls, r.identifier ? GFIdentifier(r.identifier) : std::nullopt,
                                                     r.isPrivate);
        } catch (const KsException& e) {
            GFLog("%@: Failed registering patch class \"%@\": %@", registry, cls->name(), std::string(e.reason()));
        }
    }
}

}  // namespace

void VXPatchRegistrySetBuiltInPatches(const VXBuiltInPatchOrder* order) {
    gBuiltInPatches.store(order, std::memory_order_release);
}

const VXBuiltInPatchOrder* VXPatchRegistryBuiltInPatches() {
    if (const VXBuiltInPatchOrder* order = gBuiltInPatches.load(std::memory_order_acquire)) return order;
    KsClassRegistration::defineRegisteredClasses();  // runs the patch library's installer
    return gBuiltInPatches.load(std::memory_order_acquire);
}

void RegisterPatches(VXNodeManager* registry) {
    const VXBuiltInPatchOrder* builtIns = VXPatchRegistryBuiltInPatches();
    if (builtIns) registerBlock(registry, builtIns->beforeFilters);
    // The image filters and the private filter category come from the image-filter layer: the
    // filter patch class registers itself once per filter. A build without it registers none.
    if (KsClass* filters = KsClass::named("VXImageFilter"))
        if (const GFPlugInRegistration* registration = GFPlugInRegistrationOf(filters)) {
            try {
                registration->registerNodesWithManager(registry);
            } catch (const KsException& e) {
                GFLog("%@: Failed registering the image filter patches: %@", registry, std::string(e.reason()));
            }
        }
    if (builtIns) registerBlock(registry, builtIns->afterFilters);
    if (std::optional<std::string> extra = KsBundle::frameworkBundle()->pathForResource("ExtraPatches", "plugin"))
        VXPatchRegistry::loadPlugInAtPath(*extra);
    VXPatchRegistry::loadPlugInsInLibrary("Graphics/Vexilo Patches");
    if (VXPlugInRegistrationFunction plugIns = VXPatchRegistryPlugInRegistration()) plugIns();
}

namespace {
std::atomic<VXPlugInRegistrationFunction> gPlugInRegistration{nullptr};
}  // namespace

void VXPatchRegistrySetPlugInRegistration(VXPlugInRegistrationFunction function) {
    gPlugInRegistration.store(function, std::memory_order_release);
}

VXPlugInRegistrationFunction VXPatchRegistryPlugInRegistration() {
    return gPlugInRegistration.load(std::memory_order_acquire);
}
