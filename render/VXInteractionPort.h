#pragma once
// The port through which an interaction patch publishes itself to the rendering patch it drives.
// It connects only to another interaction port, carries no value of its own kind and is never
// saved; an interaction output feeds at most one interaction input of a graph: linking it to a
// second one unlinks the first.

#include "runtime/VXObjectPorts.h"

class VXInteractionPort : public VXVirtualPort {
    KS_DECLARE_CLASS(VXInteractionPort)
public:
    VXInteractionPort();
    KsClass* _classBaseClass() const override { return VXInteractionPort::staticClass(); }
    bool canConnectToPort(const VXPort* source) const override;
    bool setStateValue(const KsValue&) override { return true; }
    void _setConnectedPort(VXPort* port) override;

protected:
    ~VXInteractionPort() override;
};
