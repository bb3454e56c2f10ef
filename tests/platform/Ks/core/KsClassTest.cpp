#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Ks/core/KsObject.h"

namespace {

struct TRecord {
    KS_DECLARE_CLASS_EXTENSION()
    int value;
};
struct TOtherRecord {
    KS_DECLARE_CLASS_EXTENSION()
    int value;
};

}  // namespace

KS_DEFINE_CLASS_EXTENSION(TRecord)
KS_DEFINE_CLASS_EXTENSION(TOtherRecord)

namespace {

int valueOf(const KsClass* cls) {
    const TRecord* r = cls->extension<TRecord>();
    return r ? r->value : 0;
}

// A chain root > middle > leaf of new classes; `prefix` keeps the names apart between tests.
struct Chain {
    explicit Chain(const std::string& prefix, const TRecord* rootRecord = nullptr)
        : root(KsClass::define((prefix + "Root").c_str(), KsObject::staticClass(), nullptr, 0,
                               {KsClass::extensionEntry(rootRecord)})),
          middle(KsClass::define((prefix + "Middle").c_str(), root)),
          leaf(KsClass::define((prefix + "Leaf").c_str(), middle)) {}
    KsClass* root;
    KsClass* middle;
    KsClass* leaf;
};

}  // namespace

TEST(KsClassExtensions, ResolveToTheNearestOwnRecordWheneverItIsSet) {
    static const TRecord one{1}, two{2}, three{3};
    Chain c("TExtResolve", &one);
    // Given at definition: every class below sees it.
    EXPECT_EQ(valueOf(c.root), 1);
    EXPECT_EQ(valueOf(c.middle), 1);
    EXPECT_EQ(valueOf(c.leaf), 1);
    EXPECT_EQ(c.leaf->ownExtension<TRecord>(), nullptr);
    // Set on a class whose subclasses exist already: they resolve again; the root keeps its own.
    c.middle->setExtension(&two);
    EXPECT_EQ(valueOf(c.root), 1);
    EXPECT_EQ(valueOf(c.middle), 2);
    EXPECT_EQ(valueOf(c.leaf), 2);
    // A record further up does not hide a nearer one.
    c.root->setExtension(&three);
    EXPECT_EQ(valueOf(c.root), 3);
    EXPECT_EQ(valueOf(c.leaf), 2);
    // Families do not see each other; a class defined later inherits what is resolved above it.
    EXPECT_EQ(c.leaf->extension<TOtherRecord>(), nullptr);
    KsClass* late = KsClass::define("TExtResolveLate", c.leaf);
    EXPECT_EQ(valueOf(late), 2);
    // Adopting keeps a class's own record.
    EXPECT_FALSE(c.middle->adoptExtension(&one));
    EXPECT_TRUE(c.leaf->adoptExtension(&one));
    EXPECT_EQ(valueOf(c.middle), 2);
    EXPECT_EQ(valueOf(late), 1);
    // Defining a name again answers the first record and leaves its extensions alone.
    EXPECT_EQ(KsClass::define("TExtResolveMiddle", c.root, nullptr, 0, {KsClass::extensionEntry(&three)}), c.middle);
    EXPECT_EQ(valueOf(c.middle), 2);
}

TEST(KsClassExtensionThreads, ReadersSeeWholeRecordsWhileAncestorsGainThem) {
    static const TRecord records[] = {{1}, {2}, {3}, {4}};
    Chain c("TExtThreads");
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                int v = valueOf(c.leaf);
                if (v < 0 || v > 4) bad.fetch_add(1);
            }
        });
    for (int round = 0; round < 200; ++round) {
        c.root->setExtension(&records[round % 2]);
        c.middle->setExtension(round % 3 ? &records[2 + round % 2] : nullptr);
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(valueOf(c.leaf), 4);  // the last round: 199 % 3 != 0, 199 % 2 == 1
}

