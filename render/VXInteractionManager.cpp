/*
 * Follows a fixed set of contact slots and turns their motion into a translation, scale, rotation
 * and affine step for a rendering patch. Changes to contacts, offsets or the region advance
 * timestamp_; the getters for the results call computeIfNeeded, which runs _computeAffineTransform
 * when that differs from previousTimestamp_. A computation weighs the contacts, finds their common
 * origin and displacement, derives turn and scale from them, and then moves each placed contact's
 * previous position up to its current one, so the next step starts there. VXInteractionLink, also
 * here, tells an interaction patch which rendering patch it serves.
 */
#include "render/VXInteractionManager.h"

#include <atomic>

#include <cmath>
#include <optional>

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
// Negative means the level has not been read yet; 0 and above is the cached level.
std::atomic<int64_t> gInteractionDebuggingLevel{-1};
}

int64_t VXInteractionDebuggingLevel() {
    int64_t level = gInteractionDebuggingLevel.load(std::memory_order_acquire);
    if (level >= 0) return level;
    GFNodeManager::lock();
    // Read again under the lock, since another thread may have stored the level between the first
    // load and the lock.
    level = gInteractionDebuggingLevel.load(std::memory_order_acquire);
    if (level < 0) {
        level = KsUserDefaults::standard().integerForKey("VXInteractionDebuggingLevel");
        if (level >= 1) GFLog("<<< VXInteraction debugging level set to %i >>>", static_cast<int>(level));
        // A negative setting is stored as 0, because a negative value would count as unread and be
        // looked up on every call.
        if (level < 0) level = 0;
        gInteractionDebuggingLevel.store(level, std::memory_order_release);
    }
    GFNodeManager::unlock();
    return level;
}

namespace detail {
void interactionDebugMessage(const std::string& message) { SysLog(SysLogLevel::Debug, KsFormat("*** %@", message)); }
// The next call for the level reads the user defaults again.
void resetInteractionDebuggingLevel() { gInteractionDebuggingLevel.store(-1, std::memory_order_release); }
}  // namespace detail

VXContact::~VXContact() = default;

std::string VXContact::description() const {
    return KsFormat("<%@ = %p | x = %f | y = %f | state = %i | index = %i>", className(),
                    static_cast<const void*>(this), info_.x, info_.y, int64_t(info_.state), index_);
}

namespace {

// Marks a coordinate with no position. It is tested with ==, so it has to be assigned exactly and
// not reached by arithmetic.
constexpr double kNone = VXInteractionManager::kNoPosition;

double length(double x, double y) { return std::sqrt(x * x + y * y); }
// Zero counts as positive, so clampMagnitude gives 0.0001 for 0 and never returns 0.
double signOf(double v) { return v < 0 ? -1 : 1; }
// Keeps the sign and raises the size to at least 0.0001: -0.00002 becomes -0.0001. A scale
// multiplied by the result therefore cannot be wiped out by a zero factor.
double clampMagnitude(double v) { return signOf(v) * std::max(std::fabs(v), 0.0001); }

// Whether the patch and every macro around it are enabled.
bool enabledWithParents(const VXPatch* patch) {
    for (const VXPatch* p = patch; p; p = p->parentPatch())
        if (!p->_enabled()) return false;
    return true;
}

// An index beyond the slots raises; one within the slots but at or above maxActiveContacts_ passes
// here and is quietly ignored by the setters.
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

// Contacts, accumulated values and flags go back to their start. The region, the rendering patch
// and the timestamps stay, so this call does not itself ask for a new computation.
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
    // Regions are equal by identity or by isEqual, two missing ones included. An equal region
    // keeps the old object and does not advance timestamp_, so handing over the same patch every
    // frame costs no recomputation.
    const bool same = region.get() == roi_.get() || (region && roi_ && region->isEqual(roi_.get()));
    if (same) return;
    roi_ = std::move(region);
    ++timestamp_;
}

