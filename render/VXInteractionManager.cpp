#include "render/VXInteractionManager.h"

#include <atomic>

#include <cmath>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "graph/VXMath.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Sys/SysLog.h"
#include "render/VXInteractionLink.h"
#include "render/VXInteractionManagerPrivate.h"
#include "render/VXInteractionPort.h"
#include "render/VXOpenGLContext.h"
#include "render/VXRenderingPatch.h"
#include "runtime/VXDod.h"

KS_DEFINE_CLASS(VXContact, KsObject, nullptr)
KS_DEFINE_CLASS(VXInteractionManager, KsObject, ksFactory<VXInteractionManager>())

namespace {
std::atomic<int64_t> gInteractionDebuggingLevel{-1};
}

int64_t VXInteractionDebuggingLevel() {
    int64_t level = gInteractionDebuggingLevel.load(std::memory_order_acquire);
    if (level >= 0) return level;
    GFNodeManager::lock();
    level = gInteractionDebuggingLevel.load(std::memory_order_acquire);
    if (level < 0) {
        level = KsUserDefaults::standard().integerForKey("VXInteractionDebuggingLevel");
        if (level >= 1) GFLog("<<< VXInteraction debugging level set to %i >>>", static_cast<int>(level));
        if (level < 0) level = 0;
        gInteractionDebuggingLevel.store(level, std::memory_order_release);
    }
    GFNodeManager::unlock();
    return level;
}

namespace detail {
void interactionDebugMessage(const std::string& message) { SysLog(SysLogLevel::Debug, KsFormat("*** %@", message)); }
void resetInteractionDebuggingLevel() { gInteractionDebuggingLevel.store(-1, std::memory_order_release); }
}  // namespace detail

VXContact::~VXContact() = default;

std::string VXContact::description() const {
    return KsFormat("<%@ = %p | x = %f | y = %f | state = %i | index = %i>", className(),
                    static_cast<const void*>(this), info_.x, info_.y, int64_t(info_.state), index_);
}

namespace {

constexpr double kNone = VXInteractionManager::kNoPosition;

double length(double x, double y) { return std::sqrt(x * x + y * y); }
double signOf(double v) { return v < 0 ? -1 : 1; }
double clampMagnitude(double v) { return signOf(v) * std::max(std::fabs(v), 0.0001); }

// Whether the patch and every macro around it are enabled.
bool enabledWithParents(const VXPatch* patch) {
    for (const VXPatch* p = patch; p; p = p->parentPatch())
        if (!p->_enabled()) return false;
    return true;
}

void checkIndex(const VXInteractionManager* manager, const char* selector, uint64_t index) {
    if (index >= VXInteractionManager::kContactSlots)
        GFThrowException(manager, selector, KsGenericException, "Incorrect touch index %i", int64_t(index));
}

}  // namespace

double VXRenderingDepthOfPatch(const VXRenderingPatch* patch) { return patch ? patch->renderingDepth() : 0.0; }

VXInteractionManager::VXInteractionManager() {
    reset();
    maxActiveContacts_ = maxActiveContacts();
}

VXInteractionManager::VXInteractionManager(VXPatch* parent) : VXInteractionManager() { parent_ = parent; }
VXInteractionManager::~VXInteractionManager() = default;

void VXInteractionManager::reset() {
    for (VXContactInfo& c : contacts_) c = VXContactInfo{0, 0, kNone, kNone, kVXContactStateIdle};
    origin_ = {0, 0};
    scaleX_ = scaleY_ = 1;
    scaleOffsetX_ = scaleOffsetY_ = rotationOffset_ = rotation_ = 0;
    translationOffset_ = translation_ = {0, 0};
    transform_ = DyAffineTransform{};
    activeContactCount_ = 0;
    flags_ = 0;
}

