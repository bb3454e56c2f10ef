/*
 * One atomic pointer holds the callback, loaded once per beep so that test and call agree.
 */
#include "editor/model/VXAlert.h"

#include <atomic>

namespace {
std::atomic<VXBeepFunction> sBeep{nullptr};
}  // namespace

void VXSetBeepFunction(VXBeepFunction beep) { sBeep.store(beep); }

void VXBeep() {
    if (VXBeepFunction beep = sBeep.load()) beep();
}
