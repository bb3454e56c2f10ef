// Streams: the provider and exporter registries, the provider defaults, a plain structure as a
// stream that answers its count without reading members and reads them on first access (once,
// also when many threads ask at once), members changed turning it into a plain structure, the
// structure port's stream form, and the pixel formats of element shapes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "graph/GFList.h"
#include "image/VXPixelFormat.h"
#include "platform/Ks/core/KsException.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "streams/VXStream.h"
#include "streams/VXStreamProvider_VXArray.h"
#include "tests/support/Exceptions.h"
#include "tests/support/LogCapture.h"

namespace {

// The size test comes first because `text.size() - end.size()` is unsigned and would wrap when
// `end` is the longer string. An empty `end` matches whatever the text. The tests compare endings,
// so a raised reason may carry other text before the checked part.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A provider of `n` floats 0, 1, 2, ... in a host array, or of nothing readable.
class CountingProvider : public VXStreamProvider {
    KS_DECLARE_CLASS(CountingProvider)
public:
    // With `readable` false the array stays null while `n_` is still set. `CountingProvider(3,
    // false)` therefore promises three elements and has no data to back them, which is how a
    // failing read is set up.
    explicit CountingProvider(uint64_t n = 12, bool readable = true) : n_(n) {
        if (!readable) return;
        // The element size of 1 here has to agree with `elementSize()`. Only then is float `i` of
        // the buffer also element `i`, and the value of a member equal to its index.
        array_ = VXArray::make(n, 1, kVXArrayTypeFloat);
        for (uint64_t i = 0; i < n; ++i) array_->data<float>()[i] = float(i);
    }
    uint64_t count() const override { return n_; }
    uint32_t elementSize() const override { return 1; }
    int32_t type() const override { return kVXArrayTypeFloat; }
    // An unreadable provider answers a null value here, not an empty array.
    KsValue sourceRepresentation() const override { return array_ ? KsValue(array_) : KsValue(); }

private:
    uint64_t n_;
    Ref<VXArray> array_;
};
// No factory is passed; the tests construct this provider directly with `makeRef`.
KS_DEFINE_CLASS(CountingProvider, VXStreamProvider, nullptr)

class OtherProvider : public CountingProvider {
    // A provider but not an exporter, so the exporter registry has a class that it must refuse.
    KS_DECLARE_CLASS(OtherProvider)
};
KS_DEFINE_CLASS(OtherProvider, CountingProvider, nullptr)

class TestExporter : public VXStreamExporter {
    KS_DECLARE_CLASS(TestExporter)
public:
    std::vector<std::string> supportedRepresentationTypes() const override { return {"VXArray"}; }
};
// The factory matters here: `exporterForStreamManager` is handed only the class object and has to
// return an instance of it.
KS_DEFINE_CLASS(TestExporter, VXStreamExporter, ksFactory<TestExporter>())

class SecondExporter : public TestExporter {
    // A distinct class, so registering it after its base is not a duplicate. It also shows that
    // the exact class asked for is instantiated, not the inherited one.
    KS_DECLARE_CLASS(SecondExporter)
};
KS_DEFINE_CLASS(SecondExporter, TestExporter, ksFactory<SecondExporter>())

Ref<VXStructure> numbers(std::initializer_list<double> values) {
    // Each number becomes one member in the order given, so a stream over the result has one value
    // per element.
    KsArray list;
    for (double v : values) list.push_back(KsValue(v));
    return VXStructure::makeWithArray(list);
}

// The registries are reached through static functions, and the classes registered here are not
// taken out again. The test therefore compares exporter counts and timestamps with values read
// beforehand, not with fixed numbers.
TEST(StreamRegistry, DoubleRegistrationRaisesAndExportersAdvanceTheTimestamp) {
    auto providers = VXStream::streamProviderClasses();
    EXPECT_NE(std::find(providers.begin(), providers.end(), VXStreamProvider_VXArray::staticClass()), providers.end());
    VXStream::registerStreamProviderClass(CountingProvider::staticClass());
    providers = VXStream::streamProviderClasses();
    // A new class is appended, so the list keeps the order of registration.
    EXPECT_EQ(providers.back(), CountingProvider::staticClass());
    EXPECT_TRUE(endsWith(reasonOf([] { VXStream::registerStreamProviderClass(CountingProvider::staticClass()); }),
                         "\"CountingProvider\" is already registered"));
    // A refused registration must leave the list exactly as it was, order included.
    EXPECT_EQ(VXStream::streamProviderClasses(), providers);
    EXPECT_TRUE(endsWith(reasonOf([] { VXStream::registerStreamProviderClass(VXArray::staticClass()); }),
                         "Argument \"aClass\" does not verify \"[aClass conformsToProtocol:VXStreamProvider]\""));
    EXPECT_TRUE(endsWith(reasonOf([] { VXStream::registerStreamExporterClass(OtherProvider::staticClass()); }),
                         "Argument \"aClass\" does not verify \"[aClass conformsToProtocol:VXStreamExporter]\""));
    EXPECT_EQ(VXStream::streamProviderClasses(), providers);

    // Both values are taken just before the first exporter is added; the checks below are offsets
    // from them.
    uint64_t stamp = VXStream::streamExporterRegistryTimestamp();
    size_t exporters = VXStream::streamExporterClasses().size();
    VXStream::registerStreamExporterClass(TestExporter::staticClass());
    EXPECT_EQ(VXStream::streamExporterRegistryTimestamp(), stamp + 1);
    VXStream::registerStreamExporterClass(SecondExporter::staticClass());
    EXPECT_EQ(VXStream::streamExporterRegistryTimestamp(), stamp + 2);
    // The duplicate is the third attempt, but only two succeeded, so the stamp stays at `stamp +
    // 2` and the list at `exporters + 2`. A stamp that moved on failure would announce a change
    // that did not happen.
    EXPECT_NE(reasonOf([] { VXStream::registerStreamExporterClass(TestExporter::staticClass()); }),
              vxtest::kNothingRaised);
    EXPECT_EQ(VXStream::streamExporterRegistryTimestamp(), stamp + 2);
    EXPECT_EQ(VXStream::streamExporterClasses().size(), exporters + 2);
    // A null stream manager is accepted when an exporter is created.
    Ref<VXStreamExporter> exporter = VXStreamExporter::exporterForStreamManager(SecondExporter::staticClass(), nullptr);
    ASSERT_TRUE(exporter);
    EXPECT_EQ(exporter->className(), "SecondExporter");
    // Neither test class overrides this method, so the call reaches the inherited answer, which is
    // null and not an exception.
    EXPECT_EQ(exporter->createRepresentationOfType("VXArray", nullptr, 1, 1, kVXArrayTypeFloat, nullptr), nullptr);
}

TEST(StreamProvider, DefaultsSerialsAndTheBaseContract) {
    Ref<CountingProvider> p = makeRef<CountingProvider>(12);
    // Without a default size, the elements count as one row: 12 wide, 1 high, 1 deep.
    EXPECT_EQ(p->pixelsWide(), 12u);
    EXPECT_EQ(p->pixelsHigh(), 1u);
    EXPECT_EQ(p->pixelsDeep(), 1u);
    // 4 by 3 keeps the product at the 12 elements that the provider reports.
    p->_setDefaultWidth(4);
    p->_setDefaultHeight(3);
    EXPECT_EQ(p->pixelsWide(), 4u);
    EXPECT_EQ(p->pixelsHigh(), 3u);
    Ref<CountingProvider> q = makeRef<CountingProvider>(12);
    // Identifiers are serial, so `q` follows `p` directly only because no other provider is made
    // between the two.
    EXPECT_EQ(q->identifier(), p->identifier() + 1);
    // Both providers hold the same 12 floats, yet their digests differ: the default digest tells
    // instances apart, not contents. The next check shows that it is stable for one instance.
    EXPECT_NE(p->providerMD5(), q->providerMD5());
    EXPECT_EQ(p->providerMD5(), p->providerMD5());
    EXPECT_FALSE(p->supportsConversion());
    // The pixel format has no default. A provider that does not override it raises when asked.
    EXPECT_TRUE(endsWith(reasonOf([&] { p->pixelFormat(); }), "Function not implemented"));
    // The abstract base has a class record too, but its compatibility function only raises, so a
    // concrete provider class has to supply its own.
    const VXStreamProviderClassRecord* base = VXStreamProvider::classRecord(VXStreamProvider::staticClass());
    ASSERT_TRUE(base);
    EXPECT_TRUE(
        endsWith(reasonOf([&] { base->isCompatibleWithSource(KsValue(1), nullptr); }), "Function not implemented"));
    // The host-array provider's own answers.
    Ref<VXArray> array = VXArray::make(6, 2, kVXArrayTypeSInt16);
    const VXStreamProviderClassRecord* record = VXStreamProvider::classRecord(VXStreamProvider_VXArray::staticClass());
    VXMD5 key{};
    EXPECT_TRUE(record->isCompatibleWithSource(KsValue(array), &key));
    // The key comes from the address of the array, so it identifies the object and not its values.
    // Two arrays with equal contents would get different keys.
    EXPECT_EQ(key, VXMD5WithPointer(array.get()));
    // The key argument is optional; null is passed when only the yes or no matters.
    EXPECT_FALSE(record->isCompatibleWithSource(KsValue("text"), nullptr));
    // No provider is named here. The source value alone leads to the host-array provider, and the
    // array's shape of 2 values of `kVXArrayTypeSInt16` per element shows through unchanged.
    Ref<VXStream> stream = VXStream::createImageWithSource(KsValue(array), nullptr);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->provider()->className(), "VXStreamProvider_VXArray");
    EXPECT_EQ(stream->sourceRepresentation().getIfObject(), array.get());
    EXPECT_EQ(stream->elementSize(), 2u);
    EXPECT_EQ(stream->type(), kVXArrayTypeSInt16);
    EXPECT_EQ(*stream->provider()->sourceRepresentationType(), "VXArray");
    // A null source gives a null stream, whereas `makeWithStructure(nullptr)` in a later test
    // raises.
    EXPECT_FALSE(VXStream::createImageWithSource(KsValue(), nullptr));
}

