/*
 * Paints a ruler's plain background and has the scroll view lay itself out again when the
 * thickness changes.
 */
#include "platform/KsApp/KsRulerView.h"

#include "platform/KsApp/KsControlDrawingPrivate.h"
#include "platform/KsApp/KsScrollView.h"

KS_DEFINE_CLASS(KsRulerView, KsView, ksFactory<KsRulerView>())

KsRulerView::KsRulerView(KsScrollView* scrollView, KsRulerOrientation orientation)
    : KsView(DyRect{}), scrollView_(scrollView), orientation_(orientation) {}

KsRulerView::~KsRulerView() = default;

void KsRulerView::setRuleThickness(double thickness) {
    // Stored before tile() runs, because tile() reads it back through requiredThickness().
    thickness_ = thickness < 0 ? 0 : thickness;
    if (scrollView_) scrollView_->tile();
    setNeedsDisplay(true);
}

void KsRulerView::drawRect(DyRect dirty) { ksdraw::fillRect(dirty, {0.9, 0.9, 0.9, 1}); }
