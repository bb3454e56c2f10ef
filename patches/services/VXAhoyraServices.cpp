/*
 * Browses the local network for one service type and hands the names it finds to an output port as
 * a structure. setup() starts a browser on the run loop thread, whose callback counts names and
 * stores each new list through _setStructure(). The executing side sees the pending flag, asks for
 * an execution and moves the list to the port. A mutex guards the one waiting list, so a newer
 * list replaces an unread one.
 */
#include "patches/services/VXAhoyraServices.h"

#include <algorithm>

#include "graph/GFLog.h"
#include "platform/Ks/core/KsFormat.h"

VX_REGISTER_PATCH_CLASS(VXAhoyraServices)

void VXAhoyraServices::defineProperties() {
    static const bool defined = [] {
        KsProperties<VXAhoyraServices>(VXAhoyraServices::staticClass())
            .add(
                "keylessStructures", [](const VXAhoyraServices& p) { return KsValue(p.keylessStructures()); },
                [](VXAhoyraServices& p, const KsValue& v) { p.setKeylessStructures(v.boolValue()); });
        return true;
    }();
    (void)defined;
}

bool VXAhoyraServices::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXRunLoopPatch::initWithIdentifier(identifier)) return false;
    setServiceType(kDefaultServiceType);
    _keylessStructures = true;
    return true;
}

void VXAhoyraServices::setServiceType(const std::string& type) {
    if (type == _serviceType) return;
    pauseNotifications();
    _serviceType = type;
    stateUpdated();
    // The name comes from the "_nameFormat" class attribute, filled in with the type. An empty
    // type removes the customized name; without a format the name stays as it is.
    if (std::optional<KsDictionary> xml = xmlAttributes())
        if (const std::string* format = xml->findString("_nameFormat"))
            setCustomizedName(type.empty() ? std::nullopt : std::optional<std::string>(KsFormat(*format, type)));
    resumeNotifications();
    _resetExecution();
}

std::optional<KsDictionary> VXAhoyraServices::state() const {
    std::optional<KsDictionary> state = VXRunLoopPatch::state();
    if (state && !_serviceType.empty()) state->set("serviceType", KsValue(_serviceType));
    return state;
}

bool VXAhoyraServices::setState(const KsDictionary& state) {
    bool ok = VXRunLoopPatch::setState(state);
    const std::string* type = state.findString("serviceType");
    // Assigns the field directly, so unlike setServiceType() this step renames nothing. A missing
    // entry means the empty type, which state() leaves out when saving, and not the default type.
    _serviceType = type ? *type : std::string();
    return ok;
}

bool VXAhoyraServices::setup(VXContext* context) {
    if (!VXRunLoopPatch::setup(context)) return false;
    if (!_serviceType.empty()) {
        _serviceCounts.clear();
        _serviceOrder.clear();
        // The browser is made, scheduled and started on the shared thread, where its events run.
        performSelectorOnRunloop(
            [this](const KsValue&) {
                // The patch itself is the context pointer from which the static callback finds its
                // state, so the browser must be torn down before the patch goes away.
                Ref<RfNetServiceBrowser> browser = RfNetServiceBrowserCreate(&_BrowserCallBack, this);
                RfNetServiceBrowserScheduleWithRunLoop(browser.get(), runLoop(), KsRunLoopCommonModes);
                Ref<KsError> error;
                if (!RfNetServiceBrowserSearchForServices(browser.get(), "local.", _serviceType, &error)) {
                    GFLog("RfNetServiceBrowserSearchForServices() failed");
                    // After a failed search _browser stays null, so cleanup() has nothing to tear
                    // down. setup() still succeeds and the patch runs without services.
                    RfNetServiceBrowserUnscheduleFromRunLoop(browser.get(), runLoop(), KsRunLoopCommonModes);
                    RfNetServiceBrowserInvalidate(browser.get());
                    return;
                }
                _browser = browser;
            },
            KsValue(), true);
    }
    // Clears the port for the new run. A list that has already arrived is not lost, since it waits
    // in _serviceStructure until execute().
    outputServices->setStructureValue(KsValue());
    return true;
}

void VXAhoyraServices::_BrowserCallBack(RfNetServiceBrowser*, uint32_t flags, RfNetService* service, KsError*,
                                        void* context) {
    auto* self = static_cast<VXAhoyraServices*>(context);
    if (flags & kRfNetServiceFlagIsDomain) return;
    if (!service || service->name().empty()) return;
    const std::string& name = service->name();
    if (!(flags & kRfNetServiceFlagRemove)) {
        // A name can be announced more than once but is listed once: two announcements and one
        // withdrawal leave its count at 1 and the name in place.
        if (self->_serviceCounts[name]++ == 0) self->_serviceOrder.push_back(name);
    } else {
        auto it = self->_serviceCounts.find(name);
        if (it == self->_serviceCounts.end()) return;
        // At 0 the name leaves the map and the order together, which keeps both holding the same
        // names; the erase relies on std::find succeeding.
        if (--it->second <= 0) {
            self->_serviceCounts.erase(it);
            self->_serviceOrder.erase(std::find(self->_serviceOrder.begin(), self->_serviceOrder.end(), name));
        }
    }
    if (self->_serviceOrder.empty()) {
        self->_setStructure(Ref<VXStructure>());
        return;
    }
    KsArray names;
    for (const std::string& n : self->_serviceOrder) names.push_back(KsValue(n));
    // The flag is read at each event, so a changed setting shows with the next announcement or
    // withdrawal.
    self->_setStructure(self->keylessStructures() ? VXStructure::makeWithArray(names)
                                                  : VXStructure::makeWithMembersKeyPrefix(names, "service_"));
}

void VXAhoyraServices::_setStructure(Ref<VXStructure> structure) {
    std::lock_guard<std::mutex> lock(_serviceMutex);
    _serviceStructure = std::move(structure);
    // Set under the lock that execute() holds while taking the list and clearing the flag, so a
    // list arriving just afterwards keeps its flag.
    _pending = true;
}

bool VXAhoyraServices::_execute(double time, const KsDictionary& arguments) {
    if (_pending.load()) setNeedsExecution();
    return VXRunLoopPatch::_execute(time, arguments);
}

double VXAhoyraServices::nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) {
    if (_pending.load()) return time;
    return VXRunLoopPatch::nextExecutionTime(context, time, arguments);
}

bool VXAhoyraServices::execute(VXContext*, double, const KsDictionary&) {
    std::optional<Ref<VXStructure>> pending;
    {
        std::lock_guard<std::mutex> lock(_serviceMutex);
        // The swap empties the member, so a list is delivered once. No value means nothing new; a
        // null reference means no services and clears the port.
        pending.swap(_serviceStructure);
        _pending = false;
    }
    if (pending) outputServices->setStructureValue(*pending ? KsValue(*pending) : KsValue());
    return true;
}

void VXAhoyraServices::cleanup(VXContext* context) {
    if (_browser) {
        performSelectorOnRunloop(
            [this](const KsValue&) {
                RfNetServiceBrowserUnscheduleFromRunLoop(_browser.get(), runLoop(), KsRunLoopCommonModes);
                RfNetServiceBrowserInvalidate(_browser.get());
                RfNetServiceBrowserStopSearch(_browser.get());
                _browser = nullptr;
            },
            KsValue(), true);
    }
    _serviceCounts.clear();
    _serviceOrder.clear();
    {
        std::lock_guard<std::mutex> lock(_serviceMutex);
        _serviceStructure.reset();
    }
    VXRunLoopPatch::cleanup(context);
}
