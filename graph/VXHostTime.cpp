#include "graph/VXHostTime.h"

#include "platform/Ks/KsClock.h"

double VXHostTime() { return KsClock::hostTime(); }
