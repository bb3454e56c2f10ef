#pragma once
// The execution-argument keys a playing view fills each frame: the oldest queued input event (a
// KsEvent, absent when none is queued) and the mouse location as a point normalised from 0 to 1
// across the view.

#include <optional>

#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsValue.h"

class KsEvent;

VX_EXPORT extern const char* const VXRuntimeEventKey;
VX_EXPORT extern const char* const VXRuntimeMouseLocationKey;

// The event of the arguments, or null when there is none (or the entry is not an event).
VX_EXPORT KsEvent* VXRuntimeEventFromArguments(const KsDictionary& arguments);
// The mouse location of the arguments, when there is a point there.
VX_EXPORT std::optional<DyPoint> VXRuntimeMouseLocationFromArguments(const KsDictionary& arguments);
