#pragma once
// Mouse cursors by shape: the arrow, the open hand over something that can be dragged and the
// closed hand while dragging. Setting one makes it the application's current cursor, shown over
// its windows by the backend (headless only remembers it).

#include "platform/Ks/core/KsObject.h"

enum class KsCursorShape : int { Arrow = 0, OpenHand = 1, ClosedHand = 2 };

class KsCursor : public KsObject {
    KS_DECLARE_CLASS(KsCursor)
public:
    explicit KsCursor(KsCursorShape shape) : shape_(shape) {}
    static KsCursor* arrowCursor();
    static KsCursor* openHandCursor();
    static KsCursor* closedHandCursor();
    // The cursor last set (the arrow at first).
    static KsCursor* currentCursor();

    KsCursorShape shape() const { return shape_; }
    void set();

protected:
    ~KsCursor() override;

private:
    KsCursorShape shape_;
};
