// The OpenCL converter patch: its ports by copy type, its saved state, images to streams and back
// (8-bit and float RGBA, raw and as colours), streams to 3-D images and back, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImagePort.h"
#include "image/VXImageProvider.h"
#include "image/VXPixelFormat.h"
#include "patches/streams/VXOpenCLConverter.h"
#include "render/VXGraphicsContext.h"
#include "runtime/VXArray.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXScalarPorts.h"
#include "streams/VXMemObject.h"
#include "streams/VXProvider_OpenCL.h"
#include "streams/VXStream.h"
#include "tests/streams/CLTestSupport.h"
#include "tests/support/GLTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// Drives one converter patch by hand: a test picks a copy type, sets inputs by port key, calls
// execute and reads the result from an output port. The fixture gives each test a fresh graphics
// context and patch. The copy type has to be set before the ports, because changing it replaces
// the set of ports the patch has. Images with a numbered byte pattern serve as sources, so a
// misplaced row or component shows up when pixels are compared. The last test needs no fixture: it
// loads two linked converters from composition files and saves them again.
class OpenCLConverterTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests use context and patch
    // without checking them.
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        std::vector<cl_device_id> cpus;
        VX_ASSERT_CL_DEVICES(cpus);
        context = VXGraphicsContext::makeWithOptions(nullptr);
        ASSERT_TRUE(context);
        patch = GFNode::make<VXOpenCLConverter>();
        ASSERT_TRUE(patch);
    }
    // Gives null when the patch has no port of that key. Callers use the result directly, so the
    // key has to belong to the copy type set at that moment.
    VXPort* port(const char* key) { return dynamic_cast<VXPort*>(patch->portForKey(key)); }
    void setIndex(const char* key, uint64_t value) { port(key)->setValue(KsValue(value, KsNumberType::UInt64)); }
    // Inputs and outputs end up in one sorted list, so the expected lists are alphabetical and
    // don't show direction. The names don't either: _outputWidth, _outputHeight and _outputDepth
    // are inputs that give the size of the image to make.
    std::vector<std::string> keys() {
        std::vector<std::string> all;
        // The copy's own ports, not those every patch has.
        auto own = [](const std::optional<std::string>& k) {
            // rfind with position 0 can match only at the start, which makes it a prefix test.
            return k && (k->rfind("_input", 0) == 0 || k->rfind("_output", 0) == 0);
        };
        for (GFPort* p : patch->inputPorts())
            if (auto k = p->key(); own(k)) all.push_back(*k);
        for (GFPort* p : patch->outputPorts())
            if (auto k = p->key(); own(k)) all.push_back(*k);
        std::sort(all.begin(), all.end());
        return all;
    }
    // A 64 × 32 image whose bytes are numbered, in the colour space the copies work in unless told;
    // opaque (8-bit RGBA only), its colours convert without the loss of low alphas.
    static Ref<VXImage> numbered(VXPixelFormat* format, std::vector<uint8_t>* bytes,
                                 DyColorSpace* space = VXGetIndexedColorSpace(7), bool opaque = false) {
        // Returns null when the buffer can't be made or opened for writing; callers assert on the
        // image. The plain copy of the bytes written goes to the caller through the bytes
        // argument.
        Ref<VXImagePixelBuffer> pixels = VXImagePixelBuffer::makeWithFormat(format, 64, 32, nullptr);
        if (!pixels || !pixels->beginUpdatePixels(false, space)) return nullptr;
        // Rows in bytes are packed without padding, while the pixel buffer has its own
        // bytesPerRow, so the copy below goes row by row.
        const size_t row = format->packedBytesPerRowForWidth(64);
        bytes->resize(row * 32);
        // The i / 251 term keeps rows apart. An RGBA8 row is 256 bytes and i * 13 repeats every
        // 256, so without it all rows would be equal and a flipped image would pass. With it, row
        // 1 starts at i = 256 with 3328 + 1, which is 1 in a byte, where row 0 starts with 0. When
        // opaque, each fourth byte, the alpha, is 255 instead.
        for (size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = opaque && i % 4 == 3 ? 255 : uint8_t(i * 13 + i / 251);
        for (size_t y = 0; y < 32; ++y)
            std::memcpy(static_cast<uint8_t*>(pixels->baseAddress()) + y * pixels->bytesPerRow(),
                        bytes->data() + y * row, row);
        // The writes to baseAddress have to lie between beginUpdatePixels and this call, and the
        // image is made only after it.
        pixels->endUpdatePixels();
        return VXImage::makeWithImageBuffer(pixels.get(), nullptr);
    }
    Ref<VXGraphicsContext> context;
    Ref<VXOpenCLConverter> patch;
};

