#pragma once
// Patches that report on the environment a composition runs in: the machine, its user and its
// processors' loads (VXHostInfo), the library itself (VXInfo), and another composition's
// description and published keys (VXPatchInfo).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "patches/services/VXHostFacts.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXHostInfo : public VXPatch {
    VX_PATCH_CLASS(VXHostInfo, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProvider);
        c.stateKeys({"useCPUStructure"});
        c.stateVersion(1);
        c.port("outputUserName", &VXHostInfo::outputUserName);
        c.port("outputLongUserName", &VXHostInfo::outputLongUserName);
        c.port("outputComputerName", &VXHostInfo::outputComputerName);
        c.port("outputHostName", &VXHostInfo::outputHostName);
        c.port("outputIPAddress", &VXHostInfo::outputIPAddress);
        c.port("outputMachineName", &VXHostInfo::outputMachineName);
        c.port("outputOSVersion", &VXHostInfo::outputOSVersion);
        c.port("outputKernelVersion", &VXHostInfo::outputKernelVersion);
        c.port("outputRAMSize", &VXHostInfo::outputRAMSize);
        c.port("outputCPUType", &VXHostInfo::outputCPUType);
    }
    static void defineProperties();
    // Each frame weighs this much in the smoothed loads.
    static constexpr double kFrameWeight = 0.02;

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void cleanup(VXContext* context) override;

    bool useCPUStructure() const { return _cpuLoadPort != nullptr; }
    void setUseCPUStructure(bool structure);

    VXStringPort* outputUserName = nullptr;
    VXStringPort* outputLongUserName = nullptr;
    VXStringPort* outputComputerName = nullptr;
    VXStringPort* outputHostName = nullptr;
    VXStringPort* outputIPAddress = nullptr;
    VXStringPort* outputMachineName = nullptr;
    VXStringPort* outputOSVersion = nullptr;
    VXStringPort* outputKernelVersion = nullptr;
    VXIndexPort* outputRAMSize = nullptr;
    VXStringPort* outputCPUType = nullptr;

    VXStructurePort* _cpuLoadPort = nullptr;
    VXIndexPort* _CPUCountPort = nullptr;
    VXNumberPort* _CPULoadPort_1 = nullptr;
    VXNumberPort* _CPULoadPort_2 = nullptr;

private:
    VXPort* makeOutput(KsClass* portClass, const std::string& key);
    std::vector<GFPort*> variableOutputs() const;

    std::vector<VXCPUTicks> _savedTicks;
};

class VXInfo : public VXPatch {
    VX_PATCH_CLASS(VXInfo, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("outputVersion", &VXInfo::outputVersion);
        c.port("outputSafeMode", &VXInfo::outputSafeMode);
    }
    bool setup(VXContext* context) override;

    VXNumberPort* outputVersion = nullptr;
    VXBooleanPort* outputSafeMode = nullptr;
};

// The description and the published input and output keys of another composition, named by a
// repository identifier or a location. The information patches of one context share what they
// loaded: a second patch asking for the same location takes the first one's composition.
class VXPatchInfo : public VXPatch {
    VX_PATCH_CLASS(VXPatchInfo, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputPath", &VXPatchInfo::inputPath);
        c.port("outputMetadata", &VXPatchInfo::outputMetadata);
        c.port("outputInputList", &VXPatchInfo::outputInputList);
        c.port("outputOutputList", &VXPatchInfo::outputOutputList);
    }
    static constexpr const char* kCompositionCacheKey = "VXCompositionCache";

    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void cleanup(VXContext* context) override;
    void _setComposition(const std::string& location, VXContext* context);

    VXStringPort* inputPath = nullptr;
    VXStructurePort* outputMetadata = nullptr;
    VXStructurePort* outputInputList = nullptr;
    VXStructurePort* outputOutputList = nullptr;

private:
    void setOutputs(const std::optional<KsDictionary>& attributes, const std::optional<KsArray>& inputs,
                    const std::optional<KsArray>& outputs);
    std::optional<std::string> _compositionLocation;
};

// The identifiers of the shared repository's compositions that follow a protocol (index 0: any)
// and have the given attributes.
class VXRepositoryCompositions : public VXPatch {
    VX_PATCH_CLASS(VXRepositoryCompositions, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProvider);
        c.timeMode(kVXTimeModeNone);
        c.safe();
        c.port("inputProtocol", &VXRepositoryCompositions::inputProtocol);
        c.port("inputAttributes", &VXRepositoryCompositions::inputAttributes);
        c.port("outputCompositions", &VXRepositoryCompositions::outputCompositions);
    }
    // The protocol of an index of inputProtocol; nothing for 0 and out of range.
    static std::optional<std::string> protocolForIndex(uint64_t index);

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXIndexPort* inputProtocol = nullptr;
    VXStructurePort* inputAttributes = nullptr;
    VXStructurePort* outputCompositions = nullptr;
};
