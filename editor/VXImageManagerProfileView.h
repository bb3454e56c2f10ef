#pragma once
// A strip chart of the image manager's cache counters (25 channels, sizes in megabytes), sampled
// 30 times a second through the shared timers while the view has a manager. The manager is held
// weakly: once it is gone the view stops sampling.

#include "editor/VXProfileView.h"
#include "image/VXImageManager.h"
#include "platform/Ks/core/KsBytes.h"
#include "platform/Ks/core/KsWeakRef.h"

#include "render/VXSharedTimers.h"

// A view's weakly held image manager and its place among the shared timers' clients (30 calls a
// second while a manager is set). Once the manager is gone, the next call stops the sampling,
// which lets the timers release the view.
class VXImageManagerSampling {
public:
    Ref<VXImageManager> manager() const { return manager_.lock(); }
    bool isSampling() const { return sampling_; }
    // Answers whether anything changed.
    bool setManager(KsObject* client, VXTimerSelector selector, VXImageManager* manager);
    // The manager for this call, or null (and the sampling stopped) when it is gone.
    Ref<VXImageManager> managerForUpdate(KsObject* client, VXTimerSelector selector);

private:
    WeakRef<VXImageManager> manager_;
    bool sampling_ = false;
};

class VXImageManagerProfileView : public VXProfileView {
    KS_DECLARE_CLASS(VXImageManagerProfileView)
public:
    static constexpr uint64_t kChannelCount = 25;

    explicit VXImageManagerProfileView(DyRect frame = DyRect{});
    static Ref<VXImageManagerProfileView> make(DyRect frame) { return makeRef<VXImageManagerProfileView>(frame); }

    Ref<VXImageManager> imageManager() const { return sampling_.manager(); }
    // Samples while a manager is set; null stops (the shared timers let the view go).
    void setImageManager(VXImageManager* manager);
    uint64_t virtualScreen() const { return virtualScreen_; }
    void setVirtualScreen(uint64_t screen);
    bool purgeable() const { return purgeable_; }
    void setShowPurgeable(bool on);

    // The channels are fixed: both raise "Function not implemented".
    void setSampleSize(uint64_t size) override;
    void addSample(const double* values) override;

    void _updateProfile();
    // One counter record (25 doubles); another size is dropped with a log line.
    void _addRecord(const KsBytes& record);

protected:
    ~VXImageManagerProfileView() override;

private:
    VXImageManagerSampling sampling_;
    uint64_t virtualScreen_ = 0;
    bool purgeable_ = true;
};
