#pragma once
// The port classes that the splitter, multiplexer and demultiplexer offer, by their position in
// the port-type menu of their settings panels: 0 virtual, 2 boolean, 3 index, 4 number,
// 5 colour, 6 string, 8 image, 9 structure, 10 mesh, 12 interaction; 1, 7 and 11 are separators.

#include <cstdint>
#include <string>

#include "platform/Ks/core/KsObject.h"

// The class at a menu position; raises KsInternalInconsistencyException for a position that
// names no class.
KsClass* ClassFromIndex(uint64_t index);
// The menu position of exactly `cls` (a subclass is not matched); raises for any other class.
uint64_t IndexFromClass(const KsClass* cls);
// Whether `cls` is exactly one of the menu's classes.
bool VXIsPortTypeClass(const KsClass* cls);
// The menu class a saved port-class name names, or null: names from files resolve only among
// these classes (the nine value port classes and the interaction port).
KsClass* VXPortTypeClassFromString(const std::string& name);
// The value port class a name read from a file names: one of number, index, boolean, colour,
// string, image ("VXPixmorphPort" or "VXImagePort"), mesh, structure and virtual. Null, with a
// log line naming `sender`, for any other name; names from files never instantiate other classes.
KsClass* VXValuePortClassFromString(const std::string& name, const KsObject* sender = nullptr);
// "Number" for the number port family: the base class name without "VX" and "Port".
std::string VXPortTypeName(const KsClass* base);
