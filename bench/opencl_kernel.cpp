// The add kernel over 1,000 floats, one frame at a time: through the kernel patch (its inputs
// unchanged, so only the run and the output come back) against a bare loop that sets the same
// arguments on the same kernel and buffers, enqueues it and reads the result back into host
// memory, which is what the patch delivers to its output port.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "patches/programmable/VXOpenCL.h"
#include "runtime/VXArray.h"
#include "runtime/VXContext.h"
#include "runtime/VXObjectPorts.h"
#include "streams/VXCLContext.h"
#include "streams/VXStream.h"

namespace {

constexpr size_t kCount = 1000;
const char* const kAdd =
    "__kernel void add(__global const float *a, __global const float *b, __global float *c)\n"
    "{\n    int i = get_global_id(0);\n    c[i] = a[i] + b[i];\n}\n";

Ref<VXStream> ramp(float scale) {
    Ref<VXArray> array = VXArray::make(kCount, 1, kVXArrayTypeFloat);
    float* data = static_cast<float*>(array->array());
    for (size_t i = 0; i < kCount; ++i) data[i] = float(i) * scale;
    return VXStream::makeWithArray(array.get(), nullptr);
}

struct Rig {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXContext> context = makeRef<VXContext>();
    Ref<VXOpenCL> patch = GFNode::make<VXOpenCL>();
    bool ready = false;
    Rig() {
        patch->setSource(kAdd, "sourceCode");
        root->addSubpatch(patch.get());
        if (!patch->hasKernel() || !context->startRenderingPatch(root.get(), nullptr)) return;
        ksCast<VXStructurePort>(patch->portForKey("a"))->setStructureValue(KsValue(Ref<KsObject>(ramp(1))));
        ksCast<VXStructurePort>(patch->portForKey("b"))->setStructureValue(KsValue(Ref<KsObject>(ramp(2))));
        ready = patch->execute(context.get(), 0, KsDictionary());
        // What the engine does after a frame: the inputs count as seen.
        for (const char* key : {"a", "b"}) ksCast<VXPort>(patch->portForKey(key))->_setUpdated(false);
    }
    ~Rig() {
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
    cl_kernel kernel = program ? clCreateKernel(program, "add", &status) : nullptr;
    if (!kernel) return state.SkipWithError("the add kernel does not build");
    std::vector<float> a(kCount), b(kCount), c(kCount);
    for (size_t i = 0; i < kCount; ++i) {
        a[i] = float(i);
        b[i] = float(i) * 2;
    }
    cl_mem ma = clCreateBuffer(cl->context(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, kCount * 4, a.data(), nullptr);
    cl_mem mb = clCreateBuffer(cl->context(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, kCount * 4, b.data(), nullptr);
    cl_mem mc = clCreateBuffer(cl->context(), CL_MEM_WRITE_ONLY, kCount * 4, nullptr, nullptr);
    cl_command_queue queue = cl->commandQueue();
    size_t workGroup = 0;
    clGetKernelWorkGroupInfo(kernel, cl->device(), CL_KERNEL_WORK_GROUP_SIZE, sizeof workGroup, &workGroup, nullptr);
    VXOpenCL::WorkSizes sizes = VXOpenCL::computeWorkSizes(kCount, VXOpenCL::kUnset, VXOpenCL::kUnset, VXOpenCL::kUnset,
                                                           true, {}, {}, workGroup);
    const size_t global = sizes.global[0], local = sizes.local[0];
    for (auto _ : state) {
        clSetKernelArg(kernel, 0, sizeof(cl_mem), &ma);
        clSetKernelArg(kernel, 1, sizeof(cl_mem), &mb);
        clSetKernelArg(kernel, 2, sizeof(cl_mem), &mc);
        clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, &local, 0, nullptr, nullptr);
        clEnqueueReadBuffer(queue, mc, CL_TRUE, 0, kCount * 4, c.data(), 0, nullptr, nullptr);
        benchmark::DoNotOptimize(c.data());
    }
    clReleaseMemObject(ma);
    clReleaseMemObject(mb);
    clReleaseMemObject(mc);
    clReleaseKernel(kernel);
    clReleaseProgram(program);
}

}  // namespace

BENCHMARK(BM_KernelPatchFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareEnqueueLoop)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("add kernel frame through the patch / bare enqueue and read", "BM_KernelPatchFrame",
                        "BM_BareEnqueueLoop");
    benchmark::Shutdown();
    return 0;
}