TEST_F(OpenCLConverterTest, TheCopyTypeShapesThePortsAndIsSaved) {
    // Input values are saved for patches inside a graph.
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    ASSERT_TRUE(root->addNode(patch.get(), std::string("converter")));
    EXPECT_EQ(patch->copyType(), 0u);
    EXPECT_EQ(keys(), (std::vector<std::string>{"_inputStream", "_outputHeight", "_outputImage", "_outputWidth"}));
    // Set under copy type 0 and read back under type 2: a port that both types have must keep its
    // value through the change.
    setIndex("_outputWidth", 7);
    patch->setCopyType(2);
    EXPECT_EQ(keys(), (std::vector<std::string>{"_inputStream", "_outputDepth", "_outputHeight", "_outputImage3D",
                                                "_outputWidth"}));
    EXPECT_EQ(static_cast<VXIndexPort*>(port("_outputWidth"))->indexValue(), 7u);
    setIndex("_outputHeight", 5);
    setIndex("_outputDepth", 3);
    // Taken while the type is 2 and all three sizes are set. The types tried next have no size
    // ports, so a later snapshot would hold none of these values.
    std::optional<KsDictionary> saved = patch->state();
    ASSERT_TRUE(saved);
    patch->setCopyType(1);
    EXPECT_EQ(keys(), (std::vector<std::string>{"_inputImage", "_outputStream"}));
    patch->setCopyType(3);
    EXPECT_EQ(keys(), (std::vector<std::string>{"_inputStream", "_outputStream"}));

    // A new converter starts at copy type 0, which has no _outputDepth port. Reading back a depth
    // of 3 therefore also shows that restoring the state reshaped the ports to type 2.
    Ref<VXOpenCLConverter> restored = GFNode::make<VXOpenCLConverter>();
    ASSERT_TRUE(root->addNode(restored.get(), std::string("restored")));
    ASSERT_TRUE(restored->setState(*saved));
    EXPECT_EQ(restored->copyType(), 2u);
    for (auto [key, value] :
         {std::pair{"_outputWidth", 7u}, std::pair{"_outputHeight", 5u}, std::pair{"_outputDepth", 3u}})
        EXPECT_EQ(static_cast<VXIndexPort*>(restored->portForKey(key))->indexValue(), value) << key;
    EXPECT_TRUE(patch->setup(context.get()));
    // Set-up without a graphics context must be refused, even by a patch that has just been set up
    // with one.
    EXPECT_FALSE(patch->setup(nullptr));
}