TEST(Stream, APlainStructureKeepsItsCountAndReadsItsMembersOnFirstAccess) {
    Ref<VXStructure> three = numbers({1, 2.5, 3});
    Ref<VXStream> stream = VXStream::makeWithStructure(three.get());
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->count(), 3u);
    // The count above came from the provider, so asking for it has not read the members.
    EXPECT_FALSE(stream->isPopulated());
    EXPECT_EQ(stream->elementSize(), 1u);
    EXPECT_EQ(stream->type(), kVXArrayTypeFloat);
    EXPECT_EQ(*stream->provider()->sourceRepresentationType(), "GFList");
    // This first member access is what fills the stream. The order of the checks matters, since
    // the unpopulated state can only be seen before it.
    EXPECT_EQ(stream->memberAtIndex(0).doubleValue(), 1);
    EXPECT_TRUE(stream->isPopulated());
    EXPECT_EQ(stream->count(), 3u);
    EXPECT_EQ(stream->memberAtIndex(1).doubleValue(), 2.5);
    EXPECT_EQ(stream->memberAtIndex(2).doubleValue(), 3);
    // A stream of a stream shares the provider and has no members of its own.
    Ref<VXStream> again = VXStream::makeWithStructure(stream.get());
    EXPECT_EQ(again->provider(), stream->provider());
    // The source stream was already populated by the reads above, so this shows that only the
    // provider is handed over and not the members that were read.
    EXPECT_FALSE(again->isPopulated());
    EXPECT_TRUE(
        endsWith(reasonOf([] { VXStream::makeWithStructure(nullptr); }), "Argument \"structure\" cannot be null"));
}

