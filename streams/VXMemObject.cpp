/*
 * Wraps OpenCL buffers and images as stream objects that can sit over host memory, over shared
 * OpenGL objects or on their own. The base class holds the memory object, its last event, the
 * update state and the backing; the array, 2-D and 3-D classes add creation, update steps and
 * read-back. Writers bracket their work with beginUpdateStream and endUpdateStream, and asking for
 * the content in between throws. Content comes from the backing if there is one, otherwise from a
 * blocking read whose copy becomes the backing until the next update.
 */
#include "streams/VXMemObject.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/VXCLError.h"
#include "graph/VXColor.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsFormat.h"
#include "runtime/VXArray.h"
#include "streams/VXArrayBufferObject.h"
#include "streams/VXArrayTexture3D.h"
#include "streams/VXCLGLSharing.h"
#include "streams/VXOpenCLPrivate.h"

#include <CL/cl_gl.h>

#include "platform/ZGL/ZGL.h"

KS_DEFINE_CLASS(VXMemObject, VXResource, nullptr)
KS_REGISTER_CLASS(VXMemObject)
KS_DEFINE_CLASS(VXArrayMemObject, VXMemObject, nullptr)
KS_REGISTER_CLASS(VXArrayMemObject)
KS_DEFINE_CLASS(VXImage2DMemObject, VXMemObject, nullptr)
KS_REGISTER_CLASS(VXImage2DMemObject)
KS_DEFINE_CLASS(VXImage3DMemObject, VXMemObject, nullptr)
KS_REGISTER_CLASS(VXImage3DMemObject)

namespace {

std::atomic<int32_t> memObjectSerial{0};

// The linear generic RGB space in which streams carry pixels.
DyColorSpace* linearRGB() { return VXGetIndexedColorSpace(8); }

// A zero-filled host array of any element size, owning its memory.
Ref<VXArray> newHostArray(uint64_t count, uint32_t elementSize, int32_t type) {
    // A type without a size or an element size of 0 gives null, as does a byte count that does not
    // fit 64 bits. For example 3 elements of 4 values of a 4-byte type take 3 * 4 * 4 = 48 bytes.
    size_t component = VXArrayTypeSize(type);
    if (!component || !elementSize) return nullptr;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(count, uint64_t(elementSize) * component, &bytes)) return nullptr;
    // An empty array still gets one byte, because calloc may answer null for a size of 0 and that
    // would look like a failed allocation.
    void* memory = std::calloc(1, bytes ? bytes : 1);
    if (!memory) return nullptr;
    Ref<VXArray> array = VXArray::makeWithBaseAddress(memory, nullptr, nullptr, count, elementSize, type);
    // Without an array nobody has taken over the memory, so it is freed here.
    if (!array) std::free(memory);
    return array;
}

// The text must hold an integer and a string placeholder, in this order, for the error code and
// its name.
void logAllocationFailure(const char* text, cl_int error) {
    GFLog(text, static_cast<int>(error), CLErrorString(error));
}

std::string typeName(int32_t type) { return StringFromArrayType(type); }

// Whether the result shares the OpenGL buffer or copies it is settled inside the call, by the
// context's device for the calling thread.
cl_mem createSharedGLBuffer(VXCLContext* context, cl_mem_flags flags, VXArrayBufferObject* buffer, cl_int* error) {
    return zglclCreateFromGLBuffer(context->context(), context->device(), flags, buffer->context(),
                                   buffer->vertexBuffer(), error);
}

// OpenGL textures are shared only by platforms that share them natively.
cl_mem createSharedGLTexture(VXCLContext* context, cl_mem_flags flags, uint32_t target, uint32_t name, cl_int* error) {
    if (VXCLGLSharingForDevice(context->device()) != VXCLGLSharing::Native) {
        *error = CL_INVALID_OPERATION;
        return nullptr;
    }
    // The 0 is the mipmap level: only the base level of the texture is shared.
    return clCreateFromGLTexture(context->context(), flags, target, 0, name, error);
}

}  // namespace

// --- base ------------------------------------------------------------------------------------

VXMemObject::VXMemObject() = default;

namespace {

// Host memory an OpenCL object was made over, kept until OpenCL has let go of the object.
struct KeptBacking {
    // Tells whether a pin has to be undone when the memory is given back; only host arrays are
    // pinned.
    VXMemObjectBacking kind;
    Ref<KsObject> backing;
};

// Undoes the pin that setBacking made, then drops the reference. The memory object argument is not
// used, so the destructor can also call this directly with null. OpenCL may run it on a thread of
// its own.
void CL_CALLBACK releaseKeptBacking(cl_mem, void* user) {
    auto* kept = static_cast<KeptBacking*>(user);
    if (kept->kind == VXMemObjectBacking::HostArray && kept->backing)
        static_cast<VXArray*>(kept->backing.get())->_unpin();
    delete kept;
}

}  // namespace

