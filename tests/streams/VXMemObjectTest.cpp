// OpenCL memory objects on PoCL: flags by backing, host memory used in place and pinned, the
// update protocol, read-backs kept until the next update, views that leave the viewed object
// alone, and 2-D and 3-D images read back row by row.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "platform/Ks/core/KsException.h"
#include "runtime/VXArray.h"
#include "streams/VXCLContext.h"
#include "streams/VXMemObject.h"
#include "tests/streams/CLTestSupport.h"
#include "tests/support/Exceptions.h"

namespace {

// The reason of what `f` raises, without the receiver and selector in front.
std::string bareReasonOf(const std::function<void()>& f) {
    // The text is cut after the first "]: ", which is three characters long: in "[A b]: Bad" it is
    // found at 4 and the rest starts at 7. A reason without that mark is returned whole.
    std::string reason = vxtest::reasonOf(f);
    size_t colon = reason.find("]: ");
    return colon == std::string::npos ? reason : reason.substr(colon + 3);
}

// Fills every component, not every element, with consecutive values: 8 elements of 4 from 0.5 run
// up to 31.5. No update bracket is opened, so the array does not count as completely written yet.
Ref<VXArray> floats(size_t count, uint32_t elementSize, float first = 0) {
    Ref<VXArray> a = VXArray::make(count, elementSize, kVXArrayTypeFloat);
    std::iota(a->data<float>(), a->data<float>() + count * elementSize, first);
    return a;
}

// The fixture needs no TearDown: the raw context is released once the wrapper has its own
// reference, and that one goes with `cl`.
class MemObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        VX_ASSERT_CL_DEVICES(cpus);
        cl_context raw = vxtest::contextOn({cpus[0]});
        cl = VXCLContext::makeWithContext(raw, nullptr);
        clReleaseContext(raw);
        ASSERT_TRUE(cl);
    }
    // Writes `values` into the object's buffer inside an update bracket, as a kernel would.
    void write(VXArrayMemObject* m, const std::vector<float>& values) {
        ASSERT_TRUE(m->beginUpdateStream());
        // The write is blocking, so the values have arrived before the bracket closes and the
        // vector may be a temporary. Its size is not compared with the object's; callers pass
        // exactly as many floats as the object holds.
        ASSERT_EQ(clEnqueueWriteBuffer(cl->commandQueue(), m->stream(), CL_TRUE, 0, values.size() * sizeof(float),
                                       values.data(), 0, nullptr, nullptr),
                  CL_SUCCESS);
        m->endUpdateStream();
    }
    std::vector<cl_device_id> cpus;
    Ref<VXCLContext> cl;
};

TEST_F(MemObjectTest, FlagsFollowTheBackingAndItsStatus) {
    Ref<VXArray> complete = floats(10, 1);
    // The empty bracket changes no values, only the status. A finished array can be handed to
    // OpenCL read-only, while the one without a bracket is still to be written and gets read-write
    // access.
    complete->beginUpdateArray();
    complete->endUpdateArray();
    Ref<VXArray> unfinished = floats(10, 1);
    struct Case {
        VXArray* array;
        uint64_t flags;
    } cases[] = {
        {complete.get(), CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR},
        {unfinished.get(), CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR},
    };
    for (const Case& c : cases) {
        Ref<VXArrayMemObject> m = VXArrayMemObject::makeWithArray(cl.get(), c.array, nullptr);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->flags(), c.flags);
        EXPECT_EQ(m->backingKind(), VXMemObjectBacking::HostArray);
        EXPECT_EQ(m->count(), 10u);
        EXPECT_EQ(m->byteSize(), 40u);
        // The host memory is used in place: the read answers the array itself.
        EXPECT_EQ(m->array().get(), c.array);
    }
    EXPECT_EQ(VXArrayMemObject::makeWithContext(cl.get(), 4, 2, kVXArrayTypeSInt16, nullptr)->flags(),
              uint64_t(CL_MEM_READ_WRITE));
    // An image without a backing array is read-only by default, unlike the plain buffer above.
    EXPECT_EQ(VXImage3DMemObject::makeWithContext(cl.get(), 2, 2, 2, 4, kVXArrayTypeFloat, nullptr)->flags(),
              uint64_t(CL_MEM_READ_ONLY));
}

