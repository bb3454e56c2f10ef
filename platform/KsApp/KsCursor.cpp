/*
 * Keeps one shared cursor per shape and remembers which was set last. Setting a cursor records the
 * shared instance of its shape, then tells the backend if there is one.
 */
#include "platform/KsApp/KsCursor.h"

#include <atomic>

#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsBackendPrivate.h"

KS_DEFINE_CLASS(KsCursor, KsObject, nullptr)

namespace {
std::atomic<KsCursor*> gCurrent{nullptr};

KsCursor* shared(KsCursorShape shape) {
    // Indexed by the enum's value, so entries must stay in its order. The static references keep
    // the returned raw pointers valid.
    static Ref<KsCursor> cursors[] = {makeRef<KsCursor>(KsCursorShape::Arrow),
                                      makeRef<KsCursor>(KsCursorShape::OpenHand),
                                      makeRef<KsCursor>(KsCursorShape::ClosedHand)};
    return cursors[int(shape)].get();
}
}  // namespace

KsCursor::~KsCursor() = default;

KsCursor* KsCursor::arrowCursor() { return shared(KsCursorShape::Arrow); }
KsCursor* KsCursor::openHandCursor() { return shared(KsCursorShape::OpenHand); }
KsCursor* KsCursor::closedHandCursor() { return shared(KsCursorShape::ClosedHand); }

KsCursor* KsCursor::currentCursor() {
    KsCursor* c = gCurrent.load();
    return c ? c : arrowCursor();
}

void KsCursor::set() {
    // Stores the shared instance rather than `this`, so the unowned pointer can't outlive a cursor
    // made elsewhere.
    gCurrent.store(shared(shape_));
    if (KsApplication* app = KsApplication::shared())
        if (KsBackend* backend = app->backend()) backend->setCursor(int(shape_));
}
