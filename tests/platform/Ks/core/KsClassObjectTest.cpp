/*
 * Checks that a class wrapped as a KsValue is one shared object per class and converts back to
 * that class, while other values, even a raw pointer to a class, convert to null. The last test
 * has several threads make the first request together.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Ks/core/KsClassObject.h"

namespace {

class TPortLike : public KsObject {
    KS_DECLARE_CLASS(TPortLike)
};
KS_DEFINE_CLASS(TPortLike, KsObject, ksFactory<TPortLike>())

}  // namespace

TEST(KsClassObject, AClassValueIsOneObjectPerClassAndReadsBackAsItsClass) {
    KsClass* port = TPortLike::staticClass();
    KsValue value = KsClassObject::valueOf(port);
    EXPECT_EQ(KsClassObject::classOf(value), port);
    EXPECT_EQ(value.getIfObject(), KsClassObject::valueOf(port).getIfObject());
    EXPECT_EQ(value, KsClassObject::valueOf(port));
    EXPECT_NE(value, KsClassObject::valueOf(KsObject::staticClass()));
    EXPECT_EQ(KsClassObject::classOf(KsClassObject::valueOf(KsObject::staticClass())), KsObject::staticClass());
    EXPECT_EQ(value.description(), "TPortLike");
    EXPECT_TRUE(KsClassObject::valueOf(nullptr).isNull());
}

TEST(KsClassObject, NoOtherValueHoldsAClass) {
    int garbage = 0;
    const KsValue others[] = {
        KsValue::pointer(TPortLike::staticClass()),
        KsValue::pointer(&garbage),
        KsValue::pointer(nullptr),
        KsValue("TPortLike"),
        KsValue(3),
        KsValue(),
        KsValue(Ref<KsObject>(makeRef<TPortLike>())),
    };
    for (const KsValue& v : others) EXPECT_EQ(KsClassObject::classOf(v), nullptr) << v.description();
}

TEST(KsClassObjectThreads, ThreadsAskingAtOnceGetTheSameObject) {
    // A class defined just here has no class object yet, so the threads compete to create it.
    KsClass* cls = KsClass::define("TClassObjectRace", KsObject::staticClass());
    std::atomic<bool> go{false};
    std::vector<const KsObject*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            // Holds the threads back until all have been started, so that their requests overlap
            // as far as possible.
            while (!go.load()) {
            }
            // Each thread writes its own element, and the vector is read only after the joins, so
            // no lock is needed.
            seen[i] = KsClassObject::valueOf(cls).getIfObject();
        });
    go = true;
    for (auto& t : threads) t.join();
    for (const KsObject* o : seen) EXPECT_EQ(o, seen[0]);
    EXPECT_EQ(KsClassObject::classOf(KsClassObject::valueOf(cls)), cls);
}
