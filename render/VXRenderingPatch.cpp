#include "render/VXRenderingPatch.h"

#include "runtime/VXContext.h"
#include "runtime/VXPatchRenderingInfo.h"

VX_REGISTER_PATCH_CLASS(VXRenderingPatch)

VXInteractionPatch::~VXInteractionPatch() = default;

VXRenderingPatch::VXRenderingPatch() = default;
VXRenderingPatch::~VXRenderingPatch() = default;

bool VXRenderingPatch::initWithIdentifier(const GFIdentifier& identifier) {
    _setFlags(kVXNodeFlagRenderingPatch);
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    _setFlags(kVXNodeFlagRenderingPatch);
    reserve(0);
    return true;
}

bool VXRenderingPatch::allowsScissors(VXContext*) { return false; }
bool VXRenderingPatch::automaticStateSet(VXContext*) { return false; }
Ref<VXTypeInstance> VXRenderingPatch::createDodForContext(VXContext*) { return VXDodCreateInfinite(); }

uint64_t VXRenderingPatch::currentIteration() const {
    VXContext* context = renderingContext();
    return parentPatch() && context ? context->iterationManager()->currentIndex : 0;
}

void VXRenderingPatch::reserve(uint64_t iteration) {
    if (iteration < dodNeedsUpdate_.size()) return;
    const size_t n = iteration + 1;
    dodNeedsUpdate_.resize(n, 1);
    dods_.resize(n);
    previousDods_.resize(n);
}

void VXRenderingPatch::_invalidateDod() { std::fill(dodNeedsUpdate_.begin(), dodNeedsUpdate_.end(), uint8_t(1)); }

bool VXRenderingPatch::_dodNeedsUpdate(uint64_t iteration) {
    reserve(iteration);
    return dodNeedsUpdate_[iteration] != 0;
}

void VXRenderingPatch::_setDodNeedsUpdate(uint64_t iteration) {
    reserve(iteration);
    dodNeedsUpdate_[iteration] = 1;
}

VXTypeInstance* VXRenderingPatch::dod() {
    const uint64_t i = currentIteration();
    reserve(i);
    if (dodNeedsUpdate_[i] || !dods_[i]) {
        dods_[i] = createDodForContext(renderingContext());
        dodNeedsUpdate_[i] = 0;
    }
    return dods_[i].get();
}

DyRect VXRenderingPatch::_dodBoundingRect() {
    VXTypeInstance* d = dod();
    return d ? VXDodGetBoundingRect(d) : DyRectInfinite();
}

DyRect VXRenderingPatch::_previousDodBoundingRect(uint64_t iteration) {
    reserve(iteration);
    VXTypeInstance* d = previousDods_[iteration].get();
    return d ? VXDodGetBoundingRect(d) : DyRectInfinite();
}

bool VXRenderingPatch::_renderAtTime(double time, const KsDictionary& arguments) {
    if (!VXPatch::_renderAtTime(time, arguments)) return false;
    const uint64_t i = currentIteration();
    reserve(i);
    previousDods_[i] = dods_[i];
    return true;
}
