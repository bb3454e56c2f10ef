#include "graph/GFPlugInRegistration.h"

namespace {
const char* const kRegistrationSlot = "GFPlugInRegistration";
}

GFPlugInRegistration::~GFPlugInRegistration() = default;

KsClass* GFPlugInRegistrationAttach(KsClass* cls, const GFPlugInRegistration* registration) {
    if (cls && registration && !cls->dataSlot(kRegistrationSlot))
        cls->setDataSlot(kRegistrationSlot, const_cast<GFPlugInRegistration*>(registration));
    return cls;
}

const GFPlugInRegistration* GFPlugInRegistrationOf(const KsClass* cls) {
    for (const KsClass* c = cls; c; c = c->superclass())
        if (void* slot = c->dataSlot(kRegistrationSlot)) return static_cast<const GFPlugInRegistration*>(slot);
    return nullptr;
}
