/*
 * Copies data on the GPU between OpenCL buffers, which travel as streams, and 2-D or 3-D images.
 * The copy type, 0 to 3, decides both the direction and the ports the patch has: setCopyType
 * creates and deletes them, and execute relies on finding those of the current type. Both copy
 * methods take the same path: obtain an input memory object, create a target, enqueue the copy
 * between beginUpdateStream and endUpdateStream, settle its event and publish the target. Missing
 * input clears the outputs and succeeds, while a memory object that cannot be made fails the
 * execution.
 */
#include "patches/streams/VXOpenCLConverter.h"

#include <string_view>
#include <utility>
#include <vector>

#include "graph/GFLog.h"
#include "graph/VXCLError.h"
#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImagePort.h"
#include "image/VXPixelFormat.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "render/VXGraphicsContext.h"
#include "runtime/VXArray.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatchRenderingInfo.h"
#include "runtime/VXScalarPorts.h"
#include "streams/VXCLContext.h"
#include "streams/VXMemObject.h"
#include "streams/VXProvider_OpenCL.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"
#include "streams/VXStreamProvider_VXMemObject.h"

VX_REGISTER_PATCH_CLASS(VXOpenCLConverter)

namespace {

const char* const kCaller = "-[VXOpenCLConverter execute:time:arguments:]";

// One port the patch can have: its key, its side and a function giving its class. The class is
// looked up only when a port is created, so the table itself runs no class code at start-up.
struct PortSpec {
    const char* key;
    bool input;
    KsClass* (*portClass)();
};

KsClass* structureClass() { return VXStructurePort::staticClass(); }
KsClass* imageClass() { return VXImagePort::staticClass(); }
KsClass* indexClass() { return VXIndexPort::staticClass(); }

// The order here is the order in which setCopyType creates and deletes ports. A key used by a copy
// type must also be listed here, or its port is never made. The "_output" sizes are inputs: they
// tell the size of the image to produce.
const PortSpec kPorts[] = {
    {"_inputStream", true, &structureClass},    {"_inputImage", true, &imageClass},
    {"_inputImage3D", true, &structureClass},   {"_outputWidth", true, &indexClass},
    {"_outputHeight", true, &indexClass},       {"_outputDepth", true, &indexClass},
    {"_outputStream", false, &structureClass},  {"_outputImage", false, &imageClass},
    {"_outputImage3D", false, &structureClass},
};

// The ports of each copy type.
constexpr std::string_view kPortsOfType[][5] = {
    {"_inputStream", "_outputWidth", "_outputHeight", "_outputImage"},
    {"_inputImage", "_outputStream"},
    {"_inputStream", "_outputWidth", "_outputHeight", "_outputDepth", "_outputImage3D"},
    {"_inputStream", "_outputStream"},
};

// Rows with fewer than five keys end in empty views, which are skipped; the row of type 1 has two
// keys and three empty places.
bool contains(const std::string_view (&keys)[5], const char* key) {
    for (std::string_view k : keys)
        if (!k.empty() && k == key) return true;
    return false;
}

// The options of the copies: results in the main display's colour space.
KsDictionary copyOptions() {
    KsDictionary options;
    options.set("representation.colorSpace", KsValue(Ref<KsObject>(VXGetIndexedColorSpace(7))));
    return options;
}

// Stores the copy's event on the target in asynchronous mode (else waits for it) and lets it go.
void settle(VXCLContext* context, VXMemObject* target, cl_event done) {
    // In asynchronous mode the event stays with the target, and a later copy that takes that
    // object as its input waits on it. Otherwise the copy has finished before the target is
    // published.
    if (!done) return;
    if (context->isAsynchronous())
        target->setEvent(done);
    else
        clWaitForEvents(1, &done);
    clReleaseEvent(done);
}

bool usesOpenGL(VXStreamManager* manager, VXPort* output) {
    // Attachments are asked for only when the manager uses them and the output port is flagged for
    // rendering use.
    return manager->_useOpenGLAttachments() && output && (output->_flags() & kVXPortFlagRenderingUse);
}

// `elementFormat`: the pixel format an array's elements were copied from, kept with the stream.
Ref<VXStream> streamOn(VXMemObject* memory, VXPixelFormat* elementFormat = nullptr) {
    // Gives null when no provider can be made. Without an element format the provider is left as
    // created, as for streams copied from volumes.
    Ref<VXStreamProvider_VXMemObject> provider = VXStreamProvider_VXMemObject::makeWithMemObject(memory, nullptr);
    if (provider && elementFormat) provider->setElementFormat(elementFormat);
    return provider ? VXStream::makeWithProvider(provider.get(), nullptr) : nullptr;
}

// The 2-D image format for a stream's elements: the stream's own format where it is one of those
// of the element shape (RGBA8 and BGRA8 share a shape and differ in component order), else the
// first of them.
VXPixelFormat* imageFormatFor(VXStreamProvider* provider, uint32_t elementSize, int32_t type) {
    // Null when no pixel format has this element shape; streamToImage then has no target and
    // reports a failed output.
    std::vector<VXPixelFormat*> formats = VXPixelFormatsForElementSize(elementSize, type);
    if (formats.empty()) return nullptr;
    VXPixelFormat* own = nullptr;
    try {
        own = provider->pixelFormat();
    } catch (const KsException&) {
        own = nullptr;  // a provider with no format of its own
    }
    // The provider's own format counts only if it is in the list for this shape. A BGRA8 provider
    // thus gets a BGRA8 image even when RGBA8 comes first; one with an unrelated format gets the
    // first entry.
    for (VXPixelFormat* format : formats)
        if (format == own) return format;
    return formats.front();
}

}  // namespace