double VXInteractionManager::renderingDepth() const { return VXRenderingDepthOfPatch(renderingPatch_.lock().get()); }

bool VXInteractionManager::hitTest(DyPoint point) const {
    // A disabled patch or a disabled macro around it cannot be hit. If the weakly held patch is
    // gone or was never set, the region alone decides.
    if (Ref<VXRenderingPatch> patch = renderingPatch_.lock(); patch && !enabledWithParents(patch.get())) return false;
    if (!roi_) return false;
    return VXDodContainsPoint(roi_.get(), point.x, point.y);
}

// The Position state moves a contact and leaves its state as it was; other states are stored. The
// flags follow the number of active contacts. Starting idle, a first active contact gives 2, a
// second adds 4 and 8 for 14, ending one clears those again for 2, ending the last gives 16, and
// going idle gives 0.
void VXInteractionManager::setContact(double x, double y, int32_t state, uint64_t index) {
    checkIndex(this, "setContactX:Y:state:forIndex:", index);
    if (index >= maxActiveContacts_) return;
    VXContactInfo& c = contacts_[index];
    if (state != kVXContactStatePosition) {
        const int32_t before = c.state;
        c.state = state;
        // Acting on changes alone keeps a repeated Active or Ended report from being counted
        // twice.
        if (before != state) switch (state) {
                case kVXContactStateHeld: flags_ |= 16; break;
                case kVXContactStateEnded:
                    // Tested before the decrement, so the count does not drop below zero when a
                    // contact ends without having been counted.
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
        // Forgetting both positions keeps the next touch in this slot from being measured against
        // the place where the last one ended.
        c.x = c.y = c.prev_x = c.prev_y = kNone;
    } else {
        if (state != kVXContactStatePosition) {
            // A newly placed contact starts with its previous position equal to its current one,
            // so its first step has no displacement.
            if (c.prev_x == kNone) c.prev_x = x;
            if (c.prev_y == kNone) c.prev_y = y;
        }
        // The previous position is left where the last computation put it, so several moves
        // between two reads add up to one step.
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
        // The position before the delta becomes the start of the step, which makes the delta
        // itself the displacement.
        c.prev_x = c.x;
        c.prev_y = c.y;
        c.x += dx;
        c.y += dy;
    }
    ++timestamp_;
}

void VXInteractionManager::setContactOffset(double x, double y) {
    if (x == translationOffset_.x && y == translationOffset_.y) return;
    // The offset is absolute, but only its change is applied: going from 10 to 15 adds 5 to
    // translation_, and motion accumulated from contacts is kept.
    translation_.x += x - translationOffset_.x;
    translation_.y += y - translationOffset_.y;
    translationOffset_ = {x, y};
    ++timestamp_;
}

void VXInteractionManager::setScale(double sx, double sy, int32_t state) {
    if (state == kVXContactStateEnded) {
        // Ending clears bit 8, which setContact also sets and clears with the number of contacts,
        // and leaves the scale as it is.
        flags_ &= ~uint64_t(8);
    } else if (state == kVXContactStateActive) {
        flags_ |= 8;
        scaleX_ += sx;
        scaleY_ += sy;
    }
    ++timestamp_;
}

void VXInteractionManager::setScaleOffset(double x, double y) {
    // The axes are handled apart, each adding only the change of its offset, so an unchanged axis
    // keeps its scale.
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
        // Bit 4 is shared with setContact in the same way as the scale bit; the rotation reached
        // so far stays.
        flags_ &= ~uint64_t(4);
    } else if (state == kVXContactStateActive) {
        flags_ |= 4;
        rotation_ += angle;
    }
    ++timestamp_;
}

void VXInteractionManager::setRotationOffset(double angle) {
    if (angle == rotationOffset_) return;
    // As with the other offsets, the difference is added: from 0.2 to 0.5 adds 0.3 to the
    // accumulated rotation.
    rotation_ += angle - rotationOffset_;
    rotationOffset_ = angle;
    ++timestamp_;
}

