/*
 * Covers VXStructure, an ordered list of members that may each have a key: conversion to and from
 * lists, dictionaries and typed arrays, editing, comparison and archiving. Misuse is checked
 * through the text of the exception, which reasonOf returns. Two helpers take a valid archive
 * apart as a property list, change a structure record in it and write it back, to make archives
 * that the decoder has to refuse. The last tests build structures that contain themselves or
 * unfold to a huge size, where each walk over the members must still end.
 */
#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "graph/VXMD5.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "platform/Ks/plist/KsPropertyListUID.h"
#include "runtime/VXStructure.h"

namespace {

TEST(Structures, ListsAndDictionariesBothWays) {
    KsDictionary nested{{"a", KsDictionary{{"x", 1}, {"y", KsArray{1, 2}}}}, {"b", "text"}};
    Ref<VXStructure> s = VXStructure::makeWithDictionary(nested);
    EXPECT_EQ(s->count(), 2u);
    // Nested dictionaries are turned into structures too, so a member is not handed back as the
    // dictionary it was made from.
    EXPECT_TRUE(s->memberForKey("a").getIfObject<VXStructure>());
    KsDictionary back = s->dictionaryRepresentation();
    // A dictionary needs a key for each entry, and members that came from a list have none. Their
    // index takes its place, so {1, 2} comes back as {"0": 1, "1": 2}.
    EXPECT_EQ(*back.findDict("a")->findDict("y"), (KsDictionary{{"0", 1}, {"1", 2}}));
    EXPECT_EQ(*back.findString("b"), "text");

    Ref<VXStructure> list = VXStructure::makeWithArray(KsArray{"p", KsArray{1, 2}, 3});
    EXPECT_TRUE(list->keyAtIndex(0).isNull());
    // The array form gives nested lists back as lists, so this round trip is exact where the
    // dictionary form is not.
    EXPECT_EQ(list->arrayRepresentation(), (KsArray{"p", KsArray{1, 2}, 3}));

    // With a prefix the numbering starts at 1, giving "k1" and "k2". Without one it starts at 0,
    // giving "0" and "1".
    Ref<VXStructure> prefixed = VXStructure::makeWithMembersKeyPrefix(KsArray{"a", "b"}, std::string("k"));
    EXPECT_EQ(prefixed->keyAtIndex(1), KsValue("k2"));
    Ref<VXStructure> numbered = VXStructure::makeWithMembersKeyPrefix(KsArray{"a", "b"}, std::nullopt);
    EXPECT_EQ(numbered->keyAtIndex(0), KsValue("0"));
    // The list is read in pairs of member and key. Here 1 goes with "a", and 2 is left without a
    // partner, which counts as a null second object and raises.
    EXPECT_EQ(reasonOf([] {
                  VXStructure::makeWithMembersAndKeys(KsArray{1, "a", 2});
              }),
              "-[VXStructure initWithMembersAndKeys:]: Second object of each pair must be non-null");
}

TEST(Structures, Editing) {
    Ref<VXStructure> s = VXStructure::make();
    // Clearing a structure that is already empty is allowed.
    s->removeAllMembers();
    std::string k = "k";
    s->setMember(KsValue(1), &k);
    // Setting a member under a key already in use replaces the old one, so the count stays at 1.
    s->setMember(KsValue(2), &k);
    EXPECT_EQ(s->count(), 1u);
    EXPECT_EQ(s->memberForKey("k"), KsValue(2));
    // A null key adds a member without a key. That is the way to append, since setMember insists
    // on a key.
    s->addMember(KsValue(3), KsValue());
    // Replacing by index changes the member and leaves its key alone.
    s->replaceMemberAtIndex(0, KsValue(9));
    EXPECT_EQ(s->keyAtIndex(0), KsValue("k"));
    std::string empty;
    // Keys are passed by pointer, so a null pointer and an empty string are separate mistakes with
    // separate messages.
    EXPECT_EQ(reasonOf([&] { s->setMember(KsValue(1), nullptr); }),
              "-[VXStructure setMember:forKey:]: Argument \"key\" cannot be null");
    EXPECT_EQ(reasonOf([&] { s->removeMemberForKey(&empty); }),
              "-[VXStructure removeMemberForKey:]: String argument \"*key\" cannot be empty");
    s->removeAllMembers();
    EXPECT_EQ(s->count(), 0u);
    EXPECT_NE(s->description().find("| count = 0>"), std::string::npos);
}

// A typed array gives each member the same number of slots, taken from the longest member and
// limited to 4. Short members are filled up with zeros.
TEST(Structures, TypedArrays) {
    Ref<VXStructure> s = VXStructure::makeWithArray(KsArray{KsArray{1, 2}, KsArray{3, 4, 5}});
    Ref<VXArray> a = s->arrayRepresentationOfType(kVXArrayTypeFloat);
    ASSERT_TRUE(a);
    // The members have 2 and 3 numbers, so the element size is 3. The first becomes 1, 2, 0, and
    // the whole array holds 2 times 3 floats.
    EXPECT_EQ(a->elementSize(), 3u);
    EXPECT_EQ((std::vector<float>(a->data<float>(), a->data<float>() + 6)), (std::vector<float>{1, 2, 0, 3, 4, 5}));
    // The explicit KsValue makes this a list with one member that is itself a list. Five numbers
    // exceed the limit of 4, so the fifth is dropped and slot 3 holds 4.0.
    Ref<VXStructure> wide = VXStructure::makeWithArray(KsArray{KsValue(KsArray{1, 2, 3, 4, 5})});
    Ref<VXArray> w = wide->arrayRepresentationOfType(kVXArrayTypeDouble);
    EXPECT_EQ(w->elementSize(), 4u);
    EXPECT_EQ(w->data<double>()[3], 4.0);
    Ref<VXStructure> scalars = VXStructure::makeWithArray(KsArray{1.5, 2.5, "x"});
    // Type 0 leaves the choice of element type to the structure, which picks float for these
    // members.
    Ref<VXArray> f = scalars->arrayRepresentationOfType(0);
    EXPECT_EQ(f->type(), kVXArrayTypeFloat);
    EXPECT_EQ(f->data<float>()[2], 0.0f);  // only numbers fill float arrays
    // 300 does not fit in a byte. The check is on the 7 after it, which must still land in its own
    // slot.
    Ref<VXArray> bytes = VXStructure::makeWithArray(KsArray{300, 7})->arrayRepresentationOfType(kVXArrayTypeUInt8);
    EXPECT_EQ(bytes->data<uint8_t>()[1], 7);
    // With no members there is nothing to take an element size from, and the result is null.
    EXPECT_FALSE(VXStructure::make()->arrayRepresentationOfType(kVXArrayTypeFloat));
}

TEST(Structures, ArchiveThroughTheAllowList) {
    Ref<VXStructure> s = VXStructure::makeWithDictionary(KsDictionary{{"a", KsArray{1, 2.5, "z"}}, {"b", true}});
    // A member without a key is added so that the archive has to keep both kinds, next to a nested
    // list, a fraction, a string and a boolean.
    s->addMember(KsValue("free"), KsValue());
    std::optional<KsBytes> data = KsKeyedArchiver::archivedDataWithRootObject(KsValue(s));
    ASSERT_TRUE(data);
    std::optional<KsValue> back = KsKeyedUnarchiver::unarchiveObjectWithData(*data, {VXStructure::staticClass()});
    ASSERT_TRUE(back && back->getIfObject<VXStructure>());
    EXPECT_TRUE(back->getIfObject<VXStructure>()->isEqual(s.get()));
    // Not on the allow-list: refused.
    EXPECT_FALSE(KsKeyedUnarchiver::unarchiveObjectWithData(*data, {VXArray::staticClass()}));

    // An object that cannot be coded (patches can: graph nodes support keyed coding).
    struct Opaque : KsObject {};
    Ref<VXStructure> bad = VXStructure::make();
    bad->addMember(KsValue(Ref<KsObject>(makeRef<Opaque>())), KsValue());
    // Failure to encode comes as an exception and not as an empty optional. The local type has no
    // coding support, and one such member spoils the whole structure.
    EXPECT_EQ(reasonOf([&] { KsKeyedArchiver::archivedDataWithRootObject(KsValue(bad)); }),
              "-[VXStructure encodeWithCoder:]: Structure contains non-archivable member");
}

// Rewrites the "count" of the archived structure record.
KsBytes withCount(const KsBytes& archive, int64_t count) {
    // The archive is edited as a property list, so the result is again a well-formed archive and
    // only the count is wrong. Nodes are copied, changed and put back, because the parsed tree is
    // read through const pointers.
    KsValue plist = *KsPropertyListSerialization::propertyListWithData(archive, KsPropertyListMutability::Immutable);
    KsArray objects = *plist.getIfDictionary()->findArray("$objects");
    for (size_t i = 0; i < objects.size(); ++i)
        if (const KsDictionary* d = objects[i].getIfDictionary(); d && d->contains("count")) {
            // Each record with a "count" entry is changed, so the helper suits archives that hold
            // a single structure.
            KsDictionary record = *d;
            record.set("count", KsValue(count));
            objects.set(i, record);
        }
    KsDictionary top = *plist.getIfDictionary();
    top.set("$objects", objects);
    return *KsPropertyListSerialization::dataWithPropertyList(KsValue(top), KsPropertyListFormat::Binary);
}

TEST(Structures, HostileArchivesFailCleanly) {
    Ref<VXStructure> s = VXStructure::makeWithArray(KsArray{1, 2});
    KsBytes archive = *KsKeyedArchiver::archivedDataWithRootObject(KsValue(s));
    // The archive holds two members. A count of 3 is one too many, 2^40 and INT64_MAX are far
    // beyond anything stored, and -1 is below zero. Each must end in a refused decode, without
    // reserving room for the announced number first.
    for (int64_t count : {int64_t(3), int64_t(1) << 40, INT64_MAX, int64_t(-1)}) {
        Ref<KsError> error;
        EXPECT_FALSE(
            KsKeyedUnarchiver::unarchiveObjectWithData(withCount(archive, count), {VXStructure::staticClass()}, &error))
            << count;
    }
    // Fewer announced than present reads only those.
    std::optional<KsValue> one =
        KsKeyedUnarchiver::unarchiveObjectWithData(withCount(archive, 1), {VXStructure::staticClass()});
    ASSERT_TRUE(one);
    // A count of 1 is consistent with what is stored, so the decode succeeds and the second member
    // is ignored.
    EXPECT_EQ(one->getIfObject<VXStructure>()->count(), 1u);
}

TEST(Structures, PortStateRoundTrip) {
    Ref<VXPatch> host = makeHost();
    Ref<VXPatch> root = makeHost();
    // The patch that owns the port is placed inside another one because input values are saved
    // only for patches within a graph.
    ASSERT_TRUE(root->addSubpatch(host.get()));
    auto* port = addInput<VXStructurePort>(host.get(), "s");
    // The port accepts a plain dictionary and turns it into a structure, which is what
    // structureValue() returns further down.
    port->setValue(KsValue(KsDictionary{{"k", KsArray{1, 2}}}));
    std::optional<KsDictionary> state = port->state();
    // A structure value is saved as archived bytes and not as a nested dictionary.
    ASSERT_TRUE(state && state->findData("value"));
    auto* other = addInput<VXStructurePort>(host.get(), "t");
    EXPECT_TRUE(other->setState(*state));
    EXPECT_TRUE(other->structureValue()->isEqual(port->structureValue()));
    // Both refusals are reported by the return value: the first has the right type but cannot be
    // decoded as an archive, the second is not data at all.
    EXPECT_FALSE(other->setStateValue(KsValue::data(KsBytes{1, 2, 3})));
    EXPECT_FALSE(other->setStateValue(KsValue(3)));
    // A linked input saves no value.
    auto* source = addOutput<VXStructurePort>(makeHost().get(), "o");
    other->_setConnectedPort(source);
    EXPECT_FALSE(other->state()->contains("value"));
    other->_setConnectedPort(nullptr);
}

}  // namespace

