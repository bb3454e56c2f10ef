#pragma once
// The provider of streams whose source is an OpenCL memory object: kernel and converter outputs
// travel as streams this way, and a consumer that needs the memory object again gets the same
// OpenCL memory back without a copy.

#include "streams/VXStreamProvider.h"

class VXMemObject;

class VXStreamProvider_VXMemObject : public VXStreamProvider {
    KS_DECLARE_CLASS(VXStreamProvider_VXMemObject)
public:
    // Holds the memory object; the options are not read.
    static Ref<VXStreamProvider_VXMemObject> makeWithMemObject(VXMemObject* memObject, const KsDictionary* options);

    VXMemObject* memObject() const { return provider_.get(); }
    bool isArray() const { return isArray_; }
    bool isTexture3D() const { return isTexture3D_; }
    // The pixel format whose component order an array's elements have, as their writer knew it
    // (an image copied into the array): several formats share one element shape, and only the
    // writer can tell them apart.
    void setElementFormat(VXPixelFormat* format);

    // "VXArrayMemObject", "VXImage3DMemObject" or "VXImage2DMemObject".
    std::optional<std::string> sourceRepresentationType() const override;
    KsValue sourceRepresentation() const override;
    uint64_t count() const override;
    uint32_t elementSize() const override;
    int32_t type() const override;
    uint64_t pixelsWide() const override;
    uint64_t pixelsHigh() const override;
    uint64_t pixelsDeep() const override;
    // A 2-D image's own format; for an array, the element format while it fits the elements'
    // size and type, else the format of the shape.
    VXPixelFormat* pixelFormat() const override;

    // The wrapped array object for a request of the same values and type; for another element
    // size, a view of the same OpenCL memory cut to that size (the wrapped object keeps its
    // shape). Null otherwise: the stream manager converts.
    Ref<VXArrayMemObject> createArrayMemObjectForManager(VXStreamManager* manager, uint64_t count, uint32_t elementSize,
                                                         int32_t type, const KsDictionary* options) override;
    // The wrapped 2-D image, whatever format is asked for; null for other kinds.
    Ref<VXImage2DMemObject> createImage2DMemObjectForManager(VXStreamManager* manager, VXPixelFormat* format,
                                                             const KsDictionary* options) override;

protected:
    VXStreamProvider_VXMemObject();
    ~VXStreamProvider_VXMemObject() override;

private:
    Ref<VXMemObject> provider_;
    Ref<VXPixelFormat> elementFormat_;
    bool isArray_ = false;
    bool isTexture3D_ = false;
};

// The pixel format of a shape: among the formats of that element size and type, the one closest
// to the formats OpenCL reads; null when the shape has none.
VXPixelFormat* VXStreamPixelFormatForShape(uint32_t elementSize, int32_t type);
