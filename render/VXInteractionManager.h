#pragma once
// The interaction state of one interaction patch for one iteration of the rendering patch it
// drives: contacts with their positions and states, the translation, scale and rotation their
// motion produced, and the region of the rendering patch that positions are tested against.
// Setters only record a change; the derived values are computed on the first read after one.

#include <cstdint>
#include <vector>

#include "platform/Dy/DyPath.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "render/VXEventManager.h"
#include "runtime/VXType.h"

class VXPatch;
class VXRenderingPatch;

// Contact states as `setContact` takes them.
enum : int32_t {
    kVXContactStatePosition = 0,
    kVXContactStateMoved = 1,
    kVXContactStateHeld = 2,
    kVXContactStateEnded = 3,
    kVXContactStateIdle = 4,
    kVXContactStateActive = 5,
};

struct VXContactInfo {
    double x, y, prev_x, prev_y;
    int32_t state;
};

// One contact as read back: a copy of its record and its slot.
class VXContact : public KsObject {
    KS_DECLARE_CLASS(VXContact)
public:
    VXContact(const VXContactInfo& info, uint64_t index) : info_(info), index_(index) {}
    static Ref<VXContact> contactWithInfo(const VXContactInfo& info, uint64_t index) {
        return makeRef<VXContact>(info, index);
    }
    double x() const { return info_.x; }
    double y() const { return info_.y; }
    int32_t state() const { return info_.state; }
    uint64_t index() const { return index_; }
    std::string description() const override;

protected:
    ~VXContact() override;

private:
    VXContactInfo info_;
    uint64_t index_;
};

class VXInteractionManager : public KsObject, public VXEventManagerParent {
    KS_DECLARE_CLASS(VXInteractionManager)
public:
    static constexpr uint64_t kContactSlots = 64;
    // A coordinate of a contact without position.
    static constexpr double kNoPosition = -1000.0;

    VXInteractionManager();
    explicit VXInteractionManager(VXPatch* parent);
    static uint64_t maxActiveContacts() { return 1; }

    void reset();
    void setRenderingPatch(VXRenderingPatch* patch);
    // The patch bound last, while it exists.
    Ref<VXRenderingPatch> renderingPatch() const { return renderingPatch_.lock(); }
    double renderingDepth() const;
    bool hitTest(DyPoint point) const;
    VXPatch* eventManagerParentPatch() const override { return parent_; }
    VXTypeInstance* region() const { return roi_.get(); }

    // Raise "Incorrect touch index %i" for an index of 64 or more.
    void setContact(double x, double y, int32_t state, uint64_t index);
    void addDeltaContact(double dx, double dy, uint64_t index);
    void setContactOffset(double x, double y);
    void setScale(double sx, double sy, int32_t state);
    void setScaleOffset(double x, double y);
    void addDeltaScale(double d);
    void setRotation(double angle, int32_t state);
    void setRotationOffset(double angle);
    void addDeltaRotation(double d);
    void setExposeScale(bool on) { exposeScale_ = on; }
    void setAllowNonUniformScaling(bool on) { allowNonUniformScaling_ = on; }
    void setExposeRotation(bool on);

    DyPoint translation();
    double scaleX();
    double scaleY();
    double rotation();
    DyPoint origin();
    DyAffineTransform transform();
    // The slot's position; raises for an index of 64 or more.
    DyPoint contactForIndex(uint64_t index) const;
    const VXContactInfo& contactInfo(uint64_t index) const { return contacts_[index < kContactSlots ? index : 0]; }
    std::vector<Ref<VXContact>> activeContacts() const;
    uint64_t activeContactCount() const { return activeContactCount_; }
    uint64_t flags() const { return flags_; }
    bool translating() const { return flags_ & 2; }
    bool rotating() const { return flags_ & 4; }
    bool scaling() const { return flags_ & 8; }
    bool _selected() const { return flags_ & (1 | 4); }
    // A change waits for computation.
    bool _updated() const { return timestamp_ != previousTimestamp_; }
    bool updated() const { return updatedField_; }
    bool exposeScale() const { return exposeScale_; }
    bool exposeRotation() const { return exposeRotation_; }
    bool allowNonUniformScaling() const { return allowNonUniformScaling_; }

protected:
    ~VXInteractionManager() override;

private:
    void computeIfNeeded();
    void _computeAffineTransform();

    VXContactInfo contacts_[kContactSlots];
    double rotation_ = 0, rotationOffset_ = 0;
    double scaleX_ = 1, scaleOffsetX_ = 0, scaleY_ = 1, scaleOffsetY_ = 0;
    DyPoint translation_{0, 0}, translationOffset_{0, 0}, origin_{0, 0};
    uint64_t activeContactCount_ = 0;
    uint64_t maxActiveContacts_ = 1;
    uint64_t flags_ = 0;
    uint64_t timestamp_ = 0, previousTimestamp_ = 0;
    bool updatedField_ = false;
    bool exposeScale_ = false, exposeRotation_ = false, allowNonUniformScaling_ = false;
    Ref<VXTypeInstance> roi_;
    DyAffineTransform transform_{1, 0, 0, 1, 0, 0};
    // Weak: the rendering patch holds its interaction patch, which holds this manager.
    WeakRef<VXRenderingPatch> renderingPatch_;
    VXPatch* parent_ = nullptr;
};

// The rendering depth of a rendering patch (lower for patches rendered later), 0 for null.
double VXRenderingDepthOfPatch(const VXRenderingPatch* patch);
