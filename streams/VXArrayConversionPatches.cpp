/*
 * Converts arrays with small OpenCL kernels: any supported element type to float, float arrays to
 * another element size or count, and float back to a supported type. Each conversion is a patch
 * whose execute finds the current conversion manager, views the input stream as a memory object,
 * creates the output, runs a kernel through runKernel and publishes the result on its output port.
 * A false return from execute means nothing was published. VXRegisterArrayConversionCompositions
 * wraps each patch in a composition of its own and registers it under a fixed identifier.
 */
#include <mutex>
#include <string>

#include "graph/GFLog.h"
#include "render/VXProcessor.h"
#include "runtime/VXComposition.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXScalarPorts.h"
#include "streams/VXArrayConversionPrivate.h"
#include "streams/VXCLContext.h"
#include "streams/VXMemObject.h"
#include "streams/VXOpenCLPrivate.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"
#include "streams/VXStreamProvider_VXMemObject.h"

namespace {

// The OpenCL spelling of an element type.
const char* clTypeName(int32_t type) {
    // Null marks a type the kernels cannot handle. The patches test for it before building a
    // source, because the source builders make a std::string from the result and that must not be
    // null. Booleans are held as one byte each.
    switch (type) {
        case kVXArrayTypeBoolean: return "uchar";
        case kVXArrayTypeUInt8: return "uchar";
        case kVXArrayTypeSInt8: return "char";
        case kVXArrayTypeUInt16: return "ushort";
        case kVXArrayTypeSInt16: return "short";
        case kVXArrayTypeUInt32: return "uint";
        case kVXArrayTypeSInt32: return "int";
        case kVXArrayTypeUInt64: return "ulong";
        case kVXArrayTypeSInt64: return "long";
        case kVXArrayTypeFloat: return "float";
        case kVXArrayTypeDouble: return "double";
        default: return nullptr;
    }
}

// Kernels that name double need this extension switched on in OpenCL 1.x; other types compile
// without it, so devices lacking double support can still run them.
std::string doublePragma(int32_t type) {
    return type == kVXArrayTypeDouble ? "#pragma OPENCL EXTENSION cl_khr_fp64 : enable\n" : "";
}

// Booleans become exactly 1.0 or 0.0, so a stored byte of 255 gives 1.0 and not 255.0. Other types
// use a plain cast, which rounds large integers: 16777217 becomes 16777216.0.
std::string toFloatSource(int32_t type) {
    std::string t = clTypeName(type);
    std::string value = type == kVXArrayTypeBoolean ? "(in[i] != 0 ? 1.0f : 0.0f)" : "(float)in[i]";
    return doublePragma(type) + "__kernel void convert(__global const " + t +
           "* in, __global float* out, uint n) {\n"
           "    size_t i = get_global_id(0);\n"
           "    if (i < n) out[i] = " +
           value + ";\n}\n";
}

// Integer targets use the saturating conversion, which drops the fraction and clamps to the range
// of the type. For uchar, 3.7 gives 3, 300.0 gives 255 and -5.0 gives 0, where a plain cast would
// be undefined out of range. A boolean is 1 for any value other than zero.
std::string fromFloatSource(int32_t type) {
    std::string t = clTypeName(type);
    std::string value;
    if (type == kVXArrayTypeBoolean)
        value = "(uchar)(in[i] != 0.0f)";
    else if (type == kVXArrayTypeFloat || type == kVXArrayTypeDouble)
        value = "(" + t + ")in[i]";
    else
        value = "convert_" + t + "_sat(in[i])";
    return doublePragma(type) + "__kernel void convert(__global const float* in, __global " + t +
           "* out, uint n) {\n"
           "    size_t i = get_global_id(0);\n"
           "    if (i < n) out[i] = " +
           value + ";\n}\n";
}

// Each work item k writes one output component, and components without a source become 0. With
// perElement, elements keep their place: going from size 3 to 4, k = 4 is i = 1, j = 0 and reads
// in[3], while k = 3 is j = 3, beyond the input element, and gives 0. Without it the components
// are copied as one flat run, so six single floats fill two elements of three, with k = 4 reading
// in[4].
const char* const kResizeSource =
    "__kernel void convert(__global const float* in, __global float* out, uint n, uint inCount, uint inSize,\n"
    "                      uint outSize, uint perElement) {\n"
    "    size_t k = get_global_id(0);\n"
    "    if (k >= n) return;\n"
    "    size_t i = k / outSize, j = k % outSize;\n"
    "    float v = 0.0f;\n"
    "    if (perElement) { if (i < inCount && j < inSize) v = in[i * inSize + j]; }\n"
    "    else if (k < (size_t)inCount * inSize) v = in[k];\n"
    "    out[k] = v;\n"
    "}\n";

// The input stream as an array memory object on the manager's context.
Ref<VXArrayMemObject> inputMemObject(VXStreamManager* manager, VXStructurePort* port) {
    // The local reference keeps the stream, and through it the provider, alive while the memory
    // object is created. A port without a stream or provider gives null, which makes execute
    // return false.
    Ref<VXStream> stream = VXStructurePortStreamValue(port);
    VXStreamProvider* provider = stream ? stream->provider() : nullptr;
    if (!provider) return nullptr;
    return manager->createArrayMemObjectFromProvider(provider, provider->count(), provider->elementSize(),
                                                     provider->type(), nullptr);
}

// Runs kernel "convert" of `source` over (input, output, n, extra...) and publishes the output.
bool runKernel(VXStreamManager* manager, const std::string& source, VXArrayMemObject* input, VXArrayMemObject* output,
               const std::vector<cl_uint>& extra) {
    static const char* const kCaller = "VXArrayConversion";
    VXCLContext* context = manager->openCLContext();
    std::optional<std::string> error;
    cl_program program = context->newProgramWithSource(source, &error);
    if (!program) {
        GFLog("%@: Error building conversion kernel: %@", manager->description(), error.value_or(""));
        return false;
    }
    cl_int status = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(program, "convert", &status);
    // The kernel holds its own reference to the program, so ours can be dropped at once, whether
    // or not the kernel was created.
    clReleaseProgram(program);
    if (!kernel) {
        VXCLDebugError("clCreateKernel", kCaller, status);
        return false;
    }
    // The work size counts components, not elements: 100 elements of size 4 run 400 work items.
    const cl_uint n = cl_uint(output->count() * output->elementSize());
    cl_command_queue queue = context->commandQueue();
    // Without a queue, or when the output refuses the update, nothing is enqueued and the function
    // returns false after releasing the kernel.
    bool ok = queue && output->beginUpdateStream();
    if (ok) {
        clSetKernelArg(kernel, 0, sizeof(cl_mem), input->memObject());
        clSetKernelArg(kernel, 1, sizeof(cl_mem), output->memObject());
        clSetKernelArg(kernel, 2, sizeof(cl_uint), &n);
        // Extra arguments follow in, out and n, so they start at index 3 and must be in the order
        // the kernel declares them. For the resize kernel, 3 to 6 are inCount, inSize, outSize and
        // perElement.
        for (size_t i = 0; i < extra.size(); ++i) clSetKernelArg(kernel, cl_uint(3 + i), sizeof(cl_uint), &extra[i]);
        const size_t global = n;
        // An input that is still being written carries an event; the kernel waits for it on the
        // device instead of blocking this thread.
        cl_event wait = input->event();
        cl_event done = nullptr;
        // An empty output enqueues nothing, as OpenCL 1.x rejects a global size of 0, and still
        // counts as success.
        status = n ? clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, wait ? 1 : 0,
                                            wait ? &wait : nullptr, &done)
                   : CL_SUCCESS;
        if (status != CL_SUCCESS) VXCLDebugError("clEnqueueNDRangeKernel", kCaller, status);
        if (done) {
            // On an asynchronous context the output carries the event, so that its users can wait
            // for it in turn. Otherwise the kernel has finished before the update is closed.
            if (context->isAsynchronous())
                output->setEvent(done);
            else
                clWaitForEvents(1, &done);
            clReleaseEvent(done);
        }
        // The update is closed even when the enqueue failed, so the output is not left in the
        // middle of one; the failure is reported through the result.
        output->endUpdateStream();
        ok = status == CL_SUCCESS;
    }
    clReleaseKernel(kernel);
    return ok;
}

