/*
 * Supports the engine's tests with a capture of the system log, a way to run the current test
 * again in a child process, and a minimal entity type. Captured lines are written and read under
 * one lock, as a line may be logged from another thread. An environment variable tells the child
 * from the parent, so one test body serves both. The entity type leaves its serialization to the
 * entity part and registers its table at the first creation.
 */
#include "tests/engine/EngineTestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/Sys/SysLog.h"
#include "tests/support/TestSupport.h"

namespace vxtest {

// The hook keeps a bare pointer to this object, which is why the object cannot be copied and why
// the destructor takes the hook away before lines_ is destroyed.
EngineLog::EngineLog() {
    SysLogSetCaptureForTesting([this](KsLogLevel, const std::string& text) {
        std::lock_guard<std::mutex> hold(lock_);
        lines_.push_back(text);
    });
}

EngineLog::~EngineLog() { SysLogSetCaptureForTesting({}); }

std::vector<std::string> EngineLog::lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
}

bool EngineLog::contains(const std::string& line) const {
    // lines() returns a copy, so the lock is not held while the lines are compared.
    for (const std::string& l : lines())
        if (l == line) return true;
    return false;
}

size_t EngineLog::countContaining(const std::string& text) const {
    size_t n = 0;
    for (const std::string& l : lines())
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

void EngineLog::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.clear();
}

bool ranInChildProcess(const std::string& environment) {
    // This is the child already: false lets the test body run and keeps the child from starting a
    // child of its own.
    if (getenv("VX_ENGINE_TEST_CHILD")) return false;
    // GoogleTest answers null here outside a running test, so the function has to be called from a
    // test body.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // No defaults file of the user's takes part.
    TempDir config;
    // The program is named by this process's id because /proc/self would mean whichever process
    // looks it up, here one started by the shell. Both logging switches are unset first, so that
    // only `environment` decides them.
    std::string command =
        "env -u TVXEnableLogging -u TVXEnableDebugLogging VX_ENGINE_TEST_CHILD=1 XDG_CONFIG_HOME=" + config.str() +
        " " + environment + " /proc/" + std::to_string(getpid()) + "/exe --gtest_filter='" + test->test_suite_name() +
        "." + test->name() + "' 2>&1";
    FILE* child = popen(command.c_str(), "r");
    EXPECT_NE(child, nullptr);
    if (!child) return true;
    std::string output;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, child)) output.append(buffer, n);
    // pclose waits for the child and gives its exit status. The line with the count is checked as
    // well, because a run whose filter matches no test can also end with 0.
    EXPECT_EQ(pclose(child), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    return true;
}

namespace {

void testEntityFinalize(RfTypeRef object) { TVXEntityRfFinalize(object); }

Ref<RfString> testEntityDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TestEntity>"); }

const TVXTypeRecord kTestEntityClass = {0,       "TestEntity",          nullptr, nullptr, testEntityFinalize, nullptr,
                                        nullptr, testEntityDescription, nullptr};

bool testEntityInit(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options, Ref<KsError>* error) {
    return TVXEntityInitWithPropertyList(object, propertyList, options, error);
}
KsValue testEntityCopy(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>* error) {
    return TVXEntityCopyPropertyList(object, library, options, error);
}
// The test entity has nothing to resolve once it is read, so this step simply succeeds.
bool testEntityFinalizeReading(RfTypeRef, TVXLibraryRef, const KsValue*, Ref<KsError>*) { return true; }
void testEntityFill(RfTypeRef, TVXLibraryRef, const KsDictionary*) {}

const TVXSerializableTable kTestEntitySerializable = {testEntityInit, testEntityCopy, testEntityFinalizeReading,
                                                      testEntityFill};

}  // namespace

RfTypeID TestEntityGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTestEntityClass, kTVXTypeHasEntityPart | kTVXTypeIsEntity);
}

Ref<TestEntity> TestEntityCreate() {
    Ref<TestEntity> e = TVXTypeCreateInstance<TestEntityBody>(TestEntityGetTypeID());
    // The flag makes the registration happen once, even if the first entities are created on
    // several threads.
    static std::once_flag protocols;
    std::call_once(protocols, [] { TVXRegisterSerializableProtocol(TestEntityGetTypeID(), &kTestEntitySerializable); });
    return e;
}

}  // namespace vxtest
