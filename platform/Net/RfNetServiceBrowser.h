#pragma once
// Browsing for the services of one DNS-SD type that announce themselves on the local network.
// A browser is scheduled on a run loop; its events arrive there through the callback, with the
// flags kRfNetServiceFlagMoreComing (more events follow at once), kRfNetServiceFlagIsDomain (a
// domain, not a service) and kRfNetServiceFlagRemove (withdrawn; clear for an announcement).
//
// Two backends: the system's DNS-SD service (through its compatibility library), and an
// in-process network for tests of code that browses (RfNetServiceFakeNetwork).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Ks/core/KsError.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/runloop/KsRunLoop.h"

enum : uint32_t {
    kRfNetServiceFlagMoreComing = 1,
    kRfNetServiceFlagIsDomain = 2,
    kRfNetServiceFlagRemove = 8,
};

class RfNetService : public KsObject {
    KS_DECLARE_CLASS(RfNetService)
public:
    RfNetService(std::string name, std::string type, std::string domain)
        : name_(std::move(name)), type_(std::move(type)), domain_(std::move(domain)) {}
    const std::string& name() const { return name_; }
    const std::string& type() const { return type_; }
    const std::string& domain() const { return domain_; }

private:
    std::string name_, type_, domain_;
};

class RfNetServiceBrowser;
// (browser, flags, service, error, context): the service is null for an event without one.
using RfNetServiceBrowserCallback = void (*)(RfNetServiceBrowser* browser, uint32_t flags, RfNetService* service,
                                             KsError* error, void* context);

// What a backend does for one search: it answers a descriptor that becomes readable when events
// wait, and delivers them from process() through `deliver`.
class RfNetServiceBrowserBackend {
public:
    using Deliver = std::function<void(uint32_t flags, const std::string& name, const std::string& type,
                                       const std::string& domain)>;
    virtual ~RfNetServiceBrowserBackend() = default;
    // Starts the search; false with a message when it cannot.
    virtual bool start(const std::string& domain, const std::string& type, Deliver deliver, std::string* error) = 0;
    virtual int fileDescriptor() const = 0;
    // Handles what waits on the descriptor; false when the connection broke.
    virtual bool process() = 0;
    virtual void stop() = 0;
};

class RfNetServiceBrowser : public KsObject {
    KS_DECLARE_CLASS(RfNetServiceBrowser)
public:
    RfNetServiceBrowser(RfNetServiceBrowserCallback callback, void* context);
    ~RfNetServiceBrowser() override;

    void scheduleWithRunLoop(KsRunLoop& runLoop, const std::string& mode);
    void unscheduleFromRunLoop(KsRunLoop& runLoop, const std::string& mode);
    bool searchForServices(const std::string& domain, const std::string& type, Ref<KsError>* error);
    void stopSearch();
    // After this the callback is never called again.
    void invalidate();

    // The backend new browsers use: "dnssd" (the default) or "fake".
    static void setBackendForTesting(const std::string& name);

private:
    void attach();
    void detach();

    std::mutex mutex_;
    RfNetServiceBrowserCallback callback_;
    void* context_;
    std::unique_ptr<RfNetServiceBrowserBackend> backend_;
    KsRunLoop* runLoop_ = nullptr;
    std::string mode_;
    Ref<KsRunLoopSource> source_;
    bool valid_ = true;
};

Ref<RfNetServiceBrowser> RfNetServiceBrowserCreate(RfNetServiceBrowserCallback callback, void* context);
void RfNetServiceBrowserScheduleWithRunLoop(RfNetServiceBrowser* browser, KsRunLoop& runLoop, const std::string& mode);
void RfNetServiceBrowserUnscheduleFromRunLoop(RfNetServiceBrowser* browser, KsRunLoop& runLoop,
                                              const std::string& mode);
bool RfNetServiceBrowserSearchForServices(RfNetServiceBrowser* browser, const std::string& domain,
                                          const std::string& type, Ref<KsError>* error);
void RfNetServiceBrowserStopSearch(RfNetServiceBrowser* browser);
void RfNetServiceBrowserInvalidate(RfNetServiceBrowser* browser);

// The in-process network of the fake backend: announcements and withdrawals reach every fake
// browser of the type, one event each, in order.
class RfNetServiceFakeNetwork {
public:
    static void announce(const std::string& type, const std::string& name);
    static void withdraw(const std::string& type, const std::string& name);
};
