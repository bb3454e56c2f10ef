/*
 * Feeds a profile view with performance counters polled from an image manager, and implements the
 * sampling helper that ties a client's timer registration to a weakly held manager. Each timer
 * call locks the manager, fetches the record for the chosen screen and purgeable setting, and
 * passes it through _addRecord to the base class as one sample. If the manager is gone, the helper
 * unregisters the client and the view clears itself.
 */
#include "editor/VXImageManagerProfileView.h"

#include <cstring>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "image/VXImageManager.h"

KS_DEFINE_CLASS(VXImageManagerProfileView, VXProfileView, ksFactory<VXImageManagerProfileView>())

VXImageManagerProfileView::VXImageManagerProfileView(DyRect frame) : VXProfileView(frame) {
    // Must come before the naming loop, which is bounded by sampleSize(); the public setSampleSize
    // throws in this class.
    _setSampleSize(kChannelCount);
    setUnits(10);
    // Channels 21 to 24 reuse the colors of 5, 9, 6 and 10; channels not listed get no color here.
    const struct {
        uint64_t channel;
        KsRGBA color;
    } colors[] = {
        {1, {0, 1, 0, 1}},           {2, {0, 0.5, 0, 1}},    {5, {1, 0, 0, 1}},           {6, {0.5, 0, 0, 1}},
        {9, {0, 0, 1, 1}},           {10, {0, 0, 0.5, 1}},   {12, {1, 1, 0, 1}},          {13, {1, 0.5, 0, 1}},
        {15, {1, 0, 1, 1}},          {16, {0.5, 0, 0.5, 1}}, {18, {0.25, 0.25, 0.25, 1}}, {19, {0.5, 0.5, 0.5, 1}},
        {20, {0.75, 0.75, 0.75, 1}}, {21, {1, 0, 0, 1}},     {22, {0, 0, 1, 1}},          {23, {0.5, 0, 0, 1}},
        {24, {0, 0, 0.5, 1}},
    };
    for (const auto& c : colors) setColor(c.color, c.channel);
    std::optional<KsValue> counters = propertyListResource("VXImageManagerPerformanceCounters");
    const KsDictionary* d = counters ? counters->getIfDictionary() : nullptr;
    std::vector<std::optional<std::string>> list = stringsOf(d ? d->find("PerformanceCounters") : nullptr);
    // A missing or short list simply leaves the remaining channels without a name from here.
    for (uint64_t i = 0; i < sampleSize() && i < list.size(); ++i) setName(list[i], i);
}

VXImageManagerProfileView::~VXImageManagerProfileView() = default;

// The channel count is fixed by the record layout, so callers can't change it.
void VXImageManagerProfileView::setSampleSize(uint64_t) {
    GFThrowException(this, "setSampleSize:", KsInternalInconsistencyException, "Function not implemented");
}

// Samples enter through _addRecord, which calls _addSample instead.
void VXImageManagerProfileView::addSample(const double*) {
    GFThrowException(this, "addSample:", KsInternalInconsistencyException, "Function not implemented");
}

bool VXImageManagerSampling::setManager(KsObject* client, VXTimerSelector selector, VXImageManager* manager) {
    // Comparing the manager alone isn't enough: after it is destroyed, lock() yields null, and a
    // call with null must still get through to remove the timer while sampling_ is true.
    if (manager == manager_.lock().get() && (manager != nullptr) == sampling_) return false;
    manager_ = WeakRef<VXImageManager>(manager);
    // sampling_ mirrors the registration, so replacing one live manager with another keeps the
    // existing timer client and doesn't add a second.
    if (manager && !sampling_) {
        VXSharedTimers::sharedTimers()->addClient(client, selector, 30);
        sampling_ = true;
    } else if (!manager && sampling_) {
        sampling_ = false;
        VXSharedTimers::sharedTimers()->removeClient(client, selector);
    }
    return true;
}

Ref<VXImageManager> VXImageManagerSampling::managerForUpdate(KsObject* client, VXTimerSelector selector) {
    Ref<VXImageManager> manager = manager_.lock();
    if (!manager && sampling_) {
        // Keeps the client, which is still running its update, alive through the removal even if
        // that drops another reference to it.
        Ref<KsObject> keep(client);
        setManager(client, selector, nullptr);
    }
    return manager;
}

void VXImageManagerProfileView::setImageManager(VXImageManager* manager) {
    if (!sampling_.setManager(this, static_cast<VXTimerSelector>(&VXImageManagerProfileView::_updateProfile), manager))
        return;
    // Reached only on a real change, so samples of two managers don't mix.
    clearAllSamples();
}

void VXImageManagerProfileView::setVirtualScreen(uint64_t screen) {
    if (screen == virtualScreen_) return;
    virtualScreen_ = screen;
    // Samples at once with the new setting; samples already taken are not cleared.
    _updateProfile();
}

void VXImageManagerProfileView::setShowPurgeable(bool on) {
    if (on == purgeable_) return;
    purgeable_ = on;
    _updateProfile();
}

void VXImageManagerProfileView::_updateProfile() {
    Ref<VXImageManager> manager =
        sampling_.managerForUpdate(this, static_cast<VXTimerSelector>(&VXImageManagerProfileView::_updateProfile));
    if (!manager) return clearAllSamples();
    std::optional<KsBytes> record = manager->performanceCountersForVirtualScreen(virtualScreen_, purgeable_);
    if (record) _addRecord(*record);
}

void VXImageManagerProfileView::_addRecord(const KsBytes& record) {
    // The size must match exactly, since the copy below fills the whole array.
    if (record.size() != kChannelCount * sizeof(double)) {
        GFLog("Profile view: an image manager record of %i bytes is dropped", static_cast<int>(record.size()));
        return;
    }
    double v[kChannelCount];
    std::memcpy(v, record.data(), sizeof v);
    // Scales these channels down by 2^20, so 3145728 becomes 3. The indices require kChannelCount
    // to be at least 25.
    for (size_t i : {2, 6, 10, 13, 16, 21, 22, 23, 24}) v[i] /= 1048576.0;
    _addSample(v);
}
