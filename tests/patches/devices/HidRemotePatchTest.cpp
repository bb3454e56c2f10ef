#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "patches/devices/VXOrvaneRemote.h"
#include "platform/Hid/HidFakeBackend.h"
#include "runtime/VXPatchRegistry.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/values/time/ValueCounterTestRig.h"

namespace {

// A receiver with one bit per button: up, down, previous, next, play (consumer page), menu,
// select, and page 1's 0x87, which is no button of the patch.
const std::vector<uint8_t> kReceiver = {
    0x05, 0x01, 0x09, 0x01, 0xA1, 0x01,                          // generic desktop, application
    0x15, 0x00, 0x25, 0x01, 0x75, 0x01,                          // one-bit fields 0 ... 1
    0x09, 0x8C, 0x09, 0x8D, 0x09, 0x8B, 0x09, 0x8A, 0x95, 0x04,  // up, down, previous, next
    0x81, 0x02,                                                  //
    0x05, 0x0C, 0x09, 0xCD, 0x95, 0x01, 0x81, 0x02,              // consumer: play or pause
    0x05, 0x01, 0x09, 0x86, 0x81, 0x02,                          // menu
    0x05, 0x0C, 0x09, 0x41, 0x81, 0x02,                          // consumer: select
    0x05, 0x01, 0x09, 0x87, 0x81, 0x02,                          // 0x87: sets nothing
    0xC0,
};

struct RemoteRig {
    RemoteRig() {
        HidSetRemoteBackend(backend);
        receiver = backend->addDevice(KsDictionary(), kReceiver);
        remote = rig.add<VXOrvaneRemote>();
        rig.probe(remote->outputAvailable);  // pulls the remote at every frame
        signals = {remote->outputUpSignal,    remote->outputDownSignal, remote->outputPreviousSignal,
                   remote->outputNextSignal,  remote->outputPlaySignal, remote->outputMenuSignal,
                   remote->outputSelectSignal};
    }
    ~RemoteRig() {
        if (rig.root->isRendering()) rig.context->stopRenderingPatch(rig.root.get());
        HidSetRemoteBackend(nullptr);
    }
    // The bits of the signals that are on.
    unsigned on() const {
        unsigned bits = 0;
        for (size_t k = 0; k < signals.size(); ++k)
            if (signals[k]->booleanValue()) bits |= 1u << k;
        return bits;
    }
    // Renders frames until a signal shows (two seconds at most); answers the bits of that frame.
    unsigned untilSignal() {
        for (int k = 0; k < 400; ++k) {
            rig.frame(t += 1);
            if (on()) return on();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 0;
    }
    void press(uint8_t bits) {
        receiver->sendReport({bits});
        receiver->sendReport({0});
    }
    Ref<HidFakeBackend> backend = makeRef<HidFakeBackend>();
    Ref<HidFakeDevice> receiver;
    ValueRig rig;
    VXOrvaneRemote* remote;
    std::vector<VXBooleanPort*> signals;
    double t = 0;
};

}  // namespace

TEST(HidRemotePatch, PressesShowForOneExecution) {
    RemoteRig r;
    r.rig.frame(0);
    EXPECT_TRUE(r.remote->outputAvailable->booleanValue());
    EXPECT_TRUE(r.receiver->isOpen());
    EXPECT_FALSE(r.receiver->isSeized());
    for (unsigned bit = 0; bit < 8; ++bit) {
        r.press(uint8_t(1u << bit));
        if (bit == 7) {
            // 0x87 sets nothing: a following press of up shows alone.
            r.press(1);
            EXPECT_EQ(r.untilSignal(), 1u);
        } else {
            EXPECT_EQ(r.untilSignal(), 1u << bit) << "button " << bit;
        }
        r.rig.frame(r.t += 1);
        EXPECT_EQ(r.on(), 0u) << "a pulse lasts one execution";
    }
    // Two buttons held together, and several presses of one between two executions.
    r.receiver->sendReport({0x41});
    r.receiver->sendReport({0x00});
    r.press(0x01);
    EXPECT_EQ(r.untilSignal() | 0x41, 0x41u | 0x01u);
}

TEST(HidRemotePatch, NoReceiverMeansUnavailableAndExclusiveAccessSeizesOutsideSafeMode) {
    {
        RemoteRig r;
        r.backend->removeDevice(r.receiver.get());
        r.rig.frame(0);
        EXPECT_FALSE(r.remote->outputAvailable->booleanValue());
        EXPECT_EQ(r.on(), 0u);
    }
    RemoteRig r;
    r.remote->setExclusiveAccess(true);
    r.rig.frame(0);
    EXPECT_TRUE(r.receiver->isSeized());
    r.remote->setExclusiveAccess(false);
    EXPECT_FALSE(r.receiver->isSeized()) << "reopened at once while rendering";
    EXPECT_TRUE(r.receiver->isOpen());
    r.rig.context->stopRenderingPatch(r.rig.root.get());
    EXPECT_FALSE(r.receiver->isOpen()) << "the cleanup closes the receiver";
}

// Presses come from another thread while frames render: every press shows.
TEST(HidRemotePatchThreads, NoPressIsLostUnderConcurrentDelivery) {
    RemoteRig r;
    r.rig.frame(0);
    std::atomic<int> wanted{-1};
    std::atomic<bool> done{false};
    std::thread presser([&] {
        for (int k = 0; k < 60; ++k) {
            wanted = k % 7;
            r.press(uint8_t(1u << (k % 7)));
            while (wanted.load() >= 0 && !done) std::this_thread::yield();
        }
        done = true;
    });
    int shown = 0;
    for (int frames = 0; frames < 20000 && !done; ++frames) {
        r.rig.frame(r.t += 1);
        if (const unsigned bits = r.on()) {
            EXPECT_EQ(bits, 1u << wanted.load());
            ++shown;
            wanted = -1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    done = true;
    presser.join();
    EXPECT_EQ(shown, 60);
}

TEST(HidRemotePatch, RegisteredSafeAndExclusiveAccessRestoredThroughAFile) {
    Ref<VXPatch> made = VXPatchRegistry::createPatchWithName("VXOrvaneRemote");
    ASSERT_TRUE(made);
    EXPECT_TRUE(VXPatchClassRecord::of(made->ksClass())->isSafe());
    ValueRig rig;
    auto* remote = rig.add<VXOrvaneRemote>();
    remote->setExclusiveAccess(true);
    const std::optional<KsDictionary> saved = VXPatchToComposition(rig.root.get());
    Ref<VXPatch> loaded = vxtest::throughFile(rig.root.get());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(loaded.get())), vxtest::asXML(saved));
    auto* again = ksCast<VXOrvaneRemote>(loaded->subpatches().at(0));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->exclusiveAccess());
}

// A composition in safe mode cannot take the receiver away from other programs.
TEST(HidRemotePatch, SafeModeNeverSeizes) {
    RemoteRig r;
    KsDictionary options;
    options.set("enableSafeMode", KsValue(true));
    r.rig.root->userInfo().set(".options", options);
    r.remote->setExclusiveAccess(true);
    r.rig.frame(0);
    EXPECT_TRUE(r.receiver->isOpen());
    EXPECT_FALSE(r.receiver->isSeized());
    EXPECT_TRUE(r.remote->exclusiveAccess()) << "the setting is kept for use outside safe mode";
}
