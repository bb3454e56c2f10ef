#pragma once
// The provider of streams whose source is in host memory: a VXArray (or a subclass), or a list of
// numbers and number lists (the member list of a structure), the source of every stream made from
// a plain structure.

#include "streams/VXStreamProvider.h"

class GFList;
class VXArray;

class VXStreamProvider_VXArray : public VXStreamProvider {
    KS_DECLARE_CLASS(VXStreamProvider_VXArray)
public:
    // Holds the list; the element size is the largest member size (a structure counts its
    // members, anything else 1), 0 for an empty list.
    static Ref<VXStreamProvider_VXArray> makeWithList(GFList* list, const KsDictionary* options);
    // Holds the array; the element size is the array's at this moment.
    static Ref<VXStreamProvider_VXArray> makeWithArray(VXArray* array, const KsDictionary* options);

    uint64_t count() const override;
    uint32_t elementSize() const override { return elementSize_; }
    // 10 ("Float") for a list, the array's type otherwise.
    int32_t type() const override;
    VXPixelFormat* pixelFormat() const override { return nullptr; }
    // "VXArrayBufferObject", "GFList" or "VXArray".
    std::optional<std::string> sourceRepresentationType() const override;
    KsValue sourceRepresentation() const override;

    // A memory object on the manager's OpenCL context over the source's data: the source array
    // itself (or a view of it cut to the asked element size; the source keeps its shape) when
    // the values and type match, else a new array holding the source's leading components, or
    // for a list the members converted to the type. Null for an empty list, another element type
    // than the source's, or a failure.
    Ref<VXArrayMemObject> createArrayMemObjectForManager(VXStreamManager* manager, uint64_t count, uint32_t elementSize,
                                                         int32_t type, const KsDictionary* options) override;

    GFList* list() const { return list_.get(); }
    VXArray* array() const { return array_.get(); }

protected:
    VXStreamProvider_VXArray();
    ~VXStreamProvider_VXArray() override;

private:
    Ref<GFList> list_;
    Ref<VXArray> array_;
    uint32_t elementSize_ = 0;
};
