/*
 * Exercises the object runtime: registering types in atomic slots, making instances, counting
 * references, comparing objects and casting them along a chain of parent types. A probe type whose
 * finalizer counts its runs serves the tests of registration and lifetime, while three types with
 * nested bodies serve those of ancestry and casting. Accessor functions register a type on their
 * first call and later answer the ID kept in the slot, so tests can ask for a type without any
 * setup. Failures are checked twice where the runtime also reports them, by the null result and by
 * the captured log lines.
 */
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

// Shared by the whole program and never reset. A test therefore takes the value at its start and
// checks the difference, not an absolute count.
std::atomic<int> gFinalized{0};

void probeFinalize(RfTypeRef) { ++gFinalized; }
// The finalizer is the one callback this record supplies. With the others null, probes fall back
// to the runtime's defaults, which the equality test below relies on.
const TVXTypeRecord kProbeClass = {0,       "TVXTestProbe", nullptr, nullptr, probeFinalize,
                                   nullptr, nullptr,        nullptr, nullptr};
std::atomic<RfTypeID> gProbeSlot{kRfNotATypeID};

// May be called at any point and any number of times: the first call fills gProbeSlot, and later
// calls find the ID there.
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
    // Without a slot there is nowhere to keep the ID, so the call answers the same value that
    // marks an unregistered slot.
    EXPECT_EQ(TVXTypeRegister(nullptr, &kProbeClass), kRfNotATypeID);
    EXPECT_EQ(*RfStringGetText(RfCopyTypeIDDescription(TVXListGetTypeID()).get()), "TVXList");
}

TEST(EngineTypes, ThreadsMeetingAtTheFirstRegistrationAgreeOnOneTypeAndOneTableSet) {
    std::atomic<RfTypeID> shared{kRfNotATypeID};
    std::vector<RfTypeID> seen(8);
    std::vector<std::thread> threads;
    // Eight threads race for one empty slot. Each writes its own element of the vector, so no lock
    // is needed, and the joins must come before the results are read or the local slot goes away.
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
            // The instance has to be made before the two lookups that follow, because the protocol
            // tables are promised only once a creation has returned.
            Ref<TVXRotation> made = TVXRotationCreate();
            // The test for null comes first, so a failed creation counts as not conforming and the
            // null reference never reaches the property list call.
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
    // ASSERT rather than EXPECT, so that a body that was not cleared reports its first bad byte
    // and not up to 256 of them.
    for (size_t i = 0; i < 256; ++i) ASSERT_EQ(body[i], 0) << "byte " << i;
    EXPECT_EQ(RfGetTypeID(a.get()), probeType());
    EXPECT_EQ(a->className(), "TVXTestProbe");

    // Retaining answers its argument, so it can be used inside an expression. The creation itself
    // holds one reference: two retains make 3, and two releases go back to 1 without running the
    // finalizer.
    EXPECT_EQ(TVXRetain(a.get()), a.get());
    EXPECT_EQ(TVXRetain(a.get()), a.get());
    EXPECT_EQ(RfGetRetainCount(a.get()), 3);
    TVXRelease(a.get());
    TVXRelease(a.get());
    EXPECT_EQ(RfGetRetainCount(a.get()), 1);
    EXPECT_EQ(gFinalized, before);
    // Clearing the Ref gives up the last reference, and the finalizer has run by the time the
    // assignment is done.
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
    // The size is passed in 64 bits, so 4294967296, one more than UINT32_MAX, arrives whole
    // instead of wrapping to 0. This refusal logs the type as a number, while a failed creation
    // logs its class name.
    EXPECT_EQ(TVXTypeCreateInstance_(kRfAllocatorDefault, probeType(), uint64_t(1) << 32), nullptr);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kemova: error, Failed to create instance of type " +
                                                    std::to_string(probeType()) + ". Extra size too large"});
    log.clear();
    // The largest 32-bit size is tried: it is made (the allocator zeroes lazily) or reported as a
    // failed creation, never refused as too large.
    Ref<RfInstance> big = TVXTypeCreateInstance_(kRfAllocatorDefault, probeType(), UINT32_MAX);
    if (big) {
        EXPECT_TRUE(log.lines().empty());
        // UINT32_MAX - 1 is the last byte of the body. Reading this one byte checks the far end
        // without touching the whole 4 GiB.
        EXPECT_EQ(static_cast<uint8_t*>(big->body())[UINT32_MAX - 1], 0);
    } else {
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"Kemova: error, Failed to create instance of type TVXTestProbe"});
    }
    big = nullptr;
    log.clear();
    // 999999 stands for an ID that no type was given. The creation fails without a class name to
    // report, hence the "(null)" in the log line.
    EXPECT_EQ(TVXTypeCreateInstance_(kRfAllocatorDefault, 999999, 8), nullptr);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kemova: error, Failed to create instance of type (null)"});
}