TEST_F(OpenCLConverterTest, ImagesBecomeStreamsOfTheirPixelsAndImagesAgain) {
    struct Case {
        VXPixelFormat* format;
        int32_t type;
    } cases[] = {{VXPixelFormat::pixelFormatRGBA8(), kVXArrayTypeUInt8},
                 {VXPixelFormat::pixelFormatRGBAf(), kVXArrayTypeFloat}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        // Uses the default colour space, the one the copies work in, so the bytes can be expected
        // back unchanged.
        Ref<VXImage> image = numbered(c.format, &bytes);
        ASSERT_TRUE(image);
        patch->setCopyType(1);
        static_cast<VXImagePort*>(port("_inputImage"))->setImageValue(KsValue(Ref<KsObject>(image)));
        ASSERT_TRUE(patch->execute(context.get(), 0, KsDictionary())) << c.format->name();
        // Held by a Ref because the output port goes away at the change to copy type 0, and the
        // stream is still needed as the input of the way back.
        Ref<VXStream> stream = VXStructurePortStreamValue(static_cast<VXStructurePort*>(port("_outputStream")));
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->count(), 2048u);
        // Element size counts components, not bytes: it is 4 for both formats, though a float
        // pixel takes 16 bytes.
        EXPECT_EQ(stream->elementSize(), 4u);
        EXPECT_EQ(stream->type(), c.type);
        auto* memory = stream->sourceRepresentation().getIfObject<VXArrayMemObject>();
        ASSERT_TRUE(memory);
        Ref<VXArray> values = memory->array();
        ASSERT_TRUE(values);
        // 64 × 32 pixels give 8192 bytes for RGBA8 and 32768 for float RGBA.
        ASSERT_EQ(values->byteSize(), bytes.size());
        // Compared as bytes, since the pattern read as floats holds NaNs, which never equal
        // themselves. Bytes 56 to 59 are 216, 229, 242 and 255, a NaN on a little-endian machine.
        EXPECT_EQ(std::memcmp(values->array(), bytes.data(), bytes.size()), 0);

        patch->setCopyType(0);
        port("_inputStream")->setValue(KsValue(Ref<KsObject>(stream)));
        setIndex("_outputWidth", 64);
        setIndex("_outputHeight", 32);
        ASSERT_TRUE(patch->execute(context.get(), 0, KsDictionary()));
        // A bare pointer to the port's image, so everything read from it comes before the patch
        // runs again.
        VXImage* back = static_cast<VXImagePort*>(port("_outputImage"))->imageValue();
        ASSERT_TRUE(back);
        VXPixelFormat* format = back->provider()->nativePixelFormat();
        ASSERT_TRUE(format);
        EXPECT_EQ(format->bitsPerBlock(), c.format->bitsPerBlock());
        // Asks for the image's own native format, so the pixels can be compared byte for byte with
        // the source.
        Ref<VXImagePixelBuffer> pixels = back->provider()->createPixelBufferForManager(
            context->imageManager(), format, nullptr, DyRectMake(0, 0, 64, 32), nullptr, nullptr);
        ASSERT_TRUE(pixels);
        EXPECT_EQ(pixels->pixelsWide(), 64u);
        EXPECT_EQ(pixels->pixelsHigh(), 32u);
        // Only the packed part of each row is compared; padding at the end of a buffer row has no
        // defined content.
        const size_t row = c.format->packedBytesPerRowForWidth(64);
        for (size_t y = 0; y < 32; ++y)
            ASSERT_EQ(std::memcmp(static_cast<uint8_t*>(pixels->baseAddress()) + y * pixels->bytesPerRow(),
                                  bytes.data() + y * row, row),
                      0)
                << "row " << y;
        // A width of 0 makes no image and is no failure.
        setIndex("_outputWidth", 0);
        EXPECT_TRUE(patch->execute(context.get(), 0, KsDictionary()));
        // The image of the run before must be gone too, not left standing on the port.
        EXPECT_EQ(static_cast<VXImagePort*>(port("_outputImage"))->imageValue(), nullptr);
    }
}

// An image made into a stream and the stream into an image again keeps its colours, whatever
// colour space the image is in: both images read in one colour space give the same pixels.
TEST_F(OpenCLConverterTest, AnImageThroughAStreamKeepsItsColours) {
    // Neither index is the 7 that numbered uses by default, so these images are not already in the
    // space the copies work in.
    for (int space : {8, 2}) {
        std::vector<uint8_t> bytes;
        Ref<VXImage> image = numbered(VXPixelFormat::pixelFormatRGBA8(), &bytes, VXGetIndexedColorSpace(space), true);
        ASSERT_TRUE(image);
        // Calls the conversion functions directly, without the patch, so a failure here lies below
        // the patch's own code.
        Ref<VXStream> stream = VXImageCreateVXStreamForManager(image.get(), context->imageManager(), nullptr);
        ASSERT_TRUE(stream) << space;
        Ref<VXImage> back = VXImageWithVXStream(stream.get(), nullptr);
        ASSERT_TRUE(back) << space;
        // Both images are read with the same format, rectangle and colour space, so a difference
        // can come only from the trip through the stream.
        auto read = [&](VXImage* i) {
            return context->imageManager()->createPixelBufferFromProvider(
                i->provider(), VXPixelFormat::pixelFormatRGBA8(), nullptr, DyRectMake(0, 0, 64, 32),
                VXGetIndexedColorSpace(2), nullptr);
        };
        Ref<VXImagePixelBuffer> before = read(image.get()), after = read(back.get());
        ASSERT_TRUE(before);
        ASSERT_TRUE(after);
        size_t differing = 0;
        int worst = 0;
        for (size_t y = 0; y < 32; ++y)
            for (size_t x = 0; x < 64 * 4; ++x) {
                // Each buffer is stepped by its own bytesPerRow, as the two may pad their rows
                // differently. The bytes are widened to int so that the difference can be
                // negative.
                const int a = static_cast<const uint8_t*>(before->baseAddress())[y * before->bytesPerRow() + x];
                const int b = static_cast<const uint8_t*>(after->baseAddress())[y * after->bytesPerRow() + x];
                if (a != b) ++differing;
                worst = std::max(worst, std::abs(a - b));
            }
        // A difference of 1 is allowed for rounding to 8 bits: 200 against 201 passes, 200 against
        // 202 fails. The count of differing bytes serves only the message.
        EXPECT_LE(worst, 1) << "colour space " << space << ": " << differing << " of 8192 bytes differ";
    }
}

