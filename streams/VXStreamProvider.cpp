/*
 * Supplies the base behaviour for stream providers, which describe source data, and for exporters,
 * which turn a provider's data into a representation of a named type. Class-level operations,
 * testing a source and creating a provider, go through a record of function pointers attached to
 * the runtime class, so they can be called before an instance exists. Base members fail in two
 * ways: basic facts such as the count or type raise an exception, while the conversion hooks
 * return null. An exporter made through the factory function gets its manager only after
 * construction.
 */
#include "streams/VXStreamProvider.h"

#include <atomic>

#include "graph/GFException.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsFormat.h"
#include "streams/VXMemObject.h"

const char* const VXStreamRepresentationTypeArray = "VXArray";
const char* const VXStreamRepresentationTypeArrayBufferObject = "VXArrayBufferObject";
const char* const VXStreamRepresentationTypeArrayTexture3D = "VXArrayTexture3D";
const char* const VXStreamRepresentationTypeList = "GFList";

KS_DEFINE_CLASS_EXTENSION(VXStreamProviderClassRecord)

namespace {

// Atomic, so providers made on different threads draw different numbers; the constructor adds one
// to the fetched value, so the first provider gets 1.
std::atomic<int32_t> providerSerial{0};

[[noreturn]] bool baseIsCompatible(const KsValue&, VXMD5*) {
    GFThrowException(VXStreamProvider::staticClass(),
                     "isCompatibleWithSource:sourceMD5:", KsInternalInconsistencyException, "Function not implemented");
}

[[noreturn]] Ref<VXStreamProvider> baseCreate(const KsValue&, const KsDictionary*) {
    GFThrowException(VXStreamProvider::staticClass(),
                     "createProviderWithSource:options:", KsInternalInconsistencyException, "Function not implemented");
}

// Static storage matters here: the class definition below is given this record's address.
const VXStreamProviderClassRecord kBaseRecord{&baseIsCompatible, &baseCreate};

}  // namespace

KsClass* VXStreamProvider::staticClass() {
    // The function-local static makes the definition run once, even when several threads ask for
    // the class first.
    static KsClass* record = KsClass::define("VXStreamProvider", KsObject::staticClass(), nullptr, 0,
                                             {KsClass::extensionEntry(&kBaseRecord)});
    return record;
}

KS_DEFINE_CLASS(VXStreamExporter, KsObject, nullptr)

const VXStreamProviderClassRecord* VXStreamProvider::classRecord(const KsClass* cls) {
    return cls ? cls->extension<VXStreamProviderClassRecord>() : nullptr;
}

// The serial counter is 32 bits wide and its value is kept sign-extended.
VXStreamProvider::VXStreamProvider() : identifier_(uint64_t(int64_t(providerSerial.fetch_add(1) + 1))) {}
VXStreamProvider::~VXStreamProvider() = default;

// Hashes the serial number and not the data, so two providers over equal contents get different
// keys here.
VXMD5 VXStreamProvider::providerMD5() const { return VXMD5WithBytes(&identifier_, sizeof identifier_); }

uint64_t VXStreamProvider::count() const {
    GFThrowException(this, "count", KsInternalInconsistencyException, "Function not implemented");
}
uint32_t VXStreamProvider::elementSize() const {
    GFThrowException(this, "elementSize", KsInternalInconsistencyException, "Function not implemented");
}
int32_t VXStreamProvider::type() const {
    GFThrowException(this, "type", KsInternalInconsistencyException, "Function not implemented");
}
VXPixelFormat* VXStreamProvider::pixelFormat() const {
    GFThrowException(this, "pixelFormat", KsInternalInconsistencyException, "Function not implemented");
}

// A stored size of 0 means unset. With a count of 12 and no defaults the size is 12 by 1 by 1;
// setting only the height to 3 gives 12 by 3, as the width fallback ignores the other sizes. An
// unset width calls count(), which raises in the base.
uint64_t VXStreamProvider::pixelsWide() const { return defaultWidth_ ? defaultWidth_ : count(); }
uint64_t VXStreamProvider::pixelsHigh() const { return defaultHeight_ ? defaultHeight_ : 1; }
uint64_t VXStreamProvider::pixelsDeep() const { return defaultDepth_ ? defaultDepth_ : 1; }

Ref<VXArrayMemObject> VXStreamProvider::createArrayMemObjectForManager(VXStreamManager*, uint64_t, uint32_t, int32_t,
                                                                       const KsDictionary*) {
    return nullptr;
}

Ref<VXImage2DMemObject> VXStreamProvider::createImage2DMemObjectForManager(VXStreamManager*, VXPixelFormat*,
                                                                           const KsDictionary*) {
    return nullptr;
}

std::string VXStreamProvider::description() const {
    return KsFormat("<%@ = %p>", className(), static_cast<const void*>(this));
}

VXStreamExporter::VXStreamExporter() = default;
VXStreamExporter::~VXStreamExporter() = default;

// Returns null for a null class, one outside the exporter hierarchy or one without a factory, all
// tested before anything is created. The manager is set after createInstance, so an exporter's
// constructor cannot rely on it.
Ref<VXStreamExporter> VXStreamExporter::exporterForStreamManager(const KsClass* cls, KsObject* manager) {
    if (!cls || !cls->isSubclassOf(staticClass()) || !cls->hasFactory()) return nullptr;
    Ref<KsObject> made = cls->createInstance();
    auto* exporter = dynamic_cast<VXStreamExporter*>(made.get());
    if (!exporter) return nullptr;
    exporter->manager_ = manager;
    return Ref<VXStreamExporter>(exporter);
}

std::vector<std::string> VXStreamExporter::supportedRepresentationTypes() const {
    GFThrowException(this, "supportedRepresentationTypes", KsInternalInconsistencyException,
                     "Function not implemented");
}

Ref<KsObject> VXStreamExporter::createRepresentationOfType(const std::string&, VXStreamProvider*, uint64_t, uint32_t,
                                                           int32_t, const KsDictionary*) {
    return nullptr;
}

std::string VXStreamExporter::description() const {
    return KsFormat("<%@ = %p>", className(), static_cast<const void*>(this));
}
