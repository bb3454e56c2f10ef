/*
 * Simulates HID devices in memory, with a non-blocking pipe in place of each kernel descriptor.
 * sendReport queues a report and writes a byte to the device's pipe, which makes fd() readable for
 * a polling caller; readReport then takes reports off the queue one at a time. The backend has a
 * pipe of its own, written on each addition and removal, which readChanges empties into a single
 * flag. The bytes carry no data: they only signal that there is something to look at.
 */
#include "platform/Hid/HidFakeBackend.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

KS_DEFINE_CLASS(HidFakeDevice, HidDevice, nullptr)
KS_DEFINE_CLASS(HidFakeBackend, HidBackend, nullptr)

namespace {

void makePipe(int fds[2]) {
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

void closePipe(int fds[2]) {
    for (int k = 0; k < 2; ++k)
        if (fds[k] >= 0) ::close(fds[k]);
    fds[0] = fds[1] = -1;
}

void drain(int fd) {
    char buffer[256];
    // The pipe is non-blocking, so an empty one ends the loop with an error instead of waiting.
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

void poke(int fd) {
    const char byte = 1;
    // A full pipe is readable already.
    [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
}

}  // namespace

HidFakeDevice::HidFakeDevice(KsDictionary properties, std::vector<uint8_t> descriptor)
    : properties_(std::move(properties)), parsed_(HidParseReportDescriptor(descriptor.data(), descriptor.size())) {
    if (parsed_) {
        // A value given by the caller wins; the descriptor only fills a gap.
        if (!properties_.contains("PrimaryUsagePage"))
            properties_.set("PrimaryUsagePage", KsValue(int64_t(parsed_->primaryUsagePage)));
        if (!properties_.contains("PrimaryUsage"))
            properties_.set("PrimaryUsage", KsValue(int64_t(parsed_->primaryUsage)));
    }
    makePipe(pipe_);
}

HidFakeDevice::~HidFakeDevice() { closePipe(pipe_); }

KsDictionary HidFakeDevice::properties() const { return properties_; }

bool HidFakeDevice::open(bool seize, std::string* error) {
    std::lock_guard<std::mutex> hold(lock_);
    if (gone_) {
        if (error) *error = "the device is gone";
        return false;
    }
    open_ = true;
    seized_ = seize;
    return true;
}

void HidFakeDevice::close() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        open_ = false;
        seized_ = false;
        reports_.clear();
        // Queue and pipe are emptied under one lock, so a later open does not wake for reports
        // that were dropped here.
        drain(pipe_[0]);
    }
    forgetValues();
}

bool HidFakeDevice::isOpen() const {
    std::lock_guard<std::mutex> hold(lock_);
    return open_;
}

int HidFakeDevice::fd() const {
    std::lock_guard<std::mutex> hold(lock_);
    return open_ ? pipe_[0] : -1;
}

bool HidFakeDevice::isSeized() const {
    std::lock_guard<std::mutex> hold(lock_);
    return seized_;
}

bool HidFakeDevice::isGone() const {
    std::lock_guard<std::mutex> hold(lock_);
    return gone_;
}

void HidFakeDevice::setGone() {
    std::lock_guard<std::mutex> hold(lock_);
    gone_ = true;
}

void HidFakeDevice::sendReport(std::vector<uint8_t> report) {
    std::lock_guard<std::mutex> hold(lock_);
    // Queued under the same lock that close() takes, so no report can slip in after the queue was
    // cleared.
    if (!open_ || gone_) return;
    reports_.push_back(std::move(report));
    poke(pipe_[1]);
}

bool HidFakeDevice::readReport(std::vector<uint8_t>& report) {
    std::lock_guard<std::mutex> hold(lock_);
    if (reports_.empty()) {
        // The pipe is drained only once the queue is empty, so it stays readable while reports are
        // left. A caller that stops early is woken again.
        drain(pipe_[0]);
        return false;
    }
    report = std::move(reports_.front());
    reports_.pop_front();
    return true;
}

HidFakeBackend::HidFakeBackend() { makePipe(pipe_); }

HidFakeBackend::~HidFakeBackend() { closePipe(pipe_); }

void HidFakeBackend::signal() { poke(pipe_[1]); }

Ref<HidFakeDevice> HidFakeBackend::addDevice(KsDictionary properties, std::vector<uint8_t> descriptor) {
    Ref<HidFakeDevice> device = makeRef<HidFakeDevice>(std::move(properties), std::move(descriptor));
    {
        std::lock_guard<std::mutex> hold(lock_);
        devices_.push_back(device);
    }
    signal();
    return device;
}

void HidFakeBackend::removeDevice(HidFakeDevice* device) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.get() == device; });
        if (it == devices_.end()) return;
        devices_.erase(it);
    }
    // Marked gone before closing: an open() that comes between the two calls fails instead of
    // leaving a removed device open.
    device->setGone();
    device->close();
    signal();
}

std::vector<Ref<HidDevice>> HidFakeBackend::copyDevices() {
    std::lock_guard<std::mutex> hold(lock_);
    return {devices_.begin(), devices_.end()};
}

bool HidFakeBackend::readChanges() {
    // Several additions and removals since the last call give one true; the caller finds out what
    // changed from copyDevices().
    char buffer[64];
    bool changed = false;
    while (::read(pipe_[0], buffer, sizeof buffer) > 0) changed = true;
    return changed;
}