void VXInteractionManager::addDeltaRotation(double d) { setRotation(rotation_ + d, kVXContactStateActive); }

void VXInteractionManager::setExposeRotation(bool on) {
    if (on == exposeRotation_) return;
    exposeRotation_ = on;
    // Switching in either direction drops the accumulated rotation; rotationOffset_ is kept, so a
    // later offset is still applied as a difference from it.
    rotation_ = 0;
}

void VXInteractionManager::computeIfNeeded() {
    // A computation uses up the step by moving the previous positions. Running it again without a
    // change would find no displacement and replace transform_ with a step that does not move, so
    // getters read in a row must share one run.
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
    // Reads the slot directly without computing; a slot with no position answers kNoPosition for
    // both coordinates.
    checkIndex(this, "contactForIndex:", index);
    return DyPoint{contacts_[index].x, contacts_[index].y};
}

std::vector<Ref<VXContact>> VXInteractionManager::activeContacts() const {
    std::vector<Ref<VXContact>> result;
    // The range test relies on the numeric order of the state constants, so a state inserted
    // between Position and Held would count as active here.
    for (uint64_t i = 0; i < kContactSlots; ++i)
        if (contacts_[i].state >= kVXContactStatePosition && contacts_[i].state <= kVXContactStateHeld)
            result.push_back(VXContact::contactWithInfo(contacts_[i], i));
    return result;
}

