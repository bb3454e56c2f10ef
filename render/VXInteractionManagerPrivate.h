#pragma once
// The debug log of the interaction classes.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Ks/core/KsFormat.h"

// The level read once from the user default "VXInteractionDebuggingLevel" (0 when unset or
// negative); a level of 1 or more is announced in the log.
int64_t VXInteractionDebuggingLevel();

namespace detail {
void interactionDebugMessage(const std::string& message);
// Forgets the level read, for tests.
void resetInteractionDebuggingLevel();
}  // namespace detail

// Writes "*** " and the message to the system log when the level is not 0.
template <class... Args>
void VXInteractionDebug(std::string_view format, const Args&... args) {
    if (VXInteractionDebuggingLevel() != 0) detail::interactionDebugMessage(KsFormat(format, args...));
}
