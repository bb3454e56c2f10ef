#pragma once
// The image port: its value is a VXImage, from files it also takes image data, and it saves the
// data its image was made from. It lives with the images so that the runtime below needs no image
// header; the runtime finds the class by name.

#include <optional>
#include <string>

#include "runtime/VXObjectPorts.h"

class VXImage;

class VX_EXPORT VXImagePort : public VXObjectPort {
    KS_DECLARE_CLASS(VXImagePort)
public:
    VXImagePort();
    KsClass* _classBaseClass() const override { return VXImagePort::staticClass(); }
    KsClass* objectClass() const override;
    VXImage* imageValue() const;
    void setImageValue(const KsValue& image);

    std::string valueClass() const override { return "VXImage"; }
    bool acceptValuesOfClass(const std::string& className) const override;
    bool setValue(const KsValue& value) override;
    // The data the image was made from, else nothing (logged) while no encoder is available.
    std::optional<KsValue> stateValue() const override;
    bool setStateValue(const KsValue& value) override;
};

VX_DECLARE_MULTIPLEXER_PORT(VXMultiplexerImagePort, VXImagePort)
