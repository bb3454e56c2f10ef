/*
 * Drives the runtime that turns a record of callbacks into an object type: registering a record
 * yields a type ID, the ID creates instances, and generic calls on an instance are expected to
 * land in the record's callbacks. The sample record's callbacks work on a Sample body and count
 * their runs; the bare record has none and shows the default behaviour. The counters run on for
 * the whole process, so the tests compare with values taken beforehand. Later tests cover type IDs
 * of built-in objects, type slots and null arguments.
 */
#include <atomic>
#include <cstring>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Ks/core/KsError.h"
#include "platform/Rf/RfRuntime.h"
#include "platform/Rf/RfValue.h"

namespace {

// Bumped by the sample callbacks and not reset between tests, so a check needs a before value; an
// absolute number would depend on which tests ran earlier.
std::atomic<int> gFinalized{0};
std::atomic<int> gInitialized{0};

// Laid over the raw body bytes of an instance: key takes bytes 0 to 7 and label bytes 8 to 47.
struct Sample {
    int64_t key;
    char label[40];
};

void sampleInit(RfTypeRef cf) {
    ++gInitialized;
    // Init sees the zero-filled body and may set fields.
    auto* s = static_cast<Sample*>(RfInstanceGetBody(cf));
    // Copies five bytes, terminator included, to offset 8, so an instance of this type needs a
    // body of at least 13 bytes. key is left alone, which lets a test see the zero fill.
    std::strcpy(s->label, "made");
}
void sampleFinalize(RfTypeRef) { ++gFinalized; }
// Casts both bodies to Sample unchecked, so it relies on getting two instances of the sample type.
// label takes no part.
bool sampleEqual(RfTypeRef a, RfTypeRef b) {
    return static_cast<Sample*>(RfInstanceGetBody(a))->key == static_cast<Sample*>(RfInstanceGetBody(b))->key;
}
// Uses the field that sampleEqual compares, so equal instances hash alike: key 7 gives hash 7.
RfHashCode sampleHash(RfTypeRef cf) {
    return static_cast<RfHashCode>(static_cast<Sample*>(RfInstanceGetBody(cf))->key);
}
Ref<RfString> sampleDescription(RfTypeRef cf, RfDictionaryRef) {
    return RfStringCreateWithFormat(kRfAllocatorDefault, nullptr, "<Sample %d>",
                                    static_cast<int>(static_cast<Sample*>(RfInstanceGetBody(cf))->key));
}
// Worded differently from sampleDescription so that a test can tell which of the two callbacks
// answered.
Ref<RfString> sampleDebugDescription(RfTypeRef) { return RfStringCreateWithText("<Sample in the debugger>"); }

// Filled by position, so the order must match the fields of RfRuntimeClass. The storage is static
// because the runtime hands back the registered address itself, as RfRuntimeGetClassWithTypeID
// shows below.
const RfRuntimeClass kSampleClass = {0,          "RfTestSample",    sampleInit,
                                     nullptr,    sampleFinalize,    sampleEqual,
                                     sampleHash, sampleDescription, sampleDebugDescription};
const RfRuntimeClass kBareClass = {0, "RfTestBare", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// The static local registers once, on first use. Registering the record again would give another
// ID, and comparisons against sampleType() would stop matching.
RfTypeID sampleType() {
    static RfTypeID id = RfRuntimeRegisterClass(&kSampleClass);
    return id;
}

Sample* sample(const Ref<RfInstance>& o) { return static_cast<Sample*>(o->body()); }

}  // namespace

TEST(RfRuntime, InstancesOfARegisteredTypeStartZeroAndFinalizeOnceAtTheLastRelease) {
    const int finalizedBefore = gFinalized, initializedBefore = gInitialized;
    Ref<RfInstance> a = RfRuntimeCreateInstance(kRfAllocatorDefault, sampleType(), sizeof(Sample));
    ASSERT_TRUE(a);
    EXPECT_EQ(gInitialized, initializedBefore + 1);
    EXPECT_EQ(RfGetTypeID(a.get()), sampleType());
    EXPECT_EQ(RfInstanceGetBody(a.get()), a->body());
    EXPECT_EQ(sample(a)->key, 0);
    EXPECT_STREQ(sample(a)->label, "made");
    // The body lies inside the allocation, after the header, and is aligned for any scalar.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a->body()) % 16, 0u);

    RfRetain(a.get());
    RfRetain(a.get());
    EXPECT_EQ(RfGetRetainCount(a.get()), 3);
    RfRelease(a.get());
    RfRelease(a.get());
    EXPECT_EQ(gFinalized, finalizedBefore);
    // Drops the last reference, the one the Ref holds, which must run sampleFinalize.
    a = nullptr;
    EXPECT_EQ(gFinalized, finalizedBefore + 1);
}

TEST(RfRuntime, EqualityHashAndDescriptionsComeFromTheRecord) {
    Ref<RfInstance> a = RfRuntimeCreateInstance(kRfAllocatorDefault, sampleType(), sizeof(Sample));
    Ref<RfInstance> b = RfRuntimeCreateInstance(kRfAllocatorDefault, sampleType(), sizeof(Sample));
    Ref<RfInstance> bare = RfRuntimeCreateInstance(kRfAllocatorDefault, RfRuntimeRegisterClass(&kBareClass), 8);
    sample(a)->key = 7;
    sample(b)->key = 7;
    EXPECT_TRUE(RfEqual(a.get(), b.get()));
    EXPECT_EQ(RfHash(a.get()), 7u);
    sample(b)->key = 8;
    EXPECT_FALSE(RfEqual(a.get(), b.get()));
    // Another type is never equal, whatever its bytes; a type without callbacks compares identity.
    EXPECT_FALSE(RfEqual(a.get(), bare.get()));
    EXPECT_TRUE(RfEqual(bare.get(), bare.get()));
    EXPECT_TRUE(RfEqual(nullptr, nullptr));
    EXPECT_FALSE(RfEqual(a.get(), nullptr));

    EXPECT_EQ(a->description(), "<Sample 7>");
    // This call answers with the debug callback, while description() above uses the other one. The
    // text belongs to a temporary string, so it has to be read within this expression.
    EXPECT_EQ(*RfStringGetText(RfCopyDescription(a.get()).get()), "<Sample in the debugger>");
    EXPECT_EQ(*RfStringGetText(RfCopyDescription(nullptr).get()), "(null)");
    // Both faces know the type by its name.
    EXPECT_EQ(a->className(), "RfTestSample");
    EXPECT_EQ(a->ksClass()->name(), "RfTestSample");
    EXPECT_TRUE(a->isKindOf(RfInstance::staticClass()));
    EXPECT_EQ(*RfStringGetText(RfCopyTypeIDDescription(sampleType()).get()), "RfTestSample");
    EXPECT_EQ(RfCopyTypeIDDescription(987654), nullptr);
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves out
    // the address, which varies.
    EXPECT_EQ(bare->description().rfind("<RfTestBare: 0x", 0), 0u);
}

TEST(RfRuntime, RegistrationAndCreationRefuseWhatTheyCannotHonour) {
    RfRuntimeClass versionOne = kBareClass;
    versionOne.version = 1;
    EXPECT_EQ(RfRuntimeRegisterClass(nullptr), kRfNotATypeID);
    EXPECT_EQ(RfRuntimeRegisterClass(&versionOne), kRfNotATypeID);
    const RfTypeID first = RfRuntimeRegisterClass(&kBareClass), second = RfRuntimeRegisterClass(&kBareClass);
    EXPECT_NE(first, second) << "every registration is a type of its own";
    EXPECT_EQ(RfRuntimeGetClassWithTypeID(first), &kBareClass);
    // The cast comes before the addition: in 32 bits the sum would wrap to 0, while here it is
    // 4294967296.
    EXPECT_EQ(RfRuntimeCreateInstance(kRfAllocatorDefault, first, uint64_t(UINT32_MAX) + 1), nullptr);
    EXPECT_EQ(RfRuntimeCreateInstance(kRfAllocatorDefault, 999999, 8), nullptr);
    EXPECT_EQ(RfRuntimeCreateInstance(kRfAllocatorDefault, kRfNotATypeID, 8), nullptr);
    // The platform's own types have no record to make instances from.
    EXPECT_EQ(RfRuntimeCreateInstance(kRfAllocatorDefault, RfStringGetTypeID(), 8), nullptr);
}

TEST(RfRuntime, TypedBodiesAreValueInitialisedAndFoundFromTheHeader) {
    struct Body {
        double values[3];
        const void* pointer;
        uint8_t flag;
    };
    const int initializedBefore = gInitialized;
    Ref<RfInstanceOf<Body>> o = RfRuntimeCreateInstanceOf<Body>(kRfAllocatorDefault, sampleType());
    ASSERT_TRUE(o);
    EXPECT_EQ(gInitialized, initializedBefore + 1);
    // Body is a base of the typed instance, so the address found through the header must equal the
    // plain upcast.
    EXPECT_EQ(RfInstanceGetBody(o.get()), static_cast<Body*>(o.get()));
    // values[1] is left out: it lies at offset 8, where sampleInit copies its label text.
    EXPECT_EQ(o->values[0], 0.0);
    EXPECT_EQ(o->values[2], 0.0);
    EXPECT_EQ(o->pointer, nullptr);
    EXPECT_EQ(o->flag, 0);
    EXPECT_EQ(RfRuntimeCreateInstanceOf<Body>(kRfAllocatorDefault, 999999), nullptr);
    const int finalizedBefore = gFinalized;
    o = nullptr;
    EXPECT_EQ(gFinalized, finalizedBefore + 1);
}

TEST(RfRuntime, EveryObjectAnswersATypeID) {
    const double pi = 3.14;
    Ref<RfNumber> number = RfNumberCreate(kRfAllocatorDefault, kRfNumberDoubleType, &pi);
    Ref<RfString> string = RfStringCreateWithText("text");
    Ref<RfData> data = RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>("ab"), 2);
    Ref<RfDate> date = RfDateCreate(kRfAllocatorDefault, 10);
    // Holds raw pointers, so the Refs above must outlive the table.
    struct Case {
        RfTypeRef object;
        RfTypeID type;
    } cases[] = {
        {kRfNull, RfNullGetTypeID()},
        {kRfBooleanTrue, RfBooleanGetTypeID()},
        {kRfBooleanFalse, RfBooleanGetTypeID()},
        {number.get(), RfNumberGetTypeID()},
        {string.get(), RfStringGetTypeID()},
        {data.get(), RfDataGetTypeID()},
        {date.get(), RfDateGetTypeID()},
        {nullptr, kRfNotATypeID},
    };
    for (const Case& c : cases) EXPECT_EQ(RfGetTypeID(c.object), c.type);
    std::vector<RfTypeID> seen;
    for (const Case& c : cases)
        if (c.object) seen.push_back(c.type);
    // Seven objects but six types, as the two booleans share one.
    EXPECT_EQ(std::set<RfTypeID>(seen.begin(), seen.end()).size(), 6u);

