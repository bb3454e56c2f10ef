#pragma once
// What to load: a URL with a cache policy, a time-out, a method and a cap on the body's size.

#include <cstdint>
#include <string>

#include "platform/Ks/core/KsBase.h"

enum class KsURLRequestCachePolicy : uint8_t {
    UseProtocolCachePolicy,
    // Never answer from a local cache; every load goes to the server.
    ReloadIgnoringLocalCacheData,
};

class KsURLRequest {
public:
    static constexpr double kDefaultTimeoutInterval = 60.0;
    static constexpr uint64_t kDefaultMaxBytes = 64ull << 20;
    static constexpr double kDefaultLoadTimeLimit = 300.0;

    KsURLRequest() = default;
    explicit KsURLRequest(std::string url,
                          KsURLRequestCachePolicy cachePolicy = KsURLRequestCachePolicy::UseProtocolCachePolicy,
                          double timeoutInterval = kDefaultTimeoutInterval)
        : url_(std::move(url)), cachePolicy_(cachePolicy), timeoutInterval_(timeoutInterval) {}

    const std::string& url() const { return url_; }
    void setURL(std::string url) { url_ = std::move(url); }
    KsURLRequestCachePolicy cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(KsURLRequestCachePolicy p) { cachePolicy_ = p; }
    // Seconds allowed for connecting and for any pause without data.
    double timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }
    // Seconds the whole load may take, redirections included: a server that sends a little now
    // and then, enough to pass the pause limit, cannot keep the load for ever.
    double loadTimeLimit() const { return loadTimeLimit_; }
    void setLoadTimeLimit(double seconds) { loadTimeLimit_ = seconds; }
    // "GET" or "HEAD".
    const std::string& httpMethod() const { return method_; }
    void setHTTPMethod(std::string method) { method_ = std::move(method); }
    // A body larger than this fails the load.
    uint64_t maxBytes() const { return maxBytes_; }
    void setMaxBytes(uint64_t n) { maxBytes_ = n; }

private:
    std::string url_;
    KsURLRequestCachePolicy cachePolicy_ = KsURLRequestCachePolicy::UseProtocolCachePolicy;
    double timeoutInterval_ = kDefaultTimeoutInterval;
    std::string method_ = "GET";
    uint64_t maxBytes_ = kDefaultMaxBytes;
    double loadTimeLimit_ = kDefaultLoadTimeLimit;
};