void VXOpenCLConverter::defineProperties() {
    static const bool defined = [] {
        KsPropertyAccessor type;
        type.get = [](const KsObject& o) {
            return KsValue(static_cast<const VXOpenCLConverter&>(o).copyType(), KsNumberType::UInt64);
        };
        type.set = [](KsObject& o, const KsValue& v) {
            // The bounds keep the conversion to an unsigned integer defined: negative numbers, NaN
            // and values from 1e18 up become 0, and 2.7 becomes 2. A value such as 7 passes and is
            // stored as it is.
            const double d = v.doubleValue();
            static_cast<VXOpenCLConverter&>(o).setCopyType(d > 0 && d < 1e18 ? uint64_t(d) : 0);
        };
        type.setNil = [](KsObject& o) { static_cast<VXOpenCLConverter&>(o).setCopyType(0); };
        KsProperties<VXOpenCLConverter>(VXOpenCLConverter::staticClass()).add("copyType", type);
        return true;
    }();
    (void)defined;
}

bool VXOpenCLConverter::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    setCopyType(0);
    return true;
}

// Null when the current copy type has no such port, which setCopyType and clearOutputs use as a
// test. The copy methods don't check the ports they read, so they must ask only for keys in their
// type's row.
VXPort* VXOpenCLConverter::port(const char* key) const { return dynamic_cast<VXPort*>(portForKey(key)); }

// Changes the set of ports to that of the new type by comparing the wanted keys with the ports
// present. Ports common to both types are left alone: going from 0 to 2 keeps the stream, width
// and height inputs, adds the depth and the 3-D output, and deletes the 2-D output.
void VXOpenCLConverter::setCopyType(uint64_t type) {
    if (type == copyType_) return;
    copyType_ = type;
    // Types without a row in kPortsOfType must return before the table is indexed. The ports stay
    // those of the previous type, and execute fails for such a type.
    if (type >= 4) {
        stateUpdated();
        return;
    }
    std::optional<KsDictionary> attributes = xmlAttributes();
    const KsDictionary* inputs = attributes ? attributes->findDict("inputAttributes") : nullptr;
    const KsDictionary* outputs = attributes ? attributes->findDict("outputAttributes") : nullptr;
    pauseNotifications();
    // Resumes notifications on every way out of the function, also when creating or deleting a
    // port throws.
    struct Resume {
        VXOpenCLConverter* patch;
        ~Resume() { patch->resumeNotifications(); }
    } resume{this};
    const std::string_view(&wanted)[5] = kPortsOfType[type];
    for (const PortSpec& spec : kPorts) {
        const bool present = port(spec.key) != nullptr;
        if (contains(wanted, spec.key) && !present) {
            // The attributes come from the table of the port's own side; a key without an entry
            // gets none.
            const KsDictionary* table = spec.input ? inputs : outputs;
            std::optional<KsDictionary> portAttributes;
            if (const KsDictionary* a = table ? table->findDict(spec.key) : nullptr) portAttributes = *a;
            if (spec.input)
                createInputWithPortClass(spec.portClass(), std::string(spec.key), portAttributes);
            else
                createOutputWithPortClass(spec.portClass(), std::string(spec.key), portAttributes);
        } else if (!contains(wanted, spec.key) && present) {
            if (spec.input)
                deleteInputForKey(spec.key);
            else
                deleteOutputForKey(spec.key);
        }
    }
    stateUpdated();
}

