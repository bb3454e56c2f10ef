/*
 * Serves host arrays and lists as stream sources and makes OpenCL memory objects from them. A
 * provider holds either an array or a list, and its methods branch on which one is set. An array
 * is used directly, through a reshaped view, or as a resized copy, depending on how the asked
 * number of components compares with its own. A list is written row by row into a new zero-filled
 * array, with its numbers converted to the asked type.
 */
#include "streams/VXStreamProvider_VXArray.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "graph/GFList.h"
#include "runtime/VXArray.h"
#include "runtime/VXStructure.h"
#include "streams/VXArrayBufferObject.h"
#include "streams/VXMemObject.h"
#include "streams/VXStreamManager.h"

namespace {

// Arrays of any kind; lists are made into streams directly, never through the registry.
bool isCompatibleWithSource(const KsValue& source, VXMD5* key) {
    // The key is made from the array's address, so two arrays with equal contents get different
    // keys.
    auto* array = source.getIfObject<VXArray>();
    if (array && key) *key = VXMD5WithPointer(array);
    return array != nullptr;
}

// Accepts lists as well as arrays, although the compatibility test above answers yes for arrays
// only.
Ref<VXStreamProvider> createProviderWithSource(const KsValue& source, const KsDictionary* options) {
    if (auto* array = source.getIfObject<VXArray>()) return VXStreamProvider_VXArray::makeWithArray(array, options);
    if (auto* list = source.getIfObject<GFList>()) return VXStreamProvider_VXArray::makeWithList(list, options);
    return nullptr;
}

const VXStreamProviderClassRecord kRecord{&isCompatibleWithSource, &createProviderWithSource};

// Writes one component converted to the array's type.
void storeComponent(void* base, size_t index, int32_t type, double value) {
    // Integer cases drop the fraction, so 2.9 is stored as 2, while for a boolean any nonzero
    // value, even 0.5, becomes 1. Types not listed leave the element as it was; the caller rejects
    // types outside the range from boolean to float beforehand.
    switch (type) {
        case kVXArrayTypeBoolean: static_cast<uint8_t*>(base)[index] = value != 0; break;
        case kVXArrayTypeUInt8: static_cast<uint8_t*>(base)[index] = uint8_t(value); break;
        case kVXArrayTypeSInt8: static_cast<int8_t*>(base)[index] = int8_t(value); break;
        case kVXArrayTypeUInt16: static_cast<uint16_t*>(base)[index] = uint16_t(value); break;
        case kVXArrayTypeSInt16: static_cast<int16_t*>(base)[index] = int16_t(value); break;
        case kVXArrayTypeUInt32: static_cast<uint32_t*>(base)[index] = uint32_t(value); break;
        case kVXArrayTypeSInt32: static_cast<int32_t*>(base)[index] = int32_t(value); break;
        case kVXArrayTypeUInt64: static_cast<uint64_t*>(base)[index] = uint64_t(value); break;
        case kVXArrayTypeSInt64: static_cast<int64_t*>(base)[index] = int64_t(value); break;
        case kVXArrayTypeFloat: static_cast<float*>(base)[index] = float(value); break;
        default: break;
    }
}

// A zero-filled array of any element size that owns its memory.
Ref<VXArray> zeroedArray(uint64_t count, uint32_t elementSize, int32_t type) {
    uint64_t bytes = 0;
    size_t component = VXArrayTypeSize(type);
    // An unknown type or an element size of 0 gives null, and so does a byte count that does not
    // fit in 64 bits. The element size is widened first so that its product with the component
    // size is not cut to 32 bits.
    if (!component || !elementSize || __builtin_mul_overflow(count, uint64_t(elementSize) * component, &bytes))
        return nullptr;
    // At least one byte is requested, because `calloc` may return null for a size of zero and null
    // is read here as failure.
    void* memory = std::calloc(1, bytes ? bytes : 1);
    if (!memory) return nullptr;
    Ref<VXArray> array = VXArray::makeWithBaseAddress(memory, nullptr, nullptr, count, elementSize, type);
    // The memory passes to the array only if one was made; otherwise it is freed here.
    if (!array) std::free(memory);
    return array;
}

}  // namespace

KsClass* VXStreamProvider_VXArray::staticClass() {
    static KsClass* record = KsClass::define("VXStreamProvider_VXArray", VXStreamProvider::staticClass(), nullptr, 0,
                                             {KsClass::extensionEntry(&kRecord)});
    return record;
}
KS_REGISTER_CLASS(VXStreamProvider_VXArray)

VXStreamProvider_VXArray::VXStreamProvider_VXArray() = default;
VXStreamProvider_VXArray::~VXStreamProvider_VXArray() = default;

// The element size must fit the widest member, since rows are laid out at that fixed distance. A
// list of a number, a 3-member structure and a 2-member structure gives 3.
Ref<VXStreamProvider_VXArray> VXStreamProvider_VXArray::makeWithList(GFList* list, const KsDictionary*) {
    if (!list) return nullptr;
    Ref<VXStreamProvider_VXArray> made = Ref<VXStreamProvider_VXArray>::adopt(new VXStreamProvider_VXArray());
    made->list_ = list;
    size_t largest = 0;
    for (size_t i = 0; i < list->count(); ++i) {
        KsValue member = list->objectAtIndex(i);
        auto* structure = member.getIfObject<VXStructure>();
        largest = std::max<size_t>(largest, structure ? structure->count() : 1);
    }
    // Capped before narrowing, so that a huge size cannot wrap around to a small one.
    made->elementSize_ = uint32_t(std::min<size_t>(largest, UINT32_MAX));
    return made;
}

