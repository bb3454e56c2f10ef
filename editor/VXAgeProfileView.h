#pragma once
// The base of views that chart one of several named caches: the cache names and the selected one.
// The base knows no caches and raises "Function not implemented".

#include <cstdint>
#include <string>

#include "platform/KsApp/KsView.h"

class VXAgeProfileView : public KsView {
    KS_DECLARE_CLASS(VXAgeProfileView)
public:
    explicit VXAgeProfileView(DyRect frame = DyRect{}) : KsView(frame) {}
    virtual uint64_t nameCount() const;
    virtual std::string nameForIndex(uint64_t index) const;
    virtual std::string selectedCache() const;
    virtual void setSelectedCache(const std::string& name);

protected:
    ~VXAgeProfileView() override;
};
