/*
 * Drives a patch graph by hand: patches go under one root, probes are connected to their ports,
 * and each frame moves the rig's own clock and renders the root. Rendering starts with the first
 * frame and ends with an explicit stop or with the rig.
 */
#pragma once
// A root patch rendered frame by frame, with probes that record what the network patches output.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "runtime/VXContext.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "tests/patches/network/NetworkTestSupport.h"

// A consumer that appends what its input holds to `seen` at each run.
class NetProbe : public VXPatch {
    VX_PATCH_CLASS(NetProbe, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.port("inputValue", &NetProbe::inputValue);
    }
    bool execute(VXContext*, double, const KsDictionary&) override {
        seen.push_back(inputValue->rawValue());
        return true;
    }
    // Before the first run this is an empty value, so a condition can compare it without checking.
    KsValue last() const { return seen.empty() ? KsValue() : seen.back(); }
    std::vector<KsValue> seen;
    VXVirtualPort* inputValue = nullptr;
};

class NetRig {
public:
    NetRig() : context(makeRef<VXContext>()), root(GFNode::make<VXPatch>()) {}
    ~NetRig() { stop(); }
    template <class T>
    T* add() {
        Ref<T> p = GFNode::make<T>();
        EXPECT_TRUE(root->addSubpatch(p.get()));
        // The local reference ends here, so the returned pointer relies on the root keeping the
        // subpatch.
        return p.get();
    }
    NetProbe* probe(GFPort* from) {
        auto* p = add<NetProbe>();
        EXPECT_TRUE(root->createConnectionFromPort(from, p->inputValue));
        return p;
    }
    void frame() {
        if (!root->isRendering()) {
            // A failed start leaves only this method: the clock stays put and nothing renders.
            ASSERT_TRUE(context->startRenderingPatch(root.get(), nullptr));
        }
        t += 0.01;
        root->nextExecutionTime(t, KsDictionary());
        EXPECT_TRUE(root->render(t, KsDictionary()));
    }
    void stop() {
        // The guard lets a test stop the rig early and the destructor call this again.
        if (root->isRendering()) context->stopRenderingPatch(root.get());
    }
    // Renders frames until `condition` holds or `limit` passes.
    bool framesUntil(const std::function<bool()>& condition,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
        return vxtest::eventually(
            [&] {
                frame();
                return condition();
            },
            limit);
    }

    Ref<VXContext> context;
    Ref<VXPatch> root;
    double t = 0;
};
