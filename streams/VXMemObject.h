#pragma once
// The OpenCL side of a stream: one buffer or image made on a VXCLContext, which kernels read and
// write. An object may sit on a backing of another layer: a host array or pixel buffer, used in
// place (the OpenCL object is made over the host memory), or an OpenGL buffer object or texture,
// shared with OpenCL and acquired around OpenCL work.
//
// Writers bracket their work with beginUpdateStream / endUpdateStream. The content is read back
// to the host only when asked, at most once per update; the copy then serves as the backing until
// the next update. Objects are pooled resources: the stream manager recycles them.
//
// An object is used by one thread at a time and takes no lock; all OpenCL work goes through the
// calling thread's queue of the context, ordered by the stored event.

#include <cstdint>
#include <string>

#include "platform/Ks/core/KsValue.h"
#include "render/VXResource.h"
#include "streams/VXCLContext.h"
#include "streams/VXOpenCL.h"

class VXArray;
class VXImageBuffer;
class VXImagePixelBuffer;
class VXPixelFormat;

// What a memory object sits on.
enum class VXMemObjectBacking : int32_t {
    None = 0,           // memory OpenCL allocated
    HostArray = 1,      // a VXArray's memory, used in place
    BufferObject = 2,   // a VXArrayBufferObject, shared
    TextureBuffer = 3,  // a VXImageTextureBuffer, shared
    PixelBuffer = 4,    // a VXImagePixelBuffer's memory, used in place
    Texture3D = 5,      // a VXArrayTexture3D, shared
};

enum : int32_t { kVXMemObjectNeverWritten = 0, kVXMemObjectUpdating = 1, kVXMemObjectUpdated = 2 };

class VXMemObject : public VXResource {
    KS_DECLARE_CLASS(VXMemObject)
public:
    // For handing to kernel-argument calls.
    cl_mem* memObject() { return &stream_; }
    cl_mem stream() const { return stream_; }
    VXCLContext* context() const { return context_.get(); }
    // Process-wide serial number, the first object's being 1.
    uint64_t identifier() const { return identifier_; }
    cl_event event() const { return event_; }
    // Keeps a reference to the new event and lets go of the old one.
    void setEvent(cl_event event);
    int32_t status() const { return status_; }
    // The device the content was last produced on.
    cl_device_id device() const { return device_; }
    // CL_MEM_READ_WRITE, CL_MEM_READ_ONLY, CL_MEM_USE_HOST_PTR (combined) as made.
    uint64_t flags() const { return flags_; }
    bool usesHostPointer() const { return flags_ & CL_MEM_USE_HOST_PTR; }
    VXMemObjectBacking backingKind() const { return backingKind_; }
    // The backing object (a VXArray or a VXImageBuffer), or null.
    KsObject* backingObject() const { return backing_.get(); }

    virtual uint64_t byteSize() const { return 0; }
    // The content lives in an OpenGL object shared with OpenCL.
    virtual bool attached() const { return false; }
    bool isAcquired() const { return acquired_; }
    // False for an object already acquired or when OpenCL refuses.
    bool acquireGLObject();
    void releaseGLObject();

    // From status 0 or 2: status 1 and the calling thread's device recorded; false during an
    // update (and, in subclasses, when the backing cannot be opened, the status being 1 then).
    virtual bool beginUpdateStream();
    // Raises "Inconsistent state" without a begun update.
    virtual void endUpdateStream();

    std::string description() const override;

protected:
    VXMemObject();
    ~VXMemObject() override;
    // Takes the next identifier and one reference to `stream`; records the device of a read-only
    // object. `flags_` must be set before.
    void initWithContext(VXCLContext* context, cl_mem stream);
    // The calling thread's queue of the context; null (logged) when it cannot be had.
    cl_command_queue queue() const;
    // Waits for the stored event; false (logged with `caller`) when waiting fails.
    bool waitForEvent(const char* caller);
    // Lets go of the backing: unpins host memory and drops the reference.
    void dropBacking();
    void setBacking(VXMemObjectBacking kind, Ref<KsObject> backing);
    // A second object on the same OpenCL memory takes the first one's status, device and event.
    void copyStateFrom(const VXMemObject* other);

    uint64_t flags_ = 0;
    Ref<KsObject> backing_;
    VXMemObjectBacking backingKind_ = VXMemObjectBacking::None;
    void* hostPtr_ = nullptr;
    uint32_t glName_ = 0;

private:
    uint64_t identifier_ = 0;
    cl_mem stream_ = nullptr;
    Ref<VXCLContext> context_;
    int32_t status_ = kVXMemObjectNeverWritten;
    cl_device_id device_ = nullptr;
    cl_event event_ = nullptr;
    bool acquired_ = false;
};