// The order matters: the OpenGL object is given back while the stream still exists, then the
// backing is handed over or dropped, and the stream and event references go last.
VXMemObject::~VXMemObject() {
    if (acquired_) releaseGLObject();
    if (stream_ && usesHostPointer() && backing_) {
        // OpenCL uses the host memory in place and may still read it after our last release (commands
        // in flight, its own clean-up): the memory goes only when OpenCL destroys the object.
        auto* kept = new KeptBacking{backingKind_, std::move(backing_)};
        // With the kind cleared, dropBacking below does nothing, so the array is not unpinned a
        // second time while OpenCL may still use it.
        backingKind_ = VXMemObjectBacking::None;
        // If the callback cannot be registered, nobody would ever free the kept backing. The
        // stream is then released first and the backing right after, and the null stream_ prevents
        // a second release at the end.
        if (clSetMemObjectDestructorCallback(stream_, &releaseKeptBacking, kept) != CL_SUCCESS) {
            clReleaseMemObject(stream_);
            stream_ = nullptr;
            releaseKeptBacking(nullptr, kept);
        }
    }
    dropBacking();
    if (stream_) clReleaseMemObject(stream_);
    if (event_) clReleaseEvent(event_);
}

// Common last step of creation. flags_ must be set before the call, since it decides whether the
// device is recorded now or only when an update begins.
void VXMemObject::initWithContext(VXCLContext* context, cl_mem stream) {
    // The first object gets 1. Going through 32 unsigned bits keeps a negative counter value from
    // filling the upper half of the identifier with ones.
    identifier_ = uint64_t(uint32_t(memObjectSerial.fetch_add(1) + 1));
    context_ = context;
    stream_ = stream;
    // Takes a reference of its own. Factories that have just created the memory object therefore
    // release theirs afterwards, while a view simply shares the stream of another object.
    if (stream_) clRetainMemObject(stream_);
    status_ = kVXMemObjectNeverWritten;
    if (flags_ & CL_MEM_READ_ONLY) device_ = context->device();
}

// Lets a view start where its source stands: with the same event, a reader of the view waits for
// the same pending work.
void VXMemObject::copyStateFrom(const VXMemObject* other) {
    status_ = other->status_;
    device_ = other->device_;
    setEvent(other->event_);
}

// Holds one reference on the current event. Setting the same event again changes nothing, and null
// just lets go of the old one.
void VXMemObject::setEvent(cl_event event) {
    if (event == event_) return;
    if (event) clRetainEvent(event);
    if (event_) clReleaseEvent(event_);
    event_ = event;
}

// The queue belongs to the calling thread and its current device, so two threads get different
// queues for the same object. It can be null, which callers check.
cl_command_queue VXMemObject::queue() const { return context_ ? context_->commandQueue() : nullptr; }

// No event counts as finished. False means that the wait itself failed, which has been logged.
bool VXMemObject::waitForEvent(const char* caller) {
    if (!event_) return true;
    cl_int error = clWaitForEvents(1, &event_);
    if (error != CL_SUCCESS) {
        VXCLDebugError("clWaitForEvents", caller, error);
        return false;
    }
    return true;
}

// True means that this very call acquired the object. An object already acquired answers false,
// which lets the read-back methods tell whether the release is theirs to do.
bool VXMemObject::acquireGLObject() {
    if (acquired_) return false;
    cl_command_queue q = queue();
    if (!q) return false;
    // The stand-in and native sharing both see the work queued before: wait for it first.
    waitForEvent("-[VXMemObject acquireGLObject]");
    cl_int error = zglclEnqueueAcquireGLObjects(q, 1, &stream_);
    if (error != CL_SUCCESS) {
        VXCLDebugError("clEnqueueAcquireGLObjects", "-[VXMemObject acquireGLObject]", error);
        return false;
    }
    acquired_ = true;
    return true;
}

void VXMemObject::releaseGLObject() {
    if (!acquired_) return;
    // Cleared before the attempt, so a release that fails is reported once and not tried again by
    // the destructor.
    acquired_ = false;
    cl_command_queue q = queue();
    if (!q) return;
    waitForEvent("-[VXMemObject releaseGLObject]");
    cl_int error = zglclEnqueueReleaseGLObjects(q, 1, &stream_);
    if (error != CL_SUCCESS) VXCLDebugError("clEnqueueReleaseGLObjects", "-[VXMemObject releaseGLObject]", error);
}

// Refuses a second update while one is open. The device is taken anew each time, since the thread
// that writes may work with another device than the last one did.
bool VXMemObject::beginUpdateStream() {
    if (status_ == kVXMemObjectUpdating) return false;
    status_ = kVXMemObjectUpdating;
    device_ = context_->device();
    return true;
}

// Must be paired with a successful beginUpdateStream; a call without an open update throws and
// leaves the state as it was.
void VXMemObject::endUpdateStream() {
    if (status_ != kVXMemObjectUpdating)
        GFThrowException(this, "endUpdateStream", KsInternalInconsistencyException, "Inconsistent state");
    status_ = kVXMemObjectUpdated;
}

