/*
 * Checks how entities store, announce, copy, write and read back their attributes. A local
 * observer class listens on the shared notification centre and turns what it hears into plain
 * vectors, so a test can compare the exact order of notices with what it expects. It finds its
 * live instance through one static pointer, so a test keeps one observer at a time and creates it
 * before the calls it wants to hear. The later tests send entities through property lists, first
 * as values in memory and then as a binary file that an external tool converts to XML.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXEntity.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/core/TVXRotation.h"
#include "engine/core/TVXValue.h"
#include "engine/foundation/TVXList.h"
#include "engine/math/TVXQuaternion.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

using vxtest::EngineLog;
using vxtest::TestEntity;
using vxtest::TestEntityCreate;

namespace {

// What the shared centre tells about attribute changes and deaths, while it lives.
class Notices {
public:
    // Registers for three names with a null object, which leaves the sender open: the tests hear
    // about entities that were never named here.
    Notices() : me_(TVXListNodeCreate()) {
        TVXNotificationCenter* c = TVXNotificationCenterGetSharedInstance();
        for (const char* name : {kTVXNotificationEntityAttributeWillChange, kTVXNotificationEntityAttributeDidChange,
                                 kTVXNotificationAnimatableObjectWillDie})
            TVXNotificationCenterAddObserver(c, me_.get(), record, name, nullptr,
                                             RfNotificationSuspensionBehaviorDeliverImmediately);
        // The callback is static and makes no use of the observer it is handed, so it reaches this
        // instance through the static pointer. A second instance alive at the same time would take
        // the pointer over and null it on its own death.
        current_ = this;
    }
    // Null for name and object drops the three registrations in one call. This comes before the
    // pointer is cleared, because the callback dereferences it without a check.
    ~Notices() {
        TVXNotificationCenterRemoveObserver(TVXNotificationCenterGetSharedInstance(), me_.get(), nullptr, nullptr);
        current_ = nullptr;
    }
    // Holds "will key" and "did key" in the order they were posted. Deaths are kept apart, so a
    // test that compares this list is not disturbed by objects dying meanwhile.
    std::vector<std::string> seen;
    // Addresses as numbers, since the objects they belonged to are gone by the time a test looks.
    std::vector<int64_t> deaths;

private:
    static void record(TVXNotificationCenter*, RfTypeRef, const std::string& name, RfTypeRef object,
                       const KsDictionary* info) {
        // A death notice carries a number object with the address in place of the dying object
        // itself, so nothing here can retain or touch an object that is on its way out.
        if (name == kTVXNotificationAnimatableObjectWillDie) {
            int64_t address = 0;
            RfNumberGetValue(object, kRfNumberSInt64Type, &address);
            current_->deaths.push_back(address);
            return;
        }
        // A notice without an info dictionary, or without the attribute's name in it, is recorded
        // as "?" and so shows up as a mismatch in the expected list.
        const std::string* key = info ? info->findString(kTVXNotificationEntityAttributeName) : nullptr;
        current_->seen.push_back((name == kTVXNotificationEntityAttributeWillChange ? "will " : "did ") +
                                 (key ? *key : std::string("?")));
    }
    static inline Notices* current_ = nullptr;
    // Serves as the observer's identity: the same pointer is given when adding and when removing.
    Ref<TVXListNode> me_;
};

}  // namespace

// Attributes are compared by reference, not by content. Setting the same string object twice posts
// once, while another string with equal text counts as a change.
TEST(Entities, SettingAttributesNotifiesUnlessTheSameReferenceIsSet) {
    Ref<TestEntity> e = TestEntityCreate();
    Notices notices;
    EXPECT_EQ(TVXEntityGetAttributes(e.get()), nullptr) << "no dictionary before the first attribute";
    TVXEntitySetAttribute(e.get(), "absent", nullptr);
    EXPECT_TRUE(notices.seen.empty()) << "removing what is absent posts nothing";
    EXPECT_EQ(TVXEntityGetAttributes(e.get()), nullptr);

    Ref<RfString> name = RfStringCreateWithText("box"), equalName = RfStringCreateWithText("box");
    TVXEntitySetName(e.get(), name.get());
    EXPECT_EQ(TVXEntityGetName(e.get()), name.get());
    // Same pointer as before, so this call adds nothing. The four expected entries come from the
    // first call and from the one with the equal string.
    TVXEntitySetName(e.get(), name.get());
    TVXEntitySetName(e.get(), equalName.get());
    EXPECT_EQ(TVXEntityGetName(e.get()), equalName.get());
    EXPECT_EQ(notices.seen,
              (std::vector<std::string>{"will kNameKey", "did kNameKey", "will kNameKey", "did kNameKey"}));
    notices.seen.clear();
    TVXEntitySetID(e.get(), name.get());
    // Setting a null value removes the attribute. Removing one that exists posts the will/did pair
    // just as setting does, hence two pairs for the set and the removal.
    TVXEntitySetAttribute(e.get(), kTVXIDKey, nullptr);
    EXPECT_FALSE(TVXEntityHasAttribute(e.get(), kTVXIDKey));
    EXPECT_TRUE(TVXEntityHasAttribute(e.get(), kTVXNameKey));
    EXPECT_EQ(notices.seen, (std::vector<std::string>{"will kIDKey", "did kIDKey", "will kIDKey", "did kIDKey"}));
    notices.seen.clear();
    // The last argument turns the notices off; the value is stored all the same.
    TVXEntitySetAttribute(e.get(), "quiet", name.get(), false);
    EXPECT_EQ(TVXEntityGetAttribute(e.get(), "quiet"), name.get());
    EXPECT_TRUE(notices.seen.empty());
}

TEST(Entities, ReplacedAttributesAreACopyAndCopiesDropTheWrapper) {
    Ref<TestEntity> source = TestEntityCreate(), destination = TestEntityCreate();
    Ref<RfDictionary> given = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                        &kRfTypeDictionaryValueCallBacks);
    Ref<RfString> key = RfStringCreateWithText("color"), value = RfStringCreateWithText("red");
    RfDictionarySetValue(given.get(), key.get(), value.get());
    Notices notices;
    TVXEntitySetAttributes(source.get(), given.get());
    EXPECT_TRUE(notices.seen.empty());
    // Emptying the caller's dictionary afterwards shows that the entity does not share it. The
    // copy is shallow, though: the value found below is the very same string object.
    RfDictionaryRemoveAllValues(given.get());
    EXPECT_EQ(TVXEntityGetAttribute(source.get(), "color"), value.get()) << "the entity keeps a copy";
    Ref<TVXList> wrapper = TVXListCreate();
    // Set without notices, so that the list checked at the end holds nothing from this line.
    TVXEntitySetAttribute(source.get(), kTVXWrapperKey, wrapper.get(), false);
    TVXEntityCopyTo(source.get(), destination.get());
    EXPECT_EQ(TVXEntityGetAttribute(destination.get(), "color"), value.get());
    EXPECT_FALSE(TVXEntityHasAttribute(destination.get(), kTVXWrapperKey));
    EXPECT_EQ(TVXEntityGetAttribute(source.get(), kTVXWrapperKey), wrapper.get());
    // The one pair recorded here belongs to the copy step: the wrapper is taken back out of the
    // destination with notices on, while the colour arrives there without any.
    EXPECT_EQ(notices.seen,
              (std::vector<std::string>{std::string("will ") + kTVXWrapperKey, std::string("did ") + kTVXWrapperKey}));
    // Null drops the dictionary altogether, which returns the entity to the state before its first
    // attribute rather than to an empty dictionary.
    TVXEntitySetAttributes(source.get(), nullptr);
    EXPECT_EQ(TVXEntityGetAttributes(source.get()), nullptr);
}

TEST(Entities, DyingEntitiesAndValuesAnnounceTheirAddress) {
    Notices notices;
    Ref<TestEntity> e = TestEntityCreate();
    Ref<RfString> name = RfStringCreateWithText("n");
    TVXEntitySetName(e.get(), name.get());
    // Taken while the entity is alive, and through its base type, because the notice reports the
    // base object's address and a cast between class and base may shift a pointer.
    const int64_t address = reinterpret_cast<int64_t>(static_cast<const KsObject*>(e.get()));
    // Drops the last reference, so the death notice is posted within this statement.
    e = nullptr;
    EXPECT_EQ(notices.deaths, std::vector<int64_t>{address});
    // The test's own reference is the one that remains; a count of 2 would mean that the attribute
    // dictionary had leaked.
    EXPECT_EQ(RfGetRetainCount(name.get()), 1) << "the attributes went with it";
}

TEST(Entities, OnlyEntityTypesPassTheTestAndOnlyTheyHaveAttributes) {
    Ref<TestEntity> e = TestEntityCreate();
    Ref<TVXList> list = TVXListCreate();
    Ref<TVXValue> value = TVXValueCreate(kTVXBaseTypeFloat, 1);
    EXPECT_TRUE(RfTypeIsTVXEntity(e.get()));
    EXPECT_FALSE(RfTypeIsTVXEntity(list.get()));
    EXPECT_FALSE(RfTypeIsTVXEntity(value.get()));
    EXPECT_FALSE(RfTypeIsTVXEntity(nullptr));
    EngineLog log;
    Ref<RfString> name = RfStringCreateWithText("n");
    // The setter accepts a pointer to another kind of object, so the type is checked at run time.
    // The call is refused with a log line, and the list's own fields stay as they were.
    TVXEntitySetName(list.get(), name.get());
    EXPECT_EQ(list->head, nullptr) << "a list's body is no entity part";
    EXPECT_EQ(log.countContaining("the object is no entity"), 1u);
    log.clear();
    EXPECT_EQ(TVXEntityGetName(nullptr), nullptr);
    EXPECT_EQ(TVXEntityGetAttribute(e.get(), nullptr), nullptr);
    // Whole lines are compared, including the argument, file and function names. The log was
    // cleared above, so the line about the list is not among them.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Kemova: error, Assertion failure (entity) - null argument - "
                                                     "file:engine/core/TVXEntity.cpp function:TVXEntityGetName",
                                                     "Kemova: error, Assertion failure (key) - null argument - "
                                                     "file:engine/core/TVXEntity.cpp function:TVXEntityGetAttribute"}));
}

// Each case starts from an entity that already has the name "old" and an identifier, to show what
// reading a form removes as well as what it sets. With "entity-name" alone, the name becomes "a"
// and the old identifier goes. With "attributes" as a dictionary, the whole set is replaced, so
// even the name read from "entity-name" a moment before is lost. If "attributes" is a plain
// string, the old name and identifier both survive.
TEST(Entities, TheOlderNameFormIsReadFirstAndAttributesReplaceIt) {
    struct Case {
        const char* name;
        KsDictionary form;
        const char* entityName;  // null: none
        bool hasID;
        bool hasColor;
    } cases[] = {
        {"entity-name only: the identifier goes", KsDictionary{{"entity-name", KsValue("a")}}, "a", false, false},
        {"entity-name and entity-ID", KsDictionary{{"entity-name", KsValue("a")}, {"entity-ID", KsValue("id")}}, "a",
         true, false},
        {"both forms keep only the attributes",
         KsDictionary{{"entity-name", KsValue("a")}, {"attributes", KsValue(KsDictionary{{"color", KsValue("red")}})}},
         nullptr, false, true},
        {"attributes that are no dictionary are passed over", KsDictionary{{"attributes", KsValue("red")}}, "old", true,
         false},
        {"the wrapper is never read", KsDictionary{{"attributes", KsValue(KsDictionary{{kTVXWrapperKey, KsValue(1)}})}},
         nullptr, false, false},
    };
    for (const Case& c : cases) {
        // A fresh entity for each case, so nothing read in one can satisfy the checks of the next.
        Ref<TestEntity> e = TestEntityCreate();
        Ref<RfString> old = RfStringCreateWithText("old");
        TVXEntitySetName(e.get(), old.get());
        TVXEntitySetID(e.get(), old.get());
        KsValue form(c.form);
        EXPECT_TRUE(TVXInitWithPropertyList(e.get(), &form, nullptr, nullptr)) << c.name;
        // The name may be null here; the cases without an entity name count on null text coming
        // back for it.
        const std::string* n = RfStringGetText(TVXEntityGetName(e.get()));
        if (c.entityName) {
            ASSERT_NE(n, nullptr) << c.name;
            EXPECT_EQ(*n, c.entityName) << c.name;
        } else {
            EXPECT_EQ(n, nullptr) << c.name;
        }
        EXPECT_EQ(TVXEntityHasAttribute(e.get(), kTVXIDKey), c.hasID) << c.name;
        EXPECT_EQ(TVXEntityHasAttribute(e.get(), "color"), c.hasColor) << c.name;
        EXPECT_FALSE(TVXEntityHasAttribute(e.get(), kTVXWrapperKey)) << c.name;
    }
    Ref<TestEntity> bare = TestEntityCreate();
    // An entity without attributes still writes a dictionary, an empty one, and not a null value.
    EXPECT_EQ(TVXCopyPropertyList(bare.get(), nullptr, nullptr, nullptr), KsValue(KsDictionary{}));
    KsValue notADictionary(3);
    // Calls the entity's own reader directly. A form that is no dictionary, or no form at all,
    // counts as nothing to read and not as a failure.
    EXPECT_TRUE(TVXEntityInitWithPropertyList(bare.get(), &notADictionary, nullptr, nullptr));
    EXPECT_TRUE(TVXEntityInitWithPropertyList(bare.get(), nullptr, nullptr, nullptr));
}

TEST(Entities, AttributesSurviveABinaryPropertyListThatPlistutilReads) {
    // The shell's status tells whether the tool is installed; without it the test is skipped
    // instead of failing.
    if (vxtest::runCommand("command -v plistutil >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "plistutil is not installed (libplist-utils, scripts/install-deps.sh)";
    Ref<TestEntity> e = TestEntityCreate();
    // The values passed in are mostly temporaries that die at the end of the call, so the entity
    // has to hold its own reference to each.
    auto set = [&](const char* key, const Ref<KsObject>& value) { TVXEntitySetAttribute(e.get(), key, value.get()); };
    const int count = 42;
    const double ratio = 0.25;
    set(kTVXNameKey, RfStringCreateWithText("crate"));
    set("count", RfNumberCreate(kRfAllocatorDefault, kRfNumberIntType, &count));
    set("ratio", RfNumberCreate(kRfAllocatorDefault, kRfNumberDoubleType, &ratio));
    set("visible", Ref<KsObject>(const_cast<RfBoolean*>(kRfBooleanTrue)));
    Ref<RfArray> tags = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
    Ref<RfString> wood = RfStringCreateWithText("wood");
    RfArrayAppendValue(tags.get(), wood.get());
    // The number is a temporary; the array's retaining callbacks keep it alive beyond this
    // statement.
    RfArrayAppendValue(tags.get(), RfNumberCreate(kRfAllocatorDefault, kRfNumberIntType, &count).get());
    set("tags", tags);
    Ref<RfDictionary> nested = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                         &kRfTypeDictionaryValueCallBacks);
    Ref<RfDictionary> deeper = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                         &kRfTypeDictionaryValueCallBacks);
    RfDictionarySetValue(deeper.get(), RfStringCreateWithText("depth").get(),
                         RfNumberCreate(kRfAllocatorDefault, kRfNumberIntType, &count).get());
    RfDictionarySetValue(nested.get(), RfStringCreateWithText("deeper").get(), deeper.get());
    set("nested", nested);
    // A rotation is no property list type. It is here to show that such an attribute is written as
    // a form of its own, recognised below by its "quaternion" key.
    Ref<TVXRotation> rotation = TVXRotationCreate();
    TVXQuaternion q;
    TVXQuaternionMakeEuler(&q, 0.5, 0, 0);
    TVXRotationMakeWithQuaternion(rotation.get(), &q);
    set("rotation", rotation);

    KsValue written = TVXCopyPropertyList(e.get(), nullptr, nullptr, nullptr);
    Ref<KsError> error;
    std::optional<KsBytes> bytes =
        KsPropertyListSerialization::dataWithPropertyList(written, KsPropertyListFormat::Binary, &error);
    ASSERT_TRUE(bytes) << (error ? error->localizedDescription() : "");
    // The first eight bytes of a binary property list are its magic and version.
    ASSERT_EQ(std::string(bytes->begin(), bytes->begin() + 8), "bplist00");

    vxtest::TempDir dir;
    const std::string file = dir.str() + "/entity.plist";
    vxtest::writeFile(file, std::string(bytes->begin(), bytes->end()));
    std::string xml;
    // Error output is folded into the captured text, so a failed conversion prints the tool's own
    // message.
    ASSERT_EQ(vxtest::runCommand("plistutil -i " + file + " -f xml 2>&1", &xml), 0) << xml;
    // The real number is matched without its closing tag, so the number of digits the tool prints
    // does not matter.
    for (const char* text : {"<key>attributes</key>", "<key>kNameKey</key>", "<string>crate</string>",
                             "<integer>42</integer>", "<real>0.25", "<key>visible</key>", "<true/>",
                             "<string>wood</string>", "<key>depth</key>", "<key>quaternion</key>"})
        EXPECT_NE(xml.find(text), std::string::npos) << text << " in\n" << xml;

    // Reads the bytes in memory, independently of the tool, and expects exactly the value that was
    // written.
    std::optional<KsValue> read =
        KsPropertyListSerialization::propertyListWithData(*bytes, KsPropertyListMutability::Immutable);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, written);
    Ref<TestEntity> again = TestEntityCreate();
    ASSERT_TRUE(TVXInitWithPropertyList(again.get(), &*read, nullptr, nullptr));
    EXPECT_EQ(*RfStringGetText(TVXEntityGetName(again.get())), "crate");
    int readCount = 0;
    EXPECT_TRUE(RfNumberGetValue(TVXEntityGetAttribute(again.get(), "count"), kRfNumberIntType, &readCount));
    EXPECT_EQ(readCount, 42);
    // Compared by pointer: a boolean has to come back as the shared constant, not as a number that
    // happens to be 1.
    EXPECT_EQ(TVXEntityGetAttribute(again.get(), "visible"), kRfBooleanTrue);
    // Written again, the read entity gives the same property list (the rotation now as its form).
    EXPECT_EQ(TVXCopyPropertyList(again.get(), nullptr, nullptr, nullptr), written);
}
