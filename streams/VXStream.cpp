/*
 * Implements a structure whose members can come from a provider, and the registry of classes that
 * provide or export such data. A stream starts with its provider alone; the first access to a
 * member reads all the data into a list, once, under the stream's own mutex. Requests for memory
 * objects skip that reading and pass the provider to the stream manager, or wrap the member list
 * in an array provider when the stream has none. The registry is shared by all threads under the
 * global node lock. The functions at the end turn port values into streams and match element
 * layouts to pixel formats.
 */
#include "streams/VXStream.h"

#include <algorithm>
#include <atomic>

#include "graph/GFException.h"
#include "graph/GFList.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "image/VXPixelFormat.h"
#include "platform/Ks/core/KsException.h"
#include "runtime/VXArray.h"
#include "runtime/VXObjectPorts.h"
#include "streams/VXMemObject.h"
#include "streams/VXStreamManager.h"
#include "streams/VXStreamProvider_VXArray.h"

KS_DEFINE_CLASS(VXStream, VXStructure, ksFactory<VXStream>())

namespace {

// Used under the global lock. The lists keep the order of registration, which is the order
// createImageWithSource tries providers in. The timestamp goes up by one for each exporter added,
// so a changed value tells a reader that the exporter list has grown.
struct Registries {
    std::vector<KsClass*> providers, exporters;
    uint64_t exporterTimestamp = 0;
};

// A local static is built on first use, so a class registered while other globals are still being
// set up finds the lists ready.
Registries& registries() {
    static Registries r;
    return r;
}

// Holds the global lock for a scope. registerClass throws while holding it, and the destructor is
// what gives the lock back then.
class GlobalLock {
public:
    GlobalLock() { GFNodeManager::lock(); }
    ~GlobalLock() { GFNodeManager::unlock(); }
    GlobalLock(const GlobalLock&) = delete;
    GlobalLock& operator=(const GlobalLock&) = delete;
};

// Adds the class under the global lock; false when it is there already.
bool add(std::vector<KsClass*>& set, KsClass* cls) {
    if (std::find(set.begin(), set.end(), cls) != set.end()) return false;
    set.push_back(cls);
    return true;
}

// The built-in classes, registered by name the first time a registry is used; a class that is
// not part of this build is passed over.
void registerBuiltInClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        GlobalLock lock;
        // The order counts: when two of these accept the same source, the one named first is tried
        // first.
        for (const char* name : {"VXStreamProvider_VXArray", "VXStreamProvider_VXMemObject", "VXStreamProvider_Trivox"})
            if (KsClass* cls = KsClass::named(name); cls && cls->isSubclassOf(VXStreamProvider::staticClass()))
                add(registries().providers, cls);
        // The additions sit behind the checks, so the timestamp moves only when the exporter
        // really joined the list.
        if (KsClass* cls = KsClass::named("VXStreamExporter_VXArray");
            cls && cls->isSubclassOf(VXStreamExporter::staticClass()) && add(registries().exporters, cls))
            ++registries().exporterTimestamp;
    });
}

// Common body of the two public register calls. `selector` and `condition` only fill the messages;
// `contract` is the base class that must be met. A null class, a class outside the contract and a
// second registration all throw.
void registerClass(KsClass* cls, KsClass* contract, const char* selector, const char* condition, bool exporter) {
    if (!cls || !cls->isSubclassOf(contract))
        GFThrowException(VXStream::staticClass(), selector, KsGenericException,
                         "Argument \"%s\" does not verify \"%s\"", "aClass", condition);
    // Must come before the lock is taken: the one-time step takes the lock itself, so a thread
    // that waited for it while holding the lock would block the thread running it. It also puts
    // the built-in classes ahead of those added by callers.
    registerBuiltInClasses();
    GlobalLock lock;
    Registries& r = registries();
    if (!add(exporter ? r.exporters : r.providers, cls))
        GFThrowException(VXStream::staticClass(), selector, KsInvalidArgumentException, "\"%@\" is already registered",
                         cls->name());
    if (exporter) ++r.exporterTimestamp;
}

// Providers whose data is in host memory already: a host array of the shape asked for, or the
// member list, read through the structure's typed array.
Ref<VXArray> readHostArray(VXStreamProvider* provider, uint64_t count, uint32_t elementSize, int32_t type) {
    // Kept in a local, since the raw pointers taken from it below hold no reference themselves.
    KsValue source = provider->sourceRepresentation();
    if (auto* array = source.getIfObject<VXArray>()) {
        // Nothing is converted here: an array of 100 elements of size 4 answers only a request for
        // exactly that count, size and type.
        if (array->count() == count && array->elementSize() == elementSize && array->type() == type)
            return Ref<VXArray>(array);
        return nullptr;
    }
    if (auto* list = source.getIfObject<GFList>()) {
        // The smaller number wins: a list of 3 members asked for 5 elements is read as 3.
        size_t n = std::min<size_t>(count, list->count());
        Ref<VXStructure> structure = VXStructure::makeWithMembers(list->_values(), list->_keys(), n);
        return structure->arrayRepresentationOfType(type);
    }
    return nullptr;
}