namespace {

// The weights of the contacts that take part in a step (slow contacts weigh more), and their sum.
double contactWeights(const VXContactInfo* contacts, double* weights) {
    // `weights` must arrive zeroed: skipped contacts are not written, and the later helpers take a
    // weight of 0 to mean that a contact does not take part. Written weights are positive, so a
    // sum of 0 means that no contact does.
    double W = 0;
    for (uint64_t i = 0; i < VXInteractionManager::kContactSlots; ++i) {
        const VXContactInfo& c = contacts[i];
        if (c.state == kVXContactStateHeld || c.state == kVXContactStateIdle || c.prev_x == kNone || c.prev_y == kNone)
            continue;
        const double d = length(c.x - c.prev_x, c.y - c.prev_y);
        // A contact that moved 4 weighs 0.25 and one that moved 0.5 weighs 2. At 0.001 or less the
        // weight is held at 1000, which also avoids dividing by zero.
        weights[i] = d > 0.001 ? 1 / d : 1000.0;
        W += weights[i];
    }
    return W;
}

// The weighted centre of the contacts and their weighted displacement.
void originAndDisplacement(const VXContactInfo* contacts, const double* weights, double W, DyPoint* origin,
                           DyPoint* D) {
    // Divides by W, so the caller must have ruled out 0. With one contact moved from 0 to 4
    // (weight 0.25) and one resting at 10 (weight 1000), the origin is 10001 / 1000.25, about
    // 9.998, and the displacement about 0.001: the resting contact acts as the pivot. For a single
    // contact the weight cancels out, leaving its own position and displacement.
    DyPoint o{0, 0}, d{0, 0};
    for (uint64_t i = 0; i < VXInteractionManager::kContactSlots; ++i) {
        if (weights[i] == 0) continue;
        const VXContactInfo& c = contacts[i];
        o.x += weights[i] * c.x;
        o.y += weights[i] * c.y;
        d.x += weights[i] * (c.x - c.prev_x);
        d.y += weights[i] * (c.y - c.prev_y);
    }
    *origin = {o.x / W, o.y / W};
    *D = {d.x / W, d.y / W};
}

// The mean turn of the contacts about `origin` in this step; none when no contact turns or two of
// them turn opposite ways.
std::optional<double> rotationStep(const VXContactInfo* contacts, const double* weights, DyPoint origin) {
    double sum = 0;
    int count = 0;
    for (uint64_t i = 0; i < VXInteractionManager::kContactSlots; ++i) {
        if (weights[i] == 0) continue;
        const VXContactInfo& c = contacts[i];
        const double ax = c.x - origin.x, ay = c.y - origin.y;
        const double bx = c.prev_x - origin.x, by = c.prev_y - origin.y;
        const double la = length(ax, ay), lb = length(bx, by);
        // Directions this close to the origin are too short to give an angle. A lone contact is
        // its own origin, so it never turns anything.
        if (!(la > 0.0001 && lb > 0.0001)) continue;
        // The cross product over both lengths is the sine of the turn. Rounding can push it
        // slightly past 1, where asin would give NaN, hence the clamp.
        const double angle = std::asin(std::clamp((bx * ay - by * ax) / (la * lb), -1.0, 1.0));
        // Angles of opposite sign have a negative product, and such contacts are not turning
        // together.
        if (sum != 0 && sum * angle < 0) return std::nullopt;
        sum += angle;
        ++count;
    }
    if (sum != 0 && count > 0) return sum / count;
    return std::nullopt;
}

// The sums of the scale ratios of this step over `count` contacts, in the frame of the object
// turned by `rotation`: of their distances from the origin, and along x and y.
struct ScaleRatios {
    double ratio = 0, xs = 0, ys = 0;
    int count = 0;
};

ScaleRatios scaleRatios(const VXContactInfo* contacts, const double* weights, DyPoint origin, DyPoint D,
                        double rotation) {
    ScaleRatios s;
    // Turning by the negative rotation brings the offsets back to the object's own axes, so that x
    // and y ratios are measured along its sides.
    const double cr = std::cos(-rotation), sr = std::sin(-rotation);
    const bool rotate = rotation != 0;
    for (uint64_t i = 0; i < VXInteractionManager::kContactSlots; ++i) {
        if (weights[i] == 0) continue;
        const VXContactInfo& c = contacts[i];
        double ax = c.x - origin.x, ay = c.y - origin.y;
        // The previous position is taken from the previous origin, so shared movement does not
        // look like scaling. Contacts at 0 and 10 that both move by 5 have offsets of equal length
        // before and after, and a ratio of 1.
        double bx = c.prev_x - (origin.x - D.x), by = c.prev_y - (origin.y - D.y);
        if (rotate) {
            const double rax = cr * ax - sr * ay, ray = sr * ax + cr * ay;
            const double rbx = cr * bx - sr * by, rby = sr * bx + cr * by;
            ax = rax, ay = ray, bx = rbx, by = rby;
        }
        const double la = length(ax, ay), lb = length(bx, by);
        if (!(la > 0.0001 && lb > 0.0001)) continue;
        // Contacts at -1 and 1 that move to -2 and 2 each add 2; the sum 4 over a count of 2 gives
        // a scale of 2.
        s.ratio += la / lb;
        // The divisor keeps its sign but is at least 0.0001 in size, so a contact that lay on the
        // other axis gives a finite ratio.
        s.xs += ax / (signOf(bx) * std::max(std::fabs(bx), 0.0001));
        s.ys += ay / (signOf(by) * std::max(std::fabs(by), 0.0001));
        ++s.count;
    }
    return s;
}

// A screen displacement as a displacement in the plane of the object (at depth 0) at `at`, through
// the projection of the matrices; unchanged where they do not project the plane.
DyPoint displacementInPlane(const VXGLMatrices& m, DyPoint at, DyPoint D) {
    VXMatrix mv, pr;
    std::copy(m.modelView, m.modelView + 16, mv.m);
    std::copy(m.projection, m.projection + 16, pr.m);
    const double vw = double(m.viewport[2] - m.viewport[0]), vh = double(m.viewport[3] - m.viewport[1]);
    // An empty viewport would mean dividing by zero below, and an identity model view needs no
    // conversion.
    if (vw == 0 || vh == 0 || VXMatrix_IsIdentity(&mv)) return D;
    const double z = 0;  // the base rendering patch lies in its plane at depth 0
    // Projects the point and two neighbours 0.0001 away along x and y. Their differences show how
    // the plane's axes appear on screen at that place; a failed projection leaves the displacement
    // as it is.
    double p[3][3];
    const double offsets[3][2] = {{0, 0}, {0.0001, 0}, {0, 0.0001}};
    for (int k = 0; k < 3; ++k)
        if (!VXMatrix_Project(&mv, &pr, m.viewport, at.x + offsets[k][0], at.y + offsets[k][1], z, &p[k][0], &p[k][1],
                              &p[k][2]))
            return D;
    // Window differences are scaled by 2 over the viewport size, which matches a displacement
    // measured in a range 2 wide.
    DyPoint e1{2 * (p[1][0] - p[0][0]) / vw, 2 * (p[1][1] - p[0][1]) / vh};
    DyPoint e2{2 * (p[2][0] - p[0][0]) / vw, 2 * (p[2][1] - p[0][1]) / vh};
    if (length(e1.x, e1.y) < 2e-06) e1 = {0, 0};
    if (length(e2.x, e2.y) < 2e-06) e2 = {0, 0};
    const bool z1 = e1.x == 0 && e1.y == 0, z2 = e2.x == 0 && e2.y == 0;
    const double det = e1.x * e2.y - e1.y * e2.x;
    // One axis is seen end on, so the displacement can follow only the other: its component along
    // that axis's screen direction is used.
    if (z1 && !z2) return {0, (D.x * e2.x + D.y * e2.y) / length(e2.x, e2.y)};
    if (z2 && !z1) return {(D.x * e1.x + D.y * e1.y) / length(e1.x, e1.y), 0};
    // Solves D as a sum of multiples of e1 and e2, then turns the multiples into plane units. If
    // 0.0001 along x shows as 5e-5 and D.x is 0.1 with the axes square to the screen, the multiple
    // is 2000 and the result 0.2.
    if (!z1 && std::fabs(det) > 1e-9 * length(e1.x, e1.y) * length(e2.x, e2.y))
        return {0.0001 * ((D.x * e2.y - D.y * e2.x) / det), 0.0001 * ((D.y * e1.x - D.x * e1.y) / det)};
    // Axes that project onto one line (whatever the object's size) keep the screen displacement.
    return D;
}

// The step transform p -> R(S(p - origin)) + origin + D, for a scale (sx, sy) and a turn by `angle`.
DyAffineTransform stepTransform(DyPoint origin, DyPoint D, double sx, double sy, double angle) {
    double a = sx, b = 0, c = 0, d = sy;
    if (angle != 0) {
        // The turn is multiplied onto the scale from the left, so points are scaled along the
        // unturned axes first.
        const double cs = std::cos(angle), sn = std::sin(angle);
        const double na = cs * a - sn * b, nb = sn * a + cs * b, nc = cs * c - sn * d, nd = sn * c + cs * d;
        a = na, b = nb, c = nc, d = nd;
    }
    // Chosen so that the origin lands on origin + D. With scale 2, origin x 10 and D.x 5, tx is 10
    // + 5 - 20 = -5, which takes 10 to 15 and 12 to 19.
    const double tx = origin.x + D.x - (a * origin.x + c * origin.y);
    const double ty = origin.y + D.y - (b * origin.x + d * origin.y);
    return DyAffineTransform{a, b, c, d, tx, ty};
}

}  // namespace

