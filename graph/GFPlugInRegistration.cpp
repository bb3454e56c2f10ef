/*
 * Attaches plug-in registrations to class records as extensions and looks them up again, a null
 * class giving null both ways.
 */
#include "graph/GFPlugInRegistration.h"

KS_DEFINE_CLASS_EXTENSION(GFPlugInRegistration)

GFPlugInRegistration::~GFPlugInRegistration() = default;

KsClass* GFPlugInRegistrationAttach(KsClass* cls, const GFPlugInRegistration* registration) {
    if (cls && registration) cls->adoptExtension(registration);
    return cls;
}

const GFPlugInRegistration* GFPlugInRegistrationOf(const KsClass* cls) {
    return cls ? cls->extension<GFPlugInRegistration>() : nullptr;
}
