#include "patches/services/VXInfoPatches.h"

#include <cstdlib>

#include <map>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFLogPrivate.h"
#include "patches/common/VXServiceURLPolicy.h"
#include "platform/Ks/core/KsError.h"
#include "platform/Ks/url/KsURL.h"
#include "runtime/VXComposition.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionRepository.h"
#include "runtime/VXCompositionTree.h"
#include "runtime/VXContext.h"
#include "runtime/VXStructure.h"

VX_REGISTER_PATCH_CLASS(VXHostInfo)
VX_REGISTER_PATCH_CLASS(VXInfo)
VX_REGISTER_PATCH_CLASS(VXPatchInfo)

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

// ---- VXPatchInfo ----

namespace {

// The compositions the information patches of one context loaded: patch to (URL, composition).
// Lives in the context's user information; touched only on the context's thread.
class VXCompositionCacheTable : public KsObject {
    KS_DECLARE_CLASS(VXCompositionCacheTable)
public:
    struct Entry {
        Ref<KsURL> url;
        KsDictionary composition;
    };
    std::map<const VXPatchInfo*, std::optional<Entry>> entries;
};

VXCompositionCacheTable* cacheTable(VXContext* context) {
    if (!context) return nullptr;
    const KsValue* v = context->userInfo().find(VXPatchInfo::kCompositionCacheKey);
    return v ? dynamic_cast<VXCompositionCacheTable*>(v->getIfObject()) : nullptr;
}

}  // namespace

KS_DEFINE_CLASS(VXCompositionCacheTable, KsObject, nullptr)

bool VXPatchInfo::setup(VXContext* context) {
    if (!VXPatch::setup(context)) return false;
    VXCompositionCacheTable* table = cacheTable(context);
    if (!table && context) {
        Ref<VXCompositionCacheTable> made = makeRef<VXCompositionCacheTable>();
        context->userInfo().set(kCompositionCacheKey, KsValue(made));
        table = made.get();
    }
    if (table) table->entries[this] = std::nullopt;
    if (!inputPath->connectedPort()) _setComposition(inputPath->stringValue(), context);
    return true;
}

bool VXPatchInfo::execute(VXContext* context, double, const KsDictionary&) {
    if (inputPath->wasUpdated()) _setComposition(inputPath->stringValue(), context);
    return true;
}

void VXPatchInfo::cleanup(VXContext* context) {
    _compositionLocation.reset();
    if (VXCompositionCacheTable* table = cacheTable(context)) {
        table->entries.erase(this);
        if (table->entries.empty()) context->userInfo().remove(kCompositionCacheKey);
    }
    VXPatch::cleanup(context);
}

void VXPatchInfo::setOutputs(const std::optional<KsDictionary>& attributes, const std::optional<KsArray>& inputs,
                             const std::optional<KsArray>& outputs) {
    outputMetadata->setStructureValue(attributes ? KsValue(VXStructure::makeWithDictionary(*attributes)) : KsValue());
    outputInputList->setStructureValue(inputs ? KsValue(VXStructure::makeWithArray(*inputs)) : KsValue());
    outputOutputList->setStructureValue(outputs ? KsValue(VXStructure::makeWithArray(*outputs)) : KsValue());
}

void VXPatchInfo::_setComposition(const std::string& location, VXContext* context) {
    if (_compositionLocation && *_compositionLocation == location) return;
    _compositionLocation = location;
    VXCompositionCacheTable* table = cacheTable(context);
    if (!table)
        GFThrowException(this, "_setComposition:context:", KsInternalInconsistencyException, "Inconsistent state");
    std::optional<VXCompositionCacheTable::Entry>& entry = table->entries[this];
    if (location.empty()) {
        entry.reset();
        setOutputs(std::nullopt, std::nullopt, std::nullopt);
        return;
    }
    // The load options of the patch; a patch in safe mode always loads in safe mode.
    KsDictionary options = resourceOptions();
    if (inSafeMode()) options.set("enableSafeMode", true);

    if (Ref<VXComposition> known =
            VXCompositionRepository::sharedCompositionRepository()->compositionWithIdentifier(location)) {
        entry.reset();
        setOutputs(known->attributes(), known->inputKeys(), known->outputKeys());
        return;
    }
    // Another composition is read under the same resource policy as any document.
    Ref<KsURL> url = VXServiceDocumentURL(this, location);
    std::optional<KsDictionary> composition;
    if (url) {
        for (const auto& [other, held] : table->entries)
            if (other != this && held && held->url && held->url->isEqual(url.get())) {
                composition = held->composition;
                break;
            }
        if (!composition) {
            Ref<KsError> error;
            std::optional<KsBytes> data = dataWithContentsOfURL(url.get(), &error);
            if (data) composition = VXCompositionFromData(&*data);
        }
    }
    Ref<VXPatch> root;
    if (composition) {
        options.set(VXCompositionURLOption, KsValue(url));
        root = VXPatchFromCompositionWithOptions(&*composition, &options, nullptr);
    }
    if (!root) {
        GFLogError("Composition loading at \"%@\" failed", location);
        entry.reset();
        setOutputs(std::nullopt, std::nullopt, std::nullopt);
        return;
    }
    KsDictionary attributes = AttributesFromPatch(root.get(), VXDescriptiveAttributesFromComposition(*composition));
    entry = VXCompositionCacheTable::Entry{url, *composition};
    setOutputs(attributes, InputKeysFromComposition(root.get()), OutputKeysFromComposition(root.get()));
}

// ---- VXRepositoryCompositions ----

VX_REGISTER_PATCH_CLASS(VXRepositoryCompositions)

std::optional<std::string> VXRepositoryCompositions::protocolForIndex(uint64_t index) {
    const char* const protocols[] = {VXCompositionProtocolGraphicAnimation, VXCompositionProtocolGraphicTransition,
                                     VXCompositionProtocolImageFilter,      VXCompositionProtocolScreenSaver,
                                     VXCompositionProtocolRSSVisualizer,    VXCompositionProtocolMusicVisualizer,
                                     VXCompositionProtocolMeshFilter};
    if (index == 0 || index > std::size(protocols)) return std::nullopt;
    return protocols[index - 1];
}

bool VXRepositoryCompositions::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputProtocol->setMaxIndexValue(7);
    return true;
}

bool VXRepositoryCompositions::execute(VXContext*, double, const KsDictionary&) {
    if (!inputProtocol->wasUpdated() && !inputAttributes->wasUpdated()) return true;
    std::optional<KsArray> protocols;
    if (std::optional<std::string> p = protocolForIndex(inputProtocol->indexValue())) protocols = KsArray{KsValue(*p)};
    std::optional<KsDictionary> attributes;
    if (VXStructure* s = inputAttributes->structureValue()) attributes = s->dictionaryRepresentation();
    KsArray identifiers;
    for (const Ref<VXComposition>& c :
         VXCompositionRepository::sharedCompositionRepository()->compositionsWithProtocols(protocols, attributes))
        if (c && c->identifier()) identifiers.push_back(KsValue(*c->identifier()));
    outputCompositions->setStructureValue(KsValue(VXStructure::makeWithArray(identifiers)));
    return true;
}
