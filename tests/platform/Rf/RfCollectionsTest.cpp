/*
 * Checks the array, the dictionary and the notification centre, with strings as sample objects.
 * The callback tables given at creation decide whether a collection retains its items and matches
 * them by equality, or keeps bare pointers and matches them by identity. Retain counts are
 * compared with a baseline taken before anything is stored, so only differences matter.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfDictionary.h"
#include "platform/Rf/RfNotificationCenter.h"
#include "platform/Rf/RfValue.h"

namespace {

// Lists the keys in the order forEach visits them. Each key is taken to be a string and its text
// is dereferenced unchecked, so a dictionary with null or other keys must not be passed.
std::vector<std::string> keysOf(RfDictionaryRef d) {
    std::vector<std::string> keys;
    d->forEach([&](const void* key, const void*) { keys.push_back(*RfStringGetText(static_cast<RfTypeRef>(key))); });
    return keys;
}

}  // namespace

TEST(RfArray, ObjectArraysHoldTheirValuesAndPlainOnesDoNot) {
    Ref<RfString> a = RfStringCreateWithText("a"), b = RfStringCreateWithText("b"), c = RfStringCreateWithText("c");
    // The baseline serves b and c as well, since they were created the same way and nothing else
    // holds them yet.
    const RfIndex before = RfGetRetainCount(a.get());
    {
        Ref<RfArray> array = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
        RfArrayAppendValue(array.get(), a.get());
        RfArrayAppendValue(array.get(), c.get());
        RfArrayInsertValueAtIndex(array.get(), 1, b.get());
        RfArrayInsertValueAtIndex(array.get(), 9, b.get());  // out of range: ignored
        EXPECT_EQ(RfGetRetainCount(a.get()), before + 1);
        ASSERT_EQ(RfArrayGetCount(array.get()), 3);
        EXPECT_EQ(RfArrayGetObjectAtIndex(array.get(), 1), b.get());
        EXPECT_EQ(RfArrayGetValueAtIndex(array.get(), 3), nullptr);
        EXPECT_EQ(RfArrayGetValueAtIndex(array.get(), -1), nullptr);
        // Values are found by equality.
        Ref<RfString> otherC = RfStringCreateWithText("c");
        // The search stays within the range given: c sits at index 2, so it is found among the
        // first three values but not among the first two.
        EXPECT_EQ(RfArrayGetFirstIndexOfValue(array.get(), 0, 3, otherC.get()), 2);
        EXPECT_EQ(RfArrayGetFirstIndexOfValue(array.get(), 0, 2, otherC.get()), -1);
        // Overwriting slot 0 must release a, whose count falls back to the baseline, and leaves
        // (c, b, c).
        RfArraySetValueAtIndex(array.get(), 0, c.get());
        EXPECT_EQ(RfGetRetainCount(a.get()), before);
        Ref<RfArray> copy = RfArrayCreateCopy(kRfAllocatorDefault, array.get());
        RfArrayRemoveValueAtIndex(array.get(), 0);
        EXPECT_EQ(RfArrayGetCount(array.get()), 2);
        EXPECT_EQ(RfArrayGetCount(copy.get()), 3);
        EXPECT_EQ(array->description(), "(b, c)");
    }
    // Both the array and its copy are gone by now, so every hold on b and c must have been given
    // back, also for c, which was stored twice.
    EXPECT_EQ(RfGetRetainCount(b.get()), before);
    EXPECT_EQ(RfGetRetainCount(c.get()), before);

    Ref<RfArray> plain = RfArrayCreateMutable(kRfAllocatorDefault, 0, nullptr);
    RfArrayAppendValue(plain.get(), a.get());
    EXPECT_EQ(RfGetRetainCount(a.get()), before);
    Ref<RfString> otherA = RfStringCreateWithText("a");
    EXPECT_EQ(RfArrayGetFirstIndexOfValue(plain.get(), 0, 1, otherA.get()), -1) << "plain values compare by identity";
    EXPECT_TRUE(RfArrayContainsValue(plain.get(), 0, 1, a.get()));
    RfArrayRemoveAllValues(plain.get());
    EXPECT_EQ(RfArrayGetCount(plain.get()), 0);
}

TEST(RfDictionary, EntriesKeepTheOrderOfFirstAdditionThroughChangesAndGrowth) {
    Ref<RfDictionary> d = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                    &kRfTypeDictionaryValueCallBacks);
    std::vector<Ref<RfString>> keys;
    for (int i = 0; i < 100; ++i) keys.push_back(RfStringCreateWithText("k" + std::to_string(i)));
    // Each key is its own value, so a later lookup can tell whether the value was replaced.
    for (const auto& k : keys) RfDictionarySetValue(d.get(), k.get(), k.get());
    // The index equals the number in the key's name, so the even keys go. Entry i of what remains
    // is then k(2i+1): entry 0 is k1 and entry 49 is k99.
    for (int i = 0; i < 100; i += 2) RfDictionaryRemoveValue(d.get(), keys[i].get());
    ASSERT_EQ(RfDictionaryGetCount(d.get()), 50);
    std::vector<std::string> order = keysOf(d.get());
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], "k" + std::to_string(2 * i + 1));
    // Replacing a value keeps the key where it was; a removed key comes back at the end.
    Ref<RfString> value = RfStringCreateWithText("new");
    Ref<RfString> sameKey = RfStringCreateWithText("k1");
    RfDictionarySetValue(d.get(), sameKey.get(), value.get());
    RfDictionarySetValue(d.get(), keys[0].get(), value.get());
    order = keysOf(d.get());
    EXPECT_EQ(order.front(), "k1");
    EXPECT_EQ(order.back(), "k0");
    EXPECT_EQ(RfDictionaryGetValueForStringKey(d.get(), "k1"), value.get());
    EXPECT_EQ(RfDictionaryGetValue(d.get(), sameKey.get()), value.get());
    EXPECT_TRUE(RfDictionaryContainsStringKey(d.get(), "k99"));
    EXPECT_FALSE(RfDictionaryContainsStringKey(d.get(), "k98"));
    EXPECT_EQ(RfDictionaryGetValueForStringKey(d.get(), "absent"), nullptr);
    // Adding never replaces.
    RfDictionaryAddValue(d.get(), keys[3].get(), keys[5].get());
    EXPECT_EQ(RfDictionaryGetValue(d.get(), keys[3].get()), keys[3].get());
    // Copied before the original is emptied, it must still hold the same 51 keys in order: the 50
    // odd ones, then k0.
    Ref<RfDictionary> copy = RfDictionaryCreateMutableCopy(kRfAllocatorDefault, 0, d.get());
    RfDictionaryRemoveAllValues(d.get());
    EXPECT_EQ(RfDictionaryGetCount(d.get()), 0);
    EXPECT_EQ(keysOf(copy.get()), order);
}

TEST(RfDictionary, CallbacksDecideRetainingAndIdentity) {
    Ref<RfString> key = RfStringCreateWithText("key"), value = RfStringCreateWithText("value");
    const RfIndex before = RfGetRetainCount(value.get());
    {
        Ref<RfDictionary> held = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                           &kRfTypeDictionaryValueCallBacks);
        RfDictionarySetValue(held.get(), key.get(), value.get());
        EXPECT_EQ(RfGetRetainCount(value.get()), before + 1);
        EXPECT_EQ(RfGetRetainCount(key.get()), before + 1);
    }
    EXPECT_EQ(RfGetRetainCount(value.get()), before);

    // Without callbacks the pointers are stored as they are, which is why the address of an int
    // can serve as a value.
    Ref<RfDictionary> plain = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, nullptr, nullptr);
    int marker = 0;
    RfDictionarySetValue(plain.get(), key.get(), &marker);
    RfDictionarySetValue(plain.get(), nullptr, &marker);  // a plain key may even be null
    EXPECT_EQ(RfGetRetainCount(key.get()), before);
    Ref<RfString> equalKey = RfStringCreateWithText("key");
    EXPECT_FALSE(RfDictionaryContainsKey(plain.get(), equalKey.get())) << "plain keys compare by identity";
    EXPECT_EQ(RfDictionaryGetValue(plain.get(), key.get()), &marker);
    EXPECT_TRUE(RfDictionaryContainsKey(plain.get(), nullptr));
    // Starts as null, so the check below proves that the call stored the value.
    const void* found = nullptr;
    EXPECT_TRUE(RfDictionaryGetValueIfPresent(plain.get(), nullptr, &found));
    EXPECT_EQ(found, &marker);
    // Looking up by text needs object keys.
    EXPECT_EQ(RfDictionaryGetValueForStringKey(plain.get(), "key"), nullptr);
}

namespace {

// The deliveries to one observer, with the same index in each vector for the same delivery. The
// objects are unretained pointers, valid for comparison while the posted strings live.
struct Received {
    std::vector<std::string> names;
    std::vector<RfTypeRef> objects;
    std::vector<bool> withInfo;
};

// The observer pointer must be the Received given at registration, as it is cast back unchecked.
// Of the user info only its presence is kept, so nothing refers to the dictionary after the call.
void receive(RfNotificationCenterRef, void* observer, const std::string& name, RfTypeRef object,
             const KsDictionary* userInfo) {
    auto* r = static_cast<Received*>(observer);
    r->names.push_back(name);
    r->objects.push_back(object);
    r->withInfo.push_back(userInfo != nullptr);
}

}  // namespace

TEST(RfNotificationCenter, TheLocalCentreDeliversByNameAndObject) {
    RfNotificationCenterRef center = RfNotificationCenterGetLocalCenter();
    ASSERT_EQ(center, RfNotificationCenterGetLocalCenter());
    // The centre is given the addresses of these locals, so both must be removed before the test
    // returns. The checks after registration are EXPECT, which lets a failing test still reach the
    // removals.
    Received any, one;
    Ref<RfString> object = RfStringCreateWithText("object"), other = RfStringCreateWithText("other");
    // A null object asks for the name from any sender; the second registration accepts it from one
    // object.
    RfNotificationCenterAddObserver(center, &any, receive, "RfTestWillDie", nullptr,
                                    RfNotificationSuspensionBehaviorDeliverImmediately);
    RfNotificationCenterAddObserver(center, &one, receive, "RfTestWillDie", object.get(),
                                    RfNotificationSuspensionBehaviorDeliverImmediately);
    KsDictionary info{{"k", KsValue(1)}};
    RfNotificationCenterPostNotification(center, "RfTestWillDie", object.get(), &info, true);
    // The first post reaches both observers, this one only the observer without an object, and the
    // next neither, as its name was not registered.
    RfNotificationCenterPostNotification(center, "RfTestWillDie", other.get(), nullptr, true);
    RfNotificationCenterPostNotification(center, "RfTestOther", object.get(), nullptr, true);
    EXPECT_EQ(any.objects, (std::vector<RfTypeRef>{object.get(), other.get()}));
    EXPECT_EQ(any.withInfo, (std::vector<bool>{true, false}));
    EXPECT_EQ(one.objects, (std::vector<RfTypeRef>{object.get()}));
    RfNotificationCenterRemoveObserver(center, &any, "RfTestWillDie", nullptr);
    RfNotificationCenterRemoveEveryObserver(center, &one);
    // Both ways of removing must have worked: the counts stay at 2 and 1.
    RfNotificationCenterPostNotification(center, "RfTestWillDie", object.get(), nullptr, true);
    EXPECT_EQ(any.names.size(), 2u);
    EXPECT_EQ(one.names.size(), 1u);
}
