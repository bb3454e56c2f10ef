#pragma once
// Captures the messages of the graph layer's log sink (or of its debug sink) while it lives and
// puts the previous callback back afterwards. Messages may come from any thread.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "graph/GFLog.h"

namespace vxtest {

class LogCapture {
public:
    enum Sink { Log, Debug };
    explicit LogCapture(Sink sink = Log);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The messages so far, in order.
    std::vector<std::string> lines() const;
    // Whether a message is exactly `line`.
    bool contains(const std::string& line) const;
    // Whether a message contains `text`.
    bool containsText(const std::string& text) const;
    // How many messages contain `text`.
    size_t countContaining(const std::string& text) const;
    // Forgets the messages so far.
    void clear();

private:
    static void record(const KsObject* object, const std::string& message, void* self);
    Sink sink_;
    GFLogMessageCallback previous_ = nullptr;
    void* previousReference_ = nullptr;
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

}  // namespace vxtest

using vxtest::LogCapture;