TEST(Stream, RowsOfDifferentSizesReadAsElementsOfTheLargestFilledWithZeros) {
    KsArray rows;
    rows.push_back(KsValue(KsArray{KsValue(1.0), KsValue(2.0)}));
    rows.push_back(KsValue(KsArray{KsValue(3.0), KsValue(4.0), KsValue(5.0)}));
    rows.push_back(KsValue(KsArray{KsValue(6.0)}));
    Ref<VXStream> stream = VXStream::makeWithStructure(VXStructure::makeWithArray(rows).get());
    // The longest row sets the element size for the whole stream. With rows of 2, 3 and 1 values
    // it is 3, and the shorter rows are filled at their end: {6} reads as {6, 0, 0}.
    EXPECT_EQ(stream->elementSize(), 3u);
    EXPECT_EQ(stream->type(), kVXArrayTypeFloat);
    std::vector<std::vector<double>> expected = {{1, 2, 0}, {3, 4, 5}, {6, 0, 0}};
    ASSERT_EQ(stream->count(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // With more than one value per element, a member is itself a structure. With an element
        // size of 1, as in the test before, it is the plain number.
        auto* row = stream->memberAtIndex(i).getIfObject<VXStructure>();
        ASSERT_TRUE(row) << i;
        ASSERT_EQ(row->count(), 3u);
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(row->memberAtIndex(c).doubleValue(), expected[i][c]) << i << c;
    }
}

TEST(Stream, ChangingMembersDropsTheProvider) {
    struct Case {
        const char* name;
        // Each change runs on its own fresh stream of three members, and `count` is the number
        // expected afterwards.
        std::function<void(VXStream*)> change;
        size_t count;
    } cases[] = {
        {"add", [](VXStream* s) { s->addMember(KsValue(9), KsValue("nine")); }, 4},
        {"remove", [](VXStream* s) { s->removeMemberAtIndex(0); }, 2},
        {"replace", [](VXStream* s) { s->replaceMemberAtIndex(1, KsValue(7)); }, 3},
        {"remove all", [](VXStream* s) { s->removeAllMembers(); }, 0},
    };
    for (const Case& c : cases) {
        Ref<VXStream> stream = VXStream::makeWithStructure(numbers({1, 2, 3}).get());
        // The stream has not been read when the change comes, so its three members must be brought
        // in first. Adding gives 4; a change that worked on the still empty member list would give
        // 1.
        c.change(stream.get());
        EXPECT_EQ(stream->provider(), nullptr) << c.name;
        // The element size comes from the provider, so it is 0 once the provider is gone.
        EXPECT_EQ(stream->elementSize(), 0u) << c.name;
        EXPECT_EQ(stream->count(), c.count) << c.name;
    }
}

TEST(Stream, UnreadableDataLeavesAnEmptyUnpopulatedStream) {
    // The capture has to exist before the read below, because the failure is reported only through
    // the log and a null member, not by an exception.
    vxtest::LogCapture log;
    Ref<VXStream> stream = VXStream::makeWithProvider(makeRef<CountingProvider>(3, false).get(), nullptr);
    // The count is still the provider's promise of 3, although no element can be read.
    EXPECT_EQ(stream->count(), 3u);
    EXPECT_TRUE(stream->memberAtIndex(0).isNull());
    // A failed read does not mark the stream as populated.
    EXPECT_FALSE(stream->isPopulated());
    EXPECT_TRUE(log.containsText("Error creating tooltip"));
}

TEST(Stream, TheStructurePortConvertsItsPlainStructureOnce) {
    Ref<VXPatch> patch = GFNode::make<VXPatch>();
    auto* port = static_cast<VXStructurePort*>(
        patch->createInputWithPortClass(VXStructurePort::staticClass(), "inputValues", std::nullopt));
    ASSERT_TRUE(port);
    port->setStructureValue(KsValue(numbers({4, 5})));
    // Taken after the value is set and before the conversion, so that it isolates what the
    // conversion does to the port.
    uint64_t stamp = port->_timestamp();
    Ref<VXStream> first = VXStructurePortStreamValue(port);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->count(), 2u);
    EXPECT_FALSE(first->isPopulated());
    Ref<VXStream> second = VXStructurePortStreamValue(port);
    // The first call stored its stream in the port in place of the plain structure, so the second
    // call finds it there and returns the same object.
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(port->structureValue(), first.get());
    // The conversion changes the form of the value and not its content, so the port must not look
    // as if it had been given a new value.
    EXPECT_EQ(port->_timestamp(), stamp);
    EXPECT_FALSE(VXStructurePortStreamValue(nullptr));
}

