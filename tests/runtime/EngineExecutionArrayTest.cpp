#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "RuntimeTestSupport.h"
#include "graph/GFList.h"
#include "graph/GFLog.h"
#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImagePort.h"
#include "image/VXPixelFormat.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Sys/SysLog.h"
#include "render/VXExecutionPrivate.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStructure.h"

namespace {

// Appends a record without a snapshot the way the queue does, for arrays tested without patches.
void appendRecord(VXExecutionArray* a, double time) {
    if (a->count == a->capacity) VXExecutionArrayReallocate(a, a->capacity + 10);
    VXExecutionInfo* info = VXExecutionInfoCreate();
    info->time = time;
    a->slots[a->count++] = info;
}

}  // namespace

TEST(EngineExecutionArray, EmptyingTrimsOnlyMuchLargerArrays) {
    struct Case {
        uint64_t used, capacity, after;
    };
    const Case cases[] = {{12, 40, 20}, {12, 22, 22}, {0, 10, 10}, {0, 11, 10}, {0, 30, 10}, {5, 16, 10}};
    for (const auto& c : cases) {
        VXExecutionArray* a = VXExecutionArrayCreate(c.capacity);
        for (uint64_t i = 0; i < c.used; ++i) appendRecord(a, double(i));
        VXExecutionRemoveAllPatches(a);
        EXPECT_EQ(a->capacity, c.after) << c.used << "/" << c.capacity;
        EXPECT_EQ(a->count, 0u);
        for (uint64_t i = 0; i < a->capacity; ++i) EXPECT_EQ(a->slots[i], nullptr);
        VXExecutionArrayRelease(a);
    }
}

TEST(EngineExecutionArray, ShrinkingReleasesDroppedRecords) {
    VXExecutionArray* a = VXExecutionArrayCreate(10);
    for (int i = 0; i < 15; ++i) appendRecord(a, i);
    EXPECT_EQ(a->capacity, 20u);
    VXExecutionArrayReallocate(a, 10);
    EXPECT_EQ(a->capacity, 10u);
    EXPECT_EQ(a->count, 10u);
    EXPECT_EQ(a->slots[9]->time, 9);
    VXExecutionArrayReallocate(a, 30);
    for (uint64_t i = 10; i < 30; ++i) EXPECT_EQ(a->slots[i], nullptr);
    VXExecutionArrayRelease(a);
}

// A long queue takes its records from blocks of consecutive records. Records dropped by a trim and
// the queue's release let go of what they held, whichever block they came from, while the other
// records of the block stay usable (the sanitizer builds check the memory itself).
TEST(EngineExecutionArray, RecordsFromBlocksLetGoOfTheirPatchesWhenTrimmedOrReleased) {
    std::vector<Ref<VXPatch>> patches;
    std::vector<WeakRef<VXPatch>> weak;
    for (int i = 0; i < 200; ++i) {
        patches.push_back(makeHost());
        weak.emplace_back(patches.back().get());
    }
    VXExecutionArray* a = VXExecutionArrayCreate(10);
    for (int i = 0; i < 200; ++i) VXExecutionAddPatch(a, patches[i].get(), nullptr, KsDictionary(), nullptr, i, i + 1);
    ASSERT_EQ(a->count, 200u);
    // Consecutive records of one block lie next to each other.
    EXPECT_EQ(a->slots[1], a->slots[0] + 1);
    // Emptying keeps the records for the next frame; a small frame then trims the spare ones.
    VXExecutionRemoveAllPatches(a);
    for (int i = 0; i < 3; ++i) VXExecutionAddPatch(a, patches[i].get(), nullptr, KsDictionary(), nullptr, i, i + 1);
    VXExecutionRemoveAllPatches(a);
    VXExecutionRemoveAllPatches(a);
    EXPECT_LE(a->capacity, 20u);
    // Records appended after the trim, some from old blocks and some new, hold their patches
    // until the queue goes.
    for (int i = 0; i < 150; ++i) VXExecutionAddPatch(a, patches[i].get(), nullptr, KsDictionary(), nullptr, i, i + 1);
    for (int i = 0; i < 150; ++i) EXPECT_EQ(a->slots[i]->patch, patches[i].get()) << i;
    patches.clear();
    EXPECT_TRUE(weak[0].lock());
    EXPECT_TRUE(weak[149].lock());
    EXPECT_FALSE(weak[150].lock());
    VXExecutionArrayRelease(a);
    for (int i = 0; i < 200; ++i) EXPECT_FALSE(weak[i].lock()) << i;
}

