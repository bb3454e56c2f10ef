#pragma once
// Which interactive object under the mouse reacts: every object a hit-testing event reaches during
// a frame is entered with its depth into the entry list of its contact index, and the first entry
// (the lowest depth) is the selected one. Each graphics context owns one. Entries hold their object
// weakly: an object that goes away leaves its entries, which are then skipped and dropped, so a
// torn-down patch is never handed out or described.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsWeakRef.h"

class VXPatch;

class VXEventManager : public KsObject {
    KS_DECLARE_CLASS(VXEventManager)
public:
    VXEventManager();

    // `addPatch:atDepth:forIteration:index:`.
    void addPatch(KsObject* object, double depth, uint64_t iteration, uint64_t index);
    // Removes, from every index, the entries whose object is an interaction object of `patch`
    // (see VXEventManagerParentOf) and the entries of objects that went away.
    void removePatch(VXPatch* patch);
    void removeSelectionForIndex(uint64_t index);
    // The first live entry's object, or null.
    Ref<KsObject> selectedPatchForIndex(uint64_t index);
    bool interactive() const { return interactive_; }
    void setInteractive(bool interactive) { interactive_ = interactive; }
    // How many contact indexes the lists hold.
    size_t indexCount() const { return selected_.size(); }
    std::string description() const override;

protected:
    ~VXEventManager() override;

private:
    struct Entry {
        WeakRef<KsObject> object;
        double depth;
        uint64_t iteration;
    };
    void extend(uint64_t index);

    std::vector<std::vector<Entry>> selected_;
    std::vector<uint64_t> selectedCount_;
    bool interactive_ = false;
};

// Interaction objects answer the patch that made them through this interface.
class VXEventManagerParent {
public:
    virtual ~VXEventManagerParent();
    virtual VXPatch* eventManagerParentPatch() const = 0;
};
