#pragma once
// Keyframe controllers: a track of keys, each a time and a typed value, with optional per-key
// easing, per-segment interpolation modes, tension/continuity/bias and in/out tangents. Every
// channel is a generic source, so a controller is stored in the engine's portable data layout.
// The keyframe interpolators of the value types also blend stacked animations and evaluate simple
// animations.
//
// Channels read from documents are checked against the key count when they are read: a
// controller whose values do not cover its keys, or whose value type has no meaning in a document
// (pointers, half floats, 0 and types above 17), is refused; an optional channel that is too short
// is dropped, with its log line. Evaluation reads every channel through its accessor, which
// answers nothing out of range.

#include <cstdint>

#include "engine/animation/TVXTimingFunction.h"
#include "engine/core/TVXGenericSource.h"

// Writes one value at `output` from `from` (and `to`, the tangents and t); false only without a
// from value. Additive interpolation combines the value with what the output holds.
using TVXKeyFrameInterpolator = bool (*)(const void* from, const void* to, uint32_t mode, const void* outTangent,
                                         const void* inTangent, bool additive, void* output, TVXFloat t);

enum TVXInterpolationMode : uint32_t {
    kTVXInterpolationModeLinear = 0,
    kTVXInterpolationModeConstant = 1,
    kTVXInterpolationModeHermite = 2,  // and every other value
};

enum TVXCalculationMode : uint32_t {
    kTVXCalculationModePaced = 1,
};

struct TVXKeyframeControllerBody {
    uint32_t defaultInterpolationMode;
    uint32_t calculationMode;
    TVXGenericSource* keyTimes;            // doubles, ascending
    TVXGenericSource* values;              // one value of the track's type per key
    TVXGenericSource* timingFunctions;     // four engine scalars per key, or null
    TVXGenericSource* interpolationModes;  // one byte per segment, or null
    TVXGenericSource* tensionValues;       // one float per key, or null
    TVXGenericSource* continuityValues;
    TVXGenericSource* biasValues;
    uint8_t automaticTangents;
    TVXGenericSource* inTangents;  // per key, one vector2 per component of the value, or null
    TVXGenericSource* outTangents;
    TVXKeyFrameInterpolator interpolator;
};
using TVXKeyframeController = RfInstanceOf<TVXKeyframeControllerBody>;

RfTypeID TVXKeyframeControllerGetTypeID();
Ref<TVXKeyframeController> TVXKeyframeControllerCreate();
Ref<TVXKeyframeController> TVXKeyframeControllerCreateWithCapacity(int64_t keyCount, TVXBaseType valueType,
                                                                   bool interpolationModes, bool timingFunctions,
                                                                   bool tensionContinuityBias, bool tangents);
// Null only when no controller can be made; a refused document gives an empty controller and the
// malformed-document error.
Ref<TVXKeyframeController> TVXKeyframeControllerCreateWithPropertyList(const KsValue* propertyList,
                                                                       const KsDictionary* options,
                                                                       Ref<KsError>* error);

bool TVXKeyframeControllerSetKeyframeAtIndex(TVXKeyframeController* controller, int64_t index, const void* value,
                                             uint32_t interpolationMode, TVXTimingFunction* timingFunction,
                                             const void* inTangent, const void* outTangent, TVXFloat time,
                                             float tension, float continuity, float bias);
int64_t TVXKeyframeControllerGetKeyCount(TVXKeyframeController* controller);
TVXFloat TVXKeyframeControllerGetKeyTimeAtIndex(TVXKeyframeController* controller, int64_t index);
TVXFloat TVXKeyframeControllerGetDuration(TVXKeyframeController* controller);
TVXBaseType TVXKeyframeControllerGetKeyframeType(TVXKeyframeController* controller);
// Copies one value into the buffer and answers its size (0 without that value).
size_t TVXKeyframeControllerGetValueAtIndex(TVXKeyframeController* controller, int64_t index, void* buffer);
bool TVXKeyframeControllerEvaluateAtTime(TVXKeyframeController* controller, bool additive, void* output, TVXFloat time);
// Key times from 0 to 1 in proportion to the distance travelled between the values.
void TVXKeyframeControllerSetupKeyTimesForPacedMode(TVXKeyframeController* controller);
// The number of tangent pairs of one key: the value's size in the 32-bit layout over 4.
int TVXKeyframeControllerTangentComponentCount(TVXBaseType type);

TVXGenericSource* TVXKeyframeControllerGetKeyTimes(TVXKeyframeController* controller);
void TVXKeyframeControllerSetKeyTimes(TVXKeyframeController* controller, TVXGenericSource* source);
TVXGenericSource* TVXKeyframeControllerGetValues(TVXKeyframeController* controller);
// Also chooses the interpolator for the values' type.
void TVXKeyframeControllerSetValues(TVXKeyframeController* controller, TVXGenericSource* source);
TVXGenericSource* TVXKeyframeControllerGetTimingFunctions(TVXKeyframeController* controller);
void TVXKeyframeControllerSetTimingFunctions(TVXKeyframeController* controller, TVXGenericSource* source);
TVXGenericSource* TVXKeyframeControllerGetInterpolationModes(TVXKeyframeController* controller);
void TVXKeyframeControllerSetInterpolationModes(TVXKeyframeController* controller, TVXGenericSource* source);
TVXGenericSource* TVXKeyframeControllerGetTensionValues(TVXKeyframeController* controller);
void TVXKeyframeControllerSetTensionValues(TVXKeyframeController* controller, TVXGenericSource* source);
TVXGenericSource* TVXKeyframeControllerGetContinuityValues(TVXKeyframeController* controller);
void TVXKeyframeControllerSetContinuityValues(TVXKeyframeController* controller, TVXGenericSource* source);
TVXGenericSource* TVXKeyframeControllerGetBiasValues(TVXKeyframeController* controller);
void TVXKeyframeControllerSetBiasValues(TVXKeyframeController* controller, TVXGenericSource* source);
TVXGenericSource* TVXKeyframeControllerGetInTangents(TVXKeyframeController* controller);
void TVXKeyframeControllerSetInTangents(TVXKeyframeController* controller, TVXGenericSource* source);
TVXGenericSource* TVXKeyframeControllerGetOutTangents(TVXKeyframeController* controller);
void TVXKeyframeControllerSetOutTangents(TVXKeyframeController* controller, TVXGenericSource* source);
uint32_t TVXKeyframeControllerGetCalculationMode(TVXKeyframeController* controller);
void TVXKeyframeControllerSetCalculationMode(TVXKeyframeController* controller, uint32_t mode);
uint32_t TVXKeyframeControllerGetDefaultInterpolationMode(TVXKeyframeController* controller);
void TVXKeyframeControllerSetDefaultInterpolationMode(TVXKeyframeController* controller, uint32_t mode);

// The interpolator of a value type and semantic, or null ("no interpolator for type : %d").
TVXKeyFrameInterpolator TVXKeyFrameInterpolatorForType(TVXBaseType type, TVXTypeSemantic semantic);