// What the three conversions share: creating the output memory object and placing it on a port as
// a stream. The manager is passed in because it exists only for the running conversion.
class ArrayConversionPatch : public VXPatch {
protected:
    // The output, shared with OpenGL when the port is marked for OpenGL use and the manager can.
    Ref<VXArrayMemObject> makeOutput(VXStreamManager* manager, VXStructurePort* port, uint64_t count,
                                     uint32_t elementSize, int32_t type) {
        bool attach = (port->_flags() & kVXPortFlagRenderingUse) && manager->_useOpenGLAttachments();
        return manager->createArrayMemObjectWithCount(count, elementSize, type, attach, nullptr);
    }
    // The result is always true, so an execute can end by returning it.
    bool publish(VXStructurePort* port, VXArrayMemObject* output) {
        Ref<VXStreamProvider_VXMemObject> provider = VXStreamProvider_VXMemObject::makeWithMemObject(output, nullptr);
        port->setStructureValue(KsValue(Ref<KsObject>(VXStream::makeWithProvider(provider.get(), nullptr))));
        return true;
    }
};

}  // namespace

// Turns an array of any type clTypeName knows into floats of the same count and element size.
class VXArrayConvertToFloatPatch : public ArrayConversionPatch {
    VX_PATCH_CLASS(VXArrayConvertToFloatPatch, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputArray", &VXArrayConvertToFloatPatch::inputArray);
        c.port("inputElementType", &VXArrayConvertToFloatPatch::inputElementType);
        c.port("outputArray", &VXArrayConvertToFloatPatch::outputArray);
    }
    bool execute(VXContext*, double, const KsDictionary&) override {
        VXStreamManager* manager = VXStreamManager::_currentConversionManager();
        Ref<VXArrayMemObject> input = manager ? inputMemObject(manager, inputArray) : nullptr;
        // The kernel is built for the type of the memory object itself. Testing the name here
        // keeps an unsupported type away from toFloatSource.
        if (!input || !clTypeName(input->type())) return false;
        Ref<VXArrayMemObject> output =
            makeOutput(manager, outputArray, input->count(), input->elementSize(), kVXArrayTypeFloat);
        if (!output || !runKernel(manager, toFloatSource(input->type()), input.get(), output.get(), {})) return false;
        return publish(outputArray, output.get());
    }
    VXStructurePort* inputArray = nullptr;
    VXIndexPort* inputElementType = nullptr;
    VXStructurePort* outputArray = nullptr;
};
VX_REGISTER_PATCH_CLASS(VXArrayConvertToFloatPatch)

