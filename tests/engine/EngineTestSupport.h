#pragma once
// Helpers of the engine's tests: the engine's log lines, tests that run again in a process of
// their own (for the switches the engine reads once), and a small entity type.

#include <mutex>
#include <string>
#include <vector>

#include "engine/core/TVXEntity.h"
#include "engine/foundation/TVXRuntime.h"

namespace vxtest {

// Captures what is written to the system log while it lives.
class EngineLog {
public:
    EngineLog();
    ~EngineLog();
    EngineLog(const EngineLog&) = delete;
    EngineLog& operator=(const EngineLog&) = delete;
    std::vector<std::string> lines() const;
    bool contains(const std::string& line) const;
    size_t countContaining(const std::string& text) const;
    void clear();

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// In the test process: runs the current test again in a new process with `environment` (for
// example "TVXEnableLogging=1"), checks that it passed there and answers true. In that process:
// false, so that the test body runs.
bool ranInChildProcess(const std::string& environment);

// An entity type of the tests: the entity part, then a number.
struct TestEntityBody {
    TVXEntityPart entity;
    int64_t number;
};
using TestEntity = RfInstanceOf<TestEntityBody>;
RfTypeID TestEntityGetTypeID();
// Registers the Serializable table (the entity part's form) at the first creation.
Ref<TestEntity> TestEntityCreate();

}  // namespace vxtest
