/*
 * Turns raw HID reports into change events, remembers the last value of each reported element, and
 * holds the two process-wide backends. Nothing here reads in the background: a HidQueue pulls
 * reports when nextEvent is called, and the device decodes them and drops unchanged values before
 * the queue filters by cookie. The queue's lock is held while the device takes its own values
 * lock, so the order is queue first, then device.
 */
#include "platform/Hid/HidDevice.h"

#include <unistd.h>

KS_DEFINE_CLASS(HidDevice, KsObject, nullptr)
KS_DEFINE_CLASS(HidBackend, KsObject, nullptr)
KS_DEFINE_CLASS(HidQueue, KsObject, nullptr)

namespace {

// Reports beyond this count stay in the device for the next call.
constexpr size_t kReportsPerRead = 64;

// Built on first use, so a call made during another static object's initialization still finds it
// ready.
std::mutex& backendLock() {
    static std::mutex lock;
    return lock;
}

Ref<HidBackend>& installedBackend() {
    static Ref<HidBackend> backend;
    return backend;
}

Ref<HidBackend>& installedRemoteBackend() {
    static Ref<HidBackend> backend;
    return backend;
}

}  // namespace

KsDictionary HidElementDictionary(const HidElementInfo& e) {
    KsDictionary d;
    d.set("Type", KsValue(int64_t(e.type)));
    d.set("Usage", KsValue(int64_t(e.usage)));
    d.set("UsagePage", KsValue(int64_t(e.usagePage)));
    // The key is left out when there is no index, and an index of 0 is still written.
    if (e.duplicateIndex) d.set("DuplicateIndex", KsValue(int64_t(*e.duplicateIndex)));
    d.set("IsRelative", KsValue(e.isRelative));
    d.set("ElementCookie", KsValue(int64_t(e.cookie)));
    d.set("Min", KsValue(int64_t(e.min)));
    d.set("Max", KsValue(int64_t(e.max)));
    return d;
}

// A device with no elements gives an empty array, which differs from the empty optional for a
// missing descriptor.
std::optional<KsArray> HidDevice::copyElements() const {
    const HidReportDescriptor* d = descriptor();
    if (!d) return std::nullopt;
    KsArray elements;
    for (const HidElementInfo& e : d->elements) elements.push_back(KsValue(HidElementDictionary(e)));
    return elements;
}

void HidDevice::readEvents(std::vector<HidEvent>& events) {
    const HidReportDescriptor* d = descriptor();
    std::vector<uint8_t> report;
    // A bounded batch: a device that reports without pause cannot keep the reader here for good.
    for (size_t n = 0; n < kReportsPerRead && readReport(report); ++n) {
        // Without a descriptor the reports are still taken and discarded, otherwise they would
        // keep the descriptor of the open device readable.
        if (!d) continue;
        std::vector<HidEvent> decoded = HidDecodeInputReport(*d, report.data(), report.size());
        // Taken after reading and decoding, so currentValue does not wait for device input.
        std::lock_guard<std::mutex> hold(valuesLock_);
        for (const HidEvent& e : decoded) {
            // Fields start at 0. Unchanged fields are no events, except for relative ones,
            // whose every value but 0 is a change.
            auto it = values_.try_emplace(e.cookie, 0).first;
            // Cookies count from 1 in the order of the elements, so cookie 1 is elements[0].
            const bool relative = d->elements[e.cookie - 1].isRelative;
            // A button reporting 0, 1, 1, 0 gives two events, 1 and 0. A relative axis reporting
            // 5, 5, 0 also gives two, both 5.
            if (it->second != e.value || (relative && e.value != 0)) events.push_back(e);
            it->second = e.value;
        }
    }
}

std::optional<int32_t> HidDevice::currentValue(uint32_t cookie) const {
    std::lock_guard<std::mutex> hold(valuesLock_);
    auto it = values_.find(cookie);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

// The next report is compared with 0 again, so a button still held counts as newly pressed.
void HidDevice::forgetValues() {
    std::lock_guard<std::mutex> hold(valuesLock_);
    values_.clear();
}

// Created under the lock, so two first callers get the same backend.
Ref<HidBackend> HidCopyBackend() {
    std::lock_guard<std::mutex> hold(backendLock());
    Ref<HidBackend>& backend = installedBackend();
    if (!backend) backend = HidCreateRawBackend();
    return backend;
}

// Affects later copies only; callers that already hold the earlier backend keep it.
void HidSetBackend(Ref<HidBackend> backend) {
    std::lock_guard<std::mutex> hold(backendLock());
    installedBackend() = std::move(backend);
}

Ref<HidBackend> HidCopyRemoteBackend() {
    std::lock_guard<std::mutex> hold(backendLock());
    Ref<HidBackend>& backend = installedRemoteBackend();
    if (!backend) backend = HidCreateRemoteBackend();
    return backend;
}

void HidSetRemoteBackend(Ref<HidBackend> backend) {
    std::lock_guard<std::mutex> hold(backendLock());
    installedRemoteBackend() = std::move(backend);
}

// Depth 0 becomes 1, because nextEvent would otherwise call pop_front on an empty queue.
HidQueue::HidQueue(Ref<HidDevice> device, size_t depth) : device_(std::move(device)), depth_(depth ? depth : 1) {}

// Applies to reports read from now on; events already filtered out do not come back.
void HidQueue::addElement(uint32_t cookie) {
    std::lock_guard<std::mutex> hold(lock_);
    cookies_.insert(cookie);
}

// Does not open the device, which must be done beforehand.
bool HidQueue::start() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!device_ || !device_->isOpen()) return false;
    started_ = true;
    return true;
}

// Waiting events are dropped so that a restart does not deliver old ones. The added elements
// remain.
void HidQueue::stop() {
    std::lock_guard<std::mutex> hold(lock_);
    started_ = false;
    events_.clear();
}

bool HidQueue::isStarted() const {
    std::lock_guard<std::mutex> hold(lock_);
    return started_;
}

// Reflects the device alone, not events already held in events_. One call to nextEvent may read
// many reports and return one event, so a reader should drain until it gets nothing before waiting
// on this again.
int HidQueue::fd() const {
    std::lock_guard<std::mutex> hold(lock_);
    return started_ && device_ ? device_->fd() : -1;
}

std::optional<HidEvent> HidQueue::nextEvent() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!started_ || !device_) return std::nullopt;
    std::vector<HidEvent> read;
    device_->readEvents(read);
    for (const HidEvent& e : read) {
        if (!cookies_.count(e.cookie)) continue;
        // With depth 2, events A, B and C leave B and C.
        if (events_.size() == depth_) events_.pop_front();  // a full queue keeps the latest
        events_.push_back(e);
    }
    if (events_.empty()) return std::nullopt;
    HidEvent e = events_.front();
    events_.pop_front();
    return e;
}
