#pragma once
// The objects that the main script of an image kernel in advanced mode sees: Vec, Image, Shape,
// AffineTransform, ImageAccumulator, one kernel object per compiled kernel, the Filter lookup and
// Log; the conversions between script values and the image-filter layer's values, and the
// matching of arguments against kernel and filter parameters. Misuse from the script raises a
// script exception; nothing is thrown into native code.
//
// Framework values are KsValues: numbers, FmVector, FmColor, FmSampler, FmImage, an image
// dictionary {"image": FmImage, "options": sampler options}, and affine transforms as the
// framework's six-component transform vector (a, b, c, d, tX, tY).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dy/DyPath.h"
#include "platform/Es/EsContext.h"
#include "platform/Fm/FmImageAccumulator.h"
#include "platform/Fm/FmKernel.h"

class VXFilter;

// The one recursive mutex of the process that serialises every use of the image kernels' script
// engine (compiles, main runs, region-of-interest callbacks from any rendering thread).
std::recursive_mutex& VXKernelScriptMutex();

// What a script reaches of its patch.
class VXKernelScriptHost {
public:
    virtual ~VXKernelScriptHost() = default;
    virtual bool scriptInSafeMode() const = 0;
    // One message of the script's Log, escaped for one log line.
    virtual void scriptLog(const std::string& message) const = 0;
};

// The native data of a Vec: 1 to 4 meaningful components; unused components stay zero.
struct VXScriptVector {
    int32_t count = 0;
    double v[4] = {0, 0, 0, 0};
};

// The native data of a kernel object.
struct VXScriptKernel {
    Ref<FmKernel> kernel;
};

class VXKernelScriptObjects {
public:
    // The script classes, made once per process.
    static const EsClass& vecClass();
    static const EsClass& imageClass();
    static const EsClass& shapeClass();
    static const EsClass& affineTransformClass();
    static const EsClass& accumulatorClass();
    static const EsClass& kernelClass();
    static const EsClass& filterClass();
    static const EsClass& holderClass();

    static EsValue makeVec(EsContext& context, const std::vector<double>& components);
    static EsValue makeImage(EsContext& context, const KsDictionary& dictionary);
    static EsValue makeShape(EsContext& context, Ref<FmFilterShape> shape);
    static EsValue makeTransform(EsContext& context, const DyAffineTransform& transform);
    static EsValue makeAccumulator(EsContext& context, Ref<FmImageAccumulator> accumulator);
    static EsValue makeKernel(EsContext& context, Ref<FmKernel> kernel);
    // The nameless native holder of the patch ("__patch"), read back by hostOf.
    static EsValue makePatchHolder(EsContext& context, std::weak_ptr<const VXKernelScriptHost> host);
    // An object of the nameless class holding any native data.
    static EsValue makeHolder(EsContext& context, std::shared_ptr<void> native);

    // Installs the globals of a script context: Vec, AffineTransform, Shape, ImageAccumulator, Filter,
    // Log (outside safe mode), "__patch" and "fmFilter" (hidden), read-only and permanent.
    static void installGlobals(EsContext& context, const std::shared_ptr<const VXKernelScriptHost>& host,
                               const std::shared_ptr<VXFilter>& filter);

    // A script value for the framework: null (with "Bad input for _convertToFm" logged for values
    // of no known kind; silently for Vecs without data or of another count).
    static KsValue convertToFm(const EsValue& value);
    // Arguments against parameter dictionaries: the first mismatch's message, none when all fit.
    static std::optional<std::string> matchArguments(const std::vector<KsValue>& arguments,
                                                     const std::vector<KsDictionary>& parameters);

    // The host of the context's "__patch" global (null when there is none).
    static std::shared_ptr<const VXKernelScriptHost> hostOf(EsContext& context);
    // The text Log writes for its argument.
    static std::string logText(EsContext& context, const EsValue& value);
};
