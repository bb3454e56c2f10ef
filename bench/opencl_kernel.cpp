// The add kernel over 1,000 floats, one frame at a time: through the kernel patch (its inputs
// unchanged, so only the run and the output come back) against a bare loop that sets the same
// arguments on the same kernel and buffers, enqueues it and reads the result back into host
// memory, which is what the patch delivers to its output port. Then an invert kernel over a
// 1920 × 1080 RGBA image in a graphics context, per frame with the input unchanged and the output
// waited for, against the same kernel on two bare OpenCL images.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImagePort.h"
#include "image/VXPixelFormat.h"
#include "patches/programmable/VXOpenCL.h"
#include "render/VXGraphicsContext.h"
#include "runtime/VXArray.h"
#include "runtime/VXContext.h"
#include "runtime/VXObjectPorts.h"
#include "streams/VXCLContext.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"

namespace {

// Compares running an OpenCL kernel through a patch with enqueuing the same kernel source
// directly, once for float buffers and once for images. Two rigs set up the patch side: they
// compile the source, start rendering, fill the inputs and run one frame, and set ready only if
// that frame succeeds. The benchmarks skip with an error when a step of their setup fails. The
// bare loops take their work sizes from VXOpenCL::computeWorkSizes, so both sides share one sizing
// rule. The buffer loops finish with the result in host memory, the image loops with clFinish.
constexpr size_t kCount = 1000;
const char* const kAdd =
    "__kernel void add(__global const float *a, __global const float *b, __global float *c)\n"
    "{\n    int i = get_global_id(0);\n    c[i] = a[i] + b[i];\n}\n";

// The rig uses scales 1 and 2, so the kernel's output at index i is 3i: 10 + 20 = 30 at index 10.
Ref<VXStream> ramp(float scale) {
    Ref<VXArray> array = VXArray::make(kCount, 1, kVXArrayTypeFloat);
    float* data = static_cast<float*>(array->array());
    for (size_t i = 0; i < kCount; ++i) data[i] = float(i) * scale;
    return VXStream::makeWithArray(array.get(), nullptr);
}

// Holds a started patch for the add kernel. The constructor may return early, leaving ready false,
// so users must test ready before executing.
struct Rig {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXContext> context = makeRef<VXContext>();
    Ref<VXOpenCL> patch = GFNode::make<VXOpenCL>();
    bool ready = false;
    Rig() {
        // The source is set first because the port keys used below, "a" and "b", are the kernel's
        // argument names; they are looked up only once hasKernel has confirmed a kernel.
        patch->setSource(kAdd, "sourceCode");
        root->addSubpatch(patch.get());
        if (!patch->hasKernel() || !context->startRenderingPatch(root.get(), nullptr)) return;
        ksCast<VXStructurePort>(patch->portForKey("a"))->setStructureValue(KsValue(Ref<KsObject>(ramp(1))));
        ksCast<VXStructurePort>(patch->portForKey("b"))->setStructureValue(KsValue(Ref<KsObject>(ramp(2))));
        // This first run happens outside the timing loop, so work needed only for new inputs is
        // not measured there.
        ready = patch->execute(context.get(), 0, KsDictionary());
        // What the engine does after a frame: the inputs count as seen.
        for (const char* key : {"a", "b"}) ksCast<VXPort>(patch->portForKey(key))->_setUpdated(false);
    }
    ~Rig() {
        // Rendering may never have started if the constructor returned early. The destructor body
        // runs before the members are released, so the context and patches are still alive here.
        if (root->isRendering()) context->stopRenderingPatch(root.get());
    }
};

void BM_KernelPatchFrame(benchmark::State& state) {
    Rig rig;
    if (!rig.ready) return state.SkipWithError("the add kernel does not run");
    double t = 0;
    for (auto _ : state) {
        bool ok = rig.patch->execute(rig.context.get(), t += 1, KsDictionary());
        benchmark::DoNotOptimize(ok);
    }
}

void BM_BareEnqueueLoop(benchmark::State& state) {
    VXCLContext* cl = VXOpenCLKernelContext();
    if (!cl) return state.SkipWithError("no OpenCL platform");
    std::optional<std::string> error;
    cl_program program = cl->newProgramWithSource(kAdd, &error);
    cl_int status = CL_SUCCESS;
    // A failed build leaves program null, and then clCreateKernel is not called; either failure
    // ends in the skip below.
    cl_kernel kernel = program ? clCreateKernel(program, "add", &status) : nullptr;
    if (!kernel) return state.SkipWithError("the add kernel does not build");
    std::vector<float> a(kCount), b(kCount), c(kCount);
    for (size_t i = 0; i < kCount; ++i) {
        // The same values as ramp(1) and ramp(2) give the patch.
        a[i] = float(i);
        b[i] = float(i) * 2;
    }
    // CL_MEM_COPY_HOST_PTR copies the vector when the buffer is created, so the loop uploads
    // nothing. The size is 1000 floats of 4 bytes, 4000 bytes.
    cl_mem ma = clCreateBuffer(cl->context(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, kCount * 4, a.data(), nullptr);
    cl_mem mb = clCreateBuffer(cl->context(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, kCount * 4, b.data(), nullptr);
    cl_mem mc = clCreateBuffer(cl->context(), CL_MEM_WRITE_ONLY, kCount * 4, nullptr, nullptr);
    cl_command_queue queue = cl->commandQueue();
    size_t workGroup = 0;
    // The largest work group this kernel can use on this device, which computeWorkSizes takes into
    // account when choosing the local size.
    clGetKernelWorkGroupInfo(kernel, cl->device(), CL_KERNEL_WORK_GROUP_SIZE, sizeof workGroup, &workGroup, nullptr);
    VXOpenCL::WorkSizes sizes = VXOpenCL::computeWorkSizes(kCount, VXOpenCL::kUnset, VXOpenCL::kUnset, VXOpenCL::kUnset,
                                                           true, {}, {}, workGroup);
    // Only the first dimension is used, matching the 1 passed to clEnqueueNDRangeKernel.
    const size_t global = sizes.global[0], local = sizes.local[0];
    for (auto _ : state) {
        clSetKernelArg(kernel, 0, sizeof(cl_mem), &ma);
        clSetKernelArg(kernel, 1, sizeof(cl_mem), &mb);
        clSetKernelArg(kernel, 2, sizeof(cl_mem), &mc);
        clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, &local, 0, nullptr, nullptr);
        // CL_TRUE makes the read block until c holds the data, so each iteration includes the
        // kernel run and the transfer back.
        clEnqueueReadBuffer(queue, mc, CL_TRUE, 0, kCount * 4, c.data(), 0, nullptr, nullptr);
        benchmark::DoNotOptimize(c.data());
    }
    clReleaseMemObject(ma);
    clReleaseMemObject(mb);
    clReleaseMemObject(mc);
    clReleaseKernel(kernel);
    clReleaseProgram(program);
}

constexpr size_t kWidth = 1920, kHeight = 1080;
// Unnormalized coordinates with nearest filtering read exactly the pixel at the work item's
// position. Red, green and blue are inverted and alpha is kept: a byte of 51 reads as 0.2 and is
// written as 0.8, or 204.
const char* const kInvert =
    "__kernel void invert(__read_only image2d_t inputImage, __write_only image2d_t result)\n"
    "{\n"
    "    const sampler_t s = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;\n"
    "    int2 p = (int2)(get_global_id(0), get_global_id(1));\n"
    "    float4 c = read_imagef(inputImage, s, p);\n"
    "    write_imagef(result, p, (float4)(1.0f - c.x, 1.0f - c.y, 1.0f - c.z, c.w));\n"
    "}\n";

std::vector<uint8_t> imageBytes() {
    std::vector<uint8_t> bytes(kWidth * kHeight * 4);
    // Wraps at 256: byte 36 is 252 and byte 37 is 3.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    return bytes;
}

// The image counterpart of Rig. Here the OpenCL context comes from the graphics context's stream
// manager, and cl is a plain pointer that does not own it, so it should not be used after the rig
// is gone.
struct ImageRig {
    Ref<VXGraphicsContext> graphics = VXGraphicsContext::makeWithOptions(nullptr);
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXOpenCL> patch = GFNode::make<VXOpenCL>();
    VXCLContext* cl = nullptr;
    bool ready = false;
    ImageRig() {
        // No graphics context, or a stream manager of another class, gives a null manager; cl then
        // stays null and ready false.
        auto* manager = graphics ? dynamic_cast<VXStreamManager*>(graphics->streamManager()) : nullptr;
        cl = manager ? manager->openCLContext() : nullptr;
        if (!cl) return;
        patch->setSource(kInvert, "sourceCode");
        root->addSubpatch(patch.get());
        if (!graphics->startRenderingPatch(root.get(), nullptr)) return;
        Ref<VXImagePixelBuffer> pixels =
            VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatRGBA8(), kWidth, kHeight, nullptr);
        if (!pixels || !pixels->beginUpdatePixels(false, VXGetIndexedColorSpace(8))) return;
        std::vector<uint8_t> bytes = imageBytes();
        // Copied row by row because the buffer's rows may be longer than the 7680 bytes of pixels
        // in each (1920 x 4).
        for (size_t y = 0; y < kHeight; ++y)
            std::memcpy(static_cast<uint8_t*>(pixels->baseAddress()) + y * pixels->bytesPerRow(),
                        bytes.data() + y * kWidth * 4, kWidth * 4);
        pixels->endUpdatePixels();
        auto* input = ksCast<VXImagePort>(patch->portForKey("inputImage"));
        input->setImageValue(KsValue(Ref<KsObject>(VXImage::makeWithImageBuffer(pixels.get(), nullptr))));
        ready = frame();
        // Cleared after the first frame, so the timed frames find the input unchanged.
        input->_setUpdated(false);
    }
    // One frame, waited for.
    bool frame() {
        // Needs a non-null cl, which holds for callers that have checked ready. Without the
        // clFinish, the time could leave out kernel work still waiting in the queue.
        bool ok = patch->execute(graphics.get(), 0, KsDictionary());
        clFinish(cl->commandQueue());
        return ok;
    }
    ~ImageRig() {
        if (graphics && root->isRendering()) graphics->stopRenderingPatch(root.get());
    }
};

void BM_ImageKernelPatchFrame(benchmark::State& state) {
    ImageRig rig;
    if (!rig.ready) return state.SkipWithError("the invert kernel does not run on images");
    for (auto _ : state) {
        bool ok = rig.frame();
        benchmark::DoNotOptimize(ok);
    }
}

void BM_BareImageEnqueueLoop(benchmark::State& state) {
    ImageRig rig;  // the same context, thread and device as the patch
    if (!rig.ready) return state.SkipWithError("the invert kernel does not run on images");
    VXCLContext* cl = rig.cl;
    std::optional<std::string> error;
    cl_program program = cl->newProgramWithSource(kInvert, &error);
    cl_int status = CL_SUCCESS;
    cl_kernel kernel = program ? clCreateKernel(program, "invert", &status) : nullptr;
    if (!kernel) return state.SkipWithError("the invert kernel does not build");
    std::vector<uint8_t> bytes = imageBytes();
    // Four normalized 8-bit channels, the layout of the RGBA8 pixel buffer in the rig, so the
    // kernel reads the same values on both sides.
    const cl_image_format format{CL_RGBA, CL_UNORM_INT8};
    // Zeroing the descriptor leaves the row pitch at 0, which tells OpenCL that the host rows are
    // tightly packed, as imageBytes makes them. A pitch of 0 is also required for the output
    // image, which has no host data.
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = kWidth;
    desc.image_height = kHeight;
    cl_mem in =
        clCreateImage(cl->context(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, &format, &desc, bytes.data(), nullptr);
    cl_mem out = clCreateImage(cl->context(), CL_MEM_WRITE_ONLY, &format, &desc, nullptr, nullptr);
    cl_command_queue queue = cl->commandQueue();
    size_t workGroup = 0;
    clGetKernelWorkGroupInfo(kernel, cl->device(), CL_KERNEL_WORK_GROUP_SIZE, sizeof workGroup, &workGroup, nullptr);
    // Width and height take the place of the single count used for the buffers, giving a
    // two-dimensional range.
    VXOpenCL::WorkSizes sizes =
        VXOpenCL::computeWorkSizes(VXOpenCL::kUnset, kWidth, kHeight, VXOpenCL::kUnset, true, {}, {}, workGroup);
    const size_t global[2] = {sizes.global[0], sizes.global[1]}, local[2] = {sizes.local[0], sizes.local[1]};
    for (auto _ : state) {
        clSetKernelArg(kernel, 0, sizeof(cl_mem), &in);
        clSetKernelArg(kernel, 1, sizeof(cl_mem), &out);
        clEnqueueNDRangeKernel(queue, kernel, 2, nullptr, global, local, 0, nullptr, nullptr);
        clFinish(queue);
    }
    // Released while rig, declared first in this function, still keeps the context alive.
    clReleaseMemObject(in);
    clReleaseMemObject(out);
    clReleaseKernel(kernel);
    clReleaseProgram(program);
}

}  // namespace

BENCHMARK(BM_KernelPatchFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareEnqueueLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageKernelPatchFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareImageEnqueueLoop)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the registered functions; each pair uses the same time unit.
    reporter.printRatio("add kernel frame through the patch / bare enqueue and read", "BM_KernelPatchFrame",
                        "BM_BareEnqueueLoop", " (goal <= 1.05)");
    reporter.printRatio("1920x1080 invert kernel frame through the patch / bare images", "BM_ImageKernelPatchFrame",
                        "BM_BareImageEnqueueLoop");
    benchmark::Shutdown();
    return 0;
}
