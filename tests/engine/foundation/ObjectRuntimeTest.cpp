#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXRotation.h"
#include "engine/foundation/TVXList.h"
#include "engine/foundation/TVXProtocols.h"
#include "engine/foundation/TVXRuntime.h"
#include "engine/foundation/TVXStack.h"
#include "tests/engine/EngineTestSupport.h"

using vxtest::EngineLog;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::atomic<int> gFinalized{0};

void probeFinalize(RfTypeRef) { ++gFinalized; }
const TVXTypeRecord kProbeClass = {0,       "TVXTestProbe", nullptr, nullptr, probeFinalize,
                                   nullptr, nullptr,        nullptr, nullptr};
std::atomic<RfTypeID> gProbeSlot{kRfNotATypeID};

RfTypeID probeType() { return TVXTypeRegister(&gProbeSlot, &kProbeClass); }

}  // namespace

TEST(EngineTypes, RegisterOnceIntoTheirSlotAndDifferFromEachOther) {
    EXPECT_EQ(TVXListGetTypeID(), TVXListGetTypeID());
    EXPECT_NE(TVXListGetTypeID(), TVXStackGetTypeID());
    EXPECT_NE(TVXListGetTypeID(), TVXListNodeGetTypeID());
    // A slot that holds an ID answers it without registering again.
    std::atomic<RfTypeID> slot{kRfNotATypeID};
    RfTypeID first = TVXTypeRegister(&slot, &kProbeClass);
    EXPECT_NE(first, kRfNotATypeID);
    EXPECT_EQ(slot.load(), first);
    EXPECT_EQ(TVXTypeRegister(&slot, &kProbeClass), first);
    EXPECT_EQ(TVXTypeRegister(nullptr, &kProbeClass), kRfNotATypeID);
    EXPECT_EQ(*RfStringGetText(RfCopyTypeIDDescription(TVXListGetTypeID()).get()), "TVXList");
}

TEST(EngineTypes, ThreadsMeetingAtTheFirstRegistrationAgreeOnOneTypeAndOneTableSet) {
    std::atomic<RfTypeID> shared{kRfNotATypeID};
    std::vector<RfTypeID> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = TVXTypeRegister(&shared, &kProbeClass); });
    for (std::thread& t : threads) t.join();
    for (RfTypeID id : seen) EXPECT_EQ(id, shared.load());
    // First creations on several threads at once: each creator finds its type's tables in place
    // as soon as its own creation returns.
    threads.clear();
    // One byte each: the threads write at once.
    std::vector<char> conforms(8);
    for (size_t i = 0; i < conforms.size(); ++i)
        threads.emplace_back([&, i] {
            Ref<TVXRotation> made = TVXRotationCreate();
            conforms[i] = made && TVXTypeConformsToProtocol(TVXRotationGetTypeID(), kTVXProtocolSerializable) &&
                          TVXCopyPropertyList(made.get(), nullptr, nullptr, nullptr).isDictionary();
        });
    for (std::thread& t : threads) t.join();
    for (bool c : conforms) EXPECT_TRUE(c);
}

TEST(EngineTypes, InstancesStartZeroBalanceTheirCountsAndFinalizeOnce) {
    const int before = gFinalized;
    Ref<RfInstance> a = TVXTypeCreateInstance_(kRfAllocatorDefault, probeType(), 256);
    ASSERT_TRUE(a);
    const uint8_t* body = static_cast<const uint8_t*>(a->body());
    for (size_t i = 0; i < 256; ++i) ASSERT_EQ(body[i], 0) << "byte " << i;
    EXPECT_EQ(RfGetTypeID(a.get()), probeType());
    EXPECT_EQ(a->className(), "TVXTestProbe");

    EXPECT_EQ(TVXRetain(a.get()), a.get());
    EXPECT_EQ(TVXRetain(a.get()), a.get());
    EXPECT_EQ(RfGetRetainCount(a.get()), 3);
    TVXRelease(a.get());
    TVXRelease(a.get());
    EXPECT_EQ(RfGetRetainCount(a.get()), 1);
    EXPECT_EQ(gFinalized, before);
    a = nullptr;
    EXPECT_EQ(gFinalized, before + 1);

    // An engine type's own body is value-initialised as well.
    Ref<TVXList> list = TVXListCreate();
    EXPECT_EQ(list->head, nullptr);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->cursorIndex, kTVXListNoCursor) << "set by the creating function";
}

TEST(EngineTypes, ABodyAbove32BitsIsRefusedWithItsLogLine) {
    EngineLog log;
    EXPECT_EQ(TVXTypeCreateInstance_(kRfAllocatorDefault, probeType(), uint64_t(1) << 32), nullptr);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kemova: error, Failed to create instance of type " +
                                                    std::to_string(probeType()) + ". Extra size too large"});
    log.clear();
    // The largest 32-bit size is tried: it is made (the allocator zeroes lazily) or reported as a
    // failed creation, never refused as too large.
    Ref<RfInstance> big = TVXTypeCreateInstance_(kRfAllocatorDefault, probeType(), UINT32_MAX);
    if (big) {
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(static_cast<uint8_t*>(big->body())[UINT32_MAX - 1], 0);
    } else {
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"Kemova: error, Failed to create instance of type TVXTestProbe"});
    }
    big = nullptr;
    log.clear();
    EXPECT_EQ(TVXTypeCreateInstance_(kRfAllocatorDefault, 999999, 8), nullptr);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kemova: error, Failed to create instance of type (null)"});
}

TEST(EngineTypes, EqualityIsIdentityByDefaultAndNullIsNeverEqual) {
    Ref<RfInstance> a = TVXTypeCreateInstance_(kRfAllocatorDefault, probeType(), 16);
    Ref<RfInstance> b = TVXTypeCreateInstance_(kRfAllocatorDefault, probeType(), 16);
    ASSERT_EQ(std::memcmp(a->body(), b->body(), 16), 0);
    EXPECT_TRUE(TVXEqual(a.get(), a.get()));
    EXPECT_FALSE(TVXEqual(a.get(), b.get())) << "equal bytes do not make equal objects";
    EXPECT_FALSE(TVXEqual(a.get(), nullptr));
    EXPECT_FALSE(TVXEqual(nullptr, a.get()));
    EXPECT_FALSE(TVXEqual(nullptr, nullptr));
    // Values compare by their callbacks.
    Ref<RfString> s1 = RfStringCreateWithText("id"), s2 = RfStringCreateWithText("id");
    EXPECT_TRUE(TVXEqual(s1.get(), s2.get()));
    EXPECT_EQ(TVXRetain(static_cast<RfTypeRef>(nullptr)), nullptr);
    TVXRelease(nullptr);
}

TEST(EngineTypes, MemoryFunctionsAcceptNullAndZero) {
    TVXFree(nullptr);
    void* p = TVXMalloc(64);
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, 64);
    TVXFree(p);
}