void VXInteractionManager::setRenderingPatch(VXRenderingPatch* patch) {
    Ref<VXTypeInstance> region = patch ? Ref<VXTypeInstance>(patch->dod()) : Ref<VXTypeInstance>();
    if (patch != renderingPatch_.lock().get()) renderingPatch_ = WeakRef<VXRenderingPatch>(patch);
    const bool same = region.get() == roi_.get() || (region && roi_ && region->isEqual(roi_.get()));
    if (same) return;
    roi_ = std::move(region);
    ++timestamp_;
}

double VXInteractionManager::renderingDepth() const { return VXRenderingDepthOfPatch(renderingPatch_.lock().get()); }

bool VXInteractionManager::hitTest(DyPoint point) const {
    if (Ref<VXRenderingPatch> patch = renderingPatch_.lock(); patch && !enabledWithParents(patch.get())) return false;
    if (!roi_) return false;
    return VXDodContainsPoint(roi_.get(), point.x, point.y);
}

void VXInteractionManager::setContact(double x, double y, int32_t state, uint64_t index) {
    checkIndex(this, "setContactX:Y:state:forIndex:", index);
    if (index >= maxActiveContacts_) return;
    VXContactInfo& c = contacts_[index];
    if (state != kVXContactStatePosition) {
        const int32_t before = c.state;
        c.state = state;
        if (before != state) switch (state) {
                case kVXContactStateHeld: flags_ |= 16; break;
                case kVXContactStateEnded:
                    if (activeContactCount_ == 0) {
                        flags_ = 16;
                    } else if (--activeContactCount_ == 1) {
                        flags_ &= ~uint64_t(4 | 8);
                    } else if (activeContactCount_ == 0) {
                        flags_ = 16;
                    }
                    break;
                case kVXContactStateIdle:
                    if (activeContactCount_ == 0) flags_ = 0;
                    break;
                case kVXContactStateActive:
                    if (activeContactCount_++ == 0)
                        flags_ = 2;
                    else
                        flags_ |= 4 | 8;
                    break;
                default: break;
            }
    }
    if (c.state == kVXContactStateEnded || c.state == kVXContactStateIdle) {
        c.x = c.y = c.prev_x = c.prev_y = kNone;
    } else {
        if (state != kVXContactStatePosition) {
            if (c.prev_x == kNone) c.prev_x = x;
            if (c.prev_y == kNone) c.prev_y = y;
        }
        c.x = x;
        c.y = y;
    }
    VXInteractionDebug("%@: contact %i state %i at (%f, %f)", this, int64_t(index), int64_t(c.state), c.x, c.y);
    ++timestamp_;
}

void VXInteractionManager::addDeltaContact(double dx, double dy, uint64_t index) {
    checkIndex(this, "addDeltaContactX:Y:forIndex:", index);
    if (index < maxActiveContacts_) {
        VXContactInfo& c = contacts_[index];
        c.prev_x = c.x;
        c.prev_y = c.y;
        c.x += dx;
        c.y += dy;
    }
    ++timestamp_;
}

void VXInteractionManager::setContactOffset(double x, double y) {
    if (x == translationOffset_.x && y == translationOffset_.y) return;
    translation_.x += x - translationOffset_.x;
    translation_.y += y - translationOffset_.y;
    translationOffset_ = {x, y};
    ++timestamp_;
}

void VXInteractionManager::setScale(double sx, double sy, int32_t state) {
    if (state == kVXContactStateEnded) {
        flags_ &= ~uint64_t(8);
    } else if (state == kVXContactStateActive) {
        flags_ |= 8;
        scaleX_ += sx;
        scaleY_ += sy;
    }
    ++timestamp_;
}

void VXInteractionManager::setScaleOffset(double x, double y) {
    if (x != scaleOffsetX_) {
        scaleX_ += x - scaleOffsetX_;
        scaleOffsetX_ = x;
        ++timestamp_;
    }
    if (y != scaleOffsetY_) {
        scaleY_ += y - scaleOffsetY_;
        scaleOffsetY_ = y;
        ++timestamp_;
    }
}

