// Classes are registered where they are defined: the first lookup by name finds each of the
// library's non-patch classes without any code naming them first, and runs what the upper folders
// install for the lower ones before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/GFConnection.h"
#include "graph/GFList.h"
#include "graph/GFNodeClassDescription.h"
#include "graph/GFNodeManager.h"
#include "graph/GFPort.h"
#include "image/VXCache.h"
#include "image/VXConverter_Drawry.h"
#include "image/VXConverter_Filtrum.h"
#include "image/VXExporter_Filtrum.h"
#include "image/VXExporter_Framely.h"
#include "image/VXImage.h"
#include "image/VXImageBufferConverter.h"
#include "image/VXImageConversionSequence.h"
#include "image/VXImageExporter.h"
#include "image/VXImagePort.h"
#include "image/VXProvider_Drawry.h"
#include "image/VXProvider_Filtrum.h"
#include "image/VXProvider_Framely.h"
#include "image/VXProvider_Glyphery.h"
#include "platform/Mv/MvMovie.h"
#include "plugin/VXPlugIn.h"
#include "plugin/VXPlugInInputImage.h"
#include "plugin/VXPlugInOutputImage.h"
#include "plugin/VXPlugInPatch.h"
#include "render/VXInteractionPort.h"
#include "render/VXOpenGLPorts.h"
#include "render/VXRenderingManager.h"
#include "render/VXRenderingPatch.h"
#include "runtime/VXArray.h"
#include "runtime/VXLink.h"
#include "runtime/VXList.h"
#include "runtime/VXMesh.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXProxyPort.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStructure.h"
#include "streams/VXMemObject.h"
#include "streams/VXProvider_OpenCL.h"
#include "streams/VXStreamExporter_VXArray.h"
#include "streams/VXStreamManager.h"
#include "streams/VXStreamProvider_VXArray.h"
#include "streams/VXStreamProvider_VXMemObject.h"

