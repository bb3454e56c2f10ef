#pragma once
// The age histogram of one of the image manager's caches: the items counted per age bin, the
// maximum ages (all items and purgeable ones), the standard deviation of the ages and the ratio of
// successful queries, refreshed 30 times a second through the shared timers while the view has a
// manager. The manager is held weakly: once it is gone the view stops.

#include <array>
#include <vector>

#include "editor/VXAgeProfileView.h"
#include "editor/VXImageManagerProfileView.h"
#include "image/VXImageManager.h"
#include "platform/Ks/core/KsBytes.h"
#include "platform/Ks/core/KsWeakRef.h"

class VXImageManagerAgeProfileView : public VXAgeProfileView {
    KS_DECLARE_CLASS(VXImageManagerAgeProfileView)
public:
    static constexpr uint64_t kMaxBins = 500;

    explicit VXImageManagerAgeProfileView(DyRect frame = DyRect{});
    static Ref<VXImageManagerAgeProfileView> make(DyRect frame) { return makeRef<VXImageManagerAgeProfileView>(frame); }

    Ref<VXImageManager> imageManager() const { return sampling_.manager(); }
    void setImageManager(VXImageManager* manager);

    uint64_t nameCount() const override { return names_.size(); }
    // The empty string past the names.
    std::string nameForIndex(uint64_t index) const override;
    std::string selectedCache() const override { return nameForIndex(selectedIndex_); }
    // A name that is not a cache's changes nothing.
    void setSelectedCache(const std::string& name) override;
    uint64_t selectedIndex() const { return selectedIndex_; }

    void clearAllSamples();
    void _updateProfile();
    // One statistics record: eight words (the byte offset of the bins within the record, items
    // counted, bin count, bin width, maximum age, maximum purgeable age, deviation, success ratio)
    // and the bins. A record whose bins do not lie inside it is dropped with a log line.
    void _addStatistics(const KsBytes& record);

    uint64_t binCount() const { return binCount_; }
    double binValue(uint64_t index) const { return index < binCount_ ? buffer_[index] : 0; }

    bool isOpaque() const override { return true; }
    void drawRect(DyRect dirty) override;

protected:
    ~VXImageManagerAgeProfileView() override;

private:
    uint64_t binCount_ = 0;
    uint64_t statCount_ = 0;
    uint64_t selectedIndex_ = 0;
    std::vector<std::string> names_;
    std::array<double, kMaxBins> buffer_{};
    double maxAge_ = 0, maxAgePurgeable_ = 0, binSize_ = 0, stdDev_ = 0, querySuccess_ = 0;
    VXImageManagerSampling sampling_;
};