// The stream manager used by the copies is reached through a graphics context, so other kinds of
// context are refused.
bool VXOpenCLConverter::setup(VXContext* context) { return ksCast<VXGraphicsContext>(context) != nullptr; }

void VXOpenCLConverter::clearOutputs() {
    // Only the outputs of the current copy type exist, so the other keys find no port and are
    // passed over.
    for (const char* key : {"_outputImage", "_outputImage3D", "_outputStream"})
        if (VXPort* p = port(key)) p->setValue(KsValue());
}

bool VXOpenCLConverter::failed(const char* what) {
    // The message is written only while debugging. The result is false in either case, so callers
    // can return it directly.
    VXPatchRenderingInfo* info = _renderingInfo();
    if (info && (info->flags & kVXRenderingFlagDebugging)) logMessage("%@: Failed creating %s mem object", this, what);
    return false;
}

bool VXOpenCLConverter::execute(VXContext* context, double, const KsDictionary&) {
    switch (copyType_) {
        case 0: return streamToImage(context, false);
        case 1: return imageToStream(context, false);
        case 2: return streamToImage(context, true);
        case 3: return imageToStream(context, true);
        default: return failed("input");
    }
}

// Copies the elements of the input stream into a new image of the size given by the size ports.
// The 2-D result is published as an image, the volume as a stream.
bool VXOpenCLConverter::streamToImage(VXContext* context, bool volume) {
    auto* graphics = ksCast<VXGraphicsContext>(context);
    auto* manager = graphics ? dynamic_cast<VXStreamManager*>(graphics->streamManager()) : nullptr;
    if (!manager) return failed("input");
    VXCLContext* cl = manager->openCLContext();
    const uint64_t width = static_cast<VXIndexPort*>(port("_outputWidth"))->indexValue();
    const uint64_t height = static_cast<VXIndexPort*>(port("_outputHeight"))->indexValue();
    // A flat image counts as one layer, so the checks, the byte count and the copy region serve
    // both cases.
    const uint64_t depth = volume ? static_cast<VXIndexPort*>(port("_outputDepth"))->indexValue() : 1;
    Ref<VXStream> stream = VXStructurePortStreamValue(static_cast<VXStructurePort*>(port("_inputStream")));
    VXStreamProvider* provider = stream ? stream->provider() : nullptr;
    // A size of zero or a missing stream is an ordinary state of the inputs, not an error: the old
    // result is withdrawn and the execution succeeds.
    if (!width || !height || !depth || !provider) {
        clearOutputs();
        return true;
    }
    Ref<VXArrayMemObject> input = provider->createArrayMemObjectForManager(
        manager, provider->count(), provider->elementSize(), provider->type(), nullptr);
    if (!input) return failed("input");
    const KsDictionary options = copyOptions();
    VXPort* output = port(volume ? "_outputImage3D" : "_outputImage");
    const bool attach = usesOpenGL(manager, output);
    Ref<VXMemObject> target;
    try {
        if (volume) {
            // A volume is made from element size and type alone, while a 2-D image needs a pixel
            // format, which also settles the component order.
            target = manager->createImage3DMemObjectWithPixelsWide(width, height, depth, input->elementSize(),
                                                                   input->type(), attach, &options);
        } else {
            if (VXPixelFormat* format = imageFormatFor(provider, input->elementSize(), input->type()))
                target = manager->createImage2DMemObjectWithFormat(format, width, height, attach, &options);
        }
    } catch (const KsException&) {
        target = nullptr;  // a shape the image cannot take
    }
    cl_command_queue queue = cl->commandQueue();
    if (!target || !queue) return failed("output");
    // The buffer must hold every pixel the copy reads.
    const uint64_t pixelBytes = volume
                                    ? uint64_t(input->elementSize()) * VXArrayTypeSize(input->type())
                                    : static_cast<VXImage2DMemObject*>(target.get())->pixelFormat()->bitsPerBlock() / 8;
    // For a 640 x 480 image of 32-bit pixels the buffer needs 640 * 480 * 1 * 4 = 1,228,800 bytes.
    // For a volume, four components of four bytes make 16 bytes per element, so 64 x 64 x 64
    // elements need 4,194,304.
    if (input->byteSize() < width * height * depth * pixelBytes) return failed("input");
    // From here on each way out must call endUpdateStream, including the one after a failed copy.
    if (!target->beginUpdateStream()) return failed("output");
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {size_t(width), size_t(height), size_t(depth)};
    // The input may still be being written by an earlier asynchronous command, and its event makes
    // this copy wait for that. Without an event the list must be null and its count 0, as OpenCL
    // requires.
    cl_event wait = input->event();
    cl_event done = nullptr;
    cl_int error = clEnqueueCopyBufferToImage(queue, input->stream(), target->stream(), 0, origin, region, wait ? 1 : 0,
                                              wait ? &wait : nullptr, &done);
    if (error != CL_SUCCESS) {
        GFDebug("%s() called from \"%s\" returned error %i (\"%s\")", "clEnqueueCopyBufferToImage", kCaller,
                static_cast<int>(error), CLErrorString(error));
        target->endUpdateStream();
        return false;
    }
    // The event is settled before the update ends and before the target is published, so readers
    // get either finished contents or the event to wait for.
    settle(cl, target.get(), done);
    target->endUpdateStream();
    Ref<VXStream> result = streamOn(target.get());
    if (volume) {
        static_cast<VXStructurePort*>(output)->setStructureValue(KsValue(Ref<KsObject>(result)));
    } else {
        Ref<VXImage> image = VXImageWithVXStream(result.get(), &options);
        static_cast<VXImagePort*>(output)->setImageValue(image ? KsValue(Ref<KsObject>(image)) : KsValue());
    }
    return true;
}

