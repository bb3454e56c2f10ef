#pragma once
// Kernels: image-processing functions typed by a composition's author, compiled from source text
// and applied to samplers and values to make a filter image.
//
// The kernel language is GLSL 1.20 with these additions:
// - A kernel is a function marked `kernel` that answers a `vec4` (a premultiplied colour):
//       kernel vec4 tint(sampler src, float amount, vec2 centre, __color c) { ... }
//   Its parameters are `sampler`, `float`, `vec2`, `vec3`, `vec4`, `__color` (a colour, in the
//   working space, premultiplied) and `mat2`, `mat3`, `mat4`. Other functions of the source
//   are helpers that every kernel may call; helpers may take `sampler` parameters too.
// - Built-in functions: `destCoord()` (the centre of the pixel being computed, in working
//   coordinates), `sample(s, p)` (the sampler's premultiplied colour at p, in the sampler's
//   space), `samplerCoord(s)` (destCoord() in the sampler's space), `samplerTransform(s, p)` (p in
//   the sampler's space), `samplerExtent(s)` (x, y, width, height; all zero for an empty image),
//   `samplerOrigin(s)`, `samplerSize(s)`, `premultiply(c)`, `unpremultiply(c)` and
//   `compare(x, a, b)` (per component: a where x < 0, else b; float and vectors). Samplers have no
//   transformation of their own, so a sampler's space is the working space.
// - A sampler reads its image where the region-of-interest rule says (the destination itself
//   unless a callback widens it); anything else it reads is transparent black.
// - Identifiers beginning with "fm" and a capital letter or "_", and identifiers holding "__" (but
//   `__color`, `__table` and the preprocessor's own), are kept for the engine.
//
// Compiling answers the kernels in source order and a message log: one function-name entry per
// kernel, warnings, and errors with the source line they refer to (the GLSL compiler's messages
// are mapped back to the kernel's lines). Compiled programs are shared by source digest.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Fm/FmImage.h"
#include "platform/Fm/FmSampler.h"

// Keys of the parameter dictionaries.
extern const char* const kFmKernelParameterName;  // "FmAttributeName"
// kFmAttributeClass holds the class: "FmSampler", "KsNumber", "FmVector", "FmColor" or "FmMatrix".
extern const char* const kFmVectorSize;  // "FmVectorSize": components of a vector (2..4) or matrix (4, 9, 16)

enum class FmKernelMessageType { Warning, FunctionName, Error };

struct FmKernelMessage {
    FmKernelMessageType type = FmKernelMessageType::Error;
    int line = 0;  // 1-based source line; 0 when the message has none
    std::string description;
    bool operator==(const FmKernelMessage& o) const {
        return type == o.type && line == o.line && description == o.description;
    }
};

struct FmKernelParameter {
    std::string name;
    std::string className;  // "FmSampler", "KsNumber", "FmVector", "FmColor" or "FmMatrix"
    int vectorSize = 0;     // FmVector: 2, 3 or 4; FmMatrix: 4, 9 or 16; otherwise 0
    // {kFmKernelParameterName: name, kFmAttributeClass: class[, kFmVectorSize: size]}
    KsDictionary dictionary() const;
};

// The part of sampler `samplerIndex` (counted among the kernel's sampler parameters, from 0) that
// the kernel reads to compute `destRect`, given the application's user information.
using FmKernelROICallback = std::function<DyRect(int samplerIndex, const DyRect& destRect, const KsValue& userInfo)>;

struct FmKernelApplyOptions {
    Ref<FmFilterShape> definition;  // where the result is defined; null: everywhere
    KsValue userInfo;               // handed to the region-of-interest callback
};

class FmKernel : public KsObject {
    KS_DECLARE_CLASS(FmKernel)
public:
    // The kernels of `source` in order, and its message log (when `log` is given). No kernel when
    // the source has an error. Each call answers new kernel objects.
    static std::vector<Ref<FmKernel>> kernelsWithString(const std::string& source, std::vector<FmKernelMessage>* log);

    const std::string& name() const;
    const std::vector<FmKernelParameter>& parameters() const;
    // The parameters as dictionaries (FmKernelParameter::dictionary), in order.
    KsArray parameterDictionaries() const;
    // How many parameters are samplers.
    int samplerCount() const;

    // Without a callback (or when it answers a null rectangle), a sampler is read where the
    // destination is. Callbacks may run on any thread that renders the result.
    void setROICallback(FmKernelROICallback callback);
    bool hasROICallback() const;

    // The kernel applied to one argument per parameter: an FmSampler (or an FmImage, read through a
    // default sampler) for a sampler; a number for a float; an FmVector of the size for a vector or
    // a matrix (column by column); an FmColor, or an FmVector of four, for a colour. Null with a
    // message in `error` (when given) when an argument does not fit.
    Ref<FmImage> apply(const std::vector<KsValue>& arguments, const FmKernelApplyOptions& options,
                       std::string* error = nullptr) const;

    std::string description() const override;

    struct Program;  // the compiled source this kernel belongs to
    FmKernel(std::shared_ptr<const Program> program, size_t index);

protected:
    ~FmKernel() override;

private:
    std::shared_ptr<const Program> program_;
    size_t index_;
    mutable std::mutex lock_;
    std::shared_ptr<const FmKernelROICallback> roi_;
};