TEST_F(MemObjectTest, HostMemoryStaysPinnedWhileAnObjectUsesIt) {
    Ref<VXArray> array = floats(16, 1);
    {
        Ref<VXArrayMemObject> m = VXArrayMemObject::makeWithArray(cl.get(), array.get(), nullptr);
        ASSERT_TRUE(m);
        EXPECT_TRUE(array->isPinned());
        // OpenCL works on the array's own address, so a resize that could move the storage is
        // refused, and the count stays 16.
        EXPECT_FALSE(array->setCount(1000));
        EXPECT_EQ(array->count(), 16u);
        // A refused block stays the caller's.
        void* block = std::calloc(16, sizeof(float));
        // The exception comes before the array takes the block over, which is why the test still
        // has to free it.
        EXPECT_EQ(bareReasonOf([&] { array->setArray(block); }), "Inconsistent state");
        std::free(block);
        // What OpenCL reads is what the array holds.
        float third = 0;
        // Byte offset 8 is the third float, and the array counts up from 0, hence 2.
        ASSERT_EQ(clEnqueueReadBuffer(cl->commandQueue(), m->stream(), CL_TRUE, 8, 4, &third, 0, nullptr, nullptr),
                  CL_SUCCESS);
        EXPECT_EQ(third, 2.0f);
    }
    EXPECT_FALSE(array->isPinned());
    EXPECT_TRUE(array->setCount(1000));
}

TEST_F(MemObjectTest, HostMemoryOutlivesTheObjectUntilOpenCLLetsGo) {
    // OpenCL still holds the memory object (as a command in flight would) when ours goes away: the
    // array it reads in place stays alive and pinned until OpenCL destroys the object.
    Ref<VXArray> array = floats(16, 1);
    VXArray* raw = array.get();
    cl_mem held = nullptr;
    {
        Ref<VXArrayMemObject> m = VXArrayMemObject::makeWithArray(cl.get(), array.get(), nullptr);
        ASSERT_TRUE(m);
        held = m->stream();
        // This extra reference keeps the OpenCL object alive after the wrapper has dropped its own
        // at the end of the block.
        clRetainMemObject(held);
    }
    // Counted after the wrapper is gone, so it includes the reference kept on behalf of the OpenCL
    // object. That is the one expected to disappear below.
    const uint32_t whileHeld = raw->retainCount();
    EXPECT_TRUE(raw->isPinned());
    float third = 0;
    ASSERT_EQ(clEnqueueReadBuffer(cl->commandQueue(), held, CL_TRUE, 8, 4, &third, 0, nullptr, nullptr), CL_SUCCESS);
    EXPECT_EQ(third, 2.0f);
    clReleaseMemObject(held);
    // OpenCL destroys a memory object only after the commands using it have finished, so the queue
    // is drained before the counts are checked.
    clFinish(cl->commandQueue());
    EXPECT_EQ(raw->retainCount(), whileHeld - 1);
    EXPECT_FALSE(raw->isPinned());
}

