#pragma once
// Ports whose value is an object: the virtual port (any object, links to anything), the abstract
// object port (one object class), the structure and mesh ports, the splitter's index port
// with menu labels, and the multiplexer's input ports, which pull only while selected.

#include <optional>
#include <string>

#include "graph/GFNode.h"
#include "runtime/VXPort.h"
#include "runtime/VXScalarPorts.h"

class VXMesh;
class VXStructure;

class VX_EXPORT VXVirtualPort : public VXPort {
    KS_DECLARE_CLASS(VXVirtualPort)
public:
    VXVirtualPort();
    KsClass* _classBaseClass() const override { return VXVirtualPort::staticClass(); }
    bool initWithNode(GFNode* node, const KsDictionary& arguments) override;

    const KsValue& rawValue() const { return value_; }
    // Nothing happens for the same object or an equal one.
    void setRawValue(const KsValue& value);
    // Puts a value that stands for the same data in place of the current one, without announcing
    // a change (a structure's lazy stream form: comparing the two would read the stream).
    void _exchangeRawValue(const KsValue& value) { value_ = value; }

    KsValue value() const override { return value_; }
    bool setValue(const KsValue&) override { return false; }
    bool acceptValuesOfClass(const std::string&) const override { return false; }
    std::string valueClass() const override { return {}; }
    std::optional<KsValue> stateValue() const override { return std::nullopt; }
    bool setStateValue(const KsValue&) override { return false; }
    bool canConnectToPort(const VXPort* source) const override { return source != nullptr; }
    bool takeValue(VXContext* context, VXPort* source) override;
    void _setConnectedPort(VXPort* port) override;
    void _setProxyPort(VXProxyPort* port) override;
    uint64_t _lastFlagUpdateFrame() const override { return lastFlagUpdateFrame_; }
    void _setLastFlagUpdateFrame(uint64_t frame) override { lastFlagUpdateFrame_ = frame; }

protected:
    ~VXVirtualPort() override;
    std::string observedValueKey() const override { return "__rawValue__"; }

private:
    KsValue value_;
    uint64_t lastFlagUpdateFrame_ = kVXPortNoTimestamp;
};

class VX_EXPORT VXObjectPort : public VXVirtualPort {
    KS_DECLARE_CLASS(VXObjectPort)
public:
    bool initWithNode(GFNode* node, const KsDictionary& arguments) override;
    // The class the objects of this port belong to; VXObjectPort itself has none and raises.
    virtual KsClass* objectClass() const;
    const KsValue& object() const { return rawValue(); }
    // Null or an instance of the object class (or a subclass): stored; anything else: false.
    bool setObject(const KsValue& object);

    std::string valueClass() const override;
    bool acceptValuesOfClass(const std::string& className) const override;
    bool setValue(const KsValue& value) override;
    bool canConnectToPort(const VXPort* source) const override;
    bool takeValue(VXContext* context, VXPort* source) override;
    std::string description() const override;

protected:
    VXObjectPort();
    bool isInstance(const KsValue& value) const;
};

class VX_EXPORT VXStructurePort : public VXObjectPort {
    KS_DECLARE_CLASS(VXStructurePort)
public:
    VXStructurePort();
    KsClass* _classBaseClass() const override { return VXStructurePort::staticClass(); }
    KsClass* objectClass() const override;
    VXStructure* structureValue() const;
    // Raises KsInvalidArgumentException when the value is refused.
    void setStructureValue(const KsValue& structure);

    KsValue value() const override;
    std::string valueClass() const override { return "KsDictionary"; }
    bool acceptValuesOfClass(const std::string&) const override { return true; }
    bool setValue(const KsValue& value) override;
    // The structure as a keyed archive; a member that cannot be archived raises.
    std::optional<KsValue> stateValue() const override;
    bool setStateValue(const KsValue& value) override;
};

class VX_EXPORT VXStructureDictionaryPort : public VXStructurePort {
    KS_DECLARE_CLASS(VXStructureDictionaryPort)
};

class VX_EXPORT VXStructureArrayPort : public VXStructurePort {
    KS_DECLARE_CLASS(VXStructureArrayPort)
};

// Structures exchanged with image-filter vectors: a family of its own.
class VX_EXPORT VXStructureFmVectorPort : public VXStructurePort {
    KS_DECLARE_CLASS(VXStructureFmVectorPort)
public:
    KsClass* _classBaseClass() const override { return VXStructureFmVectorPort::staticClass(); }
};

class VX_EXPORT VXMeshPort : public VXObjectPort {
    KS_DECLARE_CLASS(VXMeshPort)
public:
    VXMeshPort();
    KsClass* _classBaseClass() const override { return VXMeshPort::staticClass(); }
    KsClass* objectClass() const override;
    VXMesh* meshValue() const;
    void setMeshValue(const KsValue& mesh);

    std::string valueClass() const override { return "VXStream"; }
    bool acceptValuesOfClass(const std::string& className) const override { return className == "VXStructure"; }
};

// The splitter's index port: menu labels, and it passes for a plain index port.
class VX_EXPORT VXSplitterIndexPort : public VXIndexPort {
    KS_DECLARE_CLASS(VXSplitterIndexPort)
public:
    void setLabels(const std::optional<KsArray>& labels);
    const std::optional<KsArray>& labels() const { return labels_; }
    std::optional<KsDictionary> attributes() const override;
    std::string className() const override { return "VXIndexPort"; }

private:
    std::optional<KsArray> labels_;
};

// What the multiplexer patch tells its input ports: the input currently selected.
class VX_EXPORT VXMultiplexerSelection {
public:
    virtual ~VXMultiplexerSelection() = default;
    virtual VXPort* _activePort() const = 0;
};

// The multiplexer's input ports pull from upstream only while they are the selected input.
template <class Base>
class VXMultiplexerPort : public Base {
public:
    bool _shouldPull() const override {
        auto* selection = dynamic_cast<const VXMultiplexerSelection*>(this->node());
        return !selection || selection->_activePort() == this;
    }
};

// Declares the multiplexer port of a port family; the families of higher layers use it too.
#define VX_DECLARE_MULTIPLEXER_PORT(Name, Base)             \
    class VX_EXPORT Name : public VXMultiplexerPort<Base> { \
        KS_DECLARE_CLASS(Name)                              \
    };
VX_DECLARE_MULTIPLEXER_PORT(VXMultiplexerVirtualPort, VXVirtualPort)
VX_DECLARE_MULTIPLEXER_PORT(VXMultiplexerBooleanPort, VXBooleanPort)
VX_DECLARE_MULTIPLEXER_PORT(VXMultiplexerIndexPort, VXIndexPort)
VX_DECLARE_MULTIPLEXER_PORT(VXMultiplexerNumberPort, VXNumberPort)
VX_DECLARE_MULTIPLEXER_PORT(VXMultiplexerColorPort, VXColorPort)
VX_DECLARE_MULTIPLEXER_PORT(VXMultiplexerStringPort, VXStringPort)
VX_DECLARE_MULTIPLEXER_PORT(VXMultiplexerStructurePort, VXStructurePort)
VX_DECLARE_MULTIPLEXER_PORT(VXMultiplexerMeshPort, VXMeshPort)
