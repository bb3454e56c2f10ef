/*
 * Checks that loading an interface by name runs the builder registered for it, and raises when
 * there is none. A temporary builder is registered, loaded and removed again, with the exception
 * looked at before and after.
 */
#include <gtest/gtest.h>

#include "editor/model/VXInterfaceResources.h"
#include "editor/model/VXTimeLine.h"
#include "tests/support/Exceptions.h"

namespace {

TEST(VXInterfaceResources, NamedInterfacesLoadThroughTheRegistryOrRaise) {
    const std::vector<std::string>& names = VXInterfaceResourceNames();
    EXPECT_EQ(names.size(), 11u);
    EXPECT_NE(std::find(names.begin(), names.end(), "VXTimeLineUI"), names.end());
    Ref<VXTimeLine> owner = GFNode::make<VXTimeLine>();

    std::string exception;
    EXPECT_EQ(reasonOf([&] { VXLoadInterfaceResource("VXNoSuchPanel", owner.get()); }, &exception),
              "Cannot find nib file");
    EXPECT_EQ(exception, KsGenericException);

    // A builder registered under a name is found by it and connects its owner; unregistered, the
    // name is missing again.
    ASSERT_FALSE(KsInterfaceRegistry::hasInterface("VXTestOnlyPanel"));
    VXTimeLine* connected = nullptr;
    // The lambda refers to locals of this test, so it must be unregistered before they go out of
    // scope.
    KsInterfaceRegistry::registerInterfaceFor<VXTimeLine>("VXTestOnlyPanel",
                                                          [&](VXTimeLine& o, KsInterfaceContents& contents) {
                                                              connected = &o;
                                                              contents.add(GFNode::make<VXTimeLine>());
                                                          });
    KsInterfaceContents contents;
    // The contents argument is optional; the calls that are expected to raise leave it out.
    VXLoadInterfaceResource("VXTestOnlyPanel", owner.get(), &contents);
    EXPECT_EQ(connected, owner.get());
    EXPECT_EQ(contents.topLevelObjects.size(), 1u);
    EXPECT_TRUE(KsInterfaceRegistry::unregisterInterface("VXTestOnlyPanel"));
    EXPECT_EQ(reasonOf([&] { VXLoadInterfaceResource("VXTestOnlyPanel", owner.get()); }), "Cannot find nib file");
}

}  // namespace
