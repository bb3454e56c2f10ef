#pragma once
// A drawing patch that covers a square and drives the interaction patch linked to it, and the
// arguments a playing view hands a frame.
#include <gtest/gtest.h>

#include "platform/KsApp/KsEvent.h"
#include "render/VXGraphicsContext.h"
#include "render/VXInteractionLink.h"
#include "render/VXInteractionPort.h"
#include "render/VXRenderingPatch.h"
#include "runtime/VXDod.h"
#include "runtime/VXIteration.h"
#include "runtime/VXRuntimeEventKeys.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXType.h"
#include "tests/support/GLTestSupport.h"

// Covers the square of side `inputSize` centred on (`inputX`, `inputY`) in context units.
class ITouchSquare : public VXRenderingPatch {
    VX_PATCH_CLASS(ITouchSquare, VXRenderingPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.port("inputInteraction", &ITouchSquare::inputInteraction);
        c.port("inputX", &ITouchSquare::inputX);
        c.port("inputY", &ITouchSquare::inputY);
        c.port("inputSize", &ITouchSquare::inputSize);
    }
    Ref<VXTypeInstance> createDodForContext(VXContext*) override {
        const double h = inputSize->doubleValue() / 2, x = inputX->doubleValue(), y = inputY->doubleValue();
        if (!(h > 0)) return VXDodCreateNull();
        Ref<VXTypeInstance> d = VXDodCreate();
        for (auto [dx, dy] : {std::pair{-h, -h}, {h, -h}, {h, h}, {-h, h}}) VXDodAddPoint(x + dx, y + dy, d.get());
        return d;
    }
    bool __execute(double time, const KsDictionary& arguments) override {
        if (!VXRenderingPatch::__execute(time, arguments)) return false;
        auto* context = dynamic_cast<VXGraphicsContext*>(renderingContext());
        _setDodNeedsUpdate(0);
        link.update(this, inputInteraction, context ? context->iterationManager()->currentIndex : 0,
                    context ? context->eventManager() : nullptr);
        return true;
    }
    bool execute(VXContext*, double, const KsDictionary&) override { return true; }

    VXInteractionPort* inputInteraction = nullptr;
    VXNumberPort* inputX = nullptr;
    VXNumberPort* inputY = nullptr;
    VXNumberPort* inputSize = nullptr;
    VXInteractionLink link;
};

namespace vxtest {

// The arguments of a frame: the mouse at (u, v) across the view and an optional event.
inline KsDictionary frameArguments(double u, double v, const Ref<KsEvent>& event = nullptr) {
    KsDictionary arguments;
    arguments.set(VXRuntimeMouseLocationKey, KsValue::point(u, v));
    if (event) arguments.set(VXRuntimeEventKey, KsValue(Ref<KsObject>(event)));
    return arguments;
}

inline Ref<KsEvent> mouseEvent(int32_t type, int64_t clicks = 1) {
    Ref<KsEvent> e = KsEvent::make(type);
    e->setClickCount(clicks);
    return e;
}

}  // namespace vxtest