Ref<VXStreamProvider_VXArray> VXStreamProvider_VXArray::makeWithArray(VXArray* array, const KsDictionary*) {
    if (!array) return nullptr;
    Ref<VXStreamProvider_VXArray> made = Ref<VXStreamProvider_VXArray>::adopt(new VXStreamProvider_VXArray());
    made->array_ = array;
    // The element size is fixed here, whereas count and type are read from the array at each call.
    made->elementSize_ = array->elementSize();
    return made;
}

// The factories set exactly one of the two references and refuse null, so without a list the array
// can be used unchecked.
uint64_t VXStreamProvider_VXArray::count() const { return list_ ? list_->count() : array_->count(); }

int32_t VXStreamProvider_VXArray::type() const { return list_ ? kVXArrayTypeFloat : array_->type(); }

std::optional<std::string> VXStreamProvider_VXArray::sourceRepresentationType() const {
    if (list_) return std::string(VXStreamRepresentationTypeList);
    // A buffer object is also a `VXArray`, so it has to be tested before the general answer.
    if (dynamic_cast<VXArrayBufferObject*>(array_.get()))
        return std::string(VXStreamRepresentationTypeArrayBufferObject);
    return std::string(VXStreamRepresentationTypeArray);
}

KsValue VXStreamProvider_VXArray::sourceRepresentation() const {
    return list_ ? KsValue(Ref<KsObject>(list_)) : KsValue(Ref<KsObject>(array_));
}

// Yields null without an OpenCL context or for an empty shape. Sizes are compared in components
// rather than elements, which lets the same data be seen in another element size.
Ref<VXArrayMemObject> VXStreamProvider_VXArray::createArrayMemObjectForManager(VXStreamManager* manager, uint64_t count,
                                                                               uint32_t elementSize, int32_t type,
                                                                               const KsDictionary* options) {
    VXCLContext* context = manager ? manager->openCLContext() : nullptr;
    if (!context || count == 0 || elementSize == 0) return nullptr;
    const uint64_t requested = count * elementSize;
    if (array_) {
        // Array data is never converted between types; only lists are.
        if (type != array_->type()) return nullptr;
        const uint64_t available = uint64_t(array_->count()) * array_->elementSize();
        // Equal totals need no copy: 8 elements of 3 and 6 elements of 4 both have 24 components,
        // so a view changes the shape over the same data.
        if (available == requested) {
            if (elementSize == array_->elementSize())
                return VXArrayMemObject::makeWithArray(context, array_.get(), options);
            // Other holders of the source still see its own shape.
            Ref<VXArray> view = VXArray::makeViewOfArray(array_.get(), size_t(count), elementSize);
            return view ? VXArrayMemObject::makeWithArray(context, view.get(), options) : nullptr;
        }
        // With different totals the overlap is copied into separate memory. From 40 components, a
        // request for 24 takes the first 24; a request for 48 takes all 40 and leaves the last 8
        // at zero.
        Ref<VXArray> copy = zeroedArray(count, elementSize, type);
        if (!copy || !copy->beginUpdateArray()) return nullptr;
        // A source without a host pointer leaves the copy filled with zeros.
        const void* source = array_->array();
        if (source) std::memcpy(copy->array(), source, size_t(std::min(requested, available)) * VXArrayTypeSize(type));
        copy->endUpdateArray();
        return VXArrayMemObject::makeWithArray(context, copy.get(), options);
    }
    // A list: members are rows of the provider's element size. An empty list (element size 0)
    // makes nothing.
    if (!list_ || elementSize_ == 0 || type < kVXArrayTypeBoolean || type > kVXArrayTypeFloat) return nullptr;
    Ref<VXArray> filled = zeroedArray(count, elementSize, type);
    if (!filled || !filled->beginUpdateArray()) return nullptr;
    void* base = filled->array();
    // Limited to whole rows that fit the request: with 10 components asked and rows of 3, at most
    // 3 rows are written and the last component stays zero.
    const uint64_t rows = std::min<uint64_t>(requested / elementSize_, list_->count());
    for (uint64_t i = 0; i < rows; ++i) {
        KsValue member = list_->objectAtIndex(size_t(i));
        // Rows are spaced by the provider's element size, not the asked one. With rows of 3 and an
        // asked element size of 2, row 1 starts at component 3, the second component of element 1.
        const uint64_t start = i * elementSize_;
        // Members shorter than the row, and entries that are not numbers, leave zeros in their
        // places, so later rows do not shift.
        if (auto* structure = member.getIfObject<VXStructure>()) {
            const uint64_t n = std::min<uint64_t>(elementSize_, structure->count());
            for (uint64_t j = 0; j < n && start + j < requested; ++j)
                if (std::optional<double> v = structure->memberAtIndex(size_t(j)).getIfDouble())
                    storeComponent(base, size_t(start + j), type, *v);
        } else if (std::optional<double> v = member.getIfDouble()) {
            // A plain number fills the first component of its row; the others stay zero.
            storeComponent(base, size_t(start), type, *v);
        }
    }
    // The update is closed before the memory object is made from the array, so it starts from the
    // finished contents.
    filled->endUpdateArray();
    return VXArrayMemObject::makeWithArray(context, filled.get(), options);
}