    // Any other class gets a type of its own, the same for all its objects and on every thread.
    Ref<KsError> e1 = KsError::make("d", 1, "one"), e2 = KsError::make("d", 2, "two");
    RfTypeID errorType = RfGetTypeID(e1.get());
    EXPECT_NE(errorType, kRfNotATypeID);
    EXPECT_EQ(RfGetTypeID(e2.get()), errorType);
    RfTypeID fromThread = 0;
    // Joining before the comparison orders the thread's write ahead of the read.
    std::thread([&] { fromThread = RfGetTypeID(e1.get()); }).join();
    EXPECT_EQ(fromThread, errorType);
    EXPECT_EQ(*RfStringGetText(RfCopyTypeIDDescription(errorType).get()), "KsError");
}

TEST(RfRuntime, TypeSlotsAreSetOnceAndReadFromObjects) {
    // A registration of its own gives this test empty slots, whatever was set on other types.
    const RfTypeID type = RfRuntimeRegisterClass(&kBareClass);
    static const int first = 1, second = 2;
    EXPECT_EQ(RfRuntimeGetTypeSlot(type, 3), nullptr);
    EXPECT_TRUE(RfRuntimeSetTypeSlot(type, 3, &first));
    EXPECT_FALSE(RfRuntimeSetTypeSlot(type, 3, &second));
    EXPECT_EQ(RfRuntimeGetTypeSlot(type, 3), &first);
    EXPECT_FALSE(RfRuntimeSetTypeSlot(type, kRfTypeSlotCount, &first));
    EXPECT_FALSE(RfRuntimeSetTypeSlot(999999, 0, &first));
    Ref<RfInstance> o = RfRuntimeCreateInstance(kRfAllocatorDefault, type, 0);
    EXPECT_EQ(RfGetTypeSlot(o.get(), 3), &first);
    EXPECT_EQ(RfGetTypeSlot(nullptr, 3), nullptr);
    // The platform's values have slots too.
    Ref<RfString> s = RfStringCreateWithText("x");
    EXPECT_EQ(RfGetTypeSlot(s.get(), 15), nullptr);
}

TEST(RfRuntime, RetainOfNullAnswersNullAndReleaseOfNullIsIgnored) {
    EXPECT_EQ(RfRetain(nullptr), nullptr);
    RfRelease(nullptr);
    EXPECT_EQ(RfGetRetainCount(nullptr), 0);
}
