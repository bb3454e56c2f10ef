// A module that registers a class where it is defined but exports no bundle entry point: the
// loader unloads it again, and the registration must go with it.
#include "platform/Ks/core/KsObject.h"

class TNoEntryClass : public KsObject {
    KS_DECLARE_CLASS(TNoEntryClass)
};
KS_DEFINE_CLASS(TNoEntryClass, KsObject, ksFactory<TNoEntryClass>())
KS_REGISTER_CLASS(TNoEntryClass)