// Setting a port to a stream compares it with the old value: streams on one provider are equal
// and others differ, without either being read.
TEST(Stream, StreamsCompareByProviderWithoutReadingTheirData) {
    Ref<VXStream> a = VXStream::makeWithStructure(numbers({1, 2, 3}).get());
    Ref<VXStream> sameProvider = VXStream::makeWithStructure(a.get());
    // The same numbers as `a`, but from a separate structure and so with a provider of its own.
    Ref<VXStream> other = VXStream::makeWithStructure(numbers({1, 2, 3}).get());
    EXPECT_TRUE(a->isEqual(sameProvider.get()));
    // Equal numbers do not make these streams equal, since neither has been read and their
    // providers differ.
    EXPECT_FALSE(a->isEqual(other.get()));
    Ref<VXPatch> patch = GFNode::make<VXPatch>();
    auto* port = static_cast<VXStructurePort*>(
        patch->createInputWithPortClass(VXStructurePort::staticClass(), "inputValues", std::nullopt));
    port->setStructureValue(KsValue(a));
    const uint64_t stamp = port->_timestamp();
    port->setStructureValue(KsValue(sameProvider));
    // A value that compares equal leaves the timestamp alone, even though it is a different stream
    // object.
    EXPECT_EQ(port->_timestamp(), stamp);
    port->setStructureValue(KsValue(other));
    EXPECT_NE(port->_timestamp(), stamp);
    // None of the comparisons or port assignments above may have caused a read.
    for (VXStream* s : {a.get(), sameProvider.get(), other.get()}) EXPECT_FALSE(s->isPopulated());
    // Once read, the members decide.
    EXPECT_EQ(other->count(), 3u);
    // The access is made for its side effect: it fills `other`, which can then be compared by its
    // members with a structure that has no provider.
    other->memberAtIndex(0);
    EXPECT_TRUE(other->isEqual(numbers({1, 2, 3}).get()));
}

