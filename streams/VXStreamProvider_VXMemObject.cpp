/*
 * Lets an OpenCL memory object serve as the source of a stream. The class record supplies two
 * functions, one that tests a source value and one that wraps it in a provider. The provider holds
 * the object plus two flags saying whether it is an array or a 3-D image; with both false it is
 * handled as a 2-D image. The shape queries and the two create methods branch on those flags and
 * downcast on their word alone, so flags and object must be set together and stay in step.
 */
#include "streams/VXStreamProvider_VXMemObject.h"

#include "image/VXPixelFormat.h"
#include "streams/VXMemObject.h"
#include "streams/VXStream.h"

namespace {

bool isCompatibleWithSource(const KsValue& source, VXMD5* key) {
    auto* memObject = source.getIfObject<VXMemObject>();
    // The key is made from the object's pointer and is written only on a match; for another kind
    // of source *key keeps its old value. A caller that only wants the yes or no passes a null
    // key.
    if (memObject && key) *key = VXMD5WithPointer(memObject);
    return memObject != nullptr;
}

Ref<VXStreamProvider> createProviderWithSource(const KsValue& source, const KsDictionary* options) {
    auto* memObject = source.getIfObject<VXMemObject>();
    return memObject ? VXStreamProvider_VXMemObject::makeWithMemObject(memObject, options) : nullptr;
}

// Static storage matters here: the class definition below is given this record's address, which
// has to stay valid as long as the class does.
const VXStreamProviderClassRecord kRecord{&isCompatibleWithSource, &createProviderWithSource};

}  // namespace

KsClass* VXStreamProvider_VXMemObject::staticClass() {
    // The local static runs define once, on the first call. The superclass's staticClass() is an
    // argument of that call, so the parent class is obtained before this one is defined.
    static KsClass* record = KsClass::define("VXStreamProvider_VXMemObject", VXStreamProvider::staticClass(), nullptr,
                                             0, {KsClass::extensionEntry(&kRecord)});
    return record;
}
KS_REGISTER_CLASS(VXStreamProvider_VXMemObject)

VXPixelFormat* VXStreamPixelFormatForShape(uint32_t elementSize, int32_t type) {
    // No format of this size and type means a null result, so callers must be ready for a shape
    // without a pixel format.
    std::vector<VXPixelFormat*> candidates = VXPixelFormatsForElementSize(elementSize, type);
    if (candidates.empty()) return nullptr;
    return VXPixelFormat::findPixelFormat(
        &candidates, nullptr, VXPixelFormat::pixelFormatsWithCompatibility(kVXPixelFormatCompatibility_OpenCL_Read));
}

VXStreamProvider_VXMemObject::VXStreamProvider_VXMemObject() = default;
VXStreamProvider_VXMemObject::~VXStreamProvider_VXMemObject() = default;

Ref<VXStreamProvider_VXMemObject> VXStreamProvider_VXMemObject::makeWithMemObject(VXMemObject* memObject,
                                                                                  const KsDictionary*) {
    if (!memObject) return nullptr;
    // The constructor is protected, so this factory is the way in from outside; adopt takes over
    // the reference that new produced.
    Ref<VXStreamProvider_VXMemObject> made =
        Ref<VXStreamProvider_VXMemObject>::adopt(new VXStreamProvider_VXMemObject());
    made->provider_ = memObject;
    // The kind is worked out once with dynamic_cast, and later methods rely on the flags to use
    // static_cast. An object that is neither an array nor a 3-D image takes the 2-D path
    // everywhere, so a new kind of memory object needs its own flag and branches.
    made->isArray_ = dynamic_cast<VXArrayMemObject*>(memObject) != nullptr;
    // Testing isArray_ first keeps the two flags from both being true.
    made->isTexture3D_ = !made->isArray_ && dynamic_cast<VXImage3DMemObject*>(memObject) != nullptr;
    return made;
}

std::optional<std::string> VXStreamProvider_VXMemObject::sourceRepresentationType() const {
    if (isArray_) return std::string("VXArrayMemObject");
    if (isTexture3D_) return std::string("VXImage3DMemObject");
    return std::string("VXImage2DMemObject");
}

KsValue VXStreamProvider_VXMemObject::sourceRepresentation() const { return KsValue(Ref<KsObject>(provider_)); }

// Counts elements, not bytes: a 4 × 3 image gives 12 and a 4 × 3 × 2 image gives 24.
uint64_t VXStreamProvider_VXMemObject::count() const {
    if (isArray_) return static_cast<VXArrayMemObject*>(provider_.get())->count();
    if (isTexture3D_) {
        auto* image = static_cast<VXImage3DMemObject*>(provider_.get());
        return image->pixelsWide() * image->pixelsHigh() * image->pixelsDeep();
    }
    auto* image = static_cast<VXImage2DMemObject*>(provider_.get());
    return image->pixelsWide() * image->pixelsHigh();
}

