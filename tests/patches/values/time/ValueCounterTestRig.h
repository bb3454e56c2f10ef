#pragma once
// A root patch rendered frame by frame, with a probe consumer that records every value it sees
// together with the iteration it runs in, for the tests of the time-stepped value patches.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/VXContext.h"
#include "runtime/VXIteration.h"
#include "runtime/VXIteratorPatch.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

// A consumer that appends what its input holds to `seen`, one entry per run.
class ValueProbe : public VXPatch {
    VX_PATCH_CLASS(ValueProbe, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.port("inputValue", &ValueProbe::inputValue);
    }
    bool execute(VXContext* context, double, const KsDictionary&) override {
        VXIterationManager* m = context ? context->iterationManager() : nullptr;
        seen.push_back({m ? m->currentIndex : 0, inputValue->rawValue()});
        return true;
    }
    struct Sample {
        uint64_t iteration;
        KsValue value;
    };
    std::vector<Sample> seen;
    VXVirtualPort* inputValue = nullptr;

    // The values of the last run of `count` iterations, by iteration.
    std::vector<KsValue> lastRun(size_t count) const {
        std::vector<KsValue> values(count);
        for (size_t k = seen.size() >= count ? seen.size() - count : 0; k < seen.size(); ++k)
            if (seen[k].iteration < count) values[seen[k].iteration] = seen[k].value;
        return values;
    }
    double last() const { return seen.empty() ? -12345 : seen.back().value.doubleValue(); }
};

class ValueRig {
public:
    ValueRig() : context(makeRef<VXContext>()), root(GFNode::make<VXPatch>()) {}
    ~ValueRig() {
        if (root->isRendering()) context->stopRenderingPatch(root.get());
    }
    template <class T>
    T* add(VXPatch* into = nullptr) {
        Ref<T> p = GFNode::make<T>();
        EXPECT_TRUE((into ? into : root.get())->addSubpatch(p.get()));
        return p.get();
    }
    VXIterator* addIterator(uint64_t count) {
        auto* iterator = add<VXIterator>();
        iterator->inputCount->setIndexValue(count);
        return iterator;
    }
    // Links `from` to the probe, made inside `into` (the root by default).
    ValueProbe* probe(GFPort* from, VXPatch* into = nullptr) {
        auto* p = add<ValueProbe>(into);
        link(from, p->inputValue, into);
        return p;
    }
    void link(GFPort* from, GFPort* to, VXPatch* into = nullptr) {
        EXPECT_TRUE((into ? into : root.get())->createConnectionFromPort(from, to));
    }
    void start() {
        if (!root->isRendering()) {
            ASSERT_TRUE(context->startRenderingPatch(root.get(), nullptr));
        }
    }
    // One frame at time t; answers the next execution time asked before it.
    double frame(double t) {
        start();
        double next = root->nextExecutionTime(t, KsDictionary());
        EXPECT_TRUE(root->render(t, KsDictionary()));
        return next;
    }

    Ref<VXContext> context;
    Ref<VXPatch> root;
};