// Replaces the backing and keeps kind and reference in step: a null backing gives kind None
// whatever was asked for. The argument holds its own reference, so passing the present backing
// again does not lose it when the old one is dropped.
void VXMemObject::setBacking(VXMemObjectBacking kind, Ref<KsObject> backing) {
    dropBacking();
    backingKind_ = backing ? kind : VXMemObjectBacking::None;
    backing_ = std::move(backing);
    // Host memory that OpenCL may use in place must neither move nor go away meanwhile.
    if (backingKind_ == VXMemObjectBacking::HostArray) static_cast<VXArray*>(backing_.get())->_pin();
}

// Unpins before letting go of the reference, because the array may be destroyed with it. Calling
// this without a backing is harmless.
void VXMemObject::dropBacking() {
    if (backingKind_ == VXMemObjectBacking::HostArray && backing_) static_cast<VXArray*>(backing_.get())->_unpin();
    backing_ = nullptr;
    backingKind_ = VXMemObjectBacking::None;
}

std::string VXMemObject::description() const {
    return KsFormat("<%@ = %p | context = %p | stream = %p>", className(), static_cast<const void*>(this),
                    static_cast<const void*>(context_.get()), static_cast<const void*>(stream_));
}

// --- arrays ----------------------------------------------------------------------------------

VXArrayMemObject::VXArrayMemObject() = default;
VXArrayMemObject::~VXArrayMemObject() = default;

// Common creation for all array streams. Memory without a backing is read-write; an array that
// already has its content makes the stream read-only for kernels, and a host array is used in
// place instead of being copied.
Ref<VXArrayMemObject> VXArrayMemObject::make(VXCLContext* context, VXMemObjectBacking kind, VXArray* backing,
                                             uint64_t count, uint32_t elementSize, int32_t type) {
    if (!context) return nullptr;
    Ref<VXArrayMemObject> made = Ref<VXArrayMemObject>::adopt(new VXArrayMemObject());
    uint64_t flags = CL_MEM_READ_WRITE;
    if (backing && backing->status() == kVXArrayUpdated) flags = CL_MEM_READ_ONLY;
    if (kind == VXMemObjectBacking::HostArray) flags |= CL_MEM_USE_HOST_PTR;
    made->flags_ = flags;
    uint64_t bytes = 0;
    // For example 10 elements of 3 values of a 4-byte type need 10 * 3 * 4 = 120 bytes. A product
    // beyond 64 bits gives null before OpenCL is asked.
    if (__builtin_mul_overflow(count, uint64_t(elementSize) * VXArrayTypeSize(type), &bytes)) return nullptr;
    cl_int error = CL_SUCCESS;
    cl_mem memory = nullptr;
    if (kind == VXMemObjectBacking::BufferObject) {
        // The cast relies on makeWithArray, which chooses this kind only after a dynamic_cast to
        // the class has succeeded.
        memory = createSharedGLBuffer(context, flags, static_cast<VXArrayBufferObject*>(backing), &error);
    } else {
        void* host = kind == VXMemObjectBacking::HostArray ? backing->array() : nullptr;
        // OpenCL refuses empty buffers and host pointers that are null.
        if (bytes == 0 || (kind == VXMemObjectBacking::HostArray && !host))
            error = CL_INVALID_BUFFER_SIZE;
        else
            memory = clCreateBuffer(context->context(), flags, bytes, host, &error);
        made->hostPtr_ = host;
    }
    if (!memory) {
        // A failure that left the code at CL_SUCCESS is logged as CL_INVALID_VALUE, so the message
        // never names success as the cause.
        logAllocationFailure("VXArrayMemObject allocation failed with error %i (\"%s\")",
                             error == CL_SUCCESS ? CL_INVALID_VALUE : error);
        return nullptr;
    }
    made->initWithContext(context, memory);
    // Gives back the reference from creation; the one taken by initWithContext remains.
    clReleaseMemObject(memory);
    made->count_ = count;
    made->elementSize_ = elementSize;
    made->type_ = type;
    // Done last, so that a failed creation leaves the array without a pin.
    if (backing) made->setBacking(kind, Ref<KsObject>(backing));
    return made;
}

Ref<VXArrayMemObject> VXArrayMemObject::makeWithContext(VXCLContext* context, uint64_t count, uint32_t elementSize,
                                                        int32_t type, const KsDictionary*) {
    return make(context, VXMemObjectBacking::None, nullptr, count, elementSize, type);
}

Ref<VXArrayMemObject> VXArrayMemObject::makeWithArray(VXCLContext* context, VXArray* array, const KsDictionary*) {
    if (!array) return nullptr;
    // Any array that is not a buffer object counts as host memory and must have a base address, or
    // make refuses it.
    auto* bufferObject = dynamic_cast<VXArrayBufferObject*>(array);
    VXMemObjectBacking kind = bufferObject ? VXMemObjectBacking::BufferObject : VXMemObjectBacking::HostArray;
    return make(context, kind, array, array->count(), array->elementSize(), array->type());
}

