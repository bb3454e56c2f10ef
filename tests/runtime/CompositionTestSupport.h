#pragma once
// Helpers of the composition, registry and repository tests.
#include <mutex>
#include <string>
#include <vector>

#include "graph/GFLog.h"
#include "tests/support/TestSupport.h"

namespace vxtest {

// Collects the messages of the log sink for the life of the object.
class CompositionLogCapture {
public:
    CompositionLogCapture() {
        GFGetLogMessageCallback(&previous_, &previousReference_);
        GFSetLogMessageCallback(
            [](const KsObject*, const std::string& message, void* self) {
                auto* capture = static_cast<CompositionLogCapture*>(self);
                std::lock_guard<std::mutex> guard(capture->mutex_);
                capture->messages_.push_back(message);
            },
            this);
    }
    ~CompositionLogCapture() { GFSetLogMessageCallback(previous_, previousReference_); }
    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> guard(mutex_);
        return messages_;
    }
    bool contains(const std::string& text) {
        for (const std::string& m : messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
    GFLogMessageCallback previous_ = nullptr;
    void* previousReference_ = nullptr;
};

// Runs a python3 script (given as text) with the arguments; answers its exit status.
inline int runPython(const std::string& script, const std::string& arguments, std::string* output = nullptr) {
    TempDir dir;
    std::string path = dir.str() + "/script.py";
    writeFile(path, script);
    return runCommand("python3 " + path + " " + arguments, output);
}

}  // namespace vxtest
