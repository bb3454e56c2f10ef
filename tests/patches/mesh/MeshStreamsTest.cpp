/*
 * These tests check that the mesh data held by an engine geometry can be read, wrapped, exported
 * and written as streams. They start from the same nine-vertex plane, ask for a component by
 * number through a provider, and compare what comes back with what the engine's own mesh source or
 * element reports. Providers are checked on their own first, then behind the stream manager, as
 * OpenCL memory objects, as lazily made mesh components and as GL buffer objects. The last test
 * carries a stream through three patches by hand: getter, kernel, setter. Tests that need GL go
 * through the fixture, which checks for it before the test body runs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/primitives/TVXBuiltInMeshes.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXEngineContextResources.h"
#include "engine/renderer/TVXVRAMResource.h"
#include "patches/mesh/VXMeshComponentPatches.h"
#include "patches/mesh/VXMeshValues.h"
#include "patches/programmable/VXOpenCL.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Rf/RfValue.h"
#include "platform/ZGL/ZGL.h"
#include "render/VXZGLContext.h"
#include "runtime/VXArray.h"
#include "runtime/VXContext.h"
#include "streams/VXArrayBufferObject.h"
#include "streams/VXMemObject.h"
#include "streams/VXStream.h"
#include "streams/VXStreamExporter_VXArray.h"
#include "streams/VXStreamManager.h"
#include "streams/VXStreamProvider_Trivox.h"
#include "tests/patches/mesh/MeshTestSupport.h"
#include "tests/patches/visual/VisualTestSupport.h"
#include "tests/streams/CLTestSupport.h"

namespace {

// A 1 x 1 plane of 2 x 2 segments (nine vertices), as the engine builds it.
Ref<TVXGeometry> ninePointPlane() {
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), VXTVX_MeshCreatePlane(kTVXMeshElementTypeTriangles, 1, 1, 2, 2).get());
    return geometry;
}

// The component number travels in the options under "type": here 0 reads vertices, 1 colours, 3
// indices and 4 texture coordinates. The result is null when the geometry has no usable data for
// that component, so callers test it before use.
Ref<VXStreamProvider_Trivox> providerOf(TVXGeometry* geometry, int component) {
    KsDictionary options{{"type", KsValue(component)}};
    return VXStreamProvider_Trivox::makeWithGeometry(geometry, &options);
}

// The source comes back as a plain pointer that adds no reference, so the caller has to keep the
// geometry alive while reading from it.
TVXMeshSource* vertexSourceOf(TVXGeometry* geometry) {
    return VXTVX_MeshGetSourceWithSemanticAndInputSet(VXTVX_GeometryGetMesh(geometry), kTVXMeshSourceSemanticVertex, 0);
}

TEST(MeshStreams, ProvidersDescribeEachComponentOfAnEngineGeometry) {
    Ref<TVXGeometry> geometry = ninePointPlane();
    TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(VXTVX_GeometryGetMesh(geometry.get()), 0);
    uint32_t width = 0;
    // The call also fills width with the bytes per index, which the index row of the table divides
    // by and infers its array type from.
    RfTypeRef indices = VXTVX_MeshElementGetIndexes(element, &width);
    ASSERT_TRUE(indices);
    struct Case {
        int component;
        bool made;
        uint64_t count;
        uint32_t elementSize;
        int32_t type;
    };
    // The index row is worked out from the engine's data instead of being fixed: its count is the
    // byte length over the bytes per index, with one index per element. The other rows count the
    // plane's nine vertices.
    const Case cases[] = {
        {0, true, 9, 4, kVXArrayTypeFloat},  // three floats travel as four
        {1, false, 0, 0, 0},                 // the plane has no colours
        {2, true, 9, 4, kVXArrayTypeFloat},
        {3, true, uint64_t(RfDataGetLength(indices)) / width, 1, InferVXArrayTypeFromByteSize(int32_t(width))},
        {4, true, 9, 2, kVXArrayTypeFloat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.component);
        Ref<VXStreamProvider_Trivox> provider = providerOf(geometry.get(), c.component);
        // A missing provider is the expected result for the colour row, so presence is compared
        // first and the remaining checks are passed over when there is nothing to ask.
        ASSERT_EQ(bool(provider), c.made);
        if (!provider) continue;
        EXPECT_EQ(provider->count(), c.count);
        EXPECT_EQ(provider->elementSize(), c.elementSize);
        EXPECT_EQ(provider->type(), c.type);
        EXPECT_EQ(provider->sourceRepresentationType(), std::optional<std::string>("VXKMV_Mesh"));
    }
    // 16-bit indices are unsigned shorts; 3-byte indices have no array type.
    const uint16_t shorts[6] = {0, 1, 2, 2, 1, 3};
    // Twelve bytes at two bytes per index make the six indices expected below. A new provider is
    // made after the change, so the check does not lean on one built for the old indices.
    VXTVX_MeshElementSetIndexes(element, RfDataCreate(nullptr, reinterpret_cast<const uint8_t*>(shorts), 12).get(), 2);
    Ref<VXStreamProvider_Trivox> wide = providerOf(geometry.get(), 3);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->type(), kVXArrayTypeUInt16);
    EXPECT_EQ(wide->count(), 6u);
    // The same twelve bytes would divide evenly into four indices of three bytes, so it is the
    // width that is refused and not the length.
    VXTVX_MeshElementSetIndexes(element, RfDataCreate(nullptr, reinterpret_cast<const uint8_t*>(shorts), 12).get(), 3);
    EXPECT_FALSE(providerOf(geometry.get(), 3));
    // Colours the engine keeps as unsigned bytes are unsigned 8-bit streams.
    meshtest::addByteColors(geometry.get(), 200);
    // The colours are added after the table has run, because its row for component 1 expects a
    // geometry without them. There is one colour of four bytes for each of the nine vertices.
    Ref<VXStreamProvider_Trivox> colors = providerOf(geometry.get(), 1);
    ASSERT_TRUE(colors);
    EXPECT_EQ(colors->type(), kVXArrayTypeUInt8);
    EXPECT_EQ(colors->elementSize(), 4u);
    EXPECT_EQ(colors->count(), 9u);
}

class MeshStreamsOnCL : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

// On a CPU OpenCL context the memory object is the engine's own host data: a kernel's writes
// reach the geometry, and the data lives as long as the array.
TEST_F(MeshStreamsOnCL, MemoryObjectsWrapTheEngineDataOnCPUContexts) {
    // Locals are destroyed in reverse order, so the scene, declared first, outlives the stream and
    // the memory objects made from its manager below.
    vxtest::VisualScene scene(16, 16);
    ASSERT_TRUE(scene.renderer());
    auto* manager = ksCast<VXStreamManager>(scene.context()->streamManager());
    ASSERT_TRUE(manager && manager->openCLContext()) << "an OpenCL context on the CPU device";
    Ref<TVXGeometry> geometry = ninePointPlane();
    TVXMeshSource* source = vertexSourceOf(geometry.get());
    KsDictionary options{{"type", KsValue(0)}};
    Ref<VXStream> stream = manager->createStreamWithSource(KsValue(Ref<KsObject>(geometry)), &options);
    ASSERT_TRUE(stream);
    auto* provider = ksCast<VXStreamProvider_Trivox>(stream->provider());
    ASSERT_TRUE(provider);
    // Element size and type match the provider, so the count, 8 against 9, is the one reason left
    // for returning nothing.
    EXPECT_FALSE(provider->createArrayMemObjectForManager(manager, 8, 4, kVXArrayTypeFloat, nullptr))
        << "another count than the provider's";
    Ref<VXArrayMemObject> memory =
        manager->createArrayMemObjectFromProvider(provider, 9, 4, kVXArrayTypeFloat, nullptr);
    ASSERT_TRUE(memory);
    Ref<VXArray> array = memory->array();
    ASSERT_TRUE(array);
    // The loop below depends on a stride of four floats: vertex 2, for example, is read from
    // floats 8, 9 and 10. The fourth float of an element is not compared.
    ASSERT_EQ(array->elementSize(), 4u);
    for (int64_t i = 0; i < 9; ++i) {
        TVXVector3 v;
        // The expected value is read through the engine's accessor, so the comparison holds
        // however the source lays out its three components.
        TVXMeshSourceGetValueAtIndexAsVector3(source, &v, i);
        EXPECT_FLOAT_EQ(array->data<float>()[i * 4], float(v.x));
        EXPECT_FLOAT_EQ(array->data<float>()[i * 4 + 1], float(v.y));
        EXPECT_FLOAT_EQ(array->data<float>()[i * 4 + 2], float(v.z));
    }
    // Read as stored (three components), the array is the engine's bytes themselves.
    Ref<VXStreamProvider_Trivox> texcoords = providerOf(geometry.get(), 4);
    Ref<VXArrayMemObject> same =
        manager->createArrayMemObjectFromProvider(texcoords.get(), 9, 2, kVXArrayTypeFloat, nullptr);
    ASSERT_TRUE(same && same->array());
    TVXMeshSource* coordinates = VXTVX_MeshGetSourceWithSemanticAndInputSet(VXTVX_GeometryGetMesh(geometry.get()),
                                                                            kTVXMeshSourceSemanticTexcoord, 0);
    // Comparing addresses, not values, is what shows that no copy was made: an equal copy would
    // fail here.
    EXPECT_EQ(same->array()->array(), RfDataGetBytePtr(VXTVX_MeshSourceGetData(coordinates)));
    // Byte colours read back as the unsigned values they hold.
    meshtest::addByteColors(geometry.get(), 200);
    Ref<VXStreamProvider_Trivox> colors = providerOf(geometry.get(), 1);
    ASSERT_TRUE(colors);
    Ref<VXArrayMemObject> bytes =
        manager->createArrayMemObjectFromProvider(colors.get(), 9, 4, kVXArrayTypeUInt8, nullptr);
    ASSERT_TRUE(bytes && bytes->array());
    EXPECT_EQ(bytes->array()->type(), kVXArrayTypeUInt8);
    // The 36 bytes are nine colours of four channels. As 200 lies above 127, bytes taken as signed
    // would read as -56 and fail.
    for (size_t i = 0; i < 9 * 4; ++i) EXPECT_EQ(bytes->array()->data<uint8_t>()[i], 200) << i;
}

// The lazy components of an engine-geometry mesh now answer the geometry's data.
TEST_F(MeshStreamsOnCL, EngineMeshesAnswerTheirVertices) {
    vxtest::VisualScene scene(16, 16);
    ASSERT_TRUE(scene.renderer());
    auto* manager = ksCast<VXStreamManager>(scene.context()->streamManager());
    // The Ref returned by ninePointPlane ends with this statement, so the stream requests below
    // depend on the mesh holding the geometry itself.
    Ref<VXMesh> mesh = VXMesh::makeWithGeometry(ninePointPlane().get());
    auto* vertices = VXMeshStreamOfType(mesh.get(), VXMeshComponentVertices, manager).getIfObject<VXStream>();
    ASSERT_TRUE(vertices);
    EXPECT_EQ(vertices->count(), 9u);
    // A component the geometry lacks is answered with no object at all, not with an empty stream.
    EXPECT_FALSE(VXMeshStreamOfType(mesh.get(), VXMeshComponentColors, manager).getIfObject());
    Ref<VXArray> host = VXMeshHostArray(vertices, kVXArrayTypeFloat, manager);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->count(), 9u);
}

// Asked for buffer objects, an engine geometry's indices and texture coordinates are the engine's
// own buffers, locked while the buffer object lives; its vertices, stored as three floats but asked
// as four, are a copy of the right shape instead of a wrapper claiming more than the buffer holds.
TEST_F(MeshStreamsOnCL, EngineComponentsExportAsTheEnginesOwnBuffers) {
    vxtest::VisualScene scene(16, 16);
    ASSERT_TRUE(scene.renderer());
    auto* manager = ksCast<VXStreamManager>(scene.context()->streamManager());
    ASSERT_TRUE(manager && manager->openGLContext());
    // This context is the one locked further down, and its engine context is the one asked for the
    // resident buffers, so buffer names from the exporter and from the engine can be compared.
    VXZGLContext* minimal = manager->openGLContext()->minimalSharedContextForCurrentThread();
    ASSERT_TRUE(minimal);
    auto* engine = dynamic_cast<TVXEngineContext*>(minimal->VXKMV_Context());
    ASSERT_TRUE(engine);
    // Remembered so that the last check can tell whether the exports left the context on the same
    // virtual screen.
    const uint64_t screen = minimal->virtualScreen();
    Ref<VXStreamExporter> exporter =
        VXStreamExporter::exporterForStreamManager(VXStreamExporter_VXArray::staticClass(), manager);
    ASSERT_TRUE(exporter);
    Ref<TVXGeometry> geometry = ninePointPlane();
    TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry.get());
    // Exports a component with the provider's own count and type, leaving just the element size to
    // the caller, which is how vertices come to be asked for as four floats. An ASSERT cannot be
    // used here, since it returns without a value, so a missing provider is reported and null is
    // handed back for the caller to assert on.
    auto exported = [&](int component, uint32_t elementSize) {
        Ref<VXStreamProvider_Trivox> provider = providerOf(geometry.get(), component);
        EXPECT_TRUE(provider);
        return provider ? ksCast<VXArrayBufferObject>(exporter->createRepresentationOfType(
                              VXStreamRepresentationTypeArrayBufferObject, provider.get(), provider->count(),
                              elementSize, provider->type(), nullptr))
                        : nullptr;
    };

    // The engine's resources are looked up with the context current.
    ZGLLockContext(minimal->ZGLContext());
    // The guard also unlocks when an ASSERT returns early. It is declared before the buffer
    // objects, so they are destroyed first, while the context is still locked; moving it below
    // them would reverse that.
    KsScopeExit unlock([&] { ZGLUnlockContext(minimal->ZGLContext()); });
    TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, 0);
    uint32_t width = 0;
    RfTypeRef indices = VXTVX_MeshElementGetIndexes(element, &width);
    Ref<VXArrayBufferObject> elements = exported(VXMeshComponentIndices, 1);
    ASSERT_TRUE(elements);
    TVXBufferObject* resident = TVXEngineContextGetResidentMeshElement(engine, element);
    ASSERT_TRUE(resident);
    Ref<KsObject> held(resident);  // the engine lets it go once unlocked
    EXPECT_EQ(elements->target(), uint32_t(GL_ELEMENT_ARRAY_BUFFER));
    EXPECT_EQ(elements->vertexBuffer(), uint32_t(VXTVX_VRAMResourceGetID(resident)));
    EXPECT_EQ(TVXVRAMResourceLockCount(resident), 1u);
    ASSERT_EQ(elements->byteSize(), size_t(RfDataGetLength(indices)));
    ASSERT_TRUE(elements->array());
    EXPECT_EQ(std::memcmp(elements->array(), RfDataGetBytePtr(indices), elements->byteSize()), 0);
    // Dropping the test's reference runs the teardown here, so the lock count can be seen going
    // from 1 to 0. The reference in held is what keeps the engine's buffer readable for the next
    // line.
    elements.reset();
    EXPECT_EQ(TVXVRAMResourceLockCount(resident), 0u) << "the teardown unlocks the engine's buffer";

    TVXMeshSource* coordinates = VXTVX_MeshGetSourceWithSemanticAndInputSet(mesh, kTVXMeshSourceSemanticTexcoord, 0);
    Ref<VXArrayBufferObject> texcoords = exported(VXMeshComponentTexCoords, 2);
    ASSERT_TRUE(texcoords);
    EXPECT_EQ(texcoords->target(), uint32_t(GL_ARRAY_BUFFER));
    EXPECT_EQ(texcoords->vertexBuffer(),
              uint32_t(VXTVX_VRAMResourceGetID(VXTVX_EngineContextGetResidentMeshSource(engine, coordinates))));
    ASSERT_TRUE(texcoords->array());
    // Nine vertices of two floats of four bytes are 72 bytes, the whole of the texture
    // coordinates.
    EXPECT_EQ(std::memcmp(texcoords->array(), RfDataGetBytePtr(VXTVX_MeshSourceGetData(coordinates)), 9 * 2 * 4), 0);

    TVXMeshSource* source = vertexSourceOf(geometry.get());
    Ref<VXArrayBufferObject> vertices = exported(VXMeshComponentVertices, 4);
    ASSERT_TRUE(vertices);
    // Nine vertices of three floats take 108 bytes and of four floats 144, so the engine's buffer
    // cannot serve this request and a different buffer name is expected.
    EXPECT_NE(vertices->vertexBuffer(),
              uint32_t(VXTVX_VRAMResourceGetID(VXTVX_EngineContextGetResidentMeshSource(engine, source))));
    ASSERT_EQ(vertices->count(), 9u);
    ASSERT_EQ(vertices->elementSize(), 4u);
    const auto* values = static_cast<const float*>(vertices->array());
    ASSERT_TRUE(values);
    for (int64_t i = 0; i < 9; ++i) {
        TVXVector3 v;
        TVXMeshSourceGetValueAtIndexAsVector3(source, &v, i);
        EXPECT_FLOAT_EQ(values[i * 4], float(v.x)) << i;
        EXPECT_FLOAT_EQ(values[i * 4 + 1], float(v.y)) << i;
        EXPECT_FLOAT_EQ(values[i * 4 + 2], float(v.z)) << i;
    }
    EXPECT_EQ(minimal->virtualScreen(), screen);
}

// An OpenCL kernel reads a mesh's vertices through the engine geometry's stream and its result
// becomes the vertices of a new mesh: the component getter feeds the kernel, the setter takes its
// output back.
TEST(MeshStreamsThroughKernels, AKernelReadsAndWritesTheVerticesOfAnEngineMesh) {
    std::vector<cl_device_id> devices;
    VX_ASSERT_CL_DEVICES(devices);
    ASSERT_TRUE(VXOpenCLKernelContext());
    Ref<TVXGeometry> geometry = ninePointPlane();
    Ref<VXMesh> mesh = VXMesh::makeWithGeometry(geometry.get());
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXContext> context = makeRef<VXContext>();
    Ref<VXMeshPropertyGetter> getter = GFNode::make<VXMeshPropertyGetter>();
    Ref<VXOpenCL> kernel = GFNode::make<VXOpenCL>();
    // The kernel doubles all four components of every element it is run on. Its argument names, v
    // and o, are the keys the ports are looked up by later, so the source has to be set before
    // that. The key the source is stored under depends on whether the patch uses a local kernel.
    kernel->setSource(
        "__kernel void twice(__global const float4 *v, __global float4 *o)\n"
        "{\n"
        "    int i = get_global_id(0);\n"
        "    o[i] = v[i] * 2.0f;\n"
        "}\n",
        kernel->useLocalKernel() ? "sourceCode" : "globalSourceCode");
    Ref<VXMeshPropertySetter> setter = GFNode::make<VXMeshPropertySetter>();
    for (VXPatch* p : std::initializer_list<VXPatch*>{getter.get(), kernel.get(), setter.get()})
        ASSERT_TRUE(root->addSubpatch(p));
    // Rendering is started before the first patch executes and stopped after the last result has
    // been read.
    ASSERT_TRUE(context->startRenderingPatch(root.get(), nullptr));
    getter->inputMesh->setMeshValue(KsValue(mesh));
    ASSERT_TRUE(getter->execute(context.get(), 0, KsDictionary()));
    auto* vertices = dynamic_cast<VXStream*>(getter->outputValue->structureValue());
    // The getter must hand out a stream still backed by the engine geometry's provider; a stream
    // over some other array would hold the same numbers but leave this path untested.
    ASSERT_TRUE(vertices && ksCast<VXStreamProvider_Trivox>(vertices->provider()));
    auto* in = ksCast<VXStructurePort>(kernel->portForKey("v"));
    auto* out = ksCast<VXStructurePort>(kernel->portForKey("o"));
    ASSERT_TRUE(in && out);
    // The patches are not connected to each other, so the test moves the values between ports
    // itself. That makes the order of the execute calls matter: getter, then kernel, then setter.
    in->setStructureValue(KsValue(Ref<KsObject>(vertices)));
    ASSERT_TRUE(kernel->execute(context.get(), 0, KsDictionary()));
    setter->inputMesh->setMeshValue(KsValue(mesh));
    setter->inputValue->setStructureValue(KsValue(Ref<KsObject>(out->structureValue())));
    ASSERT_TRUE(setter->execute(context.get(), 0, KsDictionary()));
    VXMesh* doubled = setter->outputMesh->meshValue();
    // The setter answers with another mesh instead of changing its input, and the final loop still
    // reads the undoubled positions from the first geometry.
    ASSERT_TRUE(doubled && doubled != mesh.get());
    auto* written = doubled->component(VXMeshComponentVertices).getIfObject<VXStream>();
    ASSERT_TRUE(written);
    Ref<VXArray> values = VXMeshHostArray(written, kVXArrayTypeFloat, nullptr);
    ASSERT_TRUE(values);
    ASSERT_EQ(values->count(), 9u);
    TVXMeshSource* source = vertexSourceOf(geometry.get());
    for (int64_t i = 0; i < 9; ++i) {
        TVXVector3 v;
        TVXMeshSourceGetValueAtIndexAsVector3(source, &v, i);
        // The stride comes from the array itself, so the check holds whether the kernel's output
        // has three or four floats per element. A vertex at x = 0.5 must come back as 1.
        EXPECT_FLOAT_EQ(values->data<float>()[i * values->elementSize()], float(2 * v.x)) << i;
        EXPECT_FLOAT_EQ(values->data<float>()[i * values->elementSize() + 1], float(2 * v.y)) << i;
    }
    context->stopRenderingPatch(root.get());
}

}  // namespace
