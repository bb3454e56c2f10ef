/*
 * Gives the engine tests small patches whose effects can be read back as text. Most `execute`
 * methods append an entry to one process-wide trace before returning, so the order of entries is
 * the order in which the engine ran them. State ports add their set and unset calls to the same
 * list, which shows how these nest around sprite runs. A test drains the list with
 * `takeEngineTrace`, or entries carry over into the next check.
 */
#include "EngineTestSupport.h"

#include <cmath>

#include "platform/Ks/core/KsFormat.h"
#include "runtime/VXDod.h"

VX_REGISTER_PATCH_CLASS(EConstant)
VX_REGISTER_PATCH_CLASS(EIncrement)
VX_REGISTER_PATCH_CLASS(EClock)
VX_REGISTER_PATCH_CLASS(EHalf)
VX_REGISTER_PATCH_CLASS(ESink)
VX_REGISTER_PATCH_CLASS(ESelect)
VX_REGISTER_PATCH_CLASS(ESprite)
KS_DEFINE_CLASS(EStatePort, VXIndexPort, ksFactory<EStatePort>())

std::vector<std::string>& engineTrace() {
    static std::vector<std::string> trace;
    return trace;
}

// A moved-from vector has unspecified contents, so the explicit clear is what guarantees an empty
// trace for the next run.
std::vector<std::string> takeEngineTrace() {
    std::vector<std::string> t = std::move(engineTrace());
    engineTrace().clear();
    return t;
}

// Yields 0 without a rendering context, which reads the same as the first iteration.
uint64_t currentIterationOf(VXPatch* patch) {
    VXContext* context = patch->renderingContext();
    return context ? context->iterationManager()->currentIndex : 0;
}

bool EConstant::execute(VXContext*, double, const KsDictionary&) {
    engineTrace().push_back("constant");
    outputValue->setDoubleValue(value);
    return true;
}

bool EIncrement::execute(VXContext*, double, const KsDictionary&) {
    engineTrace().push_back("increment");
    outputValue->setDoubleValue(inputValue->doubleValue() + 1);
    return true;
}

bool EClock::execute(VXContext*, double time, const KsDictionary&) {
    engineTrace().push_back(KsFormat("clock@%g", time));
    outputValue->setDoubleValue(time * scale);
    return true;
}

// Adds no trace entry. Inputs 4 and 5 both give index 2, so neighbouring iterations can share a
// value.
bool EHalf::execute(VXContext*, double, const KsDictionary&) {
    outputValue->setIndexValue(static_cast<uint64_t>(std::floor(inputValue->doubleValue() / 2)));
    return true;
}

// The entry is written before `fail` is looked at, so a failing run still shows up.
bool ESink::execute(VXContext*, double, const KsDictionary&) {
    engineTrace().push_back(KsFormat("%s=%g@%llu", name.c_str(), inputValue->doubleValue(),
                                     static_cast<unsigned long long>(currentIterationOf(this))));
    return !fail;
}

void EStatePort::setOnOpenGLContext(VXContext*) {
    engineTrace().push_back(KsFormat("set %llu", static_cast<unsigned long long>(indexValue())));
}
void EStatePort::unsetOnOpenGLContext(VXContext*) {
    engineTrace().push_back(KsFormat("unset %llu", static_cast<unsigned long long>(indexValue())));
}

bool ESprite::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXRenderingPatch::initWithIdentifier(identifier)) return false;
    state = static_cast<EStatePort*>(
        createInputWithPortClass(EStatePort::staticClass(), std::string("inputState"), std::nullopt));
    if (!state) return false;
    state->_setFlags(kVXPortFlagRenderState);
    return true;
}

// Two opposite corners describe the area; the default one adds (0,0) and (1,1).
Ref<VXTypeInstance> ESprite::createDodForContext(VXContext*) {
    Ref<VXTypeInstance> d = VXDodCreate();
    VXDodAddPoint(area.origin.x, area.origin.y, d.get());
    VXDodAddPoint(area.origin.x + area.size.width, area.origin.y + area.size.height, d.get());
    return d;
}

bool ESprite::execute(VXContext*, double, const KsDictionary&) {
    engineTrace().push_back(KsFormat("sprite %llu@%llu", static_cast<unsigned long long>(state->indexValue()),
                                     static_cast<unsigned long long>(currentIterationOf(this))));
    // The sign test comes first because -1 means no failure; with `failAt` 2, only iteration 2
    // returns false.
    return failAt < 0 || currentIterationOf(this) != uint64_t(failAt);
}

// Reads both inputs, including the one not selected.
bool ESelect::execute(VXContext*, double, const KsDictionary&) {
    engineTrace().push_back(KsFormat("select=%g,%g", inputFirst->doubleValue(), inputSecond->doubleValue()));
    return true;
}
