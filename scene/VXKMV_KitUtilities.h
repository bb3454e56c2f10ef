#pragma once
// Helpers shared by the whole object layer: its log with three prefixes and two read-once
// switches, assertions that only log, conversions between the layer compositor's timing functions,
// calculation modes and transforms and the engine's, boxes for engine vectors and matrices, the
// multisampling default, the geometry-source semantic names and the test that decides whether
// double components may be stored as floats.
//
// Errors are always written; warnings only with the user default "VXKMV_KitEnableLogging", plain
// messages only with "VXKMV_KitEnableDebugLogging". Each switch is read at its first query and kept
// for the life of the process. Messages go to the system log at notice level, one entry each.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/animation/TVXTimingFunction.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/foundation/TVXLog.h"
#include "engine/math/TVXMathTypes.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ly/LyAnimation.h"
#include "platform/Ly/LyTransform.h"

extern const char* const kKMVKitErrorPrefix;    // "[VXKMV_Kit ERROR] "
extern const char* const kKMVKitWarningPrefix;  // "[VXKMV_Kit WARNING] "
extern const char* const kKMVKitLogPrefix;      // "[VXKMV_Kit] "

extern char gKMVCrashReporterInfo[512];
extern char gKMVCrashReporterSignature[512];

// The application's preference as a boolean when it holds one, else whether it holds a non-zero
// integer, else the default.
bool KMVKitAppPreferencesBooleanValueForKey(const char* key, bool defaultValue);
bool KMVKitShouldLog();
bool KMVKitShouldLogWarn();

void KMVKitLogErrArgs(const char* file, int line, const char* function, std::string_view format,
                      const KsFormatArg* args, size_t count);
void KMVKitLogWarnArgs(const char* file, int line, const char* function, std::string_view format,
                       const KsFormatArg* args, size_t count);
void KMVKitLogArgs(const char* file, int line, const char* function, std::string_view format, const KsFormatArg* args,
                   size_t count);
// Logs "Assertion failure (<condition>) - <message>" as an error and returns.
void KMVKitRaiseAssertArgs(const char* condition, const char* file, const char* function, int line,
                           std::string_view format, const KsFormatArg* args, size_t count);
// Fills the crash-reporter buffers and aborts.
[[noreturn]] void KMVKitCrash(const char* file, const char* function, int line, const char* message);

template <class... Args>
void KMVKitLogErr(const char* file, int line, const char* function, std::string_view format, const Args&... args) {
    detail::tvxWithArgs([&](const KsFormatArg* a, size_t n) { KMVKitLogErrArgs(file, line, function, format, a, n); },
                        args...);
}
template <class... Args>
void KMVKitLogWarn(const char* file, int line, const char* function, std::string_view format, const Args&... args) {
    detail::tvxWithArgs([&](const KsFormatArg* a, size_t n) { KMVKitLogWarnArgs(file, line, function, format, a, n); },
                        args...);
}
template <class... Args>
void KMVKitLog(const char* file, int line, const char* function, std::string_view format, const Args&... args) {
    detail::tvxWithArgs([&](const KsFormatArg* a, size_t n) { KMVKitLogArgs(file, line, function, format, a, n); },
                        args...);
}
template <class... Args>
void KMVKitRaiseAssert(const char* condition, const char* file, const char* function, int line, std::string_view format,
                       const Args&... args) {
    detail::tvxWithArgs(
        [&](const KsFormatArg* a, size_t n) { KMVKitRaiseAssertArgs(condition, file, function, line, format, a, n); },
        args...);
}

#define VXKMV_LOG_ERR(...) KMVKitLogErr(__FILE__, __LINE__, __func__, __VA_ARGS__)
#define VXKMV_LOG_WARN(...)                                                                  \
    do {                                                                                     \
        if (KMVKitShouldLogWarn()) KMVKitLogWarn(__FILE__, __LINE__, __func__, __VA_ARGS__); \
    } while (0)
