/*
 * Exercises archiving of value graphs in two forms: a keyed one, where entries have names, and a
 * sequential one, read back in the order of writing. Small classes defined here pass through
 * encodeWithCoder and initWithCoder, and helpers open an archive as a plain property list and
 * write it back changed, so tests can inspect its layout or feed in damaged input. Decoding is
 * limited by a list of allowed classes. Refused classes and corrupt data give an empty result with
 * an error, while misuse of a coder raises KsException.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/plist/KsArchiver.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "platform/Ks/plist/KsPropertyListUID.h"

namespace {

// A codable class exercising every kind of entry; it accepts keyed coders only.
class TestShape : public KsObject, public KsCoding {
    KS_DECLARE_CLASS(TestShape)
public:
    std::string name;
    int32_t count = 0;
    int64_t big = 0;
    float ratio = 0;
    double scale = 0;
    bool flag = false;
    KsBytes blob;
    // Points and sizes use the first two components of v, rectangles the first four.
    KsBoxed origin, size, frame;
    KsValue child, parent, extra;
    KsArray members;  // written as "count" and then keyless objects

    // The check comes first because the named calls below raise on a sequential coder; this way
    // the caller gets the class's own reason, which a test compares word for word.
    void encodeWithCoder(KsCoder& coder) const override {
        if (!coder.allowsKeyedCoding())
            KsException::raise(KsInvalidArchiveOperationException, "Only supports KsKeyedArchiver coders");
        coder.encodeObject(KsValue(name), "name");
        // Stored as "count32" because the key "count" holds the number of members further down.
        coder.encodeInt32(count, "count32");
        coder.encodeInt64(big, "big");
        coder.encodeFloat(ratio, "ratio");
        coder.encodeDouble(scale, "scale");
        coder.encodeBool(flag, "flag");
        coder.encodeBytes(blob.data(), blob.size(), "blob");
        coder.encodePoint(origin.v[0], origin.v[1], "origin");
        coder.encodeSize(size.v[0], size.v[1], "size");
        coder.encodeRect(frame.v[0], frame.v[1], frame.v[2], frame.v[3], "frame");
        coder.encodeObject(child, "child");
        // A conditional reference is kept only if something else encodes the object outright. This
        // lets a child point at its parent without pulling the parent into the archive.
        coder.encodeConditionalObject(parent, "parent");
        // The leading "$" is deliberate: it makes the archiver escape a user key that could clash
        // with its own.
        coder.encodeObject(extra, "$extra");
        coder.encodeInt32(static_cast<int32_t>(members.size()), "count");
        // These objects have no key, so their position is all that identifies them, and
        // initWithCoder must read them in this same order.
        for (const KsValue& m : members) coder.encodeObject(m);
    }

    // Fills this object and returns it. Named entries could be read in any order, but the keyless
    // members at the end depend on theirs.
    Ref<KsObject> initWithCoder(KsCoder& coder) override {
        if (!coder.allowsKeyedCoding())
            KsException::raise(KsInvalidArchiveOperationException, "Only supports KsKeyedUnarchiver decoders");
        const KsValue decoded = coder.decodeObjectForKey("name");
        // Null when the entry is missing or is not a string; the name then becomes empty.
        const std::string* s = decoded.getIfString();
        name = s ? *s : "";
        count = coder.decodeInt32ForKey("count32");
        big = coder.decodeInt64ForKey("big");
        ratio = coder.decodeFloatForKey("ratio");
        scale = coder.decodeDoubleForKey("scale");
        flag = coder.decodeBoolForKey("flag");
        blob = coder.decodeBytesForKey("blob");
        origin = coder.decodePointForKey("origin");
        size = coder.decodeSizeForKey("size");
        frame = coder.decodeRectForKey("frame");
        child = coder.decodeObjectForKey("child");
        parent = coder.decodeObjectForKey("parent");
        extra = coder.decodeObjectForKey("$extra");
        int32_t n = coder.decodeInt32ForKey("count");
        // The count comes from the archive, so it is bounded: a negative count reads nothing, and
        // at most 1000 members are decoded however large the number is. Shapes with more members
        // than that would not round-trip.
        for (int32_t i = 0; i < n && i < 1000; ++i) members.push_back(coder.decodeObject());
        return Ref<KsObject>(this);
    }
};
KS_DEFINE_CLASS(TestShape, KsObject, ksFactory<TestShape>())

// Another codable class, never on the allow-lists below unless a test says so.
class TestIntruder : public KsObject, public KsCoding {
    KS_DECLARE_CLASS(TestIntruder)
public:
    // Counts every construction, including those through makeRef, so a test must reset it just
    // before the decode it wants to measure.
    static inline int made = 0;
    TestIntruder() { ++made; }
    void encodeWithCoder(KsCoder&) const override {}
    Ref<KsObject> initWithCoder(KsCoder&) override { return Ref<KsObject>(this); }
};
KS_DEFINE_CLASS(TestIntruder, KsObject, ksFactory<TestIntruder>())

// A class that cannot be archived at all.
class TestOpaque : public KsObject {
    KS_DECLARE_CLASS(TestOpaque)
};
// Has no factory, unlike the two classes above; the test that needs an instance builds it with
// makeRef.
KS_DEFINE_CLASS(TestOpaque, KsObject, nullptr)

std::vector<const KsClass*> shapes() { return {TestShape::staticClass()}; }

// Captures the failure log for the lifetime of the object.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        // The logger is one shared slot and the callback captures this object's address. Keep one
        // capture alive at a time and do not copy or move it; an inner capture would clear the
        // outer one's logger when it ends.
        KsKeyedUnarchiver::setFailureLogger([this](const std::string& line) { lines.push_back(line); });
    }
    // Runs before lines is destroyed, so the callback can never write to a dead vector.
    ~LogCapture() { KsKeyedUnarchiver::setFailureLogger(nullptr); }
};

// Archives with the keyed archiver. A failure marks the test as failed and returns empty bytes, so
// the caller carries on instead of crashing here.
KsBytes archive(const KsValue& root) {
    Ref<KsError> error;
    auto data = KsKeyedArchiver::archivedDataWithRootObject(root, &error);
    EXPECT_TRUE(data.has_value()) << (error ? error->localizedDescription() : "");
    return data.value_or(KsBytes());
}

// Reads an archive as an ordinary property list and returns a copy that the caller may edit. Data
// that cannot be read, or whose root is not a dictionary, gives an empty dictionary.
KsDictionary containerOf(const KsBytes& data) {
    auto v = KsPropertyListSerialization::propertyListWithData(data, KsPropertyListMutability::Immutable);
    return v && v->getIfDictionary() ? *v->getIfDictionary() : KsDictionary();
}

// Turns an edited container back into archive bytes. The result is dereferenced unchecked, so the
// container must hold only what a binary property list can store.
KsBytes rewrite(const KsDictionary& container) {
    return *KsPropertyListSerialization::dataWithPropertyList(KsValue(container), KsPropertyListFormat::Binary);
}

// Compares two values recursively and more strictly than ==: numbers must also have the same
// stored type, so a 5 kept as UInt8 does not match a 5 kept as UInt64.
bool sameKinds(const KsValue& a, const KsValue& b) {
    if (a.type() != b.type()) return false;
    if (a.isNumber()) return a.numberType() == b.numberType() && a == b;
    if (const KsArray* x = a.getIfArray()) {
        const KsArray* y = b.getIfArray();
        if (x->size() != y->size()) return false;
        for (size_t i = 0; i < x->size(); ++i)
            if (!sameKinds((*x)[i], (*y)[i])) return false;
        return true;
    }
    if (const KsDictionary* x = a.getIfDictionary()) {
        const KsDictionary* y = b.getIfDictionary();
        // With the keys known to be equal, the find() below cannot return null.
        if (x->keys() != y->keys()) return false;
        for (const auto& [k, v] : *x)
            if (!sameKinds(v, *y->find(k))) return false;
        return true;
    }
    return a == b;
}

// Builds a fresh value with the kinds that are easily lost on the way: narrow integer types,
// UINT64_MAX, which does not fit a signed 64-bit integer, 0.1 as float and as double, a four-byte
// UTF-8 character, a key starting with "$", and empty containers inside others.
KsValue everyKind() {
    return KsValue(KsDictionary{
        {"ints",
         KsArray{KsValue(int64_t(-5), KsNumberType::SInt32), KsValue(uint64_t(5), KsNumberType::UInt8),
                 KsValue(uint64_t(7), KsNumberType::UInt64), KsValue(int64_t(-1), KsNumberType::SInt8),
                 KsValue(uint64_t(UINT64_MAX), KsNumberType::UInt64), KsValue(int64_t(3), KsNumberType::SInt16)}},
        {"reals", KsArray{KsValue(0.1f), KsValue(0.1), KsValue(-0.0)}},
        {"geometry",
         KsArray{KsValue::point(1, 2), KsValue::size(3, 4), KsValue::rect(1, 2, 3, 4), KsValue::range(5, 6)}},
        {"misc",
         KsArray{true, KsValue::null(), KsValue::data(KsBytes{0, 255}), KsValue::date(12.5), "\xf0\x9f\x98\x80"}},
        {"$dollar", "kept"},
        {"nested", KsDictionary{{"a", KsDictionary{{"b", KsArray{KsArray{}, KsDictionary{}}}}}}},
    });
}

}  // namespace

TEST(KsKeyedArchiver, ObjectGraphRoundTrips) {
    Ref<TestShape> root = makeRef<TestShape>();
    root->name = "root";
    root->count = -7;
    root->big = INT64_MIN;
    root->ratio = 0.25f;
    root->scale = 1e-9;
    root->flag = true;
    root->blob = {1, 2, 3};
    root->origin = *KsValue::point(1.5, -2).getIfBoxed();
    root->size = *KsValue::size(640, 480).getIfBoxed();
    root->frame = *KsValue::rect(1, 2, 3, 4).getIfBoxed();
    // Reached twice, as the root's child and as its first member, to show that sharing survives
    // the trip.
    Ref<TestShape> shared = makeRef<TestShape>();
    shared->name = "shared";
    shared->parent = KsValue(root);  // conditional, and the root is in the archive
    Ref<TestShape> orphan = makeRef<TestShape>();
    root->child = KsValue(shared);
    root->members = KsArray{KsValue(shared), "text", KsValue::null(), 42};
    root->parent = KsValue(orphan);  // conditional, never encoded otherwise
    root->extra = everyKind();

    KsBytes data = archive(KsValue(root));
    Ref<KsError> error;
    auto back = KsKeyedUnarchiver::unarchiveObjectWithData(data, shapes(), &error);
    // The message is evaluated only when the assertion fails, which is when error is expected to
    // be set.
    ASSERT_TRUE(back.has_value()) << error->localizedDescription();
    auto* r = back->getIfObject<TestShape>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->name, "root");
    EXPECT_EQ(r->count, -7);
    EXPECT_EQ(r->big, INT64_MIN);
    EXPECT_EQ(r->ratio, 0.25f);
    EXPECT_EQ(r->scale, 1e-9);
    EXPECT_TRUE(r->flag);
    EXPECT_EQ(r->blob, (KsBytes{1, 2, 3}));
    EXPECT_EQ(KsValue(r->origin), KsValue::point(1.5, -2));
    EXPECT_EQ(KsValue(r->size), KsValue::size(640, 480));
    EXPECT_EQ(KsValue(r->frame), KsValue::rect(1, 2, 3, 4));
    // Uses sameKinds because the number types must survive as well as the values.
    EXPECT_TRUE(sameKinds(r->extra, everyKind()));
    EXPECT_TRUE(r->parent.isNull());  // the orphan was only referenced conditionally
    auto* c = r->child.getIfObject<TestShape>();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->name, "shared");
    ASSERT_EQ(r->members.size(), 4u);
    EXPECT_EQ(r->members[0].getIfObject(), c);  // one object, however often it is referenced
    EXPECT_EQ(r->members[1], KsValue("text"));
    EXPECT_TRUE(r->members[2].isNull());
    EXPECT_EQ(r->members[3], KsValue(42));
    // The back link resolves to the root object itself; break the cycle for the leak checkers.
    EXPECT_EQ(c->parent.getIfObject(), r);
    c->parent = KsValue();
    // The source graph has the same loop, from root to child and back through parent, so it is
    // broken too.
    shared->parent = KsValue();
}

TEST(KsKeyedArchiver, ContainerLayout) {
    Ref<TestShape> s = makeRef<TestShape>();
    // A default shape is enough, because only the structure of the container is examined.
    KsDictionary container = containerOf(archive(KsValue(s)));
    EXPECT_EQ(*container.findString("$archiver"), "KsKeyedArchiver");
    EXPECT_EQ(*container.findInt("$version"), 100000);
    const KsArray* objects = container.findArray("$objects");
    ASSERT_NE(objects, nullptr);
    // Slot 0 is taken by the "$null" placeholder, which is why the first real object gets number
    // 1.
    EXPECT_EQ((*objects)[0], KsValue("$null"));
    const KsUID* top = ksUIDOf(*container.findDict("$top")->find("root"));
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->value(), 1u);  // first encoded, first numbered
    const KsDictionary* record = (*objects)[1].getIfDictionary();
    ASSERT_NE(record, nullptr);
    // An object names its class by reference to a separate record in the same table, so the UID
    // has to be followed to reach the class name.
    const KsUID* cls = ksUIDOf(*record->find("$class"));
    ASSERT_NE(cls, nullptr);
    const KsDictionary* classRecord = (*objects)[cls->value()].getIfDictionary();
    EXPECT_EQ(*classRecord->findString("$classname"), "TestShape");
    // The chain runs from the object's own class up to its base.
    EXPECT_EQ(*classRecord->findArray("$classes"), (KsArray{"TestShape", "KsObject"}));
    EXPECT_TRUE(record->contains("$$extra"));  // user keys starting with "$" are escaped
}

TEST(KsKeyedArchiver, EqualValuesArchiveToEqualBytes) {
    KsDictionary a, b;
    // Both dictionaries get the same entries in opposite order, so the bytes match only if key
    // order in the archive does not depend on insertion order.
    for (int i = 0; i < 20; ++i) a.set("k" + std::to_string(i), KsArray{i, "v"});
    for (int i = 19; i >= 0; --i) b.set("k" + std::to_string(i), KsArray{i, "v"});
    EXPECT_EQ(archive(KsValue(a)), archive(KsValue(b)));
    EXPECT_EQ(*KsArchiver::archivedDataWithRootObject(KsValue(a)), *KsArchiver::archivedDataWithRootObject(KsValue(b)));
    // Each call builds a separate object with equal contents, so nothing tied to one instance,
    // such as its address, may reach the bytes.
    auto shape = [] {
        Ref<TestShape> s = makeRef<TestShape>();
        s->name = "same";
        s->members = KsArray{1, 2.5};
        return s;
    };
    EXPECT_EQ(archive(KsValue(shape())), archive(KsValue(shape())));
    // Guards against the equalities above passing trivially, for example because every archive
    // came out empty.
    EXPECT_NE(archive(KsValue(a)), archive(KsValue(KsDictionary{{"k0", 1}})));
}

TEST(KsArchiver, SequentialStreamRestoresValuesExactly) {
    Ref<KsArchiver> archiver = makeRef<KsArchiver>();
    // There are no keys in this form: the four values must be decoded below in exactly this order.
    archiver->encodeObject(everyKind());
    archiver->encodeObject(KsValue::rect(0, 0, 10, 20));
    archiver->encodeObject(KsValue::null());
    archiver->encodeObject("last");
    auto data = archiver->encodedData();
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(*containerOf(*data).findString("$archiver"), "KsArchiver");
    Ref<KsError> error;
    // The empty allow-list suffices, as the stream holds no custom class.
    Ref<KsUnarchiver> u = KsUnarchiver::make(*data, {}, &error);
    ASSERT_TRUE(u) << error->localizedDescription();
    EXPECT_FALSE(u->allowsKeyedCoding());
    EXPECT_TRUE(sameKinds(u->decodeObject(), everyKind()));
    EXPECT_EQ(u->decodeObject(), KsValue::rect(0, 0, 10, 20));
    EXPECT_TRUE(u->decodeObject().isNull());
    EXPECT_EQ(u->decodeObject(), KsValue("last"));
    EXPECT_FALSE(u->failed());
    // Set up before the reads that are meant to fail, and kept until the end of the test.
    LogCapture log;
    EXPECT_TRUE(u->decodeObject().isNull());  // past the end of the stream
    EXPECT_TRUE(u->failed());
    // A keyed archive is not a sequential one, and the other way round.
    EXPECT_FALSE(KsUnarchiver::unarchiveObjectWithData(archive(KsValue(1))).has_value());
    EXPECT_FALSE(KsKeyedUnarchiver::unarchiveObjectWithData(*data).has_value());
}

TEST(KsArchiver, CodersRefuseWhatTheyDoNotSupport) {
    Ref<TestShape> s = makeRef<TestShape>();
    // Shapes accept keyed coders only.
    try {
        KsArchiver::archivedDataWithRootObject(KsValue(s));
        FAIL() << "no exception";
    } catch (const KsException& e) {
        EXPECT_EQ(e.name(), KsInvalidArchiveOperationException);
        EXPECT_EQ(e.reason(), "Only supports KsKeyedArchiver coders");
    }
    // A keyed archive relabelled as a sequential one reaches initWithCoder with a non-keyed decoder.
    KsDictionary container = containerOf(archive(KsValue(s)));
    container.set("$archiver", "KsArchiver");
    // The root reference moves from "root" to "$0", where the sequential decoder looks for its
    // first object. Decoding then gets as far as the shape itself instead of stopping at the
    // container.
    container.set("$top", KsDictionary{{"$0", *container.findDict("$top")->find("root")}});
    try {
        KsUnarchiver::unarchiveObjectWithData(rewrite(container), shapes());
        FAIL() << "no exception";
    } catch (const KsException& e) {
        EXPECT_EQ(e.name(), KsInvalidArchiveOperationException);
        EXPECT_EQ(e.reason(), "Only supports KsKeyedUnarchiver decoders");
    }
    // Keyed messages to a sequential coder raise.
    Ref<KsArchiver> sequential = makeRef<KsArchiver>();
    EXPECT_THROW(sequential->encodeInt32(1, "x"), KsException);
    EXPECT_THROW(sequential->decodeObjectForKey("x"), KsException);
    // Objects that cannot be archived are programming errors.
    EXPECT_THROW(KsKeyedArchiver::archivedDataWithRootObject(KsValue(makeRef<TestOpaque>())), KsException);
    // A raw pointer value has no archived form either, so it raises instead of returning an error.
    EXPECT_THROW(KsKeyedArchiver::archivedDataWithRootObject(KsValue::pointer(&sequential)), KsException);
}

TEST(KsKeyedUnarchiver, DecodesOnlyAllowedClasses) {
    Ref<TestShape> s = makeRef<TestShape>();
    // The intruder sits inside a shape, so the decoder meets it only after the shape itself has
    // been accepted.
    s->child = KsValue(makeRef<TestIntruder>());
    KsBytes data = archive(KsValue(s));
    struct Case {
        std::vector<const KsClass*> allowed;
        bool decodes;
    };
    // The first two lists already fail at the outer shape, the third only at the nested intruder.
    // The last two let both through.
    const Case cases[] = {
        {{}, false},
        {{TestIntruder::staticClass()}, false},
        {shapes(), false},  // the shape is allowed, the intruder inside it is not
        {{TestShape::staticClass(), TestIntruder::staticClass()}, true},
        {{KsObject::staticClass()}, true},  // subclasses of an allowed class are allowed
    };
    for (const Case& c : cases) {
        LogCapture log;
        Ref<KsError> error;
        // Building the test graph has already constructed an intruder, and so have earlier cases,
        // so the counter starts again at zero here.
        TestIntruder::made = 0;
        auto v = KsKeyedUnarchiver::unarchiveObjectWithData(data, c.allowed, &error);
        EXPECT_EQ(v.has_value(), c.decodes);
        EXPECT_EQ(TestIntruder::made, c.decodes ? 1 : 0);  // a refused class is never instantiated
        if (!c.decodes) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), KsCoderReadCorruptError);
            EXPECT_NE(error->localizedDescription().find("is not allowed here"), std::string::npos);
            // One refusal gives one log line, even when it happens inside a nested object.
            ASSERT_EQ(log.lines.size(), 1u);
            // The prefix "Test fits both classes, since the list decides whether the shape or the
            // intruder is refused first.
            EXPECT_NE(log.lines[0].find("KsKeyedUnarchiver: the class \"Test"), std::string::npos) << log.lines[0];
        } else {
            EXPECT_TRUE(log.lines.empty());
        }
    }
    // decodeObjectOfClasses widens the list for one call.
    Ref<KsKeyedUnarchiver> u =
        KsKeyedUnarchiver::make(archive(KsValue(KsDictionary{{"s", KsValue(makeRef<TestShape>())}})));
    ASSERT_TRUE(u);
    // No allowed classes were given to make(), so the shape inside the dictionary decodes only
    // because of the list passed here. The list has to reach nested objects, not just the root.
    KsValue top = u->decodeObjectOfClasses(shapes(), "root");
    EXPECT_FALSE(u->failed());
    ASSERT_NE(top.getIfDictionary(), nullptr);
    EXPECT_NE(top.getIfDictionary()->find("s")->getIfObject<TestShape>(), nullptr);
    EXPECT_TRUE(u->containsValueForKey("root"));
    EXPECT_FALSE(u->containsValueForKey("other"));
    // A missing key reads as 0, so containsValueForKey is what tells it from a stored 0.
    EXPECT_EQ(u->decodeInt32ForKey("other"), 0);
}

TEST(KsKeyedUnarchiver, LegacyClassNames) {
    Ref<KsKeyedArchiver> archiver = makeRef<KsKeyedArchiver>();
    // Set before encoding, so that the archive carries the old name in place of TestShape.
    archiver->setClassName("OldShape", TestShape::staticClass());
    archiver->encodeObject(KsValue(makeRef<TestShape>()), "root");
    KsBytes data = *archiver->encodedData();
    {
        LogCapture log;
        Ref<KsError> error;
        // Allowing TestShape does not help here: the archive says "OldShape", and without a
        // mapping no class has that name.
        EXPECT_FALSE(KsKeyedUnarchiver::unarchiveObjectWithData(data, shapes(), &error).has_value());
        EXPECT_NE(error->localizedDescription().find("\"OldShape\", which does not exist"), std::string::npos);
    }
    Ref<KsKeyedUnarchiver> u = KsKeyedUnarchiver::make(data);
    // Decoding needs both calls, and needs them first: the mapping turns the old name into a
    // class, and the allow-list then has to contain that real class.
    u->setClass(TestShape::staticClass(), "OldShape");
    u->setAllowedClasses(shapes());
    EXPECT_NE(u->decodeObjectForKey("root").getIfObject<TestShape>(), nullptr);
    EXPECT_FALSE(u->failed());
}

TEST(KsKeyedUnarchiver, HostileArchivesFailCleanly) {
    KsDictionary good = containerOf(archive(KsValue(KsArray{1, 2})));
    // Shows that unpacking and rewriting alone does no harm, so each failure below comes from the
    // damage done to that case.
    ASSERT_TRUE(KsKeyedUnarchiver::unarchiveObjectWithData(rewrite(good)).has_value());
    // Swaps the object table but keeps "$top", which still points at slot 1. The object under test
    // must therefore be in slot 1 of each replacement table.
    auto withObjects = [&](KsArray objects) {
        KsDictionary c = good;
        c.set("$objects", objects);
        return c;
    };
    KsValue arrayClass(KsDictionary{{"$classname", "KsArray"}, {"$classes", KsArray{"KsArray"}}});
    // Builds an array record from slot numbers. Its class reference is fixed at 2, so tables that
    // use it keep their class record in slot 2.
    auto arrayOf = [](std::vector<uint64_t> refs) {
        KsArray uids;
        for (uint64_t r : refs) uids.push_back(KsUID::value(r));
        return KsValue(KsDictionary{{"$class", KsUID::value(2)}, {"KS.objects", uids}});
    };
    KsArray deep{"$null", arrayOf({3}), arrayClass};
    // Slot 1 points at slot 3, and each slot from 3 to 602 points at the next, ending at the
    // number in slot 603. That is 601 nested arrays, past the limit of 512, without any cycle.
    for (int i = 3; i < 603; ++i) deep.push_back(arrayOf({static_cast<uint64_t>(i + 1)}));
    deep.push_back(1);
    // The next three containers each damage a single header entry, so the message can be tied to
    // that entry.
    KsDictionary wrongName = good;
    wrongName.set("$archiver", "SomethingElse");
    KsDictionary wrongVersion = good;
    wrongVersion.set("$version", 7);
    KsDictionary noTop = good;
    noTop.remove("$top");
    struct Case {
        const char* name;
        KsBytes data;
        // Only a fragment of the expected error text, enough to show that the intended check
        // refused the archive and not some other one.
        const char* message;
    };
    // In the cycle case slot 1 refers to itself; in the outside case it refers to slot 99 of a
    // table with three slots. The raw array has no class record around it, which an archived array
    // needs.
    const Case cases[] = {
        {"not a property list", KsBytes{'x', 'y'}, "could not be read"},
        {"not a dictionary",
         *KsPropertyListSerialization::dataWithPropertyList(KsValue(KsArray{}), KsPropertyListFormat::Binary),
         "not an archive"},
        {"archiver name", rewrite(wrongName), "not a KsKeyedArchiver archive"},
        {"version", rewrite(wrongVersion), "version"},
        {"no top", rewrite(noTop), "\"$top\""},
        {"cycle", rewrite(withObjects({"$null", arrayOf({1}), arrayClass})), "reference cycle"},
        {"reference outside", rewrite(withObjects({"$null", arrayOf({99}), arrayClass})), "outside the archive"},
        {"no class", rewrite(withObjects({"$null", KsDictionary{{"KS.objects", KsArray{}}}})), "no valid class"},
        {"bad class record", rewrite(withObjects({"$null", arrayOf({}), "not a record"})), "malformed class record"},
        {"unknown class",
         rewrite(withObjects(
             {"$null", KsDictionary{{"$class", KsUID::value(2)}}, KsDictionary{{"$classname", "NoSuchClass"}}})),
         "\"NoSuchClass\", which does not exist"},
        {"raw array object", rewrite(withObjects({"$null", KsArray{1}})), "malformed"},
        {"deep nesting", rewrite(withObjects(deep)), "nested more than 512"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Receives whatever these expected failures log; the checks below look only at the
        // returned error.
        LogCapture log;
        Ref<KsError> error;
        EXPECT_FALSE(KsKeyedUnarchiver::unarchiveObjectWithData(c.data, shapes(), &error).has_value());
        ASSERT_TRUE(error);
        EXPECT_NE(error->localizedDescription().find(c.message), std::string::npos) << error->localizedDescription();
    }
}
