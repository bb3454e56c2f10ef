/*
 * Numbers callback records in a process-wide table and builds instances that dispatch equality,
 * hashing, descriptions and teardown through them. An identifier is the record's position in the
 * table plus one, so 0 can stand for an unset slot or a refused registration. The table holds bare
 * pointers and drops none, so a record has to outlive its instances. One mutex guards the table.
 */
#include "runtime/VXType.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/Ks/core/KsFormat.h"

KS_DEFINE_CLASS(VXTypeInstance, KsObject, nullptr)

namespace {
std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}
std::vector<const VXRuntimeClass*>& registry() {
    static std::vector<const VXRuntimeClass*> classes;
    return classes;
}
}  // namespace

VXTypeID VXTypeRegister(std::atomic<VXTypeID>* slot, const VXRuntimeClass* cls) {
    if (!slot || !cls) return 0;
    if (VXTypeID id = slot->load(std::memory_order_acquire)) return id;
    std::lock_guard<std::mutex> lock(registryLock());
    // Tested again under the lock: another thread may have filled the slot since the first test,
    // and a second push_back would give one class two identifiers.
    if (VXTypeID id = slot->load(std::memory_order_relaxed)) return id;
    registry().push_back(cls);
    VXTypeID id = registry().size();
    slot->store(id, std::memory_order_release);
    return id;
}

const VXRuntimeClass* VXTypeGetClass(VXTypeID type) {
    std::lock_guard<std::mutex> lock(registryLock());
    // With three records, types 1 to 3 map to entries 0 to 2, while 0 and 4 give null.
    return type >= 1 && type <= registry().size() ? registry()[type - 1] : nullptr;
}

Ref<VXTypeInstance> VXTypeCreateInstance_(const void*, VXTypeID type, uint64_t extraBytes) {
    if (extraBytes > 4294967295ull) return nullptr;
    const VXRuntimeClass* cls = VXTypeGetClass(type);
    if (!cls) return nullptr;
    Ref<VXTypeInstance> instance = Ref<VXTypeInstance>::adopt(new VXTypeInstance(type, cls, extraBytes));
    if (extraBytes && !instance->storage_) return nullptr;
    if (cls->init) cls->init(instance.get());
    return instance;
}

VXTypeInstance::VXTypeInstance(VXTypeID type, const VXRuntimeClass* cls, size_t size)
    : typeID_(type), class_(cls), size_(size) {
    if (size_) storage_ = static_cast<unsigned char*>(std::calloc(1, size_));
}

VXTypeInstance::~VXTypeInstance() {
    // Skipped when the storage could not be allocated, because init never ran on that instance; an
    // instance of size 0 has no storage either but did get its init.
    if (class_->finalize && (storage_ || size_ == 0)) class_->finalize(this);
    std::free(storage_);
}

std::string VXTypeInstance::className() const { return class_->className ? class_->className : "VXTypeInstance"; }

bool VXTypeInstance::isEqual(const KsObject* other) const {
    if (other == this) return true;
    auto* o = dynamic_cast<const VXTypeInstance*>(other);
    if (!o || o->typeID_ != typeID_) return false;
    // Without an equal callback, two distinct instances are unequal.
    return class_->equal ? class_->equal(this, o) : false;
}

size_t VXTypeInstance::hash() const { return class_->hash ? class_->hash(this) : KsObject::hash(); }

std::string VXTypeInstance::description() const {
    if (class_->copyFormattingDescription) return class_->copyFormattingDescription(this);
    return KsFormat("<%@ %p>", className(), static_cast<const void*>(this));
}

std::string VXTypeInstance::debugDescription() const {
    if (class_->copyDebugDescription) return class_->copyDebugDescription(this);
    return description();
}
