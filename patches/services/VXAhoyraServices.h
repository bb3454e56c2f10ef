#pragma once
// Lists the services of one DNS-SD type announced on the local network ("local."), as a
// structure of their names that follows announcements and withdrawals. The browser lives on the
// shared run-loop thread; the execution picks up the newest list.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Net/RfNetServiceBrowser.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXRunLoopPatch.h"
#include "runtime/VXStructure.h"

class VXAhoyraServices : public VXRunLoopPatch {
    VX_PATCH_CLASS(VXAhoyraServices, VXRunLoopPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXAhoyraServicesUI");
        c.executionMode(kVXExecutionModeProvider);
        c.stateKeys({"keylessStructures"});
        c.port("outputServices", &VXAhoyraServices::outputServices);
    }
    static void defineProperties();
    static constexpr const char* kDefaultServiceType = "_http._tcp.";

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void cleanup(VXContext* context) override;
    // Now while a list waits, else as the base says.
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;
    bool _execute(double time, const KsDictionary& arguments) override;

    const std::string& serviceType() const { return _serviceType; }
    void setServiceType(const std::string& type);
    bool keylessStructures() const { return _keylessStructures.load(); }
    void setKeylessStructures(bool keyless) { _keylessStructures = keyless; }

    // Whether a search runs (between setup and cleanup, for a non-empty type).
    bool isBrowsing() const { return _browser != nullptr; }

    VXStructurePort* outputServices = nullptr;

private:
    static void _BrowserCallBack(RfNetServiceBrowser* browser, uint32_t flags, RfNetService* service, KsError* error,
                                 void* context);
    void _setStructure(Ref<VXStructure> structure);

    std::string _serviceType;
    std::atomic<bool> _keylessStructures{true};
    Ref<RfNetServiceBrowser> _browser;
    // Name to the number of its current announcements, in the order names were first seen.
    std::map<std::string, int> _serviceCounts;
    std::vector<std::string> _serviceOrder;
    std::mutex _serviceMutex;
    std::optional<Ref<VXStructure>> _serviceStructure;
    std::atomic<bool> _pending{false};  // a null reference stands for an empty list
};