// Consecutive records of one patch keep it alive together, until the queue is emptied or trimmed
// past the first of them.
TEST(EngineExecutionArray, ARunOfRecordsOfOnePatchKeepsItAliveUntilTheRunGoes) {
    Ref<VXPatch> first = makeHost(), second = makeHost();
    const WeakRef<VXPatch> weakFirst(first.get()), weakSecond(second.get());
    VXExecutionArray* a = VXExecutionArrayCreate(10);
    for (VXPatch* p : {first.get(), first.get(), first.get(), second.get(), second.get()})
        VXExecutionAddPatch(a, p, nullptr, KsDictionary(), nullptr, 0, 1);
    first.reset();
    second.reset();
    EXPECT_TRUE(weakFirst.lock());
    EXPECT_TRUE(weakSecond.lock());
    // Dropping the end of the queue, the first record of the second run with it, lets go of the
    // second patch; the first is still held.
    VXExecutionArrayReallocate(a, 3);
    EXPECT_TRUE(weakFirst.lock());
    EXPECT_FALSE(weakSecond.lock());
    for (uint64_t i = 0; i < a->count; ++i) EXPECT_EQ(a->slots[i]->patch, weakFirst.lock().get()) << i;
    VXExecutionRemoveAllPatches(a);
    EXPECT_FALSE(weakFirst.lock());
    VXExecutionArrayRelease(a);
}

