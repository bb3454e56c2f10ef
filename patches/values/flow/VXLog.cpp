/*
 * Hands the raw value over and returns true either way.
 */
#include "patches/values/flow/VXLog.h"

VX_REGISTER_PATCH_CLASS(VXLog)

bool VXLog::execute(VXContext*, double, const KsDictionary&) {
    if (inputValue->wasUpdated()) logMessage("%@", inputValue->rawValue());
    return true;
}
