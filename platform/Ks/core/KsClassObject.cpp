/*
 * Creates the object that stands for a class on first request and stores it in the class record
 * for later calls.
 */
#include "platform/Ks/core/KsClassObject.h"

KS_DEFINE_CLASS(KsClassObject, KsObject, nullptr)
KS_REGISTER_CLASS(KsClassObject)

KsClassObject::~KsClassObject() = default;

KsValue KsClassObject::valueOf(const KsClass* cls) {
    if (!cls) return KsValue();
    auto* record = const_cast<KsClass*>(cls);
    KsObject* object = record->object_.load(std::memory_order_acquire);
    if (!object) {
        // Held by the class record, which is never destroyed; of two racing threads one wins.
        KsObject* made = new KsClassObject(record);
        // On failure the exchange loads the winner's pointer into object, so both threads return
        // the same one and the loser's own is released.
        if (record->object_.compare_exchange_strong(object, made, std::memory_order_acq_rel, std::memory_order_acquire))
            object = made;
        else
            made->release();
    }
    return KsValue(Ref<KsObject>(object));
}

std::string KsClassObject::description() const { return class_->name(); }
