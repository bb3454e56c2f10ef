/*
 * Feeds made-up devices through the fake backend and checks what comes out at the other end. A
 * device is built from a property dictionary and report descriptor bytes; reports sent to it
 * update its current values, and a HidQueue turns the changes of chosen elements into pairs of
 * cookie and value. The device has to be open before a queue on it can start, and the queue's file
 * descriptor polls readable while events wait. The last test runs delivery, draining and
 * restarting on three threads at once.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "platform/Hid/HidDevice.h"
#include "platform/Hid/HidFakeBackend.h"
#include "tests/platform/Hid/HidTestDescriptors.h"

namespace {

// Leaves out the primary usage page and usage on purpose of the tests below: when those show up in
// a device's properties, they were taken from its descriptor.
KsDictionary joystickProperties() {
    KsDictionary p;
    p.set("VendorID", KsValue(int64_t(0x1209)));
    p.set("ProductID", KsValue(int64_t(0x0001)));
    p.set("Product", KsValue(std::string("Test Stick")));
    return p;
}

// The timeout of 0 makes this a look at the present state, not a wait. A descriptor of -1, as a
// stopped queue gives, counts as not readable.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return fd >= 0 && ::poll(&p, 1, 0) == 1;
}

// Takes events oldest first until the queue has none left, so a second call straight after it sees
// only what arrived in between.
std::vector<HidEvent> drain(HidQueue* queue) {
    std::vector<HidEvent> events;
    while (std::optional<HidEvent> e = queue->nextEvent()) events.push_back(*e);
    return events;
}

}  // namespace

TEST(HidFakeBackend, DevicesShowTheirPropertiesAndElements) {
    Ref<HidFakeBackend> backend = makeRef<HidFakeBackend>();
    Ref<HidFakeDevice> stick = backend->addDevice(joystickProperties(), hidtest::kJoystick);
    ASSERT_EQ(backend->copyDevices().size(), 1u);
    const KsDictionary p = stick->properties();
    EXPECT_EQ(p.find("PrimaryUsagePage")->integerValue(), 1);
    EXPECT_EQ(p.find("PrimaryUsage")->integerValue(), 4);
    EXPECT_EQ(*p.findString("Product"), "Test Stick");
    std::optional<KsArray> elements = stick->copyElements();
    ASSERT_TRUE(elements);
    ASSERT_EQ(elements->size(), 8u);
    // Cookies count from 1 in element order, so index 2 holds cookie 3, the X axis, behind the two
    // collections.
    const KsDictionary* x = (*elements)[2].getIfDictionary();
    ASSERT_TRUE(x);
    EXPECT_EQ(x->find("Type")->integerValue(), kHidElementTypeInputAxis);
    EXPECT_EQ(x->find("UsagePage")->integerValue(), 1);
    EXPECT_EQ(x->find("Usage")->integerValue(), 0x30);
    EXPECT_EQ(x->find("ElementCookie")->integerValue(), 3);
    EXPECT_EQ(x->find("Min")->integerValue(), -127);
    EXPECT_EQ(x->find("Max")->integerValue(), 127);
    EXPECT_FALSE(x->find("IsRelative")->boolValue());
    // The key is absent, not 0, for an element whose usage does not repeat.
    EXPECT_FALSE(x->contains("DuplicateIndex"));
    // 0xA1 0x01 opens a collection that no 0xC0 closes. The device is still added; the bad
    // descriptor shows only when its elements are asked for.
    Ref<HidFakeDevice> broken = backend->addDevice(KsDictionary(), {0xA1, 0x01});
    EXPECT_FALSE(broken->copyElements()) << "an unclosed collection gives no elements";
}

// The queue passes the changes of the elements added to it, keeps the latest events when full,
// and a relative element reports each change even when it repeats.
TEST(HidFakeBackend, TheQueueDeliversChangesOfItsElements) {
    Ref<HidFakeBackend> backend = makeRef<HidFakeBackend>();
    Ref<HidFakeDevice> stick = backend->addDevice(joystickProperties(), hidtest::kJoystick);
    Ref<HidQueue> queue = makeRef<HidQueue>(stick, 4);
    // Cookie 3 is X, 5 and 6 are buttons 1 and 2. Y, cookie 4, is left out so that its changes can
    // be seen not to arrive.
    for (uint32_t cookie : {3u, 5u, 6u}) queue->addElement(cookie);
    EXPECT_FALSE(queue->start()) << "the device is closed";
    std::string error;
    ASSERT_TRUE(stick->open(false, &error)) << error;
    EXPECT_FALSE(stick->isSeized());
    ASSERT_TRUE(queue->start());
    EXPECT_FALSE(readable(queue->fd()));
    // X becomes 0x10 = 16 and bit 0 presses button 1. Button 2 stays at its initial 0, which is no
    // change and gives no event.
    stick->sendReport({0x10, 0x20, 0x01});
    EXPECT_TRUE(readable(queue->fd()));
    EXPECT_EQ(drain(queue.get()), (std::vector<HidEvent>{{3, 16}, {5, 1}})) << "fields start at 0";
    EXPECT_FALSE(readable(queue->fd()));
    stick->sendReport({0x10, 0x7F, 0x03});  // only Y (not queued) and button 2 change
    EXPECT_EQ(drain(queue.get()), (std::vector<HidEvent>{{6, 1}}));
    // The device keeps the value of Y although no queue asked for that element.
    EXPECT_EQ(stick->currentValue(4), 127);
    EXPECT_EQ(stick->currentValue(8), 0);
    EXPECT_FALSE(stick->currentValue(1)) << "a collection has no value";
    // X changes six times while the button byte stays 0x03, so six events meet a depth of 4 and
    // those for 1 and 2 are dropped.
    for (int8_t x : {1, 2, 3, 4, 5, 6}) stick->sendReport({uint8_t(x), 0x7F, 0x03});
    EXPECT_EQ(drain(queue.get()), (std::vector<HidEvent>{{3, 3}, {3, 4}, {3, 5}, {3, 6}})) << "depth 4";

    Ref<HidFakeDevice> mouse = backend->addDevice(KsDictionary(), hidtest::kMouse);
    ASSERT_TRUE(mouse->open(true, &error));
    EXPECT_TRUE(mouse->isSeized());
    Ref<HidQueue> moves = makeRef<HidQueue>(mouse, 16);
    moves->addElement(5);
    ASSERT_TRUE(moves->start());
    // The first byte is report ID 2, the third is X. Moving by 3 twice is two movements, so the
    // equal second value must be delivered too.
    for (int k = 0; k < 2; ++k) mouse->sendReport({2, 0, 0x03, 0, 0, 0});
    mouse->sendReport({2, 0, 0, 0, 0, 0});
    EXPECT_EQ(drain(moves.get()), (std::vector<HidEvent>{{5, 3}, {5, 3}, {5, 0}}));
    queue->stop();
    stick->sendReport({0x55, 0, 0});
    EXPECT_FALSE(queue->nextEvent()) << "a stopped queue delivers nothing";
    EXPECT_EQ(queue->fd(), -1);
}

TEST(HidFakeBackend, UnpluggingIsAnnouncedAndClosesTheDevice) {
    Ref<HidFakeBackend> backend = makeRef<HidFakeBackend>();
    EXPECT_FALSE(backend->readChanges());
    Ref<HidFakeDevice> stick = backend->addDevice(joystickProperties(), hidtest::kJoystick);
    EXPECT_TRUE(readable(backend->monitorFD()));
    // Reading the changes also uses up the signal, so the monitor's descriptor stops polling
    // readable until the next arrival or removal.
    EXPECT_TRUE(backend->readChanges());
    EXPECT_FALSE(readable(backend->monitorFD()));
    ASSERT_TRUE(stick->open(false, nullptr));
    backend->removeDevice(stick.get());
    EXPECT_TRUE(backend->readChanges());
    EXPECT_FALSE(stick->isOpen());
    std::string error;
    // The test's own Ref keeps the object usable after removal, but a removed device refuses to
    // open for good; plugging in again makes a new object, as below.
    EXPECT_FALSE(stick->open(false, &error));
    EXPECT_EQ(error, "the device is gone");
    EXPECT_TRUE(backend->copyDevices().empty());
    Ref<HidFakeDevice> again = backend->addDevice(joystickProperties(), hidtest::kJoystick);
    EXPECT_TRUE(backend->readChanges());
    EXPECT_TRUE(again->open(false, nullptr));
}

TEST(HidFakeBackend, TheProcessBackendCanBeReplaced) {
    Ref<HidFakeBackend> fake = makeRef<HidFakeBackend>();
    HidSetBackend(fake);
    EXPECT_EQ(HidCopyBackend().get(), fake.get());
    // The backend is shared by the whole process. Null drops the fake, so that later tests do not
    // get it, and the next copy gives another backend.
    HidSetBackend(nullptr);
    Ref<HidBackend> raw = HidCopyBackend();
    ASSERT_TRUE(raw);
    EXPECT_NE(raw.get(), fake.get());
}

// Stopping and starting a queue from one thread while another drains it and a third delivers
// reports loses nothing that arrived while it ran and never races (run under TSan too).
TEST(HidQueueThreads, StoppingNeverOverlapsADrain) {
    Ref<HidFakeBackend> backend = makeRef<HidFakeBackend>();
    Ref<HidFakeDevice> stick = backend->addDevice(joystickProperties(), hidtest::kJoystick);
    std::string error;
    ASSERT_TRUE(stick->open(false, &error)) << error;
    Ref<HidQueue> queue = makeRef<HidQueue>(stick, 16);
    queue->addElement(3);
    ASSERT_TRUE(queue->start());
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    // The reader spins without blocking, so its nextEvent calls land before, between and after the
    // toggler's stops and starts.
    std::thread reader([&] {
        while (!done) {
            if (std::optional<HidEvent> e = queue->nextEvent()) {
                EXPECT_EQ(e->cookie, 3u);
                ++seen;
            }
        }
    });
    std::thread toggler([&] {
        for (int k = 0; k < 500; ++k) {
            queue->stop();
            EXPECT_TRUE(queue->start());
        }
    });
    // The mask keeps X in 0 to 127, and neighbouring reports always differ, even where 127 wraps
    // to 0.
    for (int k = 0; k < 2000; ++k) stick->sendReport({uint8_t(k & 0x7F), 0, 0});
    // The toggler ends with a start, so after this join the queue stays running and the next
    // report must reach it. The loop above ends on 1999 & 0x7F = 79, so 0x7E is a change.
    toggler.join();
    stick->sendReport({0x7E, 0, 0});
    while (queue->isStarted() && readable(queue->fd())) std::this_thread::yield();
    // Set only once the queue's descriptor is no longer readable; earlier, the reader could leave
    // with the last event still queued. The join then makes the count in seen final.
    done = true;
    reader.join();
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(stick->currentValue(3), 0x7E);
}