TEST_F(MemObjectTest, AWrittenObjectIsReadBackOnceUntilTheNextUpdate) {
    Ref<VXArrayMemObject> m = VXArrayMemObject::makeWithContext(cl.get(), 3, 2, kVXArrayTypeFloat, nullptr);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status(), kVXMemObjectNeverWritten);
    write(m.get(), {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(m->status(), kVXMemObjectUpdated);
    Ref<VXArray> first = m->array();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->count(), 3u);
    EXPECT_EQ(first->elementSize(), 2u);
    EXPECT_EQ(std::vector<float>(first->data<float>(), first->data<float>() + 6),
              (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // The first read left its copy as the object's backing, and a second read returns that same
    // array without another transfer.
    EXPECT_EQ(m->array(), first);
    // The next writer makes the copy stale: it is dropped, and the next read sees the new values.
    write(m.get(), {6, 5, 4, 3, 2, 1});
    EXPECT_EQ(m->backing(), nullptr);
    Ref<VXArray> second = m->array();
    ASSERT_TRUE(second);
    // `first` still holds the old copy, so its address cannot be reused and the two pointers
    // differ only if a new array was made.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->data<float>()[0], 6.0f);
}

TEST_F(MemObjectTest, TheUpdateProtocolRefusesMisuse) {
    Ref<VXArrayMemObject> a = VXArrayMemObject::makeWithContext(cl.get(), 4, 1, kVXArrayTypeFloat, nullptr);
    Ref<VXArrayMemObject> b = VXArrayMemObject::makeWithContext(cl.get(), 4, 1, kVXArrayTypeFloat, nullptr);
    ASSERT_TRUE(a && b);
    // Identifiers are handed out in sequence, so this relies on nothing else being created between
    // the two objects.
    EXPECT_EQ(b->identifier(), a->identifier() + 1);
    EXPECT_EQ(bareReasonOf([&] { a->endUpdateStream(); }), "Inconsistent state");
    ASSERT_TRUE(a->beginUpdateStream());
    // A second begin is refused with false, whereas an end without a begin and a read inside an
    // open bracket raise.
    EXPECT_FALSE(a->beginUpdateStream());
    EXPECT_EQ(bareReasonOf([&] { a->array(); }), "Inconsistent state");
    a->endUpdateStream();
    // Passes if either acquire is refused; when the first one is, the second is not tried.
    EXPECT_FALSE(a->acquireGLObject() && a->acquireGLObject());
    // Each shape breaks one half of the rule: three floats have the wrong component count, four
    // integers the wrong type.
    for (auto shape : {std::pair{3u, kVXArrayTypeFloat}, std::pair{4u, kVXArrayTypeSInt32}})
        EXPECT_EQ(bareReasonOf([&] {
                      VXImage3DMemObject::makeWithContext(cl.get(), 2, 2, 2, shape.first, shape.second, nullptr);
                  }),
                  "3D images only supports 4 float component per pixel pixel formats.");
    EXPECT_EQ(bareReasonOf([&] { VXImage2DMemObject::makeWithImageBuffer(cl.get(), nullptr, nullptr); }),
              "image2D must have a non zero pixel format");
}

TEST_F(MemObjectTest, AViewCutsTheSameMemoryAndLeavesTheObjectAlone) {
    Ref<VXArrayMemObject> m = VXArrayMemObject::makeWithContext(cl.get(), 10, 4, kVXArrayTypeFloat, nullptr);
    ASSERT_TRUE(m);
    std::vector<float> values(40);
    std::iota(values.begin(), values.end(), 0.0f);
    write(m.get(), values);
    struct Case {
        uint32_t size;
        // The count is the number of whole elements that fit in 40 floats: size 3 gives 13, and
        // the one float left over is not part of the view.
        uint64_t count;
    } cases[] = {{1, 40}, {3, 13}, {4, 10}};
    for (const Case& c : cases) {
        Ref<VXArrayMemObject> view = VXArrayMemObject::makeViewWithElementSize(m.get(), c.size);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->elementSize(), c.size);
        EXPECT_EQ(view->count(), c.count);
        EXPECT_EQ(view->stream(), m->stream());
        EXPECT_EQ(view->status(), kVXMemObjectUpdated);
        Ref<VXArray> read = view->array();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->elementSize(), c.size);
        // Each float equals its index, so the last one shows that the view was read to its end:
        // for size 3 it is index 38 with value 38.
        EXPECT_EQ(read->data<float>()[c.count * c.size - 1], float(c.count * c.size - 1));
    }
    EXPECT_EQ(m->count(), 10u);
    EXPECT_EQ(m->elementSize(), 4u);
}

