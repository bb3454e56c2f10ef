#include "platform/Net/RfNetServiceBrowser.h"

#include <dns_sd.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <set>

KS_DEFINE_CLASS(RfNetService, KsObject, nullptr)
KS_DEFINE_CLASS(RfNetServiceBrowser, KsObject, nullptr)

namespace {

constexpr const char* kErrorDomain = "RfNetServiceErrorDomain";

std::mutex& backendNameMutex() {
    static std::mutex m;
    return m;
}
// Read and written under `backendNameMutex`.
std::string& backendName() {
    static std::string name = "dnssd";
    return name;
}

// ---- the system's DNS-SD service ----

class DNSSDBackend : public RfNetServiceBrowserBackend {
public:
    ~DNSSDBackend() override { stop(); }
    bool start(const std::string& domain, const std::string& type, Deliver deliver, std::string* error) override {
        // The static initialiser runs once per process, ahead of the first browse call; the final
        // 0 keeps a value the environment already has.
        static const bool quiet = [] {
            ::setenv("AVAHI_COMPAT_NOWARN", "1", 0);
            return true;
        }();
        (void)quiet;
        deliver_ = std::move(deliver);
        DNSServiceErrorType e =
            DNSServiceBrowse(&ref_, 0, 0, type.c_str(), domain.empty() ? nullptr : domain.c_str(), &reply, this);
        if (e != kDNSServiceErr_NoError) {
            // A null `ref_` means no search: `fileDescriptor` then answers -1, `process` false,
            // and `stop` has nothing to deallocate.
            ref_ = nullptr;
            if (error) *error = "DNSServiceBrowse() failed with error " + std::to_string(e);
            return false;
        }
        return true;
    }
    int fileDescriptor() const override { return ref_ ? DNSServiceRefSockFD(ref_) : -1; }
    // Reads from the daemon's socket and calls `reply` on this same thread before returning.
    bool process() override { return ref_ && DNSServiceProcessResult(ref_) == kDNSServiceErr_NoError; }
    void stop() override {
        if (ref_) DNSServiceRefDeallocate(ref_);
        ref_ = nullptr;
    }

private:
    static void DNSSD_API reply(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error,
                                const char* name, const char* type, const char* domain, void* context) {
        if (error != kDNSServiceErr_NoError) return;
        auto* self = static_cast<DNSSDBackend*>(context);
        // DNS-SD marks additions, whereas these flags mark removals, so the Add bit is inverted:
        // MoreComing with Add becomes just MoreComing, and no bits at all becomes Remove.
        uint32_t out = 0;
        if (flags & kDNSServiceFlagsMoreComing) out |= kRfNetServiceFlagMoreComing;
        if (!(flags & kDNSServiceFlagsAdd)) out |= kRfNetServiceFlagRemove;
        self->deliver_(out, name ? name : "", type ? type : "", domain ? domain : "");
    }
    DNSServiceRef ref_ = nullptr;
    Deliver deliver_;
};

// ---- the in-process network ----

class FakeBackend;
// Holds the backends between their `start` and `stop` as plain pointers. Its mutex is taken before
// a backend's own `mutex_`, never the other way round.
struct FakeHub {
    std::mutex mutex;
    std::set<FakeBackend*> browsers;
    static FakeHub& shared() {
        static FakeHub hub;
        return hub;
    }
};

class FakeBackend : public RfNetServiceBrowserBackend {
public:
    FakeBackend() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~FakeBackend() override {
        // Leaving the hub comes first, so that no `post` can write to the descriptor once it is
        // closed.
        stop();
        if (fd_ >= 0) ::close(fd_);
    }
    bool start(const std::string& domain, const std::string& type, Deliver deliver, std::string* error) override {
        if (fd_ < 0) {
            if (error) *error = "no event descriptor";
            return false;
        }
        domain_ = domain;
        type_ = type;
        deliver_ = std::move(deliver);
        std::lock_guard<std::mutex> l(FakeHub::shared().mutex);
        FakeHub::shared().browsers.insert(this);
        return true;
    }
    int fileDescriptor() const override { return fd_; }
    bool process() override {
        uint64_t n = 0;
        // One read resets the eventfd counter, however many posts raised it. It has to precede the
        // swap: an event posted in between then costs one extra wake with an empty queue, whereas
        // reading after the swap could clear the wake of an event still queued.
        if (::read(fd_, &n, sizeof n) < 0) { /* nothing waited */
        }
        std::deque<std::pair<uint32_t, std::string>> events;
        {
            std::lock_guard<std::mutex> l(mutex_);
            events.swap(events_);
        }
        // Delivered without `mutex_` held, so a callback may announce or withdraw services, which
        // comes back into `post`.
        for (auto& [flags, name] : events) deliver_(flags, name, type_, domain_);
        return true;
    }
    void stop() override {
        std::lock_guard<std::mutex> l(FakeHub::shared().mutex);
        FakeHub::shared().browsers.erase(this);
    }
    // Under the hub's lock.
    void post(const std::string& type, const std::string& name, uint32_t flags) {
        // The comparison is exact, so "_http._tcp" and "_http._tcp." count as different types.
        if (type != type_) return;
        {
            std::lock_guard<std::mutex> l(mutex_);
            events_.emplace_back(flags, name);
        }
        uint64_t one = 1;
        if (::write(fd_, &one, sizeof one) < 0) { /* the counter is full: the reader wakes anyway */
        }
    }

private:
    int fd_;
    std::string domain_, type_;
    Deliver deliver_;
    std::mutex mutex_;
    std::deque<std::pair<uint32_t, std::string>> events_;
};

// Reaches the browsers registered at this moment, whatever their domain; nothing is stored for a
// search that starts later.
void postToFakes(const std::string& type, const std::string& name, uint32_t flags) {
    std::lock_guard<std::mutex> l(FakeHub::shared().mutex);
    for (FakeBackend* b : FakeHub::shared().browsers) b->post(type, name, flags);
}

}  // namespace

