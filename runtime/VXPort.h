#pragma once
// The abstract base of the ports a patch carries: the value protocol the typed ports fill in, the
// port family (base class) that decides which ports may be linked, the upstream port of a linked
// input, the published port that stands for it one level up, the timestamp that advances at
// every change of value, the "updated" mark of the execution engine, observer counting, kind and
// units, and the value in the port's saved state.
//
// Value classes are class names: the names hosts see for values ("KsNumber", "KsString",
// "KsDictionary", "KsValue" for boxed values such as colours) or object classes ("VXImage").

#include <cstdint>
#include <optional>
#include <string>

#include "graph/GFPort.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "runtime/VXObjectHeap.h"
#include "runtime/VXValueChanges.h"

class VXContext;
class VXPatch;
class VXProxyPort;

// The timestamp that no port ever had: 2^32 - 1.
constexpr uint64_t kVXPortNoTimestamp = 4294967295ull;

enum VXPortFlag : uint64_t {
    kVXPortFlagIvar = 0x1,
    kVXPortFlagPublished = 0x2,
    kVXPortFlagRenderState = 0x4,
    kVXPortFlagVirtual = 0x10000,
    kVXPortFlagSystem = 0x20000,
    kVXPortFlagObject = 0x40000,
    kVXPortFlagRenderingUse = 0x80000,
};

class VX_EXPORT VXPort : public GFPort, public KsKeyValueCoding {
    KS_DECLARE_CLASS(VXPort)
public:
    VX_OBJECT_HEAP_ALLOCATION
    // The port family of this port's class (`+baseClass`); VXPort itself has none and raises.
    virtual KsClass* _classBaseClass() const;

    bool initWithNode(GFNode* node, const KsDictionary& arguments) override;

    KsClass* baseClass() const;
    // Null where `baseClass` would raise.
    KsClass* _baseClassIfSet() const { return baseClass_; }
    void _setBaseClass(KsClass* cls) { baseClass_ = cls; }
    int32_t direction() const;
    void _setDirection(int32_t direction) {
        direction_ = direction;
        updateAnnounce();
    }
    bool isInput() const { return direction_ < 0; }
    bool isOutput() const { return direction_ > 0; }
    // Raises for a port that is not an input.
    VXPort* connectedPort() const;
    VXPort* _connectedPort() const { return connectedPort_; }
    virtual void _setConnectedPort(VXPort* port);
    VXProxyPort* proxyPort() const { return proxyPort_; }
    virtual void _setProxyPort(VXProxyPort* port);
    VXPatch* parentPatch() const;
    uint16_t kind() const { return static_cast<uint16_t>(kindAndUnits_ >> 16); }
    uint16_t units() const { return static_cast<uint16_t>(kindAndUnits_ & 0xFFFF); }
    std::optional<std::string> key() const override;
    void _clearCachedKey() { keyCache_.reset(); }
    void portWillDeleteFromNode() override;

    // Timestamps and the updated mark (written by the execution engine).
    virtual uint64_t _timestamp() const { return timestamp_; }
    // This port's own counter (a published port answers its original's from _timestamp).
    uint64_t _ownTimestamp() const { return timestamp_; }
    uint64_t _previousTimestamp() const { return previousTimestamp_; }
    void _setPreviousTimestamp(uint64_t t) { previousTimestamp_ = t; }
    uint64_t _connectedPortTimestamp() const { return connectedPortTimestamp_; }
    void _setConnectedPortTimestamp(uint64_t t) { connectedPortTimestamp_ = t; }
    bool wasUpdated() const { return updated_; }
    void _setUpdated(bool updated) {
        if (updated == updated_) return;
        updated_ = updated;
        VXNotePortMarkChange();
    }
    void _resetUpdate();

    // The change protocol every typed setter goes through when the value really changes. The
    // common case (nobody observes, no published port, an output or a linked input) is inline.
    void willChangeValue() {
        if (announce_ & kAnnounceObserved) announceWillChange();
    }
    void didChangeValue() {
        ++timestamp_;
        VXNoteValueChange();
        if (announce_ && ((announce_ & kAnnounceObserved) || !(_flags() & kVXPortFlagPublished))) announceDidChange();
    }

    // Asked on the destination with the source as argument.
    virtual bool canConnectToPort(const VXPort* source) const;
    // `takeValue:fromPort:`: copies from a linked port (the context is the receiving patch's).
    virtual bool takeValue(VXContext* context, VXPort* source);

    // The value protocol.
    virtual KsValue value() const;
    virtual bool setValue(const KsValue& value);
    virtual bool acceptValuesOfClass(const std::string& className) const;
    // The value a host's text gives this port (a published port reads as the port it forwards
    // to), or nothing when the text is not one of the port's: number and boolean ports take
    // numbers and true/false/YES/NO, index ports whole numbers from 0 to 4294967295, string ports
    // the text as it is, colour ports "{r, g, b, a}" as colours describe themselves, three or four
    // components from 0 to 1 separated by commas or spaces, "#rrggbb" and "#rrggbbaa", structure
    // ports JSON; other ports a number, true/false/YES/NO, else the text. (The ports would turn
    // anything else into 0, true or black, hiding a typing mistake.)
    std::optional<KsValue> valueFromText(const std::string& text) const;
    virtual std::string valueClass() const;
    // Nothing when the port saves no value.
    virtual std::optional<KsValue> stateValue() const;
    virtual bool setStateValue(const KsValue& value);

    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;
    std::string description() const override;

