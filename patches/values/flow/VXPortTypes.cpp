/*
 * Translates between menu positions, port classes and the names found in saved states. The
 * position and class lookups search one table by exact class, while names pass a fixed list before
 * any class is looked up.
 */
#include "patches/values/flow/VXPortTypes.h"

#include <array>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "image/VXImagePort.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsFormat.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPort.h"
#include "runtime/VXScalarPorts.h"

namespace {

// Built anew on each call, so the lookup by name sees the classes known at that moment. If it
// finds none, position 12 holds null like a separator.
std::array<KsClass*, 13> table() {
    return {VXVirtualPort::staticClass(), nullptr, VXBooleanPort::staticClass(), VXIndexPort::staticClass(),
            VXNumberPort::staticClass(), VXColorPort::staticClass(), VXStringPort::staticClass(), nullptr,
            VXImagePort::staticClass(), VXStructurePort::staticClass(), VXMeshPort::staticClass(), nullptr,
            // The interaction port belongs to the interaction patches and is looked up by name.
            KsClass::named("VXInteractionPort")};
}

}  // namespace

KsClass* ClassFromIndex(uint64_t index) {
    const auto classes = table();
    // Position 13 is past the end and position 1 is a separator; both raise.
    if (index >= classes.size() || !classes[index])
        GFException(KsInternalInconsistencyException, "Out of bounds index (%i)", index);
    return classes[index];
}

uint64_t IndexFromClass(const KsClass* cls) {
    const auto classes = table();
    for (size_t i = 0; i < classes.size(); ++i)
        if (cls && classes[i] == cls) return i;
    GFException(KsInternalInconsistencyException, "No index matching class \"%@\"",
                cls ? cls->name() : std::string("(null)"));
}

bool VXIsPortTypeClass(const KsClass* cls) {
    // Without this test null would match a separator entry and count as a port class.
    if (!cls) return false;
    for (KsClass* c : table())
        if (c == cls) return true;
    return false;
}

KsClass* VXValuePortClassFromString(const std::string& name, const KsObject* sender) {
    static const char* const kNames[] = {"VXNumberPort",    "VXIndexPort",    "VXBooleanPort", "VXColorPort",
                                         "VXStringPort",    "VXPixmorphPort", "VXImagePort",   "VXMeshPort",
                                         "VXStructurePort", "VXVirtualPort"};
    // The name has to be listed before PortClassFromString sees it. A listed name that yields no
    // class also ends in the log line and null.
    for (const char* allowed : kNames)
        if (name == allowed)
            if (KsClass* cls = PortClassFromString(name)) return cls;
    GFLogSink(sender, KsFormat("Port class \"%@\" is not a value port class: skipped", name));
    return nullptr;
}

KsClass* VXPortTypeClassFromString(const std::string& name) {
    if (name == "VXInteractionPort") {
        KsClass* cls = KsClass::named(name);
        return VXIsPortTypeClass(cls) ? cls : nullptr;
    }
    return VXValuePortClassFromString(name);
}

std::string VXPortTypeName(const KsClass* base) {
    std::string name = base ? base->name() : std::string();
    // "VXNumberPort" loses its prefix, then its suffix, and gives "Number"; null gives an empty
    // string. The length test keeps the subtraction from wrapping.
    if (name.rfind("VX", 0) == 0) name.erase(0, 2);
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, "Port") == 0) name.erase(name.size() - 4);
    return name;
}