class VXArrayElementSizeConverterPatch : public ArrayConversionPatch {
    // Changes the shape of a float array to the element size and count given on the ports, padding
    // with zeros or dropping what does not fit. Arrays of other types are refused, so they have to
    // be converted to float beforehand.
    VX_PATCH_CLASS(VXArrayElementSizeConverterPatch, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputArray", &VXArrayElementSizeConverterPatch::inputArray);
        c.port("inputElementSize", &VXArrayElementSizeConverterPatch::inputElementSize);
        c.port("outputElementSize", &VXArrayElementSizeConverterPatch::outputElementSize);
        c.port("outputCount", &VXArrayElementSizeConverterPatch::outputCount);
        c.port("outputArray", &VXArrayElementSizeConverterPatch::outputArray);
    }
    bool execute(VXContext*, double, const KsDictionary&) override {
        VXStreamManager* manager = VXStreamManager::_currentConversionManager();
        Ref<VXArrayMemObject> input = manager ? inputMemObject(manager, inputArray) : nullptr;
        const uint64_t outSize = outputElementSize->indexValue(), outCount = outputCount->indexValue();
        // The kernel takes its sizes as 32-bit values, so a size or component total beyond that is
        // refused: 65536 elements of size 65536 make 4294967296, one more than fits. Element size
        // 0 is refused because the kernel divides by it, whereas a count of 0 is allowed and gives
        // an empty output.
        if (!input || input->type() != kVXArrayTypeFloat || outSize == 0 || outSize > UINT32_MAX ||
            outCount * outSize > UINT32_MAX)
            return false;
        const uint64_t inSize = input->elementSize();
        Ref<VXArrayMemObject> output = makeOutput(manager, outputArray, outCount, uint32_t(outSize), kVXArrayTypeFloat);
        // Elements are matched one to one only when both sides have several components. If either
        // size is 1, the array is regrouped as a flat run, so that two elements of size 3 become
        // six single floats instead of keeping just the first component of each.
        const cl_uint perElement = inSize > 1 && outSize > 1;
        if (!output || !runKernel(manager, kResizeSource, input.get(), output.get(),
                                  {cl_uint(input->count()), cl_uint(inSize), cl_uint(outSize), perElement}))
            return false;
        return publish(outputArray, output.get());
    }
    VXStructurePort* inputArray = nullptr;
    VXIndexPort* inputElementSize = nullptr;
    VXIndexPort* outputElementSize = nullptr;
    VXIndexPort* outputCount = nullptr;
    VXStructurePort* outputArray = nullptr;
};
VX_REGISTER_PATCH_CLASS(VXArrayElementSizeConverterPatch)

