#pragma once
// The extension slots the engine keeps in the runtime's type entries: one per protocol (slot =
// protocol number, 0 to 8), the type's flags and its parent type.

inline constexpr unsigned kTVXTypeSlotProtocolCount = 9;
inline constexpr unsigned kTVXTypeSlotFlags = 9;
inline constexpr unsigned kTVXTypeSlotParent = 10;
