/*
 * Passes on the reading of KsClock, adding no offset or scaling.
 */
#include "graph/VXHostTime.h"

#include "platform/Ks/core/KsClock.h"

double VXHostTime() { return KsClock::hostTime(); }
