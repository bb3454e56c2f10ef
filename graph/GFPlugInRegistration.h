#pragma once
// What the principal class of a node plug-in bundle adopts: one class-level operation that
// registers the bundle's nodes with the manager loading it. A plug-in's entry function
// (KsBundleEntryPointName) defines its principal class, adopts the registration for it and
// answers the class:
//
//   class MyPlugIn : public KsObject {
//       KS_DECLARE_CLASS(MyPlugIn)
//   public:
//       static void registerNodesWithManager(GFNodeManager* manager);
//   };
//   extern "C" VX_EXPORT KsClass* VexiloBundleRegisterClasses(void) {
//       return GFPlugInRegistrationAdopt<MyPlugIn>();
//   }

#include "platform/Ks/core/KsObject.h"

class GFNodeManager;

// A typed extension of the principal class's record.
class VX_EXPORT GFPlugInRegistration {
public:
    KS_DECLARE_CLASS_EXTENSION()
    virtual ~GFPlugInRegistration();
    virtual void registerNodesWithManager(GFNodeManager* manager) const = 0;
};

// Attaches `registration` to the class record (the first attachment stays); answers the class.
VX_EXPORT KsClass* GFPlugInRegistrationAttach(KsClass* cls, const GFPlugInRegistration* registration);
// The registration of a class or of its nearest ancestor that has one; null when it does not conform.
VX_EXPORT const GFPlugInRegistration* GFPlugInRegistrationOf(const KsClass* cls);

template <class T>
class GFPlugInRegistrationFor final : public GFPlugInRegistration {
public:
    void registerNodesWithManager(GFNodeManager* manager) const override { T::registerNodesWithManager(manager); }
};

// Makes T's static registerNodesWithManager its class's registration.
template <class T>
KsClass* GFPlugInRegistrationAdopt() {
    static const GFPlugInRegistrationFor<T>* registration = new GFPlugInRegistrationFor<T>();
    return GFPlugInRegistrationAttach(T::staticClass(), registration);
}