class VXArrayConvertFromFloatPatch : public ArrayConversionPatch {
    // Turns a float array into the type chosen on the outputElementType port, with the count and
    // element size kept.
    VX_PATCH_CLASS(VXArrayConvertFromFloatPatch, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputArray", &VXArrayConvertFromFloatPatch::inputArray);
        c.port("outputElementType", &VXArrayConvertFromFloatPatch::outputElementType);
        c.port("outputArray", &VXArrayConvertFromFloatPatch::outputArray);
    }
    bool execute(VXContext*, double, const KsDictionary&) override {
        VXStreamManager* manager = VXStreamManager::_currentConversionManager();
        Ref<VXArrayMemObject> input = manager ? inputMemObject(manager, inputArray) : nullptr;
        // The port supplies a plain index, so any number can arrive; one that names no supported
        // type fails the clTypeName test below.
        const int32_t type = int32_t(outputElementType->indexValue());
        if (!input || input->type() != kVXArrayTypeFloat || !clTypeName(type)) return false;
        Ref<VXArrayMemObject> output = makeOutput(manager, outputArray, input->count(), input->elementSize(), type);
        if (!output || !runKernel(manager, fromFloatSource(type), input.get(), output.get(), {})) return false;
        return publish(outputArray, output.get());
    }
    VXStructurePort* inputArray = nullptr;
    VXIndexPort* outputElementType = nullptr;
    VXStructurePort* outputArray = nullptr;
};
VX_REGISTER_PATCH_CLASS(VXArrayConvertFromFloatPatch)

namespace {

// The graph is the one patch: its own ports are the published ones.
template <class P>
void registerComposition(const char* identifier) {
    // A private class of the framework's patches, so that the graph loads by class name.
    VXNodeManager* patches = VXPatchRegistry::patchManager();
    // The class name is the key in the patch registry, and a class already registered under it is
    // not registered a second time. This has to happen before the composition is built, since the
    // graph refers to its patch by that name.
    const std::string name = P::staticClass()->name();
    if (patches && !patches->isNodeRegisteredWithName(name))
        patches->registerNodeWithClassIsPrivate(P::staticClass(), std::nullopt, true);
    Ref<P> patch = GFNode::make<P>();
    // The patch is turned into its file form and loaded back as a composition. A failure at any
    // stage leaves the optional or the reference empty, and all of them end in the one log message
    // below.
    std::optional<KsDictionary> file = patch ? VXPatchToComposition(patch.get()) : std::nullopt;
    Ref<VXComposition> composition = file ? VXComposition::initWithComposition(&*file) : nullptr;
    if (composition)
        VXProcessorRegisterComposition(identifier, composition.get());
    else
        GFLog("Could not build the helper graph %@", std::string(identifier));
}

}  // namespace

void VXRegisterArrayConversionCompositions() {
    static std::once_flag once;
    // Repeated calls do nothing, and a thread that arrives during the first call waits until all
    // three graphs have been handled. A graph that could not be built is only logged and is not
    // tried again.
    std::call_once(once, [] {
        registerComposition<VXArrayConvertToFloatPatch>("arrayConvertToFloat");
        registerComposition<VXArrayElementSizeConverterPatch>("arrayElementSizeConverter");
        registerComposition<VXArrayConvertFromFloatPatch>("arrayConvertFromFloat");
    });
}