// Atomic because the reader can be exchanged while other threads are populating streams. Until one
// is set, only data already in host memory can be read.
std::atomic<VXStream::HostArrayReader> hostArrayReader{&readHostArray};

}  // namespace

VXStream::VXStream() = default;
VXStream::~VXStream() = default;

// Null brings back the reader for host data, so the stored pointer can be called without a check.
void VXStream::setHostArrayReader(HostArrayReader reader) { hostArrayReader.store(reader ? reader : &readHostArray); }

// A null provider throws here, while makeWithArray and makeWithList answer null for a null source.
// Callers that may have no provider must test for it first.
Ref<VXStream> VXStream::makeWithProvider(VXStreamProvider* provider, const KsDictionary*) {
    if (!provider)
        GFThrowException(staticClass(), "initWithProvider:options:", KsGenericException,
                         "Argument \"%s\" cannot be null", "provider");
    Ref<VXStream> stream = makeRef<VXStream>();
    stream->provider_ = provider;
    return stream;
}

Ref<VXStream> VXStream::makeWithArray(VXArray* array, const KsDictionary* options) {
    if (!array) return nullptr;
    Ref<VXStreamProvider_VXArray> provider = VXStreamProvider_VXArray::makeWithArray(array, options);
    return provider ? makeWithProvider(provider.get(), options) : nullptr;
}

Ref<VXStream> VXStream::makeWithList(GFList* list, const KsDictionary* options) {
    if (!list) return nullptr;
    Ref<VXStreamProvider_VXArray> provider = VXStreamProvider_VXArray::makeWithList(list, options);
    return provider ? makeWithProvider(provider.get(), options) : nullptr;
}

Ref<VXStream> VXStream::makeWithStructure(const VXStructure* structure) {
    static const char* const kSel = "initWithStructure:";
    if (!structure)
        GFThrowException(staticClass(), kSel, KsGenericException, "Argument \"%s\" cannot be null", "structure");
    // The exact class is tested because a stream is a structure too. A plain structure has its
    // list wrapped in an array provider; a stream shares its provider with the new one, so no
    // members are read.
    if (structure->ksClass() == VXStructure::staticClass()) {
        if (!structure->_list())
            GFThrowException(staticClass(), kSel, KsGenericException, "Argument \"%s\" cannot be null",
                             "[structure _list]");
        return makeWithList(structure->_list(), nullptr);
    }
    Ref<VXStream> stream = makeRef<VXStream>();
    if (structure->ksClass() == staticClass()) stream->provider_ = static_cast<const VXStream*>(structure)->provider();
    return stream;
}

// Finds what the create methods below hand to the manager. The stream's own provider comes first,
// as it needs no reading of members; otherwise the list is wrapped in a new array provider on each
// call. A stream with neither gives null, and a null manager throws under the caller's selector.
Ref<VXStreamProvider> VXStream::providerForManager(VXStreamManager* manager, const char* selector) const {
    if (!manager) GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "manager");
    if (VXStreamProvider* own = provider()) return Ref<VXStreamProvider>(own);
    GFList* members = _list();
    if (!members) return nullptr;
    return VXStreamProvider_VXArray::makeWithList(members, nullptr);
}

Ref<VXArrayMemObject> VXStream::createArrayMemObjectForManager(VXStreamManager* manager, uint64_t count,
                                                               uint32_t elementSize, int32_t type,
                                                               const KsDictionary* options) const {
    Ref<VXStreamProvider> p =
        providerForManager(manager, "createArrayMemObjectForManager:withCount:elementSize:type:options:");
    return p ? manager->createArrayMemObjectFromProvider(p.get(), count, elementSize, type, options) : nullptr;
}

Ref<VXImage2DMemObject> VXStream::createImage2DMemObjectForManager(VXStreamManager* manager, VXPixelFormat* format,
                                                                   const KsDictionary* options) const {
    Ref<VXStreamProvider> p = providerForManager(manager, "createImage2DMemObjectForManager:withFormat:options:");
    return p ? manager->createImage2DMemObjectFromProvider(p.get(), format, options) : nullptr;
}

Ref<VXImage3DMemObject> VXStream::createImage3DMemObjectForManager(VXStreamManager* manager,
                                                                   const KsDictionary* options) const {
    Ref<VXStreamProvider> p = providerForManager(manager, "createImage3DMemObjectForManager:options:");
    return p ? manager->createImage3DMemObjectFromProvider(p.get(), options) : nullptr;
}

