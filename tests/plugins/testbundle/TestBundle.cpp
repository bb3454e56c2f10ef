// A plug-in bundle for the bundle tests: registers two classes and answers the first as its
// principal class.
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/files/KsBundle.h"

namespace {

class TestBundleGreeter : public KsObject {
    KS_DECLARE_CLASS(TestBundleGreeter)
public:
    std::string description() const override { return "Greetings from the test bundle"; }
};

class TestBundleHelper : public KsObject {
    KS_DECLARE_CLASS(TestBundleHelper)
};

}  // namespace

KS_DEFINE_CLASS(TestBundleGreeter, KsObject, ksFactory<TestBundleGreeter>())
KS_DEFINE_CLASS(TestBundleHelper, KsObject, ksFactory<TestBundleHelper>())

extern "C" VX_EXPORT KsClass* VexiloBundleRegisterClasses(void) {
    TestBundleHelper::staticClass();
    return TestBundleGreeter::staticClass();
}
