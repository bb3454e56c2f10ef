/*
 * Reports the size, pixel size, aspect ratio and resolution of a graphics context, for its clean
 * aperture or its full frame. The choice is one flag, saved with the patch's state. Changes of the
 * context's frame or bounds arrive as messages and request a new execution, which reads the
 * context afresh and sets all outputs together.
 */
#include "patches/services/VXScreenInfo.h"

#include "render/VXGraphicsContext.h"

VX_REGISTER_PATCH_CLASS(VXScreenInfo)

bool VXScreenInfo::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    _cleanAperture = true;
    return true;
}

void VXScreenInfo::setUseCleanAperture(bool clean) {
    if (clean == _cleanAperture) return;
    _cleanAperture = clean;
    stateUpdated();
}

std::optional<KsDictionary> VXScreenInfo::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (state) state->set("cleanAperture", KsValue(_cleanAperture));
    return state;
}

bool VXScreenInfo::setState(const KsDictionary& state) {
    bool ok = VXPatch::setState(state);
    // A state without the key leaves the flag as it was, so a newly made patch keeps the clean
    // aperture.
    if (std::optional<bool> clean = state.findBool("cleanAperture")) _cleanAperture = *clean;
    return ok;
}

bool VXScreenInfo::setup(VXContext* context) {
    if (!VXPatch::setup(context)) return false;
    return ksCast<VXGraphicsContext>(context) != nullptr;
}

void VXScreenInfo::receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) {
    // The patch has no input ports, so a resize reaches it only through these messages.
    if (name == "graphicsContext.frameDidChange" || name == "graphicsContext.boundsDidChange") setNeedsExecution();
    VXPatch::receiveMessage(message, name, attributes);
}

bool VXScreenInfo::execute(VXContext* context, double, const KsDictionary&) {
    DyRect pixels{}, units{};
    if (auto* g = ksCast<VXGraphicsContext>(context)) {
        pixels = _cleanAperture ? g->frame() : g->fullFrame();
        units = _cleanAperture ? g->bounds() : g->fullBounds();
    }
    const double w = units.size.width, h = units.size.height;
    const double pw = pixels.size.width, ph = pixels.size.height;
    outputWidth->setDoubleValue(w);
    outputHeight->setDoubleValue(h);
    outputPixelsWide->setIndexValue(pw > 0 ? static_cast<uint64_t>(pw) : 0);
    outputPixelsHigh->setIndexValue(ph > 0 ? static_cast<uint64_t>(ph) : 0);
    outputRatio->setDoubleValue(w / h);
    // Resolution is pixels per unit: 1920 x 1080 pixels over 2 x 1.125 units give 960, and a ratio
    // of about 1.78.
    outputResolution->setDoubleValue(pw / w);
    return true;
}