void RfNetServiceFakeNetwork::announce(const std::string& type, const std::string& name) { postToFakes(type, name, 0); }
void RfNetServiceFakeNetwork::withdraw(const std::string& type, const std::string& name) {
    postToFakes(type, name, kRfNetServiceFlagRemove);
}

RfNetServiceBrowser::RfNetServiceBrowser(RfNetServiceBrowserCallback callback, void* context)
    : callback_(callback), context_(context) {}

RfNetServiceBrowser::~RfNetServiceBrowser() {
    // Invalidating first makes `deliver` drop anything that might still arrive while the search is
    // torn down.
    invalidate();
    stopSearch();
}

// Takes effect at the next `searchForServices`; a running search keeps its backend. Names other
// than "fake" select DNS-SD.
void RfNetServiceBrowser::setBackendForTesting(const std::string& name) {
    std::lock_guard<std::mutex> l(backendNameMutex());
    backendName() = name;
}

// Called both when scheduling and when a search starts; whichever comes second finds the run loop
// and the backend present and adds the source. An existing source is left alone.
void RfNetServiceBrowser::attach() {
    if (!runLoop_ || !backend_ || source_) return;
    const int fd = backend_->fileDescriptor();
    if (fd < 0) return;
    source_ = makeRef<KsRunLoopSource>(fd, KsRunLoopSource::Read, [this](KsRunLoopSource*, uint32_t) {
        RfNetServiceBrowserBackend* backend = nullptr;
        {
            // The lock is released before `process`, because `deliver` takes the same
            // non-recursive mutex further down the call.
            std::lock_guard<std::mutex> l(mutex_);
            backend = valid_ ? backend_.get() : nullptr;
        }
        // A failed `process` ends the watching, but `backend_` stays set, so `stopSearch` is
        // needed before another search can start.
        if (backend && !backend->process()) detach();
    });
    runLoop_->addSource(source_, mode_);
}

