#pragma once
// How a frame's input event reaches the patches: the frame arguments hold the oldest queued event
// (a KsEvent) under VXRuntimeEventKey and the mouse location, normalised to the view (0 to 1 on
// each axis, origin at the bottom left), as a point under VXRuntimeMouseLocationKey. For drags the
// event carries the pointer's movement in pixels as its deltas (the windowing system's sign:
// positive deltaY moves down).
#include <cstdint>

#include "platform/KsApp/KsEvent.h"
#include "runtime/VXRuntimeEventKeys.h"

enum VXRuntimeEventType : int64_t {
    kVXEventLeftMouseDown = KsLeftMouseDown,
    kVXEventLeftMouseUp = KsLeftMouseUp,
    kVXEventRightMouseDown = KsRightMouseDown,
    kVXEventRightMouseUp = KsRightMouseUp,
    kVXEventMouseMoved = KsMouseMoved,
    kVXEventLeftMouseDragged = KsLeftMouseDragged,
};
