/*
 * Drives VXAhoyraServices through rendered frames against an in-process network and reads the
 * names it lists. The browsing tests build a BrowserRig, set a service type, announce or withdraw
 * names, and render until the output equals an exact list. The rig carries the clock from one wait
 * to the next. The last test saves the patch, loads it back and compares settings and XML.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServiceTestSupport.h"
#include "patches/services/VXAhoyraServices.h"
#include "platform/Net/RfNetServiceBrowser.h"
#include "tests/patches/PatchTestSupport.h"

using vxtest::memberKeys;
using vxtest::renderUntil;

namespace {

using Names = std::vector<std::string>;

// Browsers made while it lives use the in-process network.
struct FakeNetwork {
    // The destructor puts back "dnssd" rather than whatever was set before, so two of these must
    // not overlap: the end of one would switch the backend under the other.
    FakeNetwork() { RfNetServiceBrowser::setBackendForTesting("fake"); }
    ~FakeNetwork() { RfNetServiceBrowser::setBackendForTesting("dnssd"); }
};

// A missing structure gives "(none)" and a structure without members an empty list, so the tests
// can tell the two apart.
Names names(const VXStructure* s) {
    if (!s) return {"(none)"};
    Names out;
    for (size_t i = 0; i < s->count(); ++i) out.push_back(s->memberAtIndex(i).stringValue());
    return out;
}

// `fake` must stay the first member: it is built before the patch and destroyed after it, so the
// backend is switched for the patch's whole life.
struct BrowserRig {
    FakeNetwork fake;
    ValueRig rig;
    VXAhoyraServices* services = rig.add<VXAhoyraServices>();
    ValueProbe* probe = rig.probe(services->outputServices);
    double t = 0;
    // Renders until the output lists `expected`.
    bool until(const Names& expected) {
        return renderUntil(
            rig, t, [&] { return names(services->outputServices->structureValue()) == expected; }, 5);
    }
};

}  // namespace

// A name stays listed until it is withdrawn as often as it was announced: "alpha" counts 1, 2, 1,
// 0 and leaves only at the last of these. Once "beta" goes too, the output has no structure at
// all.
TEST(ServiceBrowser, CountsAnnouncementsPerName) {
    BrowserRig r;
    r.services->setServiceType("_vxtest._tcp.");
    ASSERT_TRUE(r.until({"(none)"}));
    ASSERT_TRUE(r.services->isBrowsing());
    struct Step {
        bool announce;
        const char* name;
        Names listed;
    } steps[] = {
        {true, "alpha", {"alpha"}},          {true, "beta", {"alpha", "beta"}},
        {true, "alpha", {"alpha", "beta"}},                                        // a second interface
        {false, "alpha", {"alpha", "beta"}}, {false, "ghost", {"alpha", "beta"}},  // never listed: nothing changes
        {false, "alpha", {"beta"}},          {false, "beta", {"(none)"}},
    };
    for (const Step& s : steps) {
        if (s.announce)
            RfNetServiceFakeNetwork::announce("_vxtest._tcp.", s.name);
        else
            RfNetServiceFakeNetwork::withdraw("_vxtest._tcp.", s.name);
        // Noise of another type goes out at every step and must not turn up in the exact
        // comparison below.
        RfNetServiceFakeNetwork::announce("_other._tcp.", "noise");
        EXPECT_TRUE(r.until(s.listed)) << (s.announce ? "announce " : "withdraw ") << s.name << ": now "
                                       << testing::PrintToString(names(r.services->outputServices->structureValue()));
    }
}

TEST(ServiceBrowser, KeyedListsAndTypeChanges) {
    BrowserRig r;
    r.services->setKeylessStructures(false);
    r.services->setServiceType("_one._tcp.");
    r.rig.frame(r.t);
    RfNetServiceFakeNetwork::announce("_one._tcp.", "a");
    RfNetServiceFakeNetwork::announce("_one._tcp.", "b");
    ASSERT_TRUE(r.until({"a", "b"}));
    EXPECT_EQ(memberKeys(r.services->outputServices->structureValue()), (Names{"service_1", "service_2"}));
    // A new type restarts the browsing at once; the old type's services no longer reach it.
    r.services->setServiceType("_two._tcp.");
    EXPECT_TRUE(r.until({"(none)"}));
    // "c" goes out before "d", so a list of exactly "d" shows that the old type is ignored.
    RfNetServiceFakeNetwork::announce("_one._tcp.", "c");
    RfNetServiceFakeNetwork::announce("_two._tcp.", "d");
    EXPECT_TRUE(r.until({"d"}));
    // An empty type browses nothing.
    r.services->setServiceType("");
    r.rig.frame(r.t);
    EXPECT_FALSE(r.services->isBrowsing());
    EXPECT_FALSE(r.services->outputServices->structureValue());
}

TEST(ServiceBrowser, StateRoundTripsThroughAFile) {
    Ref<VXAhoyraServices> services = GFNode::make<VXAhoyraServices>();
    EXPECT_EQ(services->serviceType(), "_http._tcp.");
    services->setServiceType("_vxtest._udp.");
    services->setKeylessStructures(false);
    Ref<VXPatch> loaded = vxtest::throughFile(services.get());
    auto* back = ksCast<VXAhoyraServices>(loaded.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->serviceType(), "_vxtest._udp.");
    EXPECT_FALSE(back->keylessStructures());
    Ref<VXPatch> again = vxtest::throughFile(back);
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(again.get())), vxtest::asXML(VXPatchToComposition(back)));
    // A state without a type leaves the patch idle.
    std::optional<KsDictionary> state = back->state();
    ASSERT_TRUE(state);
    // With the key gone the type becomes empty; neither the loaded "_vxtest._udp." nor the default
    // "_http._tcp." remains.
    state->remove("serviceType");
    ASSERT_TRUE(back->setState(*state));
    EXPECT_EQ(back->serviceType(), "");
}
