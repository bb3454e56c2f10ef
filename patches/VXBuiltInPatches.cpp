// The built-in patch classes in the order the patch library lists them, named by type so that a
// misspelt class does not compile. Classes the library does not build yet keep their place by name
// and are skipped while no class has it.
#include <iterator>

#include "patches/devices/VXHIDInput.h"
#include "patches/devices/VXOrvaneRemote.h"
#include "patches/interaction/VXKeyboard.h"
#include "patches/interaction/VXMouse.h"
#include "patches/interaction/VXMouseInteraction.h"
#include "patches/mesh/VXMeshComponentPatches.h"
#include "patches/mesh/VXMeshCreator.h"
#include "patches/mesh/VXMeshRenderer.h"
#include "patches/mesh/VXTrivoxLoader.h"
#include "patches/network/VXNetworkPatch.h"
#include "patches/network/VXNetworkSynchronizer.h"
#include "patches/network/VXOSCPatches.h"
#include "patches/programmable/VXExpression.h"
#include "patches/programmable/VXGLSLShader.h"
#include "patches/programmable/VXImageKernel.h"
#include "patches/programmable/VXOpenCL.h"
#include "patches/services/VXAhoyraServices.h"
#include "patches/services/VXFileListPatches.h"
#include "patches/services/VXInfoPatches.h"
#include "patches/services/VXScreenInfo.h"
#include "patches/services/VXXMLDownloader.h"
#include "patches/streams/VXOpenCLConverter.h"
#include "patches/values/colors/VXColorComponents.h"
#include "patches/values/colors/VXColorMixer.h"
#include "patches/values/flow/VXDemultiplexer.h"
#include "patches/values/flow/VXLog.h"
#include "patches/values/flow/VXMultiplexer.h"
#include "patches/values/flow/VXRecursor.h"
#include "patches/values/flow/VXSplitter.h"
#include "patches/values/flow/VXWatcher.h"
#include "patches/values/gl/VXGrid.h"
#include "patches/values/gl/VXHotZone.h"
#include "patches/values/gl/VXImageInfoPatches.h"
#include "patches/values/gl/VXTrackBall.h"
#include "patches/values/math/VXConditional.h"
#include "patches/values/math/VXDifferentialValue.h"
#include "patches/values/math/VXLFO.h"
#include "patches/values/math/VXLogic.h"
#include "patches/values/math/VXMath.h"
#include "patches/values/math/VXNoise.h"
#include "patches/values/math/VXRandom.h"
#include "patches/values/math/VXRangeValue.h"
#include "patches/values/math/VXRoundValue.h"
#include "patches/values/strings/VXFormatterPatches.h"
#include "patches/values/strings/VXStringFormat.h"
#include "patches/values/strings/VXStringPatches.h"
#include "patches/values/structures/VXStructurePatches.h"
#include "patches/values/time/VXClock.h"
#include "patches/values/time/VXCounter.h"
#include "patches/values/time/VXInterpolation.h"
#include "patches/values/time/VXPhysics.h"
#include "patches/values/time/VXPhysicsEffect.h"
#include "patches/values/time/VXPulse.h"
#include "patches/values/time/VXSampleHold.h"
#include "patches/values/time/VXSignal.h"
#include "patches/values/time/VXSmooth.h"
#include "patches/values/time/VXTimeLoop.h"
#include "patches/visual/VXBillboard.h"
#include "patches/visual/VXCamera.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXCube.h"
#include "patches/visual/VXDetector.h"
#include "patches/visual/VXEnvironmentPatches.h"
#include "patches/visual/VXFPSDisplay.h"
#include "patches/visual/VXFlameImage.h"
#include "patches/visual/VXGradient.h"
#include "patches/visual/VXImageAccumulator.h"
#include "patches/visual/VXImageDownloader.h"
#include "patches/visual/VXImageGeometry.h"
#include "patches/visual/VXImageHistogram.h"
#include "patches/visual/VXImageLoader.h"
#include "patches/visual/VXLighting.h"
#include "patches/visual/VXLines.h"
#include "patches/visual/VXOpenGLInfo.h"
#include "patches/visual/VXParticleSystem.h"
#include "patches/visual/VXPatchRenderer.h"
#include "patches/visual/VXPlasmaImage.h"
#include "patches/visual/VXPsychedelic.h"
#include "patches/visual/VXRenderInImage.h"
#include "patches/visual/VXReplicator.h"
#include "patches/visual/VXSolids.h"
#include "patches/visual/VXSprite.h"
#include "patches/visual/VXTextImage.h"
#include "runtime/VXBuiltInPatchesPrivate.h"
#include "runtime/VXIteratorPatch.h"
#include "runtime/VXPatch.h"
#include "streams/VXOpenCLInfo.h"

