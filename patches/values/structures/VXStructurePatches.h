#pragma once
// Processor patches that read and reshape structures, and the queue that collects the last
// values of an input. Every patch that outputs a structure makes a new one; input structures
// are never changed.

#include <optional>
#include <string>
#include <vector>

#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

// One member out of a structure: by key (identifier "key", input "inputKey"), by index
// ("index", "inputIndex") or the key at an index ("keyAtIndex", "inputKeyIndex").
class VXStructureMember : public VXPatch {
    VX_PATCH_CLASS(VXStructureMember, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputStructure", &VXStructureMember::inputStructure);
        c.port("outputMember", &VXStructureMember::outputMember);
    }
    // Fails for an identifier other than the three above.
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    VXPort* selectorPort() const { return selector_; }
    void _forwardRenderingFlag() override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    VXStructurePort* inputStructure = nullptr;
    VXVirtualPort* outputMember = nullptr;

private:
    VXPort* selector_ = nullptr;
    bool keyAtIndex_ = false;
};

class VXStructureCount : public VXPatch {
    VX_PATCH_CLASS(VXStructureCount, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputStructure", &VXStructureCount::inputStructure);
        c.port("outputCount", &VXStructureCount::outputCount);
    }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXStructurePort* inputStructure = nullptr;
    VXIndexPort* outputCount = nullptr;
};

// The ordering of the sort: -1, 0 or 1. Nothing sorts first; strings compare ignoring case,
// numbers by value, structures and other counted containers by their count; dates by time;
// anything else (a string and a number, say) compares equal. Not a strict weak ordering.
int _CompareObjects(const KsValue& a, const KsValue& b);

// The members sorted by themselves, or by key paths into them: the sorting key is a list of
// criteria joined by ":", each a key path of "."-separated components, descending when it
// begins with "!". The sort is a stable merge sort, safe under the inconsistent ordering above
// and in bounded depth whatever the input.
class VXStructureSort : public VXPatch {
    VX_PATCH_CLASS(VXStructureSort, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputStructure", &VXStructureSort::inputStructure);
        c.port("inputSortingKey", &VXStructureSort::inputSortingKey);
        c.port("outputStructure", &VXStructureSort::outputStructure);
    }
    struct Criterion {
        std::vector<std::string> path;
        bool descending = false;
    };
    // Nothing for an empty key.
    static std::optional<std::vector<Criterion>> parseSortingKey(const std::string& key);

    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void cleanup(VXContext* context) override;

    VXStructurePort* inputStructure = nullptr;
    VXStringPort* inputSortingKey = nullptr;
    VXStructurePort* outputStructure = nullptr;

private:
    std::optional<std::vector<Criterion>> cachedSortingKey_;
    bool parsed_ = false;
};

class VXStructureReverse : public VXPatch {
    VX_PATCH_CLASS(VXStructureReverse, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputStructure", &VXStructureReverse::inputStructure);
        c.port("outputStructure", &VXStructureReverse::outputStructure);
    }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXStructurePort* inputStructure = nullptr;
    VXStructurePort* outputStructure = nullptr;
};

class VXStructureRange : public VXPatch {
    VX_PATCH_CLASS(VXStructureRange, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputStructure", &VXStructureRange::inputStructure);
        c.port("inputIndex", &VXStructureRange::inputIndex);
        c.port("inputLength", &VXStructureRange::inputLength);
        c.port("outputStructure", &VXStructureRange::outputStructure);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXStructurePort* inputStructure = nullptr;
    VXIndexPort* inputIndex = nullptr;
    VXIndexPort* inputLength = nullptr;
    VXStructurePort* outputStructure = nullptr;
};

// The last `inputSize` values of the input, oldest first, as a keyless structure. Continuous
// queues (the state key "continuous", true for new patches) run at every frame and add a value
// each time; the others add one when the input changes. A rising reset empties the queue.
class VXQueue : public VXPatch {
    VX_PATCH_CLASS(VXQueue, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorNibName("VXQueueUI");
        c.safe();
        c.stateKeys({"continuous"});
        c.port("inputValue", &VXQueue::inputValue);
        c.port("inputSize", &VXQueue::inputSize);
        c.port("inputFilling", &VXQueue::inputFilling);
        c.port("inputResetSignal", &VXQueue::inputResetSignal);
        c.port("outputQueue", &VXQueue::outputQueue);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool continuous() const { return continuous_; }
    void setContinuous(bool continuous);
    void updateTimebase(int32_t timebase) override;
    void _forwardRenderingFlag() override;
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXVirtualPort* inputValue = nullptr;
    VXIndexPort* inputSize = nullptr;
    VXBooleanPort* inputFilling = nullptr;
    VXBooleanPort* inputResetSignal = nullptr;
    VXStructurePort* outputQueue = nullptr;

private:
    static void defineProperties();
    bool continuous_ = true;
    std::vector<KsValue> queue_;
    bool lastResetSignal_ = false;
};
