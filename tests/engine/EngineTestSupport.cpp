#include "tests/engine/EngineTestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/Sys/SysLog.h"
#include "tests/support/TestSupport.h"

namespace vxtest {

bool ranInChildProcess(const std::string& environment) {
    return rerunInChildProcess("VX_ENGINE_TEST_CHILD", {"TVXEnableLogging", "TVXEnableDebugLogging"}, environment);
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
    static std::once_flag protocols;
    std::call_once(protocols, [] { TVXRegisterSerializableProtocol(TestEntityGetTypeID(), &kTestEntitySerializable); });
    return e;
}

}  // namespace vxtest
