// The built-in registrations, in the order the patch library lists them. Classes are looked up
// by name, so a class that is not part of this build yet is skipped and the order of the others
// never changes.
#include <atomic>
#include <iterator>

#include "graph/GFLog.h"
#include "graph/GFPlugInRegistration.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/files/KsBundle.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRegistry.h"

namespace {

struct Registration {
    const char* className;
    const char* identifier;  // null: none
    bool isPrivate;
};

constexpr Registration kFirstBlock[] = {
    {"VXPatch", nullptr, true},
    {"VXStringMD5", nullptr, false},
    {"VXSmooth", nullptr, false},
    {"VXTimeLine", nullptr, false},
    {"VXQueue", nullptr, false},
    {"VXDifferentialValue", "derivator", false},
    {"VXDifferentialValue", "integrator", false},
    {"VXStructureSort", nullptr, false},
    {"VXStructureReverse", nullptr, false},
    {"VXStringReplace", nullptr, false},
    {"VXImageOrigin", nullptr, false},
    {"VXStructureRange", nullptr, false},
    {"VXColorMixer", nullptr, false},
    {"VXNetworkBroadcaster", nullptr, false},
    {"VXPulse", nullptr, false},
    {"VXImageCrop", nullptr, false},
    {"VXImageResize", nullptr, false},
    {"VXImageTransform", nullptr, false},
    {"VXDemultiplexer", nullptr, false},
    {"VXAnchorPosition", nullptr, false},
    {"VXIterator", nullptr, false},
    {"VXIteratorVariables", nullptr, false},
    {"VXImageDimensions", nullptr, false},
    {"VXStringFormat", "printer", false},
    {"VXStringFormat", "scanner", false},
    {"VXStructureCount", nullptr, false},
    {"VXStructureMember", "key", false},
    {"VXStructureMember", "index", false},
    {"VXStructureMember", "keyAtIndex", false},
    {"VXClock", nullptr, false},
    {"VXStringCase", nullptr, false},
    {"VXStringCompare", nullptr, false},
    {"VXStringTruncate", nullptr, false},
    {"VXDateFormatter", nullptr, false},
    {"VXColorTransform", nullptr, false},
    {"VXNumberFormatter", nullptr, false},
    {"VXSampleHold", nullptr, false},
    {"VXExpression", nullptr, false},
    {"VXInfo", nullptr, false},
    {"VXStringComponents", nullptr, false},
    {"VXStringLength", nullptr, false},
    {"VXCounter", nullptr, false},
    {"VXSplitter", nullptr, false},
    {"VXMath", nullptr, false},
    {"VXColorFromComponents", "rgb", false},
    {"VXColorFromComponents", "hsl", false},
    {"VXColorToComponents", "rgb", false},
    {"VXColorToComponents", "hsl", false},
    {"VXLogic", nullptr, false},
    {"VXConditional", nullptr, false},
    {"VXRoundValue", nullptr, false},
    {"VXRangeValue", nullptr, false},
    {"VXMultiplexer", nullptr, false},
    {"VXSystemTime", nullptr, false},
    {"VXNetworkReceiver", nullptr, false},
    {"VXNetworkSynchronizer", nullptr, false},
    {"VXImageLoader", nullptr, false},
    {"VXAhoyraServices", nullptr, false},
    {"VXImageDownloader", nullptr, false},
    {"VXInterpolation", nullptr, false},
    {"VXLFO", nullptr, false},
    {"VXTime", nullptr, false},
    {"VXScreenInfo", nullptr, false},
    {"VXRandom", nullptr, false},
    {"VXNoise", nullptr, false},
    {"VXStringRange", nullptr, false},
    {"VXOSCReceiver", nullptr, false},
    {"VXOSCBroadcaster", nullptr, false},
    {"VXWatcher", nullptr, false},
    {"VXImagePixel", nullptr, false},
    {"VXClear", nullptr, false},
    {"VXLine", nullptr, false},
    {"VXLines", nullptr, false},
    {"VXSprite", nullptr, false},
    {"VXReplicator", nullptr, false},
    {"VXCamera", nullptr, false},
    {"VXOpenGLInfo", nullptr, false},
    {"VXGradient", nullptr, false},
    {"VXCube", nullptr, false},
    {"VXMouse", nullptr, false},
    {"VXTrackBall", nullptr, false},
    {"VXHostInfo", nullptr, false},
    {"VXPsychedelic", nullptr, false},
    {"VXImageTexturingProperties", nullptr, false},
    {"VXParticleSystem", nullptr, false},
    {"VXBillboard", nullptr, false},
    {"VXLighting", nullptr, false},
    {"VXFog", nullptr, false},
    {"VXTextImage", nullptr, false},
    {"VXPhysics", nullptr, false},
    {"VXPhysicsEffect", "force", false},
    {"VXMouseInteraction", nullptr, false},
    {"VXRenderInImage", nullptr, false},
    {"VXPlasmaImage", nullptr, true},
    {"VXDirectoryScanner", nullptr, false},
    {"VXFindola", nullptr, true},
    {"VXKeyboard", nullptr, false},
    {"VXTablet", nullptr, false},
    {"VXXMLDownloader", nullptr, false},
    {"VXGrid", nullptr, false},
    {"VXFPSDisplay", nullptr, false},
    {"VXQuadric", "sphere", false},
    {"VXQuadric", "cylinder", false},
    {"VXGLSLShader", nullptr, false},
    {"VXPatchRenderer", nullptr, false},
    {"VXImageHistogram", nullptr, false},
    {"VXTeapot", nullptr, false},
    {"VXOrvaneRemote", nullptr, false},
    {"VXHIDInput", nullptr, false},
    {"VXPatchInfo", nullptr, false},
    {"VXRepositoryCompositions", nullptr, false},
    {"VXOpenCL", nullptr, false},
    {"VXOpenCLInfo", nullptr, false},
    {"VXOpenCLConverter", nullptr, true},
    {"VXTrivoxLoader", nullptr, false},
    {"VXMeshCreator", nullptr, false},
    {"VXMeshRenderer", nullptr, false},
    {"VXMeshPropertyGetter", nullptr, false},
    {"VXMeshPropertySetter", nullptr, false},
    {"VXMeshMaterialGetter", nullptr, false},
    {"VXMeshMaterialSetter", nullptr, false},
    {"VXMeshTransform", nullptr, false},
    {"VXRecursor", nullptr, false},
    {"VXDetector", nullptr, false},
    {"VXImageKernel", nullptr, false},
    {"VXImageAccumulator", nullptr, false},
};

constexpr Registration kSecondBlock[] = {
    {"VXStringTimecode", nullptr, true},
    {"VXTimeLoop", nullptr, true},
    {"VXLog", nullptr, true},
    {"VXSignal", nullptr, true},
    {"VXImageInfo", nullptr, true},
    {"VXImageColorMatchingProperties", nullptr, true},
    {"VXProjection", nullptr, true},
    {"VXColorMask", nullptr, true},
    {"VXFlameImage", nullptr, true},
    {"VXHotZone", nullptr, true},
};

static_assert(std::size(kFirstBlock) == 126);
static_assert(std::size(kSecondBlock) == 10);

void registerBlock(VXNodeManager* registry, const Registration* begin, const Registration* end) {
    for (const Registration* r = begin; r != end; ++r) {
        KsClass* cls = KsClass::named(r->className);
        if (!cls || !cls->isSubclassOf(VXPatch::staticClass())) continue;  // not in this build
        try {
            registry->registerNodeWithClassIsPrivate(cls, r->identifier ? GFIdentifier(r->identifier) : std::nullopt,
                                                     r->isPrivate);
        } catch (const KsException& e) {
            GFLog("%@: Failed registering patch class \"%@\": %@", registry, std::string(r->className),
                  std::string(e.reason()));
        }
    }
}

}  // namespace

void RegisterPatches(VXNodeManager* registry) {
    registerBlock(registry, std::begin(kFirstBlock), std::end(kFirstBlock));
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
    registerBlock(registry, std::begin(kSecondBlock), std::end(kSecondBlock));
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
