/*
 * Small helpers for the object layer, with two cached preference switches and two crash text
 * buffers as their shared state. Log calls end in write, which joins prefix and formatted text
 * into one system log line; assertions take the same route as errors, while KMVKitCrash fills its
 * buffers and aborts. Engine vectors and matrices travel as values through box and unbox, which
 * rely on kindCount and boxedTypeOf, so a new kind has to be added to both switches.
 */
#include "scene/VXKMV_KitUtilities.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/TVXTransforms.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Sys/SysLog.h"
#include "scene/VXKMV_Transaction.h"

const char* const kKMVKitErrorPrefix = "[VXKMV_Kit ERROR] ";
const char* const kKMVKitWarningPrefix = "[VXKMV_Kit WARNING] ";
const char* const kKMVKitLogPrefix = "[VXKMV_Kit] ";

char gKMVCrashReporterInfo[512];
char gKMVCrashReporterSignature[512];

KS_DEFINE_CLASS(VXKMV_BoxedValue, KsObject, nullptr)

namespace {

struct ReadOnceSwitch {
    std::atomic<bool> value{false};
    std::atomic<bool> read{false};
};
ReadOnceSwitch gDebugLogging;
ReadOnceSwitch gWarnings;

bool readSwitch(ReadOnceSwitch& s, const char* key) {
    // The acquire load pairs with the release store of read below: a thread that sees the mark
    // also sees the value stored before it, so a relaxed load is enough. With the stores swapped,
    // a thread could take the initial false for the answer.
    if (s.read.load(std::memory_order_acquire)) return s.value.load(std::memory_order_relaxed);
    // Concurrent first queries read the same preference; the value is published before the mark.
    const bool on = KMVKitAppPreferencesBooleanValueForKey(key, false);
    s.value.store(on, std::memory_order_relaxed);
    s.read.store(true, std::memory_order_release);
    return on;
}

// Writes unconditionally: the switches are tested in the logging macros, so a direct call to the
// warning or plain log functions is not filtered.
void write(const char* prefix, std::string_view format, const KsFormatArg* args, size_t count) {
    std::string line = prefix;
    line += KsFormatArgs(format, args, count);
    SysLog(KsLogLevel::Notice, line);
}

// Sets the length of the copies and comparisons of box contents: a Vector3 has 3 doubles, so 24
// bytes are copied.
size_t kindCount(VXKMV_BoxKind kind) {
    switch (kind) {
        case VXKMV_BoxKind::Vector2: return 2;
        case VXKMV_BoxKind::Vector3: return 3;
        case VXKMV_BoxKind::Vector4: return 4;
        case VXKMV_BoxKind::Matrix4x4: return 16;
    }
    return 0;
}

KsBoxedType boxedTypeOf(VXKMV_BoxKind kind) {
    switch (kind) {
        case VXKMV_BoxKind::Vector2: return KsBoxedType::Vector2;
        case VXKMV_BoxKind::Vector3: return KsBoxedType::Vector3;
        case VXKMV_BoxKind::Vector4: return KsBoxedType::Vector4;
        case VXKMV_BoxKind::Matrix4x4: return KsBoxedType::Matrix4;
    }
    return KsBoxedType::Vector4;
}

// Vectors and matrices go in the values' own boxes, which the compositor interpolates component
// by component; the object boxes of earlier values are still read.
KsValue box(VXKMV_BoxKind kind, const double* values) {
    KsBoxed b;
    b.type = boxedTypeOf(kind);
    std::memcpy(b.v, values, kindCount(kind) * sizeof(double));
    return KsValue(b);
}

bool unbox(const KsValue& value, VXKMV_BoxKind kind, double* out) {
    if (const KsBoxed* b = value.getIfBoxed()) {
        // A value box of another kind is refused here and not tried as an object box. A matrix
        // read would copy 16 doubles, of which a Vector2 box has filled two.
        if (b->type != boxedTypeOf(kind)) return false;
        std::memcpy(out, b->v, kindCount(kind) * sizeof(double));
        return true;
    }
    const auto* b = value.getIfObject<VXKMV_BoxedValue>();
    if (!b || b->kind() != kind) return false;
    std::memcpy(out, b->values(), kindCount(kind) * sizeof(double));
    return true;
}

}  // namespace

// A stored number 0 gives false even if the default is true, and 2 gives true. A value that is
// neither boolean nor number counts as absent.
bool KMVKitAppPreferencesBooleanValueForKey(const char* key, bool defaultValue) {
    if (!key) return defaultValue;
    const std::optional<KsValue> v = KsUserDefaults::standard().objectForKey(key);
    if (!v) return defaultValue;
    if (v->isBool()) return v->boolValue();
    if (v->isNumber()) return v->integerValue() != 0;
    return defaultValue;
}