// Regroups the values of an existing stream without copying them. A stream of 6 elements of 4 has
// 24 values: seen with 3 per element it has 8 elements, with 5 it has 24 / 5 = 4 and the last 4
// values stay out of the view. Element size 0 is refused, as it would divide by zero.
Ref<VXArrayMemObject> VXArrayMemObject::makeViewWithElementSize(VXArrayMemObject* object, uint32_t elementSize) {
    if (!object || elementSize == 0) return nullptr;
    uint64_t values = object->count_ * object->elementSize_;
    Ref<VXArrayMemObject> view = Ref<VXArrayMemObject>::adopt(new VXArrayMemObject());
    // The flags come first because initWithContext reads them; that call also resets the state to
    // never written, so the source's state can be copied only after it.
    view->flags_ = object->flags_;
    view->initWithContext(object->context(), object->stream());
    view->count_ = values / elementSize;
    view->elementSize_ = elementSize;
    view->type_ = object->type_;
    view->hostPtr_ = object->hostPtr_;
    view->copyStateFrom(object);
    // A host backing is seen through a view of the same shape; a shared OpenGL buffer cannot be
    // cut differently, so such a view reads its content through OpenCL.
    if (VXArray* backing = object->backing(); backing && object->backingKind_ == VXMemObjectBacking::HostArray) {
        // Without a host view the stream simply has no backing, and array() reads the content
        // through the queue.
        if (Ref<VXArray> hostView = VXArray::makeViewOfArray(backing, size_t(view->count_), elementSize)) {
            view->setBacking(VXMemObjectBacking::HostArray, Ref<KsObject>(hostView));
        }
    }
    return view;
}

VXArray* VXArrayMemObject::backing() const { return static_cast<VXArray*>(backing_.get()); }

// Total size in bytes, which is also the length that array() reads back.
uint64_t VXArrayMemObject::byteSize() const { return count_ * elementSize_ * VXArrayTypeSize(type_); }

bool VXArrayMemObject::beginUpdateStream() {
    if (!VXMemObject::beginUpdateStream()) return false;
    // A read-back copy goes stale now.
    if (backing_ && !attached() && !usesHostPointer()) dropBacking();
    // A backing still present here shares its content with the stream, so it enters its own update
    // together with it. A shared OpenGL buffer must also be acquired before kernels write to it;
    // if that fails, the array's update is closed again.
    if (VXArray* array = backing()) {
        if (!array->beginUpdateArray()) return false;
        if (attached() && !isAcquired() && !acquireGLObject()) {
            array->endUpdateArray();
            return false;
        }
    }
    return true;
}

// Closes the array's update, then gives the OpenGL buffer back, which under emulation is the step
// that copies the results into it. The base call comes last and throws if no update was open.
void VXArrayMemObject::endUpdateStream() {
    if (VXArray* array = backing(); array && array->status() == kVXArrayUpdating) array->endUpdateArray();
    if (isAcquired()) releaseGLObject();
    VXMemObject::endUpdateStream();
}

// Returns the backing when there is one, after waiting for pending work if OpenCL writes straight
// into its memory. Otherwise the content is read into a new host array. Null means the read
// failed, which has been logged.
Ref<VXArray> VXArrayMemObject::array() {
    static const char* const kCaller = "-[VXArrayMemObject array]";
    if (status() == kVXMemObjectUpdating)
        GFThrowException(this, "array", KsInternalInconsistencyException, "Inconsistent state");
    if (VXArray* existing = backing()) {
        if (usesHostPointer()) waitForEvent(kCaller);
        return Ref<VXArray>(existing);
    }
    Ref<VXArray> copy = newHostArray(count_, elementSize_, type_);
    cl_command_queue q = queue();
    // A missing copy and a missing queue are both reported as CL_OUT_OF_HOST_MEMORY.
    cl_int error = copy && q ? CL_SUCCESS : CL_OUT_OF_HOST_MEMORY;
    if (error == CL_SUCCESS) {
        copy->beginUpdateArray();
        // Remembers whether the acquisition was made here, so that one made earlier by someone
        // else stays in force after the read.
        bool acquiredHere = attached() && !isAcquired() && acquireGLObject();
        cl_event wait = event();
        // Blocks until the copy is filled. OpenCL wants a wait list of 0 events to come with a
        // null pointer, hence the paired conditions.
        error = clEnqueueReadBuffer(q, stream(), CL_TRUE, 0, byteSize(), copy->array(), wait ? 1 : 0,
                                    wait ? &wait : nullptr, nullptr);
        if (acquiredHere) releaseGLObject();
        copy->endUpdateArray();
    }
    if (error != CL_SUCCESS) {
        VXCLDebugError("clEnqueueReadBuffer", kCaller, error);
        if (GFLogErrors()) GFLog("<ERROR> %@: Error in clEnqueueReadBufferStream", description());
        return nullptr;
    }
    // Later calls get this same copy until an update begins. Its kind is HostArray although OpenCL
    // does not work in its memory; usesHostPointer() is what tells the two cases apart.
    setBacking(VXMemObjectBacking::HostArray, Ref<KsObject>(copy));
    return copy;
}

