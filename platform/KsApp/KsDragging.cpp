// Drag sessions inside the application: the source's loop reads the dragged events and the
// release, finds the destination under the mouse in the frontmost window that contains it, and
// talks to it through its destination operations.
#include <algorithm>

#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsImageView.h"
#include "platform/KsApp/KsPasteboard.h"
#include "platform/KsApp/KsView.h"
#include "platform/KsApp/KsWindow.h"

namespace {

bool takes(const KsView* view, const KsPasteboard* pasteboard) {
    if (!dynamic_cast<const KsDraggingDestination*>(view)) return false;
    for (const std::string& type : view->registeredDraggedTypes())
        if (std::find(pasteboard->types().begin(), pasteboard->types().end(), type) != pasteboard->types().end())
            return true;
    return false;
}

// The destination under a screen point, and the point in its window.
KsView* destinationAt(DyPoint screen, const KsPasteboard* pasteboard, DyPoint* inWindow) {
    for (KsWindow* w : KsApplication::shared()->orderedWindows()) {
        if (!w->isVisible() || w->ignoresMouseEvents() || !DyRectContainsPoint(w->frame(), screen)) continue;
        const DyPoint base = w->convertScreenToBase(screen);
        KsView* content = w->contentView();
        KsView* hit = content ? content->hitTest(base) : nullptr;
        for (KsView* v = hit; v; v = v->superview())
            if (takes(v, pasteboard)) {
                *inWindow = base;
                return v;
            }
        return nullptr;
    }
    return nullptr;
}

}  // namespace

bool KsView::dragImage(Ref<DyImage> image, DyPoint at, KsEvent* event, KsPasteboard* pasteboard, KsObject* source,
                       bool slideBack) {
    // Drags stay inside the application and show no image of their own, so neither the source
    // nor the slide back changes what happens.
    (void)source;
    (void)slideBack;
    KsWindow* from = window();
    if (!from || !event || !pasteboard) return false;
    const DyPoint grab = event->locationInWindow();
    const DyPoint corner = convertPointToView(at, nullptr);
    const DySize offset{corner.x - grab.x, corner.y - grab.y};
    const DySize size = image ? DySize{double(image->width()), double(image->height())} : DySize{};
    const uint64_t mask = KsEventMaskFromType(KsLeftMouseDragged) | KsEventMaskFromType(KsLeftMouseUp);
    Ref<KsView> overView;  // kept while the drag is over it
    KsDraggingDestination* over = nullptr;
    uint64_t operation = KsDragOperationNone;
    bool taken = false;
    while (Ref<KsEvent> e = KsApplication::shared()->nextEventMatchingMask(mask, KsRunLoopDistantFuture,
                                                                           KsEventTrackingRunLoopMode, true)) {
        KsWindow* w = e->window() ? e->window() : from;
        const DyPoint screen = w->convertBaseToScreen(e->locationInWindow());
        DyPoint base{};
        Ref<KsView> targetView(destinationAt(screen, pasteboard, &base));
        auto* target = dynamic_cast<KsDraggingDestination*>(targetView.get());
        Ref<KsDraggingInfo> info = makeRef<KsDraggingInfo>(
            pasteboard, KsDragOperationCopy | KsDragOperationGeneric | KsDragOperationMove, base);
        info->setDraggedImage(DyPoint{base.x + offset.width, base.y + offset.height}, size);
        if (target != over) {
            if (over) over->draggingExited(info.get());
            over = target;
            overView = targetView;
            operation = over ? over->draggingEntered(info.get()) : KsDragOperationNone;
        } else if (over) {
            operation = over->draggingUpdated(info.get());
        }
        if (e->type() != KsLeftMouseUp) continue;
        if (over && operation != KsDragOperationNone && over->prepareForDragOperation(info.get()) &&
            over->performDragOperation(info.get())) {
            over->concludeDragOperation(info.get());
            taken = true;
        } else if (over) {
            over->draggingExited(info.get());
        }
        break;
    }
    return taken;
}
