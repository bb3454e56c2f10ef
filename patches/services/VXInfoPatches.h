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

class VX_EXPORT VXHostInfo : public VXPatch {
    VX_PATCH_CLASS(VXHostInfo, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProvider);
        c.allowsSubpatches(false);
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

class VX_EXPORT VXInfo : public VXPatch {
    VX_PATCH_CLASS(VXInfo, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.allowsSubpatches(false);
        c.safe();
        c.port("outputVersion", &VXInfo::outputVersion);
        c.port("outputSafeMode", &VXInfo::outputSafeMode);
    }
    bool setup(VXContext* context) override;

    VXNumberPort* outputVersion = nullptr;
    VXBooleanPort* outputSafeMode = nullptr;
};
