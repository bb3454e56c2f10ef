#pragma once
// A published port: it sits on a macro patch and stands for a port of one of its subpatches (its
// original port). Every value operation is carried out on the original port; links of the outer
// graph attach to it like to any port. It cannot be subclassed.

#include <array>
#include <string>

#include "runtime/VXPort.h"

class VXImage;
class VXMesh;
class VXStructure;

class VX_EXPORT VXProxyPort : public VXPort {
    KS_DECLARE_CLASS(VXProxyPort)
public:
    VXProxyPort();
    KsClass* _classBaseClass() const override { return nullptr; }
    bool initWithNode(GFNode* node, const KsDictionary& arguments) override;
    void portWillDeleteFromNode() override;
    VXPort* original() const;

    // The value protocol, forwarded.
    KsValue value() const override;
    bool setValue(const KsValue& value) override;
    bool acceptValuesOfClass(const std::string& className) const override;
    std::string valueClass() const override;
    std::optional<KsValue> stateValue() const override;
    bool setStateValue(const KsValue& value) override;
    bool takeValue(VXContext* context, VXPort* source) override;
    bool canConnectToPort(const VXPort* source) const override;
    uint64_t _timestamp() const override;
    void _setConnectedPort(VXPort* port) override;
    KsDictionary _argumentsFromAttributesKey(const std::string& key,
                                             const KsDictionary& originalArguments) const override;

    // Typed operations, forwarded (zero, false or null when the original is of another family).
    bool booleanValue() const;
    void setBooleanValue(bool value);
    uint64_t indexValue() const;
    void setIndexValue(uint64_t value);
    double doubleValue() const;
    void setDoubleValue(double value);
    void getRGBA(double* red, double* green, double* blue, double* alpha) const;
    void setRGBA(double red, double green, double blue, double alpha);
    std::string stringValue() const;
    void setStringValue(const std::string& value);
    VXStructure* structureValue() const;
    void setStructureValue(const KsValue& structure);
    // The image accessors are defined with the image port (image/VXImagePort.cpp).
    VXImage* imageValue() const;
    void setImageValue(const KsValue& image);
    VXMesh* meshValue() const;
    void setMeshValue(const KsValue& mesh);
    KsValue object() const;
    bool setObject(const KsValue& object);
    KsClass* objectClass() const;
    KsValue rawValue() const;
    void setRawValue(const KsValue& value);

protected:
    ~VXProxyPort() override;
};