// E43: threads that read a fresh stream at once read its data once and all see the same members.
TEST(StreamThreads, MembersAreReadOnceWhateverThreadsAsk) {
    // Static storage lets the reader below use the counter without capturing it. It is atomic
    // because the reader may run on whichever thread asks first.
    static std::atomic<int> reads;
    reads = 0;
    // The reader is set through a static function and not on one stream, so the test has to put it
    // back at its end.
    VXStream::setHostArrayReader([](VXStreamProvider* provider, uint64_t n, uint32_t es, int32_t type) {
        ++reads;
        Ref<VXArray> array = VXArray::make(n, es, type);
        for (uint64_t i = 0; i < n; ++i) array->data<float>()[i] = float(i);
        (void)provider;
        return array;
    });
    // Each round starts with a stream that nobody has read, giving the threads a new chance to
    // collide on the first access.
    for (int round = 0; round < 5; ++round) {
        reads = 0;
        Ref<VXStream> stream = VXStream::makeWithProvider(makeRef<CountingProvider>(5000).get(), nullptr);
        std::vector<std::thread> threads;
        // Sized before the threads start, so each one writes only its own slot and the vector
        // never reallocates under them.
        std::vector<double> seen(8);
        // Thread `t` reads member 4999 - t, whose value equals its index, and adds the count of
        // 5000. Thread 0 gets 9999 and thread 7 gets 9992; a partly filled stream would give
        // another sum.
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] { seen[t] = stream->memberAtIndex(4999 - t).doubleValue() + stream->count(); });
        // All threads must have ended before the results are read and before `stream`, which they
        // hold by reference, goes out of scope.
        for (auto& th : threads) th.join();
        EXPECT_EQ(reads.load(), 1);
        for (int t = 0; t < 8; ++t) EXPECT_EQ(seen[t], 4999 - t + 5000);
    }
    // Passing null removes the counting reader, so later tests do not run through it.
    VXStream::setHostArrayReader(nullptr);
}

