/*
 * Exercises a registry that maps interface names to builder functions, which create views in code
 * and connect them to an owner. A builder compiled into the program is installed through a macro
 * and then looked up, loaded and refused a wrong owner, while others are registered and removed at
 * run time. The registry is shared by the tests, so names added at run time are taken out again.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Ks/core/KsException.h"
#include "platform/KsApp/KsInterfaceRegistry.h"
#include "platform/KsApp/KsView.h"

namespace {

// An owner with two outlets and an action a built button would send.
class KsRegistryTestOwner : public KsObject {
    KS_DECLARE_CLASS(KsRegistryTestOwner)
public:
    Ref<KsView> view;
    // A bare pointer suffices because the title is a subview of the container, which the strong
    // reference above keeps alive.
    KsView* title = nullptr;
    int awakenings = 0;
    void awakeFromNib() { ++awakenings; }
};
KS_DEFINE_CLASS(KsRegistryTestOwner, KsObject, nullptr)

int gInstalls = 0;
void installTestInterfaces() {
    ++gInstalls;
    // The builder takes its owner as a typed reference, so the owner's class has to be checked
    // before the call; a test below passes a plain view and expects an exception.
    KsInterfaceRegistry::registerInterfaceFor<KsRegistryTestOwner>(
        "KsRegistryTestPanel", [](KsRegistryTestOwner& owner, KsInterfaceContents& contents) {
            auto container = makeRef<KsView>(DyRect{{0, 0}, {200, 100}});
            auto title = makeRef<KsView>(DyRect{{10, 70}, {180, 20}});
            container->addSubview(title.get());
            owner.view = container;
            owner.title = title.get();
            contents.add(container);
            // The call comes last, so the owner wakes with its outlets already connected.
            owner.awakeFromNib();
        });
}
KS_REGISTER_INTERFACES(installTestInterfaces)

TEST(KsInterfaceRegistry, CompiledInBuildersAreInstalledOnceOnFirstLookupAndConnectTheOwner) {
    EXPECT_TRUE(KsInterfaceRegistry::hasInterface("KsRegistryTestPanel"));
    EXPECT_TRUE(KsInterfaceRegistry::hasInterface("KsRegistryTestPanel"));
    // Two lookups have run by now, and the count must still be 1: a second installation would
    // register the same names again.
    EXPECT_EQ(gInstalls, 1);
    auto names = KsInterfaceRegistry::interfaceNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "KsRegistryTestPanel"), names.end());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    auto owner = makeRef<KsRegistryTestOwner>();
    KsInterfaceContents contents;
    ASSERT_TRUE(KsInterfaceRegistry::loadInterface("KsRegistryTestPanel", owner.get(), &contents));
    ASSERT_TRUE(owner->view);
    ASSERT_EQ(owner->view->subviews().size(), 1u);
    EXPECT_EQ(owner->title, owner->view->subviews()[0].get());
    ASSERT_EQ(contents.topLevelObjects.size(), 1u);
    EXPECT_EQ(contents.topLevelObjects[0].get(), owner->view.get());
    EXPECT_EQ(owner->awakenings, 1);

    // Each load makes a fresh interface.
    Ref<KsView> first = owner->view;
    ASSERT_TRUE(KsInterfaceRegistry::loadInterface("KsRegistryTestPanel", owner.get()));
    EXPECT_NE(owner->view.get(), first.get());
    EXPECT_EQ(owner->awakenings, 2);
}

TEST(KsInterfaceRegistry, AnUnknownNameLoadsNothingAndTheCallerRaisesItsMessage) {
    auto owner = makeRef<KsRegistryTestOwner>();
    KsInterfaceContents contents;
    // The contents start with one view so that the check below can show that a failed load empties
    // them.
    contents.add(makeRef<KsView>());
    EXPECT_FALSE(KsInterfaceRegistry::loadInterface("KsRegistryNoSuchPanel", owner.get(), &contents));
    EXPECT_TRUE(contents.topLevelObjects.empty());
    EXPECT_FALSE(owner->view);

    struct Case {
        const char* message;
        std::string expected;
    };
    for (const Case& c : {Case{KsCannotFindNibFileMessage, "Cannot find nib file"},
                          Case{KsCannotLoadNibFileMessage, "Cannot load nib file"}}) {
        try {
            KsInterfaceRegistry::loadInterfaceOrRaise("KsRegistryNoSuchPanel", owner.get(), nullptr, c.message);
            ADD_FAILURE() << "no exception for " << c.expected;
        } catch (const KsException& e) {
            EXPECT_EQ(e.name(), KsGenericException);
            EXPECT_EQ(e.reason(), c.expected);
        }
    }
}

TEST(KsInterfaceRegistry, AnOwnerOfAnotherClassIsRefusedBeforeAnythingIsConnected) {
    auto stranger = makeRef<KsView>();
    try {
        KsInterfaceRegistry::loadInterface("KsRegistryTestPanel", stranger.get());
        ADD_FAILURE() << "a view was accepted as the panel's owner";
    } catch (const KsException& e) {
        EXPECT_EQ(e.name(), KsInvalidArgumentException);
        EXPECT_NE(e.reason().find("KsRegistryTestOwner"), std::string::npos) << e.reason();
    }
    // A builder with a typed owner refuses null as well, whereas the untyped builders of the next
    // test load with a null owner.
    EXPECT_THROW(KsInterfaceRegistry::loadInterface("KsRegistryTestPanel", nullptr), KsException);
}

TEST(KsInterfaceRegistry, ABuilderRegisteredAtRunTimeReplacesAndCanBeRemoved) {
    // The builders capture this local by reference, so they must be unregistered before the test
    // returns.
    int built = 0;
    KsInterfaceRegistry::registerInterface("KsRegistryRuntimePanel", [&](KsObject*, KsInterfaceContents&) {
        ++built;
        return true;
    });
    KsInterfaceRegistry::registerInterface("KsRegistryRuntimePanel", [&](KsObject*, KsInterfaceContents&) {
        built += 10;
        return true;
    });
    EXPECT_TRUE(KsInterfaceRegistry::loadInterface("KsRegistryRuntimePanel", nullptr));
    // A total of 10 and not 11 shows that the second builder replaced the first and ran alone.
    EXPECT_EQ(built, 10);
    // A builder that fails makes the load fail.
    KsInterfaceRegistry::registerInterface("KsRegistryFailingPanel",
                                           [](KsObject*, KsInterfaceContents&) { return false; });
    EXPECT_FALSE(KsInterfaceRegistry::loadInterface("KsRegistryFailingPanel", nullptr));

    EXPECT_TRUE(KsInterfaceRegistry::unregisterInterface("KsRegistryRuntimePanel"));
    EXPECT_FALSE(KsInterfaceRegistry::unregisterInterface("KsRegistryRuntimePanel"));
    EXPECT_TRUE(KsInterfaceRegistry::unregisterInterface("KsRegistryFailingPanel"));
    EXPECT_FALSE(KsInterfaceRegistry::hasInterface("KsRegistryRuntimePanel"));
    EXPECT_FALSE(KsInterfaceRegistry::loadInterface("KsRegistryRuntimePanel", nullptr));
}

}  // namespace