void VXInteractionManager::addDeltaScale(double d) { setScale(scaleX_ + d, scaleY_ + d, kVXContactStateActive); }

void VXInteractionManager::setRotation(double angle, int32_t state) {
    if (state == kVXContactStateEnded) {
        flags_ &= ~uint64_t(4);
    } else if (state == kVXContactStateActive) {
        flags_ |= 4;
        rotation_ += angle;
    }
    ++timestamp_;
}

void VXInteractionManager::setRotationOffset(double angle) {
    if (angle == rotationOffset_) return;
    rotation_ += angle - rotationOffset_;
    rotationOffset_ = angle;
    ++timestamp_;
}

void VXInteractionManager::addDeltaRotation(double d) { setRotation(rotation_ + d, kVXContactStateActive); }

void VXInteractionManager::setExposeRotation(bool on) {
    if (on == exposeRotation_) return;
    exposeRotation_ = on;
    rotation_ = 0;
}

void VXInteractionManager::computeIfNeeded() {
    if (timestamp_ == previousTimestamp_) return;
    _computeAffineTransform();
    previousTimestamp_ = timestamp_;
}

DyPoint VXInteractionManager::translation() {
    computeIfNeeded();
    return translation_;
}
double VXInteractionManager::scaleX() {
    computeIfNeeded();
    return scaleX_;
}
double VXInteractionManager::scaleY() {
    computeIfNeeded();
    return scaleY_;
}
double VXInteractionManager::rotation() {
    computeIfNeeded();
    return rotation_;
}
DyPoint VXInteractionManager::origin() {
    computeIfNeeded();
    return origin_;
}
DyAffineTransform VXInteractionManager::transform() {
    computeIfNeeded();
    return transform_;
}

DyPoint VXInteractionManager::contactForIndex(uint64_t index) const {
    checkIndex(this, "contactForIndex:", index);
    return DyPoint{contacts_[index].x, contacts_[index].y};
}

std::vector<Ref<VXContact>> VXInteractionManager::activeContacts() const {
    std::vector<Ref<VXContact>> result;
    for (uint64_t i = 0; i < kContactSlots; ++i)
        if (contacts_[i].state >= kVXContactStatePosition && contacts_[i].state <= kVXContactStateHeld)
            result.push_back(VXContact::contactWithInfo(contacts_[i], i));
    return result;
}