TEST(StreamPixelFormats, ElementShapesAndTheShapesOfFormats) {
    struct Case {
        uint32_t elementSize;
        int32_t type;
        // The names are compared as a list, so their order counts too: `BGRA8` has to come before
        // `RGBA8`. An empty list means that no format has this shape.
        std::vector<std::string> names;
    } cases[] = {
        {4, kVXArrayTypeSInt32, {"BGRA8", "RGBA8"}},
        {2, kVXArrayTypeFloat, {}},
        {1, kVXArrayTypeDouble, {}},
        {1, kVXArrayTypeUInt8, {"I8"}},
        {3, kVXArrayTypeNone, {"RGB8"}},
        {1, kVXArrayTypeFloat, {"If"}},
        {3, kVXArrayTypeFloat, {"RGBf"}},
        {4, kVXArrayTypeFloat, {"RGBAf"}},
        {4, kVXArrayTypePointer, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (VXPixelFormat* f : VXPixelFormatsForElementSize(c.elementSize, c.type)) names.push_back(f->name());
        EXPECT_EQ(names, c.names) << c.elementSize << " " << c.type;
    }
    EXPECT_EQ(VXPixelFormatElementType(VXPixelFormat::pixelFormatBGRA8()), kVXArrayTypeUInt8);
    EXPECT_EQ(VXPixelFormatElementType(VXPixelFormat::pixelFormatRGBAf()), kVXArrayTypeFloat);
    // `RGBAh` answers the same element type as `RGBAf`, so the element type alone does not tell
    // these two formats apart.
    EXPECT_EQ(VXPixelFormatElementType(VXPixelFormat::pixelFormatRGBAh()), kVXArrayTypeFloat);
    EXPECT_EQ(VXPixelFormatElementSize(VXPixelFormat::pixelFormatBGRA8()), 4u);
    EXPECT_EQ(VXPixelFormatElementSize(VXPixelFormat::pixelFormatRGBf()), 3u);
    EXPECT_EQ(VXPixelFormatElementSize(VXPixelFormat::pixelFormatI8()), 1u);
}

}  // namespace

namespace {

// A port that holds the stream form of its structure saves and restores the same members.
TEST(Stream, AStreamInAPortSurvivesItsState) {
    Ref<VXPatch> patch = GFNode::make<VXPatch>();
    auto* port = static_cast<VXStructurePort*>(
        patch->createInputWithPortClass(VXStructurePort::staticClass(), "inputValues", std::nullopt));
    port->setStructureValue(KsValue(numbers({4, 5, 6})));
    // The call is needed for its effect on the port: it replaces the plain structure with its
    // stream, so the state below is taken from a stream.
    ASSERT_TRUE(VXStructurePortStreamValue(port));
    std::optional<KsValue> state = port->stateValue();
    ASSERT_TRUE(state);
    // Restoring into a second, empty port makes sure that the members come from the saved state
    // and not from what the first port still holds.
    auto* other = static_cast<VXStructurePort*>(
        patch->createInputWithPortClass(VXStructurePort::staticClass(), "inputOther", std::nullopt));
    ASSERT_TRUE(other->setStateValue(*state));
    ASSERT_TRUE(other->structureValue());
    ASSERT_EQ(other->structureValue()->count(), 3u);
    EXPECT_EQ(other->structureValue()->memberAtIndex(2).doubleValue(), 6);
}

}  // namespace
