// A plug-in bundle whose executable needs a shared library of its own, found beside it through
// $ORIGIN: the bundle tests load it from a copy in another folder.
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/files/KsBundle.h"

extern "C" const char* VxBundleHelperGreeting();

namespace {

class HelperBundleGreeter : public KsObject {
    KS_DECLARE_CLASS(HelperBundleGreeter)
public:
    std::string description() const override { return VxBundleHelperGreeting(); }
};

}  // namespace

KS_DEFINE_CLASS(HelperBundleGreeter, KsObject, ksFactory<HelperBundleGreeter>())

extern "C" VX_EXPORT KsClass* VexiloBundleRegisterClasses(void) { return HelperBundleGreeter::staticClass(); }
