// Values a running composition may hold, shown in port tooltips: a property list read from the
// input goes into ports of every value class (a structure made from an array or a dictionary, a
// string, a raw value, an index menu, a mesh texture matrix), and each tooltip text is built. The
// texts stay bounded (a structure prints at most 160 member lines, a string at most 100 characters
// of its own); never a crash or a hang.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "editor/VXPortPreview.h"
#include "editor/VXPortTooltip.h"
#include "fuzz/FuzzSupport.h"
#include "graph/GFLog.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStructure.h"

namespace {
size_t lineCount(const std::string& text) {
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    return lines;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxfuzz::silenceLog();
    std::optional<KsValue> value = vxfuzz::propertyList(data, size);
    if (!value) return 0;
    static Ref<VXPatch> patch = [] {
        Ref<VXPatch> p = GFNode::make<VXPatch>();
        p->createInputWithPortClass(VXStructurePort::staticClass(), "inputStructure", std::nullopt);
        p->createInputWithPortClass(VXStringPort::staticClass(), "inputString", std::nullopt);
        p->createInputWithPortClass(VXVirtualPort::staticClass(), "inputVirtual", std::nullopt);
        p->createInputWithPortClass(VXIndexPort::staticClass(), "inputIndex", std::nullopt);
        return p;
    }();
    auto* structure = ksCast<VXStructurePort>(patch->portForKey("inputStructure"));
    auto* string = ksCast<VXStringPort>(patch->portForKey("inputString"));
    auto* raw = ksCast<VXVirtualPort>(patch->portForKey("inputVirtual"));
    auto* index = ksCast<VXIndexPort>(patch->portForKey("inputIndex"));
    try {
        Ref<VXStructure> s;
        if (const KsArray* a = value->getIfArray()) s = VXStructure::makeWithArray(*a);
        if (const KsDictionary* d = value->getIfDictionary()) s = VXStructure::makeWithDictionary(*d);
        structure->setStructureValue(s ? KsValue(Ref<KsObject>(s)) : KsValue());
        const std::string text = VXPortTooltipString(structure);
        // The member lines, one " [...]" per level cut, and the head line; nested cuts add one each.
        if (s && lineCount(text) > 1 + 160 + VXStructure::kMaxWalkDepth + 1) std::abort();
        string->setStringValue(value->isString() ? value->stringValue() : value->description());
        VXPortTooltipString(string);
        raw->setRawValue(*value);
        VXPortTooltipString(raw);
        index->userInfo().set("menu", *value);
        index->setMaxIndexValue(size % 7);
        index->setIndexValue(size % 5);
        VXPortTooltipString(index);
        VXPortTooltipDescription(index);
        VXTextureMatrixFromValue(value);
        if (value->isString()) VXWrapTooltipDescription(value->stringValue());
    } catch (const KsException&) {
        // A refused value is a clear error, not a crash.
    }
    return 0;
}