// The stream an RGBA8 image becomes keeps the image's component order: made an image again, its
// pixels read in one pixel format and colour space are those of the first image (red stays red).
TEST_F(OpenCLConverterTest, AnImageThroughTheConverterBothWaysKeepsItsColours) {
    std::vector<uint8_t> bytes;
    Ref<VXImage> image = numbered(VXPixelFormat::pixelFormatRGBA8(), &bytes, VXGetIndexedColorSpace(7), true);
    ASSERT_TRUE(image);
    patch->setCopyType(1);
    static_cast<VXImagePort*>(port("_inputImage"))->setImageValue(KsValue(Ref<KsObject>(image)));
    ASSERT_TRUE(patch->execute(context.get(), 0, KsDictionary()));
    Ref<VXStream> stream = VXStructurePortStreamValue(static_cast<VXStructurePort*>(port("_outputStream")));
    ASSERT_TRUE(stream);
    patch->setCopyType(0);
    port("_inputStream")->setValue(KsValue(Ref<KsObject>(stream)));
    setIndex("_outputWidth", 64);
    setIndex("_outputHeight", 32);
    ASSERT_TRUE(patch->execute(context.get(), 0, KsDictionary()));
    VXImage* back = static_cast<VXImagePort*>(port("_outputImage"))->imageValue();
    ASSERT_TRUE(back);
    auto read = [&](VXImage* i) {
        return context->imageManager()->createPixelBufferFromProvider(i->provider(), VXPixelFormat::pixelFormatRGBA8(),
                                                                      nullptr, DyRectMake(0, 0, 64, 32),
                                                                      VXGetIndexedColorSpace(2), nullptr);
    };
    Ref<VXImagePixelBuffer> before = read(image.get()), after = read(back);
    ASSERT_TRUE(before);
    ASSERT_TRUE(after);
    // One maximum per component, so that a swapped order is reported by name. In the source, red
    // and blue of the first pixel are 0 and 26, far more than the 1 allowed.
    int worst[4] = {0, 0, 0, 0};
    for (size_t y = 0; y < 32; ++y)
        for (size_t x = 0; x < 64 * 4; ++x) {
            const int a = static_cast<const uint8_t*>(before->baseAddress())[y * before->bytesPerRow() + x];
            const int b = static_cast<const uint8_t*>(after->baseAddress())[y * after->bytesPerRow() + x];
            worst[x % 4] = std::max(worst[x % 4], std::abs(a - b));
        }
    // Indexing the literal with c gives the component's letter for the message.
    for (int c = 0; c < 4; ++c)
        EXPECT_LE(worst[c], 1) << "component "
                               << "RGBA"[c];
}