TEST(EngineTypes, EqualityIsIdentityByDefaultAndNullIsNeverEqual) {
    Ref<RfInstance> a = TVXTypeCreateInstance_(kRfAllocatorDefault, probeType(), 16);
    Ref<RfInstance> b = TVXTypeCreateInstance_(kRfAllocatorDefault, probeType(), 16);
    // Makes sure that the bytes really are equal. Otherwise the comparison of a and b below could
    // fail for their contents and would prove nothing about identity.
    ASSERT_EQ(std::memcmp(a->body(), b->body(), 16), 0);
    EXPECT_TRUE(TVXEqual(a.get(), a.get()));
    EXPECT_FALSE(TVXEqual(a.get(), b.get())) << "equal bytes do not make equal objects";
    EXPECT_FALSE(TVXEqual(a.get(), nullptr));
    EXPECT_FALSE(TVXEqual(nullptr, a.get()));
    // Unlike a comparison of plain pointers, two nulls are not equal here.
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
    // Writes the full 64 bytes, so that a memory checker can notice a block smaller than
    // requested.
    std::memset(p, 1, 64);
    TVXFree(p);
}

namespace {

// The bodies nest with the parent's body as the first member. That puts the ancestor's fields at
// the same offsets in every subtype, which is what lets a cast object be used through the
// ancestor's type. A member placed before parent would break this.
struct CastBaseBody {
    int32_t base;
};
struct CastChildBody {
    CastBaseBody parent;
    int32_t child;
};
struct CastGrandChildBody {
    CastChildBody parent;
    int32_t grandChild;
};
using CastBase = RfInstanceOf<CastBaseBody>;
using CastChild = RfInstanceOf<CastChildBody>;
using CastGrandChild = RfInstanceOf<CastGrandChildBody>;

const TVXTypeRecord kCastBaseClass = {0,       "TVXTestCastBase", nullptr, nullptr, nullptr,
                                      nullptr, nullptr,           nullptr, nullptr};
const TVXTypeRecord kCastChildClass = {0,      "TVXTestCastChild", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr};
const TVXTypeRecord kCastGrandChildClass = {
    0, "TVXTestCastGrandChild", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

RfTypeID castBaseType() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kCastBaseClass);
}
// The last argument names the parent. Since it is evaluated before the call, asking for the child
// registers the base first, whatever order the tests use.
RfTypeID castChildType() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kCastChildClass, 0, castBaseType());
}
RfTypeID castGrandChildType() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kCastGrandChildClass, 0, castChildType());
}

}  // namespace

// Ties an instance type to its registered ID so that TVXObjectCast can accept subtypes. The
// specialisations must come before the first cast that uses them. CastGrandChild is left without
// one on purpose, to test the cast for such a type.
template <>
struct TVXTypeIDOf<CastBase> {
    static RfTypeID get() { return castBaseType(); }
};
template <>
struct TVXTypeIDOf<CastChild> {
    static RfTypeID get() { return castChildType(); }
};