namespace {

// Pairs the text of a class name with the address of its staticClass function. The function is
// stored, not its result, so building a table of these calls no staticClass and defines no class.
struct Named {
    const char* name;
    KsClass* (*staticClass)();
};
// The name text and the function address come from the same token, so the two cannot drift apart:
// CLASS(VXLink) becomes { "VXLink", &VXLink::staticClass }, and a misspelt class does not compile.
#define CLASS(Name) \
    Named { #Name, &Name::staticClass }

}  // namespace

// Works in two passes over one table: the first looks up the names and keeps the answers, the
// second calls staticClass and compares. Merging the passes would let an early staticClass call
// help a later lookup.
TEST(ClassRegistration, EveryFoldersClassesAreFoundByNameBeforeAnythingDefinesThem) {
    // The table is kept by hand, so a class left out of it is simply not tested. Its order carries
    // no meaning beyond pairing each entry with the lookup result at the same index.
    const Named classes[] = {
        CLASS(VXPort),
        CLASS(VXBooleanPort),
        CLASS(VXIndexPort),
        CLASS(VXNumberPort),
        CLASS(VXColorPort),
        CLASS(VXStringPort),
        CLASS(VXVirtualPort),
        CLASS(VXObjectPort),
        CLASS(VXStructurePort),
        CLASS(VXStructureDictionaryPort),
        CLASS(VXStructureArrayPort),
        CLASS(VXStructureFmVectorPort),
        CLASS(VXMeshPort),
        CLASS(VXSplitterIndexPort),
        CLASS(VXMultiplexerVirtualPort),
        CLASS(VXMultiplexerBooleanPort),
        CLASS(VXMultiplexerIndexPort),
        CLASS(VXMultiplexerNumberPort),
        CLASS(VXMultiplexerColorPort),
        CLASS(VXMultiplexerStringPort),
        CLASS(VXMultiplexerStructurePort),
        CLASS(VXMultiplexerMeshPort),
        CLASS(VXProxyPort),
        CLASS(VXLink),
        CLASS(VXList),
        CLASS(VXStructure),
        CLASS(VXArray),
        CLASS(VXMesh),
        CLASS(GFList),
        CLASS(GFPort),
        CLASS(GFConnection),
        CLASS(GFNodeClassDescription),
        CLASS(GFNodeManager),
        CLASS(VXImage),
        CLASS(VXImageProvider),
        CLASS(VXCroppedImageProvider),
        CLASS(VXImageBufferProvider),
        CLASS(VXImageExporter),
        CLASS(VXImageBufferConverter),
        CLASS(VXBasicImageBufferConverter),
        CLASS(VXConverter_YUV422),
        CLASS(VXConverter_XRGB),
        CLASS(VXConverter_PixmorphLib),
        CLASS(VXConverter_OpenGL),
        CLASS(VXConverter_Drawry),
        CLASS(VXImageConversionSequence),
        CLASS(VXCache),
        CLASS(VXImagePort),
        CLASS(VXProvider_Drawry),
        CLASS(VXExporter_Drawry),
        CLASS(VXCroppedProvider_Drawry),
        CLASS(VXProvider_Framely),
        CLASS(VXExporter_Framely),
        CLASS(VXProvider_Glyphery),
        CLASS(VXCroppedProvider_Glyphery),
        CLASS(VXMultiplexerImagePort),
        CLASS(VXProvider_Filtrum),
        CLASS(VXExporter_Filtrum),
        CLASS(VXConverter_Filtrum),
        CLASS(VXPlugIn),
        CLASS(VXPlugInPatch),
        CLASS(VXPlugInInputImage),
        CLASS(VXPlugOutputImage),
        CLASS(VXRenderingManager),
        CLASS(VXRenderingPatch),
        CLASS(VXInteractionPort),
        CLASS(VXOpenGLPort_Blending),
        CLASS(VXOpenGLPort_ZBuffer),
        CLASS(VXOpenGLPort_Culling),
        CLASS(VXOpenGLPort_Color),
        CLASS(VXStreamProvider_VXArray),
        CLASS(VXStreamProvider_VXMemObject),
        CLASS(VXStreamExporter_VXArray),
        CLASS(VXMemObject),
        CLASS(VXArrayMemObject),
        CLASS(VXImage2DMemObject),
        CLASS(VXImage3DMemObject),
        CLASS(VXStreamManager),
        CLASS(VXProvider_OpenCL),
        CLASS(VXExporter_OpenCL),
    };
    // Every name first, so that no class is defined by its staticClass before it is looked up.
    std::vector<KsClass*> found;
    // A failed lookup is pushed as null as well, which keeps found[i] in step with classes[i].
    for (const Named& c : classes) found.push_back(KsClass::named(c.name));
    for (size_t i = 0; i < std::size(classes); ++i) {
        // Adds the class name to a failure message, as the loop index alone would not tell which
        // class failed.
        SCOPED_TRACE(classes[i].name);
        // Fatal because the next line dereferences the pointer. The first missing class therefore
        // ends the test, and the classes after it are not checked in that run.
        ASSERT_NE(found[i], nullptr);
        EXPECT_EQ(found[i]->name(), classes[i].name);
        // Compares addresses: the lookup by name and staticClass must lead to one and the same
        // class object, not to two definitions with equal names.
        EXPECT_EQ(found[i], classes[i].staticClass());
    }
}

// Depends on process state: it needs a process in which no lookup by name has happened yet, since
// the first one uses up the pending registrations and cannot be undone.
TEST(ClassRegistration, TheFirstLookupInstallsWhatUpperFoldersImplementForLowerOnes) {
    // A null newest() means that the registrations have already run, for instance because the test
    // above came first. The checks for the state before the lookup would then fail, so the test is
    // skipped.
    if (!KsClassRegistration::newest())
        GTEST_SKIP() << "a lookup by name ran earlier in this process; run the test on its own";
    // Nothing of the registrations ran while the process started.
    EXPECT_EQ(VXPatchRegistryPlugInRegistration(), nullptr);
    EXPECT_FALSE(MvImporterRegistry::importerForExtension("vxc"));
    // The answer is dropped, as just the side effect counts. The name asked for is neither the
    // plug-in registration nor the importer, yet both must be in place afterwards.
    KsClass::named("VXPatch");
    EXPECT_NE(VXPatchRegistryPlugInRegistration(), nullptr);
    EXPECT_TRUE(MvImporterRegistry::importerForExtension("vxc"));
    // The lookup leaves nothing pending, which is also what makes the skip condition at the top of
    // this test work.
    EXPECT_EQ(KsClassRegistration::newest(), nullptr);
}
