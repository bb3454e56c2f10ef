#include "streams/VXStreamProvider_VXArray.h"

#include <algorithm>

#include "graph/GFList.h"
#include "runtime/VXArray.h"
#include "runtime/VXStructure.h"
#include "streams/VXArrayBufferObject.h"

namespace {

// Arrays of any kind; lists are made into streams directly, never through the registry.
bool isCompatibleWithSource(const KsValue& source, VXMD5* key) {
    auto* array = source.getIfObject<VXArray>();
    if (array && key) *key = VXMD5WithPointer(array);
    return array != nullptr;
}

Ref<VXStreamProvider> createProviderWithSource(const KsValue& source, const KsDictionary* options) {
    if (auto* array = source.getIfObject<VXArray>()) return VXStreamProvider_VXArray::makeWithArray(array, options);
    if (auto* list = source.getIfObject<GFList>()) return VXStreamProvider_VXArray::makeWithList(list, options);
    return nullptr;
}

const VXStreamProviderClassRecord kRecord{&isCompatibleWithSource, &createProviderWithSource};

}  // namespace

KsClass* VXStreamProvider_VXArray::staticClass() {
    static KsClass* record = KsClass::define("VXStreamProvider_VXArray", VXStreamProvider::staticClass(), nullptr, 0,
                                             {KsClass::extensionEntry(&kRecord)});
    return record;
}
KS_REGISTER_CLASS_DEFINER(VXStreamProvider_VXArray)

VXStreamProvider_VXArray::VXStreamProvider_VXArray() = default;
VXStreamProvider_VXArray::~VXStreamProvider_VXArray() = default;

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
    made->elementSize_ = uint32_t(std::min<size_t>(largest, UINT32_MAX));
    return made;
}

Ref<VXStreamProvider_VXArray> VXStreamProvider_VXArray::makeWithArray(VXArray* array, const KsDictionary*) {
    if (!array) return nullptr;
    Ref<VXStreamProvider_VXArray> made = Ref<VXStreamProvider_VXArray>::adopt(new VXStreamProvider_VXArray());
    made->array_ = array;
    made->elementSize_ = array->elementSize();
    return made;
}

uint64_t VXStreamProvider_VXArray::count() const { return list_ ? list_->count() : array_->count(); }

int32_t VXStreamProvider_VXArray::type() const { return list_ ? kVXArrayTypeFloat : array_->type(); }

std::optional<std::string> VXStreamProvider_VXArray::sourceRepresentationType() const {
    if (list_) return std::string(VXStreamRepresentationTypeList);
    if (dynamic_cast<VXArrayBufferObject*>(array_.get()))
        return std::string(VXStreamRepresentationTypeArrayBufferObject);
    return std::string(VXStreamRepresentationTypeArray);
}

KsValue VXStreamProvider_VXArray::sourceRepresentation() const {
    return list_ ? KsValue(Ref<KsObject>(list_)) : KsValue(Ref<KsObject>(array_));
}