#define VXKMV_LOG(...)                                                               \
    do {                                                                             \
        if (KMVKitShouldLog()) KMVKitLog(__FILE__, __LINE__, __func__, __VA_ARGS__); \
    } while (0)
#define VXKMV_RAISE_ASSERT(condition, ...) KMVKitRaiseAssert(condition, __FILE__, __func__, __LINE__, __VA_ARGS__)

// Timing functions: the four control-point numbers carried over; null in, null out.
Ref<TVXTimingFunction> VXKMV_TimingFunctionFromLyMediaTimingFunction(const LyMediaTimingFunction* function);
Ref<LyMediaTimingFunction> LyMediaTimingFunctionFromKMVTimingFunction(TVXTimingFunction* function);
// The current transaction's timing function, else the compositor's default one.
Ref<LyMediaTimingFunction> VXKMV_KitGetImplicitAnimationTimingFunction();
// linear 0, discrete 1, paced 0, cubic 2, cubic paced 2, anything else 0.
int VXKMV_InterpolationModeFromLyCalculationMode(std::string_view mode);

// The sixteen doubles unchanged: both layouts keep the translation in elements 12 to 14.
TVXMatrix4x4 LyTransformToTVXMatrix4x4(const LyTransform& transform);
LyTransform LyTransformFromTVXMatrix4x4(const TVXMatrix4x4& matrix);
struct TVXTransformsBody;
void LyTransformToTVXTransform(RfInstanceOf<TVXTransformsBody>* transforms, const LyTransform& transform);

// Whether a double survives being stored as a float: finite and unchanged by the round trip.
bool VXKMV_ComponentIsFloat(double component);
bool VXKMV_Vector3HasFloatComponents(const TVXVector3& vector);
bool DyPointHasFloatComponents(double x, double y);

// "KemovaMultisamplingDefaultSampleCount", 4 when absent.
int32_t VXKMV_MultisamplingDefaultSampleCount();

// Semantics 0..3 and their names; other semantics have none, an unknown name maps to 0.
const char* VXKMV_GeometrySemanticForMeshSourceSemantic(uint32_t semantic);
uint32_t VXKMV_GeometrySourceSemanticToMeshSourceSemantic(std::string_view name);

bool VXKMV_Vector3EqualToVector3(const TVXVector3& a, const TVXVector3& b);
bool VXKMV_Vector4EqualToVector4(const TVXVector4& a, const TVXVector4& b);

// An engine vector or matrix boxed as a value; the object layer's and the engine's vectors of
// three and of four share their tag, so either reader takes either box.
enum class VXKMV_BoxKind : uint8_t { Vector2, Vector3, Vector4, Matrix4x4 };
class VXKMV_BoxedValue : public KsObject {
    KS_DECLARE_CLASS(VXKMV_BoxedValue)
public:
    VXKMV_BoxedValue(VXKMV_BoxKind kind, const double* values);
    VXKMV_BoxKind kind() const { return kind_; }
    const double* values() const { return values_; }
    bool isEqual(const KsObject* other) const override;
    std::string description() const override;

private:
    VXKMV_BoxKind kind_;
    double values_[16] = {};
};
KsValue VXKMV_ValueWithTVXMatrix4x4(const TVXMatrix4x4& matrix);
KsValue VXKMV_ValueWithTVXVector2(const TVXVector2& vector);
KsValue VXKMV_ValueWithTVXVector3(const TVXVector3& vector);
KsValue VXKMV_ValueWithTVXVector4(const TVXVector4& vector);
// False (out untouched) when the value is no box of that kind.
bool VXKMV_ValueGetTVXMatrix4x4(const KsValue& value, TVXMatrix4x4* out);
bool VXKMV_ValueGetTVXVector2(const KsValue& value, TVXVector2* out);
bool VXKMV_ValueGetTVXVector3(const KsValue& value, TVXVector3* out);
bool VXKMV_ValueGetTVXVector4(const KsValue& value, TVXVector4* out);
