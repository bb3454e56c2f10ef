#pragma once
// The ports of plain values: booleans, unsigned indices and numbers (both clamped to bounds),
// RGBA colours and strings. Each is its own port family. A colour's object form is a boxed
// 4-vector (red, green, blue, alpha), whose value class is "KsValue".

#include <array>
#include <string>

#include "platform/Ks/core/KsGeometry.h"
#include "runtime/VXPort.h"

class VX_EXPORT VXBooleanPort : public VXPort {
    KS_DECLARE_CLASS(VXBooleanPort)
public:
    VXBooleanPort();
    KsClass* _classBaseClass() const override { return staticClass(); }
    bool booleanValue() const { return value_; }
    void setBooleanValue(bool value);

    KsValue value() const override { return KsValue(value_); }
    bool setValue(const KsValue& value) override;
    bool acceptValuesOfClass(const std::string&) const override { return true; }
    std::string valueClass() const override { return "KsNumber"; }
    std::optional<KsValue> stateValue() const override { return KsValue(value_); }
    bool setStateValue(const KsValue& value) override;
    bool canConnectToPort(const VXPort* source) const override { return source != nullptr; }
    bool takeValue(VXContext* context, VXPort* source) override;

private:
    bool value_ = false;
};

class VX_EXPORT VXIndexPort : public VXPort {
    KS_DECLARE_CLASS(VXIndexPort)
public:
    VXIndexPort();
    KsClass* _classBaseClass() const override { return VXIndexPort::staticClass(); }
    uint64_t indexValue() const { return index_; }
    void setIndexValue(uint64_t value);
    uint64_t minIndexValue() const { return minIndex_; }
    void setMinIndexValue(uint64_t value);
    uint64_t maxIndexValue() const { return maxIndex_; }
    void setMaxIndexValue(uint64_t value);

    KsValue value() const override { return KsValue(index_, KsNumberType::UInt64); }
    bool setValue(const KsValue& value) override;
    bool acceptValuesOfClass(const std::string& className) const override;
    std::string valueClass() const override { return "KsNumber"; }
    std::optional<KsValue> stateValue() const override { return KsValue(index_, KsNumberType::UInt64); }
    bool setStateValue(const KsValue& value) override;
    bool takeValue(VXContext* context, VXPort* source) override;

private:
    uint64_t index_ = 0;
    uint64_t maxIndex_ = 4294967295ull;
    uint64_t minIndex_ = 0;
};

class VX_EXPORT VXNumberPort : public VXPort {
    KS_DECLARE_CLASS(VXNumberPort)
public:
    VXNumberPort();
    KsClass* _classBaseClass() const override { return staticClass(); }
    double doubleValue() const { return value_; }
    // Inline: a frame sets one of these for every link it takes and every number it computes.
    void setDoubleValue(double v) {
        double stored = v;
        if (min_ > v)
            stored = min_;
        else if (v > max_)
            stored = max_;
        // NaN never equals the stored value, so setting it always counts as a change.
        if (stored == value_) return;
        willChangeValue();
        value_ = stored;
        didChangeValue();
    }
    double minDoubleValue() const { return min_; }
    void setMinDoubleValue(double value);
    double maxDoubleValue() const { return max_; }
    void setMaxDoubleValue(double value);

    KsValue value() const override { return KsValue(value_); }
    bool setValue(const KsValue& value) override;
    bool acceptValuesOfClass(const std::string& className) const override;
    std::string valueClass() const override { return "KsNumber"; }
    std::optional<KsValue> stateValue() const override { return KsValue(value_); }
    bool setStateValue(const KsValue& value) override;
    bool takeValue(VXContext* context, VXPort* source) override;

private:
    double value_ = 0.0;
    double min_;
    double max_;
};