namespace {

// Families of their own, made on first use: many more of them than a class holds in its own record.
template <int N>
struct TManyRecord {
    static KsClassExtensionSlot extensionSlot() {
        static const KsClassExtensionSlot slot = KsClass::newExtensionSlot();
        return slot;
    }
    int value;
};

template <int N>
const TManyRecord<N>& manyRecord() {
    static const TManyRecord<N> record{N + 100};
    return record;
}

template <int N>
int manyValueOf(const KsClass* cls) {
    const TManyRecord<N>* r = cls->extension<TManyRecord<N>>();
    return r ? r->value : 0;
}

constexpr int kManyFamilies = 40;

// Gives `cls` the record of every family from N on, and answers the slots they took.
template <int N = 0>
void setManyRecords(KsClass* cls, std::vector<KsClassExtensionSlot>& slots) {
    if constexpr (N < kManyFamilies) {
        cls->setExtension(&manyRecord<N>());
        slots.push_back(TManyRecord<N>::extensionSlot());
        setManyRecords<N + 1>(cls, slots);
    }
}

// The families whose record `cls` resolves to its own value, each as its index.
template <int N = 0>
std::vector<int> manyResolved(const KsClass* cls) {
    std::vector<int> found;
    if constexpr (N < kManyFamilies) {
        if (manyValueOf<N>(cls) == N + 100) found.push_back(N);
        std::vector<int> rest = manyResolved<N + 1>(cls);
        found.insert(found.end(), rest.begin(), rest.end());
    }
    return found;
}

std::vector<int> allManyFamilies() {
    std::vector<int> all;
    for (int n = 0; n < kManyFamilies; ++n) all.push_back(n);
    return all;
}

}  // namespace

TEST(KsClassExtensions, FamiliesBeyondTheFirstSixteenResolveInClassesDefinedBeforeAndAfter) {
    // Defined while the families do not exist yet.
    Chain before("TExtMany");
    EXPECT_EQ(manyResolved(before.leaf), std::vector<int>());
    std::vector<KsClassExtensionSlot> slots;
    setManyRecords(before.middle, slots);
    EXPECT_GT(*std::max_element(slots.begin(), slots.end()), KsClassExtensionSlot(32));
    EXPECT_EQ(std::set<KsClassExtensionSlot>(slots.begin(), slots.end()).size(), slots.size());
    EXPECT_EQ(manyResolved(before.root), std::vector<int>());
    EXPECT_EQ(manyResolved(before.middle), allManyFamilies());
    EXPECT_EQ(manyResolved(before.leaf), allManyFamilies());
    EXPECT_EQ(before.leaf->ownExtension<TManyRecord<kManyFamilies - 1>>(), nullptr);
    EXPECT_EQ(before.middle->ownExtension<TManyRecord<kManyFamilies - 1>>(), &manyRecord<kManyFamilies - 1>());
    // Defined after: inherits them, and takes a late family's record at definition.
    static const TManyRecord<kManyFamilies - 1> own{7};
    KsClass* after = KsClass::define("TExtManyAfter", before.leaf, nullptr, 0, {KsClass::extensionEntry(&own)});
    EXPECT_EQ(manyValueOf<kManyFamilies - 1>(after), 7);
    EXPECT_EQ(manyValueOf<kManyFamilies - 2>(after), kManyFamilies - 2 + 100);
    EXPECT_EQ(manyValueOf<kManyFamilies - 1>(before.leaf), kManyFamilies - 1 + 100);
    // Taken away again above: the classes below fall back to nothing, the late one keeps its own.
    before.middle->setExtension<TManyRecord<kManyFamilies - 1>>(nullptr);
    EXPECT_EQ(manyValueOf<kManyFamilies - 1>(before.leaf), 0);
    EXPECT_EQ(manyValueOf<kManyFamilies - 1>(after), 7);
    EXPECT_EQ(manyValueOf<0>(after), 100);
}