// Copies an image, or a volume made from the input stream, into a new array of elements and
// publishes it as a stream. The two branches only find the input and its shape; the copy after
// them is shared.
bool VXOpenCLConverter::imageToStream(VXContext* context, bool volume) {
    auto* graphics = ksCast<VXGraphicsContext>(context);
    auto* manager = graphics ? dynamic_cast<VXStreamManager*>(graphics->streamManager()) : nullptr;
    if (!manager) return failed("input");
    VXCLContext* cl = manager->openCLContext();
    const KsDictionary options = copyOptions();
    Ref<VXMemObject> input;
    uint64_t width = 0, height = 0, depth = 1;
    // Stays null for volumes, so their streams carry no element format.
    VXPixelFormat* layout = nullptr;  // the component order of the copied pixels
    uint32_t elementSize = 0;
    int32_t type = kVXArrayTypeNone;
    if (!volume) {
        VXImage* image = static_cast<VXImagePort*>(port("_inputImage"))->imageValue();
        if (!image) {
            clearOutputs();
            return true;
        }
        Ref<VXStream> stream = VXImageCreateVXStreamForManager(image, graphics->imageManager(), &options);
        if (!stream) {
            clearOutputs();
            return true;
        }
        VXPixelFormat* format = image->provider()->nativePixelFormat();
        Ref<VXImage2DMemObject> flat =
            stream->provider() ? stream->provider()->createImage2DMemObjectForManager(manager, format, nullptr)
                               : nullptr;
        if (!flat) return failed("input");
        // The element shape is taken from the object that was made, not from the format asked for,
        // since the copy reads that object's pixels.
        VXPixelFormat* actual = flat->pixelFormat();
        // Components of 8, 16 or 32 bits; floats only of 32 (half floats have no element type).
        const uint64_t component = actual->DyBitsPerComponent();
        const bool real = actual->pixelType() == 2;
        if (component == 0 || (real && component != 32)) return failed("input");
        elementSize = VXPixelFormatElementSize(actual);
        // An 8-bit component is looked up as a 1-byte type and a 16-bit one as a 2-byte type.
        // Should no array type fit, the type stays kVXArrayTypeNone, no target is made and the
        // output is reported as failed.
        type = real ? kVXArrayTypeFloat : InferVXArrayTypeFromByteSize(int32_t(component / 8));
        layout = actual;
        width = flat->pixelsWide();
        height = flat->pixelsHigh();
        input = flat;
    } else {
        Ref<VXStream> stream = VXStructurePortStreamValue(static_cast<VXStructurePort*>(port("_inputStream")));
        if (!stream || !stream->provider()) {
            clearOutputs();
            return true;
        }
        // Type 3 takes a stream and gives a stream, but passes through a 3-D image, which supplies
        // the width, height and depth that the array's count is computed from.
        Ref<VXImage3DMemObject> cube = manager->createImage3DMemObjectFromProvider(stream->provider(), nullptr);
        if (!cube) return failed("input");
        width = cube->pixelsWide();
        height = cube->pixelsHigh();
        depth = cube->pixelsDeep();
        elementSize = cube->elementSize();
        type = cube->type();
        input = cube;
    }
    VXPort* output = port("_outputStream");
    Ref<VXArrayMemObject> target =
        type == kVXArrayTypeNone ? nullptr
                                 : manager->createArrayMemObjectWithCount(width * height * depth, elementSize, type,
                                                                          usesOpenGL(manager, output), nullptr);
    cl_command_queue queue = cl->commandQueue();
    if (!target || !queue) return failed("output");
    if (!target->beginUpdateStream()) return failed("output");
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {size_t(width), size_t(height), size_t(depth)};
    cl_event wait = input->event();
    cl_event done = nullptr;
    cl_int error = clEnqueueCopyImageToBuffer(queue, input->stream(), target->stream(), origin, region, 0, wait ? 1 : 0,
                                              wait ? &wait : nullptr, &done);
    if (error != CL_SUCCESS) {
        GFDebug("%s() called from \"%s\" returned error %i (\"%s\")", "clEnqueueCopyImageToBuffer", kCaller,
                static_cast<int>(error), CLErrorString(error));
        target->endUpdateStream();
        return false;
    }
    settle(cl, target.get(), done);
    target->endUpdateStream();
    static_cast<VXStructurePort*>(output)->setStructureValue(KsValue(Ref<KsObject>(streamOn(target.get(), layout))));
    return true;
}

std::optional<KsDictionary> VXOpenCLConverter::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    // Only types 0 and 2 have size ports, and only type 2 has a depth. Their values are saved here
    // because these ports are created per copy type. If saving them fails, no state is returned at
    // all, rather than one without sizes.
    if (copyType_ == 0 || copyType_ == 2) {
        std::vector<GFPort*> ports = {portForKey("_outputWidth"), portForKey("_outputHeight")};
        if (copyType_ == 2) ports.push_back(portForKey("_outputDepth"));
        if (!saveCustomInputPortStates(ports, *state)) return std::nullopt;
    }
    return state;
}

bool VXOpenCLConverter::setState(const KsDictionary& state) {
    // The base class goes first because the ports are chosen by the copy type as it stands
    // afterwards. They are looked up only then, since a change of type deletes and creates ports
    // and would leave earlier pointers stale.
    if (!VXPatch::setState(state)) return false;
    if (copyType_ == 0 || copyType_ == 2) {
        std::vector<GFPort*> ports = {portForKey("_outputWidth"), portForKey("_outputHeight")};
        if (copyType_ == 2) ports.push_back(portForKey("_outputDepth"));
        return restoreCustomInputPortStates(ports, state);
    }
    return true;
}