class VX_EXPORT VXColorPort : public VXPort {
    KS_DECLARE_CLASS(VXColorPort)
public:
    VXColorPort();
    KsClass* _classBaseClass() const override { return staticClass(); }
    void getRGBA(double* red, double* green, double* blue, double* alpha) const;
    void setRGBA(double red, double green, double blue, double alpha);
    double redComponent() const { return c_[0]; }
    double greenComponent() const { return c_[1]; }
    double blueComponent() const { return c_[2]; }
    double alphaComponent() const { return c_[3]; }
    void setRedComponent(double v) { setRGBA(v, c_[1], c_[2], c_[3]); }
    void setGreenComponent(double v) { setRGBA(c_[0], v, c_[2], c_[3]); }
    void setBlueComponent(double v) { setRGBA(c_[0], c_[1], v, c_[3]); }
    void setAlphaComponent(double v) { setRGBA(c_[0], c_[1], c_[2], v); }

    // The colour as a value: a boxed 4-vector.
    static KsValue colorValue(double red, double green, double blue, double alpha);
    KsValue value() const override { return colorValue(c_[0], c_[1], c_[2], c_[3]); }
    bool setValue(const KsValue& value) override;
    bool acceptValuesOfClass(const std::string& className) const override;
    std::string valueClass() const override { return "KsValue"; }
    std::optional<KsValue> stateValue() const override;
    bool setStateValue(const KsValue& value) override;
    bool canConnectToPort(const VXPort* source) const override;
    bool takeValue(VXContext* context, VXPort* source) override;

private:
    std::array<double, 4> c_{1.0, 1.0, 1.0, 1.0};
};

enum VXStringPortEditorType : int32_t {
    kVXStringPortEditor_Default = 0,
    kVXStringPortEditor_MaxTypes = 3,
};

class VX_EXPORT VXStringPort : public VXPort {
    KS_DECLARE_CLASS(VXStringPort)
public:
    VXStringPort();
    KsClass* _classBaseClass() const override { return staticClass(); }
    const std::string& stringValue() const { return string_; }
    void setStringValue(const std::string& value);
    int32_t editorType() const { return editorType_; }
    void setEditorType(int32_t type);

    KsValue value() const override { return KsValue(string_); }
    bool setValue(const KsValue& value) override;
    bool acceptValuesOfClass(const std::string&) const override { return true; }
    std::string valueClass() const override { return "KsString"; }
    std::optional<KsValue> stateValue() const override { return KsValue(string_); }
    bool setStateValue(const KsValue& value) override;
    bool canConnectToPort(const VXPort* source) const override { return source != nullptr; }
    bool takeValue(VXContext* context, VXPort* source) override;

private:
    std::string string_;
    int32_t editorType_ = 0;
};

// A copy of a value from a linked scalar port that needs no look-up at the time of the copy: it
// does what `destination->takeValue(context, source)` does for this pair of ports. Null unless
// the destination is of exactly one of the five scalar port classes (a subclass may take values
// its own way) and the source is a scalar port that is not published.
using VXScalarTransfer = void (*)(VXPort* destination, const VXPort* source);
VXScalarTransfer VXScalarTransferBetween(const VXPort* destination, const VXPort* source);
// The same copy as a number from 1 below kVXScalarTransferIndices, 0 for none; VXScalarTransferAt
// answers the copy of a number.
inline constexpr size_t kVXScalarTransferIndices = 32;
uint8_t VXScalarTransferIndexBetween(const VXPort* destination, const VXPort* source);
VXScalarTransfer VXScalarTransferAt(uint8_t index);

// String forms of colours, network addresses and matrices.
VX_EXPORT std::string StringFromColor(double red, double green, double blue, double alpha);
VX_EXPORT std::array<double, 4> ColorFromString(const std::string& string);
VX_EXPORT std::string StringFromIPAddress(uint32_t address);
VX_EXPORT uint32_t IPAddressFromString(const std::string& string);
VX_EXPORT std::optional<std::string> StringFromMatrix(const double* matrix);
// The largest centred rectangle of the aspect ratio inside `rect`; unchanged for a ratio not
// above 0.
VX_EXPORT DyRect VXComputeAspectRatioBounds(DyRect rect, double aspectRatio);
VX_EXPORT DyRect VXComputeProportionalBounds(DySize size, DyRect bounds);
