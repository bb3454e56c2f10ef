#pragma once
// How a frame's input event reaches the patches: the frame arguments hold the oldest queued event
// under VXRuntimeEventKey and the mouse location, normalised to the view (0 to 1 on each axis,
// origin at the bottom left), under VXRuntimeMouseLocationKey. An event is a dictionary with its
// type under "type" and, for drags, the pointer's movement in pixels under "deltaX" and "deltaY"
// (the windowing system's sign: positive deltaY moves down). The location is a dictionary with
// "x" and "y".
#include <cstdint>

inline constexpr const char* VXRuntimeEventKey = "event";
inline constexpr const char* VXRuntimeMouseLocationKey = "mouseLocation";

enum VXRuntimeEventType : int64_t {
    kVXEventLeftMouseDown = 1,
    kVXEventLeftMouseUp = 2,
    kVXEventRightMouseDown = 3,
    kVXEventRightMouseUp = 4,
    kVXEventMouseMoved = 5,
    kVXEventLeftMouseDragged = 6,
};
