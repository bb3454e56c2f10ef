#pragma once
// The base of the patches that draw. It marks its patches with the rendering-patch node flag and
// keeps, per iteration, the domain of definition the patch covers now, the one it covered at its
// last run and whether the current one must be recomputed; the rendering manager reads them to
// cull and clip by dirty rectangles.

#include <cstdint>
#include <vector>

#include "platform/Ks/core/KsGeometry.h"
#include "runtime/VXDod.h"
#include "runtime/VXPatch.h"

class VXInteractionPort;
class VXRenderingPatch;

// What an interaction patch arriving on a rendering patch's interaction input implements: it is
// told which patch (and iteration) it drives, and null when it is disconnected.
class VXInteractionPatch {
public:
    virtual ~VXInteractionPatch();
    virtual void setRenderingPatch(VXRenderingPatch* patch, uint64_t iteration) = 0;
};

class VXRenderingPatch : public VXPatch {
    VX_PATCH_CLASS(VXRenderingPatch, VXPatch)
    static void describeClass(VXPatchClassBuilder& c) { c.allowsSubpatches(true); }

public:
    VXRenderingPatch();
    bool initWithIdentifier(const GFIdentifier& identifier) override;

    // Whether the rendering manager may cull and clip the patch by dirty rectangles.
    virtual bool allowsScissors(VXContext* context);
    // Whether the rendering manager applies and undoes the patch's render-state ports.
    virtual bool automaticStateSet(VXContext* context);
    // The domain the patch covers in `context`; the base covers everything.
    virtual Ref<VXTypeInstance> createDodForContext(VXContext* context);

    // Whether the patch has the interaction input and can be dragged with the mouse.
    virtual bool allowsInteraction() const { return false; }
    // The interaction geometry; the base has none (position 0, rotation 0, scale 1, depth 0).
    virtual DyPoint position() const { return DyPoint{0, 0}; }
    virtual void setPosition(const DyPoint&) {}
    virtual double rotation() const { return 0; }
    virtual void setRotation(double) {}
    virtual double scaleX() const { return 1; }
    virtual void setScaleX(double) {}
    virtual double scaleY() const { return 1; }
    virtual void setScaleY(double) {}
    virtual double depth() const { return 0; }
    // A sort key by place in the graph: minus the consumer orders of the patch and its ancestors,
    // each ancestor's order a digit further left; -1 under an ancestor that is not a consumer.
    double renderingDepth() const;
    VXInteractionPort* interactionInput() const { return inputInteraction_; }

    void nodeDidAddToGraph(GFGraph* graph) override;

    // Marks every iteration's domain for recomputation at the next execution.
    void _invalidateDod() override;
    // The domain for the current iteration, recomputed when marked; with `boundingRect`, also its
    // bounding rectangle (infinite without a domain), kept beside the domain.
    VXTypeInstance* dod(DyRect* boundingRect = nullptr) {
        const uint64_t i = currentIteration();
        if (i >= slots_.size() || slots_[i].needsUpdate || !slots_[i].dod) [[unlikely]]
            return updateDod(i, boundingRect);
        if (boundingRect) *boundingRect = slots_[i].bounds;
        return slots_[i].dod.get();
    }
    bool _renderAtTime(double time, const KsDictionary& arguments) override;
    bool __execute(double time, const KsDictionary& arguments) override;

    // Per-iteration markers and bounding rectangles, for the rendering manager.
    bool _dodNeedsUpdate(uint64_t iteration) { return slot(iteration).needsUpdate; }
    void _setDodNeedsUpdate(uint64_t iteration);
    DyRect _dodBoundingRect() {
        DyRect bounds;
        dod(&bounds);
        return bounds;
    }
    // The bounds of what the patch drew last in that iteration; infinite when it never drew.
    DyRect _previousDodBoundingRect(uint64_t iteration);

protected:
    ~VXRenderingPatch() override;

private:
    // What the patch keeps for one iteration, together, so that each iteration's bookkeeping
    // touches one place.
    struct DodSlot {
        Ref<VXTypeInstance> dod;           // the current domain, null until first made
        Ref<VXTypeInstance> previous;      // the domain of the last run in this iteration
        DyRect bounds = DyRectInfinite();  // the bounding rectangle of `dod`
        bool needsUpdate = true;
    };

    // Outside iterators the index is 0, and then whether the patch has a parent does not matter.
    uint64_t currentIteration() const {
        VXContext* context = renderingContext();
        const uint64_t i = context ? context->iterationManager()->currentIndex : 0;
        return i != 0 && hasParentPatch() ? i : 0;
    }
    // Whether the patch lies in a patch (rather than in no graph or a plain graph).
    bool hasParentPatch() const {
        const GFGraph* g = graph();
        return g && (g == parentSeen_ ? parentIsPatch_ : findParentPatch(g));
    }
    bool findParentPatch(const GFGraph* graph) const;
    void dragWithEvent(const KsDictionary& arguments, uint64_t iteration);
    DodSlot& slot(uint64_t iteration) {
        if (iteration >= slots_.size()) [[unlikely]]
            grow(iteration);
        return slots_[iteration];
    }
    void grow(uint64_t iteration);
    // Makes the domain of the iteration anew (growing the slots first when needed).
    VXTypeInstance* updateDod(uint64_t iteration, DyRect* boundingRect);

    std::vector<DodSlot> slots_;
    // The graph the parent-patch answer below was found for (set whenever the patch joins a graph).
    mutable const GFGraph* parentSeen_ = nullptr;
    mutable bool parentIsPatch_ = false;
    VXInteractionPort* inputInteraction_ = nullptr;
    Ref<KsObject> savedInteractionPatch_;
};
