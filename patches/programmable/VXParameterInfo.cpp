/*
 * Checks, compares and prints the type-and-size pairs by which programmable patches match their
 * port lists, and hands out one process-wide instance for the skip type.
 */
#include "patches/programmable/VXParameterInfo.h"

#include <atomic>

#include "graph/GFException.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/core/KsFormat.h"

KS_DEFINE_CLASS(VXParameterInfo, KsObject, nullptr)

VXParameterInfo::VXParameterInfo(int32_t aType, uint64_t aSize) : type_(aType), size_(aSize) {
    const char* selector = "initWithType:size:";
    // A skip entry has size 0 and any other type at least 1: (3, 4) and (0, 0) pass, while (3, 0)
    // and (0, 1) raise.
    GF_CHECK_ARGUMENT(this, selector, aType, (aType >= 0) && (aType < kVXProgrammableNumTypes));
    GF_CHECK_ARGUMENT(
        this, selector, aSize,
        ((aSize > 0) && (aType != kVXProgrammableType_Skip)) || ((aSize == 0) && (aType == kVXProgrammableType_Skip)));
}

VXParameterInfo::~VXParameterInfo() = default;

Ref<VXParameterInfo> VXParameterInfo::infoWithType(int32_t type, uint64_t size) {
    return makeRef<VXParameterInfo>(type, size);
}

VXParameterInfo* VXParameterInfo::skipParameter() {
    static std::atomic<VXParameterInfo*> shared{nullptr};
    // This acquire load pairs with the release store below, so a caller that skips the lock still
    // sees a fully built object.
    if (VXParameterInfo* info = shared.load(std::memory_order_acquire)) return info;
    GFNodeManager::lock();
    VXParameterInfo* info = shared.load(std::memory_order_relaxed);
    if (!info) {
        // Kept for the life of the process.
        info = infoWithType(kVXProgrammableType_Skip, 0).leak();
        shared.store(info, std::memory_order_release);
    }
    GFNodeManager::unlock();
    return info;
}

bool VXParameterInfo::isEqualTo(VXParameterInfo* other) const {
    // Classes must match exactly, so a subclass description never equals a plain one with the same
    // numbers.
    return other && other->ksClass() == ksClass() && other->type_ == type_ && other->size_ == size_;
}

bool VXParameterInfo::isEqual(const KsObject* other) const {
    const auto* info = ksCast<VXParameterInfo>(other);
    return info && isEqualTo(const_cast<VXParameterInfo*>(info));
}

std::string VXParameterInfo::description() const {
    return KsFormat("<%@ type %i size %llu>", std::string(className()), int(type_), (unsigned long long)size_);
}