void RfNetServiceBrowser::detach() {
    if (runLoop_ && source_) runLoop_->removeSource(source_, mode_);
    source_ = nullptr;
}

void RfNetServiceBrowser::scheduleWithRunLoop(KsRunLoop& runLoop, const std::string& mode) {
    runLoop_ = &runLoop;
    mode_ = mode;
    attach();
}

// Ignored unless both loop and mode match the current schedule. The search itself goes on, and
// scheduling again reattaches it.
void RfNetServiceBrowser::unscheduleFromRunLoop(KsRunLoop& runLoop, const std::string& mode) {
    if (runLoop_ != &runLoop || mode_ != mode) return;
    // `detach` needs `runLoop_` to remove the source, so the pointer is cleared afterwards.
    detach();
    runLoop_ = nullptr;
}

bool RfNetServiceBrowser::searchForServices(const std::string& domain, const std::string& type, Ref<KsError>* error) {
    if (backend_) {
        ksSetError(error, kErrorDomain, 1, "A search is running already");
        return false;
    }
    std::string name;
    {
        std::lock_guard<std::mutex> l(backendNameMutex());
        name = backendName();
    }
    std::unique_ptr<RfNetServiceBrowserBackend> backend;
    if (name == "fake")
        backend = std::make_unique<FakeBackend>();
    else
        backend = std::make_unique<DNSSDBackend>();
    std::string message;
    // Copies the callback and context under the lock but calls out after releasing it, so that the
    // callback can call `invalidate` without deadlocking.
    auto deliver = [this](uint32_t flags, const std::string& n, const std::string& t, const std::string& d) {
        RfNetServiceBrowserCallback callback;
        void* context;
        {
            std::lock_guard<std::mutex> l(mutex_);
            if (!valid_) return;
            callback = callback_;
            context = context_;
        }
        Ref<RfNetService> service = makeRef<RfNetService>(n, t, d);
        if (callback) callback(this, flags, service.get(), nullptr, context);
    };
    // The backend stays local until it has started, so a failure leaves `backend_` null and the
    // search can be tried again.
    if (!backend->start(domain, type, deliver, &message)) {
        ksSetError(error, kErrorDomain, 2, message);
        return false;
    }
    backend_ = std::move(backend);
    attach();
    return true;
}

void RfNetServiceBrowser::stopSearch() {
    // The source goes before the backend, whose descriptor it watches.
    detach();
    if (backend_) backend_->stop();
    backend_.reset();
}

// Leaves the source and the backend in place; ending the search is up to `stopSearch` or the
// destructor.
void RfNetServiceBrowser::invalidate() {
    std::lock_guard<std::mutex> l(mutex_);
    valid_ = false;
}

Ref<RfNetServiceBrowser> RfNetServiceBrowserCreate(RfNetServiceBrowserCallback callback, void* context) {
    return makeRef<RfNetServiceBrowser>(callback, context);
}
void RfNetServiceBrowserScheduleWithRunLoop(RfNetServiceBrowser* browser, KsRunLoop& runLoop, const std::string& mode) {
    if (browser) browser->scheduleWithRunLoop(runLoop, mode);
}
void RfNetServiceBrowserUnscheduleFromRunLoop(RfNetServiceBrowser* browser, KsRunLoop& runLoop,
                                              const std::string& mode) {
    if (browser) browser->unscheduleFromRunLoop(runLoop, mode);
}
bool RfNetServiceBrowserSearchForServices(RfNetServiceBrowser* browser, const std::string& domain,
                                          const std::string& type, Ref<KsError>* error) {
    // A null browser answers false and leaves `error` untouched.
    return browser && browser->searchForServices(domain, type, error);
}
void RfNetServiceBrowserStopSearch(RfNetServiceBrowser* browser) {
    if (browser) browser->stopSearch();
}
void RfNetServiceBrowserInvalidate(RfNetServiceBrowser* browser) {
    if (browser) browser->invalidate();
}