std::string VXArrayMemObject::description() const {
    return KsFormat(
        "<%@ = %p | context = %p | stream = %p | count = %i | element size = %i | type = %@ | backing = %@>",
        className(), static_cast<const void*>(this), static_cast<const void*>(context()),
        static_cast<const void*>(stream()), static_cast<int>(count_), static_cast<int>(elementSize_), typeName(type_),
        backing_ ? backing_->description() : std::string("(null)"));
}

// --- 2-D images ------------------------------------------------------------------------------

VXImage2DMemObject::VXImage2DMemObject() = default;

// Closes an update still open on the backing when the stream goes away in the middle of it. This
// has to happen here, because the base destructor then hands the backing over or drops it.
VXImage2DMemObject::~VXImage2DMemObject() {
    if (auto* pixels = dynamic_cast<VXImagePixelBuffer*>(backing_.get());
        pixels && pixels->status() == kVXImageBufferStatus_Updating)
        pixels->endUpdatePixels();
    if (auto* texture = dynamic_cast<VXImageTextureBuffer*>(backing_.get());
        texture && texture->status() == kVXImageBufferStatus_Updating)
        texture->endUploadTexture();
}

// Creates an image with memory of its own. A missing format, or one without an OpenCL counterpart,
// gives null here, whereas makeWithImageBuffer throws for it.
Ref<VXImage2DMemObject> VXImage2DMemObject::makeWithContext(VXCLContext* context, VXPixelFormat* format, uint64_t width,
                                                            uint64_t height, const KsDictionary*) {
    if (!context || !format) return nullptr;
    VXCLFormat layout = format->CLFormat();
    if (CLFormatEqualsCLFormat(layout, kCLFormatNull)) return nullptr;
    Ref<VXImage2DMemObject> made = Ref<VXImage2DMemObject>::adopt(new VXImage2DMemObject());
    made->flags_ = CL_MEM_READ_WRITE;
    cl_image_format clFormat{layout.image_channel_order, layout.image_channel_data_type};
    // Everything not set below stays zero; OpenCL demands a row pitch of 0 when no host memory is
    // passed.
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = width;
    desc.image_height = height;
    cl_int error = CL_SUCCESS;
    cl_mem memory = clCreateImage(context->context(), made->flags_, &clFormat, &desc, nullptr, &error);
    if (!memory) {
        logAllocationFailure("OpenCL mem object allocation failed with error %i (\"%s\")", error);
        return nullptr;
    }
    made->initWithContext(context, memory);
    clReleaseMemObject(memory);
    made->format_ = format;
    made->width_ = width;
    made->height_ = height;
    return made;
}

// The format is checked before the context, so a bad format throws even when the context is null.
// Only texture and pixel buffers are accepted; another kind of buffer gives null.
Ref<VXImage2DMemObject> VXImage2DMemObject::makeWithImageBuffer(VXCLContext* context, VXImageBuffer* buffer,
                                                                const KsDictionary*) {
    VXPixelFormat* format = buffer ? buffer->pixelFormat() : nullptr;
    if (!format || CLFormatEqualsCLFormat(format->CLFormat(), kCLFormatNull))
        GFThrowException(staticClass(), "initWithContext:imageBuffer:options:", KsGenericException,
                         "image2D must have a non zero pixel format");
    if (!context) return nullptr;
    Ref<VXImage2DMemObject> made = Ref<VXImage2DMemObject>::adopt(new VXImage2DMemObject());
    auto* texture = dynamic_cast<VXImageTextureBuffer*>(buffer);
    auto* pixels = dynamic_cast<VXImagePixelBuffer*>(buffer);
    if (!texture && !pixels) return nullptr;
    // A buffer that already has content becomes an input that kernels only read; a fresh one can
    // be written as well.
    made->flags_ = buffer->isInitialized() ? CL_MEM_READ_ONLY : CL_MEM_READ_WRITE;
    if (pixels) made->flags_ |= CL_MEM_USE_HOST_PTR;
    VXCLFormat layout = format->CLFormat();
    cl_image_format clFormat{layout.image_channel_order, layout.image_channel_data_type};
    cl_int error = CL_SUCCESS;
    cl_mem memory = nullptr;
    if (texture) {
        memory = createSharedGLTexture(context, made->flags_, texture->target(), texture->name(), &error);
        made->glName_ = texture->name();
    } else {
        cl_image_desc desc{};
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        desc.image_width = buffer->pixelsWide();
        desc.image_height = buffer->pixelsHigh();
        // Rows in host memory may be padded, so OpenCL is told their real distance. With 5 pixels
        // of 16 bytes the pixels fill 80 bytes, yet rows could start 96 bytes apart.
        desc.image_row_pitch = pixels->bytesPerRow();
        made->hostPtr_ = pixels->baseAddress();
        memory = made->hostPtr_
                     ? clCreateImage(context->context(), made->flags_, &clFormat, &desc, made->hostPtr_, &error)
                     : nullptr;
        // A pixel buffer without memory is never passed to OpenCL; this code is set so that the
        // log names the reason.
        if (!made->hostPtr_) error = CL_INVALID_HOST_PTR;
    }
    if (!memory) {
        logAllocationFailure("OpenCL mem object allocation failed with error %i (\"%s\")", error);
        return nullptr;
    }
    made->initWithContext(context, memory);
    clReleaseMemObject(memory);
    made->format_ = format;
    made->width_ = buffer->pixelsWide();
    made->height_ = buffer->pixelsHigh();
    made->setBacking(texture ? VXMemObjectBacking::TextureBuffer : VXMemObjectBacking::PixelBuffer,
                     Ref<KsObject>(buffer));
    return made;
}

