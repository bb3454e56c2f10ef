#pragma once
// Numbers of the scene graph's property lists: each is written with the number type its document
// form gives it, and read through the platform's number conversion, so that a value of another
// kind or out of range is refused rather than read as something else.

#include <cstdint>

#include "engine/foundation/TVXRuntime.h"

namespace tvx_scene_numbers {

inline const KsValue* numberAt(const KsDictionary* form, const char* key) {
    const KsValue* v = form ? form->find(key) : nullptr;
    return v && v->isNumeric() ? v : nullptr;
}
// False, leaving out as it was, when the key is absent or holds what does not convert.
inline bool readFloat(const KsDictionary* form, const char* key, float* out) {
    const KsValue* v = numberAt(form, key);
    return v && RfNumberValueGetValue(*v, kRfNumberFloat32Type, out);
}
inline bool readDouble(const KsDictionary* form, const char* key, double* out) {
    const KsValue* v = numberAt(form, key);
    return v && RfNumberValueGetValue(*v, kRfNumberFloat64Type, out);
}
inline bool readInt32(const KsDictionary* form, const char* key, int32_t* out) {
    const KsValue* v = numberAt(form, key);
    return v && RfNumberValueGetValue(*v, kRfNumberSInt32Type, out);
}
inline bool readInt16(const KsDictionary* form, const char* key, int16_t* out) {
    const KsValue* v = numberAt(form, key);
    return v && RfNumberValueGetValue(*v, kRfNumberSInt16Type, out);
}
inline KsValue float32(float v) { return KsValue(v); }
inline KsValue float64(double v) { return KsValue(v); }
inline KsValue int32(int64_t v) { return KsValue(v, KsNumberType::SInt32); }
inline KsValue int16(int64_t v) { return KsValue(v, KsNumberType::SInt16); }

}  // namespace tvx_scene_numbers