namespace {

// Makes a row for a class known by type. Only the address of staticClass is taken and nothing is
// called, so the tables can be constants and building them defines no class. The identifier tells
// apart rows that share a class, such as "rgb" and "hsl" for VXColorFromComponents. A private row
// without an identifier has to pass nullptr first to reach the flag, as VXPatch does.
template <class P>
constexpr VXBuiltInPatch built(const char* identifier = nullptr, bool isPrivate = false) {
    // The values are matched to the fields by position, so this order must follow the declaration
    // of VXBuiltInPatch. For example, built<VXQuadric>("sphere") gives the address of
    // VXQuadric::staticClass, a null name, "sphere" and false.
    return {&P::staticClass, nullptr, identifier, isPrivate};
}

// The counterpart for a class known only by name. The compiler cannot check the spelling here, so
// a wrong name simply matches no class. The row keeps the pointer and not a copy of the text, so
// the name has to be a string literal or other static storage.
constexpr VXBuiltInPatch unbuilt(const char* className, const char* identifier = nullptr, bool isPrivate = false) {
    // The first two fields are filled the other way round from built(): here the function is null
    // and the name is set. above("VXTimeLine") therefore gives null, "VXTimeLine", null and false.
    // A row made by either helper carries one way of finding its class, not both.
    return {nullptr, className, identifier, isPrivate};
}

// A class of a layer above the patch library (the editor model's timeline), which this table
// cannot name by type: found by name, like a class not built yet.
constexpr VXBuiltInPatch above(const char* className) { return unbuilt(className); }

// The position of a row is its place in the list, so a new row goes where the patch should appear,
// not at the end by default. A class may have several rows, each with its own identifier:
// VXStructureMember has three, and VXDifferentialValue, VXStringFormat, VXColorFromComponents,
// VXColorToComponents and VXQuadric have two each. The 126 rows thus name 119 different classes.
// An identifier must stay distinct among the rows of one class, or nothing in the table tells them
// apart.
constexpr VXBuiltInPatch kBeforeFilters[] = {
    built<VXPatch>(nullptr, true),
    built<VXStringMD5>(),
    built<VXSmooth>(),
    above("VXTimeLine"),
    built<VXQueue>(),
    built<VXDifferentialValue>("derivator"),
    built<VXDifferentialValue>("integrator"),
    built<VXStructureSort>(),
    built<VXStructureReverse>(),
    built<VXStringReplace>(),
    built<VXImageOrigin>(),
    built<VXStructureRange>(),
    built<VXColorMixer>(),
    built<VXNetworkBroadcaster>(),
    built<VXPulse>(),
    built<VXImageCrop>(),
    built<VXImageResize>(),
    built<VXImageTransform>(),
    built<VXDemultiplexer>(),
    built<VXAnchorPosition>(),
    built<VXIterator>(),
    built<VXIteratorVariables>(),
    built<VXImageDimensions>(),
    built<VXStringFormat>("printer"),
    built<VXStringFormat>("scanner"),
    built<VXStructureCount>(),
    built<VXStructureMember>("key"),
    built<VXStructureMember>("index"),
    built<VXStructureMember>("keyAtIndex"),
    built<VXClock>(),
    built<VXStringCase>(),
    built<VXStringCompare>(),
    built<VXStringTruncate>(),
    built<VXDateFormatter>(),
    built<VXColorTransform>(),
    built<VXNumberFormatter>(),
    built<VXSampleHold>(),
    built<VXExpression>(),
    built<VXInfo>(),
    built<VXStringComponents>(),
    built<VXStringLength>(),
    built<VXCounter>(),
    built<VXSplitter>(),
    built<VXMath>(),
    built<VXColorFromComponents>("rgb"),
    built<VXColorFromComponents>("hsl"),
    built<VXColorToComponents>("rgb"),
    built<VXColorToComponents>("hsl"),
    built<VXLogic>(),
    built<VXConditional>(),
    built<VXRoundValue>(),
    built<VXRangeValue>(),
    built<VXMultiplexer>(),
    built<VXSystemTime>(),
    built<VXNetworkReceiver>(),
    built<VXNetworkSynchronizer>(),
    built<VXImageLoader>(),
    built<VXAhoyraServices>(),
    built<VXImageDownloader>(),
    built<VXInterpolation>(),
    built<VXLFO>(),
    built<VXTime>(),
    built<VXScreenInfo>(),
    built<VXRandom>(),
    built<VXNoise>(),
    built<VXStringRange>(),
    built<VXOSCReceiver>(),
    built<VXOSCBroadcaster>(),
    built<VXWatcher>(),
    built<VXImagePixel>(),
    built<VXClear>(),
    built<VXLine>(),
    built<VXLines>(),
    built<VXSprite>(),
    built<VXReplicator>(),
    built<VXCamera>(),
    built<VXOpenGLInfo>(),
    built<VXGradient>(),
    built<VXCube>(),
    built<VXMouse>(),
    built<VXTrackBall>(),
    built<VXHostInfo>(),
    built<VXPsychedelic>(),
    built<VXImageTexturingProperties>(),
    built<VXParticleSystem>(),
    built<VXBillboard>(),
    built<VXLighting>(),
    built<VXFog>(),
    built<VXTextImage>(),
    built<VXPhysics>(),
    built<VXPhysicsEffect>("force"),
    built<VXMouseInteraction>(),
    built<VXRenderInImage>(),
    built<VXPlasmaImage>(nullptr, true),
    built<VXDirectoryScanner>(),
    built<VXFindola>(nullptr, true),
    built<VXKeyboard>(),
    built<VXTablet>(),
    built<VXXMLDownloader>(),
    built<VXGrid>(),
    built<VXFPSDisplay>(),
    built<VXQuadric>("sphere"),
    built<VXQuadric>("cylinder"),
    built<VXGLSLShader>(),
    built<VXPatchRenderer>(),
    built<VXImageHistogram>(),
    built<VXTeapot>(),
    built<VXOrvaneRemote>(),
    built<VXHIDInput>(),
    built<VXPatchInfo>(),
    built<VXRepositoryCompositions>(),
    built<VXOpenCL>(),
    built<VXOpenCLInfo>(),
    built<VXOpenCLConverter>(nullptr, true),
    built<VXTrivoxLoader>(),
    built<VXMeshCreator>(),
    built<VXMeshRenderer>(),
    built<VXMeshPropertyGetter>(),
    built<VXMeshPropertySetter>(),
    built<VXMeshMaterialGetter>(),
    built<VXMeshMaterialSetter>(),
    built<VXMeshTransform>(),
    built<VXRecursor>(),
    built<VXDetector>(),
    built<VXImageKernel>(),
    built<VXImageAccumulator>(),
};

// The second run of the order, held in its own array so that the registry receives two runs and
// not one joined list. Every row here is private and has no identifier. Moving a row between the
// arrays changes its place in the order and both counts below.
constexpr VXBuiltInPatch kAfterFilters[] = {
    built<VXStringTimecode>(nullptr, true),
    built<VXTimeLoop>(nullptr, true),
    built<VXLog>(nullptr, true),
    built<VXSignal>(nullptr, true),
    built<VXImageInfo>(nullptr, true),
    built<VXImageColorMatchingProperties>(nullptr, true),
    built<VXProjection>(nullptr, true),
    built<VXColorMask>(nullptr, true),
    built<VXFlameImage>(nullptr, true),
    built<VXHotZone>(nullptr, true),
};

// Stops the build when a row is lost or added by accident, for example in a merge. Adding a patch
// on purpose means changing this number too. It counts rows and not classes, so a class listed
// under two identifiers counts twice, and it does not notice rows that were swapped or replaced.
static_assert(std::size(kBeforeFilters) == 126);
// Checked apart from the first array, so that a row moved from one to the other fails the build
// although the total stays at 136.
static_assert(std::size(kAfterFilters) == 10);

// Joins the two runs in order, first kBeforeFilters and then kAfterFilters. Being a constant at
// namespace scope, it lives as long as the program, which matters because its address is handed
// out below; a local object would leave the registry with a dangling pointer if it kept the
// address.
constexpr VXBuiltInPatchOrder kOrder{kBeforeFilters, kAfterFilters};

// Hands over the address of the table and does nothing per row: no staticClass is called in this
// function and no name is looked up.
void installBuiltInPatches() { VXPatchRegistrySetBuiltInPatches(&kOrder); }

}  // namespace

// The installer is local to this file, so this registration is what connects it to the rest of the
// program. It may run at any point of start-up: the tables are compile-time constants, complete
// before any run-time initialiser starts.
KS_REGISTER_INSTALLER(installBuiltInPatches)