VXImageBuffer* VXImage2DMemObject::backing() const { return static_cast<VXImageBuffer*>(backing_.get()); }

// Pixels times bits, then divided by 8: a 10 by 10 image at 128 bits per pixel has 100 * 128 / 8 =
// 1600 bytes. Without a format the answer is 0.
uint64_t VXImage2DMemObject::byteSize() const { return format_ ? width_ * height_ * format_->bitsPerBlock() / 8 : 0; }

bool VXImage2DMemObject::beginUpdateStream() {
    if (!VXMemObject::beginUpdateStream()) return false;
    if (backingKind_ == VXMemObjectBacking::TextureBuffer) {
        auto* texture = static_cast<VXImageTextureBuffer*>(backing_.get());
        // Only a new texture has its upload opened, which endUpdateStream closes again; a texture
        // in another state goes straight to the acquisition.
        if (texture->status() == kVXImageBufferStatus_New &&
            !texture->beginUploadTexture(true, linearRGB(), texture->virtualScreen()))
            return false;
        return acquireGLObject();
    }
    if (backingKind_ == VXMemObjectBacking::PixelBuffer) {
        // A pixel buffer that OpenCL does not work in is an earlier read-back copy. The update
        // makes it stale, so it is dropped and the next imageBuffer() reads again.
        if (!usesHostPointer()) {
            dropBacking();
            return true;
        }
        return static_cast<VXImagePixelBuffer*>(backing_.get())->beginUpdatePixels(false, linearRGB());
    }
    return true;
}

void VXImage2DMemObject::endUpdateStream() {
    // The base call runs first, so a call without an open update throws before the backing is
    // touched.
    VXMemObject::endUpdateStream();
    if (backingKind_ == VXMemObjectBacking::TextureBuffer) {
        auto* texture = static_cast<VXImageTextureBuffer*>(backing_.get());
        // Closes the upload only if it is open, as beginUpdateStream does not open one for a
        // texture that was not new.
        if (texture->status() == kVXImageBufferStatus_Updating) texture->endUploadTexture();
        if (isAcquired()) releaseGLObject();
    } else if (backingKind_ == VXMemObjectBacking::PixelBuffer) {
        auto* pixels = static_cast<VXImagePixelBuffer*>(backing_.get());
        if (pixels->status() == kVXImageBufferStatus_Updating) pixels->endUpdatePixels();
    }
}

// Works like the array stream's array(): an existing backing is returned, after a wait if OpenCL
// uses its memory in place, otherwise the image is read into a new pixel buffer. Throws during an
// update and gives null when the read fails.
Ref<VXImageBuffer> VXImage2DMemObject::imageBuffer() {
    static const char* const kCaller = "-[VXImage2DMemObject imageBuffer]";
    if (status() == kVXMemObjectUpdating)
        GFThrowException(this, "imageBuffer", KsInternalInconsistencyException, "Inconsistent state");
    if (VXImageBuffer* existing = backing()) {
        if (usesHostPointer()) waitForEvent(kCaller);
        return Ref<VXImageBuffer>(existing);
    }
    Ref<VXImagePixelBuffer> copy = VXImagePixelBuffer::makeWithFormat(format_.get(), width_, height_, nullptr);
    cl_command_queue q = queue();
    cl_int error = copy && q ? CL_SUCCESS : CL_OUT_OF_HOST_MEMORY;
    if (error == CL_SUCCESS) {
        // The copy must be open for writing before its address and row pitch are used below. A
        // refusal skips the read and ends in the common error branch.
        if (!copy->beginUpdatePixels(false, linearRGB())) error = CL_OUT_OF_HOST_MEMORY;
    }
    if (error == CL_SUCCESS) {
        bool acquiredHere = attached() && !isAcquired() && acquireGLObject();
        const size_t origin[3] = {0, 0, 0};
        // Counted in pixels, not bytes; a 2-D image is read as a single slice, so the depth is 1.
        const size_t region[3] = {size_t(width_), size_t(height_), 1};
        cl_event wait = event();
        // The row pitch is the copy's own, so padded rows land in the right place.
        error = clEnqueueReadImage(q, stream(), CL_TRUE, origin, region, copy->bytesPerRow(), 0, copy->baseAddress(),
                                   wait ? 1 : 0, wait ? &wait : nullptr, nullptr);
        if (acquiredHere) releaseGLObject();
        copy->endUpdatePixels();
    }
    if (error != CL_SUCCESS) {
        VXCLDebugError("clEnqueueReadImage", "-[VXImage2DMemObject _readbackImage]", error);
        if (GFLogErrors()) GFLog("<ERROR> %@: Error reading back image2d stream.", description());
        return nullptr;
    }
    // Kept for later calls; beginUpdateStream throws it away once the image is about to change.
    setBacking(VXMemObjectBacking::PixelBuffer, Ref<KsObject>(copy));
    return copy;
}