namespace {

// Points the first member of the `fromRecord`-th structure record of the archive at the
// `toRecord`-th one: archives that a writer never makes.
KsBytes withMemberRedirected(const KsBytes& archive, size_t fromRecord, size_t toRecord) {
    KsValue plist = *KsPropertyListSerialization::propertyListWithData(archive, KsPropertyListMutability::Immutable);
    KsArray objects = *plist.getIfDictionary()->findArray("$objects");
    // Collects where the structure records stand in "$objects", in the order listed. The two
    // record arguments count within this list, not within "$objects" itself, which also holds
    // other entries.
    std::vector<size_t> records;
    for (size_t i = 0; i < objects.size(); ++i)
        if (const KsDictionary* d = objects[i].getIfDictionary(); d && d->contains("count")) records.push_back(i);
    KsDictionary record = *objects[records.at(fromRecord)].getIfDictionary();
    // "$0" is the entry for the first member, and its value is a reference by position in
    // "$objects". That is why the record number has to be translated before it is stored.
    record.set("$0", KsUID::value(records.at(toRecord)));
    objects.set(records.at(fromRecord), record);
    KsDictionary top = *plist.getIfDictionary();
    top.set("$objects", objects);
    return *KsPropertyListSerialization::dataWithPropertyList(KsValue(top), KsPropertyListFormat::Binary);
}

}  // namespace

