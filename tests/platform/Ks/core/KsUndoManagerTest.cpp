#include <gtest/gtest.h>

#include <functional>

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsUndoManager.h"

namespace {

// A model object whose one property is set with undo, as the graph nodes do.
class Box : public KsObject {
public:
    explicit Box(KsUndoManager* undo) : undo_(undo) {}
    int value() const { return value_; }
    void setValue(int v) {
        int old = value_;
        value_ = v;
        undo_->registerUndo(this, [this, old] { setValue(old); });
    }

private:
    KsUndoManager* undo_;
    int value_ = 0;
};

}  // namespace

TEST(KsUndoManager, UndoRestoresAndRedoReappliesThroughTheActionsRegisteredWhileUndoing) {
    auto undo = makeRef<KsUndoManager>();
    auto box = makeRef<Box>(undo.get());
    EXPECT_FALSE(undo->canUndo());
    box->setValue(1);
    box->setValue(2);
    undo->undo();
    EXPECT_EQ(box->value(), 1);
    EXPECT_TRUE(undo->canRedo());
    undo->undo();
    EXPECT_EQ(box->value(), 0);
    EXPECT_FALSE(undo->canUndo());
    undo->redo();
    undo->redo();
    EXPECT_EQ(box->value(), 2);
    EXPECT_FALSE(undo->canRedo());
    undo->undo();
    EXPECT_EQ(box->value(), 1);
    // A new change after an undo drops what could have been redone.
    box->setValue(7);
    EXPECT_FALSE(undo->canRedo());
    undo->undo();
    EXPECT_EQ(box->value(), 1);
}

TEST(KsUndoManager, GroupsUndoAsOneInReverseOrderAndCarryTheirName) {
    auto undo = makeRef<KsUndoManager>();
    std::vector<int> order;
    undo->beginUndoGrouping();
    undo->registerUndo(nullptr, [&] { order.push_back(1); });
    undo->beginUndoGrouping();
    undo->registerUndo(nullptr, [&] { order.push_back(2); });
    undo->endUndoGrouping();
    undo->setActionName("Move");
    EXPECT_EQ(undo->groupingLevel(), 1);
    EXPECT_EQ(undo->undoActionName(), "Move");
    undo->undo();  // closes the open outer group first
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    EXPECT_FALSE(undo->canUndo());
    EXPECT_EQ(undo->groupingLevel(), 0);

    // Empty groups leave nothing to undo; unbalanced calls raise.
    undo->beginUndoGrouping();
    undo->endUndoGrouping();
    EXPECT_FALSE(undo->canUndo());
    EXPECT_THROW(undo->endUndoGrouping(), KsException);
    undo->beginUndoGrouping();
    undo->beginUndoGrouping();
    EXPECT_THROW(undo->undo(), KsException);
}

TEST(KsUndoManager, RedoKeepsTheActionNameOfTheUndoneGroup) {
    auto undo = makeRef<KsUndoManager>();
    auto box = makeRef<Box>(undo.get());
    box->setValue(3);
    undo->setActionName("Set Value");
    undo->undo();
    EXPECT_EQ(undo->redoActionName(), "Set Value");
    undo->redo();
    EXPECT_EQ(undo->undoActionName(), "Set Value");
}

TEST(KsUndoManager, RemovingATargetsActionsKeepsTheOthers) {
    auto undo = makeRef<KsUndoManager>();
    auto a = makeRef<Box>(undo.get());
    auto b = makeRef<Box>(undo.get());
    a->setValue(1);
    b->setValue(1);
    a->setValue(2);
    undo->removeAllActionsWithTarget(a.get());
    undo->undo();
    EXPECT_EQ(b->value(), 0);
    EXPECT_EQ(a->value(), 2);
    EXPECT_FALSE(undo->canUndo());
}

TEST(KsUndoManager, DisabledRegistrationIsCountedAndIgnored) {
    auto undo = makeRef<KsUndoManager>();
    auto box = makeRef<Box>(undo.get());
    undo->disableUndoRegistration();
    undo->disableUndoRegistration();
    box->setValue(1);
    undo->enableUndoRegistration();
    box->setValue(2);
    EXPECT_FALSE(undo->canUndo());
    undo->enableUndoRegistration();
    EXPECT_TRUE(undo->isUndoRegistrationEnabled());
    box->setValue(3);
    undo->undo();
    EXPECT_EQ(box->value(), 2);
    EXPECT_THROW(undo->enableUndoRegistration(), KsException);
}

TEST(KsUndoManager, AnActionThatRaisesStillLeavesTheManagerUsable) {
    auto undo = makeRef<KsUndoManager>();
    int redone = 0;
    undo->registerUndo(nullptr, [&] {
        undo->registerUndo(nullptr, [&] { ++redone; });
        throw std::runtime_error("boom");
    });
    EXPECT_THROW(undo->undo(), std::runtime_error);
    EXPECT_FALSE(undo->isUndoing());
    EXPECT_EQ(undo->groupingLevel(), 0);
    ASSERT_TRUE(undo->canRedo());
    undo->redo();
    EXPECT_EQ(redone, 1);
}

namespace {

// An object kept alive only by an action that captured it, and that removes its own actions when
// it goes away (as nodes do).
class Tenant : public KsObject {
public:
    Tenant(KsUndoManager* undo, int* gone) : undo_(undo), gone_(gone) {}
    ~Tenant() override {
        undo_->removeAllActionsWithTarget(this);
        ++*gone_;
    }

private:
    KsUndoManager* undo_;
    int* gone_;
};

}  // namespace

TEST(KsUndoManager, DroppedActionsMayRemoveActionsWhileTheyAreDestroyed) {
    struct Case {
        const char* name;
        std::function<void(Ref<KsUndoManager>&, KsObject* owner)> drop;
        int gone;  // tenants destroyed by the drop
    };
    const Case cases[] = {
        {"target removed", [](Ref<KsUndoManager>& u, KsObject* owner) { u->removeAllActionsWithTarget(owner); }, 3},
        {"all removed", [](Ref<KsUndoManager>& u, KsObject*) { u->removeAllActions(); }, 3},
        {"redo cleared by a registration",
         [](Ref<KsUndoManager>& u, KsObject* owner) {
             u->undo();
             u->registerUndo(owner, [] {});
         },
         1},
        {"manager destroyed", [](Ref<KsUndoManager>& u, KsObject*) { u.reset(); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Before the manager: the tenants it still holds count themselves when it goes.
        int gone = 0;
        auto undo = makeRef<KsUndoManager>();
        auto owner = makeRef<Box>(undo.get());
        for (int i = 0; i < 3; ++i) {
            auto tenant = makeRef<Tenant>(undo.get(), &gone);
            undo->registerUndo(tenant.get(), [] {});
            // The owner's action is the tenant's only owner; while undoing it goes to the redo stack.
            undo->registerUndo(owner.get(),
                               [tenant, u = undo.get(), o = owner.get()] { u->registerUndo(o, [tenant] {}); });
        }
        c.drop(undo, owner.get());
        EXPECT_EQ(gone, c.gone);
        if (undo) {
            EXPECT_EQ(undo->canUndo(), c.gone < 3);
            EXPECT_FALSE(undo->canRedo());
            while (undo->canUndo()) undo->undo();
        }
    }
}
