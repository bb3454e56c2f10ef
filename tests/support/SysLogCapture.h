#pragma once
// Captures what is written to the system log while it lives, and reruns the current test in a
// process of its own (for switches that are read once per process).

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace vxtest {

class SysLogCapture {
public:
    SysLogCapture();
    ~SysLogCapture();
    SysLogCapture(const SysLogCapture&) = delete;
    SysLogCapture& operator=(const SysLogCapture&) = delete;
    std::vector<std::string> lines() const;
    // Whether a line is exactly `line`.
    bool contains(const std::string& line) const;
    // How many lines contain `text`.
    size_t countContaining(const std::string& text) const;
    void clear();

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// In the test process: runs the current test again in a new process, with `marker` set, the
// variables `unset` removed, no defaults file of the user's and `environment` (for example
// "TVXEnableLogging=1"); checks that it passed there and answers true. In that process (where
// `marker` is set): false, so that the test body runs.
bool rerunInChildProcess(const char* marker, const std::vector<std::string>& unset, const std::string& environment);

}  // namespace vxtest