// A cycle has to be found while decoding, because the decoder would otherwise follow the
// references without end. The error must name the cycle, so a refusal for some other reason does
// not pass.
TEST(Structures, ArchivesOfStructuresThatContainThemselvesAreRefused) {
    Ref<VXStructure> innermost = VXStructure::makeWithArray(KsArray{1});
    Ref<VXStructure> inner = VXStructure::makeWithMembers(KsArray{KsValue(innermost)});
    // The archive lists outer as record 0, inner as 1 and innermost as 2. Outer refers to inner
    // twice, once directly and once within a list.
    Ref<VXStructure> outer = VXStructure::makeWithMembers(KsArray{KsValue(inner), KsValue(KsArray{KsValue(inner)})});
    KsBytes archive = *KsKeyedArchiver::archivedDataWithRootObject(KsValue(outer));
    // The unchanged archive has to decode. Meeting inner a second time is sharing and not a cycle,
    // and must not be refused.
    ASSERT_TRUE(KsKeyedUnarchiver::unarchiveObjectWithData(archive, {VXStructure::staticClass()}));
    struct Case {
        const char* name;
        size_t from, to;  // structure records in the order the archive lists them
    };
    // Each case redirects the first member of one record to outer. With 0 to 0 outer holds itself,
    // with 1 to 0 inner leads back to outer, and with 2 to 0 the path runs outer, inner,
    // innermost, outer.
    const Case cases[] = {
        {"a structure that contains itself", 0, 0},
        {"two structures that contain each other", 1, 0},
        {"a cycle through three structures", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<KsError> error;
        std::optional<KsValue> decoded = KsKeyedUnarchiver::unarchiveObjectWithData(
            withMemberRedirected(archive, c.from, c.to), {VXStructure::staticClass()}, &error);
        EXPECT_FALSE(decoded);
        ASSERT_TRUE(error);
        EXPECT_NE(error->localizedDescription().find("reference cycle"), std::string::npos)
            << error->localizedDescription();
    }
    // Through a port's saved state, the same archive is refused and the port keeps no value.
    Ref<VXPatch> host = makeHost();
    auto* port = addInput<VXStructurePort>(host.get(), "s");
    EXPECT_FALSE(port->setStateValue(KsValue::data(withMemberRedirected(archive, 0, 0))));
    EXPECT_EQ(port->structureValue(), nullptr);
}

TEST(Structures, WalksOverNestedMembersAreBounded) {
    // A structure that contains itself, and a small graph of shared structures that unfolds into
    // 2^40 members.
    Ref<VXStructure> self = VXStructure::makeWithArray(KsArray{1});
    self->addMember(KsValue(self), KsValue("self"));
    Ref<VXStructure> other = VXStructure::makeWithArray(KsArray{1});
    other->addMember(KsValue(other), KsValue("self"));
    Ref<VXStructure> shared = VXStructure::makeWithArray(KsArray{1});
    // Each level holds the level below twice by reference. Forty rounds add only 40 structures,
    // but a walk that follows each reference doubles its work at each level.
    for (int level = 0; level < 40; ++level)
        shared = VXStructure::makeWithMembers(KsArray{KsValue(shared), KsValue(shared)});
    const std::string kRefused = "Structure nests more than 512 levels deep or unfolds into more than 1048576 members";
    // The two shapes hit different limits. The self-containing structure has two members per
    // level, so it passes 512 levels after about a thousand members. The shared one is only about
    // 40 levels deep and passes 1048576, which is 2^20, members instead.
    EXPECT_NE(reasonOf([&] { self->dictionaryRepresentation(); }).find(kRefused), std::string::npos);
    EXPECT_NE(reasonOf([&] { self->arrayRepresentation(); }).find(kRefused), std::string::npos);
    EXPECT_NE(reasonOf([&] { self->arrayRepresentationOfType(kVXArrayTypeFloat); }).find(kRefused), std::string::npos);
    EXPECT_NE(reasonOf([&] { shared->dictionaryRepresentation(); }).find(kRefused), std::string::npos);
    // Descriptions and hashes must not raise as the conversions do. The description is cut off
    // with "..." and kept within a fixed size, and the hash only has to return.
    for (VXStructure* s : {self.get(), shared.get()}) {
        std::string description = s->description();
        EXPECT_NE(description.find("..."), std::string::npos);
        EXPECT_LT(description.size(), (3 * VXStructure::kMaxWalkDepth + 100) * VXStructure::kMaxDescribedMembers);
        VXMD5WithObject(KsValue(Ref<VXStructure>(s)));
    }
    // The two structures look alike at each depth, so no walk can ever finish proving them equal,
    // and the answer is false. A structure compared with itself is still equal.
    EXPECT_FALSE(self->isEqual(other.get()));
    EXPECT_TRUE(self->isEqual(self.get()));
    // Break the cycles for the leak checkers.
    self->removeAllMembers();
    other->removeAllMembers();
}