void VXInteractionManager::_computeAffineTransform() {
    double weights[kContactSlots] = {};
    const double W = contactWeights(contacts_, weights);
    // No contact takes part; scale, rotation and transform_ keep their last values.
    if (W == 0) {
        // Without motion the translation is the centre of the region; a region with no area (or
        // none at all) leaves it where it is.
        const DyRect r = roi_ ? VXDodGetBoundingRect(roi_.get()) : DyRectNull();
        if (!DyRectIsNull(r) && (DyRectIsInfinite(r) || !DyRectIsEmpty(r)))
            translation_ = {r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
    } else {
        DyPoint D;
        originAndDisplacement(contacts_, weights, W, &origin_, &D);
        double stepAngle = 0;
        if (exposeRotation_)
            if (std::optional<double> turn = rotationStep(contacts_, weights, origin_)) {
                stepAngle = *turn;
                // Added before the scale is measured, because scaleRatios works in the object's
                // frame including this turn.
                rotation_ += stepAngle;
            }
        bool scaleStep = false;
        double stepSX = 1, stepSY = 1;
        if (exposeScale_) {
            const ScaleRatios s = scaleRatios(contacts_, weights, origin_, D, rotation_);
            // The ratios summed are positive, so 0 means that no contact was counted; the test
            // also keeps the division by count valid.
            if (s.ratio != 0) {
                const double f = s.ratio / s.count;
                if (!allowNonUniformScaling_) {
                    scaleX_ *= f;
                    scaleY_ *= f;
                    stepSX = stepSY = f;
                    scaleStep = true;
                } else if (!(exposeRotation_ && std::fabs(f - 1) < 0.01 && std::fabs(stepAngle) > 0.005)) {
                    // A turn that barely scales stays a turn; otherwise the step scales and does
                    // not turn.
                    stepSX = s.xs / s.count;
                    stepSY = s.ys / s.count;
                    scaleX_ *= clampMagnitude(stepSX);
                    scaleY_ *= clampMagnitude(stepSY);
                    scaleStep = true;
                    if (exposeRotation_) {
                        // Takes back the turn added above, so rotation_ and the step transform
                        // agree that this step only scales. With f = 1.2 and a turn of 0.02 the
                        // turn is dropped; with f = 1.005 the turn stays and the scale is skipped.
                        rotation_ -= stepAngle;
                        stepAngle = 0;
                    }
                }
            }
        }
        // Converted only now, because scaleRatios needs the displacement in the same coordinates
        // as the contacts. Without a live patch on an OpenGL context it is used unconverted.
        if (D.x != 0 || D.y != 0) {
            Ref<VXRenderingPatch> patch = renderingPatch_.lock();
            if (auto* gl = patch ? dynamic_cast<VXOpenGLContext*>(patch->renderingContext()) : nullptr)
                D = displacementInPlane(gl->matrices(), translation_, D);
        }
        const bool scales = exposeScale_ && scaleStep;
        // transform_ holds this step alone, while the scale and rotation fields accumulate.
        // Passing translation_ through it lets a turn or scale about the contacts' origin shift
        // the translation as well.
        transform_ =
            stepTransform(origin_, D, scales ? stepSX : 1, scales ? stepSY : 1, exposeRotation_ ? stepAngle : 0);
        translation_ = DyPointApplyAffineTransform(translation_, transform_);
    }
    // Every placed contact starts its next step where it is.
    for (VXContactInfo& c : contacts_)
        if (c.x != kNone && c.y != kNone) {
            c.prev_x = c.x;
            c.prev_y = c.y;
        }
}

void VXInteractionLink::update(VXRenderingPatch* patch, VXInteractionPort* input, uint64_t iteration,
                               VXEventManager* events) {
    KsObject* object = input ? input->rawValue().getIfObject() : nullptr;
    // An object that is not an interaction patch counts as an empty input and falls through to the
    // release below.
    if (auto* target = dynamic_cast<VXInteractionPatch*>(object)) {
        target->setRenderingPatch(patch, iteration);
        if (object != saved_.get()) saved_ = Ref<KsObject>(object);
        return;
    }
    // With nothing saved there is no one to tell, so an input that stays empty does this work
    // once.
    if (!saved_) return;
    if (auto* previous = dynamic_cast<VXInteractionPatch*>(saved_.get()))
        previous->setRenderingPatch(nullptr, iteration);
    if (events) events->removePatch(dynamic_cast<VXPatch*>(saved_.get()));
    // Cleared last, since saved_ may hold the final reference to the patch that the two calls
    // above still use.
    saved_ = nullptr;
}