void VXInteractionManager::_computeAffineTransform() {
    auto takesPart = [](const VXContactInfo& c) {
        return c.state != kVXContactStateHeld && c.state != kVXContactStateIdle && c.prev_x != kNone &&
               c.prev_y != kNone;
    };
    // 1. Weights: slow contacts weigh more.
    double weights[kContactSlots] = {};
    double W = 0;
    for (uint64_t i = 0; i < kContactSlots; ++i) {
        const VXContactInfo& c = contacts_[i];
        if (!takesPart(c)) continue;
        const double d = length(c.x - c.prev_x, c.y - c.prev_y);
        weights[i] = d > 0.001 ? 1 / d : 1000.0;
        W += weights[i];
    }
    if (W == 0) {
        // Without motion the translation is the centre of the region; a region with no area (or
        // none at all) leaves it where it is.
        const DyRect r = roi_ ? VXDodGetBoundingRect(roi_.get()) : DyRectNull();
        if (!DyRectIsNull(r) && (DyRectIsInfinite(r) || !DyRectIsEmpty(r)))
            translation_ = {r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
    } else {
        // 3. Origin and displacement.
        DyPoint o{0, 0}, D{0, 0};
        for (uint64_t i = 0; i < kContactSlots; ++i) {
            if (weights[i] == 0) continue;
            const VXContactInfo& c = contacts_[i];
            o.x += weights[i] * c.x;
            o.y += weights[i] * c.y;
            D.x += weights[i] * (c.x - c.prev_x);
            D.y += weights[i] * (c.y - c.prev_y);
        }
        origin_ = {o.x / W, o.y / W};
        D = {D.x / W, D.y / W};
        // 4. Rotation.
        double stepAngle = 0;
        if (exposeRotation_) {
            double sum = 0;
            int count = 0;
            bool disagree = false;
            for (uint64_t i = 0; i < kContactSlots && !disagree; ++i) {
                if (weights[i] == 0) continue;
                const VXContactInfo& c = contacts_[i];
                const double ax = c.x - origin_.x, ay = c.y - origin_.y;
                const double bx = c.prev_x - origin_.x, by = c.prev_y - origin_.y;
                const double la = length(ax, ay), lb = length(bx, by);
                if (!(la > 0.0001 && lb > 0.0001)) continue;
                const double angle = std::asin(std::clamp((bx * ay - by * ax) / (la * lb), -1.0, 1.0));
                if (sum != 0 && sum * angle < 0) {
                    disagree = true;
                    sum = 0;
                    break;
                }
                sum += angle;
                ++count;
            }
            if (sum != 0 && count > 0) {
                stepAngle = sum / count;
                rotation_ += stepAngle;
            }
        }
        // 5. Scale.
        bool scaleStep = false;
        double stepSX = 1, stepSY = 1;
        if (exposeScale_) {
            const double cr = std::cos(-rotation_), sr = std::sin(-rotation_);
            const bool rotate = rotation_ != 0;
            double ratio = 0, xs = 0, ys = 0;
            int count = 0;
            for (uint64_t i = 0; i < kContactSlots; ++i) {
                if (weights[i] == 0) continue;
                const VXContactInfo& c = contacts_[i];
                double ax = c.x - origin_.x, ay = c.y - origin_.y;
                double bx = c.prev_x - (origin_.x - D.x), by = c.prev_y - (origin_.y - D.y);
                if (rotate) {
                    const double rax = cr * ax - sr * ay, ray = sr * ax + cr * ay;
                    const double rbx = cr * bx - sr * by, rby = sr * bx + cr * by;
                    ax = rax, ay = ray, bx = rbx, by = rby;
                }
                const double la = length(ax, ay), lb = length(bx, by);
                if (!(la > 0.0001 && lb > 0.0001)) continue;
                ratio += la / lb;
                xs += ax / (signOf(bx) * std::max(std::fabs(bx), 0.0001));
                ys += ay / (signOf(by) * std::max(std::fabs(by), 0.0001));
                ++count;
            }
            if (ratio != 0) {
                const double f = ratio / count;
                if (!allowNonUniformScaling_) {
                    scaleX_ *= f;
                    scaleY_ *= f;
                    stepSX = stepSY = f;
                    scaleStep = true;
                } else if (!(exposeRotation_ && std::fabs(f - 1) < 0.01 && std::fabs(stepAngle) > 0.005)) {
                    stepSX = xs / count;
                    stepSY = ys / count;
                    scaleX_ *= clampMagnitude(stepSX);
                    scaleY_ *= clampMagnitude(stepSY);
                    scaleStep = true;
                    if (exposeRotation_) {
                        rotation_ -= stepAngle;
                        stepAngle = 0;
                    }
                }
            }
        }
        // 6. Displacement in the plane of the object.
        if (D.x != 0 || D.y != 0) {
            Ref<VXRenderingPatch> patch = renderingPatch_.lock();
            auto* gl = patch ? dynamic_cast<VXOpenGLContext*>(patch->renderingContext()) : nullptr;
            if (gl) {
                const VXGLMatrices& m = gl->matrices();
                VXMatrix mv, pr;
                std::copy(m.modelView, m.modelView + 16, mv.m);
                std::copy(m.projection, m.projection + 16, pr.m);
                const double vw = double(m.viewport[2] - m.viewport[0]), vh = double(m.viewport[3] - m.viewport[1]);
                if (vw != 0 && vh != 0 && !VXMatrix_IsIdentity(&mv)) {
                    const double z = 0;  // the base rendering patch lies in its plane at depth 0
                    double p[3][3];
                    const double offsets[3][2] = {{0, 0}, {0.0001, 0}, {0, 0.0001}};
                    bool ok = true;
                    for (int k = 0; k < 3 && ok; ++k)
                        ok = VXMatrix_Project(&mv, &pr, m.viewport, translation_.x + offsets[k][0],
                                              translation_.y + offsets[k][1], z, &p[k][0], &p[k][1], &p[k][2]);
                    if (ok) {
                        DyPoint e1{2 * (p[1][0] - p[0][0]) / vw, 2 * (p[1][1] - p[0][1]) / vh};
                        DyPoint e2{2 * (p[2][0] - p[0][0]) / vw, 2 * (p[2][1] - p[0][1]) / vh};
                        if (length(e1.x, e1.y) < 2e-06) e1 = {0, 0};
                        if (length(e2.x, e2.y) < 2e-06) e2 = {0, 0};
                        const bool z1 = e1.x == 0 && e1.y == 0, z2 = e2.x == 0 && e2.y == 0;
                        const double det = e1.x * e2.y - e1.y * e2.x;
                        if (z1 && !z2) {
                            D = {0, (D.x * e2.x + D.y * e2.y) / length(e2.x, e2.y)};
                        } else if (z2 && !z1) {
                            D = {(D.x * e1.x + D.y * e1.y) / length(e1.x, e1.y), 0};
                        } else if (!z1 && std::fabs(det) > 1e-9 * length(e1.x, e1.y) * length(e2.x, e2.y)) {
                            // Axes that project onto one line (whatever the object's size) keep the
                            // screen displacement.
                            D = {0.0001 * ((D.x * e2.y - D.y * e2.x) / det),
                                 0.0001 * ((D.y * e1.x - D.x * e1.y) / det)};
                        }
                    }
                }
            }
        }
        // 7. Step transform: p -> R(S(p - origin)) + origin + D.
        double a = 1, b = 0, c = 0, d = 1;
        if (exposeScale_ && scaleStep) {
            a = stepSX;
            d = stepSY;
        }
        if (exposeRotation_ && stepAngle != 0) {
            const double cs = std::cos(stepAngle), sn = std::sin(stepAngle);
            const double na = cs * a - sn * b, nb = sn * a + cs * b, nc = cs * c - sn * d, nd = sn * c + cs * d;
            a = na, b = nb, c = nc, d = nd;
        }
        const double tx = origin_.x + D.x - (a * origin_.x + c * origin_.y);
        const double ty = origin_.y + D.y - (b * origin_.x + d * origin_.y);
        transform_ = DyAffineTransform{a, b, c, d, tx, ty};
        translation_ = DyPointApplyAffineTransform(translation_, transform_);
    }
    // 8. Every placed contact starts its next step where it is.
    for (VXContactInfo& c : contacts_)
        if (c.x != kNone && c.y != kNone) {
            c.prev_x = c.x;
            c.prev_y = c.y;
        }
}

void VXInteractionLink::update(VXRenderingPatch* patch, VXInteractionPort* input, uint64_t iteration,
                               VXEventManager* events) {
    KsObject* object = input ? input->rawValue().getIfObject() : nullptr;
    if (auto* target = dynamic_cast<VXInteractionPatch*>(object)) {
        target->setRenderingPatch(patch, iteration);
        if (object != saved_.get()) saved_ = Ref<KsObject>(object);
        return;
    }
    if (!saved_) return;
    if (auto* previous = dynamic_cast<VXInteractionPatch*>(saved_.get()))
        previous->setRenderingPatch(nullptr, iteration);
    if (events) events->removePatch(dynamic_cast<VXPatch*>(saved_.get()));
    saved_ = nullptr;
}