bool KMVKitShouldLog() { return readSwitch(gDebugLogging, "VXKMV_KitEnableDebugLogging"); }
bool KMVKitShouldLogWarn() { return readSwitch(gWarnings, "VXKMV_KitEnableLogging"); }

void KMVKitLogErrArgs(const char*, int, const char*, std::string_view format, const KsFormatArg* args, size_t count) {
    write(kKMVKitErrorPrefix, format, args, count);
}
void KMVKitLogWarnArgs(const char*, int, const char*, std::string_view format, const KsFormatArg* args, size_t count) {
    write(kKMVKitWarningPrefix, format, args, count);
}
void KMVKitLogArgs(const char*, int, const char*, std::string_view format, const KsFormatArg* args, size_t count) {
    write(kKMVKitLogPrefix, format, args, count);
}

void KMVKitRaiseAssertArgs(const char* condition, const char* file, const char* function, int line,
                           std::string_view format, const KsFormatArg* args, size_t count) {
    const std::string message = KsFormatArgs(format, args, count);
    // The message is already formatted and goes in as an argument, so percent signs in it are not
    // read as directives a second time.
    KMVKitLogErr(file, line, function, "Assertion failure (%s) - %@", condition ? condition : "", message);
}

void KMVKitCrash(const char* file, const char* function, int line, const char* message) {
    // snprintf cuts each text to its 512 bytes, terminator included. Null strings become empty
    // ones because %s needs a valid pointer.
    std::snprintf(gKMVCrashReporterInfo, sizeof gKMVCrashReporterInfo, "Assertion failure in %s (%s:%i): %s\n",
                  function ? function : "", file ? file : "", line, message ? message : "");
    std::snprintf(gKMVCrashReporterSignature, sizeof gKMVCrashReporterSignature, "[Kemova] %s %s",
                  function ? function : "", message ? message : "");
    std::abort();
}

Ref<TVXTimingFunction> VXKMV_TimingFunctionFromLyMediaTimingFunction(const LyMediaTimingFunction* function) {
    if (!function) return nullptr;
    double c1[2], c2[2];
    // Points 0 and 3 are the curve's fixed ends, (0, 0) and (1, 1), so the two inner points
    // describe it fully.
    function->getControlPointAtIndex(1, c1);
    function->getControlPointAtIndex(2, c2);
    return TVXTimingFunctionCreateWithControlPoints(float(c1[0]), float(c1[1]), float(c2[0]), float(c2[1]));
}

Ref<LyMediaTimingFunction> LyMediaTimingFunctionFromKMVTimingFunction(TVXTimingFunction* function) {
    if (!function) return nullptr;
    const TVXFloat* p = TVXTimingFunctionGetControlPoints(function);
    if (!p) return nullptr;
    return LyMediaTimingFunction::functionWithControlPoints(p[0], p[1], p[2], p[3]);
}

int VXKMV_InterpolationModeFromLyCalculationMode(std::string_view mode) {
    if (mode == kLyAnimationDiscrete) return 1;
    if (mode == kLyAnimationCubic || mode == kLyAnimationCubicPaced) return 2;
    return 0;
}

Ref<LyMediaTimingFunction> VXKMV_KitGetImplicitAnimationTimingFunction() {
    if (Ref<LyMediaTimingFunction> f = VXKMV_Transaction::animationTimingFunction()) return f;
    return LyMediaTimingFunction::functionWithName(kLyMediaTimingFunctionDefault);
}

TVXMatrix4x4 LyTransformToTVXMatrix4x4(const LyTransform& transform) {
    TVXMatrix4x4 m;
    std::memcpy(m.m, transform.data(), sizeof m.m);
    return m;
}

LyTransform LyTransformFromTVXMatrix4x4(const TVXMatrix4x4& matrix) {
    LyTransform t;
    std::memcpy(t.data(), matrix.m, sizeof matrix.m);
    return t;
}

void LyTransformToTVXTransform(TVXTransforms* transforms, const LyTransform& transform) {
    if (!transforms) return;
    const TVXMatrix4x4 m = LyTransformToTVXMatrix4x4(transform);
    TVXTransformsSetTransformMatrix(transforms, &m);
}