// Emptied records are kept for later appends: what they held must go with the emptying, and a
// record appended in their place must read only its own patch's values.
TEST(EngineExecutionArray, EmptyingReleasesWhatRecordsHeldAndAppendsRecordOnlyTheirOwnValues) {
    Ref<VXPatch> host = makeHost();
    addInput<VXNumberPort>(host.get(), "first");
    auto* number = addInput<VXNumberPort>(host.get(), "number");
    auto* text = addInput<VXStringPort>(host.get(), "text");
    auto* object = addInput<VXVirtualPort>(host.get(), "object");
    Ref<VXPatch> small = makeHost();
    addInput<VXNumberPort>(small.get(), "first");
    auto* smallText = addInput<VXStringPort>(small.get(), "text");
    ASSERT_EQ(host->_inputPorts()->count(), 4u);

    number->setDoubleValue(2);
    text->setStringValue("two");
    WeakRef<VXStructure> structure;
    WeakRef<VXPatch> queued;
    VXExecutionArray* a = VXExecutionArrayCreate(10);
    {
        Ref<VXStructure> s = VXStructure::makeWithArray(KsArray{1, 2});
        structure = WeakRef<VXStructure>(s.get());
        object->setRawValue(KsValue(s));
        Ref<VXPatch> gone = makeHost();
        queued = WeakRef<VXPatch>(gone.get());
        VXExecutionAddPatch(a, host.get(), nullptr, KsDictionary{{"k", KsValue(1)}}, host->_inputPorts(), 1, 2);
        VXExecutionAddPatch(a, gone.get(), nullptr, KsDictionary(), nullptr, 1, 2);
        object->setRawValue(KsValue());
    }
    ASSERT_EQ(a->count, 2u);
    const VXExecutionPortArray* first = a->slots[0]->snapshot;
    ASSERT_TRUE(first);
    ASSERT_EQ(first->count, 3u);
    EXPECT_EQ(first->entries[0].numberValue, 2);
    EXPECT_EQ(first->entries[1].object.stringValue(), "two");
    EXPECT_TRUE(structure.lock());
    EXPECT_TRUE(queued.lock());
    VXExecutionRemoveAllPatches(a);
    EXPECT_FALSE(structure.lock());
    EXPECT_FALSE(queued.lock());

    // The next frame: the first record without ports, the second with another patch's fewer ports,
    // the third with the first patch's changed values and an empty object input.
    number->setDoubleValue(3);
    text->setStringValue("three");
    smallText->setStringValue("small");
    VXExecutionAddPatch(a, host.get(), nullptr, KsDictionary(), nullptr, 4, 5);
    VXExecutionAddPatch(a, small.get(), nullptr, KsDictionary(), small->_inputPorts(), 4, 5);
    VXExecutionAddPatch(a, host.get(), nullptr, KsDictionary(), host->_inputPorts(), 4, 5);
    ASSERT_EQ(a->count, 3u);
    EXPECT_FALSE(a->slots[0]->snapshot);
    EXPECT_TRUE(a->slots[0]->arguments.empty());
    EXPECT_EQ(a->slots[0]->time, 4);
    ASSERT_TRUE(a->slots[1]->snapshot);
    ASSERT_EQ(a->slots[1]->snapshot->count, 1u);
    EXPECT_EQ(a->slots[1]->snapshot->entries[0].type, kVXExecutionString);
    EXPECT_EQ(a->slots[1]->snapshot->entries[0].object.stringValue(), "small");
    const VXExecutionPortArray* third = a->slots[2]->snapshot;
    ASSERT_TRUE(third);
    ASSERT_EQ(third->count, 3u);
    EXPECT_EQ(third->entries[0].type, kVXExecutionNumber);
    EXPECT_EQ(third->entries[0].numberValue, 3);
    EXPECT_EQ(third->entries[1].object.stringValue(), "three");
    EXPECT_EQ(third->entries[2].type, kVXExecutionObject);
    EXPECT_TRUE(third->entries[2].object.isNull());
    for (uint64_t i = 0; i < third->count; ++i)
        EXPECT_FALSE(third->entries[i].sameAsPrevious || third->entries[i].sameAsNext || third->entries[i].sharedPort);
    VXExecutionArrayRelease(a);
}