TEST_F(MemObjectTest, AHostArrayViewSharesStorageAndPinsTheArray) {
    Ref<VXArray> array = floats(5, 3);
    array->beginUpdateArray();
    array->endUpdateArray();
    {
        // The array holds 15 floats. Seven pairs need 14 and fit; eight pairs need 16, so that
        // view is refused with null.
        Ref<VXArray> view = VXArray::makeViewOfArray(array.get(), 7, 2);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->array(), array->array());
        EXPECT_EQ(view->status(), kVXArrayUpdated);
        EXPECT_TRUE(array->isPinned());
        EXPECT_EQ(array->elementSize(), 3u);
        EXPECT_FALSE(VXArray::makeViewOfArray(array.get(), 8, 2));
    }
    // The pin belongs to the view and ends with it.
    EXPECT_FALSE(array->isPinned());
}

TEST_F(MemObjectTest, ImagesReadBackRowByRow) {
    // A 2-D image of 5 × 3 RGBA8 pixels, read into a pixel buffer whose rows are padded.
    VXPixelFormat* rgba = VXPixelFormat::pixelFormatRGBA8();
    Ref<VXImage2DMemObject> image = VXImage2DMemObject::makeWithContext(cl.get(), rgba, 5, 3, nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->byteSize(), 60u);
    std::vector<uint8_t> pixels(60);
    std::iota(pixels.begin(), pixels.end(), uint8_t(1));
    ASSERT_TRUE(image->beginUpdateStream());
    // A 2-D image still takes three coordinates, with depth origin 0 and depth 1. The source rows
    // are tightly packed, 5 pixels of 4 bytes, hence the pitch of 20.
    const size_t origin[3] = {0, 0, 0}, region[3] = {5, 3, 1};
    ASSERT_EQ(clEnqueueWriteImage(cl->commandQueue(), image->stream(), CL_TRUE, origin, region, 20, 0, pixels.data(), 0,
                                  nullptr, nullptr),
              CL_SUCCESS);
    image->endUpdateStream();
    Ref<VXImageBuffer> buffer = image->imageBuffer();
    auto* read = dynamic_cast<VXImagePixelBuffer*>(buffer.get());
    ASSERT_TRUE(read);
    // Padding is required here, since with tight rows a single copy of all 60 bytes would pass the
    // row checks as well.
    ASSERT_GT(read->bytesPerRow(), 20u);
    for (uint64_t row = 0; row < 3; ++row)
        EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(read->baseAddress()) + row * read->bytesPerRow(),
                              pixels.data() + row * 20, 20),
                  0)
            << "row " << row;
    EXPECT_EQ(image->imageBuffer(), buffer);

    // A 3-D image over a host array answers the same values.
    Ref<VXArray> voxels = floats(8, 4, 0.5f);
    Ref<VXImage3DMemObject> volume =
        VXImage3DMemObject::makeWithArray(cl.get(), voxels.get(), 2, 2, 2, 4, kVXArrayTypeFloat, nullptr);
    ASSERT_TRUE(volume);
    // The voxels never went through an update bracket, yet the flags are read-only: for a 3-D
    // image the array's status does not matter here.
    EXPECT_EQ(volume->flags(), uint64_t(CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR));
    std::vector<float> back(32);
    const size_t cube[3] = {2, 2, 2};
    // Zero for both pitches means tightly packed rows and slices, so the 8 voxels of 4 floats fill
    // the 128 bytes compared below.
    ASSERT_EQ(clEnqueueReadImage(cl->commandQueue(), volume->stream(), CL_TRUE, origin, cube, 0, 0, back.data(), 0,
                                 nullptr, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(std::memcmp(back.data(), voxels->array(), 128), 0);
}

}  // namespace