bool VXKMV_ComponentIsFloat(double component) {
    // isfinite is needed because infinity would survive the round trip and compare equal. 0.5
    // passes; 0.1 fails, as the nearest float differs from it; 16777217 fails, as it becomes
    // 16777216.
    return std::isfinite(component) && static_cast<double>(static_cast<float>(component)) == component;
}
bool VXKMV_Vector3HasFloatComponents(const TVXVector3& v) {
    return VXKMV_ComponentIsFloat(v.x) && VXKMV_ComponentIsFloat(v.y) && VXKMV_ComponentIsFloat(v.z);
}
bool DyPointHasFloatComponents(double x, double y) { return VXKMV_ComponentIsFloat(x) && VXKMV_ComponentIsFloat(y); }

int32_t VXKMV_MultisamplingDefaultSampleCount() {
    bool valid = false;
    const int64_t n = KsUserDefaults::standard().integerForKey("KemovaMultisamplingDefaultSampleCount", &valid);
    // The valid flag decides, not the number: a stored 0 is returned as 0, not as 4.
    return valid ? static_cast<int32_t>(n) : 4;
}

namespace {
// The position in this table is the semantic's number in both look-ups below, so reordering
// entries changes both directions, and a new entry also needs their limit of 4 raised.
const char* const kSemanticNames[] = {"kGeometrySourceSemanticVertex", "kGeometrySourceSemanticNormal",
                                      "kGeometrySourceSemanticColor", "kGeometrySourceSemanticTexcoord"};
}

const char* VXKMV_GeometrySemanticForMeshSourceSemantic(uint32_t semantic) {
    return semantic < 4 ? kSemanticNames[semantic] : nullptr;
}

uint32_t VXKMV_GeometrySourceSemanticToMeshSourceSemantic(std::string_view name) {
    for (uint32_t i = 0; i < 4; ++i)
        if (name == kSemanticNames[i]) return i;
    return 0;
}

bool VXKMV_Vector3EqualToVector3(const TVXVector3& a, const TVXVector3& b) {
    // Exact, without tolerance: 0.0 equals -0.0, and a vector with a NaN component is not equal
    // even to itself.
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
bool VXKMV_Vector4EqualToVector4(const TVXVector4& a, const TVXVector4& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

VXKMV_BoxedValue::VXKMV_BoxedValue(VXKMV_BoxKind kind, const double* values) : kind_(kind) {
    std::memcpy(values_, values, kindCount(kind) * sizeof(double));
}

bool VXKMV_BoxedValue::isEqual(const KsObject* other) const {
    const auto* o = ksCast<VXKMV_BoxedValue>(other);
    // Compares bytes, unlike the == tests above: 0.0 and -0.0 differ here, while identical NaN
    // patterns match. The kinds must agree first, as they set the length compared.
    return o && o->kind_ == kind_ && std::memcmp(o->values_, values_, kindCount(kind_) * sizeof(double)) == 0;
}

std::string VXKMV_BoxedValue::description() const {
    std::string text = "{";
    // The separator precedes each component but the first, so the vector 1, 2.5, 0 reads {1, 2.5,
    // 0}.
    for (size_t i = 0, n = kindCount(kind_); i < n; ++i) text += KsFormat(i ? ", %g" : "%g", values_[i]);
    return text + "}";
}

KsValue VXKMV_ValueWithTVXMatrix4x4(const TVXMatrix4x4& m) { return box(VXKMV_BoxKind::Matrix4x4, m.m); }
// Passing the address of x treats the components as consecutive doubles, so the vector types must
// keep that layout for these functions and the readers below.
KsValue VXKMV_ValueWithTVXVector2(const TVXVector2& v) { return box(VXKMV_BoxKind::Vector2, &v.x); }
KsValue VXKMV_ValueWithTVXVector3(const TVXVector3& v) { return box(VXKMV_BoxKind::Vector3, &v.x); }
KsValue VXKMV_ValueWithTVXVector4(const TVXVector4& v) { return box(VXKMV_BoxKind::Vector4, &v.x); }
bool VXKMV_ValueGetTVXMatrix4x4(const KsValue& value, TVXMatrix4x4* out) {
    return out && unbox(value, VXKMV_BoxKind::Matrix4x4, out->m);
}
bool VXKMV_ValueGetTVXVector2(const KsValue& value, TVXVector2* out) {
    return out && unbox(value, VXKMV_BoxKind::Vector2, &out->x);
}
bool VXKMV_ValueGetTVXVector3(const KsValue& value, TVXVector3* out) {
    return out && unbox(value, VXKMV_BoxKind::Vector3, &out->x);
}
bool VXKMV_ValueGetTVXVector4(const KsValue& value, TVXVector4* out) {
    return out && unbox(value, VXKMV_BoxKind::Vector4, &out->x);
}