TEST(KsClassExtensionThreads, ReadersOfALateFamilySeeItsRecordWhileItsStorageIsMade) {
    static const TManyRecord<kManyFamilies + 1> records[] = {{1}, {2}};
    Chain c("TExtManyThreads");
    // A family far past the first chunk, so that its storage in these classes is made only now.
    for (int n = 0; n < 20; ++n) KsClass::newExtensionSlot();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                const auto* r = c.leaf->extension<TManyRecord<kManyFamilies + 1>>();
                if (r && r != &records[0] && r != &records[1]) bad.fetch_add(1);
                if (r && r->value != 1 && r->value != 2) bad.fetch_add(1);
            }
        });
    for (int round = 0; round < 200; ++round) {
        c.root->setExtension(&records[round % 2]);
        c.middle->setExtension(round % 3 ? &records[1] : nullptr);
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(c.leaf->extension<TManyRecord<kManyFamilies + 1>>(), &records[1]);
}

namespace {

// Registered where it is defined and never named in code before the test looks it up.
class TRegisteredClass : public KsObject {
    KS_DECLARE_CLASS(TRegisteredClass)
};
KS_DEFINE_CLASS(TRegisteredClass, KsObject, ksFactory<TRegisteredClass>())
KS_REGISTER_CLASS(TRegisteredClass)

// Registered after the first lookup, as the classes of a plug-in loaded later are.
class TLateClass : public KsObject {
    KS_DECLARE_CLASS(TLateClass)
};
KS_DEFINE_CLASS(TLateClass, KsObject, ksFactory<TLateClass>())

}  // namespace

TEST(KsClassRegistration, RegisteredClassesAreFoundByNameIncludingLateOnes) {
    KsClass* registered = KsClass::named("TRegisteredClass");
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered, TRegisteredClass::staticClass());
    EXPECT_EQ(KsClass::named("TLateClass"), nullptr);
    static KsClassRegistration late(&TLateClass::staticClass);
    EXPECT_EQ(KsClass::named("TLateClass"), TLateClass::staticClass());
}

namespace {

// Mixins at different offsets, so that a cast remembered for one class gives a wrong pointer for
// another if the outcomes were ever mixed up.
struct TPad {
    virtual ~TPad() = default;
    double pad[3] = {};
};
struct TFace {
    virtual ~TFace() = default;
    virtual int face() const = 0;
};
struct TPlain : KsObject {};
template <int N>
struct TSized : KsObject {
    double more[N] = {};
};
template <int N>
struct TFaced : TSized<N>, TPad, TFace {
    int face() const override { return N; }
};
struct TDerivedFaced : TFaced<2> {
    int face() const override { return 20; }
};

}  // namespace

TEST(KsCast, AnswersWhatDynamicCastAnswersAcrossManyClassesInTurn) {
    Ref<KsObject> objects[] = {Ref<KsObject>::adopt(new TFaced<1>),     Ref<KsObject>::adopt(new TPlain),
                               Ref<KsObject>::adopt(new TFaced<2>),     Ref<KsObject>::adopt(new TFaced<3>),
                               Ref<KsObject>::adopt(new TDerivedFaced), Ref<KsObject>::adopt(new TFaced<5>),
                               Ref<KsObject>::adopt(new TFaced<7>)};
    const int faces[] = {1, 0, 2, 3, 20, 5, 7};
    // More classes than the cache holds, several rounds, so hits, misses and evictions all occur.
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < std::size(objects); ++i) {
            KsObject* o = objects[i].get();
            TFace* face = ksCast<TFace>(o);
            EXPECT_EQ(face, dynamic_cast<TFace*>(o)) << i;
            EXPECT_EQ(face ? face->face() : 0, faces[i]) << i;
            EXPECT_EQ(ksCast<TPad>(static_cast<const KsObject*>(o)), dynamic_cast<const TPad*>(o)) << i;
            EXPECT_EQ(ksCast<TFaced<2>>(o), dynamic_cast<TFaced<2>*>(o)) << i;
        }
    }
    EXPECT_EQ(ksCast<TFace>(static_cast<KsObject*>(nullptr)), nullptr);
}