std::string VXImage2DMemObject::description() const {
    return KsFormat("<%@ = %p | context = %p | stream = %p | dimensions = %ix%i | format = %@ | _backing = %@>",
                    className(), static_cast<const void*>(this), static_cast<const void*>(context()),
                    static_cast<const void*>(stream()), static_cast<int>(width_), static_cast<int>(height_),
                    format_ ? format_->name() : std::string("(null)"),
                    backing_ ? backing_->description() : std::string("(null)"));
}

// --- 3-D images ------------------------------------------------------------------------------

VXPixelFormat* VXImage3DMemObjectPixelFormat() { return VXPixelFormat::pixelFormatRGBAf(); }

VXImage3DMemObject::VXImage3DMemObject() = default;

// An update still open on the backing is closed before the base destructor lets go of the array.
VXImage3DMemObject::~VXImage3DMemObject() {
    if (VXArray* array = backing(); array && array->status() == kVXArrayUpdating) array->endUpdateArray();
}

Ref<VXImage3DMemObject> VXImage3DMemObject::make(VXCLContext* context, VXMemObjectBacking kind, VXArray* backing,
                                                 uint64_t width, uint64_t height, uint64_t depth, uint32_t elementSize,
                                                 int32_t type) {
    // Checked before the context, so a wrong layout throws even when the context is null.
    if (elementSize != 4 || type != kVXArrayTypeFloat)
        GFThrowException(staticClass(), "initWithContext:pixelsWide:pixelsHigh:pixelsDeep:elementSize:type:options:",
                         KsGenericException, "3D images only supports 4 float component per pixel pixel formats.");
    if (!context) return nullptr;
    Ref<VXImage3DMemObject> made = Ref<VXImage3DMemObject>::adopt(new VXImage3DMemObject());
    // Kernels can only read these images, whatever the backing.
    made->flags_ = CL_MEM_READ_ONLY | (kind == VXMemObjectBacking::HostArray ? CL_MEM_USE_HOST_PTR : 0);
    cl_int error = CL_SUCCESS;
    cl_mem memory = nullptr;
    if (kind == VXMemObjectBacking::Texture3D) {
        auto* texture = static_cast<VXArrayTexture3D*>(backing);
        memory = createSharedGLTexture(context, made->flags_, GL_TEXTURE_3D, texture->name(), &error);
        // Kept for the texture case only; the width, height and depth stored below are the
        // caller's and are not taken from the texture.
        made->glName_ = texture->name();
    } else {
        VXCLFormat layout = VXImage3DMemObjectPixelFormat()->CLFormat();
        cl_image_format clFormat{layout.image_channel_order, layout.image_channel_data_type};
        // The pitches stay 0, which for host memory means tightly packed: a 2 by 2 by 2 image
        // reads 8 pixels of 16 bytes, 128 bytes in all.
        cl_image_desc desc{};
        desc.image_type = CL_MEM_OBJECT_IMAGE3D;
        desc.image_width = width;
        desc.image_height = height;
        desc.image_depth = depth;
        void* host = nullptr;
        if (kind == VXMemObjectBacking::HostArray) {
            // The array must hold every pixel the image reads.
            if (backing->count() < width * height * depth || backing->elementSize() != elementSize ||
                backing->type() != type)
                error = CL_INVALID_HOST_PTR;
            else
                host = backing->array();
            // Also catches an array that fits the image but has no memory to offer.
            if (!host) error = CL_INVALID_HOST_PTR;
        }
        // Skipped when the host array was refused, so OpenCL never sees memory that is too small.
        if (error == CL_SUCCESS)
            memory = clCreateImage(context->context(), made->flags_, &clFormat, &desc, host, &error);
        made->hostPtr_ = host;
    }
    if (!memory) {
        logAllocationFailure("OpenCL mem object allocation failed with error %i (\"%s\")", error);
        return nullptr;
    }
    made->initWithContext(context, memory);
    clReleaseMemObject(memory);
    made->width_ = width;
    made->height_ = height;
    made->depth_ = depth;
    made->elementSize_ = elementSize;
    made->type_ = type;
    if (backing) made->setBacking(kind, Ref<KsObject>(backing));
    return made;
}

Ref<VXImage3DMemObject> VXImage3DMemObject::makeWithContext(VXCLContext* context, uint64_t width, uint64_t height,
                                                            uint64_t depth, uint32_t elementSize, int32_t type,
                                                            const KsDictionary*) {
    return make(context, VXMemObjectBacking::None, nullptr, width, height, depth, elementSize, type);
}