TEST_F(OpenCLConverterTest, StreamsBecomeThreeDimensionalImagesAndBack) {
    // Eight elements of four floats, one element for each voxel of the 2 × 2 × 2 image below.
    Ref<VXArray> voxels = VXArray::make(8, 4, kVXArrayTypeFloat);
    // Runs from 0 to 7.75 in quarters, which a float holds exactly, so the round trip can be
    // compared bit for bit.
    for (size_t i = 0; i < 32; ++i) voxels->data<float>()[i] = float(i) * 0.25f;
    patch->setCopyType(2);
    port("_inputStream")->setValue(KsValue(Ref<KsObject>(VXStream::makeWithArray(voxels.get(), nullptr))));
    for (const char* key : {"_outputWidth", "_outputHeight", "_outputDepth"}) setIndex(key, 2);
    ASSERT_TRUE(patch->execute(context.get(), 0, KsDictionary()));
    Ref<VXStream> volume = VXStructurePortStreamValue(static_cast<VXStructurePort*>(port("_outputImage3D")));
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->pixelsDeep(), 2u);
    EXPECT_EQ(volume->count(), 8u);
    // The result must be backed by a 3-D image and not by the array passed on; otherwise the way
    // back would test no copy.
    ASSERT_TRUE(volume->sourceRepresentation().getIfObject<VXImage3DMemObject>());

    patch->setCopyType(3);
    port("_inputStream")->setValue(KsValue(Ref<KsObject>(volume)));
    ASSERT_TRUE(patch->execute(context.get(), 0, KsDictionary()));
    Ref<VXStream> flat = VXStructurePortStreamValue(static_cast<VXStructurePort*>(port("_outputStream")));
    ASSERT_TRUE(flat);
    auto* memory = flat->sourceRepresentation().getIfObject<VXArrayMemObject>();
    ASSERT_TRUE(memory);
    Ref<VXArray> values = memory->array();
    ASSERT_TRUE(values);
    // 8 elements × 4 components × 4 bytes = 128. Equal bytes also show that the voxels come back
    // in their first order.
    EXPECT_EQ(std::memcmp(values->array(), voxels->array(), 128), 0);
}

TEST_F(OpenCLConverterTest, ShapesWithoutAnElementLayoutAreRefused) {
    // Half floats: 16-bit components have no element type, so they reach the stream converted by the
    // image manager into a format the stream can type (never halves read as floats).
    std::vector<uint8_t> bytes;
    Ref<VXImage> half = numbered(VXPixelFormat::pixelFormatRGBAh(), &bytes);
    ASSERT_TRUE(half);
    patch->setCopyType(1);
    static_cast<VXImagePort*>(port("_inputImage"))->setImageValue(KsValue(Ref<KsObject>(half)));
    patch->execute(context.get(), 0, KsDictionary());
    auto* floats = ksCast<VXStream>(static_cast<VXStructurePort*>(port("_outputStream"))->structureValue());
    ASSERT_TRUE(floats);
    EXPECT_NE(floats->pixelFormat(), VXPixelFormat::pixelFormatRGBAh());
    // One element per pixel still: the conversion changes the component type, not the number of
    // pixels.
    EXPECT_EQ(floats->count(), 64u * 32u);
    // Elements of 2 components have no pixel format.
    Ref<VXArray> pairs = VXArray::make(4, 2, kVXArrayTypeFloat);
    patch->setCopyType(0);
    port("_inputStream")->setValue(KsValue(Ref<KsObject>(VXStream::makeWithArray(pairs.get(), nullptr))));
    // 2 × 2 matches the 4 elements of the array, so the refusal can't be blamed on a wrong size.
    setIndex("_outputWidth", 2);
    setIndex("_outputHeight", 2);
    EXPECT_FALSE(patch->execute(context.get(), 0, KsDictionary()));
    // A type beyond the table fails every run.
    patch->setCopyType(9);
    EXPECT_FALSE(patch->execute(context.get(), 0, KsDictionary()));
}