// Neighbouring records whose render-state image inputs hold the same image, or both none, share
// the state: the first sets it, the last unsets it.
TEST(EngineExecutionArray, RecordsWithTheSameOrNoImageShareTheirImageState) {
    Ref<VXImagePixelBuffer> pixels =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatBGRA8(), 2, 2, nullptr);
    ASSERT_TRUE(pixels);
    Ref<DyColorSpace> rgb = DyColorSpaceCreateDeviceRGB();
    ASSERT_TRUE(pixels->beginUpdatePixels(false, rgb.get()));
    pixels->endUpdatePixels();
    Ref<VXImage> image = VXImage::makeWithImageBuffer(pixels.get(), nullptr);
    ASSERT_TRUE(image);
    struct Case {
        const char* name;
        VXImage* first;
        VXImage* second;
        bool shared;
    };
    const Case cases[] = {
        {"both empty", nullptr, nullptr, true},
        {"the same image", image.get(), image.get(), true},
        {"an image, then none", image.get(), nullptr, false},
        {"none, then an image", nullptr, image.get(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<VXPatch> host = makeHost();
        addInput<VXNumberPort>(host.get(), "first");  // the snapshot leaves out the first input
        auto* input = addInput<VXImagePort>(host.get(), "image");
        ASSERT_TRUE(input);
        input->_setFlags(kVXPortFlagRenderState);
        // A position that differs keeps the two records from sharing one snapshot.
        auto* x = addInput<VXNumberPort>(host.get(), "x");
        VXExecutionArray* a = VXExecutionArrayCreate(10);
        input->setImageValue(c.first ? KsValue(Ref<KsObject>(c.first)) : KsValue());
        x->setDoubleValue(1);
        VXExecutionAddPatch(a, host.get(), nullptr, KsDictionary(), host->_inputPorts(), 0, 1);
        input->setImageValue(c.second ? KsValue(Ref<KsObject>(c.second)) : KsValue());
        x->setDoubleValue(2);
        VXExecutionAddPatch(a, host.get(), nullptr, KsDictionary(), host->_inputPorts(), 0, 1);
        ASSERT_EQ(a->count, 2u);
        ASSERT_FALSE(VXExecutionSharesSnapshot(a, 0, 1));
        ASSERT_EQ(a->slots[0]->snapshot->count, 2u);
        VXExecutionCompare(a, 0, 1);
        const VXExecutionPortEntry& e0 = a->slots[0]->snapshot->entries[0];
        const VXExecutionPortEntry& e1 = a->slots[1]->snapshot->entries[0];
        EXPECT_EQ(e0.type, kVXExecutionImage);
        EXPECT_EQ(e0.sameAsNext, c.shared);
        EXPECT_EQ(e1.sameAsPrevious, c.shared);
        EXPECT_EQ(e1.sharedPort != nullptr, c.shared);
        VXExecutionArrayRelease(a);
    }
}

// A record marked as matching the one before it skips restoring its inputs at replay, so the mark
// must hold only when setting its values again would change nothing.
TEST(EngineExecutionArray, ARecordMatchesThePreviousOnlyWithTheSamePatchValuesAndFlags) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        double first, second;
        bool otherPatch, updatedSecond, matches;
    };
    const Case cases[] = {
        {"the same values", 2, 2, false, false, true},      {"a changed value", 2, 3, false, false, false},
        {"NaN twice", nan, nan, false, false, false},       {"another patch", 2, 2, true, false, false},
        {"another updated flag", 2, 2, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<VXPatch> hosts[2] = {makeHost(), makeHost()};
        VXNumberPort* numbers[2];
        for (int h = 0; h < 2; ++h) {
            addInput<VXNumberPort>(hosts[h].get(), "first");  // the snapshot leaves out the first input
            numbers[h] = addInput<VXNumberPort>(hosts[h].get(), "number");
            addInput<VXIndexPort>(hosts[h].get(), "index")->setIndexValue(4);
        }
        VXExecutionArray* a = VXExecutionArrayCreate(10);
        numbers[0]->setDoubleValue(c.first);
        VXExecutionAddPatch(a, hosts[0].get(), nullptr, KsDictionary(), hosts[0]->_inputPorts(), 0, 1);
        VXPatch* second = hosts[c.otherPatch ? 1 : 0].get();
        numbers[c.otherPatch ? 1 : 0]->setDoubleValue(c.second);
        numbers[c.otherPatch ? 1 : 0]->_setUpdated(c.updatedSecond);
        VXExecutionAddPatch(a, second, nullptr, KsDictionary(), second->_inputPorts(), 0, 1);
        ASSERT_EQ(a->count, 2u);
        EXPECT_FALSE(VXExecutionMatchesPrevious(a, 0));
        EXPECT_EQ(VXExecutionMatchesPrevious(a, 1), c.matches);
        VXExecutionArrayRelease(a);
    }
}