uint32_t VXStreamProvider_VXMemObject::elementSize() const {
    if (isArray_) return static_cast<VXArrayMemObject*>(provider_.get())->elementSize();
    if (isTexture3D_) return static_cast<VXImage3DMemObject*>(provider_.get())->elementSize();
    // Arrays and 3-D images report their own element size, while for a 2-D image it is derived
    // from the pixel format; type() does the same.
    return VXPixelFormatElementSize(static_cast<VXImage2DMemObject*>(provider_.get())->pixelFormat());
}

int32_t VXStreamProvider_VXMemObject::type() const {
    if (isArray_) return static_cast<VXArrayMemObject*>(provider_.get())->type();
    if (isTexture3D_) return static_cast<VXImage3DMemObject*>(provider_.get())->type();
    return VXPixelFormatElementType(static_cast<VXImage2DMemObject*>(provider_.get())->pixelFormat());
}

uint64_t VXStreamProvider_VXMemObject::pixelsWide() const {
    // An array has no width of its own here, so the base class answers; pixelsHigh() does
    // likewise.
    if (isArray_) return VXStreamProvider::pixelsWide();
    if (isTexture3D_) return static_cast<VXImage3DMemObject*>(provider_.get())->pixelsWide();
    return static_cast<VXImage2DMemObject*>(provider_.get())->pixelsWide();
}

uint64_t VXStreamProvider_VXMemObject::pixelsHigh() const {
    if (isArray_) return VXStreamProvider::pixelsHigh();
    if (isTexture3D_) return static_cast<VXImage3DMemObject*>(provider_.get())->pixelsHigh();
    return static_cast<VXImage2DMemObject*>(provider_.get())->pixelsHigh();
}

uint64_t VXStreamProvider_VXMemObject::pixelsDeep() const {
    if (isTexture3D_) return static_cast<VXImage3DMemObject*>(provider_.get())->pixelsDeep();
    // Reached by arrays and by 2-D images, both of which leave the depth to the base class.
    return VXStreamProvider::pixelsDeep();
}

// Nothing is checked at this point. pixelFormat() tests the fit on each call, so a null or
// unsuitable format is simply passed over there.
void VXStreamProvider_VXMemObject::setElementFormat(VXPixelFormat* format) { elementFormat_ = format; }

VXPixelFormat* VXStreamProvider_VXMemObject::pixelFormat() const {
    if (!isArray_ && !isTexture3D_) return static_cast<VXImage2DMemObject*>(provider_.get())->pixelFormat();
    // The noted format is used only while both size and type agree with the array. With 4-byte
    // elements, a noted format of 16 bytes is ignored and the shape decides instead.
    if (isArray_ && elementFormat_ && VXPixelFormatElementSize(elementFormat_.get()) == elementSize() &&
        VXPixelFormatElementType(elementFormat_.get()) == type())
        return elementFormat_.get();
    return VXStreamPixelFormatForShape(elementSize(), type());
}

Ref<VXArrayMemObject> VXStreamProvider_VXMemObject::createArrayMemObjectForManager(VXStreamManager*, uint64_t count,
                                                                                   uint32_t elementSize, int32_t type,
                                                                                   const KsDictionary*) {
    if (!isArray_) return nullptr;
    auto* object = static_cast<VXArrayMemObject*>(provider_.get());
    // Compares total bytes, so the same memory may be cut differently. For 100 elements of 16
    // bytes (1600 bytes), a request for 400 of 4 bytes passes and gets a view, while 300 of 4
    // bytes (1200) gets null. The type must match in either case.
    if (count * elementSize != object->count() * object->elementSize() || type != object->type()) return nullptr;
    // Equal byte totals and equal, non-zero element sizes imply equal counts, so the object itself
    // fits the request.
    if (elementSize == object->elementSize()) return Ref<VXArrayMemObject>(object);
    // Other holders of the stream still see the object's own shape.
    return VXArrayMemObject::makeViewWithElementSize(object, elementSize);
}

Ref<VXImage2DMemObject> VXStreamProvider_VXMemObject::createImage2DMemObjectForManager(VXStreamManager*, VXPixelFormat*,
                                                                                       const KsDictionary*) {
    if (isArray_ || isTexture3D_) return nullptr;
    return Ref<VXImage2DMemObject>(static_cast<VXImage2DMemObject*>(provider_.get()));
}
