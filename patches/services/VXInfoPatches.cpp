#include "patches/services/VXInfoPatches.h"

#include <cstdlib>

#include "runtime/VXCompositionFile.h"
#include "runtime/VXStructure.h"

VX_REGISTER_PATCH_CLASS(VXHostInfo)
VX_REGISTER_PATCH_CLASS(VXInfo)

// ---- VXHostInfo ----

void VXHostInfo::defineProperties() {
    static const bool defined = [] {
        KsProperties<VXHostInfo>(VXHostInfo::staticClass())
            .add(
                "useCPUStructure", [](const VXHostInfo& p) { return KsValue(p.useCPUStructure()); },
                [](VXHostInfo& p, const KsValue& v) { p.setUseCPUStructure(v.boolValue()); });
        return true;
    }();
    (void)defined;
}

VXPort* VXHostInfo::makeOutput(KsClass* portClass, const std::string& key) {
    std::optional<KsDictionary> attributes;
    if (std::optional<KsDictionary> xml = xmlAttributes())
        if (const KsDictionary* all = xml->findDict("_portAttributes"))
            if (const KsDictionary* mine = all->findDict(key)) attributes = *mine;
    return createOutputWithPortClass(portClass, key, attributes);
}

bool VXHostInfo::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    _cpuLoadPort = ksCast<VXStructurePort>(makeOutput(VXStructurePort::staticClass(), "outputCPULoad"));
    return _cpuLoadPort != nullptr;
}

void VXHostInfo::setUseCPUStructure(bool structure) {
    if (structure == useCPUStructure()) return;
    if (structure) {
        for (const char* key : {"outputCPUCount", "outputCPULoad_1", "outputCPULoad_2"}) deleteOutputForKey(key);
        _CPUCountPort = nullptr;
        _CPULoadPort_1 = _CPULoadPort_2 = nullptr;
        _cpuLoadPort = ksCast<VXStructurePort>(makeOutput(VXStructurePort::staticClass(), "outputCPULoad"));
    } else {
        deleteOutputForKey("outputCPULoad");
        _cpuLoadPort = nullptr;
        _CPUCountPort = ksCast<VXIndexPort>(makeOutput(VXIndexPort::staticClass(), "outputCPUCount"));
        _CPULoadPort_1 = ksCast<VXNumberPort>(makeOutput(VXNumberPort::staticClass(), "outputCPULoad_1"));
        _CPULoadPort_2 = ksCast<VXNumberPort>(makeOutput(VXNumberPort::staticClass(), "outputCPULoad_2"));
        if (_CPUCountPort && isRendering()) _CPUCountPort->setIndexValue(_savedTicks.size());
    }
}

std::vector<GFPort*> VXHostInfo::variableOutputs() const {
    std::vector<GFPort*> ports;
    for (GFPort* p : std::initializer_list<GFPort*>{_cpuLoadPort, _CPUCountPort, _CPULoadPort_1, _CPULoadPort_2})
        if (p) ports.push_back(p);
    return ports;
}

std::optional<KsDictionary> VXHostInfo::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return state;
    if (!saveCustomOutputPortStates(variableOutputs(), *state)) return std::nullopt;
    return state;
}

bool VXHostInfo::setState(const KsDictionary& state) {
    bool ok = VXPatch::setState(state);
    bool portsOk = restoreCustomOutputPortStates(variableOutputs(), state);
    return ok && portsOk;
}

bool VXHostInfo::setup(VXContext* context) {
    if (!VXPatch::setup(context)) return false;
    std::optional<std::string> kernel = VXHostKernelVersion();
    if (!kernel) return false;
    outputKernelVersion->setStringValue(*kernel);
    outputRAMSize->setIndexValue(VXHostPhysicalMemory() >> 20);
    outputCPUType->setStringValue(VXHostCPUType());
    std::optional<std::vector<VXCPUTicks>> ticks = VXHostCPUTicks();
    if (!ticks) return false;
    _savedTicks = std::move(*ticks);
    if (_CPUCountPort) _CPUCountPort->setIndexValue(_savedTicks.size());
    auto [shortName, longName] = VXHostUserNames();
    outputUserName->setStringValue(shortName);
    outputLongUserName->setStringValue(longName);
    outputMachineName->setStringValue(VXHostSharingName());
    outputComputerName->setStringValue(VXHostComputerModel());
    outputOSVersion->setStringValue(VXHostOSVersion());
    outputHostName->setStringValue(VXHostName());
    std::vector<std::string> addresses = VXHostAddresses();
    outputIPAddress->setStringValue(addresses.size() >= 2 ? addresses[1] : std::string());
    return true;
}

bool VXHostInfo::execute(VXContext*, double, const KsDictionary&) {
    std::optional<std::vector<VXCPUTicks>> sample = VXHostCPUTicks();
    if (!sample) return false;
    std::vector<double> loads(sample->size(), 0);
    for (size_t i = 0; i < sample->size(); ++i) {
        const VXCPUTicks& now = (*sample)[i];
        const VXCPUTicks before = i < _savedTicks.size() ? _savedTicks[i] : VXCPUTicks{};
        // Counters that went backwards (a processor brought back online) count as no time.
        auto diff = [](uint64_t a, uint64_t b) { return a >= b ? static_cast<double>(a - b) : 0.0; };
        const double idle = diff(now.idle, before.idle);
        const double sum =
            diff(now.user, before.user) + diff(now.system, before.system) + idle + diff(now.nice, before.nice);
        loads[i] = sum > 0 ? 1 - idle / sum : 0;
    }
    if (_cpuLoadPort) {
        VXStructure* previous = _cpuLoadPort->structureValue();
        KsArray members;
        for (size_t i = 0; i < loads.size(); ++i) {
            double value = loads[i];
            if (previous && i < previous->count())
                value = kFrameWeight * loads[i] + (1 - kFrameWeight) * previous->memberAtIndex(i).doubleValue();
            members.push_back(KsValue(value));
        }
        _cpuLoadPort->setStructureValue(KsValue(VXStructure::makeWithArray(members)));
    } else {
        if (_CPULoadPort_1)
            _CPULoadPort_1->setDoubleValue((1 - kFrameWeight) * _CPULoadPort_1->doubleValue() +
                                           kFrameWeight * (loads.size() > 0 ? loads[0] : 0));
        if (_CPULoadPort_2)
            _CPULoadPort_2->setDoubleValue((1 - kFrameWeight) * _CPULoadPort_2->doubleValue() +
                                           kFrameWeight * (loads.size() > 1 ? loads[1] : 0));
    }
    _savedTicks = std::move(*sample);
    return true;
}

void VXHostInfo::cleanup(VXContext* context) {
    _savedTicks.clear();
    VXPatch::cleanup(context);
}

// ---- VXInfo ----

bool VXInfo::setup(VXContext* context) {
    if (!VXPatch::setup(context)) return false;
    const std::string& version = VXFrameworkVersionString();
    char* end = nullptr;
    const double value = std::strtod(version.c_str(), &end);
    outputVersion->setDoubleValue(end != version.c_str() ? value : 0);
    outputSafeMode->setBooleanValue(inSafeMode());
    return true;
}
