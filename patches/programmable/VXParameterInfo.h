#pragma once
// The typed description of one parameter (an input) or result (an output) that compiling the
// source of a programmable patch finds: a programmable type and a number of components. The base
// patch turns each description into ports: none for the skip type, one port for a scalar, one port
// per component for a vector of 2 to 4.

#include <cstdint>

#include "platform/Ks/core/KsObject.h"

enum VXProgrammableType : int32_t {
    kVXProgrammableType_Skip = 0,
    kVXProgrammableType_Boolean = 1,
    kVXProgrammableType_Index = 2,
    kVXProgrammableType_Number = 3,
    kVXProgrammableType_Color = 4,
    kVXProgrammableType_String = 5,
    kVXProgrammableType_Image = 6,
    kVXProgrammableType_Structure = 7,
    kVXProgrammableType_Virtual = 8,
};
inline constexpr int32_t kVXProgrammableNumTypes = 9;

class VXParameterInfo : public KsObject {
    KS_DECLARE_CLASS(VXParameterInfo)
public:
    // `initWithType:size:`: a type below kVXProgrammableNumTypes, and a size of 0 exactly for the
    // skip type; anything else raises the argument exception.
    VXParameterInfo(int32_t type, uint64_t size);
    // `infoWithType:size:`.
    static Ref<VXParameterInfo> infoWithType(int32_t type, uint64_t size);
    // The one shared skip description (type 0, size 0).
    static VXParameterInfo* skipParameter();

    int32_t type() const { return type_; }
    uint64_t size() const { return size_; }

    // Whether `other` is of exactly the receiver's class with the same type and size. Programmable
    // patches ask the new description with the kept one as argument; a subclass may carry fields
    // over into the kept description when they are equal.
    virtual bool isEqualTo(VXParameterInfo* other) const;
    bool isEqual(const KsObject* other) const override;
    size_t hash() const override { return size_t(type_) * 31 + size_t(size_); }
    std::string description() const override;

protected:
    ~VXParameterInfo() override;

private:
    int32_t type_;
    uint64_t size_;
};