Ref<VXImage3DMemObject> VXImage3DMemObject::makeWithArray(VXCLContext* context, VXArray* array, uint64_t width,
                                                          uint64_t height, uint64_t depth, uint32_t elementSize,
                                                          int32_t type, const KsDictionary*) {
    // A null array throws here, unlike in the array stream's makeWithArray, which answers null.
    if (!array)
        GFThrowException(staticClass(),
                         "initWithContext:array:pixelsWide:pixelsHigh:pixelsDeep:elementSize:type:options:",
                         KsGenericException, "Argument \"%s\" cannot be null", "backing");
    // Settles which cast make may use: a 3-D texture is shared, and any other array is treated as
    // host memory.
    VXMemObjectBacking kind =
        dynamic_cast<VXArrayTexture3D*>(array) ? VXMemObjectBacking::Texture3D : VXMemObjectBacking::HostArray;
    return make(context, kind, array, width, height, depth, elementSize, type);
}

VXArray* VXImage3DMemObject::backing() const { return static_cast<VXArray*>(backing_.get()); }

// For example 32 * 32 * 32 pixels of 4 values of 4 bytes are 524288 bytes.
uint64_t VXImage3DMemObject::byteSize() const {
    return width_ * height_ * depth_ * elementSize_ * VXArrayTypeSize(type_);
}

bool VXImage3DMemObject::beginUpdateStream() {
    if (!VXMemObject::beginUpdateStream()) return false;
    // The texture's own update is opened first; if that is refused, the acquisition is not
    // attempted.
    if (backingKind_ == VXMemObjectBacking::Texture3D) return backing()->beginUpdateArray() && acquireGLObject();
    if (backingKind_ == VXMemObjectBacking::HostArray) {
        // This array is a read-back copy that the update makes stale, so it goes and the stream
        // continues without a backing.
        if (!usesHostPointer()) {
            dropBacking();
            return true;
        }
        return backing()->beginUpdateArray();
    }
    return true;
}

// The base call throws first if no update is open. After it the array's update is closed and the
// texture, if acquired, returns to OpenGL.
void VXImage3DMemObject::endUpdateStream() {
    VXMemObject::endUpdateStream();
    if (VXArray* array = backing(); array && array->status() == kVXArrayUpdating) array->endUpdateArray();
    if (isAcquired()) releaseGLObject();
}

// Same contract as the other read-backs: it throws during an update, returns a backing at once or
// after the pending work, and otherwise reads a copy. Null means a logged failure.
Ref<VXArray> VXImage3DMemObject::array() {
    static const char* const kCaller = "-[VXImage3DMemObject array]";
    if (status() == kVXMemObjectUpdating)
        GFThrowException(this, "array", KsInternalInconsistencyException, "Inconsistent state");
    if (VXArray* existing = backing()) {
        if (usesHostPointer()) waitForEvent(kCaller);
        return Ref<VXArray>(existing);
    }
    Ref<VXArray> copy = newHostArray(width_ * height_ * depth_, elementSize_, type_);
    cl_command_queue q = queue();
    cl_int error = copy && q ? CL_SUCCESS : CL_OUT_OF_HOST_MEMORY;
    if (error == CL_SUCCESS) {
        copy->beginUpdateArray();
        bool acquiredHere = attached() && !isAcquired() && acquireGLObject();
        const size_t origin[3] = {0, 0, 0};
        const size_t region[3] = {size_t(width_), size_t(height_), size_t(depth_)};
        cl_event wait = event();
        // Row and slice pitch 0 mean no gaps, which matches the copy: it was sized for exactly
        // width times height times depth pixels.
        error = clEnqueueReadImage(q, stream(), CL_TRUE, origin, region, 0, 0, copy->array(), wait ? 1 : 0,
                                   wait ? &wait : nullptr, nullptr);
        if (acquiredHere) releaseGLObject();
        copy->endUpdateArray();
    }
    if (error != CL_SUCCESS) {
        VXCLDebugError("clEnqueueReadImage", "-[VXImage3DMemObject _readbackImage3D:]", error);
        if (GFLogErrors()) GFLog("<ERROR> %@: Error reading back image3d stream.", description());
        return nullptr;
    }
    // Becomes the backing, so repeated calls do not read the image again until the next update.
    setBacking(VXMemObjectBacking::HostArray, Ref<KsObject>(copy));
    return copy;
}

std::string VXImage3DMemObject::description() const {
    return KsFormat(
        "<%@ = %p | context = %p | stream = %p | dimensions = %ix%ix%i | element size = %i | type = %@ | _backing = "
        "%@>",
        className(), static_cast<const void*>(this), static_cast<const void*>(context()),
        static_cast<const void*>(stream()), static_cast<int>(width_), static_cast<int>(height_),
        static_cast<int>(depth_), static_cast<int>(elementSize_), typeName(type_),
        backing_ ? backing_->description() : std::string("(null)"));
}