    // Key-value coding of "value" (and "__rawValue__" on virtual ports).
    KsValue valueForKey(const std::string& key) const override;
    void setValueForKey(const KsValue& value, const std::string& key) override;
    void addObserver(KsKeyValueObserver* observer, const std::string& keyPath, KsKeyValueObservingOptions options,
                     void* context) override;
    void removeObserver(KsKeyValueObserver* observer, const std::string& keyPath) override;
    uint64_t _observerCount() const { return observerCount_; }
    // Where the fields the pull and the value setters read every frame begin (the value of a typed
    // port follows them): for prefetching.
    const void* _frameState() const { return &connectedPort_; }

    // Merges the patch base class attributes under `key` into the creation arguments.
    virtual KsDictionary _argumentsFromAttributesKey(const std::string& key,
                                                     const KsDictionary& originalArguments) const;

    // The pull of one input: executes the upstream patch and takes its value when it changed.
    bool _execute(double time, const KsDictionary& arguments);
    // Whether the pull of the execution engine takes this input's upstream value now.
    virtual bool _shouldPull() const { return true; }

    // The frame of the last rendering-use flag update (virtual ports keep one).
    virtual uint64_t _lastFlagUpdateFrame() const { return kVXPortNoTimestamp; }
    virtual void _setLastFlagUpdateFrame(uint64_t) {}

protected:
    ~VXPort() override;
    VXPort();
    const KsObject* kvcSelf() const override { return this; }
    [[noreturn]] void notImplemented(const char* selector) const;
    // The rest of the change protocol, after the timestamp moved.
    void announceWillChange();
    void announceDidChange();
    // The key path observers of the value are registered under.
    virtual std::string observedValueKey() const { return "value"; }

private:
    // Who hears of a value change beyond the counters, kept in one byte for the setters: the
    // published port or the observers, and for an unlinked input its patch (unless the port is a
    // published one, which its flags tell).
    enum : uint8_t { kAnnounceObserved = 1, kAnnounceUnlinkedInput = 2 };
    void updateAnnounce() {
        announce_ = uint8_t((proxyPort_ || observerCount_ ? kAnnounceObserved : 0) |
                            (direction_ < 0 && !connectedPort_ ? kAnnounceUnlinkedInput : 0));
    }

    KsClass* baseClass_ = nullptr;
    uint64_t iteration_ = 0;
    uint64_t previousIteration_ = 0;
    mutable std::optional<std::string> keyCache_;
    uint64_t kindAndUnits_ = 0;
    VXProxyPort* proxyPort_ = nullptr;
    uint64_t observerCount_ = 0;
    // What the pull and the value setters of every frame read comes last, from a cache line
    // boundary (ports are made on 64-byte boundaries, and the padding puts the first field at 256
    // bytes), with the value a typed port keeps in its own fields after it: for number and index
    // ports (24 bytes of value and limits) the whole lies on that one line. (No alignment is
    // declared: subclasses keep the alignment of their own fields.)
    [[maybe_unused]] char frameLinePadding_[24] = {};
    VXPort* connectedPort_ = nullptr;
    uint64_t connectedPortTimestamp_ = 0;
    uint64_t timestamp_ = 0;
    uint64_t previousTimestamp_ = 0;
    int32_t direction_ = 0;
    bool updated_ = false;
    uint8_t announce_ = 0;
};

// The port class of a saved name: "VXPixmorphPort" is the image port; other names resolve only
// among the registered port classes that can be made. Null for anything else.
VX_EXPORT KsClass* PortClassFromString(const std::string& name);
VX_EXPORT std::string StringFromPortClass(const KsClass* cls);
// Stores the localised key (and menu) of a port in its user info; system ports are left alone.
VX_EXPORT void LocalizePortInfo(VXPort* port);
// The outermost published port of the port's chain, or the port itself.
VX_EXPORT VXPort* FindProxyPort(VXPort* port);
// The first port of the chain of original ports that is not published; null for null.
VX_EXPORT VXPort* FindOriginalPort(VXPort* port);
VX_EXPORT const VXPort* FindOriginalPort(const VXPort* port);
// True when both are given and A is B or an ancestor of B.
VX_EXPORT bool IsPatchInTree(const VXPatch* a, const VXPatch* b);
// Forwards the rendering-use flag between a downstream and an upstream root port.
VX_EXPORT void SyncFlagsBetweenPorts(VXPort* downstream, VXPort* upstream);

// Saturating conversion of a double to an unsigned index: NaN and values not above 0 give 0,
// values at or beyond 2^64 give the largest index.
VX_EXPORT uint64_t VXIndexFromDouble(double value);