TEST(EngineTypes, ParentsChainThroughEveryDepthAndOnlyUpwards) {
    const RfTypeID base = castBaseType(), child = castChildType(), grandChild = castGrandChildType();
    EXPECT_EQ(TVXTypeGetParent(base), kRfNotATypeID);
    EXPECT_EQ(TVXTypeGetParent(child), base);
    EXPECT_EQ(TVXTypeGetParent(grandChild), child);
    // A type counts as a kind of itself, and the relation climbs through several levels, as from
    // grandChild to base. It does not run downwards, and the not-a-type ID gives false on either
    // side.
    const struct {
        RfTypeID type, ancestor;
        bool kind;
    } cases[] = {
        {base, base, true},           {child, base, true},        {grandChild, base, true},
        {grandChild, child, true},    {base, child, false},       {child, grandChild, false},
        {probeType(), base, false},   {base, probeType(), false}, {kRfNotATypeID, base, false},
        {base, kRfNotATypeID, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TVXTypeIsKindOf(c.type, c.ancestor), c.kind) << c.type << " of " << c.ancestor;
}

TEST(EngineTypes, TheCastAcceptsSubtypesAsTheirAncestorsAndRefusesEverythingElse) {
    Ref<CastGrandChild> grandChild = TVXTypeCreateInstance<CastGrandChildBody>(castGrandChildType());
    Ref<CastChild> child = TVXTypeCreateInstance<CastChildBody>(castChildType());
    Ref<CastBase> base = TVXTypeCreateInstance<CastBaseBody>(castBaseType());
    ASSERT_TRUE(grandChild && child && base);
    // Gives the ancestor fields distinct values, 7 and 8 in the grandchild and 5 in the child, so
    // that a view at a wrong offset or of a wrong object would show.
    grandChild->parent.parent.base = 7;
    grandChild->parent.child = 8;
    child->parent.base = 5;

    // Through the ancestor's view the ancestor's fields are the subtype's own.
    CastBase* asBase = TVXObjectCast<CastBase>(grandChild.get());
    ASSERT_NE(asBase, nullptr);
    EXPECT_EQ(asBase->base, 7);
    // Writing through the view and reading the 9 back from the grandchild shows that the cast
    // answers the same object and not a copy.
    asBase->base = 9;
    EXPECT_EQ(grandChild->parent.parent.base, 9);
    CastChild* asChild = TVXObjectCast<CastChild>(grandChild.get());
    ASSERT_NE(asChild, nullptr);
    EXPECT_EQ(asChild->child, 8);
    ASSERT_NE(TVXObjectCast<CastBase>(child.get()), nullptr);
    EXPECT_EQ(TVXObjectCast<CastBase>(child.get())->base, 5);
    EXPECT_EQ(TVXObjectCast<CastBase>(base.get()), base.get());

    // A parent is not its subtype, an unrelated type is neither, and a type without a registered
    // ID only takes its own instances.
    EXPECT_EQ(TVXObjectCast<CastChild>(base.get()), nullptr);
    Ref<RfInstance> probe = TVXTypeCreateInstance_(kRfAllocatorDefault, probeType(), 8);
    EXPECT_EQ(TVXObjectCast<CastBase>(probe.get()), nullptr);
    EXPECT_EQ(TVXObjectCast<CastGrandChild>(child.get()), nullptr);
    EXPECT_EQ(TVXObjectCast<CastGrandChild>(grandChild.get()), grandChild.get());
    Ref<TVXList> list = TVXListCreate();
    EXPECT_EQ(TVXObjectCast<CastBase>(list.get()), nullptr);
    // A foundation string is no instance of an engine type, yet the cast must answer null for it
    // as it does for an unrelated engine object.
    Ref<RfString> text = RfStringCreateWithText("base");
    EXPECT_EQ(TVXObjectCast<CastBase>(text.get()), nullptr);
    EXPECT_EQ(TVXObjectCast<CastBase>(nullptr), nullptr);
}