// Two converters, image to stream and stream to image, joined and published, with the sizes of the
// second saved; the port keys spelt with the given prefix.
const char* const kWriteChain = R"PY(
import plistlib, sys
path, p = sys.argv[1], sys.argv[2]
root = {"class": "VXPatch", "state": {
    "nodes": [{"class": "VXOpenCLConverter", "key": "flatten", "state": {"copyType": 1}},
              {"class": "VXOpenCLConverter", "key": "shape", "state": {"copyType": 0, "customInputPortStates": {
                  p + "outputWidth": {"value": 64}, p + "outputHeight": {"value": 32}}}}],
    "connections": {"link": {"sourceNode": "flatten", "sourcePort": p + "outputStream",
                             "destinationNode": "shape", "destinationPort": p + "inputStream"}},
    "publishedInputPorts": [{"key": "image", "node": "flatten", "port": p + "inputImage"}],
    "publishedOutputPorts": [{"key": "result", "node": "shape", "port": p + "outputImage"}]}}
with open(path, "wb") as f:
    plistlib.dump({"rootPatch": root}, f, fmt=plistlib.FMT_BINARY)
)PY";

// Files saved before the port keys took their leading underscore load as those saved after; saving
// writes the current keys only.
TEST(OpenCLConverterFiles, PortKeysOfEitherSpellingLoad) {
    vxtest::TempDir dir;
    vxtest::writeFile(dir.str() + "/write.py", kWriteChain);
    for (const char* prefix : {"", "_"}) {
        const std::string path = dir.str() + "/chain" + prefix + ".vxc";
        // The quotes round the prefix matter when it is empty: without them the shell would pass
        // no second argument and the script would fail at sys.argv[2].
        ASSERT_EQ(vxtest::runCommand("python3 " + dir.str() + "/write.py " + path + " '" + prefix + "'"), 0);
        std::optional<KsDictionary> composition = VXCompositionFromFile(path);
        ASSERT_TRUE(composition) << "prefix '" << prefix << "'";
        bool ok = false;
        Ref<VXPatch> root = VXPatchFromComposition(&*composition, &ok);
        ASSERT_TRUE(root);
        EXPECT_TRUE(ok) << "prefix '" << prefix << "'";
        GFNode* flatten = root->nodeForKey("flatten");
        GFNode* shape = root->nodeForKey("shape");
        ASSERT_TRUE(flatten && shape);
        std::vector<GFConnection*> connections = root->connections();
        // A link whose port keys were not recognised would be missing here.
        ASSERT_EQ(connections.size(), 1u) << "prefix '" << prefix << "'";
        // Compares the port objects themselves, so the old spelling must lead to the very ports
        // found under the current keys.
        EXPECT_EQ(connections[0]->sourcePort(), flatten->portForKey("_outputStream"));
        EXPECT_EQ(connections[0]->destinationPort(), shape->portForKey("_inputStream"));
        for (auto [key, value] : {std::pair{"_outputWidth", 64u}, std::pair{"_outputHeight", 32u}})
            EXPECT_EQ(static_cast<VXIndexPort*>(shape->portForKey(key))->indexValue(), value)
                << key << ", prefix '" << prefix << "'";
        // Published keys are names chosen in the file and take no underscore, whichever prefix the
        // port keys have.
        EXPECT_NE(root->portForKey("image"), nullptr);
        EXPECT_NE(root->portForKey("result"), nullptr);

        std::optional<KsDictionary> saved = root->state();
        ASSERT_TRUE(saved);
        const KsDictionary* links = saved->findDict("connections");
        ASSERT_TRUE(links && links->size() == 1);
        // Takes the single entry without relying on the name the connection is saved under.
        const KsDictionary* link = links->begin()->second.getIfDictionary();
        ASSERT_TRUE(link);
        EXPECT_EQ(*link->findString("sourcePort"), "_outputStream");
        EXPECT_EQ(*link->findString("destinationPort"), "_inputStream");
        const KsArray* nodes = saved->findArray("nodes");
        ASSERT_TRUE(nodes);
        for (const KsValue& node : *nodes) {
            const KsDictionary* state = node.getIfDictionary()->findDict("state");
            const KsDictionary* custom = state ? state->findDict("customInputPortStates") : nullptr;
            // The image-to-stream converter was written without input values, so a node may have
            // nothing to check.
            if (!custom) continue;
            // Compares the whole list of keys, so an old spelling saved beside the current one
            // would fail as well.
            EXPECT_EQ(custom->keys(), (std::vector<std::string>{"_outputHeight", "_outputWidth"}));
        }
    }
}

}  // namespace
