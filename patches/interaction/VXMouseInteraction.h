#pragma once
// Mouse over, press, click count and drag of one rendered object, and in multitouch mode its
// rotation, magnification and swipe gestures. The patch publishes itself on `outputInteraction`;
// the rendering patch linked there tells it at each execution which patch and iteration it is,
// and the patch tests the events of the frame against that patch's region. Where several objects
// lie under the pointer, the context's event manager gives the events to the topmost one.
// Everything that depends on the object is kept per iteration.

#include <mutex>
#include <vector>

#include "render/VXRenderingPatch.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class KsEvent;
class VXInteractionManager;
class VXInteractionPort;

class VXMouseInteraction : public VXPatch, public VXInteractionPatch {
    VX_PATCH_CLASS(VXMouseInteraction, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c);
    bool initWithIdentifier(const GFIdentifier& identifier) override;

    bool multitouch() const { return multitouch_; }
    void setMultitouch(bool on);
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    void setRenderingPatch(VXRenderingPatch* patch, uint64_t iteration) override;
    bool setup(VXContext* context) override;
    void disable(VXContext* context) override;
    void cleanup(VXContext* context) override;
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    // The manager of an iteration, or null.
    VXInteractionManager* managerForIteration(uint64_t iteration) const;
    size_t managerCount() const { return managers_.size(); }
    // Initial values kept for an iteration (components: x drag, y drag, unused, magnify, rotate).
    size_t componentCount() const { return multitouch_ ? 5 : 3; }
    size_t storedIterationCount() const { return input_.size() / componentCount(); }
    double storedComponent(uint64_t iteration, size_t component) const;
    // Makes room for an iteration's initial values, keeping those of the others.
    void _ensureStoredForIteration(uint64_t iteration) { ensureStored(iteration); }

    VXInteractionPort* outputInteraction = nullptr;
    VXBooleanPort* outputMouseDown = nullptr;
    VXBooleanPort* outputMouseOver = nullptr;
    VXIndexPort* outputClickCount = nullptr;

protected:
    ~VXMouseInteraction() override;

private:
    static void defineProperties();
    uint64_t currentIteration() const;
    void ensureStored(uint64_t iteration);
    VXPort* port(const char* key, bool output) const;
    VXNumberPort* number(const char* key, bool output) const;
    VXBooleanPort* boolean(const char* key, bool output) const;
    VXPort* make(KsClass* cls, const char* key, bool output);
    std::vector<GFPort*> savedInputs() const;

    // Switching multitouch creates and deletes ports on the editor's thread while the patch may
    // execute on the rendering thread.
    mutable std::recursive_mutex lock_;
    std::vector<double> input_;
    bool needRedraw_ = false;
    bool multitouch_ = false;
    std::vector<Ref<VXInteractionManager>> managers_;
    Ref<KsEvent> lastEvent_;
};
