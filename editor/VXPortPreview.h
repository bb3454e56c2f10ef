#pragma once
// The preview a port's tooltip shows under its value text: a view that asks its port how to draw
// itself. Colours draw as a swatch (over a checkerboard when translucent) in a black frame.

#include "platform/KsApp/KsView.h"

class VXPort;

class VXPortView : public KsView {
    KS_DECLARE_CLASS(VXPortView)
public:
    // A null port raises "Argument \"port\" cannot be null".
    explicit VXPortView(VXPort* port);
    VXPort* port() const { return port_.get(); }
    void drawRect(DyRect dirty) override;

protected:
    ~VXPortView() override;

private:
    Ref<VXPort> port_;
};

// Draws the port's preview in `view`'s bounds; ports without a preview raise
// KsInternalInconsistencyException "Function not implemented".
void VXDrawPortView(VXPort* port, KsView* view);