Ref<KsObject> VXStream::createRepresentationOfType(const std::string& type, VXStreamManager* manager, uint64_t count,
                                                   uint32_t elementSize, int32_t elementType,
                                                   const KsDictionary* options) const {
    Ref<VXStreamProvider> p =
        providerForManager(manager, "createRepresentationOfType:forManager:withCount:elementSize:type:options:");
    return p ? manager->createRepresentationFromProvider(p.get(), type, count, elementSize, elementType, options)
             : nullptr;
}

// For callers to whom a structure that cannot become a stream is an ordinary case: the exception
// becomes null. Other kinds of exception pass through.
Ref<VXStream> VXStream::streamWithStructure(const VXStructure* structure) {
    try {
        return makeWithStructure(structure);
    } catch (const KsException&) {
        return nullptr;
    }
}

Ref<VXStream> VXStream::createImageWithSource(const KsValue& source, const KsDictionary* options) {
    if (source.isNull()) return nullptr;
    // Walks a copy of the registry, so the global lock is not held while the providers' code runs.
    // A class that accepts the source but fails to make a provider does not end the search; the
    // next one is tried.
    for (KsClass* cls : streamProviderClasses()) {
        const VXStreamProviderClassRecord* record = VXStreamProvider::classRecord(cls);
        if (!record || !record->isCompatibleWithSource(source, nullptr)) continue;
        if (Ref<VXStreamProvider> provider = record->createProviderWithSource(source, options))
            return makeWithProvider(provider.get(), options);
    }
    return nullptr;
}

VXStreamProvider* VXStream::provider() const { return provider_.get(); }
// This and the getters below describe the provider's data, not the members: without a provider
// they answer 0, null or an empty value, even if the stream has a list.
uint32_t VXStream::elementSize() const { return provider_ ? provider_->elementSize() : 0; }
int32_t VXStream::type() const { return provider_ ? provider_->type() : 0; }
uint64_t VXStream::pixelsWide() const { return provider_ ? provider_->pixelsWide() : 0; }
uint64_t VXStream::pixelsHigh() const { return provider_ ? provider_->pixelsHigh() : 0; }
uint64_t VXStream::pixelsDeep() const { return provider_ ? provider_->pixelsDeep() : 0; }
VXPixelFormat* VXStream::pixelFormat() const { return provider_ ? provider_->pixelFormat() : nullptr; }
KsValue VXStream::sourceRepresentation() const { return provider_ ? provider_->sourceRepresentation() : KsValue(); }

bool VXStream::isPopulated() const {
    // Waits for a reading in progress on another thread, so the answer is not taken in the middle
    // of it.
    std::lock_guard<std::recursive_mutex> guard(populating_);
    return _list() != nullptr;
}

bool VXStream::isEqual(const KsObject* other) const {
    if (other == this) return true;
    auto* stream = dynamic_cast<const VXStream*>(other);
    // Two streams that both have providers are compared by those alone, which avoids reading their
    // data. The comparison of members is left for when either has none.
    if (stream && provider_ && stream->provider_) return provider_ == stream->provider_;
    return VXStructure::isEqual(other);
}

size_t VXStream::count() const {
    {
        // Members win over the provider once they exist. Otherwise the provider is asked, after
        // the lock is released, so counting does not trigger the reading.
        std::lock_guard<std::recursive_mutex> guard(populating_);
        if (GFList* members = _list()) return members->count();
    }
    return provider_ ? provider_->count() : 0;
}

// A stream whose data could not be read reads as empty.
KsValue VXStream::memberAtIndex(size_t index) const {
    _populateWithStream();
    GFList* members = _list();
    // An index past the end gives an empty value rather than an exception.
    return members && index < members->count() ? members->objectAtIndex(index) : KsValue();
}

KsValue VXStream::memberForKey(const std::string& key) const {
    _populateWithStream();
    return _list() ? VXStructure::memberForKey(key) : KsValue();
}

KsValue VXStream::keyAtIndex(size_t index) const {
    _populateWithStream();
    GFList* members = _list();
    return members && index < members->count() ? members->keyAtIndex(index) : KsValue();
}

GFList* VXStream::list(const char* selector) const {
    _populateWithStream();
    return VXStructure::list(selector);
}

// The provider stands for the data before the change, so it is dropped. From then on
// providerForManager builds one from the current list.
void VXStream::_membersDidChange() { provider_ = nullptr; }

