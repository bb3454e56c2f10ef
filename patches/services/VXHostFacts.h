#pragma once
// Facts about the machine and its user, read from /proc, /sys, /etc and POSIX calls. Every file
// is read below VEXILO_SYS_ROOT when it is set, so that tests can supply their own trees.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsBase.h"

struct VXCPUTicks {
    uint64_t user = 0, system = 0, idle = 0, nice = 0;
};

// The kernel's release text: up to its first " (", else up to its first ':', else whole; nothing when unreadable.
std::optional<std::string> VXHostKernelVersion();
// Per-processor tick counters ("cpuN" lines of the statistics file, in order); nothing when unreadable.
std::optional<std::vector<VXCPUTicks>> VXHostCPUTicks();
uint64_t VXHostPhysicalMemory();
std::string VXHostCPUType();
std::string VXHostComputerModel();
std::string VXHostSharingName();
std::string VXHostOSVersion();
std::string VXHostName();
// The user's short name and full name (the first field of the account's comment).
std::pair<std::string, std::string> VXHostUserNames();
// The host's addresses: interfaces in the system's order, IPv4 before IPv6, loopback included.
std::vector<std::string> VXHostAddresses();