// A record of the same patch as the one before it shares that record's snapshot while the ports
// still hold its values and updated flags; any difference gives it a snapshot of its own.
TEST(EngineExecutionArray, ARecordSharesThePreviousSnapshotOnlyWhileThePortsHoldItsValues) {
    const double nan = std::nan("");
    struct Ports {
        VXPatch* host;
        VXNumberPort* number;
        VXIndexPort* index;
    };
    struct Case {
        const char* name;
        double number;  // held when the first record is made
        void (*between)(const Ports&);
        bool otherPatch, shared, matches;
        double secondNumber;  // the second record's number entry
    };
    const Case cases[] = {
        {"nothing set", 2, [](const Ports&) {}, false, true, true, 2},
        {"a value set to what it holds", 2, [](const Ports& p) { p.number->setDoubleValue(2); }, false, true, true, 2},
        {"another port changed and back", 2,
         [](const Ports& p) {
             p.index->setIndexValue(5);
             p.index->setIndexValue(4);
         },
         false, true, true, 2},
        {"one value changed", 2, [](const Ports& p) { p.number->setDoubleValue(3); }, false, false, false, 3},
        {"an updated flag changed", 2, [](const Ports& p) { p.number->_setUpdated(true); }, false, false, false, 2},
        {"an updated flag set and cleared", 2,
         [](const Ports& p) {
             p.number->_setUpdated(true);
             p.number->_setUpdated(false);
         },
         false, true, true, 2},
        {"another patch", 2, [](const Ports&) {}, true, false, true, 2},
        // NaN is never equal: shared while nothing changed, yet setting it again counts as a change.
        {"NaN, nothing set", nan, [](const Ports&) {}, false, true, false, nan},
        {"NaN, another port changed and back", nan,
         [](const Ports& p) {
             p.index->setIndexValue(5);
             p.index->setIndexValue(4);
         },
         false, false, false, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<VXPatch> hosts[2] = {makeHost(), makeHost()};
        Ports ports[2];
        for (int h = 0; h < 2; ++h) {
            addInput<VXNumberPort>(hosts[h].get(), "first");  // the snapshot leaves out the first input
            ports[h] = {hosts[h].get(), addInput<VXNumberPort>(hosts[h].get(), "number"),
                        addInput<VXIndexPort>(hosts[h].get(), "index")};
            ports[h].number->setDoubleValue(c.number);
            ports[h].index->setIndexValue(4);
        }
        VXExecutionArray* a = VXExecutionArrayCreate(10);
        for (int frame = 0; frame < 2; ++frame) {  // the second frame reuses the emptied records
            ports[0].number->setDoubleValue(c.number);
            ports[0].number->_setUpdated(false);
            VXExecutionAddPatch(a, hosts[0].get(), nullptr, KsDictionary(), hosts[0]->_inputPorts(), 0, 1);
            const Ports& second = ports[c.otherPatch ? 1 : 0];
            c.between(second);
            VXExecutionAddPatch(a, second.host, nullptr, KsDictionary(), second.host->_inputPorts(), 0, 1);
            ASSERT_EQ(a->count, 2u);
            EXPECT_EQ(VXExecutionSharesSnapshot(a, 0, 1), c.shared) << frame;
            EXPECT_EQ(VXExecutionMatchesPrevious(a, 1), c.matches && !c.otherPatch) << frame;
            const VXExecutionPortArray* snapshot = a->slots[1]->snapshot;
            ASSERT_TRUE(snapshot);
            ASSERT_EQ(snapshot->count, 2u);
            if (std::isnan(c.secondNumber))
                EXPECT_TRUE(std::isnan(snapshot->entries[0].numberValue));
            else
                EXPECT_EQ(snapshot->entries[0].numberValue, c.secondNumber);
            EXPECT_EQ(snapshot->entries[1].indexValue, 4u);
            EXPECT_EQ(snapshot->entries[0].updated, second.number->wasUpdated());
            VXExecutionRemoveAllPatches(a);
            EXPECT_FALSE(a->slots[0] || a->slots[1]);
        }
        VXExecutionArrayRelease(a);
    }
}

// A port added between two records of one patch gives the second its own snapshot of every port.
TEST(EngineExecutionArray, APortAddedBetweenRecordsGivesTheSecondItsOwnSnapshot) {
    Ref<VXPatch> host = makeHost();
    addInput<VXNumberPort>(host.get(), "first");
    addInput<VXNumberPort>(host.get(), "number")->setDoubleValue(2);
    VXExecutionArray* a = VXExecutionArrayCreate(10);
    VXExecutionAddPatch(a, host.get(), nullptr, KsDictionary(), host->_inputPorts(), 0, 1);
    addInput<VXStringPort>(host.get(), "text")->setStringValue("added");
    VXExecutionAddPatch(a, host.get(), nullptr, KsDictionary(), host->_inputPorts(), 0, 1);
    EXPECT_FALSE(VXExecutionSharesSnapshot(a, 0, 1));
    const VXExecutionPortArray* second = a->slots[1]->snapshot;
    ASSERT_TRUE(second);
    ASSERT_EQ(second->count, 2u);
    EXPECT_EQ(second->entries[0].numberValue, 2);
    EXPECT_EQ(second->entries[1].type, kVXExecutionString);
    EXPECT_EQ(second->entries[1].object.stringValue(), "added");
    VXExecutionArrayRelease(a);
}

TEST(EngineExecutionStride, RangesCoverTheQueue) {
    VXExecutionStride* s = VXExecutionStrideCreate();
    EXPECT_EQ(s->capacity, 10u);
    // No range ends: one range over everything.
    EXPECT_EQ(VXExecutionStrideStart(s, 7), 0u);
    EXPECT_EQ(VXExecutionStrideEnd(s, 7), 7u);
    const uint64_t ends[] = {2, 2, 5};
    for (uint64_t e : ends) VXExecutionStrideSet(s, e);
    struct Range {
        uint64_t start, end;
    };
    // Records 0-1, none, 2-4, then the rest; a cursor beyond the count covers the whole queue.
    const Range expected[] = {{0, 2}, {2, 2}, {2, 5}, {5, 8}, {0, 8}};
    for (const auto& r : expected) {
        EXPECT_EQ(VXExecutionStrideStart(s, 8), r.start) << s->cursor;
        EXPECT_EQ(VXExecutionStrideEnd(s, 8), r.end) << s->cursor;
        VXExecutionStrideContinue(s);
    }
    for (uint64_t i = 0; i < 30; ++i) VXExecutionStrideSet(s, i);
    EXPECT_EQ(s->capacity, 40u);
    VXExecutionStrideReset(s);
    EXPECT_EQ(s->capacity, 40u);  // 33 + 10 is not below 40
    EXPECT_EQ(s->count, 0u);
    EXPECT_EQ(s->cursor, 0u);
    VXExecutionStrideReset(s);
    EXPECT_EQ(s->capacity, 10u);
    VXExecutionStrideRelease(s);
}

TEST(EngineExecutionDebugging, LevelIsReadOnceAndGatesMessages) {
    std::vector<std::string> system;
    SysLogSetCaptureForTesting([&](SysLogLevel, const std::string& text) { system.push_back(text); });
    KsUserDefaults::standard().setValue("VXExecutionDebuggingLevel", KsValue(int64_t(-3)));
    detail::resetExecutionDebuggingLevel();
    EXPECT_EQ(VXExecutionDebuggingLevel(), 0);
    VXExecutionDebug("queued %i", 3);
    EXPECT_TRUE(system.empty());

    KsUserDefaults::standard().setValue("VXExecutionDebuggingLevel", KsValue(int64_t(2)));
    EXPECT_EQ(VXExecutionDebuggingLevel(), 0);  // read once
    detail::resetExecutionDebuggingLevel();
    EXPECT_EQ(VXExecutionDebuggingLevel(), 2);
    VXExecutionDebug("queued %i", 3);
    KsUserDefaults::standard().removeValue("VXExecutionDebuggingLevel");
    detail::resetExecutionDebuggingLevel();
    SysLogSetCaptureForTesting({});
    ASSERT_FALSE(system.empty());
    EXPECT_NE(system.front().find("<<< VXExecution debugging level set to 2 >>>"), std::string::npos);
    EXPECT_EQ(system.back(), "*** queued 3");
}