// Reads the data into members once: threads that ask at the same time wait for the first.
void VXStream::_populateWithStream() const {
    std::lock_guard<std::recursive_mutex> guard(populating_);
    // Tested under the lock: a thread that waited for the first one finds the list here and
    // leaves.
    if (_list() || !provider_) return;
    uint64_t n = provider_->count();
    // No list is made for a count of 0, so isPopulated stays false and the next access asks the
    // provider again.
    if (n == 0) return;
    Ref<VXArray> array = hostArrayReader.load()(provider_.get(), n, provider_->elementSize(), provider_->type());
    // A failed read and a failed conversion both end up as no entries. The list then stays unset,
    // and a later access tries again.
    std::optional<KsArray> entries = array ? array->arrayRepresentation() : std::nullopt;
    if (!entries) {
        GFLog("Error creating tooltip");
        return;
    }
    Ref<GFList> members = makeRef<GFList>(entries->size(), kListFlags);
    if (!members) GFThrowException(this, "_populateWithStream", KsGenericException, "Object creation failed");
    // The data has positions but no names, so each member is added with an empty key.
    for (const KsValue& entry : *entries) members->addObject(VXStructureMemberFromValue(entry), KsValue());
    // Members are read on demand from const accessors, hence the cast. The list is attached only
    // after it is filled, so a half-built one is never set.
    const_cast<VXStream*>(this)->_setList(members.get());
}

void VXStream::registerStreamProviderClass(KsClass* cls) {
    registerClass(cls, VXStreamProvider::staticClass(),
                  "registerStreamProviderClass:", "[aClass conformsToProtocol:VXStreamProvider]", false);
}

void VXStream::registerStreamExporterClass(KsClass* cls) {
    registerClass(cls, VXStreamExporter::staticClass(),
                  "registerStreamExporterClass:", "[aClass conformsToProtocol:VXStreamExporter]", true);
}

// Returns a copy, which the caller can walk without the lock while other classes are being
// registered.
std::vector<KsClass*> VXStream::streamProviderClasses() {
    registerBuiltInClasses();
    GlobalLock lock;
    return registries().providers;
}

std::vector<KsClass*> VXStream::streamExporterClasses() {
    registerBuiltInClasses();
    GlobalLock lock;
    return registries().exporters;
}

// Read this before and after using a saved exporter list: equal values mean that no exporter was
// added in between.
uint64_t VXStream::streamExporterRegistryTimestamp() {
    registerBuiltInClasses();
    GlobalLock lock;
    return registries().exporterTimestamp;
}

Ref<VXStream> VXStructurePortStreamValue(VXStructurePort* port) {
    if (!port) return nullptr;
    VXStructure* structure = port->structureValue();
    if (!structure) return nullptr;
    if (auto* stream = dynamic_cast<VXStream*>(structure)) return Ref<VXStream>(stream);
    // After the exchange below, the next call finds the stream through the cast above and makes no
    // new one. If none can be made, the port keeps its structure.
    Ref<VXStream> stream = VXStream::streamWithStructure(structure);
    // The stream stands for the same value: it takes the structure's place without counting as
    // a change (comparing the two would read the stream's members).
    if (stream) port->_exchangeRawValue(KsValue(stream));
    return stream;
}

// Here the element size counts samples per pixel, not bytes: float elements of size 4 give RGBAf.
// A size of 4 in the integer range gives two candidates, BGRA8 before RGBA8. Sizes without a
// format, such as 2, give an empty list.
std::vector<VXPixelFormat*> VXPixelFormatsForElementSize(uint32_t elementSize, int32_t type) {
    if (type >= kVXArrayTypeNone && type <= kVXArrayTypeSInt64) {
        switch (elementSize) {
            case 1: return {VXPixelFormat::pixelFormatI8()};
            case 3: return {VXPixelFormat::pixelFormatRGB8()};
            case 4: return {VXPixelFormat::pixelFormatBGRA8(), VXPixelFormat::pixelFormatRGBA8()};
            default: return {};
        }
    }
    if (type == kVXArrayTypeFloat) {
        switch (elementSize) {
            case 1: return {VXPixelFormat::pixelFormatIf()};
            case 3: return {VXPixelFormat::pixelFormatRGBf()};
            case 4: return {VXPixelFormat::pixelFormatRGBAf()};
            default: return {};
        }
    }
    return {};
}

// A null format and pixel types other than the two listed give kVXArrayTypeNone.
int32_t VXPixelFormatElementType(const VXPixelFormat* format) {
    if (!format) return kVXArrayTypeNone;
    switch (format->pixelType()) {
        case 1: return kVXArrayTypeUInt8;
        case 2: return kVXArrayTypeFloat;
        default: return kVXArrayTypeNone;
    }
}

uint32_t VXPixelFormatElementSize(const VXPixelFormat* format) {
    if (!format) return 0;
    uint64_t component = format->DyBitsPerComponent();
    // Formats that report no bits per component would cause a division by zero below, so their
    // sample count is used.
    if (component == 0) return uint32_t(format->pixelSamples());
    // With 32 bits per pixel and 8 per component this gives 4, the element size
    // VXPixelFormatsForElementSize expects.
    return uint32_t(format->DyBitsPerPixel() / component);
}
