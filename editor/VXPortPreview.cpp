#include "editor/VXPortPreview.h"

#include <cmath>

#include "graph/GFException.h"
#include "platform/Dy/DyContext.h"
#include "runtime/VXScalarPorts.h"

KS_DEFINE_CLASS(VXPortView, KsView, nullptr)

VXPortView::VXPortView(VXPort* port) : KsView(DyRect{}) {
    if (!port) GFThrowException(this, "initWithPort:", KsGenericException, "Argument \"%s\" cannot be null", "port");
    port_ = Ref<VXPort>(port);
}

VXPortView::~VXPortView() = default;

void VXPortView::drawRect(DyRect) { VXDrawPortView(port_.get(), this); }

void VXDrawPortView(VXPort* port, KsView* view) {
    auto* color = ksCast<VXColorPort>(port);
    if (!color)
        GFThrowException(port, "drawPortView:", KsInternalInconsistencyException, "Function not implemented");
    DyContext* c = view->currentContext();
    if (!c) return;
    const DyRect b = view->bounds();
    const double r = color->redComponent(), g = color->greenComponent(), bl = color->blueComponent();
    const double a = color->alphaComponent();
    DyContextSaveGState(c);
    if (!(a == 1)) {
        const DySize half{b.size.width / 2, b.size.height / 2};
        DyContextSetRGBFillColor(c, 1, 1, 1, 1);
        DyContextFillRect(c, b);
        DyContextSetRGBFillColor(c, 0.5, 0.5, 0.5, 1);
        DyContextFillRect(c, DyRect{b.origin, half});
        DyContextFillRect(c, DyRect{{b.origin.x + half.width, b.origin.y + half.height}, half});
        DyContextSetRGBFillColor(c, r, g, bl, std::isnan(a) ? 0 : a);
    } else {
        DyContextSetRGBFillColor(c, r, g, bl, 1);
    }
    DyContextFillRect(c, b);
    DyContextSetRGBStrokeColor(c, 0, 0, 0, 1);
    DyContextSetLineWidth(c, 1);
    DyContextStrokeRect(c, DyRectInset(b, 0.5, 0.5));
    DyContextRestoreGState(c);
}