class VXArrayMemObject : public VXMemObject {
    KS_DECLARE_CLASS(VXArrayMemObject)
public:
    // A buffer OpenCL allocates, read-write. Null (logged) when OpenCL refuses it.
    static Ref<VXArrayMemObject> makeWithContext(VXCLContext* context, uint64_t count, uint32_t elementSize,
                                                 int32_t type, const KsDictionary* options);
    // Over a VXArrayBufferObject (shared) or any other array (its memory used in place and pinned
    // while the object lives); read-only when the array's content is complete, else read-write.
    static Ref<VXArrayMemObject> makeWithArray(VXCLContext* context, VXArray* array, const KsDictionary* options);
    // The same OpenCL buffer seen as `count` elements of `elementSize` components (the same number
    // of values), with the state and backing of `object`; the object itself is not changed.
    static Ref<VXArrayMemObject> makeViewWithElementSize(VXArrayMemObject* object, uint32_t elementSize);

    uint64_t count() const { return count_; }
    uint32_t elementSize() const { return elementSize_; }
    int32_t type() const { return type_; }
    VXArray* backing() const;
    uint64_t byteSize() const override;
    bool attached() const override { return backingKind_ == VXMemObjectBacking::BufferObject; }

    // The content as a host array: the backing when there is one, else a copy read once and kept
    // as the backing until the next update; null when the read fails. Raises "Inconsistent state"
    // during an update.
    Ref<VXArray> array();

    bool beginUpdateStream() override;
    void endUpdateStream() override;
    std::string description() const override;

protected:
    VXArrayMemObject();
    ~VXArrayMemObject() override;

private:
    static Ref<VXArrayMemObject> make(VXCLContext* context, VXMemObjectBacking kind, VXArray* backing, uint64_t count,
                                      uint32_t elementSize, int32_t type);
    uint64_t count_ = 0;
    uint32_t elementSize_ = 0;
    int32_t type_ = 0;
};

class VXImage2DMemObject : public VXMemObject {
    KS_DECLARE_CLASS(VXImage2DMemObject)
public:
    // An image OpenCL allocates in the format's OpenCL layout; null (logged) when refused.
    static Ref<VXImage2DMemObject> makeWithContext(VXCLContext* context, VXPixelFormat* format, uint64_t width,
                                                   uint64_t height, const KsDictionary* options);
    // Over a texture buffer (shared) or a pixel buffer (its memory used in place, rows at its own
    // pitch). A format without an OpenCL layout raises "image2D must have a non zero pixel
    // format".
    static Ref<VXImage2DMemObject> makeWithImageBuffer(VXCLContext* context, VXImageBuffer* buffer,
                                                       const KsDictionary* options);

    uint64_t pixelsWide() const { return width_; }
    uint64_t pixelsHigh() const { return height_; }
    VXPixelFormat* pixelFormat() const { return format_.get(); }
    VXImageBuffer* backing() const;
    uint64_t byteSize() const override;
    bool attached() const override { return backingKind_ == VXMemObjectBacking::TextureBuffer; }

    // The content as an image buffer, as `array` does for arrays.
    Ref<VXImageBuffer> imageBuffer();

    bool beginUpdateStream() override;
    void endUpdateStream() override;
    std::string description() const override;

protected:
    VXImage2DMemObject();
    ~VXImage2DMemObject() override;

private:
    Ref<VXPixelFormat> format_;
    uint64_t width_ = 0, height_ = 0;
};

class VXImage3DMemObject : public VXMemObject {
    KS_DECLARE_CLASS(VXImage3DMemObject)
public:
    // Read-only 3-D images of four floats per pixel; another shape raises "3D images only
    // supports 4 float component per pixel pixel formats.".
    static Ref<VXImage3DMemObject> makeWithContext(VXCLContext* context, uint64_t width, uint64_t height,
                                                   uint64_t depth, uint32_t elementSize, int32_t type,
                                                   const KsDictionary* options);
    // Over a VXArrayTexture3D (shared) or any other array (used in place).
    static Ref<VXImage3DMemObject> makeWithArray(VXCLContext* context, VXArray* array, uint64_t width, uint64_t height,
                                                 uint64_t depth, uint32_t elementSize, int32_t type,
                                                 const KsDictionary* options);

    uint64_t pixelsWide() const { return width_; }
    uint64_t pixelsHigh() const { return height_; }
    uint64_t pixelsDeep() const { return depth_; }
    uint32_t elementSize() const { return elementSize_; }
    int32_t type() const { return type_; }
    VXArray* backing() const;
    uint64_t byteSize() const override;
    bool attached() const override { return backingKind_ == VXMemObjectBacking::Texture3D; }

    // The content as a host array of width × height × depth elements.
    Ref<VXArray> array();

    bool beginUpdateStream() override;
    void endUpdateStream() override;
    std::string description() const override;

protected:
    VXImage3DMemObject();
    ~VXImage3DMemObject() override;

private:
    static Ref<VXImage3DMemObject> make(VXCLContext* context, VXMemObjectBacking kind, VXArray* backing, uint64_t width,
                                        uint64_t height, uint64_t depth, uint32_t elementSize, int32_t type);
    uint64_t width_ = 0, height_ = 0, depth_ = 0;
    uint32_t elementSize_ = 0;
    int32_t type_ = 0;
};

// The OpenCL image format of 3-D images of four floats: the RGBAf layout.
VXPixelFormat* VXImage3DMemObjectPixelFormat();
